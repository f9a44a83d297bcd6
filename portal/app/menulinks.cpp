/*
 * Holds the shared menu links and plays effects through a hook or gSoundMan.
 */
#include "menulinks.h"

#include "soundman.h"

MenuLinks gMenu;

void PlayMenuSfx(int index) {
    if (gMenu.playSfx)
        gMenu.playSfx(index);
    else if (gSoundMan)
        gSoundMan->PlaySfx(index);
}

void KillMenuSfx(int index) {
    if (gSoundMan) gSoundMan->KillSfx(index);
}
