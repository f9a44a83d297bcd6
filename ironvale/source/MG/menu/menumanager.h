// "menuManager": the Start button opens and closes the in-game menu. The
// menu is the framework's paused mode (the HUD's menu runs while paused);
// closing it returns to running mode. Start must have been up for a few
// ticks before it changes the mode again, so a held Start does not flip it
// back; Left and Down held with Start open the menu with the level select
// unlocked. The hero forbids the menu after its death and at the end of a
// level (MenuDisable); the level clean-up allows it again (MenuEnable).
#pragma once

#include <cstdint>

#include "attribute.h"
#include "vxsmsg.h"

// The menu-enabled flag, 1 at program start.
void MenuDisable();
void MenuEnable();
uint32_t MenuEnabled();

namespace VXS::menu {

// Pad buttons (1 = pressed).
enum MenuButton : uint16_t {
    kMenuSelect = 0x0100,
    kMenuStart = 0x0800,
    kMenuDown = 0x4000,
    kMenuLeft = 0x8000,
};
// Ticks Start must have been up before it changes the mode.
constexpr uint32_t kMenuReleaseTicks = 6;

class menuManager : public CAttributeHandler, public CEventHandler {
public:
    menuManager();
    ~menuManager() override;
    void HandleEvents(const CMsg& msg) override;

    CEventId padMessage;
    uint32_t releaseCounter = 0;

private:
    uint16_t ReadPad();
    void Released();
    void RunningTick();
    void PausedTick();
};

}  // namespace VXS::menu
