/*
 * Points the GS at a drawing target and blends the other frame's picture over the new one for
 * motion blur. Each Select queues its registers in the renderer's packet and notes the modes it
 * sets in the renderer's cache, so the GS changes only when that packet is sent.
 * BuildMotionBlurChain has to run before DoMotionBlur, which calls the prebuilt chain by address.
 */
#include "Ps2/renderbuffer.h"

#include <bit>

#include "Ps2/renderer.h"
#include "ps2/addr.h"

float MaximumDepthValue(unsigned int psm) {
    switch (psm) {
    case ps2::gs::psm::Z32:
    case ps2::gs::psm::Z24: return 16777215.0f;
    case ps2::gs::psm::Z16:
    case ps2::gs::psm::Z16S: return 65535.0f;
    default: return -3.1415927f;
    }
}

TBufferSet::TBufferSet(unsigned int width, unsigned int height, unsigned int x, unsigned int y,
                       float maximumDepth)
    : mWidth(width), mHeight(height), mX(x), mY(y), mMaximumDepth(maximumDepth) {}

TDisplay::TDisplay(unsigned int width, unsigned int height, unsigned int, unsigned int zpsm)
    : TBufferSet(width, height, 0, 0, MaximumDepthValue(zpsm)) {}

void TDisplay::Select(TRenderer* r) {
    r->mTestMode = eTest3D;
    r->mAlphaMode = eAlphaBlend;
    const u32 ofx = (2048 - mX - (mWidth >> 1)) * 16;
    // GS offsets are in sixteenths of a pixel, so 8 is half a line. For 224 lines at mY 0 this is
    // (2048 - 112) * 16 = 30976, or 30984 when mEvenField is 0.
    const u32 ofy = (2048 - mY - (mHeight >> 1)) * 16 + (r->mEvenField == 0 ? 8 : 0);
    const u64 scissor = ps2::gs::Scissor(mX, mX + mWidth - 1, mY, mY + mHeight - 1);
    const u64 pairs[] = {r->mTest[eTest3D],
                         ps2::gs::reg::TEST_1,
                         r->CurrentFrame(),
                         ps2::gs::reg::FRAME_1,
                         r->mAlpha[eAlphaBlend],
                         ps2::gs::reg::ALPHA_1,
                         ps2::gs::XyOffset(ofx, ofy),
                         ps2::gs::reg::XYOFFSET_1,
                         ps2::gs::XyOffset(ofx, ofy),
                         ps2::gs::reg::XYOFFSET_2,
                         scissor,
                         ps2::gs::reg::SCISSOR_1,
                         scissor,
                         ps2::gs::reg::SCISSOR_2};
    r->mPacket.AdBlock(pairs, 7);
}

T2DBuffer::T2DBuffer(unsigned int width, unsigned int height, unsigned int psm, unsigned int mask)
    : TBufferSet(width, height, 0, 0, -1.0f), mPsm(psm), mMask(mask) {}

void T2DBuffer::Select(TRenderer* r) {
    r->mTestMode = eTest2D;
    // FRAME counts its base in units of 32 blocks and its width in units of 64 pixels: block
    // 0x1A40 becomes 0xD2 and width 128 becomes 2. Lower bits are lost, so both must be multiples.
    const u64 frame = u64(mBlock >> 5) | u64(mWidth >> 6) << 16 | u64(mPsm) << 24 | u64(mMask) << 32;
    const u64 pairs[] = {frame,
                         ps2::gs::reg::FRAME_1,
                         r->mTest[eTest2D],
                         ps2::gs::reg::TEST_1,
                         0,
                         ps2::gs::reg::XYOFFSET_1,
                         ps2::gs::Scissor(0, mWidth - 1, 0, mHeight - 1),
                         ps2::gs::reg::SCISSOR_1};
    r->mPacket.AdBlock(pairs, 4);
}

// ---- motion blur ----

namespace {
constexpr u32 kBlurSprites = 20;
constexpr u32 kBlurQwc = 1 + 4 * kBlurSprites;  // 81
// A CNT tag, 81 quadwords and a RET tag: 1328 bytes.
constexpr u32 kBlurChainBytes = 16 + kBlurQwc * 16 + 16;
}  // namespace

void TRenderer::BuildMotionBlurChain() {
    static_assert(kBlurQwc == 81);
    TPacketBuffer chain;
    chain.Init(mMotionBlurChain, kBlurChainBytes + TPacketBuffer::kReserve, "motion blur");
    chain.Tag(dmatag::kCnt, kBlurQwc, 0, vifcode::kNop, vifcode::Direct(kBlurQwc));
    const u32 prim =
        u32(ps2::gs::Prim(ps2::gs::kPrimSprite, ps2::gs::kPrimTme | ps2::gs::kPrimAbe | ps2::gs::kPrimFst));
    chain.PutQ(
        ps2::gs::GifTag(kBlurSprites, true, ps2::gs::kGifPacked, 4, true, prim),
        ps2::gs::GifRegs({ps2::gs::reg::UV, ps2::gs::reg::XYZ2, ps2::gs::reg::UV, ps2::gs::reg::XYZ2}));
    const u32 one = std::bit_cast<u32>(1.0f);
    for (u32 i = 0; i < kBlurSprites; ++i) {
        // Strip i covers 32 pixels, 0x200 in sixteenths, so twenty span 640; 0xE00 is 224 lines.
        // Positions start half a pixel before 0x6C00, 0x7900, the display's origin without the
        // field shift.
        chain.PutQ(u64(0x200 * i), 0);
        // The 1.0f in the top word leaves bit 111, the GS's no-draw bit, clear.
        chain.PutQ(u64(0x6BF8 + 0x200 * i) | u64(0x78F8) << 32, u64(1000) | u64(one) << 32);
        chain.PutQ(u64(0x200 * (i + 1)) | u64(0xE00) << 32, 0);
        chain.PutQ(u64(0x6BF8 + 0x200 * (i + 1)) | u64(0x86F8) << 32, u64(1000) | u64(one) << 32);
    }
    chain.Tag(dmatag::kRet, 0, 0);
}

void TRenderer::DoMotionBlur() {
    if (!(mMotionBlur >= 0.01f)) return;
    // From about 2.13 on the product no longer fits the 8-bit A field:
    // larger amounts keep its largest value instead of wrapping round.
    const float scaled = mMotionBlur * 120.0f;
    // An amount of 0.5 gives 60 and 2.0 gives 240; 3.0 would be 360 and is held at 255.
    const u32 alpha = scaled >= 255.0f ? 255u : u32(scaled);
    mOtherFrameTexture.Select(this);
    mTestMode = eTestZAlways;
    mAlphaMode = eAlphaBlend;
    // The chain's vertices carry no colour, so the RGBAQ sent here, with the blend amount as its
    // alpha, holds for all twenty sprites.
    SetRegisters(mTest[eTestZAlways], ps2::gs::reg::TEST_1, mAlpha[eAlphaBlend], ps2::gs::reg::ALPHA_1,
                 ps2::gs::Rgbaq(0x80, 0x80, 0x80, alpha), ps2::gs::reg::RGBAQ);
    mPacket.Tag(dmatag::kCall, 0, ToAddr(mMotionBlurChain), vifcode::kNop, vifcode::kNop);
}
