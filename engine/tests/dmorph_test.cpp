/*
 * Tests morph targets that store per-vertex differences from a base geometry, and the per-atomic
 * weights and animations that apply them. A target is built by comparing full arrays with the
 * geometry's current ones, so the base has to be in place first. Rendering an atomic rewrites the
 * geometry's own arrays for that atomic's weights, which is what lets several atomics share one
 * geometry. The remaining tests run frame animations that drive the weights, and send targets
 * through the geometry's stream extension, with damaged input included.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "vpclump.h"
#include "vpdmorph.h"
#include "vpgeometry.h"
#include "worldtestsupport.h"

using namespace vxtest;

namespace {

constexpr VxUInt32 allData = vpGEOMETRYNORMALS | vpGEOMETRYPRELIT | vpGEOMETRYTEXTURED;
constexpr VxInt32 allKinds =
    vpDMORPHPOINTS | vpDMORPHNORMALS | vpDMORPHPRELIGHT | vpDMORPHTEXCOORDS;

// The shape data of a geometry's vertices.
struct Shape {
    std::vector<VxV3d> points, normals;
    std::vector<VxRGBA> colours;
    std::vector<VxTexCoords> uvs;
};

// Copies the arrays, so that editing the result leaves the geometry alone. The geometry must have
// normals, prelight colours and texture coordinates, because all of them are read.
Shape shapeOf(const VpGeometry *g)
{
    const VxInt32 n = g->numVertices;
    return {std::vector<VxV3d>(g->morphTarget[0].verts, g->morphTarget[0].verts + n),
            std::vector<VxV3d>(g->morphTarget[0].normals, g->morphTarget[0].normals + n),
            std::vector<VxRGBA>(g->preLitLum, g->preLitLum + n),
            std::vector<VxTexCoords>(g->texCoords[0], g->texCoords[0] + n)};
}

class DMorph : public WorldTest {
protected:
    // The plugin is attached through this hook because a geometry must be created with the
    // plugin's data in it.
    void registerWorldPlugins() override { ASSERT_TRUE(VpDMorphPluginAttach()); }

    // A geometry of n vertices at (v, 0, 0) with normals (0, 1, 0), colour
    // (10, 20, 30, 40) and coordinates (0, 0).
    VpGeometry *baseGeometry(VxInt32 n)
    {
        VpGeometry *g = VpGeometryCreate(n, 0, allData);
        for (VxInt32 v = 0; v < n; v++) {
            g->morphTarget[0].verts[v] = {VxReal(v), 0, 0};
            g->morphTarget[0].normals[v] = {0, 1, 0};
            g->preLitLum[v] = {10, 20, 30, 40};
            g->texCoords[0][v] = {0, 0};
        }
        return g;
    }
    // Passes full arrays with one entry per vertex; flags decides which kinds are compared, so a
    // change in an unselected kind is ignored.
    VpGeometry *setTarget(VpGeometry *g, VxInt32 index, const Shape &s, VxInt32 flags = allKinds)
    {
        return VpDMorphGeometrySetTarget(g, index, s.points.data(), s.normals.data(),
                                         s.colours.data(), s.uvs.data(), flags);
    }
};

std::vector<VxUInt8> runsOf(const VpDMorphTarget *t)
{
    return std::vector<VxUInt8>(t->runs, t->runs + t->runSize);
}

TEST_F(DMorph, TargetsKeepOnlyTheChangedVertices)
{
    struct Case {
        const char *what;
        VxInt32 numVertices;
        std::vector<VxInt32> changed; // which vertices the target moves
        std::vector<VxUInt8> runs;
    };
    std::vector<VxInt32> many;
    for (VxInt32 v = 0; v < 130; v++) {
        many.push_back(v);
    }
    // In a run byte, 0x80 marks changed vertices and the low bits give the length. A list starts
    // with a changed run, empty if need be, and one byte covers at most 126 vertices. "mixed"
    // reads as 2 changed, 1 unchanged, 1 changed, 2 unchanged, which makes 6; "identical" has an
    // empty changed run and then 126 + 126 + 48 = 300.
    const std::vector<Case> cases = {
        {"identical", 300, {}, {0x80, 126, 126, 48}},
        {"mixed", 6, {0, 1, 3}, {0x82, 1, 0x81, 2}},
        {"first unchanged", 3, {2}, {0x80, 2, 0x81}},
        {"long changed run", 131, many, {0x80 | 126, 0x80 | 4, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VpGeometry *g = baseGeometry(c.numVertices);
        Shape s = shapeOf(g);
        for (VxInt32 v : c.changed) {
            // Each kind of data changes on its own vertex pattern.
            switch (v % 4) {
            case 0: s.points[size_t(v)].y = 2; break;
            case 1: s.normals[size_t(v)].x = 1; break;
            case 2: s.colours[size_t(v)].blue = 5; break; // 30 -> 5 wraps to 231
            default: s.uvs[size_t(v)].v = .5f; break;
            }
        }
        ASSERT_EQ(VpDMorphGeometryCreateTargets(g, 1), g);
        ASSERT_EQ(setTarget(g, 0, s), g);
        const VpDMorphTarget *t = VpDMorphGeometryGetTarget(g, 0);
        EXPECT_EQ(runsOf(t), c.runs);
        // Must stop the test on a mismatch, as the loop below indexes the delta arrays by this
        // count.
        ASSERT_EQ(t->numChanged, VxInt32(c.changed.size()));
        // Four bits for the four kinds supplied. They are set even for "identical", where no
        // vertex differs.
        EXPECT_EQ(t->lockFlags, 0x1E);
        // Deltas are packed: entry k belongs to the k-th changed vertex, not to vertex k. A
        // changed vertex has an entry in each kind, with zero where that kind did not move.
        for (size_t k = 0; k < c.changed.size(); k++) {
            const VxInt32 v = c.changed[k];
            EXPECT_EQ(t->positions[k].y, v % 4 == 0 ? 2 : 0);
            EXPECT_EQ(t->normals[k].x, v % 4 == 1 ? 1 : 0);
            EXPECT_EQ(t->colours[k].blue, v % 4 == 2 ? 231 : 0);
            EXPECT_EQ(t->texCoords[k].v, v % 4 == 3 ? .5f : 0);
        }
        // Centre of the box around the target's points, radius with margin.
        const VxSphere *sphere = VpDMorphTargetGetBoundingSphere(t);
        // Unchanged vertices count towards the box too. For "mixed", x spans 0 to 5 and y spans 0
        // to 2, so the centre is (2.5, 1) and the radius is 1.001 * sqrt(6.25 + 1), about 2.695.
        EXPECT_FLOAT_EQ(sphere->centre.x, VxReal(c.numVertices - 1) / 2);
        const bool raised =
            std::any_of(c.changed.begin(), c.changed.end(), [](VxInt32 v) { return v % 4 == 0; });
        EXPECT_FLOAT_EQ(sphere->centre.y, raised ? 1 : 0);
        EXPECT_NEAR(sphere->radius,
                    1.001f * std::sqrt(sphere->centre.x * sphere->centre.x + (raised ? 1 : 0)),
                    1e-3f);
        VpGeometryDestroy(g);
    }
}

// Two atomics on one geometry: each render shows that atomic's values.
TEST_F(DMorph, SharedGeometryShowsTheAtomicBeingDrawn)
{
    VpGeometry *g = baseGeometry(3);
    Shape s = shapeOf(g);
    s.points[1] = {1, 4, 0};
    s.colours[1] = {250, 20, 30, 40}; // +240 on red
    s.uvs[2] = {1, 1};
    ASSERT_EQ(VpDMorphGeometryCreateTargets(g, 1), g);
    ASSERT_EQ(setTarget(g, 0, s), g);
    const Shape base = shapeOf(g);

    // Static because the callback below captures nothing and can reach no local variable; cleared
    // because it outlives the test body.
    static std::vector<VpAtomic *> rendered;
    rendered.clear();
    VpAtomic *atomics[2];
    for (VpAtomic *&a : atomics) {
        a = VpAtomicCreate();
        VpAtomicSetGeometry(a, g, 0);
        // Set before VpDMorphAtomicInitialise, which puts its own callback in front and passes on
        // to this one. In the other order this assignment would replace the morphing callback.
        a->renderCallBack = [](VpAtomic *atomic) {
            rendered.push_back(atomic);
            return atomic;
        };
        ASSERT_EQ(VpDMorphAtomicInitialise(a), a);
    }
    VpDMorphAtomicSetValue(atomics[0], 0, 1);
    VpDMorphAtomicSetValue(atomics[1], 0, .5f);
    struct Step {
        int atomic;
        VxReal y;
        VxUInt8 red;
        VxReal u;
    };
    // red: 10 - int(a x 240) + int(w x 240), wrapping.
    const std::vector<Step> steps = {
        {0, 4, 250, 1}, {1, 2, 130, .5f}, {1, 2, 130, .5f}, {0, 4, 250, 1}};
    for (const Step &step : steps) {
        atomics[step.atomic]->renderCallBack(atomics[step.atomic]);
        EXPECT_EQ(rendered.back(), atomics[step.atomic]);
        EXPECT_FLOAT_EQ(g->morphTarget[0].verts[1].y, step.y);
        EXPECT_EQ(g->preLitLum[1].red, step.red);
        EXPECT_FLOAT_EQ(g->texCoords[0][2].u, step.u);
        EXPECT_EQ(g->morphTarget[0].verts[0].x, base.points[0].x);
    }
    EXPECT_EQ(rendered.size(), 4u);

    // A clone starts with its own copy of the values.
    VpAtomic *clone = VpAtomicClone(atomics[1]);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(VpDMorphAtomicGetValue(clone, 0), .5f);
    VpDMorphAtomicSetValue(clone, 0, 0);
    EXPECT_EQ(VpDMorphAtomicGetValue(atomics[1], 0), .5f);
    VpAtomicDestroy(clone);
    for (VpAtomic *a : atomics) {
        VpAtomicDestroy(a);
    }
    VpGeometryDestroy(g);
}

// Handed to the loop callback through its data pointer, since the callback cannot capture.
struct LoopCount {
    int calls = 0;
};

TEST_F(DMorph, AnimationWalksFramesStopsAndLoops)
{
    VpGeometry *g = baseGeometry(2);
    ASSERT_EQ(VpDMorphGeometryCreateTargets(g, 3), g);
    VpAtomic *atomic = VpAtomicCreate();
    VpAtomicSetGeometry(atomic, g, 0);

    // Target 0 runs 0 -> 1 and stops; target 1 loops 0 -> 1 -> 0; target 2
    // has no frames.
    VpDMorphAnimFrame stopping[2] = {{0, 1, 1, 1, 1}, {1, 3, 2, .5f, -1}};
    VpDMorphAnimFrame looping[2] = {{0, 2, 1, 1, 1}, {2, 0, 1, 1, 0}};
    VpDMorphAnimTarget targets[3] = {{2, stopping}, {2, looping}, {0, nullptr}};
    const VpDMorphAnimation animation = {3, targets};
    ASSERT_EQ(VpDMorphAtomicSetAnimation(atomic, &animation), atomic);
    LoopCount loops;
    VpDMorphAtomicSetAnimLoopCallback(
        atomic,
        [](VpAtomic *a, void *data) {
            static_cast<LoopCount *>(data)->calls++;
            return a;
        },
        &loops);
    EXPECT_EQ(VpDMorphAtomicGetAnimFrame(atomic, 2), -1);

    struct Step {
        VxReal dt;
        VxInt32 frame0, frame1;
        VxReal value0, value1;
        int loops;
    };
    // Time left over is carried into the next frame: after 1.5 seconds target 0 is 0.5 into its
    // second frame, at 1 + 2 * 0.25 = 1.5. A frame is left when its time is exceeded, not when it
    // is reached, so in the fourth step target 1 stands exactly at the end of frame 1 with value
    // 0. Loops are counted when target 1 goes back to frame 0; the stop of target 0 is not a loop.
    const std::vector<Step> steps = {
        {.5f, 0, 0, .5f, 1, 0},      {1, 1, 1, 1.5f, 1, 0}, // both on their second frames
        {1, 1, 0, 2.5f, 1, 1},                              // target 1 wraps to frame 0
        {1.5f, -1, 1, 2.5f, 0, 1},                          // target 0 stops at the value it had
        {.25f, -1, 0, 2.5f, .5f, 2},
    };
    for (size_t i = 0; i < steps.size(); i++) {
        SCOPED_TRACE(i);
        const Step &s = steps[i];
        VpDMorphAtomicAddTime(atomic, s.dt);
        EXPECT_EQ(VpDMorphAtomicGetAnimFrame(atomic, 0), s.frame0);
        EXPECT_EQ(VpDMorphAtomicGetAnimFrame(atomic, 1), s.frame1);
        EXPECT_FLOAT_EQ(VpDMorphAtomicGetValue(atomic, 0), s.value0);
        EXPECT_FLOAT_EQ(VpDMorphAtomicGetValue(atomic, 1), s.value1);
        EXPECT_EQ(loops.calls, s.loops);
    }
    EXPECT_FLOAT_EQ(VpDMorphAtomicGetAnimTime(atomic), 4.25f);
    EXPECT_EQ(VpDMorphAtomicSetAnimFrameTime(atomic, 0, 1), nullptr); // stopped
    // Target 1 is in frame 0, which runs from 0 to 2 in one second, so 0.75 gives 1.5.
    EXPECT_EQ(VpDMorphAtomicSetAnimFrameTime(atomic, 1, .75f), atomic);
    EXPECT_FLOAT_EQ(VpDMorphAtomicGetValue(atomic, 1), 1.5f);

    // Zero durations and links outside the frames neither hang nor read
    // past the frames.
    VpDMorphAnimFrame stuck[2] = {{0, 1, 0, 0, 1}, {1, 0, 0, 0, 0}};
    VpDMorphAnimFrame stray[1] = {{0, 1, 1, 1, 7}};
    VpDMorphAnimTarget odd[2] = {{2, stuck}, {1, stray}};
    const VpDMorphAnimation oddAnimation = {2, odd};
    ASSERT_EQ(VpDMorphAtomicSetAnimation(atomic, &oddAnimation), atomic);
    VpDMorphAtomicAddTime(atomic, 2);
    // Link 7 lies outside the single frame and is handled as an end. Target 2 also reports -1, as
    // this animation covers two of the geometry's three targets.
    EXPECT_EQ(VpDMorphAtomicGetAnimFrame(atomic, 1), -1);
    EXPECT_EQ(VpDMorphAtomicGetAnimFrame(atomic, 2), -1);

    VpDMorphAtomicSetAnimation(atomic, nullptr);
    EXPECT_EQ(VpDMorphAtomicGetAnimation(atomic), nullptr);
    EXPECT_EQ(VpDMorphAtomicGetAnimFrame(atomic, 0), -1);
    VpAtomicDestroy(atomic);
    VpGeometryDestroy(g);
}

std::vector<VxUInt8> extensionChunk(const Bytes &payload)
{
    Bytes chunk;
    // The outer size includes the inner chunk's 12-byte header.
    chunk.header(vxID_EXTENSION, payload.size() + 12).header(0x122, payload.size()).append(payload);
    return chunk.data;
}

// Reads onto a fresh three-vertex geometry; null unless targets were read.
VpGeometry *readTargetsFrom(VxStream *s)
{
    return readGeometryExtension(s, VpGeometryCreate(3, 0, allData), [](VpGeometry *g) {
        return VpDMorphGeometryGetNumTargets(g) != 0;
    });
}

VpGeometry *readTargets(std::vector<VxUInt8> bytes)
{
    return readBytes<VpGeometry *>(std::move(bytes), readTargetsFrom);
}

TEST_F(DMorph, RoundTripsThroughTheGeometryExtension)
{
    VpGeometry *g = baseGeometry(3);
    Shape s = shapeOf(g);
    s.points[1].z = 3;
    s.colours[2].alpha = 0;
    ASSERT_EQ(VpDMorphGeometryCreateTargets(g, 2), g);
    ASSERT_EQ(setTarget(g, 0, s), g);
    // Just the colours are compared here, so the moved vertex 1 is dropped and vertex 2 alone
    // remains.
    ASSERT_EQ(setTarget(g, 1, s, vpDMORPHPRELIGHT), g);
    VpDMorphTargetSetName(VpDMorphGeometryGetTarget(g, 0), "smile");
    std::vector<VxUInt8> bytes =
        written([&](VxStream *st) { VxPluginRegistryWriteExtensionChunk(&geometryTKList, st, g); });
    // Target 0: name 6, runs 3, two vertices of 9 words; target 1: runs 3,
    // one vertex of one word.
    const size_t size = 4 + (4 + 6 + 16 + 3 + 2 * 36 + 16) + (4 + 16 + 3 + 4 + 16);
    ASSERT_EQ(bytes.size(), 24 + size);
    VpGeometry *back = readTargets(bytes);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(VpDMorphGeometryGetNumTargets(back), 2);
    for (VxInt32 i = 0; i < 2; i++) {
        const VpDMorphTarget *a = VpDMorphGeometryGetTarget(g, i);
        const VpDMorphTarget *b = VpDMorphGeometryGetTarget(back, i);
        EXPECT_EQ(b->flags, a->flags);
        EXPECT_EQ(b->lockFlags, a->lockFlags);
        EXPECT_EQ(runsOf(b), runsOf(a));
        ASSERT_EQ(b->numChanged, a->numChanged);
        EXPECT_EQ(std::memcmp(b->deltas, a->deltas, size_t(a->numChanged * 4) * (i == 0 ? 9 : 1)),
                  0);
        EXPECT_EQ(std::memcmp(&b->boundingSphere, &a->boundingSphere, 16), 0);
    }
    EXPECT_STREQ(VpDMorphTargetGetName(VpDMorphGeometryGetTarget(back, 0)), "smile");
    EXPECT_EQ(VpDMorphTargetGetName(VpDMorphGeometryGetTarget(back, 1)), nullptr);
    // Colour deltas wrap in a byte: 0 - 40 is stored as 216.
    EXPECT_EQ(VpDMorphGeometryGetTarget(back, 1)->colours[0].alpha, VxUInt8(-40));
    VpGeometryDestroy(back);
    VpGeometryDestroy(g);
}

TEST_F(DMorph, BadPayloadsFailTheRead)
{
    // One target over three vertices with vertex 1 changed in colour.
    auto target = [](VxInt32 runSize, std::initializer_list<VxUInt8> runs, VxInt32 changed) {
        Bytes b;
        // Fields in order: target count, name length, flags, lock flags, run size, changed count;
        // then the runs, the deltas and the sphere.
        b.u32(1)
            .u32(0)
            .u32(vpDMORPHPRELIGHT)
            .u32(0x8)
            .u32(VxUInt32(runSize))
            .u32(VxUInt32(changed));
        // A negative count is written to the header as it is but adds no deltas, since converting
        // it to size_t would ask for a huge fill.
        b.raw(runs).fill(4 * size_t(changed < 0 ? 0 : changed), 7).fill(16, 0);
        return b;
    };
    struct Bad {
        const char *what;
        Bytes payload;
    };
    // Each case breaks one number the reader depends on. The runs in the second add up to 0 + 1 +
    // 3 = 4 vertices where there are 3, and those in the third mark one vertex while the header
    // claims two.
    const std::vector<Bad> cases = {
        {"huge target count", Bytes().u32(0x7FFFFFFF).fill(40, 0)},
        {"runs past the vertices", target(3, {0x80, 1, 0x83}, 3)},
        {"changed count not the runs'", target(3, {0x80, 1, 0x81}, 2)},
        {"huge run list", target(0x7FFFFFF0, {0x80}, 0)},
        {"negative changed count", target(1, {0x80}, -1)},
        {"huge name", Bytes().u32(1).u32(0x7FFFFFF0).fill(40, 0)},
    };
    for (const Bad &bad : cases) {
        SCOPED_TRACE(bad.what);
        // A failed read has to free the new geometry along with any partly built targets.
        long live = MemoryCounter::live();
        EXPECT_EQ(readTargets(extensionChunk(bad.payload)), nullptr);
        EXPECT_EQ(MemoryCounter::live(), live);
        // Empties the error slot, which would otherwise hold this case's error into the next.
        takeError();
    }
    // These runs cover vertices 0 and 1 and leave out the unchanged vertex 2, so a list may end
    // before the last vertex.
    const std::vector<VxUInt8> good = extensionChunk(target(3, {0x80, 1, 0x81}, 1));
    VpGeometry *g = readTargets(good);
    ASSERT_NE(g, nullptr);
    VpGeometryDestroy(g);
    everyPrefixFails<VpGeometry>(good, readTargetsFrom,
                                 [](VpGeometry *geometry) { VpGeometryDestroy(geometry); });
}

} // namespace
