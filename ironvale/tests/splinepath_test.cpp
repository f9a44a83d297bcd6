// Spline paths: distances along straight and looped paths, the Catmull-Rom
// tangents, the matrix along the path, the degenerate paths that must not
// divide by zero or walk for ever, and the "SplinePathKnot" behaviour that
// builds paths by name.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "attribute_packets.h"
#include "classfactory.h"
#include "framework_run.h"
#include "fysx/splinepath.h"
#include "fysx_clumps.h"
#include "fysx_resources.h"
#include "mklevel.h"

namespace splinepath_test {

using fysxtest::MatrixAt;
using mklevel::Packet;

// Paths on a list of the test's own, destroyed with it.
struct PathList {
    // The loop ends only because deleting a path takes it off the list and moves head on to the
    // next one; a path that stayed linked would be deleted twice.
    ~PathList() {
        while (head) delete head;
    }
    // Every knot gets speed 1 and the same up vector. The loop flag is set last, when all the
    // knots are in place. The list owns the returned path, so the pointer is good only while the
    // PathList lives.
    SplinePath* Make(const char* name, const std::vector<VxV3d>& knots, bool looped = false,
                     const VxV3d& up = {0, 1, 0}) {
        SplinePath* p = CreateSplinePath(&head, name);
        for (const VxV3d& k : knots) {
            VxMatrix m = MatrixAt(k);
            m.up = up;
            p->AddKnot(&m, 1.0f);
        }
        p->SetLooped(looped ? 1 : 0);
        return p;
    }
    SplinePath* head = nullptr;
};

// A place on a path: the segment, numbered by the knot it starts at, and the fraction s of the way
// along it.
struct Where {
    int32_t segment;
    float s;
};

Where At(const SplinePath* p, float distance) {
    Where w{};
    p->DistanceToSegment(distance, &w.segment, &w.s);
    return w;
}

TEST(SplinePaths, DistancesOnAStraightOpenPath) {
    PathList list;
    // Three knots 10 apart make two segments, so a distance of 15 is halfway along segment 1.
    SplinePath* p = list.Make("line", {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
    EXPECT_NEAR(p->knots[0].segmentLength, 10, 1e-3f);
    EXPECT_NEAR(p->knots[1].segmentLength, 10, 1e-3f);
    EXPECT_EQ(p->knots[2].segmentLength, 0) << "no segment starts at the last knot";
    EXPECT_NEAR(p->totalLength, 20, 2e-3f);
    // A negative distance counts back from the end once: -5 becomes 20 - 5 = 15, while -25 would
    // still be negative and stops at the start. Past the end the answer is knot 2 with s 0,
    // although no segment starts there.
    const struct {
        float distance;
        int32_t segment;
        float s;
        float x;  // the position there
    } cases[] = {
        {15, 1, 0.5f, 15},
        {0, 0, 0, 0},
        {4, 0, 0.4f, 4},
        {35, 2, 0, 20},     // beyond: the end
        {-5, 1, 0.5f, 15},  // back from the end
        {-25, 0, 0, 0},     // further back than the path is long: the start
        {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distance);
        const Where w = At(p, c.distance);
        EXPECT_EQ(w.segment, c.segment);
        EXPECT_NEAR(w.s, c.s, 1e-3f);
        // No case expects -1, so a call that failed to write the position would show up here.
        VxV3d pos{-1, -1, -1};
        p->PositionAtDistance(&pos, c.distance);
        EXPECT_NEAR(pos.x, c.x, 2e-3f);
        EXPECT_NEAR(pos.y, 0, 1e-5f);
    }
    // The whole length, to the last bit: the last knot.
    const Where end = At(p, p->totalLength);
    EXPECT_EQ(end.segment, 2);
    EXPECT_EQ(end.s, 0);
    // Parameters are fractions of the length.
    Where w;
    // 0.75 of a length of 20 is distance 15, the same place as in the table's first row.
    p->ParamToSegment(0.75f, &w.segment, &w.s);
    EXPECT_EQ(w.segment, 1);
    EXPECT_NEAR(w.s, 0.5f, 1e-3f);
}

TEST(SplinePaths, TheLoopedSquareHasFourSegmentsAndHalfDiagonalTangents) {
    PathList list;
    const std::vector<VxV3d> corners{{0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 10}};
    SplinePath* p = list.Make("square", corners, true);
    EXPECT_EQ(p->SegmentCount(), 4u);
    for (int k = 0; k < 4; ++k) {
        // Adding 3 instead of subtracting 1 keeps the index from going negative. For knot 0 the
        // neighbours are corners 3 and 1, (0, 0, 10) and (10, 0, 0), which gives a tangent of (5,
        // 0, -5).
        const VxV3d& before = corners[(k + 3) % 4];
        const VxV3d& after = corners[(k + 1) % 4];
        EXPECT_FLOAT_EQ(p->knots[k].positionC.x, (after.x - before.x) * 0.5f) << k;
        EXPECT_FLOAT_EQ(p->knots[k].positionC.z, (after.z - before.z) * 0.5f) << k;
        EXPECT_GT(p->knots[k].segmentLength, 10) << "each side bows out: " << k;
    }
    const float total = p->totalLength;
    // Distances wrap round the loop, both ways and over several laps.
    const struct {
        float distance;
        float same;
    } cases[] = {{total + 5, 5}, {-5, total - 5}, {3 * total + 12, 12}, {-2 * total - 7, total - 7}};
    // The curved sides make the total an uneven number, so each distance is checked against its
    // equivalent within one lap rather than against fixed segments and fractions.
    for (const auto& c : cases) {
        const Where a = At(p, c.distance), b = At(p, c.same);
        EXPECT_EQ(a.segment, b.segment) << c.distance;
        EXPECT_NEAR(a.s, b.s, 1e-3f) << c.distance;
    }
    // The last segment closes the loop back to the first knot.
    VxV3d end{};
    // Just short of a full lap, so the answer has to come from the fourth segment and not from the
    // start of the first.
    p->PositionAtDistance(&end, total - 1e-3f);
    EXPECT_NEAR(end.x, 0, 1e-2f);
    EXPECT_NEAR(end.z, 0, 1e-2f);

    // The same flag again rebuilds nothing; a change rebuilds.
    p->knots[0].segmentLength = 999;
    // 999 is a marker that a rebuild would overwrite with the measured length: it must survive
    // this call and be gone after the next one, which also drops the closing segment.
    p->SetLooped(1);
    EXPECT_EQ(p->knots[0].segmentLength, 999);
    p->SetLooped(0);
    EXPECT_NE(p->knots[0].segmentLength, 999);
    EXPECT_EQ(p->SegmentCount(), 3u);
}

TEST(SplinePaths, TheMatrixFollowsTheTravelDirection) {
    PathList list;
    // Travel is along z and up is y, so up x at gives x, the right row expected below.
    SplinePath* flat = list.Make("flat", {{0, 0, 0}, {0, 0, 10}, {0, 0, 20}});
    VxMatrix m = MatrixAt({0, 0, 0});
    flat->MatrixAtDistance(&m, 5);
    EXPECT_NEAR(m.pos.z, 5, 1e-3f);
    EXPECT_NEAR(m.at.z, 1, 1e-5f) << "at: the unit direction of travel";
    EXPECT_NEAR(m.up.y, 1, 1e-5f);
    EXPECT_NEAR(m.right.x, 1, 1e-5f) << "right = up x at";

    // Up along the travel direction: no right row can be made, so the
    // caller's stays and up and at are left as they came.
    SplinePath* climb = list.Make("climb", {{0, 0, 0}, {0, 10, 0}, {0, 20, 0}}, false, {0, 1, 0});
    VxMatrix kept = MatrixAt({0, 0, 0});
    // Three different values, so that a write to any part of the row is noticed.
    kept.right = {0.25f, 0.5f, 0.75f};
    climb->MatrixAtDistance(&kept, 5);
    EXPECT_FLOAT_EQ(kept.right.x, 0.25f);
    EXPECT_FLOAT_EQ(kept.right.y, 0.5f);
    EXPECT_FLOAT_EQ(kept.right.z, 0.75f);
    // The knots are 10 apart on a straight line, so the tangent is 10 long; a normalised one would
    // give 1.
    EXPECT_NEAR(kept.at.y, 10, 1e-3f) << "the unnormalised tangent";
    EXPECT_NEAR(kept.pos.y, 5, 1e-3f);
}

TEST(SplinePaths, SpeedAndNearestPointFollowTheKnots) {
    PathList list;
    // Built by hand, because Make gives all knots the same speed.
    SplinePath* p = CreateSplinePath(&list.head, "speeds");
    const float speeds[] = {2, 4, 6};
    for (int k = 0; k < 3; ++k) {
        VxMatrix m = MatrixAt({10.0f * float(k), 0, 0});
        p->AddKnot(&m, speeds[k]);
    }
    // Distance 5 is halfway between the knots of speed 2 and 4, hence 3.
    EXPECT_NEAR(p->SpeedAtDistance(5), 3, 1e-3f);
    EXPECT_NEAR(p->SpeedAtParam(1), 6, 1e-5f);
    const VxV3d near{13.1f, 5, 0};
    // The true nearest point, x = 13.1, is at 0.655. The search only looks at multiples of the
    // step: 0.64 lies at x = 12.8 and 0.66 at x = 13.2, so 0.66 wins.
    EXPECT_NEAR(p->NearestParam(&near, 0.02f), 0.66f, 1e-5f);
    EXPECT_NEAR(p->NearestDistance(&near, 0.02f), 0.66f * p->totalLength, 1e-3f);
    EXPECT_EQ(p->NearestParam(&near, 0), 0) << "a step of 0 samples nothing (and ends)";
    // Knot 1 at x = 10 is 3.1 away along x, knot 2 at x = 20 is 6.9 away.
    EXPECT_EQ(p->NearestKnot(&near), 1);
}

TEST(SplinePaths, DegeneratePathsAnswerWithoutDividingByZero) {
    PathList list;
    const VxMatrix origin = MatrixAt({0, 0, 0});
    const struct {
        const char* name;
        std::vector<VxV3d> knots;
        bool looped;
        // With a total length of 0, distance 7 is past the end: an open path answers with its last
        // knot, a loop with knot 0, and a path without knots with -1, leaving the caller's
        // position untouched.
        int32_t segment;  // at distance 7
        VxV3d position;   // there, from a start of (-1, -1, -1)
    } cases[] = {
        {"no knots", {}, false, -1, {-1, -1, -1}},
        {"no knots, looped", {}, true, -1, {-1, -1, -1}},
        {"one knot", {{3, 4, 5}}, false, 0, {3, 4, 5}},
        {"two knots on one spot", {{2, 0, 0}, {2, 0, 0}}, false, 1, {2, 0, 0}},
        {"a loop of no length", {{2, 0, 0}, {2, 0, 0}}, true, 0, {2, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SplinePath* p = list.Make(c.name, c.knots, c.looped);
        EXPECT_EQ(p->totalLength, 0);
        const Where w = At(p, 7);
        EXPECT_EQ(w.segment, c.segment);
        EXPECT_EQ(w.s, 0);
        VxV3d pos{-1, -1, -1};
        p->PositionAtDistance(&pos, 7);
        EXPECT_FLOAT_EQ(pos.x, c.position.x);
        EXPECT_FLOAT_EQ(pos.y, c.position.y);
        EXPECT_FLOAT_EQ(pos.z, c.position.z);
        // Dividing a zero distance by a zero length would give NaN, which these two calls must not
        // pass on.
        EXPECT_FALSE(std::isnan(p->SpeedAtParam(0.5f)));
        EXPECT_FALSE(std::isnan(p->NearestParam(&origin.pos, 0.1f)));
    }
    // Removing from an empty path, and a path emptied knot by knot.
    SplinePath* p = list.Make("emptied", {{0, 0, 0}, {10, 0, 0}});
    // The same matrix removes both knots in turn, though only one of them lies at the origin, so
    // removal does not need an exact match. The third call finds the path already empty.
    p->RemoveKnot(&origin);
    EXPECT_EQ(p->knotCount, 1u);
    EXPECT_EQ(p->totalLength, 0) << "a lone knot has no length left over";
    p->RemoveKnot(&origin);
    p->RemoveKnot(&origin);
    EXPECT_EQ(p->knotCount, 0u);
    EXPECT_EQ(p->NearestKnot(&origin.pos), -1);
    // With no knot to find, changing a speed or moving a knot must do nothing, and above all not
    // add one.
    p->SetKnotSpeed(&origin, 3);
    p->MoveKnot(&origin, &origin);
    EXPECT_EQ(p->knotCount, 0u);
}

// ------------------------------------------------------ the knot behaviour

VXS::SplinePathKnot* MakeKnot(const VxV3d& at, const char* path, float speed = 0) {
    Packet packet;
    packet.Create("SplinePathKnot")
        .Scope("CSystemCommands")
        .String(0, "KNOT")
        .Command(1, fysxtest::MatrixBytes(MatrixAt(at)))
        .Scope("SplinePathKnot")
        .String(0, path);
    // A speed of 0 leaves the word out of the packet altogether. The word lands in the
    // SplinePathKnot scope because that was the last one opened.
    if (speed != 0) packet.Word(2, Real(speed));
    const auto p = packet.Build();
    return dynamic_cast<VXS::SplinePathKnot*>(VXS::CClassFactory::Create("SplinePathKnot", AsPacket(p)));
}

TEST(SplinePathKnots, KnotsBuildPathsByExactName) {
    WithFramework([] {
        fysxtest::ClumpResources models;
        // The model has to exist before the first knot is made, since a knot without one is fatal.
        models.AddEmpty("KNOT");
        // The order of creation matters below: a and b become knots 0 and 1 of "Route", and c
        // starts "ROUTE" last.
        std::unique_ptr<VXS::SplinePathKnot> a(MakeKnot({0, 0, 0}, "Route")),
            b(MakeKnot({10, 0, 0}, "Route", 3)), c(MakeKnot({0, 5, 0}, "ROUTE"));
        ASSERT_TRUE(a && b && c);
        SplinePath* route = FindSplinePath(&SplinePathList, "Route");
        SplinePath* upper = FindSplinePath(&SplinePathList, "ROUTE");
        ASSERT_NE(route, nullptr);
        ASSERT_NE(upper, nullptr);
        EXPECT_NE(route, upper) << "letter case makes a second path";
        EXPECT_EQ(SplinePathList, upper) << "newest first";
        EXPECT_EQ(route->knotCount, 2u);
        EXPECT_FLOAT_EQ(route->knots[1].position.x, 10) << "knots in the order they came";
        EXPECT_FLOAT_EQ(route->knots[1].speed, 3);
        EXPECT_NEAR(route->totalLength, 10, 1e-3f);

        // A later matrix moves the knot on its path.
        const auto move =
            Packet().Scope("CSystemCommands").Command(1, fysxtest::MatrixBytes(MatrixAt({20, 0, 0}))).Build();
        // The packet holds only a matrix, so b stays on its path as knot 1 and the length is
        // measured again, from 10 to 20.
        b->HandleAttributes(AsPacket(move));
        EXPECT_FLOAT_EQ(route->knots[1].position.x, 20);
        EXPECT_NEAR(route->totalLength, 20, 2e-3f);

        // The last knot of a path takes it along.
        c.reset();
        // c was the only knot on "ROUTE", so the path went with it.
        EXPECT_EQ(FindSplinePath(&SplinePathList, "ROUTE"), nullptr);
        a.reset();
        // b still holds the path, so the route pointer may be read here; after b is reset it may
        // not, which is why the list head is checked instead.
        EXPECT_EQ(route->knotCount, 1u);
        b.reset();
        EXPECT_EQ(SplinePathList, nullptr);
    });
}

TEST(SplinePathKnots, AKnotWithoutAModelIsFatal) {
    WithFramework([] {
        // The packet names a path but no model, so there is nothing to make a clump from.
        const auto p = Packet().Create("SplinePathKnot").Scope("SplinePathKnot").String(0, "Route").Build();
        EXPECT_TRUE(
            fysxtest::StopsWithFatal([&] { VXS::CClassFactory::Create("SplinePathKnot", AsPacket(p)); }, 541,
                                     "Failed to create clump"));
    });
}

}  // namespace splinepath_test
