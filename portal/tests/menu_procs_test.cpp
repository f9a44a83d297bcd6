// The scene build with its script start-up, and the loading and menu procs
// that frame the menu's life.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "applist.h"
#include "boot.h"
#include "dataglob.h"
#include "datapath.h"
#include "debugtools.h"
#include "display.h"
#include "movie.h"
#include "program.h"
#include "ps2/gs_lib.h"
#include "vram.h"
#include "downloader_panel.h"
#include "fonts.h"
#include "gssettings.h"
#include "mkglob.h"
#include "mkres.h"
#include "blendhud.h"
#include "menu_procs.h"
#include "menuitems.h"
#include "menulinks.h"
#include "spline.h"
#include "procs.h"
#include "ps2/kernel.h"
#include "ps2/testing.h"
#include "ps2/testing/disc.h"
#include "ps2/testing/log.h"
#include "rendernode.h"
#include "resman.h"
#include "scene_build.h"
#include "script_support.h"
#include "soundman.h"
#include "sprites.h"
#include "test_support.h"

namespace menu_procs_test {
namespace {

using Bytes = mkglob::Bytes;

// The buffer holds one record more than asked for, and that last one stays all zero. Catalogue(2)
// is therefore three records long, of which the build below counts 2 apps.
Bytes Catalogue(int records) {
    Bytes b(size_t(records + 1) * sizeof(AppRecord), 0);
    for (int i = 0; i < records; ++i) {
        AppRecord r{};
        snprintf(r.name, sizeof r.name, "demo%d", i);
        snprintf(r.path, sizeof r.path, "cdrom0:\\DEMO%d\\DEMO.ELF;1", i);
        r.type = kAppDemo;
        memcpy(&b[size_t(i) * sizeof r], &r, sizeof r);
    }
    return b;
}

// Both scripts are pasted between double quotes in the resource source, so a quote inside a script
// must arrive with a backslash before it; the boot script of the good archive does this around its
// text. A compile error is reported without stopping, and whatever was compiled is returned.
Bytes Resources(const std::string& init, const std::string& boot) {
    std::string text = "group menu\nscheme init \"" + init + "\"\nscheme boot \"" + boot + "\"\n";
    Bytes out;
    std::string error;
    EXPECT_TRUE(mkres::Compile(text, ".", &out, &error)) << error;
    return out;
}

// Two archives: one whose scripts work and one whose scripts both fail.
class SceneBuild : public ps2::testing::DiscSuite {
protected:
    // Runs once for the suite, so both tests share one disc. Each file has to be written before
    // MountDisc at the end.
    static void SetUpTestSuite() {
        MakeDisc();
        Write("PORTAL/MODULES/IOPRP270.IMG", "i");
        Write("PORTAL/MODULES/STREAM.IRX", "PS2IRX STREAM\n");
        std::string error;
        // The boot script prints selected-model, which lets the first test read from the captured
        // output what value the scripts were given.
        Bytes good = mkglob::WriteGlob(
            {{"AppInfo", Catalogue(2)},
             {"menu_res", Resources("(define *colon-hook* (lambda (name frame) (eval name frame)))",
                                    "(display \\\"boot saw \\\") (display selected-model)")}},
            &error);
        ASSERT_FALSE(good.empty()) << error;
        Write("PORTAL/DATA/MENU.FF", good);
        // The catalogue is the same as in the good archive, so only the scripts differ: init takes
        // the car of an empty list and boot calls a function that nothing defines.
        Bytes bad = mkglob::WriteGlob(
            {{"AppInfo", Catalogue(2)}, {"menu_res", Resources("(car (quote ()))", "(no-such-function 1)")}},
            &error);
        ASSERT_FALSE(bad.empty()) << error;
        Write("PORTAL/DATA/BAD.FF", bad);
        MountDisc();
    }

    // The archive mounted as the menu mounts it, and the build run to its end.
    static void Build(const char* archive, int curApp) {
        // The order matters: the stream modules come first, then the fast loader, then the archive
        // that is read through it, and only then the resource manager and the scene that draw on
        // the archive.
        ASSERT_NO_FATAL_FAILURE(portaltest::BootStreamIop());
        ASSERT_NO_FATAL_FAILURE(portaltest::StartFastLoad(stack_, sizeof stack_));
        // The pointer leads to a plain int, so it serves only a null check and must not be used as
        // an object. It is cleared right after the mount, before BuildScene could come across it.
        gSoundMan = reinterpret_cast<SoundManager*>(&fakeSoundMan_);  // the archive only asks that it exists
        DataGlob::Mount(portaltest::DiscDataPath(archive));
        gSoundMan = nullptr;
        // The boot environment is global, so it is reset first to keep values of an earlier test
        // out. With firstTime at 0 the build sees a return from the app curApp.
        gBootEnv = BootEnv{};
        gBootEnv.CurApp = uint16_t(curApp);
        gBootEnv.firstTime = 0;
        gResMan = new ResMan(ResourceFactory, 64);
        BuildScene();
    }
    // Undoes Build in reverse: the scene goes before the resource manager, and the archive last.
    // It must run before another Build, which would otherwise overwrite gResMan and lose the old
    // one.
    static void TearDownScene() {
        DestroyScene();
        delete gResMan;
        gResMan = nullptr;
        DataGlob::Unmount();
    }

    // Static, because the memory handed to StartFastLoad has to outlast the call of Build. Both
    // tests use the same block.
    alignas(16) static inline uint8_t stack_[64 * 1024];
    static inline int fakeSoundMan_;
};

SchemeObj* GlobalObject(const char* name) { return portaltest::Scripts::GlobalObject(gSchemeContext, name); }

// Copies the names in child order, so a comparison with a list checks the order of the children as
// well as their presence.
std::vector<std::string> ChildNames(ElemVec* node) {
    std::vector<std::string> names;
    for (int i = 0; i < node->Count(); ++i) names.push_back(node->GetAt(i)->Name());
    return names;
}

TEST_F(SceneBuild, TreeGlobalsAndTheBootScriptsText) {
    ps2::testing::StdoutCapture out;
    ps2::testing::OnEE([] {
        Build("data/menu.ff", 7);
        MenuScene& s = gScene;
        EXPECT_TRUE(s.ready);
        EXPECT_EQ(gAppList.count, 2);
        EXPECT_EQ(gAppList.selected, 0);  // 7 is no index of the catalogue
        ASSERT_NE(s.root, nullptr);
        EXPECT_EQ(ChildNames(s.root), (std::vector<std::string>{"variable", "Blender", "fixed"}));
        EXPECT_EQ(gMenu.items.size(), 2u);
        EXPECT_EQ(gMenu.apps, &gAppList);
        EXPECT_EQ(gMenu.menuProc, MenuProc);
        ASSERT_NE(gMenu.hud, nullptr);
        // The ring of two items wraps: from item 0, both one step left and one step right lead to
        // item 1.
        EXPECT_EQ(gMenu.hud->current, 0);
        EXPECT_EQ(gMenu.hud->left, 1);
        EXPECT_EQ(gMenu.hud->right, 1);
        EXPECT_EQ(gMenu.downloader, s.downloader->GetDownloader());
        ASSERT_NE(s.intro, nullptr);
        EXPECT_EQ(s.intro, MenuIntro());
        // The intro flies to the item selected after the index check, so an unusable CurApp of 7
        // ends at item 0.
        EXPECT_EQ(MenuIntro()->target, gMenu.items[0]);
        EXPECT_EQ(s.items.size(), 2u);
        EXPECT_EQ(s.items[1], static_cast<Element*>(gMenu.items[1]));
        EXPECT_EQ(s.variable->Count(), 3 + 2);     // stars, viewer, the models' node, the items
        EXPECT_EQ(s.variable->SettingCount(), 2);  // the spline camera and the test register
        std::vector<std::string> fixed = ChildNames(s.fixed);
        // Fatal on a wrong size, since the lines below index the list.
        ASSERT_EQ(fixed.size(), 5u);  // no meters outside development mode
        EXPECT_EQ(fixed[0], "Downloader");
        EXPECT_EQ(fixed[1], "messages");
        EXPECT_EQ(GlobalObject("root"), s.root);
        EXPECT_EQ(GlobalObject("resman"), gResMan);
        TearDownScene();
    });
    const std::string& text = out.Text();
    // The position is kept so that the next search starts there, which proves that the scripts
    // start only after the catalogue has been read.
    size_t at = text.find("read 2 apps from AppInfo\n");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find("init scene ok:\ninitializing scheme...\n", at), std::string::npos) << text;
    // The script sees the raw CurApp, 7, although the catalogue's own selection fell back to 0.
    EXPECT_NE(text.find("eval boot:\nboot saw 7\n"), std::string::npos) << text;
}

TEST_F(SceneBuild, FailingScriptsDoNotStopTheBuild) {
    ps2::testing::StdoutCapture out;
    ps2::testing::OnEE([] {
        // Here 1 is a valid index of the two records, so the selection is kept rather than
        // replaced by 0.
        Build("data/bad.ff", 1);
        EXPECT_TRUE(gScene.ready);
        EXPECT_EQ(gAppList.selected, 1);
        TearDownScene();
    });
    // The boot script is still tried after the init script has failed.
    EXPECT_TRUE(out.Has("eval boot:\n"));
}

// ---- loading proc

TEST(LoadingPulse, CrossFadesWithAPeriodOfTwoAndAHalfSeconds) {
    // The samples lie on quarters of the 2.5 second period: up to 1 at 1.25, back to 0 at 2.5. The
    // last, 3.75 = 2.5 + 1.25, checks that the pulse repeats.
    const struct {
        float t, pulse;
    } cases[] = {{0, 0}, {0.625f, 0.5f}, {1.25f, 1}, {1.875f, 0.5f}, {2.5f, 0}, {3.75f, 1}};
    for (const auto& c : cases) EXPECT_NEAR(LoadingPulse(c.t), c.pulse, 1e-4f) << c.t;
}

TEST(ReturnPicture, ByCurAppWithAnErrorForOtherIndices) {
    ps2::testing::StdoutCapture out;
    EXPECT_STREQ(ReturnPictureName(0), "ironvale");
    EXPECT_STREQ(ReturnPictureName(4), "vandrak");
    EXPECT_STREQ(ReturnPictureName(3), "brakka4_play");
    EXPECT_EQ(ReturnPictureName(2), nullptr);
    EXPECT_EQ(ReturnPictureName(99), nullptr);
    // One error for each of the two null answers, 2 and 99; the three known indices must add none.
    EXPECT_EQ(out.Count("Error: Started with firstTime=false and not an app "), 2u);
    EXPECT_TRUE(out.Has("Error: Started with firstTime=false and not an app 2\n"));
    EXPECT_TRUE(out.Has("Brakka 4 map "));
}

// Stands in for BuildScene as the loader's body. The scene counts as ready at once, so only the
// minimum loading time can hold the hand-over back.
void ReadyAtOnce(void*) { gScene.ready = true; }

// Drives the loading proc frame by frame (without the scheduler) until it
// hands over; answers the time of the hand-over and the tick's result.
float RunLoading(int* lastTick) {
    gScene = MenuScene{};
    gLoaderBody = ReadyAtOnce;
    InstallVSync();
    // This thread takes the loader's own priority. The EE kernel does not share time between
    // threads of equal priority by itself, so the loader gets its turn when the loop rotates that
    // queue.
    ChangeThreadPriority(0, kLoaderPriority);
    LoadingProc(nullptr, nullptr, kProcInit);
    float start = gLoading.startTime;
    // A bound against hanging: 2000 frames are about 33 seconds at 60 frames a second, far beyond
    // the 13 seconds expected.
    for (int frame = 0; frame < 2000; ++frame) {
        ps2::testing::WaitVblank();
        RotateThreadReadyQueue(kLoaderPriority);
        *lastTick = LoadingProc(nullptr, nullptr, kProcTick);
        if (gLoading.step == 1) return GetTimeSeconds() - start;
        // Checked on each later frame up to the hand-over. It holds for the return start too, so
        // kLegalReturn must not be 0 either.
        if (GetTimeSeconds() - start > 5.5f) {
            EXPECT_NE(gLoading.legalPhase, 0);
        }
    }
    ADD_FAILURE() << "the loading proc never handed over";
    // Zero also fails the callers' lower bound on the hand-over time.
    return 0;
}

// Ends what RunLoading began. gLoaderBody is global, so without putting BuildScene back a later
// loading would run ReadyAtOnce and get no scene.
void EndLoading() {
    LoadingProc(nullptr, nullptr, kProcDestroy);
    InstallVSync();
    RemoveVSync();
    gLoaderBody = BuildScene;
}

TEST(LoadingProcTest, FirstStartShowsTheLegalScreensForThirteenSecondsThenTheMovieAndMenu) {
    ps2::testing::StdoutCapture out;
    ps2::testing::OnEE([] {
        gBootEnv = BootEnv{};
        int tick = -1;
        float handover = RunLoading(&tick);
        EXPECT_TRUE(gScene.ready);
        EXPECT_GT(handover, kMinLoadingSeconds);
        EXPECT_LT(handover, kMinLoadingSeconds + 0.1f);
        // The loading proc stays alive while its fade-out runs; the return start below, which has
        // no fade, answers kTickRemove instead.
        EXPECT_EQ(tick, kTickContinue);
        EXPECT_EQ(gLoading.legalPhase, 3);
        EXPECT_STREQ(gLoading.picture, "esrb");
        EXPECT_FALSE(gLoading.anim->GetFlag(SchemeObj::FLAG_VISIBLE));
        EXPECT_EQ(gLoading.animY, kAnimYLegal);
        // Loading state: the fade-out that ends it; then the movie; then the
        // menu with its fade-in, whose completion tells the menu.
        EXPECT_EQ(gSched.last, 2);
        // RunLoading calls LoadingProc directly and never adds it to the scheduler, so the
        // fade-out is the first proc of state 0.
        EXPECT_EQ(gSched.states[0].procs[0].callback, FadeProc);
        EXPECT_EQ(gSched.states[1].procs[0].callback, MovieProc);
        EXPECT_EQ(gSched.states[2].procs[0].callback, MenuProc);
        ASSERT_EQ(gSched.states[2].procs[1].callback, FadeProc);
        FadeData fade;
        memcpy(&fade, gSched.states[2].procs[1].data, sizeof fade);
        EXPECT_EQ(fade.completion, MenuProc);
        EXPECT_EQ(fade.completionValue, kFadeInDone);
        // From full black, 0x80, to clear: a fade-in.
        EXPECT_EQ(fade.fromAlpha, 0x80);
        EXPECT_EQ(fade.toAlpha, 0);
        EndLoading();
    });
}

TEST(LoadingProcTest, ReturnWithAnUnknownAppShowsTheFallbackPictureThenTheMenuWithoutAFade) {
    ps2::testing::StdoutCapture out;
    ps2::testing::OnEE([] {
        gBootEnv = BootEnv{};
        gBootEnv.firstTime = 0;
        // Index 2 has no return picture, as ReturnPictureName shows above, which forces the
        // fallback.
        gBootEnv.CurApp = 2;
        int tick = -1;
        float handover = RunLoading(&tick);
        EXPECT_GT(handover, kMinLoadingSeconds);
        EXPECT_EQ(tick, kTickRemove);
        EXPECT_EQ(gLoading.legalPhase, kLegalReturn);
        EXPECT_STREQ(gLoading.picture, "loadingbg");
        EXPECT_EQ(gLoading.animY, kAnimYLegal);
        EXPECT_EQ(gLoading.load0->GetSprt()->GetY(), kAnimYLegal);
        EXPECT_TRUE(gLoading.anim->GetFlag(SchemeObj::FLAG_VISIBLE));
        // Only one state follows the loading state, the menu itself, with no movie between them.
        // The empty second slot shows that no fade-in was added.
        EXPECT_EQ(gSched.last, 1);
        EXPECT_EQ(gSched.states[1].procs[0].callback, MenuProc);
        EXPECT_EQ(gSched.states[1].procs[1].callback, nullptr);
        EndLoading();
    });
    EXPECT_TRUE(out.Has("Error: Started with firstTime=false and not an app 2\n"));
}

}  // namespace

namespace {

// The downloader's panel shows the state's text in "Label", its visibility
// in the blend colour "Alpha" and the state's glyphs where the text has gaps.
TEST(DownloaderPanelTest, LabelAlphaAndGlyphsFollowTheDownloader) {
    DownloaderPanel panel(false);
    Downloader* d = panel.GetDownloader();
    EXPECT_EQ(panel.GetLabel(), panel.Get("Label"));
    EXPECT_STREQ(panel.GetAlpha()->Name(), "Alpha");
    // Lists the visible glyphs by index, so the expected names below stand in index order and not
    // from left to right on the screen.
    auto visible = [&] {
        std::vector<std::string> names;
        for (int i = 0; i < DownloaderPanel::kGlyphs; ++i)
            if (panel.GetGlyph(i)->GetFlag(SchemeObj::FLAG_VISIBLE))
                names.push_back(panel.GetGlyph(i)->Name());
        return names;
    };
    panel.Refresh();
    EXPECT_TRUE(visible().empty());
    EXPECT_EQ(panel.GetAlpha()->GetW(), 0.0f);

    // State and alpha are set on the downloader directly; the panel picks them up only when
    // Refresh is called.
    d->state = Downloader::kUnformatted;
    d->alpha = 0.5f;
    panel.Refresh();
    EXPECT_EQ(std::string(panel.GetLabel()->GetText()), d->Text());
    // The comparison above would pass for any text the downloader gives; this one ties it to the
    // unformatted state.
    EXPECT_NE(std::string(panel.GetLabel()->GetText()).find("is unformatted"), std::string::npos);
    EXPECT_EQ(visible(), (std::vector<std::string>{"triangle", "circle"}));
    EXPECT_EQ(panel.GetGlyph(2)->GetSprt()->GetX(), 121.0f);
    EXPECT_EQ(panel.GetGlyph(2)->GetSprt()->GetY(), 295.0f);
    EXPECT_EQ(panel.GetGlyph(1)->GetSprt()->GetX(), 309.0f);
    EXPECT_EQ(panel.GetAlpha()->GetW(), 0.5f);

    d->state = Downloader::kComplete;
    panel.Refresh();
    EXPECT_EQ(visible(), (std::vector<std::string>{"x"}));
    EXPECT_EQ(panel.GetGlyph(0)->GetSprt()->GetY(), 263.0f);

    // Going back to idle must hide the glyph that the complete state left showing.
    d->state = Downloader::kIdle;
    d->alpha = 0;
    panel.Refresh();
    EXPECT_TRUE(visible().empty());
}

}  // namespace

namespace {

// The hooks the program gives the scheduler and the movie player: the fade
// darkens the whole drawing buffer by its alpha; the movie's V-blank mode
// is the scheduler's.
TEST(ProgramHooks, FadeDrawsOverTheWholeScreenAndTheMovieSharesTheVblankMode) {
    ps2::testing::OnEE([] {
        gBootEnv = BootEnv{};
        InstallProgramHooks();
        ASSERT_NE(gFrameHooks.flipDisplay, nullptr);
        ASSERT_NE(gFrameHooks.playMovie, nullptr);
        ASSERT_NE(gFrameHooks.movieVBlank, nullptr);
        ResetPageTable();
        InitGraphics(640, 448);
        SwapBuffers();  // puts the drawing environment of the buffer behind
        static uint32_t row[640];
        // The first and last lines of the 448-line buffer are painted white, and their end pixels
        // are read back later, so the fade is checked at all four corners.
        for (int y : {0, 447}) {
            std::fill(std::begin(row), std::end(row), 0x80FFFFFFu);
            alignas(16) static sceGsLoadImage li;
            sceGsSetDefLoadImage(&li, short(GetBackBufferTbp()), 10, 0, 0, short(y), 640, 1);
            // The transfer reads main memory by DMA, so the row just written has to leave the data
            // cache first.
            FlushCache(0);
            sceGsExecLoadImage(&li, row);
        }
        // Alpha 0x80 counts as full, so 0x40 leaves half of the white: 255 / 2 is about 0x80, with
        // 2 allowed for rounding.
        gFrameHooks.drawFade(0, 0, 0, 0x40);  // half way to black
        // Waits until the drawing is done; reading back earlier could find the unfaded pixels.
        sceGsSyncPath(0, 0);
        for (int y : {0, 447}) {
            ASSERT_TRUE(ReadBack(GetBackBufferTbp(), 0, 0, y, 640, 1, 10, row));
            EXPECT_NEAR(int(row[0] & 0xFF), 0x80, 2) << y;
            EXPECT_NEAR(int(row[639] & 0xFF), 0x80, 2) << y;
        }

        const movie::MovieHooks& hooks = movie::GetMovieHooks();
        ASSERT_NE(hooks.setVblankMode, nullptr);
        gSched.vsyncMode = 2;
        // The hook returns the mode it replaces, so a caller can restore it: 3 goes in and 2 comes
        // out, then 2 goes in and 3 comes out.
        EXPECT_EQ(hooks.setVblankMode(3), 2);
        EXPECT_EQ(gSched.vsyncMode, 3);
        EXPECT_EQ(hooks.setVblankMode(2), 3);
        EXPECT_EQ(hooks.saveScreen, SaveMovieScreen);
        EXPECT_FALSE(hooks.padPressed(0x40, 0));  // no pad yet
        EXPECT_EQ(DataPath("data/menu.ff"), std::string(MakeDataPath("data/menu.ff")));
    });
}

}  // namespace

}  // namespace menu_procs_test
