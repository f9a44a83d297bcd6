/*
 * Fogs and blurs the finished picture by depth in full-screen GS passes. Update brings the
 * camera's depth reference, the two palettes and the quick-fog table into line with the settings,
 * doing just the work the stale bits in mFlags ask for. Draw then calls a prebuilt subroutine that
 * puts the depths into the frame's alpha, and each pass looks that alpha up in its palette. The
 * passes share this one channel, so their order is fixed: fog must leave it intact, and the blur
 * then overwrites it with its own amounts.
 */
#include "Ps2/depthofhaze.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "base/align.h"
#include "Ps2/renderer.h"
#include "baseobj.h"
#include "camera.h"
#include "gamedata.h"
#include "ps2/addr.h"
#include "texture.h"

namespace {

constexpr u32 kPaletteEntries = 256;
constexpr u32 kPaletteHeaderBytes = 32;
constexpr u32 kPaletteUploadBytes = kPaletteHeaderBytes + kPaletteEntries * 4;
static_assert(kPaletteUploadBytes == 1056);

// Sprite, Gouraud, textured, alpha blended, UV.
constexpr u32 kStripPrim = u32(ps2::gs::Prim(
    ps2::gs::kPrimSprite, ps2::gs::kPrimIip | ps2::gs::kPrimTme | ps2::gs::kPrimAbe | ps2::gs::kPrimFst));
// Sprite, textured, alpha blended, UV.
constexpr u64 kScreenPrim =
    ps2::gs::Prim(ps2::gs::kPrimSprite, ps2::gs::kPrimTme | ps2::gs::kPrimAbe | ps2::gs::kPrimFst);
// Triangle strip, Gouraud, textured, alpha blended, ST.
constexpr u32 kBandPrim = u32(
    ps2::gs::Prim(ps2::gs::kPrimTriangleStrip, ps2::gs::kPrimIip | ps2::gs::kPrimTme | ps2::gs::kPrimAbe));
static_assert(kStripPrim == 0x15E && kScreenPrim == 0x156 && kBandPrim == 0x5C);

constexpr u64 kWholeFrameScissor = 0x01BF0000027F0000;  // x 0-639, y 0-447
constexpr u64 kHazeClampBoth = 5;
// Bits set in a frame mask are protected from drawing: this one lets colour through, the next lets
// alpha through.
constexpr u32 kFogFrameMask = 0xFF000000;  // alpha kept
constexpr u32 kAlphaOnlyMask = 0x00FFFFFF;
// A PSMCT32 page is 64 x 32 pixels and 32 blocks, so the buffer takes 5 x 4 pages (3.5 rounded
// up), 20 * 32 = 640 blocks.
constexpr u32 kHalfBufferBlocks = 640;  // 320 x 112 PSMCT32, 20 pages
constexpr u32 kSwizzle[4] = {0, 2, 1, 3};

// UV counts sixteenths of a texel: 8 is the middle of texel 0, 0x2808 is 640.5.
u64 Uv(u32 u, u32 v) { return u64(u & 0x3FFF) | u64(v & 0x3FFF) << 16; }
u64 HazeWords(u32 a, u32 b) { return u64(a) | u64(b) << 32; }
u32 F(float f) { return std::bit_cast<u32>(f); }

u64 WithFrameMask(u64 frame, u32 mask) { return (frame & 0xFFFFFFFFull) | u64(mask) << 32; }

// A packed sprite: tag, colour 0x80, two UV and XYZ2 corners (Z and the
// last word of each as given).
void PackedSprite(TPacketBuffer& p, u32 u0, u32 v0, u32 x0, u32 y0, u32 z0, u32 w0, u32 u1, u32 v1, u32 x1,
                  u32 y1, u32 z1, u32 w1) {
    p.OpenCnt(vifcode::kNop);
    p.Put32(vifcode::Direct(6));
    p.PutQ(ps2::gs::GifTag(1, true, ps2::gs::kGifPacked, 5, true, kStripPrim),
           ps2::gs::GifRegs({ps2::gs::reg::RGBAQ, ps2::gs::reg::UV, ps2::gs::reg::XYZ2, ps2::gs::reg::UV,
                             ps2::gs::reg::XYZ2}));
    p.PutQ(HazeWords(0x80, 0x80), HazeWords(0x80, 0x80));
    p.PutQ(HazeWords(u0, v0), 0);
    p.PutQ(HazeWords(x0, y0), HazeWords(z0, w0));
    p.PutQ(HazeWords(u1, v1), 0);
    p.PutQ(HazeWords(x1, y1), HazeWords(z1, w1));
    p.Close();
}

void DrawSkyDome() {
    for (baseobj* first : {GameData.mSkyDome, GameData.mSkyDomeList.First()})
        for (baseobj* o = first; o;) {
            // The link is read before the draw, so the walk goes on even if Draw unlinks the
            // object.
            baseobj* next = o->mNext;
            o->Draw(GameData.mRenderer);
            o = next;
        }
}

}  // namespace

// Projects z to its screen depth and drops the low eight bits, so a depth of 0x3000 gives index
// 48. z must not be zero; depths outside 16 bits are clamped to the ends of the palette.
int GetPaletteEntryIndex(float z) {
    const MathLib::Matrix& m = GameData.mCamera->mProjection;
    const int i = int((z * m.m[2][2] + m.m[3][2]) / z + 1.1920929e-7f) >> 8;
    return std::clamp(i, 0, 255);
}

// The GS stores a 256-entry CLUT with the second and third groups of eight in every 32 exchanged:
// entry 8 lies at 16, entry 40 at 48.
u32& TDepthOfHazeManager::Entry(TPalette* p, int i) {
    const u32 at = (u32(i) & ~0x18u) | kSwizzle[(i >> 3) & 3] << 3;
    return FromAddr<u32>(p->mImage + kPaletteHeaderBytes)[at];
}

TDepthOfHazeManager::TDepthOfHazeManager(const TRenderer& r) : mFogColour{0, 0, 0, 0} {
    // No fog until the first update with fog on builds the table: the
    // renderer may look it up as soon as the fog is switched on.
    std::fill(std::begin(mQuickFog), std::end(mQuickFog), 1.0f);
    Reset();
    mFogPalette = CreatePalette();
    mBlurPalette = CreatePalette();
    BuildSubroutine(r);
}

// The palettes and the subroutine go with the renderer that owns the
// manager (and its palette manager).
TDepthOfHazeManager::~TDepthOfHazeManager() {
    for (TPalette* p : {mFogPalette, mBlurPalette}) {
        std::free(FromAddr<u8>(p->mImage));
        delete p;
    }
    std::free(mSubroutineArea);
}

// Assigning mFlags as a whole turns both effects off and drops the palette bits. Those return
// through kDepthReferenceStale at the first Update with an effect on.
void TDepthOfHazeManager::Reset() {
    mFlags = kWobbleStale | kDepthReferenceStale;
    mFogStart = 50.0f, mFogEnd = 500.0f;
    mFogMultiplier = 1.0f;
    mBlurEnd = 500.0f, mBlurStart = 50.0f;
    mWobbleFrequency = mWobbleAmplitude = 0.0f;
    mFogColour[0] = mFogColour[1] = mFogColour[2] = 0;
    mFogColour[3] = 128;
    mFogAlpha = mBlurAlpha = 128;
}

TPalette* TDepthOfHazeManager::CreatePalette() {
    auto* p = new TPalette();
    p->mVtbl = ToAddr(&TPalette::kVtbl);
    p->mPsm = ps2::gs::psm::CT32;
    auto* image = static_cast<u8*>(std::aligned_alloc(64, AlignUp(kPaletteUploadBytes, 64)));
    std::memset(image, 0, kPaletteUploadBytes);
    const u32 qwc = kPaletteEntries * 4 / 16;
    // DIRECT takes the last word so that its data starts on a quadword. It counts the GIF tag and
    // 64 quadwords of colours, 65 in all.
    const u32 vif[4] = {0, 0, 0, vifcode::Direct(qwc + 1)};
    std::memcpy(image, vif, 16);
    const u64 tag[2] = {ps2::gs::GifTag(qwc, true, ps2::gs::kGifImage, 0), 0};
    std::memcpy(image + 16, tag, 16);
    p->mImage = ToAddr(image);
    p->mImageQwc = u16(qwc + 2);
    p->mBitBltBuf = ps2::gs::BitBltBufReg(0, 1, ps2::gs::psm::CT32, 0, 1, ps2::gs::psm::CT32);
    p->mTrxReg = ps2::gs::TrxRegReg(16, 16);
    p->mSize = u16(TextureVramBlocks(ps2::gs::psm::CT32, 16, 16));
    return p;
}

// Seen as 16-bit pixels, a 32-bit buffer has the low halves of its pixels in columns 0-7 of every
// 16 and the high halves, with the alpha, in columns 8-15. Moving columns by 8 therefore lifts low
// depth bits into the alpha's half. Strip 0 takes texels 0.5-8.5 to pixels 8-16. The rows run to
// 448 because a 16-bit page is twice as tall as a 32-bit one, which doubles the 224 lines.
void TDepthOfHazeManager::BuildSubroutine(const TRenderer& r) {
    mSubroutineArea = static_cast<u8*>(std::aligned_alloc(64, kSubroutineBytes));
    mSubroutine = mSubroutineArea;
    TPacketBuffer p;
    p.Init(mSubroutineArea, kSubroutineBytes, "depth haze");
    const u64 pairs[] = {r.mTest[eTestZAlways],   ps2::gs::reg::TEST_1,   kWholeFrameScissor,
                         ps2::gs::reg::SCISSOR_1, r.mAlpha[eAlphaOpaque], ps2::gs::reg::ALPHA_1};
    p.AdBlock(pairs, 3);
    // Each strip moves 8 texel columns of the depths 8 pixels right.
    for (u32 k = 0; k < u32(kStrips); ++k)
        PackedSprite(p, 8 + 256 * k, 8, 0x80 + 256 * k, 0, 0xFFFFFFFF, 1, 136 + 256 * k, 0x1C08,
                     0x100 + 256 * k, 0x1C00, 0xFFFFFFFF, 0);
    p.Tag(dmatag::kRet, 0, 0);
}

// The reference goes stale because it depends on which effects are on; a new reference in turn
// makes Update rebuild the palettes.
void TDepthOfHazeManager::SwitchFog(bool on, TRenderer* r) {
    mFlags = on ? mFlags | kFogOn : mFlags & ~kFogOn;
    mFlags |= kDepthReferenceStale;
    r->mQuickFog = on ? mQuickFog : r->mFogTable;
}

void TDepthOfHazeManager::SwitchBlur(bool on) {
    mFlags = on ? mFlags | kBlurOn : mFlags & ~kBlurOn;
    mFlags |= kDepthReferenceStale;
}

void TDepthOfHazeManager::Update() {
    TCamera* cam = GameData.mCamera;
    const bool fog = mFlags & kFogOn, blur = mFlags & kBlurOn;
    if (!fog && !blur) {
        if (mFlags & kDepthReferenceStale) {
            cam->mDepthReference = -1.0f;
            cam->Setup();
        }
        mFlags &= ~kDepthReferenceStale;
    } else if (mFlags & kDepthReferenceStale) {
        // The nearer start of the active effects wins: fog from 50 and blur from 80 give 50, blur
        // alone gives 80.
        const float d = fog && blur ? std::min(mFogStart, mBlurStart) : fog ? mFogStart : mBlurStart;
        mDepthReference = d;
        cam->mDepthReference = d;
        cam->Setup();
        // Entries are placed through the camera's projection, so a moved reference outdates them
        // even with unchanged settings. For the same reason they are rebuilt after Setup.
        if (fog) mFlags |= kFogPaletteStale;
        if (blur) mFlags |= kBlurPaletteStale;
        mFlags &= ~kDepthReferenceStale;
    }
    if (fog && (mFlags & kFogPaletteStale)) {
        UpdatePalette(mFogPalette, mFogStart, mFogEnd, mFogAlpha, false);
        BuildQuickFogTable();
        mFlags &= ~kFogPaletteStale;
    }
    if (blur && (mFlags & kBlurPaletteStale)) {
        UpdatePalette(mBlurPalette, mBlurStart, mBlurEnd, mBlurAlpha, true);
        mFlags &= ~kBlurPaletteStale;
    }
}

void TDepthOfHazeManager::UpdatePalette(TPalette* p, float a, float b, unsigned char alpha, bool blur) {
    // The copy in GS memory would no longer match the image edited below.
    if (p->Resident()) p->Vtbl().Remove(*p, GameData.mRenderer);
    const int ia = GetPaletteEntryIndex(a), ib = GetPaletteEntryIndex(b);
    // In this order near pixels, which have the larger indices, get the full alpha and far ones 0.
    // Fog, and blur with kBlurFogOrder set, run the other way round.
    const bool blurOrder = blur && (mFlags & (kBlurOn | kBlurFogOrder)) == kBlurOn;
    // A ramp only where the start is nearer than the end (no step to divide otherwise).
    const i32 step = ia > ib ? i32(float(i32(alpha) << 16) / float(ia - ib)) : 0;
    const u32 rgb = u32(mFogColour[0]) | u32(mFogColour[1]) << 8 | u32(mFogColour[2]) << 16;
    // The ramp is 16.16 fixed point. With ia 192, ib 64 and alpha 128 the step is 8388608 / 128 =
    // 65536: in fog order entry 64 holds 128, entry 65 holds 127 and entry 192 reaches 0. If ia is
    // not above ib, the middle branch is never taken and the table jumps straight from one end
    // value to the other.
    i32 value = blurOrder ? 0 : i32(alpha) << 16;
    for (int i = 0; i < int(kPaletteEntries); ++i) {
        u32 a8;
        if (i <= ib) {
            a8 = blurOrder ? 0 : alpha;
        } else if (i <= ia) {
            value += blurOrder ? step : -step;
            a8 = u32(std::max(value, 0) >> 16);
        } else {
            a8 = blurOrder ? alpha : 0;
        }
        Entry(p, i) = rgb | a8 << 24;
    }
}

void TDepthOfHazeManager::BuildQuickFogTable() {
    mProjection = GameData.mCamera->mProjection;
    for (int i = 0; i < 256; ++i) mQuickFog[i] = 1.0f - float(Entry(mFogPalette, i) >> 24) * 0.0078125f;
}

void TDepthOfHazeManager::Draw(TRenderer* r) {
    // Mode 1 draws the dome before the haze, so it is fogged and blurred with the picture. Mode 2
    // draws it after the fog, so only the blur reaches it.
    if (GameData.mSkyDomeMode == 1) DrawSkyDome();
    if (!(mFlags & (kFogOn | kBlurOn))) return;
    // Depth to alpha: the depths' middle byte into each pixel's alpha.
    r->mZMode = eZNoWrite;
    // The Z buffer is the source of this copy, and the strips carry Z 0xFFFFFFFF under an
    // always-passing test: with Z writes on they would destroy the depths.
    r->SetRegisters(r->mZbuf[eZNoWrite], ps2::gs::reg::ZBUF_1);
    T2DBuffer depths(640, 224, ps2::gs::psm::CT16, 0x3FFF);
    // FBP counts pages of 32 blocks. The buffer is the current frame itself under another pixel
    // format, not a separate one.
    depths.mBlock = u32(ps2::gs::frame::FBP.Get(r->CurrentFrame())) * 32;
    TBufferSet* const target = r->mView.mTarget;
    r->mView.mTarget = &depths;
    depths.Select(r);
    TBufferAsTexture zTexture(4);
    zTexture.Select(r);
    r->mPacket.Tag(dmatag::kCall, 0, ToAddr(mSubroutine), vifcode::kNop, vifcode::kNop);
    // The subroutine sets TEST and ALPHA by itself, so the renderer's record of them is updated by
    // hand.
    r->mAlphaMode = eAlphaOpaque;
    r->mTestMode = eTestZAlways;
    r->mView.mTarget = target;
    if (target) target->Select(r);
    r->mZMode = eZWrite;
    r->SetRegisters(r->mZbuf[eZWrite], ps2::gs::reg::ZBUF_1);
    // Fog, the alpha channel kept for the blur.
    u64& frame = r->mDrawEnv->frame.data;
    frame = WithFrameMask(frame, kFogFrameMask);
    r->SetRegisters(frame, ps2::gs::reg::FRAME_1);
    if (mFlags & kFogOn) {
        r->mAlphaMode = eAlphaOpaque;
        r->mZMode = eZNoWrite;
        TBufferAsTexture fog(5);
        fog.mPalette = ToAddr(mFogPalette);
        fog.Select(r);
        // A multiplier of 1.0 gives 128, the GS's value for full alpha, and 0.5 gives 64.
        const u32 a = u32(mFogMultiplier * 128.1f);
        r->SetRegisters(r->mAlpha[eAlphaBlend], ps2::gs::reg::ALPHA_1, r->mZbuf[eZNoWrite],
                        ps2::gs::reg::ZBUF_1, kScreenPrim, ps2::gs::reg::PRIM,
                        ps2::gs::Rgbaq(0x80, 0x80, 0x80, a), ps2::gs::reg::RGBAQ, Uv(8, 8), ps2::gs::reg::UV,
                        ps2::gs::Xyz(0x6C00, 0x7900, 0xFFFF), ps2::gs::reg::XYZ2, Uv(0x2808, 0x0E08),
                        ps2::gs::reg::UV, ps2::gs::Xyz(0x9400, 0x8700, 0xFFFF), ps2::gs::reg::XYZ2,
                        r->mAlpha[eAlphaOpaque], ps2::gs::reg::ALPHA_1);
    }
    if (GameData.mSkyDomeMode == 2) DrawSkyDome();
    frame = WithFrameMask(frame, 0);
    r->SetRegisters(frame, ps2::gs::reg::FRAME_1);
    if (mFlags & kBlurOn) DrawBlur(r);
    r->mZMode = eZWrite;
    r->mTestMode = eTest3D;
    r->mAlphaMode = eAlphaBlend;
    r->SetRegisters(r->mZbuf[eZWrite], ps2::gs::reg::ZBUF_1, r->mTest[eTest3D], ps2::gs::reg::TEST_1,
                    r->mAlpha[eAlphaBlend], ps2::gs::reg::ALPHA_1, 0, ps2::gs::reg::CLAMP_1);
    // TEX0 now holds the passes' own textures: the next texture selected,
    // even the one selected last, sends its registers again.
    r->mTextureManager.mLastSelected = 0;
}

// Works in three steps: blur amounts replace the depth indices in the frame's alpha, the picture
// is shrunk into a temporary buffer, and that copy is stretched back over the picture in wobbling
// bands, with the destination alpha deciding how much of it shows.
void TDepthOfHazeManager::DrawBlur(TRenderer* r) {
    // Each pixel's alpha becomes the blur amount of its depth.
    TBufferAsTexture amounts(5);
    amounts.mPalette = ToAddr(mBlurPalette);
    amounts.Select(r);
    // Colour stays masked because the picture is still needed, as the source of the shrink and the
    // base of the final blend.
    r->SetRegisters(WithFrameMask(r->CurrentFrame(), kAlphaOnlyMask), ps2::gs::reg::FRAME_1);
    r->mAlphaMode = eAlphaOpaque;
    r->SetRegisters(r->mAlpha[eAlphaOpaque], ps2::gs::reg::ALPHA_1, kHazeClampBoth, ps2::gs::reg::CLAMP_1,
                    kScreenPrim, ps2::gs::reg::PRIM, ps2::gs::Rgbaq(0x80, 0x80, 0x80, 0x80),
                    ps2::gs::reg::RGBAQ, Uv(8, 8), ps2::gs::reg::UV, ps2::gs::Xyz(0x6C08, 0x7908, 0xFFFF),
                    ps2::gs::reg::XYZ2, Uv(0x2808, 0x0E08), ps2::gs::reg::UV,
                    ps2::gs::Xyz(0x9400, 0x8700, 0xFFFF), ps2::gs::reg::XYZ2);
    // The picture shrunk to half size.
    TTextureReservation reservation;
    reservation.mSize = u16(kHalfBufferBlocks);
    T2DBuffer half(320, 112, ps2::gs::psm::CT32, 0);
    half.mBlock = reservation.Reserve(r, true);
    TBufferSet* const target = r->mView.mTarget;
    r->mView.mTarget = &half;
    half.Select(r);
    r->mFrameTexture.Select(r);
    r->mTestMode = eTestZAlways;
    r->mZMode = eZNoWrite;
    r->SetRegisters(r->mTest[eTestZAlways], ps2::gs::reg::TEST_1, r->mZbuf[eZNoWrite], ps2::gs::reg::ZBUF_1);
    PackedSprite(r->mPacket, 0, 0, 0, 0, 0, 0, 0x2800, 0x0E00, 0x1400, 0x0700, 0, 0);
    // The wobble follows its settings.
    if (mFlags & kWobbleStale) {
        for (int i = 0; i < kWobbleEntries; ++i) {
            // The constants reduce to i * mWobbleFrequency * 64 steps in a sine table of 8192, so
            // a frequency of 1 makes one full wave in 128 entries. The table is refilled only when
            // kWobbleStale is set, so a change of frequency or amplitude needs that bit.
            const int at = MathLib::FloatToInt(float(i) * mWobbleFrequency * 0.049087387f * 8192.0f /
                                               (MathLib::gPI + MathLib::gPI));
            mWobble[i] = MathLib::Sine_Table[at & 0x1FFF] * mWobbleAmplitude * 0.0015625f;
        }
        mFlags &= ~kWobbleStale;
    }
    // Back over the picture, blended by the blur amount.
    r->mView.mTarget = target;
    if (target) target->Select(r);
    r->mZMode = eZWrite;
    TBufferAsTexture halfTexture(1);
    halfTexture.mTex0Low = half.mBlock;
    halfTexture.Select(r);
    r->mAlphaMode = eAlphaBlendDest;
    r->mZMode = eZNoWrite;
    r->SetRegisters(r->mAlpha[eAlphaBlendDest], ps2::gs::reg::ALPHA_1, r->mZbuf[eZNoWrite],
                    ps2::gs::reg::ZBUF_1, kHazeClampBoth, ps2::gs::reg::CLAMP_1);
    // Moves through the table 60 entries a second and wraps after 128, which is seamless for whole
    // frequencies. The offset of 0x80 keeps the look-back of kBandRows below from going under
    // index 0.
    const int phase = (int(GameData.mGameTime * 60.0f) & 0x7F) + 0x80;
    TPacketBuffer& p = r->mPacket;
    for (int b = 0; b < kBands; ++b) {
        p.OpenCnt(vifcode::kNop);
        p.Put32(vifcode::Direct(1 + 4 * kBandRows));
        p.PutQ(ps2::gs::GifTag(2 * kBandRows, true, ps2::gs::kGifPacked, 2, true, kBandPrim),
               ps2::gs::GifRegs({ps2::gs::reg::ST, ps2::gs::reg::XYZ2}));
        float t = 0.00390625f;
        for (int k = 0; k < kBandRows; ++k) {
            // The highest index is 255 + 17 * 19 + 16 = 594, the last of kWobbleEntries; more
            // bands or rows need a larger table. A band's left edge looks back 17 entries, to
            // those its left neighbour used for its right edge, so the two move together.
            const int at = phase + kBandRows * b + k;
            const float s0 = 0.001953125f + 0.03125f * float(b) + mWobble[at - kBandRows];
            // The 20 bands of 0.03125 end at 0.625. The last right edge, 0.626953 without wobble,
            // is pulled back to 0.623535.
            const float s1 =
                std::clamp(0.033203125f + 0.03125f * float(b) + mWobble[at], 0.0009765625f, 0.62353516f);
            // Rows are 14 lines apart, so the 17 rows span 16 * 14 = 224 lines; 20 bands of 32
            // pixels give the width of 640.
            const u32 y = 0x7900 + 0xE0 * u32(k);
            p.PutQ(HazeWords(F(s0), F(t)), HazeWords(F(1.0f), 0));
            p.PutQ(HazeWords(0x6C00 + 0x200 * u32(b), y), HazeWords(0x10000, 0));
            p.PutQ(HazeWords(F(s1), F(t)), HazeWords(F(1.0f), 0));
            p.PutQ(HazeWords(0x6E00 + 0x200 * u32(b), y), HazeWords(0x10000, 0));
            t += 0.054260254f;
        }
        p.Close();
    }
    // The bands read the half-size copy, so its memory is given back only after the last of them
    // is queued.
    reservation.Release(r);
}
