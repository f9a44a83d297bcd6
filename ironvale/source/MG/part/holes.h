// Bullet holes: 32 sets of two clumps cloned from the level resources "hole"
// and "holeSurface", laid flat on a wall where bullets strike stone or
// plaster. A hit within 1.5 units of a hole grows it; a hit further off but
// within 10 units does nothing; elsewhere a new hole takes the next set
// (the oldest when all are in use), as large as the square of wall around
// the hit allows. Each hole hit sends "wallParts" (stone) or
// "plasterWallParts" with the point and the normal. The level's world pass
// draws the holes. Main thread only.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "plcore/vxtypes.h"

struct VpClump;

constexpr int32_t kHoleSets = 32;

struct HoleSet {
    VxV3d centre;  // the first hit, 0.1 off the wall
    float scale1, scale2;
    float maxScale;
    VpClump* hole;
    VpClump* surface;
    int32_t active;
    float angle;  // radians about the wall normal
};

// The data of "wallParts" and "plasterWallParts".
struct WallPartsRecord {
    VxV3d point;
    VxV3d normal;
};

extern HoleSet HoleSets[kHoleSets];
extern int32_t NextHoleSet;

namespace VXS {

// "holeManager": clones the two resources into the sets; one at a time.
class holeManager : public CAttributeHandler {
public:
    holeManager();
    ~holeManager() override;
    holeManager(const holeManager&) = delete;
    holeManager& operator=(const holeManager&) = delete;

    // Grows a near hole or makes a new one; material 1 is stone, anything
    // else plaster.
    static void MakeBulletHole(const VxV3d* point, const VxV3d* normal, int32_t material);
    // True when an active hole's centre is within squared distance 5.
    static bool NearBulletHole(const VxV3d* point);
    // True while a hole manager with its clones exists.
    static bool IsInitialised();
};

}  // namespace VXS

// Draws the active holes into the current camera: vertex alpha on, alpha
// test "not 0" with failing pixels writing depth only; both restored.
void RenderBulletHoles();
