// The everyday collision questions against the level's collision world and
// its static physics objects: line hits, blocked lines, the ground below a
// point, pushing a sphere out of the scene, and small geometry helpers. The
// line functions publish their nearest hit in `CollisionHit` (queries.h).
// The level's "collWorld" behaviour names the collision world.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "fysx/queries.h"
#include "syscommands.h"
#include "vpcollis.h"
#include "vxsmsg.h"

struct VpWorld;
struct VpWorldSector;
struct VpAtomic;

namespace VXS::fysx {

// The world named by the level's "collWorld" behaviour; null without one.
extern VpWorld* CollisionWorld;
// The world every collision query asks: CollisionWorld, else the loaded
// level's collision world, else the engine's current world.
VpWorld* GetCollisionWorld();

// Working record of the sphere functions: the nearest point found so far.
struct SphereContact {
    VxV3d closest;
    float distance;  // from `centre`; kNoHitDistance while none
    VxV3d centre;
};

// Lines against the statics and the world (flags 4); each writes its hit
// into CollisionHit. Only LineHitsScene resets CollisionHit first.
int LineHitsScene(const VxV3d* a, const VxV3d* b);
int LineHitsSceneMasked(const VxV3d* a, const VxV3d* b, uint32_t mask);
// Stops at the first blocker.
int LineBlockedByScene(const VxV3d* a, const VxV3d* b, uint32_t mask);
// On a hit, moves `b` onto it.
int ClipLineToScene(const VxV3d* a, VxV3d* b);

// World triangles only, no offset: on a hit `b` moves onto it. The first
// argument is not used.
int ClipLineToWorldTriangles(const void* unused, const VxV3d* a, VxV3d* b);
// The nearest floor on a line from 15 above `p` down to the world's lowest
// y; `out` (when given) gets the hit point.
bool FindGroundBelow(const VxV3d* p, VxV3d* out);
// Pushes the sphere out of the world and the static objects and takes the
// part of `velocity` that goes into the surface; returns the displacement
// applied to `centre` (one static vector, overwritten by the next call).
const VxV3d* ResolveSphereCollision(VxV3d* centre, VxV3d* velocity, float radius);

// World-query callbacks that publish into CollisionHit.
VpCollisionTriangle* NearestTriangleToCollisionHit(VpIntersection* intersection, VpWorldSector* sector,
                                                   VpCollisionTriangle* triangle, void* data, VxReal t);
// `data` points at a u32 ignore mask.
VpCollisionTriangle* NearestUnmaskedTriangleToCollisionHit(VpIntersection* intersection,
                                                           VpWorldSector* sector,
                                                           VpCollisionTriangle* triangle, void* data,
                                                           VxReal t);
// `data` is the atomic.
VpCollisionTriangle* NearestAtomicTriangleToCollisionHit(VpIntersection* intersection,
                                                         VpCollisionTriangle* triangle, void* data, VxReal t);
VpAtomic* AtomicLineToCollisionHit(VpAtomic* atomic, VpIntersection* intersection);

// The nearest-point step of the sphere functions, for a triangle with unit
// normal `normal`.
void SphereContactWithTriangle(SphereContact* contact, const VxV3d* const corners[3], const VxV3d& normal);

void ClosestPointOnSegment(VxV3d* out, const VxV3d* p, const VxV3d* a, const VxV3d* b);
// `p` (on the plane) inside the triangle, by an even-odd test in the plane
// that drops the normal's largest axis.
bool PointInTriangle(const VxV3d* p, const VxV3d* const corners[3], const VxV3d* normal);
// The offset from segment a-b to p into `out` when its square is below
// `limit`.
int PointNearSegment(const VxV3d* a, const VxV3d* b, const VxV3d* p, VxV3d* out, float limit);
// Segment a-b against the upright cylinder on `base`: the offset to `out`.
int SegmentHitsCylinder(const VxV3d* a, const VxV3d* b, const VxV3d* base, VxV3d* out, float radiusSq,
                        float height);

// The corners of triangle `index` of the sector; false past its triangles.
bool GetSectorTriangleCorners(const VpWorldSector* sector, int32_t index, VxV3d corners[3]);

// The sectors that carry collision data, in the engine's sector order.
struct CollisionSectorList {
    uint32_t count = 0;
    VpWorldSector** sectors = nullptr;
};
void CollectCollisionSectors(VpWorld* world, CollisionSectorList* list);
void FreeCollisionSectors(CollisionSectorList* list);

}  // namespace VXS::fysx

namespace VXS::coll {

// "collWorld": names the level's collision world, the packet's first
// "vxID_WORLD" resource, while it exists.
class collWorld : public CAttributeHandler, public CEventHandler, public CSystemCommands {
public:
    explicit collWorld(const CAttributePacket& packet);
    ~collWorld() override;
    collWorld(const collWorld&) = delete;
    collWorld& operator=(const collWorld&) = delete;

    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
};

}  // namespace VXS::coll
