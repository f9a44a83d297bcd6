// VXA's memory layer: the kernel-memory wrappers installed as the module's
// engine memory routines, bitmap free lists of fixed-size records, block
// heaps of variable-size instances, small linked lists of pointers and a few
// arithmetic helpers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ps2/addr.h"
#include "vxa_namespace.h"

namespace VXA_NAMESPACE {

// A circular doubly linked list head or link.
struct VxaLink {
    VxaLink* next;
    VxaLink* prev;
};
void VxaLinkInit(VxaLink* head);
void VxaLinkInsertAfter(VxaLink* at, VxaLink* node);   // node right after `at`
void VxaLinkInsertBefore(VxaLink* at, VxaLink* node);  // node right before `at`
void VxaLinkRemove(VxaLink* node);
bool VxaLinkEmpty(const VxaLink* head);

// The same with 32-bit IOP addresses, for block headers whose layout is fixed.
struct VxaLink32 {
    uint32_t next;
    uint32_t prev;
};
static_assert(sizeof(VxaLink32) == 8);
void VxaLink32Init(VxaLink32* head);
void VxaLink32InsertAfter(VxaLink32* at, VxaLink32* node);
void VxaLink32Remove(VxaLink32* node);
inline VxaLink32* VxaLink32Next(const VxaLink32* l) { return FromAddr<VxaLink32>(l->next); }

// ---- engine memory routines
struct VxaMemoryFuncs {
    void* (*malloc)(size_t size);
    void (*free)(void* p);
    void* (*realloc)(void* p, size_t size);
    void* (*calloc)(size_t n, size_t size);
};
// The processor's own memory routines, used while none are installed: on the
// IOP the kernel's AllocSysMemory / FreeSysMemory with interrupts suspended,
// on the EE the C library's heap.
void* VxaKernelMalloc(size_t size);
void VxaKernelFree(void* p);
void* VxaKernelRealloc(void* p, size_t size);
void* VxaKernelCalloc(size_t n, size_t size);
extern const VxaMemoryFuncs kVxaKernelMemoryFuncs;

void* _vxaMalloc(size_t size);
void _vxaFree(void* p);
void* _vxaMallocAligned(size_t size);
void _vxaFreeAligned(void* p);

// ---- free lists
struct VxaFreeList {
    uint32_t entrySize;
    uint32_t entriesPerBlock;
    uint32_t bitmapBytes;
    uint32_t alignment;
    VxaLink32 blocks;  // of blocks, front first
    uint32_t flags;    // kVxaFreeListOwnRecord, kVxaFreeListMayRelease
    VxaLink global;    // in _freeListList
};
constexpr uint32_t kVxaFreeListOwnRecord = 1;   // the caller's record
constexpr uint32_t kVxaFreeListMayRelease = 2;  // empty blocks may go

// A block: {next, prev} as 32-bit IOP addresses, the bitmap, the entries.
using VxaFreeListBlock = VxaLink32;

VxaFreeList* VxaFreeListCreate(uint32_t entrySize, uint32_t entriesPerBlock, uint32_t alignment,
                               uint32_t preallocatedBlocks, VxaFreeList* record);
void* VxaFreeListAlloc(VxaFreeList* list);
void VxaFreeListFree(VxaFreeList* list, void* entry);
void VxaFreeListDestroy(VxaFreeList* list);
void _VxaFreeListFree(VxaFreeList* list);
int _vxaFreeListModuleOpen();
int _vxaFreeListModuleClose();
// Inspection for tests and diagnostics: blocks front first.
uint32_t VxaFreeListBlockCount(const VxaFreeList* list);
const uint8_t* VxaFreeListBlockBitmap(const VxaFreeList* list, uint32_t index);

// ---- heaps
struct VxaHeap {
    uint32_t flags;      // bit 0 the caller's record
    uint32_t blockSize;  // alignment + entries x (entry size + 12) + 28
    uint32_t alignment;
    VxaLink32 blocks;  // of VxaHeapBlock, front first
    VxaLink global;    // in _heapList
};

// Block and chunk headers keep IOP addresses in 32-bit words.
struct VxaHeapBlock {
    VxaLink32 link;
    uint32_t firstChunk;
    uint32_t end;
};
struct VxaHeapChunk {
    uint32_t next;  // next chunk or the block's end address
    uint32_t prev;
    uint32_t size;
};
static_assert(sizeof(VxaHeapBlock) == 16);
static_assert(sizeof(VxaHeapChunk) == 12);

VxaHeap* VxaHeapCreate(uint32_t entrySize, uint32_t entriesPerBlock, uint32_t alignment,
                       uint32_t preallocatedBlocks, VxaHeap* record);
void* VxaHeapAlloc(VxaHeap* heap, uint32_t size);
void VxaHeapFree(VxaHeap* heap, void* p);
void VxaHeapDestroy(VxaHeap* heap);
VxaHeapBlock* VxaHeapBlockCreate(uint32_t size);
void VxaHeapBlockDestroy(VxaHeapBlock* block);
void* VxaHeapBlockAlloc(VxaHeapBlock* block, uint32_t size, uint32_t alignment);
void VxaHeapBlockFree(VxaHeapBlock* block, void* p);
int VxaHeapBlockIsEmpty(const VxaHeapBlock* block);
VxaHeapBlock* _VxaHeapAddBlock(VxaHeap* heap);
void _VxaHeapFree(VxaHeap* heap);
int _vxaHeapModuleOpen();
uint32_t VxaHeapBlockCount(const VxaHeap* heap);
int _vxaHeapModuleClose();

// ---- linked lists of pointers
struct VxaLListNode {
    VxaLListNode* next;
    VxaLListNode* prev;
    void* data;
};
using VxaLList = VxaLListNode;  // a list is a head of the same shape
void VxaLListInit(VxaLList* list);
VxaLListNode* VxaLListAddData(VxaLList* list, void* data);
void VxaLListEmpty(VxaLList* list);
int _vxaLListModuleOpen();
int _vxaLListModuleClose();
extern VxaFreeList* _vxaGfreeListLLNodes;

// ---- arithmetic
void VxaMul32By32(uint32_t a, uint32_t b, uint32_t* high, uint32_t* low);
uint32_t VxaFindLSB(uint32_t x);
void VxaEndianCopy(uint8_t** cursor, const void* source, uint32_t size);

// Forgets every list and heap (a fresh IOP).
void _vxaMemoryReset();

}  // namespace VXA_NAMESPACE
