// The soldier's and the covers' own operations behind the AI states' table.
#include "enemy/soldierops.h"

#include "enemy/cover.h"
#include "enemy/coverops.h"
#include "enemy/enemy1.h"
#include "weapons/stationaryuse.h"
#include "weapons/weaponinstance.h"

namespace VXS::enemy {

namespace {

// A missing soldier or weapon reads as one round, so a caller that tests for an empty clip does
// not start a reload with nothing to load.
int32_t OpsClipRounds(Cenemy1* s) { return s && s->weapon ? s->weapon->GetRounds() : 1; }
void OpsReload(Cenemy1* s, int32_t mode) { s->Reload(mode); }
void OpsStandAndFire(Cenemy1* s, float start, float duration) { s->StandAndFire(start, duration); }
void OpsLookAround(Cenemy1* s, uint32_t turnFlag, int32_t stopWhenSeen) {
    s->LookAround(static_cast<int32_t>(turnFlag), stopWhenSeen);
}
void OpsThrowGrenade(Cenemy1* s, float pitch, float yawOffset) { s->ThrowGrenade(pitch, yawOffset); }
void OpsFightFromCover(Cenemy1* s) { s->FightFromCover(); }
void OpsHoldCover(Cenemy1* s, float seconds) { coverh::coverOps.holdCover(s, seconds); }
void OpsVault(Cenemy1* s) { s->Vault(); }
void OpsDiveTowards(Cenemy1* s, const VxV3d* spot) { s->DiveTowards(spot); }
void OpsRandomPause(Cenemy1* s) { s->RandomPause(); }
// Fills both the `rollTo` and `dashTo` slots, so a state can call either one without testing for a
// null entry.
void OpsNoStep(Cenemy1*, const VxV3d*) {}
int32_t OpsMoveTo(Cenemy1* s, const VxV3d* point, int32_t flags) { return s->MoveTo(point, flags); }
void OpsMount(Cenemy1* s, MG::Weapons::CStationaryWeaponUse* gun) { s->MountStationaryWeapon(gun); }
void OpsDismount(Cenemy1* s) { s->DismountStationaryWeapon(); }
void OpsOperate(Cenemy1* s) { s->OperateStationaryWeapon(); }
void OpsPlanGrenadeThrow(Cenemy1* s) { s->PlanGrenadeThrow(); }
const VxV3d* OpsGunUser(MG::Weapons::CStationaryWeaponUse* gun) { return gun->GetUserPosition(); }
// `side` must not be null. It is written from the query even when the search returns no cover, so
// test the returned pointer before using the side.
coverh::cover* OpsBestCoverInGroup(Cenemy1* s, GEventId group, int32_t* side) {
    coverh::CoverQuery query;
    coverh::cover* c =
        coverh::FindBestCoverInGroup(s->GetPositionRef(), s->GetTargetPosition(), group, &query);
    *side = query.side;
    return c;
}
coverh::cover* OpsBestCover(Cenemy1* s) {
    return coverh::FindBestCover(s->GetPositionRef(), s->GetTargetPosition());
}
// The cover is dereferenced here and in `OpsCoverArea`, while both searches can return null, so a
// caller has to test the search result first.
VxV3d OpsCoverPosition(coverh::cover* c) { return c->position; }
AStarArea* OpsCoverArea(coverh::cover* c) { return c->area; }

}  // namespace

// The entries fill the struct by position and must follow the order of its fields. Several share
// one signature, such as `OpsVault` and `OpsRandomPause`, so swapping them would still compile and
// run the wrong action.
SoldierOps GameSoldierOps() {
    return {OpsClipRounds,       OpsReload,         OpsStandAndFire,     OpsLookAround,
            OpsThrowGrenade,     OpsFightFromCover, OpsHoldCover,        OpsVault,
            OpsDiveTowards,      OpsRandomPause,    OpsNoStep,           OpsNoStep,
            OpsMoveTo,           OpsMount,          OpsDismount,         OpsOperate,
            OpsPlanGrenadeThrow, OpsGunUser,        OpsBestCoverInGroup, OpsBestCover,
            OpsCoverPosition,    OpsCoverArea};
}

// Writable at run time: an entry put in its place stays for every later caller until the table is
// assigned from `GameSoldierOps()` again.
SoldierOps soldierOps = GameSoldierOps();

}  // namespace VXS::enemy
