// Sound voices and the voice and output interfaces.
#include "vxa_soundvoice_ee.h"

#include <cstring>

#include "vxa_objmodel_ee.h"
#include "vxa_output_ee.h"
#include "vxa_voice_ee.h"
#include "vxa_voicesched_ee.h"
#include "vxa_wave_ee.h"

namespace ee {

namespace {

// Keeps each sound voice's settings in its own record and forwards them to a hardware voice while
// one is bound. Settings arrive through the direct calls or by position through
// SoundVoiceSetInput, which hands every position but the frequency to those same calls. Play and
// stop go to the voice scheduler, and StartExecute then follows a playing voice, by the library
// clock when it has no hardware. The code also publishes the output, 2D voice and 3D voice
// interfaces from static slots. Sound voices can be created only after VxaSoundVoiceRegister.
constexpr uint32_t kOwnParams = 2;  // priority and weight, before the voice's parameters
// The voice's own lists end with one parameter more than the 3D interface has, and it is left out
// here: 2 + 11 gives 13 inputs, 2 + 12 gives 14 outputs.
constexpr uint32_t kSoundVoiceInputs = kOwnParams + kVxaVoiceInputs - 1;
constexpr uint32_t kSoundVoiceOutputs = kOwnParams + kVxaVoiceOutputs - 1;
// Leaving out positions 0 to 3 (position, velocity, near, far) gives the 2D interface 11 - 4 = 7
// inputs and 12 - 4 = 8 outputs.
constexpr uint32_t k2DFirst = kVxaVoice3DFrequency;  // the 2D interface starts at FREQ

// ---- the three interfaces, over the voice's and the output's parameter names

struct InterfaceSlot {
    VxaObjInterfaceDef record;
    VxaObjInterfaceDef* def;
    VxaIntParamDesc inputs[kVxaVoiceInputs];
    VxaIntParamDesc outputs[kVxaVoiceOutputs];
};
InterfaceSlot outputSlot, voice2DSlot, voice3DSlot;

// Runs when the definition is destroyed, through Unregister or otherwise, so that a later Register
// builds it again instead of reporting a dead one as present.
template <InterfaceSlot& slot>
void Forget(VxaObjInterfaceDef*) {
    slot.def = nullptr;
}

// The slot is a template argument so that each interface has its own Forget: the callback receives
// only the definition and could not tell which slot to clear.
template <InterfaceSlot& slot>
int Register(const VxaUUID* id, const VxaEEParamName* inputs, uint32_t inputCount,
             const VxaEEParamName* outputs, uint32_t outputCount) {
    if (slot.def) return 1;
    const VxaEEParamTable in{inputs, inputCount, nullptr, nullptr, slot.inputs};
    const VxaEEParamTable out{outputs, outputCount, nullptr, nullptr, slot.outputs};
    slot.def = _vxaEEInterfaceCreate(&slot.record, id, in, out);
    if (!slot.def) return 0;
    VxaObjInterfaceDefSetDestroyCallback(slot.def, &Forget<slot>);
    return 1;
}

template <InterfaceSlot& slot>
int Unregister() {
    if (slot.def) VxaObjInterfaceDefDestroy(slot.def);
    slot.def = nullptr;
    return 1;
}

// ---- the sound voice

VxaObjDef* soundVoiceDef = nullptr;
// The sound voice's interface definition, made by VxaSoundVoiceInterfaceCreate.
VxaObjInterfaceDef VxaSoundVoiceInterface;
VxaObjInterfaceDef* soundVoiceInterface = nullptr;

VxaSoundVoice* V(VxaObj* o) { return static_cast<VxaSoundVoice*>(o->data); }

// Each setter with a position in the 3D voice interface passes its value on.
template <typename Set, typename T>
void PassOn(const VxaSoundVoice* v, Set set, uint32_t position, T value) {
    if (v->hardware) set(v->hardware, position, 0, value);
}

void SetReal(VxaObj* o, float VxaSoundVoice::*field, uint32_t position, float value) {
    VxaSoundVoice* v = V(o);
    v->*field = value;
    PassOn(v, &VxaObjHandleSetParamReal, position, value);
}
void SetVector(VxaObj* o, VxV3d VxaSoundVoice::*field, uint32_t position, const VxV3d* value) {
    VxaSoundVoice* v = V(o);
    v->*field = *value;
    // Passes the address of the voice's own copy, which outlasts the caller's vector.
    PassOn(v, &VxaObjHandleSetParamData, position, &(v->*field));
}

int SoundVoiceCreate(VxaObj* obj, VxaObj*, void*, VxaObjAllocFn, void*) {
    VxaSoundVoice* v = V(obj);
    *v = VxaSoundVoice{};
    // Linked to itself, the voice is a ring of one and so a valid node before the scheduler takes
    // it.
    v->next = v->previous = v;
    v->frequency = 22050.0f;
    v->volume = 1.0f;
    v->nearDistance = 1.0f;
    v->farDistance = 10000.0f;
    v->priority = 0.5f;
    v->priorityWeight = 0.5f;
    return VxaVoiceSchedAddVoice(v);
}

// Brings a playing voice up to date: bound hardware is asked whether it still plays, and an
// unbound voice is moved on by the clock. The scheduler is then told to rerank the voice or to
// stop it.
int StartExecute(VxaObj* obj) {
    VxaSoundVoice* v = V(obj);
    if (!v->playing) {
        // A stopped voice must lose the mark too, or a frequency set while it was silent would go
        // on blocking the rates of waves set in later frames.
        v->frequencyForced = 0;
        return 1;
    }
    if (v->hardware) {
        int ok = 0;
        // A zero answer is taken as the end of the sound, and the position returns to 0 so that
        // the next play does not begin at the old one.
        v->playing = VxaObjHandleGetParamInt32(v->hardware, kVxaVoice3DPlay, 0, &ok) ? 1 : 0;
        if (v->playing) {
            VxaVoiceSchedSetState(v, kVxaSchedRerank);
        } else {
            v->playPosition = 0;
            VxaVoiceSchedSetState(v, kVxaSchedStop);
        }
    } else {
        // The clock counts milliseconds, so at 22050 Hz a step of 20 ms adds 20 * 22050 / 1000 =
        // 441 samples. The unsigned difference stays right when the 32-bit count wraps.
        const uint32_t now = uint32_t(_vxaGvoiceClock);
        const double samples = double(now - v->startTime) * v->frequency / 1000.0;
        // A negative frequency gives a negative product, whose conversion to unsigned is
        // undefined, so it counts as no progress.
        v->playPosition += samples > 0 ? uint32_t(samples) : 0;
        const uint32_t length = _vxaSoundVoiceWaveLength(v->wave);
        // A looping voice past the end keeps the remainder: position 2300 in a wave of 1000
        // samples becomes 300. With no wave the length is 0, so the voice stops here on its first
        // pass without hardware.
        if (v->playPosition < length) {
            VxaVoiceSchedSetState(v, kVxaSchedRerank);
        } else if (v->loop && length) {
            // A wave of no length cannot loop: it ends like any other.
            v->playPosition %= length;
            VxaVoiceSchedSetState(v, kVxaSchedRerank);
        } else {
            v->playing = 0;
            v->playPosition = 0;
            VxaVoiceSchedSetState(v, kVxaSchedStop);
        }
        // The next pass measures from here; otherwise time already counted would be added again.
        v->startTime = now;
    }
    v->frequencyForced = 0;
    return 1;
}

// The voice is a node in the scheduler's list, so it must be taken out before its memory goes.
void SoundVoiceDestroy(VxaObj* obj, VxaObjFreeFn, void*) { VxaVoiceSchedRemove(V(obj)); }

// Positions 0 and 1 are the voice's own and the 3D voice's follow, shifted by 2: frequency, 4
// there, arrives here as 6. An unknown index returns null and changes nothing.
VxaObj* SoundVoiceSetInput(VxaObj* o, uint32_t index, void* p) {
    switch (index) {
    case 0: VxaSoundVoiceSetPriority(o, VxaParamIn<float>(p)); break;
    case 1: VxaSoundVoiceSetPriorityWeight(o, VxaParamIn<float>(p)); break;
    case kOwnParams + kVxaVoice3DPosition: {
        const auto vector = VxaParamIn<VxV3d>(p);
        VxaSoundVoiceSetPosition(o, &vector);
        break;
    }
    case kOwnParams + kVxaVoice3DVelocity: {
        const auto vector = VxaParamIn<VxV3d>(p);
        VxaSoundVoiceSetVelocity(o, &vector);
        break;
    }
    case kOwnParams + kVxaVoice3DNear: VxaSoundVoiceSetNear(o, VxaParamIn<float>(p)); break;
    case kOwnParams + kVxaVoice3DFar: VxaSoundVoiceSetFar(o, VxaParamIn<float>(p)); break;
    case kOwnParams + kVxaVoice3DFrequency:
        // The parameter, unlike the direct call, does not force the rate.
        SetReal(o, &VxaSoundVoice::frequency, kVxaVoice3DFrequency, VxaParamIn<float>(p));
        break;
    case kOwnParams + kVxaVoice3DVolume: VxaSoundVoiceSetVolume(o, VxaParamIn<float>(p)); break;
    case kOwnParams + kVxaVoice3DPlay: VxaSoundVoicePlay(o, VxaParamIn<int32_t>(p)); break;
    case kOwnParams + kVxaVoice3DStartOffset:
        VxaSoundVoiceSetStartOffset(o, uint32_t(VxaParamIn<int32_t>(p)));
        break;
    case kOwnParams + kVxaVoice3DLoop: VxaSoundVoiceSetLoop(o, VxaParamIn<int32_t>(p)); break;
    // A wave travels as the pointer itself, so p is not read through, and a null p takes the wave
    // away.
    case kOwnParams + kVxaVoice3DWave: VxaSoundVoiceSetWave(o, static_cast<VxaWave*>(p)); break;
    case kOwnParams + kVxaVoice3DPan: VxaSoundVoiceSetPan(o, VxaParamIn<float>(p)); break;
    default: return nullptr;
    }
    return o;
}

// Answers from the record, except that the play position may be fetched from the hardware. The
// play state is therefore the one StartExecute last refreshed, or a later play call set.
VxaObj* SoundVoiceGetOutput(VxaObj* o, uint32_t index, void* p) {
    const VxaSoundVoice* v = V(o);
    switch (index) {
    case 0: VxaParamOut(p, v->priority); break;
    case 1: VxaParamOut(p, v->priorityWeight); break;
    case kOwnParams + kVxaVoice3DPosition: VxaParamOut(p, v->position); break;
    case kOwnParams + kVxaVoice3DVelocity: VxaParamOut(p, v->velocity); break;
    case kOwnParams + kVxaVoice3DNear: VxaParamOut(p, v->nearDistance); break;
    case kOwnParams + kVxaVoice3DFar: VxaParamOut(p, v->farDistance); break;
    case kOwnParams + kVxaVoice3DFrequency: VxaParamOut(p, v->frequency); break;
    case kOwnParams + kVxaVoice3DVolume: VxaParamOut(p, v->volume); break;
    case kOwnParams + kVxaVoice3DPlay: VxaParamOut(p, int32_t(v->playing)); break;
    case kOwnParams + kVxaVoice3DStartOffset: VxaParamOut(p, VxaSoundVoiceGetPlayPosition(o)); break;
    case kOwnParams + kVxaVoice3DLoop: VxaParamOut(p, int32_t(v->loop)); break;
    case kOwnParams + kVxaVoice3DWave: VxaParamOut(p, v->wave); break;
    case kOwnParams + kVxaVoice3DPan: VxaParamOut(p, v->pan); break;
    case kOwnParams + kVxaVoice3DIs2D: VxaParamOut(p, int32_t(0)); break;
    default: return nullptr;
    }
    return o;
}

VxaEEParamName gSoundVoiceInputNames[kSoundVoiceInputs], gSoundVoiceOutputNames[kSoundVoiceOutputs];
// Keeps the order the two accessors switch on: entry 2 is the voice's entry 0, and input 12 its
// entry 10. It must run before a definition is made, because the tables below only point at these
// arrays.
void SoundVoiceFillNames() {
    gSoundVoiceInputNames[0] = {&vxaSOUNDVOICEIDI_PRIORITY, "vxaSOUNDVOICEIDI_PRIORITY", &vxaPARAMTYPE_REAL};
    gSoundVoiceInputNames[1] = {&vxaSOUNDVOICEIDI_PRIORITYWEIGHT, "vxaSOUNDVOICEIDI_PRIORITYWEIGHT",
                                &vxaPARAMTYPE_REAL};
    gSoundVoiceOutputNames[0] = {&vxaSOUNDVOICEIDO_PRIORITY, "vxaSOUNDVOICEIDO_PRIORITY", &vxaPARAMTYPE_REAL};
    gSoundVoiceOutputNames[1] = {&vxaSOUNDVOICEIDO_PRIORITYWEIGHT, "vxaSOUNDVOICEIDO_PRIORITYWEIGHT",
                                 &vxaPARAMTYPE_REAL};
    for (uint32_t i = kOwnParams; i < kSoundVoiceInputs; ++i)
        gSoundVoiceInputNames[i] = kVxaVoiceInputNames[i - kOwnParams];
    for (uint32_t i = kOwnParams; i < kSoundVoiceOutputs; ++i)
        gSoundVoiceOutputNames[i] = kVxaVoiceOutputNames[i - kOwnParams];
}
VxaParamDesc gSoundVoiceInputs[kSoundVoiceInputs], gSoundVoiceOutputs[kSoundVoiceOutputs];
VxaIntParamDesc gSoundVoiceIntInputs[kSoundVoiceInputs], gSoundVoiceIntOutputs[kSoundVoiceOutputs];
const VxaEEParamTable kSoundVoiceInputTable{gSoundVoiceInputNames, kSoundVoiceInputs, &SoundVoiceSetInput,
                                            gSoundVoiceInputs, gSoundVoiceIntInputs};
const VxaEEParamTable kSoundVoiceOutputTable{gSoundVoiceOutputNames, kSoundVoiceOutputs, &SoundVoiceGetOutput,
                                             gSoundVoiceOutputs, gSoundVoiceIntOutputs};

void SoundVoiceForgetDef(VxaObjDef*) { soundVoiceDef = nullptr; }
void SoundVoiceForgetInterface(VxaObjInterfaceDef*) { soundVoiceInterface = nullptr; }

}  // namespace

int VxaOutputInterfaceRegister() {
    // The output's parameters without its reverb settings record.
    return Register<outputSlot>(&vxaOUTPUTINTERFACEID, kVxaEEOutputInputNames + 1, kVxaEEOutputInputs - 1,
                                kVxaEEOutputOutputNames + 1, kVxaEEOutputOutputs - 1);
}
int VxaOutputInterfaceUnregister() { return Unregister<outputSlot>(); }
int VxaVoice2DInterfaceRegister() {
    // Starting at the frequency's name makes position 0 of this interface the same parameter as
    // position 4 of the 3D one.
    return Register<voice2DSlot>(&vxaVOICE2DINTERFACEID, kVxaVoiceInputNames + k2DFirst,
                                 kVxaVoiceInputs - 1 - k2DFirst, kVxaVoiceOutputNames + k2DFirst,
                                 kVxaVoiceOutputs - 1 - k2DFirst);
}
int VxaVoice2DInterfaceUnregister() { return Unregister<voice2DSlot>(); }
int VxaVoice3DInterfaceRegister() {
    return Register<voice3DSlot>(&vxaVOICE3DINTERFACEID, kVxaVoiceInputNames, kVxaVoiceInputs - 1,
                                 kVxaVoiceOutputNames, kVxaVoiceOutputs - 1);
}
int VxaVoice3DInterfaceUnregister() { return Unregister<voice3DSlot>(); }
VxaObjInterfaceDef* VxaOutputInterface() { return outputSlot.def; }
VxaObjInterfaceDef* VxaVoice2DInterface() { return voice2DSlot.def; }
VxaObjInterfaceDef* VxaVoice3DInterface() { return voice3DSlot.def; }

VxaObjInterfaceDef* VxaSoundVoiceInterfaceCreate() {
    if (soundVoiceInterface) return soundVoiceInterface;
    SoundVoiceFillNames();
    soundVoiceInterface = _vxaEEInterfaceCreate(&VxaSoundVoiceInterface, &vxaSOUNDVOICEINTERFACEID,
                                                kSoundVoiceInputTable, kSoundVoiceOutputTable);
    if (soundVoiceInterface)
        VxaObjInterfaceDefSetDestroyCallback(soundVoiceInterface, &SoundVoiceForgetInterface);
    return soundVoiceInterface;
}

void VxaSoundVoiceInterfaceDestroy() {
    if (soundVoiceInterface) VxaObjInterfaceDefDestroy(soundVoiceInterface);
    soundVoiceInterface = nullptr;
}

// The interface is made first because the finished class is attached to it. If the class cannot be
// made the interface is destroyed again, so a failed call leaves neither behind.
int VxaSoundVoiceRegister() {
    if (soundVoiceDef) return 1;
    VxaObjInterfaceDef* iface = VxaSoundVoiceInterfaceCreate();
    if (!iface) return 0;
    soundVoiceDef = _vxaEEClassCreateWithParams(
        {nullptr, &vxaSOUNDVOICEID, "VxaSoundVoice", VxaInstanceLayout(sizeof(VxaSoundVoice), 4), 1, 0,
         &SoundVoiceCreate, nullptr, &SoundVoiceDestroy, nullptr},
        kSoundVoiceInputTable, kSoundVoiceOutputTable);
    if (!soundVoiceDef) {
        VxaSoundVoiceInterfaceDestroy();
        return 0;
    }
    soundVoiceDef->defDestroy = &SoundVoiceForgetDef;
    // Without this hook, unbound voices would not advance and the end of a sound on hardware would
    // go unnoticed here.
    soundVoiceDef->startExecute = &StartExecute;
    VxaObjDefSetInterface(soundVoiceDef, iface);
    return 1;
}

// The class refers to the interface, so it is destroyed first.
int VxaSoundVoiceUnregister() {
    if (soundVoiceDef) VxaObjDefDestroy(soundVoiceDef);
    soundVoiceDef = nullptr;
    VxaSoundVoiceInterfaceDestroy();
    return 1;
}

VxaObjDef* VxaSoundVoiceDef() { return soundVoiceDef; }

VxaObj* VxaSoundVoiceCreate() {
    return soundVoiceDef ? VxaObjCreate(soundVoiceDef, nullptr, 0, nullptr, nullptr, nullptr) : nullptr;
}

VxaObjHandle* VxaSoundVoiceCreateHandle(VxaObjInterfaceDef* interfaceDef, VxaObjHandleOptions* options) {
    if (!soundVoiceDef) return nullptr;
    return VxaObjHandleCreateUsingInterface(soundVoiceDef, nullptr, nullptr, interfaceDef, options);
}

void VxaSoundVoiceDestroy(VxaObj* voice) {
    if (voice) VxaObjDestroy(voice, nullptr, nullptr);
}

VxaSoundVoice* VxaSoundVoiceOf(VxaObj* voice) { return V(voice); }

// Priority and weight are only stored, as the 3D voice interface has no position to pass them on
// to.
void VxaSoundVoiceSetPriority(VxaObj* o, float priority) { V(o)->priority = priority; }
void VxaSoundVoiceSetPriorityWeight(VxaObj* o, float weight) { V(o)->priorityWeight = weight; }
void VxaSoundVoiceSetPosition(VxaObj* o, const VxV3d* position) {
    SetVector(o, &VxaSoundVoice::position, kVxaVoice3DPosition, position);
}
void VxaSoundVoiceSetVelocity(VxaObj* o, const VxV3d* velocity) {
    SetVector(o, &VxaSoundVoice::velocity, kVxaVoice3DVelocity, velocity);
}
void VxaSoundVoiceSetNear(VxaObj* o, float distance) {
    SetReal(o, &VxaSoundVoice::nearDistance, kVxaVoice3DNear, distance);
}
void VxaSoundVoiceSetFar(VxaObj* o, float distance) {
    SetReal(o, &VxaSoundVoice::farDistance, kVxaVoice3DFar, distance);
}
void VxaSoundVoiceSetFrequency(VxaObj* o, float hz) {
    // Protects the rate from a wave set later in the frame: 44100 set here stays although the wave
    // says 22050, until StartExecute clears the mark.
    V(o)->frequencyForced = 1;
    SetReal(o, &VxaSoundVoice::frequency, kVxaVoice3DFrequency, hz);
}
void VxaSoundVoiceSetVolume(VxaObj* o, float volume) {
    SetReal(o, &VxaSoundVoice::volume, kVxaVoice3DVolume, volume);
}
// Neither branch itself changes playPosition, which lets a start offset be set ahead of the play
// call.
void VxaSoundVoicePlay(VxaObj* o, int play) {
    VxaSoundVoice* v = V(o);
    if (play) {
        v->playing = 1;
        VxaVoiceSchedSetState(v, kVxaSchedStart);
        v->startTime = uint32_t(_vxaGvoiceClock);
    } else {
        v->playing = 0;
        VxaVoiceSchedSetState(v, kVxaSchedStop);
    }
}
int VxaSoundVoiceIsPlaying(VxaObj* o) { return int(V(o)->playing); }
void VxaSoundVoiceSetStartOffset(VxaObj* o, uint32_t samples) {
    VxaSoundVoice* v = V(o);
    v->playPosition = samples;
    PassOn(v, &VxaObjHandleSetParamUInt32, kVxaVoice3DStartOffset, samples);
}
// A successful query is also stored, so the position is still known if the voice loses its
// hardware. A failed one leaves the last known position as the answer.
uint32_t VxaSoundVoiceGetPlayPosition(VxaObj* o) {
    VxaSoundVoice* v = V(o);
    if (v->hardware && v->playing) {
        int ok = 0;
        const uint32_t position = VxaObjHandleGetParamUInt32(v->hardware, kVxaVoice3DStartOffset, 0, &ok);
        if (ok) v->playPosition = position;
    }
    return v->playPosition;
}
void VxaSoundVoiceSetLoop(VxaObj* o, int loop) {
    VxaSoundVoice* v = V(o);
    v->loop = loop ? 1 : 0;
    PassOn(v, &VxaObjHandleSetParamInt32, kVxaVoice3DLoop, int32_t(v->loop));
}
void VxaSoundVoiceSetWave(VxaObj* o, VxaWave* wave) {
    VxaSoundVoice* v = V(o);
    v->wave = wave;
    // A null wave has no rate to read, so the old frequency stays, and the null is still passed on
    // below.
    if (wave && !v->frequencyForced) v->frequency = float(wave->platform.rate);
    PassOn(v, &VxaObjHandleSetParamPointer, kVxaVoice3DWave, static_cast<void*>(wave));
}
void VxaSoundVoiceSetPan(VxaObj* o, float pan) { SetReal(o, &VxaSoundVoice::pan, kVxaVoice3DPan, pan); }

// Counts whole frames, so trailing bytes short of a frame add nothing. If a frame has 16 bytes and
// 28 samples, 1600 bytes give 100 * 28 = 2800 samples for one channel, or 1400 each for two. A
// null wave or a frame size of 0 gives 0.
uint32_t _vxaSoundVoiceWaveLength(const VxaWave* wave) {
    if (!wave) return 0;
    const VxaWaveFormat& f = wave->platform;
    const uint32_t frameBytes = VxaWaveFormatGetFrameSize(&f);
    // A channel count of 0 is treated as mono, which also keeps the division below from dividing
    // by zero.
    const uint32_t channels = f.channels ? f.channels : 1;
    if (!frameBytes) return 0;
    return uint32_t(uint64_t(f.dataSize / frameBytes) * VxaWaveFormatGetSamplesPerAudioFrame(&f) / channels);
}

}  // namespace ee
