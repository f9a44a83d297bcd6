// Sound voices: the virtual voices the game's sounds play on. A sound voice
// holds everything a sound needs whether or not it owns a hardware voice;
// the voice scheduler lends it one of the output's hardware voices while its
// rank earns one, and without one it keeps time by itself. Also the three
// interface definitions through which voices and the output are addressed
// by position: the output's, the 2D voice's and the 3D voice's.
#pragma once
#include <cstdint>

#include "plcore/vxtypes.h"
#include "vxa_object.h"

namespace ee {

struct VxaWave;

struct VxaSoundVoice {
    // The scheduler's part.
    VxaSoundVoice* next;
    VxaSoundVoice* previous;
    VxaObjHandle* hardware;  // bound hardware voice, through the 3D voice interface
    uint32_t active;
    uint32_t voiceCount;  // hardware voices the sound needs while active
    float computedPriority;
    // The sound's.
    uint32_t playing;
    float frequency;
    float volume;
    float pan;  // -1 left ... 1 right
    uint32_t loop;
    uint32_t playPosition;  // samples
    VxaWave* wave;
    uint32_t startTime;  // ms of the library clock
    VxV3d position;
    VxV3d velocity;
    float nearDistance;
    float farDistance;
    float priority;
    float priorityWeight;
    uint32_t frequencyForced;  // the direct setter was used this frame
};

inline constexpr VxaUUID vxaSOUNDVOICEID{
    0x540066b7, 0x7c13, 0x404e, {0x8e, 0x2f, 0xea, 0x66, 0xe4, 0xb1, 0x15, 0x93}};
inline constexpr VxaUUID vxaSOUNDVOICEINTERFACEID{
    0x94144d2d, 0xc043, 0x4afe, {0x95, 0x77, 0xc8, 0x01, 0x82, 0x4b, 0x68, 0xdd}};
inline constexpr VxaUUID vxaSOUNDVOICEIDI_PRIORITY{
    0x695e4026, 0xbbbb, 0x4a5d, {0xb9, 0xf9, 0x0b, 0x29, 0xbb, 0x71, 0x28, 0x1f}};
inline constexpr VxaUUID vxaSOUNDVOICEIDI_PRIORITYWEIGHT{
    0x3e3643a0, 0x9a85, 0x4c9b, {0x96, 0x43, 0x3b, 0xee, 0xb0, 0xaf, 0x05, 0x37}};
inline constexpr VxaUUID vxaSOUNDVOICEIDO_PRIORITY{
    0x6dcc5dd6, 0x9239, 0x49d7, {0xb5, 0x82, 0xfb, 0x40, 0x54, 0x56, 0x7b, 0x6c}};
inline constexpr VxaUUID vxaSOUNDVOICEIDO_PRIORITYWEIGHT{
    0x55920110, 0x22e2, 0x495b, {0x9f, 0xe8, 0x35, 0xa3, 0x74, 0x79, 0xf1, 0x87}};

// Positions in the 3D voice interface (the 2D one is its FREQ onwards).
enum : uint32_t {
    kVxaVoice3DPosition,
    kVxaVoice3DVelocity,
    kVxaVoice3DNear,
    kVxaVoice3DFar,
    kVxaVoice3DFrequency,
    kVxaVoice3DVolume,
    kVxaVoice3DPlay,         // output: PLAYING
    kVxaVoice3DStartOffset,  // output: PLAYPOS
    kVxaVoice3DLoop,
    kVxaVoice3DWave,
    kVxaVoice3DPan,
    kVxaVoice3DIs2D,  // output only
};
// Positions in the output interface.
enum : uint32_t {
    kVxaOutputMasterVolume,
    kVxaOutputListener,
    kVxaOutputI3DL2,
    kVxaOutputSpeakerConfig,
    kVxaOutputPCMInput,       // input only
    kVxaOutputVoiceList = 5,  // input
    kVxaOutputFreeVoice = 4,  // output
};

inline constexpr VxaUUID vxaOUTPUTINTERFACEID{
    0x03c7994d, 0xf302, 0x414f, {0xb3, 0x6a, 0x74, 0xe3, 0x51, 0x43, 0x01, 0xeb}};
inline constexpr VxaUUID vxaVOICE2DINTERFACEID{
    0xf7ae8534, 0xe84a, 0x4c64, {0xa9, 0xcb, 0x96, 0xb0, 0x89, 0x7f, 0x0a, 0x89}};
inline constexpr VxaUUID vxaVOICE3DINTERFACEID{
    0xb4805bc6, 0x5fba, 0x4a6a, {0x96, 0x46, 0x4a, 0xcb, 0xdc, 0x11, 0x61, 0x43}};
// Each registers its interface definition (1 when it is there), or removes it.
int VxaOutputInterfaceRegister();
int VxaOutputInterfaceUnregister();
int VxaVoice2DInterfaceRegister();
int VxaVoice2DInterfaceUnregister();
int VxaVoice3DInterfaceRegister();
int VxaVoice3DInterfaceUnregister();
VxaObjInterfaceDef* VxaOutputInterface();
VxaObjInterfaceDef* VxaVoice2DInterface();
VxaObjInterfaceDef* VxaVoice3DInterface();

// The sound voice's own interface definition (13 inputs, 14 outputs: its
// priority and weight, then the 3D voice's parameters), made once in a
// static record; null when it cannot be made. The class registration makes
// it and its removal destroys it.
VxaObjInterfaceDef* VxaSoundVoiceInterfaceCreate();
void VxaSoundVoiceInterfaceDestroy();

// The class (with its parameters and interface), registered and removed by
// the voice scheduler's module.
int VxaSoundVoiceRegister();
int VxaSoundVoiceUnregister();
VxaObjDef* VxaSoundVoiceDef();
VxaObj* VxaSoundVoiceCreate();
VxaObjHandle* VxaSoundVoiceCreateHandle(VxaObjInterfaceDef* interfaceDef, VxaObjHandleOptions* options);
void VxaSoundVoiceDestroy(VxaObj* voice);
VxaSoundVoice* VxaSoundVoiceOf(VxaObj* voice);

// The parameters as direct calls; each one the hardware voice also has is
// passed on to the bound one.
void VxaSoundVoiceSetPriority(VxaObj* voice, float priority);
void VxaSoundVoiceSetPriorityWeight(VxaObj* voice, float weight);
void VxaSoundVoiceSetPosition(VxaObj* voice, const VxV3d* position);
void VxaSoundVoiceSetVelocity(VxaObj* voice, const VxV3d* velocity);
void VxaSoundVoiceSetNear(VxaObj* voice, float distance);
void VxaSoundVoiceSetFar(VxaObj* voice, float distance);
// Also keeps the frequency over a wave set later in the same frame.
void VxaSoundVoiceSetFrequency(VxaObj* voice, float hz);
void VxaSoundVoiceSetVolume(VxaObj* voice, float volume);
// Starts (restarts) or stops the sound through the scheduler.
void VxaSoundVoicePlay(VxaObj* voice, int play);
int VxaSoundVoiceIsPlaying(VxaObj* voice);
void VxaSoundVoiceSetStartOffset(VxaObj* voice, uint32_t samples);
uint32_t VxaSoundVoiceGetPlayPosition(VxaObj* voice);
void VxaSoundVoiceSetLoop(VxaObj* voice, int loop);
// The wave's sample rate becomes the frequency unless the frequency was
// forced this frame.
void VxaSoundVoiceSetWave(VxaObj* voice, VxaWave* wave);
void VxaSoundVoiceSetPan(VxaObj* voice, float pan);

// The wave's length in samples of one channel, as a voice plays it.
uint32_t _vxaSoundVoiceWaveLength(const VxaWave* wave);

}  // namespace ee
