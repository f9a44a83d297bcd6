// The VRAM page table: run marking, the three searches and their hints,
// and the allocator and its frees over it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vram.h"

namespace vram_test {
namespace {

class Vram : public ::testing::Test {
protected:
    void SetUp() override {
        // Leftovers from another test must not survive the reset.
        std::memset(&gVramPages, 0x5A, sizeof gVramPages);
        ResetPageTable();
    }
    static uint16_t E(int page) { return gVramPages.entries[page]; }
    static VramBuffer Alloc(int w, int h, int kind) {
        ::testing::internal::CaptureStdout();
        VramBuffer r = VramAlloc(w, h, kind);
        last_print_ = ::testing::internal::GetCapturedStdout();
        return r;
    }
    static std::string Print(void (*dump)()) {
        ::testing::internal::CaptureStdout();
        dump();
        return ::testing::internal::GetCapturedStdout();
    }
    static inline std::string last_print_;
};

TEST_F(Vram, ResetClearsEntriesAndHints) {
    for (uint16_t e : gVramPages.entries) ASSERT_EQ(e, 0);
    EXPECT_EQ(gVramPages.highHint, 0);
    EXPECT_EQ(gVramPages.lowHint, 0);
    EXPECT_EQ(gVramPages.wholeHint, 0);
    EXPECT_EQ(FindLowHalfPages(0, kVramPages, 3), 0);
    EXPECT_EQ(gVramPages.lowHint, 3);
}

// 250 pages: chunks of 100 whose first pages hold 101, the last chunk its
// length, every other page 127.
TEST_F(Vram, LongRunsAreWrittenInChunks) {
    MarkPages(kPageSplit, 10, 250, true, false);
    for (int p = 0; p < kVramPages; ++p) {
        int want = p < 10 || p >= 260 ? 0 : p == 10 || p == 110 ? 101 : p == 210 ? 50 : 127;
        ASSERT_EQ(PageLow(E(p)), want) << p;
        ASSERT_EQ(PageHigh(E(p)), 0) << p;
        ASSERT_EQ(PageKind(E(p)), want ? kPageSplit : kPageFree) << p;
    }
    // The high half of the same pages is a run of its own.
    MarkPages(kPageSplit, 10, 100, false, true);
    EXPECT_EQ(PageHigh(E(10)), 100);
    EXPECT_EQ(PageHigh(E(109)), 127);
    EXPECT_EQ(PageLow(E(10)), 101);
    EXPECT_EQ(PageHigh(E(110)), 0);
}

// Which pages each search takes, and the run it needs.
TEST_F(Vram, SearchesQualifyPagesByKindAndHalf) {
    MarkPages(kPageWhole, 0, 2, true, false);  // 0-1 whole
    MarkPages(kPageSplit, 2, 2, false, true);  // 2-3 split, high used
    MarkPages(kPageSplit, 4, 2, true, false);  // 4-5 split, low used
    MarkPages(kPageSplit, 7, 1, true, true);   // 7 split, both used
    // 6 and 8 on are free.
    struct Case {
        int (*find)(int, int, int);
        const char* what;
        int from, to, count, want;
    };
    const Case cases[] = {
        {FindHighHalfPages, "high", 0, 512, 1, 4},  // split with a free high half
        {FindHighHalfPages, "high", 0, 512, 2, 4},
        {FindHighHalfPages, "high", 0, 512, 3, 512},  // 6 is free, not split: breaks the run
        {FindLowHalfPages, "low", 0, 512, 1, 2},      // split with free low half, or free
        {FindLowHalfPages, "low", 0, 512, 3, 8},      // 2,3 then 4 is used; 6 alone
        {FindLowHalfPages, "low", 0, 6, 1, 2},
        {FindWholePages, "whole", 0, 512, 1, 6},  // not split, low half free
        {FindWholePages, "whole", 0, 512, 2, 8},
        {FindWholePages, "whole", 9, 512, 503, 9},  // exactly to the end
        {FindWholePages, "whole", 9, 512, 504, 512},
        {FindWholePages, "whole", 0, 8, 2, 512},  // `to` is exclusive
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.find(c.from, c.to, c.count), c.want) << c.what << " " << c.from << " " << c.count;
    }
}

// Success moves the search's own hint past the run; failure leaves it.
TEST_F(Vram, HintsFollowSuccessfulSearches) {
    MarkPages(kPageSplit, 20, 5, true, false);
    EXPECT_EQ(FindHighHalfPages(0, kVramPages, 2), 20);
    EXPECT_EQ(gVramPages.highHint, 22);
    EXPECT_EQ(FindHighHalfPages(0, kVramPages, 6), kVramPages);
    EXPECT_EQ(gVramPages.highHint, 22);
    EXPECT_EQ(FindWholePages(0, kVramPages, 30), 25);
    EXPECT_EQ(gVramPages.wholeHint, 55);
    EXPECT_EQ(gVramPages.lowHint, 0);

    // A split page with its high half used is no high-half candidate but
    // still a low-half one.
    ResetPageTable();
    MarkPages(kPageSplit, 5, 1, false, true);
    EXPECT_EQ(FindHighHalfPages(0, kVramPages, 1), kVramPages);
    EXPECT_EQ(FindLowHalfPages(5, kVramPages, 1), 5);
}

// The menu's GS set-up and then an 8-bit texture: it lands in the upper
// bytes of the depth buffer.
TEST_F(Vram, MenuBuffersThenAnEightBitTexture) {
    struct Step {
        int w, h, kind;
        uint16_t tbp;
        uint8_t psm;
        int pages;
    };
    const Step steps[] = {
        {640, 448, kVram32Bit, 0, ps2::gs::psm::CT32, 140},
        {640, 448, kVram32Bit, 140 * 32, ps2::gs::psm::CT32, 140},
        {640, 448, kVram24Bit, 280 * 32, ps2::gs::psm::CT24, 140},
        {256, 256, kVram8Bit, 280 * 32, ps2::gs::psm::T8H, 32},
        {64, 32, kVram8Bit, 312 * 32, ps2::gs::psm::T8H, 1},
    };
    for (const Step& s : steps) {
        VramBuffer r = Alloc(s.w, s.h, s.kind);
        EXPECT_EQ(r.tbp, s.tbp) << s.w << "x" << s.h;
        EXPECT_EQ(r.psm, s.psm);
        char line[96];
        snprintf(line, sizeof line, "Alloc: size %3dx%3d %8s TBP %6d (page %4d) blocks %3d\n", s.w, s.h,
                 s.psm == ps2::gs::psm::CT32   ? "PSMCT32"
                 : s.psm == ps2::gs::psm::CT24 ? "PSMCT24"
                                               : "PSMT8H",
                 s.tbp, s.tbp / 32, s.pages);
        EXPECT_EQ(last_print_, line);
    }
    EXPECT_EQ(PageKind(E(300)), kPageSplit);
    EXPECT_EQ(PageLow(E(300)), 127);
    EXPECT_EQ(PageHigh(E(280)), 32);
    // Whole pages count for both halves: high 280 + 33, low 280 + 140.
    EXPECT_EQ(Print(VramUsage), "Vram use high8: 61.13%  low24: 82.03%\n");
}

TEST_F(Vram, KindsPageCountsAndFallbacks) {
    struct Case {
        int w, h, kind;
        uint8_t psm;
        int pages;  // consumed from a fresh table, from page 0
    };
    const Case cases[] = {
        {640, 448, kVram16Bit, ps2::gs::psm::CT16, 70},  // 64 x 64 pixels a page
        {65, 33, kVram32Bit, ps2::gs::psm::CT32, 4},     // partial pages round up
        {64, 32, kVram24Bit, ps2::gs::psm::CT24, 1},
        {256, 256, kVram8Bit, ps2::gs::psm::T8, 8},  // no split pages: 128 x 64 whole pages
        {129, 65, kVram8Bit, ps2::gs::psm::T8, 4},
    };
    for (const Case& c : cases) {
        ResetPageTable();
        VramBuffer r = Alloc(c.w, c.h, c.kind);
        EXPECT_EQ(r.tbp, 0) << c.w << "x" << c.h << " kind " << c.kind;
        EXPECT_EQ(r.psm, c.psm);
        EXPECT_EQ(PageLow(E(0)), c.pages);
        EXPECT_EQ(PageKind(E(0)), c.kind == kVram24Bit ? kPageSplit : kPageWhole);
        EXPECT_EQ(E(c.pages), 0);
    }
    // Nothing fits: the failure value and an untouched table.
    ResetPageTable();
    VramBuffer r = Alloc(4096, 4096, kVram32Bit);
    EXPECT_EQ(r.tbp, kVramFailed);
    EXPECT_EQ(r.tbp, 16384);
    EXPECT_NE(last_print_.find("TBP  16384 (page  512)"), std::string::npos);
    for (uint16_t e : gVramPages.entries) ASSERT_EQ(e, 0);
    EXPECT_EQ(Alloc(64, 32, 7).tbp, kVramFailed);
    EXPECT_NE(last_print_.find("Unknown"), std::string::npos);
}

// Searches start at the hint and wrap to page 0; a free lowers the hint.
TEST_F(Vram, AllocationReusesFreedPages) {
    VramBuffer a = Alloc(640, 64, kVram32Bit);  // 20 pages at 0
    VramBuffer b = Alloc(640, 64, kVram32Bit);  // 20 at 20
    EXPECT_EQ(b.tbp, 20 * 32);
    EXPECT_EQ(VramFree(a.tbp, a.psm), kVramFreeOk);
    EXPECT_EQ(gVramPages.wholeHint, 0);
    EXPECT_EQ(Alloc(640, 32, kVram32Bit).tbp, 0);        // 10 pages from the hint
    EXPECT_EQ(Alloc(640, 64, kVram32Bit).tbp, 40 * 32);  // 10 left at 10 are too few
    // Fill the rest; the search from the hint fails and wraps to page 0.
    EXPECT_EQ(Alloc(64, 32 * (512 - 60), kVram32Bit).tbp, 60 * 32);
    EXPECT_EQ(Alloc(640, 32, kVram32Bit).tbp, 10 * 32);
    EXPECT_EQ(Alloc(64, 32, kVram32Bit).tbp, kVramFailed);
}

TEST_F(Vram, FreeChecksTheRunBeforeClearingIt) {
    VramBuffer whole = Alloc(64, 32 * 250, kVram32Bit);  // pages 0-249
    VramBuffer low = Alloc(64, 32 * 3, kVram24Bit);      // 250-252
    VramBuffer high = Alloc(64, 32 * 2, kVram8Bit);      // high halves of 250-251
    ASSERT_EQ(whole.tbp, 0);
    ASSERT_EQ(low.tbp, 250 * 32);
    ASSERT_EQ(high.tbp, 250 * 32);
    ASSERT_EQ(high.psm, ps2::gs::psm::T8H);

    VramPageTable before = gVramPages;
    auto unchanged = [&] {
        return std::memcmp(before.entries, gVramPages.entries, sizeof before.entries) == 0;
    };
    struct Case {
        uint32_t tbp;
        int psm, want;
    };
    const Case refused[] = {
        {5 * 32, ps2::gs::psm::CT32, kVramNotRunStart},    // the middle of a run
        {110 * 32, ps2::gs::psm::CT32, kVramNotRunStart},  // a chunk start inside a long run
        {251 * 32, ps2::gs::psm::CT24, kVramNotRunStart},
        {300 * 32, ps2::gs::psm::CT32, kVramNotRunStart},     // a free page
        {33, ps2::gs::psm::CT32, kVramNotRunStart},           // not a page's first block
        {kVramFailed, ps2::gs::psm::CT32, kVramNotRunStart},  // a failed allocation names no page
        {0xFFFFu, ps2::gs::psm::CT32, kVramNotRunStart},
        {250 * 32, ps2::gs::psm::CT32, kVramWrongKind},  // a split page freed as a whole run
        {0, ps2::gs::psm::CT24, kVramWrongKind},         // whole pages freed as a low half
        {0, ps2::gs::psm::T8H, kVramNotRunStart},        // whole pages have no high run
    };
    for (const Case& c : refused) {
        EXPECT_EQ(VramFree(c.tbp, c.psm), c.want) << c.tbp << " psm " << c.psm;
        EXPECT_TRUE(unchanged()) << c.tbp;
    }

    // A broken long run: the second chunk's marker lost. Nothing is freed.
    gVramPages.entries[100] = uint16_t(kPageWhole | kRunInside << 2);
    before = gVramPages;
    EXPECT_EQ(VramFree(0, ps2::gs::psm::CT32), kVramBrokenRun);
    EXPECT_TRUE(unchanged());
    gVramPages.entries[100] = uint16_t(kPageWhole | kRunGoesOn << 2);
    gVramPages.entries[150] = uint16_t(kPageSplit | kRunInside << 2);
    before = gVramPages;
    EXPECT_EQ(VramFree(0, ps2::gs::psm::CT32), kVramWrongKind);
    EXPECT_TRUE(unchanged());
    gVramPages.entries[150] = uint16_t(kPageWhole | kRunInside << 2);

    // Freed in turn: the high half leaves the low user's pages split; the
    // low half then frees them.
    EXPECT_EQ(VramFree(high.tbp, high.psm), kVramFreeOk);
    EXPECT_EQ(E(250), uint16_t(kPageSplit | 3 << 2));
    EXPECT_EQ(VramFree(low.tbp, low.psm), kVramFreeOk);
    for (int p = 250; p < 253; ++p) EXPECT_EQ(E(p), 0) << p;
    EXPECT_EQ(VramFree(whole.tbp, whole.psm), kVramFreeOk);
    for (uint16_t e : gVramPages.entries) ASSERT_EQ(e, 0);
    EXPECT_EQ(VramFree(whole.tbp, whole.psm), kVramNotRunStart);  // twice
}

// A low half freed under a high user keeps the page split for it.
TEST_F(Vram, FreeingOneHalfKeepsTheOther) {
    VramBuffer z = Alloc(64, 64, kVram24Bit);
    VramBuffer t = Alloc(64, 64, kVram8Bit);
    ASSERT_EQ(t.tbp, z.tbp);
    EXPECT_EQ(VramFree(z.tbp, z.psm), kVramFreeOk);
    EXPECT_EQ(E(0), uint16_t(kPageSplit | 2 << 9));
    EXPECT_EQ(E(1), uint16_t(kPageSplit | 127 << 9));
    EXPECT_EQ(gVramPages.lowHint, 0);
    // The free low halves take a new 24-bit user.
    EXPECT_EQ(Alloc(64, 64, kVram24Bit).tbp, 0);

    // Plain 8-bit texels in whole pages are freed as a whole run.
    ResetPageTable();
    VramBuffer t8 = Alloc(128, 128, kVram8Bit);
    ASSERT_EQ(t8.psm, ps2::gs::psm::T8);
    EXPECT_EQ(VramFree(t8.tbp, ps2::gs::psm::T8H), kVramNotRunStart);
    EXPECT_EQ(VramFree(t8.tbp, t8.psm), kVramFreeOk);
    for (uint16_t e : gVramPages.entries) ASSERT_EQ(e, 0);
}

TEST_F(Vram, Dumps) {
    Alloc(64, 64, kVram32Bit);  // pages 0-1
    MarkPages(kPageSplit, 0x23, 1, true, true);
    std::string all = Print([] { VramDump(17); });
    const std::string header =
        "       0     1     2     3     4     5     6     7     8     9     a     b     c     d     e     f";
    EXPECT_EQ(all, "VRAM Table dump:\n" + header +
                       "\n   0:  W0200 W7f00 N0000 N0000 N0000 N0000 N0000 N0000"
                       " N0000 N0000 N0000 N0000 N0000 N0000 N0000 N0000\n  10:  N0000\n");
    std::string used = Print(VramDumpUsed);
    EXPECT_EQ(used.rfind("VRAM Used-only Table dump:\n" + header + "\n   0:  W0200 W7f00", 0), 0u);
    EXPECT_NE(used.find("\n  20:  N0000 N0000 N0000 S0101 N0000"), std::string::npos);
    EXPECT_EQ(used.find("\n  10:"), std::string::npos);
    EXPECT_EQ(std::count(used.begin(), used.end(), '\n'), 4);
}

}  // namespace

}  // namespace vram_test
