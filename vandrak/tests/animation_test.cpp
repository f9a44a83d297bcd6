/*
 * Checks hashed names, lookup, sampling, triggers and flags against small animations built in
 * memory. Load writes the descriptions to an image, loads it and puts a four-bone skeleton over
 * it; the tests then call an animation directly and read what it left on the skeleton, either
 * contributions on the bones or entries in the pending trigger queue. The transform pool and the
 * global handler list outlive a test, so the fixture resets both before and after.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "animation.h"
#include "animationtrigger.h"
#include "dozuwriter.h"
#include "dynamicmemorymanager.h"
#include "ps2/addr.h"
#include "skeleton.h"

using namespace DOZU;

namespace animation_test {
namespace {

TEST(HashedStringTest, HashIgnoresCase) {
    // The value is pinned because WriteAnimation hashes names with this same function: a changed
    // hash would still agree with itself in the lookup tests.
    EXPECT_EQ(HashedString::Hash("abc"), 0xDC00u);
    EXPECT_EQ(HashedString::Hash("ABC"), 0xDC00u);
    EXPECT_EQ(HashedString::Hash(""), 0u);
    EXPECT_NE(HashedString::Hash("abd"), 0xDC00u);
}

TEST(HashedStringTest, OwnedTextIsACopyBorrowedTextIsNot) {
    static char text[] = "Walk";  // borrowed text must be in console memory
    HashedString owned(text, HashedString::kOwned), borrowed(text);
    EXPECT_NE(owned.GetText(), text);
    EXPECT_EQ(borrowed.GetText(), text);
    text[0] = 'T';
    EXPECT_STREQ(owned.GetText(), "Walk");
    EXPECT_EQ(owned.mLength, 4u);
    EXPECT_EQ(owned.mHash, HashedString::Hash("walk"));
    owned.SetString("Run");  // replaces its copy
    EXPECT_STREQ(owned.GetText(), "Run");
}

KeyDesc Key(i16 w, float px) { return {{0, 0, 0, w}, {px, 0.0f, 0.0f}}; }

// A skeleton of four bones and a WAD image with its animation table.
class AnimationTest : public ::testing::Test {
protected:
    void SetUp() override {
        heap = TDynamicMemoryManager::Create(heapMemory, sizeof(heapMemory));
        gATPool.Reset();
        globalTriggerHandlerList.mCount = 0;
    }
    void TearDown() override {
        // The skeleton goes first, while the image holding its template still exists; the image is
        // freed later with the fixture. Deleting a null skel does nothing.
        delete skel;
        gATPool.Reset();
        globalTriggerHandlerList.mCount = 0;
    }

    // Offsets keep the order of anims, so Anim(i) is the i-th description wherever the table
    // chains it. skel is overwritten without a delete, so a test that loads twice must delete the
    // old skeleton first.
    void Load(const std::vector<AnimationDesc>& anims, u32 buckets = 4, const char* prefix = nullptr) {
        ImageWriter w;
        std::vector<std::pair<std::string, u32>> entries;
        for (const AnimationDesc& a : anims) entries.push_back({a.name, WriteAnimation(w, a)});
        offsets.clear();
        for (auto& e : entries) offsets.push_back(e.second);
        u32 table = WriteAnimationTable(w, buckets, entries);
        u32 t = WriteSkeletonTemplate(w, {{"root", 1, 0}, {"a", 2, 0}, {"b", 3, 0}, {"c", 0, 0}}, 0, table);
        image = std::make_unique<LoadedImage>(w);
        GeometryInfo g(heap, 4);
        g.mPrefix = prefix;
        skel = new (heap) Skeleton(heap, *image->At<SkeletonTemplate>(t), g, nullptr);
    }
    const Animation& Anim(int i) { return image->At<SingleAnimation>(offsets[i])->AsAnimation(); }
    const SingleAnimation& Single(int i) { return *image->At<SingleAnimation>(offsets[i]); }

    // The contributions on a bone, newest first: {weight, key index, movement scale}.
    struct Got {
        float weight;
        int key;
        float ms;
        float px;
    };
    // Finds the key behind a contribution by address: its orientation pointer must fall into one
    // key's run of mTrackCount entries. If it matches no run, the key stays -1.
    std::vector<Got> Contributions(int bone, int anim) {
        const SingleAnimation& a = Single(anim);
        const u32* okeys = FromAddr<const u32>(a.mOrientationKeys);
        std::vector<Got> got;
        for (const AnimationTransform* r = skel->GetBone(bone).mTransforms; r; r = r->mNext) {
            int key = -1;
            for (int k = 0; k < a.mKeyCount; ++k) {
                auto* run = FromAddr<const AnimationOrientation>(okeys[k]);
                if (r->mOrientation >= run && r->mOrientation < run + a.mTrackCount) key = k;
            }
            got.push_back({r->mWeight, key, r->mMovementScale, r->mPosition->x});
        }
        return got;
    }

    alignas(16) static inline u8 heapMemory[128 * 1024];
    TDynamicMemoryManager* heap = nullptr;
    std::unique_ptr<LoadedImage> image;
    std::vector<u32> offsets;
    Skeleton* skel = nullptr;
};

// Track 0 drives bone 1 with a fixed position; track 1 bone 2 with moving
// positions (its position runs hold it at index 0 after key 0).
AnimationDesc TwoTracks() {
    AnimationDesc a;
    a.name = "walk";
    // The complement marks a fixed track: ~1 is -2. Since ~0 is -1, bone 0 could be marked as
    // well.
    a.trackBones = {~1, 2};
    a.keyTimes = {0.0f, 0.5f, 1.0f};
    // Positions read 10 + key for track 0 and 20 + key for track 1. The 11 and 12 never reach the
    // image, because the writer stores a fixed track's position in key 0 alone.
    a.keys = {{Key(1024, 10.0f), Key(1024, 20.0f)},
              {Key(512, 11.0f), Key(512, 21.0f)},
              {Key(256, 12.0f), Key(256, 22.0f)}};
    a.timeStep = 2.0f;
    a.blendIn = 0.25f;
    a.blendOut = -1.0f;
    a.priority = 7;
    a.coverage = {1, 2};
    // An index into trackBones, not a bone number.
    a.movementTrack = 1;
    return a;
}

TEST_F(AnimationTest, LoadedAnimationsDispatchThroughTheirTableWord) {
    Load({TwoTracks()});
    const Animation& a = Anim(0);
    // The writer puts a table index here; loading must have replaced it with the table's entry,
    // through which the getters below dispatch.
    EXPECT_EQ(a.mVtbl, gWadPointerTable[kWadPtrSingleAnimationVtbl]);
    EXPECT_EQ(a.mVtbl, ToAddr(&SingleAnimation::kVtbl));
    EXPECT_EQ(a.GetTimeStep(), 2.0f);
    EXPECT_EQ(a.GetTime(), 0.5f);
    EXPECT_EQ(a.GetBlendInSpeed(), 0.25f);
    EXPECT_EQ(a.GetBlendOutSpeed(), -1.0f);
    EXPECT_EQ(a.GetDefaultPriority(), 7);
    EXPECT_TRUE(a.GetBoneCoverage().Test(2));
    EXPECT_FALSE(a.GetBoneCoverage().Test(3));
}

TEST_F(AnimationTest, LookUpByNameIgnoresCaseAndTakesTheFirstInTheChain) {
    AnimationDesc a = TwoTracks(), b = TwoTracks(), c = TwoTracks(), d = TwoTracks();
    a.name = "Run";
    b.name = "RUN";
    c.name = "hero_idle";
    d.name = "7";
    // One bucket forces the four names into a single chain. "Run" and "RUN" hash alike, so the one
    // written first must win.
    Load({a, b, c, d}, 1, "hero_");
    const SkeletonTemplate& t = skel->GetTemplate();
    EXPECT_EQ(t.GetAnimation("run"), &Anim(0));
    EXPECT_EQ(t.GetAnimation("walk"), nullptr);
    EXPECT_EQ(t.GetAnimation(nullptr), nullptr);
    EXPECT_EQ(skel->GetAnimation("idle"), &Anim(2));  // prefix + name
    EXPECT_EQ(skel->GetAnimation("rUn"), &Anim(0));   // falls back to the name alone
    EXPECT_EQ(skel->GetAnimation(7), &Anim(3));
    std::string longName(3000, 'x');
    EXPECT_EQ(skel->GetAnimation(longName.c_str()), nullptr);  // cut to the buffer, then not found
}

TEST_F(AnimationTest, ATableWithoutBucketsFindsNothing) {
    Load({TwoTracks()}, 4);
    // A mask of count minus one, as the writer uses, would be all ones for zero buckets, so the
    // count has to be checked before a bucket is read.
    AnimationTable empty{0, 0};
    HashedString key("walk");
    EXPECT_EQ(empty.Get(key), nullptr);
    EXPECT_EQ(skel->GetAnimation("walk"), &Anim(0));
}

TEST_F(AnimationTest, OnAKeyOneContributionPerTrack) {
    Load({TwoTracks()});
    // The arguments are the time, the weight, the movement track's scale and the previous frame's
    // time. Time 0.5 is exactly key 1, so the full 0.8 lands there and no neighbour gets a share.
    Anim(0).ApplyAnimation(*skel, 0.5f, 0.8f, 3.0f, 0.4f);
    auto b1 = Contributions(1, 0), b2 = Contributions(2, 0);
    ASSERT_EQ(b1.size(), 1u);
    ASSERT_EQ(b2.size(), 1u);
    EXPECT_EQ(b1[0].key, 1);
    EXPECT_FLOAT_EQ(b1[0].weight, 0.8f);
    EXPECT_EQ(b1[0].px, 10.0f);  // a fixed track keeps key 0's position
    EXPECT_EQ(b1[0].ms, 1.0f);
    EXPECT_EQ(b2[0].px, 21.0f);  // key 1's run, index 0 for the second track
    EXPECT_EQ(b2[0].ms, 3.0f);   // the movement track
    EXPECT_EQ(Contributions(3, 0).size(), 0u);
}

TEST_F(AnimationTest, BetweenKeysTheTwoKeysShareTheWeight) {
    Load({TwoTracks()});
    // In the interval from 0.5 to 1.0, time 0.625 is (0.625 - 0.5) / 0.5 = 0.25 of the way, so key
    // 2 gets 0.25 and key 1 gets 0.75.
    Anim(0).ApplyAnimation(*skel, 0.625f, 1.0f, 1.0f, 0.6f);
    auto b1 = Contributions(1, 0), b2 = Contributions(2, 0);
    ASSERT_EQ(b1.size(), 2u);
    EXPECT_EQ(b1[0].key, 2);  // newest first
    EXPECT_FLOAT_EQ(b1[0].weight, 0.25f);
    EXPECT_EQ(b1[1].key, 1);
    EXPECT_FLOAT_EQ(b1[1].weight, 0.75f);
    // The movement track moved within this interval all frame: all on key 2.
    ASSERT_EQ(b2.size(), 1u);
    EXPECT_EQ(b2[0].px, 22.0f);
    EXPECT_FLOAT_EQ(b2[0].weight, 1.0f);
}

TEST_F(AnimationTest, AWrapSplitsTheMovementTrackByTheFramesShare) {
    Load({TwoTracks()});
    // From 0.95 round to 0.05: m = -0.05, u = 0.1, um = -0.1, split = 0.5.
    Anim(0).ApplyAnimation(*skel, 0.05f, 1.0f, 2.0f, 0.95f);
    // The start 0.95 counts as 0.95 - 1 = -0.05, which over the interval of 0.5 is -0.1; half of
    // the way from -0.1 to 0.1 lies after the wrap. The fixed track ignores the previous time and
    // blends by u alone.
    auto moving = Contributions(2, 0), fixed = Contributions(1, 0);
    ASSERT_EQ(moving.size(), 2u);
    EXPECT_NEAR(moving[0].weight, 0.5f, 1e-5f);
    EXPECT_NEAR(moving[1].weight, 0.5f, 1e-5f);
    EXPECT_EQ(moving[0].ms, 2.0f);
    ASSERT_EQ(fixed.size(), 2u);
    EXPECT_NEAR(fixed[0].weight, 0.1f, 1e-5f);
    EXPECT_NEAR(fixed[1].weight, 0.9f, 1e-5f);
}

TEST_F(AnimationTest, BadTracksAndKeysReadNothingOutside) {
    struct Case {
        const char* name;
        std::vector<i32> bones;
        std::vector<float> times;
        float t;
        // Contributions expected on bone 1: two when t lies between two keys, one with a single
        // key or with t outside the key range.
        size_t onBone1;
    };
    // In the first two rows track 0 names a missing bone and is skipped, while track 1 still
    // drives bone 1. ~9 is negative, so comparing it undecoded with the bone count would let it
    // through.
    const Case cases[] = {
        {"bone beyond the skeleton", {9, 1}, {0.0f, 1.0f}, 0.5f, 2},
        {"negative bone beyond the skeleton", {~9, 1}, {0.0f, 1.0f}, 0.5f, 2},
        {"a single key", {1, 2}, {0.0f}, 0.5f, 1},
        {"time after the last key", {1, 2}, {0.0f, 0.5f}, 0.75f, 1},
        {"time before the first key", {1, 2}, {0.25f, 0.5f}, 0.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnimationDesc a;
        a.name = "bad";
        a.trackBones = c.bones;
        a.keyTimes = c.times;
        a.keys.assign(c.times.size(), {Key(1024, 1.0f), Key(1024, 2.0f)});
        Load({a});
        Anim(0).ApplyAnimation(*skel, c.t, 1.0f, 1.0f, c.t);
        EXPECT_EQ(Contributions(1, 0).size(), c.onBone1);
        // The contributions point into the image's keys, and the next Load replaces that image.
        for (int b = 0; b < 4; ++b) skel->GetBone(b).ClearTransforms();
        delete skel;
        skel = nullptr;
    }
}

TEST_F(AnimationTest, TriggersInTheHalfOpenSpanAreQueuedUpToSixteen) {
    AnimationDesc a = TwoTracks();
    a.triggers = {{"early", 0.1f}, {"mid", 0.5f}};
    for (int i = 0; i < 17; ++i) a.triggers.push_back({"step" + std::to_string(i), 0.75f});
    Load({a});
    // The span includes its start and excludes its end, so consecutive frames queue "mid" once:
    // 0.4 to 0.5 leaves it out, 0.5 to 0.6 takes it.
    Anim(0).HandleTriggers(*skel, 0.4f, 0.5f);
    EXPECT_EQ(skel->GetPendingTriggerCount(), 0);
    Anim(0).HandleTriggers(*skel, 0.5f, 0.6f);
    ASSERT_EQ(skel->GetPendingTriggerCount(), 1);
    EXPECT_STREQ(skel->GetPendingTrigger(0)->GetName(), "mid");
    // "mid" still holds slot 0, so 15 of the 17 steps fit, step0 in slot 1 up to step14 in slot
    // 15; the last two are dropped.
    Anim(0).HandleTriggers(*skel, 0.7f, 1.0001f);
    EXPECT_EQ(skel->GetPendingTriggerCount(), 16);
    EXPECT_STREQ(skel->GetPendingTrigger(15)->GetName(), "step14");
}

int gGlobalCalls = 0;

TEST_F(AnimationTest, HandlersTakeTriggersAndTheRestStayInOrder) {
    AnimationDesc a = TwoTracks();
    a.triggers = {{"own", 0.1f}, {"keep1", 0.2f}, {"global", 0.3f}, {"keep2", 0.4f}};
    Load({a});
    TriggerHandlerList* own = skel->GetTriggerHandlers();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->mCount, 0);
    // A nonzero return takes the trigger out of the queue; zero passes it on to the global list,
    // and if that declines too it stays pending.
    own->mHandlers[0] = [](const AnimationTrigger* t, Skeleton*) {
        return int(std::strcmp(t->GetName(), "own") == 0);
    };
    own->mCount = 1;
    gGlobalCalls = 0;
    globalTriggerHandlerList.mHandlers[0] = [](const AnimationTrigger* t, Skeleton*) {
        ++gGlobalCalls;
        return int(std::strcmp(t->GetName(), "global") == 0);
    };
    globalTriggerHandlerList.mCount = 1;
    Anim(0).HandleTriggers(*skel, 0.0f, 1.0f);
    skel->HandleTriggers();
    ASSERT_EQ(skel->GetPendingTriggerCount(), 2);
    EXPECT_STREQ(skel->GetPendingTrigger(0)->GetName(), "keep1");
    EXPECT_STREQ(skel->GetPendingTrigger(1)->GetName(), "keep2");
    EXPECT_EQ(gGlobalCalls, 3);  // "own" never reaches the global list
}

TEST_F(AnimationTest, FlagsTakeTheLatestEventAtOrBeforeTheTime) {
    AnimationDesc a = TwoTracks();
    // Flag 1 goes on at 0.2, off at 0.6 and on again at 0.9, where the value 5 shows that a value
    // other than 1 also counts as set. Flag 3 has no event and stays false.
    a.flags = {{1, 1, 0.2f}, {2, 1, 0.3f}, {1, 0, 0.6f}, {1, 5, 0.9f}};
    Load({a});
    struct Case {
        u16 flag;
        float t;
        bool want;
    };
    for (Case c : {Case{1, 0.1f, false}, Case{1, 0.2f, true}, Case{1, 0.59f, true}, Case{1, 0.6f, false},
                   Case{1, 0.95f, true}, Case{2, 0.25f, false}, Case{2, 0.99f, true}, Case{3, 0.99f, false}})
        EXPECT_EQ(Anim(0).TestFlag(c.flag, c.t), c.want) << c.flag << " at " << c.t;
}

}  // namespace

}  // namespace animation_test
