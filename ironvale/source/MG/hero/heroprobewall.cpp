// The wall direction and edge probes.
#include <cmath>
#include <limits>

#include "hero/heroprobe.h"
#include "hero/heroprobeinternal.h"

namespace VXS::hero {

using namespace probe;

namespace {

// Finds walls around a local frame and reports a direction to one, a point on its edge, the
// balance of its two sides or a table of depths. The public functions build a HeroProbe from a box
// and an evaluator, set the limits or buffers that evaluator reads, call RunBoxProbe and then read
// what was left in the probe. Evaluators share state only through that probe, so fields such as
// radiusSq, bestDistSq and depth must be set before the run. They work on triangle corners in
// local space, where the axis is the line x = z = 0 and z points ahead.
bool IsSteepWall(const ProbeTriangle* t) { return t->normal.y <= kProbeSteepCos; }
// The test has no lower bound, so a face that leans over, with a negative normal.y, passes more
// easily than an upright one.
bool IsWallFace(const ProbeTriangle* t) { return t->normal.y <= kProbeFloorCos; }

// A candidate of the edge probes: the point whose direction from the axis
// is nearest local z.
void EdgeCandidate(HeroProbe* p, const VxV3d& c) {
    // A point straight ahead has x = 0 and would divide by zero; infinity makes it beat every
    // finite ratio. The absolute value makes left and right count alike.
    const float ratio = c.x != 0 ? std::fabs(c.z / c.x) : std::numeric_limits<float>::infinity();
    // The strict comparison keeps the first of equally good points, so the order of triangles and
    // edges decides ties.
    if (ratio > p->bestRatio) {
        p->bestRatio = ratio;
        p->bestPoint = c;
    }
}

// Offers the two ends of the part of each clipped edge that lies within the circle around the
// axis. For an edge from (1, 0) to (1, 4) in x-z and radiusSq 5, A = 16, B = 0 and K = 1, so root
// = 8 and u = 0.5 or -0.5: the first gives (1, 2), the second falls back to the start (1, 0).
void EdgePointEvaluator(const VxV3d local[3], HeroProbe* p, const ProbeTriangle* t) {
    if (!IsSteepWall(t)) return;
    VxV3d Q[kBoxClipCorners];
    const int32_t count = ProbeClipToBox(Q, &p->box, local);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t j = (i + 1) % count;
        const bool insideI = Q[i].x * Q[i].x + Q[i].z * Q[i].z <= p->radiusSq;
        const bool insideJ = Q[j].x * Q[j].x + Q[j].z * Q[j].z <= p->radiusSq;
        if (!insideI && !insideJ) continue;
        const VxV3d e = Sub(Q[j], Q[i]);
        // An upright edge is a single point in x-z, so A would be 0 and the divisions below would
        // fail.
        if (e.x == 0 && e.z == 0) continue;
        const float A = e.x * e.x + e.z * e.z;
        const float B = Q[i].x * e.x + Q[i].z * e.z;
        const float K = Q[i].x * Q[i].x + Q[i].z * Q[i].z;
        // K - B * B / A is the squared distance from the axis to the edge's line; beyond the
        // radius there is no crossing to solve for.
        if (K - B * B / A > p->radiusSq) continue;
        // Rounding can push the discriminant slightly below zero when the line just touches the
        // circle, hence the clamp before the root.
        const float root = std::sqrt(std::fmax(0.0f, B * B - A * (K - p->radiusSq)));
        for (const float s : {1.0f, -1.0f}) {
            const float u = (s * root - B) / A;
            if (u < 0) {
                if (insideI) EdgeCandidate(p, Q[i]);
            } else if (u > 1) {
                if (insideJ) EdgeCandidate(p, Q[j]);
            } else {
                EdgeCandidate(p, Add(Q[i], Scale(e, u)));
            }
        }
    }
}

// Unlike EdgePointEvaluator, accepts only true crossings of the circle: an end inside it is no
// substitute, and an edge with both ends outside can still contribute two points.
void EdgeCrossingEvaluator(const VxV3d local[3], HeroProbe* p, const ProbeTriangle* t) {
    if (!IsSteepWall(t)) return;
    VxV3d Q[kBoxClipCorners];
    const int32_t count = ProbeClipToBox(Q, &p->box, local);
    for (int32_t i = 0; i < count; ++i) {
        const VxV3d e = Sub(Q[(i + 1) % count], Q[i]);
        if (e.x == 0 || e.z == 0) continue;
        const float A = e.x * e.x + e.z * e.z;
        const float B = Q[i].x * e.x + Q[i].z * e.z;
        const float K = Q[i].x * Q[i].x + Q[i].z * Q[i].z;
        const float disc = B * B - A * (K - p->radiusSq);
        if (disc < 0) continue;
        const float root = std::sqrt(disc);
        for (const float s : {1.0f, -1.0f}) {
            const float u = (s * root - B) / A;
            if (u >= 0 && u <= 1) EdgeCandidate(p, Add(Q[i], Scale(e, u)));
        }
    }
}

bool RunEdgeProbe(const VxMatrix* frame, const VxV3d* min, const VxV3d* max, VxV3d* out, ProbeEvaluator e) {
    HeroProbe p = MakeHeroProbe(frame, VxBBox{*max, *min}, e);
    // The circle's radius is the full x extent of the box, not half of it: x from -2 to 2 gives
    // radius 4.
    const float r = max->x - min->x;
    p.radiusSq = r * r;
    RunBoxProbe(&p);
    // A z of exactly 0 stands for "nothing found", and out is then left unwritten.
    if (p.bestPoint.z == 0) return false;
    *out = ToWorldPoint(&p, p.bestPoint);
    return true;
}

// Drops a perpendicular from the axis onto each clipped edge and keeps the nearest foot. An edge
// from (-2, 3) to (2, 3) in x-z gives L = 16 and u = 0.5, so the foot is (0, 3), d2 is 9 and the
// direction is straight ahead.
void DirectionEvaluator(const VxV3d local[3], HeroProbe* p, const ProbeTriangle* t) {
    if (!IsWallFace(t)) return;
    VxV3d Q[kSlabClipCorners];
    const int32_t count = ProbeClipToSlab(Q, &p->box, local);
    for (int32_t i = 0; i < count; ++i) {
        const VxV3d e = Sub(Q[(i + 1) % count], Q[i]);
        const float L = e.x * e.x + e.z * e.z;
        if (L == 0) continue;
        const float u = -(Q[i].x * e.x + Q[i].z * e.z) / L;
        // A foot beyond the edge's ends is dropped, so a wall's corner alone yields no direction
        // here. The negated form also rejects NaN.
        if (!(u >= 0 && u <= 1)) continue;
        const VxV3d c = Add(Q[i], Scale(e, u));
        const float d2 = c.x * c.x + c.z * c.z;
        if (!(d2 <= p->bestDistSq)) continue;
        const VxV3d dir = Normalised({c.x, 0, c.z});
        // The extremes are taken before the cone test, so directions outside halfAngle widen them
        // too, but only feet no farther than the best so far get here.
        if (dir.x < 0 && dir.x < p->leftmost)
            p->leftmost = dir.x;
        else if (dir.x > 0 && dir.x > p->rightmost)
            p->rightmost = dir.x;
        // dir has unit length, so dir.z is the cosine of its angle from straight ahead.
        if (dir.z >= p->cosLimit) {
            p->bestDistSq = d2;
            p->bestDir = dir;
        }
    }
}

// Like DirectionEvaluator, but the foot is clamped to the edge, so corners count. From (1, 2) to
// (3, 2), u is -0.5 and the start (1, 2) is used, with d2 = 5.
void NearestWallEvaluator(const VxV3d local[3], HeroProbe* p, const ProbeTriangle* t) {
    if (!IsWallFace(t)) return;
    VxV3d Q[kBoxClipCorners];
    const int32_t count = ProbeClipToBox(Q, &p->box, local);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t j = (i + 1) % count;
        const VxV3d e = Sub(Q[j], Q[i]);
        const float L = e.x * e.x + e.z * e.z;
        if (L == 0) continue;
        const float u = -(Q[i].x * e.x + Q[i].z * e.z) / L;
        const VxV3d c = u <= 0 ? Q[i] : u >= 1 ? Q[j] : Add(Q[i], Scale(e, u));
        const float d2 = c.x * c.x + c.z * c.z;
        const VxV3d dir = Normalised({c.x, 0, c.z});
        if (d2 <= p->bestDistSq && dir.z >= p->cosLimit) {
            p->bestDistSq = d2;
            p->bestDir = dir;
        }
    }
}

HeroProbe RunDirectionProbe(const VxMatrix* frame, float height, float reach, float halfWidth,
                            float halfAngle, ProbeEvaluator e) {
    HeroProbe p = MakeHeroProbe(frame, VxBBox{{halfWidth, height, reach}, {-halfWidth, 0, 0}}, e);
    // The search starts at the full reach and only shrinks; DirectionResult compares against this
    // same value to tell whether a wall was found.
    p.bestDistSq = reach * reach;
    p.cosLimit = std::cos(halfAngle);
    RunBoxProbe(&p);
    return p;
}

bool DirectionResult(const HeroProbe& p, float reach, VxV3d* out) {
    // Strictly less, so a wall at exactly the reach reads as none, and out stays untouched on
    // false.
    if (!(p.bestDistSq < reach * reach)) return false;
    *out = ToWorldDir(&p, {p.bestDir.x, 0, p.bestDir.z});
    return true;
}

void SidesEvaluator(const VxV3d local[3], HeroProbe* p, const ProbeTriangle*) {
    VxV3d n;
    // Only faces whose normal points back against local z, towards the frame, are measured.
    if (!(-ProbeTriangleNormal(&n, local)->z >= kProbeFloorCos)) return;
    VxV3d Q[kSlabClipCorners];
    const int32_t count = ProbeClipToSlab(Q, &p->box, local);
    for (int32_t i = 0; i < count; ++i) {
        const VxV3d e = Sub(Q[(i + 1) % count], Q[i]);
        const float A = e.x * e.x + e.z * e.z;
        if (A == 0) continue;
        // B carries the factor 2 here, unlike in the edge evaluators, which is why 4 * A and 2 * A
        // appear below.
        const float B = 2 * (Q[i].x * e.x + Q[i].z * e.z);
        const float disc = B * B - 4 * A * (Q[i].x * Q[i].x + Q[i].z * Q[i].z - p->radiusSq);
        if (disc < 0) continue;
        const float root = std::sqrt(disc);
        for (const float u : {(-B + root) / (2 * A), (-B - root) / (2 * A)}) {
            if (!(u >= 0 && u <= 1)) continue;
            const float x = Q[i].x + u * e.x;
            if (x < 0) p->leftCross = std::fmin(p->leftCross, x);
            if (x > 0) p->rightCross = std::fmax(p->rightCross, x);
        }
    }
}

// The points where the triangle's edges cut the plane y = level (edge
// parameter in [0, 1)); their count (at most 3).
int32_t CutAtHeight(const VxV3d P[3], float level, VxV3d cut[3]) {
    int32_t n = 0;
    for (int32_t i = 0; i < 3; ++i) {
        const VxV3d& a = P[i];
        const VxV3d& b = P[(i + 1) % 3];
        if (a.y == b.y) continue;
        const float s = (level - a.y) / (b.y - a.y);
        // The half-open range counts a corner lying on the level once. Corner heights 0, 2 and -2
        // at level 0 give s = 0, 0.5 and 1; the last is dropped, leaving two cuts.
        if (s >= 0 && s < 1) cut[n++] = Lerp(a, b, s);
    }
    return n;
}

void DepthRowEvaluator(const VxV3d local[3], HeroProbe* p, const ProbeTriangle*) {
    const VxV3d e1 = Sub(local[1], local[0]), e2 = Sub(local[2], local[0]);
    // This is the z part of the face normal; a negative value means the face looks back towards
    // the frame.
    if (!(e1.x * e2.y - e1.y * e2.x < 0)) return;
    VxV3d X[3];
    if (CutAtHeight(local, 0, X) != 2 || X[0].x == X[1].x) return;
    const int32_t n = p->depthColumns;
    for (int32_t j = 0; j <= 2 * n; ++j) {
        // Columns are centred on the frame: with n = 2 and colStep 1.5 they run from -3 to 3, and
        // j = 2 is straight ahead.
        const float x = p->colStep * static_cast<float>(j - n);
        const float u = (x - X[0].x) / (X[1].x - X[0].x);
        if (!(u >= 0 && u <= 1)) continue;
        // Depths are stored as a tenth of the local distance, so a wall at z = 15 gives 1.5;
        // DepthGridEvaluator stores z unscaled.
        const float value = (X[0].z + u * (X[1].z - X[0].z)) / 10;
        p->depth[j] = std::fmin(p->depth[j], value);
    }
}

void DepthGridEvaluator(const VxV3d local[3], HeroProbe* p, const ProbeTriangle*) {
    VxV3d n;
    if (!(ProbeTriangleNormal(&n, local)->z < 0)) return;
    const int32_t width = 2 * p->depthColumns + 1;
    const float planeD = Dot(n, local[0]);
    for (int32_t i = 0; i < p->depthRows; ++i) {
        const float y = p->box.inf.y + static_cast<float>(i) * p->rowStep;
        VxV3d X[3];
        if (CutAtHeight(local, y, X) == 2) {
            const VxV3d e = Sub(X[1], X[0]);
            const float L = e.x * e.x + e.z * e.z;
            // Nearest point of the cut to the axis, clamped to its ends; a cut that shrinks to a
            // point uses u = 0 instead of dividing by zero.
            const float u = L > 0 ? std::fmin(1.0f, std::fmax(0.0f, -(X[0].x * e.x + X[0].z * e.z) / L)) : 0;
            const VxV3d c = Add(X[0], Scale(e, u));
            const float d2 = c.x * c.x + c.z * c.z;
            if (d2 < p->nearestSq) {
                p->nearestSq = d2;
                p->nearestPoint = c;
            }
        }
        for (int32_t k = 0; k < width; ++k) {
            // Columns start at the box's low x side, so the middle column is straight ahead only
            // if that side lies at -n * colStep.
            const float x = p->box.inf.x + static_cast<float>(k) * p->colStep;
            // Inside the triangle's x-y projection, whatever its winding.
            float s[3];
            for (int32_t m = 0; m < 3; ++m) {
                const VxV3d& a = local[m];
                const VxV3d& b = local[(m + 1) % 3];
                s[m] = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
            }
            const bool inside =
                (s[0] >= 0 && s[1] >= 0 && s[2] >= 0) || (s[0] <= 0 && s[1] <= 0 && s[2] <= 0);
            if (!inside) continue;
            // Solves the face's plane for z; n.z is below zero after the test at the top, so the
            // division is defined.
            const float z = (planeD - n.x * x - n.y * y) / n.z;
            float& d = p->depth[i * width + k];
            d = std::fmin(d, z);
        }
    }
}

}  // namespace

bool HeroProbeWallEdgePoint(const VxMatrix* frame, const VxV3d* min, const VxV3d* max, VxV3d* out) {
    return RunEdgeProbe(frame, min, max, out, EdgePointEvaluator);
}

bool HeroProbeWallEdgeCrossing(const VxMatrix* frame, const VxV3d* min, const VxV3d* max, VxV3d* out) {
    return RunEdgeProbe(frame, min, max, out, EdgeCrossingEvaluator);
}

bool HeroProbeWallDirection(const VxMatrix* frame, VxV3d* out, float height, float reach, float halfAngle) {
    const HeroProbe p = RunDirectionProbe(frame, height, reach, reach, halfAngle, DirectionEvaluator);
    return DirectionResult(p, reach, out);
}

bool HeroProbeNearestWall(const VxMatrix* frame, VxV3d* out, float height, float reach, float halfAngle) {
    const HeroProbe p = RunDirectionProbe(frame, height, reach, reach, halfAngle, NearestWallEvaluator);
    return DirectionResult(p, reach, out);
}

bool HeroProbeFlatWall(const VxMatrix* frame, VxV3d* out, float height, float reach, float halfAngle) {
    // The box is only as wide as the cone at full reach: reach 10 and a half angle of 30 degrees
    // give a half width of 5.
    const HeroProbe p =
        RunDirectionProbe(frame, height, reach, reach * std::sin(halfAngle), halfAngle, DirectionEvaluator);
    const float spread = std::acos(p.rightmost) + std::acos(-p.leftmost);
    if (!(spread < 0.5235988f)) return false;
    return DirectionResult(p, reach, out);
}

float HeroProbeWallSides(const VxMatrix* frame, float height, float radius) {
    HeroProbe p = MakeHeroProbe(frame, VxBBox{{radius, height, radius}, {-radius, 0, 0}}, SidesEvaluator);
    p.radiusSq = radius * radius;
    RunBoxProbe(&p);
    // The clamp keeps rounding in x / radius from leaving the range acos accepts.
    auto side = [radius](float x) { return std::acos(std::fmin(1.0f, std::fmax(-1.0f, x / radius))); };
    // Crossings placed evenly about the axis sum to pi: radius 10 with -5 and 5 gives 2pi/3 +
    // pi/3. A wall reaching farther left gives more, farther right less.
    return side(p.leftCross) + side(p.rightCross);
}

void HeroProbeDepthRow(const VxV3d* position, int32_t n, float* depth, float lift, float heading,
                       float step) {
    if (n < 0) return;
    // Filled before the step is checked, so even a rejected step leaves all 2n + 1 entries
    // defined; a negative n leaves the buffer untouched.
    for (int32_t j = 0; j <= 2 * n; ++j) depth[j] = fysx::kNoHitDistance;
    if (!(step > 0)) return;
    VxMatrix frame{};
    frame.right = {std::cos(heading), 0, -std::sin(heading)};
    frame.up = {0, 1, 0};
    frame.at = {std::sin(heading), 0, std::cos(heading)};
    frame.pos = {position->x, position->y + lift, position->z};
    const float half = static_cast<float>(n) * step;
    // The box has no height, so the probe is a flat slice at the lifted position.
    HeroProbe p = MakeHeroProbe(&frame, VxBBox{{half, 0, 20}, {-half, 0, 0}}, DepthRowEvaluator);
    p.depth = depth;
    p.depthColumns = n;
    p.colStep = step;
    RunBoxProbe(&p);
}

float HeroProbeDepthGrid(const VxMatrix* frame, const VxV3d* min, const VxV3d* max, int32_t n, int32_t rows,
                         float* depth, float colStep, float rowStep) {
    if (n < 0 || rows <= 0) return 0;
    // depth must hold rows * (2 * n + 1) floats, stored row by row from the lowest.
    for (int32_t i = 0; i < rows * (2 * n + 1); ++i) depth[i] = fysx::kNoHitDistance;
    if (!(colStep > 0) || !(rowStep > 0)) return 0;
    HeroProbe p = MakeHeroProbe(frame, VxBBox{*max, *min}, DepthGridEvaluator);
    p.depth = depth;
    p.depthColumns = n;
    p.depthRows = rows;
    p.colStep = colStep;
    p.rowStep = rowStep;
    p.nearestSq = fysx::kNoHitDistance;
    RunBoxProbe(&p);
    // The angle is relative to the frame, not the world: a nearest point at x = 1, z = 1 gives
    // pi/4, and one straight ahead gives 0, the same value the early returns use.
    return std::atan2(p.nearestPoint.x, p.nearestPoint.z);
}

}  // namespace VXS::hero
