// The stream container: turns a media description into a pipeline of
// stream objects (a source, a fan-out when there is more than one
// sub-stream, one renderer per sub-stream), drives it from the commands of
// the EE's stream state block and sums its state up in status words.
//
// The state block, the container summary and the status record it works
// on are the wire layouts the EE's mirror object reads and writes
// (vxa_link_protocol.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vxa_stream_fanout.h"
#include "vxa_stream_format.h"
#include "vxa_stream_node.h"
#include "vxa_stream_source.h"

namespace iop {

// ---- the renderers' side

// The value of a 32-bit parameter as a setter receives it.
inline uint32_t VxaParamUInt32(const void* data) {
    uint32_t v;
    memcpy(&v, data, sizeof v);
    return v;
}

// Renderer interface parameter numbers.
enum : uint32_t {
    kVxaRendererInFreq = 0,
    kVxaRendererInGain = 1,
    kVxaRendererInProcessState = 2,
    kVxaRendererInOutputConnection = 3,
    kVxaRendererInFlush = 4,
};
enum : uint32_t {
    kVxaRendererOutFreq = 0,
    kVxaRendererOutStreamPos = 1,
    kVxaRendererOutStatus = 2,
    kVxaRendererOutInputConnection = 3,
};

// One format a renderer plays, and what it can take.
struct VxaRendererFormat {
    const VxaUUID* format;
    uint32_t bits;
    uint32_t channels;
    uint32_t lowestRate, highestRate;
    uint32_t flags;  // bit 0 must equal the wave format's interleave flag
};
struct VxaRendererCaps {
    const VxaRendererFormat* formats;
    uint32_t formatCount;
    uint32_t precision;  // frequency fraction bits; 0: takes no frequency
    uint32_t order;
};

// Creation parameters of every renderer.
struct VxaStreamRendererParams {
    VxaStreamNodeParams node;
    const VxaStreamFormat* format;
    const VxaSubStream* subStream;
    uint32_t buffers;
    const VxaStreamNodeMemory* memory;
    void (*playbackEnd)(VxaObj* renderer, void* argument);
    void* playbackArgument;
    uint32_t allocationFlags;  // bit 0: an input may be asked for
    uint32_t copyProtection;   // AC3: 2 sets the copy-prohibit bit
};

extern VxaObjInterfaceDef _vxaStreamRendererIntDef;
VxaObjInterfaceDef* VxaStreamRendererInterfaceRegister();
// A renderer's definition record, made under the SPU2 IOP stream definition
// (null when that is not registered), and its filling: the renderer
// interface's parameters (5 inputs, 4 outputs) with the routines given (none:
// the parameter is ignored), the node's status and input connection, the
// default creation parameters (the renderers' own when none is given) and
// its capabilities as class data. Null, the definition destroyed, when the
// parameters cannot be set up.
struct VxaRendererDefDesc {
    const VxaUUID* id;
    const char* name;
    uint32_t instanceSize;
    int (*create)(VxaObj* obj, VxaObj* parent, void* params, VxaObjAllocFn allocator, void* argument);
    void (*destroy)(VxaObj* obj, VxaObjFreeFn freeRoutine, void* argument);
    int (*startExecute)(VxaObj* obj);
    void (*getParams)(VxaObj* obj, void* buffer);
    VxaParamRoutine setFreq, setGain, setProcessState, setFlush, getFreq, getStreamPos;
    const VxaRendererCaps* caps;
    uint16_t instancesPerBlock;
};
VxaObjDef* VxaRendererDefCreate();
VxaObjDef* VxaRendererDefSetup(VxaObjDef* def, const VxaRendererDefDesc& desc);
// The renderers' default creation parameters: the node's with one input and
// no outputs, 4 buffers, the node's memory functions, no playback-end
// callback, allocation flags 3.
void _VxaStreamRendererGetParams(VxaObj* obj, void* buffer);
// A renderer's start of life: the node and its renderer-interface binding.
VxaObj* _VxaStreamRendererNodeCreate(VxaObj* obj, VxaObj* parent, const VxaStreamRendererParams* params,
                                     VxaObjAllocFn allocator, void* argument, VxaObjIntBinding** binding);

// ---- the container

enum : uint32_t {
    kVxaContainerOpen = 2,
    kVxaContainerSourceCreated = 3,
    kVxaContainerChainsCreated = 4,
    kVxaContainerRunning = 5,
    kVxaContainerClosed = 6,
};

struct VxaStreamContainer {
    volatile int32_t errors;
    volatile int32_t pending;
    uint32_t state;
    const VxaStreamFormat* format;
    uint32_t rendererBuffers;
    VxaObj* source;
    VxaObjIntBinding* sourceBinding;  // the source's stream source interface
    VxaObj* fanOut;
    VxaObj* renderers[kVxaGainElements / 4];  // by sub-stream
    uint32_t rendererCount;
    VxaStreamCompletionHolder nodeCompletion;
    uint32_t loop;
    uint32_t pitch;
    uint32_t playState;
    volatile int32_t playing;  // renderers still playing
    uint32_t highestRate;
    uint32_t precision;
    VxaObj* owner;
    uint32_t outputRate;
    VxaStreamGainElement* gains;  // the state block's elements
    // Resolves an address of the state block (a name, the position record)
    // to a pointer, bounded to the block: null when it lies outside.
    const void* (*resolve)(void* argument, uint32_t address, uint32_t size);
    void* resolveArgument;
};

// A node of a pipeline being built (a temporary record in the builder's
// list): what to create, for which sub-stream, below which node.
struct VxaStreamContainerNode {
    VxaObj* obj;  // none until created
    VxaObjDef* def;
    VxaObjInterfaceDef* interface;
    VxaWaveFormat input;
    VxaWaveFormat output;
    int32_t subStream;               // -1: the fan-out
    VxaStreamContainerNode* parent;  // toward the source; none: the source itself
    VxaLink link;
};

// A node appended to `list` (formats copied, none: zeros); null when memory
// is short.
VxaStreamContainerNode* _VxaStreamContainerNodeCreate(VxaLink* list, VxaObjDef* def,
                                                      VxaObjInterfaceDef* interface,
                                                      const VxaWaveFormat* input, const VxaWaveFormat* output,
                                                      int32_t subStream, VxaStreamContainerNode* parent);
// Unlinks and frees the record (not the object it made).
void _VxaStreamContainerNodeDestroy(VxaStreamContainerNode* node);
void _VxaStreamContainerNodeListPurge(VxaLink* list);
// The first node made for `interface` after `after` (from the list's start
// when none), in list order; null when there is none.
VxaStreamContainerNode* _VxaStreamContainerNodeFindByInterface(VxaLink* list,
                                                               const VxaObjInterfaceDef* interface,
                                                               VxaStreamContainerNode* after);
// The renderer definition that plays `format` as it is: a supported format
// of the same encoding, bits, channel count and interleave flag whose rate
// range holds the format's rate; among several, the lowest order. Null when
// none does.
VxaObjDef* _VxaStreamContainerFindRendererByWaveFormat(const VxaWaveFormat* format);

// Flags 0, play state stop, no media, no position, unity pitch, loop 0.
void _vxaStreamContainerCommandInitialize(VxaStreamContainerCommand* command);
void _vxaStreamContainerStateCreate(VxaStreamContainer* c, VxaStreamContainerSummary* summary,
                                    VxaStreamContainerCommand* command, VxaObj* owner, uint32_t outputRate);
void _vxaStreamContainerStateDestroy(VxaStreamContainer* c);
// One step on a processed block: 1 when it brought the container to running.
int _vxaStreamContainerStateFinishExecute(VxaStreamContainer* c, VxaStreamContainerSummary* summary,
                                          VxaStreamContainerCommand* command);
// The status record: stream, media and render status and the pitch, then
// the running pipeline's part (the position of renderer 0, the first
// sub-stream's rate, the name and UUID of the position's segment).
void _vxaStreamContainerStateUpdateCurrentStatus(VxaStreamContainer* c, VxaStreamStatusRecord* status);
void _vxaOsStreamContainerStateUpdateCurrentStatus(VxaStreamContainer* c, VxaStreamStatusRecord* status);
// The stream position renderer 0 reports; null unless running.
const VxaStreamPosRecord* _vxaStreamContainerGetStreamPos(VxaStreamContainer* c);
// The renderer of sub-stream `index`; null past the sub-streams.
VxaObj* _VxaStreamContainerGetRenderer(VxaStreamContainer* c, const VxaStreamContainerSummary* summary,
                                       uint32_t index);
// Calls `function` for every node of every render chain (a renderer and the
// nodes in front of it, up to the fan-out or the source), by sub-stream.
void _vxaStreamContainerEnumRenderChains(VxaStreamContainer* c,
                                         void (*function)(VxaObj* node, void* argument), void* argument);
uint32_t _VxaStreamContainerGetStatus(VxaStreamContainer* c);
uint32_t _VxaStreamContainerGetRenderStatus(VxaStreamContainer* c);
// Elements {j, k, 0-3, 1.0} for every channel k of every sub-stream j; 0
// when they do not fit `capacity`.
uint32_t _vxaStreamContainerInitializeGainElements(VxaStreamGainElement* elements, uint32_t capacity,
                                                   const VxaStreamFormat* format);
// The frequency of each renderer at a pitch (16.16): (pitch x rate) >> 16.
uint32_t _vxaOsStreamContainerCalcFreq(uint32_t pitch, uint32_t rate);
void _VxaStreamContainerRendererPlaybackEnd(VxaObj* renderer, void* container);

}  // namespace iop
