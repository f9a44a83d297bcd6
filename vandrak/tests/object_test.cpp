// Drawable objects, models, maps, the sky dome and object lighting, checked
// on WADs written by mkwad and on the pictures the GS draws.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "Ps2/baseobj_p.h"
#include "Ps2/models.h"
#include "Ps2/vucodemgr.h"
#include "baseobj.h"
#include "dynamicmemorymanager.h"
#include "map.h"
#include "renderfixture.h"
#include "scene.h"
#include "skin.h"
#include "skydome.h"

namespace {

using namespace render_test;
using MathLib::Matrix;
using MathLib::Vec4f;

u32 Rgb(u32 r, u32 g, u32 b) { return r | g << 8 | b << 16; }

// A square facing the camera (-z), half size a, centred on (cx, cy, z).
mkwad::MeshMaterial Square(float cx, float cy, float z, float a, i32 r, i32 g, i32 b, bool transparent = false,
                           u8 alpha = 128) {
    mkwad::MeshMaterial m;
    m.transparent = transparent;
    m.colour[3] = alpha;
    m.strips.push_back({{cx - a, cy + a, z, 0, 0, {r, g, b}},
                        {cx - a, cy - a, z, 0, 1, {r, g, b}},
                        {cx + a, cy + a, z, 1, 0, {r, g, b}},
                        {cx + a, cy - a, z, 1, 1, {r, g, b}}});
    return m;
}

mkwad::MeshModel OneMaterial(const mkwad::MeshMaterial& m) {
    mkwad::MeshModel model;
    model.materials.push_back(m);
    return model;
}

// WAD images written by mkwad and loaded (decoded and relocated) in console memory.
class Scene {
public:
    mkwad::ModelOffsets Add(const mkwad::MeshModel& m) {
        mkwad::ModelOffsets o;
        std::string why;
        EXPECT_TRUE(mkwad::AddModel(img_, m, &o, &why)) << why;
        return o;
    }
    u32 AddMap(const mkwad::MapDesc& m) {
        u32 at = 0;
        std::string why;
        EXPECT_TRUE(mkwad::AddMap(img_, m, &at, &why)) << why;
        return at;
    }
    void Load() { wad_ = std::make_unique<LoadedWad>(mkwad::Build(img_.Contents())); }
    template <typename T>
    T* At(u32 offset) {
        return wad_->At<T>(offset);
    }

private:
    mkwad::Image img_;
    std::unique_ptr<LoadedWad> wad_;
};

// A frame whose drawers `draw` adds, the deferred objects drawn at the
// view's end; returns the frame's draw environment.
const sceGsDrawEnv1* Frame(TRenderer* r, const std::function<void()>& draw) {
    const sceGsDrawEnv1* env = nullptr;
    RunFrame(r, [&] {
        env = r->mDrawEnv;
        draw();
        GameData.mView->End(r);
    });
    return env;
}

u32 PixelAt(const sceGsDrawEnv1* env, float x, float y, float z) {
    float px, py;
    Project(x, y, z, px, py);
    return FramePixel(env, u32(px), u32(py));
}

void PlaceCamera(float x, float y, float z) {
    GameData.mCamera->mPlacement = Matrix::_identity;
    GameData.mCamera->mPlacement.SetRow(3, Vec4f(x, y, z, 1));
    GameData.mCamera->Setup();
}

// ---- drawable objects ----

TEST(Objects, AnOpaqueModelDrawsItsColourAndAnObjectOutsideTheViewIsCulled) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        Scene s;
        const auto o = s.Add(OneMaterial(Square(0, 0, 0, 2, 200, 40, 10)));
        s.Load();
        baseobj obj(nullptr);
        obj.SetModel(s.At<model>(o.model));
        obj.mMatrix.SetRow(3, Vec4f(0, 0, 20, 1));
        const auto* env = Frame(r, [&] { obj.Draw(r); });
        EXPECT_EQ(PixelAt(env, 0, 0, 20), Rgb(200, 40, 10));
        EXPECT_TRUE(obj.mFlags & baseobj::kDrawn);
        EXPECT_NEAR(obj.mDepth, 20.0f - s.At<model>(o.model)->mSphere.w, 1e-3f);

        obj.mMatrix.SetRow(3, Vec4f(0, 0, -20, 1));  // behind the camera
        Frame(r, [&] { obj.Draw(r); });
        EXPECT_FALSE(obj.mFlags & baseobj::kDrawn);
    });
}

TEST(Objects, WithoutAModelTheDepthIsRecordedAndNothingEmitted) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        baseobj obj(nullptr);
        obj.mMatrix.SetRow(3, Vec4f(0, 0, 30, 1));
        RunFrame(r, [&] {
            const u32 before = r->mPacket.Used();
            obj.Draw(r);
            EXPECT_EQ(r->mPacket.Used(), before);
        });
        EXPECT_TRUE(obj.mFlags & baseobj::kDrawn);
        EXPECT_NEAR(obj.mDepth, 29.0f, 1e-4f);  // radius 1
    });
}

TEST(Objects, OverlappingTransparentQuadsBlendFarThenNear) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        Scene s;
        const auto nearM = s.Add(OneMaterial(Square(0, 0, 0, 2, 0, 200, 0, true, 64)));
        const auto farM = s.Add(OneMaterial(Square(0, 0, 0, 8, 200, 0, 100, true, 96)));
        s.Load();
        baseobj nearO(nullptr), farO(nullptr);
        nearO.SetModel(s.At<model>(nearM.model));
        farO.SetModel(s.At<model>(farM.model));
        nearO.mMatrix.SetRow(3, Vec4f(0, 0, 10, 1));
        farO.mMatrix.SetRow(3, Vec4f(0, 0, 20, 1));
        // The near one is drawn first: deferral puts it last.
        const auto* env = Frame(r, [&] {
            nearO.Draw(r);
            farO.Draw(r);
        });
        auto blend = [](u32 src, u32 dst, u32 a) { return u32(((i32(src) - i32(dst)) * i32(a) >> 7) + i32(dst)); };
        const u32 fr = blend(200, 0, 96), fg = blend(0, 0, 96), fb = blend(100, 0, 96);
        const u32 want = Rgb(blend(0, fr, 64), blend(200, fg, 64), blend(0, fb, 64));
        const u32 got = PixelAt(env, 0, 0, 10);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(double(got >> (8 * k) & 0xFF), double(want >> (8 * k) & 0xFF), 1.0);
        // Only the far one beyond the near one's edge.
        EXPECT_EQ(PixelAt(env, 6, 0, 20), Rgb(fr, fg, fb));
    });
}

TEST(Objects, DeferKeepsNonIncreasingDepthWithEqualDepthsNewestFirst) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        RunFrame(r, [&] {
            r->mView.mBucketScale = 0.0f;  // everything in bucket 0
            baseobj a(nullptr), b(nullptr), c(nullptr);
            a.mDepth = 10, b.mDepth = 10, c.mDepth = 5;
            a.Defer(r);
            b.Defer(r);
            c.Defer(r);
            baseobjbase* at = r->mView.mBuckets[0];
            EXPECT_EQ(at, &b);
            EXPECT_EQ(at = at->DeferLink(), &a);
            EXPECT_EQ(at = at->DeferLink(), &c);
            EXPECT_EQ(at->DeferLink(), nullptr);
            r->mView.mBuckets[0] = nullptr;
        });
    });
}

// The CALL tags the frame's chain holds, with the quadword each carries.
std::vector<ChainTag> Calls(const TRenderer* r) {
    std::vector<ChainTag> out;
    for (const ChainTag& t : WalkChain(r->mPacket.mBase, r->mPacket.mWrite))
        if (t.id == 5) out.push_back(t);
    return out;
}
u32 Word(const ChainTag& t, int i) {
    u32 w;
    std::memcpy(&w, t.data + 4 * i, 4);
    return w;
}

TEST(Objects, StatePacketsOnlyOnChangeAndTheDistanceTestIsStrict) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        GameData.mView->mFlags |= TView::kOwnProjectionScale;
        GameData.mView->mProjectionScale = 1.0f;
        Scene s;
        mkwad::MeshModel m;
        m.materials = {Square(-1, 0, 0, 1, 255, 0, 0), Square(1, 0, 0, 1, 0, 255, 0), Square(0, 1, 0, 1, 0, 0, 255)};
        m.materials[2].self[0] = 9;  // a self-illumination change restarts
        const auto o = s.Add(m);
        s.Load();
        baseobj obj(nullptr);
        model* md = s.At<model>(o.model);
        obj.SetModel(md);
        obj.mMatrix.SetRow(3, Vec4f(0, 0, 20, 1));
        r->DrawBegin();
        GameData.mView->Begin(r);
        const u32 start = r->mPacket.Used();
        obj.Draw(r);
        auto calls = Calls(r);
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(Word(calls[0], 3), objdraw::Mscalf(mkwad::kProgramRgb));
        EXPECT_EQ(Word(calls[1], 3), vifcode::kNop);
        EXPECT_EQ(Word(calls[2], 3), objdraw::Mscalf(mkwad::kProgramRgb));
        EXPECT_EQ(Word(calls[0], 0), 0x6E024000u);
        EXPECT_EQ(calls[0].addr, md->Begin()[0].mChain);
        // The second material draws at the object's depth: skipped.
        md->Begin()[1].mMaxDistance = obj.mDepth;
        r->mPacket.mWrite = r->mPacket.mBase + start;
        obj.Draw(r);
        calls = Calls(r);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].addr, md->Begin()[2].mChain);
        r->DrawEnd();
        GameData.mView->mFlags = 0;
    });
}

TEST(Objects, ColourOverloads) {
    OnEE([] {
        StartRenderer();
        material m{};
        m.mColour[0] = 200, m.mColour[1] = 100, m.mColour[2] = 10, m.mColour[3] = 200;
        baseobj obj(nullptr);
        struct Case {
            u32 flags;
            i16 mul[3];
            float alpha;
            u32 want;
        } cases[] = {
            {baseobj::kOverrides, {256, 128, 64}, 1.0f, 255u | 100u << 8 | 5u << 16 | 200u << 24},
            {baseobj::kOverrides, {128, 128, 128}, 2.0f, 200u | 100u << 8 | 10u << 16 | 255u << 24},
            // Without overrides a large multiplier clamps too (it used to wrap to 144).
            {0, {0, 0, 0}, 2.0f, 200u | 100u << 8 | 10u << 16 | 255u << 24},
            {0, {0, 0, 0}, 0.5f, 200u | 100u << 8 | 10u << 16 | 100u << 24},
        };
        for (const Case& c : cases) {
            obj.mFlags = c.flags;
            std::memcpy(obj.mColourMultiplier, c.mul, sizeof c.mul);
            obj.mAlphaMultiplier = c.alpha;
            EXPECT_EQ(obj.ColourOverload(&m), c.want) << c.flags << " " << c.alpha;
        }
    });
}

TEST(Objects, RootListLinksAndRelinks) {
    OnEE([] {
        StartRenderer();
        baseobjrootnode a, b;
        auto* x = new baseobj(&a);
        auto* y = new baseobj(&a);
        EXPECT_EQ(a.First(), y);
        EXPECT_EQ(y->mNext, x);
        EXPECT_EQ(x->mPrev, y);
        y->Relink(&b);
        EXPECT_EQ(a.First(), x);
        EXPECT_EQ(x->mPrev, nullptr);
        EXPECT_EQ(b.First(), y);
        delete x;
        EXPECT_EQ(a.First(), nullptr);
        delete y;
        EXPECT_EQ(b.First(), nullptr);
    });
}

// ---- models ----

TEST(Models, GifTagsAndRunTimeModels) {
    for (int i : {4, 5, 9}) EXPECT_EQ(gGifTags[i].mTag | gGifTags[i].mRegs, 0u) << i;
    EXPECT_EQ(gGifTags[6].mTag >> 47 & 0x7FF, 0x06u);
    EXPECT_EQ(gGifTags[7].mTag >> 60, 5u);
    OnEE([] {
        std::vector<u8> heap(1 << 16);
        auto* mm = TDynamicMemoryManager::Create(heap.data(), u32(heap.size()));
        model* m = model::Create(mm, 2, 1);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->EndOpaque() - m->Begin(), 2);
        EXPECT_EQ(m->End() - m->EndOpaque(), 1);
        EXPECT_EQ(m->Begin()[2].mBone, -1);
        EXPECT_EQ(m->Begin()[2].mMaxDistance, FLT_MAX);
        EXPECT_EQ(m->mSize, 0u);
        const u32 freeBefore = mm->GetFreeBytes();
        // A run-time model is never copied.
        EXPECT_EQ(GetSkinModel(mm, m, true), nullptr);
        model::Destroy(m);
        EXPECT_GT(mm->GetFreeBytes(), freeBefore);
    });
}

TEST(Models, GetSkinModelHandsOutTheSourceOnceThenCopies) {
    OnEE([] {
        StartRenderer();
        Scene s;
        mkwad::MeshModel m = OneMaterial(Square(0, 0, 0, 1, 1, 2, 3));
        m.materials.push_back(Square(0, 0, 0, 1, 1, 2, 3));
        m.materials[1].bone = 0;
        m.skinBones = {0};
        const auto o = s.Add(m);
        s.Load();
        std::vector<u8> heap(1 << 16);
        auto* mm = TDynamicMemoryManager::Create(heap.data(), u32(heap.size()));
        model* src = s.At<model>(o.model);
        EXPECT_EQ(GetSkinModel(mm, src, false), src);
        model* copy = GetSkinModel(mm, src, false);
        ASSERT_NE(copy, nullptr);
        ASSERT_NE(copy, src);
        EXPECT_EQ(copy->mFlags & (model::kHandedOut | model::kPrivateCopy), model::kHandedOut | model::kPrivateCopy);
        const u32 delta = ToAddr(copy) - ToAddr(src);
        EXPECT_EQ(copy->mFirst, src->mFirst + delta);
        // Records drawn with the object matrix own their chains; a boned one shares the source's.
        EXPECT_EQ(copy->Begin()[0].mChain, src->Begin()[0].mChain + delta);
        EXPECT_EQ(copy->Begin()[1].mChain, src->Begin()[1].mChain);
        DeleteSkinModel(copy);
        DeleteSkinModel(src);
        EXPECT_EQ(GetSkinModel(mm, src, false), src);
    });
}

}  // namespace
