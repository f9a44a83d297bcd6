// The animation catalogue writer.
#include "animcat.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace mklevel {

namespace {

void CatPut32(Bytes& b, uint32_t v) {
    const Bytes w = Packet::Le32(v);
    b.insert(b.end(), w.begin(), w.end());
}

uint32_t CatGet32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The header is three words: the type, the size of the body without the header, and the library
// stamp. WriteAnimCatalogue checks payloads against that same size word.
Bytes CatChunk(uint32_t type, const Bytes& body) {
    Bytes b;
    for (uint32_t w : {type, uint32_t(body.size()), kLibraryStamp}) CatPut32(b, w);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

std::string CatUpper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Only the name is put in upper case, so `extension` must be passed in capitals and be four
// characters long. The size test refuses a name that is nothing but an extension.
bool CatHasExtension(const std::string& name, const char* extension) {
    return name.size() > 4 && CatUpper(name.substr(name.size() - 4)) == extension;
}

}  // namespace

// The terminator counts in the chunk's size: "abc" gives a body of 4 bytes, a size word of 4 and a
// payload of 16 bytes.
Bytes TrackChunk(const std::string& text) {
    Bytes body(text.begin(), text.end());
    body.push_back(0);
    return CatChunk(kTrackChunk, body);
}

bool WriteAnimCatalogue(const std::vector<AnimCatFile>& files, Bytes& image, std::string& error) {
    std::set<std::string> names;
    for (const AnimCatFile& f : files) {
        // 47 bytes is the longest name, which leaves one byte of the field for its terminator.
        if (f.name.size() >= kAnimCatNameSize) {
            error = "catalogue name too long: " + f.name;
            return false;
        }
        if (f.name.find('\0') != std::string::npos ||
            !(CatHasExtension(f.name, ".ANM") || CatHasExtension(f.name, ".AVF") ||
              CatHasExtension(f.name, ".AMF"))) {
            error = "catalogue name without .ANM, .AVF or .AMF: " + f.name;
            return false;
        }
        // Lookups ignore case: a second entry of the same name is never found.
        if (!names.insert(CatUpper(f.name)).second) {
            error = "catalogue name twice: " + f.name;
            return false;
        }
        // Offsets and sizes are whole chunks: the loader steps over a
        // payload by its size and expects the next one right after.
        if (f.payload.size() < kChunkHeaderSize ||
            CatGet32(f.payload, 4) != f.payload.size() - kChunkHeaderSize) {
            error = "catalogue payload is not one chunk: " + f.name;
            return false;
        }
    }
    // Names and payload sizes have all passed by now, but the size limit is tested while the table
    // is written, so the image is complete only when the result is true.
    image.clear();
    CatPut32(image, 0);  // unused, use count
    CatPut32(image, uint32_t(files.size()));
    // Running offset from the image's first byte, starting behind the table. Two files with
    // payloads of 20 and 30 bytes and a gap of 4 before the second: the table ends at 8 + 2 * 56 =
    // 120, the first payload lies at 120 and the second at 144.
    uint64_t at = kAnimCatHeaderSize + uint64_t(kAnimCatEntrySize) * files.size();
    for (const AnimCatFile& f : files) {
        at += f.gap;
        if (at + f.payload.size() > UINT32_MAX) {
            error = "catalogue larger than 4 GB";
            return false;
        }
        Bytes name(kAnimCatNameSize, 0);
        std::copy(f.name.begin(), f.name.end(), name.begin());
        image.insert(image.end(), name.begin(), name.end());
        CatPut32(image, uint32_t(at));
        CatPut32(image, uint32_t(f.payload.size()));
        at += f.payload.size();
    }
    // Must lay down gaps and payloads in the same order and sizes as the loop above counted them,
    // or the offsets in the table no longer match.
    for (const AnimCatFile& f : files) {
        image.insert(image.end(), f.gap, 0);
        image.insert(image.end(), f.payload.begin(), f.payload.end());
    }
    return true;
}

bool WriteAnimCatResource(const std::vector<AnimCatFile>& files, Bytes& data, std::string& error) {
    for (const AnimCatFile& f : files)
        if (!CatHasExtension(f.name, ".ANM")) {
            error = "an ANIM_CAT resource holds animations only: " + f.name;
            return false;
        }
    Bytes image;
    if (!WriteAnimCatalogue(files, image, error)) return false;
    // `data` is replaced only here, after the image succeeded, so a failure leaves the caller's
    // bytes alone.
    data = CatChunk(kAnimCatWrapperChunk, image);
    return true;
}

}  // namespace mklevel
