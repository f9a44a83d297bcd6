// "Reminder": sends a named game event again and again, every so many
// minutes of running time (so never while the game is paused).
#pragma once

#include <cstdint>

#include "attribute.h"
#include "event/gevent.h"
#include "vxsmsg.h"

namespace VXS::MG::HUD {

class Reminder : public CAttributeHandler, public CEventHandler, public GEventHandler {
public:
    Reminder();
    ~Reminder() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;

    int32_t count = 0;
    float interval = 0;  // minutes
    float timer = 0;     // seconds since the last send
    GEventId event = 0;
};

}  // namespace VXS::MG::HUD
