// Stand-ins for the game pieces the demo's levels never use.
#include "standins/standins.h"

#include "plcore/vxstream.h"
#include "vxcamera.h"
#include "vxraster.h"
#include "vxssystem.h"

namespace standin {

int32_t GetShellBounceSound() { return -1; }

WeaponHitValues WeaponTable[kWeaponCount];
float WeaponImpactScale = 1.0f;
WeaponRecord WeaponRecords[kWeaponCount];
bool WeaponsListPresent = false;

void BalanceEnemyGraphicsSlots() {}

int32_t GetClipSize(int32_t weaponId) { return WeaponRecords[weaponId].clipSize; }
WeaponRecord* GetWeaponProperties(int32_t weaponId) { return &WeaponRecords[weaponId]; }
float GetGrenadeFuseTime(int32_t weaponId) { return WeaponRecords[weaponId].fuseTime; }

float GetImpactForce(int32_t weaponId) { return WeaponTable[weaponId].impactForce * WeaponImpactScale; }

float GetWeaponDamageAt(int32_t weaponId, float distance) {
    const WeaponHitValues& w = WeaponTable[weaponId];
    const float reach = w.falloff - distance;
    if (reach < 0.0f) return 0.0f;
    return w.damage * (reach < 1.0f ? reach : 1.0f);
}

AStarGraph* AStarGraph::CreateFromStream(VxStream* stream, VpWorld*, uint32_t size) {
    if (stream && size) VxStreamSkip(stream, size);
    return nullptr;
}

void AStarGraph::ReleaseInstance(AStarGraph*) {}

}  // namespace standin
