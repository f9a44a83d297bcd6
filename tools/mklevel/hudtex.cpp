/*
 * Paints the HUD's textures in memory and adds them to a texture dictionary. A shape is a function
 * from pixel position to colour handed to PaintedTexture; the font atlases first collect
 * FreeType's glyph coverage in a buffer and paint from that. The font is opened first, so a
 * failure there returns before anything is painted. Later results gather in one list, where a null
 * makes the call return false without keeping the other textures out.
 */
#include "hudtex.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "engineres.h"
#include "hud/hudfontlayout.h"
#include "vximage.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace mklevel {

namespace {

namespace hud = VXS::MG::HUD;

using Rgba = TexelRgba;

Rgba Solid(uint8_t grey, uint8_t a = 255) { return {grey, grey, grey, a}; }

// An atlas of 64-pixel cells, `columns` a row, each character drawn white
// (its coverage in alpha) from its cell's left edge, the pen line 50
// pixels down.
struct FontFace {
    // Either handle may still be null when setup stops part way. The face goes first because
    // closing the library also destroys its faces, which would leave this handle dangling.
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    ~FontFace() {
        if (face) FT_Done_Face(face);
        if (lib) FT_Done_FreeType(lib);
    }
};

constexpr int kCell = hud::kFontCellUnits;
constexpr int kGlyphPixels = 46;
constexpr int kBaseline = 50;

// cellOf gives a character's cell, counted along the rows, or a negative number when this atlas
// does not hold it. The sheet is square, so cells must stay below columns * columns. One glyph
// that fails to render gives up the whole atlas and returns null.
VxTexture* Atlas(FT_Face face, const char* name, int columns, const std::function<int(char)>& cellOf,
                 std::string* error) {
    const int size = columns * kCell;
    std::vector<uint8_t> cover(size_t(size) * size, 0);
    for (int c = 33; c < 127; ++c) {
        const int cell = cellOf(char(c));
        if (cell < 0) continue;
        if (FT_Load_Char(face, FT_ULong(c), FT_LOAD_RENDER)) {
            *error = std::string("hudtex: cannot render ") + char(c);
            return nullptr;
        }
        const FT_GlyphSlot g = face->glyph;
        // With 8 columns, cell 9 is column 1 of row 1 and starts at pixel (64, 64); a bitmap_left
        // of 3 then puts the glyph at x 69. A negative bearing counts as 0, so the cell test below
        // does not cut off the glyph's left edge.
        const int x0 = (cell % columns) * kCell + std::max(0, g->bitmap_left) + 2;
        // bitmap_top counts up from the pen line while rows count down: a top of 34 puts the
        // glyph's first row 16 pixels into the cell.
        const int y0 = (cell / columns) * kCell + kBaseline - g->bitmap_top;
        for (unsigned row = 0; row < g->bitmap.rows; ++row)
            for (unsigned col = 0; col < g->bitmap.width; ++col) {
                const int x = x0 + int(col), y = y0 + int(row);
                // Each glyph stays inside its own cell.
                if (x < (cell % columns) * kCell || x >= (cell % columns + 1) * kCell ||
                    y < (cell / columns) * kCell || y >= (cell / columns + 1) * kCell)
                    continue;
                cover[size_t(y) * size + x] = g->bitmap.buffer[row * g->bitmap.pitch + col];
            }
    }
    return PaintedTexture(name, size, size,
                          [&](int x, int y) { return Solid(255, cover[size_t(y) * size + x]); });
}

float Distance(float x, float y, float cx, float cy) { return std::hypot(x - cx, y - cy); }

}  // namespace

bool AddHudTextures(VxTexDictionary* d, std::string* error) {
    FontFace ft;
    if (FT_Init_FreeType(&ft.lib) || FT_New_Face(ft.lib, MKLEVEL_HUD_FONT, 0, &ft.face) ||
        FT_Set_Pixel_Sizes(ft.face, 0, kGlyphPixels)) {
        *error = std::string("hudtex: cannot open the font ") + MKLEVEL_HUD_FONT;
        return false;
    }
    std::vector<VxTexture*> made = {
        Atlas(ft.face, hud::kFontLetterTexture, hud::kFontLetterColumns, hud::HudFontLetterCell, error),
        Atlas(ft.face, hud::kFontPunctuationTexture, hud::kFontPunctuationColumns,
              hud::HudFontPunctuationCell, error),
    };
    // The buttons, a 2 x 2 sheet of discs: triangle green, circle red,
    // cross blue, square pink.
    const Rgba buttons[4] = {
        {60, 200, 120, 255}, {220, 60, 60, 255}, {80, 120, 230, 255}, {230, 120, 200, 255}};
    made.push_back(PaintedTexture("PSX_Butn", 128, 128, [&](int x, int y) {
        // Column plus twice the row: pixel (70, 100) gives 1 + 2 = 3, the square's pink.
        const int icon = (x / 64) + 2 * (y / 64);
        const float r = Distance(float(x % 64) + 0.5f, float(y % 64) + 0.5f, 32, 32);
        if (r > 28) return Rgba{0, 0, 0, 0};
        return r > 22 ? buttons[icon] : Solid(40);
    }));
    // The weapon panel: its frame (an outline), layer 1 (a grey band),
    // the glow, layer 3, the rifle's and the grenade's icons.
    made.push_back(PaintedTexture("hudframe", 128, 64, [](int x, int y) {
        const bool edge = x < 3 || y < 3 || x >= 125 || y >= 61;
        return edge ? Solid(255) : Rgba{0, 0, 0, 0};
    }));
    made.push_back(PaintedTexture("hudlayer1", 128, 16, [](int, int) { return Solid(200, 200); }));
    made.push_back(PaintedTexture("hudglow", 64, 16, [](int x, int y) {
        // Scaling y by 4 fits a round falloff into 16 rows, an ellipse about (32, 8). Alpha is 255
        // there and 127 at (48, 8), halfway out; the clamp keeps corners beyond the radius from
        // going negative before the cast.
        const float r = Distance(float(x), float(y) * 4, 32, 32) / 32;
        return Solid(255, uint8_t(255 * std::max(0.0f, 1 - r)));
    }));
    made.push_back(PaintedTexture("hudlayer3", 32, 16, [](int, int) { return Solid(160, 160); }));
    made.push_back(PaintedTexture("hudrifle", 64, 32, [](int x, int y) {
        const bool body = (y >= 12 && y < 20 && x >= 4 && x < 60) || (y >= 20 && y < 28 && x >= 40 && x < 48);
        return body ? Solid(255) : Rgba{0, 0, 0, 0};
    }));
    made.push_back(PaintedTexture("hudgrenade", 32, 32, [](int x, int y) {
        return Distance(float(x) + 0.5f, float(y) + 0.5f, 16, 18) < 11 ? Solid(255) : Rgba{0, 0, 0, 0};
    }));
    // The crosshair (four ticks about the centre) and its centre dot.
    made.push_back(PaintedTexture("hudcross", 32, 32, [](int x, int y) {
        // Columns 15 and 16 straddle the middle of the 32 pixels; a tick stops after 9 and its
        // opposite starts at 22, leaving 12 pixels open between them.
        const bool tick =
            ((x == 15 || x == 16) && (y < 10 || y >= 22)) || ((y == 15 || y == 16) && (x < 10 || x >= 22));
        return tick ? Solid(255) : Rgba{0, 0, 0, 0};
    }));
    made.push_back(PaintedTexture("hudcentre", 4, 4, [](int, int) { return Solid(255); }));
    // The bar's strip, one pip (a square with a gap at its right), the
    // slide bar's line and panel, the word glow and the white screen.
    made.push_back(PaintedTexture("hudbar", 128, 8, [](int, int) { return Solid(255); }));
    made.push_back(PaintedTexture("hudpip", 16, 16, [](int x, int) {
        return x < 12 ? Solid(255) : Rgba{0, 0, 0, 0};
    }));
    made.push_back(PaintedTexture("hudline", 8, 2, [](int, int) { return Solid(255); }));
    made.push_back(PaintedTexture("hudslide", 128, 32, [](int, int) { return Solid(30, 140); }));
    made.push_back(PaintedTexture("hudwordglow", 64, 32, [](int x, int y) {
        const float r = Distance(float(x), float(y) * 2, 32, 32) / 32;
        return Solid(255, uint8_t(160 * std::max(0.0f, 1 - r)));
    }));
    made.push_back(PaintedTexture("hudwhite", 64, 64, [](int, int) { return Solid(255); }));
    bool ok = true;
    for (VxTexture* t : made) {
        if (t)
            VxTexDictionaryAddTexture(d, t);
        else
            ok = false;
    }
    // Atlas has already named the glyph it failed on, so the general message only fills in for a
    // null without one. This relies on the caller passing an empty error.
    if (!ok && error->empty()) *error = "hudtex: a texture cannot be made";
    return ok;
}

}  // namespace mklevel
