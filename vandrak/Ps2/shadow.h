// Projected shadows: each request's silhouette, seen from the shadow source,
// is drawn into the renderer's 128x128 2D buffer and then projected onto
// the map tiles and objects near it, subtracted from the frame.
#pragma once
#include "MathLib.h"
#include "types.h"

class TRenderer;
class TRegion;
class TMapModel;
class baseobj;

// The projection the receivers draw with: world point -> shadow texture u,
// v, and the shadow's reference point (xyz) with the fall-off (w).
struct alignas(16) TShadowParameters {
    MathLib::Matrix mProjection;
    MathLib::Vec4f mReference;
};
static_assert(sizeof(TShadowParameters) == 80);

class TileTab {
public:
    static constexpr int kMax = 40;
    TileTab() = default;
    void AddTiles(TRegion* region, MathLib::Vec4f centre, float reach);
    void DrawEffectsParse(TRenderer* r, const TShadowParameters& p);

    TMapModel* mTiles[kMax];
    i32 mCount = 0;
};

class ObjTab {
public:
    static constexpr int kMax = 40;
    ObjTab() = default;
    void AddObjs(TRegion* region, MathLib::Vec4f centre, float reach);
    void DrawEffectsParse(TRenderer* r, const TShadowParameters& p);

    baseobj* mObjs[kMax];
    i32 mCount = 0;
};

// The renderer's shadow pass (its DrawShadows hook).
void DrawShadowsPass(TRenderer* r);
