// Path finding on the host: the graph mklevel writes over a world of three
// collision sectors (astar_fixture.h), built from the level resource's
// chunk. One iteration of BM_AStarGetArea is one area look-up (the snap,
// the ground ray, the key search); one of BM_AStarFindPath is a search from
// area A to area C with both look-ups.
#include <benchmark/benchmark.h>

#include "astar/astar.h"
#include "astar_fixture.h"
#include "bench_framework.h"
#include "engine_chunk.h"
#include "LevelResource/levelresource.h"
#include "plcore/vxstream.h"
#include "vpworld.h"

namespace {

void WithThreeSectorGraph(benchmark::State& state, const std::function<void(AStarGraph*)>& body) {
    const auto made = astartest::WriteThreeSector();
    if (made.empty()) {
        state.SkipWithError("mklevel did not write the graph");
        return;
    }
    RunInFramework(state, 0x200, [&] {
        VpWorld* world = enginetest::ReadChunk<VpWorld>(made.at("three"), 11, VpWorldStreamRead);
        mklevel::Bytes blob(made.at("graph").begin() + 12, made.at("graph").end());
        VxMemory m{blob.data(), uint32_t(blob.size())};
        VxStream* s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
        AStarGraph* graph = world ? AStarGraph::CreateFromStream(s, world, uint32_t(blob.size())) : nullptr;
        VxStreamClose(s, nullptr);
        if (graph)
            body(graph);
        else
            state.SkipWithError("no graph");
        AStarGraph::ReleaseInstance(graph);
        LevelCollisionWorld = nullptr;
        if (world) VpWorldDestroy(world);
    });
}

void BM_AStarGetArea(benchmark::State& state) {
    WithThreeSectorGraph(state, [&](AStarGraph*) {
        for (auto _ : state) {
            VxV3d p{12.4f, 0.0f, -7.5f};
            benchmark::DoNotOptimize(AStarGetArea(&p));
        }
    });
}
BENCHMARK(BM_AStarGetArea);

void BM_AStarFindPath(benchmark::State& state) {
    WithThreeSectorGraph(state, [&](AStarGraph*) {
        for (auto _ : state) {
            VxV3d start{-20, 0, -20}, goal{20, 0, -20}, first, second;
            benchmark::DoNotOptimize(AStarFindPath(&goal, &start, &first, &second, nullptr, nullptr));
        }
    });
}
BENCHMARK(BM_AStarFindPath);

}  // namespace

BENCHMARK_MAIN();
