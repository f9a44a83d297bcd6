// What the IOP asks of the EE: hardware voices with SPU2 memory, and the SPU2
// PCM inputs, each through a 64-byte block exchanged whole by SIF DMA; plus
// the notices the output's creation waits for. The link's receiver thread
// runs the handler one packet at a time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vxa_link_protocol.h"

namespace ee {

using namespace vxa;

constexpr int kVxaEEHardwareVoices = 48;
constexpr int kVxaEEVoicesPerCore = 24;
constexpr uint32_t kVxaEEVoiceFree = 0;
constexpr uint32_t kVxaEEVoiceIOP = 1;  // held by the IOP; other words are EE voice objects

// The application types the handler serves: from the voice block's return on.
constexpr uint32_t kVxaEEFirstAppType = kVxaOutputUpdate;
constexpr uint32_t kVxaEELastAppType = kVxaLastType;

// The part of the output's data that the IOP's notices change; the handler's
// user data. Written on the receiver thread, read by the creating thread.
struct VxaEEOutputLink {
    volatile int opened;
    volatile uint32_t openAnswer[2];  // -1 until the IOP answers
    volatile uint32_t iopState;       // IOP address of the IOP's output state
    volatile int pcmInputActive;
    // The PCM feed: sends `bytes` of input data to the IOP address `dst`.
    void (*pcmFeed)(VxaEEOutputLink* link, uint32_t dst, uint32_t bytes);
};

// The link's application handler: 0 for a type outside 20-65, else 1.
int VxaEEHandleRPCCommand(void* outputData, uint32_t type, uint32_t param1, uint32_t param2,
                          uint32_t callback);

// The two request blocks and the shared voice and input state.
extern VxaVoiceMemoryRequest _vxaVoiceMemoryRequest;
extern VxaInputChannelRequest _vxaInputChannelRequest;
extern uint32_t _vxaEEVoiceTable[kVxaEEHardwareVoices];
extern uint8_t _vxaEEInputBits;

// Hardware voices by mask, with interrupts disabled: the lowest free voices
// of the allowed cores, all or none. 1 with the masks filled, else 0 with
// both masks 0 and the table unchanged.
int _vxaEEVoiceAllocMask(uint32_t coreChoice, uint32_t count, uint32_t masks[2]);
void _vxaEEVoiceFreeMask(const uint32_t masks[2]);
// PCM input bits: reserve gives the bits or 0 when any is taken; release
// gives the wanted bits that were not reserved.
uint32_t _vxaEEInputReserve(uint32_t bits);
uint32_t _vxaEEInputRelease(uint32_t bits);

}  // namespace ee
