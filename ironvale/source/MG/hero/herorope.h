// The hero on a rope (state 11, HeroUsingRope): hanging, swinging the rope
// with its weight, climbing up and down, sliding, aiming, shooting and
// throwing from it, and letting go over ground to land on. The use button
// grabs the rope (rope and ropeQuery are set, state 11) and asks
// HeroRopeRelease (heroweapon.h) whether the hero may let go; the state
// function does the letting go.
#pragma once

#include <cstdint>

namespace VXS::hero {

class hero;

// The rope animations (rows of HeroAnimTable).
namespace rope_anim {
constexpr int32_t kDiveToRope = 226;  // "H205_DIVE2ROPE"
constexpr int32_t kIdle = 227;        // "H206_ROPE_IDLE"
constexpr int32_t kShoot = 228;       // "H207_ROPE_SHOOT"
constexpr int32_t kUp2 = 229;         // "H208_ROPE_UP2"
constexpr int32_t kUp1 = 230;         // "H208_ROPE_UP1"
constexpr int32_t kSlide = 231;       // "H209_ROPE_DOWN"
constexpr int32_t kDown1 = 232;       // "H221_rope_climb_down"
constexpr int32_t kDown2 = 233;       // "H222_rope_climb_down2"
constexpr int32_t kToGround = 234;    // "H210_ROPE2GROUND"
constexpr int32_t kSwitchGun = 3;     // "H110_s_switch_gun"
}  // namespace rope_anim

// The weight the hero hangs on the rope.
constexpr float kHeroRopeWeight = 100.0f;
// The slide down the rope, units per second.
constexpr float kHeroRopeSlideSpeed = 20.0f;
// Letting go lands this far back from the grip, on ground less than
// kHeroRopeDropLimit below the hero's feet.
constexpr float kHeroRopeLandBack = 10.0f;
constexpr float kHeroRopeDropLimit = 5.0f;

// The push along the hero's facing that an animation gives the rope at the
// fraction t (0 to 1, taken as radians) of its duration: sin t while
// hanging, shooting and at the start of a climb, 1 - t at a climb's second
// half, -1 while sliding, 0 otherwise.
float HeroRopeSwingPush(int32_t anim, float t);

// Keeps the hand on the rope (moving the grip while a climb step plays),
// hangs the hero's weight on it, swings it and places the hero under the
// grip at its body yaw.
void HeroHoldRope(hero* h);
// Pushes the rope's weight along the hero's horizontal facing by the
// current animation's swing push.
void HeroSwingRope(hero* h);

}  // namespace VXS::hero
