// The ground, push-out and slope probes, each case in an axis-aligned and
// in a turned and moved probe frame.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "framework_run.h"
#include "fysx/queries.h"
#include "heroprobe_scene.h"
#include "hero/heroprobe.h"

namespace heroprobeground_test {

using namespace VXS::hero;
using fysxtest::Floor;
using fysxtest::Quad;
using fysxtest::Triangle;
using fysxtest::WallX;
using fysxtest::WallZ;
using herotest::ProbeFrames;
using herotest::ProbeScene;

// Heights are local to the probe frame, so one expected value serves any frame. The highest point
// under the disc of radius 1 counts, cut off at yHigh; yLow comes back when nothing lies between.
TEST(HeroProbes, FindGroundHeights) {
    struct Case {
        const char* name;
        std::vector<Triangle> local;
        std::vector<uint32_t> surfaces;
        float yLow, yHigh;
        float height;
        uint16_t material;
    };
    // The step edge at x = 0.5 lies within the radius, so the top at 2 beats the floor under the
    // centre. The floor starting at x = 1.5 lies outside it.
    const Case cases[] = {
        {"floor at -3",
         Floor(-3, -10, 9, -8, 10),
         {herotest::SurfaceWord(4, 0x10), herotest::SurfaceWord(4, 0x10)},
         -100,
         10,
         -3,
         4},
        {"step top 2 from x = 0.5",
         Floor(0, -10, 0.5f, -10, 10) + Floor(2, 0.5f, 10, -10, 10) + WallX(0.5f, -10, 10, 0, 2),
         {herotest::SurfaceWord(1, 0), herotest::SurfaceWord(1, 0), herotest::SurfaceWord(2, 0),
          herotest::SurfaceWord(2, 0), herotest::SurfaceWord(2, 4), herotest::SurfaceWord(2, 4)},
         -100,
         10,
         2,
         2},
        // y = x: the rim point uphill is the highest under the disc.
        {"slope of gradient 1",
         Quad({-10, -10, -9}, {-10, -10, 10}, {10, 10, 10}, {10, 10, -9}),
         {},
         -100,
         10,
         1,
         0},
        {"wall only, inside the slab", WallZ(0.5f, -10, 10, -5, 5), {}, -100, 10, 5, 0},
        {"wall only, cut by the slab top", WallZ(0.5f, -10, 10, -5, 5), {}, -100, 3, 3, 0},
        {"floor beside the disc", Floor(4, 1.5f, 10, -10, 10), {}, -100, 10, -100, 0},
        {"floor above the slab", Floor(12, -10, 9, -8, 10), {}, -100, 10, -100, 0},
        {"nothing", {}, {}, -100, 10, -100, 0},
    };
    WithFramework([&] {
        for (const VxMatrix& frame : ProbeFrames()) {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                SCOPED_TRACE(frame.at.x);
                ProbeScene scene(frame, c.local, c.surfaces);
                // The 77s match no case. Cases that find nothing expect material 0, so the probe
                // has to write the surface on a miss as well.
                VXS::fysx::TriangleSurface s{77, 77};
                EXPECT_NEAR(HeroFindGround(&frame, &s, 1, c.yLow, c.yHigh), c.height, 1e-4f);
                EXPECT_EQ(s.material, c.material);
                // Upper floor and wall top of the step case tie at 2 with the same material but
                // different flags, so flags are compared for the first case alone.
                if (c.material == 4) {
                    EXPECT_EQ(s.flags, 0x10);
                }
                EXPECT_NEAR(HeroFindGroundHeight(&frame, 1, c.yLow, c.yHigh), c.height, 1e-4f);
            }
        }
    });
}

// The push points from the axis toward the wall, as long as the wall stands inside the rim: radius
// minus distance.
TEST(HeroProbes, WallPushOutOfTheBodyCylinder) {
    struct Case {
        const char* name;
        std::vector<Triangle> local;
        float rx, rz;
        VxV3d push;  // local
    };
    // 5 - 2 = 3 for the wall at z = 2, and 5 - 3 = 2 along x for the ellipse. Two walls of depths
    // 1 and 4 give the deeper push, not the sum.
    const Case cases[] = {
        {"wall plane at z = 2", WallZ(2, -20, 20, -5, 20), 5, 5, {0, 0, 3}},
        {"floor under the axis", Floor(0, -20, 19, -17, 20), 5, 5, {0, 0, 0}},
        {"floor and wall", Floor(0, -20, 19, -17, 20) + WallZ(2, -20, 20, -5, 20), 5, 5, {0, 0, 3}},
        {"elliptic, wall at x = -3", WallX(-3, -20, 20, -5, 20), 5, 2.5f, {-2, 0, 0}},
        {"nearer of two walls", WallZ(4, -20, 20, -5, 20) + WallX(-1, -20, 20, -5, 20), 5, 5, {-4, 0, 0}},
        {"wall beyond the rim", WallZ(6, -20, 20, -5, 20), 5, 5, {0, 0, 0}},
        {"nothing", {}, 5, 5, {0, 0, 0}},
    };
    WithFramework([&] {
        for (const VxMatrix& frame : ProbeFrames()) {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                SCOPED_TRACE(frame.at.x);
                ProbeScene scene(frame, c.local);
                herotest::ExpectNearV(HeroProbeWallPush(&frame, c.rx, 13, c.rz), herotest::Rot(frame, c.push),
                                      1e-4f);
            }
        }
    });
}

// The result is minus the elevation at which the surface ahead meets a circle of the given reach
// around the position; ground at or below the position's height gives 0.
TEST(HeroProbes, BoxDepthSlopeAhead) {
    struct Case {
        const char* name;
        std::vector<Triangle> local;
        float reach;
        float result;
    };
    // Reach 2 meets the wall 1 ahead at height sqrt(4 - 1), so atan2(1.732, 1) = 1.0472. The ramp
    // is met at z = 1.8229, y = 0.8229, which gives 0.42403.
    const Case cases[] = {
        {"wall 1 ahead, reach 2", WallZ(1, -5, 5, -5, 5), 2, -1.0471976f},
        {"wall 1 ahead, reach 1.5", WallZ(1, -5, 5, -5, 5), 1.5f, -std::atan2(std::sqrt(1.25f), 1.0f)},
        {"ramp y = z - 1", Quad({-5, -6, -5}, {-5, 9, 10}, {5, 9, 10}, {5, -6, -5}), 2, -0.42403f},
        {"ground 1 below", Floor(-1, -5, 5, -5, 5), 2, 0},
        {"ground at the position's height", Floor(0, -5, 5, -5, 5), 2, 0},
        {"wall turned away", fysxtest::Flipped(WallZ(1, -5, 5, -5, 5)), 2, 0},
        {"zero reach", WallZ(1, -5, 5, -5, 5), 0, 0},
        {"nothing", {}, 2, 0},
    };
    WithFramework([&] {
        for (const VxMatrix& frame : ProbeFrames()) {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                SCOPED_TRACE(frame.at.x);
                ProbeScene scene(frame, c.local);
                // The length of this vector carries the reach, so it must not be normalised.
                const VxV3d forward{frame.at.x * c.reach, frame.at.y * c.reach, frame.at.z * c.reach};
                EXPECT_NEAR(HeroProbeBoxDepth(&frame.pos, &frame.right, &forward), c.result, 1e-4f);
            }
        }
    });
}

}  // namespace heroprobeground_test
