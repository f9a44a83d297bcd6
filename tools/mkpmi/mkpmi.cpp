// mkpmi: PMI images from pixels, and the title screen's set.
#include "mkpmi.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "base/align.h"
#include "ps2/gs_regs.h"

namespace mkpmi {

// Glyph n's character: A-Z, 0-9, then the punctuation; 50 is empty, 51 the
// control code 24 (drawn as '<'), 52 the underscore, 53 the at sign.
const char kGlyphChars[64] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N',  'O', 'P',
                              'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', '0', '1', '2', '3',  '4', '5',
                              '6', '7', '8', '9', '!', '?', '-', '+', '/', '%', '(', ')', ',', '\'', '"', '*',
                              '.', ':', 0,   '<', '_', '@', 0,   0,   0,   0,   0,   0,   0,   0,    0,   0};

namespace {

// The palette, or the pixels where there is none, begins at this offset.
constexpr uint32_t kHeaderBytes = 32;
namespace psm = ps2::gs::psm;

// Stores little-endian, whatever the host's order; b must already reach past at + 1.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// The smallest l with 2^l >= v: 1 gives 0, 200 and 256 both give 8. Write's limit of 1024 keeps
// the result at 10 or below.
uint8_t Log2Up(uint32_t v) {
    uint8_t l = 0;
    while ((1u << l) < v) ++l;
    return l;
}

// The GS's alpha: 0x80 opaque.
uint8_t GsAlpha(uint8_t a) { return uint8_t((a * 128 + 127) / 255); }

// Red in the lowest byte, alpha in the highest and already scaled for the GS: opaque white is
// 0x80FFFFFF.
uint32_t Ct32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(GsAlpha(p[3])) << 24;
}

}  // namespace

// Returns the whole file's bytes, or an empty vector with *error set. The size test makes sure the
// buffer holds exactly w * h pixels, which the indexing below relies on.
std::vector<uint8_t> Write(const Image& image, int bits, std::string* error) {
    const uint32_t w = image.width, h = image.height;
    if (w == 0 || h == 0 || w > 1024 || h > 1024 || image.rgba.size() != size_t(w) * h * 4) {
        *error = "image size";
        return {};
    }
    std::vector<uint8_t> out(kHeaderBytes, 0);
    Put32(out, 4, kHeaderBytes - 8);  // the data right after the header
    Put16(out, 12, w);
    Put16(out, 14, h);
    out[16] = uint8_t(bits);
    out[18] = Log2Up(w);
    out[19] = Log2Up(h);
    const size_t pixels = size_t(w) * h;
    switch (bits) {
    case 32:
        for (size_t i = 0; i < pixels; ++i) {
            const uint32_t v = Ct32(&image.rgba[i * 4]);
            for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
        }
        break;
    case 16:
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t* p = &image.rgba[i * 4];
            // Five bits a channel, red lowest, and one alpha bit set from 128 up. (200, 170, 110,
            // 255) gives 25 | 21 << 5 | 13 << 10 | 0x8000 = 0xB6B9, stored as B9 B6.
            const uint32_t v =
                (p[0] >> 3) | (p[1] >> 3) << 5 | (p[2] >> 3) << 10 | (p[3] >= 128 ? 0x8000 : 0);
            out.push_back(uint8_t(v));
            out.push_back(uint8_t(v >> 8));
        }
        break;
    case 8:
    case 4: {
        const size_t entries = bits == 8 ? 256 : 16;
        // Colours are numbered in order of first appearance, compared after the alpha is scaled.
        // Two pixels whose alphas scale to the same value, such as 253 and 254, therefore share an
        // entry if their RGB is equal.
        std::map<uint32_t, uint32_t> index;
        std::vector<uint32_t> palette;
        std::vector<uint8_t> indices(pixels);
        for (size_t i = 0; i < pixels; ++i) {
            const uint32_t c = Ct32(&image.rgba[i * 4]);
            auto [it, fresh] = index.emplace(c, uint32_t(palette.size()));
            if (fresh) palette.push_back(c);
            // The cast would wrap beyond 256 colours, but the check after the loop then discards
            // the indices.
            indices[i] = uint8_t(it->second);
        }
        if (palette.size() > entries) {
            *error = "more than " + std::to_string(entries) + " colours";
            return {};
        }
        // The palette is always stored at full length, its spare entries zero.
        palette.resize(entries, 0);
        out[20] = psm::CT32;
        out[27] = bits == 8 ? psm::T8 : psm::T4;
        // The GS keeps an 8-bit palette with entries 8-15 and 16-23 of every
        // 32 swapped: stored so, index i finds colour i.
        for (size_t i = 0; i < entries; ++i) {
            // Exchanges bits 3 and 4 of i: position 8 takes colour 16 and position 16 takes colour
            // 8, while 24 stays put. A 16-entry palette is stored in plain order.
            const size_t from = bits == 8 ? ((i & ~size_t(0x18)) | (i & 0x08) << 1 | (i & 0x10) >> 1) : i;
            for (int k = 0; k < 4; ++k) out.push_back(uint8_t(palette[from] >> (8 * k)));
        }
        out.resize(kHeaderBytes + AlignUp(entries * 4, 16), 0);
        // The palette's size in bytes: 1024 for 8 bits, 64 for 4.
        Put16(out, 22, uint32_t(AlignUp(entries * 4, 16)));
        if (bits == 8) {
            out.insert(out.end(), indices.begin(), indices.end());
        } else {
            // The earlier pixel goes into the low half of the byte: indices 3 and 10 give 0xA3.
            // Pairs run on across row ends, so only an odd total leaves the last high half zero.
            for (size_t i = 0; i < pixels; i += 2)
                out.push_back(uint8_t(indices[i] | (i + 1 < pixels ? indices[i + 1] << 4 : 0)));
        }
        break;
    }
    default: *error = "bits a pixel: 32, 16, 8 or 4"; return {};
    }
    // Only the part after the header is measured, and the filler is zero.
    out.resize(kHeaderBytes + AlignUp(out.size() - kHeaderBytes, 16), 0);  // whole quadwords
    return out;
}

// Draws the glyphs into a 256 x 256 image of 8 x 8 cells, in two passes: find the largest size at
// which every glyph fits, then render at it. Failure returns an image of width 0 with *error set.
Image FontGrid(const std::string& fontPath, std::string* error, GridType* type) {
    constexpr int kCell = 32, kMargin = 1, kInside = kCell - 2 * kMargin, kLargest = 30;
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, fontPath.c_str(), 0, &face)) {
        *error = "cannot open the face " + fontPath;
        if (lib) FT_Done_FreeType(lib);
        return {};
    }
    // The extent of all glyphs about their pen line at a size: rows above it
    // (ascent), rows below it (descent) and the widest bitmap.
    auto fits = [&](int pixels, int* ascent) {
        // Setting the size changes the face itself, so the last call of `fits` decides the size
        // the drawing pass uses.
        if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixels))) return false;
        int above = 0, below = 0, widest = 0;
        for (char c : kGlyphChars) {
            // A character that can't be loaded is passed over rather than failing the size.
            if (!c || FT_Load_Char(face, FT_ULong(uint8_t(c)), FT_LOAD_RENDER)) continue;
            const FT_GlyphSlot g = face->glyph;
            if (!g->bitmap.rows || !g->bitmap.width) continue;
            above = std::max(above, g->bitmap_top);
            below = std::max(below, int(g->bitmap.rows) - g->bitmap_top);
            widest = std::max(widest, int(g->bitmap.width));
        }
        *ascent = above;
        // Height is tested as the greatest ascent plus the greatest descent, not per glyph,
        // because all cells share one baseline.
        return above + below <= kInside && widest <= kInside;
    };
    int pixels = kLargest, ascent = 0;
    while (pixels > 8 && !fits(pixels, &ascent)) --pixels;
    // The loop stops at 8 without having tried it, so this call tests that size; for a larger one
    // it merely repeats the successful test.
    if (!fits(pixels, &ascent)) {
        *error = "the face's glyphs do not fit a 32 x 32 cell";
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
        return {};
    }
    Image img;
    img.width = img.height = 256;
    img.rgba.assign(size_t(256) * 256 * 4, 0);
    // Every pixel is white with alpha 0; the glyphs below write alpha alone.
    for (size_t i = 0; i < img.rgba.size(); i += 4) img.rgba[i] = img.rgba[i + 1] = img.rgba[i + 2] = 255;
    // The tallest glyph's top on the first row inside the margin.
    const int baseline = kMargin + ascent;
    for (int n = 0; n < 64; ++n) {
        // Empty slots and characters that fail to load leave their cell transparent.
        if (!kGlyphChars[n] || FT_Load_Char(face, FT_ULong(uint8_t(kGlyphChars[n])), FT_LOAD_RENDER))
            continue;
        const FT_GlyphSlot g = face->glyph;
        const FT_Bitmap& b = g->bitmap;
        const int cellX = (n % 8) * kCell, cellY = (n / 8) * kCell;
        // Each glyph is centred across its cell by its bitmap's width but placed on the common
        // baseline vertically. Glyph 10 has its cell at (64, 32); a bitmap 20 wide starts 6 pixels
        // in, at x = 70.
        const int ox = cellX + (kCell - int(b.width)) / 2, oy = cellY + baseline - g->bitmap_top;
        // The rendered bitmap holds one coverage byte a pixel, which becomes the alpha. Rows are
        // stepped by the pitch, since they may be padded beyond the width. The limits checked by
        // `fits` keep these writes inside the cell.
        for (unsigned y = 0; y < b.rows; ++y)
            for (unsigned x = 0; x < b.width; ++x)
                img.rgba[(size_t(oy + int(y)) * 256 + size_t(ox + int(x))) * 4 + 3] =
                    b.buffer[size_t(y) * size_t(std::abs(b.pitch)) + x];
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    // Optional: a caller that passes null just doesn't learn the size and baseline.
    if (type) *type = {pixels, baseline};
    return img;
}

// A white ellipse fading from the centre to nothing where it touches the image's edges; the
// corners stay transparent.
Image Glow() {
    Image img;
    img.width = 64;
    img.height = 32;
    img.rgba.resize(size_t(64) * 32 * 4);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            // Measured from pixel centres and scaled to half the width and height. Pixel (32, 16)
            // has d = 0.035, level 60 and alpha 242.
            const float dx = (float(x) + 0.5f - 32) / 32, dy = (float(y) + 0.5f - 16) / 16;
            const float d = std::sqrt(dx * dx + dy * dy);
            // 64 levels: the glow fits an 8-bit palette.
            const int level = int(std::clamp(1.0f - d, 0.0f, 1.0f) * 63.0f);
            uint8_t* p = &img.rgba[(size_t(y) * 64 + x) * 4];
            p[0] = p[1] = p[2] = 255;
            p[3] = uint8_t(level * 255 / 63);
        }
    return img;
}

// One opaque colour throughout, so it fits any of Write's formats.
Image Bar(uint8_t r, uint8_t g, uint8_t b, uint32_t width, uint32_t height) {
    Image img;
    img.width = width;
    img.height = height;
    img.rgba.resize(size_t(width) * height * 4);
    for (size_t i = 0; i < img.rgba.size(); i += 4) {
        img.rgba[i] = r;
        img.rgba[i + 1] = g;
        img.rgba[i + 2] = b;
        img.rgba[i + 3] = 255;
    }
    return img;
}

// Stops at the first failure and leaves files already written in place. outDir must exist, as
// opening a stream doesn't create directories.
bool WriteTitleSet(const std::string& fontPath, const std::string& outDir, std::string* error) {
    const Image font = FontGrid(fontPath, error);
    // FontGrid has already set *error.
    if (font.width == 0) return false;
    // All four images are made before the first file is opened, so an unusable font writes
    // nothing.
    const struct {
        const char* name;
        Image image;
        int bits;
    } files[] = {
        {"FONT1.PMI", font, 32},
        {"SGLOWWD.PMI", Glow(), 8},
        {"BLKBAR.PMI", Bar(0, 0, 0, 32, 32), 4},
        {"WHTBAR.PMI", Bar(255, 255, 255, 32, 2), 16},
    };
    for (const auto& f : files) {
        const std::vector<uint8_t> bytes = Write(f.image, f.bits, error);
        if (bytes.empty()) return false;
        std::ofstream out(outDir + "/" + f.name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) {
            *error = "cannot write " + outDir + "/" + f.name;
            return false;
        }
    }
    return true;
}

}  // namespace mkpmi
