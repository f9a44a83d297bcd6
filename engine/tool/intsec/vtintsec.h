// Exact primitive/triangle tests: line segment, sphere and axis-aligned box
// against one triangle. Pure functions of their arguments in single
// precision: no state, no allocation, no errors. A triangle is its three
// vertices P0, P1, P2 in that order; its normal is (P1 - P0) x (P2 - P0).
#pragma once

#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"

// The segment start .. start + delta against a triangle, seen from the side
// its normal points to only (back sides, parallel lines and degenerate
// triangles never hit). The ends and edges admit a tolerance of 1e-5
// relative to the triangle. On a hit *distance is the parameter of the
// crossing, 0 at the start and 1 at the end; answers 1 on a hit, else 0.
VxBool VtIntersectLineTriangle(const VxV3d *lineStart, const VxV3d *lineDelta, const VxV3d *v0,
                               const VxV3d *v1, const VxV3d *v2, VxReal *distance);

// A sphere against a triangle; answers 1 on a hit, else 0. Once the
// triangle's plane is reached, *normal is its unit normal and *distance the
// signed distance of the centre from the plane (positive on the side the
// normal points to), hit or not. A triangle lying wholly beyond the sphere
// along one axis is rejected first, even when a vertex touches the sphere
// exactly; degenerate triangles are rejected.
VxBool VtIntersectSphereTriangle(const VxSphere *sphere, const VxV3d *v0, const VxV3d *v1,
                                 const VxV3d *v2, VxV3d *normal, VxReal *distance);

// An axis-aligned box against a triangle: 1 when the triangle touches the
// box (vertices on its faces count as inside), else 0. No divisions.
VxBool VtIntersectTriangleBox(const VxBBox *box, const VxV3d *v0, const VxV3d *v1, const VxV3d *v2);
