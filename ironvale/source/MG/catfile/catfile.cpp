// Animation catalogues and their resource handlers.
#include "catfile/catfile.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "animblend/animtracks.h"
#include "error/fatalerror.h"
#include "plcore/vxchunk.h"
#include "plcore/vxpayload.h"
#include "plcore/vxstream.h"
#include "ps2/addr.h"
#include "tool/anim/vtanim.h"

namespace VXS::MG {

namespace {

constexpr const char* kCatSource = "catfile";
constexpr const char* kAnimCatType = "ANIM_CAT";
// A requested name with its extension must fit this buffer.
constexpr int kCatLookupSize = 64;

// The count is widened to 64 bits before the multiplication, so even the largest entryCount cannot
// wrap round to a small end. With 3 entries the table ends at 8 + 3 * 56 = 176, which is also the
// lowest offset Payload accepts.
uint64_t TableEnd(uint32_t entryCount) {
    return sizeof(AnimCatHeader) + uint64_t(entryCount) * sizeof(AnimCatEntry);
}

// The animations that catalogues read, by console address: an entry
// counts as holding one only when it names one of these, so that a size
// of 0 written in a file resolves to nothing.
std::unordered_set<uint32_t>& CatalogueAnimations() {
    // Allocated once and never deleted, so code that runs during static destruction can still use
    // the set.
    static auto* animations = new std::unordered_set<uint32_t>;
    return *animations;
}

// Turns a file entry into a resolved one: from here on the offset is an address, and size 0 is the
// mark that says so. The insertion has to go with it, because AnimCatEntryAnimation accepts a size
// of 0 only for addresses in the set.
void ResolveEntry(AnimCatEntry& entry, VtAnimAnimation* animation) {
    entry.offset = ToAddr(animation);
    entry.size = 0;
    CatalogueAnimations().insert(entry.offset);
}

// The entry's name, terminated even when the file's is not.
void EntryName(const AnimCatEntry& entry, char (&out)[kAnimCatNameSize + 1]) {
    std::memcpy(out, entry.name, kAnimCatNameSize);
    out[kAnimCatNameSize] = '\0';
}

// Characters 1-3 of a name (NUL where it is shorter).
void CodeOf(const char* name, size_t limit, char (&code)[3]) {
    // strnlen keeps the read inside a table field that has no terminator. "ARUN.ANM" gives R, U,
    // N; "AB" gives B and two NULs, so short names still compare over three bytes.
    const size_t length = strnlen(name, limit);
    for (size_t i = 0; i < 3; ++i) code[i] = i + 1 < length ? name[i + 1] : '\0';
}

// An animation read from one payload held in memory: a chunk header, then
// the animation, nothing read outside the bytes.
VtAnimAnimation* ReadPayloadAnimation(const uint8_t* bytes, uint32_t size, bool* opened) {
    VxMemory memory{const_cast<uint8_t*>(bytes), size};
    VxStream* stream = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &memory);
    *opened = stream != nullptr;
    // Both failures return null; *opened tells the caller whether the stream would not open or the
    // payload would not parse.
    if (!stream) return nullptr;
    VxChunkHeaderInfo header{};
    VtAnimAnimation* animation = nullptr;
    if (VxStreamReadChunkInfo(stream, &header)) animation = VtAnimAnimationStreamRead(stream);
    VxStreamClose(stream, nullptr);
    return animation;
}

// The text after a payload's chunk header, terminated.
std::vector<char> PayloadText(const uint8_t* bytes, uint32_t size) {
    VxMemory memory{const_cast<uint8_t*>(bytes), size};
    VxStream* stream = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &memory);
    if (!stream) FatalError(kCatSource, __LINE__, "Can't open stream!");
    VxChunkHeaderInfo header{};
    // Stays empty only when the chunk header cannot be read; a payload with a header and no text
    // still yields the lone terminator.
    std::vector<char> text;
    if (VxStreamReadChunkInfo(stream, &header)) {
        const uint32_t at = stream->memory.position;
        text.assign(bytes + at, bytes + size);
        text.push_back('\0');
    }
    VxStreamClose(stream, nullptr);
    return text;
}

template <typename Track>
Track* ReadTrack(const uint8_t* payload, uint32_t size) {
    // Payload gives null for an entry that is resolved or reaches outside the image, and that ends
    // here as a missing track.
    if (!payload) return nullptr;
    const std::vector<char> text = PayloadText(payload, size);
    if (text.empty()) return nullptr;
    auto* track = new Track;
    // The text is freed when this function returns, so a track must not keep pointers into it.
    if (!track->Read(text.data())) {
        delete track;
        return nullptr;
    }
    return track;
}

}  // namespace

// Both tests are needed: a nonzero size means the offset is still a position in the file, which
// could happen to equal a live address, and a zero size alone may come straight from a file.
VtAnimAnimation* AnimCatEntryAnimation(const AnimCatEntry& entry) {
    if (entry.size != 0 || CatalogueAnimations().count(entry.offset) == 0) return nullptr;
    return FromAddr<VtAnimAnimation>(entry.offset);
}

// The counter lives inside the image, so the image has to outlive the handle. The handle gives
// back its use and frees nothing.
AnimCatalogue::~AnimCatalogue() {
    if (image) --image->useCount;
}

bool AnimCatalogue::Open(const char* resourceName) {
    const char* type = nullptr;
    uint32_t size = 0;
    auto* found = static_cast<AnimCatHeader*>(FindResourceByName(resourceName, nullptr, &type, &size));
    if (!found) return false;
    uint64_t bytes = size;
    // A catalogue resource is its header and table; any other resource
    // holds the whole image, its length as the registry knows it.
    if (type && std::strcmp(type, kAnimCatType) == 0) bytes = TableEnd(found->entryCount);
    // For a resource that is not an ANIM_CAT the size test comes first, so entryCount is read only
    // from a complete header.
    if (bytes < sizeof(AnimCatHeader) || TableEnd(found->entryCount) > bytes) return false;
    image = found;
    entries = reinterpret_cast<AnimCatEntry*>(reinterpret_cast<uint8_t*>(found) + sizeof(AnimCatHeader));
    imageBytes = uint32_t(bytes);
    ++image->useCount;
    return true;
}

void AnimCatalogue::Lock() {
    if (image) LockResource(image);
}

void AnimCatalogue::Unlock() {
    if (image) UnlockResource(image);
}

// Scans the table in order, so the first of several matching entries wins. In kAnimCatCode mode
// the extension plays no part: "ARUN" finds the first entry whose characters 1-3 are R, U, N,
// whatever kind of file it holds, and case matters.
AnimCatEntry* AnimCatalogue::Find(const char* name, const char* extension) {
    if (!image || !name) return nullptr;
    if (compareMode == kAnimCatCode) {
        char want[3];
        CodeOf(name, 4, want);
        for (uint32_t i = 0; i < image->entryCount; ++i) {
            char have[3];
            CodeOf(entries[i].name, kAnimCatNameSize, have);
            if (std::memcmp(want, have, 3) == 0) return &entries[i];
        }
        return nullptr;
    }
    char wanted[kCatLookupSize];
    const int n = std::snprintf(wanted, sizeof wanted, "%s%s", name, extension);
    // A name cut short by the buffer could match the wrong entry, so it counts as missing. No
    // table name is longer than 48 characters, so nothing findable is lost.
    if (n < 0 || n >= kCatLookupSize) return nullptr;
    for (uint32_t i = 0; i < image->entryCount; ++i) {
        char own[kAnimCatNameSize + 1];
        EntryName(entries[i], own);
        if (strcasecmp(own, wanted) == 0) return &entries[i];
    }
    return nullptr;
}

// Callers get their entry from Find, which returns none without an image, so image is not null
// here. The sum is taken in 64 bits so that it cannot wrap: in an image of 1000 bytes, offset 900
// with size 100 passes and size 101 does not. In an ANIM_CAT image the bytes end with the table,
// so no entry passes.
const uint8_t* AnimCatalogue::Payload(const AnimCatEntry& entry) const {
    if (entry.size < sizeof(VxChunkHeader) || entry.offset < TableEnd(image->entryCount) ||
        uint64_t(entry.offset) + entry.size > imageBytes)
        return nullptr;
    return reinterpret_cast<const uint8_t*>(image) + entry.offset;
}

// Resolves on first use: a resolved entry returns its animation at once, otherwise the payload is
// parsed and the entry rewritten. The result is shared through the image, so the caller must not
// destroy it.
VtAnimAnimation* AnimCatalogue::FindAnimation(const char* name) {
    AnimCatEntry* entry = Find(name, ".ANM");
    if (entry && entry->size == 0) {
        if (VtAnimAnimation* animation = AnimCatEntryAnimation(*entry)) return animation;
    }
    // An entry whose payload is not in memory (a catalogue resource keeps
    // only its table) is as missing as one the table lacks.
    const uint8_t* payload = entry && entry->size != 0 ? Payload(*entry) : nullptr;
    if (!payload) FatalError(kCatSource, __LINE__, "%s %s", "NOT IN CATFILE: ANIM:", name ? name : "");
    bool opened = false;
    VtAnimAnimation* animation = ReadPayloadAnimation(payload, entry->size, &opened);
    if (!opened) FatalError(kCatSource, __LINE__, "Can't open stream!");
    if (!animation) FatalError(kCatSource, __LINE__, "Can't read stream!");
    // The entry is in the shared image, so later lookups, through other handles too, get this same
    // animation without parsing again.
    ResolveEntry(*entry, animation);
    return animation;
}

// Unlike an animation, a track is parsed anew on each call and the entry stays as it was, so two
// calls give two separate objects.
VisibilityTrack* AnimCatalogue::FindVisibilityTrack(const char* name) {
    AnimCatEntry* entry = Find(name, ".AVF");
    return entry ? ReadTrack<VisibilityTrack>(Payload(*entry), entry->size) : nullptr;
}

AnimMessageTrack* AnimCatalogue::FindMessageTrack(const char* name) {
    AnimCatEntry* entry = Find(name, ".AMF");
    return entry ? ReadTrack<AnimMessageTrack>(Payload(*entry), entry->size) : nullptr;
}

bool AnimCatResource::IsHandled(const char* type) { return type && std::strcmp(type, kAnimCatType) == 0; }

// Reads the chunk header, catalogue header and table, then walks the payloads in one forward pass,
// since the stream is not rewound. The block it returns has only the header and table; each
// payload passes through a temporary buffer and survives as the animation its entry names.
void* AnimCatResource::Load(const char*, const char* type, const char*, VxStream* stream, uint32_t size,
                            uint32_t* outSize) {
    if (!IsHandled(type)) return nullptr;
    VxPayloadReader in(stream, size);
    VxChunkHeader wrapper{};
    AnimCatHeader header{};
    // The table must fit in what is left of the resource before its size is used for an
    // allocation.
    if (!in.Take(&wrapper) || !in.Take(&header) || !in.Holds(header.entryCount, sizeof(AnimCatEntry)))
        return nullptr;
    const uint64_t tableEnd = TableEnd(header.entryCount);
    auto* block = static_cast<uint8_t*>(::operator new(size_t(tableEnd), std::nothrow));
    if (!block) return nullptr;
    std::memcpy(block, &header, sizeof header);
    auto* table = reinterpret_cast<AnimCatEntry*>(block + sizeof header);
    if (!in.Read(table, uint32_t(tableEnd - sizeof header))) {
        ::operator delete(block);
        return nullptr;
    }
    // A size of 0 in the file resolves to no animation.
    for (uint32_t i = 0; i < header.entryCount; ++i)
        if (table[i].size == 0) table[i].offset = 0;
    // Payloads in the order of their offsets; the bytes between them are
    // stepped over. A payload that would run past the image is left
    // unresolved.
    const uint64_t length = size - sizeof(VxChunkHeader);
    // Position in the image, counted like the entries' offsets from the catalogue header, not from
    // the chunk header before it. With one entry at offset 80, size 100, and a length of 200, it
    // goes 64, 80 (16 skipped), 180 (payload read), 200 (20 skipped).
    uint64_t at = tableEnd;
    std::vector<uint8_t> payload;
    while (at < length && in.Ok()) {
        AnimCatEntry* found = nullptr;
        uint64_t next = length;
        for (uint32_t i = 0; i < header.entryCount; ++i) {
            AnimCatEntry& e = table[i];
            if (e.size == 0) continue;
            // Of two entries with the same offset the first takes the payload; the other then lies
            // behind the position and stays unresolved.
            if (e.offset == at && e.size >= sizeof(VxChunkHeader) && e.size <= length - at) {
                found = &e;
                break;
            }
            if (e.offset > at && e.offset < next) next = e.offset;
        }
        // next is greater than at, being either a later offset or the image's end, so a skip makes
        // progress and the loop ends.
        if (!found) {
            in.Skip(uint32_t(next - at));
            at = next;
            continue;
        }
        // Kept apart from the entry because ResolveEntry sets its size to 0, and the position
        // still has to advance by the payload's length.
        const uint32_t bytes = found->size;
        payload.resize(bytes);
        if (!in.Read(payload.data(), bytes)) break;
        bool opened = false;
        if (VtAnimAnimation* animation = ReadPayloadAnimation(payload.data(), bytes, &opened)) {
            ResolveEntry(*found, animation);
        }
        at += bytes;
    }
    if (!in.Ok()) {
        // The stream ended inside the image.
        UnLoad(type, block);
        return nullptr;
    }
    // Entries that still have a size were unreadable, overlapped or out of range. They are
    // reported and the load succeeds, but FindAnimation on one of them stops the program.
    for (uint32_t i = 0; i < header.entryCount; ++i) {
        if (table[i].size == 0) continue;
        char name[kAnimCatNameSize + 1];
        EntryName(table[i], name);
        std::printf("Anim not resolved: %s\n", name);
    }
    if (outSize) *outSize = uint32_t(tableEnd);
    return block;
}

// Destroys the animations the table names, then frees the block; Load also calls it to undo a
// partial read.
bool AnimCatResource::UnLoad(const char*, void* data) {
    auto* header = static_cast<AnimCatHeader*>(data);
    auto* table = reinterpret_cast<AnimCatEntry*>(header + 1);
    for (uint32_t i = 0; i < header->entryCount; ++i) {
        if (VtAnimAnimation* animation = AnimCatEntryAnimation(table[i])) {
            // Erased before the animation is destroyed, so the set never names a dead one and a
            // second entry with the same address finds nothing to destroy again.
            CatalogueAnimations().erase(table[i].offset);
            VtAnimAnimationDestroy(animation);
        }
    }
    ::operator delete(data);
    return true;
}

bool ExtensionTextResource::IsHandled(const char* type) {
    return type && std::strcmp(type, "vxID_EXTENSION") == 0;
}

void* ExtensionTextResource::Load(const char*, const char*, const char*, VxStream* stream, uint32_t size,
                                  uint32_t* outSize) {
    VxPayloadReader text(stream, size);
    // Checked before the allocation, so a size larger than the stream can supply costs no memory.
    if (!text.Holds(size, 1)) return nullptr;
    auto* chars = static_cast<char*>(::operator new(size_t(size) + 1, std::nothrow));
    if (!chars) return nullptr;
    if (!text.Read(chars, size)) {
        ::operator delete(chars);
        return nullptr;
    }
    chars[size] = '\0';
    // The reported size leaves out the added terminator.
    if (outSize) *outSize = size;
    return chars;
}

bool ExtensionTextResource::UnLoad(const char*, void* data) {
    ::operator delete(data);
    return true;
}

}  // namespace VXS::MG
