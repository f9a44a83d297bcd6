/*
 * Turns sprites, glyphs, icons and strings into textured quads and hands them to the
 * immediate-mode 2D renderer. The sprite, glyph, icon and text routines all end in DrawQuad, which
 * maps the place and size to the camera's frame buffer, sets the blend and texture states and lets
 * HudEmitQuad build the strip. DrawText walks a string through a font's tables, and DrawWordGlow
 * measures words and sends one stretched sprite for each through DrawSprite. The font tables are
 * built once at static initialisation; HudFontAcquire copies them and adds textures that the copy
 * holds until HudFontRelease.
 */
#include "hudrender.h"

#include <cstdint>
#include <cstring>

#include "hudfontlayout.h"
#include "pipe/p2/vxim3d.h"
#include "skyim2d.h"
#include "vxcamera.h"
#include "vxdevice.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace VXS::MG::HUD {

namespace {

// In virtual units: (40, 20) lands on the frame buffer's origin, and at 1.15 the visible width
// ends near 40 + 640 / 1.15 = 596.5.
constexpr float kSafeFrameLeft = 40.0f, kSafeFrameUp = 20.0f, kSafeFrameFactor = 1.15f;

// The letter texture is tried first, so punctuation cells serve only characters it lacks. A
// character without an entry in the advance table keeps width 0.
HudFont MakeDefaultFont() {
    HudFont f{};
    // Cell 0 is a real glyph, so a zeroed table would turn every unmapped character into it.
    std::memset(f.glyph, kNoGlyph, sizeof f.glyph);
    for (int c = 1; c < 128; ++c) {
        if (const int cell = HudFontLetterCell(char(c)); cell >= 0) {
            f.glyph[c] = uint8_t(cell);
        } else if (const int punct = HudFontPunctuationCell(char(c)); punct >= 0) {
            f.glyph[c] = uint8_t(punct);
            f.textureIndex[c] = 1;
        }
    }
    for (const HudFontAdvance& a : kHudFontAdvances) f.width[static_cast<unsigned char>(a.c)] = a.width;
    f.columns[0] = f.modulus[0] = kFontLetterColumns;
    f.columns[1] = f.modulus[1] = kFontPunctuationColumns;
    f.lineHeight = float(kFontCellUnits);
    return f;
}

// Built during static initialisation, so a static constructor in another source file could still
// see it zeroed.
const HudFont defaultFont = MakeDefaultFont();

struct GridEntry {
    uint8_t c;
    uint8_t cell;
};

// Characters may share a cell: '@', '`' and 0x1A all give 53.
constexpr GridEntry kGridExtras[] = {
    {'!', 36}, {'?', 37}, {'-', 38}, {'+', 39}, {'/', 40}, {'%', 41},  {'(', 42},  {')', 43},
    {'[', 43}, {'{', 43}, {',', 44}, {']', 44}, {'}', 44}, {'\'', 45}, {'"', 46},  {'*', 47},
    {'.', 48}, {':', 49}, {'_', 52}, {'@', 53}, {'`', 53}, {0x18, 51}, {0x19, 52}, {0x1A, 53},
};

struct GridTable {
    uint8_t cell[128];
    GridTable() {
        std::memset(cell, kNoGlyph, sizeof cell);
        // Both cases share cells 0-25 and digits follow: 'c' and 'C' give 2, '7' gives 33.
        for (int i = 0; i < 26; ++i) cell['A' + i] = cell['a' + i] = uint8_t(i);
        for (int i = 0; i < 10; ++i) cell['0' + i] = uint8_t(26 + i);
        for (const GridEntry& e : kGridExtras) cell[e.c] = e.cell;
    }
};

const GridTable gridTable;

// The render state call takes its value as a pointer, so plain integers are passed in that form.
void SetState(VxInt32 state, uintptr_t value) { VxRenderStateSet(state, reinterpret_cast<void*>(value)); }

}  // namespace

// For example 4 gives 5 (kBlendSrcAlpha) and 5 gives 6 (kBlendInvSrcAlpha), while 0 and 11 both
// give 1.
int32_t HudBlendCode(uint32_t value) { return value >= 1 && value <= 10 ? int32_t(value + 1) : 1; }

const HudFont& DefaultHudFont() { return defaultFont; }

// Overwrites the texture pointers without releasing them, so a font that already holds textures
// must go through HudFontRelease first.
void HudFontAcquire(HudFont& font) {
    font = defaultFont;
    font.texture[0] = VxTextureRead(kFontLetterTexture, nullptr);
    font.texture[1] = VxTextureRead(kFontPunctuationTexture, nullptr);
}

// Clearing the pointers makes a second release harmless. The tables stay, so DrawText still
// advances the pen with such a font but draws no letters.
void HudFontRelease(HudFont& font) {
    for (VxTexture*& t : font.texture) {
        if (t) VxTextureDestroy(t);
        t = nullptr;
    }
}

// The mask keeps the index inside the 128 entries; 0xC1 therefore reads as 'A'.
uint8_t HudGridGlyph(uint8_t c) { return gridTable.cell[c & 0x7F]; }

int HudEmitQuad(float u, float v, float du, float dv, int red, int green, int blue, int alpha, float left,
                float top, float right, float bottom, float screenZ, float recipZ) {
    // Truncation goes toward zero, so 100.7 becomes 100.5 and -0.7 becomes 0.5. The x edges keep
    // their fraction.
    const float ys[2] = {float(int32_t(top)) + 0.5f, float(int32_t(bottom)) + 0.5f};
    const float xs[2] = {left, right};
    const float us[2] = {u, u + du}, vs[2] = {v, v + dv};
    VxSkyIm2DVertex quad[4]{};
    for (int i = 0; i < 4; ++i) {
        // Strip order: top-left, bottom-left, top-right, bottom-right.
        const int column = i >> 1, row = i & 1;
        VxSkyIm2DVertex& q = quad[i];
        q.x = xs[column];
        q.y = ys[row];
        q.z = screenZ;
        q.cameraZ = recipZ != 0.0f ? 1.0f / recipZ : 0.0f;
        q.u = us[column];
        q.v = vs[row];
        q.recipZ = recipZ;
        q.red = float(red);
        q.green = float(green);
        q.blue = float(blue);
        q.alpha = float(alpha);
    }
    VxIm2DRenderPrimitive(vxPRIMTYPETRISTRIP, quad, 4);
    return 1;
}

// Size comes from the region, scaleX, scaleY and pen.scale; the scale member is not read here, so
// a caller that wants it must pass it in.
void HudRender::DrawQuad(VxCamera* camera, VxTexture* texture, const HudPen& position, const HudPen& pen,
                         float u, float v, float du, float dv, float scaleX, float scaleY, int red, int green,
                         int blue, int alpha, bool pixels, int32_t srcBlend, int32_t dstBlend) {
    if (!texture || !texture->raster || !camera || !camera->frameBuffer) return;
    float x = position.x * pen.scale + pen.x;
    float y = position.y * pen.scale + pen.y;
    // The region's size in texels counts as virtual units: an eighth of a 256-texel texture is 32
    // units wide.
    const float w = float(texture->raster->width) * du;
    const float h = float(texture->raster->height) * dv;
    float fx = float(camera->frameBuffer->width) / kHudWidth;
    float fy = float(camera->frameBuffer->height) / kHudHeight;
    // The shift comes before the multiplication, so it is in virtual units, except with `pixels`,
    // where it is taken off as pixels.
    if (safeFrame) {
        x -= kSafeFrameLeft;
        y -= kSafeFrameUp;
        fx *= kSafeFrameFactor;
        fy *= kSafeFrameFactor;
    }
    // `pixels` exempts only the place; the width and height below are still scaled by fx and fy.
    if (!pixels) {
        x *= fx;
        y *= fy;
    }
    const float width = w * scaleX * pen.scale * stretchX * fx;
    const float height = h * scaleY * pen.scale * fy;
    // Must follow the scaling, since width and height are now in frame-buffer pixels like x and y.
    if (centred) {
        x -= width * 0.5f;
        y -= height * 0.5f;
    }
    // These states are not restored afterwards, so whatever is drawn next inherits them unless it
    // sets its own.
    SetState(vxRENDERSTATESRCBLEND, uintptr_t(uint32_t(srcBlend)));
    SetState(vxRENDERSTATEDESTBLEND, uintptr_t(uint32_t(dstBlend)));
    VxRenderStateSet(vxRENDERSTATETEXTURERASTER, texture->raster);
    // All four corners share the near plane's depth, so the texture is mapped without perspective.
    // A near plane of 0 gives 0 instead of a division by zero.
    const float nearClip = camera->nearPlane;
    HudEmitQuad(u, v, du, dv, red, green, blue, alpha, x, y, x + width, y + height, VxIm2DGetNearScreenZ(),
                nearClip != 0.0f ? 1.0f / nearClip : 0.0f);
}

void HudRender::DrawSprite(VxCamera* camera, VxTexture* texture, const HudPen& position, const HudPen& pen,
                           float s, int red, int green, int blue, int alpha, int32_t srcBlend,
                           int32_t dstBlend) {
    DrawQuad(camera, texture, position, pen, 0, 0, 1, 1, s, s, red, green, blue, alpha, false, srcBlend,
             dstBlend);
}

void HudRender::DrawSpritePixels(VxCamera* camera, VxTexture* texture, const HudPen& position,
                                 const HudPen& pen, float s, int red, int green, int blue, int alpha,
                                 int32_t srcBlend, int32_t dstBlend) {
    DrawQuad(camera, texture, position, pen, 0, 0, 1, 1, s, s, red, green, blue, alpha, true, srcBlend,
             dstBlend);
}

// Cell 10 is column 2, row 1, so u = 0.25 and v = 0.125. The range is not checked: callers must
// drop kNoGlyph, which would give v = 1.
void HudRender::DrawGlyph(int cell, VxCamera* camera, VxTexture* texture, const HudPen& position,
                          const HudPen& pen, float s, int red, int green, int blue, int alpha,
                          int32_t srcBlend, int32_t dstBlend) {
    DrawQuad(camera, texture, position, pen, float(cell % 8) / 8.0f, float(cell / 8) / 8.0f, 1.0f / 8,
             1.0f / 8, s, s, red, green, blue, alpha, false, srcBlend, dstBlend);
}

// Icon 3 starts at (0.5, 0.5). At twice the scale, a quarter of a 64-texel texture covers 64
// units, the step DrawText takes after an icon.
void HudRender::DrawIcon(int icon, VxCamera* camera, VxTexture* texture, const HudPen& position,
                         const HudPen& pen, float s, int red, int green, int blue, int alpha,
                         int32_t srcBlend, int32_t dstBlend) {
    DrawQuad(camera, texture, position, pen, float(icon % 2) / 2.0f, float(icon / 2) / 2.0f, 0.5f, 0.5f,
             2 * s, 2 * s, red, green, blue, alpha, false, srcBlend, dstBlend);
}

// Only the copy `at` moves; `position` goes unchanged to each quad. Null text returns the starting
// x, and after a newline the result belongs to the last line. Icons are drawn white and take only
// the alpha of the text.
float HudRender::DrawText(const HudFont& font, VxTexture* icons, const char* text, VxCamera* camera,
                          const HudPen& position, const HudPen& pen, float s, int red, int green, int blue,
                          int alpha, int32_t srcBlend, int32_t dstBlend) {
    HudPen at = pen;
    if (!text) return at.x;
    for (const char* p = text; *p; ++p) {
        const auto c = uint8_t(static_cast<unsigned char>(*p) & 0x7F);
        int icon = -1;
        switch (c) {
        case '^': icon = 0; break;
        case '#': icon = 1; break;
        case '@': icon = 2; break;
        case '+': icon = 3; break;
        default: break;
        }
        // The four icon characters never reach the font: without an icon texture they are skipped
        // and take no space.
        if (icon >= 0) {
            if (icons) {
                DrawIcon(icon, camera, icons, position, at, s, 255, 255, 255, alpha, srcBlend, dstBlend);
                at.x += 64.0f * s;
            }
            continue;
        }
        if (c == '\n') {
            at.x = pen.x;
            at.y += font.lineHeight * s * pen.scale;
            continue;
        }
        if (c == ' ') {
            at.x += float(font.width[uint8_t(' ')]) * s * stretchX;
            continue;
        }
        const uint8_t glyph = font.glyph[c];
        // Skipped before the advance, so a character without a glyph leaves no gap.
        if (glyph >= kNoGlyph) continue;
        const int t = font.textureIndex[c] ? 1 : 0;
        // A missing texture suppresses only the quad; the pen still advances, so the layout stays
        // the same.
        if (VxTexture* texture = font.texture[t]) {
            // Zero counts become 1 to avoid dividing by zero. With both at 8, glyph 19 is column
            // 3, row 2: u = 0.375, v = 0.25. The rows also divide by columns, so the grid must be
            // square.
            const uint32_t columns = font.columns[t] ? font.columns[t] : 1;
            const uint32_t modulus = font.modulus[t] ? font.modulus[t] : 1;
            const float cell = 1.0f / float(columns);
            DrawQuad(camera, texture, position, at, float(glyph % modulus) / float(columns),
                     float(glyph / columns) / float(columns), cell, cell, s, s, red, green, blue, alpha,
                     false, srcBlend, dstBlend);
        }
        at.x += float(font.width[c]) * s * stretchX * pen.scale;
    }
    return at.x;
}

// Word widths are counted in fixed steps of metrics.advance, not in the font's proportional
// widths.
void HudRender::DrawWordGlow(VxCamera* camera, VxTexture* glow, const char* text, const HudPen& position,
                             const HudPen& pen, float s, float pulse, int red, int green, int blue,
                             const HudCharMetrics& metrics) {
    if (!glow || !glow->raster || !text || glow->raster->width == 0 || glow->raster->height == 0) return;
    HudPen cursor = pen, start = pen;
    const float a = metrics.advance * pen.scale;
    const float line = metrics.lineHeight * s * pen.scale;
    // The terminator is handled inside the loop because it also closes the last word. An empty
    // word, as between two spaces, still gets a glow one advance wide.
    for (const char* p = text;; ++p) {
        const char c = *p;
        if (c != ' ' && c != '\n' && c != '\0') {
            cursor.x += a;
            continue;
        }
        const float wd = cursor.x - start.x;
        HudPen at = start;
        at.x += wd / 2;
        // Makes the glow three lines high: line height 32, unit scales and a 64-texel raster give
        // k = 1.5, so 96 units. Four characters of advance 32 then need a stretch of (128 + 32) /
        // 96, about 1.67.
        const float k = metrics.lineHeight * 3 * s * pen.scale / float(glow->raster->height);
        // DrawSprite reads both members, so they are changed for this one sprite and put back for
        // the text drawn later.
        const uint32_t savedCentred = centred;
        const float savedStretch = stretchX;
        centred = 1;
        stretchX = (wd + a) / (float(glow->raster->width) * k);
        // The sprite is centred, the text perhaps not. Uncentred text hangs below the pen, so the
        // glow moves down half a line; centred glyphs start half an advance to the left, so the
        // glow does too.
        if (!savedCentred) {
            at.y += metrics.lineHeight * 0.5f * s * pen.scale;
        } else {
            at.x -= a / 2;
        }
        // A pulse of 0 to 1 gives an alpha of 0 to 90, for example 45 at 0.5.
        DrawSprite(camera, glow, position, at, k, red, green, blue, uint8_t(int32_t(pulse * 90.0f)),
                   kBlendSrcAlpha, kBlendOne);
        centred = savedCentred;
        stretchX = savedStretch;
        if (c == '\0') break;
        if (c == '\n') {
            cursor.x = pen.x;
            cursor.y += line;
        } else {
            cursor.x += a;
        }
        start = cursor;
    }
}

}  // namespace VXS::MG::HUD
