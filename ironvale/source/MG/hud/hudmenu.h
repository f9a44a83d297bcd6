// The in-game menu's text and stepping helpers, shared with the title
// screen's menus: the menu-text parser, the value stepper, the level choice
// and the level-select flag the in-game menu manager sets.
#pragma once

#include <cstdint>

namespace VXS::MG::HUD {

// One line of a menu read from a menu text: kind 0 a two-way choice, 1 a
// slider, 2 an exit; its label and the choice's two texts (31 characters
// and the terminator each); the value, the slider's range and the value
// the text gave; the item's code (an action, or a level choice).
struct HudMenuItem {
    uint32_t kind;
    char label[32];
    char firstChoice[32];
    char secondChoice[32];
    float value;
    float minimum;
    float initial;
    float maximum;
    uint32_t tag;
};
static_assert(sizeof(HudMenuItem) == 120);

enum HudMenuKind : uint32_t { kMenuChoice = 0, kMenuSlider = 1, kMenuExit = 2 };

// A menu: its items (one array, owned by the menu), id (0 the settings
// menu, 2 the level select), type (1 a rolling list, 0 a plain list), count
// and the selected item.
struct HudMenuDefinition {
    HudMenuItem* items;
    uint32_t menuId;
    uint32_t menuType;
    int32_t count;
    int32_t selected;
};

// Flags of MenuAdjustValue: a newly pressed Up or Down.
constexpr uint32_t kMenuStepUp = 1;
constexpr uint32_t kMenuStepDown = 2;

// The level of a level-select choice; kNoLevelChoice for a choice that
// names none.
constexpr int kNoLevelChoice = 15;
int MenuChoiceLevel(int choice);

// The integer part of a value, 0 for NaN and held to the range of int.
int MenuIntegerPart(float value);

}  // namespace VXS::MG::HUD

// Fills `menu` with the menu named `name` of the menu text (at most `bytes`
// bytes of `text`, fewer when a terminator comes first). The menu is
// overwritten: release what it held first. A text without the menu, or a
// menu without labels, gives an empty menu.
void ParseMenuDefinition(const char* text, uint32_t bytes, const char* name,
                         VXS::MG::HUD::HudMenuDefinition* menu);
// Frees the items the parser gave the menu and empties it.
void ReleaseMenuDefinition(VXS::MG::HUD::HudMenuDefinition* menu);
// Steps *value a whole unit on a push of the stick past the threshold or a
// newly pressed Up/Down (flags), else slides it with the stick; holds it to
// [minimum, maximum], remembers the stick in *lastStick and returns the
// value's integer part.
int MenuAdjustValue(float* lastStick, float* value, uint32_t flags, float stick, float minimum, float maximum,
                    float threshold);
// Asks the level loader for the level of a menu choice, from its first
// checkpoint, as a pending request; 1 when a level was requested, 0 for a
// choice that names no level (nothing is asked then).
int MenuSelectLevel(int choice);

// The level-select flag: set, the in-game level select offers every level.
void HudMenuEnableLevelSelect();
void HudMenuDisableLevelSelect();
uint32_t HudMenuLevelSelect();
// The settings menu's refresh, which the in-game menu element hands over
// while one exists (null: none); each level start runs it.
void HudMenuSetRefresh(void (*refresh)());
void HudMenuRefreshSettings();
