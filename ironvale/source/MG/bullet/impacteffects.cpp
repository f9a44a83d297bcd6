/*
 * Passes each impact effect on to the manager or weapon effect that makes it, which keeps the
 * decal and hole headers out of the bullet code; it holds no state of its own.
 */
#include "bullet/impacteffects.h"

#include "decal/decals.h"
#include "part/holes.h"
#include "weapons/weaponeffects.h"

namespace VXS::MG::Bullet {

bool ImpactCanPlaceDecal(const VxV3d* point) { return DecalManager::CanPlaceDecal(point); }

void ImpactAddDecal(const VxV3d* point, const VxV3d* normal, int32_t kind, const VxMatrix* frameMatrix) {
    DecalManager::AddDecal(point, normal, kind, frameMatrix);
}

void ImpactMakeBulletHole(const VxV3d* point, const VxV3d* normal, uint32_t material) {
    holeManager::MakeBulletHole(point, normal, int32_t(material));
}

void ImpactSpawnPuff(const VxV3d* point) { SpawnGunSmoke(point, nullptr); }

}  // namespace VXS::MG::Bullet
