/*
 * Keeps a weapon's clip, status word and cooldown. Each frame Update must run before SetTrigger,
 * because it wipes the status, and CanFire then reads the trigger bit that SetTrigger left. Fire
 * does not ask CanFire itself; the caller has to.
 */
#include "weapon/weaponinstance.h"

#include <algorithm>

#include "standins/standins.h"

namespace VXS::MG::Weapons {

CWeaponInstance::CWeaponInstance(int32_t id, float v) : weaponId(id), value(v) {
    roundsInClip = standin::GetClipSize(id);
    VxMatrixSetIdentity(&frame);
}

int32_t CWeaponInstance::GetClipSize() const { return standin::GetClipSize(weaponId); }

void CWeaponInstance::Update(float dt) {
    if (cooldown > 0) cooldown -= dt;
    status = 0;
    shotCount = 0;
    // The empty bit is worked out only here, so after the last round is fired it appears with the
    // next update.
    if (roundsInClip <= 0) status |= kWeaponClipEmpty;
}

void CWeaponInstance::SetTrigger(int32_t held) {
    if (held) status |= kWeaponTrigger;
}

bool CWeaponInstance::CanFire() {
    return (status & kWeaponTrigger) && roundsInClip > 0 && cooldown <= 0 && !IsFireBlocked();
}

float CWeaponInstance::Fire(const VxMatrix*, void*, int32_t*) {
    if (roundsInClip > 0) {
        --roundsInClip;
        ++shotsFired;
    }
    status |= kWeaponFiring;
    cooldown = standin::GetWeaponProperties(weaponId)->fireInterval;
    return cooldown;
}

void CWeaponInstance::ApplyShot(float, float) { ++shotCount; }

void CWeaponInstance::Reload(int32_t* reserve) {
    const int32_t size = GetClipSize();
    if (!reserve) {
        roundsInClip = size;
        return;
    }
    // With a clip of 30 holding 12 and a reserve of 10, min(18, 10) moves 10 rounds, leaving 22
    // and 0. The max with 0 stops an overfull clip from handing rounds back.
    const int32_t moved = std::max(0, std::min(size - roundsInClip, *reserve));
    roundsInClip += moved;
    *reserve -= moved;
}

void CWeaponInstance::SetMatrix(const VxMatrix* matrix) {
    if (matrix) frame = *matrix;
}

VxMatrix CWeaponInstance::GetFirePointLTM() const {
    VxMatrix m = frame;
    m.pos.x += 3 * m.at.x;
    m.pos.y += 3 * m.at.y;
    m.pos.z += 3 * m.at.z;
    return m;
}

int32_t CWeaponInstance::GetVibration() const { return standin::GetWeaponProperties(weaponId)->rumble; }

float CWeaponInstance::GetRecoil() const { return standin::GetWeaponProperties(weaponId)->recoilKick; }

}  // namespace VXS::MG::Weapons
