// The collision, model, shadow and ray-cast commands from assembled scripts,
// over a level filed in the game's collision manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ps2/models.h"
#include "basiccollider.h"
#include "collisionfixture.h"
#include "ps2/testing.h"
#include "stratcom.h"
#include "stratfixture.h"
#include "stratpool.h"

using MathLib::Vec3f;

namespace stratcom_coll_test {
namespace {

// A floor at y = -2.5 (surface 0x0001) and a wall in the plane x = 5 facing
// -x (surface 0x0102: class bits 0x01).
std::vector<mkwad::CollTriangle> Level() {
    constexpr float h = 50, y = -2.5f;
    return {
        Tri({-h, y, -h}, {-h, y, h}, {h, y, h}, 0x0001),
        Tri({-h, y, -h}, {h, y, h}, {h, y, -h}, 0x0001),
        Tri({5, -10, -h}, {5, -10, h}, {5, 10, -h}, 0x0102),
        Tri({5, 10, -h}, {5, -10, h}, {5, 10, h}, 0x0102),
    };
}

std::string Fmov(int reg, float v) {
    return " fmov r" + std::to_string(reg) + ", #" + std::to_string(v) + "\n";
}

// A ray from `from` to `to` cast by the script, its fraction in world word 0.
std::string Ray(const Vec3f& from, const Vec3f& to) {
    return Fmov(10, from.x) + Fmov(11, from.y) + Fmov(12, from.z) + Fmov(13, to.x) + Fmov(14, to.y) +
           Fmov(15, to.z) + " func r20, RayCast, r10\n st world[#0], r20\n";
}

}  // namespace

TEST(StratCollisionCommands, RaysThroughTheLevel) {
    LoadedCollisionTree level(Level());
    ps2::testing::OnEE([&] {
        StartCollision();
        FiledLevel filed(level.Tree());
        struct Case {
            const char* name;
            std::string code;
            u8 mask;  // the strat's surface mask
            float fraction;
            Vec3f point;  // the hit point left in the strat
            u8 hit;
        };
        const Vec3f old(7, 8, 9);
        const Case cases[] = {
            {"floor", Ray({0, 0, 0}, {0, -10, 0}), 0, 0.25f, {0, -2.5f, 0}, 1},
            {"miss keeps the point", Ray({80, 0, 0}, {80, -10, 0}), 0, -1.0f, old, 0},
            {"no length is a miss", Ray({0, 0, 0}, {0, 0, 0}), 0, -1.0f, old, 0},
            {"wall", Ray({0, 0, 0}, {10, 0, 0}), 0, 0.5f, {5, 0, 0}, 2},
            // The surface mask leaves out surfaces whose class shares a bit.
            {"wall outside the mask", Ray({0, 0, 0}, {10, 0, 0}), 0x02, 0.5f, {5, 0, 0}, 2},
            {"wall masked out", Ray({0, 0, 0}, {10, 0, 0}), 0x01, -1.0f, old, 0},
            {"from the strat",
             Fmov(10, 0) + Fmov(11, -7.5f) + Fmov(12, 0) + " func r20, RayCastTo, r10\n st world[#0], r20\n",
             0,
             0.5f,
             {0, -2.5f, 0},
             1},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            StratWorld w;
            ASSERT_TRUE(
                w.Load("type T frame 32\n" + c.code + "idle:\n wait #1\n jmp idle\nspawn T at 0 2.5 0\n"))
                << w.error;
            w.Start();
            CStrat* s = w.Find("T");
            ASSERT_NE(s, nullptr);
            s->mSurfaceMask = c.mask;
            s->mWallPoint = old;
            s->mWallHit = 9;
            w.Frame();
            EXPECT_NEAR(w.World(0).f, c.fraction, 1e-4f);
            EXPECT_NEAR(s->mWallPoint.x, c.point.x, 1e-4f);
            EXPECT_NEAR(s->mWallPoint.y, c.point.y, 1e-4f);
            EXPECT_NEAR(s->mWallPoint.z, c.point.z, 1e-4f);
            EXPECT_EQ(s->mWallHit, c.hit);
        }
    });
}

TEST(StratCollisionCommands, ShadowComesAndGoes) {
    StratWorld w;
    ASSERT_TRUE(w.Load(R"(type T frame 32
 ld r10, world[#10]
 proc SetShadow, r10
 fmov r11, #3.0
 proc ShadowSize, r11
 wait #1
 ld r10, world[#11]
 proc SetShadow, r10
 proc ShadowSize, r11
 wait #1
 ld r10, world[#10]
 proc SetShadow, r10
idle:
 wait #1
 jmp idle
spawn T at 0 0 0
)")) << w.error;
    TDynamicMemoryManager* heap = w.Wad()->Heap();
    model* m = HandModel(heap, 0);
    CStratModelWrapper* withModel = NewWrap(heap, m, nullptr);
    CStratModelWrapper* without = NewWrap(heap, nullptr, nullptr);
    w.World(10).u = ToAddr(withModel);
    w.World(11).u = ToAddr(without);
    w.Start();
    CStrat* s = w.Find("T");
    ASSERT_NE(s, nullptr);
    w.Frame();
    ASSERT_NE(s->mShadow, nullptr);
    EXPECT_EQ(s->mShadow->mModel, m);
    EXPECT_TRUE(s->mShadow->mFlags & baseobj::kLastPass);
    EXPECT_EQ(s->mShadow->mScale.x, 3.0f);
    // No model removes the shadow; sizing none is left alone.
    w.Frame();
    EXPECT_EQ(s->mShadow, nullptr);
    w.Frame();
    ASSERT_NE(s->mShadow, nullptr);
    EXPECT_EQ(s->mShadow->mModel, m);
}

TEST(StratCollisionCommands, RadiusFlagsAndModels) {
    auto f = std::make_unique<StratFixture>(1);
    CStrat& s = f->operator[](0);
    MurlVar a[4] = {};
    // The first own radius marks the manager; a second does not.
    f->mMgr.mPairsDirty = false;
    a[0].f = 2.0f;
    mrl_CollisionRadius(&s, a);
    EXPECT_EQ(s.mCollRadius, 2.0f);
    EXPECT_TRUE(s.mStratFlags & CStrat::kStratCollision);
    EXPECT_TRUE(f->mMgr.mPairsDirty);
    f->mMgr.mPairsDirty = false;
    a[0].f = 3.0f;
    mrl_CollisionRadius(&s, a);
    EXPECT_EQ(s.mCollRadius, 3.0f);
    EXPECT_FALSE(f->mMgr.mPairsDirty);
    // The on and off commands change whatever bits they are given.
    s.mStratFlags |= CStrat::kHidden;
    a[0].u = CStrat::kHidden;
    mrl_CollisionOff(&s, a);
    EXPECT_FALSE(s.mStratFlags & CStrat::kHidden);
    a[0].u = CStrat::kGroundCollision;
    mrl_CollisionOn(&s, a);
    EXPECT_TRUE(s.mStratFlags & CStrat::kGroundCollision);
    a[0].f = 1;
    a[1].f = 2;
    a[2].f = 3;
    mrl_CollisionOffset(&s, a);
    EXPECT_EQ(s.mCollOffset.y, 2.0f);
    EXPECT_EQ(s.mCollOffset.w, 1.0f);
    // Wall spheres: numbers outside the collider's two are ignored.
    a[0].i = 0;
    a[1].f = 1.5f;
    mrl_WallCollisionOuterRadiusN(&s, a);
    ASSERT_NE(s.mWallCollider, nullptr);
    a[0].i = 7;
    mrl_WallCollisionRadiusN(&s, a);
    a[0].i = -1;
    mrl_WallCollisionOffsetN(&s, a);
    EXPECT_EQ(s.mWallCollider->Spheres().mCount, 1u);
    // A model through its wrapper.
    model* m = HandModel(f->mHeap, 0);
    a[0].u = ToAddr(NewWrap(f->mHeap, m, nullptr));
    mrl_SetModel(&s, a);
    EXPECT_EQ(s.mModel, m);
}

}  // namespace stratcom_coll_test
