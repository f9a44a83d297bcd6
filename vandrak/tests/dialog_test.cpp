// The dialog box: its state machine, typewriter and layout, and the
// pictures its frame, background and text make through the renderer's 2D
// pass, with the font from a mkwad WAD.
#include <gtest/gtest.h>

#include "dialog.h"
#include "font.h"
#include "fontfixture.h"

namespace dialog_test {
namespace {

using namespace render_test;

constexpr u32 kRed = 200;  // the background's red

class Dialog : public ::testing::Test {
protected:
    void SetUp() override { GameData.mWideScreen = 0; }
    void TearDown() override {
        GameData.mWideScreen = 0;
        GameData.mDialogBox = nullptr;
        CPrintCtrl::InitFont();
    }
    // Renderer, Printer on the test font (normal layer), and a box at
    // (100, 50) of width x 40 with margins 8 and 4 on an opaque red ground.
    TRenderer* Start(CDialogBox& box, float width) {
        TRenderer* r = StartRenderer();
        wad_ = std::make_unique<LoadedWad>(font_.file);
        BindPrinter();
        Printer.mLayer = 0;
        box.mX = 100.0f, box.mY = 50.0f;
        box.mWidth = width, box.mHeight = 40.0f;
        box.mMarginX = 8.0f, box.mMarginY = 4.0f;
        const i32 ground[4] = {i32(kRed), 0, 0, 128};
        std::memcpy(box.mBackgroundColour, ground, sizeof ground);
        for (i32& c : box.mTextColour) c = 128;
        GameData.mDialogBox = &box;
        return r;
    }
    // One frame: the text, then the 2D pass (which advances the box).
    const sceGsDrawEnv1* Frame(TRenderer* r, CDialogBox& box) {
        const sceGsDrawEnv1* env = nullptr;
        RunFrame(r, [&] {
            env = r->mDrawEnv;
            box.PrintText();
            r->Draw2D();
        });
        return env;
    }
    // Opens the box frame by frame up to the open state.
    void OpenFully(TRenderer* r, CDialogBox& box) {
        box.Open();
        for (int i = 0; i < 9; ++i) Frame(r, box);
        ASSERT_EQ(box.mState, CDialogBox::kOpen);
    }
    void BindPrinter() {
        CPrintCtrl::InitFont();
        Printer.Init(wad_->At<TTextureBase>(font_.texture), wad_->At<FONTINFO>(font_.table));
    }
    FontWad font_;
    std::unique_ptr<LoadedWad> wad_;
};

TEST(DialogStates, OpenAndCloseApplyOnlyFromTheirStates) {
    struct Case {
        i32 from, afterOpen, afterClose;
    } cases[] = {{0, 1, 0}, {1, 1, 8}, {2, 2, 7}, {3, 3, 6}, {4, 4, 6},
                 {5, 5, 6}, {6, 3, 6}, {7, 2, 7}, {8, 1, 8}};
    for (const Case& c : cases) {
        CDialogBox box;
        box.mState = c.from;
        box.mCurrentWidth = box.mCurrentHeight = 77.0f;
        EXPECT_EQ(box.Open(), c.from == 0 || c.from == 8 ? 1 : 0) << c.from;
        EXPECT_EQ(box.mState, c.afterOpen) << c.from;
        // Only a fresh opening collapses the box to its corners below the screen.
        const bool fresh = c.from == 0 || c.from == 8;
        EXPECT_FLOAT_EQ(box.mCurrentWidth, fresh ? 16.0f : 77.0f) << c.from;
        box.mState = c.from;
        box.Close();
        EXPECT_EQ(box.mState, c.afterClose) << c.from;
    }
}

TEST(DialogText, KeptWithinItsBufferAndTypedFromTheStart) {
    CDialogBox box;
    // Before any text the box types nothing and ends at once.
    EXPECT_EQ(box.mCursor, box.mText);
    EXPECT_EQ(box.mTick, 0);
    const std::string big(3000, 'L');
    box.AddString(Str(big.c_str()));
    EXPECT_EQ(std::strlen(reinterpret_cast<char*>(box.mText)), 1023u);
    EXPECT_TRUE(box.mVisible && !box.mFinished);
    box.AddString(Str("HELLO"));
    box.AppendString(Str(big.c_str()));
    EXPECT_EQ(std::strlen(reinterpret_cast<char*>(box.mText)), 1023u);
    EXPECT_EQ(std::memcmp(box.mText, "HELLOLLL", 8), 0);
    EXPECT_EQ(box.mCursor, box.mText);
    box.ShowAll();
    EXPECT_EQ(box.mCursor, box.mText + 1023);
    EXPECT_EQ(box.mFinished, 1);
    box.Reset();
    EXPECT_EQ(box.mText[0], 0);
    EXPECT_EQ(box.mVisible, 0);
}

TEST(DialogTextures, CornerSizeAndReleaseByOwner) {
    auto corner = MakeCt32(5, 6, [](u32, u32) { return 0xFF808080u; });
    auto other = MakeCt32(3, 3, [](u32, u32) { return 0xFF808080u; });
    auto* a = reinterpret_cast<CStratWad*>(0x1000);
    auto* b = reinterpret_cast<CStratWad*>(0x2000);
    CDialogBox box;
    box.SetCornerTexture(a, corner->tex);
    EXPECT_FLOAT_EQ(box.mCornerWidth, 16.0f);
    EXPECT_FLOAT_EQ(box.mCornerHeight, 16.0f);  // half of half the 64 lines
    box.SetBorderTexture(b, other->tex);
    box.SetBGTexture(a, 0, other->tex);
    box.SetBGTexture(b, 1, other->tex);
    box.ReleaseTextures(a);
    EXPECT_EQ(box.mCornerTexture, nullptr);
    EXPECT_EQ(box.mBackgroundTexture[0], nullptr);
    EXPECT_EQ(box.mBorderTexture, other->tex);
    EXPECT_EQ(box.mBackgroundTexture[1], other->tex);
    box.SetCornerTexture(b, nullptr);
    EXPECT_FLOAT_EQ(box.mCornerWidth, 0.0f);
    EXPECT_FLOAT_EQ(box.mCornerHeight, 0.0f);
}

TEST(DialogEdges, WideScreenNarrowsAboutThePivot) {
    struct Case {
        u32 wide;
        i32 pivot;
        float left;
    } cases[] = {{0, 0, 100.0f}, {0, 2, 100.0f}, {1, 0, 100.0f},
                 {1, 1, 125.0f}, {1, 2, 150.0f}, {1, 7, 100.0f}};  // an unknown pivot stays left
    for (const Case& c : cases) {
        GameData.mWideScreen = c.wide;
        CDialogBox box;
        box.mX = 100.0f, box.mWidth = 200.0f, box.mCurrentWidth = 200.0f;
        box.mHeight = 40.0f, box.mCurrentHeight = 20.0f, box.mCurrentTop = 50.0f;
        box.mPivot = c.pivot;
        box.CalculateEdges();
        EXPECT_FLOAT_EQ(box.mLeft, c.left) << c.wide << " " << c.pivot;
        EXPECT_FLOAT_EQ(box.mRight - box.mLeft, c.wide ? 150.0f : 200.0f) << c.wide << " " << c.pivot;
        EXPECT_FLOAT_EQ(box.mTop, 60.0f);
        EXPECT_FLOAT_EQ(box.mBottom, 80.0f);
    }
    GameData.mWideScreen = 0;
}

TEST_F(Dialog, PredictedHeightFollowsTheWrapping) {
    OnEE([&] {
        CDialogBox box;
        Start(box, 100.0f);
        // Lines of 8 (16 texels at half height), margins 4 above and below.
        struct Case {
            u32 wide;
            float width;
            const char* text;
            float height;
        } cases[] = {
            {0, 200.0f, "HELLO WORLD", 16.0f},    {0, 100.0f, "HELLO WORLD", 24.0f},
            {0, 40.0f, "HELLO WORLD", 32.0f},  // too wide even for the first line
            {0, 200.0f, "HELLO\x1FWORLD", 24.0f}, {0, 200.0f, "", 16.0f},
            {1, 100.0f, "HELLO WORLD", 24.0f},    {1, 150.0f, "HELLO WORLD", 16.0f},
        };
        for (const Case& c : cases) {
            GameData.mWideScreen = c.wide;
            EXPECT_FLOAT_EQ(box.PredictDialogHeight(c.width, c.text), c.height) << c.text << " " << c.width;
        }
    });
}

TEST_F(Dialog, OpensInStepsTypesHelloWorldAndCloses) {
    OnEE([&] {
        CDialogBox box;
        TRenderer* r = Start(box, 100.0f);
        box.AddString(Str("HELLO WORLD"));
        box.Open();
        // Top, widening by 40, heightening by 15, opened, open.
        struct Step {
            i32 state;
            float width, height;
        } opening[] = {{2, 16, 16},  {2, 56, 16},  {2, 96, 16},  {2, 136, 16}, {3, 100, 16},
                       {3, 100, 31}, {3, 100, 46}, {4, 100, 40}, {5, 100, 40}};
        for (const Step& s : opening) {
            box.Draw();
            EXPECT_EQ(box.mState, s.state);
            EXPECT_FLOAT_EQ(box.mCurrentWidth, s.width) << s.state;
            EXPECT_FLOAT_EQ(box.mCurrentHeight, s.height) << s.state;
            EXPECT_FLOAT_EQ(box.mCurrentTop, 50.0f);
        }
        r->DrawReset();
        // One character every second frame; the space after HELLO costs none.
        const char* text = "HELLO WORLD";
        std::vector<int> cursor;
        int frames = 0;
        while (!box.mFinished && frames < 40) {
            box.PrintText();
            cursor.push_back(int(box.mCursor - box.mText));
            ++frames;
        }
        BindPrinter();
        const std::vector<int> expected = {0, 1, 1, 2, 2, 3, 3,  4,  4,  5,  6, 6,
                                           7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 11};
        EXPECT_EQ(cursor, expected);
        EXPECT_EQ(box.mCursor, box.mText + std::strlen(text));
        // Closing runs the steps back down to state 0, below the screen.
        box.Close();
        const i32 closing[] = {6, 6, 7, 7, 7, 7, 8, 0};
        for (i32 s : closing) {
            box.Draw();
            EXPECT_EQ(box.mState, s);
        }
        EXPECT_FLOAT_EQ(box.mCurrentTop, 250.0f);
        EXPECT_FLOAT_EQ(box.mCurrentWidth, 16.0f);
        r->DrawReset();
    });
}

TEST_F(Dialog, ReopeningResumesTheOpeningStep) {
    OnEE([&] {
        CDialogBox box;
        TRenderer* r = Start(box, 100.0f);
        box.AddString(Str("HELLO"));
        box.Open();
        for (int i = 0; i < 9; ++i) box.Draw();
        ASSERT_EQ(box.mState, CDialogBox::kOpen);
        box.Close();
        box.Draw();  // lowering: 40 -> 25
        box.Open();
        EXPECT_EQ(box.mState, CDialogBox::kHeightening);
        box.Draw();
        EXPECT_FLOAT_EQ(box.mCurrentHeight, 40.0f);
        box.Draw();
        EXPECT_EQ(box.mState, CDialogBox::kOpened);
        // Narrowing resumes widening.
        box.mState = CDialogBox::kNarrowing;
        box.Open();
        EXPECT_EQ(box.mState, CDialogBox::kWidening);
        r->DrawReset();
    });
}

TEST_F(Dialog, FrameBackgroundAndTextLandOnTheirPixels) {
    OnEE([&] {
        CDialogBox box;
        TRenderer* r = Start(box, 100.0f);
        // A border strip of green added over the ground.
        auto border = MakeCt32(3, 3, [](u32, u32) { return 0x80006400u; });
        box.SetBorderTexture(nullptr, border->tex);
        box.AddString(Str("HELLO WORLD"));
        OpenFully(r, box);
        box.ShowAll();
        box.mTick = 1;
        const sceGsDrawEnv1* env = Frame(r, box);
        // The border's texture turned the ground colour grey: it fills
        // (100, 50)-(200, 90).
        constexpr u32 kGrey = 0x808080;
        EXPECT_EQ(FramePixel(env, 150, 75), kGrey);
        EXPECT_EQ(FramePixel(env, 150, 88), kGrey);
        EXPECT_EQ(FramePixel(env, 150, 91), 0u);
        EXPECT_EQ(FramePixel(env, 201, 75), 0u);
        // Borders two pixels wide about the sides, one line on top and bottom.
        EXPECT_EQ(FramePixel(env, 99, 75), 0x6400u);
        EXPECT_EQ(FramePixel(env, 100, 75), kGrey + 0x6400u);
        EXPECT_EQ(FramePixel(env, 98, 75), 0u);
        // The one-line strips straddle the edges by half a line each way: the
        // line they cover depends on the field's half-line offset.
        for (u32 edge : {50u, 90u}) {
            const u32 above = FramePixel(env, 150, edge - 1), below = FramePixel(env, 150, edge);
            const u32 ground[2] = {edge == 50 ? 0u : kGrey, edge == 50 ? kGrey : 0u};
            EXPECT_TRUE((above == ground[0] + 0x6400u && below == ground[1]) ||
                        (above == ground[0] && below == ground[1] + 0x6400u))
                << edge << " " << std::hex << above << " " << below;
        }
        // Untextured grey corners 16 x 16 centred on the corner points.
        for (auto [x, y] : {std::pair{93u, 43u}, {107u, 45u}, {193u, 43u}, {206u, 96u}, {93u, 97u}})
            EXPECT_EQ(FramePixel(env, x, y), kGrey) << x << " " << y;
        EXPECT_EQ(FramePixel(env, 91, 43), 0u);
        EXPECT_EQ(FramePixel(env, 93, 98), 0u);
        // HELLO on the first line, WORLD wrapped onto the second.
        for (u32 i = 0; i < 5; ++i) {
            const u32 x = 108 + 10 * i;
            EXPECT_EQ(FramePixel(env, x + 1, 55), TopColour(Glyph("HELLO"[i])) & 0xFFFFFF) << i;
            EXPECT_EQ(FramePixel(env, x + 6, 60), BottomColour(Glyph("HELLO"[i])) & 0xFFFFFF) << i;
            EXPECT_EQ(FramePixel(env, x + 1, 63), TopColour(Glyph("WORLD"[i])) & 0xFFFFFF) << i;
        }
        EXPECT_EQ(FramePixel(env, 165, 55), kGrey);
    });
}

TEST_F(Dialog, InWideScreenTheTextFollowsThePivot) {
    OnEE([&] {
        CDialogBox box;
        TRenderer* r = Start(box, 100.0f);
        box.AddString(Str("HE"));
        GameData.mWideScreen = 1;
        OpenFully(r, box);
        box.ShowAll();
        box.mTick = 1;
        // Pen at 100 + 8 x 0.75, moved right by a quarter (pivot 2) or an
        // eighth (pivot 1) of the box's width; glyphs 6 pixels wide, 7 apart.
        const struct {
            i32 pivot;
            u32 x;
            float left;
        } cases[] = {{0, 106, 100.0f}, {1, 118, 112.5f}, {2, 131, 125.0f}};
        for (const auto& c : cases) {
            box.mPivot = c.pivot;
            const sceGsDrawEnv1* env = Frame(r, box);
            EXPECT_EQ(FramePixel(env, c.x + 1, 55), TopColour(Glyph('H')) & 0xFFFFFF) << c.pivot;
            EXPECT_EQ(FramePixel(env, c.x + 8, 55), TopColour(Glyph('E')) & 0xFFFFFF) << c.pivot;
            EXPECT_EQ(FramePixel(env, c.x + 1, 60), BottomColour(Glyph('H')) & 0xFFFFFF) << c.pivot;
            EXPECT_EQ(FramePixel(env, c.x - 1, 60), kRed) << c.pivot;
            EXPECT_FLOAT_EQ(box.mLeft, c.left) << c.pivot;
        }
    });
}

TEST_F(Dialog, TheNewestCharacterShowsOneFrameLate) {
    OnEE([&] {
        CDialogBox box;
        TRenderer* r = Start(box, 100.0f);
        box.AddString(Str("HE"));
        OpenFully(r, box);
        // Frame by frame: the pixel of H, then of E.
        const u32 h = TopColour(Glyph('H')) & 0xFFFFFF, e = TopColour(Glyph('E')) & 0xFFFFFF;
        const struct {
            u32 h, e;
        } frames[] = {{kRed, kRed}, {kRed, kRed}, {kRed, kRed}, {h, kRed}, {h, kRed}, {h, e}};
        for (const auto& f : frames) {
            const sceGsDrawEnv1* env = Frame(r, box);
            EXPECT_EQ(FramePixel(env, 109, 55), f.h) << &f - frames;
            EXPECT_EQ(FramePixel(env, 119, 55), f.e) << &f - frames;
        }
    });
}

TEST_F(Dialog, ABackgroundTextureTurnsTheGroundColourGrey) {
    OnEE([&] {
        CDialogBox box;
        TRenderer* r = Start(box, 100.0f);
        auto ground = MakeCt32(3, 3, [](u32, u32) { return 0x80000064u; });
        box.SetBGTexture(nullptr, 0, ground.get()->tex);
        box.AddString(Str("H"));
        OpenFully(r, box);
        const sceGsDrawEnv1* env = Frame(r, box);
        EXPECT_EQ(FramePixel(env, 150, 75), 0x64u);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(box.mBackgroundColour[c], 0x80);
        // An alpha mode the renderer has no value for draws as the normal blend.
        box.mLayerAlphaMode[0] = 200;
        env = Frame(r, box);
        EXPECT_EQ(FramePixel(env, 150, 75), 0x64u);
    });
}

}  // namespace

}  // namespace dialog_test
