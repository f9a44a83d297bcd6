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

namespace VXS::fysx {
class ColProxyClump;
}

// A query segment against the subscribed targets only: 4 when nothing was
// hit (end unchanged); else end moves onto the hit and the hit object's
// kind is returned.
int32_t TraceBulletObjects(const VxV3d* start, VxV3d* end, void* shooter);
// An instant ray against the static scene and the world (surfaces with
// "NoShoot" or "OnlyCameraCollide" passed over), then the targets: true
// and end on the nearest hit, which stays in CollisionHit; else false.
bool TraceBulletRay(const VxV3d* start, VxV3d* end, void* shooter);
// A real explosion of `weaponId` at `centre`.
void SendBlast(const VxV3d* centre, int32_t weaponId, float radius);
// A blast query: *heroCaught and *enemyCaught as the targets answered.
void QueryBlast(const VxV3d* centre, int32_t* heroCaught, int32_t* enemyCaught, float radius);
void SendGameEventByName(void* data, const char* name);

// The results of the target tests.
enum BulletCharacterResult : int32_t {
    kBulletMissed = 0,
    kBulletNearMiss = 1,  // within the cylinder around a character
    kBulletHit = 2,       // for a segment, the hit is now in CollisionHit
};
// The cylinder a character stands in: radius 10, height 20 on its proxy's
// position.
constexpr float kCharacterRadius = 10.0f;
constexpr float kCharacterHeight = 20.0f;

// A character standing on the ground with a collision proxy. A blast hits
// when the proxy's position is strictly within its radius. A segment
// outside the character's cylinder misses; inside it, a far query (start
// more than 20 from the cylinder point) is accepted there; otherwise the
// proxy decides: a hit nearer than CollisionHit's is recorded there (with
// the proxy as the character and the bone's node id), anything else is a
// near miss.
int32_t BulletTestCharacter(BulletEvent* shot, VXS::fysx::ColProxyClump* proxy);
// The same for any proxy clump, without the cylinder: hit or miss.
int32_t BulletTestProxyClump(BulletEvent* shot, VXS::fysx::ColProxyClump* proxy);
// The proxy's bounding-sphere centre lies within radius^2 x scale
// (squared) of the segment.
bool SegmentNearBoundingSphere(const BulletEvent* shot, VXS::fysx::ColProxyClump* proxy, float scale);
