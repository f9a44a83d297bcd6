/*
 * Answers line, sphere and ground queries against one collision world and the static physics
 * objects. Line queries leave their nearest hit in the shared CollisionHit record, whose distance
 * the clipping code uses as a fraction of the line from start to end. World callbacks replace that
 * record only with a nearer hit, so a stale one must be reset before an unrelated query. Sphere
 * queries instead gather the nearest point in a SphereContact on the caller's stack. The collWorld
 * behaviour at the end sets and clears the pointer that GetCollisionWorld tries first.
 */
#include "fysx/worldcollision.h"

#include <cmath>
#include <new>

#include "LevelResource/levelresource.h"
#include "classfactory.h"
#include "fysx/fysxmanager.h"
#include "fysx/surfaces.h"
#include "startup/sky/sky.h"
#include "vpworld.h"

namespace VXS::fysx {

VpWorld* CollisionWorld = nullptr;

namespace {

VxV3d WcSub(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
VxV3d WcAdd(const VxV3d& a, const VxV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
VxV3d WcScale(const VxV3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float WcDot(const VxV3d& a, const VxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A line query of the statics and the world from a to b.
bool SceneLine(const VxV3d* a, const VxV3d* b, uint32_t flags, uint32_t mask) {
    // The height offset is part of this query only; WorldLineToCollisionHit passes its end points
    // to the world unchanged.
    LineQuery q = MakeLineQuery(a, b, flags, mask, kWorldHeightOffset);
    if (!FysxManager::QueryLine(&q)) return false;
    StoreObjectHit(&q);
    return true;
}

// The world triangles a line from a to b crosses, nearest into CollisionHit.
void WorldLineToCollisionHit(const VxV3d& a, const VxV3d& b) {
    VpWorld* world = GetCollisionWorld();
    if (world == nullptr) return;
    VpIntersection line{};
    line.type = vpINTERSECTLINE;
    line.t.line.start = a;
    line.t.line.end = b;
    VpCollisionWorldQuery(world, &line, NearestTriangleToCollisionHit, nullptr);
}

// Adapts a world triangle to SphereContactWithTriangle. SphereObjectTriangle does the same for
// static objects, so both sources compete in one contact record.
VpCollisionTriangle* SphereWorldTriangle(VpIntersection*, VpWorldSector*, VpCollisionTriangle* triangle,
                                         void* data, VxReal) {
    const VxV3d* corners[3] = {triangle->vertices[0], triangle->vertices[1], triangle->vertices[2]};
    SphereContactWithTriangle(static_cast<SphereContact*>(data), corners, triangle->normal);
    return triangle;
}

int SphereObjectTriangle(const CollisionTriangleRef* triangle, void* data) {
    const VxV3d* corners[3] = {triangle->corner0, triangle->corner1, triangle->corner2};
    SphereContactWithTriangle(static_cast<SphereContact*>(data), corners, triangle->plane->normal);
    return 1;
}

float Coord(const VxV3d& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

VpWorldSector* CountCollisionSector(VpWorldSector* sector, void* data) {
    if (VpCollisionSectorHasData(sector)) ++static_cast<CollisionSectorList*>(data)->count;
    return sector;
}

VpWorldSector* FillCollisionSector(VpWorldSector* sector, void* data) {
    auto* list = static_cast<CollisionSectorList*>(data);
    // The count doubles as the write index, so it must be 0 when this pass begins, and the test
    // must match CountCollisionSector or the array would be overrun.
    if (VpCollisionSectorHasData(sector)) list->sectors[list->count++] = sector;
    return sector;
}

}  // namespace

VpWorld* GetCollisionWorld() {
    if (CollisionWorld) return CollisionWorld;
    if (LevelCollisionWorld) return LevelCollisionWorld;
    return currentWorld;
}

int LineHitsScene(const VxV3d* a, const VxV3d* b) {
    ResetCollisionHit();
    return SceneLine(a, b, QueryStaticsAndWorld, kSurfaceOnlyCameraCollide) ? 1 : 0;
}

int LineHitsSceneMasked(const VxV3d* a, const VxV3d* b, uint32_t mask) {
    return SceneLine(a, b, QueryStaticsAndWorld, mask) ? 1 : 0;
}

int LineBlockedByScene(const VxV3d* a, const VxV3d* b, uint32_t mask) {
    // With the first-hit flag the search may end before the nearest blocker is found, so rely on
    // the yes or no rather than on the hit's distance.
    return SceneLine(a, b, QueryStaticsAndWorld | QueryFirstHit, mask) ? 1 : 0;
}

int ClipLineToScene(const VxV3d* a, VxV3d* b) {
    // The distance is a fraction of the line: from (0,0,0) to (10,0,0) with distance 0.25, b
    // becomes (2.5,0,0). On a miss b keeps its value.
    if (!LineHitsSceneMasked(a, b, kSurfaceOnlyCameraCollide)) return 0;
    *b = WcAdd(*a, WcScale(WcSub(*b, *a), CollisionHit.distance));
    return 1;
}

int ClipLineToWorldTriangles(const void*, const VxV3d* a, VxV3d* b) {
    // Needed because the callback accepts only nearer hits: a leftover distance of 0.2 would hide
    // a new hit at 0.6 and then be used to clip this line.
    ResetCollisionHit();
    WorldLineToCollisionHit(*a, *b);
    if (!(CollisionHit.distance < kNoHitDistance)) return 0;
    *b = WcAdd(*a, WcScale(WcSub(*b, *a), CollisionHit.distance));
    return 1;
}

bool FindGroundBelow(const VxV3d* p, VxV3d* out) {
    VpWorld* world = GetCollisionWorld();
    if (world == nullptr) return false;
    // Starting above p also finds a floor that p has sunk beneath, but any surface up to 15 above
    // p is met before the ground under it. With p.y 5 and a world bottom of -20, the line runs
    // from 20 to -20, and a hit at 0.5 gives y 0.
    const VxV3d start{p->x, p->y + 15.0f, p->z};
    const VxV3d end{p->x, world->boundingBox.inf.y, p->z};
    ResetCollisionHit();
    WorldLineToCollisionHit(start, end);
    if (!(CollisionHit.distance < kNoHitDistance)) return false;
    if (out) *out = WcAdd(start, WcScale(WcSub(end, start), CollisionHit.distance));
    return true;
}

// Measures world and static triangles from the same unmoved centre, then makes one push away from
// the single nearest point. A sphere touching two walls is therefore moved out of the nearer one
// only.
const VxV3d* ResolveSphereCollision(VxV3d* centre, VxV3d* velocity, float radius) {
    static VxV3d displacement;
    const VxV3d old = *centre;
    SphereContact contact{{0, 0, 0}, kNoHitDistance, *centre};
    if (VpWorld* world = GetCollisionWorld()) {
        VpIntersection sphere{};
        sphere.type = vpINTERSECTSPHERE;
        sphere.t.sphere.centre = *centre;
        sphere.t.sphere.radius = radius;
        VpCollisionWorldQuery(world, &sphere, SphereWorldTriangle, &contact);
    }
    SphereCollide collide{fysxBSphere(*centre, radius), SphereObjectTriangle, &contact, QueryStaticsAndWorld,
                          kSurfaceOnlyCameraCollide};
    FysxManager::CollideSphere(&collide);
    if (contact.distance < kNoHitDistance) {
        // The direction runs from the surface to the centre, so the sphere leaves on the side its
        // centre is already on. When the centre lies exactly on the surface n stays zero, and
        // neither position nor velocity changes.
        VxV3d n = WcSub(*centre, contact.closest);
        const float length = std::sqrt(WcDot(n, n));
        if (length > 0) n = WcScale(n, 1.0f / length);
        *centre = WcAdd(*centre, WcScale(n, radius - contact.distance));
        // Only motion into the surface is removed; sliding and departing motion stay. With radius
        // 1, centre 0.6 above a floor and velocity (2,-3,0), the centre rises 0.4 and the velocity
        // becomes (2,0,0).
        const float v = WcDot(*velocity, n);
        if (v < 0) *velocity = WcSub(*velocity, WcScale(n, v));
    }
    displacement = WcSub(*centre, old);
    return &displacement;
}

// Updates only distance, sector and triangle, leaving the record's other fields as they were. Of
// two equally near triangles the first one visited is kept.
VpCollisionTriangle* NearestTriangleToCollisionHit(VpIntersection*, VpWorldSector* sector,
                                                   VpCollisionTriangle* triangle, void*, VxReal t) {
    if (t < CollisionHit.distance) {
        CollisionHit.distance = t;
        CollisionHit.sector = sector;
        CollisionHit.triangle = *triangle;
    }
    return triangle;
}

VpCollisionTriangle* NearestUnmaskedTriangleToCollisionHit(VpIntersection*, VpWorldSector* sector,
                                                           VpCollisionTriangle* triangle, void* data,
                                                           VxReal t) {
    // Null data means mask 0, which ignores nothing.
    const uint32_t mask = data ? *static_cast<const uint32_t*>(data) : 0;
    // The zero start value matters: a sector without surface words leaves it untouched, so its
    // triangles have no flags and pass whatever the mask.
    TriangleSurface surface{0, 0};
    SurfaceList::GetTriangleSurface(sector, triangle, &surface);
    if (surface.flags & mask) return triangle;
    if (t < CollisionHit.distance) {
        CollisionHit.distance = t;
        CollisionHit.sector = sector;
        CollisionHit.triangle = *triangle;
        // Clears what an earlier, farther object hit may have stored, so the record describes this
        // world triangle alone.
        CollisionHit.character = nullptr;
        CollisionHit.atomic = nullptr;
        CollisionHit.object = nullptr;
        CollisionHit.frame = nullptr;
        CollisionHit.surface = surface;
    }
    return triangle;
}

VpCollisionTriangle* NearestAtomicTriangleToCollisionHit(VpIntersection*, VpCollisionTriangle* triangle,
                                                         void* data, VxReal t) {
    if (t < CollisionHit.distance) {
        CollisionHit.distance = t;
        CollisionHit.triangle = *triangle;
        CollisionHit.atomic = static_cast<VpAtomic*>(data);
    }
    return triangle;
}

// Hands the atomic over as callback data so that the hit records its owner. CollisionHit is not
// reset, so calling this for several atomics in turn keeps the nearest hit among them.
VpAtomic* AtomicLineToCollisionHit(VpAtomic* atomic, VpIntersection* intersection) {
    VpCollisionAtomicQuery(atomic, intersection, NearestAtomicTriangleToCollisionHit, atomic);
    return atomic;
}

void SphereContactWithTriangle(SphereContact* contact, const VxV3d* const corners[3], const VxV3d& n) {
    const VxV3d& c = contact->centre;
    // Signed distance from the centre to the plane along n, which must be of unit length. For
    // centre (0,2,0), normal (0,1,0) and a corner at y 0, g is -2 and q is (0,0,0).
    const float g = WcDot(n, *corners[0]) - WcDot(n, c);
    const VxV3d q = WcAdd(c, WcScale(n, g));
    if (PointInTriangle(&q, corners, &n)) {
        if (std::fabs(g) < contact->distance) {
            contact->closest = q;
            contact->distance = std::fabs(g);
        }
        // No edge point can be nearer than the projection when that falls inside, so the edges are
        // skipped even if the contact was not improved.
        return;
    }
    for (int i = 0; i < 3; ++i) {
        VxV3d e;
        // Measuring from q instead of the centre gives the same edge point, since the centre lies
        // straight off the plane from q. The true distance is then taken from the centre.
        ClosestPointOnSegment(&e, &q, corners[i], corners[(i + 1) % 3]);
        const VxV3d d = WcSub(c, e);
        const float distance = std::sqrt(WcDot(d, d));
        if (distance < contact->distance) {
            contact->closest = e;
            contact->distance = distance;
        }
    }
}

void ClosestPointOnSegment(VxV3d* out, const VxV3d* p, const VxV3d* a, const VxV3d* b) {
    const VxV3d d = WcSub(*b, *a);
    // Left undivided until the range is known. For a (0,0,0), b (4,0,0) and p (1,2,0), t is 4 and
    // lengthSq 16, giving (1,0,0). A zero-length segment has t 0 and returns a without dividing.
    const float t = WcDot(WcSub(*p, *a), d);
    const float lengthSq = WcDot(d, d);
    if (t <= 0) {
        *out = *a;
    } else if (t < lengthSq) {
        *out = WcAdd(*a, WcScale(d, t / lengthSq));
    } else {
        *out = *b;
    }
}

bool PointInTriangle(const VxV3d* p, const VxV3d* const corners[3], const VxV3d* normal) {
    const float ax = std::fabs(normal->x), ay = std::fabs(normal->y), az = std::fabs(normal->z);
    int u, w;
    // Dropping the largest axis keeps the flattened triangle from collapsing to a line.
    if (az > ay && az > ax) {
        u = 1, w = 0;  // z dropped: (y, x)
    } else if (ay >= az && ay > ax) {
        u = 2, w = 0;  // y dropped: (z, x)
    } else {
        u = 1, w = 2;  // x dropped: (y, z)
    }
    const float pu = Coord(*p, u), pw = Coord(*p, w);
    bool inside = false;
    for (int i = 0, j = 2; i < 3; j = i++) {
        const float iu = Coord(*corners[i], u), iw = Coord(*corners[i], w);
        const float ju = Coord(*corners[j], u), jw = Coord(*corners[j], w);
        // The half-open ranges count a corner shared by two edges once, and skip edges with iu
        // equal to ju, so the division below never has a zero divisor.
        if ((iu <= pu && pu < ju) || (ju <= pu && pu < iu)) {
            // Where the edge crosses pu: from (0,0) to (4,2) with pu 1 this is 0.5, so a point
            // with pw 0.3 toggles the result.
            const float edgeW = iw + (pu - iu) * (jw - iw) / (ju - iu);
            if (pw < edgeW) inside = !inside;
        }
    }
    return inside;
}

// The limit is a squared distance: 0.25 accepts points less than 0.5 away. On failure out is
// untouched.
int PointNearSegment(const VxV3d* a, const VxV3d* b, const VxV3d* p, VxV3d* out, float limit) {
    const VxV3d d = WcSub(*b, *a);
    const float length = std::sqrt(WcDot(d, d));
    const VxV3d fromA = WcSub(*p, *a);
    VxV3d offset;
    if (length == 0) {
        offset = fromA;
    } else {
        const VxV3d u = WcScale(d, 1.0f / length);
        const float s = WcDot(u, fromA);
        if (s < 0) {
            // Beyond either end the offset is taken from that end point; in between, the part
            // along the segment is removed, leaving the perpendicular.
            offset = fromA;
        } else if (s * s > length * length) {
            offset = WcSub(*p, *b);
        } else {
            offset = WcSub(fromA, WcScale(u, s));
        }
    }
    if (WcDot(offset, offset) < limit) {
        *out = offset;
        return 1;
    }
    return 0;
}

int SegmentHitsCylinder(const VxV3d* a, const VxV3d* b, const VxV3d* base, VxV3d* out, float radiusSq,
                        float height) {
    // Rejects only when both ends lie below the base or both above the top; a segment that spans
    // the height range goes on to the radius test.
    if (a->y < base->y && b->y < base->y) return 0;
    if (a->y > base->y + height && b->y > base->y + height) return 0;
    const VxV3d d = WcSub(*b, *a);
    const float lengthSq = WcDot(d, d);
    VxV3d nearest = *a;
    if (lengthSq > 0) {
        float t = WcDot(WcSub(*base, *a), d) / lengthSq;
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        nearest = WcAdd(*a, WcScale(d, t));
    }
    // Points from the segment to the base, the opposite sense to PointNearSegment, and keeps its y
    // although only x and z are tested.
    const VxV3d m = WcSub(*base, nearest);
    if (m.x * m.x + m.z * m.z < radiusSq) {
        *out = m;
        return 1;
    }
    return 0;
}

bool GetSectorTriangleCorners(const VpWorldSector* sector, int32_t index, VxV3d corners[3]) {
    if (sector == nullptr || index < 0 || index >= sector->numTriangles) return false;
    const VpSectorTriangle& t = sector->triangles[index];
    for (int k = 0; k < 3; ++k) {
        // A bad vertex index can fail after earlier corners were written, so use the corners only
        // when the result is true.
        if (t.vertIndex[k] >= sector->numVertices) return false;
        corners[k] = sector->vertices[t.vertIndex[k]];
    }
    return true;
}

// Counts, allocates, then fills. The old pointer is overwritten, not freed, so release a filled
// list with FreeCollisionSectors before collecting into it again. A null world, no matching
// sectors or a failed allocation all end as count 0 with a null array.
void CollectCollisionSectors(VpWorld* world, CollisionSectorList* list) {
    list->count = 0;
    list->sectors = nullptr;
    if (world == nullptr) return;
    VpWorldEachSector(world, CountCollisionSector, list);
    const uint32_t n = list->count;
    list->count = 0;
    if (n == 0) return;
    list->sectors = new (std::nothrow) VpWorldSector*[n];
    if (list->sectors == nullptr) return;
    VpWorldEachSector(world, FillCollisionSector, list);
}

void FreeCollisionSectors(CollisionSectorList* list) {
    delete[] list->sectors;
    list->sectors = nullptr;
    list->count = 0;
}

}  // namespace VXS::fysx

namespace VXS::coll {

namespace {

CAttributeHandler* CreateCollWorld(const CAttributePacket& packet) { return new collWorld(packet); }

const CClassRegistrar collWorldRegistrar("collWorld", CreateCollWorld);

}  // namespace

// Stores a borrowed pointer. If it is null, GetCollisionWorld simply moves on to the level's
// world.
collWorld::collWorld(const CAttributePacket& packet) {
    fysx::CollisionWorld = static_cast<VpWorld*>(FindResourceByType(packet, "vxID_WORLD"));
}

collWorld::~collWorld() { fysx::CollisionWorld = nullptr; }

void collWorld::HandleAttributes(const CAttributePacket& packet) {
    CAttributeHandler::HandleAttributes(packet);
}

void collWorld::HandleEvents(const CMsg&) {}

}  // namespace VXS::coll
