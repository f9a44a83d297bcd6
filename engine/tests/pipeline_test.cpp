/*
 * Tests the life of a pipeline: editing while locked, compiling on unlock, relocking, duplicating
 * and executing. Unlock orders the nodes from the entry, assigns clusters to shared slots, and
 * then runs the init and config callbacks; when a stage fails, the pipeline must stay locked and
 * editable. The definitions record their callbacks in the shared callLog and fail on request
 * through the shared failing set, while node bodies report through execLog. Definitions have to
 * outlive the pipelines that use them, so the fixture destroys the pipelines first and then
 * expects all use counts to be zero.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "pipetestsupport.h"
#include "testsupport.h"

using namespace vxtest;
using namespace pipetest;

namespace pipeline_test {
namespace {

// Nodes refer to a cluster by the address of its definition, so tests share these objects. A copy,
// even with the same name, counts as a different cluster.
VxClusterDefinition clusterX = {"X.csl", 16, CL_ATTRIB_READ, "PS2"};
VxClusterDefinition clusterY = {"Y.csl", 8, CL_ATTRIB_WRITE, "PS2"};
VxClusterDefinition clusterZ = {"Z.csl", 4, CL_ATTRIB_OPAQUE, "PS2"};

// Compares both parts, because codes are read together with their source: the general codes
// VX_E_BADARG and VX_E_NOMEM are expected with source 0, the VX_ECORE ones with vxMODULE_CORE.
bool isError(const VxError &e, VxInt32 source, VxInt32 code)
{
    return e.sourceId == source && e.code == code;
}

// Owns the pipelines and definitions a test makes. A pipeline destroyed within a test must be
// passed to forget, or TearDown would destroy it a second time.
class PipelineTest : public EngineTest {
protected:
    std::vector<VxPipeline *> pipelines;
    std::vector<std::unique_ptr<Def>> defs;

    void SetUp() override
    {
        EngineTest::SetUp();
        // Both are shared by all tests here, so entries left by an earlier test would falsify the
        // callback order or make callbacks fail.
        callLog.clear();
        failing.clear();
    }
    void TearDown() override
    {
        for (VxPipeline *p : pipelines) {
            VxPipelineDestroy(p);
        }
        for (auto &d : defs) {
            // Destroying the pipelines must have ended all uses; a count above zero means that
            // some path started a use and did not end it.
            EXPECT_EQ(d->def.useCount, 0u) << d->name;
        }
        EngineTest::TearDown();
    }
    // The returned pointer stays valid while defs grows, because the vector moves the owning
    // pointers and not the Def objects. Callers may therefore collect definitions and reuse them
    // across pipelines.
    Def *def(const std::string &name, VxUInt32 outputs, std::vector<ClusterUse> clusters = {},
             VxNodeBodyFunction body = nullptr, VxUInt32 privateSize = 0)
    {
        defs.push_back(makeDef(name, outputs, std::move(clusters), body, privateSize));
        return defs.back().get();
    }
    // Editing calls require a locked pipeline, so tests get one already locked. It is recorded in
    // pipelines before the lock is checked, so it is cleaned up in any case.
    VxPipeline *lockedPipeline()
    {
        VxPipeline *p = VxPipelineCreate();
        EXPECT_NE(p, nullptr);
        pipelines.push_back(p);
        EXPECT_EQ(VxPipelineLock(p), p);
        return p;
    }
    void forget(VxPipeline *p) { std::erase(pipelines, p); }
};

// Editing ------------------------------------------------------------------

TEST_F(PipelineTest, AddFragmentChainsNodesAndRespectsLimits)
{
    Def *a = def("A", 1);
    Def *none = def("None", 0);
    VxPipeline *p = lockedPipeline();
    // Starts at a value the call cannot plausibly produce, so that index 0 shows the call really
    // wrote it.
    VxUInt32 first = 99;
    ASSERT_EQ(VxPipelineAddFragment(p, &first, &a->def, &a->def, &a->def, nullptr), p);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(p->nodes[0].outputs[0], 1u);
    EXPECT_EQ(p->nodes[1].outputs[0], 2u);
    EXPECT_EQ(p->nodes[2].outputs[0], vxPIPELINENOTCONNECTED);

    // A fragment whose first definition has no output cannot be chained.
    EXPECT_EQ(VxPipelineAddFragment(p, &first, &none->def, &a->def, nullptr), nullptr);
    EXPECT_EQ(p->numNodes, 3u);

    // 62 nodes plus 3 exceed the 64 nodes of a pipeline.
    for (int i = 3; i < 62; i++) {
        // Three nodes exist already, so 59 single additions bring the count to 62.
        ASSERT_EQ(VxPipelineAddFragment(p, nullptr, &a->def, nullptr), p);
    }
    // Drops whatever the refused fragment above posted, so the next check sees the error of its
    // own call.
    takeError();
    // 62 + 3 = 65 is refused as a whole: no part of the fragment is added. The two-node fragment
    // below fits exactly, 62 + 2 = 64.
    EXPECT_EQ(VxPipelineAddFragment(p, nullptr, &a->def, &a->def, &a->def, nullptr), nullptr);
    EXPECT_TRUE(isError(takeError(), vxMODULE_CORE, VX_ECORE_PIPE42));
    EXPECT_EQ(p->numNodes, 62u);
    EXPECT_EQ(VxPipelineAddFragment(p, nullptr, &a->def, &a->def, nullptr), p);
    EXPECT_EQ(p->numNodes, 64u);
    // A full pipeline has no slot for a replacement node.
    takeError();
    // A replacement is appended before the old node goes, so it needs a free slot even though the
    // final count would not change. The refusal has to leave the nodes and their connections as
    // they were.
    EXPECT_EQ(VxPipelineNodeReplace(p, VxPipelineGetNode(p, 0), &a->def), nullptr);
    EXPECT_TRUE(isError(takeError(), vxMODULE_CORE, VX_ECORE_PIPE42));
    EXPECT_EQ(p->numNodes, 64u);
    EXPECT_EQ(p->nodes[0].outputs[0], 1u);

    // Nothing to add, no pipeline, not locked.
    EXPECT_EQ(VxPipelineAddFragment(p, nullptr, nullptr), nullptr);
    EXPECT_TRUE(noError(takeError()));
    EXPECT_EQ(VxPipelineAddFragment(nullptr, nullptr, &a->def, nullptr), nullptr);
    EXPECT_TRUE(isError(takeError(), 0, VX_E_BADARG));
    VxPipeline *unlocked = VxPipelineCreate();
    pipelines.push_back(unlocked);
    EXPECT_EQ(VxPipelineAddFragment(unlocked, nullptr, &a->def, nullptr), nullptr);
    EXPECT_TRUE(isError(takeError(), vxMODULE_CORE, VX_ECORE_PIPE52));
}

TEST_F(PipelineTest, DefinitionLimitsAreChecked)
{
    Def *wide = def("Wide", 33);
    std::vector<ClusterUse> many;
    std::vector<VxClusterDefinition> clusters(33, clusterX);
    // Iterates by reference because the address of the element is stored. The 33 copies have 33
    // addresses, so the definition is refused for its count and not for naming a cluster twice.
    for (auto &c : clusters) {
        many.push_back({&c, VxClusterNeedNone, 0, {}});
    }
    Def *crowded = def("Crowded", 1, many);
    VxPipeline *p = lockedPipeline();
    EXPECT_EQ(VxPipelineAddFragment(p, nullptr, &wide->def, nullptr), nullptr);
    EXPECT_TRUE(isError(takeError(), vxMODULE_CORE, VX_ECORE_PIPE41));
    EXPECT_EQ(VxPipelineAddFragment(p, nullptr, &crowded->def, nullptr), nullptr);
    EXPECT_TRUE(isError(takeError(), vxMODULE_CORE, VX_ECORE_PIPE40));
    EXPECT_EQ(p->numNodes, 0u);
}

TEST_F(PipelineTest, DestroyNodeRenumbersOutputs)
{
    Def *a = def("A", 1);
    Def *b = def("B", 1);
    Def *c = def("C", 1);
    VxPipeline *p = lockedPipeline();
    ASSERT_EQ(VxPipelineAddFragment(p, nullptr, &a->def, &b->def, &c->def, nullptr), p);
    // Gives the node about to be destroyed init data of its own, so that its removal has to deal
    // with that as well.
    ASSERT_EQ(VxPipelineNodeCreateInitData(VxPipelineGetNode(p, 1), 40) != nullptr, true);
    ASSERT_EQ(VxPipelineDestroyNode(p, VxPipelineGetNode(p, 1)), p);
    EXPECT_EQ(p->numNodes, 2u);
    // The connection led to the removed node and is cut. It is not redirected to C, although C now
    // sits at the index that A's output used to name.
    EXPECT_EQ(p->nodes[0].outputs[0], vxPIPELINENOTCONNECTED);
    EXPECT_EQ(nodeNames(p), (std::vector<std::string>{"A", "C"}));
    // Each node still owns the list and record of its position.
    EXPECT_EQ(p->nodes[1].outputs, _vxPipelineEditableOutputList(p, 1));
    EXPECT_EQ(p->nodes[1].workRecord, _vxPipelineEditableWorkRecord(p, 1));

    // The former node 2 is found at index 1; searching after the last node
    // finds nothing.
    VxUInt32 index = 0;
    EXPECT_EQ(VxPipelineFindNodeByName(p, "C", nullptr, &index), &p->nodes[1]);
    EXPECT_EQ(index, 1u);
    // The search begins after the given node, so passing a match continues with the next one. With
    // no further match, both the result and the index say so.
    EXPECT_EQ(VxPipelineFindNodeByName(p, "C", &p->nodes[1], &index), nullptr);
    EXPECT_EQ(index, vxPIPELINENOTCONNECTED);
    VxPipeline *empty = lockedPipeline();
    index = 0;
    EXPECT_EQ(VxPipelineFindNodeByName(empty, "A", nullptr, &index), nullptr);
    EXPECT_EQ(index, vxPIPELINENOTCONNECTED);
}

TEST_F(PipelineTest, ConnectAndDisconnectCheckTheirSlot)
{
    Def *a = def("A", 2);
    VxPipeline *p = lockedPipeline();
    addNodes(p, {a, a});
    VxPipelineNode *n0 = VxPipelineGetNode(p, 0);
    VxPipelineNode *n1 = VxPipelineGetNode(p, 1);
    // Finding an output yields the address of its slot in the node's output list, and the slot
    // holds the index of the connected node. Connect and disconnect take that address.
    VxUInt32 *slot = VxPipelineNodeFindOutputByName(n0, "out1");
    ASSERT_EQ(slot, &n0->outputs[1]);
    EXPECT_EQ(VxPipelineNodeConnectOutput(p, slot, n1), p);
    EXPECT_EQ(*slot, 1u);
    // An occupied slot is refused rather than overwritten; the old connection has to be removed
    // first, and removing it requires naming the node it really leads to.
    EXPECT_EQ(VxPipelineNodeConnectOutput(p, slot, n0), nullptr);    // slot taken
    EXPECT_EQ(VxPipelineNodeDisconnectOutput(p, slot, n0), nullptr); // wrong node
    EXPECT_EQ(VxPipelineNodeDisconnectOutput(p, slot, n1), p);
    EXPECT_EQ(*slot, vxPIPELINENOTCONNECTED);
    EXPECT_EQ(VxPipelineNodeFindOutputByIndex(n0, 2), nullptr);
    EXPECT_EQ(VxPipelineNodeFindOutputByName(n0, "out7"), nullptr);
}

// Unlock: ordering ----------------------------------------------------------

struct OrderCase {
    const char *name;
    std::vector<std::string> nodes;
    std::vector<std::vector<VxUInt32>> edges; // {from, output, to}
    // Index into nodes, before they are reordered.
    VxUInt32 entry;
    VxInt32 error; // 0: success
    std::vector<std::string> order;
    // Written as {from, output, to} like edges, but with the indices after sorting, listed by node
    // and then by output.
    std::vector<std::vector<VxUInt32>> compiledEdges; // after success
};

TEST_F(PipelineTest, UnlockOrdersNodesFromTheEntry)
{
    // In the diamond, C has two predecessors and is placed after both: E, then A through output 0,
    // B through output 1, then C. In the row after it, Y's successor Z comes before X, because
    // output 0 is followed to its end before output 1.
    const OrderCase cases[] = {
        {"single", {"A"}, {}, 0, 0, {"A"}, {}},
        {"entry last", {"A", "B"}, {{1, 0, 0}}, 1, 0, {"B", "A"}, {{0, 0, 1}}},
        {"diamond",
         {"C", "B", "E", "A"},
         {{2, 0, 3}, {2, 1, 1}, {3, 0, 0}, {1, 0, 0}},
         2,
         0,
         {"E", "A", "B", "C"},
         {{0, 0, 1}, {0, 1, 2}, {1, 0, 3}, {2, 0, 3}}},
        {"depth first in output order",
         {"E", "X", "Y", "Z"},
         {{0, 0, 2}, {0, 1, 1}, {2, 0, 3}},
         0,
         0,
         {"E", "Y", "Z", "X"},
         {{0, 0, 1}, {0, 1, 3}, {1, 0, 2}}},
        {"node without predecessor", {"A", "B", "C"}, {{0, 0, 1}}, 0, VX_ECORE_PIPE34, {}, {}},
        {"cycle", {"E", "A", "B"}, {{0, 0, 1}, {1, 0, 2}, {2, 0, 1}}, 0, VX_ECORE_PIPE28, {}, {}},
        {"entry with predecessor", {"A", "B"}, {{0, 0, 1}, {1, 0, 0}}, 0, VX_ECORE_PIPE36, {}, {}},
        {"entry out of range", {"A"}, {}, 3, VX_ECORE_PIPE36, {}, {}},
    };
    // One set of definitions serves all rows. The compiled pipelines stay alive until TearDown, so
    // a definition may be in use by several pipelines at once.
    std::map<std::string, Def *> byName;
    for (const char *n : {"A", "B", "C", "E", "X", "Y", "Z"}) {
        byName[n] = def(n, 2);
    }
    for (const OrderCase &c : cases) {
        SCOPED_TRACE(c.name);
        VxPipeline *p = lockedPipeline();
        std::vector<Def *> nodes;
        for (const std::string &n : c.nodes) {
            nodes.push_back(byName[n]);
        }
        addNodes(p, nodes);
        for (const auto &e : c.edges) {
            connect(p, e[0], e[1], e[2]);
        }
        // Set by hand, because several rows enter at a node other than the first or name one that
        // is refused.
        p->entryNode = c.entry;
        takeError();
        VxPipeline *result = VxPipelineUnlock(p);
        VxError e = takeError();
        if (c.error != 0) {
            EXPECT_EQ(result, nullptr);
            EXPECT_TRUE(isError(e, vxMODULE_CORE, c.error)) << e.sourceId << " " << e.code;
            EXPECT_EQ(p->locked, 1u);
            // After a refusal the nodes must still use the editable lists, or later edits would go
            // to compiled tables.
            EXPECT_EQ(p->nodes[0].outputs, _vxPipelineEditableOutputList(p, 0));
            continue;
        }
        ASSERT_EQ(result, p);
        EXPECT_EQ(p->locked, 0u);
        // Sorting puts the entry first, so its index becomes 0 whatever it was before.
        EXPECT_EQ(p->entryNode, 0u);
        EXPECT_EQ(nodeNames(p), c.order);
        std::vector<std::vector<VxUInt32>> edges;
        for (VxUInt32 i = 0; i < p->numNodes; i++) {
            for (VxUInt32 k = 0; k < p->nodes[i].numOutputs; k++) {
                if (p->nodes[i].outputs[k] != vxPIPELINENOTCONNECTED) {
                    edges.push_back({i, k, p->nodes[i].outputs[k]});
                }
            }
            // Work records serve editing; a compiled node no longer has one.
            EXPECT_EQ(p->nodes[i].workRecord, nullptr);
        }
        EXPECT_EQ(edges, c.compiledEdges);
    }
}

TEST_F(PipelineTest, CycleFailureKeepsEntryAndCanBeMended)
{
    Def *a = def("A", 1);
    VxPipeline *p = lockedPipeline();
    addNodes(p, {a, a, a});
    // Connects 2 -> 0 -> 1 -> 0. The failed unlock exchanges nodes 0 and 2, so the same graph then
    // reads 0 -> 2 -> 1 -> 2.
    connect(p, 2, 0, 0);
    connect(p, 0, 0, 1);
    connect(p, 1, 0, 0); // 0 <-> 1 cycle, entered from 2
    p->entryNode = 2;
    EXPECT_EQ(VxPipelineUnlock(p), nullptr);
    EXPECT_TRUE(isError(takeError(), vxMODULE_CORE, VX_ECORE_PIPE28));
    // The entry node moved to index 0 (exchanged with node 0) and is still
    // named; its output follows the node it designates.
    EXPECT_EQ(p->entryNode, 0u);
    EXPECT_EQ(p->nodes[0].outputs[0], 2u);
    EXPECT_EQ(p->nodes[2].outputs[0], 1u);
    // Break the cycle: the node that leads back loses its output.
    VxPipelineNode *back = VxPipelineGetNode(p, 1);
    // Former node 1 keeps its index, but its target, former node 0, is now at 2. Cutting this
    // connection leaves the chain 0 -> 2 -> 1, which compiles.
    ASSERT_EQ(back->outputs[0], 2u);
    ASSERT_EQ(VxPipelineNodeDisconnectOutput(p, &back->outputs[0], VxPipelineGetNode(p, 2)), p);
    EXPECT_EQ(VxPipelineUnlock(p), p);
}

// Unlock: clusters ------------------------------------------------------------

struct SlotCase {
    const char *name;
    // Per node: clusters of interest; nodes are chained 0 -> 1 -> ...
    std::vector<std::vector<ClusterUse>> nodes;
    VxInt32 error;
    // Number of slots after sharing; it can be smaller than the number of clusters.
    VxUInt32 slots;
    // Holds vxPIPELINENOTCONNECTED where a cluster of interest ends up without a slot.
    std::vector<std::vector<VxUInt32>> slotMaps; // per node, per cluster of interest
    std::vector<VxPipelineInputCluster> inputs;
    // Distinct cluster records, which are not shared the way slots are: two clusters taking turns
    // in slot 0 still have two records.
    VxUInt32 records;
};

TEST_F(PipelineTest, UnlockResolvesClustersAndSharesSlots)
{
    const VxClusterNeed none = VxClusterNeedNone;
    const VxClusterNeed req = VxClusterNeedRequired;
    const VxClusterNeed opt = VxClusterNeedOptional;
    const VxClusterOutputMode valid = VxClusterValid;
    const VxClusterOutputMode invalid = VxClusterInvalid;
    const VxUInt32 nc = vxPIPELINENOTCONNECTED;
    // In a ClusterUse the third member is 1 where the node makes the cluster itself, and the list
    // after it gives one mode per output. In the sharing row X ends at node 1 and Y begins at node
    // 2, so both fit slot 0. An invalidated cluster drops out when its later use is optional, but
    // is an error when that use is required, even with an uninterested node in between.
    const SlotCase cases[] = {
        {"no clusters", {{}}, 0, 0, {{}}, {}, 0},
        {"made and required",
         {{{&clusterX, none, 1, {valid}}}, {{&clusterX, req, 0, {}}}},
         0,
         1,
         {{0}, {0}},
         {},
         1},
        {"never alive together share slot 0",
         {{{&clusterX, none, 1, {valid}}},
          {{&clusterX, req, 0, {invalid}}},
          {{&clusterY, none, 1, {valid}}},
          {{&clusterY, req, 0, {}}}},
         0,
         1,
         {{0}, {0}, {0}, {0}},
         {},
         2},
        {"alive together take two slots",
         {{{&clusterX, none, 1, {valid}}, {&clusterY, none, 1, {valid}}},
          {{&clusterX, req, 0, {}}, {&clusterY, req, 0, {}}}},
         0,
         2,
         {{1, 0}, {1, 0}},
         {},
         2},
        {"required from outside",
         {{}, {{&clusterX, req, 0, {}}, {&clusterZ, opt, 0, {}}}},
         0,
         2,
         {{}, {1, 0}},
         {{&clusterX, req, 1}, {&clusterZ, opt, 0}},
         2},
        {"optional invalidated by the only predecessor disappears",
         {{{&clusterX, none, 0, {invalid}}}, {{&clusterX, opt, 0, {}}}},
         0,
         0,
         {{nc}, {nc}},
         {},
         0},
        {"required invalidated",
         {{{&clusterX, none, 0, {invalid}}}, {}, {{&clusterX, req, 0, {}}}},
         VX_ECORE_PIPE29,
         0,
         {},
         {},
         0},
        {"cluster twice",
         {{{&clusterX, none, 0, {}}, {&clusterX, none, 0, {}}}},
         VX_ECORE_PIPE30,
         0,
         {},
         {},
         0},
        {"null cluster", {{{nullptr, none, 0, {}}}}, VX_ECORE_PIPE31, 0, {}, {}, 0},
    };
    // Counts across the rows, so that definitions get distinct names throughout the test.
    int n = 0;
    for (const SlotCase &c : cases) {
        SCOPED_TRACE(c.name);
        VxPipeline *p = lockedPipeline();
        std::vector<Def *> nodes;
        for (const auto &uses : c.nodes) {
            nodes.push_back(def("N" + std::to_string(n++), 1, uses));
        }
        addNodes(p, nodes);
        // Chains the nodes through output 0. Comparing i + 1 avoids subtracting from an unsigned
        // size.
        for (VxUInt32 i = 0; i + 1 < nodes.size(); i++) {
            connect(p, i, 0, i + 1);
        }
        takeError();
        VxPipeline *result = VxPipelineUnlock(p);
        VxError e = takeError();
        if (c.error != 0) {
            EXPECT_EQ(result, nullptr);
            EXPECT_TRUE(isError(e, vxMODULE_CORE, c.error)) << e.code;
            EXPECT_EQ(p->locked, 1u);
            continue;
        }
        ASSERT_EQ(result, p);
        EXPECT_EQ(p->numClusterSlots, c.slots);
        // A packet exists even when the pipeline needs no slots at all.
        ASSERT_NE(p->packet, nullptr);
        EXPECT_EQ(p->packet->numClusters, c.slots);
        EXPECT_EQ(p->packet->pipeline, p);
        // A set, because nodes that see the same cluster share its record, which must count once.
        std::set<VxPipelineCluster *> records;
        for (VxUInt32 i = 0; i < p->numNodes; i++) {
            const VxPipelineNode *node = &p->nodes[i];
            std::vector<VxUInt32> map(node->slotMap,
                                      node->slotMap + node->definition->numClustersOfInterest);
            EXPECT_EQ(map, c.slotMaps[i]) << "node " << i;
            // slotClusters is indexed by slot, whereas slotMap is indexed by the node's cluster of
            // interest and yields the slot.
            for (VxUInt32 s = 0; s < c.slots; s++) {
                if (node->slotClusters[s] != nullptr) {
                    records.insert(node->slotClusters[s]);
                }
            }
            for (VxUInt32 j = 0; j < node->definition->numClustersOfInterest; j++) {
                VxPipelineCluster *r =
                    VxPipelineNodeGetPipelineCluster(const_cast<VxPipelineNode *>(node), j);
                if (map[j] != nc) {
                    ASSERT_NE(r, nullptr);
                    EXPECT_EQ(r->cluster, node->definition->clustersOfInterest[j].cluster);
                    EXPECT_EQ(r->attributes, r->cluster->attributes);
                } else {
                    EXPECT_EQ(r, nullptr);
                }
            }
        }
        EXPECT_EQ(records.size(), c.records);
        // Compares as maps because the order of the inputs depends on where the definitions lie in
        // memory, which the table cannot state.
        std::map<VxClusterDefinition *, std::pair<VxUInt32, VxUInt32>> inputs, want;
        for (VxUInt32 i = 0; i < p->numInputClusters; i++) {
            const VxPipelineInputCluster &in = p->inputClusters[i];
            inputs[in.cluster] = {in.need, in.slot};
        }
        for (const VxPipelineInputCluster &in : c.inputs) {
            want[in.cluster] = {in.need, in.slot};
        }
        EXPECT_EQ(inputs, want);
        // A map would merge a cluster listed twice, so the count is checked separately.
        EXPECT_EQ(p->numInputClusters, c.inputs.size());
        // Input clusters are ordered by definition address.
        for (VxUInt32 i = 1; i < p->numInputClusters; i++) {
            // Compares integers because the language does not specify the order of pointers to
            // unrelated objects.
            EXPECT_LT(reinterpret_cast<uintptr_t>(p->inputClusters[i - 1].cluster),
                      reinterpret_cast<uintptr_t>(p->inputClusters[i].cluster));
        }
    }
}

TEST_F(PipelineTest, RequiredClusterFailureCanBeEditedAndUnlocked)
{
    Def *killer = def("Killer", 1, {{&clusterX, VxClusterNeedNone, 0, {VxClusterInvalid}}});
    Def *maker = def("Maker", 1, {{&clusterX, VxClusterNeedNone, 1, {VxClusterValid}}});
    Def *user = def("User", 0, {{&clusterX, VxClusterNeedRequired, 0, {}}});
    VxPipeline *p = lockedPipeline();
    ASSERT_EQ(VxPipelineAddFragment(p, nullptr, &killer->def, &user->def, nullptr), p);
    EXPECT_EQ(VxPipelineUnlock(p), nullptr);
    EXPECT_TRUE(isError(takeError(), vxMODULE_CORE, VX_ECORE_PIPE29));
    // The cluster check comes before the callbacks, so this failure has nothing to undo.
    EXPECT_TRUE(callLog.empty());
    // The replacement is appended and the old node then removed, so User moves to 0 and Maker
    // lands at 1 with Killer's connection. The next unlock sorts them again.
    ASSERT_EQ(VxPipelineNodeReplace(p, VxPipelineGetNode(p, 0), &maker->def), p);
    EXPECT_EQ(nodeNames(p), (std::vector<std::string>{"User", "Maker"}));
    EXPECT_EQ(p->nodes[1].outputs[0], 0u);
    EXPECT_EQ(p->entryNode, 1u); // the entry designation follows the replacement
    ASSERT_EQ(VxPipelineUnlock(p), p);
    EXPECT_EQ(nodeNames(p), (std::vector<std::string>{"Maker", "User"}));
    EXPECT_EQ(p->numClusterSlots, 1u);
}

// Unlock: callbacks ---------------------------------------------------------

struct CallbackCase {
    const char *name;
    // Entries have the form used in the log, such as "init:B" for the definition init of B.
    std::set<std::string> failing;
    bool ok;
    std::vector<std::string> log;
};

TEST_F(PipelineTest, UnlockRunsCallbacksAndUndoesAFailure)
{
    // Init runs from the last node to the first, and config follows in a second pass in the same
    // direction. Undoing runs from first to last and covers just what succeeded: a failed init:B
    // gets no term:B, while a failed pinit:B gets term:B but no pterm:B.
    const CallbackCase cases[] = {
        {"success",
         {},
         true,
         {"init:C", "pinit:C", "init:B", "pinit:B", "init:A", "pinit:A", "config:C", "config:B",
          "config:A"}},
        {"nodeInit of the second from the end fails",
         {"init:B"},
         false,
         {"init:C", "pinit:C", "init:B", "pterm:C", "term:C"}},
        {"pipeline node init fails",
         {"pinit:B"},
         false,
         {"init:C", "pinit:C", "init:B", "pinit:B", "term:B", "pterm:C", "term:C"}},
        {"config fails",
         {"config:B"},
         false,
         {"init:C", "pinit:C", "init:B", "pinit:B", "init:A", "pinit:A", "config:C", "config:B",
          "pterm:A", "term:A", "pterm:B", "term:B", "pterm:C", "term:C"}},
    };
    // A alone asks for private data, so the checks below can tell a node with it from one without.
    Def *a = def("A", 1, {}, nullptr, 10);
    Def *b = def("B", 1);
    Def *c = def("C", 0);
    for (const CallbackCase &cc : cases) {
        SCOPED_TRACE(cc.name);
        VxPipeline *p = lockedPipeline();
        ASSERT_EQ(VxPipelineAddFragment(p, nullptr, &a->def, &b->def, &c->def, nullptr), p);
        callLog.clear();
        failing = cc.failing;
        VxPipeline *result = VxPipelineUnlock(p);
        EXPECT_EQ(result != nullptr, cc.ok);
        EXPECT_EQ(callLog, cc.log);
        EXPECT_TRUE(noError(takeError())); // failing callbacks post nothing
        // A use counts from a successful unlock; after a failure the counts have to be back at
        // zero.
        for (Def *d : {a, b, c}) {
            EXPECT_EQ(d->def.useCount, cc.ok ? 1u : 0u) << d->name;
        }
        failing.clear();
        callLog.clear();
        if (cc.ok) {
            // Private data is zero-filled inside the node block.
            ASSERT_NE(p->nodes[0].privateData, nullptr);
            EXPECT_EQ(std::memcmp(p->nodes[0].privateData, "\0\0\0\0\0\0\0\0\0\0", 10), 0);
            EXPECT_EQ(p->nodes[1].privateData, nullptr);
            // Locking ends the uses, first node to last.
            ASSERT_EQ(VxPipelineLock(p), p);
            EXPECT_EQ(callLog, (std::vector<std::string>{"pterm:A", "term:A", "pterm:B", "term:B",
                                                         "pterm:C", "term:C"}));
        } else {
            EXPECT_EQ(p->locked, 1u);
            EXPECT_EQ(nodeNames(p), (std::vector<std::string>{"A", "B", "C"}));
            EXPECT_EQ(p->nodes[0].outputs[0], 1u);
            EXPECT_EQ(p->nodes[1].outputs[0], 2u);
            // The pipeline compiles once nothing fails.
            ASSERT_EQ(VxPipelineUnlock(p), p);
            callLog.clear();
            ASSERT_EQ(VxPipelineLock(p), p);
        }
    }
}

TEST_F(PipelineTest, SharedDefinitionIsInitialisedOnceAndTermedWithItsLastUser)
{
    Def *a = def("A", 0);
    VxPipeline *p1 = lockedPipeline();
    VxPipeline *p2 = lockedPipeline();
    ASSERT_EQ(VxPipelineAddFragment(p1, nullptr, &a->def, nullptr), p1);
    ASSERT_EQ(VxPipelineAddFragment(p2, nullptr, &a->def, nullptr), p2);
    ASSERT_EQ(VxPipelineUnlock(p1), p1);
    // The definition is already in use by p1, so this unlock runs the per-pipeline callbacks but
    // not init:A again.
    ASSERT_EQ(VxPipelineUnlock(p2), p2);
    EXPECT_EQ(callLog,
              (std::vector<std::string>{"init:A", "pinit:A", "config:A", "pinit:A", "config:A"}));
    callLog.clear();
    VxPipelineDestroy(p1);
    // Must follow the destroy, as TearDown would otherwise destroy p1 again.
    forget(p1);
    EXPECT_EQ(callLog, (std::vector<std::string>{"pterm:A"}));
    VxPipelineDestroy(p2);
    forget(p2);
    EXPECT_EQ(callLog, (std::vector<std::string>{"pterm:A", "pterm:A", "term:A"}));
}

TEST_F(PipelineTest, UnlockWithoutMemoryStaysLocked)
{
    // Two nodes with 5000 bytes of private data each make the unlock ask for memory, and that
    // request is the one that fails.
    Def *a = def("A", 1, {}, nullptr, 5000);
    VxPipeline *p = lockedPipeline();
    ASSERT_EQ(VxPipelineAddFragment(p, nullptr, &a->def, &a->def, nullptr), p);
    MemoryCounter::failAfter = 0;
    EXPECT_EQ(VxPipelineUnlock(p), nullptr);
    MemoryCounter::failAfter = -1;
    EXPECT_TRUE(isError(takeError(), 0, VX_E_NOMEM));
    EXPECT_EQ(p->locked, 1u);
    EXPECT_EQ(p->numNodes, 2u);
    // With memory available again the same pipeline compiles, so the failure has changed nothing
    // that matters.
    EXPECT_EQ(VxPipelineUnlock(p), p);
}

// Lock and relock -----------------------------------------------------------

TEST_F(PipelineTest, RelockKeepsNodesConnectionsAndInitData)
{
    Def *a = def("A", 2, {{&clusterX, VxClusterNeedNone, 1, {VxClusterValid, VxClusterValid}}},
                 nullptr, 24);
    Def *b = def("B", 1, {{&clusterX, VxClusterNeedRequired, 0, {}}}, nullptr, 300);
    Def *c = def("C", 0, {{&clusterX, VxClusterNeedOptional, 0, {}}});
    VxPipeline *p = lockedPipeline();
    // The nodes are added in reverse, C at 0, B at 1 and A at 2. The first round therefore has to
    // reorder them, while later rounds start from nodes already in order.
    addNodes(p, {c, b, a});
    connect(p, 2, 0, 1);
    connect(p, 2, 1, 0);
    connect(p, 1, 0, 0);
    p->entryNode = 2;
    // Belongs to B, which stays at index 1, and has to survive each unlock and lock. The 6 bytes
    // are the five letters and the terminator.
    auto *init = static_cast<char *>(VxPipelineNodeCreateInitData(VxPipelineGetNode(p, 1), 6));
    std::memcpy(init, "hello", 6);
    // Repeats the cycle because a mistake in turning compiled tables back into editable ones may
    // show only when the result is compiled again.
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(VxPipelineUnlock(p), p);
        EXPECT_EQ(nodeNames(p), (std::vector<std::string>{"A", "B", "C"}));
        EXPECT_EQ(p->nodes[0].outputs[0], 1u);
        EXPECT_EQ(p->nodes[0].outputs[1], 2u);
        EXPECT_EQ(p->nodes[1].outputs[0], 2u);
        EXPECT_EQ(p->numClusterSlots, 1u);
        EXPECT_STREQ(static_cast<char *>(VxPipelineNodeGetInitData(&p->nodes[1])), "hello");
        // Every compiled table lies inside the node block.
        auto inside = [&](const void *q) {
            auto *b0 = static_cast<const VxUInt8 *>(p->nodeBlock);
            auto *q8 = static_cast<const VxUInt8 *>(q);
            return q8 >= b0 && q8 < b0 + p->nodeBlockSize;
        };
        EXPECT_TRUE(inside(p->packet));
        for (VxUInt32 i = 0; i < 3; i++) {
            EXPECT_TRUE(inside(p->nodes[i].keepMasks));
            EXPECT_TRUE(inside(p->nodes[i].slotClusters[0]));
        }
        // Tests the last of B's 300 bytes, so the whole private area is shown to end within the
        // block.
        EXPECT_TRUE(inside(static_cast<VxUInt8 *>(p->nodes[1].privateData) + 299));
        ASSERT_EQ(VxPipelineLock(p), p);
        EXPECT_EQ(p->nodes[2].outputs, _vxPipelineEditableOutputList(p, 2));
    }
}

TEST_F(PipelineTest, DuplicateCopiesACompiledPipeline)
{
    Def *a = def("A", 1);
    Def *b = def("B", 0);
    VxPipeline *p = lockedPipeline();
    ASSERT_EQ(VxPipelineAddFragment(p, nullptr, &a->def, &b->def, nullptr), p);
    VxPipelineNodeCreateInitData(VxPipelineGetNode(p, 0), 8);
    EXPECT_EQ(VxPipelineDuplicate(p), nullptr); // locked source
    ASSERT_EQ(VxPipelineUnlock(p), p);
    // Set by hand to see that Duplicate carries these values over as well as the nodes.
    p->pluginId = 0x131;
    p->pluginData = 7;
    VxPipeline *copy = VxPipelineDuplicate(p);
    ASSERT_NE(copy, nullptr);
    pipelines.push_back(copy);
    EXPECT_EQ(copy->locked, 0u);
    EXPECT_EQ(copy->pluginId, 0x131u);
    EXPECT_EQ(copy->pluginData, 7u);
    EXPECT_EQ(nodeNames(copy), nodeNames(p));
    // The copy must own its init data; with a shared pointer both pipelines would claim the same
    // memory.
    EXPECT_NE(copy->nodes[0].initData, p->nodes[0].initData);
    // The copy is compiled too, so it counts as a second user of the definition.
    EXPECT_EQ(a->def.useCount, 2u);
}

TEST_F(PipelineTest, InsertNodeAddsClustersLivingAtItsNeighbours)
{
    Def *a = def("A", 1, {{&clusterX, VxClusterNeedNone, 1, {VxClusterValid}}});
    Def *b = def("B", 0, {{&clusterX, VxClusterNeedRequired, 0, {}}});
    Def *mid = def("Mid", 1);
    VxPipeline *p = lockedPipeline();
    ASSERT_EQ(VxPipelineAddFragment(p, nullptr, &a->def, &b->def, nullptr), p);
    ASSERT_EQ(VxPipelineUnlock(p), p);
    // There is no connection from node 1 to node 0, so there is nothing to insert into. The order
    // of the two nodes is source, then target.
    EXPECT_EQ(VxPipelineInsertNode(p, &p->nodes[1], &p->nodes[0], &mid->def), nullptr);
    ASSERT_EQ(VxPipelineInsertNode(p, &p->nodes[0], &p->nodes[1], &mid->def), p);
    EXPECT_EQ(nodeNames(p), (std::vector<std::string>{"A", "Mid", "B"}));
    const VxPipelineNodeDefinition *copy = p->nodes[1].definition;
    // Mid names no clusters, but X lives on the connection it now interrupts. The pipeline
    // therefore works on an editable copy that takes X as optional and propagates it, so that B
    // still receives it.
    EXPECT_NE(copy, &mid->def);
    EXPECT_EQ(copy->editable, 1u);
    ASSERT_EQ(copy->numClustersOfInterest, 1u);
    EXPECT_EQ(copy->clustersOfInterest[0].cluster, &clusterX);
    EXPECT_EQ(copy->inputRequirements[0], VxClusterNeedOptional);
    EXPECT_EQ(copy->outputs[0].modes[0], VxClusterPropagate);
    EXPECT_STREQ(copy->outputs[0].name, "out0");
    EXPECT_EQ(p->nodes[1].slotMap[0], 0u);
    // The copy is the one in use, so the caller's definition stays unused and unchanged.
    EXPECT_EQ(mid->def.useCount, 0u);
}

TEST_F(PipelineTest, ClusterEditsCloneTheDefinition)
{
    Def *a = def("A", 1, {{&clusterX, VxClusterNeedRequired, 0, {}}});
    VxPipeline *p = lockedPipeline();
    ASSERT_EQ(VxPipelineAddFragment(p, nullptr, &a->def, nullptr), p);
    VxPipelineNode *node = VxPipelineGetNode(p, 0);
    // A cluster already listed is refused; a duplicate would make the unlock fail.
    EXPECT_EQ(VxPipelineNodeRequestCluster(p, node, &clusterX), nullptr);
    ASSERT_EQ(VxPipelineNodeRequestCluster(p, node, &clusterY), p);
    VxPipelineNodeDefinition *first = node->definition;
    EXPECT_EQ(first->numClustersOfInterest, 2u);
    EXPECT_EQ(first->inputRequirements[1], VxClusterNeedOptional);
    // Z takes X's place at index 0, so the count stays at 2 and Y keeps its index. The definition
    // is read from the node again after each edit, because an edit can exchange it.
    ASSERT_EQ(VxPipelineNodeReplaceCluster(p, node, &clusterX, &clusterZ), p);
    EXPECT_EQ(node->definition->clustersOfInterest[0].cluster, &clusterZ);
    EXPECT_EQ(node->definition->numClustersOfInterest, 2u);
    EXPECT_EQ(VxPipelineNodeAddCluster(node, &clusterY), nullptr);
    // X may be added now because the replacement above removed it. Adding gives it no need,
    // whereas requesting made Y optional.
    ASSERT_NE(VxPipelineNodeAddCluster(node, &clusterX), nullptr);
    EXPECT_EQ(node->definition->numClustersOfInterest, 3u);
    EXPECT_EQ(node->definition->inputRequirements[2], VxClusterNeedNone);
    // The copies replaced one another; the last is freed with the pipeline.
}

// Execution -------------------------------------------------------------------

struct ExecutionLog {
    std::vector<VxUInt32> seenInB;
    bool yReleasedOnSend = false;
    int bodies = 0;
    bool failA = false;
};
ExecutionLog execLog;

VxBool bodyA(VxPipelineNode *node, const VxPipelineNodeParam *param)
{
    execLog.bodies++;
    VxPacket *packet = VxPacketCreate(node);
    // The lock takes the position in the node's list of clusters, here 0 for X and 1 for Y, not
    // the slot.
    VxCluster *x = VxClusterLock(packet, 0);
    VxCluster *y = VxClusterLock(packet, 1);
    if (x == nullptr || y == nullptr || VxClusterInitialize(x, 4, 4) == nullptr ||
        VxClusterInitialize(y, 2, 8) == nullptr) {
        return 0;
    }
    auto *values = static_cast<VxUInt32 *>(x->data);
    for (VxUInt32 i = 0; i < 4; i++) {
        // With a step of 3 the elements are 10, 13, 16 and 19, which bodyB should read back.
        values[i] = 10 + i * *static_cast<VxUInt32 *>(param->data);
    }
    // Initialising provides room but does not say how many elements are filled; bodyB copies just
    // numUsed of them.
    x->numUsed = 4;
    // Fails after both clusters have received data, so that the release after a failure has
    // something to give back.
    if (execLog.failA) {
        return 0;
    }
    // The pipeline and Y's slot are fetched while the packet still belongs to this node; the
    // packet's clusters are indexed by slot, so cluster index 1 would not do.
    VxPipeline *pipeline = packet->pipeline;
    VxUInt32 ySlot = node->slotMap[1];
    VxPipelineNode *next = VxPacketSendToOutput(pipeline, node, 0);
    if (next == nullptr) {
        return 0;
    }
    execLog.yReleasedOnSend = packet->clusters[ySlot].data == nullptr &&
                              packet->clusters[ySlot].pipelineCluster == nullptr;
    // Sending selects the next node but does not run it, so the body calls the next body itself
    // and passes its result on.
    return next->definition->nodeBody(next, param);
}

VxBool bodyB(VxPipelineNode *node, const VxPipelineNodeParam *)
{
    execLog.bodies++;
    // Yields the packet that was sent to this node, with the clusters still valid in it, and not
    // an empty one.
    VxPacket *packet = VxPacketCreate(node);
    VxCluster *x = VxClusterLock(packet, 0);
    if (x == nullptr) {
        return 0;
    }
    auto *values = static_cast<VxUInt32 *>(x->data);
    execLog.seenInB.assign(values, values + x->numUsed);
    return 1;
}

TEST_F(PipelineTest, ExecutionPassesClustersAndReleasesThePacket)
{
    // X is valid on the output and Y is not. Both live inside A, so two slots are needed, and Y's
    // data must be released by the send.
    Def *a = def("A", 1,
                 {{&clusterX, VxClusterNeedNone, 1, {VxClusterValid}},
                  {&clusterY, VxClusterNeedNone, 1, {VxClusterInvalid}}},
                 bodyA);
    Def *b = def("B", 0, {{&clusterX, VxClusterNeedRequired, 0, {}}}, bodyB);
    VxPipeline *p = lockedPipeline();
    ASSERT_EQ(VxPipelineAddFragment(p, nullptr, &a->def, &b->def, nullptr), p);
    ASSERT_EQ(VxPipelineUnlock(p), p);
    EXPECT_EQ(p->numClusterSlots, 2u);

    VxPipelineHeap *heap = _vxPipelineGetHeap();
    // Belongs to the heap as it is before the run. The execution below resets the heap, after
    // which this pointer must not be used or freed.
    void *leftover = _vxPipelineHeapAlloc(heap, 100);
    ASSERT_NE(leftover, nullptr);
    VxUInt32 step = 3;
    execLog = {};
    ASSERT_EQ(VxPipelineExecute(p, &step, 1), p);
    EXPECT_EQ(execLog.bodies, 2);
    EXPECT_EQ(execLog.seenInB, (std::vector<VxUInt32>{10, 13, 16, 19}));
    EXPECT_TRUE(execLog.yReleasedOnSend);
    EXPECT_EQ(p->packetState, vxPACKETSTATERELEASED);
    // The reset dropped the leftover and the packet's data went back.
    ASSERT_EQ(heap->freeCount, 1u);
    // 96 bytes are the two sentinels and one header, so the whole chunk is a single free block
    // again.
    EXPECT_EQ(heap->freeTable[0].size, heap->chunks->dataSize - 96);
    for (VxUInt32 s = 0; s < p->packet->numClusters; s++) {
        EXPECT_EQ(p->packet->clusters[s].data, nullptr);
        EXPECT_EQ(p->packet->clusters[s].pipelineCluster, nullptr);
    }

    // A failing body: null result, the packet is still released.
    execLog = {};
    execLog.failA = true;
    // Passes 0, so the heap is not reset beforehand. The single free block below therefore comes
    // from releasing the packet.
    EXPECT_EQ(VxPipelineExecute(p, &step, 0), nullptr);
    EXPECT_TRUE(noError(takeError()));
    EXPECT_EQ(p->packetState, vxPACKETSTATERELEASED);
    EXPECT_EQ(heap->freeCount, 1u);
    EXPECT_EQ(p->packet->clusters[0].data, nullptr);
}

TEST_F(PipelineTest, ClusterLockCopiesReadOnlyExternalData)
{
    VxClusterDefinition def = clusterX;
    VxPipelineCluster record = {&def, 0x55};
    VxPipelineCluster *slotClusters[1] = {&record};
    VxUInt32 slotMap[1] = {0};
    VxUInt32 keep[2] = {~0u, ~0u};
    VxCluster cluster = {};
    // A packet made by hand with one slot and no pipeline, which suffices because lock needs the
    // slot map, the record and the cluster.
    VxPacket packet = {0, 1, nullptr, slotMap, keep, slotClusters, &cluster};

    VxUInt32 external[3] = {1, 2, 3};
    VxClusterSetExternalData(&cluster, external, 4, 3);
    VxCluster *locked = VxClusterLock(&packet, 0);
    ASSERT_EQ(locked, &cluster);
    // The external data is not marked writable, so the lock moves it into a copy on the heap. The
    // flags are compared as a whole, which also shows that the external mark is gone.
    EXPECT_NE(cluster.data, external);
    EXPECT_EQ(cluster.flags, VxClusterFlagValid | VxClusterFlagLocked);
    // Comes from the pipeline's record and not from the cluster definition, hence the distinct
    // value 0x55.
    EXPECT_EQ(cluster.attributes, 0x55u);
    EXPECT_EQ(cluster.current, cluster.data);
    static_cast<VxUInt32 *>(cluster.data)[0] = 99;
    EXPECT_EQ(external[0], 1u);
    EXPECT_EQ(static_cast<VxUInt32 *>(cluster.data)[2], 3u);

    // Resizing an own copy keeps its elements.
    ASSERT_EQ(VxClusterResize(&cluster, 40), &cluster);
    EXPECT_EQ(static_cast<VxUInt32 *>(cluster.data)[0], 99u);
    EXPECT_EQ(cluster.numAlloced, 40u);
    EXPECT_EQ(cluster.numUsed, 3u);
    VxClusterDestroy(&cluster);
    EXPECT_EQ(cluster.data, nullptr);

    // Writable external data is used in place; resizing it makes an own
    // copy and never hands the caller's memory to the heap.
    VxClusterSetExternalData(&cluster, external, 4, 3);
    // The flag is added after the data is set and before the lock, which decides by it whether to
    // copy.
    cluster.flags |= VxClusterFlagExternalWritable;
    ASSERT_EQ(VxClusterLock(&packet, 0), &cluster);
    EXPECT_EQ(cluster.data, external);
    // Shrinks from 3 elements to 2, so numUsed has to follow and the third element is dropped.
    ASSERT_EQ(VxClusterResize(&cluster, 2), &cluster);
    EXPECT_NE(cluster.data, external);
    EXPECT_EQ(cluster.numUsed, 2u);
    EXPECT_EQ(cluster.flags & VxClusterFlagExternal, 0);
    EXPECT_EQ(static_cast<VxUInt32 *>(cluster.data)[1], 2u);
    VxClusterDestroy(&cluster);
    _vxPipelineHeapReset(_vxPipelineGetHeap());

    EXPECT_EQ(VxClusterGetAttributes(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(VxPipelineClusterGetCreationAttributes(nullptr), 0xFFFFFFFFu);
}

TEST_F(PipelineTest, CreateFailsWhenTheFreeListIsExhausted)
{
    MemoryCounter::failAfter = 0;
    std::vector<VxPipeline *> made;
    VxPipeline *p;
    // The limit of 1000 ends the loop should creation fail to run out; the null check below would
    // then report it.
    while ((p = VxPipelineCreate()) != nullptr && made.size() < 1000) {
        made.push_back(p);
    }
    MemoryCounter::failAfter = -1;
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(made.size(), 64u); // one preallocated block
    EXPECT_TRUE(isError(takeError(), 0, VX_E_NOMEM));
    // Destroyed here because they were not added to the fixture's list.
    for (VxPipeline *q : made) {
        EXPECT_TRUE(VxPipelineDestroy(q));
    }
}

} // namespace

namespace {

// A node body receives just its node and the parameter, so the receiving pipeline is handed over
// through this variable.
VxPipeline *passTarget = nullptr;

VxBool passBody(VxPipelineNode *node, const VxPipelineNodeParam *param)
{
    VxPacket *packet = VxPacketCreate(node);
    VxCluster *y = VxClusterLock(packet, 0);
    VxCluster *x = VxClusterLock(packet, 1);
    if (x == nullptr || y == nullptr || VxClusterInitialize(x, 3, 4) == nullptr ||
        VxClusterInitialize(y, 3, 4) == nullptr) {
        return 0;
    }
    static_cast<VxUInt32 *>(x->data)[0] = 77;
    x->numUsed = 1;
    // Moves the packet to the other pipeline without using an output of the node. As with a send,
    // the first body there has to be called by hand.
    if (!VxPacketPassToPipeline(packet->pipeline, passTarget)) {
        return 0;
    }
    // The target is compiled, so its entry node is at index 0.
    VxPipelineNode *first = passTarget->nodes;
    return first->definition->nodeBody(first, param);
}

VxBool receiveBody(VxPipelineNode *node, const VxPipelineNodeParam *)
{
    VxPacket *packet = VxPacketCreate(node);
    VxCluster *x = VxClusterLock(packet, 0);
    // Cleared first, so an empty list reports that X did not arrive or that the packet belongs to
    // the wrong pipeline.
    execLog.seenInB.clear();
    if (packet->pipeline == passTarget && x != nullptr && x->data != nullptr) {
        execLog.seenInB.assign(static_cast<VxUInt32 *>(x->data),
                               static_cast<VxUInt32 *>(x->data) + x->numUsed);
    }
    return 1;
}

TEST_F(PipelineTest, PacketPassesToAnotherPipeline)
{
    // X is at index 1 here and at index 0 in the receiver, so the handover has to match clusters
    // by definition and not by position. The receiver has no use for Y.
    Def *a =
        def("A", 0, {{&clusterY, VxClusterNeedNone, 1, {}}, {&clusterX, VxClusterNeedNone, 1, {}}},
            passBody);
    Def *b = def("B", 0, {{&clusterX, VxClusterNeedRequired, 0, {}}}, receiveBody);
    VxPipeline *from = lockedPipeline();
    VxPipeline *to = lockedPipeline();
    ASSERT_EQ(VxPipelineAddFragment(from, nullptr, &a->def, nullptr), from);
    ASSERT_EQ(VxPipelineAddFragment(to, nullptr, &b->def, nullptr), to);
    ASSERT_EQ(VxPipelineUnlock(from), from);
    ASSERT_EQ(VxPipelineUnlock(to), to);
    ASSERT_EQ(to->numInputClusters, 1u);
    passTarget = to;
    execLog = {};
    ASSERT_EQ(VxPipelineExecute(from, nullptr, 1), from);
    EXPECT_EQ(execLog.seenInB, (std::vector<VxUInt32>{77}));
    EXPECT_EQ(from->packetState, vxPACKETSTATERELEASED);
    EXPECT_EQ(to->packetState, vxPACKETSTATERELEASED);
    // Both packets gave their data back to the heap.
    VxPipelineHeap *heap = _vxPipelineGetHeap();
    // One free block means that Y, which was not wanted by the target, was given back as well as
    // X.
    ASSERT_EQ(heap->freeCount, 1u);
    EXPECT_EQ(heap->freeTable[0].size, heap->chunks->dataSize - 96);
}

// Returning null ends the walk, so the node named B is recorded and its successors in output order
// are not visited.
VxPipelineNode *countFollowing(VxPipelineNode *, VxPipelineNode *following, void *data)
{
    static_cast<std::vector<std::string> *>(data)->push_back(following->definition->name);
    return following->definition->name == std::string("B") ? nullptr : following;
}

VxInt32 configHandler(VxPipelineNode *, VxUInt32 msg, VxUInt32 intParam, void *ptrParam)
{
    // Makes all arguments visible in one number: message 3, parameter 4 and a non-null pointer
    // give 3 * 100 + 4 + 1 = 305.
    return VxInt32(msg * 100 + intParam) + (ptrParam != nullptr ? 1 : 0);
}

TEST_F(PipelineTest, ConnectedOutputsAndConfigMessages)
{
    Def *fork = def("Fork", 3);
    Def *a = def("A", 0);
    Def *b = def("B", 0);
    Def *c = def("C", 0);
    fork->def.configMsgHandler = configHandler;
    VxPipeline *p = lockedPipeline();
    addNodes(p, {fork, a, b, c});
    connect(p, 0, 0, 1);
    connect(p, 0, 1, 2);
    connect(p, 0, 2, 3);
    std::vector<std::string> seen;
    // The result is the node itself even though the callback stopped the walk early; without a
    // callback the result is null.
    EXPECT_EQ(VxPipelineNodeForAllConnectedOutputs(&p->nodes[0], p, countFollowing, &seen),
              &p->nodes[0]);
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "B"})); // stops at B
    EXPECT_EQ(VxPipelineNodeForAllConnectedOutputs(&p->nodes[0], p, nullptr, &seen), nullptr);

    int token = 0;
    EXPECT_EQ(VxPipelineNodeSendConfigMsg(&p->nodes[0], 3, 4, &token), 305);
    // A has no message handler, which yields 0, while a missing node yields -1.
    EXPECT_EQ(VxPipelineNodeSendConfigMsg(&p->nodes[1], 3, 4, &token), 0);
    EXPECT_EQ(VxPipelineNodeSendConfigMsg(nullptr, 3, 4, &token), -1);
}

} // namespace

namespace {

constexpr VxUInt32 bigPrivate = 6000; // reaches into the editable output lists
// Starts false, so the test also fails if the term callback does not run at all.
bool privateIntactAtTerm = false;

VxBool fillPrivate(VxPipelineNode *node)
{
    // Fills the whole area, so that an overwritten byte can be recognised later.
    std::memset(node->privateData, 0x5A, bigPrivate);
    return 1;
}

void checkPrivate(VxPipelineNode *node, VxPipeline *)
{
    auto *bytes = static_cast<const VxUInt8 *>(node->privateData);
    privateIntactAtTerm = true;
    for (VxUInt32 i = 0; i < bigPrivate; i++) {
        privateIntactAtTerm = privateIntactAtTerm && bytes[i] == 0x5A;
    }
}

TEST_F(PipelineTest, LockTermsNodesWhileTheirPrivateDataIsIntact)
{
    Def *a = def("A", 1, {}, nullptr, bigPrivate);
    // Replaces the callbacks that makeDef set up, so this node no longer takes part in the log.
    a->def.pipelineNodeInit = fillPrivate;
    a->def.pipelineNodeTerm = checkPrivate;
    Def *b = def("B", 1);
    VxPipeline *p = lockedPipeline();
    ASSERT_EQ(VxPipelineAddFragment(p, nullptr, &a->def, &b->def, &b->def, nullptr), p);
    ASSERT_EQ(VxPipelineUnlock(p), p);
    // Lock has to run the term callbacks before it rebuilds the editable lists, because those lie
    // where the private data is. In the other order checkPrivate would find bytes other than 0x5A.
    ASSERT_EQ(VxPipelineLock(p), p);
    EXPECT_TRUE(privateIntactAtTerm);
    EXPECT_EQ(p->nodes[0].outputs[0], 1u);
    EXPECT_EQ(p->nodes[1].outputs[0], 2u);
}

} // namespace

namespace {

// Random graphs: every node after the entry is fed by an earlier one, so
// each graph compiles unless a required cluster is invalidated on its way.
TEST_F(PipelineTest, RandomGraphsCompileToConsistentSlots)
{
    // Six copies have six addresses, so they act as six clusters even though their names repeat.
    VxClusterDefinition pool[6] = {clusterX, clusterY, clusterZ, clusterX, clusterY, clusterZ};
    // A fixed seed gives the same graphs in each run, so a failing round can be repeated.
    VxUInt32 seed = 12345;
    auto next = [&](VxUInt32 n) {
        // The unsigned product wraps by design. The result is taken from the upper 16 bits, as the
        // low bits of such a generator repeat quickly; n must not be 0.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    int compiled = 0;
    for (int round = 0; round < 60; round++) {
        SCOPED_TRACE(round);
        VxUInt32 numNodes = 2 + next(20);
        std::vector<Def *> nodes;
        for (VxUInt32 i = 0; i < numNodes; i++) {
            std::vector<ClusterUse> uses;
            std::vector<bool> taken(6, false);
            VxUInt32 numUses = next(4);
            for (VxUInt32 u = 0; u < numUses; u++) {
                VxUInt32 c = next(6);
                // A repeated draw is skipped, because a definition that lists a cluster twice is
                // refused.
                if (taken[c]) {
                    continue;
                }
                taken[c] = true;
                std::vector<VxClusterOutputMode> modes;
                for (int o = 0; o < 3; o++) {
                    modes.push_back(VxClusterOutputMode(next(3)));
                }
                uses.push_back({&pool[c], VxClusterNeed(next(3)), next(3) == 0 ? 1u : 0u, modes});
            }
            nodes.push_back(def("R" + std::to_string(round) + "_" + std::to_string(i), 3, uses,
                                nullptr, next(3) * 40));
        }
        VxPipeline *p = lockedPipeline();
        addNodes(p, nodes);
        std::vector<VxUInt32> used(numNodes, 0);
        for (VxUInt32 i = 1; i < numNodes; i++) {
            // Node i gets exactly one predecessor with a smaller index. The graph is a tree rooted
            // at node 0, so neither cycles nor unreachable nodes can occur.
            VxUInt32 from = next(i);
            while (used[from] >= 3) {
                from = (from + 1) % i; // i earlier nodes have 3i outputs for i - 1 edges
            }
            connect(p, from, used[from]++, i);
        }
        takeError();
        if (VxPipelineUnlock(p) == nullptr) {
            // With the structure sound and the clusters distinct, an invalidated required cluster
            // is the one refusal accepted here.
            EXPECT_TRUE(isError(takeError(), vxMODULE_CORE, VX_ECORE_PIPE29));
            EXPECT_EQ(p->locked, 1u);
            continue;
        }
        compiled++;
        // Sharing can lower the number of slots, but six clusters cannot need more than six.
        EXPECT_LE(p->numClusterSlots, 6u);
        for (VxUInt32 i = 0; i < p->numNodes; i++) {
            const VxPipelineNode *node = &p->nodes[i];
            const VxPipelineNodeDefinition *d = node->definition;
            std::set<VxUInt32> slots;
            for (VxUInt32 j = 0; j < d->numClustersOfInterest; j++) {
                VxUInt32 s = node->slotMap[j];
                if (d->inputRequirements[j] == VxClusterNeedRequired) {
                    EXPECT_NE(s, vxPIPELINENOTCONNECTED);
                }
                if (s != vxPIPELINENOTCONNECTED) {
                    EXPECT_LT(s, p->numClusterSlots);
                    // A set reports whether the value was new, which detects two clusters of one
                    // node assigned to the same slot.
                    EXPECT_TRUE(slots.insert(s).second) << "two clusters in one slot";
                    EXPECT_EQ(node->slotClusters[s]->cluster, d->clustersOfInterest[j].cluster);
                }
            }
        }
        // Relock and compile again to the same order.
        std::vector<std::string> names = nodeNames(p);
        ASSERT_EQ(VxPipelineLock(p), p);
        ASSERT_EQ(VxPipelineUnlock(p), p);
        EXPECT_EQ(nodeNames(p), names);
    }
    // Guards against a test that passes because nearly all graphs were refused and skipped.
    EXPECT_GT(compiled, 10);
}

} // namespace

} // namespace pipeline_test
