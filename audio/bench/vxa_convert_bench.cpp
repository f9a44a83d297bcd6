// The EE's wave conversion: 10 s of 16-bit mono PCM to VAG, at the same
// rate and from 22,050 Hz to 48,000 Hz (through the resampler). Each
// iteration converts the whole buffer as a wave load does.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "plcore/vxmemory.h"
#include "vxa_convert_ee.h"
#include "vxa_core_ee.h"

namespace {

void ConvertTenSeconds(benchmark::State& state) {
    static const VxMemoryInterface heap{&std::malloc, &std::free, &std::realloc, &std::calloc};
    if (!ee::VxaCoreIsOpen() && ee::_vxaCoreOpen(&heap, 1) != 1) {
        state.SkipWithError("the core does not open");
        return;
    }
    const uint32_t rate = uint32_t(state.range(0));
    std::vector<int16_t> pcm(size_t(rate) * 10);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] =
            int16_t(12000 * std::sin(2 * M_PI * 440 * double(i) / rate) + 3000 * std::sin(double(i) * 0.37));
    ee::VxaWaveFormat src{};
    src.rate = rate;
    src.encoding = ToAddr(&ee::vxaWAVEFORMAT_PCM);
    src.bits = 16;
    src.channels = 1;
    src.dataSize = uint32_t(pcm.size() * 2);
    ee::VxaWaveFormat vag{};
    vag.rate = 48000;
    vag.encoding = ToAddr(&ee::vxaWAVEFORMAT_VAG);
    vag.bits = 4;
    vag.channels = 1;
    const auto* data = reinterpret_cast<const uint8_t*>(pcm.data());
    std::vector<uint8_t> out(ee::VxaWaveConvertGetSize(&src, data, &vag));
    for (auto _ : state) {
        const uint32_t n = ee::VxaWaveConvert(&src, data, 0, &vag, out.data());
        benchmark::DoNotOptimize(n);
        if (n != out.size()) state.SkipWithError("conversion failed");
    }
    state.counters["x_realtime"] =
        benchmark::Counter(10.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(ConvertTenSeconds)->Arg(48000)->Arg(22050)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
