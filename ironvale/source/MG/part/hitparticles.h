// Hit particles: the spray of drops a bullet hit throws out of a character,
// half along the shot and half against it, each with a little scatter,
// falling with air drag and leaving a blood splat where a drop meets the
// world. Alpha-blended particles in the hit colour. Main thread only.
#pragma once

#include <cstdint>

#include "part/particles.h"
#include "plcore/vxtypes.h"

// A drop's effect data.
struct HitDrop {
    VxV3d velocity;  // world units per update
    VxV3d previous;  // where the last world test ended
    int32_t life;    // updates left
};

constexpr float kHitDropSize = 1.5f;
constexpr uint8_t kHitDropOpacity = 200;

// 2 x count drops at the point, the first against the direction (made
// unit; left as it is when it is zero), the next along it, and so on.
void SpawnHitParticles(const VxV3d* point, const VxV3d* direction, int32_t count);
// A drop's update: moves, every eighth update tests its path against the
// world triangles (a hit leaves a blood decal and ends it) and shrinks near
// the camera, then falls and slows.
uint32_t HitParticleUpdate(Particle* particle);
