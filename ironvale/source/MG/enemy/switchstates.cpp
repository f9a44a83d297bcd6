// "changeStrategy", "changeCoverGroup", "lastBehavior" and "timedMetaAI".
#include "enemy/switchstates.h"

#include "classfactory.h"
#include "fysx/commandwords.h"
#include "enemy/cover.h"
#include "enemy/enemy1.h"
#include "vxssystem.h"

namespace VXS::strategy {

namespace {

constexpr const char* kSwitchFile = "metaAI";

CAttributeHandler* CreateChangeStrategy(const CAttributePacket&) { return new changeStrategy; }
CAttributeHandler* CreateChangeCoverGroup(const CAttributePacket&) { return new changeCoverGroup; }
CAttributeHandler* CreateLastBehavior(const CAttributePacket&) { return new lastBehavior; }
CAttributeHandler* CreateTimedMetaAI(const CAttributePacket&) { return new timedMetaAI; }
// The registered names must stay equal to the scope strings passed to `ReadSwitchState`, or a
// state would be created but find none of its attributes.
const CClassRegistrar changeStrategyRegistrar("changeStrategy", CreateChangeStrategy);
const CClassRegistrar changeCoverGroupRegistrar("changeCoverGroup", CreateChangeCoverGroup);
const CClassRegistrar lastBehaviorRegistrar("lastBehavior", CreateLastBehavior);
const CClassRegistrar timedMetaAIRegistrar("timedMetaAI", CreateTimedMetaAI);

// Command 0 names the state; commands `first` and `second` (when not 0)
// carry event names stored into the two fields.
void ReadSwitchState(const CAttributePacket& packet, const char* scope, BehaviorHandler* state,
                     uint32_t first, GEventId* firstField, uint32_t second, GEventId* secondField) {
    for (CAttributeIterator it(packet, scope); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        const uint32_t id = c.GetCommandId();
        // An unused slot is passed as 0, the same number as the name command, so it lets nothing
        // extra through: with 0 and 0 only command 0 gets past this line.
        if (id != 0 && id != first && id != second) continue;
        const char* name = fysx::cmd::String(c);
        // A command without a string leaves its field as it was, so an event keeps its default of
        // 0.
        if (!name) continue;
        // Testing 0 before `first` and `second` keeps the null field pointers of an unused slot
        // from being written.
        if (id == 0)
            state->SetEventName(name);
        else if (id == first)
            *firstField = GameEventIdFromName(name);
        else
            *secondField = GameEventIdFromName(name);
    }
}

}  // namespace

void changeStrategy::HandleAttributes(const CAttributePacket& packet) {
    ReadSwitchState(packet, "changeStrategy", this, 1, &strategyEvent, 2, &nextEvent);
}

int32_t changeStrategy::Enter(BehaviorContext* context) {
    // The strategy event goes out first and carries the context, so its handler works on this
    // soldier before the next state is entered.
    SendGameEvent(strategyEvent, context);
    CheckMainThread(kSwitchFile, __LINE__);
    SwitchBehaviorByEvent(context, nextEvent);
    return 0;
}

void changeCoverGroup::HandleAttributes(const CAttributePacket& packet) {
    ReadSwitchState(packet, "changeCoverGroup", this, 1, &coverGroup, 2, &nextEvent);
}

int32_t changeCoverGroup::Enter(BehaviorContext* context) {
    context->moveStatus = 0;
    // The claim is given back under the old group and then cleared, so the soldier neither keeps a
    // cover it is leaving nor releases it twice.
    if (context->claimedCover) {
        coverh::ReleaseCover(context->claimedCover, context->owner);
        context->claimedCover = nullptr;
    }
    // Without an owner the group is not stored, but the switch below still happens.
    if (context->owner) context->owner->coverGroup = coverGroup;
    CheckMainThread(kSwitchFile, __LINE__);
    SwitchBehaviorByEvent(context, nextEvent);
    return 0;
}

void lastBehavior::HandleAttributes(const CAttributePacket& packet) {
    ReadSwitchState(packet, "lastBehavior", this, 0, nullptr, 0, nullptr);
}

int32_t lastBehavior::Enter(BehaviorContext* context) {
    // With no previous state, or with this state as the previous one, nothing is switched, since a
    // switch to itself would only lead back here.
    if (context->previous && context->previous != this) {
        CheckMainThread(kSwitchFile, __LINE__);
        SwitchBehavior(context, context->previous);
    }
    return 0;
}

void timedMetaAI::HandleAttributes(const CAttributePacket& packet) {
    ReadSwitchState(packet, "timedMetaAI", this, 1, &firstEvent, 3, &timeoutEvent);
    // Command 2 holds a number and not a name, so it is read in a pass of its own.
    for (CAttributeIterator it(packet, "timedMetaAI"); !it.IsFinished(); it.Next())
        if (it.GetCommand().GetCommandId() == 2) fysx::cmd::Real(it.GetCommand(), &duration);
}

int32_t timedMetaAI::Enter(BehaviorContext* context) {
    // The countdown is kept in the context while `duration` stays untouched, so each entry starts
    // with the full time. Both fields are set before the switch, because the first state takes
    // over from there.
    context->metaTime = duration;
    context->metaState = this;
    CheckMainThread(kSwitchFile, __LINE__);
    SwitchBehaviorByEvent(context, firstEvent);
    return 0;
}

void timedMetaAI::Tick(BehaviorContext* context) {
    // With a duration of 0.5 and frames of 0.2 the time left is 0.3, 0.1 and then -0.1, so the
    // third tick forces the switch. Exactly 0 counts as expired.
    context->metaTime -= frameTime;
    if (context->metaTime > 0) return;
    CheckMainThread(kSwitchFile, __LINE__);
    SwitchBehaviorByEvent(context, timeoutEvent);
    context->metaState = nullptr;
}

}  // namespace VXS::strategy
