// ironvale_hero_probe: ironvale_physics_probe (its "TestBlast" and
// "TestShot") with a watcher of the hero, linked when the game opens. Every
// 10th running tick with a hero it prints
//   hero: frame <n> state <s> anim <target slot> pos <x> <y> <z> yaw <aimYaw> health <h>
// and, while the level has a rope, the lower end of the first rope and
// whether a weight hangs on it:
//   rope: frame <n> end <x> <y> <z> attached <0 or 1>
// and, while the level has soldiers, the number of them that own a
// graphics slot (are drawn) and where each of those stands:
//   soldiers: frame <n> drawn <k> at <x> <y> <z> ...
// Whenever the hero's state has changed since the last running tick it
// prints, with the grip of its last rope grab:
//   hero state: frame <n> <old> -> <new> anim <target slot> grip <x> <y> <z>
// and whenever its animation (target slot) has changed:
//   hero anim: frame <n> <old> -> <new>
// and for every game event of the hero's, and the water's splashes, it
// prints "hero event: <name>".
// Game events are cleared with each level, so the watcher subscribes them
// again each time a level has loaded.
#include <cstdint>
#include <iterator>
#include <cstdio>

#include "enemy/enemy1.h"
#include "event/gevent.h"
#include "fysx/fysxobject.h"
#include "fysx/rope.h"
#include "hero/hero.h"
#include "hooks/hooks.h"
#include "startup/sky/sky.h"
#include "vxssystem.h"

namespace {

// The hero's events that are not rows of its game event table, the
// water's splashes and the gear's events.
constexpr const char* kHeroWatchExtraEvents[] = {"HeroIsDead",     "HeroBashing", "FootStepParticles",
                                                 "SetCameraShake", "WaterSplash", "ExplosionSplash",
                                                 "GrenadeWentOff", "ItemTaken"};
constexpr int kHeroWatchEventCount = VXS::hero::kHeroGameEventCount + int(std::size(kHeroWatchExtraEvents));
constexpr uint32_t kHeroWatchPeriod = 10;

class HeroWatch final : public VXS::CEventHandler, public VXS::GEventHandler {
public:
    HeroWatch() {
        // Each name once: a name that repeats prints as its first row.
        for (int i = 0; i < kHeroWatchEventCount; ++i) {
            const char* name = i < VXS::hero::kHeroGameEventCount
                                   ? VXS::hero::HeroGameEventNames[i]
                                   : kHeroWatchExtraEvents[i - VXS::hero::kHeroGameEventCount];
            const GEventId id = GameEventIdFromName(name);
            bool known = false;
            for (int k = 0; k < count; ++k) known = known || ids[k] == id;
            if (known) continue;
            ids[count] = id;
            names[count] = name;
            ++count;
        }
        LinkMsg(VXS::iMsgRunningTick, nullptr, 0x8000);
        LinkMsg(Startup::MG::AfterLevelLoad, nullptr, 0x8000);
        // Not one of a level's handlers: it outlives each level's purge.
        UnlinkFindEventHandler();
    }
    ~HeroWatch() override {
        UnlinkMsg(VXS::iMsgRunningTick);
        UnlinkMsg(Startup::MG::AfterLevelLoad);
    }

    void HandleEvents(const VXS::CMsg& msg) override {
        if (msg.id == Startup::MG::AfterLevelLoad.node) {
            for (int k = 0; k < count; ++k) SubscribeGameEvent(this, ids[k]);
            return;
        }
        if (msg.id != VXS::iMsgRunningTick.node) return;
        const VXS::hero::hero* h = VXS::hero::HeroInstance;
        if (h == nullptr) return;
        if (h->state != lastState) {
            const VxV3d& g = h->ropeQuery.grabPoint;
            std::printf("hero state: frame %u %d -> %d anim %d grip %.2f %.2f %.2f\n", frameCounter,
                        int(lastState), int(h->state), int(h->HeroCurrentAnim()), double(g.x), double(g.y),
                        double(g.z));
            lastState = h->state;
        }
        const int32_t anim = h->HeroCurrentAnim();
        if (anim != lastAnim) {
            std::printf("hero anim: frame %u %d -> %d\n", frameCounter, int(lastAnim), int(anim));
            lastAnim = anim;
        }
        if (++heroTicks % kHeroWatchPeriod != 0) return;
        const VxV3d& p = VXS::hero::HeroFramePosition;
        std::printf("hero: frame %u state %d anim %d pos %.2f %.2f %.2f yaw %.2f health %.2f\n", frameCounter,
                    int(h->state), int(h->HeroCurrentAnim()), double(p.x), double(p.y), double(p.z),
                    double(h->aimYaw), double(h->health));
        VXS::fysx::FysxObject* cursor = nullptr;
        while (VXS::fysx::RopeList->GetNext(&cursor, true)) {
            const auto* rope = dynamic_cast<const VXS::fysx::Rope*>(cursor);
            if (!rope) continue;
            const VxV3d* p = &rope->GetPoints()[rope->GetPointCount() - 1];
            std::printf("rope: frame %u end %.2f %.2f %.2f attached %d\n", frameCounter, double(p->x),
                        double(p->y), double(p->z), int(rope->attached));
            break;
        }
        if (VXS::enemy::EnemyRoster()) {
            int drawn = 0;
            for (const VXS::enemy::EnemyGraphicsSlot& slot : VXS::enemy::enemyGraphicsSlots)
                drawn += slot.owner ? 1 : 0;
            std::printf("soldiers: frame %u drawn %d at", frameCounter, drawn);
            for (VXS::enemy::EnemyGraphicsSlot& slot : VXS::enemy::enemyGraphicsSlots)
                if (slot.owner) {
                    const VxV3d* p = slot.owner->GetPositionRef();
                    std::printf(" %.2f %.2f %.2f", double(p->x), double(p->y), double(p->z));
                }
            std::printf("\n");
        }
    }

    void HandleEvent(GEventId id, void*) override {
        for (int k = 0; k < count; ++k)
            if (ids[k] == id) {
                std::printf("hero event: %s\n", names[k]);
                return;
            }
    }

private:
    GEventId ids[kHeroWatchEventCount]{};
    const char* names[kHeroWatchEventCount]{};
    int count = 0;
    uint32_t heroTicks = 0;
    int32_t lastState = 0;
    int32_t lastAnim = 0;
};

// Lives as long as the game it watches.
void OpenHeroWatch() { new HeroWatch; }

// The physics probe's main starts the game; the watcher joins it here.
const bool heroWatchHooked = [] {
    Startup::MG::openGameHook = OpenHeroWatch;
    return true;
}();

}  // namespace
