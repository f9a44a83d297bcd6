/*
 * Manages a heap inside one buffer supplied by the caller. Blocks lie back to back in address
 * order, each a header followed by its payload, and are linked both ways. Allocation takes the
 * smallest free block that fits, and freeing merges with free neighbours, so two free blocks never
 * stay adjacent. firstFree is the free block with the lowest address, or null, and each operation
 * must keep it so because searches start there. _vxResHeapInit has to run first, and there is no
 * locking.
 */
#include <cstring>

#include "plcore/vxresource.h"
#include "base/align.h"

namespace {

constexpr uintptr_t granule = 32;
// A block is split only when it exceeds the request by more than this, which leaves the remainder
// room for its own header.
constexpr VxUInt32 splitSlack = 64;
// The largest size that still rounds up to a granule without wrapping to 0.
constexpr VxUInt32 largestRequest = AlignDown(~VxUInt32(0), VxUInt32(granule));

inline VxUInt8 *payloadOf(VxResHeapBlock *b) { return reinterpret_cast<VxUInt8 *>(b + 1); }
// Only valid for a pointer that payloadOf produced; the header is found purely by stepping back.
inline VxResHeapBlock *blockOf(void *payload) { return static_cast<VxResHeapBlock *>(payload) - 1; }
inline bool inUse(const VxResHeapBlock *b) { return (b->flags & vxRESHEAPFLAG_INUSE) != 0; }

// Splits `size` payload bytes off the front of `b`; the rest becomes a free
// block, merged with a following free block.
VxResHeapBlock *splitAfter(VxResHeapBlock *b, VxUInt32 size)
{
    auto *rest = reinterpret_cast<VxResHeapBlock *>(payloadOf(b) + size);
    rest->heap = b->heap;
    // The new header is paid for out of b's payload. With a 32-byte header, splitting 96 off a
    // block of 256 leaves 128. This must be computed before b->size is overwritten.
    rest->size = b->size - size - sizeof(VxResHeapBlock);
    rest->flags = 0;
    rest->prev = b;
    rest->next = b->next;
    if (b->next != nullptr) {
        b->next->prev = rest;
    }
    b->next = rest;
    b->size = size;
    VxResHeapBlock *after = rest->next;
    // Matters when a used block shrinks in front of a free one; without the merge two free blocks
    // would lie side by side.
    if (after != nullptr && !inUse(after)) {
        rest->size += after->size + sizeof(VxResHeapBlock);
        rest->next = after->next;
        if (after->next != nullptr) {
            after->next->prev = rest;
        }
    }
    return rest;
}

// Absorbs b->next into b.
void absorbNext(VxResHeapBlock *b)
{
    VxResHeapBlock *n = b->next;
    b->size += n->size + sizeof(VxResHeapBlock);
    b->next = n->next;
    if (n->next != nullptr) {
        n->next->prev = b;
    }
}

// The search includes b itself and gives null at the end of the list.
VxResHeapBlock *nextFree(VxResHeapBlock *b)
{
    while (b != nullptr && inUse(b)) {
        b = b->next;
    }
    return b;
}

} // namespace

VxBool _vxResHeapInit(void *buffer, VxUInt32 size)
{
    if (buffer == nullptr || size < sizeof(VxResHeap)) {
        return 0;
    }
    auto base = reinterpret_cast<uintptr_t>(buffer);
    uintptr_t first = AlignUp(base + sizeof(VxResHeap), granule);
    uintptr_t end = AlignDown(base + size, granule);
    // Requires space for a block header and at least as much payload again, after both ends are
    // aligned inwards.
    if (end < first + 2 * sizeof(VxResHeapBlock)) {
        return 0;
    }
    auto *heap = static_cast<VxResHeap *>(buffer);
    auto *b = reinterpret_cast<VxResHeapBlock *>(first);
    b->heap = heap;
    b->next = b->prev = nullptr;
    b->size = static_cast<VxUInt32>(end - first - sizeof(VxResHeapBlock));
    b->flags = 0;
    heap->firstBlock = b;
    heap->firstFree = b;
    return 1;
}

void *_vxResHeapAlloc(VxResHeap *heap, VxUInt32 size)
{
    // Without this test a request of 0xFFFFFFE1 would round up past 32 bits and become 0.
    if (size > largestRequest) {
        return nullptr;
    }
    // 1 becomes 32 and 33 becomes 64; 0 stays 0 and still gets a block.
    size = AlignUp(size, VxUInt32(granule));
    VxResHeapBlock *best = nullptr;
    for (VxResHeapBlock *b = heap->firstFree; b != nullptr; b = b->next) {
        // The strict comparison makes the lowest address win among equal sizes.
        if (!inUse(b) && b->size >= size && (best == nullptr || b->size < best->size)) {
            best = b;
        }
    }
    if (best == nullptr) {
        return nullptr;
    }
    // For a request of 96, a block of 160 is handed out whole, while one of 192 is split.
    if (best->size > size + splitSlack) {
        splitAfter(best, size);
    }
    best->flags |= vxRESHEAPFLAG_INUSE;
    if (best == heap->firstFree) {
        // Runs after the split, so a remainder cut from this block is found at once.
        heap->firstFree = nextFree(best->next);
    }
    return payloadOf(best);
}

void *_vxResHeapCalloc(VxResHeap *heap, VxUInt32 count, VxUInt32 size)
{
    // Multiplied in 64 bits so that 65536 * 65536 is seen as too large instead of wrapping to 0.
    uint64_t bytes = uint64_t(count) * size;
    if (bytes > largestRequest) {
        return nullptr;
    }
    void *p = _vxResHeapAlloc(heap, static_cast<VxUInt32>(bytes));
    if (p != nullptr) {
        std::memset(p, 0, size_t(bytes));
    }
    return p;
}

// Merges with the previous block first and continues from the merged block, so freeing between two
// free blocks leaves just one.
void _vxResHeapFree(void *payload)
{
    VxResHeapBlock *b = blockOf(payload);
    VxResHeap *heap = b->heap;
    b->flags &= ~vxRESHEAPFLAG_INUSE;
    if (heap->firstFree == nullptr || b < heap->firstFree) {
        heap->firstFree = b;
    }
    if (b->prev != nullptr && !inUse(b->prev)) {
        VxResHeapBlock *p = b->prev;
        absorbNext(p);
        if (heap->firstFree == b) {
            heap->firstFree = p;
        }
        b = p;
    }
    if (b->next != nullptr && !inUse(b->next)) {
        absorbNext(b);
    }
}

// Shrinks in place, grows into a free following block, or moves the data, in that order of
// preference. When it returns null the original payload is still valid.
void *_vxResHeapRealloc(void *payload, VxUInt32 size)
{
    VxResHeapBlock *b = blockOf(payload);
    VxResHeap *heap = b->heap;
    if (size > largestRequest) {
        return nullptr;
    }
    VxUInt32 n = AlignUp(size, VxUInt32(granule));
    VxUInt32 c = b->size;
    if (n <= c) {
        if (c > n + splitSlack) {
            VxResHeapBlock *rest = splitAfter(b, n);
            if (heap->firstFree == nullptr || rest < heap->firstFree) {
                heap->firstFree = rest;
            }
        }
        return payload;
    }
    VxResHeapBlock *next = b->next;
    // The neighbour's header counts as gained space: growing from 64 to 160 needs 96, which a free
    // block of 64 with a 32-byte header just covers.
    if (next != nullptr && !inUse(next) && next->size + sizeof(VxResHeapBlock) >= n - c) {
        bool wasFirstFree = heap->firstFree == next;
        absorbNext(b);
        VxResHeapBlock *rest = nullptr;
        if (b->size > n + splitSlack) {
            rest = splitAfter(b, n);
        }
        // The old firstFree header now lies inside b's payload, so the pointer has to move on.
        if (wasFirstFree) {
            heap->firstFree = rest != nullptr ? rest : nextFree(b->next);
        }
        return payload;
    }
    void *moved = _vxResHeapAlloc(heap, n);
    if (moved == nullptr) {
        return nullptr;
    }
    // Copies the whole old payload, which fits because this path is reached only when n is larger
    // than c.
    std::memcpy(moved, payload, c);
    _vxResHeapFree(payload);
    return moved;
}

// Counts payload bytes only, not headers. If there is no block of a kind, its largest is 0 and its
// smallest 0xFFFFFFFF. Null output pointers are skipped.
VxBool _vxResHeapGetStats(VxResHeap *heap, VxUInt32 *usedTotal, VxUInt32 *freeTotal,
                          VxUInt32 *largestUsed, VxUInt32 *largestFree, VxUInt32 *smallestUsed,
                          VxUInt32 *smallestFree)
{
    VxUInt32 ut = 0, ft = 0, lu = 0, lf = 0, su = 0xFFFFFFFFu, sf = 0xFFFFFFFFu;
    for (VxResHeapBlock *b = heap->firstBlock; b != nullptr; b = b->next) {
        if (inUse(b)) {
            ut += b->size;
            lu = b->size > lu ? b->size : lu;
            su = b->size < su ? b->size : su;
        } else {
            ft += b->size;
            lf = b->size > lf ? b->size : lf;
            sf = b->size < sf ? b->size : sf;
        }
    }
    if (usedTotal) *usedTotal = ut;
    if (freeTotal) *freeTotal = ft;
    if (largestUsed) *largestUsed = lu;
    if (largestFree) *largestFree = lf;
    if (smallestUsed) *smallestUsed = su;
    if (smallestFree) *smallestFree = sf;
    return 1;
}

// Has nothing to release, as the buffer stays the caller's.
VxBool _vxResHeapClose(VxResHeap *) { return 1; }
