// The intro movie's frame as the demo plays it: the 320 x 240 moving-square
// movie with its tone, looping, read through the IOP file system; each
// frame demultiplexes, decodes a picture, uploads it to both frame buffers'
// packets, feeds the sound and sends an overlay of 64 textured sprites, as
// the title screen draws. Each iteration is one frame, in host time, from
// one title-screen update to the next.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "movie/movie.h"
#include "ps2/console.h"
#include "ps2/gs_regs.h"
#include "ps2/sdremote.h"
#include "ps2/sif.h"
#include "ps2/testing.h"
#include "ps2/testing/disc.h"
#include "ps2/testing/movie.h"

namespace {

namespace gs = ps2::gs;

benchmark::State* gState = nullptr;
bool gStarted = false;

// 64 sprites of 32 x 32 pixels, each a GIF tag and its seven A+D writes.
void DrawSprites(float) {
    alignas(16) uint64_t q[16];
    for (int i = 0; i < 64; ++i) {
        const uint32_t x = uint32_t(0x6C00 + (40 + (i % 16) * 34) * 16),
                       y = uint32_t(0x7200 + (300 + (i / 16) * 34) * 16);
        q[0] = gs::GifTag(1, false, gs::kGifPacked, 7);
        q[1] = 0xEEEEEEE;
        q[2] = gs::Prim(gs::kPrimSprite, gs::kPrimTme | gs::kPrimAbe | gs::kPrimFst);
        q[3] = gs::reg::PRIM;
        q[4] = gs::Tex0(9600, 4, 0, 8, 8, 1, gs::kTfxModulate);
        q[5] = gs::reg::TEX0_1;
        q[6] = gs::Rgbaq(128, 128, 128, 64);
        q[7] = gs::reg::RGBAQ;
        q[8] = gs::Uv(0, 0);
        q[9] = gs::reg::UV;
        q[10] = gs::Xyz(x, y, 0xFFFFFF);
        q[11] = gs::reg::XYZ2;
        q[12] = gs::Uv(32 * 16, 32 * 16);
        q[13] = gs::reg::UV;
        q[14] = gs::Xyz(x + 32 * 16, y + 32 * 16, 0xFFFFFF);
        q[15] = gs::reg::XYZ2;
        MovieOverlayPut(q, sizeof q);
    }
}

int Update(const MoviePad&) {
    // The first frame's set-up is not counted.
    if (!gStarted) {
        gStarted = true;
        return 0;
    }
    return gState->KeepRunning() ? 0 : 1;
}

void BM_MovieFrame(benchmark::State& state) {
    ps2::testing::TempDisc disc("ironvale_movie_bench");
    disc.Write("MODULES/IOPRP.IMG", std::string("image"));
    for (const char* m : {"LIBSD", "SDRDRV"})
        disc.Write(std::string("MODULES/") + m + ".IRX", std::string("PS2IRX ") + m + "\n");
    const std::vector<uint8_t> movie = ps2::testing::movie::MakeSquareMovie(320, 240, 100, 500);
    disc.Write("MOVIES/STARTM3.PSS", std::string(movie.begin(), movie.end()));
    if (!disc.Mount()) {
        state.SkipWithError("disc");
        return;
    }
    gState = &state;
    gStarted = false;
    const MovieTitleScreen title = {nullptr, nullptr, &Update, &DrawSprites, nullptr};
    MovieSetTitleScreen(&title);
    ps2::ConsoleOptions opt;
    opt.time_limit = ps2::kEeCyclesPerSecond * 3600;
    ps2::testing::RunOnEE(
        [&] {
            sceSifRebootIop("cdrom0:\\MODULES\\IOPRP.IMG;1");
            while (!sceSifSyncIop()) {}
            int result = 0;
            sceSifLoadStartModule("cdrom0:\\MODULES\\LIBSD.IRX;1", 0, nullptr, &result);
            sceSifLoadStartModule("cdrom0:\\MODULES\\SDRDRV.IRX;1", 0, nullptr, &result);
            sceSdRemoteInit();
            sceSdRemote(1, rSdInit, 0);
            if (!MovieOpen("cdrom:\\MOVIES\\STARTM3.PSS;1", 1, 1, 0)) {
                state.SkipWithError("the player does not open");
                return;
            }
            if (MoviePlay(1, 1) != kMovieChosen) state.SkipWithError("the movie ended early");
            MovieClose(1);
        },
        opt);
    MovieSetTitleScreen(nullptr);
    gState = nullptr;
}
BENCHMARK(BM_MovieFrame)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
