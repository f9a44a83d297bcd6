// "UserPreference": the controller button of each of the 13 control slots,
// set by the first such entity of the program's life.
#pragma once

#include <cstdint>

#include "attribute.h"

namespace VXS::UserPreference {

constexpr int kControlSlots = 13;
extern uint16_t controlSlots[kControlSlots];
extern int32_t applied;

class UserPreference : public CAttributeHandler {
public:
    void HandleAttributes(const CAttributePacket& packet) override;
};

}  // namespace VXS::UserPreference
