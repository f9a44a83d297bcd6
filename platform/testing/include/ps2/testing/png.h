// ReadPng: a PNG file (a frame the session wrote with --png, a picture
// from ps2::gs::WritePng) as an RGB picture, for end-to-end checks.
//
//   ps2::gs::Picture frame;
//   ASSERT_TRUE(ps2::testing::ReadPng(out / "frame_000060.png", &frame));
//   EXPECT_EQ(frame.Hash(), kTitleScreen);
//
// Any colour type is read as 8-bit RGB (alpha dropped). A file that is not
// a whole, valid PNG, or one larger than kMaxPngSide a side, is refused:
// false, with the reason in *error when given.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "ps2/gs.h"

namespace ps2::testing {

inline constexpr uint32_t kMaxPngSide = 8192;

bool ReadPng(const std::string& path, gs::Picture* picture, std::string* error = nullptr);

// One pixel of a picture as the GS stores a 32-bit pixel, alpha dropped:
// red in the low byte, then green, then blue.
inline uint32_t PixelRgb(const gs::Picture& picture, uint32_t x, uint32_t y) {
    const uint8_t* c = picture.At(x, y);
    return uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16;
}

// Every pixel of a picture against want(x, y) (as PixelRgb gives it): ""
// when all match, else how many do not and the first three of them, each
// as "(x,y): got 0xBBGGRR want 0xBBGGRR".
template <typename Want>
std::string ComparePicture(const gs::Picture& picture, Want&& want) {
    std::string why;
    int wrong = 0;
    for (uint32_t y = 0; y < picture.height; ++y)
        for (uint32_t x = 0; x < picture.width; ++x) {
            const uint32_t got = PixelRgb(picture, x, y), expected = want(x, y);
            if (got == expected || ++wrong > 3) continue;
            char line[80];
            std::snprintf(line, sizeof line, " (%u,%u): got 0x%06X want 0x%06X", x, y, got, expected);
            why += line;
        }
    return wrong ? std::to_string(wrong) + " pixels differ:" + why : "";
}

}  // namespace ps2::testing
