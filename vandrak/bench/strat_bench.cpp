// One frame of the strat manager with 200 strats, each running 100
// instructions of which 5 are native calls (integer and float arithmetic,
// a compare and branch, array and variable accesses, then a wait of one
// frame).
#include <benchmark/benchmark.h>

#include <string>

#include "stratfixture.h"

namespace {

std::string Source() {
    std::string s = "heap 1048576\ntype T frame 64\n  mov r10, #30\n  arr r10, #65541\ntop:\n";
    int n = 0;
    auto add = [&](const std::string& line) {
        s += "  " + line + "\n";
        ++n;
    };
    add("ld r2, own[#8]");
    add("ld r5, world[#514]");
    for (int k = 0; k < 5; ++k) {
        add("func r6, AbsI, r5");
        for (int i = 0; i < 8; ++i) add("add r1, r1, #" + std::to_string(i + 1));
        add("fadd r2, r2, #0.5");
        add("fmul r3, r2, r3");
        add("ast r10, #" + std::to_string(k) + ", r1");
        add("ald r7, r10, #" + std::to_string(k));
        add("xor r8, r7, r1");
        add("shl r9, r8, #2");
        add("slt r11, r9, r1");
        add("bne r11, #7, +0");
    }
    while (n < 98) add("sub r12, r12, #1");
    add("wait #1");
    add("jmp top");
    for (int i = 0; i < 200; ++i) s += "spawn T at " + std::to_string(i) + " 0 0\n";
    return s;
}

void BM_StratFrame(benchmark::State& state) {
    StratWorld world;
    if (!world.Load(Source())) {
        state.SkipWithError(world.error.c_str());
        return;
    }
    world.Start();
    world.Frame();
    if (world.Mgr().First()->mStratFlags & CStrat::kStopped) {
        state.SkipWithError("stopped");
        return;
    }
    for (auto _ : state) world.Frame();
    state.counters["strats"] = double(world.Mgr().mLiveCount);
}
BENCHMARK(BM_StratFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
