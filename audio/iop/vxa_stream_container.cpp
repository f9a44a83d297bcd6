// The stream container and the renderer interface.
#include "vxa_stream_container.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "iop/kernel.h"
#include "ps2/addr.h"
#include "vxa_file.h"
#include "vxa_memory.h"
#include "vxa_spu2_irq.h"
#include "vxa_wave_format.h"

namespace iop {

VxaObjInterfaceDef _vxaStreamRendererIntDef;

namespace {

// ---- the renderer interface

VxaIntParamDesc gRendererInputs[5], gRendererOutputs[4];

VxaParamDesc Param(const VxaUUID* id, const char* name, const VxaUUID* type, VxaParamRoutine routine) {
    return VxaParamDesc{{id, name, 0}, {type, 1}, routine ? routine : &_VxaObjDefNULLParam};
}

// A renderer's instance starts with its node and its renderer binding.
struct RendererHead {
    VxaStreamNode node;
    VxaObjIntBinding* binding;
};
RendererHead* HeadOf(VxaObj* obj) { return static_cast<RendererHead*>(obj->data); }

const VxaRendererCaps* CapsOf(const VxaObjDef* def) {
    return static_cast<const VxaRendererCaps*>(def->classData);
}

}  // namespace

VxaObjInterfaceDef* VxaStreamRendererInterfaceRegister() {
    gRendererInputs[0] = {{&vxaSTREAMRENDERERIDI_FREQ, "frequency", 0}, {&vxaPARAMTYPE_UINT32, 1}};
    gRendererInputs[1] = {{&vxaSTREAMRENDERERIDI_GAINELEMENT, "gain element", 0}, {&vxaPARAMTYPE_POINTER, 1}};
    gRendererInputs[2] = {{&vxaSTREAMNODEIDI_PROCESSSTATE, "process state", 0}, {&vxaPARAMTYPE_UINT32, 1}};
    gRendererInputs[3] = {{&vxaSTREAMNODEIDI_OUTPUTCONNECTION, "output connection", 0},
                          {&vxaPARAMTYPE_POINTER, 1}};
    gRendererInputs[4] = {{&vxaSTREAMNODEIDI_FLUSH, "flush", 0}, {&vxaPARAMTYPE_VXBOOL, 1}};
    gRendererOutputs[0] = {{&vxaSTREAMRENDERERIDO_FREQ, "frequency", 0}, {&vxaPARAMTYPE_UINT32, 1}};
    gRendererOutputs[1] = {{&vxaSTREAMRENDERERIDO_STREAMPOS, "stream position", 0},
                           {&vxaPARAMTYPE_POINTER, 1}};
    gRendererOutputs[2] = {{&vxaSTREAMNODEIDO_STATUS, "status", 0}, {&vxaPARAMTYPE_UINT32, 1}};
    gRendererOutputs[3] = {{&vxaSTREAMNODEIDO_INPUTCONNECTION, "input connection", 0},
                           {&vxaPARAMTYPE_POINTER, 1}};
    _vxaStreamRendererIntDef = VxaObjInterfaceDef{};
    VxaObjInterfaceDef* d = VxaObjInterfaceDefCreate(&_vxaStreamRendererIntDef);
    if (!d) return nullptr;
    VxaObjInterfaceDefAssignID(d, &vxaSTREAMRENDERERINTERFACEID, "stream renderer");
    if (!VxaObjInterfaceDefSetup(d, gRendererInputs, 5, gRendererOutputs, 4)) {
        VxaObjInterfaceDefDestroy(d);
        return nullptr;
    }
    return d;
}

VxaObjDef* VxaRendererDefCreate(const VxaRendererDefDesc& desc) {
    VxaObjDef* parent = _vxaObjDefFindByUUID(nullptr, &vxaSPU2IOPSTREAMID, nullptr);
    if (!parent) return nullptr;
    VxaObjDef* d = VxaObjDefCreate(parent, kVxaDefHasInterfaceData, nullptr, nullptr, nullptr);
    if (!d) return nullptr;
    VxaObjDefAssignID(d, desc.id, desc.name);
    d->instanceLayout = VxaInstanceLayout(desc.instanceSize, 4);
    d->creationParamsSize = sizeof(VxaStreamRendererParams);
    if (desc.instancesPerBlock) d->instancesPerBlock = desc.instancesPerBlock;
    d->create = desc.create;
    d->destroy = desc.destroy;
    d->startExecute = desc.startExecute;
    d->finishExecute = [](VxaObj*) { return 1; };
    d->getParams = &_VxaStreamRendererGetParams;
    d->classData = const_cast<VxaRendererCaps*>(desc.caps);
    // Tables that live as long as the definition.
    auto* inputs = static_cast<VxaParamDesc*>(_vxaMalloc(9 * sizeof(VxaParamDesc)));
    if (!inputs) {
        VxaObjDefDestroy(d);
        return nullptr;
    }
    VxaParamDesc* outputs = inputs + 5;
    inputs[0] = Param(&vxaSTREAMRENDERERIDI_FREQ, "frequency", &vxaPARAMTYPE_UINT32, desc.setFreq);
    inputs[1] = Param(&vxaSTREAMRENDERERIDI_GAINELEMENT, "gain element", &vxaPARAMTYPE_POINTER, desc.setGain);
    inputs[2] = Param(&vxaSTREAMNODEIDI_PROCESSSTATE, "process state", &vxaPARAMTYPE_UINT32,
                      desc.setProcessState ? desc.setProcessState : &_vxaStreamNodeObjSetProcessState);
    inputs[3] =
        Param(&vxaSTREAMNODEIDI_OUTPUTCONNECTION, "output connection", &vxaPARAMTYPE_POINTER, nullptr);
    inputs[4] = Param(&vxaSTREAMNODEIDI_FLUSH, "flush", &vxaPARAMTYPE_VXBOOL, desc.setFlush);
    outputs[0] = Param(&vxaSTREAMRENDERERIDO_FREQ, "frequency", &vxaPARAMTYPE_UINT32, desc.getFreq);
    outputs[1] =
        Param(&vxaSTREAMRENDERERIDO_STREAMPOS, "stream position", &vxaPARAMTYPE_POINTER, desc.getStreamPos);
    outputs[2] = Param(&vxaSTREAMNODEIDO_STATUS, "status", &vxaPARAMTYPE_UINT32, &_vxaStreamNodeObjGetStatus);
    outputs[3] = Param(&vxaSTREAMNODEIDO_INPUTCONNECTION, "input connection", &vxaPARAMTYPE_POINTER,
                       &_vxaStreamNodeObjGetInputConnection);
    d->defDestroy = [](VxaObjDef* def) {
        if (def->interfaceData) _vxaFree(def->interfaceData->inputs);
    };
    if (!VxaObjDefSetupParams(d, inputs, 5, outputs, 4)) {
        _vxaFree(inputs);
        d->defDestroy = nullptr;
        VxaObjDefDestroy(d);
        return nullptr;
    }
    return d;
}

void _VxaStreamRendererGetParams(VxaObj*, void* buffer) {
    auto* p = static_cast<VxaStreamRendererParams*>(buffer);
    *p = VxaStreamRendererParams{};
    _VxaStreamNodeGetParams(nullptr, &p->node);
    p->node.creation0 = 1;
    p->node.creation1 = 0;
    p->buffers = 4;
    p->memory = &_vxaGstreamNodeMemory;
    p->allocationFlags = 3;
}

VxaObj* _VxaStreamRendererNodeCreate(VxaObj* obj, VxaObj* parent, const VxaStreamRendererParams* p,
                                     VxaObjAllocFn allocator, void* argument, VxaObjIntBinding** binding) {
    if (!p || !p->subStream || !p->subStream->format || p->buffers == 0) return nullptr;
    if (!_VxaStreamNodeCreate(obj, parent, &p->node, allocator, argument)) return nullptr;
    *binding = VxaObjInterfaceAttach(&_vxaStreamRendererIntDef, obj->def, p->node.bindingAllocator,
                                     p->node.bindingArgument);
    if (!*binding) {
        _VxaStreamNodeDestroy(obj);
        return nullptr;
    }
    return obj;
}

// ---- the container

namespace {

void NodeCompleted(VxaObj* obj, void* argument, uint32_t, int) {
    auto* c = static_cast<VxaStreamContainer*>(argument);
    VxaIntrLock lock;
    if (VxaStreamNodeOf(obj)->status == kVxaNodeFailed) c->errors = c->errors + 1;
    c->pending = c->pending - 1;
}

// A state-block address as a pointer: bounded by the resolver; a string
// (size 0) must end inside the block.
const void* Resolve(const VxaStreamContainer* c, uint32_t address, uint32_t size) {
    if (address == 0) return nullptr;
    if (!c->resolve) return FromAddr<void>(address);
    return c->resolve(c->resolveArgument, address, size);
}

// A record of the block at an EE address: refused (null) unless the address
// is aligned for it. The IOP faults on a word read at a misaligned address, so
// a command that names one is refused like one that points outside the block.
template <typename T>
bool AlignedFor(uint32_t address) {
    return address % alignof(T) == 0;
}

template <typename T>
const T* ResolveRecord(const VxaStreamContainer* c, uint32_t address) {
    if (!AlignedFor<T>(address)) return nullptr;
    return static_cast<const T*>(Resolve(c, address, sizeof(T)));
}

uint32_t Rate(const VxaStreamContainer* c, uint32_t i) { return c->format->subStreams[i].format->rate; }

void SetState(VxaObj* obj, uint32_t state) {
    VxaObjIntSetParamUInt32(obj, VxaStreamNodeOf(obj)->binding, kVxaNodeInProcessState, state);
}
void Flush(VxaObj* obj) { VxaObjIntSetParamBool(obj, VxaStreamNodeOf(obj)->binding, kVxaNodeInFlush, 1); }
uint32_t Status(VxaObj* obj) { return VxaStreamNodeOf(obj)->status; }

void _VxaStreamContainerDestroyPipeline(VxaStreamContainer* c) {
    for (uint32_t i = 0; i < c->rendererCount; ++i)
        if (c->renderers[i]) VxaObjDestroy(c->renderers[i], nullptr, nullptr);
    if (c->fanOut) VxaObjDestroy(c->fanOut, nullptr, nullptr);
    if (c->source) VxaObjDestroy(c->source, nullptr, nullptr);
    if (c->sourceBinding) VxaObjInterfaceRemove(c->sourceBinding);
    c->sourceBinding = nullptr;
    c->rendererCount = 0;
    c->fanOut = c->source = nullptr;
    c->format = nullptr;
    c->pending = 0;
    c->errors = 0;
}

void TearDown(VxaStreamContainer* c) {
    _VxaStreamContainerDestroyPipeline(c);
    c->state = kVxaContainerClosed;
}

// The first definition of a stream source that opens `name`'s extension.
VxaObjDef* SourceForName(const char* name) {
    struct Search {
        const char* name;
        VxaObjDef* found;
    } s{name, nullptr};
    VxaObjDef* parent = nullptr;
    _vxaObjDefEnum(
        nullptr, &parent,
        [](VxaObjDef* def, void* data) {
            auto* s = static_cast<Search*>(data);
            if (s->found || !def->interfaceData || !def->classData ||
                !_vxaObjInterfaceDefSupported(&_vxaStreamSourceIntDef, def) ||
                !_vxaStreamSourceExtensionMatches(def, s->name))
                return 0;
            s->found = def;
            return 0;
        },
        &s, 1);
    return s.found;
}

int _VxaStreamContainerInstantiateSource(VxaStreamContainer* c, const VxaMediaDescriptor* m) {
    VxaObjDef* def = nullptr;
    VxaStreamSourceParams p{};
    switch (m->kind) {
    case kVxaMediaFile: {
        const auto* name = static_cast<const char*>(Resolve(c, m->name, 0));
        def = name ? SourceForName(name) : nullptr;
        p.media = name;
        break;
    }
    case kVxaMediaMemory:
        // No source here plays a bare wave format.
        if (!m->waveFormat) def = _vxaObjDefFindByUUID(nullptr, &vxaSTREAMSOURCEID, nullptr);
        break;
    case kVxaMediaStream: def = _vxaObjDefFindByUUID(nullptr, &vxaSTREAMSOURCEID, nullptr); break;
    default: break;
    }
    if (!def || !def->getParams) return 0;
    const void* media = p.media;
    def->getParams(nullptr, &p);
    p.node.creation0 = 0;
    p.node.creation1 = 1;
    p.node.completion = &c->nodeCompletion;
    p.mediaKind = m->kind;
    // An open stream is a record too, read where the command says: refused,
    // like the EE's records, when it is not aligned for one.
    if (m->kind == kVxaMediaStream && !AlignedFor<VxaVxStream>(m->name)) return 0;
    p.media = m->kind == kVxaMediaFile ? media : FromAddr<void>(m->name);
    if (m->kind == kVxaMediaMemory) p.mediaSize = m->further;
    p.uuid = m->uuid ? ResolveRecord<VxaUUID>(c, m->uuid) : nullptr;
    p.name = m->string ? static_cast<const char*>(Resolve(c, m->string, 0)) : nullptr;
    if ((m->uuid && !p.uuid) || (m->string && !p.name)) return 0;
    p.bufferSize = m->bufferSize;
    p.buffer = nullptr;
    // The flag has the source re-interleave into as many output blocks.
    if (m->sourceBuffers) p.outputBlocks = m->buffers;
    c->rendererBuffers = m->buffers;
    c->sourceBinding = VxaObjInterfaceAttach(&_vxaStreamSourceIntDef, def, nullptr, nullptr);
    if (!c->sourceBinding) return 0;
    c->source = VxaObjCreate(def, nullptr, 0, &p, nullptr, nullptr);
    return c->source ? 1 : 0;
}

struct Choice {
    VxaObjDef* def;
    const VxaRendererCaps* caps;
};

bool Matches(const VxaRendererFormat& d, const VxaWaveFormat* f) {
    return f->encoding && VxaUUIDCompare(d.format, FromAddr<VxaUUID>(f->encoding)) == 0 &&
           d.bits == f->bits && d.channels == f->channels && (d.flags & 1) == (f->flags & 1u) &&
           f->rate >= d.lowestRate && f->rate <= d.highestRate;
}

struct Search {
    const VxaWaveFormat* format;
    Choice best;
};

Choice FindRenderer(const VxaWaveFormat* f) {
    Search s{f, {nullptr, nullptr}};
    VxaObjDef* parent = nullptr;
    _vxaObjDefEnum(
        nullptr, &parent,
        [](VxaObjDef* def, void* data) {
            auto* s = static_cast<Search*>(data);
            const VxaRendererCaps* caps = CapsOf(def);
            if (!caps || !def->interfaceData || !_vxaObjInterfaceDefSupported(&_vxaStreamRendererIntDef, def))
                return 0;
            if (s->best.caps && s->best.caps->order <= caps->order) return 0;
            for (uint32_t i = 0; i < caps->formatCount; ++i)
                if (Matches(caps->formats[i], s->format)) {
                    s->best = Choice{def, caps};
                    break;
                }
            return 0;
        },
        &s, 1);
    return s.best;
}

int _VxaStreamContainerInstantiateRenderChains(VxaStreamContainer* c, VxaStreamContainerSummary* summary) {
    const VxaStreamFormat* f = c->format;
    const uint32_t n = f->subStreamCount;
    c->precision = 32;
    c->highestRate = 0;
    summary->subStreams = n;
    // One output of the fan-out, and one renderer, per sub-stream.
    if (n == 0 || (n > 1 && n > kVxaFanOutMaxOutputs)) return 0;
    Choice chosen[kVxaFanOutMaxOutputs];
    for (uint32_t i = 0; i < n; ++i) {
        chosen[i] = FindRenderer(f->subStreams[i].format);
        if (!chosen[i].def) return 0;
    }
    for (uint32_t i = n; i-- > 0;) {
        const uint32_t rate = Rate(c, i);
        if (chosen[i].caps->precision == 0) {
            summary->flags |= kVxaSummaryPitchFixed;
            continue;
        }
        if (c->highestRate && rate > c->highestRate)
            summary->flags |= kVxaSummaryPitchFixed | kVxaSummaryRatesDiffer;
        c->highestRate = std::max(c->highestRate, rate);
        c->precision = std::min(c->precision, chosen[i].caps->precision);
    }
    VxaObj* root = c->source;
    if (n > 1) {
        VxaObjDef* def = _vxaObjDefFindByUUID(nullptr, &vxaSTREAMFANOUTID, nullptr);
        if (!def) return 0;
        VxaStreamFanOutParams p;
        _VxaStreamFanOutGetParams(nullptr, &p);
        p.node.completion = &c->nodeCompletion;
        p.format = f;
        {
            VxaIntrLock lock;
            c->pending = c->pending + 1;
        }
        c->fanOut = VxaObjCreate(def, nullptr, 0, &p, nullptr, nullptr);
        if (!c->fanOut) return 0;
        VxaStreamNodeConnect(c->source, nullptr, c->fanOut, nullptr);
        root = c->fanOut;
    }
    for (uint32_t i = 0; i < n; ++i) {
        VxaStreamRendererParams p;
        chosen[i].def->getParams(nullptr, &p);
        p.node.completion = &c->nodeCompletion;
        p.format = f;
        p.subStream = &f->subStreams[i];
        if (c->rendererBuffers) p.buffers = c->rendererBuffers;
        p.playbackEnd = &_VxaStreamContainerRendererPlaybackEnd;
        p.playbackArgument = c;
        {
            VxaIntrLock lock;
            c->pending = c->pending + 1;
        }
        VxaObj* r = VxaObjCreate(chosen[i].def, c->owner, 0, &p, nullptr, nullptr);
        if (!r) {
            VxaIntrLock lock;
            c->pending = c->pending - 1;
            return 0;
        }
        c->renderers[c->rendererCount++] = r;
        VxaStreamNodeConnect(root, reinterpret_cast<void*>(uintptr_t(n > 1 ? i : 0)), r, nullptr);
    }
    return 1;
}

void SetFrequency(VxaStreamContainer* c, uint32_t i, uint32_t frequency) {
    VxaObj* r = c->renderers[i];
    VxaObjIntSetParamUInt32(r, HeadOf(r)->binding, kVxaRendererInFreq, frequency);
}

uint32_t PrecisionOf(const VxaStreamContainer* c, uint32_t i) {
    return CapsOf(c->renderers[i]->def)->precision;
}

void _VxaStreamContainerSetDefaultRendererParams(VxaStreamContainer* c,
                                                 const VxaStreamContainerSummary* summary) {
    const uint32_t out = c->outputRate;
    for (uint32_t i = 0; i < c->rendererCount; ++i) {
        if (PrecisionOf(c, i) == 0) continue;
        const uint32_t rate = Rate(c, i);
        uint32_t frequency = rate;
        if ((summary->flags & kVxaSummaryRatesDiffer) && c->precision < 32) {
            const uint32_t s = c->precision - (rate == c->highestRate ? 1 : 2);
            frequency = (out * ((rate << s) / out)) >> s;
        }
        SetFrequency(c, i, frequency);
    }
}

// Every node of the pipeline: renderers first, then the shared nodes.
template <typename F>
void ForEachNode(VxaStreamContainer* c, F f) {
    for (uint32_t i = 0; i < c->rendererCount; ++i) f(c->renderers[i]);
    if (c->fanOut) f(c->fanOut);
    if (c->source) f(c->source);
}

void _VxaStreamContainerUpdatePlayState(VxaStreamContainer* c, uint32_t state) {
    if (state == kVxaProcessPlay) {
        VxaIntrLock lock;
        c->playing = int32_t(c->rendererCount);
    }
    ForEachNode(c, [&](VxaObj* o) { SetState(o, state); });
}

void UpdatePosition(VxaStreamContainer* c, const VxaStreamContainerCommand* command) {
    const auto* request = ResolveRecord<VxaStreamPositionRequest>(c, command->position);
    if (!request) return;
    const auto* record = ResolveRecord<VxaStreamPosRecord>(c, request->record);
    if (!record) return;
    if (request->flush || c->playState != kVxaProcessStop) {
        ForEachNode(c, &Flush);
        ForEachNode(c, [&](VxaObj* o) { SetState(o, c->playState); });
    }
    VxaStreamPos pos{record->segment, record->kind, record->sample, kVxaUnitSamples};
    if (record->kind == kVxaPosByName || record->kind == kVxaPosByUUID) {
        const void* value = record->kind == kVxaPosByName ? Resolve(c, record->segment, 0)
                                                          : ResolveRecord<VxaUUID>(c, record->segment);
        if (!value) return;
        pos.value = reinterpret_cast<uintptr_t>(value);
    }
    if (record->unit == kVxaUnitSeconds) pos.sample = uint32_t((uint64_t(record->sample) * Rate(c, 0)) >> 10);
    VxaStreamPosRequest handed{&pos, 0};
    VxaObjIntSetParamPointer(c->source, c->sourceBinding, kVxaSourceInStreamPos, &handed);
}

void UpdateGains(VxaStreamContainer* c, const VxaStreamContainerSummary* summary) {
    if (!c->gains) return;
    for (uint32_t i = 0; i < summary->gainCount && i < kVxaGainElements; ++i) {
        VxaStreamGainElement& e = c->gains[i];
        if (!(e.subStream & kVxaGainChanged)) continue;
        e.subStream &= ~kVxaGainChanged;
        if (e.subStream >= c->rendererCount) continue;
        VxaObj* r = c->renderers[e.subStream];
        VxaObjIntSetParamPointer(r, HeadOf(r)->binding, kVxaRendererInGain, &e.channel);
    }
}

int _VxaStreamContainerOpenStateMachine(VxaStreamContainer* c, VxaStreamContainerSummary* summary,
                                        const VxaStreamContainerCommand* command) {
    if (c->state == kVxaContainerOpen) {
        const auto* m = ResolveRecord<VxaMediaDescriptor>(c, command->media);
        if (!m) {
            c->state = kVxaContainerClosed;
            return 0;
        }
        c->errors = 0;
        c->pending = 1;
        c->playState = kVxaProcessStop;
        if (!_VxaStreamContainerInstantiateSource(c, m)) {
            TearDown(c);
            return 0;
        }
        c->state = kVxaContainerSourceCreated;
    }
    if (c->state == kVxaContainerSourceCreated) {
        if (c->errors) {
            TearDown(c);
            return 0;
        }
        if (c->pending) return 0;
        c->format = static_cast<const VxaStreamFormat*>(
            VxaObjIntGetParamPointer(c->source, c->sourceBinding, kVxaSourceOutFormat));
        if (!c->format || !_VxaStreamContainerInstantiateRenderChains(c, summary)) {
            TearDown(c);
            return 0;
        }
        c->state = kVxaContainerChainsCreated;
    }
    if (c->state == kVxaContainerChainsCreated) {
        if (c->errors) {
            TearDown(c);
            return 0;
        }
        if (c->pending) return 0;
        const uint32_t n = _vxaStreamContainerInitializeGainElements(c->gains, kVxaGainElements, c->format);
        if (n == 0) {
            TearDown(c);
            return 0;
        }
        summary->gainCount = n;
        _VxaStreamContainerSetDefaultRendererParams(c, summary);
        c->state = kVxaContainerRunning;
        return 1;
    }
    return 0;
}

}  // namespace

void _vxaStreamContainerStateCreate(VxaStreamContainer* c, VxaStreamContainerSummary* summary,
                                    VxaStreamContainerCommand* command, VxaObj* owner, uint32_t outputRate) {
    *c = VxaStreamContainer{};
    *summary = VxaStreamContainerSummary{};
    *command = VxaStreamContainerCommand{0, kVxaProcessStop, 0, 0, kVxaUnityPitch, 0};
    c->state = kVxaContainerClosed;
    c->pitch = kVxaUnityPitch;
    c->precision = 32;
    c->playState = kVxaProcessStop;
    c->owner = owner;
    c->outputRate = outputRate;
    c->nodeCompletion = VxaStreamCompletionHolder{&NodeCompleted, c};
}

void _vxaStreamContainerStateDestroy(VxaStreamContainer* c) { _VxaStreamContainerDestroyPipeline(c); }

int _vxaStreamContainerStateFinishExecute(VxaStreamContainer* c, VxaStreamContainerSummary* summary,
                                          VxaStreamContainerCommand* command) {
    int result = 0;
    if ((command->flags & kVxaCmdNewMedia) && c->pending == 0) {
        _VxaStreamContainerDestroyPipeline(c);
        *summary = VxaStreamContainerSummary{};
        c->state = kVxaContainerOpen;
        command->flags &= ~kVxaCmdNewMedia;
    }
    if (c->state >= kVxaContainerOpen && c->state <= kVxaContainerChainsCreated) {
        result = _VxaStreamContainerOpenStateMachine(c, summary, command);
        if (c->state < kVxaContainerRunning) return 0;
    }
    if (c->state != kVxaContainerRunning) return result;
    if (command->flags & kVxaCmdPosition) {
        command->flags &= ~kVxaCmdPosition;
        UpdatePosition(c, command);
    }
    if (command->flags & kVxaCmdPitch) {
        command->flags &= ~kVxaCmdPitch;
        c->pitch = command->pitch;
        for (uint32_t i = 0; i < c->rendererCount; ++i)
            SetFrequency(c, i, _vxaOsStreamContainerCalcFreq(c->pitch, Rate(c, i)));
    }
    if (command->flags & kVxaCmdGains) {
        command->flags &= ~kVxaCmdGains;
        UpdateGains(c, summary);
    }
    if (command->flags & kVxaCmdLoop) {
        command->flags &= ~kVxaCmdLoop;
        c->loop = command->loop;
        VxaObjIntSetParamBool(c->source, c->sourceBinding, kVxaSourceInLoop, c->loop);
    }
    if (command->flags & kVxaCmdPlayState) {
        command->flags &= ~kVxaCmdPlayState;
        if (command->playState != c->playState) {
            c->playState = command->playState;
            _VxaStreamContainerUpdatePlayState(c, c->playState);
        }
    }
    return result;
}

uint32_t _vxaOsStreamContainerCalcFreq(uint32_t pitch, uint32_t rate) {
    return uint32_t((uint64_t(pitch) * rate) >> 16);
}

uint32_t _vxaStreamContainerInitializeGainElements(VxaStreamGainElement* elements, uint32_t capacity,
                                                   const VxaStreamFormat* f) {
    uint64_t channels = 0;
    for (uint32_t j = 0; j < f->subStreamCount; ++j) channels += f->subStreams[j].format->channels;
    if (channels == 0 || 4 * channels > capacity) return 0;
    uint32_t n = 0;
    for (uint32_t j = 0; j < f->subStreamCount; ++j)
        for (uint32_t k = 0; k < f->subStreams[j].format->channels; ++k)
            for (uint32_t e = 0; e < 4; ++e)
                if (elements)
                    elements[n++] = VxaStreamGainElement{j, k, e, kVxaUnityGain};
                else
                    ++n;
    return n;
}

void _VxaStreamContainerRendererPlaybackEnd(VxaObj*, void* argument) {
    auto* c = static_cast<VxaStreamContainer*>(argument);
    VxaIntrLock lock;
    c->playing = c->playing - 1;
    if (c->playing <= 0) c->playState = kVxaProcessStop;
}

uint32_t _VxaStreamContainerGetRenderStatus(VxaStreamContainer* c) {
    if (c->state >= kVxaContainerOpen && c->state <= kVxaContainerChainsCreated) return kVxaStatusOpening;
    if (c->state != kVxaContainerRunning) return kVxaStatusNone;
    auto all = [&](uint32_t s) {
        for (uint32_t i = 0; i < c->rendererCount; ++i)
            if (Status(c->renderers[i]) != s) return false;
        return true;
    };
    switch (c->playState) {
    case kVxaProcessStop: return all(kVxaNodeStopped) ? kVxaStatusStopped : kVxaStatusStopping;
    case kVxaProcessPlay:
        for (uint32_t i = 0; i < c->rendererCount; ++i)
            if (Status(c->renderers[i]) == kVxaNodeStarved) return kVxaStatusStarved;
        return all(kVxaNodeStopped) ? kVxaStatusStopped : kVxaStatusPlaying;
    case kVxaProcessPause: return all(kVxaNodePaused) ? kVxaStatusPaused : kVxaStatusPausing;
    default: return kVxaStatusNone;
    }
}

uint32_t _VxaStreamContainerGetStatus(VxaStreamContainer* c) {
    if (c->state >= kVxaContainerOpen && c->state <= kVxaContainerChainsCreated) return kVxaStatusOpening;
    if (c->state == kVxaContainerClosed) return kVxaStatusNoMedia;
    if (c->state != kVxaContainerRunning) return kVxaStatusNone;
    const uint32_t r = _VxaStreamContainerGetRenderStatus(c), s = Status(c->source);
    switch (c->playState) {
    case kVxaProcessStop:
        return s == kVxaNodeStopped && r == kVxaStatusStopped ? kVxaStatusStopped : kVxaStatusStopping;
    case kVxaProcessPlay: return r;
    case kVxaProcessPause:
        return (s == kVxaNodePaused || s == kVxaNodeStopped) && r == kVxaStatusPaused ? kVxaStatusPaused
                                                                                      : kVxaStatusPausing;
    default: return kVxaStatusNone;
    }
}

void _vxaStreamContainerStateUpdateCurrentStatus(VxaStreamContainer* c, VxaStreamStatusRecord* status) {
    status->status = _VxaStreamContainerGetStatus(c);
    status->mediaStatus =
        c->source && c->state >= kVxaContainerSourceCreated && c->state <= kVxaContainerRunning
            ? Status(c->source)
            : 0;
    status->renderStatus = _VxaStreamContainerGetRenderStatus(c);
    status->pitch = c->pitch;
    if (c->state != kVxaContainerRunning || c->rendererCount == 0) return;
    VxaObj* r = c->renderers[0];
    const auto* pos = static_cast<const VxaStreamPosRecord*>(
        VxaObjIntGetParamPointer(r, HeadOf(r)->binding, kVxaRendererOutStreamPos));
    if (pos) status->position = *pos;
    status->rate = Rate(c, 0);
    memset(status->segmentName, 0, sizeof status->segmentName);
    memset(status->segmentUuid, 0, sizeof status->segmentUuid);
    if (status->position.segment < c->format->segmentCount) {
        const VxaUniqueID& id = c->format->segments[status->position.segment].id;
        if (id.name) strncpy(status->segmentName, id.name, kVxaSegmentNameMax);
        if (id.uuid) memcpy(status->segmentUuid, id.uuid, sizeof status->segmentUuid);
    }
}

}  // namespace iop
