// Native commands of particles and particle templates, and the empty zone
// water family. Commands that take a template do nothing when the handle
// is not a live template.
#include <cstring>

#include "StratParticle.h"
#include "gamedata.h"
#include "stratcom.h"
#include "stratmgr.h"

namespace {

// Looked up again on each call and possibly null, which is why the commands test it before use.
CParticleMgr* Particles() { return GameData.mParticleMgr; }

// Turns a script handle into a template pointer. The name comparison must come before the
// static_cast: Find gives a base CStratEffect pointer, and another kind of effect read as a
// template would have the wrong layout.
CParticleTemplate* Template(const CStrat* s, u32 handle) {
    CStratEffect* e = s->mMgr->mEffectMgr->Find(handle);
    return e && std::strcmp(e->GetName(), "ParticleTemplate") == 0 ? static_cast<CParticleTemplate*>(e)
                                                                   : nullptr;
}

// Reads three consecutive slots, so the caller's offset decides which: PartVec(a + 4) takes slots
// 4, 5 and 6.
MathLib::Vec3f PartVec(const MurlVar* a) { return {a[0].f, a[1].f, a[2].f}; }
TTextureBase* PartTexture(const MurlVar& a) { return FromHandle<TTextureBase>(a.u); }
// Keeps the low 8 bits without clamping, so 256 becomes 0 and 300 becomes 44.
u8 Byte(const MurlVar& a) { return u8(a.u); }
u16 Half(const MurlVar& a) { return u16(a.u); }
// The float goes through int because converting a negative float straight to an unsigned type is
// undefined. A value of -1.0 becomes -1 and then 65535; fractions are cut towards zero.
u16 AngleU(const MurlVar& a) { return u16(int(a.f)); }
i16 AngleS(const MurlVar& a) { return i16(int(a.f)); }

}  // namespace

// ---- spawning ----

void mrl_SpawnParticle(CStrat* s, const MurlVar* a) {
    CParticleTemplate* t = Template(s, a[0].u);
    if (t && Particles()) Particles()->SpawnParticle(s, &t->data);
}
void mrl_SpawnParticlePos(CStrat* s, const MurlVar* a) {
    // Slot 0 holds the handle, so the position starts at slot 1.
    CParticleTemplate* t = Template(s, a[0].u);
    if (t && Particles()) Particles()->SpawnParticlePos(s, PartVec(a + 1), &t->data);
}
void mrl_SpawnParticleVel(CStrat* s, const MurlVar* a) {
    CParticleTemplate* t = Template(s, a[0].u);
    if (t && Particles()) Particles()->SpawnParticleVel(s, PartVec(a + 1), &t->data);
}
void mrl_SpawnParticlePosVel(CStrat* s, const MurlVar* a) {
    // Slot 0 is the handle, slots 1 to 3 the position and slots 4 to 6 the velocity.
    CParticleTemplate* t = Template(s, a[0].u);
    if (t && Particles()) Particles()->SpawnParticlePosVel(s, PartVec(a + 1), PartVec(a + 4), &t->data);
}
void mrl_PTSpawnParticle(CStrat* s, const MurlVar*) {
    // The PT spawns take no handle and pass null where the others pass a template's data, so their
    // vectors start at slot 0.
    if (Particles()) Particles()->SpawnParticle(s, nullptr);
}
void mrl_PTSpawnParticlePos(CStrat* s, const MurlVar* a) {
    if (Particles()) Particles()->SpawnParticlePos(s, PartVec(a), nullptr);
}
void mrl_PTSpawnParticleVel(CStrat* s, const MurlVar* a) {
    if (Particles()) Particles()->SpawnParticleVel(s, PartVec(a), nullptr);
}
void mrl_PTSpawnParticlePosVel(CStrat* s, const MurlVar* a) {
    if (Particles()) Particles()->SpawnParticlePosVel(s, PartVec(a), PartVec(a + 3), nullptr);
}
void mrl_KillMyParticles(CStrat* s, const MurlVar*) {
    if (Particles()) Particles()->RemoveStratParticles(s);
}

// ---- templates ----

void mrl_PTReset(CStrat* s, const MurlVar*) {
    if (Particles()) Particles()->PTReset(s);
}
void mrl_PTGetTemplate(CStrat* s, const MurlVar* a) {
    CParticleTemplate* t = Template(s, a[0].u);
    // Hands over the whole effect, where the spawn commands pass only its data member.
    if (t && Particles()) Particles()->GetTemplate(s, t);
}
void mrl_PTLockTemplate(CStrat* s, MurlVar* r, const MurlVar*) {
    // The result slot is written only when there is a particle manager; otherwise it keeps what it
    // held. The handle stored here is the kind that Template resolves later.
    if (Particles()) r->u = Handle(s->mMgr->mEffectMgr->NewParticleTemplate(s, Particles()->builder));
}
void mrl_PTUnlockTemplate(CStrat* s, const MurlVar* a) {
    // Removal goes through the effect manager, so no particle manager is needed. A handle to
    // another kind of effect comes back null from Template and is left alone.
    if (CParticleTemplate* t = Template(s, a[0].u)) s->mMgr->mEffectMgr->Remove(t);
}

// ---- the builder ----

#define PT_SETTER(name, call)                       \
    void mrl_##name(CStrat*, const MurlVar* a) {    \
        if (CParticleMgr* m = Particles()) m->call; \
    }
// Each setter forwards to the one particle manager and ignores the calling strat, so scripts that
// interleave these commands all reach the same object. Slot types matter: angles are read as
// floats, while life, fade delay and colours are read as integers. Colour rates pass through i16
// so they can be negative, 0xFFFF giving -1.
PT_SETTER(PTTexture, PTTexture(PartTexture(a[0])))
PT_SETTER(PTAnimation, PTAnimation(PartTexture(a[0]), a[1].i, a[2].f))
PT_SETTER(PTOffset, PTOffset(a[0].f, a[1].f, a[2].f))
PT_SETTER(PTOffsetRange, PTOffsetRange(a[0].f, a[1].f, a[2].f))
PT_SETTER(PTVelocity, PTVelocity(a[0].f, a[1].f, a[2].f))
PT_SETTER(PTVelocityRange, PTVelocityRange(a[0].f, a[1].f, a[2].f))
PT_SETTER(PTGravity, PTGravity(a[0].f, a[1].f, a[2].f))
PT_SETTER(PTColour, PTColour(Byte(a[0]), Byte(a[1]), Byte(a[2]), Byte(a[3])))
PT_SETTER(PTColourRange, PTColourRange(Byte(a[0]), Byte(a[1]), Byte(a[2]), Byte(a[3])))
PT_SETTER(PTColourRate, PTColourRate(i16(a[0].u), i16(a[1].u), i16(a[2].u), i16(a[3].u)))
PT_SETTER(PTScale, PTScale(a[0].f))
PT_SETTER(PTScaleRange, PTScaleRange(a[0].f))
PT_SETTER(PTScaleRate, PTScaleRate(a[0].f))
PT_SETTER(PTAngle, PTAngle(AngleU(a[0])))
PT_SETTER(PTAngleRange, PTAngleRange(AngleU(a[0])))
PT_SETTER(PTAngleRate, PTAngleRate(AngleS(a[0])))
PT_SETTER(PTAngleRateRange, PTAngleRateRange(AngleS(a[0])))
PT_SETTER(PTLife, PTLife(Half(a[0])))
PT_SETTER(PTLifeRange, PTLifeRange(Half(a[0])))
PT_SETTER(PTFadeDelay, PTFadeDelay(Half(a[0])))
PT_SETTER(PTFadeDelayRange, PTFadeDelayRange(Half(a[0])))
PT_SETTER(PTFlags, PTFlags(a[0].u))
PT_SETTER(PTRemoveFlags, PTRemoveFlags(a[0].u))
PT_SETTER(PTJitter, PTJitter(a[0].f))
PT_SETTER(PTHoming, PTSetHoming(a[0].f))
PT_SETTER(PTHoming2, PTSetHoming2(a[0].f, a[1].f))
PT_SETTER(PTHoming4, PTSetHoming4(a[0].f, a[1].f, a[2].f, a[3].f))
PT_SETTER(PTVelDamping, PTVelDamping(a[0].f))
#undef PT_SETTER

// ---- zone water: no such effect; the commands do nothing ----

void mrl_NewZoneWater(CStrat*, MurlVar*, const MurlVar*) {}
void mrl_ZoneWaterHeight(CStrat*, MurlVar*, const MurlVar*) {}
void mrl_ZoneWaterTextures(CStrat*, const MurlVar*) {}
void mrl_ZoneWaterColour(CStrat*, const MurlVar*) {}
void mrl_ZoneWaterSplash(CStrat*, const MurlVar*) {}
void mrl_ZoneWaterDamping(CStrat*, const MurlVar*) {}
