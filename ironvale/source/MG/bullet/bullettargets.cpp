// Rays, blasts and the target tests of characters and proxy clumps.
#include <cmath>

#include "bullet/bulletevents.h"
#include "fysx/colproxy.h"
#include "fysx/queries.h"
#include "fysx/surfaces.h"
#include "fysx/worldcollision.h"

namespace {

namespace fx = VXS::fysx;

VxV3d BtSub(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
VxV3d BtAdd(const VxV3d& a, const VxV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
VxV3d BtScale(const VxV3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float BtDot(const VxV3d& a, const VxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The direction is left unnormalised, so start plus direction times a hit fraction gives the hit
// point directly.
BulletEvent SegmentEvent(const VxV3d* start, const VxV3d* end, void* shooter, int32_t apply, int32_t silent) {
    BulletEvent e{};
    e.start = *start;
    e.end = *end;
    e.kind = kBulletSegment;
    e.shooter = shooter;
    e.apply = apply;
    e.silent = silent;
    e.direction = BtSub(*end, *start);
    e.length = std::sqrt(BtDot(e.direction, e.direction));
    return e;
}

BulletEvent BlastEvent(const VxV3d* centre, float radius, int32_t apply) {
    BulletEvent e{};
    e.start = *centre;
    // A blast has no end point, so this field's x carries the radius.
    e.end = {radius, 0, 0};
    e.kind = kBulletBlast;
    e.apply = apply;
    e.isBlast = 1;
    return e;
}

const VxV3d& ProxyPosition(fx::ColProxyClump* proxy) { return proxy->GetMatrix()->pos; }

// The proxy's exact test of a segment, `miss` for every miss.
int32_t ProxyLineTest(BulletEvent* shot, fx::ColProxyClump* proxy, int32_t miss) {
    fx::LineQuery q = fx::MakeLineQuery(&shot->start, &shot->end, fx::QueryStaticsAndWorld, 4);
    // The search starts from the nearest hit so far, so a wall or target already recorded limits
    // it.
    q.best = fx::CollisionHit.distance;
    q.midpoint = BtScale(BtAdd(shot->start, shot->end), 0.5f);
    const VxV3d half = BtScale(shot->direction, 0.5f);
    q.halfLengthSq = BtDot(half, half);
    const fx::fysxBSphere& bound = proxy->bound;
    const VxV3d toCentre = BtSub(q.midpoint, bound.centre);
    if (BtDot(toCentre, toCentre) > bound.radius * bound.radius + q.halfLengthSq) return miss;
    if (!bound.IntersectLine(&shot->start, &shot->end)) return miss;
    if (!proxy->IntersectLine(&q) || !q.hitObject) return miss;
    fx::StoreObjectHit(&q);
    // Written only after the null check on hitObject above, which the tag read below depends on.
    fx::CollisionHit.character = proxy;
    fx::CollisionHit.nodeId = q.hitObject->tag;
    return kBulletHit;
}

int32_t BlastTest(const BulletEvent* shot, fx::ColProxyClump* proxy) {
    // Measured to the proxy's position, not its bounds, and the edge is outside: radius 10 with an
    // offset of (6, 0, 8) gives 100 < 100, a miss.
    const VxV3d d = BtSub(ProxyPosition(proxy), shot->start);
    const float r = shot->BlastRadius();
    return BtDot(d, d) < r * r ? kBulletHit : kBulletMissed;
}

}  // namespace

// Asks only the event's listeners and never traces the world here, so walls do not shorten the
// ray. The end point moves only when an object was recorded; otherwise the result is
// kHitKindOther.
int32_t TraceBulletObjects(const VxV3d* start, VxV3d* end, void* shooter) {
    fx::ResetCollisionHit();
    BulletEvent e = SegmentEvent(start, end, shooter, 0, 0);
    SendGameEvent(BulletCollisionEventId(), &e);
    auto* hit = static_cast<bulletHittable*>(fx::CollisionHit.object);
    if (!hit || !(fx::CollisionHit.distance < fx::kNoHitDistance)) return kHitKindOther;
    *end = BtAdd(*start, BtScale(e.direction, fx::CollisionHit.distance));
    return hit->GetHitKind();
}

bool TraceBulletRay(const VxV3d* start, VxV3d* end, void* shooter) {
    fx::ResetCollisionHit();
    BulletEvent e = SegmentEvent(start, end, shooter, 1, 1);
    // The world goes first, so the targets asked next start from the wall's distance and the
    // nearer hit decides the end point.
    fx::LineHitsSceneMasked(start, end, fx::kSurfaceNoShoot | fx::kSurfaceOnlyCameraCollide);
    SendGameEvent(BulletCollisionEventId(), &e);
    if (!(fx::CollisionHit.distance < fx::kNoHitDistance)) return false;
    *end = BtAdd(*start, BtScale(e.direction, fx::CollisionHit.distance));
    return true;
}

void SendBlast(const VxV3d* centre, int32_t weaponId, float radius) {
    fx::ResetCollisionHit();
    BulletEvent e = BlastEvent(centre, radius, 1);
    e.blastWeapon = weaponId;
    SendGameEvent(BulletExplosionEventId(), &e);
}

// The same event as SendBlast but with apply 0. Both results start at zero, so they stay zero if
// no listener sets them.
void QueryBlast(const VxV3d* centre, int32_t* heroCaught, int32_t* enemyCaught, float radius) {
    fx::ResetCollisionHit();
    BulletEvent e = BlastEvent(centre, radius, 0);
    SendGameEvent(BulletExplosionEventId(), &e);
    *heroCaught = e.resultA;
    *enemyCaught = e.resultB;
}

void SendGameEventByName(void* data, const char* name) { SendGameEvent(GameEventIdFromName(name), data); }

// Tests a cheap cylinder around the character before its exact parts. A segment that enters the
// cylinder but hits no part is a near miss, the result for a character without parts too.
int32_t BulletTestCharacter(BulletEvent* shot, fx::ColProxyClump* proxy) {
    if (!shot || !proxy) return kBulletMissed;
    if (shot->kind == kBulletBlast) return BlastTest(shot, proxy);
    const VxV3d base = ProxyPosition(proxy);
    VxV3d offset;
    if (!fx::SegmentHitsCylinder(&shot->start, &shot->end, &base, &offset,
                                 kCharacterRadius * kCharacterRadius, kCharacterHeight))
        return kBulletMissed;
    const VxV3d nearest = BtSub(base, offset);
    const VxV3d fromStart = BtSub(nearest, shot->start);
    const float distanceSq = BtDot(fromStart, fromStart);
    // Brings the distance to the same fraction of the segment as CollisionHit.distance: 30 units
    // along a length of 100 is 0.3. A zero-length segment gives 0 instead of dividing by zero.
    const float f = shot->length > 0 ? std::sqrt(distanceSq) / shot->length : 0;
    // For pure queries more than 20 units away (400 is 20 squared) the cylinder is exact enough.
    // Only the distance is written; the record's object and character stay as they were.
    if (fx::CollisionHit.distance > f && shot->apply == 0 && distanceSq > 400) {
        fx::CollisionHit.distance = f;
        return kBulletHit;
    }
    if (proxy->partCount == 0) return kBulletNearMiss;
    return ProxyLineTest(shot, proxy, kBulletNearMiss);
}

// Has no cylinder stage, so a segment that misses is a plain miss and never a near miss.
int32_t BulletTestProxyClump(BulletEvent* shot, fx::ColProxyClump* proxy) {
    if (!shot || !proxy) return kBulletMissed;
    if (shot->kind == kBulletBlast) return BlastTest(shot, proxy);
    if (proxy->partCount == 0) return kBulletMissed;
    return ProxyLineTest(shot, proxy, kBulletMissed);
}

bool SegmentNearBoundingSphere(const BulletEvent* shot, fx::ColProxyClump* proxy, float scale) {
    VxV3d offset;
    const float r = proxy->bound.radius;
    // The scale applies to the squared radius: radius 3 with scale 4 gives 36, a reach of 6.
    return fx::PointNearSegment(&shot->start, &shot->end, &proxy->bound.centre, &offset, r * r * scale) != 0;
}
