// The in-game menu's enabled flag.
#include "menu/menumanager.h"

namespace {
uint32_t menuEnabled = 1;
}

void MenuDisable() { menuEnabled = 0; }
void MenuEnable() { menuEnabled = 1; }
uint32_t MenuEnabled() { return menuEnabled; }
