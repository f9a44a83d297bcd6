#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Ps2/models.h"
#include "animation.h"
#include "animationcontroller.h"
#include "collidemgr.h"
#include "collisionfixture.h"
#include "dozuwriter.h"
#include "gamedata.h"
#include "ps2/testing.h"
#include "skeleton.h"
#include "skin.h"
#include "stratpool.h"

using MathLib::Matrix;
using MathLib::Vec3f;
using MathLib::Vec4f;
using namespace DOZU;

namespace stratanim_test {
namespace {

// A chain of three bones under the root, bone 1 the movement bone, each its
// own parent (no offset); with one animation "0" of one second holding bone
// 1 at `move`, turned by `turn` radians about its y, and a trigger "hit" at
// its start.
struct Rig {
    explicit Rig(const Vec3f& move, float turn = 0.0f) {
        ImageWriter w;
        AnimationDesc a;
        a.name = "0";
        a.trackBones = {1};
        a.keyTimes = {0.0f, 1.0f};
        const i16 sy = i16(std::lround(std::sin(turn * 0.5) * 32767));
        const i16 cw = i16(std::lround(std::cos(turn * 0.5) * 1024));
        KeyDesc k{{0, sy, 0, cw}, {move.x, move.y, move.z}};
        a.keys = {{k}, {k}};
        a.coverage = {1};
        a.coverageBits = 64;
        a.triggers = {{"hit", 0.0f}};
        const u32 anim = WriteAnimation(w, a);
        const u32 table = WriteAnimationTable(w, 1, {{"0", anim}});
        t = WriteSkeletonTemplate(w, {{"root", 1, 0}, {"one", 2, 0}, {"two", 0, 0}}, 1, table);
        u32 recs;
        std::memcpy(&recs, w.Image().data() + t + 28, 4);
        for (i32 i = 0; i < 3; ++i) w.Put(recs + 176 * u32(i) + 24, i);
        // The inverse bind matrices: the inverses of the bones' model-space
        // rest frames (bind translations (i, 2i, 3i) down the chain, under
        // the root's exchange of y and z).
        const Matrix root = RootConversionMatrix(false);
        Matrix model[3];
        model[0] = root;
        for (int i = 1; i < 3; ++i) {
            Matrix local = Matrix::_identity;
            local.SetRow(3, Vec4f(float(i), 2.0f * float(i), 3.0f * float(i), 1));
            model[i] = local * model[i - 1];
        }
        const u32 inv = w.Reserve(3 * 64);
        for (int i = 0; i < 3; ++i) {
            Matrix m = model[i];
            m.SelfInvert();
            w.Put(inv + 64 * u32(i), m);
        }
        w.PutPointer(t + 8, inv);
        image = std::make_unique<LoadedImage>(w);
    }
    SkeletonTemplate* Template() { return image->At<SkeletonTemplate>(t); }

    std::unique_ptr<LoadedImage> image;
    u32 t;
};

bool NearIdentity(const Matrix& m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(m.m[r][c] - (r == c ? 1.0f : 0.0f)) > 1e-4f) return false;
    return true;
}

// Plays animation "0" on the strat's skeleton and takes one animation step.
void PlayAndStep(CStrat& s) {
    SimpleAnimationController* c = gSACPool.Get();
    s.mSkeleton->AddAnimationController(c->Initialise(s.GetAnim(0), 1));
    s.UpdateAnim();
}

}  // namespace

TEST(StratModels, ModelsSkinsAndMorphs) {
    auto f = std::make_unique<StratFixture>(1);
    CStrat& s = (*f)[0];
    // A plain model: flags 0x80 from model bits 0-1, 0x100 from bit 8.
    model* plain = HandModel(f->mHeap, 0x102);
    CStratModelWrapper w = Wrap(plain, nullptr);
    s.SetModel(&w);
    EXPECT_EQ(s.mModel, plain);
    EXPECT_EQ(s.mSphere.w, 4.0f);
    EXPECT_EQ(s.mFlags & 0x180, 0x180u);
    EXPECT_TRUE(s.mStratFlags & CStrat::kDirtyPosition);
    model* dull = HandModel(f->mHeap, 0);
    w = Wrap(dull, nullptr);
    s.SetModel(&w);
    EXPECT_EQ(s.mFlags & 0x180, 0u);

    // A skin with skin data: two instances, the model itself and a copy.
    model* skinned = HandModel(f->mHeap, 0x1);
    auto skinData = std::make_unique<Skin>();
    w = Wrap(skinned, skinData.get());
    s.SetSkin(&w);
    EXPECT_EQ(s.mModel, skinned);
    ASSERT_NE(s.mModel2, nullptr);
    EXPECT_NE(s.mModel2, skinned);
    EXPECT_TRUE(s.mModel2->mFlags & model::kPrivateCopy);
    EXPECT_EQ(s.mUpdater, &skinData->mBase);
    EXPECT_TRUE(s.mFlags & 0x80);
    // Freed: the model can be handed out again.
    s.FreeSkin();
    EXPECT_EQ(s.mModel, nullptr);
    EXPECT_EQ(s.mModel2, nullptr);
    EXPECT_EQ(s.mUpdater, nullptr);
    EXPECT_FALSE(skinned->mFlags & model::kHandedOut);
    // A skin wrapper with only a model shows it unskinned.
    w = Wrap(skinned, nullptr);
    s.SetSkin(&w);
    EXPECT_EQ(s.mModel, skinned);
    EXPECT_EQ(s.mModel2, nullptr);
    EXPECT_EQ(s.mUpdater, nullptr);

    // A morph: a copy of the template with zeroed weights of its own.
    auto tmpl = std::make_unique<TMorph>();
    tmpl->mShapeCount = 3;
    tmpl->mWeights = 0x1234;
    w = Wrap(skinned, tmpl.get());
    for (int i = 0; i < 3; ++i) f->mHeap->Update();
    const u32 freeBefore = f->mHeap->GetFreeBytes();
    s.SetMorph(&w);
    EXPECT_TRUE(s.mFlags & 0x2000);
    ASSERT_NE(s.mUpdater, nullptr);
    const auto* morph = reinterpret_cast<const TMorph*>(s.mUpdater);
    EXPECT_NE(morph, tmpl.get());
    EXPECT_EQ(morph->mShapeCount, 3u);
    const float* weights = FromAddr<const float>(morph->mWeights);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(weights[i], 0.0f);
    s.FreeSkin();
    EXPECT_FALSE(s.mFlags & 0x2000);
    EXPECT_EQ(s.mUpdater, nullptr);
    // Everything back, the skin copy once its deferred free has run.
    for (int i = 0; i < 3; ++i) f->mHeap->Update();
    EXPECT_EQ(f->mHeap->GetFreeBytes(), freeBefore);

    // Nothing to show: the old model stays released.
    CStratModelWrapper none = Wrap(nullptr, nullptr);
    s.SetSkin(&none);
    EXPECT_EQ(s.mUpdater, nullptr);
    s.SetSkin(nullptr);
}

TEST(StratModels, CollisionModelRegistersAMesh) {
    LoadedCollisionTree tree(
        {Tri({-1, 0, -1}, {-1, 0, 1}, {1, 0, 1}), Tri({-1, 0, -1}, {1, 0, 1}, {1, 0, -1})});
    ps2::testing::OnEE([&] {
        StartCollision();
        auto f = std::make_unique<StratFixture>(1);
        CStrat& s = (*f)[0];
        model* m = HandModel(f->mHeap, 0);
        CStratModelWrapper w = Wrap(m, tree.Tree());
        s.SetColModel(&w);
        ASSERT_NE(s.mCollObj, nullptr);
        EXPECT_EQ(s.mCollObj->mTree, tree.Tree());
        EXPECT_EQ(s.mCollObj->mType.mType, 0x80);
        EXPECT_EQ(s.mCollObj->mType.mGroup, 1);
        EXPECT_EQ(s.mCollObj->mUser, &s);
        EXPECT_EQ(s.mCollObj->GetObjectStatus(), 3);
        // New flags rebuild it with the same tree.
        s.SetCollisionFlags(0x84);
        EXPECT_EQ(s.mCollObj->mType.mType, 0x84);
        EXPECT_EQ(s.mCollObj->mTree, tree.Tree());
        // A new model releases it.
        w = Wrap(m, nullptr);
        s.SetModel(&w);
        EXPECT_EQ(s.mCollObj, nullptr);
    });
}

TEST(StratSkeleton, RestPoseGivesIdentitySkinningMatrices) {
    auto f = std::make_unique<StratFixture>(1);
    CStrat& s = (*f)[0];
    Rig rig({0, 0, 0});
    const u32 freeBefore = f->mHeap->GetFreeBytes();
    s.SetSkeleton(rig.Template());
    ASSERT_NE(s.mSkeleton, nullptr);
    EXPECT_EQ(s.mSkelTemplate, rig.Template());
    ASSERT_EQ(s.mBoneMatrixCount, 3u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(NearIdentity(s.mBoneMatrices[i])) << "bone " << i;
    EXPECT_EQ(s.mSkeleton->GetGeometry().mBoneScale[1], 1.0f);
    // A null template only releases the skeleton.
    s.SetSkeleton(nullptr);
    EXPECT_EQ(s.mSkeleton, nullptr);
    EXPECT_EQ(s.mBoneMatrices, nullptr);
    EXPECT_EQ(s.mBoneMatrixCount, 0u);
    EXPECT_EQ(f->mHeap->GetFreeBytes(), freeBefore);
}

TEST(StratSkeleton, RootMotionFromTheMovementBone) {
    GameData.mFrameStep = 1.0f / 60.0f;
    struct Case {
        const char* name;
        Vec3f move;
        float turn;  // radians about the bone's y
        float yAngle;
        int root;
        Vec3f want;
        float wantTurn;  // magnitude
    };
    // Per frame: the bone's offset x 1/60 x 12, turned by the strat; its
    // turn in angle units x 1/60 x 12.
    const float turned = 0.1f * 4096.0f / (2.0f * 3.14159265f) * 0.2f;
    const Case cases[] = {
        {"forward", {0.5f, 0, 0}, 0, 0, 1, {0.1f, 0, 0}, 0},
        {"strat turned a quarter", {0.5f, 0, 0}, 0, 1024, 1, {0, 0, -0.1f}, 0},
        {"below 0.001 nothing", {0.004f, 0, 0}, 0, 0, 1, {0, 0, 0}, 0},
        {"each component cut alone", {0.5f, 0.004f, 0}, 0, 0, 1, {0.1f, 0, 0}, 0},
        {"a turn", {0, 0, 0}, 0.1f, 0, 1, {0, 0, 0}, turned},
        {"a turn below 0.001", {0, 0, 0}, 0.0009f, 0, 1, {0, 0, 0}, 0},
        {"no movement bone", {0.5f, 0, 0}, 0.1f, 0, -1, {0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = std::make_unique<StratFixture>(1);
        CStrat& s = (*f)[0];
        Rig rig(c.move, c.turn);
        rig.Template()->mRootBone = c.root;
        s.mPos.ang[1] = c.yAngle;
        f->Place(s, {0, 0, 0});
        s.SetSkeleton(rig.Template());
        // No controller: no motion.
        s.mRootMotion = Vec4f(1, 1, 1, 1);
        s.UpdateAnim();
        EXPECT_EQ(s.mRootMotion.x, 0.0f);
        PlayAndStep(s);
        EXPECT_NEAR(s.mRootMotion.x, c.want.x, 1e-5f);
        EXPECT_NEAR(s.mRootMotion.y, c.want.y, 1e-5f);
        EXPECT_NEAR(s.mRootMotion.z, c.want.z, 1e-5f);
        EXPECT_NEAR(std::fabs(s.mRootMotionYRot), c.wantTurn, c.wantTurn * 0.02f);
        s.mSkeleton->AnimClearAll();
        s.FreeSkeleton();
    }
}

TEST(StratSkeleton, AnimationEventsFireTheirTrigger) {
    GameData.mFrameStep = 1.0f / 60.0f;
    auto f = std::make_unique<StratFixture>(1);
    CStrat& s = (*f)[0];
    static const char kNames[] = "miss\0HIT";
    f->mType.mTextBase = ToAddr(kNames);
    s.CreateTrigger(kTriggerAnim, StratFixture::kHandler, 0);
    s.CreateTrigger(kTriggerAnim, StratFixture::kHandler, 5);
    Rig rig({0, 0, 0});
    s.SetSkeleton(rig.Template());
    PlayAndStep(s);
    EXPECT_EQ(StratFixture::Messages(s), std::vector<i32>{kMsgAnim});
    EXPECT_EQ(s.mMessages->mHandler, StratFixture::kHandler);
    s.mSkeleton->AnimClearAll();
    s.FreeSkeleton();
}

TEST(StratSkeleton, CollisionBonesByName) {
    auto f = std::make_unique<StratFixture>(1);
    CStrat& s = (*f)[0];
    Rig rig({0, 0, 0});
    f->mType.mCollBoneCount = 2;
    std::vector<CCollBone> bones(2, CCollBone{0, 0.0f});
    s.mCollBones = bones.data();
    s.SetSkeleton(rig.Template());
    s.AddCollBone("TWO", 1.5f);  // names compare without case
    s.AddCollBone("one", 0.5f);
    s.AddCollBone("two", 2.0f);   // the same bone takes the new radius
    s.AddCollBone("root", 3.0f);  // the table is full
    s.AddCollBone("nobody", 3.0f);
    EXPECT_EQ(bones[0].mBone, 2);
    EXPECT_EQ(bones[0].mRadius, 2.0f);
    EXPECT_EQ(bones[1].mBone, 1);
    EXPECT_EQ(bones[1].mRadius, 0.5f);
    s.RemoveCollBone("one");
    EXPECT_EQ(bones[1].mRadius, 0.0f);
    s.AddCollBone("root", 3.0f);  // into the freed entry
    EXPECT_EQ(bones[1].mBone, 0);
    s.FreeSkeleton();
    s.mCollBones = nullptr;
}

TEST(StratSkeleton, MultiCycleControllersComeFromOnePool) {
    auto f = std::make_unique<StratFixture>(2);
    MultiCycleAnimationController* a = (*f)[0].GetNewMultiAnimController();
    MultiCycleAnimationController* b = (*f)[1].GetNewMultiAnimController();
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ((*f)[0].mController, a);
    EXPECT_NE(a->mOwnerPool, nullptr);
    EXPECT_EQ(a->mOwnerPool, b->mOwnerPool);
    a->mOwnerPool->Return(a);
    b->mOwnerPool->Return(b);
}

}  // namespace stratanim_test
