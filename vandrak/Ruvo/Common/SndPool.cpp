/*
 * Hands out fixed-size elements from blocks that are allocated on demand and given back only
 * together. Each pool registers with the pool manager from its constructor, which for static pools
 * runs during static initialisation, so both managers are created at first use. Free elements are
 * threaded through their own link member: Get takes from the head of the free list, adding a block
 * when it is empty, and Release appends to the tail.
 */
#include "SndPool.h"

#include <new>

namespace Ruvo {

namespace {
CSndMemAllocator* gMemory = nullptr;
CSndPoolManager* gPools = nullptr;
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
        // One extra element per block: its link slot chains the block into blockList, and it is
        // never handed out. With perBlock 128 and 64-byte elements that is 129 x 64 = 8256 bytes.
        // The 64-bit product cannot wrap before the limit test.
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
    // The link is unhooked before it joins the free list, so it must still be valid when an
    // element is released.
    RemoveEntryList(link);
    InsertTailList(&freeList, link);
    --inUse;
}

void CSndPoolBase::ReleaseFreeBlocks() {
    // A single element in use keeps every block of the pool.
    if (inUse != 0) return;
    while (!IsListEmpty(&blockList)) {
        _LIST_ENTRY* link = RemoveEntryList(blockList.Flink);
        ISndMemory::GetManager()->MemFree(reinterpret_cast<char*>(link) - linkOffset, 0);
    }
    // The free links lay inside the blocks just freed, so the list is reset without walking it.
    InitializeListHead(&freeList);
    blockCount = 0;
}

void CSndPoolBase::GetPoolStats(_POOLSTATS* s) const {
    // Leaves out each block's extra element: 8192 bytes for a block that took 8256.
    s->totalBytes = blockCount * perBlock * elementSize;
    s->perBlock = perBlock;
    s->inUse = inUse;
    s->freeCount = blockCount * perBlock - inUse;
    s->elementSize = elementSize;
    s->peakInUse = peakInUse;
}

}  // namespace Ruvo
