// vandrak, the platform-game demo: started by the menu, it plays until a
// script ends it and then hands the console back. Its debug text and the
// stream manager's log go to the console's output.
#include <cstdio>

#include "debugprint.h"
#include "main.h"

int main(int argc, char** argv) {
    const DebugSink print = [](const char* text) { std::printf("%s", text); };
    SetDebugSink(print);
    SetStreamLogSink(print);
    VandrakMain(argc, argv);
}
