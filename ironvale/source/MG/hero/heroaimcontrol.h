// The hero's aim controls: the pad read of every tick, the stick's turn of
// the aim, the recoil of a shot and the controller's vibrations.
#pragma once

#include <cstdint>

namespace VXS::hero {

class hero;

// The options menu's aim directions: non-zero reverses the pitch input
// (it then follows the stick) and the yaw input.
extern int32_t PitchDirectionOption;
extern int32_t YawDirectionOption;

// Sends the hero's pad record for `port` and `slot` and takes its buttons;
// returns the record's valid word.
int32_t HeroReadPad(hero* h, int32_t port, int32_t slot);
// This tick's yaw change: the cover and turret states.
float HeroAimYaw(hero* h);
// This tick's yaw change with the turn acceleration: the open states.
float HeroAimYawAccelerated(hero* h);
// This tick's pitch change.
float HeroAimPitch(hero* h);
// Vibrations of the small (on or off) and the large motor.
void HeroVibrateSmall(hero* h, int32_t port, int32_t slot, uint32_t strength, float seconds);
void HeroVibrateLarge(hero* h, int32_t port, int32_t slot, uint32_t strength, float seconds);
// The kick of a shot of the held weapon.
void HeroStartRecoil(hero* h);
// The recoil of this tick.
void HeroUpdateRecoil(hero* h);

}  // namespace VXS::hero
