// Stand-ins for the menu's own scene classes: plain nodes and settings of
// the scene engine with the names the scene build expects, so that the
// program starts, builds its scene and runs its scripts before the items,
// transitions, blend, HUD, stars, credits and messages exist.
#include "camera.h"
#include "eventhandler.h"
#include "menu_parts.h"
#include "rendernode.h"

namespace {
EventHandler* gIntro = nullptr;
}

Element* NewStarField() { return new RenderNode("PartSet"); }

Camera* NewSplineCam() { return new PadCam("SplineCam"); }
void SetCameraViewport(Camera*, float, float, float, float) {}

Element* NewSplineViewer(Camera*, int) { return new RenderNode("SplineViewer"); }
void SetSplineViewer(Element*, int, int) {}

Element* NewBlend(const char* name) { return new RenderNode(name); }

Element* NewDemoBlock(const AppRecord&, int) { return new RenderNode(); }
Element* ItemUnlockMessage(Element*) { return nullptr; }

void BuildTransitions(Element* const*, int, Camera*) {
    if (!gIntro) gIntro = new EventHandler("intro");
}
EventHandler* IntroTransition() { return gIntro; }
void SetIntroStartSound(EventHandler*) {}

Element* NewHud(int, Element* const*, int) { return new RenderNode("HUD"); }

Element* NewCredits() { return new RenderNode("Credits"); }
Element* NewMessage(float, float, int) { return new RenderNode("Message"); }
void ShowMessage(Element*) {}

void RegisterItemNodeClass(SchemeContext*) {}
