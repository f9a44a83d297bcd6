// Sprites and screen fades, checked on the pictures the GS draws through the
// renderer's 2D passes and end of frame.
#include <gtest/gtest.h>

#include "2dsprite.h"
#include "fade.h"
#include "renderfixture.h"

namespace sprite_test {
namespace {

using namespace render_test;

// Frame-buffer pixel (x, y) in the 1/16-pixel coordinates sprites use.
constexpr float kOriginX = 2048.0f - 320.0f, kOriginY = 2048.0f - 112.0f;

// Indexed as (lower half) * 2 + (right half), so the order is top left, top right, bottom left,
// bottom right. Red is in the low byte and alpha in the top one; the frame checks below compare
// the colour without the alpha.
const u32 kQuadrants[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF00FFFF};

// A 32x32 texture of four coloured quarters, from a WAD.
struct QuadrantWad {
    QuadrantWad() {
        mkwad::Image img;
        mkwad::TextureDesc desc;
        desc.picture = Solid(32, 32, 0);
        for (u32 y = 0; y < 32; ++y)
            for (u32 x = 0; x < 32; ++x)
                desc.picture.rgba[y * 32 + x] = kQuadrants[(y >= 16) * 2 + (x >= 16)];
        std::string why;
        EXPECT_TRUE(mkwad::AddTexture(img, desc, &at, &why)) << why;
        file = mkwad::Build(img.Contents());
    }
    // Where the texture sits in the WAD, filled in by AddTexture; the tests hand it to At to get
    // the loaded TTexture.
    u32 at = 0;
    std::vector<u8> file;
};

// Counts Select calls on textures given this class.
int gSelects = 0;
// Lives outside the test because a texture refers to its table by address, so the table must stay
// in place while the texture can still be selected.
TTextureVtbl gCountingVtbl;
// Forwards to the real Select after counting, so the texture is still set up as usual.
void CountingSelect(TTextureBase& t, TRenderer* r) {
    ++gSelects;
    TTexture::kVtbl.Select(t, r);
}

// A corner's packed position: x in the low 16 bits and y in the high 16, both in 1/16 pixel.
u32 Xy(const T2dSprite& s, int corner) { return s.mPacket.corner[corner].xy; }

class Sprites : public ::testing::Test {
protected:
    void SetUp() override { GameData.mWideScreen = 0; }
    void TearDown() override {
        GameData.mWideScreen = 0;
        // The renderer set here is a local of the test body, so the global must not keep its
        // address for the next test.
        GameData.mSpriteRenderer = nullptr;
    }
    QuadrantWad wad_;
};

TEST_F(Sprites, TexturedSpriteShowsAtItsRectangleInTheNormalPass) {
    OnEE([&] {
        TRenderer* r = StartRenderer();
        LoadedWad wad(wad_.file);
        T2dSpriteRenderer sr;
        GameData.mSpriteRenderer = &sr;
        // Covers frame pixels 100 to 132 across and 40 to 56 down. The outside points checked
        // below lie two pixels beyond each edge.
        T2dSprite s(kOriginX + 100, kOriginY + 40, wad.At<TTexture>(wad_.at), &sr);
        const sceGsDrawEnv1* env = nullptr;
        RunFrame(r, [&] {
            // Noted while the frame is being built, so the pixels are later read through the
            // environment this frame was drawn with.
            env = r->mDrawEnv;
            r->Draw2D();
        });
        // 32 texels wide, 32 texels high over 16 frame lines.
        EXPECT_EQ(FramePixel(env, 102, 42), 0x0000FFu);
        // Pixel (129, 42) is texel 29 across and (42 - 40) * 2 = 4 down, which is in the top right
        // quarter.
        EXPECT_EQ(FramePixel(env, 129, 42), 0x00FF00u);
        EXPECT_EQ(FramePixel(env, 102, 53), 0xFF0000u);
        EXPECT_EQ(FramePixel(env, 129, 53), 0x00FFFFu);
        for (auto [x, y] : {std::pair{98u, 48u}, {134u, 48u}, {116u, 38u}, {116u, 58u}})
            EXPECT_EQ(FramePixel(env, x, y), 0u) << x << "," << y;
        // In front: only the front pass draws it.
        sr.mInFront = 1;
        RunFrame(r, [&] {
            env = r->mDrawEnv;
            r->Draw2D();
        });
        EXPECT_EQ(FramePixel(env, 102, 42), 0u);
        RunFrame(r, [&] {
            env = r->mDrawEnv;
            r->DrawFront2D();
        });
        EXPECT_EQ(FramePixel(env, 102, 42), 0x0000FFu);
    });
}

TEST_F(Sprites, WideScreenShrinksOnlyHorizontalOffsetsFromTheOrigin) {
    OnEE([&] {
        StartRenderer();
        LoadedWad wad(wad_.file);
        T2dSpriteRenderer sr;
        // Position (200, 100) becomes (3200, 1600) in 1/16 pixel. The pivot of 16 texels each way
        // is the middle of the texture, so the corners lie 256 units to the sides but only 128 up
        // and down, as two texel rows share a frame line.
        T2dSprite s(200, 100, wad.At<TTexture>(wad_.at), &sr);
        s.mPivotX = 16 * 16;
        s.mPivotY = 16 * 16;
        s.Recalc();
        auto pos = [](u32 xy) { return std::pair{i32(xy & 0xFFFF), i32(xy >> 16)}; };
        EXPECT_EQ(pos(Xy(s, T2dSprite::kTopLeft)), (std::pair{3200 - 256, 1600 - 128}));
        EXPECT_EQ(pos(Xy(s, T2dSprite::kBottomRight)), (std::pair{3200 + 256, 1600 + 128}));
        GameData.mWideScreen = 1;
        // The corners are kept in the sprite's packet, so a change of screen mode shows only after
        // a recalculation. Wide screen takes the 256 units to 256 * 3/4 = 192, while the origin
        // stays at 3200.
        sr.RecalcAll();
        EXPECT_EQ(pos(Xy(s, T2dSprite::kTopLeft)), (std::pair{3200 - 192, 1600 - 128}));
        EXPECT_EQ(pos(Xy(s, T2dSprite::kTopRight)), (std::pair{3200 + 192, 1600 - 128}));
        EXPECT_EQ(pos(Xy(s, T2dSprite::kBottomLeft)), (std::pair{3200 - 192, 1600 + 128}));
        // A quarter turn: the horizontal offset is now the vertical extent.
        GameData.mWideScreen = 0;
        // The table has a quarter turn at index 2048, and the cosine is the sine a quarter turn
        // further on. The top left offset (-256, -256) turns into (256, -256), and halving the
        // vertical part afterwards gives (256, -128); halving before the turn would give (128,
        // -256).
        s.mAngle = 1.5707964f;
        s.mCos = MathLib::Sine_Table[2048 + 2048];
        s.mSin = MathLib::Sine_Table[2048];
        s.Recalc();
        EXPECT_EQ(pos(Xy(s, T2dSprite::kTopLeft)), (std::pair{3200 + 256, 1600 - 128}));
    });
}

TEST_F(Sprites, ZeroXIsNeverDrawnAndOneTextureIsSelectedOncePerRender) {
    OnEE([&] {
        TRenderer* r = StartRenderer();
        LoadedWad wad(wad_.file);
        TTexture* t = wad.At<TTexture>(wad_.at);
        // A copy of the real table with one entry replaced, given to this texture alone, so other
        // textures keep their own Select.
        gCountingVtbl = TTexture::kVtbl;
        gCountingVtbl.Select = &CountingSelect;
        t->mVtbl = ToAddr(&gCountingVtbl);
        T2dSpriteRenderer sr;
        // Four sprites share one texture, but only a and b should be drawn: zero has x = 0 and
        // hidden is disabled below.
        T2dSprite a(kOriginX + 10, kOriginY + 10, t, &sr), zero(0.0f, kOriginY + 50, t, &sr),
            hidden(kOriginX + 300, kOriginY + 10, t, &sr), b(kOriginX + 200, kOriginY + 10, t, &sr);
        hidden.mEnabled = 0;
        gSelects = 0;
        const u8* start = r->mPacket.mWrite;
        sr.Render(r);
        EXPECT_EQ(gSelects, 1);
        int blocks = 0;
        // A drawn sprite is recognised by its DMA tag: id 1 (cnt), followed by a VIF NOP and a
        // DIRECT of 6 quadwords. Other tags in the chain are not counted.
        for (const auto& tag : WalkChain(start, r->mPacket.mWrite))
            blocks += tag.id == 1 && tag.vif[0] == vifcode::kNop && tag.vif[1] == vifcode::Direct(6);
        EXPECT_EQ(blocks, 2);
        EXPECT_EQ(zero.mDirty, 0);  // recomputed, just not drawn
        r->DrawReset();
    });
}

TEST_F(Sprites, ListEndsFollowRemovalAndFlippedCutsSwapTheBounds) {
    OnEE([&] {
        StartRenderer();
        LoadedWad wad(wad_.file);
        TTexture* t = wad.At<TTexture>(wad_.at);
        T2dSpriteRenderer sr;
        {
            T2dSpriteRenderer gone;
            // A new renderer goes to the front of the chain, ahead of sr.
            EXPECT_EQ(T2dSpriteRendererBase::firstRenderer, &gone);
        }
        // A renderer that goes leaves the chain.
        EXPECT_EQ(T2dSpriteRendererBase::firstRenderer, &sr);
        EXPECT_EQ(sr.mPrevRenderer, nullptr);
        {
            // The constructor links the sprite into sr's list and the destructor unlinks it, so
            // with a single sprite both ends are set here and null again after the scope.
            T2dSprite only(1, 1, t, &sr);
            EXPECT_EQ(sr.mFirst, &only);
            EXPECT_EQ(sr.mLast, &only);
        }
        EXPECT_EQ(sr.mFirst, nullptr);
        EXPECT_EQ(sr.mLast, nullptr);
        {
            // Held by pointer so they can be destroyed in a chosen order: first the middle one,
            // which must join its neighbours, then the last, which must move mLast back.
            auto a = std::make_unique<T2dSprite>(1, 1, t, &sr);
            auto b = std::make_unique<T2dSprite>(2, 1, t, &sr);
            auto c = std::make_unique<T2dSprite>(3, 1, t, &sr);
            b.reset();
            EXPECT_EQ(a->mNext, c.get());
            EXPECT_EQ(c->mPrev, a.get());
            c.reset();
            EXPECT_EQ(sr.mLast, a.get());
        }
        T2dSprite s(1, 1, t, &sr);
        const auto& c = s.mPacket.corner;
        s.Cut(0.25f, 0.5f, 0.75f, 1.0f);
        EXPECT_EQ((std::vector<float>{c[0].s, c[0].t, c[1].s, c[1].t, c[2].s, c[2].t}),
                  (std::vector<float>{0.25f, 0.5f, 0.75f, 0.5f, 0.25f, 1.0f}));
        EXPECT_FLOAT_EQ(s.mCutWidth, 0.5f);
        EXPECT_FLOAT_EQ(s.mCutHeight, 0.5f);
        // With the flip, s runs down the sprite and t across it: the top left corner goes from
        // (0.25, 0.5) to (0.5, 0.25), and the top right from (0.75, 0.5) to (0.5, 0.75).
        s.mFlipped = 1;
        s.Cut(0.25f, 0.5f, 0.75f, 1.0f);
        EXPECT_EQ((std::vector<float>{c[0].s, c[0].t, c[1].s, c[1].t, c[2].s, c[2].t, c[3].s, c[3].t}),
                  (std::vector<float>{0.5f, 0.25f, 0.5f, 0.75f, 1.0f, 0.25f, 1.0f, 0.75f}));
        EXPECT_FLOAT_EQ(s.mCutWidth, 0.5f);
        EXPECT_FLOAT_EQ(s.mCutHeight, 0.5f);
    });
}

// ---- fades ----

class Fades : public ::testing::Test {
protected:
    // The fade is a global, so its alpha and status would otherwise carry over from one test to
    // the next.
    void SetUp() override { gFade = TFade(); }
    void TearDown() override { gFade = TFade(); }
};

// Alphas after each DoFade until the fade stops, at most `limit` frames.
std::vector<int> Steps(TRenderer* r, int limit) {
    std::vector<int> a;
    // The limit ends the loop should a fade never finish. A fade that is already inactive gives an
    // empty list.
    for (int i = 0; i < limit && gFade.mActive; ++i) {
        gFade.DoFade(r);
        a.push_back(gFade.mColour[3]);
    }
    r->DrawReset();
    return a;
}

TEST_F(Fades, CoveringAndRevealingStepByTheirSpeed) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        gFade.StartFade(eFadeToBlack, eChangeNothing);
        std::vector<int> a = Steps(r, 300);
        ASSERT_EQ(a.size(), 15u);
        // Fourteen steps of 16 make 224; the fifteenth ends on 255 rather than 240.
        EXPECT_EQ(a[13], 224);
        EXPECT_EQ(a.back(), 255);
        EXPECT_EQ(gFade.mStatus, TFade::kCovered);
        EXPECT_TRUE(gFade.Faded());

        gFade.StartFade(eFadeFromBlack, eChangeNothing);
        a = Steps(r, 300);
        ASSERT_EQ(a.size(), 15u);
        // The same steps downwards: 255 - 14 * 16 = 31, and the last one ends on 0.
        EXPECT_EQ(a[13], 31);
        EXPECT_EQ(a.back(), 0);
        EXPECT_EQ(gFade.mStatus, TFade::kRevealed);

        gFade.StartFade(eFadeToBlackSlow, eChangeNothing);
        EXPECT_EQ(Steps(r, 300).size(), 127u);

        // The slow fade left the alpha at full cover, so this one needs a fresh start. It reaches
        // 255 too, but its status stays kRunning instead of becoming kCovered.
        gFade = TFade();
        gFade.StartFade(eFadeToBlackQuiet, eChangeNothing);
        EXPECT_EQ(Steps(r, 300).back(), 255);
        EXPECT_EQ(gFade.mStatus, TFade::kRunning);
    });
}

TEST_F(Fades, TypeFourCoversAtOnceAndASuspendedFadeStandsStill) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        gFade.StartFade(eFadeCovered, eChangeNothing);
        EXPECT_EQ(gFade.mColour[3], 255);
        EXPECT_EQ(gFade.mStatus, TFade::kCovered);
        EXPECT_EQ(gFade.mActive, 0);
        // StartFade has already done the whole job, so there is no step left to take.
        EXPECT_TRUE(Steps(r, 10).empty());

        gFade = TFade();
        gFade.StartFade(eFadeToWhite, eChangeNothing);  // from alpha 0
        gFade.DoFade(r);
        gFade.DoFade(r);
        r->DrawReset();
        gFade.mSuspended = 1;
        const sceGsDrawEnv1* env = nullptr;
        // Two frames, so that a fade still moving would show up as a changed alpha. Two steps of
        // 16 gave 32, and 32/128 of 255 is about 64, inside the range checked.
        for (int frame = 0; frame < 2; ++frame) {
            RunFrame(r, [&] {
                env = r->mDrawEnv;
                // No 2D pass runs in this frame, so the test sets the blending itself before the
                // fade is drawn.
                r->SetRegisters(r->mAlpha[eAlphaBlend], ps2::gs::reg::ALPHA_1);
            });
            EXPECT_EQ(gFade.mColour[3], 32);
            const u32 px = FramePixel(env, 320, 112) & 0xFF;  // a quarter of white
            EXPECT_GT(px, 50u);
            EXPECT_LT(px, 80u);
        }
        EXPECT_TRUE(gFade.mActive);
    });
}

TEST_F(Fades, ACoveringFadeTurnsTheWholePictureItsColour) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        gFade.StartFade(eFadeToWhite, eChangeNothing);
        // More calls than the 15 steps needed; the extra ones must leave the alpha at 255.
        for (int i = 0; i < 20; ++i) gFade.DoFade(r);
        r->DrawReset();
        ASSERT_EQ(gFade.mColour[3], 255);
        const sceGsDrawEnv1* env = nullptr;
        // The fade has ended by now, yet its colour must go on covering the frame.
        RunFrame(r, [&] { env = r->mDrawEnv; });
        for (auto [x, y] : {std::pair{0u, 0u}, {639u, 0u}, {0u, 223u}, {639u, 223u}, {320u, 112u}})
            EXPECT_EQ(FramePixel(env, x, y), 0xFFFFFFu) << x << "," << y;

        // Revealing from white started while covered, blended as the 2D
        // passes leave the alpha: 63 is about half of the GS's unit 128.
        gFade.StartFade(eFadeFromWhite, eChangeNothing);
        // Twelve steps of 16 from 255 leave 63.
        for (int i = 0; i < 12; ++i) gFade.DoFade(r);
        r->DrawReset();
        EXPECT_EQ(gFade.mColour[3], 63);
        // Holds the alpha for the picture: one more step would leave 47, about 94 on screen and
        // below the range checked, where 63 gives about 125.
        gFade.mSuspended = 1;
        RunFrame(r, [&] {
            env = r->mDrawEnv;
            r->SetRegisters(r->mAlpha[eAlphaBlend], ps2::gs::reg::ALPHA_1);
        });
        const u32 px = FramePixel(env, 320, 112) & 0xFF;
        EXPECT_GT(px, 100u);
        EXPECT_LT(px, 160u);
    });
}

}  // namespace

}  // namespace sprite_test
