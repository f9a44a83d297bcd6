/*
 * Cuts polygon outlines into triangles and checks the index triples that come back. The fixture
 * turns a point list into a closed path, triangulates it into a buffer with guard entries and
 * returns the triples, which the tests then compare with exact lists or measure by area and by
 * sampling points. The helpers for area and containment work on the outline's points alone and
 * count counterclockwise as positive, so they serve as a second opinion on the result.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "twodtestsupport.h"

using namespace twodtest;

namespace twod_tri_test {
namespace {

using Points = std::vector<VxV2d>;
using Triangles = std::vector<std::array<VxUInt32, 3>>;

class Triangulation : public TwoDTest {
protected:
    // Triangulates the outline (closing point added), checking that the
    // buffer's guard entries past 3 (n - 3) stay untouched.
    Triangles run(const Points &outline)
    {
        Vt2dPath *p = Vt2dPathCreate();
        Vt2dPathMoveto(p, outline[0].x, outline[0].y);
        for (size_t i = 1; i < outline.size(); i++) {
            Vt2dPathLineto(p, outline[i].x, outline[i].y);
        }
        Vt2dPathLineto(p, outline[0].x, outline[0].y);
        // A cut of n points has at most n - 2 triangles. The size is tested first because the
        // unsigned n - 2 would wrap for a single point.
        const size_t room = outline.size() >= 2 ? 3 * (outline.size() - 2) : 0;
        std::vector<VxUInt32> buffer(room + 6, 0xDEADBEEF);
        VxInt32 count = -1;
        EXPECT_EQ(Vt2dTriangulatePath(p, &count, buffer.data()), p);
        Vt2dPathDestroy(p);
        EXPECT_GE(count, 0);
        EXPECT_LE(size_t(count) * 3, room);
        for (size_t i = room; i < buffer.size(); i++) {
            EXPECT_EQ(buffer[i], 0xDEADBEEF) << "written past the buffer";
        }
        Triangles out;
        for (VxInt32 t = 0; t < count; t++) {
            out.push_back({buffer[3 * t], buffer[3 * t + 1], buffer[3 * t + 2]});
        }
        return out;
    }
};

// Shoelace sum, wrapping from the last point to the first; positive for a counterclockwise
// outline. The unit square sums to 2 and gives 1.
VxReal signedArea(const Points &p)
{
    VxReal a = 0;
    for (size_t i = 0; i < p.size(); i++) {
        const VxV2d &u = p[i], &v = p[(i + 1) % p.size()];
        a += u.x * v.y - v.x * u.y;
    }
    return a / 2;
}

VxReal triangleArea(const VxV2d &a, const VxV2d &b, const VxV2d &c)
{
    return ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2;
}

bool inTriangle(const VxV2d &p, const VxV2d &a, const VxV2d &b, const VxV2d &c)
{
    // Strict on all three sides: a point on an edge belongs to no triangle, and a clockwise
    // triangle holds no point.
    return triangleArea(a, b, p) > 0 && triangleArea(b, c, p) > 0 && triangleArea(c, a, p) > 0;
}

bool inPolygon(const VxV2d &p, const Points &poly)
{
    bool inside = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        // Flips for each edge crossed by a ray going right from p. An edge counts only if its ends
        // lie on different sides of p.y, which leaves out level edges, for which the division
        // below would be by zero.
        if ((poly[i].y > p.y) != (poly[j].y > p.y) &&
            p.x <
                (poly[j].x - poly[i].x) * (p.y - poly[i].y) / (poly[j].y - poly[i].y) + poly[i].x) {
            inside = !inside;
        }
    }
    return inside;
}

TEST_F(Triangulation, KnownOutlinesInOrder)
{
    struct Case {
        const char *name;
        Points outline;
        Triangles want;
    };
    const Case cases[] = {
        {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{3, 1, 2}, {1, 3, 0}}},
        {"triangle", {{0, 0}, {2, 0}, {1, 1}}, {{2, 0, 1}}},
        {"collinear triangle", {{0, 0}, {1, 0}, {2, 0}}, {{2, 0, 1}}},
        {"four collinear", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {}},
        {"concave", {{0, 0}, {4, 0}, {4, 4}, {2, 1}, {0, 4}}, {{0, 3, 4}, {3, 1, 2}, {1, 3, 0}}},
        {"two points", {{0, 0}, {1, 1}}, {}},
        {"one point", {{5, 5}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Order and first corner count as well: the square must give {3, 1, 2} and then {1, 3, 0}.
        // Three points in line still come back as one flat triangle, while four in line give none.
        EXPECT_EQ(run(c.outline), c.want);
    }
}

// Star, comb, spiral-like and L outlines: the triangles are counterclockwise,
// cover the polygon's area exactly and do not overlap.
TEST_F(Triangulation, TrianglesTileConcaveOutlines)
{
    std::vector<std::pair<const char *, Points>> shapes;
    Points star;
    for (int i = 0; i < 10; i++) {
        const VxReal r = i % 2 == 0 ? 5.0f : 2.0f;
        const VxReal a = VxReal(i) * 3.14159265f / 5;
        star.push_back({r * std::cos(a), r * std::sin(a)});
    }
    shapes.push_back({"star", star});
    Points comb = {{0, 0}, {9, 0}};
    for (int t = 4; t >= 0; t--) {
        // Runs right to left, with teeth up to y = 3 and gaps down to y = 1: t = 4 adds (9, 3),
        // (8, 3), (8, 1), (7, 1). The last tooth has no gap after it.
        comb.push_back({VxReal(2 * t + 1), 3});
        comb.push_back({VxReal(2 * t), 3});
        if (t > 0) {
            comb.push_back({VxReal(2 * t), 1});
            comb.push_back({VxReal(2 * t - 1), 1});
        }
    }
    shapes.push_back({"comb", comb});
    shapes.push_back({"L", {{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}}});
    shapes.push_back({"hook",
                      {{0, 0},
                       {6, 0},
                       {6, 6},
                       {1, 6},
                       {1, 3},
                       {4, 3},
                       {4, 4},
                       {2, 4},
                       {2, 5},
                       {5, 5},
                       {5, 1},
                       {0, 1}}});
    for (const auto &[name, outline] : shapes) {
        SCOPED_TRACE(name);
        ASSERT_GT(signedArea(outline), 0);
        const Triangles tris = run(outline);
        // Collinear runs (the comb's tooth gaps) may be cut along, leaving
        // flat rings that add nothing: at most n - 2 triangles.
        EXPECT_LE(tris.size(), outline.size() - 2);
        EXPECT_GE(tris.size(), outline.size() / 2);
        VxReal sum = 0;
        for (const auto &t : tris) {
            const VxReal a = triangleArea(outline[t[0]], outline[t[1]], outline[t[2]]);
            EXPECT_GT(a, 0);
            sum += a;
        }
        EXPECT_NEAR(sum, signedArea(outline), 1e-3f);
        // Grid samples: inside the outline exactly one triangle holds them.
        for (VxReal y = -6.03f; y < 7; y += 0.137f) {
            for (VxReal x = -6.07f; x < 10; x += 0.131f) {
                const VxV2d p = {x, y};
                int hits = 0;
                for (const auto &t : tris) {
                    hits += inTriangle(p, outline[t[0]], outline[t[1]], outline[t[2]]);
                }
                ASSERT_EQ(hits, inPolygon(p, outline) ? 1 : 0) << x << "," << y;
            }
        }
    }
}

TEST_F(Triangulation, RepeatedPointsAndLargeOutlines)
{
    // A repeated corner neither crashes nor writes past the buffer.
    run({{0, 0}, {2, 0}, {2, 0}, {2, 2}, {0, 2}});
    // A circle of many points: n - 2 triangles over its area, twice in a
    // row through the same free lists.
    Points circle;
    for (int i = 0; i < 300; i++) {
        const VxReal a = VxReal(i) * 2 * 3.14159265f / 300;
        circle.push_back({10 * std::cos(a), 10 * std::sin(a)});
    }
    for (int round = 0; round < 2; round++) {
        const Triangles tris = run(circle);
        // The circle is convex with no three points in line, so no flat piece drops out and the
        // count is exactly 300 - 2.
        ASSERT_EQ(tris.size(), 298u);
        VxReal sum = 0;
        for (const auto &t : tris) {
            sum += triangleArea(circle[t[0]], circle[t[1]], circle[t[2]]);
        }
        // Looser than for the small shapes: the area is about 314, where neighbouring floats are
        // some 3e-5 apart, and 298 additions pile up their rounding.
        EXPECT_NEAR(sum, signedArea(circle), 1e-2f);
    }
}

} // namespace

} // namespace twod_tri_test
