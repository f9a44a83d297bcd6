// A soldier's shots and what it hears: comrades and walls that block a
// shot, the rocket's blend, a burst against the clip; its own bullets,
// near misses, query blasts, shouts, the gun-butt blow and the flash.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "animblend/animblend.h"
#include "bullet/bulletevents.h"
#include "bullet/bulletsystem.h"
#include "enemy/enemy1.h"
#include "enemy/enemyroster.h"
#include "enemy/ranks.h"
#include "fysx/colproxy.h"
#include "fysx/queries.h"
#include "fysx_world.h"
#include "grenade/grenade.h"
#include "hero/hero.h"
#include "multitask/dsthread.h"
#include "soldier_fixture.h"
#include "vxssystem.h"
#include "weapon_fixture.h"
#include "weapons/weaponinstance.h"
#include "weapons/weapons.h"

namespace enemyfire_test {

using namespace VXS::enemy;
using soldier_fixture::Id;
using soldier_fixture::MakeSoldier;

// One frame at sixty a second, in seconds.
constexpr float kDt = 1.0f / 60;
constexpr float kDegree = 3.14159265f / 180;

// The soldier art, the guns and the bullet system, on a floor with
// optional more triangles.
void WithArmedSoldiers(const std::vector<fysxtest::Triangle>& extra, const std::function<void()>& body) {
    // Each test body runs inside this set-up. The locals are destroyed in reverse order, so the
    // collision scope goes before the world it uses, and soldiers made in the body are gone before
    // either.
    soldier_fixture::SoldierResources();
    weapon_fixture::WeaponModels();
    WithFramework([&] {
        soldier_fixture::LoadSoldierResources();
        fysxtest::ManagerScope physics;
        weapon_fixture::GunModels guns;
        fysxtest::TestWorld world(fysxtest::Floor(0, -200, 200, -200, 200) + extra);
        fysxtest::CollisionWorldScope scope(world, true);
        VXS::MG::Bullet::CreateBulletSystem();
        // The hero's position and the recent lines are globals that an earlier test may have
        // changed. Distances to the hero are measured from the origin here, and old lines must not
        // silence a soldier.
        VXS::hero::HeroFramePosition = {0, 0, 0};
        ClearRecentLines();
        body();
    });
}

// An awake soldier at `at` facing +z, its figure posed and its gun in hand.
std::unique_ptr<Cenemy1> Soldier(const char* wake, VxV3d at) {
    // The order of steps matters here: place, wake, pose, move the proxy, then attach the gun to
    // the posed hand.
    std::unique_ptr<Cenemy1> s = MakeSoldier(wake);
    // Written to the soldier's own matrix, so it must come before the wake; once a slot is held,
    // the transform lives in the figure's frame.
    s->matrix.pos = at;
    SendGameEvent(Id(wake), nullptr);
    // An EXPECT, since the fatal ASSERT form cannot be used in a function that returns a value.
    EXPECT_NE(s->graphics, nullptr);
    s->firesWeapon = 1;
    // A step of zero time sets the pose without advancing the animation.
    s->graphics->blender->Update(nullptr, s.get(), 0);
    s->graphics->proxy->Update();  // the proxy follows the pose, as each physics step does
    s->AttachWeaponToHand();
    s->switchPending = s->strategyPending = 0;
    return s;
}

TEST(EnemyFire, AComradeInTheLineBlocksTheShotWithoutTheCooldown) {
    WithArmedSoldiers({}, [] {
        std::unique_ptr<Cenemy1> a = Soldier("_a1", {0, 0, 0});
        ASSERT_NE(a->weapon, nullptr);
        std::unique_ptr<Cenemy1> b = Soldier("_b1", {0, 0, 50});
        a->targetPosition = {0, 15, 150};
        // The gun's reach covers the comrade; a spread scale that makes the
        // shot exact.
        VXS::MG::Weapons::GetWeaponProperties(a->weapon->GetWeaponId())->range = 200;
        // The reciprocal of weapon accuracy times rank accuracy, so that the three factors
        // multiply to 1.
        const float exact = 1 / (VXS::MG::Weapons::GetWeaponAccuracy(a->weapon->GetWeaponId()) *
                                 VXS::enemyRanking::GetRankAccuracy(a->rank));
        const int32_t rounds = a->weapon->GetRounds();
        // A blocked shot costs neither a round nor the cooldown, so the soldier can try again at
        // once, as it does below.
        EXPECT_EQ(a->FireAtTarget(1, exact), 0);
        EXPECT_EQ(a->fireCooldown, 0.0f);
        EXPECT_EQ(a->weapon->GetRounds(), rounds);
        // With the comrade out of the way the shot goes.
        b->GetPositionRef()->x = 60;
        b->FrameUpkeep();
        b->graphics->blender->Update(nullptr, b.get(), 0);
        b->graphics->proxy->Update();
        EXPECT_EQ(a->FireAtTarget(1, exact), 1);
        EXPECT_GT(a->fireCooldown, 0.0f);
    });
}

TEST(EnemyFire, AWallWithinTwelveUnitsBlocksTheShot) {
    struct Case {
        float wallZ;
        int32_t fired;
    } cases[] = {{8, 0}, {40, 1}};
    // The wall is part of the world, so each case builds its own. At 40 it still stands between
    // the soldier and the target at 150, but only obstacles close to the soldier hold the shot
    // back.
    for (const Case& c : cases) {
        WithArmedSoldiers(fysxtest::Block({-30, 0, c.wallZ}, {30, 40, c.wallZ + 2}), [&] {
            std::unique_ptr<Cenemy1> a = Soldier("_a1", {0, 0, 0});
            a->targetPosition = {0, 15, 150};
            EXPECT_EQ(a->FireAtTarget(1, 0), c.fired) << "wall at " << c.wallZ;
        });
    }
}

TEST(EnemyFire, ARocketSoldierFiresOnlyAtAFullBlend) {
    WithArmedSoldiers({}, [] {
        VXS::enemyRanking::enemyRanking table;
        // Rank 0's weapon (command 4 + 6) is the rocket launcher.
        const auto bytes = mklevel::Packet()
                               .Scope("enemyRanking")
                               .Word(10, uint32_t(VXS::enemyRanking::kRocketLauncherWeaponId))
                               .Build();
        // The rank table is changed before the soldier is made, so that it is armed with the new
        // weapon.
        table.HandleAttributes(AsPacket(bytes));
        std::unique_ptr<Cenemy1> a = Soldier("_a1", {0, 0, 0});
        a->targetPosition = {0, 15, 150};
        // At half blend the shot is refused without a cooldown; with one, the full-blend shot
        // right after it would fail for the wrong reason.
        EXPECT_EQ(a->FireAtTarget(0.5f, 0), 0);
        EXPECT_EQ(a->fireCooldown, 0.0f);
        EXPECT_EQ(a->FireAtTarget(1.0f, 0), 1);
        // The ranks are shared by all soldiers, so they are put back for the tests that follow.
        VXS::enemyRanking::ResetRanks();
    });
}

// Result of the coroutine, global because the script has no return value. -1 means the burst has
// not returned yet.
float burstReached = -1;

// Runs as the soldier's script. BurstFire spreads over many frames, so the result is stored only
// when it comes back; args->first is the soldier passed at the start.
void BurstScript(DsThreadArgs* args) {
    auto* s = static_cast<Cenemy1*>(args->first);
    burstReached = s->BurstFire(0, 10, 1);
    DsThreadEnd(&s->behavior.thread);
}

TEST(EnemyFire, ABurstEndsWithTheClip) {
    WithArmedSoldiers({}, [] {
        std::unique_ptr<Cenemy1> a = Soldier("_a1", {0, 0, 0});
        a->targetPosition = {0, 15, 150};
        a->weapon->SetRounds(3);
        burstReached = -1;
        ASSERT_GE(a->StartBehaviorThread(BurstScript, a.get()), 0);
        // 600 frames of 1/60 make ten seconds, as long as the burst asks for. The loop stops as
        // soon as the script reports, so a burst that never returns fails the checks below instead
        // of hanging.
        for (int i = 0; i < 600 && burstReached < 0; ++i) {
            // No main loop runs here, so the frame time and the millisecond clock are moved by
            // hand before each update.
            frameTime = kDt;
            lastTickTime += 16;
            a->Update(kDt);
        }
        EXPECT_EQ(a->weapon->GetRounds(), 0);
        EXPECT_GE(burstReached, 0.0f);
        EXPECT_LT(burstReached, 10.0f) << "well before the burst's time";
    });
}

// ------------------------------------------------------------------ events

BulletEvent Segment(VxV3d from, VxV3d to, void* shooter, int32_t apply) {
    // The direction is the whole vector from start to end, not a unit one, with its length kept
    // beside it: from z -50 to 50 gives 100 for both. apply is 1 for a live bullet and 0 for a
    // query.
    BulletEvent e{};
    e.start = from;
    e.end = to;
    e.kind = kBulletSegment;
    e.shooter = shooter;
    e.apply = apply;
    e.direction = {to.x - from.x, to.y - from.y, to.z - from.z};
    e.length = std::sqrt(e.direction.x * e.direction.x + e.direction.y * e.direction.y +
                         e.direction.z * e.direction.z);
    return e;
}

TEST(EnemyEvents, OwnBulletsAreIgnoredAndNearMissesThrottled) {
    WithArmedSoldiers({}, [] {
        std::unique_ptr<Cenemy1> a = Soldier("_a1", {0, 0, 0});
        std::unique_ptr<Cenemy1> b = Soldier("_b1", {100, 0, 0});
        // Straight through its own body: nothing recorded.
        VXS::fysx::ResetCollisionHit();
        BulletEvent own = Segment({0, 10, -50}, {0, 10, 50}, a.get(), 1);
        a->HandleEvent(BulletCollisionEventId(), &own);
        EXPECT_EQ(VXS::fysx::CollisionHit.object, nullptr);
        // A comrade's live bullet passing 12 to the side, beyond the soldier.
        const uint32_t before = a->slotFiredAt[VXS::strategy::kSlotNearMiss];
        // More than the 2000 ms throttle, so the first near miss cannot be dropped because of an
        // earlier time stamp.
        lastTickTime += 5000;
        BulletEvent pass = Segment({12, 10, -50}, {12, 10, 50}, b.get(), 1);
        a->HandleEvent(BulletCollisionEventId(), &pass);
        EXPECT_EQ(a->hitThisTick, 1);
        EXPECT_EQ(a->slotFiredAt[VXS::strategy::kSlotNearMiss], lastTickTime);
        EXPECT_NE(a->slotFiredAt[VXS::strategy::kSlotNearMiss], before);
        const uint32_t first = lastTickTime;
        lastTickTime += 1500;
        a->HandleEvent(BulletCollisionEventId(), &pass);
        EXPECT_EQ(a->slotFiredAt[VXS::strategy::kSlotNearMiss], first) << "within 2000 ms: dropped";
        // Now 2100 ms after the first miss. The dropped one at 1500 left the stamp alone; had it
        // renewed it, only 600 ms would have passed.
        lastTickTime += 600;
        a->HandleEvent(BulletCollisionEventId(), &pass);
        EXPECT_EQ(a->slotFiredAt[VXS::strategy::kSlotNearMiss], lastTickTime);
        // A query never counts as a near miss.
        a->hitThisTick = 0;
        lastTickTime += 5000;
        BulletEvent query = Segment({12, 10, -50}, {12, 10, 50}, b.get(), 0);
        a->HandleEvent(BulletCollisionEventId(), &query);
        EXPECT_EQ(a->hitThisTick, 0);
    });
}

TEST(EnemyEvents, AQueryBlastIsThirtyUnitsSmaller) {
    WithArmedSoldiers({}, [] {
        std::unique_ptr<Cenemy1> a = Soldier("_a1", {0, 0, 0});
        const float reach = a->graphics->proxy->bound.radius;
        // Keeps the distance below at 32 + 25 = 57 at most, so the live blast of 60 is sure to
        // reach.
        ASSERT_LT(reach, 25.0f);
        // 60 across: a live blast reaches the soldier, a query one does not.
        const float d = 32 + reach;
        const VxV3d centre{d, 5, 0};
        int32_t hero = 0, soldier = 0;
        QueryBlast(&centre, &hero, &soldier, 60);
        EXPECT_EQ(soldier, 0);
        QueryBlast(&centre, &hero, &soldier, 90);
        EXPECT_EQ(soldier, 1) << "the query reaches it once it is 30 wider";
        SendBlast(&centre, 13, 60);
        EXPECT_EQ(a->activity, kEnemyDying) << "a live grenade blast kills at once";
    });
}

TEST(EnemyEvents, EngageMakesTheListenerSpeakNotTheSender) {
    WithArmedSoldiers({}, [] {
        std::unique_ptr<Cenemy1> a = Soldier("_a1", {0, 0, 0});
        std::unique_ptr<Cenemy1> b = Soldier("_b1", {50, 0, 0});
        std::unique_ptr<Cenemy1> far = Soldier("_c1", {200, 0, 0});
        a->HandleEvent(Id("Engage"), nullptr);
        EXPECT_GT(a->speechCooldown, 0.0f) << "called with no sender, it speaks itself";
        a->speechCooldown = 0;
        // The line just spoken would otherwise count as a repeat and keep the second soldier
        // silent.
        ClearRecentLines();
        // Sent to every listener, the sender among them, which stays silent. The second soldier is
        // 50 away and answers.
        SendGameEvent(Id("Engage"), a.get());
        EXPECT_EQ(a->speechCooldown, 0.0f);
        EXPECT_GT(b->speechCooldown, 0.0f);
        EXPECT_EQ(far->speechCooldown, 0.0f) << "beyond 80 units";
    });
}

TEST(EnemyEvents, TheGunButtKillsWithinTwentyUnitsAndSixtyDegrees) {
    struct Case {
        float distance;
        float degrees;
        // The second case fails on distance alone and the third on angle alone; the last shows
        // that the limit holds on both sides.
        bool dies;
    } cases[] = {{19, 59, true}, {21, 59, false}, {19, 61, false}, {19, -59, true}};
    for (const Case& c : cases) {
        WithArmedSoldiers({}, [&] {
            const float a = c.degrees * kDegree;
            std::unique_ptr<Cenemy1> s =
                Soldier("_a1", {c.distance * std::sin(a), 0, c.distance * std::cos(a)});
            // The counter is global and runs on between cases, so only the difference counts.
            const uint32_t killed = enemiesKilled;
            SendGameEvent(Id("HeroBashing"), nullptr);
            EXPECT_EQ(s->activity == kEnemyDying, c.dies) << c.distance << " at " << c.degrees;
            // A kill by the blow is counted as a bullet's is.
            EXPECT_EQ(enemiesKilled, killed + (c.dies ? 1u : 0u));
        });
    }
}

TEST(EnemyEvents, AFlashBehindAndFarDoesNothingButCloseItBlinds) {
    struct Case {
        VxV3d flash;
        bool blinded;
    } cases[] = {{{0, 0, -90}, false}, {{0, 0, 90}, true}, {{0, 0, -15}, true}, {{0, 0, 120}, false}};
    // The soldier faces +z. A flash 90 away blinds from the front but not from behind, at 15 it
    // blinds even from behind, and at 120 it is too far away even in front.
    for (const Case& c : cases) {
        WithArmedSoldiers({}, [&] {
            std::unique_ptr<Cenemy1> s = Soldier("_a1", {0, 0, 0});
            // Being blinded shows as the script hold going to 1, so it has to start at 0.
            s->scriptHold = 0;
            VXS::MG::GrenadeBoom boom{c.flash, {0, 1, 0}};
            s->HandleEvent(Id("Flashbang_Boom"), &boom);
            EXPECT_EQ(s->scriptHold == 1, c.blinded) << c.flash.z;
        });
    }
}

}  // namespace enemyfire_test
