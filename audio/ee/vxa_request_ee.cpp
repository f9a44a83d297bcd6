// The handler of the IOP's requests: voices and SPU2 memory, PCM inputs and
// the output's notices.
#include "vxa_request_ee.h"

#include "ps2/addr.h"
#include "ps2/kernel.h"
#include "vxa_link_ee.h"
#include "vxa_output_ee.h"
#include "vxa_spu2mem_ee.h"

namespace ee {

VxaVoiceMemoryRequest _vxaVoiceMemoryRequest;
VxaInputChannelRequest _vxaInputChannelRequest;
uint32_t _vxaEEVoiceTable[kVxaEEHardwareVoices];
uint8_t _vxaEEInputBits;

namespace {

int Off() { return DIntr(); }
void On(int enabled) {
    if (enabled) EIntr();
}

template <typename Block>
void WriteBack(Block& block) {
    SyncDCache(&block, reinterpret_cast<uint8_t*>(&block) + sizeof block - 1);
}

// Answers the exchange of a block's addresses (30, 36) and the releases
// (34, 40): no data, the IOP block address and the EE block address.
template <typename Block>
void AnswerPlain(Block& block, uint32_t type) {
    WriteBack(block);
    VxaRPCTransfer(0, 0, 0, type, 0, 0, block.iopAddress, block.eeAddress);
}

// Answers a grant (33, 39): the whole block into the IOP's copy.
template <typename Block>
void AnswerBlock(Block& block, uint32_t type) {
    WriteBack(block);
    VxaRPCTransfer(block.iopAddress, ToAddr(&block), sizeof block, type, 0, 0, block.iopAddress,
                   block.eeAddress);
}

template <typename Block>
void Exchange(Block& block, uint32_t iopAddress, uint32_t answer) {
    block.eeAddress = ToAddr(&block);
    block.iopAddress = iopAddress;
    AnswerPlain(block, answer);
}

void GrantVoicesAndMemory(VxaVoiceMemoryRequest& r) {
    if (_vxaEEVoiceAllocMask(r.coreChoice, r.voiceCount, r.masks)) {
        r.memoryHandle = VxaSPU2MemAlloc(r.memoryBytes);
        if (r.memoryHandle) {
            r.spu2Address = VxaSPU2MemGetAddress(r.memoryHandle);
        } else {
            // Nothing granted: the masks go too, or the IOP's later release
            // would free voices that have since gone to others.
            _vxaEEVoiceFreeMask(r.masks);
            r.masks[0] = r.masks[1] = 0;
        }
    }
    AnswerBlock(r, kVxaVoiceGranted);
}

void ReleaseVoicesAndMemory(VxaVoiceMemoryRequest& r) {
    _vxaEEVoiceFreeMask(r.masks);
    VxaSPU2MemFree(r.memoryHandle);
    AnswerPlain(r, kVxaVoiceReleased);
}

}  // namespace

int _vxaEEVoiceAllocMask(uint32_t coreChoice, uint32_t count, uint32_t masks[2]) {
    int first = 0;
    int end = kVxaEEHardwareVoices;
    if ((coreChoice & 3) == 1) end = kVxaEEVoicesPerCore;
    if ((coreChoice & 3) == 2) first = kVxaEEVoicesPerCore;
    uint32_t found[2] = {0, 0};
    uint32_t taken = 0;
    const int enabled = Off();
    // Too few free: idle voices of the EE lend theirs.
    _vxaEEVoiceLend(first, end, count);
    for (int v = first; v < end && taken < count; ++v) {
        if (_vxaEEVoiceTable[v] != kVxaEEVoiceFree) continue;
        found[v / kVxaEEVoicesPerCore] |= 1u << (v % kVxaEEVoicesPerCore);
        ++taken;
    }
    const int ok = taken == count;
    if (ok) {
        for (int v = first; v < end; ++v)
            if (found[v / kVxaEEVoicesPerCore] & (1u << (v % kVxaEEVoicesPerCore)))
                _vxaEEVoiceTable[v] = kVxaEEVoiceIOP;
    }
    On(enabled);
    masks[0] = ok ? found[0] : 0;
    masks[1] = ok ? found[1] : 0;
    return ok;
}

void _vxaEEVoiceFreeMask(const uint32_t masks[2]) {
    const int enabled = Off();
    for (int v = 0; v < kVxaEEHardwareVoices; ++v)
        if (masks[v / kVxaEEVoicesPerCore] & (1u << (v % kVxaEEVoicesPerCore)))
            _vxaEEVoiceTable[v] = kVxaEEVoiceFree;
    _vxaEEVoiceTakeBack();
    On(enabled);
}

uint32_t _vxaEEInputReserve(uint32_t bits) {
    const int enabled = Off();
    uint32_t result = 0;
    if ((_vxaEEInputBits & bits) == 0) {
        _vxaEEInputBits = uint8_t(_vxaEEInputBits | bits);
        result = bits;
    }
    On(enabled);
    return result;
}

uint32_t _vxaEEInputRelease(uint32_t bits) {
    const int enabled = Off();
    const uint32_t notReserved = bits & ~uint32_t(_vxaEEInputBits);
    _vxaEEInputBits = uint8_t(_vxaEEInputBits & ~bits);
    On(enabled);
    return notReserved;
}

int VxaEEHandleRPCCommand(void* outputData, uint32_t type, uint32_t param1, uint32_t param2, uint32_t) {
    if (type < kVxaEEFirstAppType || type > kVxaEELastAppType) return 0;
    auto* out = static_cast<VxaEEOutputLink*>(outputData);
    VxaVoiceMemoryRequest& voices = _vxaVoiceMemoryRequest;
    VxaInputChannelRequest& inputs = _vxaInputChannelRequest;
    switch (type) {
    case kVxaAutoDmaTick:
        if (out && out->pcmFeed) out->pcmFeed(out, param1, param2);
        break;
    case kVxaOutputCreated:
        if (out) out->opened = 1;
        break;
    case kVxaOutputQueryAnswer:
        if (out) {
            out->openAnswer[0] = param1;
            out->openAnswer[1] = param2;
        }
        break;
    case kVxaOutputStatusAnswer:
        if (out) out->iopState = param1;
        break;
    case kVxaAutoDmaClosed:
        if (out) out->pcmInputActive = 0;
        break;
    case kVxaVoiceRequest: Exchange(voices, param1, kVxaVoiceRequestAnswer); break;
    case kVxaVoiceRequestRecord: GrantVoicesAndMemory(voices); break;
    case kVxaVoiceRelease: ReleaseVoicesAndMemory(voices); break;
    case kVxaPcmRequest: Exchange(inputs, param1, kVxaPcmRequestAnswer); break;
    case kVxaPcmRequestRecord:
        inputs.result = _vxaEEInputReserve(inputs.bits);
        AnswerBlock(inputs, kVxaPcmGranted);
        break;
    case kVxaPcmRelease:
        inputs.result = _vxaEEInputRelease(inputs.bits);
        AnswerPlain(inputs, kVxaPcmReleased);
        break;
    default:
        // The answers to the EE's synchronous requests are the link's own
        // (it wakes the thread that sleeps on each); the rest need nothing.
        break;
    }
    return 1;
}

}  // namespace ee
