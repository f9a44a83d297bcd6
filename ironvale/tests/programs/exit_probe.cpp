// ironvale with a stand-in HUD that ends the demo: EXIT_PROBE 1 sets the
// exit flag while the game opens, before any frame; EXIT_PROBE 2 times out
// and quits in the first frame, then sets the flag.
#include <cstdio>

#include "hooks/hooks.h"
#include "startup/sky/sky.h"
#include "vxssystem.h"

namespace {

// Both go with the level that is in memory: they unlink what they linked.
struct FirstFrame : VXS::CEventHandler {
    ~FirstFrame() override { UnlinkMsg(VXS::iMsgRunningTick); }
    void HandleEvents(const VXS::CMsg&) override {
        ExitDemoTimeOut();
        ExitDemoQuit();
        exitFlag = 1;
    }
};

// Says so for every frame drawn until the exit flag is set (the level in
// memory may still run its frames).
struct Drawn : VXS::CEventHandler {
    ~Drawn() override { UnlinkMsg(VXS::iMsgDoRender); }
    void HandleEvents(const VXS::CMsg&) override {
        std::printf("exit probe: frame %u drawn\n", frameCounter);
        if (exitFlag) UnlinkMsg(VXS::iMsgDoRender);
    }
};

void OpenGame() {
    (new Drawn)->LinkMsg(VXS::iMsgDoRender, nullptr, 0x8000);
    if (EXIT_PROBE == 1) {
        exitFlag = 1;
    } else {
        (new FirstFrame)->LinkMsg(VXS::iMsgRunningTick, "VxUInt32", 0x8000);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Startup::MG::openGameHook = OpenGame;
    return SkyMain(argc, argv);
}
