// The sight cone probe: each of its six tests on local corners, and the
// whole probe over a level in an axis-aligned and in a turned and moved
// frame.
#include <gtest/gtest.h>

#include <vector>

#include "framework_run.h"
#include "fysx/surfaces.h"
#include "heroprobe_scene.h"
#include "hero/heroprobe.h"

namespace heroprobesight_test {

using namespace VXS::hero;
using fysxtest::Floor;
using fysxtest::Triangle;
using fysxtest::WallX;
using herotest::ProbeFrames;
using herotest::ProbeScene;
using herotest::SurfaceWord;

enum class ConeTest { Face, Base, Rim, Vertex, Edge };

TEST(HeroProbes, SightConeTestsOnLocalCorners) {
    struct Case {
        const char* name;
        ConeTest test;
        VxV3d p0, p1, p2;
        float hard, soft;
    };
    // a = 2, b = 12, h = 0.5, both fractions 1.
    const Case cases[] = {
        {"face: ceiling at 6 facing down", ConeTest::Face, {-3, 6, -2}, {4, 6, -2}, {-3, 6, 5}, 0.5f, 0.5f},
        {"face: ceiling facing up", ConeTest::Face, {-3, 6, -2}, {-3, 6, 5}, {4, 6, -2}, 1, 1},
        {"face: ceiling above the cone", ConeTest::Face, {-3, 13, -2}, {4, 13, -2}, {-3, 13, 5}, 1, 1},
        {"face: edge-on through the axis", ConeTest::Face, {0, 3, -1}, {0, 3, 1}, {0, 9, 0}, 0.25f, 0.25f},
        {"base: wall 1.5 from the axis",
         ConeTest::Base,
         {1.5f, -6, -10},
         {1.5f, 6, 0},
         {1.5f, -6, 10},
         1,
         0.75f},
        {"base: wall far outside", ConeTest::Base, {5, -6, -10}, {5, 6, 0}, {5, -6, 10}, 1, 1},
        {"rim: face across the inner cone",
         ConeTest::Rim,
         {0.1f, 4, 0},
         {3, 4, 0.5f},
         {3, 4, -0.5f},
         1,
         1.0f / 3},
        {"vertex: corner in the inner cone",
         ConeTest::Vertex,
         {0.1f, 4, 0},
         {5, 4, 0.5f},
         {5, 4, -0.5f},
         1.0f / 3,
         1.0f / 3},
        {"vertex: corner in the margin",
         ConeTest::Vertex,
         {1.5f, 0.3f, 0},
         {9, 0.3f, 1},
         {9, 0.3f, -1},
         1,
         0.7625f},
        {"edge: edge across the inner cone",
         ConeTest::Edge,
         {-1, 6, 0.2f},
         {1, 6, 0.2f},
         {0, 6, 5},
         0.5f,
         0.5f},
        {"edge: edge outside", ConeTest::Edge, {-1, 6, 3}, {1, 6, 3}, {0, 6, 5}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SightCone cone{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 2, 12, 0.5f, 1, 1};
        switch (c.test) {
        case ConeTest::Face: SightConeFaceTest(&cone, c.p0, c.p1, c.p2); break;
        case ConeTest::Base: SightConeBaseTest(&cone, c.p0, c.p1, c.p2); break;
        case ConeTest::Rim: SightConeRimRays(&cone, c.p0, c.p1, c.p2); break;
        case ConeTest::Vertex: SightConeVertexTest(&cone, c.p0, c.p1, c.p2); break;
        case ConeTest::Edge: SightConeEdgeTest(&cone, c.p0, c.p1, c.p2); break;
        }
        EXPECT_NEAR(cone.hard, c.hard, 1e-5f);
        EXPECT_NEAR(cone.soft, c.soft, 1e-5f);
        EXPECT_LE(cone.soft, cone.hard);
    }
}

TEST(HeroProbes, SightConeBoxTestUsesTheCurrentScale) {
    struct Case {
        const char* name;
        float soft;
        VxV3d p0, p1, p2;
        bool accepted;
    };
    const Case cases[] = {
        {"straddling", 1, {-3, 6, -2}, {4, 6, -2}, {-3, 6, 5}, true},
        {"all at the top or above", 1, {0, 12, 0}, {1, 13, 0}, {0, 14, 1}, false},
        {"all below the base", 1, {0, -1, 0}, {1, -2, 0}, {0, -3, 1}, false},
        {"all beyond +x", 1, {2, 1, 0}, {3, 2, 0}, {2, 3, 1}, false},
        {"all beyond -x", 1, {-2.5f, 1, 0}, {-3, 2, 0}, {-2.5f, 3, 1}, false},
        {"all beyond +z", 1, {0, 1, 2}, {1, 2, 3}, {0, 3, 2}, false},
        {"all beyond -z", 1, {0, 1, -2.5f}, {1, 2, -3}, {0, 3, -2.5f}, false},
        {"above the shortened cone", 0.5f, {-3, 7, -2}, {4, 7, -2}, {-3, 7, 5}, false},
        {"inside the shortened cone", 0.5f, {-3, 5, -2}, {4, 5, -2}, {-3, 5, 5}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SightCone cone{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 2, 12, 0.5f, c.soft, c.soft};
        EXPECT_EQ(SightConeBoxTest(&cone, c.p0, c.p1, c.p2), c.accepted);
    }
}

TEST(HeroProbes, SightConeOverALevel) {
    struct Case {
        const char* name;
        std::vector<Triangle> world;
        std::vector<uint32_t> surfaces;
        std::vector<fysxtest::TriangleObject::Face> object;
        float fraction;
        float hard;
        float soft;  // < 0: below 1 only
    };
    const uint16_t noCamera = VXS::fysx::kSurfaceNoCameraCollide;
    const auto ceiling = fysxtest::Flipped(Floor(6, -3, 4, -2, 5));
    const Case cases[] = {
        {"ceiling at 6", ceiling, {}, {}, 1, 0.5f, 0.5f},
        {"wall 1.5 from the axis", WallX(1.5f, -10, 9, 0, 12), {}, {}, 1, 1, -1},
        {"NoCameraCollide ceiling",
         ceiling,
         {SurfaceWord(1, noCamera), SurfaceWord(1, noCamera)},
         {},
         1,
         1,
         1},
        {"NoCameraCollide object ceiling",
         {},
         {},
         {{ceiling[0].a, ceiling[0].b, ceiling[0].c, 1, noCamera},
          {ceiling[1].a, ceiling[1].b, ceiling[1].c, 1, noCamera}},
         1,
         1,
         1},
        {"object ceiling",
         {},
         {},
         {{ceiling[0].a, ceiling[0].b, ceiling[0].c}, {ceiling[1].a, ceiling[1].b, ceiling[1].c}},
         1,
         0.5f,
         0.5f},
        {"fraction 0.5, nothing", {}, {}, {}, 0.5f, 0.5f, 0.5f},
        {"fraction 0.5, ceiling above the shortened cone",
         fysxtest::Flipped(Floor(8, -3, 4, -2, 5)),
         {},
         {},
         0.5f,
         0.5f,
         0.5f},
        {"wall far outside the base", WallX(5, -10, 9, -5, 20), {}, {}, 1, 1, 1},
    };
    WithFramework([&] {
        for (const VxMatrix& frame : ProbeFrames()) {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                SCOPED_TRACE(frame.at.x);
                ProbeScene scene(frame, c.world, c.surfaces, c.object);
                float hard = -1, soft = -1;
                EXPECT_NEAR(HeroProbeSightCone(&frame, &hard, &soft, 2, 12, 0.5f, c.fraction), c.hard, 1e-4f);
                EXPECT_NEAR(hard, c.hard, 1e-4f);
                if (c.soft < 0) {
                    EXPECT_LT(soft, 1);
                    EXPECT_GT(soft, 0);
                } else {
                    EXPECT_NEAR(soft, c.soft, 1e-4f);
                }
            }
        }
    });
}

}  // namespace heroprobesight_test
