/*
 * Checks bit sets, the blending of weighted animation keys into a bone's pose, and the walk that
 * turns bone-local matrices into model-space ones. The bone tests queue contributions with
 * AddTransform, which takes nodes from the global gATPool, and BlendTransforms then folds them
 * into mPose. The skeleton tests go through Build, Make, a query or walk, and delete; Build has to
 * come first because Make reads the template it loads. Results are compared with a plain recursive
 * reference or with positions worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "MathLib.h"
#include "dozuwriter.h"
#include "dynamicmemorymanager.h"
#include "skeleton.h"
#include "testsupport.h"

using namespace DOZU;
using MathLib::Matrix;
using MathLib::Vec3f;
using MathLib::Vec4f;

namespace skeleton_test {
namespace {

constexpr float kHalfPi = 1.57079637f;

// EXPECT rather than ASSERT, so one bad matrix reports each of its differing elements with row and
// column.
void ExpectMatrixNear(const Matrix& a, const Matrix& b, float tol = 1e-4f) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], tol) << "at [" << r << "][" << c << "]";
}

Matrix Translation(float x, float y, float z) {
    Matrix m = Matrix::_identity;
    // Matrices act on row vectors here, so the translation sits in the fourth row and a local
    // matrix stands to the left of its parent's in a product.
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

// ---- Bitfield ----

TEST(BitfieldTest, StorageBySize) {
    struct Case {
        int bits;
        bool owned;
        int words;
    };
    // 32 bits go to a word, rounded up, with two words as the least. Below 64 bits the set is
    // inline, from 64 on it is owned: 64 bits still need 2 words, 65 need 3 and 100 need 4.
    for (Case c :
         {Case{0, false, 2}, Case{63, false, 2}, Case{64, true, 2}, Case{65, true, 3}, Case{100, true, 4}}) {
        Bitfield b(c.bits);
        EXPECT_EQ(b.IsOwned(), c.owned) << c.bits;
        EXPECT_EQ(b.WordCount(), c.words) << c.bits;
        for (int i = 0; i < b.WordCount(); ++i) EXPECT_EQ(b.Word(i), 0u) << c.bits;
    }
}

TEST(BitfieldTest, CoversCountsMissingWordsAsZero) {
    Bitfield small(32), big(100);
    small.Set(3);
    big.Set(3);
    EXPECT_TRUE(big.Covers(small));
    EXPECT_TRUE(small.Covers(big));  // big's words beyond small's are all 0
    big.Set(70);
    EXPECT_FALSE(small.Covers(big));
    EXPECT_TRUE(big.Covers(small));
    // Bit 40 is past the 32 asked for, but the inline form has two words, so the second one keeps
    // it. big holds only 3 and 70 and no longer covers small.
    small.Set(40);
    EXPECT_FALSE(big.Covers(small));
}

TEST(BitfieldTest, OrGrowsToTheLongerSetAndAndKeepsLength) {
    Bitfield inl(32), owned(100);
    inl.Set(1);
    inl.Set(33);
    // Bit 90 falls in the third word, yet the union below has four: its length follows the 100
    // bits of the longer set, not the highest bit in use.
    owned.Set(2);
    owned.Set(90);
    inl |= owned;  // inline meets owned: becomes owned with the other's length
    EXPECT_TRUE(inl.IsOwned());
    EXPECT_EQ(inl.WordCount(), 4);
    for (int bit : {1, 2, 33, 90}) EXPECT_TRUE(inl.Test(bit)) << bit;
    EXPECT_FALSE(owned.Test(1));  // the right operand is untouched

    Bitfield narrow(32);
    narrow.Set(2);
    Bitfield r = inl & narrow;  // words beyond narrow's length become zero
    EXPECT_EQ(r.WordCount(), 4);
    EXPECT_TRUE(r.Test(2));
    for (int bit : {1, 33, 90}) EXPECT_FALSE(r.Test(bit)) << bit;
    EXPECT_TRUE(inl.Test(90));  // & works on a copy

    Bitfield copy(inl);  // a copy owns its own words
    // Setting inl up again for ten bits gives up its four words. Had the copy shared them, bit 90
    // could be gone from it too.
    inl.Initialise(10);
    EXPECT_TRUE(copy.Test(90));
}

// ---- bones ----

AnimationOrientation QuatKey(float x, float y, float z, float w) {
    // The vector part is scaled by 32767 but w by 1024. A 90° turn about y has 0.7071 in both y
    // and w, stored as 23170 and 724.
    return {i16(std::lround(x * 32767)), i16(std::lround(y * 32767)), i16(std::lround(z * 32767)),
            i16(std::lround(w * 1024))};
}

class BoneTest : public ::testing::Test {
protected:
    // The pool outlives the fixture, so nodes still taken by one test would leave fewer for the
    // next; one test below empties it altogether.
    void SetUp() override { gATPool.Reset(); }
    void TearDown() override { gATPool.Reset(); }
    Bone bone;
    // The usual contribution is a 90° turn about y with the position (4, 8, -2), whose quarters
    // are exact in floating point.
    AnimationOrientation o = QuatKey(0.0f, 0.70710678f, 0.0f, 0.70710678f);
    AnimationPosition p{4.0f, 8.0f, -2.0f};
};

// The bytes of a transform's orientation and position (not its padding).
constexpr size_t kTransformBytes = offsetof(Transform, mPosition) + sizeof(Position);

TEST_F(BoneTest, WithoutContributionsThePoseStays) {
    bone.mPose = Transform(Orientation(0.6f, 0.0f, 0.0f, 0.8f), Position{1, 2, 3});
    Transform before = bone.mPose;
    // With nothing queued the pose must stay bit for bit. Merely normalising the quaternion again
    // could change its last digits and fail the comparison.
    bone.BlendTransforms();
    EXPECT_EQ(std::memcmp(&before, &bone.mPose, kTransformBytes), 0);
}

TEST_F(BoneTest, AWholeContributionReplacesThePoseExactly) {
    bone.mPose = Transform(Orientation(0.6f, 0.0f, 0.0f, 0.8f), Position{1, 2, 3});
    bone.AddTransform(&o, &p, 1.0f, 1.0f);
    bone.BlendTransforms();
    // want is decoded from the same keys, so the bytes agree only if a total weight of 1 lets
    // nothing of the old pose in. The sum and the list must then be empty, or the next round of
    // contributions would start with part of its capacity used.
    Transform want(o, p);
    EXPECT_EQ(std::memcmp(&want, &bone.mPose, kTransformBytes), 0);
    EXPECT_EQ(bone.mWeightSum, 0.0f);
    EXPECT_EQ(bone.mTransforms, nullptr);
}

TEST_F(BoneTest, AQuarterWeightKeepsThreeQuartersOfTheLastPose) {
    bone.mPose = Transform(Orientation(0.0f, 0.0f, 0.0f, 1.0f), Position{0, 0, 0});
    bone.AddTransform(&o, &p, 0.25f, 1.0f);
    bone.BlendTransforms();
    // The missing 0.75 is made up from the last pose, here the origin, so the position is 0.25 ×
    // (4, 8, -2) = (1, 2, -0.5). The turn must follow the arc: a normalised straight blend of the
    // two quaternions gives about 0.377 rad, outside the 0.01 allowed around 0.3927.
    EXPECT_NEAR(bone.mPose.mPosition.x, 1.0f, 1e-5f);
    EXPECT_NEAR(bone.mPose.mPosition.y, 2.0f, 1e-5f);
    EXPECT_NEAR(bone.mPose.mPosition.z, -0.5f, 1e-5f);
    // A quarter of the way from identity to 90° about y: 22.5°.
    EXPECT_NEAR(std::atan2(bone.mPose.mOrientation.y, bone.mPose.mOrientation.w) * 2, 0.3927f, 0.01f);
}

TEST_F(BoneTest, TwoContributionsBlendByTheirWeights) {
    AnimationPosition p2{0.0f, 0.0f, 0.0f};
    AnimationOrientation id = QuatKey(0, 0, 0, 1);
    // The weights add up to 1, so the last pose has no share: 0.75 of the origin plus 0.25 of (4,
    // 8) gives (1, 2).
    bone.AddTransform(&id, &p2, 0.75f, 1.0f);
    bone.AddTransform(&id, &p, 0.25f, 1.0f);
    bone.BlendTransforms();
    EXPECT_NEAR(bone.mPose.mPosition.x, 1.0f, 1e-5f);
    EXPECT_NEAR(bone.mPose.mPosition.y, 2.0f, 1e-5f);
}

TEST_F(BoneTest, CapacityAndScaleLimitTheShares) {
    bone.mCapacity = 0.6f;
    bone.mScale = 0.5f;
    struct Step {
        float weight, want;
    };
    // A share is the weight times mScale, cut to what is left of mCapacity. 1.0 × 0.5 = 0.5 fits,
    // the next 0.5 is cut to 0.6 - 0.5 = 0.1, and 0.4 × 0.5 = 0.2 is cut to 0. The head of the
    // list is the newest node, so the last step also shows that a share of zero is still linked
    // in.
    for (Step s : {Step{1.0f, 0.5f}, Step{1.0f, 0.1f}, Step{0.4f, 0.0f}}) {
        bone.AddTransform(&o, &p, s.weight, 1.0f);
        EXPECT_NEAR(bone.mTransforms->mWeight, s.want, 1e-6f);
    }
    EXPECT_NEAR(bone.mWeightSum, 0.6f, 1e-6f);
    bone.mCapacity = 0.5f;  // already over: the share is negative, nothing is added
    AnimationTransform* head = bone.mTransforms;
    bone.AddTransform(&o, &p, 1.0f, 1.0f);
    EXPECT_EQ(bone.mTransforms, head);
}

TEST_F(BoneTest, ASpentPoolAddsNothingAndCountsNothing) {
    // Takes nodes until Get returns null. The weight must not be counted when no node could be
    // had, or mWeightSum would claim a share that no contribution carries. The nodes belong to the
    // test, not the bone, yet the blend leaves the full capacity free: it gives back the whole
    // pool, not just the bone's own list.
    while (gATPool.Get()) {}
    bone.AddTransform(&o, &p, 1.0f, 1.0f);
    EXPECT_EQ(bone.mTransforms, nullptr);
    EXPECT_EQ(bone.mWeightSum, 0.0f);
    bone.BlendTransforms();  // resets the pool
    EXPECT_EQ(gATPool.GetFree(), AnimationTransformPool::kCapacity);
}

// ---- skeletons ----

class SkeletonTest : public ::testing::Test {
protected:
    void SetUp() override { heap = TDynamicMemoryManager::Create(heapMemory, sizeof(heapMemory)); }

    // A tree of five bones: 0 -> 1; 1 -> child 2, sibling 3; 3 -> child 4.
    void Build(std::vector<BoneDesc> bones = {{"Root", 1, 0},
                                              {"Spine", 2, 3},
                                              {"Head", 0, 0},
                                              {"ABCDEFGHIJKLMNOPQ_one", 4, 0},
                                              {"Tail", 0, 0}},
               i32 rootBone = 1) {
        // A BoneDesc gives the name, the first child and the next sibling. 0 means no link, which
        // is free for that use because bone 0 is the root and so nobody's child or sibling.
        ImageWriter w;
        u32 t = WriteSkeletonTemplate(w, bones, rootBone, 0);
        image = std::make_unique<LoadedImage>(w);
        // tmpl points into the loaded image, so a second Build, which replaces the image, leaves
        // earlier template pointers dangling.
        tmpl = image->At<SkeletonTemplate>(t);
    }

    OverridableSkeleton* Make(const OMatrix* bind, std::function<void(GeometryInfo&)> setup = {}) {
        // setup changes the geometry before the skeleton is constructed from it. The constructor
        // takes over the usage array and clears the pointer, so g does not free it on leaving. The
        // caller deletes the skeleton.
        GeometryInfo g(heap, tmpl->mBoneCount);
        if (setup) setup(g);
        auto* s = new (heap) OverridableSkeleton(heap, *tmpl, g, bind);
        EXPECT_EQ(g.mBoneUsage, nullptr);  // taken over by the skeleton
        return s;
    }

    alignas(16) static inline u8 heapMemory[256 * 1024];
    TDynamicMemoryManager* heap = nullptr;
    std::unique_ptr<LoadedImage> image;
    SkeletonTemplate* tmpl = nullptr;
};

TEST_F(SkeletonTest, BindPoseComesBackAsTheBoneMatrices) {
    Build();
    const OMatrix* bind = tmpl->GetBindMatrices();
    for (bool flip : {false, true}) {
        // The scales run from 0.5 to 4.5 and the offsets differ from bone to bone, yet bones 2 to
        // 4 must give their bind matrices, so both have to cancel out. For bone 1 the offset
        // (0.25, -1, 2) stays subtracted from (1, 2, 3), which leaves (0.75, 3, 1).
        Skeleton* s = Make(bind, [flip](GeometryInfo& g) {
            g.mFlip = flip;
            for (int i = 0; i < g.mBoneCount; ++i) {
                g.mBoneScale[i] = 0.5f + float(i);
                g.mBoneOffset[i] = Vec3f(0.25f * i, -1.0f, 2.0f);
            }
        });
        OMatrix out[5];
        s->GetBoneMatrices(out);
        // Bone 0 yields the axis conversion: y and z change places, and flip also negates x.
        ExpectMatrixNear(out[0], RootConversionMatrix(flip));
        EXPECT_EQ(out[0].m[0][0], flip ? -1.0f : 1.0f);
        EXPECT_EQ(out[0].m[1][2], 1.0f);
        EXPECT_EQ(out[0].m[2][1], 1.0f);
        // Bone 1 is the template's root bone: its offset is not added back.
        ExpectMatrixNear(out[1], Translation(1.0f - 0.25f, 2.0f + 1.0f, 3.0f - 2.0f));
        for (int i = 2; i < 5; ++i) ExpectMatrixNear(out[i], bind[i]);
        delete s;
    }
}

TEST_F(SkeletonTest, UnusedBonesAreLeftAsTheyWere) {
    Build();
    Skeleton* s = Make(tmpl->GetBindMatrices(), [](GeometryInfo& g) { g.mBoneUsage[2] = 0; });
    OMatrix out[5];
    // The fill makes a skipped entry recognisable. Entry 2 must keep it while entry 3 is written
    // in its own place, so an unused bone does not shift those after it.
    std::memset(out, 0x5A, sizeof(out));
    OMatrix marker = out[2];
    s->GetBoneMatrices(out);
    EXPECT_EQ(std::memcmp(&out[2], &marker, sizeof(OMatrix)), 0);
    EXPECT_NE(std::memcmp(&out[3], &marker, sizeof(OMatrix)), 0);
    delete s;
}

TEST_F(SkeletonTest, BoneNamesMatchIgnoringCaseOverSeventeenCharacters) {
    Build();
    Skeleton* s = Make(nullptr, [](GeometryInfo& g) { g.mBoneUsage[4] = 0; });
    struct Case {
        const char* name;
        int want;
    };
    // A to Q are the seventeen characters compared, so the differing tails after them do not
    // matter, while an X in seventeenth place does. "Spin" fails because its end meets the e of
    // "Spine".
    for (Case c : {Case{"SPINE", 1}, Case{"spine", 1}, Case{"Spin", -1}, Case{"abcdefghijklmnopq_two", 3},
                   Case{"abcdefghijklmnopX", -1}, Case{"Tail", -1} /* unused */, Case{"Nobody", -1}})
        EXPECT_EQ(s->GetBoneIndex(c.name), c.want) << c.name;
    EXPECT_EQ(s->GetBoneUsage(4), 0);
    // With five bones, 5 is the first index past the end. Indices outside either end count as
    // unused and have an empty name.
    EXPECT_EQ(s->GetBoneUsage(5), 0);
    EXPECT_EQ(s->GetBoneUsage(-1), 0);
    EXPECT_STREQ(tmpl->GetBoneName(2), "Head");
    EXPECT_STREQ(tmpl->GetBoneName(5), "");
    EXPECT_STREQ(tmpl->GetBoneName(-1), "");
    delete s;
}

TEST_F(SkeletonTest, DeletingGivesEveryBlockBack) {
    Build();
    // Read just before Make, so the skeleton has to return its own blocks and the usage array it
    // took over from the geometry.
    u32 before = heap->GetFreeBytes();
    Skeleton* s = Make(tmpl->GetBindMatrices());
    EXPECT_LT(heap->GetFreeBytes(), before);
    delete s;
    EXPECT_EQ(heap->GetFreeBytes(), before);
}

// Model-space matrices by plain recursion over the parent links.
void Reference(const SkeletonTemplate& t, const Matrix* local, Matrix* out, int b, const Matrix& parent) {
    out[b] = local[b] * parent;
    const BoneRecord* r = t.GetBoneRecord(b);
    // A child is placed under this bone's finished matrix, a sibling under the parent both share.
    // Swapping the two would hang siblings from each other.
    if (r->mFirstChild) Reference(t, local, out, r->mFirstChild, out[b]);
    if (r->mNextSibling) Reference(t, local, out, r->mNextSibling, parent);
}

std::vector<Matrix> Locals(int n) {
    std::vector<Matrix> local;
    for (int i = 0; i < n; ++i) {
        // The axis has length 1 (0.36 + 0.64), and angle and position differ for each bone. Turns
        // combined with moves do not commute, so a product in the wrong order or under the wrong
        // parent shows up.
        Matrix m(Vec4f(0.6f, 0.0f, 0.8f, 0.0f), 0.3f + 0.2f * float(i),
                 Vec4f(float(i), 1.0f, -float(i), 1.0f));
        local.push_back(m);
    }
    return local;
}

TEST_F(SkeletonTest, TreeWalkGivesEachBoneItsParentsMatrix) {
    Build();
    OverridableSkeleton* s = Make(nullptr);
    std::vector<Matrix> local = Locals(5);
    Matrix parent(Vec4f(0.0f, 0.0f, 1.0f, 0.0f), 0.7f, Vec4f(5.0f, 6.0f, 7.0f, 1.0f));
    // Working in place needs each local matrix to be read before its slot is overwritten. The
    // reference reads the separate local array, which stays intact.
    std::vector<Matrix> want(5), out = local;  // output over the input, as the strat layer does
    Reference(*tmpl, local.data(), want.data(), 0, parent);
    s->RecurseAccMatrices(out.data(), 0, parent, out.data());
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ExpectMatrixNear(out[i], want[i]);
    }
    delete s;
}

TEST_F(SkeletonTest, OverridesMoveAndTurnABoneAndItsSubtree) {
    Build();
    OverridableSkeleton* s = Make(nullptr);
    std::vector<Matrix> local(5, Matrix::_identity);
    local[1] = Translation(0.0f, 1.0f, 0.0f);
    local[2] = Translation(1.0f, 0.0f, 0.0f);
    local[3] = Translation(0.0f, 0.0f, 3.0f);
    s->AddBoneOverride(1, Vec3f(0.0f, 0.0f, 1.0f), kHalfPi);  // turn bone 1 about z
    s->AddBoneOverride(3, Vec3f(10.0f, 0.0f, 0.0f));          // move bone 3 in model space
    std::vector<Matrix> out(5);
    s->RecurseAccMatrices(out.data(), 0, Matrix::_identity, local.data());
    // Bone 1 keeps its place and turns; its child 2 follows the turn.
    Vec3f tip = Vec3f(0, 0, 0).TransformPoint(out[2]);
    // Bone 2's offset (1, 0, 0) turns into (0, 1, 0) and is added to bone 1's (0, 1, 0), giving
    // (0, 2, 0).
    EXPECT_NEAR(tip.x, 0.0f, 1e-3f);
    EXPECT_NEAR(tip.y, 2.0f, 1e-3f);
    EXPECT_NEAR(out[1].m[3][1], 1.0f, 1e-5f);
    Vec3f x1 = Vec3f(1, 0, 0).TransformVector(out[1]);
    EXPECT_NEAR(x1.y, 1.0f, 1e-3f);
    // Bone 3 is moved; its child 4 inherits the move.
    EXPECT_NEAR(out[3].m[3][0], 10.0f, 1e-5f);
    EXPECT_NEAR(out[4].m[3][0], 10.0f, 1e-5f);
    // Bone 3 is a sibling of bone 1, so the turn does not reach it and its z of 3 stays. Bone 4
    // has an identity local matrix and ends up in the same place.
    EXPECT_NEAR(out[4].m[3][2], 3.0f, 1e-5f);
    delete s;
}

TEST_F(SkeletonTest, OverridesBeyondEightAreDropped) {
    Build();
    OverridableSkeleton* s = Make(nullptr);
    CaptureDebugText();
    for (int i = 0; i < 9; ++i) s->AddBoneOverride(2, Vec3f(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(s->GetOverrideCount(), 8);
    EXPECT_NE(CapturedDebugText().find("Too many bone overrides"), std::string::npos);
    std::vector<Matrix> out(5);
    std::vector<Matrix> local(5, Matrix::_identity);
    s->RecurseAccMatrices(out.data(), 0, Matrix::_identity, local.data());
    // Moves of the same bone add up: eight kept overrides of 1 along x give 8, where a ninth would
    // give 9.
    EXPECT_NEAR(out[2].m[3][0], 8.0f, 1e-5f);
    delete s;
}

TEST_F(SkeletonTest, BadBoneLinksEndTheWalk) {
    struct Case {
        const char* name;
        std::vector<BoneDesc> bones;
        const char* message;
    };
    const Case cases[] = {
        {"links outside the skeleton", {{"a", 1, 0}, {"b", 7, -3}, {"c", 0, 0}}, ""},
        {"child loops back", {{"a", 1, 0}, {"b", 1, 0}, {"c", 0, 0}}, "has a cycle"},
        {"siblings loop", {{"a", 1, 0}, {"b", 0, 2}, {"c", 0, 1}}, "has a cycle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build(c.bones, -1);
        OverridableSkeleton* s = Make(nullptr);
        std::vector<Matrix> out(3, Matrix::_zero), local(3, Translation(1, 0, 0));
        CaptureDebugText();
        s->RecurseAccMatrices(out.data(), 0, Matrix::_identity, local.data());
        EXPECT_NEAR(out[0].m[3][0], 1.0f, 1e-5f);
        // An empty message is found at position 0 of any text, so the first case asks nothing of
        // the debug output. Its links 7 and -3 are simply not followed.
        EXPECT_NE(CapturedDebugText().find(c.message), std::string::npos);
        if (!*c.message) {
            // Bone 1 is part of the loop in the other two cases, so its matrix is checked only
            // here: 1 from the root plus its own 1.
            EXPECT_NEAR(out[1].m[3][0], 2.0f, 1e-5f);
        }
        delete s;
    }
}

}  // namespace

}  // namespace skeleton_test
