// The bullet events' subscriptions.
#include "bullet/bulletevents.h"

GEventId BulletCollisionEventId() {
    // The local static is initialised on the first call, so the lookup does not depend on the
    // start-up order of other source files.
    static const GEventId id = GameEventIdFromName("BulletCollision");
    return id;
}

GEventId BulletExplosionEventId() {
    static const GEventId id = GameEventIdFromName("BulletExplosion");
    return id;
}

void SubscribeBulletEvents(VXS::GEventHandler* handler) {
    SubscribeGameEvent(handler, BulletCollisionEventId());
    SubscribeGameEvent(handler, BulletExplosionEventId());
}

// Uses the same kept ids, so it undoes exactly what SubscribeBulletEvents did.
void UnsubscribeBulletEvents(VXS::GEventHandler* handler) {
    UnsubscribeGameEvent(handler, BulletCollisionEventId());
    UnsubscribeGameEvent(handler, BulletExplosionEventId());
}
