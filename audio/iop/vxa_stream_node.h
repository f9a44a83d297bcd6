// Stream nodes: the head of every stream object's instance data (stream
// source, fan-out, renderers). It gives them one interface, the stream node
// interface: a process state set by the owner, a status read back, and a
// pull connection through which a consumer asks its producer for packets.
// The packet queue is the small ring the stream source keeps its packets in.
#pragma once
#include <cstdint>

#include "vxa_link_protocol.h"
#include "vxa_object.h"

namespace iop {

using namespace vxa;

enum : uint32_t {
    kVxaNodeFailed = 1,
    kVxaNodeCreated = 2,
    kVxaNodeStopped = 3,
    kVxaNodePausing = 4,
    kVxaNodePaused = 5,
    kVxaNodePlaying = 6,
    kVxaNodeStarved = 7,
    kVxaNodeStopping = 8,
};
// Parameter numbers of the stream node interface.
enum : uint32_t { kVxaNodeInProcessState = 0, kVxaNodeInOutputConnection = 1, kVxaNodeInFlush = 2 };
enum : uint32_t { kVxaNodeOutStatus = 0, kVxaNodeOutInputConnection = 1 };

using VxaStreamPacketFn = void* (*)(VxaObj* producer, void* argument);

struct VxaStreamConnection {
    VxaObj* producer;
    VxaStreamPacketFn routine;
    void* argument;
};

// Called when an asynchronous creation step ends: (object, argument, value, 1).
struct VxaStreamCompletionHolder {
    void (*routine)(VxaObj* obj, void* argument, uint32_t value, int done);
    void* argument;
};

struct VxaStreamNode {
    VxaObjIntBinding* binding;
    uint32_t unused[2];
    int32_t creation0;
    VxaStreamConnection input;
    int32_t creation1;
    uint32_t processState;
    uint32_t steps;  // creation steps completed
    uint32_t status;
    VxaStreamCompletionHolder* completion;
};

// The first six words of every stream object's creation parameters.
struct VxaStreamNodeParams {
    int32_t creation0;
    int32_t creation1;
    uint32_t reserved;
    VxaStreamCompletionHolder* completion;
    VxaObjAllocFn bindingAllocator;
    void* bindingArgument;
};

// What a producer's output-connection input receives.
struct VxaStreamConnectRequest {
    void* argument;
    VxaStreamConnection* record;
};

inline VxaStreamNode* VxaStreamNodeOf(VxaObj* obj) { return static_cast<VxaStreamNode*>(obj->data); }

VxaObj* _VxaStreamNodeCreate(VxaObj* obj, VxaObj* parent, const VxaStreamNodeParams* params,
                             VxaObjAllocFn allocator, void* argument);
void _VxaStreamNodeCreationComplete(VxaObj* obj, void* ignored, uint32_t result);
void _vxaStreamNodeProcessComplete(VxaObj* obj);
void* _VxaStreamNodeGetParams(void* ignored, VxaStreamNodeParams* out);
void _VxaStreamNodeDestroy(VxaObj* obj);
VxaObj* _vxaStreamNodeObjSetProcessState(VxaObj* obj, uint32_t index, void* state);
VxaObj* _vxaStreamNodeObjGetStatus(VxaObj* obj, uint32_t index, void* out);
uint32_t _vxaStreamNodeGetStatus(VxaObj* obj);
VxaObj* _vxaStreamNodeObjSetOutputConnection(VxaObj* obj, uint32_t index, void* request);
VxaObj* _vxaStreamNodeObjGetInputConnection(VxaObj* obj, uint32_t index, void* out);
void* _vxaStreamNodeGetStreamPacket(VxaObj* producer, void* argument);
void VxaStreamNodeConnect(VxaObj* producer, void* argument, VxaObj* consumer, void* ignored);
void* VxaStreamConnectionGetPacket(VxaStreamConnection* connection);
void* _VxaStreamNodeMemoryAlloc(uint32_t size);
void _VxaStreamNodeMemoryFree(void* p);
struct VxaStreamNodeMemory {
    void* (*alloc)(uint32_t size);
    void (*free)(void* p);
    uint32_t reserved;
};
extern const VxaStreamNodeMemory _vxaGstreamNodeMemory;

// The node's parameters as a stream object's definition lists them (3
// inputs, 2 outputs), for definitions that take the node's routines.
void VxaStreamNodeParamDescs(VxaParamDesc inputs[3], VxaParamDesc outputs[2]);
VxaObjInterfaceDef* VxaStreamNodeInterfaceRegister();

extern VxaObjInterfaceDef _vxaStreamNodeIntDef;

// A ring of at most 255 packets; the packet array belongs to the owner.
struct VxaStreamPacketQueue {
    uint8_t head;
    uint8_t count;
    uint8_t zero;
    uint8_t capacity;
    void* packets;
    uint32_t packetSize;
};
void VxaStreamPacketQueueInitialize(VxaStreamPacketQueue* queue, void* packets, uint32_t packetSize,
                                    uint8_t capacity);
void* VxaStreamPacketQueueAlloc(VxaStreamPacketQueue* queue);
void VxaStreamPacketQueueFree(VxaStreamPacketQueue* queue, void* packet);

}  // namespace iop
