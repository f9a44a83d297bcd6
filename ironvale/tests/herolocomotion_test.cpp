// The hero's locomotion tables and animation choices: walking, running,
// the phase rule between cycles, the dive, the roll and the fall.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "animblend/heroanimtable.h"
#include "hero/herolocomotion.h"
#include "hero/heromotion.h"

namespace herolocomotion_test {

using namespace VXS::hero;
using VXS::MG::HeroAnimTable;

// Comparing names instead of ids makes a failure readable. An id outside the table, such as the -1
// used for no animation, gives "?" instead of reading past the rows.
std::string Name(int32_t id) { return id >= 0 && id < VXS::MG::kHeroAnimRows ? HeroAnimTable[id].name : "?"; }

// Rows are stick codes: 0 is a centred stick, then 1 to 8 go clockwise from forward in steps of 45
// degrees, so 3 is right, 5 back and 7 left. Columns are body modes; going by the animations, 4 is
// a throw and 5 a bash.
TEST(HeroLocomotion, TablesNameTheAnimationsOfEachDirectionAndMode) {
    struct Case {
        // A pointer to rows, so tables[code][mode] indexing works for the walk, run and crouch
        // tables alike.
        const int32_t (*table)[kHeroBodyModes];
        int32_t c, m;
        const char* name;
    };
    // Several cells share an animation on purpose of the lookup: walking forward is H003_walk in
    // modes 0 and 1, and the bash keeps the standing animation even in walk row 4.
    const Case cases[] = {
        {HeroWalkAnims, 0, 0, "H002_stance"},
        {HeroWalkAnims, 0, 3, "H123_rpg_stand_fire"},
        {HeroWalkAnims, 1, 0, "H003_walk"},
        {HeroWalkAnims, 1, 1, "H003_walk"},
        {HeroWalkAnims, 2, 1, "H172_WALK_45RIGHT_SHOOT"},
        {HeroWalkAnims, 3, 3, "H121_WALK_RIGHT"},
        {HeroWalkAnims, 5, 1, "H174_WALK_BACK_SHOOT"},
        {HeroWalkAnims, 8, 3, "H170_WALK_45LEFT_SHOOT"},
        {HeroWalkAnims, 1, 4, "H187_WALK_THROW"},
        {HeroWalkAnims, 8, 4, "H188_WALK_45LEFT_THROW"},
        {HeroWalkAnims, 4, 5, "H160_stance_bash"},
        {HeroRunAnims, 1, 0, "H001_run"},
        {HeroRunAnims, 1, 1, "H001_run"},
        {HeroRunAnims, 1, 2, "H117_RPG_RUN"},
        {HeroRunAnims, 1, 3, "H117_RPG_RUN"},
        {HeroRunAnims, 2, 2, "H163_runright_45"},
        {HeroRunAnims, 7, 1, "H005_runleft"},
        {HeroRunAnims, 1, 4, "H082_RUN_FORWARD_THROW"},
        {HeroRunAnims, 8, 4, "H180_RUN_45LEFT_THROW"},
        {HeroCrouchAnims, 0, 0, "H034_c_idle"},
        {HeroCrouchAnims, 0, 1, "H083_c_shoot"},
        {HeroCrouchAnims, 0, 4, "H179_C_IDLE_THROW"},
        {HeroCrouchAnims, 1, 1, "H028_c_forward_shoot"},
        {HeroCrouchAnims, 2, 1, "H144_c_walk_right45"},
        {HeroCrouchAnims, 5, 0, "H029_c_backwards"},
        {HeroCrouchAnims, 1, 4, "H152_walk_forward_throw"},
        {HeroCrouchAnims, 8, 4, "H147_c_walk_left45_throw"},
    };
    for (const Case& c : cases) EXPECT_EQ(Name(c.table[c.c][c.m]), c.name) << c.c << " " << c.m;
    // The standing animations exist twice, as row 0 of the walk table and as HeroStandAnims. A
    // change to one has to be made in the other.
    for (int32_t m = 0; m < kHeroBodyModes; ++m) EXPECT_EQ(HeroWalkAnims[0][m], HeroStandAnims[m]);
}

TEST(HeroLocomotion, EveryCycleMovesTheWayItsStickCodeSays) {
    // A code's plain cycle must be the animation of that direction, or
    // the legs walk one way while the hero moves another.
    for (int32_t c = 1; c < kHeroDirections; ++c) {
        for (const auto* table : {HeroWalkAnims, HeroRunAnims, HeroCrouchAnims}) {
            // Column 0 is the plain cycle; the firing and throwing columns are not compared here.
            const int32_t id = table[c][0];
            EXPECT_EQ(HeroAnimTable[id].direction, c) << Name(id);
        }
    }
}

// From rest, 120 ticks of 1/60 second are two seconds of steady forward acceleration. By then the
// loss in the integration step balances the acceleration, so changing either one moves the top
// speed away from 60.
TEST(HeroLocomotion, RunAccelerationHasATerminalSpeedOfSixty) {
    VxV3d v{0, 0, 0};
    for (int i = 0; i < 120; ++i) HeroIntegrateSteps(&v, {0, 0, HeroRunAccel[1]}, 0.5f, 1.0f, 1.0f / 60);
    EXPECT_NEAR(v.z, 60.0f, 1e-3f);
}

// The two thresholds leave a band in which the current gait is kept: at 38 a walk goes on walking
// and a run goes on running. With a single threshold, a speed wavering around it would flip the
// animation back and forth.
TEST(HeroLocomotion, WalkRunsAboveFortyAndARunWalksAtThirtyFive) {
    struct Case {
        const char* what;
        int32_t a;  // effective animation
        bool ended;
        int32_t c;
        float speed;
        HeroAnimChoice::Kind kind;
        int32_t anim;
        // Playback rate: the speed divided by the speed at which the cycle plays at rate 1. The
        // forward walk uses 19, so 40 gives about 2.105.
        float rate;
    };
    // The matching divisor for the run cycles in this table; 40.01 gives a rate of about 1.037.
    const float run1 = 38.571429f;
    // A fast change from right to left, or back, goes through a stop animation (61 or 62). The
    // stop plays to its end while the stick stays on the new side, and any other direction breaks
    // it off at once. At 30 the hero is slow enough to walk, so no stop is needed.
    const Case cases[] = {
        {"walk at 40 stays a walk", 14, false, 1, 40, HeroAnimChoice::kSelect, 14, 40 / 19.0f},
        {"walk above 40 runs", 14, false, 1, 40.01f, HeroAnimChoice::kSelect, 36, 40.01f / run1},
        {"run above 35 stays a run", 36, false, 1, 35.01f, HeroAnimChoice::kSelect, 36, 35.01f / run1},
        {"run at 35 walks", 36, false, 1, 35, HeroAnimChoice::kSelect, 14, 35 / 19.0f},
        {"throwing walk runs", 30, false, 2, 50, HeroAnimChoice::kSelect, 37, 50 / run1},
        {"stick released: stand", 36, false, 0, 20, HeroAnimChoice::kSelect, 0, 1},
        {"running right, stick left: the stop", 38, false, 7, 50, HeroAnimChoice::kSwitch, 61, 1},
        {"running left, stick right: the stop", 42, false, 3, 50, HeroAnimChoice::kSwitch, 62, 1},
        {"slow reversal just walks", 38, false, 7, 30, HeroAnimChoice::kSelect, 20, 30 / 22.0f},
        {"the stop plays out", 61, false, 7, 50, HeroAnimChoice::kNone, -1, 1},
        {"then runs on", 61, true, 7, 50, HeroAnimChoice::kSwitch, 42, 50 / run1},
        {"stop broken off by another direction", 61, false, 3, 50, HeroAnimChoice::kSelect, 38, 50 / run1},
        {"stop broken off slowly", 62, false, 7, 20, HeroAnimChoice::kSwitch, 20, 20 / 22.0f},
        {"bash moving fast", 7, false, 1, 45, HeroAnimChoice::kSelect, 36, 1},
        {"bash standing waits for its end", 7, false, 0, 0, HeroAnimChoice::kNone, -1, 1},
        {"bash standing ended", 7, true, 0, 0, HeroAnimChoice::kSwitch, 0, 1},
        {"from a stance", 0, false, 5, 10, HeroAnimChoice::kSwitch, 18, 10 / 22.0f},
        {"from a stance, fast", 0, false, 1, 41, HeroAnimChoice::kSelect, 36, 41 / run1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HeroAnimChoice got = HeroNormalAnimChoice(c.a, c.ended, c.c, 0, c.speed);
        EXPECT_EQ(got.kind, c.kind);
        // With kNone the current animation carries on, so there is no animation or rate to
        // compare.
        if (c.kind == HeroAnimChoice::kNone) continue;
        EXPECT_EQ(Name(got.anim), Name(c.anim));
        EXPECT_NEAR(got.rate, c.rate, 1e-5f);
    }
}

// When one cycle replaces another, the phase decides where the new one begins. Neighbouring
// directions, and a walk and its run, carry the time over so the feet stay in step. Between
// matching throws the time is scaled, and a throw that has no match in the target is cancelled.
TEST(HeroLocomotion, PhaseRuleKeepsCyclesInStepAndCancelsMismatchedThrows) {
    struct Case {
        int32_t current, target;
        HeroMovePhase phase;
    };
    // Cancelling works both ways between 30 and 65, but going from 65 to 6 starts afresh, so the
    // order of the pair matters. Test both orders when adding a throw.
    const Case cases[] = {
        {14, 15, HeroMovePhase::kKeepTime},    {14, 36, HeroMovePhase::kKeepTime},
        {14, 16, HeroMovePhase::kFromStart},   {16, 37, HeroMovePhase::kKeepTime},
        {18, 71, HeroMovePhase::kKeepTime},    {18, 14, HeroMovePhase::kFromStart},
        {73, 42, HeroMovePhase::kKeepTime},    {0, 14, HeroMovePhase::kFromStart},
        {6, 30, HeroMovePhase::kScaleTime},    {55, 6, HeroMovePhase::kScaleTime},
        {6, 75, HeroMovePhase::kCancelThrow},  {30, 65, HeroMovePhase::kCancelThrow},
        {65, 30, HeroMovePhase::kCancelThrow}, {75, 57, HeroMovePhase::kCancelThrow},
        {65, 6, HeroMovePhase::kFromStart},    {75, 82, HeroMovePhase::kScaleTime},
        {6, 14, HeroMovePhase::kFromStart},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HeroMovePhaseOf(c.current, c.target), c.phase)
            << Name(c.current) << " -> " << Name(c.target);
}

// Codes outside 1 to 8, here 0, 9 and -3, fall back to the forward dive and roll, so a dive with a
// centred stick still has an animation.
TEST(HeroDive, DivesAndRollsByDirection) {
    struct Case {
        int32_t code;
        const char* dive;
        const char* roll;
    };
    const Case cases[] = {
        {1, "H053_dive_forward", "H054_dive_forward_role"},
        {2, "H102_dive_right45", "H101_dive_left45_role"},
        {3, "H058_dive_right", "H059_dive_right_role"},
        {4, "H106_dive_back_right45", "H107_dive_back_right45_role"},
        {5, "H060_dive_back", "H061_dive_back_role"},
        {6, "H104_dive_back_left45", "H105_dive_back_left45_role"},
        {7, "H056_dive_left", "H057_dive_left_role"},
        {8, "H100_dive_left45", "H103_dive_right45_role"},
        {0, "H053_dive_forward", "H054_dive_forward_role"},
        {9, "H053_dive_forward", "H054_dive_forward_role"},
        {-3, "H053_dive_forward", "H054_dive_forward_role"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Name(HeroDiveAnim(c.code)), c.dive) << c.code;
        EXPECT_EQ(Name(HeroDiveRollAnim(c.code)), c.roll) << c.code;
        // The predicates have to agree with the lookup tables for each code, including the
        // fallback.
        EXPECT_TRUE(HeroIsDiveAnim(HeroDiveAnim(c.code)));
        EXPECT_TRUE(HeroIsDiveRollAnim(HeroDiveRollAnim(c.code)));
        EXPECT_FALSE(HeroIsDiveRollAnim(HeroDiveAnim(c.code)));
    }
    // The airborne pose lies between dive and roll and counts as neither.
    EXPECT_FALSE(HeroIsDiveAnim(anim::kDiveAir));
    EXPECT_FALSE(HeroIsDiveRollAnim(anim::kDiveAir));
}

// A forward dive ends in the airborne pose and rolls on landing. The back diagonals skip that
// pose: an ended dive is chosen again in flight, and landing goes straight to its roll. A running
// cross-fade holds back these changes.
TEST(HeroDive, FlightAndRollChoices) {
    const int32_t backRight = HeroDiveAnim(4), backLeft = HeroDiveAnim(6), forward = HeroDiveAnim(1);
    struct Case {
        const char* what;
        bool roll;  // HeroDivingRolling, else HeroDiving
        int32_t a;
        bool ended, blending;
        int32_t code;
        int32_t anim;  // -1: no switch
        bool rollEnded;
    };
    // The back-diagonal landing expects backRight + 1, the table row right after the dive, so
    // those two rows must stay next to each other.
    const Case cases[] = {
        {"forward dive ends into the air", false, forward, true, false, 1, anim::kDiveAir, false},
        {"not while cross-fading", false, forward, true, true, 1, -1, false},
        {"dive still playing", false, forward, false, false, 1, -1, false},
        {"back-diagonal dive plays through", false, backRight, true, false, 4, backRight, false},
        {"other back diagonal too", false, backLeft, true, false, 6, backLeft, false},
        {"in the air it stays", false, anim::kDiveAir, true, false, 1, -1, false},
        {"flight starts its dive", false, anim::kStance, false, false, 7, HeroDiveAnim(7), false},
        {"landing from a back diagonal rolls", true, backRight, true, false, 4, backRight + 1, false},
        {"roll from the air follows the code", true, anim::kDiveAir, false, false, 6, HeroDiveRollAnim(6),
         false},
        {"roll from the air, not while blending", true, anim::kDiveAir, false, true, 6, -1, false},
        {"roll ending", true, HeroDiveRollAnim(3), true, false, 3, -1, true},
        {"roll playing", true, HeroDiveRollAnim(3), false, false, 3, -1, false},
        {"roll without a dive starts the dive", true, anim::kStance, false, false, 2, HeroDiveAnim(2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the rolling choice can set this. It stays false for the flight cases, and an ended
        // roll reports through it with no switch.
        bool rollEnded = false;
        const HeroAnimChoice got = c.roll
                                       ? HeroRollingAnimChoice(c.a, c.ended, c.blending, c.code, &rollEnded)
                                       : HeroDivingAnimChoice(c.a, c.ended, c.blending, c.code);
        if (c.anim < 0) {
            EXPECT_EQ(got.kind, HeroAnimChoice::kNone);
        } else {
            EXPECT_EQ(got.kind, HeroAnimChoice::kSwitch);
            EXPECT_EQ(Name(got.anim), Name(c.anim));
        }
        EXPECT_EQ(rollEnded, c.rollEnded);
    }
}

// A landing runs in order from kFallToLand to kLandToStance and then leaves through next. A gap of
// 0 or less counts as ground, so -0.5, a fall that went past the ground within the tick, lands as
// well.
TEST(HeroFall, LandingChoices) {
    struct Case {
        const char* what;
        int32_t a;
        bool ended, blending, pastHalf;
        int32_t code;
        float gap;
        int32_t anim;  // -1: none
        int32_t next;  // -1: stays
    };
    // Leaving kLandToStance depends on the stick. With it centred the animation has to end first
    // (next 0); with it pushed, half the animation is enough (next 2), so the player gets moving
    // sooner.
    const Case cases[] = {
        {"in the air", anim::kStance, false, false, false, 0, 5, -1, -1},
        {"on the ground: land", anim::kStance, false, false, false, 0, 0, anim::kFallToLand, -1},
        {"landed within the tick", anim::kRun, false, false, false, 1, -0.5f, anim::kFallToLand, -1},
        {"not while blending", anim::kStance, false, true, false, 0, 0, -1, -1},
        {"land ends", anim::kFallToLand, true, false, false, 0, 0, anim::kLandToStance, -1},
        {"land playing", anim::kFallToLand, false, false, false, 0, 0, -1, -1},
        {"standing up, no stick: to idle at the end", anim::kLandToStance, true, false, true, 0, 0, -1, 0},
        {"standing up, no stick, not ended", anim::kLandToStance, false, false, true, 0, 0, -1, -1},
        {"standing up, stick: walk past half", anim::kLandToStance, false, false, true, 3, 0, -1, 2},
        {"standing up, stick: before half", anim::kLandToStance, false, false, false, 3, 0, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t next = -1;
        const HeroAnimChoice got =
            HeroFallingAnimChoice(c.a, c.ended, c.blending, c.pastHalf, c.code, c.gap, &next);
        // Folds kNone into -1, so one field of the case covers both the kind and the animation.
        EXPECT_EQ(got.kind == HeroAnimChoice::kNone ? -1 : got.anim, c.anim);
        EXPECT_EQ(next, c.next);
    }
}

// The strength follows the pressure as long as each held reading is higher than the last. Tracking
// ends at the first reading that does not rise, so in the second case the later 0.9 is ignored and
// 0.5 stays.
TEST(HeroDive, PressureIsTrackedWhileItRisesForATenthOfASecond) {
    struct Step {
        bool held;
        float pressure;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        float strength;
        bool pending;
    };
    // Seven ticks are about 0.117 seconds, past the limit. Six would sit right on 0.1, where float
    // rounding decides.
    const float dt = 1.0f / 60;
    const Case cases[] = {
        {"rising", {{true, 0.3f}, {true, 0.6f}, {true, 0.8f}}, 0.8f, true},
        {"a pressure that does not rise ends it", {{true, 0.5f}, {true, 0.5f}, {true, 0.9f}}, 0.5f, false},
        {"released: tracked until the time runs out", {{true, 0.4f}, {false, 0}, {false, 0}}, 0.4f, true},
        {"over a tenth of a second", std::vector<Step>(7, {false, 0}), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts pending, with no strength and no time used up.
        HeroDivePressure d{0, 0, 1};
        for (const Step& s : c.steps) HeroTrackDivePressureStep(&d, s.held, s.pressure, dt);
        EXPECT_FLOAT_EQ(d.strength, c.strength);
        EXPECT_EQ(d.pending != 0, c.pending);
    }
}

// Each half of the run swings the aim through a full 360 degrees, so the wrap at half a turn is
// crossed in both directions.
TEST(HeroTurn, StandingTurnNeverLetsTheBodyTrailTheAimByMoreThanThirtyDegrees) {
    // The aim swings right at 3 degrees a tick, then left; the turn
    // animations play (never ended) and the body follows.
    float yaw = 0, aimYaw = 0;
    int32_t a = anim::kStance;
    uint32_t reloadDone = 0;
    float worst = 0;
    for (int tick = 0; tick < 240; ++tick) {
        // 0.05235988 radians is 3 degrees.
        const float w = tick < 120 ? 0.05235988f : -0.05235988f;
        aimYaw = HeroWrapYaw(aimYaw + w);
        // The aim has already moved this tick, and the call may move yaw towards it. The result
        // feeds the next tick through a and yaw.
        const HeroAnimChoice ch =
            HeroIdleAnimChoice(a, false, false, 0, 0, 0, false, aimYaw, w, 1.0f, &yaw, &reloadDone);
        if (ch.kind == HeroAnimChoice::kSwitch) a = ch.anim;
        // Measured only while a turn plays; in the stance the body stands still and the aim may
        // move freely up to the limit.
        if (a == anim::kTurnLeft || a == anim::kTurnRight)
            worst = std::max(worst, std::fabs(HeroWrapYaw(aimYaw - yaw)));
    }
    // Shows that the body really did lag, by more than about 23 degrees. A body glued to the aim
    // would pass the upper bound without testing it.
    EXPECT_GT(worst, 0.4f);
    // If the stance is left at 33 degrees, the lag is 0.576 before the catch-up, just under the
    // allowed 0.5236 + 0.06.
    EXPECT_LE(worst, kHeroStandTurnLimit + 0.06f);  // the tick's own step before the catch-up
    EXPECT_EQ(a, anim::kTurnLeft);
}

// Standing, the body holds still until the aim is more than 30 degrees (0.5236) away: 0.5 holds
// and 0.6 starts a turn. The turn then moves the body a degree a tick, stops at the aim, and jumps
// ahead when it lags by more than 30 degrees.
TEST(HeroTurn, StandingChoices) {
    struct Case {
        const char* what;
        int32_t a;
        bool ended, pastHalf;
        int32_t c;
        float speed;
        bool reload;
        float yaw, aimYaw, w;
        int32_t anim;  // -1: none
        float yawAfter;
        uint32_t reloadDone;
    };
    const float deg = 0.017453292f;
    // Examples: with the aim at 1.0 the body jumps to 1.0 - 0.5236 = 0.4764. A turn starting the
    // tick at 0.2 with the aim at 0.1 ends on 0.1. In the gun switch, turning comes before
    // reloading, so a misaligned hero past the half leaves reloadDone at 0.
    const Case cases[] = {
        {"aligned stance holds", anim::kStance, false, false, 0, 0, false, 0, 0.5f, 0, anim::kStance, 0, 0},
        {"past 30 degrees right: turn right", anim::kStance, false, false, 0, 0, false, 0, 0.6f, 0,
         anim::kTurnRight, 0, 0},
        {"past 30 degrees left: turn left", anim::kStance, false, false, 0, 0, false, 0, -0.6f, 0,
         anim::kTurnLeft, 0, 0},
        {"empty clip: the switch", anim::kStance, false, false, 0, 0, true, 0, 0, 0, anim::kSwitchGun, 0, 0},
        {"stick: walk", anim::kStance, false, false, 1, 10, false, 0, 0, 0, anim::kWalk, 0, 0},
        {"stick, fast: run", anim::kStandShoot, false, false, 1, 35, false, 0, 0, 0, anim::kRun, 0, 0},
        {"turning right by a degree", anim::kTurnRight, false, false, 0, 0, false, 0, 0.3f, 0, -1, deg, 0},
        {"turning right catches up to 30", anim::kTurnRight, false, false, 0, 0, false, 0, 1.0f, 0, -1,
         1.0f - 0.5235988f, 0},
        {"turning right against the input: stand", anim::kTurnRight, false, false, 0, 0, false, 0, 1.0f,
         -0.1f, anim::kStance, 0, 0},
        {"turn overshoots: the aim", anim::kTurnRight, false, false, 0, 0, false, 0.2f, 0.1f, 0, -1, 0.1f, 0},
        {"turn ended within 30: stand", anim::kTurnLeft, true, false, 0, 0, false, 0, -0.2f, 0, anim::kStance,
         -deg, 0},
        {"switch before half", anim::kSwitchGun, false, false, 0, 0, false, 0, 0, 0, -1, 0, 0},
        {"switch past half reloads", anim::kSwitchGun, false, true, 0, 0, false, 0, 0, 0, -1, 0, 1},
        {"switch ended", anim::kSwitchGun, true, true, 0, 0, false, 0, 0, 0, anim::kStance, 0, 1},
        {"switch not aligned: turn", anim::kSwitchGun, false, true, 0, 0, false, 0, 1.0f, 0, anim::kTurnRight,
         0, 0},
        {"crouch idle stands up", anim::kCrouchIdle, false, false, 0, 0, false, 0, 0, 0, anim::kCrouchToStand,
         0, 0},
        {"standing up ends in the walk row", anim::kCrouchToStand, true, false, 5, 0, false, 0, 0, 0,
         HeroWalkAnims[5][0], 0, 0},
        {"rope landing plays out", anim::kRopeToGround, false, false, 0, 0, false, 0, 0, 0, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In and out: the choice reads the body's yaw and writes the turned one back, so each case
        // needs its own copy.
        float yaw = c.yaw;
        uint32_t reloadDone = 0;
        const HeroAnimChoice got = HeroIdleAnimChoice(c.a, c.ended, c.pastHalf, c.c, 0, c.speed, c.reload,
                                                      c.aimYaw, c.w, 1.0f, &yaw, &reloadDone);
        EXPECT_EQ(got.kind == HeroAnimChoice::kNone ? -1 : got.anim, c.anim) << Name(got.anim);
        EXPECT_NEAR(yaw, c.yawAfter, 1e-6f);
        EXPECT_EQ(reloadDone, c.reloadDone);
    }
}

// Crouching has a tighter limit of 20 degrees, 0.34906587 radians. Beyond it an idle hero first
// switches to the forward walk to shuffle round, and the body does not move on that tick; the
// shuffle then pulls it to within 20 degrees of the aim.
TEST(HeroTurn, CrouchingTurnKeepsWithinTwentyDegrees) {
    struct Case {
        const char* what;
        int32_t a;
        int32_t c;
        float speed;
        float yaw, aimYaw, w;
        int32_t anim;  // -1: none
        float rate;
        float yawAfter;
    };
    const float deg = 0.017453292f;
    // With the aim at 0.6 the shuffle leaves the body at about 0.251. Less than a degree off, the
    // idle body goes onto the aim itself. With the stick pushed it faces the aim at once, without
    // the limit.
    const Case cases[] = {
        {"idle, far off: shuffle forward to turn", anim::kCrouchIdle, 0, 0, 0, 0.5f, 0, anim::kCrouchWalk, 1,
         0},
        {"idle, near: a degree", anim::kCrouchIdle, 0, 0, 0, 0.3f, 0, -1, 1, deg},
        {"idle, nearly there: settles", anim::kCrouchIdle, 0, 0, 0, 0.5f * deg, 0, anim::kCrouchIdle, 1,
         0.5f * deg},
        {"input against the turn stops it", anim::kCrouchIdle, 0, 0, 0, 0.3f, -0.1f, -1, 1, 0},
        {"shuffle keeps within 20", anim::kCrouchWalk, 0, 0, 0, 0.6f, 0, -1, 1, 0.6f - 0.34906587f},
        {"shuffle left", anim::kCrouchWalk, 0, 0, 0, -0.6f, 0, -1, 1, -0.6f + 0.34906587f},
        {"walking faces the aim", anim::kCrouchWalk, 3, 9, 0, 0.4f, 0, HeroCrouchAnims[3][0], 0.5f, 0.4f},
        {"from idle, walking", anim::kCrouchShoot, 5, 9, 0, 0.4f, 0, HeroCrouchAnims[5][0], 1, 0.4f},
        {"bash plays out", anim::kBash, 1, 9, 0, 0, 0, -1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        float yaw = c.yaw;
        const HeroAnimChoice got =
            HeroCrouchAnimChoice(c.a, false, c.c, 0, c.speed, c.aimYaw, c.w, 1.0f, &yaw);
        EXPECT_EQ(got.kind == HeroAnimChoice::kNone ? -1 : got.anim, c.anim) << Name(got.anim);
        // Without a chosen animation there is no rate to check.
        if (got.kind != HeroAnimChoice::kNone) {
            EXPECT_NEAR(got.rate, c.rate, 1e-6f);
        }
        EXPECT_NEAR(yaw, c.yawAfter, 1e-6f);
    }
}

// The result lies within half a turn either side of 0. An input of 10 needs two whole turns taken
// off, giving about -2.566, so removing a single turn would not be enough.
TEST(HeroTurn, WrapTakesWholeTurns) {
    struct Case {
        float in, out;
    };
    const Case cases[] = {{0, 0},
                          {3.0f, 3.0f},
                          {3.3f, 3.3f - 6.2831855f},
                          {-3.3f, -3.3f + 6.2831855f},
                          {10.0f, 10.0f - 2 * 6.2831855f},
                          {-10.0f, -10.0f + 2 * 6.2831855f}};
    for (const Case& c : cases) EXPECT_NEAR(HeroWrapYaw(c.in), c.out, 1e-5f) << c.in;
}

}  // namespace herolocomotion_test
