// The cover hooks' stand-ins: a level without covers.
#include "enemy/coverseam.h"

#include "enemy/cover.h"

namespace VXS::coverh {

namespace {

// Static storage, because NoCoverBase hands out its address: a caller may keep the pointer after
// the call.
const VxV3d kNoBase{0, 0, 0};

cover* NoCoverByEvent(GEventId) { return nullptr; }
const VxV3d* NoCoverBase(const cover*) { return &kNoBase; }
enemy::Cenemy1* NoCoverOccupant(const cover*) { return nullptr; }
void NoCoverOccupy(cover*, enemy::Cenemy1*) {}
// Unlike its neighbours this entry does real work and passes the release on to the covers.
void StandInRelease(cover* c, enemy::Cenemy1* soldier) { ReleaseCover(c, soldier); }
int32_t NoCoverSide(cover*, const VxV3d*) { return 0; }
void NoHoldCover(enemy::Cenemy1*, float) {}

}  // namespace

// The entries are matched to PathCoverHooks by position, so they must keep its field order.
PathCoverHooks StandInPathCoverHooks() {
    return {NoCoverByEvent, NoCoverBase, NoCoverOccupant, NoCoverOccupy,
            StandInRelease, NoCoverSide, NoHoldCover};
}

PathCoverHooks pathCoverHooks = StandInPathCoverHooks();

}  // namespace VXS::coverh
