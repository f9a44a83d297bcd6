// Bounding spheres and boxes: the sum-of-squares overlap rule, line and
// segment tests, growing a sphere, clump bounds and the ballistic start.
#include <gtest/gtest.h>

#include <cmath>

#include "framework_run.h"
#include "fysx/boundingvolumes.h"
#include "fysx/fysxobject.h"
#include "fysx/queries.h"
#include "vpclump.h"

namespace boundingvolumes_test {

using namespace VXS::fysx;

// The rule is the squared distance against r1² + r2², which is stricter than the usual (r1 + r2)².
// The 1.5 and 1.99 cases separate the two: at 1.99 the spheres still intersect (3.96 < 4), yet the
// answer has to be false because 3.96 > 2.
TEST(BoundingVolumes, SphereOverlapComparesWithTheSumOfSquares) {
    struct Case {
        float apart;
        bool overlaps;
    };
    // Unit spheres overlap up to 2 apart, but the rule accepts only up to
    // sqrt(2): 1.4 (1.96 <= 2) yes, 1.5 (2.25 > 2) no.
    const Case cases[] = {
        {0, true}, {1.4f, true}, {std::sqrt(2.0f) - 1e-4f, true}, {1.5f, false}, {1.99f, false}};
    for (const Case& c : cases) {
        const fysxBSphere a({0, 0, 0}, 1), b({c.apart, 0, 0}, 1);
        // Asked from both sides so that the answer cannot depend on which sphere is the receiver.
        EXPECT_EQ(a.OverlapsSphere(&b), c.overlaps) << c.apart;
        EXPECT_EQ(b.OverlapsSphere(&a), c.overlaps) << c.apart;
    }
    const fysxBSphere s({1, 2, 3}, 2);
    // The sphere has centre (1, 2, 3) and radius 2. The first point is exactly 2 above the centre
    // and counts as contained (4 <= 4); the second gives 2.01² = 4.04 and does not, so the surface
    // is inclusive here.
    const VxV3d onSurface{1, 4, 3}, outside{1, 4.01f, 3};
    EXPECT_TRUE(s.ContainsPoint(&onSurface));
    EXPECT_FALSE(s.ContainsPoint(&outside));
}

TEST(BoundingVolumes, InfiniteLineTest) {
    const fysxBSphere s({0, 0, 0}, 1);
    struct Case {
        VxV3d a, b;
        bool hits;
    };
    // The two points only give the line's position and direction. In the first case both lie far
    // left of the sphere, but the line through them passes the centre at 0.9, so it hits; at 1.1
    // it misses although its points span the sphere.
    const Case cases[] = {
        {{-5, 0.9f, 0}, {-4, 0.9f, 0}, true},  // the infinite line, not the segment
        {{-5, 1.1f, 0}, {5, 1.1f, 0}, false},
        {{0, 0, 0}, {0, 0, 0}, false},             // a = b: false even inside
        {{0.1f, 0, 0}, {0.1f, 0.001f, 0}, false},  // |b - a|^2 below 1e-5
    };
    for (const Case& c : cases) EXPECT_EQ(s.IntersectLine(&c.a, &c.b), c.hits) << c.a.x << "," << c.a.y;
}

TEST(BoundingVolumes, LineEntryIsWrittenWithoutTheBestCheck) {
    const fysxBSphere s({0, 0, 0}, 1);
    struct Case {
        const char* name;
        VxV3d start, end;
        bool hits;
        float best;
        VxV3d point, normal;
    };
    // The entry is a fraction of start to end. "through" enters at x = -1, 2 units along a length
    // of 6, so 2/6. From inside, the entry at x = -1 lies 1 unit behind a start of 0 on a length
    // of 2, so -0.5 is reported as a hit.
    const Case cases[] = {
        {"through", {-3, 0, 0}, {3, 0, 0}, true, 2.0f / 6.0f, {-1, 0, 0}, {-1, 0, 0}},
        {"starting inside: behind the start", {0, 0, 0}, {2, 0, 0}, true, -0.5f, {-1, 0, 0}, {-1, 0, 0}},
        {"short of the sphere", {-5, 0, 0}, {-2, 0, 0}, false, 0.25f, {}, {}},
        {"past the sphere", {2, 0, 0}, {5, 0, 0}, false, 0.25f, {}, {}},
        {"missing", {-3, 1.5f, 0}, {3, 1.5f, 0}, false, 0.25f, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineQuery q = MakeLineQuery(&c.start, &c.end, QueryStaticsAndWorld);
        // The first case writes 2/6 = 0.333 over this smaller 0.25, so a caller that wants the
        // nearest hit must compare before it accepts the result. On a miss the 0.25 has to
        // survive.
        q.best = 0.25f;  // a nearer hit the query already had
        EXPECT_EQ(s.IntersectLineQuery(&q, nullptr), c.hits);
        EXPECT_NEAR(q.best, c.best, 1e-5f);
        if (!c.hits) continue;
        EXPECT_NEAR(q.hitPoint.x, c.point.x, 1e-5f);
        EXPECT_NEAR(q.hitNormal.x, c.normal.x, 1e-5f);
        EXPECT_EQ(q.hitWhileMoving, 0u);
    }
    // A proxy's motion moves the start with the moving flag only.
    const VxV3d start{-3, 5, 0}, end{3, 0, 0}, offset{0, -5, 0};
    // The offset turns the start into (-3, 0, 0), and the line then runs through the centre.
    // Without it the line from (-3, 5, 0) to (3, 0, 0) passes the centre at about 1.92, outside
    // the radius of 1, so a hit proves that the offset was applied.
    for (uint32_t flags : {uint32_t(QueryProxyClumps), uint32_t(QueryMovingProxyClumps)}) {
        LineQuery q = MakeLineQuery(&start, &end, flags);
        const bool hit = s.IntersectLineQuery(&q, &offset);
        EXPECT_EQ(hit, flags == QueryMovingProxyClumps);
        EXPECT_EQ(q.hitWhileMoving, hit ? 1u : 0u);
    }
}

TEST(BoundingVolumes, SegmentContact) {
    const fysxBSphere s({0, 0, 0}, 1);
    struct Case {
        VxV3d a, b;
        bool touches;
        float fraction;
        VxV3d normal;
    };
    // In the first case the nearest point to the centre is (0, 0.5, 0), halfway along, so the
    // fraction is 0.5 and the normal points from the centre to it. In the third the nearest point
    // is the start itself, which gives fraction 0.
    const Case cases[] = {
        {{-2, 0.5f, 0}, {2, 0.5f, 0}, true, 0.5f, {0, 1, 0}},
        {{0.5f, -2, 0}, {0.5f, -1.5f, 0}, false, 0, {}},  // ends short of it
        {{0, 0.5f, 0}, {0, 3, 0}, true, 0, {0, 1, 0}},    // nearest point at the start
        {{-2, 1.5f, 0}, {2, 1.5f, 0}, false, 0, {}},
    };
    for (const Case& c : cases) {
        VxV3d a = c.a, b = c.b;
        CapsuleQuery q = MakeCapsuleQuery(&a, &b, &a, &b, QueryStaticsAndWorld);
        // A non-zero value put in beforehand, so that the 0 checked after a touch must have been
        // written by the sphere's tests.
        q.spare = 7;
        EXPECT_EQ(s.OverlapsSegment(&q), c.touches);
        EXPECT_EQ(s.IntersectSegment(&q), c.touches);
        if (!c.touches) continue;
        EXPECT_NEAR(q.contactFraction, c.fraction, 1e-5f);
        EXPECT_NEAR(q.contactNormal.y, c.normal.y, 1e-5f);
        // With a unit sphere at the origin the surface point equals the normal, hence the same
        // expected value for both.
        EXPECT_NEAR(q.contactPoint.y, c.normal.y, 1e-5f) << "on the sphere's surface";
        EXPECT_EQ(q.spare, 0u);
    }
}

TEST(BoundingVolumes, ExpandToInclude) {
    struct Case {
        const char* name;
        fysxBSphere s, other;
        VxV3d centre;
        float radius;
    };
    // In the disjoint case the spheres cover x from -1 to 1 and from 3 to 5. The span of -1 to 5
    // gives centre 2 and radius 3. Radius 0 marks an empty sphere, whose centre must not count.
    const Case cases[] = {
        {"empty takes the other", {{0, 0, 0}, 0}, {{5, 0, 0}, 2}, {5, 0, 0}, 2},
        {"an empty other changes nothing", {{1, 0, 0}, 1}, {{5, 0, 0}, 0}, {1, 0, 0}, 1},
        {"same centre: the larger radius", {{1, 1, 1}, 1}, {{1, 1, 1}, 3}, {1, 1, 1}, 3},
        {"disjoint: just touches both", {{0, 0, 0}, 1}, {{4, 0, 0}, 1}, {2, 0, 0}, 3},
        {"enclosed: unchanged", {{0, 0, 0}, 5}, {{1, 0, 0}, 1}, {0, 0, 0}, 5},
        {"enclosing: taken", {{1, 0, 0}, 1}, {{0, 0, 0}, 5}, {0, 0, 0}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ExpandToInclude grows its first argument in place, so it works on a copy of the table's
        // sphere.
        fysxBSphere s = c.s;
        ExpandToInclude(&s, &c.other);
        EXPECT_NEAR(s.centre.x, c.centre.x, 1e-5f);
        EXPECT_NEAR(s.centre.y, c.centre.y, 1e-5f);
        EXPECT_NEAR(s.radius, c.radius, 1e-5f);
    }
}

TEST(BoundingVolumes, BoxContainsPointStrictly) {
    // The box spans 0 to 2, -1 to 3 and -2 to 4. The third argument is the length of the half
    // extents: 1 + 4 + 9 = 14.
    const fysxAABB box({1, 1, 1}, {1, 2, 3}, std::sqrt(14.0f));
    struct Case {
        VxV3d p;
        bool inside;
    };
    const Case cases[] = {
        {{1, 1, 1}, true},  {{1.99f, 2.99f, 3.99f}, true}, {{2, 1, 1}, false},  // on the x face
        {{1, 3, 1}, false}, {{1, 1, -2}, false},           {{1, 1, -1.99f}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(box.ContainsPointStrict(&c.p), c.inside) << c.p.x << c.p.y << c.p.z;
}

TEST(BoundingVolumes, BallisticStart) {
    // Gravity is a global that other tests share. The checks below are EXPECTs, which carry on
    // after a failure, so the value is put back in either case.
    const float saved = FysxGravity;
    FysxGravity = -98.0f;
    const VxV3d position{1, 2, 3}, velocity{10, 0, 0};
    VxV3d acceleration, v, p;
    InitBallisticState(&position, &velocity, &acceleration, &v, &p);
    EXPECT_NEAR(acceleration.x, -0.975f, 1e-6f);
    // Half of the -98 set above goes into the acceleration.
    EXPECT_NEAR(acceleration.y, -49.0f, 1e-5f);
    EXPECT_EQ(acceleration.z, 0.0f);
    EXPECT_EQ(v.x, 10.0f);
    EXPECT_EQ(p.z, 3.0f);
    FysxGravity = saved;
}

TEST(BoundingVolumes, ClumpBoundingSphere) {
    WithFramework([] {
        VpClump* clump = VpClumpCreate();
        ASSERT_NE(clump, nullptr);
        // The sevens are markers: a failed computation has to leave the output sphere untouched.
        fysxBSphere out({7, 7, 7}, 7);
        EXPECT_FALSE(ComputeClumpBoundingSphere(clump, &out)) << "no atomics";
        EXPECT_EQ(out.radius, 7.0f);
        EXPECT_EQ(out.centre.x, 7.0f);
        VpClumpDestroy(clump);
    });
}

}  // namespace boundingvolumes_test
