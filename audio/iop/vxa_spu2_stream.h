// The SPU2 IOP stream object: the IOP end of a stream the EE plays. The EE
// writes its stream state block into the object's incoming area (packet
// 54); once per core frame a block with a new sequence number is copied,
// run through the stream container, and answered with the status record or,
// when the stream has just opened, the whole state (packet 55).
#pragma once
#include <cstdint>

#include "vxa_stream_container.h"

namespace iop {

// The working copy, the summary and the status: the full reply.
struct VxaSPU2IOPStreamReply {
    VxaStreamStateBlock working;
    VxaStreamContainerSummary summary;
    VxaStreamStatusRecord status;
};
static_assert(sizeof(VxaSPU2IOPStreamReply) == 4096);

struct VxaSPU2IOPStream {
    VxaStreamContainer container;
    uint32_t eeAddress;  // the EE's status record
    alignas(16) VxaStreamStateBlock incoming;
    alignas(16) VxaSPU2IOPStreamReply reply;
    uint32_t last;  // sequence number of the last block processed
};

VxaObjInterfaceDef* VxaStreamInterfaceRegister();
VxaObjDef* VxaSPU2IOPStreamRegisterUsingInterface();
// Fills a created definition as the SPU2 IOP stream: identity, instance
// layout, routines and the stream interface's parameters. Null (the
// definition destroyed) when the parameters cannot be set up.
VxaObjDef* _VxaSPU2IOPStreamRegisterCommon(VxaObjDef* def);
int _VxaSPU2IOPStreamCreate(VxaObj* obj, VxaObj* parent, void* params, VxaObjAllocFn allocator,
                            void* argument);
void _VxaSPU2IOPStreamDestroy(VxaObj* obj, VxaObjFreeFn freeRoutine, void* argument);
int _VxaSPU2IOPStreamStartExecute(VxaObj* obj);
int _VxaSPU2IOPStreamFinishExecute(VxaObj* obj);
// The stream interface's handlers. The state block carries everything the
// EE asks and sets, so they do nothing: setters ignore their value, getters
// give 0.
VxaObj* _VxaSPU2IOPStreamSetStreamPos(VxaObj* obj, uint32_t index, void* data);
VxaObj* _VxaSPU2IOPStreamSetLoopSegment(VxaObj* obj, uint32_t index, void* data);
VxaObj* _VxaSPU2IOPStreamSetMedia(VxaObj* obj, uint32_t index, void* data);
VxaObj* _VxaSPU2IOPStreamSetPlayState(VxaObj* obj, uint32_t index, void* data);
VxaObj* _VxaSPU2IOPStreamSetStreamGain(VxaObj* obj, uint32_t index, void* data);
VxaObj* _VxaSPU2IOPStreamSetPitch(VxaObj* obj, uint32_t index, void* data);
VxaObj* _VxaSPU2IOPStreamGetStreamPos(VxaObj* obj, uint32_t index, void* out);
VxaObj* _VxaSPU2IOPStreamGetStatus(VxaObj* obj, uint32_t index, void* out);
VxaObj* _VxaSPU2IOPStreamGetMediaStatus(VxaObj* obj, uint32_t index, void* out);
VxaObj* _VxaSPU2IOPStreamGetRenderStatus(VxaObj* obj, uint32_t index, void* out);
VxaObj* _VxaSPU2IOPStreamGetStreamGain(VxaObj* obj, uint32_t index, void* out);
VxaObj* _VxaSPU2IOPStreamGetPitch(VxaObj* obj, uint32_t index, void* out);
// Packet 56: answers 57 with the incoming area's address.
void _vxaSPU2IOPStreamTradeStateAddress(VxaObj* obj, uint32_t eeSlot, uint32_t thread);
void _vxaSPU2IOPStreamSetEEAddress(VxaObj* obj, uint32_t eeAddress);
// The stream object of `obj`, or null when it is another kind of object.
VxaSPU2IOPStream* VxaSPU2IOPStreamOf(VxaObj* obj);

}  // namespace iop
