// Flat, textured, rotatable rectangles drawn over the 3D picture. A sprite
// keeps a ready-made GS packet for its four corners, so drawing it is a copy;
// a sprite renderer owns the list of sprites and emits them into the
// renderer's packet during a 2D pass.
#pragma once
#include <cstddef>

#include "types.h"

class TRenderer;
class TTextureBase;
class T2dSpriteRenderer;
class T2dSprite;

namespace TGifPacket {
// The GIF tag every sprite packet starts with (rebuilt by each renderer).
extern u64 spriteGifTag[2];
}  // namespace TGifPacket

class T2dSpriteRendererBase {
public:
    T2dSprite* mFirst = nullptr;
    T2dSprite* mLast = nullptr;
    T2dSpriteRendererBase* mPrevRenderer = nullptr;
    T2dSpriteRendererBase* mNextRenderer = nullptr;

    static T2dSpriteRendererBase* firstRenderer;
};

class T2dSpriteRenderer : public T2dSpriteRendererBase {
public:
    T2dSpriteRenderer();
    // Leaves the chain of renderers (its sprites belong to their creators).
    ~T2dSpriteRenderer();
    T2dSpriteRenderer(const T2dSpriteRenderer&) = delete;
    T2dSpriteRenderer& operator=(const T2dSpriteRenderer&) = delete;

    // Recomputes every enabled sprite (after a wide-screen change).
    void RecalcAll();
    void Render(TRenderer* r);

    i32 mInFront = 0;  // 1: drawn by the front 2D pass
};

// The sprite's GS packet: GIF tag, RGBAQ, then ST and XYZ of the top-left,
// top-right (XYZ3), bottom-left and bottom-right (XYZ2) corners.
struct alignas(16) T2dSpritePacket {
    u64 gifTag[2];
    u8 colour[4];
    float q;
    struct Corner {
        float s, t;
        u32 xy;
        u32 z;
    } corner[4];  // top-left, top-right, bottom-left, bottom-right
    u64 pad;
};
static_assert(sizeof(T2dSpritePacket) == 96);
static_assert(offsetof(T2dSpritePacket, colour) == 16 && offsetof(T2dSpritePacket, corner) == 24);

// The state both sprites and text draw in: alpha mode 0, clamped texture
// coordinates, the sprite primitive.
void Begin2DQuads(TRenderer* r);
// One prepared quad packet as its own DMA block.
void Emit2DQuad(TRenderer* r, const T2dSpritePacket& packet);

class T2dSprite {
public:
    enum { kTopLeft, kTopRight, kBottomLeft, kBottomRight };

    T2dSprite(float x, float y, TTextureBase* texture, T2dSpriteRenderer* renderer);
    ~T2dSprite();
    T2dSprite(const T2dSprite&) = delete;
    T2dSprite& operator=(const T2dSprite&) = delete;

    void SetTexture(TTextureBase* t);
    // Shows only the texture rectangle left..right, top..bottom (fractions).
    int Cut(float left, float top, float right, float bottom);
    void Recalc();
    u32 PackScreenPos(float x, float y, float dx, float dy) const;

    i32 mEnabled;
    float mX, mY;  // 1/16 pixel
    float mPivotX = 0.0f, mPivotY = 0.0f;
    float mScaleX, mScaleY;
    float mCutWidth, mCutHeight;
    float mCos, mSin;
    float mAngle;
    u32 mWidth, mHeight;  // 1/16 pixel
    i32 mDirty;
    i32 mFlipped;
    i32 mReserved;
    T2dSprite* mPrev = nullptr;
    T2dSprite* mNext = nullptr;
    T2dSpriteRenderer* mRenderer;
    T2dSpritePacket mPacket;
    TTextureBase* mTexture = nullptr;
};
