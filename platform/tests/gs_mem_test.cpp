// GS local memory: where each format puts its pixels.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "base/align.h"
#include "ps2/gs_mem.h"

namespace gs_mem_test {
namespace {

using ps2::gs::BlockOfPage;
using ps2::gs::LocalMemory;
using ps2::gs::Locate;
using ps2::gs::Psm;

struct LocCase {
    Psm psm;
    uint32_t bp, bw, x, y;
    uint32_t word, shift;
};

// Points in the first and second page of each format: the first pixels of a
// column (the 0 1 4 5 / 2 3 6 7 word order), later columns and blocks (the
// block order of colour and depth formats), the last pixel of a page, the
// next page across and down. Base pointers in blocks.
const LocCase kLocations[] = {
    {Psm::CT32, 0, 2, 0, 0, 0x00000, 0},    {Psm::CT32, 0, 2, 1, 0, 0x00001, 0},
    {Psm::CT32, 0, 2, 2, 0, 0x00004, 0},    {Psm::CT32, 0, 2, 0, 1, 0x00002, 0},
    {Psm::CT32, 0, 2, 7, 1, 0x0000F, 0},    {Psm::CT32, 0, 2, 8, 0, 0x00040, 0},
    {Psm::CT32, 0, 2, 0, 8, 0x00080, 0},    {Psm::CT32, 0, 2, 0, 2, 0x00010, 0},
    {Psm::CT32, 0, 2, 16, 0, 0x00100, 0},   {Psm::CT32, 0, 2, 63, 31, 0x007FF, 0},
    {Psm::CT32, 0, 2, 64, 0, 0x00800, 0},   {Psm::CT32, 0, 2, 0, 32, 0x01000, 0},
    {Psm::CT32, 0, 2, 65, 33, 0x01803, 0},  {Psm::CT32, 5, 10, 0, 0, 0x00140, 0},
    {Psm::CT32, 5, 10, 9, 3, 0x00193, 0},   {Psm::CT32, 16383, 1, 8, 0, 0x00000, 0},
    {Psm::Z32, 0, 2, 0, 0, 0x00600, 0},     {Psm::Z32, 0, 2, 1, 1, 0x00603, 0},
    {Psm::Z32, 0, 2, 32, 16, 0x00000, 0},   {Psm::Z32, 0, 2, 63, 31, 0x001FF, 0},
    {Psm::Z32, 0, 2, 64, 0, 0x00E00, 0},    {Psm::Z32, 0, 2, 0, 32, 0x01600, 0},
    {Psm::CT24, 0, 2, 8, 0, 0x00040, 0},    {Psm::CT24, 0, 2, 64, 0, 0x00800, 0},
    {Psm::Z24, 0, 2, 8, 0, 0x00640, 0},     {Psm::Z24, 0, 2, 64, 0, 0x00E00, 0},
    {Psm::CT16, 0, 2, 0, 0, 0x00000, 0},    {Psm::CT16, 0, 2, 1, 0, 0x00001, 0},
    {Psm::CT16, 0, 2, 8, 0, 0x00000, 16},   {Psm::CT16, 0, 2, 9, 0, 0x00001, 16},
    {Psm::CT16, 0, 2, 0, 1, 0x00002, 0},    {Psm::CT16, 0, 2, 15, 1, 0x0000F, 16},
    {Psm::CT16, 0, 2, 16, 0, 0x00080, 0},   {Psm::CT16, 0, 2, 0, 8, 0x00040, 0},
    {Psm::CT16, 0, 2, 0, 2, 0x00010, 0},    {Psm::CT16, 0, 2, 63, 63, 0x007FF, 16},
    {Psm::CT16, 0, 2, 64, 0, 0x00800, 0},   {Psm::CT16, 0, 2, 0, 64, 0x01000, 0},
    {Psm::CT16, 0, 2, 70, 66, 0x0181C, 0},  {Psm::CT16S, 0, 2, 0, 0, 0x00000, 0},
    {Psm::CT16S, 0, 2, 8, 0, 0x00000, 16},  {Psm::CT16S, 0, 2, 32, 0, 0x00400, 0},
    {Psm::CT16S, 0, 2, 0, 16, 0x00200, 0},  {Psm::CT16S, 0, 2, 0, 32, 0x00100, 0},
    {Psm::CT16S, 0, 2, 48, 56, 0x007C0, 0}, {Psm::CT16S, 0, 2, 64, 0, 0x00800, 0},
    {Psm::CT16S, 0, 2, 0, 64, 0x01000, 0},  {Psm::Z16, 0, 2, 0, 0, 0x00600, 0},
    {Psm::Z16, 0, 2, 8, 0, 0x00600, 16},    {Psm::Z16, 0, 2, 32, 0, 0x00400, 0},
    {Psm::Z16, 0, 2, 0, 32, 0x00200, 0},    {Psm::Z16, 0, 2, 63, 63, 0x001FF, 16},
    {Psm::Z16, 0, 2, 64, 0, 0x00E00, 0},    {Psm::Z16S, 0, 2, 0, 0, 0x00600, 0},
    {Psm::Z16S, 0, 2, 8, 0, 0x00600, 16},   {Psm::Z16S, 0, 2, 32, 0, 0x00200, 0},
    {Psm::Z16S, 0, 2, 0, 16, 0x00400, 0},   {Psm::Z16S, 0, 2, 0, 32, 0x00700, 0},
    {Psm::Z16S, 0, 2, 48, 56, 0x001C0, 0},  {Psm::Z16S, 0, 2, 64, 0, 0x00E00, 0},
    {Psm::T8, 0, 4, 0, 0, 0x00000, 0},      {Psm::T8, 0, 4, 1, 0, 0x00001, 0},
    {Psm::T8, 0, 4, 2, 0, 0x00004, 0},      {Psm::T8, 0, 4, 8, 0, 0x00000, 16},
    {Psm::T8, 0, 4, 4, 0, 0x00008, 0},      {Psm::T8, 0, 4, 0, 1, 0x00002, 0},
    {Psm::T8, 0, 4, 0, 2, 0x00008, 8},      {Psm::T8, 0, 4, 0, 3, 0x0000A, 8},
    {Psm::T8, 0, 4, 0, 4, 0x00018, 0},      {Psm::T8, 0, 4, 4, 6, 0x00018, 8},
    {Psm::T8, 0, 4, 0, 8, 0x00020, 0},      {Psm::T8, 0, 4, 15, 15, 0x0003F, 24},
    {Psm::T8, 0, 4, 16, 0, 0x00040, 0},     {Psm::T8, 0, 4, 0, 16, 0x00080, 0},
    {Psm::T8, 0, 4, 127, 63, 0x007FF, 24},  {Psm::T8, 0, 4, 128, 0, 0x00800, 0},
    {Psm::T8, 0, 4, 0, 64, 0x01000, 0},     {Psm::T8, 0, 4, 130, 70, 0x01814, 8},
    {Psm::T4, 0, 4, 0, 0, 0x00000, 0},      {Psm::T4, 0, 4, 1, 0, 0x00001, 0},
    {Psm::T4, 0, 4, 2, 0, 0x00004, 0},      {Psm::T4, 0, 4, 8, 0, 0x00000, 8},
    {Psm::T4, 0, 4, 16, 0, 0x00000, 16},    {Psm::T4, 0, 4, 24, 0, 0x00000, 24},
    {Psm::T4, 0, 4, 0, 1, 0x00002, 0},      {Psm::T4, 0, 4, 0, 2, 0x00008, 4},
    {Psm::T4, 0, 4, 0, 4, 0x00018, 0},      {Psm::T4, 0, 4, 4, 6, 0x00018, 4},
    {Psm::T4, 0, 4, 31, 15, 0x0003F, 28},   {Psm::T4, 0, 4, 32, 0, 0x00080, 0},
    {Psm::T4, 0, 4, 0, 16, 0x00040, 0},     {Psm::T4, 0, 4, 127, 127, 0x007FF, 28},
    {Psm::T4, 0, 4, 128, 0, 0x00800, 0},    {Psm::T4, 0, 4, 0, 128, 0x01000, 0},
    {Psm::T4, 0, 4, 133, 130, 0x01801, 4},  {Psm::T8H, 0, 2, 0, 0, 0x00000, 24},
    {Psm::T8H, 0, 2, 8, 0, 0x00040, 24},    {Psm::T8H, 0, 2, 64, 0, 0x00800, 24},
    {Psm::T4HL, 0, 2, 0, 0, 0x00000, 24},   {Psm::T4HL, 0, 2, 8, 0, 0x00040, 24},
    {Psm::T4HL, 0, 2, 64, 0, 0x00800, 24},  {Psm::T4HH, 0, 2, 0, 0, 0x00000, 28},
    {Psm::T4HH, 0, 2, 8, 0, 0x00040, 28},   {Psm::T4HH, 0, 2, 64, 0, 0x00800, 28},
};

TEST(GsLayout, PixelLocationsFollowTheArrangement) {
    auto mem = LocalMemory::Create();
    for (const LocCase& c : kLocations) {
        SCOPED_TRACE(testing::Message() << "psm 0x" << std::hex << int(c.psm) << std::dec << " bp " << c.bp
                                        << " bw " << c.bw << " (" << c.x << ", " << c.y << ")");
        ps2::gs::PixelLoc l = Locate(c.psm, c.bp, c.bw, c.x, c.y);
        EXPECT_EQ(l.word, c.word);
        EXPECT_EQ(l.shift, c.shift);
        const uint32_t bits = ps2::gs::StoredBits(c.psm);
        ASSERT_EQ(l.bits, bits);

        // Writing the pixel changes its field of that word and nothing else.
        const uint32_t field = (bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1) << c.shift;
        const uint32_t background = 0xA5C3E187u;
        mem->SetWord(c.word, background);
        mem->WritePixel(c.psm, c.bp, c.bw, c.x, c.y, 0xFFFFFFFFu);
        EXPECT_EQ(mem->Word(c.word), (background & ~field) | field);
        EXPECT_EQ(mem->ReadPixel(c.psm, c.bp, c.bw, c.x, c.y), field >> c.shift);
        mem->WritePixel(c.psm, c.bp, c.bw, c.x, c.y, 0x12345678u);
        EXPECT_EQ(mem->Word(c.word), (background & ~field) | ((0x12345678u << c.shift) & field));
        mem->SetWord(c.word, 0);
    }
}

// The block order within a page, in the form of the published grids: the
// block number's bits come alternately from the block's column and row in
// the page (x first for 32- and 8-bit, y first for 16- and 4-bit; PSMCT16S
// takes y bits 1 and 2 the other way round); depth formats flip bits 3 and
// 4. Checked at the first pixel of every block of the second page.
TEST(GsLayout, BlockOrderWithinPage) {
    auto b = [](uint32_t v, int k) { return (v >> k) & 1; };
    auto order32 = [&](uint32_t bx, uint32_t by) {
        return b(bx, 0) | b(by, 0) << 1 | b(bx, 1) << 2 | b(by, 1) << 3 | b(bx, 2) << 4;
    };
    auto order16 = [&](uint32_t bx, uint32_t by) {
        return b(by, 0) | b(bx, 0) << 1 | b(by, 1) << 2 | b(bx, 1) << 3 | b(by, 2) << 4;
    };
    auto order16s = [&](uint32_t bx, uint32_t by) {
        return b(by, 0) | b(bx, 0) << 1 | b(by, 2) << 2 | b(by, 1) << 3 | b(bx, 1) << 4;
    };
    struct Case {
        Psm psm;
        uint32_t block_w, block_h;
        bool wide;  // 8 blocks across and 4 down, else 4 across and 8 down
        uint32_t flip;
    };
    const Case cases[] = {
        {Psm::CT32, 8, 8, true, 0},   {Psm::Z32, 8, 8, true, 24},    {Psm::CT16, 16, 8, false, 0},
        {Psm::Z16, 16, 8, false, 24}, {Psm::CT16S, 16, 8, false, 0}, {Psm::Z16S, 16, 8, false, 24},
        {Psm::T8, 16, 16, true, 0},   {Psm::T4, 32, 16, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.psm));
        const uint32_t cols = c.wide ? 8 : 4, rows = c.wide ? 4 : 8;
        const uint32_t pw = cols * c.block_w, bw = 2 * pw / 64;
        for (uint32_t by = 0; by < rows; ++by)
            for (uint32_t bx = 0; bx < cols; ++bx) {
                uint32_t want = c.psm == Psm::CT16S || c.psm == Psm::Z16S ? order16s(bx, by)
                                : c.wide                                  ? order32(bx, by)
                                                                          : order16(bx, by);
                want ^= c.flip;
                ps2::gs::PixelLoc l = Locate(c.psm, 0, bw, pw + bx * c.block_w, by * c.block_h);
                EXPECT_EQ(l.word, (32 + want) * 64) << "block place " << bx << ", " << by;
                EXPECT_EQ(l.shift, 0u);
            }
    }
}

// Each format's page fills its 2048 words exactly: no two pixels share bits,
// no pixel leaves the page. A slip in any table shows up as a collision.
TEST(GsLayout, EveryPageIsABijection) {
    const Psm formats[] = {Psm::CT32, Psm::Z32, Psm::CT16, Psm::CT16S, Psm::Z16, Psm::Z16S, Psm::T8, Psm::T4};
    for (Psm psm : formats) {
        SCOPED_TRACE(int(psm));
        const uint32_t pw = ps2::gs::PageWidth(psm), ph = ps2::gs::PageHeight(psm);
        const uint32_t bp = 3 * 32;  // fourth page
        std::vector<uint32_t> used(2048, 0);
        for (uint32_t y = 0; y < ph; ++y)
            for (uint32_t x = 0; x < pw; ++x) {
                ps2::gs::PixelLoc l = Locate(psm, bp, pw / 64, x, y);
                ASSERT_GE(l.word, 3u * 2048);
                ASSERT_LT(l.word, 4u * 2048);
                uint32_t field = (l.bits == 32 ? 0xFFFFFFFFu : (1u << l.bits) - 1) << l.shift;
                ASSERT_EQ(used[l.word - 3 * 2048] & field, 0u) << x << ", " << y;
                used[l.word - 3 * 2048] |= field;
            }
        for (uint32_t w : used) ASSERT_EQ(w, 0xFFFFFFFFu);
    }
}

// The blocks of a row found once per row and stepped along it are the blocks
// of the address functions, for every pixel of the row: rows on either side
// of block and page boundaries, buffers of one page across and of several,
// base pointers whose buffers run over the top of memory and wrap.
TEST(GsLayout, BlockRowHoldsTheAddressesOfItsPixels) {
    const Psm formats[] = {Psm::CT32, Psm::CT24, Psm::CT16, Psm::CT16S, Psm::T8,  Psm::T4,  Psm::T8H,
                           Psm::T4HL, Psm::T4HH, Psm::Z32,  Psm::Z24,   Psm::Z16, Psm::Z16S};
    struct Buffer {
        uint32_t bp, bw;
    };
    const Buffer buffers[] = {{0, 1}, {0, 2}, {5, 3}, {96, 10}, {16320, 4}, {16383, 16}, {8192, 32}};
    const uint32_t rows[] = {0, 7, 8, 15, 16, 31, 32, 63, 64, 100, 127, 128, 1000, 2047};
    for (Psm psm : formats)
        ps2::gs::WithFormat(psm, [&](auto f) {
            using F = decltype(f);
            // Unit address to word address.
            constexpr uint32_t sh = F::kIn32 ? 0 : F::kIn16 ? 1 : F::kBits == 8 ? 2 : 3;
            for (const Buffer& b : buffers)
                for (uint32_t y : rows) {
                    SCOPED_TRACE(testing::Message()
                                 << "psm " << int(psm) << " bp " << b.bp << " bw " << b.bw << " y " << y);
                    const ps2::gs::BlockRow<F::kPsm> row(b.bp, b.bw, y);
                    for (uint32_t x = 0; x < 2048; ++x)
                        ASSERT_EQ(row.Word(x),
                                  AlignDown(F::Addr(b.bp, b.bw, x, y) >> sh, ps2::gs::kBlockWords))
                            << "x " << x;
                }
        });
}

// Rows 2k and 2k + 1 of a block share its columns in every format: each
// pixel of the odd row lies in the column (16 words, one cache line) of the
// pixel above it, so that asking for one row's lines asks for the other's.
TEST(GsLayout, RowPairsShareTheirColumns) {
    const Psm formats[] = {Psm::CT32, Psm::CT24, Psm::CT16, Psm::CT16S, Psm::T8,  Psm::T4,  Psm::T8H,
                           Psm::T4HL, Psm::T4HH, Psm::Z32,  Psm::Z24,   Psm::Z16, Psm::Z16S};
    for (Psm psm : formats) {
        SCOPED_TRACE(int(psm));
        const uint32_t pw = ps2::gs::PageWidth(psm), ph = ps2::gs::PageHeight(psm);
        for (uint32_t y = 0; y < 2 * ph; y += 2)
            for (uint32_t x = 0; x < 2 * pw; ++x)
                ASSERT_EQ(Locate(psm, 7 * 32, 4, x, y).word / ps2::gs::kColumnWords,
                          Locate(psm, 7 * 32, 4, x, y + 1).word / ps2::gs::kColumnWords)
                    << x << ", " << y;
    }
}

// The pages an area's pixels lie in, as bits: each pixel at x = x0 or at a
// multiple of 8 across, and the same down (every block holds one of them),
// coordinates wrapping at 2048 as the addresses do.
std::vector<bool> PixelPages(Psm psm, uint32_t bp, uint32_t bw, uint32_t x0, uint32_t y0, uint32_t x1,
                             uint32_t y1) {
    auto samples = [](uint32_t a, uint32_t b) {
        std::vector<uint32_t> v;
        if (b - a >= 2047) {
            for (uint32_t c = 0; c < 2048; c += 8) v.push_back(c);
            return v;
        }
        v.push_back(a & 2047);
        for (uint32_t c = AlignUp(a + 1, 8u); c <= b; c += 8) v.push_back(c & 2047);
        return v;
    };
    std::vector<bool> pages(ps2::gs::kPages);
    for (uint32_t y : samples(y0, y1))
        for (uint32_t x : samples(x0, x1)) pages[Locate(psm, bp, bw, x, y).word / ps2::gs::kPageWords] = true;
    return pages;
}

// The pages an area names (PagesOf; the ones TouchRect marks and
// ChangedSince looks at) are those its pixels lie in; with a base inside a
// page, a page-sized cell lies in two pages, and the one next to a pixel's
// may come too. Areas across the columns' wrap at 2048, over the top of
// memory, 2048 or more across (every column), of one pixel.
TEST(GsLayout, AreaPagesAreThoseOfItsPixels) {
    struct Area {
        Psm psm;
        uint32_t bp, bw, x0, y0, x1, y1;
    };
    const Area areas[] = {
        {Psm::CT32, 0, 10, 0, 0, 639, 447},
        {Psm::Z24, BlockOfPage(140), 10, 10, 10, 12, 12},
        {Psm::CT32, 16, 10, 5, 3, 600, 200},
        {Psm::CT16, 8, 4, 200, 60, 300, 70},
        {Psm::CT16S, 0, 8, 0, 0, 511, 511},
        {Psm::Z16, BlockOfPage(300), 10, 1, 100, 639, 447},
        {Psm::T8, 64, 2, 0, 0, 2047, 2047},
        {Psm::T4, BlockOfPage(500), 16, 100, 0, 900, 700},
        {Psm::CT32, 32, 4, 1900, 0, 100, 40},
        {Psm::T4HH, 8, 1, 0, 0, 63, 2100},
        {Psm::CT32, BlockOfPage(480), 32, 2040, 5, 2060, 90},
        {Psm::T8H, 3, 2, 60, 30, 70, 34},
        {Psm::Z32, BlockOfPage(511) + 1, 1, 0, 0, 63, 31},
        {Psm::CT24, 0, 63, 0, 0, 4031, 31},
    };
    for (const Area& a : areas) {
        SCOPED_TRACE(testing::Message() << "psm " << int(a.psm) << " bp " << a.bp << " bw " << a.bw << " "
                                        << a.x0 << "," << a.y0 << " " << a.x1 << "," << a.y1);
        uint64_t bits[ps2::gs::kPages / 64] = {};
        LocalMemory::PagesOf(a.psm, a.bp, a.bw, a.x0, a.y0, a.x1, a.y1, bits);
        const std::vector<bool> pixels = PixelPages(a.psm, a.bp, a.bw, a.x0, a.y0, a.x1, a.y1);
        const bool straddles = a.bp % ps2::gs::kBlocksPerPage != 0;
        const auto pixel_near = [&](uint32_t p) {
            return pixels[(p + ps2::gs::kPages - 1) % ps2::gs::kPages] || pixels[(p + 1) % ps2::gs::kPages];
        };
        for (uint32_t p = 0; p < ps2::gs::kPages; ++p) {
            const bool named = bits[p / 64] >> (p % 64) & 1;
            if (pixels[p]) {
                EXPECT_TRUE(named) << "page " << p;
            }
            if (!straddles || !pixel_near(p)) {
                EXPECT_EQ(named, pixels[p]) << "page " << p;
            }
        }
        // Marking the area marks those pages; an area elsewhere finds them
        // changed where it shares one.
        auto mem = LocalMemory::Create();
        const uint64_t since = mem->NextEpoch();
        mem->TouchRect(a.psm, a.bp, a.bw, a.x0, a.y0, a.x1, a.y1);
        for (uint32_t p = 0; p < ps2::gs::kPages; ++p) {
            const bool named = bits[p / 64] >> (p % 64) & 1;
            // Page p alone: one 32-bit page-sized cell at its base.
            EXPECT_EQ(mem->ChangedSince(Psm::CT32, BlockOfPage(p), 1, 0, 0, 63, 31, since), named)
                << "page " << p;
        }
        EXPECT_TRUE(mem->ChangedSince(a.psm, a.bp, a.bw, a.x0, a.y0, a.x1, a.y1, since));
    }
}

}  // namespace

}  // namespace gs_mem_test
