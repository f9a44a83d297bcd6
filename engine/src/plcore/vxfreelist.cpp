#include <cstdlib>
#include <cstring>

#include "plcore/vxengine.h"
#include "plcore/vxmemory.h"
#include "base/container_of.h"

namespace {

VxLLLink globalFreeLists;             // every free list but the list of lists
VxFreeList freeListOfFreeListsRecord; // its static record
VxFreeList *freeListOfFreeLists = nullptr;
VxBool preallocate = 1;

inline VxFreeList *fromGlobalLink(VxLLLink *link)
{
    return ContainerOf<VxFreeList>(link, offsetof(VxFreeList, globalLink));
}

inline VxUInt8 *blockBitmap(VxLLLink *block) { return reinterpret_cast<VxUInt8 *>(block + 1); }

inline VxUInt8 *blockEntries(const VxFreeList *list, VxLLLink *block)
{
    uintptr_t end = reinterpret_cast<uintptr_t>(blockBitmap(block) + list->bitmapBytes);
    uintptr_t a = static_cast<uintptr_t>(list->align);
    return reinterpret_cast<VxUInt8 *>((end + a - 1) / a * a);
}

inline size_t blockBytes(const VxFreeList *list)
{
    return sizeof(VxLLLink) + list->bitmapBytes + size_t(list->perBlock) * list->entryBytes +
           list->align - 1;
}

VxLLLink *newBlock(VxFreeList *list)
{
    auto *block = static_cast<VxLLLink *>(_vxMalloc(blockBytes(list)));
    if (block == nullptr) {
        return nullptr;
    }
    std::memset(blockBitmap(block), 0, list->bitmapBytes);
    _vxLLAddFront(&list->blocks, block);
    return block;
}

bool blockEmpty(const VxFreeList *list, VxLLLink *block)
{
    const VxUInt8 *bitmap = blockBitmap(block);
    for (VxInt32 i = 0; i < list->bitmapBytes; i++) {
        if (bitmap[i] != 0) {
            return false;
        }
    }
    return true;
}

void freeBlocks(VxFreeList *list)
{
    while (!_vxLLEmpty(&list->blocks)) {
        VxLLLink *block = list->blocks.next;
        _vxLLUnlink(block);
        _vxFree(block);
    }
}

void releaseRecord(VxFreeList *list)
{
    if (list->flags & vxFREELISTFLAG_STATIC) {
        return;
    }
    if (list == freeListOfFreeLists || freeListOfFreeLists == nullptr) {
        _vxFree(list);
    } else {
        _vxFreeListEntryFree(freeListOfFreeLists, list);
    }
}

VxInt32 purgeList(VxFreeList *list)
{
    VxLLLink *head = &list->blocks;
    if (_vxLLEmpty(head) || head->next->next == head) {
        return 0;
    }
    VxInt32 freed = 0;
    VxLLLink kept;
    _vxLLInit(&kept);
    while (!_vxLLEmpty(head)) {
        VxLLLink *block = head->next;
        _vxLLUnlink(block);
        if (_vxLLEmpty(head) && _vxLLEmpty(&kept)) {
            // Every block before the last one went: a list keeps its last block.
            _vxLLAddFront(&kept, block);
            break;
        }
        if (blockEmpty(list, block)) {
            _vxFree(block);
            freed++;
        } else {
            _vxLLAddFront(&kept, block);
        }
    }
    // Move the kept blocks back, preserving the order built in `kept`.
    while (!_vxLLEmpty(&kept)) {
        VxLLLink *block = kept.prev;
        _vxLLUnlink(block);
        _vxLLAddFront(head, block);
    }
    return freed * list->entryBytes;
}

} // namespace

VxMemoryInterface *VxOsGetMemoryInterface() { return &ourGlobals.memoryInterface; }

void *_vxMalloc(size_t size) { return ourGlobals.memoryInterface.malloc(size); }
void _vxFree(void *ptr) { ourGlobals.memoryInterface.free(ptr); }
void *_vxRealloc(void *ptr, size_t size) { return ourGlobals.memoryInterface.realloc(ptr, size); }
void *_vxCalloc(size_t count, size_t size)
{
    return ourGlobals.memoryInterface.calloc(count, size);
}

void *_vxFreeListEntryAlloc(VxFreeList *list) { return ourGlobals.freeListEntryAlloc(list); }
VxFreeList *_vxFreeListEntryFree(VxFreeList *list, void *entry)
{
    return ourGlobals.freeListEntryFree(list, entry);
}

VxBool _vxFreeListParamsAllowed()
{
    if (_vxEngineGetOpenCount() != 0) {
        _vxErrorPost(vxMODULE_CORE, VX_E_PLUGINREG);
        return 0;
    }
    return 1;
}

void _vxFreeListSetPreallocation(VxBool on) { preallocate = on; }
VxBool _vxFreeListGetPreallocation() { return preallocate; }

void *_vxFreeListMallocAlloc(VxFreeList *list) { return _vxMalloc(list->entryBytes); }
VxFreeList *_vxFreeListMallocFree(VxFreeList *list, void *entry)
{
    _vxFree(entry);
    return list;
}

VxFreeList *VxFreeListCreate(VxInt32 entrySize, VxInt32 entriesPerBlock, VxInt32 alignment)
{
    return VxFreeListCreatePreallocated(entrySize, entriesPerBlock, alignment, 1, nullptr);
}

VxFreeList *VxFreeListCreatePreallocated(VxInt32 entrySize, VxInt32 entriesPerBlock,
                                         VxInt32 alignment, VxInt32 blocksAhead, VxFreeList *record)
{
    if (alignment <= 0) {
        alignment = 16;
    }
    if (entriesPerBlock <= 0 || entrySize <= 0) {
        return nullptr;
    }
    VxFreeList *list = record;
    VxUInt32 flags = vxFREELISTFLAG_FREEBLOCKS | vxFREELISTFLAG_STATIC;
    if (list == nullptr) {
        flags = vxFREELISTFLAG_FREEBLOCKS;
        list = static_cast<VxFreeList *>(freeListOfFreeLists != nullptr
                                             ? _vxFreeListEntryAlloc(freeListOfFreeLists)
                                             : _vxMalloc(sizeof(VxFreeList)));
        if (list == nullptr) {
            return nullptr;
        }
    }
    list->entryBytes = (entrySize + alignment - 1) / alignment * alignment;
    list->perBlock = entriesPerBlock;
    list->bitmapBytes = (entriesPerBlock + 7) / 8;
    list->align = alignment;
    list->flags = flags;
    _vxLLInit(&list->blocks);
    _vxLLInit(&list->globalLink);

    if (preallocate) {
        for (VxInt32 i = 0; i < blocksAhead; i++) {
            if (newBlock(list) == nullptr) {
                freeBlocks(list);
                releaseRecord(list);
                return nullptr;
            }
        }
    }
    _vxLLAddFront(&globalFreeLists, &list->globalLink);
    return list;
}

VxBool VxFreeListDestroy(VxFreeList *list)
{
    _vxLLUnlink(&list->globalLink);
    freeBlocks(list);
    releaseRecord(list);
    return 1;
}

void *VxFreeListAlloc(VxFreeList *list)
{
    for (VxLLLink *block = list->blocks.next; block != &list->blocks; block = block->next) {
        VxUInt8 *bitmap = blockBitmap(block);
        VxInt32 remaining = list->perBlock;
        for (VxInt32 byte = 0; byte < list->bitmapBytes && remaining > 0; byte++) {
            if (bitmap[byte] == 0xFF) {
                remaining -= 8;
                continue;
            }
            for (VxInt32 bit = 0; bit < 8 && remaining > 0; bit++, remaining--) {
                VxUInt8 mask = static_cast<VxUInt8>(0x80 >> bit);
                if ((bitmap[byte] & mask) == 0) {
                    bitmap[byte] |= mask;
                    return blockEntries(list, block) + size_t(byte * 8 + bit) * list->entryBytes;
                }
            }
        }
    }
    VxLLLink *block = newBlock(list);
    if (block == nullptr) {
        return nullptr;
    }
    blockBitmap(block)[0] = 0x80;
    return blockEntries(list, block);
}

VxFreeList *VxFreeListFree(VxFreeList *list, void *entry)
{
    auto *p = static_cast<VxUInt8 *>(entry);
    for (VxLLLink *block = list->blocks.next; block != &list->blocks; block = block->next) {
        VxUInt8 *bitmapEnd = blockBitmap(block) + list->bitmapBytes;
        if (p < bitmapEnd || p > bitmapEnd + size_t(list->perBlock) * list->entryBytes) {
            continue;
        }
        VxUInt8 *start = blockEntries(list, block);
        if (p < start || size_t(p - start) / list->entryBytes >= size_t(list->perBlock)) {
            continue;
        }
        size_t index = size_t(p - start) / list->entryBytes;
        blockBitmap(block)[index / 8] &= static_cast<VxUInt8>(~(0x80 >> (index % 8)));
        if ((list->flags & vxFREELISTFLAG_FREEBLOCKS) && blockEmpty(list, block) &&
            !(block->next == &list->blocks && block->prev == &list->blocks)) {
            _vxLLUnlink(block);
            _vxFree(block);
        }
        return list;
    }
    return nullptr;
}

VxInt32 VxFreeListPurge(VxFreeList *list) { return purgeList(list); }

VxInt32 VxFreeListPurgeAll()
{
    VxInt32 total = 0;
    for (VxLLLink *l = globalFreeLists.next; l != &globalFreeLists; l = l->next) {
        total += purgeList(fromGlobalLink(l));
    }
    return total;
}

VxFreeList *VxFreeListForAllUsed(VxFreeList *list, VxFreeListCallBack callback, void *data)
{
    VxLLLink *block = list->blocks.next;
    while (block != &list->blocks) {
        VxLLLink *next = block->next;
        auto *copy = static_cast<VxUInt8 *>(_vxMalloc(list->bitmapBytes));
        if (copy == nullptr) {
            return nullptr;
        }
        std::memcpy(copy, blockBitmap(block), list->bitmapBytes);
        VxUInt8 *entries = blockEntries(list, block);
        for (VxInt32 i = 0; i < list->perBlock; i++) {
            if (copy[i / 8] & (0x80 >> (i % 8))) {
                callback(entries + size_t(i) * list->entryBytes, data);
            }
        }
        _vxFree(copy);
        block = next;
    }
    return list;
}

void VxFreeListSetFlags(VxFreeList *list, VxUInt32 flags)
{
    list->flags |= flags & ~vxFREELISTFLAG_STATIC;
}

VxUInt32 VxFreeListGetFlags(const VxFreeList *list) { return list->flags; }

namespace {
void *defaultCalloc(size_t count, size_t size)
{
    size_t bytes = count * size;
    if (size != 0 && bytes / size != count) {
        return nullptr;
    }
    void *p = std::malloc(bytes);
    if (p != nullptr) {
        std::memset(p, 0, bytes);
    }
    return p;
}
} // namespace

VxBool _vxMemoryModuleOpen(const VxMemoryInterface *memoryInterface)
{
    if (memoryInterface != nullptr) {
        ourGlobals.memoryInterface = *memoryInterface;
    } else {
        ourGlobals.memoryInterface.malloc = std::malloc;
        ourGlobals.memoryInterface.free = std::free;
        ourGlobals.memoryInterface.realloc = std::realloc;
        ourGlobals.memoryInterface.calloc = defaultCalloc;
    }
    _vxLLInit(&globalFreeLists);
    freeListOfFreeLists = nullptr;
    VxFreeList *lists =
        VxFreeListCreatePreallocated(sizeof(VxFreeList), 16, 16, 0, &freeListOfFreeListsRecord);
    if (lists == nullptr) {
        return 0;
    }
    _vxLLUnlink(&lists->globalLink);
    freeListOfFreeLists = lists;
    return 1;
}

void _vxMemoryModuleClose()
{
    while (!_vxLLEmpty(&globalFreeLists)) {
        VxFreeListDestroy(fromGlobalLink(globalFreeLists.next));
    }
    if (freeListOfFreeLists != nullptr) {
        VxFreeList *lists = freeListOfFreeLists;
        freeListOfFreeLists = nullptr;
        freeBlocks(lists);
    }
}
