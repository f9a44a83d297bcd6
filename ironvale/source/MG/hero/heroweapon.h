// The hero's hands: the weapon on its gun bone, the shot, the reload's end,
// the aim steadiness, the sniper zoom, the grenade throw, the rifle-butt
// bash and the use button. HeroUpdate calls them in its fixed order (the
// ones it calls are declared in hero.h); the states call the rest.
#pragma once

#include <cstdint>

#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"

namespace VXS::hero {

class hero;

// HeroUseButton's codes: the tick's useAction.
enum HeroUseAction : int32_t {
    kUseNothing = 0,
    kUseMountedWeapon = 2,
    kUseOnMountedWeapon = 3,
    kUseGrabbedRope = 4,
    kUseLetGoRope = 5,
    kUseZoom = 6,
};

// throwState: what the throw waits for. Bit 1 (requested, throwing,
// released) makes the states play throw animations.
enum HeroThrowState : int32_t {
    kThrowNone = 0,
    kThrowFinishing = 1,  // until no throw animation plays
    kThrowThrowing = 2,   // until the release point
    kThrowRequested = 6,  // until a throw animation starts
    kThrowReleased = 10,  // until the throw animation ends
};

// The zoom-allowed flag of the current animation while scoped (0 when not
// scoped). Leaving a zoom-allowed animation ends the zoom, except for the
// weapon switch, which only shows the hero again; entering one hides the
// hero again.
int32_t HeroCheckZoom(hero* h);
// The over-the-shoulder view of a scoped weapon: behind and below the
// scope's eye, aimed at what the sight line meets.
VxMatrix* HeroShoulderCamera(hero* h, const VxV3d* eye, const VxV3d* at, const VxV3d* up, const VxV3d* right,
                             VxMatrix* out);

// The aim point's wobble for a shot from `origin` at `target`.
void HeroSpreadShot(VxV3d* out, hero* h, const VxV3d* target, const VxV3d* origin);
// A shot lowers the aim steadiness by the weapon's shot cost while it is
// above the animation's floor.
void HeroSpendSteadiness(hero* h);
// aimSteadiness times the held weapon's steadiness (the HUD's crosshair).
float HeroEffectiveSteadiness(const hero* h);

// The throw control asks for a throw: 1 when requested.
int32_t HeroRequestThrow(hero* h);
// The velocity of a grenade thrown with `strength` (the control's
// pressure) toward `delta`; a `factor` below 1 adds a random sideways
// error.
void HeroThrowVelocity(float strength, float factor, VxV3d* out, hero* h, const VxV3d* delta);

// The use control on the rope: 1 when there is ground to land on less than
// 5 below the feet, 10 back from the grip against the aim, and the hero is
// moved over it (herorope.cpp; the rope state lets go); else 0.
uint32_t HeroRopeRelease(hero* h);

}  // namespace VXS::hero
