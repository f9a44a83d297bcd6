// The program played headless for 3,600 frames (one minute of the console)
// after its start-up, from the sample disc when the build has written it,
// else from a small disc of its own: "cdgame.txt" and a start WAD of 50
// strats that turn and move every frame. The real-time factor is the
// console's minute over the host's time for the frames.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Ps2/filecda.h"
#include "audio.h"
#include "gamedata.h"
#include "gamedirwriter.h"
#include "main.h"
#include "mkwad.h"
#include "ps2/disc.h"
#include "ps2/testing.h"
#include "ps2/testing/disc.h"
#include "stratasm.h"

namespace {

constexpr int kFrames = 3600;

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

// A disc of the fixture's files, or null when its strats do not assemble.
std::unique_ptr<ps2::testing::TempDisc> FixtureDisc() {
    mkwad::WadContents c;
    std::string error;
    if (!stratasm::Assemble(FixtureStrats(), &c, &error)) return nullptr;
    const std::vector<u8> wad = mkwad::Build(c);
    const GameArchive a = BuildGameArchive({{"", "cdgame.txt", "WAD start\nSOUND ON\n"},
                                            {"wads", "start.pss", std::string(wad.begin(), wad.end())}});
    auto disc = std::make_unique<ps2::testing::TempDisc>("vandrak_bench");
    disc->Write("VANDR/IOPRP243.IMG", "image");
    for (const char* m : {"SIO2MAN", "MTAPMAN", "PADMAN", "LIBSD", "SPNDL", "SDRDRV", "TVSND"})
        disc->Write(std::string("VANDR/") + m + ".IRX", std::string("PS2IRX ") + m + "\n");
    disc->Write("VANDR/GAME.DIR", a.dir);
    disc->Write("VANDR/GAME.WAD", a.wad);
    disc->Write("ZZPAD.BIN", std::string(1 << 20, '\0'));
    return disc;
}

void BM_ProgramMinute(benchmark::State& state) {
    const std::filesystem::path sampleRoot(SAMPLE_DISC);
    const bool sample = std::filesystem::exists(sampleRoot / "VANDR" / "GAME.WAD");
    std::unique_ptr<ps2::testing::TempDisc> fixture = sample ? nullptr : FixtureDisc();
    const bool mounted = sample ? ps2::disc::Mount(sampleRoot.string()) : fixture && fixture->Mount();
    if (!mounted) {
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
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < kFrames && !gShutdown; ++i) RunFrame();
            frameSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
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
BENCHMARK(BM_ProgramMinute)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
