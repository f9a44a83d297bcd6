// The IOP's 2 MB of memory. The kernel and the resident system modules take
// the low part, as on a console after an IOP reset; the rest is handed out in
// 256-byte units.
#include <algorithm>
#include <vector>

#include "base/align.h"
#include "core/parts.h"
#include "iop/kernel.h"
#include "iop_intc.h"
#include "ps2/addr.h"
#include "ps2/console.h"

namespace ps2::iopk {

constexpr uint32_t kIopRamSize = 2 * 1024 * 1024;
constexpr uint32_t kKernelReserved = 0x60000;
constexpr uint32_t kUnit = 256;

// Aligned to the allocation unit, so block offsets that are multiples of 256 also give 256-byte
// aligned host pointers.
alignas(256) unsigned char g_iop_ram[kIopRamSize];

namespace {

struct Block {
    uint32_t offset;
    uint32_t size;
    bool used;
};

struct SysMemState {
    std::vector<Block> blocks;  // in address order, covering the whole memory
};
SysMemState* gSysMem = nullptr;

}  // namespace

void ResetSysmem() {
    delete gSysMem;
    gSysMem = new SysMemState;
    gSysMem->blocks.push_back({0, kKernelReserved, true});
    gSysMem->blocks.push_back({kKernelReserved, kIopRamSize - kKernelReserved, false});
}

namespace {

// Joins neighbouring free blocks. After a join the index stays put, so the enlarged block is
// tested against its next neighbour and a run of three collapses in one pass.
void Merge() {
    auto& b = gSysMem->blocks;
    for (size_t i = 0; i + 1 < b.size();) {
        if (!b[i].used && !b[i + 1].used) {
            b[i].size += b[i + 1].size;
            b.erase(b.begin() + long(i) + 1);
        } else {
            ++i;
        }
    }
}

// Takes `size` bytes at `offset` out of free block `i`.
void* Carve(size_t i, uint32_t offset, uint32_t size) {
    auto& b = gSysMem->blocks;
    // A copy, because the erase below removes the original entry.
    Block blk = b[i];
    // Up to three pieces replace the block, still in address order. Taking 0x100 bytes at 0x60100
    // from the free block at 0x60000 of size 0x1A0000 leaves 0x100 free below and 0x19FE00 free
    // from 0x60200 on.
    std::vector<Block> parts;
    if (offset > blk.offset) parts.push_back({blk.offset, offset - blk.offset, false});
    parts.push_back({offset, size, true});
    uint32_t end = offset + size;
    if (end < blk.offset + blk.size) parts.push_back({end, blk.offset + blk.size - end, false});
    b.erase(b.begin() + long(i));
    b.insert(b.begin() + long(i), parts.begin(), parts.end());
    return g_iop_ram + offset;
}

}  // namespace
}  // namespace ps2::iopk

namespace iop {

using namespace ps2::iopk;

void* AllocSysMemory(int mode, int size, void* ptr) {
    if (size <= 0) return nullptr;
    // Whole units keep every block offset and size a multiple of 256: 1 byte takes 256, 257 bytes
    // take 512.
    uint32_t want = AlignUp(uint32_t(size), kUnit);
    auto& b = gSysMem->blocks;
    if (mode == ALLOC_FIRST) {
        for (size_t i = 0; i < b.size(); ++i)
            if (!b[i].used && b[i].size >= want) return Carve(i, b[i].offset, want);
    } else if (mode == ALLOC_LAST) {
        // Searches from the top of memory and cuts from the end of the block found, so the low
        // part of that block stays free.
        for (size_t i = b.size(); i-- > 0;)
            if (!b[i].used && b[i].size >= want) return Carve(i, b[i].offset + b[i].size - want, want);
    } else if (mode == ALLOC_ADDRESS) {
        auto* p = static_cast<unsigned char*>(ptr);
        if (p < g_iop_ram || p >= g_iop_ram + kIopRamSize) return nullptr;
        // The address is rounded down to a unit, so the returned pointer can lie below ptr.
        uint32_t off = AlignDown(uint32_t(p - g_iop_ram), kUnit);
        for (size_t i = 0; i < b.size(); ++i)
            if (!b[i].used && off >= b[i].offset && off + want <= b[i].offset + b[i].size)
                return Carve(i, off, want);
    }
    return nullptr;
}

int FreeSysMemory(void* ptr) {
    auto* p = static_cast<unsigned char*>(ptr);
    // The reserved part is a used block too, so this range check is what keeps it from being
    // freed.
    if (p < g_iop_ram + kKernelReserved || p >= g_iop_ram + kIopRamSize) return KE_ERROR;
    uint32_t off = uint32_t(p - g_iop_ram);
    for (auto& blk : gSysMem->blocks) {
        // Only the exact start of a used block matches; a pointer into its middle or a second free
        // of the same block gives KE_ERROR.
        if (blk.offset == off && blk.used) {
            blk.used = false;
            Merge();
            return KE_OK;
        }
    }
    return KE_ERROR;
}

uint32_t QueryMemSize() { return kIopRamSize; }

// Free neighbours are always merged, so this is also the largest request that can succeed, whereas
// the total may be spread over several blocks.
uint32_t QueryMaxFreeMemSize() {
    uint32_t best = 0;
    for (auto& blk : gSysMem->blocks)
        if (!blk.used) best = std::max(best, blk.size);
    return best;
}

uint32_t QueryTotalFreeMemSize() {
    uint32_t total = 0;
    for (auto& blk : gSysMem->blocks)
        if (!blk.used) total += blk.size;
    return total;
}

}  // namespace iop
