// Game pieces the demo's levels never use (a hero, weapons, particles, a
// physics world, the HUD's grab of the back buffer): each stands in for its
// piece and does what its callers rely on when the piece
// is absent, nothing more.
#pragma once

#include <cstdint>

struct VxCamera;
struct VxRaster;
struct VxV3d;

namespace standin {

// Shares the enemies' graphics slots out (without enemies: nothing).
void BalanceEnemyGraphicsSlots();

}  // namespace standin
