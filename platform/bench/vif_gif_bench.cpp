// VIF1 UNPACK and GIF PACKED throughput in host time: DMA chains through
// VIF1 into VU1 memory, and GIF packets through channel 2 into a GS port
// that drops what it is given.
#include <benchmark/benchmark.h>

#include <vector>

#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/dmac.h"
#include "ps2/gif.h"
#include "ps2/hw.h"
#include "ps2/testing.h"
#include "ps2/vif.h"

namespace {

using ps2::dma::Qword;
using namespace ps2::vif;

// Summing the register writes gives the benchmark a result to keep alive, and WriteImage reports
// everything as taken so that a sender need not retry.
struct NullPort final : ps2::gif::GsPort {
    uint64_t sum = 0;
    void WriteReg(uint8_t reg, uint64_t v) override { sum += reg ^ v; }
    size_t WriteImage(const uint64_t*, size_t n) override { return n; }
    size_t ReadImage(uint64_t*, size_t) override { return 0; }
};

const ps2::ConsoleOptions kOpts{~ps2::Tick(0), false, false, 0};

// Replays one prebuilt chain per iteration, so building it is not timed. The tag address is set
// again each time because the channel advances it, and a QWC of 0 makes the channel begin by
// fetching a tag. CHCR comes last, since its start bit sets the transfer going.
void RunChain(benchmark::State& state, uint32_t chcr_base, uint32_t chcr, const std::vector<Qword>& chain) {
    ps2::testing::RunOnEE(
        [&] {
            for (auto _ : state) {
                WriteHwReg(chcr_base + D_TADR_OFF, ToAddr(chain.data()));
                WriteHwReg(chcr_base + D_QWC_OFF, 0);
                WriteHwReg(chcr_base, chcr);
                ps2::dma::Wait(chcr_base == D1_CHCR ? 1 : 2);
            }
        },
        kOpts);
}

// 1 MB of input through UNPACKs of 256 vectors; arg: format, masked.
void BM_Vif1Unpack(benchmark::State& state) {
    const uint32_t fmt = uint32_t(state.range(0));
    const bool masked = state.range(1) != 0;
    // The final 4 covers kS32, one 32-bit word per vector.
    const uint32_t bytes_per_vec = fmt == kV4_32 ? 16 : fmt == kV3_32 ? 12 : fmt == kV4_16 ? 8 : 4;
    // For kV4_16 this is 256 * 8 / 16 = 128 quadwords, which makes 512 unpacks.
    const uint32_t qw_per_unpack = 256 * bytes_per_vec / 16;
    const uint32_t unpacks = 65536 / qw_per_unpack;
    std::vector<Qword> chain;
    // D_CHCR_TTE sends the upper two words of each DMA tag to the VIF as codes. STMASK takes the
    // word after it as its operand, which is why the mask must be the first of those words in the
    // next tag.
    chain.push_back(Qword{{ps2::dma::TagHead(ps2::dma::kCnt, 0), 0, Stcycl(4, 4), Code(kStmask)}});
    chain.push_back(Qword{{ps2::dma::TagHead(ps2::dma::kCnt, 0), 0, 0x44444444u, 0}});  // mask word, NOP
    for (uint32_t u = 0; u < unpacks; ++u) {
        // UNPACK is the tag's last word, so its data begin on the next quadword. A count of 0
        // stands for 256 vectors.
        chain.push_back(Qword{
            {ps2::dma::TagHead(ps2::dma::kCnt, qw_per_unpack), 0, Code(kNop), Unpack(fmt, 0, 0, masked)}});
        for (uint32_t k = 0; k < qw_per_unpack; ++k) chain.push_back(Qword{{u, k, u + k, 0x3F800000u}});
    }
    chain.push_back(Qword{{ps2::dma::TagHead(ps2::dma::kEnd, 0), 0, 0, 0}});
    RunChain(state, D1_CHCR, D_CHCR_DIR | D_CHCR_TTE | D_CHCR_MOD_CHAIN | D_CHCR_STR, chain);
    state.SetBytesProcessed(int64_t(state.iterations()) * 65536 * 16);
}
BENCHMARK(BM_Vif1Unpack)
    ->Args({kV4_32, 0})
    ->Args({kV4_32, 1})
    ->Args({kV3_32, 0})
    ->Args({kV4_16, 0})
    ->Args({kS32, 0});

// 1 MB of GIF packets on PATH3: PACKED with RGBAQ, ST, XYZ2 (arg 0) or A+D
// (arg 1), 255 loops a tag.
void BM_GifPacked(benchmark::State& state) {
    const bool ad = state.range(0) != 0;
    const uint32_t nreg = ad ? 1 : 3;
    // Register descriptors are read from the lowest nibble up: 1 is RGBAQ, 2 is ST, 5 is XYZ2; 0xE
    // is A+D.
    const uint32_t regs = ad ? 0xE : 0x521;
    const uint32_t per_tag = 255 * nreg;
    std::vector<Qword> chain;
    uint32_t data_qw = 0;
    // The extra quadword is the GIF tag. With three registers a packet is 766 quadwords, so 85 fit
    // (65110); with A+D it is 256, and 256 fit exactly.
    while (data_qw + per_tag + 1 <= 65536) {
        chain.push_back(Qword{{ps2::dma::TagHead(ps2::dma::kCnt, per_tag + 1), 0, 0, 0}});
        // 255 loops with the end-of-packet bit; the register count sits in the top four bits of
        // the second word.
        chain.push_back(Qword{{255u | 0x8000u, nreg << 28, regs, 0}});
        for (uint32_t k = 0; k < per_tag; ++k)
            chain.push_back(Qword{{k, k + 1, ad ? 0x3Fu : 0x3F800000u, 0}});
        data_qw += per_tag + 1;
    }
    chain.push_back(Qword{{ps2::dma::TagHead(ps2::dma::kEnd, 0), 0, 0, 0}});
    NullPort port;
    ps2::gif::SetGsPort(&port);
    RunChain(state, D2_CHCR, D_CHCR_DIR | D_CHCR_MOD_CHAIN | D_CHCR_STR, chain);
    // The port is a local object, so it is detached before it goes out of scope.
    ps2::gif::SetGsPort(nullptr);
    benchmark::DoNotOptimize(port.sum);
    state.SetBytesProcessed(int64_t(state.iterations()) * data_qw * 16);
}
BENCHMARK(BM_GifPacked)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
