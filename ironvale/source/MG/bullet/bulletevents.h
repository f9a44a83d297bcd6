// Bullet targets and bullet events. Nothing keeps a list of what a shot can
// hit: whoever traces a bullet segment or sets off a blast fills a
// BulletEvent, clears CollisionHit (fysx/queries.h) and sends the record as
// the game event "BulletCollision" (a segment) or "BulletExplosion" (a
// blast). Every target subscribes to both, tests itself against the record
// and, when it is hit nearer than what CollisionHit holds, writes itself
// there as the hit object. Main thread only; events arrive synchronously.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/align.h"
#include "event/gevent.h"
#include "plcore/vxtypes.h"

enum BulletEventKind : int32_t {
    kBulletSegment = 1,  // "BulletCollision"
    kBulletBlast = 3,    // "BulletExplosion"
};

// What a target reports from GetHitKind: the hero 0, an enemy soldier 1, a
// static physics object 2 or 3, every other target 4.
constexpr int32_t kHitKindOther = 4;

// The data of "BulletCollision" and "BulletExplosion".
struct BulletEvent {
    VxV3d start;          // segment start, or the blast centre
    VxV3d end;            // segment end; for a blast, x is the radius
    int32_t kind;         // BulletEventKind
    void* shooter;        // the firing object (segments only); targets skip themselves
    int32_t apply;        // 1: a live shot or blast that takes effect; 0: a query
    int32_t silent;       // 1 for instant rays: no near-miss reactions
    VxV3d direction;      // end - start, not normalised (segments)
    float length;         // |direction| (segments)
    int32_t nearMiss;     // set by a target a live bullet passes close to
    int32_t isBlast;      // 1 for a blast
    int32_t resultA;      // query blasts: the hero would be caught
    int32_t resultB;      // query blasts: an enemy soldier would be caught
    int32_t blastWeapon;  // weapon id of a real blast

    float BlastRadius() const { return end.x; }
};
static_assert(offsetof(BulletEvent, start) == 0);
static_assert(offsetof(BulletEvent, end) == 12);
static_assert(offsetof(BulletEvent, kind) == 24);
static_assert(offsetof(BulletEvent, shooter) == AlignUp<size_t>(28, alignof(void*)));
static_assert(offsetof(BulletEvent, apply) == offsetof(BulletEvent, shooter) + sizeof(void*));
static_assert(offsetof(BulletEvent, direction) == offsetof(BulletEvent, apply) + 8);
static_assert(offsetof(BulletEvent, length) == offsetof(BulletEvent, direction) + 12);
static_assert(offsetof(BulletEvent, blastWeapon) == offsetof(BulletEvent, length) + 20);

// The interface of everything a bullet or a blast can hit; a base of each
// target class, with no data of its own.
class bulletHittable {
public:
    // What the target is (see kHitKindOther).
    virtual int32_t GetHitKind() { return kHitKindOther; }
    // Applies a hit: `point` the hit point, `from` the start of the bullet's
    // segment in that update, `vector` the bullet's velocity (or a blast's
    // push), `weaponId` the firing weapon.
    virtual void OnBulletHit(const VxV3d* point, const VxV3d* from, const VxV3d* vector,
                             int32_t weaponId) = 0;
    // Tests the target against the event and records a nearer hit in
    // CollisionHit; nonzero when it did.
    virtual int32_t TestBullet(BulletEvent*) { return 0; }

protected:
    ~bulletHittable() = default;
};

// Subscribes the handler to "BulletCollision", then to "BulletExplosion".
void SubscribeBulletEvents(VXS::GEventHandler* handler);
// Removes both subscriptions.
void UnsubscribeBulletEvents(VXS::GEventHandler* handler);
// The two events' ids, looked up by name on first use and kept.
GEventId BulletCollisionEventId();
GEventId BulletExplosionEventId();
