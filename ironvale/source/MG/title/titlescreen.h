// The demo's title screen over the intro movie: the bars' animation, the
// legal line, "PRESS START BUTTON", the controller message, and the main and
// options menus, drawn as sprites into the movie player's overlay packet.
//
// The movie player, with its menu on:
//   MovieOpen:  TitleScreenLoadMenus(work area, its size)
//   MoviePlay:  TitleScreenLoadImages(work area, its size) before the movie
//               (the pad library open on port 0);
//               per frame: OverlayBegin(packet);
//                          if (TitleScreenOverlay(1/30 s, TitlePadRead(...), packet)) leave;
//                          OverlayEnd(packet) and send it
//   MovieClose: TitleScreenFreeMenus()
#pragma once

#include <cstdint>

#include "hud/hudmenu.h"
#include "title/overlay.h"
#include "title/pmi.h"

namespace VXS::MG::Title {

// The pad as the title reads it: connected (a pad is in the port), the
// buttons newly pressed this frame and those held (bits of the pad's 16-bit
// button word, 1 = pressed; none while the pad is not ready or reports an
// error), the left stick's bytes (128 centred).
struct TitlePad {
    int connected = 0;
    uint16_t pressed = 0;
    uint16_t held = 0;
    uint8_t stickX = 128, stickY = 128;
};

// Reads pad `port`, `slot`; `previous` keeps the held buttons between
// frames (for what is newly pressed). A pad that is not there or reports an
// error gives no buttons and a centred stick.
TitlePad TitlePadRead(int port, int slot, uint16_t* previous);

// The time the title advances each movie frame.
constexpr float kTitleFrameTime = 1.0f / 30.0f;

// The title images, in load order.
enum TitleImage { kFont, kGlow, kBlackBar, kWhiteBar, kTitleImages };
extern const char* const kTitleImageNames[kTitleImages];
// Their headers (pixels only in GS memory); an image that did not load has
// no kPmiInGs flag and draws nothing.
extern PmiHeader titleImages[kTitleImages];

// The menu text and the legal line.
constexpr const char* kMenuTextName = "LMENU\\LMENU.TXT";
extern const char* const kLegalLine;

// Puts the title back to its start: phase 0, menus closed (keeps the
// parsed menus and the images).
void TitleScreenReset();

// Reads the menu text into the work area (a text larger than the area is
// refused) and parses the main and options menus from it; true when read.
bool TitleScreenLoadMenus(void* work, uint32_t workBytes);
// Parses the two menus from a text.
void TitleScreenParseMenus(const char* text, uint32_t bytes);
void TitleScreenFreeMenus();
// The menus: 0 main ("AE_MENU1"), 1 options ("AE_OPTION").
HUD::HudMenuDefinition& TitleMenu(int which);

// Puts the title back to its start, reads each image file into the work
// area and loads it into GS memory from block 9600; returns how many loaded.
int TitleScreenLoadImages(void* work, uint32_t workBytes);

// One frame of input: the animation advances by `frameTime`; returns
// non-zero when a level was chosen (the movie ends).
int UpdateTitleScreen(const TitlePad& pad, float frameTime);
// Draws the title into the current overlay packet.
void DrawTitleScreen();

// The movie player's per-frame call: UpdateTitleScreen, then (unless a level
// was chosen) DrawTitleScreen into `packet`, already begun. Returns
// non-zero when a level was chosen.
int TitleScreenOverlay(float frameTime, const TitlePad& pad, OverlayPacket* packet);

// What the title shows, for tests: phase 0-3, the menu open flag, the
// current menu (0 main, 1 options), whether the pad was seen.
struct TitleView {
    int phase;
    float phaseTimer;
    int menuOpen;
    int currentMenu;
    int padConnected;
};
TitleView TitleScreenView();

}  // namespace VXS::MG::Title
