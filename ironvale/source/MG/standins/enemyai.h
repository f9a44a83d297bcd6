// The cover points as the physics objects and the AI runtime meet them,
// until the covers are built: there are none, so a cover point is never
// found. The names are those the enemy AI will give them.
#pragma once

#include <cstdint>

#include "enemy/enemy1.h"

namespace VXS::coverh {

class cover;

// The cover points of the level, newest first: none.
cover* FirstCover();
cover* NextActiveCover(cover* c);
// Takes the cover point out of use.
void ClearCoverActive(cover* c);
// Gives up the soldier's claim on the cover: the soldier's `claimedCover`
// is cleared (there is no cover to free).
void ReleaseCover(cover* c, enemy::Cenemy1* soldier);
// Stamps the cover's recent use (a hit on its occupant).
void MarkCoverUsedA(cover* c);

}  // namespace VXS::coverh
