// ironvale_probe: ironvale as the end-to-end test plays it, with the HUD's
// movie behaviour and closing fade, from the intro movie to the hand-back to
// the menu.
#include "startup/sky/sky.h"

int main(int argc, char** argv) { return SkyMain(argc, argv); }
