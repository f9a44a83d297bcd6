// Building a mesh header from a triangle list. Until the strip builders are
// in, a header is made of plain triangle lists: one mesh per material, the
// meshes in the order of the triangles' sort keys (raster, pipeline and
// texture ranks, then material index), each mesh's triangles in their
// original order. An installed strip method is used when strips are asked
// for.
#include <algorithm>

#include "plcore/vxengine.h"
#include "vpmesh.h"

namespace {

bool renderOrderBefore(const VpBuildTriangle *a, const VpBuildTriangle *b)
{
    if (a->rasterRank != b->rasterRank) {
        return a->rasterRank < b->rasterRank;
    }
    if (a->pipelineRank != b->pipelineRank) {
        return a->pipelineRank < b->pipelineRank;
    }
    if (a->textureRank != b->textureRank) {
        return a->textureRank < b->textureRank;
    }
    return a->matIndex < b->matIndex;
}

VpMeshHeader *buildTriangleLists(VpTriangleList *list)
{
    const VxUInt32 n = list->count;
    auto **order =
        static_cast<const VpBuildTriangle **>(_vxMalloc(sizeof(VpBuildTriangle *) * n));
    if (order == nullptr) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
        return nullptr;
    }
    for (VxUInt32 i = 0; i < n; i++) {
        order[i] = &list->triangles[i];
    }
    std::stable_sort(order, order + n, renderOrderBefore);
    VxUInt32 meshes = 0;
    for (VxUInt32 i = 0; i < n; i++) {
        if (i == 0 || order[i]->material != order[i - 1]->material) {
            meshes++;
        }
    }
    VpMeshHeader *header = VpMeshHeaderAlloc(sizeof(VpMeshHeader) + sizeof(VpMesh) * meshes +
                                             sizeof(VxUInt16) * 3 * size_t(n));
    if (header == nullptr) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
        _vxFree(order);
        return nullptr;
    }
    header->flags = vpMESHHEADERTRILIST;
    header->meshCount = VxUInt16(meshes);
    header->serialNumber = VpMeshNextSerialNumber();
    header->totalIndexCount = 3 * n;
    header->firstMeshOffset = 0;
    VpMesh *mesh = VpMeshHeaderGetMeshes(header) - 1;
    auto *index = reinterpret_cast<VxUInt16 *>(VpMeshHeaderGetMeshes(header) + meshes);
    for (VxUInt32 i = 0; i < n; i++) {
        if (i == 0 || order[i]->material != order[i - 1]->material) {
            mesh++;
            mesh->indices = index;
            mesh->indexCount = 0;
            mesh->material = order[i]->material;
        }
        for (VxUInt16 v : order[i]->vertIndex) {
            *index++ = v;
        }
        mesh->indexCount += 3;
    }
    _vxFree(order);
    return header;
}

} // namespace

VpMeshHeader *_vpMeshHeaderBuild(VpTriangleList *list, VxUInt32 flags)
{
    if (list == nullptr) {
        return nullptr;
    }
    if (list->count == 0) {
        _vpTriangleListDestroy(list);
        return &_vpMeshStatic.emptyHeader;
    }
    VpMeshHeader *header = (flags & 1) != 0 && _vpMeshStatic.stripMethod != nullptr
                               ? _vpMeshStatic.stripMethod(list, _vpMeshStatic.stripData)
                               : buildTriangleLists(list);
    if (header != nullptr) {
        _vpTriangleListDestroy(list);
    }
    return header;
}
