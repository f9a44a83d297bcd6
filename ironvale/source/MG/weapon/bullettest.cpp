/*
 * Classifies a shot or blast against one character's collision proxy, trying the tests in a fixed
 * order. A blast is settled by sphere overlap alone. A shot is first traced against the proxy, and
 * only if that finds nothing does the cylinder test decide between a near miss and a miss. The
 * function writes to CollisionHit only for a traced hit.
 */
#include "weapon/bullettest.h"

#include <algorithm>
#include <cmath>

#include "bullet/bulletevents.h"
#include "fysx/colproxy.h"
#include "fysx/queries.h"
#include "fysx/v3ops.h"

namespace {

namespace v3 = VXS::fysx::v3;

// The segment a-b comes within the upright cylinder of `radius` and
// `height` centred on `centre`.
bool SegmentCrossesCylinder(const VxV3d& a, const VxV3d& b, const VxV3d& centre, float radius, float height) {
    const float dx = b.x - a.x, dz = b.z - a.z;
    const float ax = a.x - centre.x, az = a.z - centre.z;
    const float lengthSq = dx * dx + dz * dz;
    float t0 = 0, t1 = 1;
    // A vertical or zero-length segment has no horizontal run to divide by; t0 and t1 then keep
    // the whole segment.
    if (lengthSq > 0) {
        // Where the segment's horizontal line is within the radius.
        const float p = (ax * dx + az * dz) / lengthSq;
        // The circle is crossed at t = -p ± root. From x = -20 to 20 past a centre at 0 with
        // radius 10, p is -0.5, q is 0.1875 and root is 0.25, so t runs from 0.25 to 0.75.
        const float q = (ax * ax + az * az - radius * radius) / lengthSq;
        const float disc = p * p - q;
        if (disc < 0) return false;
        const float root = std::sqrt(disc);
        t0 = std::max(-p - root, 0.0f);
        t1 = std::min(-p + root, 1.0f);
        if (t0 > t1) return false;
    } else if (ax * ax + az * az > radius * radius) {
        return false;
    }
    // Within the radius between t0 and t1: is y inside the height there?
    const float y0 = a.y + (b.y - a.y) * t0, y1 = a.y + (b.y - a.y) * t1;
    const float bottom = centre.y - height / 2, top = centre.y + height / 2;
    // Height changes linearly along the segment, so comparing the two end heights covers
    // everything between them.
    return std::max(y0, y1) >= bottom && std::min(y0, y1) <= top;
}

}  // namespace

int32_t BulletTestCharacter(BulletEvent* shot, VXS::fysx::ColProxyClump* proxy) {
    using namespace VXS::fysx;
    if (!shot || !proxy || proxy->partCount == 0) return kBulletMissed;
    const fysxBSphere& bound = proxy->bound;
    if (shot->kind == kBulletBlast || shot->isBlast) {
        const float reach = bound.radius + shot->BlastRadius();
        return v3::LengthSq(v3::Sub(bound.centre, shot->start)) < reach * reach ? kBulletHit : kBulletMissed;
    }
    LineQuery q = MakeLineQuery(&shot->start, &shot->end, QueryProxyClumps, 4, kWorldHeightOffset);
    // Starts from the hit already held, so CollisionHit.distance must be valid before the call.
    q.best = CollisionHit.distance;
    if (proxy->IntersectLine(&q) && q.hitObject) {
        StoreObjectHit(&q);
        CollisionHit.character = proxy;
        CollisionHit.nodeId = q.hitObject->tag;
        return kBulletHit;
    }
    return SegmentCrossesCylinder(shot->start, shot->end, bound.centre, kNearMissRadius, kNearMissHeight)
               ? kBulletNearMiss
               : kBulletMissed;
}
