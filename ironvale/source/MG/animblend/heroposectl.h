// The hero's pose controllers of the cover, crouch poke-up, crouch blind
// fire, dive, rope and turret animations, run by the pose pass by the
// animation's movement category, and the small vector steps they share.
#pragma once

#include "animblend/heropose.h"

namespace VXS::MG {

// Movement category 2: leans or straightens the spine at the cover's edge,
// turns it towards the facing and aims the gun arm.
void HeroCoverPose(HeroPoseHero* hero);
// Movement category 3: rises over crouching cover on the lead leg, keeping
// both feet planted, then works as the cover controller.
void HeroPokeUpPose(HeroPoseHero* hero);
// Movement category 4: straightens and twists the spine when facing away
// from the cover, then aims the gun arm.
void HeroBlindFirePose(HeroPoseHero* hero);
// Movement category 5: turns the whole body about the vertical onto the
// dive's direction.
void HeroDiveAirPose(HeroPoseHero* hero);
// Movement category 6: bends the spine with the aim, aims the gun arm and
// keeps the rope hand where the animation put it.
void HeroRopePose(HeroPoseHero* hero);
// Movement category 7: turns the hips with the mounted gun, keeps the feet
// planted and puts the gun hand on the gun's handle.
void HeroTurretPose(HeroPoseHero* hero);
void HeroTurretGrip(HeroPoseHero* hero);

// The tail that the cover and poke-up controllers share: the spine bent
// forward when aiming down (pose weight w), then the spine and the gun arm
// turned onto the aim target by the aim weight.
void HeroCoverPitchDown(HeroPoseHero* hero, float w);
void HeroCoverAim(HeroPoseHero* hero);

}  // namespace VXS::MG
