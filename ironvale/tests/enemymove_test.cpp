// The soldier's movement and pose: steps and turns, the two-leg approach,
// the collision step on a small level (a floor, a 25-unit ledge, steps of
// 4 and 6, a slope whose normal has y = 0.6 and a wall), the animation
// table and the in-between animations of a change of posture.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "enemy/enemy1.h"
#include "enemy/enemyanimtable.h"
#include "fatal_report.h"
#include "framework_run.h"
#include "fysx/worldcollision.h"
#include "heroprobe_scene.h"
#include "multitask/dsthread.h"
#include "vxssystem.h"

namespace enemymove_test {

using namespace VXS::enemy;
using fysxtest::Floor;
using fysxtest::Quad;
using fysxtest::Triangle;
using fysxtest::WallZ;

constexpr float kDt = 1.0f / 60;

// ---------------------------------------------------------------- steps

TEST(EnemySteps, StepTowardsMovesAtSpeedAndHalvesTheLastBit) {
    WithFramework([] {
        const struct {
            VxV3d target;
            float speed;
            // Height plays no part: (30, 5, 40) is 50 away on the level, direction (0.6, 0.8), so
            // speed 2 gives (1.2, 1.6). The third target is 1 away, less than the speed, and gets
            // half the gap. An airborne soldier also returns 1, so the result alone does not prove
            // that the target was reached.
            int32_t crouched, onGround, arrived;
            VxV3d delta;
        } cases[] = {
            {{30, 5, 40}, 2, 0, 1, 0, {1.2f, 0, 1.6f}},      // far: 2 along the level direction
            {{30, 5, 40}, 2, 1, 1, 0, {0.36f, 0, 0.48f}},    // crouched: 0.3 of the speed
            {{0.6f, 0, 0.8f}, 2, 0, 1, 1, {0.3f, 0, 0.4f}},  // within reach: half-way
            {{30, 0, 40}, 2, 0, 0, 1, {0, 0, 0}},            // in the air: nothing
        };
        for (const auto& c : cases) {
            Cenemy1 soldier;
            soldier.crouched = c.crouched;
            soldier.behavior.onGround = c.onGround;
            const VxV3d from{0, 0, 0};
            EXPECT_EQ(soldier.StepTowards(&c.target, &from, c.speed), c.arrived);
            EXPECT_NEAR(soldier.behavior.moveDelta.x, c.delta.x, 1e-5f);
            EXPECT_EQ(soldier.behavior.moveDelta.y, 0.0f);
            EXPECT_NEAR(soldier.behavior.moveDelta.z, c.delta.z, 1e-5f);
        }
    });
}

TEST(EnemySteps, TurnsAreRateLimitedAndTinyDirectionsDoNotTurn) {
    WithFramework([] {
        frameTime = kDt;
        Cenemy1 soldier;
        // About 0.1 long and pointing behind him, this direction would ask for a turn of some 2.63
        // rad. It is refused as too short, and FaceDirection returns 1 as if he already faced it.
        const VxV3d tiny{0.05f, 0, -0.09f};
        EXPECT_EQ(soldier.FaceDirection(&tiny, 1), 1);
        EXPECT_EQ(soldier.behavior.heading, 0.0f);
        soldier.TurnTowardsDirection(&tiny);
        EXPECT_EQ(soldier.behavior.heading, 0.0f);
        const VxV3d right{1, 0, 0};
        // The turn is half the remaining angle, capped at pi times frameTime. From 0 to pi/2 half
        // is 0.785, so the cap of 0.052 applies; from 1.5 the gap is 0.071, and its half, 0.035,
        // stays below the cap.
        soldier.TurnTowardsDirection(&right);
        EXPECT_NEAR(soldier.behavior.heading, 3.14159265f * kDt, 1e-6f) << "at most pi a second";
        soldier.behavior.heading = 1.5f;
        soldier.TurnTowardsDirection(&right);
        EXPECT_NEAR(soldier.behavior.heading, 1.5f + (1.5707963f - 1.5f) * 0.5f, 1e-5f) << "half the way";
        // Facing writes the rotation at once.
        soldier.behavior.heading = 0;
        // Returns 0 while the turn is unfinished. The step of 0.157 is three times the cap of
        // TurnTowardsDirection for one tick.
        EXPECT_EQ(soldier.FaceDirection(&right, 1), 0);
        EXPECT_NEAR(soldier.behavior.heading, 0.15707963f, 1e-6f);
        EXPECT_NEAR(soldier.matrix.at.x, std::sin(0.15707963f), 1e-6f);
        EXPECT_NEAR(soldier.matrix.right.z, -std::sin(0.15707963f), 1e-6f);
        // Wrapping: from just below pi to just above -pi the short way.
        soldier.behavior.heading = 3.0f;
        // 3.0 + 0.5 passes pi, so a full turn is taken off: 3.5 - 6.283 = -2.783.
        soldier.AddHeading(0.5f);
        EXPECT_NEAR(soldier.behavior.heading, 3.5f - 6.2831853f, 1e-5f);
    });
}

TEST(EnemySteps, ApproachRunsItsTwoLegsAndGivesUpAfterASecond) {
    WithFramework([] {
        frameTime = kDt;
        Cenemy1 soldier;
        VXS::strategy::BehaviorContext& c = soldier.behavior;
        c.waypoint = {10, 0, 0};
        c.nextWaypoint = {10, 0, 20};
        // Status 1 is the leg to waypoint, 2 the leg to nextWaypoint, and 0 means finished or
        // given up. AdvanceMove steps it on by itself, changes the aim in the same call, and
        // returns false once it is back at 0.
        c.moveStatus = 1;
        VxV3d aim;
        const VxV3d start{0, 0, 0};
        ASSERT_TRUE(soldier.AdvanceMove(&start, &c, &aim));
        EXPECT_EQ(aim.x, 10.0f);
        EXPECT_EQ(c.moveStatus, 1);
        const VxV3d nearFirst{7, 0, 5};  // 3 across, 5 along z weighed 0.1: 11.5, not yet
        ASSERT_TRUE(soldier.AdvanceMove(&nearFirst, &c, &aim));
        EXPECT_EQ(c.moveStatus, 1);
        // A sum of 6.65 counts as arrived while 11.5 did not, so the limit lies between them. z is
        // the direction of the second leg, where being off matters a tenth as much.
        const VxV3d atFirst{7.5f, 0, 2};  // 6.25 + 0.4
        ASSERT_TRUE(soldier.AdvanceMove(&atFirst, &c, &aim));
        EXPECT_EQ(c.moveStatus, 2);
        EXPECT_EQ(aim.z, 20.0f);
        const VxV3d atSecond{10, 0, 17};
        EXPECT_FALSE(soldier.AdvanceMove(&atSecond, &c, &aim));
        EXPECT_EQ(c.moveStatus, 0);
        // No progress on the second leg for over a second: abandoned.
        c.moveStatus = 2;
        // Zeroed so that time from the calls above does not shorten the count. With the position
        // held at start, 60 calls of 1/60 s make up the second and the 61st goes past it.
        c.moveTime = 0;
        int calls = 0;
        while (soldier.AdvanceMove(&start, &c, &aim)) ++calls;
        EXPECT_EQ(c.moveStatus, 0);
        EXPECT_EQ(calls, 61);
    });
}

TEST(EnemySteps, DeflectionAndPitch) {
    VxV3d v{3, 0, 4};
    // The push is brought to unit length with its height included, hence the root of 101, and the
    // height is dropped afterwards. A fifth of the speed 5, times 1/10.05, takes about 0.1 off z.
    const VxV3d push{0, 10, -1};
    DeflectVelocity(&v, &push);
    EXPECT_NEAR(v.z, 4 - 0.2f * 5 / std::sqrt(101.0f), 1e-6f);
    EXPECT_EQ(v.y, 0.0f) << "the push's height is dropped";
    const VxV3d zero{0, 0, 0};
    v = {3, 0, 4};
    // A zero push has no direction to normalize; the velocity must come through unchanged instead
    // of turning into NaN.
    DeflectVelocity(&v, &zero);
    EXPECT_EQ(v.x, 3.0f);
    const VxV3d a{3, 4, 4}, b{0, 0, 0};
    EXPECT_NEAR(PitchBetween(&a, &b), std::atan2(4.0f, 5.0f), 1e-6f);
    EXPECT_EQ(PitchBetween(&zero, &zero), 0.0f);
}

// ---------------------------------------------------------------- ground

// The test level: a floor at 0 over x -85..40; a platform at 25 over x
// 40..100 (a 25-unit drop at x = 40); a box top at 6 over x -60..-40, z
// -50..-20 and one at 4 over z 20..50; a slope rising to -x from x = -85
// to 20 at x = -100, normal (0.8, 0.6, 0); a wall at z = 40 facing -z.
std::vector<Triangle> TestLevel() {
    // Each Floor is a sheet at one height, so a refused step onto a box top comes from the ground
    // height and not from hitting a side. The slope rises 20 over 15, a length of 25, which gives
    // the normal 20/25, 15/25.
    return Floor(0, -85, 40, -50, 50) + Floor(25, 40, 100, -50, 50) + Floor(6, -60, -40, -50, -20) +
           Floor(4, -60, -40, 20, 50) + Quad({-100, 20, -50}, {-100, 20, 50}, {-85, 0, 50}, {-85, 0, -50}) +
           WallZ(40, -30, 30, 0, 40);
}

struct Placed {
    Placed(VxV3d at, int32_t onGround) {
        // Activate has to come before a move: MoveStep on a soldier without graphics is fatal
        // unless groundFollow is off.
        soldier.Activate();
        EXPECT_NE(soldier.graphics, nullptr);
        soldier.matrix.pos = at;
        soldier.behavior.onGround = onGround;
    }
    // One sub-step to `to`; 1 accepted.
    int32_t Move(VxV3d to, float* height = nullptr) {
        VxV3d* pos = soldier.GetPositionRef();
        // Copied before the position is overwritten, since pos points at the soldier's own.
        // MoveStep works on that same position: it corrects it, or puts the previous one back when
        // it refuses.
        const VxV3d previous = *pos;
        *pos = to;
        const VxV3d still{0, 0, 0};
        float h = 0;
        const int32_t r = soldier.MoveStep(pos, VXS::fysx::GetCollisionWorld(), &previous, &still, &h, 3, 1);
        if (height) *height = h;
        return r;
    }
    Cenemy1 soldier;
};

TEST(EnemyGround, LedgesStepsAndTheFloor) {
    WithFramework([] {
        frameTime = kDt;
        herotest::ProbeScene scene(fysxtest::HeadingFrame(0, {0, 0, 0}), TestLevel());
        const struct {
            // On the ground a rise of 4 is taken and 6 refused; a drop of 6 is taken and 25
            // refused. In the air the ledge does not hold him back. Stepping down 6 leaves y at 6
            // with onGround 0, so the fall itself is left to later steps. From 0.3 above the floor
            // he is set down on it.
            const char* name;
            VxV3d from, to;
            int32_t onGround, accepted;
            float y;
            int32_t onGroundAfter;
        } cases[] = {
            {"walk on the floor", {0, 0, 0}, {1, 0, 0}, 1, 1, 0, 1},
            {"off the 25-unit ledge", {42, 25, 0}, {38, 25, 0}, 1, 0, 25, 1},
            {"airborne over the drop", {42, 25, 0}, {38, 25, 0}, 0, 1, 25, 0},
            {"onto a step of 6", {-39, 0, -30}, {-41, 0, -30}, 1, 0, 0, 1},
            {"onto a step of 4", {-39, 0, 30}, {-41, 0, 30}, 1, 1, 4, 1},
            {"down from the step of 6", {-41, 6, -30}, {-39, 6, -30}, 1, 1, 6, 0},  // falls from there
            {"a little above the floor lands", {5, 0.3f, 0}, {5, 0.3f, 0}, 0, 1, 0, 1},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Placed p(c.from, c.onGround);
            EXPECT_EQ(p.Move(c.to), c.accepted);
            const VxV3d& at = *p.soldier.GetPositionRef();
            EXPECT_NEAR(at.y, c.y, 0.02f);  // the ground hit stands off the face by 0.01
            EXPECT_NEAR(at.x, c.accepted ? c.to.x : c.from.x, 1e-3f);
            EXPECT_EQ(p.soldier.behavior.onGround, c.onGroundAfter);
        }
    });
}

TEST(EnemyGround, FallingSoldierCountsItsFallAndLandsWithAReaction) {
    WithFramework([] {
        frameTime = kDt;
        herotest::ProbeScene scene(fysxtest::HeadingFrame(0, {0, 0, 0}), TestLevel());
        // x = 30 is short of the platform, so the ground found is the floor 25 below.
        Placed p({30, 25, 0}, 0);
        float height = 0;
        ASSERT_EQ(p.Move({30, 25, 0}, &height), 1);
        EXPECT_NEAR(height, 25, 0.02f);
        EXPECT_NEAR(p.soldier.fallTime, kDt, 1e-6f);
        // Falling 0.3 s then reaching the floor.
        p.soldier.fallTime = 0.3f;
        // 0.2 above the floor is near enough to land. fallTime decides the reaction: 0.3 s starts
        // animation 155 in a thread, while the 0.2 s of the fresh soldier below does not. Landing
        // sets it back to zero.
        ASSERT_EQ(p.Move({30, 0.2f, 0}), 1);
        EXPECT_EQ(p.soldier.behavior.onGround, 1);
        EXPECT_EQ(p.soldier.fallTime, 0.0f);
        EXPECT_EQ(p.soldier.reactionAnim, 155);
        EXPECT_NE(p.soldier.behavior.thread, -1) << "the landing reaction runs";
        // A short hop lands without one.
        Placed q({20, 0.2f, 0}, 0);
        q.soldier.fallTime = 0.2f;
        ASSERT_EQ(q.Move({20, 0.2f, 0}), 1);
        EXPECT_EQ(q.soldier.reactionAnim, 0);
        EXPECT_EQ(q.soldier.behavior.thread, -1);
    });
}

TEST(EnemyGround, SlopeSlidesWithNoMoveAsked) {
    WithFramework([] {
        frameTime = kDt;
        herotest::ProbeScene scene(fysxtest::HeadingFrame(0, {0, 0, 0}), TestLevel());
        // The slope's height under x = -90: 5 in from its foot at -85, rising 4 for each 3, so
        // 6.67.
        const float y = (-85.0f - -90.0f) * 4.0f / 3.0f;
        Placed p({-90, y, 0}, 1);
        ASSERT_EQ(p.Move({-90, y, 0}), 1);
        EXPECT_EQ(p.soldier.behavior.onGround, 0);
        // The tick enters twice because velocity is a distance per tick: 98 / 3600 * 0.8 = 0.0218.
        // The step asked for no movement, so this comes from the slope alone, which is too steep
        // to count as ground.
        EXPECT_NEAR(p.soldier.behavior.velocity.x, 98 * kDt * kDt * 0.8f, 1e-4f) << "down the slope, to +x";
        EXPECT_NEAR(p.soldier.behavior.velocity.z, 0, 1e-5f);
        // On the floor nothing slides.
        Placed q({0, 0, 0}, 1);
        ASSERT_EQ(q.Move({0, 0, 0}), 1);
        EXPECT_EQ(q.soldier.behavior.velocity.x, 0.0f);
    });
}

TEST(EnemyGround, WallPushesTheBodyBackAndNoGroundRefuses) {
    WithFramework([] {
        frameTime = kDt;
        herotest::ProbeScene scene(fysxtest::HeadingFrame(0, {0, 0, 0}), TestLevel());
        Placed p({0, 0, 36}, 1);
        ASSERT_EQ(p.Move({0, 0, 38.5f}), 1);
        // The wall at 40 keeps him 3 off, so 38.5 is pushed back to 37 or less. The step is still
        // accepted and still gains on 36.
        EXPECT_LE(p.soldier.GetPositionRef()->z, 37.0f + 1e-3f);
        EXPECT_GT(p.soldier.GetPositionRef()->z, 36.0f);
        // Beyond the floor's edge at z = 50 (inside the world's box): no ground.
        Placed q({0, 0, 49}, 1);
        float height = 0;
        // Without ground the step is refused, the height holds kNoGroundHeight in place of a
        // distance, and he is back where he stood.
        EXPECT_EQ(q.Move({0, 0, 50.5f}, &height), 0);
        EXPECT_EQ(height, kNoGroundHeight);
        EXPECT_EQ(q.soldier.GetPositionRef()->z, 49.0f);
    });
}

TEST(EnemyGround, WithoutASlotAMoveIsFatalUnlessGroundIsNotFollowed) {
    WithFramework([] {
        Cenemy1 soldier;
        VxV3d pos{0, 0, 0};
        const VxV3d previous = pos, still{0, 0, 0};
        float h = 0;
        // With groundFollow off the step is accepted and he counts as on the ground, with neither
        // graphics nor a collision world to work with.
        soldier.groundFollow = 0;
        EXPECT_EQ(soldier.MoveStep(&pos, nullptr, &previous, &still, &h, 3, 1), 1);
        EXPECT_EQ(soldier.behavior.onGround, 1);
        soldier.groundFollow = 1;
        const std::string report = ironvale_testing::FatalReport(
            [&] { soldier.MoveStep(&pos, nullptr, &previous, &still, &h, 3, 1); });
        EXPECT_NE(report.find("NO GRAPHICS!"), std::string::npos) << report;
    });
}

// ---------------------------------------------------------------- posture

TEST(EnemyAnimTable, RowsAndLookups) {
    EXPECT_EQ(EnemyAnimTable[kEnemyAnimationCount].name, nullptr);
    for (int32_t i = 0; i < kEnemyAnimationCount; ++i) {
        // The row number has to equal animId, because the table is indexed directly by animation
        // id, as Describe does below. The row past the last has a null name and marks the end.
        EXPECT_EQ(EnemyAnimTable[i].animId, i);
        EXPECT_NE(EnemyAnimTable[i].name, nullptr) << i;
    }
    EXPECT_EQ(GetAnimPosture(kAnimRun), kPostureStand);
    EXPECT_FLOAT_EQ(GetAnimCollisionScale(kAnimRun), 0.6f);
    EXPECT_EQ(GetAnimCoverCollisionFactor(EnemyAnimIdOf("V010_sc_wall_idle")), 0.5f);
    EXPECT_EQ(GetAnimCoverCollisionFactor(kAnimRun), 1.0f);
    EXPECT_EQ(EnemyAnimIdOf("V034_c_idle"), kAnimCrouchIdle);
    // A lookup by name finds the first of the two rows, so 121 can be reached by its number but
    // not by its name.
    EXPECT_EQ(EnemyAnimIdOf("V306_onguard_idle"), 120) << "two rows share the name";
    EXPECT_EQ(std::string(EnemyAnimTable[121].name), "V306_onguard_idle");
    EXPECT_EQ(EnemyAnimIdOf("nothing"), -1);
}

std::string Describe(int32_t current, int32_t target) {
    PostureStep steps[kMaxPostureSteps];
    const int32_t n = PostureTransitionSteps(current, target, steps);
    std::string s;
    for (int32_t i = 0; i < n; ++i) {
        // Indexed by the numeric value of the step's kind, so the order has to match the enum and
        // a new kind needs its text at the same place.
        static const char* const kinds[] = {"play ", "settle ", "switch ", "wait end", "leave rope"};
        s += kinds[int(steps[i].kind)];
        if (steps[i].anim >= 0) s += EnemyAnimTable[steps[i].anim].name;
        s += "; ";
    }
    return s;
}

TEST(EnemyPosture, InBetweenAnimationsOfAChange) {
    const auto id = [](const char* n) { return EnemyAnimIdOf(n); };
    // Run and runleft go down by the slide, stance and walk by the shooting move. From a run the
    // duck is reached through the crouch, which adds a step. An empty string means that nothing is
    // played in between, as when both share a posture.
    const struct {
        const char* from;
        const char* to;
        const char* steps;
    } cases[] = {
        {"V001_run", "V034_c_idle", "play V008_run_slide2crouch; settle V034_c_idle; "},
        {"V005_runleft", "V034_c_idle", "play V008_run_slide2crouch; settle V034_c_idle; "},
        {"V002_stance", "V034_c_idle", "play V027_s_shoot2c_forward; settle V034_c_idle; "},
        {"V003_walk", "V034_c_idle", "play V027_s_shoot2c_forward; settle V034_c_idle; "},
        {"V001_run", "V126_duck_idle",
         "play V008_run_slide2crouch; play V125_crouch2duck_idle; settle V126_duck_idle; "},
        {"V002_stance", "V003_walk", ""},
        {"V002_stance", "V008_run_slide2crouch", ""},  // to a move of no posture
        {"V002_stance", "V010_sc_wall_idle",
         "switch V080_s2sc; wait end; wait end; settle V010_sc_wall_idle; "},
        {"V340_rope_slide", "V002_stance", "leave rope; play V344_rope_slide2stance; settle V002_stance; "},
        {"V034_c_idle", "V002_stance", "play V026_c_forward2s_shoot; switch V002_stance; "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Describe(id(c.from), id(c.to)), c.steps) << c.from << " to " << c.to;
}

TEST(EnemyPosture, ChangeWithMinusOneTouchesNothing) {
    WithFramework([] {
        Cenemy1 soldier;
        // This soldier was not activated, so -1 has to be answered before graphics are touched.
        EXPECT_EQ(soldier.ChangePosture(-1), -1) << "no slot needed";
    });
}

}  // namespace enemymove_test
