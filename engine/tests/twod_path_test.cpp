/*
 * Checks how 2D paths are built, measured, flattened, copied, morphed, hit-tested and stored as
 * chunks. A path is a chain of sub-paths linked by next, and the head's current names the one that
 * new points go to. The tests build a path through its head, then look at each sub-path's nodes:
 * position, type, running distance and join vector. Expected values are worked out by hand or by
 * the small geometry helpers, while round trips compare node bytes exactly. The last test reopens
 * the toolkit with one record per block, so that a failed allocation can be placed on a new
 * sub-path.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "plcore/vxchunk.h"
#include "twodtestsupport.h"

using namespace twodtest;
using vxtest::openBytes;
using vxtest::written;

namespace twod_path_test {
namespace {

// For values that come out of square roots or sums. Coordinates that are stored as given are
// compared exactly instead.
constexpr VxReal eps = 1e-5f;

// Owns the paths a test makes, so a test can stop at a failed assertion without leaking them.
class Paths : public TwoDTest {
protected:
    // Holds chain heads only, because destroying a head takes its sub-paths along. If an operation
    // returns a new head, its entry here must be replaced.
    std::vector<Vt2dPath *> made;
    Vt2dPath *make()
    {
        made.push_back(Vt2dPathCreate());
        return made.back();
    }
    void TearDown() override
    {
        // The paths go before the base fixture is torn down, while the toolkit they came from is
        // still open.
        for (Vt2dPath *p : made) {
            Vt2dPathDestroy(p);
        }
        TwoDTest::TearDown();
    }
};

// Lists the sub-paths from the given one onwards. The pointers are not owned and hold only as long
// as the chain is not cut or emptied.
std::vector<Vt2dPath *> chain(Vt2dPath *path)
{
    std::vector<Vt2dPath *> out;
    for (Vt2dPath *s = path; s != nullptr; s = s->next) {
        out.push_back(s);
    }
    return out;
}

VxReal length(VxReal x, VxReal y) { return std::sqrt(x * x + y * y); }

// Distance of p from the segment a-b.
VxReal segmentDistance(VxV2d p, VxV2d a, VxV2d b)
{
    const VxReal dx = b.x - a.x, dy = b.y - a.y;
    const VxReal l2 = dx * dx + dy * dy;
    // t is the place of p's projection along the segment, 0 at a and 1 at b. A segment without
    // length would divide by zero, so t is 0 there and the distance to a is returned.
    VxReal t = l2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2 : 0;
    // Beyond either end the nearest point is the end itself. For a = (0, 0), b = (2, 0) and p =
    // (3, 0), t is 1.5, is clamped to 1, and the distance is 1.
    t = std::fmax(0, std::fmin(1, t));
    return length(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Evaluates the cubic curve directly, as a reference that is independent of the flattening under
// test. At t = 0.5 the four points weigh 1/8, 3/8, 3/8 and 1/8.
VxV2d bezier(const VxV2d p[4], VxReal t)
{
    const VxReal u = 1 - t;
    return {
        u * u * u * p[0].x + 3 * u * u * t * p[1].x + 3 * u * t * t * p[2].x + t * t * t * p[3].x,
        u * u * u * p[0].y + 3 * u * u * t * p[1].y + 3 * u * t * t * p[2].y + t * t * t * p[3].y};
}

TEST_F(Paths, RectangleHasMitredCornersAndRunningLengths)
{
    Vt2dPath *p = make();
    ASSERT_EQ(Vt2dPathRect(p, 1, 2, 4, 3), p);
    ASSERT_EQ(chain(p).size(), 1u);
    // Four corners and the start point again, which closes the outline.
    ASSERT_EQ(_vt2dPathNodeCount(p), 5);
    EXPECT_EQ(p->closed, 1);
    EXPECT_EQ(p->flat, 1);
    const Vt2dPathNode *n = _vt2dPathNodes(p);
    const VxInt32 types[5] = {0, 1, 1, 1, 1};
    const VxReal xs[5] = {1, 5, 5, 1, 1}, ys[5] = {2, 2, 5, 5, 2};
    // Lengths add up along the outline: 4, 4 + 3, 7 + 4, 11 + 3. The last node carries the full
    // perimeter.
    const VxReal dist[5] = {0, 4, 7, 11, 14};
    // Joins point outwards from a counterclockwise rectangle: (dy, -dx).
    const VxReal jx[5] = {-1, 1, 1, -1, -1}, jy[5] = {-1, -1, 1, 1, -1};
    // At node 0 the left side's normal (-1, 0) and the bottom's (0, -1) combine to (-1, -1). Node
    // 4 lies on the same point and must have the same join, or a stroke would not meet where the
    // outline closes.
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(n[i].type, types[i]);
        EXPECT_EQ(n[i].x, xs[i]);
        EXPECT_EQ(n[i].y, ys[i]);
        EXPECT_NEAR(n[i].distance, dist[i], eps);
        EXPECT_NEAR(n[i].nx, jx[i], eps);
        EXPECT_NEAR(n[i].ny, jy[i], eps);
        // At a right angle the join is longer than a unit normal by the root of 2, which keeps a
        // stroke's edge at full distance from both sides.
        EXPECT_NEAR(length(n[i].nx, n[i].ny), std::sqrt(2.0f), eps);
    }
}

TEST_F(Paths, JoinVectorsAreMitresOfBothSegments)
{
    Vt2dPath *p = make();
    Vt2dPathMoveto(p, 0, 0);
    Vt2dPathLineto(p, 3, 0);
    Vt2dPathLineto(p, 5, 2);   // 45 degree turn
    Vt2dPathRLineto(p, -5, 0); // 135 degree turn back
    const Vt2dPathNode *n = _vt2dPathNodes(p);
    // Unit normals (dy, -dx) of the three segments, whose directions are (1, 0), (1, 1) and (-1,
    // 0).
    const VxReal segments[3][2] = {{0, -1}, {std::sqrt(0.5f), -std::sqrt(0.5f)}, {0, 1}};
    for (int k = 1; k <= 2; k++) {
        SCOPED_TRACE(k);
        for (int s : {k - 1, k}) {
            // A mitre reaches distance 1 from both segments, so its dot product with either normal
            // is 1. For node 1 that gives about (0.414, -1), and for node 2 about (2.414, 1).
            EXPECT_NEAR(n[k].nx * segments[s][0] + n[k].ny * segments[s][1], 1, eps);
        }
    }
    // Ends keep their segment's normal.
    EXPECT_NEAR(n[0].ny, -1, eps);
    EXPECT_NEAR(n[3].ny, 1, eps);
    // The diagonal from (3, 0) to (5, 2) has length root of 8, between the straight parts of 3 and
    // 5.
    EXPECT_NEAR(n[3].distance, 3 + std::sqrt(8.0f) + 5, eps);
}

TEST_F(Paths, DegenerateJoinsStayFinite)
{
    Vt2dPath *p = make();
    Vt2dPathMoveto(p, 0, 0);
    Vt2dPathLineto(p, 2, 0);
    Vt2dPathLineto(p, 2, 0); // no length
    Vt2dPathLineto(p, 2, 1);
    Vt2dPathLineto(p, 2, 0); // straight back
    Vt2dPathLineto(p, 4, 0);
    const Vt2dPathNode *n = _vt2dPathNodes(p);
    // A segment without length has no normal, and the two normals of a path that turns straight
    // back cancel out. Both would end in a division by zero if treated as ordinary mitres.
    for (int i = 0; i < _vt2dPathNodeCount(p); i++) {
        EXPECT_TRUE(std::isfinite(n[i].nx) && std::isfinite(n[i].ny)) << i;
    }
    // 2 + 0 + 1 + 1 + 2: the repeated point adds nothing, and the way back counts like any other.
    EXPECT_NEAR(n[5].distance, 6, eps);
}

TEST_F(Paths, SubPathsAndClosing)
{
    Vt2dPath *p = make();
    Vt2dPathMoveto(p, 0, 0);
    // The current sub-path already has a point, so a second move starts another one and leaves the
    // first with a single node.
    Vt2dPathMoveto(p, 1, 1);
    Vt2dPathLineto(p, 2, 1);
    Vt2dPathLineto(p, 2, 2);
    Vt2dPathLineto(p, 1, 1);
    ASSERT_EQ(Vt2dPathClose(p), p);
    auto subs = chain(p);
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(_vt2dPathNodeCount(subs[0]), 1);
    // Line and close calls go through the head p but act on the last sub-path.
    EXPECT_EQ(p->current, subs[1]);
    // Already back at the start: no node added, both ends joined.
    ASSERT_EQ(_vt2dPathNodeCount(subs[1]), 4);
    const Vt2dPathNode *n = _vt2dPathNodes(subs[1]);
    EXPECT_EQ(subs[1]->closed, 1);
    EXPECT_NEAR(n[0].nx, n[3].nx, eps);
    EXPECT_NEAR(n[0].ny, n[3].ny, eps);
    // A plain end normal has length 1. Anything clearly longer shows that the first and last
    // segment were joined.
    EXPECT_GT(length(n[0].nx, n[0].ny), 1.01f);

    Vt2dPath *head = _vt2dPathDropSinglePoints(p);
    // The old head was a single point and has been dropped. The entry must follow, or TearDown
    // would destroy a path that is gone.
    made[0] = head;
    EXPECT_EQ(head, subs[1]);
    // Current is read from the head, so the new head has to carry it, here pointing to itself.
    EXPECT_EQ(head->current, head);

    Vt2dPathEmpty(head);
    EXPECT_EQ(_vt2dPathNodeCount(head), 0);
    EXPECT_EQ(head->closed, 0);
    EXPECT_EQ(head->next, nullptr);
}

TEST_F(Paths, RelativeOperationsAndChainBox)
{
    Vt2dPath *p = make();
    Vt2dPathMoveto(p, 1, 1);
    Vt2dPathRLineto(p, 2, 0);
    // The points become (4, 1), (4, 2) and (3, 3). None is taken relative to the control point
    // before it.
    Vt2dPathRCurveto(p, 1, 0, 1, 1, 0, 2); // all three from (3, 1)
    const Vt2dPathNode *n = _vt2dPathNodes(p);
    // One node for the move, one for the line and three for the curve.
    ASSERT_EQ(_vt2dPathNodeCount(p), 5);
    EXPECT_EQ(n[1].x, 3);
    EXPECT_EQ(n[2].x, 4);
    EXPECT_EQ(n[2].y, 1);
    EXPECT_EQ(n[3].y, 2);
    EXPECT_EQ(n[4].x, 3);
    EXPECT_EQ(n[4].y, 3);
    // The box covers every sub-path; the curve's hull lies beyond its
    // flattened points, which stay within it.
    Vt2dPathMoveto(p, -2, 0.5f);
    VxReal box[4];
    // The result is x, y, width and height. The curve's largest x is 3.75, halfway along, so the
    // width is 3.75 + 2 = 5.75; the control points at x = 4 would give 6. The height is 3 - 0.5.
    Vt2dPathGetBBox(p, box);
    EXPECT_EQ(box[0], -2);
    EXPECT_EQ(box[1], 0.5f);
    EXPECT_GT(box[2], 5.5f);
    EXPECT_LT(box[2], 6);
    EXPECT_EQ(box[3], 2.5f);
}

TEST_F(Paths, RoundRectAndOval)
{
    struct Case {
        const char *name;
        VxReal w, h, r;
        VxInt32 nodes;
        VxInt32 lines;
    };
    // The start is one node and the four corners take three curve nodes each, which makes 13. An
    // edge adds a line only if something is left between its corners: 6 - 2 * 1 = 4 along the top
    // of the wide case, but 2 - 2 * 1 = 0 up its sides.
    const Case cases[] = {
        {"corners only", 2, 2, 1, 13, 0},
        {"wide", 6, 2, 1, 15, 2}, // straight top and bottom only
        {"all edges", 6, 4, 1, 17, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Vt2dPath *p = make();
        Vt2dPathRoundRect(p, 0, 0, c.w, c.h, c.r);
        EXPECT_EQ(_vt2dPathNodeCount(p), c.nodes);
        VxInt32 lines = 0, curves = 0;
        const Vt2dPathNode *n = _vt2dPathNodes(p);
        for (int i = 0; i < _vt2dPathNodeCount(p); i++) {
            lines += n[i].type == 1;
            curves += n[i].type == 2;
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(curves, 12);
        EXPECT_EQ(p->flat, 0);
        EXPECT_EQ(p->closed, 1);
    }
    Vt2dPath *square = make();
    Vt2dPath *rect = make();
    Vt2dPathRoundRect(square, 1, 2, 3, 4, 0);
    Vt2dPathRect(rect, 1, 2, 3, 4);
    ASSERT_EQ(_vt2dPathNodeCount(square), _vt2dPathNodeCount(rect));
    // With radius 0 the result must be the plain rectangle down to the last byte, joins and
    // distances included.
    EXPECT_EQ(std::memcmp(_vt2dPathNodes(square), _vt2dPathNodes(rect), 5 * sizeof(Vt2dPathNode)),
              0);

    Vt2dPath *oval = make();
    Vt2dPathOval(oval, 1, 2, 4, 2);
    // Built from four curves like the rounded corners: 1 + 4 * 3 nodes.
    EXPECT_EQ(_vt2dPathNodeCount(oval), 13);
    VxReal box[4];
    Vt2dPathGetBBox(oval, box);
    // Looser than eps, because the extremes are found on a curve that has been worked out
    // numerically.
    EXPECT_NEAR(box[0], 1, 1e-3f);
    EXPECT_NEAR(box[1], 2, 1e-3f);
    EXPECT_NEAR(box[2], 4, 1e-3f);
    EXPECT_NEAR(box[3], 2, 1e-3f);
    // The bounding box does not change the path.
    EXPECT_EQ(_vt2dPathNodeCount(oval), 13);
}

TEST_F(Paths, FlatteningStaysWithinTheTolerance)
{
    // The tolerance then has the same unit as the coordinates, so it can be compared directly with
    // the distances measured below.
    Vt2dDeviceSetWindow(0, 0, 640, 448); // 2D units are pixels now
    for (VxReal tolerance : {0.25f, 1.0f, 4.0f}) {
        SCOPED_TRACE(tolerance);
        Vt2dDeviceSetTolerance(tolerance);
        const VxV2d curve[4] = {{10, 10}, {300, 400}, {100, -200}, {600, 300}};
        Vt2dPath *p = make();
        Vt2dPathMoveto(p, curve[0].x, curve[0].y);
        Vt2dPathCurveto(p, curve[1].x, curve[1].y, curve[2].x, curve[2].y, curve[3].x, curve[3].y);
        Vt2dPathLineto(p, 600, 0);
        Vt2dPathFlatten(p);
        EXPECT_EQ(p->flat, 1);
        const VxInt32 n = _vt2dPathNodeCount(p);
        const Vt2dPathNode *nodes = _vt2dPathNodes(p);
        ASSERT_GT(n, 4);
        for (int i = 1; i < n; i++) {
            // Node 0 is the move; after flattening no curve nodes may be left behind it.
            EXPECT_EQ(nodes[i].type, 1);
        }
        EXPECT_EQ(nodes[n - 1].x, 600);
        EXPECT_EQ(nodes[n - 1].y, 0);
        // Every point of the curve is near the polyline.
        for (int k = 0; k <= 400; k++) {
            const VxV2d q = bezier(curve, VxReal(k) / 400);
            VxReal best = 1e9f;
            // Stops one segment early. The last one is the straight line to (600, 0), which is not
            // part of the curve and could hide a gap near it.
            for (int i = 0; i + 2 < n; i++) {
                best = std::fmin(best, segmentDistance(q, {nodes[i].x, nodes[i].y},
                                                       {nodes[i + 1].x, nodes[i + 1].y}));
            }
            // One percent is allowed for rounding in the distances.
            ASSERT_LE(best, tolerance * 1.01f) << k;
        }
    }
}

TEST_F(Paths, FlatteningEdgeCases)
{
    Vt2dDeviceSetWindow(0, 0, 640, 448);
    // Control points on the chord: one line node.
    Vt2dPath *straight = make();
    Vt2dPathMoveto(straight, 0, 0);
    // All four points lie on one line, so the curve never leaves its chord and no split is needed.
    Vt2dPathCurveto(straight, 10, 10, 20, 20, 30, 30);
    Vt2dPathFlatten(straight);
    ASSERT_EQ(_vt2dPathNodeCount(straight), 2);
    EXPECT_EQ(_vt2dPathNodes(straight)[1].x, 30);

    // End on the start: split at least once, at most 128 segments.
    Vt2dPath *loop = make();
    Vt2dPathMoveto(loop, 0, 0);
    // Start and end coincide, so the chord has no length and offers no direction to measure from.
    // Stopping there would lose the whole loop, which is why more than two nodes are expected.
    Vt2dPathCurveto(loop, 100, 0, 100, 100, 0, 0);
    Vt2dPathFlatten(loop);
    EXPECT_GT(_vt2dPathNodeCount(loop), 2);

    Vt2dDeviceSetTolerance(1e-6f);
    Vt2dPath *fine = make();
    Vt2dPathMoveto(fine, 0, 0);
    Vt2dPathCurveto(fine, 0, 400, 600, 400, 600, 0);
    Vt2dPathFlatten(fine);
    // The tolerance cannot be met, so the limit of 128 segments ends the splitting: 128 nodes and
    // the start.
    EXPECT_EQ(_vt2dPathNodeCount(fine), 129);
}

TEST_F(Paths, ContainsPoint)
{
    Vt2dPath *p = make();
    Vt2dPathRect(p, 0, 0, 2, 2);
    struct Case {
        VxV2d point;
        VxBool inside;
    };
    // The two horizontal edges are treated differently: y = 2 is inside and y = 0 is not. With a
    // second square stacked on top, a point on the shared edge belongs to the lower one only.
    const Case cases[] = {
        {{1, 1}, 1}, {{-1, 1}, 0}, {{3, 1}, 0}, {{1, 2}, 1}, // top edge (y = max)
        {{1, 0}, 0},                                         // bottom edge
        {{1, 3}, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Vt2dPathContainsPoint(&c.point, p), c.inside) << c.point.x << "," << c.point.y;
    }
}

TEST_F(Paths, CopyDuplicateMorphAndInset)
{
    Vt2dPath *src = make();
    Vt2dPathRect(src, 0, 0, 1, 1);
    Vt2dPathMoveto(src, 5, 5);
    Vt2dPathCurveto(src, 6, 5, 7, 6, 7, 7);
    // Set through the head, and the loop below expects it on every sub-path of the chain.
    Vt2dPathInset(src, 0.25f);
    for (Vt2dPath *s : chain(src)) {
        EXPECT_EQ(s->inset, 0.25f);
    }

    Vt2dPath *dup = Vt2dPathDuplicate(src);
    made.push_back(dup);
    auto d = chain(dup);
    ASSERT_EQ(d.size(), 2u);
    // In the fixed form numNodes is the plain count. An editable path holds a negative number
    // there, so code that may meet both forms should use _vt2dPathNodeCount.
    EXPECT_EQ(d[0]->numNodes, 5); // fixed form
    EXPECT_EQ(d[1]->numNodes, 4);
    EXPECT_EQ(d[0]->closed, 1);
    EXPECT_EQ(d[1]->flat, 0);
    // A duplicate starts without inset, while a path read back from a chunk keeps it.
    EXPECT_EQ(d[0]->inset, 0);
    EXPECT_EQ(dup->current, d[1]);
    // A fixed path turns editable when built on.
    Vt2dPathLineto(dup, 9, 9);
    // The line was added through the head but went to the current sub-path, the second one, which
    // had 4 nodes.
    EXPECT_EQ(_vt2dPathNodeCount(d[1]), 5);
    EXPECT_LT(d[1]->numNodes, 0);

    // Morph: node-wise between two rectangles; only nodes all three have.
    Vt2dPath *a = make();
    Vt2dPath *b = make();
    Vt2dPath *m = make();
    Vt2dPathRect(a, 0, 0, 2, 2);
    Vt2dPathRect(b, 2, 4, 4, 4);
    Vt2dPathCopy(m, a);
    Vt2dPathLineto(m, 7, 7); // one node more than the others
    ASSERT_EQ(Vt2dPathMorph(m, a, b, 0.5f), m);
    const Vt2dPathNode *n = _vt2dPathNodes(m);
    // Node 2 is (2, 2) in a and (6, 8) in b, so halfway is (4, 5). Distances are blended in the
    // same way, from 4 and 8 to 6.
    EXPECT_EQ(n[2].x, 4);
    EXPECT_EQ(n[2].y, 5);
    EXPECT_EQ(n[2].distance, (4 + 8) / 2.0f);
    // Neither rectangle has a sixth node, so the extra one keeps its place.
    EXPECT_EQ(n[5].x, 7);
    Vt2dPathMorph(m, a, b, 1);
    EXPECT_EQ(std::memcmp(_vt2dPathNodes(m), _vt2dPathNodes(b), 5 * sizeof(Vt2dPathNode)), 0);
    Vt2dPath *small = make();
    Vt2dPathMoveto(small, 0, 0);
    Vt2dPathMorph(m, small, b, 0);
    EXPECT_EQ(_vt2dPathNodes(m)[0].x, 0);
    // The value 6 is left over from the morph to b before, whose node 1 is (6, 4).
    EXPECT_EQ(_vt2dPathNodes(m)[1].x, 6); // beyond the short path: unchanged
}

// Makes two sub-paths that differ in every stored property. The first is closed, flat and has an
// inset of 0.5; the second is open, has a curve and no inset, since the inset was set before it
// existed. Each has 5 nodes.
std::vector<Vt2dPath *> twoSubPaths(Vt2dPath *p)
{
    Vt2dPathRect(p, 0, 0, 3, 2);
    Vt2dPathInset(p, 0.5f);
    Vt2dPathMoveto(p, 1, 1);
    Vt2dPathCurveto(p, 2, 1, 2, 2, 1, 2);
    Vt2dPathLineto(p, 1, 1);
    return chain(p);
}

// Compares node bytes, so floats must match exactly. The form, fixed or editable, is not compared,
// and current must be the last sub-path of the chain.
void expectSameChain(Vt2dPath *got, Vt2dPath *want)
{
    auto g = chain(got), w = chain(want);
    ASSERT_EQ(g.size(), w.size());
    for (size_t i = 0; i < g.size(); i++) {
        ASSERT_EQ(_vt2dPathNodeCount(g[i]), _vt2dPathNodeCount(w[i]));
        EXPECT_EQ(std::memcmp(_vt2dPathNodes(g[i]), _vt2dPathNodes(w[i]),
                              sizeof(Vt2dPathNode) * size_t(_vt2dPathNodeCount(w[i]))),
                  0);
        EXPECT_EQ(g[i]->closed, w[i]->closed);
        EXPECT_EQ(g[i]->flat, w[i]->flat);
        EXPECT_EQ(g[i]->inset, w[i]->inset);
    }
    EXPECT_EQ(got->current, g.back());
}

VxUInt32 word(const std::vector<VxUInt8> &b, size_t at)
{
    VxUInt32 v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

TEST_F(Paths, ChunkLayoutAndRoundTrip)
{
    Vt2dPath *p = make();
    auto subs = twoSubPaths(p);
    ASSERT_EQ(_vt2dPathNodeCount(subs[1]), 5);
    // Only the last sub-path is emptied and p->current still points to it, so the move below fills
    // it again instead of adding a third.
    Vt2dPathEmpty(subs[1]); // keep the sizes of the edge case: 5 and 3 nodes
    Vt2dPathMoveto(p, 1, 1);
    Vt2dPathLineto(p, 2, 1);
    Vt2dPathLineto(p, 2, 2);
    // A sub-path takes 16 bytes of fields and 24 per node: 16 + 5 * 24 = 136 for the first and 16
    // + 3 * 24 = 88 for the second. The nested header adds 12, which gives 236. The outer header
    // is not counted, hence 248 below.
    EXPECT_EQ(Vt2dPathStreamGetSize(p), 236u);
    auto bytes = written([&](VxStream *s) { EXPECT_EQ(Vt2dPathStreamWrite(p, s), p); });
    ASSERT_EQ(bytes.size(), 248u);
    EXPECT_EQ(word(bytes, 0), 0x1a1u);
    EXPECT_EQ(word(bytes, 4), 236u);
    EXPECT_EQ(word(bytes, 8), _vxChunkStampEncode(0x35000, 0xFFFF));
    EXPECT_EQ(word(bytes, 12), 1u); // version
    EXPECT_EQ(word(bytes, 16), 5u); // nodes
    // Bit 1 means closed, 2 flat, and 4 that another sub-path follows as a nested chunk.
    EXPECT_EQ(word(bytes, 20), 1u | 2 | 4);
    EXPECT_EQ(word(bytes, 24), 0x3F000000u); // inset 0.5
    EXPECT_EQ(std::memcmp(bytes.data() + 28, _vt2dPathNodes(p), 120), 0);
    EXPECT_EQ(word(bytes, 148), 0x1a1u); // nested chunk
    EXPECT_EQ(word(bytes, 152), 88u);
    EXPECT_EQ(word(bytes, 160), 1u);
    EXPECT_EQ(word(bytes, 164), 3u);
    EXPECT_EQ(word(bytes, 168), 2u); // open, flat, last

    VxStream *in = openBytes(bytes);
    // Finding the chunk uses up its header, so the reader starts at the payload.
    ASSERT_TRUE(VxStreamFindChunk(in, 0x1a1, nullptr, nullptr));
    Vt2dPath *back = Vt2dPathStreamRead(in);
    VxStreamClose(in, nullptr);
    ASSERT_NE(back, nullptr);
    made.push_back(back);
    EXPECT_GE(back->numNodes, 0); // fixed form
    expectSameChain(back, p);

    // Into an existing path with a chain of its own.
    Vt2dPath *into = make();
    Vt2dPathRect(into, 9, 9, 1, 1);
    Vt2dPathMoveto(into, 0, 0);
    // The chain now has three sub-paths and the chunk only two, so the read must also shorten it.
    Vt2dPathMoveto(into, 0, 0);
    in = openBytes(bytes);
    VxStreamFindChunk(in, 0x1a1, nullptr, nullptr);
    EXPECT_EQ(Vt2dPathStreamReadInto(into, in), into);
    VxStreamClose(in, nullptr);
    expectSameChain(into, p);

    // A read path can be flattened in place and built on.
    Vt2dPath *curved = make();
    twoSubPaths(curved);
    auto curvedBytes = written([&](VxStream *s) { Vt2dPathStreamWrite(curved, s); });
    in = openBytes(curvedBytes);
    VxStreamFindChunk(in, 0x1a1, nullptr, nullptr);
    Vt2dPath *fixed = Vt2dPathStreamRead(in);
    VxStreamClose(in, nullptr);
    made.push_back(fixed);
    // The fixed path has to come out the same as the editable one it was written from.
    Vt2dPathFlatten(fixed);
    Vt2dPathFlatten(curved);
    expectSameChain(fixed, curved);
}

TEST_F(Paths, DamagedChunks)
{
    Vt2dPath *p = make();
    twoSubPaths(p);
    const auto good = written([&](VxStream *s) { Vt2dPathStreamWrite(p, s); });
    // Outer header, fields and the first sub-path's 5 nodes, which comes to byte 148.
    const size_t nested = 12 + 16 + 5 * 24; // offset of the nested chunk header
    struct Case {
        const char *name;
        std::vector<VxUInt8> bytes;
        int result; // 0 none, 1 empty path, 2 first sub-path only, 3 whole
    };
    auto cut = [&](size_t n) { return std::vector<VxUInt8>(good.begin(), good.begin() + n); };
    // Overwrites one word in a copy and keeps the length, so the sizes in the headers still fit.
    auto patched = [&](size_t at, VxUInt32 v) {
        auto b = good;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    // An unknown outer version gives an empty path, not null. If the nested header is missing or
    // of another type, the whole read fails, but with a proper nested header and a bad body the
    // first sub-path is kept. As a signed number 0xFFFFFFF0 is -16, and 0x7FFFFFF0 nodes of 24
    // bytes would not fit in 32 bits.
    const Case cases[] = {
        {"whole", good, 3},
        {"short header", cut(12 + 10), 0},
        {"short nodes", cut(12 + 16 + 30), 0},
        {"other version", patched(12, 2), 1},
        {"nested chunk missing", cut(nested), 0},
        {"nested chunk of another type", patched(nested, 0x1a2), 0},
        {"nested body short", cut(good.size() - 4), 2},
        {"nested version", patched(nested + 12, 7), 2},
        {"absurd node count", patched(16, 0x7FFFFFF0u), 0},
        {"count beyond 31 bits", patched(16, 0xFFFFFFF0u), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = c.bytes;
        VxStream *in = openBytes(bytes);
        ASSERT_TRUE(VxStreamFindChunk(in, 0x1a1, nullptr, nullptr));
        const long before = vxtest::MemoryCounter::live();
        Vt2dPath *got = Vt2dPathStreamRead(in);
        VxStreamClose(in, nullptr);
        vxtest::takeError();
        if (c.result == 0) {
            EXPECT_EQ(got, nullptr);
            // The first sub-path may already have been read by then, so a refusal has to free that
            // too.
            EXPECT_EQ(vxtest::MemoryCounter::live(), before);
            continue;
        }
        ASSERT_NE(got, nullptr);
        made.push_back(got);
        auto subs = chain(got);
        switch (c.result) {
        case 1:
            EXPECT_EQ(subs.size(), 1u);
            EXPECT_EQ(_vt2dPathNodeCount(got), 0);
            break;
        case 2:
            ASSERT_EQ(subs.size(), 1u);
            EXPECT_EQ(_vt2dPathNodeCount(got), 5);
            // Current must come back to the sub-path that was kept and not point to the one given
            // up.
            EXPECT_EQ(got->current, got);
            break;
        default: expectSameChain(got, p);
        }
    }
}

} // namespace

namespace {

TEST_F(Paths, OutOfMemoryRefusesNewSubPaths)
{
    // The free-list settings have to be in place before the toolkit opens, so it is closed and
    // opened again around the change.
    Vt2dClose();
    Vt2dPathSetFreeListParams(1, 0); // every record takes a new block
    ASSERT_TRUE(Vt2dOpen(camera));
    // Sets the values for later openings; the list made just now goes on with one record per
    // block.
    Vt2dPathSetFreeListParams(32, 1);
    Vt2dPath *p = make();
    ASSERT_NE(p, nullptr);
    Vt2dPathMoveto(p, 0, 0);
    // From here the next allocation fails, and -1 below turns that off again.
    vxtest::MemoryCounter::failAfter = 0;
    EXPECT_EQ(Vt2dPathCreate(), nullptr);
    // The sub-path already has a point, so this move needs a new record and cannot get one.
    EXPECT_EQ(Vt2dPathMoveto(p, 1, 1), nullptr);
    vxtest::MemoryCounter::failAfter = -1;
    vxtest::takeError();
    // The refused move must leave the chain as it was, with no half-linked sub-path and current
    // unchanged. The same call then works once memory is available.
    EXPECT_EQ(p->next, nullptr);
    EXPECT_EQ(p->current, p);
    EXPECT_EQ(Vt2dPathMoveto(p, 1, 1), p);
    EXPECT_NE(p->next, nullptr);
}

} // namespace

} // namespace twod_path_test
