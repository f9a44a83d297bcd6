// mkwad's fonts: a font texture from a PNG glyph sheet and the printers'
// glyph table (256 records of 28 bytes) from a glyph list.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mkwad.h"

namespace mkwad {

constexpr uint32_t kGlyphRecordBytes = 28;
constexpr uint32_t kFontTableBytes = 256 * kGlyphRecordBytes;

// Parses a glyph list, one glyph a line; lines starting with "//" and blank
// lines are skipped:
//   CHAR X Y W H ADVANCE HEIGHT
// CHAR is the character itself when one byte long, else its code (0-255);
// X Y W H is the glyph's rectangle on a sheet of `sheetW` x `sheetH` pixels
// (y down from the sheet's top). The table holds, per character: advance,
// height, then left, top, right, bottom as fractions of the sheet, top and
// bottom measured from the top of the sheet, which is the bottom of the font
// texture (stored bottom row first). The edges are moved half a texel right
// and down: the printer's quads start on whole pixels and the GS samples
// there, filtered, so without the move every pixel would be half one texel
// and half its neighbour; with it each pixel takes one texel whole (and at two
// texel rows a frame line, one field shows a glyph's even rows and the other,
// drawn half a line up, its odd rows). Characters not listed are all zero.
bool ParseGlyphList(const std::string& text, uint32_t sheetW, uint32_t sheetH, std::vector<uint8_t>* table,
                    std::string* error);

// Adds the font texture (PSMCT32, the sheet upside down) and the glyph table;
// returns both offsets.
bool AddFont(Image& img, const Picture& sheet, const std::string& glyphs, uint32_t* texture, uint32_t* table,
             std::string* error);

// A font drawn in text: "cell W H", then per glyph "glyph CHAR ADVANCE" and
// its H rows of W texels ('.' blank, '#' ink, '+' half ink); CHAR is the
// character itself, or its code when longer. Lines starting with "//" are
// comments. The glyphs are laid on a sheet in rows of 16, then AddFont. A
// drawn row is one frame line: it takes two texel rows of the sheet (the
// printer draws two texel rows a frame line), so the glyph's height is 2 H.
bool AddTextFont(Image& img, const std::string& text, uint32_t* texture, uint32_t* table, std::string* error);

// The manifest's font line: reads the sheet and the list, then AddFont.
bool AddFontFiles(Image& img, const std::string& png, const std::string& list, uint32_t* texture,
                  uint32_t* table, std::string* error);

}  // namespace mkwad
