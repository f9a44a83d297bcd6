// Drawable objects, models, maps, the sky dome and object lighting, checked
// on WADs written by mkwad and on the pictures the GS draws.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "Ps2/baseobj_p.h"
#include "Ps2/depthofhaze.h"
#include "Ps2/models.h"
#include "Ps2/vucodemgr.h"
#include "animation.h"
#include "animationcontroller.h"
#include "baseobj.h"
#include "dozuwriter.h"
#include "dynamicmemorymanager.h"
#include "map.h"
#include "panel.h"
#include "renderfixture.h"
#include "scene.h"
#include "skeleton.h"
#include "skin.h"
#include "texture.h"
#include "Ps2/shadow.h"
#include "skydome.h"

namespace object_test {
namespace {

using namespace render_test;
using MathLib::Matrix;
using MathLib::Vec4f;

// Packs red into the low byte, then green and blue, with alpha left at zero. Nothing is masked, so
// a channel above 255 would spill into the next one. Rgb(200, 40, 10) gives 0x0A28C8.
u32 Rgb(u32 r, u32 g, u32 b) { return r | g << 8 | b << 16; }

// A square facing the camera (-z), half size a, centred on (cx, cy, z).
mkwad::MeshMaterial Square(float cx, float cy, float z, float a, i32 r, i32 g, i32 b,
                           bool transparent = false, u8 alpha = 128) {
    mkwad::MeshMaterial m;
    m.transparent = transparent;
    m.colour[3] = alpha;
    // The corners run top left, bottom left, top right, bottom right, so the two triangles of the
    // strip share the middle pair. Other tests index this order: vertices 0 and 2 are the top
    // edge. The colour triple is signed because a lit material reads it as a normal, so (0, 0,
    // -127) there means facing the camera.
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
    // Models, maps and textures must be added before Load, because Load builds the WAD from what
    // the image holds at that moment. The offsets handed back are relative to the image and become
    // pointers through At. A failed write is reported but does not stop the test.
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
    u32 AddTexture(u32 rgba) {
        mkwad::TextureDesc d;
        d.picture = Solid(8, 8, rgba);
        u32 at = 0;
        std::string why;
        EXPECT_TRUE(mkwad::AddTexture(img_, d, &at, &why)) << why;
        return at;
    }
    // Creates the loaded WAD that At reads from, so At must not be called earlier: wad_ is still
    // null then. The pointers At returns point into memory held by wad_, so a Scene has to outlive
    // the objects using its models. The tests get this by declaring the Scene first.
    void Load() { wad_ = std::make_unique<LoadedWad>(mkwad::Build(img_.Contents())); }
    template <typename T>
    T* At(u32 offset) {
        return wad_->At<T>(offset);
    }
    u32 Size() const { return u32(img_.bytes.size()); }
    // The limit passed is the size of the unloaded image, while the map and the base address are
    // the loaded ones, so a test can damage the map in memory after Load and have the damage
    // judged here.
    bool Check(const TMap* map) { return CheckMapImage(map, At<u8>(0), u32(img_.bytes.size())); }

private:
    mkwad::Image img_;
    std::unique_ptr<LoadedWad> wad_;
};

// A frame whose drawers `draw` adds, the deferred objects drawn at the
// view's end; returns the frame's draw environment.
const sceGsDrawEnv1* Frame(TRenderer* r, const std::function<void()>& draw) {
    // The draw environment is taken while the frame is open, before anything is drawn, so later
    // pixel reads look at the buffer this frame was drawn to. A test that needs passes after the
    // view's end calls End itself inside draw, and the call below then follows as a second one.
    const sceGsDrawEnv1* env = nullptr;
    RunFrame(r, [&] {
        env = r->mDrawEnv;
        draw();
        GameData.mView->End(r);
    });
    return env;
}

// The point is projected at the time of the call, so the camera must still stand where it did when
// the frame was drawn. The casts to unsigned need a point that lands on the screen, since a
// negative coordinate has no defined conversion.
u32 PixelAt(const sceGsDrawEnv1* env, float x, float y, float z) {
    float px, py;
    Project(x, y, z, px, py);
    return FramePixel(env, u32(px), u32(py));
}

void PlaceCamera(float x, float y, float z) {
    // The rotation is reset to identity, which looks along +z, and the position goes in row 3
    // because vectors multiply matrices from the left. Setup comes last so that what it derives
    // uses the new placement.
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
        // The recorded depth is that of the nearest point of the bounding sphere, not of the
        // centre: 20 minus the radius held in mSphere.w, with the camera at the origin.
        EXPECT_NEAR(obj.mDepth, 20.0f - s.At<model>(o.model)->mSphere.w, 1e-3f);

        // The same object is reused on purpose. Its drawn flag is still set from the first frame,
        // so the check after this frame proves that a culled Draw clears the flag and does not
        // merely leave it unset.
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
            // The packet is measured right around the Draw call, inside the frame, so that what
            // the frame itself writes before and after does not count.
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
        // The alphas are on the GS scale where 128 is one: 64 is a half and 96 three quarters. The
        // far square is the larger one, which leaves a border around the near square where it can
        // be sampled alone.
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
        // The GS blend, (src - dst) * a >> 7 + dst, needs signed arithmetic because the difference
        // may be negative, and the shift then rounds down. Blue under the near quad: (0 - 75) * 64
        // >> 7 is -38, and adding 75 gives 37.
        auto blend = [](u32 src, u32 dst, u32 a) {
            return u32(((i32(src) - i32(dst)) * i32(a) >> 7) + i32(dst));
        };
        // Over black the far quad gives (150, 0, 75), and the near one over that gives (75, 100,
        // 37). Blended in the opposite order the result would be about (150, 25, 75), far outside
        // the tolerance of 1, so the comparison really tests the order.
        const u32 fr = blend(200, 0, 96), fg = blend(0, 0, 96), fb = blend(100, 0, 96);
        const u32 want = Rgb(blend(0, fr, 64), blend(200, fg, 64), blend(0, fb, 64));
        const u32 got = PixelAt(env, 0, 0, 10);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(double(got >> (8 * k) & 0xFF), double(want >> (8 * k) & 0xFF), 1.0);
        // Only the far one beyond the near one's edge.
        EXPECT_EQ(PixelAt(env, 6, 0, 20), Rgb(fr, fg, fb));
    });
}

TEST(Objects, DeferKeepsNonIncreasingDepthWithEqualDepthsNewestFirst) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        RunFrame(r, [&] {
            // A scale of zero sends each depth to the same bucket, which leaves the order inside
            // one list as the only thing under test.
            r->mView.mBucketScale = 0.0f;  // everything in bucket 0
            baseobj a(nullptr), b(nullptr), c(nullptr);
            a.mDepth = 10, b.mDepth = 10, c.mDepth = 5;
            a.Defer(r);
            b.Defer(r);
            c.Defer(r);
            // The expected list is b (10), a (10), c (5). On equal depth the later object goes in
            // front of the earlier one, and the nearer object goes to the end, where it is drawn
            // last.
            baseobjbase* at = r->mView.mBuckets[0];
            EXPECT_EQ(at, &b);
            EXPECT_EQ(at = at->DeferLink(), &a);
            EXPECT_EQ(at = at->DeferLink(), &c);
            EXPECT_EQ(at->DeferLink(), nullptr);
            // The three objects live on this lambda's stack. The bucket is emptied before they go,
            // or whatever walks it at the end of the frame would follow links into dead objects.
            r->mView.mBuckets[0] = nullptr;
        });
    });
}

TEST(Objects, StatePacketsOnlyOnChangeAndTheDistanceTestIsStrict) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        // Fixing the view's own scale at 1 makes the distance compared with a material's limit
        // equal to the object's depth, which the equality case further down depends on.
        GameData.mView->mFlags |= TView::kOwnProjectionScale;
        GameData.mView->mProjectionScale = 1.0f;
        Scene s;
        mkwad::MeshModel m;
        m.materials = {Square(-1, 0, 0, 1, 255, 0, 0), Square(1, 0, 0, 1, 0, 255, 0),
                       Square(0, 1, 0, 1, 0, 0, 255)};
        // The first two materials differ only in their vertices, so the second can run on under
        // the state of the first. Changing one self-illumination component in the third forces new
        // state, and with it a new program start.
        m.materials[2].self[0] = 9;  // a self-illumination change restarts
        const auto o = s.Add(m);
        s.Load();
        baseobj obj(nullptr);
        model* md = s.At<model>(o.model);
        obj.SetModel(md);
        obj.mMatrix.SetRow(3, Vec4f(0, 0, 20, 1));
        // The frame is opened and closed by hand here, not through RunFrame, so that the packet
        // can be inspected and rewound between two draws of the same object.
        r->DrawBegin();
        GameData.mView->Begin(r);
        const u32 start = r->mPacket.Used();
        obj.Draw(r);
        auto calls = Calls(r);
        ASSERT_EQ(calls.size(), 3u);
        // The last word of each call tag tells whether the program is started: the first and third
        // materials carry a start, while the second carries a no-op because nothing changed since
        // the first.
        EXPECT_EQ(Word(calls[0], 3), objdraw::Mscalf(mkwad::kProgramRgb));
        EXPECT_EQ(Word(calls[1], 3), vifcode::kNop);
        EXPECT_EQ(Word(calls[2], 3), objdraw::Mscalf(mkwad::kProgramRgb));
        EXPECT_EQ(Word(calls[0], 0), 0x6E024000u);
        EXPECT_EQ(calls[0].addr, md->Begin()[0].mChain);
        // The second material draws at the object's depth: skipped.
        md->Begin()[1].mMaxDistance = obj.mDepth;
        // Rewinds the packet to just before the first draw, so that Calls counts only the second.
        // Without it the three earlier calls would still be in the chain and the count would be
        // five.
        r->mPacket.mWrite = r->mPacket.mBase + start;
        obj.Draw(r);
        calls = Calls(r);
        ASSERT_EQ(calls.size(), 2u);
        // With the middle material skipped, the second call must lead to the chain of the third.
        // This tells a strict limit apart from one that still draws at exactly the limit.
        EXPECT_EQ(calls[1].addr, md->Begin()[2].mChain);
        r->DrawEnd();
        // The view is reached through GameData and is not local to this test, so the scale
        // override is switched off again before leaving.
        GameData.mView->mFlags = 0;
    });
}

TEST(Objects, TheHighlightFadesBetweenDepth50And75) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        Scene s;
        const auto o = s.Add(OneMaterial(Square(0, 0, 0, 1, 100, 100, 100)));
        s.Load();
        model* md = s.At<model>(o.model);
        TMaterialRecord& rec = md->Begin()[0];
        // The highlight gets the material's own chain and program, since the test only needs
        // something drawable there. Full strength makes the alpha depend on the depth alone.
        rec.mEffectsChain = rec.mChain;
        rec.mEffectsProgram = mkwad::kProgramRgb;
        rec.Material()->mEffectsStrength = 1.0f;
        baseobj obj(nullptr);
        obj.SetModel(md);
        // The fade is linear over the 25 units from 50 to 75, on a full alpha of 128. At 60 it is
        // 128 * (75 - 60) / 25 = 76.8, cut to 76. At 75 it reaches zero and no highlight packet is
        // written at all, which the loop reports as -1.
        struct Case {
            float depth;
            int alpha;  // -1: no highlight
        } cases[] = {{40, 128}, {60, 76}, {75, -1}};
        for (const Case& c : cases) {
            // The sphere's radius is added because the recorded depth is measured to the near side
            // of the sphere. This way each case's depth is exactly the one the fade sees.
            obj.mMatrix.SetRow(3, Vec4f(0, 0, c.depth + md->mSphere.w, 1));
            r->DrawBegin();
            GameData.mView->Begin(r);
            obj.Draw(r);
            int alpha = -1;
            // The highlight is recognised in the chain by a DMA cnt tag whose second VIF word is a
            // DIRECT of six quadwords. Its alpha is the last word of the second quadword, at byte
            // 16 + 12. If no tag matches, alpha keeps the -1 set above.
            for (const ChainTag& t : WalkChain(r->mPacket.mBase, r->mPacket.mWrite))
                if (t.id == 1 && t.vif[1] == vifcode::Direct(6)) std::memcpy(&alpha, t.data + 16 + 12, 4);
            EXPECT_EQ(alpha, c.alpha) << c.depth;
            r->DrawEnd();
        }
    });
}

TEST(Objects, ColourOverloads) {
    OnEE([] {
        StartRenderer();
        material m{};
        m.mColour[0] = 200, m.mColour[1] = 100, m.mColour[2] = 10, m.mColour[3] = 200;
        baseobj obj(nullptr);
        // Colour multipliers are fixed point with 128 as one, and results clamp at 255: 200 * 256
        // / 128 = 400 becomes 255, and 10 * 64 / 128 is 5. The zero multipliers in the last two
        // cases show that colour is left alone without the override flag, while the alpha
        // multiplier applies either way.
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
        // New objects go to the front, so after the two constructions the list reads y, x. They
        // are allocated with new so that the test can choose when each destructor runs.
        auto* x = new baseobj(&a);
        auto* y = new baseobj(&a);
        EXPECT_EQ(a.First(), y);
        EXPECT_EQ(y->mNext, x);
        EXPECT_EQ(x->mPrev, y);
        // Moving the head of the list must also repair the list it leaves: x becomes the first of
        // a and its back link is cleared. A stale back link would make the later delete of x write
        // into y.
        y->Relink(&b);
        EXPECT_EQ(a.First(), x);
        EXPECT_EQ(x->mPrev, nullptr);
        EXPECT_EQ(b.First(), y);
        // Deleting an object takes it out of whichever list it is on, so both lists end up empty.
        // For y that is b, the list it was moved to.
        delete x;
        EXPECT_EQ(a.First(), nullptr);
        delete y;
        EXPECT_EQ(b.First(), nullptr);
    });
}

// ---- models ----

TEST(Models, GifTagsAndRunTimeModels) {
    for (int i : {4, 5, 9}) EXPECT_EQ(gGifTags[i].mTag | gGifTags[i].mRegs, 0u) << i;
    // A GIF tag holds the 11 bits of PRIM from bit 47 and the register count in its top four bits.
    // Tag 6 therefore draws sprites, and tag 7 sends five registers per loop.
    EXPECT_EQ(gGifTags[6].mTag >> 47 & 0x7FF, 0x06u);
    EXPECT_EQ(gGifTags[7].mTag >> 60, 5u);
    OnEE([] {
        std::vector<u8> heap(1 << 16);
        auto* mm = TDynamicMemoryManager::Create(heap.data(), u32(heap.size()));
        // The arguments are the counts of opaque and transparent records. They lie in one array
        // with the opaque ones first, so EndOpaque divides it and Begin()[2] is the transparent
        // one.
        model* m = model::Create(mm, 2, 1);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->EndOpaque() - m->Begin(), 2);
        EXPECT_EQ(m->End() - m->EndOpaque(), 1);
        // A fresh record is bound to no bone, shown by -1, and its limit of FLT_MAX lets it draw
        // at any normal distance.
        EXPECT_EQ(m->Begin()[2].mBone, -1);
        EXPECT_EQ(m->Begin()[2].mMaxDistance, FLT_MAX);
        // The size stays 0 for a model made at run time. Models meant for copying have a real
        // size, as the hand-built block further down sets explicitly.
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
        // One record is drawn with the object matrix and the other with bone 0, because a copy
        // treats the chains of the two kinds differently.
        m.materials[1].bone = 0;
        m.skinBones = {0};
        const auto o = s.Add(m);
        s.Load();
        std::vector<u8> heap(1 << 16);
        auto* mm = TDynamicMemoryManager::Create(heap.data(), u32(heap.size()));
        model* src = s.At<model>(o.model);
        // The first request gets the source itself and marks it as handed out, so only the second
        // request costs memory. The caller therefore cannot assume that the result is a copy.
        EXPECT_EQ(GetSkinModel(mm, src, false), src);
        model* copy = GetSkinModel(mm, src, false);
        ASSERT_NE(copy, nullptr);
        ASSERT_NE(copy, src);
        EXPECT_EQ(copy->mFlags & (model::kHandedOut | model::kPrivateCopy),
                  model::kHandedOut | model::kPrivateCopy);
        // A copy is the same block at another address, so each pointer into the block must move by
        // this one distance. A pointer that came out equal to the source's would still lead into
        // the source.
        const u32 delta = ToAddr(copy) - ToAddr(src);
        EXPECT_EQ(copy->mFirst, src->mFirst + delta);
        // Records drawn with the object matrix own their chains; a boned one shares the source's.
        EXPECT_EQ(copy->Begin()[0].mChain, src->Begin()[0].mChain + delta);
        EXPECT_EQ(copy->Begin()[1].mChain, src->Begin()[1].mChain);
        DeleteSkinModel(copy);
        // Deleting the source does not free it, since it belongs to the WAD. It only gives up the
        // handed-out mark, and the next request receives the source again.
        DeleteSkinModel(src);
        EXPECT_EQ(GetSkinModel(mm, src, false), src);
    });
}

// A skinned model block built by hand: one record, a skin block cloning two
// descriptors whose textures are composites of one layer each, with the
// code stream {0, -1, 0, -1}.
TEST(Models, EachCompositeEntryOfACopyClonesItsOwnLayerInstances) {
    OnEE([] {
        // The blocks are static, so their contents would survive from one run to the next, which
        // is why they are cleared before being filled. The alignment matches the quadword
        // boundaries that DMA data needs.
        alignas(16) static u8 block[1024];
        alignas(16) static u8 source[512];  // the descriptors' texture objects, outside the block
        std::memset(block, 0, sizeof block);
        std::memset(source, 0, sizeof source);
        auto put = [](u8* base, u32 at, u32 v) { std::memcpy(base + at, &v, 4); };
        auto addr = [](u8* base, u32 at) { return ToAddr(base + at); };
        // Sources: two descriptors at 0 and 32, composites at 64 and 128,
        // their layers at 192 and 240, layer instances at 288 and 304.
        for (u32 k = 0; k < 2; ++k) {
            // Each descriptor leads to its own composite, that to one layer, and that to one
            // instance. For k = 1 the offsets are 32, 128, 240 and 304. The start times 7 and 8
            // differ so that a copy taking the wrong instance shows up.
            put(source, 32 * k + 8, addr(source, 64 + 64 * k));
            put(source, 64 + 64 * k + 40, 1);
            put(source, 64 + 64 * k + 44, addr(source, 192 + 48 * k));
            put(source, 192 + 48 * k, addr(source, 288 + 16 * k));
            put(source, 288 + 16 * k + 4, 7 + k);  // the instance's start time
        }
        // The model: record 64, descriptors 128 (2 private), chain 192 (RET), skin 208, lists 256...
        model* m = reinterpret_cast<model*>(block);
        // One record of 32 bytes from 64 to 96, with both ends at the same address, so the model
        // has no transparent part.
        m->mFirst = addr(block, 64), m->mEndOpaque = m->mEnd = addr(block, 96);
        m->mSize = sizeof block;
        m->mSkin = addr(block, 208);
        put(block, 64, addr(source, 0));
        put(block, 68, addr(block, 192));
        put(block, 72, 0xFFFF0000u | 8);  // program 8, bone -1
        // The record's chain holds nothing but a return tag, which is enough for a valid chain in
        // a model that is never drawn.
        put(block, 192, dmatag::kRet);
        const u32 skin = 208;
        put(block, skin + 0, 0);                  // n
        put(block, skin + 4, addr(block, 128));   // private descriptors
        put(block, skin + 8, addr(block, 256));   // source pointers
        put(block, skin + 20, 2);                 // m
        put(block, skin + 24, addr(block, 264));  // indices {0, 1}
        put(block, skin + 28, addr(block, 268));  // codes {0, -1, 0, -1}
        put(block, skin + 32, addr(block, 288));  // 2 layers
        put(block, skin + 36, addr(block, 384));  // 2 composites
        put(block, skin + 40, addr(block, 512));  // 2 instances
        put(block, 256, addr(source, 0));
        put(block, 260, addr(source, 32));
        block[264] = 0, block[265] = 1;
        // 0xFF is -1 as a signed byte and ends a list. Each composite has its own list, so the
        // codes read: layer 0, end, layer 0, end. A cloner that did not step over the first end
        // mark would find no layer for the second composite.
        const u8 codes[4] = {0, 0xFF, 0, 0xFF};
        std::memcpy(block + 268, codes, 4);
        std::vector<u8> heap(1 << 16);
        auto* mm = TDynamicMemoryManager::Create(heap.data(), u32(heap.size()));
        // Passing true asks for a private copy on the very first request, where false would hand
        // out the source.
        model* copy = GetSkinModel(mm, m, true);
        ASSERT_NE(copy, nullptr);
        u8* c = reinterpret_cast<u8*>(copy);
        for (u32 k = 0; k < 2; ++k) {
            // Follows the copy's pointers from descriptor to composite to layer to instance and
            // expects each to stay inside the copy. For k = 1 the offsets are 160, 448, 332 and
            // 524. Layers are packed 44 bytes apart and instances 12, tighter than the spacing
            // used for the sources above.
            const material* d = reinterpret_cast<const material*>(c + 128 + 32 * k);
            EXPECT_EQ(d->mTexture, ToAddr(c + 384 + 64 * k)) << k;
            const auto* comp = reinterpret_cast<const TTextureComposition*>(c + 384 + 64 * k);
            EXPECT_EQ(comp->mLayers, ToAddr(c + 288 + 44 * k)) << k;
            // The second entry's layer too has its own instance (the -1
            // ending the first list is stepped over).
            const auto* layer = reinterpret_cast<const TCompositionLayer*>(c + 288 + 44 * k);
            EXPECT_EQ(layer->mTexture, ToAddr(c + 512 + 12 * k)) << k;
            u32 start;
            std::memcpy(&start, c + 512 + 12 * k + 4, 4);
            EXPECT_EQ(start, 7 + k);
        }
        DeleteSkinModel(copy);
    });
}

// ---- skinning through the object ----

// A skinned object of two 1 x 2 bars, red on bone 0 and green on bone 1
// (both from y = 0 to 2 in their bone), with two bone matrices to set.
struct TwoBoneBar {
    // The scene is declared before the object so that it is destroyed after it, because the object
    // points at a model and an updater in the scene's memory.
    Scene s;
    baseobj obj{nullptr};

    TwoBoneBar() {
        // The code managers come first because Skin::Init takes gVU0CodeMgr. The virtual table is
        // installed before the WAD holding the skin is loaded and used.
        CreateVUCodeManagers();
        Skin::Init(gVU0CodeMgr);
        Skin::InstallVirtualTable();
        mkwad::MeshModel m;
        m.skinBones = {0, 1};
        m.materials = {Square(0, 1, 0, 0.5f, 200, 0, 0), Square(0, 1, 0, 0.5f, 0, 200, 0)};
        // Vertices 0 and 2 are the strip's top pair, so this lifts the top edge from 1.5 to 2 and
        // leaves the bottom edge at 0.5.
        for (auto& mat : m.materials) mat.strips[0][0].y = mat.strips[0][2].y = 2;
        for (auto& v : m.materials[1].strips[0]) v.bone = 1;
        const auto o = s.Add(m);
        s.Load();
        model* md = s.At<model>(o.model);
        obj.SetModel(md);
        obj.mModel2 = md;
        obj.mUpdater = s.At<TModelUpdater>(o.skin);
        // Only room for the matrices is made here. Each test sets both of them before drawing.
        obj.mBoneMatrices = new Matrix[2];
        obj.mBoneMatrixCount = 2;
    }
};

TEST(Models, ASkinnedModelFollowsItsBonesWhenDrawn) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        TwoBoneBar bar;
        baseobj& obj = bar.obj;
        obj.mMatrix.SetRow(3, Vec4f(0, -1, 20, 1));
        obj.mBoneMatrices[0] = Matrix::_identity;
        // Bone 1 sits on top of bone 0, bent by 90 degrees about z.
        obj.mBoneMatrices[1] =
            Matrix(Vec4f(0, 1, 0, 0), Vec4f(-1, 0, 0, 0), Vec4f(0, 0, 1, 0), Vec4f(0, 2, 0, 1));
        const auto* env = Frame(r, [&] { obj.Draw(r); });
        // With the object at y = -1, the sampled world point (0, 0) is y = 1 on the bar of bone 0,
        // well inside it.
        EXPECT_EQ(PixelAt(env, 0, 0, 20), Rgb(200, 0, 0));      // bone 0 stays
        // The bent matrix takes bone point (0, 1.5) to (-1.5, 2) in the model and so to (-1.5, 1)
        // in the world. Unbent, the same point lies at 1.5 + 2 - 1 = 2.5 on the y axis, the place
        // sampled next.
        EXPECT_EQ(PixelAt(env, -1.5f, 1, 20), Rgb(0, 200, 0));  // the bent part points along -x
        EXPECT_EQ(PixelAt(env, 0, 2.5f, 20), 0u);               // where it stood unbent
        // The second frame swaps the expectations on the same object, which shows that the
        // vertices are skinned again for each draw and nothing of the earlier pose is kept.
        obj.mBoneMatrices[1] = Matrix::_identity;
        obj.mBoneMatrices[1].SetRow(3, Vec4f(0, 2, 0, 1));
        env = Frame(r, [&] { obj.Draw(r); });
        EXPECT_EQ(PixelAt(env, 0, 2.5f, 20), Rgb(0, 200, 0));
        EXPECT_EQ(PixelAt(env, -1.5f, 1, 20), 0u);
    });
}

// The model-space bone matrices of a two-bone skeleton (bone 1 a child of
// bone 0) after an animation that puts bone 1 at (0, 2, 0) from its parent,
// turned by 90 degrees about z.
void BentSkeleton(Matrix bones[2]) {
    using namespace DOZU;
    SingleAnimation::InstallVirtualTable();
    ImageWriter w;
    AnimationDesc a;
    a.name = "bend";
    a.trackBones = {1};
    a.keyTimes = {0.0f, 1.0f};
    const KeyDesc bent = {{0, 0, 23170, 724}, {0.0f, 2.0f, 0.0f}};  // (0, 0, sin 45, cos 45)
    // Both keys hold the same pose, so the result does not depend on the time at which the
    // animation is sampled. Only bone 1 has a track, and bone 0 keeps the pose of the template.
    a.keys = {{bent}, {bent}};
    a.coverage = {1};
    a.coverageBits = 64;
    const u32 anim = WriteAnimation(w, a);
    const u32 t = WriteSkeletonTemplate(w, {{"root", 1, 0}, {"tip", 0, 0}}, 0, 0);
    LoadedImage image(w);
    alignas(16) static u8 heapMemory[64 * 1024];
    TDynamicMemoryManager* heap = TDynamicMemoryManager::Create(heapMemory, sizeof heapMemory);
    // The pool is global, so it is reset before use and again at the end, leaving nothing in it
    // that refers to the local heap or image.
    gATPool.Reset();
    GeometryInfo g(heap, 2);
    Skeleton* skel = new (heap) Skeleton(heap, *image.At<SkeletonTemplate>(t), g, nullptr);
    SimpleAnimationController c;
    // The controller runs this single animation, and a weight of 1 lets it count in full.
    c.Initialise(&image.At<SingleAnimation>(anim)->AsAnimation(), 1)->mWeight = 1.0f;
    skel->AddAnimationController(&c);
    skel->ApplyAnimations();
    OMatrix local[2];
    skel->GetBoneMatrices(local);
    bones[0] = local[0];
    // The skeleton returns each bone relative to its parent. With row vectors the child's matrix
    // stands on the left: a point goes from the tip into the root first and from there into the
    // model.
    bones[1] = local[1] * local[0];
    // The controller and the image are locals that the skeleton was given to work with. The
    // animation state is cleared while they still exist, then the skeleton is deleted, and the
    // pool is reset last.
    skel->AnimClearAll();
    delete skel;
    gATPool.Reset();
}

TEST(Models, ASkinnedModelBentByAnAnimationCoversTheBentRegion) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        TwoBoneBar bar;
        baseobj& obj = bar.obj;
        BentSkeleton(obj.mBoneMatrices);
        // The object matrix undoes the root's conversion and stands the
        // model at (0, -1, 20).
        obj.mMatrix = obj.mBoneMatrices[0];
        // With the inverse of bone 0 in front of the placement, bone 0 times the object matrix is
        // just the placement, so the red bar stands exactly as with an identity bone.
        obj.mMatrix.SelfInvert();
        Matrix place = Matrix::_identity;
        place.SetRow(3, Vec4f(0, -1, 20, 1));
        obj.mMatrix = obj.mMatrix * place;
        // The tip's middle, (0, 1.5) in its bone, lies off to one side now.
        const Vec4f tip = Vec4f(0, 1.5f, 0, 1) * (obj.mBoneMatrices[1] * obj.mMatrix);
        // The tip lands at distance 1.5 to one side and at height 2 - 1 = 1. Only the size of x is
        // checked, since the side depends on the sense of the rotation, and the pixel is then
        // sampled wherever tip.x says.
        EXPECT_NEAR(std::fabs(tip.x), 1.5f, 1e-3f);
        EXPECT_NEAR(tip.y, 1.0f, 1e-3f);
        EXPECT_NEAR(tip.z, 20.0f, 1e-3f);
        const auto* env = Frame(r, [&] { obj.Draw(r); });
        EXPECT_EQ(PixelAt(env, tip.x, tip.y, 20), Rgb(0, 200, 0));
        EXPECT_EQ(PixelAt(env, 0, 2.5f, 20), 0u);  // where the tip stood unbent
        EXPECT_EQ(PixelAt(env, 0, 0, 20), Rgb(200, 0, 0));
    });
}

// ---- maps ----

// Two box regions side by side (x < 0 and x > 0, 0 <= z <= 100), each with
// a tile of its own colour at z = 20; region 0 sees both, region 1 itself.
struct TwoRegions {
    Scene s;
    TMap* map = nullptr;
    u32 stratModel = 0;

    explicit TwoRegions(bool flat = false) {
        mkwad::MeshModel tile = OneMaterial(Square(0, 0, 0, 1, 0, 0, 0));
        // Map tiles use the integer vertex format, and the program has to be the one that reads
        // it, so the two are always set together.
        tile.integer = true;
        tile.materials[0].program = mkwad::kProgramIntRgb;
        mkwad::MeshModel red = tile, green = tile;
        for (auto& v : red.materials[0].strips[0]) v.c[0] = 200;
        for (auto& v : green.materials[0].strips[0]) v.c[1] = 200;
        const u32 redAt = s.Add(red).model, greenAt = s.Add(green).model;
        stratModel = s.Add(OneMaterial(Square(0, 0, 0, 0.5f, 0, 0, 200))).model;
        mkwad::MapDesc d;
        d.visibility = !flat;
        d.regions.resize(2);
        // A point is inside when a*x + b*y + c*z + d is at least zero for each plane. Region 0
        // thus covers x from -50 to 0 and z from 0 to 100. No plane limits y, so the regions are
        // open above and below.
        const float planes[2][4][4] = {{{1, 0, 0, 50}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, -1, 100}},
                                       {{1, 0, 0, 0}, {-1, 0, 0, 50}, {0, 0, 1, 0}, {0, 0, -1, 100}}};
        std::memcpy(d.regions[0].planes, planes[0], sizeof planes[0]);
        std::memcpy(d.regions[1].planes, planes[1], sizeof planes[1]);
        // The visible lists are deliberately one-sided: region 0 lists both, region 1 only itself.
        // A camera on either side of x = 0 therefore gets a different picture.
        d.regions[0].visible = {0, 1};
        d.regions[0].neighbours = 1;
        d.regions[1].visible = {1};
        d.regions[1].neighbours = 1;
        d.regions[0].models.push_back({redAt, -3, 0, 20});
        d.regions[1].models.push_back({greenAt, 3, 0, 20});
        const u32 at = s.AddMap(d);
        s.Load();
        map = s.At<TMap>(at);
    }
};

TEST(Map, RegionVisibilityDecidesWhatIsDrawn) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        TwoRegions w;
        // The object below links itself into region 0's list inside the map's memory, so the map
        // must be declared first and destroyed last, while the object can still unlink.
        baseobj strat(w.map->Regions()[0].Strats());
        strat.SetModel(w.s.At<model>(w.stratModel));
        strat.mMatrix.SetRow(3, Vec4f(-3, 3, 20, 1));
        const u32 red = Rgb(200, 0, 0), green = Rgb(0, 200, 0), blue = Rgb(0, 0, 200);
        // The object above the left tile belongs to region 0, so it appears and vanishes with that
        // region's tile. The third camera, at z = -1, fails only the z >= 0 plane. The last
        // repeats the first camera position with visibility off, so the flag alone makes the
        // difference.
        struct Case {
            float x, z;
            u32 visibility;
            u32 left, right, above;
            const char* what;
        } cases[] = {
            {1, 1, 1, 0, green, 0, "in region 1: only itself"},
            {-1, 1, 1, red, green, blue, "in region 0: both"},
            {0, -1, 1, 0, 0, 0, "outside every region: nothing"},
            {1, 1, 0, red, green, blue, "flat mode: everything"},
        };
        for (const Case& c : cases) {
            w.map->mVisibility = c.visibility;
            PlaceCamera(c.x, 0, c.z);
            const auto* env = Frame(r, [&] {
                w.map->DrawMap(r);
                w.map->DrawStrats(r);
            });
            EXPECT_EQ(PixelAt(env, -3, 0, 20), c.left) << c.what;
            EXPECT_EQ(PixelAt(env, 3, 0, 20), c.right) << c.what;
            EXPECT_EQ(PixelAt(env, -3, 3, 20), c.above) << c.what;
        }
    });
}

TEST(Map, GetUpdatedRegionTriesNeighboursFirstAndPlanesAreInclusive) {
    OnEE([] {
        StartRenderer();
        TwoRegions w;
        TRegion* g = w.map->Regions();
        // x = 0 lies on both: array order gives region 0, region 1's
        // neighbour list keeps region 1.
        EXPECT_EQ(w.map->GetUpdatedRegion(nullptr, Vec4f(0, 0, 5, 1)), &g[0]);
        // Starting from region 1, the search tries that region's own list first, which holds
        // region 1, and stops there although region 0 comes earlier in the array. An object on the
        // border therefore does not flicker between regions.
        EXPECT_EQ(w.map->GetUpdatedRegion(&g[1], Vec4f(0, 0, 5, 1)), &g[1]);
        // Region 0 is not on region 1's list, so this point is found only by falling back to the
        // whole array.
        EXPECT_EQ(w.map->GetUpdatedRegion(&g[1], Vec4f(-5, 0, 5, 1)), &g[0]);
        // The upper z plane gives 100 - 101 = -1, below zero, for both regions, so no region
        // matches and the result is null.
        EXPECT_EQ(w.map->GetUpdatedRegion(&g[0], Vec4f(0, 0, 101, 1)), nullptr);
    });
}

TEST(Map, TheLoadCheckRefusesRecordsOutsideTheImage) {
    OnEE([] {
        StartRenderer();
        struct Case {
            const char* what;
            std::function<void(TMap&, u32 end)> spoil;
        } cases[] = {
            {"intact", [](TMap&, u32) {}},
            {"too many regions", [](TMap& m, u32) { m.mRegionCount = 1000; }},
            {"a list entry off the region array",
             [](TMap& m, u32) { FromAddr<u32>(m.Regions()[0].mRegionList)[1] += 4; }},
            {"a map model's model past the end",
             [](TMap& m, u32 end) { m.Regions()[0].MapModels()[0].mModel = end - 16; }},
            {"a material record range past the end",
             [](TMap& m, u32) { m.Regions()[1].MapModels()[0].Model()->mEnd += 32 * 1000; }},
            {"a map model of another class", [](TMap& m, u32) { m.Regions()[0].MapModels()[0].mVtbl += 4; }},
            {"a current region off the region array",
             [](TMap& m, u32) { m.mCurrentRegion = m.mRegions + 4; }},
        };
        for (const Case& c : cases) {
            // Each case loads its own world, because the damage is done in the loaded memory and
            // would otherwise carry over to the next case.
            TwoRegions w;
            // The end is a console address, the start of the loaded image plus its size, since the
            // fields being changed hold addresses once the WAD is loaded.
            c.spoil(*w.map, ToAddr(w.s.At<u8>(0)) + w.s.Size());
            EXPECT_EQ(w.s.Check(w.map), std::string(c.what) == "intact") << c.what;
        }
    });
}

TEST(Map, AMapModelBeyondItsMaterialsEmitsNoPositionRow) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        TwoRegions w;
        model* m = w.map->Regions()[0].MapModels()[0].Model();
        // The limit is far below the tile's distance of about 20, so its only material is skipped
        // and nothing is left that would need the position.
        m->Begin()[0].mMaxDistance = 0.001f;
        RunFrame(r, [&] {
            const u32 before = r->mPacket.Used();
            w.map->Regions()[0].DrawMap(r, w.map);
            EXPECT_EQ(r->mPacket.Used(), before);
            // The region still counts as drawn this frame although it emitted nothing. The shadow
            // pass looks at this stamp when it chooses receivers.
            EXPECT_EQ(w.map->Regions()[0].mLastDrawn, GameData.mFrameCounter);
        });
    });
}

// ---- the sky dome ----

TEST(SkyDome, DrawnAroundTheCameraInTheOpaquePassWithoutDepthWrites) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        Scene s;
        const u32 domeAt = s.Add(OneMaterial(Square(0, 0, 30, 20, 0, 0, 200, true))).model;
        const u32 tileAt = s.Add(OneMaterial(Square(0, 0, 0, 2, 200, 0, 0))).model;
        s.Load();
        model* domeModel = s.At<model>(domeAt);
        skydome sky(nullptr, domeModel);
        // The dome's material was written as transparent. The constructor moves the opaque end
        // over it, so it is drawn at once in the opaque pass and is not deferred, as the empty
        // buckets below confirm.
        EXPECT_EQ(domeModel->mEndOpaque, domeModel->mEnd);
        baseobj tile(nullptr);
        tile.SetModel(s.At<model>(tileAt));
        tile.mMatrix.SetRow(3, Vec4f(5, 0, 60, 1));  // behind the dome
        PlaceCamera(5, 0, 0);
        // The order is the point of the test. The dome at depth 30 is drawn first and the tile at
        // depth 60 after it, so the tile passes the depth test only because the dome wrote no
        // depth.
        const auto* env = Frame(r, [&] {
            sky.Draw(r);
            for (int b = 0; b < TView::kBuckets; ++b) EXPECT_EQ(r->mView.mBuckets[b], nullptr);
            EXPECT_EQ(r->mSkyDome, 0u);
            tile.Draw(r);
        });
        EXPECT_EQ(PixelAt(env, 5, 0, 60), Rgb(200, 0, 0));
        EXPECT_EQ(PixelAt(env, 11, 0, 30), Rgb(0, 0, 200));  // centred on the camera at x = 5
    });
}

// ---- lighting ----

// A map of lights only (one region round everything), shown in slot 0.
struct LightMap {
    Scene s;
    TMap* map = nullptr;
    explicit LightMap(const mkwad::MapDesc& d) {
        mkwad::MapDesc m = d;
        m.regions.resize(1);
        // Four planes at a distance of 1000 from the origin, so the positions used in the lighting
        // tests lie inside the region.
        const float planes[4][4] = {{1, 0, 0, 1000}, {-1, 0, 0, 1000}, {0, 0, 1, 1000}, {0, 0, -1, 1000}};
        std::memcpy(m.regions[0].planes, planes, sizeof planes);
        const u32 at = s.AddMap(m);
        s.Load();
        map = s.At<TMap>(at);
        // The map goes into slot 0 and slot 1 is cleared, so a map left there cannot add lights of
        // its own to the sums being checked.
        GameData.mMaps[0] = map;
        GameData.mMaps[1] = nullptr;
    }
    // The destructor's body runs before the members are destroyed, so the global pointer is gone
    // before the memory of the map.
    ~LightMap() { GameData.mMaps[0] = nullptr; }
};

TEST(Lighting, AFourthLightMergesIntoTheMostAlignedSlot) {
    OnEE([] {
        StartRenderer();
        mkwad::MapDesc d;
        // Three lights fill the three slots, one along each axis. The fourth scores 0, 0.6 and 0.8
        // against them, so it joins the third.
        d.directional = {{{1, 0, 0}, {0.1f, 0, 0}},
                         {{0, 1, 0}, {0, 0.2f, 0}},
                         {{0, 0, 1}, {0, 0, 0.3f}},
                         {{0, 0.6f, 0.8f}, {0.4f, 0.4f, 0.4f}}};
        LightMap lm(d);
        baseobj obj(nullptr);
        obj.UpdateLights(Vec4f(0, 0, 0, 1), 1, false);
        // (0, 0.6, 0.8) is closest to slot 2.
        EXPECT_FLOAT_EQ(obj.mLightColours[2].x, 0.4f);
        // Colours of merged lights add up: 0.3 + 0.4 = 0.7 in blue. The neighbouring slot keeps
        // its 0.2, so the merged light is not shared out between slots.
        EXPECT_FLOAT_EQ(obj.mLightColours[2].z, 0.7f);
        EXPECT_FLOAT_EQ(obj.mLightColours[1].y, 0.2f);
        // The directions are added and normalised: (0, 0, 1) + (0, 0.6, 0.8) = (0, 0.6, 1.8), of
        // length about 1.897. Slot 2 then holds about (0, 0.316, 0.949), stored as a column of the
        // matrix.
        const float len = std::sqrt(0.6f * 0.6f + 1.8f * 1.8f);
        EXPECT_NEAR(obj.mLightDirections[1][2], 0.6f / len, 1e-6f);  // row y, column (slot) 2
        EXPECT_NEAR(obj.mLightDirections[2][2], 1.8f / len, 1e-6f);
        EXPECT_FLOAT_EQ(obj.mLightDirections[0][0], 1.0f);
    });
}

TEST(Lighting, PointLightReachCountsThreeQuartersOfTheRadius) {
    OnEE([] {
        StartRenderer();
        struct Case {
            // The light is 10 away and the object's radius is 4, so the effective distance is 7.
            // At the outer radius nothing is left, and at the inner one the full 0.5 applies.
            // Between 5 and 9 the share is (9 - 7) / (9 - 5) = 0.5, which gives 0.25.
            float inner, outer, want;
        } cases[] = {{1, 7, 0.0f}, {7, 9, 0.5f}, {5, 9, 0.25f}};
        for (const Case& c : cases) {
            mkwad::MapDesc d;
            d.points = {{{10, 0, 0}, {0.5f, 0.5f, 0.5f}, c.inner, c.outer}};
            LightMap lm(d);
            baseobj obj(nullptr);
            obj.UpdateLights(Vec4f(0, 0, 0, 1), 4, false);  // e = 10 - 3 = 7
            EXPECT_FLOAT_EQ(obj.mLightColours[0].x, c.want) << c.inner << " " << c.outer;
        }
    });
}

TEST(Lighting, LuminosityBoundsAreStrictAndTheFarEdgeReadsTheLastCells) {
    OnEE([] {
        StartRenderer();
        mkwad::MapDesc d;
        // A grid of 2 x 2 cells, each one unit wide, with the left column dark and the right one
        // bright, so the value changes with x only.
        d.luminosity = {2, 2, {0, 255, 0, 255}, 0, 0, 2, 2};
        LightMap lm(d);
        const TLuminosityMap* g = FromAddr<TLuminosityMap>(lm.map->mLuminosity);
        // A point exactly on the border counts as outside and gets full brightness. The cell at
        // this corner is 0, so an inclusive test would return 0 here.
        EXPECT_EQ(g->GetLuminosity(0, 0), 1.0f);
        EXPECT_EQ(g->GetLuminosity(2, 1), 1.0f);
        EXPECT_NEAR(g->GetLuminosity(0.5f, 0.5f), 0.0f, 1e-6f);
        // Values are blended between cell centres, which lie at 0.5 and 1.5. The point x = 1 is
        // halfway between a dark and a bright cell, hence 0.5.
        EXPECT_NEAR(g->GetLuminosity(1.0f, 0.5f), 0.5f, 1e-6f);
        // Past the last cell centre: the last column, not the byte after the grid.
        EXPECT_NEAR(g->GetLuminosity(1.9f, 1.9f), 1.0f, 1e-5f);
    });
}

TEST(Lighting, ALitQuadShowsTheLightingFormulaAndAmbientDecaysOutsideRegions) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        mkwad::MapDesc d;
        d.ambient[0] = d.ambient[1] = d.ambient[2] = 0.25f;
        d.directional = {{{0, 0, -1}, {0.5f, 0.5f, 0.5f}}};
        LightMap lm(d);
        // For a lit material these three numbers are the normal. -127 in the last makes the square
        // face the camera and the light, whose direction is also -z.
        mkwad::MeshModel m = OneMaterial(Square(0, 0, 0, 2, 0, 0, -127));
        m.materials[0].lit = true;
        m.materials[0].program = mkwad::kProgramLit;
        Scene s;
        const u32 modelAt = s.Add(m).model;
        s.Load();
        baseobj obj(nullptr);
        obj.SetModel(s.At<model>(modelAt));
        obj.mFlags |= baseobj::kRegionAmbient;
        obj.mRegion[0] = lm.map->Regions();
        obj.mMatrix.SetRow(3, Vec4f(0, 0, 20, 1));
        const auto* env = Frame(r, [&] { obj.Draw(r); });
        const float w0 = 127.0f;  // N . L
        // The light gives 127 * 0.5 = 63.5 and the ambient 127 * 0.25 = 31.75. Their sum times 128
        // / 256 is 47.6, which is cut to 47. The factor of 128 is the material's colour.
        const u32 c = u32((w0 * 0.5f + 127.0f * 0.25f) * 128.0f / 256.0f);
        EXPECT_EQ(PixelAt(env, 0, 0, 20), Rgb(c, c, c));
        // Without a region the ambient decays by 0.85 an update.
        obj.mRegion[0] = nullptr;
        // UpdateLights is called directly here, so that exactly one step of the decay is applied
        // to the 0.25 left by the draw: 0.25 * 0.85 = 0.2125 in the ambient slot.
        obj.UpdateLights(obj.WorldCentre(), 1, false);
        EXPECT_FLOAT_EQ(obj.mLightColours[3].x, 0.25f * 0.85f);
    });
}

// ---- the panel ----

// An object of the model at (x, y, z).
void Place(baseobj& o, model* m, float x, float y, float z) {
    o.SetModel(m);
    o.mMatrix.SetRow(3, Vec4f(x, y, z, 1));
}

// Screen pixel of a point under a camera.
u32 PixelUnder(const sceGsDrawEnv1* env, const TCamera& cam, float x, float y, float z) {
    // PixelAt serves the scene's camera, whereas the panel has one of its own, so the projection
    // is done here from the given camera's matrix. It multiplies a row vector, divides by w and
    // takes off the offset of the drawing area to reach frame pixels.
    const Matrix& m = cam.mWorldToScreen;
    const float w = x * m.m[0][3] + y * m.m[1][3] + z * m.m[2][3] + m.m[3][3];
    const float sx = (x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0] + m.m[3][0]) / w - 1728.0f;
    const float sy = (x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1] + m.m[3][1]) / w - 1936.0f;
    return FramePixel(env, u32(sx), u32(sy));
}

TEST(Panel, LightsAreStoredNegatedAndNormalisedAndOnlyThreeExist) {
    OnEE([] {
        StartRenderer();
        CPanel panel;
        EXPECT_EQ(gPanelLights, &panel.mLights);
        // The stored direction points back against the given one and has length 1, so (0, 0, 2)
        // becomes (0, 0, -1).
        panel.SetPanelLight(1, Vec4f(0, 0, 2, 0), Vec4f(0.5f, 0.25f, 1, 1));
        const Vec4f& d = panel.mLights.mDirections[1];
        EXPECT_FLOAT_EQ(d.z, -1.0f);
        EXPECT_FLOAT_EQ(d.x + d.y + d.w, 0.0f);
        EXPECT_FLOAT_EQ(panel.mLights.mColours[1].y, 0.25f);
        const TPanelLights before = panel.mLights;
        // Slots 0 to 2 exist. Indices just below, just above and far beyond must leave directions
        // and colours untouched, which is compared byte for byte.
        for (int n : {-1, 3, 1000}) panel.SetPanelLight(n, Vec4f(1, 0, 0, 0), Vec4f(1, 1, 1, 1));
        EXPECT_EQ(std::memcmp(before.mDirections, panel.mLights.mDirections, sizeof before.mDirections), 0);
        EXPECT_EQ(std::memcmp(before.mColours, panel.mLights.mColours, sizeof before.mColours), 0);
    });
}

TEST(Panel, AnItemDrawsOverTheSceneLitOnlyByThePanelLights) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        mkwad::MeshModel lit = OneMaterial(Square(0, 0, 0, 20, 0, 0, -127));
        lit.materials[0].lit = true;
        lit.materials[0].program = mkwad::kProgramLit;
        Scene s;
        const u32 litAt = s.Add(lit).model;
        const u32 redAt = s.Add(OneMaterial(Square(0, 0, 0, 4, 200, 0, 0))).model;
        s.Load();
        CPanel panel;
        panel.SetPanelLight(0, Vec4f(0, 0, 2, 0), Vec4f(0.5f, 0.5f, 0.5f, 1));
        baseobj scene(nullptr), item(nullptr);
        Place(scene, s.At<model>(redAt), 0, 0, 20);
        Place(item, s.At<model>(litAt), 0, 0, 20);
        // The item was built without a list and joins the panel's here, so panel.Draw is what
        // draws it. It is never drawn by the test directly.
        item.Relink(&panel.mItems);
        // The renderer is pointed at a table that belongs to neither it nor the panel, so the
        // check at the end can tell that panel.Draw put back whatever pointer it found.
        float otherFog[256];
        r->mQuickFog = otherFog;
        const auto* env = Frame(r, [&] {
            scene.Draw(r);
            GameData.mView->End(r);
            r->Draw2D();
            panel.Draw(r);
            r->DrawFront2D();
        });
        // 127 (N.L) x 0.5, no ambient.
        EXPECT_EQ(PixelUnder(env, *panel.mCamera, 0, 0, 20), Rgb(31, 31, 31));
        EXPECT_EQ(PixelUnder(env, *GameData.mCamera, 0, 3.5f, 20), Rgb(200, 0, 0));
        // Zero ambient and a light switch back at 0 show that the panel's lighting applied to its
        // own items and ended with them.
        EXPECT_FLOAT_EQ(item.mLightColours[3].x, 0.0f);
        EXPECT_EQ(panel.mLights.mSwitch, 0u);
        EXPECT_EQ(r->mQuickFog, otherFog);
        // The replaced table is on this stack frame, so the renderer must be pointed back at its
        // own before the array goes away.
        r->mQuickFog = r->mFogTable;
    });
}

TEST(Panel, WithNoItemsTheZBufferIsStillCleared) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        Scene s;
        const u32 redAt = s.Add(OneMaterial(Square(0, 0, 0, 2, 200, 0, 0))).model;
        const u32 greenAt = s.Add(OneMaterial(Square(0, 0, 0, 8, 0, 200, 0))).model;
        s.Load();
        CPanel panel;
        baseobj near(nullptr), far(nullptr);
        Place(near, s.At<model>(redAt), 0, 0, 20);
        Place(far, s.At<model>(greenAt), 0, 0, 40);
        // The far square passes the depth test over the near one only
        // because the panel cleared the depths between them.
        const auto* env = Frame(r, [&] {
            near.Draw(r);
            panel.Draw(r);
            // The panel works with its own camera, so the view is begun again before more of the
            // scene is drawn.
            GameData.mView->Begin(r);
            far.Draw(r);
        });
        EXPECT_EQ(PixelAt(env, 0, 0, 20), Rgb(0, 200, 0));
        // The control frame: the same two squares without the panel between them. Here the near
        // one keeps its depth and hides the far one.
        env = Frame(r, [&] { near.Draw(r), far.Draw(r); });
        EXPECT_EQ(PixelAt(env, 0, 0, 20), Rgb(200, 0, 0));
    });
}

// ---- depth haze ----

// The raw frame word (alpha included) at a pixel.
u32 FrameWord(const sceGsDrawEnv1* env, u32 x, u32 y) {
    // The register gives the frame base in pages, while ReadPixel takes it in blocks, 32 to a
    // page. The buffer width of 10 is in units of 64 pixels, or 640.
    const u32 fbp = u32(ps2::gs::frame::FBP.Get(env->frame.data));
    return ps2::gs::ConsoleGs()->Mem().ReadPixel(ps2::gs::Psm::CT32, fbp * 32, 10, x, y);
}

// The manager of a fresh renderer with fog from 50 to 500 in red, updated.
TDepthOfHazeManager& RedFog(TRenderer* r) {
    TDepthOfHazeManager& h = *r->mDepthOfHaze;
    // Only the red component is set, so the amount of fog can be read from the red channel of a
    // pixel. Update comes after the switch because it builds the palette and table that the tests
    // look at.
    h.mFogColour[0] = 0x80;
    h.SwitchFog(true, r);
    h.Update();
    return h;
}

int Alpha(TPalette* p, int i) { return int(TDepthOfHazeManager::Entry(p, i) >> 24); }

TEST(Haze, FogRampPaletteQuickFogTableAndDepthReference) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        TDepthOfHazeManager& h = RedFog(r);
        EXPECT_FLOAT_EQ(GameData.mCamera->mDepthReference, 50.0f);
        EXPECT_EQ(r->mQuickFog, h.mQuickFog);
        // The palette index falls as depth grows: the fog's start maps to 255 and its end to a
        // smaller index. The loops below therefore walk from far to near.
        const int ia = GetPaletteEntryIndex(50.0f), ib = GetPaletteEntryIndex(500.0f);
        EXPECT_EQ(ia, 255);
        ASSERT_LT(ib, ia);
        // Beyond the end full fog, then falling to nothing at the start.
        for (int i = 0; i <= ib; ++i) EXPECT_EQ(Alpha(h.mFogPalette, i), 128) << i;
        for (int i = ib + 1; i <= ia; ++i)
            EXPECT_LE(Alpha(h.mFogPalette, i), Alpha(h.mFogPalette, i - 1)) << i;
        EXPECT_LE(Alpha(h.mFogPalette, ia), 1);
        EXPECT_EQ(TDepthOfHazeManager::Entry(h.mFogPalette, 0) & 0xFFFFFF, 0x80u);
        // The GS's CLUT order: entries 8-15 and 16-23 trade places.
        EXPECT_EQ(&TDepthOfHazeManager::Entry(h.mFogPalette, 8),
                  &TDepthOfHazeManager::Entry(h.mFogPalette, 0) + 16);
        // The quick value is the share of the object's colour that remains: 0 is full fog and 1 is
        // none. At 275, midway between start and end, it must lie strictly between the two.
        EXPECT_FLOAT_EQ(r->GetQuickFogValue(600.0f), 0.0f);
        EXPECT_GT(r->GetQuickFogValue(275.0f), 0.0f);
        EXPECT_LT(r->GetQuickFogValue(275.0f), 1.0f);
        EXPECT_GE(r->GetQuickFogValue(50.0f), 0.99f);
        // A new projection makes both palettes stale.
        GameData.mCamera->Setup();
        EXPECT_EQ(h.mFlags & 0x30u, 0x30u);
        h.Update();
        // Switching both off restores the camera's own reference, once.
        h.SwitchFog(false, r);
        EXPECT_EQ(r->mQuickFog, r->mFogTable);
        h.Update();
        EXPECT_FLOAT_EQ(GameData.mCamera->mDepthReference, -1.0f);
        // Once the camera's own reference is restored, a later Update with both effects off must
        // not touch it. The 7 would be overwritten if the restoring were repeated.
        GameData.mCamera->mDepthReference = 7.0f;
        h.Update();
        EXPECT_FLOAT_EQ(GameData.mCamera->mDepthReference, 7.0f);
        // Both on: the nearer start.
        h.mBlurStart = 30.0f;
        h.SwitchFog(true, r);
        h.SwitchBlur(true);
        h.Update();
        // Blur begins at 30 and fog at 50. The reference takes the smaller, so the depth index
        // covers both ranges.
        EXPECT_FLOAT_EQ(GameData.mCamera->mDepthReference, 30.0f);
        EXPECT_FALSE(h.mFlags &
                     (TDepthOfHazeManager::kFogPaletteStale | TDepthOfHazeManager::kBlurPaletteStale));
        h.SwitchFog(false, r);
        h.SwitchBlur(false);
        h.Update();
    });
}

TEST(Haze, FogSwitchedOnBeforeItsFirstUpdateLooksUpNoFog) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        TDepthOfHazeManager& h = *r->mDepthOfHaze;
        // Update is left out on purpose. Between the switch and the first Update the lookup must
        // already give 1, no fog, at any of these depths.
        h.SwitchFog(true, r);
        for (float depth : {40.0f, 275.0f, 600.0f, 5000.0f})
            EXPECT_EQ(r->GetQuickFogValue(depth), 1.0f) << depth;
        h.SwitchFog(false, r);
        h.Update();
    });
}

TEST(Haze, ARampWhoseStartIsNotNearerHasNoTransition) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        TDepthOfHazeManager& h = RedFog(r);
        // Fog puts its full alpha at the far end, index 0. Blur does the reverse and is full near
        // the camera, unless kBlurFogOrder makes it follow the fog. When the start is not nearer
        // than the end there is no ramp, only a jump from one value to the other.
        struct Case {
            float a, b;
            bool blur;
            u32 flags;
            int near, far;  // alpha of index 255 and of index 0
        } cases[] = {
            {500, 300, false, TDepthOfHazeManager::kFogOn, 0, 100},
            {200, 200, false, TDepthOfHazeManager::kFogOn, 0, 100},
            {200, 200, true, TDepthOfHazeManager::kBlurOn, 100, 0},
            {200, 200, true, TDepthOfHazeManager::kBlurOn | TDepthOfHazeManager::kBlurFogOrder, 0, 100},
            {50, 500, true, TDepthOfHazeManager::kBlurOn, 99, 0},  // the step truncated
        };
        for (const Case& c : cases) {
            h.mFlags = c.flags;
            h.UpdatePalette(h.mBlurPalette, c.a, c.b, 100, c.blur);
            const int ib = GetPaletteEntryIndex(c.b);
            EXPECT_EQ(Alpha(h.mBlurPalette, 255), c.near) << c.a << " " << c.b;
            EXPECT_EQ(Alpha(h.mBlurPalette, 0), c.far) << c.a << " " << c.b;
            // The jump sits at the index of the end distance. That index itself still has the far
            // value, and the next one, slightly nearer, already has the near value.
            if (c.a >= c.b) {
                EXPECT_EQ(Alpha(h.mBlurPalette, ib), c.far) << c.a << " " << c.b;
                EXPECT_EQ(Alpha(h.mBlurPalette, ib + 1), c.near) << c.a << " " << c.b;
            }
        }
        h.mFlags = 0;
        h.SwitchFog(false, r);
        h.Update();
    });
}

// Three green squares at depths 40, 275 and 600, each 30 pixels across the
// screen, to the left, in the middle and to the right.
struct HazeScene {
    Scene s;
    std::vector<std::unique_ptr<baseobj>> objects;
    static constexpr float kDepths[3] = {40.0f, 275.0f, 600.0f};
    HazeScene() {
        u32 models[3];
        for (int i = 0; i < 3; ++i)
            models[i] = s.Add(OneMaterial(Square(0, 0, 0, 0.05f * kDepths[i], 0, 200, 0))).model;
        // All models have to be in the image before it is loaded, so the sizes are worked out in
        // one loop and the objects are placed in a second.
        s.Load();
        for (int i = 0; i < 3; ++i) {
            auto o = std::make_unique<baseobj>(nullptr);
            Place(*o, s.At<model>(models[i]), X(i), 0, kDepths[i]);
            objects.push_back(std::move(o));
        }
    }
    void Draw(TRenderer* r) {
        for (auto& o : objects) o->Draw(r);
    }
    // Both the offset and the size of a square grow with its depth, so after the perspective
    // division each covers the same width. The offsets are -12, 0 and 180, which keeps the three
    // apart on the screen.
    static float X(int i) { return 0.3f * (float(i) - 1.0f) * kDepths[i]; }
};

TEST(Haze, FogColoursByDepthAndLeavesTheDepthIndexInAlpha) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        HazeScene scene;
        TDepthOfHazeManager& h = RedFog(r);
        const auto* env = Frame(r, [&] {
            scene.Draw(r);
            GameData.mView->End(r);
            r->DrawDepthEffects();
        });
        float x, y;
        u32 pixel[3];
        for (int i = 0; i < 3; ++i) {
            Project(HazeScene::X(i), 0, HazeScene::kDepths[i], x, y);
            pixel[i] = FrameWord(env, u32(x), u32(y));
        }
        // What the fog left in alpha: the depth index (nearer than the start
        // the depth passes 65535 and its index wraps, but the fog's own depth
        // test keeps those pixels clear).
        for (int i : {1, 2})
            EXPECT_NEAR(int(pixel[i] >> 24), GetPaletteEntryIndex(HazeScene::kDepths[i]), 1) << i;
        // At depth 40 the square is in front of the fog's start of 50 and keeps its colour
        // exactly. At 600 it is past the end of 500, and only the fog's red remains.
        EXPECT_EQ(pixel[0] & 0xFFFFFF, Rgb(0, 200, 0));
        EXPECT_EQ(pixel[2] & 0xFFFFFF, Rgb(0x80, 0, 0));
        const u32 red = pixel[1] & 0xFF, green = pixel[1] >> 8 & 0xFF;
        EXPECT_GT(red, 0u);
        EXPECT_LT(red, 0x80u);
        EXPECT_GT(green, 0u);
        EXPECT_LT(green, 200u);
        h.SwitchFog(false, r);
        h.Update();
    });
}

TEST(Haze, SkyDomeObjectsDrawBeforeOrAfterTheFogByTheHubsMode) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        Scene s;
        const u32 at = s.Add(OneMaterial(Square(0, 0, 0, 20, 0, 200, 0))).model;
        s.Load();
        baseobj sky(nullptr);
        Place(sky, s.At<model>(at), 0, 0, 275);
        RedFog(r);
        // The test never draws this object itself. It is handed over through GameData, and
        // DrawDepthEffects decides from the mode whether and when it is drawn.
        GameData.mSkyDome = &sky;
        // Red and green ranges of the pixel: mode 0 leaves the object
        // undrawn (the fogged background shows), 1 fogs it, 2 draws it over
        // the fog.
        const struct {
            u32 mode, redMin, redMax, greenMin, greenMax;
        } cases[] = {{0, 0x80, 0x80, 0, 0}, {1, 1, 0x7F, 1, 199}, {2, 0, 0, 200, 200}};
        for (const auto& c : cases) {
            GameData.mSkyDomeMode = c.mode;
            const auto* env = Frame(r, [&] {
                GameData.mView->End(r);
                r->DrawDepthEffects();
            });
            const u32 p = PixelAt(env, 0, 0, 275), red = p & 0xFF, green = p >> 8 & 0xFF;
            EXPECT_TRUE(red >= c.redMin && red <= c.redMax && green >= c.greenMin && green <= c.greenMax)
                << c.mode << " " << std::hex << p;
        }
        // The object is local, so the global pointer to it is cleared before it is destroyed.
        GameData.mSkyDome = nullptr;
        GameData.mSkyDomeMode = 0;
        r->mDepthOfHaze->SwitchFog(false, r);
        r->mDepthOfHaze->Update();
    });
}

TEST(Haze, PassesMakeTheNextTextureSendItsRegistersAgain) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        TDepthOfHazeManager& h = RedFog(r);
        // The passes write TEX0 themselves: a texture selected before them
        // must not count as still selected after them; with no effect on
        // they write nothing and the record stays.
        const struct {
            bool fog, blur, cleared;
        } cases[] = {{true, false, true}, {false, true, true}, {false, false, false}};
        for (const auto& c : cases) {
            h.SwitchFog(c.fog, r);
            h.SwitchBlur(c.blur);
            h.Update();
            Frame(r, [&] {
                GameData.mView->End(r);
                // A made-up record is planted after the view's end, so that only the depth effects
                // can change it. A cleared record makes the next texture selection send its
                // registers, whatever texture it is.
                r->mTextureManager.mLastSelected = 0x1234560;
                r->DrawDepthEffects();
                EXPECT_EQ(r->mTextureManager.mLastSelected, c.cleared ? 0u : 0x1234560u) << c.fog << c.blur;
            });
        }
        h.SwitchFog(false, r);
        h.SwitchBlur(false);
        h.Update();
    });
}

TEST(Haze, DepthOfFieldSoftensOnlyEdgesBeyondItsStart) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        // A green square far off on the left, a blue one near on the right.
        Scene s;
        const u32 far = s.Add(OneMaterial(Square(0, 0, 0, 120, 0, 200, 0))).model;
        const u32 near = s.Add(OneMaterial(Square(0, 0, 0, 4, 0, 0, 200))).model;
        s.Load();
        baseobj farObj(nullptr), nearObj(nullptr);
        // Divided by depth, the far square spans -0.8 to -0.2 and the near one 0.1 to 0.3, so a
        // strip of background separates them on the screen and each edge can be judged alone.
        Place(farObj, s.At<model>(far), -200, 0, 400);
        Place(nearObj, s.At<model>(near), 8, 0, 40);
        TDepthOfHazeManager& h = *r->mDepthOfHaze;
        // The blur rises between 50 and 60. The near square at 40 lies before it and the far one
        // at 400 well past it, so neither is in the transition.
        h.mBlurStart = 50.0f, h.mBlurEnd = 60.0f;
        h.mFlags |= TDepthOfHazeManager::kBlurFogOrder;  // far blurred
        // Draws the same scene with the blur on or off and returns one full row of pixels through
        // the middle of the near square.
        auto row = [&](bool blur) {
            h.SwitchBlur(blur);
            h.Update();
            const auto* env = Frame(r, [&] {
                farObj.Draw(r);
                nearObj.Draw(r);
                GameData.mView->End(r);
                r->DrawDepthEffects();
            });
            float x, y;
            Project(8, 0, 40, x, y);
            std::vector<u32> v(640);
            for (u32 i = 0; i < 640; ++i) v[i] = FramePixel(env, i, u32(y));
            return v;
        };
        const std::vector<u32> sharp = row(false), blurred = row(true);
        // The far square's last pixel, the near square's first.
        int farEdge = -1, nearEdge = -1;
        for (int i = 0; i < 640; ++i) {
            if (sharp[i] == Rgb(0, 200, 0)) farEdge = i;
            if (sharp[i] == Rgb(0, 0, 200) && nearEdge < 0) nearEdge = i;
        }
        ASSERT_GT(farEdge, 0);
        // The gap must be more than four pixels wide, so that a change at one edge cannot be
        // caused by the other square.
        ASSERT_GT(nearEdge, farEdge + 4);
        EXPECT_NE(blurred[farEdge], sharp[farEdge]);
        EXPECT_EQ(blurred[nearEdge], sharp[nearEdge]);
        EXPECT_EQ(blurred[nearEdge + 1], sharp[nearEdge + 1]);
        // The wobble table follows its settings when they change:
        // sin(2 pi i f / 128) x amplitude / 640.
        h.mWobbleAmplitude = 64.0f, h.mWobbleFrequency = 1.0f;
        h.mFlags |= TDepthOfHazeManager::kWobbleStale;
        // Drawing another frame is just a way to run Update, which rebuilds the wobble table and
        // clears its stale flag.
        row(true);
        EXPECT_FALSE(h.mFlags & TDepthOfHazeManager::kWobbleStale);
        // With amplitude 64 and frequency 1 the table holds one full sine wave over 128 entries.
        // Entry 32 is its peak, 64 / 640 = 0.1, and entry 96 its trough.
        EXPECT_NEAR(h.mWobble[32], 0.1f, 1e-4f);
        EXPECT_NEAR(h.mWobble[0], 0.0f, 1e-6f);
        EXPECT_NEAR(h.mWobble[96], -0.1f, 1e-4f);
        h.Reset();
        h.Update();
    });
}

// ---- projected shadows ----

// How the caster of a shadow scene is made: a plain model, or skinned to
// one bone, drawn by the colour program or lit.
enum class Caster { Plain, Skinned, SkinnedLit };

// A grey textured floor tile (y = 0) in one region, a red caster above it
// at (0, 10, 0), straight below the default shadow source, and a camera
// looking down from one side.
struct ShadowScene {
    Scene s;
    TMap* map = nullptr;
    baseobj caster{nullptr};

    explicit ShadowScene(bool projected = true, Caster kind = Caster::Plain) {
        const bool skinned = kind != Caster::Plain;
        if (skinned) {
            CreateVUCodeManagers();
            Skin::Init(gVU0CodeMgr);
            Skin::InstallVirtualTable();
        }
        // On the GS a texture value of 0x80 multiplies by one, so the textured floor shows its
        // vertex colour of 100 unchanged.
        const u32 grey = s.AddTexture(0xFF808080u);
        mkwad::MeshModel floor;
        floor.integer = true;
        mkwad::MeshMaterial m;
        m.program = mkwad::kProgramIntRgb;
        m.texture = grey;
        m.projected = projected;
        m.strips.push_back({{-10, 0, -10, 0, 0, {100, 100, 100}},
                            {-10, 0, 10, 0, 1, {100, 100, 100}},
                            {10, 0, -10, 1, 0, {100, 100, 100}},
                            {10, 0, 10, 1, 1, {100, 100, 100}}});
        floor.materials.push_back(m);
        const u32 floorAt = s.Add(floor).model;
        mkwad::MeshModel flat = OneMaterial(Square(0, 0, 0, 1, 200, 0, 0));
        for (auto& v : flat.materials[0].strips[0]) std::swap(v.y, v.z);  // lying in the xz plane
        if (kind == Caster::SkinnedLit) {
            mkwad::MeshMaterial& lit = flat.materials[0];
            lit.lit = true;
            lit.program = mkwad::kProgramLit;
            lit.colour[1] = lit.colour[2] = 0;                                   // red
            // The colour slots of a lit vertex hold its normal, here +y. The red therefore has to
            // come from the material's colour, whose green and blue are set to zero above.
            for (auto& v : lit.strips[0]) v.c[0] = 0, v.c[1] = 127, v.c[2] = 0;  // facing up
        }
        if (skinned) flat.skinBones = {0};
        const mkwad::ModelOffsets casterAt = s.Add(flat);
        mkwad::MapDesc d;
        d.regions.resize(1);
        const float planes[4][4] = {{1, 0, 0, 50}, {-1, 0, 0, 50}, {0, 0, 1, 50}, {0, 0, -1, 50}};
        std::memcpy(d.regions[0].planes, planes, sizeof planes);
        d.regions[0].visible = {0};
        d.regions[0].models.push_back({floorAt, 0, 0, 0, true});
        const u32 at = s.AddMap(d);
        s.Load();
        map = s.At<TMap>(at);
        caster.SetModel(s.At<model>(casterAt.model));
        if (skinned) {
            caster.mModel2 = caster.mModel;
            caster.mUpdater = s.At<TModelUpdater>(casterAt.skin);
            caster.mBoneMatrices = new Matrix[1];
            caster.mBoneMatrices[0] = Matrix::_identity;
            caster.mBoneMatrixCount = 1;
        }
        caster.mMatrix.SetRow(3, Vec4f(0, 10, 0, 1));
        // Looking down -y from (6, 40, 0).
        GameData.mCamera->mPlacement =
            Matrix(Vec4f(1, 0, 0, 0), Vec4f(0, 0, 1, 0), Vec4f(0, -1, 0, 0), Vec4f(6, 40, 0, 1));
        // The sideways offset keeps the caster from hiding its own shadow. The line from the
        // camera at (6, 40) to the floor at x = 0 crosses height 10 at x = 1.5, just outside the
        // caster, which reaches from -1 to 1.
        GameData.mCamera->Setup();
        GameData.mMaps[0] = map;
    }
    // The section's textures leave VRAM with it, as when streaming removes it.
    ~ShadowScene() {
        // Runs before the scene member is destroyed, so the global list does not keep a pointer to
        // a freed map.
        GameData.mMaps[0] = nullptr;
        GameData.mRenderer->mTextureManager.DynamicReset();
    }

    // A frame of the map and the caster, `shadow` asking for its shadow;
    // `between` runs after the view's end, before the shadow pass.
    const sceGsDrawEnv1* Frame(TRenderer* r, bool shadow, const std::function<void()>& between = {}) {
        const sceGsDrawEnv1* env = nullptr;
        RunFrame(r, [&] {
            env = r->mDrawEnv;
            map->DrawMap(r);
            caster.Draw(r);
            // The request is made inside the frame because requests are dropped when the next one
            // begins. The reach of 40 comfortably covers the drop of 10 to the floor.
            if (shadow) r->RegisterForShadow(&caster, 0.05f, 40.0f);
            GameData.mView->End(r);
            if (between) between();
            // Shadows go last: they need the floor already in the frame and the region already
            // stamped as drawn.
            r->DrawShadows();
        });
        return env;
    }
};

// Adds up the three colour channels and ignores alpha, giving one number by which darker and
// lighter can be compared.
u32 Sum(u32 rgb) { return (rgb & 0xFF) + (rgb >> 8 & 0xFF) + (rgb >> 16 & 0xFF); }

TEST(Shadows, AnObjectStraightBelowTheSourceDarkensTheFloorUnderItOnly) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        ShadowScene w;
        const auto* plain = w.Frame(r, false);
        // Both reference colours are read before the second frame is drawn, so the comparison does
        // not depend on what that frame does to the buffers.
        const u32 under = PixelAt(plain, 0, 0, 0), beyond = PixelAt(plain, 8, 0, 8);
        EXPECT_EQ(under, Rgb(100, 100, 100));
        const auto* shadowed = w.Frame(r, true);
        EXPECT_LT(Sum(PixelAt(shadowed, 0, 0, 0)), Sum(under));
        EXPECT_EQ(PixelAt(shadowed, 8, 0, 8), beyond);
        EXPECT_EQ(PixelAt(shadowed, 6, 10, 0), PixelAt(plain, 6, 10, 0));
    });
}

// A skinned caster's silhouette is its skinned shape: with its bone moved
// 4 units along -x the shadow lies under the moved shape, not under the
// object. Drawn by the colour program the silhouette keeps the vertices'
// colours, so a red caster takes mostly red from the floor; lit, it is one
// flat grey and darkens every channel alike.
TEST(Shadows, ASkinnedCasterShadowsTheFloorUnderItsSkinnedShape) {
    struct Case {
        Caster kind;
        bool neutral;  // the shadow darkens red, green and blue alike
    };
    for (const Case c : {Case{Caster::Skinned, false}, Case{Caster::SkinnedLit, true}}) {
        SCOPED_TRACE(c.neutral ? "lit" : "colour program");
        OnEE([&] {
            TRenderer* r = StartRenderer();
            ShadowScene w(true, c.kind);
            // Only the bone moves and the object stays at x = 0. A shadow made from the object's
            // position would fall at 0, and one made from the skinned vertices falls at -4.
            w.caster.mBoneMatrices[0].SetRow(3, Vec4f(-4, 0, 0, 1));
            const auto* plain = w.Frame(r, false);
            const u32 under = PixelAt(plain, -4, 0, 0), atObject = PixelAt(plain, 0, 0, 0);
            ASSERT_EQ(under, Rgb(100, 100, 100));
            EXPECT_NE(PixelAt(plain, -4, 10, 0), under);  // the moved shape itself
            const auto* shadowed = w.Frame(r, true);
            const u32 shadow = PixelAt(shadowed, -4, 0, 0);
            // The floor's sum is 300, so the shadow has to take away more than a fifth of it.
            // Rounding differences cannot pass for a shadow.
            EXPECT_LT(Sum(shadow), Sum(under) - 60);
            EXPECT_EQ(PixelAt(shadowed, 0, 0, 0), atObject);
            const u32 red = shadow & 0xFF, green = shadow >> 8 & 0xFF, blue = shadow >> 16 & 0xFF;
            EXPECT_EQ(green, blue);
            if (c.neutral)
                EXPECT_EQ(red, green);
            else
                EXPECT_LT(red + 40, green);
        });
    }
}

TEST(Shadows, NoReceiverWithoutItsRegionDrawnOrWithoutProjectedMaterials) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        {
            ShadowScene w;
            const u32 under = PixelAt(w.Frame(r, false), 0, 0, 0);
            // The map is drawn as usual, and then its stamp is changed so that it no longer equals
            // the current frame. The region counts as not drawn, and its floor receives nothing
            // although it is on the screen.
            const auto* env =
                w.Frame(r, true, [&] { w.map->Regions()[0].mLastDrawn = GameData.mFrameCounter + 1; });
            EXPECT_EQ(PixelAt(env, 0, 0, 0), under);
        }
        {
            // Here the region is drawn, but its material is not marked as projected, so there is
            // again no receiver and the request has no visible effect.
            ShadowScene w(false);
            const u32 under = PixelAt(w.Frame(r, false), 0, 0, 0);
            EXPECT_EQ(PixelAt(w.Frame(r, true), 0, 0, 0), under);
        }
    });
}

TEST(Shadows, FiftyRequestsAFrameAndAnObjectAtTheSourceCastsNothing) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        ShadowScene w;
        RunFrame(r, [&] {
            // The reach doubles as a serial number. Of the requests 0 to 50 the last is refused,
            // so the final slot holds 49 and nothing stored earlier is overwritten.
            for (int i = 0; i < 51; ++i) r->RegisterForShadow(&w.caster, 1.0f, float(i));
            EXPECT_EQ(r->mShadowCount, 50);
            EXPECT_EQ(r->mShadows[49].mReach, 49.0f);
            // The fifty requests are thrown away so that the DrawShadows call below handles only
            // the one made for the caster at the source.
            r->mShadowCount = 0;
            // At the source: no packet at all.
            w.caster.mMatrix.SetRow(3, r->mShadowSource);
            r->RegisterForShadow(&w.caster, 1.0f, 10.0f);
            const u32 before = r->mPacket.Used();
            r->DrawShadows();
            EXPECT_EQ(r->mPacket.Used(), before);
        });
        // The request made above is not withdrawn, so a count of zero here shows that DrawBegin
        // itself discards requests from the previous frame.
        r->DrawBegin();
        EXPECT_EQ(r->mShadowCount, 0);  // requests last one frame
        r->DrawEnd();
    });
}

}  // namespace

}  // namespace object_test
