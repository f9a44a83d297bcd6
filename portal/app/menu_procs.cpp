/*
 * Runs the hand-over from loading to menu as two message-driven procs. LoadingProc's init starts
 * the scene build on a thread and shows a picture; its ticks advance the legal screens and wait
 * for both gScene.ready and the minimum time before creating MenuProc. MenuProc then ticks and
 * draws the finished scene. They share gRenderer, gScene and the pad lock, which loading raises
 * before the movie and the menu lowers when its fade-in reports back.
 */
#include "menu_procs.h"

#include <cmath>
#include <cstdio>

#include "boot.h"
#include "controlpad.h"
#include "gssettings.h"
#include "maps.h"
#include "menu_parts.h"
#include "procs.h"
#include "ps2/gs_lib.h"
#include "renderer.h"
#include "resman.h"
#include "scene_build.h"
#include "soundman.h"
#include "sprites.h"
#include "util.h"
#include "vupacket.h"

Renderer* gRenderer = nullptr;
LoadingState gLoading;
// Read when LoadingInit creates the thread, so a replacement body must be set before then.
void (*gLoaderBody)(void*) = BuildScene;

namespace {

constexpr float kPulseRate = 0.4f;
constexpr float kPictureWidth = 640.0f, kPictureHeight = 480.0f;
constexpr const char kLoadGroup[] = "loadres";
// Outlives any one menu proc, so the music and the intro run on the first init and not when the
// menu is created again after a movie or picture.
bool gMenuStarted = false;

// Searches just the kLoadGroup group for a texture of either kind; a null name, a missing manager
// or an unknown picture gives null.
MapRes* FindPicture(const char* name) {
    if (!gResMan || !name) return nullptr;
    return dynamic_cast<MapRes*>(
        gResMan->FindInGroup(NameHash(name), NameHash(kLoadGroup), kResTexRes, kResMultiTex));
}

void ShowPicture(const char* name) {
    LoadingState& L = gLoading;
    // Stores the pointer, not a copy, so the name must outlive the loading state; the callers pass
    // string literals.
    L.picture = name;
    L.background->SetTexture(FindPicture(name));
    L.background->GetSprt()->SetSize(kPictureWidth, kPictureHeight);
}

// Reads gLoading.animY, so the height must be chosen before this is called. The colour starts at
// alpha 0 and is handed back for LoadingTick to pulse.
Sprite* AnimSprite(const char* name, BcRegister** colour) {
    auto* s = new Sprite(FindPicture(name), name);
    s->GetSprt()->SetLoc(kAnimX, gLoading.animY, 0);
    *colour = new BcRegister(BcRegister::kColorScale, nullptr, 1, 1, 1, 0);
    s->AddSetting(*colour);
    return s;
}

void LoadingInit() {
    LoadingState& L = gLoading;
    L = LoadingState{};
    LoadVu1Microcode();
    // The renderer is kept across loading procs, and destroy leaves it alone because MenuProc
    // draws with it.
    if (!gRenderer) gRenderer = new Renderer(kMenuPacketQwords);
    if (gResMan) gResMan->Add("load_res");
    L.loader = new Thread(gLoaderBody, kLoaderStack, kLoaderPriority);
    L.startTime = GetTimeSeconds();
    L.root = new RenderNode();

    const char* first = "legal0";
    if (!gBootEnv.firstTime) {
        // This value matches none of the phases LoadingTick tests, so the legal pictures never
        // replace the return picture.
        L.legalPhase = kLegalReturn;
        first = ReturnPictureName(gBootEnv.CurApp);
        // An unknown app gives a null name, which also fails the lookup and ends at the plain
        // background.
        bool found = FindPicture(first) != nullptr;
        if (!found) first = "loadingbg";
        L.animY = found ? kAnimYPicture : kAnimYLegal;
    } else {
        L.animY = kAnimYLegal;
    }
    L.background = new Sprite(static_cast<MapRes*>(nullptr), "background");
    L.root->Add(L.background);
    ShowPicture(first);
    L.backgroundColour = new BcRegister(BcRegister::kColorScale, nullptr, 1, 1, 1, 1);
    L.background->AddSetting(L.backgroundColour);

    L.anim = new RenderNode("lanim");
    L.root->Add(L.anim);
    L.load0 = AnimSprite("load0", &L.load0Colour);
    L.anim->Add(L.load0);
    L.load1 = AnimSprite("load1", &L.load1Colour);
    L.anim->Add(L.load1);
    // The legal screens are shown without the animation.
    if (gBootEnv.firstTime) L.anim->ClearFlag(SchemeObj::FLAG_VISIBLE);
}

int LoadingTick() {
    LoadingState& L = gLoading;
    float now = GetTimeSeconds();
    float pulse = LoadingPulse(now);
    L.load0Colour->Set(1, 1, 1, pulse);
    // The two sprites cross-fade: their alphas add up to 1.
    L.load1Colour->Set(1, 1, 1, 1 - pulse);

    float elapsed = now - L.startTime;
    // The chain advances at most one phase per tick. A first tick at 11 s still shows legal1, and
    // the next one moves on to esrb.
    if (L.legalPhase == 0 && elapsed > kLegal1Seconds) {
        ShowPicture("legal1");
        L.legalPhase = 1;
    } else if (L.legalPhase == 1 && elapsed > kEsrbSeconds) {
        ShowPicture("esrb");
        L.legalPhase = 2;
    } else if (L.legalPhase == 2 && elapsed > kMinLoadingSeconds) {
        L.legalPhase = 3;
    }

    if (!gScene.ready || elapsed <= kMinLoadingSeconds) return kTickContinue;
    // The step latch lets the hand-over below happen once, although this proc goes on ticking on
    // the first-time path.
    if (L.step != 0) return kTickContinue;
    L.step = 1;
    if (!gBootEnv.firstTime) {
        CreateProc(MenuProc);
        return kTickRemove;
    }
    // Input stays locked through the movie until MenuProc receives kFadeInDone from the fade
    // started below.
    if (gPad0) gPad0->RaiseLock(1);
    StartFade(0, 0, 0, 0, 0x80, true, nullptr, 0, kLoadingFadeSeconds);
    if (gBootEnv.devMode)
        PlayMovieInNewState("movies/quill2.pss", true);
    else
        PlayMovieInNewState("movies/obrexl.pss", false);
    if (CreateProc(MenuProc))
        StartFade(0, 0, 0, 0x80, 0, false, MenuProc, kFadeInDone, kLoadingFadeSeconds,
                  &gSched.states[gSched.last]);
    return kTickContinue;
}

void DrawTree(RenderNode* root) {
    // Order matters: nodes tick before they draw, and FinishDraw runs after sceGsSyncPath has
    // waited for the drawing transfers to end.
    gRenderer->Flush();
    root->Tick();
    root->Draw(gRenderer);
    sceGsSyncPath(0, 0);
    root->FinishDraw();
}

}  // namespace

const char* ReturnPictureName(int curApp) {
    switch (curApp) {
    case 0: return "ironvale";
    case 3: {
        printf("Brakka 4 map %p\n", static_cast<void*>(FindPicture("brakka4_play")));
        return "brakka4_play";
    }
    case 4: return "vandrak";
    default: printf("Error: Started with firstTime=false and not an app %d\n", curApp); return nullptr;
    }
}

float LoadingPulse(float seconds) {
    float t = seconds * kPulseRate;
    // The fraction folds into a triangle: at 2 s, t is 0.8, which lies in the falling half and
    // gives 0.4.
    float f = t - std::floor(t);
    return f < 0.5f ? 2 * f : 2 * (1 - f);
}

int LoadingProc(ProcState*, Proc*, int message) {
    LoadingState& L = gLoading;
    switch (message) {
    case kProcInit: LoadingInit(); return 0;
    case kProcDraw: DrawTree(L.root); return 0;
    case kProcTick: return LoadingTick();
    case kProcDestroy:
        // The loader thread object goes before the picture tree; gScene is left alone because the
        // menu uses it.
        delete L.loader;
        L.loader = nullptr;
        delete L.root;
        L.root = nullptr;
        return 0;
    default: return 6;
    }
}

int MenuProc(ProcState*, Proc*, int message) {
    MenuScene& s = gScene;
    switch (message) {
    case kProcInit:
        if (!gMenuStarted) {
            gMenuStarted = true;
            if (gSoundMan) gSoundMan->StartMusic(0, true);
            if (s.intro) {
                SetIntroStartSound(s.intro);
                if (gPad0) gPad0->SetFocus(s.intro);
            }
        }
        return 0;
    case kProcDraw:
        gRenderer->Flush();
        if (gPad0) {
            gPad0->RouteFocus();
            // Repeats each frame while the pad is not stable, so the message stays up until the
            // controller is back.
            if (!gPad0->Stable() && s.controllerMessage) ShowMessage(s.controllerMessage);
        }
        if (s.root) s.root->Tick();
        // The intro is ticked here separately from the root's tree. Scene ticks happen in the draw
        // message; kProcTick merely keeps the proc alive.
        if (s.intro) s.intro->Tick();
        if (s.root) s.root->Draw(gRenderer);
        sceGsSyncPath(0, 0);
        if (s.root) s.root->FinishDraw();
        return 0;
    case kProcTick: return kTickContinue;
    case kFadeInDone:
        if (gPad0) gPad0->LowerLock(0);
        return 0;
    default: return 6;
    }
}
