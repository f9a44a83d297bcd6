// The stream container and the renderer interface.
#include "vxa_stream_container.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "base/container_of.h"
#include "iop/kernel.h"
#include "ps2/addr.h"
#include "vxa_file.h"
#include "vxa_memory.h"
#include "vxa_spu2_irq.h"
#include "vxa_wave_format.h"

namespace iop {

// Builds and drives the pipeline that plays a stream: a source, a fan-out when there are several
// sub-streams, and one renderer per sub-stream. A command with new media starts a state machine
// that creates the source, waits for it, creates the renderers, waits again and then runs. Nodes
// report the end of their creation through a completion routine that counts `pending` and
// `errors`, which the state machine reads on its next pass. Once running, the command's flags are
// turned into parameters set on the nodes. The renderer interface and the set-up shared by
// renderer definitions are here as well, and must be registered before a stream can open.
VxaObjInterfaceDef _vxaStreamRendererIntDef;

namespace {

// ---- the renderer interface

VxaIntParamDesc gRendererInputs[5], gRendererOutputs[4];

// A parameter a renderer does not handle gets the null routine, so the table holds no null entry.
VxaParamDesc Param(const VxaUUID* id, const char* name, const VxaUUID* type, VxaParamRoutine routine) {
    return VxaParamDesc{{id, name, 0}, {type, 1}, routine ? routine : &_VxaObjDefNULLParam};
}

// A renderer's instance starts with its node and its renderer binding.
struct RendererHead {
    // HeadOf casts the instance data straight to this, so a renderer's instance must keep these
    // two fields first and in this order.
    VxaStreamNode node;
    VxaObjIntBinding* binding;
};
RendererHead* HeadOf(VxaObj* obj) { return static_cast<RendererHead*>(obj->data); }

// Other kinds of definition use classData for their own data, so the result may be read only once
// the definition is known to support the renderer interface.
const VxaRendererCaps* CapsOf(const VxaObjDef* def) {
    return static_cast<const VxaRendererCaps*>(def->classData);
}

}  // namespace

// The rows stand in the same order as those in VxaRendererDefSetup, five inputs and four outputs;
// a change to one list has to be made in the other.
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
        // The half-made definition is destroyed here, so a caller that gets null has nothing to
        // release.
        VxaObjInterfaceDefDestroy(d);
        return nullptr;
    }
    return d;
}

VxaObjDef* VxaRendererDefCreate() {
    // A renderer definition is created below the SPU2 IOP stream's, which must therefore be
    // registered first; without it the result is null.
    VxaObjDef* parent = _vxaObjDefFindByUUID(nullptr, &vxaSPU2IOPSTREAMID, nullptr);
    if (!parent) return nullptr;
    return VxaObjDefCreate(parent, kVxaDefHasInterfaceData, nullptr, nullptr, nullptr);
}

// Fills a definition from the descriptor, with defaults for the routines that may be left out. On
// failure the definition is destroyed and null returned, so the caller must not touch `d`
// afterwards.
VxaObjDef* VxaRendererDefSetup(VxaObjDef* d, const VxaRendererDefDesc& desc) {
    VxaObjDefAssignID(d, desc.id, desc.name);
    d->instanceLayout = VxaInstanceLayout(desc.instanceSize, 4);
    d->creationParamsSize = sizeof(VxaStreamRendererParams);
    // A count of 0 in the descriptor leaves the value the definition already has.
    if (desc.instancesPerBlock) d->instancesPerBlock = desc.instancesPerBlock;
    d->create = desc.create;
    d->destroy = desc.destroy;
    d->startExecute = desc.startExecute;
    d->finishExecute = [](VxaObj*) { return 1; };
    d->getParams = desc.getParams ? desc.getParams : &_VxaStreamRendererGetParams;
    d->classData = const_cast<VxaRendererCaps*>(desc.caps);
    // Tables that live as long as the definition.
    auto* inputs = static_cast<VxaParamDesc*>(_vxaMalloc(9 * sizeof(VxaParamDesc)));
    if (!inputs) {
        VxaObjDefDestroy(d);
        return nullptr;
    }
    // One block of nine holds both tables: inputs at 0 to 4, outputs at 5 to 8. Freeing `inputs`
    // therefore frees the outputs too.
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
    // Runs when the definition is destroyed and releases the block through its input table, which
    // is the start of the allocation.
    d->defDestroy = [](VxaObjDef* def) {
        if (def->interfaceData) _vxaFree(def->interfaceData->inputs);
    };
    if (!VxaObjDefSetupParams(d, inputs, 5, outputs, 4)) {
        // The tables are freed by hand and the destroy routine is cleared, so that destroying the
        // definition cannot free them a second time.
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
    // The node's own defaults are written first, then two of them are replaced for a renderer.
    _VxaStreamNodeGetParams(nullptr, &p->node);
    p->node.creation0 = 1;
    p->node.creation1 = 0;
    // Stays in force unless the media descriptor brought a buffer count, which BuildRenderChains
    // puts in its place.
    p->buffers = 4;
    p->memory = &_vxaGstreamNodeMemory;
    p->allocationFlags = 3;
}

VxaObj* _VxaStreamRendererNodeCreate(VxaObj* obj, VxaObj* parent, const VxaStreamRendererParams* p,
                                     VxaObjAllocFn allocator, void* argument, VxaObjIntBinding** binding) {
    // A renderer needs a sub-stream with a known format and at least one buffer; this is checked
    // before anything is created, so there is nothing to undo.
    if (!p || !p->subStream || !p->subStream->format || p->buffers == 0) return nullptr;
    if (!_VxaStreamNodeCreate(obj, parent, &p->node, allocator, argument)) return nullptr;
    *binding = VxaObjInterfaceAttach(&_vxaStreamRendererIntDef, obj->def, p->node.bindingAllocator,
                                     p->node.bindingArgument);
    // The node already exists at this point and has to be destroyed again, or it would outlive the
    // failed creation.
    if (!*binding) {
        _VxaStreamNodeDestroy(obj);
        return nullptr;
    }
    return obj;
}

// ---- the container

namespace {

// Every node the container creates reports here when its creation ends.
void _VxaStreamContainerNodeCreationComplete(VxaObj* obj, void* argument, uint32_t, int) {
    // The counts are shared with the code that starts creations, so they change with interrupts
    // disabled. The error is counted before `pending` falls, both under one lock, so a pass that
    // sees nothing pending also sees the failure.
    auto* c = static_cast<VxaStreamContainer*>(argument);
    VxaIntrLock lock;
    if (VxaStreamNodeOf(obj)->status == kVxaNodeFailed) c->errors = c->errors + 1;
    c->pending = c->pending - 1;
}

// A state-block address as a pointer: bounded by the resolver; a string
// (size 0) must end inside the block.
const void* Resolve(const VxaStreamContainer* c, uint32_t address, uint32_t size) {
    // Address 0 means that the field is not given. Without a resolver the address is used as it
    // stands.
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

// Alignment is tested before the lookup: for a record aligned to 4, an address ending in 6 leaves
// 2 and gives null.
template <typename T>
const T* ResolveRecord(const VxaStreamContainer* c, uint32_t address) {
    if (!AlignedFor<T>(address)) return nullptr;
    return static_cast<const T*>(Resolve(c, address, sizeof(T)));
}

// Needs `format`, which is set once the source is ready and cleared with the pipeline.
uint32_t Rate(const VxaStreamContainer* c, uint32_t i) { return c->format->subStreams[i].format->rate; }

// Set through the node's own binding, so it works alike for source, fan-out and renderers.
void _VxaStreamContainerSetNodePlayState(VxaObj* obj, uint32_t state) {
    VxaObjIntSetParamUInt32(obj, VxaStreamNodeOf(obj)->binding, kVxaNodeInProcessState, state);
}
void _VxaStreamContainerFlushNode(VxaObj* obj) {
    VxaObjIntSetParamBool(obj, VxaStreamNodeOf(obj)->binding, kVxaNodeInFlush, 1);
}
uint32_t Status(VxaObj* obj) { return VxaStreamNodeOf(obj)->status; }

// A node of the pipeline destroyed; the container keeps no release routine
// of its own on this processor, so its memory goes back to its definition.
void _VxaStreamContainerDestroyNode(VxaStreamContainer*, VxaObj* obj) {
    VxaObjDestroy(obj, nullptr, nullptr);
}

// Every node of the pipeline: the render chains, then the shared nodes
// upstream of them (fan-out, source).
void ForEachNode(VxaStreamContainer* c, void (*f)(VxaObj* node, void* argument), void* argument) {
    // Goes from the consumers to the producer. On destruction this means that a renderer is gone
    // before the node that feeds it.
    _vxaStreamContainerEnumRenderChains(c, f, argument);
    if (c->fanOut) f(c->fanOut, argument);
    if (c->source) f(c->source, argument);
}

// Works on a partly built or empty pipeline too, since missing nodes are skipped. The state is
// left alone: the caller decides whether the container closes or opens again.
void _VxaStreamContainerDestroyPipeline(VxaStreamContainer* c) {
    ForEachNode(
        c,
        [](VxaObj* node, void* container) {
            _VxaStreamContainerDestroyNode(static_cast<VxaStreamContainer*>(container), node);
        },
        c);
    // The binding goes after the source that was used through it.
    if (c->sourceBinding) VxaObjInterfaceRemove(c->sourceBinding);
    c->sourceBinding = nullptr;
    c->rendererCount = 0;
    c->fanOut = c->source = nullptr;
    // The format was obtained from the source, so it must not be used once that is destroyed.
    c->format = nullptr;
    c->pending = 0;
    c->errors = 0;
}

// The end of a failed opening. A later command with new media opens the container again.
void TearDown(VxaStreamContainer* c) {
    _VxaStreamContainerDestroyPipeline(c);
    c->state = kVxaContainerClosed;
}

// The first definition of a stream source that opens `name`'s extension.
VxaObjDef* SourceForName(const char* name) {
    // Carries the name into the callback and the result out of it, as the callback captures
    // nothing.
    struct Search {
        const char* name;
        VxaObjDef* found;
    } s{name, nullptr};
    VxaObjDef* parent = nullptr;
    _vxaObjDefEnum(
        nullptr, &parent,
        [](VxaObjDef* def, void* data) {
            auto* s = static_cast<Search*>(data);
            // Testing `found` first keeps the first match when later definitions match as well.
            // The interface test comes before the extension test, which is meant for stream
            // sources.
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

// Picks a source definition by the kind of media, fills its parameters and starts the creation.
// Returns 0 for an unknown kind, a missing definition or an address that does not resolve; the
// caller then tears down whatever was made.
int _VxaStreamContainerInstantiateSource(VxaStreamContainer* c, const VxaMediaDescriptor* m) {
    VxaObjDef* def = nullptr;
    VxaStreamSourceParams p{};
    switch (m->kind) {
    case kVxaMediaFile: {
        // A name that does not end inside the block resolves to null, and the opening fails for
        // want of a definition.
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
    // Kept aside because getParams fills the whole structure with the definition's defaults; the
    // fields set below have to follow that call for the same reason.
    const void* media = p.media;
    def->getParams(nullptr, &p);
    p.node.creation0 = 0;
    p.node.creation1 = 1;
    p.node.completion = &c->nodeCompletion;
    p.mediaKind = m->kind;
    // An open stream is a record too, read where the command says: refused,
    // like the EE's records, when it is not aligned for one.
    if (m->kind == kVxaMediaStream && !AlignedFor<VxaVxStream>(m->name)) return 0;
    // A file is opened by its resolved name. For the other kinds the same field holds the address
    // of the media itself.
    p.media = m->kind == kVxaMediaFile ? media : FromAddr<void>(m->name);
    if (m->kind == kVxaMediaMemory) p.mediaSize = m->further;
    p.uuid = m->uuid ? ResolveRecord<VxaUUID>(c, m->uuid) : nullptr;
    p.name = m->string ? static_cast<const char*>(Resolve(c, m->string, 0)) : nullptr;
    // Address 0 means not given and is fine; an address that was given but did not resolve fails
    // the opening.
    if ((m->uuid && !p.uuid) || (m->string && !p.name)) return 0;
    p.bufferSize = m->bufferSize;
    p.buffer = nullptr;
    // The flag has the source re-interleave into as many output blocks.
    if (m->sourceBuffers) p.outputBlocks = m->buffers;
    // Kept for the renderers, which are created on a later pass when the descriptor is no longer
    // at hand.
    c->rendererBuffers = m->buffers;
    // Attached before the object is created. If the creation fails, the caller's teardown removes
    // the binding again.
    c->sourceBinding = VxaObjInterfaceAttach(&_vxaStreamSourceIntDef, def, nullptr, nullptr);
    if (!c->sourceBinding) return 0;
    c->source = VxaObjCreate(def, nullptr, 0, &p, nullptr, nullptr);
    return c->source ? 1 : 0;
}

// Both ends of the rate range count as inside, so a range of 8000 to 48000 takes 48000. Bits and
// channels must be equal, and of the flags bit 0 alone is compared. A format without an encoding
// matches nothing.
bool Matches(const VxaRendererFormat& d, const VxaWaveFormat* f) {
    return f->encoding && VxaUUIDCompare(d.format, FromAddr<VxaUUID>(f->encoding)) == 0 &&
           d.bits == f->bits && d.channels == f->channels && (d.flags & 1) == (f->flags & 1u) &&
           f->rate >= d.lowestRate && f->rate <= d.highestRate;
}

// A sub-stream without a renderer of its own format would need converter
// nodes in front of one; this processor has no converter stage, so there is
// no such chain.
int _VxaStreamContainerPreinstanceCodecs(VxaLink*, const VxaWaveFormat*, int32_t, VxaStreamContainerNode*) {
    return 0;
}

// One renderer node per sub-stream, in sub-stream order, below `root` (the
// fan-out's node; none: the source). 0 when a sub-stream has no chain.
int _VxaStreamContainerPreinstanceChains(VxaStreamContainer* c, VxaLink* nodes,
                                         VxaStreamContainerNode* root) {
    // Plans the renderers without creating objects, so a sub-stream that cannot be played is found
    // before any renderer exists.
    for (uint32_t i = 0; i < c->format->subStreamCount; ++i) {
        const VxaWaveFormat* f = c->format->subStreams[i].format;
        VxaObjDef* def = _VxaStreamContainerFindRendererByWaveFormat(f);
        if (!def) {
            if (!_VxaStreamContainerPreinstanceCodecs(nodes, f, int32_t(i), root)) return 0;
            continue;
        }
        if (!_VxaStreamContainerNodeCreate(nodes, def, &_vxaStreamRendererIntDef, f, f, int32_t(i), root))
            return 0;
    }
    return 1;
}

// Works in stages: plan the nodes, collect the renderers in sub-stream order, gather their rate
// limits, then create and connect the objects. A failure returns 0 and leaves what was created to
// the caller's teardown.
int BuildRenderChains(VxaStreamContainer* c, VxaStreamContainerSummary* summary, VxaLink* nodes) {
    const VxaStreamFormat* f = c->format;
    const uint32_t n = f->subStreamCount;
    VxaStreamContainerNode* root = nullptr;
    // A single sub-stream needs no fan-out; its renderer connects straight to the source.
    if (n > 1) {
        VxaObjDef* def = _vxaObjDefFindByUUID(nullptr, &vxaSTREAMFANOUTID, nullptr);
        if (!def) return 0;
        root =
            _VxaStreamContainerNodeCreate(nodes, def, &_vxaStreamNodeIntDef, nullptr, nullptr, -1, nullptr);
        if (!root) return 0;
    }
    if (!_VxaStreamContainerPreinstanceChains(c, nodes, root)) return 0;
    // The renderer nodes, by sub-stream.
    VxaStreamContainerNode* chain[kVxaFanOutMaxOutputs];
    uint32_t count = 0;
    // New nodes go to the end of the list, so the search yields them in sub-stream order. The
    // fan-out's node is passed over because it was created with another interface.
    for (VxaStreamContainerNode* node =
             _VxaStreamContainerNodeFindByInterface(nodes, &_vxaStreamRendererIntDef, nullptr);
         node && count < n;
         node = _VxaStreamContainerNodeFindByInterface(nodes, &_vxaStreamRendererIntDef, node))
        chain[count++] = node;
    if (count != n) return 0;
    for (uint32_t i = n; i-- > 0;) {
        const uint32_t rate = Rate(c, i);
        const VxaRendererCaps* caps = CapsOf(chain[i]->def);
        // Precision 0 marks the pitch as fixed and keeps the renderer out of the highest rate and
        // the common precision.
        if (caps->precision == 0) {
            summary->flags |= kVxaSummaryPitchFixed;
            continue;
        }
        if (c->highestRate && rate > c->highestRate)
            summary->flags |= kVxaSummaryPitchFixed | kVxaSummaryRatesDiffer;
        c->highestRate = std::max(c->highestRate, rate);
        // The coarsest renderer decides: precisions of 24 and 16 give 16 for the whole container.
        c->precision = std::min(c->precision, caps->precision);
    }
    if (root) {
        VxaStreamFanOutParams p;
        _VxaStreamFanOutGetParams(nullptr, &p);
        p.node.completion = &c->nodeCompletion;
        p.format = f;
        {
            VxaIntrLock lock;
            // Raised before the creation starts, as the completion routine may run before
            // VxaObjCreate returns and would otherwise count below zero.
            c->pending = c->pending + 1;
        }
        c->fanOut = root->obj = VxaObjCreate(root->def, nullptr, 0, &p, nullptr, nullptr);
        if (!c->fanOut) return 0;
        // Upstream nodes are connected first: source to fan-out here, fan-out to renderers in the
        // loop below.
        VxaStreamNodeConnect(c->source, nullptr, c->fanOut, nullptr);
    }
    for (uint32_t i = 0; i < n; ++i) {
        VxaStreamContainerNode* node = chain[i];
        VxaStreamRendererParams p;
        node->def->getParams(nullptr, &p);
        p.node.completion = &c->nodeCompletion;
        // The renderer gets the whole stream's format and, besides it, the one sub-stream it
        // plays.
        p.format = f;
        p.subStream = &f->subStreams[node->subStream];
        if (c->rendererBuffers) p.buffers = c->rendererBuffers;
        // Lets the container count the renderers that have finished and fall back to stop after
        // the last one.
        p.playbackEnd = &_VxaStreamContainerRendererPlaybackEnd;
        p.playbackArgument = c;
        {
            VxaIntrLock lock;
            c->pending = c->pending + 1;
        }
        // The renderer is created below the stream object, unlike the source and the fan-out,
        // which have no parent.
        VxaObj* r = node->obj = VxaObjCreate(node->def, c->owner, 0, &p, nullptr, nullptr);
        if (!r) {
            VxaIntrLock lock;
            // With no object made, the count raised for it is taken back.
            c->pending = c->pending - 1;
            return 0;
        }
        // Counted one at a time, so that after a failure halfway the teardown visits just the
        // renderers that exist.
        c->renderers[c->rendererCount++] = r;
        VxaObj* parent = node->parent ? node->parent->obj : c->source;
        // The connection argument is the fan-out's output number carried in a pointer: sub-stream
        // 2 takes output 2. Below the source itself it is 0.
        VxaStreamNodeConnect(parent, reinterpret_cast<void*>(uintptr_t(node->parent ? node->subStream : 0)),
                             r, nullptr);
    }
    return 1;
}

int _VxaStreamContainerInstantiateRenderChains(VxaStreamContainer* c, VxaStreamContainerSummary* summary) {
    const uint32_t n = c->format->subStreamCount;
    // Starting values for a minimum and a maximum. 32 also stays when no renderer reports a lower
    // precision, and then the default frequencies are not rounded.
    c->precision = 32;
    c->highestRate = 0;
    summary->subStreams = n;
    // One output of the fan-out, and one renderer, per sub-stream.
    if (n == 0 || n > kVxaFanOutMaxOutputs) return 0;
    VxaLink nodes;
    VxaLinkInit(&nodes);
    const int built = BuildRenderChains(c, summary, &nodes);
    // The list served the planning alone and is freed on success and failure alike; the objects
    // live on in the container.
    _VxaStreamContainerNodeListPurge(&nodes);
    return built;
}

void SetFrequency(VxaStreamContainer* c, uint32_t i, uint32_t frequency) {
    VxaObj* r = c->renderers[i];
    VxaObjIntSetParamUInt32(r, HeadOf(r)->binding, kVxaRendererInFreq, frequency);
}

uint32_t PrecisionOf(const VxaStreamContainer* c, uint32_t i) {
    return CapsOf(c->renderers[i]->def)->precision;
}

// Gives the renderers their starting frequency, normally the sub-stream's own rate. Those with
// precision 0 are skipped.
void _VxaStreamContainerSetDefaultRendererParams(VxaStreamContainer* c,
                                                 const VxaStreamContainerSummary* summary) {
    const uint32_t out = c->outputRate;
    for (uint32_t i = 0; i < c->rendererCount; ++i) {
        if (PrecisionOf(c, i) == 0) continue;
        const uint32_t rate = Rate(c, i);
        uint32_t frequency = rate;
        if ((summary->flags & kVxaSummaryRatesDiffer) && c->precision < 32) {
            // Rounds the rate down to a step the common precision can hold, with one bit less for
            // rates below the highest. With output 48000, precision 16 and a highest rate of
            // 44100, s is 15: (44100 << 15) / 48000 is 30105, and 48000 * 30105 >> 15 gives 44099.
            const uint32_t s = c->precision - (rate == c->highestRate ? 1 : 2);
            frequency = (out * ((rate << s) / out)) >> s;
        }
        SetFrequency(c, i, frequency);
    }
}

void SetEveryNodePlayState(VxaStreamContainer* c, uint32_t state) {
    // The state is passed by address because the callback takes one pointer; the walk ends before
    // this function returns, so the parameter lives long enough.
    ForEachNode(
        c,
        [](VxaObj* node, void* s) { _VxaStreamContainerSetNodePlayState(node, *static_cast<uint32_t*>(s)); },
        &state);
}

// The renderer count is set before the nodes are told to play. Set afterwards, it could overwrite
// the count of a renderer that had already reported its end.
void _VxaStreamContainerUpdatePlayState(VxaStreamContainer* c, uint32_t state) {
    if (state == kVxaProcessPlay) {
        VxaIntrLock lock;
        c->playing = int32_t(c->rendererCount);
    }
    SetEveryNodePlayState(c, state);
}

// Follows two addresses, command to request and request to record, and does nothing if either
// fails to resolve. The position is then handed to the source, from which the renderers are fed.
void _VxaStreamContainerUpdateStreamPos(VxaStreamContainer* c, const VxaStreamContainerCommand* command) {
    const auto* request = ResolveRecord<VxaStreamPositionRequest>(c, command->position);
    if (!request) return;
    const auto* record = ResolveRecord<VxaStreamPosRecord>(c, request->record);
    if (!record) return;
    // Data from the old position may still be queued in the nodes, so they are flushed on request
    // or whenever the container is not stopped, and then given the current play state again.
    if (request->flush || c->playState != kVxaProcessStop) {
        ForEachNode(
            c, [](VxaObj* node, void*) { _VxaStreamContainerFlushNode(node); }, nullptr);
        SetEveryNodePlayState(c, c->playState);
    }
    VxaStreamPos pos{record->segment, record->kind, record->sample, kVxaUnitSamples};
    // For these two kinds the segment field holds the address of a name or a UUID, not an index,
    // and is replaced by the resolved pointer.
    if (record->kind == kVxaPosByName || record->kind == kVxaPosByUUID) {
        const void* value = record->kind == kVxaPosByName ? Resolve(c, record->segment, 0)
                                                          : ResolveRecord<VxaUUID>(c, record->segment);
        if (!value) return;
        pos.value = reinterpret_cast<uintptr_t>(value);
    }
    // Time comes in 1/1024 second and is converted with the first sub-stream's rate: 2048 at 48000
    // Hz is 96000 samples. The product is formed in 64 bits so that it does not overflow.
    if (record->unit == kVxaUnitSeconds) pos.sample = uint32_t((uint64_t(record->sample) * Rate(c, 0)) >> 10);
    // Both structures are locals, so the pointer handed to the source is valid for the length of
    // this call.
    VxaStreamPosRequest handed{&pos, 0};
    VxaObjIntSetParamPointer(c->source, c->sourceBinding, kVxaSourceInStreamPos, &handed);
}

// Passes on the elements marked as changed, up to the number the summary gives and the size of the
// table. An element whose sub-stream has no renderer is passed over.
void _VxaStreamContainerUpdateStreamGain(VxaStreamContainer* c, const VxaStreamContainerSummary* summary) {
    if (!c->gains) return;
    for (uint32_t i = 0; i < summary->gainCount && i < kVxaGainElements; ++i) {
        VxaStreamGainElement& e = c->gains[i];
        if (!(e.subStream & kVxaGainChanged)) continue;
        // The mark shares a word with the sub-stream number, so it has to be cleared before that
        // word can serve as an index.
        e.subStream &= ~kVxaGainChanged;
        VxaObj* r = _VxaStreamContainerGetRenderer(c, summary, e.subStream);
        if (r) VxaObjIntSetParamPointer(r, HeadOf(r)->binding, kVxaRendererInGain, &e.channel);
    }
}

// Works from the sub-stream's own rate, not from the last frequency set, so repeated changes do
// not add up.
void _VxaStreamContainerUpdatePitch(VxaStreamContainer* c, const VxaStreamContainerCommand* command) {
    c->pitch = command->pitch;
    for (uint32_t i = 0; i < c->rendererCount; ++i)
        SetFrequency(c, i, _vxaOsStreamContainerCalcFreq(c->pitch, Rate(c, i)));
}

void _VxaStreamContainerUpdateLoopSegment(VxaStreamContainer* c, const VxaStreamContainerCommand* command) {
    c->loop = command->loop;
    VxaObjIntSetParamBool(c->source, c->sourceBinding, kVxaSourceInLoop, c->loop);
}

// Moves as far as it can in one pass: a step whose nodes are already complete falls through to the
// next. Returns 1 on the pass that reaches running and 0 otherwise, whether it is still waiting or
// has failed.
int _VxaStreamContainerOpenStateMachine(VxaStreamContainer* c, VxaStreamContainerSummary* summary,
                                        const VxaStreamContainerCommand* command) {
    if (c->state == kVxaContainerOpen) {
        const auto* m = ResolveRecord<VxaMediaDescriptor>(c, command->media);
        if (!m) {
            // Nothing has been built yet, so closing needs no teardown.
            c->state = kVxaContainerClosed;
            return 0;
        }
        c->errors = 0;
        // Counts the source before it is created, since its completion may come during the
        // creation.
        c->pending = 1;
        c->playState = kVxaProcessStop;
        if (!_VxaStreamContainerInstantiateSource(c, m)) {
            TearDown(c);
            return 0;
        }
        c->state = kVxaContainerSourceCreated;
    }
    if (c->state == kVxaContainerSourceCreated) {
        // Errors are looked at before `pending`, so a failed node ends the opening without waiting
        // for the others.
        if (c->errors) {
            TearDown(c);
            return 0;
        }
        if (c->pending) return 0;
        // Asked for once the source's creation has ended without error; until then there is no
        // format to build from.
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
        // The unity gains are written to the block's table, where a full reply takes them back to
        // the EE. 0 means that the table is too small or there are no channels, and the opening
        // fails.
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

// Overwrites the container, summary and command, so it is for a container that owns no pipeline.
// Gains and resolver are null afterwards and are set by the owner.
void _vxaStreamContainerStateCreate(VxaStreamContainer* c, VxaStreamContainerSummary* summary,
                                    VxaStreamContainerCommand* command, VxaObj* owner, uint32_t outputRate) {
    *c = VxaStreamContainer{};
    *summary = VxaStreamContainerSummary{};
    _vxaStreamContainerCommandInitialize(command);
    c->state = kVxaContainerClosed;
    c->pitch = kVxaUnityPitch;
    c->precision = 32;
    c->playState = kVxaProcessStop;
    c->owner = owner;
    c->outputRate = outputRate;
    c->nodeCompletion = VxaStreamCompletionHolder{&_VxaStreamContainerNodeCreationComplete, c};
}

void _vxaStreamContainerStateDestroy(VxaStreamContainer* c) { _VxaStreamContainerDestroyPipeline(c); }

// Runs one command. The result is 1 when the stream has just opened, which the stream object turns
// into a full reply. Each flag is cleared as its request is taken up, in the command the caller
// passed.
int _vxaStreamContainerStateFinishExecute(VxaStreamContainer* c, VxaStreamContainerSummary* summary,
                                          VxaStreamContainerCommand* command) {
    int result = 0;
    // New media wait while nodes are still being created, because their completion routine still
    // refers to this container's counts. The flag then stays set in the command.
    if ((command->flags & kVxaCmdNewMedia) && c->pending == 0) {
        _VxaStreamContainerDestroyPipeline(c);
        *summary = VxaStreamContainerSummary{};
        c->state = kVxaContainerOpen;
        command->flags &= ~kVxaCmdNewMedia;
    }
    if (c->state >= kVxaContainerOpen && c->state <= kVxaContainerChainsCreated) {
        result = _VxaStreamContainerOpenStateMachine(c, summary, command);
        // Still opening, or failed: the other requests need a running pipeline. On the pass that
        // reaches running, they are carried out at once.
        if (c->state < kVxaContainerRunning) return 0;
    }
    if (c->state != kVxaContainerRunning) return result;
    // The position comes first and the play state last, so that a command holding both seeks under
    // the old state and starts playing with position, pitch, gains and loop in place.
    if (command->flags & kVxaCmdPosition) {
        command->flags &= ~kVxaCmdPosition;
        _VxaStreamContainerUpdateStreamPos(c, command);
    }
    if (command->flags & kVxaCmdPitch) {
        command->flags &= ~kVxaCmdPitch;
        _VxaStreamContainerUpdatePitch(c, command);
    }
    if (command->flags & kVxaCmdGains) {
        command->flags &= ~kVxaCmdGains;
        _VxaStreamContainerUpdateStreamGain(c, summary);
    }
    if (command->flags & kVxaCmdLoop) {
        command->flags &= ~kVxaCmdLoop;
        _VxaStreamContainerUpdateLoopSegment(c, command);
    }
    if (command->flags & kVxaCmdPlayState) {
        command->flags &= ~kVxaCmdPlayState;
        // Repeating the current state does nothing. After the last renderer has ended the state is
        // stop again, so a new play command does take effect.
        if (command->playState != c->playState) {
            c->playState = command->playState;
            _VxaStreamContainerUpdatePlayState(c, c->playState);
        }
    }
    return result;
}

// Pitch is a factor with 16 fraction bits: 65536 leaves the rate as it is, 98304 turns 48000 into
// 72000. That second product no longer fits 32 bits, hence the 64-bit multiplication.
uint32_t _vxaOsStreamContainerCalcFreq(uint32_t pitch, uint32_t rate) {
    return uint32_t((uint64_t(pitch) * rate) >> 16);
}

// Lays out four elements per channel, ordered by sub-stream, channel and element. Two stereo
// sub-streams give 16, with sub-stream 1, channel 0, element 2 at index 10. A null table just
// counts. The channels are summed in 64 bits, so a wrapped total cannot pass the capacity test.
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

// Reported by a renderer when its playback ends. The count is changed under the lock, and the last
// report puts the container back to stop without a command.
void _VxaStreamContainerRendererPlaybackEnd(VxaObj*, void* argument) {
    auto* c = static_cast<VxaStreamContainer*>(argument);
    VxaIntrLock lock;
    c->playing = c->playing - 1;
    if (c->playing <= 0) c->playState = kVxaProcessStop;
}

// Derives one status from the renderers' states. A change is reported as in progress, stopping or
// pausing, until every renderer has reached the new state.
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
        // One starved renderer is enough to report the stream as starved, so this is tested before
        // the others.
        for (uint32_t i = 0; i < c->rendererCount; ++i)
            if (Status(c->renderers[i]) == kVxaNodeStarved) return kVxaStatusStarved;
        return all(kVxaNodeStopped) ? kVxaStatusStopped : kVxaStatusPlaying;
    case kVxaProcessPause: return all(kVxaNodePaused) ? kVxaStatusPaused : kVxaStatusPausing;
    default: return kVxaStatusNone;
    }
}

// Combines the render status with the source's own state for stop and pause.
uint32_t _VxaStreamContainerGetStatus(VxaStreamContainer* c) {
    if (c->state >= kVxaContainerOpen && c->state <= kVxaContainerChainsCreated) return kVxaStatusOpening;
    if (c->state == kVxaContainerClosed) return kVxaStatusNoMedia;
    if (c->state != kVxaContainerRunning) return kVxaStatusNone;
    const uint32_t r = _VxaStreamContainerGetRenderStatus(c), s = Status(c->source);
    switch (c->playState) {
    case kVxaProcessStop:
        return s == kVxaNodeStopped && r == kVxaStatusStopped ? kVxaStatusStopped : kVxaStatusStopping;
    // The source is left out while playing: it may have delivered its last data while the
    // renderers still have some to play.
    case kVxaProcessPlay: return r;
    case kVxaProcessPause:
        // A source that has already stopped counts as paused, since it has nothing left to hold
        // back.
        return (s == kVxaNodePaused || s == kVxaNodeStopped) && r == kVxaStatusPaused ? kVxaStatusPaused
                                                                                      : kVxaStatusPausing;
    default: return kVxaStatusNone;
    }
}

void _vxaStreamContainerStateUpdateCurrentStatus(VxaStreamContainer* c, VxaStreamStatusRecord* status) {
    status->status = _VxaStreamContainerGetStatus(c);
    // Without a source, or outside these states, there is no node to ask and the media status is
    // 0.
    status->mediaStatus =
        c->source && c->state >= kVxaContainerSourceCreated && c->state <= kVxaContainerRunning
            ? Status(c->source)
            : 0;
    status->renderStatus = _VxaStreamContainerGetRenderStatus(c);
    status->pitch = c->pitch;
    _vxaOsStreamContainerStateUpdateCurrentStatus(c, status);
}

// The first renderer speaks for the whole stream; the others are not asked.
const VxaStreamPosRecord* _vxaStreamContainerGetStreamPos(VxaStreamContainer* c) {
    if (c->state != kVxaContainerRunning || c->rendererCount == 0) return nullptr;
    VxaObj* r = c->renderers[0];
    return static_cast<const VxaStreamPosRecord*>(
        VxaObjIntGetParamPointer(r, HeadOf(r)->binding, kVxaRendererOutStreamPos));
}

void _vxaOsStreamContainerStateUpdateCurrentStatus(VxaStreamContainer* c, VxaStreamStatusRecord* status) {
    // When nothing is running, the position, rate and segment fields keep what they last held.
    if (c->state != kVxaContainerRunning || c->rendererCount == 0) return;
    if (const VxaStreamPosRecord* pos = _vxaStreamContainerGetStreamPos(c)) status->position = *pos;
    status->rate = Rate(c, 0);
    // Cleared first, so that nothing of the previous segment's name or UUID remains when the new
    // one is shorter or missing.
    memset(status->segmentName, 0, sizeof status->segmentName);
    memset(status->segmentUuid, 0, sizeof status->segmentUuid);
    // The position's segment serves as an index, so it is checked against the format's count
    // before use.
    if (status->position.segment < c->format->segmentCount) {
        const VxaUniqueID& id = c->format->segments[status->position.segment].id;
        if (id.name) strncpy(status->segmentName, id.name, kVxaSegmentNameMax);
        if (id.uuid) memcpy(status->segmentUuid, id.uuid, sizeof status->segmentUuid);
    }
}

void _vxaStreamContainerCommandInitialize(VxaStreamContainerCommand* command) {
    *command = VxaStreamContainerCommand{0, kVxaProcessStop, 0, 0, kVxaUnityPitch, 0};
}

VxaObj* _VxaStreamContainerGetRenderer(VxaStreamContainer* c, const VxaStreamContainerSummary* summary,
                                       uint32_t index) {
    // Checked against both the announced sub-streams and the renderers that exist; an index beyond
    // either gives null.
    if (index >= summary->subStreams || index >= c->rendererCount) return nullptr;
    return c->renderers[index];
}

void _vxaStreamContainerEnumRenderChains(VxaStreamContainer* c,
                                         void (*function)(VxaObj* node, void* argument), void* argument) {
    // A chain is its renderer alone: no converter sits in front of one here.
    for (uint32_t i = 0; i < c->rendererCount; ++i)
        if (c->renderers[i]) function(c->renderers[i], argument);
}

// Finds the renderer definition with the lowest order that has a format row matching `f`, or null
// when there is none.
VxaObjDef* _VxaStreamContainerFindRendererByWaveFormat(const VxaWaveFormat* f) {
    struct Search {
        const VxaWaveFormat* format;
        VxaObjDef* best;
    } s{f, nullptr};
    VxaObjDef* parent = nullptr;
    _vxaObjDefEnum(
        nullptr, &parent,
        [](VxaObjDef* def, void* data) {
            auto* s = static_cast<Search*>(data);
            const VxaRendererCaps* caps = CapsOf(def);
            // The interface is tested before any field of `caps` is read, because another kind of
            // definition may keep different data there.
            if (!caps || !def->interfaceData || !_vxaObjInterfaceDefSupported(&_vxaStreamRendererIntDef, def))
                return 0;
            // An equal order does not replace the earlier find: matching definitions with orders
            // 2, 1 and 1 give the second one.
            if (s->best && CapsOf(s->best)->order <= caps->order) return 0;
            for (uint32_t i = 0; i < caps->formatCount; ++i)
                if (Matches(caps->formats[i], s->format)) {
                    s->best = def;
                    break;
                }
            return 0;
        },
        &s, 1);
    return s.best;
}

// ---- the nodes of a pipeline being built

VxaStreamContainerNode* _VxaStreamContainerNodeCreate(VxaLink* list, VxaObjDef* def,
                                                      VxaObjInterfaceDef* interface,
                                                      const VxaWaveFormat* input, const VxaWaveFormat* output,
                                                      int32_t subStream, VxaStreamContainerNode* parent) {
    auto* node = static_cast<VxaStreamContainerNode*>(_vxaMalloc(sizeof(VxaStreamContainerNode)));
    if (!node) return nullptr;
    *node = VxaStreamContainerNode{};
    node->def = def;
    node->interface = interface;
    // The formats are copied by value; a null pointer leaves the field zeroed.
    if (input) node->input = *input;
    if (output) node->output = *output;
    node->subStream = subStream;
    node->parent = parent;
    // Inserting before the list head puts the node last, which keeps the sub-stream order that
    // BuildRenderChains relies on.
    VxaLinkInsertBefore(list, &node->link);
    return node;
}

void _VxaStreamContainerNodeDestroy(VxaStreamContainerNode* node) {
    // Unlinked before it is freed, so the list stays whole. The object created from the node is
    // not touched.
    VxaLinkRemove(&node->link);
    _vxaFree(node);
}

void _VxaStreamContainerNodeListPurge(VxaLink* list) {
    // Reads the head's next link afresh on each turn, since the node it pointed to has just been
    // freed.
    while (!VxaLinkEmpty(list))
        _VxaStreamContainerNodeDestroy(
            ContainerOf<VxaStreamContainerNode>(list->next, offsetof(VxaStreamContainerNode, link)));
}

VxaStreamContainerNode* _VxaStreamContainerNodeFindByInterface(VxaLink* list,
                                                               const VxaObjInterfaceDef* interface,
                                                               VxaStreamContainerNode* after) {
    // Starts after the given node, or at the front when it is null, and stops on returning to the
    // head of the circular list. The given node must still be linked.
    for (VxaLink* l = after ? after->link.next : list->next; l != list; l = l->next) {
        auto* node = ContainerOf<VxaStreamContainerNode>(l, offsetof(VxaStreamContainerNode, link));
        if (node->interface == interface) return node;
    }
    return nullptr;
}

}  // namespace iop
