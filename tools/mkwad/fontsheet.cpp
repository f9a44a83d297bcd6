#include "fontsheet.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace mkwad {

namespace {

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
        if (ch.size() == 1)
            code = uint8_t(ch[0]);
        else if (!ParseNumber(ch, 255, &code))
            return fail("bad character " + ch);
        uint32_t v[6];
        std::string w;
        for (uint32_t& x : v)
            if (!(words >> w) || !ParseNumber(w, 4096, &x)) return fail("CHAR X Y W H ADVANCE HEIGHT");
        if (words >> w) return fail("extra words");
        const uint32_t x = v[0], y = v[1], gw = v[2], gh = v[3];
        if (x + gw > sheetW || y + gh > sheetH) return fail("the rectangle leaves the sheet");
        if (seen[code]) return fail("character " + std::to_string(code) + " listed twice");
        seen[code] = true;
        const int32_t ints[2] = {int32_t(v[4]), int32_t(v[5])};
        const float fractions[4] = {float(x) / float(sheetW), float(y) / float(sheetH),
                                    float(x + gw) / float(sheetW), float(y + gh) / float(sheetH)};
        uint8_t* rec = table->data() + size_t(code) * kGlyphRecordBytes;
        std::memcpy(rec, ints, 8);
        std::memcpy(rec + 8, fractions, 16);
    }
    return true;
}

bool AddFont(Image& img, const Picture& sheet, const std::string& glyphs, uint32_t* texture, uint32_t* table,
             std::string* error) {
    std::vector<uint8_t> records;
    if (!ParseGlyphList(glyphs, sheet.width, sheet.height, &records, error)) return false;
    TextureDesc desc;
    desc.psm = PSMCT32;
    desc.picture.width = sheet.width;
    desc.picture.height = sheet.height;
    desc.picture.rgba.reserve(sheet.rgba.size());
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

}  // namespace mkwad
