// Cloth: host time of one frame's simulation and strip rewriting for two
// 16 x 16 cloths pinned at their top corners, driven through the effect
// manager's update as the strat manager runs it.
#include <benchmark/benchmark.h>

#include <chrono>

#include "Cloth.h"
#include "ps2/testing.h"
#include "stratfixture.h"
#include "stratmgr.h"

namespace {

void BM_TwoCloths16x16(benchmark::State& state) {
    ps2::testing::RunOnEE([&] {
        StratWorld w;
        if (!w.Load("type A frame 16\n wait #1000\nspawn A at 0 0 0\n")) {
            state.SkipWithError(w.error.c_str());
            return;
        }
        w.Start();
        CStrat* a = w.Find("A");
        CStratEffectMgr& m = *w.Mgr().mEffectMgr;
        CCloth* cloths[2] = {m.NewCloth(a, {0, 0, 0}, 16, 16, 0x808080, nullptr, 0.5f),
                             m.NewCloth(a, {10, 0, 0}, 16, 16, 0x808080, nullptr, 0.5f)};
        w.World(CStratMgr::kWWorldVector).f = 0.001f;
        w.World(CStratMgr::kWWorldVector + 2).f = 0.002f;
        double seconds = 0;
        uint64_t frames = 0;
        for (auto _ : state) {
            for (CCloth* c : cloths) {
                c->SetLeftBasePoint(c->points[0][0].oldPos);
                c->SetRightBasePoint(c->points[15][0].oldPos);
            }
            const auto t0 = std::chrono::steady_clock::now();
            m.Update();
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            ++frames;
        }
        state.counters["cloths_us"] = frames ? seconds / double(frames) * 1e6 : 0;
    });
}

}  // namespace

BENCHMARK(BM_TwoCloths16x16)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
