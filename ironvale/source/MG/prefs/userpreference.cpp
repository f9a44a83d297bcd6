// User preferences: the controller mapping from level data.
#include "prefs/userpreference.h"

#include <iterator>

#include "classfactory.h"

namespace VXS::UserPreference {

uint16_t controlSlots[kControlSlots] = {};
int32_t applied = 0;

namespace {

// Button masks of the pad's 16-bit word, by the value a packet gives.
constexpr uint16_t kButtons[] = {0x0000, 0x0800, 0x0100, 0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x4000,
                                 0x8000, 0x2000, 0x0004, 0x0001, 0x0008, 0x0002, 0x0200, 0x0400};

CAttributeHandler* Create(const CAttributePacket&) { return new UserPreference; }

const CClassRegistrar registrar("UserPreference", Create);

}  // namespace

void UserPreference::HandleAttributes(const CAttributePacket& packet) {
    if (applied) return;
    CAttributeHandler::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "UserPreference"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        // A value past the table's 17 entries is no button.
        if (c.GetCommandId() < uint32_t(kControlSlots) && c.DataSize() >= 4)
            controlSlots[c.GetCommandId()] = c.GetWord() < std::size(kButtons) ? kButtons[c.GetWord()] : 0;
    }
    applied = 1;
}

}  // namespace VXS::UserPreference
