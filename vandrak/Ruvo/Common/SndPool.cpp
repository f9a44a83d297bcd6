#include "SndPool.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

#include "../Ps2/SndDriverPS2.h"
#include "base/align.h"
#include "ps2/addr.h"
#include "tvsnd_protocol.h"

namespace Ruvo {

namespace {
CSndMemAllocator* gMemory = nullptr;
CSndPoolManager* gPools = nullptr;

void SendDirect(tvsnd::Command cmd, const void* data, unsigned n) { CSndDriver::RpcDirect(cmd, data, n); }
}  // namespace

ISndMemory* ISndMemory::GetManager() {
    if (!gMemory) gMemory = new CSndMemAllocator;
    return gMemory;
}

void CSndMemAllocator::SafeDeleteInstance() {
    delete gMemory;
    gMemory = nullptr;
}
void SafeDeleteMemoryManagerInstance() { CSndMemAllocator::SafeDeleteInstance(); }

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

ISndPoolManager* ISndPoolManager::GetManager() {
    if (!gPools) gPools = new CSndPoolManager;
    return gPools;
}

void CSndPoolManager::SafeDeleteInstance() {
    delete gPools;
    gPools = nullptr;
}
void SafeDeletePoolManagerInstance() { CSndPoolManager::SafeDeleteInstance(); }

CSndPoolManager::~CSndPoolManager() {
    // The pools outlive the manager: leave none pointing at this list.
    while (!IsListEmpty(&pools)) RemoveEntryList(pools.Flink);
}

void CSndPoolManager::Add(ISndPool* pool) { InsertTailList(&pools, &pool->poolLink); }

void CSndPoolManager::CollectGarbage() {
    for (_LIST_ENTRY* e = pools.Flink; e != &pools; e = e->Flink)
        Containing(e, &ISndPool::poolLink)->ReleaseFreeBlocks();
}

uint32_t CSndPoolManager::GetTotalMem() const {
    uint32_t total = 0;
    for (_LIST_ENTRY* e = pools.Flink; e != &pools; e = e->Flink) {
        ISndPool::_POOLSTATS s;
        Containing(e, &ISndPool::poolLink)->GetPoolStats(&s);
        total += s.totalBytes;
    }
    return total;
}

ISndPool* CSndPoolManager::GetPool(const char* name) const {
    for (_LIST_ENTRY* e = pools.Flink; e != &pools; e = e->Flink) {
        ISndPool* p = Containing(e, &ISndPool::poolLink);
        if (Util::mstricmp(p->GetClassName(), name) == 0) return p;
    }
    return nullptr;
}

CSndPoolBase::CSndPoolBase(const char* name, uint32_t perBlock, uint32_t elementSize, size_t linkOffset)
    : name(name), perBlock(perBlock), elementSize(elementSize), linkOffset(linkOffset) {
    InitializeListHead(&freeList);
    InitializeListHead(&blockList);
    InitializeListHead(&poolLink);
    ISndPoolManager::GetManager()->Add(this);
}

CSndPoolBase::~CSndPoolBase() {
    if (!IsListEmpty(&poolLink)) RemoveEntryList(&poolLink);
}

_LIST_ENTRY* CSndPoolBase::Get() {
    if (IsListEmpty(&freeList)) {
        uint64_t bytes = (uint64_t(perBlock) + 1) * elementSize;
        if (bytes > 0x7FFFFFFF) return nullptr;
        auto* block = static_cast<char*>(ISndMemory::GetManager()->MemAlloc(uint32_t(bytes), 0));
        if (!block) return nullptr;
        ++blockCount;
        InsertTailList(&blockList, reinterpret_cast<_LIST_ENTRY*>(block + linkOffset));
        for (uint32_t i = 1; i <= perBlock; ++i)
            InsertTailList(&freeList, reinterpret_cast<_LIST_ENTRY*>(block + i * elementSize + linkOffset));
    }
    _LIST_ENTRY* link = RemoveEntryList(freeList.Flink);
    if (++inUse > peakInUse) peakInUse = inUse;
    return link;
}

void CSndPoolBase::Release(void* p) {
    auto* link = static_cast<_LIST_ENTRY*>(p);
    RemoveEntryList(link);
    InsertTailList(&freeList, link);
    --inUse;
}

void CSndPoolBase::ReleaseFreeBlocks() {
    if (inUse != 0) return;
    while (!IsListEmpty(&blockList)) {
        _LIST_ENTRY* link = RemoveEntryList(blockList.Flink);
        ISndMemory::GetManager()->MemFree(reinterpret_cast<char*>(link) - linkOffset, 0);
    }
    InitializeListHead(&freeList);
    blockCount = 0;
}

void CSndPoolBase::GetPoolStats(_POOLSTATS* s) const {
    s->totalBytes = blockCount * perBlock * elementSize;
    s->perBlock = perBlock;
    s->inUse = inUse;
    s->freeCount = blockCount * perBlock - inUse;
    s->elementSize = elementSize;
    s->peakInUse = peakInUse;
}

}  // namespace Ruvo
