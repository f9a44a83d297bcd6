// The ground, push-out and slope probes.
#include <cmath>

#include "hero/heroprobe.h"
#include "hero/heroprobeinternal.h"

namespace VXS::hero {

using namespace probe;

namespace {

// The ground evaluator in coordinates scaled by the cylinder's semi-axes,
// where the cylinder is the unit one. `keepSurface` records the surface
// word of the triangle that gave the best height.
template <bool keepSurface>
void GroundEvaluator(const VxV3d local[3], HeroProbe* p, const ProbeTriangle* t) {
    // Dividing x and z by the radii turns the footprint into the unit circle; y is not scaled, so
    // the heights found below need no conversion back.
    const VxV3d P[3] = {{local[0].x / p->radiusX, local[0].y, local[0].z / p->radiusZ},
                        {local[1].x / p->radiusX, local[1].y, local[1].z / p->radiusZ},
                        {local[2].x / p->radiusX, local[2].y, local[2].z / p->radiusZ}};
    const VxV3d E[3] = {Sub(P[1], P[0]), Sub(P[2], P[1]), Sub(P[0], P[2])};
    const VxV3d n = Normalised(Cross(E[0], E[1]));
    const float planeD = Dot(n, P[0]);
    auto inside = [&](float u, float w) {
        // A point on an edge counts as inside. The sign fits the winding of upward-facing
        // triangles, so for a downward-facing one no point passes.
        for (int i = 0; i < 3; ++i)
            if (E[i].x * (w - P[i].z) - E[i].z * (u - P[i].x) > 0) return false;
        return true;
    };
    // Divides by n.y, so callers rule out vertical faces first.
    auto planeHeight = [&](float u, float w) { return (planeD - n.x * u - n.z * w) / n.y; };
    auto candidate = [&](float y) {
        // The strict comparison keeps the earlier triangle's surface when two reach the same
        // height.
        if (y > p->bestHeight) {
            p->bestHeight = y;
            if (keepSurface) p->surface = t->surface;
        }
    };

    if (n.y != 0) {
        if (inside(0, 0)) candidate(planeHeight(0, 0));
        const float dl = std::sqrt(n.x * n.x + n.z * n.z);
        if (dl != 0) {
            // For an upward normal, this is the uphill direction, where the plane is highest on
            // the rim. With n = (0.6, 0.8, 0) through the origin it is (-1, 0) and the height is
            // 0.6 / 0.8 = 0.75. A level plane has no uphill, and the axis point already covers it.
            const float du = -n.x / dl, dw = -n.z / dl;
            if (inside(du, dw)) candidate(planeHeight(du, dw));
        }
    }

    VxV3d Q[kSlabClipCorners];
    const int32_t count = ProbeClipToSlab(Q, &p->box, P);
    for (int32_t i = 0; i < count; ++i) {
        const float r2 = Q[i].x * Q[i].x + Q[i].z * Q[i].z;
        if (r2 <= 1) {
            candidate(Q[i].y);
        } else if (n.y != 0) {
            const float r = std::sqrt(r2);
            // A corner beyond the rim is pulled back along its radius to the circle, and the
            // plane's height is taken there if the triangle covers that point.
            const float du = Q[i].x / r, dw = Q[i].z / r;
            if (inside(du, dw)) candidate(planeHeight(du, dw));
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        const VxV3d& a = Q[i];
        const VxV3d e = Sub(Q[(i + 1) % count], a);
        const float B = e.x * e.x + e.z * e.z;
        if (!(B > 0)) continue;
        const float F = e.x * a.x + e.z * a.z;
        const float G = -F / B;
        // G is where the edge passes closest to the axis and d2 the squared distance there. From x
        // = -2 to 2 along z = 0: B = 16, F = -8, G = 0.5, d2 = 0 and H = 0.25, so the circle is
        // crossed at s = 0.25 and 0.75.
        const float d2 = a.x * a.x + a.z * a.z + G * F;
        if (d2 > 1) continue;
        const float H = std::sqrt((1 - d2) / B);
        for (const float s : {G - H, G + H})
            if (s >= 0 && s <= 1) candidate(a.y + s * e.y);
    }
}

float RunGround(const VxMatrix* frame, fysx::TriangleSurface* surfaceOut, float r, float yLow, float yHigh,
                ProbeEvaluator evaluator) {
    HeroProbe p = MakeHeroProbe(frame, VxBBox{{r, yHigh, r}, {-r, yLow, -r}}, evaluator);
    // The search starts at yLow, so a return of yLow can also mean that no ground was found.
    p.bestHeight = yLow;
    p.radiusX = r;
    p.radiusZ = r;
    RunBoxProbe(&p);
    if (surfaceOut) *surfaceOut = p.surface;
    return p.bestHeight;
}

// The axis stands on this triangle: it lies inside its upward-facing x-z
// projection and its plane crosses the axis between heights 0 and h.
bool ProbeAxisFloorTest(const VxV3d P[3], float h) {
    for (int i = 0; i < 3; ++i) {
        const VxV3d& a = P[i];
        const VxV3d& b = P[(i + 1) % 3];
        if (b.x * a.z - a.x * b.z < 0) return false;
    }
    const VxV3d n = Normalised(Cross(Sub(P[1], P[0]), Sub(P[2], P[0])));
    if (n.y == 0) return false;
    // The height at which the plane meets the axis, from the plane equation with x and z at 0.
    const float y = Dot(n, P[0]) / n.y;
    return y >= 0 && y <= h;
}

void WallPushEvaluator(const VxV3d local[3], HeroProbe* p, const ProbeTriangle*) {
    // A triangle the axis stands on is floor, not a wall, and must not push.
    if (ProbeAxisFloorTest(local, p->height)) return;
    VxV3d Q[kBoxClipCorners];
    const int32_t count = ProbeClipToBox(Q, &p->box, local);
    const float rx = p->radiusX, rz = p->radiusZ;
    for (int32_t i = 0; i < count; ++i) {
        // Scaled after the clip, since the box is in unscaled units; from here the cylinder's wall
        // is the unit circle.
        Q[i].x /= rx;
        Q[i].z /= rz;
    }
    for (int32_t i = 0; i < count; ++i) {
        const VxV3d& a = Q[i];
        const VxV3d e = Sub(Q[(i + 1) % count], a);
        const float L = e.x * e.x + e.z * e.z;
        if (!(L > 0)) continue;
        // The edge's closest point to the axis, clamped to the edge's ends.
        const float t = std::fmin(1.0f, std::fmax(0.0f, -(a.x * e.x + a.z * e.z) / L));
        const VxV3d K = Add(a, Scale(e, t));
        const float v = std::sqrt(K.x * K.x + K.z * K.z);
        if (v > 1) continue;
        const float d = std::sqrt((K.x / rx) * (K.x / rx) + (K.z / rz) * (K.z / rz));
        if (!(d < p->bestDepth)) continue;
        p->bestDepth = d;
        // Extends K along its own radius to the rim. With both radii 0.5 and K = (0.5, 0), v is
        // 0.5 and f is 1, so the vector is 0.25 long in local units. A point on the axis has no
        // direction and gives zero.
        const float f = v != 0 ? 1 / v - 1 : 0;
        p->push = ToWorldDir(p, {f * K.x * rx, 0, f * K.z * rz});
    }
}

void BoxDepthEvaluator(const VxV3d local[3], HeroProbe* p, const ProbeTriangle*) {
    const VxV3d n = Cross(Sub(local[1], local[0]), Sub(local[2], local[0]));
    // The sign alone matters here, so the normal is not given unit length.
    if (n.z > 0) return;
    VxV3d Q[kBoxClipCorners];
    const int32_t count = ProbeClipToBox(Q, &p->box, local);
    const float L2 = p->reachSq;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t j = (i + 1) % count;
        const VxV3d e = Sub(Q[j], Q[i]);
        const float A = Dot(e, e);
        if (!(A > 0)) continue;
        const float qi2 = Dot(Q[i], Q[i]);
        const bool insideI = qi2 <= L2, insideJ = Dot(Q[j], Q[j]) <= L2;
        const float w = Dot(Q[i], e);
        const float disc = w * w - A * (qi2 - L2);
        if (disc < 0) continue;
        const float root = std::sqrt(disc);
        for (const float s : {1.0f, -1.0f}) {
            // Solves for where the edge crosses the sphere of squared radius reachSq. With reach
            // 5, an edge from (0, 0, 3) to (0, 5, 3) has A = 25, w = 0 and root = 20, so t = 0.8
            // gives (0, 4, 3).
            const float t = (s * root - w) / A;
            VxV3d c;
            // A crossing beyond an end is replaced by that end if it lies within reach, so an edge
            // wholly inside the sphere still counts.
            if (t < 0) {
                if (!insideI) continue;
                c = Q[i];
            } else if (t > 1) {
                if (!insideJ) continue;
                c = Q[j];
            } else {
                c = Add(Q[i], Scale(e, t));
            }
            if (!(c.y > 0)) continue;
            const float angle = std::atan2(c.y, c.z);
            if (angle > p->highestAngle) p->highestAngle = angle;
        }
    }
}

}  // namespace

float HeroFindGround(const VxMatrix* frame, fysx::TriangleSurface* surfaceOut, float r, float yLow,
                     float yHigh) {
    return RunGround(frame, surfaceOut, r, yLow, yHigh, GroundEvaluator<true>);
}

float HeroFindGroundHeight(const VxMatrix* frame, float r, float yLow, float yHigh) {
    return RunGround(frame, nullptr, r, yLow, yHigh, GroundEvaluator<false>);
}

VxV3d HeroProbeWallPush(const VxMatrix* frame, float rx, float h, float rz) {
    HeroProbe p = MakeHeroProbe(frame, VxBBox{{rx, h, rz}, {-rx, 0, -rz}}, WallPushEvaluator);
    p.bestDepth = fysx::kNoHitDistance;
    p.radiusX = rx;
    p.height = h;
    p.radiusZ = rz;
    RunBoxProbe(&p);
    return p.push;
}

// The length of forward is the reach, and the box has no width in x, so geometry is measured in
// the plane of forward and up. Returns the negated highest elevation angle, or zero when nothing
// above the origin is in reach.
float HeroProbeBoxDepth(const VxV3d* position, const VxV3d* right, const VxV3d* forward) {
    const float L = std::sqrt(Dot(*forward, *forward));
    VxMatrix frame{};
    frame.right = *right;
    frame.at = L != 0 ? Scale(*forward, 1 / L) : *forward;
    frame.up = Cross(frame.at, frame.right);
    frame.pos = *position;
    HeroProbe p = MakeHeroProbe(&frame, VxBBox{{0, L, L}, {0, -L, 0}}, BoxDepthEvaluator);
    p.reachSq = L * L;
    p.highestAngle = 0;
    RunBoxProbe(&p);
    return -p.highestAngle;
}

}  // namespace VXS::hero
