// The EE's hardware voice: one SPU2 voice (and, for two-voice surround, a
// second) taken from the output, whose record in the output's voice state
// block it writes each frame: wave address, loop point, rate, volume, play
// or stop. 2D voices pan by a pan value, 3D voices by the listener.
#pragma once
#include <cstdint>

#include "plcore/vxtypes.h"
#include "vxa_object.h"
#include "vxa_objmodel_ee.h"
#include "vxa_voice_block.h"

namespace ee {

// Creation flags: the core choice (1 core 0, 2 core 1, 0 or 3 either), the
// surround request, and the output's marks of the second voice.
enum : uint32_t {
    kVxaEEVoiceCores = 0x03,
    kVxaEEVoiceSurround = 0x38,
    kVxaEEVoiceNoSecond = 0x10,
    kVxaEEVoiceSecond = 0x20,
    kVxaEEVoiceDefaultFlags = 7,
};

// Dirty flags.
enum : uint32_t {
    kVxaEEVoiceRateDirty = 0x01,
    kVxaEEVoiceVolumeDirty = 0x02,
    kVxaEEVoicePanDirty = 0x04,
    kVxaEEVoiceWaveDirty = 0x40,
    kVxaEEVoiceStartOffsetSet = 0x80,
};

enum : uint32_t { kVxaEEPanPlain = 0, kVxaEEPanSurround = 16, kVxaEEPanTwoVoice = 32 };

// Record flags: bit 0 loop, bits 1-2 the inverted channels.
enum : uint32_t { kVxaEERecordLoop = 1, kVxaEERecordInvertRight = 2, kVxaEERecordInvertLeft = 4 };

// What a voice needs of a wave; filled by the wave storage that holds it.
struct VxaEEVoiceWaveInfo {
    uint32_t spu2Address;
    uint32_t sampleRate;
    uint32_t flags;    // bit 1: positional
    uint32_t samples;  // length as a hardware voice plays it
};
constexpr uint32_t kVxaEEWavePositional = 2;
// The SPU2 wave storage's by default; 0 for a wave it does not keep.
extern int (*_vxaEEVoiceDescribeWave)(const void* wave, VxaEEVoiceWaveInfo* info);

struct VxaEEVoice {
    VxaVoiceSPU2Status* record;
    VxaVoiceSPU2Status* second;
    VxaObj* output;
    const void* wave;
    uint32_t surround;  // creation flags & 0x38
    uint32_t panMode;
    uint32_t flags;  // creation flags
    float leftGain;
    float rightGain;
    uint32_t taken;  // handed out by the output this frame
    uint32_t dirty;
    VxV3d position;
    VxV3d velocity;
    float frequency;
    float volume;
    float pan;  // 0 left ... 1 right
    float doppler;
    float distanceGain;
    float pan3D;
    float nearDistance;
    float farDistance;
    uint32_t is3D;
    // Written in place of the output's record while the IOP holds this
    // voice's hardware voice (see _vxaEEVoiceLend): the voice is then neither
    // heard nor handed out.
    VxaVoiceSPU2Status spare;
};

int VxaEEVoiceRegister();

// The class with its parameters and interface (the sound voices use the same
// identifiers), and a handle on a new voice under the output `parent` holds.
inline constexpr VxaUUID vxaEEVOICEINTERFACEID{
    0x0a254cec, 0xd9ba, 0x4c03, {0xac, 0x61, 0xf2, 0x80, 0x48, 0xc0, 0xeb, 0x9c}};
inline constexpr VxaUUID vxaVOICEIDI_LOOPOFFSET{
    0x1e4dd2b6, 0xb2f2, 0x4588, {0x8d, 0x81, 0xcf, 0x3e, 0x2b, 0x66, 0x2b, 0x36}};
inline constexpr VxaUUID vxaVOICEIDI_POSITION{
    0xc72f3bd7, 0x4d34, 0x450d, {0xb7, 0x0f, 0x26, 0x0a, 0x9f, 0x82, 0x07, 0x5e}};
inline constexpr VxaUUID vxaVOICEIDI_VELOCITY{
    0x26702b7a, 0x543b, 0x43f0, {0xbb, 0x03, 0x3b, 0x35, 0x7b, 0x5f, 0x73, 0x63}};
inline constexpr VxaUUID vxaVOICEIDI_NEAR{
    0x396fe8dc, 0x7ede, 0x41d4, {0xbe, 0x55, 0x55, 0x65, 0x3a, 0xdd, 0x55, 0x7e}};
inline constexpr VxaUUID vxaVOICEIDI_FAR{
    0xb9ad3440, 0x920e, 0x40f7, {0xa0, 0x99, 0x45, 0xb7, 0xbb, 0x19, 0xd6, 0x86}};
inline constexpr VxaUUID vxaVOICEIDI_FREQ{
    0x26629f20, 0xd4e2, 0x466f, {0x8e, 0x68, 0x7a, 0x8b, 0x6c, 0x3d, 0xf0, 0x28}};
inline constexpr VxaUUID vxaVOICEIDI_VOLUME{
    0xa63d9bea, 0x5f6f, 0x46a1, {0x85, 0x61, 0x0b, 0x70, 0x50, 0x0b, 0x05, 0x5d}};
inline constexpr VxaUUID vxaVOICEIDI_PLAY{
    0x5d117b40, 0x62b3, 0x4631, {0x81, 0x44, 0x6e, 0xce, 0x65, 0x37, 0x9b, 0x05}};
inline constexpr VxaUUID vxaVOICEIDI_STARTOFFSET{
    0x5f414027, 0x9d6c, 0x4a7b, {0x90, 0xc0, 0x14, 0x6d, 0x44, 0x9d, 0xb6, 0x64}};
inline constexpr VxaUUID vxaVOICEIDI_LOOP{
    0x25ea9396, 0xebcb, 0x4e3d, {0x82, 0x7d, 0x40, 0x4d, 0x19, 0xdb, 0xd8, 0x18}};
inline constexpr VxaUUID vxaVOICEIDI_WAVE{
    0xdfe73116, 0x3df9, 0x4e60, {0x8b, 0xef, 0x09, 0x03, 0xeb, 0x67, 0xaf, 0x76}};
inline constexpr VxaUUID vxaVOICEIDI_PAN{
    0x30f4176a, 0xa7ef, 0x4e0b, {0x88, 0x59, 0x55, 0x50, 0x78, 0xc8, 0x8d, 0xe0}};
inline constexpr VxaUUID vxaVOICEIDO_LOOPOFFSET{
    0x27aced49, 0xf21d, 0x46c0, {0x9f, 0x12, 0x88, 0xaf, 0x5c, 0x87, 0xd5, 0x00}};
inline constexpr VxaUUID vxaVOICEIDO_POSITION{
    0x80a5bf1a, 0x38fa, 0x4f15, {0x93, 0xbf, 0x80, 0x2b, 0xf9, 0xcb, 0x29, 0x6a}};
inline constexpr VxaUUID vxaVOICEIDO_VELOCITY{
    0x720c8784, 0x34a5, 0x4ac1, {0x9c, 0x26, 0x0e, 0x7a, 0x95, 0x51, 0xfc, 0x37}};
inline constexpr VxaUUID vxaVOICEIDO_NEAR{
    0x043fd1d8, 0xed9f, 0x495b, {0xb3, 0x07, 0x90, 0x88, 0xc0, 0x6a, 0x7a, 0x21}};
inline constexpr VxaUUID vxaVOICEIDO_FAR{
    0x2f96ccc9, 0xcb8d, 0x4288, {0xbd, 0x4b, 0x72, 0xe0, 0x91, 0xb2, 0xf3, 0x85}};
inline constexpr VxaUUID vxaVOICEIDO_FREQ{
    0x75806135, 0x645d, 0x40e1, {0x8d, 0x9c, 0x2e, 0x3b, 0x13, 0x6a, 0x6e, 0x11}};
inline constexpr VxaUUID vxaVOICEIDO_VOLUME{
    0xb16abf12, 0x7a3a, 0x44e1, {0xb5, 0xf6, 0xee, 0xf9, 0x43, 0x64, 0x38, 0x97}};
inline constexpr VxaUUID vxaVOICEIDO_PLAYING{
    0x67d34d2f, 0x1fcc, 0x4ee2, {0x87, 0xb4, 0x9d, 0xae, 0x9e, 0x55, 0x0f, 0x72}};
inline constexpr VxaUUID vxaVOICEIDO_PLAYPOS{
    0xcf8ee093, 0x1830, 0x4922, {0xbf, 0x69, 0x4a, 0xf8, 0xc0, 0x43, 0x19, 0xa3}};
inline constexpr VxaUUID vxaVOICEIDO_LOOP{
    0x93f442ad, 0x9579, 0x4b1e, {0x98, 0xd3, 0xee, 0xc1, 0xa8, 0xbc, 0x6d, 0x55}};
inline constexpr VxaUUID vxaVOICEIDO_WAVE{
    0xb64577e7, 0x847b, 0x4182, {0x93, 0xbd, 0xa1, 0x1d, 0x7b, 0x4b, 0x70, 0xd4}};
inline constexpr VxaUUID vxaVOICEIDO_PAN{
    0x3d3abf39, 0xaa02, 0x4dfa, {0x8e, 0x10, 0x94, 0x02, 0x86, 0x29, 0xd3, 0x37}};
inline constexpr VxaUUID vxaVOICEIDO_IS2D{
    0x27645289, 0x6b69, 0x4b89, {0xb4, 0xab, 0xb6, 0x2e, 0xac, 0x75, 0xb1, 0xef}};
enum : uint32_t {
    kVxaVoiceInLoopOffset,
    kVxaVoiceInPosition,
    kVxaVoiceInVelocity,
    kVxaVoiceInNear,
    kVxaVoiceInFar,
    kVxaVoiceInFrequency,
    kVxaVoiceInVolume,
    kVxaVoiceInPlay,
    kVxaVoiceInStartOffset,
    kVxaVoiceInLoop,
    kVxaVoiceInWave,
    kVxaVoiceInPan,
    kVxaVoiceInputs
};
enum : uint32_t {
    kVxaVoiceOutLoopOffset,
    kVxaVoiceOutPosition,
    kVxaVoiceOutVelocity,
    kVxaVoiceOutNear,
    kVxaVoiceOutFar,
    kVxaVoiceOutFrequency,
    kVxaVoiceOutVolume,
    kVxaVoiceOutPlaying,
    kVxaVoiceOutPlayPosition,
    kVxaVoiceOutLoop,
    kVxaVoiceOutWave,
    kVxaVoiceOutPan,
    kVxaVoiceOutIs2D,
    kVxaVoiceOutputs
};
// The parameters every voice has (the hardware voice's table without its
// loop offset), in the order of the 3D voice interface.
extern const VxaEEParamName kVxaVoiceInputNames[kVxaVoiceInputs - 1];
extern const VxaEEParamName kVxaVoiceOutputNames[kVxaVoiceOutputs - 1];
int VxaEEVoiceRegisterUsingInterface();
VxaObjInterfaceDef* VxaEEVoiceInterface();
// Flags as for VxaEEVoiceCreate; null when no hardware voice is free or the
// class has no parameters.
VxaObjHandle* VxaEEVoiceCreateHandle(VxaObjHandle* parent, uint32_t flags, VxaObjInterfaceDef* interfaceDef,
                                     VxaObjHandleOptions* options);
// Removes either variant.
void VxaEEVoiceUnregister();
VxaObjDef* VxaEEVoiceDef();
// A voice object under `output`; null when no hardware voice is free.
VxaObj* VxaEEVoiceCreate(VxaObj* output, uint32_t flags);
void VxaEEVoiceDestroy(VxaObj* voice);
VxaEEVoice* VxaEEVoiceOf(VxaObj* voice);

// The object's parameters as direct calls.
void VxaEEVoiceSetLoopOffset(VxaObj* voice, int32_t offset);
int32_t VxaEEVoiceGetLoopOffset(VxaObj* voice);
void VxaEEVoiceSetPosition(VxaObj* voice, const VxV3d* position);
void VxaEEVoiceSetVelocity(VxaObj* voice, const VxV3d* velocity);
void VxaEEVoiceSetNear(VxaObj* voice, float distance);
void VxaEEVoiceSetFar(VxaObj* voice, float distance);
void VxaEEVoiceSetFrequency(VxaObj* voice, float hz);
float VxaEEVoiceGetFrequency(VxaObj* voice);
void VxaEEVoiceSetVolume(VxaObj* voice, float volume);
float VxaEEVoiceGetVolume(VxaObj* voice);
void VxaEEVoiceSetPlay(VxaObj* voice, int play);
int VxaEEVoiceIsPlaying(VxaObj* voice);
void VxaEEVoiceSetStartOffset(VxaObj* voice, uint32_t samples);
uint32_t VxaEEVoiceGetPlayPosition(VxaObj* voice);
void VxaEEVoiceSetLoop(VxaObj* voice, int loop);
int VxaEEVoiceGetLoop(VxaObj* voice);
void VxaEEVoiceSetWave(VxaObj* voice, const void* wave);
const void* VxaEEVoiceGetWave(VxaObj* voice);
// -1.0 left ... 1.0 right; read back as 0.0-1.0.
void VxaEEVoiceSetPan(VxaObj* voice, float pan);
float VxaEEVoiceGetPan(VxaObj* voice);
int VxaEEVoiceIs2D(VxaObj* voice);

// The voice's part of the frame: its record brought up to date.
void _vxaEEVoiceUpdate(VxaEEVoice* voice);
// The pan table: cos(i x pi / 510) to six decimals, i 0-255.
float _vxaEEPanCos(int i);

}  // namespace ee
