// The cover controllers on the level tool's hero, blended from "heroanim",
// with a stand-in hero record and weapon: the cover pose's lean or
// straightening by cover side and facing, its head levelling; the crouch
// poke-up's rise on the lead leg; the blind fire's twist.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "animblend/heroposectl.h"
#include "animblend/heroposemath.h"
#include "heropose_fixture.h"

namespace heroposecover_test {
namespace {

using namespace VXS::MG;
using namespace heropose_fixture;

constexpr float kPi = 3.1415927f;
constexpr float kDegree = kPi / 180;

VxV3d Minus(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Len(const VxV3d& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// v turned by `angle` about the unit axis k (right-handed).
VxV3d Turned(const VxV3d& v, const VxV3d& k, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    const float kv = k.x * v.x + k.y * v.y + k.z * v.z;
    const VxV3d kxv{k.y * v.z - k.z * v.y, k.z * v.x - k.x * v.z, k.x * v.y - k.y * v.x};
    return {v.x * c + kxv.x * s + k.x * kv * (1 - c), v.y * c + kxv.y * s + k.y * kv * (1 - c),
            v.z * c + kxv.z * s + k.z * kv * (1 - c)};
}

// A row of `category` whose pose weight is `weight` at normalised time t,
// its gun in `gunHand` (0: either) and its aim weight rising.
int RowWith(int category, float t, float weight, int gunHand = 0) {
    return FindRow([&](const HeroAnimRow& row) {
        return row.movementCategory == category && row.poseWeight(t) == weight &&
               (!gunHand || row.gunHand(t) == gunHand) && row.aimWeightCurve == HeroCurves::AimRise;
    });
}

// The crouching walk: both legs bent, unlike each other, pose weight 1.
int CrouchRow() {
    return FindRow([](const HeroAnimRow& row) { return std::string(row.name) == "H024_c_forward"; });
}

// Shows `row` at normalised time t with the aim weight held at 0 (the
// rising ramp moves by frameScale).
void ShowStill(HeroRig& r, int row, float t) {
    Settle(r, row, 0);
    r.blender->SetTimeFraction(t);
    r.hero.rig.aimWeight = 0;
    r.hero.frameScale = 0;
    r.hero.aimPitch = 0;
}

TEST(HeroPoseCover, LeansOrStraightensBySideAndCross) {
    enum Branch { kNone, kLean, kUpright };
    struct Case {
        const char* name;
        int side;
        float facing;  // relative to the cover's yaw
        float lower;   // the lower body's yaw relative to the facing
        float t, w;    // the row's time and pose weight there
        Branch branch;
        float factor;  // lean angle / upright factor, over w
    };
    const float away = kPi - 0.01f;
    const Case cases[] = {
        {"side 1, cross below 0: leans", 1, 0.6f, -0.6f, 0.5f, 1, kLean, -0.6f},
        {"side 1, cross above 0: straightens", 1, -0.6f, 0, 0.5f, 1, kUpright, 1 - std::cos(0.6f)},
        {"side 2, cross above 0: leans", 2, -0.6f, 0.6f, 0.5f, 1, kLean, 0.6f},
        {"side 2, cross below 0: straightens", 2, 0.6f, 0, 0.5f, 1, kUpright, 1 - std::cos(0.6f)},
        {"straightening with the body turned", 2, 0.6f, 0.4f, 0.5f, 1, kUpright, 1 - std::cos(0.6f)},
        {"side 1 facing along the cover: nothing to straighten", 1, 0, 0, 0.5f, 1, kNone, 0},
        {"no side: neither", 0, 0.6f, -0.6f, 0.5f, 1, kNone, 0},
        {"facing away: factor 2w", 1, -away, 0, 0.5f, 1, kUpright, 1 - std::cos(away)},
        {"facing away at pose weight 1/4: factor 2w", 1, -away, 0, 0.25f, 0.25f, kUpright,
         1 - std::cos(away)},
    };
    const float coverYaw = 0.3f;
    WithHero([&](HeroRig& r) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const int row = RowWith(kHeroCategoryCover, c.t, c.w);
            ASSERT_GE(row, 0);
            ShowStill(r, row, c.t);
            r.hero.coverSide = c.side;
            r.hero.coverYaw = coverYaw;
            r.hero.aimYaw = coverYaw + c.facing;
            r.hero.yaw = r.hero.aimYaw + c.lower;
            Capture(r);
            ASSERT_NEAR(HeroPoseWeight(&r.hero), c.w, 1e-6f);
            const VxV3d spine1Up = r.hero.rig.bones[kPoseSpine1].matrix.up;
            const VxV3d spine2Up = r.hero.rig.bones[kPoseSpine2].matrix.up;
            ASSERT_GT(std::acos(spine1Up.y), 0.05f);  // a spine to straighten
            HeroCoverPose(&r.hero);

            // Spine2's up row is carried by Spine1's lean or tilt. With the
            // lower body turned the turns about the vertical follow and keep
            // only its height; without, the whole row is known.
            VxV3d expected = spine2Up;
            if (c.branch == kLean) {
                const VxV3d n{-std::sin(coverYaw), 0, -std::cos(coverYaw)};
                expected = Turned(spine2Up, n, 0.5f * c.w * c.factor);
            } else if (c.branch == kUpright) {
                const float h = std::sqrt(spine1Up.x * spine1Up.x + spine1Up.z * spine1Up.z);
                const VxV3d axis{-spine1Up.z / h, 0, spine1Up.x / h};
                expected = Turned(spine2Up, axis, c.w * c.factor * std::acos(spine1Up.y));
            }
            const VxV3d& now = r.hero.rig.bones[kPoseSpine2].matrix.up;
            if (c.lower == 0)
                ExpectNear(now, expected, 2e-5f, "spine2 up");
            else
                EXPECT_NEAR(now.y, expected.y, 2e-5f);
            if (c.branch != kNone) {
                EXPECT_GT(Len(Minus(expected, spine2Up)), 1e-2f);
            }
            // Only the straightening turns the head, by the lower body's turn.
            EXPECT_EQ(QuatAngle(r.hero.rig.bones[kPoseHead].adjustRotation) > 0,
                      c.branch == kUpright && c.lower != 0);
        }
    });
}

TEST(HeroPoseCover, HeadStraighteningFullFromThirtyDegrees) {
    // The lower body turned from the facing by these many degrees; the head
    // tilts by the share of 30 degrees, at most all of it.
    struct Case {
        float degrees, share;
    };
    const Case cases[] = {{40, 1}, {15, 0.5f}, {-15, 0.5f}, {90, 1}, {0, 0}};
    WithHero([&](HeroRig& r) {
        const int row = RowWith(kHeroCategoryCover, 0.5f, 1);
        ASSERT_GE(row, 0);
        float full = -1;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.degrees);
            ShowStill(r, row, 0.5f);
            r.hero.coverSide = 1;
            r.hero.coverYaw = 0.3f;
            r.hero.aimYaw = 0.3f - 0.6f;  // the straightening side
            r.hero.yaw = r.hero.aimYaw + c.degrees * kDegree;
            Capture(r);
            HeroCoverPose(&r.hero);
            const float angle = QuatAngle(r.hero.rig.bones[kPoseHead].adjustRotation);
            if (full < 0) {
                ASSERT_EQ(c.share, 1);
                full = angle;
                ASSERT_GT(full, 0.01f);
            }
            EXPECT_NEAR(angle, c.share * full, 1e-4f);
        }
    });
}

TEST(HeroPoseCover, WithoutAWeaponNothingMoves) {
    WithHero([&](HeroRig& r) {
        const int row = RowWith(kHeroCategoryCover, 0.5f, 1);
        ShowStill(r, row, 0.5f);
        r.hero.frameScale = 1;
        r.hero.rig.aimWeight = 0.5f;
        r.hero.coverSide = 1;
        r.hero.aimYaw = 0.6f;
        r.hero.aimPitch = -0.3f;
        r.hero.heldWeapon = nullptr;
        Capture(r);
        HeroCoverPose(&r.hero);
        for (int i = 0; i < kPoseBones; ++i) EXPECT_EQ(QuatAngle(r.hero.rig.bones[i].adjustRotation), 0) << i;
        EXPECT_EQ(r.hero.rig.aimWeight, 0.5f);
    });
}

// The stand-in weapon held level: its line of fire horizontal along
// `forward` from the gun bone's fire point.
// `forward`, rolled by `roll` about it.
struct LevelGun : StandInWeapon {
    VxV3d forward{0, 0, 1};
    float roll = 0;
    void PlaceOnGunBone() override {
        StandInWeapon::PlaceOnGunBone();
        const float c = std::cos(roll), s = std::sin(roll);
        fire.at = forward;
        fire.right = {forward.z * c, s, -forward.x * c};
        fire.up = {-forward.z * s, c, forward.x * s};
    }
};

TEST(HeroPoseCover, AimPutsTheLineOfFireOnTheTarget) {
    // With the aim weight at 1 the spine takes the yaw error in shares that
    // end on the target and the arm lifts onto it; the weight scales it.
    struct Case {
        float aim;
        float side, rise;  // the target off the line of fire, 40 ahead
    };
    const Case cases[] = {{1, 6, 3}, {1, -8, -2}, {0, 6, 3}};
    WithHero([&](HeroRig& r) {
        LevelGun gun;
        gun.blender = r.blender.get();
        r.hero.heldWeapon = &gun;
        const int row = RowWith(kHeroCategoryCover, 0.5f, 1);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.aim) + " " + std::to_string(c.side));
            ShowStill(r, row, 0.5f);
            r.hero.rig.aimWeight = c.aim;
            r.hero.frameScale = 0;
            r.hero.coverSide = 0;
            Capture(r);
            const PoseMatrix fire = r.hero.rig.weaponFireMatrix;
            const VxV3d side{fire.at.z, 0, -fire.at.x};
            const VxV3d target{fire.pos.x + 40 * fire.at.x + c.side * side.x, fire.pos.y + c.rise,
                               fire.pos.z + 40 * fire.at.z + c.side * side.z};
            r.hero.aimTarget[0] = target;
            HeroCoverPose(&r.hero);
            const PoseMatrix& now = r.hero.rig.weaponFireMatrix;
            const VxV3d to = Minus(target, now.pos);
            const VxV3d miss{to.y * now.at.z - to.z * now.at.y, to.z * now.at.x - to.x * now.at.z,
                             to.x * now.at.y - to.y * now.at.x};
            if (c.aim == 1)
                EXPECT_LT(Len(miss), 0.05f);
            else
                ExpectNear(now.at, fire.at, 0, "line of fire");
        }
    });
}

TEST(HeroPoseCover, StraighteningLevelsTheWeapon) {
    // The gun arm rolls the weapon's right row back towards the horizontal
    // by the upright factor: all the way at factor 1; not at all off the
    // straightening side.
    struct Case {
        const char* name;
        int side;
        float facing;  // from the cover's yaw
        float roll;
        bool levelled;
    };
    const Case cases[] = {
        {"factor 1, rolled up", 1, -kPi / 2, 0.4f, true},
        {"factor 1, rolled down", 1, -kPi / 2, -0.4f, true},
        {"side 2, factor 1", 2, kPi / 2, 0.3f, true},
        {"no side: as held", 0, -kPi / 2, 0.4f, false},
    };
    WithHero([&](HeroRig& r) {
        LevelGun gun;
        gun.blender = r.blender.get();
        r.hero.heldWeapon = &gun;
        const int row = RowWith(kHeroCategoryCover, 0.5f, 1);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ShowStill(r, row, 0.5f);
            r.hero.coverSide = c.side;
            r.hero.coverYaw = 0.3f;
            r.hero.aimYaw = r.hero.yaw = 0.3f + c.facing;  // no turn of the lower body
            gun.roll = c.roll;
            gun.forward = {std::sin(r.hero.aimYaw), 0, std::cos(r.hero.aimYaw)};
            Capture(r);
            HeroCoverPose(&r.hero);
            const float rightY = r.hero.rig.weaponFireMatrix.right.y;
            if (c.levelled)
                EXPECT_NEAR(rightY, 0, 1e-4f);
            else
                EXPECT_NEAR(rightY, std::sin(c.roll), 1e-5f);
        }
    });
}

TEST(HeroPoseCover, AimingDownBendsTheSpineForward) {
    // With the aim weight at 0 only the pitch step moves the gun: the spine
    // bends forward and the line of fire drops by the aim's pitch times w.
    struct Case {
        const char* name;
        float pitch, t, w;
    };
    const Case cases[] = {
        {"down 0.5 at w 1", -0.5f, 0.5f, 1},
        {"down 0.5 at w 1/4", -0.5f, 0.25f, 0.25f},
        {"level: no bend", 0, 0.5f, 1},
        {"up: no bend", 0.3f, 0.5f, 1},
    };
    WithHero([&](HeroRig& r) {
        LevelGun gun;
        gun.blender = r.blender.get();
        r.hero.heldWeapon = &gun;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const int row = RowWith(kHeroCategoryCover, c.t, c.w);
            ASSERT_GE(row, 0);
            ShowStill(r, row, c.t);
            r.hero.coverSide = 0;
            r.hero.aimPitch = c.pitch;
            Capture(r);
            gun.forward = posemath::Normalised(
                {r.hero.rig.bones[kPoseSpine1].matrix.at.x, 0, r.hero.rig.bones[kPoseSpine1].matrix.at.z});
            Capture(r);
            const HeroPoseRig before = r.hero.rig;
            HeroCoverPose(&r.hero);
            const float drop = c.pitch < 0 ? c.w * c.pitch : 0;
            EXPECT_NEAR(r.hero.rig.weaponFireMatrix.at.y, std::sin(drop), 1e-4f);
            const VxV3d moved =
                Minus(r.hero.rig.bones[kPoseHead].matrix.pos, before.bones[kPoseHead].matrix.pos);
            const float forward = moved.x * gun.forward.x + moved.z * gun.forward.z;
            if (drop < 0)
                EXPECT_GT(forward, 0.01f);
            else
                EXPECT_EQ(Len(moved), 0);
        }
    });
}

// Poke-up: the lead leg straightens and the body rises on it.
TEST(HeroPosePokeUp, RisesOnTheLeadLeg) {
    struct Case {
        const char* name;
        int side;
        int leadThigh, leadKnee, leadFoot, trailThigh, trailKnee;
    };
    const Case cases[] = {
        {"side 1: the left leg leads", 1, kPoseLeftThigh, kPoseLeftLowerLeg, kPoseLeftFoot, kPoseRightThigh,
         kPoseRightLowerLeg},
        {"side 2: the right leg leads", 2, kPoseRightThigh, kPoseRightLowerLeg, kPoseRightFoot,
         kPoseLeftThigh, kPoseLeftLowerLeg},
    };
    WithHero([&](HeroRig& r) {
        // The disc's poke-up rows stand straight-legged; the crouching walk
        // shows the legs bent, each its own way.
        const int row = CrouchRow();
        ASSERT_GE(row, 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ShowStill(r, row, 0.5f);
            r.weapon.hasHandhold = true;
            r.hero.coverSide = c.side;
            r.hero.aimPitch = kPi / 8;
            Capture(r);
            const HeroPoseRig before = r.hero.rig;
            HeroPokeUpPose(&r.hero);
            const HeroPoseRig& after = r.hero.rig;
            auto downAngle = [](const HeroPoseRig& rig, int thigh, int knee) {
                const VxV3d v = Minus(rig.bones[knee].matrix.pos, rig.bones[thigh].matrix.pos);
                return std::acos(-v.y / Len(v));
            };
            // The lead thigh has turned 0.4 of the way to straight down.
            const float was = downAngle(before, c.leadThigh, c.leadKnee);
            ASSERT_GT(was, 0.05f);
            EXPECT_NEAR(downAngle(after, c.leadThigh, c.leadKnee), 0.6f * was, 1e-3f);
            // The lead foot is back where it started; the body has risen.
            ExpectNear(after.bones[c.leadFoot].matrix.pos, before.bones[c.leadFoot].matrix.pos, 1e-4f,
                       "lead foot");
            const VxV3d lift = Minus(after.bones[kPoseRoot].matrix.pos, before.bones[kPoseRoot].matrix.pos);
            EXPECT_GT(lift.y, 0.01f);
            // The weapon and its handhold moved with the body: where they
            // sit in the gun bone's frame is unchanged.
            auto inGunFrame = [](const HeroPoseRig& rig, const VxV3d& p) {
                const VxV3d local = PoseUnrotatePoint(rig.bones[kPoseRightGun].matrix, p);
                return Minus(local, rig.bones[kPoseRightGun].matrix.pos);
            };
            ExpectNear(inGunFrame(after, after.weaponFireMatrix.pos),
                       inGunFrame(before, before.weaponFireMatrix.pos), 1e-4f, "weapon");
            ExpectNear(inGunFrame(after, after.weaponHandhold), inGunFrame(before, before.weaponHandhold),
                       1e-4f, "handhold");
            // The root's key carries the lift (the root is not turned).
            ExpectNear(after.bones[kPoseRoot].adjustTranslation,
                       PoseUnrotateVector(before.bones[kPoseRoot].matrix, lift), 1e-4f, "root key");
            // The trailing foot is planted too.
            const int trailFoot = c.leadFoot == kPoseLeftFoot ? kPoseRightFoot : kPoseLeftFoot;
            ExpectNear(after.bones[trailFoot].matrix.pos, before.bones[trailFoot].matrix.pos, 1e-4f,
                       "trailing foot");
            // The trailing thigh is no straightened copy of the lead one.
            EXPECT_GT(std::fabs(downAngle(after, c.trailThigh, c.trailKnee) -
                                0.6f * downAngle(before, c.trailThigh, c.trailKnee)),
                      1e-3f);
        }
    });
}

TEST(HeroPosePokeUp, NoRiseWhenNotAimingUp) {
    const float pitches[] = {0, -0.3f};
    WithHero([&](HeroRig& r) {
        const int row = CrouchRow();
        for (float pitch : pitches) {
            SCOPED_TRACE(pitch);
            ShowStill(r, row, 0.5f);
            r.hero.coverSide = 1;
            r.hero.aimPitch = pitch;
            Capture(r);
            const HeroPoseRig before = r.hero.rig;
            HeroPokeUpPose(&r.hero);
            const HeroPoseRig& after = r.hero.rig;
            ExpectNear(after.bones[kPoseRoot].adjustTranslation, {0, 0, 0}, 0, "root key");
            for (int b = kPoseLeftThigh; b <= kPoseRightToe; ++b) {
                EXPECT_EQ(QuatAngle(after.bones[b].adjustRotation), 0) << b;
                ExpectNear(after.bones[b].matrix.pos, before.bones[b].matrix.pos, 0, std::to_string(b));
            }
        }
    });
}

// Blind fire: facing away from the open side, the spine twists by 0.8 of
// the facing's turn, wrapped after the scaling.
TEST(HeroPoseBlindFire, TwistWrapsAfterTheScaling) {
    struct Case {
        float degrees;  // facing from the lower body (and the cover)
        float twist;    // expected turn of the line of fire, degrees
    };
    const Case cases[] = {{200, 160}, {250, -160}, {0, 0}};
    WithHero([&](HeroRig& r) {
        const int row = RowWith(kHeroCategoryCrouchBlindFire, 0.5f, 1);
        ASSERT_GE(row, 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.degrees);
            ShowStill(r, row, 0.5f);
            r.hero.coverSide = 2;  // cross = sin(-facing) >= 0 for both
            r.hero.coverYaw = 0;
            r.hero.yaw = 0;
            r.hero.aimYaw = c.degrees * kDegree;
            Capture(r);
            const VxV3d at = r.hero.rig.weaponFireMatrix.at;
            HeroBlindFirePose(&r.hero);
            const VxV3d now = r.hero.rig.weaponFireMatrix.at;
            const float turned = WrapAngle(std::atan2(now.x, now.z) - std::atan2(at.x, at.z)) / kDegree;
            EXPECT_NEAR(turned, c.twist, 20);
            if (c.twist != 0) {
                EXPECT_GT(turned * c.twist, 0);
            } else {
                EXPECT_EQ(turned, 0);
            }
        }
    });
}

TEST(HeroPoseBlindFire, StraightensOnlyFacingAwayFromTheOpenSide) {
    // Side 1 straightens with cross = sin(coverYaw - facing) at or below 0,
    // side 2 at or above 0; other sides never.
    struct Case {
        int side;
        float facing;
        bool straightens;
    };
    const Case cases[] = {{1, kPi / 2, true},  {2, kPi / 2, false}, {1, -kPi / 2, false},
                          {2, -kPi / 2, true}, {0, kPi / 2, false}, {3, -kPi / 2, false}};
    WithHero([&](HeroRig& r) {
        const int row = RowWith(kHeroCategoryCrouchBlindFire, 0.5f, 1);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.side) + " " + std::to_string(c.facing));
            ShowStill(r, row, 0.5f);
            r.hero.coverSide = c.side;
            r.hero.coverYaw = 0;
            r.hero.yaw = 0;
            r.hero.aimYaw = c.facing;
            Capture(r);
            HeroBlindFirePose(&r.hero);
            EXPECT_EQ(QuatAngle(r.hero.rig.bones[kPoseSpine1].adjustRotation) > 0, c.straightens);
        }
    });
}

}  // namespace
}  // namespace heroposecover_test
