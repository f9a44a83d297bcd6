// The pose weights across a cross-fade, the aim ramp, the bone rotation
// step and its carry, the tilt and the angle wrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "heropose_fixture.h"

namespace heroposeweights_test {
namespace {

using namespace VXS::MG;
using namespace heropose_fixture;

// A row that has settled gives its own curve's weight. During a cross-fade the previous and the
// current row's curves are mixed by how far the fade has run, so half way from One to Zero gives 1
// * 0.5 + 0 * 0.5 = 0.5.
TEST(HeroPoseWeights, PoseWeightAcrossAFade) {
    const int one = FindRow([](const HeroAnimRow& r) { return r.poseWeight == HeroCurves::One; });
    const int zero = FindRow([](const HeroAnimRow& r) { return r.poseWeight == HeroCurves::Zero; });
    ASSERT_GE(one, 0);
    ASSERT_GE(zero, 0);
    struct Case {
        const char* name;
        int from, to;
        float into;  // seconds into the fade
        float weight;
    };
    const Case cases[] = {
        {"first frame: the previous curve", one, zero, 0, 1},
        {"first frame, the other way", zero, one, 0, 0},
        {"half way", one, zero, 0.05f, 0.5f},
        {"fade over: the current curve", one, zero, 0.2f, 0},
    };
    WithHero([&](HeroRig& r) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Settle(r, c.from, 0.1f);
            // No fade may be left over from the case before, or the weight would still hold a
            // share of another row.
            EXPECT_FLOAT_EQ(HeroPoseWeight(&r.hero), HeroAnimTable[c.from].poseWeight(0));
            ASSERT_TRUE(r.blender->SwitchTo(c.to));
            r.blender->Update(nullptr, nullptr, c.into);
            EXPECT_NEAR(HeroPoseWeight(&r.hero), c.weight, 1e-5f);
        }
    });
}

// The weight is state kept in the rig, and a call of HeroAimWeight moves it by frameScale / 10, up
// or down by the row's curve. At 30 frames a second frameScale is 2, so 5 calls of 0.2 cover what
// 10 calls of 0.1 do at 60.
TEST(HeroPoseWeights, AimRampsOverTenSixtieths) {
    const int rise = FindRow([](const HeroAnimRow& r) { return r.aimWeightCurve == HeroCurves::AimRise; });
    const int fall = FindRow([](const HeroAnimRow& r) { return r.aimWeightCurve == HeroCurves::AimFall; });
    struct Case {
        const char* name;
        int row;
        float start, steps;
        int frames;  // evaluations until it reaches the end
        float end;
    };
    const Case cases[] = {
        {"rise at 60 a second", rise, 0, 1, 10, 1},
        {"rise at 30 a second", rise, 0, 2, 5, 1},
        {"fall at 60 a second", fall, 1, 1, 10, 0},
    };
    WithHero([&](HeroRig& r) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Settle(r, c.row, 0.1f);
            r.hero.rig.aimWeight = c.start;
            r.hero.frameScale = c.steps;
            // The loop makes frames - 1 calls; the call after it is the last of the ramp. One call
            // short, the weight is still a whole step from its end, 0.1 or 0.2, so a margin of
            // 0.05 tells the two apart.
            for (int f = 1; f < c.frames; ++f) {
                HeroAimWeight(&r.hero);
                EXPECT_GT(std::fabs(r.hero.rig.aimWeight - c.end), 0.05f) << f;
            }
            EXPECT_NEAR(HeroAimWeight(&r.hero), c.end, 1e-5f);
            // Exact equality needs the stored weight to be stopped at the end: repeated float
            // steps of 0.1 need not land on 0 or 1 precisely. The further call must not run past
            // it either.
            EXPECT_EQ(r.hero.rig.aimWeight, c.end);
            EXPECT_EQ(HeroAimWeight(&r.hero), c.end);
        }
    });
}

TEST(HeroPoseWeights, GunArmOfTheGunHand) {
    WithHero([&](HeroRig& r) {
        // The gun hand depends on the time in the animation, so a row is picked by its hand at
        // fraction 0.5 and the blender is put at that same fraction before the arm is read.
        const int right = FindRow([](const HeroAnimRow& row) { return row.gunHand(0.5f) == kHeroGunRight; });
        const int left = FindRow([](const HeroAnimRow& row) { return row.gunHand(0.5f) == kHeroGunLeft; });
        ASSERT_GE(right, 0);
        ASSERT_GE(left, 0);
        const struct {
            int row;
            int arm;
        } cases[] = {{right, kPoseRightUpperArm}, {left, kPoseLeftUpperArm}};
        for (const auto& c : cases) {
            Settle(r, c.row, 0);
            ASSERT_TRUE(r.blender->SetTimeFraction(0.5f));
            r.blender->Update(nullptr, nullptr, 0);
            EXPECT_EQ(HeroGunArm(&r.hero), &r.hero.rig.bones[c.arm]) << c.row;
        }
    });
}

// Neither gun bone: no arm, and the controllers leave the arms as animated.
TEST(HeroPoseWeights, GunArmOfOtherHandsIsNone) {
    HeroPoseHero hero;
    HeroPoseInit(&hero);
    const struct {
        int hand;
        int arm;  // -1: none
    } cases[] = {
        {kHeroGunRight, kPoseRightUpperArm}, {kHeroGunLeft, kPoseLeftUpperArm}, {0, -1}, {13, -1}, {-1, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(HeroGunArmOf(&hero.rig, c.hand), c.arm < 0 ? nullptr : &hero.rig.bones[c.arm]) << c.hand;
}

// Spine1 turned by 0.3 about a slanted axis: everything below it and the
// weapon turn about its position; itself, the hips and the legs stay.
TEST(HeroPoseWeights, RotationCarriesTheSubtreeAndTheWeapon) {
    WithHero([&](HeroRig& r) {
        Settle(r, FindRow([](const HeroAnimRow& row) { return row.movementCategory == 1; }), 0.2f);
        // Set before Capture, which takes the handhold into the rig. The assertion below matters
        // because the handhold check near the end would otherwise compare a point that was not
        // captured.
        r.weapon.hasHandhold = true;
        Capture(r);
        ASSERT_EQ(r.hero.rig.weaponHandholdValid, 1);
        HeroPoseRig before = r.hero.rig;
        const float angle = 0.3f;
        // Unit length (0.36 + 0.64 = 1), as the formula in turn() needs; another length would
        // scale the vectors as well as rotate them.
        const VxV3d axis{0.6f, 0.8f, 0};
        HeroPoseBone* spine = &r.hero.rig.bones[kPoseSpine1];
        const VxV3d pivot = spine->matrix.pos;
        PoseRotateBone(&r.hero, spine, axis, angle, true);

        // Expected: Rodrigues' turn about the axis through the pivot.
        auto turn = [&](const VxV3d& v) {
            const float c = std::cos(angle), s = std::sin(angle);
            const float d = v.x * axis.x + v.y * axis.y + v.z * axis.z;
            // The cross product axis x v, in that order; with the operands swapped the expected
            // turn would go the other way.
            const VxV3d x{axis.y * v.z - axis.z * v.y, axis.z * v.x - axis.x * v.z,
                          axis.x * v.y - axis.y * v.x};
            return VxV3d{v.x * c + x.x * s + axis.x * d * (1 - c), v.y * c + x.y * s + axis.y * d * (1 - c),
                         v.z * c + x.z * s + axis.z * d * (1 - c)};
        };
        // Positions turn about the pivot, while the matrix rows are directions and go through
        // turn() without the shift.
        auto turnPoint = [&](const VxV3d& p) {
            const VxV3d q = turn({p.x - pivot.x, p.y - pivot.y, p.z - pivot.z});
            return VxV3d{q.x + pivot.x, q.y + pivot.y, q.z + pivot.z};
        };
        const int carried[] = {kPoseSpine2,        kPoseSpine3,        kPoseNeck,         kPoseHead,
                               kPoseRightShoulder, kPoseRightUpperArm, kPoseRightForearm, kPoseRightHand,
                               kPoseRightGun,      kPoseLeftShoulder,  kPoseLeftUpperArm, kPoseLeftForearm,
                               kPoseLeftHand,      kPoseLeftGun};
        for (int i = 0; i < kPoseBones; ++i) {
            // Bones outside the list must keep their old matrices, Spine1 among them: its own turn
            // shows in adjustRotation, checked further down. A bone added below Spine1 has to be
            // added to the list too.
            const bool moves = std::find(std::begin(carried), std::end(carried), i) != std::end(carried);
            const PoseMatrix& b0 = before.bones[i].matrix;
            const PoseMatrix& b1 = r.hero.rig.bones[i].matrix;
            const std::string what = "bone " + std::to_string(i);
            ExpectNear(b1.pos, moves ? turnPoint(b0.pos) : b0.pos, 1e-4f, what);
            ExpectNear(b1.at, moves ? turn(b0.at) : b0.at, 1e-5f, what);
            ExpectNear(b1.right, moves ? turn(b0.right) : b0.right, 1e-5f, what);
        }
        ExpectNear(r.hero.rig.weaponFireMatrix.pos, turnPoint(before.weaponFireMatrix.pos), 1e-4f,
                   "fire point");
        ExpectNear(r.hero.rig.weaponFireMatrix.at, turn(before.weaponFireMatrix.at), 1e-5f, "line of fire");
        ExpectNear(r.hero.rig.weaponHandhold, turnPoint(before.weaponHandhold), 1e-4f, "handhold");
        EXPECT_NEAR(QuatAngle(spine->adjustRotation), angle, 1e-5f);

        // Written back, the skeleton shows the turned copies.
        r.blender->Update(HeroPoseApplyCallback, &r.hero.rig, 0);
        const VxMatrix* out = r.blender->outputHierarchy->matrices;
        for (int i : carried) {
            // The output matrices are ordered by hierarchy node and not by the rig's bone numbers,
            // hence nodeIndex.
            const HeroPoseBone& b = r.hero.rig.bones[i];
            ExpectNear(out[b.nodeIndex].pos, b.matrix.pos, 2e-3f, "shown bone " + std::to_string(i));
        }
    });
}

// Comparing the bytes of the whole rig is stricter than a tolerance: even a rounding change would
// show. The zero axis comes with an angle of 0.5 because it has no direction, and normalising it
// would divide by 0.
TEST(HeroPoseWeights, ZeroTurnsChangeNothing) {
    WithHero([&](HeroRig& r) {
        Settle(r, FindRow([](const HeroAnimRow& row) { return row.movementCategory == 1; }), 0.2f);
        r.weapon.hasHandhold = true;
        Capture(r);
        struct Case {
            const char* name;
            VxV3d axis;
            float angle;
        };
        const Case cases[] = {{"angle 0", {0, 1, 0}, 0}, {"axis 0", {0, 0, 0}, 0.5f}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const HeroPoseRig before = r.hero.rig;
            PoseRotateBone(&r.hero, &r.hero.rig.bones[kPoseSpine1], c.axis, c.angle, true);
            EXPECT_EQ(std::memcmp(&before, &r.hero.rig, sizeof before), 0);
        }
    });
}

TEST(HeroPoseWeights, TiltTurnsARowTowardTheVertical) {
    HeroPoseHero hero;
    HeroPoseInit(&hero);
    for (HeroPoseBone& b : hero.rig.bones) b.matrix = PoseMatrix{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
    hero.rig.weaponHandholdValid = 0;
    HeroPoseBone* neck = &hero.rig.bones[kPoseNeck];
    // The right row, level, half way up: the head beside it swings a
    // quarter of a half turn.
    neck->matrix.right = {1, 0, 0};
    hero.rig.bones[kPoseHead].matrix.pos = {1, 0, 0};
    // Row 0 is the right row. From level to straight up is 90 degrees, and the weight 0.5 makes
    // that 45, which takes the head from (1, 0, 0) to (0.7071, 0.7071, 0).
    PoseTiltBone(&hero, neck, 0, 1, 0.5f, false);
    ExpectNear(hero.rig.bones[kPoseHead].matrix.pos, {std::cos(0.7853982f), std::sin(0.7853982f), 0}, 1e-5f,
               "up");
    // A row already vertical turns nothing.
    const HeroPoseRig before = hero.rig;
    // Row 1 is (0, 1, 0). Full weight makes sure that the row's direction, and not a small weight,
    // is why nothing turns.
    PoseTiltBone(&hero, neck, 1, 1, 1, false);
    EXPECT_EQ(std::memcmp(&before, &hero.rig, sizeof before), 0);
}

// Angles beyond half a turn lose or gain a whole one: 4.712389 - 6.2831853 = -1.5707963 and 7 -
// 6.2831853 = 0.7168147. Values in range pass through, and 3.1415927 keeps its sign.
TEST(HeroPoseWeights, WrapAngle) {
    const struct {
        float in, out;
    } cases[] = {
        {4.712389f, -1.5707964f}, {-4.712389f, 1.5707964f}, {1.0f, 1.0f},
        {-3.1f, -3.1f},           {3.1415927f, 3.1415927f}, {0, 0},
        {7.0f, 0.7168147f},
    };
    for (const auto& c : cases) EXPECT_NEAR(WrapAngle(c.in), c.out, 2e-6f) << c.in;
}

}  // namespace
}  // namespace heroposeweights_test
