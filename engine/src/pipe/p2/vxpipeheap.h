// The pipeline heap: scratch memory of pipeline executions (cluster data,
// immediate-mode index arrays). First fit over a table of free blocks, one
// step reset, growth by whole chunks that are kept until the heap goes.
#pragma once

#include "plcore/vxtypes.h"

// Header of a block or of a chunk's start and end sentinels (size 0).
// The payload of a block follows its header directly.
struct VxPipelineHeapBlock {
    VxPipelineHeapBlock *lower;
    VxPipelineHeapBlock *upper;
    VxUInt32 size;                             // payload bytes, a multiple of 32
    struct VxPipelineHeapFreeEntry *freeEntry; // null while allocated
};
static_assert(sizeof(VxPipelineHeapBlock) <= 32);

struct VxPipelineHeapFreeEntry {
    VxUInt32 size;
    VxPipelineHeapBlock *block;
};

// Start of every chunk allocation.
struct VxPipelineHeapChunk {
    VxUInt8 *dataStart; // 128-byte aligned
    VxUInt32 dataSize;
    VxPipelineHeapChunk *next; // next older chunk
};

struct VxPipelineHeap {
    VxUInt32 chunkSize;
    VxPipelineHeapChunk *chunks; // newest first
    VxUInt8 *firstData;
    VxPipelineHeapFreeEntry *freeTable;
    VxUInt32 freeCapacity;
    VxUInt32 freeCount;
    VxUInt32 dirty;
};

constexpr VxUInt32 vxPIPEHEAPGRANULE = 32;
constexpr VxUInt32 vxPIPEHEAPSPLITMIN = 256;

VxPipelineHeap *_vxPipelineHeapCreate(VxUInt32 size);
void _vxPipelineHeapDestroy(VxPipelineHeap *heap);
void *_vxPipelineHeapAlloc(VxPipelineHeap *heap, VxUInt32 size);
void _vxPipelineHeapFree(VxPipelineHeap *heap, void *payload);
void *_vxPipelineHeapRealloc(VxPipelineHeap *heap, void *payload, VxUInt32 size);
inline void *_vxPipelineHeapResize(VxPipelineHeap *heap, void *payload, VxUInt32 size)
{
    return _vxPipelineHeapRealloc(heap, payload, size);
}
VxBool _vxPipelineHeapReset(VxPipelineHeap *heap);

// Total data bytes of all chunks.
VxUInt32 _vxPipelineHeapTotalSize(const VxPipelineHeap *heap);
