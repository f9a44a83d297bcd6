// The level heap: one block whose two ends are taken like two stacks and
// wound back to saved states when a WAD slot is removed. Slots 0 to 4 take
// from the bottom (direction 1), slots -4 to -1 from the top (direction 0).
#pragma once
#include <cstddef>

#include "types.h"

enum eDirection : i32 {
    eDirectionHigh = 0,     // from the high end, downward
    eDirectionLow = 1,      // from the low end, upward
    eDirectionDefault = 2,  // the manager's default direction
};

// Both marks of a level heap, as console addresses.
struct CMemoryState {
    u32 mLow;
    u32 mHigh;
};
static_assert(sizeof(CMemoryState) == 8);

class CMemoryManager {
public:
    // Takes size (rounded up to 16) bytes from operator new[].
    explicit CMemoryManager(u32 size);
    ~CMemoryManager();
    CMemoryManager(const CMemoryManager&) = delete;
    CMemoryManager& operator=(const CMemoryManager&) = delete;

    // size rounded up to 16 from the given end. Running out signals
    // FlashBorder(0xFF) and does not return.
    void* Allocate(u32 size, eDirection dir);

    CMemoryState GetState() const;
    // Direction 0 restores the high mark, 1 the low mark, 2 both.
    void RestoreState(const CMemoryState& state, eDirection dir);

    void SetDefaultDirection(eDirection dir) { mDefaultDirection = dir; }
    eDirection GetDefaultDirection() const { return eDirection(mDefaultDirection); }
    u32 GetFree() const { return u32(mHighMark - mLowMark); }
    // True when [p, p + n) lies inside the managed memory.
    bool Contains(const void* p, size_t n) const {
        auto q = static_cast<const u8*>(p);
        return q >= mBase && q <= mEnd && n <= size_t(mEnd - q);
    }

private:
    u8* mBase;
    u8* mLowMark;  // next free byte from the bottom
    u8* mEnd;
    u8* mHighMark;  // first used byte from the top
    i32 mDefaultDirection;
};
