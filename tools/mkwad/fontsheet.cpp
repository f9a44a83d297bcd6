/*
 * Builds a font as two image records, a texture and a glyph table, from either a picture with a
 * glyph list or glyphs drawn in text. Both ways meet in AddFont: AddFontFiles only loads its
 * inputs, while AddTextFont paints a sheet and writes a matching glyph list, so one parser fills
 * the table for both. The list speaks of sheet rows from the top, and AddFont turns the rows over
 * only when it makes the texture.
 */
#include "fontsheet.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace mkwad {

namespace {

// Takes plain decimal digits only, no sign or blank. Five digits reach at most 99999, so v cannot
// overflow before it is compared with max. On failure *out is left as it was.
bool ParseNumber(const std::string& word, uint32_t max, uint32_t* out) {
    if (word.empty() || word.size() > 5) return false;
    uint32_t v = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint32_t(c - '0');
    }
    if (v > max) return false;
    *out = v;
    return true;
}

}  // namespace

bool ParseGlyphList(const std::string& text, uint32_t sheetW, uint32_t sheetH, std::vector<uint8_t>* table,
                    std::string* error) {
    // Zeroing the whole table first gives characters that are not listed an empty record.
    table->assign(kFontTableBytes, 0);
    std::vector<bool> seen(256, false);
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& why) {
        *error = "glyph line " + std::to_string(number) + ": " + why;
        return false;
    };
    if (sheetW == 0 || sheetH == 0) return fail("empty sheet");
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string ch;
        if (!(words >> ch) || ch.rfind("//", 0) == 0) continue;
        uint32_t code = 0;
        // A single byte stands for itself, even a digit: "5" is code 53, and code 5 has to be
        // written "05".
        if (ch.size() == 1)
            code = uint8_t(ch[0]);
        else if (!ParseNumber(ch, 255, &code))
            return fail("bad character " + ch);
        uint32_t v[6];
        std::string w;
        for (uint32_t& x : v)
            if (!(words >> w) || !ParseNumber(w, 4096, &x)) return fail("CHAR X Y W H ADVANCE HEIGHT");
        if (words >> w) return fail("extra words");
        // Each number is at most 4096, so the sums below cannot wrap round and slip past the
        // bounds check.
        const uint32_t x = v[0], y = v[1], gw = v[2], gh = v[3];
        if (x + gw > sheetW || y + gh > sheetH) return fail("the rectangle leaves the sheet");
        if (seen[code]) return fail("character " + std::to_string(code) + " listed twice");
        seen[code] = true;
        // The fractions after these add half a texel to each edge: on a sheet 256 wide, x 16 and
        // width 8 give 16.5 / 256 and 24.5 / 256.
        const int32_t ints[2] = {int32_t(v[4]), int32_t(v[5])};
        // Texel centres (see the header).
        const float fractions[4] = {(float(x) + 0.5f) / float(sheetW), (float(y) + 0.5f) / float(sheetH),
                                    (float(x + gw) + 0.5f) / float(sheetW),
                                    (float(y + gh) + 0.5f) / float(sheetH)};
        // The code is the record's index. The two integers and four floats fill 24 of its 28
        // bytes, and the last four stay zero.
        uint8_t* rec = table->data() + size_t(code) * kGlyphRecordBytes;
        std::memcpy(rec, ints, 8);
        std::memcpy(rec + 8, fractions, 16);
    }
    return true;
}

bool AddFont(Image& img, const Picture& sheet, const std::string& glyphs, uint32_t* texture, uint32_t* table,
             std::string* error) {
    std::vector<uint8_t> records;
    // The list is checked before the image is touched, so a bad one adds nothing to it.
    if (!ParseGlyphList(glyphs, sheet.width, sheet.height, &records, error)) return false;
    TextureDesc desc;
    desc.psm = ps2::gs::psm::CT32;
    desc.picture.width = sheet.width;
    desc.picture.height = sheet.height;
    desc.picture.rgba.reserve(sheet.rgba.size());
    // Copies whole rows from the last to the first. The test is made before the decrement, so the
    // unsigned y stops at row 0 without wrapping.
    for (uint32_t y = sheet.height; y-- > 0;)
        desc.picture.rgba.insert(desc.picture.rgba.end(), sheet.rgba.begin() + ptrdiff_t(y) * sheet.width,
                                 sheet.rgba.begin() + ptrdiff_t(y + 1) * sheet.width);
    if (!AddTexture(img, desc, texture, error)) return false;
    *table = img.Add(records.data(), records.size());
    return true;
}

bool AddFontFiles(Image& img, const std::string& png, const std::string& list, uint32_t* texture,
                  uint32_t* table, std::string* error) {
    Picture sheet;
    if (!ReadPng(png, &sheet, error)) return false;
    std::ifstream in(list, std::ios::binary);
    if (!in) {
        *error = "cannot read " + list;
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    return AddFont(img, sheet, text, texture, table, error);
}

bool AddTextFont(Image& img, const std::string& text, uint32_t* texture, uint32_t* table,
                 std::string* error) {
    struct Glyph {
        uint32_t code, advance;
        std::vector<uint8_t> ink;
    };
    // Ink is kept as one alpha byte per drawn texel, row by row, cw to a row.
    std::vector<Glyph> glyphs;
    uint32_t cw = 0, ch = 0;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& why) {
        *error = "font line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string kind, a, b;
        if (!(words >> kind) || kind.rfind("//", 0) == 0) continue;
        if (kind == "cell") {
            if (!(words >> a >> b) || !ParseNumber(a, 64, &cw) || !ParseNumber(b, 64, &ch) || !cw || !ch)
                return fail("cell W H (1 to 64)");
            continue;
        }
        if (kind != "glyph") return fail("unknown line " + kind);
        if (!cw) return fail("glyph before cell");
        Glyph g;
        if (!(words >> a >> b) || !ParseNumber(b, 255, &g.advance)) return fail("glyph CHAR ADVANCE");
        if (a.size() == 1)
            g.code = uint8_t(a[0]);
        else if (!ParseNumber(a, 255, &g.code))
            return fail("bad character " + a);
        // A glyph's rows are read raw, so a blank line or one starting with "//" counts as a row
        // here. They advance the line number too, which keeps later error messages right.
        for (uint32_t r = 0; r < ch; ++r) {
            ++number;
            if (!std::getline(in, line)) return fail("the glyph's rows end early");
            while (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() != cw) return fail("a row of " + std::to_string(cw) + " texels expected");
            for (char c : line) {
                if (c != '.' && c != '#' && c != '+') return fail("texels are '.', '+' or '#'");
                // These become alpha in the sheet. Ct32 later halves them, so '#' is stored as 128
                // and '+' as 64.
                g.ink.push_back(c == '#' ? 255 : c == '+' ? 128 : 0);
            }
        }
        glyphs.push_back(std::move(g));
    }
    if (glyphs.empty()) return fail("no glyphs");
    auto pow2 = [](uint32_t n) {
        uint32_t p = 1;
        while (p < n) p <<= 1;
        return p;
    };
    // A drawn row is a frame line: the printer draws two texel rows a frame
    // line, so each drawn row goes on two texel rows and every field shows
    // the whole glyph.
    constexpr uint32_t kPerRow = 16, kTexelRows = 2;
    // The division rounds up: 17 glyphs need two rows of cells. With a cell of 10 x 10 the sheet
    // needs 160 x 40 texels and becomes 256 x 64.
    const uint32_t rows = uint32_t(glyphs.size() + kPerRow - 1) / kPerRow, th = ch * kTexelRows;
    Picture sheet;
    sheet.width = pow2(kPerRow * cw);
    sheet.height = pow2(rows * th);
    // The width cannot exceed 1024, since 16 cells of at most 64 fit exactly; it is the number of
    // glyph rows that can grow too large.
    if (sheet.width > 1024 || sheet.height > 1024) return fail("the glyphs do not fit a 1024 x 1024 sheet");
    // Blank texels are white with alpha 0, so filtering across a glyph's edge changes the alpha
    // and not the colour.
    sheet.rgba.assign(size_t(sheet.width) * sheet.height, 0x00FFFFFFu);
    std::string list;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        // Glyph 17 goes to column 1 of the second row of cells.
        const uint32_t x0 = uint32_t(i % kPerRow) * cw, y0 = uint32_t(i / kPerRow) * th;
        for (uint32_t y = 0; y < th; ++y)
            for (uint32_t x = 0; x < cw; ++x)
                sheet.rgba[size_t(y0 + y) * sheet.width + x0 + x] =
                    0x00FFFFFFu | uint32_t(glyphs[i].ink[size_t(y / kTexelRows) * cw + x]) << 24;
        list += std::to_string(glyphs[i].code) + " " + std::to_string(x0) + " " + std::to_string(y0) + " " +
                std::to_string(cw) + " " + std::to_string(th) + " " + std::to_string(glyphs[i].advance) +
                " " + std::to_string(th) + "\n";
    }
    return AddFont(img, sheet, list, texture, table, error);
}

}  // namespace mkwad
