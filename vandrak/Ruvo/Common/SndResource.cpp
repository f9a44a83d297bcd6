/*
 * Creates sound resources from RIFF forms, keeps the registered ones in a list and finds them
 * again by memory image, name or identifier. A load through the manager searches first, then opens
 * a file, picks a kind from gKinds by form type, hands the descriptor to the new object and lets
 * that object's Load map chunks to fields. Objects start with one reference, owned by the caller;
 * the manager's list takes another, while dependency lists take none. Sample data may come later,
 * when RegisterDataBank ties a data bank to waves and streams.
 */
#include "SndResource.h"

#include <cstring>

#include "SndEngine.h"
#include "SndFile.h"
#include "SndResourceInternal.h"
#include "SndVoice.h"

namespace Ruvo {

namespace {
// A constant null, in place before constructors run, so static SndResourceKind objects can link
// themselves in whatever order their source files are initialised.
SndResourceKind* gKinds = nullptr;
constexpr uint32_t kRiff = FourCC("RIFF"), kList = FourCC("LIST");
}  // namespace

SndResourceKind::SndResourceKind(uint32_t formType, ISndResource* (*create)())
    : formType(formType), create(create), next(gKinds) {
    // The newest kind becomes the head, so CreateObject meets it before an older kind of the same
    // form type. The list keeps the object's address: a kind must not move or die while lookups go
    // on.
    gKinds = this;
}

// ---- the shared base

CSndResource::CSndResource(const IInterface* type) : type(type) {
    // A link that points to itself can be removed without being in a list. The destructor and
    // Register both rely on this, since they unlink without asking first.
    InitializeListHead(&link);
    InitializeListHead(&dependencyLink);
}

CSndResource::~CSndResource() {
    RemoveEntryList(&link);
    RemoveEntryList(&dependencyLink);
    // Every kind lets go of what it was given, tracks and event items made
    // from a bank's forms included.
    if (memoryData) ISndMemory::GetManager()->MemFree(memoryData, 0);
    if (file) file->Release();
    memoryData = nullptr;
    file = nullptr;
}

int CSndResource::GetDescriptorInternal(_OBJECTDESC* d) const {
    // On entry the flags say what the caller wants; they are saved because the same field then
    // reports what was given. Asking with eAll (0x1FF) from a resource that has only a name and
    // memory (0x002 and 0x008) returns 0x00A. Fields whose bit is not given are left untouched.
    const uint32_t want = d->flags;
    d->flags = flags & (_OBJECTDESC::ePersistent | _OBJECTDESC::eNoSearch);
    auto give = [&](uint32_t bit) {
        if (!(want & bit) || !(flags & bit)) return false;
        d->flags |= bit;
        return true;
    };
    if (give(_OBJECTDESC::eUserValue)) d->userValue = userValue;
    if (give(_OBJECTDESC::eName)) {
        const char* n = name.c_str() ? name.c_str() : "";
        std::strncpy(d->name, n, sizeof d->name - 1);
        // strncpy writes no zero when the name fills the field, so the last byte is set by hand.
        d->name[sizeof d->name - 1] = 0;
    }
    if (give(_OBJECTDESC::eIdentifier)) std::memcpy(d->identifier, identifier, sizeof identifier);
    if (give(_OBJECTDESC::eMemory)) {
        d->memoryData = memoryData;
        d->memorySize = memorySize;
    }
    // The file is lent without AddRef, as is the memory block above: a caller that keeps either
    // must see to its lifetime.
    if (give(_OBJECTDESC::eFile)) d->file = file;
    return 1;
}

int CSndResource::SetDescriptorInternal(_OBJECTDESC* d) {
    // Bits are only added, so a second descriptor extends the first. Request bits such as
    // eNoSearch stay on the resource too, and Register reads that one later.
    flags |= d->flags;
    if (d->flags & _OBJECTDESC::eUserValue) userValue = d->userValue;
    // The length is bounded at 255, so a name field without a zero is not read past its end.
    if (d->flags & _OBJECTDESC::eName) name.Set(d->name, unsigned(strnlen(d->name, sizeof d->name - 1)));
    if (d->flags & _OBJECTDESC::eIdentifier) std::memcpy(identifier, d->identifier, sizeof identifier);
    if (d->flags & _OBJECTDESC::eMemory) {
        // The resource owns the block from here on: the destructor and Load free it with MemFree,
        // so it must come from the sound memory manager.
        memoryData = d->memoryData;
        memorySize = d->memorySize;
    }
    if (d->flags & _OBJECTDESC::eFile) {
        if (file) file->Release();
        file = d->file;
        if (file) file->AddRef();
    }
    return 1;
}

int CSndResource::Load(ISndFile* f, _RIFFHEADER& header) {
    // The form's bytes must be in the file before a copy of them is made.
    if (header.size < 4 || header.size > 0x7FFFFFF0u || header.size - 4 > Riff::Remaining(f)) return 0;
    auto* block = static_cast<uint8_t*>(ISndMemory::GetManager()->MemAlloc(header.size + 8, 0));
    if (!block) return 0;
    if (!f->fread(block + 12, header.size - 4, 1)) {
        ISndMemory::GetManager()->MemFree(block, 0);
        return 0;
    }
    std::memcpy(block, &header, sizeof header);
    // The old block goes only after the new one has been read, so a failed load leaves the
    // resource as it was. eMemory is not set here: unless a descriptor brought that bit,
    // GetDescriptorInternal does not report this copy and Find cannot match it.
    if (memoryData) ISndMemory::GetManager()->MemFree(memoryData, 0);
    memoryData = block;
    memorySize = header.size + 8;
    return 1;
}

void CSndResource::SetName(ISndFile* f, int size) {
    char buf[256];
    unsigned n = size < 0 ? 0 : unsigned(size) < sizeof buf ? unsigned(size) : unsigned(sizeof buf);
    if (n) f->fread(buf, n, 1);
    // The rest of a long chunk is skipped so that the file ends up past it: of 300 bytes, 256 are
    // read and 44 stepped over.
    if (unsigned(size) > n) f->fseek(int(unsigned(size) - n), 1);
    // An empty chunk gives n = 0 and an empty name, without looking at the unset buffer; eName is
    // set all the same.
    unsigned len = unsigned(strnlen(buf, n));
    if (len == sizeof buf) len = sizeof buf - 1;  // no zero: cut to what a name can hold
    name.Set(buf, len);
    flags |= _OBJECTDESC::eName;
}

void CSndResource::SetIdentifier(ISndFile* f, int size) {
    unsigned n = size < 0                             ? 0
                 : unsigned(size) < sizeof identifier ? unsigned(size)
                                                      : unsigned(sizeof identifier);
    // Cleared before reading, so a 10-byte chunk leaves six zero bytes and nothing of an earlier
    // identifier.
    std::memset(identifier, 0, sizeof identifier);
    if (n) f->fread(identifier, n, 1);
    if (unsigned(size) > n) f->fseek(int(unsigned(size) - n), 1);
    flags |= _OBJECTDESC::eIdentifier;
}

int CSndResource::ParseInMemory(ISndFile* f, _RIFFHEADER& header, Riff::Parser& parser) {
    // Method 2 is a memory-resident file, whose bytes can be used where they lie. The extra
    // reference keeps the file alive while the parser works on it.
    if (f->GetMethod() == 2) {
        f->AddRef();
        parser.Parse(f, header);
        f->Release();
        return 1;
    }
    if (!Load(f, header)) return 0;
    auto* mem = new CSndMemFile(memoryData, memorySize);
    if (!mem) return 0;
    // The header is read again from the copy to bring the memory file to the first chunk, the same
    // position f has when it is parsed in place.
    _RIFFHEADER copy;
    if (mem->fread(&copy, sizeof copy, 1)) parser.Parse(mem, copy);
    mem->Release();
    return 1;
}

// ---- loading from a file

ISndResource* ISndResource::Load(_OBJECTDESC* desc, _RIFFHEADER* header) {
    ISndSystem* system = ISndSystem::GetInstance(nullptr);
    ISndFile* file = nullptr;
    if (desc->flags & _OBJECTDESC::eFile) {
        file = desc->file;
        // This reference is matched by the Release at the end, which serves a file opened by name
        // as well.
        if (file) file->AddRef();
    } else if ((desc->flags & _OBJECTDESC::eName) && system) {
        auto* fm = static_cast<ISndFileManager*>(system->GetInterface(IID_ISndFileManager, nullptr));
        if (fm) file = fm->Open(desc);
    }
    if (!file) return nullptr;
    // Declared outside the block because header may point to it until the load is done. A caller
    // that passes its own header must already have read it from the file, as reading goes on from
    // the current position.
    _RIFFHEADER local;
    if (!header) {
        if (!file->fread(&local, sizeof local, 1) || (local.id != kRiff && local.id != kList)) {
            file->Release();
            return nullptr;
        }
        header = &local;
    }
    auto* manager =
        system ? static_cast<CSndRsrcManager*>(system->GetInterface(IID_ISndResource, nullptr)) : nullptr;
    ISndResource* res = manager ? manager->CreateObject(header->type) : nullptr;
    if (res) {
        // The callback comes before SetDescriptor, so what it changes in the descriptor reaches
        // the resource. The file is already open by then and is not affected.
        if (manager->Callback()) manager->Callback()->OnDescriptor(desc);
        res->SetDescriptor(desc);
        if (res->Load(file, *header) == 0) {
            // The new object holds a single reference, so this deletes it.
            res->Release();
            res = nullptr;
        }
    }
    file->Release();
    return res;
}

// ---- the manager

namespace {
// ISndResource and CSndResource are separate bases of one object, at different addresses, so a
// plain cast will not do. GetInterface returns exactly the CSndResource pointer that the cast from
// void* expects.
CSndResource* Part(ISndResource* r) {
    return static_cast<CSndResource*>(r->GetInterface(IID_ISndPrivateResource, nullptr));
}
}  // namespace

CSndRsrcManager::CSndRsrcManager() { InitializeListHead(&resources); }

ISndResource* CSndRsrcManager::CreateObject(uint32_t formType) {
    for (SndResourceKind* k = gKinds; k; k = k->next)
        if (k->formType == formType) return k->create();
    return nullptr;
}

// One criterion decides, in this order: file, memory, name, identifier. A descriptor with both a
// name and an identifier is therefore matched by name alone. The result is lent without AddRef;
// Load adds the reference its caller receives.
ISndResource* CSndRsrcManager::Find(_OBJECTDESC* desc) {
    _OBJECTDESC have;
    auto each = [&](auto&& match) -> ISndResource* {
        for (_LIST_ENTRY* e = resources.Flink; e != &resources; e = e->Flink) {
            CSndResource* r = Containing(e, &CSndResource::link);
            // Set anew for each resource, because GetDescriptorInternal overwrites the flags with
            // its answer.
            have.flags = _OBJECTDESC::eAll;
            r->GetDescriptorInternal(&have);
            if (match()) return r->Object();
        }
        return nullptr;
    };
    // Blocks are compared by address and size, not by content: two equal copies are different
    // images.
    auto sameImage = [&] {
        return (have.flags & _OBJECTDESC::eMemory) && have.memoryData == desc->memoryData &&
               have.memorySize == desc->memorySize;
    };
    // User values tell resources apart only when both sides have one; if either lacks it, the name
    // or identifier is enough.
    auto userValueFits = [&] {
        return !((have.flags & _OBJECTDESC::eUserValue) && (desc->flags & _OBJECTDESC::eUserValue)) ||
               have.userValue == desc->userValue;
    };
    if (desc->flags & _OBJECTDESC::eFile) {
        // A file alone identifies nothing, since one file can hold many forms; the image within it
        // is needed as well.
        if (!(desc->flags & _OBJECTDESC::eMemory)) return nullptr;
        return each([&] { return (have.flags & _OBJECTDESC::eFile) && sameImage(); });
    }
    if (desc->flags & _OBJECTDESC::eMemory) return each(sameImage);
    if (desc->flags & _OBJECTDESC::eName) {
        char asked[sizeof desc->name];
        // The callback may rewrite the name for the search. On a miss the asked name is put back,
        // so that the load which follows opens the caller's name and its own OnDescriptor call
        // starts from that name, not from one already rewritten.
        std::memcpy(asked, desc->name, sizeof asked);
        if (callback) callback->OnDescriptor(desc);
        // Terminated after the callback, which could have filled the whole field, and before the
        // comparison.
        desc->name[sizeof desc->name - 1] = 0;
        ISndResource* r = each([&] {
            return (have.flags & _OBJECTDESC::eName) && Util::mstricmp(have.name, desc->name) == 0 &&
                   userValueFits();
        });
        if (!r) std::memcpy(desc->name, asked, sizeof asked);
        return r;
    }
    if (desc->flags & _OBJECTDESC::eIdentifier)
        return each([&] {
            return (have.flags & _OBJECTDESC::eIdentifier) &&
                   std::memcmp(have.identifier, desc->identifier, 8) == 0 && userValueFits();
        });
    return nullptr;
}

ISndResource* CSndRsrcManager::Registered(unsigned index) {
    for (_LIST_ENTRY* e = resources.Flink; e != &resources; e = e->Flink)
        if (index-- == 0) return Containing(e, &CSndResource::link)->Object();
    return nullptr;
}

ISndResource* CSndRsrcManager::Load(_OBJECTDESC* desc) {
    const uint32_t f = desc->flags;
    bool search;
    if (f & _OBJECTDESC::eFile) {
        // Only a memory-resident file is searched for; other files go straight to loading.
        search = !(f & _OBJECTDESC::eNoSearch) && desc->file && desc->file->GetMethod() == 2;
    } else if (f & (_OBJECTDESC::eMemory | _OBJECTDESC::eName)) {
        search = !(f & _OBJECTDESC::eNoSearch);
    } else if (f & _OBJECTDESC::eIdentifier) {
        // An identifier names no source to load from, so it can only find what is already
        // registered. With the search forbidden, nothing is left to try.
        if (f & _OBJECTDESC::eNoSearch) return nullptr;
        ISndResource* r = Find(desc);
        // A found resource gets a reference for the caller, who releases it just like a newly
        // loaded one.
        if (r) r->AddRef();
        return r;
    } else {
        return nullptr;
    }
    if (search) {
        if (ISndResource* r = Find(desc)) {
            r->AddRef();
            return r;
        }
    }
    if (f & _OBJECTDESC::eFindOnly) return nullptr;
    ISndResource* r = ISndResource::Load(desc, nullptr);
    // A refusal does not fail the load: the caller still gets the new resource, merely unlisted. A
    // null from a failed load is accepted here too.
    if (!(f & _OBJECTDESC::eNoRegister)) Register(r);
    return r;
}

int CSndRsrcManager::Register(ISndResource* res) {
    if (!res) return 0;
    static _OBJECTDESC d;
    d.flags = _OBJECTDESC::eAll;
    res->GetDescriptor(&d);
    // The resource's own descriptor serves as the search key, so Find's order of criteria decides
    // what counts as a duplicate. A resource marked eNoSearch skips the test and may share its
    // name with another.
    if (!(d.flags & _OBJECTDESC::eNoSearch) && Find(&d)) return 0;
    CSndResource* part = Part(res);
    RemoveEntryList(&part->link);
    InsertTailList(&resources, &part->link);
    // The list's own reference. After a load with registration the count is 2, so the resource
    // stays findable when the caller releases it.
    res->AddRef();
    return 1;
}

int CSndRsrcManager::UnRegister(ISndResource* res) {
    if (!res) return 0;
    RemoveEntryList(&Part(res)->link);
    // Gives back the reference Register took; the resource is deleted if nobody else holds one.
    res->Release();
    return 1;
}

void CSndRsrcManager::ReleaseAll(bool all) {
    if (!all) {
        for (_LIST_ENTRY *e = resources.Flink, *next; e != &resources; e = next) {
            // Read before Release, which may delete the resource together with its link.
            next = e->Flink;
            CSndResource* r = Containing(e, &CSndResource::link);
            // Nothing is unlinked here: the destructor does that when the last reference goes. A
            // resource still held elsewhere stays in the list.
            if (!(r->Flags() & _OBJECTDESC::ePersistent)) r->Object()->Release();
        }
        return;
    }
    // Repeats until the list is empty, whoever still holds references, persistent resources
    // included. A resource with a count of 3 takes three passes, after which pointers kept
    // elsewhere are dead.
    while (!IsListEmpty(&resources))
        for (_LIST_ENTRY *e = resources.Flink, *next; e != &resources; e = next) {
            next = e->Flink;
            Containing(e, &CSndResource::link)->Object()->Release();
        }
}

// The manager does not own the callback: it never deletes it, and returns the old one so that the
// caller can put it back. Null turns callbacks off.
ISndRsrcCallback* CSndRsrcManager::InstallCallback(ISndRsrcCallback* cb) {
    ISndRsrcCallback* old = callback;
    callback = cb;
    return old;
}

// ---- the kinds a bank holds

namespace {

// Moves a counted reference from one object to another. Both sides may be null, so registering a
// null bank simply lets go of the old one.
template <class T>
void Hold(T*& slot, T* next) {
    if (slot) slot->Release();
    slot = next;
    if (slot) slot->AddRef();
}

// The `index`-th resource of a dependency list, or null.
ISndResource* NthDependency(_LIST_ENTRY* head, unsigned index) {
    for (_LIST_ENTRY* e = head->Flink; e != head; e = e->Flink)
        if (index-- == 0) return Containing(e, &CSndResource::dependencyLink)->Object();
    return nullptr;
}

template <class T>
ISndResource* Make() {
    return new T;
}

// Building this array links each entry into gKinds. Form types are case-sensitive: "WAVE" makes a
// CSndWave, "wave" a CSndEventItem. Several types may share a class, as "WAVE" and "CVG1" do.
SndResourceKind gBankKinds[] = {
    {FourCC("sbnk"), &Make<CSndBankContainer>}, {FourCC("WAVE"), &Make<CSndWave>},
    {FourCC("CVG1"), &Make<CSndWave>},          {FourCC("WAVS"), &Make<CSndWaveStream>},
    {FourCC("CVGS"), &Make<CSndWaveStream>},    {FourCC("data"), &Make<CSndDataBank>},
    {FourCC("XSSR"), &Make<CSndReverbParam>},   {FourCC("DSPF"), &Make<CSndFx>},
    {FourCC("XFXI"), &Make<CSndFxImage>},       {FourCC("AMPC"), &Make<CSndCtrlParam>},
    {FourCC("DMTK"), &Make<CSndTrack>},         {FourCC("lseg"), &Make<CSndEventItem>},
    {FourCC("wave"), &Make<CSndEventItem>},
};

// Leaves every link of the list on its own (the resources stay alive).
void UnlinkAll(_LIST_ENTRY* head) {
    while (!IsListEmpty(head)) {
        _LIST_ENTRY* e = head->Flink;
        RemoveEntryList(e);
        // Each link is closed on itself because the resource outlives the list: its destructor
        // unlinks again and would otherwise write to a list head that is gone.
        InitializeListHead(e);
    }
}

// Links `res` at the tail of a dependency list (moving it from any other).
void LinkDependency(_LIST_ENTRY* head, ISndResource* res) {
    if (!res) return;
    _LIST_ENTRY* link =
        &static_cast<CSndResource*>(res->GetInterface(IID_ISndPrivateResource, nullptr))->dependencyLink;
    // Each resource has one dependency link, so it can be in one container at a time and must
    // leave the old list first. No reference is taken: a resource that dies earlier takes itself
    // out of the list in its destructor.
    RemoveEntryList(link);
    InsertTailList(head, link);
}

}  // namespace

// Waves

CSndPool<CSndWave, CSndResource> CSndWave::_pool("CSndWave", 256);

CSndWave::~CSndWave() {
    // Gives back the reference that RegisterDataBank took through Hold.
    if (dataBank) dataBank->Release();
}

void* CSndWave::GetInterface(const IInterface& id, void* arg) {
    // Lent without AddRef, and null until a bank is registered.
    if (id == IID_ISndPrivateDataBank) return dataBank;
    return TSndResource::GetInterface(id, arg);
}

int CSndWave::Load(ISndFile* file, _RIFFHEADER& header) {
    // Each reader ties a chunk to fields of the wave. References keep the address of data in the
    // form, so the form must stay in memory, which is why this goes through ParseInMemory; "strm"
    // is copied into play instead. The readers are locals and serve only during that call.
    Riff::ChunkReference<void*> data(&dataStart, &dataLength, nullptr),
        ngcc(&associatedData, &associatedSize, nullptr);
    Riff::ChunkReference<tWAVEFORMATEX*> fmt(&format, nullptr, nullptr);
    Riff::ChunkReference<_WAVESAMPLER*> wsmp(&sampler, &samplerSize, nullptr);
    // This records where the flag chunk lies, not its value; CSndWaveStream copies the value.
    Riff::ChunkReference<uint32_t> flag(&flagsAddress, nullptr, nullptr);
    Riff::ChunkReference<_MARKER*> mmrk(&markers, nullptr, nullptr);
    Riff::ChunkCopy<decltype(play)> strm(&play);
    Riff::ChunkFunction<CSndResource> name(this, &CSndResource::SetName),
        guid(this, &CSndResource::SetIdentifier);
    Riff::Parser p;
    p.Add(FourCC("data"), &data);
    p.Add(FourCC("fmt "), &fmt);
    p.Add(FourCC("wsmp"), &wsmp);
    p.Add(FourCC("flag"), &flag);
    p.Add(FourCC("mmrk"), &mmrk);
    p.Add(FourCC("ngcc"), &ngcc);
    p.Add(FourCC("strm"), &strm);
    p.Add(FourCC("name"), &name);
    p.Add(FourCC("guid"), &guid);
    return ParseInMemory(file, header, p);
}

void CSndWave::RegisterDataBank(ISndDataBank* bank) {
    Hold(dataBank, bank);
    // The bank's data replace what a "data" chunk supplied, and a null bank clears both fields.
    // The length is that of the whole bank, which GetPlayLength returns when play.length is 0.
    dataStart = bank ? bank->GetDataStart() : nullptr;
    dataLength = bank ? bank->GetDataLength() : 0;
}

const _WAVELOOP* CSndWave::Loop(unsigned index) const {
    // Only what the chunk holds: a loop count beyond it names nothing.
    constexpr uint32_t kLoops = offsetof(_WAVESAMPLER, loops);
    // The size is checked first, so that loopCount can be read and the subtraction below cannot go
    // under zero. With a 36-byte chunk, (36 - 20) / 16 leaves room for one loop: index 1 is
    // refused even if loopCount says 3.
    if (!sampler || samplerSize < kLoops || index >= sampler->loopCount) return nullptr;
    if (index >= (samplerSize - kLoops) / sizeof(_WAVELOOP)) return nullptr;
    return &sampler->loops[index];
}

uint32_t CSndWave::GetLoopStart(unsigned index) const {
    const _WAVELOOP* l = Loop(index);
    // A missing loop and one that starts at sample position 0 both give 0; the length tells them
    // apart.
    return l ? l->start : 0;
}

uint32_t CSndWave::GetLoopLength(unsigned index) const {
    const _WAVELOOP* l = Loop(index);
    return l ? l->length : 0;
}

void CSndWave::GetAssociatedData(void** data, unsigned* size) {
    if (data) *data = associatedData;
    if (size) *size = associatedSize;
}

// Wave streams

CSndPool<CSndWaveStream, CSndResource> CSndWaveStream::_pool("CSndWaveStream", 64);

CSndWaveStream::~CSndWaveStream() {
    if (dataBank) dataBank->Release();
}

void* CSndWaveStream::GetInterface(const IInterface& id, void* arg) {
    if (id == IID_ISndPrivateDataBank) return dataBank;
    if (id == IID_ISndFile) {
        if (dataBank) {
            _OBJECTDESC d;
            d.flags = _OBJECTDESC::eFile;
            // Preset to null because GetDescriptor leaves the field alone when the bank has no
            // file.
            d.file = nullptr;
            dataBank->GetDescriptor(&d);
            if ((d.flags & _OBJECTDESC::eFile) && d.file) return d.file;
        }
        // The stream's own file is used when no bank supplies one. Either is lent without AddRef.
        return file;
    }
    return TSndResource::GetInterface(id, arg);
}

int CSndWaveStream::Load(ISndFile* f, _RIFFHEADER& header) {
    // play.start is a number, not a pointer, so the chunk's place is stored as one. "strm" writes
    // the same two fields. The form is parsed straight from f, without the copy CSndWave makes, as
    // the samples are read during play.
    Riff::ChunkReference<uint32_t> data(&play.start, &play.length, nullptr);
    Riff::ChunkReference<void*> pdat(&dataStart, &dataLength, nullptr),
        ngcc(&associatedData, &associatedSize, nullptr);
    Riff::ChunkCopy<_ADPCMWAVEFORMAT_TAG> fmt(&format);
    Riff::ChunkCopy<uint32_t> flag(&flagsWord);
    Riff::ChunkCopy<decltype(play)> strm(&play);
    Riff::ChunkFunction<CSndWaveStream> wsmp(this, &CSndWaveStream::SetLoopData);
    Riff::ChunkFunction<CSndResource> name(this, &CSndResource::SetName),
        guid(this, &CSndResource::SetIdentifier);
    Riff::Parser p;
    p.Add(FourCC("data"), &data);
    p.Add(FourCC("pdat"), &pdat);
    p.Add(FourCC("ngcc"), &ngcc);
    p.Add(FourCC("fmt "), &fmt);
    p.Add(FourCC("flag"), &flag);
    p.Add(FourCC("strm"), &strm);
    p.Add(FourCC("wsmp"), &wsmp);
    p.Add(FourCC("name"), &name);
    p.Add(FourCC("guid"), &guid);
    p.Parse(f, header);
    return 1;
}

void CSndWaveStream::SetLoopData(ISndFile* f, int size) {
    // Chunks too large for the stack buffer are passed over and leave the loop as it was.
    if (size < 0 || size >= 256) {
        f->fseek(size, 1);
        return;
    }
    // Zero-filled, so a chunk too short to reach loopCount reads as having no loops.
    uint8_t buffer[256] = {};
    if (size) f->fread(buffer, unsigned(size), 1);
    _WAVESAMPLER s;
    Util::memcpy(&s, buffer, sizeof s);
    // Only the first loop is kept, which is why GetLoopStart and GetLoopLength ignore their index.
    if (s.loopCount) loop = s.loops[0];
}

// Only the reference changes here; unlike in CSndWave, the data start and length stay as loaded.
void CSndWaveStream::RegisterDataBank(ISndDataBank* bank) { Hold(dataBank, bank); }

void CSndWaveStream::GetAssociatedData(void** data, unsigned* size) {
    if (data) *data = associatedData;
    if (size) *size = associatedSize;
}

// Data banks

CSndPool<CSndDataBank, CSndResource> CSndDataBank::_pool("CSndDataBank", 64);

void* CSndDataBank::GetInterface(const IInterface& id, void*) {
    if (id == IID_ISndPrivateResource) return static_cast<CSndResource*>(this);
    // Object() reads this pointer as an ISndResource, which relies on both interfaces sharing one
    // address.
    return static_cast<ISndDataBank*>(this);
}

int CSndDataBank::SetDescriptor(_OBJECTDESC* d) {
    // Method 1 marks the bank as streamed from disc. The type must be known before a container
    // hands the bank out, since it decides who receives it.
    if ((d->flags & _OBJECTDESC::eFile) && d->file && d->file->GetMethod() == 1) bankType = 1;
    return SetDescriptorInternal(d);
}

void* CSndDataBank::GetDataStart() const {
    if (flags & _OBJECTDESC::eMemory) return memoryData;
    // For a bank without a memory block the start is the file's current position, taken at the
    // time of the call, so it changes if the file is moved.
    if ((flags & _OBJECTDESC::eFile) && file) return FromAddr<void>(file->ftell());
    return nullptr;
}

uint32_t CSndDataBank::GetDataLength() const {
    if (flags & _OBJECTDESC::eMemory) return memorySize;
    if ((flags & _OBJECTDESC::eFile) && file) return file->fsize();
    return 0;
}

// Bank containers

CSndPool<CSndBankContainer, CSndResource> CSndBankContainer::_pool("CSndBankContainer", 64);

CSndBankContainer::~CSndBankContainer() { UnlinkAll(&dependencies); }

void* CSndBankContainer::GetInterface(const IInterface& id, void*) {
    if (id == IID_ISndPrivateResource) return static_cast<CSndResource*>(this);
    return static_cast<ISndBankContainer*>(this);
}

int CSndBankContainer::Load(ISndFile* f, _RIFFHEADER& h) {
    // The container header is copied out, so it does not depend on the file after loading. One
    // nested loader serves the four form types below.
    Riff::ChunkCopy<_CONTAINER_HEADER> xwdh(&header);
    Riff::RiffLoader<Riff::Lists> nested(this);
    Riff::Parser p;
    p.Add(FourCC("XWDH"), &xwdh);
    p.Add(FourCC("WAVE"), &nested);
    p.Add(FourCC("WAVS"), &nested);
    p.Add(FourCC("DMSG"), &nested);
    p.Add(FourCC("AMPC"), &nested);
    p.Parse(f, h);
    return 1;
}

void CSndBankContainer::AddDependancy(ISndResource* res) { LinkDependency(&dependencies, res); }

ISndResource* CSndBankContainer::Dependency(unsigned index) { return NthDependency(&dependencies, index); }

void CSndBankContainer::RegisterDataBank(ISndDataBank* bank) {
    // A null bank is ignored, so banks cannot be detached through the container.
    if (!bank) return;
    const uint32_t t = bank->GetType();
    for (_LIST_ENTRY* e = dependencies.Flink; e != &dependencies; e = e->Flink) {
        auto* r = static_cast<ISndResource*>(
            Containing(e, &CSndResource::dependencyLink)->GetInterfaceInternal(IID_ISndResource, nullptr));
        if (!r) continue;
        // Controls receive banks of both types, waves only type 0 and streams only type 1. A bank
        // opened from disc thus passes over the waves in the same container.
        const IInterface& kind = *r->GetResourceID();
        if (kind == IID_ISndPrivateControl || (t == 0 && kind == IID_ISndPrivateWave) ||
            (t == 1 && kind == IID_ISndPrivateWaveStream))
            r->RegisterDataBank(bank);
    }
}

// Reverb parameters, effects and effect images

CSndPool<CSndReverbParam, CSndResource> CSndReverbParam::_pool("CSndReverbParam", 32);

int CSndReverbParam::Load(ISndFile* f, _RIFFHEADER& header) {
    // The size is kept with the address because GetData needs it to tell whether the chunk reaches
    // its block.
    Riff::ChunkReference<uint8_t*> xssr(&parameters, &parametersSize, nullptr),
        ps2r(&information, nullptr, nullptr);
    Riff::Parser p;
    p.Add(FourCC("XSSR"), &xssr);
    p.Add(FourCC("PS2R"), &ps2r);
    return ParseInMemory(f, header, p);
}

const void* CSndReverbParam::GetData() const {
    // The block starts 56 bytes in; a shorter chunk holds none.
    return parameters && parametersSize >= 56 ? parameters + 56 : nullptr;
}

CSndPool<CSndFx, CSndResource> CSndFx::_pool("CSndFx", 32);

int CSndFx::Load(ISndFile* f, _RIFFHEADER& header) {
    Riff::ChunkCopy<uint32_t> dspi(&index);
    Riff::ChunkReference<uint8_t*> t0(&tables[0].data, &tables[0].count, nullptr),
        t1(&tables[1].data, &tables[1].count, nullptr), t2(&tables[2].data, &tables[2].count, nullptr);
    Riff::ChunkFunction<CSndResource> name(this, &CSndResource::SetName);
    Riff::Parser p;
    p.Add(FourCC("DSPN"), &name);
    p.Add(FourCC("DSPI"), &dspi);
    // "DSPi" and "DSPI" are different chunks: this one is a table, the other the effect's index.
    p.Add(FourCC("DSPi"), &t0);
    p.Add(FourCC("DSPO"), &t1);
    p.Add(FourCC("DSPP"), &t2);
    p.Parse(f, header);
    // The readers store sizes in bytes; from here on count is in 4-byte words, so a 64-byte chunk
    // gives 16. A missing chunk leaves a new object's count at 0.
    for (Table& t : tables) t.count /= 4;
    return 1;
}

CSndPool<CSndFxImage, CSndResource> CSndFxImage::_pool("CSndFxImage", 8);

CSndFxImage::~CSndFxImage() { UnlinkAll(&effects); }

int CSndFxImage::Load(ISndFile* f, _RIFFHEADER& header) {
    Riff::ChunkReference<uint8_t*> data(&imageData, &imageSize, nullptr), fmt(&imageTable, nullptr, nullptr);
    Riff::ListLoader<Riff::Lists, Riff::Lists, FourCC("DSPF")> dspl(this);
    Riff::Parser p;
    p.Add(FourCC("data"), &data);
    p.Add(FourCC("fmt "), &fmt);
    p.Add(FourCC("DSPL"), &dspl);
    return ParseInMemory(f, header, p);
}

void CSndFxImage::AddDependancy(ISndResource* res) { LinkDependency(&effects, res); }

// Walks the effects with the caller's index as cursor. With two effects, calls starting from 0
// return the first and set 1, return the second and set 2, then return 0 and set the index back to
// 0. Results are lent without AddRef.
int CSndFxImage::Enumerate(const IInterface& id, unsigned* index, ISndResource** out) {
    if (!out) return 0;
    *out = nullptr;
    unsigned zero = 0;
    // Without an index there is no cursor, so each such call gives the first effect.
    if (!index) index = &zero;
    if (id == IID_ISndPrivateFx) {
        if (ISndResource* r = NthDependency(&effects, *index)) {
            *out = r;
            ++*index;
            return 1;
        }
    }
    *index = 0;
    return 0;
}

}  // namespace Ruvo
