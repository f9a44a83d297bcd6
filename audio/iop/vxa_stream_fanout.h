// The stream fan-out: one producer's packets shared by one consumer per
// sub-stream. It holds one source packet at a time, gives each output a
// packet that describes only its sub-stream's part, and returns the source
// packet when every output has released its part.
#pragma once
#include <cstdint>

#include "vxa_link_protocol.h"
#include "vxa_stream_format.h"
#include "vxa_stream_node.h"

namespace iop {

using namespace vxa;

// The shape of every stream packet a consumer receives: it gives the packet
// back by calling its completion record.
struct VxaStreamPacket;
struct VxaStreamPacketCompletion {
    void (*routine)(VxaStreamPacket* packet, void* argument);
    void* argument;
};
struct VxaStreamPacket {
    uint32_t flags;  // bit 3: the last packet of a stream that does not loop
    uint8_t* data;
    uint32_t size;
    const void* position;  // the packet's stream position record
    VxaStreamPacketCompletion* completion;
};
constexpr uint32_t kVxaPacketLast = 1 << 3;
inline void VxaStreamPacketRelease(VxaStreamPacket* p) { p->completion->routine(p, p->completion->argument); }

// Outputs are tracked in one 32-bit mask: a stream of more sub-streams has
// no fan-out.
constexpr uint32_t kVxaFanOutMaxOutputs = 32;

struct VxaStreamFanOut;
struct VxaStreamFanOutput {
    VxaStreamPacket packet;
    VxaStreamPacketCompletion completion;
    VxaStreamFanOut* fanOut;
    uint32_t index;
    uint32_t offset;  // of the sub-stream's part inside a source packet
};
struct VxaStreamFanOut {
    VxaStreamNode node;
    const VxaStreamNodeMemory* memory;
    const VxaStreamFormat* format;
    uint32_t held;    // outputs that still hold a part of the source packet
    uint32_t served;  // outputs given their part of it
    uint32_t starved;
    VxaStreamPacket* packet;
    VxaStreamFanOutput* outputs;
};

struct VxaStreamFanOutParams {
    VxaStreamNodeParams node;
    const VxaStreamFormat* format;  // the sub-streams, one output each
};

VxaObjDef* VxaStreamFanOutRegister();
// Fills a created definition as the fan-out (identity, instance layout,
// routines, parameters); null, the definition destroyed, when its
// parameters cannot be set up.
VxaObjDef* _VxaStreamFanOutRegisterCommon(VxaObjDef* def);
int _VxaStreamFanOutCreate(VxaObj* obj, VxaObj* parent, void* params, VxaObjAllocFn allocator,
                           void* argument);
void _VxaStreamFanOutDestroy(VxaObj* obj, VxaObjFreeFn freeRoutine, void* argument);
int _VxaStreamFanOutStartExecute(VxaObj* obj);
int _VxaStreamFanOutFinishExecute(VxaObj* obj);
VxaObj* _VxaStreamFanOutSetProcessState(VxaObj* obj, uint32_t index, void* state);
VxaObj* _VxaStreamFanOutGetStatus(VxaObj* obj, uint32_t index, void* out);
VxaObj* _VxaStreamFanOutGetInputConnection(VxaObj* obj, uint32_t index, void* out);
void _VxaStreamFanOutGetParams(VxaObj* obj, void* buffer);
void* _vxaStreamFanOutGetStreamPacket(VxaObj* fanOut, void* output);
void _VxaStreamFanOutPacketCompletionCallback(VxaStreamPacket* packet, void* output);

}  // namespace iop
