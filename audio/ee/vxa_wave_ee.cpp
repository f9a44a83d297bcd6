// Waves and wave definitions, their stream form, and the memory and SPU2
// wave storages.
#include "vxa_wave_ee.h"

#include <algorithm>
#include <cstring>

#include "base/align.h"
#include "base/byte_reader.h"
#include "base/container_of.h"
#include "plcore/vxpayload.h"
#include "ps2/kernel.h"
#include "vxa_convert_ee.h"
#include "vxa_core_ee.h"
#include "vxa_link_ee.h"
#include "vxa_spu2mem_ee.h"
#include "vxa_util_ee.h"
#include "vxa_uuid_ee.h"
#include "vxa_wavedict_ee.h"

namespace ee {

// Keeps a global list of wave definitions, each a set of storage hooks with the formats it
// accepts, and makes waves on them. Creating a wave settles its platform format, copies the
// formats' extra data, lets the create hook make the storage and then enters the wave in the
// current dictionary. Data written in the source format is converted on its way to the hook, and
// reads convert back. The stream form is a structure chunk followed by a data chunk. Two
// definitions are built in, for main memory and SPU2 memory. Records not supplied by the caller
// need the module pools opened first.
uint8_t* _vxaGscratch = nullptr;
uint32_t _vxaGscratchSize = 0;

namespace {

constexpr uint32_t kUpload = 64;  // SPU2 uploads go in multiples of this
constexpr uint32_t kDefsPerBlock = 8;
constexpr uint32_t kWavesPerBlock = 16;
constexpr uint32_t kChunkHeader = 12;

VxaLink defList;
bool defListReady = false;
VxaFreeList* defPool = nullptr;
VxaFreeList* wavePool = nullptr;

// The list head is linked on first use, so a static definition can be registered before the
// definition module opens.
VxaLink* DefList() {
    if (!defListReady) {
        VxaLinkInit(&defList);
        defListReady = true;
    }
    return &defList;
}

VxaWaveDef* DefOf(VxaLink* l) { return ContainerOf<VxaWaveDef>(l, offsetof(VxaWaveDef, link)); }

// A 16-byte-aligned buffer with room for SPU2 uploads' rounding, zeroed.
uint8_t* NewTransferBuffer(uint32_t bytes) {
    // An empty request still gets one unit: 0 bytes give 64, 100 give 128.
    const uint32_t room = AlignUp(bytes ? bytes : 1, kUpload);
    auto* p = static_cast<uint8_t*>(_vxaMallocAligned(room));
    if (p) memset(p, 0, room);
    return p;
}

// The same for a caller that fills all `bytes` itself: only the rounding
// past them, which an upload carries, is zeroed.
uint8_t* NewFilledBuffer(uint32_t bytes) {
    const uint32_t room = AlignUp(bytes ? bytes : 1, kUpload);
    auto* p = static_cast<uint8_t*>(_vxaMallocAligned(room));
    // For 100 bytes this clears the 28 from 100 to 127. The caller must fill the first 100, which
    // hold whatever the allocator left.
    if (p) memset(p + bytes, 0, room - bytes);
    return p;
}

// An own copy of the format's extra data; false when it cannot be had.
bool OwnExtra(VxaWaveFormat* f) {
    if (!f->extra || f->extraLength == 0) {
        f->extra = 0;
        f->extraLength = 0;
        // The flag marks extra data that lies inside a structure being read. Once the format has
        // none, or has its own copy, the mark no longer holds.
        f->flags &= uint8_t(~kVxaWaveFlagExtraWritten);
        return true;
    }
    auto* copy = static_cast<uint8_t*>(_vxaMalloc(f->extraLength));
    if (!copy) {
        // The pointer still names the caller's data here. It is dropped so that the cleanup after
        // a failure does not free memory the wave does not own.
        f->extra = 0;
        f->extraLength = 0;
        return false;
    }
    memcpy(copy, FromAddr<void>(f->extra), f->extraLength);
    f->extra = ToAddr(copy);
    f->flags &= uint8_t(~kVxaWaveFlagExtraWritten);
    return true;
}

// Three origins are told apart by flags: a caller's record is left alone, a pooled one returns to
// its definition's pool or the shared one, and one with neither flag is a heap block, as
// CreateFromStruct makes.
void _vxaWaveFree(VxaWave* w) {
    if (w->flags & kVxaWaveCallerRecord) return;
    if (w->flags & kVxaWaveFromPool) {
        VxaFreeList* pool = w->def && w->def->wavePool ? w->def->wavePool : wavePool;
        if (pool) VxaFreeListFree(pool, w);
        return;
    }
    _vxaFree(w);
}

// A definition without a poll hook has finished its write by the time the hook returns. With one,
// this blocks until poll stops answering 1, after which the buffer may be reused or freed.
void Wait(VxaWave* w, void* request) {
    if (!w->def->poll) return;
    while (w->def->poll(request) == 1) SpinWait();
}

// Units of 0 or 1 byte need no swap. A trailing part of a unit is left as it is: 7 bytes in units
// of 2 swap the first 6.
void SwapUnits(uint8_t* data, uint32_t bytes, uint32_t unit) {
    if (unit >= 2) VxaEndianSwap(data, bytes - bytes % unit, unit);
}

}  // namespace

VxaLink* _vxaWaveDefList() { return DefList(); }

// Without a list it counts the matching definitions; with one it stops when the room is used up.
// `bytes` is the size of the array, not its entry count, so 10 bytes hold two 4-byte pointers.
uint32_t VxaObjDefGetWaveDefs(const VxaObjDef* def, VxaWaveDef** list, uint32_t bytes) {
    const uint32_t room = list ? bytes / uint32_t(sizeof *list) : 0;
    uint32_t n = 0;
    VxaLink* defs = DefList();
    for (VxaLink* l = defs->next; l != defs; l = l->next) {
        if (DefOf(l)->parent != def) continue;
        if (list) {
            if (n == room) break;
            list[n] = DefOf(l);
        }
        ++n;
    }
    return n;
}

// Stops at the first routine that answers 0. Those that already ran are not undone.
int _vxaRunAll(int (*const* routines)(), uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (!routines[i]()) return 0;
    return 1;
}

// ---- modules

int _vxaWaveDefModuleOpen() {
    DefList();
    if (!defPool) defPool = VxaFreeListCreate(sizeof(VxaWaveDef), kDefsPerBlock, 16, 0, nullptr);
    return defPool ? 1 : 0;
}

int _vxaWaveDefModuleClose() {
    VxaLink* list = DefList();
    // Each turn takes the head off the list, by destroying it or, when that is refused, by
    // unlinking it, so the loop ends.
    while (!VxaLinkEmpty(list)) {
        VxaWaveDef* def = DefOf(list->next);
        if (!VxaWaveDefDestroy(def)) VxaLinkRemove(&def->link);  // still in use: forget it
    }
    // Goes after the loop, because destroying a pooled definition hands its record back to this
    // pool.
    if (defPool) VxaFreeListDestroy(defPool);
    defPool = nullptr;
    return 1;
}

int _vxaWaveModuleOpen() {
    if (!wavePool) wavePool = VxaFreeListCreate(sizeof(VxaWave), kWavesPerBlock, 16, 0, nullptr);
    return wavePool ? 1 : 0;
}

int _vxaWaveModuleClose() {
    if (wavePool) VxaFreeListDestroy(wavePool);
    wavePool = nullptr;
    return 1;
}

// ---- wave definitions

VxaWaveDef* VxaWaveDefCreate(VxaObjDef* parent, VxaWaveDef* record) {
    // A record passed in stays the caller's and gets no pool flag, so VxaWaveDefDestroy will not
    // try to give it to the pool.
    uint32_t flags = 0;
    if (!record) {
        if (!defPool) return nullptr;
        record = static_cast<VxaWaveDef*>(VxaFreeListAlloc(defPool));
        if (!record) return nullptr;
        flags = kVxaWaveDefFromPool;
    }
    *record = VxaWaveDef{};
    _vxaUniqueIDInitialize(&record->id);
    // A definition made without a parent hangs under the null object definition, so lookups by
    // parent can still compare pointers.
    record->parent = parent ? parent : &_vxaGnullObjDef;
    // Set after the record was cleared, which would otherwise wipe the pool mark.
    record->flags = flags;
    VxaLinkInsertAfter(DefList(), &record->link);
    return record;
}

// Answers 0 and changes nothing while the dictionaries still use the definition. Otherwise its own
// hook runs first, with formats, pool and identifiers still in place, and the record goes back to
// the pool last.
int VxaWaveDefDestroy(VxaWaveDef* def) {
    if (!def || VxaWaveDictIsWaveDefUsed(def)) return 0;
    if (def->defDestroy) def->defDestroy(def);
    if (def->wavePool) VxaFreeListDestroy(def->wavePool);
    def->wavePool = nullptr;
    if (def->flags & kVxaWaveDefOwnsFormats) _vxaFree(def->formats);
    def->formats = nullptr;
    def->formatCount = 0;
    VxaLinkRemove(&def->link);
    _vxaUniqueIDFreeData(&def->id);
    if ((def->flags & kVxaWaveDefFromPool) && defPool) VxaFreeListFree(defPool, def);
    return 1;
}

VxaWaveDef* VxaWaveDefFindByUUID(const VxaUUID* uuid) {
    if (!uuid) return nullptr;
    VxaLink* list = DefList();
    for (VxaLink* l = list->next; l != list; l = l->next) {
        VxaWaveDef* def = DefOf(l);
        if (def->id.uuid && VxaUUIDCompare(def->id.uuid, uuid) == 0) return def;
    }
    return nullptr;
}

int VxaWaveDefDestroyByUUID(const VxaUUID* uuid) {
    VxaWaveDef* def = VxaWaveDefFindByUUID(uuid);
    return def ? VxaWaveDefDestroy(def) : 0;
}

// Releases an earlier array only if VxaWaveDefCopyFormats made it. The new array is borrowed and
// must outlive its use by the definition. The default index returns to 0, as the old one may lie
// beyond the new list.
void VxaWaveDefSetFormats(VxaWaveDef* def, const VxaWaveDefFormat** formats, uint32_t count) {
    if (def->flags & kVxaWaveDefOwnsFormats) _vxaFree(def->formats);
    def->flags &= ~kVxaWaveDefOwnsFormats;
    def->formats = formats;
    def->formatCount = formats ? count : 0;
    def->defaultFormat = 0;
}

VxaWaveDef* VxaWaveDefCopyFormats(VxaWaveDef* def, const VxaWaveDefFormat* const* formats, uint32_t count) {
    // The pointers are copied, not the formats they name. Copying comes before the old array is
    // released, so the definition's own list can be passed in.
    auto* copy = static_cast<const VxaWaveDefFormat**>(_vxaMalloc(sizeof(*formats) * (count ? count : 1)));
    if (!copy) return nullptr;
    for (uint32_t i = 0; i < count; ++i) copy[i] = formats[i];
    VxaWaveDefSetFormats(def, copy, count);
    // Must follow VxaWaveDefSetFormats, which clears this flag; without it the copy would not be
    // freed with the definition.
    def->flags |= kVxaWaveDefOwnsFormats;
    return def;
}

int VxaWaveDefSupportsFormat(const VxaWaveDef* def, const VxaWaveFormat* format) {
    // An empty list means no restriction, so such a definition takes whatever is asked.
    if (def->formatCount == 0) return 1;
    for (uint32_t i = 0; i < def->formatCount; ++i)
        if (def->formats[i] && VxaWaveDefFormatWaveFormatCompare(def->formats[i], format)) return 1;
    return 0;
}

void VxaWaveDefAssignID(VxaWaveDef* def, const VxaUUID* uuid, const char* name) {
    _vxaUniqueIDAssignUUID(&def->id, uuid);
    _vxaUniqueIDAssignName(&def->id, name);
}

VxaWaveDef* VxaWaveDefCopyID(VxaWaveDef* def, const VxaUUID* uuid, const char* name) {
    // The UUID is copied first, so if the name then fails, null is returned with the new UUID
    // already in place.
    if (!VxaUniqueIDCopyUUID(&def->id, uuid) || !VxaUniqueIDCopyName(&def->id, name)) return nullptr;
    return def;
}

// ---- waves

namespace {

// The platform format a wave of `source` gets on `def` when `platform` is
// asked for, its data size counted; false when the definition cannot hold
// the format asked for.
bool PlatformFormat(const VxaWaveDef* def, const VxaWaveFormat* source, const VxaWaveFormat* platform,
                    VxaWaveFormat* out) {
    VxaWaveFormat plat{};
    // Three cases: a format asked for by encoding must be on the definition's list; with a list
    // but no encoding, the default entry is used at the source's rate; without a list, the
    // requested format or else the source's is taken as it stands.
    if (platform && platform->encoding && def->formatCount) {
        if (!VxaWaveDefSupportsFormat(def, platform)) return false;
        plat = *platform;
    } else if (def->formatCount) {
        const uint32_t index = def->defaultFormat < def->formatCount ? def->defaultFormat : 0;
        _vxaWaveDefFormatCopyToWaveFormat(def->formats[index], &plat, 1);
        plat.rate = source->rate;
        plat.extra = source->extra;
        plat.extraLength = source->extraLength;
        // The request had no encoding, but its placement still counts, since the SPU2 storage
        // reads it to decide on main memory.
        if (platform) plat.placement = platform->placement;
    } else {
        plat = platform ? *platform : *source;
    }
    // When both formats match, the data is stored unconverted, so the source's extra data
    // describes the platform copy too.
    if (VxaWaveFormatCompare(&plat, source)) {
        plat.extra = source->extra;
        plat.extraLength = source->extraLength;
    }
    // Worked out last, once encoding, rate and channels are settled; the create hooks size their
    // storage from it.
    plat.dataSize = VxaWaveConvertGetSize(source, nullptr, &plat);
    *out = plat;
    return true;
}

}  // namespace

VxaWave* VxaWaveCreate(VxaWaveDef* def, void* owner, const VxaWaveFormat* source,
                       const VxaWaveFormat* platform, int positional, VxaWave* record) {
    if (!def || !source) return nullptr;
    VxaWaveFormat plat{};
    if (!PlatformFormat(def, source, platform, &plat)) return nullptr;

    uint32_t flags = 0;
    if (record) {
        flags = kVxaWaveCallerRecord;
    } else {
        VxaFreeList* pool = wavePool;
        // A definition with extra bytes needs larger records than the shared pool holds, so it
        // gets a pool of its own when its first wave is made.
        if (def->extraSize) {
            if (!def->wavePool)
                def->wavePool = VxaFreeListCreate(uint32_t(sizeof(VxaWave)) + def->extraSize, 8,
                                                  alignof(VxaWave), 1, nullptr);
            pool = def->wavePool;
        }
        if (!pool) return nullptr;
        record = static_cast<VxaWave*>(VxaFreeListAlloc(pool));
        if (!record) return nullptr;
        flags = kVxaWaveFromPool;
    }
    VxaWave* w = record;
    _vxaUniqueIDInitialize(&w->id);
    w->def = def;
    w->owner = owner;
    w->words[0] = w->words[1] = w->words[2] = 0;
    w->flags = flags;
    w->source = *source;
    w->platform = plat;
    // Both copies are tried before either result is looked at. The cleanup frees both, so each
    // must by then be the wave's own copy or zero, not the caller's pointer.
    const bool sourceOk = OwnExtra(&w->source);
    const bool platformOk = OwnExtra(&w->platform);
    if (!sourceOk || !platformOk) {
        VxaWaveFormatFreeExtra(&w->source);
        VxaWaveFormatFreeExtra(&w->platform);
        _vxaWaveFree(w);
        return nullptr;
    }
    // Only a wave whose platform copy is mono can be positional; for other channel counts the
    // request is dropped silently.
    if (w->platform.channels == 1 && positional) w->flags |= kVxaWavePositional;
    // The definition's extra bytes start right behind the wave in the same record. A caller who
    // passes a record must therefore allow for them. Set before the create hook, so the hook can
    // use them.
    if (def->extraSize) w->words[2] = ToAddr(reinterpret_cast<uint8_t*>(w) + sizeof(VxaWave));
    if (def->create && !def->create(w, owner)) {
        VxaWaveFormatFreeExtra(&w->source);
        VxaWaveFormatFreeExtra(&w->platform);
        _vxaWaveFree(w);
        return nullptr;
    }
    // Comes after the last step that can fail, so a failed wave has no dictionary entry to undo.
    VxaWaveDictAddWave(VxaWaveDictGetCurrent(), w);
    return w;
}

VxaWave* VxaWaveCreateByDefUUID(const VxaUUID* uuid, void* owner, const VxaWaveFormat* source,
                                const VxaWaveFormat* platform, int positional, VxaWave* record) {
    VxaWaveDef* def = VxaWaveDefFindByUUID(uuid);
    return def ? VxaWaveCreate(def, owner, source, platform, positional, record) : nullptr;
}

// The hook goes first because releasing the storage may need the wave's words and formats. The
// record itself goes last, after the dictionary and the identifiers have let go of it.
void VxaWaveDestroy(VxaWave* w) {
    if (!w) return;
    if (w->def && w->def->destroy) w->def->destroy(w);
    VxaWaveFormatFreeExtra(&w->source);
    VxaWaveFormatFreeExtra(&w->platform);
    VxaWaveDictUnlinkWave(w);
    _vxaUniqueIDFreeData(&w->id);
    _vxaWaveFree(w);
}

// Makes a new wave with the same definition, formats and owner, but with fresh storage from the
// create hook. The contents, the identifiers and the extra data are not carried over.
VxaWave* VxaWaveClone(VxaWave* w) {
    if (!wavePool) return nullptr;
    auto* copy = static_cast<VxaWave*>(VxaFreeListAlloc(wavePool));
    if (!copy) return nullptr;
    *copy = *w;
    copy->flags = (w->flags & kVxaWavePositional) | kVxaWaveFromPool;
    _vxaUniqueIDInitialize(&copy->id);
    // The copied addresses still belong to the original. Left in place, destroying both waves
    // would free the same data twice.
    copy->source.extra = copy->platform.extra = 0;
    copy->source.extraLength = copy->platform.extraLength = 0;
    copy->words[0] = copy->words[1] = copy->words[2] = 0;
    VxaWaveDictAddWave(VxaWaveDictGetCurrent(), copy);
    if (copy->def->create && !copy->def->create(copy, copy->owner)) {
        VxaWaveDictUnlinkWave(copy);
        VxaFreeListFree(wavePool, copy);
        return nullptr;
    }
    return copy;
}

void VxaWaveAssignID(VxaWave* w, const VxaUUID* uuid, const char* name) {
    _vxaUniqueIDAssignUUID(&w->id, uuid);
    _vxaUniqueIDAssignName(&w->id, name);
}

VxaWave* VxaWaveCopyID(VxaWave* w, const VxaUUID* uuid, const char* name) {
    if (uuid && !VxaUniqueIDCopyUUID(&w->id, uuid)) return nullptr;
    if (name && !VxaUniqueIDCopyName(&w->id, name)) return nullptr;
    return w;
}

// Offset and size count bytes of the source format. The result is the hook's request, or null on
// failure, and it is used as a success mark since the write has finished by then.
void* VxaWaveWriteData(VxaWave* w, uint32_t offset, const void* data, uint32_t size) {
    if (!w || !w->def->write) return nullptr;
    VxaWaveFormat piece = w->source;
    piece.dataSize = size;
    uint32_t platformOffset = offset, platformSize = size;
    const bool same = VxaWaveFormatCompare(&w->source, &w->platform);
    if (!same) {
        // A source offset means another place in the platform data. Offset 0 is the start in both
        // and skips the conversion.
        platformOffset = offset ? VxaWaveConvertGetOffset(&w->source, nullptr, offset, &w->platform) : 0;
        platformSize = VxaWaveConvertGetSize(&piece, static_cast<const uint8_t*>(data), &w->platform);
        if (platformSize == 0) return nullptr;
    }
    // The hook gets a private buffer: the SPU2 storage changes bytes in it and uploads past its
    // end up to the next multiple of 64, neither of which the caller's data could take.
    uint8_t* buffer = NewFilledBuffer(platformSize);  // copied or converted into whole
    if (!buffer) return nullptr;
    if (same) {
        memcpy(buffer, data, size);
    } else {
        VxaWaveFormat dst = w->platform;
        if (VxaWaveConvert(&piece, static_cast<const uint8_t*>(data), 0, &dst, buffer) != platformSize) {
            // A changed address means the conversion made new extra data. On failure it is
            // released here, as nothing else holds it.
            if (dst.extra != w->platform.extra) VxaWaveFormatFreeExtra(&dst);
            _vxaFreeAligned(buffer);
            return nullptr;
        }
        // On success the wave takes over the extra data the conversion made, and its previous copy
        // is released first.
        if (dst.extra != w->platform.extra) {
            VxaWaveFormatFreeExtra(&w->platform);
            w->platform.extra = dst.extra;
            w->platform.extraLength = dst.extraLength;
            w->platform.flags = dst.flags;
        }
    }
    void* request = w->def->write(w, platformOffset, buffer, platformSize);
    // The buffer is freed right below, so a transfer still running would read released memory.
    if (request) Wait(w, request);
    _vxaFreeAligned(buffer);
    return request;
}

VxaWave* VxaWaveReadData(VxaWave* w, const VxaWaveFormat* format, uint32_t offset, void* buffer) {
    if (!w || !w->def->read) return nullptr;
    // Without a format the data is read as it is stored. A format lacking only its encoding
    // borrows the platform's.
    VxaWaveFormat want = format ? *format : w->platform;
    if (!want.encoding) want.encoding = w->platform.encoding;
    if (VxaWaveFormatCompare(&want, &w->platform)) {
        VxaWaveFormat part = w->platform;
        part.dataSize = want.dataSize;
        return w->def->read(w, &part, offset, buffer) ? w : nullptr;
    }
    // The platform data that corresponds to `want`, read and converted.
    VxaWaveFormat part = w->platform;
    // The offset counts bytes of the wanted format. Everything from the matching platform place to
    // the end is read and converted, even if the caller wants less.
    const uint32_t from = offset ? VxaWaveConvertGetOffset(&want, nullptr, offset, &w->platform) : 0;
    if (from > w->platform.dataSize) return nullptr;
    part.dataSize = w->platform.dataSize - from;
    uint8_t* raw = NewTransferBuffer(part.dataSize);
    if (!raw) return nullptr;
    VxaWave* result = nullptr;
    if (w->def->read(w, &part, from, raw)) {
        VxaWaveFormat dst = want;
        const uint32_t size = VxaWaveConvertGetSize(&part, raw, &dst);
        uint8_t* converted = size ? NewTransferBuffer(size) : nullptr;
        if (converted && VxaWaveConvert(&part, raw, 0, &dst, converted) == size) {
            // A wanted size of 0 means all that was converted, so the buffer must have room for
            // it. Otherwise the smaller size wins: asking for 1000 of 5600 copies 1000.
            memcpy(buffer, converted, std::min(size, want.dataSize ? want.dataSize : size));
            result = w;
        }
        if (dst.extra != want.extra) VxaWaveFormatFreeExtra(&dst);
        _vxaFreeAligned(converted);
    }
    _vxaFreeAligned(raw);
    return result;
}

// The source size is known exactly and returned as stored; for another format it is worked out
// from the platform copy.
uint32_t VxaWaveGetDataSize(const VxaWave* w, const VxaWaveFormat* format) {
    if (VxaWaveFormatCompare(format, &w->source)) return w->source.dataSize;
    return VxaWaveConvertGetSize(&w->platform, nullptr, format);
}

// Answers 0, as for a finished request, when there is no wave or its definition has no poll hook.
int VxaWavePoll(VxaWave* w, void* request) { return w && w->def->poll ? w->def->poll(request) : 0; }

namespace {

struct FindData {
    const char* name;
    const VxaUUID* uuid;
    VxaWave* found;
};

}  // namespace

// Dictionaries are searched in index order, so the first one holding the name wins over later
// ones.
VxaWave* VxaWaveFindByName(const char* name) {
    for (int i = 0, n = VxaWaveDictGetCount(); i < n; ++i)
        if (VxaWave* w = VxaWaveDictFindWaveByName(VxaWaveDictGetByIndex(i), name)) return w;
    return nullptr;
}

VxaWave* VxaWaveFindByUUID(const VxaUUID* uuid) {
    for (int i = 0, n = VxaWaveDictGetCount(); i < n; ++i)
        if (VxaWave* w = VxaWaveDictFindWaveByUUID(VxaWaveDictGetByIndex(i), uuid)) return w;
    return nullptr;
}

void VxaWaveForAllOfDef(const VxaUUID* defUuid, int (*callback)(VxaWave*, void*), void* data) {
    for (int i = 0, n = VxaWaveDictGetCount(); i < n; ++i) {
        VxaWaveDict* dict = VxaWaveDictGetByIndex(i);
        for (int j = 0, m = VxaWaveDictGetWaveCount(dict); j < m; ++j) {
            VxaWave* w = VxaWaveDictGetWave(dict, j);
            if (w->def->id.uuid && VxaUUIDCompare(w->def->id.uuid, defUuid) == 0 && !callback(w, data)) break;
        }
    }
}

// ---- stream form

namespace {

// Counts the terminating zero before rounding: a name of 4 characters takes 16 bytes, one of 16
// takes 32.
uint32_t NameField(const char* name) { return AlignUp(uint32_t(strlen(name)) + 1, 16u); }

const VxaUUID* ParentUUID(const VxaWaveDef* def) {
    return def && def->parent ? def->parent->id.uuid : nullptr;
}

// These bits form the structure's first word and tell the reader which optional fields follow. A
// bit added here needs its field in the size, write and read routines, at the same place in the
// order.
uint32_t StructFlags(const VxaWave* w) {
    uint32_t flags = 0;
    if (w->id.uuid) flags |= kVxaWaveHasUUID;
    if (w->id.name) flags |= kVxaWaveHasName;
    if (w->def && w->def->id.uuid) flags |= kVxaWaveHasDefUUID;
    if (ParentUUID(w->def)) flags |= kVxaWaveHasParentUUID;
    return flags;
}

void PutWord(uint8_t* p, uint32_t v, int swap) {
    if (swap) v = __builtin_bswap32(v);
    // Copied bytewise, so the place in the buffer needs no alignment.
    memcpy(p, &v, 4);
}

// A bounded reader over the structure. The structure is read where it lies
// (a format record is swapped in place and its extra data stays there), so
// the reader's position maps back into the caller's buffer.
struct StructReader {
    uint8_t* base;
    ByteReader r;
    StructReader(uint8_t* structure, uint32_t size) : base(structure), r(structure, size) {}
    // The byte reader hands out a read-only position; this turns it into a writable one at the
    // same place, as swapping a format changes the buffer.
    uint8_t* Here() { return base + (r.At() - base); }
    bool Word(uint32_t* v, bool swap) {
        if (!r.U32(v)) return false;
        if (swap) *v = __builtin_bswap32(*v);
        return true;
    }
    bool Format(VxaWaveFormat* f, bool swap) {
        if (!r.Ok() || !_vxaWaveFormatSerialize(f, Here(), uint32_t(r.Left()), 0, swap)) return false;
        // The record's length includes its extra data, so it is known only after the fixed part
        // has been read and swapped.
        if (!r.Skip(_vxaWaveFormatGetSize(f))) return false;
        // Tells OwnExtra's result apart from this borrowed pointer, which is good only while the
        // structure's buffer lives.
        if (f->extra) f->flags |= kVxaWaveFlagExtraWritten;  // points into the structure
        return true;
    }
    bool Uuid(VxaUUID* u, bool swap) {
        const uint8_t* at = r.Bytes(16);
        if (!at) return false;
        _vxaUUIDSerialize(reinterpret_cast<const VxaUUID*>(at), reinterpret_cast<uint8_t*>(u), swap);
        return true;
    }
    // A name must end inside the structure, and its whole field be there.
    bool Name(const char** name) {
        // The name is looked for with a copy of the reader, because the real one must move by the
        // whole padded field and not just past the terminator.
        ByteReader probe = r;
        return probe.Name(name) && r.Skip(NameField(*name));
    }
};

// What a wave's structure holds, read and checked before anything is made
// from it.
struct StructFields {
    uint32_t stored = 0, positional = 0;
    VxaWaveFormat source{}, plat{};
    VxaUUID uuid{}, defUuid{}, parentUuid{};
    const char* name = nullptr;
};

// Reads in the order VxaWaveStructWrite puts things down: flags, both formats, the positional
// word, then the optional UUID, name, definition UUID and parent UUID. The name and extra data
// found stay in the buffer, so it must live until the wave is made.
bool ReadStruct(uint8_t* structure, uint32_t size, uint32_t flags, StructFields* f) {
    const bool swap = flags & kVxaWaveReadSwapped;
    StructReader c(structure, size);
    if (!c.Word(&f->stored, swap) || !c.Format(&f->source, swap) || !c.Format(&f->plat, swap) ||
        !c.Word(&f->positional, swap))
        return false;
    // The stored word has been consumed by now, so a caller's override changes the value without
    // shifting the fields behind it.
    if (flags & kVxaWaveReadPositional) f->positional = (flags & kVxaWaveReadPositionalValue) ? 1 : 0;
    if ((f->stored & kVxaWaveHasUUID) && !c.Uuid(&f->uuid, swap)) return false;
    if ((f->stored & kVxaWaveHasName) && !c.Name(&f->name)) return false;
    if ((f->stored & kVxaWaveHasDefUUID) && !c.Uuid(&f->defUuid, swap)) return false;
    if ((f->stored & kVxaWaveHasParentUUID) && !c.Uuid(&f->parentUuid, swap)) return false;
    return true;
}

bool FindObjectOf(VxaObjDef* def, VxaObj** out) {
    VxaLink* list = _vxaObjInstanceList();
    for (VxaLink* l = list->next; l != list; l = l->next) {
        VxaObj* obj = ContainerOf<VxaObj>(l, offsetof(VxaObj, global));
        if (obj->def == def) {
            *out = obj;
            return true;
        }
    }
    return false;
}

// Leaves `*out` alone when nothing matches, which CreateFromStruct relies on to go on to its next
// way of finding a definition.
int FindDefWithParent(VxaObjDef* parent, VxaWaveDef** out) {
    VxaLink* list = DefList();
    for (VxaLink* l = list->next; l != list; l = l->next)
        if (DefOf(l)->parent == parent) {
            *out = DefOf(l);
            return 1;
        }
    return 0;
}

}  // namespace

uint32_t _vxaWaveStructGetSize(const VxaWave* w, const VxaWaveFormat* source, const VxaWaveFormat* platform) {
    // The 8 bytes are the flags word at the front and the positional word after the two formats.
    uint32_t size = 8 + _vxaWaveFormatGetSize(source) + _vxaWaveFormatGetSize(platform);
    if (w->id.uuid) size += 16;
    if (w->id.name) size += NameField(w->id.name);
    if (w->def && w->def->id.uuid) size += 16;
    if (ParentUUID(w->def)) size += 16;
    return size;
}

uint32_t VxaWaveStreamGetSize(const VxaWave* w, const VxaWaveFormat* source, const VxaWaveFormat* platform) {
    VxaWaveFormat a = source ? *source : w->source;
    const VxaWaveFormat* b = platform ? platform : &w->platform;
    a.dataSize = VxaWaveConvertGetSize(&w->platform, nullptr, &a);
    // The 36 bytes are three chunk headers of 12: wave, structure and data. A structure of 128
    // bytes with 1600 of data gives 1764.
    return a.dataSize + _vxaWaveStructGetSize(w, &a, b) + 36;
}

const VxaWave* VxaWaveStructWrite(const VxaWave* w, const VxaWaveFormat* source,
                                  const VxaWaveFormat* platform, uint8_t* buffer, uint32_t size, int swap) {
    if (_vxaWaveStructGetSize(w, source, platform) > size) return nullptr;
    const uint32_t flags = StructFlags(w);
    // Room is left for the flags word, which is written after all the fields are in place.
    uint8_t* at = buffer + 4;
    VxaWaveFormat a = *source, b = *platform;
    for (VxaWaveFormat* f : {&a, &b}) {
        const uint32_t bytes = _vxaWaveFormatGetSize(f);
        if (!_vxaWaveFormatSerialize(f, at, bytes, 1, swap)) return nullptr;
        at += bytes;
    }
    PutWord(at, (w->flags & kVxaWavePositional) ? 1 : 0, swap);
    at += 4;
    if (flags & kVxaWaveHasUUID) {
        _vxaUUIDSerialize(w->id.uuid, at, swap);
        at += 16;
    }
    if (flags & kVxaWaveHasName) {
        const uint32_t field = NameField(w->id.name);
        // Clearing the padded field also supplies the name's terminating zero, which the copy
        // below leaves out.
        memset(at, 0, field);
        memcpy(at, w->id.name, strlen(w->id.name));
        at += field;
    }
    if (flags & kVxaWaveHasDefUUID) {
        _vxaUUIDSerialize(w->def->id.uuid, at, swap);
        at += 16;
    }
    if (flags & kVxaWaveHasParentUUID) {
        _vxaUUIDSerialize(ParentUUID(w->def), at, swap);
        at += 16;
    }
    PutWord(buffer, flags, swap);
    return w;
}

namespace {

// Makes the wave a structure describes.
VxaWave* CreateFromStruct(StructFields& f, VxaWaveDef* def, void* owner, const VxaWaveFormat* platform,
                          uint32_t flags) {
    const uint32_t stored = f.stored, positional = f.positional;
    const VxaWaveFormat& source = f.source;
    VxaWaveFormat& plat = f.plat;
    const VxaUUID &uuid = f.uuid, &defUuid = f.defUuid, &parentUuid = f.parentUuid;
    const char* name = f.name;
    const bool keepUuid = (stored & kVxaWaveHasUUID) && !(flags & kVxaWaveReadNoUUID);
    const bool keepName = name && !(flags & kVxaWaveReadNoName);

    // The definition is looked for in order: the one passed in, one whose parent is the owner's
    // class, then the one named by the stored UUID. A structure that offers none of these is
    // refused.
    if (!def && owner) FindDefWithParent(static_cast<VxaObj*>(owner)->def, &def);
    if (!def) {
        if (!(stored & kVxaWaveHasDefUUID)) return nullptr;
        def = VxaWaveDefFindByUUID(&defUuid);
        if (!def) return nullptr;
        // A wave stored for main memory moves to the SPU2 storage when that is registered. If its
        // platform format does not fit there, encoding, bits and channels come from the default
        // SPU2 format, while the rate stays.
        if (def->id.uuid && VxaUUIDCompare(def->id.uuid, &vxaEEWAVESTORAGEID) == 0) {
            if (VxaWaveDef* spu2 = VxaSPU2WaveStorage()) {
                def = spu2;
                if (!VxaWaveDefSupportsFormat(spu2, &plat)) {
                    VxaWaveFormat d{};
                    _vxaWaveDefFormatCopyToWaveFormat(VxaSPU2WaveStorageDefaultFormat(), &d, 1);
                    plat.encoding = d.encoding;
                    plat.bits = d.bits;
                    plat.channels = d.channels;
                    plat.flags =
                        uint8_t((plat.flags & ~(kVxaWaveFlagCompared | kVxaWaveFlagCopied)) | d.flags);
                }
            }
        }
    }
    VxaWaveFormat chosen = platform ? *platform : plat;
    // The stored rate replaces the caller's unless the keep-rate flag is set and the caller gives
    // a rate other than 0.
    if (!((flags & kVxaWaveReadKeepRate) && platform && platform->rate)) chosen.rate = plat.rate;

    // Without an owner, the first object found of the definition's parent class takes that place;
    // no such object means no wave.
    if (!owner) {
        VxaObjDef* parent = def->parent;
        if (!parent && (stored & kVxaWaveHasParentUUID))
            parent = _vxaObjDefFindByUUID(nullptr, &parentUuid, nullptr);
        VxaObj* obj = nullptr;
        if (!parent || !FindObjectOf(parent, &obj)) return nullptr;
        owner = obj;
    }

    // The platform copy is made from the source's bytes, which the caller
    // has found there; one that a rate or format in the file would grow past
    // kVxaWaveMaxGrowth times them is refused before its storage is made.
    VxaWaveFormat made{};
    if (!PlatformFormat(def, &source, &chosen, &made) ||
        made.dataSize > uint64_t(source.dataSize) * kVxaWaveMaxGrowth + kUpload)
        return nullptr;

    const uint32_t nameBytes = keepName ? uint32_t(strlen(name)) + 1 : 0;
    const uint32_t head = AlignUp(uint32_t(sizeof(VxaWave)) + def->extraSize, 16u);
    // One block holds the wave with its extra bytes rounded up to 16, then 16 bytes for the UUID,
    // then the name, so freeing the wave releases all of them together.
    auto* block = static_cast<uint8_t*>(_vxaMalloc(head + 16 + nameBytes));
    if (!block) return nullptr;
    memset(block, 0, head);
    auto* w = VxaWaveCreate(def, owner, &source, &chosen, int(positional), reinterpret_cast<VxaWave*>(block));
    // A failed VxaWaveCreate leaves a caller's record alone, so the block is still to be freed
    // here.
    if (!w) {
        _vxaFree(block);
        return nullptr;
    }
    // The block was passed as a caller's record to bypass the pools. With that flag gone and no
    // pool flag set, _vxaWaveFree returns it to the heap.
    w->flags &= ~kVxaWaveCallerRecord;
    if (def->extraSize) w->words[2] = ToAddr(block + sizeof(VxaWave));
    if (keepUuid) {
        // Copied because the fields read from the structure do not outlast the caller, while the
        // wave keeps its identifiers.
        memcpy(block + head, &uuid, 16);
        _vxaUniqueIDAssignUUID(&w->id, reinterpret_cast<VxaUUID*>(block + head));
    }
    if (keepName) {
        memcpy(block + head + 16, name, nameBytes);
        _vxaUniqueIDAssignName(&w->id, reinterpret_cast<char*>(block + head + 16));
    }
    return w;
}

}  // namespace

// Changes the buffer when it swaps. The wave gets its storage but no contents, which the caller
// has to write.
VxaWave* VxaWaveStructRead(uint8_t* structure, uint32_t size, VxaWaveDef* def, void* owner,
                           const VxaWaveFormat* platform, uint32_t flags) {
    StructFields f;
    if (!ReadStruct(structure, size, flags, &f)) return nullptr;
    return CreateFromStruct(f, def, owner, platform, flags);
}

// Headers and structure go out before the data is read. A null result can therefore leave part of
// a chunk in the stream.
VxaWave* VxaWaveStreamWrite(VxaWave* w, VxStream* stream, const VxaWaveFormat* source,
                            const VxaWaveFormat* platform, int swap) {
    if (!w || !w->def->read) return nullptr;
    VxaWaveFormat a = source ? *source : w->source;
    const VxaWaveFormat b = platform ? *platform : w->platform;
    VxaWaveFormat stored = w->platform;  // what the platform copy holds
    a.dataSize = VxaWaveConvertGetSize(&stored, nullptr, &a);
    const uint32_t d = a.dataSize;
    const uint32_t s = _vxaWaveStructGetSize(w, &a, &b);
    uint8_t* own = nullptr;
    uint8_t* structure = _vxaGscratch && _vxaGscratchSize >= s ? _vxaGscratch : (own = NewTransferBuffer(s));
    if (!structure) return nullptr;
    // The outer length covers what follows its own header: with a structure of 128 and data of
    // 1600 it is 12 + 128 + 12 + 1600 = 1752.
    bool ok = VxaWaveStructWrite(w, &a, &b, structure, s, swap) &&
              VxaChunkHeaderWrite(stream, kVxaChunkWave, kChunkHeader + s + kChunkHeader + d) &&
              VxaChunkHeaderWrite(stream, kVxaChunkWaveStruct, s) && VxStreamWrite(stream, structure, s) &&
              VxaChunkHeaderWrite(stream, kVxaChunkWaveData, d);
    _vxaFreeAligned(own);
    own = nullptr;
    const bool same = VxaWaveFormatCompare(&a, &stored);
    const bool vag = VxaWaveFormatIs(&a, vxaWAVEFORMAT_VAG) || VxaWaveFormatIs(&stored, vxaWAVEFORMAT_VAG);
    const bool gc = VxaWaveFormatIs(&a, vxaWAVEFORMAT_GCNADPCM);
    // Zero keeps SwapUnits from touching the data. 4-bit data comes to zero as well, through the
    // division.
    const uint32_t unit = gc ? 0 : a.bits / 8u;
    if (ok && same && _vxaGscratch && _vxaGscratchSize >= 16 && !vag) {
        // Pieces of the scratch buffer, whole samples each.
        const uint32_t piece = _vxaGscratchSize - _vxaGscratchSize % std::max<uint32_t>(unit, 1);
        for (uint32_t at = 0; ok && at < d; at += piece) {
            VxaWaveFormat part = stored;
            // The last piece is cut to what is left: 2500 bytes in pieces of 1000 go as 1000, 1000
            // and 500.
            part.dataSize = std::min(piece, d - at);
            ok = w->def->read(w, &part, at, _vxaGscratch) != 0;
            if (ok && swap) SwapUnits(_vxaGscratch, part.dataSize, unit);
            ok = ok && VxStreamWrite(stream, _vxaGscratch, part.dataSize);
        }
    } else if (ok && d) {
        // Sized for the larger of the two, because the hook reads the stored size while the stream
        // takes `d` bytes.
        uint8_t* buffer = NewTransferBuffer(std::max(d, stored.dataSize));
        ok = buffer != nullptr;
        if (ok) {
            if (same) {
                ok = w->def->read(w, &stored, 0, buffer) != 0;
            } else {
                ok = VxaWaveReadData(w, &a, 0, buffer) != nullptr;
            }
        }
        if (ok && swap) SwapUnits(buffer, d, unit);
        ok = ok && VxStreamWrite(stream, buffer, d);
        _vxaFreeAligned(buffer);
    }
    return ok ? w : nullptr;
}

// Refuses a payload at the first thing that does not fit: chunk type, version, lengths, structure,
// then data. From the moment a wave exists, a failure also destroys it.
VxaWave* _vxaWaveStreamReadPayload(VxPayloadReader* r, VxaWaveDef* def, void* owner,
                                   const VxaWaveFormat* platform, uint32_t flags) {
    VxPayloadReader part;
    VxChunkHeaderInfo info{};
    if (!r->Next(VxPayloadReader::anyType, &part, &info) || info.type != kVxaChunkWaveStruct ||
        info.version == 0)
        return nullptr;
    const uint32_t s = info.length;
    // Checked before the buffer is allocated, so a length larger than the payload costs no memory.
    if (!part.Holds(s, 1)) return nullptr;
    uint8_t* own = nullptr;
    uint8_t* structure = _vxaGscratch && _vxaGscratchSize >= s ? _vxaGscratch : (own = NewFilledBuffer(s));
    if (!structure) return nullptr;
    // The data chunk follows the structure: its header and the source's
    // bytes must be there before the wave and its storage are made.
    VxaWave* w = nullptr;
    StructFields f;
    if (part.Read(structure, s) && ReadStruct(structure, s, flags, &f) &&
        r->Holds(uint64_t(kChunkHeader) + f.source.dataSize, 1))
        w = CreateFromStruct(f, def, owner, platform, flags);
    // The wave now has its own name, UUID and extra data. That also lets the scratch buffer, if it
    // held the structure, be reused for the data below.
    _vxaFreeAligned(own);
    if (!w) return nullptr;

    VxPayloadReader data;
    const uint32_t d = w->source.dataSize;
    // The data chunk must be there and hold exactly the source's bytes.
    if (!r->Next(VxPayloadReader::anyType, &data, &info) || info.type != kVxaChunkWaveData ||
        info.length == 0 || info.length != d || !data.Holds(d, 1)) {
        VxaWaveDestroy(w);
        return nullptr;
    }
    const bool swap = (flags & kVxaWaveReadSwapped) && w->source.bits > 8;
    const uint32_t unit = w->source.bits / 8u;
    const bool same = VxaWaveFormatCompare(&w->source, &w->platform);
    const bool oneCodec = VxaWaveFormatIs(&w->source, vxaWAVEFORMAT_VAG) ||
                          VxaWaveFormatIs(&w->platform, vxaWAVEFORMAT_VAG) ||
                          VxaWaveFormatIs(&w->source, vxaWAVEFORMAT_GCNADPCM) ||
                          VxaWaveFormatIs(&w->platform, vxaWAVEFORMAT_GCNADPCM);
    const bool sameId =
        w->source.encoding && w->platform.encoding &&
        VxaUUIDCompare(FromAddr<VxaUUID>(w->source.encoding), FromAddr<VxaUUID>(w->platform.encoding)) == 0;
    // Pieces are used only when both sides share an encoding that is neither VAG nor GCN ADPCM and
    // a scratch buffer of at least 16 bytes exists. Otherwise the data is taken in one go.
    const bool whole = !sameId || oneCodec || !_vxaGscratch || _vxaGscratchSize < 16;
    uint8_t* buffer = whole ? NewFilledBuffer(d) : _vxaGscratch;
    // A piece ends on a whole frame of all channels, so no sample is split: a scratch buffer of
    // 4098 bytes with 16-bit stereo gives 4098 - 2 = 4096.
    const uint32_t piece =
        whole ? d : _vxaGscratchSize - _vxaGscratchSize % std::max<uint32_t>(unit * w->source.channels, 1);
    // A frame larger than the scratch buffer makes the piece 0, as 16 - 16 % 32 does, and the loop
    // would then not advance.
    bool ok = buffer != nullptr && piece != 0;
    for (uint32_t at = 0; ok && at < d; at += piece) {
        const uint32_t n = std::min(piece, d - at);
        ok = data.Read(buffer, n);
        if (!ok) break;
        if (swap) SwapUnits(buffer, n, unit);
        // Matching formats go straight to the hook, since the buffer is already aligned and ours
        // to change. Others pass through VxaWaveWriteData, where the source offset is translated
        // too.
        if (same) {
            void* request = w->def->write ? w->def->write(w, at, buffer, n) : nullptr;
            ok = request != nullptr;
            // The same buffer receives the next piece, so the transfer must be over first.
            if (ok) Wait(w, request);
        } else {
            ok = VxaWaveWriteData(w, at, buffer, n) != nullptr;
        }
    }
    if (whole) _vxaFreeAligned(buffer);
    // A wave whose data did not all arrive is not handed out half made.
    if (!ok || !data.Finish()) {
        VxaWaveDestroy(w);
        return nullptr;
    }
    return w;
}

VxaWave* VxaWaveStreamRead(VxStream* stream, VxaWaveDef* def, void* owner, const VxaWaveFormat* platform,
                           uint32_t flags) {
    VxPayloadReader r = VxPayloadReader::Rest(stream);
    return _vxaWaveStreamReadPayload(&r, def, owner, platform, flags);
}

// ---- the memory wave definition

namespace {

VxaWaveDef eeStorage;
bool eeRegistered = false;

int EECreate(VxaWave* w, void*) {
    const uint32_t bytes = w->platform.dataSize;
    // An empty wave still gets one byte, so its storage address is not null and a write of nothing
    // succeeds.
    auto* block = static_cast<uint8_t*>(_vxaMalloc(bytes ? bytes : 1));
    if (!block) return 0;
    memset(block, 0, bytes ? bytes : 1);
    w->words[kVxaWaveStoredLength] = bytes;
    w->words[kVxaWaveStorage] = ToAddr(block);
    w->words[kVxaWaveStorageMode] = 0;
    if (!w->platform.encoding) w->platform = w->source;
    return 1;
}

void EEDestroy(VxaWave* w) {
    if (w->words[kVxaWaveStorage]) _vxaFree(FromAddr<void>(w->words[kVxaWaveStorage]));
    w->words[kVxaWaveStorage] = 0;
}

// Writes and reads stay inside the block.
bool InBlock(const VxaWave* w, uint32_t offset, uint32_t size) {
    // The offset is checked first, so the subtraction cannot wrap. With 100 bytes stored, 20 at
    // offset 90 fail because only 10 are left.
    return w->words[kVxaWaveStorage] && offset <= w->words[kVxaWaveStoredLength] &&
           size <= w->words[kVxaWaveStoredLength] - offset;
}

void* EEWrite(VxaWave* w, uint32_t offset, void* data, uint32_t size) {
    if (!InBlock(w, offset, size)) return nullptr;
    memcpy(FromAddr<uint8_t>(w->words[kVxaWaveStorage]) + offset, data, size);
    // The wave stands in for a request. The copy is complete on return, and this definition has no
    // poll hook to ask about it.
    return w;
}

int EERead(VxaWave* w, const VxaWaveFormat* format, uint32_t offset, void* buffer) {
    if (!InBlock(w, offset, format->dataSize)) return 0;
    memcpy(buffer, FromAddr<uint8_t>(w->words[kVxaWaveStorage]) + offset, format->dataSize);
    return 1;
}

// The module's close destroys every definition: the static ones are then
// registered no more.
void EEForget(VxaWaveDef*) { eeRegistered = false; }

}  // namespace

// Registering again does nothing. The record is static, so it is passed in rather than drawn from
// the pool, and the hooks are filled in after VxaWaveDefCreate, which clears it.
int _vxaEEWaveStorageRegister() {
    if (eeRegistered) return 1;
    if (!VxaWaveDefCreate(nullptr, &eeStorage)) return 0;
    VxaWaveDefAssignID(&eeStorage, &vxaEEWAVESTORAGEID, "VxaEEWaveStorage");
    eeStorage.create = &EECreate;
    eeStorage.destroy = &EEDestroy;
    eeStorage.write = &EEWrite;
    eeStorage.read = &EERead;
    eeStorage.defDestroy = &EEForget;
    eeRegistered = true;
    return 1;
}

int _vxaEEWaveStorageUnregister() {
    if (!eeRegistered) return 1;
    // Answers 0 while waves still use the definition, and it then stays registered; the flag is
    // cleared by the destroy hook alone.
    return VxaWaveDefDestroy(&eeStorage);
}

VxaWaveDef* VxaEEWaveStorage() { return eeRegistered ? &eeStorage : nullptr; }

// ---- the SPU2 wave storage

namespace {

const VxaWaveDefFormat kSpu2Vag1{&vxaWAVEFORMAT_VAG, 4, 1, 1, 192000, 2};
const VxaWaveDefFormat kSpu2Vag2{&vxaWAVEFORMAT_VAG, 4, 2, 1, 192000, 2};
// The first entry is the default, since VxaWaveDefSetFormats sets the default index to 0.
const VxaWaveDefFormat* spu2Formats[2] = {&kSpu2Vag1, &kSpu2Vag2};
VxaWaveDef spu2Storage;
bool spu2Registered = false;

int Spu2Create(VxaWave* w, void*) {
    const VxaWaveFormat& f = w->platform;
    const bool keepEE = f.placement & kVxaWaveKeepInEE;
    // A format that is not on the list passes only when the wave is to stay in main memory.
    if (!VxaWaveDefSupportsFormat(w->def, &f) && !keepEE) return 0;
    const bool vag = VxaWaveFormatIs(&f, vxaWAVEFORMAT_VAG);
    // VAG data goes to SPU2 memory even when main memory is asked for; the request applies to
    // other encodings.
    if (!vag && keepEE) {
        const bool pcm16 = VxaWaveFormatIs(&f, vxaWAVEFORMAT_PCM) && f.bits == 16;
        // 16-bit PCM gets twice its size, because Spu2Write leaves a gap of 512 bytes behind each
        // 512 of data. The sum is done in 64 bits so that doubling cannot overflow before the
        // limit test.
        const uint64_t bytes = pcm16 ? uint64_t(f.dataSize) * 2 : f.dataSize;
        if (bytes > 0x7FFFFFF0u) return 0;
        auto* block = static_cast<uint8_t*>(_vxaMalloc(bytes ? size_t(bytes) : 1));
        if (!block) return 0;
        memset(block, 0, bytes ? size_t(bytes) : 1);
        w->words[kVxaWaveStorage] = ToAddr(block);
        w->words[kVxaWaveStorageMode] = pcm16 ? kVxaStoreEEPcmInput : kVxaStoreEECopy;
        w->words[kVxaWaveStoredLength] = pcm16 ? f.dataSize * 8 : f.dataSize;
        return 1;
    }
    // This is a handle, not an address; Spu2Write asks for the address at each upload.
    const uint32_t handle = VxaSPU2MemAlloc(f.dataSize);
    if (!handle) return 0;
    VxaWaveFormat pcm = f;
    pcm.encoding = ToAddr(&vxaWAVEFORMAT_PCM);
    pcm.bits = 16;
    pcm.flags = 0;
    pcm.extra = 0;
    pcm.extraLength = 0;
    w->words[kVxaWaveStorage] = handle;
    w->words[kVxaWaveStorageMode] = kVxaStoreSPU2;
    // Holds the size the wave would have as 16-bit PCM, not the bytes it takes up in SPU2 memory.
    w->words[kVxaWaveStoredLength] = VxaWaveConvertGetSize(&f, nullptr, &pcm);
    return 1;
}

void Spu2Destroy(VxaWave* w) {
    if (!w->words[kVxaWaveStorage]) return;
    // The storage word is a memory handle in one mode and a main memory address in the others, so
    // the mode picks the matching release.
    if (w->words[kVxaWaveStorageMode] == kVxaStoreSPU2)
        VxaSPU2MemFree(w->words[kVxaWaveStorage]);
    else
        _vxaFree(FromAddr<void>(w->words[kVxaWaveStorage]));
    w->words[kVxaWaveStorage] = 0;
}

void* Spu2Write(VxaWave* w, uint32_t offset, void* data, uint32_t count) {
    const uint32_t size = w->platform.dataSize;
    // Testing the offset first keeps the subtraction from wrapping. Both values count bytes of the
    // platform data.
    if (offset > size || count > size - offset) return nullptr;
    auto* d = static_cast<uint8_t*>(data);
    switch (w->words[kVxaWaveStorageMode]) {
    case kVxaStoreSPU2: {
        const uint32_t end = offset + count;
        // Places are given within the whole wave, and one outside the piece being written is
        // skipped, so a wave may arrive in several pieces.
        auto patch = [&](uint32_t at, uint8_t value) {
            if (at >= offset && at < end) d[at - offset] = value;
        };
        const bool first = offset == 0 && count > 1;
        // Must be read before the next line overwrites the byte.
        const bool wasZero = first && d[1] == 0;
        if (first) d[1] = 6;
        // Sets the flag byte, second in its 16-byte block, of the last block: for 1600 bytes that
        // is 1585, in the block at 1584. The line below does the same for the block before, at
        // 1569. In a wave of a single block this replaces the value just set at the start.
        if (size >= 16) patch(size - 15, 3);
        if (wasZero && size >= 32) patch(size - 31, 3);
        // The transfer reads main memory rather than the cache, so the data, with the bytes
        // changed above, has to be written back first.
        SyncDCache(d, d + count);
        const uint32_t address = VxaSPU2MemGetAddress(w->words[kVxaWaveStorage]) + offset;
        // The length is rounded up, so 100 bytes send 128. The buffer passed in must be readable
        // that far, as those from NewFilledBuffer are.
        if (!VxaRPCTransfer(address, ToAddr(d), AlignUp(count, kUpload), kVxaUploadEeToSpu2, 0, 0, 0, 0))
            return nullptr;
        return w;
    }
    case kVxaStoreEECopy: memcpy(FromAddr<uint8_t>(w->words[kVxaWaveStorage]) + offset, d, count); return w;
    case kVxaStoreEEPcmInput: {
        // Each 512 bytes of data is followed by 512 bytes of room.
        uint8_t* to = FromAddr<uint8_t>(w->words[kVxaWaveStorage]) + 2 * offset;
        const uint8_t* limit = FromAddr<uint8_t>(w->words[kVxaWaveStorage]) + 2 * size;
        // 1000 bytes at offset 0 become 512 at 0 and 488 at 1024. Doubling the offset matches this
        // layout only for multiples of 512, so a caller writing in pieces must keep to those.
        for (uint32_t at = 0; at < count; at += 512, to += 1024) {
            const uint32_t n = std::min<uint32_t>(512, count - at);
            if (to + n > limit) return nullptr;
            memcpy(to, d + at, n);
        }
        return w;
    }
    default: return nullptr;
    }
}

// Nothing can be read back from this storage, so VxaWaveReadData gives null here and streaming out
// a wave that has data fails.
int Spu2Read(VxaWave*, const VxaWaveFormat*, uint32_t, void*) { return 0; }

// The request is ignored. The answer is about the transfer channel as a whole, so a waiting write
// also waits for other transfers there.
int Spu2Poll(void*) { return VxaRPCGetIOPRAMBusy(); }

void Spu2Forget(VxaWaveDef*) { spu2Registered = false; }

}  // namespace

// When already registered, the existing definition is returned and `parent` has no effect.
VxaWaveDef* _vxaSPU2WaveStorageRegister(VxaObjDef* parent) {
    if (spu2Registered) return &spu2Storage;
    if (!VxaWaveDefCreate(parent, &spu2Storage)) return nullptr;
    VxaWaveDefAssignID(&spu2Storage, &vxaSPU2WAVESTORAGEID, "VxaSPU2WaveStorage");
    spu2Storage.create = &Spu2Create;
    spu2Storage.destroy = &Spu2Destroy;
    spu2Storage.write = &Spu2Write;
    spu2Storage.read = &Spu2Read;
    spu2Storage.poll = &Spu2Poll;
    spu2Storage.defDestroy = &Spu2Forget;
    // Follows VxaWaveDefCreate, which would have cleared the list. The array is static and only
    // borrowed.
    VxaWaveDefSetFormats(&spu2Storage, spu2Formats, 2);
    spu2Registered = true;
    return &spu2Storage;
}

int _vxaSPU2WaveStorageUnregister() {
    if (!spu2Registered) return 1;
    return VxaWaveDefDestroy(&spu2Storage);
}

VxaWaveDef* VxaSPU2WaveStorage() { return spu2Registered ? &spu2Storage : nullptr; }

VxaWave* VxaSPU2WaveCreate(void* owner, const VxaWaveFormat* source, const VxaWaveFormat* platform,
                           int positional) {
    return spu2Registered ? VxaWaveCreate(&spu2Storage, owner, source, platform, positional, nullptr)
                          : nullptr;
}

void VxaSPU2WaveDestroy(VxaWave* w) { VxaWaveDestroy(w); }

// Null before registration, and again after the definition is destroyed, which clears its format
// list.
const VxaWaveDefFormat* VxaSPU2WaveStorageDefaultFormat() {
    if (!spu2Storage.formats || spu2Storage.formatCount == 0) return nullptr;
    return spu2Storage
        .formats[spu2Storage.defaultFormat < spu2Storage.formatCount ? spu2Storage.defaultFormat : 0];
}

// A 16-byte VAG block holds 28 samples: 3200 bytes of stereo are 200 blocks, 5600 samples, 2800
// per channel. 4000 bytes of 16-bit stereo PCM give 1000. Other formats and channel counts give 0,
// which also keeps a count of 0 out of the division.
uint32_t VxaSPU2WaveGetSampleLength(const VxaWave* w) {
    const VxaWaveFormat& f = w->platform;
    if (f.channels != 1 && f.channels != 2) return 0;
    if (VxaWaveFormatIs(&f, vxaWAVEFORMAT_VAG)) return f.dataSize / 16 * 28 / f.channels;
    if (VxaWaveFormatIs(&f, vxaWAVEFORMAT_PCM) && f.bits == 16) return f.dataSize / 2 / f.channels;
    return 0;
}

}  // namespace ee
