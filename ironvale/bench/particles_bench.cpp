// The particle pool full on the host: 600 smoke puffs (alternating the two
// tank kinds) kept alive, and each iteration the render of one view: the
// fill (each particle's update, once plus one physics step) into the tanks
// of the current buffer and the tanks' render. A puff that ends is replaced
// at once, so every iteration fills and draws 600. Its time is host time.
#include <benchmark/benchmark.h>

#include "bench_framework.h"
#include "particle_frames.h"
#include "fysx/fysxobject.h"
#include "part/particles.h"
#include "vxcamera.h"
#include "vxssystem.h"

namespace {

// A puff as the effects make them: drifts, grows and fades over 32 steps.
struct Puff {
    VxV3d velocity;
};
uint32_t UpdatePuff(Particle* p) {
    Puff* puff = p->Data<Puff>();
    p->x += puff->velocity.x, p->y += puff->velocity.y, p->z += puff->velocity.z;
    puff->velocity.y = (puff->velocity.y + 0.12f) * 0.91f;
    p->width = p->height = p->height + 0.8f;
    if (p->a == 0) return 0;
    --p->a;
    return 1;
}

// Tops the pool up to 600, alternating the two tank kinds.
void RefillParticles(int32_t& kind, uint32_t& seed) {
    while (GetParticleStats().free > 0) {
        Particle* p = AllocParticle();
        seed = seed * 1103515245u + 12345u;
        p->x = float(seed >> 24) * 0.1f - 12.8f, p->y = 0, p->z = 30;
        p->width = p->height = 5;
        p->r = p->g = p->b = 128;
        p->a = uint8_t(8 + (seed >> 27));
        p->kind = kind;
        p->update = UpdatePuff;
        *p->Data<Puff>() = {{0, 0.1f, 0}};
        AddParticle(p);
        kind = 1 - kind;
    }
}

void BM_ParticlesFillAndRender(benchmark::State& state) {
    RunInFramework(state, 0x200, [&] {
        VXS::fysx::FysxStepsThisFrame = 1;
        ResetParticles();
        int32_t kind = 0;
        uint32_t seed = 1;
        RefillParticles(kind, seed);
        particle_bench::TimeParticleFrames(state, [&] { RefillParticles(kind, seed); });
        ResetParticles();
    });
}
BENCHMARK(BM_ParticlesFillAndRender)->UseManualTime()->Iterations(600)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
