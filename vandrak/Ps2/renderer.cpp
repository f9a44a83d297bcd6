/*
 * Runs the frame: sets up the GS and VRAM, and builds one DMA packet while the GS draws the one
 * before. DrawBegin sends the packet built last frame, swaps the two and opens the new one with
 * the clear and the VU1 render image; the passes then append to mPacket, and DrawEnd closes the
 * chain. Drawers share the mode fields and register tables, so code that changes a GS mode must
 * also record it there. The optional passes go through mHooks.
 */
#include "Ps2/renderer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Ps2/depthofhaze.h"
#include "Ps2/stddraw.h"
#include "camera.h"
#include "debugprint.h"
#include "ps2/addr.h"
#include "ps2/dma_lib.h"
#include "ps2/dmac.h"
#include "ps2/gs_regs.h"
#include "ps2/hw.h"
#include "ps2/kernel.h"

namespace {

u8* AllocPacket(u32 bytes) { return static_cast<u8*>(std::aligned_alloc(64, bytes)); }

void ResetWithEnd(TPacketBuffer& b) {
    // Even an empty chain needs its END tag, since DrawBegin sends mPacket without looking at what
    // it holds.
    b.Reset();
    b.Tag(dmatag::kEnd, 0, 0);
}

constexpr u64 kDisplayDxDyMask = 0xFFF | u64(0x7FF) << 12;

}  // namespace

TRenderer::TRenderer() : mQuickFog(mFogTable), mShadowSource(0.0f, 2000.0f, 0.0f, 1.0f) {
    // 1. Packet buffers.
    mPacket.Init(AllocPacket(kPacketBytes), kPacketBytes, "VU1 buffer 1");
    mPacketB.Init(AllocPacket(kPacketBytes), kPacketBytes, "VU1 buffer 2");
    // 2. The GS: interlaced NTSC, each field showing a whole 640x224 buffer
    //    (frame mode), two of them and a 24-bit z.
    std::memset(&mDb, 0, sizeof mDb);
    sceGsResetPath();
    sceGsResetGraph(SCE_GS_INIT_RESET, SCE_GS_INTERLACE, SCE_GS_NTSC, SCE_GS_FRAME);
    // Set up with the clear on, so the two swaps below clear both buffers; the second call turns
    // it off, as ClearColumns clears the frames that follow.
    sceGsSetDefDBuff(&mDb, SCE_GS_PSMCT32, 640, 224, SCE_GS_ZGEQUAL, SCE_GS_PSMZ24, 1);
    FlushCache(0);
    sceGsSwapDBuff(&mDb, 0);
    sceGsSwapDBuff(&mDb, 1);
    sceGsSetDefDBuff(&mDb, SCE_GS_PSMCT32, 640, 224, SCE_GS_ZGEQUAL, SCE_GS_PSMZ24, 0);
    FlushCache(0);
    SetDisplayOffset(0, 0);
    // 3. State tables.
    mDrawEnv = &mDb.draw1;
    mOtherEnv = &mDb.draw0;
    // Bit 32 is ZMSK, which blocks z writes. It is taken out first so the two table entries differ
    // in that bit alone.
    const u64 zbuf = mDb.draw1.zbuf.data & ~(u64(1) << 32);
    mZbuf[eZNoWrite] = zbuf | u64(1) << 32;
    mZbuf[eZWrite] = zbuf;
    const u64 alphas[6] = {0x44, 0x48, 0x42, 0xA8, 0x54, 0x58};
    for (int i = 0; i < 6; ++i) mAlpha[i] = alphas[i] | u64(0x80) << 32;
    const u64 tests[8] = {0x50000, 0x30000, 0x517FB, 0x5160B, 0x515AB, 0x31001, 0x32001, 0x51001};
    std::memcpy(mTest, tests, sizeof tests);
    // The None modes lie one past the end of their tables: they match no real mode and must not be
    // used as an index.
    mAlphaMode = eAlphaNone;
    mTestMode = eTestNone;
    mZMode = eZNone;
    // 4. Both buffers hold an empty chain.
    ResetWithEnd(mPacket);
    ResetWithEnd(mPacketB);
    // 5. Targets and VRAM.
    mDisplay = new TDisplay(640, 224, 0, ps2::gs::psm::Z24);
    mAdTemplate[0] = kAdGifTag;
    mAdTemplate[1] = ps2::gs::kGifAd;
    printfRedirector("vmstart %d\n", int(kVramFirstFree));
    m2DBuffer = new T2DBuffer(128, 128, ps2::gs::psm::CT32, 0);
    m2DBuffer->mBlock = kVram2DBuffer;
    m2DTexture = static_cast<TTexture*>(std::calloc(1, sizeof(TTexture)));
    m2DTexture->mVtbl = ToAddr(&TTexture::kVtbl);
    m2DTexture->mTex0 = ps2::gs::Tex0(kVram2DBuffer, 2, ps2::gs::psm::CT32, 7, 7, true, 0);
    m2DTexture->mTex1 = ps2::gs::Tex1(0, 0, ps2::gs::kFilterLinear, ps2::gs::kFilterLinear, 0, 0, 0);
    m2DTexture->mPsm = ps2::gs::psm::CT32;
    m2DTexture->mFlags = TPhysicalTexture::kResident;
    // 128 * 128 pixels of 4 bytes fill 65536 bytes, or 256 blocks: 0x1A40 up to 0x1B40, where the
    // palettes begin.
    m2DTexture->mStart = u16(kVram2DBuffer);
    m2DTexture->mEnd = u16(kVramPalettes);
    mPaletteManager.SetStartAndEnd(u16(kVramPalettes), u16(kVramTextures));
    mTextureManager.SetStartAndEnd(u16(kVramTextures), u16(kVramEnd));
    // 6. Motion blur and the quick fog.
    mMotionBlurChain = AllocPacket(2048);
    BuildMotionBlurChain();
    for (float& f : mFogTable) f = 1.0f;
    mDepthOfHaze = new TDepthOfHazeManager(*this);
}

// What the constructor made (the hub makes a new renderer for each console).
TRenderer::~TRenderer() {
    delete mDepthOfHaze;
    std::free(mPacket.mBase);
    std::free(mPacketB.mBase);
    std::free(mMotionBlurChain);
    std::free(m2DTexture);
    delete m2DBuffer;
    delete mDisplay;
}

void TRenderer::SetView(TView* view) {
    // Select runs before the copy, so mView also holds anything Select writes into the view. Later
    // changes to the view stay unseen in mView until the next SetView.
    view->Select(this);
    mView = *view;
    mCurrentView = view;
}

u32 TRenderer::ClearDepth() const {
    const float d = mView.mCamera ? mView.mCamera->mDistance : 800.0f;
    const float f = 1.2f * d + 150.0f;
    // With no camera d is 800 and f 1110, which gives (65594.04 - 47232.43) / 800 = 22.95, cut to
    // 22, plus 4: 26. d must not be 0.
    return u32(i32(((65535.0f + 65535.0f / f) - d * 65535.0f / f) / d) + 4);
}

void TRenderer::ClearColumns() {
    const u64 corner = mDb.clear0.xyz2a.data;
    const u32 left = u32(corner & 0xFFFF), top = u32(corner >> 16 & 0xFFFF);
    const u32 z = ClearDepth();
    // Eight rows of two vertices, 32 pixels apart, make a strip 224 lines high; 20 columns span
    // 640. The strip carries no colour, so it takes the last RGBAQ sent.
    const u64 tag = ps2::gs::GifTag(8, true, ps2::gs::kGifPacked, 2, true, ps2::gs::kPrimTriangleStrip);
    const u64 regs = ps2::gs::GifRegs({ps2::gs::reg::XYZ2, ps2::gs::reg::XYZ2});
    for (u32 c = 0; c < u32(kClearColumns); ++c) {
        const u32 x0 = left + 32 * 16 * c, x1 = x0 + 32 * 16;
        mPacket.OpenCnt();
        mPacket.Put32(vifcode::Direct(17));
        mPacket.PutQ(tag, regs);
        for (u32 k = 0; k < 8; ++k) {
            const u32 y = top + 32 * 16 * k;
            mPacket.PutQ(u64(x1) | u64(y) << 32, z);
            mPacket.PutQ(u64(x0) | u64(y) << 32, z);
        }
        mPacket.Close();
    }
}

void TRenderer::DrawBegin() {
    // 1. This frame draws into the other buffer.
    if (mDrawEnv == &mDb.draw0) {
        mDrawEnv = &mDb.draw1;
        mOtherEnv = &mDb.draw0;
        mBufferIndex = 0;
    } else {
        mDrawEnv = &mDb.draw0;
        mOtherEnv = &mDb.draw1;
        mBufferIndex = 1;
    }
    // 2. Pace on the V-blank.
    const int field = sceGsSyncV(0);
    mEvenField = field == 0 ? 1 : 0;
    sceGsSetHalfOffset(mDrawEnv, 2048, 2048, short(mEvenField));
    FlushCache(0);
    // 3. Show what the GS finished last frame.
    const u64 dispfb = mDb.disp[mBufferIndex].dispfb;
    WriteHwReg64(ps2::gs::priv::DISPFB2, dispfb);
    // 4. Send the packets built last frame.
    sceDmaChan* chan = sceDmaGetChan(1);
    // TTE sends the upper half of each DMA tag too, which is where the VIF codes given to Tag sit.
    chan->chcr |= D_CHCR_TTE;
    sceDmaSend(chan, mPacket.mBase);
    // 5. Swap the buffers; the new one starts empty.
    std::swap(mPacket, mPacketB);
    mPacket.Reset();
    // 6. Target, z write and no z test for the clear.
    mTestMode = eTestZAlways;
    mZMode = eZWrite;
    SetRegisters(CurrentFrame(), ps2::gs::reg::FRAME_1, mZbuf[eZWrite], ps2::gs::reg::ZBUF_1,
                 mTest[eTestZAlways], ps2::gs::reg::TEST_1);
    // 7. Clear colour, then the columns.
    mPacket.OpenCnt();
    mPacket.Put32(vifcode::Direct(3));
    mPacket.PutQ(ps2::gs::GifTag(1, true, ps2::gs::kGifPacked, 2, true, ps2::gs::kPrimPoint),
                 ps2::gs::GifRegs({ps2::gs::reg::RGBAQ, ps2::gs::reg::XYZ2}));
    mPacket.PutQ(u64(0) | u64(0) << 32, u64(0) | u64(0x80) << 32);
    mPacket.PutQ(0, 0);
    mPacket.Close();
    ClearColumns();
    // 8. The normal 3D test.
    mTestMode = eTest3D;
    SetRegisters(0, ps2::gs::reg::CLAMP_1, mTest[eTest3D], ps2::gs::reg::TEST_1);
    // 9. The render image.
    const u32 qwc = u32(reinterpret_cast<u8*>(Setup_DMA_End) - reinterpret_cast<u8*>(Setup_DMA_Start)) / 16;
    mPacket.Tag(dmatag::kRef, qwc, ToAddr(Setup_DMA_Start), vifcode::kNop, vifcode::kNop);
    // Shadow requests last one frame, so they must be registered after this point.
    mShadowCount = 0;
}

void TRenderer::DrawEnd() {
    if (mHooks.DoFade) mHooks.DoFade(this);
    DoMotionBlur();
    mPacket.Tag(dmatag::kEnd, 0, 0);
    // Waits for the packet that DrawBegin sent, not the one just ended, so the next DrawBegin may
    // reset its buffer.
    sceGsSyncPath(0, 0);
}

namespace {
void Draw2DPass(TRenderer* r, bool front) {
    r->mTestMode = eTestZAlways;
    r->mZMode = eZNoWrite;
    r->SetRegisters(r->mTest[eTestZAlways], ps2::gs::reg::TEST_1, r->mZbuf[eZNoWrite], ps2::gs::reg::ZBUF_1);
    // A missing hook counts as 0, which puts the dialog box and sprites in Draw2D; 1 moves them to
    // DrawFront2D. PrintRender is called in both.
    const int inFront = r->mHooks.SpritesInFront ? r->mHooks.SpritesInFront() : 0;
    if (inFront == (front ? 1 : 0)) {
        if (r->mHooks.DrawDialogBox) r->mHooks.DrawDialogBox(r);
        if (r->mHooks.RenderSprites) r->mHooks.RenderSprites(r);
    }
    if (r->mHooks.PrintRender) r->mHooks.PrintRender(front ? 1 : 0);
    r->mZMode = eZWrite;
    r->SetRegisters(r->mZbuf[eZWrite], ps2::gs::reg::ZBUF_1);
}
}  // namespace

void TRenderer::Draw2D() { Draw2DPass(this, false); }
void TRenderer::DrawFront2D() { Draw2DPass(this, true); }

void TRenderer::DrawDepthEffects() {
    if (mHooks.DrawDepthEffects) mHooks.DrawDepthEffects(this);
}
void TRenderer::DrawParticleSystems() {
    if (mHooks.DrawParticles) mHooks.DrawParticles(this);
}
void TRenderer::DrawEndRegion() {
    if (mHooks.RenderLines) mHooks.RenderLines(this);
}
void TRenderer::DrawShadows() {
    if (mHooks.DrawShadows) mHooks.DrawShadows(this);
}

void TRenderer::DrawReset() {
    sceGsSyncPath(0, 0);
    ResetWithEnd(mPacket);
    ResetWithEnd(mPacketB);
}

void TRenderer::SetDefaultDrawEnv() {
    struct alignas(16) {
        sceGifTag tag;
        sceGsAdReg test;
        sceGsAlphaEnv alpha;
        sceGsAdReg texa;
        sceGsTexEnv tex;
    } p{};
    static_assert(sizeof p == 10 * 16);
    // The 9 is the number of register pairs after the tag, so it must change with the struct.
    p.tag = sceGifTag{kAdGifTag | 9, ps2::gs::kGifAd};
    p.test = sceGsAdReg{mTest[eTest3D], ps2::gs::reg::TEST_1};
    sceGsSetDefAlphaEnv(&p.alpha, 0);
    p.alpha.alpha1.data = mAlpha[eAlphaBlend];
    p.texa = sceGsAdReg{ps2::gs::Texa(0, false, 0x80), ps2::gs::reg::TEXA};
    sceGsSetDefTexEnv(&p.tex, 0, 0, 4, SCE_GS_PSMCT32, 8, 8, 0, 0, 0, 0, 1);
    sceGsPutDrawEnv(&p.tag);
    // p lives on the stack, so the transfer has to finish before returning.
    sceGsSyncPath(0, 0);
    mAlphaMode = eAlphaBlend;
    mTestMode = eTest3D;
}

void TRenderer::ClearZBuffer() {
    // The alpha test of this entry fails every pixel but lets z through, so the picture stays. The
    // z mask is not set here: z writes must already be on.
    mTestMode = eTestZOnly;
    SetRegisters(mTest[eTestZOnly], ps2::gs::reg::TEST_1);
    ClearColumns();
    mTestMode = eTest3D;
    SetRegisters(mTest[eTest3D], ps2::gs::reg::TEST_1);
}

void TRenderer::LimitDisplayOffsets(int* x, int* y) {
    *x = *x < -50 ? -50 : *x > 50 ? 50 : *x;
    *y = *y < -50 ? -50 : *y > 50 ? 50 : *y;
}

void TRenderer::SetDisplayOffset(int x, int y) {
    LimitDisplayOffsets(&x, &y);
    y &= ~1;
    // Offset 0, 0 gives DX 636 and DY 50. DX moves 4 units a pixel, and the limit of -50 brings DY
    // down to 0 and no lower.
    const u64 dx = u64(u32(4 * x + 636) & 0xFFC), dy = u64(u32(y + 50) & 0x7FE);
    for (sceGsDispEnv& d : mDb.disp) d.display = (d.display & ~kDisplayDxDyMask) | dx | dy << 12;
    FlushCache(0);
    WriteHwReg64(ps2::gs::priv::DISPLAY1, mDb.disp[0].display);
    WriteHwReg64(ps2::gs::priv::DISPLAY2, mDb.disp[1].display);
}

void TRenderer::RegisterForShadow(baseobj* obj, float scale, float reach) {
    // From the 51st on, requests in a frame are dropped. The struct holds reach before scale, the
    // other way round from the parameters.
    if (mShadowCount >= kMaxShadows) return;
    mShadows[mShadowCount++] = TShadowRequest{obj, reach, scale};
}

float TRenderer::GetQuickFogValue(float depth) const {
    if (depth < 1.0f) return 1.0f;
    const TCamera* cam = mView.mCamera;
    const float a = cam ? cam->mProjection.m[2][2] : 0.0f;
    const float b = cam ? cam->mProjection.m[3][2] : 0.0f;
    // The projected depth, on a 16-bit scale, picks one of 256 entries: 51200 >> 8 is 200. Without
    // a camera, a and b are 0 and entry 0 is read.
    int i = int((depth * a + b) / depth) >> 8;
    i = i < 0 ? 0 : i > 255 ? 255 : i;
    return mQuickFog[i];
}

void TRenderer::SetRegisters(u64 d0, u64 r0, u64 d1, u64 r1, u64 d2, u64 r2, u64 d3, u64 r3, u64 d4, u64 r4,
                             u64 d5, u64 r5, u64 d6, u64 r6, u64 d7, u64 r7, u64 d8, u64 r8, u64 d9, u64 r9,
                             u64 d10, u64 r10, u64 d11, u64 r11, u64 d12, u64 r12, u64 d13, u64 r13, u64 d14,
                             u64 r14, u64 d15, u64 r15) {
    const u64 pairs[32] = {d0, r0, d1, r1, d2,  r2,  d3,  r3,  d4,  r4,  d5,  r5,  d6,  r6,  d7,  r7,
                           d8, r8, d9, r9, d10, r10, d11, r11, d12, r12, d13, r13, d14, r14, d15, r15};
    u32 n = 0;
    while (n < 16 && pairs[2 * n + 1] != 0xFF) ++n;
    mPacket.AdBlock(pairs, n);
}
