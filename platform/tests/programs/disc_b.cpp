// Sample disc, program B (a demo): reads the vector with sceDemoStart, runs
// for 30 frames and hands back with exit reason 3.
#include <cstdio>

#include "ps2/demo.h"
#include "wait_vblank.h"

int main(int argc, char** argv) {
    uint16_t language = 0, aspect = 0, playmode = 0, to_inactive = 0, to_gameplay = 0, mediatype = 0,
             volume = 0;
    uint32_t sector = 0;
    int r = sceDemoStart(argc, argv, &language, &aspect, &playmode, &to_inactive, &to_gameplay, &mediatype,
                         &volume, &sector);
    printf("disc_b: sceDemoStart = %d\n", r);
    printf(
        "disc_b: language=%u aspect=%u playmode=%u to_inactive=%u to_gameplay=%u mediatype=%u volume=%u "
        "sector=%u\n",
        language, aspect, playmode, to_inactive, to_gameplay, mediatype, volume, sector);
    sample::WaitVblanks(30);
    printf("disc_b: ending with reason 3\n");
    sceDemoEnd(3);
}
