// The menu on the sample disc, headless in one ps2run process (one host
// thread): host CPU time per emulated second of the menu, from 600 frames
// at rest on item 0 and 600 frames with a move each second (Right and Left
// in turn, so the camera flies, the HUD fades and effects play). Each case
// plays the session to the settled menu and on for 600 frames, and times
// the frames after the settled one: from the settled frame's PNG written
// (--png) to the last frame's begun, the session's CPU time in between is
// the menu's.
// The goal is 0.1 s (ten times faster than the console). The argument is
// the GS's drawing threads (--gs-threads): with more than one, the CPU time
// counts every thread, and wall_s_per_emulated_s is the time waited.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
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

std::string PngOf(int frame) {
    char name[32];
    snprintf(name, sizeof name, "frame_%06d.png", frame);
    return name;
}

// The times of the kFrames frames after the settled one.
Times MenuTimes(const fs::path& work, const std::string& name, const std::string& pad, int threads) {
    const int last = kSettled + kFrames;
    std::vector<std::string> args = {"--disc",       SAMPLE_DISC,
                                     "--out",        (work / name).string(),
                                     "--frames",     std::to_string(last),
                                     "--png",        std::to_string(kSettled) + "," + std::to_string(last),
                                     "--gs-threads", std::to_string(threads)};
    if (!pad.empty()) {
        const fs::path script = work / (name + ".pad");
        std::ofstream(script) << pad;
        args.insert(args.end(), {"--pad", script.string()});
    }
    const ps2::testing::Session s = ps2::testing::PlaySessionMarked(
        PS2RUN_PATH, work, args, {{PngOf(kSettled), true}, {PngOf(last), false}});
    if (s.code != 0 || s.marks.size() != 2 || s.marks[0].cpu_seconds < 0 || s.marks[1].cpu_seconds < 0)
        return {};
    return {s.marks[1].cpu_seconds - s.marks[0].cpu_seconds,
            s.marks[1].wall_seconds - s.marks[0].wall_seconds};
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
    double perSecond = 0, wallPerSecond = 0;
    for (auto _ : state) {
        const Times menu = MenuTimes(dir.path(), moving ? "moving" : "rest", pad, threads);
        if (menu.cpu < 0) {
            state.SkipWithError("the session failed");
            return;
        }
        perSecond = menu.cpu / (kFrames / kFrameRate);
        wallPerSecond = menu.wall / (kFrames / kFrameRate);
        state.SetIterationTime(threads > 1 ? menu.wall : menu.cpu);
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
