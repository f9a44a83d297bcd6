/*
 * Holds one group's levels, fade, pause state and music clock, and passes parameter values to a
 * voice in counted steps. Setters turn 0-to-1 levels into decibel shorts and raise a change flag;
 * Tick then advances the fade, derives bar, beat and tempo from the elapsed time, and ages that
 * flag. The tempo and signature maps are made on first request, and the music clock stands still
 * until both exist and the tempo map has entries.
 */
#include "SndPlayer.h"

#include <new>

#include "SndSequencer.h"

namespace Ruvo {

namespace {

CSndEngine* PlayerEngine() { return static_cast<CSndEngine*>(ISndSystem::GetInstance(nullptr)); }

// The maps live in memory from MemAlloc, so they are built by placement new and must go back
// through FreeMap, not delete. Null when the allocation fails.
template <class T>
T* MakeMap() {
    void* m = ISndMemory::GetManager()->MemAlloc(sizeof(T), 0);
    return m ? new (m) T : nullptr;
}

template <class T>
void FreeMap(T*& p) {
    if (!p) return;
    p->~T();
    ISndMemory::GetManager()->MemFree(p, 0);
    p = nullptr;
}

short Level(float v) { return Math::Linear2Decibels(RANGE(0.0f, v, 1.0f)); }

}  // namespace

CSndPlayer::~CSndPlayer() {
    FreeMap(tempoMap);
    FreeMap(signatureMap);
}

// Destroys in place and returns the memory with MemFree, so a player must sit in a block from
// MemAlloc of type 0.
int CSndPlayer::Release() {
    if (--refCount != 0) return refCount;
    this->~CSndPlayer();
    ISndMemory::GetManager()->MemFree(this, 0);
    return 0;
}

int CSndPlayer::Initialise(const _INTERFACE_DESC* desc) {
    if (desc && desc->name) name.Set(desc->name);
    return 1;
}

void* CSndPlayer::GetInterface(const IInterface& id, void*) {
    return id == IID_ISndPlayer ? static_cast<ISndPlayer*>(this) : nullptr;
}

void* CSndPlayer::CreateInterface(const IInterface& id, void* desc) {
    if (!(id == IID_ISndEmitter)) return nullptr;
    CSndEngine* e = PlayerEngine();
    return e ? e->CreateEmitter(desc, this) : nullptr;
}

void CSndPlayer::SetAttribute(eAttributes attribute, float v) {
    switch (attribute) {
    case eVolume: volume = Level(v); break;
    case ePitch: {
        // The logarithm wants a positive ratio: at or below 0 the lowest pitch.
        const float ratio = v < 2.0f ? v : 2.0f;
        pitch = ratio > 0.0f ? int16_t(Math::RatioToPitch(ratio)) : int16_t(-32767);
        break;
    }
    case eSecondVolume: secondVolume = Level(v); break;
    case eFadeRate:
        // Rates of -0.5 and 0.5 give equal steps of opposite sign, both from Level(0.5). A zero
        // step puts the fade at its upper bound.
        fadeStep = v < 0.0f ? Level(1.0f + v) : int16_t(-Level(1.0f - v));
        if (fadeStep == 0) fadeLevel = Platform::MAXIMUM_ATTENUATION;
        break;
    case eFadeLevel: fadeLevel = Level(v); break;
    }
    // Tick shifts this right once per unpaused call, 4 to 2 to 1 to 0, so the change still shows
    // after two ticks and is gone after the third.
    changeFlags |= 4;
}

float CSndPlayer::GetAttribute(eAttributes attribute) const {
    switch (attribute) {
    case eVolume: return Math::Decibels2Linear(volume);
    case ePitch: return Math::PitchToRatio(pitch);
    case eSecondVolume: return Math::Decibels2Linear(secondVolume);
    case eFadeLevel: return Math::Decibels2Linear(fadeLevel);
    default: return 0.0f;
    }
}

void CSndPlayer::Pause(bool p) {
    if (uint32_t(p) == paused) return;
    paused = p;
    if (CSndEngine* e = PlayerEngine()) e->PauseVoices(this, p);
}

void CSndPlayer::StopAllSounds() {
    CSndEngine* e = PlayerEngine();
    if (!e) return;
    e->StopActiveVoices(this);
    e->Tick(0);
}

CTempoMap* CSndPlayer::GetTempoMap() {
    if (!tempoMap) tempoMap = MakeMap<CTempoMap>();
    return tempoMap;
}

CSignatureMap* CSndPlayer::GetSignatureMap() {
    if (!signatureMap) signatureMap = MakeMap<CSignatureMap>();
    return signatureMap;
}

void CSndPlayer::RemoveMusicMaps() {
    if (tempoMap) tempoMap->RemoveAll();
    if (signatureMap) signatureMap->RemoveAll();
}

void CSndPlayer::SetBeatCallback(BeatCallback fn, CSndTrack* track, unsigned short flags) {
    // Only bits 8 and 16 count; with neither set, the callback and its track are cleared.
    callbackFlags = flags & 24;
    callback = callbackFlags ? fn : nullptr;
    callbackTrack = callbackFlags ? track : nullptr;
}

void CSndPlayer::Tick(int dt) {
    if (paused) return;
    if (fadeStep != 0) {
        fadeLevel = int16_t(
            RANGE(Platform::MINIMUM_ATTENUATION, fadeLevel + fadeStep, Platform::MAXIMUM_ATTENUATION));
        changeFlags |= 4;
    }
    if (tempoMap && tempoMap->Count() && signatureMap) {
        musicTime += dt;
        meteredTime = tempoMap->ConvertRealToMetered(musicTime);
        int bar = 0, beat = 0, tick = 0;
        signatureMap->DecomposeTime(meteredTime, bar, beat, tick);
        if (beat != currentBeat) {
            currentBeat = beat;
            if (bar == currentBar) {
                if ((callbackFlags & 8) && callback) callback(callbackTrack, beat, bar);
            } else {
                currentBar = bar;
                // A step into a new bar answers to bit 16 alone, even when bit 8 is set too.
                if ((callbackFlags & 16) && callback) callback(callbackTrack, beat, bar);
            }
            const CTempoMapEntry* entry = tempoMap->Find(meteredTime, eMeteredClock);
            const double x = entry ? entry->InterpolatePeriod(meteredTime, eMeteredClock) *
                                         CTempoMapEntry::_cTempoFactor * CTempoMapEntry::_cooResolution
                                   : 0.0;
            // An x of 500 gives 120 a minute; a missing entry or a zero period also falls back to
            // 120.
            tempo = x != 0.0 ? float(60000.0 / x) : 120.0f;
        }
    }
    changeFlags >>= 1;
}

// ---- parameter controls

CSndPool<CSndParameterControl> CSndParameterControl::_pool("CSndParameterControl", 128);

// The first step goes out at once, so an entry of 3 steps needs two more Update calls. With 0
// steps nothing is sent and Apply answers true straight away. The name is kept as a pointer, so
// its string must stay alive.
void CSndParameterControl::SetEntry(const _PARAMETER_ENTRY& e, const char* n) {
    stepsDone = 0;
    unsignedAmount = RANGE(0.0f, e.unsignedAmount, 1.0f);
    signedAmount = RANGE(-1.0f, e.signedAmount, 1.0f);
    first = e.first;
    steps = e.steps;
    name = n;
    Update();
}

// The clamp comes after the sum: 0.5 + 1.0 x 65535/65535 is 1.5 and gives 1.0.
float CSndParameterControl::Value() const {
    return RANGE(0.0f, signedAmount + unsignedAmount * (float(first) / 65535.0f), 1.0f);
}

void CSndParameterControl::Update() {
    if (stepsDone >= steps) return;
    if (voice) voice->SetParameterControl(this);
    ++stepsDone;
}

bool CSndParameterControl::Apply() {
    if (voice) voice->CommitParameterControl();
    return stepsDone == steps;
}

}  // namespace Ruvo
