// The segment and ellipsoid clip test (see segmentellipsoid.h).
#include "hero/segmentellipsoid.h"

namespace VXS::hero {

namespace {

float EllipsoidDot(const VxV3d& u, const VxV3d& v) { return u.x * v.x + u.y * v.y + u.z * v.z; }

// A world point in the ellipsoid's unit space.
VxV3d EllipsoidUnitPoint(const VxMatrix& m, const VxV3d& x, float a, float b, float c) {
    const VxV3d d{x.x - m.pos.x, x.y - m.pos.y, x.z - m.pos.z};
    return {EllipsoidDot(d, m.right) / a, EllipsoidDot(d, m.up) / b, EllipsoidDot(d, m.at) / c};
}

}  // namespace

int32_t SegmentEllipsoidClip(const VxMatrix* matrix, SegmentRecord* segment, float a, float b, float c) {
    const VxMatrix& m = *matrix;
    const VxV3d s = EllipsoidUnitPoint(m, segment->start, a, b, c);
    const VxV3d e = EllipsoidUnitPoint(m, segment->end, a, b, c);
    const VxV3d d{e.x - s.x, e.y - s.y, e.z - s.z};
    const float dd = EllipsoidDot(d, d);
    // A segment of no length has no nearest point of a line: a miss.
    if (!(dd > 0)) return 0;
    const float t = -EllipsoidDot(d, s) / dd;
    const VxV3d q{s.x + t * d.x, s.y + t * d.y, s.z + t * d.z};
    if (EllipsoidDot(q, q) > 1 || t > 1 || t < 0) return 0;
    const float x = q.x * a, y = q.y * b, z = q.z * c;
    segment->end = {m.pos.x + m.right.x * x + m.up.x * y + m.at.x * z,
                    m.pos.y + m.right.y * x + m.up.y * y + m.at.y * z,
                    m.pos.z + m.right.z * x + m.up.z * y + m.at.z * z};
    return 1;
}

}  // namespace VXS::hero
