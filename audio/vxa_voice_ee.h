// The EE's hardware voice: one SPU2 voice (and, for two-voice surround, a
// second) taken from the output, whose record in the output's voice state
// block it writes each frame: wave address, loop point, rate, volume, play
// or stop. 2D voices pan by a pan value, 3D voices by the listener.
#pragma once
#include <cstdint>

#include "plcore/vxtypes.h"
#include "vxa_object.h"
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
};

int VxaEEVoiceRegister();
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
