// The hero's controller side: what one pad read leaves in the hero's button
// words, the vibration requests it sends, and the scope's magnification
// catching up with the one asked for.
#pragma once

#include <cstdint>

#include "modules/InputDevices/ps2controller.h"

namespace VXS::hero {

// The two motors of the hero's vibrations.
enum HeroMotor : uint32_t {
    kHeroMotorSmall = 1,  // on or off
    kHeroMotorLarge = 2,  // strength 0 to 255
};

// The button words after a pad read into `record`. With the input disabled
// nothing is held and both sticks of the record read 0.
struct HeroButtons {
    uint16_t prev = 0;
    uint16_t pressed = 0;  // held now and not on the last read
    uint16_t held = 0;
};
void HeroTakePadRecord(InputDevices::PadRawDataRecord& record, bool inputEnabled, HeroButtons& buttons);

// The "iMsgVibrationOn" data for one motor: the strength's low 8 bits for
// `seconds`.
InputDevices::VibrationRequest HeroVibrationRecord(uint32_t port, uint32_t slot, HeroMotor motor,
                                                   uint32_t strength, float seconds);

// The magnification shown moves 0.1 a tick toward the one asked for and
// stops on it.
float HeroZoomApproach(float current, float target);

// What a press of the zoom control does to the scope of a weapon with the
// magnifications `first` (on opening), `maximum` and the step `factor`.
enum class HeroZoomAction {
    kNone,      // the shown magnification has not caught up yet
    kScopeOn,   // the scope opens at `first`
    kStep,      // the next magnification is asked for
    kScopeOff,  // at the maximum: the scope closes
};
HeroZoomAction HeroZoomPress(bool scoped, float& zoomTarget, float zoomCurrent, float first, float maximum,
                             float factor);

}  // namespace VXS::hero
