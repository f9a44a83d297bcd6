// The animation, skeleton and bone commands from assembled scripts, on a
// skeleton template written by mkwad.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "animation.h"
#include "animationcontroller.h"
#include "dozuwriter.h"
#include "skeleton.h"
#include "stratcom.h"
#include "stratfixture.h"

using MathLib::Matrix;
using MathLib::Vec4f;
using namespace DOZU;

namespace stratcom_anim_test {
namespace {

// Three bones under the root ("root", "one", "two"); animations "10" to
// "13" of one second and "20" of 2.5 seconds moving bone 1. With
// `inverseBind` the template carries inverse bind matrices (translations
// by (-5, -6, -7)). The bone names lie in the image too.
struct AnimRig {
    explicit AnimRig(bool inverseBind) {
        ImageWriter w;
        std::vector<std::pair<std::string, u32>> table;
        for (const auto& [name, step] : {std::pair<const char*, float>{"10", 1.0f},
                                         {"11", 1.0f},
                                         {"12", 1.0f},
                                         {"13", 1.0f},
                                         {"20", 0.4f}}) {
            AnimationDesc a;
            a.name = name;
            a.trackBones = {1};
            a.keyTimes = {0.0f, 1.0f};
            a.timeStep = step;
            KeyDesc k{{0, 0, 0, 1024}, {1, 2, 3}};
            a.keys = {{k}, {k}};
            a.coverage = {1};
            a.coverageBits = 64;
            table.push_back({name, WriteAnimation(w, a)});
        }
        const u32 anims = WriteAnimationTable(w, 8, table);
        t = WriteSkeletonTemplate(w, {{"root", 1, 0}, {"one", 2, 0}, {"two", 0, 0}}, 1, anims);
        u32 recs;
        std::memcpy(&recs, w.Image().data() + t + 28, 4);
        for (i32 i = 0; i < 3; ++i) w.Put(recs + 176 * u32(i) + 24, i);
        if (inverseBind) {
            const u32 inv = w.Reserve(3 * 64);
            Matrix m = Matrix::_identity;
            m.SetRow(3, Vec4f(-5, -6, -7, 1));
            for (int i = 0; i < 3; ++i) w.Put(inv + 64 * u32(i), m);
            w.PutPointer(t + 8, inv);
        }
        one = w.AddString("ONE");  // names are found in any case
        nobody = w.AddString("nobody");
        image = std::make_unique<LoadedImage>(w);
    }
    SkeletonTemplate* Template() { return image->At<SkeletonTemplate>(t); }
    u32 Name(u32 offset) { return ToAddr(image->At<char>(offset)); }

    std::unique_ptr<LoadedImage> image;
    u32 t, one, nobody;
};

// Strat T runs `code` on its first frame; world words 10-12 hold the
// template and the strings "ONE" and "nobody".
struct AnimWorld {
    AnimWorld(const std::string& code, bool inverseBind = false) : rig(inverseBind) {
        EXPECT_TRUE(w.Load("type T frame 32\n ld r10, world[#10]\n proc SetSkeleton, r10\n" + code +
                           "\nidle:\n wait #1\n jmp idle\ntype O frame 8\nidle:\n wait #1\n jmp idle\n"
                           "spawn T at 0 0 0\nspawn O at 1 2 3 ang 0 1024 0\n"))
            << w.error;
        w.World(10).u = ToAddr(rig.Template());
        w.World(11).u = rig.Name(rig.one);
        w.World(12).u = rig.Name(rig.nobody);
        w.Start();
        s = w.Find("T");
        o = w.Find("O");
        o->SetSkeleton(rig.Template());
        w.Frame();
    }
    AnimRig rig;
    StratWorld w;
    CStrat* s = nullptr;
    CStrat* o = nullptr;
};

}  // namespace

TEST(StratAnimCommands, BlendPlayMakesOneControllerWithKeys) {
    AnimWorld a(R"( mov r11, #10
 mov r12, #11
 mov r13, #12
 mov r14, #13
 proc AnimPlay4, r11
 mov r20, #20
 func r21, AnimLength, r20
 st world[#0], r21
 func r21, AnimPlaying, r11
 st world[#1], r21
 func r21, AnimPlaying, r20
 st world[#2], r21
 fmov r15, #0.5
 mov r14, #11
 proc AnimSetBlend, r14
 func r21, AnimBlend, r12
 st world[#3], r21
 func r21, AnimBlend, r20
 st world[#4], r21
 mov r14, #99
 proc AnimPlay4, r11)");
    CStrat* s = a.s;
    ASSERT_NE(s->mSkeleton, nullptr);
    MultiCycleAnimationController* c = s->mController;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(s->mCurrentAnim, 10);
    EXPECT_EQ(c->mLoops, 0);
    EXPECT_EQ(s->mSkeleton->GetAnimationController(0), c);
    EXPECT_EQ(s->mSkeleton->GetAnimationController(1), nullptr);  // the unknown 99 made none
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c->mTracks[0].mAnimations[i], s->GetAnim(10 + i));
        EXPECT_EQ(c->mTracks[0].mThresholds[i], float(i));
    }
    EXPECT_EQ(a.w.World(0).f, 150.0f);
    EXPECT_EQ(a.w.World(1).i, 1);
    EXPECT_EQ(a.w.World(2).i, 0);
    EXPECT_EQ(a.w.World(3).f, 0.5f);
    EXPECT_EQ(a.w.World(4).f, 0.0f);
}

TEST(StratAnimCommands, SimplePlayAndItsController) {
    AnimWorld a(R"( mov r11, #20
 proc AnimPlayLoop, r11
 fmov r12, #0.25
 proc AnimSetTime, r11
 fmov r12, #2.0
 proc AnimSetSpeed, r11
 func r21, AnimTime, r11
 st world[#0], r21)");
    auto* c = static_cast<SimpleAnimationController*>(a.s->mSkeleton->GetAnimationController(0));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->mAnimation, a.s->GetAnim(20));
    EXPECT_EQ(c->mLoops, -1);
    EXPECT_EQ(c->mSpeed, 2.0f);
    EXPECT_EQ(a.w.World(0).f, 0.25f);
    EXPECT_EQ(a.s->mCurrentAnim, 20);
}

TEST(StratAnimCommands, BoneOverridesRefuseUnknownBonesAndANinth) {
    struct Case {
        const char* name;
        std::string code;
        int count;
    } cases[] = {
        {"turn", " ld r11, world[#11]\n fmov r12, #1024.0\n proc SetBoneYRot, r11", 1},
        {"no angle", " ld r11, world[#11]\n fmov r12, #0.0\n proc SetBoneYRot, r11", 0},
        {"unknown bone", " ld r11, world[#12]\n fmov r12, #1024.0\n proc SetBoneXRot, r11", 0},
        {"nine in a frame",
         " ld r11, world[#11]\n mov r20, #9\nlp:\n proc SetBonePos, r11\n dec r20\n jnz r20, lp", 8},
    };
    for (const Case& c : cases) {
        AnimWorld a(c.code);
        EXPECT_EQ(a.s->mSkeleton->GetOverrideCount(), c.count) << c.name;
    }
}

TEST(StratAnimCommands, MovingToAnotherStratsBone) {
    // Bone "one" of O at rest, O at (1, 2, 3) turned a quarter about y:
    // a model-space point (x, y, z) lands at (1 + z, 2 + y, 3 - x).
    Vec4f world[2];
    for (bool inverseBind : {false, true}) {
        AnimWorld a(" ld r11, world[#11]\n proc UseBone, r11", inverseBind);
        CStrat* o = a.o;
        ASSERT_NE(o->mSkeleton, nullptr);
        // T moves to O's bone, then aligns to it.
        MurlVar args[2];
        args[0].u = ToAddr(o);
        args[1].u = a.rig.Name(a.rig.one);
        mrl_MoveToStratBone(a.s, args);
        world[inverseBind] = a.s->mPos.pos;
        EXPECT_TRUE(a.s->mStratFlags & CStrat::kUseQuat);
        a.s->mPos.pos = Vec4f(0, 0, 0, 1);
        mrl_AlignToBone(a.s, args);
        EXPECT_NEAR(a.s->mPos.pos.x, world[inverseBind].x, 1e-4f);
        EXPECT_NEAR(a.s->mPos.pos.y, world[inverseBind].y, 1e-4f);
        EXPECT_NEAR(a.s->mPos.pos.z, world[inverseBind].z, 1e-4f);
        // An unknown bone leaves the strat where it is.
        args[1].u = a.rig.Name(a.rig.nobody);
        a.s->mPos.pos = Vec4f(9, 9, 9, 1);
        mrl_MoveToStratBone(a.s, args);
        EXPECT_EQ(a.s->mPos.pos.x, 9.0f);
        if (!inverseBind) {
            // UseBone on T's own bone, T unturned at the origin.
            const Vec4f p = o->mBoneMatrices[1].GetRow(3);
            EXPECT_NEAR(a.s->mBonePos.x, p.x, 1e-4f);
            EXPECT_NEAR(a.s->mBonePos.y, p.y, 1e-4f);
            EXPECT_NEAR(a.s->mBonePos.z, p.z, 1e-4f);
            EXPECT_NEAR(world[0].x, 1 + p.z, 1e-4f);
            EXPECT_NEAR(world[0].y, 2 + p.y, 1e-4f);
            EXPECT_NEAR(world[0].z, 3 - p.x, 1e-4f);
        }
    }
    // The template's inverse bind matrices are undone: the same place.
    EXPECT_NEAR(world[1].x, world[0].x, 1e-4f);
    EXPECT_NEAR(world[1].y, world[0].y, 1e-4f);
    EXPECT_NEAR(world[1].z, world[0].z, 1e-4f);
}

}  // namespace stratcom_anim_test
