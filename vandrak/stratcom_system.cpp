// Camera, draw order, level list and controller motor commands.
#include <cstdlib>

#include "Ps2/renderer.h"
#include "camera.h"
#include "gamedata.h"
#include "stratcom.h"

namespace {

constexpr float kTwoPi = MathLib::gPI + MathLib::gPI;

// Level `level` of the loaded list, or null (no list, or out of range).
const CLevelList::Level* Level(i32 level) {
    const CLevelList* l = GameData.mLevelList;
    if (!l || level < 0 || level >= l->mLevelCount || level >= CLevelList::kMaxLevels) return nullptr;
    return &l->mLevels[level];
}
// Map `map` of a level, or null.
const TMapInfo* Map(const MurlVar* a) {
    const CLevelList::Level* l = Level(a[0].i);
    if (!l || !l->maps || a[1].i < 0 || a[1].i >= l->mapCount) return nullptr;
    return &l->maps[a[1].i];
}
u32 Str(const char* s) { return s ? ToAddr(s) : 0u; }
// One text of map (level, map); no string for a map outside the list.
void MapText(MurlVar* r, const MurlVar* a, const char* TMapInfo::*field) {
    const TMapInfo* m = Map(a);
    r->u = m ? Str(m->*field) : 0u;
}

}  // namespace

// ---- camera and renderer ----

void mrl_SetFOV(CStrat*, const MurlVar* a) {
    if (TCamera* c = GameData.mCamera) {
        c->mFOV = a[0].f * kTwoPi / 4096.0f;
        c->Setup();
    }
}
void mrl_GetFOV(CStrat*, MurlVar* r, const MurlVar*) {
    r->f = GameData.mCamera ? GameData.mCamera->mFOV * 4096.0f / kTwoPi : 0.0f;
}
void mrl_SetDrawDistance(CStrat*, const MurlVar* a) {
    if (TCamera* c = GameData.mCamera) {
        c->mDistance = a[0].f;
        c->Setup();
    }
}
void mrl_DrawDistance(CStrat*, MurlVar* r, const MurlVar*) {
    r->f = GameData.mCamera ? GameData.mCamera->mDistance : 0.0f;
}
void mrl_FogEndDistance(CStrat*, MurlVar* r, const MurlVar*) {
    r->f = GameData.mCamera ? GameData.mCamera->GetFarPlane() : 0.0f;
}
void mrl_SetMotionBlur(CStrat*, const MurlVar* a) {
    if (GameData.mRenderer) GameData.mRenderer->mMotionBlur = a[0].f;
}

// ---- draw order and bounds ----

void mrl_SetPlainTextures(CStrat* s, const MurlVar*) { s->mFlags |= baseobj::kWhite; }
void mrl_ResetPlainTextures(CStrat* s, const MurlVar*) { s->mFlags &= ~baseobj::kWhite; }
void mrl_ForceDrawFirst(CStrat* s, const MurlVar*) { s->mFlags |= baseobj::kFirstPass; }
void mrl_ForceDrawLast(CStrat* s, const MurlVar*) { s->mFlags |= baseobj::kLastPass; }
void mrl_SetBoundingSphereRadius(CStrat* s, const MurlVar* a) { s->mSphere.w = a[0].f; }
void mrl_GetBoundingSphereRadius(CStrat* s, MurlVar* r, const MurlVar*) { r->f = s->mSphere.w; }

// ---- level list: indexes outside the loaded list answer 0 or null ----

void mrl_GetLevelCount(CStrat*, MurlVar* r, const MurlVar*) {
    r->i = GameData.mLevelList ? GameData.mLevelList->mLevelCount : 0;
}
void mrl_GetLevelName(CStrat*, MurlVar* r, const MurlVar* a) {
    const CLevelList::Level* l = Level(a[0].i);
    r->u = l ? Str(l->name) : 0u;
}
void mrl_GetMapCount(CStrat*, MurlVar* r, const MurlVar* a) {
    const CLevelList::Level* l = Level(a[0].i);
    r->i = l ? l->mapCount : 0;
}
void mrl_GetMapName(CStrat*, MurlVar* r, const MurlVar* a) { MapText(r, a, &TMapInfo::name); }
void mrl_GetMapAuthor(CStrat*, MurlVar* r, const MurlVar* a) { MapText(r, a, &TMapInfo::author); }
void mrl_GetMapDescription(CStrat*, MurlVar* r, const MurlVar* a) { MapText(r, a, &TMapInfo::description); }
void mrl_GetMapDate(CStrat*, MurlVar* r, const MurlVar* a) { MapText(r, a, &TMapInfo::date); }

// ---- controller motors (pad 0) ----

// The small motor runs for n frames (low 8 bits; 120 or more stops it); a
// shorter request does not cut a running one short, 0 always stops it.
void mrl_Vibrate(CStrat*, const MurlVar* a) {
    TPadRecord& pad = GameData.mPad[0];
    const i32 n = a[0].i;
    if (n != 0 && pad.mSmallTimer >= n) return;
    const i32 frames = n & 0xFF;
    pad.mSmallTimer = i16(frames < 120 ? frames : 0);
}
// The large motor starts at `strength` and fades by |step| a frame (1 for 0).
void mrl_Rumble(CStrat*, const MurlVar* a) {
    TPadRecord& pad = GameData.mPad[0];
    pad.mBigTimer = 0x7FFF;
    pad.mBigLevel = i16(a[0].u & 0xFFFF);
    i16 step = i16(-std::llabs(i64(a[1].i)));
    if (step >= 0) step = -1;
    pad.mBigStep = step;
}
