// A strat's sound block: carries the strat's position into the sound
// library, owns one emitter in the player "Game3D" while the strat is within
// its outer range of the camera strat, and remembers the looping sounds the
// strat has started so that they start again when it comes back into range.
#pragma once
#include <cstdint>

#include "vector.h"

namespace Ruvo {
class ISndResource;
class CSndEmitter;
class CSndVoice;
}  // namespace Ruvo

// A sound as a script names it (data of its strat WAD, read only).
struct MurlSound {
    uint32_t resource;  // address of the word the loader stores the sound's resource in, or 0
    uint32_t name;      // address of the control's trigger name, or 0
};
static_assert(sizeof(MurlSound) == 8);

class MurlSoundBlock {
public:
    struct VoiceEntry {
        VoiceEntry* next;
        VoiceEntry** prev;       // the link that points at this entry
        const MurlSound* sound;  // null while free
    };
    static constexpr int kVoiceEntries = 256;

    explicit MurlSoundBlock(const MathLib::Vec3f& position);
    ~MurlSoundBlock();
    MurlSoundBlock(const MurlSoundBlock&) = delete;
    MurlSoundBlock& operator=(const MurlSoundBlock&) = delete;

    // Puts every entry of the shared pool on the free list.
    static void InitVoiceList();

    // Plays a sound; a value below 1.0 becomes the voice's volume. A looping
    // sound is remembered, and not started twice.
    void Play(const MurlSound* sound, float value);
    // Plays a named trigger of the sound at full volume; never remembered.
    void Play(const MurlSound* sound, const char* trigger);
    void Stop(const MurlSound* sound);
    void Stop(const MurlSound* sound, const char* trigger);
    void SetParameterControl(const MurlSound* sound, const char* control, const char* parameter, float value);
    bool IsPlaying(const MurlSound* sound) const;
    bool IsPlayingAnyNonLooping() const;
    Ruvo::CSndVoice* GetVoice(const MurlSound* sound) const;
    // Once a frame: the frame time in seconds and the strat's position.
    void Update(float dt, const MathLib::Vec3f& newPosition);
    void SetRange(float inner, float outer);

    void Enable(bool on);
    bool EnsureEmitter();
    void ReleaseEmitter();
    // False when every entry of the pool is in use.
    bool AddToLoopedList(const MurlSound* sound);
    void TriggerInternal(Ruvo::ISndResource* resource, const char* trigger, float value);

    Ruvo::CSndEmitter* Emitter() const { return emitter; }
    bool Enabled() const { return enabled; }
    const MathLib::Vec3f& Position() const { return position; }
    float InnerRange() const { return range.innerRange; }
    float OuterRange() const { return range.outerRange; }
    int LoopedCount() const;
    static int FreeEntries();

    static VoiceEntry _voiceBlock[kVoiceEntries];
    static VoiceEntry* _lstFreeVoices;

private:
    bool Listed(const MurlSound* sound) const;
    // Whether the camera strat exists; `in` says if the block is within range of it.
    bool CameraRange(bool* in) const;

    // Handed to the emitter together, as two consecutive floats.
    struct Range {
        float innerRange = 5.0f;
        float outerRange = 50.0f;
    } range;
    static_assert(sizeof(Range) == 2 * sizeof(float));
    Ruvo::CSndEmitter* emitter = nullptr;
    bool enabled = true;
    MathLib::Vec3f position;
    VoiceEntry* loopedVoices = nullptr;
};
