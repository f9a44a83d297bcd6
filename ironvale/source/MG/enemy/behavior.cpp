// AI states, strategy holders, the lookup by event and the switches.
#include "enemy/behavior.h"

#include <algorithm>
#include <vector>

#include "classfactory.h"
#include "error/fatalerror.h"
#include "fysx/commandwords.h"
#include "multitask/dsthread.h"
#include "enemy/cover.h"
#include "enemy/enemy1.h"
#include "vxssystem.h"

namespace VXS::strategy {

namespace {

CAttributeHandler* CreateStrategy(const CAttributePacket&) { return new strategy; }
const CClassRegistrar strategyRegistrar("strategy", CreateStrategy);

// The list is built on first use, so registration does not depend on static initialisation order.
// It holds plain pointers and owns none of them.
std::vector<BehaviorContext*>& TrackedContexts() {
    static std::vector<BehaviorContext*> contexts;
    return contexts;
}

// The strategy attribute commands that name a slot's event: command id to
// slot, -1 for the commands that set something else or nothing.
constexpr int8_t kCommandSlot[26] = {
    -1, 0,  2,  3,  -1, 4,  5,  6,  7,  8,  9,  -1, 10,  // 0-12
    1,  11, 12, 13, -1, 14, 17, -1, 18, -1, 19, -1, 20,  // 13-25
};

}  // namespace

void TrackBehaviorContext(BehaviorContext* context) { TrackedContexts().push_back(context); }

// Must run before the context is freed, since both destructors below write through the listed
// pointers. Removes duplicates too, and does nothing for a context that is not listed.
void UntrackBehaviorContext(BehaviorContext* context) {
    auto& all = TrackedContexts();
    all.erase(std::remove(all.begin(), all.end(), context), all.end());
}

// ------------------------------------------------------- BehaviorHandler

BehaviorHandler::~BehaviorHandler() {
    UnsubscribeGameEvent(this, event);
    // Clears the pointers in tracked contexts, so a soldier can outlive a handler he was running,
    // had run before or held as meta state.
    for (BehaviorContext* c : TrackedContexts()) {
        if (c->current == this) c->current = nullptr;
        if (c->previous == this) c->previous = nullptr;
        if (c->metaState == this) c->metaState = nullptr;
    }
}

// The event's data is the context to fill in. This sets current with no Exit or Enter, which is
// why FindBehavior sends a scratch context and leaves the real change to SwitchBehavior.
void BehaviorHandler::HandleEvent(GEventId id, void* data) {
    if (id != 0 && id == event && data) static_cast<BehaviorContext*>(data)->current = this;
}

void BehaviorHandler::SetEventName(const char* name) { ResubscribeGameEventByName(this, &event, name); }

// No position is passed, so the context's eventPosition keeps its earlier value.
void BehaviorHandler::OnTargetRegained(BehaviorContext* context) {
    FireStrategySlotThrottled(context, kSlotTargetRegained, nullptr);
}

void BehaviorHandler::OnTargetLost(BehaviorContext* context) {
    FireStrategySlotThrottled(context, kSlotTargetLost, nullptr);
}

// The result of 1 tells SwitchBehavior to record the outgoing state as previous; an override
// returning 0 leaves previous as it was.
int32_t BehaviorHandler::Enter(BehaviorContext* context) {
    context->moveStatus = 0;
    if (context->claimedCover && context->owner) coverh::ReleaseCover(context->claimedCover, context->owner);
    return 1;
}

// -------------------------------------------------------------- strategy

strategy::~strategy() {
    UnsubscribeGameEvent(this, event);
    for (BehaviorContext* c : TrackedContexts())
        if (c->strategy == this) c->strategy = nullptr;
}

void strategy::HandleAttributes(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, "strategy"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        const uint32_t id = c.GetCommandId();
        if (id == 4 || id == 11) {
            float value = 0;
            // A value that cannot be read as a number leaves the earlier setting in place.
            if (!fysx::cmd::Real(c, &value)) continue;
            if (id == 4)
                patience = value;
            else
                alertRangeSq = (value * 10) * (value * 10);
            continue;
        }
        // The bound protects the kCommandSlot lookup below, which has 26 entries.
        if (id > 25 || id == 17) continue;
        const char* name = fysx::cmd::String(c);
        if (!name) continue;
        if (id == 0)
            ResubscribeGameEventByName(this, &event, name);
        else if (id == 20 || id == 22 || id == 24)
            triggerEvents[(id - 20) / 2] = GameEventIdFromName(name);
        else if (kCommandSlot[id] >= 0)
            slotEvents[kCommandSlot[id]] = GameEventIdFromName(name);
    }
}

void strategy::HandleEvent(GEventId id, void* data) {
    if (id != 0 && id == event && data) static_cast<BehaviorContext*>(data)->strategy = this;
}

// ------------------------------------------------------------- switching

BehaviorHandler* FindBehavior(GEventId id) {
    // The handler subscribed to the event answers by writing itself into this scratch context, so
    // no soldier's state is touched by the lookup.
    BehaviorContext lookup;
    SendGameEvent(id, &lookup);
    return lookup.current;
}

void SwitchBehavior(BehaviorContext* context, BehaviorHandler* handler) {
    // The old script is stopped first, so it cannot run on after its state's Exit. The handler
    // must not be null.
    if (context->thread != -1 && DsThreadIsLive(context->thread)) DsThreadKill(&context->thread);
    if (context->current) context->current->Exit(context);
    BehaviorHandler* old = context->current;
    context->current = handler;
    if (handler->Enter(context)) context->previous = old;
}

int32_t SwitchBehaviorByEvent(BehaviorContext* context, GEventId id) {
    BehaviorHandler* found = FindBehavior(id);
    // Asking for the state already running returns 0 and does not restart it.
    if (!found || found == context->current) return 0;
    context->currentEvent = id;
    SwitchBehavior(context, found);
    return 1;
}

int32_t FireStrategySlot(strategy* s, BehaviorContext* context, int32_t slot, const VxV3d* position) {
    if (slot < 0 || slot >= kStrategySlotCount) return 0;
    // The running state hears of the slot first, even when there is no strategy or the owner
    // refuses the event.
    if (context->current) context->current->OnStrategySlot(context, slot, position);
    if (!s || !context->owner || !context->owner->QueueStrategyEvent(s->slotEvents[slot])) return 0;
    // Stored only once the event is queued, so a refused one leaves the earlier position intact.
    if (position) context->eventPosition = *position;
    return 1;
}

int32_t FireStrategySlotThrottled(BehaviorContext* context, int32_t slot, const VxV3d* position) {
    if (slot < 0 || slot >= kStrategySlotCount || !context->owner) return 0;
    if (slot == kSlotNoRoute || slot >= kSlotTrigger0)
        return FireStrategySlot(context->strategy, context, slot, position);
    // Each slot has its own stamp on the owner, so one busy slot does not hold back another.
    uint32_t& stamp = context->owner->slotFiredAt[slot];
    if (lastTickTime - stamp <= kStrategySlotThrottleMs) return 0;
    const int32_t result = FireStrategySlot(context->strategy, context, slot, position);
    // Stamped even when the slot was refused, so a failed attempt also waits out the interval
    // before the state is told again.
    stamp = lastTickTime;
    return result;
}

void CheckMainThread(const char* file, int line) {
    if (DsThreadCurrent() != 0) FatalError(file, line, "Must be in main thread to do this");
}

}  // namespace VXS::strategy
