// Placeholders of the hero's parts that are not built yet: each does the
// least its callers need (a state only chooses the next state). The file
// that builds one of these removes its placeholder here.
#include "gamehooks.h"
#include "ObrexWorld/visbox.h"
#include "hero/hero.h"
#include "vxssystem.h"

namespace VXS::hero {

// States.
void hero::HeroIdle() { state = HeroChooseState(state); }
void hero::HeroNormal() { state = HeroChooseState(state); }
void hero::HeroCrouching() { state = HeroChooseState(state); }
void hero::HeroFalling() { state = HeroChooseState(state); }
void hero::HeroDiving() { state = HeroChooseState(state); }
void hero::HeroDivingRolling() { state = HeroChooseState(state); }
void hero::HeroDying() {}

// Events, damage and death.
void hero::HandleEvents(const CMsg& msg) {
    if (msg.id == Startup::MG::AfterLevelLoad.node) {
        HeroAfterLevelLoad();
    } else if (msg.id == iMsgRunningTick.node) {
        frameDt = frameTime;
        frameScale = frameDt * 60;
        HeroUpdate();
        UpdateVisBoxes(HeroFramePosition);
    }
}
void hero::OnBulletHit(const VxV3d*, const VxV3d*, const VxV3d*, int32_t) {}
void hero::HandleEvent(GEventId, void*) {}

// Weapon actions, aim input and zoom.
int32_t HeroUseButton(hero*) { return 0; }
void HeroUpdateZoom(hero*) {}
void HeroFinishReload(hero* h) { h->HeroReloadWeapon(); }
void HeroUpdateAimSteadiness(hero*) {}
void HeroSendCrosshair(hero*, float) {}
void HeroFireWeapon(hero* h) {
    if (h->heldWeapon) h->weaponBusyTime = h->heldWeapon->Fire(nullptr, h, nullptr);
}
void HeroUpdateGrenadeThrow(hero*) {}
void HeroUpdateBash(hero*) {}
void HeroPlaceWeaponOnBone(hero*) {}
void HeroDrawLaserSight(hero*) {}
void HeroScopeOff(hero* h) { h->scoped = 0; }

}  // namespace VXS::hero
