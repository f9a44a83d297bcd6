// Ruvo's sound system: the one engine that owns the resource manager, the
// driver link and the event queue, ticks players and voices, dispatches
// timed events and keeps the buffer budgets.
#pragma once
#include <cstdint>

#include "SndCommon.h"
#include "SndPool.h"

namespace Ruvo {

class ISndTimer;
class ISndCamera;
class ISndBuffer;
class ISndDriver;
class CSndRsrcManager;
class CPriorityQueue;
class ISndEventItem;
class CSndEmitter;
class CSndParameterControl;
class ISndParameterTarget;

// A named group of sounds; the engine keeps, ticks and pauses them.
class ISndPlayer : public ISndInterface {
public:
    enum eAttributes : int { eVolume = 1, ePitch = 2, eSecondVolume = 4, eFadeRate = 8, eFadeLevel = 16 };
    struct _INTERFACE_DESC {
        const char* name;
    };
    virtual const char* GetName() const = 0;
    virtual void SetAttribute(eAttributes, float) {}
    virtual float GetAttribute(eAttributes) const { return 0.0f; }
    virtual void StopAllSounds() {}
    virtual void Pause(bool) {}
    virtual void* CreateInterface(const IInterface&, void*) { return nullptr; }
    virtual void Tick(int dt) = 0;
    virtual bool IsPaused() const = 0;
    _LIST_ENTRY playerLink;
};

class CSndTrack;
class ISndResource;
struct _SOUNDBANK_SOUND_ENTRY;
struct _DSFILTERDESC;
struct _SOUNDBANK_RPC_MAPPING_ENTRY;
struct _RPC_CURVE_COORDINATES;
struct TRACK_EVENT;

// What a parameter control asks of its voice.
class ISndParameterTarget {
public:
    virtual ~ISndParameterTarget() = default;
    virtual void SetParameterControl(CSndParameterControl* control) = 0;
    virtual void CommitParameterControl() = 0;
};

// A game's request to set named parameters of a playing control: `count`
// records, each a parameter entry and the parameter's name.
struct _PARAMETER_CONTROL_ENTRY;
struct _PARAMETER_CONTROL_DESC {
    uint32_t count;
    const _PARAMETER_CONTROL_ENTRY* entries;
};

// Audio commands: values set on and read from an object by number.
class ISndCommand {
public:
    virtual int Set(uint32_t command, const void* value) = 0;
    virtual int Get(uint32_t command, void* value) = 0;

protected:
    ~ISndCommand() = default;
};

// What the game sees of a playing sound.
class ISndVoice : public ISndInterface {
public:
    enum eState {
        eConstructed = 0,
        eInitialised = 1,
        ePlaying = 2,
        eCued = 4,
        eQueued = 5,
        ePaused = 6,
        eStopping = 7,
        eStopped = 8
    };
    virtual int GetState() const = 0;
    virtual unsigned GetFlags() const = 0;
    virtual unsigned GetControlID() const = 0;
    // The control's name, or the resource's; null without a resource.
    virtual const char* GetFriendlyName() const = 0;
    virtual int SetParameterControl(const _PARAMETER_CONTROL_DESC* desc) = 0;
    // The voice's tracks, one per call (IID_ISndPrivateTrack).
    virtual int Enumerate(const IInterface& id, unsigned* cursor, ISndInterface** out) = 0;

protected:
    ~ISndVoice() = default;
};

// One playing instance of a sound: a single wave or stream on an emitter,
// or a control of a sound definition. The engine queues and ticks voices.
class CSndVoice : public ISndVoice, public ISndCommand, public ISndParameterTarget {
public:
    enum eFlags : uint32_t {
        eReleaseAtOne = 0x1,
        eImmediateStop = 0x2,
        ePrepared = 0x4,
        eCueOnly = 0x8,
        eLooping = 0x20,
        eWaitForLayer = 0x4000,
    };
    enum eCommand : uint32_t { eVolume = 1, ePitch = 2 };

    CSndVoice();
    virtual ~CSndVoice();
    RUVO_POOLED_CLASS

    void* GetInterface(const IInterface& id, void* arg) override;
    int AddRef() override { return ++refCount; }
    int Release() override;
    virtual void Tick(int dt);
    int GetState() const override { return state; }
    // 0 when the voice has stopped already, else 1.
    virtual int Stop(unsigned how);
    // 0 when the voice cannot pause (or go on) from its state, else 1.
    virtual int Pause(bool pause);
    virtual unsigned GetLayerID() const;
    virtual ISndPlayer* GetPlayer() const { return player; }
    // The emitter the voice plays on, and what it plays.
    virtual CSndEmitter* GetEmitter() const { return emitter; }
    virtual void* GetResource() const { return resource; }

    unsigned GetFlags() const override { return flags; }
    unsigned GetControlID() const override { return controlID; }
    const char* GetFriendlyName() const override;
    int Set(uint32_t command, const void* value) override;
    int Get(uint32_t, void*) override { return 0; }
    int Enumerate(const IInterface& id, unsigned* cursor, ISndInterface** out) override;

    int Initialise(ISndResource* resource, unsigned controlID, CSndEmitter* emitter, ISndPlayer* player);
    int Play(unsigned flags);
    int StopTracks(unsigned flags);
    int Activate(unsigned extraFlags);
    void Prepare();
    void AttachPlayer(ISndPlayer* player);
    void AttachEmitter(CSndEmitter* emitter);
    // Emitters the tracks let go of finish sounding on the engine's list.
    void EnableAutoRelease();
    static int16_t CalculatePitch(unsigned rate);
    void UpdateVolume();
    void UpdatePitch();
    void UpdateTrackVolume(CSndTrack* track);
    void UpdateTrackPitch(CSndTrack* track);
    // The filter the track's sound asks for (its filter word: cut-off in
    // bits 19-31, type in 16-18, a signed parameter in 0-15). It is only
    // described: the buffers have no filter stage to hand it to.
    _DSFILTERDESC UpdateTrackFilter(CSndTrack* track, bool on);
    int PreProcessTrackPlayEvent(CSndTrack* track, TRACK_EVENT* event);
    // A play event for a track that has no events of its own.
    void CreateDirectPlayEvent(TRACK_EVENT* event) const;
    // Queues every track's events up to `lookAhead`; a loop held open by one
    // track bounds the tracks after it too.
    int ScheduleContentEvents(uint32_t& lookAhead);
    int16_t Volume() const { return volume; }
    int16_t Pitch() const { return pitch; }

    // Parameter controls: named values from the game shaping the tracks'
    // volume and pitch through the sound's curves.
    int SetParameterControl(const _PARAMETER_CONTROL_DESC* desc) override;
    void SetParameterControl(CSndParameterControl* control) override;
    void CommitParameterControl() override;
    void ApplyParameterControl(const CSndParameterControl* control,
                               const _SOUNDBANK_RPC_MAPPING_ENTRY* mapping,
                               const _RPC_CURVE_COORDINATES* points);

    _LIST_ENTRY link;  // the pool's
    _LIST_ENTRY queueLink;
    _LIST_ENTRY sequencerLink;
    _LIST_ENTRY definitionLink;  // in the voices of the definition it plays

    static CSndPool<CSndVoice> _pool;

protected:
    bool ProcessStateTransition(int target);
    void Finish();
    CSndTrack* TrackAt(unsigned position) const;

    _LIST_ENTRY tracks;
    int refCount = 1;
    ISndResource* resource = nullptr;
    CSndEmitter* emitter = nullptr;
    ISndPlayer* player = nullptr;
    const _SOUNDBANK_SOUND_ENTRY* sound = nullptr;
    unsigned controlID = 0xFFFFFFFF;
    int16_t volume = 0;
    int16_t pitch = 0;
    uint32_t flags = 0;
    int state = eConstructed;
};

class ISndSystem {
public:
    struct _INTERFACE_DESC {
        ISndTimer* timer;    // null: the driver's clock, which reads 0
        void* fileManager;   // answered for IID_ISndFileManager
        uint32_t voices2D;   // buffers of flag 2
        uint32_t buffers3D;  // buffers of flag 4
        uint32_t streams;    // buffers of flag 8
        uint32_t unused;
        uint8_t objectGuid[16];
    };

    virtual void* GetInterface(const IInterface& id, void* arg) = 0;
    virtual int AddRef() = 0;
    virtual int Release() = 0;
    virtual void* CreateInterface(const IInterface& id, void* desc) = 0;
    virtual void Reset(bool release) = 0;
    virtual void Render(ISndCamera* camera) = 0;
    virtual int FlushPendingAllocations() = 0;
    virtual int Enumerate(const IInterface& id, unsigned* index, ISndInterface** out) = 0;
    virtual ~ISndSystem() = default;

    // The engine, made from `desc` when there is none yet.
    static ISndSystem* GetInstance(_INTERFACE_DESC* desc);
};

class CSndEngine : public ISndSystem {
public:
    CSndEngine();
    ~CSndEngine() override;

    void* GetInterface(const IInterface& id, void* arg) override;
    int AddRef() override { return ++refCount; }
    int Release() override;
    void* CreateInterface(const IInterface& id, void* desc) override;
    void Reset(bool release) override;
    void Render(ISndCamera* camera) override;
    int FlushPendingAllocations() override;
    int Enumerate(const IInterface& id, unsigned* index, ISndInterface** out) override;

    int Initialise(_INTERFACE_DESC* desc);
    void ReleaseInterface(const IInterface& id, ISndInterface* obj);
    // A buffer: its budget comes back.
    void ReleaseInterface(const IInterface& id, ISndBuffer* buffer);
    void GetSystemTime(int64_t* t) const;
    void SetTimeOffset(bool now);
    void Tick(int dt);

    // Players, voices and events.
    void AddPlayer(ISndPlayer* player);
    void EnqueueVoice(CSndVoice* voice);
    void RemoveVoiceFromQueueList(CSndVoice* voice);
    CSndVoice* DequeueVoice(unsigned layer);
    void AddVoiceToSequencerList(CSndVoice* voice);
    void RemoveVoiceFromSequencerList(CSndVoice* voice);
    int Enqueue(ISndEventItem* item);
    int DispatchEventsUntil(const int64_t* from, const int64_t* limit);
    int DispatchEvent(ISndEventItem* item);
    // Crossfade events: nothing to do here; 0.
    int ProcessCrossfadeEvent(ISndEventItem* item);
    // Recurring events (pitch, volume and filter updates): the item is due
    // again through ScheduleNextRecurringEvent; 1.
    int ProcessComplexEvent(ISndEventItem* item, int64_t now);
    // The item's time becomes `now` + one second; 1.
    int ScheduleNextRecurringEvent(ISndEventItem* item, int64_t now);
    // Every event the track queued leaves the queue and is released.
    void FreeEventsAtOrAfter(CSndTrack* track, int64_t time);
    short SelectParameterVariation(short lo, short hi);
    void StopActiveVoices();
    // Every active voice of the player: stopped (after a pause), or paused and resumed.
    void StopActiveVoices(ISndPlayer* player);
    void PauseVoices(ISndPlayer* player, bool pause);
    int FlushCachedAllocations();
    // An emitter in `player` (when given) from an emitter description.
    void* CreateEmitter(void* desc, ISndPlayer* player);
    void ReleaseInterface(const IInterface& id, CSndEmitter* emitter);
    void AddToAutoReleaseList(CSndEmitter* emitter);
    // A stream buffer taken from the lowest-priority stream emitter below `priority`.
    ISndBuffer* StealBuffer(unsigned short priority);
    // Active voices of the emitter (and of `resource` when given): paused, then stopped.
    void StopActiveVoices(CSndEmitter* emitter, void* resource);
    // A sound of a layer meets the voice already playing a definition in that
    // layer: with control flag bit 0 the new one waits (0x4000 into `flags`),
    // else the old one is stopped. `self` is skipped. Answers 1.
    int EnforceSoundLayering(uint16_t controlFlags, uint16_t layer, unsigned* flags, CSndVoice* self);
    // Parameter controls waiting to reach their voices.
    CSndParameterControl* FindParameterContext(unsigned short id, const ISndParameterTarget* voice);
    void ScheduleParameterControls(CSndParameterControl* control);
    void ApplyParameterControls();
    void FlushPendingParameterControls(const ISndParameterTarget* voice);
    // Active voices playing `resource`, on any emitter: paused, then stopped.
    void StopVoicesPlaying(void* resource);

    ISndDriver* Driver() const { return driver; }
    CSndRsrcManager* ResourceManager() const { return resources; }
    CPriorityQueue* EventQueue() const { return queue; }
    const _INTERFACE_DESC& Description() const { return desc; }
    int64_t LastTickTime() const { return lastTick; }

private:
    int64_t lastTick = 0;
    CPriorityQueue* queue = nullptr;
    _LIST_ENTRY players, queuedVoices, activeVoices, releasedEmitters, autoReleaseEmitters, pendingControls;
    int refCount = 1;
    _INTERFACE_DESC desc{};
    CSndRsrcManager* resources = nullptr;
    ISndDriver* driver = nullptr;
};

}  // namespace Ruvo
