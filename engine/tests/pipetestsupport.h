// Node definitions built from a short description, with callbacks that log
// what the pipeline core asks of them.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pipe/p2/vxpipeline.h"

namespace pipetest {

struct ClusterUse {
    VxClusterDefinition *cluster;
    VxClusterNeed need;
    VxUInt32 creation;
    std::vector<VxClusterOutputMode> modes; // one per output
};

struct Def {
    std::string name;
    std::vector<VxClusterRef> refs;
    std::vector<VxClusterNeed> needs;
    std::vector<std::vector<VxClusterOutputMode>> modes;
    std::vector<std::string> outputNames;
    std::vector<VxNodeOutput> outs;
    VxPipelineNodeDefinition def{};
};

// Callback log entries: "init:N", "term:N" (definition), "pinit:N",
// "pterm:N", "config:N" (node), where N is the definition name.
extern std::vector<std::string> callLog;
extern std::set<std::string> failing; // entries of the log form that fail

std::unique_ptr<Def> makeDef(const std::string &name, VxUInt32 numOutputs,
                             std::vector<ClusterUse> clusters = {},
                             VxNodeBodyFunction body = nullptr, VxUInt32 privateSize = 0,
                             bool callbacks = true);

// Adds nodes (one per definition, unconnected) to a locked pipeline.
void addNodes(VxPipeline *pipeline, const std::vector<Def *> &defs);
// Connects output `output` of node `from` to node `to`.
void connect(VxPipeline *pipeline, VxUInt32 from, VxUInt32 output, VxUInt32 to);
// The definition names of the nodes in order.
std::vector<std::string> nodeNames(VxPipeline *pipeline);

// A definition of a node called `name` that runs `body`, nothing more.
VxPipelineNodeDefinition nodeOf(const char *name, VxNodeBodyFunction body);
// A pipeline of the one node `def`, locked, built and unlocked.
VxPipeline *onePipe(VxPipelineNodeDefinition *def);

} // namespace pipetest
