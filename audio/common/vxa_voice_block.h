// The block of hardware voice states that the two halves exchange once a
// frame: the EE writes what each of the 48 SPU2 voices is to do and sends the
// whole block; the IOP plays it and sends it back with the play positions
// and the ends it saw. One layout for both processors.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vxa_namespace.h"

namespace VXA_NAMESPACE {

// Voice states of the output status block.
enum : uint32_t {
    kVxaVoiceStoppedState = 1,
    kVxaVoiceStartState = 2,
    kVxaVoiceFreeState = 3,
    kVxaVoicePlayingState = 4,
};

// One voice of the output status block.
struct VxaVoiceSPU2Status {
    uint32_t state;  // 1 stopped, 2 start requested, 3 idle (free), 4 playing
    uint32_t start;  // SPU2 byte addresses
    uint32_t loop;
    uint32_t frequency;  // Hz
    uint32_t volume;     // left in the upper half (signed), right in the lower
    uint32_t position;   // samples played, written by the IOP
    uint32_t offset;     // start offset in samples
    uint32_t flags;      // bit 0 loop, bit 1 invert right, bit 2 invert left
};
static_assert(sizeof(VxaVoiceSPU2Status) == 32);

// The output status block the EE's type-20 data lands in, and that goes back
// to the EE after each update.
struct VxaOutputSPU2Status {
    VxaVoiceSPU2Status voices[48];
    uint8_t rampEnable[48];
    int32_t reverbType;  // 0 off, n: effect mode n - 1
    int16_t reverbGainLeft;
    int16_t reverbGainRight;
    uint32_t masterVolume;
    int32_t speakerConfig;  // 5: S/PDIF bit-stream
    int32_t reverbDelay;
    int32_t reverbFeedback;
    uint32_t sequence;  // the EE's update number, returned unchanged
    uint8_t reserved[52];
};
static_assert(sizeof(VxaOutputSPU2Status) == 1664);
static_assert(offsetof(VxaOutputSPU2Status, rampEnable) == 1536);
static_assert(offsetof(VxaOutputSPU2Status, reverbType) == 1584);
static_assert(offsetof(VxaOutputSPU2Status, reverbGainLeft) == 1588);
static_assert(offsetof(VxaOutputSPU2Status, masterVolume) == 1592);
static_assert(offsetof(VxaOutputSPU2Status, speakerConfig) == 1596);
static_assert(offsetof(VxaOutputSPU2Status, reverbDelay) == 1600);
static_assert(offsetof(VxaOutputSPU2Status, reverbFeedback) == 1604);
static_assert(offsetof(VxaOutputSPU2Status, sequence) == 1608);

}  // namespace VXA_NAMESPACE
