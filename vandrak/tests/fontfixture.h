// A test font built by mkwad from a glyph sheet and a glyph list: the
// letters of "HELLO WORLD", each 8x16 texels with advance 10, its top half
// one colour and its bottom half another; a space of advance 6 and control
// code 1.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "fontsheet.h"
#include "renderfixture.h"

namespace render_test {

inline const char kTestGlyphs[] =
    "// the test font\n"
    "H 0 0 8 16 10 16\n"
    "E 8 0 8 16 10 16\n"
    "L 16 0 8 16 10 16\n"
    "O 24 0 8 16 10 16\n"
    "W 32 0 8 16 10 16\n"
    "R 40 0 8 16 10 16\n"
    "D 48 0 8 16 10 16\n"
    "32 0 0 0 0 6 0\n"
    "01 64 0 8 16 10 12\n";
inline const char kTestLetters[] = "HELOWRD";
inline u32 TopColour(int k) { return 0xFF000000u | u32(40 + 30 * k) | u32(200 - 25 * k) << 8; }
inline u32 BottomColour(int k) { return 0xFF000000u | u32(30 * k) << 8 | u32(250 - 30 * k) << 16; }
inline int Glyph(char c) { return int(std::strchr(kTestLetters, c) - kTestLetters); }

// The glyph sheet has `count` glyphs side by side, glyph k in TopColour(k)
// over BottomColour(k); `glyphs` lists them.
struct FontWad {
    explicit FontWad(const char* glyphs = kTestGlyphs, int count = 7) {
        mkwad::Image img;
        mkwad::Picture sheet = Solid(128, 32, 0);
        for (int k = 0; k < count; ++k)
            for (u32 y = 0; y < 16; ++y)
                for (u32 x = 0; x < 8; ++x)
                    sheet.rgba[y * 128 + 8 * k + x] = y < 8 ? TopColour(k) : BottomColour(k);
        std::string why;
        EXPECT_TRUE(mkwad::AddFont(img, sheet, glyphs, &texture, &table, &why)) << why;
        file = mkwad::Build(img.Contents());
    }
    u32 texture = 0, table = 0;
    std::vector<u8> file;
};

inline const u8* Str(const char* s) { return reinterpret_cast<const u8*>(s); }

}  // namespace render_test
