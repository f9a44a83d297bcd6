// SPU2 sound memory as the EE hands it out: a first-fit block allocator over a
// bitmap (one bit a block, set = used) and the one allocator over the SPU2's
// 2 MB in 128-byte blocks, with its reserved start. A handle is the first
// block | the block count << shift; handle 0 is a failure (block 0 is always
// reserved).
#pragma once
#include <cstddef>
#include <cstdint>

namespace ee {

constexpr uint8_t kVxaBlockBitmapFromPool = 1;   // the allocator record came from the pool
constexpr uint8_t kVxaBlockBitmapAllocated = 2;  // the bitmap bytes came from the heap

struct VxaBlockBitmap {
    uint8_t* bits;
    uint32_t length;  // bytes
    uint8_t shift;    // bit length of the block count
    uint8_t flags;
};

struct VxaBlockAllocator {
    VxaBlockBitmap bitmap;
    uint32_t base;
    uint32_t size;
    uint32_t blockSize;
};

// The record and the bitmap may be the caller's; a missing record comes from
// the module's pool (open the module first), a missing bitmap from the heap.
VxaBlockAllocator* VxaBlockAllocatorCreate(uint32_t base, uint32_t size, uint32_t blockSize,
                                           VxaBlockAllocator* record, uint8_t* bitmap);
void VxaBlockAllocatorDestroy(VxaBlockAllocator* allocator);
uint32_t VxaBlockAllocatorAlloc(VxaBlockAllocator* allocator, uint32_t bytes);
uint32_t VxaBlockAllocatorAllocBlocks(VxaBlockAllocator* allocator, uint32_t blocks);
void VxaBlockAllocatorFree(VxaBlockAllocator* allocator, uint32_t handle);
void VxaBlockAllocatorMark(VxaBlockAllocator* allocator, uint32_t first, uint32_t count, int used);
uint32_t VxaBlockAllocatorCountFree(const VxaBlockAllocator* allocator);
uint32_t VxaBlockAllocatorBlockCount(const VxaBlockAllocator* allocator);
// Memory a bitmap of `blocks` blocks needs, and an allocator of `size` bytes.
uint32_t VxaBlockBitmapCalcSize(uint32_t blocks);
uint32_t VxaBlockAllocatorCalcSize(uint32_t size, uint32_t blockSize);
int _vxaBlockAllocatorModuleOpen();
int _vxaBlockAllocatorModuleClose();

// ---- SPU2 memory
constexpr uint32_t kVxaSPU2MemSize = 0x200000;
constexpr uint32_t kVxaSPU2MemBlock = 128;
constexpr uint32_t kVxaSPU2MemReserved = 0x5400;  // the SPU2's own start area

// Replaces the bitmap allocator; while `alloc` is set, handles are SPU2 addresses.
struct VxaSPU2MemOverride {
    uint32_t (*alloc)(uint32_t bytes);
    void (*free)(uint32_t handle);
    uint32_t (*getFree)();
};

int VxaSPU2MemOpen();
void VxaSPU2MemClose();
void VxaSPU2MemReserve(uint32_t address, uint32_t length);
void VxaSPU2MemRelease(uint32_t address, uint32_t length);
uint32_t VxaSPU2MemAlloc(uint32_t bytes);
void VxaSPU2MemFree(uint32_t handle);
uint32_t VxaSPU2MemGetAddress(uint32_t handle);
uint32_t VxaSPU2MemGetFree();
void VxaSPU2MemSetOverride(const VxaSPU2MemOverride* table);

}  // namespace ee
