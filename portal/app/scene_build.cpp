/*
 * Builds the menu's scene tree, then starts the Scheme interpreter that scripts it. BuildScene
 * reads the application list and adds the resources first, hangs its nodes under gScene.root in
 * the variable, blend and fixed branches, and makes a block for each listed item, which the
 * transitions and the HUD then receive. SchemeInit comes near the end, since it binds the finished
 * root and the managers to global names for the boot script. DestroyScene deletes the tree through
 * its root.
 */
#include "scene_build.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "binding.h"
#include "boot.h"
#include "camera.h"
#include "controlpad.h"
#include "debugtools.h"
#include "downloader_panel.h"
#include "fonts.h"
#include "gssettings.h"
#include "lightset.h"
#include "menu_parts.h"
#include "menulinks.h"
#include "spline.h"
#include "procs.h"
#include "rendernode.h"
#include "resman.h"
#include "resources.h"
#include "soundman.h"
#include "sprites.h"
#include "stream.h"
#include "transforms.h"

MenuScene gScene;
AppList gAppList;
ResMan* gResMan = nullptr;

namespace {

constexpr uint64_t kTestValue = 0x7164d;  // alpha test above 100, depth test greater
constexpr float kLightGrey = 60.0f, kAmbient = 5.0f;

// Returns null when the manager, the seed or a scene element is lacking, so callers must test it.
// The result is the caller's to add to a node.
Element* Grow(const char* seedName) {
    Seed* seed = gResMan ? gResMan->GetSeed(seedName) : nullptr;
    SchemeObj* obj = seed ? seed->Grow() : nullptr;
    auto* e = dynamic_cast<Element*>(obj);
    if (obj && !e) delete obj;  // a tree grown for us that is no scene element
    return e;
}

RenderNode* Meter(RenderNode* parent, Element* meter, float x, float y) {
    // The cast is unchecked: the element passed in must be a RenderNode.
    auto* node = static_cast<RenderNode*>(meter);
    auto* place = new class Transform();
    place->local.SetTranslation(x, y, 0);
    node->AddSetting(place);
    parent->Add(node);
    return node;
}

void RunScript(const char* name) {
    // A script that is not found is skipped without a message.
    SchemeCode* code = gResMan ? gResMan->GetSchemeCode(name) : nullptr;
    if (code) code->Eval(gSchemeContext);
}

void BindGlobal(SchemeContext* ctx, const char* name, SchemeObj* obj) {
    // A null object leaves the name undefined in Scheme.
    if (!obj) return;
    SchemeCell* frame = MakeInstanceFrame(ctx, obj, false);
    // Holds the frame as a root, since interning the symbol may allocate and a collection could
    // then lose it.
    scheme::SchemeRoot keep(ctx, &frame);
    scheme::env_define(ctx, scheme::global_frame(ctx), scheme::intern_symbol(ctx, name), frame);
}

}  // namespace

void BuildScene(void*) {
    MenuScene& s = gScene;
    LoadAppList(&gAppList, "AppInfo");
    // The blocks and the HUD read the list and its selection further down, so both are settled
    // first.
    gAppList.Select(gBootEnv.CurApp);
    if (gResMan) gResMan->Add("menu_res");

    s.root = new RenderNode("root");
    s.variable = new RenderNode("variable");
    s.root->Add(s.variable);
    s.blend = NewBlend("Blender");
    s.root->Add(s.blend);
    s.fixed = new RenderNode("fixed");
    s.root->Add(s.fixed);
    if (gBootEnv.devMode) {
        auto* prof = new RenderNode("prof");
        s.fixed->Add(prof);
        Meter(prof, new CpuMeter(gFrameProfile), 560, 400);
        Meter(prof, new MemMeter(gFrameProfile), 490, 400);
    }

    s.variable->Add(NewStarField());

    s.splineCam = NewSplineCam();
    s.variable->AddSetting(s.splineCam);
    s.splineCam->SetFov(kSplineCamFov);
    SetCameraViewport(s.splineCam, 0, 0, 1, 1);

    s.splineViewer = NewSplineViewer(s.splineCam, kViewerBuildSamples);
    s.variable->Add(s.splineViewer);
    SetSplineViewer(s.splineViewer, kViewerSamples, kViewerMode);

    s.variable->AddSetting(new GsRegister(GsRegister::kTest1, kTestValue));

    auto* models = new RenderNode();
    s.variable->Add(models);
    for (const char* seed : {"obrex", "r-mark"})
        if (Element* e = Grow(seed)) models->Add(e);
    auto* lights = new LightSet();
    // The vector's length is about 1.446, so the light's direction becomes roughly (-0.21, -0.69,
    // 0.69).
    Vector dir = Normalised(Vector(-0.3f, -1.0f, 1.0f, 0.0f));
    lights->SetDir(0, dir.x, dir.y, dir.z);
    lights->SetCol(0, kLightGrey, kLightGrey, kLightGrey);
    lights->SetAmbient(kAmbient, kAmbient, kAmbient);
    models->AddSetting(lights);

    s.items.clear();
    for (int i = 0; i < gAppList.count; ++i) {
        Element* item = NewDemoBlock(*gAppList.At(i), i);
        // Items go in list order, so s.items[i] belongs to entry i of gAppList.
        s.items.push_back(item);
        s.variable->Add(item);
    }

    // The vector is complete before its array is handed out here and to NewHud; a later push_back
    // could move it.
    BuildTransitions(s.items.data(), int(s.items.size()), s.splineCam);
    s.intro = IntroTransition();

    s.downloader = new DownloaderPanel();
    s.fixed->Add(s.downloader);
    s.messages = new RenderNode("messages");
    s.fixed->Add(s.messages);
    for (Element* item : s.items)
        if (Element* m = ItemUnlockMessage(item)) s.messages->Add(m);

    s.hud = NewHud(gAppList.selected, s.items.data(), int(s.items.size()));
    s.fixed->Add(s.hud);

    s.credits = NewCredits();
    s.fixed->Add(s.credits);
    s.controllerMessage = NewMessage(100, 0.1f, 2);
    s.fixed->Add(s.controllerMessage);

    printf("init scene ok:\n");
    SchemeInit();
    // Set last, so that whoever tests it finds both the tree and the scripts in place.
    s.ready = true;
}

void SchemeInit() {
    printf("initializing scheme...\n");
    SchemeContext* ctx = scheme::interp_create();
    InstallSchemeHooks(ctx);
    // RunScript evaluates in gSchemeContext, so this must be set before the first script runs.
    gSchemeContext = ctx;

    // Runs ahead of the class registrations and global bindings below, so its top level cannot
    // count on them; the boot script comes after both.
    RunScript("init");

    Sprite::RegisterClass(ctx);
    Label::RegisterClass(ctx);
    FontFace::RegisterClass(ctx);
    FontColor::RegisterClass(ctx);
    FontScale::RegisterClass(ctx);
    FontSpacing::RegisterClass(ctx);
    FontKerning::RegisterClass(ctx);
    FontLeading::RegisterClass(ctx);
    Camera::RegisterClass(ctx);
    DiscStream::RegisterClass(ctx);
    ResMan::RegisterClass(ctx);
    Transform::RegisterClass(ctx);
    LightSet::RegisterClass(ctx);
    BcRegister::RegisterClass(ctx);
    GsRegister::RegisterClass(ctx);
    Texture::RegisterClass(ctx);
    PadCam::RegisterClass(ctx);
    OrbitCam::RegisterClass(ctx);
    Box::RegisterClass(ctx);
    SoundManager::RegisterClass(ctx);
    ControlPad::RegisterClass(ctx);
    TempRN::RegisterClass(ctx);
    TranslateTF::RegisterClass(ctx);
    RegisterItemNodeClass(ctx);

    BindGlobal(ctx, "root", gScene.root);
    BindGlobal(ctx, "resman", gResMan);
    BindGlobal(ctx, "soundman", gSoundMan);
    BindGlobal(ctx, "pad0", gPad0);
    scheme::env_define(ctx, scheme::global_frame(ctx), scheme::intern_symbol(ctx, "selected-model"),
                       scheme::make_integer(ctx, gBootEnv.CurApp));

    static char output[kBootOutputSize];
    memset(output, 0, sizeof output);
    // The limit leaves out the last, zeroed byte, so the text stays NUL-terminated for the printf
    // below even when the script fills the buffer.
    scheme::set_output_string(ctx, output, output + sizeof output - 1);
    RunScript("boot");
    // From here on script output goes to stdout and no longer into the buffer.
    scheme::set_output_file(ctx, stdout);
    printf("eval boot:\n%s\n", output);
}

void DestroyScene() {
    MenuScene& s = gScene;
    delete s.root;  // the children go with it
    DestroyRing();
    // The other members point into the tree just deleted, so all are put back to their defaults,
    // ready included.
    s = MenuScene{};
    gMenu = MenuLinks{};
}
