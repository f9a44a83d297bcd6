// The game's sound manager: opens the EE audio library once, builds the set
// of objects all game sound goes through (output, listener, 48 hardware
// voices, 60 sound voices, 8 stream players) and gives game code plain
// functions over sound handles.
#pragma once
#include <cstdint>

#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"
#include "vxa_object.h"
#include "vxa_output_ee.h"

namespace ee {
struct VxaWave;
struct VxaWaveDict;
}  // namespace ee

// The record of one play. The id is the slot (bits 0-9) plus the play
// counter at the start; -1 when free. A reference a play returned stays tied
// to that play: once the slot plays another sound (which gets a record of
// its own) its id no longer matches the slot's and the controls ignore it,
// for as long as kAudioHandleRecords plays have not come since.
struct SoundHandle {
    int32_t id;
    float startVolume;
    uint32_t paused;
    uint32_t loop;
};

constexpr int kAudioDictionaries = 16;
constexpr int kAudioSoundVoices = 60;
constexpr int kAudioHardwareVoices = 48;
constexpr int kAudioStreamPlayers = 8;
constexpr int32_t kAudioPlayStep = 1024;
constexpr int kAudioHandleRecords = 1024;
// A sound index names its dictionary's slot above this many waves.
constexpr int32_t kAudioSlotStride = 0x10000;

namespace AudioToolkitManager {

int OpenSoundSystem();
int CloseSoundSystem();
bool IsOpen();

void AddWaveDictionary(ee::VxaWaveDict* dictionary);
void RemoveWaveDictionary(ee::VxaWaveDict* dictionary);
int GetWaveDictionarySlot(const ee::VxaWaveDict* dictionary);
ee::VxaWaveDict* GetWaveDictionary(int slot);
int FindWaveDictionarySlotByName(const char* name);

ee::VxaWave* FindWaveByName(const char* name);
// The wave's position in the first dictionary (slot order) that holds it,
// with that slot times kAudioSlotStride added; -1 for none.
int32_t FindSoundByName(const char* name);
// The wave an index from FindSoundByName names, in the dictionary it came from.
ee::VxaWave* FindWaveByIndex(int32_t index);

// Null position: the hero's. Null result: every sound voice is busy, or no
// such wave.
SoundHandle* PlayWave(ee::VxaWave* wave, const VxV3d* position, int loop, float volume);
SoundHandle* PlaySoundByName(const char* name, const VxV3d* position, int loop, float volume);
SoundHandle* PlaySoundByIndex(int32_t index, const VxV3d* position, int loop, float volume);
void SetNextSoundRange(float nearDistance, float farDistance);
float SetSoundVolumeScale(float scale);

// Each acts only on a valid handle (its id is the slot's current one).
bool IsValid(const SoundHandle* handle);
void StopSound(const SoundHandle* handle);
void SetSoundLooping(const SoundHandle* handle, int loop);
void SetSoundPosition(const SoundHandle* handle, const VxV3d* position);
void SetSoundVolume(const SoundHandle* handle, float volume);

int FadeAllSounds(float target, float step);
int RestoreAllSoundVolumes(float step);
void StopAllSoundVoices();
void StopAllSounds();
void PauseAllSounds();
void ResumeAllSounds();

ee::VxaObj* ReserveSoundVoice();
void ReleaseSoundVoice(ee::VxaObj* voice);
ee::VxaObj* GetSoundVoice(int i);
ee::VxaObjHandle* GetSoundOutput();
ee::VxaObj* GetSoundListener();
ee::VxaObj* GetStreamPlayer(int slot);
int FindFreeSoundVoice();
const SoundHandle* GetSoundHandle(int slot);

void SetSoundMasterVolume(float volume);
int FadeMasterVolume(float target, float step);
int FadeReverbRoom(int32_t target, int32_t step);
ee::VxaI3DL2Reverb* GetReverbProperties();
void SetSpeakerMode(int mode);
// Listener at `position`, facing as the matrix's up, at and right rows.
void SetListenerFrame(const VxV3d* position, const VxMatrix* matrix);
void SetListenerDopplerFactor(float x);
void SetListenerRolloffFactor(float x);
void SetListenerDistanceFactor(float x);
void SetSoundEnvironment(int type, float level);

// The hero's position, where a sound given no position plays and where the
// microphone hears from; the hero sets it while it exists (null: no hero).
const VxV3d* HeroPosition();
void SetHeroPosition(const VxV3d* position);

}  // namespace AudioToolkitManager
