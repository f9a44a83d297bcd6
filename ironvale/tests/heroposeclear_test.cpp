// The weapon drawn back from a target nearer than its muzzle, and the
// barrel turned clear of a wall.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "heropose_fixture.h"
#include "heroprobe_scene.h"

namespace heroposeclear_test {
namespace {

using namespace VXS::MG;
using namespace heropose_fixture;

// Asks for the right hand at both 0 and 1, because the tests below read the right forearm by name
// and would measure the wrong arm on a row that holds or moves the gun to the left.
int ClearRow() {
    return FindRow([](const HeroAnimRow& r) {
        return r.movementCategory == 1 && r.gunHand(0) == kHeroGunRight && r.gunHand(1) == kHeroGunRight;
    });
}

// With a unit `d`, `s` is a distance; a negative `s` gives a point behind `o`.
VxV3d Along(const VxV3d& o, const VxV3d& d, float s) { return {o.x + s * d.x, o.y + s * d.y, o.z + s * d.z}; }

TEST(HeroWeaponPullBack, DrawsTheWeaponBackFromANearTarget) {
    const struct {
        const char* name;
        float behind;  // of the target, along the line of fire
        float weight;
        float pulled;  // how far the fire point goes back
    } cases[] = {
        {"half a unit", 0.5f, 1, 0.5f},
        {"three units", 3, 1, 1.2f},
    };
    WithHero([&](HeroRig& r) {
        Settle(r, ClearRow(), 0.2f);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Capture(r);
            // A copy, since the call moves the rig's own matrix and the old one is the measure for
            // everything below.
            const PoseMatrix fire = r.hero.rig.weaponFireMatrix;
            r.hero.aimTarget[0] = Along(fire.pos, fire.at, -c.behind);
            HeroWeaponPullBack(&r.hero, c.weight);
            const VxV3d& f = r.hero.rig.weaponFireMatrix.pos;
            const VxV3d moved{fire.pos.x - f.x, fire.pos.y - f.y, fire.pos.z - f.z};
            // Old minus new position, projected on the line of fire, so a backward move counts as
            // positive: a fire point moved by -0.5 along `at` gives 0.5. Sideways drift does not
            // count here.
            const float back = moved.x * fire.at.x + moved.y * fire.at.y + moved.z * fire.at.z;
            // The band is 15% of the pull: 1.02 to 1.38 for the far target, so an uncapped pull of
            // 3 fails.
            EXPECT_NEAR(back, c.pulled, 0.15f * c.pulled);
            // The forearm's last turn points the fire point at the
            // pulled-back point.
            const VxV3d pulled = Along(fire.pos, fire.at, -c.pulled);
            // Turning the forearm cannot change the fire point's distance from the elbow, so the
            // fire point need not land on the pulled-back point. It only has to lie on the line
            // from the elbow through it, which makes the cross product below vanish. That is why
            // the direction is held to 1e-4 and the distance only loosely.
            const VxV3d& elbow = r.hero.rig.bones[kPoseRightForearm].matrix.pos;
            const VxV3d toFire{f.x - elbow.x, f.y - elbow.y, f.z - elbow.z};
            const VxV3d toPulled{pulled.x - elbow.x, pulled.y - elbow.y, pulled.z - elbow.z};
            const VxV3d cross{toFire.y * toPulled.z - toFire.z * toPulled.y,
                              toFire.z * toPulled.x - toFire.x * toPulled.z,
                              toFire.x * toPulled.y - toFire.y * toPulled.x};
            EXPECT_LT(std::sqrt(cross.x * cross.x + cross.y * cross.y + cross.z * cross.z), 1e-4f);
        }
    });
}

TEST(HeroWeaponPullBack, LeavesThePoseWhenThereIsNothingToDo) {
    const struct {
        const char* name;
        // Signed along the line of fire: the -2 rows would call for a pull if the weight or the
        // weapon did not rule it out, and 0 is the boundary.
        float ahead;
        float weight;
        bool weapon;
    } cases[] = {
        {"target ahead", 5, 1, true},
        {"target at the muzzle", 0, 1, true},
        {"aim weight 0", -2, 0, true},
        {"no weapon", -2, 1, false},
    };
    WithHero([&](HeroRig& r) {
        Settle(r, ClearRow(), 0.2f);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Put back before the capture, because the no-weapon case clears it.
            r.hero.heldWeapon = &r.weapon;
            Capture(r);
            const PoseMatrix& fire = r.hero.rig.weaponFireMatrix;
            r.hero.aimTarget[0] = Along(fire.pos, fire.at, c.ahead);
            // Taken away only after the capture, so the rig still has a line of fire with the
            // target behind it, and the missing weapon alone must stop the pull.
            if (!c.weapon) r.hero.heldWeapon = nullptr;
            const HeroPoseRig before = r.hero.rig;
            HeroWeaponPullBack(&r.hero, c.weight);
            // Byte for byte, so even a pose recomputed to nearly the same values fails.
            EXPECT_EQ(std::memcmp(&before, &r.hero.rig, sizeof before), 0);
        }
    });
}

// Stands in for the collision probes: it returns the answers a case sets and records the
// arguments. The members are static because the hooks are plain functions with no object to carry
// state, so each case has to reset the counts itself.
struct WallProbe {
    static inline float hit;
    static inline float depth;
    static inline int lineTests, boxProbes;
    static inline VxV3d start, end, pivot, axis, arm;
    static inline uint32_t mask;
    static float Line(const VxV3d* s, const VxV3d* e, uint32_t m) {
        ++lineTests;
        start = *s, end = *e, mask = m;
        return hit;
    }
    static float Box(const VxV3d* p, const VxV3d* a, const VxV3d* v) {
        ++boxProbes;
        pivot = *p, axis = *a, arm = *v;
        return depth;
    }
};

TEST(HeroWeaponWallClearance, ABlockedBarrelIsMarkedAndTurned) {
    const struct {
        const char* name;
        // The fraction of the tested line at which it hits. The line is ten units long and ends at
        // the muzzle, so 0.7 is a hit 7 units along, 3 short of the muzzle; 1 is the muzzle itself
        // and does not block.
        float hit;
        bool blocked;
    } cases[] = {
        {"clear", 1.234568e9f, false},
        {"touching at the muzzle", 1, false},
        {"three units in", 0.7f, true},
        {"blocked at once", 0, true},
    };
    WithHero([&](HeroRig& r) {
        Settle(r, ClearRow(), 0.2f);
        r.hero.probes.lineTest = WallProbe::Line;
        r.hero.probes.probeBoxDepth = WallProbe::Box;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Capture(r);
            // Two bits set beforehand show that blocking adds 0x20 and keeps the others: 0x3
            // becomes 0x23.
            r.weapon.flags = 0x3;
            WallProbe::hit = c.hit;
            // Set for the clear cases too, where the box probe must not be asked at all.
            WallProbe::depth = 0.25f;
            WallProbe::lineTests = WallProbe::boxProbes = 0;
            const HeroPoseRig before = r.hero.rig;
            const PoseMatrix& fire = before.weaponFireMatrix;
            HeroWeaponWallClearance(&r.hero);

            // Stops here on a miscount, as the recorded points would otherwise be left from an
            // earlier case.
            ASSERT_EQ(WallProbe::lineTests, 1);
            ExpectNear(WallProbe::start, Along(fire.pos, fire.at, -10), 1e-4f, "start");
            ExpectNear(WallProbe::end, fire.pos, 0, "end");
            EXPECT_EQ(WallProbe::mask, 1u);
            if (!c.blocked) {
                EXPECT_EQ(r.weapon.flags, 0x3u);
                EXPECT_EQ(WallProbe::boxProbes, 0);
                EXPECT_EQ(std::memcmp(&before, &r.hero.rig, sizeof before), 0);
                continue;
            }
            EXPECT_EQ(r.weapon.flags, 0x23u);
            ASSERT_EQ(WallProbe::boxProbes, 1);
            // The box hangs from the forearm's place in the weapon's
            // up-at plane back to the fire point, about the weapon's right.
            ExpectNear(WallProbe::axis, fire.right, 0, "axis");
            ExpectNear({WallProbe::pivot.x + WallProbe::arm.x, WallProbe::pivot.y + WallProbe::arm.y,
                        WallProbe::pivot.z + WallProbe::arm.z},
                       fire.pos, 1e-4f, "arm");
            const VxV3d& forearm = before.bones[kPoseRightForearm].matrix.pos;
            const VxV3d off{forearm.x - WallProbe::pivot.x, forearm.y - WallProbe::pivot.y,
                            forearm.z - WallProbe::pivot.z};
            // A vector's part along a unit axis equals its full length only if it is parallel to
            // that axis. So the pivot may differ from the forearm's position only along the
            // weapon's right.
            EXPECT_NEAR(std::fabs(off.x * fire.right.x + off.y * fire.right.y + off.z * fire.right.z),
                        std::sqrt(off.x * off.x + off.y * off.y + off.z * off.z), 1e-3f);
            // The forearm turns by the probe's angle, the hand and the weapon
            // with it.
            EXPECT_NEAR(QuatAngle(r.hero.rig.bones[kPoseRightForearm].adjustRotation), 0.25f, 1e-5f);
            EXPECT_EQ(QuatAngle(r.hero.rig.bones[kPoseRightUpperArm].adjustRotation), 0.0f);
            // Shows that the weapon's matrix was carried round with the forearm and not just the
            // bone's key set.
            EXPECT_GT(std::fabs(r.hero.rig.weaponFireMatrix.at.y - fire.at.y) +
                          std::fabs(r.hero.rig.weaponFireMatrix.at.x - fire.at.x),
                      1e-3f);
        }
    });
}

// On the level's collision world: a wall across the barrel marks the weapon
// and turns the forearm; a wall beyond the muzzle does neither.
TEST(HeroWeaponWallClearance, OnTheLevelsWalls) {
    const struct {
        const char* name;
        // At -0.1 the wall cuts the tested line just short of its end at the fire point; at 0.5 it
        // stands past that end.
        float wall;  // ahead of the fire point
        bool blocked;
    } cases[] = {{"across the barrel", -0.1f, true}, {"beyond the muzzle", 0.5f, false}};
    WithHero([&](HeroRig& r) {
        Settle(r, ClearRow(), 0.2f);
        r.hero.probes = HeroPoseWorldProbes();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Capture(r);
            r.weapon.flags = 0;
            const PoseMatrix& fire = r.hero.rig.weaponFireMatrix;
            // The wall is a plane of constant z, so an offset in z is a distance along the barrel
            // only while the gun points nearly down +z.
            ASSERT_GT(fire.at.z, 0.99f);
            const float z = fire.pos.z + c.wall;
            // Built anew for each case and gone at the end of the pass, so one case's wall cannot
            // block the next.
            herotest::ProbeScene scene(fysxtest::HeadingFrame(0, {0, 0, 0}),
                                       fysxtest::WallZ(z, -3, 3, -1, 4));
            HeroWeaponWallClearance(&r.hero);
            EXPECT_EQ(r.weapon.flags, c.blocked ? kWeaponFlagBarrelBlocked : 0u);
            if (!c.blocked) {
                EXPECT_EQ(QuatAngle(r.hero.rig.bones[kPoseRightForearm].adjustRotation), 0.0f);
            }
        }
    });
}

}  // namespace
}  // namespace heroposeclear_test
