// Program-wide services of vandrak's start-up module: the demo-disc values,
// the V-sync counter, the hardware reset and IOP module loading, the
// fatal-error signal, and the start-up, frame and shut-down of the program.
#pragma once
#include "types.h"

// The fatal-error signal: the screen border alternates `colour` (0xBBGGRR)
// and black for ever. 0xFF00FF: operator new failed; 0xFFFF00: operator
// new[] failed; 0xFF: the level heap is exhausted.
[[noreturn]] void FlashBorder(int colour);
// Called by FlashBorder before it starts flashing; a hook that returns
// lets the flashing go on. Null (the default): none. Tests end their
// call here instead of flashing for ever.
using FlashBorderHook = void (*)(int colour);
void SetFlashBorderHook(FlashBorderHook hook);
// `count` writes of `colour` to the GS background colour; each takes bus
// time, so the console's clock moves on while the border shows.
void WriteBorderColour(u32 colour, int count);

// V-sync interrupts counted since InitVBlank.
extern volatile u32 VTimer;
// The V-sync callback: counts one more V-sync; returns 0.
int VFunc(int);
void InitVBlank();
void RemoveVBlank();

// Demo-disc values, filled from the argument vector at start-up.
// `demo_mediatype` 1 means a DVD, any other value a CD; `demo_aspect` 1
// means wide screen; `demo_masterVolumeScale` is a volume in tenths.
extern u16 demo_language, demo_aspect, demo_playmode, demo_to_inactive, demo_to_total;
extern u16 demo_mediatype, demo_masterVolumeScale;
extern u32 demo_dataDirectorySectorNumber;
// The exit reason handed back to the menu: the last value a script stored.
extern u32 demo_why;
// Non-zero ends the main loop after the current frame.
extern u32 gShutdown;

// The disc media the demo-disc values select, as the disc library and the
// arbiter number it: 2 for a DVD, 1 for a CD.
inline int DemoMedia() { return demo_mediatype == 1 ? 2 : 1; }

// Start-up steps of the console: the GS path, DMA, VU0, SIF and disc reset,
// then the IOP rebooted with vandrak's image (retried until it is taken).
void ResetHardware();
// The seven IOP modules from vandrak's folder, in order.
void IOPLoadModules();
// The two VU code managers.
void InitCoProcessors();

// "cdrom0:\VANDR\<file>;1" into `out`, which holds kModulePathMax bytes.
constexpr int kModulePathMax = 64;
void GetModulePath(char* out, const char* file);
// Loads one IOP module from vandrak's folder, retrying until it loads;
// returns the module's id. A module that will not load is reported once.
int LoadModule(const char* file);

// The program: start-up (the demo-disc values from the vector, the console,
// the IOP, the hub and the start WAD), one frame, and the shut-down that
// hands the console back to the menu with the exit reason.
void StartUp(int argc, char** argv);
void RunFrame();
[[noreturn]] void ShutDown();
// Start-up, frames until gShutdown is set (tested before each), shut-down.
[[noreturn]] void VandrakMain(int argc, char** argv);
