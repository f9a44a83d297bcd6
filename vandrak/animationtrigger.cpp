/*
 * Pending animation triggers wait in a fixed-size queue on the skeleton. HandleTriggers offers
 * each to the skeleton's own handler list first, then to the global one.
 */
#include "animationtrigger.h"

#include "ps2/addr.h"
#include "skeleton.h"

namespace DOZU {

TriggerHandlerList globalTriggerHandlerList;

const char* AnimationTrigger::GetName() const { return FromAddr<const char>(mName); }

bool TriggerHandlerList::HandleTrigger(const AnimationTrigger* t, Skeleton* s) const {
    for (int i = 0; i < mCount && i < kMaxHandlers; ++i)
        if (mHandlers[i](t, s)) return true;
    return false;
}

void Skeleton::AddPendingTrigger(const AnimationTrigger* t) {
    // A full queue drops the new trigger.
    if (mPendingTriggerCount < kMaxPendingTriggers) mPendingTriggers[mPendingTriggerCount++] = t;
}

bool Skeleton::HandleTrigger(const AnimationTrigger* t, Skeleton* skel) {
    return mTriggerHandlers && mTriggerHandlers->HandleTrigger(t, skel);
}

void Skeleton::HandleTriggers() {
    int kept = 0;
    for (int i = 0; i < mPendingTriggerCount; ++i) {
        const AnimationTrigger* t = mPendingTriggers[i];
        if (HandleTrigger(t, this) || globalTriggerHandlerList.HandleTrigger(t, this)) continue;
        // Unhandled triggers close up in order: if the second of three is handled, the third moves
        // to index 1 and the count becomes 2.
        mPendingTriggers[kept++] = t;
    }
    mPendingTriggerCount = kept;
}

}  // namespace DOZU
