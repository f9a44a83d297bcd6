// Program-wide services of vandrak's start-up module.
#pragma once
#include "types.h"

// The fatal-error signal: the screen border alternates `colour` (0xBBGGRR)
// and black for ever. 0xFF00FF: operator new failed; 0xFFFF00: operator
// new[] failed; 0xFF: the level heap is exhausted.
[[noreturn]] void FlashBorder(int colour);

// V-sync interrupts counted since the counter was installed.
extern volatile u32 VTimer;

// Demo-disc argument: 1 when the disc is a DVD, any other value a CD.
extern u16 demo_mediatype;

// Demo-disc arguments: the play mode and the inactivity and total time
// limits.
extern u16 demo_playmode, demo_to_inactive, demo_to_total;
// The exit reason handed back to the menu.
extern u32 demo_why;
// Non-zero ends the main loop after the current frame.
extern u32 gShutdown;
