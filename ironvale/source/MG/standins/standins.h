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

// The hero looks through a sniper scope (without a hero: never).
bool HeroSniperScope();

// The weapons' queued effects of the frame (without weapons: none).
void FlushWeaponEffects();
// The game's particles seen from `origin` along `direction` (without
// particles: nothing drawn).
void RenderParticles(VxCamera* camera, const VxV3d& direction, const VxV3d& origin);
// The hero's view line: false when there is no hero.
bool HeroViewLine(VxV3d* from, VxV3d* to);

// The HUD's grab of the back buffer (the demo's HUD grabs none):
// the raster of a choice (0 or 1), null when none was grabbed; the texture
// coordinates of a screen point on it (pixels of the main camera's raster)
// and the whole range of its coordinates.
VxRaster* BackBufferRaster(int choice);
void BackBufferUV(float x, float y, float* u, float* v);
void BackBufferUVRange(float* u0, float* v0, float* u1, float* v1);

// The sound of a bouncing shell casing, which the weapons configure
// (without weapons: none, -1).
int32_t GetShellBounceSound();

// The level's path-finding graph (without enemy AI, no graph is made):
// the graph's bytes (`size` of them from `stream`) are passed over and no
// graph is made; releasing none does nothing.
struct AStarGraph {
    static AStarGraph* CreateFromStream(VxStream* stream, VpWorld* world, uint32_t size);
    static void ReleaseInstance(AStarGraph* graph);
};

}  // namespace standin
