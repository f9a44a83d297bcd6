// The EventTester behaviour.
#include "event/eventtester.h"

#include <cstring>

#include "classfactory.h"

namespace VXS {

namespace {

// The registrar below binds this factory to the class name "EventTester".
CAttributeHandler* Create(const CAttributePacket& packet) { return new EventTester(packet); }

const CClassRegistrar registrar("EventTester", Create);

}  // namespace

EventTester::EventTester(const CAttributePacket& packet) {
    enabled = 1;
    if (clump) DestroyClump(clump);
    clump = CreateClumpFromPacket(packet, this);
}

EventTester::~EventTester() { DestroyClumpAndClear(clump); }

// Commands run in packet order, so the name (command 0) must come before the trigger (command 1)
// that uses it. The id stays in fired, so a later packet can carry the trigger alone.
void EventTester::HandleAttributes(const CAttributePacket& packet) {
    if (clump) HandleSystemCommands(clump, packet);
    for (CAttributeIterator it(packet, "EventTester"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.GetCommandId() == 0) {
            // A name not terminated inside its command names no event.
            fired = std::memchr(c.GetData(), 0, c.DataSize()) ? GameEventIdFromName(c.GetString()) : 0;
        } else if (c.GetCommandId() == 1 && c.DataSize() >= 4 && c.GetWord() != 0) {
            // Subscribers receive a null data pointer. While fired is 0, SendGameEvent returns
            // without calling a handler.
            SendGameEvent(fired, nullptr);
        }
    }
}

}  // namespace VXS
