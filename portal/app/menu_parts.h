// What the menu's start-up, scene build and procs need of the menu's own
// scene classes: the items, the camera transitions and splines, the frame
// blend and HUD, the star field, credits and messages. Each entry point
// makes or steers one of them; the start-up code sees them only as scene
// elements, settings and event handlers.
#pragma once

#include "applist.h"
#include "scheme.h"

class Camera;
class ControlPad;
class Element;
class EventHandler;

// The star field (added to "variable").
Element* NewStarField();

// The spline camera (a setting of "variable") and its viewport.
Camera* NewSplineCam();
void SetCameraViewport(Camera* camera, float x, float y, float w, float h);
// The viewer of the spline camera's edit spline, built with `samples`
// samples; then its samples and mode changed.
Element* NewSplineViewer(Camera* splineCam, int samples);
void SetSplineViewer(Element* viewer, int samples, int mode);

// The frame blend, named `name`.
Element* NewBlend(const char* name);

// One menu item for catalogue record `index`.
Element* NewDemoBlock(const AppRecord& record, int index);
// The item's unlock message, or null when it has none.
Element* ItemUnlockMessage(Element* item);

// The ring of camera transitions between the items and the intro
// transition; sets the spline camera's start and end keys from items 1
// and 0.
void BuildTransitions(Element* const* items, int count, Camera* splineCam);
// The intro transition (null before BuildTransitions).
EventHandler* IntroTransition();
// Asks the intro transition to start the menu sound when it runs.
void SetIntroStartSound(EventHandler* intro);

// The HUD for the selected item.
Element* NewHud(int selected, Element* const* items, int count);

Element* NewCredits();
// A message box at height y that holds `hold` seconds and shows `lines` lines.
Element* NewMessage(float y, float hold, int lines);
// Shows the message (it fades out by itself after its hold).
void ShowMessage(Element* message);

// The script class of the menu items ("itemnode%").
void RegisterItemNodeClass(SchemeContext* ctx);
