// Native commands of model clouds. A handle that is not a live cloud (null,
// deleted, or another kind of effect) makes a command do nothing; the
// reading commands then answer 0.
#include <algorithm>
#include <cstring>

#include "ModelCloud.h"
#include "StratParticle.h"
#include "stratcom.h"
#include "stratmgr.h"

using MathLib::Vec3f;
using MathLib::Vec4f;

namespace {

// Looks the handle up in the effect manager of the strat's own manager and compares the effect's
// name with `kind`. That comparison is what justifies the static_casts of the callers, so `kind`
// must name the class being cast to.
CStratEffect* Effect(const CStrat* s, u32 handle, const char* kind) {
    CStratEffect* e = s->mMgr && s->mMgr->mEffectMgr ? s->mMgr->mEffectMgr->Find(handle) : nullptr;
    return e && std::strcmp(e->GetName(), kind) == 0 ? e : nullptr;
}
CModelCloud* Cloud(const CStrat* s, const MurlVar& a) {
    return static_cast<CModelCloud*>(Effect(s, a.u, "ModelCloud"));
}

// w is 1 for a position, while Dir gives 0 for offsets, velocities and accelerations.
Vec4f CloudPoint(const MurlVar* a) { return Vec4f(a[0].f, a[1].f, a[2].f, 1.0f); }
Vec4f Dir(const MurlVar* a) { return Vec4f(a[0].f, a[1].f, a[2].f, 0.0f); }
// w carries the largest of the three factors: 1, 3, 2 gives w = 3.
Vec4f Scale(const MurlVar* a) {
    return Vec4f(a[0].f, a[1].f, a[2].f, std::max(std::max(a[0].f, a[1].f), a[2].f));
}
// Script angles (1/4096 turn) to radians, the pitch negated.
constexpr float kAngle = (MathLib::gPI + MathLib::gPI) / 4096.0f;
// Arguments 1024, 1024, 0 become a quarter turn, minus a quarter turn and 0. Only the second is
// negated.
Vec3f Rotation(const MurlVar* a) { return Vec3f(a[0].f * kAngle, -a[1].f * kAngle, a[2].f * kAngle); }

}  // namespace

// Without an effect manager it returns before writing r, so the result keeps what the caller had
// in it. A null wrapper still makes a cloud, with a null model. The handle returned is what the
// other commands pass to Cloud.
void mrl_NewModelCloud(CStrat* s, MurlVar* r, const MurlVar* a) {
    if (!s->mMgr || !s->mMgr->mEffectMgr) return;
    CModelCloud* c = s->mMgr->mEffectMgr->NewModelCloud(s);
    const CStratModelWrapper* w = FromHandle<CStratModelWrapper>(a[0].u);
    c->SetModel(w ? FromHandle<model>(w->mModel) : nullptr);
    r->u = Handle(c);
}

// Reads a count the cloud keeps; nothing is counted here.
void mrl_ModelCloudGetNumberActive(CStrat* s, MurlVar* r, const MurlVar* a) {
    CModelCloud* c = Cloud(s, a[0]);
    r->u = c ? c->numActive : 0;
}
void mrl_ModelCloudGetNumberInsideEffectSphere(CStrat* s, MurlVar* r, const MurlVar* a) {
    CModelCloud* c = Cloud(s, a[0]);
    r->u = c ? c->numInsideSphere : 0;
}

// A procedure on a live cloud `c` with its arguments after the handle in `v`.
#define CLOUD_PROC(name, body)                     \
    void mrl_##name(CStrat* s, const MurlVar* a) { \
        CModelCloud* c = Cloud(s, a[0]);           \
        if (!c) return;                            \
        [[maybe_unused]] const MurlVar* v = a + 1; \
        body;                                      \
    }

// A bare comma in a body would split the macro argument, so statements are joined by semicolons.
// Sp commands with a Range partner set both values, so the Range command must come second or it is
// overwritten. SetFlags toggles: the same bit sent twice is off again. Box and rate commands only
// switch their flags on, and ZAccRate and ZMoveRate share zRate, so the later value serves both.
// Wobbles come in thousandths: 250 becomes 0.25. SetScaleRate turns a delay of 0xFFFFFFFF into 0
// and keeps any other. A template handle of the wrong kind is passed on as null.
CLOUD_PROC(ModelCloudSpawn, c->Spawn())
CLOUD_PROC(ModelCloudSpawnN, for (int i = 0; i < v[0].i; ++i) c->Spawn())
CLOUD_PROC(ModelCloudSpawnPos, c->Spawn(CloudPoint(v)))
CLOUD_PROC(ModelCloudSpawnPosRot, c->Spawn(CloudPoint(v), Rotation(v + 3)))
CLOUD_PROC(ModelCloudSetCenter, c->SetCentre(CloudPoint(v)))
CLOUD_PROC(ModelCloudSetBox, c->box[0] = v[0].f; c->box[1] = v[1].f; c->box[2] = v[2].f;
           c->flags |= MC_BOX_WRAP)
CLOUD_PROC(ModelCloudSetYawRate, c->yawRate = v[0].f; c->flags |= MC_ROTATE)
CLOUD_PROC(ModelCloudSetPitchRate, c->pitchRate = v[0].f; c->flags |= MC_ROTATE)
CLOUD_PROC(ModelCloudSetRollRate, c->rollRate = v[0].f; c->flags |= MC_ROTATE)
CLOUD_PROC(ModelCloudSetZAccRate, c->zRate = v[0].f; c->flags |= MC_Z_ACC)
CLOUD_PROC(ModelCloudSetZMoveRate, c->zRate = v[0].f; c->flags |= MC_Z_MOVE)
CLOUD_PROC(ModelCloudSetAcc, c->acc = Dir(v))
CLOUD_PROC(ModelCloudSetFlags, const u32 old = c->flags; c->flags ^= v[0].u; c->CheckFlags(old))
CLOUD_PROC(ModelCloudSetFadeInRate, c->fadeInRate = v[0].f)
CLOUD_PROC(ModelCloudSetFadeOutRate, c->fadeOutRate = v[0].f)
CLOUD_PROC(ModelCloudSetFadeMax, c->fadeMax = v[0].f)
CLOUD_PROC(ModelCloudSetBaseHgt, c->baseHgt = v[0].f)
CLOUD_PROC(ModelCloudSetWobble, c->wobble = v[0].f * 0.001f)
CLOUD_PROC(ModelCloudSetSharedWobble, c->sharedWobble = v[0].f * 0.001f)
CLOUD_PROC(ModelCloudSetEffectSphere, c->sphereCentre = CloudPoint(v); c->sphereRadius = v[3].f)
CLOUD_PROC(ModelCloudSetHomingRates, c->homingRateXZ = v[0].f; c->homingRateY = v[1].f)
CLOUD_PROC(ModelCloudSetVelDamping, c->velDamping = v[0].f)
CLOUD_PROC(ModelCloudSetSurfaceType, c->surfaceType = v[0].u)
CLOUD_PROC(ModelCloudSetScaleRate, c->scaleRate = Scale(v);
           if (c->scaleRateDelay == 0xFFFFFFFFu) c->scaleRateDelay = 0)
CLOUD_PROC(ModelCloudScaleRateDelay, c->scaleRateDelay = v[0].u)
CLOUD_PROC(ModelCloudSpMaxAge, c->spMaxAge = c->spMaxAgeRange = v[0].u)
CLOUD_PROC(ModelCloudSpMaxAgeRange, c->spMaxAgeRange = v[0].u)
CLOUD_PROC(ModelCloudSpOffset, c->spOffset = c->spOffsetRange = Dir(v))
CLOUD_PROC(ModelCloudSpOffsetRange, c->spOffsetRange = Dir(v))
CLOUD_PROC(ModelCloudSpVel, c->spVel = c->spVelRange = Dir(v))
CLOUD_PROC(ModelCloudSpVelRange, c->spVelRange = Dir(v))
CLOUD_PROC(ModelCloudSpRot, const Vec3f r = Rotation(v);
           for (int i = 0; i < 3; ++i) c->spRot[i] = c->spRotRange[i] = r[i])
CLOUD_PROC(ModelCloudSpRotRange, const Vec3f r = Rotation(v);
           for (int i = 0; i < 3; ++i) c->spRotRange[i] = r[i])
CLOUD_PROC(ModelCloudSpScale, c->spScale = c->spScaleRange = Scale(v))
CLOUD_PROC(ModelCloudSpScaleRange, c->spScaleRange = Scale(v))
CLOUD_PROC(ModelCloudSpColour, c->spColour = c->spColourRange = Vec4f(v[0].f, v[1].f, v[2].f, v[3].f))
CLOUD_PROC(ModelCloudSpColourRange, c->spColourRange = Vec4f(v[0].f, v[1].f, v[2].f, v[3].f))
CLOUD_PROC(ModelCloudTrailTemplate,
           c->SetParticleTrailTemplate(static_cast<CParticleTemplate*>(Effect(s, v[0].u, "ParticleTemplate")),
                                       v[1].f, v[2].f))
CLOUD_PROC(ModelCloudBounceTemplate,
           c->SetParticleBounceTemplate(
               static_cast<CParticleTemplate*>(Effect(s, v[0].u, "ParticleTemplate")), v[1].f, v[2].f))
CLOUD_PROC(ModelCloudDeathTemplate,
           c->SetParticleDeathTemplate(static_cast<CParticleTemplate*>(Effect(s, v[0].u, "ParticleTemplate")),
                                       v[1].f, v[2].f))
#undef CLOUD_PROC
