// DMA source-chain throughput in host time: a long chain of cnt tags into
// the default device, which takes everything.
#include <benchmark/benchmark.h>

#include <vector>

#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/dmac.h"
#include "ps2/hw.h"
#include "ps2/testing.h"

namespace {

using ps2::dma::Qword;

// A device that reads every word it is given, for a figure that includes
// touching the data (the default device never looks at it).
struct Summer final : ps2::dma::Sink {
    uint32_t sum = 0;
    size_t Take(const Qword* q, size_t n) override {
        for (size_t i = 0; i < n; ++i) sum += q[i].w[0] + q[i].w[1] + q[i].w[2] + q[i].w[3];
        return n;
    }
};

// 1 MB of data in cnt tags of `per_tag` quadwords each, closed by an end
// tag; arg 1 picks the default device (0) or the summing one (1).
void BM_CntChain(benchmark::State& state) {
    const uint32_t per_tag = uint32_t(state.range(0));
    const bool touch = state.range(1) != 0;
    const uint32_t data_qw = 65536;
    const uint32_t tags = data_qw / per_tag;
    std::vector<Qword> chain(tags * (per_tag + 1) + 1);
    size_t i = 0;
    for (uint32_t t = 0; t < tags; ++t) {
        chain[i++] = Qword{{ps2::dma::TagHead(ps2::dma::kCnt, per_tag), 0, 0, 0}};
        for (uint32_t k = 0; k < per_tag; ++k, ++i) chain[i] = Qword{{t, k, 0, 0}};
    }
    chain[i] = Qword{{ps2::dma::TagHead(ps2::dma::kEnd, 0), 0, 0, 0}};
    Summer summer;
    ps2::testing::RunOnEE(
        [&] {
            if (touch) ps2::dma::Attach(1, &summer);
            for (auto _ : state) {
                WriteHwReg(D1_CHCR + D_TADR_OFF, ToAddr(chain.data()));
                WriteHwReg(D1_CHCR + D_QWC_OFF, 0);
                WriteHwReg(D1_CHCR, D_CHCR_DIR | D_CHCR_MOD_CHAIN | D_CHCR_STR);
                ps2::dma::Wait(1);
            }
        },
        ps2::ConsoleOptions{~ps2::Tick(0), false, false, 0});
    benchmark::DoNotOptimize(summer.sum);
    state.SetBytesProcessed(int64_t(state.iterations()) * data_qw * 16);
    state.counters["tags/s"] =
        benchmark::Counter(double(state.iterations()) * (tags + 1), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CntChain)->ArgsProduct({{1, 16, 256, 4096}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
