// Fuzz target: vandrak's text files as the game reads them from GAME.WAD:
// the start-up settings of "cdgame.txt", then the same bytes as a
// tab-separated level list, once whole and once with a marker.
#include <memory>
#include <string>

#include "Ps2/filesystem.h"
#include "debugprint.h"
#include "fuzz_disc.h"
#include "gamedata.h"
#include "gamedir.h"
#include "ps2/cdvd.h"
#include "ps2/testing.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetDebugSink(nullptr);
    ps2::fuzz::Disc::Get().Write("ZZPAD.BIN", std::string(256 * 1024, '\0'));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    mkwad::GameArchive a = mkwad::BuildGameArchive({{"", "cdgame.txt", text}});
    auto& disc = ps2::fuzz::Disc::Get();
    disc.Write("VANDR/GAME.WAD", a.wad);
    disc.Write("VANDR/GAME.DIR", a.dir);
    ps2::ConsoleOptions opt;
    opt.time_limit = 20 * ps2::kEeCyclesPerSecond;
    ps2::testing::RunOnEE(
        [] {
            sceCdInit(SCECdINIT);
            sceCdMmode(SCECdMmodeDvd);
            InitFilesystem();
            GameInitData settings;
            settings.Load("cdgame.txt");
            auto list = std::make_unique<CLevelList>();
            for (char marker : {'\0', '*'}) {
                list->Load("cdgame.txt", marker);
                for (int i = 0; i < list->mLevelCount; ++i) list->FindLevel(list->mLevels[i].name);
            }
        },
        opt);
    return 0;
}
