/*
 * Answers line, segment, sphere and volume queries by walking the proxy and static object lists
 * and, for lines and segments, the world's triangles. The query struct carries inputs and results
 * through the whole walk, so a hit already stored in `best` limits what the world's line callback
 * accepts. The list walks test an object's bounds before asking the object itself. A line query
 * can go on past its first hit, while a segment query ends at the first object that reports
 * contact. The segment's world test leaves a contact from which PushSegmentToCorner can move the
 * endpoints.
 */
#include "fysx/queries.h"

#include <cmath>

#include "fysx/fysxmanager.h"
#include "fysx/fysxobject.h"
#include "fysx/surfaces.h"
#include "fysx/worldcollision.h"

namespace VXS::fysx {

CollisionHitRecord CollisionHit = {{{0, 0, 0}, {0, 0, 0}, -1, {nullptr, nullptr, nullptr}},
                                   kNoHitDistance,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   {0, 0},
                                   0};

namespace {

VxV3d QSub(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
VxV3d QAdd(const VxV3d& a, const VxV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
VxV3d QScale(const VxV3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float QDot(const VxV3d& a, const VxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float QAxis(const VxV3d& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// The prefilter of every list query: the squared distance of the centres
// against the sum of the squared radii.
bool QSpheresMayTouch(const VxV3d& a, float ra, const VxV3d& b, float rb) {
    const VxV3d d = QSub(a, b);
    return QDot(d, d) <= ra * ra + rb * rb;
}

struct LineWorldSearch {
    LineQuery* q;
};

VpCollisionTriangle* LineWorldTriangle(VpIntersection*, VpWorldSector* sector, VpCollisionTriangle* triangle,
                                       void* data, VxReal t) {
    LineQuery* q = static_cast<LineWorldSearch*>(data)->q;
    // Returning the triangle continues the world query. The strict comparison keeps the earlier of
    // two equal hits and also passes over triangles behind an object hit found before.
    if (!(t < q->best)) return triangle;
    TriangleSurface surface{0, 0};
    SurfaceList::GetTriangleSurface(sector, triangle, &surface);
    if (surface.flags & q->ignoreMask) return triangle;
    q->best = t;
    q->hitNormal = triangle->normal;
    // The point is taken on the query's own line, not on the lowered line that was tested, so it
    // lies yOffset above the tested crossing.
    q->hitPoint = QAdd(*q->start, QScale(QSub(*q->end, *q->start), t));
    q->surface = surface;
    q->hitObject = nullptr;
    // Null ends the world query, which is enough when the caller only wants to know whether the
    // line is blocked.
    return (q->flags & QueryFirstHit) ? nullptr : triangle;
}

VpCollisionTriangle* CapsuleForwardTriangle(VpIntersection*, VpWorldSector* sector,
                                            VpCollisionTriangle* triangle, void* data, VxReal t) {
    auto* q = static_cast<CapsuleQuery*>(data);
    TriangleSurface surface{0, 0};
    SurfaceList::GetTriangleSurface(sector, triangle, &surface);
    if (surface.flags & q->ignoreMask) return triangle;
    // This pass runs from start to end, so the smallest t is where the moved segment first meets a
    // triangle.
    if (t < q->forwardFraction) {
        q->surface = surface;
        q->hitObject = nullptr;
        q->forwardNormal = triangle->normal;
        q->forwardFraction = t;
        q->forwardSector = sector;
        q->forwardTriangle = triangle->index;
    }
    return triangle;
}

VpCollisionTriangle* CapsuleBackwardTriangle(VpIntersection*, VpWorldSector* sector,
                                             VpCollisionTriangle* triangle, void* data, VxReal t) {
    auto* q = static_cast<CapsuleQuery*>(data);
    TriangleSurface surface{0, 0};
    SurfaceList::GetTriangleSurface(sector, triangle, &surface);
    if (surface.flags & q->ignoreMask) return triangle;
    // This pass runs from end to start, so 1 - t turns its parameter back into a start-to-end
    // fraction: t 0.2 becomes 0.8. Keeping the largest finds the crossing nearest the end. The
    // pass runs second, so its surface replaces the one from the forward pass.
    if (1.0f - t > q->backwardFraction) {
        q->surface = surface;
        q->hitObject = nullptr;
        q->backwardNormal = triangle->normal;
        q->backwardFraction = 1.0f - t;
        q->backwardSector = sector;
        q->backwardTriangle = triangle->index;
    }
    return triangle;
}

// The edge of the hit triangle that the projected path `from`-`to` crosses,
// as a 3-D point; false when it crosses none.
bool FindCrossedEdge(VpWorldSector* sector, int32_t index, const VxV3d& normal, const VxV3d& from,
                     const VxV3d& to, VxV3d* edgePoint) {
    VxV3d corners[3];
    if (!GetSectorTriangleCorners(sector, index, corners)) return false;
    // The axis with the largest normal component is dropped, which keeps the projected triangle
    // from collapsing to a line.
    const float ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
    int axis = 2;
    if (ax > ay && ax > az) {
        axis = 0;
    } else if (ay > az) {
        axis = 1;
    }
    const int u = (axis + 1) % 3, w = (axis + 2) % 3;
    const VxV2d a0{QAxis(from, u), QAxis(from, w)};
    const VxV2d a1{QAxis(to, u), QAxis(to, w)};
    for (int i = 0; i < 3; ++i) {
        const VxV3d& ci = corners[i];
        const VxV3d& cj = corners[(i + 1) % 3];
        float t = 0;
        // The edge goes in as the second segment because `t` is measured along that one, so the
        // point built from it lies on the edge. The first crossed edge in corner order wins.
        if (SegmentsCross2D(a0, a1, {QAxis(ci, u), QAxis(ci, w)}, {QAxis(cj, u), QAxis(cj, w)}, &t)) {
            *edgePoint = QAdd(ci, QScale(QSub(cj, ci), t));
            return true;
        }
    }
    return false;
}

}  // namespace

// Only the pointers are kept, while the midpoint and half length are worked out now, so a query
// has to be built again once its points move. For (0,0,0) to (4,0,0) the midpoint is (2,0,0) and
// halfLengthSq is 4.
LineQuery MakeLineQuery(const VxV3d* start, const VxV3d* end, uint32_t flags, uint32_t ignoreMask,
                        float yOffset) {
    LineQuery q{};
    q.start = start;
    q.end = end;
    q.flags = flags;
    q.ignoreMask = ignoreMask;
    q.yOffset = yOffset;
    q.midpoint = QScale(QAdd(*start, *end), 0.5f);
    const VxV3d half = QSub(q.midpoint, *start);
    q.halfLengthSq = QDot(half, half);
    q.best = kNoHitDistance;
    q.surface = {0, 0};
    q.hitObject = nullptr;
    q.hitWhileMoving = 0;
    return q;
}

CapsuleQuery MakeCapsuleQuery(const VxV3d* previousStart, const VxV3d* previousEnd, VxV3d* start, VxV3d* end,
                              uint32_t flags, uint32_t ignoreMask, float yOffset) {
    CapsuleQuery q{};
    q.previousStart = previousStart;
    q.previousEnd = previousEnd;
    q.start = start;
    q.end = end;
    q.flags = flags;
    q.ignoreMask = ignoreMask;
    q.yOffset = yOffset;
    q.contactFraction = kNoHitDistance;
    q.forwardFraction = kNoHitDistance;
    // Negative because the backward pass keeps the largest fraction, whereas the forward one keeps
    // the smallest.
    q.backwardFraction = -kNoHitDistance;
    q.forwardTriangle = -1;
    q.backwardTriangle = -1;
    return q;
}

void ResetCollisionHit() {
    CollisionHit.triangle.index = -1;
    CollisionHit.distance = kNoHitDistance;
    CollisionHit.character = nullptr;
    CollisionHit.atomic = nullptr;
    CollisionHit.object = nullptr;
    CollisionHit.frame = nullptr;
    CollisionHit.surface = {0, 0};
    CollisionHit.nodeId = 0;
}

float StoreObjectHit(const LineQuery* q) {
    CollisionHit.triangle.normal = q->hitNormal;
    CollisionHit.triangle.point = q->hitPoint;
    CollisionHit.distance = q->best;
    CollisionHit.surface = q->surface;
    return q->best;
}

// ---- the list-wide queries ----

bool _FOList::IntersectLineAll(LineQuery* q) {
    bool hit = false;
    FysxObject* cursor = nullptr;
    while (FysxObject* o = GetNext(&cursor, true)) {
        const VxV3d d = QSub(q->midpoint, o->bound.centre);
        if (o->bound.radius * o->bound.radius + q->halfLengthSq < QDot(d, d)) continue;
        if (!o->bound.IntersectLine(q->start, q->end)) continue;
        // The object gets the same query, so what it writes there is seen by the objects and
        // triangles asked after it. Without QueryFirstHit the walk goes on through the whole list.
        hit |= o->IntersectLine(q) != 0;
        if (hit && (q->flags & QueryFirstHit)) return true;
    }
    return hit;
}

// The first object to report contact ends the walk, so the result depends on list order and need
// not be the nearest.
bool _FOList::IntersectCapsuleAll(CapsuleQuery* q) {
    FysxObject* cursor = nullptr;
    while (FysxObject* o = GetNext(&cursor, true)) {
        if (!o->bound.OverlapsSegment(q)) continue;
        if (o->IntersectCapsule(q)) return true;
    }
    return false;
}

// An object returning 0 stops the walk and the caller's remaining stages. Otherwise the last
// object's result is returned, or 1 when none was asked; the manager only compares it with 0.
int _FOList::CollideSphereAll(SphereCollide* q) {
    int result = 1;
    FysxObject* cursor = nullptr;
    while (FysxObject* o = GetNext(&cursor, true)) {
        if (!QSpheresMayTouch(q->sphere.centre, q->sphere.radius, o->bound.centre, o->bound.radius)) continue;
        result = o->CollideSphere(q);
        if (result == 0) return 0;
    }
    return result;
}

// Follows the same stop rule as CollideSphereAll; the volume's centre and radius serve for the
// filter.
int _FOList::QuerySphereAll(SphereQuery* q) {
    int result = 1;
    FysxObject* cursor = nullptr;
    while (FysxObject* o = GetNext(&cursor, true)) {
        if (!QSpheresMayTouch(q->volume.centre, q->volume.radius, o->bound.centre, o->bound.radius)) continue;
        result = o->QuerySphere(q);
        if (result == 0) return 0;
    }
    return result;
}

// ---- the manager's queries ----

bool FysxManager::QueryLine(LineQuery* q) {
    // The proxy list is walked once even if both proxy flags are set. Objects come before the
    // world, so the triangle test starts with `best` as they left it.
    bool hit = false;
    if (q->flags & (QueryProxyClumps | QueryMovingProxyClumps)) {
        hit = FysxProxyClumpList->IntersectLineAll(q);
        if (hit && (q->flags & QueryFirstHit)) return true;
    }
    if (q->flags & QueryStaticsAndWorld) {
        hit |= FysxStaticList->IntersectLineAll(q);
        if (hit && (q->flags & QueryFirstHit)) return true;
        hit |= IntersectLineWorld(q);
    }
    return hit;
}

// The stages run in order of proxies, statics and world, and the first contact skips the rest.
bool FysxManager::QueryCapsule(CapsuleQuery* q) {
    if (q->flags & (QueryProxyClumps | QueryMovingProxyClumps)) {
        if (FysxProxyClumpList->IntersectCapsuleAll(q)) return true;
    }
    if (q->flags & QueryStaticsAndWorld) {
        if (FysxStaticList->IntersectCapsuleAll(q)) return true;
        return IntersectCapsuleWorld(q);
    }
    return false;
}

// False means that an object's answer stopped the query, not that nothing was touched. The world's
// triangles are not asked here, although the flag names them.
bool FysxManager::CollideSphere(SphereCollide* q) {
    if ((q->flags & (QueryProxyClumps | QueryMovingProxyClumps)) &&
        FysxProxyClumpList->CollideSphereAll(q) == 0)
        return false;
    if ((q->flags & QueryStaticsAndWorld) && FysxStaticList->CollideSphereAll(q) == 0) return false;
    return true;
}

// Returns true when the walk ran to its end, including when no list was selected.
bool FysxManager::QuerySphere(SphereQuery* q) {
    if ((q->flags & (QueryProxyClumps | QueryMovingProxyClumps)) &&
        FysxProxyClumpList->QuerySphereAll(q) == 0)
        return false;
    if ((q->flags & QueryStaticsAndWorld) && FysxStaticList->QuerySphereAll(q) == 0) return false;
    return true;
}

// ---- the world parts ----

bool IntersectLineWorld(LineQuery* q) {
    VpWorld* world = GetCollisionWorld();
    // The return value compares against this, so a triangle counts as a hit only if it is nearer
    // than what the query already held.
    const float before = q->best;
    if (world == nullptr) return false;
    VpIntersection line{};
    line.type = vpINTERSECTLINE;
    line.t.line.start = {q->start->x, q->start->y - q->yOffset, q->start->z};
    line.t.line.end = {q->end->x, q->end->y - q->yOffset, q->end->z};
    LineWorldSearch search{q};
    VpCollisionWorldQuery(world, &line, LineWorldTriangle, &search);
    return q->best < before;
}

bool IntersectCapsuleWorld(CapsuleQuery* q) {
    VpWorld* world = GetCollisionWorld();
    if (world == nullptr) return false;
    const VxV3d s{q->start->x, q->start->y - q->yOffset, q->start->z};
    const VxV3d e{q->end->x, q->end->y - q->yOffset, q->end->z};
    VpIntersection line{};
    line.type = vpINTERSECTLINE;
    line.t.line.start = s;
    line.t.line.end = e;
    VpCollisionWorldQuery(world, &line, CapsuleForwardTriangle, q);
    line.t.line.start = e;
    line.t.line.end = s;
    VpCollisionWorldQuery(world, &line, CapsuleBackwardTriangle, q);
    // The contact below is built from a pair of crossings, so one pass finding nothing is no
    // contact, and the contact fields stay as they were.
    if (!(q->forwardFraction < kNoHitDistance) || !(q->backwardFraction > -kNoHitDistance)) return false;

    const float f = q->forwardFraction, b = q->backwardFraction;
    // The two fractions, found on the moved segment, are applied to the previous one as well. Each
    // path then runs from a crossing on the moved segment to the previous segment's point at the
    // other crossing's fraction, and the triangle edge it passes over is a candidate for the
    // corner.
    const VxV3d prevDir = QSub(*q->previousEnd, *q->previousStart);
    const VxV3d dir = QSub(*q->end, *q->start);
    const VxV3d pf = QAdd(*q->previousStart, QScale(prevDir, f));
    const VxV3d pb = QAdd(*q->previousStart, QScale(prevDir, b));
    const VxV3d qf = QAdd(*q->start, QScale(dir, f));
    const VxV3d qb = QAdd(*q->start, QScale(dir, b));
    const bool forward =
        FindCrossedEdge(q->forwardSector, q->forwardTriangle, q->forwardNormal, qf, pb, &q->forwardEdgePoint);
    const bool backward = FindCrossedEdge(q->backwardSector, q->backwardTriangle, q->backwardNormal, qb, pf,
                                          &q->backwardEdgePoint);
    // The contact is the mean of both sides: fractions 0.3 and 0.7 give 0.5. The mean normal is
    // not brought back to unit length. These fields are written even if an edge was missed, so
    // they count only after a true return.
    q->contactNormal = QScale(QAdd(q->forwardNormal, q->backwardNormal), 0.5f);
    q->contactPoint = QScale(QAdd(q->forwardEdgePoint, q->backwardEdgePoint), 0.5f);
    q->contactFraction = (f + b) * 0.5f;
    return forward && backward;
}

void PushSegmentToCorner(CapsuleQuery* q) {
    // Dividing by l makes the point at fraction g move by exactly m, with the nearer endpoint
    // moving more. For g 0.25, l is 0.625, so the start moves 1.2 m and the end 0.4 m, and 0.75 *
    // 1.2 + 0.25 * 0.4 = 1. l is at least 0.5, so the division holds for any g.
    const float g = q->contactFraction, h = 1.0f - g, l = g * g + h * h;
    const VxV3d at = QAdd(*q->start, QScale(QSub(*q->end, *q->start), g));
    const VxV3d m = QSub(q->contactPoint, at);
    *q->start = QAdd(*q->start, QScale(m, h / l));
    *q->end = QAdd(*q->end, QScale(m, g / l));
    *q->start = QAdd(*q->start, QScale(q->contactNormal, 0.01f));
    *q->end = QAdd(*q->end, QScale(q->contactNormal, 0.01f));
}

// For a (0,0)-(2,2) and b (0,2)-(2,0), d is 8 and both parameters come to 4 / 8 = 0.5, a crossing.
// Touching at an endpoint counts too.
bool SegmentsCross2D(const VxV2d& a0, const VxV2d& a1, const VxV2d& b0, const VxV2d& b1, float* t) {
    const float ax = a1.x - a0.x, ay = a1.y - a0.y;
    const float bx = b1.x - b0.x, by = b1.y - b0.y;
    const float d = ay * bx - ax * by;
    // Parallel segments, overlapping ones included, do not cross, and `t` is not written for them.
    if (d == 0) return false;
    *t = (ax * (b0.y - a0.y) - ay * (b0.x - a0.x)) / d;
    if (*t < 0 || *t > 1) return false;
    const float s = (bx * (b0.y - a0.y) - by * (b0.x - a0.x)) / d;
    return s >= 0 && s <= 1;
}

}  // namespace VXS::fysx
