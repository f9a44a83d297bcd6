/*
 * Tests image shrinking, palette quantisation and pixel-format conversion against values worked
 * out by hand. Small 32-bit images are built from literal colours, passed to the engine, and the
 * resulting bytes compared with expected ones. The quantiser tests follow one order of calls:
 * initialise, add an image, resolve the palette, match pixels to entries, then terminate. Matching
 * reads the state that resolving left in the quantiser, so it must come between those two steps.
 * The quantiser's depth is set apart from any one quantiser, so a test that changes it has to put
 * it back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "driver/common/vximageconv.h"
#include "driver/common/vxpalquant.h"
#include "testsupport.h"
#include "vximage.h"

using namespace vxtest;

namespace palquant_test {
namespace {

class Resample : public EngineTest {};
class PalQuant : public EngineTest {};
class Converters : public EngineTest {};

// Copies the colours row by row through the stride, because rows may be longer than 4 * w bytes.
// The list needs at least w * h entries, and the caller destroys the image.
VxImage *rgba(VxInt32 w, VxInt32 h, const std::vector<VxRGBA> &pixels)
{
    VxImage *image = VxImageCreate(w, h, 32);
    VxImageAllocatePixels(image);
    for (VxInt32 i = 0; i < w * h; i++) {
        std::memcpy(image->pixels + (i / w) * image->stride + 4 * (i % w), &pixels[size_t(i)], 4);
    }
    return image;
}

// Steps 4 bytes per pixel, so it is valid for 32-bit images only.
const VxUInt8 *at(const VxImage *image, VxInt32 x, VxInt32 y)
{
    return image->pixels + y * image->stride + 4 * x;
}

TEST_F(Resample, AreaAveragesInFixedPoint)
{
    // The expected reds are area averages with the fraction dropped. In the first case 3 * 255 / 4
    // = 191.25 gives 191. In the second each output pixel covers 1.5 source pixels: (0 + 127.5) /
    // 1.5 = 85 and (127.5 + 90) / 1.5 = 145.
    struct Case {
        const char *name;
        VxInt32 w, h;
        std::vector<VxRGBA> in;
        VxInt32 ow, oh;
        std::vector<VxUInt8> reds;
    } cases[] = {
        // The second column and row weigh 65535/65536 of the first.
        {"2x2 to 1x1",
         2,
         2,
         {{0, 0, 0, 0}, {255, 0, 0, 0}, {255, 0, 0, 0}, {255, 0, 0, 0}},
         1,
         1,
         {191}},
        {"3x1 to 2x1", 3, 1, {{0, 0, 0, 0}, {255, 0, 0, 0}, {90, 0, 0, 0}}, 2, 1, {85, 145}},
        {"same size", 2, 1, {{7, 0, 0, 0}, {250, 0, 0, 0}}, 2, 1, {7, 250}},
        {"1x1 to 2x2", 1, 1, {{33, 0, 0, 0}}, 2, 2, {33, 33, 33, 33}},
    };
    for (const Case &c : cases) {
        VxImage *source = rgba(c.w, c.h, c.in);
        // The flag is set by hand to check that the resampled image inherits it.
        source->flags |= vxIMAGEGAMMACORRECTED;
        VxImage *out = VxImageCreateResample(source, c.ow, c.oh);
        ASSERT_NE(out, nullptr) << c.name;
        EXPECT_TRUE(out->flags & vxIMAGEGAMMACORRECTED) << c.name;
        for (VxInt32 i = 0; i < c.ow * c.oh; i++) {
            EXPECT_EQ(at(out, i % c.ow, i / c.ow)[0], c.reds[size_t(i)]) << c.name << " " << i;
        }
        VxImageDestroy(out);
        VxImageDestroy(source);
    }

    // A palettised source goes through a 32-bit copy.
    VxImage *indexed = VxImageCreate(2, 1, 4);
    VxImageAllocatePixels(indexed);
    std::memset(indexed->palette, 0, 64);
    // Byte 4 is the red of entry 1, and both pixels use that entry, so their average must be
    // exactly 200.
    indexed->palette[4] = 200;
    indexed->pixels[0] = indexed->pixels[1] = 1;
    VxImage *out = VxImageCreateResample(indexed, 1, 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(at(out, 0, 0)[0], 200);
    VxImageDestroy(out);
    // Makes an allocation fail during the resample, which must then return null. The counter is
    // set back to -1 and the pending error taken before the test goes on.
    MemoryCounter::failAfter = 1;
    EXPECT_EQ(VxImageCreateResample(indexed, 1, 1), nullptr);
    MemoryCounter::failAfter = -1;
    takeError();
    VxImageDestroy(indexed);
}

TEST_F(PalQuant, FewColoursAreKeptExactly)
{
    std::vector<VxRGBA> pixels;
    std::set<VxUInt32> colours;
    for (int i = 0; i < 10; i++) {
        // Reds step by 8, so even with only the top five bits kept (8 * i >> 3 = i) no two colours
        // share a cell. The alternating alpha shows that it is carried into the palette too.
        VxRGBA c{VxUInt8(8 * i), VxUInt8(248 - 16 * i), VxUInt8(64), VxUInt8(i % 2 ? 255 : 128)};
        pixels.push_back(c);
        pixels.push_back(c);
        VxUInt32 packed;
        std::memcpy(&packed, &c, 4);
        colours.insert(packed);
    }
    VxImage *image = rgba(20, 1, pixels);
    VxPalQuant q;
    ASSERT_TRUE(_vxPalQuantInit(&q));
    _vxPalQuantAddImage(&q, image, 1.0f);
    VxUInt8 palette[64];
    // The filler is not zero, so the zeros expected from byte 40 on must have been written by the
    // resolve call: 10 entries fill 40 bytes and the other 6 are cleared.
    std::memset(palette, 0xEE, sizeof(palette));
    EXPECT_EQ(_vxPalQuantResolvePalette(palette, 16, &q), 10);
    // Compared as sets, since the order of the palette entries is not part of the check.
    std::set<VxUInt32> got;
    for (int i = 0; i < 10; i++) {
        VxUInt32 packed;
        std::memcpy(&packed, palette + 4 * i, 4);
        got.insert(packed);
    }
    EXPECT_EQ(got, colours);
    for (int i = 40; i < 64; i++) {
        EXPECT_EQ(palette[i], 0) << i;
    }
    VxUInt8 indices[20];
    _vxPalQuantMatchImage(indices, 20, 8, 0, &q, image);
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(std::memcmp(palette + 4 * indices[i], &pixels[size_t(i)], 4), 0) << i;
    }
    _vxPalQuantTerm(&q);
    VxImageDestroy(image);
}

TEST_F(PalQuant, ManyColoursSplitIntoBoxes)
{
    std::vector<VxRGBA> pixels;
    for (int i = 0; i < 300; i++) {
        // i % 32 and i / 32 together identify i, so all 300 colours differ even after the low
        // three bits are dropped. With 256 entries some must share a box.
        pixels.push_back(
            {VxUInt8((i % 32) * 8), VxUInt8((i / 32) * 8), VxUInt8((i % 7) * 32), 255});
    }
    VxImage *image = rgba(30, 10, pixels);
    VxPalQuant q;
    ASSERT_TRUE(_vxPalQuantInit(&q));
    _vxPalQuantAddImage(&q, image, 1.0f);
    VxUInt8 palette[1024];
    EXPECT_EQ(_vxPalQuantResolvePalette(palette, 256, &q), 256);
    std::vector<VxUInt8> indices(300);
    _vxPalQuantMatchImage(indices.data(), 30, 8, 0, &q, image);
    // Box bounds are in reduced channel units, so each 8-bit channel is shifted down first. At
    // depth 5 the shift is 3 and a red of 248 becomes 31.
    const int shift = 8 - _vxPalQuantGetDepth();
    for (int i = 0; i < 300; i++) {
        const VxPalQuantBox &box = q.boxes[indices[size_t(i)]];
        const VxUInt8 *c = &pixels[size_t(i)].red;
        // Walks red, green, blue and alpha as consecutive bytes. The lower bound belongs to the
        // box and the upper one does not.
        for (int k = 0; k < 4; k++) {
            EXPECT_GE(c[k] >> shift, box.min[k]) << i;
            EXPECT_LT(c[k] >> shift, box.max[k]) << i;
        }
    }
    _vxPalQuantTerm(&q);
    VxImageDestroy(image);
}

TEST_F(PalQuant, PackedNibblesKeepTheOtherHalf)
{
    VxImage *image = rgba(3, 1, {{0, 0, 0, 255}, {255, 255, 255, 255}, {255, 0, 0, 255}});
    VxPalQuant q;
    ASSERT_TRUE(_vxPalQuantInit(&q));
    _vxPalQuantAddImage(&q, image, 1.0f);
    VxUInt8 palette[64];
    ASSERT_EQ(_vxPalQuantResolvePalette(palette, 16, &q), 3);
    VxUInt8 unpacked[3];
    _vxPalQuantMatchImage(unpacked, 3, 4, 0, &q, image);
    // Two pixels go into a byte, the first in the low nibble. 0xAB is replaced whole, but the
    // third pixel fills only the low half of 0xCD, so its 0xC stays.
    VxUInt8 packed[2] = {0xAB, 0xCD};
    _vxPalQuantMatchImage(packed, 2, 4, 1, &q, image);
    EXPECT_EQ(packed[0], VxUInt8(unpacked[0] | (unpacked[1] << 4)));
    EXPECT_EQ(packed[1], VxUInt8(0xC0 | unpacked[2]));

    // A colour never added takes entry 0.
    VxImage *stranger = rgba(1, 1, {{0, 128, 64, 3}});
    VxUInt8 index = 0x77;
    _vxPalQuantMatchImage(&index, 1, 8, 0, &q, stranger);
    EXPECT_EQ(index, 0);
    _vxPalQuantTerm(&q);
    VxImageDestroy(stranger);
    VxImageDestroy(image);

    // Depth 0: the root is the only leaf.
    ASSERT_TRUE(_vxPalQuantSetDepth(0));
    // A depth of 8 is refused and leaves 0 in force, as the single palette entry below confirms.
    EXPECT_FALSE(_vxPalQuantSetDepth(8));
    VxImage *two = rgba(2, 1, {{100, 0, 0, 255}, {200, 0, 0, 255}});
    ASSERT_TRUE(_vxPalQuantInit(&q));
    _vxPalQuantAddImage(&q, two, 1.0f);
    EXPECT_EQ(_vxPalQuantResolvePalette(palette, 4, &q), 1);
    // Both colours fall into the one leaf, so red is (100 + 200) / 2 = 150.
    EXPECT_EQ(palette[0], 150);
    _vxPalQuantTerm(&q);
    VxImageDestroy(two);
    // The depth outlives the quantiser, so it is restored for later tests.
    _vxPalQuantSetDepth(5);
}

TEST_F(Converters, AlphaAnalysis)
{
    VxImage *eight = VxImageCreate(2, 1, 8);
    VxImageAllocatePixels(eight);
    std::memset(eight->palette, 0, 1024);
    // Alpha is the fourth byte of an entry, so entries 0, 1 and 2 get 250, 10 and 100. For
    // palettes 250 passes as opaque and 10 as clear, while 100 is in between. Only entries that
    // pixels use count: the rest have alpha 0, yet the last palette check is opaque.
    eight->palette[3] = 250;
    eight->palette[7] = 10;
    eight->palette[11] = 100;
    eight->pixels[0] = 0;
    eight->pixels[1] = 1;
    EXPECT_EQ(_vxImageAnalyseAlpha(eight), vxIMAGEALPHAMASKED);
    eight->pixels[1] = 2;
    EXPECT_EQ(_vxImageAnalyseAlpha(eight), vxIMAGEALPHAPARTIAL);
    eight->pixels[1] = 0;
    EXPECT_EQ(_vxImageAnalyseAlpha(eight), vxIMAGEALPHAOPAQUE);
    // A 32-bit image gets no such tolerance: 254 is already partial.
    VxImage *wide = rgba(1, 1, {{0, 0, 0, 254}});
    EXPECT_EQ(_vxImageAnalyseAlpha(wide), vxIMAGEALPHAPARTIAL);
    at(wide, 0, 0);
    wide->pixels[3] = 255;
    EXPECT_EQ(_vxImageAnalyseAlpha(wide), vxIMAGEALPHAOPAQUE);
    VxImageDestroy(wide);
    VxImageDestroy(eight);
}

TEST_F(Converters, PackedLayoutsAndMipWriters)
{
    VxImage *image = rgba(2, 1, {{0xF8, 0x84, 0x18, 0xFF}, {0x10, 0x20, 0x30, 0x00}});
    // The packed values show the channel order and the bits kept. For 1555 the channels become 31,
    // 16 and 3, so 0x8000 + (31 << 10) + (16 << 5) + 3 = 0xFE03. Green then reads back as 16 << 3
    // = 0x80, having lost its low bits, while 4444 repeats its nibble, so 8 returns as 0x88.
    struct Case {
        const char *name;
        VxBool (*to)(VxUInt8 *, VxInt32, const VxImage *);
        VxImage *(*from)(VxImage *, const VxUInt8 *, VxInt32);
        VxUInt32 first; // packed value of pixel 0
        VxRGBA back;    // pixel 0 read back
    } cases[] = {
        {"8888",
         _vxImageToRaster8888,
         _vxImageFromRaster8888,
         0xFFF88418u,
         {0xF8, 0x84, 0x18, 0xFF}},
        {"888", _vxImageToRaster888, _vxImageFromRaster888, 0xFFF88418u, {0xF8, 0x84, 0x18, 0xFF}},
        {"1555", _vxImageToRaster1555, _vxImageFromRaster1555, 0xFE03u, {0xF8, 0x80, 0x18, 0xFF}},
        {"565", _vxImageToRaster565, _vxImageFromRaster565, 0xFC23u, {0xF8, 0x84, 0x18, 0xFF}},
        {"4444", _vxImageToRaster4444, _vxImageFromRaster4444, 0xFF81u, {0xFF, 0x88, 0x11, 0xFF}},
    };
    for (const Case &c : cases) {
        VxUInt8 raster[16] = {};
        ASSERT_TRUE(c.to(raster, 8, image)) << c.name;
        VxUInt32 first = 0;
        // Copies 2 bytes for the 16-bit layouts and 4 for the others. The upper half stays zero,
        // which relies on little-endian order.
        std::memcpy(&first, raster, c.first > 0xFFFF ? 4 : 2);
        EXPECT_EQ(first, c.first) << c.name;
        VxImage *back = rgba(2, 1, {{}, {}});
        c.from(back, raster, 8);
        EXPECT_EQ(std::memcmp(at(back, 0, 0), &c.back, 4), 0) << c.name;
        VxImageDestroy(back);
    }
    // The writer must refuse a source that is not 32 bits deep. The true depth is restored before
    // the image is destroyed.
    image->depth = 16;
    VxUInt8 none[16];
    EXPECT_FALSE(_vxImageToRaster8888(none, 8, image));
    image->depth = 32;
    VxImageDestroy(image);

    // A 2-level shift on 16 x 16 writes 4 x 4 means of 16 pixels.
    std::vector<VxRGBA> pixels;
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 16; x++) {
            pixels.push_back({VxUInt8(x * 16), VxUInt8(y * 16), VxUInt8((x / 4) * 10), 255});
        }
    }
    VxImage *big = rgba(16, 16, pixels);
    VxUInt32 mip[4][4];
    std::memset(mip, 0, sizeof(mip));
    ASSERT_TRUE(_vxImageToRasterMip8888(reinterpret_cast<VxUInt8 *>(mip), 16, big, 2));
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 4; x++) {
            // Red in a block averages 16 * (4x + 1.5) = 64x + 24, and green does the same with y.
            // Blue is constant inside a block, so it stays 10x.
            VxUInt32 want = 0xFF000000u | VxUInt32((x * 64 + 24) << 16) |
                            VxUInt32((y * 64 + 24) << 8) | VxUInt32(x * 10);
            EXPECT_EQ(mip[y][x], want) << x << "," << y;
        }
    }
    VxImageDestroy(big);
}

TEST_F(Converters, NearestPaletteEntry)
{
    const VxRGBA palette[6] = {{10, 10, 10, 255}, {200, 0, 0, 255}, {0, 200, 0, 255},
                               {0, 0, 200, 255},  {90, 90, 90, 0},  {10, 10, 10, 255}};
    const VxRGBA grey{12, 10, 10, 255};
    // Entries 0 and 5 are identical, so this also checks that the first of equals wins.
    EXPECT_EQ(_vxPaletteFindNearest(palette, &grey, 6), 0);
    const VxRGBA green{0, 180, 20, 255};
    EXPECT_EQ(_vxPaletteFindNearest(palette, &green, 6), 2);
    // With no entries to search the result is still 0.
    EXPECT_EQ(_vxPaletteFindNearest(palette, &green, 0), 0);
}

} // namespace

} // namespace palquant_test
