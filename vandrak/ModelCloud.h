// Model clouds: up to 128 copies (parts) of one model that a strat spawns
// and that then move on their own, each with its own matrix, colour,
// velocity, scale, life and sway. A cloud draws through a small drawable in
// the map's object lists; deferred clouds are drawn in the particle pass
// with fog. Parts may emit particles while they move, bounce and die.
#pragma once
#include "MathLib.h"
#include "baseobj.h"
#include "strateffect.h"
#include "types.h"

class CModelCloud;
class CollisionMgrObj;
struct CParticleTemplateData;
class CParticleTemplate;

// Behaviour bits of a cloud (scripts pass these numbers).
enum : u32 {
    MC_ROTATE = 0x2,
    MC_BOX_WRAP = 0x8,
    MC_FOLLOW_GROUND = 0x10,
    MC_Z_MOVE = 0x20,
    MC_Z_ACC = 0x40,
    MC_BOX_BOUNCE = 0x80,
    MC_GROUND_BOUNCE = 0x100,
    MC_BOX_DIE = 0x200,
    MC_GROUND_DIE = 0x400,
    MC_SPHERE_KILL = 0x800,
    MC_ALIGN_GROUND = 0x1000,
    MC_HOMING = 0x2000,
    MC_STEER = 0x4000,
    MC_ALT_TEST = 0x8000,
    MC_BLEND_MASK = 0x30000,
    MC_DEFERRED = 0x40000,
    MC_SECOND_PASS = 0x80000,
    MC_OWN_GROUND = 0x100000,
    MC_UPDATE_LIGHTS = 0x200000,
    MC_TRAIL_PARTICLES = 0x20000000,
    MC_BOUNCE_PARTICLES = 0x40000000,
    MC_DEATH_PARTICLES = 0x80000000,
};

// The drawable of a cloud: its position is the cloud centre.
class modelcloudbaseobj : public baseobj {
public:
    modelcloudbaseobj(baseobjrootnode* list, CModelCloud* c);
    static void DrawThunk(baseobjbase* o, TRenderer* r);
    static void DestroyThunk(baseobjbase* o);
    static const baseobjvtable kCloudVtbl;

    CModelCloud* cloud;
};

class CModelCloud : public CStratEffect {
public:
    static constexpr int kParts = 128;
    static constexpr int kMaxDefered = 128;
    // A part whose alpha holds exactly this is hidden and does not fade in.
    static constexpr u32 kHiddenAlphaBits = 0x196EC97B;

    struct part {
        MathLib::Matrix matrix;
        MathLib::Vec4f colour;
        MathLib::Vec4f vel;
        MathLib::Vec4f scale;
        MathLib::Vec4f lastPos;
        float wobbleOffset[2];
        float wobbleVel[2];
        u32 fadeOutFrames;
        u32 life;
        u32 scaleDelay;
        part* next;
    };
    struct paricleemmiter {
        float rate = 0.0f;
        float inherit = 0.0f;
        CParticleTemplateData* data = nullptr;
    };

    explicit CModelCloud(CStrat* owner);
    ~CModelCloud() override;
    void Update() override;
    const char* GetName() const override { return "ModelCloud"; }

    void SetModel(model* m);
    void CheckFlags(u32 oldFlags);
    // Each answers the part's index + 1, or 0 when no part is free.
    int Spawn();
    int Spawn(const MathLib::Vec4f& pos);
    int Spawn(const MathLib::Vec4f& pos, const MathLib::Vec3f& rot);
    int Spawn(const MathLib::Matrix& m);
    void SetCentre(const MathLib::Vec4f& pos);
    MathLib::Vec4f Centre() const { return baseObj->mMatrix.GetRow(3); }
    void SetParticleTrailTemplate(CParticleTemplate* t, float rate, float inherit);
    void SetParticleBounceTemplate(CParticleTemplate* t, float rate, float inherit);
    void SetParticleDeathTemplate(CParticleTemplate* t, float rate, float inherit);
    void SpawnParticles(part* p, paricleemmiter& e);

    // Drawing (Ps2/modelcloud_p.cpp).
    void Draw(TRenderer* r);
    void Defer();
    void DrawParts(TRenderer* r);
    static void DrawDefered(TRenderer* r);
    static CModelCloud* DeferedList[kMaxDefered];
    static int NumDefered;

    // The sway step on offsets o and velocities v with strength k.
    static void Sway(float o[2], float v[2], float k);
    int PartIndex(const part* p) const { return int(p - parts); }

    u32 numInsideSphere = 0;
    u32 numActive = 0;
    model* cloudModel = nullptr;
    MathLib::Vec4f acc{0, 0, 0, 0};
    MathLib::Vec4f scaleRate{0, 0, 0, 0};
    float yawRate = 0.0f, pitchRate = 0.0f, rollRate = 0.0f;
    float box[3] = {0.0f, 0.0f, 0.0f};
    float zRate = 0.0f;
    float baseHgt = 0.0f;
    float fadeInRate = 0.0f;
    float fadeOutRate = 0.0f;
    float fadeMax = 128.0f;
    modelcloudbaseobj* baseObj = nullptr;
    MathLib::Vec4f spVel{0, 0, 0, 0}, spVelRange{0, 0, 0, 0};
    MathLib::Vec4f spColour{128, 128, 128, 128}, spColourRange{128, 128, 128, 128};
    MathLib::Vec4f spScale{1, 1, 1, 1}, spScaleRange{1, 1, 1, 1};
    u32 scaleRateDelay = 0xFFFFFFFF;
    u32 spMaxAge = 1000, spMaxAgeRange = 1000;
    MathLib::Vec4f spOffset{0, 0, 0, 0}, spOffsetRange{0, 0, 0, 0};
    float spRot[3] = {0, 0, 0}, spRotRange[3] = {0, 0, 0};
    u32 flags = MC_UPDATE_LIGHTS;
    MathLib::Vec4f sphereCentre{0, 0, 0, 1};
    float sphereRadius = 0.0f;
    float wobble = 0.0f;
    float homingRateXZ = 0.0f, homingRateY = 0.0f;
    float velDamping = 0.0f;
    u32 surfaceType = 0;
    part* activeParts = nullptr;
    part* freeParts = nullptr;
    paricleemmiter trailEmitter, bounceEmitter, deathEmitter;
    part parts[kParts];
    CollisionMgrObj* groundObject = nullptr;
    float sharedWobble = 0.0f;
    float sharedWobbleOffset[2] = {0, 0};
    float sharedWobbleVel[2] = {0, 0};

private:
    void SetEmitter(paricleemmiter& e, u32 flag, CParticleTemplate* t, float rate, float inherit);
    void ForceToGround(part* p);
    bool BounceGround(part* p);
    void DieGround(part* p);
    void PlaceDrawable(const MathLib::Vec4f& pos);
};

// The particle pass's first step: the clouds deferred this frame.
void DrawDeferedModelClouds(TRenderer* r);
