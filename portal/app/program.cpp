/*
 * Brings up the hardware and the menu's managers, runs the frame scheduler until its ring is
 * empty, tears them down and launches the selected entry. The order matters: hooks go in before
 * the V-blank handler that calls them, and that handler before the first proc, because
 * InstallVSync clears the ring. The small functions at the top adapt drawing, movie and pad calls
 * to the hooks' signatures.
 */
#include "program.h"

#include <cstdio>

#include "boot.h"
#include "controlpad.h"
#include "dataglob.h"
#include "datapath.h"
#include "debugtools.h"
#include "display.h"
#include "gsdraw.h"
#include "menu_procs.h"
#include "movie.h"
#include "moviedisp.h"
#include "procs.h"
#include "ps2/dma_lib.h"
#include "ps2/gs_lib.h"
#include "ps2/mc.h"
#include "ps2/sif.h"
#include "resman.h"
#include "scene_build.h"
#include "soundman.h"
#include "vram.h"
#include "vupacket.h"

namespace {

constexpr int kResEntries = 512;
constexpr uint64_t kFadeBlend = 0x44;  // (source - dest) x source alpha + dest

void DrawFade(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    SetBlendRegisters(kFadeBlend, 0, 0, 0);
    DrawRect(0, 0, kScreenWidth, kScreenHeight, 0, r, g, b, a);
}

void PlayMovieHook(const char* path, int mode) {
    ClearScreen(0, 0, 0, 0);
    movie::PlayMovie(path, mode);
    ClearScreen(0, 0, 0, 0);
    LoadVu1Microcode();
}

// Reads as not pressed while there is no pad 0.
bool PadPressed(uint32_t button, int level) { return gPad0 && gPad0->Down(uint16_t(button), level); }

int SetVblankMode(int mode) {
    // The replaced mode is returned so that the caller can put it back.
    int previous = gSched.vsyncMode;
    gSched.vsyncMode = mode;
    return previous;
}

}  // namespace

void InstallProgramHooks() {
    gFrameHooks.flipDisplay = SwapBuffers;
    gFrameHooks.drawFade = DrawFade;
    gFrameHooks.playMovie = PlayMovieHook;
    gFrameHooks.movieVBlank = movie::FieldHandler;
    // Copied once, so devMode must be settled before this call.
    gFrameHooks.devMode = gBootEnv.devMode;
    movie::MovieHooks hooks;
    hooks.readPads = ControlPad::UpdatePads;
    hooks.padPressed = PadPressed;
    hooks.setVblankMode = SetVblankMode;
    hooks.saveScreen = SaveMovieScreen;
    movie::SetMovieHooks(hooks);
    SetDataPathRule(MakeDataPath);
}

int PortalMain(int argc, char** argv) {
    BootEnv& env = gBootEnv;
    env.argc = argc;
    env.argv = argv;
    BootIop(kMenuModules, 0, kIopImage);
    sceMcInit();
    InstallProgramHooks();
    InstallVSync();
    ResetPageTable();
    InitGraphics(kScreenWidth, kScreenHeight);
    gPad0 = new ControlPad(0, 0);
    if (env.devMode) {
        gPad1 = new ControlPad(1, 0);
        gFrameProfile = new FrameProfile(0);
    }
    static const char* const kTracks[] = {"data/obrex1"};
    gSoundMan = new SoundManager("data/obrex", kTracks, 1);
    DataGlob::Mount(MakeDataPath("data/menu.ff"));
    gResMan = new ResMan(ResourceFactory, kResEntries);

    // After InstallVSync state 0 is both the current and the last one, so the scheduler starts
    // with this proc.
    AddProc(LoadingProc, nullptr, &gSched.states[0]);
    // Blocks for the menu's whole run; the managers freed below must live until it returns.
    ProcScheduler();

    delete gResMan;
    gResMan = nullptr;
    delete gSoundMan;
    gSoundMan = nullptr;
    DataGlob::Unmount();
    ClearScreen(0, 0, 0, 0);
    delete gFrameProfile;
    gFrameProfile = nullptr;
    if (env.devMode) {
        delete gPad1;
        gPad1 = nullptr;
    }
    delete gPad0;
    gPad0 = nullptr;
    sceSifExitCmd();
    sceGsSyncPath(0, 0);
    sceDmaReset(1);

    printf("l8r...\n");
    // The choice outlives the teardown, because gAppList is a global apart from the managers
    // deleted above.
    const AppRecord* record = gAppList.At(gAppList.selected);
    if (!record) {
        printf("Error: nothing to launch\n");
        return 1;
    }
    LaunchApp(*record, gAppList.selected, BootDemoDiscValues());
}
