// Bounds of a laid-out WAD image, for the checks of records read in place.
#pragma once
#include "ps2/addr.h"
#include "types.h"

class Bounds {
public:
    Bounds(const u8* image, u32 size) : lo_(ToAddr(image)), size_(size) {}
    // [a, a + bytes) lies in the image.
    bool In(u32 a, u64 bytes) const { return a >= lo_ && bytes <= size_ && a - lo_ <= size_ - bytes; }
    // `count` records of T at `a`, in the image and aligned as T must be.
    template <typename T>
    bool Holds(u32 a, u64 count = 1) const {
        return a % alignof(T) == 0 && In(a, count * sizeof(T));
    }
    // A zero-terminated text that starts and ends in the image.
    bool Text(u32 a) const {
        if (!In(a, 1)) return false;
        for (u32 p = a; In(p, 1); ++p)
            if (*FromAddr<const char>(p) == 0) return true;
        return false;
    }

private:
    u32 lo_;
    u32 size_;
};
