// The PS2 material node: building its description, compiling it into
// batch layouts, and configuring the compiled node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ps2allmat.h"
#include "skyvu1code.h"
#include "testsupport.h"

using namespace vxtest;

namespace ps2allmat_test {
namespace {

// Each test edits a material node while its pipeline is locked, then unlocks the pipeline to
// compile it. The pipelines are kept here so that TearDown destroys them even after a failed
// check.
class Ps2AllMatTest : public EngineTest {
protected:
    std::vector<VxPipeline *> pipelines;

    void TearDown() override
    {
        for (VxPipeline *p : pipelines) {
            VxPipelineDestroy(p);
        }
        EngineTest::TearDown();
    }
    // A locked pipeline of one material node; its node.
    VxPipelineNode *lockedNode(VxPipeline **out = nullptr)
    {
        VxPipeline *p = VxPipelineCreate();
        EXPECT_NE(p, nullptr);
        pipelines.push_back(p);
        EXPECT_EQ(VxPipelineLock(p), p);
        // Receives the index of the added fragment's first node, by which the node is then looked
        // up.
        VxUInt32 first = 0;
        EXPECT_EQ(VxPipelineAddFragment(p, &first, VxPs2AllMatNodeDefinition(), nullptr), p);
        if (out != nullptr) {
            *out = p;
        }
        return VxPipelineGetNode(p, first);
    }
    // The usual four opaque clusters: positions, uv, colours, normals.
    static void addWorldClusters(VxPipelineNode *node)
    {
        // A failed ASSERT returns from this helper only; the calling test carries on with the
        // clusters added so far.
        ASSERT_EQ(VxPs2AllMatAddCluster(node, &vxClPS2xyz, vxPS2ALLMATXYZ), node);
        ASSERT_EQ(VxPs2AllMatAddCluster(node, &vxClPS2uv, vxPS2ALLMATUV), node);
        ASSERT_EQ(VxPs2AllMatAddCluster(node, &vxClPS2rgba, vxPS2ALLMATRGBA), node);
        ASSERT_EQ(VxPs2AllMatAddCluster(node, &vxClPS2normal, vxPS2ALLMATNORMAL), node);
    }
    // Unlocks and returns the compiled node's private data (null: refused).
    VxPs2AllMatNodeData *compile(VxPipeline *p, VxPipelineNode **nodeOut = nullptr)
    {
        // Unlocking is what compiles the description, so a refused one shows up here as a failed
        // unlock.
        if (VxPipelineUnlock(p) != p) {
            return nullptr;
        }
        // The node is looked up again by index instead of reusing the pointer from before the
        // unlock. Index 0 is enough because the pipeline holds a single node.
        VxPipelineNode *node = VxPipelineGetNode(p, 0);
        if (nodeOut != nullptr) {
            *nodeOut = node;
        }
        return static_cast<VxPs2AllMatNodeData *>(node->privateData);
    }
};

// Batch layouts of the usual pipe kinds.
TEST_F(Ps2AllMatTest, BatchLayoutsFollowBufferSizesAndKinds)
{
    enum Kind { Default, Triangles, Lines, Points, Referenced };
    struct Case {
        const char *name;
        Kind kind;
        VxUInt32 a, b; // the setter's counts
        // Expected results: vertices per batch, batches per segment and morph vertices per batch,
        // first for lists and then for strips.
        VxUInt32 list, listBatches, listMorph;
        VxUInt32 strip, stripBatches, stripMorph;
        VxUInt8 allOpaque;
    };
    // A buffer of 4 * 69 = 276 quadwords holds 69 vertices of stride 4. The plain strip figure 68
    // is the largest multiple of 4 within that, and the triangle list figure 60 the largest
    // multiple of 12. The line setter gives lists 4 * 2 * 34 = 272 quadwords, which is 68
    // vertices.
    const Case cases[] = {
        {"default sizes", Default, 0, 0, 60, 431, 36, 68, 383, 44, 1},
        {"triangle setter", Triangles, 69, 23, 60, 431, 36, 68, 383, 44, 1},
        {"lines", Lines, 69, 34, 68, 383, 44, 68, 383, 44, 1},
        {"points", Points, 69, 0, 68, 383, 44, 68, 383, 44, 1},
        // Positions sent by reference: one overlap kept, one batch a segment.
        {"reference cluster", Referenced, 0, 0, 60, 1, 36, 66, 1, 46, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VxPipeline *p = nullptr;
        VxPipelineNode *node = lockedNode(&p);
        // This lacks the 0x2000 bit that the ordinary position cluster has in 0x68002001, which is
        // why allOpaque is 0 in that case. It is static because the node's description keeps a
        // pointer to the definition and not a copy.
        static VxClusterDefinition refXyz = {"refxyz.csl", 0, 0x68000001u, "PS2"};
        ASSERT_EQ(VxPs2AllMatAddCluster(node, c.kind == Referenced ? &refXyz : &vxClPS2xyz, 0),
                  node);
        ASSERT_EQ(VxPs2AllMatAddCluster(node, &vxClPS2uv, vxPS2ALLMATUV), node);
        ASSERT_EQ(VxPs2AllMatAddCluster(node, &vxClPS2rgba, vxPS2ALLMATRGBA), node);
        ASSERT_EQ(VxPs2AllMatAddCluster(node, &vxClPS2normal, vxPS2ALLMATNORMAL), node);
        // The default and reference cases call no setter, so the node's own sizes apply. The
        // triangle case passes 69 and 23 and must reach the same layouts as the defaults.
        if (c.kind == Triangles) {
            ASSERT_EQ(VxPs2AllMatSetTriangleBufferSizes(node, 4, c.a, c.b), node);
        } else if (c.kind == Lines) {
            ASSERT_EQ(VxPs2AllMatSetLineBufferSizes(node, 4, c.a, c.b), node);
        } else if (c.kind == Points) {
            ASSERT_EQ(VxPs2AllMatSetPointBufferSizes(node, 4, c.a), node);
        }
        VxPipelineNode *compiled = nullptr;
        VxPs2AllMatNodeData *d = compile(p, &compiled);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->allOpaque, c.allOpaque);
        // Four clusters at one quadword each make the stride 4.
        EXPECT_EQ(d->stride, 4);
        EXPECT_EQ(d->listLayout.verticesPerBatch, c.list);
        EXPECT_EQ(d->listLayout.batchesPerSegment, c.listBatches);
        EXPECT_EQ(d->listLayout.morphVerticesPerBatch, c.listMorph);
        EXPECT_EQ(d->stripLayout.verticesPerBatch, c.strip);
        EXPECT_EQ(d->stripLayout.batchesPerSegment, c.stripBatches);
        EXPECT_EQ(d->stripLayout.morphVerticesPerBatch, c.stripMorph);
        // The argument picks the layout: 0x1 and 0x8 are answered from the strip layout, 0x2 from
        // the list layout.
        EXPECT_EQ(VxPs2AllMatGetVerticesPerBatch(compiled, 0x1), c.strip);
        EXPECT_EQ(VxPs2AllMatGetVerticesPerBatch(compiled, 0x8), c.strip);
        EXPECT_EQ(VxPs2AllMatGetVerticesPerBatch(compiled, 0x2), c.list);
        // Positions within the vertex: xyz 0, uv 1, rgba 2, normal 3.
        EXPECT_EQ(d->listLayout.clusters[vxPS2ALLMATUV].position, 1);
        // Positions count only the clusters present. The XYZW slot lies between positions and uv
        // but is empty, so uv still comes directly after xyz.
        EXPECT_EQ(d->listLayout.clusters[vxPS2ALLMATNORMAL].position, 3);
        // The end entry has the opaque bit even in the reference case, where the position cluster
        // itself does not.
        EXPECT_EQ(d->clusterTable[vxPS2ALLMATENDXYZ].attributes, 0x68002001u);
        EXPECT_EQ(d->clusterTable[vxPS2ALLMATENDNORMAL].elementWords, 1u);
        EXPECT_EQ(d->clusterTable[vxPS2ALLMATUV].elementWords, 2u);
        EXPECT_EQ(d->clusterTable[vxPS2ALLMATXYZW].attributes, 0u);
    }
}

TEST_F(Ps2AllMatTest, AddClusterChecksSlotFormats)
{
    // Each definition breaks one rule. xyzOther has the same attribute word as the accepted
    // position cluster and differs only in its attribute set; noCommand differs from it in the top
    // byte.
    static VxClusterDefinition rgbaSigned = {"s.csl", 0, 0x6E002001u, "PS2"};
    static VxClusterDefinition xyzOther = {"o.csl", 0, 0x68002001u, "D3D"};
    static VxClusterDefinition noCommand = {"n.csl", 0, 0x01002001u, "PS2"};
    static VxClusterDefinition userOther = {"u.csl", 0, 0x6C000007u, "OGL"};
    // Accepted and recorded are separate because a foreign user cluster is let through without
    // error, yet its slot is not filled.
    struct Case {
        const char *name;
        VxClusterDefinition *cluster;
        VxUInt32 slot;
        bool accepted;
        bool recorded;
    };
    const Case cases[] = {
        {"rgba needs the unsigned bit", &rgbaSigned, vxPS2ALLMATRGBA, false, false},
        {"rgba", &vxClPS2rgba, vxPS2ALLMATRGBA, true, true},
        {"other attribute set", &xyzOther, vxPS2ALLMATXYZ, false, false},
        {"no unpack command", &noCommand, vxPS2ALLMATXYZ, false, false},
        {"slot past the user slots", &vxClPS2user1, 10, false, false},
        {"null cluster", nullptr, vxPS2ALLMATXYZ, false, false},
        {"foreign user cluster", &userOther, 6, true, false},
        {"user cluster", &vxClPS2user2, 7, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh node for each case keeps an earlier cluster from being mistaken for the one
        // under test.
        VxPipelineNode *node = lockedNode();
        EXPECT_EQ(VxPs2AllMatAddCluster(node, c.cluster, c.slot), c.accepted ? node : nullptr);
        const auto *d = static_cast<const VxPs2AllMatPipeData *>(VxPipelineNodeGetInitData(node));
        // The slot test keeps the row with slot 10 from reading past the array. In the null
        // cluster row an empty slot would compare equal, so that row also shows that a refused
        // first call leaves the node without init data.
        const bool recorded = d != nullptr && c.slot < 10 && d->clusters[c.slot] == c.cluster;
        EXPECT_EQ(recorded, c.recorded);
    }
    EXPECT_EQ(VxPs2AllMatAddCluster(nullptr, &vxClPS2xyz, 0), nullptr);
}

// A refused description fails the unlock and leaves a message naming the
// cluster.
TEST_F(Ps2AllMatTest, RefusedDescriptionsFailTheUnlock)
{
    // The low bits make the conflicts: 0x11 joins required (0x1) with placeholder (0x10), and
    // 0x2003 joins read (0x2) with opaque (0x2000). userReq is required but not written, dontFill
    // has 0x8 without write, and the last has no attribute bits at all.
    static VxClusterDefinition reqPlace = {"both.csl", 0, 0x68000011u, "PS2"};
    static VxClusterDefinition readOpaque = {"ro.csl", 0, 0x68002003u, "PS2"};
    static VxClusterDefinition userReq = {"ureq.csl", 0, 0x6C000001u, "PS2"};
    static VxClusterDefinition dontFill = {"df.csl", 0, 0x6C002009u, "PS2"};
    static VxClusterDefinition nothing = {"none.csl", 0, 0x6C000000u, "PS2"};
    // At 600 characters the name alone is longer than the message may be. The string is static so
    // that the pointer taken from it below stays valid as long as the definition.
    static std::string longName(600, 'n');
    static VxClusterDefinition longBoth = {longName.c_str(), 0, 0x68000011u, "PS2"};
    struct Case {
        const char *name;
        VxClusterDefinition *cluster;
        VxUInt32 slot;
        const char *message; // a part of the message
    };
    const Case cases[] = {
        {"required and placeholder", &reqPlace, 0, "cluster both.csl has both CL_ATTRIB_REQUIRED"},
        {"read and opaque", &readOpaque, 0, "cluster ro.csl has both (CL_ATTRIB_READ"},
        {"user cluster not written", &userReq, 6, "user clusters must have attributes"},
        {"dontfill without write", &dontFill, 1, "non-user clusters with CL_ATTRIB_DONTFILL"},
        {"no known attribute", &nothing, 1, "XYZW cluster has unrecognised attributes"},
        {"very long name", &longBoth, 0, "has both CL_ATTRIB_REQUIRED"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VxPipeline *p = nullptr;
        VxPipelineNode *node = lockedNode(&p);
        // Adding succeeds in every case: contradictory attributes are only found when the unlock
        // compiles the description.
        ASSERT_EQ(VxPs2AllMatAddCluster(node, c.cluster, c.slot), node);
        EXPECT_EQ(compile(p), nullptr);
        const std::string message = _vxPs2AllMatLastMessage();
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // The message stays under 256 characters. For the long name the text after it must still
        // be found, so the name is cut and the explanation kept.
        EXPECT_LT(message.size(), 256u);
    }
    // Stride 5 with four clusters; no cluster at all; no description.
    VxPipeline *p = nullptr;
    VxPipelineNode *node = lockedNode(&p);
    addWorldClusters(node);
    // The setter takes stride 5 without comparing it with the clusters; the mismatch with four
    // one-quadword clusters is left for the unlock to refuse.
    ASSERT_EQ(VxPs2AllMatSetTriangleBufferSizes(node, 5, 69, 23), node);
    EXPECT_EQ(compile(p), nullptr);
    node = lockedNode(&p);
    // Setting the sizes creates a description, so this case has one with every slot empty, unlike
    // the next, where nothing was ever set.
    ASSERT_EQ(VxPs2AllMatSetTriangleBufferSizes(node, 4, 69, 23), node);
    EXPECT_EQ(compile(p), nullptr);
    lockedNode(&p);
    EXPECT_EQ(compile(p), nullptr);
}

TEST_F(Ps2AllMatTest, BufferSizeSettersKeepOnePrimitiveKind)
{
    VxPipelineNode *node = lockedNode();
    EXPECT_EQ(VxPs2AllMatSetTriangleBufferSizes(node, 4, 2, 10), nullptr); // strips need 3
    EXPECT_EQ(VxPs2AllMatSetTriangleBufferSizes(node, 0, 3, 10), nullptr);
    // Succeeds on the same node after two refusals, so a refused call does not fix the primitive
    // kind.
    ASSERT_EQ(VxPs2AllMatSetTriangleBufferSizes(node, 4, 50, 10), node);
    // d points at the node's live description, so the checks after the refused calls below would
    // see any change those calls made.
    const auto *d = static_cast<const VxPs2AllMatPipeData *>(VxPipelineNodeGetInitData(node));
    ASSERT_NE(d, nullptr);
    // Triangles set the bits 3 and lines the bits 12. The two do not overlap, which lets a setter
    // notice that another kind was chosen earlier.
    EXPECT_EQ(d->primitiveKinds, 3u);
    // Sizes are in quadwords: a strip of 50 vertices takes 4 * 50 = 200, and 10 triangles take 4 *
    // 3 * 10 = 120.
    EXPECT_EQ(d->stripBufferSize, 200u);
    EXPECT_EQ(d->listBufferSize, 120u);
    EXPECT_EQ(VxPs2AllMatSetLineBufferSizes(node, 4, 50, 10), nullptr);
    EXPECT_EQ(VxPs2AllMatSetPointBufferSizes(node, 4, 10), nullptr);
    EXPECT_EQ(d->primitiveKinds, 3u);

    // A new node is needed, because the first one now belongs to triangles.
    node = lockedNode();
    // Two vertices are enough for a line strip where triangles need three. The strip takes 3 * 2 =
    // 6 quadwords and 10 separate lines take 3 * 2 * 10 = 60.
    ASSERT_EQ(VxPs2AllMatSetLineBufferSizes(node, 3, 2, 10), node);
    d = static_cast<const VxPs2AllMatPipeData *>(VxPipelineNodeGetInitData(node));
    EXPECT_EQ(d->primitiveKinds, 12u);
    EXPECT_EQ(d->stripBufferSize, 6u);
    EXPECT_EQ(d->listBufferSize, 60u);
    EXPECT_EQ(VxPs2AllMatSetTriangleBufferSizes(node, 4, 50, 10), nullptr);
    EXPECT_EQ(VxPs2AllMatSetPointBufferSizes(node, 4, 10), nullptr);
}

// Empty callbacks that are only compared by address. The instance callback has a signature of its
// own, which is how one of the wrong kind can be told apart.
void testInstanceTest(VxPs2AllPipeData *) {}
void testBridge(VxPs2AllPipeData *) {}
void testPostMesh(VxPs2AllPipeData *) {}
VxBool testInstance(VxPs2AllPipeData *, void **) { return 1; }

TEST_F(Ps2AllMatTest, CompiledNodeConfiguration)
{
    VxPipeline *p = nullptr;
    addWorldClusters(lockedNode(&p));
    VxPipelineNode *node = nullptr;
    VxPs2AllMatNodeData *d = compile(p, &node);
    ASSERT_NE(d, nullptr);
    // Defaults: offset 276, 32 empty programs, no callbacks.
    EXPECT_EQ(d->vifOffset, 276u);
    VxUInt32 count = 0;
    // The default array is remembered so that the test can later check that this same array comes
    // back.
    const void *const *code = VxPs2AllMatGetVuCode(node, &count);
    ASSERT_EQ(count, 32u);
    for (VxUInt32 i = 0; i < count; i++) {
        EXPECT_EQ(code[i], _vxSkyVU1CodeBlock(vxSKYVU1EMPTY)) << i;
    }
    EXPECT_EQ(d->instanceTestCallback, nullptr);
    EXPECT_EQ(d->bridgeCallback, nullptr);

    // Callbacks 2-4 refuse null; a callback of another kind is refused.
    EXPECT_EQ(VxPs2AllMatSetCallback(node, vxPS2ALLMATCALLBACKINSTANCE, testInstance), node);
    // The refused null leaves the earlier callback in place, as the next check shows.
    EXPECT_EQ(VxPs2AllMatSetCallback(node, vxPS2ALLMATCALLBACKINSTANCE, nullptr), nullptr);
    EXPECT_EQ(d->instanceCallback, &testInstance);
    // Refused for its signature: the instance test slot takes a function without the second
    // parameter and without a result.
    EXPECT_EQ(VxPs2AllMatSetCallback(node, vxPS2ALLMATCALLBACKINSTANCETEST, testInstance), nullptr);
    EXPECT_EQ(VxPs2AllMatSetCallback(node, vxPS2ALLMATCALLBACKINSTANCE, testBridge), nullptr);
    EXPECT_EQ(VxPs2AllMatSetCallback(node, vxPS2ALLMATCALLBACKINSTANCETEST, testInstanceTest),
              node);
    // Unlike the instance callback, the instance test is optional, so null clears it.
    EXPECT_EQ(VxPs2AllMatSetCallback(node, vxPS2ALLMATCALLBACKINSTANCETEST, nullptr), node);
    EXPECT_EQ(d->instanceTestCallback, nullptr);
    EXPECT_EQ(VxPs2AllMatSetCallback(node, vxPS2ALLMATCALLBACKBRIDGE, testBridge), node);
    EXPECT_EQ(VxPs2AllMatSetCallback(node, vxPS2ALLMATCALLBACKPOSTMESH, testPostMesh), node);
    EXPECT_EQ(d->bridgeCallback, &testBridge);
    EXPECT_EQ(d->postMeshCallback, &testPostMesh);
    // 6 is not a callback type the node knows, so it is refused even though the function itself
    // suits the bridge slot.
    EXPECT_EQ(VxPs2AllMatSetCallback(node, VxPs2AllMatCallbackType(6), testBridge), nullptr);
    EXPECT_EQ(VxPs2AllMatSetCallback(nullptr, vxPS2ALLMATCALLBACKBRIDGE, testBridge), nullptr);

    // Code arrays: a given one needs entries; null restores the default.
    static const void *const mine[2] = {&count, &d};
    EXPECT_EQ(VxPs2AllMatSetVuCode(node, mine, 0), nullptr);
    EXPECT_EQ(VxPs2AllMatSetVuCode(node, mine, 2), node);
    EXPECT_EQ(VxPs2AllMatGetVuCode(node, &count), mine);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(VxPs2AllMatSetVuCode(node, nullptr, 0), node);
    // The count argument may be null when only the array is wanted.
    EXPECT_EQ(VxPs2AllMatGetVuCode(node, nullptr), code);
    EXPECT_EQ(VxPs2AllMatGetVuCode(nullptr, &count), nullptr);
    EXPECT_EQ(VxPs2AllMatSetBufferOffset(node, 100), node);
    EXPECT_EQ(d->vifOffset, 100u);

    // The next unlock resets what was configured.
    ASSERT_EQ(VxPipelineLock(p), p);
    d = compile(p, &node);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->vifOffset, 276u);
    EXPECT_EQ(d->bridgeCallback, nullptr);
    // Null here comes from the recompile alone, since the setter refuses null for this callback.
    EXPECT_EQ(d->instanceCallback, nullptr);

    // Executed on its own a material pipeline does nothing and fails.
    EXPECT_EQ(VxPipelineExecute(p, nullptr, 1), nullptr);
}

} // namespace

} // namespace ps2allmat_test
