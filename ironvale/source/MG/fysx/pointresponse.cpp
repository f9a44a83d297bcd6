/*
 * Corrects a point's previous and new positions after its line query has hit something, writing
 * through the query's own pointers. The point and rod responses first try the shared push or
 * pull-back, and bounce and slide by the material's record when neither applies. The stick
 * response handles its two cases itself and reads no record. All three end by offering a strength
 * to the impact sound, and they share one counter that spaces the sounds out.
 */
#include "fysx/pointresponse.h"

#include <cstdlib>

#include "fysx/surfaces.h"
#include "maths/gamerand.h"
#include "maths/mgmaths.h"
#include "vxssystem.h"

namespace VXS::fysx {

namespace {

VxV3d PrSub(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
VxV3d PrAdd(const VxV3d& a, const VxV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
VxV3d PrScale(const VxV3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float PrDot(const VxV3d& a, const VxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A vector normalised with the fast reciprocal square root; a zero vector
// stays zero.
VxV3d PrUnit(const VxV3d& v) {
    const float lengthSq = PrDot(v, v);
    return lengthSq > 0 ? PrScale(v, FastInvSqrt(lengthSq)) : v;
}

// The query's points, which the responses move.
VxV3d& PrStart(LineQuery* q) { return *const_cast<VxV3d*>(q->start); }
// The cast needs the caller's points to be writable, as the rope's buffers are; a query on const
// points must not reach a response.
VxV3d& PrEnd(LineQuery* q) { return *const_cast<VxV3d*>(q->end); }

// The share of the path taken back, a little more than the part beyond the hit: f 0.5 and bounce
// 0.2 give 0.5 * 1.21 + 0.01 = 0.615, so the end lands at 0.385.
float PullBack(float f, float bounce) {
    const float k = (1.0f - f) * (bounce + 1.01f) + 0.01f;
    return k < 0.99999f ? k : 0.99999f;
}

void ImpactSound(const LineQuery* q, uint32_t soundList, float strength) {
    if (soundList == 0 || tickCounter < NextImpactSoundFrame || !(strength > 0.333f)) return;
    if (SurfaceList::PlayImpactSound(q->surface.material, soundList, &q->hitPoint)) {
        // The next sound waits 5 to 29 ticks, and the wait starts only if this one played.
        NextImpactSoundFrame = tickCounter + uint32_t(GameRand()) % 25 + 5;
    }
}

// The steps shared by the point and rod responses: the moving-proxy push
// and the pull-back; false when the caller's bounce and slide is to run.
bool PushOrPullBack(LineQuery* q, bool pullBack, float bounce, float* strength) {
    if (q->hitWhileMoving) {
        PrEnd(q) = PrAdd(q->hitPoint, PrScale(q->hitNormal, 0.01f));
        *strength = 0;
        return true;
    }
    if (pullBack) {
        const VxV3d d = PrSub(PrEnd(q), PrStart(q));
        *strength = PullBack(q->best, bounce);
        PrEnd(q) = PrSub(PrEnd(q), PrScale(d, *strength));
        return true;
    }
    return false;
}

}  // namespace

void PointCollisionResponse(LineQuery* q, uint32_t soundList, bool pullBack) {
    const SurfaceRecord* r = GetSurfaceRecord(q->surface.material);
    float k = 0;
    if (!PushOrPullBack(q, pullBack, r->bounce, &k)) {
        const VxV3d d = PrSub(PrEnd(q), PrStart(q));
        const VxV3d& n = q->hitNormal;
        const float f = q->best;
        // Uses the old `d`, so the new start lies just before the hit: f 0.5 gives 0.485 of the
        // path.
        PrStart(q) = PrAdd(PrStart(q), PrScale(d, 0.99f * f - 0.01f));
        const float c = PrDot(d, n);
        // Moving into the surface makes c negative and k positive: c -4 with bounce 0.5 leaves 2
        // along the normal.
        k = -c * r->bounce;
        const VxV3d tangent = PrSub(d, PrScale(n, c));
        PrEnd(q) = PrAdd(PrAdd(PrStart(q), PrScale(tangent, 1.0f - r->friction)), PrScale(n, k));
    }
    ImpactSound(q, soundList, k);
}

void RodCollisionResponse(LineQuery* q, VxV3d* axis, uint32_t soundList, bool pullBack, float axisFactor) {
    const SurfaceRecord* r = GetSurfaceRecord(q->surface.material);
    float k = 0;
    if (!PushOrPullBack(q, pullBack, r->bounce, &k)) {
        *axis = PrUnit(*axis);
        const VxV3d d = PrSub(PrEnd(q), PrStart(q));
        const VxV3d& n = q->hitNormal;
        const float c = PrDot(d, n);
        const VxV3d t = PrSub(d, PrScale(n, c));
        PrStart(q) = PrAdd(PrStart(q), PrScale(d, 0.99f * q->best - 0.01f));
        const float along = PrDot(PrUnit(t), *axis);
        // With friction 0.4 and axisFactor 0.5, sliding along the axis keeps 0.6 of the tangent
        // and sliding across it keeps 0.8.
        const float w = 1.0f - r->friction * (axisFactor * ((along < 0 ? -along : along) - 1.0f) + 1.0f);
        k = -c * r->bounce;
        PrEnd(q) = PrAdd(PrAdd(PrStart(q), PrScale(t, w)), PrScale(n, k));
    }
    ImpactSound(q, soundList, k);
}

void StickCollisionResponse(LineQuery* q, uint32_t soundList) {
    float k = 0;
    if (q->hitWhileMoving) {
        PrEnd(q) = PrAdd(q->hitPoint, PrScale(q->hitNormal, 0.01f));
    } else {
        const VxV3d d = PrSub(PrEnd(q), PrStart(q));
        // The same formula as PullBack with a bounce of 0.
        k = (1.0f - q->best) * 1.01f + 0.01f;
        if (k > 0.99999f) k = 0.99999f;
        PrEnd(q) = PrSub(PrEnd(q), PrScale(d, k));
    }
    ImpactSound(q, soundList, k);
}

}  // namespace VXS::fysx
