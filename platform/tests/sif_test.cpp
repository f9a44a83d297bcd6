// The SIF between the EE and the IOP: IOP reboot, module loading, library
// export and import, remote procedure calls and command packets.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iop/kernel.h"
#include "iop/sif.h"
#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/disc.h"
#include "ps2/iopmodule.h"
#include "ps2/kernel.h"
#include "ps2/sif.h"
#include "ps2/sif_peers.h"
#include "ps2/testing.h"
#include "ps2/video.h"
#include "ps2/testing/disc.h"

namespace fs = std::filesystem;

// ---------------------------------------------------------------- test modules (IOP)

namespace iop::testsrv {

constexpr uint32_t kServer = 0x01234567;
std::vector<std::string> g_args;
sceSifQueueData g_queue;
sceSifServeData g_server;
alignas(16) int g_buffer[64];
uint8_t* g_extra;  // 32 KB in IOP memory

int Twice(int v) { return 2 * v; }
void* const g_entries[] = {nullptr, nullptr, nullptr, nullptr, reinterpret_cast<void*>(&Twice)};
const LibraryEntries g_lib{"testlib", 0x101, g_entries, 5};

void* Serve(int fno, void* data, int size) {
    int* words = static_cast<int*>(data);
    if (fno == 1) {
        for (int i = 0; i < size / 4; ++i) words[i] *= 2;  // echo, doubled
        return data;
    }
    if (fno == 2) {
        // Send command 1 with 32 KB of extra data to the EE address given.
        void* dest = ::FromAddr<void>(uint32_t(words[0]));
        alignas(16) uint8_t packet[32] = {};
        memcpy(packet + 16, "extra!", 7);
        sceSifSendCmd(1, packet, sizeof packet, g_extra, dest, 32 * 1024);
        return data;
    }
    return nullptr;
}

void RpcThread(void*) {
    DelayThread(50000);  // registers late: clients have to poll their bind
    sceSifInitRpc(0);
    sceSifSetRpcQueue(&g_queue, GetThreadId());
    sceSifRegisterRpc(&g_server, kServer, &Serve, g_buffer, nullptr, nullptr, &g_queue);
    sceSifRpcLoop(&g_queue);
}

int Start(int argc, char** argv) {
    g_args.assign(argv, argv + argc);
    if (RegisterLibraryEntries(&g_lib) != KE_OK) return NO_RESIDENT_END;
    g_extra = static_cast<uint8_t*>(AllocSysMemory(ALLOC_FIRST, 32 * 1024, nullptr));
    for (int i = 0; i < 32 * 1024; ++i) g_extra[i] = uint8_t(i * 7 + (i >> 9));
    ThreadParam p{TH_C, 0, &RpcThread, 0x800, 40};
    int t = CreateThread(&p);
    if (t <= 0 || StartThread(t, nullptr) != KE_OK) return NO_RESIDENT_END;
    return RESIDENT_END;
}

}  // namespace iop::testsrv

namespace iop::testimp {
int g_answer;
int Start(int, char**) {
    const LibraryEntries* lib = ImportLibrary("testlib", 0x101);
    if (!lib) return NO_RESIDENT_END;
    g_answer = reinterpret_cast<int (*)(int)>(lib->entries[4])(21);
    return RESIDENT_END;
}
}  // namespace iop::testimp

static ps2::IopModule testsrv_module("TESTSRV", &iop::testsrv::Start);
static ps2::IopModule testimp_module("TESTIMP", &iop::testimp::Start, 8 * 1024);

// ---------------------------------------------------------------- the EE side

namespace sif_test {
namespace {

class Sif : public ps2::testing::DiscSuite {
protected:
    static void SetUpTestSuite() {
        MakeDisc();
        Write("MODULES/IOPRP270.IMG", "image");
        Write("MODULES/TESTSRV.IRX", "PS2IRX TESTSRV\n");
        Write("MODULES/TESTIMP.IRX", "PS2IRX TESTIMP\n");
        Write("MODULES/OTHER.IRX", "PS2IRX NOSUCHMODULE\n");
        Write("MODULES/JUNK.IRX",
              "\x7f"
              "ELF");
        Write("HEAP.BIN", std::string(100, 'h'));
        MountDisc();
    }
    static void Boot() {
        ASSERT_EQ(sceSifRebootIop("cdrom0:\\MODULES\\IOPRP270.IMG;1"), 1);
        ps2::Tick t0 = ps2::Now();
        while (!sceSifSyncIop()) {}
        EXPECT_GT(ps2::Now(), t0);  // a reboot takes time
    }
};

using ps2::testing::WaitVblank;

TEST_F(Sif, ModulesLibrariesRpcAndCommands) {
    ps2::testing::RunOnEE([] {
        Boot();
        int result = -99;
        // The importer fails to stay while its library is missing.
        EXPECT_GT(sceSifLoadStartModule("cdrom0:\\MODULES\\TESTIMP.IRX;1", 0, nullptr, &result), 0);
        EXPECT_EQ(result, iop::NO_RESIDENT_END);

        const char args[] = "alpha\0beta";
        uint32_t before = iop::QueryMaxFreeMemSize();
        int id = sceSifLoadStartModule("cdrom0:\\modules\\testsrv.irx;1", sizeof args, args, &result);
        EXPECT_GT(id, 0);
        EXPECT_EQ(result, iop::RESIDENT_END);
        EXPECT_LT(iop::QueryMaxFreeMemSize(), before);
        EXPECT_EQ(iop::testsrv::g_args,
                  (std::vector<std::string>{"cdrom0:\\modules\\testsrv.irx;1", "alpha", "beta"}));

        EXPECT_GT(sceSifLoadStartModule("cdrom0:\\MODULES\\TESTIMP.IRX;1", 0, nullptr, &result), id);
        EXPECT_EQ(result, iop::RESIDENT_END);
        EXPECT_EQ(iop::testimp::g_answer, 42);

        // Bind: the server is not there yet, so the client polls.
        sceSifClientData cd{};
        int polls = 0;
        for (;;) {
            ASSERT_EQ(sceSifBindRpc(&cd, iop::testsrv::kServer, 0), 0);
            if (cd.serve) break;
            ++polls;
            WaitVblank();
        }
        EXPECT_GE(polls, 1);

        alignas(16) int send[4] = {1, 2, 3, 4};
        alignas(16) int recv[4] = {};
        ASSERT_EQ(sceSifCallRpc(&cd, 1, 0, send, sizeof send, recv, sizeof recv, nullptr, nullptr), 0);
        EXPECT_EQ(std::vector<int>(recv, recv + 4), (std::vector<int>{2, 4, 6, 8}));

        static int ended;
        ended = 0;
        alignas(16) int recv2[4] = {};
        int send2[4] = {5, 6, 7, 8};
        ASSERT_EQ(sceSifCallRpc(
                      &cd, 1, SIF_RPCM_NOWAIT, send2, sizeof send2, recv2, sizeof recv2,
                      [](void* p) { *static_cast<int*>(p) += 1; }, &ended),
                  0);
        EXPECT_EQ(sceSifCheckStatRpc(&cd.rpcd), 1);
        EXPECT_EQ(ended, 0);
        while (sceSifCheckStatRpc(&cd.rpcd)) {}
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(std::vector<int>(recv2, recv2 + 4), (std::vector<int>{10, 12, 14, 16}));

        // The IOP sends command 1 with 32 KB of extra data: it is in place
        // before the EE's handler runs.
        static std::vector<uint8_t> dest;
        static bool seen, intact;
        static char text[8];
        dest.assign(32 * 1024, 0);
        seen = intact = false;
        static sceSifCmdData table[4];
        sceSifSetCmdBuffer(table, 4);
        sceSifAddCmdHandler(
            1,
            [](void* packet, void*) {
                seen = true;
                intact = true;
                for (int i = 0; i < 32 * 1024; ++i)
                    if (dest[size_t(i)] != uint8_t(i * 7 + (i >> 9))) intact = false;
                auto* hdr = static_cast<sceSifCmdHdr*>(packet);
                EXPECT_EQ(hdr->cid, 1);
                EXPECT_EQ(hdr->size >> 8, 32u * 1024);
                memcpy(text, static_cast<char*>(packet) + 16, 7);
            },
            nullptr);
        alignas(16) int where[4] = {int(ToAddr(dest.data()))};
        ASSERT_EQ(sceSifCallRpc(&cd, 2, 0, where, sizeof where, nullptr, 0, nullptr, nullptr), 0);
        while (!seen) SpinWait();
        EXPECT_TRUE(intact);
        EXPECT_STREQ(text, "extra!");
    });
}

TEST_F(Sif, BadModulePathsAndFiles) {
    ps2::testing::RunOnEE([] {
        Boot();
        const struct {
            const char* path;
            int expected;
        } cases[] = {
            {"cdrom0:\\MODULES\\MISSING.IRX;1", iop::KE_NOFILE},
            {"cdrom0:\\..\\..\\etc\\passwd", iop::KE_NOFILE},
            {"cdrom0:\\MODULES\\..\\MODULES\\TESTSRV.IRX;1", iop::KE_NOFILE},
            {"cdrom0:\\MODULES\\OTHER.IRX;1", iop::KE_UNKNOWN_MODULE},
            {"cdrom0:\\MODULES\\JUNK.IRX;1", iop::KE_UNKNOWN_MODULE},
            {nullptr, iop::KE_NOFILE},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path ? c.path : "(null)");
            EXPECT_EQ(sceSifLoadModule(c.path, 0, nullptr), c.expected);
        }
        EXPECT_EQ(sceSifRebootIop("cdrom0:\\MODULES\\IOPRP999.IMG;1"), 0);
        EXPECT_EQ(sceSifRebootIop("cdrom0:\\..\\MODULES\\IOPRP270.IMG;1"), 0);

        void* heap = sceSifAllocIopHeap(256);
        ASSERT_NE(heap, nullptr);
        EXPECT_EQ(sceSifLoadIopHeap("cdrom0:\\HEAP.BIN;1", heap), 100);
        EXPECT_EQ(static_cast<char*>(heap)[99], 'h');
        static char outside[256];
        EXPECT_LT(sceSifLoadIopHeap("cdrom0:\\HEAP.BIN;1", outside), 0);  // not IOP memory
        EXPECT_EQ(sceSifFreeIopHeap(heap), 0);
    });
}

TEST_F(Sif, RebootEndsTheIopsThreadsAndModules) {
    ps2::testing::RunOnEE([] {
        Boot();
        int result;
        ASSERT_GT(sceSifLoadStartModule("cdrom0:\\MODULES\\TESTSRV.IRX;1", 0, nullptr, &result), 0);
        uint32_t loaded = iop::QueryMaxFreeMemSize();
        Boot();
        EXPECT_GT(iop::QueryMaxFreeMemSize(), loaded);
        EXPECT_EQ(iop::ImportLibrary("testlib", 0x101), nullptr);
        sceSifClientData cd{};
        sceSifBindRpc(&cd, iop::testsrv::kServer, 0);
        EXPECT_EQ(cd.serve, nullptr);  // the old server is gone
        // Loading again works after the reboot.
        ASSERT_GT(sceSifLoadStartModule("cdrom0:\\MODULES\\TESTSRV.IRX;1", 0, nullptr, &result), 0);
        EXPECT_EQ(result, iop::RESIDENT_END);
    });
}

TEST_F(Sif, DmaLandsAfterItsTimeInOrder) {
    ps2::testing::RunOnEE([] {
        Boot();
        auto* iop_buf = static_cast<uint8_t*>(sceSifAllocIopHeap(4096));
        ASSERT_NE(iop_buf, nullptr);
        alignas(16) static uint8_t src[4096];
        for (int i = 0; i < 4096; ++i) src[i] = uint8_t(i);
        sceSifDmaData d[2] = {{ToAddr(src), ToAddr(iop_buf), 2048, 0},
                              {ToAddr(src + 2048), ToAddr(iop_buf + 2048), 2040, 0}};
        unsigned int id = sceSifSetDma(d, 2);
        ASSERT_NE(id, 0u);
        EXPECT_GE(sceSifDmaStat(id), 0);
        while (sceSifDmaStat(id) >= 0) {}
        EXPECT_EQ(memcmp(iop_buf, src, 4088), 0);
        // Whole quadwords: the last 8 bytes of the second block are zeros.
        EXPECT_EQ(iop_buf[4088], 0);
        EXPECT_EQ(iop_buf[4095], 0);
    });
}

TEST_F(Sif, ScriptedPeersOnBothSides) {
    ps2::testing::RunOnEE([] {
        Boot();
        // Command link: the EE sends command 0 with 64 bytes of extra data,
        // the IOP peer answers each packet with command 1.
        ps2::testing::EeCmdPeer ee({1});
        ps2::testing::IopCmdPeer iop_side({0});
        static uint8_t* landing;
        landing = static_cast<uint8_t*>(sceSifAllocIopHeap(64));
        iop_side.on_packet = [&iop_side](const ps2::testing::SeenPacket& p) {
            EXPECT_EQ(landing[63], 63);  // the extra data is already there
            iop_side.Send(1, {p.bytes[16], uint8_t(p.bytes[17] + 1)});
        };
        uint8_t extra[64];
        for (int i = 0; i < 64; ++i) extra[i] = uint8_t(i);
        ASSERT_NE(ee.Send(0, {7, 8}, extra, landing, 64), 0u);
        ee.WaitFor(1);
        ASSERT_EQ(iop_side.seen().size(), 1u);
        EXPECT_EQ(iop_side.seen()[0].cid, 0);
        EXPECT_EQ(ee.seen()[0].cid, 1);
        EXPECT_EQ(ee.seen()[0].bytes[16], 7);
        EXPECT_EQ(ee.seen()[0].bytes[17], 9);
        EXPECT_GT(ee.seen()[0].time, iop_side.seen()[0].time);

        // Remote calls against a scripted server.
        ps2::testing::IopRpcPeer server(0x00C0FFEE, [](int fno, const uint8_t* data, int size) {
            std::vector<uint8_t> r(data, data + size);
            for (auto& b : r) b = uint8_t(b + fno);
            return r;
        });
        sceSifClientData cd{};
        while (sceSifBindRpc(&cd, 0x00C0FFEE, 0) == 0 && !cd.serve) {}
        alignas(16) uint8_t send[16] = {1, 2, 3}, recv[16] = {};
        ASSERT_EQ(sceSifCallRpc(&cd, 10, 0, send, 16, recv, 16, nullptr, nullptr), 0);
        EXPECT_EQ(recv[0], 11);
        EXPECT_EQ(recv[2], 13);
        EXPECT_EQ(server.calls(), 1);
    });
}

}  // namespace

}  // namespace sif_test
