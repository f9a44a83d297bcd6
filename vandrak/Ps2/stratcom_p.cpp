// The platform's strat commands: depth fog and depth of field, morph
// weights, the model's bounding radius and its changeable materials.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "Ps2/depthofhaze.h"
#include "Ps2/models.h"
#include "Ps2/renderer.h"
#include "debugprint.h"
#include "gamedata.h"
#include "skin.h"
#include "streammanager.h"
#include "stratcom.h"
#include "texture.h"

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

// ---- materials ----

// A material name from a script: up to 31 characters, zero-padded.
string32 MaterialName(const MurlVar& v) {
    string32 n;
    const char* text = FromHandle<const char>(v.u);
    n.Set(text ? text : "");
    return n;
}

TMaterialOverrides* OverridesOf(const model* m) { return m ? m->Overrides() : nullptr; }

// The overrideable index of the named material in the strat's first model;
// -1 without a model, overrides or such a name.
int OverrideableIndex(const CStrat* s, const MurlVar& name) {
    const TMaterialOverrides* o = OverridesOf(s->mModel);
    return o ? o->GetOverrideableIndex(MaterialName(name)) : -1;
}

// Makes the strat's models copies of its own, so that changing their
// materials changes no other strat's; a slot already holding a copy is
// kept. False when a copy cannot be made.
bool OwnModels(CStrat* s) {
    for (model** slot : {&s->mModel, &s->mModel2}) {
        model* m = *slot;
        if (!m || (m->mFlags & model::kPrivateCopy)) continue;
        model* copy = GetSkinModel(s->Heap(), m, true);
        if (!copy) return false;
        *slot = copy;
        DeleteSkinModel(m);
    }
    return true;
}

// Calls f(active material `index`) in each of the strat's models.
template <typename F>
void EachActive(CStrat* s, int index, F f) {
    for (model* m : {s->mModel, s->mModel2}) {
        const TMaterialOverrides* o = OverridesOf(m);
        if (o && index < o->mOverrideableCount) f(*o->Active(index));
    }
}

// Runs f on active material `name` of the strat's own models; nothing
// happens without a model, overrides or such a name.
template <typename F>
void ChangeMaterial(CStrat* s, const MurlVar& name, F f) {
    const int index = OverrideableIndex(s, name);
    if (index < 0 || !OwnModels(s)) return;
    EachActive(s, index, f);
}

// An alpha 0.0-1.0 as a 0-128 byte.
u8 AlphaByte(float alpha) { return u8(MathLib::FloatToInt(alpha * 128.01f)); }

TTextureComposition* Composition(TTextureBase* t) {
    return t && t->mVtbl == ToAddr(&TTextureComposition::kVtbl) ? static_cast<TTextureComposition*>(t)
                                                                : nullptr;
}
TTextureAnimationInstance* AnimationInstance(TTextureBase* t) {
    return t && t->mVtbl == ToAddr(&TTextureAnimationInstance::kVtbl)
               ? static_cast<TTextureAnimationInstance*>(t)
               : nullptr;
}

// Layer `layer` of a material's composed texture; null when the texture is
// not composed or has no such layer.
TCompositionLayer* Layer(const material& m, i32 layer) {
    const TTextureComposition* c = Composition(m.Texture());
    if (!c || layer < 0 || u32(layer) >= c->mLayerCount) return nullptr;
    return FromAddr<TCompositionLayer>(c->mLayers) + layer;
}

// Runs f on layer a[1] of material a[0] in the strat's own models.
template <typename F>
void ChangeLayer(CStrat* s, const MurlVar* a, F f) {
    ChangeMaterial(s, a[0], [&](material& m) {
        if (TCompositionLayer* l = Layer(m, a[1].i)) f(*l);
    });
}

// A value in 1/4096 turns as radians.
float TurnsToRadians(float v) { return v * (MathLib::gPI + MathLib::gPI) / 4096.0f; }

// The coordinate of a layer that the offset and rate commands set.
enum class eField { kU = 0, kV = 1, kRotation = 2 };

// The offset and rate of one coordinate of a layer.
float& LayerOffset(TCompositionLayer& l, eField f) {
    return f == eField::kU ? l.mUOffset : f == eField::kV ? l.mVOffset : l.mRotation;
}
float& LayerRate(TCompositionLayer& l, eField f) {
    return f == eField::kU ? l.mU : f == eField::kV ? l.mV : l.mRotationRate;
}

// The texture's animation starts again now.
void Restart(TTextureBase* t) {
    const float now = GameData.mGameTime;
    if (TTextureAnimationInstance* a = AnimationInstance(t)) a->mStartTime = now;
    if (const TTextureComposition* c = Composition(t)) {
        const TCompositionLayer* layers = FromAddr<TCompositionLayer>(c->mLayers);
        for (u32 i = 0; i < c->mLayerCount; ++i)
            if (TTextureAnimationInstance* a = AnimationInstance(FromAddr<TTextureBase>(layers[i].mTexture)))
                a->mStartTime = now;
    }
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

// ---- materials ----

void mrl_MaterialChange(CStrat* s, const MurlVar* a) {
    const TMaterialOverrides* first = OverridesOf(s->mModel);
    const int replacement = first ? first->GetIndex(MaterialName(a[1])) : -1;
    const int index = OverrideableIndex(s, a[0]);
    if (replacement < 0 || index < 0 || !OwnModels(s)) return;
    // Each model takes the record from its own overrides.
    for (model* m : {s->mModel, s->mModel2}) {
        const TMaterialOverrides* o = OverridesOf(m);
        if (!o || index >= o->mOverrideableCount || replacement >= o->mNameCount) continue;
        const material* from = o->Material(replacement);
        if (!from) continue;
        material& to = *o->Active(index);
        to = *from;
        Restart(to.Texture());
    }
}
void mrl_MaterialExists(CStrat* s, MurlVar* r, const MurlVar* a) {
    const TMaterialOverrides* o = OverridesOf(s->mModel);
    const string32 name = MaterialName(a[0]);
    bool found = false;
    for (int i = 0; o && !found && i < o->mNameCount; ++i)
        found = strncasecmp(o->Name(i).mText, name.mText, sizeof name.mText) == 0;
    r->i = found;
}
void mrl_ListMaterials(CStrat* s, const MurlVar*) {
    // Models carry no name: the first model is named by its address.
    char modelName[16] = "none";
    if (s->mModel) std::snprintf(modelName, sizeof modelName, "0x%X", ToAddr(s->mModel));
    printfRedirector("\nMaterials for \"%s\" (model - \"%s\") that Murl knows about:\n", s->mType->Name(),
                     modelName);
    const TMaterialOverrides* o = OverridesOf(s->mModel);
    for (int i = 0; o && i < o->mNameCount; ++i) {
        const string32& n = o->Name(i);
        printfRedirector("  \"%.*s\"\n", int(sizeof n.mText), n.mText);
    }
    printfRedirector("\n");
}
void mrl_MaterialChangeAlpha(CStrat* s, const MurlVar* a) {
    const u8 alpha = AlphaByte(a[1].f);
    ChangeMaterial(s, a[0], [&](material& m) { m.mColour[3] = alpha; });
}
void mrl_MaterialChangeColour(CStrat* s, const MurlVar* a) {
    const u32 c = a[1].u;
    ChangeMaterial(s, a[0], [&](material& m) {
        for (int k = 0; k < 3; ++k) m.mColour[k] = u8(c >> (8 * k));
    });
}
void mrl_MaterialChangeSelfIllumination(CStrat* s, const MurlVar* a) {
    const u32 c = a[1].u;
    ChangeMaterial(s, a[0], [&](material& m) {
        for (int k = 0; k < 3; ++k) m.mSelfIllumination[k] = u8(c >> (8 * k));
    });
}
void mrl_MaterialTextureAlpha(CStrat* s, const MurlVar* a) {
    const u8 alpha = AlphaByte(a[2].f);
    ChangeLayer(s, a, [&](TCompositionLayer& l) { l.mColour[3] = alpha; });
}
namespace {

void mrl_MaterialTextureOffset(CStrat* s, const MurlVar* a, eField f) {
    const float value = f == eField::kRotation ? TurnsToRadians(a[2].f) : a[2].f;
    ChangeLayer(s, a, [&](TCompositionLayer& l) {
        LayerOffset(l, f) = value;
        LayerRate(l, f) = 0.0f;
    });
}
void mrl_MaterialTextureRate(CStrat* s, const MurlVar* a, eField f) {
    const float rate = f == eField::kRotation ? TurnsToRadians(a[2].f) : a[2].f;
    const float now = GameData.mGameTime;
    // The shown value, offset + rate x time, does not jump.
    ChangeLayer(s, a, [&](TCompositionLayer& l) {
        LayerOffset(l, f) += (LayerRate(l, f) - rate) * now;
        LayerRate(l, f) = rate;
    });
}

}  // namespace

void mrl_MaterialTextureOffsetU(CStrat* s, const MurlVar* a) { mrl_MaterialTextureOffset(s, a, eField::kU); }
void mrl_MaterialTextureOffsetV(CStrat* s, const MurlVar* a) { mrl_MaterialTextureOffset(s, a, eField::kV); }
void mrl_MaterialTextureOffsetRotation(CStrat* s, const MurlVar* a) {
    mrl_MaterialTextureOffset(s, a, eField::kRotation);
}
void mrl_MaterialTextureScrollRateU(CStrat* s, const MurlVar* a) {
    mrl_MaterialTextureRate(s, a, eField::kU);
}
void mrl_MaterialTextureScrollRateV(CStrat* s, const MurlVar* a) {
    mrl_MaterialTextureRate(s, a, eField::kV);
}
void mrl_MaterialTextureScrollRateRotation(CStrat* s, const MurlVar* a) {
    mrl_MaterialTextureRate(s, a, eField::kRotation);
}
void mrl_MaterialTextureLoopCount(CStrat* s, MurlVar* r, const MurlVar* a) {
    r->i = -1;
    const int index = OverrideableIndex(s, a[0]);
    if (index < 0) return;
    OwnModels(s);
    const material& m = *s->mModel->Overrides()->Active(index);
    const TTextureAnimationInstance* anim = AnimationInstance(m.Texture());
    if (!anim)
        if (const TCompositionLayer* l = Layer(m, a[1].i))
            anim = AnimationInstance(FromAddr<TTextureBase>(l->mTexture));
    const TTextureAnimation* frames = anim ? FromAddr<TTextureAnimation>(anim->mAnimation) : nullptr;
    // An animation without frames has no loops to count.
    if (!frames || !frames->mFrameCount) return;
    const u32 ticks = u32(MathLib::FloatToInt((GameData.mGameTime - anim->mStartTime) * 60.0f));
    r->i = i32(ticks / frames->mFrameCount);
}
