// Particles: templates that describe how a particle starts and behaves,
// and the particle manager with its fixed store of particles, its working
// template (the builder the scripts edit), spawning, the per-frame update
// and drawing.
#pragma once
#include "MathLib.h"
#include "strateffect.h"
#include "types.h"

class CStrat;
class CStratWad;
class TTextureBase;
class TRenderer;

// Template and particle flags.
enum : u32 {
    // The low three bits hold one small number from 0 to 7, not three flags. PTFlags ORs its bits
    // in, so setting 4 over an earlier 2 gives 6; clear the mask with PTRemoveFlags before storing
    // another value.
    PT_FRAMES_MASK = 0x7,
    PT_STILL = 0x800,
    PT_NO_RANDOM_FRAME = 0x2000,
    PT_PRESTEP = 0x20000,
    PT_HOMING = 0x80000,
    PT_BLEND_0 = 0x100000,
    PT_BLEND_1 = 0x200000,
    PT_BLEND_2 = 0x400000,
    PT_BLEND_3 = 0x1000000,
    PT_ANIM_HOLD = 0x2000000,
    PT_COLOUR_RATE = 0x4000000,
    PT_GRAVITY = 0x8000000,
    PT_MOVING = 0x10000000,
    PT_COLOUR_RANGE = 0x20000000,
    PT_VEL_RANGE = 0x40000000,
    PT_OFFSET_RANGE = 0x80000000,
};
// The four blend bits are not one run: 0x800000 lies between PT_BLEND_2 and PT_BLEND_3 and is not
// part of the mask. The mask is 0x1700000, so a shift and a plain 4-bit mask would not pick the
// blend out.
constexpr u32 kPtBlendMask = PT_BLEND_0 | PT_BLEND_1 | PT_BLEND_2 | PT_BLEND_3;
// This is the top value of the u16 life fields, so a finite life has to stay at 65534 or below to
// be told from it.
constexpr u16 kPtLifeForever = 0xFFFF;

// There are no member initialisers, so the plain numbers in a new one are undefined until Reset or
// a copy fills them. A copy shares the texture and strat pointers with its source.
struct CParticleTemplateData {
    TTextureBase* texture;
    MathLib::Vec3f offset, offsetRange;
    MathLib::Vec3f velocity, velocityRange;
    MathLib::Vec3f gravity;
    float scale, scaleRange, scaleRate;
    float jitter;
    // Filled as two pairs: PTSetHoming(2) passes 2, 0, 2, 0 and PTSetHoming2(2, 3) passes 2, 3, 2,
    // 3.
    float homing[4];
    float velDamping;
    u32 flags;
    u16 life, lifeRange;
    u16 angle, angleRange;
    i16 angleRate, angleRateRange;
    u8 colour[4];
    i32 colourRange[4];
    // Each rate has to fit -128 to 127 here, although PTColourRate takes i16 arguments.
    i8 colourRate[4];
    u16 fadeDelay, fadeDelayRange;
    u16 animSpeed;
    CStrat* strat;

    void Reset(CStrat* s);
    // Fills in the drawing bits a template leaves open.
    void CalcTemplateFlags();
};

class CParticleTemplate : public CStratEffect {
public:
    CParticleTemplate(CStrat* s, const CParticleTemplateData& d);
    void Update() override {}
    const char* GetName() const override { return "ParticleTemplate"; }

    CParticleTemplateData data;
};

// With both next and prev, a particle can be unlinked where it stands, without a walk from the
// head of its list.
struct CStratParticle {
    CStratParticle* next;
    TTextureBase* texture;
    u8 colour[4];
    u32 flags;
    float pos[3];
    float jitter;
    MathLib::Vec4f vel;
    MathLib::Vec4f gravity;
    float velDamping;
    float scale;
    float scaleRate;
    u16 frame;
    u16 animSpeed;
    float homing[4];
    u16 life;
    u16 fadeDelay;
    CStrat* strat;
    i8 colourRate[4];
    CStratParticle* prev;
    CStratWad* wad;
};

class CParticleMgr {
public:
    // The particles lie inside the manager by value, which makes the object roughly a megabyte:
    // too much for an ordinary stack.
    static constexpr int kParticleCount = 8192;
    static constexpr int kListCount = 64;
    static constexpr int kBatchMax = 100;

    CParticleMgr();
    // The list heads and the particles' links point into this object's own array, so a copied
    // manager would walk the original's particles.
    CParticleMgr(const CParticleMgr&) = delete;
    CParticleMgr& operator=(const CParticleMgr&) = delete;

    void Reset();
    void UpdateParticles();
    // Answers the particle that followed p.
    CStratParticle* RemoveParticle(CStratParticle* p);
    void RemoveStratParticles(CStrat* s);
    void RemoveParticlesFromWad(CStratWad* w);
    // A strat that goes leaves its particles without an owner (no homing,
    // never suspended): its pool slot may be reused by another strat.
    void ForgetStrat(const CStrat* s);
    void GetTemplate(CStrat* s, CParticleTemplate* t);

    // A null template spawns from the builder.
    void SpawnParticle(CStrat* s, CParticleTemplateData* d);
    void SpawnParticlePos(CStrat* s, const MathLib::Vec3f& pos, CParticleTemplateData* d);
    void SpawnParticleVel(CStrat* s, const MathLib::Vec3f& vel, CParticleTemplateData* d);
    void SpawnParticlePosVel(CStrat* s, const MathLib::Vec3f& pos, const MathLib::Vec3f& vel,
                             CParticleTemplateData* d);

    // The builder.
    void PTReset(CStrat* s) { builder.Reset(s); }
    void PTTexture(TTextureBase* t);
    void PTAnimation(TTextureBase* t, int frames, float speed);
    void PTOffset(float x, float y, float z);
    void PTOffsetRange(float x, float y, float z);
    void PTVelocity(float x, float y, float z);
    void PTVelocityRange(float x, float y, float z);
    void PTGravity(float x, float y, float z);
    void PTColour(u8 r, u8 g, u8 b, u8 a);
    void PTColourRange(u8 r, u8 g, u8 b, u8 a);
    void PTColourRate(i16 r, i16 g, i16 b, i16 a);
    void PTScale(float s);
    void PTScaleRange(float s);
    void PTScaleRate(float r) { builder.scaleRate = r; }
    void PTAngle(u16 a);
    void PTAngleRange(u16 a);
    void PTAngleRate(i16 r);
    void PTAngleRateRange(i16 r);
    void PTLife(u16 n);
    void PTLifeRange(u16 n);
    void PTFadeDelay(u16 n);
    void PTFadeDelayRange(u16 n);
    // This adds bits and clears none. To change the blend, remove kPtBlendMask first: PT_BLEND_0
    // followed by PT_BLEND_1 would otherwise leave both set, 0x300000.
    void PTFlags(u32 bits) { builder.flags |= bits; }
    void PTRemoveFlags(u32 bits) { builder.flags &= ~bits; }
    void PTJitter(float j) { builder.jitter = j; }
    void PTSetHoming(float a) { PTSetHoming4(a, 0.0f, a, 0.0f); }
    void PTSetHoming2(float a, float b) { PTSetHoming4(a, b, a, b); }
    void PTSetHoming4(float a, float b, float c, float d);
    void PTVelDamping(float d) { builder.velDamping = d; }

    // Drawing (Ps2/strateffect_p.cpp).
    void InitGifTags();
    void SetParticleWorldMatrix(TRenderer* r);
    void DrawParticles(TRenderer* r);

    // The draw list of a texture and flags.
    static int ListIndex(const TTextureBase* t, u32 flags);
    int LiveCount() const;

    // One builder is shared by whoever calls the PT setters, and a value stays in it for later
    // spawns until something overwrites it.
    CParticleTemplateData builder;
    CStratParticle particles[kParticleCount];
    CStratParticle* freeList = nullptr;
    // Indexed by ListIndex, whose result therefore has to lie between 0 and kListCount - 1.
    CStratParticle* lists[kListCount] = {};
    // A GIF tag is 128 bits, hence two 64-bit words. They have no initialiser here, so they must
    // be filled before a draw uses them.
    u64 spriteGifTag[2];
    u64 lineGifTag[2];

private:
    // Takes the template by reference, so the builder and a stored template can go through the
    // same code, and const keeps the manager's own builder unchanged.
    void PickOffset(CStrat* s, const CParticleTemplateData& d, MathLib::Vec3f* pos) const;
    void PickVelocity(const CParticleTemplateData& d, MathLib::Vec3f* vel) const;
};
