// The hit-volume test of the hero's targeting: a line segment against an
// ellipsoid placed by a matrix. The segment record passes from test to test
// (a soldier tests the aim segment against the ellipsoids of several
// bones), so a hit shortens it and a later test can only hit nearer.
#pragma once

#include <cstdint>

#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"

namespace VXS::hero {

// A segment from `start` to `end`; a hit replaces `end`.
struct SegmentRecord {
    VxV3d start;
    VxV3d end;
};

// The ellipsoid's axes are the matrix's rows right, up and at (expected
// orthonormal), its centre the position row; its radii `a` along right,
// `b` along up and `c` along at (all nonzero).
//
// In the ellipsoid's unit space the point of the segment's line nearest the
// centre is found (parameter t from start to end). It hits when that point
// lies inside or on the unit sphere and 0 <= t <= 1: the segment's end then
// becomes that point (the deepest point, not where the segment enters the
// surface) and the result is 1. Otherwise, and for a segment of zero
// length, the result is 0 and the record is unchanged. A segment that ends
// inside the volume before its deepest point, or starts past it, misses.
int32_t SegmentEllipsoidClip(const VxMatrix* matrix, SegmentRecord* segment, float a, float b, float c);

}  // namespace VXS::hero
