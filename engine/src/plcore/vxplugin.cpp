/*
 * Lets plugins append private data to the objects of a class and hook into their construction,
 * copying, destruction and streaming. Each registry holds a doubly linked list of entries in the
 * order they were added, and an entry records which slice of the object belongs to its plugin.
 * Construction, copying and streaming walk that list forwards, while destruction walks it
 * backwards. Entries of all registries come from one free list, so the module must be opened
 * before a plugin is added, and closing it returns each registry to its base size. Plugins can
 * only be added while no engine is open.
 */
#include <cstring>

#include "base/align.h"
#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxpayload.h"
#include "plcore/vxplugin.h"

namespace {

// Static storage for the list's own record, handed to VxFreeListCreatePreallocated when the module
// opens.
VxFreeList entryListRecord;
VxFreeList *entryList = nullptr;
// Both sizing values are read only when the module opens, so a later change waits for the next
// open.
VxInt32 entriesPerBlock = 64;
VxInt32 entryBlocksAhead = 1;

// Registries that received a plugin, kept in free-list bypass mode where
// the entries cannot be enumerated.
VxPluginRegistry **registryTable = nullptr;
VxInt32 registryCount = 0;

// Plugin data is rounded so that pointers inside it stay aligned.
constexpr VxInt32 dataAlign = sizeof(void *) > 4 ? sizeof(void *) : 4;

void *defaultConstructor(void *object, VxInt32, VxInt32) { return object; }
void *defaultDestructor(void *object, VxInt32, VxInt32) { return object; }
void *defaultCopy(void *dst, const void *, VxInt32, VxInt32) { return dst; }

// Detected by comparing the engine's allocation hook with the standard free-list allocator.
bool bypassMode() { return ourGlobals.freeListEntryAlloc != VxFreeListAlloc; }

// Records a registry once, however many plugins it receives. The table grows by one slot at a time
// into a fresh array, and the old array is released only after the copy, so a failed allocation
// leaves the table as it was.
bool tableAdd(VxPluginRegistry *registry)
{
    for (VxInt32 i = 0; i < registryCount; i++) {
        if (registryTable[i] == registry) {
            return true;
        }
    }
    auto *table = static_cast<VxPluginRegistry **>(
        _vxMalloc(sizeof(VxPluginRegistry *) * size_t(registryCount + 1)));
    if (table == nullptr) {
        _vxErrorPost(vxMODULE_CORE, VX_E_NOMEM);
        return false;
    }
    if (registryCount != 0) {
        std::memcpy(table, registryTable, sizeof(VxPluginRegistry *) * size_t(registryCount));
    }
    if (registryTable != nullptr) {
        _vxFree(registryTable);
    }
    registryTable = table;
    table[registryCount++] = registry;
    return true;
}

// Linear search by id. AddPlugin refuses duplicates, so at most one entry can match.
VxPluginRegistryEntry *findEntry(const VxPluginRegistry *registry, VxUInt32 id)
{
    for (VxPluginRegistryEntry *e = registry->firstEntry; e != nullptr; e = e->next) {
        if (e->id == id) {
            return e;
        }
    }
    return nullptr;
}

// Forgets the entries without freeing them, which is left to the caller. maxSize and sizeFixed
// keep their values.
void resetRegistry(VxPluginRegistry *registry)
{
    registry->objectSize = registry->baseSize;
    registry->firstEntry = registry->lastEntry = nullptr;
}

// Callback for the walk over used entries at module close. A registry with several entries is
// reset several times, which does no harm because the reset doesn't follow the links.
void closeEntry(void *entry, void *)
{
    auto *e = static_cast<VxPluginRegistryEntry *>(entry);
    resetRegistry(e->registry);
    VxFreeListFree(entryList, e);
}

} // namespace

VxBool VxPluginRegistrySetFreeListParams(VxInt32 perBlock, VxInt32 blocksAhead)
{
    if (!_vxFreeListParamsAllowed()) {
        return 0;
    }
    entriesPerBlock = perBlock;
    entryBlocksAhead = blocksAhead;
    return 1;
}

// Returns the byte offset of the plugin's data within the object, or -1 on failure. Anything that
// can fail comes before the entry is linked, so a refused plugin leaves the registry's list and
// size unchanged.
VxInt32 VxPluginRegistryAddPlugin(VxPluginRegistry *registry, VxInt32 size, VxUInt32 pluginId,
                                  VxPluginObjectConstructor constructor,
                                  VxPluginObjectDestructor destructor, VxPluginObjectCopy copy)
{
    if (entryList == nullptr) {
        return -1;
    }
    // Keeps objectSize from growing while an engine is open.
    if (_vxEngineGetOpenCount() != 0) {
        _vxErrorPost(vxMODULE_CORE, VX_E_PLUGINREG);
        return -1;
    }
    // The registry is recorded before an entry exists, so module close can find each entry
    // allocated in bypass mode. If a later check refuses the plugin, the table just holds a
    // registry with nothing to free.
    if (bypassMode() && !tableAdd(registry)) {
        return -1;
    }
    // A duplicate id posts an error but still yields the existing offset; the new size and
    // callbacks are ignored.
    if (VxPluginRegistryEntry *existing = findEntry(registry, pluginId)) {
        _vxErrorPost(vxMODULE_CORE, VX_E_PLUGINREG);
        return existing->offset;
    }
    if (size < 0) {
        return -1;
    }
    // With 8-byte pointers, a plugin of 20 bytes added to an object of 64 gets offset 64 and
    // raises objectSize to 64 + 24 = 88. The entry itself keeps the unrounded 20.
    VxInt32 newSize = registry->objectSize + AlignUp(size, dataAlign);
    // A maxSize of 0 means there is no limit.
    if (registry->maxSize != 0 && registry->maxSize < newSize) {
        return -1;
    }
    auto *entry = static_cast<VxPluginRegistryEntry *>(_vxFreeListEntryAlloc(entryList));
    if (entry == nullptr) {
        return -1;
    }
    entry->offset = registry->objectSize;
    entry->size = size;
    entry->id = pluginId;
    // Stream callbacks start out null, meaning the plugin takes no part in streaming, and are
    // tested before each use.
    entry->streamRead = nullptr;
    entry->streamWrite = nullptr;
    entry->streamGetSize = nullptr;
    entry->postRead = nullptr;
    entry->streamSelect = nullptr;
    entry->constructor = constructor != nullptr ? constructor : defaultConstructor;
    entry->destructor = destructor != nullptr ? destructor : defaultDestructor;
    entry->copy = copy != nullptr ? copy : defaultCopy;
    entry->next = nullptr;
    entry->prev = registry->lastEntry;
    entry->registry = registry;
    // Appending at the tail keeps the list in order of rising offsets, which is also the
    // construction order.
    if (registry->lastEntry != nullptr) {
        registry->lastEntry->next = entry;
    } else {
        registry->firstEntry = entry;
    }
    registry->lastEntry = entry;
    registry->objectSize = newSize;
    return entry->offset;
}

// Sets all three callbacks at once, so a null argument clears an earlier one. The plugin must
// already have been added; an unknown id gives -1.
VxInt32 VxPluginRegistryAddPluginStream(VxPluginRegistry *registry, VxUInt32 pluginId,
                                        VxPluginDataChunkReadCallBack streamRead,
                                        VxPluginDataChunkWriteCallBack streamWrite,
                                        VxPluginDataChunkGetSizeCallBack streamGetSize)
{
    VxPluginRegistryEntry *e = findEntry(registry, pluginId);
    if (e == nullptr) {
        return -1;
    }
    e->streamRead = streamRead;
    e->streamWrite = streamWrite;
    e->streamGetSize = streamGetSize;
    return e->offset;
}

// The callback runs once the whole extension has been read, even for a plugin that had no
// sub-chunk in it.
VxInt32 VxPluginRegistrySetStreamPostReadCallback(VxPluginRegistry *registry, VxUInt32 pluginId,
                                                  VxPluginDataChunkPostReadCallBack postRead)
{
    VxPluginRegistryEntry *e = findEntry(registry, pluginId);
    if (e == nullptr) {
        return -1;
    }
    e->postRead = postRead;
    return e->offset;
}

VxInt32 VxPluginRegistrySetStreamSelectCallback(VxPluginRegistry *registry, VxUInt32 pluginId,
                                                VxPluginDataChunkSelectCallBack streamSelect)
{
    VxPluginRegistryEntry *e = findEntry(registry, pluginId);
    if (e == nullptr) {
        return -1;
    }
    e->streamSelect = streamSelect;
    return e->offset;
}

// Returns -1 for an id that was not added, so test the result before using it to address data.
VxInt32 VxPluginRegistryGetPluginOffset(const VxPluginRegistry *registry, VxUInt32 pluginId)
{
    VxPluginRegistryEntry *e = findEntry(registry, pluginId);
    return e == nullptr ? -1 : e->offset;
}

VxBool VxPluginRegistrySetMaxSize(VxPluginRegistry *registry, VxInt32 extraBytes)
{
    // The limit can only be set while the object still has its base size, before plugin data has
    // been reserved.
    if (registry->objectSize != registry->baseSize) {
        return 0;
    }
    if (registry->maxSize <= 0 || extraBytes < registry->maxSize) {
        // The stored limit covers the whole object: with no earlier limit, a base size of 64 and
        // 32 extra bytes give 96.
        registry->maxSize = registry->objectSize + extraBytes;
    }
    registry->sizeFixed = 1;
    return 1;
}

// Runs the constructors in the order the plugins were added. A null return means the object holds
// no constructed plugin data, so DeInitObject must not be called for it.
const VxPluginRegistry *VxPluginRegistryInitObject(const VxPluginRegistry *registry, void *object)
{
    for (VxPluginRegistryEntry *e = registry->firstEntry; e != nullptr; e = e->next) {
        if (e->constructor(object, e->offset, e->size) == nullptr) {
            // Undo starts at the entry before the failing one, so a constructor that fails must
            // clean up after itself.
            for (VxPluginRegistryEntry *d = e->prev; d != nullptr; d = d->prev) {
                d->destructor(object, d->offset, d->size);
            }
            return nullptr;
        }
    }
    return registry;
}

// Goes from last to first, so a plugin's data is destroyed before that of plugins added earlier.
// Destructor results are ignored.
const VxPluginRegistry *VxPluginRegistryDeInitObject(const VxPluginRegistry *registry, void *object)
{
    for (VxPluginRegistryEntry *e = registry->lastEntry; e != nullptr; e = e->prev) {
        e->destructor(object, e->offset, e->size);
    }
    return registry;
}

// Copy results are ignored, so a plugin can't report failure here. A plugin without a copy
// function leaves dst's slice untouched.
const VxPluginRegistry *VxPluginRegistryCopyObject(const VxPluginRegistry *registry, void *dst,
                                                   const void *src)
{
    for (VxPluginRegistryEntry *e = registry->firstEntry; e != nullptr; e = e->next) {
        e->copy(dst, src, e->offset, e->size);
    }
    return registry;
}

VxInt32 VxPluginRegistryGetExtensionSize(const VxPluginRegistry *registry, const void *object)
{
    VxInt32 total = 0;
    for (VxPluginRegistryEntry *e = registry->firstEntry; e != nullptr; e = e->next) {
        if (e->streamGetSize != nullptr) {
            VxInt32 n = e->streamGetSize(object, e->offset, e->size);
            if (n > 0) {
                // Each sub-chunk costs its payload plus 12 bytes of header: payloads of 20 and 0
                // total 32, since an empty one is left out. The extension chunk's own header isn't
                // counted.
                total += 12 + n;
            }
        }
    }
    return total;
}

// Headers carry their length ahead of the data, so streamGetSize is asked once for the total and
// again before each sub-chunk. It must give the same answer both times. The extension header is
// written even when the total is 0.
const VxPluginRegistry *VxPluginRegistryWriteExtensionChunk(const VxPluginRegistry *registry,
                                                            VxStream *stream, const void *object)
{
    VxInt32 total = VxPluginRegistryGetExtensionSize(registry, object);
    if (VxStreamPutChunkHeader(stream, vxID_EXTENSION, total, vxLIBRARYVERSION, vxLIBRARYBUILD) ==
        nullptr) {
        return nullptr;
    }
    for (VxPluginRegistryEntry *e = registry->firstEntry; e != nullptr; e = e->next) {
        if (e->streamGetSize == nullptr || e->streamWrite == nullptr) {
            continue;
        }
        VxInt32 n = e->streamGetSize(object, e->offset, e->size);
        if (n <= 0) {
            continue;
        }
        // The plugin id doubles as the sub-chunk type, which is how the reader finds the entry
        // again. streamWrite must write exactly the n bytes announced.
        if (VxStreamPutChunkHeader(stream, e->id, n, vxLIBRARYVERSION, vxLIBRARYBUILD) == nullptr ||
            e->streamWrite(stream, n, object, e->offset, e->size) == nullptr) {
            return nullptr;
        }
    }
    return registry;
}

// A failure part way through returns null with the sub-chunks read so far already applied to the
// object.
const VxPluginRegistry *VxPluginRegistryReadExtensionChunk(const VxPluginRegistry *registry,
                                                           VxStream *stream, void *object)
{
    // Sub-chunks must lie inside the extension: a header or payload that
    // overruns what is left is corrupt data, not the next object. A plugin's
    // reader takes its sub-chunk whole.
    VxPayloadReader r;
    if (!VxPayloadReader::Open(stream, vxID_EXTENSION, &r)) {
        return nullptr;
    }
    while (r.Left() != 0) {
        VxPayloadReader sub;
        VxChunkHeaderInfo info;
        if (!r.Next(VxPayloadReader::anyType, &sub, &info)) {
            return nullptr;
        }
        VxPluginRegistryEntry *e = findEntry(registry, info.type);
        // Sub-chunks of unknown plugins, or of plugins without a reader, are passed over, so data
        // written with more plugins registered still loads.
        if (e != nullptr && e->streamRead != nullptr) {
            if (e->streamRead(stream, static_cast<VxInt32>(info.length), object, e->offset,
                              e->size) == nullptr) {
                return nullptr;
            }
        } else if (!sub.Finish()) {
            return nullptr;
        }
    }
    // Post-read callbacks wait until all sub-chunks are in, so they may rely on data read by other
    // plugins.
    for (VxPluginRegistryEntry *e = registry->firstEntry; e != nullptr; e = e->next) {
        if (e->postRead != nullptr && e->postRead(object, e->offset, e->size) == nullptr) {
            return nullptr;
        }
    }
    return registry;
}

// Steps over the sub-chunks without calling any plugin. The registry is only returned to signal
// success.
const VxPluginRegistry *VxPluginRegistrySkipExtensionChunk(const VxPluginRegistry *registry,
                                                           VxStream *stream)
{
    VxPayloadReader r;
    if (!VxPayloadReader::Open(stream, vxID_EXTENSION, &r)) {
        return nullptr;
    }
    while (r.Left() != 0) {
        VxPayloadReader sub;
        if (!r.Next(VxPayloadReader::anyType, &sub) || !sub.Finish()) {
            return nullptr;
        }
    }
    return registry;
}

// Null can mean an unknown id, no select callback or a callback that failed; the caller can't tell
// which.
const VxPluginRegistry *VxPluginRegistryInvokeStreamSelect(const VxPluginRegistry *registry,
                                                           VxUInt32 pluginId, void *object,
                                                           VxUInt32 value)
{
    VxPluginRegistryEntry *e = findEntry(registry, pluginId);
    if (e == nullptr || e->streamSelect == nullptr ||
        e->streamSelect(object, e->offset, e->size, value) == nullptr) {
        return nullptr;
    }
    return registry;
}

// Must succeed before AddPlugin will accept anything, as that function tests entryList.
VxBool _vxPluginRegistryModuleOpen()
{
    entryList = VxFreeListCreatePreallocated(sizeof(VxPluginRegistryEntry), entriesPerBlock,
                                             alignof(VxPluginRegistryEntry), entryBlocksAhead,
                                             &entryListRecord);
    registryTable = nullptr;
    registryCount = 0;
    return entryList != nullptr;
}

VxBool _vxPluginRegistryModuleClose()
{
    if (entryList == nullptr) {
        return 1;
    }
    // The table exists only if bypass mode recorded a registry; its entries are then reached
    // through each registry's own list.
    if (registryTable != nullptr) {
        for (VxInt32 i = 0; i < registryCount; i++) {
            VxPluginRegistryEntry *e = registryTable[i]->firstEntry;
            while (e != nullptr) {
                // The link is read first because the entry is gone after the free.
                VxPluginRegistryEntry *next = e->next;
                _vxFreeListEntryFree(entryList, e);
                e = next;
            }
            // Registries outlive their entries, so the pointers must be cleared for a later open
            // to start from an empty list.
            resetRegistry(registryTable[i]);
        }
        _vxFree(registryTable);
        registryTable = nullptr;
        registryCount = 0;
    } else {
        VxFreeListForAllUsed(entryList, closeEntry, nullptr);
    }
    VxFreeListDestroy(entryList);
    // The null makes a second close a no-op and AddPlugin refuse until the next open.
    entryList = nullptr;
    return 1;
}
