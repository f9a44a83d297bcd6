// Models: the drawable geometry of vandrak. A model is a bounding sphere and
// two ranges of material records (opaque, then transparent); each record
// points at a prebuilt DMA chain that feeds the render image's programs, so
// vertices never pass through the EE. Models come inside WAD data (relocated
// at load) or are built at run time. Skinned instances get private copies
// with their own chains, descriptors and texture state.
#pragma once
#include <cstddef>

#include "MathLib.h"
#include "types.h"

class TDynamicMemoryManager;
class TTextureBase;
struct string32;

// A material's look: the constants uploaded with it and its GS state.
struct material {
    u8 mColour[4];  // R, G, B, A; 128 = 1.0
    u8 mSelfIllumination[4];
    u32 mTexture;  // TTextureBase*
    u8 mAlphaMode;
    u8 mTestMode;
    u8 mUnused14;
    u8 mEffectsAlphaMode;
    u32 mEffectsTexture;  // TTextureBase*
    u32 mUnused20;
    float mEffectsStrength;
    float mEffectsSize;

    u32 ColourWord() const;
    u32 SelfIlluminationWord() const;
    TTextureBase* Texture() const;
    TTextureBase* EffectsTexture() const;
};
static_assert(sizeof(material) == 32);
static_assert(offsetof(material, mTexture) == 8 && offsetof(material, mAlphaMode) == 12 &&
              offsetof(material, mEffectsAlphaMode) == 15 && offsetof(material, mEffectsTexture) == 16 &&
              offsetof(material, mEffectsStrength) == 24 && offsetof(material, mEffectsSize) == 28);

// One drawable piece of a model.
struct TMaterialRecord {
    enum : u8 { kProjected = 0x1, kLit = 0x2 };
    static constexpr u16 kObjectMatrix = 0xFFFF;

    u32 mMaterial;  // material*
    u32 mChain;     // VU1 DMA chain, ends with RET
    u8 mProgram;    // set-up entry of the render image
    u8 mFlags;
    i16 mBone;  // -1: the object matrix
    float mMaxDistance;
    u32 mUnused16[2];
    u32 mEffectsChain;  // 0: none
    u8 mEffectsProgram;
    u8 mUnused29[3];

    material* Material() const;
};
static_assert(sizeof(TMaterialRecord) == 32);
static_assert(offsetof(TMaterialRecord, mChain) == 4 && offsetof(TMaterialRecord, mProgram) == 8 &&
              offsetof(TMaterialRecord, mFlags) == 9 && offsetof(TMaterialRecord, mBone) == 10 &&
              offsetof(TMaterialRecord, mMaxDistance) == 12 &&
              offsetof(TMaterialRecord, mEffectsChain) == 24 &&
              offsetof(TMaterialRecord, mEffectsProgram) == 28);

// What a skinned model's copies own besides their chains: descriptors and
// the texture objects behind them.
struct TSkinBlock {
    u32 mDirectCount;      // n; its low 16 bits also count the material lists
    u32 mDescriptors;      // material[]: the private descriptors
    u32 mSources;          // material*[]: the source descriptors
    u32 mReserved12;       // relocated, not read here
    u32 mMaterialLists;    // u8*[n]: material indices ended by 0xFF
    u32 mClonedCount;      // m
    u32 mClonedSources;    // u8[m]: source-descriptor index of each
    u32 mCodes;            // i8 stream: -2 plain instance, else layer indices ended by -1
    u32 mLayerPool;        // 44-byte composite layers
    u32 mCompositionPool;  // 64-byte composite textures
    u32 mInstancePool;     // 12-byte texture instances
};
static_assert(sizeof(TSkinBlock) == 44);

// The materials of a model that scripts may change. The first
// overrideable-count names are those of the drawn materials that can be
// changed: their draw records use the active materials, so what is written
// there is what is drawn. Every name also has a record of its own, the
// unchanged look that a change copies from.
struct TMaterialOverrides {
    u16 mOverrideableCount;
    u16 mNameCount;
    u32 mActive;     // material[mOverrideableCount]
    u32 mMaterials;  // material*[mNameCount]
    u32 mNames;      // string32[mNameCount]

    // Index of `name` among the overrideable names, or among all names
    // (all 32 bytes compared); -1 when absent.
    int GetOverrideableIndex(const string32& name) const;
    int GetIndex(const string32& name) const;
    material* Active(int i) const;
    material* Material(int i) const;
    const string32& Name(int i) const;
};
static_assert(sizeof(TMaterialOverrides) == 16);
static_assert(offsetof(TMaterialOverrides, mActive) == 4 && offsetof(TMaterialOverrides, mMaterials) == 8 &&
              offsetof(TMaterialOverrides, mNames) == 12);

class alignas(16) model {
public:
    enum : u32 {
        kProjectedOpaque = 0x1,
        kProjectedTransparent = 0x2,
        kHandedOut = 0x4,
        kPrivateCopy = 0x8,
        kSkinned = 0x200,
        kAllChainsPrivate = 0x400,
    };

    // A run-time model of `opaque` + `transparent` records from `mm`
    // (null when the manager has no room).
    static model* Create(TDynamicMemoryManager* mm, unsigned int opaque, unsigned int transparent);
    static void Destroy(model* m);

    TMaterialRecord* Begin() const { return FromWord(mFirst); }
    TMaterialRecord* EndOpaque() const { return FromWord(mEndOpaque); }
    TMaterialRecord* End() const { return FromWord(mEnd); }
    bool HasTransparent() const { return mEndOpaque != mEnd; }

    TMaterialOverrides* Overrides() const;

    MathLib::Vec4f mSphere;  // model-space centre, radius in w
    u32 mOverrides;          // TMaterialOverrides*, or 0
    u32 mUnused20[3];
    u32 mFirst;      // TMaterialRecord*
    u32 mEndOpaque;  // = start of the transparent range
    u32 mEnd;
    u32 mFlags;
    float mMaxDistance;
    u32 mSize;  // bytes of the whole block; 0 in run-time models
    u32 mSkin;  // TSkinBlock*, or 0

private:
    static TMaterialRecord* FromWord(u32 a);
};
static_assert(offsetof(model, mOverrides) == 16 && offsetof(model, mFirst) == 32 &&
              offsetof(model, mEndOpaque) == 36 && offsetof(model, mEnd) == 40 &&
              offsetof(model, mFlags) == 44 && offsetof(model, mMaxDistance) == 48 &&
              offsetof(model, mSize) == 52 && offsetof(model, mSkin) == 56);

// The first call for a model hands out the model itself; later calls, and
// any call with forceCopy, a private relocated copy from `mm`. A run-time
// model (size 0) cannot be copied: null. A copy has overrides of its own:
// its active materials, and the composed and animated textures that lie in
// the model's block, are the copy's.
model* GetSkinModel(TDynamicMemoryManager* mm, model* m, bool forceCopy);
// Gives the model back; a private copy is freed. Null is ignored.
void DeleteSkinModel(model* m);

// The shared GIF tags: strips and triangles for the programs, sprites for
// the effects target.
struct alignas(16) TGifTag {
    u64 mTag;
    u64 mRegs;
};
extern TGifTag gGifTags[10];
