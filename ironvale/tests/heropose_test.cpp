// The hero's pose rig on the level tool's hero, blended from "heroanim",
// with a stand-in hero record and weapon: capture and write-back, the
// dispatch by movement category, the subtree walks and the solvers.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "heropose_fixture.h"

namespace heropose_test {
namespace {

using namespace VXS::MG;
using namespace heropose_fixture;

// Every node of the output hierarchy, row by row.
std::vector<VxMatrix> OutputMatrices(const AnimBlender& blender) {
    // Copies the matrices out, because the next Update writes its result into the same hierarchy.
    const VpHierarchy* h = blender.outputHierarchy;
    return std::vector<VxMatrix>(h->matrices, h->matrices + h->numNodes);
}

void ExpectSameMatrices(const std::vector<VxMatrix>& a, const std::vector<VxMatrix>& b, float tolerance) {
    // A difference in size ends this helper before the loop can read past the shorter list, but
    // the calling test goes on.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        const VxV3d* ra[4] = {&a[i].right, &a[i].up, &a[i].at, &a[i].pos};
        const VxV3d* rb[4] = {&b[i].right, &b[i].up, &b[i].at, &b[i].pos};
        for (int r = 0; r < 4; ++r) ExpectNear(*ra[r], *rb[r], tolerance, "node " + std::to_string(i));
    }
}

// Captures a pose and writes it back with no adjustment between, once from a single row and once
// during a fade. The output must match what the blender made without the rig.
TEST(HeroPoseRig, IdentityAdjustmentsKeepTheBlendedPose) {
    struct Case {
        const char* name;
        bool blending;
    };
    const Case cases[] = {{"settled", false}, {"mid-fade", true}};
    WithHero([&](HeroRig& r) {
        const int standing = FindRow([](const HeroAnimRow& row) { return row.movementCategory == 1; });
        // The fade needs a second row of the same category, so the first one is ruled out by its
        // id.
        const int other =
            FindRow([&](const HeroAnimRow& row) { return row.id != standing && row.movementCategory == 1; });
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Settle(r, standing, 0.3f);
            if (c.blending) {
                ASSERT_TRUE(r.blender->SwitchTo(other));
                // 0.04 s must stay shorter than the fade; the next line stops the test if it no
                // longer does.
                r.blender->Update(nullptr, nullptr, 0.04f);
                ASSERT_TRUE(r.blender->IsBlending());
            }
            Capture(r);
            const std::vector<VxMatrix> blended = OutputMatrices(*r.blender);
            // The captured copies are the blended matrices.
            for (int i = 0; i < kPoseBones; ++i) {
                const HeroPoseBone& b = r.hero.rig.bones[i];
                // This has to stop the test, since the index is used on the next line and a joint
                // that wasn't found has -1.
                ASSERT_GE(b.nodeIndex, 0) << i;
                ExpectNear(b.matrix.pos, blended[size_t(b.nodeIndex)].pos, 0, "bone " + std::to_string(i));
            }
            // The frame time of 0 keeps the clips where they are, so any difference comes from the
            // write-back and not from playback.
            r.blender->Update(HeroPoseApplyCallback, &r.hero.rig, 0);
            ExpectSameMatrices(OutputMatrices(*r.blender), blended, 1e-5f);
        }
    });
}

// The order of the children is part of the contract, not just the parentage: the subtree walks go
// on to a bone's later siblings, so another order would move other bones.
TEST(HeroPoseRig, InitLinksTheTreeInItsChildOrder) {
    HeroPoseHero hero;
    HeroPoseInit(&hero);
    const HeroPoseBone* b = hero.rig.bones;
    // Every link points into the rig's own bone array, so the distance from its start is the
    // bone's index.
    auto children = [&](int parent) {
        std::vector<int> out;
        for (const HeroPoseBone* c = b[parent].firstChild; c; c = c->nextSibling) out.push_back(int(c - b));
        return out;
    };
    EXPECT_EQ(children(kPoseNeck), (std::vector<int>{kPoseLeftShoulder, kPoseRightShoulder, kPoseHead}));
    EXPECT_EQ(children(kPoseHips), (std::vector<int>{kPoseRightThigh, kPoseLeftThigh, kPoseSpine1}));
    EXPECT_EQ(children(kPoseRoot), (std::vector<int>{kPoseRoot2}));
    EXPECT_EQ(children(kPoseRightHand), (std::vector<int>{kPoseRightGun}));
    EXPECT_TRUE(children(kPoseRightToe).empty());
    // Bones are tied to the skeleton by the CRC of the joint's name, so the spelling has to match
    // the clump's.
    EXPECT_EQ(b[kPoseHead].nodeId, Crc32String("joint_Head"));
    EXPECT_EQ(b[kPoseLeftGun].nodeId, Crc32String("M60_2"));
    // The pitch limit is pi/4, or 45 degrees.
    EXPECT_FLOAT_EQ(hero.rig.aimPitchLimit, 0.7853982f);
    EXPECT_EQ(hero.rig.aimWeight, 0.0f);
}

// A joint the skeleton lacks: the bone is skipped at capture and at
// write-back, and the others are captured and written as usual.
TEST(HeroPoseRig, AMissingJointIsSkipped) {
    WithHero([&](HeroRig& r) {
        Settle(r, FindRow([](const HeroAnimRow& row) { return row.movementCategory == 1; }), 0.3f);
        // The id is changed after the rig's init and before the capture, because it is the capture
        // that turns ids into node indices and keys.
        r.hero.rig.bones[kPoseHead].nodeId = Crc32String("joint_NoSuchJoint");
        Capture(r);
        const std::vector<VxMatrix> blended = OutputMatrices(*r.blender);
        EXPECT_EQ(r.hero.rig.bones[kPoseHead].nodeIndex, -1);
        EXPECT_EQ(r.hero.rig.bones[kPoseHead].key, nullptr);
        EXPECT_GE(r.hero.rig.bones[kPoseNeck].nodeIndex, 0);
        r.blender->Update(HeroPoseApplyCallback, &r.hero.rig, 0);
        // Nothing is written to the real head node, so it keeps its blended matrix and the whole
        // skeleton still matches.
        ExpectSameMatrices(OutputMatrices(*r.blender), blended, 1e-5f);
    });
}

TEST(HeroPoseRig, DispatchByMovementCategory) {
    // The source row, the target row, whether stand-and-move runs (its aim
    // weight moves), whether foot contact runs (the feet's line tests).
    // Every stand-and-move row asks for foot contact.
    const int stand = FindRow([](const HeroAnimRow& r) {
        return r.movementCategory == 1 && r.aimWeightCurve == HeroCurves::AimRise;
    });
    // The turret and dive rows must not ask for foot contact themselves, so in a mixed case the
    // request can come only from the standing row.
    const int turret = FindRow([](const HeroAnimRow& r) {
        return r.movementCategory == 7 && !(r.poseFlags & kHeroPoseFootContact);
    });
    const int dive = FindRow([](const HeroAnimRow& r) {
        return r.movementCategory == 5 && !(r.poseFlags & kHeroPoseFootContact);
    });
    ASSERT_GE(stand, 0);
    // FindRow returns a row's id, and using it as an index here relies on ids and table positions
    // being the same.
    ASSERT_TRUE(HeroAnimTable[stand].poseFlags & kHeroPoseFootContact);
    ASSERT_GE(turret, 0);
    ASSERT_GE(dive, 0);
    struct Case {
        const char* name;
        int from, to;
        bool stand, feet;
    };
    // Either row of a fade can bring in stand-and-move or foot contact. A dive takes precedence
    // over stand-and-move but not over foot contact, so the third case still tests the feet.
    const Case cases[] = {
        {"stand to turret", stand, turret, true, true},
        {"turret to stand", turret, stand, true, true},
        {"stand to dive: dive first", stand, dive, false, true},
        {"turret alone", turret, turret, false, false},
        {"dive to turret, no feet on either row", dive, turret, false, false},
    };
    WithHero([&](HeroRig& r) {
        int lineTests = 0;
        static int* counter;
        // The lambda captures nothing and reaches the count through a static pointer. The pointer
        // is set again on each run because the count itself lives on this stack frame.
        counter = &lineTests;
        r.hero.probes.lineTestSimple = [](const VxV3d*, const VxV3d*) {
            ++*counter;
            return 1.234568e9f;
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Settle(r, c.from, 0.3f);
            if (c.to != c.from) {
                ASSERT_TRUE(r.blender->SwitchTo(c.to));
                // A short step into the fade, so that both rows are still in play when the pass
                // looks at them.
                r.blender->Update(nullptr, nullptr, 0.02f);
            }
            // A known start value; the weight counts as moved if the pass leaves anything else.
            r.hero.rig.aimWeight = 0.55f;
            // Cleared after the settling, so only line tests made by the pass itself are counted.
            lineTests = 0;
            HeroPosePass(&r.hero);
            EXPECT_EQ(r.hero.rig.aimWeight != 0.55f, c.stand);
            EXPECT_EQ(lineTests, c.feet ? 2 : 0);
        }
    });
}

// A walk takes the start bone, all that hangs below it and also the siblings that follow it in
// child order, but no earlier sibling and no parent.
TEST(HeroPoseWalks, RotateSubtreeMovesTheWalkOnly) {
    struct Case {
        const char* name;
        int start;
        std::vector<int> moved;
    };
    const std::vector<int> rightArm = {kPoseRightShoulder, kPoseRightUpperArm, kPoseRightForearm,
                                       kPoseRightHand, kPoseRightGun};
    const std::vector<int> leftArm = {kPoseLeftShoulder, kPoseLeftUpperArm, kPoseLeftForearm, kPoseLeftHand,
                                      kPoseLeftGun};
    auto join = [](std::vector<int> a, const std::vector<int>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The neck's children are left shoulder, right shoulder and head. Starting at the right
    // shoulder therefore moves the head but not the left arm, and starting at the left shoulder
    // moves all three. The right thigh is the hips' first child, so it takes the other leg and the
    // upper body with it.
    const Case cases[] = {
        {"neck", kPoseNeck, join(join({kPoseNeck, kPoseHead}, rightArm), leftArm)},
        {"right shoulder", kPoseRightShoulder, join({kPoseHead}, rightArm)},
        {"left shoulder", kPoseLeftShoulder, join(join({kPoseHead}, rightArm), leftArm)},
        {"head", kPoseHead, {kPoseHead}},
        {"right thigh",
         kPoseRightThigh,
         {kPoseRightThigh,   kPoseRightLowerLeg, kPoseRightFoot, kPoseRightToe,      kPoseLeftThigh,
          kPoseLeftLowerLeg, kPoseLeftFoot,      kPoseLeftToe,   kPoseSpine1,        kPoseSpine2,
          kPoseSpine3,       kPoseNeck,          kPoseHead,      kPoseRightShoulder, kPoseRightUpperArm,
          kPoseRightForearm, kPoseRightHand,     kPoseRightGun,  kPoseLeftShoulder,  kPoseLeftUpperArm,
          kPoseLeftForearm,  kPoseLeftHand,      kPoseLeftGun}},
    };
    WithHero([&](HeroRig& r) {
        Settle(r, FindRow([](const HeroAnimRow& row) { return row.movementCategory == 1; }), 0.3f);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Captures afresh for each case, so that one case's turn is not added to the next.
            Capture(r);
            HeroPoseBone before[kPoseBones];
            // Only the matrices of this copy may be used: its child and sibling links still point
            // into the live rig.
            std::memcpy(before, r.hero.rig.bones, sizeof before);
            // A quarter turn about the vertical through a point off the body.
            PoseMatrix m{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {3, 0, 2}};
            PoseRotateSubtree(&r.hero.rig.bones[c.start], m);
            for (int i = 0; i < kPoseBones; ++i) {
                const bool moved = std::find(c.moved.begin(), c.moved.end(), i) != c.moved.end();
                const VxV3d& p0 = before[i].matrix.pos;
                const VxV3d& p1 = r.hero.rig.bones[i].matrix.pos;
                // The offset from (3, 0, 2) is turned and the point added back: (4, 1, 2) has the
                // offset (1, 1, 0), which turns to (0, 1, -1) and ends at (3, 1, 1).
                const VxV3d expected{(p0.z - 2) + 3, p0.y, -(p0.x - 3) + 2};
                ExpectNear(p1, moved ? expected : p0, 1e-4f, "bone " + std::to_string(i));
                // An axis is a direction, so it is turned without the pivot.
                const VxV3d& a0 = before[i].matrix.at;
                ExpectNear(r.hero.rig.bones[i].matrix.at, moved ? VxV3d{a0.z, a0.y, -a0.x} : a0, 1e-5f,
                           "at of bone " + std::to_string(i));
            }
        }
    });
}

TEST(HeroPoseWalks, TranslateAndUnrotateHelpers) {
    HeroPoseHero hero;
    HeroPoseInit(&hero);
    for (HeroPoseBone& b : hero.rig.bones) b.matrix = PoseMatrix{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 2, 3}};
    PoseTranslateSubtree(&hero.rig.bones[kPoseSpine3], VxV3d{0, -1, 0.5f});
    // The gun hangs below spine 3 and takes the shift, while spine 2 is its parent and stays.
    ExpectNear(hero.rig.bones[kPoseLeftGun].matrix.pos, {1, 1, 3.5f}, 0, "gun");
    ExpectNear(hero.rig.bones[kPoseSpine2].matrix.pos, {1, 2, 3}, 0, "spine 2");

    // A frame turned a quarter about y, at (1, 2, 3).
    const PoseMatrix f{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {1, 2, 3}};
    // Each result is the dot product with one of the frame's axes: with right -7, with up 5 and
    // with at 2.
    ExpectNear(PoseUnrotateVector(f, {2, 5, 7}), {-7, 5, 2}, 0, "vector");
    // (p - pos) in the frame's axes, then + pos.
    ExpectNear(PoseUnrotatePoint(f, {3, 2, 3}), {1, 2, 5}, 0, "point");
    const PoseMatrix b{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {3, 2, 3}};
    // The axes are unrotated as vectors and the position as a point, so the position keeps f's own
    // place as its base.
    const PoseMatrix rel = PoseRelativeMatrix(f, b);
    ExpectNear(rel.right, {0, 0, 1}, 0, "right");
    ExpectNear(rel.at, {-1, 0, 0}, 0, "at");
    ExpectNear(rel.pos, {1, 2, 5}, 0, "pos");
}

TEST(HeroPoseWalks, SolveYawPutsTheAimLineOnTheTarget) {
    // The bone at the origin; the aim line through e along a.
    struct Case {
        const char* name;
        VxV3d e, a, target;
    };
    // Heights are mixed on purpose, since a yaw works in x and z alone. The aslant line reaches
    // the target after 5 units: 1 + 5 * 0.6 = 4 and -1 + 5 * 0.8 = 3.
    const Case cases[] = {
        {"on the line, ahead", {1, 0, 0}, {0, 0, 1}, {1, 0, 10}},
        {"on the line, aslant", {1, 3, -1}, {0.6f, 0, 0.8f}, {4, -2, 3}},
        {"off the line, right", {1, 0, 0}, {0, 0, 1}, {-3, 0, 10}},
        {"off the line, left", {1, 0, 0}, {0, 0, 1}, {6, 0, 8}},
        {"gun on the left", {-1, 0, 0}, {0, 0, 1}, {5, 0, 5}},
    };
    HeroPoseBone bone{};
    bone.matrix = PoseMatrix{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Builds the other axes from the aim. This needs a to be a level unit vector, as it is in
        // every case.
        const PoseMatrix m{{c.a.z, 0, -c.a.x}, {0, 1, 0}, c.a, c.e};
        const float yaw = PoseSolveYaw(&bone, m, c.target);
        // The line turned by the result about the vertical through the bone.
        const float cs = std::cos(yaw), sn = std::sin(yaw);
        // A positive yaw turns +z towards +x, the same sense as the hero's own yaw.
        auto turn = [&](const VxV3d& v) { return VxV3d{v.x * cs + v.z * sn, v.y, -v.x * sn + v.z * cs}; };
        const VxV3d e = turn(c.e), a = turn(c.a);
        // Zero when the target lies on the turned line as seen from above.
        const float cross = (c.target.x - e.x) * a.z - (c.target.z - e.z) * a.x;
        EXPECT_NEAR(cross, 0, 1e-4f);
        if (std::string(c.name).rfind("on the line", 0) == 0) {
            EXPECT_NEAR(yaw, 0, 1e-4f);
        }
    }
    // The pitch solve is the same in y and z.
    const PoseMatrix level{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0}};
    // The line runs 1 below the bone and the target is on it already, so no pitch is needed.
    EXPECT_NEAR(PoseSolvePitch(&bone, level, {0, -1, 5}), 0, 1e-5f);
    // A line through the bone itself gives no turn rather than a bad number.
    const PoseMatrix through{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
    // The target is 45 degrees off the line, yet the result must be exactly 0.
    EXPECT_EQ(PoseSolveYaw(&bone, through, {3, 0, 3}), 0.0f);
}

// The line of fire is flattened and brought back to unit length: (3, 5, 4) becomes (3, 0, 4) / 5.
TEST(HeroPoseWalks, YawFrameFollowsTheLineOfFire) {
    HeroPoseHero hero;
    HeroPoseInit(&hero);
    hero.rig.weaponFireMatrix.at = {3, 5, 4};
    hero.rig.bones[kPoseSpine1].matrix.pos = {1, 2, 3};
    const PoseMatrix f = PoseYawFrame(&hero, &hero.rig.bones[kPoseSpine1]);
    ExpectNear(f.at, {0.6f, 0, 0.8f}, 1e-6f, "at");
    // This right axis is (-at.z, 0, at.x), the opposite sign to the one built in the yaw test
    // above, so the two kinds of frame can't be swapped.
    ExpectNear(f.right, {-0.8f, 0, 0.6f}, 1e-6f, "right");
    ExpectNear(f.up, {0, 1, 0}, 0, "up");
    // The place comes from the bone; the weapon's matrix gives only the direction.
    ExpectNear(f.pos, {1, 2, 3}, 0, "pos");
}

}  // namespace
}  // namespace heropose_test
