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
// and for each of those soldiers its heading (radians, 0 along +z) and the
// AI state it runs (the state's class, "none" without one):
//   soldier mind: frame <n> at <x> <z> heading <h> state <class>
// and, whenever a soldier's state has changed since the last running tick:
//   soldier state: frame <n> at <x> <z> <old class> -> <new class>
// and, once the level has sent an atomic to the transparent pass (the
// helicopter's main rotor, in the levels that have one), where its frame
// is and the rope's top point:
//   helicopter: frame <n> rotor <x> <y> <z> rope top <x> <y> <z>
// Whenever the rounds in the hero's held gun fall, where its muzzle is and
// which way it points:
//   hero shot: frame <n> from <x> <y> <z> toward <x> <y> <z>
// and, likewise for each soldier whose gun's rounds fall, where its muzzle
// is:
//   soldier shot: frame <n> from <x> <y> <z>
// and, every 10th tick, each pickup lying in the level, its kind, value
// and centre:
//   pickup: frame <n> kind <k> value <v> at <x> <y> <z>
// and, with each count of the reserve rounds the HUD is sent:
//   hero clips: frame <n> <count>
// Whenever the hero's state has changed since the last running tick it
// prints, with the grip of its last rope grab:
//   hero state: frame <n> <old> -> <new> anim <target slot> grip <x> <y> <z>
// and whenever its animation (target slot) has changed:
//   hero anim: frame <n> <old> -> <new>
// and for every game event of the hero's, and the water's splashes, it
// prints "hero event: <name>"; a grenade or a rocket going off also prints
// where:
//   grenade: frame <n> went off at <x> <y> <z>
//   rocket: frame <n> went off at <x> <y> <z>
// Game events are cleared with each level, so the watcher subscribes them
// again each time a level has loaded.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <typeinfo>

#include "enemy/cover.h"
#include "enemy/enemy1.h"
#include "weapons/weaponinstance.h"
#include "event/gevent.h"
#include "fysx/fysxobject.h"
#include "fysx/rope.h"
#include "grenade/grenade.h"
#include "hero/hero.h"
#include "hooks/hooks.h"
#include "pickup/pickup.h"
#include "startup/sky/sky.h"
#include "vpclump.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace {

// The hero's events that are not rows of its game event table, the
// water's splashes and the gear's events.
constexpr const char* kHeroWatchExtraEvents[] = {
    "HeroIsDead",     "HeroBashing", "FootStepParticles", "SetCameraShake", "WaterSplash", "ExplosionSplash",
    "GrenadeWentOff", "ItemTaken",   "ManDown",           "BodyCountPlus",  "RPG_Boom"};
constexpr int kHeroWatchEventCount = VXS::hero::kHeroGameEventCount + int(std::size(kHeroWatchExtraEvents));
constexpr uint32_t kHeroWatchPeriod = 10;
// The soldiers whose shots are reported, in the roster's order.
constexpr int kSoldierWatchCount = 8;

// The class of a soldier's AI state: the last name of its type's nested
// name ("N3VXS8strategy9alertidleE" gives "alertidle").
std::string SoldierStateName(const VXS::strategy::BehaviorHandler* state) {
    if (!state) return "none";
    const char* m = typeid(*state).name();
    std::string last = m;
    while (*m) {
        if (!std::isdigit(static_cast<unsigned char>(*m))) {
            ++m;
            continue;
        }
        char* end = nullptr;
        const unsigned long n = std::strtoul(m, &end, 10);
        std::string part;
        for (unsigned long i = 0; i < n && end[i]; ++i) part += end[i];
        if (part.size() < n) break;
        last = part;
        m = end + n;
    }
    return last;
}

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
        transListId = GameEventIdFromName("AddAtomicToTransList");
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
            SubscribeGameEvent(this, transListId);
            rotor = nullptr;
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
        VXS::MG::Weapons::CWeaponInstance* held = h->heldWeapon;
        const int32_t rounds = held ? held->GetRoundsInClip() : -1;
        if (held == lastHeld && rounds >= 0 && rounds < lastRounds) {
            const VxMatrix m = held->GetFirePointLTM();
            std::printf("hero shot: frame %u from %.2f %.2f %.2f toward %.3f %.3f %.3f\n", frameCounter,
                        double(m.pos.x), double(m.pos.y), double(m.pos.z), double(m.at.x), double(m.at.y),
                        double(m.at.z));
        }
        lastHeld = held;
        lastRounds = rounds;
        const int32_t anim = h->HeroCurrentAnim();
        if (anim != lastAnim) {
            std::printf("hero anim: frame %u %d -> %d\n", frameCounter, int(lastAnim), int(anim));
            lastAnim = anim;
        }
        WatchSoldierStates();
        if (linkList* roster = VXS::enemy::EnemyRoster()) {
            int k = 0;
            for (linkList* node = roster->next; node != roster && k < kSoldierWatchCount;
                 node = node->next, ++k) {
                VXS::enemy::Cenemy1* s = VXS::enemy::SoldierOfNode(node);
                const int32_t rounds = s->weapon ? s->weapon->GetRounds() : -1;
                if (s->weapon && s->weapon == soldierGuns[k] && rounds < soldierRounds[k]) {
                    const VxV3d& m = s->weapon->GetFireMatrix()->pos;
                    std::printf("soldier shot: frame %u from %.2f %.2f %.2f\n", frameCounter, double(m.x),
                                double(m.y), double(m.z));
                }
                soldierGuns[k] = s->weapon;
                soldierRounds[k] = rounds;
            }
        }
        if (++heroTicks % kHeroWatchPeriod != 0) return;
        const VxV3d& p = VXS::hero::HeroFramePosition;
        std::printf("hero: frame %u state %d anim %d pos %.2f %.2f %.2f yaw %.2f health %.2f\n", frameCounter,
                    int(h->state), int(h->HeroCurrentAnim()), double(p.x), double(p.y), double(p.z),
                    double(h->aimYaw), double(h->health));
        VXS::fysx::FysxObject* cursor = nullptr;
        if (rotor) {
            const VxV3d& r = VxFrameGetLTM(VpAtomicGetFrame(rotor))->pos;
            VxV3d top{0, 0, 0};
            while (VXS::fysx::RopeList->GetNext(&cursor, true))
                if (const auto* rope = dynamic_cast<const VXS::fysx::Rope*>(cursor)) {
                    top = rope->GetPoints()[0];
                    break;
                }
            cursor = nullptr;
            std::printf("helicopter: frame %u rotor %.2f %.2f %.2f rope top %.2f %.2f %.2f\n", frameCounter,
                        double(r.x), double(r.y), double(r.z), double(top.x), double(top.y), double(top.z));
        }
        for (VXS::fysx::FysxObject* p = nullptr; VXS::fysx::PickupList->GetNext(&p, true);)
            if (const auto* pickup = dynamic_cast<const VXS::Pickup::Pickup*>(p))
                std::printf("pickup: frame %u kind %d value %d at %.2f %.2f %.2f\n", frameCounter,
                            int(pickup->kind), int(pickup->value), double(pickup->centre.x),
                            double(pickup->centre.y), double(pickup->centre.z));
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
            for (VXS::coverh::cover* c = VXS::coverh::FirstCover(); c; c = VXS::coverh::NextActiveCover(c))
                std::printf("cover: frame %u at %.2f %.2f %.2f base %.2f %.2f %.2f spots %d\n", frameCounter,
                            double(c->position.x), double(c->position.y), double(c->position.z),
                            double(c->base.x), double(c->base.y), double(c->base.z), int(c->spotCount));
            // Each soldier with a figure: its activity, animation, feet, head
            // height and whether it has just spoken.
            linkList* head = VXS::enemy::EnemyRoster();
            for (linkList* node = head->next; node != head; node = node->next) {
                VXS::enemy::Cenemy1* s = VXS::enemy::SoldierOfNode(node);
                if (!s->graphics) continue;
                const VxV3d* p = s->GetPositionRef();
                VxV3d eye = *p;
                s->JointWorldPosition(VXS::enemy::kJointHead, &eye);
                std::printf(
                    "soldier: frame %u activity %d anim %d at %.2f %.2f %.2f head %.2f speaking %d state %d "
                    "cover %d seen %.1f rounds %d hit %.1f\n",
                    frameCounter, int(s->activity), int(s->CurrentAnim()), double(p->x), double(p->y),
                    double(p->z), double(eye.y), s->speechCooldown > 0 ? 1 : 0, s->behavior.current ? 1 : 0,
                    s->behavior.claimedCover ? 1 : 0, double(s->timeSinceSeen),
                    s->weapon ? int(s->weapon->GetRounds()) : -1, double(s->hitWeight));
            }
            for (linkList* node = head->next; node != head; node = node->next) {
                VXS::enemy::Cenemy1* s = VXS::enemy::SoldierOfNode(node);
                if (!s->graphics) continue;
                const VxV3d* p = s->GetPositionRef();
                std::printf("soldier mind: frame %u at %.2f %.2f heading %.2f state %s\n", frameCounter,
                            double(p->x), double(p->z), double(s->behavior.heading),
                            SoldierStateName(s->behavior.current).c_str());
            }
        }
    }

    // Each soldier's change of AI state since the last running tick.
    void WatchSoldierStates() {
        linkList* head = VXS::enemy::EnemyRoster();
        if (!head) {
            soldierStates.clear();
            return;
        }
        for (linkList* node = head->next; node != head; node = node->next) {
            VXS::enemy::Cenemy1* s = VXS::enemy::SoldierOfNode(node);
            const VXS::strategy::BehaviorHandler* now = s->behavior.current;
            auto known = soldierStates.find(s);
            if (known != soldierStates.end() && known->second == now) continue;
            const VXS::strategy::BehaviorHandler* before =
                known == soldierStates.end() ? nullptr : known->second;
            soldierStates[s] = now;
            if (!before && !now) continue;
            const VxV3d* p = s->GetPositionRef();
            std::printf("soldier state: frame %u at %.2f %.2f %s -> %s\n", frameCounter, double(p->x),
                        double(p->z), SoldierStateName(before).c_str(), SoldierStateName(now).c_str());
        }
    }

    void HandleEvent(GEventId id, void* data) override {
        if (id == transListId) {
            if (!rotor) rotor = static_cast<VpAtomic*>(data);
            return;
        }
        if (id == VXS::hero::HeroGameEventIds[VXS::hero::kEvSetAmmoClips] && data)
            std::printf("hero clips: frame %u %d\n", frameCounter, int(*static_cast<const int32_t*>(data)));
        for (int k = 0; k < count; ++k)
            if (ids[k] == id) {
                std::printf("hero event: %s\n", names[k]);
                break;
            }
        // Both events' records start with where the blast is.
        const char* what = nullptr;
        if (id != 0 && id == VXS::MG::GrenadeWentOffEventId()) what = "grenade";
        if (id != 0 && id == GameEventIdFromName("RPG_Boom")) what = "rocket";
        if (what && data) {
            const auto* at = static_cast<const VxV3d*>(data);
            std::printf("%s: frame %u went off at %.2f %.2f %.2f\n", what, frameCounter, double(at->x),
                        double(at->y), double(at->z));
        }
    }

private:
    GEventId ids[kHeroWatchEventCount]{};
    const char* names[kHeroWatchEventCount]{};
    int count = 0;
    GEventId transListId = 0;
    VpAtomic* rotor = nullptr;
    uint32_t heroTicks = 0;
    int32_t lastState = 0;
    int32_t lastAnim = 0;
    // The state each soldier ran on the last running tick.
    std::map<const VXS::enemy::Cenemy1*, const VXS::strategy::BehaviorHandler*> soldierStates;
    VXS::MG::Weapons::CWeaponInstance* lastHeld = nullptr;
    VXS::MG::Weapons::CWeaponInstance* soldierGuns[kSoldierWatchCount]{};
    int32_t soldierRounds[kSoldierWatchCount]{};
    int32_t lastRounds = -1;
};

// Lives as long as the game it watches.
void OpenHeroWatch() { new HeroWatch; }

// The physics probe's main starts the game; the watcher joins it here.
const bool heroWatchHooked = [] {
    Startup::MG::openGameHook = OpenHeroWatch;
    return true;
}();

}  // namespace
