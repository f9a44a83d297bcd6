// The platform's strat commands from assembled scripts: the depth-haze
// record of the renderer, morph weights and the model's radius.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Ps2/depthofhaze.h"
#include "Ps2/models.h"
#include "renderfixture.h"
#include "skin.h"
#include "stratcom.h"
#include "stratfixture.h"
#include "stratpool.h"

namespace {

// Runs `code` once in a fresh strat world.
void RunOnce(const std::string& code) {
    StratWorld w;
    ASSERT_TRUE(w.Load("type T frame 16\n" + code + "\nidle:\n wait #1\n jmp idle\nspawn T at 0 0 0\n"))
        << w.error;
    w.Start();
    w.Frame();
}

}  // namespace

TEST(StratPlatformCommands, DepthHazeRecord) {
    render_test::OnEE([] {
        TRenderer* r = render_test::StartRenderer();
        TDepthOfHazeManager& h = *r->mDepthOfHaze;
        using H = TDepthOfHazeManager;

        h.mFlags = 0;
        RunOnce(" mov r10, #-1\n proc DepthFogColour, r10");
        for (int i = 0; i < 3; ++i) EXPECT_EQ(h.mFogColour[i], 128) << i;
        EXPECT_EQ(h.mFogColour[3], 255);
        EXPECT_EQ(h.mFlags, u32(H::kFogPaletteStale));
        RunOnce(" mov r10, #0x7EFEFEFE\n proc DepthFogColour, r10");
        for (int i = 0; i < 3; ++i) EXPECT_EQ(h.mFogColour[i], 127) << i;
        EXPECT_EQ(h.mFogColour[3], 0x7E);

        h.mFlags = 0;
        RunOnce(" fmov r10, #10.0\n fmov r11, #90.0\n fmov r12, #0.5\n proc DepthFogRamp, r10");
        EXPECT_EQ(h.mFogStart, 10.0f);
        EXPECT_EQ(h.mFogEnd, 90.0f);
        EXPECT_EQ(h.mFogAlpha, 63);
        EXPECT_EQ(h.mFlags, u32(H::kDepthReferenceStale | H::kFogPaletteStale));
        RunOnce(" fmov r10, #10.0\n fmov r11, #90.0\n fmov r12, #1.0\n proc DepthFogRamp, r10");
        EXPECT_EQ(h.mFogAlpha, 128);

        // Fog on points the renderer's quick fog at the manager's table.
        RunOnce(" mov r10, #1\n proc DepthFog, r10");
        EXPECT_TRUE(h.mFlags & H::kFogOn);
        EXPECT_EQ(r->mQuickFog, h.mQuickFog);
        RunOnce(" mov r10, #0\n proc DepthFog, r10");
        EXPECT_FALSE(h.mFlags & H::kFogOn);
        EXPECT_NE(r->mQuickFog, h.mQuickFog);

        h.mFlags = 0;
        RunOnce(
            " fmov r10, #5.0\n fmov r11, #50.0\n fmov r12, #1.0\n mov r13, #0\n proc DepthOfFieldRamp, r10");
        EXPECT_EQ(h.mBlurStart, 5.0f);
        EXPECT_EQ(h.mBlurEnd, 50.0f);
        EXPECT_EQ(h.mBlurAlpha, 128);
        EXPECT_EQ(h.mFlags, u32(H::kDepthReferenceStale | H::kBlurPaletteStale));
        RunOnce(" fmov r10, #5.0\n fmov r11, #50.0\n fmov r12, #1.0\n proc DepthOfFieldRampLegacy, r10");
        EXPECT_TRUE(h.mFlags & H::kBlurFogOrder);
        RunOnce(
            " mov r10, #1\n proc DepthOfField, r10\n fmov r10, #2.0\n fmov r11, #3.0\n"
            " proc DepthOfFieldWobble, r10\n fmov r10, #0.25\n proc DepthFogMultiplier, r10");
        EXPECT_TRUE(h.mFlags & H::kBlurOn);
        EXPECT_TRUE(h.mFlags & H::kWobbleStale);
        EXPECT_EQ(h.mWobbleAmplitude, 2.0f);
        EXPECT_EQ(h.mWobbleFrequency, 3.0f);
        EXPECT_EQ(h.mFogMultiplier, 0.25f);
        h.Reset();
        h.SwitchFog(false, r);
    });
}

TEST(StratPlatformCommands, MorphWeightsStopAtTheTargets) {
    auto f = std::make_unique<StratFixture>(1);
    CStrat& s = (*f)[0];
    model* m = HandModel(f->mHeap, 0);
    auto tmpl = std::make_unique<TMorph>();
    tmpl->mBase.mVtbl = ToAddr(&TMorph::kVtbl);
    tmpl->mShapeCount = 3;
    CStratModelWrapper w = Wrap(m, tmpl.get());
    s.SetMorph(&w);
    auto* morph = reinterpret_cast<TMorph*>(s.mUpdater);
    ASSERT_NE(morph, nullptr);
    const float* weights = FromAddr<const float>(morph->mWeights);
    MurlVar a[5];
    for (int i = 0; i < 5; ++i) a[i].f = float(i + 1);
    // Five weights on three targets: the three are written, nothing past them.
    mrl_UpdateMorph5(&s, a);
    EXPECT_EQ(morph->mPendingUpdates, 2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(weights[i], float(i + 1));
    a[0].f = 9.0f;
    mrl_UpdateMorph1(&s, a);
    EXPECT_EQ(weights[0], 9.0f);
    EXPECT_EQ(weights[1], 2.0f);
    // Radius of the model in the first slot; none without a model.
    MurlVar r;
    mrl_GetModelBoundingSphereRadius(&s, &r, a);
    EXPECT_EQ(r.f, 4.0f);
    s.FreeSkin();
    mrl_UpdateMorph2(&s, a);  // no morph: nothing to write
    r.f = 1.0f;
    mrl_GetModelBoundingSphereRadius(&s, &r, a);
    EXPECT_EQ(r.f, 0.0f);
}
