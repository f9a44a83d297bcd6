#include "weapons/weaponeffects.h"

void PlayReloadSound(const VxV3d*) {}
