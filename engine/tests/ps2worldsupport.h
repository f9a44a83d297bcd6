// Worlds for the PS2 world-pipe tests and benchmarks: a row of atomic
// sectors along x, each with a textured, prelit floor of quads facing a
// camera that looks along +z.
#pragma once

#include "vpworld.h"

struct VxCamera;
struct VxFrame;
struct VxRaster;
struct VxTexture;
struct VxMemoryInterface;

// Initialises, opens and starts the engine on the PS2 device in mode 77
// with the prebuilt pipes (default table), the world library and the PS2
// world pipes attached, in this order; with `pluginPipes` also the skin,
// lightmap, material-effects, particle tank and patch plugins and the plugin
// pipe table. False when any step fails.
bool startPs2WorldEngine(const VxMemoryInterface *memory, VxInt32 arenaSize,
                         bool pluginPipes = false);

// A camera on a 640 x 448 colour and z raster, its frame at `eye`, looking
// along +z through a 1.0 x 0.7 window as far as 500.
struct ScreenCamera {
    VxCamera *camera = nullptr;
    VxFrame *frame = nullptr;
    VxRaster *colour = nullptr, *z = nullptr;
    explicit ScreenCamera(const VxV3d &eye);
    ~ScreenCamera();
    ScreenCamera(const ScreenCamera &) = delete;
    ScreenCamera &operator=(const ScreenCamera &) = delete;
};

struct GridWorld {
    VpWorld *world = nullptr;
    VpMaterial *material = nullptr; // held by the world's material list
    VpWorldSector *sectors[16] = {};
    VxInt32 numSectors = 0;
};

// `sectors` sectors of `width` along x from x = 0, spanning y in
// [-height/2, height/2], each floor at z = depth made of `quads` x `quads`
// quads (2 triangles each; `quadsY` rows of them, 0: square) whose texture coordinates run 0-1 across the
// sector. World flags: textured and prelit (white), plus `extraFlags`.
GridWorld makeGridWorld(VxInt32 sectors, VxReal width, VxReal height, VxReal depth, VxInt32 quads,
                        VxTexture *texture, VxUInt32 extraFlags = 0, VxInt32 quadsY = 0);
void destroyGridWorld(GridWorld &grid);
