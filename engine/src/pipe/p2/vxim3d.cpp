/*
 * Draws batches of caller-supplied 3D vertices through pipelines kept in a block of the engine's
 * globals. VxIm3DTransform opens a batch by recording the vertices in the shared state and running
 * the transform pipeline. The render calls then pick a pipeline by primitive type and run it on
 * that state, as often as wanted, until VxIm3DEnd clears it. Opening the module zeroes the block,
 * so pipelines have to be installed before anything can be drawn.
 */
#include "pipe/p2/vxim3d.h"

#include <cstring>

#include "pipe/p2/vxpipeline.h"
#include "plcore/vxengine.h"
#include "vxcoremodules.h"

// The engine reserves a fixed size for the block, so a structure that outgrew it would run into
// whatever lies behind.
static_assert(sizeof(_VxIm3DModuleBlock) <= size_t(vxIM3DMODULEBLOCKSIZE));

namespace {

_VxIm3DModuleBlock *im3dBlock = nullptr;
VxInt32 im3dOpens = 0;

constexpr VxUInt32 vertexStride = sizeof(VxIm3DVertex);

// Pipeline slot of a primitive type: the slots run 3, 5, 4, 1, 2, 6.
VxInt32 slotOf(VxInt32 primType)
{
    switch (primType) {
    case vxPRIMTYPETRILIST: return 0;
    case vxPRIMTYPETRIFAN: return 1;
    case vxPRIMTYPETRISTRIP: return 2;
    case vxPRIMTYPELINELIST: return 3;
    case vxPRIMTYPEPOLYLINE: return 4;
    case vxPRIMTYPE6: return 5;
    default: return -1;
    }
}

// A non-null vertex pointer is the only mark of an open batch: VxIm3DTransform sets it and
// VxIm3DEnd clears it.
bool batchTransformed() { return im3dBlock != nullptr && im3dBlock->state.vertices != nullptr; }

// The type must already be checked, because slotOf answers -1 for an unknown one and the result is
// used as an index unchecked. Null indices mean the vertices are taken in order.
VxBool renderWith(VxInt32 primType, VxUInt16 *indices, VxUInt32 numIndices)
{
    VxIm3DRenderData &render = im3dBlock->state.render;
    render.renderPipeline = im3dBlock->renderPipelines[slotOf(primType)];
    render.primType = VxUInt32(primType);
    render.indices = indices;
    render.numIndices = numIndices;
    if (render.renderPipeline == nullptr) {
        return 0;
    }
    return VxPipelineExecute(render.renderPipeline, &render, 0) != nullptr;
}

// Draws one line or triangle from a temporary copy of the indices in the pipeline heap. The copy
// is released once the pipeline has run, whether or not it succeeded.
VxBool renderSingle(VxInt32 primType, const VxUInt16 *indices, VxUInt32 count)
{
    if (!batchTransformed()) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_IM3D35);
        return 0;
    }
    VxPipelineHeap *heap = _vxPipelineGetHeap();
    auto *array = static_cast<VxUInt16 *>(_vxPipelineHeapAlloc(heap, count * sizeof(VxUInt16)));
    if (array == nullptr) {
        return 0;
    }
    std::memcpy(array, indices, count * sizeof(VxUInt16));
    VxBool ok = renderWith(primType, array, count);
    _vxPipelineHeapFree(heap, array);
    return ok;
}

} // namespace

// The platform's hooks have nothing to do when the module opens and
// closes: the PS2 Im3D pipes are installed into the block (and taken out
// again) by the world pipelines when the world module opens and closes.
VxBool _vxIm3DPlatformOpen() { return 1; }
// A zero from either opening hook would make _vxIm3DModuleOpen undo its work and fail.
VxBool _vxIm3DPlatformOpenPipes() { return 1; }
void _vxIm3DPlatformClosePipes() {}
void _vxIm3DPlatformClose() {}

void *_vxIm3DModuleOpen(void *globals, VxInt32 offset, VxInt32 size)
{
    im3dBlock = static_cast<_VxIm3DModuleBlock *>(_vxEngineBlock(globals, offset));
    im3dOpens++;
    // Clears pipelines and batch state alike, so no batch counts as open at the start.
    std::memset(im3dBlock, 0, size_t(size));
    if (!_vxIm3DPlatformOpen() || !_vxIm3DPlatformOpenPipes()) {
        _vxIm3DPlatformClosePipes();
        _vxIm3DPlatformClose();
        im3dOpens--;
        im3dBlock = nullptr;
        return nullptr;
    }
    return globals;
}

void *_vxIm3DModuleClose(void *globals, VxInt32, VxInt32)
{
    _vxIm3DPlatformClosePipes();
    _vxIm3DPlatformClose();
    // The block pointer is dropped only with the last close, so earlier closes leave it usable.
    if (--im3dOpens == 0) {
        im3dBlock = nullptr;
    }
    return globals;
}

_VxIm3DModuleBlock *_vxIm3DModuleBlock() { return im3dBlock; }

VxIm3DState *_vxIm3DGetTransformState()
{
    return im3dBlock != nullptr ? &im3dBlock->state : nullptr;
}

void *VxIm3DTransform(void *vertices, VxUInt32 numVertices, const VxMatrix *matrix, VxUInt32 flags)
{
    // Tested before the count is narrowed to 16 bits, where 65537 would turn into 1.
    if (numVertices > VxUInt32(vxIM3DMAXVERTICES)) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_IM3DVERTEXCOUNT);
        return nullptr;
    }
    VxIm3DState &state = im3dBlock->state;
    state.numVertices = VxUInt16(numVertices);
    // The state keeps the caller's pointers to vertices and matrix, not copies of what they point
    // to.
    state.vertices = vertices;
    state.stride = vertexStride;
    state.render.flags = flags | vxIM3D_VERTEXXYZ | vxIM3D_VERTEXRGBA;
    state.render.matrix = matrix;
    if (VxPipelineExecute(im3dBlock->transformPipeline, &state, 1) == nullptr) {
        return nullptr;
    }
    return vertices;
}

VxBool VxIm3DEnd()
{
    if (!batchTransformed()) {
        return 0;
    }
    // Clears the vertex pointer along with the rest, so later render calls are refused until the
    // next transform.
    std::memset(&im3dBlock->state, 0, sizeof(VxIm3DState));
    return 1;
}

VxBool VxIm3DRenderPrimitive(VxInt32 primType)
{
    if (!batchTransformed()) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_IM3D35);
        return 0;
    }
    // Allows types 1 to 5. Type 6 has a pipeline slot that can be read and set, but it is turned
    // away here.
    if (primType < vxPRIMTYPELINELIST || primType > vxPRIMTYPETRIFAN) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_IM3D37);
        return 0;
    }
    return renderWith(primType, nullptr, im3dBlock->state.numVertices);
}

VxBool VxIm3DRenderIndexedPrimitive(VxInt32 primType, VxUInt16 *indices, VxUInt32 numIndices)
{
    if (!batchTransformed()) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_IM3D35);
        return 0;
    }
    if (primType < vxPRIMTYPELINELIST || primType > vxPRIMTYPETRIFAN) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_IM3D37);
        return 0;
    }
    if (primType == vxPRIMTYPELINELIST) {
        // Drops indices that do not complete a primitive: 5 line indices become 4, and 8 triangle
        // indices become 6 below. Strips, fans and polylines keep their count.
        numIndices &= ~1u;
    } else if (primType == vxPRIMTYPETRILIST) {
        numIndices -= numIndices % 3;
    }
    return renderWith(primType, indices, numIndices);
}

VxBool VxIm3DRenderLine(VxInt32 vert1, VxInt32 vert2)
{
    const VxUInt16 indices[2] = {VxUInt16(vert1), VxUInt16(vert2)};
    return renderSingle(vxPRIMTYPELINELIST, indices, 2);
}

VxBool VxIm3DRenderTriangle(VxInt32 vert1, VxInt32 vert2, VxInt32 vert3)
{
    const VxUInt16 indices[3] = {VxUInt16(vert1), VxUInt16(vert2), VxUInt16(vert3)};
    return renderSingle(vxPRIMTYPETRILIST, indices, 3);
}

VxPipeline *VxIm3DGetTransformPipeline() { return im3dBlock->transformPipeline; }

VxPipeline *VxIm3DSetTransformPipeline(VxPipeline *pipeline)
{
    // Null puts the default pipeline back; the answer is the pipeline now in use.
    im3dBlock->transformPipeline =
        pipeline != nullptr ? pipeline : im3dBlock->defaultTransformPipeline;
    return im3dBlock->transformPipeline;
}

VxPipeline *VxIm3DGetRenderPipeline(VxInt32 primType)
{
    VxInt32 slot = slotOf(primType);
    if (slot < 0) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_IM3D37);
        return nullptr;
    }
    return im3dBlock->renderPipelines[slot];
}

VxPipeline *VxIm3DSetRenderPipeline(VxPipeline *pipeline, VxInt32 primType)
{
    VxInt32 slot = slotOf(primType);
    if (slot < 0) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_IM3D37);
        return nullptr;
    }
    // Null restores the default of this slot alone. If that default is null too, renderWith
    // answers 0 for the type.
    im3dBlock->renderPipelines[slot] =
        pipeline != nullptr ? pipeline : im3dBlock->defaultRenderPipelines[slot];
    return im3dBlock->renderPipelines[slot];
}
