/*
 * Hands out memory from one region whose blocks form two chains: all blocks in address order, and
 * the free ones in size order. Allocate takes the first free block that is large enough and splits
 * off the excess. Free either returns a block at once, merging it with free neighbours, or queues
 * it for Update, which passes deferred blocks through three lists. A block's size is the distance
 * to its next block, so it must leave the free list before that link changes.
 */
#include "dynamicmemorymanager.h"

#include <cstdlib>
#include <new>

#include "debugprint.h"
#include "ps2/addr.h"
#include "base/align.h"

namespace {

// Blocks start at multiples of 16, which leaves the low four address bits for flags; they are
// masked off here.
TMemoryBlock* Block(u32 addr) { return FromAddr<TMemoryBlock>(addr & ~TMemoryBlock::kFlags); }
u32 Addr(const void* p) { return ToAddr(p); }
u32 SizeOf(const TMemoryBlock* b) { return b->mNext - Addr(b); }
bool IsFree(const TMemoryBlock* b) { return (b->mPrev & TMemoryBlock::kInUse) == 0; }
// Sets a block's previous link, keeping its flag bits.
void SetPrev(TMemoryBlock* b, const TMemoryBlock* prev) {
    b->mPrev = Addr(prev) | (b->mPrev & TMemoryBlock::kFlags);
}

}  // namespace

TDynamicMemoryManager* TDynamicMemoryManager::Create(void* memory, u32 size) {
    u32 start = Addr(memory);
    u32 m = AlignUp(start, 16);
    u32 first = m + sizeof(TDynamicMemoryManager);
    // Computed in 64 bits so that a region reaching the top of the address space does not wrap.
    // For a start of 0x1008 and a size of 0x200, the manager lies at 0x1010, the first block at
    // 0x1040 and the sentinel at 0x11F0, leaving 432 free bytes.
    u64 last = u64(start) + size;
    u32 end = last >= 16 ? u32(AlignDown(last - 16, 16)) : 0;
    if (last < 16 || end < u64(first) + 16) {
        printfRedirector("Strat heap of %u bytes is too small.\n", size);
        std::exit(1);
    }
    auto* mgr = new (FromAddr<void>(m)) TDynamicMemoryManager;
    TMemoryBlock* b = Block(first);
    TMemoryBlock* e = Block(end);
    // The manager's header and the sentinel are both marked in use, so merging stops at either end
    // without a special test.
    mgr->mHeader = {TMemoryBlock::kInUse, first, 0, end};
    mgr->mEnd = end;
    *e = {first | TMemoryBlock::kInUse, 0, m, 0};
    *b = {m, end, 0, 0};
    mgr->mDeferredThisFrame = mgr->mDeferredLastFrame = mgr->mDeferredRelease = 0;
    mgr->mPad[0] = mgr->mPad[1] = mgr->mPad[2] = 0;
    mgr->AddToFree(b);
    mgr->mFreeBytes = SizeOf(b);
    return mgr;
}

void TDynamicMemoryManager::AddToFree(TMemoryBlock* block) {
    u32 size = SizeOf(block);
    TMemoryBlock* prev = &mHeader;
    TMemoryBlock* entry = Block(mHeader.mLinkB);
    while (Addr(entry) != mEnd) {
        u32 s = SizeOf(entry);
        // Among equal sizes the lower address comes first. The sentinel ends the list, so the
        // links below need no null checks.
        if (s > size || (s == size && entry > block)) break;
        prev = entry;
        entry = Block(entry->mLinkB);
    }
    prev->mLinkB = Addr(block);
    block->mLinkA = Addr(prev);
    block->mLinkB = Addr(entry);
    entry->mLinkA = Addr(block);
}

void TDynamicMemoryManager::RemoveFromFree(TMemoryBlock* block) {
    TMemoryBlock* prev = Block(block->mLinkA);
    TMemoryBlock* next = Block(block->mLinkB);
    prev->mLinkB = Addr(next);
    next->mLinkA = Addr(prev);
}

void TDynamicMemoryManager::FreeAfter(TMemoryBlock* block, u32 need) {
    // Splits only when more than a bare header would remain. For a need of 48, a block of 64 is
    // handed out whole, while one of 80 leaves a free tail of 32.
    if (u64(need) + 16 >= SizeOf(block)) return;
    TMemoryBlock* tail = Block(Addr(block) + need);
    TMemoryBlock* next = Block(block->mNext);
    *tail = {Addr(block), block->mNext, 0, 0};
    SetPrev(next, tail);
    block->mNext = Addr(tail);
    AddToFree(tail);
}

void* TDynamicMemoryManager::Allocate(u32 size, bool deferred) {
    // A request for 20 bytes becomes 36 with its header and is rounded up to 48. The 64-bit sum
    // keeps a huge size from wrapping to a small one.
    u64 need = AlignUp(u64(size) + 16, 16);
    TMemoryBlock* block = Block(mHeader.mLinkB);
    while (Addr(block) != mEnd && SizeOf(block) < need) block = Block(block->mLinkB);
    if (Addr(block) == mEnd) std::exit(1);
    RemoveFromFree(block);
    FreeAfter(block, u32(need));
    block->mPrev |= TMemoryBlock::kInUse | (deferred ? TMemoryBlock::kDeferred : 0);
    block->mLinkA = Addr(this);
    // Follows the split, so only the part really handed out is subtracted.
    mFreeBytes -= SizeOf(block);
    return block + 1;
}

void TDynamicMemoryManager::Free(void* p) {
    if (!p) return;
    TMemoryBlock* block = static_cast<TMemoryBlock*>(p) - 1;
    if (block->mPrev & TMemoryBlock::kDeferred) {
        // Only the deferred mark goes. The block stays in use while queued, so its neighbours
        // cannot merge with it, and the free byte count does not change yet.
        block->mPrev &= ~TMemoryBlock::kDeferred;
        block->mLinkB = mDeferredThisFrame;
        mDeferredThisFrame = Addr(block);
        return;
    }
    FreeInternal(block);
}

void TDynamicMemoryManager::FreeInternal(TMemoryBlock* block) {
    // Counted before merging, because the free neighbours' bytes are already in the total.
    mFreeBytes += SizeOf(block);
    TMemoryBlock* prev = Block(block->mPrev);
    if (IsFree(prev)) {
        RemoveFromFree(prev);
        prev->mNext = block->mNext;
        SetPrev(Block(block->mNext), prev);
        block = prev;
    }
    TMemoryBlock* next = Block(block->mNext);
    if (IsFree(next)) {
        RemoveFromFree(next);
        block->mNext = next->mNext;
        SetPrev(Block(next->mNext), block);
    }
    block->mPrev &= ~TMemoryBlock::kInUse;
    AddToFree(block);
}

void TDynamicMemoryManager::Update() {
    u32 b = mDeferredRelease;
    while (b) {
        TMemoryBlock* block = Block(b);
        // Read before the release, since putting the block on the free list overwrites this link.
        b = block->mLinkB;
        FreeInternal(block);
    }
    // The lists move on after the release, oldest first. A deferred block passes to the last-frame
    // list at the first Update after its Free, to the release list at the second, and is released
    // by the third.
    mDeferredRelease = mDeferredLastFrame;
    mDeferredLastFrame = mDeferredThisFrame;
    mDeferredThisFrame = 0;
}
