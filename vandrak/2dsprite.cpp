/*
 * Draws textured 2D sprites as four-corner triangle strips on the GS. Each sprite keeps a
 * ready-made packet holding its tag, colour, texture coordinates and corner positions, and sits in
 * its renderer's doubly linked list in creation order, which is also the draw order. Setters mark
 * the sprite dirty; Render rebuilds the corners of dirty sprites through Recalc and PackScreenPos,
 * then sends the packets. The renderers themselves form a global list headed by firstRenderer.
 * Positions and sizes are kept in sixteenths of a pixel.
 */
#include "2dsprite.h"

#include <cstring>

#include "MathLib.h"
#include "Ps2/renderer.h"
#include "gamedata.h"
#include "texture.h"

namespace {

// Triangle strip, Gouraud, textured, alpha blended.
constexpr u64 kSpritePrim =
    ps2::gs::Prim(ps2::gs::kPrimTriangleStrip, ps2::gs::kPrimIip | ps2::gs::kPrimTme | ps2::gs::kPrimAbe);
// Strip 4, Gouraud 8, texture 0x10 and blending 0x40 add up to 0x5C.
static_assert(kSpritePrim == 0x5C);
constexpr u32 kSpriteZ = 0xFFFD;
constexpr u64 kClampBoth = 5;  // clamp in S and in T

// The nine registers are one colour plus four ST and position pairs. XYZ3 queues a vertex without
// drawing, so the first two corners cannot form triangles with the previous quad's last vertices;
// the two XYZ2 writes each draw one triangle.
u64 BuildSpriteGifTag() { return ps2::gs::GifTag(1, true, ps2::gs::kGifReglist, 9, true, u32(kSpritePrim)); }
// RGBAQ, then ST and XYZ3 twice, then ST and XYZ2 twice.
constexpr u64 kSpriteRegs = ps2::gs::GifRegs({ps2::gs::reg::RGBAQ, ps2::gs::reg::ST, ps2::gs::reg::XYZ3,
                                              ps2::gs::reg::ST, ps2::gs::reg::XYZ3, ps2::gs::reg::ST,
                                              ps2::gs::reg::XYZ2, ps2::gs::reg::ST, ps2::gs::reg::XYZ2});

}  // namespace

namespace TGifPacket {
u64 spriteGifTag[2] = {BuildSpriteGifTag(), kSpriteRegs};
}

T2dSpriteRendererBase* T2dSpriteRendererBase::firstRenderer = nullptr;

T2dSpriteRenderer::T2dSpriteRenderer() {
    mNextRenderer = firstRenderer;
    if (firstRenderer) firstRenderer->mPrevRenderer = this;
    firstRenderer = this;
    // Refilled here because a renderer constructed during another unit's static initialisation can
    // run before the array's own initialiser, and its sprites copy this tag.
    TGifPacket::spriteGifTag[0] = BuildSpriteGifTag();
    TGifPacket::spriteGifTag[1] = kSpriteRegs;
}

// Unlinks the renderer but leaves its sprites alone. Their destructors write through mRenderer at
// the list ends, so sprites must be destroyed first.
T2dSpriteRenderer::~T2dSpriteRenderer() {
    if (mPrevRenderer)
        mPrevRenderer->mNextRenderer = mNextRenderer;
    else if (firstRenderer == this)
        firstRenderer = mNextRenderer;
    if (mNextRenderer) mNextRenderer->mPrevRenderer = mPrevRenderer;
}

// Rebuilds enabled sprites even when they are not dirty, which is needed after a mWideScreen
// change because that sets no dirty flag.
void T2dSpriteRenderer::RecalcAll() {
    for (T2dSprite* s = mFirst; s; s = s->mNext)
        if (s->mEnabled) s->Recalc();
}

void Begin2DQuads(TRenderer* r) {
    r->mAlphaMode = eAlphaBlend;
    r->SetRegisters(kClampBoth, ps2::gs::reg::CLAMP_1, r->mAlpha[eAlphaBlend], ps2::gs::reg::ALPHA_1,
                    kSpritePrim, ps2::gs::reg::PRIM);
}

void Emit2DQuad(TRenderer* r, const T2dSpritePacket& packet) {
    r->mPacket.OpenCnt(vifcode::kNop);
    // DIRECT counts quadwords, so the packet size must be a multiple of 16.
    r->mPacket.Put32(vifcode::Direct(sizeof(T2dSpritePacket) / 16));
    r->mPacket.PutBytes(&packet, sizeof(T2dSpritePacket));
    r->mPacket.Close();
}

void T2dSpriteRenderer::Render(TRenderer* r) {
    Begin2DQuads(r);
    TTextureBase* selected = nullptr;
    for (T2dSprite* s = mFirst; s;) {
        T2dSprite* next = s->mNext;
        if (s->mEnabled) {
            if (s->mDirty) s->Recalc();
            // A sprite whose x is exactly zero is not drawn, even when enabled.
            if (s->mX != 0.0f) {
                // Neighbours in the list that share a texture need only one Select.
                if (s->mTexture != selected) {
                    selected = s->mTexture;
                    selected->Select(r);
                    r->SetRegisters(kSpritePrim, ps2::gs::reg::PRIM);
                }
                Emit2DQuad(r, s->mPacket);
            }
        }
        s = next;
    }
}

T2dSprite::T2dSprite(float x, float y, TTextureBase* texture, T2dSpriteRenderer* renderer)
    : mEnabled(1),
      mX(x * 16.0f),
      mY(y * 16.0f),
      mScaleX(1.0f),
      mScaleY(1.0f),
      mCutWidth(1.0f),
      mCutHeight(1.0f),
      mAngle(0.0f),
      mWidth(0),
      mHeight(0),
      mDirty(1),
      mFlipped(0),
      mReserved(0),
      mRenderer(renderer) {
    std::memset(&mPacket, 0, sizeof mPacket);
    std::memcpy(mPacket.gifTag, TGifPacket::spriteGifTag, sizeof mPacket.gifTag);
    for (auto& c : mPacket.corner) c.z = kSpriteZ;
    mPacket.q = 1.0f;
    // The table's quarter-turn entry gives the cosine of angle zero.
    mCos = MathLib::Sine_Table[2048];
    mSin = MathLib::Sine_Table[0];
    // 0x80 is 1.0 to the GS, so the texture's colours start out unchanged.
    std::memset(mPacket.colour, 0x80, 4);
    SetTexture(texture);
    mPrev = renderer->mLast;
    if (mPrev)
        mPrev->mNext = this;
    else
        renderer->mFirst = this;
    renderer->mLast = this;
}

T2dSprite::~T2dSprite() {
    if (mPrev)
        mPrev->mNext = mNext;
    else
        mRenderer->mFirst = mNext;
    if (mNext)
        mNext->mPrev = mPrev;
    else
        mRenderer->mLast = mPrev;
}

// Resets the texture coordinates to the whole image, so any Cut must be repeated after changing
// texture. A flipped texture swaps the top-right and bottom-left coordinates.
void T2dSprite::SetTexture(TTextureBase* t) {
    mTexture = t;
    mFlipped = t->Flipped() ? 1 : 0;
    auto& c = mPacket.corner;
    c[kTopLeft].s = 0.0f, c[kTopLeft].t = 0.0f;
    c[kBottomRight].s = 1.0f, c[kBottomRight].t = 1.0f;
    const float a = mFlipped ? 0.0f : 1.0f, b = 1.0f - a;
    c[kTopRight].s = a, c[kTopRight].t = b;
    c[kBottomLeft].s = b, c[kBottomLeft].t = a;
    mCutWidth = mCutHeight = 1.0f;
    unsigned int w = 0, h = 0;
    t->GetWidthHeight(&w, &h);
    mWidth = w * 16;
    mHeight = h * 16;
    mDirty = 1;
}

// Selects part of the texture, in fractions of its size. Unflipped, Cut(0, 0, 0.5, 1) on a
// 64-pixel-wide texture gives mCutWidth 0.5, so Recalc makes the quad 1024 * 0.5 = 512 units, or
// 32 pixels, wide at scale 1.
int T2dSprite::Cut(float left, float top, float right, float bottom) {
    // A flipped texture has its axes swapped: left..right runs along T.
    using Corner = T2dSpritePacket::Corner;
    float Corner::*const across = mFlipped ? &Corner::t : &Corner::s;
    float Corner::*const down = mFlipped ? &Corner::s : &Corner::t;
    auto& c = mPacket.corner;
    c[kTopLeft].*across = c[kBottomLeft].*across = left;
    c[kTopRight].*across = c[kBottomRight].*across = right;
    c[kTopLeft].*down = c[kTopRight].*down = top;
    c[kBottomLeft].*down = c[kBottomRight].*down = bottom;
    mCutWidth = mFlipped ? bottom - top : right - left;
    mCutHeight = mFlipped ? right - left : bottom - top;
    mDirty = 1;
    return 1;
}

// Rotates the offset about (x, y), then squeezes it for wide screen: an unrotated dx of 160
// becomes 120. Only the offset is scaled and halved, not the anchor.
u32 T2dSprite::PackScreenPos(float x, float y, float dx, float dy) const {
    float rx = dx * mCos - dy * mSin;
    const float ry = dx * mSin + dy * mCos;
    if (GameData.mWideScreen == 1) rx *= 0.75f;
    // The frame buffer holds half the display's lines.
    const i32 px = i32(x + rx), py = i32(y + 0.5f * ry);
    // The mask keeps a negative x from spilling its sign bits into y.
    return (u32(px) & 0xFFFF) | u32(py) << 16;
}

void T2dSprite::Recalc() {
    auto& c = mPacket.corner;
    const float s0 = c[kTopLeft].s, t0 = c[kTopLeft].t;
    const float a = mPivotX - s0, b = mPivotY - t0;
    const float w = float(mWidth), h = float(mHeight);
    const float ox = mX + s0 * w, oy = mY + t0 * h;
    const float left = -a * mScaleX, right = (w * mCutWidth - a) * mScaleX;
    const float top = -b * mScaleY, bottom = (h * mCutHeight - b) * mScaleY;
    c[kTopLeft].xy = PackScreenPos(ox, oy, left, top);
    c[kTopRight].xy = PackScreenPos(ox, oy, right, top);
    c[kBottomRight].xy = PackScreenPos(ox, oy, right, bottom);
    c[kBottomLeft].xy = PackScreenPos(ox, oy, left, bottom);
    mDirty = 0;
}
