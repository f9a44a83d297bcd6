// The grenades a dead soldier drops become ammunition pickups while the
// pickups are in the program.
#include "enemy/enemy1.h"
#include "fysx/simplex.h"
#include "pickup/pickup.h"
#include "syscommands.h"

namespace VXS::enemy {

namespace enemy_drops {

bool MakeGrenadePickup(VpClump* clump, int32_t weaponId) {
    Pickup::Pickup* pickup = Pickup::Pickup::Make(clump);
    if (!pickup) return false;
    AddClumpToWorld(clump);
    pickup->SetContents(Pickup::kPickupAmmo, weaponId);
    pickup->simplex->SetState(fysx::kSimplexActive);
    pickup->SetState(fysx::kFysxActive);
    return true;
}

struct GrenadePickupInstall {
    GrenadePickupInstall() { DroppedGrenadePickupMaker = MakeGrenadePickup; }
} grenadePickupInstall;

}  // namespace enemy_drops

}  // namespace VXS::enemy
