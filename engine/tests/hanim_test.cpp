/*
 * Tests skeleton hierarchies: flat node arrays whose push and pop flags encode a tree, the
 * matrices computed from interpolated keys, and the frames that hold or follow them. Most tests
 * build a small rig or a bare hierarchy, write keys into its interpolator, update the matrices and
 * compare positions worked out by hand. The rest attach hierarchies to frames, write frame lists
 * to byte buffers, then read them back whole, malformed, cut short or short of memory. A hierarchy
 * must be set on a frame before its nodes can be attached, and a frame destroys the hierarchy it
 * holds, which decides who frees what throughout.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "animtestsupport.h"
#include "chunkbytes.h"
#include "vxframe.h"
#include "vxobjstream.h"
#include "worldtestsupport.h"

using namespace vxtest;

namespace hanim_test {
namespace {

// The two fixtures add nothing to AnimTest. They split the tests into suites, one for the
// hierarchy itself and one for its ties to frames and streams.
class Hierarchies : public AnimTest {};
class HierarchyFrames : public AnimTest {};

// Nodes are stored parent first. A push saves the current parent before the walk goes down into
// the node, for a sibling that comes later. A pop ends a chain, so the next node hangs on the
// parent saved last.
constexpr VxInt32 PUSH = vpHANIMPUSHPARENTMATRIX;
constexpr VxInt32 POP = vpHANIMPOPPARENTMATRIX;

// Keys of every node set directly: translation t_i, rotation q_i.
void pose(VpHierarchy *h, const std::vector<VxV3d> &t, const std::vector<VtQuat> &q = {})
{
    // The scheme has to be set before the loop, which writes through the standard key layout. A
    // failed assertion here leaves only this helper, not the calling test.
    ASSERT_TRUE(VtAnimInterpolatorSetScheme(h->interpolator, vpSTDKEYTYPEID));
    for (VxInt32 i = 0; i < h->numNodes; i++) {
        // The index is not checked, so t needs an entry for every node, and q must be either empty
        // or just as long.
        stdKey(h->interpolator, i)->t = t[size_t(i)];
        stdKey(h->interpolator, i)->q = q.empty() ? identityQuat() : q[size_t(i)];
    }
}

// Compares the position alone. A wrong rotation still shows up, because it moves the children of
// the rotated node.
void expectPos(const VxMatrix &m, VxV3d want, const std::string &what)
{
    EXPECT_NEAR(m.pos.x, want.x, 1e-5) << what;
    EXPECT_NEAR(m.pos.y, want.y, 1e-5) << what;
    EXPECT_NEAR(m.pos.z, want.z, 1e-5) << what;
}

// The replace mode makes the frame's own matrix a pure translation by v. The caller owns the frame
// until it is added to a parent.
VxFrame *translated(VxV3d v)
{
    VxFrame *f = VxFrameCreate();
    VxFrameTranslate(f, &v, vxCOMBINEREPLACE);
    return f;
}

// A skeleton 0 -> {1 -> {2}, 3} over frames: a grandparent G at z = 5
// holding the root R, R's children with node ids 10 to 13.
struct Rig {
    VxFrame *grand;
    VxFrame *frames[4];
    VpHierarchy *h;
    Rig(VxInt32 flags)
    {
        grand = translated({0, 0, 5});
        for (VxInt32 i = 0; i < 4; i++) {
            // The frames start far from any pose the keys give, so a test can tell a frame written
            // by the update from one left alone.
            frames[i] = translated({100, 100, 100});
            VpFrameSetNodeId(frames[i], 10 + i);
        }
        VxFrameAddChild(grand, frames[0]);
        VxFrameAddChild(frames[0], frames[1]);
        VxFrameAddChild(frames[1], frames[2]);
        VxFrameAddChild(frames[0], frames[3]);
        // Node 1 pushes because node 3 still needs node 0 as its parent. Node 2 is the end of that
        // branch and pops node 0 back. Node 3 is the last child and closes the list.
        const VxInt32 nodeFlags[4] = {0, PUSH, POP, POP};
        const VxInt32 ids[4] = {10, 11, 12, 13};
        h = VpHierarchyCreate(4, nodeFlags, ids, flags, 36);
        // The order matters: attaching takes only the hierarchy, so it has to find the frames
        // through the one it was set on, and the node ids must already be in place.
        VpHierarchySetOnFrame(frames[0], h);
        VpHierarchyAttachFrames(h);
        // Node 0 turns a quarter about z; everything else only moves.
        pose(h, {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {4, 0, 0}},
             {axisAngle({0, 0, 1}, 90), identityQuat(), identityQuat(), identityQuat()});
        // Attaching leaves the frames dirty. Syncing here gives them valid world matrices and lets
        // the tests see whether an update makes them dirty again.
        _vxFrameSyncDirty();
    }
    // Destroying the frames also destroys h, which the root frame holds, so tests must not destroy
    // it themselves.
    ~Rig() { VxFrameDestroyHierarchy(grand); }
};

// World positions of the rig's nodes under G at z = 5; node 0's quarter
// turn takes local x to y and local y to -x.
const VxV3d rigWorld[4] = {{1, 0, 5}, {-1, 0, 5}, {-1, 0, 8}, {1, 4, 5}};

// Checks the fields of a new hierarchy, then of a copy made from it without matrices. A whole
// hierarchy is its own parentHierarchy, unlike a sub-hierarchy, which points to the one it was cut
// from.
TEST_F(Hierarchies, CreateSetsNodesInterpolatorAndAlignedMatrices)
{
    const VxInt32 flags[3] = {PUSH, POP, 0};
    const VxInt32 ids[3] = {7, 8, 7};
    VpHierarchy *h = VpHierarchyCreate(3, flags, ids, 0x1000, 36);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->numNodes, 3);
    EXPECT_EQ(h->parentHierarchy, h);
    EXPECT_EQ(h->parentFrame, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h->matrices) % 16, 0u);
    EXPECT_EQ(VpHierarchyMatrices(h), h->matrices);
    EXPECT_EQ(h->nodes[2].nodeIndex, 2);
    EXPECT_EQ(h->nodes[1].flags, POP);
    EXPECT_EQ(h->interpolator->numNodes, 3);
    EXPECT_EQ(h->interpolator->maxKeySize, 36);
    // Id 7 occurs at nodes 0 and 2, and the lookup returns the first match. An unknown id gives
    // -1.
    EXPECT_EQ(VpHierarchyIndexOfId(h, 7), 0);
    EXPECT_EQ(VpHierarchyIndexOfId(h, 8), 1);
    EXPECT_EQ(VpHierarchyIndexOfId(h, 9), -1);

    VpHierarchy *copy = VpHierarchyCreateFromTemplate(h, vpHANIMHIERARCHYNOMATRICES, 36);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->matrices, nullptr);
    EXPECT_EQ(copy->matrixBlock, nullptr);
    for (VxInt32 i = 0; i < 3; i++) {
        EXPECT_EQ(copy->nodes[i].nodeId, ids[i]);
        EXPECT_EQ(copy->nodes[i].flags, flags[i]);
        EXPECT_EQ(copy->nodes[i].frame, nullptr);
    }
    EXPECT_EQ(VpHierarchyDestroy(copy), nullptr);
    VpHierarchyDestroy(h);
}

TEST_F(Hierarchies, PushesNestingDeeperThanTheStackAreRefused)
{
    // Every node pushes and none pops, so the depth equals the node count: 31 levels are accepted
    // and 32 refused. The vector has 33 entries for the last case below.
    std::vector<VxInt32> flags(33, PUSH);
    VpHierarchy *deepest = VpHierarchyCreate(31, flags.data(), nullptr, 0, 36);
    EXPECT_NE(deepest, nullptr);
    VpHierarchyDestroy(deepest);
    EXPECT_EQ(VpHierarchyCreate(32, flags.data(), nullptr, 0, 36), nullptr);
    // Pops in between keep the depth down.
    for (size_t i = 1; i < flags.size(); i += 2) {
        flags[i] = POP;
    }
    // With push and pop alternating, the depth never passes 1, so 33 nodes fit although 32
    // straight pushes did not. The limit is on nesting, not on the number of nodes.
    VpHierarchy *h = VpHierarchyCreate(33, flags.data(), nullptr, 0, 36);
    EXPECT_NE(h, nullptr);
    VpHierarchyDestroy(h);
}

TEST_F(Hierarchies, MatricesFollowTheTreeUnderTheRootFramesParent)
{
    Rig rig(0);
    // Three nested offsets of 100 under G at z = 5 put frame 2 at (300, 300, 305), well away from
    // node 2's (-1, 0, 8).
    const VxV3d before = rig.frames[2]->ltm.pos;
    ASSERT_TRUE(VpHierarchyUpdateMatrices(rig.h));
    for (VxInt32 i = 0; i < 4; i++) {
        expectPos(rig.h->matrices[i], rigWorld[i], "node " + std::to_string(i));
    }
    // Without the world flag the frames are left alone.
    expectPos(rig.frames[2]->ltm, before, "frame ltm");
    EXPECT_FALSE(VxFrameIsDirty(rig.grand));
}

TEST_F(Hierarchies, ALeafWithPushAndPopKeepsTheParentForItsSibling)
{
    // Nodes 1 to 3 are all children of node 0. Each of the first two saves node 0 and takes it
    // straight back, so the next one starts from it again. Without the push, the pop would have
    // nothing to return.
    const VxInt32 flags[4] = {0, PUSH | POP, PUSH | POP, POP};
    VpHierarchy *h = VpHierarchyCreate(4, flags, nullptr, 0, 36);
    pose(h, {{1, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}});
    ASSERT_TRUE(VpHierarchyUpdateMatrices(h));
    expectPos(h->matrices[1], {1, 1, 0}, "first leaf");
    expectPos(h->matrices[2], {1, 2, 0}, "second leaf");
    expectPos(h->matrices[3], {1, 3, 0}, "last leaf");
    VpHierarchyDestroy(h);
}

TEST_F(Hierarchies, AParentWaitingForSyncIsTakenFromModellingMatrices)
{
    // Moves the grandparent without syncing, so its stored world matrix still says z = 5. The
    // update has to notice the pending sync and work from the modelling matrices, or the root
    // would land at z = 5 instead of 10.
    Rig rig(0);
    VxV3d up{0, 0, 10};
    VxFrameTranslate(rig.grand, &up, vxCOMBINEREPLACE);
    // The move was made on the grandparent, yet its child reports dirty too: the state counts for
    // the whole frame hierarchy.
    ASSERT_TRUE(VxFrameIsDirty(rig.frames[0]));
    VpHierarchyUpdateMatrices(rig.h);
    expectPos(rig.h->matrices[0], {1, 0, 10}, "root under moved parent");
}

// Runs the same rig under different creation flags and checks the three places a result can go:
// the hierarchy's matrices, the frames' world matrices and the frames' modelling matrices.
TEST_F(Hierarchies, FrameUpdatesByFlags)
{
    struct Case {
        const char *what;
        VxInt32 flags;
        bool ltms;           // frames' world matrices written
        VxV3d ltm2;          // frame 2's world position when written
        bool modelling;      // frames' modelling matrices written
        bool matrixRelative; // matrices relative to the identity
    };
    // Leaving out the parent's z = 5 turns node 2's world position (-1, 0, 8) into (-1, 0, 3).
    const VxV3d local2{-1, 0, 3}; // node 2 relative to the identity
    const Case cases[] = {
        {"world", 0x2000, true, rigWorld[2], false, false},
        {"modelling", 0x1000, false, {}, true, false},
        {"local space", 0x4000, false, {}, false, true},
        {"local space and world", 0x6000, true, rigWorld[2], false, true},
        {"frames only, world", 0x2002, true, rigWorld[2], false, false},
    };
    for (const Case &c : cases) {
        Rig rig(c.flags);
        const VxV3d before = rig.frames[2]->ltm.pos;
        ASSERT_TRUE(VpHierarchyUpdateMatrices(rig.h)) << c.what;
        if (c.flags & vpHANIMHIERARCHYNOMATRICES) {
            EXPECT_EQ(rig.h->matrices, nullptr) << c.what;
        } else {
            // In local space the matrices ignore the root frame's parent, but when the world flag
            // is set as well, the frames still get true world positions. That is why the two
            // expectations are kept apart.
            expectPos(rig.h->matrices[2], c.matrixRelative ? local2 : rigWorld[2], c.what);
        }
        expectPos(rig.frames[2]->ltm, c.ltms ? c.ltm2 : before, c.what);
        // Node 2's key is (0, 0, 3) relative to node 1, and that is what a written modelling
        // matrix holds. The world matrix keeps its old value in that case until the next sync.
        expectPos(rig.frames[2]->modelling, c.modelling ? VxV3d{0, 0, 3} : VxV3d{100, 100, 100},
                  c.what);
        // After world matrices are written, the frame is expected to carry 0x8 and the root 0x2.
        // Writing modelling matrices also sets 0x4 and 0x1. With neither, the root's two bits stay
        // 0.
        const VxUInt8 frameFlags = rig.frames[2]->object.privateFlags;
        const VxUInt8 rootFlags = rig.grand->object.privateFlags;
        if (c.ltms) {
            EXPECT_EQ(frameFlags & 0xC, 0x8) << c.what;
            EXPECT_EQ(rootFlags & 0x3, 0x2) << c.what;
        } else if (c.modelling) {
            EXPECT_EQ(frameFlags & 0xC, 0xC) << c.what;
            EXPECT_EQ(rootFlags & 0x3, 0x3) << c.what;
        } else {
            EXPECT_EQ(rootFlags & 0x3, 0) << c.what;
        }
        EXPECT_EQ(VxFrameIsDirty(rig.grand), c.ltms || c.modelling) << c.what;
    }
}

TEST_F(Hierarchies, SubHierarchiesCoverASubtreeAndStartFromTheNodeAbove)
{
    // 0 -> {1 -> {2, 3}, 4 -> {5}}
    const VxInt32 flags[6] = {0, PUSH, PUSH | POP, POP, 0, POP};
    // Node 1 pushes node 0, node 2 pushes and pops node 1, and node 3 pops node 0 for node 4. Node
    // 4 is the last child, so it pushes nothing.
    VpHierarchy *h = VpHierarchyCreate(6, flags, nullptr, 0, 36);
    pose(h, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 2}, {0, 5, 0}, {0, 0, 7}});
    VpHierarchyUpdateMatrices(h);
    struct Case {
        VxInt32 first, count, above;
    };
    // Columns are the node to cut at, the size of its subtree and the index of its parent. Cutting
    // at 1 takes nodes 1 to 3 with node 0 above. Cutting at the root has nothing above it, given
    // as -1.
    const Case cases[] = {{0, 6, -1}, {1, 3, 0}, {2, 1, 1}, {3, 1, 1}, {4, 2, 0}, {5, 1, 4}};
    for (const Case &c : cases) {
        VpHierarchy *sub = VpHierarchyCreateSub(h, c.first, 0, -1);
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(sub->numNodes, c.count) << c.first;
        EXPECT_EQ(sub->rootParentOffset, c.above) << c.first;
        EXPECT_EQ(sub->flags, vpHANIMHIERARCHYSUBHIERARCHY);
        // A sub-hierarchy borrows the node and matrix arrays of its parent, shifted by the first
        // node. It must therefore be destroyed before the parent.
        EXPECT_EQ(sub->nodes, h->nodes + c.first);
        EXPECT_EQ(sub->matrices, h->matrices + c.first);
        EXPECT_EQ(sub->parentHierarchy, h);
        EXPECT_EQ(sub->interpolator->offsetInParent, c.first);
        VpHierarchyDestroy(sub);
    }
    // The sub-hierarchy of node 4 starts from the parent's matrix of node 0.
    VpHierarchy *sub = VpHierarchyCreateSub(h, 4, 0, 36);
    // Only the sub-hierarchy's own keys change here. Since the matrices are shared, the results
    // appear in h: (1, 0, 0) + (0, 0, 1) gives (1, 0, 1) for node 4, and another (2, 0, 0) gives
    // (3, 0, 1) for node 5.
    pose(sub, {{0, 0, 1}, {2, 0, 0}});
    VpHierarchyUpdateMatrices(sub);
    expectPos(h->matrices[4], {1, 0, 1}, "sub root");
    expectPos(h->matrices[5], {3, 0, 1}, "sub child");
    VpHierarchyDestroy(sub);
    VpHierarchyDestroy(h);
}

TEST_F(Hierarchies, DestroyingASubHierarchyLeavesTheFrameItsParentHangsOn)
{
    // Node 0's frame is the rig's root, which holds the whole hierarchy.
    Rig rig(0);
    VpHierarchy *sub = VpHierarchyCreateSub(rig.h, 0, 0, -1);
    // The sub-hierarchy takes the frame of its first node as parentFrame, but that frame holds
    // rig.h. Destroying the sub-hierarchy may clear the frame's link only if the link points to
    // itself.
    EXPECT_EQ(sub->parentFrame, rig.frames[0]);
    VpHierarchyDestroy(sub);
    EXPECT_EQ(VpHierarchyOfFrame(rig.frames[0]), rig.h);
}

TEST_F(Hierarchies, AnAnimatedSkeletonMovesItsFrames)
{
    Rig rig(0x2000);
    // Node 1 slides from y 2 to y 6 over two seconds; the others keep the
    // rig's pose.
    const NodeKeys keys = {
        {{0, axisAngle({0, 0, 1}, 90), {1, 0, 0}}, {2, axisAngle({0, 0, 1}, 90), {1, 0, 0}}},
        slide({{0, 0}, {2, 0}}),
        {{0, identityQuat(), {0, 0, 3}}, {2, identityQuat(), {0, 0, 3}}},
        {{0, identityQuat(), {4, 0, 0}}, {2, identityQuat(), {4, 0, 0}}},
    };
    // The entry made by slide for node 1 is replaced below, so its values have no effect on the
    // test.
    NodeKeys moving = keys;
    moving[1] = {{0, identityQuat(), {0, 2, 0}}, {2, identityQuat(), {0, 6, 0}}};
    VtAnimAnimation *a = makeStdAnimation(moving, 2.0f);
    ASSERT_TRUE(VtAnimInterpolatorAttachAnimation(rig.h->interpolator, a));
    // One second is halfway through the two-second slide, so y runs from 2 to 4. Under node 0 at x
    // = 1 this gives x = 1 - 4 = -3, and node 2 follows with its own 3 along z.
    VtAnimInterpolatorAdvance(rig.h->interpolator, 1.0f);
    ASSERT_TRUE(VpHierarchyUpdateMatrices(rig.h));
    // Node 1 is 4 along local y of node 0, which is -x in the world.
    expectPos(rig.frames[1]->ltm, {-3, 0, 5}, "node 1");
    expectPos(rig.frames[2]->ltm, {-3, 0, 8}, "node 2");
    expectPos(rig.frames[3]->ltm, {1, 4, 5}, "node 3");
    VtAnimAnimationDestroy(a);
}

TEST_F(Hierarchies, ACutAtTheLastNodeStopsAtTheEnd)
{
    // There is no pop after the push at node 1, so a count that looks for the matching pop has to
    // stop at the end of the array. Nodes 1 and 2 remain, which makes 2.
    const VxInt32 flags[3] = {0, PUSH, 0};
    VpHierarchy *h = VpHierarchyCreate(3, flags, nullptr, 0, 36);
    VpHierarchy *sub = VpHierarchyCreateSub(h, 1, 0, -1);
    EXPECT_EQ(sub->numNodes, 2);
    // Index 3 is one past the last node and gives no sub-hierarchy.
    EXPECT_EQ(VpHierarchyCreateSub(h, 3, 0, -1), nullptr);
    VpHierarchyDestroy(sub);
    VpHierarchyDestroy(h);
}

// Frames and their extension.

TEST_F(HierarchyFrames, AttachBindsByIdAndTheLastFrameVisitedWins)
{
    Rig rig(0);
    for (VxInt32 i = 0; i < 4; i++) {
        EXPECT_EQ(rig.h->nodes[i].frame, rig.frames[i]);
    }
    EXPECT_TRUE(VxFrameIsDirty(rig.frames[0]) == 0);
    // The twin shares id 12 with frame 2 and sits below it, so the walk reaches it later and it
    // takes over node 2. The rig's destructor frees it with the other frames.
    VxFrame *twin = VxFrameCreate();
    VpFrameSetNodeId(twin, 12);
    VxFrameAddChild(rig.frames[2], twin);
    _vxFrameSyncDirty();
    VpHierarchyAttachFrames(rig.h);
    EXPECT_TRUE(VxFrameIsDirty(rig.frames[0]));
    EXPECT_EQ(rig.h->nodes[2].frame, twin);

    VpHierarchyDetachFrames(rig.h);
    for (VxInt32 i = 0; i < 4; i++) {
        EXPECT_EQ(rig.h->nodes[i].frame, nullptr);
    }
    // Binds a single node by its id and leaves the other nodes unbound.
    VpHierarchyAttachFrameIndex(rig.h, 1);
    EXPECT_EQ(rig.h->nodes[1].frame, rig.frames[1]);
    EXPECT_EQ(rig.h->nodes[0].frame, nullptr);
    VpHierarchyDetachFrameIndex(rig.h, 1);
    EXPECT_EQ(rig.h->nodes[1].frame, nullptr);
}

TEST_F(HierarchyFrames, SetOnFrameMovesTheParentFrame)
{
    VxFrame *f = VxFrameCreate();
    VpHierarchy *a = VpHierarchyCreate(1, nullptr, nullptr, 0, 36);
    VpHierarchy *b = VpHierarchyCreate(1, nullptr, nullptr, 0, 36);
    EXPECT_EQ(VpFrameNodeId(f), -1);
    EXPECT_EQ(VpHierarchyOfFrame(f), nullptr);
    VpHierarchySetOnFrame(f, a);
    EXPECT_EQ(a->parentFrame, f);
    // Setting b pushes a off the frame without destroying it. The test still owns a, and
    // destroying it must not disturb the frame's link to b.
    VpHierarchySetOnFrame(f, b);
    EXPECT_EQ(a->parentFrame, nullptr);
    EXPECT_EQ(VpHierarchyOfFrame(f), b);
    VpHierarchyDestroy(a);
    EXPECT_EQ(VpHierarchyOfFrame(f), b);
    VpHierarchyDestroy(b);
    EXPECT_EQ(VpHierarchyOfFrame(f), nullptr);
    // Destroying a frame destroys the hierarchy it holds.
    VpHierarchySetOnFrame(f, VpHierarchyCreate(2, nullptr, nullptr, 0, 36));
    VxFrameDestroy(f);
}

// The sizes include the 12-byte chunk header. A frame with an id writes version, id and a node
// count of zero, 12 bytes more. One with a whole hierarchy adds flags and key size, making 20, and
// 12 per node: 12 + 20 + 48 = 80 for the rig's root.
TEST_F(HierarchyFrames, ExtensionSizesFollowWhatTheFrameHolds)
{
    Rig rig(0x1000);
    VxFrame *plain = VxFrameCreate();
    VpHierarchy *sub = VpHierarchyCreateSub(rig.h, 1, 0, -1);
    VxFrame *holder = VxFrameCreate();
    VpHierarchySetOnFrame(holder, sub);
    EXPECT_EQ(VxPluginRegistryGetExtensionSize(&frameTKList, plain), 0);
    EXPECT_EQ(VxPluginRegistryGetExtensionSize(&frameTKList, rig.frames[1]), 12 + 12);
    // A sub-hierarchy is not stored, so its holder is sized like a frame that has no hierarchy.
    EXPECT_EQ(VxPluginRegistryGetExtensionSize(&frameTKList, holder), 12 + 12);
    EXPECT_EQ(VxPluginRegistryGetExtensionSize(&frameTKList, rig.frames[0]), 12 + 20 + 4 * 12);
    // Must come before the holder is destroyed, because a frame destroys the hierarchy it still
    // holds.
    VpHierarchyDestroy(sub);
    VxFrameDestroy(holder);
    VxFrameDestroy(plain);
}

// Writes root and its descendants as a frame list and returns the raw bytes. The list is only a
// temporary index, and the frames stay with the caller.
std::vector<VxUInt8> frameListBytes(VxFrame *root)
{
    VxFrameList list;
    VxFrameListInitialize(&list, root);
    auto bytes =
        written([&](VxStream *s) { ASSERT_NE(VxFrameListStreamWrite(&list, s), nullptr); });
    VxFrameListDeinitialize(&list);
    return bytes;
}

// Returns null when no frame list chunk is found or the read fails. The caller may use the list,
// and has to free it, only when the result is not null.
VxFrameList *readFrameList(VxStream *s, VxFrameList *list)
{
    if (!VxStreamFindChunk(s, vxID_FRAMELIST, nullptr, nullptr)) {
        return nullptr;
    }
    return VxFrameListStreamRead(s, list);
}

TEST_F(HierarchyFrames, FrameListsCarryNodeIdsAndTheHierarchy)
{
    Rig rig(0x1000);
    auto bytes = frameListBytes(rig.frames[0]);
    // The root's extension: version, id, count, flags, key size, nodes.
    const auto ext = Bytes()
                         .header(vpID_HANIMPLUGIN, 68)
                         .u32(0x100)
                         .u32(10)
                         .u32(4)
                         .u32(0x1000)
                         .u32(36)
                         .u32(10)
                         .u32(0)
                         .u32(0)
                         .u32(11)
                         .u32(1)
                         .u32(PUSH)
                         .u32(12)
                         .u32(2)
                         .u32(POP)
                         .u32(13)
                         .u32(3)
                         .u32(POP);
    // Looks for the exact extension bytes anywhere in the output, so the test does not depend on
    // the layout of the chunks around them. The 68 in the header is five words plus four nodes of
    // three words: 20 + 48.
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), ext.data.begin(), ext.data.end()),
              bytes.end());

    VxStream *s = openBytes(bytes);
    VxFrameList list;
    ASSERT_NE(readFrameList(s, &list), nullptr);
    VxStreamClose(s, nullptr);
    ASSERT_EQ(list.numFrames, 4);
    VxFrame *root = list.frames[0];
    VpHierarchy *h = VpHierarchyOfFrame(root);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->parentFrame, root);
    EXPECT_EQ(h->flags, 0x1000);
    EXPECT_EQ(h->interpolator->maxKeySize, 36);
    EXPECT_NE(h->matrices, nullptr);
    // Reading restores ids, indices and flags but binds no frames. The caller has to attach them
    // once the whole tree exists.
    for (VxInt32 i = 0; i < 4; i++) {
        EXPECT_EQ(h->nodes[i].nodeId, rig.h->nodes[i].nodeId);
        EXPECT_EQ(h->nodes[i].nodeIndex, i);
        EXPECT_EQ(h->nodes[i].flags, rig.h->nodes[i].flags);
        EXPECT_EQ(h->nodes[i].frame, nullptr);
    }
    VpHierarchyAttachFrames(h);
    for (VxInt32 i = 0; i < 4; i++) {
        ASSERT_NE(h->nodes[i].frame, nullptr);
        EXPECT_EQ(VpFrameNodeId(h->nodes[i].frame), 10 + i);
    }
    VxFrameDestroyHierarchy(root);
    VxFrameListDeinitialize(&list);
}

// A one-frame list whose frame carries the given extension payload.
std::vector<VxUInt8> oneFrame(const Bytes &payload)
{
    Bytes b;
    // The struct is the frame count (4 bytes) and one 56-byte frame: twelve floats for an identity
    // rotation at the origin, then two words. The extension's size counts the inner chunk's
    // 12-byte header as well.
    b.header(vxID_STRUCT, 4 + 56).u32(1);
    b.f32(1).f32(0).f32(0).f32(0).f32(1).f32(0).f32(0).f32(0).f32(1).f32(0).f32(0).f32(0);
    b.u32(0xFFFFFFFFu).u32(0);
    b.header(vxID_EXTENSION, 12 + payload.size()).header(vpID_HANIMPLUGIN, payload.size());
    b.append(payload);
    return Bytes().header(vxID_FRAMELIST, b.size()).append(b).data;
}

// Feeds damaged payloads to the reader, which must return null, post the expected error and give
// back what it allocated. The later blocks are odd payloads that must still load.
TEST_F(HierarchyFrames, BadExtensionsFailTheRead)
{
    struct Case {
        const char *what;
        Bytes payload;
        VxInt32 code; // VX_E_NOERROR: failed without an error
    };
    // Well formed except for its depth: 32 pushes without a pop, one more than a hierarchy
    // accepts.
    Bytes deep;
    deep.u32(0x100).u32(1).u32(32).u32(0).u32(36);
    for (VxUInt32 i = 0; i < 32; i++) {
        deep.u32(i).u32(i).u32(PUSH);
    }
    const Case cases[] = {
        {"version 255", Bytes().u32(0xFF).u32(1).u32(0), VX_E_NOERROR},
        {"version 257", Bytes().u32(0x101).u32(1).u32(0), VX_E_NOERROR},
        {"nodes past the chunk", Bytes().u32(0x100).u32(1).u32(1000000).u32(0).u32(36), VX_E_READ},
        {"negative count", Bytes().u32(0x100).u32(1).u32(0xFFFFFFFFu).u32(0).u32(36), VX_E_READ},
        {"too short for its head", Bytes().u32(0x100).u32(1), VX_E_READ},
        {"pushes nested too deep", deep, VX_E_READ},
        {"key size beyond any scheme's",
         Bytes().u32(0x100).u32(1).u32(1).u32(0).u32(0x7FFFFFFF).u32(1).u32(0).u32(0), VX_E_READ},
        {"negative key size",
         Bytes().u32(0x100).u32(1).u32(1).u32(0).u32(0xFFFFFFF0u).u32(1).u32(0).u32(0), VX_E_READ},
    };
    for (const Case &c : cases) {
        auto bytes = oneFrame(c.payload);
        // Taken after the bytes are built and before the stream is opened, so the comparison
        // covers the stream and whatever the reader allocated.
        long live = MemoryCounter::live();
        VxStream *s = openBytes(bytes);
        VxFrameList list;
        EXPECT_EQ(readFrameList(s, &list), nullptr) << c.what;
        VxStreamClose(s, nullptr);
        EXPECT_EQ(takeError().code, c.code) << c.what;
        EXPECT_EQ(MemoryCounter::live(), live) << c.what;
    }
    // A stored hierarchy marked as a sub-hierarchy is read as a whole one,
    // owning its nodes and matrices.
    {
        auto marked =
            oneFrame(Bytes().u32(0x100).u32(4).u32(1).u32(0x1001).u32(36).u32(4).u32(0).u32(0));
        VxStream *s = openBytes(marked);
        VxFrameList list;
        ASSERT_NE(readFrameList(s, &list), nullptr);
        VxStreamClose(s, nullptr);
        VpHierarchy *h = VpHierarchyOfFrame(list.frames[0]);
        ASSERT_NE(h, nullptr);
        // The stored flags 0x1001 lose their lowest bit on reading. Kept, it would mark the
        // hierarchy as borrowing arrays from a parent that does not exist.
        EXPECT_EQ(h->flags, 0x1000);
        EXPECT_NE(h->matrixBlock, nullptr);
        VxFrameDestroyHierarchy(list.frames[0]);
        VxFrameListDeinitialize(&list);
    }
    // Two hierarchy chunks on one frame: the second replaces the first,
    // which is freed with nothing else owning it.
    {
        const Bytes one = Bytes().u32(0x100).u32(4).u32(1).u32(0).u32(36).u32(4).u32(0).u32(0);
        Bytes b;
        b.header(vxID_STRUCT, 4 + 56).u32(1);
        b.f32(1).f32(0).f32(0).f32(0).f32(1).f32(0).f32(0).f32(0).f32(1).f32(0).f32(0).f32(0);
        b.u32(0xFFFFFFFFu).u32(0);
        // Two complete chunks of 12 + 32 bytes each, since the payload is eight words.
        b.header(vxID_EXTENSION, 2 * (12 + one.size()));
        b.header(vpID_HANIMPLUGIN, one.size()).append(one);
        b.header(vpID_HANIMPLUGIN, one.size()).append(one);
        auto twice = Bytes().header(vxID_FRAMELIST, b.size()).append(b).data;
        long live = MemoryCounter::live();
        VxStream *s = openBytes(twice);
        VxFrameList list;
        ASSERT_NE(readFrameList(s, &list), nullptr);
        VxStreamClose(s, nullptr);
        ASSERT_NE(VpHierarchyOfFrame(list.frames[0]), nullptr);
        VxFrameDestroyHierarchy(list.frames[0]);
        VxFrameListDeinitialize(&list);
        EXPECT_EQ(MemoryCounter::live(), live);
    }
    // A longer chunk than the fields is read past to its end.
    auto bytes = oneFrame(Bytes().u32(0x100).u32(3).u32(0).u32(0xABCD));
    // The payload is 16 bytes with a node count of 0, so three words are used. The fourth has to
    // be skipped by the chunk's size, not taken for the start of another chunk.
    VxStream *s = openBytes(bytes);
    VxFrameList list;
    ASSERT_NE(readFrameList(s, &list), nullptr);
    VxStreamClose(s, nullptr);
    EXPECT_EQ(VpFrameNodeId(list.frames[0]), 3);
    VxFrameDestroyHierarchy(list.frames[0]);
    VxFrameListDeinitialize(&list);
}

TEST_F(HierarchyFrames, EveryCutFrameListFailsWithoutLeaks)
{
    // The rig lives in an inner scope and is gone before the first read, leaving the bytes alone.
    std::vector<VxUInt8> bytes;
    {
        Rig rig(0);
        bytes = frameListBytes(rig.frames[0]);
    }
    VxFrameList list;
    // The first callback reads a prefix; the second frees the frames and then the list of a read
    // that returned one.
    everyPrefixFails<VxFrameList>(
        bytes, [&](VxStream *s) { return readFrameList(s, &list); },
        [](VxFrameList *l) {
            VxFrameDestroyHierarchy(l->frames[0]);
            VxFrameListDeinitialize(l);
        });
}

TEST_F(HierarchyFrames, ReadsThatRunOutOfMemoryLeakNothing)
{
    std::vector<VxUInt8> bytes;
    {
        Rig rig(0);
        bytes = frameListBytes(rig.frames[0]);
    }
    bool sawFailure = false;
    // Moves the failing allocation one step further on each pass, so successive passes break the
    // read at different points.
    for (long n = 0; n < 40; n++) {
        long live = MemoryCounter::live();
        MemoryCounter::failAfter = n;
        VxStream *s = openBytes(bytes);
        VxFrameList list;
        VxFrameList *got = readFrameList(s, &list);
        VxStreamClose(s, nullptr);
        // Turns the forced failures off before the checks and the clean-up, and the pending error
        // is taken so that the next pass starts without one.
        MemoryCounter::failAfter = -1;
        takeError();
        if (got != nullptr) {
            // The frames are read; a hierarchy that could not be made is
            // simply missing.
            VpHierarchy *h = VpHierarchyOfFrame(list.frames[0]);
            if (h == nullptr) {
                sawFailure = true;
            } else {
                EXPECT_EQ(h->numNodes, 4);
            }
            EXPECT_EQ(list.numFrames, 4);
            EXPECT_EQ(VpFrameNodeId(list.frames[0]), 10);
            VxFrameDestroyHierarchy(list.frames[0]);
            VxFrameListDeinitialize(&list);
        }
        EXPECT_EQ(MemoryCounter::live(), live) << n;
    }
    // Proves that the range of n really reached a pass where the frames loaded and the hierarchy
    // did not.
    EXPECT_TRUE(sawFailure);
}

TEST_F(HierarchyFrames, ClonesGetTheirOwnHierarchyButNotSubHierarchies)
{
    Rig rig(0x1000);
    VpHierarchy *sub = VpHierarchyCreateSub(rig.h, 1, 0, -1);
    // Gives frame 1 a hierarchy that borrows from rig.h. A clone carrying it over would share
    // arrays with the original skeleton.
    VpHierarchySetOnFrame(rig.frames[1], sub);
    VxFrame *copy = VxFrameCloneHierarchy(rig.frames[0]);
    ASSERT_NE(copy, nullptr);
    VpHierarchy *h = VpHierarchyOfFrame(copy);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(h, rig.h);
    EXPECT_EQ(h->parentFrame, copy);
    EXPECT_EQ(h->numNodes, 4);
    EXPECT_EQ(h->flags, 0x1000);
    EXPECT_EQ(h->nodes[1].flags, PUSH);
    EXPECT_EQ(h->nodes[3].nodeId, 13);
    // The rig's nodes are bound, yet those of the clone are not. It has to be attached to its own
    // frames before it can drive them.
    EXPECT_EQ(h->nodes[0].frame, nullptr);
    EXPECT_EQ(VpFrameNodeId(copy), 10);
    // The copy of frame 1 has its id and no sub-hierarchy.
    VxFrame *copy1 = copy->child;
    EXPECT_EQ(VpFrameNodeId(copy1), 11);
    EXPECT_EQ(VpHierarchyOfFrame(copy1), nullptr);
    // Destroying the sub-hierarchy also takes it off frame 1, so the rig's destructor does not
    // meet it again.
    VpHierarchyDestroy(sub);
    VxFrameDestroyHierarchy(copy);
}

} // namespace

} // namespace hanim_test
