/*
 * Routes global new and delete through malloc and free, and hands out a level heap from one block
 * taken that way. Allocate moves the low mark up or the high mark down, and what lies between them
 * is free. No block is given back singly: GetState captures both marks, and RestoreState puts them
 * back, dropping what was taken in between without running destructors.
 */
#include "memorymanager.h"

#include <cstdlib>
#include <new>

#include "debugprint.h"
#include "main.h"
#include "ps2/addr.h"
#include "base/align.h"

// Global new and delete use the runtime heap and never return null.

void* operator new(std::size_t size) {
    void* p = std::malloc(size);
    if (!p) FlashBorder(0xFF00FF);
    return p;
}

void* operator new[](std::size_t size) {
    void* p = std::malloc(size);
    if (!p) FlashBorder(0xFFFF00);
    return p;
}

void operator delete(void* p) noexcept {
    if (p) std::free(p);
}

void operator delete[](void* p) noexcept {
    if (p) std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    if (p) std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept {
    if (p) std::free(p);
}

CMemoryManager::CMemoryManager(u32 size) {
    // Sizes go in steps of 16, so both marks stay multiples of 16 from the base: a request for 20
    // bytes moves a mark by 32.
    u64 rounded = AlignUp(u64(size), 16);
    mBase = new u8[rounded];
    mLowMark = mBase;
    mEnd = mBase + rounded;
    mHighMark = mEnd;
    mDefaultDirection = eDirectionLow;
}

CMemoryManager::~CMemoryManager() { delete[] mBase; }

void* CMemoryManager::Allocate(u32 size, eDirection dir) {
    i32 d = dir == eDirectionDefault ? mDefaultDirection : dir;
    // Rounded in 64 bits: a request near 4 GB must not wrap to a small one.
    u64 rounded = AlignUp(u64(size), 16);
    u64 available = u64(mHighMark - mLowMark);
    if (available < rounded) {
        printfRedirector("Out of memory in CMemoryManager::Allocate(%i,%i)!\n", int(size), int(d));
        printfRedirector("Trying to allocate %ik when %ik is available\n", int(rounded >> 10),
                         int(available >> 10));
        FlashBorder(0xFF);
    }
    if (d == eDirectionLow) {
        void* p = mLowMark;
        mLowMark += rounded;
        return p;
    }
    // This end moves its mark first, because the new mark is the start of the block.
    mHighMark -= rounded;
    return mHighMark;
}

CMemoryState CMemoryManager::GetState() const { return {ToAddr(mLowMark), ToAddr(mHighMark)}; }

void CMemoryManager::RestoreState(const CMemoryState& state, eDirection dir) {
    if (dir == eDirectionHigh || dir == eDirectionDefault) mHighMark = FromAddr<u8>(state.mHigh);
    if (dir == eDirectionLow || dir == eDirectionDefault) mLowMark = FromAddr<u8>(state.mLow);
}
