// Disc streaming: the read-ahead ring in IOP memory over a disc written by
// the test.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "disc_fixture.h"
#include "ps2/addr.h"
#include "ps2/cdst.h"
#include "ps2/console.h"
#include "ps2/sif.h"
#include "ps2/testing.h"
#include "ps2/testing/disc.h"

namespace {

namespace fs = std::filesystem;
using disctest::kCmd;
using disctest::kSector;
using disctest::kSeek;
using ps2::Tick;
using ps2::testing::RunOnEE;

constexpr unsigned kSec = 2048;

// Disc: \MODULES\CDVDSTM.IRX at LSN 1000, \MODULES\IOPRP.IMG at 1001,
// \STREAM.DAT (50 sectors and 1000 bytes) at LSN 1002-1052, the disc's last
// file.
constexpr unsigned kFirst = 1002;
constexpr unsigned kFileSectors = 51;
constexpr unsigned kDiscEnd = kFirst + kFileSectors;
constexpr unsigned kBufmax = 16, kBanks = 4;  // banks of 4 sectors

void Idle(uint64_t us) {
    Tick end = ps2::Now() + ps2::MicrosToTicks(us);
    while (ps2::Now() < end) ps2::SpinUntil(end);
}

class CdStream : public ps2::testing::DiscSuite {
protected:
    static void SetUpTestSuite() {
        MakeDisc();
        Write("MODULES/CDVDSTM.IRX", "PS2IRX CDVDSTM\n");
        Write("MODULES/IOPRP.IMG", "img");
        bytes_ = disctest::Pattern(50 * kSec + 1000, 9);
        Write("STREAM.DAT", bytes_);
        MountDisc();
    }

    // Loads the module and sets a ring up in IOP memory.
    static void SetUp16() {
        ASSERT_EQ(sceCdInit(SCECdINIT), 1);
        ASSERT_GE(sceSifLoadModule("cdrom0:\\MODULES\\CDVDSTM.IRX;1", 0, nullptr), 0);
        ring_ = sceSifAllocIopHeap(kBufmax * kSec);
        ASSERT_NE(ring_, nullptr);
        ASSERT_EQ(sceCdStInit(kBufmax, kBanks, ToAddr(ring_)), 1);
    }

    // The file's bytes of `n` sectors from sector `s` (zeros past its end).
    static std::vector<unsigned char> Expected(unsigned s, unsigned n) {
        std::vector<unsigned char> v(size_t(n) * kSec, 0);
        for (size_t i = 0; i < v.size(); ++i) {
            size_t at = size_t(s) * kSec + i;
            if (at < bytes_.size()) v[i] = bytes_[at];
        }
        return v;
    }
    static std::vector<unsigned char> Read(unsigned n, unsigned mode, unsigned* got, unsigned* err) {
        std::vector<unsigned> buf(n * kSec / 4 + 1, 0xDEADBEEF);
        *got = unsigned(sceCdStRead(n, buf.data(), mode, err));
        auto* p = reinterpret_cast<unsigned char*>(buf.data());
        return std::vector<unsigned char>(p, p + size_t(*got) * kSec);
    }

    static inline void* ring_ = nullptr;
    static inline std::vector<unsigned char> bytes_;
};

TEST_F(CdStream, EveryCallFailsWithoutTheModule) {
    RunOnEE([] {
        ASSERT_EQ(sceCdInit(SCECdINIT), 1);
        void* ring = sceSifAllocIopHeap(kBufmax * kSec);
        EXPECT_EQ(sceCdStInit(kBufmax, kBanks, ToAddr(ring)), 0);
        EXPECT_EQ(sceCdStStart(kFirst, nullptr), 0);
        unsigned buf[512], err = 0;
        EXPECT_EQ(sceCdStRead(1, buf, STMBLK, &err), 0);
        EXPECT_EQ(sceCdStStop(), 0);
    });
}

TEST_F(CdStream, ParametersAreChecked) {
    RunOnEE([] {
        SetUp16();
        void* ring = sceSifAllocIopHeap(kBufmax * kSec);
        EXPECT_EQ(sceCdStInit(16, 5, ToAddr(ring)), 0);  // banks must divide the ring
        EXPECT_EQ(sceCdStInit(0, 1, ToAddr(ring)), 0);
        EXPECT_EQ(sceCdStInit(16, 4, 0), 0);
        EXPECT_EQ(sceCdStSeek(kFirst), 0);  // not streaming yet
        EXPECT_EQ(sceCdStPause(), 0);
        sceCdRMode raw{0, SCECdSpinNom, SCECdSecS2340, 0};
        EXPECT_EQ(sceCdStStart(kFirst, &raw), 0);
        EXPECT_EQ(sceCdStStart(kDiscEnd, nullptr), 0);
    });
}

// Reads the whole file in ring-sized steps and on past the disc's end: the
// bytes are the file's, the first bank comes after seek and transfer, the
// rest at the drive's sequential rate, and the end is reported once.
TEST_F(CdStream, ReadsTheFileInRingStepsOnTheDrivesClock) {
    RunOnEE([] {
        SetUp16();
        sceCdRMode mode{0, SCECdSpinNom, SCECdSecS2048, 0};
        Tick t0 = ps2::Now();
        ASSERT_EQ(sceCdStStart(kFirst, &mode), 1);
        EXPECT_EQ(sceCdStatus(), SCECdStatSeek);
        unsigned got = 0, err = 0;
        EXPECT_TRUE(Read(4, STMNBLK, &got, &err).empty());  // nothing came yet
        EXPECT_EQ(err, unsigned(SCECdErNO));

        auto first = Read(4, STMBLK, &got, &err);
        EXPECT_EQ(ps2::Now() - t0, kCmd + kSeek + 4 * kSector);
        EXPECT_EQ(sceCdStatus(), SCECdStatRead);
        ASSERT_EQ(got, 4u);
        EXPECT_EQ(first, Expected(0, 4));

        unsigned s = 4;
        while (s + kBufmax <= kFileSectors) {
            auto v = Read(kBufmax, STMBLK, &got, &err);
            ASSERT_EQ(got, kBufmax);
            ASSERT_EQ(err, unsigned(SCECdErNO));
            ASSERT_EQ(v, Expected(s, kBufmax)) << "sector " << s;
            s += kBufmax;
        }
        // Drive-bound: one command per bank, no further seek.
        Tick per_bank = kCmd + 4 * kSector;
        EXPECT_EQ(ps2::Now() - t0, kSeek + (s / 4) * per_bank);

        auto tail = Read(kBufmax, STMBLK, &got, &err);
        EXPECT_EQ(got, kFileSectors - s);
        EXPECT_EQ(err, unsigned(SCECdErEOM));
        EXPECT_EQ(tail, Expected(s, got));
        EXPECT_EQ(Read(1, STMBLK, &got, &err).size(), 0u);
        EXPECT_EQ(err, unsigned(SCECdErEOM));
        EXPECT_EQ(sceCdStStop(), 1);
    });
}

TEST_F(CdStream, SeekPauseResumeAndStop) {
    RunOnEE([] {
        SetUp16();
        ASSERT_EQ(sceCdStStart(kFirst, nullptr), 1);
        unsigned got = 0, err = 0;
        Read(2, STMBLK, &got, &err);

        // Seek: the ring is emptied and goes on from the new sector.
        ASSERT_EQ(sceCdStSeek(kFirst + 20), 1);
        EXPECT_EQ(sceCdStStat(), 0);
        EXPECT_EQ(Read(3, STMBLK, &got, &err), Expected(20, 3));

        // The ring fills up to its size and the drive waits for room.
        Idle(200'000);
        EXPECT_EQ(sceCdStStat(), int(kBufmax) - 3);
        EXPECT_EQ(sceCdStatus(), SCECdStatRead);

        // Paused: what the ring holds can be read, nothing more comes; the
        // drive is free for other commands meanwhile.
        ASSERT_EQ(sceCdStPause(), 1);
        EXPECT_EQ(sceCdStatus(), SCECdStatPause);
        EXPECT_EQ(Read(kBufmax, STMBLK, &got, &err), Expected(23, kBufmax - 3));
        Idle(200'000);
        EXPECT_EQ(sceCdStStat(), 0);
        std::vector<unsigned char> other(kSec);
        ASSERT_EQ(sceCdRead(kFirst, 1, other.data(), nullptr), 1);
        sceCdSync(0);
        EXPECT_EQ(other, Expected(0, 1));

        // Resumed: the stream goes on where it paused, after a seek back
        // (the other read moved the head).
        ASSERT_EQ(sceCdStResume(), 1);
        Tick t0 = ps2::Now();
        EXPECT_EQ(Read(6, STMBLK, &got, &err), Expected(20 + kBufmax, 6));
        EXPECT_EQ(ps2::Now() - t0, kSeek + 2 * (kCmd + 4 * kSector));

        // Stop with a read in the drive, then free the ring and reuse its
        // memory: the read's sectors are dropped, not written there.
        ASSERT_EQ(sceCdStatus(), SCECdStatRead);
        ASSERT_EQ(sceCdStStop(), 1);
        EXPECT_EQ(sceCdStStat(), 0);
        EXPECT_TRUE(Read(1, STMBLK, &got, &err).empty());
        ASSERT_EQ(sceSifFreeIopHeap(ring_), 0);
        void* reuse = sceSifAllocIopHeap(kBufmax * kSec);
        ASSERT_EQ(reuse, ring_);
        memset(reuse, 0x55, kBufmax * kSec);
        Idle(100'000);
        EXPECT_EQ(std::vector<unsigned char>((unsigned char*)reuse, (unsigned char*)reuse + kBufmax * kSec),
                  std::vector<unsigned char>(kBufmax * kSec, 0x55));
        EXPECT_EQ(sceCdStatus(), SCECdStatSpin);
    });
}

// A 1 MB file on a disc of its own, read through the ring in order and
// again after a seek.
class CdStreamMegabyte : public ps2::testing::DiscSuite {
protected:
    static void SetUpTestSuite() {
        MakeDisc();
        Write("MODULES/CDVDSTM.IRX", "PS2IRX CDVDSTM\n");
        auto bytes = disctest::Pattern(1 << 20, 5);
        file_.assign(bytes.begin(), bytes.end());
        Write("BIG.DAT", std::string(file_.begin(), file_.end()));
        MountDisc();
    }
    static inline std::vector<unsigned char> file_;
};

TEST_F(CdStreamMegabyte, ReadsInOrderAndAfterASeek) {
    RunOnEE([] {
        ASSERT_EQ(sceCdInit(SCECdINIT), 1);
        ASSERT_GE(sceSifLoadModule("cdrom0:\\MODULES\\CDVDSTM.IRX;1", 0, nullptr), 0);
        void* ring = sceSifAllocIopHeap(kBufmax * kSec);
        ASSERT_EQ(sceCdStInit(kBufmax, kBanks, ToAddr(ring)), 1);
        sceCdlFILE f{};
        ASSERT_EQ(sceCdSearchFile(&f, "\\BIG.DAT;1"), 1);
        const unsigned sectors = (1u << 20) / kSec;
        auto check = [](unsigned from, unsigned count) {
            std::vector<unsigned> buf(kBufmax * kSec / 4);
            for (unsigned s = from; s < from + count; s += kBufmax) {
                unsigned err = 0;
                ASSERT_EQ(sceCdStRead(kBufmax, buf.data(), STMBLK, &err), int(kBufmax)) << "sector " << s;
                ASSERT_EQ(memcmp(buf.data(), file_.data() + size_t(s) * kSec, kBufmax * kSec), 0)
                    << "sector " << s;
            }
        };
        ASSERT_EQ(sceCdStStart(f.lsn, nullptr), 1);
        check(0, sectors);
        ASSERT_EQ(sceCdStSeek(f.lsn + 100), 1);
        check(100, 64);
        EXPECT_EQ(sceCdStStop(), 1);
    });
}

TEST_F(CdStream, AnIopRebootTakesTheModuleAndItsStreamAway) {
    RunOnEE([] {
        SetUp16();
        ASSERT_EQ(sceCdStStart(kFirst, nullptr), 1);
        ASSERT_EQ(sceCdStatus(), SCECdStatSeek);  // a read is in the drive
        ASSERT_EQ(sceSifRebootIop("cdrom0:\\MODULES\\IOPRP.IMG;1"), 1);
        while (!sceSifSyncIop()) {}
        unsigned got = 0, err = 0;
        EXPECT_TRUE(Read(1, STMNBLK, &got, &err).empty());
        EXPECT_EQ(sceCdStStart(kFirst, nullptr), 0);
        EXPECT_EQ(sceCdStStat(), 0);

        // Loaded again: a fresh stream works; nothing of the old one shows.
        SetUp16();
        ASSERT_EQ(sceCdStStart(kFirst + 8, nullptr), 1);
        EXPECT_EQ(Read(4, STMBLK, &got, &err), Expected(8, 4));
    });
}

}  // namespace
