// Sound definitions: the authored controls, sounds, variation tables, 3D
// parameters and parameter curves of a bank, with the waves and streams
// embedded in them.
#pragma once
#include <cstdint>

#include "SndBuffer.h"
#include "SndResource.h"
#include "SndSequencer.h"

namespace Ruvo {

class CSndVoice;
class CSndEmitter;

// Chunk data lie on 2-byte boundaries: the records read in place say so.
#pragma pack(push, 2)
struct _SOUNDBANK_CONTROL_ENTRY {
    uint16_t flags;
    uint16_t sound;  // 0xFFFF: plays nothing
    uint32_t name;   // string offset
    uint32_t variation;
    uint16_t unused;
    uint16_t bucket;
};
static_assert(sizeof(_SOUNDBANK_CONTROL_ENTRY) == 16);

struct _SOUNDBANK_SOUND_ENTRY {
    uint32_t firstTrack;
    uint16_t attenuation;  // bits 0-8, steps of 16
    uint8_t trackCount;
    uint8_t unused0;
    uint8_t priority;
    uint8_t unused1;
    int16_t pitch;
    uint16_t unused2;
    uint16_t layer;
    uint16_t player;  // string offset, 0xFFFF "Default"
    uint16_t group;   // string offset, 0xFFFF none
    uint16_t flags;
    uint16_t parameters3D;
    uint32_t filter;
};
static_assert(sizeof(_SOUNDBANK_SOUND_ENTRY) == 28);

struct _SOUNDBANK_PARAMETER_ENTRY {
    uint16_t sound;
    uint8_t unused0;
    uint8_t mappings;
    uint32_t firstMapping;
    uint16_t name;
    uint16_t unused1;
};
static_assert(sizeof(_SOUNDBANK_PARAMETER_ENTRY) == 12);

struct _SOUNDBANK_RPC_MAPPING_ENTRY {
    uint16_t track;
    uint16_t target;  // 0 volume, 1 pitch
    uint16_t points;
    uint16_t unused;
    uint32_t firstPoint;
};
static_assert(sizeof(_SOUNDBANK_RPC_MAPPING_ENTRY) == 12);

struct _RPC_CURVE_COORDINATES {
    uint16_t x;
    int16_t y;
};

struct _SOUNDBANK_VARIATION_ENTRY {
    uint16_t choice;
    uint16_t zero;
    uint16_t low, high;
};
static_assert(sizeof(_SOUNDBANK_VARIATION_ENTRY) == 8);

struct _SOUNDBANK_TRACK_ENTRY {
    uint16_t events;
    uint16_t firstEvent;
    uint16_t flags;  // bit 0 music track
};

struct _SOUNDBANK_REFERENCE_ENTRY {
    uint8_t identifier[16];
    uint32_t slot;  // 0 in the file; the library keeps what it resolves apart
};
static_assert(sizeof(_SOUNDBANK_REFERENCE_ENTRY) == 20);

// A timed event of a track: a 12-byte header, then `size` bytes of data.
// Events read in place from a bank hold only what their size says; a
// run-time copy holds up to 32 bytes.
struct TRACK_EVENT {
    enum eType : uint8_t {
        eCrossfade = 0,
        ePlayVaried = 1,
        ePlay = 2,
        eStop = 3,
        ePitchUpdate = 4,
        eVolumeUpdate = 5,
        eFilterUpdate = 6,
        eMarker = 10,
        eTempo = 11,
        eSignature = 12,
        eMarkerToo = 13,
    };
    enum eFlags : uint16_t { eRuntime = 0x1, eVariation = 0x4, eBySelector = 0x10 };
    enum eMarkerKind : uint32_t { eLoopStart = 1, eLoopEnd = 2, eAudibleEnd = 3 };

    uint32_t time;
    uint8_t type;
    uint8_t size;
    uint16_t flags;
    uint16_t loop;
    uint16_t unused;
    uint8_t data[32];

    // A field of the event (an offset from the event's start), 0 where the
    // event's data do not reach.
    template <class T>
    T Field(unsigned offset) const {
        T v{};
        if (offset >= 12 && offset + sizeof(T) <= 12u + size && offset + sizeof(T) <= sizeof(TRACK_EVENT))
            Util::memcpy(&v, reinterpret_cast<const uint8_t*>(this) + offset, sizeof(T));
        return v;
    }
};
static_assert(sizeof(TRACK_EVENT) == 44);

// A variation table's header word: bits 0-14 its entries, 17-31 the last choice.
struct _VARIATION_TABLE {
    uint32_t header;
};

struct _CONTROLHDR_RECORD {
    uint32_t buckets;
    uint16_t dataBank0;
    uint16_t dataBank1;
};
#pragma pack(pop)

struct _VOICE_PROPERTIES {
    int32_t pitch;
    uint32_t attenuation;
    uint32_t flags;
    float minDistance;
    float maxDistance;
};

struct HASH_ENTRY {
    HASH_ENTRY* next;
    uint32_t value;
};

class ISndGroupSelector {
public:
    virtual ~ISndGroupSelector() = default;
    virtual const char* GetGroupName() = 0;
    virtual uint32_t GetSelectorValue() = 0;
};

class ISndCtrlParam : public ISndResource {
public:
    // The kind's private interface identifier.
    static const IInterface* GetInterfaceID() { return &IID_ISndPrivateControl; }
    virtual ISndGroupSelector* InstallGroupSelector(ISndGroupSelector* selector) = 0;
    virtual uint32_t GetIDFromControlName(const char* name) = 0;
    virtual bool EnumerateControls(unsigned* cursor, const char** name) = 0;
    virtual bool GetProperties(unsigned control, _VOICE_PROPERTIES* properties) = 0;
};

class CSndCtrlParam : public TSndResource<ISndCtrlParam> {
public:
    enum eSelect { eRandom = 0, eGroupName = 1, eSelectorValue = 2 };
    using _CONTROLHDR = _CONTROLHDR_RECORD;
    // A table chunk: a record count and the records, bounded by the chunk.
    struct Span {
        uint8_t* data = nullptr;
        uint32_t size = 0;
    };

    CSndCtrlParam();
    ~CSndCtrlParam() override;
    RUVO_POOLED_CLASS
    static CSndPool<CSndCtrlParam, CSndResource> _pool;

    void* GetInterface(const IInterface& id, void* arg) override;
    int Load(ISndFile* file, _RIFFHEADER& header) override;
    void RegisterDataBank(ISndDataBank* bank) override;
    void AddDependancy(ISndResource* res) override;
    ISndGroupSelector* InstallGroupSelector(ISndGroupSelector* selector) override;
    uint32_t GetIDFromControlName(const char* name) override;
    bool EnumerateControls(unsigned* cursor, const char** name) override;
    bool GetProperties(unsigned control, _VOICE_PROPERTIES* properties) override;

    uint32_t ComputeHash(const char* name) const;
    // What the sounds play: with a reference table its `index`-th resource
    // held elsewhere, else the `index`-th embedded one.
    ISndResource* GetDependancy(unsigned index);
    // The `index`-th wave or stream embedded in the definition.
    ISndResource* Dependency(unsigned index) const;
    const _SOUNDBANK_TRACK_ENTRY* GetTrackEvents(uint32_t first, unsigned index) const;
    // The variation table's header word, followed by its entries.
    _VARIATION_TABLE* GetVariationTable(unsigned index, uint32_t* entries) const;
    const _SOUNDBANK_PARAMETER_ENTRY* GetParameterEntry(unsigned sound, const char* name) const;
    const _SOUNDBANK_VARIATION_ENTRY* SelectVariation(_VARIATION_TABLE* table, uint32_t entries, int mode);
    void SelectControlVariation(unsigned flags, unsigned control);
    // Plays a control on `emitter`; a voice already in `*voice` is reused,
    // and the voice playing is stored there with a reference for the caller.
    int Play(unsigned control, CSndEmitter* emitter, unsigned flags, CSndVoice** voice);
    // Stops `voice`, or every voice of `control` (all for 0xFFFFFFFF).
    int Stop(unsigned control, unsigned flags, CSndVoice* voice);
    // The voices playing this definition, one per call.
    bool EnumerateVoices(unsigned* cursor, CSndVoice** out);
    void RemoveVoiceFromList(CSndVoice* voice);

    // The event `position` bytes into a track's events, or null where the
    // track list does not hold the whole event on a 2-byte boundary.
    TRACK_EVENT* TrackEvent(const _SOUNDBANK_TRACK_ENTRY* track, uint32_t position) const;
    const _SOUNDBANK_RPC_MAPPING_ENTRY* Mapping(unsigned i) const {
        return Record<_SOUNDBANK_RPC_MAPPING_ENTRY>(mappings, i);
    }
    // `n` curve points from `first`, or null unless the table holds them all.
    const _RPC_CURVE_COORDINATES* Points(uint32_t first, uint32_t n) const {
        const uint64_t end = uint64_t(first) + n;
        return n && end <= Count<_RPC_CURVE_COORDINATES>(points)
                   ? Record<_RPC_CURVE_COORDINATES>(points, first)
                   : nullptr;
    }
    _SOUNDBANK_SOUND_3D_PARAMETERS* Sound3D(unsigned i) const {
        return Record<_SOUNDBANK_SOUND_3D_PARAMETERS>(parameters3D, i);
    }
    _SOUNDBANK_CONTROL_ENTRY* Control(unsigned i) const {
        return Record<_SOUNDBANK_CONTROL_ENTRY>(controls, i);
    }
    const _SOUNDBANK_SOUND_ENTRY* Sound(unsigned i) const {
        return Record<_SOUNDBANK_SOUND_ENTRY>(sounds, i);
    }
    uint32_t ControlCount() const { return Count<_SOUNDBANK_CONTROL_ENTRY>(controls); }
    // A zero-terminated string of the pool, or null when it does not lie in it.
    const char* String(uint32_t offset) const;

private:
    template <class T>
    static uint32_t Count(const Span& s) {
        if (!s.data || s.size < 4) return 0;
        uint32_t n;
        Util::memcpy(&n, s.data, 4);
        const uint32_t fit = (s.size - 4) / uint32_t(sizeof(T));
        return n < fit ? n : fit;
    }
    template <class T>
    static T* Record(const Span& s, unsigned i) {
        return i < Count<T>(s) ? reinterpret_cast<T*>(s.data + 4) + i : nullptr;
    }
    // The `index`-th sub-chunk of a list body walked by sizes, with its size.
    static uint8_t* SubChunk(const Span& list, uint32_t offset, unsigned index, uint32_t* size);
    void BuildHashTable();
    void ResolveReferences();

    _LIST_ENTRY voices;
    _LIST_ENTRY dependencies;
    _CONTROLHDR* header = nullptr;
    uint32_t headerSize = 0;
    Span controls, sounds, parameters3D, parameters, mappings, points, strings, references, tracks,
        variations;
    HASH_ENTRY* hashTable = nullptr;
    ISndResource** resolved = nullptr;  // one per "amrf" record
    uint32_t referenceCount = 0;
    uint32_t buckets = 0;
    ISndGroupSelector* groupSelector = nullptr;
    ISndDataBank* dataBank[2] = {};
};

class ISndTrack : public ISndResource {
public:
    // The kind's private interface identifier.
    static const IInterface* GetInterfaceID() { return &IID_ISndPrivateTrack; }
    virtual ISndResource* GetPlayResource() const = 0;
};

// The resource side of a queued event item.
class ISndEventResource : public ISndResource {
public:
    // The kind's private interface identifier.
    static const IInterface* GetInterfaceID() { return &IID_ISndPrivateEventItem; }
};

// One strand of a playing voice: it walks one track of a sound, queues the
// track's timed events, owns the emitter whose buffer plays the track's
// wave or stream, and keeps the track's part of the volume and pitch.
// Music tracks play nothing themselves: they give the player its tempo and
// signature, follow its beats and drive loops and deferred stops.
class CSndTrack : public TSndResource<ISndTrack> {
public:
    enum eFlags : uint16_t {
        eHeld = 0x1,
        eDispatched = 0x4,
        ePlaying = 0x20,
        eMusic = 0x200,
        eRestart = 0x400,
        eAutoRelease = 0x800,
    };
    static constexpr int16_t kNothingPending = 32767;
    // How far ahead of now a voice queues its tracks' events, milliseconds.
    static constexpr uint32_t _schedulerLookAhead = 170000;

    CSndTrack();
    ~CSndTrack() override;
    RUVO_POOLED_CLASS
    static CSndPool<CSndTrack, CSndResource> _pool;

    void* GetInterface(const IInterface& id, void* arg) override;
    int Load(ISndFile*, _RIFFHEADER&) override { return 1; }
    ISndResource* GetPlayResource() const override { return playResource; }

    int Initialise(CSndVoice* voice, CSndCtrlParam* definition, const _SOUNDBANK_TRACK_ENTRY* entry);
    CSndEmitter* CreateEmitter(uint16_t priority, uint32_t flags);
    void FreeResources();
    ISndResource* GetPlayResource(const TRACK_EVENT* event);
    // The first event from the loop start whose type lies strictly between
    // `low` and `high` (a music track: the event at the loop start).
    TRACK_EVENT* FindTrackEventByType(uint8_t low, uint8_t high);
    void ScheduleContentEvents(int64_t now, uint32_t& lookAhead);
    int ScheduleRuntimeEvents(int64_t now, TRACK_EVENT* event);
    void Pause(bool on);
    void Stop(unsigned flags);
    void Tick();
    static void BeatCallback(CSndTrack* track, int beat, int bar);
    void HandleBeatEvent(int beat, int bar);
    void HandleMarkerEvent(const TRACK_EVENT* event, int64_t delta);
    void MixParameterControls(int16_t value, int type);
    void CommitParameterControls();
    // The track's events, in order, for the engine to free.
    _LIST_ENTRY* Items() { return &items; }

    int64_t startTime = 0;
    CSndVoice* voice = nullptr;
    CSndEmitter* emitter = nullptr;
    CSndCtrlParam* definition = nullptr;
    const _SOUNDBANK_TRACK_ENTRY* entry = nullptr;
    ISndResource* playResource = nullptr;
    uint16_t trackFlags = 0;
    uint16_t position = 0, loopPosition = 0;
    uint8_t index = 0, loopIndex = 0;
    uint16_t loopCount = 0;
    int16_t basePitch = 0;
    int16_t paramPitch = 0, paramVolume = 0;
    int16_t pendingPitch = kNothingPending, pendingVolume = kNothingPending;

private:
    // The event `position` bytes into the track's events, or null where the
    // definition's track list does not hold a whole one.
    TRACK_EVENT* EventAt(uint32_t position) const;
    // The deferred stop of a stopping voice's control.
    void CutTracks();
    _LIST_ENTRY items;
};

// One queued event of a track.
class CSndEventItem : public TSndResource<ISndEventResource>, public ISndEventItem {
public:
    CSndEventItem() : TSndResource(ISndEventResource::GetInterfaceID()) {}
    RUVO_POOLED_CLASS
    static CSndPool<CSndEventItem, CSndResource> _pool;

    void* GetInterface(const IInterface& id, void* arg) override;
    int Load(ISndFile* file, _RIFFHEADER& header) override;
    int AddRef() override { return TSndResource::AddRef(); }
    int Release() override { return TSndResource::Release(); }
    ISndPlayer* GetPlayer() const override;
    uint8_t GetType() const override { return event ? event->type : 0; }
    CSndTrack* GetTrack() const override { return track; }

    CSndTrack* track = nullptr;
    const TRACK_EVENT* event = nullptr;
    TRACK_EVENT copy{};
};

}  // namespace Ruvo
