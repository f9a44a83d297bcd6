// Camera textures: a camera drawing into a texture raster, and the mip
// levels the GS draws from it at the end of the camera's update.
#include "sky2_fixture.h"

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "ps2/gs_mem.h"
#include "ps2/gs_testing.h"
#include "skytexcache.h"

namespace sky2_camtex_test {
namespace {

using namespace skytest;
namespace gs = ps2::gs;

constexpr VxInt32 kAutoMips = vxRASTERFORMATMIPMAP | vxRASTERFORMATAUTOMIPMAP;

// A camera over a camera texture held in the texture cache.
struct TextureCamera {
    VxRaster *texture = nullptr;
    VxCamera *camera = nullptr;
    VxFrame *frame = nullptr;
    TextureCamera(VxInt32 width, VxInt32 height, VxInt32 flags, bool lock = true)
    {
        texture = VxRasterCreate(width, height, 0,
                                 vxRASTERTYPECAMERATEXTURE | vxRASTERDONTALLOCATE | flags);
        camera = VxCameraCreate();
        frame = VxFrameCreate();
        VxCameraSetFrame(camera, frame);
        VxCameraSetRaster(camera, texture);
        if (texture != nullptr && lock) {
            locked = VxSkyTexCacheLockRaster(texture, 1) != 0;
        }
    }
    ~TextureCamera()
    {
        VxCameraSetFrame(camera, nullptr);
        VxFrameDestroy(frame);
        VxCameraDestroy(camera);
        if (texture != nullptr) {
            VxSkyTexCacheLockRaster(texture, 0);
            VxRasterDestroy(texture);
        }
    }
    bool locked = false;
};

// Where the texture unit finds level i: its first block and buffer width.
struct LevelPlace {
    uint32_t tbp, tbw, width, height;
};
LevelPlace PlaceOf(VxRaster *raster, uint32_t level)
{
    const VxSkyRasterExt *ext = _vxSkyRasterExt(raster);
    const uint32_t base = uint32_t(gs::tex0::TBP0.Get(ext->tex0));
    LevelPlace p{base, uint32_t(gs::tex0::TBW.Get(ext->tex0)), uint32_t(raster->width) >> level,
                 uint32_t(raster->height) >> level};
    if (level > 0) {
        const uint64_t m = level <= 3 ? ext->miptbp1 : ext->miptbp2;
        const uint32_t k = (level - 1) % 3;
        p.tbp = base + uint32_t(gs::miptbp::TBP[k].Get(m));
        p.tbw = uint32_t(gs::miptbp::TBW[k].Get(m));
    }
    return p;
}

gs::Psm PsmOf(VxRaster *raster)
{
    return gs::Psm(gs::tex0::PSM.Get(_vxSkyRasterExt(raster)->tex0));
}

// An 8-bit-a-channel colour (0xAABBGGRR) as the format stores it, and the
// stored bits that hold colour.
uint32_t Stored(gs::Psm psm, uint32_t rgba)
{
    if (psm != gs::Psm::CT16S) {
        return rgba;
    }
    const uint32_t r = rgba & 0xFF, g = rgba >> 8 & 0xFF, b = rgba >> 16 & 0xFF, a = rgba >> 24;
    return r >> 3 | (g >> 3) << 5 | (b >> 3) << 10 | (a >> 7) << 15;
}
uint32_t ColourBits(gs::Psm psm) { return psm == gs::Psm::CT16S ? 0x7FFF : 0xFFFFFF; }

// GS word address of pixel (x, y) of a buffer.
uint32_t WordOf(gs::Psm psm, uint32_t tbp, uint32_t tbw, uint32_t x, uint32_t y)
{
    return psm == gs::Psm::CT16S ? gs::addr::CT16S(tbp, tbw, x, y) / 2
                                 : gs::addr::CT32(tbp, tbw, x, y);
}

// Clears a window of the camera texture through the camera.
void Paint(TextureCamera &tc, VxRect rect, VxRGBA colour)
{
    VxRaster *window = VxRasterCreate(0, 0, 0, vxRASTERTYPECAMERATEXTURE);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(VxRasterSubRaster(window, tc.texture, &rect), nullptr);
    VxCameraSetRaster(tc.camera, window);
    EXPECT_TRUE(VxCameraClear(tc.camera, &colour, vxCAMERACLEARIMAGE));
    VxCameraSetRaster(tc.camera, tc.texture);
    VxRasterDestroy(window);
}

// Ends the camera's update with the GS writes it makes recorded.
std::vector<std::pair<uint8_t, uint64_t>> EndUpdateTapped(TextureCamera &tc)
{
    GsTap tap;
    tap.Install();
    EXPECT_TRUE(VxCameraEndUpdate(tc.camera));
    Drain();
    tap.Remove();
    return tap.writes;
}

// The register writes that put back what the mip passes changed, last.
void ExpectRestoredAtTheEnd(const std::vector<std::pair<uint8_t, uint64_t>> &writes,
                            uint64_t dithering)
{
    ASSERT_GE(writes.size(), 4u);
    const auto *tail = &writes[writes.size() - 4];
    EXPECT_EQ(tail[0], std::make_pair(gs::reg::DTHE, dithering));
    EXPECT_EQ(tail[1], std::make_pair(gs::reg::TEST_1, vxSkyState.regs.test1));
    EXPECT_EQ(tail[2], std::make_pair(gs::reg::ZBUF_1, vxSkyState.regs.zbuf1));
    EXPECT_EQ(tail[3], std::make_pair(gs::reg::CLAMP_1, vxSkyState.regs.clamp1));
}

size_t CountWrites(const std::vector<std::pair<uint8_t, uint64_t>> &writes, uint8_t reg)
{
    size_t n = 0;
    for (const auto &w : writes) {
        n += w.first == reg;
    }
    return n;
}

// Each mip level of a camera texture painted in four quadrants is the
// same four quadrants at its own size, where the texture unit reads the
// level; the base level is left as painted, and nothing outside the lower
// levels changes. Sizes take the levels to unaligned places in their pages
// (to the right of and below larger levels), into the second MIPTBP
// register and across buffers several pages wide; 16-bit textures keep
// their colours (no dithering of the averages); a base 1024 texels wide
// reaches the end of UV's range.
TEST(SkyCameraTexture, MipLevelsAreTheQuadrantsHalved)
{
    struct Case {
        VxInt32 width, height, format;
        uint32_t levels; // below the base
    };
    const Case cases[] = {
        {64, 64, 0x500, 3},  {64, 64, 0x100, 3},  {64, 64, 0x600, 3},   {128, 128, 0x500, 4},
        {256, 32, 0x500, 2}, {256, 64, 0x100, 3}, {1024, 16, 0x500, 1},
    };
    const uint32_t colours[4] = {0x800000FF, 0x8000FF00, 0x80FF0000, 0x80FFFFFF};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " format " << std::hex << c.format);
        OnConsole(77, [&] {
            TextureCamera tc(c.width, c.height, c.format | kAutoMips);
            ASSERT_NE(tc.texture, nullptr);
            ASSERT_TRUE(tc.locked);
            const VxSkyRasterExt *ext = _vxSkyRasterExt(tc.texture);
            ASSERT_EQ(ext->mipLevelBits >> 2, c.levels);
            const gs::Psm psm = PsmOf(tc.texture);

            ASSERT_TRUE(VxCameraBeginUpdate(tc.camera));
            const VxInt32 hw = c.width / 2, hh = c.height / 2;
            for (int q = 0; q < 4; q++) {
                const uint32_t rgba = colours[q];
                Paint(tc, {(q & 1) * hw, (q >> 1) * hh, hw, hh},
                      {VxUInt8(rgba), VxUInt8(rgba >> 8), VxUInt8(rgba >> 16), 0xFF});
            }
            Drain();
            gs::LocalMemory &mem = gs::ConsoleGs()->Mem();
            const std::vector<uint32_t> before(mem.Words(), mem.Words() + gs::kMemWords);

            const auto writes = EndUpdateTapped(tc);

            std::set<uint32_t> lowerLevels;
            for (uint32_t level = 0; level <= c.levels; level++) {
                SCOPED_TRACE(level);
                const LevelPlace p = PlaceOf(tc.texture, level);
                EXPECT_EQ(p.width, uint32_t(c.width) >> level);
                int bad = 0;
                for (uint32_t y = 0; y < p.height; y++) {
                    for (uint32_t x = 0; x < p.width; x++) {
                        if (level > 0) {
                            lowerLevels.insert(WordOf(psm, p.tbp, p.tbw, x, y));
                        }
                        const int q = (x >= p.width / 2 ? 1 : 0) + (y >= p.height / 2 ? 2 : 0);
                        const uint32_t got = mem.ReadPixel(psm, p.tbp, p.tbw, x, y);
                        const uint32_t want = Stored(psm, colours[q]);
                        if ((got & ColourBits(psm)) != (want & ColourBits(psm)) && bad++ < 4) {
                            ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got
                                          << ", want " << want;
                        }
                    }
                }
            }
            size_t changed = 0;
            for (uint32_t a = 0; a < gs::kMemWords; a++) {
                if (mem.Word(a) != before[a]) {
                    changed++;
                    ASSERT_TRUE(lowerLevels.count(a)) << "word " << std::hex << a << " changed";
                }
            }
            EXPECT_GT(changed, 0u);

            // Every strip drawn, then the registers the passes changed put
            // back from their shadows.
            uint32_t strips = 0;
            for (uint32_t level = 0; level < c.levels; level++) {
                strips += (uint32_t(c.width >> level) + 63) / 64;
            }
            EXPECT_EQ(CountWrites(writes, gs::reg::XYZ2), 2 * strips);
            ExpectRestoredAtTheEnd(writes, c.format == 0x100 ? 1 : 0);
        });
    }
}

// A level wider than one strip of 64 texels but not a multiple of it is
// read in one strip more: the packet has room for it and its tag covers
// every write, the restoring ones at the end included. (Where such levels
// lie is the layout's business and not checked here.)
TEST(SkyCameraTexture, PacketHoldsTheStripOfALevelNotAMultipleOf64)
{
    OnConsole(77, [] {
        TextureCamera tc(192, 32, 0x500 | kAutoMips);
        ASSERT_NE(tc.texture, nullptr);
        ASSERT_TRUE(tc.locked);
        ASSERT_EQ(_vxSkyRasterExt(tc.texture)->mipLevelBits >> 2, 2u); // 96 x 16, 48 x 8
        ASSERT_TRUE(VxCameraBeginUpdate(tc.camera));
        const auto writes = EndUpdateTapped(tc);
        EXPECT_EQ(CountWrites(writes, gs::reg::XYZ2), 2u * (3 + 2));
        ExpectRestoredAtTheEnd(writes, 0);
    });
}

// A picture with a different colour in every texel: each texel of a lower
// level is the average of the 2 x 2 texels of the level above (each channel,
// alpha too, rounded down).
TEST(SkyCameraTexture, MipTexelsAverageTwoByTwo)
{
    OnConsole(77, [] {
        TextureCamera tc(128, 64, 0x500 | kAutoMips);
        ASSERT_NE(tc.texture, nullptr);
        ASSERT_TRUE(tc.locked);
        const uint32_t levels = _vxSkyRasterExt(tc.texture)->mipLevelBits >> 2;
        ASSERT_EQ(levels, 3u);
        ASSERT_TRUE(VxCameraBeginUpdate(tc.camera));
        Drain();
        std::mt19937 random(7);
        std::vector<uint32_t> want(128 * 64);
        for (uint32_t &p : want) {
            p = uint32_t(random());
        }
        const LevelPlace base = PlaceOf(tc.texture, 0);
        gs::testing::Upload(*gs::ConsoleGs(), base.tbp, base.tbw, gs::Psm::CT32, 0, 0, 128, 64,
                            want);
        ASSERT_TRUE(VxCameraEndUpdate(tc.camera));
        Drain();
        const gs::LocalMemory &mem = gs::ConsoleGs()->Mem();
        for (uint32_t level = 0; level <= levels; level++) {
            SCOPED_TRACE(level);
            const LevelPlace p = PlaceOf(tc.texture, level);
            if (level > 0) {
                // The level above, halved.
                std::vector<uint32_t> next(p.width * p.height);
                for (uint32_t y = 0; y < p.height; y++) {
                    for (uint32_t x = 0; x < p.width; x++) {
                        const uint32_t *row0 = &want[2 * y * 2 * p.width];
                        const uint32_t *row1 = row0 + 2 * p.width;
                        uint32_t v = 0;
                        for (int shift = 0; shift < 32; shift += 8) {
                            const uint32_t sum =
                                (row0[2 * x] >> shift & 0xFF) + (row0[2 * x + 1] >> shift & 0xFF) +
                                (row1[2 * x] >> shift & 0xFF) + (row1[2 * x + 1] >> shift & 0xFF);
                            v |= (sum / 4) << shift;
                        }
                        next[y * p.width + x] = v;
                    }
                }
                want = std::move(next);
            }
            int bad = 0;
            for (uint32_t y = 0; y < p.height; y++) {
                for (uint32_t x = 0; x < p.width; x++) {
                    const uint32_t got = mem.ReadPixel(gs::Psm::CT32, p.tbp, p.tbw, x, y);
                    if (got != want[y * p.width + x] && bad++ < 4) {
                        ADD_FAILURE() << "texel " << x << "," << y << ": " << std::hex << got
                                      << ", want " << want[y * p.width + x];
                    }
                }
            }
        }
    });
}

// Without both the mipmap and the automatic-mip flag, or without a place in
// GS memory (a texture not locked in the texture cache, whose update could
// not begin), the end of the update only flushes the texture cache of the
// GS: GS memory is left as it was.
TEST(SkyCameraTexture, NoMipsDrawnWithoutBothFlagsOrUnlocked)
{
    struct Case {
        VxInt32 flags;
        bool locked;
    };
    const Case cases[] = {
        {0, true},
        {vxRASTERFORMATMIPMAP, true},
        {vxRASTERFORMATAUTOMIPMAP, true},
        {kAutoMips, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << (c.locked ? " locked" : " unlocked"));
        OnConsole(77, [&] {
            TextureCamera tc(64, 64, 0x500 | c.flags, c.locked);
            ASSERT_NE(tc.texture, nullptr);
            ASSERT_EQ(tc.locked, c.locked);
            ASSERT_EQ(VxCameraBeginUpdate(tc.camera) != nullptr, c.locked);
            if (c.locked) {
                Paint(tc, {0, 0, 32, 64}, {255, 0, 0, 255});
            }
            Drain();
            const gs::LocalMemory &mem = gs::ConsoleGs()->Mem();
            const std::vector<uint32_t> before(mem.Words(), mem.Words() + gs::kMemWords);
            const auto writes = EndUpdateTapped(tc);
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_EQ(writes[0].first, gs::reg::TEXFLUSH);
            EXPECT_EQ(std::memcmp(before.data(), mem.Words(), gs::kMemBytes), 0);
        });
    }
}

// The mip passes leave their own texture in TEX0_1 and TEX1_1: the next
// camera update puts back the texture that was bound.
TEST(SkyCameraTexture, NextUpdateRebindsTheBoundTexture)
{
    OnConsole(77, [] {
        VxRaster *bound = VxRasterCreate(32, 32, 32, vxRASTERTYPETEXTURE | 0x500);
        ASSERT_NE(bound, nullptr);
        Camera screen;
        {
            TextureCamera tc(64, 64, 0x500 | kAutoMips);
            ASSERT_TRUE(tc.locked);
            ASSERT_TRUE(_vxSkyTexCacheSetRaster(bound, 0));
            ASSERT_TRUE(VxCameraBeginUpdate(tc.camera));
            ASSERT_TRUE(VxCameraEndUpdate(tc.camera));
            Drain();
        }
        GsTap tap;
        tap.Install();
        ASSERT_TRUE(VxCameraBeginUpdate(screen.camera));
        Drain();
        tap.Remove();
        uint64_t tex0 = 0;
        bool tex1 = false;
        for (const auto &w : tap.writes) {
            if (w.first == gs::reg::TEX0_1) {
                tex0 = w.second;
            }
            tex1 = tex1 || w.first == gs::reg::TEX1_1;
        }
        const VxSkyRasterExt *ext = _vxSkyRasterExt(bound);
        EXPECT_EQ(gs::tex0::TBP0.Get(tex0), gs::tex0::TBP0.Get(ext->tex0));
        EXPECT_EQ(gs::tex0::TW.Get(tex0), 5u);
        EXPECT_TRUE(tex1);
        ASSERT_TRUE(VxCameraEndUpdate(screen.camera));
        VxRasterDestroy(bound);
    });
}

} // namespace
} // namespace sky2_camtex_test
