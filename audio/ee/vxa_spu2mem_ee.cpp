// SPU2 sound memory: the bitmap block allocator and the SPU2's one instance.
#include "vxa_spu2mem_ee.h"

#include <cstring>

#include "base/align.h"
#include "ps2/kernel.h"
#include "vxa_memory.h"

namespace ee {

namespace {

// Hands out memory in fixed-size blocks, with one bit per block, and keeps one such allocator for
// SPU2 memory. A handle packs the first block and the block count into 32 bits, so freeing or
// finding an address needs no other record. The SPU2 functions add the interrupt guard, the open
// state and an optional override; the block allocator functions have none of these. An allocator
// created without a caller's record needs the module opened first, for its pool.
constexpr uint32_t kRecordsPerBlock = 8;

VxaFreeList* _blockAllocatorPool = nullptr;

uint8_t BitLength(uint32_t value) {
    uint8_t bits = 0;
    while (value) {
        ++bits;
        value >>= 1;
    }
    return bits;
}

uint32_t HandleMask(const VxaBlockAllocator* a) { return (1u << a->bitmap.shift) - 1; }

// Interrupts off around every SPU2 memory operation: the receiver thread and
// the game thread both use the allocator.
class IntrOff {
public:
    IntrOff() : enabled_(DIntr()) {}
    ~IntrOff() {
        // Enables interrupts only if they were on before, so a guard used inside another section
        // with interrupts off does not end that section early.
        if (enabled_) EIntr();
    }
    IntrOff(const IntrOff&) = delete;
    IntrOff& operator=(const IntrOff&) = delete;

private:
    int enabled_;
};

}  // namespace

uint32_t VxaBlockAllocatorBlockCount(const VxaBlockAllocator* a) { return a->bitmap.length * 8; }

// Record and bitmap may each come from the caller or be made here, and the flags note which ones
// VxaBlockAllocatorDestroy must give back. The pool flag refers to the record, despite its name.
VxaBlockAllocator* VxaBlockAllocatorCreate(uint32_t base, uint32_t size, uint32_t blockSize,
                                           VxaBlockAllocator* record, uint8_t* bitmap) {
    if (blockSize == 0) return nullptr;
    const uint32_t real = size / blockSize;
    // The bitmap is made of whole bytes: 10 real blocks become 16, and blocks 10 to 15 are marked
    // used below.
    const uint32_t blocks = AlignUp(real, 8u);
    // A handle keeps the first block below the shift and the count above it.
    if (blocks == 0 || 2 * BitLength(blocks) > 32) return nullptr;
    uint8_t flags = 0;
    if (!record) {
        if (!_blockAllocatorPool) return nullptr;
        record = static_cast<VxaBlockAllocator*>(VxaFreeListAlloc(_blockAllocatorPool));
        if (!record) return nullptr;
        flags |= kVxaBlockBitmapFromPool;
    }
    if (!bitmap) {
        bitmap = static_cast<uint8_t*>(_vxaMalloc(blocks / 8));
        if (!bitmap) {
            if (flags & kVxaBlockBitmapFromPool) VxaFreeListFree(_blockAllocatorPool, record);
            return nullptr;
        }
        flags |= kVxaBlockBitmapAllocated;
    }
    std::memset(bitmap, 0, blocks / 8);
    record->bitmap = {bitmap, blocks / 8, BitLength(blocks), flags};
    record->base = base;
    record->size = size;
    record->blockSize = blockSize;
    // The bitmap's rounding blocks past the end of the memory are never free.
    VxaBlockAllocatorMark(record, real, blocks - real, 1);
    return record;
}

void VxaBlockAllocatorDestroy(VxaBlockAllocator* a) {
    if (!a) return;
    // Read before the bitmap is cleared, since clearing it wipes the flags too.
    const uint8_t flags = a->bitmap.flags;
    if (flags & kVxaBlockBitmapAllocated) _vxaFree(a->bitmap.bits);
    a->bitmap = {};
    if ((flags & kVxaBlockBitmapFromPool) && _blockAllocatorPool) VxaFreeListFree(_blockAllocatorPool, a);
}

// Clips the range to the map, then sets single bits up to a byte boundary, whole bytes, and the
// remaining bits. For first 5 and count 14 these are blocks 5 to 7, 8 to 15 and 16 to 18.
void VxaBlockAllocatorMark(VxaBlockAllocator* a, uint32_t first, uint32_t count, int used) {
    const uint32_t total = VxaBlockAllocatorBlockCount(a);
    if (first >= total) return;
    if (count > total - first) count = total - first;
    uint8_t* bits = a->bitmap.bits;
    uint32_t b = first;
    const uint32_t end = first + count;
    for (; b < end && (b & 7); ++b) {
        if (used)
            bits[b >> 3] |= uint8_t(1u << (b & 7));
        else
            bits[b >> 3] &= uint8_t(~(1u << (b & 7)));
    }
    const uint32_t whole = (end - b) / 8;
    std::memset(bits + (b >> 3), used ? 0xff : 0, whole);
    b += whole * 8;
    for (; b < end; ++b) {
        if (used)
            bits[b >> 3] |= uint8_t(1u << (b & 7));
        else
            bits[b >> 3] &= uint8_t(~(1u << (b & 7)));
    }
}

// Takes the first run of free blocks that is long enough, and runs may cross bytes. With 16 blocks
// (shift 5), 0 to 3 used and 6 needed, the run starts at 4 and the handle is 4 | 6 << 5 = 196. The
// count is at least 1, so a valid handle is never 0, even at block 0.
uint32_t VxaBlockAllocatorAllocBlocks(VxaBlockAllocator* a, uint32_t need) {
    if (need == 0 || need > HandleMask(a)) return 0;
    const uint8_t* bits = a->bitmap.bits;
    uint32_t start = 0;
    uint32_t run = 0;
    for (uint32_t i = 0; i < a->bitmap.length && run < need; ++i) {
        const uint8_t byte = bits[i];
        if (byte == 0) {
            if (run == 0) start = 8 * i;
            run += 8;
        } else if (byte == 0xff) {
            run = 0;
        } else {
            for (uint32_t b = 0; b < 8 && run < need; ++b) {
                if (byte & (1u << b)) {
                    run = 0;
                } else {
                    if (run == 0) start = 8 * i + b;
                    ++run;
                }
            }
        }
    }
    if (run < need) return 0;
    VxaBlockAllocatorMark(a, start, need, 1);
    return start | need << a->bitmap.shift;
}

uint32_t VxaBlockAllocatorAlloc(VxaBlockAllocator* a, uint32_t bytes) {
    // Rounds up to whole blocks, in 64 bits so that the sum cannot wrap. Zero bytes need zero
    // blocks, which fails with 0.
    const uint64_t need = (uint64_t(bytes) + a->blockSize - 1) / a->blockSize;
    if (need > 0xffffffffu) return 0;
    return VxaBlockAllocatorAllocBlocks(a, uint32_t(need));
}

// Undoes the packing: 196 with shift 5 is block 4, count 6. The handle must still be held, as the
// bits are cleared without a check.
void VxaBlockAllocatorFree(VxaBlockAllocator* a, uint32_t handle) {
    VxaBlockAllocatorMark(a, handle & HandleMask(a), handle >> a->bitmap.shift, 0);
}

uint32_t VxaBlockAllocatorCountFree(const VxaBlockAllocator* a) {
    uint32_t used = 0;
    for (uint32_t i = 0; i < a->bitmap.length; ++i) used += uint32_t(__builtin_popcount(a->bitmap.bits[i]));
    return VxaBlockAllocatorBlockCount(a) - used;
}

uint32_t VxaBlockBitmapCalcSize(uint32_t blocks) {
    const uint32_t bytes = blocks / 8;
    return (bytes ? bytes : 1) + uint32_t(sizeof(VxaBlockBitmap));
}

uint32_t VxaBlockAllocatorCalcSize(uint32_t size, uint32_t blockSize) {
    return (blockSize ? size / blockSize / 8 : 0) + uint32_t(sizeof(VxaBlockAllocator));
}

int _vxaBlockAllocatorModuleOpen() {
    if (_blockAllocatorPool) return 1;
    _blockAllocatorPool = VxaFreeListCreate(sizeof(VxaBlockAllocator), kRecordsPerBlock,
                                            alignof(VxaBlockAllocator), 0, nullptr);
    return _blockAllocatorPool ? 1 : 0;
}

int _vxaBlockAllocatorModuleClose() {
    if (_blockAllocatorPool) VxaFreeListDestroy(_blockAllocatorPool);
    _blockAllocatorPool = nullptr;
    return 1;
}

// ---- SPU2 memory

namespace {

// Record and bitmap are static, so SPU2 memory needs neither the pool nor the heap.
VxaBlockAllocator _spu2Allocator;
uint8_t _spu2Bitmap[kVxaSPU2MemSize / kVxaSPU2MemBlock / 8];
bool _spu2Open = false;
VxaSPU2MemOverride _spu2Override{};

// Address and length should be multiples of the block size, because both divisions drop the
// remainder.
void MarkBytes(uint32_t address, uint32_t length, int used) {
    if (!_spu2Open || address < _spu2Allocator.base) return;
    VxaBlockAllocatorMark(&_spu2Allocator, (address - _spu2Allocator.base) / _spu2Allocator.blockSize,
                          length / _spu2Allocator.blockSize, used);
}

}  // namespace

int VxaSPU2MemOpen() {
    IntrOff off;
    if (!VxaBlockAllocatorCreate(0, kVxaSPU2MemSize, kVxaSPU2MemBlock, &_spu2Allocator, _spu2Bitmap))
        return 0;
    // Must be set before the reserved area is marked, since MarkBytes does nothing while the
    // memory is closed.
    _spu2Open = true;
    MarkBytes(0, kVxaSPU2MemReserved, 1);
    return 1;
}

void VxaSPU2MemClose() {
    IntrOff off;
    if (!_spu2Open) return;
    MarkBytes(0, kVxaSPU2MemReserved, 0);
    VxaBlockAllocatorDestroy(&_spu2Allocator);
    _spu2Open = false;
}

void VxaSPU2MemReserve(uint32_t address, uint32_t length) {
    IntrOff off;
    MarkBytes(address, length, 1);
}

void VxaSPU2MemRelease(uint32_t address, uint32_t length) {
    IntrOff off;
    MarkBytes(address, length, 0);
}

uint32_t VxaSPU2MemAlloc(uint32_t bytes) {
    IntrOff off;
    if (_spu2Override.alloc) return _spu2Override.alloc(bytes);
    return _spu2Open ? VxaBlockAllocatorAlloc(&_spu2Allocator, bytes) : 0;
}

void VxaSPU2MemFree(uint32_t handle) {
    IntrOff off;
    // The alloc entry decides who owns the handles, so the override should change only while no
    // handle is held.
    if (_spu2Override.alloc) {
        if (_spu2Override.free) _spu2Override.free(handle);
        return;
    }
    if (_spu2Open && handle) VxaBlockAllocatorFree(&_spu2Allocator, handle);
}

uint32_t VxaSPU2MemGetAddress(uint32_t handle) {
    IntrOff off;
    // An override's handle is the address itself.
    if (_spu2Override.alloc) return handle;
    if (!_spu2Open) return 0;
    return _spu2Allocator.base + _spu2Allocator.blockSize * (handle & HandleMask(&_spu2Allocator));
}

uint32_t VxaSPU2MemGetFree() {
    IntrOff off;
    if (_spu2Override.getFree) return _spu2Override.getFree();
    return _spu2Open ? VxaBlockAllocatorCountFree(&_spu2Allocator) * _spu2Allocator.blockSize : 0;
}

void VxaSPU2MemSetOverride(const VxaSPU2MemOverride* table) {
    IntrOff off;
    // The table is copied, so the caller need not keep it; null brings back the built-in
    // allocator.
    _spu2Override = table ? *table : VxaSPU2MemOverride{};
}

}  // namespace ee
