// The resource arena (rebuildable per-frame data with oldest-first
// eviction) and the best-fit heap inside it.
#pragma once

#include "plcore/vxtypes.h"

struct VxResEntry;
typedef void (*VxResEntryDestroyNotify)(VxResEntry *entry);

struct VxResEntry {
    VxResEntry *next; // null: the entry lies outside the arena
    VxResEntry *prev;
    VxInt32 size;
    void *owner;
    VxResEntry **ownerSlot;
    VxResEntryDestroyNotify onDestroy;
};

// Entry data follows the header.
inline void *VxResEntryGetData(VxResEntry *entry) { return entry + 1; }

VxResEntry *VxResourcesAllocEntry(void *owner, VxResEntry **ownerSlot, VxInt32 size,
                                  VxResEntryDestroyNotify onDestroy);
VxBool VxResourcesFreeEntry(VxResEntry *entry);
VxBool VxResourcesEmptyArena();
// Marks an arena entry as used this frame: it moves to the head of the
// frame's list and so is the last to be evicted. Entries outside the arena
// are left alone.
void _vxResourcesUseEntry(VxResEntry *entry);
void VxResourcesEndFrame();
VxInt32 VxResourcesGetArenaSize();
VxInt32 VxResourcesGetArenaUsage();
VxBool VxResourcesSetArenaSize(VxInt32 size);

// Module block in the engine globals.
struct _VxResourcesModuleBlock {
    VxInt32 arenaSize;
    VxInt32 usedBytes;
    VxInt32 evictedThisFrame;
    void *arena;
    VxLLLink listA;
    VxLLLink listB;
    VxLLLink *olderList;
    VxLLLink *currentList;
};

void *_vxResourcesModuleOpen(void *globals, VxInt32 offset, VxInt32 size);
void *_vxResourcesModuleClose(void *globals, VxInt32 offset, VxInt32 size);

// Resource heap.
struct VxResHeapBlock;
struct VxResHeap {
    VxResHeapBlock *firstBlock;
    VxResHeapBlock *firstFree;
};

constexpr VxUInt32 vxRESHEAPFLAG_INUSE = 0x1;

struct VxResHeapBlock {
    VxResHeap *heap;
    VxResHeapBlock *next;
    VxResHeapBlock *prev;
    VxUInt32 size; // payload bytes, a multiple of 32
    VxUInt32 flags;
#if UINTPTR_MAX == 0xFFFFFFFFu
    VxUInt32 pad[3];
#endif
};
static_assert(sizeof(VxResHeapBlock) == 32);

VxBool _vxResHeapInit(void *buffer, VxUInt32 size);
void *_vxResHeapAlloc(VxResHeap *heap, VxUInt32 size);
void *_vxResHeapCalloc(VxResHeap *heap, VxUInt32 count, VxUInt32 size);
void *_vxResHeapRealloc(void *payload, VxUInt32 size);
void _vxResHeapFree(void *payload);
VxBool _vxResHeapGetStats(VxResHeap *heap, VxUInt32 *usedTotal, VxUInt32 *freeTotal,
                          VxUInt32 *largestUsed, VxUInt32 *largestFree, VxUInt32 *smallestUsed,
                          VxUInt32 *smallestFree);
VxBool _vxResHeapClose(VxResHeap *heap);
