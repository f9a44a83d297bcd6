// The enemy AI as the physics objects meet it, until the enemy AI is built:
// the behaviour-handler base of AI states (empty hooks; it answers the AI
// event it is named for), the few soldier operations a rope calls (none of
// them does anything: there are no soldiers), the end of a coroutine, and
// the cover points (there are none, so a cover point is never found).
// The names are those the enemy AI will give them.
#pragma once

#include <cstdint>

#include "event/gevent.h"
#include "plcore/vxtypes.h"

namespace VXS::fysx {
class Rope;
}

namespace VXS::enemy {
class Cenemy1;
}

namespace VXS::strategy {

class BehaviorHandler;

// The AI context of a soldier, and the record of an AI lookup: the state
// that answers writes itself into `current`. The rest of the soldier's
// context comes with the soldier.
struct BehaviorContext {
    enemy::Cenemy1* owner = nullptr;
    BehaviorHandler* current = nullptr;
    BehaviorHandler* previous = nullptr;
    GEventId currentEvent = 0;
    int32_t thread = -1;  // the soldier's AI coroutine, -1 when none
};

// What a state's coroutine is started with.
struct DsThreadArgs {
    BehaviorHandler* state;
    BehaviorContext* context;
};

// The base of every AI state, found by the game event it is named for.
class BehaviorHandler : public GEventHandler {
public:
    BehaviorHandler() = default;
    BehaviorHandler(const BehaviorHandler&) = delete;
    BehaviorHandler& operator=(const BehaviorHandler&) = delete;
    // Unsubscribes `event`.
    virtual ~BehaviorHandler();

    // An AI lookup of `event`: the context's `current` becomes this state.
    void HandleEvent(GEventId id, void* data) override;
    // Once a frame while the state is a timed phase.
    virtual void Tick(BehaviorContext*) {}
    // Once a frame while the state is current.
    virtual void Run(BehaviorContext*) {}
    // The reactions (at most every 2000 ms each).
    virtual void OnTargetRegained(BehaviorContext*) {}
    virtual void OnTargetLost(BehaviorContext*) {}
    // The soldier leaves this state.
    virtual void Exit(BehaviorContext*) {}
    virtual void OnStrategySlot(BehaviorContext*, int32_t, const VxV3d*) {}
    // The soldier enters this state; non-zero: the state it left may be
    // remembered.
    virtual int32_t Enter(BehaviorContext*) { return 1; }

    // Re-subscribes to the AI event of that name.
    void SetEventName(const char* name);

    GEventId event = 0;
};

}  // namespace VXS::strategy

namespace VXS::enemy {

using BehaviorThreadEntry = void (*)(strategy::DsThreadArgs* args);

class Cenemy1 {
public:
    // Queues a switch of behaviour by event id; nothing to switch: 0.
    int32_t QueueStrategyEvent(GEventId id);
    // Starts the soldier's AI coroutine; no coroutines: 0, nothing runs.
    int32_t StartBehaviorThread(BehaviorThreadEntry entry, void* argument);
    // Coroutine action: down the rope to the target parameter.
    void SlideDownRope(fysx::Rope* rope, float target);
    // The soldier's position fields from its frame.
    int32_t SyncPosition();
    // The movement follows a bone of the animation while the flag is set.
    void SetAnimMovement();
    void ClearAnimMovement();

    strategy::BehaviorContext behavior;
};

}  // namespace VXS::enemy

// Ends the calling coroutine and sets its id variable to -1.
void DsThreadEnd(int32_t* thread);

namespace VXS::enemy {
// The soldiers killed since the level (re)started.
extern int32_t BodyCount;
}  // namespace VXS::enemy

namespace VXS::coverh {

class cover;

// The cover points of the level, newest first: none.
cover* FirstCover();
cover* NextActiveCover(cover* c);
// Takes the cover point out of use.
void ClearCoverActive(cover* c);

}  // namespace VXS::coverh
