// The frame of the PS2 benchmarks: a fresh console with the engine started
// on the PS2 device with the world and plugin pipes, and a 640 x 448
// screen camera at the origin looking along +z.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "plcore/vxengine.h"
#include "ps2/testing.h"
#include "ps2worldsupport.h"
#include "skydma.h"

// Runs body(camera), which draws its timed frames and returns how many;
// afterwards the DMA is flushed and the engine stopped. The count becomes
// the "frames" counter.
template <typename Body>
void RunPs2WorldBench(benchmark::State &state, Body &&body)
{
    uint64_t frames = 0;
    ps2::testing::RunOnEE([&] {
        if (!startPs2WorldEngine(nullptr, 8 << 20, true)) {
            state.SkipWithError("engine start failed");
            return;
        }
        auto screen = std::make_unique<ScreenCamera>(VxV3d{0, 0, 0});
        frames = body(screen->camera);
        _vxSkyDMAFlush();
        screen.reset();
        VxEngineStop();
        VxEngineClose();
        VxEngineTerm();
    });
    state.counters["frames"] = double(frames);
}
