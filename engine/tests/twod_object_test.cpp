// 2D objects, scenes, shapes, brushes and fills, pick regions: the records,
// the draw order and colour transform, the geometry built from shape nodes
// and the toolkit's chunks, written and read back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "plcore/vxchunk.h"
#include "twodtestsupport.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vxobjstream.h"
#include "vxraster.h"
#include "vxtexture.h"

using namespace twodtest;
using vxtest::openBytes;
using vxtest::written;

namespace twod_object_test {
namespace {

constexpr VxRGBA kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255};

// Exact match of all four bytes, with no tolerance, so the expected colours must include the
// rounding of the code under test.
bool same(const VxRGBA &a, const VxRGBA &b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

// The brushes the fast fill was handed, by byte colour, in draw order.
std::vector<VxRGBA> filled;
// Notes only the brush's single colour, so shapes can be told apart only when their brushes are
// flat and differ. The list is a namespace variable because the hook is a plain function pointer
// that carries no data of its own.
Vt2dPath *recordFill(Vt2dPath *path, Vt2dBrush *brush)
{
    filled.push_back(brush->colour);
    return path;
}

// Draws nothing and hands the atomic back. Rendering a shape still works out its material colours,
// and these can then be read from the geometry.
VpAtomic *noDraw(VpAtomic *atomic) { return atomic; }

class Objects : public TwoDTest {
protected:
    // The base fixture is set up before the fill hook goes in, and the hook comes out before the
    // base is torn down.
    void SetUp() override
    {
        TwoDTest::SetUp();
        // The list outlives a single test, so draws recorded by an earlier one must not count
        // here.
        filled.clear();
        Vt2dPathSetFillFastFunction(recordFill);
    }
    void TearDown() override
    {
        // Leaves no pointer to the recorder behind for tests that use another fixture.
        Vt2dPathSetFillFastFunction(nullptr);
        TwoDTest::TearDown();
    }
    // Gives all four corners the same colour. The caller gets the maker's reference and has to
    // drop it with Vt2dBrushDestroy.
    static Vt2dBrush *brushOf(VxRGBA c)
    {
        Vt2dBrush *b = Vt2dBrushCreate();
        Vt2dBrushSetColours(b, &c, &c, &c, &c);
        return b;
    }
    // A node whose path is a rectangle, given a brush of one colour.
    static void addRect(Vt2dShape *shape, VxUInt32 flags, VxReal w, VxReal h, VxRGBA c)
    {
        Vt2dPath *p = Vt2dPathCreate();
        Vt2dPathRect(p, 0, 0, w, h);
        Vt2dBrush *b = brushOf(c);
        Vt2dShapeAddNode(shape, flags, p, b);
        // Drops only the maker's reference. The node took one of its own when it was added, so the
        // brush lives on with the shape. The path is not destroyed here because it now belongs to
        // the shape.
        Vt2dBrushDestroy(b);
    }
    // Bytes of a chunk written by `write`, header dropped.
    static std::vector<VxUInt8> payload(const std::function<void(VxStream *)> &write)
    {
        // The first 12 bytes are three words: chunk type, payload size and stamp. The readers
        // start right behind them, so tests that call a reader directly need the payload alone.
        std::vector<VxUInt8> bytes = written(write);
        EXPECT_GE(bytes.size(), 12u);
        return std::vector<VxUInt8>(bytes.begin() + 12, bytes.end());
    }
    // Takes the bytes by value, so the buffer exists until the stream is closed. The caller owns
    // the result, which is null when the reader refuses the data. The error is taken in either
    // case, so that a refused read does not leave one for the next check.
    template <typename T>
    static T *read(std::vector<VxUInt8> bytes, T *(*reader)(VxStream *))
    {
        VxStream *s = openBytes(bytes);
        T *got = reader(s);
        VxStreamClose(s, nullptr);
        vxtest::takeError();
        return got;
    }
};

TEST_F(Objects, NewRecordVisibilityAndColourOffset)
{
    // The three kinds go through the same checks because they share one record type and should
    // start with the same defaults.
    Vt2dObject *shapes[] = {Vt2dShapeCreate(), Vt2dPickRegionCreate(), Vt2dSceneCreate()};
    for (Vt2dObject *o : shapes) {
        SCOPED_TRACE(o->kind);
        EXPECT_EQ(Vt2dObjectGetDepth(o), 666);
        // The edit flag is masked out, so the test does not depend on which kinds start out being
        // edited. What is left must be equal for all three.
        EXPECT_EQ(o->flags & ~vt2dOBJECTFLAG_EDIT, 6u);
        EXPECT_EQ(o->matrix.flags & vxMATRIXINTERNALIDENTITY, vxMATRIXINTERNALIDENTITY);
        EXPECT_EQ(o->worldMatrix.flags & vxMATRIXINTERNALIDENTITY, vxMATRIXINTERNALIDENTITY);
        // The identity flag alone would not show that the elements were filled in, so one of the
        // diagonal is read too.
        EXPECT_EQ(o->matrix.right.x, 1.0f);
        EXPECT_EQ(o->colourMultiply.alpha, 1.0f);
        EXPECT_EQ(o->colourOffset.red, 0.0f);
    }
    Vt2dObject *o = shapes[0];
    // A value of 2 leaves the object hidden although it is not zero, so callers must pass 1 to
    // show it.
    Vt2dObjectSetVisible(o, 2);
    EXPECT_FALSE(Vt2dObjectIsVisible(o));
    Vt2dObjectSetVisible(o, 1);
    EXPECT_TRUE(Vt2dObjectIsVisible(o));
    Vt2dObjectSetColourOffset(o, 0.5f, 0.5f, 0.5f, 1.0f);
    // The setter takes offsets as fractions and stores them in byte colour units: 0.5 * 255 =
    // 127.5 and 1.0 * 255 = 255.
    EXPECT_FLOAT_EQ(o->colourOffset.red, 127.5f);
    EXPECT_FLOAT_EQ(o->colourOffset.alpha, 255.0f);
    const VxRGBAReal *first = Vt2dObjectGetColourOffset(o);
    // Two different objects give the same address, so the getter returns shared storage. Copy the
    // value before asking for another object's offset.
    EXPECT_EQ(first, Vt2dObjectGetColourOffset(shapes[1]));
    EXPECT_EQ(Vt2dObjectIsShape(o), 1);
    EXPECT_EQ(Vt2dObjectIsScene(o), 0);
    for (Vt2dObject *x : shapes) {
        Vt2dObjectDestroy(x);
    }
    // Null is accepted and gives 0.
    EXPECT_EQ(Vt2dObjectDestroy(nullptr), 0);
}

// Vertices and triangles a node adds to its set's geometry: closed square
// sub-paths of 5 points and 4 points (closing point included).
TEST_F(Objects, GeometryCountsOfFilledAndStrokedNodes)
{
    struct Case {
        VxUInt32 flags;
        std::vector<std::vector<VxV2d>> subPaths;
        VxInt32 vertices, triangles;
    };
    // These lists leave out the closing point. Vt2dPathClose adds it, because the last point
    // differs from the first, so four corners become 5 points.
    const std::vector<VxV2d> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const std::vector<VxV2d> triangle = {{3, 0}, {4, 0}, {3, 1}};
    const std::vector<VxV2d> segment = {{5, 0}, {6, 0}};
    // With flags 0 the node is stroked: 5 points with two vertices each make 10, and 4 segments
    // with two triangles each make 8. Filled, each point is one vertex, and a closed outline of n
    // points gives n - 3 triangles: 5 - 3 = 2 for the square and 4 - 3 = 1 for the triangle, so
    // both together have 9 vertices and 3 triangles.
    const Case cases[] = {
        {0, {square}, 10, 8},
        {vt2dSHAPENODE_FILLED, {square}, 5, 2},
        {vt2dSHAPENODE_FILLED, {square, triangle}, 9, 3},
        // A closed segment has 3 points and no inside: no triangles.
        {vt2dSHAPENODE_FILLED, {square, segment}, 8, 2},
    };
    for (const Case &c : cases) {
        Vt2dShape *shape = Vt2dShapeCreate();
        Vt2dPath *p = Vt2dPathCreate();
        for (const auto &sub : c.subPaths) {
            Vt2dPathMoveto(p, sub[0].x, sub[0].y);
            for (size_t i = 1; i < sub.size(); i++) {
                Vt2dPathLineto(p, sub[i].x, sub[i].y);
            }
            Vt2dPathClose(p);
        }
        Vt2dBrush *b = brushOf(kRed);
        Vt2dShapeAddNode(shape, c.flags, p, b);
        // Released before the edit ends, so the node's own reference has to keep the brush alive
        // while the geometry is made.
        Vt2dBrushDestroy(b);
        Vt2dShapeEndEdit(shape);
        const VpGeometry *g = shape->data.shape.nodeSet->geometry;
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->numVertices, c.vertices);
        EXPECT_EQ(g->numTriangles, c.triangles);
        // Picks out the square with the triangle; the square with the segment has only 2
        // triangles. Indices 0 to 4 belong to the square, whose two triangles come first, so
        // triangles[2] must start again from index 5 and not from 0. Vertex 8 repeats the start
        // point and is not expected in it.
        if (c.subPaths.size() == 2 && c.triangles == 3) {
            // The second sub-path's triangle uses vertices 5 to 7.
            VxUInt16 v[3];
            VpGeometryTriangleGetVertexIndices(g, &g->triangles[2], &v[0], &v[1], &v[2]);
            for (VxUInt16 i : v) {
                EXPECT_GE(i, 5);
                EXPECT_LE(i, 7);
            }
        }
        // A flat brush: white vertices, the colour in the material.
        ASSERT_EQ(g->matList.numMaterials, 1);
        EXPECT_TRUE(same(g->matList.materials[0]->color, kRed));
        EXPECT_TRUE(same(g->preLitLum[0], kWhite));
        Vt2dShapeDestroy(shape);
    }
}

TEST_F(Objects, Im3DFillStripAndGradientCorners)
{
    beginRecording();
    Vt2dPath *p = Vt2dPathCreate();
    Vt2dPathMoveto(p, 0, 0);
    Vt2dPathLineto(p, 1, 0);
    Vt2dPathLineto(p, 1, 1);
    Vt2dPathLineto(p, 0, 1);
    // The outline returns to its start by an explicit line, which gives the five points that the
    // strip below is worked out from.
    Vt2dPathLineto(p, 0, 0);
    Vt2dBrush *b = Vt2dBrushCreate();
    // Corners a, b, c, d at (0, 0), (1, 0), (1, 1), (0, 1).
    Vt2dBrushSetColours(b, &kRed, &kGreen, &kBlue, &kWhite);
    // Added with |= so that flags already on the brush stay set.
    b->flags |= vt2dBRUSHFLAG_GRADIENT;
    ASSERT_EQ(Vt2dPathFillIm3D(p, b), p);
    ASSERT_EQ(batches.size(), 1u);
    const std::vector<VxIm3DVertex> &v = batches[0].vertices;
    // The strip takes points from both ends of the path inwards: last, first, last but one,
    // second, middle. The last and first point coincide, so the first triangle has no area. The
    // other two, (0, 0) (0, 1) (1, 0) and (0, 1) (1, 0) (1, 1), cover the square.
    const VxReal xy[5][2] = {{0, 0}, {0, 0}, {0, 1}, {1, 0}, {1, 1}};
    // Each colour belongs to the corner at the same index above, so red comes twice for the
    // doubled start point.
    const VxRGBA colours[5] = {kRed, kRed, kWhite, kGreen, kBlue};
    // Stops the test before the loop could index past a shorter batch.
    ASSERT_EQ(v.size(), 5u);
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v[i].objVertex.x, xy[i][0]);
        EXPECT_EQ(v[i].objVertex.y, xy[i][1]);
        EXPECT_TRUE(same(v[i].colour, colours[i]));
    }
    EXPECT_EQ(batches[0].primType, VxUInt32(vxPRIMTYPETRISTRIP));
    Vt2dBrushDestroy(b);
    Vt2dPathDestroy(p);
}

TEST_F(Objects, BrushSharedByTwoNodesAndItsChunk)
{
    Vt2dBrush *b = brushOf(kGreen);
    Vt2dShape *shape = Vt2dShapeCreate();
    for (int i = 0; i < 2; i++) {
        Vt2dPath *p = Vt2dPathCreate();
        Vt2dPathRect(p, 0, 0, 2, 2);
        Vt2dShapeAddNode(shape, vt2dSHAPENODE_FILLED, p, b);
    }
    // One reference is the maker's and each of the two nodes holds another.
    EXPECT_EQ(b->refCount, 3);
    // Both calls return 0 while references remain: the count goes from 3 to 2 and then to 1.
    EXPECT_EQ(Vt2dBrushDestroy(b), 0); // the maker's
    EXPECT_EQ(Vt2dBrushDestroy(b), 0); // the first node's
    b->refCount++;                     // the first node's again, for the shape
    // The count is 2 again, one for each node. Without the increment above, the first node would
    // free the brush and the second would drop a reference to freed memory.
    Vt2dShapeDestroy(shape);

    // Textured brushes read back: a width that is not a power of two gets
    // addressing 3 both ways, 128 x 64 keeps its own.
    for (VxInt32 width : {100, 128}) {
        Vt2dBrush *t = brushOf(kBlue);
        // Textures are read back by name from the current dictionary.
        VxTexture *tex = VxTextureCreate(VxRasterCreate(width, 64, 32, vxRASTERTYPETEXTURE));
        VxTextureSetName(tex, width == 100 ? "odd" : "even");
        VxTexDictionaryAddTexture(VxTexDictionaryGetCurrent(), tex);
        // The second byte holds the addressing, here 1 both ways, and the low byte is a separate
        // setting. The value differs from the 3 that the odd width should force.
        tex->filterAddressing = 0x1102;
        Vt2dBrushSetTexture(t, tex);
        // Any value that is easily recognised will do; it shows that the width is carried through
        // the chunk.
        t->width = 3.0f;
        std::vector<VxUInt8> bytes = written([&](VxStream *s) { Vt2dBrushStreamWrite(t, s); });
        // For brushes the size function counts the 12-byte header too. For scenes, pick regions
        // and paths it gives the payload alone.
        EXPECT_EQ(bytes.size(), Vt2dBrushStreamGetSize(t));
        std::vector<VxUInt8> body(bytes.begin() + 12, bytes.end());
        Vt2dBrush *back = read(body, Vt2dBrushStreamRead);
        ASSERT_NE(back, nullptr);
        ASSERT_NE(back->texture, nullptr);
        EXPECT_EQ(back->width, 3.0f);
        EXPECT_TRUE(same(back->colour, kBlue));
        // The addressing byte holds one half-byte for each direction. Width 100 gives 0x33, while
        // 128 keeps the 0x11 from 0x1102.
        EXPECT_EQ((back->texture->filterAddressing >> 8) & 0xFF, width == 100 ? 0x33u : 0x11u);
        Vt2dBrushDestroy(back);
        Vt2dBrushDestroy(t);
    }
}

TEST_F(Objects, PickRegionHitTest)
{
    Vt2dPickRegion *r = Vt2dPickRegionCreate();
    Vt2dPathRect(Vt2dPickRegionGetPath(r), 0, 0, 10, 10);
    // Once the region has moved by (100, 50) it covers x 100 to 110 and y 50 to 60. Then in is (5,
    // 5) in the region's own space and out is (-5, 5), just left of it.
    const VxV2d in = {105, 55}, out = {95, 55}, origin = {0, 0};
    // Never updated: every point is the origin of the region's space.
    EXPECT_TRUE(Vt2dPickRegionContainsPoint(r, &out) == Vt2dPickRegionContainsPoint(r, &origin));
    Vt2dObjectTranslate(r, 100, 50);
    // The hit test uses the placement stored by the last render, so the move counts only from here
    // on. Without a parent there are no colours to pass down, hence the two nulls.
    _vt2dObjectRender(r, nullptr, nullptr);
    EXPECT_TRUE(Vt2dPickRegionContainsPoint(r, &in));
    EXPECT_FALSE(Vt2dPickRegionContainsPoint(r, &out));
    // Moved without an update: the old placement holds.
    Vt2dObjectTranslate(r, -10, 0);
    // With the new placement the region would end at x = 100 and miss the point at 105, so a hit
    // proves that the stored one was used.
    EXPECT_TRUE(Vt2dPickRegionContainsPoint(r, &in));
    Vt2dObjectSetVisible(r, 0);
    // Unlike a move, hiding takes effect at once, without a render in between.
    EXPECT_FALSE(Vt2dPickRegionContainsPoint(r, &in));
    // Written and read back: visible again, the same outline.
    Vt2dObjectSetVisible(r, 1);
    std::vector<VxUInt8> body = payload([&](VxStream *s) { Vt2dPickRegionStreamWrite(r, s); });
    EXPECT_EQ(body.size(), Vt2dPickRegionStreamGetSize(r));
    Vt2dPickRegion *back = read(body, Vt2dPickRegionStreamRead);
    ASSERT_NE(back, nullptr);
    // A region just read has no stored placement, so it needs a render before it can be tested.
    _vt2dObjectRender(back, nullptr, nullptr);
    // The two moves add up to (90, 50), and the chunk carries the matrix. In the region's space
    // this point is (5, 5).
    const VxV2d moved = {95, 55};
    EXPECT_TRUE(Vt2dPickRegionContainsPoint(back, &moved));
    Vt2dPickRegionDestroy(back);
    Vt2dPickRegionDestroy(r);
}

// A scene of three shapes, each filling with its own colour.
struct ThreeShapes {
    Vt2dScene *scene = Vt2dSceneCreate();
    // Depths go to the red, green and blue shape in that order. If kept is given, it receives the
    // pointers in order of creation, as they were before the scene's edit ended.
    ThreeShapes(VxInt32 d0, VxInt32 d1, VxInt32 d2, Vt2dShape **kept = nullptr)
    {
        const VxRGBA colours[3] = {kRed, kGreen, kBlue};
        const VxInt32 depths[3] = {d0, d1, d2};
        for (int i = 0; i < 3; i++) {
            Vt2dShape *s = Vt2dSceneCreateChildShape(scene);
            Objects_addRect(s, colours[i]);
            Vt2dObjectSetDepth(s, depths[i]);
            if (kept != nullptr) {
                kept[i] = s;
            }
        }
        Vt2dSceneEndEdit(scene);
    }
    // The shapes go with the scene, so nothing taken from it may be used after this object is
    // gone.
    ~ThreeShapes() { Vt2dSceneDestroy(scene); }
    // Builds the node itself because the fixture's addRect is protected and cannot be called from
    // here.
    static void Objects_addRect(Vt2dShape *shape, VxRGBA c)
    {
        Vt2dPath *p = Vt2dPathCreate();
        Vt2dPathRect(p, 0, 0, 1, 1);
        Vt2dBrush *b = Vt2dBrushCreate();
        Vt2dBrushSetColours(b, &c, &c, &c, &c);
        Vt2dShapeAddNode(shape, vt2dSHAPENODE_FILLED, p, b);
        Vt2dBrushDestroy(b);
    }
};

// Checks the draws since the last call and then empties the list, so consecutive calls in one test
// each judge only their own render.
void expectOrder(const std::vector<VxRGBA> &want)
{
    ASSERT_EQ(filled.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_TRUE(same(filled[i], want[i])) << "draw " << i;
    }
    filled.clear();
}

TEST_F(Objects, SceneDrawsByDepthAfterDepthChanged)
{
    Vt2dShape *made[3];
    ThreeShapes t(5, 5, 3, made);
    // Ending the edit leaves child 0 at another address than the one handed out at creation.
    // Children are therefore fetched again by index afterwards.
    EXPECT_NE(Vt2dSceneGetChild(t.scene, 0), made[0]);
    Vt2dSceneRender(t.scene);
    // The lowest depth is drawn first: blue has 3. Red and green share depth 5, and among equals
    // the one created later comes first.
    expectOrder({kBlue, kGreen, kRed});
    // A new depth waits for DepthChanged.
    Vt2dObjectSetDepth(Vt2dSceneGetChild(t.scene, 2), 9);
    Vt2dSceneRender(t.scene);
    expectOrder({kBlue, kGreen, kRed});
    Vt2dSceneDepthChanged(t.scene);
    Vt2dSceneRender(t.scene);
    // Blue went from 3 to 9 and now comes last. Green and red still have 5 and keep their order.
    expectOrder({kGreen, kRed, kBlue});
    // Hidden scenes draw nothing.
    Vt2dObjectSetVisible(t.scene, 0);
    Vt2dSceneRender(t.scene);
    // An empty list is a real check here, because the call above has cleared the earlier draws.
    expectOrder({});
}

TEST_F(Objects, EmptySceneWritesA128BytePayload)
{
    Vt2dScene *scene = Vt2dSceneCreate();
    Vt2dSceneEndEdit(scene);
    // The object header takes 120 bytes, the child count 4 and the node-set count 4. An empty
    // scene has nothing after them.
    EXPECT_EQ(Vt2dSceneStreamGetSize(scene), 128u);
    std::vector<VxUInt8> body = payload([&](VxStream *s) { Vt2dSceneStreamWrite(scene, s); });
    EXPECT_EQ(body.size(), 128u);
    Vt2dScene *back = read(body, Vt2dSceneStreamRead);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Vt2dSceneGetChildCount(back), 0);
    Vt2dSceneDestroy(back);
    Vt2dSceneDestroy(scene);
}

// Material colours drawn through the atomic: the saved colour under the
// shape's and the scene's colour transform, clamped.
TEST_F(Objects, AtomicColourTransform)
{
    struct Case {
        VxRGBAReal shapeMultiply, sceneMultiply, shapeOffset;
        VxRGBA want;
    };
    // First case: 200 * 0.5 * 1 = 100, and the alpha is 255 * 1 * 0.5 = 127.5, cut to 127. Second
    // case: the offset counts 255 times, so red is 200 + 255 = 455, clamped to 255, and green is
    // 100 - 255 = -155, clamped to 0. Blue stays at 50.
    const Case cases[] = {
        {{0.5f, 0.5f, 0.5f, 1}, {1, 1, 1, 0.5f}, {0, 0, 0, 0}, {100, 50, 25, 127}},
        {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, -1, 0, 0}, {255, 0, 50, 255}},
    };
    for (const Case &c : cases) {
        Vt2dScene *scene = Vt2dSceneCreate();
        Vt2dShape *shape = Vt2dSceneCreateChildShape(scene);
        addRect(shape, vt2dSHAPENODE_FILLED, 4, 4, {200, 100, 50, 255});
        const VxRGBAReal &m = c.shapeMultiply, &o = c.shapeOffset;
        Vt2dObjectSetColourMultiply(shape, m.red, m.green, m.blue, m.alpha);
        Vt2dObjectSetColourOffset(shape, o.red, o.green, o.blue, o.alpha);
        Vt2dShapeEndEdit(shape);
        Vt2dSceneEndEdit(scene);
        const VxRGBAReal &sm = c.sceneMultiply;
        Vt2dObjectSetColourMultiply(scene, sm.red, sm.green, sm.blue, sm.alpha);
        // Fetched again after the edits have ended, since the address from creation need not be
        // the child's any more.
        Vt2dShape *child = Vt2dSceneGetChild(scene, 0);
        VpAtomicSetRenderCallback(child->data.shape.atomic, noDraw);
        Vt2dSceneRender(scene);
        const VpGeometry *g = child->data.shape.nodeSet->geometry;
        EXPECT_TRUE(same(g->matList.materials[0]->color, c.want));
        // A copy has saved colours of its own and draws the same.
        Vt2dShape *copy = Vt2dObjectCopy(nullptr, child);
        ASSERT_NE(copy, nullptr);
        ASSERT_NE(copy->data.shape.savedColours, nullptr);
        EXPECT_NE(copy->data.shape.savedColours, child->data.shape.savedColours);
        // The copy shares the geometry and its materials. Saved colours are separate, so each
        // shape can work out its own draw colours from them.
        EXPECT_EQ(copy->data.shape.nodeSet, child->data.shape.nodeSet);
        VpAtomicSetRenderCallback(copy->data.shape.atomic, noDraw);
        // Wipes the shared material. Otherwise the colour left there by the first render would
        // pass the check even if the copy wrote nothing.
        g->matList.materials[0]->color = {0, 0, 0, 0};
        // The copy is not in the scene, so the scene's transform is passed by hand to give it the
        // same parent colours as the child had.
        _vt2dObjectRender(copy, &scene->colourMultiply, &scene->colourOffset);
        EXPECT_TRUE(same(g->matList.materials[0]->color, c.want));
        // The scene does not own the copy, so it needs its own destroy.
        Vt2dObjectDestroy(copy);
        Vt2dSceneDestroy(scene);
    }
}

// A scene of two shapes sharing a node set and a pick region, nested in a
// scene: written, read back, drawn the same and still sharing.
TEST_F(Objects, SceneRoundTripSharesNodeSets)
{
    Vt2dScene *scene = Vt2dSceneCreate();
    Vt2dShape *fill = Vt2dShapeCreate();
    addRect(fill, vt2dSHAPENODE_FILLED, 100, 60, kRed);
    Vt2dShapeEndEdit(fill);
    // Despite its name this is the same filled rectangle: a copy shares the node set of its
    // source. Only the depth set below tells the two apart.
    Vt2dShape *outline = Vt2dObjectCopy(nullptr, fill);
    Vt2dObjectSetDepth(outline, 700);
    // From here on the scene owns both shapes, and destroying it is enough.
    Vt2dSceneAddChild(scene, fill);
    Vt2dSceneAddChild(scene, outline);
    Vt2dScene *inner = Vt2dSceneCreateChildScene(scene);
    Vt2dPickRegion *r = Vt2dSceneCreateChildPickRegion(inner);
    Vt2dPathRect(Vt2dPickRegionGetPath(r), 0, 0, 10, 10);
    // The inner scene is finished before the outer one, while the pointer from its creation is
    // still in use.
    Vt2dSceneEndEdit(inner);
    Vt2dSceneEndEdit(scene);

    std::vector<VxUInt8> body = payload([&](VxStream *s) { Vt2dSceneStreamWrite(scene, s); });
    EXPECT_EQ(body.size(), Vt2dSceneStreamGetSize(scene));
    Vt2dScene *back = read(body, Vt2dSceneStreamRead);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(Vt2dSceneGetChildCount(back), 3);
    Vt2dObject *a = Vt2dSceneGetChild(back, 0);
    Vt2dObject *b = Vt2dSceneGetChild(back, 1);
    ASSERT_TRUE(Vt2dObjectIsShape(a) && Vt2dObjectIsShape(b));
    EXPECT_EQ(a->data.shape.nodeSet, b->data.shape.nodeSet);
    // One reference for each shape. A higher count would mean that the reader kept one for its own
    // table of sets and the set would never be freed.
    EXPECT_EQ(a->data.shape.nodeSet->refCount, 2);
    // The second child has depth 700 and still comes before the nested scene, so a chunk keeps the
    // children in index order.
    EXPECT_EQ(Vt2dObjectGetDepth(b), 700);
    Vt2dObject *nested = Vt2dSceneGetChild(back, 2);
    ASSERT_TRUE(Vt2dObjectIsScene(nested));
    ASSERT_EQ(Vt2dSceneGetChildCount(nested), 1);
    EXPECT_TRUE(Vt2dObjectIsPickRegion(Vt2dSceneGetChild(nested, 0)));
    // Written again, the same bytes.
    EXPECT_EQ(payload([&](VxStream *s) { Vt2dSceneStreamWrite(back, s); }), body);
    // A copy of the whole scene draws the same order.
    Vt2dScene *copy = Vt2dObjectCopy(nullptr, back);
    ASSERT_NE(copy, nullptr);
    // Copying a scene makes new children but goes on sharing their node sets.
    EXPECT_EQ(Vt2dSceneGetChild(copy, 0)->data.shape.nodeSet, a->data.shape.nodeSet);
    Vt2dSceneDestroy(copy);
    Vt2dSceneDestroy(back);
    Vt2dSceneDestroy(scene);
}

// Bad input: each read fails and leaves nothing behind.
TEST_F(Objects, BadChunksAreRefused)
{
    Vt2dScene *scene = Vt2dSceneCreate();
    Vt2dShape *shape = Vt2dSceneCreateChildShape(scene);
    addRect(shape, vt2dSHAPENODE_FILLED, 4, 4, kRed);
    Vt2dPickRegion *r = Vt2dSceneCreateChildPickRegion(scene);
    Vt2dPathRect(Vt2dPickRegionGetPath(r), 0, 0, 10, 10);
    Vt2dSceneEndEdit(scene);
    const std::vector<VxUInt8> good = payload([&](VxStream *s) { Vt2dSceneStreamWrite(scene, s); });
    // Offsets: header 120, child count, set count, the set, then the shape's
    // header and its table index.
    const size_t setBytes =
        _vt2dShapeNodeSetStreamGetSize(Vt2dSceneGetChild(scene, 0)->data.shape.nodeSet);
    // The terms are the scene's header, the two counts, the only node set and the shape's header.
    // The index of the shape's set comes right after that.
    const size_t indexAt = 120 + 4 + 4 + setBytes + 120;
    // The kind is the second word of an object header. The scene's own is at offset 4, which the
    // "kind 7" case uses.
    const size_t shapeKindAt = 120 + 4 + 4 + setBytes + 4;

    // A whole read first: the fill's scratch index buffer, kept between
    // builds, is then in place.
    Vt2dSceneDestroy(read(good, Vt2dSceneStreamRead));
    // Tries the payload cut short at its various lengths. The lambda is there to release a scene
    // should one of them be read after all.
    vxtest::everyPrefixFails<Vt2dScene>(good, Vt2dSceneStreamRead,
                                        [](Vt2dScene *s) { Vt2dSceneDestroy(s); });

    struct Case {
        const char *what;
        // Changes a fresh copy of the good payload, so the cases do not affect each other.
        std::function<void(std::vector<VxUInt8> &)> damage;
        Vt2dObject *(*reader)(VxStream *);
    };
    // Copies the four bytes with memcpy, so the offset need not be aligned for a word.
    auto put = [](std::vector<VxUInt8> &b, size_t at, VxUInt32 v) { std::memcpy(&b[at], &v, 4); };
    // One set is stored, so index 0 is the only valid one and 1 is the first past the table. The
    // child count sits at offset 120, directly after the scene's header. The two cases with an
    // empty lambda leave the bytes intact and rely on the kind not matching the reader.
    const Case cases[] = {
        {"43-byte header", [](std::vector<VxUInt8> &b) { b.resize(43); }, Vt2dSceneStreamRead},
        {"a scene read as a shape", [](std::vector<VxUInt8> &) {}, Vt2dShapeStreamRead},
        {"a scene read as a pick region", [](std::vector<VxUInt8> &) {}, Vt2dPickRegionStreamRead},
        {"kind 7", [&](std::vector<VxUInt8> &b) { put(b, 4, 7); }, Vt2dSceneStreamRead},
        {"child of kind 0", [&](std::vector<VxUInt8> &b) { put(b, shapeKindAt, 0); },
         Vt2dSceneStreamRead},
        {"node-set index past the table", [&](std::vector<VxUInt8> &b) { put(b, indexAt, 1); },
         Vt2dSceneStreamRead},
        {"huge child count", [&](std::vector<VxUInt8> &b) { put(b, 120, 0x7fffffff); },
         Vt2dSceneStreamRead},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<VxUInt8> bytes = good;
        c.damage(bytes);
        // Counted after the damaged copy has been made, so only what the read itself leaves
        // allocated can change the number.
        const long live = vxtest::MemoryCounter::live();
        EXPECT_EQ(read(bytes, c.reader), nullptr);
        EXPECT_EQ(vxtest::MemoryCounter::live(), live);
    }

    // A node without a brush is written without its brush chunk, which a
    // read needs.
    Vt2dShape *bare = Vt2dShapeCreate();
    Vt2dPath *p = Vt2dPathCreate();
    Vt2dPathRect(p, 0, 0, 1, 1);
    // A node may be added without a brush, so a shape that can be written is not always one that
    // can be read.
    Vt2dShapeAddNode(bare, vt2dSHAPENODE_FILLED, p, nullptr);
    const std::vector<VxUInt8> noBrush =
        payload([&](VxStream *s) { Vt2dShapeStreamWrite(bare, s); });
    const long live = vxtest::MemoryCounter::live();
    EXPECT_EQ(read(noBrush, Vt2dShapeStreamRead), nullptr);
    EXPECT_EQ(vxtest::MemoryCounter::live(), live);
    Vt2dShapeDestroy(bare);
    Vt2dSceneDestroy(scene);
}

// Scenes nest only so deep in a chunk.
TEST_F(Objects, NestingIsBounded)
{
    // One depth well within the limit and one beyond it. The chain holds levels + 1 scenes,
    // counting the top one.
    for (VxInt32 levels : {3, vt2dSCENEMAXDEPTH + 2}) {
        SCOPED_TRACE(levels);
        Vt2dScene *top = Vt2dSceneCreate();
        std::vector<Vt2dScene *> chain = {top};
        for (VxInt32 i = 0; i < levels; i++) {
            chain.push_back(Vt2dSceneCreateChildScene(chain.back()));
        }
        // Goes from the innermost scene outwards. Ending a scene's edit can put its children at
        // other addresses, so each pointer in the chain is used before its parent's edit ends.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            Vt2dSceneEndEdit(*it);
        }
        std::vector<VxUInt8> body = payload([&](VxStream *s) { Vt2dSceneStreamWrite(top, s); });
        Vt2dScene *back = read(body, Vt2dSceneStreamRead);
        EXPECT_EQ(back != nullptr, levels == 3);
        // For the deep chain back is null and is passed on as it is.
        Vt2dSceneDestroy(back);
        Vt2dSceneDestroy(top);
    }
}

} // namespace

} // namespace twod_object_test
