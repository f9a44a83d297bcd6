// The EE disc library over a disc folder written by the test.
#include <cstring>
#include <string>
#include <vector>

#include "disc_fixture.h"
#include "ps2/cdvd.h"
#include "ps2/console.h"
#include "ps2/kernel.h"
#include "ps2/testing.h"
#include "ps2/testing/log.h"

namespace cdvd_test {
namespace {

using namespace disctest;
using ps2::Tick;
using ps2::testing::RunOnEE;

class CdTest : public DiscFolders {};

TEST_F(CdTest, SearchFileFindsFilesInPathOrderAndRefusesTheRest) {
    struct Case {
        const char* name;
        int found;
        unsigned lsn, size;
        const char* leaf;
    };
    // Files take whole sectors from LSN 1000 on, in path order. A.BIN fills one, the 5000 bytes of
    // DEMO1.DAT round up to three (1001-1003), so GAME.WAD lands on 1004 and ZETA.TXT on 1005. The
    // request may be in lower case and may lack the ";1"; the name handed back is the full
    // upper-case form either way.
    const Case cases[] = {
        {"\\IRONVL\\A.BIN;1", 1, 1000, 2048, "A.BIN;1"},
        {"\\IRONVL\\LEVELS\\DEMO1.DAT;1", 1, 1001, 5000, "DEMO1.DAT;1"},
        {"\\ironvl\\levels\\demo1.dat", 1, 1001, 5000, "DEMO1.DAT;1"},
        {"\\VANDR\\GAME.WAD;1", 1, 1004, 10, "GAME.WAD;1"},
        {"\\ZETA.TXT;1", 1, 1005, 3, "ZETA.TXT;1"},
        {"\\IRONVL\\MISSING.DAT;1", 0, 0, 0, ""},
        {"\\IRONVL\\LEVELS", 0, 0, 0, ""},          // a folder
        {"\\IRONVL\\..\\ZETA.TXT;1", 0, 0, 0, ""},  // ".." never resolves
        {"\\..\\..\\etc\\passwd", 0, 0, 0, ""},
        {"\\..\\outside\\secret.txt", 0, 0, 0, ""},
        {"\\LINK.DAT;1", 0, 0, 0, ""},  // link out of the disc
        {"", 0, 0, 0, ""},
    };
    RunOnEE([&] {
        ASSERT_EQ(sceCdInit(SCECdINIT), 1);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            sceCdlFILE f;
            // Junk beforehand, so that a field the search leaves unset cannot match by luck.
            memset(&f, 0xAA, sizeof f);
            ASSERT_EQ(sceCdSearchFile(&f, c.name), c.found);
            if (!c.found) continue;
            EXPECT_EQ(f.lsn, c.lsn);
            EXPECT_EQ(f.size, c.size);
            EXPECT_STREQ(f.name, c.leaf);
        }
    });
    // The count takes in the sectors ahead of the first file: the last file sits on 1005, so it is
    // one more than that.
    EXPECT_EQ(ps2::disc::SectorCount(), 1006u);
}

// One scenario on the clock: a read is busy, its data lands at its end, a
// read that follows on needs no seek, a seek moves the head. Returns the
// times of its steps; two consoles must agree.
std::vector<Tick> ReadScenario() {
    std::vector<Tick> times;
    RunOnEE([&] {
        ASSERT_EQ(sceCdInit(SCECdINIT), 1);
        ASSERT_EQ(sceCdMmode(SCECdMmodeDvd), 1);
        EXPECT_EQ(sceCdGetDiskType(), SCECdPS2DVD);
        EXPECT_EQ(sceCdDiskReady(1), SCECdComplete);
        sceCdlFILE f;
        ASSERT_EQ(sceCdSearchFile(&f, "\\IRONVL\\LEVELS\\DEMO1.DAT;1"), 1);

        // Three sectors and 16 guard bytes. The 0xEE fill shows both that nothing lands early and
        // that nothing lands past the third sector.
        std::vector<unsigned char> buf(3 * 2048 + 16, 0xEE);
        sceCdRMode mode{0, SCECdSpinNom, SCECdSecS2048, 0};
        Tick t0 = ps2::Now();
        ASSERT_EQ(sceCdRead(f.lsn, 3, buf.data(), &mode), 1);
        EXPECT_EQ(sceCdSync(1), 1);
        EXPECT_EQ(sceCdRead(f.lsn, 1, buf.data(), &mode), 0);  // busy
        EXPECT_EQ(sceCdSeek(0), 0);
        EXPECT_EQ(sceCdDiskReady(1), SCECdNotReady);
        EXPECT_EQ(buf[0], 0xEE);  // not yet
        EXPECT_EQ(sceCdGetReadPos(), 0u);
        while (sceCdSync(1)) ps2::SpinWait();
        times.push_back(ps2::Now() - t0);
        EXPECT_EQ(sceCdGetError(), SCECdErNO);
        EXPECT_EQ(sceCdGetReadPos(), 3u * 2048);

        auto want = Pattern(5000, 2);
        EXPECT_EQ(memcmp(buf.data(), want.data(), want.size()), 0);
        for (size_t i = 5000; i < 3 * 2048; ++i) ASSERT_EQ(buf[i], 0) << i;  // rest of the last sector
        EXPECT_EQ(buf[3 * 2048], 0xEE);                                      // nothing past it

        // The next file follows on: no seek.
        t0 = ps2::Now();
        // The read of 1001-1003 left the head at 1004, where GAME.WAD begins, so the time is one
        // command and one sector. The null mode is accepted in place of an explicit one.
        ASSERT_EQ(sceCdRead(f.lsn + 3, 1, buf.data(), nullptr), 1);
        EXPECT_EQ(sceCdSync(0), 0);
        times.push_back(ps2::Now() - t0);
        EXPECT_EQ(memcmp(buf.data(), Pattern(10, 3).data(), 10), 0);

        // A seek, then a read where it left the head.
        t0 = ps2::Now();
        // The head stands at 1005 after the last read, so this moves it back and pays for the
        // seek; the read of 1000 below then pays for none.
        ASSERT_EQ(sceCdSeek(1000), 1);
        sceCdSync(0);
        times.push_back(ps2::Now() - t0);
        t0 = ps2::Now();
        ASSERT_EQ(sceCdRead(1000, 1, buf.data(), &mode), 1);
        sceCdSync(0);
        times.push_back(ps2::Now() - t0);
        EXPECT_EQ(memcmp(buf.data(), Pattern(2048, 1).data(), 2048), 0);
    });
    return times;
}

TEST_F(CdTest, ReadsTakeTheDriveTimeAndDeliverTheBytesAtTheEnd) {
    std::vector<Tick> first = ReadScenario();
    EXPECT_EQ(first,
              (std::vector<Tick>{kCmd + kSeek + 3 * kSector, kCmd + kSector, kCmd + kSeek, kCmd + kSector}));
    // The second run must not inherit the head position. The scenario ends by reading sector 1000,
    // which leaves the head at 1001, just where DEMO1.DAT begins; if that carried over, the first
    // read would come out shorter by kSeek.
    EXPECT_EQ(ReadScenario(), first);
}

TEST_F(CdTest, BadReadsEndWithAnErrorAndLeaveTheBufferAlone) {
    struct Case {
        const char* what;
        unsigned lsn, sectors;
        unsigned char pattern;
        int error;
    };
    // The disc has 1006 sectors, 0 to 1005. "across the end" starts on a good sector, yet the
    // whole read fails and not even that sector is delivered. In "wrapping", 0xFFFFFFFF + 2 is 1
    // in 32 bits, so a plain check of start plus count against the disc's size would let it
    // through.
    const Case cases[] = {
        {"last sector", 1005, 1, SCECdSecS2048, SCECdErNO},
        {"before the first file", 0, 2, SCECdSecS2048, SCECdErNO},
        {"across the end", 1005, 2, SCECdSecS2048, SCECdErREAD},
        {"at the end", 1006, 1, SCECdSecS2048, SCECdErREAD},
        {"wrapping", 0xFFFFFFFFu, 2, SCECdSecS2048, SCECdErREAD},
        {"raw sectors", 1000, 1, SCECdSecS2340, SCECdErPRM},
    };
    RunOnEE([&] {
        ASSERT_EQ(sceCdInit(SCECdINIT), 1);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            std::vector<unsigned char> buf(2 * 2048, 0xEE);
            sceCdRMode mode{0, SCECdSpinNom, c.pattern, 0};
            // Even a bad read is accepted with 1 and keeps the drive until it ends. The caller
            // learns of the failure from sceCdGetError after the sync, not from this result.
            ASSERT_EQ(sceCdRead(c.lsn, c.sectors, buf.data(), &mode), 1);
            EXPECT_EQ(sceCdSync(0), 0);
            EXPECT_EQ(sceCdGetError(), c.error);
            if (c.error == SCECdErNO) {
                EXPECT_EQ(sceCdGetReadPos(), c.sectors * 2048);
            } else {
                EXPECT_EQ(sceCdGetReadPos(), 0u);
                EXPECT_EQ(buf[0], 0xEE);
            }
        }
        // A seek reports a bad target the same way: accepted now, an error once it has ended.
        EXPECT_EQ(sceCdSeek(1006), 1);
        sceCdSync(0);
        EXPECT_EQ(sceCdGetError(), SCECdErREAD);
    });
}

TEST_F(CdTest, CallbackHearsTheEndInInterruptContext) {
    // The callback is a plain function pointer, so its lambda can capture nothing and has to reach
    // its results through statics. These outlive the test body, which is why both are set again
    // before each run.
    static std::vector<int> funcs;
    static bool in_interrupt;
    funcs.clear();
    in_interrupt = true;
    RunOnEE([&] {
        ASSERT_EQ(sceCdInit(SCECdINIT), 1);
        EXPECT_EQ(sceCdCallback([](int func) {
                      funcs.push_back(func);
                      // One call outside an interrupt turns the flag false for good. It would also
                      // stay true if no call came at all; the check of funcs at the end rules that
                      // out.
                      in_interrupt = in_interrupt && ps2::InInterrupt();
                      EXPECT_EQ(sceCdSync(1), 0);  // the command has ended
                  }),
                  nullptr);
        std::vector<unsigned char> buf(2048);
        ASSERT_EQ(sceCdSeek(1004), 1);
        sceCdSync(0);
        ASSERT_EQ(sceCdRead(1004, 1, buf.data(), nullptr), 1);
        sceCdSync(0);
    });
    EXPECT_EQ(funcs, (std::vector<int>{SCECdFuncSeek, SCECdFuncRead}));
    EXPECT_TRUE(in_interrupt);
}

TEST_F(CdTest, WithoutInitOrDiscCommandsFail) {
    RunOnEE([&] {
        std::vector<unsigned char> buf(2048);
        sceCdlFILE f;
        EXPECT_EQ(sceCdRead(1000, 1, buf.data(), nullptr), 0);
        EXPECT_EQ(sceCdSearchFile(&f, "\\ZETA.TXT;1"), 0);
        EXPECT_EQ(sceCdInit(SCECdINoD), 1);

        ps2::disc::Mount("");
        EXPECT_EQ(sceCdGetDiskType(), SCECdNODISC);
        EXPECT_EQ(sceCdDiskReady(0), SCECdNotReady);
        EXPECT_EQ(sceCdSearchFile(&f, "\\ZETA.TXT;1"), 0);
        // With the library set up but no disc, the read is accepted and fails at its end. Before
        // sceCdInit the same call returned 0 at once.
        ASSERT_EQ(sceCdRead(0, 1, buf.data(), nullptr), 1);
        EXPECT_EQ(sceCdSync(0), 0);
        EXPECT_EQ(sceCdGetError(), SCECdErNODISC);
    });
    // Puts the fixture's disc back after the empty mount above. It stands outside the lambda
    // because a failed ASSERT in there leaves only the lambda, so this line still runs.
    ASSERT_TRUE(ps2::disc::Mount((root_ / "disc").string()));
}

// A disc's folders nest at most kMaxFolderLevels deep (the root is the
// first level); past that the disc is refused, and the walk stops at the
// first folder too deep however deep the folders go.
TEST(DiscMount, FoldersNestedPastTheLimitAreRefused) {
    constexpr int kMax = ps2::disc::kMaxFolderLevels;
    struct Case {
        int levels;  // of folders, the root included
        bool mounts;
    };
    for (const Case c : {Case{kMax, true}, Case{kMax + 1, false}, Case{1500, false}}) {
        SCOPED_TRACE(c.levels);
        ps2::testing::TempDir dir("deepdisc");
        fs::path deepest = dir.path();
        // Counts from 1 because the root is already the first level: kMax levels mean kMax - 1
        // folders made here. Each step makes one folder inside the last, so the parent is there
        // every time.
        for (int i = 1; i < c.levels; ++i) fs::create_directory(deepest /= "d");
        ps2::testing::WriteFile(deepest / "leaf.bin", "x");
        ps2::testing::WriteFile(dir / "top.bin", "y");
        fs::path too_deep = dir.path();
        // One step more than the deepest disc allowed: kMax folders below the root is level kMax +
        // 1, the first one refused. The log must name this folder even when the tree goes on to
        // 1500 levels.
        for (int i = 1; i <= kMax; ++i) too_deep /= "d";

        ps2::testing::LogCapture log;
        EXPECT_EQ(ps2::disc::Mount(dir.path().string()), c.mounts);
        EXPECT_EQ(ps2::disc::Mounted(), c.mounts);
        if (c.mounts) {
            std::string leaf;
            for (int i = 1; i < c.levels; ++i) leaf += "\\D";
            const ps2::disc::File* f = ps2::disc::Find(leaf + "\\LEAF.BIN;1");
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->size, 1u);
            EXPECT_EQ(log.Text(), "");
        } else {
            // A refused disc is refused whole: a file in its root, well within the limit, cannot
            // be found either.
            EXPECT_EQ(ps2::disc::Find("\\TOP.BIN;1"), nullptr);
            EXPECT_TRUE(log.Has("folders nest deeper than " + std::to_string(kMax) + " levels at " +
                                too_deep.string() + "\n"))
                << log.Text();
        }
        ps2::disc::Mount("");
    }
}

}  // namespace

}  // namespace cdvd_test
