/*
 * Draws one flat-coloured rectangle over the picture and moves its alpha by a fixed step on each
 * call. StartFade picks colour, starting alpha, speed and direction; DoFade, called once per
 * frame, draws first and then steps, so a fade's starting alpha is shown before it changes.
 * mActive says whether stepping goes on, while mStatus records how the fade ended.
 */
#include "fade.h"

#include "Ps2/renderer.h"

TFade gFade;

namespace {
// Triangles, Gouraud, alpha blended.
constexpr u32 kFadePrim = u32(ps2::gs::Prim(ps2::gs::kPrimTriangle, ps2::gs::kPrimIip | ps2::gs::kPrimAbe));
// Triangle is 3, Gouraud 8 and blending 0x40, which add up to 0x4B.
static_assert(kFadePrim == 0x4B);
}  // namespace

TFade::TFade()
    : mGifTag{ps2::gs::GifTag(3, true, ps2::gs::kGifPacked, 2, true, kFadePrim),
              ps2::gs::GifRegs({ps2::gs::reg::RGBAQ, ps2::gs::reg::XYZF2})},
      mColour{0, 0, 0, 0},
      mChangeState(0),
      mSpeed(0),
      mDirection(kReveal),
      mSuspended(0) {}

void TFade::StartFade(eFadeType type, eChangeState change) {
    struct Setting {
        i32 type;
        i32 rgb;    // -1: unchanged
        i32 alpha;  // -1: unchanged
        i32 direction;
        i32 reports;
    };
    static constexpr Setting kTable[] = {
        {eFadeToBlack, 0, 0, kCover, 1},      {eFadeToBlackSlow, 0, 0, kCover, 1},
        {eFadeToWhite, 255, -1, kCover, 1},   {eFadeToBlackQuiet, 0, 0, kCover, 0},
        {eFadeFromBlack, 0, 255, kReveal, 1}, {eFadeFromWhite, 255, -1, kReveal, 1},
    };
    mChangeState = change;
    if (type == eFadeCovered) {
        // Takes effect at once. If a fade was still active, the next DoFade finds alpha at its
        // limit and clears mActive.
        mColour[3] = 255;
        mStatus = kCovered;
        mDirection = kCover;
        return;
    }
    for (const Setting& s : kTable) {
        if (s.type != type) continue;
        if (s.rgb >= 0) mColour[0] = mColour[1] = mColour[2] = u8(s.rgb);
        if (s.alpha >= 0) mColour[3] = u8(s.alpha);
        mSpeed = type == eFadeToBlackSlow ? 2 : 16;
        mDirection = s.direction;
        mReports = s.reports;
    }
    mStatus = kRunning;
    mActive = 1;
}

void TFade::DoFade(TRenderer* r) {
    if (mColour[3] != 0) DoFadePlatformSpecific(r);
    // A suspended fade stops stepping but is still drawn at its current alpha.
    if (!mActive || mSuspended) return;
    if (mDirection == kCover) {
        if (mStatus == kRunning) mColour[3] = u8(mColour[3] + mSpeed);
        // Ending one step early keeps the u8 from wrapping: from 0 at speed 16, the fifteenth step
        // gives 240, which is at least 239, and alpha snaps to 255.
        if (mColour[3] >= 255 - mSpeed) {
            // Without mReports the status stays kRunning after the end, so Running() tests mActive
            // instead.
            if (mReports) mStatus = kCovered;
            mColour[3] = 255;
            mActive = 0;
        }
    } else {
        if (mStatus == kRunning) mColour[3] = u8(mColour[3] - mSpeed);
        if (mColour[3] < mSpeed) {
            if (mReports) mStatus = kRevealed;
            mColour[3] = 0;
            mActive = 0;
        }
    }
}

void TFade::DoFadePlatformSpecific(TRenderer* r) {
    // The low 15 bits are the loop count: six vertices of two registers each, replacing the
    // constructor's 3.
    mGifTag[0] = (mGifTag[0] & ~u64(0x7FFF)) | 6;
    const TBufferSet* set = r->mView.mTarget ? r->mView.mTarget : r->mDisplay;
    // GS coordinates are in sixteenths of a pixel around 2048; a width of 640 gives (2048 - 320) *
    // 16 = 27648.
    const u32 x0 = (2048 - (set->mWidth >> 1)) * 16, y0 = (2048 - (set->mHeight >> 1)) * 16;
    const u32 x1 = x0 + 640 * 16, y1 = y0 + 224 * 16;
    const u32 xy[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x0, y1}, {x1, y0}, {x1, y1}};
    const u64 rg = u64(mColour[0]) | u64(mColour[1]) << 32, ba = u64(mColour[2]) | u64(mColour[3]) << 32;
    TPacketBuffer& p = r->mPacket;
    p.OpenCnt();
    // One quadword of tag plus 6 * 2 of vertex data makes 13; this must change with the vertex
    // count.
    p.Put32(vifcode::Direct(13));
    p.PutQ(mGifTag[0], mGifTag[1]);
    for (const auto& v : xy) {
        p.PutQ(rg, ba);
        p.PutQ(u64(v[0]) | u64(v[1]) << 32, u64(0xFFFFFFFF) | u64(1) << 32);
    }
    p.Close();
}
