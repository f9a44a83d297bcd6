/*
 * Drives animation controllers by hand or through a skeleton and checks their clocks, weights,
 * triggers, list order and what becomes of them on removal. One second is one cycle here, and
 * steps of 0.125 are exact in binary, so times land exactly where expected. UpdateAnimations moves
 * the controllers and queues triggers; ApplyAnimations blends their contributions into the poses.
 * The skeleton's list refers to the controllers themselves, so those on a test's stack must be off
 * the list before they go out of scope.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "animation.h"
#include "animationcontroller.h"
#include "animationtrigger.h"
#include "dozuwriter.h"
#include "dynamicmemorymanager.h"
#include "skeleton.h"

using namespace DOZU;

namespace animationcontroller_test {
namespace {

KeyDesc Key(float px) { return {{0, 0, 0, 1024}, {px, 0.0f, 0.0f}}; }

// One second per cycle on the given bone; two equal keys.
AnimationDesc OnBone(const std::string& name, int bone, float px, std::vector<int> coverage = {}) {
    AnimationDesc a;
    a.name = name;
    a.trackBones = {bone};
    a.keyTimes = {0.0f, 1.0f};
    // Equal keys give the same pose at any time, so blend results depend on the weights alone.
    a.keys = {{Key(px)}, {Key(px)}};
    a.coverage = coverage.empty() ? std::vector<int>{bone} : coverage;
    // Wide enough for bone 40, which one test covers although the skeleton has four bones.
    a.coverageBits = 64;
    return a;
}

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        heap = TDynamicMemoryManager::Create(heapMemory, sizeof(heapMemory));
        gATPool.Reset();
    }
    void TearDown() override {
        // Runs after the test body has ended, so by now the list may hold only controllers that
        // outlive it.
        if (skel) skel->AnimClearAll();
        delete skel;
        gATPool.Reset();
    }

    // Writes no animation table, so tests pass animations by pointer. As skel is overwritten, an
    // earlier skeleton must be deleted before a second Load.
    void Load(const std::vector<AnimationDesc>& anims) {
        ImageWriter w;
        offsets.clear();
        for (const AnimationDesc& a : anims) offsets.push_back(WriteAnimation(w, a));
        u32 t = WriteSkeletonTemplate(w, {{"root", 1, 0}, {"a", 2, 0}, {"b", 3, 0}, {"c", 0, 0}}, 0, 0);
        image = std::make_unique<LoadedImage>(w);
        GeometryInfo g(heap, 4);
        skel = new (heap) Skeleton(heap, *image->At<SkeletonTemplate>(t), g, nullptr);
    }
    const Animation* Anim(int i) { return &image->At<SingleAnimation>(offsets[i])->AsAnimation(); }

    // Names in firing order. The tests rely on the queue starting afresh with each
    // UpdateAnimations.
    std::vector<std::string> Pending() {
        std::vector<std::string> names;
        for (int i = 0; i < skel->GetPendingTriggerCount(); ++i)
            names.push_back(skel->GetPendingTrigger(i)->GetName());
        return names;
    }
    int ListLength() {
        int n = 0;
        while (skel->GetAnimationController(n)) ++n;
        return n;
    }

    alignas(16) static inline u8 heapMemory[128 * 1024];
    TDynamicMemoryManager* heap = nullptr;
    std::unique_ptr<LoadedImage> image;
    std::vector<u32> offsets;
    Skeleton* skel = nullptr;
};

TEST_F(ControllerTest, ListIsInDescendingPriorityNewcomersFirst) {
    Load({OnBone("a", 1, 0), OnBone("b", 1, 0), OnBone("c", 1, 0), OnBone("d", 1, 0)});
    SimpleAnimationController c[4];
    int prio[4] = {5, 3, 5, 7};
    for (int i = 0; i < 4; ++i) skel->AddAnimationController(c[i].Initialise(Anim(i), prio[i]));
    skel->AddAnimationController(&c[0]);  // already playing: nothing happens
    // Priority 7 leads and 3 is last; of the two with 5, c[2] came later and stands first. Had the
    // repeated add moved c[0], it would now stand before c[2].
    AnimationController* want[4] = {&c[3], &c[2], &c[0], &c[1]};
    ASSERT_EQ(ListLength(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(skel->GetAnimationController(i), want[i]) << i;
    EXPECT_EQ(skel->GetAnimController(Anim(1)), &c[1]);

    // A stopped controller stays listed; adding it again does not list it twice.
    skel->AnimStop(Anim(2));
    EXPECT_FALSE(c[2].IsPlaying());
    ASSERT_EQ(ListLength(), 4);
    skel->AddAnimationController(&c[2]);
    ASSERT_EQ(ListLength(), 4);
    EXPECT_TRUE(c[2].IsPlaying());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(skel->GetAnimationController(i), want[i]) << i;
    skel->AnimClearAll();  // the controllers live on this frame
}

TEST_F(ControllerTest, TheLastCycleFadesOutAndEnds) {
    struct Case {
        const char* name;
        float blendOut;
        // Expected return of each update: 2 at full weight, 0 while partly faded, 1 in the update
        // that ends it.
        std::vector<int> results;
        std::vector<float> weights;
    };
    // Seven steps bring the time to 0.875, where a fade of 0.25 gives (1 - 0.875) / 0.25 = 0.5;
    // the eighth reaches 1 and ends the cycle.
    const Case cases[] = {
        // Weight falls over the last quarter cycle and reaches 0 as it ends.
        {"blend-out 0.25", 0.25f, {2, 2, 2, 2, 2, 2, 0, 1}, {1, 1, 1, 1, 1, 1, 0.5f, 0}},
        // Without a blend-out span it goes in the update in which it ends,
        // also when the step lands exactly on the end.
        {"blend-out 0", 0.0f, {2, 2, 2, 2, 2, 2, 2, 1}, {1, 1, 1, 1, 1, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnimationDesc a = OnBone("a", 1, 0);
        a.blendOut = c.blendOut;
        Load({a});
        SimpleAnimationController ctrl;
        ctrl.Initialise(Anim(0), 1)->Start();
        for (size_t i = 0; i < c.results.size(); ++i) {
            EXPECT_EQ(ctrl.UpdateAnimation(*skel, 0.125f), c.results[i]) << i;
            EXPECT_FLOAT_EQ(ctrl.mWeight, c.weights[i]) << i;
        }
        EXPECT_FALSE(ctrl.IsPlaying());
        delete skel;
        skel = nullptr;
    }
}

TEST_F(ControllerTest, AFinishedControllerLeavesTheListForItsPool) {
    AnimationDesc a = OnBone("a", 1, 0);
    a.blendOut = 0.25f;
    Load({a});
    AnimationControllerPool<SimpleAnimationController> pool;
    SimpleAnimationController* c = pool.Get();
    skel->AddAnimationController(c->Initialise(Anim(0), 1));
    // Time 0.875 is inside the fade but before the end, so the controller must still be listed
    // after these seven steps.
    for (int i = 0; i < 7; ++i) skel->UpdateAnimations(0.125f);
    EXPECT_EQ(skel->GetAnimationController(0), c);
    skel->UpdateAnimations(0.125f);
    EXPECT_EQ(ListLength(), 0);
    EXPECT_EQ(pool.Get(), c);
}

TEST_F(ControllerTest, ANegativeBlendOutHoldsTheLastPose) {
    AnimationDesc a = OnBone("a", 1, 0);
    a.blendOut = -1.0f;
    // Sits exactly on the cycle's end, where a span that stops short of 1.0 would miss it.
    a.triggers = {{"end", 1.0f}};
    Load({a});
    SimpleAnimationController ctrl;
    skel->AddAnimationController(ctrl.Initialise(Anim(0), 1));
    for (int i = 0; i < 7; ++i) skel->UpdateAnimations(0.125f);
    EXPECT_TRUE(Pending().empty());
    for (int i = 0; i < 3; ++i) {
        skel->UpdateAnimations(0.125f);
        EXPECT_EQ(Pending(), std::vector<std::string>{"end"}) << i;  // fired again each update
        EXPECT_TRUE(ctrl.IsPlaying());
        // Holding a pose means playing without updating: the time stays just below 1 and the
        // controller remains listed until it is cleared.
        EXPECT_FALSE(ctrl.IsUpdating());
        EXPECT_FLOAT_EQ(ctrl.GetTime(), 0.9999f);
        EXPECT_EQ(skel->GetAnimationController(0), &ctrl);
    }
    skel->AnimClearAll();  // the controller lives on this frame
}

TEST_F(ControllerTest, TriggersFireInCycleOrderAcrossCycleEnds) {
    AnimationDesc a = OnBone("a", 1, 0);
    a.triggers = {{"start", 0.0f}, {"a", 0.25f}, {"b", 0.75f}};
    Load({a});
    struct Case {
        const char* name;
        i32 loops;
        float time, dt;
        std::vector<std::string> want;
    };
    // The first row runs from 0.5 to 3.5 and stops before the fourth "b" at 3.75. The last row
    // would reach 1.125 but ends at 1, so the "start" of a further cycle must not fire.
    const Case cases[] = {
        {"three ends, for ever", -1, 0.5f, 3.0f, {"b", "start", "a", "b", "start", "a", "b", "start", "a"}},
        {"into the last cycle", 1, 0.875f, 0.5f, {"start", "a"}},
        {"past a whole cycle to the end", 1, 0.875f, 1.375f, {"start", "a", "b"}},
        {"to the end of the only cycle", 0, 0.5f, 0.625f, {"b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimpleAnimationController ctrl;
        ctrl.Initialise(Anim(0), 1);
        // Counts the cycles still to come after the current one; -1 never runs out.
        ctrl.mLoops = c.loops;
        ctrl.SetTime(c.time);
        skel->AddAnimationController(&ctrl);
        skel->UpdateAnimations(c.dt);
        EXPECT_EQ(Pending(), c.want);
        skel->AnimClearAll();
    }
}

TEST_F(ControllerTest, WaitingForTheFadeInHoldsTimeAndTriggers) {
    AnimationDesc a = OnBone("a", 1, 0);
    a.blendIn = 0.5f;
    a.triggers = {{"t", 0.45f}};
    Load({a});
    SimpleAnimationController ctrl;
    ctrl.Initialise(Anim(0), 1)->mFlags = AnimationController::kWait;
    ctrl.SetTime(0.5f);
    skel->AddAnimationController(&ctrl);
    // With a blend-in of 0.5 the weight gains 0.125 / 0.5 = 0.25 per update, so it takes four
    // updates to reach 1, and the time stands still during them.
    for (int i = 0; i < 3; ++i) {
        skel->UpdateAnimations(0.125f);
        EXPECT_TRUE(Pending().empty()) << i;
        EXPECT_EQ(ctrl.GetTime(), 0.5f);
    }
    skel->UpdateAnimations(0.125f);  // the weight reaches 1 here
    EXPECT_EQ(ctrl.mWeight, 1.0f);
    skel->UpdateAnimations(0.125f);
    EXPECT_EQ(ctrl.GetTime(), 0.625f);
    skel->AnimClearAll();  // the controller lives on this frame
}

TEST_F(ControllerTest, AFullyFadedInControllerRemovesWhatItCovers) {
    // "high" covers bones 1 and 2. "sub" lies inside that and goes; "protected" does too, but its
    // flag keeps it; "wider" also has bone 3 and stays. "outside mask" goes, because bone 40 is
    // beyond the skeleton and does not count.
    Load({OnBone("high", 1, 0, {1, 2}), OnBone("sub", 1, 0, {1}), OnBone("protected", 1, 0, {1}),
          OnBone("wider", 1, 0, {1, 3}), OnBone("outside mask", 1, 0, {1, 40})});
    for (bool noOverride : {false, true}) {
        SCOPED_TRACE(noOverride);
        SimpleAnimationController c[5];
        for (int i = 0; i < 5; ++i) c[i].Initialise(Anim(i), 10 - i);
        for (auto& x : c) x.mFlags = noOverride ? AnimationController::kNoOverride : 0;
        c[2].mFlags |= AnimationController::kProtected;
        // Endless, so a controller missing afterwards was overridden and did not simply finish.
        for (auto& x : c) x.mLoops = -1;
        for (auto& x : c) skel->AddAnimationController(&x);
        skel->UpdateAnimations(0.125f);
        std::vector<AnimationController*> left;
        for (int i = 0; skel->GetAnimationController(i); ++i) left.push_back(skel->GetAnimationController(i));
        if (noOverride)
            EXPECT_EQ(left.size(), 5u);
        else
            EXPECT_EQ(left, (std::vector<AnimationController*>{&c[0], &c[2], &c[3]}));
        skel->AnimClearAll();
    }
}

TEST_F(ControllerTest, HigherControllersTakeTheirShareFirst) {
    Load({OnBone("high", 1, 10.0f), OnBone("low", 1, 0.0f), OnBone("other", 2, 4.0f)});
    SimpleAnimationController high, low, other;
    // Weights are set by hand and no update runs, so ApplyAnimations sees exactly these values.
    high.Initialise(Anim(0), 5)->mWeight = 0.6f;
    low.Initialise(Anim(1), 1)->mWeight = 1.0f;
    other.Initialise(Anim(2), 1)->mWeight = 0.5f;
    for (auto* c : {&high, &low, &other}) skel->AddAnimationController(c);
    skel->GetBone(2).mPose.mPosition = {2.0f, 0.0f, 0.0f};
    skel->ApplyAnimations();
    // high takes 0.6 and leaves 0.4 of the bone to low: 0.6 * 10 + 0.4 * 0 = 6. On bone 2 the
    // unclaimed half comes from the old pose: 0.5 * 4 + 0.5 * 2 = 3.
    EXPECT_NEAR(skel->GetBone(1).mPose.mPosition.x, 6.0f, 1e-5f);
    EXPECT_NEAR(skel->GetBone(2).mPose.mPosition.x, 3.0f, 1e-5f);  // half its pose of last frame
    // The root bone is filled with the identity key.
    EXPECT_EQ(skel->GetBone(0).mPose.mOrientation.w, -1.0f);
    EXPECT_EQ(skel->GetBone(0).mPose.mPosition.x, 0.0f);
    // The frame's transforms must be back in the pool, or repeated frames would drain it.
    EXPECT_EQ(gATPool.GetFree(), AnimationTransformPool::kCapacity);
    skel->AnimClearAll();  // the controllers live on this frame
}

int gDeleted = 0;
struct CountedController : SimpleAnimationController {
    ~CountedController() override { ++gDeleted; }
};

TEST_F(ControllerTest, RemovedControllersGoWhereTheirFlagsSay) {
    Load({OnBone("a", 1, 0)});
    AnimationControllerPool<SimpleAnimationController> pool;

    SimpleAnimationController* pooled = pool.Get();
    EXPECT_EQ(pooled->mOwnerPool, &pool);
    skel->AddAnimationController(pooled->Initialise(Anim(0), 1));
    skel->AnimClear(Anim(0));
    EXPECT_EQ(pool.Get(), pooled);  // back at the head of the free list

    // The Get above has just taken it out again, so it can be reused. With kNotReturned the
    // skeleton unlists it but leaves it with the caller, and the next Get yields another.
    SimpleAnimationController* kept = pooled;
    kept->mFlags = AnimationController::kNotReturned;
    skel->AddAnimationController(kept);
    skel->AnimClearAll();
    EXPECT_NE(pool.Get(), kept);
    EXPECT_FALSE(kept->IsPlaying());

    gDeleted = 0;
    auto* owned = new CountedController;
    // Hands ownership to the skeleton, so the test must not delete or touch the controller after
    // it is cleared.
    owned->mFlags = AnimationController::kDelete;
    skel->AddAnimationController(owned->Initialise(Anim(0), 1));
    skel->AnimClearAll();
    EXPECT_EQ(gDeleted, 1);
    EXPECT_EQ(ListLength(), 0);
}

TEST_F(ControllerTest, PoolsGrowByChunks) {
    AnimationControllerPool<SimpleAnimationController> pool;
    std::vector<SimpleAnimationController*> got;
    // Nothing is given back, so 1500 distinct controllers are needed. After the sort, one handed
    // out twice would stand next to itself.
    for (int i = 0; i < 1500; ++i) got.push_back(pool.Get());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
    for (auto* c : got) EXPECT_EQ(c->mOwnerPool, &pool);
}

TEST_F(ControllerTest, MultiCycleTracksBlendNeighbouringSlots) {
    AnimationDesc s0 = OnBone("s0", 1, 0), s1 = OnBone("s1", 2, 0), s2 = OnBone("s2", 3, 0);
    s0.timeStep = 1.0f;
    s1.timeStep = 2.0f;
    s2.timeStep = 4.0f;
    Load({s0, s1, s2});
    MultiCycleAnimationController m(3);
    EXPECT_EQ(m.GetTimeStep(), 0.0f);  // a weighted track without animations adds nothing
    EXPECT_EQ(m.mLoops, -1);
    EXPECT_EQ(m.GetFreeTrack(), 0);
    auto& t = m.mTracks[0];
    for (int i = 0; i < 3; ++i) t.mAnimations[i] = Anim(i);
    // Slot 0 keeps its default threshold, so the three slots stand at 0, 1 and 3.
    t.mThresholds[1] = 1.0f;
    t.mThresholds[2] = 3.0f;
    EXPECT_EQ(m.GetFreeTrack(), 1);
    EXPECT_EQ(m.GetAnimTrack(Anim(2)), 0);
    EXPECT_TRUE(m.IsAnimPlaying(Anim(1)));

    struct Case {
        float parameter;
        int a, b;
        float f;
        float timeStep;
    };
    // Parameter 2 lies between thresholds 1 and 3: f = (2 - 1) / (3 - 1) = 0.5, and the time step
    // is 2 + 0.5 * (4 - 2) = 3. Past the last threshold both answers are slot 2; below the first,
    // f is held at 0.
    for (Case c : {Case{2.0f, 1, 2, 0.5f, 3.0f}, Case{5.0f, 2, 2, 0.0f, 4.0f}, Case{0.5f, 0, 1, 0.5f, 1.5f},
                   Case{-1.0f, 0, 1, 0.0f, 1.0f}}) {
        t.mParameter = c.parameter;
        const Animation *a, *b;
        EXPECT_FLOAT_EQ(m.FindAnimations(0, a, b), c.f) << c.parameter;
        EXPECT_EQ(a, Anim(c.a)) << c.parameter;
        EXPECT_EQ(b, Anim(c.b)) << c.parameter;
        EXPECT_FLOAT_EQ(m.GetTimeStep(), c.timeStep) << c.parameter;
    }

    Bitfield cov = m.GetBoneCoverage();
    for (int bone : {1, 2, 3}) EXPECT_TRUE(cov.Test(bone)) << bone;

    t.mParameter = 2.0f;
    m.mWeight = 1.0f;
    m.Start();
    // Applied directly, without being listed on the skeleton. At parameter 2 slot 0 has no part,
    // so bone 1 stays empty and the weight splits evenly over bones 2 and 3.
    m.ApplyAnimation(*skel);
    EXPECT_EQ(skel->GetBone(1).mTransforms, nullptr);
    ASSERT_NE(skel->GetBone(2).mTransforms, nullptr);
    EXPECT_FLOAT_EQ(skel->GetBone(2).mWeightSum, 0.5f);
    EXPECT_FLOAT_EQ(skel->GetBone(3).mWeightSum, 0.5f);
    // No ApplyAnimations follows to use up the contributions, so they are dropped by hand.
    for (int b = 0; b < 4; ++b) skel->GetBone(b).ClearTransforms();
}

}  // namespace

}  // namespace animationcontroller_test
