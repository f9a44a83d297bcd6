// SIF figures in host time: remote procedure call round trips and DMA
// throughput from the EE into IOP memory.
#include <benchmark/benchmark.h>

#include "iop/kernel.h"
#include "iop/sif.h"
#include "ps2/addr.h"
#include "ps2/disc.h"
#include "ps2/iopmodule.h"
#include "ps2/sif.h"
#include "ps2/testing.h"
#include "ps2/testing/temp_dir.h"

namespace iop::benchsrv {
// These are static because the RPC loop goes on using them after Start has returned.
sceSifQueueData g_queue;
sceSifServeData g_server;
alignas(16) uint8_t g_buffer[256];

// Returning the receive buffer makes the request its own reply, with no copy here.
void* Echo(int, void* data, int) { return data; }

void RpcThread(void*) {
    // The queue is tied to this thread before the server joins it, because requests wake the
    // thread named there; the loop then serves them without returning.
    sceSifSetRpcQueue(&g_queue, GetThreadId());
    sceSifRegisterRpc(&g_server, 0x0BE4C400, &Echo, g_buffer, nullptr, nullptr, &g_queue);
    sceSifRpcLoop(&g_queue);
}

int Start(int, char**) {
    ThreadParam p{TH_C, 0, &RpcThread, 0x800, 30};
    StartThread(CreateThread(&p), nullptr);
    // Stays resident so that RpcThread and its data outlive this call.
    return RESIDENT_END;
}
}  // namespace iop::benchsrv

// The name has to match the one in BENCH.IRX, written by MountBenchDisc.
static ps2::IopModule bench_module("BENCHSRV", &iop::benchsrv::Start);

namespace {

// Both benchmarks share one folder, made on the first call; later calls only mount it again.
void MountBenchDisc() {
    static const ps2::testing::TempDir dir = [] {
        ps2::testing::TempDir d("ps2sifbench");
        d.Write("IOPRP.IMG", "image");
        d.Write("BENCH.IRX", "PS2IRX BENCHSRV\n");
        return d;
    }();
    ps2::disc::Mount(dir.path().string());
}

void BootWithServer(sceSifClientData* cd) {
    // The module is loaded only after the reboot has finished, as a reboot discards loaded
    // modules.
    sceSifRebootIop("cdrom0:\\IOPRP.IMG;1");
    while (!sceSifSyncIop()) {}
    sceSifLoadModule("cdrom0:\\BENCH.IRX;1", 0, nullptr);
    // A bind can complete before RpcThread has registered the server, leaving serve null, so it is
    // repeated until the server is found.
    do sceSifBindRpc(cd, 0x0BE4C400, 0);
    while (!cd->serve);
}

void BM_RpcRoundTrip(benchmark::State& state) {
    MountBenchDisc();
    ps2::ConsoleOptions opt;
    // The largest Tick, so that the limit does not cut a long run short.
    opt.time_limit = ~ps2::Tick(0);
    ps2::testing::RunOnEE(
        [&] {
            sceSifClientData cd{};
            BootWithServer(&cd);
            alignas(16) uint8_t send[64] = {1}, recv[64];
            for (auto _ : state)
                sceSifCallRpc(&cd, 0, 0, send, sizeof send, recv, sizeof recv, nullptr, nullptr);
        },
        opt);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RpcRoundTrip);

void BM_SifDmaToIop(benchmark::State& state) {
    MountBenchDisc();
    ps2::ConsoleOptions opt;
    opt.time_limit = ~ps2::Tick(0);
    const int size = 64 * 1024;
    ps2::testing::RunOnEE(
        [&] {
            sceSifClientData cd{};
            BootWithServer(&cd);
            void* dst = sceSifAllocIopHeap(size);
            static uint8_t src[64 * 1024] __attribute__((aligned(64)));
            for (auto _ : state) {
                sceSifDmaData d{ToAddr(src), ToAddr(dst), size, 0};
                unsigned int id = sceSifSetDma(&d, 1);
                // The status turns negative once the transfer is finished, so each iteration times
                // one complete 64 KB transfer with no overlap.
                while (sceSifDmaStat(id) >= 0) {}
            }
        },
        opt);
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
BENCHMARK(BM_SifDmaToIop);

}  // namespace

BENCHMARK_MAIN();
