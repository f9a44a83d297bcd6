// Placeholders of the hero's parts that are not built yet: each does the
// least its callers need (a state only chooses the next state). The file
// that builds one of these removes its placeholder here.
#include "gamehooks.h"
#include "hero/hero.h"
#include "vxssystem.h"

namespace VXS::hero {

// States.
void hero::HeroDying() {}

// Events, damage and death.
void hero::HandleEvents(const CMsg& msg) {
    if (msg.id == Startup::MG::AfterLevelLoad.node) {
        HeroAfterLevelLoad();
    } else if (msg.id == iMsgRunningTick.node) {
        frameDt = frameTime;
        frameScale = frameDt * 60;
        HeroUpdate();
    }
}
void hero::OnBulletHit(const VxV3d*, const VxV3d*, const VxV3d*, int32_t) {}
void hero::HandleEvent(GEventId, void*) {}

// Weapon actions, aim input and zoom.
VxMatrix* HeroScopeAim(hero*, VxMatrix*, float, float) { return nullptr; }

}  // namespace VXS::hero
