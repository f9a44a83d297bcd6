// The soldier actions the level-placed AI states call and the cover
// searches they use, dispatched through one table that starts with the
// soldier's and the covers' own operations. Tests put their own entries in
// it. Main game thread; the coroutine actions run in the soldier's
// coroutine.
#pragma once

#include <cstdint>

#include "event/gevent.h"
#include "plcore/vxtypes.h"

struct AStarArea;

namespace VXS::enemy {
class Cenemy1;
}
namespace VXS::coverh {
class cover;
}
namespace VXS::MG::Weapons {
class CStationaryWeaponUse;
}

namespace VXS::enemy {

struct SoldierOps {
    // The rounds in the held weapon's clip (a soldier without a gun never
    // runs dry).
    int32_t (*clipRounds)(Cenemy1* s);
    // Coroutine actions.
    void (*reload)(Cenemy1* s, int32_t mode);
    // The shooting stance, then a burst of `duration` seconds (plus the
    // rank's burst time) while the hero stays in sight.
    void (*standAndFire)(Cenemy1* s, float start, float duration);
    // Looks about; with `stopWhenSeen` it ends once the hero is seen.
    void (*lookAround)(Cenemy1* s, uint32_t turnFlag, int32_t stopWhenSeen);
    void (*throwGrenade)(Cenemy1* s, float pitch, float yawOffset);
    void (*fightFromCover)(Cenemy1* s);
    void (*holdCover)(Cenemy1* s, float seconds);
    void (*vault)(Cenemy1* s);
    void (*diveTowards)(Cenemy1* s, const VxV3d* spot);
    void (*randomPause)(Cenemy1* s);
    // The roll and the dash to a spot, which the soldier leaves empty.
    void (*rollTo)(Cenemy1* s, const VxV3d* spot);
    void (*dashTo)(Cenemy1* s, const VxV3d* spot);
    // Walks the soldier to the point: 1 there, 0 when no route was found
    // (the route's status is then 3).
    int32_t (*moveTo)(Cenemy1* s, const VxV3d* point, int32_t flags);
    // The mounted gun: taking it, leaving it and firing it at the hero
    // (which lasts until the soldier's coroutine is ended).
    void (*mountStationaryWeapon)(Cenemy1* s, MG::Weapons::CStationaryWeaponUse* gun);
    void (*dismountStationaryWeapon)(Cenemy1* s);
    void (*operateStationaryWeapon)(Cenemy1* s);
    // The soldier's decision, a second into a fight, whether to throw a
    // grenade, and the throw when an arc suits (coroutine only).
    void (*planGrenadeThrow)(Cenemy1* s);
    // Where a soldier stands to use a mounted gun.
    const VxV3d* (*gunUserPosition)(MG::Weapons::CStationaryWeaponUse* gun);
    // Cover searches: the best free cover of the group (or of the level)
    // against the target, with the side it gives (0 it does not face the
    // threat, 1 its top shows, 2 it shields); null when none.
    coverh::cover* (*bestCoverInGroup)(Cenemy1* s, GEventId group, int32_t* side);
    coverh::cover* (*bestCover)(Cenemy1* s);
    // A cover's point (snapped to the grid) and its A* area (null unknown).
    VxV3d (*coverPosition)(coverh::cover* c);
    AStarArea* (*coverArea)(coverh::cover* c);
};

extern SoldierOps soldierOps;
// The soldier's and the covers' own operations, which the table starts
// with.
SoldierOps GameSoldierOps();

}  // namespace VXS::enemy
