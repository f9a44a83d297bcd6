// Cover points: where the base and the firing spots go by type against a
// wall and over the ground, which side a target stands on, occupancy and
// the searches.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "enemy/cover.h"
#include "enemy/enemy1.h"
#include "framework_run.h"
#include "fysx_objects.h"
#include "fysx_world.h"
#include "multitask/dsthread.h"

namespace cover_test {

using namespace VXS::coverh;
using fysxtest::Floor;
using fysxtest::WallZ;

// A cover at `at` facing +z, of `type`.
std::unique_ptr<cover> CoverAt(int32_t type, VxV3d at = {0, 0, 0}) {
    auto c = std::make_unique<cover>();
    c->coverType = type;
    c->position = at;
    // With no spots counted yet, a test can still set sideDistance afterwards; tests that go
    // straight to the count or the getters without ComputeCoverPositions expect those calls to
    // work the spots out.
    c->spotCount = 0;
    return c;
}

// Each axis is compared on its own, so a point can be about 0.017 away in total and still pass.
void ExpectNear(const VxV3d& a, const VxV3d& b) {
    EXPECT_NEAR(a.x, b.x, 0.01f);
    EXPECT_NEAR(a.y, b.y, 0.01f);
    EXPECT_NEAR(a.z, b.z, 0.01f);
}

// Declaration order matters: the collision scope uses the world, which is built after the physics
// manager, and they are destroyed in reverse once the body returns. Covers made inside the body
// are therefore gone before the world they probe.
void InWorld(const std::vector<fysxtest::Triangle>& t, const std::function<void()>& body) {
    WithFramework([&] {
        fysxtest::ManagerScope physics;
        fysxtest::TestWorld world(t);
        fysxtest::CollisionWorldScope scope(world, true);
        body();
    });
}

TEST(CoverSpots, TheBaseStandsOffAWallAheadByType) {
    struct Case {
        int32_t type;
        float wallZ;
        float baseZ;
    } cases[] = {
        {2, 5, 2}, {0, 4, -2}, {3, 8, 2}, {1, 12, 0} /* beyond the probe */, {4, 5, 0} /* no probe */};
    // The base lands a fixed distance short of the wall, whether that moves it forward or back:
    // type 2 keeps 3 (5 - 3 = 2), types 0 and 3 keep 6 (4 - 6 = -2, 8 - 6 = 2). Where no wall is
    // found, the base keeps the cover's own z of 0.
    for (const Case& c : cases) {
        InWorld(Floor(0, -50, 50, -50, 50) + WallZ(c.wallZ, -20, 20, 0, 30), [&] {
            std::unique_ptr<cover> k = CoverAt(c.type, {0, 5, 0});
            ComputeCoverPositions(k.get());
            EXPECT_NEAR(k->base.z, c.baseZ, 0.01f) << "type " << c.type;
            // The cover was placed 5 up, so a base at 0 shows that the ground probe brought it
            // down.
            EXPECT_NEAR(k->base.y, 0, 0.02f) << "on the floor";
        });
    }
}

TEST(CoverSpots, SpotsPerTypeWithEverySideEnabled) {
    struct Case {
        int32_t type;
        std::vector<int32_t> kinds;
        float topHeight;
    } cases[] = {{0, {1, 2, 3}, 5},  {1, {1, 2, 3}, 5},  {2, {1, 2}, 15}, {3, {1, 2, 2}, 15},
                 {4, {1, 2, 2}, 15}, {5, {1, 2, 3}, 10}, {9, {1, 2}, 0}};
    // Kind 2 is kSpotLeft, as the open cover further down shows. Types 3 and 4 answer it for two
    // spots, so a kind does not identify a spot; the index does.
    for (const Case& c : cases) {
        InWorld(Floor(0, -50, 50, -50, 50), [&] {
            std::unique_ptr<cover> k = CoverAt(c.type);
            k->sideDistance = 20;
            // A failed ASSERT leaves only this lambda, so the world is still torn down and the
            // next type still runs.
            ASSERT_EQ(GetCoverPositionCount(k.get()), int32_t(c.kinds.size())) << "type " << c.type;
            for (size_t i = 0; i < c.kinds.size(); ++i) {
                VxV3d stand;
                EXPECT_EQ(GetCoverStandPosition(k.get(), &stand, int32_t(i)), c.kinds[i])
                    << "type " << c.type;
            }
            EXPECT_NEAR(k->top.y - k->base.y, c.topHeight, 0.01f) << "type " << c.type;
        });
    }
    InWorld(Floor(0, -50, 50, -50, 50), [] {
        // Crouch cover: the right spot fires 10 to the right, 7 up; an open
        // cover stands its side distance out and fires 15 up.
        std::unique_ptr<cover> crouch = CoverAt(0);
        VxV3d fire;
        ASSERT_EQ(GetCoverFirePosition(crouch.get(), &fire, 0), kSpotRight);
        // For a cover facing +z, right is +x and left is -x.
        ExpectNear(fire, {10, 7, 0});
        std::unique_ptr<cover> open = CoverAt(4);
        open->sideDistance = 20;
        VxV3d stand;
        ASSERT_EQ(GetCoverStandPosition(open.get(), &stand, 1), kSpotLeft);
        ExpectNear(stand, {-20, 0, 0});
        GetCoverFirePosition(open.get(), &fire, 1);
        ExpectNear(fire, {-20, 15, 0});
        // Out of range: nothing.
        EXPECT_EQ(GetCoverStandPosition(open.get(), &stand, 3), 0);
    });
}

TEST(CoverSpots, GroundFarBelowLeavesTheBaseFifteenDown) {
    InWorld(Floor(-40, -50, 50, -50, 50), [] {
        std::unique_ptr<cover> k = CoverAt(0);
        ComputeCoverPositions(k.get());
        // The floor lies 40 down, yet the base drops only 15, so its height here is a limit and
        // not the ground's.
        EXPECT_NEAR(k->base.y, -15, 0.01f);
        VxV3d stand;
        GetCoverStandPosition(k.get(), &stand, 0);
        EXPECT_NEAR(stand.y, 0, 0.01f) << "the spots keep the height before the ground probe";
    });
}

TEST(CoverSide, BehindTheFacingSeeingTheTopOrShielded) {
    // A low wall 3 ahead of a crouch cover, up to 6 high (its top is 5 up).
    InWorld(Floor(0, -100, 100, -100, 100) + fysxtest::Block({-30, 0, 3}, {30, 6, 4}), [] {
        // With the 6 units type 0 keeps, the base goes to z = -3 and the top to about {0, 5, -3}.
        std::unique_ptr<cover> k = CoverAt(0, {0, 3, 0});
        ComputeCoverPositions(k.get());
        struct Case {
            VxV3d point;
            int32_t side;
        } cases[] = {{{0, 5, -60}, 0}, {{0, 5, 60}, 2}, {{0, 60, 60}, 1}, {{80, 5, 10}, 1}};
        // Traced to the top at z = -3: from {0, 5, 60} the line stays at height 5 and meets the
        // block, which is 6 high. From {0, 60, 60} it is still about 10 up at z = 3 and clears it.
        // From {80, 5, 10} it reaches z = 3 at x = 37, past the block's end at 30.
        for (const Case& c : cases) {
            EXPECT_EQ(TestCoverSide(k.get(), &c.point), c.side)
                << c.point.x << "," << c.point.y << "," << c.point.z;
            // The answer is also stored in the cover, so each call replaces the previous state.
            EXPECT_EQ(k->sideState, c.side);
        }
        ClearCoverActive(k.get());
        // This point gave 1 while the cover was active, so the 0 now comes from the flag alone.
        const VxV3d front{0, 60, 60};
        EXPECT_EQ(TestCoverSide(k.get(), &front), 0) << "an inactive cover shields nothing";
        EXPECT_EQ(CoverCanHitTarget(k.get(), &front), 0);
    });
}

// The cover as a soldier's state: held while it shields him from his
// target; once the target is behind it, the hold's thread ends and the
// cover is free for anyone (a thread left holding nothing would stop the
// game).
TEST(CoverHold, ACoverThatStopsShieldingEndsTheHoldAndFreesTheCover) {
    InWorld(Floor(0, -100, 100, -100, 100) + fysxtest::Block({-30, 0, 3}, {30, 6, 4}), [] {
        std::unique_ptr<cover> k = CoverAt(0, {0, 3, 0});
        ComputeCoverPositions(k.get());
        VXS::enemy::Cenemy1 soldier;
        OccupyCover(k.get(), &soldier);
        // The body loops for ever, so the thread can end only by being killed from outside; if it
        // is gone later, Run ended it.
        soldier.behavior.thread = DsThreadStart(
            [](DsThreadArgs*) {
                for (;;) DsThreadYield();
            },
            nullptr, &soldier.behavior);
        ASSERT_TRUE(DsThreadIsLive(soldier.behavior.thread));
        soldier.targetPosition = {0, 5, 60};
        k->Run(&soldier.behavior);
        EXPECT_EQ(soldier.behavior.claimedCover, k.get()) << "shielded: the hold goes on";
        EXPECT_TRUE(DsThreadIsLive(soldier.behavior.thread));
        soldier.targetPosition = {0, 5, -60};
        k->Run(&soldier.behavior);
        EXPECT_EQ(soldier.behavior.claimedCover, nullptr);
        EXPECT_FALSE(IsCoverOccupied(k.get())) << "the cover is free again";
        // The handle may be -1 once the thread has ended, so that is tested before asking whether
        // it is live.
        EXPECT_FALSE(soldier.behavior.thread != -1 && DsThreadIsLive(soldier.behavior.thread))
            << "the hold's thread has ended";
        // Reached with a live thread only if the check above failed; killing it keeps that failure
        // from spreading into the framework's shutdown.
        if (soldier.behavior.thread != -1 && DsThreadIsLive(soldier.behavior.thread))
            DsThreadKill(&soldier.behavior.thread);
    });
}

TEST(CoverSearch, HeldCoversAnswerOnlyTakeAnySearches) {
    InWorld(Floor(0, -50, 50, -50, 50), [] {
        std::unique_ptr<cover> k = CoverAt(0);
        k->SetEventName("group1");
        VXS::enemy::Cenemy1 soldier;
        OccupyCover(k.get(), &soldier);
        EXPECT_EQ(soldier.behavior.claimedCover, k.get());
        EXPECT_EQ(FindCoverByEvent(GameEventIdFromName("group1")), k.get());
        VxV3d from{0, 0, -40}, target{0, 10, 60};
        CoverQuery q;
        EXPECT_EQ(FindBestCoverInGroup(&from, &target, GameEventIdFromName("group1"), &q), nullptr);
        // The score is untouched, so the held cover was passed over and not merely outscored.
        EXPECT_EQ(q.bestScore, kNoCoverScore);
        // Looked up as a state, the cover answers as any state does.
        VXS::strategy::BehaviorContext lookup;
        SendGameEvent(GameEventIdFromName("group1"), &lookup);
        EXPECT_EQ(lookup.current, k.get());
        // Release has to undo both halves of the claim: the cover's occupied state and the
        // soldier's pointer to it.
        ReleaseCover(k.get(), &soldier);
        EXPECT_FALSE(IsCoverOccupied(k.get()));
        EXPECT_EQ(soldier.behavior.claimedCover, nullptr);
    });
}

TEST(CoverSearch, TheListRunsNewestFirstOverActiveCovers) {
    WithFramework([] {
        // Declarators in one statement are initialised left to right, so c is the newest.
        std::unique_ptr<cover> a = CoverAt(0), b = CoverAt(0), c = CoverAt(0);
        EXPECT_EQ(FirstCover(), c.get());
        EXPECT_EQ(NextActiveCover(c.get()), b.get());
        ClearCoverActive(b.get());
        // An inactive cover stays linked and is stepped over: from c the walk skips b and reaches
        // a.
        EXPECT_EQ(NextActiveCover(c.get()), a.get());
        EXPECT_EQ(NextActiveCover(a.get()), nullptr);
    });
}

}  // namespace cover_test
