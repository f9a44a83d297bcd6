// GS memory layout of mip levels and the TEX0/CLUT words of new textures.
#include <gtest/gtest.h>

#include <vector>

#include "skylayout.h"
#include "skystate.h"

namespace sky2_layout_test {
namespace {

// Checks where the layout code places a texture's mip levels in GS memory, against tables worked
// out for a few sizes and pixel formats. Each case gives a size and format to
// _vxSkyRasterLayoutLevels and compares the returned level count and the arrays it fills. The
// layout reads its level limit from the global vxSkyState, so the layout tests set that first.
// None of these tests starts the engine.
struct LayoutCase {
    const char *name;
    uint32_t width, height, psm;
    // One entry per level, tbp in 256-byte blocks and tbw in units of 64 texels. The length of tbw
    // is also the expected level count.
    std::vector<uint64_t> tbp, tbw;
    std::vector<uint32_t> positions; // y << 16 | x
    // A totalWords of 0 marks a case whose CLUT block, total and block addresses beyond level 1
    // are not compared.
    uint32_t clutBlock, totalWords;
};

TEST(SkyLayout, MipLevelsInGsMemory)
{
    vxSkyState.regs.maxMipLevels = 7;
    const LayoutCase cases[] = {
        {"64x64 PSMT8: four levels in one page",
         64,
         64,
         ps2::gs::psm::T8,
         {0, 16, 20, 21},
         {2, 2, 2, 2},
         {0, 64, 96, 112},
         28,
         2048},
        {"256x256 PSMT8: level 1 starts a transfer, 2-5 share it",
         256,
         256,
         ps2::gs::psm::T8,
         {0, 256, 320, 336, 340, 341},
         {4, 2, 2, 2, 2, 2},
         {0, 0, 128 << 16, 128 << 16 | 64, 128 << 16 | 96, 128 << 16 | 112},
         348,
         22528},
        {"128x128 PSMCT32: five levels",
         128,
         128,
         ps2::gs::psm::CT32,
         {0, 256, 0, 0, 0},
         {2, 1, 1, 1, 1},
         {},
         0,
         0},
        {"8x64 PSMCT32: a side of 8 gives one level",
         8,
         64,
         ps2::gs::psm::CT32,
         {0},
         {1},
         {0},
         0,
         0},
    };
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t tbp[vxSKYMAXMIPLEVELS]{}, tbw[vxSKYMAXMIPLEVELS]{};
        uint32_t pos[vxSKYMAXMIPLEVELS]{}, total = 0, clut = 0;
        const int n =
            _vxSkyRasterLayoutLevels(c.width, c.height, c.psm, tbp, tbw, pos, &total, &clut);
        // Stops the test on a wrong count, because the loop below indexes the expected vectors up
        // to n.
        ASSERT_EQ(n, int(c.tbw.size()));
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(tbw[i], c.tbw[i]) << "level " << i;
            if (c.totalWords != 0 || i < 2) {
                EXPECT_EQ(tbp[i], c.tbp[i]) << "level " << i;
            }
            if (!c.positions.empty()) {
                EXPECT_EQ(pos[i], c.positions[i]) << "level " << i;
            }
        }
        if (c.totalWords != 0) {
            EXPECT_EQ(clut, c.clutBlock);
            // In 32-bit words. The 64x64 PSMT8 case takes one 8192-byte page, which is 2048 words.
            EXPECT_EQ(total, c.totalWords);
        }
    }
}

TEST(SkyLayout, SmallLevelsOf128x128ShareLevelOnesTransfer)
{
    vxSkyState.regs.maxMipLevels = 7;
    uint64_t tbp[vxSKYMAXMIPLEVELS]{}, tbw[vxSKYMAXMIPLEVELS]{};
    uint32_t pos[vxSKYMAXMIPLEVELS]{}, total = 0, clut = 0;
    ASSERT_EQ(_vxSkyRasterLayoutLevels(128, 128, ps2::gs::psm::CT32, tbp, tbw, pos, &total, &clut),
              5);
    EXPECT_EQ(pos[1], 0u); // level 1 starts the transfer
    // A position other than 0 puts the level beside or below level 1 in the same transfer.
    for (int i = 2; i < 5; i++) {
        EXPECT_NE(pos[i], 0u) << "level " << i;
    }
}

TEST(SkyLayout, MaximumLevelsBoundTheCount)
{
    uint64_t tbp[vxSKYMAXMIPLEVELS]{}, tbw[vxSKYMAXMIPLEVELS]{};
    uint32_t pos[vxSKYMAXMIPLEVELS]{}, total = 0, clut = 0;
    vxSkyState.regs.maxMipLevels = 3;
    // The same texture gives six levels when the limit is 7, as the table above shows.
    EXPECT_EQ(_vxSkyRasterLayoutLevels(256, 256, ps2::gs::psm::T8, tbp, tbw, pos, &total, &clut),
              3);
    // The limit is global and outlives the test, so it is put back.
    vxSkyState.regs.maxMipLevels = 7;
}

TEST(SkyLayout, Log2)
{
    EXPECT_EQ(_vxSkyLog2(0), -1);
    EXPECT_EQ(_vxSkyLog2(1), 0);
    // Rounds down: 640 lies between 512 (2 to the 9th) and 1024.
    EXPECT_EQ(_vxSkyLog2(640), 9);
    EXPECT_EQ(_vxSkyLog2(0x80000000u), 31);
}

} // namespace

} // namespace sky2_layout_test
