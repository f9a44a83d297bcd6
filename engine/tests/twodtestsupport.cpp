/*
 * Provides the 2D test fixture and records immediate mode drawing instead of rendering it. While
 * recording is on, single-node pipelines stand in for the transform and render stages: the
 * transform node appends a batch to the shared batches vector and the render node completes the
 * newest one. SetUp opens the toolkit on a fresh camera, and TearDown stops recording before
 * closing it.
 */
#include "twodtestsupport.h"

#include <cstring>

#include "pipe/p2/vxpipeline.h"
#include "pipetestsupport.h"
#include "vxframe.h"
#include "vxraster.h"

namespace twodtest {

using pipetest::nodeOf;
using pipetest::onePipe;

std::vector<Batch> batches;

namespace {

VxBool transformBody(VxPipelineNode *, const VxPipelineNodeParam *param)
{
    auto *state = static_cast<VxIm3DState *>(param->data);
    Batch b{};
    const auto *v = static_cast<const VxIm3DVertex *>(state->vertices);
    // Vertices are copied, so a batch stays readable after the drawing call's own data has gone.
    b.vertices.assign(v, v + state->numVertices);
    // Without a matrix the batch keeps the zeroed one from its initialiser.
    if (state->render.matrix != nullptr) {
        b.matrix = *state->render.matrix;
    }
    b.flags = state->render.flags;
    batches.push_back(b);
    return 1;
}

VxBool renderBody(VxPipelineNode *, const VxPipelineNodeParam *param)
{
    auto *render = static_cast<VxIm3DRenderData *>(param->data);
    // Several renders after one transform all write to the same batch, so the last primitive type
    // and the last index list win. An unindexed render leaves the indices as they were.
    if (!batches.empty()) {
        batches.back().primType = render->primType;
        if (render->indices != nullptr) {
            batches.back().indices.assign(render->indices, render->indices + render->numIndices);
        }
    }
    return 1;
}

VxPipelineNodeDefinition transformNode = nodeOf("Test2dTransform.csl", transformBody);
VxPipelineNodeDefinition renderNode = nodeOf("Test2dRender.csl", renderBody);

} // namespace

VxCamera *TwoDTest::makeCamera(VxInt32 width, VxInt32 height, VxV2d viewWindow, VxInt32 projection)
{
    VxCamera *c = VxCameraCreate();
    VxFrame *f = VxFrameCreate();
    VxCameraSetFrame(c, f);
    VxCameraSetRaster(c, VxRasterCreate(width, height, 32, vxRASTERTYPECAMERA));
    VxCameraSetViewWindow(c, &viewWindow);
    VxCameraSetProjection(c, projection);
    return c;
}

void TwoDTest::destroyCamera(VxCamera *c)
{
    // Frame and raster are fetched first, as they can't be reached through the camera once it is
    // destroyed.
    VxFrame *f = VxCameraGetFrame(c);
    VxRaster *r = c->frameBuffer;
    VxCameraSetFrame(c, nullptr);
    VxCameraDestroy(c);
    VxFrameDestroy(f);
    if (r != nullptr) {
        VxRasterDestroy(r);
    }
}

void TwoDTest::SetUp()
{
    WorldTest::SetUp();
    batches.clear();
    camera = makeCamera(640, 448, {0.5f, 0.375f}, vxPERSPECTIVE);
    ASSERT_TRUE(Vt2dOpen(camera));
}

void TwoDTest::TearDown()
{
    endRecording();
    Vt2dClose();
    destroyCamera(camera);
    WorldTest::TearDown();
}

void TwoDTest::beginRecording()
{
    transformPipe = onePipe(&transformNode);
    renderPipe = onePipe(&renderNode);
    VxIm3DSetTransformPipeline(transformPipe);
    for (VxInt32 type = 1; type <= 5; type++) {
        VxIm3DSetRenderPipeline(renderPipe, type);
    }
    // The current camera is set directly, with no camera update begun; endRecording clears it
    // again.
    ourGlobals.currentCamera = camera;
    batches.clear();
}

void TwoDTest::endRecording()
{
    // A null transformPipe means no recording is running, so TearDown can call this even if the
    // test already ended it.
    if (transformPipe == nullptr) {
        return;
    }
    VxIm3DEnd();
    for (VxInt32 type = 1; type <= 6; type++) {
        VxIm3DSetRenderPipeline(nullptr, type);
    }
    // The pipeline is unset before it is destroyed, so immediate mode isn't left pointing at freed
    // memory. The recorded batches are kept for inspection.
    VxIm3DSetTransformPipeline(nullptr);
    VxPipelineDestroy(transformPipe);
    VxPipelineDestroy(renderPipe);
    transformPipe = renderPipe = nullptr;
    ourGlobals.currentCamera = nullptr;
}

// Uses the device matrix current at the time of the call, so call it while the transform under
// test is still in place.
VxV3d toDevice(VxReal x, VxReal y, VxReal z)
{
    const VxV3d p = {x, y, z};
    VxV3d out;
    VxV3dTransformPoints(&out, &p, 1, _vt2dCTMGetDeviceMatrix());
    return out;
}

} // namespace twodtest
