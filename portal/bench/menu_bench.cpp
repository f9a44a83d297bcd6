// The menu on the sample disc, headless in one ps2run process (one host
// thread): host CPU time per emulated second of the menu, from 600 frames
// at rest on item 0 and 600 frames with a move each second (Right and Left
// in turn, so the camera flies, the HUD fades and effects play). Each case
// plays the session to the settled menu and on for 600 frames, less a
// session that stops at the settled menu: the difference is the menu's.
// The goal is 0.1 s (ten times faster than the console). The argument is
// the GS's drawing threads (--gs-threads): with more than one, the CPU time
// counts every thread, and wall_s_per_emulated_s is the time waited.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "ps2/testing/session.h"
#include "ps2/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSettled = 1380;  // the intro flight has ended
constexpr int kFrames = 600;
constexpr double kFrameRate = 59.94;

struct Times {
    double cpu = -1, wall = -1;
};

Times SessionTimes(const fs::path& work, const std::string& name, int frames, const std::string& pad,
                   int threads) {
    std::vector<std::string> args = {"--disc",       SAMPLE_DISC,
                                     "--out",        (work / name).string(),
                                     "--frames",     std::to_string(frames),
                                     "--gs-threads", std::to_string(threads)};
    if (!pad.empty()) {
        const fs::path script = work / (name + ".pad");
        std::ofstream(script) << pad;
        args.insert(args.end(), {"--pad", script.string()});
    }
    const ps2::testing::Session s = ps2::testing::PlaySession(PS2RUN_PATH, work, args);
    return s.code == 0 ? Times{s.cpu_seconds, s.wall_seconds} : Times{};
}

// The session up to the settled menu, played once for both cases of a
// thread count.
Times BaseTimes(const fs::path& work, int threads) {
    static std::map<int, Times> base;
    if (!base.count(threads))
        base[threads] = SessionTimes(work, "base" + std::to_string(threads), kSettled, "", threads);
    return base[threads];
}

void Menu(benchmark::State& state, bool moving) {
    ps2::testing::TempDir dir;
    std::string pad;
    if (moving)
        for (int s = 0; s < kFrames / 60; ++s) {
            const int at = kSettled + 30 + 60 * s;
            const char* button = s % 2 ? "left" : "right";
            pad +=
                std::to_string(at) + " 0 +" + button + "\n" + std::to_string(at + 4) + " 0 -" + button + "\n";
        }
    const int threads = int(state.range(0));
    const Times base = BaseTimes(dir.path(), threads);
    double perSecond = 0, wallPerSecond = 0;
    for (auto _ : state) {
        const Times full =
            SessionTimes(dir.path(), moving ? "moving" : "rest", kSettled + kFrames, pad, threads);
        if (base.cpu < 0 || full.cpu < 0) {
            state.SkipWithError("the session failed");
            return;
        }
        perSecond = (full.cpu - base.cpu) / (kFrames / kFrameRate);
        wallPerSecond = (full.wall - base.wall) / (kFrames / kFrameRate);
        state.SetIterationTime(threads > 1 ? full.wall - base.wall : full.cpu - base.cpu);
    }
    state.counters["host_s_per_emulated_s"] = perSecond;
    state.counters["wall_s_per_emulated_s"] = wallPerSecond;
    state.counters["x_realtime"] = perSecond > 0 ? 1.0 / perSecond : 0;
}

void BM_MenuAtRest(benchmark::State& state) { Menu(state, false); }
void BM_MenuMoving(benchmark::State& state) { Menu(state, true); }

BENCHMARK(BM_MenuAtRest)->Arg(1)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_MenuMoving)->Arg(1)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
