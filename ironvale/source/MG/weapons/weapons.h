// The weapon table: one record of properties per weapon id (0 to 18),
// built with its defaults at program start and filled in by the level's
// "weapons" entity; the free accessors everything that shoots, throws or is
// hit reads it through; the per-weapon effect callbacks; the pool of shell
// casings a weapon throws out; and the "BulletTweak" entity that sets the
// colours of tracers and muzzle flashes. Main thread only.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"
#include "vxsmsg.h"
#include "weapons/weaponblocks.h"
#include "weapons/weaponeffects.h"

struct VpClump;

namespace VXS::fysx {
struct SimplexClump;
}

namespace VXS::MG::Weapons {

constexpr int32_t kWeaponCount = 19;
// Guns are ids 0 to 12, grenades 13 to 16; 17 and 18 keep their defaults.
constexpr int32_t kLastGunId = 12;
constexpr int32_t kRocketLauncherId = 6;
constexpr int32_t kAirstrikeMissileId = 7;
constexpr int32_t kShellModelNameLength = 25;  // the last byte always 0

class CWeapon;

// The effect hooks of a record (their bodies live with the weapon effects).
using FireEffect = WeaponFireEffect;
using ReloadEffect = WeaponReloadEffect;
using TrailEffect = WeaponTrailEffect;
using FlashEffect = WeaponFlashEffect;

// The record sent with "SetCameraShake" when the hero fires the weapon.
struct WeaponShake {
    int32_t on = 1;
    int32_t word1 = 0;
    float fadeIn = 0.05f;
    int32_t word3 = 0;
    int32_t word4 = 0;
    float strength = 1.0f;
    int32_t screenEffect = 1;
};
static_assert(sizeof(WeaponShake) == 28);

// One weapon's properties.
class CWeapon {
public:
    CWeapon();
    virtual ~CWeapon();
    CWeapon(const CWeapon&) = delete;
    CWeapon& operator=(const CWeapon&) = delete;

    FireEffect fireEffect;
    ReloadEffect reloadEffect;
    TrailEffect trailEffect;
    FlashEffect flashEffect;
    float fireInterval = 0.5f;  // seconds, before the fire-rate scale
    float bulletSpeed = 15.0f;  // before the bullet-speed scale
    float impactForce = 1.0f;   // before the impact scale
    uint8_t rumble = 100;
    float recoilKick = 0;  // radians
    float accuracyFloor = 100.0f;
    float accuracyLoss = 0.007f;
    int32_t clipSize = 6;
    float kind17 = 3.0f;
    int32_t pellets = 1;
    int32_t kind29 = 0;
    int32_t kind11 = 0;
    float fuseTime = 0;
    float scopeStart = 1.0f, scopeLimit = 1.0f, scopeFactor = 1.0f;
    float soundNear = 1.0e-5f;
    float soundFar = 10000.0f;
    int32_t fireSound = 0;
    int32_t loopSound = 0;
    VpClump* model = nullptr;
    float pelletSpread = 0;  // radians
    float thrust = 0;        // projectile thrust; nonzero: a projectile
    float drag = 0.9998f;
    float damage = 0;
    float kind27 = 0;
    float falloff = 0;
    VpClump* projectileModel = nullptr;
    char shellModel[kShellModelNameLength] = {};
    fysx::SimplexClump* shells = nullptr;
    int32_t shellCount = 0;
    float shellSpeed = 1.0f;
    int32_t nextShell = 0;
    float shellSpeedSpread = 0;
    float shellSpin = 0;
    float grenadeSpin = 0;
    float grenadeBody = 0;
    float range = 15.0f;
    WeaponShake shake;
};

// Global tuning.
extern float FireRateScale;
extern float BulletSpeedScale;
extern float ImpactScale;
extern float GunModelScale;
extern float GrenadeModelScale;
extern int32_t TracerInterval;  // every n-th round is a tracer
extern int32_t ModelScaled[kWeaponCount];
extern int32_t WeaponsListPresent;
extern int32_t ShellBounceSound;  // -1: none

// Ids outside 0 to 18 read (and write) the record of id 0: the ids come
// from level data.
bool IsValidWeaponId(int32_t id);

CWeapon* GetWeaponProperties(int32_t id);
float GetBulletSpeed(int32_t id);
float GetImpactForce(int32_t id);
bool IsGrenadeWeaponId(int32_t id);
bool IsProjectileWeaponId(int32_t id);
// Range for a projectile (thrust not 0), else range / unscaled speed.
float GetBulletLifetime(int32_t id);
float GetWeaponRange(int32_t id);
float GetWeaponAccuracy(int32_t id);
int32_t GetClipSize(int32_t id);
int32_t GetPelletCount(int32_t id);
float GetDrag(int32_t id);
float GetProjectileSpeed(int32_t id);
VpClump* GetProjectileModel(int32_t id);
float GetWeaponAttribute17(int32_t id);
float GetGrenadeFuseTime(int32_t id);
// Pellet spread times a fresh game random fraction.
float GetRandomPelletTurn(int32_t id);
// damage x min(fall-off - distance, 1); 0 when fall-off - distance < 0.
float GetWeaponDamageAt(int32_t id, float distance);
int32_t GetShellBounceSound();
float GetFireInterval(const CWeapon* weapon);

// Effect dispatch by id; a record without the callback does nothing (the
// flash answers 0).
void CallWeaponMuzzleEffect(int32_t id, const VxV3d* point, const VxV3d* direction, float speed, float width);
void CallWeaponReloadEffect(int32_t id, const VxV3d* point);
void CallWeaponTrailEffect(int32_t id, const VxV3d* head, const VxV3d* tail, Bullet::Bullet* bullet);
int32_t CallWeaponFlashEffect(int32_t id, const VxV3d* origin, const VxMatrix* matrix, float age);

// The most shells a record holds: a level's count above it is cut to it.
constexpr int32_t kMaxShells = 64;
// `count` shells cloned from `model` (earlier ones freed first). Failure is
// fatal.
bool AllocateShells(CWeapon* weapon, int32_t count, VpClump* model);
void FreeShells(CWeapon* weapon);

// The weapon and the kind of a per-weapon attribute id (6 to 438); false
// for any other id.
bool ClassifyWeaponAttribute(int32_t attributeId, int32_t* weapon, WeaponAttr* kind);

// The level's weapon list ("weapons").
class weapons : public CAttributeHandler, public CEventHandler {
public:
    weapons();
    ~weapons() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg&) override {}

    int32_t blockStarts[kWeaponBlockCount];
};

// "BulletTweak": attributes 0 to 4 (0xAARRGGBB) set the tracer start and
// end colours of index 0, the muzzle-flash colour and two spare colours.
extern EffectColour BulletTweakSpare[2];

class BulletTweak : public CAttributeHandler, public CEventHandler {
public:
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg&) override {}
};

}  // namespace VXS::MG::Weapons
