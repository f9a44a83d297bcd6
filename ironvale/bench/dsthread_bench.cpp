// The AI coroutines' cost on the host: one iteration is an owner's resume
// of a script that yields at once (two context switches), and, apart, the
// start of a script that ends at once and the resume that frees it, inside
// the framework's own table of 12 contexts.
#include <benchmark/benchmark.h>

#include "bench_framework.h"
#include "multitask/dsthread.h"

namespace {

void YieldForever(DsThreadArgs*) {
    for (;;) DsThreadYield();
}

void EndAtOnce(DsThreadArgs* args) {
    int32_t* owner = static_cast<int32_t*>(args->first);
    DsThreadEnd(owner);
}

void BM_DsThreadResume(benchmark::State& state) {
    RunInFramework(state, 0x200, [&] {
        const int32_t id = DsThreadStart(YieldForever, nullptr, nullptr);
        for (auto _ : state) DsThreadRunIfDue(id, 1.0f / 60);
        DsThreadReset();
    });
}

void BM_DsThreadStartAndEnd(benchmark::State& state) {
    RunInFramework(state, 0x200, [&] {
        for (auto _ : state) {
            int32_t id = -1;
            id = DsThreadStart(EndAtOnce, &id, nullptr);
            DsThreadRunIfDue(id, 1.0f / 60);
        }
        DsThreadReset();
    });
}

}  // namespace

BENCHMARK(BM_DsThreadResume)->Iterations(200000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_DsThreadStartAndEnd)->Iterations(100000)->Unit(benchmark::kNanosecond);

BENCHMARK_MAIN();
