/*
 * Strokes paths with a brush and checks the band that comes out, both as immediate-mode batches
 * and as vertices and triangles written into a geometry. Each path node yields two vertices, A at
 * the even index and B at the odd one, offset along the node's join vector, and the tests compare
 * them with values worked out from the nodes. SetUp starts the recording, after which batches from
 * successive strokes add up in one shared list, so a test that strokes repeatedly clears it
 * between cases. The closing part checks the brush's corner values and reference counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "twodtestsupport.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vxraster.h"
#include "vxtexture.h"

using namespace twodtest;

namespace twod_stroke_test {
namespace {

constexpr VxReal eps = 1e-5f;

class Strokes : public TwoDTest {
protected:
    Vt2dBrush *brush = nullptr;
    std::vector<Vt2dPath *> made;

    void SetUp() override
    {
        TwoDTest::SetUp();
        brush = Vt2dBrushCreate();
        beginRecording();
    }
    void TearDown() override
    {
        for (Vt2dPath *p : made) {
            Vt2dPathDestroy(p);
        }
        if (brush != nullptr) {
            // Destroy returns 1 only for the last reference, so a test that leaves an extra one on
            // the brush fails here.
            EXPECT_EQ(Vt2dBrushDestroy(brush), 1);
        }
        // The hook is global; without the reset, a function installed by one test would still
        // answer where another expects no pipeline.
        Vt2dPathSetStrokeFastFunction(nullptr);
        TwoDTest::TearDown();
    }
    Vt2dPath *make()
    {
        made.push_back(Vt2dPathCreate());
        return made.back();
    }
    void setGradient(VxRGBA a, VxRGBA b, VxRGBA c, VxRGBA d)
    {
        Vt2dBrushSetColours(brush, &a, &b, &c, &d);
        brush->flags |= vt2dBRUSHFLAG_GRADIENT;
    }
};

bool sameColour(const VxRGBA &a, const VxRGBA &b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

TEST_F(Strokes, BandFollowsTheJoinVectors)
{
    struct Case {
        VxReal width, inset;
        // With width w and inset i the offsets are -(w + i) and w - i: for 0.2 and -0.05 that
        // gives -0.15 and 0.25. An inset moves the whole band sideways and keeps its breadth of
        // 2w.
        VxReal outer, inner; // offsets of A and B along the join vector
    };
    const Case cases[] = {
        {0.1f, 0.0f, -0.1f, 0.1f},
        {0.1f, 0.1f, -0.2f, 0.0f}, // B on the path, A 2w to the side
        {0.2f, -0.05f, -0.15f, 0.25f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.inset);
        batches.clear();
        Vt2dPath *p = make();
        Vt2dPathRect(p, 0.2f, 0.1f, 0.5f, 0.5f);
        Vt2dPathInset(p, c.inset);
        brush->width = c.width;
        ASSERT_EQ(_vt2dPathStrokeIm3D(p, brush), p);
        ASSERT_EQ(batches.size(), 1u);
        const Batch &b = batches[0];
        ASSERT_EQ(b.vertices.size(), 10u);
        EXPECT_EQ(b.primType, 4u);
        EXPECT_EQ(b.indices, (std::vector<VxUInt16>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        EXPECT_EQ(std::memcmp(&b.matrix, _vt2dCTMGetDeviceMatrix(), sizeof(VxMatrix)), 0);
        const Vt2dPathNode *n = _vt2dPathNodes(p);
        for (int k = 0; k < 5; k++) {
            SCOPED_TRACE(k);
            const VxV3d &a = b.vertices[2 * k].objVertex;
            const VxV3d &v = b.vertices[2 * k + 1].objVertex;
            // Join vectors are not unit length: at a right angle they measure sqrt(2), so the band
            // keeps its width along the straight sides. An offset of -0.1 puts A about 0.141 from
            // the corner.
            EXPECT_NEAR(a.x, n[k].x + n[k].nx * c.outer, eps);
            EXPECT_NEAR(a.y, n[k].y + n[k].ny * c.outer, eps);
            EXPECT_NEAR(v.x, n[k].x + n[k].nx * c.inner, eps);
            EXPECT_NEAR(v.y, n[k].y + n[k].ny * c.inner, eps);
            // Corners sit on the diagonal, w * sqrt(2) from the path.
            EXPECT_NEAR(std::hypot(a.x - n[k].x, a.y - n[k].y),
                        std::fabs(c.outer) * std::sqrt(2.0f), eps);
            EXPECT_EQ(a.z, 1.0f);
            EXPECT_TRUE(sameColour(b.vertices[2 * k].colour, brush->colour));
        }
    }
}

TEST_F(Strokes, LongSubPathsDrawInContinuousBatches)
{
    Vt2dPath *p = make();
    Vt2dPathMoveto(p, 0, 0);
    for (int i = 1; i < 200; i++) {
        Vt2dPathLineto(p, VxReal(i) * 0.01f, VxReal(i % 2) * 0.01f);
    }
    Vt2dPathMoveto(p, 0, 0.5f); // a second sub-path in its own strip
    Vt2dPathLineto(p, 1, 0.5f);
    Vt2dDeviceSetIm3DFlags(0x4);
    _vt2dPathStrokeIm3D(p, brush);
    ASSERT_EQ(batches.size(), 3u);
    // The first batch ends after the pairs of 127 nodes, 254 vertices. The next one repeats the
    // 127th node to keep the strip unbroken, so it holds 200 - 127 + 1 = 74 nodes, 148 vertices.
    // The second sub-path's two nodes get a batch of their own.
    EXPECT_EQ(batches[0].vertices.size(), 254u);
    EXPECT_EQ(batches[1].vertices.size(), 148u);
    EXPECT_EQ(batches[2].vertices.size(), 4u);
    EXPECT_EQ(batches[1].indices.size(), 148u);
    EXPECT_EQ(batches[1].indices[147], 147);
    EXPECT_EQ(batches[0].flags & 0x7, 0x4u);
    // The second strip starts with the 127th node's pair.
    for (int v = 0; v < 2; v++) {
        EXPECT_EQ(std::memcmp(&batches[1].vertices[v], &batches[0].vertices[252 + v],
                              sizeof(VxIm3DVertex)),
                  0);
    }
    EXPECT_NEAR(batches[1].vertices[2].objVertex.x, 1.27f, 0.2f);
}

TEST_F(Strokes, GradientAndTextureCoordinatesAlongThePath)
{
    const VxRGBA black = {0, 0, 0, 255}, white = {255, 255, 255, 255};
    const VxRGBA red = {255, 0, 0, 255}, blue = {0, 0, 255, 255};
    setGradient(red, blue, white, black); // a, b, c, d
    const VxTexCoords a = {0, 0}, b = {1, 0}, c = {1, 1}, d = {0, 1};
    Vt2dBrushSetTexCoords(brush, &a, &b, &c, &d);
    Vt2dPath *p = make();
    Vt2dPathMoveto(p, 0, 0);
    Vt2dPathLineto(p, 0.25f, 0);
    // The segments measure 0.25 and 0.75, so the middle node lies a quarter of the way along.
    // Colours and u must follow length, not node number, which would give one half; a channel
    // going from 0 to 255 reaches 63.75 there and is stored as 63.
    Vt2dPathLineto(p, 1, 0);
    _vt2dPathStrokeIm3D(p, brush);
    ASSERT_EQ(batches.size(), 1u);
    const auto &v = batches[0].vertices;
    ASSERT_EQ(v.size(), 6u);
    EXPECT_TRUE(sameColour(v[0].colour, black)); // A: the v = 1 edge, d to c
    EXPECT_TRUE(sameColour(v[4].colour, white));
    EXPECT_TRUE(sameColour(v[1].colour, red)); // B: the v = 0 edge, a to b
    EXPECT_TRUE(sameColour(v[5].colour, blue));
    EXPECT_EQ(v[2].colour.red, 63); // a quarter of the way, truncated
    EXPECT_EQ(v[3].colour.blue, 63);
    EXPECT_NEAR(v[2].u, 0.25f, eps);
    EXPECT_NEAR(v[2].v, 1, eps);
    EXPECT_NEAR(v[3].v, 0, eps);
    EXPECT_NEAR(v[5].u, 1, eps);
    // No texture: untextured raster state and no texture-coordinate flag.
    EXPECT_EQ(batches[0].flags & vxIM3D_VERTEXUV, 0u);
    // Checked first because back() on an empty vector is undefined. State 1 carries the raster, as
    // the textured test shows, and must be null here.
    ASSERT_FALSE(vxtest::TestDevice::renderStates.empty());
    EXPECT_EQ(vxtest::TestDevice::renderStates.back(), (std::pair<VxInt32, void *>{1, nullptr}));
}

TEST_F(Strokes, PointSubPathsHaveNoNaNs)
{
    setGradient({10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}, {130, 140, 150, 160});
    const VxTexCoords a = {0, 0}, b = {1, 0}, c = {1, 1}, d = {0, 1};
    Vt2dBrushSetTexCoords(brush, &a, &b, &c, &d);
    Vt2dPath *p = make();
    Vt2dPathMoveto(p, 0.5f, 0.5f);
    // Both points coincide, so the path's length is 0 and a plain division of distance by length
    // would be 0 / 0. The vertices must take the start corners instead: d's red 130 for A, a's 10
    // for B.
    Vt2dPathLineto(p, 0.5f, 0.5f);
    _vt2dPathStrokeIm3D(p, brush);
    ASSERT_EQ(batches.size(), 1u);
    for (const VxIm3DVertex &v : batches[0].vertices) {
        EXPECT_TRUE(std::isfinite(v.objVertex.x) && std::isfinite(v.u) && std::isfinite(v.v));
    }
    EXPECT_EQ(batches[0].vertices[0].colour.red, 130); // the start of the A edge
    EXPECT_EQ(batches[0].vertices[1].colour.red, 10);
}

TEST_F(Strokes, TexturedBrushSetsItsRenderStates)
{
    VxRaster *raster = VxRasterCreate(8, 8, 32, vxRASTERTYPETEXTURE);
    VxTexture *texture = VxTextureCreate(raster);
    Vt2dBrushSetTexture(brush, texture);
    VxTextureDestroy(texture); // the brush holds its own reference
    struct Case {
        // The low byte is the filter. The two hex digits above it give the addressing: in 0x3302
        // both are 3 and 3 is expected, while in 0x2306 they differ, 2 and 3, and 0 is expected.
        VxUInt32 word;
        std::uintptr_t filter, address;
    };
    for (const Case &c : {Case{0x3302, 2, 3}, Case{0x2306, 6, 0}}) {
        SCOPED_TRACE(c.word);
        texture->filterAddressing = c.word;
        vxtest::TestDevice::renderStates.clear();
        batches.clear();
        Vt2dPath *p = make();
        Vt2dPathRect(p, 0, 0, 1, 1);
        _vt2dPathStrokeIm3D(p, brush);
        const std::vector<std::pair<VxInt32, void *>> want = {
            {1, raster},
            {9, reinterpret_cast<void *>(c.filter)},
            {2, reinterpret_cast<void *>(c.address)}};
        EXPECT_EQ(vxtest::TestDevice::renderStates, want);
        ASSERT_EQ(batches.size(), 1u);
        EXPECT_EQ(batches[0].flags & vxIM3D_VERTEXUV, vxIM3D_VERTEXUV);
    }
}

TEST_F(Strokes, CurvesAreStrokedFlattenedWithTheirOwnInset)
{
    Vt2dPath *p = make();
    Vt2dPathOval(p, 0.2f, 0.2f, 0.5f, 0.3f);
    Vt2dPathInset(p, 0.05f);
    brush->width = 0.05f;
    _vt2dPathStrokeIm3D(p, brush);
    // The stroke flattens for itself and leaves the caller's path as it was, curves and all 13
    // nodes. The expected outline therefore comes from a duplicate flattened here.
    EXPECT_EQ(p->flat, 0);
    EXPECT_EQ(_vt2dPathNodeCount(p), 13);
    Vt2dPath *flat = Vt2dPathDuplicate(p);
    made.push_back(flat);
    Vt2dPathFlatten(flat);
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].vertices.size(), size_t(2 * _vt2dPathNodeCount(flat)));
    // Inset = width: the B vertices lie on the flattened outline.
    const Vt2dPathNode *n = _vt2dPathNodes(flat);
    for (int k = 0; k < _vt2dPathNodeCount(flat); k++) {
        EXPECT_NEAR(batches[0].vertices[2 * k + 1].objVertex.x, n[k].x, eps);
        EXPECT_NEAR(batches[0].vertices[2 * k + 1].objVertex.y, n[k].y, eps);
    }
}

Vt2dPath *seenPath = nullptr;
Vt2dBrush *seenBrush = nullptr;
Vt2dPath *fastStroke(Vt2dPath *path, Vt2dBrush *brush)
{
    seenPath = path;
    seenBrush = brush;
    return path;
}

TEST_F(Strokes, PublicStrokeGoesToTheFastPipeline)
{
    Vt2dPath *p = make();
    Vt2dPathRect(p, 0, 0, 1, 1);
    EXPECT_EQ(Vt2dPathStroke(p, brush), nullptr); // no pipeline installed
    Vt2dPathSetStrokeFastFunction(fastStroke);
    EXPECT_EQ(Vt2dPathStroke(p, brush), p);
    EXPECT_EQ(seenPath, p);
    EXPECT_EQ(seenBrush, brush);
    seenPath = nullptr;
    // seenPath was cleared just before, so its staying null shows that a null path is turned away
    // before the hook is called.
    EXPECT_EQ(Vt2dPathStroke(nullptr, brush), nullptr);
    EXPECT_EQ(seenPath, nullptr);
    EXPECT_EQ(_vt2dPathStrokeIm3D(nullptr, brush), nullptr);
    EXPECT_TRUE(batches.empty());
}

TEST_F(Strokes, GeometryStrokeOfARing)
{
    Vt2dPath *a = make();
    Vt2dPath *b = make();
    Vt2dPathMoveto(a, 0, 0);
    Vt2dPathLineto(a, 1, 0);
    Vt2dPathLineto(a, 1, 1);
    Vt2dPathLineto(a, 0, 1);
    Vt2dPathMoveto(b, 2, 2);
    Vt2dPathLineto(b, 3, 2);
    Vt2dPathLineto(b, 3, 3);
    a->next = b;
    b->next = a;
    brush->colour = {1, 2, 3, 4};
    // Room for 3 vertices and 2 triangles that come before the stroke's own, plus 2 * (4 + 3) = 14
    // vertices and, at two triangles per segment, 2 * (3 + 2) = 10 triangles.
    VpGeometry *g = VpGeometryCreate(3 + 14, 2 + 10, 0x6F);
    ASSERT_NE(g, nullptr);
    // Cursors in and out: the stroke starts writing at these indices and moves them past what it
    // wrote, to 17 and 12, so several strokes can fill one geometry.
    VxInt32 v = 3, t = 2;
    _vt2dPathStrokeIntoGeometry(b, brush, g, &v, &t); // starts at b's successor, a
    a->next = b->next = nullptr;
    EXPECT_EQ(v, 17);
    EXPECT_EQ(t, 12);
    ASSERT_NE(brush->material, nullptr);
    EXPECT_TRUE(sameColour(brush->material->color, {1, 2, 3, 4}));
    // a's nodes first, from vertex 3.
    EXPECT_NEAR(g->morphTarget[0].verts[3].x, 0 - _vt2dPathNodes(a)[0].nx * 0.5f, eps);
    EXPECT_NEAR(g->morphTarget[0].verts[11].x, 2 - _vt2dPathNodes(b)[0].nx * 0.5f, eps);
    // The prelit colour is white though the brush has {1, 2, 3, 4}; the plain colour travels in
    // the material.
    EXPECT_TRUE(sameColour(g->preLitLum[3], {255, 255, 255, 255}));
    VxUInt16 i0, i1, i2;
    VpGeometryTriangleGetVertexIndices(g, &g->triangles[2], &i0, &i1, &i2);
    EXPECT_EQ(std::vector<VxUInt16>({i0, i1, i2}), (std::vector<VxUInt16>{3, 4, 5}));
    // The second triangle of a segment swaps its last two indices, (4, 6, 5) and not (4, 5, 6),
    // which gives both triangles the same winding.
    VpGeometryTriangleGetVertexIndices(g, &g->triangles[3], &i0, &i1, &i2);
    EXPECT_EQ(std::vector<VxUInt16>({i0, i1, i2}), (std::vector<VxUInt16>{4, 6, 5}));
    // Triangle 8 = 2 + 6 is the first of b and uses b's vertices alone: no triangle bridges the
    // two paths.
    VpGeometryTriangleGetVertexIndices(g, &g->triangles[8], &i0, &i1, &i2);
    EXPECT_EQ(std::vector<VxUInt16>({i0, i1, i2}), (std::vector<VxUInt16>{11, 12, 13}));
    EXPECT_EQ(VpGeometryTriangleGetMaterial(g, &g->triangles[11]), brush->material);
    // The geometry and the brush each hold the material.
    EXPECT_EQ(brush->material->refCount, 2);
    VpGeometryDestroy(g);
    EXPECT_EQ(brush->material->refCount, 1);

    // A ring that emits nothing leaves the brush's material alive for the
    // next build.
    Vt2dPath *empty = make();
    empty->next = empty;
    VpGeometry *g2 = VpGeometryCreate(4, 2, 0x6F);
    v = t = 0;
    // Held to compare afterwards: a stroke that adds no vertices must neither replace the material
    // nor change its count.
    VpMaterial *kept = brush->material;
    _vt2dPathStrokeIntoGeometry(empty, brush, g2, &v, &t);
    empty->next = nullptr;
    EXPECT_EQ(v, 0);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(brush->material, kept);
    EXPECT_EQ(kept->refCount, 1);
    VpGeometryDestroy(g2);
}

TEST_F(Strokes, GeometryStrokeMakesAMaterialOnlyOnce)
{
    brush->flags |= vt2dBRUSHFLAG_GRADIENT;
    Vt2dPath *single = make();
    single->next = single;
    VxInt32 v = 0, t = 0;
    VpGeometry *g = VpGeometryCreate(2, 0, 0x6F);
    Vt2dPathMoveto(single, 0, 0); // one point: two vertices, no triangles
    _vt2dPathStrokeIntoGeometry(single, brush, g, &v, &t);
    single->next = nullptr;
    EXPECT_EQ(v, 2);
    EXPECT_EQ(t, 0);
    ASSERT_NE(brush->material, nullptr);
    EXPECT_TRUE(sameColour(brush->material->color, {255, 255, 255, 255}));
    // No triangle refers to the material, so the geometry holds no reference and the brush's is
    // the only one.
    EXPECT_EQ(brush->material->refCount, 1);
    VpGeometryDestroy(g);
}

} // namespace

namespace {

class Brushes : public TwoDTest {};

TEST_F(Brushes, CornersTextureFlagAndReferences)
{
    Vt2dBrush *b = Vt2dBrushCreate();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 0.5f);
    EXPECT_EQ(b->refCount, 1);
    EXPECT_EQ(b->flags, 0u);
    EXPECT_TRUE(sameColour(b->colour, {255, 255, 255, 255}));

    const VxRGBA same = {10, 20, 30, 40};
    Vt2dBrushSetColours(b, &same, &same, &same, &same);
    EXPECT_EQ(b->slot[0].colour.green, 20);
    EXPECT_EQ(b->slot[2].colour.alpha, 40);
    // The odd slots are not copies of a corner: with four equal corners they come out 0, while the
    // even slots hold the colour itself.
    EXPECT_EQ(b->slot[1].colour.red, 0);
    EXPECT_EQ(b->slot[3].colour.blue, 0);
    EXPECT_TRUE(sameColour(b->colour, same));

    VxRaster *raster = VxRasterCreate(8, 8, 32, vxRASTERTYPETEXTURE);
    VxTexture *texture = VxTextureCreate(raster);
    const VxTexCoords t = {0.5f, 0.5f};
    Vt2dBrushSetTexture(b, texture);
    EXPECT_EQ(texture->refCount, 2);
    EXPECT_EQ(b->flags & vt2dBRUSHFLAG_TEXCOORDS, vt2dBRUSHFLAG_TEXCOORDS);
    Vt2dBrushSetTexCoords(b, &t, &t, &t, &t); // equal corners: no coordinates
    EXPECT_EQ(b->flags & vt2dBRUSHFLAG_TEXCOORDS, 0u);
    // Setting the same texture again raises the flag that the equal corners cleared and leaves the
    // count at 2, one for the test and one for the brush.
    Vt2dBrushSetTexture(b, texture);
    EXPECT_EQ(b->flags & vt2dBRUSHFLAG_TEXCOORDS, vt2dBRUSHFLAG_TEXCOORDS);
    EXPECT_EQ(texture->refCount, 2);

    // Shared by two holders: the first release keeps it.
    b->refCount++;
    EXPECT_EQ(Vt2dBrushDestroy(b), 0);
    // Dropping the last reference returns 1 and also lets go of the texture, whose count falls
    // from 2 to 1.
    EXPECT_EQ(Vt2dBrushDestroy(b), 1);
    EXPECT_EQ(texture->refCount, 1);
    VxTextureDestroy(texture);
}

} // namespace

} // namespace twod_stroke_test
