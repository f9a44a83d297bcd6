// The dialog box's drawing: its edges, and its background layers, border
// strips and corners as GS sprites, one prepared packet per piece.
#include <bit>
#include <cstddef>
#include <cstring>

#include "dialog.h"
#include "gamedata.h"
#include "texture.h"

namespace {

// One piece: GIF tag (register list RGBAQ, ST, XYZ2, ST, XYZ2), then the
// colour and the top-left and bottom-right corners of a sprite.
struct alignas(16) TDialogPacket {
    u64 gifTag[2];
    u64 rgbaq;
    u64 st0, xyz0;
    u64 st1, xyz1;
    // REGLIST data packs two 64-bit registers into a quadword, so the five registers need this
    // filler to end on a full one.
    u64 pad;
};
static_assert(sizeof(TDialogPacket) == 64);
static_assert(offsetof(TDialogPacket, rgbaq) == 16 && offsetof(TDialogPacket, xyz1) == 48);

// Shared by all dialog boxes. EmitPiece copies a piece into the renderer's packet, so an entry may
// be refilled as soon as it is emitted.
TDialogPacket dialogGIFpkt[CDialogBox::kPieces];

// Sprite, alpha blended; with texture.
constexpr u64 kUntexturedPrim = ps2::gs::Prim(ps2::gs::kPrimSprite, ps2::gs::kPrimAbe);
constexpr u64 kTexturedPrim = ps2::gs::Prim(ps2::gs::kPrimSprite, ps2::gs::kPrimTme | ps2::gs::kPrimAbe);
static_assert(kUntexturedPrim == 0x46 && kTexturedPrim == 0x56);
constexpr u32 kPieceZ = 0xFFFD;
// The picture's top-left corner in GS primitive space; in sixteenths of a pixel these are 0x6C00
// and 0x7900.
constexpr float kWindowX = 1728.0f, kWindowY = 1936.0f;
constexpr u64 kPieceRegs = ps2::gs::GifRegs(
    {ps2::gs::reg::RGBAQ, ps2::gs::reg::ST, ps2::gs::reg::XYZ2, ps2::gs::reg::ST, ps2::gs::reg::XYZ2});

u64 St(float s, float t) { return u64(std::bit_cast<u32>(s)) | u64(std::bit_cast<u32>(t)) << 32; }
// GS positions count sixteenths of a pixel: x 10.5 becomes 1738.5 * 16 = 27816. Going through i32
// keeps a negative position from being converted straight from float to unsigned, which is
// undefined.
u64 Xy(float x, float y) {
    return ps2::gs::Xyz(u32(i32((x + kWindowX) * 16.0f)), u32(i32((y + kWindowY) * 16.0f)), kPieceZ);
}

void SetPiece(int piece, u64 rgbaq, float x0, float y0, float x1, float y1, float s0, float t0, float s1,
              float t1) {
    TDialogPacket& p = dialogGIFpkt[piece];
    p.rgbaq = rgbaq;
    p.st0 = St(s0, t0);
    p.xyz0 = Xy(x0, y0);
    p.st1 = St(s1, t1);
    p.xyz1 = Xy(x1, y1);
}

}  // namespace

// Must run before the first piece is emitted, since SetPiece fills in colour and corners but never
// the GIF tag. The tag is given no primitive; SetGSRegisters sends PRIM separately.
void CDialogBox::PlatformSpecificInitialisation() {
    std::memset(dialogGIFpkt, 0, sizeof dialogGIFpkt);
    for (TDialogPacket& p : dialogGIFpkt) {
        p.gifTag[0] = ps2::gs::GifTag(1, true, ps2::gs::kGifReglist, 5);
        p.gifTag[1] = kPieceRegs;
    }
}

// On a wide screen the box is narrowed to 0.75, and the pivot decides which part of the unscaled
// box stays in place. With mX 100 and a full width of 200, pivot 0 covers 100-250, pivot 1 covers
// 125-275 and pivot 2 covers 150-300. The current width and height then open around that centre,
// so a box still growing stays centred.
void CDialogBox::CalculateEdges() {
    const float k = GameData.mWideScreen == 1 ? 0.75f : 1.0f;
    mHorizontalFactor = k;
    const float half = mWidth * k * 0.5f;
    // An unknown pivot anchors at the left, as pivot 0.
    float centreX = mX + half;
    if (mPivot == 1) centreX += mWidth * (1.0f - k) * 0.5f;
    if (mPivot == 2) centreX += mWidth * (1.0f - k);
    const float centreY = mCurrentTop + mHeight * 0.5f;
    mLeft = centreX - mCurrentWidth * k * 0.5f;
    mRight = centreX + mCurrentWidth * k * 0.5f;
    mTop = centreY - mCurrentHeight * 0.5f;
    mBottom = centreY + mCurrentHeight * 0.5f;
}

void CDialogBox::Render() {
    // Also sets mHorizontalFactor, which the borders and corners use, so it has to come before any
    // piece is drawn.
    CalculateEdges();
    RenderBackground();
}

void CDialogBox::SetGSRegisters(TTextureBase* texture, eALPHA_Mode mode) {
    TRenderer* r = GameData.mRenderer;
    u64 prim = kUntexturedPrim;
    if (texture) {
        texture->Select(r);
        prim = kTexturedPrim;
        // 0x80 leaves the texture's colours unchanged when the GS multiplies by it. The member
        // itself is overwritten, so the former background colour is gone afterwards; its alpha is
        // kept.
        mBackgroundColour[0] = mBackgroundColour[1] = mBackgroundColour[2] = 0x80;
    }
    // A mode outside the renderer's table draws as the normal blend.
    if (mode > eAlphaAddDest) mode = eAlphaBlend;
    r->mAlphaMode = mode;
    r->mTestMode = eTestZAlways;
    r->SetRegisters(r->mAlpha[mode], ps2::gs::reg::ALPHA_1, r->mTest[eTestZAlways], ps2::gs::reg::TEST_1,
                    prim, ps2::gs::reg::PRIM);
}

void CDialogBox::EmitPiece(int piece) {
    TPacketBuffer& p = GameData.mRenderer->mPacket;
    p.OpenCnt(vifcode::kNop);
    // The packet is 64 bytes, so DIRECT announces 4 quadwords. Its code fills the last word of the
    // DMA tag's quadword, and the GIF tag after it starts aligned.
    p.Put32(vifcode::Direct(sizeof(TDialogPacket) / 16));
    p.PutBytes(&dialogGIFpkt[piece], sizeof(TDialogPacket));
    p.Close();
}

void CDialogBox::RenderBackground() {
    // Has to come before SetPiece, because selecting a texture changes the background colour read
    // there.
    SetGSRegisters(mBackgroundTexture[0], eALPHA_Mode(mLayerAlphaMode[0]));
    SetPiece(kBackground,
             ps2::gs::Rgbaq(u32(mBackgroundColour[0]), u32(mBackgroundColour[1]), u32(mBackgroundColour[2]),
                            u32(i32(mFade * float(mBackgroundColour[3])))),
             mLeft, mTop, mRight, mBottom, mScrollX[0], mScrollY[0], mScrollX[0] + 1.0f, mScrollY[0] + 1.0f);
    EmitPiece(kBackground);
    if (!mBackgroundTexture[1]) return;
    SetGSRegisters(mBackgroundTexture[1], eALPHA_Mode(mLayerAlphaMode[1]));
    // The second layer reuses the same piece, as the first is already copied out. A fade of 0.5
    // and a layer alpha of 0.5 give 32, where 128 is opaque.
    SetPiece(kBackground, ps2::gs::Rgbaq(0x80, 0x80, 0x80, u32(i32(mFade * mLayerAlpha[1] * 128.0f))), mLeft,
             mTop, mRight, mBottom, mScrollX[1], mScrollY[1], mScrollX[1] + 1.0f, mScrollY[1] + 1.0f);
    EmitPiece(kBackground);
}

// The strip is centred on the edge and 2 units wide, or 1.5 on a wide screen, where the factor is
// 0.75.
void CDialogBox::RenderVerticalBorderAt(int piece, float x, float top, float bottom) {
    const float k = mHorizontalFactor;
    SetPiece(piece, ps2::gs::Rgbaq(0x80, 0x80, 0x80, u32(i32(mFade * 128.0f))), x - k, top, x + k, bottom,
             mScrollX[0], mScrollY[0], mScrollX[0] + 1.0f, mScrollY[0] + 1.0f);
    EmitPiece(piece);
}

void CDialogBox::RenderHorizontalBorderAt(int piece, float y, float left, float right) {
    SetPiece(piece, ps2::gs::Rgbaq(0x80, 0x80, 0x80, u32(i32(mFade * 128.0f))), left, y - 0.5f, right,
             y + 0.5f, mScrollX[0], mScrollY[0], mScrollX[0] + 1.0f, mScrollY[0] + 1.0f);
    EmitPiece(piece);
}

// The corner is centred on the given point and shows one quarter of the texture, with s and t
// choosing the quarter.
void CDialogBox::RenderCornerAt(int piece, float x, float y, float s, float t) {
    const float w = mCornerWidth * mHorizontalFactor * 0.5f, h = mCornerHeight * 0.5f;
    SetPiece(piece, ps2::gs::Rgbaq(0x80, 0x80, 0x80, u32(i32(mFade * 128.0f))), x - w, y - h, x + w, y + h, s,
             t, s + 0.5f, t + 0.5f);
    EmitPiece(piece);
}

// Uses the edges from the last CalculateEdges. The corners come after the border strips and so
// cover their ends.
void CDialogBox::RenderCorners() {
    if (mBorderTexture) {
        SetGSRegisters(mBorderTexture, eAlphaAdd);
        RenderVerticalBorderAt(kLeftBorder, mLeft, mTop, mBottom);
        RenderVerticalBorderAt(kRightBorder, mRight, mTop, mBottom);
        RenderHorizontalBorderAt(kTopBorder, mTop, mLeft, mRight);
        RenderHorizontalBorderAt(kBottomBorder, mBottom, mLeft, mRight);
    }
    SetGSRegisters(mCornerTexture, eAlphaBlend);
    RenderCornerAt(kTopLeftCorner, mLeft, mTop, 0.0f, 0.0f);
    RenderCornerAt(kBottomLeftCorner, mLeft, mBottom, 0.0f, 0.5f);
    RenderCornerAt(kTopRightCorner, mRight, mTop, 0.5f, 0.0f);
    RenderCornerAt(kBottomRightCorner, mRight, mBottom, 0.5f, 0.5f);
}
