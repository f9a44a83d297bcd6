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

// Keeps an EE-side image of each stream's state and exchanges it with the stream object on the
// IOP. Setters change the image and raise flags; FinishExecute copies the image into a send block
// and transfers it to the IOP's copy, but not before the IOP has answered the previous one.
// Getters mostly read the status block the IOP fills in, through uncached addresses. The class
// definition, the open stream system and the file-system override are shared by all streams. The
// output class must be registered before this one, and an override must be set before the system
// opens, which creating the first stream does.
constexpr uint32_t kFSOverrideBytes = 4 * kVxaFsOverrideWords;

VxaObjDef* streamDef = nullptr;
// Zero means closed; otherwise it is the word the IOP returned when the system was opened.
uint32_t streamSystem = 0;
// Aligned to the EE's 64-byte cache lines, so the start of the table shares no line with other
// data when it is written back for the transfer.
alignas(64) uint32_t fsOverride[kFSOverrideBytes / 4];
bool fsOverrideSet = false;

VxaEEIOPStreamData* DataOf(VxaObj* stream) { return static_cast<VxaEEIOPStreamData*>(stream->data); }
// The IOP writes this block straight to memory, where the EE's data cache does not notice; a
// cached read could return old values.
const VxaEEStreamStatus* StatusOf(VxaEEIOPStreamData* s) { return UNCACHED(&s->status); }
const VxaEEStreamIOPArea* IOPAreaOf(VxaEEIOPStreamData* s) { return UNCACHED(&s->iop); }

template <typename T>
void WriteBack(T& block) {
    // SyncDCache takes the address of the last byte, not one past it, hence the minus one.
    SyncDCache(&block, reinterpret_cast<uint8_t*>(&block) + sizeof block - 1);
}

// The IOP address of a field of the image, in the IOP's copy.
uint32_t At(const VxaEEIOPStreamData* s, const void* field) {
    // The field's offset in the image is added to the IOP base, so both sides must share one
    // layout. With iopState at 0x100000, a field 0x40 bytes in becomes 0x100040. Create has to set
    // iopState before the first use.
    return s->iopState +
           uint32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&s->image));
}

// Names from callers end inside their field.
template <size_t N>
void CopyName(char (&field)[N], const char* name) {
    // Copies at most N - 1 characters and fills the rest with zeros, so no tail of an earlier,
    // longer name remains. A full-length copy gets no terminator from strncpy, which is why the
    // last byte is set separately.
    strncpy(field, name, N - 1);
    field[N - 1] = 0;
}

// Writes the gain into the elements it names; ignored while the IOP has no
// object.
void ApplyGain(VxaEEIOPStreamData* s, const VxaEEStreamGainSet& g) {
    if (StatusOf(s)->status == kVxaEEStreamNoObject) return;
    const VxaEEStreamIOPArea* iop = IOPAreaOf(s);
    // The gain becomes fixed point with 24 fraction bits: 0.5 turns into 8388608.
    const auto gain = uint32_t(g.gain * 16777216.0f);
    // A negative element or channel selects the whole range, and both ends are inclusive. Channel
    // -1 covers 0 to 3, while channel 2 gives 2 to 2.
    const uint32_t firstElement = g.element < 0 ? 0 : uint32_t(g.element);
    const uint32_t lastElement = g.element < 0 ? iop->gainLimit : uint32_t(g.element);
    const uint32_t firstChannel = g.channel < 0 ? 0 : uint32_t(g.channel);
    const uint32_t lastChannel = g.channel < 0 ? 3 : uint32_t(g.channel);
    // The count is the IOP's word: no further than the image's elements.
    const uint32_t count =
        iop->gainCount < kVxaEEStreamGainElements ? iop->gainCount : kVxaEEStreamGainElements;
    for (uint32_t i = 0; i < count; ++i) {
        VxaEEStreamGain& e = s->image.gains[i];
        // The changed mark shares a word with the element number. It is masked off so that an
        // element already marked, but not yet sent, still matches.
        const uint32_t element = e.element & ~kVxaEEStreamGainChanged;
        if (element < firstElement || element > lastElement) continue;
        if (e.channel < firstChannel || e.channel > lastChannel) continue;
        if (g.id >= 0 && e.id != uint32_t(g.id)) continue;
        e.gain = gain;
        e.element |= kVxaEEStreamGainChanged;
    }
    s->image.control.flags |= kVxaEEStreamGainSet;
}

int Create(VxaObj* obj, VxaObj*, void*, VxaObjAllocFn, void*) {
    if (!VxaEEStreamSystemOpen()) return 0;
    VxaEEIOPStreamData* s = DataOf(obj);
    memset(s, 0, sizeof *s);
    s->image.control.playState = kVxaEEStreamStop;
    s->image.control.pitch = kVxaEEStreamUnityPitch;
    s->status.status = kVxaEEStreamNoObject;
    s->status.answerKind = kVxaEEStreamAnswerStatus;
    // Equal stamps count as answered, so the first FinishExecute may send at once. Starting one
    // behind the update count keeps the stamp of that first send different from the answered one.
    s->image.frameStamp = s->status.answered = VxaCoreGetUpdateCount() - 1;
    // Must come before the create request hands the IOP the address of the status block: a dirty
    // cache line evicted later would overwrite what the IOP has written there.
    WriteBack(*s);
    uint32_t handle = 0;
    if (!VxaRPCRequest(kVxaStreamCreate, 1, 0, ToAddr(&s->status), &handle) || !handle) return 0;
    s->handle = handle;
    uint32_t state = 0;
    // The handle names the IOP object, whereas this asks for the address of its state, the target
    // of every later transfer. Without it the new IOP object is destroyed again and creation
    // fails.
    if (!VxaRPCRequest(kVxaStreamStateQuery, 1, 0, handle, &state) || !state) {
        VxaRPCRequest(kVxaStreamDestroy, 1, 0, handle, nullptr);
        return 0;
    }
    s->iopState = state;
    // Pointers inside the image are IOP addresses, since the IOP follows them in its own copy.
    // This one and positionAt are set up once here; SetMedia and SetPosition later refer to them.
    s->image.media = At(s, s->image.fileName);
    s->image.mediaKind = kVxaEEStreamMediaFile;
    s->image.zero = 0;
    s->image.positionAt = At(s, &s->image.positionTarget);
    WriteBack(*s);
    return 1;
}

int FinishExecute(VxaObj* obj) {
    VxaEEIOPStreamData* s = DataOf(obj);
    const VxaEEStreamStatus* status = StatusOf(s);
    // The IOP has not answered the last image yet: nothing this frame.
    if (status->answered != s->image.frameStamp) return 1;
    if (status->answerKind == kVxaEEStreamAnswerFull) {
        // After a full answer the gain elements are taken back from the send block, uncached, and
        // replace those in the image. This must precede the owed gain, which would otherwise be
        // overwritten.
        memcpy(s->image.gains, UNCACHED(&s->send)->gains, sizeof s->image.gains);
        s->pending = 0;
        // The elements are the media's now: a gain asked for before goes to them.
        if (s->gainOwed && status->status != kVxaEEStreamNoObject && IOPAreaOf(s)->gainCount) {
            s->gainOwed = 0;
            ApplyGain(s, s->owedGain);
        }
    }
    // Stays in the image as the stamp to wait for: until the IOP reports it as answered, later
    // calls return early and new changes gather in the image.
    s->image.frameStamp = VxaCoreGetUpdateCount();
    // Flags sent together with a media change are repeated in later sends until a full answer
    // clears pending. If media and play state are set in one frame, the play state flag goes out
    // again with each send until then.
    if (s->image.control.flags & kVxaEEStreamMediaSet)
        s->pending = s->image.control.flags & ~uint32_t(kVxaEEStreamMediaSet);
    memcpy(&s->send, &s->image, sizeof s->send);
    s->send.control.flags |= s->pending;
    // The transfer reads main memory, so the block has to leave the cache first.
    WriteBack(s->send);
    VxaRPCTransfer(s->iopState, ToAddr(&s->send), sizeof s->send, kVxaStreamStateUpdate, 0, 0, 0, 0);
    // Cleared after the copy, so each change is flagged once. The send block keeps its flags until
    // the next send, and GetStatus and SetGain look at them there.
    s->image.control.flags = 0;
    return 1;
}

void Destroy(VxaObj* obj, VxaObjFreeFn, void*) {
    VxaEEIOPStreamData* s = DataOf(obj);
    if (s->handle) VxaRPCRequest(kVxaStreamDestroy, 1, 0, s->handle, nullptr);
    s->handle = 0;
}

// The case numbers follow the order of kInputNames, so the two must change together. Cases 0, 2
// and 4 pass a structure by pointer; the others read a value from p. An unknown index returns
// null.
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

VxaObj* GetOutput(VxaObj* o, uint32_t index, void* p) {
    switch (index) {
    case 0: VxaEEIOPStreamGetPosition(o, static_cast<VxaEEStreamPosTarget*>(p)); break;
    case 1: VxaParamOut(p, VxaEEIOPStreamGetStatus(o)); break;
    case 2: VxaParamOut(p, VxaEEIOPStreamGetMediaStatus(o)); break;
    case 3: VxaParamOut(p, VxaEEIOPStreamGetRenderStatus(o)); break;
    case 4: VxaParamOut(p, static_cast<void*>(nullptr)); break;
    case 5: VxaParamOut(p, VxaEEIOPStreamGetPitch(o)); break;
    default: return nullptr;
    }
    return o;
}

// The position in this table is the index SetInput receives.
const VxaEEParamName kInputNames[kVxaEEIOPStreamInputs] = {
    {&vxaSTREAMIDI_STREAMPOS, "vxaSTREAMIDI_STREAMPOS", &vxaPARAMTYPE_POINTER},
    {&vxaSTREAMIDI_LOOPSEGMENT, "vxaSTREAMIDI_LOOPSEGMENT", &vxaPARAMTYPE_VXBOOL},
    {&vxaSTREAMIDI_MEDIA, "vxaSTREAMIDI_MEDIA", &vxaPARAMTYPE_POINTER},
    {&vxaSTREAMIDI_PLAYSTATE, "vxaSTREAMIDI_PLAYSTATE", &vxaPARAMTYPE_UINT32},
    {&vxaSTREAMIDI_STREAMGAIN, "vxaSTREAMIDI_STREAMGAIN", &vxaPARAMTYPE_POINTER},
    {&vxaSTREAMIDI_PITCH, "vxaSTREAMIDI_PITCH", &vxaPARAMTYPE_REAL},
};
// The position in this table is the index GetOutput receives.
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

// Runs when the definition is destroyed, by whatever route, so streamDef does not dangle and the
// class can be registered again.
void ForgetDef(VxaObjDef*) { streamDef = nullptr; }

// Built on each call rather than kept as a constant, because the parent definition exists only
// once the output class is registered.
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

int VxaEEIOPStreamRegisterUsingInterface() {
    // A class that is already registered is kept as it is: after VxaEEIOPStreamRegister this
    // returns 1 without adding the parameter tables.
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
    // Handles need the interface data of the definition, so a class without it yields null here,
    // though VxaEEIOPStreamCreate can still use it.
    if (!streamDef || !streamDef->interfaceData) return nullptr;
    return VxaObjHandleCreateUsingInterface(streamDef, output, nullptr, interfaceDef, options);
}

void VxaEEIOPStreamDestroy(VxaObj* stream) {
    if (stream) VxaObjDestroy(stream, nullptr, nullptr);
}

int VxaEEStreamSystemOpen() {
    if (streamSystem) return 1;
    // The override goes over before the open request: ask where the table lives, transfer it
    // there, then request that it be applied. A failed query or apply request leaves the system
    // closed. With the system already open, this step is not reached.
    if (fsOverrideSet) {
        uint32_t table = 0;
        if (!VxaRPCRequest(kVxaFsOverrideQuery, 1, 0, 0, &table) || !table) return 0;
        WriteBack(fsOverride);
        VxaRPCTransfer(table, ToAddr(fsOverride), kFSOverrideBytes, kVxaFsOverride, 0, 0, 0, 0);
        if (!VxaRPCRequest(kVxaFsOverride, 0, 0, 0, nullptr)) return 0;
    }
    uint32_t word = 0;
    if (!VxaRPCRequest(kVxaCoreOpenRequest, 1, 0, 0, &word)) return 0;
    // A word of 0 counts as a failure, since 0 also stands for closed.
    streamSystem = word;
    return streamSystem ? 1 : 0;
}

int VxaEEStreamSystemClose() {
    if (!streamSystem) return 1;
    const int answered = VxaRPCRequest(kVxaCoreCloseRequest, 1, 0, 0, nullptr);
    // Cleared even if the request failed, so a later open starts afresh; the return value still
    // tells whether the IOP answered.
    streamSystem = 0;
    return answered;
}

uint32_t VxaEEStreamSystemWord() { return streamSystem; }

void VxaEEStreamSetFSOverride(const uint32_t* table) {
    // Null switches the override off for the next open. A table is copied, so the caller need not
    // keep it.
    fsOverrideSet = table != nullptr;
    if (table) memcpy(fsOverride, table, kFSOverrideBytes);
}

void VxaEEIOPStreamSetMedia(VxaObj* stream, const VxaEEStreamMedia* media) {
    VxaEEIOPStreamData* s = DataOf(stream);
    VxaEEStreamImage& im = s->image;
    VxaEEStreamControl& c = im.control;
    // No media still raises the flag, but with a null address; the other fields of the image stay
    // as they were.
    if (!media) {
        c.flags |= kVxaEEStreamMediaSet;
        c.media = 0;
        return;
    }
    im.mediaKind = media->kind;
    memcpy(im.mediaWords, media->words, sizeof im.mediaWords);
    if (media->kind == kVxaEEStreamMediaFile && media->name) CopyName(im.fileName, media->name);
    if (media->identifier) {
        memcpy(im.identifier, media->identifier, sizeof im.identifier);
        im.identifierAt = At(s, im.identifier);
    } else {
        im.identifierAt = 0;
    }
    if (media->segment) {
        CopyName(im.segmentName, media->segment);
        im.segmentAt = At(s, im.segmentName);
    } else {
        im.segmentAt = 0;
    }
    // New media resets the playback controls, and a position requested earlier in the same frame
    // is dropped. Callers therefore set position, play state, pitch and loop after the media: a
    // play state set before it in that frame goes out as stop.
    c.flags = (c.flags | kVxaEEStreamMediaSet) & ~uint32_t(kVxaEEStreamPositionSet);
    c.playState = kVxaEEStreamStop;
    c.media = At(s, &im.media);
    c.position = 0;
    c.pitch = kVxaEEStreamUnityPitch;
    c.loopSegment = 0;
}

void VxaEEIOPStreamSetPosition(VxaObj* stream, const VxaEEStreamPos* position) {
    if (!position || !position->target) return;
    VxaEEIOPStreamData* s = DataOf(stream);
    VxaEEStreamImage& im = s->image;
    const VxaEEStreamPosTarget& t = *position->target;
    im.positionMode = position->mode;
    im.positionKind = t.kind;
    im.positionUnit = t.unit;
    if (t.unit == kVxaEEStreamSeconds) {
        // Seconds become fixed point with 10 fraction bits, and negative times count as 0. For 1.5
        // this gives 1 << 10 | 512, which is 1536.
        const float v = t.seconds < 0 ? 0 : t.seconds;
        const auto whole = uint32_t(v);
        im.positionValue = whole << 10 | uint32_t((v - float(whole)) * 1024.0f);
    } else {
        im.positionValue = t.value;
    }
    // Names and identifiers are copied into the image, because the IOP cannot follow the caller's
    // pointer; the target is then the copy's IOP address. Other kinds, or missing data, pass the
    // raw word on.
    if (t.kind == kVxaEEStreamByName && t.data) {
        CopyName(im.positionName, static_cast<const char*>(t.data));
        im.positionTarget = At(s, im.positionName);
    } else if (t.kind == kVxaEEStreamById && t.data) {
        memcpy(im.positionIdentifier, t.data, sizeof im.positionIdentifier);
        im.positionTarget = At(s, im.positionIdentifier);
    } else {
        im.positionTarget = t.raw;
    }
    im.control.flags |= kVxaEEStreamPositionSet;
    // The control points to positionAt, which Create aimed at positionTarget, so the IOP reaches
    // the target through two steps.
    im.control.position = At(s, &im.positionAt);
}

void VxaEEIOPStreamSetLoopSegment(VxaObj* stream, uint32_t loop) {
    VxaEEStreamControl& c = DataOf(stream)->image.control;
    c.loopSegment = loop;
    c.flags |= kVxaEEStreamLoopSet;
}

void VxaEEIOPStreamSetPlayState(VxaObj* stream, uint32_t state) {
    VxaEEStreamControl& c = DataOf(stream)->image.control;
    c.playState = state;
    c.flags |= kVxaEEStreamPlayStateSet;
}

void VxaEEIOPStreamSetGain(VxaObj* stream, const VxaEEStreamGainSet* g) {
    VxaEEIOPStreamData* s = DataOf(stream);
    if (!g) return;
    // Before the IOP has laid out the elements of the media (none yet, or a
    // media change it has not answered in full), the gain is also kept for
    // them.
    const bool mediaOutstanding =
        ((s->image.control.flags | s->send.control.flags) & kVxaEEStreamMediaSet) != 0;
    const bool owed =
        StatusOf(s)->status == kVxaEEStreamNoObject || IOPAreaOf(s)->gainCount == 0 || mediaOutstanding;
    // One gain is remembered at most: a newer one replaces it, and one that is not owed cancels
    // it. FinishExecute applies it after a full answer that finds gain elements.
    s->gainOwed = owed ? 1 : 0;
    if (owed) s->owedGain = *g;
    ApplyGain(s, *g);
}

void VxaEEIOPStreamSetPitch(VxaObj* stream, float pitch) {
    VxaEEIOPStreamData* s = DataOf(stream);
    if (StatusOf(s)->status == kVxaEEStreamNoObject) return;
    // While bit 0 of the IOP's flags is set, pitch changes are ignored.
    if (IOPAreaOf(s)->flags & 1) return;
    // Pitch is fixed point with 16 fraction bits: 1.5 becomes 98304.
    s->image.control.pitch = uint32_t(pitch * 65536.0f);
    s->image.control.flags |= kVxaEEStreamPitchSet;
}

void VxaEEIOPStreamGetPosition(VxaObj* stream, VxaEEStreamPosTarget* position) {
    if (!position) return;
    const VxaEEStreamStatus* status = StatusOf(DataOf(stream));
    const uint32_t samples = status->position;
    // The caller chooses the unit beforehand. 72000 samples at 48000 Hz give 1.5 seconds, and a
    // sample rate of 0 gives 0 rather than a division by zero. The division is done in double
    // because a float cannot hold every sample count above 2^24.
    if (position->unit == kVxaEEStreamSeconds)
        position->seconds = status->sampleRate ? float(double(samples) / double(status->sampleRate)) : 0.0f;
    else
        position->value = samples;
    position->kind = status->positionKind;
    // For other kinds, data keeps whatever the caller had in it.
    if (position->kind == kVxaEEStreamByName)
        position->data = status->positionName;
    else if (position->kind == kVxaEEStreamById)
        position->data = status->positionIdentifier;
}

uint32_t VxaEEIOPStreamGetStatus(VxaObj* stream) {
    VxaEEIOPStreamData* s = DataOf(stream);
    // The media the IOP has not taken yet is still opening.
    if (s->send.control.flags & kVxaEEStreamMediaSet) return kVxaEEStreamOpening;
    return StatusOf(s)->status;
}

uint32_t VxaEEIOPStreamGetMediaStatus(VxaObj* stream) { return StatusOf(DataOf(stream))->mediaStatus; }
uint32_t VxaEEIOPStreamGetRenderStatus(VxaObj* stream) { return StatusOf(DataOf(stream))->renderStatus; }
// Undoes the 16-bit fixed point, so 65536 reads as 1.0. The value is the one the IOP reports, not
// the one last set in the image.
float VxaEEIOPStreamGetPitch(VxaObj* stream) { return float(StatusOf(DataOf(stream))->pitch) / 65536.0f; }

}  // namespace ee
