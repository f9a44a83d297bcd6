// The tools' PNG reader: what the platform's writer writes comes back in
// either layout; a file whose chunks do not hold together is refused by
// the bounded walk before libpng sees it, and a picture larger than the
// reader takes before anything is allocated for it. (The WAV reader's cases
// are the test kit's, which reads through it.)
#include "tools/media.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ps2/gs.h"
#include "ps2/testing/temp_dir.h"

namespace {

std::vector<uint8_t> WrittenPng(uint32_t w, uint32_t h, std::vector<uint8_t>* rgb) {
    ps2::gs::Picture p;
    p.width = w, p.height = h;
    p.rgb.resize(size_t(w) * h * 3);
    for (size_t i = 0; i < p.rgb.size(); ++i) p.rgb[i] = uint8_t(i * 37 + i / 7);
    if (rgb) *rgb = p.rgb;
    ps2::testing::TempDir dir("media");
    EXPECT_TRUE(ps2::gs::WritePng((dir / "a.png").string(), p));
    const std::string bytes = dir.Read("a.png");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// A big-endian 32-bit word in place (the copy unchanged when too short).
std::vector<uint8_t> With32Be(std::vector<uint8_t> b, size_t at, uint32_t v) {
    if (b.size() < at + 4) return b;
    for (size_t i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
    return b;
}

TEST(ToolsPng, ReadsBackInEitherLayout) {
    std::vector<uint8_t> rgb;
    const std::vector<uint8_t> file = WrittenPng(5, 3, &rgb);
    tools::Png png;
    std::string why;
    ASSERT_TRUE(tools::DecodePng(file.data(), file.size(), tools::PngLayout::kRgb, 5, &png, &why)) << why;
    EXPECT_EQ(png.width, 5u);
    EXPECT_EQ(png.height, 3u);
    EXPECT_EQ(png.pixels, rgb);

    ASSERT_TRUE(tools::DecodePng(file.data(), file.size(), tools::PngLayout::kRgba, 5, &png, &why)) << why;
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < rgb.size(); i += 3)
        rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 0xFF});
    EXPECT_EQ(png.pixels, rgba);
}

TEST(ToolsPng, WrittenPicturesReadBackWithTheirAlpha) {
    ps2::testing::TempDir dir("media");
    tools::Png rgba{3, 2, {}};
    for (uint8_t i = 0; i < 24; ++i) rgba.pixels.push_back(uint8_t(i * 11));
    std::string why;
    ASSERT_TRUE(tools::WritePng((dir / "a.png").string(), tools::PngLayout::kRgba, rgba, &why)) << why;
    tools::Png back;
    ASSERT_TRUE(tools::ReadPng((dir / "a.png").string(), tools::PngLayout::kRgba, 8, &back, &why)) << why;
    EXPECT_EQ(back.width, 3u);
    EXPECT_EQ(back.height, 2u);
    EXPECT_EQ(back.pixels, rgba.pixels);

    // Pixels that do not fill the size (an RGB count given as RGBA) are
    // refused, and nothing is written.
    tools::Png rgb{3, 2, std::vector<uint8_t>(18, 0x80)};
    EXPECT_FALSE(tools::WritePng((dir / "b.png").string(), tools::PngLayout::kRgba, rgb, &why));
    EXPECT_NE(why.find("b.png"), std::string::npos) << why;
    EXPECT_FALSE(std::filesystem::exists(dir / "b.png"));
    EXPECT_TRUE(tools::WritePng((dir / "b.png").string(), tools::PngLayout::kRgb, rgb, &why)) << why;
}

TEST(ToolsPng, BadFilesAreRefused) {
    const std::vector<uint8_t> good = WrittenPng(6, 4, nullptr);
    // The header chunk's body starts at 16; the next chunk's length at 33.
    ASSERT_GT(good.size(), 45u);
    auto edit = [&](size_t at, uint8_t v) {
        std::vector<uint8_t> b = good;
        b[at] = v;
        return b;
    };
    const std::vector<uint8_t> long_chunk = With32Be(good, 33, 0x7FFFFFF0u);
    const std::vector<uint8_t> huge_header =
        With32Be(good, 16, 0x40000000u);  // the width; checksum left wrong
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t maxSide;
        const char* why;
    };
    const Case cases[] = {
        {"empty", {}, 64, "not a PNG file"},
        {"signature", edit(1, 'Q'), 64, "not a PNG file"},
        {"cut_in_header", std::vector<uint8_t>(good.begin(), good.begin() + 28), 64,
         "past the end of the file"},
        {"long_chunk", long_chunk, 64, "past the end of the file"},
        {"no_end_chunk", std::vector<uint8_t>(good.begin(), good.end() - 12), 64,
         "ends before its end chunk"},
        {"header_not_first", edit(15, 'X'), 64, "no header chunk first"},
        {"larger_than_asked", good, 5, "out of range"},
        {"larger_than_any", huge_header, tools::kMaxPngSide, "out of range"},
    };
    for (const Case& c : cases) {
        tools::Png png;
        png.width = 3;
        std::string why;
        EXPECT_FALSE(
            tools::DecodePng(c.bytes.data(), c.bytes.size(), tools::PngLayout::kRgba, c.maxSide, &png, &why))
            << c.name;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
        EXPECT_EQ(png.width, 3u) << c.name;  // untouched
        EXPECT_TRUE(png.pixels.empty()) << c.name;
    }
}

}  // namespace
