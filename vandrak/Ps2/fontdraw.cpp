// The printers' drawing: one quad per glyph from a shared packet.
#include <cstring>

#include "2dsprite.h"
#include "Ps2/renderer.h"
#include "font.h"
#include "gamedata.h"
#include "ps2/addr.h"
#include "texture.h"

namespace {

// Shared by all glyphs: the tags, q and z are set once at initialisation, and DrawEntries rewrites
// the colour, positions and texture coordinates before each emit.
T2dSpritePacket mfGifPacket;

constexpr u8 kGlyphNewLine = 0x1F;
// Centres a 640 by 224 window on 2048 in the GS's drawing space, so text at (0, 0) starts at
// (1728, 1936).
constexpr float kFontWindowX = 2048.0f - 320.0f, kFontWindowY = 2048.0f - 112.0f;

// The mask keeps a negative x from spilling its sign bits into y. 1728 and 1936 in sixteenths are
// 0x6C00 and 0x7900, packed as 0x79006C00.
u32 Pack(i32 x, i32 y) { return (u32(x) & 0xFFFF) | u32(y) << 16; }

}  // namespace

void FontPlatformSpecificInitialisation() {
    std::memset(&mfGifPacket, 0, sizeof mfGifPacket);
    // Nine registers: one colour with q, then a texture coordinate and a position for each of the
    // four corners.
    mfGifPacket.gifTag[0] = ps2::gs::GifTag(1, true, ps2::gs::kGifReglist, 9);
    mfGifPacket.gifTag[1] = TGifPacket::spriteGifTag[1];
    mfGifPacket.q = 1.0f;
    for (auto& c : mfGifPacket.corner) c.z = 0xFFFD;
}

void CPrintCtrl::Render(int layer) {
    TRenderer* r = GameData.mRenderer;
    Begin2DQuads(r);
    const float wide = GameData.mWideScreen == 1 ? 0.75f : 1.0f;
    for (CPrintCtrl* c = mFirstPrinter; c; c = c->mNext)
        if (c->mLayer == layer) c->DrawEntries(r, wide);
    r->SetRegisters(0, ps2::gs::reg::CLAMP_1);
    mAvailable = mBuffer;
}

void CPrintCtrl::DrawEntries(TRenderer* r, float wide) {
    if (mEntries) mTexture->Select(r);
    auto& q = mfGifPacket.corner;
    for (const TPrintEntry* e = mEntries; e; e = FromAddr<TPrintEntry>(e->next)) {
        const float left0 = float(e->x) + kFontWindowX;
        float penX = left0, penY = float(e->y) + kFontWindowY;
        // Control glyphs and line feeds do not shrink below full size, even in text that is scaled
        // down.
        const float controlScale = e->scale < 1.0f ? 1.0f : e->scale;
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(e->text); *p; ++p) {
            const u8 ch = *p;
            if (ch == kGlyphNewLine) {
                penX = left0;
                penY += float(int(mLineHeight * controlScale * 0.5f));
                // A zero width makes the code below neither draw nor advance for the line feed.
                mFontInfo[kGlyphNewLine].width = 0;
            }
            const bool control = ch < 0x20;
            const float s = control ? controlScale : e->scale;
            if (control)
                std::memset(mfGifPacket.colour, 0x80, 3);
            else
                std::memcpy(mfGifPacket.colour, e->colour, 3);
            mfGifPacket.colour[3] = e->colour[3];
            const FONTINFO& g = mFontInfo[ch];
            // Truncated so that the pen moves by whole pixels: width 13 at scale 1.5 on a wide
            // screen is 14.625, giving 14.
            const i32 advance = i32(float(g.width) * s * wide);
            if (ch != 0x20 && ch != 0xA0 && g.width != 0) {
                const float spanX = mFlipped ? g.bottom - g.top : g.right - g.left;
                const float spanY = mFlipped ? g.right - g.left : g.bottom - g.top;
                // Positions are in sixteenths of a pixel; the texture sizes are added without that
                // factor, so they must already contain it. Heights are halved for the 224-line
                // window.
                const i32 x0 = i32(penX * 16.0f), y0 = i32(penY * 16.0f);
                const i32 x1 = i32(penX * 16.0f + s * spanX * float(mTextureWidth) * wide);
                const i32 y1 = i32(penY * 16.0f + s * spanY * float(mTextureHeight) * 0.5f);
                q[T2dSprite::kTopLeft].xy = Pack(x0, y0);
                q[T2dSprite::kTopRight].xy = Pack(x1, y0);
                q[T2dSprite::kBottomLeft].xy = Pack(x0, y1);
                q[T2dSprite::kBottomRight].xy = Pack(x1, y1);
                // The stored values count from the opposite edge: top 0.25 and bottom 0.5 become
                // 0.75 and 0.5.
                const float top = 1.0f - g.top, bottom = 1.0f - g.bottom;
                if (!mFlipped) {
                    q[T2dSprite::kTopLeft].s = g.left, q[T2dSprite::kTopLeft].t = top;
                    q[T2dSprite::kTopRight].s = g.right, q[T2dSprite::kTopRight].t = top;
                    q[T2dSprite::kBottomLeft].s = g.left, q[T2dSprite::kBottomLeft].t = bottom;
                    q[T2dSprite::kBottomRight].s = g.right, q[T2dSprite::kBottomRight].t = bottom;
                } else {
                    // The glyph lies on its side in the texture, so t runs across the quad and s
                    // runs down it.
                    q[T2dSprite::kTopLeft].s = top, q[T2dSprite::kTopLeft].t = g.left;
                    q[T2dSprite::kTopRight].s = top, q[T2dSprite::kTopRight].t = g.right;
                    q[T2dSprite::kBottomLeft].s = bottom, q[T2dSprite::kBottomLeft].t = g.left;
                    q[T2dSprite::kBottomRight].s = bottom, q[T2dSprite::kBottomRight].t = g.right;
                }
                Emit2DQuad(r, mfGifPacket);
            }
            penX += float(advance);
        }
    }
    mEntries = nullptr;
}
