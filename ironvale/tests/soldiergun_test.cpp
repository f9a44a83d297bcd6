// Soldiers and the level's mounted guns, with real guns over the
// three-sector navigation graph: which gun answers a soldier's question
// (by its user position), taking a gun in hand and giving it back, a
// soldier manning a gun and firing it at the hero, and the "toweapon" state
// from the question to the shots and back to his own gun.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "animblend/animblend.h"
#include "astar_graph.h"
#include "attribute_packets.h"
#include "bullet/bulletsystem.h"
#include "classfactory.h"
#include "enemy/aistates.h"
#include "enemy/enemy1.h"
#include "framework_run.h"
#include "fysx_objects.h"
#include "hero/hero.h"
#include "mountedgun_fixture.h"
#include "multitask/dsthread.h"
#include "soldier_fixture.h"
#include "vxsmsg.h"
#include "vxssystem.h"
#include "weapon_fixture.h"
#include "weapons/stationaryweapon.h"

namespace soldiergun_test {
namespace {

namespace W = VXS::MG::Weapons;
using mklevel::Packet;
using mountedgun_fixture::GunPacketAt;
using mountedgun_fixture::MakeGun;
using soldier_fixture::Id;
using VXS::enemy::Cenemy1;

// Seconds handed to the coroutine and the blender for one tick.
constexpr float kTick = 1.0f / 60;
// One tick on the millisecond clock, cut to a whole number. That clock runs a little behind kTick:
// 240 steps add 3840 ms to it, against 4 s on the coroutine's side.
constexpr uint32_t kTickMs = 16;
constexpr float kDegree = 3.14159265f / 180;
// The event that asks for a gun. Each gun packet here is built with this name, and the tests and
// the "toweapon" state ask by it, so the two sides must stay the same.
constexpr const char* kQuery = "whereIsAGun";

// The graph (areas A to D over a floor at y 0), the soldier art, the
// rifles, the mounted gun models and the bullet system.
void WithGunsAndSoldiers(const std::function<void()>& body) {
    // The art is made before the framework starts. SoldierResources keeps its bytes in a static,
    // so later tests in the program reuse them.
    soldier_fixture::SoldierResources();
    weapon_fixture::WeaponModels();
    mountedgun_fixture::GunModels();
    astartest::ThreeSector();
    WithFramework([&] {
        // Declared outside the graph's callback, so the physics manager outlasts the soldiers and
        // guns that the body makes.
        fysxtest::ManagerScope physics;
        astartest::InThreeSectorGraph([&](VpWorld*, AStarGraph*) {
            soldier_fixture::LoadSoldierResources();
            // A scoped object: the rifles' models last until the body has returned.
            weapon_fixture::GunModels guns;
            mountedgun_fixture::LoadGunModels();
            VXS::MG::Bullet::CreateBulletSystem();
            // The hero's position is a global that tests overwrite. It starts from a known place
            // here and is put back to the origin after the body, so one test's hero does not carry
            // over into the next.
            VXS::hero::HeroFramePosition = {0, 0, 100};
            frameTime = kTick;
            // A fixed start for the clock that Step moves on: after 240 steps it reads 13840.
            lastTickTime = 10000;
            body();
            VXS::hero::HeroFramePosition = {0, 0, 0};
        });
    });
}

// An awake soldier at `at` with his rifle in hand, on the graph.
std::unique_ptr<Cenemy1> ArmedSoldier(const char* wake, VxV3d at) {
    // Two soldiers in one test need different wake names, because the event reaches whoever
    // subscribed to it. The position is set while he still sleeps, so he wakes at `at`.
    std::unique_ptr<Cenemy1> s = soldier_fixture::MakeSoldier(wake);
    s->matrix.pos = at;
    SendGameEvent(Id(wake), nullptr);
    // EXPECT rather than ASSERT: the ASSERT macros return without a value, which does not compile
    // in a function that returns a soldier.
    EXPECT_NE(s->graphics, nullptr);
    EXPECT_NE(s->weapon, nullptr);
    s->firesWeapon = 1;
    s->switchPending = s->strategyPending = 0;
    s->behavior.graph = AStarGraph::Instance();
    EXPECT_EQ(s->SyncPosition(), 1);
    return s;
}

// Sends the running tick straight to one gun. The tests give a new gun one such tick before they
// ask for it or mount it.
void TickGun(W::CStationaryWeapon* gun) { gun->HandleEvents(VXS::CMsg(VXS::iMsgRunningTick)); }

// A tick of the soldier's coroutine and figure, then of the guns.
void Step(Cenemy1& s, const std::vector<W::CStationaryWeapon*>& guns, int n = 1) {
    // The clock moves first, so the coroutine, figure and guns see the same time. The guns come
    // last and so act in the same tick on what the coroutine has just set. The soldier's own
    // Update is not called, so only these parts of him advance.
    for (int i = 0; i < n; ++i) {
        lastTickTime += kTickMs;
        ++frameCounter;
        // The script may have ended in an earlier step, and a soldier may have none at all; then
        // only the figure and the guns are ticked.
        if (DsThreadIsLive(s.behavior.thread)) DsThreadRunIfDue(s.behavior.thread, kTick);
        if (s.graphics && s.graphics->blender) s.graphics->blender->Update(nullptr, nullptr, kTick);
        for (W::CStationaryWeapon* g : guns) TickGun(g);
    }
}

// Coroutine entry: the soldier comes in as the first argument. The test that starts it also kills
// the thread.
void OperateEntry(DsThreadArgs* args) { static_cast<Cenemy1*>(args->first)->OperateStationaryWeapon(); }

// Brings an angle in radians into -pi to pi, so headings a whole turn apart compare as equal: a
// difference of 6.2 becomes about -0.08.
float Wrapped(float a) { return std::remainder(a, 2 * 3.14159265f); }

// ------------------------------------------------------------- the question

TEST(GunQuery, TheNearestUserPositionAnswersAndTiesKeepTheFirstAsked) {
    // Each gun's user stands 8 behind it (towards -z). The gun made last
    // subscribed last and is asked first.
    const struct {
        // In the tie, both users are 4 away (16 squared) and gun 1, made last, is asked first and
        // stays. In the third case the users stand at z -18 and -38. The soldier at -24 is 14 from
        // gun 0 but 6 from its user, so gun 0 wins with 36 although gun 1 itself is only 6 away.
        const char* what;
        std::vector<VxV3d> guns;
        VxV3d soldier;
        int answer;
        float distanceSq;
    } cases[] = {
        {"the second is nearer", {{0, 0, -5}, {6, 0, -5}}, {5, 0, -13}, 1, 1},
        {"two at the same distance: the first asked", {{-4, 0, -5}, {4, 0, -5}}, {0, 0, -13}, 1, 16},
        {"the nearer gun stands farther from its user position",
         {{0, 0, -10}, {0, 0, -30}},
         {0, 0, -24},
         0,
         36},
    };
    WithGunsAndSoldiers([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            std::vector<W::CStationaryWeapon*> guns;
            for (const VxV3d& at : c.guns) guns.push_back(MakeGun(GunPacketAt(at, kQuery)));
            for (W::CStationaryWeapon* g : guns) TickGun(g);
            // "_q" is never sent, so he stays asleep; the question needs only his position.
            std::unique_ptr<Cenemy1> s = soldier_fixture::MakeSoldier("_q");
            s->matrix.pos = c.soldier;
            VXS::strategy::BehaviorContext& asked = s->behavior;
            asked.foundWeapon = nullptr;
            // Farther than any gun in the cases, so the first one asked is taken and later ones
            // have to beat it.
            asked.weaponDistanceSq = 1.0e20f;
            // The context travels as the event's data, and the guns answer by writing the weapon
            // and its squared distance into it.
            SendGameEvent(Id(kQuery), &asked);
            EXPECT_EQ(asked.foundWeapon, static_cast<W::CStationaryWeaponUse*>(guns[size_t(c.answer)]));
            EXPECT_NEAR(asked.weaponDistanceSq, c.distanceSq, 1e-3f);
            // Deleted before the next case, whose question would otherwise reach these guns too.
            for (W::CStationaryWeapon* g : guns) delete g;
        }
    });
}

TEST(GunQuery, AGunInUseAnswersButNotOverAnAnswerAsNear) {
    WithGunsAndSoldiers([] {
        W::CStationaryWeapon* gun = MakeGun(GunPacketAt({0, 0, -5}, kQuery));
        TickGun(gun);
        // Any address other than the soldier's will do as a user; nothing reads the int.
        static int someoneElse;
        gun->SetUser(&someoneElse);
        std::unique_ptr<Cenemy1> s = soldier_fixture::MakeSoldier("_q");
        // 3 from the user position at z -13, so the gun's squared distance is 9.
        s->matrix.pos = {0, 0, -16};
        VXS::strategy::BehaviorContext& asked = s->behavior;
        asked.foundWeapon = nullptr;
        asked.weaponDistanceSq = 1.0e20f;
        SendGameEvent(Id(kQuery), &asked);
        EXPECT_EQ(asked.foundWeapon, static_cast<W::CStationaryWeaponUse*>(gun));
        // An answer already given at the same distance (9) or nearer stays.
        for (float given : {4.0f, 9.0f}) {
            // Both values must survive: 9 is not nearer than 4, and 9 against 9 is a tie, which
            // keeps the earlier answer. The null weapon shows that the gun wrote nothing.
            asked.foundWeapon = nullptr;
            asked.weaponDistanceSq = given;
            SendGameEvent(Id(kQuery), &asked);
            EXPECT_EQ(asked.foundWeapon, nullptr) << given;
            EXPECT_FLOAT_EQ(asked.weaponDistanceSq, given);
        }
        delete gun;
    });
}

// ------------------------------------------------- taking and giving back

TEST(SoldierGun, MountingPutsHisGunByAndDismountingGivesItBack) {
    WithGunsAndSoldiers([] {
        W::CStationaryWeapon* gun = MakeGun(GunPacketAt({0, 0, -5}, kQuery));
        TickGun(gun);
        std::unique_ptr<Cenemy1> a = ArmedSoldier("_a", {1, 0, -13});
        std::unique_ptr<Cenemy1> b = ArmedSoldier("_b", {-3, 0, -13});
        W::CWeaponInstance* rifleA = a->weapon;
        W::CWeaponInstance* rifleB = b->weapon;
        // Kept because mounting replaces weaponId with the mounted gun's id.
        const int32_t rifleId = a->weaponId;

        EXPECT_EQ(a->DismountStationaryWeapon(), 0) << "nothing mounted";
        EXPECT_EQ(a->weapon, rifleA);

        EXPECT_EQ(a->MountStationaryWeapon(gun), 1);
        EXPECT_EQ(a->weapon, static_cast<W::CWeaponInstance*>(gun));
        EXPECT_EQ(a->spareWeapon, rifleA);
        EXPECT_EQ(a->weaponId, W::kMountedGunId);
        EXPECT_EQ(gun->GetUser(), a.get());
        // Mounting twice succeeds but must not put things by a second time: the gun would land in
        // spareWeapon and the rifle would be lost.
        EXPECT_EQ(a->MountStationaryWeapon(gun), 1) << "already held";
        EXPECT_EQ(a->spareWeapon, rifleA);

        // A refusal leaves both sides as they were: his rifle in hand, no spare, and the gun with
        // its first user.
        EXPECT_EQ(b->MountStationaryWeapon(gun), 0) << "manned by another";
        EXPECT_EQ(b->weapon, rifleB);
        EXPECT_EQ(b->spareWeapon, nullptr);
        EXPECT_EQ(gun->GetUser(), a.get());

        EXPECT_EQ(a->DismountStationaryWeapon(), 1);
        EXPECT_EQ(a->weapon, rifleA);
        EXPECT_EQ(a->spareWeapon, nullptr);
        EXPECT_EQ(a->weaponId, rifleId);
        EXPECT_EQ(gun->GetUser(), nullptr);

        // Now free, the other one takes it.
        EXPECT_EQ(b->MountStationaryWeapon(gun), 1);
        EXPECT_EQ(gun->GetUser(), b.get());
        // He lets go before the gun is deleted, since he himself lives on until the end of the
        // scope.
        b->DismountStationaryWeapon();
        delete gun;
    });
}

TEST(SoldierGun, ASoldierWhoDiesAtTheGunLetsGoOfItWithoutDestroyingIt) {
    WithGunsAndSoldiers([] {
        W::CStationaryWeapon* gun = MakeGun(GunPacketAt({0, 0, -5}, kQuery));
        TickGun(gun);
        std::unique_ptr<Cenemy1> a = ArmedSoldier("_a", {1, 0, -13});
        ASSERT_EQ(a->MountStationaryWeapon(gun), 1);
        // Called directly, without killing him. Both weapon pointers must end up null and the gun
        // without a user.
        a->DropWeaponsAndGrenades();
        EXPECT_EQ(a->weapon, nullptr);
        EXPECT_EQ(a->spareWeapon, nullptr);
        EXPECT_EQ(gun->GetUser(), nullptr);
        // Still a working gun: another soldier takes it.
        std::unique_ptr<Cenemy1> b = ArmedSoldier("_b", {-3, 0, -13});
        EXPECT_EQ(b->MountStationaryWeapon(gun), 1);
        b->DismountStationaryWeapon();
        // He goes while the gun still exists. Had he destroyed it along the way, the delete below
        // would be a second one.
        a.reset();
        delete gun;
    });
}

// ------------------------------------------------------------ at the gun

TEST(SoldierAtTheGun, StandsAtItsUserPositionTurnsItAndFiresAtTheHero) {
    const struct {
        const char* what;
        // The gun stands at z -5, so the two heroes behind it are 35 and 95 away, either side of
        // 80. Both are fired at, but only the nearer one sets off the slot's event.
        VxV3d hero;
        float seenAgo;
        bool fires;
        bool cannotTurn;  // strategy slot 14
        bool ahead;
    } cases[] = {
        {"ahead, to the right", {10, 4, 25}, 0, true, false, true},
        {"ahead, not seen for a second", {10, 4, 25}, 1.5f, false, false, true},
        {"behind the gun, within 80", {0, 4, -40}, 0, true, true, false},
        {"behind the gun, beyond 80", {0, 4, -100}, 0, true, false, false},
    };
    WithGunsAndSoldiers([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            W::CStationaryWeapon* gun = MakeGun(GunPacketAt({0, 0, -5}, kQuery));
            TickGun(gun);
            // A copy, because the user position moves round as the gun turns.
            const VxV3d user = *gun->GetUserPosition();
            EXPECT_NEAR(user.z, -13, 1e-4f);
            std::unique_ptr<Cenemy1> s = ArmedSoldier("_a", {1.5f, 0, -13});
            s->slotEvents[VXS::strategy::kSlotGunCannotTurn] = Id("gunCannotTurn");
            ASSERT_EQ(s->MountStationaryWeapon(gun), 1);
            // Taken after mounting, so only a firing of the slot during the run below counts as a
            // change.
            const uint32_t cannotTurnStamp = s->slotFiredAt[VXS::strategy::kSlotGunCannotTurn];
            VXS::hero::HeroFramePosition = c.hero;
            s->targetPosition = c.hero;
            // Starts at zero so that a value above zero afterwards is proof of a shot.
            s->fireCooldown = 0;
            ASSERT_GE(s->StartBehaviorThread(OperateEntry, s.get()), 0);
            // Nothing counts the cooldown down here: one shot at most.
            for (int i = 0; i < 240; ++i) {
                // Set again before each step, so the hero stays seen exactly this long ago for the
                // whole run.
                s->timeSinceSeen = c.seenAgo;
                Step(*s, {gun});
            }
            EXPECT_EQ(s->groundFollow, 0);
            EXPECT_EQ(s->fireCooldown > 0, c.fires);
            if (c.fires) {
                EXPECT_EQ(gun->spinState, W::SpinFiring);
                // He stands where the gun's user stands, facing as the gun
                // points.
                const VxV3d at = *s->GetPositionRef();
                const VxV3d now = *gun->GetUserPosition();
                EXPECT_NEAR(at.x, now.x, 1e-3f);
                EXPECT_NEAR(at.z, now.z, 1e-3f);
                // The gun's angles are in degrees and the soldier's heading is in radians. Wrapped
                // drops whole turns between the two.
                EXPECT_NEAR(Wrapped(s->behavior.heading - (gun->yaw + gun->headingOffset) * kDegree), 0,
                            1e-3f);
            }
            EXPECT_EQ(s->slotFiredAt[VXS::strategy::kSlotGunCannotTurn] != cannotTurnStamp, c.cannotTurn);
            if (c.fires && c.ahead) {
                // Turned towards the hero, 18.4 degrees right of the gun's
                // rest.
                EXPECT_NEAR(gun->yaw + gun->headingOffset, std::atan2(10.0f, 30.0f) / kDegree, 1.5f);
            }
            // The coroutine is stopped first, so it cannot work the gun once he has let go of it
            // or either is gone.
            DsThreadKill(&s->behavior.thread);
            s->DismountStationaryWeapon();
            s.reset();
            delete gun;
        }
    });
}

// ------------------------------------------------------------ "toweapon"

TEST(ToWeaponState, AsksMountsFiresAndLeavingGivesTheGunAndTheGroundBack) {
    WithGunsAndSoldiers([] {
        const auto bytes = Packet().Scope("toweapon").String(0, "toGun").String(1, kQuery).Build();
        auto* state =
            dynamic_cast<VXS::strategy::toweapon*>(VXS::CClassFactory::Create("toweapon", AsPacket(bytes)));
        ASSERT_NE(state, nullptr);
        state->HandleAttributes(AsPacket(bytes));
        std::unique_ptr<Cenemy1> s = ArmedSoldier("_a", {1.5f, 0, -13});
        W::CWeaponInstance* rifle = s->weapon;
        VXS::hero::HeroFramePosition = {0, 4, 25};
        s->targetPosition = {0, 4, 25};
        s->behavior.current = state;

        // No gun yet: he keeps asking, standing with his rifle.
        state->Run(&s->behavior);
        // Run itself only has to leave a live coroutine; the asking happens in the steps.
        ASSERT_TRUE(DsThreadIsLive(s->behavior.thread));
        Step(*s, {}, 3);
        EXPECT_EQ(s->behavior.foundWeapon, nullptr);
        EXPECT_EQ(s->weapon, rifle);

        // A gun (its user 1.5 from him) and a farther one: the near one is
        // taken and fired.
        W::CStationaryWeapon* near = MakeGun(GunPacketAt({0, 0, -5}, kQuery));
        // Its user stands 9.5 from him against 1.5 for the near gun. Made last, it is asked first,
        // so the near gun has to replace an answer already given.
        W::CStationaryWeapon* far = MakeGun(GunPacketAt({-8, 0, -5}, kQuery));
        TickGun(near);
        TickGun(far);
        float cooldown = 0;
        // Stops at the first shot, or after 240 steps if none comes, and keeps the cooldown as its
        // proof.
        for (int i = 0; i < 240 && cooldown <= 0; ++i) {
            s->timeSinceSeen = 0;
            Step(*s, {near, far});
            cooldown = s->fireCooldown;
        }
        EXPECT_EQ(s->behavior.foundWeapon, static_cast<W::CStationaryWeaponUse*>(near));
        EXPECT_EQ(near->GetUser(), s.get());
        EXPECT_EQ(far->GetUser(), nullptr);
        EXPECT_EQ(s->spareWeapon, rifle);
        EXPECT_GT(cooldown, 0) << "fired the gun";
        EXPECT_EQ(s->groundFollow, 0);

        // Leaving the state, coroutine and all.
        DsThreadKill(&s->behavior.thread);
        // Exit has to undo what the coroutine did, although the coroutine was killed in the middle
        // of its work: the gun, the rifle and the ground following all go back.
        state->Exit(&s->behavior);
        EXPECT_EQ(near->GetUser(), nullptr);
        EXPECT_EQ(s->weapon, rifle);
        EXPECT_EQ(s->spareWeapon, nullptr);
        EXPECT_EQ(s->groundFollow, 1);
        // The state is deleted below, so the soldier must not still point to it when he is
        // destroyed.
        s->behavior.current = nullptr;
        s.reset();
        delete near;
        delete far;
        delete state;
    });
}

}  // namespace
}  // namespace soldiergun_test
