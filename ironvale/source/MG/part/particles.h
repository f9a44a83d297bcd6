// The game's particles: one fixed pool of 600 records shared by every sprite
// effect (hit drops, gun smoke, emitter puffs, explosion fire, shockwave
// rings, dust). A producer takes a record, fills position, size, colour, kind
// and its update function, and hands it over; each rendered view then calls
// the update function of every live particle (once, plus once per physics
// step of the frame) until it returns 0, and copies the survivors into the
// particle tanks. Two tank kinds, alpha-blended (0) and additive (1), each
// with two tanks used on alternate renders, so that a tank written in this
// frame is never the one the previous frame's transfer still reads.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "attribute.h"
#include "plcore/vxtypes.h"

struct VpAtomic;
struct VxCamera;

struct Particle;
// Nonzero while the particle lives; 0 has it freed at once.
using ParticleUpdateFn = uint32_t (*)(Particle* particle);

constexpr int32_t kParticleCount = 600;
constexpr int32_t kParticleKinds = 2;
constexpr int32_t kParticleKindAlpha = 0;     // alpha-blended tank
constexpr int32_t kParticleKindAdditive = 1;  // additive tank
constexpr size_t kParticleEffectDataSize = 36;

// One pool record. The first 32 bytes are the tank's interleaved entry
// (position at 0, size at 16, colour at 24); the tank ignores bytes 12-15
// and 28-31.
struct alignas(16) Particle {
    float x, y, z;
    uint32_t tankPad0;
    float width, height;
    uint8_t r, g, b, a;  // a: opacity, 255 opaque
    uint32_t tankPad1;
    Particle* link;  // next on the free list or its kind's active list
    ParticleUpdateFn update;
    int32_t kind;  // kParticleKindAlpha or kParticleKindAdditive
    // The producer's own data (velocity, life counters, owner pointers),
    // aligned for a pointer.
    alignas(alignof(void*)) uint8_t data[kParticleEffectDataSize];

    // The effect data as the producer's record (at most 36 bytes).
    template <typename T>
    T* Data() {
        static_assert(sizeof(T) <= kParticleEffectDataSize && alignof(T) <= alignof(void*));
        return reinterpret_cast<T*>(data);
    }
};
static_assert(sizeof(Particle) % 16 == 0);
static_assert(offsetof(Particle, width) == 16 && offsetof(Particle, r) == 24 &&
              offsetof(Particle, link) == 32);
constexpr size_t kParticleTankEntrySize = 32;

// Colour of hit particles, set by a "ParticleManager" entity; 0, 0, 0 until
// one does, kept after it is gone.
struct ParticleColour {
    uint8_t r, g, b;
};
extern ParticleColour ParticleHitColour;

// Creates the four tanks and chains the 600 records into the free list.
// Once, at game start; a tank that cannot be made is fatal.
void InitParticleTanks();
// Destroys the tanks and their frames (the game closes with its engine).
void ReleaseParticleTanks();
// Every record back on the free list, both active lists empty.
void ResetParticles();
// A record for a new particle, on no list yet: the free list's head, or,
// with the pool full, the oldest live particle of the kind with more live
// ones (kind 1 on a tie), which vanishes.
Particle* AllocParticle();
// Appends a filled record at the tail of its kind's active list.
void AddParticle(Particle* particle);
// Returns a record to the free list (the fill's use).
void FreeParticle(Particle* particle);
// Updates the kind's live particles and writes the survivors, oldest
// first, into that kind's tank of the current buffer.
void FillParticleTank(int32_t kind);
// FillParticleTank for kind 0, then kind 1.
void FillParticleTanks();
// Fills both kinds, draws their tanks of the current buffer (depth test on,
// depth write off; not restored) and switches buffers. The view direction
// and position do not change what is drawn.
void RenderParticles(VxCamera* camera, const VxV3d& direction, const VxV3d& origin);

// Calls `f` with every live particle of both kinds, oldest first (kind 0,
// then kind 1). `f` may change the particle but not the lists.
void ForEachLiveParticle(void (*f)(Particle* particle, void* context), void* context);

// What the pool holds, for tests and read-outs.
struct ParticleStats {
    int32_t free;                    // records on the free list
    int32_t active[kParticleKinds];  // records on each active list
    int32_t filled[kParticleKinds];  // written to each kind's tank by the last fill
    int32_t buffer;                  // 0 or 1: the tanks the next render writes
};
ParticleStats GetParticleStats();
// The tank of a kind and buffer; null before InitParticleTanks.
VpAtomic* GetParticleTank(int32_t kind, int32_t buffer);
// The pool's first record (tests check records against it).
Particle* ParticlePool();

namespace VXS::MG::Part {

// "ParticleManager": gives the tanks the sprite texture "nozzleflash_in"
// and, by attribute 0 (u32 0x00RRGGBB), the hit colour.
class ParticleManager : public CAttributeHandler {
public:
    ParticleManager();
    ~ParticleManager() override;
    ParticleManager(const ParticleManager&) = delete;
    ParticleManager& operator=(const ParticleManager&) = delete;
    void HandleAttributes(const CAttributePacket& packet) override;
};

}  // namespace VXS::MG::Part
