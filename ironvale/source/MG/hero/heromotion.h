// The hero's motion: the left stick quantised into eight directions, the
// small integrator that moves the hero (it is not a physics body), and the
// move step that keeps it out of walls and on the ground.
//
// The stick arrives as the controller delivers it: x positive to the left,
// y positive forward, each -1 to 1. Direction codes: 1 forward, 2 forward
// right, 3 right, 4 back right, 5 back, 6 back left, 7 left, 8 forward left,
// 0 none; the direction vector is in the hero's frame (x to the side, z
// ahead, y 0).
//
// Everything here works on plain values so that the open states, the dive
// states and the tests share one body; the hero's own wrappers copy its
// fields in and out.
#pragma once

#include <cstdint>

#include "fysx/surfaces.h"
#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"

namespace VXS::hero {

constexpr float kHeroGravity = -98.100006f;
constexpr float kHeroMotionStep = 0.016666668f;  // 1/60 as stored
// The move probe: its point rides this far above the feet.
constexpr float kHeroProbeLift = 7.0f;
// The elliptic cylinder of the wall push-out.
constexpr float kHeroPushRadius = 5.5f;
constexpr float kHeroPushHeight = 13.0f;
// The ground search below and above the feet.
constexpr float kHeroGroundRadius = 1.0f;
constexpr float kHeroGroundBelow = -100.0f;
constexpr float kHeroGroundAbove = 10.0f;
// No ground within this gap cancels a move.
constexpr float kHeroGroundReach = 100.0f;
// The sweep looks this far behind the move and stops twice as far short of
// a wall.
constexpr float kHeroSweepBack = 5.5f;
constexpr float kHeroSweepStop = 11.0f;
// The dive steps move in pieces of at most this length.
constexpr float kHeroDivePiece = 4.0f;

// Stick dead zone of a hero state (deflection at or below it is no input).
float HeroStickDeadZone(int32_t state);

// The direction code of the stick (x, y) with the given dead zone; *dir
// (when given) gets the deflection times the code's unit direction and
// *angle (when given) atan2(x, y), 0 without input.
int32_t HeroStickCode(float x, float y, float deadZone, VxV3d* dir, float* angle);

// The code of a stick angle a = atan2(x, y) (each range includes its lower
// bound and excludes its upper one; back takes what is left).
int32_t HeroStickCodeOfAngle(float a);

// The unit direction of a code in the hero's frame; (0, 0, 0) for 0, (0, 0,
// -1) for any value outside 1..8.
VxV3d HeroStickCodeDirection(int32_t code);

// The motion integrator: consumes `dt` in steps of at most 1/60 s, updating
// the velocity; returns the displacement.
VxV3d HeroIntegrateSteps(VxV3d* velocity, const VxV3d& accel, float dragXZ, float dragY, float dt);

// The displacement D clipped against walls ahead of the probe point `end`
// (the swept end): the hero stops 5.5 short of a hit found on the line
// from 5.5 behind the move's start to `end`.
VxV3d HeroSweepClip(const VxV3d& end, const VxV3d& displacement);

// The light-box shadow level of a ground surface's flags: 1 to 4, 0 when
// none of the shadow flags is set.
int32_t HeroShadowLevelOf(uint16_t surfaceFlags);

// The three kinds of move step.
enum class HeroMoveKind : int32_t {
    kWalk,      // the open states and the fall: lift, snap, cancel over a drop
    kDive,      // the dive flight: the gap is only reported
    kDiveRoll,  // the landing roll: lifted by half a negative gap, no snap
};

// What the move step reads and writes of the hero.
struct HeroMoveBody {
    VxMatrix root;  // modelling matrix of the root frame (rebuilt from `yaw`)
    VxV3d velocity;
    VxV3d accel;
    float dragXZ = 0.5f, dragY = 1.0f;
    float airGap = 0;  // of the previous move; gravity applies while above 0
    float yaw = 0, aimYaw = 0;
    float probeOffset = 0, sideOffset = 0;
    float frameDt = 0, frameScale = 0;
    fysx::TriangleSurface ground{};  // surface of the ground found
};

// One move step; returns the gap to the ground found (negative when the
// ground is above the feet; 0 once snapped on). Also leaves the gap in
// body->airGap. The caller commits the root frame.
float HeroMoveStep(HeroMoveBody* body, HeroMoveKind kind);

// The wall push-out at the probe point of `q` (at most three pushes).
void HeroPushOut(const HeroMoveBody& body, VxV3d* q);

// ---- on the hero's fields ----

class hero;
struct HeroProbe;

// The integrator over the hero's velocity, acceleration and drag for
// frameDt; gravity replaces the vertical acceleration while airGap is
// above 0.
void HeroIntegrateMotion(VxV3d* out, hero* h);
// The move steps of the open and falling states, the dive flight and the
// landing roll: the gap found (the caller stores it in airGap and commits
// the root frame). The ground's surface sets the shadow level.
float HeroMoveAndCollide(hero* h);
float HeroDiveMove(hero* h);
float HeroDiveRollMove(hero* h);
// HeroSweepClip from the probe record's point.
void HeroSweepMove(VxV3d* out, hero* h, const HeroProbe* probe, const VxV3d* displacement);
// The clump's light-box level of a ground surface.
void HeroSetShadowLevel(hero* h, uint16_t surfaceFlags);

}  // namespace VXS::hero
