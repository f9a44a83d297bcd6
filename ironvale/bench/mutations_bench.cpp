// A full pool of mutation particles on the host: 600 particles walking
// baked tables of two seconds (an alpha-blended and an additive emitter's),
// and each iteration the render of one view: the fill (each particle's
// table step, once plus one physics step) into the tanks and the tanks'
// render. A particle that reaches the end of its table is replaced at
// once, so every iteration updates and draws 600. Its time is host time.
#include <benchmark/benchmark.h>

#include "bench_framework.h"
#include "particle_frames.h"
#include "fysx/fysxobject.h"
#include "part/mutations.h"
#include "part/particles.h"
#include "vxcamera.h"
#include "vxssystem.h"

namespace {

using namespace VXS::MG::Part;

// Two keys: red at size 1 to blue and clear at size 3, falling and slowing.
void TwoSecondKeys(Mutations& m) {
    MutationKeyBlock block{};
    block.keys[0] = {kKeyAllFlags, 255, 0, 0, 255, 0.0f, 1.0f, 0.01f, 0.99f};
    block.keys[1] = {kKeyAllFlags, 0, 0, 255, 0, 2.0f, 3.0f, 0.01f, 0.99f};
    block.count = 2;
    m.SetKeys(block);
}

// Tops the pool up to 600, alternating the kinds, each particle starting
// at a spread-out entry so that a few end every frame.
void RefillMutationParticles(const Mutations& m, uint32_t& seed) {
    while (GetParticleStats().free > 0) {
        seed = seed * 1103515245u + 12345u;
        const VxV3d at{float(seed >> 24) * 0.1f - 12.8f, 0, 30};
        const VxV3d v{0, 0.2f, 0};
        const int32_t k = int32_t((seed >> 16) % uint32_t(m.StepCount()));
        LaunchMutationParticle(at, v, m, k, int32_t(seed >> 31), nullptr);
    }
}

void BM_MutationParticlesUpdateAndDraw(benchmark::State& state) {
    RunInFramework(state, 0x200, [&] {
        VXS::fysx::FysxStepsThisFrame = 1;
        ResetParticles();
        {
            Mutations m;
            TwoSecondKeys(m);
            uint32_t seed = 1;
            particle_bench::TimeParticleFrames(state, [&] { RefillMutationParticles(m, seed); });
        }
        ResetParticles();
    });
}
BENCHMARK(BM_MutationParticlesUpdateAndDraw)->UseManualTime()->Iterations(600)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
