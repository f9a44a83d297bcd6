// The hero's controller side (see heroinput.h).
#include "hero/heroinput.h"

#include <algorithm>
#include <initializer_list>

namespace VXS::hero {

// Turns raw pad state into button words, packs vibration requests and steps the scope's zoom. The
// button words carry over from one read to the next, and the zoom target set by a press is what
// the approach function later moves toward.
void HeroTakePadRecord(InputDevices::PadRawDataRecord& record, bool inputEnabled, HeroButtons& buttons) {
    if (inputEnabled) {
        buttons.held = record.buttons;
    } else {
        // Clearing held also clears prev below, so a button still down when input returns counts
        // as newly pressed.
        buttons.held = 0;
        for (float* stick : {record.rightRadial, record.leftRadial, record.rightShaped, record.leftShaped})
            stick[0] = stick[1] = 0;
    }
    // With held 0x0005 and prev 0x0001, pressed is 0x0004.
    buttons.pressed = static_cast<uint16_t>(buttons.held & ~buttons.prev);
    buttons.prev = buttons.held;
}

InputDevices::VibrationRequest HeroVibrationRecord(uint32_t port, uint32_t slot, HeroMotor motor,
                                                   uint32_t strength, float seconds) {
    // The controller takes one level and one duration per actuator bit of
    // the mask: bit 0 the small motor, bit 1 the large one.
    InputDevices::VibrationRequest q{};
    q.port = port;
    q.slot = slot;
    q.mask = motor;
    const int actuator = motor == kHeroMotorLarge ? 1 : 0;
    q.levels[actuator] = strength & 0xFF;
    q.durations[actuator] = seconds;
    return q;
}

float HeroZoomApproach(float current, float target) {
    if (current < target) return current + 0.1f < target ? current + 0.1f : target;
    if (current > target) return current - 0.1f > target ? current - 0.1f : target;
    return current;
}

HeroZoomAction HeroZoomPress(bool scoped, float& zoomTarget, float zoomCurrent, float first, float maximum,
                             float factor) {
    if (!scoped) {
        zoomTarget = first;
        return HeroZoomAction::kScopeOn;
    }
    // Exact comparison works because HeroZoomApproach returns the target itself on its last step.
    if (zoomCurrent != zoomTarget) return HeroZoomAction::kNone;
    if (!(zoomTarget < maximum)) return HeroZoomAction::kScopeOff;
    // From 4 with factor 2 and maximum 6 the target becomes 6, and the next press after catching
    // up closes the scope.
    zoomTarget = std::min(zoomTarget * factor, maximum);
    return HeroZoomAction::kStep;
}

}  // namespace VXS::hero
