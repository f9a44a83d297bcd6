// The framework started on a fresh console for a benchmark's body, and
// stopped again after it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>

#include "ps2/testing.h"
#include "startup/sky/sky.h"

// Runs `body` inside the framework (a 640 x 448 screen of `videoFlags`) on a
// console allowed an hour of virtual time; the benchmark is skipped when the
// framework does not start.
inline void RunInFramework(benchmark::State& state, uint32_t videoFlags, const std::function<void()>& body) {
    ps2::ConsoleOptions opt;
    opt.time_limit = ps2::kEeCyclesPerSecond * 3600;
    ps2::testing::RunOnEE(
        [&] {
            StartMillisecondClock();
            int w = 640, h = 448;
            if (FrameworkStart(nullptr, w, h, 32, videoFlags, 16, 0, nullptr)) {
                body();
                FrameworkStop();
            } else {
                state.SkipWithError("the framework does not start");
            }
            StopMillisecondClock();
        },
        opt);
}
