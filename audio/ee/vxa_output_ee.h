// The EE's SPU2 output: the one object that stands for VXA's output on the
// IOP. Creating it opens the command link and the IOP's output, and sets up
// SPU2 memory; from then on the EE's voice objects write what each hardware
// voice is to do into its voice state block, and once a frame, when the IOP
// has answered the last one, the whole block goes to the IOP and the play
// positions and ends come back.
#pragma once
#include <cstdint>

#include "vxa_object.h"
#include "vxa_objmodel_ee.h"
#include "vxa_request_ee.h"
#include "vxa_voice_block.h"

namespace ee {

struct VxaEEVoice;

struct VxaReverbSettings {
    int32_t mode;
    int16_t depthLeft;
    int16_t depthRight;
    int32_t delay;
    int32_t feedback;
};
static_assert(sizeof(VxaReverbSettings) == 16);

// The twelve listener reverb properties in their usual order.
struct VxaI3DL2Reverb {
    int32_t room;  // millibels; -10000 is off
    int32_t roomHF;
    float roomRolloff;
    float decayTime;  // s
    float decayHFRatio;
    int32_t reflections;  // millibels
    float reflectionsDelay;
    int32_t reverb;
    float reverbDelay;
    float diffusion;  // %
    float density;    // %
    float hfReference;
};
static_assert(sizeof(VxaI3DL2Reverb) == 48);
extern const VxaI3DL2Reverb kVxaI3DL2Default;

struct VxaEEOutputParams {
    uint32_t voices;        // hardware voices to open (48)
    uint32_t effectsCore0;  // 1: core 0's effect area is kept
    uint32_t effectsCore1;
};

// A source of PCM input data: `callback` (frames, user data) gives the data
// of that many stereo 16-bit frames, or null.
struct VxaEEPCMSource {
    void* (*callback)(uint32_t frames, void* userData);
    uint32_t frames;
    void* userData;
};
// A direct source: `callback` (bytes, user data) gives that many bytes, or null.
using VxaEEPCMCallback = void* (*)(uint32_t bytes, void* userData);

struct VxaEEVoiceList {
    uint32_t count;
    VxaObjHandle** voices;
};

// The output's instance data: the voice state block first, 64-byte aligned.
struct alignas(64) VxaEEOutputData {
    VxaOutputSPU2Status state;   // what the EE's voices want
    VxaOutputSPU2Status sent;    // the copy on its way to the IOP
    VxaOutputSPU2Status status;  // the IOP's answer, written by DMA
    VxaEEOutputLink link;        // the request handler's user data
    uint32_t voiceCount;
    VxaObj* listener;
    VxaI3DL2Reverb i3dl2;
};
constexpr uint32_t kVxaEEOutputDataSize = 0x1400;
static_assert(sizeof(VxaEEOutputData) <= kVxaEEOutputDataSize);

// The class (a child of the library's root definition) and its objects;
// with its parameter tables and interface (RegisterUsingInterface), or
// without. Unregister removes either.
int VxaEEOutputRegister();
int VxaEEOutputRegisterUsingInterface();
void VxaEEOutputUnregister();
inline constexpr VxaUUID vxaEEOUTPUTINTERFACEID{
    0xc9fc3776, 0x9a6f, 0x45c9, {0xb6, 0x95, 0x50, 0xa4, 0x9e, 0x86, 0xc7, 0x17}};
// The parameters, in table order: inputs reverb settings, master volume,
// listener, I3DL2 description, speaker configuration, PCM input, voice list;
// outputs reverb settings (copied out), master volume, listener, the I3DL2
// description kept (a pointer to the output's copy), speaker configuration,
// free voice.
inline constexpr VxaUUID vxaEEOUTPUTIDI_REVERB{
    0xdb230d25, 0x07bf, 0x405b, {0xa5, 0x6c, 0x55, 0xef, 0xd3, 0xaa, 0x54, 0x56}};
inline constexpr VxaUUID vxaEEOUTPUTIDI_MASTERVOLUME{
    0xd54ac4a0, 0x5d8f, 0x4d3b, {0x90, 0x1e, 0x02, 0x1e, 0x8f, 0x5d, 0x05, 0x76}};
inline constexpr VxaUUID vxaEEOUTPUTIDI_LISTENER{
    0xe26c926f, 0x7d39, 0x4a83, {0x83, 0x0b, 0x74, 0x57, 0xf3, 0x11, 0x3d, 0x8b}};
inline constexpr VxaUUID vxaEEOUTPUTIDI_I3DL2{
    0x955a46c4, 0x6d1c, 0x436d, {0xae, 0x39, 0x24, 0xd5, 0xe3, 0x97, 0xf3, 0xd9}};
inline constexpr VxaUUID vxaEEOUTPUTIDI_SPEAKERCONFIG{
    0x1e0342f6, 0x6f95, 0x438d, {0x8f, 0xcf, 0x1a, 0x80, 0xad, 0x59, 0x56, 0xc8}};
inline constexpr VxaUUID vxaEEOUTPUTIDI_PCMINPUT{
    0xec1c3cf8, 0x7410, 0x4865, {0x8e, 0x3a, 0xc6, 0x1b, 0xc3, 0xb9, 0xe8, 0xa4}};
inline constexpr VxaUUID vxaEEOUTPUTIDI_VOICELIST{
    0xfc94f894, 0x672f, 0x4db2, {0xa4, 0xb2, 0xba, 0x8b, 0xe9, 0x5c, 0xab, 0x59}};
inline constexpr VxaUUID vxaEEOUTPUTIDO_REVERB{
    0xcc95f5b6, 0x583a, 0x4647, {0x91, 0x3a, 0xb1, 0xb9, 0x2b, 0x40, 0xc0, 0x1a}};
inline constexpr VxaUUID vxaEEOUTPUTIDO_MASTERVOLUME{
    0x0da9ccd8, 0xb5a3, 0x4323, {0x91, 0x7e, 0x27, 0xa0, 0x2c, 0xd4, 0x2d, 0x07}};
inline constexpr VxaUUID vxaEEOUTPUTIDO_LISTENER{
    0x84448c49, 0x55e3, 0x44d5, {0x8c, 0xe8, 0x66, 0xfe, 0xfe, 0x43, 0x29, 0xbc}};
inline constexpr VxaUUID vxaEEOUTPUTIDO_I3DL2{
    0x64d0bec0, 0x622c, 0x4fca, {0x98, 0x62, 0x68, 0x2c, 0x9e, 0x38, 0x9d, 0x55}};
inline constexpr VxaUUID vxaEEOUTPUTIDO_SPEAKERCONFIG{
    0x99983cab, 0x6f41, 0x475f, {0xad, 0x4f, 0x82, 0xf5, 0x2c, 0xd1, 0x1a, 0xf1}};
inline constexpr VxaUUID vxaEEOUTPUTIDO_FREEVOICE{
    0x81f44747, 0xb3f3, 0x438f, {0x94, 0xe4, 0x7b, 0x90, 0x20, 0x23, 0x94, 0xd4}};
constexpr uint32_t kVxaEEOutputInputs = 7, kVxaEEOutputOutputs = 6;
extern const VxaEEParamName kVxaEEOutputInputNames[kVxaEEOutputInputs];
extern const VxaEEParamName kVxaEEOutputOutputNames[kVxaEEOutputOutputs];
VxaObjInterfaceDef* VxaEEOutputInterface();
// A handle on a new output (null params: the defaults); null when the class
// has no parameters or the output cannot be created.
VxaObjHandle* VxaEEOutputCreateHandle(const VxaEEOutputParams* params, VxaObjInterfaceDef* interfaceDef,
                                      VxaObjHandleOptions* options);

// The EE's classes as one set: the output and the hardware voice (with their
// parameters, or without), the SPU2 wave storage and the IOP stream proxy
// under the output. A registration that fails takes back the ones before it
// and gives 0.
int VxaEEClassesRegister();
int VxaEEClassesRegisterPlain();
int VxaEEClassesUnregister();
VxaObjDef* VxaEEOutputDef();
// Null when the link or the IOP's output cannot be opened.
VxaObj* VxaEEOutputCreate(const VxaEEOutputParams* params);
void VxaEEOutputDestroy(VxaObj* output);
// The output being driven, or null.
VxaEEOutputData* VxaEEOutputCurrent();
// The frames sent so far.
uint32_t VxaEEOutputFrameCount();

void VxaEEOutputSetReverb(VxaObj* output, const VxaReverbSettings* settings);
void VxaEEOutputGetReverb(VxaObj* output, VxaReverbSettings* settings);
// 0.0-1.0 stored as value x 65535.
void VxaEEOutputSetMasterVolume(VxaObj* output, float volume);
float VxaEEOutputGetMasterVolume(VxaObj* output);
void VxaEEOutputSetListener(VxaObj* output, VxaObj* listener);
VxaObj* VxaEEOutputGetListener(VxaObj* output);
// Keeps the description and sets the reverb settings it gives.
void VxaEEOutputSetI3DL2(VxaObj* output, const VxaI3DL2Reverb* description);
void VxaEEOutputGetI3DL2(VxaObj* output, VxaI3DL2Reverb* description);
void VxaEEOutputSetSpeakerConfig(VxaObj* output, int32_t config);
int32_t VxaEEOutputGetSpeakerConfig(VxaObj* output);
void VxaEEOutputSetVoiceList(VxaObj* output, const VxaEEVoiceList* list);
// The first voice of the list that is idle or stopped and not yet handed
// out this frame, marked as handed out; null when there is none.
VxaObjHandle* VxaEEOutputGetFreeVoice(VxaObj* output);
// A hardware voice by number (2 x voice + core): the code, or -1 when taken.
int VxaEEOutputReserveVoice(int code);
void VxaEEOutputReleaseVoice(int code);
// A core's PCM input (0 or 1): the core, or -1 when taken.
int VxaEEOutputReserveInput(int core);
void VxaEEOutputReleaseInput(int core);
// PCM input to the IOP from `source` (the IOP asks for it frame by frame);
// a null source or one without a callback stops it. A new source replaces
// the one before. 0 when the IOP does not confirm a stop or no buffer can
// be had.
int VxaEEOutputSetPCMInput(VxaObj* output, const VxaEEPCMSource* source);
// While the output is open: a source the PCM feed prefers to the input's.
void VxaEEOutputSetPCMCallback(VxaEEPCMCallback callback, void* userData);
// Suspends or resumes an SPU2 DMA channel on the IOP; 1 when it answered.
int VxaEEOutputSuspendDMA(int channel);
int VxaEEOutputResumeDMA(int channel);

// The reverb settings an I3DL2 description gives.
void _vxaI3DL2ToReverb(const VxaI3DL2Reverb* description, VxaReverbSettings* settings);

// Hardware voices for a voice object: the first free one of its cores and,
// when it asks for one, a second. Null when no first voice is free.
VxaEEVoice* _vxaEEVoiceAlloc(VxaEEVoice* voice);
VxaEEVoice* _vxaEEVoiceFree(VxaEEVoice* voice);
// The IOP's streams and the EE's voices share the 48 hardware voices: when
// fewer than `count` entries of [first, end) are free, voices of the voice
// list whose hardware voice is idle and not handed out this frame lend it
// (the last of the list first) and write their spare record meanwhile. 1
// when `count` entries of the range are free now; 0, with nothing lent, when
// that many cannot be had.
int _vxaEEVoiceLend(int first, int end, uint32_t count);
// Free entries go back to the voices that lent theirs, in lending order.
void _vxaEEVoiceTakeBack();
// True while the IOP holds the voice's hardware voice.
bool VxaEEVoiceIsLent(const VxaEEVoice* voice);

}  // namespace ee
