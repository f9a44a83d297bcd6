// Animation triggers: named moments of an animation that a playing
// controller queues on its skeleton, where handler lists or the strat layer
// take them up.
#pragma once
#include <cstddef>

#include "types.h"

namespace DOZU {

class Skeleton;

// A trigger as WAD data holds it.
struct AnimationTrigger {
    u32 mName;  // console address of the NUL-terminated name
    u32 mWord4;
    float mTime;  // within the cycle
    u8 mReserved[12];

    const char* GetName() const;
};
static_assert(sizeof(AnimationTrigger) == 24);
static_assert(offsetof(AnimationTrigger, mTime) == 8);

// A handler returns non-zero when it has dealt with the trigger.
using TriggerHandler = int (*)(const AnimationTrigger*, Skeleton*);

struct TriggerHandlerList {
    static constexpr int kMaxHandlers = 16;

    i32 mCount;
    TriggerHandler mHandlers[kMaxHandlers];

    // True at the first handler that deals with the trigger.
    bool HandleTrigger(const AnimationTrigger* t, Skeleton* s) const;
};

extern TriggerHandlerList globalTriggerHandlerList;

}  // namespace DOZU
