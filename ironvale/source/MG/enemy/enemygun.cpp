// The soldier at a mounted gun: taking it in hand with his own gun put by,
// giving it back, and manning it (standing where its user stands, turning
// it towards the hero and firing it).
#include <cmath>

#include "bullet/bulletevents.h"
#include "bullet/bulletsystem.h"
#include "enemy/behavior.h"
#include "enemy/enemy1.h"
#include "enemy/enemycombat.h"
#include "enemy/ranks.h"
#include "multitask/dsthread.h"
#include "weapons/stationaryuse.h"
#include "weapons/weaponinstance.h"
#include "weapons/weapons.h"

namespace VXS::enemy {

namespace enemy_gun {

// The stand-to-gun moves: reaching for the gun, then settling behind it.
constexpr int32_t kAnimDetachGun = 131;
constexpr int32_t kAnimGunStation = 132;
// The soldier fires while he saw the hero within this many seconds.
constexpr float kSeenWithin = 1.0f;
// A hero beyond the gun's turn but within 80 units fires slot 14.
constexpr float kCannotTurnRangeSq = 6400.0f;

MG::Weapons::CStationaryWeaponUse* MountedGun(MG::Weapons::CWeaponInstance* w) {
    return w && w->IsStationary() ? dynamic_cast<MG::Weapons::CStationaryWeaponUse*>(w) : nullptr;
}

}  // namespace enemy_gun

int32_t Cenemy1::MountStationaryWeapon(MG::Weapons::CStationaryWeaponUse* gun) {
    if (!gun) return 0;
    if (weapon && weapon->IsStationary()) return 1;
    // A gun someone else mans is left to him: the soldier keeps his own
    // gun in hand rather than share it.
    if (gun->GetUser() && gun->GetUser() != this) return 0;
    // His own gun goes to the spare hand, which must be free: a second gun
    // there would be lost.
    if (spareWeapon) return 0;
    SwapWeapons();
    weapon = gun->GetWeaponInstance();
    weaponId = weapon->GetWeaponId();
    return gun->SetUser(this);
}

int32_t Cenemy1::DismountStationaryWeapon() {
    MG::Weapons::CStationaryWeaponUse* gun = enemy_gun::MountedGun(weapon);
    if (!gun) return 0;
    gun->DropAsPickup();
    weapon = nullptr;
    SwapWeapons();
    return 1;
}

void Cenemy1::OperateStationaryWeapon() {
    MG::Weapons::CStationaryWeaponUse* gun = enemy_gun::MountedGun(weapon);
    if (!gun || gun->GetUser() != this || !gun->GetPosition()) {
        DsThreadYield();
        return;
    }
    const VxV3d gunAt = *gun->GetPosition();
    const VxMatrix* muzzle = weapon->GetFireMatrix();
    groundFollow = 0;
    ChangePosture(enemy_gun::kAnimDetachGun);
    WaitForAnimEnd();
    ChangePosture(enemy_gun::kAnimGunStation);
    for (;;) {
        for (;;) {
            const VxV3d face = Sub(gunAt, *gun->GetUserPosition());
            if (FaceDirection(&face, 1)) break;
            DsThreadYield();
        }
        while (weapon->GetRounds() >= 1 && timeSinceSeen < enemy_gun::kSeenWithin) {
            const VxV3d target = targetPosition;
            weapon->PullTrigger(true);
            const VxV3d from = *gun->GetPosition();
            const VxV3d dir = Unit(Sub(Add(target, AimLead(&target)), from));
            const float pitch = std::atan2(dir.y, std::sqrt(dir.x * dir.x + dir.z * dir.z));
            const VxV3d reach = Sub(target, from);
            TurnTowardsDirection(&dir);
            float yawDifference = 0, worldYaw = behavior.heading, pitchOut = 0;
            if (!gun->AimAt(&yawDifference, &worldYaw, &pitchOut, behavior.heading, pitch) &&
                Dot(reach, reach) < enemy_gun::kCannotTurnRangeSq)
                VXS::strategy::FireStrategySlotThrottled(&behavior, VXS::strategy::kSlotGunCannotTurn,
                                                         nullptr);
            *GetPositionRef() = *gun->GetUserPosition();
            behavior.heading = worldYaw;
            if (firesWeapon && fireCooldown <= 0) {
                const int32_t id = weapon->GetWeaponId();
                VxMatrix aim;
                MG::Bullet::ApplyAimSpread(
                    &aim, muzzle, MG::Weapons::GetWeaponAccuracy(id) * enemyRanking::GetRankAccuracy(rank));
                VxV3d end = Add(aim.pos, Scale(aim.at, MG::Weapons::GetBulletSpeed(id) *
                                                           MG::Weapons::GetBulletLifetime(id)));
                // A comrade first on the line is not shot through.
                if (TraceBulletObjects(&aim.pos, &end, this) != 1) {
                    int32_t fired = 0;
                    fireCooldown = weapon->Fire(&aim, this, &fired);
                }
            }
            DsThreadYield();
        }
        if (weapon->GetRounds() >= 1)
            DsThreadYield();
        else
            Reload(1);
    }
}

}  // namespace VXS::enemy
