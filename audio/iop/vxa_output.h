// The SPU2 output and its 48 voices: once per EE frame the EE's output
// status block is applied to the SPU2 (voices keyed on and off, pitch,
// volumes, reverb, master volume, speaker configuration), play positions
// are measured and the block goes back to the EE. A ramp thread sweeps
// volumes between frames; the output also owns the reverb work areas, the
// silent end block and core 0's auto-DMA PCM input.
#pragma once
#include <cstdint>

#include "iop/libsd.h"
#include "vxa_dma.h"
#include "vxa_link.h"

namespace iop {

constexpr uint32_t kVxaParkAddress = 0x5000;
constexpr uint32_t kVxaEndBlockAddress = 0x5010;
constexpr uint32_t kVxaReverbStart[2] = {0x1A0000, 0x1E0000};
constexpr uint32_t kVxaReverbEnd[2] = {0x1C0000, 0x1FFFFF};
constexpr uint32_t kVxaReverbArea = 0x20000;
constexpr int kVxaReverbRequests = 16;
constexpr int kVxaRampPriority = 10;
constexpr int kVxaRampStack = 2048;
constexpr uint32_t kVxaRampMask = 170;  // every second clock tick
constexpr int kVxaKeyGapUsec = 5800;    // between key-off and key-on of one voice
constexpr int kVxaLoopSetUsec = 83;
enum : uint32_t { kVxaVoiceLoop = 1, kVxaVoiceInvertRight = 2, kVxaVoiceInvertLeft = 4 };

extern const uint8_t VxaEndBlock[64];
extern const uint32_t VxaRampTable[256];

struct VxaVoiceSPU2 {
    uint32_t index;
    uint32_t code;  // libsd voice code
    uint32_t frequency;
    int32_t targetLeft, targetRight;
    int32_t currentLeft, currentRight;
    int ramping;
    VxaVoiceSPU2Status* status;
    VxaOutputSPU2Status* output;
};
extern VxaVoiceSPU2 VxaSPU2Voice[kVxaMaxVoices];

// A large SPU2 transfer cut into tiles, queued a batch at a time.
struct VxaTileCopy {
    VxaDMARequest* requests;
    int count;
    int queued;
    int done;
    uint32_t tile;
    uint32_t remaining;  // bytes not yet queued
    uint32_t source, destination;
    uint32_t sourceStep, destinationStep;
    int direction;
    VxaDMAEvent completion;
};

// What the output keeps beside the status block.
struct VxaOutputSPU2 {
    void* memory;  // freed at destruction (never allocated here)
    uint32_t availableMemory;
    uint32_t voiceCount;
    uint32_t reverbMask;
    uint32_t eeAddress;
    uint32_t keyOn[2], keyOff[2];
    sceSdEffectAttr effect;
    VxaDMARequest reverbRequests[kVxaReverbRequests];
    VxaTileCopy reverbCopy;
    int reverbSema;
    uint32_t masterVolume;
    int32_t reverbType;
    int16_t reverbGainLeft, reverbGainRight;
    int32_t speakerConfig;
    int32_t reverbDelay, reverbFeedback;
    // the ramp thread
    int updateSema;
    VxaThread rampThread;
    int rampRunning;
    VxaSPU2SyncClockEvent rampEvent;
    // the auto-DMA input
    uint8_t* image;
    void* imageAllocation;
    uint32_t imageSize;
    uint32_t half;
    // what suspend saved
    uint16_t inputVolume[2][2];
    uint16_t mix[2], master[2][2];
    uint16_t effectEnable[2], muteEnable[2];
    uint16_t spdif;
    // Voices lent to the IOP's renderers (bit v of a core word: that core's
    // voice v): they are theirs, not the EE's block's.
    uint32_t lent[2];
    // Voices quieted while the core is suspended: their pitch and volumes.
    uint32_t holdMasks[2];  // the suspend's masks: voices the EE keeps
    bool holdPending, held;
    uint16_t heldPitch[kVxaMaxVoices], heldVolume[kVxaMaxVoices][2];
    bool created;
};
extern VxaOutputSPU2 _vxaOutput;

struct VxaOutputSPU2Params {
    uint32_t voiceCount;
    uint32_t reverbMask;
};

int VxaOutputSPU2Create(VxaOutputSPU2Status* output, const VxaOutputSPU2Params* params);
void VxaOutputSPU2Destroy(VxaOutputSPU2Status* output);
void VxaOutputSPU2Update(VxaOutputSPU2Status* output);
void VxaOutputSPU2SetMasterVolume(VxaOutputSPU2Status* output, uint32_t volume);
void VxaOutputSPU2SetReverbType(VxaOutputSPU2Status* output, int32_t type);
void _VxaOutputSPU2SetReverbAttr(VxaOutputSPU2Status* output);
void VxaOutputSPU2SetReverbGain(VxaOutputSPU2Status* output, int16_t left, int16_t right);
void VxaOutputSPU2SetSpeakerConfig(VxaOutputSPU2Status* output, int32_t config);
void VxaOutputSPU2Suspend(VxaOutputSPU2Status* output, const uint32_t masks[2]);
void VxaOutputSPU2Resume(VxaOutputSPU2Status* output, const uint32_t masks[2]);
// Run once the suspended core has stopped: every voice the suspend's masks do
// not name keeps its place but stops advancing and goes silent (pitch and
// volumes 0, the values kept for the resume), and so do the sound-data inputs
// the EE does not hold (input volume 0; the suspend kept it).
void VxaOutputSPU2HoldVoices();
// A renderer's voices, by core: lent by the EE to it, and given back.
void VxaOutputSPU2LendVoices(const uint32_t masks[2]);
void VxaOutputSPU2TakeBackVoices(const uint32_t masks[2]);
int VxaOutputSPU2InitAutoDMA(uint32_t length);
void VxaOutputSPU2CloseAutoDMA();
int VxaAutoDMAFunc(int channel, void* argument);
void VxaOutputSPU2InitializeMultipleRequests(VxaDMARequest* requests, int count, const VxaDMARequest* model,
                                             uint32_t sourceStep, uint32_t destinationStep,
                                             const VxaDMAEvent* completion);
void VxaOutputSPU2TileCopy(VxaTileCopy* copy, const VxaDMARequest* model, uint32_t total,
                           VxaDMARequest* requests, int count, const VxaDMAEvent* completion);

void VxaVoiceSPU2Create(VxaVoiceSPU2* voice, uint32_t index, VxaOutputSPU2Status* output);
void VxaVoiceSPU2Destroy(VxaVoiceSPU2* voice);
void VxaVoiceSPU2Update(VxaVoiceSPU2* voice);
void VxaVoiceSPU2Start(VxaVoiceSPU2* voice);
void VxaVoiceSPU2Stop(VxaVoiceSPU2* voice);
void VxaVoiceSPU2SetFrequency(VxaVoiceSPU2* voice, uint32_t frequency);
uint32_t VxaVoiceSPU2GetPosition(VxaVoiceSPU2* voice);
void VxaVoiceSPU2SetVolume(VxaVoiceSPU2* voice);
// A voice a stream renderer played on goes back to the output: its pitch is
// written anew at the next update, whatever the block then asks for.
void VxaVoiceSPU2Forget(uint32_t index);
void VxaVoiceSPU2RampVolume(VxaVoiceSPU2* voice);

// The hooks of the command link that reach the output.
void VxaOutputSPU2InstallLinkHooks(VxaLinkHooks* hooks);

// Forgets every state (a fresh IOP).
void _vxaOutputReset();

}  // namespace iop
