// Fuzz target: the menu's packed data archive ("data/menu.ff") and its
// catalogue item "AppInfo", read the way the menu reads them: through the
// streaming sound library on a console with its IOP module. The input is
// the archive. A refused table ends the program (exit) as in the menu; a
// mounted one has every item looked up and loaded, the catalogue loaded
// and its records' texts and launch values made.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "applist.h"
#include "dataglob.h"
#include "fuzz_disc.h"
#include "fuzz_support.h"
#include "ps2/console.h"
#include "ps2/multistream.h"
#include "ps2/sif.h"
#include "ps2/testing.h"
#include "soundman.h"

namespace {

constexpr const char kPath[] = "cdrom0:\\PORTAL\\DATA\\MENU.FF;1";
alignas(16) uint8_t stack[64 * 1024];
int fake_sound_man;  // the archive only asks whether the sound manager exists
alignas(64) uint8_t sectors[4 * DataGlob::kSectorSize];

void Walk() {
    const DataGlob& g = DataGlob::Mounted();
    for (uint32_t i = 0; i < g.entryCount && i < DataGlob::kMaxEntries; ++i) {
        char name[33] = {};
        memcpy(name, g.entries[i].name, 32);
        DataGlob::HasItem(name);
        DataGlob::ItemSize(name);
        const int32_t first = DataGlob::ItemFirstSector(name);
        free(dgItem(name));
        if (first >= 0) {
            DataGlob::ReadSectorsAt(sectors, uint32_t(first), 4);
            DataGlob::ReadNextSectors(sectors, 1);
        }
    }
    AppList list;
    LoadAppList(&list, "AppInfo");
    for (int i = 0; i < list.count; ++i) {
        const AppRecord* r = list.At(i);
        if (!r) abort();
        if (AppName(*r).size() > sizeof r->name || AppPath(*r).size() > sizeof r->path) abort();
        SafeLaunchPath(AppPath(*r));
        LaunchArgs args;
        args.Build(*r, i, DemoDiscValues{});
        list.Select(i);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The archive's reader prints every step; the fuzzer reports on stderr.
    if (!freopen("/dev/null", "w", stdout)) return 1;
    auto& d = ps2::fuzz::Disc::Get();
    d.Write("PORTAL/MODULES/IOPRP270.IMG", "i");
    d.Write("PORTAL/MODULES/STREAM.IRX", "PS2IRX STREAM\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    ps2::fuzz::Disc::Get().Write("PORTAL/DATA/MENU.FF", data, size);
    ps2::ConsoleOptions opt;
    opt.time_limit = 60 * ps2::kEeCyclesPerSecond;
    ps2::testing::RunOnEE(
        [] {
            if (sceSifRebootIop("cdrom0:\\PORTAL\\MODULES\\IOPRP270.IMG;1") != 1) return;
            while (!sceSifSyncIop()) {}
            if (sceSifLoadModule("cdrom0:\\PORTAL\\MODULES\\STREAM.IRX;1", 0, nullptr) <= 0) return;
            if (SOUND_InitIOP() != 0) return;
            SOUND_ResetStreams();
            SOUND_SetMaxStreamLimit(5);
            SOUND_InitINTERNALFastLoad(6, stack, sizeof stack);
            SOUND_SetINTERNALFastLoad(1);
            SOUND_FlushIOPCommand();
            gSoundMan = reinterpret_cast<SoundManager*>(&fake_sound_man);
            if (ps2::fuzz::SurvivesExit([] { DataGlob::Mount(kPath); })) Walk();
            DataGlob::Unmount();  // after a refusal too: the table and the channel go
            gSoundMan = nullptr;
        },
        opt);
    return 0;
}
