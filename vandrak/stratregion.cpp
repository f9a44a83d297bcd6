/*
 * Tests, measures and moves positions against an area whose shape is chosen by mType, and walks
 * waypoint chains to their ends. The bounds mMin and mMax serve each shape: boxes use them
 * directly, circles, cylinders and spheres derive a centre and radius from them, and polygons use
 * them to rule out points before their edges are walked. Inside is the basic test, on which
 * LineInside and GetRandomPos build, while projection and distance switch on the type themselves.
 * The region is never written, so its queries need no order of calls.
 */
#include "stratregion.h"

#include <cmath>
#include <cstdlib>

using MathLib::Vec3f;

namespace {

// A uniform fraction in [0, 1) from the runtime's generator.
float RegionRandomFraction() { return float(std::rand()) * (1.0f / 2147483648.0f); }

// Draws for a region that has no interior end here.
constexpr int kRandomPosTries = 10000;

// The squared distance no measure reaches.
constexpr float kFar = 1e11f;

// The result is never negative: for the range 2 to 5, 1 gives 1, 7 gives 2 and 3 gives 0.
float Excess(float v, float lo, float hi) {
    if (v < lo) return lo - v;
    if (v > hi) return v - hi;
    return 0.0f;
}

float Clamp(float v, float lo, float hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

}  // namespace

// Both ends count as inside, so a point that Clamp has put on a face passes this test.
bool CStratRegion::InsideXZBox(float x, float z) const {
    return mMin.x <= x && x <= mMax.x && mMin.z <= z && z <= mMax.z;
}

float CStratRegion::ExcessY(float y) const { return Excess(y, mMin.y, mMax.y); }

void CStratRegion::ClampY(Vec3f& p) const { p.y = Clamp(p.y, mMin.y, mMax.y); }

bool CStratRegion::Inside(const Vec3f& p) const {
    switch (mType) {
    case kFlatBox: return InsideXZBox(p.x, p.z);
    case kBox: return InsideXZBox(p.x, p.z) && InsideY(p.y);
    case kCircle:
    case kCylinder: {
        // The radius comes from the x extent alone: bounds of 0 to 10 in x and 0 to 4 in z give
        // radius 5 about (5, 2). Comparing squares avoids a root.
        float dx = p.x - CentreX(), dz = p.z - CentreZ(), r = Radius();
        return dx * dx + dz * dz <= r * r && (mType == kCircle || InsideY(p.y));
    }
    case kSphere: {
        Vec3f d = p - Centre();
        float r = Radius();
        return d.LengthSq() <= r * r;
    }
    case kFreeform:
    case kFreeformHeight:
        // The box test runs first because it is cheap; a polygon point beyond mMin and mMax
        // therefore adds no area here.
        return InsideXZBox(p.x, p.z) && InsideFreeform2D(p.x, p.z) && (mType == kFreeform || InsideY(p.y));
    // An unknown type contains nothing, so GetRandomPos uses up its tries and falls back to the
    // centre.
    default: return false;
    }
}

bool CStratRegion::LineInside(const Vec3f& from, const Vec3f& to) const {
    if (mType == kFreeform || mType == kFreeformHeight)
        return Inside(to) && LineInsideFreeform(from.x, from.z, to.x, to.z);
    // For the other types the start plays no part: a way that begins outside and ends inside
    // passes.
    return Inside(to);
}

// Crossings of a ray along +x from P with the edges; points on the boundary
// count as inside.
bool CStratRegion::InsideFreeform2D(float x, float z) const {
    // Null when there are no points, but then the loop does not run and the result is false.
    const Vec3f* pts = Points();
    int n = mPointCount;
    int crossings = 0;
    for (int i = 0; i < n; ++i) {
        // The first point is paired with the last, which closes the polygon without a repeated end
        // point.
        const Vec3f& a = pts[i == 0 ? n - 1 : i - 1];
        const Vec3f& b = pts[i];
        if (b.x == x && b.z == z) return true;
        // An edge lying along the ray has no single crossing, so a point on it is answered here.
        if (a.z == z && b.z == z && ((a.x < x && x <= b.x) || (b.x < x && x <= a.x))) return true;
        int c;
        // An end at exactly the ray's z counts only if the edge's other end has a smaller z. A
        // boundary passing through that vertex then counts once, and one that merely touches it
        // counts zero or two times, which keeps the parity right.
        if (x <= a.x && a.z == z && b.z < z) {
            c = 1;
        } else if (x <= b.x && b.z == z && a.z < z) {
            c = 1;
        } else if (!((a.z < z && z <= b.z) || (b.z < z && z <= a.z))) {
            c = 0;
        } else if (x <= a.x && x <= b.x) {
            c = 1;
        } else if (x > a.x && x > b.x) {
            c = 0;
        } else {
            // The point's x lies between the ends, so the side of the edge decides. Ordering the
            // ends by z makes the sign independent of edge direction. With lo (0, 0) and hi (4,
            // 4), the point (1, 2) gives -2 + 6 = 4 and counts; (3, 2) gives -4 and does not.
            const Vec3f& lo = a.z < b.z ? a : b;
            const Vec3f& hi = a.z < b.z ? b : a;
            c = (lo.x - x) * (hi.z - z) - (hi.x - x) * (lo.z - z) >= 0.0f ? 1 : 0;
        }
        crossings += c;
    }
    return (crossings & 1) != 0;
}

bool CStratRegion::LineInsideFreeform(float x1, float z1, float x2, float z2) const {
    float dx = x2 - x1, dz = z2 - z1;
    float len = std::sqrt(dx * dx + dz * dz);
    // Avoids dividing by a zero length; so short a way is accepted without looking at the edges.
    if (len <= 0.0001f) return true;
    // The start is moved off a boundary it may lie on.
    float sx = x1 + dx * 0.0001f / len, sz = z1 + dz * 0.0001f / len;
    float ex = x2 - sx, ez = z2 - sz;
    const Vec3f* pts = Points();
    int n = mPointCount;
    for (int i = 0; i < n; ++i) {
        const Vec3f& a = pts[i == 0 ? n - 1 : i - 1];
        const Vec3f& b = pts[i];
        float Ex = b.x - a.x, Ez = b.z - a.z;
        // Zero when the way and the edge are parallel or the edge has no length; the division
        // below needs it nonzero.
        float den = ex * Ez - ez * Ex;
        if (den == 0.0f) continue;
        // Here t is the fraction along the way and u the fraction along the edge. A way from (0,
        // 0) to (4, 0) against an edge from (2, -1) to (2, 3) gives t = 0.5 and u = 0.25, a
        // crossing.
        float t = ((sz - a.z) * Ex - (sx - a.x) * Ez) / den;
        float u = ((sz - a.z) * ex - (sx - a.x) * ez) / den;
        if (0.0f <= t && t <= 1.0f && 0.0f <= u && u <= 1.0f) return false;
    }
    return true;
}

// Starts from the nearest vertex and replaces it with an edge foot that is nearer and passes the
// line test. The outputs are written only at the end, since the search measures from them
// throughout.
void CStratRegion::ForceInsideFreeform(float ox, float oz, float& x, float& z) const {
    if (InsideFreeform2D(x, z)) return;
    const Vec3f* pts = Points();
    int n = mPointCount;
    // With no points the result stays at the origin (ox, oz).
    float cx = ox, cz = oz, best = kFar;
    for (int i = 0; i < n; ++i) {
        float dx = pts[i].x - x, dz = pts[i].z - z;
        float d = dx * dx + dz * dz;
        if (d < best) {
            cx = pts[i].x;
            cz = pts[i].z;
            best = d;
        }
    }
    // The line through the origin and the point, from its mirror R = 2O - P.
    float rx = 2.0f * ox - x, rz = 2.0f * oz - z;
    float sx = x - rx, sz = z - rz;
    // With the origin at the point itself the line has no direction and den would be zero for each
    // edge, so the line test is dropped and the nearest boundary point wins.
    bool fromPoint = x == ox && z == oz;
    for (int i = 0; i < n; ++i) {
        const Vec3f& a = pts[i == 0 ? n - 1 : i - 1];
        const Vec3f& b = pts[i];
        float Ex = b.x - a.x, Ez = b.z - a.z;
        float len2 = Ex * Ex + Ez * Ez;
        if (len2 == 0.0f) continue;  // a repeated point: its vertex was measured
        // The perpendicular foot as a fraction along the edge: for (0, 0) to (10, 0) and the point
        // (4, 3), t is 0.4 and the foot (4, 0). Outside 0 to 1 the nearest place is a vertex,
        // already measured.
        float t = ((x - a.x) * Ex + (z - a.z) * Ez) / len2;
        if (!(0.0f <= t && t <= 1.0f)) continue;
        float fx = a.x + t * Ex, fz = a.z + t * Ez;
        float d = (fx - x) * (fx - x) + (fz - z) * (fz - z);
        if (!(d < best)) continue;
        if (!fromPoint) {
            float den = sx * Ez - sz * Ex;
            if (den == 0.0f) continue;
            // Where the line meets the edge, as a fraction along it. The position along the line
            // is not limited, so an edge beyond either end still qualifies, but one the line
            // misses is refused even if its foot is nearer.
            float u = ((rz - a.z) * sx - (rx - a.x) * sz) / den;
            if (!(0.0f <= u && u <= 1.0f)) continue;
        }
        cx = fx;
        cz = fz;
        best = d;
    }
    x = cx;
    z = cz;
}

float CStratRegion::FreeformDistSq(float x, float z) const {
    const Vec3f* pts = Points();
    int n = mPointCount;
    float best = kFar;
    for (int i = 0; i < n; ++i) {
        float dx = pts[i].x - x, dz = pts[i].z - z;
        best = std::fmin(best, dx * dx + dz * dz);
    }
    for (int i = 0; i < n; ++i) {
        const Vec3f& a = pts[i == 0 ? n - 1 : i - 1];
        const Vec3f& b = pts[i];
        float Ex = b.x - a.x, Ez = b.z - a.z;
        float len2 = Ex * Ex + Ez * Ez;
        if (len2 == 0.0f) continue;
        float t = ((x - a.x) * Ex + (z - a.z) * Ez) / len2;
        if (!(0.0f <= t && t <= 1.0f)) continue;
        float fx = a.x + t * Ex - x, fz = a.z + t * Ez - z;
        best = std::fmin(best, fx * fx + fz * fz);
    }
    return best;
}

float CStratRegion::FreeformDist(float x, float z) const {
    // FreeformDistSq measures to the boundary from either side, so inside points must be answered
    // first.
    if (InsideFreeform2D(x, z)) return 0.0f;
    return std::sqrt(FreeformDistSq(x, z));
}

void CStratRegion::ForceInsideCircle(float& x, float& z) const {
    float cx = CentreX(), cz = CentreZ(), r = Radius();
    float dx = x - cx, dz = z - cz;
    float d = std::sqrt(dx * dx + dz * dz);
    // Being farther out than the radius also means d is not zero when dividing. With centre (0, 0)
    // and radius 5, (6, 8) has d = 10 and moves to (3, 4).
    if (r < d) {
        x = cx + dx * r / d;
        z = cz + dz * r / d;
    }
}

void CStratRegion::ForceInsideSphere(Vec3f& p) const {
    Vec3f c = Centre();
    float r = Radius();
    float d = (p - c).Length();
    if (r < d) p = c + (p - c) * (r / d);
}

// The flat types leave y as it was; the types with height clamp it separately from x and z.
void CStratRegion::ForceInsideFrom(float ox, float oz, Vec3f& p) const {
    switch (mType) {
    case kFlatBox:
    case kBox:
        p.x = Clamp(p.x, mMin.x, mMax.x);
        p.z = Clamp(p.z, mMin.z, mMax.z);
        if (mType == kBox) ClampY(p);
        break;
    case kCircle:
    case kCylinder:
        ForceInsideCircle(p.x, p.z);
        if (mType == kCylinder) ClampY(p);
        break;
    case kSphere: ForceInsideSphere(p); break;
    case kFreeform:
    case kFreeformHeight:
        ForceInsideFreeform(ox, oz, p.x, p.z);
        if (mType == kFreeformHeight) ClampY(p);
        break;
    default: break;
    }
}

// The origin is copied by value before p changes, and equals p, which selects the search without a
// line test.
void CStratRegion::ForceInside(Vec3f& p) const { ForceInsideFrom(p.x, p.z, p); }

void CStratRegion::ForceInside(const Vec3f& from, Vec3f& p) const { ForceInsideFrom(from.x, from.z, p); }

float CStratRegion::BoxDistance(const Vec3f& p, bool withY) const {
    float ex = Excess(p.x, mMin.x, mMax.x), ez = Excess(p.z, mMin.z, mMax.z);
    float ey = withY ? ExcessY(p.y) : 0.0f;
    return std::sqrt(ex * ex + ey * ey + ez * ez);
}

float CStratRegion::Distance(const Vec3f& p) const {
    switch (mType) {
    case kFlatBox: return BoxDistance(p, false);
    case kBox: return BoxDistance(p, true);
    case kCircle:
    case kCylinder: {
        float dx = p.x - CentreX(), dz = p.z - CentreZ();
        // Negative inside the circle, hence the floor at 0. For a cylinder, 3 beyond the radius
        // and 4 above the top combine to 5.
        float out = std::fmax(0.0f, std::sqrt(dx * dx + dz * dz) - Radius());
        if (mType == kCircle) return out;
        float ey = ExcessY(p.y);
        return std::sqrt(out * out + ey * ey);
    }
    case kSphere: return std::fmax(0.0f, (p - Centre()).Length() - Radius());
    case kFreeform: return FreeformDist(p.x, p.z);
    case kFreeformHeight: {
        float d = FreeformDist(p.x, p.z), ey = ExcessY(p.y);
        return std::sqrt(d * d + ey * ey);
    }
    default: return 0.0f;
    }
}

bool CStratRegion::Near(const Vec3f& p, float range) const {
    // The bounding box rules out a far point before the polygon is walked.
    if ((mType == kFreeform || mType == kFreeformHeight) && BoxDistance(p, mType == kFreeformHeight) > range)
        return false;
    return Distance(p) <= range;
}

void CStratRegion::GetRandomPos(Vec3f& p) const {
    bool height = mType == kBox || mType == kCylinder || mType == kFreeformHeight;
    // Height is independent of x and z in these types, so one draw is enough. A sphere needs a new
    // y on each try because its test depends on all three.
    if (height) p.y = mMin.y + (mMax.y - mMin.y) * RegionRandomFraction();
    for (int i = 0; i < kRandomPosTries; ++i) {
        p.x = mMin.x + (mMax.x - mMin.x) * RegionRandomFraction();
        p.z = mMin.z + (mMax.z - mMin.z) * RegionRandomFraction();
        if (mType == kSphere) p.y = mMin.y + (mMax.y - mMin.y) * RegionRandomFraction();
        // Keeping only draws that pass the test spreads the positions evenly over the shape rather
        // than crowding them near its centre.
        if (Inside(p)) return;
    }
    // The centre of the bounds, which for a polygon with a notch may lie outside the polygon.
    Vec3f c = Centre();
    p.x = c.x;
    p.z = c.z;
    if (height || mType == kSphere) p.y = c.y;
}

// Ends only at a node with no previous link, so the chain must not be a closed ring.
CWayPoint* CWayPoint::GetFirst() {
    CWayPoint* w = this;
    while (CWayPoint* p = w->Prev()) w = p;
    return w;
}

CWayPoint* CWayPoint::GetLast() {
    CWayPoint* w = this;
    while (CWayPoint* n = w->Next()) w = n;
    return w;
}
