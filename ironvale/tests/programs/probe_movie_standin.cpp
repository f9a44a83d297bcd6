// STAND-IN for the intro movie player, until the real one is linked into
// the probe (see probe_movie.h). It decodes and shows nothing: it keeps the
// display as it was for the movie's 4 seconds (again and again with
// `loop`), and ends early as the player does when the movie may be skipped
// and Cross, or Start without Select, is newly pressed on pad port 0.
#include <cstdio>

#include "probe_movie.h"
#include "ps2/gs_lib.h"
#include "ps2/pad.h"

namespace {

constexpr int kMovieFields = 240;  // 4 s at 60 fields a second

bool open = false;
int skippable = 0;
alignas(64) unsigned char padArea[scePadDmaBufferMax];

// The buttons of pad port 0 (1 = pressed); none while it is not usable.
unsigned ReadButtons() {
    const int state = scePadGetState(0, 0);
    if (state != scePadStateStable && state != scePadStateFindCTP1) return 0;
    alignas(16) unsigned char data[32] = {};
    if (scePadRead(0, 0, data) == 0 || data[0] != 0) return 0;
    return ((unsigned(data[2]) << 8) | data[3]) ^ 0xFFFF;
}

}  // namespace

void MovieOpen(const char* path, int, int, int skip) {
    std::printf("movie stand-in: open %s\n", path);
    skippable = skip;
    open = true;
}

void MoviePlay(int loop, int) {
    if (!open) return;
    scePadInit(0);
    const bool portOpened = scePadPortOpen(0, 0, padArea) == 1;
    unsigned held = ReadButtons();
    int fields = 0;
    for (;;) {
        sceGsSyncV(0);
        const unsigned now = ReadButtons();
        const unsigned pressed = now & ~held;
        held = now;
        if (skippable && ((pressed & SCE_PADRdown) || ((pressed & SCE_PADstart) && !(now & SCE_PADselect)))) {
            std::printf("movie stand-in: skipped after %d fields\n", fields);
            break;
        }
        if (++fields == kMovieFields) {
            if (!loop) {
                std::printf("movie stand-in: ended\n");
                break;
            }
            fields = 0;
        }
    }
    if (portOpened) scePadPortClose(0, 0);
}

void MovieClose(int) {
    if (open) std::printf("movie stand-in: closed\n");
    open = false;
}

void MovieForgetPlayer() { open = false; }
