/*
 * Attaches bone weights, bone indices and inverse matrices to geometries, and a hierarchy pointer
 * to atomics. A skin is built from caller arrays or from one of several stream layouts, then
 * handed to the geometry, which destroys it along with itself. Attaching to a geometry that is not
 * native also rewrites the weights in place, packing a matrix offset into each, so split data has
 * to be ready by then. Skin records come from a free list made when the module first opens, so no
 * skin can exist before that or outlive the last close.
 */
#include "vpskin.h"
#include "vppds.h"

#include <cstdint>
#include <cstring>

#include "pipe/p2/vxpipeline.h"
#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxerror.h"
#include "plcore/vxmemory.h"
#include "plcore/vxpayload.h"
#include "plcore/vxstream.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "base/align.h"

namespace {

// Both sizes are read when the first module open creates the free list; a later change waits for
// the next such open.
VxInt32 skinsPerBlock = 20;
VxInt32 skinBlocksAhead = 1;
VxFreeList skinListRecord;
VxFreeList *skinList = nullptr;

// The bone matrix buffer: 256 matrices, aligned inside a slightly larger block.
constexpr size_t boneMatrixBufferBytes = 256 * sizeof(VxMatrix);
// The block as allocated, kept because the aligned pointer below it may lie up to 15 bytes inside
// and cannot be freed.
void *boneMatrixBufferBlock = nullptr;
VxMatrix *VpSkinBoneMatrixBuffer = nullptr;

// The free list and matrix buffer are shared: the first open makes them and the last close frees
// them.
VxInt32 moduleOpens = 0;
constexpr VxInt32 skinModule = VxInt32(vpID_SKINPLUGIN);
VxInt32 geometryOffset = -1;
VxInt32 atomicOffset = -1;

VpSkin *&skinSlot(VpGeometry *geometry)
{
    return *VxPluginData<VpSkin *>(geometry, geometryOffset);
}
VpSkin *skinOf(const VpGeometry *geometry)
{
    return *VxPluginData<VpSkin *>(geometry, geometryOffset);
}
VpHierarchy *&hierarchySlot(VpAtomic *atomic)
{
    return *VxPluginData<VpHierarchy *>(atomic, atomicOffset);
}

// Raises the maximum weight count from 1 while each vertex has a weight at
// the next position.
VxInt32 computeMaxWeights(VxInt32 numVertices, const VxReal *weights)
{
    VxInt32 maximum = 1;
    // The maximum only rises, and the scan stops at four. Weights {0.5, 0.5, 0, 0} raise it from 1
    // to 2. Weights should be packed from the front, since a zero at the next position ends the
    // climb for that vertex.
    for (VxInt32 v = 0; v < numVertices && maximum < 4; v++) {
        while (maximum < 4 && weights[4 * v + maximum] != 0) {
            maximum++;
        }
    }
    return maximum;
}

// The bones with a non-zero weight, in order of first use; returns the count.
VxInt32 computeUsedBones(VxInt32 numVertices, VxInt32 maxWeights, const VxReal *weights,
                         const VxUInt32 *indices, VxUInt8 used[256])
{
    // One flag for each value a byte index can take, so a bone enters the list once and the list
    // never exceeds 256 entries.
    bool seen[256] = {};
    VxInt32 count = 0;
    for (VxInt32 v = 0; v < numVertices; v++) {
        for (VxInt32 j = 0; j < maxWeights; j++) {
            if (weights[4 * v + j] == 0) {
                continue;
            }
            // Each vertex packs four bone numbers in one word, lowest byte first: 0x00000502 gives
            // bone 2 for the first weight and bone 5 for the second.
            const VxUInt8 bone = VxUInt8(indices[v] >> (8 * j));
            if (!seen[bone]) {
                seen[bone] = true;
                used[count++] = bone;
            }
        }
    }
    return count;
}

// Places the arrays of a skin inside its data block.
void layoutArrays(VpSkin *skin, VxInt32 numVertices)
{
    auto *base = static_cast<VxUInt8 *>(skin->data);
    skin->boneIds = base;
    // The byte list comes first, so the matrices after it must be realigned to 16. With an aligned
    // base and 5 used bones they start at byte 16. The 15 spare bytes in the allocation cover this
    // gap, and the two vertex arrays then follow without padding.
    skin->skinToBoneMatrices = reinterpret_cast<VxMatrix *>(AlignUp(base + skin->numBoneIds, 16));
    skin->vertexBoneIndices =
        reinterpret_cast<VxUInt32 *>(skin->skinToBoneMatrices + skin->numBones);
    skin->vertexBoneWeights = reinterpret_cast<VxReal *>(skin->vertexBoneIndices + numVertices);
}

// Replaces the low ten bits of the weight's float pattern with the matrix number plus one, times
// four: matrix 0 gives 4 and matrix 3 gives 16. The result is therefore never an all-zero word,
// which is left to mean an unused weight. Old low bits are cleared first, so packing the same
// weight again changes nothing.
VxUInt32 setLowBits(VxReal w, VxInt32 matrix)
{
    VxUInt32 bits;
    std::memcpy(&bits, &w, 4);
    return (bits & ~0x3FFu) | (VxUInt32(matrix + 1) << 2);
}

// Extension callbacks.

// A skinned atomic read from a stream without a pipe of its own draws
// through the skin pipe; a stream may also name the skin type itself.
void *_vpSkinAtomicPostRead(void *object, VxInt32, VxInt32)
{
    auto *atomic = static_cast<VpAtomic *>(object);
    if (atomic->pipeline == nullptr && atomic->geometry != nullptr &&
        VpSkinOfGeometry(atomic->geometry) != nullptr) {
        VpSkinAtomicSetType(atomic, vpSKINTYPEGENERIC);
    }
    return object;
}

void *_vpSkinAtomicStreamSelect(void *object, VxInt32, VxInt32, VxUInt32 value)
{
    // An unknown type leaves the atomic's pipe as it was, and the read carries on.
    VpSkinAtomicSetType(static_cast<VpAtomic *>(object), VpSkinType(value));
    return object;
}

void *geometryConstruct(void *object, VxInt32 offset, VxInt32)
{
    *VxPluginData<VpSkin *>(object, offset) = nullptr;
    return object;
}

void *geometryDestruct(void *object, VxInt32, VxInt32)
{
    VpSkin *&skin = skinSlot(static_cast<VpGeometry *>(object));
    if (skin != nullptr) {
        VpSkinDestroy(skin);
        skin = nullptr;
    }
    return object;
}

// A copied geometry starts without a skin. Sharing the pointer would make both geometries destroy
// the same skin.
void *geometryCopy(void *dst, const void *, VxInt32, VxInt32)
{
    skinSlot(static_cast<VpGeometry *>(dst)) = nullptr;
    return dst;
}

void *atomicConstruct(void *object, VxInt32, VxInt32)
{
    hierarchySlot(static_cast<VpAtomic *>(object)) = nullptr;
    return object;
}

// The atomic does not own its hierarchy, so there is nothing to free, and copies can share the
// pointer.
void *atomicDestruct(void *object, VxInt32, VxInt32) { return object; }

void *atomicCopy(void *dst, const void *src, VxInt32, VxInt32)
{
    hierarchySlot(static_cast<VpAtomic *>(dst)) =
        hierarchySlot(const_cast<VpAtomic *>(static_cast<const VpAtomic *>(src)));
    return dst;
}

// Three counts take 12 bytes; with meshes there follow one byte for each bone and two for each
// mesh and each run. With 20 bones, 2 meshes and 6 runs that is 12 + 20 + 4 + 12 = 48. This must
// agree with what writeSplit puts out.
VxInt32 splitSize(const VpSkin *skin)
{
    if (skin->boneData.numMeshes == 0) {
        return 12;
    }
    return 12 + skin->numBones + 2 * skin->boneData.numMeshes + 2 * skin->boneData.numRLE;
}

// The native layout's struct chunk payload.
VxInt32 nativeLength(const VpSkin *skin)
{
    // The 24 covers the two leading words and the four vertex counts. The chunk's own 12-byte
    // header is left out here and added by the size callback.
    return skin->numBones * 64 + skin->numBoneIds + splitSize(skin) + 24;
}

// Eight bits for each count: 24 bones, 20 used bones and 4 weights give 0x00041418. A count above
// 255 would spill into its neighbour.
VxInt32 packedHeader(const VpSkin *skin)
{
    return skin->numBones | (skin->numBoneIds << 8) | (skin->maxNumWeightsForVertex << 16);
}

VxStream *writeSplit(VxStream *stream, const VpSkin *skin)
{
    const VpSkinSplitData &split = skin->boneData;
    const VxInt32 counts[3] = {split.boneLimit, split.numMeshes, split.numRLE};
    if (VxStreamWriteInt32(stream, counts, 12) == nullptr) {
        return nullptr;
    }
    if (split.numMeshes > 0) {
        const VxUInt32 bytes = VxUInt32(skin->numBones + 2 * split.numMeshes + 2 * split.numRLE);
        // The remap, count and run tables lie back to back in one block, so a single write
        // starting at the remap table covers all three.
        if (VxStreamWrite(stream, split.matrixRemapIndices, bytes) == nullptr) {
            return nullptr;
        }
    }
    return stream;
}

VxStream *writeNative(VxStream *stream, const VpSkin *skin)
{
    const VxInt32 head[2] = {vpSKIN_PLATFORM, packedHeader(skin)};
    if (VxStreamPutChunkHeader(stream, vxID_STRUCT, nativeLength(skin), 0x35000, 0xFFFF) ==
            nullptr ||
        VxStreamWriteInt32(stream, head, 8) == nullptr ||
        (skin->numBoneIds > 0 &&
         VxStreamWrite(stream, skin->boneIds, VxUInt32(skin->numBoneIds)) == nullptr) ||
        (skin->numBones > 0 && VxStreamWrite(stream, skin->skinToBoneMatrices,
                                             VxUInt32(64 * skin->numBones)) == nullptr) ||
        VxStreamWriteInt32(stream, skin->vertexCounts, 16) == nullptr) {
        return nullptr;
    }
    return writeSplit(stream, skin);
}

VxInt32 _vpSkinGeometryStreamGetSize(const void *object, VxInt32, VxInt32)
{
    const auto *geometry = static_cast<const VpGeometry *>(object);
    const VpSkin *skin = skinOf(geometry);
    if (skin == nullptr) {
        return 0;
    }
    if (geometry->flags & vpGEOMETRYNATIVE) {
        return nativeLength(skin) + 12;
    }
    // Each vertex takes 20 bytes, 4 of packed indices and 16 of weights. The sum has to follow the
    // write callback field by field.
    return 4 + skin->numBoneIds + geometry->numVertices * 20 + skin->numBones * 64 +
           splitSize(skin);
}

VxStream *_vpSkinGeometryStreamWrite(VxStream *stream, VxInt32, const void *object, VxInt32,
                                     VxInt32)
{
    const auto *geometry = static_cast<const VpGeometry *>(object);
    const VpSkin *skin = skinOf(geometry);
    if (geometry->flags & vpGEOMETRYNATIVE) {
        return writeNative(stream, skin);
    }
    // On an attached skin the weights go out with matrix offsets in their low bits. This does no
    // harm on reading back, because attaching the skin packs them afresh.
    const VxInt32 header = packedHeader(skin);
    const VxUInt32 n = VxUInt32(geometry->numVertices);
    if (VxStreamWriteInt32(stream, &header, 4) == nullptr ||
        (skin->numBoneIds > 0 &&
         VxStreamWrite(stream, skin->boneIds, VxUInt32(skin->numBoneIds)) == nullptr) ||
        (n > 0 &&
         VxStreamWriteInt32(stream, reinterpret_cast<const VxInt32 *>(skin->vertexBoneIndices),
                            4 * n) == nullptr) ||
        (n > 0 && VxStreamWriteReal(stream, skin->vertexBoneWeights, 16 * n) == nullptr) ||
        (skin->numBones > 0 &&
         VxStreamWriteReal(stream, reinterpret_cast<const VxReal *>(skin->skinToBoneMatrices),
                           VxUInt32(64 * skin->numBones)) == nullptr)) {
        return nullptr;
    }
    return writeSplit(stream, skin);
}

bool readSplit(VxPayloadReader &r, VpSkin *skin);

// The skin fields after the header, in the newer layout.
bool readNewer(VxPayloadReader &r, VpSkin *skin, VxInt32 numVertices)
{
    const VxUInt32 n = VxUInt32(numVertices);
    if (!r.Read(skin->boneIds, VxUInt32(skin->numBoneIds)) ||
        !r.Read(skin->vertexBoneIndices, 4 * n) || !r.Reals(skin->vertexBoneWeights, 4 * n) ||
        !r.Reals(reinterpret_cast<VxReal *>(skin->skinToBoneMatrices),
                 16 * VxUInt32(skin->numBones))) {
        return false;
    }
    return readSplit(r, skin);
}

// The split counts and, with meshes, the tables.
bool readSplit(VxPayloadReader &r, VpSkin *skin)
{
    VxInt32 counts[3];
    if (!r.Int32s(counts, 3)) {
        return false;
    }
    // Without meshes no tables follow the counts, and the skin keeps the empty split data it was
    // created with.
    if (counts[1] <= 0) {
        return true;
    }
    // The tables must lie inside the payload before anything is allocated.
    const size_t bytes = size_t(skin->numBones) + 2 * size_t(VxUInt32(counts[1])) +
                         2 * size_t(VxUInt32(counts[2] < 0 ? 0 : counts[2]));
    if (counts[2] < 0 ? !r.Fail() : !r.Holds(bytes, 1)) {
        return false;
    }
    if (VpSkinSplitDataCreate(skin, counts[0], skin->numBones, counts[1], counts[2]) == nullptr) {
        return false;
    }
    if (!r.Read(skin->boneData.matrixRemapIndices, VxUInt32(bytes))) {
        VpSkinSplitDataDestroy(skin);
        return false;
    }
    return true;
}

// The older layout: bone count as used-bone count, a skipped word before
// every matrix, and the maximum weights and used bones computed afterwards.
bool readOlder(VxPayloadReader &r, VpSkin *skin, VxInt32 numVertices)
{
    const VxUInt32 n = VxUInt32(numVertices);
    if (!r.Read(skin->vertexBoneIndices, 4 * n) || !r.Reals(skin->vertexBoneWeights, 4 * n)) {
        return false;
    }
    for (VxInt32 b = 0; b < skin->numBones; b++) {
        if (!r.Skip(4) || !r.Reals(reinterpret_cast<VxReal *>(&skin->skinToBoneMatrices[b]), 16)) {
            return false;
        }
    }
    // The order matters: the weights must be in place before the maximum is found, and the maximum
    // limits how many weights of each vertex the bone scan looks at.
    skin->maxNumWeightsForVertex = computeMaxWeights(numVertices, skin->vertexBoneWeights);
    VxUInt8 used[256];
    skin->numBoneIds = computeUsedBones(numVertices, skin->maxNumWeightsForVertex,
                                        skin->vertexBoneWeights, skin->vertexBoneIndices, used);
    // The list was sized for every bone: a vertex naming more bones than
    // the skin has is corrupt.
    if (skin->numBoneIds > skin->numBones) {
        _vxErrorPost(skinModule, VX_E_READ);
        return false;
    }
    std::memcpy(skin->boneIds, used, size_t(skin->numBoneIds));
    return true;
}

// The native layout: a struct chunk with the platform, the header, the used
// bones, the matrices, the vertex counts and the split data; the vertices
// themselves are already instanced.
VpSkin *readNative(VxPayloadReader &r)
{
    VxChunkHeader chunk;
    if (!r.Read(&chunk, 12)) {
        return nullptr;
    }
    const VxUInt32 version = _vxChunkStampVersion(chunk.stamp);
    if (version < 0x31000 || version > 0x35000) {
        _vxErrorPost(skinModule, vpSKIN_E_VERSION);
        return nullptr;
    }
    VxInt32 head[2];
    if (chunk.type != vxID_STRUCT || !r.Int32s(head, 2) || head[0] != vpSKIN_PLATFORM) {
        return nullptr;
    }
    const VxInt32 numBones = head[1] & 0xFF;
    const VxInt32 numUsed = (head[1] >> 8) & 0xFF;
    const VxInt32 maxWeights = (head[1] >> 16) & 0xFF;
    // The fixed tail is 16 bytes of vertex counts and 12 of split counts. Checking the total first
    // means the skin is not allocated for a payload too short to fill it.
    if (!r.Holds(size_t(numUsed) + size_t(numBones) * 64 + 16 + 12, 1)) {
        return nullptr;
    }
    VpSkin *skin = _vpSkinCreate(0, numBones, numUsed, maxWeights, nullptr, nullptr, nullptr);
    if (skin == nullptr) {
        return nullptr;
    }
    // Created for zero vertices, the skin has no room behind these two pointers, so they are
    // cleared rather than left pointing past the matrices.
    skin->vertexBoneIndices = nullptr;
    skin->vertexBoneWeights = nullptr;
    if (!r.Read(skin->boneIds, VxUInt32(numUsed)) ||
        !r.Read(skin->skinToBoneMatrices, VxUInt32(64 * numBones)) ||
        !r.Read(skin->vertexCounts, 16) || !readSplit(r, skin)) {
        VpSkinDestroy(skin);
        return nullptr;
    }
    return skin;
}

VxStream *_vpSkinGeometryStreamRead(VxStream *stream, VxInt32 length, void *object, VxInt32,
                                    VxInt32)
{
    auto *geometry = static_cast<VpGeometry *>(object);
    VxPayloadReader r(stream, VxUInt32(length < 0 ? 0 : length), skinModule, VX_E_READ);
    if (geometry->flags & vpGEOMETRYNATIVE) {
        VpSkin *skin = readNative(r);
        if (skin == nullptr || !r.Finish()) {
            if (skin != nullptr) {
                VpSkinDestroy(skin);
            }
            return nullptr;
        }
        // For a native geometry this only stores the pointer; there are no vertex weights to pack.
        VpSkinSetOnGeometry(geometry, skin);
        return stream;
    }
    VxInt32 header = 0;
    if (!r.Int32s(&header, 1)) {
        return nullptr;
    }
    const VxInt32 numBones = header & 0xFF;
    const VxInt32 numUsed = (header >> 8) & 0xFF;
    const VxInt32 maxWeights = (header >> 16) & 0xFF;
    // The third header byte tells the layouts apart: 0x00041418 is the newer one with up to 4
    // weights, while 0x00000018 is the older one with 24 bones.
    const bool newer = maxWeights != 0;
    const VxInt32 n = geometry->numVertices;
    // Every vertex and bone takes its bytes in the payload.
    if (!r.Holds(size_t(n) * 20 + size_t(numBones) * 64, 1)) {
        return nullptr;
    }
    // The arrays are passed as null and filled by the readers below. The older layout does not
    // give a used-bone count, so its list is sized for every bone and shortened later. A weight
    // count above 4 is cut to the four each vertex stores.
    VpSkin *skin =
        _vpSkinCreate(n, numBones, newer ? numUsed : numBones,
                      newer ? (maxWeights > 4 ? 4 : maxWeights) : 1, nullptr, nullptr, nullptr);
    if (skin == nullptr) {
        return nullptr;
    }
    if (!(newer ? readNewer(r, skin, n) : readOlder(r, skin, n)) || !r.Finish()) {
        VpSkinDestroy(skin);
        return nullptr;
    }
    // Fetched before the slot is overwritten, and destroyed only once the new skin is fully read,
    // so a failed read leaves the geometry with the skin it had.
    VpSkin *old = skinOf(geometry);
    VpSkinSetOnGeometry(geometry, skin);
    if (old != nullptr && old != skin) {
        VpSkinDestroy(old);
    }
    return stream;
}

// The skin once stored with an atomic, read only when the geometry has none.
VxStream *_vpSkinAtomicStreamRead(VxStream *stream, VxInt32 length, void *object, VxInt32, VxInt32)
{
    auto *atomic = static_cast<VpAtomic *>(object);
    VxPayloadReader r(stream, VxUInt32(length < 0 ? 0 : length), skinModule, VX_E_READ);
    VpGeometry *geometry = atomic->geometry;
    if (geometry == nullptr || skinOf(geometry) != nullptr) {
        return r.Finish() ? stream : nullptr;
    }
    VxInt32 numBones = 0;
    if (!r.Int32s(&numBones, 1) || !r.Skip(4)) {
        return nullptr;
    }
    const VxInt32 n = geometry->numVertices;
    // A vertex index is one byte, so more than 256 bones can't be addressed. Each matrix occupies
    // 76 bytes here, because 12 skipped bytes come before its 64.
    if (numBones < 0 || numBones > 256
            ? !r.Fail()
            : !r.Holds(size_t(n) * 20 + size_t(numBones) * (12 + 64), 1)) {
        return nullptr;
    }
    VpSkin *skin = _vpSkinCreate(n, numBones, numBones, 1, nullptr, nullptr, nullptr);
    if (skin == nullptr) {
        return nullptr;
    }
    bool ok = r.Read(skin->vertexBoneIndices, 4 * VxUInt32(n)) &&
              r.Reals(skin->vertexBoneWeights, 4 * VxUInt32(n));
    for (VxInt32 b = 0; ok && b < numBones; b++) {
        ok = r.Skip(12) && r.Reals(reinterpret_cast<VxReal *>(&skin->skinToBoneMatrices[b]), 16);
    }
    if (!ok || !r.Finish()) {
        VpSkinDestroy(skin);
        return nullptr;
    }
    // Both scans have to run before the skin is attached: attaching gives even a zero first weight
    // a non-zero bit pattern, which could make its bone count as used.
    skin->maxNumWeightsForVertex = computeMaxWeights(n, skin->vertexBoneWeights);
    VxUInt8 used[256];
    skin->numBoneIds = computeUsedBones(n, skin->maxNumWeightsForVertex, skin->vertexBoneWeights,
                                        skin->vertexBoneIndices, used);
    if (skin->numBoneIds > numBones) {
        _vxErrorPost(skinModule, VX_E_READ);
        VpSkinDestroy(skin);
        return nullptr;
    }
    std::memcpy(skin->boneIds, used, size_t(skin->numBoneIds));
    VpSkinSetOnGeometry(geometry, skin);
    return stream;
}

// Skins are written with their geometry, so an atomic writes nothing and reports a size of zero.
VxStream *atomicWrite(VxStream *stream, VxInt32, const void *, VxInt32, VxInt32) { return stream; }
VxInt32 atomicGetSize(const void *, VxInt32, VxInt32) { return 0; }

void *_vpSkinModuleOpen(void *globals, VxInt32, VxInt32)
{
    if (moduleOpens == 0) {
        skinList = VxFreeListCreatePreallocated(sizeof(VpSkin), skinsPerBlock, alignof(VpSkin),
                                                skinBlocksAhead, &skinListRecord);
        if (skinList == nullptr) {
            return nullptr;
        }
        boneMatrixBufferBlock = _vxMalloc(boneMatrixBufferBytes + 15);
        if (boneMatrixBufferBlock == nullptr) {
            // Undoes the first step, so that a failed open leaves nothing behind and the count
            // still at zero for another attempt.
            VxFreeListDestroy(skinList);
            skinList = nullptr;
            return nullptr;
        }
        VpSkinBoneMatrixBuffer = static_cast<VxMatrix *>(AlignUp(boneMatrixBufferBlock, 16));
        std::memset(static_cast<void *>(VpSkinBoneMatrixBuffer), 0, boneMatrixBufferBytes);
    }
    moduleOpens++;
    return globals;
}

void *_vpSkinModuleClose(void *globals, VxInt32, VxInt32)
{
    // The test against zero keeps an extra close from driving the count negative.
    if (moduleOpens > 0 && --moduleOpens == 0) {
        VxFreeListDestroy(skinList);
        skinList = nullptr;
        _vxFree(boneMatrixBufferBlock);
        boneMatrixBufferBlock = nullptr;
        VpSkinBoneMatrixBuffer = nullptr;
    }
    return globals;
}

} // namespace

VxBool VpSkinPluginAttach()
{
    skinList = nullptr;
    moduleOpens = 0;
    // Asks for no per-engine data, since the module's state is held in this file's static
    // variables.
    if (VxEngineRegisterPlugin(0, vpID_SKINPLUGIN, _vpSkinModuleOpen, _vpSkinModuleClose) < 0) {
        return 0;
    }
    atomicOffset = VpAtomicAddExtension(sizeof(VpHierarchy *), vpID_SKINPLUGIN, atomicConstruct,
                                        atomicDestruct, atomicCopy);
    geometryOffset = VpGeometryAddExtension(sizeof(VpSkin *), vpID_SKINPLUGIN, geometryConstruct,
                                            geometryDestruct, geometryCopy);
    // Evaluation stops at the first failure, so the stream callbacks are registered only once both
    // extension offsets are valid.
    if (atomicOffset < 0 || geometryOffset < 0 ||
        VpAtomicAddExtensionStream(vpID_SKINPLUGIN, _vpSkinAtomicStreamRead, atomicWrite,
                                   atomicGetSize) < 0 ||
        VpGeometryAddExtensionStream(vpID_SKINPLUGIN, _vpSkinGeometryStreamRead,
                                     _vpSkinGeometryStreamWrite,
                                     _vpSkinGeometryStreamGetSize) < 0 ||
        VpAtomicSetStreamPostReadCallback(vpID_SKINPLUGIN, _vpSkinAtomicPostRead) < 0 ||
        VpAtomicSetStreamSelectCallback(vpID_SKINPLUGIN, _vpSkinAtomicStreamSelect) < 0) {
        return 0;
    }
    return 1;
}

VxBool VpSkinSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead)
{
    if (!_vxFreeListParamsAllowed()) {
        return 0;
    }
    skinsPerBlock = entriesPerBlock;
    skinBlocksAhead = blocksAhead;
    return 1;
}

VpSkin *_vpSkinCreate(VxInt32 numVertices, VxInt32 numBones, VxInt32 numBoneIds, VxInt32 maxWeights,
                      const VxReal *vertexWeights, const VxUInt32 *vertexIndices,
                      const VxMatrix *inverseMatrices)
{
    // Through the engine's entry functions: with the free lists bypassed a
    // record is an allocation of its own.
    auto *skin = static_cast<VpSkin *>(_vxFreeListEntryAlloc(skinList));
    if (skin == nullptr) {
        _vxErrorPost(skinModule, VX_E_NOMEM);
        return nullptr;
    }
    *skin = VpSkin{};
    skin->numBones = numBones;
    skin->maxNumWeightsForVertex = maxWeights;
    // The used bones can only be worked out with both weights and indices.
    const bool canScan = vertexWeights != nullptr && vertexIndices != nullptr;
    // Zero asks for the maximum to be worked out from the weights; without both arrays it falls
    // back to 1.
    if (maxWeights == 0) {
        skin->maxNumWeightsForVertex = canScan ? computeMaxWeights(numVertices, vertexWeights) : 1;
    }
    VxUInt8 used[256];
    skin->numBoneIds = numBoneIds;
    // Scanned before the allocation because the list's length is part of the block's size. For 24
    // bones, 100 vertices and 20 used bones the block is 1536 + 2000 + 20 + 15 = 3571 bytes.
    if (numBoneIds == 0 && canScan) {
        skin->numBoneIds = computeUsedBones(numVertices, skin->maxNumWeightsForVertex,
                                            vertexWeights, vertexIndices, used);
    }
    // The block is sized for the used-bone list actually stored.
    const size_t bytes =
        size_t(numBones) * 64 + size_t(numVertices) * 20 + size_t(skin->numBoneIds) + 15;
    skin->data = _vxMalloc(bytes);
    if (skin->data == nullptr) {
        _vxErrorPost(skinModule, VX_E_NOMEM);
        _vxFreeListEntryFree(skinList, skin);
        return nullptr;
    }
    // Any array the caller does not supply stays zero until a reader fills it.
    std::memset(skin->data, 0, bytes);
    layoutArrays(skin, numVertices);
    if (numBoneIds == 0 && canScan) {
        std::memcpy(skin->boneIds, used, size_t(skin->numBoneIds));
    }
    // The inputs are copied, so the caller keeps its own arrays and may free them afterwards.
    if (inverseMatrices != nullptr && numBones > 0) {
        std::memcpy(static_cast<void *>(skin->skinToBoneMatrices), inverseMatrices,
                    size_t(numBones) * 64);
    }
    if (vertexIndices != nullptr && numVertices > 0) {
        std::memcpy(skin->vertexBoneIndices, vertexIndices, size_t(numVertices) * 4);
    }
    if (vertexWeights != nullptr && numVertices > 0) {
        std::memcpy(skin->vertexBoneWeights, vertexWeights, size_t(numVertices) * 16);
    }
    return skin;
}

VpSkin *VpSkinCreate(VxInt32 numVertices, VxInt32 numBones, const VxReal *vertexWeights,
                     const VxUInt32 *vertexIndices, const VxMatrix *inverseMatrices)
{
    // The two zeros make the creation step derive both the used bones and the maximum weight count
    // from the arrays.
    return _vpSkinCreate(numVertices, numBones, 0, 0, vertexWeights, vertexIndices,
                         inverseMatrices);
}

// Does not clear the slot of a geometry still holding the skin; that is up to the caller. The
// split tables go before the record, because their pointer is stored in it.
VpSkin *VpSkinDestroy(VpSkin *skin)
{
    _vxFree(skin->data);
    VpSkinSplitDataDestroy(skin);
    _vxFreeListEntryFree(skinList, skin);
    return nullptr;
}

// Packs each weight with its matrix offset and counts the vertices by number of weights. Weights
// {0.5, 0.5, 0, 0} with indices 0x00000502 and no split data get low bits 12 for bone 2 and 24 for
// bone 5; the other two words become zero, and vertexCounts[1] goes up by one.
VpGeometry *_vpSkinGeometryPrepare(VpGeometry *geometry, VpSkin *skin)
{
    // Cleared first so that preparing a skin again does not add to the old counts.
    for (VxInt32 &count : skin->vertexCounts) {
        count = 0;
    }
    const bool split = skin->boneData.numMeshes != 0;
    for (VxInt32 v = 0; v < geometry->numVertices; v++) {
        VxReal *w = &skin->vertexBoneWeights[4 * v];
        VxInt32 used = 1;
        for (VxInt32 j = 0; j < 4; j++) {
            VxInt32 m = VxInt32((skin->vertexBoneIndices[v] >> (8 * j)) & 0xFF);
            // A bone outside the remap table keeps its own index.
            if (split && m < skin->numBones) {
                m = skin->boneData.matrixRemapIndices[m];
            }
            VxUInt32 bits = 0;
            // The first weight is packed even when it is zero, which is why the count starts at 1
            // and every vertex names at least one matrix.
            if (j == 0 || w[j] != 0) {
                bits = setLowBits(w[j], m);
                used += j != 0;
            }
            std::memcpy(&w[j], &bits, 4);
        }
        skin->vertexCounts[used - 1]++;
    }
    return geometry;
}

// Stores the skin and, unless the geometry is native, prepares its weights. Setting the skin
// already held does nothing, so split data added after attaching is not applied to the weights by
// calling this again. A displaced skin is not destroyed, and null merely detaches.
VpGeometry *VpSkinSetOnGeometry(VpGeometry *geometry, VpSkin *skin)
{
    VpSkin *&slot = skinSlot(geometry);
    if (slot == skin) {
        return geometry;
    }
    slot = skin;
    if (skin != nullptr && (geometry->flags & vpGEOMETRYNATIVE) == 0) {
        _vpSkinGeometryPrepare(geometry, skin);
    }
    return geometry;
}

VpSkin *VpSkinOfGeometry(const VpGeometry *geometry) { return skinOf(geometry); }
VxInt32 VpSkinBoneCount(const VpSkin *skin) { return skin->numBones; }
const VxMatrix *VpSkinInverseMatrices(const VpSkin *skin) { return skin->skinToBoneMatrices; }
const VxUInt32 *VpSkinGetVertexBoneIndices(const VpSkin *skin) { return skin->vertexBoneIndices; }
// Once attached to a geometry that is not native, the values carry matrix offsets in their low
// bits and are no longer the exact weights supplied. For a skin read in the native layout the
// pointer is null.
const VxReal *VpSkinGetVertexBoneWeights(const VpSkin *skin) { return skin->vertexBoneWeights; }
VxBool VpSkinIsSplit(const VpSkin *skin) { return skin->boneData.numMeshes != 0; }
const VxUInt8 *VpSkinGetBoneRemapIndices(const VpSkin *skin)
{
    return skin->boneData.matrixRemapIndices;
}
const VxUInt8 *VpSkinGetMeshBoneRunCounts(const VpSkin *skin)
{
    return skin->boneData.meshRLECount;
}
const VxUInt8 *VpSkinGetMeshBoneRuns(const VpSkin *skin) { return skin->boneData.meshRLE; }

VpAtomic *VpSkinSetAtomicHierarchy(VpAtomic *atomic, VpHierarchy *hierarchy)
{
    hierarchySlot(atomic) = hierarchy;
    return atomic;
}

VpHierarchy *VpSkinAtomicGetHierarchy(const VpAtomic *atomic)
{
    return hierarchySlot(const_cast<VpAtomic *>(atomic));
}

// One buffer of 256 matrices shared by all skins; null while the module is closed.
VxMatrix *VpSkinGetMatrixCache() { return VpSkinBoneMatrixBuffer; }

VpAtomic *VpSkinAtomicSetType(VpAtomic *atomic, VpSkinType type)
{
    // Only the generic type is accepted; for others the null result is the sole sign that nothing
    // changed.
    if (type != vpSKINTYPEGENERIC) {
        return nullptr;
    }
    atomic->pipeline = VpPdsPipeById(vpPDSSKINATOMICPIPE);
    return atomic;
}

VpSkinType VpSkinAtomicGetType(const VpAtomic *atomic)
{
    const VxPipeline *pipeline = atomic->pipeline;
    // The pipe's plugin data is taken as a skin type only when the pipe carries this plugin's id.
    if (pipeline == nullptr || pipeline->pluginId != vpID_SKINPLUGIN) {
        return vpSKINTYPENASKINTYPE;
    }
    return VpSkinType(pipeline->pluginData);
}

// The bone count given should equal the skin's own, because writing and weight packing measure the
// remap table by that one.
VpSkin *VpSkinSplitDataCreate(VpSkin *skin, VxInt32 boneLimit, VxInt32 numBones, VxInt32 numMeshes,
                              VxInt32 numRLE)
{
    // Earlier tables are released first, so if the allocation fails the skin is left without split
    // data.
    VpSkinSplitDataDestroy(skin);
    const size_t bytes = size_t(numBones) + 2 * size_t(numMeshes) + 2 * size_t(numRLE);
    // At least one byte is requested, so a null result can only mean that memory ran out.
    auto *block = static_cast<VxUInt8 *>(_vxMalloc(bytes == 0 ? 1 : bytes));
    if (block == nullptr) {
        _vxErrorPost(skinModule, VX_E_NOMEM);
        return nullptr;
    }
    std::memset(block, 0, bytes);
    VpSkinSplitData &split = skin->boneData;
    split.boneLimit = boneLimit;
    split.numMeshes = numMeshes;
    split.numRLE = numRLE;
    split.matrixRemapIndices = block;
    // With 20 bones and 2 meshes the counts start at byte 20 and the runs at byte 24, after two
    // count bytes for each mesh.
    split.meshRLECount = block + numBones;
    split.meshRLE = block + numBones + 2 * numMeshes;
    return skin;
}

VpSkin *VpSkinSplitDataDestroy(VpSkin *skin)
{
    // The remap pointer is the start of the shared block, so this one call frees all three tables.
    // Resetting the structure afterwards keeps a second call from freeing them again.
    _vxFree(skin->boneData.matrixRemapIndices);
    skin->boneData = VpSkinSplitData{};
    return skin;
}
