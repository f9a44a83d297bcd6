/*
 * A flag stands in for the bullet system: creating it again changes nothing, and nothing here
 * clears it.
 */
#include "weapon/bulletsystem.h"

namespace {
bool bulletSystemMade = false;
}

void CreateBulletSystem() { bulletSystemMade = true; }
bool BulletSystemExists() { return bulletSystemMade; }
