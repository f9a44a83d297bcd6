// A DESERT2 tick with the hero running, on the host: the framework started,
// the hero's clump and catalogues loaded as the level tool writes them, a
// collision world like DESERT2's (a floor 300 x 300 at y = -2 and the wall
// 60 wide, 20 deep and 22 high, its near face 60 ahead) with the physics
// manager, and the hero made at the origin from its creation packet. A
// stand-in controller answers the hero's pad reads with the left stick
// pushed forward, so the hero runs; every second it is put back at the
// origin, before it reaches the wall. Each iteration is one running tick
// (the hero's update, its states, motion, probes and pose, and the physics
// step); its time is host time.
#include <benchmark/benchmark.h>

#include "hero_bench.h"

namespace {

using fysxtest::Block;
using fysxtest::Floor;

void BM_Desert2HeroTick(benchmark::State& state) {
    herobench::WithBenchHero(state, Floor(-2, -150, 150, -150, 150) + Block({-30, -2, 60}, {30, 20, 80}), 0,
                             0, 1, [&] {
                                 VxMatrix start;
                                 VxMatrixSetIdentity(&start);
                                 start.pos = {0, -2, 0};
                                 uint32_t ticks = 0;
                                 double distance = 0;
                                 for (auto _ : state) {
                                     if (ticks % 60 == 0) {
                                         distance += VXS::hero::HeroFramePosition.z;
                                         VXS::hero::HeroSetStartMatrix(VXS::hero::HeroInstance, &start);
                                     }
                                     herobench::TimedTick(state, ticks);
                                 }
                                 state.counters["z_per_second"] = distance / (double(ticks) / 60.0);
                                 state.counters["state"] = double(VXS::hero::HeroInstance->state);
                             });
}
BENCHMARK(BM_Desert2HeroTick)->UseManualTime()->Iterations(600)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
