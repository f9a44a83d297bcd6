// The look and sound of shots: muzzle flashes, tracer lines, gun smoke,
// rocket spurts and the reload click. These are the four effect hooks every
// weapon record carries (fire, reload, trail, flash). Flashes and tracers
// raised during the tick wait in two fixed queues of 20; FlushWeaponEffects,
// at the start of each rendered view's effect step, turns them into draw
// queue geometry and empties both queues. With three or more of one kind
// waiting, two picked at random are drawn and the rest are dropped.
// Main thread only.
#pragma once

#include <cstdint>

#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"

struct VxTexture;
struct Particle;

namespace VXS::MG::Weapons {
class CWeapon;
}
namespace VXS::MG::Bullet {
class Bullet;
}

// The hook types a weapon record stores.
// Fire effect, once per shot: muzzle point, unit aim direction, the weapon's
// record, bullet speed, tracer width (the hooks here ignore the last three).
using WeaponFireEffect = void (*)(const VxV3d* muzzle, const VxV3d* direction,
                                  const VXS::MG::Weapons::CWeapon* weapon, float speed, float tracerWidth);
// Reload effect: where the weapon is reloaded.
using WeaponReloadEffect = void (*)(const VxV3d* position);
// Trail effect, every update of a flying bullet: the segment it covered.
using WeaponTrailEffect = void (*)(const VxV3d* start, const VxV3d* end, VXS::MG::Bullet::Bullet* bullet);
// Flash effect, while a shot's flash lasts: flash point, the bullet's
// matrix, its age in seconds; nonzero lights the scene for this update.
using WeaponFlashEffect = int32_t (*)(const VxV3d* position, const VxMatrix* matrix, float age);

constexpr int32_t kMuzzleFlashQueueSize = 20;
constexpr int32_t kTracerQueueSize = 20;
constexpr int32_t kTracerColourCount = 4;

struct EffectColour {
    uint8_t r, g, b, a;
};

struct MuzzleFlashRecord {
    VxV3d position;            // the bullet's origin at the muzzle
    VxV3d right, up, at, pos;  // the shot's matrix rows; the flash lies in right and up
};

struct TracerRecord {
    VxV3d start, end;
    int32_t colourIndex;  // 0 to 3
    float width;          // world units
};

// The data of the game event "SpurtRocket".
struct SpurtRocketRecord {
    VxV3d position;
    VxV3d direction;
};

// Tracer colours by index (0 at three rounds or more, 3 at none): start and
// end of the line. "BulletTweak" may replace entry 0 of each and the flash
// colour, whose alpha every drawn flash sets to 200.
extern EffectColour TracerStartColours[kTracerColourCount];
extern EffectColour TracerEndColours[kTracerColourCount];
extern EffectColour MuzzleFlashColour;

// The shots' textures, loaded and released by the bullet system ("mflash_01",
// "tracer", "nozzleflash_in"); null draws untextured.
extern VxTexture* MuzzleFlashTexture;
extern VxTexture* TracerTexture;
extern VxTexture* NozzleFlashTexture;

// Fire effects.
void FireSmoke(const VxV3d* muzzle, const VxV3d* direction, const VXS::MG::Weapons::CWeapon* weapon,
               float speed, float tracerWidth);
void FireDriftingSmoke(const VxV3d* muzzle, const VxV3d* direction, const VXS::MG::Weapons::CWeapon* weapon,
                       float speed, float tracerWidth);
void FireRocketSpurt(const VxV3d* muzzle, const VxV3d* direction, const VXS::MG::Weapons::CWeapon* weapon,
                     float speed, float tracerWidth);
// Reload effect: "Reload 1" at the position (near 1, far 10, volume 1).
void PlayReloadSound(const VxV3d* position);

// Trail effects. They read a bullet's tracer flag, tracer width and rounds,
// and turn a rocket's matrix and velocity, so they are defined with the
// bullet record (the bullet system), each forwarding to the function below.
void QueueTracer(const VxV3d* start, const VxV3d* end, VXS::MG::Bullet::Bullet* bullet);
void RocketTrail(const VxV3d* start, const VxV3d* end, VXS::MG::Bullet::Bullet* bullet);
// QueueTracer's work: with the tracer flag set and room in the queue,
// queues start to end with the width and colour index 3 - rounds (0 at
// three rounds or more).
void QueueTracerSegment(const VxV3d* start, const VxV3d* end, int32_t tracer, int32_t rounds, float width);
// RocketTrail's work: sends "SpurtRocket" from the rocket's matrix (its
// position and at row) and draws a fraction; true (one update in ten) when
// the rocket is to turn: the caller applies the aim spread with accuracy
// 0.95 to its matrix and sets its velocity to the new at row times the
// weapon's projectile speed.
bool RocketTrailSpurt(const VxMatrix* bulletMatrix);

// Flash effects.
// Queues a muzzle flash while the queue has room; 1 either way.
int32_t QueueMuzzleFlash(const VxV3d* position, const VxMatrix* matrix, float age);
// Up to 0.05 s of age: sends "SpurtRocket" from the matrix and returns 1.
int32_t RocketLaunchFlash(const VxV3d* position, const VxMatrix* matrix, float age);

// One smoke puff at the position, drifting by `drift` (may be null); also
// the puff of bullet impacts on dusty materials. Skipped when no particle
// record is free.
void SpawnGunSmoke(const VxV3d* position, const VxV3d* drift);
// A puff's step: rises, slows, grows 0.8 and fades by 1 from 32; 0 (ended)
// on the 33rd step.
uint32_t UpdateGunSmoke(Particle* particle);

// Draws what the queues hold (at most two flashes and two tracers) and
// empties them. Once per rendered view, before the particles.
void FlushWeaponEffects();
void DrawMuzzleFlash(const VxV3d* position, const VxMatrix* matrix);
void DrawTracer(const VxV3d* start, const VxV3d* end, int32_t colourIndex, float width);

// The queues, for tests and read-outs.
int32_t QueuedMuzzleFlashCount();
int32_t QueuedTracerCount();
const MuzzleFlashRecord* QueuedMuzzleFlashes();
const TracerRecord* QueuedTracers();
