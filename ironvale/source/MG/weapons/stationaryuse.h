// What a user sees of a gun mounted in the level (the minigun, weapon id
// 11, and the mounted machine gun, id 12): claiming and releasing it,
// aiming it with the stick, turning its parts toward a point, where the
// user stands and where the camera sits. The mounted gun implements it
// beside its weapon instance (which the user holds while mounted);
// FindNearest walks every gun that exists.
//
// Angles are radians unless a result says degrees; distances world units.
// Main game thread only.
#pragma once

#include <cstdint>

#include "plcore/vxtypes.h"
#include "weapons/weaponinstance.h"

namespace VXS::MG::Weapons {

class CStationaryWeaponUse {
public:
    // Joins the list of guns; leaves it on destruction.
    CStationaryWeaponUse();
    virtual ~CStationaryWeaponUse();
    CStationaryWeaponUse(const CStationaryWeaponUse&) = delete;
    CStationaryWeaponUse& operator=(const CStationaryWeaponUse&) = delete;

    // The gun as the weapon its user holds.
    virtual CWeaponInstance* GetWeaponInstance() = 0;
    // The position row of the gun's root frame.
    virtual const VxV3d* GetPosition() = 0;
    // The object using the gun, null while it is free.
    virtual void* GetUser() const = 0;
    // Where a user stands to use it.
    virtual const VxV3d* GetUserPosition() const = 0;
    // The camera's distance (the hero multiplies it by 10) and height.
    virtual float GetCameraDistance() const = 0;
    virtual float GetCameraHeight() const = 0;
    // How far behind the gun its user stands.
    virtual float GetUserDistance() const = 0;
    // The user's body faces this far off the gun's yaw.
    virtual float GetYawOffset() const = 0;
    // Claims the gun for `user`: 1, or 0 when it already has a user.
    virtual int32_t SetUser(void* user) = 0;
    // Lets go of the gun. For a mounted gun this is releasing its user.
    virtual bool DropAsPickup() = 0;
    // Turns the gun to a world yaw at once; the yaw in degrees.
    virtual float SetYaw(float worldYaw) = 0;
    // Aims by a stick deflection (none: only reports) and reports the yaw
    // difference to the user's body (degrees), the world yaw and the pitch.
    virtual uint32_t AimByStick(float* yawDifference, float* worldYaw, float* pitch, float stickX,
                                float stickY) = 0;
    // Turns the gun's parts so that the muzzle points at `point`, leaving
    // the stored aim as it is; the world yaw of the muzzle.
    virtual float FaceUser(const VxV3d* point) = 0;
    // Aims at a world yaw and a pitch (radians) within the gun's limits and
    // reports as AimByStick does; false when the yaw lies outside them.
    virtual bool AimAt(float* yawDifference, float* worldYaw, float* pitch, float yawRadians,
                       float pitchRadians) = 0;

    // The gun `user` already mans; else, of the free ones, the one whose
    // user position is nearest `point` (the first of equals), when nearer
    // than `range`; else null.
    static CStationaryWeaponUse* FindNearest(void* user, const VxV3d* point, float range);

private:
    CStationaryWeaponUse* next = nullptr;
    CStationaryWeaponUse* prev = nullptr;
    static CStationaryWeaponUse* first;
};

}  // namespace VXS::MG::Weapons
