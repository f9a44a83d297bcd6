// The dive, rope and turret controllers on the level tool's hero, blended
// from "heroanim", with a stand-in hero record and weapon: the dive's turn
// onto its direction (also through the pass while a fade leaves the dive),
// the rope hand kept on the rope, the turret's hip turn, sink and planted
// feet, and the gun hand on the handle.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "animblend/heroposectl.h"
#include "heropose_fixture.h"

namespace heroposeaction_test {
namespace {

using namespace VXS::MG;
using namespace heropose_fixture;

constexpr float kPi = 3.1415927f;

VxV3d Minus(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
VxV3d Plus(const VxV3d& a, const VxV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
VxV3d Times(const VxV3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot3(const VxV3d& a, const VxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Len(const VxV3d& a) { return std::sqrt(Dot3(a, a)); }
VxV3d Cross3(const VxV3d& a, const VxV3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The horizontal heading of a vector, atan2(x, z).
float Heading(const VxV3d& v) { return std::atan2(v.x, v.z); }

int FirstOf(int category) {
    return FindRow([&](const HeroAnimRow& row) { return row.movementCategory == category; });
}

// A node's world matrix in the blender's output.
const VxMatrix& Output(HeroRig& r, int bone) {
    return r.blender->outputHierarchy->matrices[r.hero.rig.bones[bone].nodeIndex];
}

// --- Dive ---------------------------------------------------------------

TEST(HeroPoseDive, TurnsTheBodyOntoTheDive) {
    // The dive direction relative to the keyframed root-to-head line.
    struct Case {
        const char* name;
        float relative;
        float turn;
    };
    const Case cases[] = {
        {"along the body: no turn", 0, 0},
        {"opposite: a half turn", kPi, kPi},
        {"a quarter to the side", kPi / 2, kPi / 2},
        {"a quarter the other way", -kPi / 2, kPi / 2},
    };
    WithHero([&](HeroRig& r) {
        const int dive = FirstOf(kHeroCategoryDiveAir);
        ASSERT_GE(dive, 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Settle(r, dive, 0.1f);
            Capture(r);
            const HeroPoseRig& rig = r.hero.rig;
            const float body =
                Heading(Minus(rig.bones[kPoseHead].matrix.pos, rig.bones[kPoseRoot].matrix.pos));
            r.hero.diveDir = {std::sin(body + c.relative), 0, std::cos(body + c.relative)};
            const PoseMatrix fire = rig.weaponFireMatrix;
            const VxV3d head = rig.bones[kPoseHead].matrix.pos;
            HeroDiveAirPose(&r.hero);
            EXPECT_NEAR(QuatAngle(rig.bones[kPoseRoot].adjustRotation), c.turn, 2e-3f);
            // Only the root's key turns: the captured pose stays.
            ExpectNear(rig.weaponFireMatrix.pos, fire.pos, 0, "weapon");
            ExpectNear(rig.weaponFireMatrix.at, fire.at, 0, "line of fire");
            ExpectNear(rig.bones[kPoseHead].matrix.pos, head, 0, "head");
            for (int b = 0; b < kPoseRoot; ++b) EXPECT_EQ(QuatAngle(rig.bones[b].adjustRotation), 0) << b;
        }
    });
}

TEST(HeroPoseDive, AFadeWithTheDiveRunsItThroughThePass) {
    // Whichever end of the fade the dive is, the pass lays the shown body
    // along the dive's direction.
    struct Case {
        const char* name;
        bool diveFirst;
    };
    const Case cases[] = {{"from the dive", true}, {"into the dive", false}, {"the dive alone", true}};
    WithHero([&](HeroRig& r) {
        const int dive = FirstOf(kHeroCategoryDiveAir);
        const int stand = FirstOf(kHeroCategoryStandMove);
        int n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const bool fade = n++ < 2;
            Settle(r, c.diveFirst ? dive : stand, 0.1f);
            if (fade) {
                ASSERT_TRUE(r.blender->SwitchTo(c.diveFirst ? stand : dive));
                r.blender->Update(nullptr, nullptr, 0.03f);
                ASSERT_TRUE(r.blender->IsBlending());
            }
            const float yaw = 2.0f;
            r.hero.diveDir = {std::sin(yaw), 0, std::cos(yaw)};
            HeroPosePass(&r.hero);
            const VxV3d line = Minus(Output(r, kPoseHead).pos, Output(r, kPoseRoot).pos);
            EXPECT_NEAR(WrapAngle(Heading(line) - yaw), 0, 2e-3f);
        }
    });
}

// --- Rope ---------------------------------------------------------------

TEST(HeroPoseRope, RopeHandStaysOnItsLineAndTheGunAims) {
    struct Case {
        float pitch;
        float aim;  // the aim weight
    };
    const Case cases[] = {{0.3f, 1}, {-0.4f, 1}, {0, 1}, {0.3f, 0}};
    WithHero([&](HeroRig& r) {
        const int rope = FindRow([](const HeroAnimRow& row) {
            return row.movementCategory == kHeroCategoryRope && row.aimWeightCurve == HeroCurves::AimRise;
        });
        ASSERT_GE(rope, 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.pitch) + " aim " + std::to_string(c.aim));
            Settle(r, rope, 0.2f);
            ASSERT_EQ(HeroPoseGunHand(&r.hero), kHeroGunRight);
            r.hero.aimPitch = c.pitch;
            r.hero.rig.aimWeight = c.aim;
            r.hero.frameScale = 0;  // the ramp holds the weight
            Capture(r);
            HeroPoseRig& rig = r.hero.rig;
            const VxV3d g0 = rig.bones[kPoseLeftGun].matrix.pos;
            const PoseMatrix fire = rig.weaponFireMatrix;
            const VxV3d side{fire.at.z, 0, -fire.at.x};
            r.hero.aimTarget[0] = Plus(Plus(fire.pos, Times(fire.at, 50)), Plus(Times(side, 15), {0, 8, 0}));
            HeroRopePose(&r.hero);

            // The rope hand lies on the line from the rope shoulder to G0.
            const VxV3d shoulder = rig.bones[kPoseLeftUpperArm].matrix.pos;
            const VxV3d u = Minus(rig.bones[kPoseLeftGun].matrix.pos, shoulder);
            const VxV3d v = Minus(g0, shoulder);
            EXPECT_LT(Len(Cross3(u, v)) / (Len(u) * Len(v)), 1e-4f);
            EXPECT_GT(Dot3(u, v), 0);
            // The spine bends only with the pitch.
            EXPECT_EQ(QuatAngle(rig.bones[kPoseSpine1].adjustRotation) > 0, c.pitch != 0);
            // With the full aim weight the line of fire passes through the
            // target; without it the gun arm is not aimed.
            const VxV3d toTarget = Minus(r.hero.aimTarget[0], rig.weaponFireMatrix.pos);
            const float miss = Len(Cross3(toTarget, rig.weaponFireMatrix.at)) / Len(rig.weaponFireMatrix.at);
            if (c.aim == 1)
                EXPECT_LT(miss, 0.05f);
            else
                EXPECT_EQ(QuatAngle(rig.bones[kPoseRightForearm].adjustRotation), 0);
        }
    });
}

// --- Turret -------------------------------------------------------------

// The stand-in weapon with a handle, or a fixed line of fire.
struct MountedGun : StandInWeapon {
    bool hasHandle = false;
    VxV3d handle{};
    bool pinned = false;
    PoseMatrix pinnedFire{};
    void PlaceOnGunBone() override {
        StandInWeapon::PlaceOnGunBone();
        if (pinned) fire = pinnedFire;
    }
    const VxV3d* HandlePoint() override { return hasHandle ? &handle : nullptr; }
};

// The crouching idle: both legs bent, which the disc's turret rows (legs
// straight) lack.
int CrouchRow() {
    return FindRow([](const HeroAnimRow& row) { return std::string(row.name) == "H034_c_idle"; });
}

// The captured pose made `k` times larger about the origin: the turret's
// shifts are sized for a hero far taller than the disc's.
void Enlarge(HeroPoseRig& rig, float k) {
    for (HeroPoseBone& b : rig.bones) b.matrix.pos = Times(b.matrix.pos, k);
    rig.weaponFireMatrix.pos = Times(rig.weaponFireMatrix.pos, k);
}

TEST(HeroPoseTurret, HipsFollowTheGunWithTheFeetPlanted) {
    struct Case {
        const char* name;
        float delta;  // the gun's yaw from the lower body
        float atY;    // the line of fire's height (0: level)
        float side, drop;
    };
    const Case cases[] = {
        {"level, straight ahead: nothing shifts", 0, 0, 0, 0},
        {"a quarter turn", kPi / 2, 0, 8, 3},
        {"a quarter turn the other way", -kPi / 2, 0, -8, 3},
        {"raised to 0.5: sinks by 5", 0, 0.5f, 0, 5},
        {"lowered: no sink", 0, -0.5f, 0, 0},
        {"an eighth turn, raised to 0.3", kPi / 4, 0.3f, 8 * 0.70710677f, 3 * 0.70710677f + 3},
    };
    WithHero([&](HeroRig& r) {
        MountedGun gun;
        gun.blender = r.blender.get();
        r.hero.heldWeapon = &gun;
        const int row = CrouchRow();
        ASSERT_GE(row, 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Settle(r, row, 0.2f);
            r.hero.yaw = 0.4f;
            gun.mountedYaw = r.hero.yaw + c.delta;
            gun.pinned = true;
            gun.pinnedFire = {{1, 0, 0}, {0, 1, 0}, {0, c.atY, std::sqrt(1 - c.atY * c.atY)}, {0, 30, 10}};
            Capture(r);
            HeroPoseRig& rig = r.hero.rig;
            Enlarge(rig, 20);
            const HeroPoseRig before = rig;
            HeroTurretPose(&r.hero);

            const VxV3d right{-std::cos(r.hero.yaw), 0, std::sin(r.hero.yaw)};
            const VxV3d shift = Plus(Times(right, c.side), {0, -c.drop, 0});
            ExpectNear(Minus(rig.bones[kPoseRoot].matrix.pos, before.bones[kPoseRoot].matrix.pos), shift,
                       1e-4f, "root");
            ExpectNear(rig.bones[kPoseRoot].adjustTranslation,
                       PoseUnrotateVector(before.bones[kPoseRoot].matrix, shift), 1e-4f, "root key");
            // The hips turn with the gun and Spine1 leans by half of it.
            EXPECT_NEAR(QuatAngle(rig.bones[kPoseHips].adjustRotation), std::fabs(c.delta), 1e-3f);
            EXPECT_NEAR(QuatAngle(rig.bones[kPoseSpine1].adjustRotation), std::fabs(c.delta) / 2, 1e-3f);
            // The weapon is the mounted gun's: the body does not carry it.
            ExpectNear(rig.weaponFireMatrix.pos, before.weaponFireMatrix.pos, 0, "weapon");
            for (int foot : {kPoseLeftFoot, kPoseRightFoot})
                ExpectNear(rig.bones[foot].matrix.pos, before.bones[foot].matrix.pos, 1e-4f,
                           "foot " + std::to_string(foot));
        }
    });
}

TEST(HeroPoseTurret, WithoutAWeaponTheBodyStaysOnItsFeet) {
    // No mounted gun in the hands: nothing to turn or sink with, and no
    // handle to take; the animated pose stays.
    WithHero([&](HeroRig& r) {
        const int turret = FirstOf(kHeroCategoryTurret);
        Settle(r, turret, 0.2f);
        r.hero.yaw = 0.4f;
        Capture(r);
        r.hero.heldWeapon = nullptr;
        const HeroPoseRig before = r.hero.rig;
        HeroTurretPose(&r.hero);
        const HeroPoseRig& rig = r.hero.rig;
        ExpectNear(rig.bones[kPoseRoot].adjustTranslation, {0, 0, 0}, 0, "root key");
        for (int b = 0; b < kPoseBones; ++b) {
            EXPECT_EQ(QuatAngle(rig.bones[b].adjustRotation), 0) << b;
            ExpectNear(rig.bones[b].matrix.pos, before.bones[b].matrix.pos, 0, std::to_string(b));
        }
    });
}

TEST(HeroPoseTurret, FinalFeetAndToesStayWhereTheyWere) {
    // Written back through the blender: the final skeleton's feet and toes
    // are where the animation put them, however the hips turned.
    const float deltas[] = {0.05f, -0.04f};
    WithHero([&](HeroRig& r) {
        MountedGun gun;
        gun.blender = r.blender.get();
        r.hero.heldWeapon = &gun;
        const int row = CrouchRow();
        const int bones[4] = {kPoseLeftFoot, kPoseLeftToe, kPoseRightFoot, kPoseRightToe};
        for (float delta : deltas) {
            SCOPED_TRACE(delta);
            Settle(r, row, 0.2f);
            r.hero.yaw = -0.2f;
            gun.mountedYaw = r.hero.yaw + delta;
            gun.pinned = true;  // level, and then raised a little
            gun.pinnedFire = {{1, 0, 0}, {0, 1, 0}, {0, 0.01f, 0.99995f}, {0, 30, 10}};
            Capture(r);
            VxV3d was[4];
            for (int i = 0; i < 4; ++i) was[i] = Output(r, bones[i]).pos;
            const VxV3d hips = Output(r, kPoseHips).pos;
            HeroTurretPose(&r.hero);
            r.blender->Update(HeroPoseApplyCallback, &r.hero.rig, 0);
            EXPECT_GT(Len(Minus(Output(r, kPoseHips).pos, hips)), 0.1f);
            for (int i = 0; i < 4; ++i)
                ExpectNear(Output(r, bones[i]).pos, was[i], 1e-4f, std::to_string(bones[i]));
        }
    });
}

TEST(HeroPoseTurret, GunHandTakesTheHandle) {
    enum Reach { kNoHandle, kWithin, kBeyond };
    struct Case {
        const char* name;
        Reach reach;
        VxV3d offset;  // the handle from 0.8 of the way from shoulder to hand
    };
    const Case cases[] = {
        {"no handle: the arm as animated", kNoHandle, {0, 0, 0}},
        {"a handle within reach", kWithin, {0.1f, -0.1f, 0.05f}},
        {"a handle within reach, across", kWithin, {-0.15f, 0, 0.1f}},
        {"a handle far out: the shoulder helps, by at most 25 degrees", kBeyond, {2, 0, 1}},
    };
    WithHero([&](HeroRig& r) {
        MountedGun gun;
        gun.blender = r.blender.get();
        r.hero.heldWeapon = &gun;
        const int turret = FirstOf(kHeroCategoryTurret);
        ASSERT_GE(turret, 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Settle(r, turret, 0.2f);
            Capture(r);
            HeroPoseRig& rig = r.hero.rig;
            float t;
            ASSERT_EQ(HeroPoseShownRow(r.blender.get(), &t).gripWeight(t), 1);
            ASSERT_EQ(HeroPoseGunHand(&r.hero), kHeroGunRight);
            const VxV3d hand = rig.bones[kPoseRightGun].matrix.pos;
            const VxV3d shoulder = rig.bones[kPoseRightUpperArm].matrix.pos;
            gun.hasHandle = c.reach != kNoHandle;
            gun.handle = Plus(Plus(shoulder, Times(Minus(hand, shoulder), 0.8f)), c.offset);
            HeroTurretGrip(&r.hero);
            const float shoulderTurn = QuatAngle(rig.bones[kPoseRightShoulder].adjustRotation);
            switch (c.reach) {
            case kNoHandle:
                for (int b : {kPoseRightShoulder, kPoseRightUpperArm, kPoseRightForearm})
                    EXPECT_EQ(QuatAngle(rig.bones[b].adjustRotation), 0) << b;
                break;
            case kWithin:
                ExpectNear(rig.bones[kPoseRightGun].matrix.pos, gun.handle, 1e-4f, "hand");
                EXPECT_EQ(shoulderTurn, 0);
                break;
            case kBeyond:
                EXPECT_GT(shoulderTurn, 0.01f);
                EXPECT_LE(shoulderTurn, 0.43633232f + 1e-5f);
                break;
            }
            // The other arm is the off-hand grip's, not the turret's.
            for (int b : {kPoseLeftShoulder, kPoseLeftUpperArm, kPoseLeftForearm})
                EXPECT_EQ(QuatAngle(rig.bones[b].adjustRotation), 0) << b;
        }
    });
}

}  // namespace
}  // namespace heroposeaction_test
