// The hero's damage, recovery and the decisions it takes on bullets and
// blasts.
#include <gtest/gtest.h>

#include "bullet/bulletevents.h"
#include "hero/heroaim.h"

namespace heroevents_test {

using namespace VXS::hero;

struct Health {
    float health = 6.0f;
    float toRecover = 0;
    float delay = 0;
    HeroHealthFields Fields() { return {health, toRecover, delay, 3.0f}; }
};

TEST(HeroDamage, HitsAndDeath) {
    struct Case {
        const char* name;
        float health, damage;
        bool invulnerable;
        float healthAfter, toRecover, delay;
        bool dead;
    };
    const Case cases[] = {
        {"light hit", 6, 1, false, 5, 0.75f, 3, false},
        {"hit to exactly 0 kills", 2, 2, false, 0, 1.5f, 3, true},
        {"overkill", 1, 4, false, -3, 3.0f, 3, true},
        {"invulnerable takes nothing", 1, 4, true, 1, 0, 0, false},
        {"invulnerable but already dead", 0, 1, true, 0, 0, 0, true},
        {"just above 0 survives", 1, 0.999f, false, 0.001f, 0.74925f, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Health h;
        h.health = c.health;
        EXPECT_EQ(HeroTakeDamage(h.Fields(), c.damage, c.invulnerable), c.dead);
        EXPECT_NEAR(h.health, c.healthAfter, 1e-5f);
        EXPECT_NEAR(h.toRecover, c.toRecover, 1e-5f);
        EXPECT_FLOAT_EQ(h.delay, c.delay);
    }
}

// Hits add up: each one restarts the delay and adds its recoverable share.
TEST(HeroDamage, HitsAddUpAndRestartTheDelay) {
    Health h;
    HeroTakeDamage(h.Fields(), 2, false);
    h.delay = 0.5f;
    EXPECT_FALSE(HeroTakeDamage(h.Fields(), 2, false));
    EXPECT_FLOAT_EQ(h.health, 2);
    EXPECT_FLOAT_EQ(h.toRecover, 3);
    EXPECT_FLOAT_EQ(h.delay, 3);
}

BulletEvent Ray(VxV3d start, VxV3d end, int32_t apply) {
    BulletEvent e{};
    e.kind = kBulletSegment;
    e.start = start;
    e.end = end;
    e.apply = apply;
    return e;
}

// A live ray that passes the hero is a near miss; one that stops short of
// it, or a query, is not.
TEST(HeroBullets, NearMiss) {
    const VxV3d root{0, 0, 0};
    struct Case {
        const char* name;
        VxV3d start, end;
        int32_t apply;
        int32_t nearMiss;
    };
    const Case cases[] = {
        {"passes the hero", {-50, 5, 3}, {50, 5, 3}, 1, 1},
        {"stops before the hero", {-50, 5, 3}, {-20, 5, 3}, 1, 0},
        {"ends level with the hero", {0, 5, -50}, {0, 0, 0}, 1, 0},
        {"query passing the hero", {-50, 5, 3}, {50, 5, 3}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BulletEvent e = Ray(c.start, c.end, c.apply);
        HeroMarkNearMiss(e, root);
        EXPECT_EQ(e.nearMiss, c.nearMiss);
    }
}

// A blast query never damages: it only records that it would have caught
// the hero. A live blast damages when the hero is caught and exposed.
TEST(HeroBullets, Blasts) {
    struct Case {
        const char* name;
        int32_t apply, test;
        bool exposed;
        HeroBlastOutcome outcome;
        int32_t marked;
    };
    const Case cases[] = {
        {"live, caught, exposed", 1, 2, true, HeroBlastOutcome::kDamaged, 0},
        {"query, caught, exposed", 0, 2, true, HeroBlastOutcome::kQueried, 1},
        {"live, behind cover", 1, 2, false, HeroBlastOutcome::kMissed, 0},
        {"query, behind cover", 0, 2, false, HeroBlastOutcome::kMissed, 0},
        {"live, near only", 1, 1, true, HeroBlastOutcome::kMissed, 0},
        {"live, missed", 1, 0, true, HeroBlastOutcome::kMissed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BulletEvent e{};
        e.kind = kBulletBlast;
        e.isBlast = 1;
        e.apply = c.apply;
        EXPECT_EQ(HeroResolveBlast(e, c.test, c.exposed), c.outcome);
        EXPECT_EQ(e.resultA, c.marked);
        EXPECT_EQ(e.resultB, 0);
    }
}

// While blind-firing only the trunk can be hit.
TEST(HeroBullets, BlindFireHidesLimbsAndHead) {
    for (int32_t row = 0; row < 29; ++row) {
        bool hidden = row == 9 || row == 10 || row == 13 || row == 16 || row == 18 || row == 19 ||
                      row == 20 || row >= 21;
        EXPECT_EQ(HeroJointHiddenWhileBlindFiring(row), hidden) << row;
    }
    EXPECT_FALSE(HeroJointHiddenWhileBlindFiring(12));  // the spine
    EXPECT_FALSE(HeroJointHiddenWhileBlindFiring(-1));
    EXPECT_FALSE(HeroJointHiddenWhileBlindFiring(29));
}

// The dying hero switches the screen off at 30% of its death animation and
// restarts only when both the animation and the switch-off are done.
TEST(HeroDeath, RestartWaitsForAnimationAndSwitchOff) {
    struct Step {
        const char* name;
        float progress;
        bool ended;
        bool callback;  // the switch-off reports done before this tick
        HeroDeathStep step;
        int32_t stage;
    };
    const Step steps[] = {
        {"cross-fading", 0.0f, false, false, HeroDeathStep::kWait, 0},
        {"at 30%", 0.3f, false, false, HeroDeathStep::kWait, 0},
        {"past 30%", 0.31f, false, false, HeroDeathStep::kStartTvOut, 1},
        {"switching off", 0.6f, false, false, HeroDeathStep::kWait, 1},
        {"ended, screen still on", 1.0f, true, false, HeroDeathStep::kWait, 1},
        {"ended, still waiting", 1.0f, true, false, HeroDeathStep::kWait, 1},
        {"screen off", 1.0f, true, true, HeroDeathStep::kRestart, 0},
    };
    int32_t stage = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.callback) HeroTvOutDone(&stage);
        EXPECT_EQ(HeroDeathProgress(s.progress, s.ended, stage), s.step);
        EXPECT_EQ(stage, s.stage);
    }
    // The switch-off finishing before the animation: the restart waits for
    // the animation's end.
    stage = 1;
    HeroTvOutDone(&stage);
    EXPECT_EQ(HeroDeathProgress(0.8f, false, stage), HeroDeathStep::kWait);
    EXPECT_EQ(stage, 2);
    EXPECT_EQ(HeroDeathProgress(1.0f, true, stage), HeroDeathStep::kRestart);
}

}  // namespace heroevents_test
