// "EventTester": an entity that fires a game event named in level data.
#pragma once

#include "attribute.h"
#include "event/gevent.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpClump;

namespace VXS {

class EventTester : public CSystemCommands, public CAttributeHandler, public CEventHandler {
public:
    explicit EventTester(const CAttributePacket& packet);
    ~EventTester() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg&) override {}

    VpClump* clump = nullptr;
    GEventId fired = 0;
};

}  // namespace VXS
