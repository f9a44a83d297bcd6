// The head look, the off-hand grip and the foot contact on the hero
// blended from the table's rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "heropose_fixture.h"
#include "heroprobe_scene.h"

namespace heroposelook_test {
namespace {

using namespace VXS::MG;
using namespace heropose_fixture;

VxV3d Minus(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Length(const VxV3d& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
float Dot(const VxV3d& a, const VxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The rows are picked by their weight curve. The ramp row gives a partial weight, which tells a
// squared weight from a plain one: at weight 0.5 the head must cover 0.25 of the angle, not 0.5.
TEST(HeroHeadLook, TurnsTheHeadByTheSquaredWeight) {
    const int ramp = FindRow([](const HeroAnimRow& r) { return r.headLookWeight == HeroCurves::T; });
    const int full = FindRow([](const HeroAnimRow& r) { return r.headLookWeight == HeroCurves::One; });
    const int none = FindRow([](const HeroAnimRow& r) { return r.headLookWeight == HeroCurves::Zero; });
    ASSERT_GE(ramp, 0);
    ASSERT_GE(full, 0);
    ASSERT_GE(none, 0);
    const struct {
        const char* name;
        int row;
        float time;
        float share;  // of the angle to the target
    } cases[] = {
        {"weight 0.5: a quarter", ramp, 0.5f, 0.25f},
        {"weight 0.8", ramp, 0.8f, 0.64f},
        {"weight 1", full, 0.5f, 1},
        {"weight 0", none, 0.5f, 0},
    };
    WithHero([&](HeroRig& r) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // The order matters: the row is settled, moved to the case's time and then captured,
            // because the target and the expected angle below are worked out from the captured
            // head matrix.
            Settle(r, c.row, 0);
            ASSERT_TRUE(r.blender->SetTimeFraction(c.time));
            Capture(r);
            // A reference into the live rig, so the same name gives the pose before the call and
            // the added rotation after it.
            const HeroPoseBone& head = r.hero.rig.bones[kPoseHead];
            // Up, to the left and ahead; the spread aim point is elsewhere.
            r.hero.aimTarget[1] = {head.matrix.pos.x + 2, head.matrix.pos.y + 1.5f, head.matrix.pos.z + 4};
            // The decoy lies behind and far to the side. Were the head to follow entry 0 instead
            // of entry 1, the angle check would fail.
            r.hero.aimTarget[0] = {-50, 0, -50};
            const VxV3d d = Minus(r.hero.aimTarget[1], head.matrix.pos);
            // Dividing by the length of d alone is enough because the head's at row is taken to be
            // a unit vector.
            const float angle = std::acos(Dot(head.matrix.at, d) / Length(d));
            // Keeps the shares apart: at 0.3 radians a quarter is 0.075 and a half is 0.15, far
            // more than the 1e-4 tolerance.
            ASSERT_GT(angle, 0.3f);
            const HeroPoseRig before = r.hero.rig;
            HeroHeadLook(&r.hero);
            EXPECT_NEAR(QuatAngle(head.adjustRotation), c.share * angle, 1e-4f);
            // Nothing else turns, the head carries nothing.
            for (int i = 0; i < kPoseBones; ++i) {
                if (i == kPoseHead) continue;
                // Compares the whole bone record byte by byte, matrix and added rotation alike, so
                // even a tiny change to a neighbouring bone fails.
                EXPECT_EQ(std::memcmp(&before.bones[i], &r.hero.rig.bones[i], sizeof(HeroPoseBone)), 0) << i;
            }
            if (c.share == 1) {
                // Written back, the head's at row points at the target.
                r.blender->Update(HeroPoseApplyCallback, &r.hero.rig, 0);
                const VxMatrix& shown = r.blender->outputHierarchy->matrices[head.nodeIndex];
                const VxV3d toTarget = Minus(r.hero.aimTarget[1], shown.pos);
                // The cosine is flat near 1, so this bound is wider than it looks: 1e-4 allows
                // about 0.014 radians between the head's direction and the target.
                EXPECT_NEAR(Dot(shown.at, toTarget) / Length(toTarget), 1, 1e-4f);
            }
        }
    });
}

// A row whose grip weight is 1 at mid-time, with the gun in `hand`.
int GripRow(int hand) {
    // The grip weight is matched by its curve, but the gun hand by its value at 0.5, so callers
    // have to show the row at time 0.5 to get the hand they asked for.
    return FindRow(
        [hand](const HeroAnimRow& r) { return r.gripWeight == HeroCurves::One && r.gunHand(0.5f) == hand; });
}

// Needs a vector of non-zero length, since the components are divided by it.
VxV3d Unit(const VxV3d& a) {
    const float l = Length(a);
    return {a.x / l, a.y / l, a.z / l};
}
// The point reached from o by going s times d. With a unit d, s is a distance, and a negative s
// goes backwards.
VxV3d Along(const VxV3d& o, const VxV3d& d, float s) { return {o.x + s * d.x, o.y + s * d.y, o.z + s * d.z}; }

// A weapon placed so that the grip point lies within the free arm's reach:
// the free hand ends on it.
TEST(HeroOffHandGrip, TheFreeHandTakesTheWeapon) {
    const struct {
        const char* name;
        int hand;
        bool handhold;
    } cases[] = {
        {"right-handed, no handhold: half a unit along the line of fire", kHeroGunRight, false},
        {"right-handed, below the barrel at the handhold", kHeroGunRight, true},
        {"left-handed, no handhold", kHeroGunLeft, false},
        {"left-handed, handhold", kHeroGunLeft, true},
    };
    WithHero([&](HeroRig& r) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const int row = GripRow(c.hand);
            ASSERT_GE(row, 0);
            Settle(r, row, 0);
            ASSERT_TRUE(r.blender->SetTimeFraction(0.5f));
            Capture(r);
            HeroPoseRig& rig = r.hero.rig;
            const bool right = c.hand == kHeroGunRight;
            // The free arm is the one opposite the gun. It should do the reaching, while the gun
            // arm's upper bone is later checked to be untouched.
            const int upper = right ? kPoseLeftUpperArm : kPoseRightUpperArm;
            const int end = right ? kPoseLeftGun : kPoseRightGun;
            const int gunArm = right ? kPoseRightUpperArm : kPoseLeftUpperArm;
            const VxV3d& shoulder = rig.bones[upper].matrix.pos;
            const VxV3d& gun = rig.bones[right ? kPoseRightGun : kPoseLeftGun].matrix.pos;
            // The full reach of the free arm, upper arm plus forearm. Indexing with upper + 1
            // relies on the forearm following its upper arm in the bone order on both sides.
            const float arm = Length(Minus(rig.bones[upper + 1].matrix.pos, shoulder)) +
                              Length(Minus(rig.bones[end].matrix.pos, rig.bones[upper + 1].matrix.pos));
            VxV3d grip;
            if (c.handhold) {
                // A level line of fire; the handhold below it is the grip.
                grip = Along(shoulder, Unit({right ? 0.3f : -0.3f, -0.4f, 0.8f}), 0.7f * arm);
                // The weapon is placed after the capture, and no capture follows before the grip
                // runs, so this placement is what the grip sees. The line of fire runs along z,
                // 0.05 above the handhold.
                rig.weaponFireMatrix =
                    PoseMatrix{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {grip.x, grip.y + 0.05f, grip.z + 0.2f}};
                rig.weaponHandhold = grip;
                rig.weaponHandholdValid = 1;
            } else {
                // The line of fire from the gun bone toward the free shoulder.
                const VxV3d a = Unit(Minus(shoulder, gun));
                // The grip point is 0.5 from the gun bone on the way to the free shoulder, so the
                // distance left for the arm is the gap less 0.5. It must stay under 0.85 of the
                // reach, or a miss would say nothing about the grip.
                ASSERT_LT(Length(Minus(shoulder, gun)) - 0.5f, 0.85f * arm);
                grip = Along(gun, a, 0.5f);
                // The fire point sits 0.1 behind the gun bone on the same line, to show where the
                // half unit is measured from. Counted from the fire point, the hand would end 0.4
                // from the gun bone, 0.1 off the expected point and far outside the 1e-3 bound.
                rig.weaponFireMatrix = PoseMatrix{{a.z, 0, -a.x}, {0, 1, 0}, a, Along(gun, a, -0.1f)};
                rig.weaponHandholdValid = 0;
            }
            const float before = Length(Minus(rig.bones[end].matrix.pos, grip));
            // The hand has to start clearly away from the grip point, otherwise finding it there
            // afterwards would prove nothing.
            ASSERT_GT(before, 0.05f);
            const HeroPoseBone gunArmBefore = rig.bones[gunArm];
            HeroOffHandGrip(&r.hero);
            EXPECT_LT(Length(Minus(rig.bones[end].matrix.pos, grip)), 1e-3f) << "from " << before;
            EXPECT_EQ(std::memcmp(&gunArmBefore, &rig.bones[gunArm], sizeof gunArmBefore), 0);

            // Written back, the skeleton's hand end is there too.
            r.blender->Update(HeroPoseApplyCallback, &rig, 0);
            // The rig's matrices and the pose written to the blender record the same move
            // separately. This reads the second one, so a hand that is right in the rig but wrong
            // on the skeleton is caught.
            const VxMatrix& shown = r.blender->outputHierarchy->matrices[rig.bones[end].nodeIndex];
            EXPECT_LT(Length(Minus(shown.pos, grip)), 2e-3f);
        }
    });
}

// The reach alone, as the mounted gun's grip asks it: no slide, no
// straightening, no elbow twist. Within reach the hand end lands on the
// point; beyond it the arm stretches straight toward it.
TEST(HeroOffHandGrip, ArmReachWithoutTheOffHandSteps) {
    const struct {
        const char* name;
        float distance;  // of the point from the upper arm, in arm lengths
        bool reaches;
    } cases[] = {{"within reach", 0.6f, true}, {"beyond reach", 1.6f, false}};
    const int row = GripRow(kHeroGunRight);
    ASSERT_GE(row, 0);
    WithHero([&](HeroRig& r) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Settle(r, row, 0);
            ASSERT_TRUE(r.blender->SetTimeFraction(0.5f));
            Capture(r);
            HeroPoseRig& rig = r.hero.rig;
            // The arm is passed as pointers into the live rig, so reads through it after the reach
            // give the moved bones. The lengths and the target are therefore taken beforehand.
            const PoseArm arm{&rig.bones[kPoseRightShoulder], &rig.bones[kPoseRightUpperArm],
                              &rig.bones[kPoseRightForearm], &rig.bones[kPoseRightGun]};
            const float l1 = Length(Minus(arm.forearm->matrix.pos, arm.upperArm->matrix.pos));
            const float l2 = Length(Minus(arm.handEnd->matrix.pos, arm.forearm->matrix.pos));
            const VxV3d grip =
                Along(arm.upperArm->matrix.pos, Unit({-0.2f, 0.3f, 0.9f}), c.distance * (l1 + l2));
            const HeroPoseBone left = rig.bones[kPoseLeftUpperArm];
            PoseArmReach(&r.hero, arm, grip, 1, false, kHeroGunRight);
            const VxV3d& hand = arm.handEnd->matrix.pos;
            if (c.reaches) {
                EXPECT_LT(Length(Minus(hand, grip)), 1e-3f);
            } else {
                // The upper arm's position is read again here, because the shoulder turns in this
                // case and can move it. The stretched arm is measured from where it now starts.
                const VxV3d toHand = Minus(hand, arm.upperArm->matrix.pos);
                const VxV3d toGrip = Minus(grip, arm.upperArm->matrix.pos);
                EXPECT_NEAR(Length(toHand), l1 + l2, 1e-3f);
                // A cosine within 1e-5 of 1 means the hand is within about 0.0045 radians, a
                // quarter of a degree, of the direction to the point.
                EXPECT_NEAR(Dot(toHand, toGrip) / (Length(toHand) * Length(toGrip)), 1, 1e-5f);
                EXPECT_GT(QuatAngle(arm.shoulder->adjustRotation), 0.01f);
            }
            EXPECT_EQ(std::memcmp(&left, &rig.bones[kPoseLeftUpperArm], sizeof left), 0);
        }
    });
}

TEST(HeroOffHandGrip, TheShoulderHelpsBy25DegreesAtMost) {
    const int row = GripRow(kHeroGunRight);
    ASSERT_GE(row, 0);
    WithHero([&](HeroRig& r) {
        Settle(r, row, 0);
        ASSERT_TRUE(r.blender->SetTimeFraction(0.5f));
        // A handhold far ahead of the muzzle.
        r.weapon.hasHandhold = true;
        r.weapon.grip = -3;
        Capture(r);
        HeroOffHandGrip(&r.hero);
        // The limit of 25 degrees in radians: 25 * pi / 180 = 0.4363. The handhold is far enough
        // away that the turn must stop exactly at the limit, not merely below it.
        EXPECT_NEAR(QuatAngle(r.hero.rig.bones[kPoseLeftShoulder].adjustRotation), 0.43633232f, 1e-4f);
        EXPECT_EQ(QuatAngle(r.hero.rig.bones[kPoseRightShoulder].adjustRotation), 0.0f);
    });
}

TEST(HeroOffHandGrip, ZeroWeightLeavesTheArms) {
    const int row = FindRow([](const HeroAnimRow& r) { return r.gripWeight == HeroCurves::Zero; });
    ASSERT_GE(row, 0);
    WithHero([&](HeroRig& r) {
        Settle(r, row, 0.1f);
        Capture(r);
        const HeroPoseRig before = r.hero.rig;
        HeroOffHandGrip(&r.hero);
        // The whole rig is compared, weapon fields included, so a zero weight must leave no trace
        // at all. The weight curve is zero throughout, so no particular time needs to be set.
        EXPECT_EQ(std::memcmp(&before, &r.hero.rig, sizeof before), 0);
    });
}

// A line test that returns a chosen fraction and records what it was asked. Line is static and has
// no object to keep this in, so the state is static too and each case has to reset it.
struct Ground {
    static inline float fraction;
    static inline int tests;
    static inline VxV3d start[2], end[2];
    static float Line(const VxV3d* s, const VxV3d* e) {
        // Stores just the first two lines, which keeps the writes inside the arrays, while the
        // count goes on so that a third test would still be noticed.
        if (tests < 2) start[tests] = *s, end[tests] = *e;
        ++tests;
        return fraction;
    }
};

TEST(HeroFootContact, BendsALegOntoHigherGround) {
    const struct {
        const char* name;
        // Where the line is hit, from 0 at its start to 1 at its end. It runs from h above the toe
        // to h below, so the ground is h * (1 - 2 * fraction) above the toe: 0.5 is level with it,
        // 0.4 is 0.2h above and 0.7 is 0.4h below.
        float fraction;
        bool bends;
    } cases[] = {
        {"nothing hit", 1.234568e9f, false}, {"below the toe", 0.7f, false}, {"at the toe", 0.5f, false},
        {"above the toe", 0.4f, true},       {"well above", 0.3f, true},
    };
    const int row = FindRow(
        [](const HeroAnimRow& r) { return r.movementCategory == 1 && (r.poseFlags & kHeroPoseFootContact); });
    ASSERT_GE(row, 0);
    WithHero([&](HeroRig& r) {
        Settle(r, row, 0.2f);
        r.hero.probes.lineTestSimple = Ground::Line;
        // Carried from case to case to check that higher ground bends the leg more. This relies on
        // the bending cases being listed from lower to higher ground.
        float previous = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // The row is settled once, but the pose is captured anew for each case, so a bend left
            // by the case before does not count towards this one.
            Capture(r);
            Ground::fraction = c.fraction;
            Ground::tests = 0;
            const HeroPoseRig before = r.hero.rig;
            HeroFootContact(&r.hero);
            ASSERT_EQ(Ground::tests, 2);
            // Left leg first: a vertical line from hip height down as far
            // below the toe.
            const VxV3d& toe = before.bones[kPoseLeftToe].matrix.pos;
            const float h = before.bones[kPoseLeftThigh].matrix.pos.y - toe.y;
            ExpectNear(Ground::start[0], {toe.x, toe.y + h, toe.z}, 1e-6f, "start");
            ExpectNear(Ground::end[0], {toe.x, toe.y - h, toe.z}, 1e-6f, "end");
            EXPECT_EQ(Ground::start[1].x, before.bones[kPoseRightToe].matrix.pos.x);
            for (int thigh : {kPoseLeftThigh, kPoseRightThigh}) {
                const float bend = QuatAngle(r.hero.rig.bones[thigh].adjustRotation);
                const float knee = QuatAngle(r.hero.rig.bones[thigh + 1].adjustRotation);
                if (!c.bends) {
                    // The bound is well under the 0.01 asked of a real bend, so the two outcomes
                    // cannot overlap.
                    EXPECT_NEAR(bend, 0, 2e-3f) << thigh;
                    EXPECT_NEAR(knee, 0, 2e-3f) << thigh;
                    continue;
                }
                EXPECT_GT(bend, 0.01f) << thigh;
                // The thigh and the bone after it, the lower leg, must turn by the same amount.
                EXPECT_NEAR(bend, knee, 1e-5f) << thigh;
                // Just one leg is followed. The height a fraction stands for depends on that leg's
                // own hip height over the toe, so the two legs' bends are not comparable.
                if (thigh == kPoseLeftThigh) {
                    EXPECT_GT(bend, previous);
                    previous = bend;
                }
            }
            // Nothing is carried: the matrices stay as captured.
            for (int i = 0; i < kPoseBones; ++i)
                EXPECT_EQ(
                    std::memcmp(&before.bones[i].matrix, &r.hero.rig.bones[i].matrix, sizeof(PoseMatrix)), 0)
                    << i;
        }
    });
}

// On the level's collision world: ground above the toes bends both legs,
// ground below them leaves the legs.
TEST(HeroFootContact, OnTheLevelsGround) {
    const struct {
        const char* name;
        float above;  // the ground's height over the higher toe, or under the lower
        bool bends;
    } cases[] = {{"ground above the toes", 0.08f, true}, {"ground below the toes", -0.08f, false}};
    const int row = FindRow(
        [](const HeroAnimRow& r) { return r.movementCategory == 1 && (r.poseFlags & kHeroPoseFootContact); });
    ASSERT_GE(row, 0);
    WithHero([&](HeroRig& r) {
        Settle(r, row, 0.2f);
        // Puts the world's own line tests in place of a stub, so the result depends on the scene
        // built in each case.
        r.hero.probes = HeroPoseWorldProbes();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Capture(r);
            const float left = r.hero.rig.bones[kPoseLeftToe].matrix.pos.y;
            const float right = r.hero.rig.bones[kPoseRightToe].matrix.pos.y;
            // The sign of the offset picks the toe to measure from, so both legs fall on the same
            // side of the ground. With toes at 0.02 and 0.10, the raised floor is at 0.18, above
            // both, and the lowered one at -0.06, below both.
            const float y = c.above > 0 ? std::fmax(left, right) + c.above : std::fmin(left, right) + c.above;
            // The floor needs the captured toe heights, so it is built after the capture, and it
            // must be there before the foot contact runs. It lasts for one case, as the two floors
            // differ in height.
            herotest::ProbeScene scene(fysxtest::HeadingFrame(0, {0, 0, 0}),
                                       fysxtest::Floor(y, -5, 5, -5, 5));
            HeroFootContact(&r.hero);
            for (int thigh : {kPoseLeftThigh, kPoseRightThigh}) {
                const float bend = QuatAngle(r.hero.rig.bones[thigh].adjustRotation);
                if (c.bends) {
                    EXPECT_GT(bend, 0.01f) << thigh;
                } else {
                    EXPECT_EQ(bend, 0.0f) << thigh;
                }
            }
        }
    });
}

}  // namespace
}  // namespace heroposelook_test
