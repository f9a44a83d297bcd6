// The particle pool and its tanks on the started framework: allocation and
// recycling, the updates per rendered frame, what the tanks receive, the
// alternating buffers, the level clean-up and the "ParticleManager" entity.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MG/hooks/hooks.h"
#include "attribute_packets.h"
#include "classfactory.h"
#include "framework_run.h"
#include "fysx/fysxobject.h"
#include "part/particles.h"
#include "plugin/ptank/vpptank.h"
#include "vpmaterial.h"
#include "vxcamera.h"
#include "vxssystem.h"

namespace particles_test {
namespace {

struct Counter {
    int32_t calls;
    int32_t lifeCalls;  // returns 0 on this call (0: lives on)
};

uint32_t CountedUpdate(Particle* p) {
    Counter* c = p->Data<Counter>();
    ++c->calls;
    return c->lifeCalls == 0 || c->calls < c->lifeCalls ? 1 : 0;
}

Particle* AddCounted(int32_t kind, float x, int32_t lifeCalls = 0) {
    Particle* p = AllocParticle();
    if (!p) return nullptr;
    p->x = x, p->y = 2, p->z = 3;
    p->width = 4, p->height = 5;
    p->r = 10, p->g = 20, p->b = 30, p->a = 40;
    p->kind = kind;
    p->update = CountedUpdate;
    *p->Data<Counter>() = {0, lifeCalls};
    AddParticle(p);
    return p;
}

int32_t TankCount(int32_t kind, int32_t buffer) {
    return VpPTankGetData(GetParticleTank(kind, buffer))->pCount;
}

// The tank entry i of a kind and buffer.
const uint8_t* TankEntry(int32_t kind, int32_t buffer, int32_t i) {
    const VpPTankProperties& p = VpPTankGetData(GetParticleTank(kind, buffer))->properties;
    return p.position.data + size_t(i) * size_t(p.stride);
}

TEST(Particles, GameStartMakesFourTanksAndAFullFreeList) {
    WithFramework([] {
        const ParticleStats s = GetParticleStats();
        EXPECT_EQ(s.free, kParticleCount);
        EXPECT_EQ(s.active[0] + s.active[1], 0);
        for (int kind = 0; kind < 2; ++kind) {
            for (int buffer = 0; buffer < 2; ++buffer) {
                VpAtomic* tank = GetParticleTank(kind, buffer);
                ASSERT_NE(tank, nullptr);
                const VpPTankData* d = VpPTankGetData(tank);
                EXPECT_EQ(d->maxPCount, kParticleCount);
                EXPECT_EQ(d->properties.stride, 32);
                EXPECT_EQ(d->properties.srcBlend, 5);
                EXPECT_EQ(d->properties.dstBlend, kind == 0 ? 6 : 2);
                EXPECT_EQ(d->properties.vertexAlphaBlend, 1);
                EXPECT_EQ(d->properties.cUV[1].u, 1.0f);
                EXPECT_EQ(d->instanceFlags & 0x10880000u, 0x10880000u);
                EXPECT_NE(VpAtomicGetFrame(tank), nullptr);
            }
        }
        // The last pool record is taken first; every record is aligned.
        Particle* p = AllocParticle();
        EXPECT_EQ(p, ParticlePool() + kParticleCount - 1);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        ResetParticles();
    });
}

// A full pool takes the oldest particle of the kind with more live ones, of
// kind 1 when they are level.
TEST(Particles, FullPoolRecyclesTheOldestOfTheFullerKind) {
    struct Case {
        int32_t kind0;  // live particles of kind 0 (the rest are kind 1)
        int32_t recycledKind;
    };
    const Case cases[] = {{301, 0}, {300, 1}, {299, 1}, {600, 0}, {0, 1}};
    WithFramework([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.kind0);
            ResetParticles();
            Particle* oldest[2] = {nullptr, nullptr};
            for (int32_t i = 0; i < kParticleCount; ++i) {
                const int32_t kind = i < c.kind0 ? 0 : 1;
                Particle* p = AddCounted(kind, float(i));
                if (!oldest[kind]) oldest[kind] = p;
            }
            ASSERT_EQ(GetParticleStats().free, 0);
            Particle* again = AllocParticle();
            EXPECT_EQ(again, oldest[c.recycledKind]);
            const ParticleStats s = GetParticleStats();
            EXPECT_EQ(s.active[c.recycledKind],
                      (c.recycledKind == 0 ? c.kind0 : kParticleCount - c.kind0) - 1);
            // The recycled record is on no list: the fill never meets it.
            again->kind = c.recycledKind;
            FillParticleTanks();
            EXPECT_EQ(GetParticleStats().filled[c.recycledKind], s.active[c.recycledKind]);
        }
        ResetParticles();
    });
}

// A live particle is updated once plus once per physics step of the frame;
// one that dies is freed in the same fill and never written to the tank;
// survivors go to the tank oldest first, their first 32 bytes as they are.
TEST(Particles, FillUpdatesPerPhysicsStepAndWritesSurvivorsOldestFirst) {
    WithFramework([] {
        for (uint32_t steps : {0u, 1u, 3u}) {
            SCOPED_TRACE(steps);
            ResetParticles();
            VXS::fysx::FysxStepsThisFrame = steps;
            Particle* a = AddCounted(0, 1);
            Particle* dies = AddCounted(0, 2, 1);
            Particle* b = AddCounted(0, 3);
            Particle* late = AddCounted(0, 4, 2);  // dies on its second call
            const int32_t buffer = GetParticleStats().buffer;
            FillParticleTank(0);
            EXPECT_EQ(a->Data<Counter>()->calls, int32_t(1 + steps));
            EXPECT_EQ(b->Data<Counter>()->calls, int32_t(1 + steps));
            const int32_t lateLives = steps == 0 ? 1 : 0;
            const ParticleStats s = GetParticleStats();
            EXPECT_EQ(s.filled[0], 2 + lateLives);
            EXPECT_EQ(s.active[0], 2 + lateLives);
            EXPECT_EQ(s.free, kParticleCount - 2 - lateLives);
            EXPECT_EQ(TankCount(0, buffer), 2 + lateLives);
            EXPECT_EQ(std::memcmp(TankEntry(0, buffer, 0), a, 12), 0);
            EXPECT_EQ(std::memcmp(TankEntry(0, buffer, 0) + 16, &a->width, 12), 0);
            EXPECT_EQ(std::memcmp(TankEntry(0, buffer, 1), b, 12), 0);
            (void)dies;
            (void)late;
        }
        VXS::fysx::FysxStepsThisFrame = 1;
        ResetParticles();
    });
}

// Each render fills the tanks of one buffer and switches: two renders in a
// row write different tanks, the third the first again.
TEST(Particles, RendersAlternateTheTanks) {
    WithFramework([] {
        ResetParticles();
        VXS::fysx::FysxStepsThisFrame = 0;
        const int32_t first = GetParticleStats().buffer;
        AddCounted(0, 1);
        AddCounted(1, 2);
        ASSERT_TRUE(VxCameraBeginUpdate(mainCamera));
        RenderParticles(mainCamera, {0, 0, 1}, {0, 0, 0});
        EXPECT_EQ(TankCount(0, first), 1);
        EXPECT_EQ(TankCount(1, first), 1);
        EXPECT_EQ(GetParticleStats().buffer, 1 - first);
        AddCounted(0, 3);
        RenderParticles(mainCamera, {0, 0, 1}, {0, 0, 0});
        EXPECT_EQ(TankCount(0, 1 - first), 2);
        EXPECT_EQ(TankCount(0, first), 1) << "the first tank keeps what it was given";
        AddCounted(0, 4);
        RenderParticles(mainCamera, {0, 0, 1}, {0, 0, 0});
        EXPECT_EQ(TankCount(0, first), 3);
        EXPECT_EQ(GetParticleStats().buffer, 1 - first);
        VxInt32 zWrite = 1;
        VxRenderStateGet(vxRENDERSTATEZWRITEENABLE, &zWrite);
        EXPECT_EQ(zWrite, 0) << "depth write stays off";
        VxCameraEndUpdate(mainCamera);

        // The level clean-up takes every record back; the next fill writes
        // nothing.
        Startup::MG::CleanUpLevel();
        ParticleStats s = GetParticleStats();
        EXPECT_EQ(s.free, kParticleCount);
        EXPECT_EQ(s.active[0] + s.active[1] + s.filled[0] + s.filled[1], 0);
        FillParticleTanks();
        EXPECT_EQ(TankCount(0, GetParticleStats().buffer), 0);
        EXPECT_EQ(TankCount(1, GetParticleStats().buffer), 0);
        VXS::fysx::FysxStepsThisFrame = 1;
    });
}

// "ParticleManager": attribute 0 sets the hit colour (bits 24-31 ignored);
// without the texture the tanks stay untextured; the colour outlives it.
TEST(Particles, ParticleManagerSetsTheHitColour) {
    WithFramework([] {
        ParticleHitColour = {0, 0, 0};
        mklevel::Packet p;
        p.Create("ParticleManager").Scope("ParticleManager").Word(0, 0x7FFF8040u).Word(1, 0x00FFFFFFu);
        const mklevel::Bytes bytes = p.Build();
        VXS::CAttributeHandler* e = VXS::CClassFactory::Create("ParticleManager", AsPacket(bytes));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(ParticleHitColour.r, 255);
        EXPECT_EQ(ParticleHitColour.g, 128);
        EXPECT_EQ(ParticleHitColour.b, 64);
        EXPECT_EQ(VpPTankGetMaterial(GetParticleTank(0, 0))->texture, nullptr);
        delete e;
        EXPECT_EQ(ParticleHitColour.r, 255);
        ParticleHitColour = {0, 0, 0};
    });
}

}  // namespace
}  // namespace particles_test
