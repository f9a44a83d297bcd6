#include <gtest/gtest.h>

#include <vector>

#include "basiccollider.h"
#include "collidemgr.h"
#include "collisionfixture.h"
#include "ps2/testing.h"
#include "stratpool.h"

using MathLib::Vec3f;

namespace stratcoll_test {
namespace {

// Groups of the pair tests.
constexpr u32 kA = 0x1, kB = 0x2;

// A level for wall and ground collision: a floor at y = 0 (surface 1) and a
// wall in the plane x = 5 facing -x (surface 2 with class bits 0x01).
std::vector<mkwad::CollTriangle> Level() {
    constexpr float h = 50;
    return {
        Tri({-h, 0, -h}, {-h, 0, h}, {h, 0, h}, 0x0001),
        Tri({-h, 0, -h}, {h, 0, h}, {h, 0, -h}, 0x0001),
        Tri({5, -10, -h}, {5, -10, h}, {5, 10, -h}, 0x0102),
        Tri({5, 10, -h}, {5, -10, h}, {5, 10, h}, 0x0102),
    };
}

// A platform one unit up over [-1, 1]^2, for a strat's collision mesh.
std::vector<mkwad::CollTriangle> Platform() {
    return {Tri({-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, 0x0003), Tri({-1, 1, -1}, {1, 1, 1}, {1, 1, -1}, 0x0003)};
}

// Moves a wall-colliding strat from `from` to `to` as its code would, then
// runs the after-code step.
void Walk(StratFixture& f, CStrat& s, const Vec3f& from, const Vec3f& to) {
    f.Place(s, from);
    s.mPos.pos = MathLib::Vec4f(to, 1.0f);
    s.mStratFlags &= ~CStrat::kWallTouched;
    s.UpdateAfterStratCode();
}

}  // namespace

TEST(StratCollision, SpherePairsPushAndCount) {
    struct Case {
        const char* name;
        float ra, rb;
        Vec3f pa, pb;
        u32 reboundA, reboundB;  // rebound masks (groups: a kA, b kB)
        Vec3f wantA, wantB;
        u32 countA, countB;
    };
    const Case cases[] = {
        {"same centre", 0.25f, 0.75f, {1, 2, 3}, {1, 2, 3}, kB, kA, {0.5f, 0, 0}, {-0.5f, 0, 0}, 1, 1},
        {"only a", 0.5f, 0.5f, {0.5f, 0, 0}, {0, 0, 0}, kB, 0, {0.485f, 0, 0}, {0, 0, 0}, 1, 0},
        {"only b", 0.5f, 0.5f, {0, 0, 0.5f}, {0, 0, 0}, 0, kA, {0, 0, 0}, {0, 0, -0.485f}, 0, 1},
        {"under the slack", 0.5f, 0.5f, {0.99f, 0, 0}, {0, 0, 0}, kB, kA, {0, 0, 0}, {0, 0, 0}, 1, 1},
        {"apart on y", 0.5f, 0.5f, {0, 1.0f, 0}, {0, 0, 0}, kB, kA, {0, 0, 0}, {0, 0, 0}, 0, 0},
        {"in the box, not the ball", 0.5f, 0.5f, {0.6f, 0.6f, 0.6f}, {0, 0, 0}, kB, kA, {}, {}, 0, 0},
        {"no rebound masks", 0.5f, 0.5f, {0.5f, 0, 0}, {0, 0, 0}, 0, 0, {0, 0, 0}, {0, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = std::make_unique<StratFixture>(2);
        CStrat &a = (*f)[0], &b = (*f)[1];
        a.mGroupMask = kA;
        b.mGroupMask = kB;
        a.mCollRadius = c.ra;
        b.mCollRadius = c.rb;
        a.mReboundMask = c.reboundA;
        b.mReboundMask = c.reboundB;
        f->Place(a, c.pa);
        f->Place(b, c.pb);
        f->mMgr.CheckStratCollision(&a, &b);
        EXPECT_NEAR(a.mRebound.x, c.wantA.x, 1e-6f);
        EXPECT_NEAR(a.mRebound.z, c.wantA.z, 1e-6f);
        EXPECT_NEAR(b.mRebound.x, c.wantB.x, 1e-6f);
        EXPECT_NEAR(b.mRebound.z, c.wantB.z, 1e-6f);
        EXPECT_EQ(a.mReboundCount, c.countA);
        EXPECT_EQ(b.mReboundCount, c.countB);
    }
}

TEST(StratCollision, TouchesQueueCollisionMessages) {
    auto f = std::make_unique<StratFixture>(2);
    CStrat &a = (*f)[0], &b = (*f)[1];
    a.mGroupMask = kA;
    b.mGroupMask = kB;
    a.mCollRadius = b.mCollRadius = 0.5f;
    a.CreateTrigger(kTriggerTouch, StratFixture::kHandler, 0);
    b.CreateTrigger(kTriggerTouch, StratFixture::kHandler, 0);
    // Overlapping by less than the slack: no push, but a touch for a.
    a.mTouchMask = kB;
    a.mReboundMask = kB;
    f->Place(a, {0.99f, 0, 0});
    f->mMgr.CheckStratCollision(&a, &b);
    EXPECT_EQ(a.mRebound.x, 0.0f);
    EXPECT_EQ(StratFixture::Messages(a), std::vector<i32>{kMsgCollision});
    EXPECT_EQ(a.mMessages->mSender, &b);
    EXPECT_TRUE(StratFixture::Messages(b).empty());
    // Both ways once b listens for a's group.
    b.mTouchMask = kA;
    f->mMgr.CheckStratCollision(&a, &b);
    EXPECT_EQ(StratFixture::Messages(b), std::vector<i32>{kMsgCollision});
    EXPECT_EQ(b.mMessages->mSender, &a);
}

TEST(StratCollision, CentresFollowTheDrawMatrixAndSuspendedStratsSitOut) {
    auto f = std::make_unique<StratFixture>(2);
    CStrat &a = (*f)[0], &b = (*f)[1];
    a.mGroupMask = kA;
    b.mGroupMask = kB;
    a.mReboundMask = kB;
    // a's sphere sits one unit ahead of it along its forward axis, which the
    // quarter turn points along +x: onto b.
    a.mCollOffset = MathLib::Vec4f(0, 0, 1, 1);
    a.mPos.ang[1] = 1024;
    f->Place(a, {-1, 0, 0});
    f->Place(b, {0.1f, 0, 0});
    f->mMgr.CheckStratCollision(&a, &b);
    EXPECT_EQ(a.mReboundCount, 1u);
    EXPECT_LT(a.mRebound.x, 0.0f);

    a.mRebound = Vec3f(0, 0, 0);
    a.mReboundCount = 0;
    b.mStratFlags |= CStrat::kSuspended;
    f->mMgr.CheckStratCollision(&a, &b);
    EXPECT_EQ(a.mReboundCount, 0u);
}

TEST(StratCollision, ReboundMovesByTheAverageInXZ) {
    auto f = std::make_unique<StratFixture>(1);
    CStrat& s = (*f)[0];
    f->Place(s, {10, 5, 10});
    s.mRebound = Vec3f(1.0f, 4.0f, -0.5f);
    s.mReboundCount = 2;
    s.ApplyRebound();
    EXPECT_EQ(s.mPos.pos.x, 10.5f);
    EXPECT_EQ(s.mPos.pos.y, 5.0f);
    EXPECT_EQ(s.mPos.pos.z, 9.75f);
    // Scripts read the averaged x and z and the summed y until the after-code step.
    EXPECT_EQ(s.mRebound.x, 0.5f);
    EXPECT_EQ(s.mRebound.y, 4.0f);
    s.UpdateAfterStratCode();
    EXPECT_EQ(s.mRebound.y, 0.0f);
    EXPECT_EQ(s.mReboundCount, 0u);
}

TEST(StratCollision, PairsAreBuiltFromCandidatesUpToTheirLimit) {
    // 70 strats that all rebound from each other: 2,415 pairs, of which the
    // first 2,048 are kept.
    auto f = std::make_unique<StratFixture>(70);
    for (int i = 0; i < 70; ++i) {
        CStrat& s = (*f)[i];
        s.mGroupMask = kA;
        s.mReboundMask = kA;
        s.mStratFlags |= CStrat::kStratCollision;
        f->Place(s, {float(i) * 10.0f, 0, 0});
    }
    // Left out: not in strat collision, dead, and masks all switched off.
    (*f)[3].mStratFlags &= ~CStrat::kStratCollision;
    (*f)[4].mStratFlags |= CStrat::kDead;
    f->mMgr.mPairsDirty = true;
    f->mMgr.UpdateAndCheckStratCollisions();
    EXPECT_EQ(f->mMgr.mPairCount, CStratMgr::kPairCount);
    EXPECT_FALSE(f->mMgr.mPairsDirty);
    // In candidate order, later strat first.
    EXPECT_EQ(f->mMgr.mPairs[0][0], &(*f)[1]);
    EXPECT_EQ(f->mMgr.mPairs[0][1], &(*f)[0]);
    EXPECT_EQ(f->mMgr.mPairs[1][0], &(*f)[2]);
    EXPECT_EQ(f->mMgr.mPairs[1][1], &(*f)[0]);
    EXPECT_EQ(f->mMgr.mPairs[2][1], &(*f)[1]);
    EXPECT_EQ(f->mMgr.mPairs[3][0], &(*f)[5]);
    EXPECT_TRUE((*f)[0].mStratFlags & CStrat::kInCollisionPair);
    EXPECT_FALSE((*f)[3].mStratFlags & CStrat::kInCollisionPair);
    EXPECT_FALSE((*f)[4].mStratFlags & CStrat::kInCollisionPair);

    f->mMgr.mWorld[CStratMgr::kWCollisionOff].u = kA;
    f->mMgr.UpdateAndCheckStratCollisions();
    EXPECT_EQ(f->mMgr.mPairCount, 0);
    EXPECT_FALSE((*f)[0].mStratFlags & CStrat::kInCollisionPair);

    // Two overlapping strats in the stored pairs are pushed apart by every check.
    f->mMgr.mWorld[CStratMgr::kWCollisionOff].u = 0;
    f->Place((*f)[1], {0.25f, 0, 0});
    f->mMgr.UpdateAndCheckStratCollisions();
    EXPECT_EQ((*f)[1].mReboundCount, 1u);
    f->mMgr.CheckStratCollisions();
    EXPECT_EQ((*f)[1].mReboundCount, 2u);
    EXPECT_EQ((*f)[0].mReboundCount, 2u);
}

// A strat walking on a level built by mkwad: the ray below it finds the
// floor, its wall collider holds it at the wall with a touch for its
// triggers, a long move is put back and a collider without radius sweeps in
// one step.
TEST(StratCollision, WalkingOnAMkwadLevel) {
    LoadedCollisionTree level(Level());
    LoadedCollisionTree platform(Platform());
    ps2::testing::OnEE([&] {
        StartCollision();
        FiledLevel filed(level.Tree());
        auto f = std::make_unique<StratFixture>(2);
        CStrat& s = (*f)[0];
        s.mStratFlags |= CStrat::kGroundCollision | CStrat::kWallCollision;
        s.CreateTrigger(kTriggerWall, StratFixture::kHandler, 0);

        // Ground: the floor below, its surface byte as the hit.
        f->Place(s, {0, 3, 0});
        s.DoGroundColl();
        EXPECT_EQ(s.mGroundHit, 1);
        EXPECT_NEAR(s.mGroundHeight, 0.0f, 1e-5f);
        EXPECT_NEAR(s.mGroundNormal.y, 1.0f, 1e-5f);
        EXPECT_EQ(s.mGroundStrat, nullptr);
        // Off the level: no ground.
        f->Place(s, {80, 3, 0});
        s.DoGroundColl();
        EXPECT_EQ(s.mGroundHit, 0);

        // Another strat's collision mesh is ground too, and names that strat.
        CStrat& other = (*f)[1];
        f->Place(other, {20, 0, 0});
        other.AddCollisionMesh(platform.Tree());
        f->Place(s, {20.5f, 3, 0});
        s.DoGroundColl();
        EXPECT_EQ(s.mGroundHit, 3);
        EXPECT_NEAR(s.mGroundHeight, 1.0f, 1e-5f);
        EXPECT_EQ(s.mGroundStrat, &other);
        other.FreeCollisionMesh();
        EXPECT_EQ(other.mCollObj, nullptr);
        s.DoGroundColl();
        EXPECT_EQ(s.mGroundStrat, nullptr);

        // Walls: a sphere of radius 1 two units up walks into the wall at x = 5.
        s.SetWallCollisionOuterRadius(0, 1.0f);
        ASSERT_NE(s.mWallCollider, nullptr);
        Walk(*f, s, {3, 2, 0}, {4.5f, 2, 0});
        EXPECT_NEAR(s.mPos.pos.x, 4.0f, 1e-3f);
        EXPECT_TRUE(s.mStratFlags & CStrat::kWallTouched);
        EXPECT_EQ(s.mWallHit, 2);
        EXPECT_NEAR(s.mWallNormal.x, -1.0f, 1e-5f);
        EXPECT_NEAR(s.mGroundHeight, 0.0f, 1e-5f);  // the ground ray ran too
        // The touch reaches the strat's wall trigger at its next check.
        s.CheckTriggers();
        EXPECT_EQ(StratFixture::Messages(s), std::vector<i32>{kMsgWall});
        EXPECT_FALSE(s.mStratFlags & CStrat::kWallTouched);
        while (s.mMessages) s.mMessages = f->mMgr.FreeMessage(s.mMessages);

        // Away from the wall: no touch, no hit.
        Walk(*f, s, {0, 2, 0}, {1, 2, 0});
        EXPECT_EQ(s.mPos.pos.x, 1.0f);
        EXPECT_FALSE(s.mStratFlags & CStrat::kWallTouched);
        EXPECT_EQ(s.mWallHit, 0);

        // A 30-unit move in one frame is put back, orientation too.
        f->Place(s, {-20, 2, 0});
        s.mPos.pos = MathLib::Vec4f(10, 2, 0, 1);
        s.mPos.ang[1] = 512;
        s.UpdateAfterStratCode();
        EXPECT_EQ(s.mPos.pos.x, -20.0f);
        EXPECT_EQ(s.mPos.ang[1], 0.0f);

        // An inner radius lets the strat keep that much of its depth: 0.2
        // of the allowed 0.25 stays, where without it the wall pushes back.
        Walk(*f, s, {3, 2, 0}, {4.2f, 2, 0});
        EXPECT_NEAR(s.mPos.pos.x, 4.0f, 1e-3f);
        s.SetWallCollisionRadius(0, 0.75f);
        Walk(*f, s, {3, 2, 0}, {4.2f, 2, 0});
        EXPECT_EQ(s.mPos.pos.x, 4.2f);
        EXPECT_TRUE(s.mStratFlags & CStrat::kWallTouched);

        // Surfaces the strat's mask excludes neither push nor touch.
        s.SetWallCollisionRadius(0, 1.0f);
        s.mSurfaceMask = 0x01;
        Walk(*f, s, {3, 2, 0}, {4.5f, 2, 0});
        EXPECT_EQ(s.mPos.pos.x, 4.5f);
        EXPECT_FALSE(s.mStratFlags & CStrat::kWallTouched);
        s.mSurfaceMask = 0;

        // A collider of radius 0 takes one step (and does not end up
        // dividing its move by 0).
        other.mStratFlags |= CStrat::kWallCollision;
        other.SetWallCollisionOuterRadius(0, 0.0f);
        ASSERT_EQ(other.mWallCollider->Spheres().mNodes[0].mR, 0.0f);
        Walk(*f, other, {-10, 2, 0}, {0, 2, 0});
        EXPECT_EQ(other.mPos.pos.x, 0.0f);
    });
}

}  // namespace stratcoll_test
