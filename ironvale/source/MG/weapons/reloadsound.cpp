// The reload click, apart from the other weapon effects: the sound calls
// come with the behaviours.
#include "soundapi.h"
#include "weapons/weaponeffects.h"

void PlayReloadSound(const VxV3d* position) {
    VXS::Sound::PlayByNameWithRange("Reload 1", position, 0, 1.0f, 10.0f, 1.0f);
}
