// The dialog box: one framed, optionally textured panel driven by the
// scripts. It opens with a widening then heightening animation, types its
// text word-wrapped one character every second frame, reports when the text
// is complete and closes by the reverse animation. The frame and background
// draw in the renderer's 2D pass (Draw); the text goes through Printer each
// frame before it (PrintText).
#pragma once
#include "Ps2/renderer.h"
#include "types.h"

class CStratWad;
class TTextureBase;

class CDialogBox {
public:
    enum : i32 {
        kClosed = 0,
        kOpening = 1,
        kWidening = 2,
        kHeightening = 3,
        kOpened = 4,
        kOpen = 5,
        kLowering = 6,
        kNarrowing = 7,
        kClosedAgain = 8,
    };
    // The GS packets of the pieces.
    enum : int {
        kLeftBorder = 0,
        kRightBorder = 1,
        kTopBorder = 2,
        kBottomBorder = 3,
        kTopLeftCorner = 4,
        kBottomLeftCorner = 5,
        kTopRightCorner = 6,
        kBottomRightCorner = 7,
        kBackground = 8,
        kPieces = 10,
    };
    static constexpr int kTextBytes = 1024;
    static constexpr u8 kLineBreak = 0x1F;
    static constexpr float kHiddenTop = 250.0f;  // below the screen

    CDialogBox();
    CDialogBox(const CDialogBox&) = delete;
    CDialogBox& operator=(const CDialogBox&) = delete;

    void DefaultStyle();
    void Reset();
    int Open();
    int Close();
    // The text is kept within the buffer: what does not fit is cut.
    void AddString(const unsigned char* s);
    void AppendString(const unsigned char* s);
    void ShowAll();
    void SetBGTexture(CStratWad* wad, int layer, TTextureBase* t);
    void SetBorderTexture(CStratWad* wad, TTextureBase* t);
    void SetCornerTexture(CStratWad* wad, TTextureBase* t);
    // Forgets every texture the WAD owns.
    void ReleaseTextures(CStratWad* wad);
    // Height (frame lines) the text needs at that width.
    float PredictDialogHeight(float width, const char* text);
    void Draw();
    void PrintText();

    // The platform half: edges and the GS pieces.
    void PlatformSpecificInitialisation();
    void CalculateEdges();
    void Render();
    void RenderBackground();
    void RenderCorners();
    void RenderCornerAt(int piece, float x, float y, float s, float t);
    void RenderVerticalBorderAt(int piece, float x, float top, float bottom);
    void RenderHorizontalBorderAt(int piece, float y, float left, float right);
    void SetGSRegisters(TTextureBase* texture, eALPHA_Mode mode);

    i32 mSuspended = 0;
    float mX = 0.0f, mY = kHiddenTop;
    float mWidth = 0.0f, mHeight = 0.0f;
    float mMarginX = 0.0f, mMarginY = 0.0f;
    i32 mBackgroundColour[4] = {0, 0, 0, 96};
    i32 mTextColour[4] = {255, 255, 255, 128};
    float mTextScale = 1.0f;
    float mFade = 1.0f;
    float mScrollSpeedX[2] = {}, mScrollSpeedY[2] = {};
    float mLayerAlpha[2] = {1.0f, 1.0f};
    i32 mLayerAlphaMode[2] = {};
    i32 mPivot = 0;  // 0 left, 1 centre, 2 right
    i32 mVisible = 0;
    i32 mFinished = 0;
    i32 mState = kClosed;
    i32 mTick = 0;
    float mHorizontalFactor = 1.0f;
    float mCurrentWidth = 0.0f, mCurrentHeight = 0.0f;
    float mCurrentTop = kHiddenTop;
    float mTop = 0.0f, mBottom = 0.0f, mLeft = 0.0f, mRight = 0.0f;
    float mNewestAlpha = 0.0f;
    TTextureBase* mBorderTexture = nullptr;
    TTextureBase* mCornerTexture = nullptr;
    CStratWad* mBorderWad = nullptr;
    CStratWad* mCornerWad = nullptr;
    float mCornerWidth = 16.0f, mCornerHeight = 16.0f;
    TTextureBase* mBackgroundTexture[2] = {};
    CStratWad* mBackgroundWad[2] = {};
    float mScrollX[2] = {}, mScrollY[2] = {};
    unsigned char mText[kTextBytes] = {};
    unsigned char* mCursor = mText;

private:
    // Lays out the text up to `typed` from the pen start; draws when asked,
    // else counts lines. Returns the lines used.
    int LayOut(float penX0, float penY0, float right, float bottom, const unsigned char* text,
               const unsigned char* typed, bool draw);
    void DrawWord(const unsigned char* text, size_t n, float x, float y, float alpha);
    void EmitPiece(int piece);
};
