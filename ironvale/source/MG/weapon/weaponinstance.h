// A weapon in a character's hand: its clip and its status word. This build
// has no weapon models yet: an instance draws nothing and its fire point is
// 3 units ahead of its frame along the frame's at row.
#pragma once

#include <cstdint>

#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"

namespace VXS::MG::Weapons {

// Status bits, cleared at the start of each update.
constexpr uint32_t kWeaponTrigger = 1u << 0;
constexpr uint32_t kWeaponFiring = 1u << 1;
constexpr uint32_t kWeaponReloading = 1u << 2;
constexpr uint32_t kWeaponClipEmpty = 1u << 3;
constexpr uint32_t kWeaponTargeted = 1u << 4;
// State flag of a weapon whose barrel is blocked.
constexpr uint32_t kWeaponFireBlocked = 0x20;

class CWeaponInstance {
public:
    // A full clip of the weapon's record; `value` is kept for the weapon.
    CWeaponInstance(int32_t weaponId, float value);
    virtual ~CWeaponInstance() = default;
    CWeaponInstance(const CWeaponInstance&) = delete;
    CWeaponInstance& operator=(const CWeaponInstance&) = delete;

    virtual void Update(float dt);
    virtual void SetTrigger(int32_t held);
    virtual bool CanFire();
    // Spends a round, shot from `matrix` (null: the fire point) by
    // `shooter`; the fire interval of its record, during which the weapon
    // cannot fire (its updates count it down). `hit` (may be null) is
    // left as it is: no bullet flies in this build.
    virtual float Fire(const VxMatrix* matrix, void* shooter, int32_t* hit);
    // Counts a shot of the burst.
    virtual void ApplyShot(float busyTime, float factor);
    virtual int32_t GetShotCount() const { return shotCount; }
    virtual bool WantsToFire() const { return (status & kWeaponTrigger) && !(status & kWeaponClipEmpty); }
    virtual bool IsFiring() const { return (status & (kWeaponFiring | kWeaponReloading)) != 0; }
    virtual bool NeedsReload() const {
        return (status & (kWeaponFiring | kWeaponReloading | kWeaponClipEmpty)) == kWeaponClipEmpty;
    }
    virtual void RequestReload() { reloadRequested = 1; }
    virtual void ClearReloadRequest() { reloadRequested = 0; }
    // With `reserve`, moves min(room in the clip, *reserve) rounds out of
    // it; with null, fills the clip.
    virtual void Reload(int32_t* reserve);
    virtual bool IsFireBlocked() const { return (flags & kWeaponFireBlocked) != 0; }
    virtual int32_t GetWeaponId() const { return weaponId; }
    virtual int32_t GetRoundsInClip() const { return roundsInClip; }
    virtual int32_t GetClipSize() const;
    virtual bool IsSilent() const { return weaponId == 1 || weaponId == 5; }
    virtual bool IsCarried() const { return carried != 0; }
    virtual bool HasLaserSight() const { return false; }
    virtual void WeaponCallbackAt(const VxV3d* position) { (void)position; }
    virtual void SetVisible(int32_t visible) { shown = visible; }
    virtual void RemoveFromWorld() { inWorld = 0; }
    virtual void AddToWorld() { inWorld = 1; }
    // Copies the matrix into the weapon's frame; null does nothing.
    virtual void SetMatrix(const VxMatrix* matrix);
    // World matrices of the fire point and the fire aim point: the frame
    // moved 3 ahead along its at row.
    virtual VxMatrix GetFirePointLTM() const;
    virtual VxMatrix GetFireAimPointLTM() const { return GetFirePointLTM(); }
    virtual void SetSteadiness(float s) { steadiness = s; }
    virtual float GetSteadiness() const { return steadiness; }
    virtual float GetShotCost() const { return 0; }
    virtual float GetMinSteadiness() const { return 0; }
    virtual int32_t GetVibration() const;
    // The recoil kick of the weapon's record.
    virtual float GetRecoil() const;
    virtual int32_t GetCrosshairType() const { return 0; }
    virtual float GetShakeStrength() const { return 0; }
    virtual const void* GetShakeData() const { return nullptr; }
    virtual float GetNoiseRadius() const { return 0; }
    // Leaves the hand: removed from the world.
    virtual void Drop() { inWorld = 0; }

    int32_t weaponId;
    float value;
    uint32_t status = 0;
    uint32_t flags = 0;
    int32_t roundsInClip;
    int32_t reloadRequested = 0;
    int32_t carried = 0;
    int32_t shown = 1;
    int32_t inWorld = 1;
    int32_t shotsFired = 0;  // rounds spent since construction
    int32_t shotCount = 0;   // shots of the burst; the update clears it
    float steadiness = 1;
    float cooldown = 0;  // until the next shot may leave (the fire interval)
    VxMatrix frame;
};

}  // namespace VXS::MG::Weapons
