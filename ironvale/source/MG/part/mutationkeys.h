// The key block of a particle effect's attribute packet: how a particle's
// colour, opacity, size, gravity and damping change over its life, given
// as up to six keys. The level tool writes it and the effects read it;
// 220 bytes, every field 32-bit little-endian, all six records present
// whatever the count.
#pragma once

#include <cstddef>
#include <cstdint>

namespace VXS::MG::Part {

// Which values a key defines.
enum MutationKeyFlag : uint32_t {
    kKeyColour = 1,    // R, G, B
    kKeyOpacity = 2,   // A
    kKeySize = 4,      // sprite width and height
    kKeyGravity = 8,   // taken from the vertical velocity each update
    kKeyDamping = 16,  // factor on the velocity each update
    kKeyAllFlags = 31,
};

constexpr int32_t kMutationKeyCount = 6;

// One key as the block holds it.
struct MutationKeyRecord {
    uint32_t flags;
    uint32_t r, g, b, a;  // the low byte is used
    float time;           // seconds after the particle's birth
    float size;
    float gravity;
    float damping;
};
static_assert(sizeof(MutationKeyRecord) == 36);
static_assert(offsetof(MutationKeyRecord, flags) == 0 && offsetof(MutationKeyRecord, r) == 4 &&
              offsetof(MutationKeyRecord, a) == 16 && offsetof(MutationKeyRecord, time) == 20 &&
              offsetof(MutationKeyRecord, size) == 24 && offsetof(MutationKeyRecord, gravity) == 28 &&
              offsetof(MutationKeyRecord, damping) == 32);

struct MutationKeyBlock {
    MutationKeyRecord keys[kMutationKeyCount];
    uint32_t count;  // keys in use, 1 to 6
};
static_assert(sizeof(MutationKeyBlock) == 220);
static_assert(offsetof(MutationKeyBlock, count) == 216);

}  // namespace VXS::MG::Part
