// The AI states a soldier only passes through: "changeStrategy" swaps its
// strategy, "changeCoverGroup" moves it to another group of cover points,
// "lastBehavior" returns to the state it came from, "timedMetaAI" runs a
// state for a limited time and then forces a switch. Each does its work in
// `Enter` (and "timedMetaAI" in `Tick`) and is never remembered as the
// previous state. Main game thread only.
//
// Attributes (class scope = the registered name), 0 the state's own event:
//   changeStrategy    1 strategy event (sent with the soldier's context), 2 next event
//   changeCoverGroup  1 cover group, 2 next event
//   lastBehavior      -
//   timedMetaAI       1 first event, 2 f32 duration in seconds, 3 timeout event
#pragma once

#include "enemy/behavior.h"

namespace VXS::strategy {

class changeStrategy : public CAttributeHandler, public CEventHandler, public BehaviorHandler {
public:
    changeStrategy() = default;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg&) override {}
    int32_t Enter(BehaviorContext* context) override;

    GEventId nextEvent = 0;
    GEventId strategyEvent = 0;
};

class changeCoverGroup : public CAttributeHandler, public CEventHandler, public BehaviorHandler {
public:
    changeCoverGroup() = default;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg&) override {}
    int32_t Enter(BehaviorContext* context) override;

    GEventId nextEvent = 0;
    GEventId coverGroup = 0;
};

class lastBehavior : public CAttributeHandler, public CEventHandler, public BehaviorHandler {
public:
    lastBehavior() = default;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg&) override {}
    int32_t Enter(BehaviorContext* context) override;
};

class timedMetaAI : public CAttributeHandler, public BehaviorHandler {
public:
    void HandleAttributes(const CAttributePacket& packet) override;
    int32_t Enter(BehaviorContext* context) override;
    // Counts the phase down by the frame time; at its end the switch to
    // `timeoutEvent`.
    void Tick(BehaviorContext* context) override;
    void Exit(BehaviorContext*) override {}

    GEventId firstEvent = 0;
    GEventId timeoutEvent = 0;
    float duration = 0;  // seconds
};

}  // namespace VXS::strategy
