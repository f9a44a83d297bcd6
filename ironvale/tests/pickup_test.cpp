// Pickups: the collection rule (within the radius, only when the hero
// accepts), the static pickup's respawn and weapon numbers, the physics
// pickup collected inside the physics step, dropped weapons, and
// "pickupobj" falling and telling the hero.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "attribute_packets.h"
#include "classfactory.h"
#include "fysx/fysxmanager.h"
#include "fysx/simplex.h"
#include "fysx_objects.h"
#include "fysx_world.h"
#include "game_events.h"
#include "hero/hero.h"
#include "hero_fixture.h"
#include "mklevel.h"
#include "ps2/addr.h"
#include "pickup/pickup.h"
#include "pickup/pickupobj.h"
#include "vxsmsg.h"
#include "vxssystem.h"
#include "weapon_fixture.h"
#include "weapons/weaponinstance.h"

namespace pickup_test {
namespace {

namespace P = VXS::Pickup;
using mklevel::Packet;

constexpr float kTick = 1.0f / 60;

template <typename T>
T* Make(const char* className, const Packet& packet) {
    const auto bytes = packet.Build();
    return dynamic_cast<T*>(VXS::CClassFactory::Create(className, AsPacket(bytes)));
}

// One running tick to `entity` alone (the hero is not updated, so its
// published position stays where the test put it).
void TickEntity(VXS::CEventHandler* entity, int n = 1) {
    frameTime = kTick;
    for (int i = 0; i < n; ++i) entity->HandleEvents(VXS::CMsg(VXS::iMsgRunningTick));
}

// A static pickup without a model at the origin: kind and value set by
// its packet (the kind first).
P::PickupStatic* StaticPickup(const Packet& packet) {
    auto* p = Make<P::PickupStatic>("PickupStatic", packet);
    EXPECT_NE(p, nullptr);
    return p;
}

Packet StaticPacket() { return Packet().Scope("PickupStatic"); }

TEST(Pickup, AStaticPickupIsTakenOnlyWithinReachAndOnlyWhenTheHeroAccepts) {
    const struct {
        const char* what;
        float health;  // of 6
        float distance;
        bool taken;
        float healthAfter;
    } cases[] = {
        {"full health, standing on it", 6, 0, false, 6},
        {"half health, standing on it", 3, 0, true, 6},
        {"2 of 6, at 3.9 units", 2, 3.9f, true, 5},
        {"2 of 6, at 4.1 units", 2, 4.1f, false, 2},
    };
    hero_fixture::WithHeroFramework([&] {
        VXS::hero::hero* h = hero_fixture::MakeHero();
        ASSERT_NE(h, nullptr);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            h->health = c.health;
            P::PickupStatic* p = StaticPickup(StaticPacket().Word(2, P::kPickupHealth).Word(3, 0));
            VXS::hero::HeroFramePosition = {c.distance, 0, 0};
            TickEntity(p);
            EXPECT_EQ(p->inactive, c.taken ? 1 : 0);
            EXPECT_EQ(p->inWorld, c.taken ? 0 : 1);
            EXPECT_FLOAT_EQ(h->health, c.healthAfter);
            delete p;
        }
        delete h;
    });
}

TEST(Pickup, ACollectedStaticPickupComesBackAfterItsRespawnDelayOrNever) {
    const struct {
        float delay;
        bool back;
    } cases[] = {{10, true}, {0, false}};
    hero_fixture::WithHeroFramework([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.delay);
            game_events::Recorder<int> taken("ItemTaken");
            P::PickupStatic* p = StaticPickup(
                StaticPacket().Word(1, Real(c.delay)).Word(2, P::kPickupEventItem).String(7, "ItemTaken"));
            VXS::hero::HeroFramePosition = {0, 0, 0};
            TickEntity(p);
            ASSERT_EQ(taken.seen.size(), 1u) << "an event item is always accepted";
            EXPECT_EQ(p->inactive, 1);
            // The hero steps away; 10 s less a tick later it is still gone.
            VXS::hero::HeroFramePosition = {100, 0, 0};
            TickEntity(p, 598);
            EXPECT_EQ(p->inactive, 1);
            TickEntity(p, 3);
            EXPECT_EQ(p->inactive, c.back ? 0 : 1);
            EXPECT_EQ(p->inWorld, c.back ? 1 : 0);
            // Back, it is taken again.
            VXS::hero::HeroFramePosition = {0, 0, 0};
            TickEntity(p);
            EXPECT_EQ(taken.seen.size(), c.back ? 2u : 1u);
            delete p;
        }
    });
}

TEST(Pickup, WeaponNumbersMapToIdsAndNumbersOutsideTheTableAreIgnored) {
    const struct {
        int32_t number;
        int32_t value;  // after 0 (id 0) was set first
    } cases[] = {
        {6, 17},
        {0, 0},
        {1, 2},
        {7, 1},
        {11, 13},
        {14, 16},
        {15, 0},  // past the table
        {-1, 0},  // a negative number from level data
        {-2147483647 - 1, 0},
    };
    hero_fixture::WithHeroFramework([&] {
        VXS::hero::hero* h = hero_fixture::MakeHero();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.number);
            P::PickupStatic* p =
                StaticPickup(StaticPacket().Word(2, P::kPickupAmmo).Word(5, 0).Word(5, uint32_t(c.number)));
            EXPECT_EQ(p->value, c.value);
            delete p;
        }
        // Ammunition for id 17, which no slot of the hero holds: refused,
        // the pickup stays.
        P::PickupStatic* p = StaticPickup(StaticPacket().Word(2, P::kPickupAmmo).Word(5, 6));
        VXS::hero::HeroFramePosition = {0, 0, 0};
        TickEntity(p);
        EXPECT_EQ(p->inactive, 0);
        delete p;
        // A weapon number before the kind is not taken.
        p = StaticPickup(StaticPacket().Word(5, 3).Word(2, P::kPickupWeapon));
        EXPECT_EQ(p->value, 0);
        delete p;
        delete h;
    });
}

// A physics pickup on a copy of the shell model, whose body has a radius
// well below 4.
P::Pickup* ShellPickup(weapon_fixture::GunModels& guns, const VxV3d& at, int32_t kind, int32_t value) {
    VpClump* clump = VpClumpClone(guns.shell);
    VxFrameTranslate(VpClumpGetFrame(clump), &at, vxCOMBINEREPLACE);
    auto* p = new P::Pickup(clump);
    p->SetContents(uint32_t(kind), value);
    p->simplex->SetState(VXS::fysx::kSimplexActive);
    p->SetState(VXS::fysx::kFysxActive);
    return p;
}

int PickupsInList() {
    int n = 0;
    VXS::fysx::FysxObject* cursor = nullptr;
    while (VXS::fysx::PickupList->GetNext(&cursor, false)) ++n;
    return n;
}

TEST(Pickup, APhysicsPickupIsTakenFromFourUnitsAndDeletesItselfInsideThePhysicsStep) {
    hero_fixture::WithHeroFramework([&] {
        weapon_fixture::GunModels guns;
        game_events::Recorder<int> taken("ItemTaken");
        const GEventId item = GameEventIdFromName("ItemTaken");
        // Three side by side; the hero within 4 of the first two only.
        P::Pickup* a = ShellPickup(guns, {0, 50, 0}, P::kPickupEventItem, int32_t(item));
        ShellPickup(guns, {0, 50, 1}, P::kPickupEventItem, int32_t(item));
        ShellPickup(guns, {0, 50, 20}, P::kPickupEventItem, int32_t(item));
        EXPECT_LT(a->simplex->bound.radius, 1.0f);
        ASSERT_EQ(PickupsInList(), 3);
        VXS::hero::HeroFramePosition = {0, 50, 3.9f};
        frameTime = kTick;
        VXS::fysx::FysxManager::Tick();
        EXPECT_EQ(taken.seen.size(), 2u);
        EXPECT_EQ(PickupsInList(), 1) << "both near ones went in the same step";
        // A kind outside 1 to 5 is never taken.
        P::Pickup* odd = ShellPickup(guns, {0, 50, 3.9f}, 9, 1);
        EXPECT_EQ(odd->value, 0) << "no value for an unknown kind";
        VXS::fysx::FysxManager::Tick();
        EXPECT_EQ(PickupsInList(), 2);
        VXS::fysx::FysxObject* cursor = nullptr;
        std::vector<VXS::fysx::FysxObject*> left;
        while (auto* o = VXS::fysx::PickupList->GetNext(&cursor, false)) left.push_back(o);
        for (auto* o : left) delete o;
    });
}

TEST(Pickup, ADroppedWeaponBecomesAPickupOnlyWhenItsModelHasABody) {
    hero_fixture::WithHeroFramework([&] {
        weapon_fixture::GunModels guns;
        // The shell as gun 4's model: it has a body.
        VXS::MG::Weapons::GetWeaponProperties(4)->model = guns.shell;
        const struct {
            int32_t id;
            bool dropped;
        } cases[] = {{4, true}, {3, false}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.id);
            auto* w = new VXS::MG::Weapons::CWeaponInstance(c.id, 0.25f);
            VpClump* clump = w->clump;
            EXPECT_EQ(w->DropAsPickup(), c.dropped);
            EXPECT_EQ(w->clump, c.dropped ? nullptr : clump);
            EXPECT_EQ(PickupsInList(), c.dropped ? 1 : 0);
            delete w;
            if (c.dropped) {
                VXS::fysx::FysxObject* cursor = nullptr;
                auto* p = static_cast<P::Pickup*>(VXS::fysx::PickupList->GetNext(&cursor, false));
                EXPECT_EQ(p->clump, clump);
                EXPECT_EQ(p->kind, P::kPickupWeapon);
                EXPECT_EQ(p->value, 4);
                EXPECT_TRUE(p->IsFullyActive());
                delete p;
            }
        }
    });
}

// A counter of "iMsgHealthPacAcquired" and the pack type it carried.
struct AcquiredCounter : VXS::CEventHandler {
    AcquiredCounter() {
        VXS::RegisterMsg(id, "iMsgHealthPacAcquired", nullptr);
        LinkMsg(id, nullptr, 0x8000);
        UnlinkFindEventHandler();
    }
    ~AcquiredCounter() override {
        UnlinkMsg(id);
        VXS::UnRegisterMsg(id);
    }
    void HandleEvents(const VXS::CMsg& msg) override {
        if (msg.id != id.node) return;
        ++count;
        lastType = *FromAddr<const int32_t>(msg.data);
    }
    VXS::CEventId id;
    int count = 0;
    int32_t lastType = -1;
};

TEST(Pickup, APickupObjFallsOntoTheGroundAndStaysPutOverAHole) {
    // Its sphere of radius 3 rests on the floor: the origin 3 above it.
    const struct {
        const char* what;
        float x, startY;
        float restY;
    } cases[] = {
        {"1 above its resting height", 0, 4, 3},
        {"over the gap between the floors", 20, 4, 4},
    };
    weapon_fixture::WeaponModels();
    WithFramework([&] {
        weapon_fixture::GunModels guns;
        fysxtest::ManagerScope physics;
        // Two floors at y 0 with a gap from x 10 to 30.
        const auto floors = fysxtest::Floor(0, -10, 10, -10, 10) + fysxtest::Floor(0, 30, 40, -10, 10);
        fysxtest::TestWorld world(floors);
        fysxtest::CollisionWorldScope scope(world, true);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            auto* obj = Make<VXS::pickupobj::pickupobj>(
                "pickupobj",
                Packet().Scope("CSystemCommands").String(0, "rifle").Scope("pickupobj").Word(0, 2));
            ASSERT_NE(obj, nullptr);
            VxFrame* frame = VpClumpGetFrame(obj->clump);
            frame->modelling.pos = {c.x, c.startY, 0};
            float lowest = c.startY;
            for (int i = 0; i < 60; ++i) {
                obj->Update(kTick);
                lowest = std::min(lowest, frame->modelling.pos.y);
            }
            EXPECT_NEAR(frame->modelling.pos.y, c.restY, 1e-3f);
            EXPECT_GT(lowest, c.restY - 0.1f) << "never through the floor";
            EXPECT_FLOAT_EQ(frame->modelling.pos.x, c.x);
            delete obj;
        }
    });
}

TEST(Pickup, APickupObjTellsTheHeroEveryStepWhileItIsNear) {
    const struct {
        float distance;
        int messages;
    } cases[] = {{2.9f, 5}, {3.1f, 0}};
    weapon_fixture::WeaponModels();
    WithFramework([&] {
        weapon_fixture::GunModels guns;
        fysxtest::ManagerScope physics;
        fysxtest::TestWorld world(fysxtest::Floor(0, -10, 10, -10, 10));
        fysxtest::CollisionWorldScope scope(world, true);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.distance);
            AcquiredCounter counter;
            auto* obj = Make<VXS::pickupobj::pickupobj>(
                "pickupobj",
                Packet().Scope("CSystemCommands").String(0, "rifle").Scope("pickupobj").Word(0, 2));
            ASSERT_NE(obj, nullptr);
            VXS::hero::HeroFramePosition = {c.distance, 0, 0};
            TickEntity(obj, 5);
            EXPECT_EQ(counter.count, c.messages);
            if (c.messages) {
                EXPECT_EQ(counter.lastType, 2);
            }
            delete obj;
        }
    });
}

}  // namespace
}  // namespace pickup_test
