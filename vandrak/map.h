// Maps: the static scenery of a streamed section. Convex regions, each with
// its map models, the list of regions visible from it and the strats now
// inside it; the map's lights and luminosity grid. All three records are
// WAD data, used in place.
#pragma once
#include <cstddef>

#include "MathLib.h"
#include "baseobj.h"
#include "types.h"

class TRegion;
class TMapModel;
class TMap;

// True when every record the map's drawing and lighting read (regions and
// their lists, map models and their models' material records, lights, the
// light octree and the luminosity grid) lies inside the image.
bool CheckMapImage(const TMap* map, const u8* image, u32 size);

// Records laid out as the offsets checked here say.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

// Light records of a map.
struct TDirectionalLight {
    MathLib::Vec4f mDirection;
    MathLib::Vec4f mColour;
};
static_assert(sizeof(TDirectionalLight) == 32);
struct alignas(16) TPointLight {
    MathLib::Vec4f mPosition;
    MathLib::Vec4f mColour;
    float mInner, mOuter;
    u32 mUnused[2];
};
static_assert(sizeof(TPointLight) == 48);
struct TSpotLight {
    MathLib::Vec4f mPosition;
    MathLib::Vec4f mAxis;
    MathLib::Vec4f mColour;
    float mInner, mOuter;
    float mFullCosine, mCutOffCosine;
};
static_assert(sizeof(TSpotLight) == 64);
// Point-light octree: a child word with bit 0 set is a leaf.
struct TLightOctreeNode {
    float mSplit[3];
    u32 mChildren[8];
};
static_assert(sizeof(TLightOctreeNode) == 44);
struct TLightOctreeLeaf {
    u32 mCount;
    u32 mIndices;  // u16[mCount]
};
static_assert(sizeof(TLightOctreeLeaf) == 8);

// Baked brightness on a grid over x and z.
class TLuminosityMap {
public:
    // In [0, 1]; 1.0 outside the grid.
    float GetLuminosity(float x, float z) const;

    i16 mWidth, mHeight;
    u32 mValues;  // u8[mWidth * mHeight], row-major, 255 = 1.0
    float mOriginX, mOriginZ;
    float mExtentX, mExtentZ;
};
static_assert(sizeof(TLuminosityMap) == 24);

class TMap {
public:
    void DrawMap(TRenderer* r);
    void DrawStrats(TRenderer* r);
    // The region containing p, searched from current's neighbours first; null
    // when none.
    TRegion* GetUpdatedRegion(TRegion* current, const MathLib::Vec4f& p);

    TRegion* Regions() const { return FromAddr<TRegion>(mRegions); }
    TRegion* CurrentRegion() const { return FromAddr<TRegion>(mCurrentRegion); }

    u32 mVisibility;  // 0: draw every region (flat mode)
    u32 mRegionCount;
    u32 mRegions;        // TRegion[mRegionCount]
    u32 mCurrentRegion;  // TRegion*
    MathLib::Vec4f mAmbient;
    u32 mDirectionalCount, mDirectionalLights;
    u32 mSpotCount, mSpotLights;
    u32 mUnused48;
    u32 mPointLights;
    u32 mOctree;      // root, bit 0 set = leaf
    u32 mLuminosity;  // TLuminosityMap*

private:
    template <typename F>
    void ForDrawnRegions(F f);
};
static_assert(sizeof(TMap) == 64);
static_assert(offsetof(TMap, mAmbient) == 16 && offsetof(TMap, mDirectionalCount) == 32 &&
              offsetof(TMap, mSpotCount) == 40 && offsetof(TMap, mPointLights) == 52 &&
              offsetof(TMap, mOctree) == 56 && offsetof(TMap, mLuminosity) == 60);

class TRegion {
public:
    bool Contains(const MathLib::Vec4f& p, float slack = 0.0f) const;
    void DrawMap(TRenderer* r, const TMap* map);
    TRegion* ListEntry(int i) const { return FromAddr<TRegion>(FromAddr<u32>(mRegionList)[i]); }
    TMapModel* MapModels() const;
    baseobjrootnode* Strats() const { return FromAddr<baseobjrootnode>(mStrats); }

    MathLib::Vec4f mPlanes[4];  // inside: a·x + b·y + c·z + d >= 0
    u8 mUnused64[32];
    u8 mDrawCount;
    u8 mNeighbourCount;
    u16 mMapModelCount;
    u32 mRegionList;  // TRegion*[]
    u32 mStrats;      // baseobjrootnode*
    u32 mMapModels;   // TMapModel[mMapModelCount]
    u32 mLastDrawn;
    u8 mUnused116[12];
};
static_assert(sizeof(TRegion) == 128);
static_assert(offsetof(TRegion, mDrawCount) == 96 && offsetof(TRegion, mMapModelCount) == 98 &&
              offsetof(TRegion, mRegionList) == 100 && offsetof(TRegion, mStrats) == 104 &&
              offsetof(TRegion, mMapModels) == 108 && offsetof(TRegion, mLastDrawn) == 112);

// A static model placement, at integer positions in 1/256 world units.
class TMapModel : public baseobjbase {
public:
    enum : u32 { kClipped = 0x2, kReceivesShadows = 0x80, kDrawn = 0x4000 };

    static void DrawThunk(baseobjbase* o, TRenderer* r);
    static void DeferredDrawThunk(baseobjbase* o, TRenderer* r);
    static void DestroyThunk(baseobjbase* o);
    static const baseobjvtable kVtbl;
    // Fills pointer-table word 10 (the map-model class).
    static void InstallVirtualTable();

    void DrawModel(TRenderer* r);
    void DeferredDrawModel(TRenderer* r);
    model* Model() const { return FromAddr<model>(mModel); }
    MathLib::Vec4f Position() const;

    u32 mUnused12;
    i32 mPosition[3];
    u32 mFlags;
    u32 mModel;  // model*
};
static_assert(sizeof(TMapModel) == 36);
static_assert(offsetof(TMapModel, mPosition) == 16 && offsetof(TMapModel, mFlags) == 28 &&
              offsetof(TMapModel, mModel) == 32);

#pragma GCC diagnostic pop
