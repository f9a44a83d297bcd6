// The software 3D context of an emitter or a 3D buffer group: position,
// velocity, distances and head mode, and the attenuation and two-channel
// pan they give against the listener of the 3D driver.
#pragma once
#include <cstdint>

#include "SndEngine.h"
#include "SndPool.h"
#include "vector.h"

namespace Ruvo {

class CSndCustom3DContext {
public:
    enum eHeadMode : uint32_t { eWorld = 0, eHeadRelative = 1, eOff = 2 };

    CSndCustom3DContext() { InitializeListHead(&link); }
    ~CSndCustom3DContext() { RemoveEntryList(&link); }
    RUVO_POOLED_CLASS

    // Distance attenuation, hundredths of a decibel (0 without a listener).
    int GetAttentuation() const;
    // Left and right levels, hundredths of a decibel (0 without a listener).
    void GetPan2D(int& left, int& right) const;
    // Doppler pitch shift, 1/4096 octave: 0 unless in world mode with a
    // stamp (the engine time of the last position update) before now.
    int16_t GetDoppler() const;

    int64_t stamp = 0;
    _LIST_ENTRY link;
    uint32_t mode = eWorld;
    float minDistance = 1.0f;
    float maxDistance = 100.0f;
    MathLib::Vec3f position{0, 0, 0};
    MathLib::Vec3f velocity{0, 0, 0};

    static CSndPool<CSndCustom3DContext> _pool;
};

class ISndBuffer;
class ISndResource;

// The audio commands an emitter answers in `Set` and `Get`.
enum eEmitterCommand : uint32_t {
    eEmitterHeadMode = 3,
    eEmitterRange = 4,
    eEmitterPosition = 5,
    eEmitterVelocity = 6,
    eEmitterPriority = 8,
};

class ISndEmitter : public ISndInterface {
public:
    struct _INTERFACE_DESC {
        uint32_t flags;
        uint16_t bufferArg;
        uint16_t priority;
    };
    virtual int Stop(CSndVoice* voice, unsigned flags) = 0;
    virtual int GetStatus(const CSndVoice* voice) const = 0;
    virtual int Enumerate(const IInterface& id, unsigned* cursor, ISndInterface** out) = 0;

protected:
    ~ISndEmitter() = default;
};
static_assert(sizeof(ISndEmitter::_INTERFACE_DESC) == 8);

// A place sounds play from: a game emitter, or a track's emitter holding
// that track's buffer.
class CSndEmitter : public ISndEmitter, public ISndCommand {
public:
    enum eFlags : uint32_t {
        eTrack = 0x1,
        e3D = 0x2,
        eSoftware3D = 0x10000000,
        eTrackOwned = 0x20000000,
        eStreamEmitter = 0x40000000,
    };
    static constexpr uint16_t HIGHEST_VOICE_PRIORITY = 0xFFFF;

    CSndEmitter() {
        InitializeListHead(&link);
        InitializeListHead(&children);
    }
    virtual ~CSndEmitter();
    RUVO_POOLED_CLASS

    void* GetInterface(const IInterface& id, void* arg) override;
    int AddRef() override { return ++refCount; }
    int Release() override;
    int Stop(CSndVoice* voice, unsigned flags) override;
    int GetStatus(const CSndVoice* voice) const override;
    // A voice playing a wave or stream here; it goes when it finishes.
    CSndVoice* Play(ISndResource* resource);
    // The active voices here playing `resource` (all of them for null).
    int Stop(ISndResource* resource, unsigned flags);
    // The voice here playing `resource` (the first not stopped for null).
    CSndVoice* GetStatus(const ISndResource* resource) const;
    int Enumerate(const IInterface& id, unsigned* cursor, ISndInterface** out) override;
    int Set(uint32_t command, const void* value) override;
    int Get(uint32_t command, void* value) override;

    bool IsPlaying() const;
    void SetFlags(uint32_t flags);
    bool CreateBuffer(uint16_t arg);
    void ReleaseBuffer();
    int Initialise();
    void StartBuffer();
    void ResumeBuffer();
    void PauseBuffer();
    void StopBuffer(unsigned flags);
    void SetOutputBuffer(CSndEmitter* output, bool flag);
    void AttachSoundEmitter(CSndEmitter* child);
    void AssociatePlayer(ISndPlayer* player);
    void SetLoopCount(unsigned count);
    void AutoRelease(int ticks);
    int DoAutoRelease();

    ISndBuffer* Buffer() const { return buffer; }
    CSndCustom3DContext* Context() const { return context; }
    ISndPlayer* Player() const { return player; }
    uint32_t Flags() const { return emitterFlags; }
    uint32_t PlayFlags() const { return playFlags; }
    uint16_t Priority() const { return priority; }
    void SetPriority(uint16_t p) { priority = p; }
    int RefCount() const { return refCount; }
    _LIST_ENTRY* Children() { return &children; }

    _LIST_ENTRY link;
    CSndVoice* voice = nullptr;

private:
    _LIST_ENTRY children;
    int refCount = 1;
    ISndPlayer* player = nullptr;
    ISndBuffer* buffer = nullptr;
    CSndCustom3DContext* context = nullptr;
    uint32_t emitterFlags = 0;
    uint32_t playFlags = 0;
    uint16_t bufferArg = 0;
    uint16_t priority = HIGHEST_VOICE_PRIORITY;
    int32_t autoReleaseTicks = 0;

public:
    static CSndPool<CSndEmitter> _pool;
};

}  // namespace Ruvo
