// Textures reaching the GS: the texture cache and its uploads, rasters
// drawn onto the camera as textured sprites, clears and clips.
#include "sky2_fixture.h"

#include <array>
#include <cstring>

#include "base/align.h"
#include "plcore/vxmemory.h"
#include "ps2/addr.h"
#include "skyblit.h"
#include "skyimage.h"
#include "skylock.h"
#include "skytexcache.h"
#include "vximage.h"

namespace sky2_texture_test {
namespace {

using namespace skytest;

// Packs a screen pixel as 0xRRGGBB and drops its alpha. Texels have red in the low byte, so
// expected values go through PictureOf first.
uint32_t Rgb(const ps2::gs::Picture &p, uint32_t x, uint32_t y)
{
    const uint8_t *c = p.At(x, y);
    return uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
}

// One frame: clear to black, `draw` onto the camera raster, show it and
// wait for the picture.
const ps2::gs::Picture &DrawFrame(Camera &cam, const std::function<void()> &draw)
{
    const VxRGBA black{0, 0, 0, 255};
    // Read before any drawing, so that the wait below is for this frame's flip and not for one
    // already counted.
    const uint64_t before = vxSkyDMA.flipsPerformed;
    EXPECT_TRUE(VxCameraBeginUpdate(cam.camera));
    EXPECT_TRUE(VxCameraClear(cam.camera, const_cast<VxRGBA *>(&black), 3));
    // Raster drawing goes to the raster on top of the context stack; the matching pop must come
    // before EndUpdate and the flip.
    EXPECT_NE(VxRasterPushContext(cam.colour), nullptr);
    draw();
    EXPECT_NE(VxRasterPopContext(), nullptr);
    EXPECT_TRUE(VxCameraEndUpdate(cam.camera));
    EXPECT_TRUE(VxCameraShowRaster(cam.camera, nullptr, 0));
    WaitForFlips(before + 1);
    // The flip changes which buffer is shown; two vertical syncs then pass before the last picture
    // is fetched.
    sceGsSyncV(0);
    sceGsSyncV(0);
    return ps2::gs::ConsoleGs()->LastPicture();
}

// An opaque 32-bit texel (alpha 0x80) of a pattern.
uint32_t Pattern(uint32_t x, uint32_t y, uint32_t seed)
{
    // Red and green step by 4 from texel to texel, so a sprite shifted by one texel fails an exact
    // comparison. With seed 1, texel (2, 3) has r = 45, g = 23 and b = 9, which makes 0x8009172D.
    const uint32_t r = (x * 4 + seed * 37) & 0xFF, g = (y * 4 + seed * 11) & 0xFF,
                   b = ((x ^ y) * 8 + seed) & 0xFF;
    return 0x80000000u | b << 16 | g << 8 | r;
}

// Compares red, green and blue one by one, so a carry between channels cannot hide a difference;
// the top byte is ignored.
void ExpectNearRgb(uint32_t got, uint32_t want, int tolerance)
{
    for (int shift : {0, 8, 16}) {
        EXPECT_NEAR(int((got >> shift) & 0xFF), int((want >> shift) & 0xFF), tolerance)
            << std::hex << got << " for " << want;
    }
}

// Fills the texels through cpPixels without a lock, which works because 32-bit texels are kept in
// plain order. The caller destroys the raster.
VxRaster *PatternTexture(uint32_t w, uint32_t h, uint32_t seed)
{
    VxRaster *r = VxRasterCreate(VxInt32(w), VxInt32(h), 32, vxRASTERTYPETEXTURE | 0x500);
    EXPECT_NE(r, nullptr);
    if (r == nullptr) {
        return nullptr;
    }
    for (uint32_t y = 0; y < h; y++) {
        // Rows are found through the stride, which is in bytes and need not be the width times 4.
        auto *row = reinterpret_cast<uint32_t *>(r->cpPixels + size_t(y) * uint32_t(r->stride));
        for (uint32_t x = 0; x < w; x++) {
            row[x] = Pattern(x, y, seed);
        }
    }
    return r;
}

// Exchanges red and blue and drops alpha: texel 0x80112233 is seen on screen as 0x332211.
uint32_t PictureOf(uint32_t texel)
{
    return (texel & 0xFF) << 16 | (texel & 0xFF00) | ((texel >> 16) & 0xFF);
}

TEST(SkyTexture, A32BitTextureDrawnAsASpriteShowsItsTexels)
{
    OnConsole(77, [] {
        Camera cam;
        VxRaster *tex = PatternTexture(64, 64, 1);
        ASSERT_NE(tex, nullptr);
        const ps2::gs::Picture &p =
            DrawFrame(cam, [&] { ASSERT_NE(VxRasterRender(tex, 100, 50), nullptr); });
        ASSERT_EQ(p.width, 640u);
        for (uint32_t y = 0; y < 64; y++) {
            for (uint32_t x = 0; x < 64; x++) {
                SCOPED_TRACE(testing::Message() << "texel " << x << ", " << y);
                ExpectNearRgb(Rgb(p, 100 + x, 50 + y), PictureOf(Pattern(x, y, 1)), 0);
                // The comparison does not stop the test by itself; leaving here reports the first
                // wrong texel instead of up to 4096.
                if (HasFailure()) {
                    return;
                }
            }
        }
        // Just outside the sprite, at 99 on the left, 100 + 64 on the right and 50 + 64 below, the
        // black of the clear must remain.
        EXPECT_EQ(Rgb(p, 99, 50), 0u);
        EXPECT_EQ(Rgb(p, 164, 50), 0u);
        EXPECT_EQ(Rgb(p, 100, 114), 0u);
        VxRasterDestroy(tex);
    });
}

// Every sprite of a frame shows its own texture although the textures
// together are larger than the cache: each is uploaded ahead of its own
// sprite and replaced only after it.
TEST(SkyTexture, MoreTexturesThanTheCacheHoldsInOneFrame)
{
    // Also with small chain buffers and a small release ring, which fill up
    // in the middle of the frame.
    for (const std::pair<uint32_t, uint32_t> &buffer : {std::pair{0u, 0u}, {0x10000u, 64u}}) {
        SCOPED_TRACE(buffer.first);
        // The last argument sets the DMA buffer sizes. The frame is drawn once with 0, 0 and once
        // with 0x10000 and 64.
        OnConsole(
            77,
            [] {
                Camera cam;
                const uint32_t cacheWords = uint32_t(VxSkyTexCacheGetSize());
                const uint32_t texWords = 256 * 256;
                // Four textures more than the cache can hold at once, so some must be replaced
                // while the frame is still being built.
                const uint32_t count = cacheWords / texWords + 4;
                // The sprites lie in a grid of 10 columns and 64-pixel cells; 40 of them fill four
                // rows, 256 lines, and stay on the screen.
                ASSERT_LE(count, 40u);
                std::vector<VxRaster *> textures;
                // One plain colour for each texture, so a sprite drawn with another's texels is
                // noticed. Texture 3 has r = 46, g = 228 and b = 140.
                auto colour = [](uint32_t i) {
                    return 0x80000000u | (i * 40 + 20) << 16 | (255 - i * 9) << 8 | (i * 13 + 7);
                };
                for (uint32_t i = 0; i < count; i++) {
                    VxRaster *t = VxRasterCreate(256, 256, 32, vxRASTERTYPETEXTURE | 0x500);
                    ASSERT_NE(t, nullptr);
                    for (uint32_t k = 0; k < 256 * 256; k++) {
                        reinterpret_cast<uint32_t *>(t->cpPixels)[k] = colour(i);
                    }
                    textures.push_back(t);
                }
                const ps2::gs::Picture &p = DrawFrame(cam, [&] {
                    for (uint32_t i = 0; i < count; i++) {
                        const VxRect where{VxInt32(i % 10) * 64, VxInt32(i / 10) * 64, 64, 64};
                        ASSERT_NE(VxRasterRenderScaled(textures[i], &where), nullptr);
                    }
                });
                for (uint32_t i = 0; i < count; i++) {
                    SCOPED_TRACE(i);
                    const uint32_t x0 = (i % 10) * 64, y0 = (i / 10) * 64;
                    // Samples the first and last row and column of each cell and a point inside,
                    // so a sprite that is too small or displaced shows too.
                    for (uint32_t y : {0u, 20u, 63u}) {
                        for (uint32_t x : {0u, 33u, 63u}) {
                            ExpectNearRgb(Rgb(p, x0 + x, y0 + y), PictureOf(colour(i)), 1);
                        }
                    }
                }
                for (VxRaster *t : textures) {
                    VxRasterDestroy(t);
                }
            },
            [buffer] { EXPECT_TRUE(VxSkyDMASetBuffer(buffer.first, buffer.second, nullptr)); });
    }
}

TEST(SkyTexture, RectangleClips)
{
    OnConsole(77, [] {
        Camera cam;
        // The clip functions work on vxSkyBlit.targetRect, so the camera raster must be the
        // current context before they are called.
        ASSERT_NE(VxRasterPushContext(cam.colour), nullptr);
        const VxRect clip = vxSkyBlit.targetRect;
        ASSERT_EQ(clip.w, 640);
        struct Case {
            const char *name;
            bool scaled;
            VxRect s, d;
            VxBool result;
            VxRect wantS, wantD;
        };
        // Rectangles without a common area return 0 and stay unchanged. A plain blit takes the
        // source size from the target: losing 5 of 20 columns leaves a 15x10 source. A scaled one
        // shares the cut in proportion: 10 of 100 target columns are 5 of 50 in the source, and at
        // the bottom 8 of 16 lines are half of the 64 source rows.
        const Case cases[] = {
            {"touching the left edge only",
             false,
             {0, 0, 10, 10},
             {-10, 5, 10, 10},
             0,
             {0, 0, 10, 10},
             {-10, 5, 10, 10}},
            {"plain cut on the left sizes the source",
             false,
             {0, 0, 30, 30},
             {-5, 0, 20, 10},
             1,
             {5, 0, 15, 10},
             {0, 0, 15, 10}},
            {"scaled cut in proportion",
             true,
             {0, 0, 50, 50},
             {-10, 0, 100, 100},
             1,
             {5, 0, 45, 50},
             {0, 0, 90, 100}},
            {"scaled cut at the bottom",
             true,
             {0, 0, 64, 64},
             {0, 440, 16, 16},
             1,
             {0, 0, 64, 32},
             {0, 440, 16, 8}},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            // Copies, because the clip functions change both rectangles in place.
            VxRect s = c.s, d = c.d;
            EXPECT_EQ(c.scaled ? _vxSkyClipRectScaled(&s, &d) : _vxSkyClipRect(&s, &d), c.result);
            EXPECT_EQ((std::tuple{s.x, s.y, s.w, s.h}),
                      (std::tuple{c.wantS.x, c.wantS.y, c.wantS.w, c.wantS.h}));
            EXPECT_EQ((std::tuple{d.x, d.y, d.w, d.h}),
                      (std::tuple{c.wantD.x, c.wantD.y, c.wantD.w, c.wantD.h}));
        }
        ASSERT_NE(VxRasterPopContext(), nullptr);
    });
}

// A CPU clear reports success and stays inside the raster.
TEST(SkyTexture, CpuClearIsClippedAndReportsSuccess)
{
    OnConsole(77, [] {
        // An 8x8 window onto the top-left of a 16x16 raster.
        VxRaster *r = VxRasterCreate(16, 16, 32, vxRASTERTYPENORMAL | 0x500);
        // Created without a size; VxRasterSubRaster gives it its part of r, and it writes into r's
        // own pixels.
        VxRaster *window = VxRasterCreate(0, 0, 0, vxRASTERTYPENORMAL);
        ASSERT_NE(r, nullptr);
        ASSERT_NE(window, nullptr);
        // The whole parent starts at zero, so a write outside the window can be told from a
        // correct one.
        std::memset(r->cpPixels, 0, 16 * size_t(r->stride));
        const VxRect part{0, 0, 8, 8};
        ASSERT_NE(VxRasterSubRaster(window, r, &part), nullptr);
        ASSERT_NE(VxRasterPushContext(window), nullptr);
        // Reaches far beyond the window, while the parent has texels out to 16. Clipping to the
        // window leaves x and y from 4 to 7, so 16 texels change.
        const VxRect rect{4, 4, 100, 100};
        EXPECT_TRUE(_vxSkyRasterClearRect(nullptr, const_cast<VxRect *>(&rect), 0x11223344));
        ASSERT_NE(VxRasterPopContext(), nullptr);
        for (int y = 0; y < 16; y++) {
            for (int x = 0; x < 16; x++) {
                const bool inside = x >= 4 && x < 8 && y >= 4 && y < 8;
                EXPECT_EQ(reinterpret_cast<uint32_t *>(r->cpPixels + y * r->stride)[x],
                          inside ? 0x11223344u : 0u)
                    << x << ", " << y;
            }
        }
        // The window goes first because it refers to its parent's pixels.
        VxRasterDestroy(window);
        VxRasterDestroy(r);
    });
}

} // namespace

namespace {

// Exchanges bits 3 and 4 of a palette index, the order in which the GS keeps a 256-entry CLUT: 8
// goes to 16, 16 to 8, and 24 stays. Applying it twice gives the index back.
uint32_t SwapClut(uint32_t i) { return (i & 0xE7) | ((i & 0x10) >> 1) | ((i & 0x08) << 1); }

// x and y are the sprite's place on the screen and may be negative, which cuts the texture at the
// left or top.
struct PaletteCase {
    const char *name;
    VxInt32 depth, flags;
    uint32_t entries;
    VxInt32 width, height, x, y;
};

// Indices written through a lock and a palette through a palette lock come
// out on screen as the palette's colours: the lock hands out the plain
// layout, the unlock puts back the arrangement the upload sends. Textures
// cut by the screen's edges and taller than one band are drawn through
// windows that start on whole groups of the arrangement.
TEST(SkyTexture, PalettedTexturesDrawnAsSpritesShowTheirColours)
{
    const PaletteCase cases[] = {
        {"8-bit, 256 entries", 8, 0x2504, 256, 64, 64, 100, 50},
        {"4-bit, 16 entries", 4, 0x4504, 16, 64, 64, 100, 50},
        {"8-bit cut on the left and top", 8, 0x2504, 256, 64, 64, -21, -13},
        {"4-bit cut on the left and top", 4, 0x4504, 16, 128, 64, -37, -5},
        {"8-bit, three bands", 8, 0x2504, 256, 32, 160, 300, 20},
        {"4-bit, two bands", 4, 0x4504, 16, 64, 128, 200, 100},
    };
    for (const PaletteCase &c : cases) {
        SCOPED_TRACE(c.name);
        OnConsole(77, [&] {
            Camera cam;
            VxRaster *tex = VxRasterCreate(c.width, c.height, c.depth, c.flags);
            ASSERT_NE(tex, nullptr);
            // The product term keeps rows from being shifted copies of one another, so exchanged
            // texels are seen. Texel (5, 2) has 35 + 6 + 2 = 43, which is index 43 with 256
            // entries and 11 with 16.
            auto index = [&](uint32_t x, uint32_t y) {
                return (x * 7 + y * 3 + (x * y) / 5) % c.entries;
            };
            // Red is the index itself, so no two entries share a colour and a wrong index cannot
            // pass.
            auto colour = [](uint32_t i) {
                return 0x80000000u | (255 - i) << 16 | (i * 37 & 0xFF) << 8 | i;
            };
            // Read access is asked for as well, because the 4-bit branch below keeps the other
            // half of each byte it changes.
            VxUInt8 *pixels = VxRasterLock(tex, 0, vxRASTERLOCKWRITE | vxRASTERLOCKREAD);
            ASSERT_NE(pixels, nullptr);
            const uint32_t w = uint32_t(c.width), h = uint32_t(c.height);
            for (uint32_t y = 0; y < h; y++) {
                uint8_t *row = pixels + size_t(y) * uint32_t(tex->stride);
                for (uint32_t x = 0; x < w; x++) {
                    if (c.depth == 8) {
                        row[x] = uint8_t(index(x, y));
                    } else {
                        // The even texel of a pair is in the low four bits: texel 3 with index 9
                        // sets the high half of byte 1 and leaves texel 2 alone.
                        const int s = (x & 1) * 4;
                        row[x / 2] = uint8_t((row[x / 2] & ~(0xF << s)) | index(x, y) << s);
                    }
                }
            }
            ASSERT_NE(VxRasterUnlock(tex), nullptr);
            auto *palette =
                reinterpret_cast<uint32_t *>(VxRasterLockPalette(tex, vxRASTERLOCKWRITE));
            ASSERT_NE(palette, nullptr);
            for (uint32_t i = 0; i < c.entries; i++) {
                // A 256-entry palette is handed out in the GS's stored order, so colour 8 is
                // written at place 16. Sixteen entries are in plain order.
                palette[c.entries == 256 ? SwapClut(i) : i] = colour(i);
            }
            ASSERT_NE(VxRasterUnlockPalette(tex), nullptr);
            const ps2::gs::Picture &p =
                DrawFrame(cam, [&] { ASSERT_NE(VxRasterRender(tex, c.x, c.y), nullptr); });
            for (uint32_t y = 0; y < h; y++) {
                for (uint32_t x = 0; x < w; x++) {
                    const int32_t sx = c.x + int32_t(x), sy = c.y + int32_t(y);
                    // Texels left of or above the screen have no pixel to compare. The visible
                    // ones must still match their own indices, which shows that the cut did not
                    // shift the texture.
                    if (sx < 0 || sy < 0) {
                        continue;
                    }
                    ASSERT_EQ(Rgb(p, uint32_t(sx), uint32_t(sy)), PictureOf(colour(index(x, y))))
                        << "texel " << x << ", " << y;
                }
            }
            // A read lock gives the indices back in the plain layout.
            pixels = VxRasterLock(tex, 0, vxRASTERLOCKREAD);
            ASSERT_NE(pixels, nullptr);
            for (uint32_t y = 0; y < h; y++) {
                const uint8_t *row = pixels + size_t(y) * uint32_t(tex->stride);
                for (uint32_t x = 0; x < w; x++) {
                    // Undoes the nibble packing used when writing: the odd texel comes from the
                    // high four bits.
                    const uint32_t v = c.depth == 8 ? row[x] : (row[x / 2] >> ((x & 1) * 4)) & 0xF;
                    ASSERT_EQ(v, index(x, y)) << x << ", " << y;
                }
            }
            ASSERT_NE(VxRasterUnlock(tex), nullptr);
            VxRasterDestroy(tex);
        });
    }
}

TEST(SkyTexture, EightBitArrangement)
{
    // 32 columns, 8 rows, stride 32: texel (x, y) holds y << 5 | x.
    uint8_t plain[8 * 32];
    // 256 bytes with 256 different values, so a byte found after the conversion tells which texel
    // it came from.
    for (uint32_t i = 0; i < sizeof(plain); i++) {
        plain[i] = uint8_t(i);
    }
    uint8_t t[sizeof(plain)];
    // The conversion works in place; the untouched copy is needed for the round trip at the end.
    std::memcpy(t, plain, sizeof(t));
    _vxSkyArrange8(t, 32, 8, 32);
    EXPECT_EQ(t[0], 0 << 5 | 0);
    // The second stored byte is the texel at column 4 of row 2, so neighbours in memory come from
    // different rows.
    EXPECT_EQ(t[1], 2 << 5 | 4);
    EXPECT_EQ(t[2], 0 << 5 | 8);
    EXPECT_EQ(t[2 * 32], 1 << 5 | 0); // byte 0 of the band's second half
    _vxSkyUnarrange8(t, 32, 8, 32);
    EXPECT_EQ(std::memcmp(t, plain, sizeof(t)), 0);
}

// Only whole bands of four rows are converted: a level of 6 rows leaves
// rows 4 and 5 and everything after them alone.
TEST(SkyTexture, PartialBandsAreLeftAlone)
{
    for (bool nibbles : {false, true}) {
        SCOPED_TRACE(nibbles ? "4-bit" : "8-bit");
        uint8_t t[8 * 32];
        for (uint32_t i = 0; i < sizeof(t); i++) {
            // 7 is odd, so the 256 products are still different modulo 256 and a moved byte cannot
            // go unnoticed.
            t[i] = uint8_t(i * 7);
        }
        uint8_t before[sizeof(t)];
        std::memcpy(before, t, sizeof(t));
        (nibbles ? _vxSkyUnarrange4 : _vxSkyUnarrange8)(t, nibbles ? 64 : 32, 6, 32);
        EXPECT_EQ(std::memcmp(t + 4 * 32, before + 4 * 32, 4 * 32), 0);
        // The first four rows must have changed; without this check a conversion that did nothing
        // would pass.
        EXPECT_NE(std::memcmp(t, before, 4 * 32), 0);
    }
}

} // namespace

namespace {

// The camera raster read back through a lock equals the picture on screen.
TEST(SkyTexture, CameraReadBackEqualsThePicture)
{
    OnConsole(77, [] {
        Camera cam;
        VxRaster *tex = PatternTexture(64, 64, 3);
        ASSERT_NE(tex, nullptr);
        const ps2::gs::Picture &p = DrawFrame(cam, [&] {
            ASSERT_NE(VxRasterRender(tex, 300, 200), nullptr);
            const VxRect r{10, 400, 100, 30};
            ASSERT_NE(VxRasterClearRect(&r, 0x80FF8040), 0);
        });
        const uint32_t w = uint32_t(cam.colour->width), h = uint32_t(cam.colour->height);
        ASSERT_EQ(p.width, w);
        ASSERT_EQ(p.height, h);
        // 16 spare bytes leave room to move the start up to a quadword boundary; the unaligned
        // pointer is kept for freeing.
        void *block = _vxMalloc(w * h * 4 + 16);
        ASSERT_NE(block, nullptr);
        auto *buffer = AlignUp(static_cast<VxUInt8 *>(block), 16);
        // The read-back lands in the memory cpPixels points to, so the camera raster borrows this
        // buffer. Its own pointer is put back before the buffer is freed.
        VxUInt8 *saved = cam.colour->cpPixels;
        cam.colour->cpPixels = buffer;
        VxUInt8 *pixels = VxRasterLock(cam.colour, 0, vxRASTERLOCKREAD);
        ASSERT_EQ(pixels, buffer);
        // Counts the differences instead of asserting on each pixel, which gives one message
        // rather than as many as 640 * 448.
        size_t differing = 0;
        for (uint32_t y = 0; y < h; y++) {
            for (uint32_t x = 0; x < w; x++) {
                const uint8_t *c = pixels + (size_t(y) * w + x) * 4;
                const uint32_t rgb = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
                differing += rgb != Rgb(p, x, y);
            }
        }
        EXPECT_EQ(differing, 0u);
        // Guards against both pictures being equally wrong: (20, 410) lies in the cleared
        // rectangle, whose colour 0x80FF8040 has red 0x40, green 0x80 and blue 0xFF.
        EXPECT_EQ(Rgb(p, 20, 410), 0x4080FFu); // red in the low byte
        VxRasterUnlock(cam.colour);
        cam.colour->cpPixels = saved;
        _vxFree(block);
        VxRasterDestroy(tex);
    });
}

} // namespace

namespace {

// colours stays within the texture's palette size, so the quantiser has no need to merge colours
// and exact comparison is fair.
struct ImageCase {
    const char *name;
    VxInt32 depth, flags;
    uint32_t colours;
};

// A 32-bit image with few colours made into a palettised texture: the
// quantiser keeps its colours, the texture shows them, and the image read
// back from the raster equals the original.
TEST(SkyTexture, PalettedTextureFromA32BitImage)
{
    const ImageCase cases[] = {
        {"8-bit texture", 8, 0x2504, 200},
        {"4-bit texture, 16-entry palette", 4, 0x4504, 16},
        {"8-bit texture, 1555 palette", 8, 0x2104, 100},
    };
    for (const ImageCase &c : cases) {
        SCOPED_TRACE(c.name);
        OnConsole(77, [&] {
            Camera cam;
            VxImage *image = VxImageCreate(64, 64, 32);
            ASSERT_NE(VxImageAllocatePixels(image), nullptr);
            // Colours on a 1555 grid so that the 1555 palette keeps them.
            auto colour = [&](uint32_t i) {
                // The mask keeps the top five bits, which is what a 1555 entry stores. Colour 5 is
                // 40, 240, 200 and survives unchanged.
                return std::array<uint8_t, 4>{uint8_t((i * 8) & 0xF8),
                                              uint8_t((255 - i * 3) & 0xF8),
                                              uint8_t((i * 40) & 0xF8), 255};
            };
            // Columns change colour every 4 texels and rows move on by 5, so the image is spread
            // over the palette and not made of a few large areas.
            auto index = [&](uint32_t x, uint32_t y) { return (x / 4 + y * 5) % c.colours; };
            for (uint32_t y = 0; y < 64; y++) {
                for (uint32_t x = 0; x < 64; x++) {
                    const auto rgba = colour(index(x, y));
                    std::memcpy(image->pixels + y * image->stride + 4 * x, rgba.data(), 4);
                }
            }
            VxRaster *tex = VxRasterCreate(64, 64, c.depth, c.flags);
            ASSERT_NE(tex, nullptr);
            ASSERT_EQ(VxRasterSetFromImage(tex, image), tex);
            VxImage *back = VxImageCreate(64, 64, 32);
            ASSERT_NE(VxImageAllocatePixels(back), nullptr);
            ASSERT_EQ(VxImageSetFromRaster(back, tex), back);
            for (uint32_t y = 0; y < 64; y++) {
                // Compared row by row, 64 * 4 = 256 bytes each, because the strides of the two
                // images need not be equal.
                ASSERT_EQ(std::memcmp(back->pixels + y * back->stride,
                                      image->pixels + y * image->stride, 256),
                          0)
                    << "row " << y;
            }
            // The round trip above would also pass if both conversions made the same mistake; the
            // drawn picture tests the stored indices and palette on their own.
            const ps2::gs::Picture &p =
                DrawFrame(cam, [&] { ASSERT_NE(VxRasterRender(tex, 100, 50), nullptr); });
            for (uint32_t y = 0; y < 64; y++) {
                for (uint32_t x = 0; x < 64; x++) {
                    const auto rgba = colour(index(x, y));
                    ASSERT_EQ(Rgb(p, 100 + x, 50 + y),
                              uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2])
                        << x << ", " << y;
                }
            }
            VxImageDestroy(back);
            VxImageDestroy(image);
            VxRasterDestroy(tex);
        });
    }
}

// Colours to pixel values and back: alpha 255 is 0x80 in 8888.
TEST(SkyTexture, PixelValues)
{
    OnConsole(77, [] {
        struct Case {
            VxInt32 format;
            VxRGBA colour;
            uint32_t pixel;
            VxRGBA back;
        };
        // Alpha 128 becomes 0x40 and returns as 127, since the halved scale loses the last step.
        // In 1555, red 0xFF keeps five bits and returns as 0xF8, while alpha 200 sets the one
        // alpha bit and returns as 255. In 888 alpha is not kept: 0 gives 0x80 and reads as 255.
        const Case cases[] = {
            {0x500, {0x12, 0x34, 0x56, 255}, 0x80563412u, {0x12, 0x34, 0x56, 255}},
            {0x500, {1, 2, 3, 128}, 0x40030201u, {1, 2, 3, 127}},
            {0x100, {0xFF, 0x08, 0x80, 200}, 0xC03Fu | 0x20u, {0xF8, 0x08, 0x80, 255}},
            {0x600, {9, 8, 7, 0}, 0x80070809u, {9, 8, 7, 255}},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.format);
            EXPECT_EQ(uint32_t(VxRGBAToPixel(&c.colour, c.format)), c.pixel);
            VxRGBA got{};
            ASSERT_NE(VxRGBAFromPixel(&got, VxInt32(c.pixel), c.format), nullptr);
            EXPECT_EQ((std::array{got.red, got.green, got.blue, got.alpha}),
                      (std::array{c.back.red, c.back.green, c.back.blue, c.back.alpha}));
        }
    });
}

} // namespace

namespace {

// A 4-bit image gives an 8-bit texture its 16 colours; the palette's other
// entries are cleared, not read from past the image's palette.
TEST(SkyTexture, EightBitTextureFromAFourBitImage)
{
    OnConsole(77, [] {
        VxImage *image = VxImageCreate(16, 4, 4);
        ASSERT_NE(VxImageAllocatePixels(image), nullptr);
        for (uint32_t i = 0; i < 16; i++) {
            // Red, green and blue follow from the entry's number, so each of the 16 entries can be
            // recognised in the texture's palette.
            const uint8_t rgba[4] = {uint8_t(i * 16), uint8_t(i), 0x55, 255};
            std::memcpy(image->palette + 4 * i, rgba, 4);
        }
        for (VxInt32 y = 0; y < 4; y++) {
            for (VxInt32 x = 0; x < 16; x++) {
                // A 4-bit image holds one index in each byte, unlike a 4-bit raster, where two
                // texels share one.
                image->pixels[y * image->stride + x] = uint8_t((x + y) & 15);
            }
        }
        VxRaster *tex = VxRasterCreate(16, 4, 8, 0x2504);
        ASSERT_NE(tex, nullptr);
        ASSERT_EQ(VxRasterSetFromImage(tex, image), tex);
        const auto *palette =
            reinterpret_cast<const uint32_t *>(VxRasterLockPalette(tex, vxRASTERLOCKREAD));
        ASSERT_NE(palette, nullptr);
        for (uint32_t i = 0; i < 256; i++) {
            // Entry 3 is expected as 0x80550330: alpha 255 turned into 0x80, then blue 0x55, green
            // 3 and red 48. Entries from 16 up must be zero.
            const uint32_t want = i < 16 ? 0x80550000u | i << 8 | i * 16 : 0;
            // The locked palette is in stored order, so entry 8 is looked for at place 16.
            ASSERT_EQ(palette[_vxSkyClutSwap(i)], want) << i;
        }
        VxRasterUnlockPalette(tex);
        VxRasterDestroy(tex);
        VxImageDestroy(image);
    });
}

} // namespace

namespace {

// Texels the application keeps at an address that is not on a quadword are
// still sent: the upload copies them to frame memory first.
TEST(SkyTexture, MisalignedTexelsAreStillSent)
{
    OnConsole(77, [] {
        Camera cam;
        // The raster is made without pixels; address and stride are filled in below from memory
        // the test owns.
        VxRaster *tex =
            VxRasterCreate(32, 32, 32, vxRASTERTYPETEXTURE | 0x500 | vxRASTERDONTALLOCATE);
        ASSERT_NE(tex, nullptr);
        void *block = _vxMalloc(32 * 32 * 4 + 32);
        ASSERT_NE(block, nullptr);
        // First aligned up to 16 bytes and then moved by 4, so the address is misaligned whatever
        // the heap returned. The 32 spare bytes cover both steps.
        auto *texels = reinterpret_cast<uint32_t *>(AlignUp(static_cast<VxUInt8 *>(block), 16) + 4);
        for (uint32_t y = 0; y < 32; y++) {
            for (uint32_t x = 0; x < 32; x++) {
                texels[y * 32 + x] = Pattern(x, y, 9);
            }
        }
        tex->cpPixels = reinterpret_cast<VxUInt8 *>(texels);
        tex->stride = 32 * 4;
        const ps2::gs::Picture &p =
            DrawFrame(cam, [&] { ASSERT_NE(VxRasterRender(tex, 40, 40), nullptr); });
        for (uint32_t y = 0; y < 32; y++) {
            for (uint32_t x = 0; x < 32; x++) {
                ASSERT_EQ(Rgb(p, 40 + x, 40 + y), PictureOf(Pattern(x, y, 9))) << x << ", " << y;
            }
        }
        // Takes the test's memory away from the raster before it is destroyed; the block is freed
        // separately.
        tex->cpPixels = nullptr;
        VxRasterDestroy(tex);
        _vxFree(block);
    });
}

} // namespace

namespace {

// The ring: textures placed one after another, the region wrapped, the
// oldest evicted; a queued upload never evicts a texture set on a context.
TEST(SkyTexture, CacheRingPlacementAndEviction)
{
    OnConsole(77, [] {
        const uint32_t start = uint32_t(VxSkyTexCacheGetStart());
        const uint32_t words = uint32_t(VxSkyTexCacheGetSize());
        const uint32_t size = 256 * 256; // a 256x256 32-bit texture: 32 pages
        const uint32_t fit = words / size;
        // With room for two or more, t[1] is still in the cache after t[0] has been evicted, and
        // the steps below depend on that.
        ASSERT_GE(fit, 2u);
        std::vector<VxRaster *> t;
        // Two more than fit: one to make the ring wrap, one to ask for the place of t[1].
        for (uint32_t i = 0; i < fit + 2; i++) {
            t.push_back(VxRasterCreate(256, 256, 32, vxRASTERTYPETEXTURE | 0x500));
            ASSERT_NE(t.back(), nullptr);
            ASSERT_EQ(_vxSkyRasterExt(t.back())->texWords, size);
        }
        // Gives the word address of a raster's place in the cache, or -1 when it has no entry,
        // which is how an eviction is seen here.
        auto address = [](VxRaster *r) -> int64_t {
            auto *e = static_cast<VxSkyTexCacheEntry *>(_vxSkyRasterExt(r)->cacheEntry);
            return e != nullptr ? int64_t(e->address) : -1;
        };
        for (uint32_t i = 0; i < fit; i++) {
            ASSERT_TRUE(_vxSkyTexCacheSetRaster(t[i], 0));
            // Placement leaves no gaps: texture i starts exactly i * 65536 words after the
            // region's start.
            EXPECT_EQ(address(t[i]), int64_t(start + i * size)) << i;
        }
        // The next one wraps to the start and evicts the first.
        ASSERT_TRUE(_vxSkyTexCacheSetRaster(t[fit], 0));
        EXPECT_EQ(address(t[fit]), int64_t(start));
        EXPECT_EQ(address(t[0]), -1);
        EXPECT_EQ(address(t[1]), int64_t(start + size));
        // TBP0 follows the place.
        EXPECT_EQ(VxSkyRasterGetTexBase(t[fit]), (start / 64) & 0x3FFF);

        // t[1] is now the oldest; set it on context 2 and the next queued
        // upload, which would take its place, is not made.
        ASSERT_TRUE(_vxSkyTexCacheSetRaster(t[1], 1));
        // This call reports nothing about the refusal, so the missing entry and the unmoved t[1]
        // are what the test can check.
        _vxSkyTexCachePreloadRaster(t[fit + 1]);
        EXPECT_EQ(address(t[fit + 1]), -1);
        EXPECT_EQ(address(t[1]), int64_t(start + size));
        // Set immediately, it may: the drawing that used t[1] is already queued.
        ASSERT_TRUE(_vxSkyTexCacheSetRaster(t[fit + 1], 0));
        EXPECT_EQ(address(t[fit + 1]), int64_t(start + size));
        EXPECT_EQ(address(t[1]), -1);

        // Releasing the newest steps the head back.
        _vxSkyTexCacheReleaseRaster(t[fit + 1]);
        EXPECT_EQ(address(t[fit + 1]), -1);
        // With the newest gone, the head is again the texture placed before it, and the next
        // placement continues from there.
        EXPECT_EQ(vxSkyTexCache.entries[vxSkyTexCache.head].raster, t[fit]);
        Drain();
        for (VxRaster *r : t) {
            VxRasterDestroy(r);
        }
        // Destroying a raster also gives up its cache entry; once they are all gone, head is -1,
        // the mark of an empty ring.
        EXPECT_EQ(vxSkyTexCache.head, -1);
    });
}

// An upload chain: pieces of at most 32750 quadwords, then the ending
// TEXFLUSH; every piece a cnt tag with the IMAGE GIF tag and a ref tag.
TEST(SkyTexture, UploadChainBytes)
{
    OnConsole(77, [] {
        const uint32_t width = 1024, height = 600; // 32-bit: 153600 quadwords, 5 pieces
        void *pixels = _vxMalloc(16);              // only the address is used
        ASSERT_NE(pixels, nullptr);
        void *block = _vxSkyTexCacheBuildUploadChain(width, height, pixels, 32, 1);
        ASSERT_NE(block, nullptr);
        // The chain starts at the first 64-byte boundary of the block, while the block's own
        // pointer is what must be freed.
        const auto *q = AlignUp(static_cast<const uint64_t *>(block), 64);
        uint32_t left = width * height * 4 / 16;
        for (uint32_t k = 0; k < 5; k++) {
            SCOPED_TRACE(k);
            // A GIF tag counts quadwords in 15 bits, at most 32767, so the data must be split.
            // Four pieces of 32750 make 131000, and the fifth carries the remaining 22600.
            const uint32_t n = left < 32750 ? left : 32750;
            // A piece is three quadwords: the cnt tag, the IMAGE tag and the ref tag. Five of them
            // fill 30 doublewords, where the ending starts.
            const uint64_t *piece = q + 6 * k;
            EXPECT_EQ(piece[0], 0x10000001ull);
            EXPECT_EQ(piece[1], 0x5000000100000000ull);
            EXPECT_EQ(piece[2], 0x0800000000000000ull | n);
            EXPECT_EQ(piece[3], 0u);
            // Each piece starts 32750 * 16 = 524000 bytes after the one before; the ref tag sends
            // the texels from where they are, without a copy.
            EXPECT_EQ(piece[4], (uint64_t(ToAddr(pixels) + k * 524000u) << 32) | 0x30000000u | n);
            EXPECT_EQ(piece[5], uint64_t(0x50000000u | n) << 32);
            left -= n;
        }
        EXPECT_EQ(left, 0u);
        const uint64_t *end = q + 30;
        // A ret tag with 2 quadwords, so the chain is one to be called from another and hands
        // control back after the flush.
        EXPECT_EQ(end[0], 0x60000002ull);
        EXPECT_EQ(end[1], 0x5000000200000000ull);
        // Bit 15 is the end-of-packet mark. The IMAGE tags leave it clear, so the five pieces and
        // the flush form one GIF packet.
        EXPECT_EQ(end[2], 0x1000000000008001ull);
        EXPECT_EQ(end[3], 0xEull);
        EXPECT_EQ(end[4], 0u);
        EXPECT_EQ(end[5], 0x3Full);
        _vxFree(block);
        _vxFree(pixels);
    });
}

} // namespace

namespace {

// Blits into a raster in main memory, by the CPU: the alpha rules of each
// depth pair.
TEST(SkyTexture, CpuBlits)
{
    OnConsole(77, [] {
        struct Case {
            const char *name;
            VxInt32 targetFlags, targetDepth;
            uint32_t target;
            uint32_t source; // a 32-bit texel
            bool fast;
            uint32_t want;
        };
        // Alpha 0x80 counts as one. With 0x40 over zero, 0x40804020 is halved to 0x20402010. With
        // 0x7F and no colour, the target keeps 1/128 of itself, which rounds to 0, and alpha
        // becomes 0x7F * 0x7F / 0x80 = 0x7E. On 16 bits, 0x80F80800 keeps five bits of each
        // colour: blue 31, green 1 and red 0, plus the alpha bit.
        const Case cases[] = {
            {"32 on 32: alpha 0x7F with colour is copied", 0x500, 32, 0x80102030, 0x7F000001, false,
             0x7F000001},
            {"32 on 32: alpha 0x7F without colour is blended", 0x500, 32, 0x00102030, 0x7F000000,
             false, 0x7E000000},
            {"32 on 32: half alpha", 0x500, 32, 0x00000000, 0x40804020, false, 0x20402010},
            {"32 on 32 fast: copied", 0x500, 32, 0x80102030, 0x01020304, true, 0x01020304},
            {"32 on 16 fast: alpha bit from 0x40", 0x100, 16, 0, 0x40F8F8F8, true, 0xFFFF},
            {"32 on 16 fast: no alpha bit below 0x40", 0x100, 16, 0, 0x3FF8F8F8, true, 0x7FFF},
            {"32 on 16: opaque", 0x100, 16, 0, 0x80F80800, false, 0x8000 | 0x1F << 10 | 1 << 5},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            VxRaster *dst = VxRasterCreate(4, 1, c.targetDepth, vxRASTERTYPENORMAL | c.targetFlags);
            VxRaster *src = VxRasterCreate(4, 1, 32, vxRASTERTYPETEXTURE | 0x500);
            ASSERT_NE(dst, nullptr);
            ASSERT_NE(src, nullptr);
            // All four pixels get the same values, so it does not matter which source texel
            // reaches the pixel checked below.
            for (int x = 0; x < 4; x++) {
                reinterpret_cast<uint32_t *>(src->cpPixels)[x] = c.source;
                if (c.targetDepth == 32) {
                    reinterpret_cast<uint32_t *>(dst->cpPixels)[x] = c.target;
                } else {
                    reinterpret_cast<uint16_t *>(dst->cpPixels)[x] = uint16_t(c.target);
                }
            }
            ASSERT_NE(VxRasterPushContext(dst), nullptr);
            // Drawn one pixel to the right: pixel 0 must keep its old value, and the last source
            // texel falls outside the 4-pixel target.
            ASSERT_NE(c.fast ? VxRasterRenderFast(src, 1, 0) : VxRasterRender(src, 1, 0), nullptr);
            ASSERT_NE(VxRasterPopContext(), nullptr);
            const uint32_t first = c.targetDepth == 32
                                       ? reinterpret_cast<uint32_t *>(dst->cpPixels)[0]
                                       : reinterpret_cast<uint16_t *>(dst->cpPixels)[0];
            const uint32_t second = c.targetDepth == 32
                                        ? reinterpret_cast<uint32_t *>(dst->cpPixels)[1]
                                        : reinterpret_cast<uint16_t *>(dst->cpPixels)[1];
            EXPECT_EQ(first, c.target); // left of the blit
            EXPECT_EQ(second, c.want);
            VxRasterDestroy(src);
            VxRasterDestroy(dst);
        }
    });
}

} // namespace

} // namespace sky2_texture_test
