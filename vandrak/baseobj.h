// Drawable objects: model instances with an object-to-world matrix, lighting
// state, colour overrides and list links. Each frame a visible instance is
// culled against the current view, its opaque materials go into the VU1
// packet at once and its transparent ones are deferred into the view's
// buckets and drawn back to front by TView::End.
//
// The common head (baseobjbase) is shared with map models, which come
// inside WAD data, so its class word is a table of plain functions set
// like the other WAD classes' words.
#pragma once
#include <cstddef>

#include "MathLib.h"
#include "ps2/addr.h"
#include "types.h"

class TRenderer;
class TRegion;
class baseobjbase;
class baseobj;
class model;
struct material;
class TModelUpdater;
struct TShadowParameters;

struct baseobjvtable {
    void (*Draw)(baseobjbase*, TRenderer*);
    void (*DeferredDraw)(baseobjbase*, TRenderer*);
    void (*Destroy)(baseobjbase*);
};

class baseobjbase {
public:
    void Draw(TRenderer* r) { Vtbl().Draw(this, r); }
    void DeferredDraw(TRenderer* r) { Vtbl().DeferredDraw(this, r); }
    const baseobjvtable& Vtbl() const { return *FromAddr<const baseobjvtable>(mVtbl); }
    baseobjbase* DeferLink() const { return FromAddr<baseobjbase>(mDeferLink); }
    // Into the bucket of the renderer's view that its depth selects, in
    // non-increasing depth; equal depths go before the ones there.
    void Defer(TRenderer* r);

    u32 mVtbl;
    float mDepth;    // view depth of the bounding sphere's nearest point
    u32 mDeferLink;  // baseobjbase*
};
static_assert(sizeof(baseobjbase) == 12);

// A list head: the first baseobj of a doubly linked list. Regions carry
// theirs in WAD data, so the link is a console address.
struct baseobjrootnode {
    baseobj* First() const { return FromAddr<baseobj>(mFirst); }
    void SetFirst(baseobj* o) { mFirst = o ? ToAddr(o) : 0; }

    u32 mFirst = 0;
};

// The HUD panel's fixed lights; while the switch is set every instance uses them.
struct TPanelLights {
    MathLib::Vec4f mDirections[3];
    MathLib::Vec4f mColours[3];
    u32 mSwitch = 0;
};
extern TPanelLights* gPanelLights;

class alignas(16) baseobj : public baseobjbase {
public:
    enum : u32 {
        kFirstPass = 0x1,
        kClipped = 0x2,
        kMoved = 0x4,
        kScaled = 0x8,
        kOverrides = 0x10,
        kTrackMovement = 0x20,
        kRegionAmbient = 0x40,
        kReceivesShadows = 0x80,
        kEffectsFollowLight = 0x100,
        kFirstLighting = 0x200,
        kSkipLighting = 0x400,
        kLastPass = 0x1000,
        kDrawn = 0x4000,
        kWhite = 0x8000,
    };

    explicit baseobj(baseobjrootnode* root);
    ~baseobj();
    baseobj(const baseobj&) = delete;
    baseobj& operator=(const baseobj&) = delete;

    void Reset();
    void Relink(baseobjrootnode* root);
    void UpdateScale();
    void SetModel(model* m);
    u32 ColourOverload(const material* m) const;
    u32 SelfIlluminationOverload(const material* m) const;
    // Chooses the three light slots and the ambient at the world centre.
    void UpdateLights(const MathLib::Vec4f& centre, float radius, bool panelLights);
    // The opaque materials untextured in grey, with no culling (silhouettes).
    void BasicDrawNoMaterials(TRenderer* r);
    // The projected-texture materials with the shadow program and the 2D buffer.
    void BasicDrawEffectsTexture(TRenderer* r, const TShadowParameters& p);
    // World centre (w = 1) of the bounding sphere.
    MathLib::Vec4f WorldCentre() const;

    static void DrawThunk(baseobjbase* o, TRenderer* r);
    static void DeferredDrawThunk(baseobjbase* o, TRenderer* r);
    static void DestroyThunk(baseobjbase* o);
    static const baseobjvtable kVtbl;

    void DrawObject(TRenderer* r);
    void DeferredDrawObject(TRenderer* r);

    u32 mFlags;
    MathLib::Matrix mMatrix;
    MathLib::Vec4f mLightDirections[4];  // rows: x, y, z of the three lights
    MathLib::Vec4f mLightColours[4];     // three colours, then ambient
    MathLib::Vec4f mSphere;
    MathLib::Vec4f mScale;
    MathLib::Vec4f mLastPosition;
    MathLib::Vec4f mEffectsSource;
    MathLib::Vec4f mEffectsColour;
    TRegion* mRegion[2];
    model* mModel;
    model* mModel2;
    baseobj* mNext;
    baseobj* mPrev;
    baseobjrootnode* mRoot;
    MathLib::Matrix* mBoneMatrices;
    u32 mBoneMatrixCount;
    TModelUpdater* mUpdater;
    float mLuminosity;
    float mAlphaMultiplier;
    i16 mColourMultiplier[3];
    u32 mLastDrawRequest;
    u32 mLastDrawn;

private:
    void Unlink();
    // Emits the records [from, to) with the per-material state rules.
    void EmitMaterials(TRenderer* r, const struct TEmitPass& pass);
    // The highlight of a material into the 2D buffer, then the material's
    // effects chain textured with it.
    void EffectsPass(TRenderer* r, const struct TMaterialRecord& rec, const material& mat,
                     const MathLib::Matrix& draw, float strength, u32 offset);
};
