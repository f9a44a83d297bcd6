// Sound definitions: the authored controls, sounds, variation tables, 3D
// parameters and parameter curves of a bank, with the waves and streams
// embedded in them.
#pragma once
#include <cstdint>

#include "../Ps2/SndBufferPS2.h"
#include "SndResource.h"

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
    ISndResource* GetDependancy(unsigned index);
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

    _LIST_ENTRY voices;
    _LIST_ENTRY dependencies;
    _CONTROLHDR* header = nullptr;
    uint32_t headerSize = 0;
    Span controls, sounds, parameters3D, parameters, mappings, points, strings, references, tracks,
        variations;
    HASH_ENTRY* hashTable = nullptr;
    uint32_t buckets = 0;
    ISndGroupSelector* groupSelector = nullptr;
    ISndDataBank* dataBank[2] = {};
};

// One track of a playing voice: the emitter holding its buffer and the
// pitch and volume terms that belong to it.
class CSndTrack {
public:
    enum eFlags : uint32_t {
        eHeld = 0x1,
        eDispatched = 0x4,
        eMusicRunning = 0x20,
        eMusic = 0x200,
        eAutoRelease = 0x800,
    };

    CSndTrack() { InitializeListHead(&link); }
    ~CSndTrack();
    RUVO_POOLED_CLASS

    void Initialise(CSndVoice* voice, CSndCtrlParam* definition, const _SOUNDBANK_TRACK_ENTRY* entry);
    // A track-owned emitter for the play event; the old one is freed first.
    CSndEmitter* CreateEmitter(uint16_t priority, uint32_t flags);
    // Starts the prepared buffer: the play event has been dispatched.
    void DispatchPlay();
    void FreeResources();
    void Stop(unsigned flags);
    void Pause(bool on);

    _LIST_ENTRY link;
    CSndVoice* voice = nullptr;
    CSndCtrlParam* definition = nullptr;
    const _SOUNDBANK_TRACK_ENTRY* entry = nullptr;
    CSndEmitter* emitter = nullptr;
    uint32_t flags = 0;
    int16_t basePitch = 0;
    int16_t parameterVolume = 0;
    int16_t parameterPitch = 0;

    static CSndPool<CSndTrack> _pool;
};

}  // namespace Ruvo
