// The SPU2 stream renderers: VAG data through hardware voices chained over
// a ring of SPU2 memory, and 16-bit stereo PCM through a core's sound-data
// input.
#pragma once
#include <cstdint>
#include <cstring>

#include "vxa_dma.h"
#include "vxa_link.h"
#include "vxa_stream_container.h"

namespace iop {

// A renderer's record of type T cleared, with its node and renderer
// binding made and what every renderer takes from its parameters; null
// when the node cannot be made.
template <typename T>
T* VxaRendererRecordCreate(VxaObj* obj, VxaObj* parent, const VxaStreamRendererParams* p,
                           VxaObjAllocFn allocator, void* argument) {
    VxaObjIntBinding* binding = nullptr;
    if (!_VxaStreamRendererNodeCreate(obj, parent, p, allocator, argument, &binding)) return nullptr;
    T* r = static_cast<T*>(obj->data);
    const VxaStreamNode node = r->node;
    memset(static_cast<void*>(r), 0, sizeof *r);
    r->node = node;
    r->binding = binding;
    r->memory = p->memory ? p->memory : &_vxaGstreamNodeMemory;
    r->slots = p->buffers;
    r->playbackEnd = p->playbackEnd;
    r->playbackArgument = p->playbackArgument;
    return r;
}

// ---- VAG

struct VxaVAGChannel {
    uint32_t voice;  // 0-47
    uint32_t core;
    uint32_t number;  // within the core
    uint32_t code;    // libsd voice code
};

enum : uint32_t { kVxaUploadIdle = 0, kVxaUploading = 1, kVxaUploaded = 2 };

struct VxaSPU2VAGRenderer {
    VxaStreamNode node;  // processState: the requested state
    VxaObjIntBinding* binding;
    uint32_t frequency;
    const VxaStreamNodeMemory* memory;
    uint32_t* gains;                // 4 per channel
    VxaStreamPosRecord* positions;  // one per slot
    uint16_t volumes[96];           // per channel: left, right
    VxaVAGChannel* channels;
    alignas(16) VxaRPCRequestRecord record;
    uint32_t slots;
    uint32_t channelCount;
    uint32_t slotSize;
    uint32_t channelBlock;
    VxaStreamPacket* packet;
    VxaStreamPosRecord position;
    VxaDMARequest upload;
    uint32_t write, play;
    int full, drained;
    volatile uint32_t uploadState;
    int loopSet, volumesApplied;
    uint32_t end;  // slot of the last packet; `slots` while none has come
    int frequencyPending;
    int started, paused;
    void (*playbackEnd)(VxaObj*, void*);
    void* playbackArgument;
};

// Bits of the VAG renderers' voices whose end flags were seen, by core.
extern uint32_t _vxaSPU2VAGRendererHALENDX[2];
VxaObjDef* VxaSPU2VAGRendererRegister();
// Fills a created renderer definition (`Register` makes it under the SPU2 IOP
// stream definition); null, the definition destroyed, on failure.
VxaObjDef* _VxaSPU2VAGRendererRegisterCommon(VxaObjDef* def);
// Default creation parameters: the renderers' (4 buffers, allocation flags 3).
void _VxaSPU2VAGRendererGetParams(VxaObj* obj, void* buffer);

// ---- PCM

enum : uint32_t {
    kVxaPcmFlushRequested = 0x10,
    kVxaPcmFlushing = 0x20,
    kVxaPcmFlushed = 0x40,
    kVxaPcmRunning = 0x80,
    kVxaPcmNoData = 0x100,
    kVxaPcmPaused = 0x200,
};
constexpr uint32_t kVxaPcmBlock = 512;

struct VxaSPU2PCMRenderer {
    VxaStreamNode node;
    VxaObjIntBinding* binding;
    const VxaStreamNodeMemory* memory;
    uint32_t* gains;  // 4 per channel
    uint32_t core;
    alignas(16) VxaRPCRequestRecord record;
    uint32_t slots;
    uint32_t channelCount;
    uint32_t packetSize;
    uint32_t channelBytes;
    VxaStreamPacket** packets;
    VxaStreamPosRecord position;
    uint32_t lastStatus;
    uint32_t download, play, release;
    uint32_t held;
    const VxaWaveFormat* format;
    const uint8_t* silence;
    uint32_t blocksPerPacket;
    uint32_t block;
    VxaDMAStream left, right;
    VxaDMAPacket leftPackets[2], rightPackets[2];
    void (*playbackEnd)(VxaObj*, void*);
    void* playbackArgument;
    volatile uint32_t flags;
};

VxaObjDef* VxaSPU2PCMRendererRegister();
VxaObjDef* _VxaSPU2PCMRendererRegisterCommon(VxaObjDef* def);
// Default creation parameters: those of the VAG renderer.
void _VxaSPU2PCMRendererGetParams(VxaObj* obj, void* buffer);

// ---- AC3

enum : uint16_t {
    kVxaAc3ToBitstream = 0x1,
    kVxaAc3ToPcm = 0x2,
    kVxaAc3SilenceRequested = 0x4,
    kVxaAc3SendingSilence = 0x8,
    kVxaAc3SwitchPoint = 0x10,
    kVxaAc3Settling = 0x20,
    kVxaAc3FadingOut = 0x40,
    kVxaAc3FadingIn = 0x80,
    kVxaAc3Bitstream = 0x100,
    kVxaAc3Pcm = 0x200,
    kVxaAc3Running = 0x400,
    kVxaAc3Flushing = 0x800,
    kVxaAc3Enabled = 0x1000,
};
constexpr uint32_t kVxaPacketInUse = 0x80000000u;

struct VxaSPU2AC3Renderer {
    VxaStreamNode node;
    VxaObjIntBinding* binding;
    const VxaStreamNodeMemory* memory;
    uint8_t* bounce;  // 512 bytes, then the packet list
    VxaStreamPacket** packets;
    uint32_t copyProtection;
    uint32_t rate;
    uint32_t play, release, download;
    uint32_t slots;
    uint32_t frameSize;
    uint32_t frameSent;
    uint32_t burstSent;
    uint32_t framesPerPacket;
    VxaStreamPosRecord position;
    uint32_t burstLength;
    VxaDMAStream left, right;
    VxaDMAPacket leftPackets[2], rightPackets[2];
    const uint8_t* silence;
    uint32_t samplesPerBlock;
    void (*playbackEnd)(VxaObj*, void*);
    void* playbackArgument;
    uint16_t savedMaster[2];
    volatile uint16_t phase;
    uint16_t phaseLength;
    uint16_t spdifMode;  // at creation
    uint32_t frameIndex;
    volatile uint16_t flags;
};

VxaObjDef* VxaSPU2AC3RendererRegister();
VxaObjDef* _VxaSPU2AC3RendererRegisterCommon(VxaObjDef* def);
// Default creation parameters: the renderers' with two buffers and no
// allocation flags.
void _VxaSPU2AC3RendererGetParams(VxaObj* obj, void* buffer);
// Runs the start phase until the output is back in PCM mode and the node is
// stopped, every 16,700 microseconds; gives up (and forces PCM mode) after
// `most` tries. 1 when the output came back by itself.
int _VxaSPU2AC3RendererWaitForPcm(VxaObj* obj, int most);

}  // namespace iop
