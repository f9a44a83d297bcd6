/*
 * Makes, shares and streams materials and the lists that hold them. A material is a free-list
 * entry with a reference count: VpMaterialCreate hands out the first reference, a list takes its
 * own on append, and VpMaterialDestroy drops one and frees the entry with the last. In a stream a
 * material is a struct chunk, a texture chunk if it has one, and an extension chunk; a list writes
 * an index table first and then each distinct material once. The module has to be open before
 * materials are created. defaultSurface and selection are shared by all reads, so two material
 * reads must not overlap.
 */
#include "vpmaterial.h"

#include <cstring>

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxpayload.h"
#include "vpworldpriv.h"
#include "vxobjstream.h"
#include "vxtexture.h"

// Starts at the bare struct size; _vpMaterialModuleOpen takes the final entry size from its
// objectSize.
VxPluginRegistry materialTKList = VxPluginRegistryInit(sizeof(VpMaterial));

using namespace vpworld;

namespace {

struct _VpMaterialModuleBlock {
    VxFreeList *freeList;
};
static_assert(sizeof(_VpMaterialModuleBlock) <= vpMATERIALMODULEBLOCKSIZE);

// Used at start, at each module open, and when _vpMaterialSetDefaultSurfaceProperties is given
// null.
constexpr VpSurfaceProperties unitSurface{1.0f, 1.0f, 1.0f};

// Place of this module's block in the engine globals; -1 until the first successful open.
VxInt32 materialBlockOffset = -1;
// VpMaterialCreate refuses to work while this is zero, since there is no valid block or free list
// to draw from.
VxInt32 materialModuleOpens = 0;
// This and materialBlocksAhead are read when the module opens; changing them later does not alter
// an existing free list.
VxInt32 materialsPerBlock = 256;
VxInt32 materialBlocksAhead = 1;
VxFreeList materialListRecord;
// Coefficients given to each new material. A material read from an old struct chunk keeps them.
VpSurfaceProperties defaultSurface = unitSurface;
// Filled by plugin read callbacks through _vpMaterialPipelineSelection while VpMaterialStreamRead
// is reading the extension chunk.
VpPipelineSelection selection{0, 0};

_VpMaterialModuleBlock &materialBlock()
{
    return *_vxEngineBlockAs<_VpMaterialModuleBlock>(materialBlockOffset);
}

// Looks backwards from entry i for the same pointer and gives the nearest earlier position, or -1.
// For a list A, B, A, A the answers are -1, -1, 0, 2. The writer stores these values as they are,
// so -1 is also the stream's mark for a material whose own chunk follows.
bool laterThanEarlier(const VpMaterialList *list, VxInt32 i, VxInt32 *earlier)
{
    for (VxInt32 j = i - 1; j >= 0; j--) {
        if (list->materials[j] == list->materials[i]) {
            *earlier = j;
            return true;
        }
    }
    *earlier = -1;
    return false;
}

} // namespace

// Only records the sizes for the next module open, and leaves them unchanged with a 0 result when
// the engine does not allow the change.
VxBool VpMaterialSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead)
{
    if (!_vxFreeListParamsAllowed()) {
        return 0;
    }
    materialsPerBlock = entriesPerBlock;
    materialBlocksAhead = blocksAhead;
    return 1;
}

// Returns a material holding one reference that belongs to the caller, or null if the module is
// closed, the free list is exhausted or a plugin constructor fails.
VpMaterial *VpMaterialCreate()
{
    if (materialModuleOpens <= 0) {
        return nullptr;
    }
    auto *material = static_cast<VpMaterial *>(_vxFreeListEntryAlloc(materialBlock().freeList));
    if (material == nullptr) {
        return nullptr;
    }
    // The fields are set before the plugin constructors run, so a constructor sees a complete
    // material and not the leftovers of an earlier entry.
    material->texture = nullptr;
    material->color = VxRGBA{255, 255, 255, 255};
    material->pipeline = nullptr;
    material->surfaceProps = defaultSurface;
    material->refCount = 1;
    if (VxPluginRegistryInitObject(&materialTKList, material) == nullptr) {
        // The entry goes straight back to the free list: it has no texture to release yet, and
        // VpMaterialDestroy would run the plugin destructors on it.
        _vxFreeListEntryFree(materialBlock().freeList, material);
        return nullptr;
    }
    return material;
}

// Drops one reference. With a count of 3 it just becomes 2; at 1 the material is taken apart and
// its memory returned, so the caller must not use the pointer after giving up its reference.
VxBool VpMaterialDestroy(VpMaterial *material)
{
    if (material->refCount > 1) {
        material->refCount--;
        return 1;
    }
    // Plugin destructors run first, while the texture and the other fields are still in place.
    VxPluginRegistryDeInitObject(&materialTKList, material);
    VpMaterialSetTexture(material, nullptr);
    material->refCount = 0;
    _vxFreeListEntryFree(materialBlock().freeList, material);
    return 1;
}

// The clone starts with its own count of 1, whatever the count of the source. It shares the
// texture through a counted reference and the pipeline as a plain pointer.
VpMaterial *VpMaterialClone(VpMaterial *material)
{
    VpMaterial *clone = VpMaterialCreate();
    if (clone == nullptr) {
        return nullptr;
    }
    VpMaterialSetTexture(clone, material->texture);
    clone->color = material->color;
    clone->pipeline = material->pipeline;
    clone->surfaceProps = material->surfaceProps;
    // Comes last, so the plugin copy callbacks find the clone's own fields already filled in.
    VxPluginRegistryCopyObject(&materialTKList, clone, material);
    return clone;
}

// Takes a reference to the new texture and releases the old one; null just removes the texture.
VpMaterial *VpMaterialSetTexture(VpMaterial *material, VxTexture *texture)
{
    // The new reference is taken before the old one is dropped. Setting the texture the material
    // already has, with a count of 1, goes 1, 2, 1; the other order would release it first and
    // then store a dead pointer.
    if (texture != nullptr) {
        texture->refCount++;
    }
    if (material->texture != nullptr) {
        VxTextureDestroy(material->texture);
    }
    material->texture = texture;
    return material;
}

// Copies the values, so the caller's struct need not outlive the call. The setting stays until it
// is changed again or the module is opened, so a caller that sets it for one read has to put it
// back with null.
void _vpMaterialSetDefaultSurfaceProperties(const VpSurfaceProperties *properties)
{
    defaultSurface = properties != nullptr ? *properties : unitSurface;
}

VpPipelineSelection *_vpMaterialPipelineSelection() { return &selection; }

// Plugin data.

VxInt32 VpMaterialAddExtension(VxInt32 size, VxUInt32 pluginId,
                               VxPluginObjectConstructor constructor,
                               VxPluginObjectDestructor destructor, VxPluginObjectCopy copy)
{
    return VxPluginRegistryAddPlugin(&materialTKList, size, pluginId, constructor, destructor,
                                     copy);
}
VxInt32 VpMaterialAddExtensionStream(VxUInt32 pluginId, VxPluginDataChunkReadCallBack read,
                                     VxPluginDataChunkWriteCallBack write,
                                     VxPluginDataChunkGetSizeCallBack getSize)
{
    return VxPluginRegistryAddPluginStream(&materialTKList, pluginId, read, write, getSize);
}
VxInt32 VpMaterialSetStreamPostReadCallback(VxUInt32 pluginId,
                                            VxPluginDataChunkPostReadCallBack callback)
{
    return VxPluginRegistrySetStreamPostReadCallback(&materialTKList, pluginId, callback);
}
VxInt32 VpMaterialSetStreamSelectCallback(VxUInt32 pluginId,
                                          VxPluginDataChunkSelectCallBack callback)
{
    return VxPluginRegistrySetStreamSelectCallback(&materialTKList, pluginId, callback);
}
VxInt32 VpMaterialGetExtensionOffset(VxUInt32 pluginId)
{
    return VxPluginRegistryGetPluginOffset(&materialTKList, pluginId);
}
// There is no check behind this: the answer is 1 whatever has been registered.
VxBool VpMaterialValidateExtensions() { return 1; }

// Material chunk.

VxUInt32 VpMaterialStreamGetSize(const VpMaterial *material)
{
    VxUInt32 size = 12 + sizeof(VpMaterialChunkInfo);
    if (material->texture != nullptr) {
        size += VxTextureStreamGetSize(material->texture) + 12;
    }
    return size + VxUInt32(VxPluginRegistryGetExtensionSize(&materialTKList, material)) + 12;
}

// Writes the chunks in the order VpMaterialStreamRead expects them: struct, texture, extension. A
// failure part way leaves what was already written in the stream.
const VpMaterial *VpMaterialStreamWrite(const VpMaterial *material, VxStream *stream)
{
    VpMaterialChunkInfo info{};
    info.color = material->color;
    info.textured = material->texture != nullptr ? 1 : 0;
    info.surfaceProps = material->surfaceProps;
    // Stands for the four leading words of the struct. Word 1 is the colour's place and is never
    // written from here, because the colour goes out as plain bytes; the pieces are 4 + 4 + 8 + 12
    // = 28 bytes, the size given in the header.
    const VxInt32 words[4] = {0, 0, 0, info.textured};
    if (putHeader(stream, vxID_MATERIAL, VpMaterialStreamGetSize(material)) == nullptr ||
        putHeader(stream, vxID_STRUCT, sizeof(info)) == nullptr ||
        VxStreamWriteInt32(stream, &words[0], 4) == nullptr ||
        VxStreamWrite(stream, &info.color, 4) == nullptr ||
        VxStreamWriteInt32(stream, &words[2], 8) == nullptr ||
        VxStreamWriteReal(stream, &info.surfaceProps.ambient, 12) == nullptr) {
        return nullptr;
    }
    if (material->texture != nullptr &&
        VxTextureStreamWrite(material->texture, stream) == nullptr) {
        return nullptr;
    }
    if (VxPluginRegistryWriteExtensionChunk(&materialTKList, stream, material) == nullptr) {
        return nullptr;
    }
    return material;
}

namespace {

// Reads a material struct payload: at most the record, the rest skipped.
// Answers the number of bytes taken into the record.
bool readInfo(VxPayloadReader &r, VpMaterialChunkInfo *info, VxUInt32 *taken)
{
    // A payload shorter than the record leaves the missing fields at zero, so textured reads as 0
    // if the data stops before it.
    std::memset(info, 0, sizeof(*info));
    VxUInt32 n = r.Left() < sizeof(*info) ? r.Left() : VxUInt32(sizeof(*info));
    if (!r.Read(info, n) || !r.Finish()) {
        return false;
    }
    // The record's words are little-endian on disk; this host is too.
    *taken = n;
    return true;
}

// A struct payload of 16 bytes or less carries no surface coefficients.
constexpr VxUInt32 surfaceBytesFrom = 17;

} // namespace

// Returns a new material with one reference for the caller, or null after releasing whatever was
// built. The material is created only once the struct has been read, so a bad struct costs no
// allocation.
VpMaterial *VpMaterialStreamRead(VxStream *stream)
{
    VxPayloadReader r;
    if (!openChunk(stream, vxID_STRUCT, &r)) {
        return nullptr;
    }
    VpMaterialChunkInfo info;
    VxUInt32 taken = 0;
    if (!readInfo(r, &info, &taken)) {
        return nullptr;
    }
    VpMaterial *material = VpMaterialCreate();
    if (material == nullptr) {
        return nullptr;
    }
    material->color = info.color;
    // An old struct without coefficients keeps the defaults the material
    // was created with (those of the geometry being read, if any).
    if (taken >= surfaceBytesFrom) {
        material->surfaceProps = info.surfaceProps;
    }
    if (info.textured) {
        // A struct that promises a texture must be followed by a texture chunk; without one the
        // whole read fails.
        if (!findChunk(stream, vxID_TEXTURE, nullptr, nullptr)) {
            VpMaterialDestroy(material);
            return nullptr;
        }
        // A texture that cannot be found leaves the material untextured.
        VxTexture *texture = VxTextureStreamRead(stream);
        if (texture != nullptr) {
            // Stored directly because the material takes over the reference the read returned.
            // VpMaterialSetTexture would add a second one that nobody releases.
            material->texture = texture;
        }
    }
    // Cleared so that a choice left by the previous material cannot be applied to this one.
    selection = VpPipelineSelection{0, 0};
    if (VxPluginRegistryReadExtensionChunk(&materialTKList, stream, material) == nullptr) {
        VpMaterialDestroy(material);
        return nullptr;
    }
    // The select callback is put off until the whole extension chunk is read, so it can rely on
    // data from plugins that come after the one that made the selection.
    if (selection.pluginId != 0) {
        VxPluginRegistryInvokeStreamSelect(&materialTKList, selection.pluginId, material,
                                           selection.data);
    }
    return material;
}

// Reads just the struct payload into the caller's record and makes no material, so a texture or
// extension chunk is left unread.
VpMaterialChunkInfo *VpMaterialStreamReadInfo(VxStream *stream, VpMaterialChunkInfo *record,
                                              VxInt32 *sizeOut)
{
    VxPayloadReader r;
    if (!VxPayloadReader::Open(stream, vxID_STRUCT, &r)) {
        return nullptr;
    }
    // Taken before reading, as the reader's remaining count falls. With the 12-byte header added,
    // a full 28-byte payload reports 40.
    const VxUInt32 length = r.Left();
    VxUInt32 taken = 0;
    if (!readInfo(r, record, &taken)) {
        return nullptr;
    }
    if (taken < surfaceBytesFrom) {
        // Uses the fixed 1.0 values and not defaultSurface, unlike a material read by
        // VpMaterialStreamRead.
        record->surfaceProps = unitSurface;
    }
    if (sizeOut != nullptr) {
        *sizeOut = VxInt32(length + 12);
    }
    return record;
}

// Material lists.

VpMaterialList *VpMaterialListInit(VpMaterialList *list)
{
    list->materials = nullptr;
    list->numMaterials = 0;
    list->space = 0;
    return list;
}

// Drops the list's reference to each material, frees the array and leaves an empty list that can
// be used again. Materials held elsewhere live on.
VpMaterialList *VpMaterialListDeinit(VpMaterialList *list)
{
    if (list->materials != nullptr) {
        for (VxInt32 i = 0; i < list->numMaterials; i++) {
            if (list->materials[i] != nullptr) {
                VpMaterialDestroy(list->materials[i]);
                list->materials[i] = nullptr;
            }
        }
        _vxFree(list->materials);
    }
    return VpMaterialListInit(list);
}

// The slots are not cleared, and a failure posts no error; both are left to the callers.
VpMaterial **_vpMaterialListAllocArray(VxInt32 n)
{
    return static_cast<VpMaterial **>(_vxMalloc(sizeof(VpMaterial *) * size_t(n)));
}

// The copy gets its own array with the source's full capacity and one more reference per entry.
// The destination is overwritten without being released, so it must own nothing; if memory runs
// out it is left untouched.
VpMaterialList *VpMaterialListCopy(VpMaterialList *destination, const VpMaterialList *source)
{
    VpMaterial **array = nullptr;
    if (source->space > 0) {
        array = _vpMaterialListAllocArray(source->space);
        if (array == nullptr) {
            _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
            return nullptr;
        }
        for (VxInt32 i = 0; i < source->space; i++) {
            array[i] = nullptr;
        }
        for (VxInt32 i = 0; i < source->numMaterials; i++) {
            array[i] = source->materials[i];
            array[i]->refCount++;
        }
    }
    destination->materials = array;
    destination->numMaterials = source->numMaterials;
    destination->space = source->space;
    return destination;
}

// Adds the list's own reference and returns the new entry's index; the caller keeps its reference.
// On failure the result is -1, with the list and the material's count unchanged.
VxInt32 VpMaterialListAppend(VpMaterialList *list, VpMaterial *material)
{
    if (list->numMaterials >= list->space) {
        // Grows in steps, so an empty list gets room for 20 entries and the 21st append makes it
        // 40.
        VxInt32 space = list->space + vpMATERIALLISTGRANULARITY;
        size_t bytes = sizeof(VpMaterial *) * size_t(space);
        auto *array = static_cast<VpMaterial **>(
            list->materials != nullptr ? _vxRealloc(list->materials, bytes) : _vxMalloc(bytes));
        if (array == nullptr) {
            _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
            return -1;
        }
        list->materials = array;
        list->space = space;
    }
    material->refCount++;
    list->materials[list->numMaterials] = material;
    return list->numMaterials++;
}

// Searches from the end, so a material that appears twice is found at its last place: in A, B, A
// the answer for A is 2.
VxInt32 VpMaterialListFindMaterial(const VpMaterialList *list, const VpMaterial *material)
{
    for (VxInt32 i = list->numMaterials - 1; i >= 0; i--) {
        if (list->materials[i] == material) {
            return i;
        }
    }
    return -1;
}

// Gives a borrowed pointer with no added reference. The index must already be known to lie below
// numMaterials.
VpMaterial *VpMaterialListGetMaterial(const VpMaterialList *list, VxInt32 index)
{
    return list->materials[index];
}

// Reserves room and nothing else: numMaterials stays as it is, the new slots are not filled, and a
// smaller n does not shrink the array.
VpMaterialList *VpMaterialListSetSize(VpMaterialList *list, VxInt32 n)
{
    if (list->space < n) {
        size_t bytes = sizeof(VpMaterial *) * size_t(n);
        auto *array = static_cast<VpMaterial **>(
            list->materials != nullptr ? _vxRealloc(list->materials, bytes) : _vxMalloc(bytes));
        if (array == nullptr) {
            _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
            return nullptr;
        }
        list->materials = array;
        list->space = n;
    }
    return list;
}

// The 16 is the struct chunk's header plus the count word. For A, B, A with 52-byte materials the
// size is 16 + 12 + 2 * (52 + 12) = 156, since the second A costs only its index.
VxUInt32 VpMaterialListStreamGetSize(const VpMaterialList *list)
{
    VxUInt32 size = 16 + 4 * VxUInt32(list->numMaterials);
    for (VxInt32 i = 0; i < list->numMaterials; i++) {
        VxInt32 earlier;
        if (!laterThanEarlier(list, i, &earlier)) {
            size += VpMaterialStreamGetSize(list->materials[i]) + 12;
        }
    }
    return size;
}

const VpMaterialList *VpMaterialListStreamWrite(const VpMaterialList *list, VxStream *stream)
{
    VxInt32 count = list->numMaterials;
    if (putHeader(stream, vxID_MATLIST, VpMaterialListStreamGetSize(list)) == nullptr ||
        putHeader(stream, vxID_STRUCT, 4 + 4 * VxUInt32(count)) == nullptr ||
        VxStreamWriteInt32(stream, &count, 4) == nullptr) {
        return nullptr;
    }
    for (VxInt32 i = 0; i < count; i++) {
        VxInt32 earlier;
        // The result is not needed here: earlier already holds the word to store, -1 included.
        laterThanEarlier(list, i, &earlier);
        if (VxStreamWriteInt32(stream, &earlier, 4) == nullptr) {
            return nullptr;
        }
    }
    // A second pass is needed because the struct chunk with all the indices has to be complete
    // before the first material chunk starts.
    for (VxInt32 i = 0; i < count; i++) {
        VxInt32 earlier;
        if (!laterThanEarlier(list, i, &earlier) &&
            VpMaterialStreamWrite(list->materials[i], stream) == nullptr) {
            return nullptr;
        }
    }
    return list;
}

// Resets the list without releasing it, so the caller must pass one that owns nothing. On failure
// the list is empty again.
VpMaterialList *VpMaterialListStreamRead(VxStream *stream, VpMaterialList *list)
{
    VpMaterialListInit(list);
    VxPayloadReader r;
    if (!openChunk(stream, vxID_STRUCT, &r)) {
        return nullptr;
    }
    VxInt32 count = 0;
    if (!r.Int32s(&count, 1)) {
        return nullptr;
    }
    // The struct holds one index per entry: a count it cannot hold, or a
    // negative one, is corrupt.
    if (count < 0 ? !r.Fail() : !r.Holds(VxUInt32(count), 4)) {
        return nullptr;
    }
    if (count == 0) {
        return r.Finish() ? list : nullptr;
    }
    list->materials = _vpMaterialListAllocArray(count);
    VxInt32 *indices = static_cast<VxInt32 *>(
        list->materials != nullptr ? _vxMalloc(sizeof(VxInt32) * size_t(count)) : nullptr);
    if (list->materials == nullptr || indices == nullptr) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
        if (list->materials != nullptr) {
            _vxFree(list->materials);
        }
        return VpMaterialListInit(list), nullptr;
    }
    list->space = count;
    // The whole index table is read first, because the material chunks come after the struct.
    bool ok = r.Int32s(indices, VxUInt32(count)) && r.Finish();
    for (VxInt32 i = 0; ok && i < count; i++) {
        VpMaterial *material = nullptr;
        // One entry is appended per turn, so numMaterials equals i here and an index below i names
        // a filled slot.
        if (indices[i] == -1) {
            material = findChunk(stream, vxID_MATERIAL, nullptr, nullptr)
                           ? VpMaterialStreamRead(stream)
                           : nullptr;
        } else if (indices[i] >= 0 && indices[i] < i) {
            // An index names the earlier entry holding the same material.
            material = list->materials[indices[i]];
            // Gives this loop a reference of its own, as VpMaterialStreamRead does for a new
            // material, so that both cases can share the append and destroy below.
            material->refCount++;
        } else {
            badData();
        }
        if (material == nullptr) {
            ok = false;
            break;
        }
        // The list has room for every entry: the append cannot fail.
        VpMaterialListAppend(list, material);
        // The list now holds its own reference, so the loop's is dropped. A repeated material with
        // count 1 goes 2, 3, 2.
        VpMaterialDestroy(material);
    }
    _vxFree(indices);
    if (!ok) {
        // numMaterials counts just the entries appended so far, so this releases those and never
        // reaches the unset slots.
        VpMaterialListDeinit(list);
        return nullptr;
    }
    return list;
}

// Module.

void *_vpMaterialModuleOpen(void *globals, VxInt32 offset, VxInt32)
{
    auto *b = static_cast<_VpMaterialModuleBlock *>(_vxEngineBlock(globals, offset));
    // The entry size is fixed here, so an extension that enlarged objectSize later would not fit
    // in the entries.
    b->freeList =
        VxFreeListCreatePreallocated(materialTKList.objectSize, materialsPerBlock,
                                     alignof(VpMaterial), materialBlocksAhead, &materialListRecord);
    if (b->freeList == nullptr) {
        return nullptr;
    }
    materialBlockOffset = offset;
    defaultSurface = unitSurface;
    materialModuleOpens++;
    return globals;
}

// Destroys the memory behind the materials, so they should all have been released by now.
void *_vpMaterialModuleClose(void *globals, VxInt32 offset, VxInt32)
{
    auto *b = static_cast<_VpMaterialModuleBlock *>(_vxEngineBlock(globals, offset));
    if (b->freeList != nullptr) {
        VxFreeListDestroy(b->freeList);
        b->freeList = nullptr;
    }
    materialModuleOpens--;
    return globals;
}
