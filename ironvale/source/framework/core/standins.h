// Pieces of the framework that start-up reaches but that are not built yet:
// each does what its callers rely on and nothing more (no lighting or game
// code runs).
#pragma once

#include <cstdint>

namespace standin {

bool DynObjLightingOpen();
// The hero looks through a sniper scope (there is no hero yet).
bool HeroSniperScope();

}  // namespace standin

namespace Startup::MG {
// Runs `openGameHook` when set: what the game would start with.
extern void (*openGameHook)();
void OpenGame();
void CloseGame();
void StartLevel();
void CleanUpLevel();
}  // namespace Startup::MG
