// A soldier hit: the zone read from the hit record, the weights that kill,
// the reactions and deaths chosen, the events of a death and the body
// coming to rest; with the soldier art of the level tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "enemy/enemy1.h"
#include "enemy/enemycombat.h"
#include "enemy/ranks.h"
#include "fysx/queries.h"
#include "multitask/dsthread.h"
#include "soldier_fixture.h"
#include "vxssystem.h"

namespace enemyhits_test {

using namespace VXS::enemy;
using soldier_fixture::Id;
using soldier_fixture::MakeSoldier;
using soldier_fixture::WithSoldierFramework;

constexpr float kDt = 1.0f / 60;
constexpr int32_t kRifle = 2;
constexpr int32_t kFragGrenade = 13;

// Records the data pointer of each delivery of one game event.
struct Heard : VXS::GEventHandler {
    // The subscription holds this object's address, so it must stay in place while it listens.
    // Copying is deleted for that reason: a copy would hold no subscription, yet its destructor
    // would try to cancel one.
    explicit Heard(const char* name) : id(GameEventIdFromName(name)) { SubscribeGameEvent(this, id); }
    ~Heard() { UnsubscribeGameEvent(this, id); }
    Heard(const Heard&) = delete;
    Heard& operator=(const Heard&) = delete;
    void HandleEvent(GEventId, void* data) override { seen.push_back(data); }
    GEventId id;
    std::vector<void*> seen;
};

// Places the soldier before sending the event that wakes it. The checks are EXPECT because the
// ASSERT macros return void and cannot be used in a function that hands back a pointer.
std::unique_ptr<Cenemy1> AwakeSoldier(const char* wake = "_wave1", VxV3d at = {0, 0, 100}) {
    std::unique_ptr<Cenemy1> s = MakeSoldier(wake);
    s->matrix.pos = at;
    SendGameEvent(Id(wake), nullptr);
    EXPECT_EQ(s->activity, kEnemyActive);
    EXPECT_NE(s->graphics, nullptr);
    return s;
}

// A bullet from the front into joint `zone` (-1: the record names no joint
// of the soldier), as the bullet system delivers it.
void HitJoint(Cenemy1* s, int32_t zone, int32_t weapon = kRifle) {
    // The record is global and outlives a hit, so it is reset first; nothing from the hit before
    // can then mix with the fields set here.
    VXS::fysx::ResetCollisionHit();
    VXS::fysx::CollisionHit.character = s->graphics->proxy;
    VXS::fysx::CollisionHit.nodeId = zone >= 0 ? EnemyJointKey(zone) : 0;
    VXS::fysx::CollisionHit.object = static_cast<bulletHittable*>(s);
    const VxV3d point = *s->GetPositionRef();
    const VxV3d from{point.x, point.y + 15, point.z + 50};
    const VxV3d vector{0, 0, -1};  // against the soldier's facing (+z)
    s->OnBulletHit(&point, &from, &vector, weapon);
}

void Tick(Cenemy1* s, int n) {
    for (int i = 0; i < n; ++i) {
        frameTime = kDt;
        lastTickTime += 16;
        s->Update(kDt);
    }
}

TEST(EnemyHitZones, ReactionAndWeightByZone) {
    // Trunk and head rows weigh 40, limb rows 1, and an unknown joint counts as a limb. A grenade
    // lifts leg joint 3 to the trunk's 40. With `behind` set, joint 0 turns from kAnimHitFront to
    // kAnimHitBack at the same weight.
    struct Case {
        int32_t zone;
        bool behind;
        bool grenade;
        int32_t chestRoll;
        int32_t reaction;
        float weight;
        bool hat;
    } cases[] = {
        {0, false, false, 0, kAnimHitFront, 40, false},    {0, true, false, 0, kAnimHitBack, 40, false},
        {3, false, false, 0, kAnimHitLegLeft, 1, false},   {8, false, false, 8, kAnimHitChest, 40, false},
        {13, false, false, 0, kAnimHitChest2, 40, false},  {19, true, false, 0, kAnimHitBack, 40, false},
        {11, false, false, 0, kAnimHitHead, 40, true},     {16, false, false, 0, kAnimHitArmLeft, 1, false},
        {22, false, false, 0, kAnimHitArmRight, 1, false}, {27, false, false, 0, kAnimHitLegRight, 1, false},
        {-1, false, false, 0, kAnimHitLegRight, 1, false}, {3, false, true, 8, kAnimHitChest, 40, false},
    };
    for (const Case& c : cases) {
        // Both outputs start afresh for each row, so one left unwritten shows as 0 or false and
        // not as the row before.
        float weight = 0;
        bool hat = false;
        EXPECT_EQ(HitZoneReaction(c.zone, c.behind, c.grenade, c.chestRoll, &weight, &hat), c.reaction)
            << "zone " << c.zone;
        EXPECT_EQ(weight, c.weight) << "zone " << c.zone;
        EXPECT_EQ(hat, c.hat) << "zone " << c.zone;
    }
}

TEST(EnemyHitZones, CoverAndDuckPosturesOverrideTheReaction) {
    struct Case {
        int32_t current;
        int32_t reaction;
    } cases[] = {{kAnimCrouchCoverIdle, kAnimPokeLeftHit},
                 {32, kAnimPokeLeftHit},
                 {36, kAnimPokeRightHit},
                 {kAnimDuckIdle, kAnimDuckHit},
                 {63, kAnimDuckLeftHit},
                 {66, kAnimDuckRightHit},
                 {kAnimStance, kAnimHitHead}};
    // The same kAnimHitHead goes in with each row. It comes back unchanged for kAnimStance, while
    // the cover, poke and duck rows replace it with the hit of their own posture.
    for (const Case& c : cases)
        EXPECT_EQ(PostureHitOverride(c.current, kAnimHitHead), c.reaction) << c.current;
}

TEST(EnemyDeathTable, ReactionsDieIntoTheirAnimationAndBox) {
    struct Case {
        int32_t reaction;
        int32_t roll;
        float splat;
        int32_t anim;
        int32_t box;
        bool flying;
    } cases[] = {
        {kAnimDiveSplat, 0, 0.9f, 151, -1, false},
        {kAnimDiveSplat, 0, 0.5f, 123, -1, false},
        {142, 0, 0, 142, 1, true},
        {kAnimGrenadeDeath, 0, 0, 188, 19, true},
        {kAnimHitChest, 1, 0, 174, 8, false},
        {kAnimHitChest2, 2, 0, 176, 9, false},
        {kAnimHitHead, 0, 0, 177, 10, false},
        {kAnimDuckRightHit, 0, 0, 184, 18, false},
        {kAnimHitLegLeft, 0, 0, 173, 7, false},
        {kAnimHitArmRight, 4, 0, 170, 4, false},
    };
    for (const Case& c : cases) {
        // The splat value chooses between two deaths of one reaction: 0.9 gives animation 151 and
        // 0.5 gives 123, both with box -1.
        const DeathChoice d = DeathOfReaction(c.reaction, c.roll, c.splat);
        EXPECT_EQ(d.anim, c.anim) << c.reaction;
        EXPECT_EQ(d.box, c.box) << c.reaction;
        EXPECT_EQ(d.flying, c.flying) << c.reaction;
    }
}

TEST(EnemyCorpse, PenetrationsCombinePerComponent) {
    struct Case {
        VxV3d p, v, out;
    } cases[] = {
        {{-1, 2, 0}, {-3, 5, 4}, {-3, 5, 4}},
        {{-3, 5, 1}, {-1, 2, -4}, {-3, 5, -3}},
    };
    for (const Case& c : cases) {
        VxV3d p = c.p;
        // Per component, values of one sign keep the larger size and opposite signs add up. In the
        // first row x is -1 and -3, giving -3; in the second z is 1 and -4, giving their sum, -3.
        CombinePenetration(&p, &c.v);
        EXPECT_FLOAT_EQ(p.x, c.out.x);
        EXPECT_FLOAT_EQ(p.y, c.out.y);
        EXPECT_FLOAT_EQ(p.z, c.out.z);
    }
    // The sorted boxes run up by height first.
    const VxV3d* box = CorpseBox(6);
    for (int i = 1; i < kCorpseBoxCorners; ++i) EXPECT_LE(box[i - 1].y, box[i].y);
}

TEST(EnemyHits, LimbsTakeTwoHitsAndTheTrunkOrAGrenadeOne) {
    struct Case {
        const char* what;
        int32_t zone;
        int32_t weapon;
        int hitsToKill;
    } cases[] = {{"left leg", 4, kRifle, 2},      {"right arm", 21, kRifle, 2},
                 {"head", 11, kRifle, 1},         {"chest", 8, kRifle, 1},
                 {"hips", 0, kRifle, 1},          {"grenade on a foot", 4, kFragGrenade, 1},
                 {"unknown joint", -1, kRifle, 2}};
    WithSoldierFramework([&] {
        for (const Case& c : cases) {
            std::unique_ptr<Cenemy1> s = AwakeSoldier();
            // Subscribed inside the loop, once the soldier is awake, so the count starts at zero
            // for each row. enemiesKilled runs on across rows and is therefore compared as a
            // difference.
            Heard bodyCount("BodyCountPlus");
            const uint32_t killedBefore = enemiesKilled;
            // Delivers the hits he must survive, one fewer than hitsToKill, so a one-hit row skips
            // the loop. No tick runs between hits, hence hitRetrigger is cleared by hand before
            // the next.
            for (int i = 1; i < c.hitsToKill; ++i) {
                HitJoint(s.get(), c.zone, c.weapon);
                EXPECT_EQ(s->activity, kEnemyActive) << c.what << " survives hit " << i;
                s->hitRetrigger = 0;
            }
            HitJoint(s.get(), c.zone, c.weapon);
            EXPECT_EQ(s->activity, kEnemyDying) << c.what;
            EXPECT_EQ(enemiesKilled, killedBefore + 1) << c.what;
            EXPECT_EQ(bodyCount.seen.size(), 1u) << c.what;
            // Joint 4 takes two rifle hits in the first row, so a single grenade killing here
            // shows that the weapon overrides the joint's weight.
            if (c.weapon == kFragGrenade) {
                EXPECT_EQ(s->reactionAnim, kAnimGrenadeDeath);
            }
        }
    });
}

TEST(EnemyHits, AStaleJointKeyOfAnotherTargetGivesNoZone) {
    WithSoldierFramework([] {
        std::unique_ptr<Cenemy1> a = AwakeSoldier("_wave1", {0, 0, 100});
        std::unique_ptr<Cenemy1> b = AwakeSoldier("_wave7", {50, 0, 100});
        // The record still names b's head: a is hit where it names nothing.
        VXS::fysx::ResetCollisionHit();
        // A joint key is made from the joint number alone and is the same for both soldiers, so
        // the record's character has to be compared before the key means anything.
        VXS::fysx::CollisionHit.character = b->graphics->proxy;
        VXS::fysx::CollisionHit.nodeId = EnemyJointKey(kJointHead);
        EXPECT_EQ(a->HitZoneFromRecord(), -1);
        const VxV3d p = *a->GetPositionRef(), v{0, 0, -1};
        a->OnBulletHit(&p, &p, &v, kRifle);
        EXPECT_EQ(a->activity, kEnemyActive) << "a limb's weight, not the head's";
        // And the reset forgets the joint.
        VXS::fysx::CollisionHit.nodeId = EnemyJointKey(kJointHead);
        VXS::fysx::ResetCollisionHit();
        EXPECT_EQ(VXS::fysx::CollisionHit.nodeId, 0u);
    });
}

TEST(EnemyHits, ImmortalSoldiersArePushedAndReactButNeverDie) {
    WithSoldierFramework([] {
        // A global switch, set back at the end because tests that follow in the same process would
        // otherwise meet soldiers that do not die.
        VXS::enemyRanking::immortalSoldiers = 1;
        std::unique_ptr<Cenemy1> s = AwakeSoldier();
        // One head hit weighs 40 and kills a normal soldier, so the first of the five would
        // already end this one.
        for (int i = 0; i < 5; ++i) HitJoint(s.get(), kJointHead);
        EXPECT_EQ(s->activity, kEnemyActive);
        EXPECT_LT(s->behavior.velocity.z, 0.0f) << "pushed along the bullet";
        EXPECT_EQ(s->reactionAnim, kAnimHitHead);
        // Five hits leave it at 1: a flag, not a count.
        EXPECT_EQ(s->hitThisTick, 1);
        VXS::enemyRanking::immortalSoldiers = 0;
    });
}

TEST(EnemyHits, ADyingSoldierTakesNoFurtherEffectAndItsDeathRunsOnce) {
    WithSoldierFramework([] {
        std::unique_ptr<Cenemy1> s = AwakeSoldier();
        HitJoint(s.get(), kJointHead);
        ASSERT_EQ(s->activity, kEnemyDying);
        const int32_t thread = s->behavior.thread;
        const float weight = s->hitWeight;
        const uint32_t killed = enemiesKilled;
        // A few ticks put the next hit in the middle of the death and not on the tick it began.
        Tick(s.get(), 3);
        HitJoint(s.get(), 8);
        EXPECT_EQ(s->behavior.thread, thread) << "the death is not restarted";
        EXPECT_EQ(s->hitWeight, weight);
        EXPECT_EQ(enemiesKilled, killed);
    });
}

TEST(EnemyDeath, TheBodyComesToRestAndManDownIsSent) {
    WithSoldierFramework([] {
        std::unique_ptr<Cenemy1> s = AwakeSoldier();
        Heard manDown("ManDown");
        HitJoint(s.get(), 8);
        ASSERT_EQ(s->activity, kEnemyDying);
        int ticks = 0;
        // The bound of 600 ticks, 10 s at 1/60, turns a body that keeps moving into a failure and
        // not an endless loop.
        while (s->activity != kEnemyDead && ticks < 600) {
            Tick(s.get(), 1);
            ++ticks;
        }
        EXPECT_EQ(s->activity, kEnemyDead);
        ASSERT_EQ(manDown.seen.size(), 1u);
        EXPECT_EQ(manDown.seen[0], s.get());
        const int32_t anim = s->reactionAnim;
        // The rolls are left free, so a chest hit may end in one of three deaths. The death table
        // above gives 174 for kAnimHitChest with roll 1 and 176 for kAnimHitChest2 with roll 2.
        EXPECT_TRUE(anim == 172 || anim == 174 || anim == 176) << anim;
        EXPECT_EQ(s->scriptHold, 0);
    });
}

TEST(EnemyDeath, AKillAboveADropFallsWithTheTowerDeath) {
    WithSoldierFramework([] {
        std::unique_ptr<Cenemy1> s = AwakeSoldier();
        // Thrown down hard: half a second of that slide ends 30 below.
        s->behavior.velocity = {0, -1.0f, 0};
        HitJoint(s.get(), 8);
        ASSERT_EQ(s->activity, kEnemyDying);
        std::vector<int32_t> played;
        for (int i = 0; i < 240 && s->activity != kEnemyDead; ++i) {
            Tick(s.get(), 1);
            // Stores changes alone, so a long animation is one entry. The two tower deaths are
            // then looked for anywhere in the list, without checking their order.
            if (played.empty() || played.back() != s->CurrentAnim()) played.push_back(s->CurrentAnim());
        }
        EXPECT_NE(std::find(played.begin(), played.end(), kAnimTowerDeath1), played.end());
        EXPECT_NE(std::find(played.begin(), played.end(), kAnimTowerDeath2), played.end());
    });
}

}  // namespace enemyhits_test
