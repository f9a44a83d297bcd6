// Stream nodes, connections and packet queues.
#include "vxa_stream_node.h"

#include <cstring>

#include "vxa_memory.h"

namespace iop {

// Provides the behaviour stream nodes share: creation, process state, status and the links that
// packets travel over. To connect two nodes, the consumer exposes its input record through its
// binding and the producer fills it in; from then on the consumer pulls packets by calling the
// routine in that record. State requests change the status and put the node back in line for
// execution. The interface must be registered before nodes are created, because creation attaches
// to this definition. The packet queues are independent rings over storage the caller supplies.
VxaObjInterfaceDef _vxaStreamNodeIntDef;
const VxaStreamNodeMemory _vxaGstreamNodeMemory = {&_VxaStreamNodeMemoryAlloc, &_VxaStreamNodeMemoryFree, 0};

namespace {

VxaIntParamDesc _vxaStreamNodeIntInputs[3];
VxaIntParamDesc _vxaStreamNodeIntOutputs[2];

// Only negative words are replaced: -1 becomes 1, while 0 stays 0.
int32_t Positive(int32_t word) { return word < 0 ? 1 : word; }

// Puts the object first among its parent's children, so that the next
// update executes it again.
void ToFront(VxaObj* obj) {
    // An object without a parent is in no child list, so there is nothing to reorder.
    if (!obj->parent) return;
    VxaLinkRemove(&obj->sibling);
    VxaLinkInsertAfter(&obj->parent->children, &obj->sibling);
}

}  // namespace

void* _VxaStreamNodeMemoryAlloc(uint32_t size) { return _vxaMalloc(size); }
void _VxaStreamNodeMemoryFree(void* p) { _vxaFree(p); }

void* _VxaStreamNodeGetParams(void* ignored, VxaStreamNodeParams* out) {
    *out = VxaStreamNodeParams{-1, -1, 0, nullptr, nullptr, nullptr};
    return ignored;
}

VxaObj* _VxaStreamNodeCreate(VxaObj* obj, VxaObj*, const VxaStreamNodeParams* params, VxaObjAllocFn, void*) {
    VxaStreamNodeParams p;
    _VxaStreamNodeGetParams(nullptr, &p);
    // The caller's parameters replace the defaults as a whole; fields are not merged one by one.
    if (params) p = *params;
    VxaStreamNode* n = VxaStreamNodeOf(obj);
    *n = VxaStreamNode{};
    n->creation0 = Positive(p.creation0);
    n->creation1 = Positive(p.creation1);
    n->processState = kVxaProcessStop;
    n->status = kVxaNodeCreated;
    n->completion = p.completion;
    // The binding may be null: destroying the node then skips the removal, and connecting it does
    // nothing.
    n->binding =
        VxaObjInterfaceAttach(&_vxaStreamNodeIntDef, obj->def, p.bindingAllocator, p.bindingArgument);
    return obj;
}

void _VxaStreamNodeDestroy(VxaObj* obj) {
    VxaStreamNode* n = VxaStreamNodeOf(obj);
    if (n->binding) VxaObjInterfaceRemove(n->binding);
    // Cleared so that a second destroy does not remove the binding twice.
    n->binding = nullptr;
}

void _VxaStreamNodeCreationComplete(VxaObj* obj, void*, uint32_t result) {
    VxaStreamNode* n = VxaStreamNodeOf(obj);
    bool set = false;
    // A failed node keeps its status and its step count, and its completion routine gets the
    // caller's result. Otherwise the routine gets the process state; a new node's is stop, so its
    // status becomes stopped.
    if (n->status != kVxaNodeFailed) {
        switch (n->processState) {
        case kVxaProcessPause: n->status = kVxaNodePausing; break;
        case kVxaProcessPlay: n->status = kVxaNodePlaying; break;
        case kVxaProcessStop: n->status = kVxaNodeStopped; break;
        default: break;
        }
        ++n->steps;
        set = true;
    }
    if (n->completion && n->completion->routine)
        n->completion->routine(obj, n->completion->argument, set ? n->processState : result, 1);
}

void _vxaStreamNodeProcessComplete(VxaObj* obj) {
    VxaStreamNode* n = VxaStreamNodeOf(obj);
    switch (n->processState) {
    case kVxaProcessPause: n->status = kVxaNodePaused; break;
    case kVxaProcessPlay: n->status = kVxaNodePlaying; break;
    case kVxaProcessStop:
        // No longer executed until a new process state is set.
        VxaLinkRemove(&obj->sibling);
        n->status = kVxaNodeStopped;
        break;
    default: break;
    }
}

VxaObj* _vxaStreamNodeObjSetProcessState(VxaObj* obj, uint32_t, void* data) {
    VxaStreamNode* n = VxaStreamNodeOf(obj);
    uint32_t state;
    memcpy(&state, data, sizeof state);
    // Stop and pause pass through an intermediate status that later execution settles; a node
    // already there keeps its status. Play leaves the status alone.
    if (state == kVxaProcessStop && n->status != kVxaNodeStopped) n->status = kVxaNodeStopping;
    if (state == kVxaProcessPause && n->status != kVxaNodePaused) n->status = kVxaNodePausing;
    n->processState = state;
    // Also brings back a node that was unlinked when its stop completed.
    ToFront(obj);
    return obj;
}

VxaObj* _vxaStreamNodeObjGetStatus(VxaObj* obj, uint32_t, void* out) {
    memcpy(out, &VxaStreamNodeOf(obj)->status, sizeof(uint32_t));
    return obj;
}

uint32_t _vxaStreamNodeGetStatus(VxaObj* obj) { return VxaStreamNodeOf(obj)->status; }

// The default for nodes that produce nothing. A producer puts its own routine in the record after
// the base setter has run.
void* _vxaStreamNodeGetStreamPacket(VxaObj*, void*) { return nullptr; }

VxaObj* _vxaStreamNodeObjSetOutputConnection(VxaObj* obj, uint32_t, void* data) {
    const auto* request = static_cast<const VxaStreamConnectRequest*>(data);
    if (request && request->record)
        *request->record = VxaStreamConnection{obj, &_vxaStreamNodeGetStreamPacket, request->argument};
    return obj;
}

VxaObj* _vxaStreamNodeObjGetInputConnection(VxaObj* obj, uint32_t, void* out) {
    VxaStreamConnection* record = &VxaStreamNodeOf(obj)->input;
    // Hands out the address of the record, not its contents, so the producer writes straight into
    // this node's input.
    memcpy(out, &record, sizeof record);
    return obj;
}

void VxaStreamNodeConnect(VxaObj* producer, void* argument, VxaObj* consumer, void*) {
    VxaStreamNode* c = VxaStreamNodeOf(consumer);
    VxaStreamNode* p = VxaStreamNodeOf(producer);
    // Both ends are reached through their bindings, so if either is missing the consumer's record
    // stays as it was.
    if (!c->binding || !p->binding) return;
    // The consumer's input connection is one of its output parameters: reading it yields the
    // record the producer is to fill.
    auto* record = static_cast<VxaStreamConnection*>(
        VxaObjIntGetParamPointer(consumer, c->binding, kVxaNodeOutInputConnection));
    // The request lives on this stack, so a producer must copy what it needs from it during the
    // call.
    VxaStreamConnectRequest request{argument, record};
    VxaObjIntSetParamPointer(producer, p->binding, kVxaNodeInOutputConnection, &request);
}

void* VxaStreamConnectionGetPacket(VxaStreamConnection* c) {
    // An unconnected input looks the same to the caller as a producer with no packet ready.
    return c->routine ? c->routine(c->producer, c->argument) : nullptr;
}

void VxaStreamNodeParamDescs(VxaParamDesc inputs[3], VxaParamDesc outputs[2]) {
    inputs[0] = VxaParamDesc{{&vxaSTREAMNODEIDI_PROCESSSTATE, "process state", 0},
                             {&vxaPARAMTYPE_UINT32, 1},
                             &_vxaStreamNodeObjSetProcessState};
    inputs[1] = VxaParamDesc{{&vxaSTREAMNODEIDI_OUTPUTCONNECTION, "output connection", 0},
                             {&vxaPARAMTYPE_POINTER, 1},
                             &_vxaStreamNodeObjSetOutputConnection};
    // Flush does nothing by default; a node that holds packets installs its own routine after this
    // call.
    inputs[2] =
        VxaParamDesc{{&vxaSTREAMNODEIDI_FLUSH, "flush", 0}, {&vxaPARAMTYPE_VXBOOL, 1}, &_VxaObjDefNULLParam};
    outputs[0] = VxaParamDesc{
        {&vxaSTREAMNODEIDO_STATUS, "status", 0}, {&vxaPARAMTYPE_UINT32, 1}, &_vxaStreamNodeObjGetStatus};
    outputs[1] = VxaParamDesc{{&vxaSTREAMNODEIDO_INPUTCONNECTION, "input connection", 0},
                              {&vxaPARAMTYPE_POINTER, 1},
                              &_vxaStreamNodeObjGetInputConnection};
}

VxaObjInterfaceDef* VxaStreamNodeInterfaceRegister() {
    // The order of these entries matches VxaStreamNodeParamDescs, so an index means the same
    // parameter in both.
    _vxaStreamNodeIntInputs[0] = {{&vxaSTREAMNODEIDI_PROCESSSTATE, "process state", 0},
                                  {&vxaPARAMTYPE_UINT32, 1}};
    _vxaStreamNodeIntInputs[1] = {{&vxaSTREAMNODEIDI_OUTPUTCONNECTION, "output connection", 0},
                                  {&vxaPARAMTYPE_POINTER, 1}};
    _vxaStreamNodeIntInputs[2] = {{&vxaSTREAMNODEIDI_FLUSH, "flush", 0}, {&vxaPARAMTYPE_VXBOOL, 1}};
    _vxaStreamNodeIntOutputs[0] = {{&vxaSTREAMNODEIDO_STATUS, "status", 0}, {&vxaPARAMTYPE_UINT32, 1}};
    _vxaStreamNodeIntOutputs[1] = {{&vxaSTREAMNODEIDO_INPUTCONNECTION, "input connection", 0},
                                   {&vxaPARAMTYPE_POINTER, 1}};
    _vxaStreamNodeIntDef = VxaObjInterfaceDef{};
    VxaObjInterfaceDef* d = VxaObjInterfaceDefCreate(&_vxaStreamNodeIntDef);
    if (!d) return nullptr;
    VxaObjInterfaceDefAssignID(d, &vxaSTREAMNODEINTERFACEID, "stream node");
    if (!VxaObjInterfaceDefSetup(d, _vxaStreamNodeIntInputs, 3, _vxaStreamNodeIntOutputs, 2)) {
        VxaObjInterfaceDefDestroy(d);
        return nullptr;
    }
    return d;
}

// ---- packet queues

void VxaStreamPacketQueueInitialize(VxaStreamPacketQueue* q, void* packets, uint32_t packetSize,
                                    uint8_t capacity) {
    *q = VxaStreamPacketQueue{0, 0, 0, capacity, packets, packetSize};
}

void* VxaStreamPacketQueueAlloc(VxaStreamPacketQueue* q) {
    if (q->count == q->capacity) return nullptr;
    // The first free slot lies just past those in use, wrapping at the end: with capacity 4, head
    // 3 and count 2 it is slot 1. The full test above also keeps a capacity of 0 from reaching the
    // division.
    const uint32_t slot = (uint32_t(q->head) + q->count) % q->capacity;
    ++q->count;
    return static_cast<uint8_t*>(q->packets) + slot * q->packetSize;
}

void VxaStreamPacketQueueFree(VxaStreamPacketQueue* q, void*) {
    if (q->count == 0) return;  // nothing taken
    // Frees the oldest slot whichever packet is passed, so packets must be given back in the order
    // they were taken. With capacity 4, head 3 wraps to 0.
    q->head = uint8_t((q->head + 1u) % q->capacity);
    --q->count;
}

}  // namespace iop
