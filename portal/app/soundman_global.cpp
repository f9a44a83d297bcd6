/*
 * Defines the shared sound manager pointer, null until it is assigned.
 */
#include "soundman.h"

SoundManager* gSoundMan = nullptr;
