// The hero's line tests and the box probe procedure: the clips, the world
// bounds of a local box, the order of the two passes and what reaches an
// evaluator.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "framework_run.h"
#include "fysx/queries.h"
#include "fysx/surfaces.h"
#include "heroprobe_scene.h"
#include "hero/heroprobe.h"
#include "vpcollis.h"

namespace heroprobe_test {

using namespace VXS::hero;
using fysxtest::Triangle;
using herotest::ProbeFrames;
using herotest::ProbeScene;
using herotest::SurfaceWord;
using VXS::fysx::CollisionHit;
using VXS::fysx::kNoHitDistance;
using VXS::fysx::kSurfaceOnlyCameraCollide;

// The hit distance is a fraction of the segment: a wall at x = 4 on a line from x = 0 to 10 gives
// 0.4. Both line tests leave their result in the shared CollisionHit. A wall flagged
// OnlyCameraCollide does not stop the simple test but does stop HeroLineTest when the mask is 0.
TEST(HeroProbes, LineTestThroughWalls) {
    struct Case {
        const char* name;
        bool world;
        uint16_t flags;  // of the wall's triangles
        bool simple;
        // Used for HeroLineTest; the simple test takes no mask.
        uint32_t mask;
        float distance;
        uint16_t material;
    };
    const Case cases[] = {
        {"plain wall", true, 0, true, 4, 0.4f, 3},
        {"OnlyCameraCollide wall, simple", true, kSurfaceOnlyCameraCollide, true, 4, kNoHitDistance, 0},
        {"OnlyCameraCollide wall, mask 0", true, kSurfaceOnlyCameraCollide, false, 0, 0.4f, 3},
        {"no world", false, 0, true, 4, kNoHitDistance, 0},
    };
    WithFramework([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const uint32_t word = SurfaceWord(3, c.flags);
            ProbeScene scene(ProbeFrames()[0],
                             c.world ? fysxtest::WallX(4, -5, 5, 0, 10) : std::vector<Triangle>{},
                             {word, word});
            const VxV3d a{0, 5, 0}, b{10, 5, 0};
            // A distance that no case expects, so a miss that leaves the old result in place
            // fails.
            CollisionHit.distance = 0.5f;
            if (c.simple)
                HeroLineTestSimple(&a, &b);
            else
                HeroLineTest(&a, &b, c.mask);
            EXPECT_NEAR(CollisionHit.distance, c.distance, 1e-4f);
            EXPECT_EQ(CollisionHit.surface.material, c.material);
            // Hits have a fraction below 1 and a triangle to look at, whose normal points back
            // toward the start of the line.
            if (c.distance < 1) {
                EXPECT_NEAR(CollisionHit.triangle.normal.x, -1, 1e-5f);
            }
        }
    });
}

// The clipped polygon keeps the order of the triangle's edges. In the y pass case the first edge
// climbs from y = -10 to 10 while x goes from 0 to 1, so it meets y = 0 at x = 0.5 and y = 4 at x
// = 14 / 20 = 0.7; the second edge comes down through 1.3 and 1.5. A triangle that touches a face
// with one corner still gives three equal corners, not an empty result.
TEST(HeroProbes, ClipKeepsThePartInsideInOrder) {
    struct Case {
        const char* name;
        VxV3d tri[3];
        bool slabOnly;
        std::vector<VxV3d> corners;  // expected, in order (empty: see count)
        int count;
    };
    // Box x -2..2, y 0..4, z -3..3.
    const VxBBox box{{2, 4, 3}, {-2, 0, -3}};
    const Case cases[] = {
        {"inside keeps its corners",
         {{0, 1, 0}, {1, 2, 0}, {0, 2, 1}},
         false,
         {{0, 1, 0}, {1, 2, 0}, {0, 2, 1}},
         3},
        {"through bottom and top, y pass",
         {{0, -10, 0}, {1, 10, 0}, {2, -10, 0}},
         true,
         {{0.5f, 0, 0}, {0.7f, 4, 0}, {1.3f, 4, 0}, {1.5f, 0, 0}},
         4},
        {"wholly below", {{0, -3, 0}, {1, -2, 0}, {0, -1, 1}}, false, {}, 0},
        {"wholly beside", {{3, 1, 0}, {5, 1, 1}, {5, 1, -1}}, false, {}, 0},
        {"a corner on a face only",
         {{2, 1, 0}, {5, 1, 1}, {5, 1, -1}},
         false,
         {{2, 1, 0}, {2, 1, 0}, {2, 1, 0}},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The spare entries keep the read of out[n] inside the array even if a clip fills
        // kBoxClipCorners entries; 99 marks the ones not written.
        VxV3d out[kBoxClipCorners + 4];
        for (VxV3d& v : out) v = {99, 99, 99};
        const int n = c.slabOnly ? ProbeClipToSlab(out, &box, c.tri) : ProbeClipToBox(out, &box, c.tri);
        ASSERT_EQ(n, c.count);
        for (int i = 0; i < n; ++i) herotest::ExpectNearV(out[i], c.corners[i], 1e-5f);
        EXPECT_EQ(out[n].x, 99) << "nothing written past the count";
    }
}

TEST(HeroProbes, LargeFloorClipsToTheBoxCrossSection) {
    const VxBBox box{{2, 4, 3}, {-2, 0, -3}};
    // The slanted edge runs along x + z = 200, far from the box, so the whole cross-section at y =
    // 1 lies inside the triangle and none of the triangle's own corners remains.
    const VxV3d tri[3] = {{-100, 1, -100}, {-100, 1, 300}, {300, 1, -100}};
    VxV3d out[kBoxClipCorners];
    ASSERT_EQ(ProbeClipToBox(out, &box, tri), 4);
    int seen = 0;
    for (const VxV3d& v : out) {
        // The array is not initialised, so the entries after the four corners must not be read.
        if (&v - out >= 4) break;
        EXPECT_EQ(v.y, 1);
        // The comparison is exact: a cut corner has to carry the coordinate of the plane itself,
        // without a rounding error from interpolation.
        EXPECT_EQ(std::fabs(v.x), 2);
        EXPECT_EQ(std::fabs(v.z), 3);
        // One bit for each combination of signs. With four corners, 15 also means that none came
        // twice.
        seen |= 1 << ((v.x > 0) * 2 + (v.z > 0));
    }
    EXPECT_EQ(seen, 15) << "the four corners of the cross-section";
}

TEST(HeroProbes, BoxBoundsAndTriangleNormal) {
    struct Case {
        const char* name;
        VxMatrix frame;
        VxBBox world;
    };
    const VxBBox local{{1, 2, 3}, {0, 0, 0}};
    // VxBBox takes its upper corner first. The quarter turn sends local z to world x and local x
    // to world -z: z 0..3 becomes x 10..13, and x 0..1 becomes z -1..0.
    const Case cases[] = {
        {"axis-aligned", fysxtest::HeadingFrame(0, {10, 0, 0}), {{11, 2, 3}, {10, 0, 0}}},
        {"turned a quarter", fysxtest::HeadingFrame(1.5707964f, {10, 0, 0}), {{13, 2, 0}, {10, 0, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VxBBox w;
        ProbeBoxBounds(&c.frame, &local, &w);
        herotest::ExpectNearV(w.sup, c.world.sup, 1e-5f);
        herotest::ExpectNearV(w.inf, c.world.inf, 1e-5f);
    }
    // The winding sets the normal's side: (0, 0, 2) x (2, 0, 0) = (0, 4, 0), which is (0, 1, 0) at
    // unit length. The corners of flat lie on one line, so their product has no length to divide
    // by, and the result must be exactly 0.
    const VxV3d tri[3] = {{0, 0, 0}, {0, 0, 2}, {2, 0, 0}}, flat[3] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    VxV3d n;
    herotest::ExpectNearV(*ProbeTriangleNormal(&n, tri), {0, 1, 0}, 1e-6f);
    herotest::ExpectNearV(*ProbeTriangleNormal(&n, flat), {0, 0, 0}, 0);
}

// What an evaluator saw, in call order.
struct Seen {
    std::vector<uint16_t> materials;
    std::vector<VxV3d> firstCorners;
};
// RecordingEvaluator is a plain function and finds the running case's record through this pointer.
// It must be set before RunBoxProbe, and it is cleared afterwards because the record is a local of
// the test.
Seen* seenBy = nullptr;
void RecordingEvaluator(const VxV3d local[3], HeroProbe*, const ProbeTriangle* t) {
    seenBy->materials.push_back(t->surface.material);
    seenBy->firstCorners.push_back(local[0]);
}

TEST(HeroProbes, WorldPassBeforeObjectPass) {
    WithFramework(
        [] {
            for (const VxMatrix& frame : ProbeFrames()) {
                SCOPED_TRACE(frame.at.x);
                // A world floor and an object floor at local height -3, and an
                // object face flagged OnlyCameraCollide the object pass masks.
                const auto floor = fysxtest::Floor(-3, -5, 6, -4, 5);
                // The materials tell the sources apart: 5 is the world, 7 and 8 the object. The
                // face with 8 lies at -2, inside the box and above the floor, so its flag is what
                // keeps it from the evaluator and from raising the ground height.
                ProbeScene scene(frame, floor, {SurfaceWord(5, 0), SurfaceWord(5, 0)},
                                 {{floor[0].a, floor[0].b, floor[0].c, 7, 0},
                                  {floor[1].a, floor[1].b, floor[1].c, 7, 0},
                                  {{-1, -2, -1}, {-1, -2, 1}, {1, -2, -1}, 8, kSurfaceOnlyCameraCollide}});
                Seen seen;
                seenBy = &seen;
                HeroProbe p = MakeHeroProbe(&frame, VxBBox{{1, 0, 1}, {-1, -4, -1}}, RecordingEvaluator);
                RunBoxProbe(&p);
                seenBy = nullptr;
                EXPECT_EQ(seen.materials, (std::vector<uint16_t>{5, 5, 7, 7}));
                // The second frame is raised by 1.5, so corners in world coordinates would show
                // -1.5 there.
                for (const VxV3d& v : seen.firstCorners) EXPECT_NEAR(v.y, -3, 1e-4f) << "corners are local";

                VXS::fysx::TriangleSurface s{9, 9};
                EXPECT_NEAR(HeroFindGround(&frame, &s, 1, -100, 10), -3, 1e-4f);
                EXPECT_EQ(s.material, 5)
                    << "the world's triangle came first and an equal height does not replace it";
            }
        });
}

TEST(HeroProbes, BoxThatTouchesNothingCallsNoEvaluator) {
    WithFramework([] {
        for (const VxMatrix& frame : ProbeFrames()) {
            ProbeScene scene(frame, fysxtest::Floor(-3, -5, 6, -4, 5), {},
                             {{{-1, -3, -1}, {-1, -3, 1}, {1, -3, -1}}});
            Seen seen;
            seenBy = &seen;
            // The box ends at -2.5, half a unit above the world's floor and the object's face,
            // both at -3.
            HeroProbe p = MakeHeroProbe(&frame, VxBBox{{1, 4, 1}, {-1, -2.5f, -1}}, RecordingEvaluator);
            RunBoxProbe(&p);
            seenBy = nullptr;
            EXPECT_TRUE(seen.materials.empty());
            EXPECT_EQ(scene.object->sphereAsks, 1) << "the object was asked, its face missed the box";
        }
    });
}

TEST(HeroProbes, WorldWithoutSurfaceDataGivesSurfaceZero) {
    WithFramework([] {
        ProbeScene scene(ProbeFrames()[1], fysxtest::Floor(-3, -5, 6, -4, 5));
        // Starts at 9 so that the zeros below must have been written by HeroFindGround.
        VXS::fysx::TriangleSurface s{9, 9};
        EXPECT_NEAR(HeroFindGround(&ProbeFrames()[1], &s, 1, -100, 10), -3, 1e-4f);
        EXPECT_EQ(s.material, 0);
        EXPECT_EQ(s.flags, 0);
    });
}

}  // namespace heroprobe_test
