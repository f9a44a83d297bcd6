// What the menu's own scene objects reach one another through: the items,
// their camera transitions, the frame blend, the HUD, the credits and the
// downloader find each other here. Each is recorded when it is made; a
// missing one (tests, a scene still being built) is skipped by its users.
#pragma once
#include <vector>

#include "procs.h"

class Blend;
class Credits;
class DemoBlock;
class Downloader;
class NHud;
class SplineCam;
struct AppList;

struct MenuLinks {
    Blend* blend = nullptr;
    NHud* hud = nullptr;
    Credits* credits = nullptr;
    SplineCam* splineCam = nullptr;
    Downloader* downloader = nullptr;
    AppList* apps = nullptr;               // the catalogue; the demo action sets its selection
    std::vector<DemoBlock*> items;         // indexed like the catalogue
    bool cameraEdit = false;               // the development camera-edit mode
    ProcCallback menuProc = nullptr;       // the menu's proc, which the item actions come back to
    void (*playSfx)(int index) = nullptr;  // in place of the sound manager's effects
};
extern MenuLinks gMenu;

// Sound effects of the menu's sound manager; nothing while it is not made.
void PlayMenuSfx(int index);
void KillMenuSfx(int index);
