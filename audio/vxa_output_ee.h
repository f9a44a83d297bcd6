// The EE's SPU2 output: the one object that stands for VXA's output on the
// IOP. Creating it opens the command link and the IOP's output, and sets up
// SPU2 memory; from then on the EE's voice objects write what each hardware
// voice is to do into its voice state block, and once a frame, when the IOP
// has answered the last one, the whole block goes to the IOP and the play
// positions and ends come back.
#pragma once
#include <cstdint>

#include "vxa_object.h"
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

// The class (a child of the library's root definition) and its objects.
int VxaEEOutputRegister();
void VxaEEOutputUnregister();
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

// The reverb settings an I3DL2 description gives.
void _vxaI3DL2ToReverb(const VxaI3DL2Reverb* description, VxaReverbSettings* settings);

// Hardware voices for a voice object: the first free one of its cores and,
// when it asks for one, a second. Null when no first voice is free.
VxaEEVoice* _vxaEEVoiceAlloc(VxaEEVoice* voice);
VxaEEVoice* _vxaEEVoiceFree(VxaEEVoice* voice);

}  // namespace ee
