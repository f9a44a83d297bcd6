// The "menuManager" behaviour.
#include "menu/menumanager.h"

#include "InputDevices/ps2controller.h"
#include "classfactory.h"
#include "ps2/addr.h"
#include "soundapi.h"
#include "hud/hudmenu.h"
#include "vxssystem.h"

namespace VXS::menu {

namespace {

CAttributeHandler* Create(const CAttributePacket&) { return new menuManager; }

const CClassRegistrar registrar("menuManager", Create);

}  // namespace

menuManager::menuManager() {
    // The constructor registers the pad message and links both tick events; the destructor undoes
    // each of the three, so a new link here needs its unlink there.
    RegisterMsg(padMessage, "iMsgPadRawData", nullptr);
    LinkMsg(iMsgRunningTick, nullptr, 0x8000);
    LinkMsg(iMsgPausedTick, nullptr, 0x8000);
}

menuManager::~menuManager() {
    UnlinkMsg(iMsgRunningTick);
    UnlinkMsg(iMsgPausedTick);
    UnRegisterMsg(padMessage);
}

void menuManager::HandleEvents(const CMsg& msg) {
    if (msg.id == nullptr) return;
    if (msg.id == iMsgRunningTick.node) {
        RunningTick();
    } else if (msg.id == iMsgPausedTick.node) {
        PausedTick();
    }
}

// The buttons held on the first pad, as the controller behaviour fills
// them in; 0 when no one answers.
uint16_t menuManager::ReadPad() {
    // Without a node there is nothing to send to, and 0 reads as no buttons held, which the ticks
    // count as Start released.
    if (padMessage.node == nullptr) return 0;
    InputDevices::PadRawDataRecord record{};
    record.port = 0;
    record.slot = 0;
    record.buttons = 0;
    SendMsg(CMsg(padMessage, ToAddr(&record)));
    return record.buttons;
}

void menuManager::Released() {
    // Stops at 6, so a long release cannot wrap the counter.
    if (releaseCounter < kMenuReleaseTicks) ++releaseCounter;
}

void menuManager::RunningTick() {
    const uint16_t buttons = ReadPad();
    if (!MenuEnabled()) return;
    // Start with Select gives 0x0900, not 0x0800, so the pair counts as Start released and does
    // not open the menu.
    if ((buttons & (kMenuStart | kMenuSelect)) != kMenuStart) {
        Released();
        return;
    }
    if (releaseCounter >= kMenuReleaseTicks) {
        if ((buttons & (kMenuLeft | kMenuDown)) == (kMenuLeft | kMenuDown))
            HudMenuEnableLevelSelect();
        else
            HudMenuDisableLevelSelect();
        SetPausedMode();
        Sound::PlayByName("MenuSelect", nullptr, 0, 1.0f);
    }
    // Cleared on each tick that Start is held. The paused tick shares this counter, so the press
    // that opened the menu cannot also close it: six released ticks must come first.
    releaseCounter = 0;
}

// Resuming does not look at the enabled flag: a paused game can always go on.
void menuManager::PausedTick() {
    const uint16_t buttons = ReadPad();
    if (!(buttons & kMenuStart)) {
        Released();
        return;
    }
    if (releaseCounter >= kMenuReleaseTicks) SetRunningMode();
    releaseCounter = 0;
}

}  // namespace VXS::menu
