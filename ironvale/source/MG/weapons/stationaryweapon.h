// "CStationaryWeapon": a gun mounted in the level, the minigun (weapon id
// 11), which spins up before it fires, or the mounted machine gun (id 12).
// Its model has a yaw part (the first child of the root's first child) with
// one or two pitch parts under it and, for the minigun, a spinning
// "minigunbarrel". A user claims it, aims it (within its yaw and pitch
// limits; the user's body trails the yaw by at most yawLead degrees) and
// fires it as a weapon instance. A free gun droops its barrel and prompts a
// hero nearby ("DisplayCanUse"). Angles in degrees unless said. Main game
// thread only.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "bullet/bulletevents.h"
#include "event/gevent.h"
#include "fysx/colproxy.h"
#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"
#include "weapons/stationaryuse.h"
#include "weapons/weaponinstance.h"

struct SoundHandle;
struct VxFrame;

namespace VXS::MG::Weapons {

enum SpinState : int32_t { SpinIdle = 0, SpinUp = 1, SpinFiring = 2, SpinDown = 3 };

constexpr int32_t kMinigunId = 11;
constexpr int32_t kMountedGunId = 12;
// A request this far (degrees) past a yaw limit still lands on it.
constexpr float kYawSnap = 2.0f;
// The minigun fires from this share of its top spin.
constexpr float kMinigunFireSpin = 0.7f;

class CStationaryWeapon final : public CWeaponInstance,
                                public CStationaryWeaponUse,
                                public bulletHittable,
                                public CAttributeHandler,
                                public GEventHandler {
public:
    explicit CStationaryWeapon(const CAttributePacket& packet);
    ~CStationaryWeapon() override;

    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    void HandleEvent(GEventId id, void* data) override;
    float Fire(const VxMatrix* aim, void* shooter, int32_t* fired) override;
    void RequestReload() override {}
    void RemoveFromWorld() override {}
    void AddToWorld() override {}
    void SetMatrix(const VxMatrix*) override {}
    bool IsStationary() override { return true; }
    bool NeedsReload() override { return false; }
    int32_t GetRounds() override { return 1; }
    // Lets go of the gun (the user's way off it).
    bool DropAsPickup() override;

    // The use interface.
    CWeaponInstance* GetWeaponInstance() override { return this; }
    const VxV3d* GetPosition() override { return CWeaponInstance::GetPosition(); }
    void* GetUser() const override { return user; }
    const VxV3d* GetUserPosition() const override { return &userPosition; }
    float GetCameraDistance() const override { return cameraDistance; }
    float GetCameraHeight() const override { return cameraHeight; }
    float GetUserDistance() const override;
    float GetYawOffset() const override;
    int32_t SetUser(void* newUser) override;
    float SetYaw(float worldYaw) override;
    uint32_t AimByStick(float* yawDifference, float* worldYaw, float* pitchOut, float stickX,
                        float stickY) override;
    float FaceUser(const VxV3d* point) override;

    void ReleaseUser();
    bool IsUsedByOther(void* object) const { return user && user != object; }
    bool IsPointInYawRange(const VxV3d* point);
    // The common clamp of the aiming operations (local yaw, pitch): 1 when
    // the yaw was taken (see the source for the limits' snap).
    uint32_t SetAim(float yawRequest, float pitchRequest, float* yawDifference, float* worldYaw,
                    float* pitchOut);
    bool AimAt(float* yawDifference, float* worldYaw, float* pitchOut, float yawRadians,
               float pitchRadians) override;

    // bulletHittable: shots ricochet off the gun; it takes no damage.
    void OnBulletHit(const VxV3d* point, const VxV3d* from, const VxV3d* vector, int32_t weaponId) override;
    int32_t TestBullet(BulletEvent* event) override;

    // The frames rebuilt from yaw, pitch and the barrel angle.
    void Rebuild();

    float basePitch = 0, baseYaw = 0, pitchUp = 0, pitchDown = 0;
    float maxPitch = 0, minPitch = 0;
    float yawRangeA = 0, yawRangeB = 0;
    float maxYaw = 0, minYaw = 0;
    float cameraDistance = 0, cameraHeight = 0;
    float userDistance = 0;
    float yawOffset = 0;  // radians
    VxV3d userPosition{0, 0, 0};
    VxV3d userOffset{0, 0, 0};
    float yaw = 0, pitch = 0;
    float bodyYaw = 0;
    float yawLead = 10;
    void* user = nullptr;
    fysx::ColProxyClump proxy;
    VxMatrix yawBase{};
    VxMatrix pitchBase[2]{};
    VxMatrix barrelBase{};
    VxFrame* yawFrame = nullptr;
    VxFrame* pitchFrames[2] = {};
    VxFrame* barrelFrame = nullptr;
    GEventId useQueryEvent = 0;
    int32_t dirty = 1;
    float headingOffset = 0;
    SoundHandle* spinUpSound = nullptr;
    SoundHandle* spinDownSound = nullptr;
    int32_t spinState = SpinIdle;
    int32_t previousSpinState = SpinIdle;
    float pitchVelocity = 0;
    float barrelAngle = 0;
    float spinSpeed = 0;
    float maxPitchSpeed = 0, pitchDamping = 0;
    float maxSpinSpeed = 0, spinAcceleration = 0;
    int32_t promptPhase = 0;

private:
    void UpdateUserPosition();
    void RecomputeLimits();
    void PlaySpinSounds();
};

}  // namespace VXS::MG::Weapons
