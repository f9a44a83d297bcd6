// A weapon in someone's hands: a clone of the weapon's model with its art
// frames (where the hand holds it, where the bullets leave, where the
// shells fly out), the rounds in its clip, the trigger and cooldown state
// and the fire sound. It turns a trigger pull into bullets, a pellet
// spread, an ejected shell and a sound; the owner decides when to fire and
// where to aim. Its holder owns and deletes it. Main thread only.
#pragma once

#include <cstdint>

#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"
#include "vxsmsg.h"

struct VpClump;
struct VxFrame;

struct SoundHandle;

namespace VXS::MG::Weapons {

class CWeapon;

// Flag bits, rebuilt every frame.
constexpr uint32_t kWeaponTriggerHeld = 0x01;
constexpr uint32_t kWeaponOwnerFlag = 0x02;
constexpr uint32_t kWeaponBurst = 0x04;
constexpr uint32_t kWeaponEmpty = 0x08;
constexpr uint32_t kWeaponTriggerPressed = 0x10;
constexpr uint32_t kWeaponBlocked = 0x20;

// The muzzle test looks this far behind the muzzle.
constexpr float kMuzzleTestLength = 4.0f;

enum WeaponArtFrame : int32_t {
    kArtHandhold,
    kArtHandle,
    kArtFire,
    kArtFire1,
    kArtFire2,
    kArtShellout,
    kArtShellout1,
    kArtShellout2,
    kArtFrameCount,
};

// Makes a dropped weapon's clump (now in the world) a pickup carrying its
// weapon id: false when it cannot (the clump stays the weapon's). Set by
// the pickups when they are part of the program; null otherwise.
using WeaponPickupMaker = bool (*)(VpClump* clump, int32_t weaponId);
extern WeaponPickupMaker DroppedWeaponPickupMaker;

class CWeaponInstance : public CEventHandler {
public:
    // A real weapon of the table: a full clip and a clone of its model in
    // the current world (ids 11 and 12: no model, an empty clip).
    CWeaponInstance(int32_t weaponId, float tracerWidth);
    // For derived weapons that set up their own model and record.
    explicit CWeaponInstance(float tracerWidth);
    ~CWeaponInstance() override;
    CWeaponInstance(const CWeaponInstance&) = delete;
    CWeaponInstance& operator=(const CWeaponInstance&) = delete;

    void HandleEvents(const CMsg& msg) override;
    // One shot along `aim` (position = muzzle): the fire interval; *fired
    // becomes 1. A muzzle inside a wall fires nothing and returns 0.
    virtual float Fire(const VxMatrix* aim, void* shooter, int32_t* fired);
    virtual void Update(float dt);
    virtual void PullTrigger(bool newlyPressed);
    virtual bool CanFire();
    virtual void OnFired(float cooldownTime, float burstTime);
    virtual void RequestReload() { reloadRequested = 1; }
    virtual void ClearReloadRequest() { reloadRequested = 0; }
    virtual void SetFlags(uint32_t bits) { flags |= bits; }
    virtual uint32_t GetFlags() { return flags; }
    virtual bool IsTriggerHeld() { return (flags & 0x09) == kWeaponTriggerHeld; }
    virtual uint32_t IsBlocked() { return flags & kWeaponBlocked; }
    virtual uint32_t IsBusy() { return flags & 0x06; }
    virtual bool IsEmptyIdle() { return (flags & 0x0E) == kWeaponEmpty; }
    virtual int32_t GetBurstShots() { return burstShots; }
    virtual int32_t GetWeaponId() { return weaponId; }
    virtual bool IsSilenced() { return weaponId == 1 || weaponId == 5; }
    virtual bool IsStationary() { return false; }
    virtual void SetAccuracy(float a) { accuracy = a; }
    virtual float GetAccuracy() { return accuracy; }
    virtual float GetAccuracyLoss();
    virtual float GetAccuracyFloor();
    virtual float GetRecoilKick();
    virtual uint8_t GetRumbleStrength();
    virtual int32_t GetWeaponValue29();
    virtual int32_t GetWeaponValue11();
    virtual void PlayReloadEffect(const VxV3d* point);
    virtual float GetShakeStrength();
    virtual const void* GetShakeRecord();
    virtual bool NeedsReload() { return reloadRequested != 0 || rounds == 0; }
    virtual int32_t GetRounds() { return rounds; }
    virtual void SetRounds(int32_t r) { rounds = r; }
    // Fills the clip from *ammo (null: from nothing); see the rules in the
    // source.
    virtual int32_t Reload(int32_t* ammo);
    virtual int32_t GetClipSize();
    virtual void EmptyClip() { rounds = 0; }
    // Leaves the weapon in the world as a pickup that owns its clump from
    // then on: 0 (nothing changed) when the model has no rigid body or no
    // pickup can be made.
    virtual bool DropAsPickup();
    virtual void SetVisible(bool visible);
    virtual void RemoveFromWorld();
    virtual void AddToWorld();
    virtual void SetMatrix(const VxMatrix* matrix);
    virtual const VxV3d* GetPosition();
    virtual const VxV3d* GetHandholdPosition();
    virtual const VxV3d* GetHandlePosition();
    virtual const VxMatrix* GetFireAimMatrix();
    virtual const VxMatrix* GetFireMatrix();
    virtual const VxMatrix* GetShelloutMatrix();

    // The hero's names for the same operations.
    void SetTrigger(int32_t held) { PullTrigger(held != 0); }
    void ApplyShot(float busyTime, float burstTime) { OnFired(busyTime, burstTime); }
    int32_t GetShotCount() { return GetBurstShots(); }
    bool WantsToFire() { return IsTriggerHeld(); }
    bool IsFiring() { return IsBusy() != 0; }
    bool IsFireBlocked() { return IsBlocked() != 0; }
    int32_t GetRoundsInClip() { return GetRounds(); }
    bool IsSilent() { return IsSilenced(); }
    bool IsCarried() { return IsStationary(); }
    void SetSteadiness(float s) { SetAccuracy(s); }
    float GetSteadiness() { return GetAccuracy(); }
    float GetShotCost() { return GetAccuracyLoss(); }
    float GetMinSteadiness() { return GetAccuracyFloor(); }
    int32_t GetVibration() { return GetRumbleStrength(); }
    float GetRecoil() { return GetRecoilKick(); }
    bool HasLaserSight() { return GetWeaponValue29() != 0; }
    int32_t GetCrosshairType() { return GetWeaponValue11(); }
    void WeaponCallbackAt(const VxV3d* position) { PlayReloadEffect(position); }
    const void* GetShakeData() { return GetShakeRecord(); }
    void Drop() { (void)DropAsPickup(); }
    VxMatrix GetFirePointLTM() { return *GetFireMatrix(); }
    VxMatrix GetFireAimPointLTM() { return *GetFireAimMatrix(); }

    int32_t weaponId = 0;
    uint32_t flags = 0;
    float cooldown = 0;
    int32_t burstShots = 0;
    float accuracy = 1.0f;
    float burstTimer = 0;
    int32_t reloadRequested = 0;
    VpClump* clump = nullptr;
    SoundHandle* fireSound = nullptr;
    float tracerWidth;
    int32_t rounds = 0;
    CWeapon* weapon = nullptr;
    VxFrame* art[kArtFrameCount] = {};

private:
    void FinishConstruction();
    const VxMatrix* ArtMatrix(WeaponArtFrame first, const char* missing, bool pick);
};

// The level's air strike (the hero's weapon 7), null without one.
extern CWeaponInstance* CurrentAirstrike;

}  // namespace VXS::MG::Weapons
