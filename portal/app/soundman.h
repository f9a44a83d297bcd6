// The menu's one sound manager, published to native code. The packed data
// archive reads through the same streaming library and needs it first.
#pragma once

class SoundManager;
extern SoundManager* gSoundMan;
