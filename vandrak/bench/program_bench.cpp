// The program played headless for 3,600 frames (one minute of the console)
// after its start-up, from the sample's archive when the build has written
// it, else from a small one of its own: "cdgame.txt" and a start WAD of 50
// strats that turn and move every frame. The real-time factor is the
// console's minute over the host's processor time for the frames (not the
// wall clock's, which a busy machine stretches).
#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Ps2/filecda.h"
#include "audio.h"
#include "gamedata.h"
#include "gamedir.h"
#include "main.h"
#include "mkwad.h"
#include "ps2/testing.h"
#include "ps2/testing/disc.h"
#include "ps2/testing/temp_dir.h"
#include "stratasm.h"

namespace {

constexpr int kFrames = 3600;

// Processor time of the process so far, in seconds.
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::string FixtureStrats() {
    std::string s =
        "heap 65536\n"
        "type Mover frame 16\n"
        "top:\n"
        "  ld r1, own[#8]\n"
        "  add r1, r1, #1\n"
        "  st own[#8], r1\n"
        "  wait #1\n"
        "  jmp top\n";
    for (int i = 0; i < 50; ++i) s += "spawn Mover at " + std::to_string(i) + " 0 0\n";
    return s;
}

// GAME.DIR and GAME.WAD: the sample's when the build has written them, else
// the fixture's; false when neither can be had.
bool Archive(std::string* dir, std::string* wad, bool* sample) {
    const std::filesystem::path built(SAMPLE_ARCHIVE);
    *sample = std::filesystem::exists(built / "GAME.WAD");
    if (*sample) {
        *dir = ps2::testing::ReadFile(built / "GAME.DIR");
        *wad = ps2::testing::ReadFile(built / "GAME.WAD");
        return true;
    }
    mkwad::WadContents c;
    std::string error;
    if (!stratasm::Assemble(FixtureStrats(), &c, &error)) return false;
    const std::vector<u8> level = mkwad::Build(c);
    const mkwad::GameArchive a =
        mkwad::BuildGameArchive({{"", "cdgame.txt", "WAD start\nSOUND ON\n"},
                                 {"wads", "start.pss", std::string(level.begin(), level.end())}});
    *dir = a.dir;
    *wad = a.wad;
    return true;
}

void BM_ProgramMinute(benchmark::State& state) {
    std::string dir, wad;
    bool sample = false;
    if (!Archive(&dir, &wad, &sample)) {
        state.SkipWithError("no archive");
        return;
    }
    ps2::testing::TempDisc disc("vandrak_bench");
    disc.Write("VANDR/IOPRP243.IMG", "image");
    for (const char* m : {"SIO2MAN", "MTAPMAN", "PADMAN", "LIBSD", "SPNDL", "SDRDRV", "TVSND"})
        disc.Write(std::string("VANDR/") + m + ".IRX", std::string("PS2IRX ") + m + "\n");
    disc.Write("VANDR/GAME.DIR", dir);
    disc.Write("VANDR/GAME.WAD", wad);
    // Room after the last file, so that a WAD's last piece stays on the disc.
    disc.Write("ZZPAD.BIN", std::string(1 << 20, '\0'));
    if (!disc.Mount()) {
        state.SkipWithError("no disc");
        return;
    }
    std::vector<std::string> strings = {
        "cdrom0:\\VANDR\\VANDRAK.ELF;1", "0", "0", "0", "60", "120", "1", "10", "0", "0", "1"};
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    double frameSeconds = 0;
    for (auto _ : state) {
        gShutdown = 0;
        demo_why = 0;
        ps2::testing::RunOnEE([&] {
            StartUp(int(strings.size()), argv.data());
            const double t0 = CpuSeconds();
            for (int i = 0; i < kFrames && !gShutdown; ++i) RunFrame();
            frameSeconds += CpuSeconds() - t0;
            CFileCDA::Instance()->Shutdown();
            RemoveVBlank();
            CAudio::Instance()->Shutdown();
            GameData.End();
        });
    }
    const double perRun = frameSeconds / double(state.iterations());
    state.counters["frames_s"] = perRun;
    state.counters["realtime_x"] = perRun > 0 ? (kFrames / 60.0) / perRun : 0;
    state.counters["sample"] = sample ? 1 : 0;
}
// One run a process: the program starts once, as on the console, where a
// new start loads it afresh (started again in the same process it finds the
// last run's collision objects). For more samples run the benchmark again;
// --benchmark_repetitions would start it again in this process.
BENCHMARK(BM_ProgramMinute)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
