// Visibility boxes: the world sectors a level divides into boxes, shown
// only while the hero stands in their box or a neighbour of it. Sectors of
// no box are always shown. Main thread only.
#pragma once

#include "plcore/vxtypes.h"

struct VpWorldSector;

// At the level start: the boxes' neighbours and sectors (their sectors
// hidden).
void InitVisBoxes();
// Every running tick with the hero's position.
void UpdateVisBoxes(const VxV3d& position);
// At the level clean-up and when the level's world behaviour goes.
void ClearVisBoxes();
// The sector's visibility word: nonzero when it is drawn.
uint32_t IsSectorVisible(VpWorldSector* sector);
