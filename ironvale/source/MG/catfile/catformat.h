// The layout of an animation catalogue image, as the level tool writes it
// and the game reads it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace VXS::MG {

// Image header (little-endian, as stored).
struct AnimCatHeader {
    uint16_t unused;    // copied, never read
    uint16_t useCount;  // handles open on the image
    uint32_t entryCount;
};
static_assert(sizeof(AnimCatHeader) == 8);
static_assert(offsetof(AnimCatHeader, useCount) == 2);
static_assert(offsetof(AnimCatHeader, entryCount) == 4);

constexpr int kAnimCatNameSize = 48;

// One table entry. Once resolved (size 0) the offset field holds the
// console address of the loaded animation instead.
struct AnimCatEntry {
    char name[kAnimCatNameSize];  // terminated within the field by a good file
    uint32_t offset;              // from the image's first byte
    uint32_t size;                // payload bytes, chunk header included; 0: resolved
};
static_assert(sizeof(AnimCatEntry) == 56);
static_assert(offsetof(AnimCatEntry, offset) == 48);
static_assert(offsetof(AnimCatEntry, size) == 52);

}  // namespace VXS::MG
