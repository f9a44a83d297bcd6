// Strat panels and their commands.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "2dsprite.h"
#include "font.h"
#include "fontfixture.h"
#include "gamedata.h"
#include "persistentdata.h"
#include "strateffect.h"
#include "stratfixture.h"
#include "stratpanel.h"
#include "texture.h"

namespace stratpanel_test {
namespace {

// A sprite renderer and save data installed as the game's for the test's life.
struct PanelFixture : ::testing::Test {
    std::unique_ptr<T2dSpriteRenderer> sprites = std::make_unique<T2dSpriteRenderer>();
    std::unique_ptr<CPersistentData> save = std::make_unique<CPersistentData>();
    // These initialisers run before the constructor's body, so they keep the values from before
    // the swap.
    T2dSpriteRenderer* savedSprites = GameData.mSpriteRenderer;
    CPersistentData* savedSave = GameData.mSaveData;
    u32 savedWide = GameData.mWideScreen;
    PanelFixture() {
        GameData.mSpriteRenderer = sprites.get();
        GameData.mSaveData = save.get();
        CPrintCtrl::InitFont();
    }
    ~PanelFixture() override {
        GameData.mSpriteRenderer = savedSprites;
        GameData.mSaveData = savedSave;
        GameData.mWideScreen = savedWide;
        CPrintCtrl::InitFont();
    }
};

// Texture handles come from the test through world variable 1.
const char kPanels[] = R"(type T frame 24
  wait #1
  ld r1, world[#1]
  fmov r2, #100.0
  fmov r3, #50.0
  func r5, AddPanelXY, r1
  ld r6, world[#1]
  fmov r7, #10.0
  fmov r8, #20.0
  mov r9, r5
  func r10, AddPanelXYH, r6
  mov r11, #7
  fmov r12, #0.0
  fmov r13, #0.0
  func r14, AddPanelSaveVar, r11
  mov r15, r14
  fmov r16, #2.0
  proc SetPanelAlpha, r15
  wait #1000
spawn T at 0 0 0
)";

// The script's first wait gives the test time to put the texture handle in world variable 1, and
// two frames take it past the panel commands. Each command reads its arguments from consecutive
// registers, so AddPanelXYH takes its parent from r9, a copy of r5.
TEST_F(PanelFixture, ChildrenSitUnderTheirParentAndLetGoWhenItGoes) {
    StratWorld w;
    ASSERT_TRUE(w.Load(kPanels)) << w.error;
    w.Start();
    w.World(1).u = Handle(static_cast<TTextureBase*>(&gTextureNone));
    w.Frames(2);
    CStrat* t = w.Find("T");
    auto* parent = FromHandle<CStratPanel>(t->mFrame[5].u);
    auto* child = FromHandle<CStratPanel>(t->mFrame[10].u);
    auto* number = FromHandle<CStratPanel>(t->mFrame[14].u);
    ASSERT_TRUE(parent && child && number);
    EXPECT_STREQ(child->GetName(), "Panel");
    EXPECT_EQ(child->parent, parent);
    struct Case {
        u32 wide;
        float x;
    } cases[] = {{0, 110.0f}, {1, 107.5f}};
    for (const Case& c : cases) {
        // Update works the place out afresh from the parent. Normally x is 100 + 10 = 110; in wide
        // mode only the child's own offset shrinks, 100 + 10 * 0.75 = 107.5. y is halved, (50 +
        // 20) / 2 = 35. The sprite holds sixteenths of a pixel with 2048 added, so 110 becomes
        // 34528.
        GameData.mWideScreen = c.wide;
        child->Update();
        EXPECT_EQ(child->sprite->mX, (2048.0f + c.x) * 16.0f) << c.wide;
        EXPECT_EQ(child->sprite->mY, (2048.0f + 35.0f) * 16.0f) << c.wide;
    }
    GameData.mWideScreen = 0;
    // Alpha 2.0 is 256, clamped.
    EXPECT_EQ(t->mFrame[15].u, Handle(number));
    EXPECT_EQ(t->mFrame[16].f, 2.0f);
    EXPECT_EQ(number->colour[3], 255);
    // The parent goes: the child stays and stops following it.
    w.Mgr().mEffectMgr->Remove(parent);
    EXPECT_EQ(t->mFrame[5].u, 0u);
    // r9 held a copy of the handle, so removal has to clear copies too, not just the register
    // AddPanelXY wrote.
    EXPECT_EQ(t->mFrame[9].u, 0u);
    EXPECT_EQ(child->parent, nullptr);
    const float x = child->sprite->mX;
    // The child was last placed in wide mode, at 107.5, and the mode is now 0, so a child still
    // following its parent would move to 110 and fail the check.
    child->Update();
    EXPECT_EQ(child->sprite->mX, x);
}

TEST_F(PanelFixture, ANumberPanelQueuesTheVariableEveryFrame) {
    StratWorld w;
    ASSERT_TRUE(w.Load("type T frame 16\n wait #1000\nspawn T at 0 0 0\n")) << w.error;
    w.Start();
    CStrat* t = w.Find("T");
    CStratPanel* p = w.Mgr().mEffectMgr->NewPanel(t, 7, 20.0f, 40.0f, 1, nullptr);
    save->SetVar(7, -12);
    p->Update();
    ASSERT_NE(LargePrinter.mEntries, nullptr);
    EXPECT_STREQ(LargePrinter.mEntries->text, "-12");
    // x is 320 + 20; y fits 112 + 40 / 2, halved as a sprite panel's is.
    EXPECT_EQ(LargePrinter.mEntries->x, 340);
    EXPECT_EQ(LargePrinter.mEntries->y, 132);
    EXPECT_EQ(LargePrinter.mEntries->colour[3], 128);
    // Sprite operations on a number panel do nothing.
    p->SetScale(2, 2);
    p->SetClip(0, 0, 1, 1);
    p->SetAngle(1.0f);
    p->SetGfx(nullptr);
    EXPECT_EQ(p->GetWidth(), 0);
    EXPECT_EQ(p->GetHeight(), 0);
    p->SetAlpha(300);
    EXPECT_EQ(p->colour[3], 255);
    p->SetAlpha(-1);
    EXPECT_EQ(p->colour[3], 255);  // low byte of -1
    p->SetAlpha(128);
    EXPECT_EQ(p->colour[3], 128);
}

// No panel was given 4660 as its handle, and the last call passes null. r5 starts at 99 so that
// the 0 checked below must have been written by PanelWidth.
TEST_F(PanelFixture, BadHandlesDoNothing) {
    StratWorld w;
    ASSERT_TRUE(w.Load(R"(type T frame 16
  mov r1, #4660
  fmov r2, #1.0
  fmov r3, #1.0
  proc SetPanelPos, r1
  proc SetPanelAlpha, r1
  proc DeletePanel, r1
  mov r5, #99
  func r5, PanelWidth, r1
  mov r1, #0
  proc SetPanelScale, r1
  wait #1000
spawn T at 0 0 0
)")) << w.error;
    w.Start();
    w.Frame();
    EXPECT_EQ(w.Find("T")->mFrame[5].i, 0);
}

}  // namespace

// A number panel on a variable holding -12 shows "-12": along a line
// through the glyphs' upper halves the picture has the minus sign, then
// the one, then the two, and nothing else.
TEST(PanelPicture, ANumberPanelShowsItsVariable) {
    using namespace render_test;
    OnEE([] {
        TRenderer* r = StartRenderer();
        const FontWad font("- 0 0 8 16 10 16\n1 8 0 8 16 10 16\n2 16 0 8 16 10 16\n", 3);
        LoadedWad wad(font.file);
        CPrintCtrl::InitFont();
        // LargePrinter now takes its font from this lambda's wad, so InitFont runs once more at
        // the end, before that wad goes.
        LargePrinter.Init(wad.At<TTextureBase>(font.texture), wad.At<FONTINFO>(font.table));
        LargePrinter.mLayer = 0;
        CPersistentData save;
        CPersistentData* savedSave = GameData.mSaveData;
        GameData.mSaveData = &save;
        StratWorld w;
        ASSERT_TRUE(w.Load("type T frame 16\n wait #1000\nspawn T at 0 0 0\n")) << w.error;
        w.Start();
        CStratPanel* p = w.Mgr().mEffectMgr->NewPanel(w.Find("T"), 7, 20.0f, 40.0f, 1, nullptr);
        ASSERT_NE(p, nullptr);
        p->SetColour(128, 128, 128);  // the glyphs as the font has them
        save.SetVar(7, -12);
        const sceGsDrawEnv1* env = nullptr;
        int row = 0;
        RunFrame(r, [&] {
            env = r->mDrawEnv;
            // Update queues the text, so it has to come before the drawing; the row to sample is
            // taken from the queued entry.
            p->Update();
            ASSERT_NE(LargePrinter.mEntries, nullptr);
            row = LargePrinter.mEntries->y + 1;
            r->Draw2D();
            r->DrawFront2D();
        });
        // Runs of one colour at least 3 pixels long (filtering blends a
        // glyph's edge with its neighbour on the sheet).
        std::vector<u32> runs;
        u32 length = 0;
        // x runs one past the right edge, where the pixel counts as 0, so a run that touches the
        // edge is still closed and pushed.
        for (u32 x = 0; x <= 640; ++x) {
            const u32 c = x < 640 ? FramePixel(env, x, u32(row)) : 0;
            const u32 before = x ? FramePixel(env, x - 1, u32(row)) : 0;
            if (x && c == before) {
                ++length;
                continue;
            }
            // A run is pushed on reaching the colour after it: in 0 0 A A A A B, the step to B
            // pushes A with length 4. Runs of 0, the black background, are left out.
            if (before && length >= 3) runs.push_back(before);
            length = 1;
        }
        // The glyphs are numbered in the order of the font text: minus, one, two. The mask drops
        // the top byte, so only the colour is compared.
        const std::vector<u32> want = {TopColour(0) & 0xFFFFFF, TopColour(1) & 0xFFFFFF,
                                       TopColour(2) & 0xFFFFFF};
        EXPECT_EQ(runs, want);
        GameData.mSaveData = savedSave;
        CPrintCtrl::InitFont();
    });
}

}  // namespace stratpanel_test
