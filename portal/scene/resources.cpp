/*
 * Turns record bodies from a resource stream into objects that own their bytes and hand out
 * pointers into them. Parameter pairs are parsed first, and a download then looks up its directory
 * and file names among those pairs, so that order is fixed. File contents either come with the
 * record or are loaded later from a stream or from archive items, with one loaded flag guarding
 * both ways. A seed keeps its body unparsed and builds an object tree from it on request. The
 * factory picks the class for a type code, and the typed lookups at the end rely on the same
 * pairing.
 */
#include "resources.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "dataglob.h"
#include "fonts.h"
#include "maps.h"
#include "sceneobjects.h"
#include "util.h"

// ---- Text and SchemeCode ---------------------------------------------------

Text::Text(Stream* stream) {
    StreamReader in(stream);
    uint32_t length = 0;
    in.U32(&length);
    std::vector<uint8_t> chars;
    // A length the data does not back keeps what came; the terminator is
    // added to what was read, so no length can wrap its room to nothing.
    in.Block(length, &chars);
    text_.reserve(chars.size() + 1);
    text_.assign(chars.begin(), chars.end());
    text_.push_back(0);
    // Excludes the terminator: a stored length of 10 with only 4 bytes delivered gives 4 here and
    // 5 bytes in text_.
    length_ = uint32_t(chars.size());
}

int SchemeCode::Eval(SchemeContext* ctx) { return scheme::load_string(ctx, Get()); }

// ---- ParamSet ----------------------------------------------------------------

ParamSet::ParamSet(Stream* stream) { ParamSet::Read(stream); }

// Returns the stored pair count, which can exceed the number of entries filled when the data falls
// short.
int32_t ParamSet::Read(Stream* stream) {
    StreamReader in(stream);
    ReadPairs(in);
    return count_;
}

// The block holds name, NUL, value, NUL for each pair. Entries point straight into data_, so names
// and values stay valid only until the next read or the object's end.
bool ParamSet::ReadPairs(StreamReader& in) {
    uint32_t pairs = 0, size = 0;
    in.U32(&pairs);
    in.U32(&size);
    count_ = int32_t(pairs);
    size_ = size;
    in.Block(size, &data_);
    // Every pair takes at least two bytes of the block that came: entries
    // beyond that could never be filled, so none are made for them.
    entries_.assign(std::min<uint64_t>(pairs, uint64_t(data_.size()) / 2 + 1), Entry{});
    const char* p = reinterpret_cast<const char*>(data_.data());
    const char* end = p + data_.size();
    for (size_t i = 0; i < size_t(pairs); ++i) {
        const char* name = p;
        // Searches only up to the block's end; a start at the end itself, as after the last value,
        // gives null.
        auto nul = [end](const char* from) {
            return from < end ? static_cast<const char*>(memchr(from, 0, size_t(end - from))) : nullptr;
        };
        // pairs can exceed the entries made, so the index is checked before the search. With 5
        // pairs announced and the 4 bytes "a", NUL, "b", NUL, three entries exist, the first is
        // filled and the second finds no name.
        const char* nameEnd = i < entries_.size() ? nul(name) : nullptr;
        const char* valueEnd = nameEnd ? nul(nameEnd + 1) : nullptr;
        // A pair counts only when both its terminators lie in the block. Earlier pairs stay
        // usable, and the rest keep a null name, which Lookup skips.
        if (!valueEnd) {
            printf("ParamSet error: data incomplete within expected size.\n");
            HexDump(data_.data(), int(std::min<size_t>(data_.size(), INT_MAX)), nullptr);
            break;
        }
        entries_[i].name = name;
        entries_[i].hash = NameHash(name);
        entries_[i].value = nameEnd + 1;
        p = valueEnd + 1;
    }
    // Tells whether the stream delivered; a pair cut short inside the block does not change it.
    return !in.Failed();
}

// Compares hashes, not characters, and the first match wins when a name occurs twice.
const char* ParamSet::Lookup(const char* name) const {
    uint32_t h = NameHash(name);
    for (const Entry& e : entries_)
        if (e.name && e.hash == h) return e.value;
    return nullptr;
}

// ---- Download ----------------------------------------------------------------

namespace {

// Bytes of an archive item that the file holds (its sectors cut at the end
// of the file).
uint64_t ItemBytesPresent(const char* name) {
    int32_t first = DataGlob::ItemFirstSector(name);
    if (first < 0) return 0;
    // Widened before multiplying, so a high sector number cannot overflow 32 bits.
    uint64_t offset = uint64_t(uint32_t(first)) * DataGlob::kSectorSize;
    uint64_t fileBytes = DataGlob::Mounted().archiveBytes;
    // Keeps the subtraction below from wrapping. An item of 3000 bytes that starts 1000 bytes
    // before the file's end yields 1000.
    if (offset >= fileBytes) return 0;
    return std::min<uint64_t>(DataGlob::ItemSize(name), fileBytes - offset);
}

}  // namespace

// The default ParamSet constructor reads nothing, so the pairs are taken from the stream once, by
// this call.
Download::Download(Stream* stream) { Download::Read(stream); }

int32_t Download::Read(Stream* stream) {
    StreamReader in(stream);
    ReadPairs(in);
    uint32_t count = 0, included = 0, id = 0;
    in.U32(&count);
    in.U32(&included);
    // The id is stored only when the data is not included; reading it in the other case would
    // shift every record after it.
    if (!included) in.U32(&id);
    id_ = included ? -1 : int32_t(id);
    loaded_ = included ? 1 : 0;
    dirname_ = Lookup("dirname");
    printf("Download: dirname = %s, %d files, data%s included.\n", dirname_ ? dirname_ : "(null)",
           int32_t(count), included ? "" : " not");
    // Records are made as their sizes arrive: a count the data does not
    // back ends with the data.
    files_.clear();
    for (uint32_t i = 0; i < count && !in.Failed(); ++i) {
        File f;
        if (!in.U32(&f.size)) break;
        char key[24];
        snprintf(key, sizeof key, "fname%u", i);
        f.name = Lookup(key);
        // Included data follows its own size directly, so sizes and contents alternate in the
        // stream.
        if (included) in.Block(f.size, &f.data);
        files_.push_back(std::move(f));
    }
    // After a failed read this is the number of records kept, counting one whose data broke off.
    fileCount_ = in.Failed() ? int32_t(files_.size()) : int32_t(count);
    // Included data cut short are no data: the files' sizes would run past them.
    if (in.Failed() && loaded_) {
        // Swapping with an empty vector gives the memory back, which clear() would not do.
        for (File& f : files_) std::vector<uint8_t>().swap(f.data);
        loaded_ = 0;
    }
    return 0;
}

int Download::LoadFromStream(Stream* stream) {
    if (loaded_) return 0;
    StreamReader in(stream);
    // Here the contents lie back to back in record order, since the sizes are already known.
    for (File& f : files_) in.Block(f.size, &f.data);
    loaded_ = 1;
    return 0;
}

int Download::LoadFromArchive(const char* baseName) {
    if (loaded_) return 0;
    for (size_t i = 0; i < files_.size(); ++i) {
        File& f = files_[i];
        char item[64];
        // With base "save" and id 7, the second file comes from "save__7_1".
        snprintf(item, sizeof item, "%s__%d_%d", baseName, id_, int(i));
        // The stream runs on into the next items: only the item's own bytes count.
        uint64_t present = ItemBytesPresent(item);
        bool ok = present >= f.size;
        if (ok) {
            DiscStream s(item);
            StreamReader in(&s);
            ok = in.Block(f.size, &f.data);
        }
        if (!ok) {
            printf("download file %s: item %s holds %llu of %u bytes\n", f.name ? f.name : "(null)", item,
                   static_cast<unsigned long long>(present), f.size);
            // Files loaded before the failing one are dropped too, and loaded_ stays 0, so a later
            // call starts again from the first file.
            for (File& g : files_) std::vector<uint8_t>().swap(g.data);
            return -1;
        }
    }
    loaded_ = 1;
    return 0;
}

// Names and sizes survive, so the space can still be computed and the files loaded again.
int Download::Unload() {
    if (loaded_)
        for (File& f : files_) std::vector<uint8_t>().swap(f.data);
    loaded_ = 0;
    return 0;
}

// Three files of 1, 1024 and 1025 bytes need (3 + 1) / 2 + 2 = 4, plus 1 + 1 + 2, so 8.
int32_t Download::CardSpaceNeeded() const {
    if (fileCount_ < 0) return 0;
    int64_t kb = (int64_t(fileCount_) + 1) / 2 + 2;
    for (const File& f : files_) kb += (int64_t(f.size) + 1023) / 1024;
    return int32_t(std::min<int64_t>(kb, INT32_MAX));
}

// ---- Seed ----------------------------------------------------------------------

Seed::Seed(Stream* stream) {
    StreamReader in(stream);
    bool ok = in.Read(header_, kHeaderSize);
    if (!ok || memcmp(header_, "(Seed)", 6) != 0) {
        printf("Bad Seed:\n");
        HexDump(header_, kHeaderSize, nullptr);
        return;
    }
    // The body size is little-endian at bytes 10 to 13: 20 01 00 00 (hex) means 288 bytes.
    uint32_t size = uint32_t(header_[10]) | uint32_t(header_[11]) << 8 | uint32_t(header_[12]) << 16 |
                    uint32_t(header_[13]) << 24;
    hasBody_ = in.Block(size, &body_);
}

// Each call reads the body from its start, so one seed can grow several separate trees.
SchemeObj* Seed::Grow() const {
    if (!hasBody_) return nullptr;
    MemStream s(body_.data(), uint32_t(body_.size()));
    StreamReader in(&s);
    uint32_t tag = 0;
    if (!in.U32(&tag)) return nullptr;
    return CreateSceneObject(&s, tag);
}

// ---- the factory and the typed lookups --------------------------------------

Resource* ResourceFactory(Stream* stream, uint16_t code) {
    switch (code) {
    case kResTexRes: return TexRes::Read(stream, -1);
    case kResMultiTex: return MultiTex::Read(stream);
    case kResFont: return new Font(stream);
    case kResText: return new Text(stream);
    case kResParamSet: return new ParamSet(stream);
    case kResDownload: return new Download(stream);
    case kResSchemeCode: return new SchemeCode(stream);
    case kResSeed: return new Seed(stream);
    default: return nullptr;
    }
}

// The macro's cast is unchecked: the type code passed as filter must belong to the class named
// beside it, as in the factory.
RESMAN_DEFINE_TYPED(Type102, Resource, kRes102, RM_End)
RESMAN_DEFINE_TYPED(Type103, Resource, kRes103, RM_End)
RESMAN_DEFINE_TYPED(Text, Text, kResText, RM_End)
RESMAN_DEFINE_TYPED(ParamSet, ParamSet, kResParamSet, RM_End)
RESMAN_DEFINE_TYPED(Download, Download, kResDownload, RM_End)
RESMAN_DEFINE_TYPED(Type108, Resource, kRes108, RM_End)
RESMAN_DEFINE_TYPED(SchemeCode, SchemeCode, kResSchemeCode, RM_End)
RESMAN_DEFINE_TYPED(Seed, Seed, kResSeed, RM_End)
