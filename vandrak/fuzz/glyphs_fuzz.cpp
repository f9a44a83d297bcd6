// Fuzz target: a glyph list as mkwad reads it for a font, on a sheet whose
// size the first two bytes choose; an accepted list must give a whole table
// whose rectangles lie on the sheet (their edges at texel centres, so a
// right or bottom edge may lie half a texel past it, never sampled), and must
// build into a font.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fontsheet.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t w = 1u << (data[0] % 9), h = 1u << (data[1] % 9);
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    std::vector<uint8_t> table;
    std::string why;
    if (!mkwad::ParseGlyphList(text, w, h, &table, &why)) {
        if (why.empty()) std::abort();
        return 0;
    }
    if (table.size() != mkwad::kFontTableBytes) std::abort();
    for (uint32_t c = 0; c < 256; ++c) {
        float f[4];
        std::memcpy(f, table.data() + c * mkwad::kGlyphRecordBytes + 8, sizeof f);
        const float right = (float(w) + 0.5f) / float(w), bottom = (float(h) + 0.5f) / float(h);
        if (f[0] < 0 || f[2] > right || f[1] < 0 || f[3] > bottom || f[0] > f[2] || f[1] > f[3]) std::abort();
    }
    mkwad::Image img;
    mkwad::Picture sheet;
    sheet.width = w;
    sheet.height = h;
    sheet.rgba.assign(size_t(w) * h, 0xFF00FF00u);
    uint32_t texture = 0, at = 0;
    if (!mkwad::AddFont(img, sheet, text, &texture, &at, &why)) std::abort();
    if (at + mkwad::kFontTableBytes > img.bytes.size()) std::abort();
    return 0;
}
