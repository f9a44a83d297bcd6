// What a bullet's impact starts besides sparks: decals, bullet holes and a
// smoke puff, through the decal manager, the hole manager and the weapon
// effects.
#pragma once

#include <cstdint>

#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"

namespace VXS::MG::Bullet {

// The decal manager takes a decal at the point.
bool ImpactCanPlaceDecal(const VxV3d* point);
void ImpactAddDecal(const VxV3d* point, const VxV3d* normal, int32_t kind, const VxMatrix* frameMatrix);
// Makes or grows a bullet hole.
void ImpactMakeBulletHole(const VxV3d* point, const VxV3d* normal, uint32_t material);
// A smoke puff without drift.
void ImpactSpawnPuff(const VxV3d* point);

}  // namespace VXS::MG::Bullet
