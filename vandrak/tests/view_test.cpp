// Views (cones, buckets, deferred drawing, the VU1 upload) and the VU code
// managers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Ps2/vucodemgr.h"
#include "ps2/vu.h"
#include "renderfixture.h"

namespace view_test {
namespace {

using namespace render_test;
using MathLib::Vec4f;

// One plane x >= 0 and three far away.
viewconecomponents HalfSpace() {
    // Row k holds component k of all four planes, so plane 0 is column 0, (1, 0, 0, 0), and its
    // distance is just x. The other three columns have w = 1e6, which keeps their distances hugely
    // positive for the small spheres used here, so plane 0 alone decides the result.
    viewconecomponents c{};
    c.mRows[0] = Vec4f(1, 0, 0, 0);
    c.mRows[1] = Vec4f(0, 1, 0, 0);
    c.mRows[2] = Vec4f(0, 0, 1, 0);
    c.mRows[3] = Vec4f(0, 1e6f, 1e6f, 1e6f);
    c.mMask = 15;
    return c;
}

// ClassifyIn gives 0 once the sphere lies wholly outside: touching at x = -2 with radius 2 still
// gives 2, and -2.01 gives 0. ClassifyOut gives 2 when the sphere lies wholly inside: x = 2
// touches from within and gives 2, 1.99 sticks out and gives 1.
TEST(Views, SphereTestsAtExactlyTheRadius) {
    const viewconecomponents c = HalfSpace();
    struct Case {
        float x;
        int in, out;
    } cases[] = {{-2.0f, 2, 1}, {-2.01f, 0, 1}, {2.0f, 2, 2}, {1.99f, 2, 1}, {0.0f, 2, 1}};
    for (const Case& k : cases) {
        EXPECT_EQ(c.ClassifyIn(Vec4f(k.x, 0, 0, 2.0f)), k.in) << k.x;
        EXPECT_EQ(c.ClassifyOut(Vec4f(k.x, 0, 0, 2.0f)), k.out) << k.x;
    }
}

TEST(Views, BeginBuildsConesDepthRowAndBuckets) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        MathLib::Matrix placement = MathLib::Matrix::_identity;
        placement.m[3][0] = 5;  // the camera 5 units along x
        GameData.mCamera->mPlacement = placement;
        r->DrawBegin();
        TView& v = *GameData.mView;
        v.Begin(r);
        // Depth row: the view depth of a point.
        const Vec4f p(5, 0, 300, 1);
        EXPECT_FLOAT_EQ(v.mDepthRow.x * p.x + v.mDepthRow.y * p.y + v.mDepthRow.z * p.z + v.mDepthRow.w,
                        300.0f);
        EXPECT_FLOAT_EQ(v.mFarDistance, 800.0f);
        // In front: inside; behind: culled; at the screen's edge but inside
        // the guard band: no clipping needed.
        EXPECT_EQ(v.mScreenCone.ClassifyIn(Vec4f(5, 0, 100, 1)), 2);
        EXPECT_EQ(v.mGuardCone.ClassifyOut(Vec4f(5, 0, 100, 1)), 2);
        EXPECT_EQ(v.mScreenCone.ClassifyIn(Vec4f(5, 0, -100, 1)), 0);
        // Solves m[0][0] * x / z = 320 for x at depth z = 100, with 320 as half the screen's
        // width.
        const float edge =
            100.0f * 320.0f / GameData.mCamera->mProjection.m[0][0];  // x at the screen's right edge
        EXPECT_EQ(v.mScreenCone.ClassifyIn(Vec4f(5 + edge, 0, 100, 2)), 2);
        EXPECT_EQ(v.mGuardCone.ClassifyOut(Vec4f(5 + edge, 0, 100, 2)), 2);
        EXPECT_EQ(v.mGuardCone.ClassifyOut(Vec4f(5 + 5 * edge, 0, 100, 2)),
                  2);  // the guard band is six screens wide
        // The centre sits on the guard plane itself, so a radius of 2 sticks out; at five edges
        // the whole sphere was still within.
        EXPECT_EQ(v.mGuardCone.ClassifyOut(Vec4f(5 + 6 * edge, 0, 100, 2)), 1);
        // Beyond the far plane.
        EXPECT_EQ(v.mScreenCone.ClassifyIn(Vec4f(5, 0, 2000, 1)), 2);  // the sphere tests use the side planes
        // The far plane evaluated by hand at z = 900: 800 - 900 = -100, negative being outside.
        // The y term is left out because y is 0.
        EXPECT_NEAR(v.mScreenPlanes.mPlanes[4].x * 5 + v.mScreenPlanes.mPlanes[4].z * 900 +
                        v.mScreenPlanes.mPlanes[4].w,
                    -100.0f, 1e-3f);
        // Buckets.
        EXPECT_EQ(v.BucketIndex(-60.0f), 0);
        EXPECT_EQ(v.BucketIndex(800.0f), 254);
        EXPECT_EQ(v.BucketIndex(-50.0f), 0);
        EXPECT_FLOAT_EQ(v.mProjectionScale, std::sqrt(std::fabs(GameData.mCamera->mProjection.m[0][0]) *
                                                      std::fabs(GameData.mCamera->mProjection.m[1][1])));
        // The owner's projection scale stays.
        v.mFlags = TView::kOwnProjectionScale;
        v.mProjectionScale = 7.0f;
        v.Begin(r);
        EXPECT_EQ(v.mProjectionScale, 7.0f);
        r->DrawEnd();
    });
}

TEST(Views, SelectUploadsTheMatrixAndResetsTheJumpVector) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        ps2::vu::Vu& vu1 = ps2::vu::Unit(1);
        RunFrame(r, [] {});
        // Dirties the jump vector between two frames, so the zeros read afterwards must come from
        // the second frame, not from memory left untouched.
        std::memset(vu1.Q(kVu1JumpVector), 0x5A, 16);
        RunFrame(r, [] {});
        float m[16];
        std::memcpy(m, vu1.Q(kVu1WorldToScreen), 64);
        EXPECT_EQ(std::memcmp(m, &GameData.mView->mWorldToScreen, 64), 0);
        u32 jump[4];
        std::memcpy(jump, vu1.Q(kVu1JumpVector), 16);
        EXPECT_EQ(jump[0] | jump[1] | jump[2] | jump[3], 0u);
        EXPECT_EQ(r->mView.mTarget, r->mDisplay);
    });
}

// Deferred objects as a test double: each records its draw.
struct Deferred {
    int id;
    Deferred* next;
};
// The hooks are lambdas without captures and can't reach a test's local vector, so they record
// through this pointer. It must point at a live vector before End runs.
std::vector<int>* gDrawn = nullptr;

TEST(Views, EndDrawsFirstPassThenBucketsFarToNearThenLastPass) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        std::vector<int> drawn;
        gDrawn = &drawn;
        gViewDeferHooks.DeferredDraw = [](baseobjbase* o, TRenderer*) {
            gDrawn->push_back(reinterpret_cast<Deferred*>(o)->id);
        };
        gViewDeferHooks.Next = [](baseobjbase* o) {
            return reinterpret_cast<baseobjbase*>(reinterpret_cast<Deferred*>(o)->next);
        };
        Deferred first{1, nullptr}, nearA{2, nullptr}, nearB{3, &nearA}, far{4, nullptr}, last{5, nullptr};
        r->DrawBegin();
        TView& v = *GameData.mView;
        v.Begin(r);
        v.mFirstPass = reinterpret_cast<baseobjbase*>(&first);
        v.mBuckets[3] = reinterpret_cast<baseobjbase*>(&nearB);  // deferred later, drawn first
        v.mBuckets[200] = reinterpret_cast<baseobjbase*>(&far);
        v.mLastPass = reinterpret_cast<baseobjbase*>(&last);
        v.End(r);
        r->DrawEnd();
        // Bucket 200 comes before bucket 3, and within bucket 3 the chain order holds: object 3 is
        // the head and links to 2.
        EXPECT_EQ(drawn, (std::vector<int>{1, 4, 3, 2, 5}));
        EXPECT_EQ(r->mTestMode, eTestAlpha60);
        // The hooks are global; without the reset, later tests would still draw through the
        // lambdas above.
        gViewDeferHooks = TViewDeferHooks{};
    });
}

// ---- VU code managers ----

TEST(VUCodeManagers, TableFullAndUnknownIds) {
    OnEE([] {
        VUCodeMgr m(VUCodeMgr::kCapacity, 0);
        static u32 block[8];
        // The same block gets a new id each time, 0 to 39, until the table is full; the next
        // request returns -1 and leaves mCount alone.
        for (int i = 0; i < 40; ++i) EXPECT_EQ(m.AssignIdForMicroCode(block, block + 8), i);
        EXPECT_EQ(m.AssignIdForMicroCode(block, block + 8), -1);
        EXPECT_EQ(m.mCount, 40);
        m.SetMicroCode(-1);
        m.SetMicroCode(40);
        EXPECT_EQ(m.mCurrent, -1);
        // The upload packet: REF of the block with FLUSHE, then END.
        const auto tags = WalkChain(m.mTable[0]->mPacket->mBase, m.mTable[0]->mPacket->mBase + 32);
        ASSERT_EQ(tags.size(), 2u);
        EXPECT_EQ(tags[0].id, 3u);
        // Two quadwords, as the block's 8 words are 32 bytes. The tag refers to the block by
        // address instead of copying it, so the block must stay alive while the packet is in use.
        EXPECT_EQ(tags[0].qwc, 2u);
        EXPECT_EQ(tags[0].addr, ToAddr(block));
        EXPECT_EQ(tags[0].vif[0], vifcode::kFlushe);
        EXPECT_EQ(tags[1].id, 7u);
    });
}

// Two VU0 blocks, each an MPG of one pair at 0 holding a distinct word.
struct alignas(16) Block {
    // The zero word ahead of the MPG code puts the instruction pair at byte 8, since MPG data must
    // start on a 64-bit boundary. The whole block is one quadword, aligned as DMA requires.
    u32 vif[2];
    u32 code[2];
};

TEST(VUCodeManagers, TheCurrentIdIsUploadedOnce) {
    OnEE([] {
        CreateVUCodeManagers();
        static Block a{{0, ps2::vif::Code(ps2::vif::kMpg, 1, 0)}, {0x1111, ps2::vu::kNopUpper}};
        static Block b{{0, ps2::vif::Code(ps2::vif::kMpg, 1, 0)}, {0x2222, ps2::vu::kNopUpper}};
        const int ia = gVU0CodeMgr->AssignIdForMicroCode(a.vif, a.vif + 4);
        const int ib = gVU0CodeMgr->AssignIdForMicroCode(b.vif, b.vif + 4);
        u8* micro = ps2::vu::Unit(0).micro;
        auto word = [&] {
            u32 w;
            std::memcpy(&w, micro, 4);
            return w;
        };
        gVU0CodeMgr->SetMicroCode(ia);
        EXPECT_EQ(word(), 0x1111u);
        // Wipes the uploaded word, so a second upload of the same id would show as 0x1111 again.
        std::memset(micro, 0, 4);
        gVU0CodeMgr->SetMicroCode(ia);  // current: not uploaded again
        EXPECT_EQ(word(), 0u);
        gVU0CodeMgr->SetMicroCode(ib);
        EXPECT_EQ(word(), 0x2222u);
        // Only the current id counts, so going back to the first block uploads it again.
        gVU0CodeMgr->SetMicroCode(ia);
        EXPECT_EQ(word(), 0x1111u);
        EXPECT_EQ(gVU1CodeMgr->mChannel, 1);
    });
}

}  // namespace

}  // namespace view_test
