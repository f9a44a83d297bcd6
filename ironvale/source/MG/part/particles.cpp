/*
 * Keeps the particle records on singly linked lists and turns the live ones into sprite tanks for
 * drawing. A record moves from the free list to a producer through AllocParticle, to its kind's
 * active list through AddParticle, and back through FreeParticle once its update function returns
 * 0. RenderParticles drives the cycle: it fills the current buffer's tanks, draws them and
 * switches buffers. The lists, counts, tanks and buffer index are shared in `partState`, which has
 * no locking. InitParticleTanks has to run before the first AllocParticle, because until then the
 * free list is empty.
 */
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
constexpr VxInt32 kTankBlendOne = 2, kTankBlendSrcAlpha = 5, kTankBlendInvSrcAlpha = 6;

// A record is on the free list, on one active list, or held by a producer between AllocParticle
// and AddParticle. `link` serves whichever list holds it, so a record must never be on two.
// Outside a fill, `head` and `tail` of a kind are both null or both set, and `activeCount` is the
// length of that list.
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
ParticleState partState;

void CheckParticleAligned(const Particle* particle) {
    if ((reinterpret_cast<uintptr_t>(particle) & 15) != 0)
        FatalError(kPartFile, __LINE__, "Particle must be aligned to 16 bytes");
}

// Each record is pushed in front of the previous one, so the last of the pool is handed out first
// and pool[0], with a null link, ends the list.
void ChainFreeParticles() {
    partState.freeHead = nullptr;
    for (Particle& p : partState.pool) {
        p.link = partState.freeHead;
        partState.freeHead = &p;
    }
}

VpAtomic* CreateParticleTank(int32_t kind) {
    VpAtomic* tank = VpPTankCreate(kParticleCount, kTankFlags, 0);
    if (!tank) FatalError(kPartFile, __LINE__, "PTank failed to create\n");
    VxFrame* frame = VxFrameCreate();
    if (frame) {
        // With an identity frame the particle positions are used as world positions, unchanged.
        VxMatrixSetIdentity(&frame->modelling);
        frame->modelling.flags = vxMATRIXINTERNALIDENTITY | vxMATRIXTYPEORTHONORMAL;
        VpAtomicSetFrame(tank, frame);
    }
    VpPTankData* data = VpPTankGetData(tank);
    VpPTankProperties& p = data->properties;
    p.cUV[0] = {0.0f, 0.0f};
    p.cUV[1] = {1.0f, 1.0f};
    p.srcBlend = kTankBlendSrcAlpha;
    // Both kinds scale the sprite by its opacity; they differ in what remains of the background.
    // At half opacity, a sprite value of 200 over 100 gives 100 + 50 = 150 in the alpha tank and
    // 100 + 100 = 200 in the additive one.
    p.dstBlend = kind == kParticleKindAlpha ? kTankBlendInvSrcAlpha : kTankBlendOne;
    p.vertexAlphaBlend = 1;
    data->instanceFlags |= kTankInstanceFlags;
    // A new tank draws no particles until a fill sets its count.
    data->pCount = 0;
    return tank;
}

}  // namespace

void InitParticleTanks() {
    for (int32_t buffer = 0; buffer < 2; ++buffer) {
        for (int32_t kind = 0; kind < kParticleKinds; ++kind)
            partState.tanks[kind][buffer] = CreateParticleTank(kind);
    }
    ChainFreeParticles();
}

void ReleaseParticleTanks() {
    for (auto& kind : partState.tanks) {
        for (VpAtomic*& tank : kind) {
            if (!tank) continue;
            VxFrame* frame = VpAtomicGetFrame(tank);
            // The frame was made in CreateParticleTank and belongs to this module, so it is
            // detached from the atomic before being destroyed on its own.
            VpAtomicSetFrame(tank, nullptr);
            if (frame) VxFrameDestroy(frame);
            VpPTankDestroy(tank);
            tank = nullptr;
        }
    }
    ResetParticles();
}

// Live particles are dropped without a last update call, so producers get no notice. The tanks and
// the buffer index stay as they are.
void ResetParticles() {
    ChainFreeParticles();
    for (int32_t kind = 0; kind < kParticleKinds; ++kind) {
        partState.head[kind] = partState.tail[kind] = nullptr;
        partState.activeCount[kind] = partState.filledCount[kind] = 0;
    }
}

// The caller must pass the record on to AddParticle; otherwise it stays off every list until
// ResetParticles. With the free list empty, 400 alpha and 200 additive particles cost the oldest
// alpha one. The result is null when the chosen active list is empty too, so callers must check
// it.
Particle* AllocParticle() {
    Particle* p = partState.freeHead;
    if (p) {
        partState.freeHead = p->link;
    } else {
        // The pool is full: the oldest particle of the kind with more live
        // ones (kind 1 on a tie) makes room.
        const int32_t kind = partState.activeCount[0] > partState.activeCount[1] ? 0 : 1;
        p = partState.head[kind];
        if (!p) return nullptr;
        partState.head[kind] = p->link;
        if (!partState.head[kind]) partState.tail[kind] = nullptr;
        --partState.activeCount[kind];
    }
    CheckParticleAligned(p);
    return p;
}

// Appending at the tail keeps the list oldest first, which AllocParticle relies on when it evicts
// the head. Any kind other than 1 is stored as 0, so FreeParticle later decrements the same
// counter.
void AddParticle(Particle* particle) {
    CheckParticleAligned(particle);
    const int32_t kind = particle->kind == kParticleKindAdditive ? 1 : 0;
    particle->kind = kind;
    particle->link = nullptr;
    if (partState.tail[kind])
        partState.tail[kind]->link = particle;
    else
        partState.head[kind] = particle;
    partState.tail[kind] = particle;
    ++partState.activeCount[kind];
}

// This does not unlink the record from its active list, and it overwrites `link`. The caller must
// already have saved the next pointer and closed the gap, as FillParticleTank does.
void FreeParticle(Particle* particle) {
    CheckParticleAligned(particle);
    particle->link = partState.freeHead;
    partState.freeHead = particle;
    --partState.activeCount[particle->kind];
}

void FillParticleTank(int32_t kind) {
    VpAtomic* tank = partState.tanks[kind][partState.buffer];
    uint8_t* out = nullptr;
    size_t stride = 0;
    if (tank) {
        VpPTankLockStruct position{}, scratch{};
        // An entry is copied in one piece from the position pointer, so the pointers that the
        // colour and size locks return are not used.
        VpPTankLockProperty(tank, &position, vpPTANKDFLAGPOSITION, vpPTANKLFLAGWRITE);
        VpPTankLockProperty(tank, &scratch, vpPTANKDFLAGCOLOR, vpPTANKLFLAGWRITE);
        VpPTankLockProperty(tank, &scratch, vpPTANKDFLAGSIZE, vpPTANKLFLAGWRITE);
        // The entries go out through the uncached-accelerated view, so that
        // they reach memory before the tank's transfer without a flush.
        out = position.data ? UNCACHED_ACCEL(position.data) : nullptr;
        // Rounds the stride down to a multiple of 16: 32 stays 32, and 40 would become 32.
        stride = size_t(position.stride) & ~size_t(15);
    }
    partState.filledCount[kind] = 0;
    // The tail is rebuilt during the walk: each survivor becomes the tail, and it stays null if
    // none survives.
    partState.tail[kind] = nullptr;
    const uint32_t steps = VXS::fysx::FysxStepsThisFrame;
    Particle* previous = nullptr;
    Particle* p = partState.head[kind];
    while (p) {
        // Saved first, because FreeParticle redirects `link` to the free list.
        Particle* next = p->link;
        bool alive = p->update(p) != 0;
        // With 2 physics steps a particle gets up to 3 updates, and the first 0 ends them.
        for (uint32_t i = 0; alive && i < steps; ++i) alive = p->update(p) != 0;
        if (!alive) {
            if (previous)
                previous->link = next;
            else
                partState.head[kind] = next;
            FreeParticle(p);
            p = next;
            continue;
        }
        // Without a writable tank the particles still age and are counted; only the copy is left
        // out.
        if (out && partState.filledCount[kind] < kParticleCount) {
            std::memcpy(out, p, kParticleTankEntrySize);
            out += stride;
        }
        previous = p;
        partState.tail[kind] = p;
        ++partState.filledCount[kind];
        p = next;
    }
    if (tank) VpPTankUnlock(tank);
    if (partState.filledCount[kind] > kParticleCount)
        FatalError(kPartFile, __LINE__, "To many active particles\n");
    if (tank) {
        VpPTankData* data = VpPTankGetData(tank);
        data->instanceFlags |= vpPTANKIFLAGACTNUMCHG;
        data->pCount = partState.filledCount[kind];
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
        VpAtomic* tank = partState.tanks[kind][partState.buffer];
        if (tank && tank->renderCallBack) tank->renderCallBack(tank);
    }
    // The tanks just drawn are not written again until the render after next.
    partState.buffer = 1 - partState.buffer;
}

void ForEachLiveParticle(void (*f)(Particle* particle, void* context), void* context) {
    for (int32_t kind = 0; kind < kParticleKinds; ++kind) {
        // `link` is read after `f` returns, so freeing the particle inside `f` would lead the walk
        // onto the free list.
        for (Particle* p = partState.head[kind]; p; p = p->link) f(p, context);
    }
}

// Free records are counted by walking the list. A record held between AllocParticle and
// AddParticle shows up in neither figure, so the sum can be below 600.
ParticleStats GetParticleStats() {
    ParticleStats s{};
    for (const Particle* p = partState.freeHead; p; p = p->link) ++s.free;
    for (int32_t kind = 0; kind < kParticleKinds; ++kind) {
        s.active[kind] = partState.activeCount[kind];
        s.filled[kind] = partState.filledCount[kind];
    }
    s.buffer = partState.buffer;
    return s;
}

VpAtomic* GetParticleTank(int32_t kind, int32_t buffer) {
    if (kind < 0 || kind >= kParticleKinds || buffer < 0 || buffer > 1) return nullptr;
    return partState.tanks[kind][buffer];
}

Particle* ParticlePool() { return partState.pool; }
