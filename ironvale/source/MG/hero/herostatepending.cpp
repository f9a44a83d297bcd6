// Placeholders of the hero's parts that are not built yet: each does the
// least its callers need (a state only chooses the next state). The file
// that builds one of these removes its placeholder here.
#include "gamehooks.h"
#include "hero/hero.h"
#include "vxssystem.h"

namespace VXS::hero {

// States.
void hero::HeroIdle() { state = HeroChooseState(state); }
void hero::HeroNormal() { state = HeroChooseState(state); }
void hero::HeroCrouching() { state = HeroChooseState(state); }
void hero::HeroFalling() { state = HeroChooseState(state); }
void hero::HeroDiving() { state = HeroChooseState(state); }
void hero::HeroDivingRolling() { state = HeroChooseState(state); }

// Weapon actions, aim input and zoom.

}  // namespace VXS::hero
