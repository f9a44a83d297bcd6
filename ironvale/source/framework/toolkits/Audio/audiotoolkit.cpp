// The game's sound manager.
#include "audiotoolkit.h"

#include <cstdlib>
#include <cstring>

#include "plcore/vxmemory.h"
#include "vxa_core_ee.h"
#include "vxa_iopstream_ee.h"
#include "vxa_listener_ee.h"
#include "vxa_objmodel_ee.h"
#include "vxa_soundvoice_ee.h"
#include "vxa_voice_ee.h"
#include "vxa_voicesched_ee.h"
#include "vxa_wave_ee.h"
#include "vxa_wavedict_ee.h"

using namespace ee;

namespace {

constexpr float kDefaultNear = 1e-5f, kDefaultFar = 10000.0f;
// The play counter moves in steps of 1024, which leaves the low ten bits of an id to the slot. The
// third play, on slot 5, gets 3072 + 5 = 3077, and 3077 & 1023 is 5 again. The slot count must
// stay below the step.
constexpr int32_t kSlotMask = kAudioPlayStep - 1;

struct SoundVoiceSlot {
    VxaObj* voice;
    uint32_t reserved;
};

// Keeping the state in one struct lets open and close reset it all by copying kFresh, which also
// restores the defaults given below.
struct Manager {
    int opened;
    int failed;  // the first open failed: every later one fails too
    VxaObjHandle* output;
    VxaObj* listener;
    // A dictionary's place here is both its rank in name searches and the upper part of its sound
    // indices, so a removal leaves a gap and the others keep their places.
    VxaWaveDict* dictionaries[kAudioDictionaries];
    VxaObj* streams[kAudioStreamPlayers];
    int32_t playCounter;
    VxaObjHandle* hardware[kAudioHardwareVoices];
    SoundVoiceSlot voices[kAudioSoundVoices];
    // The record of the sound on each sound voice. Every play takes a fresh
    // record from a ring, so a reference kept from an earlier play on the
    // slot keeps that play's id and stops matching once the slot plays
    // another sound.
    SoundHandle* handles[kAudioSoundVoices];
    SoundHandle records[kAudioHandleRecords];
    int nextRecord;
    float nextNear = kDefaultNear;
    float nextFar = kDefaultFar;
    float volumeScale = 1.0f;
    VxaI3DL2Reverb environment = kVxaI3DL2Default;
};
Manager m;
const Manager kFresh{};  // copied from, not built on the stack

const VxV3d* heroPosition = nullptr;

const VxMemoryInterface kMemory{&std::malloc, &std::free, &std::realloc, &std::calloc};

constexpr SoundHandle kFree{-1, 0, 0, 0};

// Slot i's current record.
SoundHandle& H(int i) {
    // Until the first ResetHandles the slots hold no record. The shared spare is made free on
    // every such call, so nothing a caller wrote to it lasts.
    static SoundHandle none;
    if (m.handles[i]) return *m.handles[i];
    none = kFree;
    return none;
}

// Every record free, slot i on record i.
void ResetHandles() {
    for (SoundHandle& r : m.records) r = kFree;
    for (int i = 0; i < kAudioSoundVoices; ++i) m.handles[i] = &m.records[i];
    m.nextRecord = kAudioSoundVoices;
}

bool IsCurrent(const SoundHandle* r) {
    for (const SoundHandle* h : m.handles)
        if (h == r) return true;
    return false;
}

// The next record of the ring that no slot holds now.
SoundHandle* NextRecord() {
    // A record still held by a slot is passed over, since reusing it would put two slots on one
    // record. The 60 slots hold at most 60 of the 1024 records, so the search ends.
    for (;;) {
        SoundHandle* r = &m.records[m.nextRecord];
        m.nextRecord = (m.nextRecord + 1) % kAudioHandleRecords;
        if (!IsCurrent(r)) return r;
    }
}

VxaObj* Voice(int i) { return m.voices[i].voice; }
VxaSoundVoice* Sound(int i) { return VxaSoundVoiceOf(Voice(i)); }
int SlotOf(const SoundHandle* h) { return h->id & kSlotMask; }

void CreateSoundVoices() {
    VxaObj* output = m.output ? m.output->obj : nullptr;
    for (VxaObjHandle*& h : m.hardware)
        h = output ? VxaEEVoiceCreateHandle(m.output, kVxaEEVoiceDefaultFlags, VxaVoice3DInterface(), nullptr)
                   : nullptr;
    SetVoicePool(m.output, m.hardware, kAudioHardwareVoices);
    for (SoundVoiceSlot& s : m.voices) {
        s = SoundVoiceSlot{VxaSoundVoiceCreate(), 0};
        if (!s.voice) continue;
        VxaSoundVoiceSetVolume(s.voice, 1.0f);
        VxaSoundVoiceSetPan(s.voice, 0.0f);
    }
}

void DestroySoundVoices() {
    for (SoundVoiceSlot& s : m.voices) {
        if (s.voice) VxaSoundVoiceDestroy(s.voice);
        s = SoundVoiceSlot{};
    }
    // The pool is emptied before the hardware handles are released, so it is not left with voices
    // that are gone.
    SetVoicePool(nullptr, nullptr, 0);
    for (VxaObjHandle*& h : m.hardware) {
        if (h) VxaObjHandleRelease(h, nullptr);
        h = nullptr;
    }
}

void StopVoice(int i) {
    if (Voice(i)) VxaSoundVoicePlay(Voice(i), 0);
}

bool Plays(int i) { return Voice(i) && VxaSoundVoiceIsPlaying(Voice(i)); }

// Moves `v` by at most `step` towards `target`; true when it is there.
template <typename T>
bool Step(T& v, T target, T step) {
    // Both clamps land exactly on the target, so the equality test works for floats too. From 1.0
    // towards 0.3 by 0.5 the value goes to 0.5 (false), then to 0.0, clamped to 0.3 (true).
    if (target < v) {
        v -= step;
        if (v < target) v = target;
    }
    if (v < target) {
        v += step;
        if (v > target) v = target;
    }
    return v == target;
}

bool StepVolume(int i, float target, float step) {
    // The voice holds the current volume, so a fade goes on from the last call without state of
    // its own. Callers check Plays first, as the voice must exist.
    float v = Sound(i)->volume;
    const bool there = Step(v, target, step);
    VxaSoundVoiceSetVolume(Voice(i), v);
    return there;
}

// Stops the voice and keeps where it was, ready to go on from there.
void HoldAtPosition(int i) {
    // The position is read before the stop, while it is still that of the running sound. Stored as
    // the start offset, it is where the next play of this voice begins.
    const uint32_t at = VxaSoundVoiceGetPlayPosition(Voice(i));
    VxaSoundVoicePlay(Voice(i), 0);
    VxaSoundVoiceSetStartOffset(Voice(i), at);
}

VxaListener* ListenerData() { return m.listener ? static_cast<VxaListener*>(m.listener->data) : nullptr; }

}  // namespace

namespace AudioToolkitManager {

const VxV3d* HeroPosition() { return heroPosition; }
void SetHeroPosition(const VxV3d* position) { heroPosition = position; }

int OpenSoundSystem() {
    // A second open changes nothing and reports how the first one went. A failure is remembered
    // too, until CloseSoundSystem clears it.
    if (m.opened) return m.failed ? 0 : 1;
    m = kFresh;
    int core = _vxaCoreOpen(&kMemory, 1);
    if (core) {
        if (VxaRegisterClasses()) VxaEEClassesRegister();
        const VxaEEOutputParams params{kAudioHardwareVoices, 1, 1};
        // The output object comes from its definition's pool.
        VxaObjHandleOptions record{kVxaObjFreeList, nullptr, nullptr, nullptr, nullptr, nullptr};
        m.output = VxaEEOutputCreateHandle(&params, VxaOutputInterface(), &record);
        m.listener = VxaListenerCreate();
        if (m.output && m.listener) VxaObjHandleSetParamPointer(m.output, kVxaOutputListener, 0, m.listener);
        for (VxaObj*& s : m.streams) s = m.output ? VxaEEIOPStreamCreate(m.output->obj) : nullptr;
        if (!m.output) {
            // Without the IOP's output (VXA not loaded or not answering)
            // nothing can be heard: the open fails as a whole and keeps
            // failing, rather than leaving a core with no output behind.
            if (m.listener) VxaObjDestroy(m.listener, nullptr, nullptr);
            m.listener = nullptr;
            VxaEEClassesUnregister();
            VxaCoreClose();
            core = 0;
        }
    }
    ResetHandles();
    m.opened = 1;
    if (!core) {
        m.failed = 1;
        return 0;
    }
    CreateSoundVoices();
    return 1;
}

int CloseSoundSystem() {
    if (!m.opened) return 0;
    // After a failed open there is nothing to take down, as the core was closed again or never
    // opened. Otherwise voices, streams and output go before the classes and the core they rely
    // on.
    if (!m.failed) {
        DestroySoundVoices();
        for (VxaObj*& s : m.streams) {
            if (s) VxaEEIOPStreamDestroy(s);
            s = nullptr;
        }
        if (m.output) VxaObjHandleRelease(m.output, nullptr);
        if (m.listener) VxaObjDestroy(m.listener, nullptr, nullptr);
        VxaEEClassesUnregister();
        VxaCoreClose();
    }
    // Forgets the wave dictionaries without destroying them, and clears the failed mark, so the
    // next open tries afresh.
    m = kFresh;
    ResetHandles();
    return 0;
}

bool IsOpen() { return m.opened && !m.failed; }

void AddWaveDictionary(VxaWaveDict* dictionary) {
    for (VxaWaveDict*& d : m.dictionaries) {
        if (!d) {
            d = dictionary;
            return;
        }
    }
}

void RemoveWaveDictionary(VxaWaveDict* dictionary) {
    if (!dictionary) return;
    // A voice may still refer to a wave in this dictionary, so all sounds stop, not just its own,
    // and every voice is destroyed before the waves. The dictionary is destroyed too, so the
    // caller must not use it afterwards.
    StopAllSoundVoices();
    VxaCoreUpdate();
    DestroySoundVoices();
    VxaWaveDictDestroy(dictionary);
    for (VxaWaveDict*& d : m.dictionaries)
        if (d == dictionary) d = nullptr;
    if (IsOpen()) CreateSoundVoices();
}

int GetWaveDictionarySlot(const VxaWaveDict* dictionary) {
    for (int i = 0; i < kAudioDictionaries; ++i)
        if (m.dictionaries[i] && m.dictionaries[i] == dictionary) return i;
    return -1;
}

VxaWaveDict* GetWaveDictionary(int slot) {
    return slot >= 0 && slot < kAudioDictionaries ? m.dictionaries[slot] : nullptr;
}

int FindWaveDictionarySlotByName(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < kAudioDictionaries; ++i)
        if (m.dictionaries[i] && VxaWaveDictFindWaveByName(m.dictionaries[i], name)) return i;
    return -1;
}

VxaWave* FindWaveByName(const char* name) {
    const int slot = FindWaveDictionarySlotByName(name);
    return slot < 0 ? nullptr : VxaWaveDictFindWaveByName(m.dictionaries[slot], name);
}

int32_t FindSoundByName(const char* name) {
    if (!name || !*name) return -1;
    const int slot = FindWaveDictionarySlotByName(name);
    if (slot < 0) return -1;
    VxaWaveDict* d = m.dictionaries[slot];
    // A wave at position 5 in slot 2 gets 2 * 65536 + 5 = 131077, which FindWaveByIndex divides
    // back into 2 and 5. The index is good only while the dictionary stays in that slot.
    return slot * kAudioSlotStride + VxaWaveDictGetWaveIndex(d, VxaWaveDictFindWaveByName(d, name));
}

VxaWave* FindWaveByIndex(int32_t index) {
    // Takes the -1 of a failed lookup as no wave. A slot past 15, an empty slot or a position past
    // the dictionary's last wave also gives null.
    if (index < 0) return nullptr;
    VxaWaveDict* d = GetWaveDictionary(index / kAudioSlotStride);
    const int position = index % kAudioSlotStride;
    if (!d || position >= VxaWaveDictGetWaveCount(d)) return nullptr;
    return VxaWaveDictGetWave(d, position);
}

int FindFreeSoundVoice() {
    // A paused voice is not playing either, but its slot must stay taken, or a new sound would
    // replace the one ResumeAllSounds is to restart.
    for (int i = 0; i < kAudioSoundVoices; ++i)
        if (Voice(i) && !H(i).paused && !VxaSoundVoiceIsPlaying(Voice(i))) return i;
    return -1;
}

SoundHandle* PlayWave(VxaWave* wave, const VxV3d* position, int loop, float volume) {
    if (!wave || !IsOpen()) return nullptr;
    const VxV3d zero{0, 0, 0};
    const VxV3d* at = position ? position : HeroPosition();
    if (!at) at = &zero;
    const int i = FindFreeSoundVoice();
    if (i < 0) return nullptr;
    VxaObj* v = Voice(i);
    VxaSoundVoiceSetFar(v, m.nextFar);
    VxaSoundVoiceSetNear(v, m.nextNear);
    VxaSoundVoiceSetLoop(v, loop);
    // Capped at full volume: a scale of 1.5 and a volume of 0.8 make 1.2, which plays at 1.0.
    float scaled = m.volumeScale * volume;
    if (scaled > 1.0f) scaled = 1.0f;
    VxaSoundVoiceSetVolume(v, scaled);
    VxaSoundVoiceSetPosition(v, at);
    // The slot may still carry the offset HoldAtPosition stored for an earlier sound; without this
    // the new one would begin part way in.
    VxaSoundVoiceSetStartOffset(v, 0);
    VxaSoundVoiceSetWave(v, wave);
    m.nextNear = kDefaultNear;
    m.nextFar = kDefaultFar;
    VxaSoundVoicePlay(v, 1);
    m.playCounter += kAudioPlayStep;
    SoundHandle* record = NextRecord();
    *record = SoundHandle{i + m.playCounter, Sound(i)->volume, 0, uint32_t(loop)};
    m.handles[i] = record;
    return record;
}

SoundHandle* PlaySoundByName(const char* name, const VxV3d* position, int loop, float volume) {
    VxaWave* wave = FindWaveByName(name);
    return wave ? PlayWave(wave, position, loop, volume) : nullptr;
}

SoundHandle* PlaySoundByIndex(int32_t index, const VxV3d* position, int loop, float volume) {
    VxaWave* wave = FindWaveByIndex(index);
    return wave ? PlayWave(wave, position, loop, volume) : nullptr;
}

void SetNextSoundRange(float nearDistance, float farDistance) {
    m.nextNear = nearDistance;
    m.nextFar = farDistance;
}

float SetSoundVolumeScale(float scale) {
    const float previous = m.volumeScale;
    m.volumeScale = scale;
    return previous;
}

bool IsValid(const SoundHandle* h) {
    // The slot is range-checked before it is used as an array index. Id 1027 (slot 3) fails once
    // slot 3 holds 5123. A sound that has played to its end still passes until its slot is used
    // again, since nothing frees its record.
    return h && h->id >= 0 && SlotOf(h) < kAudioSoundVoices && H(SlotOf(h)).id == h->id && Voice(SlotOf(h));
}

void StopSound(const SoundHandle* h) {
    if (!IsValid(h)) return;
    const int i = SlotOf(h);
    StopVoice(i);
    H(i) = kFree;
}

void SetSoundLooping(const SoundHandle* h, int loop) {
    if (!IsValid(h)) return;
    const int i = SlotOf(h);
    VxaObj* v = Voice(i);
    if (loop) {
        VxaSoundVoiceSetLoop(v, loop);
        VxaSoundVoicePlay(v, 1);
        return;
    }
    // The voice is stopped and started again from the point it had reached, now without the loop,
    // so the sound runs on to its end instead of being cut.
    HoldAtPosition(i);
    VxaSoundVoiceSetLoop(v, 0);
    VxaSoundVoicePlay(v, 1);
}

void SetSoundPosition(const SoundHandle* h, const VxV3d* position) {
    if (IsValid(h) && position) VxaSoundVoiceSetPosition(Voice(SlotOf(h)), position);
}

void SetSoundVolume(const SoundHandle* h, float volume) {
    if (IsValid(h)) VxaSoundVoiceSetVolume(Voice(SlotOf(h)), volume);
}

int FadeAllSounds(float target, float step) {
    // One step of a fade, to be called until it gives 1. The loop goes on after a sound falls
    // short, so all playing sounds move together; with none playing the result is 1.
    int all = 1;
    for (int i = 0; i < kAudioSoundVoices; ++i)
        if (H(i).id != -1 && Plays(i) && !StepVolume(i, target, step)) all = 0;
    return all;
}

int RestoreAllSoundVolumes(float step) {
    int all = 1;
    for (int i = 0; i < kAudioSoundVoices; ++i)
        if (H(i).id != -1 && Plays(i) && !StepVolume(i, H(i).startVolume, step)) all = 0;
    return all;
}

void StopAllSoundVoices() {
    // Silences reserved voices as well and leaves the records as they are, while StopAllSounds
    // goes by the records and frees them.
    for (int i = 0; i < kAudioSoundVoices; ++i) StopVoice(i);
}

void StopAllSounds() {
    for (int i = 0; i < kAudioSoundVoices; ++i) {
        // Paused sounds count too: left alone, they would come back at the next resume.
        if (H(i).id == -1 || !(Plays(i) || H(i).paused)) continue;
        H(i) = kFree;
        StopVoice(i);
    }
}

void PauseAllSounds() {
    for (int i = 0; i < kAudioSoundVoices; ++i) {
        SoundHandle& h = H(i);
        if (h.id == -1 || !Plays(i)) continue;
        // A looping sound is held for ResumeAllSounds. A one-shot sound is ended for good and its
        // handle stops being valid.
        if (h.loop) {
            h.paused = 1;
            HoldAtPosition(i);
        } else {
            StopSound(&h);
        }
    }
}

void ResumeAllSounds() {
    for (int i = 0; i < kAudioSoundVoices; ++i) {
        SoundHandle& h = H(i);
        if (h.id == -1 || !h.paused) continue;
        if (Voice(i)) VxaSoundVoicePlay(Voice(i), 1);
        h.paused = 0;
    }
}

VxaObj* ReserveSoundVoice() {
    for (SoundVoiceSlot& s : m.voices) {
        if (s.voice && !s.reserved) {
            s.reserved = 1;
            return s.voice;
        }
    }
    return nullptr;
}

void ReleaseSoundVoice(VxaObj* voice) {
    for (SoundVoiceSlot& s : m.voices) {
        if (voice && s.voice == voice) {
            VxaSoundVoicePlay(voice, 0);
            s.reserved = 0;
        }
    }
}

VxaObj* GetSoundVoice(int i) { return i >= 0 && i < kAudioSoundVoices ? Voice(i) : nullptr; }
VxaObjHandle* GetSoundOutput() { return m.output; }
VxaObj* GetSoundListener() { return m.listener; }
VxaObj* GetStreamPlayer(int slot) {
    return slot >= 0 && slot < kAudioStreamPlayers ? m.streams[slot] : nullptr;
}
const SoundHandle* GetSoundHandle(int slot) {
    return slot >= 0 && slot < kAudioSoundVoices ? &H(slot) : nullptr;
}

void SetSoundMasterVolume(float volume) {
    if (m.output) VxaObjHandleSetParamReal(m.output, kVxaOutputMasterVolume, 0, volume);
}

int FadeMasterVolume(float target, float step) {
    if (!m.output) return 1;
    int ok = 0;
    float v = VxaObjHandleGetParamReal(m.output, kVxaOutputMasterVolume, 0, &ok);
    const bool there = Step(v, target, step);
    VxaObjHandleSetParamReal(m.output, kVxaOutputMasterVolume, 0, v);
    return there ? 1 : 0;
}

int FadeReverbRoom(int32_t target, int32_t step) {
    // The room level moves in m.environment even with no output. From -1000 to -10000 by 4000 it
    // takes three calls: -5000, -9000, then the clamped -10000.
    const bool there = Step(m.environment.room, target, step);
    if (m.output) VxaObjHandleSetParamPointer(m.output, kVxaOutputI3DL2, 0, &m.environment);
    return there ? 1 : 0;
}

// Points at the live settings. Changes made through it reach the output when FadeReverbRoom next
// passes the whole set on.
VxaI3DL2Reverb* GetReverbProperties() { return &m.environment; }

void SetSpeakerMode(int mode) {
    if (mode < 0 || mode > 3 || !m.output) return;
    VxaObjHandleSetParamInt32(m.output, kVxaOutputSpeakerConfig, 0, mode + 1);
}

void SetListenerFrame(const VxV3d* position, const VxMatrix* matrix) {
    VxaListener* l = ListenerData();
    if (!l) return;
    // The fields are written directly, so the changed bits mark them as new; |= keeps bits set
    // earlier for other fields. A null argument leaves its part as it was.
    if (position) {
        l->position = *position;
        l->changed |= kVxaListenerPositionChanged;
    }
    if (matrix) {
        l->up = matrix->up;
        l->at = matrix->at;
        l->right = matrix->right;
        l->changed |= kVxaListenerUpChanged | kVxaListenerAtChanged;
    }
}

void SetListenerDopplerFactor(float x) {
    if (VxaListener* l = ListenerData()) {
        l->doppler = x;
        l->changed |= kVxaListenerDopplerChanged;
    }
}
void SetListenerRolloffFactor(float x) {
    if (VxaListener* l = ListenerData()) {
        l->rolloff = x;
        l->changed |= kVxaListenerRolloffChanged;
    }
}
void SetListenerDistanceFactor(float x) {
    if (VxaListener* l = ListenerData()) {
        l->distance = x;
        l->changed |= kVxaListenerDistanceChanged;
    }
}
void SetSoundEnvironment(int, float) {}

}  // namespace AudioToolkitManager
