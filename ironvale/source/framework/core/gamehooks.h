// The game's hooks that start-up, the stream handler and the level loader
// call at fixed points of the program's and each level's life. The game
// defines them (MG/hooks).
#pragma once

#include "vxsmsg.h"

namespace Startup::MG {

// Sent by StartLevel once a level's entities exist.
extern VXS::CEventId AfterLevelLoad;
// Runs at the end of OpenGame when set (test programs start their own
// behaviours here).
extern void (*openGameHook)();

void OpenGame();
void CloseGame();
void StartLevel();
void CleanUpLevel();

}  // namespace Startup::MG
