// The program's entry points to the menu's own scene objects: each makes
// or steers one of them and records it where the others find it.
#include "menu_parts.h"

#include "blendhud.h"
#include "credits.h"
#include "downloader_panel.h"
#include "menu_procs.h"
#include "menuitems.h"
#include "menulinks.h"
#include "scene_build.h"
#include "spline.h"
#include "starfield.h"

namespace {

// What the scene build has made so far: the catalogue, the menu proc and
// (once made) the downloader.
void Link() {
    gMenu.apps = &gAppList;
    gMenu.menuProc = MenuProc;
    // The scene may have no downloader yet, so Link is called again by later entry points; a
    // repeat call just stores the same pointers and picks up the downloader once it exists.
    if (gScene.downloader) gMenu.downloader = gScene.downloader->GetDownloader();
}

// Follows the item's transition to its target's index. Without a transition or target the item
// counts as its own neighbour, so the HUD still gets a usable index.
int Neighbour(DemoBlock* item, bool right) {
    Transition* t = right ? item->nextTransition : item->prevTransition;
    return t && t->target ? t->target->index : item->index;
}

}  // namespace

Element* NewStarField() { return new PartSet(); }

Camera* NewSplineCam() {
    Link();
    gMenu.splineCam = new SplineCam();
    return gMenu.splineCam;
}

void SetCameraViewport(Camera* camera, float x, float y, float w, float h) {
    if (auto* cam = dynamic_cast<SplineCam*>(camera)) cam->SetViewport(x, y, w, h);
}

Element* NewSplineViewer(Camera* splineCam, int samples) {
    auto* cam = dynamic_cast<SplineCam*>(splineCam);
    // A camera of another class gives the viewer a null spline instead of a bad cast.
    return new SplineViewer(cam ? &cam->edit : nullptr, samples);
}

void SetSplineViewer(Element* viewer, int samples, int mode) {
    if (auto* v = dynamic_cast<SplineViewer*>(viewer)) {
        v->samples = samples;
        v->mode = mode;
    }
}

Element* NewBlend(const char* name) {
    gMenu.blend = new Blend(name);
    return gMenu.blend;
}

Element* NewDemoBlock(const AppRecord& record, int index) {
    Link();
    auto* item = new DemoBlock(record, index);
    // Items may arrive in any order: index 3 on an empty list grows it to four slots, leaving 0 to
    // 2 null until their items are made.
    if (gMenu.items.size() <= size_t(index)) gMenu.items.resize(size_t(index) + 1, nullptr);
    gMenu.items[size_t(index)] = item;
    return item;
}

Element* ItemUnlockMessage(Element* item) {
    auto* block = dynamic_cast<DemoBlock*>(item);
    if (!block) return nullptr;
    // With a null list the message is only stored on the block, and the caller receives it to
    // place in the scene. An item without unlock text yields null.
    AddUnlockMessage(block, nullptr);
    return block->unlockMessage;
}

void BuildTransitions(Element* const* items, int count, Camera* splineCam) {
    Link();
    std::vector<DemoBlock*> blocks;
    for (int i = 0; i < count; ++i)
        if (auto* b = dynamic_cast<DemoBlock*>(items[i])) blocks.push_back(b);
    // Elements that are not DemoBlocks were dropped above, so a position in this packed list can
    // differ from the one in items, while gAppList.selected is passed unchanged.
    BuildRing(blocks.data(), int(blocks.size()), gAppList.selected, dynamic_cast<SplineCam*>(splineCam));
}

EventHandler* IntroTransition() { return MenuIntro(); }

void SetIntroStartSound(EventHandler* intro) {
    // A null intro, or a handler that is not a Transition, is ignored.
    if (auto* t = dynamic_cast<Transition*>(intro)) t->startSound = 1;
}

Element* NewHud(int selected, Element* const* items, int count) {
    Link();
    // Neighbours are read from the item's transitions, so BuildTransitions has to run first for
    // them to differ from the selected index. An index out of range falls back to a HUD on 0, 0,
    // 0.
    auto* item = selected >= 0 && selected < count ? dynamic_cast<DemoBlock*>(items[selected]) : nullptr;
    gMenu.hud = item ? new NHud(selected, Neighbour(item, false), Neighbour(item, true)) : new NHud(0, 0, 0);
    return gMenu.hud;
}

Element* NewCredits() {
    Link();
    gMenu.credits = new Credits();
    return gMenu.credits;
}

Element* NewMessage(float y, float hold, int lines) {
    return new Message(Message::kControllerText, lines, y, hold);
}

void ShowMessage(Element* message) {
    if (auto* m = dynamic_cast<Message*>(message)) m->Show();
}

void RegisterItemNodeClass(SchemeContext* ctx) { ItemNode::RegisterClass(ctx); }
