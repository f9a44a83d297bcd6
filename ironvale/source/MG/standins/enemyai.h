// The enemy soldier and the cover points as the physics objects and the AI
// runtime meet them, until the soldiers and the covers are built: a soldier
// that queues strategy events and keeps the stamps of its strategy slots
// and its cover group, whose other operations do nothing (there are no
// soldiers), and cover points of which there are none, so a cover point is
// never found. The names are those the enemy AI will give them.
#pragma once

#include <cstdint>

#include "enemy/behavior.h"
#include "event/gevent.h"
#include "multitask/dsthread.h"
#include "plcore/vxtypes.h"

namespace VXS::fysx {
class Rope;
}

namespace VXS::enemy {

using BehaviorThreadEntry = DsThreadEntry;

class Cenemy1 {
public:
    // The soldier's context is tracked for its life.
    Cenemy1();
    ~Cenemy1();
    Cenemy1(const Cenemy1&) = delete;
    Cenemy1& operator=(const Cenemy1&) = delete;

    // Queues a switch of behaviour by event id: refused (0) for 0 and for
    // the current event; a later queue replaces an earlier one.
    int32_t QueueStrategyEvent(GEventId id);
    // Starts the soldier's AI coroutine; no soldiers yet: 0, nothing runs.
    int32_t StartBehaviorThread(BehaviorThreadEntry entry, void* argument);
    // Coroutine action: down the rope to the target parameter.
    void SlideDownRope(fysx::Rope* rope, float target);
    // The soldier's position fields from its frame.
    int32_t SyncPosition();
    // The movement follows a bone of the animation while the flag is set.
    void SetAnimMovement();
    void ClearAnimMovement();

    strategy::BehaviorContext behavior;
    // Millisecond clock when each strategy slot last fired.
    uint32_t slotFiredAt[strategy::kStrategySlotCount] = {};
    GEventId coverGroup = 0;
    GEventId pendingBehaviorEvent = 0;
    int32_t switchPending = 0;
};

}  // namespace VXS::enemy

namespace VXS::enemy {
// The soldiers killed since the level (re)started.
extern int32_t BodyCount;
// A grenade coming down at `point`: the soldiers nearer than sqrt(rangeSq)
// take cover (there are none).
void WarnEnemiesOfGrenade(const VxV3d* point, float rangeSq);
}  // namespace VXS::enemy

namespace VXS::coverh {

class cover;

// The cover points of the level, newest first: none.
cover* FirstCover();
cover* NextActiveCover(cover* c);
// Takes the cover point out of use.
void ClearCoverActive(cover* c);
// Gives up the soldier's claim on the cover: the soldier's `claimedCover`
// is cleared (there is no cover to free).
void ReleaseCover(cover* c, enemy::Cenemy1* soldier);

}  // namespace VXS::coverh
