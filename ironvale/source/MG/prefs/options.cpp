// The option flags of the user preferences.
#include "prefs/userpreference.h"

namespace VXS::UserPreference {

uint32_t optionFlags[kOptionFlags] = {};
GameSettings gameSettings;

void SetPreferenceOption(uint32_t code, float value) {
    const uint32_t flag = value > 0.0f ? 1u : 0u;
    switch (code) {
    case 3: optionFlags[0] = flag; break;
    case 4: optionFlags[1] = flag; break;
    case 11: optionFlags[2] = flag; break;
    default: break;
    }
}

}  // namespace VXS::UserPreference
