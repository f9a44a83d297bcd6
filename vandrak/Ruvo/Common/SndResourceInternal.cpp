/*
 * Walks the elements of a RIFF form recursively, passes those registered in a Parser to their
 * handlers, and loads nested forms as resources of their own. Parse enters with the outermost
 * element, Handle chooses between a handler and Walk, and Walk makes a child Parser for each
 * sub-element, which looks its handler up in the outermost one through registry. The outermost
 * element itself is not looked up: its handlers apply to what lies inside it. Sizes travel upward
 * through Parser::size, and nested parsers share one depth count.
 */
#include "SndResourceInternal.h"

#include "SndEngine.h"
#include "base/align.h"

namespace Ruvo::Riff {

namespace {

constexpr uint32_t kRiff = FourCC("RIFF"), kList = FourCC("LIST");

bool IsList(uint32_t id) { return id == kRiff || id == kList; }

// Nesting of elements, across the parsers that nested loads make.
int gDepth = 0;
struct Nest {
    Nest() { ++gDepth; }
    ~Nest() { --gDepth; }
    bool TooDeep() const { return gDepth > Parser::kMaxDepth; }
};

// Puts the file at `end`, a position ftell reported or will report.
void SeekTo(ISndFile* file, uint32_t end) { file->fseek(int(end - file->ftell()), 1); }

}  // namespace

uint32_t Remaining(ISndFile* file) {
    const uint32_t pos = file->ftell();
    file->fseek(0, 2);
    const uint32_t end = file->ftell();
    file->fseek(int(pos - end), 1);
    return end > pos ? end - pos : 0;
}

Parser::~Parser() {
    ISndMemory* m = ISndMemory::GetManager();
    m->MemFree(lists, 0);
    m->MemFree(chunks, 0);
}

template <class H>
H* Parser::Lookup(const Pair<H>* map, uint32_t key) {
    if (!map) return nullptr;
    for (; map->handler; ++map)
        if (map->key == key) return map->handler;
    return nullptr;
}

template <class H>
void Parser::Insert(Pair<H>*& map, uint32_t& count, uint32_t key, H* handler) {
    ISndMemory* m = ISndMemory::GetManager();
    auto* grown = static_cast<Pair<H>*>(m->MemAlloc((count + 2) * sizeof(Pair<H>), 0));
    if (!grown) return;
    // The newest pair goes first and Lookup stops at the first match, so a second Add of the same
    // FourCC overrides the earlier one.
    grown[0] = {key, handler};
    for (uint32_t i = 0; i < count; ++i) grown[i + 1] = map[i];
    grown[count + 1] = {0, nullptr};
    m->MemFree(map, 0);
    map = grown;
    ++count;
}

void Parser::Add(uint32_t fourcc, Chunk* handler) { Insert(chunks, chunkCount, fourcc, handler); }
void Parser::Add(uint32_t fourcc, Lists* handler) { Insert(lists, listCount, fourcc, handler); }

int Parser::Parse(ISndFile* file, _RIFFHEADER& header) {
    Nest nest;
    size = header.size;
    const bool list = IsList(header.id);
    const uint32_t avail = Remaining(file);
    // A list's size counts its type word, which was read already: a size of 20 needs 16 more bytes
    // in the file.
    if (nest.TooDeep() || (list ? header.size < 4 || header.size - 4 > avail : header.size > avail)) return 0;
    if (!registry) {
        // A loader's own parser: the whole form must hold together before
        // any handler sees a byte of it.
        const uint32_t start = file->ftell();
        // This parser has no handlers and its children look them up in it, so the trial pass
        // checks sizes and nothing else.
        Parser check;
        const int ok = check.Handle(file, header, list);
        SeekTo(file, start);
        if (!ok) {
            SeekTo(file, start + (list ? header.size - 4 : header.size));
            return 0;
        }
    }
    return Handle(file, header, list);
}

int Parser::Parse(ISndFile* file) { return ParseChild(file, Remaining(file)); }

int Parser::ParseChild(ISndFile* file, uint32_t avail) {
    Nest nest;
    if (nest.TooDeep() || avail < 8) return 0;
    uint32_t head[2];
    if (!file->fread(head, sizeof head, 1)) return 0;
    // Rounded in 64 bits: a size of 5 takes 6 bytes, and 0xFFFFFFFF becomes 0x100000000 and is
    // refused below instead of wrapping to 0.
    const uint64_t rounded = AlignUp(uint64_t(head[1]), 2);
    if (rounded > avail - 8) return 0;
    _RIFFHEADER header{head[0], uint32_t(rounded), 0};
    size = header.size;
    const bool list = IsList(header.id);
    if (list && (header.size < 4 || !file->fread(&header.type, 4, 1))) return 0;
    return Handle(file, header, list);
}

int Parser::Handle(ISndFile* file, _RIFFHEADER& header, bool list) {
    const uint32_t body = list ? header.size - 4 : header.size;
    const uint32_t end = file->ftell() + body;
    int ok = 1;
    if (list) {
        if (Lists* h = registry ? Lookup(registry->lists, header.type) : nullptr)
            h->Parse(file, header);
        else if (body > 0)
            ok = Walk(file, body);
    } else if (Chunk* h = registry ? Lookup(registry->chunks, header.id) : nullptr) {
        h->Parse(file, header);
    }
    SeekTo(file, end);
    return ok;
}

int Parser::Walk(ISndFile* file, uint32_t bytes) {
    uint32_t consumed = 0;
    while (consumed < bytes) {
        Parser child;
        child.registry = registry ? registry : this;
        if (!child.ParseChild(file, bytes - consumed)) return 0;
        // The child's size is already even and includes a list's type word, so the step is that
        // size plus the 8 header bytes.
        consumed += 8 + child.size;
    }
    return 1;
}

void LoadNested(CSndResource* owner, ISndFile* file, _RIFFHEADER& header) {
    static _OBJECTDESC blank;
    _OBJECTDESC desc = blank;
    owner->GetDescriptorInternal(&desc);
    desc.flags |= _OBJECTDESC::eFile;
    desc.file = file;
    ISndResource* res = ISndResource::Load(&desc, &header);
    if (!res) return;
    owner->AddDependancy(res);
    ISndSystem* system = ISndSystem::GetInstance(nullptr);
    auto* manager =
        system ? static_cast<CSndRsrcManager*>(system->GetInterface(IID_ISndResource, nullptr)) : nullptr;
    if (manager) manager->Register(res);
    res->Release();
}

}  // namespace Ruvo::Riff
