// The stand and move controller on the hero blended from a standing row:
// the spine twist, the aim of the line of fire, the pitch limits and the
// spine's help, the crouching limit, and a hero without a weapon.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "heropose_fixture.h"

namespace heroposestand_test {
namespace {

using namespace VXS::MG;
using namespace heropose_fixture;

// A standing row that ramps its aim weight up and bends with full weight.
int StandRow() {
    return FindRow([](const HeroAnimRow& r) {
        return r.movementCategory == 1 && r.aimWeightCurve == HeroCurves::AimRise &&
               r.poseWeight == HeroCurves::One && r.gunHand(0) == kHeroGunRight &&
               r.gunHand(1) == kHeroGunRight;
    });
}

// Distance of p from the line through o along d.
float LineDistance(const VxV3d& o, const VxV3d& d, const VxV3d& p) {
    const VxV3d q{p.x - o.x, p.y - o.y, p.z - o.z};
    const VxV3d c{q.y * d.z - q.z * d.y, q.z * d.x - q.x * d.z, q.x * d.y - q.y * d.x};
    return std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z) / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

// The horizontal direction of the line of fire.
VxV3d Heading(const PoseMatrix& fire) {
    const float l = std::hypot(fire.at.x, fire.at.z);
    return {fire.at.x / l, 0, fire.at.z / l};
}

TEST(HeroStandMovePose, SpineTwistSharesTheYawDifference) {
    const struct {
        const char* name;
        float aimYaw, yaw, pitch;
        float twist;  // of Spine1, Spine2 and Spine3 together
    } cases[] = {
        {"one radian", 1.5f, 0.5f, 0, 1},
        {"none", 0.7f, 0.7f, 0, 0},
        {"pitched up", 1, 0, 1.0471976f, 0.5f},
        {"across the wrap", 3.0f, -3.0f, 0, 6.0f - 6.2831855f},
    };
    ASSERT_GE(StandRow(), 0);
    WithHero([&](HeroRig& r) {
        Settle(r, StandRow(), 0.2f);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Capture(r);
            // No aim: the weight stays at 0 and nothing else turns.
            r.hero.rig.aimWeight = 0;
            r.hero.frameScale = 0;
            r.hero.aimYaw = c.aimYaw;
            r.hero.yaw = c.yaw;
            r.hero.aimPitch = c.pitch;
            HeroStandMovePose(&r.hero);
            const float shares[3] = {0.5f, 0.3f, 0.2f};
            const int spine[3] = {kPoseSpine1, kPoseSpine2, kPoseSpine3};
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(QuatAngle(r.hero.rig.bones[spine[i]].adjustRotation),
                            std::fabs(shares[i] * c.twist), 1e-4f)
                    << i;
            EXPECT_NEAR(QuatAngle(r.hero.rig.bones[kPoseRightUpperArm].adjustRotation), 0, 1e-6f);
        }
    });
}

TEST(HeroStandMovePose, LineOfFirePassesThroughTheTarget) {
    // Offsets from the fire point: ahead along the heading, to the right
    // of it, and up.
    const struct {
        const char* name;
        float ahead, side, up;
    } cases[] = {
        {"straight ahead", 30, 0, 0}, {"to the side", 30, 6, 0},      {"other side, up", 25, -8, 4},
        {"below", 20, 2, -3},         {"near, to the side", 8, 3, 1},
    };
    ASSERT_GE(StandRow(), 0);
    WithHero([&](HeroRig& r) {
        Settle(r, StandRow(), 0.2f);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Capture(r);
            r.hero.rig.aimWeight = 1;
            const PoseMatrix fire = r.hero.rig.weaponFireMatrix;
            const VxV3d h = Heading(fire);
            const VxV3d side{-h.z, 0, h.x};
            r.hero.aimTarget[0] = {fire.pos.x + c.ahead * h.x + c.side * side.x, fire.pos.y + c.up,
                                   fire.pos.z + c.ahead * h.z + c.side * side.z};
            HeroStandMovePose(&r.hero);
            EXPECT_EQ(r.hero.rig.aimWeight, 1.0f);
            const PoseMatrix& after = r.hero.rig.weaponFireMatrix;
            EXPECT_LT(LineDistance(after.pos, after.at, r.hero.aimTarget[0]), 1e-3f);
            // Aimed ahead, not behind.
            const VxV3d g{r.hero.aimTarget[0].x - after.pos.x, r.hero.aimTarget[0].y - after.pos.y,
                          r.hero.aimTarget[0].z - after.pos.z};
            EXPECT_GT(g.x * after.at.x + g.y * after.at.y + g.z * after.at.z, 0);
        }
    });
}

// A target far above or below: the arm stops at its limit and the spine
// brings the line of fire the rest of the way.
TEST(HeroStandMovePose, SpineTakesThePitchBeyondTheArm) {
    const struct {
        const char* name;
        float up;
        float armPitch;
    } cases[] = {
        {"high", 40, 0.7853982f},
        {"low", -25, 0.34906587f},
    };
    ASSERT_GE(StandRow(), 0);
    WithHero([&](HeroRig& r) {
        Settle(r, StandRow(), 0.2f);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Capture(r);
            r.hero.rig.aimWeight = 1;
            const PoseMatrix fire = r.hero.rig.weaponFireMatrix;
            const VxV3d h = Heading(fire);
            r.hero.aimTarget[0] = {fire.pos.x + 10 * h.x, fire.pos.y + c.up, fire.pos.z + 10 * h.z};
            HeroStandMovePose(&r.hero);
            // In the line of fire's own vertical plane there is no yaw: the
            // arm's turn is its pitch alone.
            EXPECT_NEAR(QuatAngle(r.hero.rig.bones[kPoseRightUpperArm].adjustRotation), c.armPitch, 1e-4f);
            EXPECT_GT(QuatAngle(r.hero.rig.bones[kPoseSpine3].adjustRotation), 0.05f);
            const PoseMatrix& after = r.hero.rig.weaponFireMatrix;
            EXPECT_LT(LineDistance(after.pos, after.at, r.hero.aimTarget[0]), 1e-3f);
        }
    });
}

TEST(HeroStandMovePose, CrouchingLowersThePitchLimit) {
    const struct {
        const char* name;
        float steps;
        int frames;  // frames until the limit reaches 20 degrees
    } cases[] = {{"60 a second", 1, 13}, {"120 a second", 0.5f, 25}};
    ASSERT_GE(StandRow(), 0);
    WithHero([&](HeroRig& r) {
        Settle(r, StandRow(), 0.2f);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            r.hero.rig.aimPitchLimit = 0.7853982f;
            r.hero.frameScale = c.steps;
            r.hero.state = kHeroStateCrouching;
            for (int f = 1; f <= c.frames; ++f) {
                Capture(r);
                HeroStandMovePose(&r.hero);
                if (f < c.frames) {
                    EXPECT_GT(r.hero.rig.aimPitchLimit, 0.34906587f + 1e-4f) << f;
                }
            }
            EXPECT_FLOAT_EQ(r.hero.rig.aimPitchLimit, 0.34906587f);
            Capture(r);
            HeroStandMovePose(&r.hero);
            EXPECT_FLOAT_EQ(r.hero.rig.aimPitchLimit, 0.34906587f);
            // Standing, it climbs back at the same rate.
            r.hero.state = 0;
            for (int f = 0; f < c.frames; ++f) {
                Capture(r);
                HeroStandMovePose(&r.hero);
            }
            EXPECT_FLOAT_EQ(r.hero.rig.aimPitchLimit, 0.7853982f);
        }
    });
}

TEST(HeroStandMovePose, WithoutAWeaponTheAnimatedPoseStays) {
    ASSERT_GE(StandRow(), 0);
    WithHero([&](HeroRig& r) {
        Settle(r, StandRow(), 0.2f);
        Capture(r);
        r.hero.heldWeapon = nullptr;
        r.hero.aimYaw = 1;
        r.hero.rig.aimWeight = 0.5f;
        r.hero.state = kHeroStateCrouching;
        const HeroPoseRig before = r.hero.rig;
        HeroStandMovePose(&r.hero);
        EXPECT_EQ(std::memcmp(&before, &r.hero.rig, sizeof before), 0);
    });
}

}  // namespace
}  // namespace heroposestand_test
