// The platform's strat commands from assembled scripts: the depth-haze
// record of the renderer, morph weights and the model's radius.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "Ps2/depthofhaze.h"
#include "Ps2/models.h"
#include "debugprint.h"
#include "gamedata.h"
#include "renderfixture.h"
#include "skin.h"
#include "stratcom.h"
#include "stratfixture.h"
#include "stratpool.h"
#include "streammanager.h"
#include "texture.h"

namespace stratcom_p_test {
namespace {

// Runs `code` once in a fresh strat world.
void RunOnce(const std::string& code) {
    StratWorld w;
    // The ASSERT leaves this helper only, so after a failed load the calling test still goes on to
    // its own checks. The idle loop added behind the code keeps the strat waiting instead of
    // running off the end of its script.
    ASSERT_TRUE(w.Load("type T frame 16\n" + code + "\nidle:\n wait #1\n jmp idle\nspawn T at 0 0 0\n"))
        << w.error;
    w.Start();
    w.Frame();
}

}  // namespace

// Each command runs as the first frame of a new strat, and the test then reads the record that the
// renderer's haze manager keeps between runs. Arguments travel in consecutive registers from r10,
// so a command with three values takes r10 to r12.
TEST(StratPlatformCommands, DepthHazeRecord) {
    ps2::testing::OnEE([] {
        TRenderer* r = render_test::StartRenderer();
        TDepthOfHazeManager& h = *r->mDepthOfHaze;
        using H = TDepthOfHazeManager;

        // The flags are cleared before a command whose exact flags are checked, so the equality
        // shows what that command alone has set.
        h.mFlags = 0;
        RunOnce(" mov r10, #-1\n proc DepthFogColour, r10");
        for (int i = 0; i < 3; ++i) EXPECT_EQ(h.mFogColour[i], 128) << i;
        EXPECT_EQ(h.mFogColour[3], 255);
        EXPECT_EQ(h.mFlags, u32(H::kFogPaletteStale));
        // Colour bytes are scaled to a range where 128 is full: 0xFF came back as 128 above, and
        // 0xFE gives 127 here. The top byte is not scaled, so 255 stays 255 and 0x7E stays 0x7E.
        RunOnce(" mov r10, #0x7EFEFEFE\n proc DepthFogColour, r10");
        for (int i = 0; i < 3; ++i) EXPECT_EQ(h.mFogColour[i], 127) << i;
        EXPECT_EQ(h.mFogColour[3], 0x7E);

        h.mFlags = 0;
        RunOnce(" fmov r10, #10.0\n fmov r11, #90.0\n fmov r12, #0.5\n proc DepthFogRamp, r10");
        EXPECT_EQ(h.mFogStart, 10.0f);
        EXPECT_EQ(h.mFogEnd, 90.0f);
        // The alpha does not scale to an exact half: 0.5 is stored as 63, while 1.0 below gives
        // 128. Both ends are pinned, so a different rounding in the conversion would show here.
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
        // With r13 at 0 just these two flags are set. The legacy form below passes no fourth value
        // and turns on kBlurFogOrder by itself.
        EXPECT_EQ(h.mFlags, u32(H::kDepthReferenceStale | H::kBlurPaletteStale));
        RunOnce(" fmov r10, #5.0\n fmov r11, #50.0\n fmov r12, #1.0\n proc DepthOfFieldRampLegacy, r10");
        EXPECT_TRUE(h.mFlags & H::kBlurFogOrder);
        // The three commands share one strat and one frame. All of them read from r10 on, so the
        // registers are loaded anew before each call.
        RunOnce(
            " mov r10, #1\n proc DepthOfField, r10\n fmov r10, #2.0\n fmov r11, #3.0\n"
            " proc DepthOfFieldWobble, r10\n fmov r10, #0.25\n proc DepthFogMultiplier, r10");
        EXPECT_TRUE(h.mFlags & H::kBlurOn);
        EXPECT_TRUE(h.mFlags & H::kWobbleStale);
        EXPECT_EQ(h.mWobbleAmplitude, 2.0f);
        EXPECT_EQ(h.mWobbleFrequency, 3.0f);
        EXPECT_EQ(h.mFogMultiplier, 0.25f);
        // The renderer's state outlives the strat worlds, so the manager is reset and the fog is
        // switched off at the end for whatever runs next.
        h.Reset();
        h.SwitchFog(false, r);
    });
}

TEST(StratPlatformCommands, MorphWeightsStopAtTheTargets) {
    auto f = std::make_unique<StratFixture>(1);
    CStrat& s = (*f)[0];
    model* m = HandModel(f->mHeap, 0);
    auto tmpl = std::make_unique<TMorph>();
    // The template is filled in by hand: it needs its vtable address and a shape count of three,
    // the limit that the weight commands are tested against.
    tmpl->mBase.mVtbl = ToAddr(&TMorph::kVtbl);
    tmpl->mShapeCount = 3;
    CStratModelWrapper w = Wrap(m, tmpl.get());
    s.SetMorph(&w);
    // The morph is read back from the strat's updater after SetMorph, not from the template,
    // because the commands below go through the strat.
    auto* morph = reinterpret_cast<TMorph*>(s.mUpdater);
    ASSERT_NE(morph, nullptr);
    const float* weights = FromAddr<const float>(morph->mWeights);
    MurlVar a[5];
    for (int i = 0; i < 5; ++i) a[i].f = float(i + 1);
    // Five weights on three targets: the three are written, nothing past them.
    mrl_UpdateMorph5(&s, a);
    EXPECT_EQ(morph->mPendingUpdates, 2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(weights[i], float(i + 1));
    // A weight replaces the old one and is not added to it: the first goes from 1 to 9, not to 10.
    a[0].f = 9.0f;
    mrl_UpdateMorph1(&s, a);
    EXPECT_EQ(weights[0], 9.0f);
    EXPECT_EQ(weights[1], 2.0f);
    // Radius of the model in the first slot; none without a model.
    MurlVar r;
    mrl_GetModelBoundingSphereRadius(&s, &r, a);
    EXPECT_EQ(r.f, 4.0f);
    // FreeSkin takes away both the morph and the model, so the next two calls must cope with a
    // strat that has neither.
    s.FreeSkin();
    mrl_UpdateMorph2(&s, a);  // no morph: nothing to write
    // The result starts at 1 so that the 0 expected below can come only from the command writing
    // its answer.
    r.f = 1.0f;
    mrl_GetModelBoundingSphereRadius(&s, &r, a);
    EXPECT_EQ(r.f, 0.0f);
}

// ---- materials ----

namespace {

// A strat that takes the hand material model (or none) and then, in the
// same frame, makes one call with world slots 11-13 in r10-r12; a
// function's result goes to world slot 20.
class MaterialWorld {
public:
    // The order of use matters. The constructor loads the script and puts the wrapped model in
    // slot 10, the test then fills slots 11 to 13, and Run starts the strat, which reads the slots
    // in its first frame. A slot set after Run would come too late for the call.
    MaterialWorld(const std::string& call, bool withModel = true) {
        ok = w.Load(
            "type T frame 16\n ld r13, world[#10]\n proc SetModel, r13\n"
            " ld r10, world[#11]\n ld r11, world[#12]\n ld r12, world[#13]\n" +
            call + "\nidle:\n wait #1\n jmp idle\nspawn T at 0 0 0\n");
        // The heap belongs to the loaded WAD. After a failed load heap and source stay null, so a
        // test has to check ok before it calls Text or looks at the source.
        if (!ok) return;
        heap = w.Wad()->Heap();
        source = withModel ? HandMaterialModel(heap) : nullptr;
        // Without a model the strat still gets a real wrapper, but one around null. The script is
        // therefore the same in both cases, and the call under test meets a strat whose model is
        // missing.
        w.World(10).u = ToAddr(NewWrap(heap, source, nullptr));
        if (source)
            before.assign(reinterpret_cast<u8*>(source), reinterpret_cast<u8*>(source) + source->mSize);
    }
    // A script string in the WAD's memory.
    u32 Text(const char* t) {
        char* p = static_cast<char*>(heap->Allocate(u32(std::strlen(t)) + 1, false));
        std::strcpy(p, t);
        return ToAddr(p);
    }
    // Starts the world and runs one frame, enough for SetModel and the one call. The strat then
    // idles, so the returned pointer can still be examined while this object lives.
    CStrat* Run() {
        w.Start();
        w.Frame();
        return w.Find("T");
    }
    // Compares the whole block with the bytes saved by the constructor, so a write anywhere in the
    // shared model is found. It needs a source, which is null when the world was made without a
    // model.
    bool SourceUnchanged() const { return std::memcmp(source, before.data(), before.size()) == 0; }

    StratWorld w;
    bool ok = false;
    TDynamicMemoryManager* heap = nullptr;
    model* source = nullptr;
    std::vector<u8> before;
};

// The cast is unchecked: active material 0 must hold a texture composition, as the one named Skin
// does, and the layer must exist. Material 1 cannot be looked at through this helper.
TCompositionLayer& LayerOf(const model* m, int layer) {
    const auto* c = static_cast<const TTextureComposition*>(m->Overrides()->Active(0)->Texture());
    return FromAddr<TCompositionLayer>(c->mLayers)[layer];
}

// Compares just as many bytes as the list holds, so the caller decides whether the fourth byte
// takes part.
bool Bytes(const u8* got, std::initializer_list<int> want) {
    int i = 0;
    for (int v : want)
        if (got[i++] != v) return false;
    return true;
}

}  // namespace

// Every changing command works on the strat's own copy of its model, whose
// draw records draw the changed materials; the shared model is untouched.
TEST(StratMaterialCommands, ChangesGoToTheStratsOwnCopy) {
    // One row is one call: the name goes to slot 11, b and c go to slots 12 and 13, and time
    // becomes the game time before the strat runs. The check then looks at the model the strat
    // ends up with.
    struct Case {
        const char* proc;
        const char* name;
        MurlVar b, c;
        float time;
        std::function<bool(const model*)> check;
    };
    // A world slot is raw bits, and each command decides whether it reads an integer or a float.
    // These two helpers make the choice visible in the table; an integer 1 where a float is read
    // would be a tiny number, not 1.0.
    auto i = [](i32 v) {
        MurlVar m;
        m.i = v;
        return m;
    };
    auto f = [](float v) {
        MurlVar m;
        m.f = v;
        return m;
    };
    const float pi = MathLib::gPI;
    const Case cases[] = {
        {"MaterialChangeColour",
         "Skin",
         i(0x7F332211),
         {},
         0,
         [](const model* m) {
             // The packed colour is taken from the low byte up: 0x7F332211 gives 0x11, 0x22, 0x33.
             // Its top byte is dropped, so the alpha stays at 40 and does not become 0x7F.
             return Bytes(m->Overrides()->Active(0)->mColour, {0x11, 0x22, 0x33, 40});
         }},
        {"MaterialChangeAlpha",
         "Skin",
         f(0.5f),
         {},
         0,
         [](const model* m) {
             // Alpha is scaled so that 1.0 is 128: 0.5 gives 64 here and 0.25 gives 32 for the
             // layer further down. The three colour bytes must stay as they were.
             return Bytes(m->Overrides()->Active(0)->mColour, {10, 20, 30, 64});
         }},
        {"MaterialChangeAlpha",
         "Glow",
         f(1.0f),
         {},
         0,
         [](const model* m) { return m->Overrides()->Active(1)->mColour[3] == 128; }},
        {"MaterialChangeSelfIllumination",
         "Skin",
         i(i32(0xAABBCCDD)),
         {},
         0,
         [](const model* m) {
             // Same byte order as the colour, with the top byte 0xAA ignored: the fourth byte
             // keeps its 4.
             return Bytes(m->Overrides()->Active(0)->mSelfIllumination, {0xDD, 0xCC, 0xBB, 4});
         }},
        {"MaterialTextureAlpha", "Skin", i(1), f(0.25f), 0,
         [](const model* m) { return LayerOf(m, 1).mColour[3] == 32 && LayerOf(m, 0).mColour[3] == 128; }},
        {"MaterialTextureOffsetU", "Skin", i(0), f(0.75f), 0,
         [](const model* m) { return LayerOf(m, 0).mUOffset == 0.75f && LayerOf(m, 0).mU == 0.0f; }},
        {"MaterialTextureOffsetV", "Skin", i(0), f(0.25f), 0,
         [](const model* m) { return LayerOf(m, 0).mVOffset == 0.25f && LayerOf(m, 0).mV == 0.0f; }},
        {"MaterialTextureOffsetRotation", "Skin", i(0), f(1024.0f), 0,
         [=](const model* m) {
             // Script angles count 4096 to a full turn, so 1024 is a quarter turn, pi / 2. Setting
             // an offset or a rotation also stops the movement, which is why the rate is expected
             // to be zero in these rows.
             return std::fabs(LayerOf(m, 0).mRotation - pi / 2) < 1e-6f &&
                    LayerOf(m, 0).mRotationRate == 0.0f;
         }},
        // At time 10 from rate 0.1 to 0.3 on offset 0.5: the shown 1.5 stays.
        {"MaterialTextureScrollRateU", "Skin", i(0), f(0.3f), 10.0f,
         [](const model* m) {
             // The position shown is offset plus rate times game time: 0.5 + 0.1 x 10 = 1.5. With
             // the new rate the offset has to be 1.5 - 0.3 x 10 = -1.5, or the texture would jump
             // at the moment of the change.
             const TCompositionLayer& l = LayerOf(m, 0);
             return std::fabs(l.mUOffset + 1.5f) < 1e-5f && l.mU == 0.3f;
         }},
        {"MaterialTextureScrollRateV", "Skin", i(0), f(0.0f), 10.0f,
         [](const model* m) {
             // With a rate of 0 the offset alone has to give the position, so it takes over the
             // 2.0 shown at time 10 and the texture stops where it is.
             return std::fabs(LayerOf(m, 0).mVOffset - 2.0f) < 1e-5f && LayerOf(m, 0).mV == 0;
         }},
        {"MaterialTextureScrollRateRotation", "Skin", i(0), f(4096.0f), 2.0f,
         [=](const model* m) {
             // 4096 units make a rate of 2 pi. At time 2 the new offset is 1 - 4 pi, and adding 2
             // pi x 2 gives a rotation of 1.0, so the angle shown does not jump either.
             const TCompositionLayer& l = LayerOf(m, 0);
             return std::fabs(l.mRotationRate - 2 * pi) < 1e-5f &&
                    std::fabs(l.mRotation - (0.5f - 2 * pi) * 2.0f) < 1e-5f;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proc + std::string(" ") + c.name);
        MaterialWorld mw(std::string(" proc ") + c.proc + ", r10");
        ASSERT_TRUE(mw.ok) << mw.w.error;
        mw.w.World(11).u = mw.Text(c.name);
        mw.w.World(12) = c.b;
        mw.w.World(13) = c.c;
        // The time has to be set before Run, because the scroll rate commands work out the new
        // offset from the game time at the moment of the call.
        GameData.mGameTime = c.time;
        CStrat* s = mw.Run();
        ASSERT_NE(s, nullptr);
        const model* own = s->mModel;
        ASSERT_NE(own, mw.source);
        EXPECT_TRUE(own->mFlags & model::kPrivateCopy);
        EXPECT_TRUE(c.check(own));
        // Draw record k must point at the copy's active material k. If it still pointed into the
        // shared model, the change would be stored but never drawn.
        for (int k = 0; k < 2; ++k) EXPECT_EQ(own->Begin()[k].Material(), own->Overrides()->Active(k)) << k;
        EXPECT_TRUE(mw.SourceUnchanged());
    }
    // The game time is global, so it goes back to zero for the tests that follow.
    GameData.mGameTime = 0.0f;
}

// A change copies the named record and starts its animation now, in the
// copy only; names match exactly.
TEST(StratMaterialCommands, ChangeCopiesTheNamedRecordAndRestartsItsAnimation) {
    MaterialWorld mw(" proc MaterialChange, r10");
    ASSERT_TRUE(mw.ok) << mw.w.error;
    mw.w.World(11).u = mw.Text("Skin");
    mw.w.World(12).u = mw.Text("Gold");
    GameData.mGameTime = 10.0f;
    const model* own = mw.Run()->mModel;
    const material& m = *own->Overrides()->Active(0);
    // These are the values of the Gold record, now in the active material that belongs to Skin.
    EXPECT_TRUE(Bytes(m.mColour, {200, 150, 100, 128}));
    const auto* inst = static_cast<const TTextureAnimationInstance*>(m.Texture());
    // The subtraction is unsigned: an address below the copy wraps to a very large number, so the
    // single comparison with mSize rules out both sides of the block.
    const u32 at = ToAddr(inst) - ToAddr(own);
    EXPECT_LT(at, own->mSize);  // the copy's own instance
    EXPECT_EQ(inst->mStartTime, 10.0f);
    EXPECT_TRUE(mw.SourceUnchanged());
    GameData.mGameTime = 0.0f;
}

// Unknown names, a name differing in letter case, layers that are not
// there, a material without a composed texture and a strat without a model
// change nothing; an unknown material makes no copy.
TEST(StratMaterialCommands, WhatIsNotThereChangesNothing) {
    struct Case {
        const char* call;
        const char* a;
        const char* b;  // a second name, or null for the int 5
        bool copied;
    };
    // The last three rows name a material that can be changed, so the copy is made before the
    // layer turns out to be unusable. Skin has no layer 5, and Glow has no composed texture. In
    // the first four rows a name fails, and the strat keeps the shared model.
    const Case cases[] = {
        {"proc MaterialChangeColour, r10", "Nope", nullptr, false},
        {"proc MaterialChange, r10", "skin", "Gold", false},
        {"proc MaterialChange, r10", "Skin", "Nope", false},
        {"proc MaterialChange, r10", "Gold", "Skin", false},  // not overrideable
        {"proc MaterialTextureAlpha, r10", "Skin", nullptr, true},
        {"proc MaterialTextureOffsetU, r10", "Glow", nullptr, true},
        {"proc MaterialTextureScrollRateV, r10", "Skin", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + c.a);
        MaterialWorld mw(std::string(" ") + c.call);
        ASSERT_TRUE(mw.ok) << mw.w.error;
        mw.w.World(11).u = mw.Text(c.a);
        if (c.b)
            mw.w.World(12).u = mw.Text(c.b);
        else
            mw.w.World(12).i = 5;
        // A value of 0.5 makes a mistaken write visible when the layers are compared.
        mw.w.World(13).f = 0.5f;
        const model* own = mw.Run()->mModel;
        EXPECT_EQ(own != mw.source, c.copied);
        // The copy's active materials and layers are the source's.
        const TMaterialOverrides& o = *own->Overrides();
        const TMaterialOverrides& src = *mw.source->Overrides();
        // Only ranges of plain values are compared. Whole blocks would differ even without a
        // change, since a copy's internal addresses point into the copy.
        EXPECT_EQ(std::memcmp(o.Active(0)->mColour, src.Active(0)->mColour, 8), 0);
        EXPECT_EQ(std::memcmp(o.Active(1)->mColour, src.Active(1)->mColour, 8), 0);
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(std::memcmp(&LayerOf(own, k).mU, &LayerOf(mw.source, k).mU, 40), 0) << k;
        EXPECT_TRUE(mw.SourceUnchanged());
    }
    for (const char* call : {"proc MaterialChangeColour, r10", "proc MaterialTextureOffsetU, r10",
                             "proc MaterialChange, r10", "proc ListMaterials, r10"}) {
        MaterialWorld mw(std::string(" ") + call, false);
        ASSERT_TRUE(mw.ok) << mw.w.error;
        // Both slots hold a valid name, so MaterialChange gets two usable strings and the missing
        // model is the one thing that can stop it.
        mw.w.World(11).u = mw.w.World(12).u = mw.Text("Skin");
        EXPECT_EQ(mw.Run()->mModel, nullptr) << call;
    }
}

TEST(StratMaterialCommands, ExistsAndLoopCountAnswer) {
    struct Case {
        const char* call;
        const char* name;
        i32 layer;
        float time;
        bool withModel;
        i32 want;
    };
    // MaterialExists ignores letter case, unlike the change commands, but wants the whole name:
    // "Gol" does not find "Gold". The loop count rounds down: at 1.05 the animation has run 0.05 x
    // 60 = 3 ticks, less than one pass of 4 frames, so the answer is 0. The answer -1 means there
    // is nothing to count, so it must not be confused with 0.
    const Case cases[] = {
        {"MaterialExists", "GOLD", 0, 0, true, 1},
        {"MaterialExists", "glow", 0, 0, true, 1},
        {"MaterialExists", "Gol", 0, 0, true, 0},
        {"MaterialExists", "Gold", 0, 0, false, 0},
        // (2.0 - 1.0) x 60 ticks over 4 frames.
        {"MaterialTextureLoopCount", "Skin", 1, 2.0f, true, 15},
        {"MaterialTextureLoopCount", "Skin", 1, 1.05f, true, 0},
        {"MaterialTextureLoopCount", "Skin", 0, 2.0f, true, -1},
        {"MaterialTextureLoopCount", "Skin", 2, 2.0f, true, -1},
        {"MaterialTextureLoopCount", "Skin", -1, 2.0f, true, -1},
        {"MaterialTextureLoopCount", "Glow", 0, 2.0f, true, -1},
        {"MaterialTextureLoopCount", "Gold", 0, 2.0f, true, -1},
        {"MaterialTextureLoopCount", "Skin", 1, 2.0f, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + c.name + " " + std::to_string(c.layer));
        MaterialWorld mw(std::string(" func r14, ") + c.call + ", r10\n st world[#20], r14", c.withModel);
        ASSERT_TRUE(mw.ok) << mw.w.error;
        mw.w.World(11).u = mw.Text(c.name);
        mw.w.World(12).i = c.layer;
        // No row expects 99, so a function that fails to answer cannot pass by accident.
        mw.w.World(20).i = 99;
        GameData.mGameTime = c.time;
        mw.Run();
        EXPECT_EQ(mw.w.World(20).i, c.want);
    }
    // An animation without frames has no loops to count.
    MaterialWorld mw(" func r14, MaterialTextureLoopCount, r10\n st world[#20], r14");
    ASSERT_TRUE(mw.ok) << mw.w.error;
    mw.w.World(11).u = mw.Text("Skin");
    mw.w.World(12).i = 1;
    // The frame count is cleared in the source after the constructor has saved its bytes, so
    // SourceUnchanged is of no use for this world. The function has to answer -1 here and must not
    // divide by the count.
    const auto* inst = FromAddr<TTextureAnimationInstance>(LayerOf(mw.source, 1).mTexture);
    FromAddr<TTextureAnimation>(inst->mAnimation)->mFrameCount = 0;
    GameData.mGameTime = 2.0f;
    mw.Run();
    EXPECT_EQ(mw.w.World(20).i, -1);
    GameData.mGameTime = 0.0f;
}

TEST(StratMaterialCommands, ListMaterialsPrintsEveryName) {
    // The sink is a lambda without captures, so the string it appends to has to be static.
    static std::string text;
    MaterialWorld mw(" proc ListMaterials, r10");
    ASSERT_TRUE(mw.ok) << mw.w.error;
    // Being static, the string keeps its text if the test is repeated in one process. Clearing it
    // just before the sink is set leaves only what the strat prints.
    text.clear();
    SetDebugSink([](const char* t) { text += t; });
    CStrat* s = mw.Run();
    char header[96];
    std::snprintf(header, sizeof header, "\nMaterials for \"T\" (model - \"0x%X\") that Murl knows about:\n",
                  ToAddr(s->mModel));
    // Gold is listed as well, although it cannot be overridden: the list covers all the names and
    // not just the first two.
    EXPECT_EQ(text, std::string(header) + "  \"Skin\"\n  \"Glow\"\n  \"Gold\"\n\n");
    // Listing reads only, so the strat still has the shared model and no copy.
    EXPECT_EQ(s->mModel, mw.source);
    SetDebugSink(nullptr);
}

// A copy's overrides are its own: the record, the active materials its draw
// records use, the named records and the composed and animated textures
// in the block; textures outside it stay shared. Overrides outside the
// block refuse the copy.
TEST(MaterialOverrides, ACopyOwnsItsOverridesAndTheirTextures) {
    auto f = std::make_unique<StratFixture>(1);
    model* m = HandMaterialModel(f->mHeap);
    // This texture lies outside the model's memory block. Both the active and the named record 1
    // point at it, so the test can tell shared textures from copied ones.
    static TTextureNone outside{};
    m->Overrides()->Active(1)->mTexture = ToAddr(&outside);
    m->Overrides()->Material(1)->mTexture = ToAddr(&outside);
    // With false, the first request hands out the model itself. The second request for the same
    // model makes the copy that the rest of the test examines.
    EXPECT_EQ(GetSkinModel(f->mHeap, m, false), m);
    model* c = GetSkinModel(f->mHeap, m, false);
    ASSERT_NE(c, nullptr);
    const u32 lo = ToAddr(c), hi = lo + c->mSize;
    auto inCopy = [&](u32 a) { return a >= lo && a < hi; };
    const TMaterialOverrides& o = *c->Overrides();
    EXPECT_TRUE(inCopy(c->mOverrides));
    EXPECT_EQ(o.mOverrideableCount, 2);
    EXPECT_EQ(o.mNameCount, 3);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(c->Begin()[k].Material(), o.Active(k)) << k;
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(inCopy(ToAddr(o.Material(k)))) << k;
    string32 gold;
    gold.Set("Gold");
    // Gold sits at index 2, behind the two overrideable materials. The search through all names
    // finds it, while the search for overrideable names stops before it and answers -1.
    EXPECT_EQ(o.GetIndex(gold), 2);
    EXPECT_EQ(o.GetOverrideableIndex(gold), -1);
    const auto* comp = static_cast<const TTextureComposition*>(o.Active(0)->Texture());
    EXPECT_TRUE(inCopy(ToAddr(comp)));
    // In the source the named record and the active material use the same composition. The copy
    // has to keep that sharing and point both at its one new composition.
    EXPECT_EQ(o.Material(0)->mTexture, ToAddr(comp));
    EXPECT_TRUE(inCopy(comp->mLayers));
    const u32 inst = FromAddr<TCompositionLayer>(comp->mLayers)[1].mTexture;
    EXPECT_TRUE(inCopy(inst));
    EXPECT_EQ(o.Material(2)->mTexture, inst);
    EXPECT_EQ(o.Active(1)->mTexture, ToAddr(&outside));
    EXPECT_EQ(o.Material(1)->mTexture, ToAddr(&outside));
    // Overrides that leave the block: no copy.
    model* bad = HandMaterialModel(f->mHeap);
    // The active list now points at the heap manager, outside the model's block, so it cannot be
    // moved along with a copy.
    bad->Overrides()->mActive = ToAddr(f->mHeap);
    EXPECT_EQ(GetSkinModel(f->mHeap, bad, true), nullptr);
    DeleteSkinModel(c);
}

// Both slots of a two-model strat are made its own, whichever of them
// already is: the shared model is never written. A model made the strat's
// own goes back to the heap when the strat takes another model.
TEST(StratMaterialCommands, BothSlotsAreOwnedAndAnOwnCopyIsReleased) {
    auto f = std::make_unique<StratFixture>(1);
    CStrat& s = f->operator[](0);
    model* source = HandMaterialModel(f->mHeap);
    const std::vector<u8> before(reinterpret_cast<u8*>(source),
                                 reinterpret_cast<u8*>(source) + source->mSize);
    // Eight bytes hold the four letters and the closing zero. The strings come from the fixture's
    // heap because the commands take them as console addresses.
    char* skin = static_cast<char*>(f->mHeap->Allocate(8, false));
    std::strcpy(skin, "Skin");
    char* gold = static_cast<char*>(f->mHeap->Allocate(8, false));
    std::strcpy(gold, "Gold");
    MurlVar a[2];
    a[0].u = ToAddr(skin);
    // The two rounds swap which slot already has a copy, so a command that stops after finding one
    // owned model fails in one of them.
    for (bool firstOwned : {true, false}) {
        SCOPED_TRACE(firstOwned);
        model* copy = GetSkinModel(f->mHeap, source, true);
        s.mModel = firstOwned ? copy : source;
        s.mModel2 = firstOwned ? source : copy;
        a[1].u = 0x00030201;
        // The colour is changed first, which makes both models the strat's own, and MaterialChange
        // then runs on models that already are. The final colour must be Gold's in both slots.
        mrl_MaterialChangeColour(&s, a);
        a[1].u = ToAddr(gold);
        mrl_MaterialChange(&s, a);
        for (model* m : {s.mModel, s.mModel2}) {
            ASSERT_NE(m, source);
            EXPECT_TRUE(m->mFlags & model::kPrivateCopy);
            const material& act = *m->Overrides()->Active(0);
            EXPECT_TRUE(Bytes(act.mColour, {200, 150, 100, 128}));
            // Each takes the record, and so the animation, of its own block.
            EXPECT_LT(act.mTexture - ToAddr(m), m->mSize);
        }
        EXPECT_EQ(std::memcmp(source, before.data(), before.size()), 0);
        // Gives both models back, so the next round starts from a strat without any.
        s.FreeSkin();
    }
    // One model of its own: released when the strat takes another (copies
    // are freed some heap updates later).
    auto settle = [&] {
        for (int i = 0; i < 3; ++i) f->mHeap->Update();
    };
    // Copies freed by the loop above may still be waiting for release. They have to be gone before
    // the free bytes are measured, or the comparison at the end would count them.
    settle();
    const u32 freeBytes = f->mHeap->GetFreeBytes();
    s.mModel = source;
    s.mModel2 = nullptr;
    a[1].u = 0x00030201;
    mrl_MaterialChangeColour(&s, a);
    ASSERT_NE(s.mModel, source);
    EXPECT_LT(f->mHeap->GetFreeBytes(), freeBytes);
    CStratModelWrapper w = Wrap(source, nullptr);
    s.SetModel(&w);
    EXPECT_EQ(s.mModel, source);
    settle();
    // The count has to match exactly: the copy made by the colour change is back in the heap, and
    // taking the shared model again has used no memory.
    EXPECT_EQ(f->mHeap->GetFreeBytes(), freeBytes);
}

}  // namespace stratcom_p_test
