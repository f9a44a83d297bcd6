// The EE's hardware voice object.
#include "vxa_voice_ee.h"

#include <cmath>
#include <cstring>

#include "base/align.h"
#include "vxa_listener_ee.h"
#include "vxa_objmodel_ee.h"
#include "vxa_output_ee.h"
#include "vxa_spu2mem_ee.h"
#include "vxa_util_ee.h"
#include "vxa_wave_ee.h"

namespace ee {

namespace {

// A wave kept in SPU2 memory by the SPU2 wave storage.
int DescribeStoredWave(const void* p, VxaEEVoiceWaveInfo* info) {
    const auto* w = static_cast<const VxaWave*>(p);
    if (w->words[kVxaWaveStorageMode] != kVxaStoreSPU2) return 0;
    *info = VxaEEVoiceWaveInfo{VxaSPU2MemGetAddress(w->words[kVxaWaveStorage]), w->platform.rate, w->flags,
                               VxaSPU2WaveGetSampleLength(w)};
    return 1;
}

}  // namespace

// Slot 0 of the full table belongs to the loop offset, added by VoiceFillNames, so entry n here
// becomes index n + 1 and the order must agree with the cases of VoiceSetInput.
const VxaEEParamName kVxaVoiceInputNames[kVxaVoiceInputs - 1] = {
    {&vxaVOICEIDI_POSITION, "vxaVOICEIDI_POSITION", &vxaPARAMTYPE_VXV3D},
    {&vxaVOICEIDI_VELOCITY, "vxaVOICEIDI_VELOCITY", &vxaPARAMTYPE_VXV3D},
    {&vxaVOICEIDI_NEAR, "vxaVOICEIDI_NEAR", &vxaPARAMTYPE_REAL},
    {&vxaVOICEIDI_FAR, "vxaVOICEIDI_FAR", &vxaPARAMTYPE_REAL},
    {&vxaVOICEIDI_FREQ, "vxaVOICEIDI_FREQ", &vxaPARAMTYPE_REAL},
    {&vxaVOICEIDI_VOLUME, "vxaVOICEIDI_VOLUME", &vxaPARAMTYPE_REAL},
    {&vxaVOICEIDI_PLAY, "vxaVOICEIDI_PLAY", &vxaPARAMTYPE_VXBOOL},
    {&vxaVOICEIDI_STARTOFFSET, "vxaVOICEIDI_STARTOFFSET", &vxaPARAMTYPE_UINT32},
    {&vxaVOICEIDI_LOOP, "vxaVOICEIDI_LOOP", &vxaPARAMTYPE_VXBOOL},
    {&vxaVOICEIDI_WAVE, "vxaVOICEIDI_WAVE", &vxaPARAMTYPE_POINTER},
    {&vxaVOICEIDI_PAN, "vxaVOICEIDI_PAN", &vxaPARAMTYPE_REAL},
};
const VxaEEParamName kVxaVoiceOutputNames[kVxaVoiceOutputs - 1] = {
    {&vxaVOICEIDO_POSITION, "vxaVOICEIDO_POSITION", &vxaPARAMTYPE_VXV3D},
    {&vxaVOICEIDO_VELOCITY, "vxaVOICEIDO_VELOCITY", &vxaPARAMTYPE_VXV3D},
    {&vxaVOICEIDO_NEAR, "vxaVOICEIDO_NEAR", &vxaPARAMTYPE_REAL},
    {&vxaVOICEIDO_FAR, "vxaVOICEIDO_FAR", &vxaPARAMTYPE_REAL},
    {&vxaVOICEIDO_FREQ, "vxaVOICEIDO_FREQ", &vxaPARAMTYPE_REAL},
    {&vxaVOICEIDO_VOLUME, "vxaVOICEIDO_VOLUME", &vxaPARAMTYPE_REAL},
    {&vxaVOICEIDO_PLAYING, "vxaVOICEIDO_PLAYING", &vxaPARAMTYPE_VXBOOL},
    {&vxaVOICEIDO_PLAYPOS, "vxaVOICEIDO_PLAYPOS", &vxaPARAMTYPE_UINT32},
    {&vxaVOICEIDO_LOOP, "vxaVOICEIDO_LOOP", &vxaPARAMTYPE_VXBOOL},
    {&vxaVOICEIDO_WAVE, "vxaVOICEIDO_WAVE", &vxaPARAMTYPE_POINTER},
    {&vxaVOICEIDO_PAN, "vxaVOICEIDO_PAN", &vxaPARAMTYPE_REAL},
    {&vxaVOICEIDO_IS2D, "vxaVOICEIDO_IS2D", &vxaPARAMTYPE_VXBOOL},
};

// A replaceable hook, called by Describe; when it is null or fills nothing, the zeroed record
// stands and the wave counts as a 2D one without data.
int (*_vxaEEVoiceDescribeWave)(const void* wave, VxaEEVoiceWaveInfo* info) = &DescribeStoredWave;

namespace {

constexpr float kDefaultRate = 22050.0f;
constexpr uint32_t kPanInvert = kVxaEERecordInvertRight | kVxaEERecordInvertLeft;
constexpr uint32_t kTwoVoiceApart = 0x80;      // bytes between the two voices' data
constexpr uint32_t kTwoVoiceLead = 128;        // samples
// One more than kTwoVoiceOffsetRoom, so a wave this long still has 141 - 140 = 1 and the unsigned
// subtraction in CopyToSecond cannot wrap.
constexpr uint32_t kTwoVoiceShortest = 141;    // samples
constexpr uint32_t kTwoVoiceOffsetRoom = 140;  // samples
constexpr uint32_t kTwoVoiceStopBefore = 28;   // samples

VxaObjDef* voiceDef = nullptr;

// A quarter cosine in 256 steps, from 1 at entry 0 to 0 at entry 255. Reading it at i and 255 - i
// gives two gains whose squares add up to about 1, so a pan keeps its power.
struct PanCosTable {
    float entry[256];
    PanCosTable() {
        for (int i = 0; i < 256; ++i) entry[i] = float(std::round(std::cos(i * M_PI / 510.0) * 1e6) / 1e6);
    }
};
const PanCosTable kCos;

float T(int i) { return kCos.entry[i < 0 ? 0 : i > 255 ? 255 : i]; }

// One half of a volume word: value x 32767 truncated, kept inside 16 bits
// so that a volume below 0 or above 1 cannot reach the other half.
uint32_t Half(float gain) {
    // 0.5 gives 16383, 0x3FFF; -0.5 gives 0xC001, a negative volume that plays the side in
    // opposite phase.
    float x = std::trunc(gain * 32767.0f);
    if (!(x > -32767.0f)) x = -32767.0f;  // NaN too
    if (x > 32767.0f) x = 32767.0f;
    return uint32_t(int32_t(x)) & 0xffff;
}
uint32_t Word(float left, float right) { return Half(left) << 16 | Half(right); }

VxaEEOutputData* OutputOf(const VxaEEVoice* v) { return static_cast<VxaEEOutputData*>(v->output->data); }
int SpeakerConfig(const VxaEEVoice* v) { return OutputOf(v)->state.speakerConfig; }

// Builds the record's volume word from the current pan mode. A two-voice pan is left alone here,
// since TwoVoiceVolumes writes both records itself.
void VolumeWord(VxaEEVoice* v) {
    const float base = v->volume * v->distanceGain;
    if (v->panMode == kVxaEEPanSurround) {
        v->record->volume = Word(v->leftGain * base, v->rightGain * base);
    } else if (v->panMode == kVxaEEPanPlain) {
        float s = v->is3D ? v->pan3D : v->pan;
        const int config = SpeakerConfig(v);
        if (config == 2) s = 0.5f;
        // Draws the pan towards the middle: 0 becomes 0.1 and 1 becomes 0.9.
        if (config == 3) s = (s - 0.5f) * 0.8f + 0.5f;
        // Keeps both square-root arguments from going negative, which _vxaApproxSqrt cannot take.
        s = s < 0 ? 0 : s > 1 ? 1 : s;
        // Square roots keep the summed power level across the pan. At s = 0.5 and base 1 both
        // roots are 0.70703, so each half is 23167 and the word 0x5A7F5A7F.
        v->record->volume = Word(_vxaApproxSqrt(1.0f - s) * base, _vxaApproxSqrt(s) * base);
    }
}

uint32_t Rate(const VxaEEVoice* v) {
    const float r = v->frequency * v->doppler;
    // Zero, negative and NaN rates give 0, as converting a negative float to unsigned is
    // undefined.
    return r > 0 ? uint32_t(r) : 0;
}

// Keeps the two channels in opposite phase while f is 128 or more and in equal phase below that.
// Just the quieter side's flag is changed, where a jump is less audible; the louder side's flag is
// read to choose the value. From no flags with left quieter, f = 200 sets the left flag; if right
// is the quieter one at f = 50, its flag is set too and both sides are inverted alike.
void PhaseState(VxaEEVoice* v, int f, int before) {
    uint32_t& flags = v->record->flags;
    const bool leftQuieter = v->leftGain < v->rightGain;
    if (f >= 128) {
        if (leftQuieter) {
            if (flags & kVxaEERecordInvertRight)
                flags &= ~kVxaEERecordInvertLeft;
            else
                flags |= kVxaEERecordInvertLeft;
        } else {
            if (flags & kVxaEERecordInvertLeft)
                flags &= ~kVxaEERecordInvertRight;
            else
                flags |= kVxaEERecordInvertRight;
        }
    } else if (before >= 128 || (flags & kPanInvert)) {
        if (leftQuieter) {
            if (flags & kVxaEERecordInvertRight)
                flags |= kVxaEERecordInvertLeft;
            else
                flags &= ~kVxaEERecordInvertLeft;
        } else {
            if (flags & kVxaEERecordInvertLeft)
                flags |= kVxaEERecordInvertRight;
            else
                flags &= ~kVxaEERecordInvertRight;
        }
    }
}

// Spreads one source over two voices: the first fades out with T(f) while the second fades in with
// T(255 - f).
void TwoVoiceVolumes(VxaEEVoice* v, int p, int f) {
    const float base = v->volume * v->distanceGain;
    // The second voice uses a narrower pan: pan3D 0, 0.5 and 1 give 83, 127 and 171.
    const int p2 = int((v->pan3D * 0.34776f + 0.32612f) * 255.0f);
    const float left = T(p) * T(f), right = T(255 - p) * T(f);
    // The negative right gain sets the second voice's channels in opposite phase.
    const float rearLeft = T(p2) * T(255 - f), rearRight = -T(255 - p2) * T(255 - f);
    v->record->frequency = v->second->frequency = Rate(v);
    v->record->volume = Word(left * base, right * base);
    v->second->volume = Word(rearLeft * base, rearRight * base);
}

void CopyToSecond(VxaEEVoice* v, uint32_t samples) {
    VxaVoiceSPU2Status& a = *v->record;
    VxaVoiceSPU2Status& b = *v->second;
    b.state = a.state;
    b.frequency = a.frequency;
    b.volume = a.volume;
    b.flags = a.flags;
    // Too short for the lead: both voices then play from the same place.
    if (samples < kTwoVoiceShortest) {
        b.start = a.start;
        b.loop = a.loop;
        b.position = a.position;
        b.offset = a.offset;
        return;
    }
    b.start = a.start + kTwoVoiceApart;
    b.loop = a.loop + kTwoVoiceApart;
    // The limit changes the first record as well. With 1000 samples an offset of 950 becomes 860
    // for the first voice and 988 for the second, still inside the wave.
    if (a.offset > samples - kTwoVoiceOffsetRoom) a.offset = samples - kTwoVoiceOffsetRoom;
    b.offset = a.offset + kTwoVoiceLead;
    b.position = a.position + kTwoVoiceLead;
    // For 1000 samples and a position of 900, 1028 is past the end: a looping voice wraps to 28,
    // one without a loop is put at 972.
    if (b.position >= samples)
        b.position = (a.flags & kVxaEERecordLoop) ? a.position + kTwoVoiceLead - samples
                                                  : samples - kTwoVoiceStopBefore;
}

VxaEEVoiceWaveInfo Describe(const void* wave) {
    VxaEEVoiceWaveInfo info{};
    if (wave && _vxaEEVoiceDescribeWave) _vxaEEVoiceDescribeWave(wave, &info);
    return info;
}

void NewWave(VxaEEVoice* v) {
    VxaVoiceSPU2Status& r = *v->record;
    const VxaEEVoiceWaveInfo info = Describe(v->wave);
    // The loop point goes back to the start of the wave, so VxaEEVoiceSetLoopOffset has effect on
    // a new wave after the update that takes it.
    r.start = r.loop = info.spu2Address;
    // An offset set since the last update belongs to the new wave and is kept.
    if (!(v->dirty & kVxaEEVoiceStartOffsetSet)) r.offset = 0;
    r.position = 0;
    // A frequency set since the last update wins over the wave's rate, whichever of the two calls
    // came first.
    if (!(v->dirty & kVxaEEVoiceRateDirty)) {
        v->frequency = float(info.sampleRate);
        v->dirty |= kVxaEEVoiceRateDirty;
    }
    v->doppler = 1.0f;
    v->distanceGain = 1.0f;
    v->pan3D = 0.5f;
    v->is3D = (info.flags & kVxaEEWavePositional) ? 1 : 0;
    if (!v->is3D) {
        v->nearDistance = 1.0f;
        v->farDistance = 10000.0f;
        v->leftGain = v->rightGain = 1.0f;
        v->panMode = kVxaEEPanPlain;
        // These bits are read further on in the same update, which then writes the record's rate
        // and volume.
        v->dirty |= kVxaEEVoiceRateDirty | kVxaEEVoiceVolumeDirty;
        if (!(v->dirty & kVxaEEVoicePanDirty)) {
            v->pan = 0.5f;
            v->dirty |= kVxaEEVoicePanDirty;
        }
    } else if (SpeakerConfig(v) < 4 || !v->surround) {
        // Too few speakers or no surround flag: the listener's pan goes out as plain left and
        // right.
        v->panMode = kVxaEEPanPlain;
    } else if ((v->surround & kVxaEEVoiceSecond) && v->second) {
        // Two voices need the flag and a second record; if one is lacking, the last branch makes
        // surround on one voice by inverting a channel.
        v->panMode = kVxaEEPanTwoVoice;
        v->second->flags &= ~kPanInvert;
    } else {
        v->panMode = kVxaEEPanSurround;
    }
    r.flags &= ~kPanInvert;
}

int VoiceCreate(VxaObj* obj, VxaObj* parent, void* params, VxaObjAllocFn, void*) {
    VxaEEVoice* v = VxaEEVoiceOf(obj);
    *v = VxaEEVoice{};
    if (!parent) return 0;
    v->output = parent;
    // params points to one flag word, the size given in VoiceClass; null takes the defaults.
    v->flags = params ? *static_cast<const uint32_t*>(params) : kVxaEEVoiceDefaultFlags;
    // Provides the SPU2 record that the lines below write, so a failure must end the creation
    // here.
    if (!_vxaEEVoiceAlloc(v)) return 0;
    v->surround = v->flags & kVxaEEVoiceSurround;
    v->leftGain = v->rightGain = 1.0f;
    v->frequency = kDefaultRate;
    v->volume = 1.0f;
    v->pan = 0.5f;
    v->doppler = v->distanceGain = 1.0f;
    v->pan3D = 0.5f;
    v->nearDistance = 1.0f;
    v->farDistance = 10000.0f;
    *v->record = VxaVoiceSPU2Status{kVxaVoiceFreeState, 0, 0, uint32_t(kDefaultRate), 0x40004000, 0, 0, 0};
    return 1;
}

int VoiceFinishExecute(VxaObj* obj) {
    _vxaEEVoiceUpdate(VxaEEVoiceOf(obj));
    return 1;
}

void VoiceDestroy(VxaObj* obj, VxaObjFreeFn, void*) { _vxaEEVoiceFree(VxaEEVoiceOf(obj)); }

void VoiceDefaultParams(VxaObj*, void* buffer) { *static_cast<uint32_t*>(buffer) = kVxaEEVoiceDefaultFlags; }

}  // namespace

float _vxaEEPanCos(int i) { return T(i); }

// Brings the record up to date in two steps: first the changes marked in dirty, then, for a
// sounding 3D voice, a fresh look from the listener. Position, velocity and distances need no
// dirty bit because the second step reads them anew.
void _vxaEEVoiceUpdate(VxaEEVoice* v) {
    VxaVoiceSPU2Status& r = *v->record;
    if (v->dirty) {
        // First, because NewWave sets rate, volume and pan bits that the next tests read.
        if ((v->dirty & kVxaEEVoiceWaveDirty) && v->wave) NewWave(v);
        if (v->dirty & kVxaEEVoiceRateDirty) r.frequency = Rate(v);
        if (v->dirty & (kVxaEEVoiceVolumeDirty | kVxaEEVoicePanDirty)) VolumeWord(v);
        // Last, so the second record copies the finished rate and volume.
        if (v->panMode == kVxaEEPanTwoVoice && v->second) CopyToSecond(v, Describe(v->wave).samples);
        v->dirty = 0;
    }
    v->taken = 0;
    if (r.state == kVxaVoiceFreeState || r.state == kVxaVoiceStoppedState || !v->is3D) return;

    VxaObj* listenerObj = OutputOf(v)->listener;
    if (!listenerObj) return;  // nothing to hear it against
    const VxaListener* listener = static_cast<const VxaListener*>(listenerObj->data);
    const VxaEmitter emitter{v->position, v->velocity, v->nearDistance, v->farDistance};
    VxaListener3DResult heard{};
    heard.doppler = v->doppler;
    VxaListener3D(&listener, &emitter, &heard, kVxaListenerPanAsIs);
    v->distanceGain = heard.gain;
    v->doppler = heard.doppler;
    v->pan3D = heard.pan;
    const int p = int(v->pan3D * 255.0f), f = int(heard.frontBack * 255.0f);
    if (v->panMode == kVxaEEPanTwoVoice) {
        if (v->second) TwoVoiceVolumes(v, p, f);
        // Rate and volumes of both records are written by now, so no dirty bit is left for the
        // next update.
        return;
    }
    // Marks the rate for the next update, where the doppler found here reaches the record; the
    // volume goes out at once below.
    v->dirty |= kVxaEEVoiceRateDirty;
    if (v->panMode == kVxaEEPanSurround) {
        // Full at both ends and lowest in the middle: f = 0 and f = 255 give 1, f = 127 and 128
        // about 0.71. Front and back thus sound equally loud and differ by the phase PhaseState
        // sets.
        const float g = f < 128 ? T(f) : T(255 - f);
        v->leftGain = T(p) * g;
        v->rightGain = T(255 - p) * g;
        // Needs the two gains just computed, as it compares them.
        PhaseState(v, f, int(heard.frontBackBefore * 255.0f));
    }
    VolumeWord(v);
}

namespace {

// The parameters: each input through its direct call, each output a copy.
VxaObj* VoiceSetInput(VxaObj* o, uint32_t index, void* v) {
    switch (index) {
    case kVxaVoiceInLoopOffset: VxaEEVoiceSetLoopOffset(o, VxaParamIn<int32_t>(v)); break;
    case kVxaVoiceInPosition: {
        const auto vector = VxaParamIn<VxV3d>(v);
        VxaEEVoiceSetPosition(o, &vector);
        break;
    }
    case kVxaVoiceInVelocity: {
        const auto vector = VxaParamIn<VxV3d>(v);
        VxaEEVoiceSetVelocity(o, &vector);
        break;
    }
    case kVxaVoiceInNear: VxaEEVoiceSetNear(o, VxaParamIn<float>(v)); break;
    case kVxaVoiceInFar: VxaEEVoiceSetFar(o, VxaParamIn<float>(v)); break;
    case kVxaVoiceInFrequency: VxaEEVoiceSetFrequency(o, VxaParamIn<float>(v)); break;
    case kVxaVoiceInVolume: VxaEEVoiceSetVolume(o, VxaParamIn<float>(v)); break;
    case kVxaVoiceInPlay: VxaEEVoiceSetPlay(o, VxaParamIn<int32_t>(v)); break;
    case kVxaVoiceInStartOffset: VxaEEVoiceSetStartOffset(o, uint32_t(VxaParamIn<int32_t>(v))); break;
    case kVxaVoiceInLoop: VxaEEVoiceSetLoop(o, VxaParamIn<int32_t>(v)); break;
    case kVxaVoiceInWave: VxaEEVoiceSetWave(o, v); break;  // the pointer itself
    case kVxaVoiceInPan: VxaEEVoiceSetPan(o, VxaParamIn<float>(v)); break;
    default: return nullptr;
    }
    return o;
}
VxaObj* VoiceGetOutput(VxaObj* o, uint32_t index, void* v) {
    const VxaEEVoice* e = VxaEEVoiceOf(o);
    switch (index) {
    case kVxaVoiceOutLoopOffset: VxaParamOut(v, VxaEEVoiceGetLoopOffset(o)); break;
    case kVxaVoiceOutPosition: VxaParamOut(v, e->position); break;
    case kVxaVoiceOutVelocity: VxaParamOut(v, e->velocity); break;
    case kVxaVoiceOutNear: VxaParamOut(v, e->nearDistance); break;
    case kVxaVoiceOutFar: VxaParamOut(v, e->farDistance); break;
    case kVxaVoiceOutFrequency: VxaParamOut(v, e->frequency); break;
    case kVxaVoiceOutVolume: VxaParamOut(v, e->volume); break;
    case kVxaVoiceOutPlaying: VxaParamOut(v, int32_t(VxaEEVoiceIsPlaying(o))); break;
    case kVxaVoiceOutPlayPosition: VxaParamOut(v, VxaEEVoiceGetPlayPosition(o)); break;
    case kVxaVoiceOutLoop: VxaParamOut(v, int32_t(VxaEEVoiceGetLoop(o))); break;
    case kVxaVoiceOutWave: VxaParamOut(v, e->wave); break;
    case kVxaVoiceOutPan: VxaParamOut(v, e->pan); break;
    case kVxaVoiceOutIs2D: VxaParamOut(v, int32_t(VxaEEVoiceIs2D(o))); break;
    default: return nullptr;
    }
    return o;
}

// The whole table: the loop offset, then the parameters every voice has.
VxaEEParamName gVoiceInputNames[kVxaVoiceInputs], gVoiceOutputNames[kVxaVoiceOutputs];
void VoiceFillNames() {
    gVoiceInputNames[0] = {&vxaVOICEIDI_LOOPOFFSET, "vxaVOICEIDI_LOOPOFFSET", &vxaPARAMTYPE_INT32};
    gVoiceOutputNames[0] = {&vxaVOICEIDO_LOOPOFFSET, "vxaVOICEIDO_LOOPOFFSET", &vxaPARAMTYPE_INT32};
    for (uint32_t i = 1; i < kVxaVoiceInputs; ++i) gVoiceInputNames[i] = kVxaVoiceInputNames[i - 1];
    for (uint32_t i = 1; i < kVxaVoiceOutputs; ++i) gVoiceOutputNames[i] = kVxaVoiceOutputNames[i - 1];
}
VxaParamDesc gVoiceInputs[kVxaVoiceInputs], gVoiceOutputs[kVxaVoiceOutputs];
VxaIntParamDesc gVoiceIntInputs[kVxaVoiceInputs], gVoiceIntOutputs[kVxaVoiceOutputs];
const VxaEEParamTable kVoiceInputTable{gVoiceInputNames, kVxaVoiceInputs, &VoiceSetInput, gVoiceInputs,
                                       gVoiceIntInputs};
const VxaEEParamTable kVoiceOutputTable{gVoiceOutputNames, kVxaVoiceOutputs, &VoiceGetOutput, gVoiceOutputs,
                                        gVoiceIntOutputs};
VxaObjInterfaceDef gVoiceInterfaceRecord;
VxaObjInterfaceDef* voiceInterface = nullptr;

// The core's close destroys the class and the interface with everything else.
void VoiceForgetDef(VxaObjDef*) { voiceDef = nullptr; }
void VoiceForgetInterface(VxaObjInterfaceDef*) { voiceInterface = nullptr; }

// Asks for the output class at call time, so that class must be registered before this runs.
VxaEEClassDesc VoiceClass() {
    static constexpr VxaUUID kVoiceId{
        0x218f5715, 0x13c4, 0x4ab7, {0x81, 0x1f, 0x82, 0xfd, 0x59, 0xf9, 0xdc, 0x94}};
    return {VxaEEOutputDef(),
            &kVoiceId,
            "VxaEEVoice",
            VxaInstanceLayout(sizeof(VxaEEVoice), 4),
            8,
            sizeof(uint32_t),
            &VoiceCreate,
            &VoiceFinishExecute,
            &VoiceDestroy,
            &VoiceDefaultParams};
}

}  // namespace

int VxaEEVoiceRegister() {
    if (voiceDef) return 1;
    if (!VxaEEOutputDef()) return 0;
    voiceDef = _vxaEEClassCreate(VoiceClass());
    if (!voiceDef) return 0;
    // If the core destroys the class, this callback clears voiceDef, so no stale pointer stays and
    // a later call registers anew.
    voiceDef->defDestroy = &VoiceForgetDef;
    return 1;
}

int VxaEEVoiceRegisterUsingInterface() {
    // A class made by VxaEEVoiceRegister counts as present and gets no interface from this call.
    if (voiceDef) return 1;
    if (!VxaEEOutputDef()) return 0;
    // The interface outlives a class taken away with the output's.
    VoiceFillNames();
    voiceDef = _vxaEEClassCreateWithInterface(VoiceClass(), kVoiceInputTable, kVoiceOutputTable,
                                              &gVoiceInterfaceRecord, &vxaEEVOICEINTERFACEID, &voiceInterface,
                                              &VoiceForgetInterface, &VoiceForgetDef);
    return voiceDef ? 1 : 0;
}

VxaObjInterfaceDef* VxaEEVoiceInterface() { return voiceInterface; }

void VxaEEVoiceUnregister() {
    // The class goes before the interface it uses; VoiceForgetInterface clears voiceInterface, so
    // a second call finds nothing to destroy.
    if (voiceDef) VxaObjDefDestroy(voiceDef);
    voiceDef = nullptr;
    if (voiceInterface) VxaObjInterfaceDefDestroy(voiceInterface);
}

VxaObjHandle* VxaEEVoiceCreateHandle(VxaObjHandle* parent, uint32_t flags, VxaObjInterfaceDef* interfaceDef,
                                     VxaObjHandleOptions* options) {
    // Handles work through the interface, so the class must come from
    // VxaEEVoiceRegisterUsingInterface.
    if (!voiceDef || !voiceDef->interfaceData || !parent) return nullptr;
    return VxaObjHandleCreateUsingInterface(voiceDef, parent, &flags, interfaceDef, options);
}

VxaObjDef* VxaEEVoiceDef() { return voiceDef; }

VxaObj* VxaEEVoiceCreate(VxaObj* output, uint32_t flags) {
    if (!voiceDef || !output) return nullptr;
    return VxaObjCreate(voiceDef, output, 0, &flags, nullptr, nullptr);
}

void VxaEEVoiceDestroy(VxaObj* voice) {
    if (voice) VxaObjDestroy(voice, nullptr, nullptr);
}

VxaEEVoice* VxaEEVoiceOf(VxaObj* voice) { return static_cast<VxaEEVoice*>(voice->data); }

void VxaEEVoiceSetLoopOffset(VxaObj* voice, int32_t offset) {
    VxaVoiceSPU2Status& r = *VxaEEVoiceOf(voice)->record;
    // Counted in bytes from the wave's start and cut to a 16-byte SPU2 block: 100 becomes 96.
    r.loop = r.start + AlignDown(uint32_t(offset), 16u);
}
int32_t VxaEEVoiceGetLoopOffset(VxaObj* voice) {
    const VxaVoiceSPU2Status& r = *VxaEEVoiceOf(voice)->record;
    return int32_t(r.loop - r.start);
}
void VxaEEVoiceSetPosition(VxaObj* voice, const VxV3d* position) {
    VxaEEVoiceOf(voice)->position = *position;
}
void VxaEEVoiceSetVelocity(VxaObj* voice, const VxV3d* velocity) {
    VxaEEVoiceOf(voice)->velocity = *velocity;
}
void VxaEEVoiceSetNear(VxaObj* voice, float distance) { VxaEEVoiceOf(voice)->nearDistance = distance; }
void VxaEEVoiceSetFar(VxaObj* voice, float distance) { VxaEEVoiceOf(voice)->farDistance = distance; }
void VxaEEVoiceSetFrequency(VxaObj* voice, float hz) {
    VxaEEVoice* v = VxaEEVoiceOf(voice);
    v->frequency = hz;
    v->dirty |= kVxaEEVoiceRateDirty;
}
float VxaEEVoiceGetFrequency(VxaObj* voice) { return VxaEEVoiceOf(voice)->frequency; }
void VxaEEVoiceSetVolume(VxaObj* voice, float volume) {
    VxaEEVoice* v = VxaEEVoiceOf(voice);
    v->volume = volume;
    v->dirty |= kVxaEEVoiceVolumeDirty;
}
float VxaEEVoiceGetVolume(VxaObj* voice) { return VxaEEVoiceOf(voice)->volume; }
void VxaEEVoiceSetPlay(VxaObj* voice, int play) {
    // Goes to the record at once, without waiting for an update.
    VxaEEVoiceOf(voice)->record->state = play ? kVxaVoiceStartState : kVxaVoiceStoppedState;
}
int VxaEEVoiceIsPlaying(VxaObj* voice) {
    const uint32_t s = VxaEEVoiceOf(voice)->record->state;
    return s != kVxaVoiceFreeState && s != kVxaVoiceStoppedState;
}
void VxaEEVoiceSetStartOffset(VxaObj* voice, uint32_t samples) {
    VxaEEVoice* v = VxaEEVoiceOf(voice);
    v->record->offset = samples;
    v->dirty |= kVxaEEVoiceStartOffsetSet;
}
uint32_t VxaEEVoiceGetPlayPosition(VxaObj* voice) { return VxaEEVoiceOf(voice)->record->position; }
void VxaEEVoiceSetLoop(VxaObj* voice, int loop) {
    uint32_t& flags = VxaEEVoiceOf(voice)->record->flags;
    flags = loop ? flags | kVxaEERecordLoop : flags & ~kVxaEERecordLoop;
}
int VxaEEVoiceGetLoop(VxaObj* voice) {
    return (VxaEEVoiceOf(voice)->record->flags & kVxaEERecordLoop) ? 1 : 0;
}
void VxaEEVoiceSetWave(VxaObj* voice, const void* wave) {
    VxaEEVoice* v = VxaEEVoiceOf(voice);
    // Replacing a wave stops the voice, so play must be set after it; with no earlier wave the
    // state stands.
    if (v->wave) v->record->state = kVxaVoiceStoppedState;
    // The pointer is kept, not the data: updates describe the wave again through it, so it must
    // stay valid while set.
    v->wave = wave;
    // Set now so that VxaEEVoiceIs2D answers for the new wave before the next update.
    v->is3D = (Describe(wave).flags & kVxaEEWavePositional) ? 1 : 0;
    v->dirty |= kVxaEEVoiceWaveDirty;
}
const void* VxaEEVoiceGetWave(VxaObj* voice) { return VxaEEVoiceOf(voice)->wave; }
void VxaEEVoiceSetPan(VxaObj* voice, float pan) {
    VxaEEVoice* v = VxaEEVoiceOf(voice);
    // Maps -1..1 to the stored 0..1: -1 gives 0, 0 gives 0.5.
    v->pan = pan * 0.5f + 0.5f;
    v->dirty |= kVxaEEVoicePanDirty;
}
float VxaEEVoiceGetPan(VxaObj* voice) { return VxaEEVoiceOf(voice)->pan; }
int VxaEEVoiceIs2D(VxaObj* voice) { return VxaEEVoiceOf(voice)->is3D ? 0 : 1; }

}  // namespace ee
