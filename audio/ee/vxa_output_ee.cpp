// The EE's SPU2 output object.
#include "vxa_output_ee.h"

#include <cmath>
#include <cstring>

#include "ps2/addr.h"
#include "ps2/gs_lib.h"
#include "ps2/kernel.h"
#include "vxa_iopstream_ee.h"
#include "vxa_link_ee.h"
#include "vxa_objmodel_ee.h"
#include "vxa_os_ee.h"
#include "vxa_spu2mem_ee.h"
#include "vxa_voice_ee.h"
#include "vxa_wave_ee.h"

namespace ee {

// Runs the EE half of the SPU2 output, one output being current at a time. Volume, reverb and
// speaker settings change only a working state; a snapshot of it goes to the IOP once a frame,
// provided the IOP has answered the one before. A table records who holds each hardware voice, and
// voices can lend theirs to the IOP and get one back later. Allocating, lending and releasing
// voices run with interrupts off. Creation opens the link before it asks the IOP for anything, and
// destruction stops the PCM input before closing it.
const VxaI3DL2Reverb kVxaI3DL2Default = {-10000, -10000, 0.0f,   1.49f,  0.83f,  -2602,
                                         0.007f, 200,    0.011f, 100.0f, 100.0f, 5000.0f};

namespace {

// The areas cover 0x1a0000-0x1bffff and 0x1e0000-0x1fffff, the second ending at the top of the
// SPU2's 2 MB.
constexpr uint32_t kEffectArea0 = 0x1a0000, kEffectArea1 = 0x1e0000, kEffectAreaSize = 0x20000;
constexpr uint32_t kEffectsCore0 = 1, kEffectsCore1 = 2;

VxaObjDef* outputDef = nullptr;
VxaEEOutputData* outputCurrent = nullptr;
uint32_t frameCounter = 0;
uint32_t effects = 0;
VxaEEVoiceList voiceList{};
// Voices whose hardware voice the IOP holds, in the order they lent it.
VxaEEVoice* lent[kVxaEEHardwareVoices];
uint32_t lentCount = 0;

// The PCM input (one output at a time): the source, its buffer, and the
// direct source the feed prefers.
struct PCMInput {
    VxaEEPCMSource source;
    void* buffer;
    VxaEEPCMCallback direct;
    void* directData;
};
PCMInput pcm{};
constexpr uint32_t kInputReserved = 0x1000000;  // in a core's reservation word

VxaEEOutputData* OutputDataOf(VxaObj* output) { return static_cast<VxaEEOutputData*>(output->data); }

template <typename T>
void OutputWriteBack(T& block) {
    // The end address given is the block's last byte, not one past it.
    SyncDCache(&block, reinterpret_cast<uint8_t*>(&block) + sizeof block - 1);
}

// Waits, writing the cache back on every turn, until the request handler
// has changed what `done` looks at; gives up after as many frames as the
// link's handshake allows.
template <typename Done>
bool WaitForIop(Done done) {
    for (int i = 0; i < kVxaRPCHandshakePolls; ++i) {
        if (done()) return true;
        FlushCache(0);
        sceGsSyncV(0);
    }
    // One more look after the last wait, so an answer that came during that frame still counts.
    return done();
}

int OutputOff() { return DIntr(); }
// Interrupts come back only if they were on at the matching OutputOff, so sections nest:
// _vxaEEVoiceFree keeps its own closed while _vxaEEVoiceTakeBack opens and ends another inside it.
void OutputOn(int enabled) {
    if (enabled) EIntr();
}

void StoreReverb(VxaOutputSPU2Status& s, const VxaReverbSettings& r) {
    s.reverbType = r.mode;
    s.reverbGainLeft = r.depthLeft;
    s.reverbGainRight = r.depthRight;
    s.reverbDelay = r.delay;
    s.reverbFeedback = r.feedback;
}

void ReleaseEffectAreas() {
    if (effects & kEffectsCore0) VxaSPU2MemRelease(kEffectArea0, kEffectAreaSize);
    if (effects & kEffectsCore1) VxaSPU2MemRelease(kEffectArea1, kEffectAreaSize);
}

// The IOP asks for `bytes` of PCM input at `dst`.
void Feed(VxaEEOutputLink*, uint32_t dst, uint32_t bytes) {
    if (!outputCurrent) return;
    void* data = nullptr;
    // A direct source that returns null sends nothing; there is no fall back to the PCM source.
    if (pcm.direct) {
        data = pcm.direct(bytes, pcm.directData);
    } else if (pcm.source.callback && pcm.buffer) {
        // This source counts in frames of 4 bytes, the direct one in bytes: a request for 4096
        // bytes asks it for 1024 frames. It is called even when there is no destination, and its
        // data is then dropped.
        data = pcm.source.callback(bytes / 4, pcm.source.userData);
        if (!dst) data = nullptr;
    }
    if (!data) return;
    // The transfer reads main memory, so samples still in the data cache must be written out
    // first.
    SyncDCache(data, static_cast<uint8_t*>(data) + bytes - 1);
    VxaRPCTransfer(dst, ToAddr(data), bytes, kVxaCopyEeToIop, 0, 0, 0, 0);
}

// Stops the PCM input the IOP is reading; 0 when it does not confirm.
int StopPCMInput(VxaEEOutputData* o) {
    // The buffer doubles as the mark of an open input: without one there is nothing to close and
    // the stop succeeds at once.
    if (!pcm.buffer) return 1;
    VxaRPCTransfer(0, 0, 0, kVxaAutoDmaClose, 0, 0, 0, 0);
    const bool stopped = WaitForIop([&] { return o->link.pcmInputActive == 0; });
    // Without an answer the buffer stays: the IOP may still read it.
    if (!stopped) return 0;
    _vxaFree(pcm.buffer);
    pcm.buffer = nullptr;
    pcm.source = VxaEEPCMSource{};
    return 1;
}

int OutputCreate(VxaObj* obj, VxaObj*, void* params, VxaObjAllocFn, void*) {
    const auto* p = static_cast<const VxaEEOutputParams*>(params);
    VxaEEOutputData* o = OutputDataOf(obj);
    // This also zeroes the status sequence, which has to equal the zeroed frameCounter for the
    // first frame to be sent.
    memset(o, 0, sizeof *o);
    _vxaGCoreReservation[0] = _vxaGCoreReservation[1] = 0;
    frameCounter = 0;
    outputCurrent = o;
    pcm = PCMInput{};
    o->link.pcmFeed = &Feed;
    o->state.masterVolume = 0xffff;
    o->state.speakerConfig = 1;
    o->state.sequence = 0;
    o->voiceCount = p->voices < kVxaEEHardwareVoices ? p->voices : kVxaEEHardwareVoices;
    effects = (p->effectsCore0 ? kEffectsCore0 : 0) | (p->effectsCore1 ? kEffectsCore1 : 0);
    for (uint32_t& owner : _vxaEEVoiceTable) owner = kVxaEEVoiceFree;
    lentCount = 0;
    // Only the working state is filled here, so this can run before the link is open; the values
    // travel with the first frame.
    if (effects) VxaEEOutputSetI3DL2(obj, &kVxaI3DL2Default);

    // A link that will not open, or an IOP that does not answer, fails the
    // creation instead of leaving it waiting for good.
    VxaEEOutputLink& link = o->link;
    auto handler = [](void* user, uint32_t type, uint32_t param1, uint32_t param2, uint32_t callback) {
        VxaEEHandleRPCCommand(user, type, param1, param2, callback);
    };
    if (!VxaRPCOpen(handler, &link, 22)) {
        outputCurrent = nullptr;
        return 0;
    }
    auto fail = [&] {
        // The IOP is told to destroy its output only if it confirmed creating one.
        if (link.opened) VxaRPCTransfer(0, 0, 0, kVxaOutputDestroy, 0, 0, 0, 0);
        VxaRPCClose();
        outputCurrent = nullptr;
        return 0;
    };
    VxaRPCTransfer(0, 0, 0, kVxaOutputCreate, 0, 0, o->voiceCount, effects);
    if (!WaitForIop([&] { return link.opened != 0; })) return fail();
    // All ones marks both words as unanswered; a change in either one counts as the answer.
    link.openAnswer[0] = ~0u;
    link.openAnswer[1] = ~0u;
    VxaRPCTransfer(0, 0, 0, kVxaOutputQuery, 0, 0, 0, 0);
    if (!WaitForIop([&] { return link.openAnswer[0] != ~0u || link.openAnswer[1] != ~0u; })) return fail();
    link.iopState = 0;
    // The memset left these lines dirty in the cache. They are written out before the IOP learns
    // the address, as a later write-back would overwrite what it has stored there.
    OutputWriteBack(o->status);
    VxaRPCTransfer(0, 0, 0, kVxaOutputStatusAddress, 0, 0, ToAddr(&o->status), 0);
    if (!WaitForIop([&] { return link.iopState != 0; })) return fail();

    if (!VxaSPU2MemOpen()) return fail();
    // Reserving the areas keeps the sample memory allocator from handing out space the effects
    // work in.
    if (effects & kEffectsCore0) VxaSPU2MemReserve(kEffectArea0, kEffectAreaSize);
    if (effects & kEffectsCore1) VxaSPU2MemReserve(kEffectArea1, kEffectAreaSize);
    _vxaEEInputBits = 0;
    return 1;
}

int OutputFinishExecute(VxaObj* obj) {
    // The voices bring their records up to date first.
    VxaObjFinishExecute(obj, 1);
    VxaEEOutputData* o = OutputDataOf(obj);
    const VxaOutputSPU2Status* status = UNCACHED(&o->status);
    // The IOP has not answered the last frame yet: nothing this frame.
    if (status->sequence != frameCounter) return 1;
    // The IOP copies from this snapshot, so setters may go on changing the working state while the
    // transfer runs.
    memcpy(&o->sent, &o->state, sizeof o->sent);
    o->sent.sequence = ++frameCounter;
    OutputWriteBack(o->sent);
    VxaRPCTransfer(o->link.iopState, ToAddr(&o->sent), sizeof o->sent, kVxaOutputUpdate, 0, 0, frameCounter,
                   0);
    for (uint32_t n = 0; n < o->voiceCount; ++n) {
        VxaVoiceSPU2Status& v = o->state.voices[n];
        const VxaVoiceSPU2Status& s = status->voices[n];
        // A voice about to start may still show as stopped from its previous sound, as the status
        // answers an earlier frame. Without the second test that would free the voice and lose its
        // start.
        if (s.state == kVxaVoiceStoppedState && v.state != kVxaVoiceStartState) {
            v.state = kVxaVoiceFreeState;
            v.position = 0;
        }
        if (v.state == kVxaVoicePlayingState) {
            v.position = s.position;
        } else if (v.state == kVxaVoiceStartState) {
            // The start state has just gone out in the snapshot; moving on to playing here makes
            // sure it is sent once and does not restart the sound next frame.
            v.state = kVxaVoicePlayingState;
            v.position = 0;
        }
    }
    return 1;
}

void OutputDestroy(VxaObj* obj, VxaObjFreeFn, void*) {
    VxaEEOutputData* o = OutputDataOf(obj);
    // The stop needs the link to send its request and to receive the confirmation, so it comes
    // before the close. A failure is ignored here because the buffer is freed after the link has
    // gone.
    StopPCMInput(o);
    pcm.direct = nullptr;
    o->listener = nullptr;
    VxaRPCTransfer(0, 0, 0, kVxaOutputDestroy, 0, 0, 0, 0);
    ReleaseEffectAreas();
    VxaSPU2MemClose();
    VxaEEStreamSystemClose();
    VxaRPCClose();
    // With the link closed the IOP reads no more input: an input it did not
    // confirm stopping goes now.
    _vxaFree(pcm.buffer);
    pcm = PCMInput{};
    lentCount = 0;
    // A newer output may have become current, and its pointer must survive this one's end.
    if (outputCurrent == o) outputCurrent = nullptr;
}

void OutputDefaultParams(VxaObj*, void* buffer) {
    *static_cast<VxaEEOutputParams*>(buffer) = VxaEEOutputParams{kVxaEEHardwareVoices, 1, 1};
}

// Real to integer as the hardware words want it: truncated toward zero.
int32_t Truncate(double x) { return int32_t(x); }

}  // namespace

// Picks one of the hardware's reverb modes from an I3DL2 description by a chain of thresholds,
// then turns the room level into a depth. Delay and feedback stay 0 except in modes 8 and 9.
void _vxaI3DL2ToReverb(const VxaI3DL2Reverb* d, VxaReverbSettings* r) {
    r->delay = 0;
    r->feedback = 0;
    // Levels are in hundredths of a decibel, so -10000 is -100 dB, which also truncates to a depth
    // of 0.
    if (d->room == -10000) {
        r->mode = 1;
    } else if (d->diffusion < 100.0f && d->reflections < 0) {
        // Scales 0-0.3 seconds to 0-255: a delay of 0.007 gives 5.95, stored as 5.
        r->delay = Truncate(d->reflectionsDelay / 0.3 * 255.0);
        if (d->reverbDelay < 0.05f) {
            r->mode = 9;
        } else {
            r->mode = 8;
            // Level to linear gain: -2000 is a factor of 0.1, so 25.5, stored as 25.
            r->feedback = Truncate(std::pow(10.0, d->reflections / 2000.0) * 255.0);
        }
    } else {
        const float t = d->decayTime, ratio = d->decayHFRatio;
        // Longer decays are tested first, and the bounds are exclusive. A decay of 3.5 with a
        // ratio of 0.83 gives mode 5; a decay of 1.49 with the same ratio gives mode 2.
        if (t > 4.0f)
            r->mode = ratio > 0.5f ? 7 : 6;
        else if (t > 3.0f)
            r->mode = ratio > 1.0f ? 6 : 5;
        else if (t > 2.0f)
            r->mode = d->reflections < 401 ? 4 : 10;
        else
            r->mode = ratio > 0.5f ? 2 : 3;
    }
    // Full depth is 16383 at room level 0; a level of -2000 gives 1638. Both sides get the same
    // value.
    const int16_t depth = int16_t(Truncate(std::pow(10.0, d->room / 2000.0) * 16383.0));
    r->depthLeft = r->depthRight = depth;
}

namespace {

// Pointer parameters arrive as the caller's pointer itself, while the real and the integer arrive
// as the address of a value that is copied out. The cases follow the order of
// kVxaEEOutputInputNames.
VxaObj* OutputSetInput(VxaObj* o, uint32_t index, void* p) {
    switch (index) {
    case 0: VxaEEOutputSetReverb(o, static_cast<const VxaReverbSettings*>(p)); break;
    case 1: VxaEEOutputSetMasterVolume(o, VxaParamIn<float>(p)); break;
    case 2: VxaEEOutputSetListener(o, static_cast<VxaObj*>(p)); break;
    case 3: VxaEEOutputSetI3DL2(o, static_cast<const VxaI3DL2Reverb*>(p)); break;
    case 4: VxaEEOutputSetSpeakerConfig(o, VxaParamIn<int32_t>(p)); break;
    // Among the known inputs this is the one that can fail, so its result decides whether the
    // accessor returns null.
    case 5: return VxaEEOutputSetPCMInput(o, static_cast<const VxaEEPCMSource*>(p)) ? o : nullptr;
    case 6: VxaEEOutputSetVoiceList(o, static_cast<const VxaEEVoiceList*>(p)); break;
    default: return nullptr;
    }
    return o;
}

// Output 0 fills a settings record in the caller's buffer; the other pointer outputs store a
// pointer there. The cases follow the order of kVxaEEOutputOutputNames.
VxaObj* OutputGetOutput(VxaObj* o, uint32_t index, void* p) {
    switch (index) {
    case 0: VxaEEOutputGetReverb(o, static_cast<VxaReverbSettings*>(p)); break;
    case 1: VxaParamOut(p, VxaEEOutputGetMasterVolume(o)); break;
    case 2: VxaParamOut(p, VxaEEOutputGetListener(o)); break;
    // The stored pointer leads into the object's own data: it shows later changes and is valid
    // only while the output exists.
    case 3: VxaParamOut(p, static_cast<const VxaI3DL2Reverb*>(&OutputDataOf(o)->i3dl2)); break;
    case 4: VxaParamOut(p, VxaEEOutputGetSpeakerConfig(o)); break;
    // Reading this output has an effect: the voice returned is marked taken, so a second read
    // gives another voice or null.
    case 5: VxaParamOut(p, VxaEEOutputGetFreeVoice(o)); break;
    default: return nullptr;
    }
    return o;
}

VxaParamDesc gOutputInputs[kVxaEEOutputInputs], gOutputOutputs[kVxaEEOutputOutputs];
VxaIntParamDesc gOutputIntInputs[kVxaEEOutputInputs], gOutputIntOutputs[kVxaEEOutputOutputs];
const VxaEEParamTable kOutputInputTable{kVxaEEOutputInputNames, kVxaEEOutputInputs, &OutputSetInput,
                                        gOutputInputs, gOutputIntInputs};
const VxaEEParamTable kOutputOutputTable{kVxaEEOutputOutputNames, kVxaEEOutputOutputs, &OutputGetOutput,
                                         gOutputOutputs, gOutputIntOutputs};
VxaObjInterfaceDef gOutputInterfaceRecord;
VxaObjInterfaceDef* outputInterface = nullptr;

// Runs when the definition goes by any route, so the static pointer cannot outlive it and a later
// registration starts afresh.
void OutputForgetDef(VxaObjDef*) { outputDef = nullptr; }
void OutputForgetInterface(VxaObjInterfaceDef*) { outputInterface = nullptr; }

VxaEEClassDesc OutputClass() {
    return {nullptr,
            &vxaSPU2OUTPUTID,
            "VxaEEOutput",
            VxaInstanceLayout(kVxaEEOutputDataSize, 6),
            1,
            sizeof(VxaEEOutputParams),
            &OutputCreate,
            &OutputFinishExecute,
            &OutputDestroy,
            &OutputDefaultParams};
}

}  // namespace

// An entry's position is the index its accessor switches on, so reordering entries means
// reordering the cases in OutputSetInput as well.
const VxaEEParamName kVxaEEOutputInputNames[kVxaEEOutputInputs] = {
    {&vxaEEOUTPUTIDI_REVERB, "vxaEEOUTPUTIDI_REVERB", &vxaPARAMTYPE_POINTER},
    {&vxaEEOUTPUTIDI_MASTERVOLUME, "vxaEEOUTPUTIDI_MASTERVOLUME", &vxaPARAMTYPE_REAL},
    {&vxaEEOUTPUTIDI_LISTENER, "vxaEEOUTPUTIDI_LISTENER", &vxaPARAMTYPE_POINTER},
    {&vxaEEOUTPUTIDI_I3DL2, "vxaEEOUTPUTIDI_I3DL2", &vxaPARAMTYPE_POINTER},
    {&vxaEEOUTPUTIDI_SPEAKERCONFIG, "vxaEEOUTPUTIDI_SPEAKERCONFIG", &vxaPARAMTYPE_INT32},
    {&vxaEEOUTPUTIDI_PCMINPUT, "vxaEEOUTPUTIDI_PCMINPUT", &vxaPARAMTYPE_POINTER},
    {&vxaEEOUTPUTIDI_VOICELIST, "vxaEEOUTPUTIDI_VOICELIST", &vxaPARAMTYPE_POINTER},
};
const VxaEEParamName kVxaEEOutputOutputNames[kVxaEEOutputOutputs] = {
    {&vxaEEOUTPUTIDO_REVERB, "vxaEEOUTPUTIDO_REVERB", &vxaPARAMTYPE_POINTER},
    {&vxaEEOUTPUTIDO_MASTERVOLUME, "vxaEEOUTPUTIDO_MASTERVOLUME", &vxaPARAMTYPE_REAL},
    {&vxaEEOUTPUTIDO_LISTENER, "vxaEEOUTPUTIDO_LISTENER", &vxaPARAMTYPE_POINTER},
    {&vxaEEOUTPUTIDO_I3DL2, "vxaEEOUTPUTIDO_I3DL2", &vxaPARAMTYPE_POINTER},
    {&vxaEEOUTPUTIDO_SPEAKERCONFIG, "vxaEEOUTPUTIDO_SPEAKERCONFIG", &vxaPARAMTYPE_INT32},
    {&vxaEEOUTPUTIDO_FREEVOICE, "vxaEEOUTPUTIDO_FREEVOICE", &vxaPARAMTYPE_POINTER},
};

// Registers the class without parameter tables. If either kind of registration is already in place
// it stays and this returns 1, so the first one made decides.
int VxaEEOutputRegister() {
    if (outputDef) return 1;
    outputDef = _vxaEEClassCreate(OutputClass());
    if (!outputDef) return 0;
    outputDef->defDestroy = &OutputForgetDef;
    return 1;
}

int VxaEEOutputRegisterUsingInterface() {
    if (outputDef) return 1;
    outputDef = _vxaEEClassCreateWithInterface(OutputClass(), kOutputInputTable, kOutputOutputTable,
                                               &gOutputInterfaceRecord, &vxaEEOUTPUTINTERFACEID,
                                               &outputInterface, &OutputForgetInterface, &OutputForgetDef);
    return outputDef ? 1 : 0;
}

void VxaEEOutputUnregister() {
    if (outputDef) VxaObjDefDestroy(outputDef);
    outputDef = nullptr;
    // The definition goes before the interface it was made with. OutputForgetInterface clears the
    // pointer.
    if (outputInterface) VxaObjInterfaceDefDestroy(outputInterface);
}

VxaObjInterfaceDef* VxaEEOutputInterface() { return outputInterface; }

VxaObjHandle* VxaEEOutputCreateHandle(const VxaEEOutputParams* params, VxaObjInterfaceDef* interfaceDef,
                                      VxaObjHandleOptions* options) {
    // Handles need a definition that carries interface data; without it creation is refused here.
    if (!outputDef || !outputDef->interfaceData) return nullptr;
    return VxaObjHandleCreateUsingInterface(outputDef, nullptr, const_cast<VxaEEOutputParams*>(params),
                                            interfaceDef, options);
}

namespace {

// Registers output, voice, wave storage and stream in that order, and on a failure takes back the
// earlier ones in reverse, so the set is there as a whole or not at all. The storage is given the
// output's definition, so the output must come first.
int RegisterSet(int (*output)(), int (*voice)(), int (*stream)()) {
    if (!output()) return 0;
    if (!voice()) {
        VxaEEOutputUnregister();
        return 0;
    }
    if (!_vxaSPU2WaveStorageRegister(outputDef)) {
        VxaEEVoiceUnregister();
        VxaEEOutputUnregister();
        return 0;
    }
    if (!stream()) {
        _vxaSPU2WaveStorageUnregister();
        VxaEEVoiceUnregister();
        VxaEEOutputUnregister();
        return 0;
    }
    return 1;
}

}  // namespace

int VxaEEClassesRegister() {
    return RegisterSet(&VxaEEOutputRegisterUsingInterface, &VxaEEVoiceRegisterUsingInterface,
                       &VxaEEIOPStreamRegisterUsingInterface);
}
int VxaEEClassesRegisterPlain() {
    return RegisterSet(&VxaEEOutputRegister, &VxaEEVoiceRegister, &VxaEEIOPStreamRegister);
}

// The result is the wave storage's alone. The output goes last, since the storage was registered
// with its definition.
int VxaEEClassesUnregister() {
    const int storage = _vxaSPU2WaveStorageUnregister();
    VxaEEVoiceUnregister();
    VxaEEIOPStreamUnregister();
    VxaEEOutputUnregister();
    return storage;
}

VxaObjDef* VxaEEOutputDef() { return outputDef; }

VxaObj* VxaEEOutputCreate(const VxaEEOutputParams* params) {
    if (!outputDef) return nullptr;
    return VxaObjCreate(outputDef, nullptr, 0, const_cast<VxaEEOutputParams*>(params), nullptr, nullptr);
}

void VxaEEOutputDestroy(VxaObj* output) {
    if (output) VxaObjDestroy(output, nullptr, nullptr);
}

VxaEEOutputData* VxaEEOutputCurrent() { return outputCurrent; }
uint32_t VxaEEOutputFrameCount() { return frameCounter; }

void VxaEEOutputSetReverb(VxaObj* output, const VxaReverbSettings* r) {
    StoreReverb(OutputDataOf(output)->state, *r);
}

void VxaEEOutputGetReverb(VxaObj* output, VxaReverbSettings* r) {
    const VxaOutputSPU2Status& s = OutputDataOf(output)->state;
    *r =
        VxaReverbSettings{s.reverbType, s.reverbGainLeft, s.reverbGainRight, s.reverbDelay, s.reverbFeedback};
}

void VxaEEOutputSetMasterVolume(VxaObj* output, float volume) {
    // Outside 0-1 the word would wrap: the range's ends stand for it.
    const float v = volume < 0 ? 0 : volume > 1 ? 1 : volume;
    // 0.5 becomes 32767, as the fraction is cut off, so reading the volume back can give slightly
    // less than was set.
    OutputDataOf(output)->state.masterVolume = uint32_t(v * 65535.0f);
}

float VxaEEOutputGetMasterVolume(VxaObj* output) {
    return float(OutputDataOf(output)->state.masterVolume) / 65535.0f;
}

// Only the pointer is kept; the output takes no ownership of the listener.
void VxaEEOutputSetListener(VxaObj* output, VxaObj* listener) { OutputDataOf(output)->listener = listener; }
VxaObj* VxaEEOutputGetListener(VxaObj* output) { return OutputDataOf(output)->listener; }

void VxaEEOutputSetI3DL2(VxaObj* output, const VxaI3DL2Reverb* description) {
    VxaEEOutputData* o = OutputDataOf(output);
    // The description is kept beside the settings derived from it. A later VxaEEOutputSetReverb
    // replaces the settings but leaves this description readable.
    o->i3dl2 = *description;
    VxaReverbSettings r;
    _vxaI3DL2ToReverb(description, &r);
    StoreReverb(o->state, r);
}

void VxaEEOutputGetI3DL2(VxaObj* output, VxaI3DL2Reverb* description) {
    *description = OutputDataOf(output)->i3dl2;
}

void VxaEEOutputSetSpeakerConfig(VxaObj* output, int32_t config) {
    OutputDataOf(output)->state.speakerConfig = config;
}
int32_t VxaEEOutputGetSpeakerConfig(VxaObj* output) { return OutputDataOf(output)->state.speakerConfig; }

// The list is shared by whatever output is current and outlasts it; null empties it.
void VxaEEOutputSetVoiceList(VxaObj*, const VxaEEVoiceList* list) {
    voiceList = list ? *list : VxaEEVoiceList{};
}

VxaObjHandle* VxaEEOutputGetFreeVoice(VxaObj*) {
    for (uint32_t i = 0; i < voiceList.count; ++i) {
        VxaObjHandle* h = voiceList.voices[i];
        if (!h) continue;
        VxaEEVoice* v = VxaEEVoiceOf(h->obj);
        // A lent voice has no hardware voice behind its record, so it is passed over even though
        // the record reads as free.
        if (VxaEEVoiceIsLent(v)) continue;
        const uint32_t state = v->record->state;
        // The taken mark covers the time before the caller starts the voice, when its state still
        // reads free. _vxaEEVoiceLend respects the mark too.
        if ((state == kVxaVoiceFreeState || state == kVxaVoiceStoppedState) && !v->taken) {
            v->taken = 1;
            return h;
        }
    }
    return nullptr;
}

// Bit 0 of the code is the core and the rest the voice: code 7 is voice 3 of core 1, table entry
// kVxaEEVoicesPerCore + 3. Returns the code, or -1 when it is out of range or the voice is held.
int VxaEEOutputReserveVoice(int code) {
    const int core = code & 1, voice = code >> 1;
    if (code < 0 || voice >= kVxaEEVoicesPerCore) return -1;
    uint32_t& owner = _vxaEEVoiceTable[voice + kVxaEEVoicesPerCore * core];
    const int enabled = OutputOff();
    int result = -1;
    if (owner == kVxaEEVoiceFree && !(_vxaGCoreReservation[core] & (1u << voice))) {
        owner = kVxaEEVoiceIOP;
        _vxaGCoreReservation[core] |= 1u << voice;
        result = code;
    }
    OutputOn(enabled);
    return result;
}

// The entry is freed whoever holds it, so pass only a code that VxaEEOutputReserveVoice returned.
// Lent voices are not served here; they wait for the next _vxaEEVoiceTakeBack.
void VxaEEOutputReleaseVoice(int code) {
    const int core = code & 1, voice = code >> 1;
    if (code < 0 || voice >= kVxaEEVoicesPerCore) return;
    const int enabled = OutputOff();
    _vxaGCoreReservation[core] &= ~(1u << voice);
    _vxaEEVoiceTable[voice + kVxaEEVoicesPerCore * core] = kVxaEEVoiceFree;
    OutputOn(enabled);
}

VxaEEVoice* _vxaEEVoiceAlloc(VxaEEVoice* voice) {
    VxaEEOutputData* o = outputCurrent;
    if (!o) return nullptr;
    int first = 0, end = kVxaEEHardwareVoices;
    // Core choice 1 limits the search to core 0 and 2 to core 1; other values search both.
    if ((voice->flags & kVxaEEVoiceCores) == 1) end = kVxaEEVoicesPerCore;
    if ((voice->flags & kVxaEEVoiceCores) == 2) first = kVxaEEVoicesPerCore;
    auto freeOne = [&] {
        for (int n = first; n < end; ++n)
            if (_vxaEEVoiceTable[n] == kVxaEEVoiceFree) return n;
        return -1;
    };
    const int enabled = OutputOff();
    const int n = freeOne();
    if (n < 0) {
        OutputOn(enabled);
        return nullptr;
    }
    _vxaEEVoiceTable[n] = ToAddr(voice);
    voice->record = &o->state.voices[n];
    o->state.rampEnable[n] = 1;
    voice->second = nullptr;
    if (voice->flags & kVxaEEVoiceSecond) {
        const int m = freeOne();
        if (m >= 0) {
            // The second entry is marked as the IOP's, not with the voice's address, so that
            // address stands in the table once and leads to the first entry.
            _vxaEEVoiceTable[m] = kVxaEEVoiceIOP;
            voice->second = &o->state.voices[m];
            o->state.rampEnable[m] = 1;
        } else {
            // With no second entry free the allocation still succeeds; the changed flags tell the
            // caller it got one voice only.
            voice->flags = (voice->flags & ~kVxaEEVoiceSecond) | kVxaEEVoiceNoSecond;
        }
    }
    OutputOn(enabled);
    return voice;
}

// Returns null when there is no output or the voice holds no entry. A lent voice has none to give
// up and is just removed from the waiting list.
VxaEEVoice* _vxaEEVoiceFree(VxaEEVoice* voice) {
    VxaEEOutputData* o = outputCurrent;
    if (!o) return nullptr;
    const int enabled = OutputOff();
    if (VxaEEVoiceIsLent(voice)) {
        // Its hardware voice is the IOP's: it only stops waiting for one.
        uint32_t kept = 0;
        for (uint32_t i = 0; i < lentCount; ++i)
            if (lent[i] != voice) lent[kept++] = lent[i];
        lentCount = kept;
        voice->record = nullptr;
        OutputOn(enabled);
        return voice;
    }
    int n = 0;
    while (n < kVxaEEHardwareVoices && _vxaEEVoiceTable[n] != ToAddr(voice)) ++n;
    if (n == kVxaEEHardwareVoices) {
        OutputOn(enabled);
        return nullptr;
    }
    if (voice->second) {
        const auto m = uint32_t(voice->second - o->state.voices);
        o->state.rampEnable[m] = 0;
        _vxaEEVoiceTable[m] = kVxaEEVoiceFree;
        voice->second = nullptr;
    }
    o->state.rampEnable[n] = 0;
    _vxaEEVoiceTable[n] = kVxaEEVoiceFree;
    // Runs after both entries are free, so lent voices get the first chance at them, before
    // interrupts allow another allocation.
    _vxaEEVoiceTakeBack();
    OutputOn(enabled);
    return voice;
}

// Lending points the record at the voice's own spare copy, so that address is the whole test and
// no separate flag can disagree with it.
bool VxaEEVoiceIsLent(const VxaEEVoice* voice) { return voice && voice->record == &voice->spare; }

namespace {

// The range of entries a voice's core choice allows.
void CoreRange(uint32_t choice, int* first, int* end) {
    *first = 0;
    *end = kVxaEEHardwareVoices;
    if ((choice & 3) == 1) *end = kVxaEEVoicesPerCore;
    if ((choice & 3) == 2) *first = kVxaEEVoicesPerCore;
}

// The entry of a voice's record, or -1 when the record is not one of the
// output's.
int EntryOf(const VxaEEOutputData* o, const VxaEEVoice* v) {
    // A lent voice's spare lies outside the array and gives -1, which keeps _vxaEEVoiceLend from
    // choosing the same voice twice.
    if (!v->record || v->record < o->state.voices || v->record >= o->state.voices + kVxaEEHardwareVoices)
        return -1;
    return int(v->record - o->state.voices);
}

}  // namespace

// Makes sure at least `count` entries from `first` up to `end` are free, and returns 1 if so. The
// entries are only left free, not claimed; a caller that already has interrupts off can claim them
// before anyone else does.
int _vxaEEVoiceLend(int first, int end, uint32_t count) {
    VxaEEOutputData* o = outputCurrent;
    const int enabled = OutputOff();
    uint32_t free = 0;
    for (int n = first; n < end; ++n)
        if (_vxaEEVoiceTable[n] == kVxaEEVoiceFree) ++free;
    int ok = free >= count;
    if (!ok && o && count <= uint32_t(end - first)) {
        // The last voices of the list first: the scheduler hands out the
        // first ones first.
        const uint32_t need = count - free;
        // Candidates are gathered before anything changes, so it is all or nothing: with 4 wanted
        // and 1 free, 3 are needed, and if only 2 qualify no voice is touched and the result is 0.
        VxaEEVoice* chosen[kVxaEEHardwareVoices];
        uint32_t found = 0;
        for (uint32_t i = voiceList.count; i-- > 0 && found < need;) {
            VxaObjHandle* h = voiceList.voices[i];
            if (!h || !h->obj) continue;
            VxaEEVoice* v = VxaEEVoiceOf(h->obj);
            const int n = EntryOf(o, v);
            // Voices with a second entry stay out, as a spare holds one record and
            // _vxaEEVoiceTakeBack restores one entry.
            if (n < first || n >= end || v->second || v->taken) continue;
            if (v->record->state != kVxaVoiceFreeState || _vxaEEVoiceTable[n] != ToAddr(v)) continue;
            chosen[found++] = v;
        }
        if (found == need) {
            for (uint32_t i = 0; i < found; ++i) {
                VxaEEVoice* v = chosen[i];
                const int n = EntryOf(o, v);
                // The record keeps what it holds: the IOP writes nothing to a
                // voice whose record does not change.
                v->spare = *v->record;
                // From here changes made through the record land in the spare and wait there until
                // the voice gets an entry back.
                v->record = &v->spare;
                o->state.rampEnable[n] = 0;
                _vxaEEVoiceTable[n] = kVxaEEVoiceFree;
                lent[lentCount++] = v;
            }
            ok = 1;
        }
    }
    OutputOn(enabled);
    return ok;
}

void _vxaEEVoiceTakeBack() {
    VxaEEOutputData* o = outputCurrent;
    if (!o || !lentCount) return;
    const int enabled = OutputOff();
    uint32_t kept = 0;
    for (uint32_t i = 0; i < lentCount; ++i) {
        VxaEEVoice* v = lent[i];
        int first, end;
        // Each voice searches only the cores its flags allow, so one that finds nothing does not
        // hold up those behind it.
        CoreRange(v->flags, &first, &end);
        int n = first;
        while (n < end && _vxaEEVoiceTable[n] != kVxaEEVoiceFree) ++n;
        if (n == end) {
            // `kept` never passes `i`, so the list can be packed in place, and voices still
            // waiting keep their order.
            lent[kept++] = v;
            continue;
        }
        _vxaEEVoiceTable[n] = ToAddr(v);
        o->state.rampEnable[n] = 1;
        // The entry may differ from the one lent, so the whole record is copied, with any changes
        // made meanwhile. The old play position means nothing there and is reset.
        o->state.voices[n] = v->spare;
        o->state.voices[n].position = 0;
        v->record = &o->state.voices[n];
    }
    lentCount = kept;
    OutputOn(enabled);
}

int VxaEEOutputReserveInput(int core) {
    if (core != 0 && core != 1) return -1;
    const int enabled = OutputOff();
    int result = -1;
    // The reservation bit is set only when the input was granted, so the core's word and the input
    // bookkeeping agree.
    if (_vxaEEInputReserve(core ? kVxaInputCore1 : kVxaInputCore0)) {
        _vxaGCoreReservation[core] |= kInputReserved;
        result = core;
    }
    OutputOn(enabled);
    return result;
}

void VxaEEOutputReleaseInput(int core) {
    if (core != 0 && core != 1) return;
    const int enabled = OutputOff();
    _vxaEEInputRelease(core ? kVxaInputCore1 : kVxaInputCore0);
    _vxaGCoreReservation[core] &= ~kInputReserved;
    OutputOn(enabled);
}

int VxaEEOutputSetPCMInput(VxaObj* output, const VxaEEPCMSource* source) {
    VxaEEOutputData* o = OutputDataOf(output);
    // The old input must be confirmed stopped before its buffer is replaced; if it is not, it
    // stays in place and the call returns 0.
    if (!StopPCMInput(o)) return 0;
    // A null source or one without a callback is a plain stop, and counts as success.
    if (!source || !source->callback) return 1;
    // 4 bytes a frame, and room to start the data on a 64-byte boundary.
    void* buffer = _vxaMalloc(size_t(source->frames) * 4 + 64);
    if (!buffer) return 0;
    pcm.buffer = buffer;
    pcm.source = *source;
    // Set before the request goes out, so it cannot overwrite a change the request handler makes
    // in reply. StopPCMInput later waits for it to return to 0.
    o->link.pcmInputActive = 1;
    VxaRPCTransfer(0, 0, 0, kVxaAutoDmaOpen, 0, 0, source->frames * 8, 0);
    return 1;
}

void VxaEEOutputSetPCMCallback(VxaEEPCMCallback callback, void* userData) {
    // Without an open link the call is ignored, and creating an output clears an earlier callback,
    // so it has to be set after creation. Null hands the feed back to the PCM source.
    if (!outputCurrent || !outputCurrent->link.opened) return;
    pcm.direct = callback;
    pcm.directData = userData;
}

int VxaEEOutputSuspendDMA(int channel) {
    return VxaRPCRequest(kVxaDmaChannelSuspend, 0, uint32_t(channel), 0, nullptr);
}
int VxaEEOutputResumeDMA(int channel) {
    return VxaRPCRequest(kVxaDmaChannelResume, 0, uint32_t(channel), 0, nullptr);
}

}  // namespace ee
