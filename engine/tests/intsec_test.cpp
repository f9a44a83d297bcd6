/*
 * Checks the line, sphere and box tests against a triangle, mostly through tables of named cases.
 * Output variables are preset to impossible values, so a case can also tell whether the function
 * wrote them. The line and sphere tables include degenerate triangles, which must miss there,
 * while the box test must still hit one that passes through the box. A last test compares the box
 * result with dense sampling of pseudo-random triangles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vtintsec.h"

namespace intsec_test {
namespace {

// Vertex order matters: the normal is (p1 - p0) x (p2 - p0), and the line test accepts hits only
// from the side it points to. The box test ignores the winding.
struct Tri {
    VxV3d p0, p1, p2;
};

// In the plane z = 0, normal +z.
const Tri unitTri = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

// The distance is a fraction of the way from start to end, not a length. From z = 1 to z = -1 the
// plane z = 0 is met at 0.5. On a miss the field is not used.
struct LineCase {
    const char *what;
    VxV3d start, end;
    Tri tri;
    bool hit;
    VxReal distance;
};

TEST(IntersectLine, Cases)
{
    const Tri degenerate = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    // The two short lines bracket the tolerance at the end point: stopping 1e-6 early still hits,
    // at 1 / (1 - 1e-6), about 1.000001, while 1e-3 early misses. The point (0.6, 0.6) is outside
    // because 0.6 + 0.6 exceeds 1.
    const std::vector<LineCase> cases = {
        {"through the middle from the front",
         {0.25f, 0.25f, 1},
         {0.25f, 0.25f, -1},
         unitTri,
         true,
         0.5f},
        {"from the back side", {0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, unitTri, false, 0},
        {"end on the triangle", {0.25f, 0.25f, 2}, {0.25f, 0.25f, 0}, unitTri, true, 1},
        {"start on the triangle", {0.25f, 0.25f, 0}, {0.25f, 0.25f, -2}, unitTri, true, 0},
        {"stopping 1e-6 short", {0.25f, 0.25f, 1}, {0.25f, 0.25f, 1e-6f}, unitTri, true, 1.000001f},
        {"stopping 1e-3 short", {0.25f, 0.25f, 1}, {0.25f, 0.25f, 1e-3f}, unitTri, false, 0},
        {"beyond the hypotenuse", {0.6f, 0.6f, 1}, {0.6f, 0.6f, -1}, unitTri, false, 0},
        {"on a vertex", {0, 0, 1}, {0, 0, -1}, unitTri, true, 0.5f},
        {"parallel in the plane", {-1, 0.25f, 0}, {2, 0.25f, 0}, unitTri, false, 0},
        {"degenerate triangle", {0.5f, 0, 1}, {0.5f, 0, -1}, degenerate, false, 0},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The function takes the start and the vector to the end, not the end point itself.
        const VxV3d delta = {c.end.x - c.start.x, c.end.y - c.start.y, c.end.z - c.start.z};
        VxReal distance = -99;
        EXPECT_EQ(
            VtIntersectLineTriangle(&c.start, &delta, &c.tri.p0, &c.tri.p1, &c.tri.p2, &distance),
            c.hit ? 1 : 0);
        if (c.hit) {
            EXPECT_NEAR(distance, c.distance, 1e-6f);
        } else {
            EXPECT_EQ(distance, -99) << "distance written on a miss";
        }
    }
}

// The distance is that of the centre from the triangle's plane, signed along the normal, so a
// sphere below the face has a negative one.
struct SphereCase {
    const char *what;
    VxSphere sphere;
    Tri tri;
    bool hit;
    // Separate from hit because a sphere can miss after the plane was computed. Normal and
    // distance are then written although the result is 0.
    bool planeReached;
    VxReal distance; // when the plane was reached
};

TEST(IntersectSphere, Cases)
{
    const Tri big = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
    const Tri degenerate = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    // In the plane z = x.
    const Tri tilted = {{-1, -1, -1}, {1, -1, 1}, {-1, 1, -1}};
    // Every vertex at x >= 2 for a sphere of radius 1 at the origin, one of
    // them exactly on the sphere's surface.
    const Tri touchingBeyondX = {{1, 0, 0}, {3, 1, 0}, {3, -1, 1}};
    // The tilted plane is 1 / sqrt(2), about 0.707, from the centre, more than the radius 0.5. Off
    // the corner each axis is only 0.5 away, within the radius 0.6, but the true distance to the
    // vertex is 0.707, so a check axis by axis is not enough. A triangle that only touches the
    // sphere from beyond one axis counts as a miss and leaves the outputs alone.
    const std::vector<SphereCase> cases = {
        {"centre inside, in the plane", {{0.25f, 0.25f, 0}, 0.1f}, unitTri, true, true, 0},
        {"above the face within the radius",
         {{0.25f, 0.25f, 0.3f}, 0.5f},
         unitTri,
         true,
         true,
         0.3f},
        {"below the face within the radius",
         {{0.25f, 0.25f, -0.3f}, 0.5f},
         unitTri,
         true,
         true,
         -0.3f},
        {"too far above a tilted plane", {{0, 0, 1}, 0.5f}, tilted, false, true, 0.70710678f},
        {"around a vertex", {{-0.2f, -0.2f, 0.1f}, 0.5f}, unitTri, true, true, 0.1f},
        {"across an edge", {{2, 2, 0}, 0.5f}, big, true, true, 0},
        {"off the hypotenuse", {{6, 6, 0}, 0.5f}, big, false, true, 0},
        {"off the corner beyond a vertex", {{-0.5f, -0.5f, 0}, 0.6f}, unitTri, false, true, 0},
        {"all beyond one axis, one vertex touching",
         {{0, 0, 0}, 1},
         touchingBeyondX,
         false,
         false,
         0},
        {"degenerate triangle", {{0.5f, 0, 0}, 1}, degenerate, false, false, 0},
    };
    for (const SphereCase &c : cases) {
        SCOPED_TRACE(c.what);
        VxV3d normal = {-9, -9, -9};
        VxReal distance = -99;
        EXPECT_EQ(VtIntersectSphereTriangle(&c.sphere, &c.tri.p0, &c.tri.p1, &c.tri.p2, &normal,
                                            &distance),
                  c.hit ? 1 : 0);
        if (c.planeReached) {
            // The expected normal is worked out from the edges, so its direction is checked as
            // well as its length. The degenerate triangle never gets here, where its zero length
            // would be divided by.
            const VxV3d e1 = {c.tri.p1.x - c.tri.p0.x, c.tri.p1.y - c.tri.p0.y,
                              c.tri.p1.z - c.tri.p0.z};
            const VxV3d e2 = {c.tri.p2.x - c.tri.p0.x, c.tri.p2.y - c.tri.p0.y,
                              c.tri.p2.z - c.tri.p0.z};
            const VxV3d n = {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z,
                             e1.x * e2.y - e1.y * e2.x};
            const VxReal len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
            EXPECT_NEAR(normal.x, n.x / len, 1e-6f);
            EXPECT_NEAR(normal.y, n.y / len, 1e-6f);
            EXPECT_NEAR(normal.z, n.z / len, 1e-6f);
            EXPECT_NEAR(distance, c.distance, 1e-6f);
        } else {
            EXPECT_EQ(distance, -99);
        }
    }
}

struct BoxCase {
    const char *what;
    Tri tri;
    bool hit;
};

TEST(IntersectBox, Cases)
{
    // The upper corner comes first in the initializer, then the lower one.
    const VxBBox box = {{1, 1, 1}, {0, 0, 0}};
    // In the case past a corner, the triangle's ranges overlap the box on every axis, but its
    // nearest edge lies on x + y = 2.5 and the box reaches only x + y = 2. Comparing bounds alone
    // would report a hit.
    const std::vector<BoxCase> cases = {
        {"entirely inside", {{0.2f, 0.2f, 0.5f}, {0.8f, 0.2f, 0.5f}, {0.2f, 0.8f, 0.5f}}, true},
        {"one vertex on a face", {{1, 0.5f, 0.5f}, {3, 0.5f, 0.5f}, {3, 2, 0.5f}}, true},
        {"all beyond the same face", {{2, -5, -5}, {3, 5, 5}, {2, 5, -5}}, false},
        {"an edge through two faces", {{-1, 0.5f, 0.5f}, {2, 0.5f, 0.5f}, {2, 3, 0.5f}}, true},
        {"a degenerate one through the box",
         {{-1, 0.5f, 0.5f}, {2, 0.5f, 0.5f}, {2, 0.5f, 0.5f}},
         true},
        {"a large one through the middle",
         {{-10, -10, 0.5f}, {20, -10, 0.5f}, {-10, 20, 0.5f}},
         true},
        {"the same, reversed winding", {{-10, -10, 0.5f}, {-10, 20, 0.5f}, {20, -10, 0.5f}}, true},
        {"a tilted one through the middle", {{-10, -10, -5}, {20, -10, 0.5f}, {-10, 20, 6}}, true},
        {"in the box's plane past a corner",
         {{2.5f, 0, 0.5f}, {0, 2.5f, 0.5f}, {3, 3, 0.5f}},
         false},
        {"a large one above the box", {{-10, -10, 1.5f}, {20, -10, 1.5f}, {-10, 20, 1.5f}}, false},
    };
    for (const BoxCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(VtIntersectTriangleBox(&box, &c.tri.p0, &c.tri.p1, &c.tri.p2), c.hit ? 1 : 0);
    }
}

// The box test agrees with a brute-force search for points of the triangle
// inside the box, away from touching contacts where sampling is unsure.
TEST(IntersectBox, AgreesWithSampling)
{
    // Centred on the origin with half size 1, so a point is inside exactly when its largest
    // absolute coordinate is at most 1.
    const VxBBox box = {{1, 1, 1}, {-1, -1, -1}};
    // A fixed seed gives the same triangles on every run, so a reported trial number can be
    // reproduced.
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // Takes 16 bits of the state and maps 0..65535 onto -4..4, wide enough around the box to
        // give both hits and misses.
        return VxReal((seed >> 8) & 0xFFFF) / 65535.0f * 8.0f - 4.0f;
    };
    int hits = 0;
    int checked = 0;
    for (int trial = 0; trial < 400; trial++) {
        // Initializers in braces are evaluated from left to right, so the sequence fills the
        // coordinates in a fixed order.
        const Tri t = {
            {next(), next(), next()}, {next(), next(), next()}, {next(), next(), next()}};
        // Sample the triangle; a sample well inside the box is a sure hit,
        // none within a margin of it a sure miss.
        bool inside = false;
        bool near = false;
        // One step moves a sample by at most 8 / 120, about 0.067, in any coordinate, which is
        // finer than the margins of 0.1 inside and 0.2 outside the box.
        const int steps = 120;
        for (int i = 0; i <= steps; i++) {
            for (int j = 0; i + j <= steps; j++) {
                const VxReal a = VxReal(i) / steps;
                const VxReal b = VxReal(j) / steps;
                const VxV3d p = {t.p0.x + a * (t.p1.x - t.p0.x) + b * (t.p2.x - t.p0.x),
                                 t.p0.y + a * (t.p1.y - t.p0.y) + b * (t.p2.y - t.p0.y),
                                 t.p0.z + a * (t.p1.z - t.p0.z) + b * (t.p2.z - t.p0.z)};
                const VxReal m =
                    std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z)));
                inside |= m < 0.9f;
                near |= m < 1.2f;
            }
        }
        // Both true is a sure hit and both false a sure miss. Only near being true means the
        // triangle comes close without a sample well inside, and that trial is skipped.
        if (inside == near) {
            checked++;
            hits += inside;
            EXPECT_EQ(VtIntersectTriangleBox(&box, &t.p0, &t.p1, &t.p2), inside ? 1 : 0)
                << "trial " << trial;
        }
    }
    // Without these floors the test could pass by skipping nearly every trial, or by seeing almost
    // nothing but misses.
    EXPECT_GT(checked, 200);
    EXPECT_GT(hits, 20);
}

} // namespace

} // namespace intsec_test
