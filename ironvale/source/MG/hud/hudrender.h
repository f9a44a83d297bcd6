// The HUD's drawing tools: textured quads placed on a virtual screen of
// 640 x 480 units (origin top left, y down) and mapped at draw time to the
// frame-buffer raster of the camera drawn into; sprites, grid glyphs,
// icons, proportional text and word glows; the two HUD fonts.
#pragma once

#include <cstdint>

struct VxCamera;
struct VxTexture;

namespace VXS::MG::HUD {

constexpr float kHudWidth = 640.0f;
constexpr float kHudHeight = 480.0f;

// A position or a pen: x, y, z and a scale (a position's fourth word is
// overwritten with the element's scale before it is shared).
struct HudPen {
    float x, y, z, scale;
};
static_assert(sizeof(HudPen) == 16);

// Engine blend codes the HUD uses.
enum HudBlend : int32_t { kBlendOne = 2, kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6 };

// A 0-based blend function of level data as an engine blend code: 1 to 10
// are v + 1, anything else 1.
int32_t HudBlendCode(uint32_t value);

// The proportional HUD font: letters, digits, "." and "!" in texture 0,
// punctuation in texture 1; per character its cell, its texture and its
// advance in font units.
constexpr uint8_t kNoGlyph = 64;
struct HudFont {
    VxTexture* texture[2];
    uint8_t glyph[128];
    uint8_t textureIndex[128];
    uint8_t width[128];
    uint32_t columns[2];
    uint32_t modulus[2];
    float lineHeight;
};

// The module's default font record (no textures).
const HudFont& DefaultHudFont();
// A copy of the default with the textures "falpha" and "fpunc" read by name
// (either may be missing); HudFontRelease drops them again.
void HudFontAcquire(HudFont& font);
void HudFontRelease(HudFont& font);

// The cell of `c` in the 8 x 8 grid font "Font1bit"; 64 or more: none.
uint8_t HudGridGlyph(uint8_t c);
constexpr const char* kGridFontTexture = "Font1bit";

// Character metrics of a word glow: advance and line height in font units.
struct HudCharMetrics {
    float advance;
    float lineHeight;
};

// One quad in frame-buffer pixels, as a 4-vertex triangle strip: top-left
// (u, v), bottom-left, top-right, bottom-right; both y are truncated and
// 0.5 is added. Colours 0-255. Returns 1.
int HudEmitQuad(float u, float v, float du, float dv, int red, int green, int blue, int alpha, float left,
                float top, float right, float bottom, float screenZ, float recipZ);

// Drawing parameters; every routine draws nothing without a texture.
struct HudRender {
    uint32_t centred = 0;    // the position is the quad's centre
    float stretchX = 1.0f;   // extra horizontal factor of widths and advances
    float scale = 1.0f;      // size factor of everything drawn
    uint32_t safeFrame = 0;  // pulled 40 left and 20 up, screen factors x 1.15

    // The texture region (u, v) to (u + du, v + dv) at position x pen
    // scale + pen, sized by the region's pixels x scales x pen scale. With
    // `pixels` the position and pen are frame-buffer pixels.
    void DrawQuad(VxCamera* camera, VxTexture* texture, const HudPen& position, const HudPen& pen, float u,
                  float v, float du, float dv, float scaleX, float scaleY, int red, int green, int blue,
                  int alpha, bool pixels, int32_t srcBlend, int32_t dstBlend);
    void DrawSprite(VxCamera* camera, VxTexture* texture, const HudPen& position, const HudPen& pen,
                    float scale, int red, int green, int blue, int alpha, int32_t srcBlend, int32_t dstBlend);
    void DrawSpritePixels(VxCamera* camera, VxTexture* texture, const HudPen& position, const HudPen& pen,
                          float scale, int red, int green, int blue, int alpha, int32_t srcBlend,
                          int32_t dstBlend);
    // Cell 0-63 of an 8 x 8 grid texture.
    void DrawGlyph(int cell, VxCamera* camera, VxTexture* texture, const HudPen& position, const HudPen& pen,
                   float scale, int red, int green, int blue, int alpha, int32_t srcBlend, int32_t dstBlend);
    // Quarter 0-3 of a 2 x 2 texture, at twice the scale.
    void DrawIcon(int icon, VxCamera* camera, VxTexture* texture, const HudPen& position, const HudPen& pen,
                  float scale, int red, int green, int blue, int alpha, int32_t srcBlend, int32_t dstBlend);
    // `text` in the proportional font from a copy of `pen`; "^", "#", "@"
    // and "+" are the icons 0-3 of `icons`. Returns the pen x after the
    // last character.
    float DrawText(const HudFont& font, VxTexture* icons, const char* text, VxCamera* camera,
                   const HudPen& position, const HudPen& pen, float scale, int red, int green, int blue,
                   int alpha, int32_t srcBlend, int32_t dstBlend);
    // One stretched, additive glow sprite behind each word of `text`.
    void DrawWordGlow(VxCamera* camera, VxTexture* glow, const char* text, const HudPen& position,
                      const HudPen& pen, float scale, float pulse, int red, int green, int blue,
                      const HudCharMetrics& metrics);
};

}  // namespace VXS::MG::HUD
