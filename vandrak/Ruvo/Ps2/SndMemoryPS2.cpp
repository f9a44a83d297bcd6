// The memory allocator on this console: main memory from the heap, sound
// RAM from TVSND's sound pool on the IOP.
#include <malloc.h>

#include <cstdlib>

#include "../Common/SndPool.h"
#include "SndDriverPS2.h"
#include "base/align.h"
#include "ps2/addr.h"
#include "tvsnd_protocol.h"

namespace Ruvo {

namespace {
void SendDirect(tvsnd::e_ALCommandMessage cmd, const void* data, unsigned n) {
    CSndDriver::RpcDirect(cmd, data, n);
}
}  // namespace

void* CSndMemAllocator::MemAlloc(unsigned size, unsigned type) {
    if (size == 0) return nullptr;
    if (type == 0) {
        void* p = std::aligned_alloc(64, AlignUp(size_t(size), 64));
        if (p) eeBytes += uint32_t(malloc_usable_size(p));
        return p;
    }
    if (type != 1) return nullptr;
    tvsnd::MemAllocArgs args{tvsnd::kPoolSound, size, uint32_t(direction)};
    SendDirect(tvsnd::kMemAlloc, &args, sizeof args);
    uint32_t addr = CSndDriver::RpcResult(0);
    soundBytes += size;
    if (addr != 0 && direction != eFromBottom) {
        CState s = GetState();
        // A block at or above the top mark came from the top.
        if (addr >= s.top) topBlocks[addr] = AlignUp(size, 64);
    }
    return FromAddr<void>(addr);
}

void CSndMemAllocator::MemFree(void* p, unsigned type) {
    if (!p) return;
    if (type == 0) {
        eeBytes -= uint32_t(malloc_usable_size(p));
        std::free(p);
        return;
    }
    if (type != 1) return;
    uint32_t addr = ToAddr(p);
    auto it = topBlocks.find(addr);
    if (it != topBlocks.end()) {
        // Freeing a top block frees it and every top block taken after it:
        // the top mark goes back to its end.
        tvsnd::MemRestoreArgs args{tvsnd::kPoolSound, tvsnd::kRestoreTop, 0, addr + it->second};
        topBlocks.erase(topBlocks.begin(), std::next(it));
        SendDirect(tvsnd::kMemRestore, &args, sizeof args);
        return;
    }
    tvsnd::MemRestoreArgs args{tvsnd::kPoolSound, tvsnd::kRestoreBottom, addr, 0};
    SendDirect(tvsnd::kMemRestore, &args, sizeof args);
}

void CSndMemAllocator::SetDirection(eDirection d) {
    direction = d;
    uint32_t args[2] = {tvsnd::kPoolSound, uint32_t(d)};
    SendDirect(tvsnd::kMemSetDirection, args, sizeof args);
}

ISndMemory::CState CSndMemAllocator::GetState() {
    uint32_t pool = tvsnd::kPoolSound;
    SendDirect(tvsnd::kMemGetState, &pool, sizeof pool);
    return {CSndDriver::RpcResult(0), CSndDriver::RpcResult(1)};
}

void CSndMemAllocator::RestoreState(CState& state) {
    tvsnd::MemRestoreArgs args{tvsnd::kPoolSound, uint32_t(direction), state.bottom, state.top};
    SendDirect(tvsnd::kMemRestore, &args, sizeof args);
    // Top blocks below a restored top mark are gone.
    if (direction != eFromBottom) topBlocks.erase(topBlocks.begin(), topBlocks.lower_bound(state.top));
}

}  // namespace Ruvo
