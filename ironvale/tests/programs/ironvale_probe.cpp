// ironvale_probe: ironvale with a test behaviour in place of the HUD's
// "ShowMovie" (showmovie.cpp), so that the sample disc plays from the intro
// movie to the hand-back to the menu.
#include "startup/sky/sky.h"

int main(int argc, char** argv) { return SkyMain(argc, argv); }
