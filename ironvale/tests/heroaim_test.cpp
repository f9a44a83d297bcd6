// The hero's aim arithmetic: stick rates and turn acceleration, the recoil
// kick and its recovery, the spread, the depth smoothing of the aim point.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "hero/heroaim.h"

namespace heroaim_test {

using namespace VXS::hero;

constexpr float kFrame = 1.0f / 60;

float AngleDeg(const VxV3d& a, const VxV3d& b) {
    float d = (a.x * b.x + a.y * b.y + a.z * b.z) /
              std::sqrt((a.x * a.x + a.y * a.y + a.z * a.z) * (b.x * b.x + b.y * b.y + b.z * b.z));
    return std::acos(std::fmin(1.0f, std::fmax(-1.0f, d))) * 57.29578f;
}

HeroAimInput FullRight() {
    HeroAimInput in;
    in.stickX = 1.0f;
    return in;
}

// Held at full deflection the open-state yaw rate climbs linearly from 0.03
// to 0.042 per 1/60 s over one second and stays there; released, the ramp
// falls as fast.
TEST(HeroAimYaw, HeldStickRampsFromBaseToHeldRateInOneSecond) {
    HeroRecoilState recoil;
    HeroAimTwist twist;
    HeroAimInput in = FullRight();
    float first = HeroAimYawAcceleratedChange(recoil, twist, in);
    EXPECT_NEAR(first, kHeroYawRate + (kHeroYawRateHeld - kHeroYawRate) * kFrame, 1e-6f);
    for (int i = 1; i < 30; ++i) HeroAimYawAcceleratedChange(recoil, twist, in);
    EXPECT_NEAR(twist.yawRamp, 0.5f, 1e-4f);
    for (int i = 30; i < 60; ++i) HeroAimYawAcceleratedChange(recoil, twist, in);
    EXPECT_NEAR(HeroAimYawAcceleratedChange(recoil, twist, in), kHeroYawRateHeld, 1e-6f);
    EXPECT_FLOAT_EQ(twist.yawRamp, 1.0f);

    in.stickX = 0;
    for (int i = 0; i < 30; ++i) EXPECT_EQ(HeroAimYawAcceleratedChange(recoil, twist, in), 0);
    EXPECT_NEAR(twist.yawRamp, 0.5f, 1e-4f);
    // Easing the stick back counts as letting go: the ramp falls.
    in.stickX = 1.0f;
    HeroAimYawAcceleratedChange(recoil, twist, in);
    float ramp = twist.yawRamp;
    in.stickX = 0.5f;
    HeroAimYawAcceleratedChange(recoil, twist, in);
    EXPECT_NEAR(twist.yawRamp, ramp - kFrame, 1e-6f);
}

// The factors and signs of the three rates, one tick of 1/60 s unless told.
TEST(HeroAimRates, FactorsAndDirections) {
    struct Case {
        const char* name;
        HeroAimInput in;
        float yaw, pitch;
    };
    auto make = [](float x, float y, bool slow, bool scoped, bool reverse, bool pitchOpt, float scale) {
        HeroAimInput in;
        in.stickX = x;
        in.stickY = y;
        in.slowdown = slow;
        in.scoped = scoped;
        in.scaleA = 0.25f;
        in.scaleB = 0.5f;
        in.reverseYaw = reverse;
        in.pitchOption = pitchOpt;
        in.frameScale = scale;
        in.frameDt = scale / 60;
        return in;
    };
    const Case cases[] = {
        {"plain", make(1, 1, false, false, false, false, 1), 0.03f, -0.02f},
        {"on target halves both", make(1, 1, true, false, false, false, 1), 0.015f, -0.01f},
        {"zoomed scales", make(1, 1, false, true, false, false, 1), 0.015f, -0.005f},
        {"on target and zoomed", make(1, 1, true, true, false, false, 1), 0.0075f, -0.0025f},
        {"reversed yaw", make(1, 1, false, false, true, false, 1), -0.03f, -0.02f},
        {"pitch option", make(1, 1, false, false, false, true, 1), 0.03f, 0.02f},
        {"half stick, 1/30 s", make(-0.5f, 0.5f, false, false, false, false, 2), -0.03f, -0.02f},
        {"zoom factors ignored unscoped", make(1, -1, false, false, false, false, 1), 0.03f, 0.02f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeroRecoilState recoil;
        EXPECT_NEAR(HeroAimYawChange(recoil, c.in), c.yaw, 1e-6f);
        EXPECT_NEAR(HeroAimPitchChange(recoil, c.in), c.pitch, 1e-6f);
        recoil.aimYawStep = 0.5f;
        recoil.aimPitchStep = -0.25f;
        EXPECT_NEAR(HeroAimYawChange(recoil, c.in), 0.5f + c.yaw, 1e-6f);
        EXPECT_NEAR(HeroAimPitchChange(recoil, c.in), -0.25f + c.pitch, 1e-6f);
    }
}

TEST(HeroRecoil, GeneratorSequence) {
    RecoilSeed = 0;
    EXPECT_NEAR(HeroRecoilDraw(), 29573 * 7.14449e-6f, 1e-6f);
    EXPECT_EQ(RecoilSeed, 29573);
    EXPECT_EQ((int64_t{29573} * 3877 + 29573) % 139968, (HeroRecoilDraw(), RecoilSeed));
    // Every draw stays in [0, 1).
    for (int i = 0; i < 139968; ++i) {
        float r = HeroRecoilDraw();
        ASSERT_GE(r, 0.0f);
        ASSERT_LT(r, 1.0f);
    }
}

TEST(HeroRecoil, KickRangesAndBurstStart) {
    for (int32_t seed : {0, 1, 70000, 139967}) {
        RecoilSeed = seed;
        HeroRecoilState s;
        HeroRecoilKick(s, 0.1f, 0, 0, 0, 0.3f, 1.2f);
        EXPECT_EQ(s.recoilPhase, kRecoilKicking);
        EXPECT_LE(s.recoilKickPitch, -0.05f);
        EXPECT_GE(s.recoilKickPitch, -0.1f);
        EXPECT_LE(std::fabs(s.recoilKickYaw), 0.05f);
        EXPECT_FLOAT_EQ(s.recoilStartPitch, 0.3f);
        EXPECT_FLOAT_EQ(s.recoilStartYaw, 1.2f);
    }
    struct Case {
        const char* name;
        int32_t shots;
        float x, y;
        bool keepsStart;
    };
    const Case cases[] = {
        {"first shot", 0, 0, 0, false},
        {"untouched burst", 3, 0, 0, true},
        {"burst, stick x moved", 3, 0.2f, 0, false},
        {"burst, stick y moved", 3, 0, -0.2f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeroRecoilState s;
        s.recoilStartPitch = 0.7f;
        s.recoilStartYaw = -0.7f;
        s.recoilPhase = kRecoilRecovering;
        HeroRecoilKick(s, 0.1f, c.shots, c.x, c.y, 0.1f, 0.2f);
        EXPECT_FLOAT_EQ(s.recoilStartPitch, c.keepsStart ? 0.7f : 0.1f);
        EXPECT_FLOAT_EQ(s.recoilStartYaw, c.keepsStart ? -0.7f : 0.2f);
        EXPECT_EQ(s.recoilPhase, kRecoilKicking);
    }
}

HeroRecoilState Kicked(float pitch, float yaw) {
    HeroRecoilState s;
    s.recoilPhase = kRecoilKicking;
    s.recoilKickPitch = pitch;
    s.recoilKickYaw = yaw;
    return s;
}

// A tick of 1/30 s applies three quarters of the remaining kick; one of
// 1/60 s a half.
TEST(HeroRecoil, KickShareByFrameLength) {
    struct Case {
        float frameScale, share;
    };
    for (const Case& c : {Case{1, 0.5f}, Case{2, 0.75f}, Case{0.5f, 1 - std::sqrt(0.5f)}}) {
        SCOPED_TRACE(c.frameScale);
        HeroRecoilState s = Kicked(-0.1f, 0.04f);
        HeroRecoilTick(s, c.frameScale / 60, c.frameScale, 0, 0, 0);
        EXPECT_NEAR(s.aimPitchStep, -0.1f * c.share, 1e-6f);
        EXPECT_NEAR(s.aimYawStep, 0.04f * c.share, 1e-6f);
        EXPECT_NEAR(s.recoilKickPitch, -0.1f * (1 - c.share), 1e-6f);
        EXPECT_NEAR(s.recoilPitch, -0.1f * c.share, 1e-6f);
        EXPECT_NEAR(s.recoilYaw, 0.04f * c.share, 1e-6f);
    }
}

// Kicking lasts 0.2 s; recovery then eases the offset back at 0.9 per 1/60 s
// until the player touches the aim stick, which ends it at once.
TEST(HeroRecoil, PhasesAndTakeOver) {
    HeroRecoilState s = Kicked(-0.1f, 0);
    int kickTicks = 0;
    while (s.recoilPhase == kRecoilKicking && kickTicks < 100) {
        HeroRecoilTick(s, kFrame, 1, 0, 0, 0);
        ++kickTicks;
    }
    EXPECT_EQ(kickTicks, 12);  // 0.2 s of 1/60 s ticks, within float rounding
    float offset = s.recoilPitch;
    EXPECT_NEAR(offset, -0.1f, 1e-3f);

    HeroRecoilTick(s, kFrame, 1, 0, 0, 0);
    EXPECT_EQ(s.recoilPhase, kRecoilRecovering);
    EXPECT_NEAR(s.aimPitchStep, -0.1f * offset, 1e-6f);
    EXPECT_NEAR(s.recoilPitch, 0.9f * offset, 1e-6f);

    // The stick moves: this tick's step still applies, then nothing more.
    HeroRecoilTick(s, kFrame, 1, 0, 0.3f, 0);
    EXPECT_EQ(s.recoilPhase, kRecoilIdle);
    EXPECT_NEAR(s.aimPitchStep, -0.1f * 0.9f * offset, 1e-6f);
    HeroRecoilTick(s, kFrame, 1, 0, 0, 0);
    EXPECT_EQ(s.aimPitchStep, 0);
    EXPECT_EQ(s.aimYawStep, 0);
    EXPECT_EQ(s.recoilPitch, 0);
}

// The kick never pushes the aim past the pitch limit.
TEST(HeroRecoil, PitchLimit) {
    struct Case {
        const char* name;
        float aimPitch, kick, step;
    };
    const Case cases[] = {
        {"room to spare", 0.0f, -0.2f, -0.1f},
        {"stops at the limit", -kHeroPitchLimit + 0.05f, -0.2f, -0.05f},
        {"at the limit", -kHeroPitchLimit, -0.2f, 0.0f},
        {"past the limit is not pulled back", -kHeroPitchLimit - 0.1f, -0.2f, 0.0f},
        {"kick away from the limit", -kHeroPitchLimit, 0.2f, 0.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeroRecoilState s = Kicked(c.kick, 0);
        HeroRecoilTick(s, kFrame, 1, c.aimPitch, 0, 0);
        EXPECT_NEAR(s.aimPitchStep, c.step, 1e-6f);
        EXPECT_NEAR(s.recoilPitch, c.step, 1e-6f);
    }
}

TEST(HeroRecoil, OffsetsStayWithinHalfTurn) {
    HeroRecoilState s = Kicked(0, 2.0f);
    s.recoilYaw = 3.0f;
    HeroRecoilTick(s, kFrame, 1, 0, 0, 0);
    EXPECT_NEAR(s.recoilYaw, 3.0f + 1.0f - 2 * std::numbers::pi_v<float>, 1e-5f);
}

// The spread comes from the seeded generator: the same seed gives the same
// shots, the cone's size follows the steadiness, a steady weapon fires
// straight and draws are never 1 or above.
TEST(HeroSpread, ConeBySteadinessAndSeed) {
    const VxV3d aim{0, 0, 4};
    HeroSpreadSeed(7);
    for (int i = 0; i < 50; ++i) {
        VxV3d d = HeroSpreadDirection(aim, 1.0f);
        EXPECT_NEAR(d.z, 1.0f, 1e-6f);
    }
    for (float k : {0.0f, 0.5f, 0.9f}) {
        SCOPED_TRACE(k);
        float maxDeg = std::atan(1 - k) * 57.29578f;
        float widest = 0;
        for (int i = 0; i < 2000; ++i) {
            VxV3d d = HeroSpreadDirection(aim, k);
            float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            ASSERT_NEAR(len, 1.0f, 1e-5f);
            float deg = AngleDeg(d, aim);
            ASSERT_LE(deg, maxDeg + 1e-3f);
            widest = std::fmax(widest, deg);
        }
        // The cone is used, not collapsed to the aim line.
        EXPECT_GT(widest, 0.9f * maxDeg);
    }
    HeroSpreadSeed(42);
    VxV3d a = HeroSpreadDirection(aim, 0.2f);
    HeroSpreadSeed(42);
    VxV3d b = HeroSpreadDirection(aim, 0.2f);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    // A vertical aim has no horizontal perpendicular: it fires straight.
    VxV3d up = HeroSpreadDirection(VxV3d{0, 2, 0}, 0.0f);
    EXPECT_FLOAT_EQ(up.y, 1.0f);
    for (uint32_t seed : {0u, 1u, 0xffffffffu}) {
        HeroSpreadSeed(seed);
        for (int i = 0; i < 1000; ++i) {
            float r = HeroSpreadDraw();
            ASSERT_GE(r, 0.0f);
            ASSERT_LT(r, 1.0f);
        }
    }
}

// The aim point's wobble keeps its distance from the origin, turns by no
// more than (1 - steadiness) x 90 degrees, and drifts: the walks stay in a
// half turn and move by at most 6.5 and 15.5 degrees a step.
TEST(HeroSpread, AimPointWobble) {
    const VxV3d origin{1, 2, 3};
    const VxV3d target{1, 2, 103};
    HeroSpreadSeed(3);
    for (float k : {1.0f, 0.75f, 0.0f}) {
        SCOPED_TRACE(k);
        float walks[2] = {3.1f, -3.1f};
        float widest = 0;
        for (int i = 0; i < 500; ++i) {
            float before[2] = {walks[0], walks[1]};
            VxV3d p = HeroSpreadShotPoint(walks, k, target, origin);
            VxV3d off{p.x - origin.x, p.y - origin.y, p.z - origin.z};
            ASSERT_NEAR(std::sqrt(off.x * off.x + off.y * off.y + off.z * off.z), 100, 1e-2f);
            float deg = AngleDeg(off, VxV3d{0, 0, 1});
            ASSERT_LE(deg, (1 - k) * 90 + 1e-2f);
            widest = std::fmax(widest, deg);
            for (int j = 0; j < 2; ++j) {
                ASSERT_LE(std::fabs(walks[j]), std::numbers::pi_v<float> + 1e-6f);
                float step = std::remainder(walks[j] - before[j], 2 * std::numbers::pi_v<float>);
                ASSERT_LE(std::fabs(step), (j == 0 ? 0.1134465f : 0.2705261f) + 1e-5f);
            }
        }
        if (k == 1.0f) {
            EXPECT_LT(widest, 1e-2f);
        } else {
            EXPECT_GT(widest, 0.5f * (1 - k) * 90);
        }
    }
}

// Depth smoothing: the eye at the origin looks down +z; the aim line starts
// beside it and runs along +z too.
TEST(HeroAimDepth, FarJumpIsLimitedByTheAngleAsSeenFromTheEye) {
    const VxV3d eye{0, 0, 0};
    const VxV3d start{1, 0, 5};
    const VxV3d dir{0, 0, 1};
    const VxV3d far{1, 0, 1005};
    // Open ground with last tick at the same range: nothing to smooth.
    EXPECT_NEAR(HeroSmoothAimRange(eye, start, dir, far, 1000, 1), 1000, 1e-2f);
    // Last tick on a wall 5 units out: the sight line moves by frameScale
    // degrees plus a fifth of the excess.
    float range = HeroSmoothAimRange(eye, start, dir, far, 5, 1);
    EXPECT_GT(range, 5);
    EXPECT_LT(range, 1000);
    VxV3d seen{start.x, start.y, start.z + range};
    VxV3d wall{start.x, start.y, start.z + 5};
    float full = AngleDeg(far, wall);
    float moved = AngleDeg(seen, wall);
    EXPECT_NEAR(moved, 1 + 0.2f * (full - 1), 1e-2f);
    // A longer tick allows more.
    EXPECT_GT(HeroSmoothAimRange(eye, start, dir, far, 5, 2), range);
    // Moving in toward the eye is limited the same way.
    float in = HeroSmoothAimRange(eye, start, dir, VxV3d{1, 0, 10}, 1000, 1);
    EXPECT_GT(in, 5);
    EXPECT_LT(in, 1000);
}

// The eye on the aim line itself makes the two lines parallel: the
// division by sin(A2 - A1) meets 0. The result stays finite and between the
// previous and the new range.
TEST(HeroAimDepth, ParallelSightLinesStayBounded) {
    struct Case {
        const char* name;
        VxV3d eye, start, dir, target;
        float previous;
    };
    const Case cases[] = {
        {"eye on the line, target pulled aside", {0, 0, 0}, {0, 0, 5}, {0, 0, 1}, {0, 0.5f, 10}, 900},
        {"eye on the line, far", {0, 0, 0}, {0, 0, 5}, {0, 0, 1}, {0, 1e-3f, 1005}, 3},
        {"eye at the start", {0, 0, 5}, {0, 0, 5}, {0, 0, 1}, {0, 3, 100}, 2},
        {"sideways start", {0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {3, 0, 0}, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VxV3d d{c.target.x - c.start.x, c.target.y - c.start.y, c.target.z - c.start.z};
        float now = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        float r = HeroSmoothAimRange(c.eye, c.start, c.dir, c.target, c.previous, 1);
        ASSERT_TRUE(std::isfinite(r));
        EXPECT_GE(r, std::fmin(c.previous, now) - 1e-3f);
        EXPECT_LE(r, std::fmax(c.previous, now) + 1e-3f);
    }
}

}  // namespace heroaim_test
