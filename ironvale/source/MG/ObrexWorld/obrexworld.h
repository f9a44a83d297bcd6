// The game world's event ids. The world behaviour itself is not built yet:
// this module holds only the ids of the game events that cross modules,
// which the HUD, lens-flare and light-glow constructors make sure exist.
#pragma once

#include "event/gevent.h"

namespace VXS::world {

extern GEventId AddClumpToTransListId;
extern GEventId AddAtomicToTransListId;
extern GEventId RemoveClumpFromTransListId;
extern GEventId RemoveAtomicFromTransListId;
extern GEventId AddTransparentNodeToTransListId;
extern GEventId RemoveTransparentNodeFromTransListId;
extern GEventId ScreenEfxRenderOffId;
extern GEventId ScreenEfxRenderOnId;
extern GEventId SetBrightnessId;

// Computes the nine ids once (when the first is still 0).
void InitWorldEventIds();

}  // namespace VXS::world
