/*
 * Collects the triangles that touch an oriented box and passes them to an evaluator, and supplies
 * the line test and the clipping helpers used around that. RunBoxProbe widens the box to
 * world-aligned bounds for the world query and to a sphere around those for the object query. Both
 * callbacks copy their triangle into a ProbeTriangle and meet in ProbeEvaluate, which repeats the
 * test against the true box in local coordinates. Results build up in the HeroProbe record that
 * travels as the callback data, so its fields must be set before the run.
 */
#include "hero/heroprobe.h"

#include <cmath>

#include "fysx/boundingvolumes.h"
#include "fysx/fysxmanager.h"
#include "fysx/worldcollision.h"
#include "hero/heroprobeinternal.h"
#include "vtintsec.h"

namespace VXS::hero {

const float kProbeFloorCos = std::cos(0.7853982f);

namespace probe {

namespace {

// The point of p -> q where coordinate `axis` equals `plane`, with that
// coordinate exact.
VxV3d SlabCrossing(const VxV3d& p, const VxV3d& q, int axis, float plane) {
    // Callers pass only edges whose ends lie on different sides of the plane, so qv - pv is never
    // zero. Writing the plane value back removes rounding, which could otherwise leave the point
    // just outside the slab.
    const float pv = Axis(p, axis), qv = Axis(q, axis);
    VxV3d r = Lerp(p, q, (plane - pv) / (qv - pv));
    (axis == 0 ? r.x : axis == 1 ? r.y : r.z) = plane;
    return r;
}

}  // namespace

// Each plane adds at most one corner to a convex polygon, so a triangle grows to 5 corners after
// one slab and to 9 after three. `out` must not be `in`, since corners are still being read while
// results are written.
int32_t ClipPolygonToSlab(VxV3d* out, int32_t capacity, const VxV3d* in, int32_t n, int axis, float lo,
                          float hi) {
    int32_t count = 0;
    auto put = [&](const VxV3d& v) {
        if (count < capacity) out[count++] = v;
    };
    for (int32_t i = 0; i < n; ++i) {
        const VxV3d& p = in[i];
        // The wrap closes the polygon. An empty input never reaches the modulo, as the loop does
        // not run.
        const VxV3d& q = in[(i + 1) % n];
        const float pv = Axis(p, axis), qv = Axis(q, axis);
        const bool pBelow = pv<lo, pAbove = pv> hi, qBelow = qv<lo, qAbove = qv> hi;
        if ((pBelow && qBelow) || (pAbove && qAbove)) continue;
        if (pBelow)
            put(SlabCrossing(p, q, axis, lo));
        else if (pAbove)
            put(SlabCrossing(p, q, axis, hi));
        else
            put(p);
        // An end inside the slab is not written here, because the next edge starts with it. With y
        // values -1, 1, 1 and a slab of 0 to 2, the edges give a crossing, a corner, then a corner
        // and a crossing: 4 points. A corner lying exactly on a plane can come out twice, so users
        // must accept repeated points.
        if (qBelow)
            put(SlabCrossing(p, q, axis, lo));
        else if (qAbove)
            put(SlabCrossing(p, q, axis, hi));
    }
    return count;
}

}  // namespace probe

using namespace probe;

void HeroLineTest(const VxV3d* start, const VxV3d* end, uint32_t ignoreMask) {
    // The shared hit record is cleared first, so a miss cannot leave an earlier query's hit for
    // the caller to read.
    fysx::ResetCollisionHit();
    fysx::LineQuery q{};
    q.start = start;
    q.end = end;
    q.flags = fysx::QueryStaticsAndWorld;
    q.ignoreMask = ignoreMask;
    q.yOffset = kHeroLineOffset;
    q.midpoint = Scale(Add(*start, *end), 0.5f);
    // Midpoint and squared half length describe the sphere that encloses the segment.
    const VxV3d half = Sub(*start, q.midpoint);
    q.halfLengthSq = Dot(half, half);
    q.best = fysx::kNoHitDistance;
    q.surface = {0, 0};
    q.hitObject = nullptr;
    q.hitWhileMoving = 0;
    if (fysx::FysxManager::QueryLine(&q)) fysx::StoreObjectHit(&q);
}

void HeroLineTestSimple(const VxV3d* start, const VxV3d* end) { HeroLineTest(start, end, kHeroIgnoreMask); }

HeroProbe MakeHeroProbe(const VxMatrix* frame, const VxBBox& box, ProbeEvaluator evaluator) {
    // Everything starts at zero, so a probe that needs radii, limits or a different starting best
    // must fill them in before RunBoxProbe.
    HeroProbe p{};
    SetProbeFrame(&p, frame);
    p.evaluator = evaluator;
    p.box = box;
    return p;
}

void ProbeBoxBounds(const VxMatrix* frame, const VxBBox* local, VxBBox* world) {
    for (int i = 0; i < 8; ++i) {
        // The three low bits of i pick max or min per axis: i = 5 gives sup.x, inf.y, sup.z. All
        // eight corners are needed because any of them can be the extreme once the frame is
        // rotated.
        const float x = (i & 1) ? local->sup.x : local->inf.x;
        const float y = (i & 2) ? local->sup.y : local->inf.y;
        const float z = (i & 4) ? local->sup.z : local->inf.z;
        const VxV3d w =
            Add(frame->pos, Add(Add(Scale(frame->right, x), Scale(frame->up, y)), Scale(frame->at, z)));
        if (i == 0) {
            world->sup = w;
            world->inf = w;
            continue;
        }
        world->sup = {std::fmax(world->sup.x, w.x), std::fmax(world->sup.y, w.y),
                      std::fmax(world->sup.z, w.z)};
        world->inf = {std::fmin(world->inf.x, w.x), std::fmin(world->inf.y, w.y),
                      std::fmin(world->inf.z, w.z)};
    }
}

int32_t ProbeClipToSlab(VxV3d* out, const VxBBox* local, const VxV3d tri[3]) {
    return ClipPolygonToSlab(out, kSlabClipCorners, tri, 3, 1, local->inf.y, local->sup.y);
}

int32_t ProbeClipToBox(VxV3d* out, const VxBBox* local, const VxV3d tri[3]) {
    // The passes alternate between buffers because the clipper cannot work in place. Once a pass
    // leaves no corners, the later ones return 0 as well.
    VxV3d a[kBoxClipCorners], b[kBoxClipCorners];
    int32_t n = ClipPolygonToSlab(a, kBoxClipCorners, tri, 3, 1, local->inf.y, local->sup.y);
    n = ClipPolygonToSlab(b, kBoxClipCorners, a, n, 0, local->inf.x, local->sup.x);
    return ClipPolygonToSlab(out, kBoxClipCorners, b, n, 2, local->inf.z, local->sup.z);
}

VxV3d* ProbeTriangleNormal(VxV3d* out, const VxV3d tri[3]) {
    *out = Normalised(Cross(Sub(tri[1], tri[0]), Sub(tri[2], tri[0])));
    return out;
}

namespace {

// The triangle into the probe's frame, box-tested, then evaluated.
void ProbeEvaluate(HeroProbe* p, const ProbeTriangle* t) {
    VxV3d local[3];
    const VxV3d* world[3] = {&t->corner0, &t->corner1, &t->corner2};
    for (int i = 0; i < 3; ++i) {
        // Projecting the offset onto the three rows inverts the frame, which holds only while the
        // rows are orthonormal.
        const VxV3d d = Sub(*world[i], p->pos);
        local[i] = {Dot(d, p->right), Dot(d, p->up), Dot(d, p->at)};
    }
    // The queries work with looser volumes than the box, so triangles that merely lie near it are
    // dropped here.
    if (!VtIntersectTriangleBox(&p->box, &local[0], &local[1], &local[2])) return;
    if (p->evaluator) p->evaluator(local, p, t);
}

}  // namespace

VpCollisionTriangle* ProbeWorldTriangle(VpIntersection*, VpWorldSector* sector, VpCollisionTriangle* triangle,
                                        void* data, VxReal) {
    ProbeTriangle t{};
    t.corner0 = *triangle->vertices[0];
    t.corner1 = *triangle->vertices[1];
    t.corner2 = *triangle->vertices[2];
    t.normal = triangle->normal;
    // A failed lookup must not leave a half-written surface, so it is set back to zero.
    if (!SurfaceList::GetTriangleSurface(sector, triangle, &t.surface)) t.surface = {0, 0};
    ProbeEvaluate(static_cast<HeroProbe*>(data), &t);
    return triangle;
}

int ProbeObjectTriangle(const fysx::CollisionTriangleRef* triangle, void* data) {
    if (triangle == nullptr) return 1;
    ProbeTriangle t{};
    t.corner0 = *triangle->corner0;
    t.corner1 = *triangle->corner1;
    t.corner2 = *triangle->corner2;
    // Without a plane the normal is zero, so an evaluator cannot count on unit length here.
    t.normal = triangle->plane ? triangle->plane->normal : VxV3d{0, 0, 0};
    t.surface = {triangle->material, triangle->flags};
    ProbeEvaluate(static_cast<HeroProbe*>(data), &t);
    return 1;
}

void RunBoxProbe(HeroProbe* probe) {
    VxMatrix frame{};
    frame.right = probe->right;
    frame.up = probe->up;
    frame.at = probe->at;
    frame.pos = probe->pos;
    VxBBox world;
    ProbeBoxBounds(&frame, &probe->box, &world);

    if (VpWorld* w = fysx::GetCollisionWorld()) {
        VpIntersection box{};
        box.type = vpINTERSECTBOX;
        box.t.box = world;
        VpCollisionWorldQuery(w, &box, ProbeWorldTriangle, probe);
    }

    fysx::SphereQuery q{};
    const VxV3d centre = Scale(Add(world.sup, world.inf), 0.5f);
    const VxV3d half = Sub(world.sup, centre);
    // The radius is half the box's diagonal, so the sphere reaches every corner: half extents of
    // 3, 4 and 12 give 13.
    q.volume = fysx::fysxAABB(centre, half, std::sqrt(Dot(half, half)));
    q.callback = ProbeObjectTriangle;
    q.data = probe;
    q.flags = fysx::QueryStaticsAndWorld;
    q.ignoreMask = kHeroIgnoreMask;
    fysx::FysxManager::QuerySphere(&q);
}

}  // namespace VXS::hero
