// vandrak's renderer: GS set-up, the VRAM managers, two DMA packet buffers
// (filled during one frame, sent to VIF1 at the start of the next), the GS
// state cache every drawer keeps up to date, and the fixed passes of a frame.
#pragma once
#include "MathLib.h"
#include "Ps2/dmapacket.h"
#include "Ps2/renderbuffer.h"
#include "ps2/gs_lib.h"
#include "texture.h"
#include "types.h"
#include "view.h"

class baseobj;
class CDialogBox;
class TDepthOfHazeManager;

// ALPHA_1 table indexes.
enum eALPHA_Mode : u8 {
    eAlphaBlend = 0,
    eAlphaAdd = 1,
    eAlphaSubtract = 2,
    eAlphaOpaque = 3,
    eAlphaBlendDest = 4,
    eAlphaAddDest = 5,
    eAlphaNone = 6,
};
// TEST_1 table indexes.
enum eTEST_Mode : u8 {
    eTestZGequal = 0,
    eTestZAlways = 1,
    eTest3D = 2,
    eTestAlpha60 = 3,
    eTestAlpha5A = 4,
    eTest2D = 5,
    eTestZOnly = 6,
    eTestNoZWrite = 7,
    eTestNone = 8,
};
// ZBUF_1 table indexes.
enum eZBUF_Mode : u8 { eZNoWrite = 0, eZWrite = 1, eZNone = 2 };

// The passes that later subsystems bring. Each is optional: a null hook
// draws nothing.
struct TRendererHooks {
    void (*DoFade)(TRenderer*) = nullptr;
    void (*DrawShadows)(TRenderer*) = nullptr;
    void (*DrawDepthEffects)(TRenderer*) = nullptr;
    void (*DrawParticles)(TRenderer*) = nullptr;
    void (*RenderLines)(TRenderer*) = nullptr;
    void (*DrawDialogBox)(TRenderer*) = nullptr;
    void (*RenderSprites)(TRenderer*) = nullptr;
    void (*PrintRender)(int front) = nullptr;
    // The sprite renderer's in-front flag (0 when there is none).
    int (*SpritesInFront)() = nullptr;
};

struct TShadowRequest {
    baseobj* mObject;
    float mReach;
    float mScale;
};

class TRenderer {
public:
    static constexpr u32 kPacketBytes = 0x96000;
    static constexpr int kMaxShadows = 50;
    static constexpr int kClearColumns = 20;

    TRenderer();
    ~TRenderer();
    TRenderer(const TRenderer&) = delete;
    TRenderer& operator=(const TRenderer&) = delete;

    void SetView(TView* view);
    void DrawBegin();
    void DrawEnd();
    void Draw2D();
    void DrawFront2D();
    void DrawDepthEffects();
    void DrawParticleSystems();
    void DrawEndRegion();
    void DrawShadows();
    void DoMotionBlur();
    void BuildMotionBlurChain();
    void DrawReset();
    void SetDefaultDrawEnv();
    void ClearZBuffer();
    static void LimitDisplayOffsets(int* x, int* y);
    void SetDisplayOffset(int x, int y);
    void RegisterForShadow(baseobj* obj, float scale, float reach);
    float GetQuickFogValue(float depth) const;
    // One A+D block of the pairs up to the first register 0xFF (at most 16).
    void SetRegisters(u64 d0, u64 r0, u64 d1 = 0, u64 r1 = 0xFF, u64 d2 = 0, u64 r2 = 0xFF, u64 d3 = 0,
                      u64 r3 = 0xFF, u64 d4 = 0, u64 r4 = 0xFF, u64 d5 = 0, u64 r5 = 0xFF, u64 d6 = 0,
                      u64 r6 = 0xFF, u64 d7 = 0, u64 r7 = 0xFF, u64 d8 = 0, u64 r8 = 0xFF, u64 d9 = 0,
                      u64 r9 = 0xFF, u64 d10 = 0, u64 r10 = 0xFF, u64 d11 = 0, u64 r11 = 0xFF, u64 d12 = 0,
                      u64 r12 = 0xFF, u64 d13 = 0, u64 r13 = 0xFF, u64 d14 = 0, u64 r14 = 0xFF, u64 d15 = 0,
                      u64 r15 = 0xFF);

    // The Z all the clear columns carry, from the view camera's distance.
    u32 ClearDepth() const;
    // The current drawing environment's FRAME_1.
    u64 CurrentFrame() const { return mDrawEnv->frame.data; }

    TTextureManager mTextureManager;
    TTextureManager mPaletteManager;
    TPacketBuffer mPacket;  // the frame being built
    const void* mCurrentMaterial = nullptr;
    float* mQuickFog;
    TView mView;
    TView* mCurrentView = nullptr;  // the view mView was copied from
    u32 mSkyDome = 0;
    float mMotionBlur = 0.0f;
    u64 mAdTemplate[2];
    u8 mAlphaMode, mTestMode, mZMode;
    u64 mZbuf[2];
    u64 mAlpha[6];
    u64 mTest[8];
    sceGsDrawEnv1* mDrawEnv = nullptr;
    sceGsDrawEnv1* mOtherEnv = nullptr;
    u32 mEvenField = 0;
    MathLib::Vec4f mShadowSource;
    TDisplay* mDisplay = nullptr;
    T2DBuffer* m2DBuffer = nullptr;
    TTexture* m2DTexture = nullptr;
    const void* m2DOwner = nullptr;
    TBufferSet* mSavedBufferSet = nullptr;
    u32 mBufferIndex = 0;
    TBufferAsTexture mFrameTexture{0};
    TBufferAsTexture mOtherFrameTexture{6};
    sceGsDBuff mDb;
    TPacketBuffer mPacketB;  // the frame in flight
    u8* mMotionBlurChain = nullptr;
    float mFogTable[256];
    i32 mShadowCount = 0;
    TShadowRequest mShadows[kMaxShadows];
    TRendererHooks mHooks;
    TDepthOfHazeManager* mDepthOfHaze = nullptr;  // made and owned by the renderer

private:
    void ClearColumns();
};

// The first VRAM block after the frame and z buffers (printed at start-up).
constexpr u32 kVramFirstFree = 6720;
