// The title screen's overlay packet and its sprites.
#include "title/overlay.h"

#include <algorithm>
#include <cstring>

#include "base/align.h"
#include "ps2/gs_regs.h"

namespace VXS::MG::Title {

namespace gs = ps2::gs;

namespace {

OverlayPacket* current = nullptr;

constexpr uint32_t kPrimSprite = 6;
constexpr uint32_t kAttrTme = 2, kAttrAbe = 8, kAttrFst = 32;
constexpr uint32_t kGlyphCell = 32;

// Appends one register write of 16 bytes: the value in the first eight, the register's number in
// the next. With `used` at 16 it fills base[2] and base[3]. `used` stays a multiple of 16 no
// larger than the capacity, so the subtraction cannot wrap; a write that does not fit is dropped.
void Put(OverlayPacket* p, uint8_t reg, uint64_t value) {
    if (p->capacity - p->used < 16) return;
    p->base[p->used / 8] = value;
    p->base[p->used / 8 + 1] = reg;
    p->used += 16;
}

// The GS takes positions in sixteenths of a pixel, so 10.5 adds 168 to the offset. A sum below
// zero is held at 0, as it would turn into a huge number when made unsigned.
uint32_t ScreenX(float x) { return uint32_t(std::max(0, int(kScreenOffsetX) + int(x * 16.0f))); }
uint32_t ScreenY(float y) { return uint32_t(std::max(0, int(kScreenOffsetY) + int(y * 16.0f))); }

// Images of 4 and 8 bits take their index format and have the palette loaded along with the
// texture. Of the rest, 32 bits gives CT32 and any other depth is treated as CT16.
uint64_t TextureOf(const PmiHeader* image) {
    const bool indexed = image->bitsPerPixel == 8 || image->bitsPerPixel == 4;
    const uint32_t psm = indexed                     ? uint32_t(image->indexPsm)
                         : image->bitsPerPixel == 32 ? uint32_t(ps2::gs::psm::CT32)
                                                     : uint32_t(ps2::gs::psm::CT16);
    return gs::Tex0(image->imageBlock, GsBufferWidth(psm, image->width), psm, image->log2Width,
                    image->log2Height, 1, 0, indexed ? image->paletteBlock : 0,
                    indexed ? image->palettePsm : 0, 0, 0, indexed ? 1 : 0);
}

}  // namespace

void OverlayInit(OverlayPacket* packet, void* buffer, uint32_t bytes) {
    packet->base = static_cast<uint64_t*>(buffer);
    // Rounded down to whole quadwords: 100 bytes give 96. The buffer stays the caller's.
    packet->capacity = AlignDown(bytes, 16);
    packet->used = 0;
}

void OverlayBegin(OverlayPacket* p) {
    p->used = std::min<uint32_t>(16, p->capacity);  // the tag, written at the end
    Put(p, gs::reg::TEXFLUSH, 0);
    Put(p, gs::reg::TEX1_1, gs::Tex1(0, 0, 1, 1, 0, 0, 0));
    Put(p, gs::reg::CLAMP_1, gs::Clamp(1, 1, 0, 0, 0, 0));
    Put(p, gs::reg::TEXA, gs::Texa(0, 0, 0x80));
    // Ordinary blending by source alpha, where 128 counts as fully opaque.
    Put(p, gs::reg::ALPHA_1, gs::Alpha(0, 1, 0, 1));
    // The depth test is set to pass everything, so what is drawn later lies on top.
    Put(p, gs::reg::TEST_1, gs::Test(0, 0, 0, 0, 0, 0, 1, 1));
    Put(p, gs::reg::PABE, 0);
}

uint32_t OverlayEnd(OverlayPacket* p) {
    if (p->used < 16) return 0;
    // The count includes the tag, which does not count itself. Right after OverlayBegin `used` is
    // 128, so the tag announces 7 writes and 8 quadwords are returned.
    const uint32_t qwc = p->used / 16;
    p->base[0] = gs::GifTag(qwc - 1, true, gs::kGifPacked, 1);
    p->base[1] = gs::kGifAd;
    return qwc;
}

void OverlaySetCurrent(OverlayPacket* packet) { current = packet; }
OverlayPacket* OverlayCurrent() { return current; }

void DrawImageColoured(const PmiHeader* image, float texelWidth, float texelHeight, int r, int g, int b,
                       int alpha, float x, float y, float xScale, float yScale) {
    OverlayPacket* p = current;
    if (!p || !image || !(image->flags & kPmiInGs)) return;
    // Room for the whole sprite is checked before the first write, so that Put does not drop its
    // tail and leave a sprite with one corner.
    if (p->capacity - p->used < kOverlayReserve) return;  // no room: dropped
    const float w = texelWidth * xScale, h = texelHeight * yScale;
    Put(p, gs::reg::TEX0_1, TextureOf(image));
    Put(p, gs::reg::PRIM, gs::Prim(kPrimSprite, kAttrTme | kAttrAbe | kAttrFst));
    Put(p, gs::reg::RGBAQ,
        gs::Rgbaq(uint32_t(std::clamp(r, 0, 255)), uint32_t(std::clamp(g, 0, 255)),
                  uint32_t(std::clamp(b, 0, 255)), uint32_t(std::clamp(alpha, 0, 255))));
    // A sprite is two opposite corners, and writing XYZ2 completes a vertex, so each UV has to
    // come before its position. The scales change only the size on screen; the texture area stays
    // texelWidth by texelHeight.
    Put(p, gs::reg::UV, gs::Uv(0, 0));
    Put(p, gs::reg::XYZ2, gs::Xyz(ScreenX(x), ScreenY(y), kSpriteDepth));
    Put(p, gs::reg::UV, gs::Uv(uint32_t(texelWidth * 16.0f), uint32_t(texelHeight * 16.0f)));
    Put(p, gs::reg::XYZ2, gs::Xyz(ScreenX(x + w), ScreenY(y + h), kSpriteDepth));
}

void DrawImage(const PmiHeader* image, float texelWidth, float texelHeight, int alpha, float x, float y,
               float xScale, float yScale) {
    // Colour 128 leaves the texels unchanged, and halving brings an alpha of 0 to 255 into the
    // GS's range: 255 becomes 127.
    DrawImageColoured(image, texelWidth, texelHeight, 128, 128, 128, alpha / 2, x, y, xScale, yScale);
}

// Gives the cell's number in a font of eight columns, counted row by row: 'C' is 2 and '7' is 33.
// Both letter cases share cells, and 64, one past an eight by eight grid, means there is nothing
// to draw.
int GlyphOf(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= '0' && c <= '9') return 26 + (c - '0');
    switch (c) {
    case '!': return 36;
    case '?': return 37;
    case '-': return 38;
    case '+': return 39;
    case '/': return 40;
    case '%': return 41;
    case '(': return 42;
    case ')':
    case '[':
    case '{': return 43;
    case ',':
    case ']':
    case '}': return 44;
    case '\'': return 45;
    case '"': return 46;
    case '*': return 47;
    case '.': return 48;
    case ':': return 49;
    case 24: return 51;
    case 25:
    case '_': return 52;
    case 26:
    case '@':
    case '`': return 53;
    default: return 64;
    }
}

float DrawText(const PmiHeader* font, const char* text, int alpha, float x, float y, float advance,
               float lineHeight, float scale, float widthFactor) {
    if (!text) return x;
    const float firstX = x;
    for (const char* s = text; *s; ++s) {
        const auto c = static_cast<unsigned char>(*s);
        if (c == '\n') {
            x = firstX;
            y += lineHeight * scale;
            continue;
        }
        if (c != ' ') {
            const int glyph = GlyphOf(c);
            OverlayPacket* p = current;
            // Only the drawing depends on this test. The pen advances below in any case, so the
            // returned x is the same without a font, packet or room.
            if (glyph < 64 && font && (font->flags & kPmiInGs) && p &&
                p->capacity - p->used >= kOverlayReserve) {
                // The glyph's cell of the font, drawn as its own sprite.
                const float u = float((glyph % 8) * kGlyphCell), v = float((glyph / 8) * kGlyphCell);
                const float w = kGlyphCell * scale * widthFactor, h = kGlyphCell * scale;
                Put(p, gs::reg::TEX0_1, TextureOf(font));
                Put(p, gs::reg::PRIM, gs::Prim(kPrimSprite, kAttrTme | kAttrAbe | kAttrFst));
                Put(p, gs::reg::RGBAQ, gs::Rgbaq(128, 128, 128, uint32_t(std::clamp(alpha, 0, 255)) / 2));
                Put(p, gs::reg::UV, gs::Uv(uint32_t(u * 16), uint32_t(v * 16)));
                Put(p, gs::reg::XYZ2, gs::Xyz(ScreenX(x), ScreenY(y), kSpriteDepth));
                Put(p, gs::reg::UV, gs::Uv(uint32_t((u + kGlyphCell) * 16), uint32_t((v + kGlyphCell) * 16)));
                Put(p, gs::reg::XYZ2, gs::Xyz(ScreenX(x + w), ScreenY(y + h), kSpriteDepth));
            }
        }
        // A full stop takes five eighths of a step: 10 instead of 16. `widthFactor` narrows the
        // glyphs but not the steps between them.
        x += c == '.' ? advance * 0.625f * scale : advance * scale;
    }
    return x;
}

void DrawGlow(const PmiHeader* glow, const char* text, float x, float y, int r, int g, int b, float strength,
              float pulse, float advance, float height, float scale) {
    if (!text) return;
    (void)pulse;
    const float step = advance * scale, lineH = height * scale;
    float pen = x, wordStart = 0;
    bool inWord = false;
    // Draws one glow behind the word just ended, half a step wider at both ends and twice the line
    // height. With step 10, a two-letter word starting at 100 ends at 120, and its glow runs from
    // 95 to 125. Clearing `inWord` keeps a run of spaces from drawing it again.
    auto flush = [&](float end) {
        if (!inWord) return;
        const float x0 = wordStart - step / 2, x1 = end + step / 2;
        const float y0 = y - lineH / 2, y1 = y + lineH * 1.5f;
        DrawImageColoured(glow, 64, 32, r / 2, g / 2, b / 2, int(strength * 64.0f), x0, y0, (x1 - x0) / 64.0f,
                          (y1 - y0) / 32.0f);
        inWord = false;
    };
    for (const char* s = text;; ++s) {
        const char c = *s;
        if (c == '\0' || c == ' ' || c == '\n') {
            // The word is closed before a line break moves `y`, because flush reads the current
            // `y`. The terminating zero also passes through here, so the last word gets its glow
            // before the loop ends.
            flush(pen);
            if (c == '\0') break;
            if (c == '\n') {
                pen = x;
                y += lineH;
                continue;
            }
        } else if (!inWord) {
            inWord = true;
            wordStart = pen;
        }
        pen += step;
    }
}

}  // namespace VXS::MG::Title
