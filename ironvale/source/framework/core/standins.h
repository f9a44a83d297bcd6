// Pieces of the framework that start-up reaches but that are not built yet:
// each does what its callers rely on and nothing more. The game hooks come
// with this header for the code that includes it.
#pragma once

#include <cstdint>

#include "MG/hooks/hooks.h"

namespace VXS::MG::HUD {

// One line of a menu read from a menu text: kind 0 a two-way switch, 1 a
// number, 2 and others plain; its label and the switch's two texts (31
// characters and the terminator each); the value; the item's code.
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

// A menu: its items (one array, owned by the menu), id, type, count and
// the selected item.
struct HudMenuDefinition {
    HudMenuItem* items;
    uint32_t menuId;
    uint32_t menuType;
    int32_t count;
    int32_t selected;
};

}  // namespace VXS::MG::HUD

struct VxCamera;
struct VxRaster;
struct VxStream;
struct VxV3d;
struct VpWorld;

namespace standin {

// The hero looks through a sniper scope (there is no hero yet).
bool HeroSniperScope();

// The HUD's menu helpers, which the title screen calls. Until the HUD
// exists they are hooks: a null hook leaves the menu empty, the value where
// it was and chooses no level; tests put the HUD's behaviour in.
struct MenuHelpers {
    // Fills `menu` with the menu named `name` of the menu text (text, bytes).
    void (*parse)(const char* text, uint32_t bytes, const char* name, VXS::MG::HUD::HudMenuDefinition* menu);
    // Frees what parse gave the menu.
    void (*release)(VXS::MG::HUD::HudMenuDefinition* menu);
    // Steps *value by a press (flags: 1 up, 2 down) or the stick; returns
    // its integer part.
    int (*adjust)(float* lastStick, float* value, uint32_t flags, float stick, float minimum, float maximum,
                  float threshold);
    // Requests the level of a menu choice; 1 when one was requested.
    int (*selectLevel)(int choice);
};
void SetMenuHelpers(const MenuHelpers& helpers);
// The weapons' queued effects of the frame (there are no weapons yet).
void FlushWeaponEffects();
// The game's particles seen from `origin` along `direction` (there are no
// particles yet).
void RenderParticles(VxCamera* camera, const VxV3d& direction, const VxV3d& origin);
// The hero's view line: false when there is no hero (there is none yet).
bool HeroViewLine(VxV3d* from, VxV3d* to);

// The HUD's grab of the back buffer (there is no HUD yet, so no grab):
// the raster of a choice (0 or 1), null when none was grabbed; the texture
// coordinates of a screen point on it (pixels of the main camera's raster)
// and the whole range of its coordinates.
VxRaster* BackBufferRaster(int choice);
void BackBufferUV(float x, float y, float* u, float* v);
void BackBufferUVRange(float* u0, float* v0, float* u1, float* v1);

// The collision world's surface data (there is no physics yet): a world's
// sectors need no mapping until surfaces exist, so any world is ready; 0
// for none.
int ProcessCollisionWorldSurfaces(VpWorld* world);

// The level's path-finding graph (there is no enemy AI yet, so no graph):
// the graph's bytes (`size` of them from `stream`) are passed over and no
// graph is made; releasing none does nothing.
struct AStarGraph {
    static AStarGraph* CreateFromStream(VxStream* stream, VpWorld* world, uint32_t size);
    static void ReleaseInstance(AStarGraph* graph);
};

}  // namespace standin

// The HUD's menu helpers as the title screen calls them (through the hooks).
void ParseMenuDefinition(const char* text, uint32_t bytes, const char* name,
                         VXS::MG::HUD::HudMenuDefinition* menu);
void ReleaseMenuDefinition(VXS::MG::HUD::HudMenuDefinition* menu);
int MenuAdjustValue(float* lastStick, float* value, uint32_t flags, float stick, float minimum, float maximum,
                    float threshold);
int MenuSelectLevel(int choice);

// The HUD menu's level-select flag, which the in-game menu manager sets when
// it opens the menu (Left and Down held with Start unlock the whole level
// select). Until the HUD menu exists the stand-in keeps the flag alone;
// standin::HudMenuLevelSelect reads it.
void HudMenuEnableLevelSelect();
void HudMenuDisableLevelSelect();
namespace standin {
uint32_t HudMenuLevelSelect();
}  // namespace standin
