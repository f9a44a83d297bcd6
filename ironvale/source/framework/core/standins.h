// Pieces of the framework that start-up reaches but that are not built yet:
// each does what its callers rely on and nothing more. The game hooks and
// the HUD menu's helpers come with this header for the code that includes it.
#pragma once

#include <cstdint>

#include "MG/hooks/hooks.h"
#include "MG/hud/hudmenu.h"

struct VxCamera;
struct VxRaster;
struct VxStream;
struct VxV3d;
struct VpWorld;

namespace standin {

// The hero looks through a sniper scope (there is no hero yet).
bool HeroSniperScope();

// The weapons' queued effects of the frame (there are no weapons yet).
void FlushWeaponEffects();
// The game's particles seen from `origin` along `direction` (there are no
// particles yet).
void RenderParticles(VxCamera* camera, const VxV3d& direction, const VxV3d& origin);
// The hero's view line: false when there is no hero (there is none yet).
bool HeroViewLine(VxV3d* from, VxV3d* to);

// The HUD's grab of the back buffer (there is no HUD yet, so no grab):
// the raster of a choice (0 or 1), null when none was grabbed; the texture
// coordinates of a screen point on it (pixels of the main camera's raster)
// and the whole range of its coordinates.
VxRaster* BackBufferRaster(int choice);
void BackBufferUV(float x, float y, float* u, float* v);
void BackBufferUVRange(float* u0, float* v0, float* u1, float* v1);

// The collision world's surface data (there is no physics yet): a world's
// sectors need no mapping until surfaces exist, so any world is ready; 0
// for none.
int ProcessCollisionWorldSurfaces(VpWorld* world);

// The level's path-finding graph (there is no enemy AI yet, so no graph):
// the graph's bytes (`size` of them from `stream`) are passed over and no
// graph is made; releasing none does nothing.
struct AStarGraph {
    static AStarGraph* CreateFromStream(VxStream* stream, VpWorld* world, uint32_t size);
    static void ReleaseInstance(AStarGraph* graph);
};

}  // namespace standin
