// The collision questions of the game: a line, a moved segment, a sphere
// pushed out of geometry and a volume, asked of the physics object lists
// and (for lines and segments) of the collision world's triangles; and the
// one global record of the nearest line hit, `CollisionHit`, which callers
// read right after the query that wrote it.
#pragma once

#include <cstdint>

#include "fysx/boundingvolumes.h"
#include "fysx/surfaces.h"
#include "vpcollis.h"

struct VpAtomic;
struct VpWorldSector;
struct VxFrame;

namespace VXS::fysx {

class FysxObject;

// A best distance or fraction at or above this means nothing was found.
constexpr float kNoHitDistance = 1.234568e9f;
// What most callers lower a line by for the world-triangle test.
constexpr float kWorldHeightOffset = 0.01f;

enum QueryFlag : uint32_t {
    QueryFirstHit = 1,            // stop at the first hit: only "is it blocked"
    QueryProxySpheres = 2,        // proxies answer with their bounding spheres
    QueryStaticsAndWorld = 4,     // the "FysxStatic" list and the world's triangles
    QueryProxyClumps = 8,         // the "FysxProxyClump" list
    QueryMovingProxyClumps = 16,  // the same, each proxy's motion compensated
};

// A line from `start` to `end`. The caller fills the inputs, `midpoint` and
// `halfLengthSq`, and presets the results: `best` to kNoHitDistance (or to
// a hit it already has), `surface` 0, `hitObject` null, `hitWhileMoving` 0.
struct LineQuery {
    const VxV3d* start;
    const VxV3d* end;
    uint32_t flags;
    uint32_t ignoreMask;  // surface flags passed over (usually 4)
    float yOffset;        // lowers the world-triangle test only
    VxV3d midpoint;
    float halfLengthSq;
    VxV3d hitPoint;
    float best;  // fraction along start->end of the nearest hit so far
    VxV3d hitNormal;
    TriangleSurface surface;
    FysxObject* hitObject;  // null for a world triangle
    uint32_t hitWhileMoving;
};

// A query of the line from `start` to `end` with the inputs and results
// preset as callers usually want them.
LineQuery MakeLineQuery(const VxV3d* start, const VxV3d* end, uint32_t flags, uint32_t ignoreMask = 4,
                        float yOffset = kWorldHeightOffset);

// A segment that moved from previousStart-previousEnd to start-end.
struct CapsuleQuery {
    const VxV3d* previousStart;
    const VxV3d* previousEnd;
    VxV3d* start;
    VxV3d* end;
    uint32_t flags;
    uint32_t ignoreMask;
    float yOffset;
    uint32_t spare;  // cleared by the proxies' sphere test
    VxV3d contactPoint;
    VxV3d contactNormal;
    float contactFraction;
    TriangleSurface surface;
    FysxObject* hitObject;
    // Working fields of the world test.
    VxV3d forwardNormal;
    VxV3d forwardEdgePoint;
    float forwardFraction;
    VxV3d backwardNormal;
    VxV3d backwardEdgePoint;
    float backwardFraction;
    VpWorldSector* forwardSector;
    VpWorldSector* backwardSector;
    int32_t forwardTriangle;
    int32_t backwardTriangle;
};

// A segment query with its results and working fields initialised.
CapsuleQuery MakeCapsuleQuery(const VxV3d* previousStart, const VxV3d* previousEnd, VxV3d* start, VxV3d* end,
                              uint32_t flags, uint32_t ignoreMask = 4, float yOffset = kWorldHeightOffset);

// A face plane: normal . p = distance on the plane.
struct FacePlane {
    VxV3d normal;
    float distance;
};

// One triangle of an object's face, handed to the sphere and volume
// callbacks.
struct CollisionTriangleRef {
    const VxV3d* corner0;
    const VxV3d* corner1;
    const VxV3d* corner2;
    const FacePlane* plane;
    uint16_t material;
    uint16_t flags;
};

// Returns 0 to stop the whole query.
using CollisionTriangleCallback = int (*)(const CollisionTriangleRef* triangle, void* data);

struct SphereCollide {
    fysxBSphere sphere;
    CollisionTriangleCallback callback;
    void* data;
    uint32_t flags;       // bits 2, 3 and 4
    uint32_t ignoreMask;  // faces not reported
};

struct SphereQuery {
    fysxAABB volume;
    CollisionTriangleCallback callback;
    void* data;
    uint32_t flags;
    uint32_t ignoreMask;
};

// The nearest hit of the last world collision function or bullet test.
struct CollisionHitRecord {
    VpCollisionTriangle triangle;  // index -1: none
    float distance;                // fraction or distance; kNoHitDistance: none
    void* character;               // the character a bullet test hit
    VpAtomic* atomic;
    VpWorldSector* sector;
    void* object;  // the bullet-hittable owner of the object hit
    VxFrame* frame;
    TriangleSurface surface;
    uint32_t nodeId;  // the bone of the character a bullet test hit; 0: none
};
extern CollisionHitRecord CollisionHit;

// Index -1, no-hit distance, no character, atomic, object, frame or node,
// surface 0; the sector and the rest of the triangle keep what they held.
void ResetCollisionHit();
// Copies an object hit of `q` into CollisionHit (normal, point, distance,
// surface) and returns its fraction; the index, sector and object stay.
float StoreObjectHit(const LineQuery* q);

// The world-triangle parts of the manager's line and segment queries.
bool IntersectLineWorld(LineQuery* q);
bool IntersectCapsuleWorld(CapsuleQuery* q);
// Moves the segment of `q` onto its contact point, then 0.01 out along the
// contact normal.
void PushSegmentToCorner(CapsuleQuery* q);
// Two 2-D segments a0-a1 and b0-b1 cross; `t` is the crossing's parameter
// along b (written even when they do not cross).
bool SegmentsCross2D(const VxV2d& a0, const VxV2d& a1, const VxV2d& b0, const VxV2d& b1, float* t);

}  // namespace VXS::fysx
