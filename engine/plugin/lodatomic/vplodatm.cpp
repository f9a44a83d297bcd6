/*
 * Gives an atomic up to ten geometries and swaps the chosen one in just before the atomic is
 * drawn. The setters make the atomic's record on first use and hook its render callback; from then
 * on _vpLodAtomicRender asks the level callback for a level, applies that geometry and passes the
 * atomic to the callback it had before. Each geometry in a record holds its own reference, and
 * records come from a free list that exists between moduleOpen and moduleClose. The stream leaves
 * out the current level's geometry, because reading takes it back from the atomic itself.
 */
#include "vplodatm.h"

#include <cstring>

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxmemory.h"
#include "plcore/vxpayload.h"
#include "vpgeometry.h"
#include "vxcamera.h"
#include "vxframe.h"

namespace {

// Where the record pointer lies inside an atomic. It is -1 until VpLodAtomicPluginAttach has
// succeeded, and recordOf uses it unchecked, so nothing here may touch an atomic before then.
VxInt32 atomicOffset = -1;
VxFreeList *recordList = nullptr;
VxFreeList recordListRecord;
// Both sizes are read in moduleOpen; a change after that has no effect on the list already made.
VxInt32 recordsPerBlock = 64;
VxInt32 recordBlocksAhead = 1;
VxCamera *lodCamera = nullptr;

// Answers a reference to the pointer inside the atomic, so callers can install, replace or clear
// the record through it. The const_cast lets getters and stream writers share it.
VpLodAtomicData *&recordOf(const VpAtomic *atomic)
{
    return *VxPluginData<VpLodAtomicData *>(const_cast<VpAtomic *>(atomic), atomicOffset);
}

bool levelInRange(VxInt32 level) { return level >= 0 && level < vpLODATOMICMAXLOD; }

// Overwrites the geometry pointers without releasing them, so it is meant for a fresh record or
// one that releaseGeometries has emptied.
void setDefaults(VpLodAtomicData *data)
{
    data->hooked = 0;
    data->savedRender = nullptr;
    data->levelCallback = VpLodAtomicDefaultLevelCallback;
    // -1 stands for no far range set. With a scale of -1, a depth of 50 in front of the camera
    // gives -50, which the default level callback turns into level 0.
    data->farRange = -1.0f;
    data->levelScale = -1.0f;
    data->currentLevel = -1;
    for (VpGeometry *&g : data->geometries) {
        g = nullptr;
    }
}

// Null both when the plugin is not open and when the list has no entry to give. The defaults are
// filled in here, so callers never see leftovers of an earlier record.
VpLodAtomicData *allocateRecord()
{
    if (recordList == nullptr) {
        return nullptr;
    }
    auto *data = static_cast<VpLodAtomicData *>(_vxFreeListEntryAlloc(recordList));
    if (data != nullptr) {
        setDefaults(data);
    }
    return data;
}

void releaseGeometries(VpLodAtomicData *data)
{
    for (VpGeometry *&g : data->geometries) {
        if (g != nullptr) {
            VpGeometryDestroy(g);
            g = nullptr;
        }
    }
}

// The geometries go first, since setDefaults would wipe the pointers to them. A hooked record must
// be unhooked before it comes here, because _vpLodAtomicRender uses the atomic's record without a
// null check.
void freeRecord(VpLodAtomicData *data)
{
    releaseGeometries(data);
    setDefaults(data);
    _vxFreeListEntryFree(recordList, data);
}

// The atomic's record, made on first use: level 0 takes the atomic's
// geometry and no level is current yet.
VpLodAtomicData *recordFor(VpAtomic *atomic)
{
    VpLodAtomicData *&data = recordOf(atomic);
    if (data == nullptr) {
        data = allocateRecord();
        if (data != nullptr && atomic->geometry != nullptr) {
            data->geometries[0] = VpGeometryAddRef(atomic->geometry);
        }
    }
    return data;
}

// Does nothing when already hooked. Saving a second time would store _vpLodAtomicRender as the
// atomic's own callback, and drawing would then call itself without end.
void hook(VpAtomic *atomic, VpLodAtomicData *data)
{
    if (!data->hooked) {
        data->savedRender = atomic->renderCallBack;
        atomic->renderCallBack = _vpLodAtomicRender;
        data->hooked = 1;
    }
}

// Keeps the record and its geometries, so VpLodAtomicEnable can resume later; hooking again saves
// whatever callback the atomic has at that time.
void unhook(VpAtomic *atomic, VpLodAtomicData *data)
{
    if (data->hooked) {
        if (data->savedRender != nullptr) {
            atomic->renderCallBack = data->savedRender;
        }
        data->savedRender = nullptr;
        data->hooked = 0;
    }
}

// Chooses and applies a level; answers the geometry the atomic now draws.
// A callback asking to keep the level before any level was chosen leaves
// the atomic's geometry as it is.
VpGeometry *applyLevel(VpAtomic *atomic, VpLodAtomicData *data)
{
    // The callback is never null here: setDefaults installs the default one, and
    // VpLodAtomicSetLevelCallback replaces null with it.
    const VxInt32 level = data->levelCallback(atomic);
    VxInt32 index = level;
    // With level 3 current, an answer of -1 gives index 3, while an answer of 12 is cut to 9.
    if (level < 0) {
        index = data->currentLevel;
    } else if (level > vpLODATOMICMAXLOD - 1) {
        index = vpLODATOMICMAXLOD - 1;
    }
    if (index < 0) {
        return atomic->geometry;
    }
    // A level without a geometry is applied as well: the atomic then has no geometry, the level
    // still becomes current, and the null answer tells _vpLodAtomicRender to draw nothing.
    VpGeometry *geometry = data->geometries[index];
    if (atomic->geometry != geometry) {
        VpAtomicSetGeometry(atomic, geometry, 0);
    }
    data->currentLevel = index;
    return geometry;
}

// Extension.

void *construct(void *object, VxInt32, VxInt32)
{
    recordOf(static_cast<VpAtomic *>(object)) = nullptr;
    return object;
}

// Unhooking reads the record, so it has to come before the record goes back to the list.
void *destruct(void *object, VxInt32, VxInt32)
{
    auto *atomic = static_cast<VpAtomic *>(object);
    VpLodAtomicData *&data = recordOf(atomic);
    if (data != nullptr) {
        unhook(atomic, data);
        freeRecord(data);
        data = nullptr;
    }
    return object;
}

void *copy(void *dstObject, const void *srcObject, VxInt32, VxInt32)
{
    const VpLodAtomicData *src = recordOf(static_cast<const VpAtomic *>(srcObject));
    if (src == nullptr) {
        return dstObject;
    }
    VpLodAtomicData *&dst = recordOf(static_cast<const VpAtomic *>(dstObject));
    if (dst == nullptr) {
        dst = allocateRecord();
        if (dst == nullptr) {
            return dstObject;
        }
    } else {
        // A record already present is reused; its geometries must be released before the loop
        // below overwrites the pointers.
        releaseGeometries(dst);
    }
    // The hook state is taken over as plain fields; the destination's renderCallBack is not set
    // here.
    dst->hooked = src->hooked;
    dst->savedRender = src->savedRender;
    dst->levelCallback = src->levelCallback;
    dst->farRange = src->farRange;
    dst->levelScale = src->levelScale;
    dst->currentLevel = src->currentLevel;
    for (VxInt32 i = 0; i < vpLODATOMICMAXLOD; i++) {
        dst->geometries[i] =
            src->geometries[i] != nullptr ? VpGeometryAddRef(src->geometries[i]) : nullptr;
    }
    return dstObject;
}

// Stream format.

bool writtenLevel(const VpLodAtomicData *data, VxInt32 level)
{
    // Shared by getSize and write so that size and content agree. With geometries in levels 0, 1
    // and 2 and level 1 current, chunks are written for 0 and 2.
    return data->geometries[level] != nullptr && level != data->currentLevel;
}

// An atomic without a record has size 0, and write must not be called for it, as write uses the
// record unchecked. The least size with a record is 76 bytes: a 12-byte chunk header and the
// 64-byte struct. Each written geometry adds its own 12-byte header.
VxInt32 getSize(const void *object, VxInt32, VxInt32)
{
    const VpLodAtomicData *data = recordOf(static_cast<const VpAtomic *>(object));
    if (data == nullptr) {
        return 0;
    }
    VxInt32 size = 12 + VxInt32(sizeof(VpLodAtomicChunkInfo));
    for (VxInt32 i = 0; i < vpLODATOMICMAXLOD; i++) {
        if (writtenLevel(data, i)) {
            size += 12 + VxInt32(VpGeometryStreamGetSize(data->geometries[i]));
        }
    }
    return size;
}

VxStream *write(VxStream *stream, VxInt32, const void *object, VxInt32, VxInt32)
{
    const VpLodAtomicData *data = recordOf(static_cast<const VpAtomic *>(object));
    VpLodAtomicChunkInfo info;
    info.hooked = data->hooked;
    info.renderCallbackWord = 0;
    info.levelCallbackWord = 0;
    info.farRange = data->farRange;
    info.levelScale = data->levelScale;
    info.currentLevel = data->currentLevel;
    for (VxInt32 i = 0; i < vpLODATOMICMAXLOD; i++) {
        // The current level is marked here too although no chunk follows for it; read recognises
        // it by its number.
        info.levels[i] = data->geometries[i] != nullptr ? 1 : 0;
    }
    // Going through integer words carries the two real fields as their bit patterns, so one call
    // can write the whole struct.
    VxInt32 words[16];
    std::memcpy(words, &info, sizeof(words));
    if (VxStreamPutChunkHeader(stream, vxID_STRUCT, sizeof(info), vxLIBRARYVERSION,
                               vxLIBRARYBUILD) == nullptr ||
        VxStreamWriteInt32(stream, words, sizeof(words)) == nullptr) {
        return nullptr;
    }
    for (VxInt32 i = 0; i < vpLODATOMICMAXLOD; i++) {
        if (writtenLevel(data, i) &&
            VpGeometryStreamWrite(data->geometries[i], stream) == nullptr) {
            return nullptr;
        }
    }
    return stream;
}

bool readFailed(VxInt32 code)
{
    _vxErrorPost(vxMODULE_CORE, code);
    return false;
}

// Finds the next chunk of the type in the sub-chunk's payload, skipping
// others, and opens `chunk` over it; false on bad data, true with found
// false at the end of the payload (bytes too few for a header included).
bool nextChunk(VxPayloadReader &r, VxUInt32 type, VxPayloadReader *chunk, bool *found)
{
    *found = false;
    while (r.Left() >= sizeof(VxChunkHeader)) {
        VxChunkHeaderInfo info;
        if (!r.Next(VxPayloadReader::anyType, chunk, &info)) {
            return false;
        }
        if (info.type == type) {
            // The version is checked for the wanted type alone; a chunk that is skipped may have
            // any version.
            if (info.version < vxVERSIONMIN || info.version > vxVERSIONMAX) {
                return readFailed(VX_E_VERSION);
            }
            *found = true;
            return true;
        }
        if (!chunk->Finish()) {
            return false;
        }
    }
    return true;
}

// Builds a new record on the side and gives it to the atomic once the whole payload has been read,
// so a failed read leaves the atomic's earlier record in place.
VxStream *read(VxStream *stream, VxInt32 length, void *object, VxInt32, VxInt32)
{
    auto *atomic = static_cast<VpAtomic *>(object);
    // A negative length counts as an empty payload, which then fails for want of the struct chunk.
    VxPayloadReader chunks(stream, VxUInt32(length < 0 ? 0 : length));
    VxPayloadReader chunk;
    bool found = false;
    if (!nextChunk(chunks, vxID_STRUCT, &chunk, &found)) {
        return nullptr;
    }
    if (!found) {
        readFailed(VX_E_READ);
        return nullptr;
    }
    VxInt32 words[16];
    static_assert(sizeof(words) == sizeof(VpLodAtomicChunkInfo));
    if (!chunk.Int32s(words, 16) || !chunk.Finish()) {
        return nullptr;
    }
    VpLodAtomicChunkInfo file;
    std::memcpy(&file, words, sizeof(file));
    // The current level indexes the level table.
    if (file.currentLevel < -1 || file.currentLevel >= vpLODATOMICMAXLOD) {
        readFailed(VX_E_READ);
        return nullptr;
    }
    VpLodAtomicData *data = allocateRecord();
    if (data == nullptr) {
        _vxErrorPost(vxMODULE_CORE, VX_E_NOMEM);
        return nullptr;
    }
    // The file's hooked word is not used: a record that was read keeps the default level callback
    // and is hooked at the end in any case.
    data->farRange = file.farRange;
    data->levelScale = file.levelScale;
    data->currentLevel = file.currentLevel;
    for (VxInt32 i = 0; i < vpLODATOMICMAXLOD; i++) {
        // With levels 0, 1 and 2 marked and level 1 current, the first geometry chunk goes to
        // level 0 and the second to level 2.
        if (file.levels[i] == 0 || i == file.currentLevel) {
            continue;
        }
        if (!nextChunk(chunks, vxID_GEOMETRY, &chunk, &found)) {
            freeRecord(data);
            return nullptr;
        }
        if (!found) {
            break; // no more geometries: the remaining levels stay empty
        }
        data->geometries[i] = VpGeometryStreamRead(stream);
        if (data->geometries[i] == nullptr) {
            // Where the geometry's bytes end is lost with it.
            freeRecord(data);
            return nullptr;
        }
    }
    if (!chunks.Finish()) {
        freeRecord(data);
        return nullptr;
    }
    // Fills the slot the writer left out. The atomic must have its geometry by now, otherwise the
    // current level stays empty.
    if (data->currentLevel >= 0 && atomic->geometry != nullptr) {
        data->geometries[data->currentLevel] = VpGeometryAddRef(atomic->geometry);
    }
    VpLodAtomicData *&slot = recordOf(atomic);
    // The old record is unhooked first so that hook below saves the atomic's own callback and not
    // _vpLodAtomicRender.
    if (slot != nullptr) {
        unhook(atomic, slot);
        freeRecord(slot);
    }
    slot = data;
    hook(atomic, data);
    return stream;
}

void *moduleOpen(void *globals, VxInt32, VxInt32)
{
    recordList = VxFreeListCreatePreallocated(sizeof(VpLodAtomicData), recordsPerBlock, 16,
                                              recordBlocksAhead, &recordListRecord);
    return recordList != nullptr ? globals : nullptr;
}

// Atomics with records have to be destroyed before this, because freeRecord returns the records to
// this list.
void *moduleClose(void *globals, VxInt32, VxInt32)
{
    if (recordList != nullptr) {
        VxFreeListDestroy(recordList);
        recordList = nullptr;
    }
    return globals;
}

} // namespace

VxBool VpLodAtomicPluginAttach()
{
    lodCamera = nullptr;
    recordList = nullptr;
    if (VxEngineRegisterPlugin(0, vpID_LODATOMICPLUGIN, moduleOpen, moduleClose) < 0) {
        return 0;
    }
    atomicOffset = VpAtomicAddExtension(sizeof(VpLodAtomicData *), vpID_LODATOMICPLUGIN, construct,
                                        destruct, copy);
    if (atomicOffset < 0) {
        return 0;
    }
    return VpAtomicAddExtensionStream(vpID_LODATOMICPLUGIN, read, write, getSize) >= 0;
}

VxBool VpLodAtomicSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead)
{
    if (!_vxFreeListParamsAllowed()) {
        return 0;
    }
    recordsPerBlock = entriesPerBlock;
    recordBlocksAhead = blocksAhead;
    return 1;
}

VpLodAtomicData *_vpLodAtomicGetData(const VpAtomic *atomic) { return recordOf(atomic); }

VxInt32 VpLodAtomicDefaultLevelCallback(VpAtomic *atomic)
{
    const VpLodAtomicData *data = recordOf(atomic);
    const VxCamera *camera = ourGlobals.currentCamera;
    // A negative answer makes applyLevel keep the level it has.
    if (data == nullptr || camera == nullptr || VxCameraGetFrame(camera) == nullptr ||
        VpAtomicGetFrame(atomic) == nullptr) {
        return -1;
    }
    const VxMatrix *atomicLTM = VxFrameGetLTM(VpAtomicGetFrame(atomic));
    const VxMatrix *cameraLTM = VxFrameGetLTM(VxCameraGetFrame(camera));
    const VxV3d d = {atomicLTM->pos.x - cameraLTM->pos.x, atomicLTM->pos.y - cameraLTM->pos.y,
                     atomicLTM->pos.z - cameraLTM->pos.z};
    // Depth along the camera's viewing axis, not distance: an atomic 100 units to the side and 10
    // ahead has depth 10.
    const VxReal depth = d.x * cameraLTM->at.x + d.y * cameraLTM->at.y + d.z * cameraLTM->at.z;
    // A far range of 200 gives a scale of 0.05, so each level covers 20 units; depth 50 gives 2.5,
    // which is cut to level 2.
    const VxReal level = depth * data->levelScale;
    // Clamped before the conversion, so that far, infinite or undefined
    // depths still give a level in range.
    if (!(level > 0)) {
        return 0;
    }
    if (level >= VxReal(vpLODATOMICMAXLOD - 1)) {
        return vpLODATOMICMAXLOD - 1;
    }
    return VxInt32(level);
}

VpAtomic *_vpLodAtomicRender(VpAtomic *atomic)
{
    VpLodAtomicData *data = recordOf(atomic);
    // Has to run before the saved callback, which draws whatever geometry the atomic holds by
    // then.
    VpGeometry *geometry = applyLevel(atomic, data);
    if (geometry == nullptr || data->savedRender == nullptr) {
        return nullptr;
    }
    return data->savedRender(atomic);
}

VpAtomic *VpLodAtomicSetLevelGeometry(VpAtomic *atomic, VxInt32 level, VpGeometry *geometry)
{
    if (!levelInRange(level)) {
        return nullptr;
    }
    VpLodAtomicData *data = recordFor(atomic);
    if (data == nullptr) {
        return nullptr;
    }
    // The new reference is taken before the old one is dropped, so that setting the same geometry
    // again cannot free it in between. The atomic itself changes geometry when a level is next
    // applied.
    if (geometry != nullptr) {
        VpGeometryAddRef(geometry);
    }
    if (data->geometries[level] != nullptr) {
        VpGeometryDestroy(data->geometries[level]);
    }
    data->geometries[level] = geometry;
    hook(atomic, data);
    return atomic;
}

// The geometry is lent without a new reference. Null stands for an empty level, a level out of
// range or an atomic without a record.
VpGeometry *VpLodAtomicGetLevelGeometry(VpAtomic *atomic, VxInt32 level)
{
    const VpLodAtomicData *data = recordOf(atomic);
    return data != nullptr && levelInRange(level) ? data->geometries[level] : nullptr;
}

VpAtomic *VpLodAtomicSetCurrentLevel(VpAtomic *atomic, VxInt32 level)
{
    VpLodAtomicData *data = recordOf(atomic);
    if (data == nullptr || !levelInRange(level)) {
        return nullptr;
    }
    if (level != data->currentLevel) {
        VpAtomicSetGeometry(atomic, data->geometries[level], 0);
    }
    data->currentLevel = level;
    // Unhooking is what fixes the level. VpLodAtomicEnable or one of the setters that hook makes
    // the level callback count again.
    unhook(atomic, data);
    return atomic;
}

VxInt32 VpLodAtomicGetCurrentLevel(VpAtomic *atomic)
{
    const VpLodAtomicData *data = recordOf(atomic);
    return data != nullptr ? data->currentLevel : -1;
}

VpAtomic *VpLodAtomicSetFarRange(VpAtomic *atomic, VxReal farRange)
{
    VpLodAtomicData *data = recordFor(atomic);
    if (data == nullptr) {
        return nullptr;
    }
    data->farRange = farRange;
    // A far range of 50 gives 0.2 levels per unit, so each level is 5 units deep.
    data->levelScale = VxReal(vpLODATOMICMAXLOD) / farRange;
    hook(atomic, data);
    return atomic;
}

VxReal VpLodAtomicGetFarRange(VpAtomic *atomic)
{
    const VpLodAtomicData *data = recordOf(atomic);
    return data != nullptr ? data->farRange : -1.0f;
}

VpAtomic *VpLodAtomicSetLevelCallback(VpAtomic *atomic, VpLodAtomicLODCallBack callback)
{
    VpLodAtomicData *data = recordFor(atomic);
    if (data == nullptr) {
        return nullptr;
    }
    data->levelCallback = callback != nullptr ? callback : VpLodAtomicDefaultLevelCallback;
    hook(atomic, data);
    return atomic;
}

// Works whether or not the atomic is hooked. A null answer for an empty level does not undo the
// change: that level is current afterwards.
VpAtomic *VpLodAtomicSelectLevel(VpAtomic *atomic)
{
    VpLodAtomicData *data = recordOf(atomic);
    if (data == nullptr) {
        return nullptr;
    }
    return applyLevel(atomic, data) != nullptr ? atomic : nullptr;
}

// Goes from level 0 upwards and skips empty levels; a geometry used by two levels is visited
// twice. A null from the callback ends the walk early, and the answer is still the atomic.
VpAtomic *VpLodAtomicEachLevelGeometry(VpAtomic *atomic, VpLodAtomicGeometryCallBack callback,
                                       void *data)
{
    const VpLodAtomicData *record = recordOf(atomic);
    if (record == nullptr) {
        return nullptr;
    }
    for (VpGeometry *g : record->geometries) {
        if (g != nullptr && callback(g, data) == nullptr) {
            break;
        }
    }
    return atomic;
}

// Makes no record: an atomic that no setter has prepared gets null.
VpAtomic *VpLodAtomicEnable(VpAtomic *atomic)
{
    VpLodAtomicData *data = recordOf(atomic);
    if (data == nullptr) {
        return nullptr;
    }
    hook(atomic, data);
    return atomic;
}

// The atomic keeps the geometry of the last level applied. Without a record there is nothing to
// undo and the atomic is answered all the same.
VpAtomic *VpLodAtomicDisable(VpAtomic *atomic)
{
    VpLodAtomicData *data = recordOf(atomic);
    if (data != nullptr) {
        unhook(atomic, data);
    }
    return atomic;
}

void VpLodAtomicSetCamera(VxCamera *camera) { lodCamera = camera; }
VxCamera *VpLodAtomicGetCamera() { return lodCamera; }
