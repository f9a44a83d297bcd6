// "HudMenu": the menu shown while the game is paused. Its lines come from
// the menu "AE_MENU1" of the packet's text resource; it reads the pad
// itself while it draws, steps the selection and the values, and its items
// change the game settings (volumes, music track, brightness, vibration and
// the options), resume the game, quit the demo or, in the level-select
// menu, start another level. Lines fade with their distance from the
// selected one, which is drawn larger with a pulsing glow behind it.
//
// Scope "HudMenu": 1 f32 character advance; 2 f32 line height; 3 u32
// (kept); 4 str texture (kept); 5 str glow texture.
#pragma once

#include <cstdint>

#include "hud.h"
#include "hudmenu.h"
#include "modules/InputDevices/ps2controller.h"

namespace VXS::MG::HUD {

// The pad's buttons the menu reads.
enum HudMenuButton : uint16_t {
    kMenuButtonCross = 0x0040,
    kMenuButtonStart = 0x0800,
    kMenuButtonUp = 0x1000,
    kMenuButtonRight = 0x2000,
    kMenuButtonDown = 0x4000,
    kMenuButtonLeft = 0x8000,
};

// What an item of the settings menu does, by its tag.
enum HudMenuTag : uint32_t {
    kTagQuit = 0,
    kTagResume = 1,
    kTagIntegerOption = 2,
    kTagOption1 = 3,
    kTagOption2 = 4,
    kTagOption3 = 5,
    kTagInvulnerable = 6,
    kTagSoundVolume = 7,
    kTagMusicVolume = 8,
    kTagMusicTrack = 9,
    kTagBrightness = 10,
    kTagVibration = 11,
};

enum HudMenuId : uint32_t { kSettingsMenu = 0, kLevelSelectMenu = 2 };

constexpr const char* kControllerMissingText =
    "ANALOG CONTROLLER (DUALSHOCK(R)2)\n    IS NOT INSERTED INTO\n    CONTROLLER PORT 1.";

class HudMenu : public Hud {
public:
    explicit HudMenu(const CAttributePacket& packet);
    ~HudMenu() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    void Render(VxCamera* camera) override;

    // Pushes the game settings into the settings menu's items and applies
    // them again.
    void Refresh();
    // Performs item `index`'s action (`previous`: its value before).
    void Apply(int index, float previous);
    // `text` at the element's place with `pen`, faded by `distance` lines
    // from the selected one; the pen x after it.
    float DrawLine(const char* text, const HudPen& pen, VxCamera* camera, int distance, float lineScale);

    // The settings menu whose values each level start refreshes.
    static HudMenu* settingsInstance;

    HudFont font;
    VxTexture* texture = nullptr;
    VxTexture* glowTexture = nullptr;
    HudCharMetrics metrics{32.0f, 32.0f};
    uint32_t word3 = 1;
    InputDevices::PadRawDataRecord pad{};
    CEventId padMsg, musicVolumeMsg, changeTuneMsg, vibrationDisableMsg, vibrationEnableMsg;
    HudMenuDefinition menu{};
    uint32_t pausedFrames = 0;
    uint32_t loading = 0;
    uint16_t buttons = 0, previousButtons = 0;
    float holdTime = 0.0f;
    float scrollTarget = 0.0f;
    float scroll = 0.0f;
    float pulseTimer = 0.0f, pulse = 0.0f;
    float lastStick = 0.0f;
    // The cue played last (null before the first).
    const char* lastSound = nullptr;

private:
    bool ReadInput();
    void DrawItem(int index, HudPen pen, VxCamera* camera, int distance, float lineScale);
    void Play(const char* name);
};

}  // namespace VXS::MG::HUD
