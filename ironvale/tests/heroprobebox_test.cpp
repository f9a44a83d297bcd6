// The box extent and profile probes, each case in an axis-aligned and in a
// turned and moved probe frame.
#include <gtest/gtest.h>

#include <vector>

#include "framework_run.h"
#include "fysx/surfaces.h"
#include "heroprobe_scene.h"
#include "hero/heroprobe.h"

namespace heroprobebox_test {

using namespace VXS::hero;
using fysxtest::Floor;
using fysxtest::Quad;
using fysxtest::Triangle;
using fysxtest::WallZ;
using herotest::ProbeFrames;
using herotest::ProbeScene;
using herotest::SurfaceWord;

// A wall plane at distance `d` ahead turned by `angle` about the vertical
// axis through the frame's origin.
std::vector<Triangle> TurnedWall(float d, float angle, float y0, float y1) {
    // The turn is about the origin, so the wall's distance from it stays d. ProbeScene applies the
    // probe frame on top of this, which makes the angle relative to the probe and not to the
    // world.
    return fysxtest::Placed(fysxtest::HeadingFrame(angle, {0, 0, 0}), WallZ(d, -20, 20, y0, y1));
}

// A crate 11 high 2 to 6 ahead, with its front face and top.
std::vector<Triangle> Crate() { return WallZ(2, -3, 3, 0, 11) + Floor(11, -3, 3.5f, 2, 6); }

// Three probes share these cases. HeroProbeBoxTop measures from the bottom of the box, while
// HeroProbeBoxSpan gives heights in the frame: with the box raised to y = 5, the crate's top at 11
// reads 11 - 5 = 6 in the first and as a span of 5 to 11 in the second, cut off at the box's
// bottom. A floor alone has a top and occupies the box but makes no span.
TEST(HeroProbes, BoxTopSpanAndOccupied) {
    struct Case {
        const char* name;
        std::vector<Triangle> local;
        std::vector<uint32_t> surfaces;
        VxV3d min, max;
        float top;
        bool span;
        float low, high;
        bool occupied;
    };
    // Material 0 leaves the low half of the word 0, so the word holds nothing but the flag.
    const uint32_t noCover = SurfaceWord(0, VXS::fysx::kSurfaceNoCover);
    const Case cases[] = {
        {"crate top at 11", Crate(), {}, {-2, 0, 0}, {2, 16, 8}, 11, true, 0, 11, true},
        {"crate from a raised box", Crate(), {}, {-2, 5, 0}, {2, 16, 8}, 6, true, 5, 11, true},
        {"floor only", Floor(3, -5, 6, -4, 9), {}, {-2, 0, 0}, {2, 16, 8}, 3, false, 0, 0, true},
        {"NoCover floor still occupies",
         Floor(3, -5, 6, -4, 9),
         {noCover, noCover},
         {-2, 0, 0},
         {2, 16, 8},
         3,
         false,
         0,
         0,
         true},
        {"crate beside the box", Crate(), {}, {4, 0, 0}, {8, 16, 8}, 0, false, 0, 0, false},
        {"empty level", {}, {}, {-2, 0, 0}, {2, 16, 8}, 0, false, 0, 0, false},
    };
    WithFramework([&] {
        for (const VxMatrix& frame : ProbeFrames()) {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                SCOPED_TRACE(frame.at.x);
                ProbeScene scene(frame, c.local, c.surfaces);
                const float top = HeroProbeBoxTop(&frame, &c.min, &c.max);
                if (c.top == 0) {
                    EXPECT_EQ(top, 0.0f) << "exactly 0 for an empty box";
                } else {
                    EXPECT_NEAR(top, c.top, 1e-4f);
                }
                // Without a span both outputs must be left as they were, so -7 is expected back.
                float low = -7, high = -7;
                EXPECT_EQ(HeroProbeBoxSpan(&frame, &c.min, &c.max, &low, &high), c.span);
                EXPECT_NEAR(low, c.span ? c.low : -7, 1e-4f);
                EXPECT_NEAR(high, c.span ? c.high : -7, 1e-4f);
                EXPECT_EQ(HeroProbeBoxOccupied(&frame, &c.min, &c.max), c.occupied);
            }
        }
    });
}

// Clearance is the distance along the probe's y axis to the nearest wall, whatever the order of
// the triangles. With nothing in the box it is the box's full length, 10. The wall above the box
// starts at height 6, while the box reaches up to 5.
TEST(HeroProbes, BoxClearanceAlongTheFacing) {
    struct Case {
        const char* name;
        std::vector<Triangle> local;  // in the upright frame
        float clearance;
    };
    const Case cases[] = {
        {"wall 3.5 ahead", WallZ(3.5f, -5, 5, 0, 10), 3.5f},
        {"nearer of two walls", WallZ(6, -5, 5, 0, 10) + WallZ(3.5f, -5, 5, 0, 10), 3.5f},
        {"wall above the box", WallZ(3.5f, -5, 5, 6, 10), 10},
        {"no wall", {}, 10},
    };
    WithFramework([&] {
        for (const VxMatrix& upright : ProbeFrames()) {
            // The probe frame's y row is the facing; its z row points down.
            VxMatrix frame = upright;
            // Both new rows are read from upright, so overwriting frame.up first does no harm.
            // With the right row kept, this is a quarter turn about it and the frame is not
            // mirrored.
            frame.up = upright.at;
            frame.at = {-upright.up.x, -upright.up.y, -upright.up.z};
            // Height is minus z in this frame, so z from -5 to -1 covers heights 5 to 1, and y
            // from 0 to 10 runs ahead.
            const VxV3d min{-2, 0, -5}, max{2, 10, -1};  // heights 1..5
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                SCOPED_TRACE(frame.up.x);
                // The level is placed with the upright frame and probed with the tilted one;
                // placing it with the tilted frame would lay the walls flat.
                ProbeScene scene(upright, c.local);
                EXPECT_NEAR(HeroProbeBoxClearance(&frame, &min, &max), c.clearance, 1e-4f);
            }
        }
    });
}

// Slot k stands for the heights from k * step to (k + 1) * step above the box's bottom. A wall
// from 2.3 to 4.7 with a step of 1 marks slots 2, 3 and 4. The box is 20 high and so has more
// bands than slots; the probe must stop at the count it is given.
TEST(HeroProbes, HeightSlotsMarkTheBandsOfEdges) {
    struct Case {
        const char* name;
        std::vector<Triangle> local;
        int32_t count;
        float step;
        std::vector<int32_t> slots;
    };
    const Case cases[] = {
        {"wall from 2.3 to 4.7", WallZ(3, -5, 5, 2.3f, 4.7f), 10, 1, {0, 0, 1, 1, 1, 0, 0, 0, 0, 0}},
        {"wall above the slots", WallZ(3, -5, 5, 8.5f, 14), 10, 1, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
        {"horizontal face marks one band", Floor(6.5f, -5, 6, -4, 9), 10, 1, {0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"fewer slots than bands", WallZ(3, -5, 5, 2.3f, 14), 4, 1, {0, 0, 1, 1}},
        {"zero step", WallZ(3, -5, 5, 2.3f, 4.7f), 10, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"negative step", WallZ(3, -5, 5, 2.3f, 4.7f), 10, -1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"nothing", {}, 10, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    WithFramework([&] {
        for (const VxMatrix& frame : ProbeFrames()) {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                SCOPED_TRACE(frame.at.x);
                ProbeScene scene(frame, c.local);
                const VxV3d min{-2, 0, 0}, max{2, 20, 10};
                // Filled with 7 to show slots that the probe did not write: a step of 0 or less
                // must still clear them. The additional slot guards the end of the array.
                std::vector<int32_t> slots(size_t(c.count) + 1, 7);
                HeroProbeHeightSlots(&frame, &min, &max, c.count, slots.data(), c.step);
                EXPECT_EQ(slots.back(), 7) << "nothing past the count";
                slots.pop_back();
                EXPECT_EQ(slots, c.slots);
            }
        }
    });
}

// Columns of 0.5 divide x from -2 to 2 into 8. The two walls of the first case meet at x = 0.25,
// inside column 4 (0 to 0.5), which keeps the higher top, 17; columns 5 to 7 see the lower wall
// alone and give 8.
TEST(HeroProbes, WallProfilePerColumn) {
    struct Case {
        const char* name;
        std::vector<Triangle> local;
        std::vector<uint32_t> surfaces;
        float step;
        std::vector<float> top, bottom;
    };
    const uint32_t noCover = SurfaceWord(0, VXS::fysx::kSurfaceNoCover);
    // A column without a wall has its top at the box's bottom, 0, and its bottom at the box's top,
    // 20. A top below the bottom therefore means that no wall was found.
    const std::vector<float> emptyTop(8, 0), emptyBottom(8, 20);
    const Case cases[] = {
        {"top steps from 17 to 8",
         WallZ(3, -5, 0.25f, 0, 17) + WallZ(3, 0.25f, 5, 0, 8),
         {},
         0.5f,
         {17, 17, 17, 17, 17, 8, 8, 8},
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"wall from 4 to 12",
         WallZ(3, -5, 5, 4, 12),
         {},
         0.5f,
         std::vector<float>(8, 12),
         std::vector<float>(8, 4)},
        {"NoCover wall", WallZ(3, -5, 5, 0, 17), {noCover, noCover}, 0.5f, emptyTop, emptyBottom},
        {"wall turned away", fysxtest::Flipped(WallZ(3, -5, 5, 0, 17)), {}, 0.5f, emptyTop, emptyBottom},
        {"floor", Floor(3, -5, 6, -4, 9), {}, 0.5f, emptyTop, emptyBottom},
        {"zero step leaves the arrays",
         WallZ(3, -5, 5, 0, 17),
         {},
         0,
         std::vector<float>(8, -3),
         std::vector<float>(8, -3)},
    };
    WithFramework([&] {
        for (const VxMatrix& frame : ProbeFrames()) {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                SCOPED_TRACE(frame.at.x);
                ProbeScene scene(frame, c.local, c.surfaces);
                const VxV3d min{-2, 0, 0}, max{2, 20, 10};
                // The zero step case expects these -3 back: this probe then writes nothing,
                // whereas HeroProbeHeightSlots clears its slots. The ninth entry guards the end.
                std::vector<float> top(9, -3), bottom(9, -3);
                HeroProbeWallProfile(&frame, &min, &max, top.data(), bottom.data(), c.step);
                EXPECT_EQ(top[8], -3) << "only the columns that cover the box";
                EXPECT_EQ(bottom[8], -3);
                for (size_t k = 0; k < 8; ++k) {
                    EXPECT_NEAR(top[k], c.top[k], 1e-4f) << k;
                    EXPECT_NEAR(bottom[k], c.bottom[k], 1e-4f) << k;
                }
            }
        }
    });
}

TEST(HeroProbes, FloorProfilePerColumn) {
    struct Case {
        const char* name;
        std::vector<Triangle> local;
        int32_t count;
        float step;
        std::vector<float> heights;
        uint16_t material;
    };
    // y = (x + 5) / 10 across the box's x extent -5..5.
    const auto slope = Quad({-5, 0, -3}, {-5, 0, 3}, {5, 1, 3}, {5, 1, -3});
    const Case cases[] = {
        {"slope: each column's higher end",
         slope,
         10,
         1,
         {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1},
         4},
        {"count below the columns", slope, 6, 1, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, 4},
        {"columns of 2", slope, 5, 2, {0.2f, 0.4f, 0.6f, 0.8f, 1}, 4},
        {"wall is not a floor", WallZ(0.5f, -10, 10, -5, 2), 10, 1, std::vector<float>(10, -10), 0},
        {"zero step", slope, 10, 0, std::vector<float>(10, -10), 0},
        {"nothing", {}, 10, 1, std::vector<float>(10, -10), 0},
    };
    WithFramework([&] {
        for (const VxMatrix& frame : ProbeFrames()) {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                SCOPED_TRACE(frame.at.x);
                // The wall's triangles carry material 4 as well, yet its case expects 0: a column
                // without a floor gets the box's bottom as its height and no material.
                ProbeScene scene(frame, c.local, std::vector<uint32_t>(c.local.size(), SurfaceWord(4, 0)));
                const VxV3d min{-5, -10, -1}, max{5, 3, 1};
                // -99 lies below the box's bottom, so a column left unwritten fails even the
                // one-sided check below.
                std::vector<FloorColumn> columns(size_t(c.count) + 1, FloorColumn{-99, {0, 0}});
                HeroProbeFloorProfile(&frame, &min, &max, c.count, columns.data(), c.step);
                EXPECT_EQ(columns[size_t(c.count)].height, -99) << "nothing past the count";
                for (size_t k = 0; k < size_t(c.count); ++k) {
                    // The last column also takes the edges that start beyond
                    // it, when the count stops short of the box.
                    if (k + 1 == size_t(c.count) && c.count * c.step < max.x - min.x) {
                        // Six columns of 1 end at x = 1, but the slope goes on to height 1 at x =
                        // 5, so the last column may lie above its own 0.6. The zero step case
                        // comes through here too, since 10 * 0 is less than the box's width.
                        EXPECT_GE(columns[k].height, c.heights[k] - 1e-4f);
                    } else {
                        EXPECT_NEAR(columns[k].height, c.heights[k], 1e-4f) << k;
                    }
                    EXPECT_EQ(columns[k].surface.material, c.material) << k;
                }
            }
        }
    });
}

// A wall may be turned to either side, and which way its front points does not matter: the one at
// -8 degrees is flipped and still counts. The cases at 8 and 15 degrees lie on either side of the
// limit.
TEST(HeroProbes, WallFacingWithinTenDegrees) {
    struct Case {
        const char* name;
        std::vector<Triangle> local;
        bool facing;
    };
    const Case cases[] = {
        {"square wall", TurnedWall(3, 0, 0, 10), true},
        {"wall at 8 degrees", TurnedWall(3, 0.13962634f, 0, 10), true},
        {"wall at -8 degrees, turned away", fysxtest::Flipped(TurnedWall(3, -0.13962634f, 0, 10)), true},
        {"wall at 15 degrees", TurnedWall(3, 0.26179939f, 0, 10), false},
        {"floor only", Floor(3, -5, 6, -4, 9), false},
        {"nothing", {}, false},
    };
    WithFramework([&] {
        for (const VxMatrix& frame : ProbeFrames()) {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                SCOPED_TRACE(frame.at.x);
                ProbeScene scene(frame, c.local);
                // Across this width the wall at 15 degrees runs from about z = 2 to z = 4.2, well
                // inside the box, so it is rejected for its angle and not for missing the box.
                const VxV3d min{-4, 0, 0}, max{4, 10, 8};
                EXPECT_EQ(HeroProbeWallFacing(&frame, &min, &max), c.facing);
            }
        }
    });
}

// The grid is stored as z * 4 + x, with cells of 1 counted from x = -2 and z = 0. The wall's edges
// start at x = -1.5 and 1.5, which are cells 0 and 3 of a row: indices 0 and 3 for the wall at z =
// 0.5, and 4 and 7 for the one at z = 1.5.
TEST(HeroProbes, HeightGridRaisedByEdgeStarts) {
    struct Case {
        const char* name;
        std::vector<Triangle> local;
        float cell;
        std::vector<float> heights;  // z row 0, then z row 1
    };
    const Case cases[] = {
        // Only the cells where an edge starts are raised: the middle ones
        // under the wall's diagonal keep min.y.
        {"wall in the first row", WallZ(0.5f, -1.5f, 1.5f, 0, 3), 1, {3, 0, 0, 3, 0, 0, 0, 0}},
        {"wall in the second row", WallZ(1.5f, -1.5f, 1.5f, 0, 3), 1, {0, 0, 0, 0, 3, 0, 0, 3}},
        {"wall turned away", fysxtest::Flipped(WallZ(0.5f, -1.5f, 1.5f, 0, 3)), 1, std::vector<float>(8, 0)},
        {"zero cells", WallZ(0.5f, -1.5f, 1.5f, 0, 3), 0, std::vector<float>(8, 0)},
        {"nothing", {}, 1, std::vector<float>(8, 0)},
    };
    WithFramework([&] {
        for (const VxMatrix& frame : ProbeFrames()) {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                SCOPED_TRACE(frame.at.x);
                ProbeScene scene(frame, c.local);
                const VxV3d min{-2, 0, 0}, max{2, 10, 2};
                // -5 lies below min.y, so cells that are not raised must still be written as 0.
                // That holds for a cell size of 0 too, where the grid is reset and nothing is
                // raised.
                std::vector<float> heights(9, -5);
                HeroProbeHeightGrid(&frame, &min, &max, 4, 2, heights.data(), c.cell, c.cell);
                EXPECT_EQ(heights[8], -5);
                for (size_t k = 0; k < 8; ++k) EXPECT_NEAR(heights[k], c.heights[k], 1e-4f) << k;
            }
        }
    });
}

}  // namespace heroprobebox_test
