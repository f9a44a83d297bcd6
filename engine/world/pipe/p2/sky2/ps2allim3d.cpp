// Immediate-mode 3D through the PS2 object pipes: each render sends the
// Im3D vertices through a PS2All pipe whose material pipe instances them
// into frame memory, to be transformed, clipped and lit by VU1 like an
// atomic. The one-node fast transform pipeline only records the vertices.
#include <cstddef>
#include <cstring>

#include "base/container_of.h"
#include "pipe/p2/vxim3d.h"
#include "plcore/vxengine.h"
#include "ps2allim3d.h"
#include "vxcamera.h"
#include "vxdevice.h"

namespace {

// The static records every Im3D render shares.
struct Im3DStatics {
    alignas(16) VxUInt8 header[sizeof(VpMeshHeader) + sizeof(VpMesh)];
    VpMaterial material;
    VxPs2AllInstanceArray array;
    VxResEntry *entry;
};
Im3DStatics statics{};

VpMeshHeader *staticHeader() { return reinterpret_cast<VpMeshHeader *>(statics.header); }

const VxIm3DState *stateOf(const void *renderData)
{
    return ContainerOf<VxIm3DState>(renderData, offsetof(VxIm3DState, render));
}

VxUInt32 headerFlagsOf(VxUInt32 primType)
{
    switch (primType) {
    case vxPRIMTYPELINELIST: return vpMESHHEADERLINELIST;
    case vxPRIMTYPEPOLYLINE: return vpMESHHEADERPOLYLINE;
    case vxPRIMTYPETRISTRIP: return vpMESHHEADERTRISTRIP;
    case vxPRIMTYPETRIFAN: return vpMESHHEADERTRIFAN;
    case vxPRIMTYPE6: return vpMESHHEADERPRIM6;
    default: return vpMESHHEADERTRILIST;
    }
}

VxPipelineNodeDefinition fastTransformDefinition = {
    "PS2Im3DFastTransform.csl",
    _vxPs2Im3DFastTransformBody,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    nullptr,
    0,
    nullptr,
    0,
    0,
    0,
};

} // namespace

VxPipelineNodeDefinition *VxPs2Im3DFastTransformNodeDefinition()
{
    return &fastTransformDefinition;
}

VxBool _vxPs2Im3DFastTransformBody(VxPipelineNode *, const VxPipelineNodeParam *param)
{
    auto *state = static_cast<VxIm3DState *>(param->data);
    if (state->numVertices == 0) {
        return 0;
    }
    state->render.transformWords[1] = state->vertices; // VU1 transforms them
    if ((state->render.flags & vxIM3D_VERTEXUV) == 0) {
        VxRenderStateSet(1, nullptr);
    }
    return 1;
}

void VxPs2AllIm3DSetMesh(VxIm3DRenderData *render, VxPs2AllPipeData *record)
{
    std::memset(&statics.array, 0, sizeof(statics.array));
    statics.entry = nullptr;
    statics.array.count = 1;
    statics.material.color = {255, 255, 255, 254};
    statics.material.surfaceProps = {1.0f, 1.0f, 1.0f};
    VpMeshHeader *h = staticHeader();
    h->flags =
        headerFlagsOf(render->primType) | (render->indices == nullptr ? vxPS2ALLUNINDEXED : 0);
    h->meshCount = 1;
    h->serialNumber = 0;
    h->totalIndexCount = render->numIndices;
    h->firstMeshOffset = 0;
    VpMesh *mesh = VpMeshHeaderGetMeshes(h);
    mesh->indices = render->indices;
    mesh->indexCount = render->numIndices;
    mesh->material = &statics.material;
    record->meshHeader = h;
    record->instanceArray = &statics.array;
}

void VxPs2AllIm3DSetFlags(VxPs2AllPipeData *record)
{
    record->objectFlags = vxPS2ALLALLPARTS | vxPS2ALLREBUILD;
}

void VxPs2AllIm3DGetTransform(VxIm3DRenderData *render, VxMatrix **transformSlot)
{
    VxCamera *camera = ourGlobals.currentCamera;
    if (camera == nullptr) {
        return;
    }
    if (render->matrix != nullptr) {
        VxMatrixMultiply(*transformSlot, render->matrix, &camera->viewMatrix);
    } else {
        *transformSlot = &camera->viewMatrix;
    }
}

void VxPs2AllIm3DClipTest(VxIm3DRenderData *render, VxInt32 *clipResult)
{
    *clipResult = (render->flags & vxIM3D_NOCLIP) != 0 ? 2 : 1;
}

VxBool VxPs2AllIm3DSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot)
{
    auto *render = static_cast<VxIm3DRenderData *>(record->object);
    VxPs2AllIm3DSetMesh(render, record);
    VxPs2AllIm3DSetFlags(record);
    VxPs2AllIm3DGetTransform(render, transformSlot);
    VxInt32 clip = 1;
    VxPs2AllIm3DClipTest(render, &clip);
    VxPs2AllSetPrimitiveSwitch(record, clip);
    record->modulate = 1;
    return 1;
}

VxBool VxPs2AllIm3DPostMesh(VxPs2AllPipeData *) { return 1; }

VxResEntry *VxPs2AllIm3DResEntryAlloc(VxPs2AllPipeData *record, VxResEntry **slot, VxInt32 size,
                                      VxResEntryDestroyNotify destroy)
{
    // The reservation keeps the frame memory taken next in this packet.
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, 128)) {
        return nullptr;
    }
    auto *e = static_cast<VxResEntry *>(
        _vxSkyDMAFrameAlloc(VxUInt32(size) + VxUInt32(sizeof(VxResEntry)), 0));
    if (e == nullptr) {
        return nullptr;
    }
    *e = {nullptr, nullptr, size, record->object, nullptr, destroy};
    *slot = e;
    return e;
}

VxResEntry *VxPs2AllIm3DResEntryAllocSlot(VxPs2AllPipeData *record, VxResEntry **slot, VxInt32 size,
                                          VxResEntryDestroyNotify destroy)
{
    return VxPs2AllIm3DResEntryAlloc(record, slot, size, destroy);
}

VxBool _vxPs2AllIm3DInstance(VxPs2AllPipeData *record)
{
    auto *render = static_cast<VxIm3DRenderData *>(record->object);
    const VxIm3DState *state = stateOf(render);
    auto *vertices = static_cast<const VxIm3DVertex *>(render->transformWords[1]);
    if (vertices == nullptr) {
        return 0;
    }
    VxPs2AllInstanceData *inst = VxPs2AllInstanceGetData(*record->instanceSlot);
    inst->numMorphTargets = 1;
    VxPs2AllVertexSource src;
    src.stride = sizeof(VxIm3DVertex);
    src.numVertices = state->numVertices;
    if ((render->flags & vxIM3D_VERTEXXYZ) != 0) {
        src.positions = &vertices[0].objVertex;
    }
    if ((render->flags & vxIM3D_VERTEXUV) != 0) {
        src.textured = true;
        src.uv1 = reinterpret_cast<const VxTexCoords *>(&vertices[0].u);
    }
    if ((render->flags & vxIM3D_VERTEXRGBA) != 0) {
        src.prelight = &vertices[0].colour;
    }
    if (src.positions == nullptr) {
        return 0;
    }
    const VxUInt32 flags = record->meshFlags;
    record->meshFlags &= ~VxUInt32(0x20); // no normals for Im3D vertices
    const VxBool ok = _vxPs2AllMatFill(record, src);
    record->meshFlags = flags;
    return ok;
}

// Indices past the recorded vertices fail the render rather than read past
// the caller's array.
VxBool VxPs2AllIm3DInstance(VxPs2AllPipeData *record, void **)
{
    return _vxPs2AllIm3DInstance(record);
}
