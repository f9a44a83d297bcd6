// The EE's proxy of an IOP stream object.
#include "vxa_iopstream_ee.h"

#include <cstring>

#include "ps2/addr.h"
#include "ps2/kernel.h"
#include "plcore/vxtypes.h"
#include "vxa_core_ee.h"
#include "vxa_link_ee.h"
#include "vxa_output_ee.h"

namespace ee {

namespace {

// Drives a stream that lives on the IOP through two blocks of memory per object. The setters
// change only the local image and raise command flags; FinishExecute copies the image to the send
// block and transfers it, once the IOP has answered the one before. The getters read the status
// record whose address the IOP was given at creation. The class must be registered, which needs
// the output class, before a stream is created, and creating one opens the IOP's stream system if
// it is not open yet.
constexpr uint32_t kFSOverrideBytes = 4 * kVxaFsOverrideWords;

VxaObjDef* streamDef = nullptr;
// The word the IOP returned on opening; 0 means closed.
uint32_t streamSystem = 0;
// Aligned to the EE's 64-byte cache lines, so writing it back touches no neighbouring data.
alignas(64) uint32_t fsOverride[kFSOverrideBytes / 4];
bool fsOverrideSet = false;

VxaEEIOPStreamData* DataOf(VxaObj* stream) { return static_cast<VxaEEIOPStreamData*>(stream->data); }
// Read uncached because the IOP writes this memory behind the EE's cache; a cached read could
// return an old line.
const VxaStreamStatusRecord* StatusOf(VxaEEIOPStreamData* s) { return UNCACHED(&s->status); }
const VxaStreamContainerSummary* IOPAreaOf(VxaEEIOPStreamData* s) { return UNCACHED(&s->iop); }

// The end address given is that of the last byte, hence the minus 1. Needed before the IOP reads a
// block, or it would see what memory held before the cached writes.
template <typename T>
void WriteBack(T& block) {
    SyncDCache(&block, reinterpret_cast<uint8_t*>(&block) + sizeof block - 1);
}

// The IOP address of a field of the image, in the IOP's copy.
uint32_t At(const VxaEEIOPStreamData* s, const void* field) {
    // The whole image is copied to iopState, so a field keeps its offset there: with iopState
    // 0x1000, a field 0x40 bytes in is at 0x1040. The field must lie inside this stream's image.
    return s->iopState +
           uint32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&s->image));
}

// Names from callers end inside their field.
template <size_t N>
void CopyName(char (&field)[N], const char* name) {
    strncpy(field, name, N - 1);
    field[N - 1] = 0;
}

// Writes the gain into the elements it names; ignored while the IOP has no
// object.
void ApplyGain(VxaEEIOPStreamData* s, const VxaEEStreamGainSet& g) {
    if (StatusOf(s)->status == kVxaStatusNoMedia) return;
    const VxaStreamContainerSummary* iop = IOPAreaOf(s);
    // Fixed point with 24 fraction bits: 1.0 becomes 16777216 and 0.5 becomes 8388608. The gain
    // must be from 0 to below 256 to fit the 32 bits.
    const auto gain = uint32_t(g.gain * 16777216.0f);
    // The caller's element is the block's sub-stream, its id the block's
    // channel and its channel the block's output element (0-3).
    const uint32_t firstSub = g.element < 0 ? 0 : uint32_t(g.element);
    const uint32_t lastSub = g.element < 0 ? iop->subStreams : uint32_t(g.element);
    const uint32_t firstOutput = g.channel < 0 ? 0 : uint32_t(g.channel);
    const uint32_t lastOutput = g.channel < 0 ? 3 : uint32_t(g.channel);
    // The count is the IOP's word: no further than the image's elements.
    const uint32_t count = iop->gainCount < kVxaGainElements ? iop->gainCount : kVxaGainElements;
    for (uint32_t i = 0; i < count; ++i) {
        VxaStreamGainElement& e = s->image.gains[i];
        // The changed mark shares this word with the sub-stream number and may be set from an
        // earlier call, so it is masked off before comparing.
        const uint32_t sub = e.subStream & ~kVxaGainChanged;
        if (sub < firstSub || sub > lastSub) continue;
        if (e.element < firstOutput || e.element > lastOutput) continue;
        // A negative id matches every channel, as a negative element or channel does for its own
        // range.
        if (g.id >= 0 && e.channel != uint32_t(g.id)) continue;
        e.gain = gain;
        e.subStream |= kVxaGainChanged;
    }
    s->image.command.flags |= kVxaCmdGains;
}

// Returns 0 when the stream system does not open or the IOP gives no handle or no state address.
// The order matters: the handle is needed to ask for the state address, and that address for every
// pointer placed in the image.
int Create(VxaObj* obj, VxaObj*, void*, VxaObjAllocFn, void*) {
    if (!VxaEEStreamSystemOpen()) return 0;
    VxaEEIOPStreamData* s = DataOf(obj);
    memset(s, 0, sizeof *s);
    s->image.command.playState = kVxaProcessStop;
    s->image.command.pitch = kVxaUnityPitch;
    s->status.status = kVxaStatusNoMedia;
    s->status.replyKind = kVxaReplyStatus;
    // Equal numbers count as an answered image, so the first FinishExecute sends at once. At
    // update count 100 both start at 99 and the first image goes out as 100.
    s->image.sequence = s->status.sequence = VxaCoreGetUpdateCount() - 1;
    // Written back before the IOP learns the status address; a dirty line written out later would
    // overwrite its reply.
    WriteBack(*s);
    uint32_t handle = 0;
    if (!VxaRPCRequest(kVxaStreamCreate, 1, 0, ToAddr(&s->status), &handle) || !handle) return 0;
    s->handle = handle;
    uint32_t state = 0;
    if (!VxaRPCRequest(kVxaStreamStateQuery, 1, 0, handle, &state) || !state) {
        // The IOP's object already exists here, so it is given back before failing.
        VxaRPCRequest(kVxaStreamDestroy, 1, 0, handle, nullptr);
        return 0;
    }
    s->iopState = state;
    // These addresses hold for the object's whole life, since iopState does not change; later
    // calls only replace the contents behind them.
    s->image.media.name = At(s, s->image.name);
    s->image.media.kind = kVxaMediaFile;
    s->image.media.waveFormat = 0;
    s->image.positionRequest.record = At(s, &s->image.position);
    WriteBack(*s);
    return 1;
}

int FinishExecute(VxaObj* obj) {
    VxaEEIOPStreamData* s = DataOf(obj);
    const VxaStreamStatusRecord* status = StatusOf(s);
    // The IOP has not answered the last image yet: nothing this frame.
    if (status->sequence != s->image.sequence) return 1;
    if (status->replyKind == kVxaReplyFull) {
        // A full reply brings the gain elements back in the send block, so they are read uncached
        // from there into the image for ApplyGain to search.
        memcpy(s->image.gains, UNCACHED(&s->send)->gains, sizeof s->image.gains);
        s->pending = 0;
        // The elements are the media's now: a gain asked for before goes to them.
        if (s->gainOwed && status->status != kVxaStatusNoMedia && IOPAreaOf(s)->gainCount) {
            s->gainOwed = 0;
            ApplyGain(s, s->owedGain);
        }
    }
    s->image.sequence = VxaCoreGetUpdateCount();
    // Commands sent along with new media are repeated in every image until a full reply clears
    // them. New media and a gain in one frame leave the gain flag in pending, and the next image
    // carries it again even if nothing was set.
    if (s->image.command.flags & kVxaCmdNewMedia)
        s->pending = s->image.command.flags & ~uint32_t(kVxaCmdNewMedia);
    // The transfer works from this copy, so setters may change the image while it is under way.
    memcpy(&s->send, &s->image, sizeof s->send);
    s->send.command.flags |= s->pending;
    WriteBack(s->send);
    VxaRPCTransfer(s->iopState, ToAddr(&s->send), sizeof s->send, kVxaStreamStateUpdate, 0, 0, 0, 0);
    // Each flag is sent once, apart from those kept in pending; the values stay in the image.
    s->image.command.flags = 0;
    return 1;
}

void Destroy(VxaObj* obj, VxaObjFreeFn, void*) {
    VxaEEIOPStreamData* s = DataOf(obj);
    // The handle is still 0 if creation failed before the IOP made its object, and there is
    // nothing to destroy.
    if (s->handle) VxaRPCRequest(kVxaStreamDestroy, 1, 0, s->handle, nullptr);
    s->handle = 0;
}

// The index is the row in kInputNames, so the cases and that table must keep the same order.
// Pointer parameters are passed on as they come, and the others are read from p by value.
VxaObj* SetInput(VxaObj* o, uint32_t index, void* p) {
    switch (index) {
    case 0: VxaEEIOPStreamSetPosition(o, static_cast<const VxaEEStreamPos*>(p)); break;
    case 1: VxaEEIOPStreamSetLoopSegment(o, VxaParamIn<VxBool>(p) ? 1u : 0u); break;
    case 2: VxaEEIOPStreamSetMedia(o, static_cast<const VxaEEStreamMedia*>(p)); break;
    case 3: VxaEEIOPStreamSetPlayState(o, VxaParamIn<uint32_t>(p)); break;
    case 4: VxaEEIOPStreamSetGain(o, static_cast<const VxaEEStreamGainSet*>(p)); break;
    case 5: VxaEEIOPStreamSetPitch(o, VxaParamIn<float>(p)); break;
    default: return nullptr;
    }
    return o;
}

// Indexed by the rows of kOutputNames. The position is filled into the caller's own structure; the
// rest are written through p.
VxaObj* GetOutput(VxaObj* o, uint32_t index, void* p) {
    switch (index) {
    case 0: VxaEEIOPStreamGetPosition(o, static_cast<VxaEEStreamPosTarget*>(p)); break;
    case 1: VxaParamOut(p, VxaEEIOPStreamGetStatus(o)); break;
    case 2: VxaParamOut(p, VxaEEIOPStreamGetMediaStatus(o)); break;
    case 3: VxaParamOut(p, VxaEEIOPStreamGetRenderStatus(o)); break;
    // There is no gain to read back, so the caller gets a null pointer.
    case 4: VxaParamOut(p, static_cast<void*>(nullptr)); break;
    case 5: VxaParamOut(p, VxaEEIOPStreamGetPitch(o)); break;
    default: return nullptr;
    }
    return o;
}

const VxaEEParamName kInputNames[kVxaEEIOPStreamInputs] = {
    {&vxaSTREAMIDI_STREAMPOS, "vxaSTREAMIDI_STREAMPOS", &vxaPARAMTYPE_POINTER},
    {&vxaSTREAMIDI_LOOPSEGMENT, "vxaSTREAMIDI_LOOPSEGMENT", &vxaPARAMTYPE_VXBOOL},
    {&vxaSTREAMIDI_MEDIA, "vxaSTREAMIDI_MEDIA", &vxaPARAMTYPE_POINTER},
    {&vxaSTREAMIDI_PLAYSTATE, "vxaSTREAMIDI_PLAYSTATE", &vxaPARAMTYPE_UINT32},
    {&vxaSTREAMIDI_STREAMGAIN, "vxaSTREAMIDI_STREAMGAIN", &vxaPARAMTYPE_POINTER},
    {&vxaSTREAMIDI_PITCH, "vxaSTREAMIDI_PITCH", &vxaPARAMTYPE_REAL},
};
const VxaEEParamName kOutputNames[kVxaEEIOPStreamOutputs] = {
    {&vxaSTREAMIDO_STREAMPOS, "vxaSTREAMIDO_STREAMPOS", &vxaPARAMTYPE_POINTER},
    {&vxaSTREAMIDO_STATUS, "vxaSTREAMIDO_STATUS", &vxaPARAMTYPE_UINT32},
    {&vxaSTREAMIDO_MEDIASTATUS, "vxaSTREAMIDO_MEDIASTATUS", &vxaPARAMTYPE_UINT32},
    {&vxaSTREAMIDO_RENDERSTATUS, "vxaSTREAMIDO_RENDERSTATUS", &vxaPARAMTYPE_UINT32},
    {&vxaSTREAMIDO_STREAMGAIN, "vxaSTREAMIDO_STREAMGAIN", &vxaPARAMTYPE_POINTER},
    {&vxaSTREAMIDO_PITCH, "vxaSTREAMIDO_PITCH", &vxaPARAMTYPE_REAL},
};
VxaParamDesc gInputs[kVxaEEIOPStreamInputs], gOutputs[kVxaEEIOPStreamOutputs];
VxaIntParamDesc gIntInputs[kVxaEEIOPStreamInputs], gIntOutputs[kVxaEEIOPStreamOutputs];
const VxaEEParamTable kInputTable{kInputNames, kVxaEEIOPStreamInputs, &SetInput, gInputs, gIntInputs};
const VxaEEParamTable kOutputTable{kOutputNames, kVxaEEIOPStreamOutputs, &GetOutput, gOutputs, gIntOutputs};

// Runs when the definition is destroyed, also by something other than VxaEEIOPStreamUnregister, so
// that no stale pointer stays behind and the class can be registered again.
void ForgetDef(VxaObjDef*) { streamDef = nullptr; }

// Built anew at each registration because the output definition is only known at run time; both
// callers check that it exists first.
VxaEEClassDesc StreamClass() {
    return {VxaEEOutputDef(),
            &vxaEEIOPSTREAMID,
            "VxaEEIOPStream",
            VxaInstanceLayout(kVxaEEIOPStreamDataSize, 6),
            8,
            0,
            &Create,
            &FinishExecute,
            &Destroy,
            nullptr};
}

}  // namespace

int VxaEEIOPStreamRegister() {
    if (streamDef) return 1;
    if (!VxaEEOutputDef()) return 0;
    streamDef = _vxaEEClassCreate(StreamClass());
    if (!streamDef) return 0;
    streamDef->defDestroy = &ForgetDef;
    return 1;
}

// Shares streamDef with VxaEEIOPStreamRegister, and whichever runs first decides: if the class is
// already there this returns 1 without adding the parameter tables.
int VxaEEIOPStreamRegisterUsingInterface() {
    if (streamDef) return 1;
    if (!VxaEEOutputDef()) return 0;
    streamDef = _vxaEEClassCreateWithParams(StreamClass(), kInputTable, kOutputTable);
    if (!streamDef) return 0;
    streamDef->defDestroy = &ForgetDef;
    return 1;
}

void VxaEEIOPStreamUnregister() {
    if (streamDef) VxaObjDefDestroy(streamDef);
    streamDef = nullptr;
}

VxaObjDef* VxaEEIOPStreamDef() { return streamDef; }

VxaObj* VxaEEIOPStreamCreate(VxaObj* output) {
    if (!streamDef || !output) return nullptr;
    return VxaObjCreate(streamDef, output, 0, nullptr, nullptr, nullptr);
}

VxaObjHandle* VxaEEIOPStreamCreateHandle(VxaObjHandle* output, VxaObjInterfaceDef* interfaceDef,
                                         VxaObjHandleOptions* options) {
    // Handles need a class with interface data, so a missing one gives null here.
    if (!streamDef || !streamDef->interfaceData) return nullptr;
    return VxaObjHandleCreateUsingInterface(streamDef, output, nullptr, interfaceDef, options);
}

void VxaEEIOPStreamDestroy(VxaObj* stream) {
    if (stream) VxaObjDestroy(stream, nullptr, nullptr);
}

int VxaEEStreamSystemOpen() {
    if (streamSystem) return 1;
    // The table has to reach the IOP before the core open request below: ask for its address
    // there, write it back, transfer it, then make the request that follows the transfer.
    if (fsOverrideSet) {
        uint32_t table = 0;
        if (!VxaRPCRequest(kVxaFsOverrideQuery, 1, 0, 0, &table) || !table) return 0;
        WriteBack(fsOverride);
        VxaRPCTransfer(table, ToAddr(fsOverride), kFSOverrideBytes, kVxaFsOverride, 0, 0, 0, 0);
        if (!VxaRPCRequest(kVxaFsOverride, 0, 0, 0, nullptr)) return 0;
    }
    uint32_t word = 0;
    if (!VxaRPCRequest(kVxaCoreOpenRequest, 1, 0, 0, &word)) return 0;
    streamSystem = word;
    // A word of 0 counts as failure even if the request was answered, since 0 also stands for
    // closed.
    return streamSystem ? 1 : 0;
}

int VxaEEStreamSystemClose() {
    if (!streamSystem) return 1;
    const int answered = VxaRPCRequest(kVxaCoreCloseRequest, 1, 0, 0, nullptr);
    // Forgotten even when the request fails, so the next open asks the IOP again.
    streamSystem = 0;
    return answered;
}

uint32_t VxaEEStreamSystemWord() { return streamSystem; }

// Copies the table, so the caller's may go afterwards. It is sent only when the stream system
// opens; changing it while open has no effect until the next opening. Null turns the override off.
void VxaEEStreamSetFSOverride(const uint32_t* table) {
    fsOverrideSet = table != nullptr;
    if (table) memcpy(fsOverride, table, kFSOverrideBytes);
}

void VxaEEIOPStreamSetMedia(VxaObj* stream, const VxaEEStreamMedia* media) {
    VxaEEIOPStreamData* s = DataOf(stream);
    VxaStreamStateBlock& im = s->image;
    VxaStreamContainerCommand& c = im.command;
    // Null media is a command of its own: new media with address 0, leaving the other settings in
    // the image alone.
    if (!media) {
        c.flags |= kVxaCmdNewMedia;
        c.media = 0;
        return;
    }
    im.media.kind = media->kind;
    im.media.bufferSize = media->words[0];
    im.media.further = media->words[1];
    im.media.buffers = media->words[2];
    im.media.sourceBuffers = media->words[3];
    // The name, identifier and segment are copied into the image, because the IOP can follow only
    // addresses inside its own copy.
    if (media->kind == kVxaMediaFile && media->name) CopyName(im.name, media->name);
    if (media->identifier) {
        memcpy(im.uuid, media->identifier, sizeof im.uuid);
        im.media.uuid = At(s, im.uuid);
    } else {
        im.media.uuid = 0;
    }
    if (media->segment) {
        CopyName(im.string, media->segment);
        im.media.string = At(s, im.string);
    } else {
        im.media.string = 0;
    }
    // New media drops a position request not yet sent and resets the play state, pitch and loop.
    // Set those after the media, or their values are lost.
    c.flags = (c.flags | kVxaCmdNewMedia) & ~uint32_t(kVxaCmdPosition);
    c.playState = kVxaProcessStop;
    c.media = At(s, &im.media);
    c.position = 0;
    c.pitch = kVxaUnityPitch;
    c.loop = 0;
}

void VxaEEIOPStreamSetPosition(VxaObj* stream, const VxaEEStreamPos* position) {
    if (!position || !position->target) return;
    VxaEEIOPStreamData* s = DataOf(stream);
    VxaStreamStateBlock& im = s->image;
    const VxaEEStreamPosTarget& t = *position->target;
    im.positionRequest.flush = position->mode;
    im.position.kind = t.kind;
    im.position.unit = t.unit;
    if (t.unit == kVxaUnitSeconds) {
        // Seconds become 10-bit fixed point: 2.5 gives 2 << 10 | 512, which is 2560. Negative
        // times count as 0.
        const float v = t.seconds < 0 ? 0 : t.seconds;
        const auto whole = uint32_t(v);
        im.position.sample = whole << 10 | uint32_t((v - float(whole)) * 1024.0f);
    } else {
        im.position.sample = t.value;
    }
    if (t.kind == kVxaPosByName && t.data) {
        CopyName(im.segmentName, static_cast<const char*>(t.data));
        im.position.segment = At(s, im.segmentName);
    } else if (t.kind == kVxaPosByUUID && t.data) {
        memcpy(im.segmentUuid, t.data, sizeof im.segmentUuid);
        im.position.segment = At(s, im.segmentUuid);
    } else {
        im.position.segment = t.raw;
    }
    im.command.flags |= kVxaCmdPosition;
    im.command.position = At(s, &im.positionRequest);
}

void VxaEEIOPStreamSetLoopSegment(VxaObj* stream, uint32_t loop) {
    VxaStreamContainerCommand& c = DataOf(stream)->image.command;
    c.loop = loop;
    c.flags |= kVxaCmdLoop;
}

void VxaEEIOPStreamSetPlayState(VxaObj* stream, uint32_t state) {
    VxaStreamContainerCommand& c = DataOf(stream)->image.command;
    c.playState = state;
    c.flags |= kVxaCmdPlayState;
}

// Only the latest gain is kept for later: another call replaces it, and one made when the elements
// are ready clears it. The gain is applied at once in either case, and FinishExecute applies the
// kept one after a full reply.
void VxaEEIOPStreamSetGain(VxaObj* stream, const VxaEEStreamGainSet* g) {
    VxaEEIOPStreamData* s = DataOf(stream);
    if (!g) return;
    // Before the IOP has laid out the elements of the media (none yet, or a
    // media change it has not answered in full), the gain is also kept for
    // them.
    const bool mediaOutstanding = ((s->image.command.flags | s->send.command.flags) & kVxaCmdNewMedia) != 0;
    const bool owed =
        StatusOf(s)->status == kVxaStatusNoMedia || IOPAreaOf(s)->gainCount == 0 || mediaOutstanding;
    s->gainOwed = owed ? 1 : 0;
    if (owed) s->owedGain = *g;
    ApplyGain(s, *g);
}

void VxaEEIOPStreamSetPitch(VxaObj* stream, float pitch) {
    VxaEEIOPStreamData* s = DataOf(stream);
    if (StatusOf(s)->status == kVxaStatusNoMedia) return;
    if (IOPAreaOf(s)->flags & kVxaSummaryPitchFixed) return;
    // Fixed point with 16 fraction bits: 1.5 becomes 98304. VxaEEIOPStreamGetPitch divides by the
    // same 65536.
    s->image.command.pitch = uint32_t(pitch * 65536.0f);
    s->image.command.flags |= kVxaCmdPitch;
}

// The caller sets the unit beforehand, which picks the field to fill: at a rate of 48000, 120000
// samples read as 2.5 seconds, and a rate of 0 gives 0. The kind is overwritten, and a name or
// identifier is returned as a pointer into the stream's status record, so it lasts no longer than
// the stream and changes with it.
void VxaEEIOPStreamGetPosition(VxaObj* stream, VxaEEStreamPosTarget* position) {
    if (!position) return;
    const VxaStreamStatusRecord* status = StatusOf(DataOf(stream));
    const uint32_t samples = status->position.sample;
    if (position->unit == kVxaUnitSeconds)
        position->seconds = status->rate ? float(double(samples) / double(status->rate)) : 0.0f;
    else
        position->value = samples;
    position->kind = status->position.kind;
    if (position->kind == kVxaPosByName)
        position->data = status->segmentName;
    else if (position->kind == kVxaPosByUUID)
        position->data = status->segmentUuid;
}

uint32_t VxaEEIOPStreamGetStatus(VxaObj* stream) {
    VxaEEIOPStreamData* s = DataOf(stream);
    // The media the IOP has not taken yet is still opening.
    if (s->send.command.flags & kVxaCmdNewMedia) return kVxaStatusOpening;
    return StatusOf(s)->status;
}

// Like the two getters below, this gives what the IOP last wrote, so a value just set does not
// show until it has replied.
uint32_t VxaEEIOPStreamGetMediaStatus(VxaObj* stream) { return StatusOf(DataOf(stream))->mediaStatus; }
uint32_t VxaEEIOPStreamGetRenderStatus(VxaObj* stream) { return StatusOf(DataOf(stream))->renderStatus; }
float VxaEEIOPStreamGetPitch(VxaObj* stream) { return float(StatusOf(DataOf(stream))->pitch) / 65536.0f; }

}  // namespace ee
