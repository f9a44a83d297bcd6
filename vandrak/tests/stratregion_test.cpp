#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "stratregion.h"

using MathLib::Vec3f;

namespace stratregion_test {
namespace {

// A region over its own copy of the polygon points.
struct Region {
    Region(u16 type, Vec3f lo, Vec3f hi, std::vector<Vec3f> pts = {}) : points(std::move(pts)) {
        r.mType = type;
        r.mPointCount = u16(points.size());
        r.mPoints = points.empty() ? 0 : ToAddr(points.data());
        r.mMin = lo;
        r.mMax = hi;
    }
    Region(const Region&) = delete;
    const CStratRegion* operator->() const { return &r; }

    std::vector<Vec3f> points;
    CStratRegion r{};
};

std::vector<Vec3f> XZ(std::initializer_list<std::pair<float, float>> pts) {
    std::vector<Vec3f> v;
    for (auto [x, z] : pts) v.emplace_back(x, 0.0f, z);
    return v;
}

// Square 0..10 and an L: the square without its quarter x > 5, z > 5.
const std::vector<Vec3f> kSquare = XZ({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
const std::vector<Vec3f> kL = XZ({{0, 0}, {10, 0}, {10, 5}, {5, 5}, {5, 10}, {0, 10}});

// One region of each type (two of the freeform types) that the tests share:
// boxes over [0, 10] in x and z, the circles 10 x 4 (radius 5 about
// (5, 2)), all 2 high about y = 0; the sphere of radius 5 about (5, 5, 5).
struct Shapes {
    Region flat{CStratRegion::kFlatBox, {0, -1, 0}, {10, 1, 10}};
    Region box{CStratRegion::kBox, {0, -1, 0}, {10, 1, 10}};
    Region circle{CStratRegion::kCircle, {0, -1, 0}, {10, 1, 4}};
    Region cyl{CStratRegion::kCylinder, {0, -1, 0}, {10, 1, 4}};
    Region sphere{CStratRegion::kSphere, {0, 0, 0}, {10, 10, 10}};
    Region l{CStratRegion::kFreeform, {0, -1, 0}, {10, 1, 10}, kL};
    Region lY{CStratRegion::kFreeformHeight, {0, -1, 0}, {10, 1, 10}, kL};
    Region sq{CStratRegion::kFreeform, {0, -1, 0}, {10, 1, 10}, kSquare};
};

void ExpectVec(const Vec3f& got, const Vec3f& want) {
    EXPECT_NEAR(got.x, want.x, 1e-5f);
    EXPECT_NEAR(got.y, want.y, 1e-5f);
    EXPECT_NEAR(got.z, want.z, 1e-5f);
}

// The even-odd rule with half-open edges, right for points off the boundary.
bool ReferenceInside(const std::vector<Vec3f>& pts, float x, float z) {
    bool in = false;
    for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
        const Vec3f &a = pts[i], &b = pts[j];
        if ((a.z > z) != (b.z > z) && x < (b.x - a.x) * (z - a.z) / (b.z - a.z) + a.x) in = !in;
    }
    return in;
}

// 0 off the boundary, 1 on a polygon point or an edge of constant z (both
// inside), 2 elsewhere on an edge (either answer).
int OnBoundary(const std::vector<Vec3f>& pts, float x, float z) {
    int on = 0;
    for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
        const Vec3f &a = pts[j], &b = pts[i];
        if (b.x == x && b.z == z) return 1;
        float cross = (b.x - a.x) * (z - a.z) - (b.z - a.z) * (x - a.x);
        if (cross == 0.0f && std::fmin(a.x, b.x) <= x && x <= std::fmax(a.x, b.x) &&
            std::fmin(a.z, b.z) <= z && z <= std::fmax(a.z, b.z)) {
            if (a.z == b.z) return 1;
            on = 2;
        }
    }
    return on;
}

}  // namespace

TEST(StratRegion, RecordLayout) {
    // Two adjacent records as a WAD lays them out.
    EXPECT_EQ(sizeof(CStratRegion[2]), 64u);
    EXPECT_EQ(sizeof(CWayPoint[2]), 128u);
}

TEST(StratRegion, InsideEveryTypeBoundariesInclusive) {
    const Shapes sh;
    const auto& [flat, box, circle, cyl, sphere, l, lY, sq] = sh;
    struct Case {
        const Region& r;
        Vec3f p;
        bool in;
    };
    for (const Case& c : {
             Case{flat, {10, 100, 4}, true},  // on a face; y ignored
             Case{flat, {10.001f, 0, 2}, false},
             Case{box, {0, 1, 0}, true},  // a corner
             Case{box, {5, 1.001f, 2}, false},
             // A 10 x 4 circle has radius 5 about (5, 2): its rim lies 3 beyond the z extent.
             Case{circle, {5, 50, 7}, true},
             Case{circle, {0, 0, 2}, true},
             Case{circle, {5, 0, 7.001f}, false},
             Case{circle, {5, 0, -3}, true},
             Case{cyl, {5, 1, 7}, true},
             Case{cyl, {5, 1.5f, 2}, false},
             Case{sphere, {5, 10, 5}, true},  // the surface
             Case{sphere, {9, 9, 5}, false},
             Case{l, {2, 50, 2}, true},
             Case{l, {7, 0, 7}, false},  // the cut-out quarter
             Case{l, {5, 0, 10}, true},  // a polygon point
             Case{l, {7, 0, 5}, true},   // on an edge of constant z
             Case{l, {11, 0, 2}, false},
             Case{lY, {2, 1, 2}, true},
             Case{lY, {2, -2, 2}, false},
         })
        EXPECT_EQ(c.r->Inside(c.p), c.in)
            << "type " << c.r->mType << " at " << c.p.x << "," << c.p.y << "," << c.p.z;

    Region bad(7, {0, 0, 0}, {10, 10, 10});
    EXPECT_FALSE(bad->Inside({5, 5, 5}));
}

TEST(StratRegion, FreeformPointTestMatchesEvenOddOffTheBoundary) {
    // A diamond and a comb with vertices on shared rows: rays through
    // vertices and along horizontal edges are where a crossing count errs.
    const std::vector<std::vector<Vec3f>> polygons = {
        kL,
        XZ({{0, -5}, {5, 0}, {0, 5}, {-5, 0}}),
        XZ({{0, 0}, {8, 0}, {8, 6}, {6, 6}, {6, 2}, {4, 2}, {4, 6}, {2, 6}, {2, 2}, {0, 4}}),
        XZ({{0, 0}, {6, 3}, {0, 6}, {3, 3}}),
    };
    for (const auto& poly : polygons) {
        Region r(CStratRegion::kFreeform, {-10, 0, -10}, {10, 0, 10}, poly);
        for (float z = -6; z <= 7; z += 0.5f)
            for (float x = -6; x <= 9; x += 0.25f) {
                int on = OnBoundary(poly, x, z);
                if (on == 1) {
                    ASSERT_TRUE(r->InsideFreeform2D(x, z)) << x << "," << z;
                }
                if (on) continue;
                ASSERT_EQ(r->InsideFreeform2D(x, z), ReferenceInside(poly, x, z)) << x << "," << z;
            }
    }
}

TEST(StratRegion, SegmentTest) {
    Region l(CStratRegion::kFreeform, {0, 0, 0}, {10, 0, 10}, kL);
    EXPECT_TRUE(l->LineInsideFreeform(2, 2, 2, 8));
    EXPECT_FALSE(l->LineInsideFreeform(8, 2, 2, 8));        // across the cut-out corner
    EXPECT_TRUE(l->LineInsideFreeform(5, 5, 2, 2));         // starting on the corner point
    EXPECT_TRUE(l->LineInsideFreeform(7, 7, 7.00005f, 7));  // too short to test
    EXPECT_FALSE(l->LineInside({8, 0, 2}, {2, 0, 8}));
    EXPECT_FALSE(l->LineInside({2, 0, 2}, {7, 0, 7}));

    Region box(CStratRegion::kBox, {0, 0, 0}, {10, 10, 10});
    EXPECT_TRUE(box->LineInside({-50, 5, 5}, {5, 5, 5}));  // only the end counts
    EXPECT_FALSE(box->LineInside({5, 5, 5}, {-50, 5, 5}));
}

TEST(StratRegion, FreeformWithoutPoints) {
    Region r(CStratRegion::kFreeform, {0, 0, 0}, {10, 0, 10});
    Vec3f p(5, 0, 5);
    EXPECT_FALSE(r->Inside(p));
    EXPECT_TRUE(r->LineInsideFreeform(1, 1, 5, 5));
    EXPECT_FALSE(r->LineInside({1, 0, 1}, p));
    EXPECT_EQ(r->Distance(p), std::sqrt(1e11f));
    float x = 20, z = 30;
    r->ForceInsideFreeform(1, 2, x, z);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(z, 2);
}

TEST(StratRegion, ForceInside) {
    const Shapes sh;
    const auto& [flat, box, circle, cyl, sphere, l, lY, sq] = sh;
    struct Case {
        const Region& r;
        Vec3f p, want;
    };
    for (const Case& c : {
             Case{flat, {12, 50, -3}, {10, 50, 0}},  // nearest faces in x and z; y untouched
             Case{box, {12, 50, -3}, {10, 1, 0}}, Case{circle, {5, 9, 12}, {5, 9, 7}},
             Case{cyl, {5, -9, 12}, {5, -1, 7}}, Case{cyl, {13, 0, 2}, {10, 0, 2}},
             Case{sphere, {5, 5, 25}, {5, 5, 10}}, Case{sq, {15, 3, 5}, {10, 3, 5}},  // the foot on an edge
             Case{sq, {13, 3, 14}, {10, 3, 10}},                                      // a corner point
             Case{lY, {8, 4, 7}, {8, 1, 5}},  // out of the cut-out onto its nearer edge
         }) {
        Vec3f p = c.p;
        c.r->ForceInside(p);
        ExpectVec(p, c.want);
        // Already inside: unchanged.
        Vec3f q = p;
        c.r->ForceInside(q);
        EXPECT_EQ(q.x, p.x);
        EXPECT_EQ(q.y, p.y);
        EXPECT_EQ(q.z, p.z);
    }
    Region bad(7, {0, 0, 0}, {1, 1, 1});
    Vec3f p(5, 5, 5);
    bad->ForceInside(p);
    ExpectVec(p, {5, 5, 5});
}

TEST(StratRegion, ForceInsideFromAnOrigin) {
    Region sq(CStratRegion::kFreeform, {0, 0, 0}, {10, 0, 10}, kSquare);
    // The line from an inside origin meets the edge x = 10: its foot is taken.
    Vec3f p(15, 0, 5);
    sq->ForceInside({5, 0, 5}, p);
    ExpectVec(p, {10, 0, 5});
    // A line parallel to that edge never takes its foot: the nearer corner
    // wins, the first of two equal ones.
    p = {15, 0, 5};
    sq->ForceInside({15, 0, -5}, p);
    ExpectVec(p, {10, 0, 0});
    // With the point as its own origin every foot counts.
    p = {15, 0, 5};
    sq->ForceInside({15, 0, 5}, p);
    ExpectVec(p, {10, 0, 5});
}

TEST(StratRegion, DistanceAndNear) {
    const Shapes sh;
    const auto& [flat, box, circle, cyl, sphere, l, lY, sq] = sh;
    struct Case {
        const Region& r;
        Vec3f p;
        float d;
    };
    for (const Case& c : {
             Case{flat, {13, 50, 14}, 5},
             Case{flat, {5, 50, 5}, 0},
             Case{box, {13, 5, 5}, 5},
             Case{circle, {5, 40, 9}, 2},
             Case{circle, {5, 0, 2}, 0},
             Case{cyl, {5, 5, 10}, 5},
             Case{sphere, {5, 5, 20}, 10},
             Case{l, {8, 0, 8}, 3},  // feet on both edges of the cut-out
             Case{l, {8, 0, 6}, 1},  // foot on the edge z = 5
             Case{l, {2, 0, 2}, 0},
             Case{lY, {2, 5, 2}, 4},
         }) {
        EXPECT_NEAR(c.r->Distance(c.p), c.d, 1e-5f) << "type " << c.r->mType;
        EXPECT_TRUE(c.r->Near(c.p, c.d + 1e-4f));
        if (c.d > 0) {
            EXPECT_FALSE(c.r->Near(c.p, c.d - 1e-3f));
        }
    }
    // The bounding box answers for a far point.
    EXPECT_FALSE(l->Near({100, 0, 5}, 89.0f));
    EXPECT_TRUE(l->Near({100, 0, 5}, 90.0f));
}

TEST(StratRegion, RandomPositionsInsideEveryType) {
    const Shapes sh;
    const auto& [flat, box, circle, cyl, sphere, l, lY, sq] = sh;
    std::srand(1);
    for (const Region* r : {&flat, &box, &circle, &cyl, &sphere, &l, &lY}) {
        bool height = (*r)->mType == CStratRegion::kBox || (*r)->mType == CStratRegion::kCylinder ||
                      (*r)->mType == CStratRegion::kFreeformHeight || (*r)->mType == CStratRegion::kSphere;
        for (int i = 0; i < 200; ++i) {
            Vec3f p(0, 123, 0);
            (*r)->GetRandomPos(p);
            ASSERT_TRUE((*r)->Inside(p)) << "type " << (*r)->mType;
            if (!height) {
                ASSERT_EQ(p.y, 123);
            }
        }
    }
}

TEST(StratRegion, RandomPositionWithoutInteriorEndsAtTheCentre) {
    Region line(CStratRegion::kFreeform, {0, -1, 0}, {10, 1, 10}, XZ({{0, 0}, {10, 10}}));
    Region none(CStratRegion::kFreeformHeight, {0, -1, 0}, {10, 3, 10});
    Region bad(9, {0, 0, 0}, {4, 4, 4});
    struct Case {
        const Region& r;
        Vec3f want;
    };
    for (const Case& c : {Case{line, {5, 7, 5}}, Case{none, {5, 1, 5}}, Case{bad, {2, 7, 2}}}) {
        Vec3f p(0, 7, 0);
        c.r->GetRandomPos(p);
        ExpectVec(p, c.want);
    }
}

TEST(WayPoint, EndsOfTheChain) {
    std::vector<CWayPoint> w(3);
    w[0].mNext = ToAddr(&w[1]);
    w[1].mPrev = ToAddr(&w[0]);
    w[1].mNext = ToAddr(&w[2]);
    w[2].mPrev = ToAddr(&w[1]);
    for (CWayPoint& p : w) {
        EXPECT_EQ(p.GetFirst(), &w[0]);
        EXPECT_EQ(p.GetLast(), &w[2]);
    }
    std::vector<CWayPoint> alone(1);
    EXPECT_EQ(alone[0].GetFirst(), &alone[0]);
    EXPECT_EQ(alone[0].GetLast(), &alone[0]);
}

}  // namespace stratregion_test
