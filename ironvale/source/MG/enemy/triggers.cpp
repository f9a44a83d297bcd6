// "boxTrigger", "trigger", "ifTrigger" and "AiCounter".
#include "enemy/triggers.h"

#include <algorithm>

#include "classfactory.h"
#include "fysx/commandwords.h"
#include "hero/herocamera.h"
#include "vpclump.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace VXS::triggerh {

namespace {

constexpr const char* kTriggerFile = "triggerh";
constexpr uint16_t kTriggerPriority = 0x8000;
// Half the side of the unscaled box.
constexpr float kBoxHalfSide = 50.0f;
// The hero's spine.
constexpr int32_t kHeroSpinePoint = 0;

// The box takes the packet in its constructor because its clump is built from it. The AI states
// get all their data later through `HandleAttributes`.
CAttributeHandler* CreateBoxTrigger(const CAttributePacket& packet) { return new boxTrigger(packet); }
CAttributeHandler* CreateTrigger(const CAttributePacket&) { return new trigger; }
CAttributeHandler* CreateIfTrigger(const CAttributePacket&) { return new ifTrigger; }
CAttributeHandler* CreateAiCounter(const CAttributePacket&) { return new AiCounter; }
const CClassRegistrar boxTriggerRegistrar("boxTrigger", CreateBoxTrigger);
const CClassRegistrar triggerRegistrar("trigger", CreateTrigger);
const CClassRegistrar ifTriggerRegistrar("ifTrigger", CreateIfTrigger);
const CClassRegistrar aiCounterRegistrar("AiCounter", CreateAiCounter);

// A mirrored placement gives a negative half size, and without the ordering the low bound would
// lie above the high one. Centre 10 with half -50 gives the span -40 to 60.
void BoxSpan(float centre, float half, float* low, float* high) {
    *low = std::min(centre - half, centre + half);
    *high = std::max(centre - half, centre + half);
}

// The event name of a command, as an id; false when it holds no name.
bool TriggerEventId(const CAttributeCommand& c, GEventId* out) {
    const char* name = fysx::cmd::String(c);
    // On failure `out` is not touched, so the caller's field keeps the id it had.
    if (!name) return false;
    *out = GameEventIdFromName(name);
    return true;
}

}  // namespace

// ------------------------------------------------------------ boxTrigger

boxTrigger::boxTrigger(const CAttributePacket& packet) { clump = CreateClumpFromPacket(packet, this); }

// The tick and both subscriptions point at this object and have to go before it does. The ids used
// are those now in the fields, which the resubscribing in `HandleAttributes` keeps up to date.
boxTrigger::~boxTrigger() {
    UnlinkMsg(iMsgRunningTick);
    UnsubscribeGameEvent(this, enableEvent);
    UnsubscribeGameEvent(this, disableEvent);
    if (clump) DestroyClumpAndClear(clump);
}

void boxTrigger::HandleAttributes(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, "boxTrigger"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        uint32_t word = 0;
        switch (c.GetCommandId()) {
        case 0: TriggerEventId(c, &enterEvent); break;
        case 1: TriggerEventId(c, &leaveEvent); break;
        case 2:
            // A command that holds no word leaves testing as it was instead of turning it off.
            if (!fysx::cmd::Word(c, &word)) break;
            if (word != 0)
                LinkBoxTriggerTick();
            else
                UnlinkBoxTriggerTick();
            break;
        case 3:
            if (const char* name = fysx::cmd::String(c)) ResubscribeGameEventByName(this, &enableEvent, name);
            break;
        case 4:
            if (const char* name = fysx::cmd::String(c))
                ResubscribeGameEventByName(this, &disableEvent, name);
            break;
        default: break;
        }
    }
    // The clump takes its system commands before the loop below runs, because that loop reads the
    // matrix back from the clump's frame.
    if (clump) HandleSystemCommands(clump, packet);
    for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished(); it.Next()) {
        VxMatrix m;
        if (it.GetCommand().GetCommandId() != kSysMatrix || !fysx::cmd::Matrix(it.GetCommand(), &m)) continue;
        // The frame's own matrix replaces the one in the command. The command's matrix serves only
        // a trigger without a clump or frame.
        if (clump)
            if (VxFrame* frame = VpClumpGetFrame(clump)) m = frame->modelling;
        position = m.pos;
        // Only one diagonal element is used for each axis. With x at 200 and `right.x` at 2 the
        // half side is 100, so the box runs from 100 to 300.
        BoxSpan(m.pos.x, kBoxHalfSide * m.right.x, &boxMin.x, &boxMax.x);
        BoxSpan(m.pos.y, kBoxHalfSide * m.up.y, &boxMin.y, &boxMax.y);
        BoxSpan(m.pos.z, kBoxHalfSide * m.at.z, &boxMin.z, &boxMax.z);
    }
}

void boxTrigger::HandleEvents(const CMsg& msg) {
    // The null test comes first so that a message without an id cannot match a tick whose node is
    // null as well.
    if (msg.id == nullptr || msg.id != iMsgRunningTick.node) return;
    VxV3d p;
    // Without a hero point `heroInside` keeps its value, so losing the hero for a while sends no
    // leave event.
    if (!hero::GetHeroAimPoint(kHeroSpinePoint, &p)) return;
    // The bounds are inclusive: a point lying exactly on a face is inside.
    const bool inside = p.x >= boxMin.x && p.x <= boxMax.x && p.y >= boxMin.y && p.y <= boxMax.y &&
                        p.z >= boxMin.z && p.z <= boxMax.z;
    // Only a change sends an event, not every tick spent inside. The flag is set before the event
    // goes out, so handlers already see the new state.
    if (inside && !heroInside) {
        heroInside = 1;
        SendGameEvent(enterEvent, nullptr);
    } else if (!inside && heroInside) {
        heroInside = 0;
        SendGameEvent(leaveEvent, nullptr);
    }
}

void boxTrigger::HandleEvent(GEventId id, void*) {
    // Unset event fields hold 0, so an id of 0 would match both of them.
    if (id == 0) return;
    // The two tests are independent. If one event is named for both, the link is made and then
    // removed, and testing ends off.
    if (id == enableEvent) LinkBoxTriggerTick();
    if (id == disableEvent) UnlinkBoxTriggerTick();
}

void boxTrigger::LinkBoxTriggerTick() { LinkMsg(iMsgRunningTick, nullptr, kTriggerPriority); }

// `heroInside` is kept while testing is off. If the hero walks out in that time, the leave event
// is sent on the first test after it is turned on again.
void boxTrigger::UnlinkBoxTriggerTick() { UnlinkMsg(iMsgRunningTick); }

// Reads the clump's frame at the time of the call, and falls back to the position from the last
// matrix command when there is no clump or frame.
VxV3d boxTrigger::GetBoxTriggerPosition() const {
    if (clump)
        if (VxFrame* frame = VpClumpGetFrame(clump)) return frame->modelling.pos;
    return position;
}

// ----------------------------------------------------- the AI state triggers

void trigger::HandleAttributes(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, "trigger"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        switch (c.GetCommandId()) {
        case 0:
            if (const char* name = fysx::cmd::String(c)) SetEventName(name);
            break;
        case 1: TriggerEventId(c, &fireEvent); break;
        case 2: TriggerEventId(c, &nextEvent); break;
        default: break;
        }
    }
}

int32_t trigger::Enter(strategy::BehaviorContext* context) {
    // Sent without data and before the switch, so its handlers run while this state is still the
    // current one.
    SendGameEvent(fireEvent, nullptr);
    strategy::CheckMainThread(kTriggerFile, __LINE__);
    strategy::SwitchBehaviorByEvent(context, nextEvent);
    return 0;
}

void AiCounter::HandleAttributes(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, "AiCounter"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.GetCommandId() == 0) {
            if (const char* name = fysx::cmd::String(c)) SetEventName(name);
        } else if (c.GetCommandId() == 1) {
            TriggerEventId(c, &nextEvent);
        }
    }
}

int32_t AiCounter::Enter(strategy::BehaviorContext* context) {
    // Entries are counted, not different soldiers: one soldier passing through twice adds 2. The
    // count belongs to the state object and is shared by all who enter.
    ++count;
    strategy::CheckMainThread(kTriggerFile, __LINE__);
    strategy::SwitchBehaviorByEvent(context, nextEvent);
    return 0;
}

void ifTrigger::HandleAttributes(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, "ifTrigger"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        uint32_t word = 0;
        switch (c.GetCommandId()) {
        case 0:
            if (const char* name = fysx::cmd::String(c)) SetEventName(name);
            break;
        case 1: TriggerEventId(c, &fireEvent); break;
        case 2: TriggerEventId(c, &nextEvent); break;
        case 3: TriggerEventId(c, &counterEvent); break;
        case 4:
            // Stored as signed, so a threshold of 0 or below is met by any counter that has not
            // counted below it.
            if (fysx::cmd::Word(c, &word)) threshold = int32_t(word);
            break;
        default: break;
        }
    }
}

int32_t ifTrigger::Enter(strategy::BehaviorContext* context) {
    // Only a counter's count is read: another state answering the counter's
    // event has none.
    strategy::BehaviorContext lookup;
    // The event is sent with an empty local context, so the state that answers is recorded in
    // `lookup` and the entering soldier's own context stays as it is.
    SendGameEvent(counterEvent, &lookup);
    // The cast gives null both when nothing answered and when the state is no counter. With a
    // threshold of 3 a count of 2 sends nothing, while 3 and every higher count send the event.
    if (auto* counter = dynamic_cast<AiCounter*>(lookup.current); counter && counter->count >= threshold)
        SendGameEvent(fireEvent, nullptr);
    strategy::CheckMainThread(kTriggerFile, __LINE__);
    // The soldier moves on whether or not the event was sent, so this state never holds him back.
    strategy::SwitchBehaviorByEvent(context, nextEvent);
    return 0;
}

}  // namespace VXS::triggerh
