// Players: named groups of sounds with their levels, fades, pause and the
// music clock of the tracks that play through them; and parameter controls,
// which carry one named value from the game to one voice over engine ticks.
#pragma once
#include <cstdint>

#include "SndCommon.h"
#include "SndEngine.h"
#include "SndPool.h"

namespace Ruvo {

class CTempoMap;
class CSignatureMap;
class CSndTrack;
class CSndVoice;

class CSndPlayer final : public ISndPlayer {
public:
    using BeatCallback = void (*)(CSndTrack* track, int beat, int bar);

    CSndPlayer() { InitializeListHead(&playerLink); }
    ~CSndPlayer();

    void* GetInterface(const IInterface& id, void* arg) override;
    int AddRef() override { return ++refCount; }
    int Release() override;
    const char* GetName() const override { return name.c_str(); }
    void SetAttribute(eAttributes attribute, float v) override;
    float GetAttribute(eAttributes attribute) const override;
    void StopAllSounds() override;
    void Pause(bool pause) override;
    void* CreateInterface(const IInterface& id, void* desc) override;
    void Tick(int dt) override;
    bool IsPaused() const override { return paused != 0; }

    int Initialise(const _INTERFACE_DESC* desc);
    CTempoMap* GetTempoMap();
    CSignatureMap* GetSignatureMap();
    void RemoveMusicMaps();
    void SetBeatCallback(BeatCallback fn, CSndTrack* track, unsigned short flags);

    int16_t Volume() const { return volume; }
    int16_t SecondVolume() const { return secondVolume; }
    int16_t Pitch() const { return pitch; }
    int16_t FadeLevel() const { return fadeLevel; }
    int16_t FadeStep() const { return fadeStep; }
    uint32_t ChangeFlags() const { return changeFlags; }
    int64_t MusicTime() const { return musicTime; }
    // Restarts the music clock at `t` milliseconds (a track's loop start).
    void SetMusicTime(int64_t t) { musicTime = t; }
    CSndTrack* CallbackTrack() const { return callbackTrack; }
    int32_t MeteredTime() const { return meteredTime; }
    int32_t Bar() const { return currentBar; }
    int32_t Beat() const { return currentBeat; }
    float Tempo() const { return tempo; }

private:
    int64_t musicTime = 0;
    Util::string name;
    int refCount = 1;
    uint32_t paused = 0;
    int16_t volume = 0;
    int16_t secondVolume = 0;
    int16_t pitch = 0;
    int16_t fadeLevel = 0;
    int16_t fadeStep = 0;
    CTempoMap* tempoMap = nullptr;
    CSignatureMap* signatureMap = nullptr;
    uint32_t callbackFlags = 0;
    int32_t meteredTime = 0;
    int32_t currentBar = 0;
    int32_t currentBeat = 0;
    float tempo = 120.0f;
    uint32_t changeFlags = 0;
    BeatCallback callback = nullptr;
    CSndTrack* callbackTrack = nullptr;
};

struct _PARAMETER_ENTRY {
    uint16_t first;
    uint16_t steps;
    float signedAmount;
    float unsignedAmount;
};

// A parameter entry as the game hands it to a voice, with the parameter's name.
struct _PARAMETER_CONTROL_ENTRY {
    _PARAMETER_ENTRY entry;
    const char* name;
};

class CSndParameterControl {
public:
    CSndParameterControl(uint16_t id, ISndParameterTarget* voice) : voice(voice), id(id) {
        InitializeListHead(&link);
    }
    ~CSndParameterControl() { RemoveEntryList(&link); }
    RUVO_POOLED_CLASS

    void SetEntry(const _PARAMETER_ENTRY& e, const char* name);
    // Where the control sets its parameter, 0.0 to 1.0: the signed amount
    // plus the unsigned amount times the first word (a fraction of 65535).
    float Value() const;
    void Update();
    // Commits the voice's changes; true when every step is done.
    bool Apply();

    _LIST_ENTRY link;
    uint32_t stepsDone = 0;
    uint16_t first = 0, steps = 0;
    float signedAmount = 0.0f, unsignedAmount = 0.0f;
    const char* name = nullptr;
    ISndParameterTarget* voice;
    uint16_t id;

    static CSndPool<CSndParameterControl> _pool;
};

}  // namespace Ruvo
