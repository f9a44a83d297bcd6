// VXA's memory layer: free lists, heaps and pointer lists.
#include "vxa_memory.h"

#include <cstring>

#include "vxa_globals.h"
#include "base/align.h"
#include "base/container_of.h"

namespace VXA_NAMESPACE {

// ---- links

void VxaLinkInit(VxaLink* head) { head->next = head->prev = head; }
// Also works on a lone head: at->next is then the head itself, so both of its links end up at the
// node. at->next must be read before it is overwritten.
void VxaLinkInsertAfter(VxaLink* at, VxaLink* node) {
    node->prev = at;
    node->next = at->next;
    at->next->prev = node;
    at->next = node;
}
void VxaLinkInsertBefore(VxaLink* at, VxaLink* node) { VxaLinkInsertAfter(at->prev, node); }
// The node is left linked to itself, so removing it a second time changes nothing.
void VxaLinkRemove(VxaLink* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = node->prev = node;
}
bool VxaLinkEmpty(const VxaLink* head) { return head->next == head; }

// The head stores its own address, so a record holding one must not be moved or copied once
// initialised.
void VxaLink32Init(VxaLink32* head) { head->next = head->prev = ToAddr(head); }
void VxaLink32InsertAfter(VxaLink32* at, VxaLink32* node) {
    VxaLink32* after = VxaLink32Next(at);
    node->prev = ToAddr(at);
    node->next = ToAddr(after);
    after->prev = ToAddr(node);
    at->next = ToAddr(node);
}
void VxaLink32Remove(VxaLink32* node) {
    FromAddr<VxaLink32>(node->prev)->next = node->next;
    FromAddr<VxaLink32>(node->next)->prev = node->prev;
    node->next = node->prev = ToAddr(node);
}

namespace {

// The next multiple of `a`: the alignments of free lists and heaps are
// the caller's and need not be powers of two.
uint32_t RoundUpTo(uint32_t v, uint32_t a) { return a <= 1 ? v : (v + a - 1) / a * a; }

}  // namespace

// The installed routine is looked up on each call. malloc and free have to be installed as a pair
// before the first allocation, or a block from one allocator would be handed to the other.
void* _vxaMalloc(size_t size) {
    const VxaMemoryFuncs& m = ourGlobals.memory;
    return m.malloc ? m.malloc(size) : VxaKernelMalloc(size);
}
void _vxaFree(void* p) {
    const VxaMemoryFuncs& m = ourGlobals.memory;
    if (m.free)
        m.free(p);
    else
        VxaKernelFree(p);
}

// The word just below the returned address keeps the real start for _vxaFreeAligned. The + 1
// forces a gap even when the start is already aligned: 0x1000 gives 0x1010, and 0x100C also gives
// 0x1010 with the word at 0x100C. The allocator must return addresses aligned to 4 for that word
// to fit.
void* _vxaMallocAligned(size_t size) {
    auto* start = static_cast<uint8_t*>(_vxaMalloc(size + 16));
    if (!start) return nullptr;
    uint8_t* p = FromAddr<uint8_t>(AlignUp(ToAddr(start) + 1, 16));
    reinterpret_cast<uint32_t*>(p)[-1] = ToAddr(start);
    return p;
}
void _vxaFreeAligned(void* p) {
    if (p) _vxaFree(FromAddr<void>(static_cast<uint32_t*>(p)[-1]));
}

// ---- free lists

namespace {

constexpr uint32_t kFreeListFromMalloc = 0x80000000u;  // record made before the master list

VxaLink _freeListList;
VxaFreeList _masterFreeListRecord;
VxaFreeList* _masterFreeList = nullptr;

uint8_t* Bitmap(VxaLink32* block) { return reinterpret_cast<uint8_t*>(block + 1); }
// A block is laid out as link, bitmap, padding, entries. With a block at 0x1000, a 2-byte bitmap
// at 0x1008 and alignment 16, the entries start at 0x1010. BlockBytes adds one whole alignment to
// cover the padding wherever the block lands.
uint8_t* Entries(const VxaFreeList* l, VxaLink32* block) {
    return FromAddr<uint8_t>(RoundUpTo(ToAddr(Bitmap(block) + l->bitmapBytes), l->alignment));
}
size_t BlockBytes(const VxaFreeList* l) {
    return size_t(l->alignment) + l->bitmapBytes + 8 + size_t(l->entriesPerBlock) * l->entrySize;
}

VxaLink32* NewBlock(VxaFreeList* l) {
    auto* b = static_cast<VxaLink32*>(_vxaMalloc(BlockBytes(l)));
    if (!b) return nullptr;
    // Only the bitmap is cleared; entries keep whatever the allocator left in them.
    memset(Bitmap(b), 0, l->bitmapBytes);
    VxaLink32InsertAfter(&l->blocks, b);
    return b;
}

// Frees blocks whether or not their entries are in use, so pointers still held into the list
// become invalid.
void ReleaseBlocks(VxaFreeList* l) {
    while (l->blocks.next != ToAddr(&l->blocks)) {
        VxaLink32* b = VxaLink32Next(&l->blocks);
        VxaLink32Remove(b);
        _vxaFree(b);
    }
}

// Sends the record back where it came from: the caller's is left alone, one made by _vxaMalloc is
// freed, and the others return to the master list.
void ReleaseRecord(VxaFreeList* l) {
    if (l->flags & kVxaFreeListOwnRecord) return;
    if ((l->flags & kFreeListFromMalloc) || l == _masterFreeList || !_masterFreeList)
        _vxaFree(l);
    else
        VxaFreeListFree(_masterFreeList, l);
}

}  // namespace

VxaFreeList* VxaFreeListCreate(uint32_t entrySize, uint32_t entriesPerBlock, uint32_t alignment,
                               uint32_t preallocatedBlocks, VxaFreeList* record) {
    if (alignment == 0) alignment = 1;
    VxaFreeList* l = record;
    uint32_t flags = kVxaFreeListOwnRecord | kVxaFreeListMayRelease;
    if (!l) {
        flags = kVxaFreeListMayRelease;
        if (_masterFreeList) {
            l = static_cast<VxaFreeList*>(VxaFreeListAlloc(_masterFreeList));
        } else {
            l = static_cast<VxaFreeList*>(_vxaMalloc(sizeof(VxaFreeList)));
            flags |= kFreeListFromMalloc;
        }
        if (!l) return nullptr;
    }
    l->flags = flags;
    l->alignment = alignment;
    // Rounding the size keeps every entry aligned, not just the first: 20 bytes at alignment 16
    // take 32.
    l->entrySize = RoundUpTo(entrySize, alignment);
    l->entriesPerBlock = entriesPerBlock;
    l->bitmapBytes = (entriesPerBlock + 7) / 8;
    VxaLink32Init(&l->blocks);
    VxaLinkInit(&l->global);
    for (uint32_t i = 0; i < preallocatedBlocks; ++i) {
        if (!NewBlock(l)) {
            // The list is not yet in _freeListList here, so blocks and record are dropped without
            // unlinking.
            _VxaFreeListFree(l);
            return nullptr;
        }
    }
    VxaLinkInsertAfter(&_freeListList, &l->global);
    return l;
}

// Takes the first clear bit, blocks front to back and bits from the top down, and adds a block
// when all are full. `left` keeps the spare bits of the last byte from being handed out: 20
// entries use 3 bytes, but only 4 bits of the third. The entry is not cleared.
void* VxaFreeListAlloc(VxaFreeList* l) {
    for (VxaLink32* b = VxaLink32Next(&l->blocks); b != &l->blocks; b = VxaLink32Next(b)) {
        uint8_t* bits = Bitmap(b);
        uint32_t left = l->entriesPerBlock;
        for (uint32_t i = 0; i < l->bitmapBytes && left; ++i) {
            if (bits[i] == 0xFF) {
                left = left > 8 ? left - 8 : 0;
                continue;
            }
            for (uint32_t bit = 0; bit < 8 && left; ++bit, --left) {
                uint8_t mask = uint8_t(0x80u >> bit);
                if (bits[i] & mask) continue;
                bits[i] |= mask;
                // Bit 2 of byte 1, for example, is entry 10.
                return Entries(l, b) + size_t(i * 8 + bit) * l->entrySize;
            }
        }
    }
    VxaLink32* b = NewBlock(l);
    if (!b) return nullptr;
    Bitmap(b)[0] = 0x80;
    return Entries(l, b);
}

// The owning block is found by address range, and a pointer inside an entry counts as that entry.
// A pointer outside every block is ignored.
void VxaFreeListFree(VxaFreeList* l, void* entry) {
    auto* e = static_cast<uint8_t*>(entry);
    for (VxaLink32* b = VxaLink32Next(&l->blocks); b != &l->blocks; b = VxaLink32Next(b)) {
        // The index counts from the first entry, past the alignment padding
        // that follows the bitmap.
        uint8_t* start = Entries(l, b);
        uint8_t* end = start + size_t(l->entriesPerBlock) * l->entrySize;
        if (e < start || e >= end) continue;
        uint32_t index = uint32_t(e - start) / l->entrySize;
        uint8_t* bits = Bitmap(b);
        bits[index / 8] &= uint8_t(~(0x80u >> (index % 8)));
        // Must be worked out before the removal, which links the block to itself and would hide
        // its neighbours.
        bool only = b->next == ToAddr(&l->blocks) && b->prev == ToAddr(&l->blocks);
        VxaLink32Remove(b);
        bool empty = true;
        for (uint32_t i = 0; i < l->bitmapBytes; ++i) empty = empty && bits[i] == 0;
        // The last block is kept even when empty, which spares a malloc on the next allocation. A
        // kept block moves to the front, so the slot just freed is searched first.
        if (only || !(l->flags & kVxaFreeListMayRelease) || !empty)
            VxaLink32InsertAfter(&l->blocks, b);
        else
            _vxaFree(b);
        return;
    }
}

// Does not unlink the list from _freeListList; VxaFreeListDestroy does that first. Blocks go
// before the record because the record holds their list head.
void _VxaFreeListFree(VxaFreeList* l) {
    ReleaseBlocks(l);
    ReleaseRecord(l);
}

void VxaFreeListDestroy(VxaFreeList* l) {
    if (!l) return;
    VxaLinkRemove(&l->global);
    _VxaFreeListFree(l);
}

uint32_t VxaFreeListBlockCount(const VxaFreeList* l) {
    uint32_t n = 0;
    for (uint32_t a = l->blocks.next; a != ToAddr(&l->blocks); a = FromAddr<VxaLink32>(a)->next) ++n;
    return n;
}

// Index 0 is the front block, the one added or freed into last; an index past the end gives null.
const uint8_t* VxaFreeListBlockBitmap(const VxaFreeList* l, uint32_t index) {
    uint32_t a = l->blocks.next;
    for (; a != ToAddr(&l->blocks) && index; --index) a = FromAddr<VxaLink32>(a)->next;
    return a == ToAddr(&l->blocks) ? nullptr : Bitmap(FromAddr<VxaLink32>(a));
}

int _vxaFreeListModuleOpen() {
    VxaLinkInit(&_freeListList);
    _masterFreeList = nullptr;
    // _freeListList has to be initialised first, since creation links the new list into it. The
    // static record means the master needs no list to allocate itself from.
    VxaFreeList* m = VxaFreeListCreate(sizeof(VxaFreeList), 16, 16, 0, &_masterFreeListRecord);
    if (!m) return 0;
    VxaLinkRemove(&m->global);  // the master is not one of the listed lists
    _masterFreeList = m;
    return 1;
}

int _vxaFreeListModuleClose() {
    // The other lists go first because their records may lie in the master's blocks. This also
    // destroys the lists behind heaps and pointer lists, so those modules must be closed before
    // this one.
    while (!VxaLinkEmpty(&_freeListList)) {
        VxaLink* g = _freeListList.next;
        VxaFreeListDestroy(ContainerOf<VxaFreeList>(g, offsetof(VxaFreeList, global)));
    }
    if (_masterFreeList) {
        VxaFreeList* m = _masterFreeList;
        ReleaseBlocks(m);
        _masterFreeList = nullptr;
    }
    return 1;
}

// ---- heaps

namespace {

VxaLink _heapList;
VxaFreeList* _heapRecords = nullptr;

VxaHeapChunk* Chunk(uint32_t a) { return FromAddr<VxaHeapChunk>(a); }
// A zero-sized chunk right behind the block header. It is never handed out, so the chunk list is
// never empty and each real chunk has a predecessor.
VxaHeapChunk* Sentinel(const VxaHeapBlock* b) { return Chunk(ToAddr(b) + sizeof(VxaHeapBlock)); }
VxaHeapBlock* BlockOf(VxaLink32* l) { return reinterpret_cast<VxaHeapBlock*>(l); }
VxaHeap* HeapOf(VxaLink* g) { return ContainerOf<VxaHeap>(g, offsetof(VxaHeap, global)); }

}  // namespace

VxaHeapBlock* VxaHeapBlockCreate(uint32_t size) {
    if (size < sizeof(VxaHeapBlock) + sizeof(VxaHeapChunk)) return nullptr;
    auto* b = static_cast<VxaHeapBlock*>(_vxaMalloc(size));
    if (!b) return nullptr;
    b->link.next = b->link.prev = ToAddr(b);
    b->end = ToAddr(b) + size;
    VxaHeapChunk* s = Sentinel(b);
    b->firstChunk = ToAddr(s);
    *s = VxaHeapChunk{b->end, 0, 0};
    return b;
}

void VxaHeapBlockDestroy(VxaHeapBlock* b) { _vxaFree(b); }

// First fit over chunks kept in address order. Free space has no record of its own: it is the gap
// between the end of one chunk's data and the next chunk, or the block's end.
void* VxaHeapBlockAlloc(VxaHeapBlock* b, uint32_t size, uint32_t alignment) {
    if (alignment == 0) alignment = 1;
    for (uint32_t a = b->firstChunk; a != b->end; a = Chunk(a)->next) {
        VxaHeapChunk* c = Chunk(a);
        uint64_t dataEnd = uint64_t(a) + sizeof(VxaHeapChunk) + c->size;
        if (uint64_t(c->next) - dataEnd < uint64_t(size) + sizeof(VxaHeapChunk)) continue;
        // The data address is aligned and the header sits directly below it. With a 12-byte
        // header, alignment 16 and a gap starting at 0x1018, the data goes to 0x1030 and the
        // header to 0x1024.
        uint64_t header =
            RoundUpTo(uint32_t(dataEnd + sizeof(VxaHeapChunk)), alignment) - sizeof(VxaHeapChunk);
        // Rounding up can push the data past the gap, so the fit is tested again. The sums are
        // 64-bit so that a huge size cannot wrap.
        if (header + sizeof(VxaHeapChunk) + size > c->next) continue;
        VxaHeapChunk* n = Chunk(uint32_t(header));
        n->next = c->next;
        n->prev = a;
        n->size = size;
        // The block's end is an address, not a chunk, so it must not be written through.
        if (c->next != b->end) Chunk(c->next)->prev = uint32_t(header);
        c->next = uint32_t(header);
        return FromAddr<void>(uint32_t(header + sizeof(VxaHeapChunk)));
    }
    return nullptr;
}

// Unlinking the chunk is enough to merge its space with the gaps on both sides. The search starts
// after the sentinel and needs the exact data address; any other pointer is ignored.
void VxaHeapBlockFree(VxaHeapBlock* b, void* p) {
    const uint32_t data = ToAddr(p);
    for (uint32_t a = Chunk(b->firstChunk)->next; a != b->end; a = Chunk(a)->next) {
        if (a + sizeof(VxaHeapChunk) != data) continue;
        VxaHeapChunk* c = Chunk(a);
        Chunk(c->prev)->next = c->next;
        if (c->next != b->end) Chunk(c->next)->prev = c->prev;
        return;
    }
}

int VxaHeapBlockIsEmpty(const VxaHeapBlock* b) { return Sentinel(b)->next == b->end ? 1 : 0; }

VxaHeapBlock* _VxaHeapAddBlock(VxaHeap* h) {
    VxaHeapBlock* b = VxaHeapBlockCreate(h->blockSize);
    if (b) VxaLink32InsertAfter(&h->blocks, &b->link);
    return b;
}

// Tries the existing blocks front to back, then a fresh one; null if no block can be made or the
// size does not fit in it.
void* VxaHeapAlloc(VxaHeap* h, uint32_t size) {
    for (VxaLink32* l = VxaLink32Next(&h->blocks); l != &h->blocks; l = VxaLink32Next(l))
        if (void* p = VxaHeapBlockAlloc(BlockOf(l), size, h->alignment)) return p;
    VxaHeapBlock* b = _VxaHeapAddBlock(h);
    return b ? VxaHeapBlockAlloc(b, size, h->alignment) : nullptr;
}

void VxaHeapFree(VxaHeap* h, void* p) {
    const uint32_t a = ToAddr(p);
    for (VxaLink32* l = VxaLink32Next(&h->blocks); l != &h->blocks; l = VxaLink32Next(l)) {
        const uint32_t start = ToAddr(l);
        if (!(start < a && a < start + h->blockSize)) continue;
        VxaHeapBlock* b = BlockOf(l);
        VxaHeapBlockFree(b, p);
        if (VxaHeapBlockIsEmpty(b)) {
            // Read before the removal resets the links. As with free lists, one empty block is
            // kept and the others are freed.
            bool last = l->next == ToAddr(&h->blocks) && l->prev == ToAddr(&h->blocks);
            VxaLink32Remove(l);
            if (last)
                VxaLink32InsertAfter(&h->blocks, l);
            else
                VxaHeapBlockDestroy(b);
        }
        return;
    }
}

void _VxaHeapFree(VxaHeap* h) {
    if (!(h->flags & 1) && _heapRecords) VxaFreeListFree(_heapRecords, h);
}

// The heap module must be open even when the caller supplies the record, since the heap is linked
// into _heapList.
VxaHeap* VxaHeapCreate(uint32_t entrySize, uint32_t entriesPerBlock, uint32_t alignment,
                       uint32_t preallocatedBlocks, VxaHeap* record) {
    VxaHeap* h = record;
    if (!h) {
        if (!_heapRecords) return nullptr;
        h = static_cast<VxaHeap*>(VxaFreeListAlloc(_heapRecords));
        if (!h) return nullptr;
        h->flags = 0;
    } else {
        h->flags = 1;
    }
    if (alignment == 0) alignment = 1;
    // Computed in 64 bits so that large counts are rejected below instead of wrapping. 10 entries
    // of 100 bytes at alignment 16 give 16 + 10 * 112 + 28 = 1164.
    uint64_t blockSize = uint64_t(alignment) + uint64_t(entriesPerBlock) * (uint64_t(entrySize) + 12) + 28;
    if (blockSize > 0x7FFFFFFFu) {
        _VxaHeapFree(h);
        return nullptr;
    }
    h->blockSize = uint32_t(blockSize);
    h->alignment = alignment;
    VxaLink32Init(&h->blocks);
    VxaLinkInsertAfter(&_heapList, &h->global);
    for (uint32_t i = 0; i < preallocatedBlocks; ++i) {
        if (!_VxaHeapAddBlock(h)) {
            // The heap is in _heapList by now, so it needs the full destroy; the size failure
            // above only had a record to return.
            VxaHeapDestroy(h);
            return nullptr;
        }
    }
    return h;
}

// Live allocations are freed with their blocks. The record goes last, since it holds the block
// list.
void VxaHeapDestroy(VxaHeap* h) {
    if (!h) return;
    while (h->blocks.next != ToAddr(&h->blocks)) {
        VxaLink32* l = VxaLink32Next(&h->blocks);
        VxaLink32Remove(l);
        VxaHeapBlockDestroy(BlockOf(l));
    }
    VxaLinkRemove(&h->global);
    _VxaHeapFree(h);
}

uint32_t VxaHeapBlockCount(const VxaHeap* h) {
    uint32_t n = 0;
    for (uint32_t a = h->blocks.next; a != ToAddr(&h->blocks); a = FromAddr<VxaLink32>(a)->next) ++n;
    return n;
}

int _vxaHeapModuleOpen() {
    VxaLinkInit(&_heapList);
    // Needs the free list module open, because the record list is itself a free list.
    _heapRecords = VxaFreeListCreate(sizeof(VxaHeap), 8, alignof(VxaHeap), 0, nullptr);
    return _heapRecords ? 1 : 0;
}

int _vxaHeapModuleClose() {
    while (!VxaLinkEmpty(&_heapList)) VxaHeapDestroy(HeapOf(_heapList.next));
    // Destroying a heap returns its record to this list, so the list can go only after all heaps.
    VxaFreeListDestroy(_heapRecords);
    _heapRecords = nullptr;
    return 1;
}

// ---- pointer lists

VxaFreeList* _vxaGfreeListLLNodes = nullptr;

void VxaLListInit(VxaLList* list) {
    list->next = list->prev = list;
    list->data = nullptr;
}

// Appends at the tail, so walking `next` gives the order of adding. Returns null if the module is
// closed or no node can be allocated.
VxaLListNode* VxaLListAddData(VxaLList* list, void* data) {
    if (!_vxaGfreeListLLNodes) return nullptr;
    auto* n = static_cast<VxaLListNode*>(VxaFreeListAlloc(_vxaGfreeListLLNodes));
    if (!n) return nullptr;
    n->data = data;
    n->next = list;
    n->prev = list->prev;
    list->prev->next = n;
    list->prev = n;
    return n;
}

// Frees the nodes only; what their data points to stays with the caller.
void VxaLListEmpty(VxaLList* list) {
    while (list->next != list) {
        VxaLListNode* n = list->next;
        list->next = n->next;
        n->next->prev = list;
        VxaFreeListFree(_vxaGfreeListLLNodes, n);
    }
}

int _vxaLListModuleOpen() {
    _vxaGfreeListLLNodes = VxaFreeListCreate(sizeof(VxaLListNode), 32, alignof(VxaLListNode), 0, nullptr);
    return _vxaGfreeListLLNodes ? 1 : 0;
}

int _vxaLListModuleClose() {
    VxaFreeListDestroy(_vxaGfreeListLLNodes);
    _vxaGfreeListLLNodes = nullptr;
    return 1;
}

// ---- arithmetic

void VxaMul32By32(uint32_t a, uint32_t b, uint32_t* high, uint32_t* low) {
    // Widening one operand first keeps the upper half: 0x10000 times 0x10000 gives high 1, low 0.
    const uint64_t p = uint64_t(a) * b;
    *high = uint32_t(p >> 32);
    *low = uint32_t(p);
}

// Zero is handled apart because __builtin_ctz is undefined for it; 8 gives 3.
uint32_t VxaFindLSB(uint32_t x) { return x ? uint32_t(__builtin_ctz(x)) : 32; }

void VxaEndianCopy(uint8_t** cursor, const void* source, uint32_t size) {
    const auto* s = static_cast<const uint8_t*>(source);
    // Any other size copies nothing and leaves the cursor where it was. For 4, bytes 78 56 34 12
    // come out as 12 34 56 78.
    if (size != 1 && size != 2 && size != 4) return;
    for (uint32_t i = 0; i < size; ++i) (*cursor)[i] = s[size - 1 - i];
    *cursor += size;
}

// Forgets all lists and heaps without freeing their memory; the modules must be opened again
// before use.
void _vxaMemoryReset() {
    VxaLinkInit(&_freeListList);
    VxaLinkInit(&_heapList);
    _masterFreeList = nullptr;
    _heapRecords = nullptr;
    _vxaGfreeListLLNodes = nullptr;
}

}  // namespace VXA_NAMESPACE
