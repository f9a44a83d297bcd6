#include "part/particles.h"

#include <cstring>

#include "error/fatalerror.h"
#include "fysx/fysxobject.h"
#include "plugin/ptank/vpptank.h"
#include "ps2/addr.h"
#include "vpclump.h"
#include "vxdevice.h"
#include "vxframe.h"

ParticleColour ParticleHitColour{0, 0, 0};

namespace {

constexpr const char* kPartFile = "part";
// Position, colour and size interleaved in one 32-byte entry, with constant
// two-corner texture coordinates.
constexpr VxUInt32 kTankFlags = vpPTANKDFLAGSTRUCTURE | vpPTANKDFLAGCNSVTX2TEXCOORDS | vpPTANKDFLAGPOSITION |
                                vpPTANKDFLAGCOLOR | vpPTANKDFLAGSIZE;
constexpr VxUInt32 kTankInstanceFlags =
    vpPTANKDFLAGCNSVTX2TEXCOORDS | vpPTANKIFLAGACTNUMCHG | vpPTANKDFLAGARRAY;
constexpr VxInt32 kBlendOne = 2, kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6;

struct ParticleState {
    Particle pool[kParticleCount];
    Particle* freeHead = nullptr;
    Particle* head[kParticleKinds] = {};
    Particle* tail[kParticleKinds] = {};
    int32_t activeCount[kParticleKinds] = {};
    int32_t filledCount[kParticleKinds] = {};
    VpAtomic* tanks[kParticleKinds][2] = {};
    int32_t buffer = 0;
};
ParticleState particles;

void CheckParticleAligned(const Particle* particle) {
    if ((reinterpret_cast<uintptr_t>(particle) & 15) != 0)
        FatalError(kPartFile, __LINE__, "Particle must be aligned to 16 bytes");
}

void ChainFreeParticles() {
    particles.freeHead = nullptr;
    for (Particle& p : particles.pool) {
        p.link = particles.freeHead;
        particles.freeHead = &p;
    }
}

VpAtomic* CreateParticleTank(int32_t kind) {
    VpAtomic* tank = VpPTankCreate(kParticleCount, kTankFlags, 0);
    if (!tank) FatalError(kPartFile, __LINE__, "PTank failed to create\n");
    VxFrame* frame = VxFrameCreate();
    if (frame) {
        VxMatrixSetIdentity(&frame->modelling);
        frame->modelling.flags = vxMATRIXINTERNALIDENTITY | vxMATRIXTYPEORTHONORMAL;
        VpAtomicSetFrame(tank, frame);
    }
    VpPTankData* data = VpPTankGetData(tank);
    VpPTankProperties& p = data->properties;
    p.cUV[0] = {0.0f, 0.0f};
    p.cUV[1] = {1.0f, 1.0f};
    p.srcBlend = kBlendSrcAlpha;
    p.dstBlend = kind == kParticleKindAlpha ? kBlendInvSrcAlpha : kBlendOne;
    p.vertexAlphaBlend = 1;
    data->instanceFlags |= kTankInstanceFlags;
    data->pCount = 0;
    return tank;
}

}  // namespace

void InitParticleTanks() {
    for (int32_t buffer = 0; buffer < 2; ++buffer) {
        for (int32_t kind = 0; kind < kParticleKinds; ++kind)
            particles.tanks[kind][buffer] = CreateParticleTank(kind);
    }
    ChainFreeParticles();
}

void ReleaseParticleTanks() {
    for (auto& kind : particles.tanks) {
        for (VpAtomic*& tank : kind) {
            if (!tank) continue;
            VxFrame* frame = VpAtomicGetFrame(tank);
            VpAtomicSetFrame(tank, nullptr);
            if (frame) VxFrameDestroy(frame);
            VpPTankDestroy(tank);
            tank = nullptr;
        }
    }
    ResetParticles();
}

void ResetParticles() {
    ChainFreeParticles();
    for (int32_t kind = 0; kind < kParticleKinds; ++kind) {
        particles.head[kind] = particles.tail[kind] = nullptr;
        particles.activeCount[kind] = particles.filledCount[kind] = 0;
    }
}

Particle* AllocParticle() {
    Particle* p = particles.freeHead;
    if (p) {
        particles.freeHead = p->link;
    } else {
        // The pool is full: the oldest particle of the kind with more live
        // ones (kind 1 on a tie) makes room.
        const int32_t kind = particles.activeCount[0] > particles.activeCount[1] ? 0 : 1;
        p = particles.head[kind];
        if (!p) return nullptr;
        particles.head[kind] = p->link;
        if (!particles.head[kind]) particles.tail[kind] = nullptr;
        --particles.activeCount[kind];
    }
    CheckParticleAligned(p);
    return p;
}

void AddParticle(Particle* particle) {
    CheckParticleAligned(particle);
    const int32_t kind = particle->kind == kParticleKindAdditive ? 1 : 0;
    particle->kind = kind;
    particle->link = nullptr;
    if (particles.tail[kind])
        particles.tail[kind]->link = particle;
    else
        particles.head[kind] = particle;
    particles.tail[kind] = particle;
    ++particles.activeCount[kind];
}

void FreeParticle(Particle* particle) {
    CheckParticleAligned(particle);
    particle->link = particles.freeHead;
    particles.freeHead = particle;
    --particles.activeCount[particle->kind];
}

void FillParticleTank(int32_t kind) {
    VpAtomic* tank = particles.tanks[kind][particles.buffer];
    uint8_t* out = nullptr;
    size_t stride = 0;
    if (tank) {
        VpPTankLockStruct position{}, scratch{};
        VpPTankLockProperty(tank, &position, vpPTANKDFLAGPOSITION, vpPTANKLFLAGWRITE);
        VpPTankLockProperty(tank, &scratch, vpPTANKDFLAGCOLOR, vpPTANKLFLAGWRITE);
        VpPTankLockProperty(tank, &scratch, vpPTANKDFLAGSIZE, vpPTANKLFLAGWRITE);
        // The entries go out through the uncached-accelerated view, so that
        // they reach memory before the tank's transfer without a flush.
        out = position.data ? UNCACHED_ACCEL(position.data) : nullptr;
        stride = size_t(position.stride) & ~size_t(15);
    }
    particles.filledCount[kind] = 0;
    particles.tail[kind] = nullptr;
    const uint32_t steps = VXS::fysx::FysxStepsThisFrame;
    Particle* previous = nullptr;
    Particle* p = particles.head[kind];
    while (p) {
        Particle* next = p->link;
        bool alive = p->update(p) != 0;
        for (uint32_t i = 0; alive && i < steps; ++i) alive = p->update(p) != 0;
        if (!alive) {
            if (previous)
                previous->link = next;
            else
                particles.head[kind] = next;
            FreeParticle(p);
            p = next;
            continue;
        }
        if (out && particles.filledCount[kind] < kParticleCount) {
            std::memcpy(out, p, kParticleTankEntrySize);
            out += stride;
        }
        previous = p;
        particles.tail[kind] = p;
        ++particles.filledCount[kind];
        p = next;
    }
    if (tank) VpPTankUnlock(tank);
    if (particles.filledCount[kind] > kParticleCount)
        FatalError(kPartFile, __LINE__, "To many active particles\n");
    if (tank) {
        VpPTankData* data = VpPTankGetData(tank);
        data->instanceFlags |= vpPTANKIFLAGACTNUMCHG;
        data->pCount = particles.filledCount[kind];
    }
}

void FillParticleTanks() {
    FillParticleTank(0);
    FillParticleTank(1);
}

void RenderParticles(VxCamera*, const VxV3d&, const VxV3d&) {
    FillParticleTanks();
    VxRenderStateSet(vxRENDERSTATEZTESTENABLE, reinterpret_cast<void*>(intptr_t(1)));
    VxRenderStateSet(vxRENDERSTATEZWRITEENABLE, reinterpret_cast<void*>(intptr_t(0)));
    for (int32_t kind = 0; kind < kParticleKinds; ++kind) {
        VpAtomic* tank = particles.tanks[kind][particles.buffer];
        if (tank && tank->renderCallBack) tank->renderCallBack(tank);
    }
    particles.buffer = 1 - particles.buffer;
}

ParticleStats GetParticleStats() {
    ParticleStats s{};
    for (const Particle* p = particles.freeHead; p; p = p->link) ++s.free;
    for (int32_t kind = 0; kind < kParticleKinds; ++kind) {
        s.active[kind] = particles.activeCount[kind];
        s.filled[kind] = particles.filledCount[kind];
    }
    s.buffer = particles.buffer;
    return s;
}

VpAtomic* GetParticleTank(int32_t kind, int32_t buffer) {
    if (kind < 0 || kind >= kParticleKinds || buffer < 0 || buffer > 1) return nullptr;
    return particles.tanks[kind][buffer];
}

Particle* ParticlePool() { return particles.pool; }
