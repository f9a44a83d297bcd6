// Level designers' wiring of game events to the AI:
// - "boxTrigger" sends one game event when the hero comes into an
//   axis-aligned box and another when he leaves it. The box is a cube of
//   side 100 about the placement's position, scaled by the diagonal of its
//   matrix (rotation does not turn it). Commands: 0 enter event, 1 leave
//   event, 2 i32 testing on (non-zero) or off, 3 event that turns testing
//   on, 4 event that turns it off.
// - "trigger": an AI state that sends an event (1) and switches the soldier
//   on to the next state (2).
// - "ifTrigger": the same, but sends its event (1) only when the counter
//   answering event 3 has counted at least the threshold (4, i32); next
//   state 2.
// - "AiCounter": an AI state that counts the soldiers entering it and
//   switches them on to the next state (1).
// Command 0 of the three AI states is the state's own event. Main game
// thread only.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "enemy/behavior.h"
#include "plcore/vxtypes.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpClump;

namespace VXS::triggerh {

class boxTrigger : public CSystemCommands,
                   public CAttributeHandler,
                   public CEventHandler,
                   public GEventHandler {
public:
    explicit boxTrigger(const CAttributePacket& packet);
    ~boxTrigger() override;
    boxTrigger(const boxTrigger&) = delete;
    boxTrigger& operator=(const boxTrigger&) = delete;

    void HandleAttributes(const CAttributePacket& packet) override;
    // The running tick: the test of the hero against the box.
    void HandleEvents(const CMsg& msg) override;
    // The enable and disable events.
    void HandleEvent(GEventId id, void* data) override;
    void LinkBoxTriggerTick();
    void UnlinkBoxTriggerTick();
    // The placement's position.
    VxV3d GetBoxTriggerPosition() const;

    GEventId enterEvent = 0;
    GEventId leaveEvent = 0;
    GEventId enableEvent = 0;
    GEventId disableEvent = 0;
    VpClump* clump = nullptr;
    int32_t heroInside = 0;
    VxV3d boxMax{0, 0, 0};
    VxV3d boxMin{0, 0, 0};
    VxV3d position{0, 0, 0};
};

class trigger : public CAttributeHandler, public CEventHandler, public strategy::BehaviorHandler {
public:
    trigger() = default;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg&) override {}
    int32_t Enter(strategy::BehaviorContext* context) override;

    GEventId fireEvent = 0;
    GEventId nextEvent = 0;
};

class AiCounter : public CAttributeHandler, public CEventHandler, public strategy::BehaviorHandler {
public:
    AiCounter() = default;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg&) override {}
    int32_t Enter(strategy::BehaviorContext* context) override;

    int32_t count = 0;
    GEventId nextEvent = 0;
};

class ifTrigger : public CAttributeHandler, public CEventHandler, public strategy::BehaviorHandler {
public:
    ifTrigger() = default;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg&) override {}
    int32_t Enter(strategy::BehaviorContext* context) override;

    GEventId fireEvent = 0;
    GEventId nextEvent = 0;
    GEventId counterEvent = 0;
    // Without command 4 every entry that finds the counter sends the event.
    int32_t threshold = 0;
};

}  // namespace VXS::triggerh
