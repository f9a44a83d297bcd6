// Best-fit heap of a strat WAD, inside a block of the level heap. The
// manager sits at the start of its memory; blocks of multiples of 16 bytes
// follow it back to back, each behind a 16-byte header, up to an end
// sentinel. Free blocks are on a list sorted by size (then address); a block
// allocated for deferred freeing is released two frames after its Free.
#pragma once
#include <cstddef>

#include "types.h"

// Header in front of every block. Links are console addresses.
struct TMemoryBlock {
    static constexpr u32 kInUse = 1;
    static constexpr u32 kDeferred = 2;
    static constexpr u32 kFlags = 15;

    u32 mPrev;   // previous block | kInUse | kDeferred
    u32 mNext;   // next block: the size is mNext - this block
    u32 mLinkA;  // free: previous on the free list; in use: the owning manager
    u32 mLinkB;  // free: next on the free list; deferred: next deferred block
};
static_assert(sizeof(TMemoryBlock) == 16);
static_assert(offsetof(TMemoryBlock, mNext) == 4 && offsetof(TMemoryBlock, mLinkA) == 8 &&
              offsetof(TMemoryBlock, mLinkB) == 12);

class TDynamicMemoryManager {
public:
    // Builds a manager over [memory, memory + size). The program ends with
    // exit(1) when the region cannot hold the manager, one block and the end
    // sentinel.
    static TDynamicMemoryManager* Create(void* memory, u32 size);

    // (size + 16) rounded up to 16 bytes from the smallest free block that
    // fits; with `deferred` the block's Free takes effect two updates later.
    // No fitting block ends the program with exit(1).
    void* Allocate(u32 size, bool deferred);
    void Free(void* p);
    // Once a frame: releases the deferred frees of two frames ago.
    void Update();

    u32 GetFreeBytes() const { return mFreeBytes; }

private:
    TDynamicMemoryManager() = default;

    void AddToFree(TMemoryBlock* block);
    void RemoveFromFree(TMemoryBlock* block);
    void FreeAfter(TMemoryBlock* block, u32 need);
    void FreeInternal(TMemoryBlock* block);

    TMemoryBlock mHeader;  // in use; mNext = first block; mLinkB = free-list head
    u32 mEnd;              // the end sentinel block
    u32 mFreeBytes;        // sizes of the free blocks, headers included
    u32 mDeferredThisFrame;
    u32 mDeferredLastFrame;
    u32 mDeferredRelease;  // released at the next Update
    u32 mPad[3];
};
static_assert(sizeof(TDynamicMemoryManager) == 48);
