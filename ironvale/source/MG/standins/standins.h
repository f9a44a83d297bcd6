// Game pieces the demo's levels never use (a hero, weapons, particles, a
// physics world, enemy path finding, the HUD's grab of the back buffer): each
// stands in for its piece and does what its callers rely on when the piece
// is absent, nothing more.
#pragma once

#include <cstdint>

struct VxCamera;
struct VxRaster;
struct VxStream;
struct VxV3d;
struct VpWorld;

namespace standin {

// Shares the enemies' graphics slots out (without enemies: nothing).
void BalanceEnemyGraphicsSlots();

// The level's path-finding graph (without enemy AI, no graph is made):
// the graph's bytes (`size` of them from `stream`) are passed over and no
// graph is made; releasing none does nothing.
struct AStarGraph {
    static AStarGraph* CreateFromStream(VxStream* stream, VpWorld* world, uint32_t size);
    static void ReleaseInstance(AStarGraph* graph);
};

}  // namespace standin
