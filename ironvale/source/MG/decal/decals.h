// Decals: flat textured quads laid on a surface at a hit point (a bullet
// mark on metal or on a moving object, a blood splat), kept in one ring of
// 99 that overwrites its oldest entry, and the red dot of the hero's laser
// sight. The "DecalManager" entity loads the kinds' textures and the dot's
// and empties the ring; without one, placement still works with no
// textures. Main thread only.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"

struct VxTexture;

namespace VXS {

constexpr int32_t kDecalCapacity = 99;
constexpr int32_t kDecalKinds = 4;
constexpr int32_t kDecalMetal = 0;        // bullet mark on metal
constexpr int32_t kDecalBlood = 1;        // blood splat
constexpr int32_t kDecalBrokenWall = 2;   // mark near a broken wall
constexpr int32_t kDecalStone = 3;        // stone, wood and plastic: no texture, nothing placed
constexpr int32_t kDecalRemoved = -1;     // a pooled decal whose object went away
constexpr int32_t kDecalMaxTextures = 1;  // texture names of one kind

struct DecalColour {
    uint8_t r, g, b, a;
};

// One row of the kind table.
struct DecalKind {
    const char* names[kDecalMaxTextures];
    int32_t nameCount;
    VxTexture* textures[kDecalMaxTextures];  // null until loaded or when loading failed
    float halfSize;
    DecalColour colour;
};

struct Decal {
    VxV3d corners[4];  // world, or local to the frame matrix when there is one
    VxTexture* texture;
    int32_t frameStamp;           // the draw pass's mark
    int32_t kind;                 // kDecalRemoved: neither drawn nor tested
    const VxMatrix* frameMatrix;  // the world matrix of the frame it moves with, or null
};

struct DecalPool {
    Decal decals[kDecalCapacity];
    int32_t used;  // one more than the highest index ever written
    int32_t next;  // where the next decal goes
    int32_t capacity;
    int32_t frameCounter;
};

extern DecalKind DecalKinds[kDecalKinds];
extern DecalPool Decals;

// "DecalManager": attribute 0 (u32 0x00RRGGBB) sets the colour of blood
// splats (kind 1).
class DecalManager : public CAttributeHandler {
public:
    DecalManager();
    ~DecalManager() override;
    DecalManager(const DecalManager&) = delete;
    DecalManager& operator=(const DecalManager&) = delete;
    void HandleAttributes(const CAttributePacket& packet) override;

    // Places a decal of the kind at the point, lifted 0.1 off the surface
    // along the unit normal; with a frame matrix it keeps the corners in
    // the frame's coordinates and moves with it.
    static void AddDecal(const VxV3d* point, const VxV3d* normal, int32_t kind, const VxMatrix* frameMatrix);
    // False near a bullet hole or within 1 unit (per axis) of a decal's
    // first corner.
    static bool CanPlaceDecal(const VxV3d* point);
    // Decals whose first corner is within halfSize of the point (per
    // axis) become kind 2.
    static void RecolourDecalsNear(const VxV3d* point, float halfSize);
    // Queues the laser-sight dot, a 1 x 1 additive red quad 0.1 off the
    // surface.
    static void DrawLaserDot(const VxV3d* point, const VxV3d* normal);
    // Queues the pooled decals into the draw queue, one texture change per
    // distinct texture.
    static void RenderDecals();
    // Removes the decals that move with this frame matrix (its object is
    // going away).
    static void ForgetFrameMatrix(const VxMatrix* frameMatrix);
};

}  // namespace VXS
