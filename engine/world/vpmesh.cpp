/*
 * Keeps the storage behind meshes: headers allocated in one block with their mesh records and
 * 16-bit indices, the triangle lists used while building, and the payload of the mesh chunk. The
 * size, write and read functions all ask hasIndexData about the owner, so its type and flags must
 * be the same on both sides of a stream and be set before the read. VpMaterialRanks numbers the
 * textures, rasters and pipelines it meets and passes the ranks on to the triangle list. The
 * serial counter and the primitive tables live in the engine block, while one free list of
 * triangle lists serves all opens of the module.
 */
#include "vpmesh.h"

#include <cstring>

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxpayload.h"
#include "vpmaterial.h"
#include "vxtexture.h"
#include "vpworldpriv.h"
#include "vxframe.h"

using namespace vpworld;

// The zeroed header is the shared one for builds without triangles. It lies in static memory, so
// it must never reach VpMeshHeaderFree.
VpMeshStatic _vpMeshStatic = {{0, 0, 0, 0, 0}, VpMeshStripGreedyKeepWinding, nullptr};

namespace {

VxInt32 meshBlockOffset = -1;
VxInt32 meshModuleOpens = 0;
VxFreeList triangleListRecord;
// Made by the first module open and destroyed by the last close, so no triangle list may outlive
// that.
VxFreeList *triangleLists = nullptr;

constexpr VxInt32 triangleListsPerBlock = 50;

// Object types whose meshes carry their own index data unless native.
constexpr VxUInt8 ownerTypeWorld = 7;
constexpr VxUInt8 ownerTypeGeometry = 8;
constexpr VxUInt32 ownerFlagNative = 0x01000000;

// Geometries and worlds both keep their flags word right after the object
// header.
struct MeshOwner {
    VxObject object;
    VxUInt32 flags;
};

// Reads the owner through the layout its type and flags share. An owner of another type, or one
// flagged native, has mesh records in the stream but no indices.
bool hasIndexData(const void *owner)
{
    const auto *o = static_cast<const MeshOwner *>(owner);
    return (o->object.type == ownerTypeGeometry || o->object.type == ownerTypeWorld) &&
           (o->flags & ownerFlagNative) == 0;
}

// Indices travel through a staging buffer of 256 32-bit values.
constexpr VxUInt32 stagingCount = 256;

} // namespace

_VpMeshModuleBlock *_vpMeshModuleBlock()
{
    return _vxEngineBlockAs<_VpMeshModuleBlock>(meshBlockOffset);
}

void *_vpMeshModuleOpen(void *globals, VxInt32 offset, VxInt32)
{
    // Further opens reuse the free list. If creating it fails, the count and the block are left
    // alone.
    if (meshModuleOpens == 0) {
        triangleLists =
            VxFreeListCreatePreallocated(sizeof(VpTriangleList), triangleListsPerBlock,
                                         alignof(VpTriangleList), 1, &triangleListRecord);
        if (triangleLists == nullptr) {
            return nullptr;
        }
    }
    meshBlockOffset = offset;
    auto *b = static_cast<_VpMeshModuleBlock *>(_vxEngineBlock(globals, offset));
    // Flag values and primitive numbers without an entry below stay 0 in both tables.
    std::memset(b, 0, sizeof(*b));
    // The two tables are inverses of each other: a triangle list maps to 3 and 3 maps back to it.
    // A new kind needs an entry in both.
    b->meshFlagsToPrimType[vpMESHHEADERTRILIST] = 3;
    b->meshFlagsToPrimType[vpMESHHEADERTRISTRIP] = 4;
    b->meshFlagsToPrimType[vpMESHHEADERTRIFAN] = 5;
    b->meshFlagsToPrimType[vpMESHHEADERLINELIST] = 1;
    b->meshFlagsToPrimType[vpMESHHEADERPOLYLINE] = 2;
    b->meshFlagsToPrimType[vpMESHHEADERPRIM6] = 6;
    b->primTypeToMeshFlags[1] = vpMESHHEADERLINELIST;
    b->primTypeToMeshFlags[2] = vpMESHHEADERPOLYLINE;
    b->primTypeToMeshFlags[3] = vpMESHHEADERTRILIST;
    b->primTypeToMeshFlags[4] = vpMESHHEADERTRISTRIP;
    b->primTypeToMeshFlags[5] = vpMESHHEADERTRIFAN;
    b->primTypeToMeshFlags[6] = vpMESHHEADERPRIM6;
    // Starting at 1 keeps the first headers apart from the shared empty one, whose serial number
    // is 0.
    b->nextSerialNum = 1;
    meshModuleOpens++;
    return globals;
}

void *_vpMeshModuleClose(void *globals, VxInt32, VxInt32)
{
    if (--meshModuleOpens == 0 && triangleLists != nullptr) {
        VxFreeListDestroy(triangleLists);
        triangleLists = nullptr;
    }
    return globals;
}

VxUInt16 VpMeshNextSerialNumber()
{
    _VpMeshModuleBlock *b = _vpMeshModuleBlock();
    return b->nextSerialNum++;
}

// The size has to cover the header, its mesh records and their indices together, since one free
// releases them all. No error is posted here on failure.
VpMeshHeader *VpMeshHeaderAlloc(size_t size)
{
    return static_cast<VpMeshHeader *>(_vxMalloc(size));
}

void VpMeshHeaderFree(VpMeshHeader *header) { _vxFree(header); }

VxBool _vpMeshHeaderDestroy(VpMeshHeader *header)
{
    // Only the one empty header that builds of no triangles share is not
    // allocated. A header read or built with no meshes and serial number 0
    // (the counter wraps) looks the same, so it is told by its address.
    if (header != &_vpMeshStatic.emptyHeader) {
        VpMeshHeaderFree(header);
    }
    return 1;
}

// Calls back for each mesh in order until a callback returns null. The header is returned either
// way, so the caller cannot tell an early stop from a full pass.
VpMeshHeader *VpMeshHeaderForAllMeshes(VpMeshHeader *header, VpMeshCallBack callback, void *data)
{
    // firstMeshOffset is in bytes and counts from the end of the header.
    auto *mesh = reinterpret_cast<VpMesh *>(reinterpret_cast<VxUInt8 *>(header + 1) +
                                            header->firstMeshOffset);
    for (VxUInt32 i = 0; i < header->meshCount; i++, mesh++) {
        if (callback(mesh, header, data) == nullptr) {
            break;
        }
    }
    return header;
}

// Triangle lists.

VpTriangleList *_vpTriangleListCreate(VxUInt32 capacity)
{
    auto *list = static_cast<VpTriangleList *>(_vxFreeListEntryAlloc(triangleLists));
    if (list == nullptr) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
        return nullptr;
    }
    // Cleared before the array is tried, as the entry may hold an earlier list's values. A
    // capacity of 0 leaves the array to the first _vpTriangleListAdd.
    list->triangles = nullptr;
    list->count = 0;
    list->capacity = 0;
    if (capacity != 0) {
        list->triangles =
            static_cast<VpBuildTriangle *>(_vxMalloc(sizeof(VpBuildTriangle) * size_t(capacity)));
        if (list->triangles == nullptr) {
            _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
            _vxFreeListEntryFree(triangleLists, list);
            return nullptr;
        }
        list->capacity = capacity;
    }
    return list;
}

// Appends one triangle and returns the list, or null with the old triangles intact. The material
// is stored without a reference, so it must outlive the list.
VpTriangleList *_vpTriangleListAdd(VpTriangleList *list, VpMaterial *material, VxUInt16 first,
                                   VxUInt16 second, VxUInt16 third, VxUInt16 materialIndex,
                                   VxUInt16 textureRank, VxUInt16 rasterRank, VxUInt16 pipelineRank)
{
    if (list->count >= list->capacity) {
        // Room grows by a single triangle, so a list made for 100 reallocates at the 101st and
        // again at the 102nd. Passing the real number to _vpTriangleListCreate avoids this.
        size_t bytes = sizeof(VpBuildTriangle) * (size_t(list->count) + 1);
        auto *array = static_cast<VpBuildTriangle *>(
            list->triangles != nullptr ? _vxRealloc(list->triangles, bytes) : _vxMalloc(bytes));
        if (array == nullptr) {
            _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
            return nullptr;
        }
        list->triangles = array;
        list->capacity = list->count + 1;
    }
    VpBuildTriangle &t = list->triangles[list->count++];
    t.vertIndex[0] = first;
    t.vertIndex[1] = second;
    t.vertIndex[2] = third;
    t.material = material;
    t.matIndex = materialIndex;
    t.textureRank = textureRank;
    t.rasterRank = rasterRank;
    t.pipelineRank = pipelineRank;
    return list;
}

VxBool _vpTriangleListDestroy(VpTriangleList *list)
{
    if (list->triangles != nullptr) {
        _vxFree(list->triangles);
    }
    _vxFreeListEntryFree(triangleLists, list);
    return 1;
}

// Mesh chunk.

VxInt32 _vpMeshHeaderStreamGetSize(const VpMeshHeader *header, const void *owner)
{
    VxInt32 size = 12 + 8 * VxInt32(header->meshCount);
    if (hasIndexData(owner)) {
        size += 4 * VxInt32(header->totalIndexCount);
    }
    return size;
}

// Writes three header words, then for each mesh its index count and material position, followed by
// its indices if there are any. The caller writes the chunk header.
VxStream *_vpMeshHeaderStreamWrite(const VpMeshHeader *header, const void *owner, VxStream *stream,
                                   const VpMaterialList *materialList)
{
    const VxInt32 head[3] = {VxInt32(header->flags), VxInt32(header->meshCount),
                             VxInt32(header->totalIndexCount)};
    if (VxStreamWriteInt32(stream, head, sizeof(head)) == nullptr) {
        return nullptr;
    }
    const bool indices = hasIndexData(owner);
    const auto *mesh = reinterpret_cast<const VpMesh *>(header + 1);
    VxInt32 staging[stagingCount];
    for (VxUInt32 i = 0; i < header->meshCount; i++, mesh++) {
        VxInt32 index = VpMaterialListFindMaterial(materialList, mesh->material);
        // A material that is not in the list is written as entry 0, because the reader refuses a
        // negative position.
        const VxInt32 pair[2] = {VxInt32(mesh->indexCount), index < 0 ? 0 : index};
        if (VxStreamWriteInt32(stream, pair, sizeof(pair)) == nullptr) {
            return nullptr;
        }
        if (!indices) {
            continue;
        }
        // Widens the 16-bit indices to 32 bits a buffer at a time: 300 indices go out as 256 and
        // then 44.
        for (VxUInt32 done = 0; done < mesh->indexCount;) {
            VxUInt32 n =
                mesh->indexCount - done < stagingCount ? mesh->indexCount - done : stagingCount;
            for (VxUInt32 k = 0; k < n; k++) {
                staging[k] = mesh->indices[done + k];
            }
            if (VxStreamWriteInt32(stream, staging, 4 * n) == nullptr) {
                return nullptr;
            }
            done += n;
        }
    }
    return stream;
}

// Builds a header from the payload, with mesh materials looked up in materialList and no
// references added, so the list must outlive the header. On failure the block is freed and null
// returned.
VpMeshHeader *_vpMeshHeaderStreamReadSized(VxPayloadReader &in, const void *owner,
                                           const VpMaterialList *materialList)
{
    VxUInt32 head[3];
    if (!in.UInt32s(head, 3)) {
        return nullptr;
    }
    const bool indices = hasIndexData(owner);
    const VxUInt32 meshCount = head[1];
    // The size check below works in 64 bits: with a total of 0x40000000, four bytes per index
    // would come to 0 in 32 bits and pass.
    const VxUInt32 total = head[2];
    // The count is 16 bits in the header; the data must fit its chunk.
    if (meshCount > 0xFFFF ? !in.Fail()
                           : !in.Holds(8ull * meshCount + (indices ? 4ull * total : 0ull), 1)) {
        return nullptr;
    }
    // One block holds the header, then the mesh records, then the indices of all meshes end to
    // end.
    size_t bytes = sizeof(VpMeshHeader) + sizeof(VpMesh) * meshCount +
                   (indices ? sizeof(VxUInt16) * size_t(total) : 0);
    VpMeshHeader *header = VpMeshHeaderAlloc(bytes);
    if (header == nullptr) {
        return nullptr;
    }
    header->flags = head[0];
    header->meshCount = VxUInt16(meshCount);
    header->totalIndexCount = total;
    header->firstMeshOffset = 0;
    // The serial number is not in the stream; each header read gets a new one.
    header->serialNumber = VpMeshNextSerialNumber();
    VpMesh *meshes = VpMeshHeaderGetMeshes(header);
    auto *indexArea = reinterpret_cast<VxUInt16 *>(meshes + meshCount);
    // Indices handed out so far. It never exceeds total, so total - used cannot wrap: with 300 in
    // all and 200 used, the next mesh may have at most 100.
    VxUInt32 used = 0;
    VxUInt32 staging[stagingCount];
    for (VxUInt32 i = 0; i < meshCount; i++) {
        VxUInt32 pair[2];
        if (!in.UInt32s(pair, 2)) {
            VpMeshHeaderFree(header);
            return nullptr;
        }
        // The material must be an entry of the list, and the meshes' index
        // counts must stay inside the header's total.
        VxInt32 materialIndex = VxInt32(pair[1]);
        if (materialIndex < 0 || materialIndex >= materialList->numMaterials ||
            (indices && pair[0] > total - used)) {
            in.Fail();
            VpMeshHeaderFree(header);
            return nullptr;
        }
        VpMesh &mesh = meshes[i];
        mesh.indexCount = pair[0];
        mesh.material = VpMaterialListGetMaterial(materialList, materialIndex);
        // Without index data no room was allocated for indices, so this merely points at the end
        // of the block and must not be read through, even though indexCount is set.
        mesh.indices = indexArea + (indices ? used : 0);
        if (!indices) {
            continue;
        }
        for (VxUInt32 done = 0; done < mesh.indexCount;) {
            VxUInt32 n =
                mesh.indexCount - done < stagingCount ? mesh.indexCount - done : stagingCount;
            if (!in.UInt32s(staging, n)) {
                VpMeshHeaderFree(header);
                return nullptr;
            }
            for (VxUInt32 k = 0; k < n; k++) {
                // Indices are 32 bits wide in the stream and 16 in memory.
                mesh.indices[done + k] = VxUInt16(staging[k]);
            }
            done += n;
        }
        used += mesh.indexCount;
    }
    return header;
}

VpMeshHeader *_vpMeshHeaderStreamRead(VxStream *stream, const void *owner,
                                      const VpMaterialList *materialList)
{
    // For callers with no payload length to give: the largest 32-bit value stands in for it, so
    // the size check is much looser than with the real length.
    VxPayloadReader in(stream, 0xFFFFFFFFu);
    return _vpMeshHeaderStreamReadSized(in, owner, materialList);
}

VpMaterialRanks::~VpMaterialRanks()
{
    if (seen != nullptr) {
        _vxFree(seen);
    }
}

// Makes one table with three runs of n slots, for textures, rasters and pipelines. With n at 0 or
// less there is no table and add must not be called. Returns false when memory runs out.
bool VpMaterialRanks::init(VxInt32 n)
{
    distinct = n;
    if (n <= 0) {
        return true;
    }
    seen = static_cast<const void **>(_vxMalloc(sizeof(void *) * 3 * size_t(n)));
    if (seen == nullptr) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
        return false;
    }
    return true;
}

// Gives each of the material's three values the position at which it was first seen, so equal
// values share a rank: textures A, B, A get 0, 1, 0. Null counts as a value like the others. There
// must be no more than n different materials, or a run would spill into the next.
VpTriangleList *VpMaterialRanks::add(VpTriangleList *list, VpMaterial *material,
                                     const VxUInt16 *corners, VxUInt16 materialIndex)
{
    const void *values[3] = {material->texture,
                             material->texture != nullptr ? material->texture->raster : nullptr,
                             material->pipeline};
    VxUInt16 ranks[3];
    for (int k = 0; k < 3; k++) {
        // With distinct at 4 the runs start at slots 0, 4 and 8.
        const void **kind = seen + k * distinct;
        VxInt32 i = 0;
        while (i < counts[k] && kind[i] != values[k]) {
            i++;
        }
        // The search reached the end, so the value is new and goes into the next free slot; i is
        // then already its rank.
        if (i == counts[k]) {
            kind[counts[k]++] = values[k];
        }
        ranks[k] = VxUInt16(i);
    }
    return _vpTriangleListAdd(list, material, corners[0], corners[1], corners[2], materialIndex,
                              ranks[0], ranks[1], ranks[2]);
}
