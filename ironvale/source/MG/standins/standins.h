// Game pieces the demo's levels never use (a hero, weapons, particles, a
// physics world, enemy path finding, the HUD's grab of the back buffer): each
// stands in for its piece and does what its callers rely on when the piece
// is absent, nothing more.
#pragma once

#include <cstdint>

struct VxCamera;
struct VxRaster;
struct VxStream;
struct VxV3d;
struct VpWorld;

namespace standin {

// Shares the enemies' graphics slots out (without enemies: nothing).
void BalanceEnemyGraphicsSlots();

// The sound of a bouncing shell casing, which the weapons configure
// (without weapons: none, -1).
int32_t GetShellBounceSound();

// The weapon table's values (without weapons: every record keeps the
// defaults a weapon record is built with). Ids 0 to 18; the caller
// guarantees the id.
constexpr int32_t kWeaponCount = 19;
struct WeaponHitValues {
    float impactForce = 1.0f;  // impulse factor given to what a bullet hits
    float damage = 0.0f;       // damage of one hit
    float falloff = 0.0f;      // the distance term of GetWeaponDamageAt
};
extern WeaponHitValues WeaponTable[kWeaponCount];
// The rest of a weapon's record that the hero reads, with the defaults a
// record is built with; tests may set them.
struct WeaponRecord {
    float fireInterval = 0.5f;                                       // seconds between shots
    float recoilKick = 0.0f;                                         // aim kick per shot
    int32_t clipSize = 6;                                            // rounds per clip
    float fuseTime = 0.0f;                                           // grenades: seconds to the explosion
    float scopeStart = 1.0f, scopeLimit = 1.0f, scopeFactor = 1.0f;  // the scope's zoom
    uint8_t rumble = 100;                                            // pad vibration when the hero fires
};
extern WeaponRecord WeaponRecords[kWeaponCount];
// The level's weapons list has been read (clip sizes are known); tests
// set it.
extern bool WeaponsListPresent;
// Rounds per clip of the weapon's record.
int32_t GetClipSize(int32_t weaponId);
// The weapon's record.
WeaponRecord* GetWeaponProperties(int32_t weaponId);
// Seconds until a grenade of that id explodes.
float GetGrenadeFuseTime(int32_t weaponId);
extern float WeaponImpactScale;  // 1.0
// The weapon's impact force times the impact scale.
float GetImpactForce(int32_t weaponId);
// damage x min(falloff - distance, 1); 0 when falloff - distance is below
// 0. Callers pass -1: with fall-off 0 that is the full damage.
float GetWeaponDamageAt(int32_t weaponId, float distance);

// The level's path-finding graph (without enemy AI, no graph is made):
// the graph's bytes (`size` of them from `stream`) are passed over and no
// graph is made; releasing none does nothing.
struct AStarGraph {
    static AStarGraph* CreateFromStream(VxStream* stream, VpWorld* world, uint32_t size);
    static void ReleaseInstance(AStarGraph* graph);
};

}  // namespace standin
