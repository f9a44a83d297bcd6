// Bounding volumes of the physics objects: a sphere that every object
// carries (the prefilter of every query) and an axis-aligned box for the
// hero's probe volumes, with the free functions that grow a sphere, bound a
// clump and start a thrown object.
//
// Every sphere-against-sphere prefilter here compares the squared distance
// of the centres with the sum of the squared radii, not with the square of
// their sum: two unit spheres 1.5 apart do not "overlap" although they do.
#pragma once

#include "plcore/vxtypes.h"

struct VpClump;

namespace VXS::fysx {

struct LineQuery;
struct CapsuleQuery;

class fysxBSphere {
public:
    fysxBSphere() = default;
    fysxBSphere(const VxV3d& c, float r) : centre(c), radius(r) {}
    fysxBSphere(const fysxBSphere& other) = default;
    fysxBSphere& operator=(const fysxBSphere& other) = default;
    virtual ~fysxBSphere() = default;

    // |p - centre|^2 <= radius^2.
    virtual bool ContainsPoint(const VxV3d* p) const;
    // |other.centre - centre|^2 <= other.radius^2 + radius^2.
    virtual bool OverlapsSphere(const fysxBSphere* other) const;
    // The infinite line through a and b passes within `radius` of `centre`;
    // false when a and b (nearly) coincide.
    virtual bool IntersectLine(const VxV3d* a, const VxV3d* b) const;
    // Entry of the segment q.start-q.end into the sphere, written into q
    // (best, hitPoint, hitNormal, hitWhileMoving) without comparing it with
    // the best the query already held. With `offset` and the moving-proxy
    // flag the segment starts at start + offset (a proxy's motion since its
    // previous pose). A segment that starts inside enters behind its start:
    // best is then negative.
    virtual bool IntersectLineQuery(LineQuery* q, const VxV3d* offset) const;
    // The segment q.start-q.end passes within `radius` of `centre`.
    virtual bool OverlapsSegment(const CapsuleQuery* q) const;
    // Contact of that segment with the sphere, written into q.
    virtual bool IntersectSegment(CapsuleQuery* q) const;

    VxV3d centre{0, 0, 0};
    float radius = 0;  // 0 or below: empty (for ExpandToInclude)
};

class fysxAABB : public fysxBSphere {
public:
    fysxAABB() = default;
    fysxAABB(const VxV3d& c, const VxV3d& half, float r) : fysxBSphere(c, r), halfExtents(half) {}

    // Strictly inside on every axis: a point on a face is outside.
    virtual bool ContainsPointStrict(const VxV3d* p) const;

    // Half sizes along x, y and z; users keep radius = |halfExtents|.
    VxV3d halfExtents{0, 0, 0};
};

// Grows `s` to enclose `other` (an empty `s` takes `other`).
void ExpandToInclude(fysxBSphere* s, const fysxBSphere* other);
// The sphere around every atomic of the clump; false (and `out` left as
// it was) when the clump has no atomic with a radius.
bool ComputeClumpBoundingSphere(VpClump* clump, fysxBSphere* out);
// The start state of a thrown object: air drag 0.0975 per second on every
// axis and half the physics gravity on y.
void InitBallisticState(const VxV3d* position, const VxV3d* velocity, VxV3d* acceleration, VxV3d* velocityOut,
                        VxV3d* positionOut);

}  // namespace VXS::fysx
