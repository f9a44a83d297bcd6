// Decoding speed of the MPEG library: 640 x 448 pictures per second of host
// time, from a generated textured movie through the IPU path.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "ps2/testing/movie.h"
#include "ps2/testing/movie_player.h"
#include "ps2/mpeg.h"
#include "ps2/testing.h"

namespace {

// Both sides are multiples of 16, so a picture divides into whole macroblocks: 40 x 28 = 1120.
constexpr int kW = 640, kH = 448, kFrames = 30;

// Built on the first call and then shared by both benchmarks. Each calls it before its timed loop,
// so generating the movie is not part of the measurement.
const std::vector<uint8_t>& Movie() {
    static const std::vector<uint8_t> m = ps2::testing::movie::MakeMovie(kW, kH, kFrames, 0, true);
    return m;
}

template <bool kRaw>
void BM_Decode640x448(benchmark::State& state) {
    const auto& movie = Movie();
    int64_t pictures = 0;
    for (auto _ : state) {
        // Set-up counts too: library start, player creation and deletion are timed along with the
        // decoding.
        ps2::testing::RunOnEE([&] {
            sceMpegInit();
            auto p = std::make_unique<movietest::Player>(movietest::FromBytes(movie));
            if (!p->Create()) return;
            constexpr int kMbs = (kW / 16) * (kH / 16);
            // Just one of the two buffers gets its 1120 macroblocks; the other stays empty because
            // its call is not taken.
            std::vector<sceIpuRGB32> rgb(kRaw ? 0 : kMbs);
            std::vector<sceIpuRAW8> raw(kRaw ? kMbs : 0);
            for (;;) {
                int r = kRaw ? sceMpegGetPictureRAW8(&p->mp, raw.data(), kMbs)
                             : sceMpegGetPicture(&p->mp, rgb.data(), kMbs);
                // Zero or a negative result ends this pass, so only delivered pictures are
                // counted.
                if (r <= 0) break;
                ++pictures;
            }
            sceMpegDelete(&p->mp);
        });
    }
    state.counters["pictures/s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
    state.counters["movie_bytes"] = double(movie.size());
}
BENCHMARK(BM_Decode640x448<false>)->Name("Decode640x448/RGB32")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode640x448<true>)->Name("Decode640x448/RAW8")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
