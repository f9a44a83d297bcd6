// mkpmi: writes PMI images (a 32-byte header, then 32- or 16-bit pixels, or
// a palette and 8- or 4-bit indices) for ironvale's title screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mkpmi {

// Pixels as R, G, B, A bytes (A 255 opaque), rows top to bottom.
struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// A PMI of the image at 32, 16, 8 or 4 bits a pixel (8 and 4 with a 32-bit
// palette made from the image's colours: at most 256 or 16 of them). Empty
// with `error` set when the image cannot be written so.
std::vector<uint8_t> Write(const Image& image, int bits, std::string* error);

// How the font's glyphs sit in their cells: set at `pixels` (FreeType's pixel
// size), each glyph's pen line on row `baseline` of its cell and the glyph
// centred across it.
struct GridType {
    int pixels = 0;
    int baseline = 0;
};

// The title screen's images: the font (64 glyphs in an 8 x 8 grid of 32 x 32
// cells, set in the face at `fontPath`), the glow, the black and the white
// bar. The font is set at the largest size up to 30 pixels at which every
// glyph keeps a clear texel on each side of its cell: the title draws cells
// filtered, and a texel of ink on a cell's edge would show at the edge of the
// neighbouring cell's sprite. `type`, when given, receives the size chosen.
Image FontGrid(const std::string& fontPath, std::string* error, GridType* type = nullptr);
Image Glow();
Image Bar(uint8_t r, uint8_t g, uint8_t b, uint32_t width, uint32_t height);

// Writes FONT1.PMI, SGLOWWD.PMI, BLKBAR.PMI and WHTBAR.PMI into `outDir`.
bool WriteTitleSet(const std::string& fontPath, const std::string& outDir, std::string* error);

// The characters of the font's glyphs (0 where a glyph is left empty).
extern const char kGlyphChars[64];

}  // namespace mkpmi
