// The platform's strat commands: depth fog and depth of field, morph
// weights and the model's bounding radius.
#include "Ps2/depthofhaze.h"
#include "Ps2/models.h"
#include "Ps2/renderer.h"
#include "gamedata.h"
#include "skin.h"
#include "stratcom.h"

namespace {

TDepthOfHazeManager* Haze() { return GameData.mRenderer ? GameData.mRenderer->mDepthOfHaze : nullptr; }

// A colour byte in the synthesizer's 0-128 range: 255 is 128, others halve.
u8 GsByte(u32 v) { return v == 255 ? 128 : u8(v / 2); }
// An intensity 0.0-1.0 as a 0-128 byte.
u8 GsIntensity(float f) { return GsByte(u32(MathLib::FloatToInt(f * 255.0f)) & 0xFF); }

void SetFlag(TDepthOfHazeManager* h, u32 flag, bool on) {
    h->mFlags = on ? h->mFlags | flag : h->mFlags & ~flag;
}

void BlurRamp(const MurlVar* a, bool form) {
    TDepthOfHazeManager* h = Haze();
    if (!h) return;
    h->mBlurStart = a[0].f;
    h->mBlurEnd = a[1].f;
    h->mBlurAlpha = GsIntensity(a[2].f);
    h->mFlags |= TDepthOfHazeManager::kDepthReferenceStale | TDepthOfHazeManager::kBlurPaletteStale;
    SetFlag(h, TDepthOfHazeManager::kBlurFogOrder, form);
}

// The strat's morph, or null when it has none.
TMorph* Morph(CStrat* s) {
    if (!s->mUpdater || s->mUpdater->mVtbl != ToAddr(&TMorph::kVtbl)) return nullptr;
    return reinterpret_cast<TMorph*>(s->mUpdater);
}

// Weights 0 to n - 1, as many as the morph has targets.
void UpdateMorph(CStrat* s, const MurlVar* a, u32 n) {
    TMorph* m = Morph(s);
    if (!m) return;
    m->mPendingUpdates = 2;
    float* w = FromAddr<float>(m->mWeights);
    for (u32 i = 0; i < n && i < m->mShapeCount; ++i) w[i] = a[i].f;
}

}  // namespace

// ---- depth haze ----

void mrl_DepthFog(CStrat*, const MurlVar* a) {
    if (TDepthOfHazeManager* h = Haze()) h->SwitchFog(a[0].i != 0, GameData.mRenderer);
}
void mrl_DepthFogColour(CStrat*, const MurlVar* a) {
    TDepthOfHazeManager* h = Haze();
    if (!h) return;
    const u32 c = a[0].u;
    h->mFogColour[0] = GsByte(c & 0xFF);
    h->mFogColour[1] = GsByte((c >> 8) & 0xFF);
    h->mFogColour[2] = GsByte((c >> 16) & 0xFF);
    h->mFogColour[3] = u8(c >> 24);
    h->mFlags |= TDepthOfHazeManager::kFogPaletteStale;
}
void mrl_DepthFogRamp(CStrat*, const MurlVar* a) {
    TDepthOfHazeManager* h = Haze();
    if (!h) return;
    h->mFogStart = a[0].f;
    h->mFogEnd = a[1].f;
    h->mFogAlpha = GsIntensity(a[2].f);
    h->mFlags |= TDepthOfHazeManager::kDepthReferenceStale | TDepthOfHazeManager::kFogPaletteStale;
}
void mrl_DepthFogMultiplier(CStrat*, const MurlVar* a) {
    if (TDepthOfHazeManager* h = Haze()) h->mFogMultiplier = a[0].f;
}
void mrl_DepthOfField(CStrat*, const MurlVar* a) {
    if (TDepthOfHazeManager* h = Haze()) h->SwitchBlur(a[0].i != 0);
}
void mrl_DepthOfFieldWobble(CStrat*, const MurlVar* a) {
    TDepthOfHazeManager* h = Haze();
    if (!h) return;
    h->mWobbleAmplitude = a[0].f;
    h->mWobbleFrequency = a[1].f;
    h->mFlags |= TDepthOfHazeManager::kWobbleStale;
}
void mrl_DepthOfFieldRamp(CStrat*, const MurlVar* a) { BlurRamp(a, a[3].i != 0); }
void mrl_DepthOfFieldRampLegacy(CStrat*, const MurlVar* a) { BlurRamp(a, true); }

// ---- models and morphs ----

void mrl_GetModelBoundingSphereRadius(CStrat* s, MurlVar* r, const MurlVar*) {
    r->f = s->mModel ? s->mModel->mSphere.w : 0.0f;
}
void mrl_UpdateMorph1(CStrat* s, const MurlVar* a) { UpdateMorph(s, a, 1); }
void mrl_UpdateMorph2(CStrat* s, const MurlVar* a) { UpdateMorph(s, a, 2); }
void mrl_UpdateMorph3(CStrat* s, const MurlVar* a) { UpdateMorph(s, a, 3); }
void mrl_UpdateMorph4(CStrat* s, const MurlVar* a) { UpdateMorph(s, a, 4); }
void mrl_UpdateMorph5(CStrat* s, const MurlVar* a) { UpdateMorph(s, a, 5); }
// The focus follows the ramp: nothing to set.
void mrl_DepthOfFieldFocus(CStrat*, const MurlVar*) {}
