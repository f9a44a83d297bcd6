// The cover helpers over small collision worlds. The hero stands at the
// origin facing +z (heading 0); the cover's left (side 1, the screen's
// left) is +x there.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework_run.h"
#include "fysx_world.h"
#include "hero/herocover.h"
#include "hero/heroprobe.h"
#include "heroprobe_scene.h"

namespace herocover_test {
namespace {

using namespace VXS::hero;
using fysxtest::Block;
using fysxtest::Floor;
using fysxtest::Triangle;
using herotest::ProbeScene;

const VxMatrix kAxes = fysxtest::HeadingFrame(0, {0, 0, 0});
const VxV3d kOrigin{0, 0, 0};

std::vector<Triangle> Ground() { return Floor(0, -60, 60, -60, 60); }
// Cover 20 high whose face toward the hero lies at z = 3, over [x0, x1].
std::vector<Triangle> Wall(float x0, float x1, float top = 20) { return Block({x0, 0, 3}, {x1, top, 13}); }

TEST(HeroCover, TheRecordWithoutSideProbesNothingBeside) {
    WithFramework([&] {
        ProbeScene scene(kAxes, Ground() + Wall(-40, 40) + Block({-9, 0, -5}, {-6, 20, 3}) + Block({6, 0, -5}, {9, 20, 3}));
        for (const HeroCoverParams* r : {&StandCoverParams, &CrouchCoverParams}) {
            SCOPED_TRACE(r->kind);
            EXPECT_FALSE(CoverSideOpen(kOrigin, r, 0, 3.5f));
            EXPECT_FALSE(CrouchSideOpen(kOrigin, r, 0, 3.5f));
            float free = -1;
            EXPECT_TRUE(CoverSidePathClear(kOrigin, r, &free, 0));
            EXPECT_EQ(CoverEndDistance(nullptr, kOrigin, r, 0), 0);
            EXPECT_EQ(CrouchEndDistance(nullptr, kOrigin, r, 0), 0);
            VxV3d push{9, 9, 9};
            CoverSidePushBack(&push, kOrigin, r, 0);
            herotest::ExpectNearV(push, {0, 0, 0}, 0);
            push = {9, 9, 9};
            CrouchSidePushBack(&push, kOrigin, r, 0);
            herotest::ExpectNearV(push, {0, 0, 0}, 0);
            VxV3d point;
            float heading;
            EXPECT_FALSE(HeroFindCoverCorner(nullptr, kOrigin, r, &point, &heading, 0));
        }
        // With a side the blocks beside the hero close the path on both sides.
        float free = -1;
        EXPECT_FALSE(CoverSidePathClear(kOrigin, &StandCoverParamsLeft, &free, 0));
        EXPECT_NEAR(free, 6, 1e-3f);
        EXPECT_FALSE(CoverSidePathClear(kOrigin, &StandCoverParamsRight, &free, 0));
    });
}

TEST(HeroCover, EndDistancesAndTheClearanceFromTheEnds) {
    WithFramework([&] {
        struct Case {
            const char* what;
            float x0, x1;    // the cover
            float left;      // CoverEndDistance on the left (+x)
            float right;     // on the right (-x)
            float moveLeft;  // CoverEndClearance along +x
        };
        const Case cases[] = {
            {"6 wide, 1 from its left end: to the middle", -5, 1, 1, 5, -2},
            {"long wall, 2 from its left end", -40, 2, 2, 10, -1.5f},
            {"long wall, 2 from its right end", -2, 40, 10, 2, 1.5f},
            {"long wall, 5 from its left end", -40, 5, 5, 10, 0},
            {"middle of a long wall", -40, 40, 10, 10, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ProbeScene scene(kAxes, Ground() + Wall(c.x0, c.x1));
            EXPECT_NEAR(CoverEndDistance(nullptr, kOrigin, &StandCoverParamsLeft, 0), c.left, 1e-3f);
            EXPECT_NEAR(CoverEndDistance(nullptr, kOrigin, &StandCoverParamsRight, 0), c.right, 1e-3f);
            VxV3d out{9, 9, 9};
            CoverEndClearance(&out, nullptr, kOrigin, 0);
            herotest::ExpectNearV(out, {c.moveLeft, 0, 0}, 1e-3f);
            EXPECT_EQ(CoverSideOpen(kOrigin, &StandCoverParamsLeft, 0, c.left), c.left < 10);
        }
    });
}

TEST(HeroCover, WallProfileTestsTellStandingCrouchingAndGoneCover) {
    WithFramework([&] {
        struct Case {
            const char* what;
            std::vector<Triangle> cover;
            bool stand, crouch, gone, lowAhead;
        };
        const Case cases[] = {
            {"wall 20 high", Wall(-40, 40), true, true, false, false},
            {"low wall 11 high", Wall(-40, 40, 11), false, true, false, true},
            {"kerb 6 high", Wall(-40, 40, 6), false, false, false, false},
            {"nothing ahead", {}, false, false, true, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ProbeScene scene(kAxes, Ground() + c.cover);
            EXPECT_EQ(StandCornerWallTest(kOrigin, 0), c.stand);
            EXPECT_EQ(CrouchCornerWallTest(kOrigin, 0), c.crouch);
            EXPECT_EQ(LowObstacleTest(kOrigin, 0), c.gone);
            EXPECT_EQ(LowCoverAhead(kOrigin, 0), c.lowAhead);
            EXPECT_EQ(CoverCornerWallTest(kOrigin, &StandCoverParamsLeft, 0), c.stand);
            EXPECT_EQ(CoverCornerWallTest(kOrigin, &CrouchCoverParamsLeft, 0), c.crouch);
        }
    });
}

TEST(HeroCover, CornerSearchFindsTheFarFaceOnLevelFloor) {
    WithFramework([&] {
        struct Case {
            const char* what;
            std::vector<Triangle> extra;
            VxV3d from;
            bool found;
        };
        const Case cases[] = {
            {"open corner", {}, kOrigin, true},
            {"a step of 2 on the way round", Block({7, 0, -5}, {12, 2, 2}), kOrigin, false},
            {"the destination blocked", Block({12, 0, 5}, {14, 20, 11}), kOrigin, false},
            {"nearer than 3 to the corner", {}, {3.5f, 0, 1.2f}, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ProbeScene scene(kAxes, Ground() + Wall(-40, 5) + c.extra);
            VxV3d point{};
            float heading = 9;
            const bool found = HeroFindCoverCorner(nullptr, c.from, &StandCoverParamsLeft, &point, &heading, 0);
            EXPECT_EQ(found, c.found);
            if (found && c.found) {
                // 3 from the end face, facing it (-x).
                EXPECT_NEAR(point.x, 8, 0.3f);
                EXPECT_NEAR(heading, -1.5707964f, 0.05f);
            }
            // The other side has no corner within reach.
            EXPECT_FALSE(HeroFindCoverCorner(nullptr, c.from, &StandCoverParamsRight, &point, &heading, 0));
        }
    });
}

}  // namespace
}  // namespace herocover_test
