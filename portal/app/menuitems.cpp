/*
 * Builds the menu's items from textures and turns the focused item's input into actions. A
 * DemoBlock collects ItemNodes for the pictures that exist and, in Tick, moves their slide show,
 * brightness and transitions. Left and right pass the pad's focus to a transition, while X starts
 * a demo, movie or download according to the record's type. The procs, HUD and downloader are
 * reached through gMenu, which has to be filled in beforehand; most of its pointers are tested
 * before use.
 */
#include "menuitems.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "blendhud.h"
#include "controlpad.h"
#include "credits.h"
#include "dataglob.h"
#include "downloader.h"
#include "gssettings.h"
#include "lightset.h"
#include "maps.h"
#include "menulinks.h"
#include "pictures.h"
#include "procs.h"
#include "resman.h"
#include "resources.h"
#include "spline.h"
#include "sprites.h"
#include "transforms.h"
#include "util.h"

namespace {

MapRes* ItemMap(const char* name) {
    ResMan* rm = ResMan::Instance();
    return rm ? rm->GetMap(NameHash(name)) : nullptr;
}

bool HasTexture(const char* name) {
    ResMan* rm = ResMan::Instance();
    return rm && rm->Find(NameHash(name), kResTexRes, kResMultiTex);
}

// Sets the four corners of a sprite's quad, top row first.
void Corners(Sprite* s, float w, float top0, float bottom0) {
    Sprt* q = s->GetSprt();
    q->SetVertexPos(0, -w / 2, top0);
    q->SetVertexPos(1, w / 2, top0);
    q->SetVertexPos(2, -w / 2, bottom0);
    q->SetVertexPos(3, w / 2, bottom0);
}

struct UnlockRow {
    const char* name;
    const char* text;
};
// UnlockText scans until it meets the END row, so that row must stay last.
const UnlockRow kUnlockTable[] = {
    {"torvikdown",
     "All 100 challenges completed.\nAll bikes, characters and movies unlocked.\nBeat our Bronze ranking by "
     "earning Silver or Gold!"},
    {"brakka4", "All characters unlocked."},
    {"brakkatag", "All characters unlocked."},
    {"skyreach4", "All aircraft and weapons unlocked."},
    {"END", nullptr},
};

constexpr int kMenuStickX = 6;

}  // namespace

// Divides by the largest float below 2^31, giving roughly 0 to 1 where rand() spans 31 bits.
float MenuRandom() { return float(rand()) / 2147483520.0f; }

// ---- ItemNode -----------------------------------------------------------------

SchemeClass* ItemNode::sClass = nullptr;

ItemNode::ItemNode(const char* name) : RenderNode(name) {
    colour =
        static_cast<BcRegister*>(AddSetting(new BcRegister(BcRegister::kColorScale, "alpha", 1, 1, 1, 1)));
    AddSetting(new class Transform("tf"));
    AddSetting(new Billboard("bbtf"));
    main = static_cast<Sprite*>(Add(new Sprite(ItemMap(name), "mainSp")));
    // Two bytes beyond the name size leave room for the R suffix and the terminator.
    char reflected[SchemeObj::kNameSize + 2];
    snprintf(reflected, sizeof reflected, "%sR", name);
    if (HasTexture(reflected)) {
        reflection = new Sprite(ItemMap(reflected), "reflectSp");
        auto* turn = new class Transform("reflectTf");
        // A quarter turn about X lays the reflection flat, while the main picture stands upright.
        turn->local.RotateX(kMenuPi / 2);
        reflection->AddSetting(turn);
        Add(reflection);
    }
    // Comes last because it sizes the quads of both sprites made above.
    SetScale(0.025f);
}

void ItemNode::SetScale(float s) {
    const float W = float(main->GetTexture()->Width()), H = float(main->GetTexture()->Height());
    const float w = W * s;
    Corners(main, w, H * s, 0);
    if (reflection && W > 0) {
        const Texture* t = reflection->GetTexture();
        const float rw = float(t->Width());
        // The reflection takes the main picture's width and keeps its own proportions. With W 256,
        // s 0.025 and a 128 by 64 reflection, w is 6.4 and h is 64 * 0.025 * 256 / 128 = 3.2. Both
        // quads start at 0, so they meet along the base edge.
        const float h = rw > 0 ? float(t->Height()) * s * W / rw : 0.0f;
        Corners(reflection, w, 0, h);
    }
}

void ItemNode::SetHeight(float h) {
    const float H = float(main->GetTexture()->Height());
    // Turns a wanted height into a scale: 3.2 for a texture 128 high gives 0.025. A texture of
    // height 0 leaves the size unchanged.
    if (H > 0) SetScale(h / H);
}

void ItemNode::SetBrightness(float b) {
    main->GetSprt()->SetColor(b, b, b);
    if (reflection) reflection->GetSprt()->SetColor(b, b, b);
}

void ItemNode::RegisterClass(SchemeContext* ctx) {
    if (sClass) return;
    // The parent class must be registered first, since RenderNode::Class() is passed as the base
    // below.
    RenderNode::RegisterClass(ctx);
    auto* cls = new SchemeClass;
    RegisterSchemeClass(cls, ctx, RenderNode::Class(), "itemnode%");
    sClass = cls;
    RegisterSchemeMethod(cls, "setscale",
                         [](SchemeContext*, ArgSlot* a) { static_cast<ItemNode*>(a[0].o)->SetScale(a[1].f); },
                         ArgDef::None, {ArgDef::This, ArgDef::Real});
    RegisterSchemeMethod(
        cls, "setheight",
        [](SchemeContext*, ArgSlot* a) { static_cast<ItemNode*>(a[0].o)->SetHeight(a[1].f); }, ArgDef::None,
        {ArgDef::This, ArgDef::Real});
    RegisterSchemeMethod(cls, "setlock",
                         [](SchemeContext*, ArgSlot* a) { static_cast<ItemNode*>(a[0].o)->locked = a[1].i; },
                         ArgDef::None, {ArgDef::This, ArgDef::Int});
}

// ---- DemoBlock ----------------------------------------------------------------

DemoBlock::DemoBlock(const AppRecord& r, int i) : RenderNode(), name(AppName(r)), record(r), index(i) {
    for (int n = 0; n < kMaxNodes; ++n) {
        char nodeName[40];
        snprintf(nodeName, sizeof nodeName, "%s_%02d", name.c_str(), n);
        // Gaps in the numbering are allowed: with only _00 and _02 present, they become nodes 0
        // and 1, so a position in nodes is not the texture's number.
        if (!HasTexture(nodeName)) continue;
        auto* node = new ItemNode(nodeName);
        Add(node);
        nodes[nodeCount] = node;
        colours[nodeCount] = node->colour;
        ++nodeCount;
    }
    // A random start within the first picture keeps the items' slide shows out of step.
    phase = MenuRandom();
    lightSet = static_cast<LightSet*>(AddSetting(new LightSet()));
    // Needs the light set and the nodes, so it follows their creation.
    SetBrightness(kDim);
}

DemoBlock::~DemoBlock() {
    // The block owns both transitions, so no other block may hold and delete the same one.
    delete prevTransition;
    delete nextTransition;
}

void DemoBlock::SetBrightness(float b) {
    brightness = b;
    lightSet->SetAmbient(b, b, b);
    // The light takes b as it is, while sprite colours take it as a fraction of 128: 64 becomes
    // 0.5.
    for (int n = 0; n < nodeCount; ++n) nodes[n]->SetBrightness(b / 128.0f);
}

// The whole part of phase picks the current picture and the fraction its progress. It holds for
// 11/12 of its turn, then fades into the next: at phase 1.95 node 1 has 0.6 and node 2 has 0.4.
// After the last node comes node 0. Locked nodes stay fully opaque.
float DemoBlock::NodeAlpha(int i) const {
    if (nodes[i]->locked) return 1.0f;
    const int i0 = int(std::floor(phase));
    const int i1 = i0 + 1 >= nodeCount ? 0 : i0 + 1;
    const float f = phase - float(i0);
    const float fall = f > 11.0f / 12.0f ? Remap(1, 0, f, 11.0f / 12.0f, 1.0f) : 1.0f;
    if (i == i0) return fall;
    if (i == i1) return 1.0f - fall;
    return 0.0f;
}

void DemoBlock::GotFocus() {
    focused = 1;
    // The downloader hands focus back to the item when it closes, so this undoes the flag set in
    // X.
    if (gMenu.hud) gMenu.hud->downloading = 0;
}

void DemoBlock::LostFocus() { focused = 0; }

void DemoBlock::Tick() {
    if (!focused) {
        if (brightness > kDim) SetBrightness(std::max(kDim, brightness - kStep));
    } else {
        // Show is repeated on every focused tick, which keeps a message with a short hold on
        // screen until focus leaves.
        if (unlockMessage) unlockMessage->Show();
        const float x = PadGetAxis(kMenuStickX, -1, 0);
        if (PadPressed(ControlPad::kSquare, 0)) {
            StartCredits();
            // The early returns here and below skip the rest of the frame, including the
            // transitions and the base class tick.
            return;
        }
        if (x < -0.9f) {
            Left();
            return;
        }
        if (x > 0.9f) {
            Right();
            return;
        }
        if (brightness < kBright) SetBrightness(std::min(kBright, brightness + kStep));
    }
    // Transitions are ticked without focus too, because Move has given the focus to one of them
    // and it still needs its owner's tick to progress.
    if (prevTransition) prevTransition->Tick();
    if (nextTransition) nextTransition->Tick();
    if (nodeCount >= 2) {
        const bool always = focused || gMenu.cameraEdit;
        if (always || phase > 0) {
            phase += kSlideStep;
            // While focused the remainder carries over and the show loops. An unfocused item plays
            // on to the end, then rests at phase 0 on its first picture. The next line guards
            // NodeAlpha against a phase that is still past the last node.
            if (phase >= float(nodeCount)) phase = always ? phase - float(nodeCount) : 0.0f;
            if (phase >= float(nodeCount)) phase = 0;
        }
    }
    for (int n = 0; n < nodeCount; ++n) {
        const float a = nodeCount >= 2 ? NodeAlpha(n) : 1.0f;
        colours[n]->Set(1, 1, 1, a);
        nodes[n]->SetFlag(FLAG_VISIBLE, a > 0 || nodes[n]->locked);
    }
    RenderNode::Tick();
}

void DemoBlock::Move(int direction) {
    if (gMenu.cameraEdit) return;
    Transition* t = direction ? nextTransition : prevTransition;
    // An item without a transition on that side makes no sound and keeps the focus.
    if (!t) return;
    PlayMenuSfx(0);
    DemoBlockHudMove(t->target, direction);
    if (gPad0) gPad0->SetFocus(t);
}

void DemoBlock::Left() { Move(0); }
void DemoBlock::Right() { Move(1); }

void DemoBlock::X() {
    // Without a catalogue only the lower bound is checked.
    if (gMenu.cameraEdit || index < 0 || (gMenu.apps && index >= gMenu.apps->count)) return;
    char item[48];
    switch (record.type) {
    case kAppDemo:
        PlayMenuSfx(2);
        if (gPad0) gPad0->RaiseLock(1);
        StartFade(0, 0, 0, 0, 0x80, true, nullptr, 0, 0.2f);
        // Records the choice in the catalogue before the screens that lead to the demo are
        // started.
        if (gMenu.apps) gMenu.apps->Select(index);
        if (name == "brakka4_play") {
            StartControlsScreen(name.c_str(), 30, 0.2f, 2, 4, gMenu.menuProc, HypeProc, nullptr);
        } else {
            snprintf(item, sizeof item, "%s_legal", name.c_str());
            StartPictureScreen(item, 5, 0.5f, -1, nullptr);
        }
        break;
    case kAppVideo: {
        PlayMenuSfx(2);
        if (gPad0) gPad0->RaiseLock(1);
        StartFade(0, 0, 0, 0, 0x80, true, nullptr, 0, 0.2f);
        // Held in a local string so that c_str() gives a terminated path for the call below.
        const std::string path(AppPath(record));
        PlayMovieInNewState(gFrameHooks.devMode ? "movies/quill2.pss" : path.c_str(), true);
        // A movie with a picture of the same name shows that first and passes the menu proc along;
        // otherwise the menu is created here and its fade-in sends kFadeInDone, which lowers the
        // pad lock.
        if (dgFindItem(name.c_str()) >= 0) {
            StartPictureScreen(name.c_str(), 25, 0.5f, -1, gMenu.menuProc);
        } else if (gMenu.menuProc) {
            CreateProc(gMenu.menuProc);
            StartFade(0, 0, 0, 0x80, 0, false, gMenu.menuProc, kFadeInDone, 0.2f);
        }
        break;
    }
    case kAppDownload: {
        PlayMenuSfx(2);
        ResMan* rm = ResMan::Instance();
        const std::string path(AppPath(record));
        Download* d = rm ? rm->GetDownload(path.c_str()) : nullptr;
        // The download may be null here and is passed on as it is; this item goes along so that
        // focus can return to it.
        if (gMenu.downloader) gMenu.downloader->Start(d, this, gPad0);
        if (gMenu.hud) gMenu.hud->downloading = 1;
        break;
    }
    default: break;
    }
}

const char* UnlockText(const char* itemName) {
    // Names must match exactly, and the END row ends the search before it can be matched itself.
    for (const UnlockRow* r = kUnlockTable; std::strcmp(r->name, "END") != 0; ++r)
        if (std::strcmp(r->name, itemName) == 0) return r->text;
    return nullptr;
}

void AddUnlockMessage(DemoBlock* item, ElemVec* messages) {
    const char* text = UnlockText(item->name.c_str());
    if (!text) return;
    // One more than the line breaks: the torvikdown text has two, so its box gets three lines.
    const int lines = int(std::count(text, text + std::strlen(text), '\n')) + 1;
    item->unlockMessage = new Message(text, lines, 300, 0.1f);
    if (messages) messages->Add(item->unlockMessage);
}
