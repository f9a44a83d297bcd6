// Native geometry and sector data: the instance chains of a native owner
// written into the stream and read back as persistent entries, the chains'
// reference addresses stored as quadword offsets from the chain start.
#include <cstring>

#include "plcore/vxchunk.h"
#include "plcore/vxerror.h"
#include "plcore/vxmemory.h"
#include "plcore/vxpayload.h"
#include "plcore/vxstream.h"
#include "ps2/addr.h"
#include "ps2/dmac.h"
#include "base/align.h"
#include "ps2/kernel.h"
#include "ps2allinst.h"
#include "vpgeometry.h"
#include "vpworld.h"

namespace {

// Saves the per-mesh DMA chains of an owner's instance array as one stream chunk and loads them
// back. Writing turns the address in each ref tag into a quadword offset, sends the bytes and
// restores the address, so the live chain is edited in place for a moment. Reading builds a
// separately allocated entry per mesh, fills in its chain and turns the offsets back into
// addresses. The geometry and sector callbacks are thin wrappers that supply the array slot, the
// native flag and the mesh count. Size and write have to agree byte for byte, because the size
// gives the chunk length.
constexpr VxUInt32 kStructChunk = 1;
constexpr VxUInt32 kPlatformPs2 = 4;
constexpr VxUInt32 kVersion = 0x35000, kBuild = 0xFFFF;
constexpr VxUInt32 kOldestVersion = 0x31000;

VxUInt32 tagId(const VxUInt32 *q) { return ps2::dma::TagIdOf(q[0]); }
VxUInt32 tagQwc(const VxUInt32 *q) { return ps2::dma::TagQwc(q[0]); }

VxUInt8 *chainOf(VxResEntry *e) { return VxPs2AllInstanceGetData(e)->chain; }

// Bytes from the chain to the end of the entry's data.
VxUInt32 dataSizeOf(VxResEntry *e)
{
    // The entry's data begins with bookkeeping and padding ahead of the chain, which is left out
    // here. With an e->size of 512 and a chain 192 bytes into the data, 320 bytes remain.
    const auto *data = static_cast<const VxUInt8 *>(VxResEntryGetData(e));
    return VxUInt32(e->size) - VxUInt32(chainOf(e) - data);
}

// Walks the chain of `bytes` bytes; every ref tag's address word becomes an
// offset (toOffsets) or an address again. False when the walk leaves the
// data, meets a tag this chain format does not have, or a ref reaches past
// the data: such a chain is refused. `refs` counts the ref tags.
bool relocate(VxUInt8 *chain, VxUInt32 bytes, bool toOffsets, VxUInt32 *refs)
{
    const VxUInt32 qwords = bytes / 16;
    *refs = 0;
    for (VxUInt32 at = 0; at < qwords;) {
        auto *q = reinterpret_cast<VxUInt32 *>(chain + 16 * size_t(at));
        switch (tagId(q)) {
        // The data of a cnt tag follows it inline, so the walk skips the tag and its payload: a
        // tag at quadword 5 with a count of 3 leads to quadword 9.
        case ps2::dma::kCnt: at += 1 + tagQwc(q); break;
        case ps2::dma::kRef: {
            if (toOffsets) {
                // Offsets count quadwords from the chain start, so the stored chain does not
                // depend on where it is loaded. A ref to data 0x80 bytes into the chain becomes 8,
                // and the other direction adds 16 * 8 bytes again.
                q[1] = VxUInt32((FromAddr<VxUInt8>(q[1]) - chain) / 16);
            } else {
                // The offset comes from the stream, so it is checked before it becomes an address.
                // The sum is 64 bits wide because an offset of 0xFFFFFFFF plus a count of 2 would
                // wrap to 1 in 32 bits and pass.
                if (uint64_t(q[1]) + tagQwc(q) > qwords) {
                    return false;
                }
                q[1] = ToAddr(chain + 16 * size_t(q[1]));
            }
            ++*refs;
            // A ref tag's data lies elsewhere, so the next tag is in the very next quadword,
            // whatever the count says.
            at += 1;
            break;
        }
        case 0:
        case ps2::dma::kRet:
        case ps2::dma::kEnd: return true;
        default: return false;
        }
    }
    return false; // ran off the data without an end
}

void waitIdle(VxPs2AllInstanceArray *array)
{
    // Runs the destroy callback on each present entry but neither frees it nor empties its slot:
    // writeNative goes on to use the same entries and chains.
    VxResEntry **entries = VxPs2AllInstanceArrayEntries(array);
    for (VxUInt32 i = 0; i < array->count; i++) {
        if (entries[i] != nullptr) {
            _vxPs2AllInstanceDestroy(entries[i]);
        }
    }
}

VxInt32 nativeSize(VxPs2AllInstanceArray *array)
{
    if (array == nullptr) {
        return 0;
    }
    // 16 bytes are the 12-byte chunk header plus the platform word. Each slot then adds its
    // two-word head, even when empty. Two entries of 320 and 160 bytes give 16 + 328 + 168 = 512.
    VxInt32 size = 16;
    VxResEntry **entries = VxPs2AllInstanceArrayEntries(array);
    for (VxUInt32 i = 0; i < array->count; i++) {
        size += 8 + (entries[i] != nullptr ? VxInt32(dataSizeOf(entries[i])) : 0);
    }
    return size;
}

VxStream *writeNative(VxStream *stream, VxPs2AllInstanceArray *array)
{
    if (array == nullptr) {
        return stream;
    }
    // This must come before the loop below, which changes the chains in place.
    waitIdle(array);
    // The chunk length does not count its own 12-byte header, so a total of 512 is written as 500.
    const VxInt32 length = nativeSize(array) - 12;
    const VxInt32 platform = kPlatformPs2;
    if (VxStreamPutChunkHeader(stream, kStructChunk, length, kVersion, kBuild) == nullptr ||
        VxStreamWriteInt32(stream, &platform, 4) == nullptr) {
        return nullptr;
    }
    VxResEntry **entries = VxPs2AllInstanceArrayEntries(array);
    for (VxUInt32 i = 0; i < array->count; i++) {
        VxResEntry *e = entries[i];
        const VxUInt32 size = e != nullptr ? dataSizeOf(e) : 0;
        VxUInt32 refs = 0;
        if (e != nullptr) {
            // From here until the second relocate the ref tags hold offsets, and the chain cannot
            // be sent to the DMA controller.
            relocate(chainOf(e), size, true, &refs);
        }
        // The second word is 1 when the walk met no ref tag; the reader uses it to choose the
        // chain's alignment. An empty slot is written as size 0 with this word set.
        const VxInt32 head[2] = {VxInt32(size), refs == 0 ? 1 : 0};
        const bool ok = VxStreamWriteInt32(stream, head, 8) != nullptr &&
                        (size == 0 || VxStreamWrite(stream, chainOf(e), size) != nullptr);
        // The result of the write is only tested after this block, so the addresses are restored
        // even when the stream fails.
        if (e != nullptr) {
            relocate(chainOf(e), size, false, &refs);
            // The DMA controller reads main memory and not the data cache, so the restored tags
            // have to be written back before the chain is used again.
            SyncDCache(e, reinterpret_cast<VxUInt8 *>(VxResEntryGetData(e)) + e->size);
        }
        if (!ok) {
            return nullptr;
        }
    }
    return stream;
}

// Reads the native data of an owner whose array must hold `count` entries.
bool readNative(VxStream *stream, VxInt32 length, void *owner, VxPs2AllInstanceArray **slot,
                VxUInt32 count)
{
    VxPayloadReader outer(stream, VxUInt32(length));
    VxPayloadReader r;
    VxChunkHeaderInfo info{};
    if (!outer.Next(kStructChunk, &r, &info)) {
        return false;
    }
    // Both ends are accepted: 0x31000 and 0x35000 pass, and a version outside them posts an error
    // before any entry is touched.
    if (info.version < kOldestVersion || info.version > kVersion) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_VERSION);
        return false;
    }
    VxUInt32 platform = 0;
    if (!r.UInt32s(&platform, 1) || platform != kPlatformPs2) {
        return false;
    }
    // The array is sized from the owner's mesh count and not from the stream, which carries no
    // entry count of its own.
    if (_vxPs2AllInstanceArrayEnsure(slot, count) == nullptr) {
        return false;
    }
    VxResEntry **entries = VxPs2AllInstanceArrayEntries(*slot);
    for (VxUInt32 i = 0; i < count; i++) {
        VxUInt32 head[2];
        // The data must lie in the chunk before anything is made for it.
        if (!r.UInt32s(head, 2) || !r.Holds(head[0], 1)) {
            return false;
        }
        const VxUInt32 size = head[0];
        const VxUInt32 noRefs = head[1];
        // One block holds the entry header, the instance data and the chain. The slack pays for
        // the headroom and for the bytes lost to alignment.
        auto *e = static_cast<VxResEntry *>(
            _vxMalloc(sizeof(VxResEntry) + size_t(size) + vxPS2ALLINSTANCESLACK));
        if (e == nullptr) {
            return false;
        }
        if (entries[i] != nullptr) {
            VxResEntry *old = entries[i];
            // The slot is emptied first so that it does not point at an entry being destroyed.
            entries[i] = nullptr;
            // An entry without list links stands alone, like the one made below, and is freed
            // here. A linked entry still belongs to its list, so it only loses its way back to
            // this slot.
            if (old->next == nullptr && old->prev == nullptr) {
                _vxPs2AllInstanceDestroy(old);
                _vxFree(old);
            } else {
                old->ownerSlot = nullptr;
            }
        }
        *e = {nullptr, nullptr,     VxInt32(size + vxPS2ALLINSTANCESLACK),
              owner,   &entries[i], _vxPs2AllInstanceDestroy};
        entries[i] = e;
        VxPs2AllInstanceData *inst = VxPs2AllInstanceGetData(e);
        std::memset(inst, 0, sizeof(*inst));
        VxUInt8 *chain =
            AlignDown(reinterpret_cast<VxUInt8 *>(inst) + vxPS2ALLINSTANCEHEADROOM, 64);
        // A chain without ref tags starts on a 128-byte boundary. If the headroom ends at 0x1050,
        // aligning down gives 0x1040 and this step moves it up to 0x1080.
        if (noRefs != 0) {
            chain = AlignUp(chain, 128);
        }
        inst->chain = chain;
        // The entry ends with the data read, so that writing it again gives
        // the same dataSize (and no bytes that were never read).
        e->size = VxInt32((chain - reinterpret_cast<VxUInt8 *>(inst)) + size);
        VxUInt32 refs = 0;
        if (!r.Read(chain, size) || !relocate(chain, size, false, &refs)) {
            // A chain that relocate refuses was read without a stream error, so the reader has to
            // be failed by hand.
            if (r.Ok()) {
                r.Fail();
            }
            return false;
        }
        SyncDCache(e, chain + size);
    }
    return r.Finish() && outer.Finish();
}

bool geometryNative(const VpGeometry *g) { return (g->flags & vpGEOMETRYNATIVE) != 0; }

bool sectorNative(const VpWorldSector *s)
{
    // A sector has no native flag of its own; the world it belongs to decides, and a sector
    // without a world counts as not native.
    const VpWorld *w = VpSectorGetWorld(s);
    return w != nullptr && (w->flags & vpWORLDNATIVE) != 0;
}

// The extension reserves 0 bytes in its objects, since the chains live in the instance arrays.
// Construction, destruction and copying therefore have nothing to do, and a copy gets no chains
// through this extension.
void *noData(void *object, VxInt32, VxInt32) { return object; }
void *noCopy(void *dst, const void *, VxInt32, VxInt32) { return dst; }

} // namespace

VxStream *_vxPs2AllGeometryNativeWrite(VxStream *stream, VxInt32, const void *object, VxInt32,
                                       VxInt32)
{
    auto *g = const_cast<VpGeometry *>(static_cast<const VpGeometry *>(object));
    // Anything not flagged native writes nothing, which matches the 0 reported by the size
    // callback.
    if (!geometryNative(g)) {
        return stream;
    }
    return writeNative(stream, *_vxPs2AllGeometryArraySlot(g));
}

VxStream *_vxPs2AllGeometryNativeRead(VxStream *stream, VxInt32 length, void *object, VxInt32,
                                      VxInt32)
{
    auto *g = static_cast<VpGeometry *>(object);
    // One entry per mesh: the array the node walks has the mesh count.
    const VxUInt32 count = g->mesh != nullptr ? g->mesh->meshCount : 0;
    return readNative(stream, length, g, _vxPs2AllGeometryArraySlot(g), count) ? stream : nullptr;
}

VxInt32 _vxPs2AllGeometryNativeSize(const void *object, VxInt32, VxInt32)
{
    auto *g = const_cast<VpGeometry *>(static_cast<const VpGeometry *>(object));
    return geometryNative(g) ? nativeSize(*_vxPs2AllGeometryArraySlot(g)) : 0;
}

VxStream *_vxPs2AllSectorNativeWrite(VxStream *stream, VxInt32, const void *object, VxInt32,
                                     VxInt32)
{
    auto *s = const_cast<VpWorldSector *>(static_cast<const VpWorldSector *>(object));
    if (!sectorNative(s)) {
        return stream;
    }
    return writeNative(stream, *_vxPs2AllSectorArraySlot(s));
}

VxStream *_vxPs2AllSectorNativeRead(VxStream *stream, VxInt32 length, void *object, VxInt32,
                                    VxInt32)
{
    auto *s = static_cast<VpWorldSector *>(object);
    // The mesh header must already be in place when this runs, because it alone decides how many
    // entries are read.
    const VxUInt32 count = s->meshHeader != nullptr ? s->meshHeader->meshCount : 0;
    return readNative(stream, length, s, _vxPs2AllSectorArraySlot(s), count) ? stream : nullptr;
}

VxInt32 _vxPs2AllSectorNativeSize(const void *object, VxInt32, VxInt32)
{
    auto *s = const_cast<VpWorldSector *>(static_cast<const VpWorldSector *>(object));
    return sectorNative(s) ? nativeSize(*_vxPs2AllSectorArraySlot(s)) : 0;
}

VxBool _vxPs2AllNativeExtensionAttach()
{
    // The object extensions are registered before the stream callbacks that use the same ID. The
    // first negative result stops the sequence and makes the attach fail.
    return VpGeometryAddExtension(0, vxID_PS2ALLNATIVE, noData, noData, noCopy) >= 0 &&
           VpSectorAddExtension(0, vxID_PS2ALLNATIVE, noData, noData, noCopy) >= 0 &&
           VpGeometryAddExtensionStream(vxID_PS2ALLNATIVE, _vxPs2AllGeometryNativeRead,
                                        _vxPs2AllGeometryNativeWrite,
                                        _vxPs2AllGeometryNativeSize) >= 0 &&
           VpSectorAddExtensionStream(vxID_PS2ALLNATIVE, _vxPs2AllSectorNativeRead,
                                      _vxPs2AllSectorNativeWrite, _vxPs2AllSectorNativeSize) >= 0;
}
