// The menu's scene, built once on the loader thread while the loading screen
// runs: the catalogue, the menu's resources, the fixed tree of nodes with one
// item per catalogue record, the camera transitions, the HUD, downloader,
// credits and messages; then the interpreter with the script classes, the
// program's objects bound as globals and the start-up scripts.
#pragma once
#include <vector>

#include "applist.h"

class Camera;
class DownloaderPanel;
class Element;
class EventHandler;
class RenderNode;
class ResMan;

struct MenuScene {
    RenderNode* root = nullptr;
    RenderNode* variable = nullptr;
    RenderNode* fixed = nullptr;
    Element* blend = nullptr;
    Camera* splineCam = nullptr;
    Element* splineViewer = nullptr;
    std::vector<Element*> items;  // indexed like the catalogue
    RenderNode* messages = nullptr;
    Element* hud = nullptr;
    Element* credits = nullptr;
    Element* controllerMessage = nullptr;
    EventHandler* intro = nullptr;
    DownloaderPanel* downloader = nullptr;
    // Set when the build is over; nothing draws the tree before.
    volatile bool ready = false;
};
extern MenuScene gScene;
extern AppList gAppList;
// The program's resource manager (made at start-up).
extern ResMan* gResMan;

// Field of view, lights and sizes the build uses.
inline constexpr float kSplineCamFov = 45.0f;
inline constexpr int kViewerBuildSamples = 2000;
inline constexpr int kViewerSamples = 200;
inline constexpr int kViewerMode = 2;
inline constexpr int kBootOutputSize = 4096;

// The loader thread's body (the argument is unused).
void BuildScene(void* = nullptr);
// The interpreter, script classes, globals and start-up scripts.
void SchemeInit();
// Destroys the tree and forgets the scene (shutdown and tests).
void DestroyScene();
