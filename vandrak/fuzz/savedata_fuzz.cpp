// Fuzz target: a save slot as the memory card gives it back (the bytes of
// one CPersistentData), taken over by the live save state and then used as
// the game uses it while WADs are entered: the input's remaining bytes
// choose the calls.
#include <cstring>

#include "fuzz_support.h"
#include "persistentdata.h"

namespace {
const char* const kWads[] = {"hub", "level01", "level02", "shared", "averylongwadname", ""};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CPersistentData loaded, live;
    std::memset(static_cast<void*>(&loaded), 0, sizeof loaded);
    std::memcpy(static_cast<void*>(&loaded), data, size < sizeof loaded ? size : sizeof loaded);
    live = CPersistentData();
    live.RestoreData(loaded);
    ps2::fuzz::Input in(data, size);
    in.Skip(sizeof loaded);
    while (in.Left() > 0) {
        uint8_t op = in.Byte();
        const char* wad = kWads[in.Byte() % (sizeof kWads / sizeof kWads[0])];
        int n = int(in.Word());
        switch (op % 8) {
        case 0: live.SetCurrentWad(wad, n); break;
        case 1: live.SetVar(live.GenVar(wad, n), n); break;
        case 2: live.SetFlag(live.GenFlag(wad, n), true); break;
        case 3: live.SetVar(n, live.GetVar(n) + 1); break;
        case 4: live.SetFlag(n, !live.GetFlag(n)); break;
        case 5:
            live.SetStartWad(wad);
            live.SetHubWad(wad);
            live.SetSharedWad(wad);
            break;
        case 6: live.ResetDynamicData(); break;
        default: loaded.RestoreData(live); break;
        }
    }
    return 0;
}
