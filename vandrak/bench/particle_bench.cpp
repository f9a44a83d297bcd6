// Particles: host time of one frame's particle work, 2,000 live particles
// with gravity in four blend groups, moved (UpdateParticles) and turned into
// batch packets (DrawParticles) in the renderer's buffer. The frame's other
// passes are not timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "Ps2/renderer.h"
#include "StratParticle.h"
#include "camera.h"
#include "gamedata.h"
#include "ps2/testing.h"
#include "view.h"

namespace {

void BM_Particles2000(benchmark::State& state) {
    ps2::testing::RunOnEE([&] {
        GameData.Construct();
        GameData.mCamera->mPlacement = MathLib::Matrix::_identity;
        GameData.mCamera->Setup();
        TRenderer* r = GameData.mRenderer;
        auto m = std::make_unique<CParticleMgr>();
        m->PTReset(nullptr);
        m->PTLife(kPtLifeForever);
        m->PTGravity(0.0f, -0.0001f, 0.0f);
        const u32 blends[4] = {PT_BLEND_0, PT_BLEND_1, PT_BLEND_2, PT_BLEND_3};
        for (int i = 0; i < 2000; ++i) {
            m->builder.flags = (m->builder.flags & ~kPtBlendMask) | blends[i % 4];
            m->SpawnParticlePosVel(nullptr, {float(i % 40) - 20.0f, float(i / 40) * 0.5f - 12.0f, 50.0f},
                                   {0.0f, 0.0f, 0.001f}, nullptr);
        }
        double seconds = 0;
        uint64_t frames = 0;
        for (auto _ : state) {
            r->DrawBegin();
            GameData.mView->Begin(r);
            const auto t0 = std::chrono::steady_clock::now();
            m->UpdateParticles();
            m->DrawParticles(r);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            r->DrawEnd();
            ++frames;
        }
        state.counters["particles_us"] = frames ? seconds / double(frames) * 1e6 : 0;
        state.counters["live"] = double(m->LiveCount());
    });
}

}  // namespace

BENCHMARK(BM_Particles2000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
