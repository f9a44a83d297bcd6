/*
 * Hands out scratch memory in multiples of 32 bytes from large aligned chunks. Blocks lie side by
 * side and are chained through lower and upper; a table lists the free ones, and a block whose
 * freeEntry points at its table entry counts as free. Allocation takes from an entry or adds a
 * chunk, freeing merges with free neighbours at once, and a reset turns each chunk back into one
 * free block, which ends the life of the payloads handed out. Entries move inside the table, so
 * entry and block must be updated together.
 */
#include "pipe/p2/vxpipeheap.h"

#include <cstdint>
#include <cstring>

#include "plcore/vxengine.h"
#include "base/align.h"

namespace {

// With block sizes in multiples of 32 and a 128-byte aligned data start, a fixed 32-byte header
// keeps payloads 32-byte aligned.
constexpr VxUInt32 headerBytes = 32;
constexpr VxUInt32 chunkAlign = 128;
// Room for the chunk record and the alignment of the data start.
constexpr VxUInt32 chunkExtra = sizeof(VxPipelineHeapChunk) + chunkAlign - 1;
constexpr VxUInt32 freeTableGrowth = 32;

VxUInt32 roundGranule(VxUInt32 size) { return AlignUp(size, vxPIPEHEAPGRANULE); }

VxUInt8 *payloadOf(VxPipelineHeapBlock *block)
{
    return reinterpret_cast<VxUInt8 *>(block) + headerBytes;
}

VxPipelineHeapBlock *headerAt(VxUInt8 *p) { return reinterpret_cast<VxPipelineHeapBlock *>(p); }

void clearHeader(VxPipelineHeapBlock *block) { std::memset(block, 0, headerBytes); }

// Adds {size, block} to the free table, growing it by 32 entries when full.
bool addEntry(VxPipelineHeap *heap, VxPipelineHeapBlock *block)
{
    if (heap->freeCount == heap->freeCapacity) {
        VxUInt32 capacity = heap->freeCapacity + freeTableGrowth;
        auto *table = static_cast<VxPipelineHeapFreeEntry *>(
            _vxRealloc(heap->freeTable, capacity * sizeof(VxPipelineHeapFreeEntry)));
        // The heap still holds its old table here and the block has not been marked free.
        if (table == nullptr) {
            _vxErrorPost(0, VX_E_NOMEM);
            return false;
        }
        // The table has moved, so the back pointers of the free blocks still name the old storage
        // and are set to their new entries.
        if (table != heap->freeTable) {
            for (VxUInt32 i = 0; i < heap->freeCount; i++) {
                table[i].block->freeEntry = &table[i];
            }
        }
        heap->freeTable = table;
        heap->freeCapacity = capacity;
    }
    VxPipelineHeapFreeEntry *entry = &heap->freeTable[heap->freeCount++];
    entry->size = block->size;
    entry->block = block;
    block->freeEntry = entry;
    return true;
}

// Removes an entry by moving the table's last entry into its place.
void removeEntry(VxPipelineHeap *heap, VxPipelineHeapFreeEntry *entry)
{
    VxPipelineHeapFreeEntry *last = &heap->freeTable[heap->freeCount - 1];
    // The mark is cleared first, because copying the last entry over this one loses the pointer to
    // the removed block. Removing A from A, B, C leaves C, B, so C's entry has a new address.
    entry->block->freeEntry = nullptr;
    if (entry != last) {
        *entry = *last;
        entry->block->freeEntry = entry;
    }
    heap->freeCount--;
}

bool isFree(const VxPipelineHeapBlock *block) { return block->freeEntry != nullptr; }

// Lays out a chunk as start sentinel, one free block, end sentinel, and
// links its start sentinel after the end sentinel of the chunk formatted
// before it.
bool _vxPipelineHeapFormatChunk(VxPipelineHeapChunk *chunk, VxPipelineHeapChunk *previous,
                                VxPipelineHeap *heap)
{
    VxPipelineHeapBlock *start = headerAt(chunk->dataStart);
    VxPipelineHeapBlock *end = headerAt(chunk->dataStart + chunk->dataSize - headerBytes);
    VxPipelineHeapBlock *block = headerAt(chunk->dataStart + headerBytes);
    // A cleared header has a null freeEntry, so the sentinels count as in use and merging stops at
    // the ends of the chunk.
    clearHeader(start);
    clearHeader(end);
    clearHeader(block);
    // The two sentinels and the block's own header come off the data: a chunk of 4096 bytes gives
    // 4096 - 96 = 4000 payload bytes.
    block->size = chunk->dataSize - 3 * headerBytes;
    block->lower = start;
    block->upper = end;
    start->upper = block;
    end->lower = block;
    if (previous != nullptr) {
        VxPipelineHeapBlock *previousEnd =
            headerAt(previous->dataStart + previous->dataSize - headerBytes);
        start->lower = previousEnd;
        previousEnd->upper = start;
    }
    return addEntry(heap, block);
}

VxPipelineHeapChunk *newChunk(VxUInt32 dataSize)
{
    auto *raw = static_cast<VxUInt8 *>(_vxMalloc(size_t(dataSize) + chunkExtra));
    if (raw == nullptr) {
        return nullptr;
    }
    // The record sits at the start of the raw allocation, so freeing the chunk pointer releases
    // the data with it.
    auto *chunk = reinterpret_cast<VxPipelineHeapChunk *>(raw);
    uintptr_t data = reinterpret_cast<uintptr_t>(raw) + sizeof(VxPipelineHeapChunk);
    data = AlignUp(data, chunkAlign);
    chunk->dataStart = reinterpret_cast<VxUInt8 *>(data);
    chunk->dataSize = dataSize;
    chunk->next = nullptr;
    return chunk;
}

// Takes n payload bytes from the free block of an entry, splitting off the
// rest when at least 256 bytes would remain.
void *takeFromEntry(VxPipelineHeap *heap, VxPipelineHeapFreeEntry *entry, VxUInt32 n)
{
    VxPipelineHeapBlock *block = entry->block;
    heap->dirty = 1;
    // The entry must hold at least n bytes, or this unsigned difference wraps. Taking 128 from
    // 4000 leaves 3872, so the rest becomes a block of 3872 - 32 = 3840; taking 3776 leaves 224,
    // and the block goes out whole with its size still 4000.
    if (entry->size - n < vxPIPEHEAPSPLITMIN) {
        removeEntry(heap, entry);
    } else {
        VxPipelineHeapBlock *rest = headerAt(payloadOf(block) + n);
        clearHeader(rest);
        rest->size = entry->size - n - headerBytes;
        rest->lower = block;
        rest->upper = block->upper;
        block->upper->lower = rest;
        block->upper = rest;
        // The rest takes over the table entry, so a split needs no new entry and cannot fail.
        entry->size = rest->size;
        entry->block = rest;
        rest->freeEntry = entry;
        block->size = n;
    }
    block->freeEntry = nullptr;
    return payloadOf(block);
}

// Grows an allocated block to n bytes by taking from its free upper neighbour:
// the whole neighbour when what would be left of it is too small to stand alone.
// False when the neighbour is not free or too small.
bool _vxPipelineHeapGrowInPlace(VxPipelineHeap *heap, VxPipelineHeapBlock *block, VxUInt32 n)
{
    VxUInt32 current = block->size;
    VxUInt32 d = n - current;
    VxPipelineHeapBlock *upper = block->upper;
    // The neighbour gives its header as well as its payload. Growing from 64 to 160 needs 96
    // bytes, which a free neighbour of 64 just covers with 64 + 32.
    if (!isFree(upper) || upper->size + headerBytes < d) {
        return false;
    }
    if (upper->size + current + headerBytes - n < vxPIPEHEAPSPLITMIN) {
        removeEntry(heap, upper->freeEntry);
        block->size = current + upper->size + headerBytes;
        block->upper = upper->upper;
        upper->upper->lower = block;
    } else {
        VxPipelineHeapBlock saved = *upper;
        VxPipelineHeapBlock *moved = headerAt(payloadOf(block) + n);
        clearHeader(moved);
        moved->lower = block;
        moved->upper = saved.upper;
        moved->size = saved.size - d;
        moved->freeEntry = saved.freeEntry;
        saved.upper->lower = moved;
        block->upper = moved;
        // The neighbour keeps its place in the table and the entry follows the moved header.
        // Growing from 64 to 128 beside a free block of 512 leaves that block 448 bytes.
        moved->freeEntry->size = moved->size;
        moved->freeEntry->block = moved;
        block->size = n;
    }
    heap->dirty = 1;
    return true;
}

} // namespace

VxUInt32 _vxPipelineHeapTotalSize(const VxPipelineHeap *heap)
{
    VxUInt32 total = 0;
    for (const VxPipelineHeapChunk *c = heap->chunks; c != nullptr; c = c->next) {
        total += c->dataSize;
    }
    return total;
}

VxPipelineHeap *_vxPipelineHeapCreate(VxUInt32 size)
{
    auto *heap = static_cast<VxPipelineHeap *>(_vxMalloc(sizeof(VxPipelineHeap)));
    if (heap == nullptr) {
        _vxErrorPost(0, VX_E_NOMEM);
        return nullptr;
    }
    std::memset(heap, 0, sizeof(*heap));
    // Sizes below 1024 become 1024, and 5000 becomes 5024. This is also the least size of chunks
    // added later.
    heap->chunkSize = size < 1024 ? 1024 : roundGranule(size);
    VxPipelineHeapChunk *chunk = newChunk(heap->chunkSize);
    if (chunk == nullptr) {
        _vxErrorPost(0, VX_E_NOMEM);
        _vxFree(heap);
        return nullptr;
    }
    if (!_vxPipelineHeapFormatChunk(chunk, nullptr, heap)) {
        _vxFree(chunk);
        _vxFree(heap->freeTable);
        _vxFree(heap);
        return nullptr;
    }
    heap->chunks = chunk;
    heap->firstData = chunk->dataStart;
    // Nothing has been handed out yet; takeFromEntry sets the flag, so a caller can skip resetting
    // an untouched heap.
    heap->dirty = 0;
    return heap;
}

void _vxPipelineHeapDestroy(VxPipelineHeap *heap)
{
    if (heap == nullptr) {
        return;
    }
    _vxFree(heap->freeTable);
    VxPipelineHeapChunk *chunk = heap->chunks;
    while (chunk != nullptr) {
        VxPipelineHeapChunk *next = chunk->next;
        _vxFree(chunk);
        chunk = next;
    }
    _vxFree(heap);
}

void *_vxPipelineHeapAlloc(VxPipelineHeap *heap, VxUInt32 size)
{
    VxUInt32 n = roundGranule(size);
    // The scan runs from the last entry down and takes the first one large enough, not the closest
    // fit.
    for (VxUInt32 i = heap->freeCount; i-- > 0;) {
        if (heap->freeTable[i].size >= n) {
            return takeFromEntry(heap, &heap->freeTable[i], n);
        }
    }

    // No block is large enough: add a chunk.
    VxUInt32 before = _vxPipelineHeapTotalSize(heap);
    // Three headers are added so that the new chunk's single free block can hold n. For 5000 bytes
    // n is 5024 and the chunk needs 5120.
    VxUInt32 dataSize = n + 3 * headerBytes;
    if (dataSize < heap->chunkSize) {
        dataSize = heap->chunkSize;
    }
    VxPipelineHeapChunk *chunk = newChunk(dataSize);
    if (chunk == nullptr || !_vxPipelineHeapFormatChunk(chunk, heap->chunks, heap)) {
        _vxFree(chunk);
        _vxErrorPost(0, VX_E_NOMEM);
        return nullptr;
    }
    chunk->next = heap->chunks;
    heap->chunks = chunk;
    char text[64];
    ourGlobals.stringInterface.sprintf(text, "Heap resized from %d to %d bytes", int(before),
                                       int(before + dataSize));
    VxPipelineHeapBlock *block = headerAt(chunk->dataStart + headerBytes);
    return takeFromEntry(heap, block->freeEntry, n);
}

void _vxPipelineHeapFree(VxPipelineHeap *heap, void *payload)
{
    // The payload must come from this heap and still be in use, since its header is read without a
    // check.
    VxPipelineHeapBlock *block = headerAt(static_cast<VxUInt8 *>(payload) - headerBytes);
    VxPipelineHeapBlock *lower = block->lower;
    VxPipelineHeapBlock *upper = block->upper;
    bool lowerFree = isFree(lower);
    bool upperFree = isFree(upper);
    if (lowerFree && upperFree) {
        // Removing the upper entry may move the lower block's entry, so lower->freeEntry is read
        // after it. Freeing 32 bytes between free blocks of 64 and 96 gives 64 + 32 + 96 + 64 =
        // 256, as two headers become payload.
        removeEntry(heap, upper->freeEntry);
        lower->size += block->size + upper->size + 2 * headerBytes;
        lower->upper = upper->upper;
        upper->upper->lower = lower;
        lower->freeEntry->size = lower->size;
    } else if (lowerFree) {
        lower->size += block->size + headerBytes;
        lower->upper = upper;
        upper->lower = lower;
        lower->freeEntry->size = lower->size;
    } else if (upperFree) {
        // The upper block's entry is handed to this block, so this merge needs no table space.
        VxPipelineHeapFreeEntry *entry = upper->freeEntry;
        block->size += upper->size + headerBytes;
        block->upper = upper->upper;
        upper->upper->lower = block;
        entry->size = block->size;
        entry->block = block;
        block->freeEntry = entry;
    } else {
        // When the entry cannot be made the block stays in use until the
        // next reset.
        addEntry(heap, block);
    }
}

void *_vxPipelineHeapRealloc(VxPipelineHeap *heap, void *payload, VxUInt32 size)
{
    VxPipelineHeapBlock *block = headerAt(static_cast<VxUInt8 *>(payload) - headerBytes);
    VxUInt32 n = roundGranule(size);
    VxUInt32 current = block->size;
    if (n > current) {
        if (_vxPipelineHeapGrowInPlace(heap, block, n)) {
            return payload;
        }
        // The old block stays in use until its contents are copied; if no new block is found, the
        // caller still holds the old payload intact.
        void *fresh = _vxPipelineHeapAlloc(heap, n);
        if (fresh == nullptr) {
            _vxErrorPost(0, VX_E_NOMEM);
            return nullptr;
        }
        std::memcpy(fresh, payload, current);
        _vxPipelineHeapFree(heap, payload);
        return fresh;
    }
    VxUInt32 spare = current - n;
    if (spare < vxPIPEHEAPSPLITMIN) {
        return payload;
    }
    VxPipelineHeapBlock *tail = headerAt(payloadOf(block) + n);
    clearHeader(tail);
    tail->size = spare - headerBytes;
    // The entry is made before the block changes, so if the table cannot grow the block simply
    // keeps its full size.
    if (!addEntry(heap, tail)) {
        return payload;
    }
    tail->lower = block;
    tail->upper = block->upper;
    block->upper->lower = tail;
    block->upper = tail;
    block->size = n;
    return payload;
}

VxBool _vxPipelineHeapReset(VxPipelineHeap *heap)
{
    heap->freeCount = 0;
    VxPipelineHeapChunk *newest = heap->chunks;
    VxPipelineHeapChunk *previous = nullptr;
    VxBool ok = 1;
    heap->firstData = nullptr;
    auto format = [&](VxPipelineHeapChunk *chunk) {
        if (!_vxPipelineHeapFormatChunk(chunk, previous, heap)) {
            ok = 0;
        }
        if (heap->firstData == nullptr) {
            heap->firstData = chunk->dataStart;
        }
        previous = chunk;
    };
    // The newest chunk is formatted last so that its entry ends the table, where allocation starts
    // its scan.
    for (VxPipelineHeapChunk *c = newest->next; c != nullptr; c = c->next) {
        format(c);
    }
    format(newest);
    heap->dirty = 0;
    return ok;
}
