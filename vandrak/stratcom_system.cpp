// Camera, draw order, level list and controller motor commands.
#include <cstdlib>
#include <new>

#include "2dsprite.h"
#include "Ps2/renderer.h"
#include "camera.h"
#include "dynamicmemorymanager.h"
#include "gamedata.h"
#include "main.h"
#include "panel.h"
#include "persistentdata.h"
#include "skeleton.h"
#include "skydome.h"
#include "streammanager.h"
#include "stratcom.h"
#include "stratmgr.h"

namespace {

constexpr float kSystemTwoPi = MathLib::gPI + MathLib::gPI;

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
model* ModelArg(const MurlVar& a) {
    const CStratModelWrapper* w = a.u ? FromAddr<CStratModelWrapper>(a.u) : nullptr;
    return w && w->mModel ? FromAddr<model>(w->mModel) : nullptr;
}
void DestroySkyDome(CStrat* s) {
    s->mSkyDome->~skydome();
    DOZU::FreeToOwningHeap(s->mSkyDome);
    s->mSkyDome = nullptr;
}
// Sets one display offset (index 3: x, 4: y), keeps the other, limits both,
// stores the one set and applies both.
void SetDisplayOffset(bool isX, i32 value) {
    CPersistentData* d = GameData.mSaveData;
    int x = isX ? value : (d ? d->mDisplayOffsetX : 0);
    int y = isX ? (d ? d->mDisplayOffsetY : 0) : value;
    TRenderer::LimitDisplayOffsets(&x, &y);
    if (d) (isX ? d->mDisplayOffsetX : d->mDisplayOffsetY) = isX ? x : y;
    if (GameData.mRenderer) GameData.mRenderer->SetDisplayOffset(x, y);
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
        c->mFOV = a[0].f * kSystemTwoPi / 4096.0f;
        c->Setup();
    }
}
void mrl_GetFOV(CStrat*, MurlVar* r, const MurlVar*) {
    r->f = GameData.mCamera ? GameData.mCamera->mFOV * 4096.0f / kSystemTwoPi : 0.0f;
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

// ---- system variables and ending ----

void mrl_SetSystemVar(CStrat*, const MurlVar* a) {
    const i32 v = a[1].i;
    switch (a[0].u) {
    case 1:
        if (v)
            GameData.mInitData.flags |= GameInitData::kDebugText;
        else
            GameData.mInitData.flags &= u16(~GameInitData::kDebugText);
        break;
    case 2:
        if (GameData.mSaveData) GameData.mSaveData->mVibration = u8(v);
        break;
    case 3:
    case 4: SetDisplayOffset(a[0].u == 3, v); break;
    case 5:
        GameData.mWideScreen = v != 0;
        if (GameData.mCamera) GameData.mCamera->Setup();
        if (GameData.mPanel && GameData.mPanel->mCamera) GameData.mPanel->mCamera->Setup();
        if (GameData.mSpriteRenderer) GameData.mSpriteRenderer->RecalcAll();
        break;
    case 6: GameData.mDrawMaps = v != 0; break;
    case 8: GameData.mScriptFlag = v != 0; break;
    case 10: demo_to_total = u16(v); break;
    case 11: demo_why = u32(v); break;
    default: break;
    }
}
// Indexes 15 and above (negative ones among them) leave the result slot.
void mrl_GetSystemVar(CStrat*, MurlVar* r, const MurlVar* a) {
    const CPersistentData* d = GameData.mSaveData;
    switch (a[0].u) {
    case 0: r->i = 0; break;
    case 1: r->i = (GameData.mInitData.flags & GameInitData::kDebugText) ? 1 : 0; break;
    case 2: r->i = d ? d->mVibration : 0; break;
    case 3: r->i = d ? d->mDisplayOffsetX : 0; break;
    case 4: r->i = d ? d->mDisplayOffsetY : 0; break;
    case 5: r->i = i32(GameData.mWideScreen); break;
    case 6: r->i = i32(GameData.mDrawMaps); break;
    case 7: {
        const u32 kind = GameData.mPad[0].mType;
        r->i = kind == 2 || kind == 3 ? 2 : kind == 1 || kind == 4 ? 1 : 0;
        break;
    }
    case 8: r->i = i32(GameData.mScriptFlag); break;
    case 9: r->i = demo_to_inactive; break;
    case 10: r->i = demo_to_total; break;
    case 11: r->i = i32(demo_why); break;
    case 12: r->i = demo_playmode; break;
    case 13: r->i = 0; break;
    case 14: r->i = 1; break;
    default: break;
    }
}
// The main loop ends after this frame; the strat stops for it.
void mrl_Shutdown(CStrat* s, const MurlVar*) {
    gShutdown = 1;
    s->mStratFlags |= CStrat::kYield;
}

// The list keeps maps marked '*' only on a level-select demo. A name that
// is not a member of the game archive (one reaching outside its folders
// among them) loads nothing.
void mrl_LoadLevelList(CStrat*, const MurlVar* a) {
    if (!GameData.mLevelList || !a[0].u) return;
    const bool select = GameData.mInitData.flags & GameInitData::kDemoLevelSelect;
    GameData.mLevelList->Load(FromAddr<const char>(a[0].u), select ? '*' : 0);
}

// ---- sky dome ----

void mrl_SetSkyDome(CStrat* s, const MurlVar* a) {
    if (model* m = ModelArg(a[0])) {
        if (!s->mSkyDome) {
            void* mem = s->Heap()->Allocate(sizeof(skydome), false);
            s->mSkyDome = ::new (mem) skydome(nullptr, nullptr);
        }
        GameData.mSkyDome = s->mSkyDome;
        s->mSkyDome->SetModel(m);
    } else {
        GameData.mSkyDome = nullptr;
        if (s->mSkyDome) DestroySkyDome(s);
    }
    GameData.mSkyDomeMode = 0;
}
// The strat draws the dome's model itself, as an ordinary model, from the
// hub's sky-dome list: the depth haze draws that list before its fog (on)
// or after it (off), never with the map.
void mrl_FogSkyDome(CStrat* s, const MurlVar* a) {
    GameData.mSkyDomeMode = a[0].i ? 1 : 2;
    if (!s->mSkyDome) return;
    GameData.mSkyDome = nullptr;
    s->baseobj::SetModel(s->mSkyDome->mModel);
    DestroySkyDome(s);
    s->Relink(&GameData.mSkyDomeList);
}

// ---- lighting ----

void mrl_SetAmbient(CStrat* s, const MurlVar* a) {
    for (int i = 0; i < 3; ++i) s->mColourMultiplier[i] = i16(a[i].u & 0xFFFF);
    s->mFlags |= baseobj::kOverrides;
}
void mrl_ResetAmbient(CStrat* s, const MurlVar*) {
    for (i16& c : s->mColourMultiplier) c = 0;
    s->mFlags &= ~u32(baseobj::kOverrides);
}
// Without a strat to copy from, nothing changes.
void mrl_UseLightingFromStrat(CStrat* s, const MurlVar* a) {
    const CStrat* from = a[0].u ? FromAddr<CStrat>(a[0].u) : nullptr;
    if (!from) return;
    for (int i = 0; i < 4; ++i) {
        s->mLightDirections[i] = from->mLightDirections[i];
        s->mLightColours[i] = from->mLightColours[i];
    }
    const bool own = from->mFlags & baseobj::kOverrides;
    for (int i = 0; i < 3; ++i) s->mColourMultiplier[i] = own ? from->mColourMultiplier[i] : i16(0);
    s->mFlags = (s->mFlags & ~u32(baseobj::kOverrides | baseobj::kWhite)) |
                (from->mFlags & (baseobj::kOverrides | baseobj::kWhite)) | baseobj::kSkipLighting;
}
