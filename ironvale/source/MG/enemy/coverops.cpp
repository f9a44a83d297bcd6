// The covers' own operations behind the cover table.
#include "enemy/coverops.h"

#include "enemy/cover.h"
#include "enemy/enemy1.h"

namespace VXS::coverh {

namespace {

VxV3d CoverOpsBase(cover* c) { return GetCoverBase(c); }
enemy::Cenemy1* CoverOpsOccupant(const cover* c) { return c->occupant; }
// A soldier asking again for the cover he already holds keeps it.
void CoverOpsOccupy(cover* c, enemy::Cenemy1* soldier) {
    if (c->occupant == soldier && soldier->behavior.claimedCover == c) return;
    OccupyCover(c, soldier);
}
int32_t CoverOpsSide(cover* c, const VxV3d* target) { return TestCoverSide(c, target); }
void CoverOpsHold(enemy::Cenemy1* soldier, float seconds) { soldier->HoldCover(seconds); }

}  // namespace

CoverOps GameCoverOps() {
    return {FindCoverByEvent, CoverOpsBase, CoverOpsOccupant, CoverOpsOccupy,
            ReleaseCover,     CoverOpsSide, CoverOpsHold};
}

CoverOps coverOps = GameCoverOps();

}  // namespace VXS::coverh
