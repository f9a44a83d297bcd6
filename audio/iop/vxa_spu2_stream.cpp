// The SPU2 IOP stream object and the stream interface.
#include "vxa_spu2_stream.h"

#include <cstring>

#include "ps2/addr.h"
#include "vxa_link.h"

namespace iop {
namespace {

// Takes the state blocks the EE writes for a stream, runs them and answers over RPC; it also
// registers the object type that does so. The finish-execute routine copies a new block from the
// incoming area to the working copy and hands its command to the stream container. Summary, gains
// and command all live inside the reply, so a full reply carries what the container wrote there.
// The EE learns the incoming area's address through the address trade, and until its own address
// is set here no answer is sent.
VxaIntParamDesc gSpu2IntInputs[6], gSpu2IntOutputs[6];
VxaParamDesc gSpu2Inputs[6], gSpu2Outputs[6];
VxaObjInterfaceDef gStreamIntDef;

// A row serves two tables: the interface takes the id, name and type, the definition takes these
// and the routine. Moving a row therefore moves the parameter's index in both.
struct ParamName {
    const VxaUUID* id;
    const char* name;
    const VxaUUID* type;
    VxaParamRoutine routine;
};
constexpr ParamName kSpu2Inputs[6] = {
    {&vxaSTREAMIDI_STREAMPOS, "stream position", &vxaPARAMTYPE_POINTER, &_VxaSPU2IOPStreamSetStreamPos},
    {&vxaSTREAMIDI_LOOPSEGMENT, "loop segment", &vxaPARAMTYPE_VXBOOL, &_VxaSPU2IOPStreamSetLoopSegment},
    {&vxaSTREAMIDI_MEDIA, "media", &vxaPARAMTYPE_POINTER, &_VxaSPU2IOPStreamSetMedia},
    {&vxaSTREAMIDI_PLAYSTATE, "play state", &vxaPARAMTYPE_UINT32, &_VxaSPU2IOPStreamSetPlayState},
    {&vxaSTREAMIDI_STREAMGAIN, "stream gain", &vxaPARAMTYPE_POINTER, &_VxaSPU2IOPStreamSetStreamGain},
    {&vxaSTREAMIDI_PITCH, "pitch", &vxaPARAMTYPE_REAL, &_VxaSPU2IOPStreamSetPitch},
};
constexpr ParamName kSpu2Outputs[6] = {
    {&vxaSTREAMIDO_STREAMPOS, "stream position", &vxaPARAMTYPE_POINTER, &_VxaSPU2IOPStreamGetStreamPos},
    {&vxaSTREAMIDO_STATUS, "status", &vxaPARAMTYPE_UINT32, &_VxaSPU2IOPStreamGetStatus},
    {&vxaSTREAMIDO_MEDIASTATUS, "media status", &vxaPARAMTYPE_UINT32, &_VxaSPU2IOPStreamGetMediaStatus},
    {&vxaSTREAMIDO_RENDERSTATUS, "render status", &vxaPARAMTYPE_UINT32, &_VxaSPU2IOPStreamGetRenderStatus},
    {&vxaSTREAMIDO_STREAMGAIN, "stream gain", &vxaPARAMTYPE_POINTER, &_VxaSPU2IOPStreamGetStreamGain},
    {&vxaSTREAMIDO_PITCH, "pitch", &vxaPARAMTYPE_REAL, &_VxaSPU2IOPStreamGetPitch},
};

// A getter's 0, as wide as its parameter's type.
template <typename T>
VxaObj* GiveZero(VxaObj* obj, void* out) {
    // The copy is exactly as wide as T, so the caller's variable must be at least that wide. A
    // null `out` is accepted and nothing is written.
    const T zero{};
    if (out) memcpy(out, &zero, sizeof zero);
    return obj;
}

// Unchecked, so it suits the definition's own routines; code that may hold another kind of object
// goes through VxaSPU2IOPStreamOf.
VxaSPU2IOPStream* StreamOf(VxaObj* obj) { return static_cast<VxaSPU2IOPStream*>(obj->data); }

// An address the EE wrote into the block: it must lie inside the incoming
// area, and is read from the working copy at the same offset. A string
// (size 0) must end inside the block.
const void* ResolveInBlock(void* argument, uint32_t address, uint32_t size) {
    auto* s = static_cast<VxaSPU2IOPStream*>(argument);
    const uint32_t base = ToAddr(&s->incoming);
    constexpr uint32_t kBlock = sizeof(VxaStreamStateBlock);
    // The base is tested first because the unsigned subtraction would wrap for a lower address.
    // Sizes are compared with what is left, not added to the offset, so a huge size cannot wrap
    // either: 8 bytes asked for 4 bytes before the end of the block give 8 <= 4, hence null.
    if (address < base || address - base >= kBlock) return nullptr;
    const uint32_t offset = address - base;
    const auto* at = reinterpret_cast<const uint8_t*>(&s->reply.working) + offset;
    if (size == 0) return memchr(at, 0, kBlock - offset) ? at : nullptr;
    return size <= kBlock - offset ? at : nullptr;
}

}  // namespace

VxaSPU2IOPStream* VxaSPU2IOPStreamOf(VxaObj* obj) {
    // A null object or a definition without a UUID gives null, just like a mismatch.
    if (!obj || !obj->def || !obj->def->id.uuid ||
        VxaUUIDCompare(obj->def->id.uuid, &vxaSPU2IOPSTREAMID) != 0)
        return nullptr;
    return StreamOf(obj);
}

VxaObjInterfaceDef* VxaStreamInterfaceRegister() {
    for (int i = 0; i < 6; ++i) {
        gSpu2IntInputs[i] = {{kSpu2Inputs[i].id, kSpu2Inputs[i].name, 0}, {kSpu2Inputs[i].type, 1}};
        gSpu2IntOutputs[i] = {{kSpu2Outputs[i].id, kSpu2Outputs[i].name, 0}, {kSpu2Outputs[i].type, 1}};
    }
    gStreamIntDef = VxaObjInterfaceDef{};
    VxaObjInterfaceDef* d = VxaObjInterfaceDefCreate(&gStreamIntDef);
    if (!d) return nullptr;
    VxaObjInterfaceDefAssignID(d, &vxaSTREAMINTERFACEID, "stream");
    if (!VxaObjInterfaceDefSetup(d, gSpu2IntInputs, 6, gSpu2IntOutputs, 6)) {
        VxaObjInterfaceDefDestroy(d);
        return nullptr;
    }
    return d;
}

VxaObjDef* _VxaSPU2IOPStreamRegisterCommon(VxaObjDef* d) {
    VxaObjDefAssignID(d, &vxaSPU2IOPSTREAMID, "SPU2 IOP stream");
    d->instanceLayout = VxaInstanceLayout(sizeof(VxaSPU2IOPStream), 4);
    // Create reads no parameters, hence the size of 0.
    d->creationParamsSize = 0;
    d->create = &_VxaSPU2IOPStreamCreate;
    d->destroy = &_VxaSPU2IOPStreamDestroy;
    d->startExecute = &_VxaSPU2IOPStreamStartExecute;
    d->finishExecute = &_VxaSPU2IOPStreamFinishExecute;
    for (int i = 0; i < 6; ++i) {
        gSpu2Inputs[i] = {
            {kSpu2Inputs[i].id, kSpu2Inputs[i].name, 0}, {kSpu2Inputs[i].type, 1}, kSpu2Inputs[i].routine};
        gSpu2Outputs[i] = {{kSpu2Outputs[i].id, kSpu2Outputs[i].name, 0},
                           {kSpu2Outputs[i].type, 1},
                           kSpu2Outputs[i].routine};
    }
    if (!VxaObjDefSetupParams(d, gSpu2Inputs, 6, gSpu2Outputs, 6)) {
        VxaObjDefDestroy(d);
        return nullptr;
    }
    return d;
}

VxaObjDef* VxaSPU2IOPStreamRegisterUsingInterface() {
    VxaObjDef* d = VxaObjDefCreate(nullptr, kVxaDefHasInterfaceData, nullptr, nullptr, nullptr);
    if (!d) return nullptr;
    return _VxaSPU2IOPStreamRegisterCommon(d);
}

VxaObj* _VxaSPU2IOPStreamSetStreamPos(VxaObj* obj, uint32_t, void*) { return obj; }
VxaObj* _VxaSPU2IOPStreamSetLoopSegment(VxaObj* obj, uint32_t, void*) { return obj; }
VxaObj* _VxaSPU2IOPStreamSetMedia(VxaObj* obj, uint32_t, void*) { return obj; }
VxaObj* _VxaSPU2IOPStreamSetPlayState(VxaObj* obj, uint32_t, void*) { return obj; }
VxaObj* _VxaSPU2IOPStreamSetStreamGain(VxaObj* obj, uint32_t, void*) { return obj; }
VxaObj* _VxaSPU2IOPStreamSetPitch(VxaObj* obj, uint32_t, void*) { return obj; }
VxaObj* _VxaSPU2IOPStreamGetStreamPos(VxaObj* obj, uint32_t, void* out) { return GiveZero<void*>(obj, out); }
VxaObj* _VxaSPU2IOPStreamGetStatus(VxaObj* obj, uint32_t, void* out) { return GiveZero<uint32_t>(obj, out); }
VxaObj* _VxaSPU2IOPStreamGetMediaStatus(VxaObj* obj, uint32_t, void* out) {
    return GiveZero<uint32_t>(obj, out);
}
VxaObj* _VxaSPU2IOPStreamGetRenderStatus(VxaObj* obj, uint32_t, void* out) {
    return GiveZero<uint32_t>(obj, out);
}
VxaObj* _VxaSPU2IOPStreamGetStreamGain(VxaObj* obj, uint32_t, void* out) { return GiveZero<void*>(obj, out); }
VxaObj* _VxaSPU2IOPStreamGetPitch(VxaObj* obj, uint32_t, void* out) { return GiveZero<float>(obj, out); }

int _VxaSPU2IOPStreamCreate(VxaObj* obj, VxaObj*, void*, VxaObjAllocFn, void*) {
    VxaSPU2IOPStream* s = StreamOf(obj);
    memset(static_cast<void*>(s), 0, sizeof *s);
    // This call assigns the whole container, so the gains and the resolver have to be set after
    // it. The container then holds pointers into this instance, which must stay where it is.
    _vxaStreamContainerStateCreate(&s->container, &s->reply.summary, &s->reply.working.command, obj, 48000);
    s->container.gains = s->reply.working.gains;
    s->container.resolve = &ResolveInBlock;
    s->container.resolveArgument = s;
    // Both start at the same value, so no block counts as new until the EE writes one with another
    // sequence number.
    s->incoming.sequence = ~0u;
    s->last = ~0u;
    return 1;
}

void _VxaSPU2IOPStreamDestroy(VxaObj* obj, VxaObjFreeFn, void*) {
    _vxaStreamContainerStateDestroy(&StreamOf(obj)->container);
}

int _VxaSPU2IOPStreamStartExecute(VxaObj* obj) {
    VxaObjStartExecute(obj, 1);
    return 1;
}

// The container runs when the sequence number has changed, so a stream that is opening moves on
// once per new block, not once per frame.
int _VxaSPU2IOPStreamFinishExecute(VxaObj* obj) {
    VxaSPU2IOPStream* s = StreamOf(obj);
    VxaObjFinishExecute(obj, 1);
    // Read before the copy: if a newer block lands meanwhile, its number still differs from `last`
    // and the next call takes it.
    const uint32_t sequence = *static_cast<volatile uint32_t*>(&s->incoming.sequence);
    if (sequence == s->last) return 1;
    memcpy(&s->reply.working, static_cast<const void*>(&s->incoming), sizeof s->reply.working);
    // Every string of the block ends inside its field.
    VxaStreamStateBlock& w = s->reply.working;
    w.name[sizeof w.name - 1] = w.string[sizeof w.string - 1] = w.segmentName[sizeof w.segmentName - 1] = 0;
    VxaStreamStatusRecord& status = s->reply.status;
    if (_vxaStreamContainerStateFinishExecute(&s->container, &s->reply.summary, &s->reply.working.command)) {
        status.replyKind = kVxaReplyFull;
        // The new chain starts at once.
        VxaObjStartExecute(obj, 1);
        VxaObjFinishExecute(obj, 1);
    } else {
        status.replyKind = kVxaReplyStatus;
    }
    _vxaStreamContainerStateUpdateCurrentStatus(&s->container, &status);
    // Recorded before the address test below, so a block that arrives without an EE address set is
    // processed once and goes unanswered.
    s->last = sequence;
    status.sequence = sequence;
    if (!s->eeAddress) return 1;
    // A full reply begins kVxaFullReplyLead bytes before the EE's status address. A lower address
    // would wrap in the subtraction, so the status record is then sent alone.
    if (status.replyKind == kVxaReplyFull && s->eeAddress >= kVxaFullReplyLead)
        VxaRPCTransfer(s->eeAddress - kVxaFullReplyLead, ToAddr(&s->reply), sizeof s->reply,
                       kVxaStreamStateReport, 0, 0, 0, 0);
    else
        VxaRPCTransfer(s->eeAddress, ToAddr(&status), sizeof status, kVxaStreamStateReport, 0, 0, 0, 0);
    return 1;
}

void _vxaSPU2IOPStreamTradeStateAddress(VxaObj* obj, uint32_t eeSlot, uint32_t thread) {
    VxaSPU2IOPStream* s = VxaSPU2IOPStreamOf(obj);
    // Sent for another kind of object too, with 0 as the address, so the request gets an answer
    // either way.
    VxaRPCTransfer(0, 0, 0, kVxaStreamStateQuery + 1, 0, thread, eeSlot, s ? ToAddr(&s->incoming) : 0);
}

void _vxaSPU2IOPStreamSetEEAddress(VxaObj* obj, uint32_t eeAddress) {
    if (VxaSPU2IOPStream* s = VxaSPU2IOPStreamOf(obj)) s->eeAddress = eeAddress;
}

}  // namespace iop
