// The "Reminder" behaviour.
#include "hud/reminder.h"

#include <cstdio>
#include <cstring>

#include "classfactory.h"
#include "vxssystem.h"

namespace VXS::MG::HUD {

namespace {

CAttributeHandler* CreateReminder(const CAttributePacket&) { return new Reminder; }

const CClassRegistrar reminderRegistrar("Reminder", CreateReminder);

}  // namespace

// The link lasts for the object's whole life, so the destructor has to unlink the same message.
Reminder::Reminder() { LinkMsg(iMsgRunningTick, nullptr, 0x8000); }

Reminder::~Reminder() { UnlinkMsg(iMsgRunningTick); }

void Reminder::HandleAttributes(const CAttributePacket& packet) {
    CAttributeHandler::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "Reminder"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.GetCommandId() == 0) {
            // The name ends inside its command (one that does not is cut
            // where the command ends).
            char name[kGameEventNameSize];
            size_t n = c.DataSize();
            if (const void* end = std::memchr(c.GetData(), 0, n))
                n = size_t(static_cast<const char*>(end) - c.GetString());
            // A longer name is cut to leave room for the terminator, which is written separately
            // because the copied bytes do not include one.
            if (n >= sizeof name) n = sizeof name - 1;
            std::memcpy(name, c.GetString(), n);
            name[n] = '\0';
            event = GameEventIdFromName(name);
        } else if (c.GetCommandId() == 1 && c.DataSize() >= 4) {
            std::memcpy(&interval, c.GetData(), sizeof interval);
        }
    }
}

void Reminder::HandleEvents(const CMsg& msg) {
    // An interval of zero or less keeps the reminder silent, and its timer stands still.
    if (msg.id != iMsgRunningTick.node || !(interval > 0)) return;
    timer += frameTime;
    // The interval counts in sixties of frameTime's unit: 2 sends the event on the first tick that
    // takes the timer past 120. Resetting to 0 drops the excess, so a period runs slightly longer
    // than asked.
    if (timer > interval * 60.0f) {
        ++count;
        SendGameEvent(event, nullptr);
        std::printf("send message %d times\n", count);
        timer = 0;
    }
}

}  // namespace VXS::MG::HUD
