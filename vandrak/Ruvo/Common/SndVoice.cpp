/*
 * Turns a loaded control definition into sound. CSndCtrlParam points into the bank's bytes, picks
 * a control's sound and starts a CSndVoice; the voice owns its CSndTracks, and a track owns an
 * emitter and the event items it has queued. Control runs from CSndCtrlParam::Play through
 * CSndVoice::Play to Activate, which prepares emitters before it schedules events. Marker events
 * change track flags, the voice's Tick reads them, and once its tracks have ended Finish unlinks
 * the voice and gives its references back. A link must point at itself while it is in no list,
 * because Linked tests for that.
 */
#include "SndVoice.h"

#include <cstring>
#include <limits>

#include "SndEmitter.h"
#include "SndEngine.h"
#include "SndPlayer.h"
#include "SndFile.h"
#include "SndResourceInternal.h"

namespace Ruvo {

CSndPool<CSndCtrlParam, CSndResource> CSndCtrlParam::_pool("CSndCtrlParam", 64);

namespace {
// Stands for no control and no variation table, and in a hash table head for an empty bucket.
constexpr uint32_t kNone = 0xFFFFFFFF;

CSndRsrcManager* Manager() {
    ISndSystem* system = ISndSystem::GetInstance(nullptr);
    return system ? static_cast<CSndRsrcManager*>(system->GetInterface(IID_ISndResource, nullptr)) : nullptr;
}
}  // namespace

CSndCtrlParam::CSndCtrlParam() : TSndResource(ISndCtrlParam::GetInterfaceID()) {
    InitializeListHead(&voices);
    InitializeListHead(&dependencies);
}

CSndCtrlParam::~CSndCtrlParam() {
    while (!IsListEmpty(&dependencies)) {
        _LIST_ENTRY* e = dependencies.Flink;
        // The link is reset before the release because the resource may live on elsewhere, and
        // AddDependancy takes a link that points at itself as free to use.
        RemoveEntryList(e);
        InitializeListHead(e);
        Containing(e, &CSndResource::dependencyLink)->Object()->Release();
    }
    ISndMemory* m = ISndMemory::GetManager();
    // The first entry of each bucket lies inside the array itself, so only the entries chained
    // behind it are freed one by one.
    for (uint32_t i = 0; hashTable && i < buckets; ++i)
        for (HASH_ENTRY *e = hashTable[i].next, *next; e; e = next) {
            next = e->next;
            m->MemFree(e, 0);
        }
    m->MemFree(hashTable, 0);
    for (uint32_t i = 0; resolved && i < referenceCount; ++i)
        if (resolved[i]) resolved[i]->Release();
    m->MemFree(resolved, 0);
    for (ISndDataBank*& b : dataBank)
        if (b) b->Release();
}

void* CSndCtrlParam::GetInterface(const IInterface& id, void* arg) {
    if (id == IID_ISndPrivateDataBank) {
        // The argument points to a bank number, 0 or 1. Without one, or with a larger number, the
        // definition answers with itself, which tells a caller that it is not a bank.
        const unsigned n = arg ? *static_cast<unsigned*>(arg) : 2;
        if (n > 1) return static_cast<ISndCtrlParam*>(this);
        // A bank is looked up on first use, by the name in the header, and then kept until the
        // destructor releases it. A failed lookup leaves null and is tried again on the next call.
        if (!dataBank[n] && header && headerSize >= sizeof(_CONTROLHDR)) {
            const char* name = String(n ? header->dataBank1 : header->dataBank0);
            CSndRsrcManager* m = Manager();
            if (name && m) {
                // The descriptor is static and so keeps what the last call wrote, hence the reset
                // before each use.
                static _OBJECTDESC d;
                d = _OBJECTDESC{};
                d.flags = _OBJECTDESC::eName | _OBJECTDESC::eFindOnly;
                std::strncpy(d.name, name, sizeof d.name - 1);
                dataBank[n] = static_cast<ISndDataBank*>(m->Load(&d));
            }
        }
        return dataBank[n];
    }
    return TSndResource::GetInterface(id, arg);
}

int CSndCtrlParam::Load(ISndFile* file, _RIFFHEADER& h) {
    // The handlers live on the stack and the parser holds plain pointers to them, so they must
    // outlast the parse. What they record are addresses within the file's memory: those bytes have
    // to stay in place for as long as the definition is used.
    Riff::ChunkReference<_CONTROLHDR*> amph(&header, &headerSize, nullptr);
    Riff::ChunkReference<uint8_t*> ampv(&controls.data, &controls.size, nullptr),
        amps(&sounds.data, &sounds.size, nullptr), amp3(&parameters3D.data, &parameters3D.size, nullptr),
        ampp(&parameters.data, &parameters.size, nullptr), ampm(&mappings.data, &mappings.size, nullptr),
        ampq(&points.data, &points.size, nullptr), ampz(&strings.data, &strings.size, nullptr),
        amrf(&references.data, &references.size, nullptr);
    Riff::ListsReference<uint8_t*> trkl(&tracks.data, &tracks.size, nullptr),
        ampw(&variations.data, &variations.size, nullptr);
    Riff::RiffLoader<Riff::Lists> nested(this);
    Riff::ChunkFunction<CSndResource> guid(this, &CSndResource::SetIdentifier);
    Riff::Parser p;
    p.Add(FourCC("amph"), &amph);
    p.Add(FourCC("ampv"), &ampv);
    p.Add(FourCC("amps"), &amps);
    p.Add(FourCC("amp3"), &amp3);
    p.Add(FourCC("ampp"), &ampp);
    p.Add(FourCC("ampm"), &ampm);
    p.Add(FourCC("ampq"), &ampq);
    p.Add(FourCC("ampz"), &ampz);
    p.Add(FourCC("amrf"), &amrf);
    p.Add(FourCC("trkl"), &trkl);
    p.Add(FourCC("ampw"), &ampw);
    // Each nested wave or stream form joins the dependency list in file order, and that order is
    // the index by which Dependency finds it.
    p.Add(FourCC("WAVE"), &nested);
    p.Add(FourCC("WAVS"), &nested);
    p.Add(FourCC("guid"), &guid);
    if (!ParseInMemory(file, h, p)) return 0;
    // A list's recorded size counts its type word.
    for (Span* list : {&tracks, &variations}) list->size = list->data && list->size >= 4 ? list->size - 4 : 0;
    // Both steps read spans that the parse has just filled in, so they cannot come earlier.
    BuildHashTable();
    ResolveReferences();
    return 1;
}

void CSndCtrlParam::BuildHashTable() {
    const uint32_t n = ControlCount();
    // Without a bucket count there is nothing to hash into.
    if (!n || !header || headerSize < sizeof(_CONTROLHDR) || header->buckets == 0) return;
    ISndMemory* m = ISndMemory::GetManager();
    // A control names its bucket in 16 bits: a larger table is not valid data.
    if (header->buckets > 0x10000) return;
    hashTable = static_cast<HASH_ENTRY*>(m->MemAlloc(header->buckets * unsigned(sizeof(HASH_ENTRY)), 0));
    if (!hashTable) return;
    buckets = header->buckets;
    for (uint32_t b = 0; b < buckets; ++b) hashTable[b] = {nullptr, kNone};
    for (uint32_t i = 0; i < n; ++i) {
        // The bucket is read from the bank and not computed here. A lookup finds the name only if
        // this number equals ComputeHash of it, so the hash formula and the bank data have to stay
        // in step.
        const uint32_t b = Control(i)->bucket;
        if (b >= buckets) continue;  // a bucket the table does not have: the name is not listed
        HASH_ENTRY* e = &hashTable[b];
        // The first control of a bucket sits in the head and later ones are chained behind it. If
        // controls 0 and 2 both name bucket 3, its head holds 0 and points to an entry holding 2.
        if (e->value == kNone) {
            e->value = i;
            continue;
        }
        while (e->next) e = e->next;
        auto* added = static_cast<HASH_ENTRY*>(m->MemAlloc(sizeof(HASH_ENTRY), 0));
        // Without memory for the entry this one control cannot be found by name, though it can
        // still be played by number.
        if (!added) continue;
        *added = {nullptr, i};
        e->next = added;
    }
}

void CSndCtrlParam::RegisterDataBank(ISndDataBank* bank) {
    if (!bank) return;
    const uint32_t t = bank->GetType();
    if (t > 1) return;
    // The new reference is taken before the old one is dropped, so registering the same bank again
    // cannot free it in between.
    bank->AddRef();
    if (dataBank[t]) dataBank[t]->Release();
    dataBank[t] = bank;
}

void CSndCtrlParam::AddDependancy(ISndResource* res) {
    if (!res) return;
    _LIST_ENTRY* link =
        &static_cast<CSndResource*>(res->GetInterface(IID_ISndPrivateResource, nullptr))->dependencyLink;
    // A resource has a single dependency link and can therefore be in one such list at a time. One
    // that is linked already is left where it is, with no further reference taken.
    if (link->Flink != link) return;
    InsertTailList(&dependencies, link);
    res->AddRef();
}

ISndGroupSelector* CSndCtrlParam::InstallGroupSelector(ISndGroupSelector* selector) {
    // Selectors are not reference counted here: the caller gets the previous one back and has to
    // keep the installed one alive.
    ISndGroupSelector* old = groupSelector;
    groupSelector = selector;
    return old;
}

const char* CSndCtrlParam::String(uint32_t offset) const {
    if (!strings.data || offset >= strings.size) return nullptr;
    const char* s = reinterpret_cast<const char*>(strings.data) + offset;
    // The terminator must lie within the string table, so a caller that gets a pointer can read it
    // as a C string without running past the end.
    return std::memchr(s, 0, strings.size - offset) ? s : nullptr;
}

// Bytes are taken as unsigned and squared. For "AB" h is 4225 after the first letter; the second
// adds 8450 ^ 2112 ^ 4356 = 14406, which makes 18631, or bucket 7 of 16.
uint32_t CSndCtrlParam::ComputeHash(const char* name) const {
    uint32_t h = 0;
    for (const auto* c = reinterpret_cast<const uint8_t*>(name); *c; ++c)
        h += (h << 1) ^ (h >> 1) ^ (uint32_t(*c) * *c);
    return buckets ? h % buckets : 0;
}

uint32_t CSndCtrlParam::GetIDFromControlName(const char* name) {
    if (!name || !hashTable) return kNone;
    for (HASH_ENTRY* e = &hashTable[ComputeHash(name)]; e; e = e->next) {
        // An unused head still has to be skipped, since its value is no control number.
        if (e->value == kNone) continue;
        const _SOUNDBANK_CONTROL_ENTRY* c = Control(e->value);
        if (c && Util::mstricmp(String(c->name), name) == 0) return e->value;
    }
    return kNone;
}

bool CSndCtrlParam::EnumerateControls(unsigned* cursor, const char** name) {
    // The cursor starts at 0 and moves on one control per call; at the end it returns to 0, so the
    // next call starts over. Without a cursor the answer is the first control.
    unsigned zero = 0;
    if (!cursor) cursor = &zero;
    if (const _SOUNDBANK_CONTROL_ENTRY* c = Control(*cursor)) {
        if (name) *name = String(c->name);
        ++*cursor;
        return true;
    }
    *cursor = 0;
    if (name) *name = nullptr;
    return false;
}

bool CSndCtrlParam::GetProperties(unsigned control, _VOICE_PROPERTIES* out) {
    const _SOUNDBANK_CONTROL_ENTRY* c = Control(control);
    const _SOUNDBANK_SOUND_ENTRY* s = c && c->sound != 0xFFFF ? Sound(c->sound) : nullptr;
    if (!s || !out) return false;
    out->pitch = s->pitch;
    out->attenuation = s->attenuation & 0x1FF;
    // Bit 5 of the sound's flags becomes bit 0 and bit 7 becomes bit 1: 0xA0 gives 3, 0x80 gives
    // 2.
    out->flags = (s->flags >> 5 & 1) | (s->flags >> 7 & 1) << 1;
    const auto* p3 = s->parameters3D != 0xFFFF
                         ? Record<_SOUNDBANK_SOUND_3D_PARAMETERS>(parameters3D, s->parameters3D)
                         : nullptr;
    // These distances stand for a sound without a 3D record, or with a record number the table
    // does not hold.
    out->minDistance = 1.0f;
    out->maxDistance = 1000000.0f;
    if (p3) {
        // In place on a 2-byte boundary: copied out.
        const auto* bytes = reinterpret_cast<const uint8_t*>(p3);
        Util::memcpy(&out->minDistance, bytes + offsetof(_SOUNDBANK_SOUND_3D_PARAMETERS, minDistance), 4);
        Util::memcpy(&out->maxDistance, bytes + offsetof(_SOUNDBANK_SOUND_3D_PARAMETERS, maxDistance), 4);
    }
    return true;
}

void CSndCtrlParam::ResolveReferences() {
    const uint32_t n = Count<_SOUNDBANK_REFERENCE_ENTRY>(references);
    if (!n) return;
    resolved =
        static_cast<ISndResource**>(ISndMemory::GetManager()->MemAlloc(n * unsigned(sizeof(void*)), 0));
    if (!resolved) return;
    // Set once the array exists, because GetDependancy and the destructor both use it as the
    // array's bound.
    referenceCount = n;
    for (uint32_t i = 0; i < n; ++i) resolved[i] = nullptr;
    // A reference that cannot be found yet stays null, and a later GetDependancy for it tries
    // again.
    for (uint32_t i = 0; i < n; ++i) GetDependancy(i);
}

// A definition with a reference chunk names its resources by identifier and looks them up; one
// without it counts through the resources nested in its own form. In the first case the definition
// keeps the reference, so the caller gets a pointer it must not release.
ISndResource* CSndCtrlParam::GetDependancy(unsigned index) {
    if (references.data) {
        const _SOUNDBANK_REFERENCE_ENTRY* r = Record<_SOUNDBANK_REFERENCE_ENTRY>(references, index);
        if (!r || !resolved || index >= referenceCount) return nullptr;
        if (!resolved[index]) {
            CSndRsrcManager* m = Manager();
            if (!m) return nullptr;
            static _OBJECTDESC d;
            d = _OBJECTDESC{};
            // Held elsewhere, in the definition's own layer.
            d.flags = _OBJECTDESC::eIdentifier | _OBJECTDESC::eUserValue;
            d.userValue = userValue;
            std::memcpy(d.identifier, r->identifier, sizeof d.identifier);
            resolved[index] = m->Load(&d);
        }
        return resolved[index];
    }
    return Dependency(index);
}

ISndResource* CSndCtrlParam::Dependency(unsigned index) const {
    for (_LIST_ENTRY* e = dependencies.Flink; e != &dependencies; e = e->Flink)
        if (index-- == 0)
            return static_cast<ISndResource*>(Containing(e, &CSndResource::dependencyLink)
                                                  ->GetInterfaceInternal(IID_ISndResource, nullptr));
    return nullptr;
}

uint8_t* CSndCtrlParam::SubChunk(const Span& list, uint32_t offset, unsigned index, uint32_t* size) {
    if (!list.data) return nullptr;
    // Kept in 64 bits so that adding a size read from the bank cannot wrap around and pass the
    // bounds checks.
    uint64_t at = offset;
    for (;;) {
        if (at + 8 > list.size) return nullptr;
        uint32_t n;
        // The size is copied out because a record before this one may have an odd length and leave
        // the header unaligned.
        Util::memcpy(&n, list.data + at + 4, 4);
        if (at + 8 + n > list.size) return nullptr;
        if (index-- == 0) {
            // Records are read in place on 2-byte boundaries: an odd place holds none.
            if (at & 1) return nullptr;
            *size = n;
            return list.data + at + 8;
        }
        // Steps over the 8-byte header and the data with no rounding, unlike the RIFF parser: a
        // first record of 20 bytes puts the second header at 28.
        at += 8 + uint64_t(n);
    }
}

TRACK_EVENT* CSndCtrlParam::TrackEvent(const _SOUNDBANK_TRACK_ENTRY* track, uint32_t position) const {
    if (!tracks.data || !track) return nullptr;
    const uint64_t at = uint64_t(track->firstEvent) + position;
    // The 12-byte event header has to fit before its size can be read; the last check then covers
    // the data. With firstEvent 8 and position 16 the event starts at 24, and the track data must
    // reach at least 36.
    if ((at & 1) || at + 12 > tracks.size) return nullptr;
    auto* e = reinterpret_cast<TRACK_EVENT*>(tracks.data + at);
    return at + 12 + e->size <= tracks.size ? e : nullptr;
}

const _SOUNDBANK_TRACK_ENTRY* CSndCtrlParam::GetTrackEvents(uint32_t first, unsigned index) const {
    uint32_t size = 0;
    uint8_t* p = SubChunk(tracks, first, index, &size);
    return p && size >= sizeof(_SOUNDBANK_TRACK_ENTRY) ? reinterpret_cast<const _SOUNDBANK_TRACK_ENTRY*>(p)
                                                       : nullptr;
}

_VARIATION_TABLE* CSndCtrlParam::GetVariationTable(unsigned index, uint32_t* entries) const {
    uint32_t size = 0;
    uint8_t* p = SubChunk(variations, 0, index, &size);
    if (!p || size < 4) return nullptr;
    auto* table = reinterpret_cast<_VARIATION_TABLE*>(p);
    const uint32_t fit = (size - 4) / uint32_t(sizeof(_SOUNDBANK_VARIATION_ENTRY));
    // The low 15 bits give the number of entries, and the count handed back is cut to what the
    // record can hold. Callers must use that count and not the header, whose upper bits
    // SelectControlVariation rewrites.
    const uint32_t n = table->header & 0x7FFF;
    *entries = n < fit ? n : fit;
    return table;
}

const _SOUNDBANK_PARAMETER_ENTRY* CSndCtrlParam::GetParameterEntry(unsigned sound, const char* name) const {
    for (uint32_t i = 0, n = Count<_SOUNDBANK_PARAMETER_ENTRY>(parameters); i < n; ++i) {
        const auto* e = Record<_SOUNDBANK_PARAMETER_ENTRY>(parameters, i);
        if (e->sound == sound && Util::mstricmp(String(e->name), name) == 0) return e;
    }
    return nullptr;
}

// Picks by the selector's value, by the active group or at random. A mode that needs the selector,
// or a group name from it, falls back to random when there is none.
const _SOUNDBANK_VARIATION_ENTRY* CSndCtrlParam::SelectVariation(_VARIATION_TABLE* table, uint32_t entries,
                                                                 int mode) {
    if (!table || entries == 0) return nullptr;  // an empty table offers nothing to draw
    const auto* e = reinterpret_cast<const _SOUNDBANK_VARIATION_ENTRY*>(table + 1);
    if (mode == eSelectorValue && groupSelector) {
        const uint32_t v = groupSelector->GetSelectorValue();
        // Both ends of a range count. With ranges 0 to 9 and 10 to 20 a value of 10 takes the
        // second entry, and 50, which none covers, takes the first.
        for (uint32_t i = 0; i < entries; ++i)
            if (e[i].low <= v && v <= e[i].high) return &e[i];
        return e;
    }
    const char* group = mode == eGroupName && groupSelector ? groupSelector->GetGroupName() : nullptr;
    if (group) {
        // The first entry whose sound belongs to the active group wins. If none does, the first
        // entry of the table stands in.
        for (uint32_t i = 0; i < entries; ++i) {
            const _SOUNDBANK_SOUND_ENTRY* s = Sound(e[i].choice);
            if (s && s->group != 0xFFFF && Util::mstricmp(String(s->group), group) == 0) return &e[i];
        }
        return e;
    }
    return &e[Util::rand() % entries];
}

void CSndCtrlParam::SelectControlVariation(unsigned flags, unsigned control) {
    _SOUNDBANK_CONTROL_ENTRY* c = Control(control);
    uint32_t entries = 0;
    _VARIATION_TABLE* table =
        c && c->variation != kNone ? GetVariationTable(c->variation, &entries) : nullptr;
    if (!table) return;
    if (flags & 16) {
        // Repeats the choice that an earlier call stored in the table's header instead of drawing
        // a new one.
        c->sound = uint16_t(table->header >> 17);
        return;
    }
    const _SOUNDBANK_VARIATION_ENTRY* e =
        SelectVariation(table, entries, groupSelector ? eGroupName : eRandom);
    if (!e) return;
    // The choice is written into the bank's own record, so whoever reads this control next, Play
    // and the parameter lookups included, sees the chosen sound.
    c->sound = e->choice;
    // Bits 17 to 31 remember the choice and the lower 17 bits stay as they were: a header of 3
    // with choice 5 becomes 0xA0003, and shifting that right by 17 gives 5 again.
    table->header = (table->header & 0x1FFFF) | uint32_t(e->choice) << 17;
}

// ---- playing and stopping controls

namespace {
CSndEngine* VoiceEngine() { return static_cast<CSndEngine*>(ISndSystem::GetInstance(nullptr)); }
// Holds only if whoever unlinks an entry resets it with InitializeListHead; a stale link would
// look as if it were still in a list.
bool Linked(const _LIST_ENTRY& l) { return l.Flink && l.Flink != &l; }
}  // namespace

int CSndCtrlParam::Play(unsigned control, CSndEmitter* emitter, unsigned flags, CSndVoice** out) {
    CSndEngine* e = VoiceEngine();
    if (control == kNone || !e) return 0;
    // Has to come before the sound is read, since it may change which sound the control names.
    SelectControlVariation(flags, control);
    const _SOUNDBANK_CONTROL_ENTRY* c = Control(control);
    const _SOUNDBANK_SOUND_ENTRY* s = c ? Sound(c->sound) : nullptr;
    if (!s) return 0;
    // With a selector installed, a sound that belongs to a group plays only while that group is
    // the active one. A sound of no group passes, and so does every sound when no selector is
    // installed.
    if (groupSelector && s->group != 0xFFFF) {
        const char* group = String(s->group);
        const char* active = groupSelector->GetGroupName();
        if (group && (!active || Util::mstricmp(active, group) != 0)) return 0;
    }
    const char* name = s->player == 0xFFFF ? nullptr : String(s->player);
    // A sound that names no player shares the one called Default. The player is created on first
    // use, and the reference held here is dropped on each way out below.
    ISndPlayer::_INTERFACE_DESC pd{name ? name : "Default"};
    auto* player = static_cast<ISndPlayer*>(e->GetInterface(IID_ISndPlayer, &pd));
    if (!player) {
        player = static_cast<ISndPlayer*>(e->CreateInterface(IID_ISndPlayer, &pd));
        if (!player) return 0;
    }
    // A voice passed in through out is played again with a new emitter and keeps its own player;
    // otherwise a new voice is made and set up.
    CSndVoice* v = out ? *out : nullptr;
    if (v) {
        v->AttachEmitter(emitter);
    } else {
        v = static_cast<CSndVoice*>(e->CreateInterface(IID_ISndVoice, nullptr));
        if (!v) {
            player->Release();
            return 0;
        }
        // The layering rules receive the flags by address and may change them, so the test for
        // eWaitForLayer has to come after this.
        if (s->layer != 0xFFFF) e->EnforceSoundLayering(c->flags, s->layer, &flags, v);
        if (!v->Initialise(this, control, emitter, player)) {
            v->Release();
            player->Release();
            return 0;
        }
        // Nobody keeps the reference the voice was created with. This flag makes Release treat a
        // count of one as the end, so the voice goes away once the lists and the caller have let
        // go.
        flags |= CSndVoice::eReleaseAtOne;
    }
    if (flags & CSndVoice::eWaitForLayer) e->EnqueueVoice(v);
    // A reused voice still listed keeps its one place in the list.
    if (!Linked(v->definitionLink)) {
        // This reference belongs to the definition's list, and RemoveVoiceFromList gives it back.
        v->AddRef();
        InsertTailList(&voices, &v->definitionLink);
    }
    v->Play(flags);
    v->UpdateVolume();
    if (out) {
        // The caller gets a reference of its own for each successful call, also when it passed the
        // voice in.
        v->AddRef();
        *out = v;
    }
    player->Release();
    return 1;
}

int CSndCtrlParam::Stop(unsigned control, unsigned flags, CSndVoice* voice) {
    unsigned how = flags | 1;
    const _SOUNDBANK_CONTROL_ENTRY* c = control == kNone ? nullptr : Control(control);
    // The bits 0x7C hold the ways to stop later, such as 0x8 and 0x10 for a beat or bar and 0x20
    // for a marker. A control with none of them stops at once.
    if (c && !(c->flags & 0x7C)) how |= CSndVoice::eImmediateStop;
    if (voice) {
        voice->Stop(how);
        return 1;
    }
    for (_LIST_ENTRY *e = voices.Flink, *next; e != &voices; e = next) {
        // The successor is read first because an immediate stop can finish the voice and take it
        // off this list during the call.
        next = e->Flink;
        CSndVoice* v = Containing(e, &CSndVoice::definitionLink);
        if (control == kNone || v->GetControlID() == control) v->Stop(how);
    }
    return 1;
}

bool CSndCtrlParam::EnumerateVoices(unsigned* cursor, CSndVoice** out) {
    unsigned zero = 0;
    unsigned& at = cursor ? *cursor : zero;
    // The cursor is a position in the list, not a voice, so voices that come or go between calls
    // shift what it names. The voice handed out carries no reference for the caller.
    unsigned i = 0;
    for (_LIST_ENTRY* e = voices.Flink; e != &voices; e = e->Flink, ++i)
        if (i == at) {
            if (out) *out = Containing(e, &CSndVoice::definitionLink);
            ++at;
            return true;
        }
    at = 0;
    if (out) *out = nullptr;
    return false;
}

void CSndCtrlParam::RemoveVoiceFromList(CSndVoice* v) {
    if (!Linked(v->definitionLink)) return;
    RemoveEntryList(&v->definitionLink);
    // Reset before the release, which may delete the voice. A later call then sees an unlinked
    // entry and does nothing.
    InitializeListHead(&v->definitionLink);
    v->Release();
}

// ---- tracks of a playing voice

CSndPool<CSndTrack, CSndResource> CSndTrack::_pool("CSndTrack", 64);
CSndPool<CSndEventItem, CSndResource> CSndEventItem::_pool("CSndEventItem", 64);

namespace {
CSndPlayer* PlayerOf(const CSndVoice* v) { return v ? dynamic_cast<CSndPlayer*>(v->GetPlayer()) : nullptr; }
}  // namespace

CSndTrack::CSndTrack() : TSndResource(ISndTrack::GetInterfaceID()) { InitializeListHead(&items); }

// Event items point back at their track without a reference, so they have to be gone before the
// track is.
CSndTrack::~CSndTrack() { FreeResources(); }

void* CSndTrack::GetInterface(const IInterface& id, void*) {
    if (id == IID_ISndResource || id == IID_ISndPrivateTrack) return static_cast<ISndTrack*>(this);
    if (id == IID_ISndPrivateResource) return static_cast<CSndResource*>(this);
    if (id == IID_ISndEmitter) return emitter ? static_cast<ISndEmitter*>(emitter) : nullptr;
    if (id == IID_ISndVoice) return voice;
    return nullptr;
}

int CSndTrack::Initialise(CSndVoice* v, CSndCtrlParam* def, const _SOUNDBANK_TRACK_ENTRY* e) {
    voice = v;
    definition = def;
    entry = e;
    // This flag splits the tracks in two: a music track ends and restarts by its markers, while
    // any other ends when its emitter stops playing.
    if (e && (e->flags & 1)) trackFlags |= eMusic;
    return 1;
}

namespace {
// Lets go of a track's emitter: to the engine's auto-release list when the
// track says so, else back to the system.
void ReleaseTrackEmitter(CSndEmitter*& emitter, bool autoRelease) {
    CSndEmitter* e = emitter;
    emitter = nullptr;
    if (!e) return;
    if (autoRelease)
        e->AutoRelease(20);
    else
        e->Release();
}
}  // namespace

CSndEmitter* CSndTrack::CreateEmitter(uint16_t priority, uint32_t emitterFlags) {
    // A track holds at most one emitter, so the old one is let go before another is asked for, and
    // stays gone if the engine cannot supply a new one.
    ReleaseTrackEmitter(emitter, trackFlags & eAutoRelease);
    CSndEngine* e = VoiceEngine();
    if (!e) return nullptr;
    ISndEmitter::_INTERFACE_DESC d{emitterFlags, 1, priority};
    emitter = static_cast<CSndEmitter*>(
        static_cast<ISndEmitter*>(e->CreateEmitter(&d, voice ? voice->GetPlayer() : nullptr)));
    return emitter;
}

void CSndTrack::FreeResources() {
    // From time 0 on means all events of this track. The engine lets go of them first, and the
    // loop below then releases the items, which works because a released item leaves the list.
    if (CSndEngine* e = VoiceEngine()) e->FreeEventsAtOrAfter(this, 0);
    // Without an engine nothing is queued: the items only go.
    while (!IsListEmpty(&items))
        static_cast<CSndEventItem*>(Containing(items.Flink, &CSndResource::link))->Release();
    // The player calls back only the track it was given.
    if (CSndPlayer* p = (trackFlags & eMusic) ? PlayerOf(voice) : nullptr)
        if (p->CallbackTrack() == this) p->SetBeatCallback(nullptr, nullptr, 0);
    ReleaseTrackEmitter(emitter, trackFlags & eAutoRelease);
}

TRACK_EVENT* CSndTrack::EventAt(uint32_t at) const {
    return definition && entry ? definition->TrackEvent(entry, at) : nullptr;
}

ISndResource* CSndTrack::GetPlayResource(const TRACK_EVENT* event) {
    // Cleared first, so a failure further down does not leave the resource of an earlier event
    // behind.
    playResource = nullptr;
    if (!definition || !event) return nullptr;
    unsigned dependency;
    // The event names its resource either directly, by dependency index, or through a variation
    // table, from which one entry is drawn on each call.
    if (event->flags & TRACK_EVENT::eVariation) {
        uint32_t entries = 0;
        _VARIATION_TABLE* table = definition->GetVariationTable(event->Field<uint32_t>(12), &entries);
        const _SOUNDBANK_VARIATION_ENTRY* v = definition->SelectVariation(
            table, entries,
            (event->flags & TRACK_EVENT::eBySelector) ? CSndCtrlParam::eSelectorValue
                                                      : CSndCtrlParam::eRandom);
        if (!v) return nullptr;  // no table, or one of no entries: nothing to play
        dependency = v->choice;
    } else {
        dependency = event->Field<uint16_t>(12);
    }
    playResource = definition->GetDependancy(dependency);
    if (!playResource) return nullptr;
    const IInterface& id = *playResource->GetResourceID();
    // A wave or stream may come without samples of its own. If no bank is attached to it yet, bank
    // 0 of the definition is registered with a wave that has no data, and bank 1 with a stream
    // that has no file.
    const bool noBank = !playResource->GetInterface(IID_ISndPrivateDataBank, nullptr);
    unsigned bank = 2;
    if (id == IID_ISndPrivateWave && noBank && !static_cast<CSndWave*>(playResource)->GetDataStart())
        bank = 0;
    else if (id == IID_ISndPrivateWaveStream && noBank && !playResource->GetInterface(IID_ISndFile, nullptr))
        bank = 1;
    if (bank < 2)
        if (auto* b = static_cast<ISndDataBank*>(definition->GetInterface(IID_ISndPrivateDataBank, &bank));
            b && b != static_cast<void*>(static_cast<ISndCtrlParam*>(definition)))
            playResource->RegisterDataBank(b);
    return playResource;
}

TRACK_EVENT* CSndTrack::FindTrackEventByType(uint8_t low, uint8_t high) {
    if (!entry) return nullptr;
    // For a music track the event at the loop position is returned whatever its type.
    if (trackFlags & eMusic) return EventAt(loopPosition);
    uint32_t at = loopPosition;
    for (unsigned i = loopIndex; i < entry->events; ++i) {
        TRACK_EVENT* e = EventAt(at);
        if (!e) return nullptr;
        // Both bounds are exclusive: Prepare asks for 0 and 3 and so gets the first event of type
        // 1 or 2. The search starts at the loop position, so a restart finds the play event of the
        // looped part.
        if (e->type > low && e->type < high) return e;
        at += 12u + e->size;
    }
    return nullptr;
}

// Queues the events that fall before lookAhead, starting at the loop position. Tempo and signature
// events go straight into the player's maps and are not queued. The pass ends at the first event
// that lies too late or does not fit the track data.
void CSndTrack::ScheduleContentEvents(int64_t now, uint32_t& lookAhead) {
    startTime = now;
    if (!entry) return;
    position = loopPosition;
    index = loopIndex;
    CSndPlayer* player = PlayerOf(voice);
    if (trackFlags & eMusic) {
        // A music track needs its player for the maps and the beat callback, so without one
        // nothing is scheduled.
        if (!player) return;
        if (const _SOUNDBANK_CONTROL_ENTRY* c =
                definition ? definition->Control(voice->GetControlID()) : nullptr)
            player->SetBeatCallback(&BeatCallback, this, c->flags);
    } else {
        // Until one of the new events has been dispatched, CSndVoice::Tick must not take the
        // silent emitter for a track that has ended.
        trackFlags &= ~uint16_t(eDispatched);
    }
    CSndEngine* engine = VoiceEngine();
    while (index < entry->events) {
        TRACK_EVENT* e = EventAt(position);
        if (!e || e->time >= lookAhead) break;
        // The ordinal and the offset count in 8 and 16 bits: a track that
        // runs past them ends here rather than starting over.
        if (index == 0xFF || position + 12u + e->size > 0xFFFF) break;
        auto* item = new CSndEventItem;
        if (!item) break;
        item->track = this;
        item->event = e;
        bool queue = true;
        switch (e->type) {
        case TRACK_EVENT::eMarker: {
            const uint32_t kind = e->Field<uint32_t>(16);
            // While loops remain, nothing after this marker that is due at or past the loop end is
            // queued in this pass. The limit belongs to the caller, so it also holds for the
            // tracks of the voice scheduled after this one.
            if (kind == TRACK_EVENT::eLoopEnd && loopCount) lookAhead = e->time;
            if (kind == TRACK_EVENT::eLoopStart) {
                // The marker's own position is kept, not the one behind it, so each restart queues
                // the loop start marker again.
                loopPosition = position;
                loopIndex = index;
            }
            break;
        }
        // The count is taken when the event is scheduled, so the play event has to come before the
        // loop end marker that tests it.
        case TRACK_EVENT::ePlay: loopCount = e->loop; break;
        case TRACK_EVENT::eTempo:
            if (player)
                player->GetTempoMap()->AddTempoEntry(e->Field<float>(16), int(e->Field<uint32_t>(12)), 0);
            queue = false;
            break;
        case TRACK_EVENT::eSignature: {
            // Lengths are in ticks of 1/768 quarter note, which makes a whole note 3072: 6/8 gives
            // beats of 384 and bars of 2304, 4/4 gives 768 and 3072.
            const uint8_t beats = e->Field<uint8_t>(16), unit = e->Field<uint8_t>(17);
            // A beat unit of 0 names no beat length: the entry is left out.
            if (player && unit)
                player->GetSignatureMap()->AddSignatureEntry(int(e->Field<uint32_t>(12)), 3072 / unit,
                                                             beats * (3072 / unit));
            queue = false;
            break;
        }
        default: break;
        }
        // Counted up before the due time is worked out, so the first event of a track adds 1: a
        // start of 5000 and an event time of 250 come to 5251.
        ++index;
        position = uint16_t(position + 12u + e->size);
        // The item is in no list at this point, so releasing it is all that is needed.
        if (!queue || !engine) {
            item->Release();
            continue;
        }
        InsertTailList(&items, &item->link);
        // The ordinal keeps events of one time in the track's order.
        item->time = startTime + e->time + index;
        // A full queue refuses the item. It has to go at once, since no dispatch would come to
        // release it.
        if (!engine->Enqueue(item)) item->Release();
    }
}

int CSndTrack::ScheduleRuntimeEvents(int64_t now, TRACK_EVENT* event) {
    event->flags |= TRACK_EVENT::eRuntime;
    CSndEngine* engine = VoiceEngine();
    auto* item = engine ? new CSndEventItem : nullptr;
    if (!item) return 0;
    // The event is copied into the item because callers pass one that lives on their stack, long
    // gone when the item falls due.
    item->copy = *event;
    item->event = &item->copy;
    item->time = now;
    item->track = this;
    InsertTailList(&items, &item->link);
    const int queued = engine->Enqueue(item);
    if (!queued) item->Release();
    return queued;
}

void CSndTrack::Pause(bool on) {
    if (on) {
        // The flag alone keeps Tick from restarting the track; the buffer is touched only while
        // the track is marked as playing.
        trackFlags |= eHeld;
        if ((trackFlags & ePlaying) && emitter) emitter->PauseBuffer();
    } else {
        trackFlags &= ~uint16_t(eHeld);
        if ((trackFlags & ePlaying) && emitter) emitter->ResumeBuffer();
    }
}

void CSndTrack::Stop(unsigned how) {
    if (emitter) emitter->StopBuffer(how);
}

void CSndTrack::Tick() {
    if (!(trackFlags & (eDispatched | eMusic)) || (trackFlags & eHeld)) return;
    if (!(trackFlags & eRestart) || !voice) return;
    // Cleared before the restart so that one loop end marker leads to one new pass.
    trackFlags &= ~uint16_t(eRestart);
    // Activate prepares every track of the voice again and lets the old emitters go. With this
    // flag set they move to the engine's auto-release list instead of being released outright.
    voice->EnableAutoRelease();
    voice->Activate(0);
}

void CSndTrack::BeatCallback(CSndTrack* track, int beat, int bar) {
    if (track) track->HandleBeatEvent(beat, bar);
}

void CSndTrack::CutTracks() {
    // A restart still pending would begin the loop again after the stop, so it is called off
    // together with the playing mark. Callers make sure there is a voice.
    trackFlags &= ~uint16_t(eRestart | ePlaying);
    voice->StopTracks(2);
}

void CSndTrack::HandleBeatEvent(int beat, int) {
    if (!definition || !voice || voice->GetState() != CSndVoice::eStopping) return;
    const _SOUNDBANK_CONTROL_ENTRY* c = definition->Control(voice->GetControlID());
    // Acts only while the voice is stopping: 0x8 cuts at the next beat of any number, 0x10 waits
    // for beat 0. A stop asked for on beat 2 with 0x10 therefore plays on to the next bar.
    if (c && ((c->flags & 0x8) || ((c->flags & 0x10) && beat == 0))) CutTracks();
}

void CSndTrack::HandleMarkerEvent(const TRACK_EVENT* event, int64_t delta) {
    bool stopping = false;
    if (definition && voice && voice->GetState() == CSndVoice::eStopping) {
        stopping = true;
        const _SOUNDBANK_CONTROL_ENTRY* c = definition->Control(voice->GetControlID());
        // With 0x20 a voice that is stopping is cut by the next marker of any kind.
        if (c && (c->flags & 0x20)) CutTracks();
    }
    switch (event->Field<uint32_t>(16)) {
    case TRACK_EVENT::eLoopStart:
        if (CSndPlayer* p = PlayerOf(voice)) p->SetMusicTime(delta);
        break;
    case TRACK_EVENT::eLoopEnd:
        if (stopping) {
            trackFlags &= ~uint16_t(ePlaying);
        } else if (loopCount) {
            // A count of 2 means two restarts, so three passes in all if the play event lies
            // before the loop start. On the last pass the count is 0 and the events behind the
            // loop end are scheduled too.
            --loopCount;
            trackFlags |= eRestart;
        }
        break;
    case TRACK_EVENT::eAudibleEnd: trackFlags &= ~uint16_t(ePlaying); break;
    default: break;
    }
}

// Volume changes add up, while pitch is averaged with what is there: -200 and -300 make a volume
// of -500, and pitches 100, 200 and 300 give 150 and then 225, so the order counts. The first
// value simply replaces the mark for nothing pending.
void CSndTrack::MixParameterControls(int16_t value, int type) {
    if (type == 0)
        pendingVolume = pendingVolume == kNothingPending ? value : int16_t(pendingVolume + value);
    else if (type == 1)
        pendingPitch = pendingPitch == kNothingPending ? value : int16_t((pendingPitch + value) / 2);
}

void CSndTrack::CommitParameterControls() {
    if (!voice) return;
    // A track for which nothing was mixed keeps its current value, and its buffer is not touched.
    if (pendingVolume != kNothingPending) {
        paramVolume = pendingVolume;
        voice->UpdateTrackVolume(this);
        pendingVolume = kNothingPending;
    }
    if (pendingPitch != kNothingPending) {
        paramPitch = pendingPitch;
        voice->UpdateTrackPitch(this);
        pendingPitch = kNothingPending;
    }
}

// ---- event items

void* CSndEventItem::GetInterface(const IInterface& id, void*) {
    if (id == IID_ISndResource || id == IID_ISndPrivateEventItem)
        return static_cast<ISndEventResource*>(this);
    if (id == IID_ISndPrivateResource) return static_cast<CSndResource*>(this);
    if (id == IID_ISndPrivateTrack) return track ? static_cast<ISndTrack*>(track) : nullptr;
    return nullptr;
}

int CSndEventItem::Load(ISndFile* file, _RIFFHEADER& header) {
    Riff::Parser p;  // no handlers: every element is passed over
    p.Parse(file, header);
    return 1;
}

ISndPlayer* CSndEventItem::GetPlayer() const {
    return track && track->voice ? track->voice->GetPlayer() : nullptr;
}

// ---- voices

CSndPool<CSndVoice> CSndVoice::_pool("CSndVoice", 256);

CSndVoice::CSndVoice() {
    InitializeListHead(&link);
    InitializeListHead(&queueLink);
    InitializeListHead(&sequencerLink);
    InitializeListHead(&definitionLink);
    InitializeListHead(&tracks);
}

namespace {
CSndTrack* TrackOf(_LIST_ENTRY* e) { return static_cast<CSndTrack*>(Containing(e, &CSndResource::link)); }

// The successor is read before fn runs, so fn may take the current track out of the list, but not
// the one after it.
template <class F>
void EachTrack(_LIST_ENTRY* head, F fn) {
    for (_LIST_ENTRY *e = head->Flink, *next; e != head; e = next) {
        next = e->Flink;
        fn(TrackOf(e));
    }
}
}  // namespace

CSndVoice::~CSndVoice() {
    while (!IsListEmpty(&tracks)) {
        CSndTrack* t = TrackOf(tracks.Flink);
        RemoveEntryList(&t->link);
        // The track may be held by others and outlive the voice, so its link must not go on
        // pointing into this list.
        InitializeListHead(&t->link);
        t->Release();
    }
}

void* CSndVoice::GetInterface(const IInterface& id, void*) {
    if (id == IID_ISndResource) return resource;
    if (id == IID_ISndEmitter) return emitter ? static_cast<ISndEmitter*>(emitter) : nullptr;
    if (id == IID_ISndPlayer) return player;
    if (id == IID_ISndVoice) return this;
    return nullptr;
}

int CSndVoice::Release() {
    int n = --refCount;
    // With this flag the last reference counts as none: it is the one from the voice's creation,
    // which nobody else gives back.
    if (n == 1 && (flags & eReleaseAtOne)) n = refCount = 0;
    if (n > 0) return n;
    CSndEngine* e = VoiceEngine();
    refCount = 1;  // the engine's lists drop their references below
    if (e && Linked(sequencerLink)) {
        ++refCount;
        e->RemoveVoiceFromSequencerList(this);
    }
    if (e && Linked(queueLink)) {
        ++refCount;
        e->RemoveVoiceFromQueueList(this);
    }
    delete this;
    return 0;
}

unsigned CSndVoice::GetLayerID() const { return sound ? sound->layer : 0xFFFF; }

const char* CSndVoice::GetFriendlyName() const {
    if (!resource) return nullptr;
    if (*resource->GetResourceID() == IID_ISndPrivateControl) {
        auto* def = static_cast<CSndCtrlParam*>(resource);
        const _SOUNDBANK_CONTROL_ENTRY* c = def->Control(controlID);
        return c ? def->String(c->name) : nullptr;
    }
    auto* r = static_cast<CSndResource*>(resource->GetInterface(IID_ISndPrivateResource, nullptr));
    return r ? r->Name() : nullptr;
}

int CSndVoice::Enumerate(const IInterface& id, unsigned* cursor, ISndInterface** out) {
    unsigned zero = 0;
    unsigned& at = cursor ? *cursor : zero;
    if (id == IID_ISndPrivateTrack) {
        unsigned i = 0;
        for (_LIST_ENTRY* e = tracks.Flink; e != &tracks; e = e->Flink, ++i)
            if (i == at) {
                if (out) *out = static_cast<ISndResource*>(TrackOf(e));
                ++at;
                return 1;
            }
    }
    at = 0;
    if (out) *out = nullptr;
    return 0;
}

int CSndVoice::Set(uint32_t command, const void* value) {
    // Read before the command is looked at, so value has to point to a float even for a command
    // that does nothing.
    const float v = *static_cast<const float*>(value);
    if (command == eVolume) {
        volume = Math::Linear2Decibels(RANGE(0.0f, v, 1.0f));
        UpdateVolume();
    } else if (command == ePitch) {
        // Ratio 0.001 lies beyond the 16-bit pitch: hold it at the lowest.
        pitch = int16_t(RANGE(-32767, Math::RatioToPitch(RANGE(0.001f, v, 4.0f)), 32767));
        UpdatePitch();
    }
    return 0;
}

bool CSndVoice::ProcessStateTransition(int target) {
    bool ok;
    // A refused change leaves the state as it was and returns false. A voice that is stopping or
    // stopped cannot go straight to playing, and one already playing cannot enter that state
    // again; stopped can be entered from any state.
    switch (target) {
    case eInitialised:
    case eCued:
    case eStopped: ok = true; break;
    case ePlaying: ok = state != ePlaying && state != eStopping && state != eStopped; break;
    case eQueued: ok = state <= eQueued; break;
    case ePaused: ok = state <= 3 || state == ePaused; break;
    case eStopping: ok = state != eStopped; break;
    default: ok = false;
    }
    if (ok) state = target;
    return ok;
}

void CSndVoice::AttachPlayer(ISndPlayer* p) {
    if (!p) return;
    if (player) player->Release();
    player = p;
    p->AddRef();
}

void CSndVoice::AttachEmitter(CSndEmitter* e) {
    if (!e) return;
    emitter = e;
    // The emitter points back at its voice without a reference, and Finish clears the pointer if
    // it still names this voice.
    e->voice = this;
    e->AddRef();
    e->SetOutputBuffer(nullptr, false);
}

void CSndVoice::EnableAutoRelease() {
    EachTrack(&tracks, [](CSndTrack* t) { t->trackFlags |= CSndTrack::eAutoRelease; });
}

int CSndVoice::Initialise(ISndResource* res, unsigned control, CSndEmitter* em, ISndPlayer* pl) {
    resource = res;
    controlID = control;
    AttachPlayer(pl);
    AttachEmitter(em);
    const bool definition = res && *res->GetResourceID() == IID_ISndPrivateControl;
    const bool has3D = emitter && (emitter->Flags() & CSndEmitter::e3D) && emitter->Buffer();
    auto add = [this](CSndCtrlParam* def, const _SOUNDBANK_TRACK_ENTRY* entry) {
        if (auto* t = new CSndTrack) {
            t->Initialise(this, def, entry);
            InsertTailList(&tracks, &t->link);
        }
    };
    if (!definition) {
        // A plain wave or stream gets a single track without an entry. Prepare and
        // ScheduleContentEvents take the missing entry as the sign to make up a play event for it.
        add(nullptr, nullptr);
        if (has3D) emitter->Buffer()->Set3DParameters(nullptr);
    } else {
        auto* def = static_cast<CSndCtrlParam*>(res);
        const _SOUNDBANK_CONTROL_ENTRY* c = def->Control(control);
        // Looked up once and kept, so a later variation of the same control does not change the
        // sound this voice uses for volume, pitch and layer.
        sound = c ? def->Sound(c->sound) : nullptr;
        for (unsigned i = 0; sound && i < sound->trackCount; ++i)
            add(def, def->GetTrackEvents(sound->firstTrack, i));
        if (has3D && sound && sound->parameters3D != 0xFFFF)
            if (const _SOUNDBANK_SOUND_3D_PARAMETERS* p = def->Sound3D(sound->parameters3D)) {
                // In place on a 2-byte boundary: handed over as a copy.
                _SOUNDBANK_SOUND_3D_PARAMETERS copy;
                Util::memcpy(&copy, p, sizeof copy);
                emitter->Buffer()->Set3DParameters(&copy);
            }
    }
    ProcessStateTransition(eInitialised);
    return 1;
}

int CSndVoice::Play(unsigned f) {
    // Waiting for a layer wins over cueing when both flags are set.
    const int target = (f & eWaitForLayer) ? eQueued : (f & eCueOnly) ? eCued : ePlaying;
    if (!ProcessStateTransition(target)) return 0;
    // Replaces all flags, including ePrepared, so the tracks are prepared anew and anything the
    // voice should keep, such as eReleaseAtOne, has to be in f.
    flags = f;
    // A cued voice joins no list and prepares nothing yet, and the answer is 0 just as for a
    // refused change of state.
    if (target == eCued) return 0;
    if (CSndEngine* e = VoiceEngine()) e->AddVoiceToSequencerList(this);
    // A queued voice stops here, already in the sequencer list, and starts when the Finish of
    // another voice of its layer calls Activate.
    return target == ePlaying ? Activate(f) : 1;
}

int CSndVoice::Activate(unsigned extra) {
    if (state == eStopping || state == eStopped) return 0;
    flags |= extra;
    // Emitters have to exist before events are scheduled for them. Prepare also marks the tracks
    // as held, which the next line undoes.
    Prepare();
    EachTrack(&tracks, [](CSndTrack* t) { t->trackFlags &= ~uint16_t(CSndTrack::eHeld); });
    if (flags & eWaitForLayer) ProcessStateTransition(ePlaying);
    // The preparation is used up by this start, so that a restart from a loop prepares the tracks
    // again.
    flags &= ~uint32_t(ePrepared);
    // A copy, because a loop end marker shortens the limit and the shared default must not change.
    uint32_t lookAhead = CSndTrack::_schedulerLookAhead;
    return ScheduleContentEvents(lookAhead);
}

void CSndVoice::CreateDirectPlayEvent(TRACK_EVENT* event) const {
    *event = TRACK_EVENT{};
    event->size = 4;
    event->type = TRACK_EVENT::ePlay;
    if (sound) {
        event->type = TRACK_EVENT::eCrossfade;
        // The first 4 bytes of the sound become the event's data, where GetPlayResource reads the
        // number of a table or a dependency; bit 0 of the sound's flags tells which.
        Util::memcpy(event->data, sound, 4);
        if (sound->flags & 1) event->flags |= TRACK_EVENT::eVariation;
    }
}

void CSndVoice::Prepare() {
    if (flags & ePrepared) return;
    EachTrack(&tracks, [this](CSndTrack* t) {
        // Events and emitter of an earlier pass go first, or they would mix with those of the new
        // one.
        t->FreeResources();
        t->trackFlags |= CSndTrack::eHeld;
        TRACK_EVENT direct;
        // The play event is found ahead of time so that its emitter and buffer are set up before
        // the event itself falls due.
        TRACK_EVENT* e = t->entry ? t->FindTrackEventByType(0, 3) : nullptr;
        if (!t->entry) {
            CreateDirectPlayEvent(&direct);
            e = &direct;
        }
        if (e) PreProcessTrackPlayEvent(t, e);
    });
    flags |= ePrepared;
}

int CSndVoice::ScheduleContentEvents(uint32_t& lookAhead) {
    int64_t now = 0;
    // Read once for the whole voice, so that its tracks share one start time and stay together.
    if (CSndEngine* e = VoiceEngine()) e->GetSystemTime(&now);
    EachTrack(&tracks, [&](CSndTrack* t) {
        if (t->entry) {
            t->ScheduleContentEvents(now, lookAhead);
        } else {
            TRACK_EVENT direct;
            CreateDirectPlayEvent(&direct);
            t->ScheduleRuntimeEvents(now, &direct);
        }
    });
    return 1;
}

int16_t CSndVoice::CalculatePitch(unsigned rate) {
    // Pitch is relative to 48000 samples per second: that rate needs no shift, 24000 is a ratio of
    // 0.5, and a rate above 100000 is left unshifted.
    if (rate > 100000 || rate == 48000) return 0;
    return int16_t(Math::RatioToPitch(float(rate / 48000.0)));
}

int CSndVoice::PreProcessTrackPlayEvent(CSndTrack* t, TRACK_EVENT* event) {
    // A music track gets no emitter here; it acts through its markers.
    if (t->trackFlags & CSndTrack::eMusic) return 1;
    const bool definition = resource && *resource->GetResourceID() == IID_ISndPrivateControl;
    // The sound's priority comes first, then that of the voice's own emitter. With neither it
    // stays 0.
    uint16_t priority = 0;
    if (sound)
        priority = sound->priority;
    else if (emitter)
        emitter->Get(eEmitterPriority, &priority);
    ISndResource* r = definition ? t->GetPlayResource(event) : resource;
    if (!r) return 0;
    const IInterface& id = *r->GetResourceID();
    const bool isWave = id == IID_ISndPrivateWave;
    // A resource that is neither wave nor stream gets no emitter of its own: volume and pitch are
    // refreshed and the loop is noted.
    if (!isWave && !(id == IID_ISndPrivateWaveStream)) {
        UpdateTrackPitch(t);
        UpdateTrackVolume(t);
        if (event->loop) flags |= eLooping;
        return 1;
    }
    CSndEmitter* te = t->CreateEmitter(priority, isWave ? 0x20000001u : 0x60000001u);
    if (!te) return 0;
    if (emitter) emitter->AttachSoundEmitter(te);
    ISndBuffer* b = te->Buffer();
    const tWAVEFORMATEX* format;
    uint32_t loopStart, loopLength, playStart, playLength;
    void* data;
    uint32_t dataLength;
    void* associated = nullptr;
    unsigned associatedSize = 0;
    if (isWave) {
        auto* w = static_cast<CSndWave*>(r);
        if (!w->GetDataStart()) return 0;
        if (!b) return 1;
        format = w->GetWaveFormat();
        data = w->GetDataStart(), dataLength = w->GetDataLength();
        playStart = w->GetPlayStart(), playLength = w->GetPlayLength();
        loopStart = w->GetLoopStart(0), loopLength = w->GetLoopLength(0);
        b->SetFormat(format);
        b->SetBufferData(data, dataLength);
        b->SetPlayRegion(playStart, playLength);
        w->GetAssociatedData(&associated, &associatedSize);
    } else {
        auto* w = static_cast<CSndWaveStream*>(r);
        auto* file = static_cast<ISndFile*>(w->GetInterface(IID_ISndFile, nullptr));
        if (!b || !file) return 0;
        format = w->GetWaveFormat();
        data = w->GetDataStart(), dataLength = w->GetDataLength();
        playStart = w->GetPlayStart(), playLength = w->GetPlayLength();
        loopStart = w->GetLoopStart(0), loopLength = w->GetLoopLength(0);
        b->SetDataFile(file);
        b->SetFormat(format);
        b->SetPlayRegion(playStart, playLength);
        w->GetAssociatedData(&associated, &associatedSize);
    }
    // A plain wave or stream loops as its sampler says; a definition's
    // play event says for itself.
    if (!definition) event->loop = loopLength != 0;
    if (event->loop) {
        // A resource that gives no loop of its own repeats its whole play region.
        if (loopLength == 0)
            b->SetLoopRegion(playStart, playLength);
        else
            b->SetLoopRegion(loopStart, loopLength);
    }
    if (!isWave) b->SetBufferData(data, dataLength);
    b->SetAssociatedData(associated, associatedSize);
    t->basePitch = CalculatePitch(format ? format->nSamplesPerSec : 48000);
    if (sound && sound->parameters3D != 0xFFFF && emitter) {
        // A mono sound is sent through the voice's 3D emitter. One with more channels keeps its
        // own output, and if the voice is 3D both emitters are marked so that UpdateTrackVolume
        // and UpdateTrackPitch add distance and Doppler themselves.
        if (format && format->nChannels == 1) {
            te->SetOutputBuffer(emitter, false);
        } else if (emitter->Flags() & CSndEmitter::e3D) {
            emitter->SetFlags(emitter->Flags() | CSndEmitter::eSoftware3D);
            te->SetFlags(te->Flags() | CSndEmitter::eSoftware3D);
            // Re-applies the track's volume, with the distance, every second.
            TRACK_EVENT recurring{};
            recurring.type = TRACK_EVENT::eVolumeUpdate;
            recurring.size = 12;
            recurring.data[8] = 100;
            int64_t now = 0;
            if (CSndEngine* e = VoiceEngine()) e->GetSystemTime(&now);
            t->ScheduleRuntimeEvents(now, &recurring);
        }
    }
    if (!isWave) b->Tick(0);
    UpdateTrackPitch(t);
    UpdateTrackVolume(t);
    te->SetLoopCount(event->loop);
    if (event->loop) flags |= eLooping;
    return 1;
}

namespace {
// Both emitters must carry the mark, and the voice's must have a context, which the callers use
// without a check of their own.
bool Software3D(const CSndEmitter* track, const CSndEmitter* voice) {
    return (track->Flags() & CSndEmitter::eSoftware3D) && voice &&
           (voice->Flags() & CSndEmitter::eSoftware3D) && voice->Context();
}
}  // namespace

void CSndVoice::UpdateTrackVolume(CSndTrack* t) {
    if (!t->emitter || !t->emitter->Buffer()) return;
    // All parts are added and the sum is held between -10000 and 0. An attenuation of 10 counts as
    // -160; with a voice volume of -600 and nothing else the buffer gets -760.
    int v = (sound ? -16 * (sound->attenuation & 0x1FF) : 0) + volume + t->paramVolume;
    if (auto* p = dynamic_cast<CSndPlayer*>(player)) v += p->Volume() + p->SecondVolume();
    if (Software3D(t->emitter, emitter)) v += emitter->Context()->GetAttentuation();
    t->emitter->Buffer()->SetVolume(RANGE(-10000, v, 0));
}

void CSndVoice::UpdateTrackPitch(CSndTrack* t) {
    if (!t->emitter || !t->emitter->Buffer()) return;
    // The sum is cut to 16 bits here, while Doppler is added in a wider integer afterwards and the
    // result held between -32767 and 8191.
    int16_t p = int16_t((sound ? sound->pitch : 0) + pitch + t->basePitch + t->paramPitch);
    if (auto* pl = dynamic_cast<CSndPlayer*>(player)) p = int16_t(p + pl->Pitch());
    int q = p;
    if (Software3D(t->emitter, emitter)) q += emitter->Context()->GetDoppler();
    t->emitter->Buffer()->SetPitch(RANGE(-32767, q, 8191));
}

_DSFILTERDESC CSndVoice::UpdateTrackFilter(CSndTrack*, bool on) {
    _DSFILTERDESC d{};
    d.mode = 1;
    if (!on || !sound) return d;
    // The word packs three values: the low 16 bits a parameter, the next 3 the type and the top 13
    // the cut-off. 0x1F420100 holds a cut-off of 1000, type 2 and parameter 256.
    const uint32_t word = sound->filter;
    const float cutOff = float(word >> 19);
    // A cut-off of 0 passes infinity on explicitly instead of dividing by zero.
    const uint16_t coefficient =
        Math::FreqToHardwareCoeff(cutOff > 0 ? 1.0f / cutOff : std::numeric_limits<float>::infinity());
    const auto parameter = int16_t(word & 0xFFFF);
    d.mode = 2;
    d.coefficients[0] = d.coefficients[1] = coefficient;
    d.type = (word >> 16) & 7;
    d.parameters[0] = d.parameters[1] = parameter;
    return d;
}

void CSndVoice::UpdateVolume() {
    EachTrack(&tracks, [this](CSndTrack* t) { UpdateTrackVolume(t); });
}

void CSndVoice::UpdatePitch() {
    EachTrack(&tracks, [this](CSndTrack* t) { UpdateTrackPitch(t); });
}

void CSndVoice::Tick(int elapsed) {
    // A voice that has not started has no track to judge, and a stopped one has already been
    // through Finish.
    if (state == eStopped || state == eInitialised) return;
    int n = 0, ended = 0;
    EachTrack(&tracks, [&](CSndTrack* t) {
        ++n;
        bool end = false, check = false;
        CSndEmitter* e = t->emitter;
        // A track that is not music ends when its emitter falls silent. It is checked while the
        // voice is stopping, or once its events were dispatched and the voice is not cued, queued
        // or paused.
        if (!(t->trackFlags & CSndTrack::eMusic)) {
            if (state == eStopping) {
                if (flags & eImmediateStop) {
                    if (!e)
                        end = true;
                    else
                        e->StopBuffer(2);
                }
                check = !end;
            } else {
                check = (t->trackFlags & CSndTrack::eDispatched) && state != eCued && state != eQueued &&
                        state != ePaused;
            }
        } else {
            // Runs before the playing mark is read, so that a restart asked for by a marker takes
            // place first.
            t->Tick();
            if (state == eStopping && (flags & eImmediateStop))
                t->trackFlags &= ~uint16_t(CSndTrack::ePlaying);
            end = !(t->trackFlags & CSndTrack::ePlaying);
        }
        e = t->emitter;  // a restart gives the track a new one
        if (check) {
            // An immediate stop was passed to the buffer just above, so the track may count as
            // ended in this same call; if it still plays, a later Tick finds it silent. Streams
            // that play on are given the elapsed time.
            if (!e || !e->IsPlaying())
                end = true;
            else if ((e->Flags() & CSndEmitter::eStreamEmitter) && e->Buffer())
                e->Buffer()->Tick(elapsed);
        }
        if (end) {
            ++ended;
            // This takes the emitter away, so a track that has ended is found ended again on later
            // calls, while its voice waits for the others.
            t->FreeResources();
        }
    });
    // Counted afresh on each call, and the voice is finished when no track is left playing. A
    // voice without tracks has 0 of 0 ended and finishes on its first Tick. Finish may delete the
    // voice, so nothing here may follow it.
    if (ended == n)
        Finish();
    else if (auto* p = dynamic_cast<CSndPlayer*>(player); p && p->ChangeFlags())
        UpdateVolume();
}

void CSndVoice::Finish() {
    // Keeps the voice alive while the lists below drop their references; the Release at the end
    // gives it back and may delete the voice.
    AddRef();
    if (CSndEngine* e = VoiceEngine()) {
        e->FlushPendingParameterControls(this);
        if (Linked(sequencerLink)) {
            e->RemoveVoiceFromSequencerList(this);
            InitializeListHead(&sequencerLink);
        }
        if (Linked(queueLink)) {
            e->RemoveVoiceFromQueueList(this);
            InitializeListHead(&queueLink);
        }
        if (Linked(definitionLink) && resource && *resource->GetResourceID() == IID_ISndPrivateControl)
            static_cast<CSndCtrlParam*>(resource)->RemoveVoiceFromList(this);
        if (auto* p = dynamic_cast<CSndPlayer*>(player)) {
            // The tempo and signature maps belong to the player, so a voice with a music track
            // clears them when it ends, and this has to happen before the player is released.
            bool music = false;
            EachTrack(&tracks, [&](CSndTrack* t) { music |= (t->trackFlags & CSndTrack::eMusic) != 0; });
            if (music) p->RemoveMusicMaps();
        }
        // The next voice waiting for the same layer starts once this one has left the engine's
        // lists.
        if (CSndVoice* next = e->DequeueVoice(GetLayerID())) next->Activate(0);
    }
    state = eStopped;
    if (player) player->Release();
    player = nullptr;
    if (emitter) {
        // The emitter may have been attached to another voice since, and that link must stay.
        if (emitter->voice == this) emitter->voice = nullptr;
        emitter->Release();
    }
    emitter = nullptr;
    Release();
}

int CSndVoice::Stop(unsigned how) {
    if (!ProcessStateTransition(eStopping)) return 0;
    flags |= how;
    // An immediate stop is carried out in this call, which can finish and delete the voice, so no
    // member may be touched afterwards. Any other stop is left to later calls of Tick.
    if (flags & eImmediateStop) Tick(-1);
    return 1;
}

int CSndVoice::StopTracks(unsigned how) {
    const uint32_t old = flags;
    if (!ProcessStateTransition(eStopping)) return 0;
    flags |= how;
    // Stops the buffers but runs no Tick, unlike Stop: a track's beat or marker handler can call
    // this, and the voice is finished on a later Tick. An immediate stop asked for earlier still
    // decides how the tracks stop.
    EachTrack(&tracks, [&](CSndTrack* t) { t->Stop(((old | how) & eImmediateStop) ? 64 : how); });
    return 1;
}

int CSndVoice::Pause(bool on) {
    // Resuming goes through the same rules as playing, so a voice that is not paused but already
    // playing answers 0.
    if (!ProcessStateTransition(on ? ePaused : ePlaying)) return 0;
    EachTrack(&tracks, [on](CSndTrack* t) { t->Pause(on); });
    return 1;
}

// ---- parameter controls

CSndTrack* CSndVoice::TrackAt(unsigned position) const {
    for (_LIST_ENTRY* e = tracks.Flink; e != &tracks; e = e->Flink)
        if (position-- == 0) return TrackOf(e);
    return nullptr;
}

int CSndVoice::SetParameterControl(const _PARAMETER_CONTROL_DESC* desc) {
    if (!desc || !resource || !(*resource->GetResourceID() == IID_ISndPrivateControl)) return 0;
    auto* def = static_cast<CSndCtrlParam*>(resource);
    const _SOUNDBANK_CONTROL_ENTRY* c = def->Control(controlID);
    CSndEngine* engine = VoiceEngine();
    if (!c || !engine) return 0;
    for (uint32_t i = 0; desc->entries && i < desc->count; ++i) {
        const _PARAMETER_CONTROL_ENTRY& r = desc->entries[i];
        // Parameters belong to a sound, so the name is searched among those of the control's
        // current sound, and names it does not have are passed over.
        const _SOUNDBANK_PARAMETER_ENTRY* p = def->GetParameterEntry(c->sound, r.name);
        if (!p) continue;
        // There is one control per parameter and voice: it is reused if the engine has it and
        // otherwise created and handed to the engine.
        CSndParameterControl* pc = engine->FindParameterContext(p->name, this);
        if (!pc) {
            pc = new CSndParameterControl(p->name, this);
            if (!pc) continue;
            engine->ScheduleParameterControls(pc);
        }
        pc->SetEntry(r.entry, def->String(p->name));
    }
    // One commit after the loop applies what the entries have left pending on the tracks, so a
    // track is updated once and not per entry.
    CommitParameterControl();
    return 1;
}

void CSndVoice::SetParameterControl(CSndParameterControl* control) {
    if (!resource || !(*resource->GetResourceID() == IID_ISndPrivateControl)) return;
    auto* def = static_cast<CSndCtrlParam*>(resource);
    const _SOUNDBANK_CONTROL_ENTRY* c = def->Control(controlID);
    const _SOUNDBANK_PARAMETER_ENTRY* p = c ? def->GetParameterEntry(c->sound, control->name) : nullptr;
    if (!p) return;
    // One parameter can drive several tracks or targets: each mapping names a track, a curve and
    // what the curve controls.
    for (unsigned i = 0; i < p->mappings; ++i) {
        const _SOUNDBANK_RPC_MAPPING_ENTRY* m = def->Mapping(p->firstMapping + i);
        // A mapping whose points the table does not hold (or of none) maps nothing.
        const _RPC_CURVE_COORDINATES* points = m ? def->Points(m->firstPoint, m->points) : nullptr;
        if (points) ApplyParameterControl(control, m, points);
    }
}

void CSndVoice::ApplyParameterControl(const CSndParameterControl* control,
                                      const _SOUNDBANK_RPC_MAPPING_ENTRY* m,
                                      const _RPC_CURVE_COORDINATES* points) {
    const float x = RANGE(0.0f, control->Value(), 1.0f);
    CSndTrack* t = TrackAt(m->track);
    if (!t) return;
    // Finds the first point past x, or the last point if none is. The curve must have at least one
    // point, which the caller has made sure of.
    unsigned hi = m->points - 1;
    for (unsigned i = 0; i < m->points; ++i)
        if (points[i].x / 65535.0f > x) {
            hi = i;
            break;
        }
    const unsigned lo = hi ? hi - 1 : 0;
    int16_t y;
    // Covers a value before the first point, where lo and hi are the same and the curve is flat,
    // and two points at one x, for which the span would be 0.
    if (points[hi].x == points[lo].x) {
        y = points[hi].y;
    } else {
        const float span = float(points[hi].x - points[lo].x) / 65535.0f;
        // The share of the way from lo to hi: between (0, -1000) and (65535, 0) a value of 0.25
        // gives 0.25 and so a y of -750.
        const float part = 1.0f - (points[hi].x / 65535.0f - x) / span;
        y = int16_t(points[lo].y + int(float(points[hi].y - points[lo].y) * part));
    }
    // Target 0 is volume and 1 is pitch; other targets are ignored. The value only becomes pending
    // here and reaches the buffer with the next commit.
    if (m->target == 0)
        t->MixParameterControls(y, 0);
    else if (m->target == 1)
        t->MixParameterControls(y, 1);
}

void CSndVoice::CommitParameterControl() {
    EachTrack(&tracks, [](CSndTrack* t) { t->CommitParameterControls(); });
}

}  // namespace Ruvo
