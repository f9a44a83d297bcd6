// The stream fan-out node.
#include "vxa_stream_fanout.h"

#include <cstring>

#include "iop/kernel.h"

namespace iop {
namespace {

// Splits each packet of one source among the consumers of its sub-streams, without copying the
// data. Create lays out one output record per sub-stream; a consumer then pulls through the
// get-packet routine its connection was given, and the first pull fetches the source packet. Each
// release clears one bit of the held mask, and an empty mask sends the source packet back. The
// start phase moves only the node's status, using the starved flag the pulls leave behind.
VxaStreamFanOut* FanOutOf(VxaObj* obj) { return static_cast<VxaStreamFanOut*>(obj->data); }

// Sets bits 0 to n-1, so n = 3 gives 7. Shifting a 32-bit value by 32 is undefined, hence the
// separate full mask.
uint32_t AllOutputs(uint32_t n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1; }

VxaObj* _VxaStreamFanOutSetOutputConnection(VxaObj* obj, uint32_t index, void* data) {
    // The base setter writes the whole record, with a routine that yields no packets, so it must
    // run first; in the other order it would undo the replacement below.
    _vxaStreamNodeObjSetOutputConnection(obj, index, data);
    const auto* request = static_cast<const VxaStreamConnectRequest*>(data);
    if (request && request->record) request->record->routine = &_vxaStreamFanOutGetStreamPacket;
    return obj;
}

VxaObj* _VxaStreamFanOutSetFlush(VxaObj* obj, uint32_t, void* data) {
    uint32_t flag = 0;
    memcpy(&flag, data, sizeof flag);
    if (!flag) return obj;
    // The source takes its packets back in its own flush.
    VxaStreamFanOut* f = FanOutOf(obj);
    int state;
    // The completion callback changes the same fields, so they are cleared together with
    // interrupts off. While packet is null, that callback releases nothing.
    CpuSuspendIntr(&state);
    f->packet = nullptr;
    f->held = f->served = 0;
    CpuResumeIntr(state);
    return obj;
}

VxaParamDesc gFanOutInputs[3], gFanOutOutputs[2];

}  // namespace

// The node's handling of the process state, status and input connection.
VxaObj* _VxaStreamFanOutSetProcessState(VxaObj* obj, uint32_t index, void* state) {
    return _vxaStreamNodeObjSetProcessState(obj, index, state);
}

VxaObj* _VxaStreamFanOutGetStatus(VxaObj* obj, uint32_t index, void* out) {
    return _vxaStreamNodeObjGetStatus(obj, index, out);
}

VxaObj* _VxaStreamFanOutGetInputConnection(VxaObj* obj, uint32_t index, void* out) {
    return _vxaStreamNodeObjGetInputConnection(obj, index, out);
}

// Everything happens in the start phase.
int _VxaStreamFanOutFinishExecute(VxaObj*) { return 1; }

int _VxaStreamFanOutCreate(VxaObj* obj, VxaObj* parent, void* data, VxaObjAllocFn allocator, void* argument) {
    const auto* params = static_cast<const VxaStreamFanOutParams*>(data);
    if (!params || !params->format) return 0;
    const uint32_t n = params->format->subStreamCount;
    if (n == 0 || n > kVxaFanOutMaxOutputs) return 0;
    if (!_VxaStreamNodeCreate(obj, parent, &params->node, allocator, argument)) return 0;
    VxaStreamFanOut* f = FanOutOf(obj);
    f->memory = &_vxaGstreamNodeMemory;
    f->format = params->format;
    f->held = f->served = f->starved = 0;
    f->packet = nullptr;
    f->outputs = static_cast<VxaStreamFanOutput*>(f->memory->alloc(n * sizeof(VxaStreamFanOutput)));
    // The node part exists by now, so its interface binding is removed before failing.
    if (!f->outputs) {
        _VxaStreamNodeDestroy(obj);
        return 0;
    }
    // A running sum of the part sizes: parts of 4096, 2048 and 2048 bytes start at 0, 4096 and
    // 6144.
    uint32_t offset = 0;
    for (uint32_t i = 0; i < n; ++i) {
        VxaStreamFanOutput& o = f->outputs[i];
        o = VxaStreamFanOutput{};
        o.completion = {&_VxaStreamFanOutPacketCompletionCallback, &o};
        o.fanOut = f;
        o.index = i;
        o.offset = offset;
        offset += params->format->subStreams[i].bytesPerBlock;
    }
    // Comes last: it raises steps to 1, which the start phase waits for, and may call a completion
    // routine, which then finds the outputs filled in.
    _VxaStreamNodeCreationComplete(obj, nullptr, 0);
    return 1;
}

void _VxaStreamFanOutDestroy(VxaObj* obj, VxaObjFreeFn, void*) {
    VxaStreamFanOut* f = FanOutOf(obj);
    if (f->outputs) f->memory->free(f->outputs);
    f->outputs = nullptr;
    _VxaStreamNodeDestroy(obj);
}

void* _vxaStreamFanOutGetStreamPacket(VxaObj* obj, void* output) {
    VxaStreamFanOut* f = FanOutOf(obj);
    // The connection's argument is the output's index carried in a pointer, not an address.
    const auto i = uint32_t(reinterpret_cast<uintptr_t>(output));
    const uint32_t n = f->format->subStreamCount;
    if (f->node.processState == kVxaProcessPause || i >= n) return nullptr;
    if (!f->packet) {
        auto* p = static_cast<VxaStreamPacket*>(VxaStreamConnectionGetPacket(&f->node.input));
        if (!p) {
            // The start phase turns this flag into the starved status; the next source packet
            // clears it.
            f->starved = 1;
            return nullptr;
        }
        f->packet = p;
        // Every output counts as a holder before it has even asked, so the source packet waits for
        // the slowest consumer.
        f->held = AllOutputs(n);
        f->served = 0;
        f->starved = 0;
    }
    // One part per output and source packet.
    const uint32_t bit = 1u << i;
    // With three outputs held starts at 7. Output 1 gets its part once, setting served to 2, and
    // then gets null until all three have released.
    if (!(f->held & bit) || (f->served & bit)) return nullptr;
    f->served |= bit;
    VxaStreamFanOutput& o = f->outputs[i];
    o.packet.flags = f->packet->flags;
    o.packet.data = f->packet->data + o.offset;
    o.packet.size = f->format->subStreams[i].bytesPerBlock;
    o.packet.position = f->packet->position;
    o.packet.completion = &o.completion;
    return &o.packet;
}

void _VxaStreamFanOutPacketCompletionCallback(VxaStreamPacket*, void* output) {
    auto* o = static_cast<VxaStreamFanOutput*>(output);
    VxaStreamFanOut* f = o->fanOut;
    int state;
    CpuSuspendIntr(&state);
    // From 7, releases by outputs 0 and 2 leave 2; only the release by output 1 reaches 0.
    f->held &= ~(1u << o->index);
    VxaStreamPacket* done = nullptr;
    if (f->packet && (f->held & AllOutputs(f->format->subStreamCount)) == 0) {
        done = f->packet;
        f->packet = nullptr;
        f->served = 0;
    }
    if (done) VxaStreamPacketRelease(done);
    CpuResumeIntr(state);
}

int _VxaStreamFanOutStartExecute(VxaObj* obj) {
    VxaStreamFanOut* f = FanOutOf(obj);
    VxaStreamNode& n = f->node;
    if (n.steps < 1) return 1;
    const uint32_t r = n.processState;
    switch (n.status) {
    case kVxaNodeStopped:
        if (r == kVxaProcessPlay || r == kVxaProcessPause) n.status = kVxaNodePausing;
        break;
    case kVxaNodePausing:
    case kVxaNodePaused:
    case kVxaNodePlaying:
        // Later tests override earlier ones, so a requested pause or stop wins over starvation.
        if (f->starved) n.status = kVxaNodeStarved;
        if (r == kVxaProcessPause) n.status = kVxaNodePausing;
        if (r == kVxaProcessStop) n.status = kVxaNodeStopped;
        break;
    case kVxaNodeStarved:
        if (!f->starved && r == kVxaProcessPlay) n.status = kVxaNodePlaying;
        if (r == kVxaProcessPause) n.status = kVxaNodePausing;
        if (r == kVxaProcessStop) n.status = kVxaNodeStopped;
        break;
    case kVxaNodeStopping: n.status = kVxaNodeStopped; break;
    default: break;
    }
    return 1;
}

void _VxaStreamFanOutGetParams(VxaObj*, void* buffer) {
    auto* p = static_cast<VxaStreamFanOutParams*>(buffer);
    _VxaStreamNodeGetParams(nullptr, &p->node);
    // Replaces the base default of -1, which node creation would also turn into 1. The caller
    // still has to supply a format, since creation refuses null.
    p->node.creation0 = 1;
    p->node.creation1 = 1;
    p->format = nullptr;
}

VxaObjDef* _VxaStreamFanOutRegisterCommon(VxaObjDef* d) {
    VxaObjDefAssignID(d, &vxaSTREAMFANOUTID, "stream fan-out");
    d->instanceLayout = VxaInstanceLayout(sizeof(VxaStreamFanOut), 4);
    d->creationParamsSize = sizeof(VxaStreamFanOutParams);
    d->create = &_VxaStreamFanOutCreate;
    d->destroy = &_VxaStreamFanOutDestroy;
    d->startExecute = &_VxaStreamFanOutStartExecute;
    d->finishExecute = &_VxaStreamFanOutFinishExecute;
    d->getParams = &_VxaStreamFanOutGetParams;
    // Fills every descriptor with the base routines, so the fan-out's own routines must be
    // assigned after it.
    VxaStreamNodeParamDescs(gFanOutInputs, gFanOutOutputs);
    gFanOutInputs[kVxaNodeInProcessState].routine = &_VxaStreamFanOutSetProcessState;
    gFanOutInputs[kVxaNodeInOutputConnection].routine = &_VxaStreamFanOutSetOutputConnection;
    gFanOutInputs[kVxaNodeInFlush].routine = &_VxaStreamFanOutSetFlush;
    gFanOutOutputs[kVxaNodeOutStatus].routine = &_VxaStreamFanOutGetStatus;
    gFanOutOutputs[kVxaNodeOutInputConnection].routine = &_VxaStreamFanOutGetInputConnection;
    if (!VxaObjDefSetupParams(d, gFanOutInputs, 3, gFanOutOutputs, 2)) {
        VxaObjDefDestroy(d);
        return nullptr;
    }
    return d;
}

VxaObjDef* VxaStreamFanOutRegister() {
    VxaObjDef* d = VxaObjDefCreate(nullptr, kVxaDefHasInterfaceData, nullptr, nullptr, nullptr);
    if (!d) return nullptr;
    return _VxaStreamFanOutRegisterCommon(d);
}

}  // namespace iop
