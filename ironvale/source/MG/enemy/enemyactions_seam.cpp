// The stand-ins of the soldier actions the AI states call.
#include "enemy/enemyactions_seam.h"

#include "enemy/coverseam.h"
#include "enemy/enemy1.h"
#include "multitask/dsthread.h"
#include "weapons/weaponinstance.h"

namespace VXS::enemy {

namespace {

// Fills the table of soldier actions with defaults, so that the AI states can call through
// soldierActions without null tests. Actions that would take time give up one tick when run inside
// a coroutine, so a state that repeats one still lets other threads run; queries answer null, zero
// or a fixed point. The rounds count, the cover hold and the cover base do reach outside, to the
// weapon and to coverh::pathCoverHooks.
const VxV3d kNowhere{0, 0, 0};

void WaitOneTick() {
    if (DsThreadInCoroutine()) DsThreadYield();
}

// No soldier or no weapon counts as one round, so a test for an empty clip fails instead of
// leading to a reload.
int32_t HeldRounds(Cenemy1* s) { return s && s->weapon ? s->weapon->GetRounds() : 1; }
void NoReload(Cenemy1*, int32_t) { WaitOneTick(); }
void NoStandAndFire(Cenemy1*, float, float) { WaitOneTick(); }
void NoLookAround(Cenemy1*, uint32_t, int32_t) { WaitOneTick(); }
void NoThrow(Cenemy1*, float, float) { WaitOneTick(); }
void NoFightFromCover(Cenemy1*) { WaitOneTick(); }
void HoldThroughCoverHooks(Cenemy1* s, float seconds) { coverh::pathCoverHooks.holdCover(s, seconds); }
void NoVault(Cenemy1*) { WaitOneTick(); }
void NoDive(Cenemy1*, const VxV3d*) { WaitOneTick(); }
void NoPause(Cenemy1*) {}
void NoStep(Cenemy1*, const VxV3d*) {}
int32_t NoMoveTo(Cenemy1*, const VxV3d*, int32_t) {
    WaitOneTick();
    return 0;
}
void NoMount(Cenemy1*, stationaryweapon::StationaryWeapon*) {}
void NoDismount(Cenemy1*) {}
void NoOperate(Cenemy1*) { WaitOneTick(); }
void NoPlan(Cenemy1*) {}
const VxV3d* NoGunPosition(stationaryweapon::StationaryWeapon*) { return &kNowhere; }
coverh::cover* NoCoverInGroup(Cenemy1*, GEventId, int32_t*) { return nullptr; }
coverh::cover* NoCover(Cenemy1*) { return nullptr; }
const VxV3d* CoverBaseFromHooks(const coverh::cover* c) { return coverh::pathCoverHooks.base(c); }
void* NoArea(const coverh::cover*) { return nullptr; }

}  // namespace

SoldierActionHooks StandInSoldierActions() {
    // Filled by position: the order must follow the members of SoldierActionHooks, and a swap of
    // two entries with the same signature still compiles.
    return {HeldRounds,
            NoReload,
            NoStandAndFire,
            NoLookAround,
            NoThrow,
            NoFightFromCover,
            HoldThroughCoverHooks,
            NoVault,
            NoDive,
            NoPause,
            NoStep,
            NoStep,
            NoMoveTo,
            NoMount,
            NoDismount,
            NoOperate,
            NoPlan,
            NoGunPosition,
            NoCoverInGroup,
            NoCover,
            CoverBaseFromHooks,
            NoArea};
}

SoldierActionHooks soldierActions = StandInSoldierActions();

}  // namespace VXS::enemy
