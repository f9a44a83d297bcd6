// The three-sector world of astar_fixture.h read and its navigation graph
// built, as a level's graph, inside a running framework.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "LevelResource/levelresource.h"
#include "astar/astar.h"
#include "astar_fixture.h"
#include "engine_chunk.h"
#include "plcore/vxstream.h"
#include "vpworld.h"

namespace astartest {

// The default three-sector world and graph, written once (the writer runs
// a console of its own: make them before the framework starts).
inline const std::map<std::string, mklevel::Bytes>& ThreeSector() {
    static const std::map<std::string, mklevel::Bytes> made = WriteThreeSector();
    return made;
}

// Inside a running framework: the three-sector world read and the graph
// built on it (the level's graph) for the body, both gone afterwards. A
// variant of the world (WriteThreeSector with other text, made before the
// framework starts) may be given instead.
inline void InThreeSectorGraph(const std::function<void(VpWorld*, AStarGraph*)>& body,
                               const std::map<std::string, mklevel::Bytes>& made = ThreeSector()) {
    ASSERT_FALSE(made.empty());
    VpWorld* world = enginetest::ReadChunk<VpWorld>(made.at("three"), 11, VpWorldStreamRead);
    ASSERT_NE(world, nullptr);
    const mklevel::Bytes& chunk = made.at("graph");
    std::vector<uint8_t> blob(chunk.begin() + 12, chunk.end());
    VxMemory m{blob.data(), uint32_t(blob.size())};
    VxStream* s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
    AStarGraph* graph = AStarGraph::CreateFromStream(s, world, uint32_t(blob.size()));
    VxStreamClose(s, nullptr);
    body(world, graph);
    if (AStarGraph::Instance()) AStarGraph::ReleaseInstance(AStarGraph::Instance());
    LevelCollisionWorld = nullptr;
    VpWorldDestroy(world);
}

}  // namespace astartest
