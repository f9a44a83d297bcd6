/*
 * Tests immediate-mode drawing: a batch of vertices is transformed once and then drawn by any
 * number of render calls until it is ended. Two small pipeline nodes stand in for a platform: one
 * writes transformed positions to the pipeline heap, the other reads them back and records what it
 * was given in a global list. The tests compare those records with expected types, indices and
 * positions, and cover errors, pipeline slots and heap use. Render calls need an open batch, and
 * the heap array lives only as long as that batch, so the records hold copies.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pipe/p2/vxim3d.h"
#include "pipe/p2/vxpipeline.h"
#include "plcore/vxmatrix.h"
#include "pipetestsupport.h"
#include "testsupport.h"

using namespace vxtest;
using pipetest::nodeOf;
using pipetest::onePipe;

namespace im3d_test {
namespace {

// What one run of the render node saw. The pipeline and matrix pointers are kept for comparing
// addresses, while indices and positions are copied out of memory that the next batch reuses.
struct Capture {
    VxPipeline *pipeline;
    VxUInt32 primType;
    VxUInt32 flags;
    const VxMatrix *matrix;
    bool indexed;
    std::vector<VxUInt32> indices;
    std::vector<VxV3d> positions; // transformed, one per index
};
std::vector<Capture> captures;

// The test platform's transform: positions through the matrix into a heap
// array whose address goes into the second transform word.
VxBool transformBody(VxPipelineNode *, const VxPipelineNodeParam *param)
{
    auto *state = static_cast<VxIm3DState *>(param->data);
    // An empty batch makes the node fail, which the heap test uses to provoke a failing transform.
    if (state->numVertices == 0) {
        return 0;
    }
    auto *out =
        static_cast<VxV3d *>(_vxPipelineHeapAlloc(param->heap, state->numVertices * sizeof(VxV3d)));
    if (out == nullptr) {
        return 0;
    }
    const auto *bytes = static_cast<const VxUInt8 *>(state->vertices);
    for (VxUInt32 i = 0; i < state->numVertices; i++) {
        VxV3d p;
        // Steps by the caller's stride and takes the position from the start of the vertex.
        // Copying avoids any demand on the alignment of the vertex data.
        std::memcpy(&p, bytes + size_t(i) * state->stride, sizeof(p));
        if (state->render.matrix != nullptr) {
            VxV3dTransformPoints(&out[i], &p, 1, state->render.matrix);
        } else {
            out[i] = p;
        }
    }
    state->render.transformWords[1] = out;
    return 1;
}

// Runs for each render call and relies on the transform node having left its array in the second
// transform word.
VxBool renderBody(VxPipelineNode *, const VxPipelineNodeParam *param)
{
    auto *render = static_cast<VxIm3DRenderData *>(param->data);
    Capture c{render->renderPipeline,
              render->primType,
              render->flags,
              render->matrix,
              render->indices != nullptr,
              {},
              {}};
    auto *transformed = static_cast<VxV3d *>(render->transformWords[1]);
    for (VxUInt32 i = 0; i < render->numIndices; i++) {
        // Without an index array the vertices are used in order, so the record always has explicit
        // indices and both kinds of call can be compared alike.
        VxUInt32 index = render->indices != nullptr ? render->indices[i] : i;
        c.indices.push_back(index);
        c.positions.push_back(transformed[index]);
    }
    captures.push_back(c);
    return 1;
}

VxPipelineNodeDefinition transformNode = nodeOf("TestIm3DTransform.csl", transformBody);
VxPipelineNodeDefinition renderNode = nodeOf("TestIm3DRender.csl", renderBody);

// Installs one transform pipeline and two render pipelines, one for lines and one for triangles,
// so that a record shows which group a primitive type was sent to. Type 6 is left without a
// pipeline.
class Im3DTest : public EngineTest {
protected:
    VxPipeline *transformPipe = nullptr;
    VxPipeline *trianglePipe = nullptr;
    VxPipeline *linePipe = nullptr;
    VxMatrix matrix{};
    std::vector<VxIm3DVertex> vertices;

    void SetUp() override
    {
        EngineTest::SetUp();
        // The list is global and would otherwise carry records over from an earlier test.
        captures.clear();
        transformPipe = onePipe(&transformNode);
        trianglePipe = onePipe(&renderNode);
        linePipe = onePipe(&renderNode);
        EXPECT_EQ(VxIm3DSetTransformPipeline(transformPipe), transformPipe);
        for (VxInt32 type : {3, 4, 5}) {
            EXPECT_EQ(VxIm3DSetRenderPipeline(trianglePipe, type), trianglePipe);
        }
        for (VxInt32 type : {1, 2}) {
            EXPECT_EQ(VxIm3DSetRenderPipeline(linePipe, type), linePipe);
        }
        // Scale by 2, then move by (10, 20, 30).
        VxMatrixSetIdentity(&matrix);
        matrix.right.x = 2;
        matrix.up.y = 2;
        matrix.at.z = 2;
        matrix.pos = {10, 20, 30};
        // The fields were changed by hand after SetIdentity, so the flags it left no longer
        // describe the matrix.
        matrix.flags = 0;
        for (int i = 0; i < 6; i++) {
            VxIm3DVertex v{};
            // Each vertex has its own position, so a wrong index shows up as a wrong point. Vertex
            // 2 is (2, -2, 6) and becomes (14, 16, 42).
            v.objVertex = {VxReal(i), VxReal(-i), VxReal(i * 3)};
            vertices.push_back(v);
        }
    }
    void TearDown() override
    {
        // Ends a batch a test may have left open. The slots are reset next, before the pipelines
        // are destroyed, so that none keeps a pointer to a freed pipeline.
        VxIm3DEnd();
        for (VxInt32 type = 1; type <= 6; type++) {
            VxIm3DSetRenderPipeline(nullptr, type);
        }
        VxIm3DSetTransformPipeline(nullptr);
        for (VxPipeline *p : {transformPipe, trianglePipe, linePipe}) {
            VxPipelineDestroy(p);
        }
        EngineTest::TearDown();
    }
    // Works out the expected point separately from the matrix code under test.
    VxV3d transformed(VxUInt32 index) const
    {
        const VxV3d &p = vertices[index].objVertex;
        return {p.x * 2 + 10, p.y * 2 + 20, p.z * 2 + 30};
    }
};

// One render call and the record it should leave. The type is ignored for single lines and
// triangles, which are expected to arrive as types 1 and 3 with an index array.
struct RenderCase {
    const char *name;
    int kind; // 0 primitive, 1 indexed, 2 line, 3 triangle
    VxInt32 type;
    std::vector<VxUInt16> indices; // indexed: the caller's; line/triangle: arguments
    VxUInt32 wantType;
    std::vector<VxUInt32> wantIndices;
    bool wantIndexed;
};

TEST_F(Im3DTest, PrimitivesReachTheirPipelineTransformed)
{
    // Calls without indices draw the whole batch of six vertices.
    const std::vector<VxUInt32> all = {0, 1, 2, 3, 4, 5};
    const RenderCase cases[] = {
        {"line list", 0, 1, {}, 1, all, false},
        {"polyline", 0, 2, {}, 2, all, false},
        {"triangle list", 0, 3, {}, 3, all, false},
        {"triangle strip", 0, 4, {}, 4, all, false},
        {"triangle fan", 0, 5, {}, 5, all, false},
        {"indexed triangles: 7 -> 6", 1, 3, {5, 4, 3, 2, 1, 0, 5}, 3, {5, 4, 3, 2, 1, 0}, true},
        {"indexed lines: 5 -> 4", 1, 1, {0, 5, 1, 4, 2}, 1, {0, 5, 1, 4}, true},
        {"indexed strip keeps 5", 1, 4, {0, 1, 2, 3, 4}, 4, {0, 1, 2, 3, 4}, true},
        {"indexed fan keeps 4", 1, 5, {0, 2, 3, 4}, 5, {0, 2, 3, 4}, true},
        {"indexed polyline keeps 3", 1, 2, {3, 2, 1}, 2, {3, 2, 1}, true},
        {"single line", 2, 0, {2, 0}, 1, {2, 0}, true},
        {"single triangle", 3, 0, {0, 1, 5}, 3, {0, 1, 5}, true},
    };
    // A single transform serves every case below, which shows that rendering does not use up the
    // batch.
    ASSERT_EQ(VxIm3DTransform(vertices.data(), 6, &matrix, vxIM3D_VERTEXUV), vertices.data());
    const VxIm3DState *state = _vxIm3DGetTransformState();
    EXPECT_EQ(state->numVertices, 6);
    EXPECT_EQ(state->stride, 36u);
    for (const RenderCase &c : cases) {
        SCOPED_TRACE(c.name);
        captures.clear();
        // A copy is needed because the case is const while the call gets a plain pointer to the
        // indices. Lists drop an incomplete last primitive: 7 indices make two triangles and use
        // 6, 5 make two lines and use 4. Strips, fans and polylines keep them all.
        std::vector<VxUInt16> indices = c.indices;
        VxBool ok = 0;
        switch (c.kind) {
        case 0: ok = VxIm3DRenderPrimitive(c.type); break;
        case 1:
            ok = VxIm3DRenderIndexedPrimitive(c.type, indices.data(), VxUInt32(indices.size()));
            break;
        case 2: ok = VxIm3DRenderLine(indices[0], indices[1]); break;
        default: ok = VxIm3DRenderTriangle(indices[0], indices[1], indices[2]); break;
        }
        ASSERT_TRUE(ok);
        ASSERT_EQ(captures.size(), 1u);
        const Capture &got = captures[0];
        EXPECT_EQ(got.primType, c.wantType);
        EXPECT_EQ(got.pipeline, c.wantType <= 2 ? linePipe : trianglePipe);
        EXPECT_EQ(got.flags, 0x19u);
        EXPECT_EQ(got.matrix, &matrix);
        EXPECT_EQ(got.indexed, c.wantIndexed);
        EXPECT_EQ(got.indices, c.wantIndices);
        ASSERT_EQ(got.positions.size(), c.wantIndices.size());
        for (size_t i = 0; i < got.positions.size(); i++) {
            VxV3d want = transformed(c.wantIndices[i]);
            EXPECT_FLOAT_EQ(got.positions[i].x, want.x);
            EXPECT_FLOAT_EQ(got.positions[i].y, want.y);
            EXPECT_FLOAT_EQ(got.positions[i].z, want.z);
        }
    }
    EXPECT_TRUE(noError(takeError()));
    EXPECT_TRUE(VxIm3DEnd());
    EXPECT_EQ(_vxIm3DGetTransformState()->vertices, nullptr);
    // The batch is already gone, so ending it a second time reports failure.
    EXPECT_FALSE(VxIm3DEnd());
}

TEST_F(Im3DTest, RenderErrors)
{
    VxUInt16 indices[3] = {0, 1, 2};
    struct ErrorCase {
        const char *name;
        bool transformed;
        // The cases use lambdas without captures, which convert to plain function pointers. The
        // index array is passed in for that reason.
        VxBool (*call)(VxUInt16 *);
        VxInt32 code;
    };
    const ErrorCase cases[] = {
        {"primitive without batch", false, [](VxUInt16 *) { return VxIm3DRenderPrimitive(1); },
         VX_ECORE_IM3D35},
        {"indexed without batch", false,
         [](VxUInt16 *i) { return VxIm3DRenderIndexedPrimitive(3, i, 3); }, VX_ECORE_IM3D35},
        {"line without batch", false, [](VxUInt16 *) { return VxIm3DRenderLine(0, 1); },
         VX_ECORE_IM3D35},
        {"triangle without batch", false, [](VxUInt16 *) { return VxIm3DRenderTriangle(0, 1, 2); },
         VX_ECORE_IM3D35},
        {"type 6", true, [](VxUInt16 *) { return VxIm3DRenderPrimitive(6); }, VX_ECORE_IM3D37},
        {"type 0 indexed", true, [](VxUInt16 *i) { return VxIm3DRenderIndexedPrimitive(0, i, 3); },
         VX_ECORE_IM3D37},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Closes the batch of the previous case, so the cases without a batch really have none.
        // Errors and records are cleared afterwards, leaving only what the call itself produces.
        VxIm3DEnd();
        if (c.transformed) {
            ASSERT_NE(VxIm3DTransform(vertices.data(), 6, nullptr, 0), nullptr);
        }
        takeError();
        captures.clear();
        EXPECT_FALSE(c.call(indices));
        VxError e = takeError();
        EXPECT_EQ(e.sourceId, vxMODULE_CORE);
        EXPECT_EQ(e.code, c.code);
        EXPECT_TRUE(captures.empty());
    }

    // More than 65536 vertices: no batch.
    VxIm3DEnd();
    // Only six vertices exist, so the count has to be refused before any are read. Indices have 16
    // bits and reach 65535, which is where a limit of 65536 vertices comes from.
    EXPECT_EQ(VxIm3DTransform(vertices.data(), 65537, nullptr, 0), nullptr);
    VxError e = takeError();
    EXPECT_EQ(e.code, VX_ECORE_IM3DVERTEXCOUNT);
    EXPECT_FALSE(VxIm3DEnd());

    // A type without a render pipeline renders nothing and posts nothing.
    ASSERT_NE(VxIm3DTransform(vertices.data(), 6, nullptr, 0), nullptr);
    VxIm3DSetRenderPipeline(nullptr, 5);
    EXPECT_FALSE(VxIm3DRenderPrimitive(5));
    EXPECT_TRUE(noError(takeError()));
}

// Checks how primitive types map to slots, and what getting and setting do at the edges of the
// valid range.
TEST_F(Im3DTest, PipelineSlots)
{
    _VxIm3DModuleBlock *block = _vxIm3DModuleBlock();
    ASSERT_NE(block, nullptr);
    // Slots run triangle list, fan, strip, line list, polyline, type 6.
    EXPECT_EQ(block->renderPipelines[0], trianglePipe);
    EXPECT_EQ(block->renderPipelines[3], linePipe);
    // Type 6 is valid but has no pipeline yet, so null comes back without an error. Type 7 is out
    // of range and gives null with one.
    EXPECT_EQ(VxIm3DGetRenderPipeline(6), nullptr);
    EXPECT_TRUE(noError(takeError()));
    EXPECT_EQ(VxIm3DSetRenderPipeline(linePipe, 6), linePipe);
    EXPECT_EQ(VxIm3DGetRenderPipeline(6), linePipe);
    EXPECT_EQ(block->renderPipelines[5], linePipe);
    EXPECT_EQ(VxIm3DGetRenderPipeline(7), nullptr);
    EXPECT_EQ(takeError().code, VX_ECORE_IM3D37);
    EXPECT_EQ(VxIm3DSetRenderPipeline(linePipe, 0), nullptr);
    EXPECT_EQ(takeError().code, VX_ECORE_IM3D37);

    // Null restores the platform's default.
    block->defaultRenderPipelines[0] = linePipe;
    block->defaultTransformPipeline = trianglePipe;
    EXPECT_EQ(VxIm3DSetRenderPipeline(nullptr, 3), linePipe);
    EXPECT_EQ(VxIm3DGetRenderPipeline(3), linePipe);
    EXPECT_EQ(VxIm3DSetTransformPipeline(nullptr), trianglePipe);
    EXPECT_EQ(VxIm3DGetTransformPipeline(), trianglePipe);
    // The defaults point at the fixture's own pipelines. They are cleared here so that TearDown's
    // resets put null into the slots and not a pipeline it is about to destroy.
    block->defaultRenderPipelines[0] = nullptr;
    block->defaultTransformPipeline = nullptr;
}

TEST_F(Im3DTest, HeapUseOfBatchesAndSingles)
{
    VxPipelineHeap *heap = _vxPipelineGetHeap();
    // Leaves something in the heap for the transform to throw away. If it stayed, the free size
    // checked below would be smaller.
    ASSERT_NE(_vxPipelineHeapAlloc(heap, 500), nullptr);
    ASSERT_NE(VxIm3DTransform(vertices.data(), 6, &matrix, 0), nullptr);
    // The transform emptied the heap first: only its own array is taken.
    ASSERT_EQ(heap->freeCount, 1u);
    VxUInt32 freeBefore = heap->freeTable[0].size;
    EXPECT_EQ(freeBefore, heap->chunks->dataSize - 96 - (96 + 32)); // 72 bytes -> 96
    // A single line or triangle takes its small index array from the heap and returns it after
    // rendering. The free size has to match again, or repeated singles would eat up the heap
    // within one batch.
    EXPECT_TRUE(VxIm3DRenderLine(1, 2));
    EXPECT_TRUE(VxIm3DRenderTriangle(3, 4, 5));
    ASSERT_EQ(heap->freeCount, 1u);
    EXPECT_EQ(heap->freeTable[0].size, freeBefore); // the index arrays went back

    // A failing transform returns null but keeps the batch until the end.
    EXPECT_EQ(VxIm3DTransform(vertices.data(), 0, nullptr, 0), nullptr);
    EXPECT_NE(_vxIm3DGetTransformState()->vertices, nullptr);
    EXPECT_TRUE(VxIm3DEnd());

    // Singles fail when the heap cannot give their indices.
    ASSERT_NE(VxIm3DTransform(vertices.data(), 6, nullptr, 0), nullptr);
    // Takes the last free block at its full size until the table is empty, so no room is left for
    // even two indices.
    while (heap->freeCount > 0) {
        ASSERT_NE(_vxPipelineHeapAlloc(heap, heap->freeTable[heap->freeCount - 1].size), nullptr);
    }
    // Forces the next allocation to fail, so the full heap cannot get more memory either. It is
    // switched off again before TearDown.
    MemoryCounter::failAfter = 0;
    captures.clear();
    EXPECT_FALSE(VxIm3DRenderLine(0, 1));
    EXPECT_TRUE(captures.empty());
    MemoryCounter::failAfter = -1;
    takeError();
}

} // namespace

} // namespace im3d_test
