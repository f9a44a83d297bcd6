// What the hero's open, dive and fall states share inside the hero: the
// pitch's return to level, the playing of an animation choice and the
// animation's advance at the end of a tick.
#pragma once

#include <cstdint>

#include "hero/hero.h"
#include "hero/herocamera.h"
#include "hero/heroweapon.h"
#include "hero/herolocomotion.h"

namespace VXS::hero {

// One tick's pitch change after the auto-centre: aim input (`p`, `w`)
// stops it and restarts its 1.5 s delay; with no aim input and the stick
// moving the delay runs down and then the pitch is pulled toward level by
// 0.6 degrees per 1/60 s, or straight onto it from within `within`.
float HeroAutoCentrePitch(hero* h, float p, float w, float within);

// Turns the aim by the yaw change `w` (wrapped) and the pitch change `p`
// (limited to the pitch range).
void HeroTurnAim(hero* h, float p, float w);

// Plays a state's animation choice: a select keeps the walk cycle's phase,
// a switch starts from time 0 with the choice's rate; neither while the
// blender cross-fades.
void HeroPlayAnimChoice(hero* h, const HeroAnimChoice& choice);

// The camera of the open, dive and fall states: at the root position,
// pitched by the aim and the view's pitch offset, at `heading`, with the
// pivot `pivotHeight` above the feet.
void HeroOpenCamera(hero* h, float heading, float pivotHeight);

}  // namespace VXS::hero
