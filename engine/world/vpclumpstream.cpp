// Chunks of clumps and atomics, and the pipeline selection that atomics and
// materials carry in their extension chunks.

#include <cstring>

#include "pipe/p2/vxpipeline.h"
#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxpayload.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vplight.h"
#include "vpmaterial.h"
#include "vpworldpriv.h"
#include "vxcamera.h"
#include "vxobjstream.h"
#include "base/container_of.h"

namespace {

using vpworld::putHeader;

// Struct chunk of a light or camera inside a clump: the frame index.
constexpr VxUInt32 memberIndexBytes = 12 + 4;
// Chunk header, struct header, struct and extension header of an atomic.
constexpr VxUInt32 atomicFixedBytes = 12 + 12 + sizeof(VpAtomicChunkInfo) + 12;

// Shared by every atomic read: readAtomic clears it, the plugin's read callback fills it through
// _vpAtomicPipelineSelectRead while the extension chunk is read, and readAtomic then applies it.
// It holds one selection, so two atomic reads must not overlap.
VpPipelineSelection atomicSelection{0, 0};

// The distinct geometries of a clump's atomics, each holding a reference.
struct GeometryList {
    // May have more slots than count; only the first count entries are filled, and release goes by
    // count, so a half-filled list is given back correctly.
    VpGeometry **geometries = nullptr;
    VxInt32 count = 0;
};

// Compares pointers, not contents. The position found is the number an atomic chunk stores as its
// geomIndex, so the order of the list must not change between writing the list and writing the
// atomics.
VxInt32 indexOf(const GeometryList &list, const VpGeometry *geometry)
{
    for (VxInt32 i = 0; i < list.count; i++) {
        if (list.geometries[i] == geometry) {
            return i;
        }
    }
    return -1;
}

// Drops one reference per entry, then the array, and resets the list to empty. The reset makes a
// second call harmless, which matters because readGeometries releases on failure and
// VpClumpStreamRead releases again afterwards.
void release(GeometryList &list)
{
    for (VxInt32 i = 0; i < list.count; i++) {
        VpGeometryDestroy(list.geometries[i]);
    }
    if (list.geometries != nullptr) {
        _vxFree(list.geometries);
    }
    list = GeometryList{};
}

VpAtomic *streamAtomicOfLink(VxLLLink *link)
{
    return ContainerOf<VpAtomic>(link, offsetof(VpAtomic, inClumpLink));
}

// Collects the geometries in atomic list order. An atomic without a
// geometry cannot be written.
bool collect(VpClump *clump, GeometryList &list)
{
    // The number of atomics is the upper limit for distinct geometries: five atomics sharing two
    // geometries allocate five slots and fill two.
    const VxInt32 n = VpClumpGetNumAtomics(clump);
    // This pass runs before anything is allocated or referenced, so a refused clump leaves the
    // list empty.
    for (VxLLLink *l = clump->atomicList.next; l != &clump->atomicList; l = l->next) {
        if (streamAtomicOfLink(l)->geometry == nullptr) {
            _vxErrorPost(vxMODULE_WORLD, VX_E_BADARG);
            return false;
        }
    }
    if (n > 0) {
        list.geometries = static_cast<VpGeometry **>(_vxMalloc(sizeof(VpGeometry *) * size_t(n)));
        if (list.geometries == nullptr) {
            _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
            return false;
        }
    }
    // An atomic whose geometry is already listed adds nothing. Atomics using A, B, A give the list
    // A, B, and writeAtomic later finds the indices 0, 1, 0.
    for (VxLLLink *l = clump->atomicList.next; l != &clump->atomicList; l = l->next) {
        VpGeometry *geometry = streamAtomicOfLink(l)->geometry;
        if (indexOf(list, geometry) < 0) {
            // The added reference is the one that release gives back through VpGeometryDestroy.
            list.geometries[list.count++] = VpGeometryAddRef(geometry);
        }
    }
    return true;
}

// Gives the payload of the geometry list without the list's own header. The 16 bytes are a struct
// header of 12 and the count of 4; each geometry adds its size and a 12-byte header. Geometries of
// 100 and 200 bytes give 16 + 112 + 212 = 340.
VxUInt32 geometryListBytes(const GeometryList &list)
{
    VxUInt32 bytes = 16;
    for (VxInt32 i = 0; i < list.count; i++) {
        bytes += VpGeometryStreamGetSize(list.geometries[i]) + 12;
    }
    return bytes;
}

// A clump's frame list; a clump without a frame has nothing to write.
bool frameListOf(const VpClump *clump, VxFrameList &list)
{
    if (VpClumpGetFrame(clump) == nullptr) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_BADARG);
        return false;
    }
    // On success the caller owns the list and must hand it to VxFrameListDeinitialize on each way
    // out.
    return VxFrameListInitialize(&list, VpClumpGetFrame(clump)) != nullptr;
}

VxUInt32 extensionBytes(const VxPluginRegistry &registry, const void *object)
{
    return VxUInt32(VxPluginRegistryGetExtensionSize(&registry, object));
}

// Writes an atomic chunk; inside a clump with the clump's lists, stand-alone
// with none (frame index 0 and the geometry embedded).
bool writeAtomic(const VpAtomic *atomic, VxStream *stream, const VxFrameList *frames,
                 const GeometryList *geometries)
{
    VpAtomicChunkInfo info{0, 0, atomic->object.object.flags, 0};
    // The search stores the position in info.frameIndex. An atomic whose frame is not found in the
    // clump's frame list has no index to store, so the write fails here, before any byte of the
    // atomic goes out.
    if (frames != nullptr &&
        !VxFrameListFindFrame(frames, VpAtomicGetFrame(atomic), &info.frameIndex)) {
        return false;
    }
    if (geometries != nullptr) {
        // Found by the same pointer search that collect used, so a geometry that is not in the
        // list gives -1 and stops the write.
        info.geomIndex = indexOf(*geometries, atomic->geometry);
        if (info.geomIndex < 0) {
            return false;
        }
    } else if (atomic->geometry == nullptr) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_BADARG);
        return false;
    }
    // The length must leave out the atomic's own header, hence the 12 taken off inside a clump.
    // Stand-alone, VpAtomicStreamGetSize keeps those 12 bytes, and there they account for the
    // header of the embedded geometry chunk.
    const VxUInt32 length = geometries != nullptr
                                ? atomicFixedBytes - 12 + extensionBytes(atomicTKList, atomic)
                                : VpAtomicStreamGetSize(atomic);
    // The struct goes out in one write that starts at frameIndex and runs over the whole record.
    // readAtomic expects the order struct, embedded geometry if there is one, extension.
    if (putHeader(stream, vxID_ATOMIC, length) == nullptr ||
        putHeader(stream, vxID_STRUCT, sizeof(info)) == nullptr ||
        VxStreamWriteInt32(stream, &info.frameIndex, sizeof(info)) == nullptr) {
        return false;
    }
    if (geometries == nullptr && VpGeometryStreamWrite(atomic->geometry, stream) == nullptr) {
        return false;
    }
    return VxPluginRegistryWriteExtensionChunk(&atomicTKList, stream, atomic) != nullptr;
}

// Writes the small struct chunk that comes before a light or camera chunk; readMemberFrame reads
// it back. It fails when the object's frame is not in the clump's frame list, before anything is
// written.
bool writeMemberIndex(VxStream *stream, const VxFrameList &frames, const void *object)
{
    VxInt32 index = 0;
    return VxFrameListFindFrame(&frames, _vxObjectHasFrameGetFrame(object), &index) &&
           putHeader(stream, vxID_STRUCT, 4) != nullptr &&
           VxStreamWriteInt32(stream, &index, 4) != nullptr;
}

void readFailed() { _vxErrorPost(vxMODULE_WORLD, VX_E_READ); }

// Opens a struct chunk of a clump's stream: its failures are the clump
// module's read errors. The version goes to `version` when given.
bool openStruct(VxStream *stream, VxPayloadReader *r, VxUInt32 *version = nullptr)
{
    VxUInt32 v = 0;
    if (!VxPayloadReader::Open(stream, vxID_STRUCT, r, &v, vxMODULE_WORLD, VX_E_READ)) {
        readFailed();
        return false;
    }
    if (version != nullptr) {
        *version = v;
    }
    return vpworld::versionOk(v);
}

// Finds the clump's struct chunk and reads the counts it holds into a
// zeroed record; the payload length goes to lengthOut.
bool readCounts(VxStream *stream, VpClumpChunkInfo *counts, VxPayloadReader *r, VxUInt32 *lengthOut)
{
    // Zeroing comes first because an old struct carries the atomic count alone: the light and
    // camera counts then stay 0 and readMembers skips those loops.
    VxUInt32 version = 0;
    std::memset(counts, 0, sizeof(*counts));
    if (!openStruct(stream, r, &version)) {
        return false;
    }
    *lengthOut = r->Left();
    // Up to vpCLUMPOLDSTRUCTVERSION 4 bytes are read, later the whole record. The reader is not
    // finished here: VpClumpStreamRead does that itself before it goes on, while
    // VpClumpStreamReadInfo stops after the counts.
    return r->Read(&counts->numAtomics,
                   version <= vpCLUMPOLDSTRUCTVERSION ? 4 : VxUInt32(sizeof(*counts)));
}

// A clump's frame list: at least one frame, and frame 0 the root of all
// others, so that the clump's hierarchy owns every frame read.
bool readFrames(VxStream *stream, VxFrameList &frames)
{
    if (!vpworld::findChunk(stream, vxID_FRAMELIST, nullptr, nullptr) ||
        VxFrameListStreamRead(stream, &frames) == nullptr) {
        return false;
    }
    // An empty list fails at once. The loop starts at 1 because frame 0 is the one expected to
    // have no parent; any later frame without a parent is a second root. With four frames where
    // frames 0 and 3 have no parent, it stops at 3.
    bool oneTree = frames.numFrames > 0;
    for (VxInt32 i = 1; oneTree && i < frames.numFrames; i++) {
        oneTree = frames.frames[i]->object.parent != nullptr;
    }
    if (!oneTree) {
        // The roots are gathered (at the front of the list) before any
        // hierarchy goes: a frame of a destroyed hierarchy is asked nothing.
        VxInt32 roots = 0;
        // Compacting in place works because roots is never larger than i, so no unread entry is
        // overwritten. Roots at 0 and 3 end up in slots 0 and 1; the child entries lost this way
        // go with their hierarchies.
        for (VxInt32 i = 0; i < frames.numFrames; i++) {
            if (frames.frames[i]->object.parent == nullptr) {
                frames.frames[roots++] = frames.frames[i];
            }
        }
        for (VxInt32 i = 0; i < roots; i++) {
            VxFrameDestroyHierarchy(frames.frames[i]);
        }
        // Comes after the loop above, which still reads the root pointers from the list's array.
        VxFrameListDeinitialize(&frames);
        vpworld::badData();
        return false;
    }
    return true;
}

bool readGeometries(VxStream *stream, GeometryList &list)
{
    // The reader called all spans the whole list chunk and r the struct inside it; the count is
    // checked against what all still has to offer.
    VxPayloadReader all;
    VxPayloadReader r;
    VxChunkHeaderInfo info;
    VxInt32 count = 0;
    if (!vpworld::openChunk(stream, vxID_GEOMETRYLIST, &all) || !all.Next(vxID_STRUCT, &r, &info) ||
        !vpworld::versionOk(info.version)) {
        return false;
    }
    // Posts the warning and reads on; the version has already passed versionOk.
    if (info.version <= vxVERSIONWARNMAX) {
        _vxErrorPost(vxMODULE_CORE, VX_E_VERSION); // older data: the warning a search leaves
    }
    if (!r.Int32s(&count, 1) || !r.Finish()) {
        readFailed();
        return false;
    }
    // Every geometry needs at least a chunk header inside the list.
    if (count < 0 ? !all.Fail() : !all.Holds(VxUInt32(count), sizeof(VxChunkHeader))) {
        return false;
    }
    // The check above ties count to the bytes of the list chunk, so an absurd count fails before
    // it can reach this allocation. A count of 0 leaves the array null and the list empty.
    if (count > 0) {
        list.geometries =
            static_cast<VpGeometry **>(_vxMalloc(sizeof(VpGeometry *) * size_t(count)));
        if (list.geometries == nullptr) {
            _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
            return false;
        }
    }
    // The list's count grows by one for each geometry read, so after a failure at the third
    // geometry release drops exactly the two that were stored.
    for (VxInt32 i = 0; i < count; i++) {
        VpGeometry *geometry = nullptr;
        if (!vpworld::findChunk(stream, vxID_GEOMETRY, nullptr, nullptr) ||
            (geometry = VpGeometryStreamRead(stream)) == nullptr) {
            release(list);
            return false;
        }
        // The list takes over the reference that the read returned; unlike in collect, none is
        // added.
        list.geometries[list.count++] = geometry;
    }
    return true;
}

// Reads an atomic chunk's payload; inside a clump with its frame and
// geometry lists, stand-alone with empty ones.
VpAtomic *readAtomic(VxStream *stream, const VxFrameList &frames, const GeometryList &geometries)
{
    // The stream must stand just after the atomic's chunk header, since the struct chunk is looked
    // for next.
    VxPayloadReader r;
    if (!openStruct(stream, &r)) {
        return nullptr;
    }
    // The zeros are the defaults for a struct shorter than the record: the payload is read for its
    // own length, and fields beyond its end keep 0. A longer one is refused because it would run
    // past info.
    VpAtomicChunkInfo info{0, 0, 0, 0};
    if (r.Left() > sizeof(info)) {
        vpworld::badData();
        return nullptr;
    }
    if (!r.Read(&info, r.Left())) {
        return nullptr;
    }
    // An index is checked only where the matching list has entries, because only then is it used.
    // With three frames 0 to 2 pass and 3 or -1 is bad data; stand-alone, both lists are empty and
    // the indices are ignored.
    if ((frames.numFrames > 0 && (info.frameIndex < 0 || info.frameIndex >= frames.numFrames)) ||
        (geometries.count > 0 && (info.geomIndex < 0 || info.geomIndex >= geometries.count))) {
        vpworld::badData();
        return nullptr;
    }
    // Created only after the struct has passed its checks. From here on each failure has to
    // destroy the atomic before returning.
    VpAtomic *atomic = VpAtomicCreate();
    if (atomic == nullptr) {
        return nullptr;
    }
    // Only the low 8 bits fit the object's flags; 0x105 in the stream becomes 0x05.
    atomic->object.object.flags = VxUInt8(info.flags & 0xFF);
    if (frames.numFrames > 0) {
        VpAtomicSetFrame(atomic, frames.frames[info.frameIndex]);
    }
    // With entries in the list the geometry is shared by index. With none, the geometry chunk has
    // to follow in the stream itself, which is also the path for a clump whose geometry list is
    // empty.
    if (geometries.count > 0) {
        VpAtomicSetGeometry(atomic, geometries.geometries[info.geomIndex], 0);
    } else {
        VxUInt32 geometryVersion = 0;
        if (!VxStreamFindChunk(stream, vxID_GEOMETRY, nullptr, &geometryVersion)) {
            VpAtomicDestroy(atomic);
            readFailed();
            return nullptr;
        }
        if (!vpworld::versionOk(geometryVersion)) {
            VpAtomicDestroy(atomic);
            return nullptr;
        }
        VpGeometry *geometry = VpGeometryStreamRead(stream);
        if (geometry == nullptr) {
            VpAtomicDestroy(atomic);
            readFailed();
            return nullptr;
        }
        VpAtomicSetGeometry(atomic, geometry, 0);
        // Gives up the reference obtained by the read; the atomic keeps the geometry alive from
        // here on.
        VpGeometryDestroy(geometry);
    }
    // Must come right before the extension read. Without it an atomic that carries no selection
    // would be given the one left by the atomic read before it.
    atomicSelection = VpPipelineSelection{0, 0};
    if (VxPluginRegistryReadExtensionChunk(&atomicTKList, stream, atomic) == nullptr) {
        VpAtomicDestroy(atomic);
        readFailed();
        return nullptr;
    }
    // The selection is applied only after the whole extension chunk is in, so the pipeline is
    // chosen for an atomic with its plugin data complete. A pluginId of 0 means that none was
    // stored.
    if (atomicSelection.pluginId != 0) {
        VxPluginRegistryInvokeStreamSelect(&atomicTKList, atomicSelection.pluginId, atomic,
                                           atomicSelection.data);
    }
    return atomic;
}

// The frame index of a light or camera inside a clump.
bool readMemberFrame(VxStream *stream, const VxFrameList &frames, VxFrame **frameOut)
{
    VxPayloadReader r;
    VxInt32 index = 0;
    // The struct must hold the index and be finished before the caller looks for the light or
    // camera chunk behind it.
    if (!openStruct(stream, &r) || !r.Int32s(&index, 1) || !r.Finish()) {
        return false;
    }
    // The index comes from the stream and is used to address the list next, so both ends are
    // checked: with three frames 0 to 2 are valid.
    if (index < 0 || index >= frames.numFrames) {
        vpworld::badData();
        return false;
    }
    *frameOut = frames.frames[index];
    return true;
}

// Reads atomics, then lights, then cameras, the order in which VpClumpStreamWrite puts them out.
// On failure it undoes nothing: what was added belongs to the clump, which the caller destroys.
bool readMembers(VxStream *stream, VpClump *clump, const VxFrameList &frames,
                 const GeometryList &geometries, const VpClumpChunkInfo &counts)
{
    for (VxInt32 i = 0; i < counts.numAtomics; i++) {
        if (!vpworld::findChunk(stream, vxID_ATOMIC, nullptr, nullptr)) {
            return false;
        }
        VpAtomic *atomic = readAtomic(stream, frames, geometries);
        if (atomic == nullptr) {
            return false;
        }
        // Added at once, so that a failure in a later member leaves no atomic without an owner.
        VpClumpAddAtomic(clump, atomic);
    }
    for (VxInt32 i = 0; i < counts.numLights; i++) {
        VxFrame *frame = nullptr;
        VpLight *light = nullptr;
        // The frame index comes first because its struct chunk precedes the light chunk. The
        // conditions run left to right, so the light is read only once its frame is known to be
        // valid.
        if (!readMemberFrame(stream, frames, &frame) ||
            !vpworld::findChunk(stream, vxID_LIGHT, nullptr, nullptr) ||
            (light = VpLightStreamRead(stream)) == nullptr) {
            return false;
        }
        _vxObjectHasFrameSetFrame(light, frame);
        VpClumpAddLight(clump, light);
    }
    for (VxInt32 i = 0; i < counts.numCameras; i++) {
        VxFrame *frame = nullptr;
        VxCamera *camera = nullptr;
        if (!readMemberFrame(stream, frames, &frame) ||
            !vpworld::findChunk(stream, vxID_CAMERA, nullptr, nullptr) ||
            (camera = VxCameraStreamRead(stream)) == nullptr) {
            return false;
        }
        _vxObjectHasFrameSetFrame(camera, frame);
        VpClumpAddCamera(clump, camera);
    }
    return true;
}

} // namespace

// Accepts an id alone (4 bytes) or an id with data (8 bytes). A negative length is taken as 0, so
// reading the id then fails.
VxStream *_vpPipelineSelectionRead(VpPipelineSelection &selection, VxStream *stream, VxInt32 length)
{
    VxPayloadReader r(stream, length < 0 ? 0 : VxUInt32(length));
    VxInt32 id = 0;
    VxInt32 data = 0;
    if (!r.Int32s(&id, 1)) {
        return nullptr;
    }
    selection.pluginId = VxUInt32(id);
    // With an id alone, selection.data keeps what the caller put there, which is why readAtomic
    // clears the selection beforehand.
    if (length == 8) {
        if (!r.Int32s(&data, 1)) {
            return nullptr;
        }
        selection.data = VxUInt32(data);
    }
    return r.Finish() ? stream : nullptr;
}

// Writes the 8-byte form, matching _vpPipelineSelectionSize. The pipeline must not be null here;
// the size function answers 0 for that case.
VxStream *_vpPipelineSelectionWrite(const VxPipeline *pipeline, VxStream *stream)
{
    const VxInt32 words[2] = {VxInt32(pipeline->pluginId), VxInt32(pipeline->pluginData)};
    return VxStreamWriteInt32(stream, words, sizeof(words));
}

// 0 means there is nothing to store: no pipeline, or one with pluginId 0, which readAtomic would
// treat as no selection anyway. Otherwise the id and data words make 8 bytes.
VxInt32 _vpPipelineSelectionSize(const VxPipeline *pipeline)
{
    return pipeline != nullptr && pipeline->pluginId != 0 ? 8 : 0;
}

// Returns the clump's payload without its own 12-byte header, or 0 when the clump cannot be
// written. It collects the same lists as VpClumpStreamWrite, so both must change together or the
// written length will not match the data.
VxUInt32 VpClumpStreamGetSize(VpClump *clump)
{
    VxFrameList frames{nullptr, 0};
    GeometryList geometries;
    if (!frameListOf(clump, frames)) {
        return 0;
    }
    if (!collect(clump, geometries)) {
        // collect can fail before or after its checks, and release copes with a list that was
        // never filled.
        release(geometries);
        VxFrameListDeinitialize(&frames);
        return 0;
    }
    // Chunks are counted as payload plus 12 for the header; for atomics that header is already
    // part of atomicFixedBytes.
    VxUInt32 size = 12 + sizeof(VpClumpChunkInfo);
    size += VxFrameListStreamGetSize(&frames) + 12;
    size += geometryListBytes(geometries) + 12;
    for (VxLLLink *l = clump->atomicList.next; l != &clump->atomicList; l = l->next) {
        size += atomicFixedBytes + extensionBytes(atomicTKList, streamAtomicOfLink(l));
    }
    // The callbacks are plain function pointers and cannot capture, so the running total travels
    // through their data pointer.
    struct Sum {
        VxUInt32 size;
    } sum{0};
    // Each light brings its index struct of 16 bytes, its payload and its header: a light of 100
    // bytes adds 16 + 100 + 12 = 128.
    VpClumpEachLight(
        clump,
        [](VpLight *light, void *data) -> VpLight * {
            static_cast<Sum *>(data)->size += memberIndexBytes + VpLightStreamGetSize(light) + 12;
            return light;
        },
        &sum);
    VpClumpEachCamera(
        clump,
        [](VxCamera *camera, void *data) -> VxCamera * {
            static_cast<Sum *>(data)->size += memberIndexBytes + VxCameraStreamGetSize(camera) + 12;
            return camera;
        },
        &sum);
    size += sum.size + extensionBytes(clumpTKList, clump) + 12;
    release(geometries);
    VxFrameListDeinitialize(&frames);
    return size;
}

VpClump *VpClumpStreamWrite(VpClump *clump, VxStream *stream)
{
    // Also serves as the check up front: a clump without a frame, or with an atomic that lacks a
    // geometry, is refused before the first byte is written.
    const VxUInt32 size = VpClumpStreamGetSize(clump);
    if (size == 0) {
        return nullptr;
    }
    // The order atomics, lights, cameras is that of the record readCounts fills, starting at
    // numAtomics.
    const VxInt32 counts[3] = {VpClumpGetNumAtomics(clump), VpClumpGetNumLights(clump),
                               VpClumpGetNumCameras(clump)};
    if (putHeader(stream, vxID_CLUMP, size) == nullptr ||
        putHeader(stream, vxID_STRUCT, sizeof(counts)) == nullptr ||
        VxStreamWriteInt32(stream, counts, sizeof(counts)) == nullptr) {
        return nullptr;
    }
    VxFrameList frames{nullptr, 0};
    GeometryList geometries;
    if (!frameListOf(clump, frames)) {
        return nullptr;
    }
    // The geometries are collected afresh because VpClumpStreamGetSize has released its own list.
    // The frame list and geometry list go out before the atomics, whose indices refer to them.
    bool ok = VxFrameListStreamWrite(&frames, stream) != nullptr && collect(clump, geometries);
    ok = ok && putHeader(stream, vxID_GEOMETRYLIST, geometryListBytes(geometries)) != nullptr &&
         putHeader(stream, vxID_STRUCT, 4) != nullptr &&
         VxStreamWriteInt32(stream, &geometries.count, 4) != nullptr;
    for (VxInt32 i = 0; ok && i < geometries.count; i++) {
        ok = VpGeometryStreamWrite(geometries.geometries[i], stream) != nullptr;
    }
    for (VxLLLink *l = clump->atomicList.next; ok && l != &clump->atomicList; l = l->next) {
        ok = writeAtomic(streamAtomicOfLink(l), stream, &frames, &geometries);
    }
    // Carries the stream, the frame list and the success so far into the callbacks below, which
    // cannot capture.
    struct Members {
        VxStream *stream;
        const VxFrameList *frames;
        bool ok;
    } members{stream, &frames, ok};
    if (members.ok) {
        VpClumpEachLight(
            clump,
            [](VpLight *light, void *data) -> VpLight * {
                auto *m = static_cast<Members *>(data);
                m->ok = writeMemberIndex(m->stream, *m->frames, light) &&
                        VpLightStreamWrite(light, m->stream) != nullptr;
                // Null asks the walk to stop at the first failure. As ok is set anew for each
                // light, going on could let a later success hide the failure.
                return m->ok ? light : nullptr;
            },
            &members);
    }
    if (members.ok) {
        VpClumpEachCamera(
            clump,
            [](VxCamera *camera, void *data) -> VxCamera * {
                auto *m = static_cast<Members *>(data);
                m->ok = writeMemberIndex(m->stream, *m->frames, camera) &&
                        VxCameraStreamWrite(camera, m->stream) != nullptr;
                return m->ok ? camera : nullptr;
            },
            &members);
    }
    // Both lists are done with once the members are written, so they go here on success and
    // failure alike; the clump's extension chunk, last in the order, needs neither.
    release(geometries);
    VxFrameListDeinitialize(&frames);
    if (!members.ok ||
        VxPluginRegistryWriteExtensionChunk(&clumpTKList, stream, clump) == nullptr) {
        return nullptr;
    }
    return clump;
}

VpClump *VpClumpStreamRead(VxStream *stream)
{
    VpClumpChunkInfo counts;
    VxPayloadReader r;
    VxUInt32 length = 0;
    if (!readCounts(stream, &counts, &r, &length) || !r.Finish()) {
        return nullptr;
    }
    // A negative count would simply skip its loop in readMembers, so it is caught here as bad
    // data.
    if (counts.numAtomics < 0 || counts.numLights < 0 || counts.numCameras < 0) {
        vpworld::badData();
        return nullptr;
    }
    VpClump *clump = VpClumpCreate();
    if (clump == nullptr) {
        return nullptr;
    }
    VxFrameList frames{nullptr, 0};
    GeometryList geometries;
    bool ok = readFrames(stream, frames);
    if (ok) {
        // Frame 0 is the root of all frames read, so with this one call the clump holds the entire
        // hierarchy before any member is attached to it.
        VpClumpSetFrame(clump, frames.frames[0]);
        ok = readGeometries(stream, geometries) &&
             readMembers(stream, clump, frames, geometries, counts);
    }
    // Done on every path. The atomics hold their geometries themselves by now, and the frames live
    // on in the clump's hierarchy; only the lists go.
    release(geometries);
    VxFrameListDeinitialize(&frames);
    // The extension chunk is read last, and only when all else succeeded. Either failure destroys
    // the clump together with the members added so far.
    if (!ok || VxPluginRegistryReadExtensionChunk(&clumpTKList, stream, clump) == nullptr) {
        VpClumpDestroy(clump);
        readFailed();
        return nullptr;
    }
    return clump;
}

VpClumpChunkInfo *VpClumpStreamReadInfo(VxStream *stream, VpClumpChunkInfo *counts,
                                        VxInt32 *sizeOut)
{
    VxPayloadReader r;
    VxUInt32 length = 0;
    // On success sizeOut becomes the struct's payload plus its 12-byte header, so a payload of 12
    // gives 24. On failure sizeOut is left alone, though counts has been zeroed.
    if (!readCounts(stream, counts, &r, &length)) {
        return nullptr;
    }
    *sizeOut = VxInt32(length + 12);
    return counts;
}

VxUInt32 VpAtomicStreamGetSize(const VpAtomic *atomic)
{
    // An atomic without a geometry is sized as if the geometry took 0 bytes, although writeAtomic
    // refuses to write it.
    const VxUInt32 geometry =
        atomic->geometry != nullptr ? VpGeometryStreamGetSize(atomic->geometry) : 0;
    return geometry + extensionBytes(atomicTKList, atomic) + atomicFixedBytes;
}

const VpAtomic *VpAtomicStreamWrite(const VpAtomic *atomic, VxStream *stream)
{
    return writeAtomic(atomic, stream, nullptr, nullptr) ? atomic : nullptr;
}

VpAtomic *VpAtomicStreamRead(VxStream *stream)
{
    // Empty lists select the stand-alone path: the stored indices are ignored and the geometry is
    // read from the atomic's own chunk.
    return readAtomic(stream, VxFrameList{nullptr, 0}, GeometryList{});
}

// Pipeline selection.

VpPipelineSelection *_vpAtomicPipelineSelection() { return &atomicSelection; }

VxStream *_vpAtomicPipelineSelectRead(VxStream *stream, VxInt32 length, void *, VxInt32, VxInt32)
{
    // The atomic itself is not touched here; the selection waits in atomicSelection until
    // readAtomic has read the whole extension chunk.
    return _vpPipelineSelectionRead(atomicSelection, stream, length);
}

VxStream *_vpAtomicPipelineSelectWrite(VxStream *stream, VxInt32, const void *object, VxInt32,
                                       VxInt32)
{
    return _vpPipelineSelectionWrite(static_cast<const VpAtomic *>(object)->pipeline, stream);
}

VxInt32 _vpAtomicPipelineSelectGetSize(const void *object, VxInt32, VxInt32)
{
    return _vpPipelineSelectionSize(static_cast<const VpAtomic *>(object)->pipeline);
}

VxStream *_vpMaterialPipelineSelectRead(VxStream *stream, VxInt32 length, void *, VxInt32, VxInt32)
{
    // Materials use a selection of their own, so reading one cannot disturb the selection held for
    // an atomic.
    return _vpPipelineSelectionRead(*_vpMaterialPipelineSelection(), stream, length);
}

VxStream *_vpMaterialPipelineSelectWrite(VxStream *stream, VxInt32, const void *object, VxInt32,
                                         VxInt32)
{
    return _vpPipelineSelectionWrite(static_cast<const VpMaterial *>(object)->pipeline, stream);
}

VxInt32 _vpMaterialPipelineSelectGetSize(const void *object, VxInt32, VxInt32)
{
    return _vpPipelineSelectionSize(static_cast<const VpMaterial *>(object)->pipeline);
}
