// The wall direction and edge probes, each case in an axis-aligned and in
// a turned and moved probe frame.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "framework_run.h"
#include "fysx/queries.h"
#include "heroprobe_scene.h"
#include "hero/heroprobe.h"

namespace heroprobewall_test {

using namespace VXS::hero;
using fysxtest::Floor;
using fysxtest::Quad;
using fysxtest::Triangle;
using fysxtest::WallX;
using fysxtest::WallZ;
using herotest::ProbeFrames;
using herotest::ProbeScene;
using herotest::Rot;
using VXS::fysx::kNoHitDistance;

// The wall is turned about the origin, so its plane stays d away and the nearest point of the
// plane lies at the heading given by angle. With d = 3 and 60 degrees that point is (2.598, 1.5).
std::vector<Triangle> TurnedWall(float d, float angle, float x0, float x1) {
    return fysxtest::Placed(fysxtest::HeadingFrame(angle, {0, 0, 0}), WallZ(d, x0, x1, -5, 20));
}

// The local coordinates of a world point.
VxV3d LocalOf(const VxMatrix& f, const VxV3d& p) {
    const VxV3d d{p.x - f.pos.x, p.y - f.pos.y, p.z - f.pos.z};
    // Dot products with the axes undo the frame's rotation. This is the inverse just for axes of
    // unit length at right angles to one another.
    return {d.x * f.right.x + d.y * f.right.y + d.z * f.right.z, d.x * f.up.x + d.y * f.up.y + d.z * f.up.z,
            d.x * f.at.x + d.y * f.at.y + d.z * f.at.z};
}

enum class Dir { Direction, Nearest, Flat };

// Direction gives the heading square to the wall plane, Nearest the heading of the nearest wall
// point, and Flat accepts a wall ahead when the sides are closed as well. On a miss the output
// must keep its 7s.
TEST(HeroProbes, WallDirectionsAhead) {
    struct Case {
        const char* name;
        Dir probe;
        std::vector<Triangle> local;
        float halfAngle;
        bool found;
        float heading;  // local heading of the direction found
    };
    const float deg = 0.017453292f;
    // A post 1 wide and two side walls that close an alcove around it.
    const auto post = WallZ(3, -0.5f, 0.5f, -5, 20) + WallX(0.5f, 3, 4, -5, 20) +
                      fysxtest::Flipped(WallX(-0.5f, 3, 4, -5, 20));
    // The side walls are nearest at headings of 90 degrees left and right, which leaves no gap
    // beside the front wall.
    const auto alcove = WallZ(3, -20, 20, -5, 20) + fysxtest::Flipped(WallX(-2.9f, -5, 8, -5, 20)) +
                        WallX(2.9f, -5, 8, -5, 20);
    // A heading of 60 degrees fails a half angle of 45 and passes one of 70. The segment starting
    // at (2, 3) is seen at atan2(2, 3) = 33.7 degrees, inside the cone; the one starting at (4, 3)
    // is at 53.1 degrees, outside.
    const Case cases[] = {
        {"wall at z = 3", Dir::Direction, WallZ(3, -20, 20, -5, 20), 45 * deg, true, 0},
        {"turned 60, 45 cone", Dir::Direction, TurnedWall(3, 60 * deg, -20, 20), 45 * deg, false, 0},
        {"turned 60, 70 cone", Dir::Direction, TurnedWall(3, 60 * deg, -20, 20), 70 * deg, true, 60 * deg},
        {"turned -30", Dir::Direction, TurnedWall(3, -30 * deg, -20, 20), 45 * deg, true, -30 * deg},
        {"beyond reach", Dir::Direction, WallZ(9, -20, 20, -5, 20), 45 * deg, false, 0},
        {"floor only", Dir::Direction, Floor(0, -20, 19, -17, 20), 45 * deg, false, 0},
        {"nothing", Dir::Direction, {}, 45 * deg, false, 0},
        {"segment ending 2 to the right", Dir::Nearest, WallZ(3, 2, 10, -5, 20), 45 * deg, true,
         std::atan2(2.0f, 3.0f)},
        {"nearest: wall at z = 3", Dir::Nearest, WallZ(3, -20, 20, -5, 20), 45 * deg, true, 0},
        {"nearest: segment outside the cone", Dir::Nearest, WallZ(3, 4, 10, -5, 20), 45 * deg, false, 0},
        {"flat: a post", Dir::Flat, post, 45 * deg, false, 0},
        {"flat: one plane alone leaves both gaps", Dir::Flat, WallZ(3, -20, 20, -5, 20), 45 * deg, false, 0},
        {"flat: wall closed at both sides", Dir::Flat, alcove, 45 * deg, true, 0},
        {"flat: nothing", Dir::Flat, {}, 45 * deg, false, 0},
    };
    WithFramework([&] {
        for (const VxMatrix& frame : ProbeFrames()) {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                SCOPED_TRACE(frame.at.x);
                ProbeScene scene(frame, c.local);
                VxV3d out{7, 7, 7};
                const bool found =
                    c.probe == Dir::Direction ? HeroProbeWallDirection(&frame, &out, 13, 8, c.halfAngle)
                    : c.probe == Dir::Nearest ? HeroProbeNearestWall(&frame, &out, 13, 8, c.halfAngle)
                                              : HeroProbeFlatWall(&frame, &out, 13, 8, c.halfAngle);
                // ASSERT returns from the lambda, so a wrong answer here ends the remaining cases
                // and frames too.
                ASSERT_EQ(found, c.found);
                // Headings run from the z axis toward x, so 0 is straight ahead and the expected
                // direction has unit length.
                const VxV3d expected =
                    c.found ? Rot(frame, {std::sin(c.heading), 0, std::cos(c.heading)}) : VxV3d{7, 7, 7};
                herotest::ExpectNearV(out, expected, 1e-4f);
            }
        }
    });
}

TEST(HeroProbes, FlatWallSideGapsAddUp) {
    // The side walls of the alcove open out: their nearest points turn
    // toward the front, and the gaps at both sides add up past 30 degrees.
    WithFramework([] {
        for (const VxMatrix& frame : ProbeFrames()) {
            for (const float gap : {0.2f, 0.3f}) {
                SCOPED_TRACE(gap);
                // Side walls through (+-2.9, 0) turned so their nearest
                // points lie `gap` ahead of the x axis.
                const auto right = fysxtest::Placed(fysxtest::HeadingFrame(1.5707964f - gap, {0, 0, 0}),
                                                    WallZ(2.9f, -20, 20, -5, 20));
                const auto left = fysxtest::Placed(fysxtest::HeadingFrame(-1.5707964f + gap, {0, 0, 0}),
                                                   WallZ(2.9f, -20, 20, -5, 20));
                ProbeScene scene(frame, WallZ(3, -20, 20, -5, 20) + right + left);
                VxV3d out{7, 7, 7};
                // Two gaps of 0.2 make 0.4, under the limit of 0.5236, and the wall is accepted;
                // two of 0.3 make 0.6 and it is refused. One gap of 0.3 alone would pass, so this
                // tells the sum from a check per side.
                EXPECT_EQ(HeroProbeFlatWall(&frame, &out, 13, 8, 0.7853982f), 2 * gap < 0.5235988f);
            }
        }
    });
}

// The edge point is where a wall leaves the radius, or its far end if it stops before that. The
// crossing variant accepts the first kind alone.
TEST(HeroProbes, WallEdgePointsWithinTheRadius) {
    struct Case {
        const char* name;
        bool crossing;
        std::vector<Triangle> local;
        bool found;
        float x, z;  // local
    };
    // A wall along x = 2 + z / 3, crossing the radius-4 circle at
    // (2.9136, 2.7408).
    const auto slanted = Quad({5.0f / 3, -5, -1}, {4, -5, 6}, {4, 15, 6}, {5.0f / 3, 15, -1});
    // At x = 2 the circle of radius 4 gives z = sqrt(16 - 4) = 3.4641. The short wall ends at
    // (1.5, 2), 2.5 from the axis, so the point is that end; in the crossing case it ends 2.83
    // away and yields nothing.
    const Case cases[] = {
        {"wall along z at x = 2", false, WallX(2, -5, 20, -4, 20), true, 2, 3.4641016f},
        {"slanted wall", false, slanted, true, 2.9136f, 2.7408f},
        {"crossing: slanted wall", true, slanted, true, 2.9136f, 2.7408f},
        {"short wall inside the radius", false, Quad({1, 2, 1}, {1.5f, 2, 2}, {1.5f, 8, 2}, {1, 8, 1}), true,
         1.5f, 2},
        {"crossing: short wall inside the radius", true, Quad({1, 2, 1}, {2, 2, 2}, {2, 8, 2}, {1, 8, 1}),
         false, 0, 0},
        {"floor only", false, Floor(3, -5, 6, -4, 9), false, 0, 0},
        {"nothing", false, {}, false, 0, 0},
    };
    WithFramework([&] {
        for (const VxMatrix& frame : ProbeFrames()) {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                SCOPED_TRACE(frame.at.x);
                ProbeScene scene(frame, c.local);
                const VxV3d min{-1, 0, 0}, max{3, 10, 10};
                VxV3d out{7, 7, 7};
                const bool found = c.crossing ? HeroProbeWallEdgeCrossing(&frame, &min, &max, &out)
                                              : HeroProbeWallEdgePoint(&frame, &min, &max, &out);
                ASSERT_EQ(found, c.found);
                // Tolerance 0: a miss must leave the output exactly as it was, and there is no
                // point to convert.
                if (!c.found) {
                    herotest::ExpectNearV(out, {7, 7, 7}, 0);
                    continue;
                }
                // The probe answers in world coordinates. The wall fixes x and z; the height may
                // be anything inside the box, here 0 to 10.
                const VxV3d local = LocalOf(frame, out);
                EXPECT_NEAR(local.x, c.x, 1e-3f);
                EXPECT_NEAR(local.z, c.z, 1e-3f);
                EXPECT_GE(local.y, -1e-4f);
                EXPECT_LE(local.y, 10 + 1e-4f);
            }
        }
    });
}

// The angle of a crossing is measured from the right axis, plus a quarter turn. Crossings at both
// sides give pi, the same as no crossing.
TEST(HeroProbes, WallSidesCrossings) {
    struct Case {
        const char* name;
        std::vector<Triangle> local;
        float result;
    };
    const float pi = 3.14159265f;
    // At radius 5 a wall at z = 3 is crossed at x = 4 or -4, hence acos(0.8) and acos(-0.8). The
    // results 2.214 and 4.069 lie evenly about pi, so less than pi means right and more means
    // left.
    const Case cases[] = {
        {"wall to the right only", WallZ(3, 0, 10, -5, 20), pi / 2 + std::acos(0.8f)},
        {"wall to the left only", WallZ(3, -10, 0, -5, 20), pi / 2 + std::acos(-0.8f)},
        {"wall across", WallZ(3, -10, 10, -5, 20), pi},
        {"wall turned away", fysxtest::Flipped(WallZ(3, 0, 10, -5, 20)), pi},
        {"nothing", {}, pi},
    };
    WithFramework([&] {
        for (const VxMatrix& frame : ProbeFrames()) {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                SCOPED_TRACE(frame.at.x);
                ProbeScene scene(frame, c.local);
                EXPECT_NEAR(HeroProbeWallSides(&frame, 13, 5), c.result, 1e-4f);
            }
        }
    });
}

// The row takes 2n + 1 samples sideways, step apart and centred on the position, and stores a
// tenth of the distance.
TEST(HeroProbes, DepthRowAtOneHeight) {
    struct Case {
        const char* name;
        std::vector<Triangle> local;
        int32_t n;
        float step;
        std::vector<float> depth;
    };
    const float none = kNoHitDistance;
    // z = 10 + x, facing the probe.
    const auto slanted = Quad({-10, -5, 0}, {-10, 10, 0}, {10, 10, 20}, {10, -5, 20});
    // With n = 2 and step 1 the samples stand at x = -2 to 2, where the slanted wall is 8 to 12
    // away, stored as 0.8 to 1.2. The wall topped at 1 is missed since the samples run above it. A
    // zero step still fills the row with misses; a negative n writes nothing.
    const Case cases[] = {
        {"wall 15 ahead", WallZ(15, -10, 10, -5, 10), 2, 1, {1.5f, 1.5f, 1.5f, 1.5f, 1.5f}},
        {"slanted wall", slanted, 2, 1, {0.8f, 0.9f, 1, 1.1f, 1.2f}},
        {"nearer of two",
         WallZ(15, -10, 10, -5, 10) + WallZ(12, 0.5f, 10, -5, 10),
         2,
         1,
         {1.5f, 1.5f, 1.5f, 1.2f, 1.2f}},
        {"wall below the lifted height", WallZ(15, -10, 10, -5, 1), 2, 1, {none, none, none, none, none}},
        {"wall turned away",
         fysxtest::Flipped(WallZ(15, -10, 10, -5, 10)),
         2,
         1,
         {none, none, none, none, none}},
        {"nothing", {}, 2, 1, {none, none, none, none, none}},
        {"zero step", WallZ(15, -10, 10, -5, 10), 2, 0, {none, none, none, none, none}},
        {"negative n", WallZ(15, -10, 10, -5, 10), -1, 1, {}},
    };
    WithFramework([&] {
        for (const VxMatrix& frame : ProbeFrames()) {
            const float heading = std::atan2(frame.at.x, frame.at.z);
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                SCOPED_TRACE(heading);
                ProbeScene scene(frame, c.local);
                // One extra element guards the end; for negative n it is the sole element and must
                // stay -3.
                std::vector<float> depth(c.depth.size() + 1, -3);
                HeroProbeDepthRow(&frame.pos, c.n, depth.data(), 2, heading, c.step);
                EXPECT_EQ(depth.back(), -3) << "nothing past 2n + 1";
                for (size_t j = 0; j < c.depth.size(); ++j) EXPECT_NEAR(depth[j], c.depth[j], 1e-4f) << j;
            }
        }
    });
}

// Unlike the row, the grid stores plain distances, and it returns the local heading of the nearest
// surface point, 0 on a miss.
TEST(HeroProbes, DepthGridOfFacingSurfaces) {
    struct Case {
        const char* name;
        std::vector<Triangle> local;
        std::vector<float> row;  // both rows alike
        float heading;
    };
    const float none = kNoHitDistance;
    // z = 6 + x / 2, facing the probe; its nearest point is (-2.4, 4.8).
    const auto slanted = Quad({-10, -5, 1}, {-10, 10, 1}, {10, 10, 11}, {10, -5, 11});
    // The slanted wall is nearest at x = -2.4, outside the sampled -2 to 2, so the heading comes
    // from the surface and not from the smallest sample.
    const Case cases[] = {
        {"wall 6 ahead", WallZ(6, -10, 10, -5, 10), {6, 6, 6, 6, 6}, 0},
        {"slanted wall", slanted, {5, 5.5f, 6, 6.5f, 7}, std::atan2(-2.4f, 4.8f)},
        {"wall turned away", fysxtest::Flipped(WallZ(6, -10, 10, -5, 10)), {none, none, none, none, none}, 0},
        {"nothing", {}, {none, none, none, none, none}, 0},
    };
    WithFramework([&] {
        for (const VxMatrix& frame : ProbeFrames()) {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                SCOPED_TRACE(frame.at.x);
                ProbeScene scene(frame, c.local);
                const VxV3d min{-2, 0, 0}, max{2, 4, 10};
                std::vector<float> depth(11, -3);
                EXPECT_NEAR(HeroProbeDepthGrid(&frame, &min, &max, 2, 2, depth.data(), 1, 2), c.heading,
                            1e-4f);
                EXPECT_EQ(depth[10], -3) << "nothing past rows x (2n + 1)";
                for (size_t k = 0; k < 10; ++k) EXPECT_NEAR(depth[k], c.row[k % 5], 1e-3f) << k;
            }
        }
    });
}

}  // namespace heroprobewall_test
