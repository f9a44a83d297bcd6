// The manager's queries: which lists and stages answer, the nearest-hit
// bookkeeping, the prefilters, the world test's lowering and the segment
// query's corner search.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "framework_run.h"
#include "fysx/fysxmanager.h"
#include "fysx/queries.h"
#include "fysx/surfaces.h"
#include "fysx/worldcollision.h"
#include "fysx_objects.h"
#include "fysx_world.h"

namespace fysxqueries_test {

using namespace VXS::fysx;
using fysxtest::CountingObject;
using fysxtest::Floor;
using fysxtest::ManagerScope;
using fysxtest::TestWorld;
using fysxtest::WallZ;

constexpr uint32_t kOnlyCamera = uint32_t(kSurfaceOnlyCameraCollide) << 16;

TEST(FysxQueries, LineQueryStagesAndNearestHit) {
    struct Case {
        const char* name;
        std::vector<fysxtest::Triangle> world;
        std::vector<uint32_t> surfaces;
        float proxyHit;  // -1: no proxy hit
        uint32_t flags, mask;
        float presetBest;
        bool hit;
        std::vector<float> bestAnyOf;  // the best afterwards (one of these)
        bool objectHit;
    };
    // The line runs from z = 0 to z = 10 at y = 0; walls at z = 3 and 6.
    const auto near = WallZ(3, -5, 5, -5, 5), far = WallZ(6, -5, 5, -5, 5);
    const Case cases[] = {
        {"OnlyCameraCollide masked by 4",
         near,
         {kOnlyCamera, kOnlyCamera},
         -1,
         4,
         4,
         kNoHitDistance,
         false,
         {kNoHitDistance},
         false},
        {"OnlyCameraCollide with mask 0",
         near,
         {kOnlyCamera, kOnlyCamera},
         -1,
         4,
         0,
         kNoHitDistance,
         true,
         {0.3f},
         false},
        {"nearest of two", near + far, {}, -1, 4, 4, kNoHitDistance, true, {0.3f}, false},
        {"first hit of two", near + far, {}, -1, 5, 4, kNoHitDistance, true, {0.3f, 0.6f}, false},
        {"world nearer than a proxy",
         WallZ(2, -5, 5, -5, 5),
         {},
         0.5f,
         12,
         4,
         kNoHitDistance,
         true,
         {0.2f},
         false},
        {"proxy nearer than the world", far, {}, 0.5f, 12, 4, kNoHitDistance, true, {0.5f}, true},
        {"proxies not asked", far, {}, 0.5f, 4, 4, kNoHitDistance, true, {0.6f}, false},
        {"preset best nearer than the only hit", far, {}, -1, 4, 4, 0.4f, false, {0.4f}, false},
    };
    WithFramework([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ManagerScope scope;
            TestWorld w(c.world, c.surfaces);
            fysxtest::CollisionWorldScope ws(w, true);
            CountingObject proxy(FysxProxyClumpList, {0, 0, 5}, 1);
            proxy.Activate();
            proxy.lineHit = c.proxyHit;
            const VxV3d a{0, 0, 0}, b{0, 0, 10};
            LineQuery q = MakeLineQuery(&a, &b, c.flags, c.mask);
            q.best = c.presetBest;
            EXPECT_EQ(FysxManager::QueryLine(&q), c.hit);
            bool matched = false;
            for (float best : c.bestAnyOf) matched |= std::fabs(q.best - best) < 1e-4f;
            EXPECT_TRUE(matched) << q.best;
            EXPECT_EQ(q.hitObject, c.objectHit ? &proxy : nullptr);
            if (c.hit && !c.objectHit) {
                EXPECT_NEAR(q.hitPoint.z, 10 * q.best, 1e-3f) << "at the fraction of the unlowered line";
                EXPECT_NEAR(q.hitNormal.z, -1.0f, 1e-5f);
            }
        }
    });
}

TEST(FysxQueries, WorldTestLowersTheLine) {
    struct Case {
        float endAbove;
        bool hit;
    };
    const Case cases[] = {{0.005f, true}, {0.02f, false}, {-0.5f, true}};
    WithFramework([&] {
        ManagerScope scope;
        TestWorld w(Floor(0, -5, 5, -5, 5));
        fysxtest::CollisionWorldScope ws(w, true);
        for (const Case& c : cases) {
            const VxV3d a{0.3f, 1, 0.2f}, b{0.3f, c.endAbove, 0.2f};
            LineQuery q = MakeLineQuery(&a, &b, QueryStaticsAndWorld);
            EXPECT_EQ(FysxManager::QueryLine(&q), c.hit) << c.endAbove;
        }
    });
}

TEST(FysxQueries, PrefilterUsesTheSumOfSquares) {
    struct Case {
        float centreX;  // the bound's centre on the line's axis, radius 3
        int asked;
    };
    // Half length 4, midpoint at the origin: 9 + 16 = 25 against the square
    // of the distance. At 5.5 the object is skipped although the segment
    // reaches into it (4 > 5.5 - 3).
    const Case cases[] = {{5.5f, 0}, {5.0f, 1}, {2.0f, 1}};
    WithFramework([&] {
        ManagerScope scope;
        for (const Case& c : cases) {
            CountingObject o(FysxStaticList, {c.centreX, 0, 0}, 3);
            o.Activate();
            const VxV3d a{-4, 0, 0}, b{4, 0, 0};
            LineQuery q = MakeLineQuery(&a, &b, QueryStaticsAndWorld);
            FysxManager::QueryLine(&q);
            EXPECT_EQ(o.lineAsks, c.asked) << c.centreX;
        }
    });
}

TEST(FysxQueries, SphereQueriesStopWhenACallbackSaysSo) {
    struct Case {
        int answer;
        bool result;
        int asked;
    };
    const Case cases[] = {{0, false, 1}, {1, true, 2}};
    WithFramework([&] {
        ManagerScope scope;
        CountingObject a(FysxStaticList, {0, 0, 0}, 1), b(FysxStaticList, {0.5f, 0, 0}, 1);
        CountingObject away(FysxStaticList, {10, 0, 0}, 1);
        for (CountingObject* o : {&a, &b, &away}) o->Activate();
        for (const Case& c : cases) {
            a.sphereAsks = b.sphereAsks = away.sphereAsks = 0;
            int answer = c.answer;
            const CollisionTriangleCallback callback = [](const CollisionTriangleRef*, void* data) {
                return *static_cast<int*>(data);
            };
            SphereCollide collide{fysxBSphere({0, 0, 0}, 1), callback, &answer, QueryStaticsAndWorld, 4};
            EXPECT_EQ(FysxManager::CollideSphere(&collide), c.result);
            EXPECT_EQ(a.sphereAsks + b.sphereAsks, c.asked);
            SphereQuery query{fysxAABB({0, 0, 0}, {0.5f, 0.5f, 0.5f}, 0.87f), callback, &answer,
                              QueryStaticsAndWorld, 4};
            EXPECT_EQ(FysxManager::QuerySphere(&query), c.result);
            EXPECT_EQ(a.sphereAsks + b.sphereAsks, 2 * c.asked);
            EXPECT_EQ(away.sphereAsks, 0) << "outside the prefilter";
            // Proxy lists are not asked without their flags.
            SphereCollide none{fysxBSphere({0, 0, 0}, 1), callback, &answer, QueryProxyClumps, 4};
            EXPECT_TRUE(FysxManager::CollideSphere(&none));
        }
    });
}

TEST(FysxQueries, CollisionHitResetAndObjectHit) {
    CollisionHit.triangle.index = 12;
    CollisionHit.character = &CollisionHit;
    ResetCollisionHit();
    EXPECT_EQ(CollisionHit.distance, 1.234568e9f);
    EXPECT_EQ(CollisionHit.triangle.index, -1);
    EXPECT_EQ(CollisionHit.character, nullptr);
    CollisionHit.triangle.index = 7;
    const VxV3d a{0, 0, 0}, b{1, 0, 0};
    LineQuery q = MakeLineQuery(&a, &b, QueryStaticsAndWorld);
    q.best = 0.25f;
    q.hitPoint = {0.25f, 0, 0};
    q.hitNormal = {-1, 0, 0};
    q.surface = {3, 0x100};
    EXPECT_EQ(StoreObjectHit(&q), 0.25f);
    EXPECT_EQ(CollisionHit.distance, 0.25f);
    EXPECT_EQ(CollisionHit.triangle.point.x, 0.25f);
    EXPECT_EQ(CollisionHit.triangle.normal.x, -1.0f);
    EXPECT_EQ(CollisionHit.surface.material, 3);
    EXPECT_EQ(CollisionHit.triangle.index, 7) << "kept";
}

TEST(FysxQueries, SegmentsCross2D) {
    struct Case {
        VxV2d a0, a1, b0, b1;
        bool cross;
        float t;
    };
    const Case cases[] = {
        {{0, -1}, {0, 1}, {-1, 0}, {3, 0}, true, 0.25f},
        {{0, -1}, {0, 1}, {1, 0}, {3, 0}, false, -0.5f},  // beyond b's start
        {{0, 1}, {0, 2}, {-1, 0}, {1, 0}, false, 0.5f},   // a ends short of b
        {{0, 0}, {1, 0}, {0, 1}, {1, 1}, false, 0},       // parallel
    };
    for (const Case& c : cases) {
        float t = 0;
        EXPECT_EQ(SegmentsCross2D(c.a0, c.a1, c.b0, c.b1, &t), c.cross);
        EXPECT_NEAR(t, c.t, 1e-5f);
    }
}

TEST(FysxQueries, SegmentSweptOverAWallTopFindsTheEdge) {
    WithFramework([] {
        ManagerScope scope;
        // A wall from z = 5 to z = 6, its top at y = 10 (the world's faces
        // are one-sided: the front faces -z, the back +z).
        TestWorld w(WallZ(5, -10, 10, 0, 10) + fysxtest::Flipped(WallZ(6, -10, 10, 0, 10)));
        fysxtest::CollisionWorldScope ws(w, true);
        // Before: over the wall; now: through it.
        const VxV3d previousStart{0, 12, 0}, previousEnd{0, 12, 10};
        VxV3d start{0, 8, 0}, end{0, 8, 10};
        CapsuleQuery q = MakeCapsuleQuery(&previousStart, &previousEnd, &start, &end, QueryStaticsAndWorld);
        ASSERT_TRUE(FysxManager::QueryCapsule(&q));
        // The forward cast meets the front at 0.5, the backward cast the back
        // at 0.6; each path crosses its face's top edge.
        EXPECT_NEAR(q.forwardFraction, 0.5f, 1e-4f);
        EXPECT_NEAR(q.backwardFraction, 0.6f, 1e-4f);
        EXPECT_NEAR(q.contactFraction, 0.55f, 1e-4f);
        EXPECT_NEAR(q.contactPoint.y, 10.0f, 1e-3f);
        EXPECT_NEAR(q.contactPoint.z, 5.5f, 1e-3f);
        EXPECT_NEAR(q.contactNormal.z, 0.0f, 1e-5f) << "the mean of opposite normals";
        PushSegmentToCorner(&q);
        // The moved segment runs through the contact point at its fraction;
        // the end farther from it moves more.
        const float g = q.contactFraction;
        EXPECT_NEAR(start.y + g * (end.y - start.y), 10.0f, 1e-3f);
        EXPECT_NEAR(start.y, 8 + 2 * 0.45f / 0.505f, 1e-3f);
        EXPECT_NEAR(end.y, 8 + 2 * 0.55f / 0.505f, 1e-3f);

        // Only the forward cast hits (a wall with no back face): false, and
        // the contact fields stay as they were made.
        TestWorld thin(WallZ(5, -10, 10, 0, 10));
        CollisionWorld = thin.world;
        VxV3d s2{0, 8, 0}, e2{0, 8, 10};
        CapsuleQuery one = MakeCapsuleQuery(&previousStart, &previousEnd, &s2, &e2, QueryStaticsAndWorld);
        EXPECT_FALSE(FysxManager::QueryCapsule(&one));
        EXPECT_NEAR(one.forwardFraction, 0.5f, 1e-4f);
        EXPECT_EQ(one.backwardFraction, -kNoHitDistance);
        EXPECT_EQ(one.contactFraction, kNoHitDistance);
        EXPECT_EQ(one.contactPoint.y, 0.0f);
        EXPECT_EQ(s2.y, 8.0f);
    });
}

}  // namespace fysxqueries_test
