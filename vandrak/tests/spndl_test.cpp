// SPNDL, the disc-read arbiter, as the game's file layer calls it from the
// EE and as TVSND calls its library on the IOP.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iop/kernel.h"
#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/iopmodule.h"
#include "ps2/sif.h"
#include "ps2/sif_peers.h"
#include "ps2/spu2.h"
#include "ps2/testing.h"
#include "spndl.h"
#include "spndl_protocol.h"
#include "vandrak_disc.h"

namespace spndl_test {
namespace {

using namespace vandrak_test;
using ps2::testing::RunOnEE;
using ps2::testing::RunOnIOP;

constexpr uint32_t kCallback = 0x00123450;  // an EE address the packets carry back

// The EE's side of the arbiter: calls, and the completions it reports.
struct Client {
    sceSifClientData cd{};
    ps2::testing::EeCmdPeer completions{{spndl::kReadCompleteCommand}};

    spndl::Reply Call(uint32_t fno, const void* send, int size) {
        alignas(16) uint8_t out[spndl::kReceiveBufferSize] = {};
        memcpy(out, send, size_t(size));
        alignas(16) uint32_t in[4] = {};
        EXPECT_EQ(sceSifCallRpc(&cd, fno, 0, out, size, in, sizeof in, nullptr, nullptr), 0);
        return spndl::Reply{int32_t(in[0]), in[1], in[2]};
    }
    spndl::Reply Init(int32_t mode, int32_t requests, int32_t batch, int32_t buffers, int32_t sectors) {
        spndl::InitArgs a{mode, requests, batch, buffers, sectors};
        return Call(spndl::InitArbiter, &a, sizeof a);
    }
    int Read(int32_t handle, int32_t sector, int32_t count, void* dest, uint32_t user) {
        spndl::ReadArgs a{handle, sector, count, ::ToAddr(dest), 0, spndl::kDestEe, kCallback, user};
        return Call(spndl::SpndlReadFile, &a, sizeof a).result;
    }
    int Wait(int id, int wait) {
        spndl::ReadArgs a{};
        a.request_id = id;
        a.callback = uint32_t(wait);
        return Call(spndl::SpndlWaitForRequest, &a, sizeof a).result;
    }
    int Word(uint32_t fno, int32_t word) { return Call(fno, &word, sizeof word).result; }

    // The n-th completion (from 0): bytes, callback and user data.
    spndl::ReadComplete Completion(size_t n) {
        completions.WaitFor(n + 1);
        spndl::ReadComplete c{};
        const auto& bytes = completions.seen()[n].bytes;
        EXPECT_EQ(bytes.size(), sizeof c);
        memcpy(&c, bytes.data(), std::min(bytes.size(), sizeof c));
        return c;
    }
};

bool SameAsDisc(const uint8_t* got, uint32_t first_sector, uint32_t sectors) {
    for (uint32_t i = 0; i < sectors * 2048; ++i)
        if (got[i] != PatternByte(first_sector * 2048 + i)) return false;
    return true;
}

class Spndl : public VandrDisc {};

TEST_F(Spndl, FirstInitialisationFixesTheSizesAndReadsReachEeMemory) {
    RunOnEE([] {
        Boot({"SPNDL"});
        Client c;
        Bind(&c.cd, spndl::kServer);
        spndl::Reply r = c.Init(spndl::kCd, 4, 0, 2, 4);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.batch_array, 0u);
        EXPECT_EQ(r.version, 0x202u);
        // A second client's sizes change nothing.
        EXPECT_EQ(c.Init(spndl::kCd, 32, 0, 8, 32).result, 0);

        const int32_t lsn = int32_t(DataLsn());
        alignas(64) static uint8_t buf[8 * 2048];
        memset(buf, 0, sizeof buf);
        EXPECT_EQ(c.Read(0, lsn, 2, buf, 77), 1);  // the first request id is 1
        spndl::ReadComplete done = c.Completion(0);
        EXPECT_EQ(done.cid, spndl::kReadCompleteCommand);
        EXPECT_EQ(done.bytes, 2u * 2048);
        EXPECT_EQ(done.callback, kCallback);
        EXPECT_EQ(done.user_data, 77u);
        EXPECT_TRUE(SameAsDisc(buf, 0, 2));

        // The read filled a whole buffer: the next two sectors come from it,
        // sooner than any disc command could answer.
        ps2::Tick t0 = ps2::Now();
        EXPECT_EQ(c.Read(0, lsn + 2, 2, buf + 2 * 2048, 78), 2);
        done = c.Completion(1);
        EXPECT_LT(c.completions.seen()[1].time - t0, ps2::MicrosToTicks(1000));
        EXPECT_EQ(done.bytes, 2u * 2048);
        EXPECT_TRUE(SameAsDisc(buf, 0, 4));

        // Four entries (the first call's count): the current read and three
        // waiting ones use them all.
        for (int i = 0; i < 4; ++i) EXPECT_GT(c.Read(0, lsn + 40 + 4 * i, 1, buf, 0), 0) << i;
        EXPECT_EQ(c.Read(0, lsn + 60, 1, buf, 0), -1);
    });
}

TEST_F(Spndl, RequestsOverlappingTheCacheTakeWhatItHolds) {
    RunOnEE([] {
        Boot({"SPNDL"});
        Client c;
        Bind(&c.cd, spndl::kServer);
        ASSERT_EQ(c.Init(spndl::kDvd, 8, 0, 2, 4).result, 0);
        const int32_t lsn = int32_t(DataLsn());
        alignas(64) static uint8_t buf[8 * 2048];

        // Sectors 8-11 cached; 6-9 takes its tail from the cache and its
        // front from the disc.
        ASSERT_EQ(c.Read(0, lsn + 8, 4, buf, 1), 1);
        c.Completion(0);
        memset(buf, 0, sizeof buf);
        ASSERT_EQ(c.Read(0, lsn + 6, 4, buf, 2), 2);
        EXPECT_EQ(c.Completion(1).bytes, 4u * 2048);
        EXPECT_TRUE(SameAsDisc(buf, 6, 4));

        // 30-33 cached; 28-35 surrounds it and is split: its front becomes a
        // request of its own (taking id 5), and the whole read completes once.
        ASSERT_EQ(c.Read(0, lsn + 30, 4, buf, 3), 3);
        c.Completion(2);
        memset(buf, 0, sizeof buf);
        ASSERT_EQ(c.Read(0, lsn + 28, 8, buf, 4), 4);
        spndl::ReadComplete done = c.Completion(3);
        EXPECT_EQ(done.user_data, 4u);
        EXPECT_EQ(done.bytes, 8u * 2048);
        EXPECT_TRUE(SameAsDisc(buf, 28, 8));
        EXPECT_EQ(c.Read(0, lsn + 50, 1, buf, 5), 6);
        EXPECT_EQ(c.Completion(4).user_data, 5u);
        EXPECT_EQ(c.completions.seen().size(), 5u);
    });
}

TEST_F(Spndl, WaitingForRequests) {
    RunOnEE([] {
        Boot({"SPNDL"});
        Client c;
        Bind(&c.cd, spndl::kServer);
        ASSERT_EQ(c.Init(spndl::kCd, 4, 0, 2, 4).result, 0);
        const int32_t lsn = int32_t(DataLsn());
        alignas(64) static uint8_t buf[4 * 2048];
        memset(buf, 0, sizeof buf);

        int id = c.Read(0, lsn + 12, 3, buf, 9);
        ASSERT_EQ(id, 1);
        EXPECT_EQ(c.Wait(id, 0), 1);  // still pending
        EXPECT_EQ(c.Wait(id, 1), 0);  // blocks until it is done
        EXPECT_TRUE(SameAsDisc(buf, 12, 3));
        EXPECT_EQ(c.Wait(id, 0), 0);  // done
        EXPECT_EQ(c.Wait(id, 1), 0);
        EXPECT_EQ(c.Completion(0).user_data, 9u);
    });
}

TEST_F(Spndl, OtherFunctionsInDiscMode) {
    RunOnEE([] {
        Boot({"SPNDL"});
        Client c;
        Bind(&c.cd, spndl::kServer);
        // Calls before any initialisation are refused, not crashed on.
        alignas(64) static uint8_t buf[2048];
        EXPECT_EQ(c.Read(0, int32_t(DataLsn()), 1, buf, 0), -1);
        EXPECT_EQ(c.Wait(1, 1), 0);

        ASSERT_EQ(c.Init(spndl::kCd, 4, 0, 2, 4).result, 0);
        const char name[] = "cdrom0:\\VANDR\\DATA.BIN;1";
        EXPECT_EQ(c.Call(spndl::SpndlOpen, name, sizeof name).result, 1);
        EXPECT_EQ(c.Call(spndl::SpndlOpen, name, sizeof name).result, 2);
        EXPECT_EQ(c.Word(spndl::SpndlFileSize, 2), 0);
        EXPECT_EQ(c.Word(spndl::SpndlClose, 2), 0);
        EXPECT_EQ(c.Word(spndl::SpndlStoreWord, 1234), 0);  // the previous result stays
        EXPECT_EQ(c.Word(7, 0), -1);
        EXPECT_EQ(c.Word(spndl::SpndlStoreWord, 1234), -1);
    });
}

TEST_F(Spndl, NetworkModeReadsFilesOpenedByName) {
    RunOnEE([] {
        Boot({"SPNDL"});
        Client c;
        Bind(&c.cd, spndl::kServer);
        ASSERT_EQ(c.Init(spndl::kNetwork, 4, 0, 2, 4).result, 0);
        const char missing[] = "cdrom0:\\VANDR\\NONE.BIN;1";
        EXPECT_EQ(c.Call(spndl::SpndlOpen, missing, sizeof missing).result, -1);
        const char name[] = "cdrom0:\\VANDR\\DATA.BIN;1";
        int fd = c.Call(spndl::SpndlOpen, name, sizeof name).result;
        ASSERT_GT(fd, 0);
        EXPECT_EQ(c.Word(spndl::SpndlFileSize, fd), int(kDataSectors * 2048));

        alignas(64) static uint8_t buf[4 * 2048];
        memset(buf, 0, sizeof buf);
        ASSERT_GT(c.Read(fd, 5, 3, buf, 1), 0);
        EXPECT_EQ(c.Completion(0).bytes, 3u * 2048);
        EXPECT_TRUE(SameAsDisc(buf, 5, 3));
        EXPECT_EQ(c.Word(spndl::SpndlClose, fd), 0);
        // The cache forgot the closed file: a read of a reopened handle
        // comes from the file again.
        int fd2 = c.Call(spndl::SpndlOpen, name, sizeof name).result;
        ASSERT_GT(fd2, 0);
        memset(buf, 0, sizeof buf);
        ASSERT_GT(c.Read(fd2, 6, 2, buf, 2), 0);
        EXPECT_EQ(c.Completion(1).bytes, 2u * 2048);
        EXPECT_TRUE(SameAsDisc(buf, 6, 2));
        // Sectors whose byte offset the IOP's seek cannot take: nothing is
        // read from wherever the file was, nothing is counted as delivered.
        const int32_t unreachable[] = {0x100000, 0x7FFFFFFF, -1};
        for (size_t i = 0; i < 3; ++i) {
            memset(buf, 0xEE, sizeof buf);
            ASSERT_GT(c.Read(fd2, unreachable[i], 1, buf, uint32_t(3 + i)), 0);
            EXPECT_EQ(c.Completion(2 + i).bytes, 0u) << unreachable[i];
            EXPECT_EQ(buf[0], 0xEE) << unreachable[i];
        }
        // A huge count from an unreachable start ends at once, not piece by piece.
        ASSERT_GT(c.Read(fd2, 0x100000, 0x7FFF0000, buf, 6), 0);
        EXPECT_EQ(c.Completion(5).bytes, 0u);
    });
}

TEST_F(Spndl, BadSizesAndBatchHeadersAreSafe) {
    RunOnEE([] {
        Boot({"SPNDL"});
        Client c;
        Bind(&c.cd, spndl::kServer);
        const struct {
            int32_t requests, batch, buffers, sectors;
        } bad[] = {{0, 0, 2, 4}, {4, -1, 2, 4}, {4, 0, 0, 4}, {4, 0, 2, 0}, {4, 0, 0x10000, 0x10000}};
        for (const auto& b : bad)
            EXPECT_EQ(c.Init(spndl::kCd, b.requests, b.batch, b.buffers, b.sectors).result,
                      iop::spndl::kInitBadSizes);
        ASSERT_EQ(c.Init(spndl::kCd, 4, 2, 2, 4).result, 0);

        // A batch header with no entries filled, and one that asks for more
        // entries than there are, complete with nothing delivered.
        alignas(64) static uint8_t buf[2048];
        EXPECT_GT(c.Read(0, 0, 0, buf, 1), 0);
        EXPECT_GT(c.Read(0, 0, -1000, buf, 2), 0);
        EXPECT_EQ(c.Completion(0).bytes, 0u);
        EXPECT_EQ(c.Completion(1).bytes, 0u);
        EXPECT_EQ(c.Completion(1).user_data, 2u);

        // Sectors past the end of the disc: the read is given up, reported
        // with nothing delivered, and the arbiter goes on serving.
        const int32_t end = int32_t(ps2::disc::SectorCount());
        EXPECT_GT(c.Read(0, end - 1, 3, buf, 3), 0);
        EXPECT_EQ(c.Completion(2).bytes, 0u);
        EXPECT_GT(c.Read(0, int32_t(DataLsn()), 1, buf, 4), 0);
        EXPECT_EQ(c.Completion(3).bytes, 2048u);
        EXPECT_TRUE(SameAsDisc(buf, 0, 1));
    });
}

// ---- the library, from another IOP module

struct IopReads {
    int calls = 0;
    int32_t bytes = 0;
    uint32_t user = 0;
};
IopReads g_reads;

void OnRead(int32_t bytes, uint32_t user) {
    ++g_reads.calls;
    g_reads.bytes = bytes;
    g_reads.user = user;
}

TEST_F(Spndl, LibraryDeliversToIopAndSoundMemory) {
    g_reads = IopReads{};
    RunOnIOP([] {
        char* argv[] = {nullptr};
        ASSERT_EQ(ps2::FindIopModule("SPNDL")->start(0, argv), iop::RESIDENT_END);
        iop::spndl::Library lib = iop::spndl::ImportSpndl();
        ASSERT_TRUE(lib.loaded());
        // The first initialiser is on the IOP: Network mode.
        ASSERT_EQ(lib.initialise(4, 0, 2, 4), 0);
        int fd = lib.open("cdrom0:\\VANDR\\DATA.BIN;1");
        ASSERT_GT(fd, 0);

        auto* dest = static_cast<uint8_t*>(iop::AllocSysMemory(iop::ALLOC_FIRST, 3 * 2048, nullptr));
        iop::spndl::StreamRequest req{2, 3, ::ToAddr(dest), 0, spndl::kDestIop};
        req.request_id = lib.queue_read(fd, &req, &OnRead, 0xABCD);
        ASSERT_GT(req.request_id, 0);
        EXPECT_EQ(lib.wait_for_request(fd, &req, 0), 1);
        EXPECT_EQ(lib.wait_for_request(fd, &req, 1), 0);
        EXPECT_EQ(g_reads.calls, 1);
        EXPECT_EQ(g_reads.bytes, 3 * 2048);
        EXPECT_EQ(g_reads.user, 0xABCDu);
        EXPECT_TRUE(SameAsDisc(dest, 2, 3));

        // Sound memory: a 16-byte aligned destination gets the data; one
        // off the boundary is refused, left untouched and reported as
        // nothing delivered.
        const struct {
            uint32_t addr;
            bool written;
        } cases[] = {{0x20000, true}, {0x30008, false}};
        for (const auto& k : cases) {
            iop::spndl::StreamRequest s{8, 1, k.addr, 0, spndl::kDestSound4};
            s.request_id = lib.queue_read(fd, &s, &OnRead, 1);
            ASSERT_GT(s.request_id, 0);
            EXPECT_EQ(lib.wait_for_request(fd, &s, 1), 0);
            EXPECT_EQ(g_reads.bytes, k.written ? 2048 : 0);
            std::vector<uint8_t> got(2048);
            ps2::spu2::ReadMemory(k.addr, got.data(), 2048);
            EXPECT_EQ(SameAsDisc(got.data(), 8, 1), k.written) << std::hex << k.addr;
            if (!k.written) {
                EXPECT_EQ(got, std::vector<uint8_t>(2048, 0));
            }
        }
        EXPECT_EQ(lib.close(fd), 0);
    });
}

}  // namespace

}  // namespace spndl_test
