// The window's real-time pacing: the sample disc's first 600 fields in
// ps2run's window (under a virtual X display the benchmark starts, no sound
// device, so the wall clock paces) take 600 / 59.94 = 10.01 s of wall time;
// the goal is within 2%. The emulation itself takes a fraction of that
// (portal_menu_bench), so the wait is the pacing's. The time is the window's
// own count, from the first field to the session's end (the log's "window:
// N fields shown in S s" line); the process's, start-up included, beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "ps2/testing/session.h"
#include "ps2/testing/temp_dir.h"
#include "ps2/testing/xvfb.h"

namespace {

constexpr int kFields = 600;
constexpr double kFieldRate = 60000.0 / 1001.0;

void BM_WindowPacing600Fields(benchmark::State& state) {
    ps2::testing::Xvfb x;
    std::string why;
    if (!x.Start(&why)) {
        state.SkipWithError(("no virtual display: " + why).c_str());
        return;
    }
    ps2::testing::TempDir dir;
    double wall = 0, paced = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto s = ps2::testing::PlaySessionsWith(
            PS2RUN_PATH, dir.path(),
            {{{"--disc", SAMPLE_DISC, "--out", (dir.path() / "out").string(), "--frames",
               std::to_string(kFields), "--window"},
              {"DISPLAY=" + x.Display(), "SDL_AUDIODRIVER=none", "SDL_RENDER_DRIVER=software",
               "XDG_CONFIG_HOME=" + (dir.path() / "config").string()}}});
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string mark = "window: " + std::to_string(kFields) + " fields shown in ";
        const size_t at = s[0].log.find(mark);
        if (s[0].code != 0 || at == std::string::npos) {
            state.SkipWithError("the session failed");
            return;
        }
        paced = strtod(s[0].log.c_str() + at + mark.size(), nullptr);
        state.SetIterationTime(paced);
    }
    const double want = kFields / kFieldRate;
    state.counters["paced_s"] = paced;
    state.counters["process_s"] = wall;
    state.counters["off_percent"] = 100.0 * (paced - want) / want;
}

BENCHMARK(BM_WindowPacing600Fields)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
