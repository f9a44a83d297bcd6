// The segment and ellipsoid clip test: hits cut the segment at its point
// nearest the centre in the ellipsoid's own space; everything else leaves
// the record as it was.
#include <gtest/gtest.h>

#include "hero/segmentellipsoid.h"

namespace segmentellipsoid_test {
namespace {

using VXS::hero::SegmentEllipsoidClip;
using VXS::hero::SegmentRecord;

VxMatrix Frame(const VxV3d& right, const VxV3d& up, const VxV3d& at, const VxV3d& pos) {
    VxMatrix m{};
    m.right = right;
    m.up = up;
    m.at = at;
    m.pos = pos;
    return m;
}

TEST(SegmentEllipsoid, HitsCutAtTheDeepestPointAndMissesLeaveTheRecord) {
    const VxMatrix placed = Frame({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 2, 3});
    const VxMatrix origin = Frame({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0});
    // Rows turned a quarter about z: the first row (radius a) is world y.
    const VxMatrix turned = Frame({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, 0});
    struct Case {
        const char* what;
        const VxMatrix* m;
        float a, b, c;
        VxV3d start, end;
        int32_t hit;
        VxV3d cut;  // the end after a hit
    };
    const Case cases[] = {
        {"through the centre: cut at the centre", &placed, 1, 1, 1, {-9, 2, 3}, {11, 2, 3}, 1, {1, 2, 3}},
        {"through the volume off centre", &origin, 4, 9, 4, {-10, 4.5f, 0}, {10, 4.5f, 0}, 1, {0, 4.5f, 0}},
        {"starts past the deepest point, inside the volume",
         &placed,
         1,
         1,
         1,
         {1.5f, 2, 3},
         {6, 2, 3},
         0,
         {}},
        {"ends inside before the deepest point", &placed, 1, 1, 1, {-4, 2, 3}, {0.5f, 2, 3}, 0, {}},
        {"ends exactly at the deepest point (t = 1)", &placed, 1, 1, 1, {-4, 2, 3}, {1, 2, 3}, 1, {1, 2, 3}},
        {"starts exactly at the deepest point (t = 0)", &placed, 1, 1, 1, {1, 2, 3}, {1, 2, 9}, 1, {1, 2, 3}},
        {"tangent: Q . Q exactly 1", &origin, 2, 3, 4, {-5, 3, 0}, {5, 3, 0}, 1, {0, 3, 0}},
        {"just outside the tangent", &origin, 2, 3, 4, {-5, 3.001f, 0}, {5, 3.001f, 0}, 0, {}},
        {"a along the first row: 3 of 4 is inside", &turned, 4, 2, 4, {0, 3, -10}, {0, 3, 10}, 1, {0, 3, 0}},
        {"radii swapped: 3 of 2 is outside", &turned, 2, 4, 4, {0, 3, -10}, {0, 3, 10}, 0, {}},
        {"zero length at the centre", &placed, 1, 1, 1, {1, 2, 3}, {1, 2, 3}, 0, {}},
        {"entirely outside", &origin, 1, 1, 1, {-5, 5, 0}, {5, 5, 0}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SegmentRecord r{c.start, c.end};
        EXPECT_EQ(SegmentEllipsoidClip(c.m, &r, c.a, c.b, c.c), c.hit);
        const VxV3d end = c.hit ? c.cut : c.end;
        EXPECT_FLOAT_EQ(r.end.x, end.x);
        EXPECT_FLOAT_EQ(r.end.y, end.y);
        EXPECT_FLOAT_EQ(r.end.z, end.z);
        EXPECT_EQ(r.start.x, c.start.x);
        EXPECT_EQ(r.start.y, c.start.y);
        EXPECT_EQ(r.start.z, c.start.z);
    }
}

TEST(SegmentEllipsoid, ASecondTestOnTheShortenedRecordOnlyHitsNearer) {
    // The aim line through a trunk (radii 4, 9, 4) and then a head (2.2)
    // standing behind it: the head is past the cut, so it misses.
    const VxMatrix trunk = Frame({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 10, 20});
    const VxMatrix head = Frame({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 10, 30});
    SegmentRecord r{{0, 10, 0}, {0, 10, 100}};
    EXPECT_EQ(SegmentEllipsoidClip(&trunk, &r, 4, 9, 4), 1);
    EXPECT_FLOAT_EQ(r.end.z, 20);
    EXPECT_EQ(SegmentEllipsoidClip(&head, &r, 2.2f, 2.2f, 2.2f), 0);
    EXPECT_FLOAT_EQ(r.end.z, 20);
    // In the other order the head cuts first and the trunk, before it, cuts
    // nearer.
    SegmentRecord q{{0, 10, 0}, {0, 10, 100}};
    EXPECT_EQ(SegmentEllipsoidClip(&head, &q, 2.2f, 2.2f, 2.2f), 1);
    EXPECT_EQ(SegmentEllipsoidClip(&trunk, &q, 4, 9, 4), 1);
    EXPECT_FLOAT_EQ(q.end.z, 20);
}

}  // namespace
}  // namespace segmentellipsoid_test
