/*
 * Tests one triangle against a line segment, a sphere or an axis-aligned box by comparing signed
 * products, dividing only where a true length or ratio is needed. The three entry points don't
 * call one another; they share the small vector helpers in the unnamed namespace. Cheap rejections
 * run first, and the costlier edge work is left for triangles that survive them. The box test goes
 * from vertex outcodes to edge crossings and last to one box diagonal, each stage relying on the
 * earlier ones having given no answer.
 */
#include "vtintsec.h"

#include <cmath>

namespace {

inline VxV3d sub(const VxV3d &a, const VxV3d &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline VxReal dot(const VxV3d &a, const VxV3d &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline VxV3d cross(const VxV3d &a, const VxV3d &b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline VxV3d scale(const VxV3d &a, VxReal s) { return {a.x * s, a.y * s, a.z * s}; }

constexpr VxReal lineDetMin = 1e-8f;
constexpr VxReal lineTolerance = 1e-5f;

// Box outcodes: per axis one bit for beyond the maximum, one for below the
// minimum.
constexpr VxUInt32 outXSup = 1, outXInf = 2, outYSup = 4, outYInf = 8, outZSup = 16, outZInf = 32;

// Gives 0 for a point inside the box or on a face, since the comparisons are strict.
// edgeCrossesFace depends on the bit order: it takes bit / 2 as the axis and an even bit as the
// maximum side, so bit 3 is the minimum of y.
VxUInt32 outcode(const VxBBox &box, const VxV3d &p)
{
    VxUInt32 code = 0;
    if (p.x > box.sup.x) {
        code |= outXSup;
    } else if (p.x < box.inf.x) {
        code |= outXInf;
    }
    if (p.y > box.sup.y) {
        code |= outYSup;
    } else if (p.y < box.inf.y) {
        code |= outYInf;
    }
    if (p.z > box.sup.z) {
        code |= outZSup;
    } else if (p.z < box.inf.z) {
        code |= outZInf;
    }
    return code;
}

inline VxReal component(const VxV3d &v, int axis)
{
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// lo < num / d < hi, multiplied through by d (d is never 0 here).
inline bool strictlyBetween(VxReal lo, VxReal hi, VxReal num, VxReal d)
{
    // Multiplying by a negative d turns both inequalities round, hence the second form.
    return d > 0 ? lo * d < num && num < hi * d : lo * d > num && num > hi * d;
}

// Whether the edge a -> b crosses one of the faces on which its outcodes
// differ strictly inside that face's rectangle.
bool edgeCrossesFace(const VxBBox &box, const VxV3d &a, const VxV3d &b, VxUInt32 differing)
{
    const VxV3d e = sub(b, a);
    for (VxUInt32 bit = 0; bit < 6; bit++) {
        if (!(differing & (1u << bit))) {
            continue;
        }
        const int axis = int(bit / 2);
        const VxReal plane = component(bit % 2 == 0 ? box.sup : box.inf, axis);
        // A differing bit puts one end strictly beyond this plane and the other not, so d can't be
        // 0.
        const VxReal d = component(e, axis);
        // Crossing at t = n / d along the edge.
        const VxReal n = plane - component(a, axis);
        // u and w are the axes that span the face. The crossing must lie between the box's limits
        // on both, and one exactly on a box edge doesn't count.
        const int u = (axis + 1) % 3;
        const int w = (axis + 2) % 3;
        if (strictlyBetween(component(box.inf, u) - component(a, u),
                            component(box.sup, u) - component(a, u), n * component(e, u), d) &&
            strictlyBetween(component(box.inf, w) - component(a, w),
                            component(box.sup, w) - component(a, w), n * component(e, w), d)) {
            return true;
        }
    }
    return false;
}

inline bool oppositeSigns(VxReal a, VxReal b) { return (a > 0 && b < 0) || (a < 0 && b > 0); }

} // namespace

// Keeps the unknowns multiplied by det, so the single division waits until a hit is certain. For
// the triangle (0,0,0), (1,0,0), (0,1,0), a start of (0.25, 0.25, 1) and a delta of (0, 0, -2),
// det is 2, u and v are 0.5, t is 1 and the distance is 0.5. A miss leaves *distance unwritten.
VxBool VtIntersectLineTriangle(const VxV3d *lineStart, const VxV3d *lineDelta, const VxV3d *v0,
                               const VxV3d *v1, const VxV3d *v2, VxReal *distance)
{
    const VxV3d e1 = sub(*v1, *v0);
    const VxV3d e2 = sub(*v2, *v0);
    const VxV3d p = cross(*lineDelta, e2);
    const VxReal det = dot(e1, p);
    // det is minus the dot product of delta and the normal, so it is positive only when the
    // segment runs against the normal. The negated form also rejects a NaN.
    if (!(det > lineDetMin)) {
        return 0;
    }
    // u, v and t carry the factor det, so the tolerance must carry it too.
    const VxReal tol = det * lineTolerance;
    const VxReal lo = -tol;
    const VxReal hi = det + tol;
    const VxV3d s = sub(*lineStart, *v0);
    const VxReal u = dot(s, p);
    if (u < lo || u > hi) {
        return 0;
    }
    const VxV3d q = cross(s, e1);
    const VxReal v = dot(*lineDelta, q);
    if (v < lo || u + v > hi) {
        return 0;
    }
    const VxReal t = dot(e2, q);
    if (t < lo || t > hi) {
        return 0;
    }
    *distance = t / det;
    return 1;
}

VxBool VtIntersectSphereTriangle(const VxSphere *sphere, const VxV3d *v0, const VxV3d *v1,
                                 const VxV3d *v2, VxV3d *normal, VxReal *distance)
{
    const VxReal r = sphere->radius;
    const VxV3d R[3] = {sub(*v0, sphere->centre), sub(*v1, sphere->centre),
                        sub(*v2, sphere->centre)};
    for (int axis = 0; axis < 3; axis++) {
        const VxReal a = component(R[0], axis);
        const VxReal b = component(R[1], axis);
        const VxReal c = component(R[2], axis);
        if (a >= 0 && b >= 0 && c >= 0 && a - r >= 0 && b - r >= 0 && c - r >= 0) {
            return 0;
        }
        if (a < 0 && b < 0 && c < 0 && a + r < 0 && b + r < 0 && c + r < 0) {
            return 0;
        }
    }
    VxV3d n = cross(sub(*v1, *v0), sub(*v2, *v0));
    const VxReal nn = dot(n, n);
    // A zero area has no normal to scale. Leaving here also keeps the edge vectors E below from
    // being zero when they are divided by.
    if (nn <= 0) {
        return 0;
    }
    n = scale(n, 1.0f / std::sqrt(nn));
    *normal = n;
    const VxReal d = dot(R[0], n);
    *distance = -d;
    if (d < -r || d > r) {
        return 0;
    }
    const VxReal rr = r * r;
    const VxReal len[3] = {dot(R[0], R[0]), dot(R[1], R[1]), dot(R[2], R[2])};
    if (len[0] <= rr || len[1] <= rr || len[2] <= rr) {
        return 1;
    }
    // The vertex nearest the centre: when every other vertex lies beyond the
    // plane through it square to the centre's direction, the triangle misses.
    int nearest;
    if (len[0] < len[1]) {
        nearest = len[2] < len[0] ? 2 : 0;
    } else {
        nearest = len[2] < len[1] ? 2 : 1;
    }
    const VxV3d &X = R[nearest];
    const VxV3d &Y = R[(nearest + 1) % 3];
    const VxV3d &Z = R[(nearest + 2) % 3];
    // A dot(X, Y) above X's squared length puts Y beyond that plane. X is already known to be
    // outside the sphere, so the whole triangle is then farther from the centre than the radius.
    if (len[nearest] < dot(X, Y) && len[nearest] < dot(X, Z)) {
        return 0;
    }
    // Each edge: when the edge's line passes outside the sphere and the
    // third vertex lies beyond it, the triangle misses.
    for (int i = 0; i < 3; i++) {
        const VxV3d &A = R[i];
        const VxV3d &B = R[(i + 1) % 3];
        const VxV3d &C = R[(i + 2) % 3];
        const VxV3d E = sub(B, A);
        // Q is the point of the edge's line nearest the centre. With r = 1, Q = (2, 0, 0) and C =
        // (3, 1, 0), qq is 4 and dot(Q, C) is 6, so the plane through the edge square to Q parts
        // triangle and sphere.
        const VxV3d Q = sub(A, scale(E, dot(E, A) / dot(E, E)));
        const VxReal qq = dot(Q, Q);
        if (qq > rr && qq < dot(Q, C)) {
            return 0;
        }
    }
    return 1;
}

VxBool VtIntersectTriangleBox(const VxBBox *box, const VxV3d *v0, const VxV3d *v1, const VxV3d *v2)
{
    const VxUInt32 c0 = outcode(*box, *v0);
    const VxUInt32 c1 = outcode(*box, *v1);
    const VxUInt32 c2 = outcode(*box, *v2);
    if (c0 == 0 || c1 == 0 || c2 == 0) {
        return 1;
    }
    // A bit common to all three means that they lie beyond the same face.
    if (c0 & c1 & c2) {
        return 0;
    }
    struct Edge {
        const VxV3d *a, *b;
        VxUInt32 ca, cb;
    };
    const Edge edges[3] = {{v0, v1, c0, c1}, {v0, v2, c0, c2}, {v1, v2, c1, c2}};
    for (const Edge &e : edges) {
        if ((e.ca & e.cb) == 0 && edgeCrossesFace(*box, *e.a, *e.b, e.ca ^ e.cb)) {
            return 1;
        }
    }
    // No vertex inside and no edge through a face: the triangle touches the
    // box only if a box diagonal passes through it. Take the diagonal that
    // runs most nearly along the normal.
    const VxV3d e1 = sub(*v1, *v0);
    const VxV3d e2 = sub(*v2, *v0);
    const VxV3d n = cross(e1, e2);
    // The flips match the diagonal's signs to the normal's: for n = (1, -2, 3) only y flips and D
    // runs (+, -, +), so the terms of dot(D, n) add up instead of cancelling.
    const bool flipY = oppositeSigns(n.y, n.x);
    const bool flipZ = oppositeSigns(n.z, n.x);
    const VxV3d start = {box->inf.x, flipY ? box->sup.y : box->inf.y,
                         flipZ ? box->sup.z : box->inf.z};
    const VxV3d end = {box->sup.x, flipY ? box->inf.y : box->sup.y,
                       flipZ ? box->inf.z : box->sup.z};
    const VxV3d D = sub(end, start);
    const VxV3d S = sub(start, *v0);
    // w / F is where the diagonal meets the triangle's plane; v / F and o / F are the weights of
    // v1 and v2 there. Comparing with 0 and F saves the division. A negative F reverses the
    // comparisons, and F = 0 answers 0.
    const VxReal F = -dot(D, n);
    const VxReal w = dot(S, n);
    const VxV3d g = cross(S, D);
    const VxReal v = dot(e2, g);
    const VxReal o = -dot(e1, g);
    if (F < 0) {
        return w < 0 && F < w && v < 0 && F < v && o < 0 && F < v + o;
    }
    return w > 0 && F > w && v > 0 && F > v && o > 0 && F > v + o;
}
