// The hero at a mounted gun (state 10, HeroUsingStationaryWeapon): the
// stick aims the gun, the camera orbits it, the gun's parts turn toward the
// hero's aim point and the hero stands behind it, turning with small step
// animations. The held weapon is the gun while mounted (the ordinary weapon
// handling fires it); the hand weapon waits in its inventory slot.
#pragma once

#include <cstdint>

namespace VXS::MG::Weapons {
class CStationaryWeaponUse;
}

namespace VXS::hero {

class hero;

// The two guns the hero can man, by weapon id.
constexpr int32_t kHeroMinigunId = 11;
constexpr int32_t kHeroMountedGunId = 12;

// The animations and the dead zone of one kind of gun.
struct HeroTurretAnims {
    int32_t idle;
    int32_t turnLeft;   // toward a smaller yaw
    int32_t turnRight;  // toward a larger yaw
    float deadZone;     // radians the body may lag its target
};
extern const HeroTurretAnims HeroMinigunAnims;     // 217 to 219, 30 degrees
extern const HeroTurretAnims HeroMountedGunAnims;  // 220 to 222, 3 degrees

// The use button in states 0, 2 and 3: mounts the gun the hero already
// mans or the nearest free one within 10 that takes it as its user; state
// 10 and true then. At the mounted machine gun the aim takes the gun's aim
// and the body its yaw offset.
bool HeroTryMountStationaryWeapon(hero* h);
// Puts the hand weapon away, holds the gun and turns it to the body yaw;
// SetYaw's result.
float HeroMountStationaryWeapon(hero* h, VXS::MG::Weapons::CStationaryWeaponUse* weapon);
// Lets go of the gun and takes the current slot's weapon in hand again.
void HeroDismountStationaryWeapon(hero* h);
// The gun the hero holds, null when it holds none.
VXS::MG::Weapons::CStationaryWeaponUse* HeroHeldStationaryWeapon(const hero* h);
// One tick at the minigun and at the mounted machine gun.
void HeroControlMinigun(hero* h);
void HeroControlMountedGun(hero* h);

}  // namespace VXS::hero
