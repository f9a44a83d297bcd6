// The intro movie player over any file: whatever the program stream holds
// (packets, audio header, picture sizes), the player ends, frees what it
// took and writes nothing outside its buffers. A console for each input,
// with the sound modules loaded; a movie that never ends is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_disc.h"
#include "movie/movie.h"
#include "ps2/console.h"
#include "ps2/sdremote.h"
#include "ps2/sif.h"
#include "ps2/testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    ps2::fuzz::Disc& disc = ps2::fuzz::Disc::Get();
    disc.Write("MODULES/LIBSD.IRX", std::string("PS2IRX LIBSD\n"));
    disc.Write("MODULES/SDRDRV.IRX", std::string("PS2IRX SDRDRV\n"));
    disc.Write("MOVIES/F.PSS", data, size);
    ps2::ConsoleOptions opt;
    opt.time_limit = 120 * ps2::kEeCyclesPerSecond;
    const int rc = ps2::testing::RunOnEE(
        [] {
            if (sceSifLoadModule("cdrom0:\\MODULES\\LIBSD.IRX;1", 0, nullptr) < 0 ||
                sceSifLoadModule("cdrom0:\\MODULES\\SDRDRV.IRX;1", 0, nullptr) < 0)
                std::abort();
            sceSdRemoteInit();
            sceSdRemote(1, rSdInit, 0);
            if (MovieOpen("cdrom:\\MOVIES\\F.PSS;1", 0, 0, 1)) MoviePlay(0, 0);
            MovieClose(0);
        },
        opt);
    if (rc != 0) std::abort();
    return 0;
}
