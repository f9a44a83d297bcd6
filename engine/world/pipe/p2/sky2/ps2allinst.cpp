// Instance arrays, instance sizes, the chain builder and the filling of
// instances from atomics and world sectors.
#include "ps2allinst.h"

#include <algorithm>
#include <cstring>

#include "plcore/vxengine.h"
#include "plcore/vxmemory.h"
#include "ps2/addr.h"
#include "base/align.h"
#include "ps2/dmac.h"
#include "ps2/kernel.h"
#include "ps2/vif.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vpworld.h"

namespace {

// Turns the meshes of atomics and world sectors into DMA chains for the VIF and keeps them cached
// per mesh. Geometries, atomics and sectors carry a plugin slot that holds an array of instance
// entries. For one mesh the size routine lays out the clusters, the chain builder writes tags and
// VIF codes from that layout, and the fill routines copy vertices into the room left for them. All
// three take their batch split from batchesOf, so they must see the same record and vertex count.
// The instance tests only set a rebuild flag in the record, so they have to run before the
// instancing routine that reads it.
constexpr VxUInt32 kRequired = 0x1;
constexpr VxUInt32 kDontFill = 0x8;
// Together with kRequired this puts a slot's data inside the chain. A required slot without it has
// its data in an array behind the chain, reached by ref tags.
constexpr VxUInt32 kOpaque = 0x2000;
constexpr VxUInt32 kPlaceholder = 0x10;

namespace dma = ps2::dma;
namespace vif = ps2::vif;

// The offsets stay at -1 until _vxPs2AllInstanceExtensionAttach has run, and slotAt turns a
// negative offset into a null slot.
VxInt32 geometryOffset = -1, atomicOffset = -1, sectorOffset = -1;

// Rounds up: ceilDiv(126, 4) is 129 / 4 = 32, and an a of 0 gives 0. b must not be 0.
VxUInt32 ceilDiv(VxUInt32 a, VxUInt32 b) { return (a + b - 1) / b; }

VxPs2AllInstanceArray **slotAt(void *object, VxInt32 offset)
{
    if (object == nullptr || offset < 0) {
        return nullptr;
    }
    return VxPluginData<VxPs2AllInstanceArray *>(object, offset);
}

// Entries are released last first: persistent ones are freed here, arena
// ones only lose their owner reference and are reclaimed by the arena.
void releaseEntries(VxPs2AllInstanceArray *array)
{
    VxResEntry **entries = VxPs2AllInstanceArrayEntries(array);
    for (VxUInt32 i = array->count; i-- > 0;) {
        VxResEntry *e = entries[i];
        entries[i] = nullptr;
        if (e == nullptr) {
            continue;
        }
        // Null links mark the entries made by persistentEntry. Their destroy callback runs before
        // the block is freed, because it still reads the instance data.
        if (e->next == nullptr && e->prev == nullptr) {
            if (e->onDestroy != nullptr) {
                e->onDestroy(e);
            }
            _vxFree(e);
        } else {
            e->ownerSlot = nullptr;
        }
    }
}

void *arrayConstructor(void *object, VxInt32 offset, VxInt32)
{
    *slotAt(object, offset) = nullptr;
    return object;
}

void *arrayDestructor(void *object, VxInt32 offset, VxInt32)
{
    VxPs2AllInstanceArray **slot = slotAt(object, offset);
    if (*slot != nullptr) {
        _vxPs2AllInstanceArrayDestroy(*slot);
        *slot = nullptr;
    }
    return object;
}

// Gives a copied object an empty array sized for its own mesh header. Instances are not copied,
// since an entry points back at a single owner slot. A null result reports a failed allocation.
void *copyWithCount(void *dst, VxInt32 offset, const VpMeshHeader *header)
{
    VxPs2AllInstanceArray **slot = slotAt(dst, offset);
    *slot = nullptr;
    if (header == nullptr) {
        return dst;
    }
    // Reset returns the slot even when its allocation failed, so *slot has to be checked as well.
    return _vxPs2AllInstanceArrayReset(slot, header->meshCount) != nullptr && *slot != nullptr
               ? dst
               : nullptr;
}

void *geometryCopy(void *dst, const void *, VxInt32 offset, VxInt32)
{
    return copyWithCount(dst, offset, static_cast<VpGeometry *>(dst)->mesh);
}

void *atomicCopy(void *dst, const void *, VxInt32 offset, VxInt32)
{
    const VpGeometry *g = static_cast<VpAtomic *>(dst)->geometry;
    // With one morph target the atomic draws with its geometry's array, so its own slot stays
    // null.
    const bool own = g != nullptr && g->numMorphTargets >= 2;
    return copyWithCount(dst, offset, own ? g->mesh : nullptr);
}

void *sectorCopy(void *dst, const void *, VxInt32 offset, VxInt32)
{
    return copyWithCount(dst, offset, static_cast<VpWorldSector *>(dst)->meshHeader);
}

// The array an atomic draws with: its geometry's with one morph target,
// else its own.
VxPs2AllInstanceArray **atomicArraySlot(VpAtomic *atomic)
{
    VpGeometry *g = atomic->geometry;
    if (g == nullptr) {
        return nullptr;
    }
    return g->numMorphTargets == 1 ? _vxPs2AllGeometryArraySlot(g)
                                   : _vxPs2AllAtomicArraySlot(atomic);
}

void *atomicPostRead(void *object, VxInt32, VxInt32)
{
    VpAtomic *atomic = static_cast<VpAtomic *>(object);
    VpGeometry *g = atomic->geometry;
    if (g == nullptr || g->mesh == nullptr) {
        return object;
    }
    // Ensure also returns null for a null slot, so the read fails if the plugin data is not
    // attached. An array that already has the right count is kept with its entries.
    return _vxPs2AllInstanceArrayEnsure(atomicArraySlot(atomic), g->mesh->meshCount) != nullptr
               ? object
               : nullptr;
}

void *sectorPostRead(void *object, VxInt32, VxInt32)
{
    VpWorldSector *sector = static_cast<VpWorldSector *>(object);
    if (sector->meshHeader == nullptr) {
        return object;
    }
    return _vxPs2AllInstanceArrayEnsure(_vxPs2AllSectorArraySlot(sector),
                                        sector->meshHeader->meshCount) != nullptr
               ? object
               : nullptr;
}

// Vertices of a mesh as instanced: a fan becomes a list.
VxUInt32 meshVertices(const VpMesh *mesh, VxUInt32 headerFlags)
{
    const VxUInt32 n = mesh->indexCount;
    if ((headerFlags & vpMESHHEADERTRIFAN) != 0) {
        // A fan of n indices makes n - 2 triangles, so 10 indices become 24 vertices. The test for
        // fewer than 3 also keeps n - 2 from wrapping.
        return n < 3 ? 0 : 3 * (n - 2);
    }
    return n;
}

// Fans take the list layout because they are expanded into separate triangles.
VxPs2AllMatBatchLayout &layoutOf(VxPs2AllMatNodeData *m, VxUInt32 headerFlags)
{
    return (headerFlags & (vpMESHHEADERTRISTRIP | vpMESHHEADERPOLYLINE)) != 0 ? m->stripLayout
                                                                              : m->listLayout;
}

// Inline data quadwords of t vertices by slot, and the slot's unpack.
VxUInt32 inlineQwords(VxUInt32 slot, VxUInt32 t)
{
    // Per vertex this is 3 words for positions, 2 for uv, 1 for colour and 3 bytes for normals.
    // For 42 vertices that makes 32, 21, 11 and 8 quadwords.
    switch (slot) {
    case vxPS2ALLMATXYZ:
    case vxPS2ALLMATENDXYZ: return ceilDiv(3 * t, 4);
    case vxPS2ALLMATUV: return ceilDiv(2 * t, 4);
    case vxPS2ALLMATRGBA: return ceilDiv(t, 4);
    case vxPS2ALLMATNORMAL:
    case vxPS2ALLMATENDNORMAL: return ceilDiv(3 * t, 16);
    default: return t; // xyzw, uv2
    }
}

// The UNPACK of an inline cluster in `slot`: num elements to addr (from TOPS).
VxUInt32 inlineUnpackCode(VxUInt32 slot, VxUInt32 num, VxUInt32 addr)
{
    // The format must agree with inlineQwords and elementBytes, because the VIF works out how much
    // data to take from format and num. kUnpackFlg makes addr relative to TOPS, so one chain
    // serves either half of the double buffer.
    VxUInt32 format = vif::kV4_32, flags = vif::kUnpackFlg;
    switch (slot) {
    case vxPS2ALLMATXYZ:
    case vxPS2ALLMATENDXYZ: format = vif::kV3_32; break;
    case vxPS2ALLMATUV: format = vif::kV2_32; break;
    // USN zero-extends the colour bytes to 0..255. Normals go without it, so their signed bytes
    // are sign-extended.
    case vxPS2ALLMATRGBA: format = vif::kV4_8, flags |= vif::kUnpackUsn; break;
    case vxPS2ALLMATNORMAL:
    case vxPS2ALLMATENDNORMAL: format = vif::kV3_8; break;
    default: break;
    }
    return vif::Code(vif::kUnpack | format, num, flags | addr);
}

// Bytes of one element as instanced.
VxUInt32 elementBytes(const VxPs2AllInstanceCluster &c, VxUInt32 slot, VxUInt32 elementWords)
{
    if (!c.inlined) {
        return 4 * elementWords;
    }
    switch (slot) {
    case vxPS2ALLMATXYZ:
    case vxPS2ALLMATENDXYZ: return 12;
    case vxPS2ALLMATUV: return 8;
    case vxPS2ALLMATRGBA: return 4;
    case vxPS2ALLMATNORMAL:
    case vxPS2ALLMATENDNORMAL: return 3;
    default: return 16;
    }
}

// How n vertices are cut up: c vertices in a full batch, d of them repeated from the batch before,
// e batches in all, and b batches to a DMA segment.
struct Batches {
    VxUInt32 c, d, e, b;
    VxUInt32 size(VxUInt32 i, VxUInt32 n, bool strip) const
    {
        // Each join between batches counts d vertices twice, and only the last batch can be short.
        // With n = 100, c = 42, d = 2 and e = 3, g is 104 and the batches hold 42, 42 and 20. The
        // index i must be below e.
        const VxUInt32 g = strip ? n + d * (e - 1) : n;
        return i + 1 < e ? c : g - c * (e - 1);
    }
};

Batches batchesOf(VxPs2AllPipeData *record, VxUInt32 n)
{
    VxPs2AllMatNodeData *m = record->matNodeData;
    const VxPs2AllMatBatchLayout &l = layoutOf(m, record->meshHeader->flags);
    const bool morph = record->extraClusters == 2;
    Batches b;
    b.c = morph ? l.morphVerticesPerBatch : l.verticesPerBatch;
    b.d = (record->meshHeader->flags & (vpMESHHEADERTRISTRIP | vpMESHHEADERPOLYLINE)) != 0
              ? l.overlap
              : 0;
    // At least 1, because the segment count divides by it and the chain builder takes i % b.b.
    b.b = std::max<VxUInt32>(1, morph ? l.morphBatchesPerSegment : l.batchesPerSegment);
    // Rounds (n - d) / (c - d) up, as each batch adds c - d new vertices to the first d. For n =
    // 100, c = 42 and d = 2 this is 137 / 40 = 3, and for n = 2 it is 39 / 40 = 0. A layout with c
    // not above d gives no batches instead of a division by zero.
    b.e = b.c > b.d ? (n + b.c - 2 * b.d - 1) / (b.c - b.d) : 0;
    return b;
}

VxUInt32 numSlots(const VxPs2AllPipeData *record) { return 10 + record->extraClusters; }

bool isStrip(const VxPs2AllPipeData *record)
{
    return (record->meshHeader->flags & (vpMESHHEADERTRISTRIP | vpMESHHEADERPOLYLINE)) != 0;
}

// A batch's quadwords when it holds t vertices.
VxUInt32 batchQwords(const VxPs2AllMatNodeData *m, const VxPs2AllInstanceCluster *clusters,
                     VxUInt32 slots, VxUInt32 t)
{
    VxUInt32 q = 1; // end of batch
    if (!m->allOpaque) {
        q += 1; // the batch's tag
    }
    for (VxUInt32 s = 0; s < slots; s++) {
        const VxPs2AllInstanceCluster &c = clusters[s];
        // A placeholder is present but not required, so it takes no room in the chain.
        if (!c.present || (m->clusterTable[s].attributes & kRequired) == 0) {
            continue;
        }
        // An inline cluster is a header quadword plus its data, a reference cluster a ref tag plus
        // the empty cnt tag behind it. The builder must write exactly this much, because the fill
        // code steps from batch to batch by this size.
        q += c.inlined ? 1 + inlineQwords(s, t) : 2;
    }
    return q;
}

// Quadwords from a batch's start to the data of inline cluster `slot` when
// the batch holds t vertices.
VxUInt32 inlineOffset(const VxPs2AllMatNodeData *m, const VxPs2AllInstanceCluster *clusters,
                      VxUInt32 slot, VxUInt32 t)
{
    VxUInt32 at = m->allOpaque ? 0 : 1;
    // The walk can cover all slots because _vxPs2AllMatInstanceSize clears those past numSlots, so
    // present is false there and the table is not read.
    for (VxUInt32 s = 0; s < vxPS2ALLMATNUMSLOTS; s++) {
        const VxPs2AllInstanceCluster &c = clusters[s];
        if (c.present && (m->clusterTable[s].attributes & kRequired) != 0 && !c.inlined) {
            at += 2;
        }
    }
    for (VxUInt32 s = 0; s < slot; s++) {
        if (clusters[s].inlined) {
            at += 1 + inlineQwords(s, t);
        }
    }
    return at + 1;
}

} // namespace

// ---------------------------------------------------------------------------
// Arrays.

VxPs2AllInstanceArray **_vxPs2AllInstanceArrayReset(VxPs2AllInstanceArray **slot, VxUInt32 count)
{
    if (*slot != nullptr) {
        _vxPs2AllInstanceArrayDestroy(*slot);
        *slot = nullptr;
    }
    // Header and entry pointers share one block. A count of 0 still gives a non-null array, which
    // Ensure accepts.
    const size_t bytes = sizeof(VxPs2AllInstanceArray) + count * sizeof(VxResEntry *);
    auto *array = static_cast<VxPs2AllInstanceArray *>(_vxMalloc(bytes));
    if (array != nullptr) {
        std::memset(array, 0, bytes);
        array->count = count;
    }
    *slot = array;
    return slot;
}

// Returns the slot's array and replaces it when the mesh count has changed, which drops the old
// entries. The result is null for a null slot or a failed allocation.
VxPs2AllInstanceArray *_vxPs2AllInstanceArrayEnsure(VxPs2AllInstanceArray **slot, VxUInt32 count)
{
    if (slot == nullptr) {
        return nullptr;
    }
    if (*slot == nullptr || (*slot)->count != count) {
        _vxPs2AllInstanceArrayReset(slot, count);
    }
    return *slot;
}

void _vxPs2AllInstanceArrayDestroy(VxPs2AllInstanceArray *array)
{
    releaseEntries(array);
    _vxFree(array);
}

// Destroy callback of an entry. It only waits: while the use counter is pending, DMA is flushed so
// that the memory is not reused during a transfer. Freeing the memory is left to the caller.
void _vxPs2AllInstanceDestroy(VxResEntry *entry)
{
    if (VxPs2AllInstanceGetData(entry)->useCounter.pending != 0) {
        _vxSkyDMAFlush();
        _vxSkyDMAFlush();
    }
}

VxPs2AllInstanceArray **_vxPs2AllGeometryArraySlot(VpGeometry *geometry)
{
    return slotAt(geometry, geometryOffset);
}
VxPs2AllInstanceArray **_vxPs2AllAtomicArraySlot(VpAtomic *atomic)
{
    return slotAt(atomic, atomicOffset);
}
VxPs2AllInstanceArray **_vxPs2AllSectorArraySlot(VpWorldSector *sector)
{
    return slotAt(sector, sectorOffset);
}

namespace {
// Frees the entries but keeps the array and its count, so the meshes simply have no instance
// afterwards. A null array counts as success.
VxBool freeAll(VxPs2AllInstanceArray *array)
{
    if (array == nullptr) {
        return 1;
    }
    VxResEntry **entries = VxPs2AllInstanceArrayEntries(array);
    for (VxUInt32 i = 0; i < array->count; i++) {
        if (entries[i] != nullptr) {
            VxResourcesFreeEntry(entries[i]);
            entries[i] = nullptr;
        }
    }
    return 1;
}
} // namespace

// Ensure runs first, so after a change of mesh count the old entries go with the old array and
// freeAll meets an empty one. Arrays held by atomics with several morph targets are not touched.
VxBool _vxPs2AllGeometryReleaseInstances(VpGeometry *geometry)
{
    const VxUInt32 count = geometry->mesh != nullptr ? geometry->mesh->meshCount : 0;
    return freeAll(_vxPs2AllInstanceArrayEnsure(_vxPs2AllGeometryArraySlot(geometry), count));
}

VxBool _vxPs2AllSectorReleaseInstances(VpWorldSector *sector)
{
    const VxUInt32 count = sector->meshHeader != nullptr ? sector->meshHeader->meshCount : 0;
    return freeAll(_vxPs2AllInstanceArrayEnsure(_vxPs2AllSectorArraySlot(sector), count));
}

// Adds the slot to the three object types under one plugin ID. Geometries need no post-read hook,
// since reading an atomic with one morph target sizes its geometry's array. The result is true
// only if all five calls gave a non-negative value, and earlier registrations are not undone after
// a failure.
VxBool _vxPs2AllInstanceExtensionAttach()
{
    const VxInt32 size = sizeof(VxPs2AllInstanceArray *);
    geometryOffset = VpGeometryAddExtension(size, vxID_PS2ALLINSTANCE, arrayConstructor,
                                            arrayDestructor, geometryCopy);
    atomicOffset = VpAtomicAddExtension(size, vxID_PS2ALLINSTANCE, arrayConstructor,
                                        arrayDestructor, atomicCopy);
    sectorOffset = VpSectorAddExtension(size, vxID_PS2ALLINSTANCE, arrayConstructor,
                                        arrayDestructor, sectorCopy);
    const VxInt32 a = VpAtomicSetStreamPostReadCallback(vxID_PS2ALLINSTANCE, atomicPostRead);
    const VxInt32 s = VpSectorSetStreamPostReadCallback(vxID_PS2ALLINSTANCE, sectorPostRead);
    return geometryOffset >= 0 && atomicOffset >= 0 && sectorOffset >= 0 && a >= 0 && s >= 0;
}

// ---------------------------------------------------------------------------
// Sizes and chains.

VxUInt32 _vxPs2AllMatInstanceSize(VxPs2AllPipeData *record, VxUInt32 numVertices,
                                  VxPs2AllInstanceCluster *clusters, VxUInt32 *verticesPerBatch,
                                  VxUInt32 *batchesPerSegment, VxUInt32 *numBatches)
{
    // Fills clusters with the layout and returns the bytes to allocate. It touches no instance
    // memory, so it can run before the entry exists.
    VxPs2AllMatNodeData *m = record->matNodeData;
    const VxUInt32 slots = numSlots(record);
    const VxPs2AllMatBatchLayout &l = layoutOf(m, record->meshHeader->flags);
    const Batches b = batchesOf(record, numVertices);
    const bool strip = isStrip(record);
    // Covers the whole array, not just the slots in use, because the instance stores a copy of it
    // and inlineOffset reads all of it.
    for (VxUInt32 s = 0; s < vxPS2ALLMATNUMSLOTS; s++) {
        const VxUInt32 a = s < slots ? m->clusterTable[s].attributes : 0;
        VxPs2AllInstanceCluster &c = clusters[s];
        c = {};
        c.present = (a & (kRequired | kPlaceholder)) != 0;
        c.inlined = (a & kRequired) != 0 && (a & kOpaque) != 0;
        c.position = s < vxPS2ALLMATNUMUSERSLOTS ? l.clusters[s].position : 0;
    }
    // Inline offsets within a batch.
    VxUInt32 at = m->allOpaque ? 0 : 1;
    for (VxUInt32 s = 0; s < slots; s++) {
        VxPs2AllInstanceCluster &c = clusters[s];
        if (c.present && (m->clusterTable[s].attributes & kRequired) != 0 && !c.inlined) {
            at += 2;
        }
    }
    for (VxUInt32 s = 0; s < slots; s++) {
        VxPs2AllInstanceCluster &c = clusters[s];
        if (c.inlined) {
            // These offsets hold for a full batch of b.c vertices. In a short last batch the later
            // clusters move forward, so the fill code calls inlineOffset instead.
            c.offset = at + 1;
            at += 1 + inlineQwords(s, b.c);
        }
    }
    // Chain quadwords: every batch, the first segment's tag of its own.
    VxUInt32 chain = m->allOpaque ? 1 : 0;
    for (VxUInt32 i = 0; i < b.e; i++) {
        chain += batchQwords(m, clusters, slots, b.size(i, numVertices, strip));
    }
    // With no batches the builder writes a single ret tag in either mode.
    if (b.e == 0) {
        chain = 1; // a lone ret
    }
    VxUInt32 q = chain;
    const VxUInt32 segments = ceilDiv(b.e, b.b);
    if (m->allOpaque) {
        q += 9 * segments;
    } else {
        for (VxUInt32 s = 0; s < slots; s++) {
            VxPs2AllInstanceCluster &c = clusters[s];
            if (c.present && (m->clusterTable[s].attributes & kRequired) != 0 && !c.inlined) {
                // This offset counts from the start of the chain, unlike the inline ones, which
                // count within a batch. Each array is rounded up to whole quadwords, so the next
                // one starts aligned and the rounded count of a ref tag stays inside its array.
                c.offset = q;
                q += ceilDiv(numVertices * m->clusterTable[s].elementWords, 4);
            }
        }
    }
    *verticesPerBatch = b.c;
    *batchesPerSegment = b.b;
    *numBatches = b.e;
    // The slack has to cover the instance header and the alignment of the chain, as q counts
    // neither.
    return 16 * q + vxPS2ALLINSTANCESLACK;
}

// Writes tags and VIF codes and leaves zeroed room for the inline vertices. numVertices, layout
// and chain must be set in the instance before the call. Ref tags hold absolute addresses, so an
// instance cannot be moved in memory without building its chain again.
VxBool _vxPs2AllMatBuildInstanceChain(VxPs2AllPipeData *record)
{
    VxPs2AllMatNodeData *m = record->matNodeData;
    VxPs2AllInstanceData *inst = VxPs2AllInstanceGetData(*record->instanceSlot);
    const VxUInt32 slots = numSlots(record);
    const VxUInt32 n = inst->numVertices;
    const bool strip = isStrip(record);
    Batches b = batchesOf(record, n);
    const VxUInt32 s = m->stride;
    // q steps in words, four to a quadword. In a tag the first two words are for the DMA
    // controller and the last two are VIF codes, which need tag transfer to be enabled on the
    // channel.
    auto *q = reinterpret_cast<VxUInt32 *>(inst->chain);
    auto put = [&q](VxUInt32 w0, VxUInt32 w1, VxUInt32 w2, VxUInt32 w3) {
        q[0] = w0, q[1] = w1, q[2] = w2, q[3] = w3;
        q += 4;
    };
    if (b.e == 0) {
        put(dma::TagHead(dma::kRet, 0), 0, 0, 0);
        return 1;
    }
    // A tag's count is known only once its data is written, so tags start as zeros and are filled
    // in when their run ends.
    VxUInt32 *segmentTag = nullptr;
    VxUInt32 segmentStart = 0; // quadword index where the segment's count starts
    auto here = [&]() { return VxUInt32((q - reinterpret_cast<VxUInt32 *>(inst->chain)) / 4); };
    for (VxUInt32 i = 0; i < b.e; i++) {
        const VxUInt32 t = b.size(i, n, strip);
        const bool last = i + 1 == b.e;
        bool tagShared = false;
        if (m->allOpaque && i % b.b == 0) {
            if (segmentTag != nullptr) {
                segmentTag[0] = dma::TagHead(dma::kCnt, here() - segmentStart);
            }
            segmentTag = q;
            if (i == 0) {
                // The first tag has a quadword to itself because its two VIF words hold FLUSH
                // codes, which wait for the VU program and GIF transfers already under way.
                put(0, 0, vif::Code(vif::kFlush), vif::Code(vif::kFlush));
                segmentStart = here();
            } else {
                // A later segment's tag shares the quadword of the next inline header, so its
                // count starts one quadword further on. This relies on the batch having an inline
                // cluster.
                segmentStart = here() + 1;
                tagShared = true;
            }
        }
        // Reference clusters.
        for (VxUInt32 k = 0; k < slots; k++) {
            const VxPs2AllInstanceCluster &c = inst->layout[k];
            const VxUInt32 a = m->clusterTable[k].attributes;
            if (!c.present || (a & kRequired) == 0 || c.inlined) {
                continue;
            }
            const VxUInt32 words = m->clusterTable[k].elementWords;
            const VxUInt32 qwc = ceilDiv(t * words, 4);
            const VxUInt32 pad = 4 * qwc - t * words;
            // Raises num until the padding is used up, since the VIF would otherwise read it as
            // codes. For 42 vertices of 3 words there are 126 words in 32 quadwords, pad is 2 and
            // num is 43. That UNPACK wants 129 words, and the missing one comes from the tag that
            // follows.
            const VxUInt32 num = t + ceilDiv(pad, words);
            // Batches start c - d elements apart, so overlapping vertices are stored once and sent
            // twice. A ref address must be quadword aligned, so (c - d) * words has to be a
            // multiple of 4, as 40 * 3 = 120 is.
            const VxUInt8 *data = inst->chain + 16 * c.offset + size_t(i) * (b.c - b.d) * 4 * words;
            // The cluster's UNPACK command and USN bit come from its attributes.
            put(dma::TagHead(dma::kRef, qwc), ToAddr(data), vif::Stcycl(s, 1),
                vif::Code(a >> 24, num, (a & vif::kUnpackUsn) | vif::kUnpackFlg | c.position));
            // The two zero words of this empty tag either complete the UNPACK above or pass as
            // NOPs. With at most four words to an element, no more than two are ever missing.
            put(dma::TagHead(dma::kCnt, 0), 0, 0, 0);
        }
        VxUInt32 *batchTag = nullptr;
        // Without allOpaque each batch has its own tag, placed after the ref tags because it can
        // only cover the data that directly follows it.
        if (!m->allOpaque) {
            batchTag = q;
            put(0, 0, 0, 0);
        }
        const VxUInt32 inlineStart = here();
        // Inline clusters.
        for (VxUInt32 k = 0; k < slots; k++) {
            const VxPs2AllInstanceCluster &c = inst->layout[k];
            if (!c.inlined) {
                continue;
            }
            VxUInt32 w2 = vif::Stcycl(s, 1);
            VxUInt32 w3 = inlineUnpackCode(k, t, c.position);
            // STCYCL(s, 1) puts the elements of a cluster s quadwords apart, so the clusters
            // interleave by vertex. The morph end data is packed behind those t vertices instead:
            // with t = 20 and s = 4, end positions go to 80..99 and end normals to 100..119.
            if (k >= vxPS2ALLMATENDXYZ) {
                w2 = vif::Stcycl(4, 4);
                w3 = inlineUnpackCode(k, t, k == vxPS2ALLMATENDXYZ ? t * s : t * s + t);
            }
            if (tagShared) {
                // The segment's tag takes this header's first two words.
                q[2] = w2, q[3] = w3;
                // The first two words are left alone: the tag head is written into word 0 later,
                // and word 1 is still zero from the clearing in _vxPs2AllMatInstance.
                q += 4;
                tagShared = false;
            } else {
                // UNPACK sits in the last word, so its data starts on the next quadword.
                put(0, vif::Code(vif::kStmod), w2, w3);
            }
            const VxUInt32 dq = inlineQwords(k, t);
            // Words behind the last element must be zero so that the VIF takes them as NOPs: 42
            // positions use 126 of 128 words. The fill code writes only real elements and does not
            // clear this padding.
            std::memset(q, 0, 16 * size_t(dq));
            q += 4 * dq;
        }
        // Only the last batch ends in FLUSH, so whatever follows the chain waits for the VU
        // program and its GIF transfers.
        const VxUInt32 flush = last ? vif::Code(vif::kFlush) : vif::Code(vif::kNop);
        // ITOP passes the batch's vertex count to the VU program. MSCALF starts the program for
        // the first batch, and MSCNT resumes it where it stopped for the others.
        put(vif::Code(vif::kItop, 0, t), vif::Code(i == 0 ? vif::kMscalf : vif::kMscnt), flush,
            flush);
        // The count covers the inline clusters and the closing quadword. A ret tag sends its data
        // before it returns from the chain.
        if (batchTag != nullptr) {
            batchTag[0] = dma::TagHead(last ? dma::kRet : dma::kCnt, here() - inlineStart);
        }
    }
    if (segmentTag != nullptr) {
        segmentTag[0] = dma::TagHead(dma::kRet, here() - segmentStart);
    }
    return 1;
}

// Builds the instance if the flags ask for it, then runs the instance callback to fill it and
// returns its result. Unless a refill or rebuild is flagged, *slot must already hold an instance.
VxBool _vxPs2AllMatInstance(VxPs2AllPipeData *record)
{
    VxPs2AllMatNodeData *m = record->matNodeData;
    VxResEntry **slot = record->instanceSlot;
    if (m == nullptr || slot == nullptr || m->resEntryAllocCallback == nullptr ||
        m->instanceCallback == nullptr) {
        return 0;
    }
    const VxUInt32 n = meshVertices(record->mesh, record->meshHeader->flags);
    if ((record->meshFlags & (vxPS2ALLREFILL | vxPS2ALLREBUILD)) != 0) {
        // New memory holds no vertices, so every part has to be filled, whichever parts the caller
        // asked for.
        record->meshFlags |= vxPS2ALLALLPARTS;
        VxPs2AllInstanceCluster clusters[vxPS2ALLMATNUMSLOTS];
        VxUInt32 perBatch = 0, perSegment = 0, batches = 0;
        const VxUInt32 size =
            _vxPs2AllMatInstanceSize(record, n, clusters, &perBatch, &perSegment, &batches);
        // The old entry is detached before the allocation, so a failure leaves the slot null
        // instead of pointing at outdated data.
        if (*slot != nullptr) {
            (*slot)->ownerSlot = nullptr;
            *slot = nullptr;
        }
        VxResEntry *entry =
            m->resEntryAllocCallback(record, slot, VxInt32(size), _vxPs2AllInstanceDestroy);
        if (entry == nullptr) {
            return 0;
        }
        *slot = entry;
        VxPs2AllInstanceData *inst = VxPs2AllInstanceGetData(entry);
        // All of it: the room past the chain is written out with native data.
        std::memset(inst, 0, size_t(size));
        inst->numVertices = n;
        inst->instanceKey = record->instanceKey;
        inst->meshHeaderFlags = record->meshHeaderFlags;
        inst->verticesPerBatch = perBatch;
        inst->numBatches = batches;
        inst->batchesPerSegment = perSegment;
        // A default for meshes without morphing. VxPs2AllAtomicInstance replaces it with the
        // geometry's number.
        inst->numMorphTargets = 1;
        std::memcpy(inst->layout, clusters, sizeof(clusters));
        inst->overlap = batchesOf(record, n).d;
        inst->batchQwords = batchQwords(m, clusters, numSlots(record), perBatch);
        auto *base = reinterpret_cast<VxUInt8 *>(inst);
        // The alignment depends on the entry's address, so the distance from header to chain
        // differs between instances. Reach the chain through inst->chain and not by a fixed
        // offset.
        VxUInt8 *chain = AlignDown(base + vxPS2ALLINSTANCEHEADROOM, 64);
        if (m->allOpaque) {
            chain = AlignUp(chain, 128);
        }
        inst->chain = chain;
        // clusterData is packed: k counts only the clusters kept outside the chain, so it is not a
        // slot number. If slots 0 and 3 qualify, they land at 0 and 1.
        VxUInt32 k = 0;
        for (VxUInt32 s = 0; s < numSlots(record); s++) {
            const VxPs2AllInstanceCluster &c = clusters[s];
            if ((m->clusterTable[s].attributes & (kRequired | kOpaque)) == kRequired) {
                inst->clusterData[k].data = chain + 16 * size_t(c.offset);
                inst->clusterData[k].size = 4 * m->clusterTable[s].elementWords;
                k++;
            }
        }
        _vxPs2AllMatBuildInstanceChain(record);
    }
    VxPs2AllInstanceData *inst = VxPs2AllInstanceGetData(*slot);
    void *data[vxPS2ALLMATNUMSLOTS] = {};
    for (VxUInt32 i = 0; i < m->numReadWriteClusters && i < vxPS2ALLMATNUMSLOTS; i++) {
        data[i] = inst->clusterData[i].data;
    }
    const VxBool ok = m->instanceCallback(record, data);
    // The CPU writes through its data cache while DMA reads main memory, so chain and vertices
    // have to be written back before the chain is sent. This also runs when the callback has
    // failed.
    SyncDCache(inst->chain, reinterpret_cast<VxUInt8 *>(*slot) + (*slot)->size + 219);
    return ok;
}

// ---------------------------------------------------------------------------
// Instance tests.

namespace {
// Null means there is no instance yet. The tests below then set no flag, so asking for the first
// build is up to the caller.
VxPs2AllInstanceData *instanceOf(VxPs2AllPipeData *record)
{
    return record->instanceSlot != nullptr && *record->instanceSlot != nullptr
               ? VxPs2AllInstanceGetData(*record->instanceSlot)
               : nullptr;
}
} // namespace

// Compares counts after fan expansion, so a fan of 10 indices is checked against 24.
void VxPs2AllMatInstanceTestCount(VxPs2AllPipeData *record)
{
    VxPs2AllInstanceData *inst = instanceOf(record);
    if (inst != nullptr &&
        meshVertices(record->mesh, record->meshHeader->flags) != inst->numVertices) {
        record->meshFlags |= vxPS2ALLREBUILD;
    }
}

// Also stores the header flags in the record, even without an instance, and _vxPs2AllMatInstance
// copies them from there into a new one.
void VxPs2AllMatInstanceTestFlags(VxPs2AllPipeData *record)
{
    VxPs2AllInstanceData *inst = instanceOf(record);
    record->meshHeaderFlags = record->meshHeader->flags;
    if (inst != nullptr && record->meshHeaderFlags != inst->meshHeaderFlags) {
        record->meshFlags |= vxPS2ALLREBUILD;
    }
}

void VxPs2AllMatInstanceTest(VxPs2AllPipeData *record)
{
    VxPs2AllMatInstanceTestCount(record);
    if ((record->meshFlags & vxPS2ALLREBUILD) != 0) {
        return;
    }
    VxPs2AllMatInstanceTestFlags(record);
}

// ---------------------------------------------------------------------------
// Filling instances.

namespace {

using Source = VxPs2AllVertexSource;

// Truncates toward zero, so 0.5 gives 63 and -1 gives -127. The clamp keeps overlong normals from
// wrapping: 1.5 gives 127.
VxInt8 normalByte(VxReal v)
{
    const VxReal f = v * 127.0f;
    return VxInt8(f < -128.0f ? -128 : f > 127.0f ? 127 : VxInt32(f));
}

// Writes one element of slot `slot` for source vertex v.
void writeElement(VxUInt8 *dst, VxUInt32 slot, VxUInt32 bytes, const Source &src, VxUInt32 v)
{
    // bytes cuts the local buffer to the slot's size, so 12 bytes of a position leave out w. It
    // must not exceed the buffer, which is 16 bytes for positions and uv and 4 for normals.
    switch (slot) {
    case vxPS2ALLMATXYZ:
    case vxPS2ALLMATXYZW:
    case vxPS2ALLMATENDXYZ: {
        const VxV3d &p = slot == vxPS2ALLMATENDXYZ ? src.endPositions[v] : src.at(src.positions, v);
        const float w[4] = {p.x, p.y, p.z, 0};
        std::memcpy(dst, w, bytes);
        break;
    }
    case vxPS2ALLMATNORMAL:
    case vxPS2ALLMATENDNORMAL: {
        VxInt8 b[4] = {0, 0, 0, 0};
        const VxV3d *n = slot == vxPS2ALLMATENDNORMAL ? src.endNormals : src.normals;
        // Float normals come before byte normals, and with neither the element is zero. Geometries
        // supply floats and sectors bytes.
        if (n != nullptr) {
            b[0] = normalByte(n[v].x), b[1] = normalByte(n[v].y), b[2] = normalByte(n[v].z);
        } else if (src.byteNormals != nullptr) {
            b[0] = src.byteNormals[v].x, b[1] = src.byteNormals[v].y, b[2] = src.byteNormals[v].z;
        }
        std::memcpy(dst, b, bytes);
        break;
    }
    case vxPS2ALLMATUV:
    case vxPS2ALLMATUV2: {
        float w[4] = {0, 0, 0, 0};
        if (src.uv1 != nullptr) {
            const VxTexCoords &a = src.at(src.uv1, v);
            // Without a second uv set the first one is repeated in its place.
            const VxTexCoords &b = src.uv2 != nullptr ? src.uv2[v] : a;
            w[0] = a.u, w[1] = a.v, w[2] = b.u, w[3] = b.v;
        }
        std::memcpy(dst, w, bytes);
        break;
    }
    case vxPS2ALLMATRGBA: {
        VxUInt8 c[4] = {0, 0, 0, 255};
        if (src.prelight != nullptr) {
            const VxRGBA &p = src.at(src.prelight, v);
            c[0] = p.red, c[1] = p.green, c[2] = p.blue, c[3] = p.alpha;
        }
        std::memcpy(dst, c, 4);
        break;
    }
    default: break;
    }
}

// Gives the meshFlags bits that request a slot. Either of two bits requests the uv slots, and a
// slot with no source here gives 0, so the fill loop passes over it.
VxUInt32 partBitOf(VxUInt32 slot)
{
    switch (slot) {
    case vxPS2ALLMATXYZ:
    case vxPS2ALLMATXYZW:
    case vxPS2ALLMATENDXYZ: return 0x10;
    case vxPS2ALLMATNORMAL:
    case vxPS2ALLMATENDNORMAL: return 0x20;
    case vxPS2ALLMATRGBA: return 0x40;
    case vxPS2ALLMATUV:
    case vxPS2ALLMATUV2: return 0x180;
    default: return 0;
    }
}

// The source vertex at position j of the walk; false when the mesh names a
// vertex that does not exist.
bool vertexAt(const VpMesh *mesh, VxUInt32 headerFlags, VxUInt32 j, VxUInt32 numVertices,
              VxUInt32 *v)
{
    VxUInt32 index;
    if ((headerFlags & vxPS2ALLUNINDEXED) != 0) {
        index = j;
    } else if ((headerFlags & vpMESHHEADERTRIFAN) != 0) {
        // Triangle k of a fan uses entries 0, k + 1 and k + 2 of the index list, so positions 3, 4
        // and 5 read entries 0, 2 and 3.
        const VxUInt32 k = j / 3, corner = j % 3;
        index = mesh->indices[corner == 0 ? 0 : k + corner];
    } else {
        index = mesh->indices[j];
    }
    *v = index;
    return index < numVertices;
}

} // namespace

VxBool _vxPs2AllMatFill(VxPs2AllPipeData *record, const VxPs2AllVertexSource &src)
{
    VxPs2AllMatNodeData *m = record->matNodeData;
    VxPs2AllInstanceData *inst = VxPs2AllInstanceGetData(*record->instanceSlot);
    const VxUInt32 headerFlags = record->meshHeader->flags;
    const VxUInt32 n = inst->numVertices;
    const bool strip = isStrip(record);
    Batches b = batchesOf(record, n);
    // Every position is checked before anything is written, so a bad index leaves the instance
    // data as it was. The loops below stay within the same n positions and can ignore vertexAt's
    // result.
    for (VxUInt32 j = 0; j < n; j++) {
        VxUInt32 v;
        if (!vertexAt(record->mesh, headerFlags, j, src.numVertices, &v)) {
            return 0; // an index past the vertices: nothing is read
        }
    }
    for (VxUInt32 s = 0; s < numSlots(record); s++) {
        const VxUInt32 a = m->clusterTable[s].attributes;
        const VxPs2AllInstanceCluster &c = inst->layout[s];
        // A skipped slot keeps its bytes, which are zero after a rebuild. kDontFill leaves a slot
        // to other code even when its part is requested.
        if ((a & kRequired) == 0 || (a & kDontFill) != 0 ||
            (record->meshFlags & partBitOf(s)) == 0) {
            continue;
        }
        if ((s == vxPS2ALLMATUV || s == vxPS2ALLMATUV2) && !src.textured) {
            continue;
        }
        if (s >= vxPS2ALLMATENDXYZ && src.endPositions == nullptr) {
            continue;
        }
        const VxUInt32 bytes = elementBytes(c, s, m->clusterTable[s].elementWords);
        if (!c.inlined) {
            // The array holds each position once, with no overlap, since the ref tags of
            // neighbouring batches read the shared vertices again.
            VxUInt8 *array = inst->chain + 16 * size_t(c.offset);
            for (VxUInt32 j = 0; j < n; j++) {
                VxUInt32 v;
                vertexAt(record->mesh, headerFlags, j, src.numVertices, &v);
                writeElement(array + size_t(j) * bytes, s, bytes, src, v);
            }
            continue;
        }
        // Only the all-opaque chain opens with a tag quadword outside its batches. Later segment
        // tags share an inline header and add nothing.
        const VxUInt32 first = m->allOpaque ? 1 : 0;
        for (VxUInt32 i = 0; i < b.e; i++) {
            const VxUInt32 t = b.size(i, n, strip);
            // Batches before i are full, so i * batchQwords finds the start, while t sets the
            // offsets inside. Take an all-opaque mesh with positions in a lower slot than uv, and
            // batches of 42, 42 and 20: a full batch is 1 + 33 + 22 = 56 quadwords, and the last
            // batch's uv starts at 1 + 112 + 17 = 130.
            const VxUInt32 at = first + i * inst->batchQwords + inlineOffset(m, inst->layout, s, t);
            VxUInt8 *dst = inst->chain + 16 * size_t(at);
            for (VxUInt32 k = 0; k < t; k++) {
                VxUInt32 v;
                // Inline batches store the overlap again: with c = 42 and d = 2, batch 1 starts at
                // position 40, so 40 and 41 are in both.
                vertexAt(record->mesh, headerFlags, i * (b.c - b.d) + k, src.numVertices, &v);
                writeElement(dst + size_t(k) * bytes, s, bytes, src, v);
            }
        }
    }
    return 1;
}

VxBool VxPs2AllAtomicInstance(VxPs2AllPipeData *record, void **)
{
    auto *atomic = static_cast<VpAtomic *>(record->object);
    VpGeometry *g = atomic->geometry;
    VxPs2AllInstanceData *inst = VxPs2AllInstanceGetData(*record->instanceSlot);
    const VxInt32 targets = g->numMorphTargets;
    // Vertices are read from clamped targets, while the instance records the interpolator's own
    // numbers. The geometry needs at least one morph target.
    const VxInt32 start =
        std::clamp<VxInt32>(atomic->interpolator.startMorphTarget, 0, targets - 1);
    const VxInt32 end = std::clamp<VxInt32>(atomic->interpolator.endMorphTarget, 0, targets - 1);
    inst->startMorphTarget = VxUInt32(atomic->interpolator.startMorphTarget);
    inst->endMorphTarget = VxUInt32(atomic->interpolator.endMorphTarget);
    inst->numMorphTargets = VxUInt32(targets);
    Source src;
    src.numVertices = VxUInt32(g->numVertices);
    src.positions = g->morphTarget[start].verts;
    if ((g->flags & vpGEOMETRYNORMALS) != 0) {
        src.normals = g->morphTarget[start].normals;
    }
    // Without end positions _vxPs2AllMatFill skips the end slots.
    if (record->extraClusters == 2) {
        src.endPositions = g->morphTarget[end].verts;
        src.endNormals =
            (g->flags & vpGEOMETRYNORMALS) != 0 ? g->morphTarget[end].normals : nullptr;
    }
    if ((g->flags & vpGEOMETRYPRELIT) != 0) {
        src.prelight = g->preLitLum;
    }
    src.textured = (g->flags & (vpGEOMETRYTEXTURED | vpGEOMETRYTEXTURED2)) != 0;
    src.uv1 = g->texCoords[0];
    src.uv2 = (g->flags & vpGEOMETRYTEXTURED2) != 0 ? g->texCoords[1] : nullptr;
    if (src.positions == nullptr) {
        return 0;
    }
    return _vxPs2AllMatFill(record, src);
}

VxBool VxPs2AllSectorInstance(VxPs2AllPipeData *record, void **)
{
    auto *sector = static_cast<VpWorldSector *>(record->object);
    const VpWorld *world = ourGlobals.currentWorld;
    // The world's flags tell which arrays a sector has. With no current world only positions are
    // read, normals and colours get their defaults, and uv slots are skipped.
    const VxUInt32 flags = world != nullptr ? world->flags : 0;
    Source src;
    src.numVertices = sector->numVertices;
    src.positions = sector->vertices;
    if ((flags & vpWORLDNORMALS) != 0) {
        src.byteNormals = sector->normals;
    }
    if ((flags & vpWORLDPRELIT) != 0) {
        src.prelight = sector->preLitColors;
    }
    src.textured = (flags & (vpWORLDTEXTURED | vpGEOMETRYTEXTURED2)) != 0;
    src.uv1 = sector->texCoords[0];
    src.uv2 = (flags & vpGEOMETRYTEXTURED2) != 0 ? sector->texCoords[1] : nullptr;
    // A sector with no vertices may lack a vertex array without this counting as a failure.
    if (src.positions == nullptr && sector->numVertices != 0) {
        return 0;
    }
    return _vxPs2AllMatFill(record, src);
}

VxBool VxPs2AllMatInstanceWorld(VxPs2AllPipeData *record, void **clusterData)
{
    // A first byte of 0xFF marks a world sector, and any other value is handled as an atomic.
    if (*static_cast<const VxUInt8 *>(record->object) == 0xFF) {
        return VxPs2AllSectorInstance(record, clusterData);
    }
    return VxPs2AllAtomicInstance(record, clusterData);
}

// ---------------------------------------------------------------------------
// Allocation.

namespace {
VxResEntry *persistentEntry(void *owner, VxResEntry **slot, VxInt32 size,
                            VxResEntryDestroyNotify destroy)
{
    // Entry and data are one block, so freeing the entry releases both.
    auto *e = static_cast<VxResEntry *>(_vxMalloc(sizeof(VxResEntry) + size_t(size)));
    if (e == nullptr) {
        return nullptr;
    }
    *e = {nullptr, nullptr, size, owner, slot, destroy};
    return e;
}
} // namespace

VxResEntry *VxPs2AllAtomicResEntryAlloc(VxPs2AllPipeData *record, VxResEntry **slot, VxInt32 size,
                                        VxResEntryDestroyNotify destroy)
{
    auto *atomic = static_cast<VpAtomic *>(record->object);
    // A morphing instance depends on one atomic's interpolator, so that atomic owns it, and it
    // comes from the arena even if the geometry is flagged for native instances. Otherwise the
    // geometry is the owner.
    if (record->extraClusters == 2) {
        return VxResourcesAllocEntry(atomic, slot, size, destroy);
    }
    VpGeometry *g = atomic->geometry;
    if ((g->flags & vpGEOMETRYNATIVEINSTANCE) != 0) {
        return persistentEntry(g, slot, size, destroy);
    }
    return VxResourcesAllocEntry(g, slot, size, destroy);
}

VxResEntry *VxPs2AllSectorResEntryAlloc(VxPs2AllPipeData *record, VxResEntry **slot, VxInt32 size,
                                        VxResEntryDestroyNotify destroy)
{
    const VpWorld *world = ourGlobals.currentWorld;
    // Only a current world flagged for native instances gets persistent entries. With no world
    // set, the arena is used.
    if (world != nullptr && (world->flags & vpWORLDNATIVEINSTANCE) != 0) {
        return persistentEntry(record->object, slot, size, destroy);
    }
    return VxResourcesAllocEntry(record->object, slot, size, destroy);
}

VxResEntry *VxPs2AllMatResEntryAlloc(VxPs2AllPipeData *record, VxResEntry **slot, VxInt32 size,
                                     VxResEntryDestroyNotify destroy)
{
    // This must make the same choice as VxPs2AllMatInstanceWorld, which fills what is allocated
    // here.
    if (*static_cast<const VxUInt8 *>(record->object) == 0xFF) {
        return VxPs2AllSectorResEntryAlloc(record, slot, size, destroy);
    }
    return VxPs2AllAtomicResEntryAlloc(record, slot, size, destroy);
}
