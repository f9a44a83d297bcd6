// "UserPreference": the controller button of each of the 13 control slots,
// set by the first such entity of the program's life.
#pragma once

#include <cstdint>

#include "attribute.h"

namespace VXS::UserPreference {

constexpr int kControlSlots = 13;
extern uint16_t controlSlots[kControlSlots];
extern int32_t applied;

// The option flags of the preferences, set from the title screen's options
// menu: option code 3, 4 or 11 sets its flag to value > 0; other codes set
// nothing.
constexpr int kOptionFlags = 3;
extern uint32_t optionFlags[kOptionFlags];
void SetPreferenceOption(uint32_t code, float value);

// The game settings the in-game menu changes (besides the three option
// flags above): an integer option, the sound and music volumes (0-1), the
// music track, the brightness (0-1, 0.5 neutral), a fourth option flag
// (the hero's invulnerability) and vibration.
struct GameSettings {
    int32_t integerOption = 0;
    float soundVolume = 1.0f;
    float musicVolume = 1.0f;
    int32_t musicTrack = 0;
    float brightness = 0.5f;
    uint32_t optionFlag4 = 0;
    uint32_t vibration = 1;
};
extern GameSettings gameSettings;

class UserPreference : public CAttributeHandler {
public:
    void HandleAttributes(const CAttributePacket& packet) override;
};

}  // namespace VXS::UserPreference
