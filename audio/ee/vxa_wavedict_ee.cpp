// Wave dictionaries.
#include "vxa_wavedict_ee.h"

#include <cstring>

#include "base/align.h"
#include "base/container_of.h"
#include "plcore/vxpayload.h"
#include "vxa_util_ee.h"
#include "vxa_uuid_ee.h"
#include "vxa_wave_ee.h"

namespace ee {

namespace {

// Keeps wave dictionaries, ordered lists of waves with an optional identifier, on one global list,
// and reads and writes them as stream chunks. The module's open call sets up that list, the record
// pool and a default dictionary, so it has to come before any dictionary is created. A wave's life
// depends on membership: the destroy and remove calls destroy it once no listed dictionary holds
// it, while unlinking and replacing only edit the lists. Packing puts a dictionary and its stored
// header in one memory block; writing borrows such a block for the length of the write, and
// reading builds one from the stream.
constexpr uint32_t kWaveDictRecordsPerBlock = 8;
constexpr uint32_t kScratchSize = 0x10000;
// Bytes of the fixed part that starts every stored header; the 16-byte identifier and the name,
// when present, follow in that order.
constexpr uint32_t kImage = sizeof(VxaWaveDictImage);
// Two 12-byte chunk headers and the 4-byte count: 12 + 12 + 4.
constexpr uint32_t kListOverhead = 28;  // the 0x80A and 0x80C headers and the wave count
constexpr VxaUUID kDefaultDictID{
    0x7d1c3a52, 0x9e04, 0x4b6f, {0x8a, 0x13, 0x5c, 0xe2, 0x60, 0x9b, 0x47, 0xd1}};

VxaLink dictList;
VxaFreeList* dictPool = nullptr;
// Static storage for the default dictionary. Creation marks it as a caller's record, so destroying
// the dictionary never frees it.
VxaWaveDict defaultRecord;
VxaWaveDict* defaultDict = nullptr;
VxaWaveDict* currentDict = nullptr;

VxaWaveDict* DictOf(VxaLink* l) { return ContainerOf<VxaWaveDict>(l, offsetof(VxaWaveDict, link)); }

// A null next pointer is the mark of a record that is on no list, so a record's link must be
// cleared before it is first inserted.
bool Listed(const VxaWaveDict* d) { return d->link.next != nullptr; }

// Clears both pointers after the removal, which makes a second call on the same record do nothing.
void Unlist(VxaWaveDict* d) {
    if (!Listed(d)) return;
    VxaLinkRemove(&d->link);
    d->link.next = d->link.prev = nullptr;
}

// Packed records carry neither the pool flag nor the caller flag, so they take the last path; that
// frees the header image too, as it lies in the same block.
void WaveDictFreeRecord(VxaWaveDict* d) {
    if (d->flags & kVxaWaveDictCallerRecord) return;
    if ((d->flags & kVxaWaveDictFromPool) && dictPool) {
        VxaFreeListFree(dictPool, d);
        return;
    }
    _vxaFree(d);
}

// Counts the terminator and rounds up to 16: a 4-letter name takes 16 bytes, a 16-letter name
// needs 17 and takes 32, and an empty but non-null name still takes 16.
uint32_t NameBytes(const char* name) { return AlignUp(uint32_t(strlen(name)) + 1, 16u); }

// Visits the dictionaries newest first until `f` returns false. The next link is read before the
// call, so `f` may unlist or free the dictionary it is given, but not the one after it.
template <typename F>
void ForEachDict(F f) {
    // The list head is null until the module has been opened; the loop would then start from a
    // null link.
    if (!dictList.next) return;
    for (VxaLink* l = dictList.next; l != &dictList;) {
        VxaLink* next = l->next;
        if (!f(DictOf(l))) return;
        l = next;
    }
}

// Removes the wave's node from `d` without destroying anything.
bool Remove(VxaWaveDict* d, VxaWave* w) { return VxaLListRemoveData(&d->waves, w) != nullptr; }

uint32_t HeaderSize(const VxaWaveDict* d) {
    return kImage + (d->id.uuid ? 16 : 0) + (d->id.name ? NameBytes(d->id.name) : 0);
}

// The flags a packed form of a dictionary with `flags` stores: not from the
// free list, not the caller's record, packed, and swapped when asked.
uint8_t WaveDictPackedFlags(uint8_t flags, int swap) {
    // A swapped bit already in `flags` survives this, so a caller that wants a fresh byte order
    // has to clear it first.
    return uint8_t((flags & ~(kVxaWaveDictFromPool | kVxaWaveDictCallerRecord)) | kVxaWaveDictPacked |
                   (swap ? kVxaWaveDictSwapped : 0));
}

// The stored header of `d` (`size` bytes, HeaderSize): the record as the
// console holds it, its pointers stored as 1 for present; the identifier in
// the byte order `swap` asks for; the name; zeros up to the size.
void WaveDictRenderImage(const VxaWaveDict* d, uint8_t flags, int swap, uint8_t* out, uint32_t size) {
    // The name is copied below without its terminator; these zeros supply it as well as the
    // padding.
    memset(out, 0, size);
    VxaWaveDictImage image{};
    image.hasUuid = d->id.uuid ? 1 : 0;
    image.hasName = d->id.name ? 1 : 0;
    memcpy(image.reserved, d->reserved, sizeof image.reserved);
    image.flags = flags;
    memcpy(out, &image, kImage);
    uint32_t at = kImage;
    if (d->id.uuid) {
        _vxaUUIDSerialize(d->id.uuid, out + at, swap);
        at += 16;
    }
    if (d->id.name) memcpy(out + at, d->id.name, strlen(d->id.name));
}

// Hands the wave list of `from` (its nodes and their order) to `to`;
// `from` is left empty.
void WaveDictMoveWaves(VxaWaveDict* from, VxaWaveDict* to) {
    VxaLList* a = &from->waves;
    VxaLList* b = &to->waves;
    // An empty list points at its own head. Copying those pointers would leave `to` linked to the
    // head inside `from`, so this case starts a fresh list instead.
    if (a->next == a) {
        VxaLListInit(b);
        return;
    }
    // What `to` held before is overwritten, not freed. The first and last nodes still point at the
    // old head, so both are turned to the new one before `from` is reset.
    b->next = a->next;
    b->prev = a->prev;
    b->data = a->data;
    b->next->prev = b;
    b->prev->next = b;
    VxaLListInit(a);
}

struct WaveDictWriteJob {
    VxaWaveDict* dict;
    const VxaWaveFormat* source;
    const VxaWaveFormat* platform;
    int swap;
    uint32_t waves;  // the bytes of the wave chunks
};

// After the wave list's header: the wave count and the waves.
int32_t WaveDictWriteWaves(VxStream* stream, const VxaChunkEntry* entry, uint32_t, void* data) {
    // The writer calls this for other entries as well; the waves belong only after the header of
    // the wave list chunk.
    if (entry->kind != kVxaChunkEntryHeader || entry->chunkType != kVxaChunkWaveList) return 0;
    const auto* job = static_cast<const WaveDictWriteJob*>(data);
    uint32_t count = uint32_t(VxaWaveDictGetWaveCount(job->dict));
    if (job->swap) count = __builtin_bswap32(count);
    if (!VxStreamWrite(stream, &count, 4)) return -1;
    for (VxaLListNode* n = job->dict->waves.next; n != &job->dict->waves; n = n->next)
        if (!VxaWaveStreamWrite(static_cast<VxaWave*>(n->data), stream, job->source, job->platform,
                                job->swap))
            return -1;
    // The bytes written here, with the wave part taken from the sum made before writing. That sum
    // must use the same two formats, or the chunk lengths would not match the data.
    return int32_t(4 + job->waves);
}

}  // namespace

VxaLink* _vxaWaveDictList() { return &dictList; }

int _vxaWaveDictModuleOpen() {
    VxaLinkInit(&dictList);
    dictPool = VxaFreeListCreate(sizeof(VxaWaveDict), kWaveDictRecordsPerBlock, 16, 0, nullptr);
    if (!dictPool) return 0;
    defaultRecord = VxaWaveDict{};
    // The list head and the pool are ready by now, as creation links the record in. The identifier
    // has to be assigned afterwards because creation clears the record.
    defaultDict = VxaWaveDictCreate(&defaultRecord);
    VxaWaveDictAssignID(defaultDict, &kDefaultDictID, "");
    currentDict = defaultDict;
    return 1;
}

int _vxaWaveDictModuleClose() {
    // Destroying a dictionary unlists it, so the loop ends with an empty list. The pool goes last,
    // since records are still handed back to it while the loop runs.
    if (dictList.next) {
        while (!VxaLinkEmpty(&dictList)) VxaWaveDictDestroy(DictOf(dictList.next));
    }
    if (dictPool) VxaFreeListDestroy(dictPool);
    dictPool = nullptr;
    defaultDict = currentDict = nullptr;
    return 1;
}

// A supplied record is overwritten without being released, so it must not be a dictionary still in
// use. With null the record comes from the pool, and the result is null when the pool is missing
// or exhausted.
VxaWaveDict* VxaWaveDictCreate(VxaWaveDict* record) {
    uint8_t flags = kVxaWaveDictCallerRecord;
    if (!record) {
        if (!dictPool) return nullptr;
        record = static_cast<VxaWaveDict*>(VxaFreeListAlloc(dictPool));
        if (!record) return nullptr;
        flags = kVxaWaveDictFromPool;
    }
    *record = VxaWaveDict{};
    _vxaUniqueIDInitialize(&record->id);
    VxaLListInit(&record->waves);
    record->flags = flags;
    VxaLinkInsertAfter(&dictList, &record->link);
    return record;
}

int VxaWaveDictDestroy(VxaWaveDict* d) {
    // Has to come before the loop: while `d` is listed, the held check would find each wave in `d`
    // itself and none would be destroyed.
    Unlist(d);
    for (VxaLListNode* n = d->waves.next; n != &d->waves; n = n->next) {
        auto* w = static_cast<VxaWave*>(n->data);
        if (!_vxaWaveDictHeld(w)) VxaWaveDestroy(w);
    }
    VxaLListEmpty(&d->waves);
    // The current dictionary falls back to the default one, or to null when the default is the one
    // going away. This test needs the old default, so the default is cleared only on the next
    // line.
    if (currentDict == d) currentDict = defaultDict != d ? defaultDict : nullptr;
    if (defaultDict == d) defaultDict = nullptr;
    _vxaUniqueIDFreeData(&d->id);
    WaveDictFreeRecord(d);
    return 1;
}

void VxaWaveDictAssignID(VxaWaveDict* d, const VxaUUID* uuid, const char* name) {
    _vxaUniqueIDAssignUUID(&d->id, uuid);
    _vxaUniqueIDAssignName(&d->id, name);
}

VxaWaveDict* VxaWaveDictCopyID(VxaWaveDict* d, const VxaUUID* uuid, const char* name) {
    if (!VxaUniqueIDCopyUUID(&d->id, uuid) || !VxaUniqueIDCopyName(&d->id, name)) return nullptr;
    return d;
}

VxaWaveDict* VxaWaveDictGetByIndex(int index) {
    VxaWaveDict* found = nullptr;
    ForEachDict([&](VxaWaveDict* d) {
        // Counts down to zero, so index 0 is the newest dictionary and index 2 matches on the
        // third visit. An index past the end gives null.
        if (index-- == 0) found = d;
        return found == nullptr;
    });
    return found;
}

int VxaWaveDictGetCount() {
    int count = 0;
    ForEachDict([&](VxaWaveDict*) { return ++count > 0; });
    return count;
}

VxaWaveDict* VxaWaveDictFindByName(const char* name) {
    VxaWaveDict* found = nullptr;
    ForEachDict([&](VxaWaveDict* d) {
        if (d->id.name && name && VxaNameCompare(d->id.name, name) == 0) found = d;
        return found == nullptr;
    });
    return found;
}

VxaWaveDict* VxaWaveDictFindByUUID(const VxaUUID* uuid) {
    VxaWaveDict* found = nullptr;
    ForEachDict([&](VxaWaveDict* d) {
        if (d->id.uuid && uuid && VxaUUIDCompare(d->id.uuid, uuid) == 0) found = d;
        return found == nullptr;
    });
    return found;
}

VxaWaveDict* VxaWaveDictGetDefault() { return defaultDict; }
VxaWaveDict* VxaWaveDictGetCurrent() { return currentDict; }

// Returns the dictionary that was current so that the caller can put it back, as the stream reader
// does.
VxaWaveDict* VxaWaveDictSetCurrent(VxaWaveDict* d) {
    VxaWaveDict* previous = currentDict;
    currentDict = d;
    return previous;
}

VxaWaveDef* VxaWaveDictIsWaveDefUsed(VxaWaveDef* def) {
    VxaWaveDef* found = nullptr;
    ForEachDict([&](VxaWaveDict* d) {
        for (VxaLListNode* n = d->waves.next; n != &d->waves; n = n->next)
            if (static_cast<VxaWave*>(n->data)->def == def) found = def;
        return found == nullptr;
    });
    return found;
}

// Looks only at listed dictionaries; a dictionary that has been unlisted no longer keeps its waves
// alive.
bool _vxaWaveDictHeld(VxaWave* w) {
    bool held = false;
    ForEachDict([&](VxaWaveDict* d) {
        held = VxaLListFindData(&d->waves, w) >= 0;
        return !held;
    });
    return held;
}

VxaWaveDict* VxaWaveDictAddWave(VxaWaveDict* d, VxaWave* w) {
    if (!d) return nullptr;
    // A wave already in the dictionary counts as success and gets no second node.
    if (VxaLListFindData(&d->waves, w) >= 0) return d;
    return VxaLListAddData(&d->waves, w) ? d : nullptr;
}

// Null when `d` does not hold the wave. When `d` was the last holder the wave is destroyed, so the
// caller must not use `w` after a successful call unless it knows of another holder.
VxaWaveDict* VxaWaveDictRemoveWave(VxaWaveDict* d, VxaWave* w) {
    if (!Remove(d, w)) return nullptr;
    if (!_vxaWaveDictHeld(w)) VxaWaveDestroy(w);
    return d;
}

// Destroys the wave when its last holder lets go and stops there, because `w` is then gone. A wave
// that no dictionary holds is left alone.
void VxaWaveDictRemoveWaveFromAll(VxaWave* w) {
    ForEachDict([&](VxaWaveDict* d) {
        if (Remove(d, w) && !_vxaWaveDictHeld(w)) {
            VxaWaveDestroy(w);
            return false;
        }
        return true;
    });
}

// Takes the wave out of every dictionary but leaves it alive; its destruction remains with the
// caller.
void VxaWaveDictUnlinkWave(VxaWave* w) {
    ForEachDict([&](VxaWaveDict* d) {
        while (Remove(d, w)) {}
        return true;
    });
}

// Swaps the pointer inside the node, so the new wave keeps the old one's position. Neither wave is
// destroyed.
void VxaWaveDictReplaceWave(VxaWave* oldWave, VxaWave* newWave) {
    ForEachDict([&](VxaWaveDict* d) {
        for (VxaLListNode* n = d->waves.next; n != &d->waves; n = n->next)
            if (n->data == oldWave) n->data = newWave;
        return true;
    });
}

VxaWaveDict* VxaWaveDictContainsWave(VxaWaveDict* d, VxaWave* w) {
    return VxaLListFindData(&d->waves, w) >= 0 ? d : nullptr;
}

VxaWave* VxaWaveDictFindWaveByName(VxaWaveDict* d, const char* name) {
    if (!d || !name) return nullptr;
    for (VxaLListNode* n = d->waves.next; n != &d->waves; n = n->next) {
        auto* w = static_cast<VxaWave*>(n->data);
        if (w->id.name && VxaNameCompare(w->id.name, name) == 0) return w;
    }
    return nullptr;
}

VxaWave* VxaWaveDictFindWaveByUUID(VxaWaveDict* d, const VxaUUID* uuid) {
    if (!d || !uuid) return nullptr;
    for (VxaLListNode* n = d->waves.next; n != &d->waves; n = n->next) {
        auto* w = static_cast<VxaWave*>(n->data);
        if (w->id.uuid && VxaUUIDCompare(w->id.uuid, uuid) == 0) return w;
    }
    return nullptr;
}

// The reader's cleanup loop relies on a null result for index 0 once the list is empty.
VxaWave* VxaWaveDictGetWave(VxaWaveDict* d, int index) {
    return static_cast<VxaWave*>(VxaLListGetData(&d->waves, index));
}

// Negative when the dictionary does not hold the wave.
int VxaWaveDictGetWaveIndex(VxaWaveDict* d, VxaWave* w) { return VxaLListFindData(&d->waves, w); }

int VxaWaveDictGetWaveCount(VxaWaveDict* d) { return VxaLListGetCount(&d->waves); }

void VxaWaveDictForAllWaves(VxaWaveDict* d, int (*callback)(VxaWave*, void*), void* data) {
    for (VxaLListNode* n = d->waves.next; n != &d->waves;) {
        // Read before the call so that the callback may remove the wave it is given. A callback
        // result of 0 ends the walk.
        VxaLListNode* next = n->next;
        if (!callback(static_cast<VxaWave*>(n->data), data)) return;
        n = next;
    }
}

uint32_t _vxaWaveDictPackedSize(const VxaWaveDict* d) { return HeaderSize(d); }

// Meaningful only for a packed dictionary, whose header image lies directly behind the record in
// the same block.
const uint8_t* _vxaWaveDictPackedImage(const VxaWaveDict* d) {
    return reinterpret_cast<const uint8_t*>(d) + sizeof(VxaWaveDict);
}

// Moves the waves of `d` into a new packed dictionary, even when `release` is 0; `d` then stays
// listed but empty, and the caller has to move the waves back. An already packed dictionary is
// returned as it is, whatever `swap` asks for. When memory runs out the result is null and `d` is
// unchanged.
VxaWaveDict* _vxaWaveDictPack(VxaWaveDict* d, int release, int swap) {
    if (d->flags & kVxaWaveDictPacked) return d;
    const uint32_t size = HeaderSize(d);
    auto* block = static_cast<uint8_t*>(_vxaMalloc(sizeof(VxaWaveDict) + size));
    if (!block) return nullptr;
    auto* copy = reinterpret_cast<VxaWaveDict*>(block);
    uint8_t* image = block + sizeof(VxaWaveDict);
    *copy = *d;
    const uint8_t flags = WaveDictPackedFlags(d->flags, swap);
    WaveDictRenderImage(d, flags, swap, image, size);
    // The copy starts with an identity of its own: assigning into the one it
    // copied would free what the original owns.
    _vxaUniqueIDInitialize(&copy->id);
    uint32_t at = kImage;
    if (d->id.uuid) {
        // The copy takes its identifier and name from its own image, so it does not depend on the
        // strings of `d`, which are released below when `release` is set.
        _vxaUniqueIDAssignUUID(&copy->id, reinterpret_cast<const VxaUUID*>(image + at));
        at += 16;
    }
    if (d->id.name) _vxaUniqueIDAssignName(&copy->id, reinterpret_cast<const char*>(image + at));
    if (defaultDict == d) defaultDict = copy;
    if (release) {
        Unlist(d);
        _vxaUniqueIDFreeData(&d->id);
    }
    // The record was copied whole, so the copy's list still points at nodes tied to the head in
    // `d`; the move gives it a proper list of its own.
    WaveDictMoveWaves(d, copy);
    if (release) {
        // The copy stands for the original, also as the current dictionary.
        if (currentDict == d) currentDict = copy;
        WaveDictFreeRecord(d);
    }
    copy->flags = flags;
    // The copied link still names the neighbours of `d`, so it is cleared before the copy takes
    // its own place at the front.
    copy->link = VxaLink{};
    VxaLinkInsertAfter(&dictList, &copy->link);
    return copy;
}

// ---- streams

VxaWaveDict* VxaWaveDictStreamRead(VxaWaveDict* record, VxStream* stream, void* owner, VxaWaveDef* def,
                                   const VxaWaveFormat* platform, uint32_t flags) {
    VxPayloadReader rest = VxPayloadReader::Rest(stream);
    VxPayloadReader header;
    VxChunkHeaderInfo info{};
    if (!rest.Next(VxPayloadReader::anyType, &header, &info) || info.type != kVxaChunkWaveDictHeader ||
        info.version == 0)
        return nullptr;
    bool swapped = flags & kVxaWaveDictReadSwapped;
    VxaWaveDict* d = record;
    // With a caller's record, the stored header is skipped: the record keeps its own identity, and
    // the byte order comes from `flags`. The record must already be initialized, since its wave
    // list is used below.
    if (record) {
        if (!header.Finish()) return nullptr;
    } else {
        // The header must hold the record, the identifier it announces and a
        // name that ends inside it.
        const uint32_t length = info.length;
        if (length < kImage || !header.Holds(length, 1)) return nullptr;
        // The extra byte holds a terminator behind the stored header.
        auto* block = static_cast<uint8_t*>(_vxaMalloc(sizeof(VxaWaveDict) + length + 1));
        if (!block) return nullptr;
        uint8_t* image = block + sizeof(VxaWaveDict);
        VxaWaveDictImage stored;
        if (!header.Read(image, length)) {
            _vxaFree(block);
            return nullptr;
        }
        image[length] = 0;
        memcpy(&stored, image, kImage);
        uint32_t at = kImage;
        const bool hasUuid = stored.hasUuid != 0, hasName = stored.hasName != 0;
        if (hasUuid) at += 16;
        // The length test comes first because `length - at` is unsigned: a header 8 bytes longer
        // than the record that announces an identifier gives `at` 8 past the end, and the
        // subtraction would wrap to a huge search length.
        if (at > length || (hasName && !memchr(image + at, 0, length - at))) {
            _vxaFree(block);
            return nullptr;
        }
        d = reinterpret_cast<VxaWaveDict*>(block);
        *d = VxaWaveDict{};
        _vxaUniqueIDInitialize(&d->id);
        VxaLListInit(&d->waves);
        // Only the byte order bit is taken from the file. The pool and caller bits decide how the
        // record is freed, so they must describe this block and not the one that was saved.
        d->flags = uint8_t(kVxaWaveDictPacked | (stored.flags & kVxaWaveDictSwapped));
        swapped = stored.flags & kVxaWaveDictSwapped;
        if (hasUuid) {
            auto* uuid = reinterpret_cast<VxaUUID*>(image + kImage);
            // Converted through a separate buffer, because source and destination are the same 16
            // bytes of the image.
            uint8_t native[16];
            _vxaUUIDSerialize(uuid, native, swapped);
            memcpy(uuid, native, 16);
            _vxaUniqueIDAssignUUID(&d->id, uuid);
        }
        if (hasName) _vxaUniqueIDAssignName(&d->id, reinterpret_cast<char*>(image + at));
        VxaLinkInsertAfter(&dictList, &d->link);
    }

    // The dictionary is current while its waves are read; the loop below does not add them to it
    // by any call of its own. Both exits restore the previous one.
    VxaWaveDict* previous = VxaWaveDictSetCurrent(d);
    bool madeScratch = false;
    bool wavesFailed = false;
    bool ok = false;
    VxPayloadReader list;
    uint32_t count = 0;
    if (rest.Next(VxPayloadReader::anyType, &list, &info) && info.type == kVxaChunkWaveList &&
        info.version != 0 && list.UInt32s(&count, 1)) {
        if (swapped) count = __builtin_bswap32(count);
        // Each wave chunk needs at least its 12-byte header, so a count that could not fit in the
        // list is refused before the loop. A count of 0 passes and gives an empty dictionary.
        ok = list.Holds(count, 12);
    }
    // A scratch buffer that already exists is used and left in place; only one made here is freed
    // after the loop.
    if (ok && !_vxaGscratch) {
        _vxaGscratch = static_cast<uint8_t*>(_vxaMallocAligned(kScratchSize));
        _vxaGscratchSize = _vxaGscratch ? kScratchSize : 0;
        madeScratch = ok = _vxaGscratch != nullptr;
    }
    for (uint32_t i = 0; ok && i < count; ++i) {
        VxPayloadReader wave;
        ok = list.Next(kVxaChunkWave, &wave, &info) && info.version >= kVxaChunkOldest &&
             info.version <= kVxaChunkNewest &&
             _vxaWaveStreamReadPayload(&wave, def, owner, platform,
                                       swapped ? uint32_t(kVxaWaveReadSwapped) : 0u) &&
             wave.Finish();
        wavesFailed = !ok;
    }
    if (madeScratch) {
        _vxaFreeAligned(_vxaGscratch);
        _vxaGscratch = nullptr;
        _vxaGscratchSize = 0;
    }
    if (!ok) {
        // Set only by a wave that could not be read. After a bad list header or a missing scratch
        // buffer no wave has been read, so the list is left as it was.
        if (wavesFailed) {
            while (VxaWave* w = VxaWaveDictGetWave(d, 0)) VxaWaveDictRemoveWave(d, w);
        }
        if (!record) {
            Unlist(d);
            VxaLListEmpty(&d->waves);
            _vxaUniqueIDFreeData(&d->id);
            _vxaFree(d);
        }
        VxaWaveDictSetCurrent(previous);
        return nullptr;
    }
    VxaWaveDictSetCurrent(previous);
    return d;
}

uint32_t VxaWaveDictStreamGetSize(VxaWaveDict* d, const VxaWaveFormat* source,
                                  const VxaWaveFormat* platform) {
    uint32_t waves = 0;
    for (VxaLListNode* n = d->waves.next; n != &d->waves; n = n->next)
        waves += VxaWaveStreamGetSize(static_cast<VxaWave*>(n->data), source, platform);
    // The 40 bytes are the outer chunk's 12-byte header plus the 28 of the list overhead. With a
    // 64-byte header and 1000 bytes of waves the total is 1104.
    return HeaderSize(d) + 40 + waves;
}

// Works through a temporary packed copy that holds the waves during the write, so `d` is empty
// until the end. A failed write goes through the same restoring steps and differs only in
// returning null.
VxaWaveDict* VxaWaveDictStreamWrite(VxaWaveDict* d, VxStream* stream, const VxaWaveFormat* source,
                                    const VxaWaveFormat* platform, int swap) {
    VxaWaveDict* packed = _vxaWaveDictPack(d, 0, swap);
    if (!packed) return nullptr;
    const uint32_t size = HeaderSize(packed);
    const uint8_t* header = _vxaWaveDictPackedImage(packed);
    uint8_t* own = nullptr;
    if (packed == d) {
        // Packed already (read from a file, say): its own header may hold
        // the other byte order, so it is stored in the order asked for.
        own = static_cast<uint8_t*>(_vxaMalloc(size));
        if (!own) return nullptr;
        // The old byte order bit is removed first; otherwise a dictionary read in swapped order
        // would still be marked swapped when written in native order.
        WaveDictRenderImage(d, WaveDictPackedFlags(uint8_t(d->flags & ~kVxaWaveDictSwapped), swap), swap, own,
                            size);
        header = own;
    }
    WaveDictWriteJob job{packed, source, platform, swap, 0};
    for (VxaLListNode* n = packed->waves.next; n != &packed->waves; n = n->next)
        job.waves += VxaWaveStreamGetSize(static_cast<VxaWave*>(n->data), source, platform);
    // Each length leaves out its own 12-byte header. For a 64-byte header and 1000 bytes of waves,
    // the outer chunk holds 1092 bytes and the list 1004.
    const VxaChunkEntry entries[] = {
        {kVxaChunkEntryHeader, size + job.waves + kListOverhead, kVxaChunkWaveDict, nullptr},
        {kVxaChunkEntryHeader, size, kVxaChunkWaveDictHeader, nullptr},
        {kVxaChunkEntryData, size, 0, header},
        {kVxaChunkEntryHeader, 4 + job.waves, kVxaChunkWaveList, nullptr},
    };
    const bool ok = VxaChunkListWrite(stream, entries, 4, 0, nullptr, nullptr, WaveDictWriteWaves, &job);
    if (own) _vxaFree(own);
    if (packed != d) {
        // The copy was only for writing: the original takes its waves and
        // its place back.
        Unlist(packed);
        WaveDictMoveWaves(packed, d);
        // Packing made the copy the default if `d` was; this has to be undone before the copy is
        // freed. The current dictionary was not changed, as packing moves it only on release.
        if (defaultDict == packed) defaultDict = d;
        _vxaFree(packed);
    }
    return ok ? d : nullptr;
}

}  // namespace ee
