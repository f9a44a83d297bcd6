/*
 * Builds pipeline node definitions for tests and records the callbacks made on them. makeDef
 * gathers names, cluster references and output descriptions in one heap-held Def, whose raw
 * definition points into the Def's own strings and vectors; the pipeline helpers then place such
 * definitions in a pipeline and wire them. The callbacks share two globals: they append to callLog
 * and take their result from failing. Nothing here clears either, so a test starts with what the
 * last one left unless it empties them.
 */
#include "pipetestsupport.h"

#include <gtest/gtest.h>

namespace pipetest {

std::vector<std::string> callLog;
std::set<std::string> failing;

namespace {

// The entry is logged before the lookup, so a callback told to fail still shows up in callLog.
VxBool logged(const std::string &entry)
{
    callLog.push_back(entry);
    return failing.count(entry) == 0;
}

VxBool defInit(VxPipelineNodeDefinition *d) { return logged(std::string("init:") + d->name); }
void defTerm(VxPipelineNodeDefinition *d) { logged(std::string("term:") + d->name); }
VxBool nodeInit(VxPipelineNode *n) { return logged(std::string("pinit:") + n->definition->name); }
void nodeTerm(VxPipelineNode *n, VxPipeline *)
{
    logged(std::string("pterm:") + n->definition->name);
}
VxBool nodeConfig(VxPipelineNode *n, VxPipeline *)
{
    return logged(std::string("config:") + n->definition->name);
}

} // namespace

std::unique_ptr<Def> makeDef(const std::string &name, VxUInt32 numOutputs,
                             std::vector<ClusterUse> clusters, VxNodeBodyFunction body,
                             VxUInt32 privateSize, bool callbacks)
{
    auto d = std::make_unique<Def>();
    d->name = name;
    for (const ClusterUse &c : clusters) {
        d->refs.push_back({c.cluster, c.creation, 0});
        d->needs.push_back(c.need);
    }
    d->modes.resize(numOutputs);
    for (VxUInt32 o = 0; o < numOutputs; o++) {
        for (const ClusterUse &c : clusters) {
            // An output beyond the modes listed for a cluster propagates: with one mode and two
            // outputs, output 1 gets VxClusterPropagate.
            d->modes[o].push_back(o < c.modes.size() ? c.modes[o] : VxClusterPropagate);
        }
        d->outputNames.push_back("out" + std::to_string(o));
    }
    // This needs a second loop: c_str() and data() are taken only once outputNames and modes have
    // stopped growing, since a reallocation would leave the stored pointers dangling.
    for (VxUInt32 o = 0; o < numOutputs; o++) {
        d->outs.push_back({d->outputNames[o].c_str(), d->modes[o].data(), VxClusterPropagate});
    }
    VxPipelineNodeDefinition &def = d->def;
    def.name = d->name.c_str();
    def.nodeBody = body;
    if (callbacks) {
        def.nodeInit = defInit;
        def.nodeTerm = defTerm;
        def.pipelineNodeInit = nodeInit;
        def.pipelineNodeTerm = nodeTerm;
        def.pipelineNodeConfig = nodeConfig;
    }
    def.numClustersOfInterest = VxUInt32(clusters.size());
    // The definition borrows this storage, so it is valid only while the Def lives.
    def.clustersOfInterest = d->refs.empty() ? nullptr : d->refs.data();
    def.inputRequirements = d->needs.empty() ? nullptr : d->needs.data();
    def.numOutputs = numOutputs;
    def.outputs = d->outs.empty() ? nullptr : d->outs.data();
    def.privateDataSize = privateSize;
    return d;
}

void addNodes(VxPipeline *pipeline, const std::vector<Def *> &defs)
{
    for (Def *d : defs) {
        VxPipelineNodeDefinition *p = &d->def;
        // A failed ASSERT leaves only this helper; the caller carries on.
        ASSERT_NE(VxPipelineAddFragmentArray(pipeline, nullptr, 1, &p), nullptr) << d->name;
    }
}

void connect(VxPipeline *pipeline, VxUInt32 from, VxUInt32 output, VxUInt32 to)
{
    VxUInt32 *slot = VxPipelineNodeFindOutputByIndex(VxPipelineGetNode(pipeline, from), output);
    ASSERT_NE(slot, nullptr);
    ASSERT_NE(VxPipelineNodeConnectOutput(pipeline, slot, VxPipelineGetNode(pipeline, to)),
              nullptr);
}

std::vector<std::string> nodeNames(VxPipeline *pipeline)
{
    std::vector<std::string> names;
    for (VxUInt32 i = 0; i < pipeline->numNodes; i++) {
        names.push_back(pipeline->nodes[i].definition->name);
    }
    return names;
}

VxPipelineNodeDefinition nodeOf(const char *name, VxNodeBodyFunction body)
{
    VxPipelineNodeDefinition def{};
    def.name = name;
    def.nodeBody = body;
    return def;
}

VxPipeline *onePipe(VxPipelineNodeDefinition *def)
{
    VxPipeline *p = VxPipelineCreate();
    EXPECT_EQ(VxPipelineLock(p), p);
    EXPECT_EQ(VxPipelineAddFragment(p, nullptr, def, nullptr), p);
    EXPECT_EQ(VxPipelineUnlock(p), p);
    return p;
}

} // namespace pipetest
