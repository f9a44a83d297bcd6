// Stand-ins for the framework pieces start-up reaches before they exist.
#include "standins.h"

namespace standin {

bool DynObjLightingOpen() { return true; }
bool HeroSniperScope() { return false; }

}  // namespace standin

namespace Startup::MG {
void (*openGameHook)() = nullptr;
void OpenGame() {
    if (openGameHook) openGameHook();
}
void CloseGame() {}
void StartLevel() {}
void CleanUpLevel() {}
}  // namespace Startup::MG
