// The enemy soldiers' minds: AI states are level entities derived from
// `BehaviorHandler`, each named by the game event it answers; a soldier
// finds the state for an event by sending that event with a lookup record
// (a `BehaviorContext`) and keeps what answered in its own context. Which
// event a soldier asks for in a situation is its strategy's: a `strategy`
// maps the 21 strategy slots to event names. Firing a slot only queues the
// event on the soldier; the soldier's update switches to it on the main
// thread. Main game thread only.
#pragma once

#include <cstdint>

#include "astar/astar.h"
#include "event/gevent.h"
#include "attribute.h"
#include "plcore/vxtypes.h"
#include "vxsmsg.h"

struct AStarArea;
class AStarGraph;

namespace VXS::fysx {
class Rope;
}
namespace VXS::enemy {
class Cenemy1;
}
namespace VXS::coverh {
class cover;
}
namespace VXS::MG::Weapons {
class CStationaryWeaponUse;
}

namespace VXS::strategy {

class BehaviorHandler;
class strategy;

constexpr int32_t kStrategySlotCount = 21;
constexpr int32_t kStrategyTriggerCount = 3;
// A slot fired again within this many milliseconds is dropped.
constexpr uint32_t kStrategySlotThrottleMs = 2000;

// The strategy slots: the situations a soldier reacts to.
enum StrategySlot : int32_t {
    kSlotCoverTaken = 0,
    kSlotHeroVeryClose = 1,
    kSlotNoRoute = 2,  // never throttled
    kSlotTargetLost = 3,
    kSlotTargetRegained = 4,
    kSlotShot = 5,
    kSlotNearMissInCover = 6,
    kSlotNearMiss = 7,
    kSlotGrenadeNear = 8,
    kSlotHeardNoise = 9,
    kSlotHeroClose = 10,
    kSlotHeroInSight = 11,
    kSlotClipEmpty = 12,
    kSlotManDown = 13,
    kSlotGunCannotTurn = 14,
    kSlotUnused = 15,
    kSlotHeroDead = 16,
    kSlotBlinded = 17,
    kSlotTrigger0 = 18,  // 18 to 20: the trigger events, never throttled
    kSlotTrigger1 = 19,
    kSlotTrigger2 = 20,
};

// A soldier's AI context, embedded in the soldier; also the record of every
// AI lookup (the state that answers writes itself into `current`).
struct BehaviorContext {
    enemy::Cenemy1* owner = nullptr;
    BehaviorHandler* current = nullptr;
    // The state left by the last switch whose `Enter` allowed it.
    BehaviorHandler* previous = nullptr;
    GEventId currentEvent = 0;
    VXS::strategy::strategy* strategy = nullptr;
    VxV3d position{0, 0, 0};  // where the soldier is walking to
    // 0 not moving or arrived, 1 to `waypoint`, 2 to `nextWaypoint`, 3 no route.
    int32_t moveStatus = 0;
    AStarArea* area = nullptr;
    VxV3d waypoint{0, 0, 0};
    VxV3d nextWaypoint{0, 0, 0};
    AStarGraph* graph = nullptr;
    float heading = 0;  // radians
    VxV3d moveDelta{0, 0, 0};
    VxV3d velocity{0, 0, 0};
    int32_t thread = -1;  // the soldier's AI coroutine, -1 when none
    coverh::cover* chosenCover = nullptr;
    coverh::cover* claimedCover = nullptr;
    float moveTime = 0;  // seconds into the current route leg
    VxV3d eventPosition{0, 0, 0};
    float weaponDistanceSq = 0;
    MG::Weapons::CStationaryWeaponUse* foundWeapon = nullptr;
    VxV3d syncedPosition{0, 0, 0};
    int32_t serial = 0;
    float metaTime = 0;  // seconds left of a timed phase
    BehaviorHandler* metaState = nullptr;
    int32_t pathIndex = 0;
    int32_t onGround = 0;
    fysx::Rope* rope = nullptr;
    float ropeParam = 0;
};

// The route from `from` to the context's position over the navigation
// graph (ending in `goalArea` when given): the first area of the way stored
// (true), or status 3, no route (false).
inline bool PlanRoute(BehaviorContext* context, VxV3d from, AStarArea* goalArea = nullptr) {
    AStarArea* step = AStarFindPath(&context->position, &from, &context->waypoint, &context->nextWaypoint,
                                    context->area, goalArea);
    if (!step) {
        context->moveStatus = 3;
        return false;
    }
    context->area = step;
    return true;
}

// The base of every AI state, found by the game event it is named for.
class BehaviorHandler : public GEventHandler {
public:
    BehaviorHandler() = default;
    BehaviorHandler(const BehaviorHandler&) = delete;
    BehaviorHandler& operator=(const BehaviorHandler&) = delete;
    // Unsubscribes `event` and clears the contexts that point at this state.
    virtual ~BehaviorHandler();

    // An AI lookup of `event`: the context's `current` becomes this state.
    void HandleEvent(GEventId id, void* data) override;
    // Once a frame while the state is the context's timed phase.
    virtual void Tick(BehaviorContext*) {}
    // Once a frame while the state is current; states with a script start
    // it here.
    virtual void Run(BehaviorContext*) {}
    // The hero seen again, or lost for longer than the strategy's patience:
    // strategy slots 4 and 3 through the throttle.
    virtual void OnTargetRegained(BehaviorContext* context);
    virtual void OnTargetLost(BehaviorContext* context);
    // The soldier leaves this state.
    virtual void Exit(BehaviorContext*) {}
    // A slot is being fired while this state is current.
    virtual void OnStrategySlot(BehaviorContext*, int32_t, const VxV3d*) {}
    // The soldier enters this state: it stops and gives up a claimed cover.
    // Non-zero: the state it left may be remembered as `previous`.
    virtual int32_t Enter(BehaviorContext* context);

    // Re-subscribes to the AI event of that name.
    void SetEventName(const char* name);

    GEventId event = 0;
};

// The strategy holder, "strategy": the events of the 21 slots, three
// trigger events, the patience and the hearing range. Every soldier is one
// too (its own default strategy).
class strategy : public CAttributeHandler, public GEventHandler, public CEventHandler {
public:
    strategy() = default;
    ~strategy() override;
    strategy(const strategy&) = delete;
    strategy& operator=(const strategy&) = delete;

    void HandleAttributes(const CAttributePacket& packet) override;
    // A strategy lookup of `event`: the context's `strategy` becomes this.
    void HandleEvent(GEventId id, void* data) override;
    void HandleEvents(const CMsg&) override {}

    GEventId event = 0;
    GEventId triggerEvents[kStrategyTriggerCount] = {};
    GEventId slotEvents[kStrategySlotCount] = {};
    float patience = 0;      // seconds
    float alertRangeSq = 0;  // squared world units
};

// Makes `handler` the context's current state: kills the soldier's
// coroutine, leaves the old state, enters the new one.
void SwitchBehavior(BehaviorContext* context, BehaviorHandler* handler);
// Switches to the state that answers `id`; 1 when it switched, 0 when none
// answered or the answer is already current.
int32_t SwitchBehaviorByEvent(BehaviorContext* context, GEventId id);
// The state that answers `id`, or null.
BehaviorHandler* FindBehavior(GEventId id);
// Fires one slot without throttle: tells the current state, queues the
// slot's event on the soldier and keeps the position; 0 when the soldier
// refused the event.
int32_t FireStrategySlot(strategy* s, BehaviorContext* context, int32_t slot, const VxV3d* position);
// The soldier's firing of a slot: dropped when the same slot fired 2000 ms
// or less ago (by the tick's millisecond clock), else FireStrategySlot with
// the context's strategy and a new stamp. Slot 2 and the trigger slots are
// never throttled. The firing's result; 0 when dropped.
int32_t FireStrategySlotThrottled(BehaviorContext* context, int32_t slot, const VxV3d* position);
// The contexts of live soldiers, which a state or strategy being destroyed
// clears of itself (`current`, `previous`, `metaState`, `strategy`), so
// that none is left pointing at a deleted entity. A soldier tracks its
// context for its whole life; lookup records are never tracked.
void TrackBehaviorContext(BehaviorContext* context);
void UntrackBehaviorContext(BehaviorContext* context);
// Fatal unless the main thread runs: switches are never made by scripts.
void CheckMainThread(const char* file, int line);

}  // namespace VXS::strategy
