/*
 * Caches resource entries in an arena of fixed size and evicts the least recently used when space
 * runs out. Entries allocated or used in this frame sit on the current list and the rest on the
 * older list, both with the most recent at the front. VxResourcesEndFrame folds the current list
 * into the older one. Allocation evicts from the tail of the older list before touching the
 * current one. The state lives in a block inside the engine's globals and is reachable only while
 * the module is open.
 */
#include "plcore/vxresource.h"

#include "plcore/vxengine.h"

namespace {

VxInt32 resourcesBlockOffset = -1;
VxInt32 resourcesModuleOpens = 0;

// Null while the module is closed, which callers use as their test for that.
_VxResourcesModuleBlock *block()
{
    return resourcesModuleOpens > 0
               ? _vxEngineBlockAs<_VxResourcesModuleBlock>(resourcesBlockOffset)
               : nullptr;
}

// Entries are linked through their first two fields.
inline VxLLLink *linkOf(VxResEntry *e) { return reinterpret_cast<VxLLLink *>(e); }
inline VxResEntry *entryOf(VxLLLink *l) { return reinterpret_cast<VxResEntry *>(l); }
static_assert(offsetof(VxResEntry, next) == offsetof(VxLLLink, next));
static_assert(offsetof(VxResEntry, prev) == offsetof(VxLLLink, prev));

VxResHeap *heapOf(_VxResourcesModuleBlock *b) { return static_cast<VxResHeap *>(b->arena); }

// The order matters: onDestroy sees the entry intact and its owner slot still set, then the slot
// is cleared, and the memory goes last.
void releaseEntry(_VxResourcesModuleBlock *b, VxResEntry *entry)
{
    if (entry->onDestroy != nullptr) {
        entry->onDestroy(entry);
    }
    if (entry->ownerSlot != nullptr) {
        *entry->ownerSlot = nullptr;
    }
    // A null next marks an entry that is on no list and so not in the arena; it goes back to the
    // general allocator. b isn't touched on this path and may be null.
    if (entry->next == nullptr) {
        _vxFree(entry);
        return;
    }
    _vxLLUnlink(linkOf(entry));
    b->usedBytes -= entry->size;
    _vxResHeapFree(entry);
}

void emptyList(_VxResourcesModuleBlock *b, VxLLLink *list)
{
    // Takes the front entry afresh each time, since releasing it unlinks it.
    while (!_vxLLEmpty(list)) {
        releaseEntry(b, entryOf(list->next));
    }
}

// A size of 0 is valid and means no arena. b->arena is set only once the heap is ready, so it
// stays null on failure.
bool setUpArena(_VxResourcesModuleBlock *b, VxInt32 size)
{
    b->arena = nullptr;
    if (size == 0) {
        return true;
    }
    void *buffer = _vxMalloc(size_t(size));
    if (buffer == nullptr) {
        _vxErrorPost(vxMODULE_CORE, VX_E_NOMEM);
        return false;
    }
    if (!_vxResHeapInit(buffer, static_cast<VxUInt32>(size))) {
        _vxFree(buffer);
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_ARENA);
        return false;
    }
    b->arena = buffer;
    return true;
}

} // namespace

VxResEntry *VxResourcesAllocEntry(void *owner, VxResEntry **ownerSlot, VxInt32 size,
                                  VxResEntryDestroyNotify onDestroy)
{
    _VxResourcesModuleBlock *b = block();
    if (b == nullptr || b->arena == nullptr || size < 0) {
        if (ownerSlot != nullptr) {
            *ownerSlot = nullptr;
        }
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_ARENA);
        return nullptr;
    }
    // Each pass evicts one entry and tries again, until the request fits or both lists are empty.
    // A request larger than the arena therefore flushes the whole cache before it fails.
    for (;;) {
        auto *entry = static_cast<VxResEntry *>(
            _vxResHeapAlloc(heapOf(b), static_cast<VxUInt32>(sizeof(VxResEntry) + size_t(size))));
        if (entry != nullptr) {
            entry->size = size;
            entry->owner = owner;
            entry->ownerSlot = ownerSlot;
            entry->onDestroy = onDestroy;
            // New entries go to the front, which leaves the least recently used at the tail for
            // eviction.
            _vxLLAddFront(b->currentList, linkOf(entry));
            b->usedBytes += size;
            if (ownerSlot != nullptr) {
                *ownerSlot = entry;
            }
            return entry;
        }
        VxResEntry *victim = nullptr;
        if (!_vxLLEmpty(b->olderList)) {
            victim = entryOf(b->olderList->prev);
        } else if (!_vxLLEmpty(b->currentList)) {
            victim = entryOf(b->currentList->prev);
            // Remembers demand that no longer shows in the list: with 60 bytes still current and
            // 40 evicted, VxResourcesGetArenaUsage reports 100.
            b->evictedThisFrame += victim->size;
        } else {
            if (ownerSlot != nullptr) {
                *ownerSlot = nullptr;
            }
            _vxErrorPost(vxMODULE_CORE, VX_ECORE_ARENA);
            return nullptr;
        }
        releaseEntry(b, victim);
    }
}

VxBool VxResourcesFreeEntry(VxResEntry *entry)
{
    _VxResourcesModuleBlock *b = block();
    // An entry on a list needs the open module to be released; an unlinked one can be freed at any
    // time.
    if (entry->next != nullptr && b == nullptr) {
        return 0;
    }
    releaseEntry(b, entry);
    return 1;
}

VxBool VxResourcesEmptyArena()
{
    _VxResourcesModuleBlock *b = block();
    if (b == nullptr) {
        return 1;
    }
    // Clears both lists by their fixed names, as either may currently be the older one.
    emptyList(b, &b->listA);
    emptyList(b, &b->listB);
    b->evictedThisFrame = 0;
    return 1;
}

void VxResourcesEndFrame()
{
    _VxResourcesModuleBlock *b = block();
    if (b == nullptr) {
        return;
    }
    VxLLLink *older = b->olderList;
    VxLLLink *current = b->currentList;
    // Older entries follow the current ones; the emptied list becomes current.
    if (!_vxLLEmpty(older)) {
        // The ends are saved before relinking. Current C1 C2 and older O1 O2 become C1 C2 O1 O2,
        // so the older entries stay nearest the eviction end.
        VxLLLink *first = older->next;
        VxLLLink *last = older->prev;
        first->prev = current->prev;
        current->prev->next = first;
        last->next = current;
        current->prev = last;
        // Resets only the list head; its entries now hang on the other list.
        _vxLLInit(older);
    }
    b->olderList = current;
    b->currentList = older;
    b->evictedThisFrame = 0;
}

// Before the module opens this is the size it will be opened with.
VxInt32 VxResourcesGetArenaSize()
{
    _VxResourcesModuleBlock *b = block();
    return b == nullptr ? ourGlobals.resourceArenaSize : b->arenaSize;
}

// Measures what this frame needed, not what the arena holds: entries on the older list are left
// out, and those evicted from the current list are included.
VxInt32 VxResourcesGetArenaUsage()
{
    _VxResourcesModuleBlock *b = block();
    if (b == nullptr) {
        return 0;
    }
    VxInt32 usage = b->evictedThisFrame;
    for (VxLLLink *l = b->currentList->next; l != b->currentList; l = l->next) {
        usage += entryOf(l)->size;
    }
    return usage;
}

// Before opening, this only stores the size for later. Afterwards it destroys all entries in the
// arena, clearing their owner slots, even if the size is unchanged.
VxBool VxResourcesSetArenaSize(VxInt32 size)
{
    _VxResourcesModuleBlock *b = block();
    if (b == nullptr) {
        ourGlobals.resourceArenaSize = size;
        return 1;
    }
    b->arenaSize = size;
    // Has to come before the arena is freed, because the entries and their links live inside it.
    VxResourcesEmptyArena();
    if (b->arena != nullptr) {
        _vxFree(b->arena);
        b->arena = nullptr;
    }
    if (!setUpArena(b, size)) {
        if (b->arena == nullptr) {
            // The module stays open without an arena, so allocations fail until a later call
            // succeeds.
            b->arenaSize = 0;
        }
        return 0;
    }
    return 1;
}

void *_vxResourcesModuleOpen(void *globals, VxInt32 offset, VxInt32)
{
    auto *b = static_cast<_VxResourcesModuleBlock *>(_vxEngineBlock(globals, offset));
    b->arenaSize = ourGlobals.resourceArenaSize;
    // Failing here leaves the open count untouched, so block() won't hand out this half-prepared
    // state.
    if (!setUpArena(b, b->arenaSize)) {
        return nullptr;
    }
    _vxLLInit(&b->listA);
    _vxLLInit(&b->listB);
    b->olderList = &b->listA;
    b->currentList = &b->listB;
    b->usedBytes = 0;
    b->evictedThisFrame = 0;
    resourcesBlockOffset = offset;
    resourcesModuleOpens++;
    return globals;
}

void *_vxResourcesModuleClose(void *globals, VxInt32 offset, VxInt32)
{
    auto *b = static_cast<_VxResourcesModuleBlock *>(_vxEngineBlock(globals, offset));
    // Must precede the decrement, because it finds its state through block(), which gives null
    // once the count reaches 0.
    VxResourcesEmptyArena();
    if (b->arena != nullptr) {
        _vxFree(b->arena);
        b->arena = nullptr;
    }
    resourcesModuleOpens--;
    return globals;
}

// Moves an entry to the front of the current list, making it the last candidate for eviction.
// Entries outside the arena have a null next and are ignored.
void _vxResourcesUseEntry(VxResEntry *entry)
{
    _VxResourcesModuleBlock *b = block();
    if (b == nullptr || entry == nullptr || entry->next == nullptr) {
        return;
    }
    _vxLLUnlink(linkOf(entry));
    _vxLLAddFront(b->currentList, linkOf(entry));
}
