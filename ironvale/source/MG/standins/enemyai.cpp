// The enemy AI's stand-ins for the cover points.
#include "standins/enemyai.h"

namespace VXS::coverh {

cover* FirstCover() { return nullptr; }
cover* NextActiveCover(cover*) { return nullptr; }
void ClearCoverActive(cover*) {}
void ReleaseCover(cover*, enemy::Cenemy1* soldier) {
    if (soldier) soldier->behavior.claimedCover = nullptr;
}

void MarkCoverUsedA(cover*) {}

}  // namespace VXS::coverh
