// The particle benchmarks' loop: each iteration tops the pool up with
// `refill`, then times the render of one view (the fill of the tanks and
// their render) on the main camera, and counts the particles drawn.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

#include "part/particles.h"
#include "vxcamera.h"
#include "vxssystem.h"

namespace particle_bench {

template <typename Refill>
void TimeParticleFrames(benchmark::State& state, Refill&& refill) {
    long drawn = 0;
    for (auto _ : state) {
        refill();
        if (!VxCameraBeginUpdate(mainCamera)) {
            state.SkipWithError("no camera");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        RenderParticles(mainCamera, {0, 0, 1}, {0, 0, 0});
        const auto end = std::chrono::steady_clock::now();
        VxCameraEndUpdate(mainCamera);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        const auto s = GetParticleStats();
        drawn += s.filled[0] + s.filled[1];
    }
    state.counters["particles_per_frame"] = double(drawn) / double(state.iterations());
}

}  // namespace particle_bench
