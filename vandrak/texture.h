// Textures, palettes and the two VRAM ring managers; compositions, texture
// flip-books and frame buffers read as textures.
//
// Textures, mip-mapped textures, palettes, compositions and animation
// instances come inside WAD data as memory images; their first word is the
// class word (a virtual table set through the WAD pointer table), so their
// layouts below are file formats.
#pragma once
#include <cstddef>

#include "types.h"

// The records below are memory images in a class hierarchy; GCC lays such
// classes out as the offsets checked here say.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

class TRenderer;
class TTextureBase;
class TPalette;

// The operations of a texture class, in slot order.
struct TTextureVtbl {
    void (*Destroy)(TTextureBase&);
    void (*Select)(TTextureBase&, TRenderer*);
    void (*GetWidthHeight)(const TTextureBase&, unsigned int*, unsigned int*);
    void (*GetWidthHeightRaw)(const TTextureBase&, unsigned int&, unsigned int&);
    bool (*Flipped)(const TTextureBase&);
    void (*Remove)(TTextureBase&, TRenderer*);  // palettes only
};

class TTextureBase {
public:
    void Select(TRenderer* r) { Vtbl().Select(*this, r); }
    void GetWidthHeight(unsigned int* w, unsigned int* h) const { Vtbl().GetWidthHeight(*this, w, h); }
    void GetWidthHeightRaw(unsigned int& w, unsigned int& h) const { Vtbl().GetWidthHeightRaw(*this, w, h); }
    bool Flipped() const { return Vtbl().Flipped(*this); }
    const TTextureVtbl& Vtbl() const;

    u32 mVtbl;
};
static_assert(sizeof(TTextureBase) == 4);

// The header every texture kept in VRAM shares.
class TPhysicalTexture : public TTextureBase {
public:
    enum : u16 { kResident = 0x1, kFlipped = 0x2 };
    bool Resident() const { return mFlags & kResident; }

    u32 mNext;  // in its manager's VRAM list
    u32 mPrev;
    u16 mFlags;  // bits 8-15: TEX2 CSA and CLD
    u16 mPsm;    // 0xFFFF in the managers' sentinels
    u16 mStart;  // first VRAM block while resident
    u16 mEnd;    // block after the last
};
static_assert(sizeof(TPhysicalTexture) == 20);
static_assert(offsetof(TPhysicalTexture, mNext) == 4 && offsetof(TPhysicalTexture, mFlags) == 0x0C &&
              offsetof(TPhysicalTexture, mPsm) == 0x0E && offsetof(TPhysicalTexture, mStart) == 0x10 &&
              offsetof(TPhysicalTexture, mEnd) == 0x12);

class TTextureDummy : public TPhysicalTexture {};

class TTexture : public TPhysicalTexture {
public:
    u32 mUnused14;
    u64 mTex1;
    u64 mTex0;     // TBP0 written at allocation
    u32 mPalette;  // TPalette*, 0 = none
    u32 mUnused2C;
    u64 mBitBltBuf;  // DBP written at allocation
    u64 mTrxReg;
    u32 mImage;  // image packet (VIF/GIF stream, qword aligned)
    u16 mImageQwc;
    u16 mSize;  // VRAM blocks

    static const TTextureVtbl kVtbl;
};
static_assert(sizeof(TTexture) == 72);
static_assert(offsetof(TTexture, mTex1) == 0x18 && offsetof(TTexture, mTex0) == 0x20 &&
              offsetof(TTexture, mPalette) == 0x28 && offsetof(TTexture, mBitBltBuf) == 0x30 &&
              offsetof(TTexture, mTrxReg) == 0x38 && offsetof(TTexture, mImage) == 0x40 &&
              offsetof(TTexture, mImageQwc) == 0x44 && offsetof(TTexture, mSize) == 0x46);

struct TMipLevel {
    u64 mBitBltBuf;
    u64 mTrxReg;
    u32 mImage;
    u16 mImageQwc;
    u16 mSize;
};
static_assert(sizeof(TMipLevel) == 24);

class TTextureMipMapped : public TPhysicalTexture {
public:
    u32 mPalette;
    u64 mTex1;
    u64 mTex0;
    u64 mMipTbp1;
    u64 mMipTbp2;
    u16 mLevelCount;  // 1-7
    u16 mSize;        // all levels
    u32 mLevels;      // TMipLevel[mLevelCount]

    static const TTextureVtbl kVtbl;
};
static_assert(sizeof(TTextureMipMapped) == 0x40);
static_assert(offsetof(TTextureMipMapped, mPalette) == 0x14 && offsetof(TTextureMipMapped, mTex1) == 0x18 &&
              offsetof(TTextureMipMapped, mMipTbp1) == 0x28 &&
              offsetof(TTextureMipMapped, mLevelCount) == 0x38 &&
              offsetof(TTextureMipMapped, mSize) == 0x3A && offsetof(TTextureMipMapped, mLevels) == 0x3C);

class TPalette : public TPhysicalTexture {
public:
    void SelectPalette(TRenderer* r);
    void Remove(TRenderer* r);

    u32 mClut;  // TEX0's upper word; bits 5-18 CBP
    u64 mBitBltBuf;
    u64 mTrxReg;
    u32 mImage;
    u16 mImageQwc;
    u16 mSize;

    static const TTextureVtbl kVtbl;
};
static_assert(sizeof(TPalette) == 0x30);
static_assert(offsetof(TPalette, mClut) == 0x14 && offsetof(TPalette, mBitBltBuf) == 0x18 &&
              offsetof(TPalette, mTrxReg) == 0x20 && offsetof(TPalette, mImage) == 0x28 &&
              offsetof(TPalette, mImageQwc) == 0x2C && offsetof(TPalette, mSize) == 0x2E);

class TTextureReservation : public TPhysicalTexture {
public:
    TTextureReservation();
    // The first block of the reserved range (allocated when not resident);
    // the texture manager's last-selected := this.
    unsigned int Reserve(TRenderer* r, bool pageAlign);
    // Gives the range back (the texture manager forgets it).
    void Release(TRenderer* r);

    u16 mSize;
    u16 mPad16;
    u32 mFirst;

    static const TTextureVtbl kVtbl;
};
static_assert(offsetof(TTextureReservation, mSize) == 0x14 && offsetof(TTextureReservation, mFirst) == 0x18);

class TTextureNone : public TTextureBase {
public:
    static const TTextureVtbl kVtbl;
};

class TTextureManager {
public:
    TTextureManager();
    void DynamicReset();
    void SetStartAndEnd(unsigned short start, unsigned short end);

    TTextureDummy mHead;  // end field: the range start
    TTextureDummy mTail;  // start field: the range end
    u32 mCursor;          // the node the next allocation follows
    u32 mLastSelected;
};

// Places `t` (size blocks) in the manager's range, evicting what it
// overlaps. Textures round to a page when their storage mode differs from
// the node before; `pageAlign` forces that; palettes (`noRound`) never
// round. False (nothing changed) when the range cannot hold the size.
bool AllocateVram(TTextureManager& m, TPhysicalTexture& t, u32 size, bool pageAlign, bool noRound);

struct TBitmapHeader {
    u32 mPsm;
    u32 mWidth;
    u32 mHeight;
    u16 mLogWidth;
    u16 mLogHeight;
};

// VRAM blocks of a w×h image of the mode (0 for modes without a table).
u32 TextureVramBlocks(u32 psm, u32 width, u32 height);
u32 TextureBitsPerPixel(u32 psm);
// The most bytes one GIF IMAGE chunk carries.
constexpr u32 kImageChunkBytes = 0x7FFF0;

TTexture* LoadTexture(TBitmapHeader* h, TPalette* palette, void (*fill)(void* dst, unsigned int bytes));
void LoadWhitePixels(void* dst, unsigned int bytes);
void CreateWhiteTexture();

extern TTexture* gWhiteTexture;
extern TTextureNone gTextureNone;

// Fills the pointer-table words of the texture classes and gTextureNone.
void InstallTextureVirtualTables();

// ---- composed, animated and buffer textures ----

struct TCompositionLayer {
    u32 mTexture;  // TTextureBase*
    float mU, mV;  // scroll rates (mode 0) or amplitudes
    float mRotationRate;
    u8 mColour[4];
    u8 mAlphaMode;
    u8 mClamp;
    u8 mUMode, mVMode;  // 0 linear, 1 sine, 2 cosine
    float mUFrequency, mVFrequency;
    float mUOffset, mVOffset;
    float mRotation;
};
static_assert(sizeof(TCompositionLayer) == 44);
static_assert(offsetof(TCompositionLayer, mColour) == 0x10 &&
              offsetof(TCompositionLayer, mAlphaMode) == 0x14 &&
              offsetof(TCompositionLayer, mUFrequency) == 0x18 &&
              offsetof(TCompositionLayer, mUOffset) == 0x20 &&
              offsetof(TCompositionLayer, mRotation) == 0x28);

class TTextureComposition : public TTextureBase {
public:
    u32 mNext, mPrev;
    u16 mFlags;
    u8 mUnused0E[0x28 - 0x0E];
    u32 mLayerCount;
    u32 mLayers;  // TCompositionLayer[mLayerCount]
    u32 mWidth, mHeight;
    u32 mFrame;  // frame counter of the last composition

    static const TTextureVtbl kVtbl;
};
static_assert(sizeof(TTextureComposition) == 0x3C);
static_assert(offsetof(TTextureComposition, mLayerCount) == 0x28 &&
              offsetof(TTextureComposition, mWidth) == 0x30 && offsetof(TTextureComposition, mFrame) == 0x38);

struct TTextureAnimation {
    u32 mFrameCount;
    u32 mFrames;  // TTextureBase*[mFrameCount]
};

class TTextureAnimationInstance : public TTextureBase {
public:
    float mStartTime;
    u32 mAnimation;  // TTextureAnimation*

    static const TTextureVtbl kVtbl;
};
static_assert(sizeof(TTextureAnimationInstance) == 12);

class TBufferAsTexture : public TTextureBase {
public:
    explicit TBufferAsTexture(u32 kind = 0);

    u32 mKind;     // 0-6
    u32 mTex0Low;  // kinds 1 and 3
    u32 mPsm;      // kind 3
    u32 mPalette;  // TPalette*, kind 5

    static const TTextureVtbl kVtbl;
};

#pragma GCC diagnostic pop
