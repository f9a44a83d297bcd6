/*
 * Creates, changes and streams lights, whose memory comes from a free list held in the engine's
 * globals. The module's open call makes that list and its close call destroys the lights still in
 * use before freeing it, so lights can be created only in between. Setters keep derived state in
 * step with the values, such as the grey flag and the dirty mark on the frame. Writing and reading
 * mirror each other field by field, with plugin data after the fixed struct.
 */
#include "vplight.h"

#include <cmath>
#include <cstring>

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxpayload.h"

// Starts at the bare size of a light. Module open sizes the free list's entries from objectSize,
// so plugin data has to be registered before then to have room.
VxPluginRegistry lightTKList = VxPluginRegistryInit(sizeof(VpLight));

namespace {

// Bytes of the light chunk around the extension chunk: the struct header,
// the struct and the extension header.
constexpr VxUInt32 lightChunkFixedBytes = 12 + sizeof(VpLightChunkInfo) + 12;

// Where the list pointer lies in the engine's globals; set by module open and meaningless before
// it.
VxInt32 lightBlockOffset = -1;
VxInt32 lightModuleOpens = 0;
// This and the next value are read only when the module opens, so changing them doesn't affect a
// list that already exists.
VxInt32 lightsPerBlock = 32;
VxInt32 lightBlocksAhead = 1;
VxFreeList lightListRecord;

VxFreeList *lightList() { return *_vxEngineBlockAs<VxFreeList *>(lightBlockOffset); }

// Default sync callback: hands the object back unchanged.
VxObjectHasFrame *lightSync(VxObjectHasFrame *object) { return object; }

// Compares the channels exactly: 0.5, 0.5, 0.5 gives the flag, 0.5, 0.5, 0.4 gives zero. Callers
// assign the result to the whole privateFlags field, so any other bit there is lost.
VxUInt8 noChroma(VxReal red, VxReal green, VxReal blue)
{
    return red == green && red == blue ? vpLIGHTPRIVATENOCHROMA : 0;
}

void destroyInUse(void *entry, void *) { VpLightDestroy(static_cast<VpLight *>(entry)); }

} // namespace

VxBool VpLightSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 preallocatedBlocks)
{
    if (!_vxFreeListParamsAllowed()) {
        return 0;
    }
    lightsPerBlock = entriesPerBlock;
    lightBlocksAhead = preallocatedBlocks;
    return 1;
}

VpLight *VpLightCreate(VxInt32 type)
{
    // Without an open module there is no list to allocate from, and lightList() would have no
    // valid slot to read.
    if (lightModuleOpens <= 0) {
        return nullptr;
    }
    auto *light = static_cast<VpLight *>(_vxFreeListEntryAlloc(lightList()));
    if (light == nullptr) {
        return nullptr;
    }
    // The no-chroma flag is set directly because the starting colour below is white.
    light->object.object =
        VxObject{vxOBJECTLIGHT, VxUInt8(type), vpLIGHTLIGHTATOMICS | vpLIGHTLIGHTWORLD,
                 vpLIGHTPRIVATENOCHROMA, nullptr};
    light->object.lFrame.next = light->object.lFrame.prev = nullptr;
    light->object.sync = lightSync;
    light->radius = 0.0f;
    light->color = VxRGBAReal{1.0f, 1.0f, 1.0f, 1.0f};
    // Equals -cos(pi), so a new light reports the full cone angle of pi.
    light->minusCosAngle = 1.0f;
    _vxLLInit(&light->lWorldSectorsInLight);
    light->inWorld.next = light->inWorld.prev = nullptr;
    // One behind the current counter, so a new light doesn't match the present light frame. The
    // cast wraps: a counter of 0 gives 65535.
    light->lightFrame = VxUInt16(ourGlobals.lightFrame - 1);
    // Plugin constructors run last and so see a filled-in light. If they fail, the entry goes
    // straight back to the list without VpLightDestroy.
    if (VxPluginRegistryInitObject(&lightTKList, light) == nullptr) {
        _vxFreeListEntryFree(lightList(), light);
        return nullptr;
    }
    return light;
}

VxBool VpLightDestroy(VpLight *light)
{
    // Plugin destructors come first, while the light still has its frame and fields; its memory is
    // given back last.
    VxPluginRegistryDeInitObject(&lightTKList, light);
    _vxObjectHasFrameReleaseFrame(light);
    _vxFreeListEntryFree(lightList(), light);
    return 1;
}

VpLight *VpLightSetRadius(VpLight *light, VxReal radius)
{
    light->radius = radius;
    // A light may have no frame. If it has one, the frame is marked dirty so that the change of
    // radius is picked up when frames are next synchronised.
    VxFrame *frame = _vxObjectHasFrameGetFrame(light);
    if (frame != nullptr) {
        VxFrameMarkDirty(frame);
    }
    return light;
}

VpLight *VpLightSetColor(VpLight *light, const VxRGBAReal *color)
{
    light->color = *color;
    // Alpha plays no part in the flag.
    light->object.object.privateFlags = noChroma(color->red, color->green, color->blue);
    return light;
}

VpLight *VpLightSetConeAngle(VpLight *light, VxReal angle)
{
    // Out-of-range angles return null and leave the light as it was.
    if (angle < 0.0f || angle > vpLIGHTMAXCONEANGLE) {
        return nullptr;
    }
    // The negated cosine grows with the angle: 0 gives -1, pi/3 gives -0.5, pi/2 gives 0.
    light->minusCosAngle = -std::cos(angle);
    return light;
}

// Undoes the negation first: a stored -0.5 becomes acos(0.5), which is pi/3.
VxReal VpLightGetConeAngle(const VpLight *light) { return std::acos(-light->minusCosAngle); }

// Stream format.

VxUInt32 VpLightStreamGetSize(const VpLight *light)
{
    // Payload only; the light chunk's own 12-byte header is not counted.
    return VxUInt32(VxPluginRegistryGetExtensionSize(&lightTKList, light)) + lightChunkFixedBytes;
}

const VpLight *VpLightStreamWrite(const VpLight *light, VxStream *stream)
{
    // The order must match VpLightChunkInfo, because the reader copies these bytes over that
    // struct. Alpha is not stored.
    const VxReal reals[5] = {light->radius, light->color.red, light->color.green, light->color.blue,
                             light->minusCosAngle};
    // Type in the upper half, flags in the lower: type 2 with flags 3 becomes 0x00020003. The
    // reader gets them back as two separate fields.
    const VxInt32 word =
        VxInt32((VxUInt32(light->object.object.subType) << 16) | light->object.object.flags);
    if (VxStreamPutChunkHeader(stream, vxID_LIGHT, VxInt32(VpLightStreamGetSize(light)),
                               vxLIBRARYVERSION, vxLIBRARYBUILD) == nullptr ||
        VxStreamPutChunkHeader(stream, vxID_STRUCT, sizeof(VpLightChunkInfo), vxLIBRARYVERSION,
                               vxLIBRARYBUILD) == nullptr ||
        VxStreamWriteReal(stream, reals, sizeof(reals)) == nullptr ||
        VxStreamWriteInt32(stream, &word, sizeof(word)) == nullptr ||
        VxPluginRegistryWriteExtensionChunk(&lightTKList, stream, light) == nullptr) {
        return nullptr;
    }
    return light;
}

// Starts at the struct chunk, so the caller must already have consumed the light chunk's header
// that VpLightStreamWrite puts out.
VpLight *VpLightStreamRead(VxStream *stream)
{
    VxPayloadReader r;
    VxUInt32 version = 0;
    if (!VxPayloadReader::Open(stream, vxID_STRUCT, &r, &version)) {
        return nullptr;
    }
    if (version < vxVERSIONMIN || version > vxVERSIONMAX) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_VERSION);
        return nullptr;
    }
    // A payload longer than the record has its excess skipped; a shorter
    // one leaves the missing fields zero.
    VpLightChunkInfo info;
    std::memset(&info, 0, sizeof(info));
    if (!r.Read(&info, r.Left() < sizeof(info) ? r.Left() : VxUInt32(sizeof(info))) ||
        !r.Finish()) {
        return nullptr;
    }
    // Nothing is allocated until the struct has been read in full. Fields missing from the file,
    // such as alpha, keep the defaults set here.
    VpLight *light = VpLightCreate(info.type);
    if (light == nullptr) {
        return nullptr;
    }
    light->radius = info.radius;
    light->color.red = info.red;
    light->color.green = info.green;
    light->color.blue = info.blue;
    light->minusCosAngle = info.minusCosAngle;
    // Worked out again from the loaded colour, since creation assumed white.
    light->object.object.privateFlags = noChroma(info.red, info.green, info.blue);
    light->object.object.flags = info.flags;
    // The light already exists here, so a failure must destroy it, plugin data included.
    if (VxPluginRegistryReadExtensionChunk(&lightTKList, stream, light) == nullptr) {
        VpLightDestroy(light);
        return nullptr;
    }
    return light;
}

VpLightChunkInfo *VpLightStreamReadInfo(VxStream *stream, VpLightChunkInfo *record,
                                        VxInt32 *sizeOut)
{
    VxPayloadReader r;
    if (!VxPayloadReader::Open(stream, vxID_STRUCT, &r)) {
        return nullptr;
    }
    // The record is the first 24 bytes of the payload; a shorter payload
    // is refused.
    std::memset(record, 0, sizeof(*record));
    // Saved before Take uses up the payload, because the reported size covers all of it plus the
    // 12-byte header.
    const VxUInt32 length = r.Left();
    if (!r.Take(record) || !r.Finish()) {
        return nullptr;
    }
    *sizeOut = VxInt32(length + 12);
    return record;
}

// Plugin data.

VxInt32 VpLightAddExtension(VxInt32 size, VxUInt32 pluginId, VxPluginObjectConstructor constructor,
                            VxPluginObjectDestructor destructor, VxPluginObjectCopy copy)
{
    return VxPluginRegistryAddPlugin(&lightTKList, size, pluginId, constructor, destructor, copy);
}

VxInt32 VpLightAddExtensionStream(VxUInt32 pluginId, VxPluginDataChunkReadCallBack read,
                                  VxPluginDataChunkWriteCallBack write,
                                  VxPluginDataChunkGetSizeCallBack getSize)
{
    return VxPluginRegistryAddPluginStream(&lightTKList, pluginId, read, write, getSize);
}

VxInt32 VpLightSetStreamPostReadCallback(VxUInt32 pluginId,
                                         VxPluginDataChunkPostReadCallBack callback)
{
    return VxPluginRegistrySetStreamPostReadCallback(&lightTKList, pluginId, callback);
}

VxInt32 VpLightGetExtensionOffset(VxUInt32 pluginId)
{
    return VxPluginRegistryGetPluginOffset(&lightTKList, pluginId);
}

VxBool VpLightValidateExtensions() { return 1; }

// The light module.

void *_vpLightModuleOpen(void *globals, VxInt32 offset, VxInt32)
{
    lightBlockOffset = offset;
    VxFreeList *list = VxFreeListCreatePreallocated(lightTKList.objectSize, lightsPerBlock, 16,
                                                    lightBlocksAhead, &lightListRecord);
    if (list == nullptr) {
        return nullptr;
    }
    *static_cast<VxFreeList **>(_vxEngineBlock(globals, offset)) = list;
    // Counted only once the list exists, so a failed open leaves VpLightCreate refusing.
    lightModuleOpens++;
    return globals;
}

void *_vpLightModuleClose(void *globals, VxInt32 offset, VxInt32)
{
    auto **slot = static_cast<VxFreeList **>(_vxEngineBlock(globals, offset));
    if (*slot != nullptr) {
        // Leftover lights go through VpLightDestroy so that plugin destructors run and frames are
        // released. That function finds the list through the same slot, which is why the slot is
        // cleared only after the list is destroyed.
        VxFreeListForAllUsed(*slot, destroyInUse, nullptr);
        VxFreeListDestroy(*slot);
        *slot = nullptr;
    }
    lightModuleOpens--;
    return globals;
}

VxBool _vpLightPluginAttach()
{
    // Registration yields an offset into the globals, or a negative number on failure, which
    // becomes 0 here.
    return VxEngineRegisterPlugin(vpLIGHTMODULEBLOCKSIZE, vpID_LIGHTMODULE, _vpLightModuleOpen,
                                  _vpLightModuleClose) >= 0;
}
