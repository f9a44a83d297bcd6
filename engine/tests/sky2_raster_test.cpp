// Raster creation: format checks, TEX0 and CLUT words, GS sizes and mip
// addresses of new textures.
#include "sky2_fixture.h"

#include <cstring>

#include "plcore/vxerror.h"
#include "plcore/vxmemory.h"

namespace sky2_raster_test {
namespace {

using namespace skytest;

// Packs the TEX0 fields a new texture already has: buffer width, format, the log2 of both sides,
// the alpha switch, and the CLUT's format and load bit. TBP0 and CBP stay 0, because a texture
// gets its address when the texture cache places it.
constexpr uint64_t Tex0(uint64_t tbw, uint64_t psm, uint64_t tw, uint64_t th, bool tcc,
                        uint64_t cpsm = 0, bool clut = false)
{
    return tbw << 14 | psm << 20 | tw << 26 | th << 30 | uint64_t(tcc) << 34 | cpsm << 51 |
           uint64_t(clut) << 61;
}

// A row with an error code ends once the null result and the code are checked. In a created row,
// texWords 0 skips the register words and sizes, as in the 4x64 row; depth, mip bits and pointers
// are compared even then.
struct CreateCase {
    const char *name;
    VxInt32 width, height, depth, flags;
    VxInt32 error; // 0: created
    VxInt32 wantDepth;
    uint64_t tex0;
    uint32_t clutOffset, texWords, paletteBytes;
    // The number of levels after the first, shifted left by 2 as in TEX1's MXL field: 4x64 is
    // followed by 2x32 and 1x16, so 2 << 2 = 8.
    uint8_t mipLevelBits;
    uint64_t miptbp1;
};

TEST(SkyRaster, CreationTable)
{
    // Three buffer widths of 1, at bits 14, 34 and 54, with the three level addresses 0.
    const uint64_t noMips = 0x0040000400004000ull;
    // Level addresses count blocks of 256 bytes from the texture's start: 256x256 texels fill 256
    // blocks, 128x128 another 64 and 64x64 another 16, which gives 256, 320 and 336.
    const uint64_t mips256 = 256 | uint64_t(2) << 14 | uint64_t(320) << 20 | uint64_t(2) << 34 |
                             uint64_t(336) << 40 | uint64_t(2) << 54;
    // Sizes come in pages of 2048 words, 32 blocks each. A 64x64 PSMT8 texture takes 16 blocks, so
    // the 4-block CLUT fits at block 28 of the same page. 128x128 takes 64 blocks, two full pages,
    // so its CLUT opens a third page at 64 and texWords is 3 * 2048 = 6144. The 1104 palette bytes
    // are 256 * 4 plus 80 bytes of transfer header.
    const CreateCase cases[] = {
        {"depth 0 texture: 1555", 64, 64, 0, 0x4, 0, 16, Tex0(1, 0x0A, 6, 6, true), 0, 2048, 0, 0,
         noMips},
        {"888 texture", 100, 30, 0, 0x604, 0, 24, Tex0(1, 0x01, 7, 5, false), 0, 4096, 0, 0,
         noMips},
        {"8-bit palette chosen from the depth is refused", 64, 64, 8, 0x2004, VX_E_RASTERFORMAT, 0,
         0, 0, 0, 0, 0, 0},
        {"64x64 PSMT8, 32-bit CLUT in the page's last blocks", 64, 64, 8, 0x2504, 0, 8,
         Tex0(2, 0x13, 6, 6, true, 0x00, true), 28, 2048, 1104, 0, noMips},
        {"128x128 PSMT8 fills its pages: the CLUT gets one more", 128, 128, 8, 0x2504, 0, 8,
         Tex0(2, 0x13, 7, 7, true, 0x00, true), 64, 6144, 1104, 0, noMips},
        {"4-bit palette, 16-bit CLUT", 32, 32, 0, 0x4104, 0, 4,
         Tex0(2, 0x14, 5, 5, true, 0x0A, true), 28, 2048, 48 + 80, 0, noMips},
        {"palette with 888 entries", 64, 64, 8, 0x2604, VX_E_RASTERFORMAT, 0, 0, 0, 0, 0, 0, 0},
        {"both palette bits", 64, 64, 8, 0x6504, VX_E_RASTERFORMAT, 0, 0, 0, 0, 0, 0, 0},
        {"8888 asked with depth 16", 64, 64, 16, 0x504, VX_E_RASTERDEPTH, 0, 0, 0, 0, 0, 0, 0},
        {"mipmapped 256x256 PSMT8", 256, 256, 8, 0xA504, 0, 8,
         Tex0(4, 0x13, 8, 8, true, 0x00, true), 348, 22528, 1104, 20, mips256},
        {"mipmapped 4x64: levels down to 1x16", 4, 64, 0, 0x8504, 0, 32, Tex0(1, 0x00, 2, 6, true),
         0, 0, 0, 8, 0},
        {"camera wider than the display", 641, 448, 0, 0x2, VX_E_RASTERSIZE, 0, 0, 0, 0, 0, 0, 0},
        {"z raster asked as 32-bit", 640, 448, 0, 0x901, VX_E_RASTERFORMAT, 0, 0, 0, 0, 0, 0, 0},
        {"normal raster with mip bits", 16, 16, 0, 0x8500, VX_E_RASTERFORMAT, 0, 0, 0, 0, 0, 0, 0},
    };
    OnConsole(77, [&] {
        vxtest::takeError();
        for (const CreateCase &c : cases) {
            SCOPED_TRACE(c.name);
            VxRaster *r = VxRasterCreate(c.width, c.height, c.depth, c.flags);
            // Taken before the assertions so that it belongs to this creation; the call ahead of
            // the loop discards an error left from earlier.
            const VxError e = vxtest::takeError();
            if (c.error != 0) {
                EXPECT_EQ(r, nullptr);
                EXPECT_EQ(e.code, c.error);
                continue;
            }
            ASSERT_NE(r, nullptr);
            EXPECT_TRUE(vxtest::noError(e));
            EXPECT_EQ(r->depth, c.wantDepth);
            const VxSkyRasterExt *ext = _vxSkyRasterExt(r);
            EXPECT_EQ(ext->mipLevelBits, c.mipLevelBits);
            if (c.texWords != 0) {
                EXPECT_EQ(ext->tex0, c.tex0);
                EXPECT_EQ(ext->clutOffset, c.clutOffset);
                EXPECT_EQ(ext->texWords, c.texWords);
                EXPECT_EQ(ext->paletteBytes, c.paletteBytes);
                EXPECT_EQ(ext->miptbp1, c.miptbp1);
            }
            // K is kept in sixteenths: the default of -4.0 is -64, which is 0xFC0 in 12 bits.
            EXPECT_EQ(ext->mipKL, 0x0FC0);
            EXPECT_NE(r->cpPixels, nullptr);
            EXPECT_EQ(r->palette != nullptr, c.paletteBytes != 0);
            VxRasterDestroy(r);
        }
    });
}

TEST(SkyRaster, BuffersWithoutStorage)
{
    OnConsole(72, [] {
        // A zero side is not an error: the raster comes back without pixels and without an
        // allocation of its own.
        VxRaster *empty = VxRasterCreate(0, 64, 0, 0x504);
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(empty->cFlags, vxRASTERDONTALLOCATE);
        EXPECT_EQ(empty->cpPixels, nullptr);
        VxRaster *camera = VxRasterCreate(640, 224, 0, vxRASTERTYPECAMERA);
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(camera->depth, 32);
        EXPECT_EQ(camera->cFormat, 5);
        EXPECT_EQ(camera->stride, 4 * 640);
        VxRaster *z = VxRasterCreate(640, 448, 0, vxRASTERTYPEZBUFFER);
        ASSERT_NE(z, nullptr);
        EXPECT_EQ(z->depth, 16);
        EXPECT_EQ(z->cFormat, 7);
        VxInt32 bytes = VxEngineGetTextureMemorySize();
        // 0x100000 words are the GS's 4 MB; taking off 280 pages of 2048 words leaves 475136
        // words, 1900544 bytes.
        EXPECT_EQ(bytes, (0x100000 - 280 * 2048) * 4);
        for (VxRaster *r : {z, camera, empty}) {
            VxRasterDestroy(r);
        }
    });
}

// The upload packet of a texture: header, transfer records and the level
// blocks behind their GS transfer headers.
struct Packet {
    const uint32_t *words;
    // originalPixels is where the allocation starts; in a raster with a packet, cpPixels lies
    // further in, behind the first transfer header.
    explicit Packet(const VxRaster *r)
        : words(reinterpret_cast<const uint32_t *>(r->originalPixels))
    {}
    uint32_t records() const { return words[0]; }
    // A header of 4 words comes first, then 16 words for each record, so record 1 would start at
    // word 20.
    const uint32_t *record(int i) const { return words + 4 + 16 * i; }
    const uint64_t *dataArea() const
    {
        return reinterpret_cast<const uint64_t *>(uintptr_t(words[1]));
    }
};

TEST(SkyRaster, UploadPacketOfA64x64MipmappedPsmt8)
{
    OnConsole(77, [] {
        VxRaster *r = VxRasterCreate(64, 64, 8, 0xA504);
        ASSERT_NE(r, nullptr);
        const VxSkyRasterExt *ext = _vxSkyRasterExt(r);
        // Bit 0 says the raster has an upload packet, bit 1 that its texels are stored in the
        // upload arrangement.
        EXPECT_EQ(ext->uploadFlags, 3);
        // One page is enough: the levels take 16, 4, 1 and 1 blocks, 22 in all, and the CLUT sits
        // in blocks 28 to 31.
        EXPECT_EQ(ext->texWords, 2048u);
        EXPECT_EQ(ext->clutOffset, 28u);
        const Packet p(r);
        ASSERT_EQ(p.records(), 1u); // every level and the CLUT in one transfer
        EXPECT_EQ(p.words[2], 1u);
        const uint32_t *rec = p.record(0);
        // A DMA cnt tag with 2 quadwords behind it, and the VIF DIRECT code that passes those 2 to
        // the GIF.
        EXPECT_EQ(rec[0], 0x10000002u);
        EXPECT_EQ(rec[3], 0x50000002u);
        // BITBLTBUF: the 32-bit arrangement, buffer width 1, base 0.
        const uint64_t blt = uint64_t(rec[8]) | uint64_t(rec[9]) << 32;
        EXPECT_EQ(blt, uint64_t(1) << 16 | uint64_t(1) << 48);
        EXPECT_EQ(rec[10], 0x50u);
        // Levels of 256, 64, 16 and 8 quadwords and the CLUT's 64, each behind 5.
        const uint32_t qwc = 261 + 69 + 21 + 13 + 69;
        // The second tag is a ref: the 433 quadwords stay in the data area, and word 13 holds
        // their address.
        EXPECT_EQ(rec[12], 0x30000000u | qwc);
        EXPECT_EQ(rec[15], 0x50000000u | qwc);
        EXPECT_EQ(rec[13], uint32_t(uintptr_t(p.dataArea())));
        EXPECT_EQ(uintptr_t(p.dataArea()) % 128, 0u);
        const uint64_t *block = p.dataArea();
        // A transfer header is 5 quadwords, 80 bytes, so the first level's texels start 80 bytes
        // into the data area.
        EXPECT_EQ(r->cpPixels, reinterpret_cast<const VxUInt8 *>(block) + 80);
        const uint32_t sizes[4] = {256, 64, 16, 8};
        const uint32_t xs[4] = {0, 32, 48, 56}; // positions halved for the arrangement
        for (int i = 0; i < 4; i++) {
            SCOPED_TRACE(i);
            // A GIF tag for three register writes, which set position, size and direction; the
            // IMAGE tag at block[8] then announces the texels.
            EXPECT_EQ(block[0], 0x1000000000000003ull);
            EXPECT_EQ(block[2], uint64_t(xs[i]) << 32);
            EXPECT_EQ(block[8], sizes[i] | 0x0800000000000000ull);
            // Steps over 10 doublewords of header and two for each quadword of texels; after the
            // fourth level, block points at the CLUT's header.
            block += 10 + 2 * sizes[i];
        }
        // The CLUT follows at TRXPOS (48, 16), 16 x 16 entries.
        EXPECT_EQ(block[2], uint64_t(48) << 32 | uint64_t(16) << 48);
        // 16 x 16 entries of 4 bytes are 1024 bytes, the 64 quadwords of the next tag. In a 32-bit
        // page, (48, 16) is the corner of block 28, which agrees with clutOffset.
        EXPECT_EQ(block[4], uint64_t(16) | uint64_t(16) << 32);
        EXPECT_EQ(block[8], 64 | 0x0800000000000000ull);
        EXPECT_EQ(r->palette, reinterpret_cast<const VxUInt8 *>(block) + 80);
        VxRasterDestroy(r);
    });
}

// A texture's pixels start cleared, whatever the heap held where its upload
// packet lands: one drawn into before it is written sends zeros.
TEST(SkyRaster, PixelsOfANewTextureAreCleared)
{
    OnConsole(77, [] {
        for (int round = 0; round < 2; round++) {
            // Larger than the texture by 4096 bytes, so that a packet's headers fit too if the
            // heap hands this block out again.
            void *dirty = _vxMalloc(64 * 64 * 4 + 4096);
            ASSERT_NE(dirty, nullptr);
            std::memset(dirty, 0xAB, 64 * 64 * 4 + 4096);
            _vxFree(dirty);
            VxRaster *r = VxRasterCreate(64, 64, 32, 0x504);
            ASSERT_NE(r, nullptr);
            int set = 0;
            for (int i = 0; i < 64 * 64 * 4; i++) set += r->cpPixels[i] != 0;
            EXPECT_EQ(set, 0);
            VxRasterDestroy(r);
        }
    });
}

TEST(SkyRaster, CameraTextureViewOfAFrameBufferWindow)
{
    OnConsole(77, [] {
        VxRaster *frame = VxRasterCreate(640, 448, 0, vxRASTERTYPECAMERA);
        VxRaster *view = VxRasterCreate(0, 0, 0, vxRASTERTYPECAMERATEXTURE);
        VxRaster *window = VxRasterCreate(0, 0, 0, vxRASTERTYPENORMAL);
        ASSERT_NE(frame, nullptr);
        ASSERT_NE(view, nullptr);
        // The view grows to whole 64x32 pages: x 100 to 150 becomes 64 to 192, and y 40 to 60
        // becomes 32 to 64.
        const VxRect rect{100, 40, 50, 20};
        ASSERT_NE(VxRasterSubRaster(view, frame, &rect), nullptr);
        EXPECT_EQ(view->nOffsetX, 64);
        EXPECT_EQ(view->width, 128);
        EXPECT_EQ(view->nOffsetY, 32);
        EXPECT_EQ(view->height, 32);
        EXPECT_EQ(view->cType, vxRASTERTYPECAMERATEXTURE);
        const uint64_t tex0 = _vxSkyRasterExt(view)->tex0;
        // The window starts one page row down and one page in: (10 + 1) * 32 = block 352.
        EXPECT_EQ(tex0 & 0x3FFF, (32u * 10 + 32) & 0x1FF);
        EXPECT_EQ(tex0 >> 14 & 0x3F, 10u); // the frame buffer's width
        EXPECT_EQ(tex0 >> 26 & 0xF, 7u);
        EXPECT_EQ(tex0 >> 30 & 0xF, 5u);
        ASSERT_NE(VxRasterSubRaster(window, frame, &rect), nullptr);
        EXPECT_EQ(window->cType, vxRASTERTYPECAMERA); // takes its parent's type
        EXPECT_EQ(window->nOffsetX, 100);
        for (VxRaster *r : {window, view, frame}) {
            VxRasterDestroy(r);
        }
    });
}

TEST(SkyRaster, LargeOrStreamedTexturesGetPlainMemory)
{
    OnConsole(77, [] {
        VxRaster *big = VxRasterCreate(1024, 1024, 32, 0x504);
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(_vxSkyRasterExt(big)->uploadFlags & 1, 0);
        // Without a packet nothing lies in front of the texels, so both pointers are the same.
        EXPECT_EQ(big->originalPixels, big->cpPixels);
        // The switch acts at creation, so it is cleared straight after; the next raster of the
        // same size gets a packet again.
        vxSkyState.plainPixelMemory = 1;
        VxRaster *streamed = VxRasterCreate(64, 64, 32, 0x504);
        vxSkyState.plainPixelMemory = 0;
        ASSERT_NE(streamed, nullptr);
        EXPECT_EQ(_vxSkyRasterExt(streamed)->uploadFlags & 1, 0);
        VxRaster *small = VxRasterCreate(64, 64, 32, 0x504);
        ASSERT_NE(small, nullptr);
        EXPECT_EQ(_vxSkyRasterExt(small)->uploadFlags & 1, 1);
        EXPECT_EQ(Packet(small).records(), 1u);
        for (VxRaster *r : {small, streamed, big}) {
            VxRasterDestroy(r);
        }
    });
}

} // namespace

} // namespace sky2_raster_test
