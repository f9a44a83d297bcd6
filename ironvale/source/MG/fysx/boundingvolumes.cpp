/*
 * Tests bounding spheres and boxes against points, lines, segments and each other, and builds
 * spheres that enclose other spheres or a whole clump. The sphere tests compare squared distances,
 * which saves a square root. The two query tests that report a contact write it into the query
 * they are given, and only once the hit is certain, so a miss leaves the query as it was. When
 * spheres are merged, a radius of zero or less means an empty sphere.
 */
#include "fysx/boundingvolumes.h"

#include <cmath>

#include "fysx/fysxobject.h"
#include "fysx/queries.h"
#include "maths/mgmaths.h"
#include "vpclump.h"

namespace VXS::fysx {

namespace {

// Below this squared length a segment is a point.
constexpr float kDegenerateSq = 1e-5f;

VxV3d BvSub(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
VxV3d BvAdd(const VxV3d& a, const VxV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
VxV3d BvScale(const VxV3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float BvDot(const VxV3d& a, const VxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero vector stays as it is.
VxV3d BvUnit(const VxV3d& v) {
    const float length = std::sqrt(BvDot(v, v));
    return length > 0 ? BvScale(v, 1.0f / length) : v;
}

}  // namespace

bool fysxBSphere::ContainsPoint(const VxV3d* p) const {
    const VxV3d d = BvSub(*p, centre);
    return BvDot(d, d) <= radius * radius;
}

bool fysxBSphere::OverlapsSphere(const fysxBSphere* other) const {
    const VxV3d d = BvSub(other->centre, centre);
    return BvDot(d, d) <= other->radius * other->radius + radius * radius;
}

// Tests the endless line through a and b, since t is not limited to 0..1. With a at the origin, b
// at (1,0,0), centre (5,0.5,0) and radius 1, t is 5 and the squared distance 0.25, so it hits
// although the sphere lies far past b.
bool fysxBSphere::IntersectLine(const VxV3d* a, const VxV3d* b) const {
    const VxV3d d = BvSub(*b, *a);
    const float lengthSq = BvDot(d, d);
    if (lengthSq < kDegenerateSq) return false;
    const VxV3d toCentre = BvSub(centre, *a);
    const float t = BvDot(toCentre, d) / lengthSq;
    const VxV3d off = BvSub(toCentre, BvScale(d, t));
    return BvDot(off, off) <= radius * radius;
}

bool fysxBSphere::IntersectLineQuery(LineQuery* q, const VxV3d* offset) const {
    VxV3d s = *q->start;
    uint32_t moving = 0;
    // The offset moves the start alone while the end stays, so best and the hit point refer to the
    // segment from the moved start. An offset whose squared length is 1e-5 or less is ignored.
    if (offset && (q->flags & QueryMovingProxyClumps) && BvDot(*offset, *offset) > kDegenerateSq) {
        s = BvAdd(s, *offset);
        moving = 1;
    }
    const VxV3d d = BvSub(*q->end, s);
    const float lengthSq = BvDot(d, d);
    if (lengthSq < kDegenerateSq) return false;
    const VxV3d toCentre = BvSub(centre, s);
    const float r2 = radius * radius;
    const float t = BvDot(toCentre, d) / lengthSq;
    // A negative t puts the centre behind the start, so the segment can only touch the sphere if
    // the start is inside it. The test for t above 1 does the same at the end.
    if (t < 0 && BvDot(toCentre, toCentre) > r2) return false;
    const VxV3d fromEnd = BvSub(centre, *q->end);
    if (t > 1 && BvDot(fromEnd, fromEnd) > r2) return false;
    const VxV3d off = BvSub(BvAdd(s, BvScale(d, t)), centre);
    if (BvDot(off, off) > r2) return false;
    float x0 = 0, x1 = 0;
    // Solves for the x where s + d * x lies on the surface. From the origin to (10,0,0), with
    // centre (5,0,0) and radius 1, that is 100x² - 100x + 24 = 0, with roots 0.4 and 0.6; the
    // smaller is the entry, at (4,0,0). With the start inside the sphere, the smaller root is
    // negative.
    SolveQuadratic(&x0, &x1, lengthSq, -2.0f * BvDot(d, toCentre), BvDot(toCentre, toCentre) - r2);
    const float x = x0 < x1 ? x0 : x1;
    // The entry point is written whatever the query's best already was.
    q->best = x;
    q->hitPoint = BvAdd(s, BvScale(d, x));
    q->hitNormal = BvUnit(BvSub(q->hitPoint, centre));
    q->hitWhileMoving = moving;
    return true;
}

bool fysxBSphere::OverlapsSegment(const CapsuleQuery* q) const {
    const VxV3d& a = *q->start;
    const VxV3d& b = *q->end;
    const VxV3d d = BvSub(b, a);
    const VxV3d toCentre = BvSub(centre, a);
    const float r2 = radius * radius;
    const float lengthSq = BvDot(d, d);
    // A segment of zero length is tested as a point, with t at 0, where the line tests reject it.
    const float t = lengthSq > 0 ? BvDot(toCentre, d) / lengthSq : 0.0f;
    if (t < 0 && BvDot(toCentre, toCentre) > r2) return false;
    const VxV3d fromEnd = BvSub(centre, b);
    if (t > 1 && BvDot(fromEnd, fromEnd) > r2) return false;
    const VxV3d off = BvSub(centre, BvAdd(a, BvScale(d, t)));
    return BvDot(off, off) <= r2;
}

bool fysxBSphere::IntersectSegment(CapsuleQuery* q) const {
    const VxV3d& a = *q->start;
    const VxV3d& b = *q->end;
    const VxV3d d = BvSub(b, a);
    const VxV3d toCentre = BvSub(centre, a);
    const float r2 = radius * radius;
    const float lengthSq = BvDot(d, d);
    float t = lengthSq > 0 ? BvDot(toCentre, d) / lengthSq : 0.0f;
    if (t < 0 && BvDot(toCentre, toCentre) > r2) return false;
    const VxV3d fromEnd = BvSub(centre, b);
    if (t > 1 && BvDot(fromEnd, fromEnd) > r2) return false;
    // Clamping gives the segment's nearest point to the centre. For a segment from the origin to
    // (4,0,0), centre (6,0,0) and radius 3, t goes from 1.5 to 1, the normal is (-1,0,0) and the
    // contact point (3,0,0).
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const VxV3d v = BvSub(BvAdd(a, BvScale(d, t)), centre);
    if (BvDot(v, v) > r2) return false;
    // If the segment passes through the centre, v is zero, so the normal stays zero and the
    // contact point is the centre itself.
    const VxV3d n = BvUnit(v);
    q->contactFraction = t;
    q->contactNormal = n;
    q->contactPoint = BvAdd(centre, BvScale(n, radius));
    q->spare = 0;
    return true;
}

// A point on a face is outside, so a box with a zero half extent contains nothing.
bool fysxAABB::ContainsPointStrict(const VxV3d* p) const {
    const VxV3d d = BvSub(*p, centre);
    return std::fabs(d.x) < halfExtents.x && std::fabs(d.y) < halfExtents.y && std::fabs(d.z) < halfExtents.z;
}

void ExpandToInclude(fysxBSphere* s, const fysxBSphere* other) {
    if (s->radius <= 0) {
        s->centre = other->centre;
        s->radius = other->radius;
        return;
    }
    if (other->radius <= 0) return;
    if (s->centre.x == other->centre.x && s->centre.y == other->centre.y && s->centre.z == other->centre.z) {
        if (other->radius > s->radius) s->radius = other->radius;
        return;
    }
    const VxV3d toOther = BvSub(other->centre, s->centre);
    const float d = std::sqrt(BvDot(toOther, toOther));
    if (other->radius >= d + s->radius) {
        s->centre = other->centre;
        s->radius = other->radius;
        return;
    }
    if (s->radius >= d + other->radius) return;
    // Neither sphere contains the other here, so d is above zero. Radius 1 at x = 0 and radius 2
    // at x = 4 give f = 2.5, so the result has radius 3.5 at x = 2.5 and spans -1 to 6, the far
    // sides of both.
    const float f = (d - s->radius + other->radius) * 0.5f;
    s->radius += f;
    s->centre = BvAdd(s->centre, BvScale(toOther, f / d));
}

bool ComputeClumpBoundingSphere(VpClump* clump, fysxBSphere* out) {
    fysxBSphere all;
    VpClumpEachAtomic(
        clump,
        [](VpAtomic* atomic, void* data) -> VpAtomic* {
            const VxSphere* sphere = VpAtomicGetWorldBoundingSphere(atomic);
            if (sphere) {
                const fysxBSphere one(sphere->centre, sphere->radius);
                ExpandToInclude(static_cast<fysxBSphere*>(data), &one);
            }
            return atomic;
        },
        &all);
    // No atomic gave a sphere with a positive radius, and out is left unwritten.
    if (all.radius <= 0) return false;
    out->centre = all.centre;
    out->radius = all.radius;
    return true;
}

// The drag term opposes the velocity in proportion to it: 10 along x gives an acceleration of
// -0.975 there. The acceleration is written before velocity is copied, so the two must not be the
// same object.
void InitBallisticState(const VxV3d* position, const VxV3d* velocity, VxV3d* acceleration, VxV3d* velocityOut,
                        VxV3d* positionOut) {
    constexpr float kDrag = 0.0975f;
    *acceleration = {-kDrag * velocity->x, 0.5f * FysxGravity - kDrag * velocity->y, -kDrag * velocity->z};
    *velocityOut = *velocity;
    *positionOut = *position;
}

}  // namespace VXS::fysx
