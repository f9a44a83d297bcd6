// What the cover states share inside the hero: the terms of their
// animation graphs (the deciding animation, its progress, whether it ends,
// the weapon's status), the switches every graph makes, the cover events
// and the tail every cover state ends its tick with.
#pragma once

#include <cstdint>

#include "hero/hero.h"
#include "hero/herocover.h"

namespace VXS::hero {

// Rows of HeroGameEventIds the cover states send.
enum CoverEvent : int {
    kCvStandActivated = 8,
    kCvStandPokeLeftAvailable = 9,
    kCvStandPokeLeftActivated = 10,
    kCvStandBlindFire = 12,
    kCvStandPokeRightAvailable = 13,
    kCvStandPokeRightActivated = 14,
    kCvPillarActivated = 17,
    kCvPillarPokeLeftAvailable = 18,
    kCvPillarPokeLeftActivated = 19,
    kCvPillarBlindFire = 21,
    kCvPillarPokeRightAvailable = 22,
    kCvPillarPokeRightActivated = 23,
    kCvCrouchActivated = 26,
    kCvCrouchPokeLeftAvailable = 27,
    kCvCrouchPokeLeftActivated = 28,
    kCvCrouchBlindFire = 30,
    kCvCrouchPopUpAvailable = 32,
    kCvCrouchPopUpActivated = 33,
    kCvCrouchPokeRightAvailable = 35,
    kCvCrouchPokeRightActivated = 36,
};

// One tick's view of the blender and the weapon for a cover graph.
struct CoverGraph {
    explicit CoverGraph(hero* h);

    hero* h;
    int32_t a;    // the deciding animation: the one faded out, else the playing one
    float p;      // the playing animation's time over its duration
    bool fading;  // a cross-fade runs: no switch is made
    bool ends;    // no switch pending and the playing animation ends within a cross-fade
    bool fire;    // the held weapon wants to fire
    bool firing;  // it fires or reloads
    bool reload;  // it needs a reload

    // X from its start; X at the time the playing animation has left; X
    // at the same progress. Each sets animRate 1; none while fading.
    void Go(int32_t x) const;
    void Back(int32_t x) const;
    void Along(int32_t x) const;
    // The grenade start: with the scope off, no throw running, grenades of
    // the current type and the throw control pressed, arms the throw.
    bool Throw() const;
    void Send(int ev) const;
};

// The yaw limits of a cover end as the cover graphs give them (the left
// side negative) turned into coverAimYaw's sense: the heading grows toward
// the screen's left.
struct CoverYawLimits {
    float lo, hi;
};
CoverYawLimits CoverMirrorLimits(float yawMin, float yawMax);

// The tail of every cover state: aim limits (pitch -pi/4..pi/8, the yaw
// limits given), the aim direction of `aimClass`, the root frame turned to
// yaw, the animation's advance, the scope or the camera and pose, and the
// next state.
void HeroCoverTail(hero* h, CoverYawLimits yaw, int32_t aimClass);

// The record of the state's kind for the cover side.
void HeroCoverSetSide(hero* h, int32_t kind, int32_t stickSide);

}  // namespace VXS::hero
