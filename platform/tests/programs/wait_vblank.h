// Waits for a number of V-blanks through the EE kernel, as a program does.
#pragma once
#include "ps2/kernel.h"

namespace sample {

inline int g_vblank_sema = -1;

inline int OnVblank(int) {
    iSignalSema(g_vblank_sema);
    return 0;
}

inline void WaitVblanks(int n) {
    SemaParam sp{};
    sp.initCount = 0;
    sp.maxCount = 1000;
    g_vblank_sema = CreateSema(&sp);
    int handler = AddIntcHandler(INTC_VBLANK_S, &OnVblank, 0);
    EnableIntc(INTC_VBLANK_S);
    for (int i = 0; i < n; ++i) WaitSema(g_vblank_sema);
    DisableIntc(INTC_VBLANK_S);
    RemoveIntcHandler(INTC_VBLANK_S, handler);
    DeleteSema(g_vblank_sema);
}

}  // namespace sample
