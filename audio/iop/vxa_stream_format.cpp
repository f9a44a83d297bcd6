// Audio stream files: the pack header, identification and packed header.
#include "vxa_stream_format.h"

#include <cstring>

#include "base/align.h"
#include "vxa_memory.h"

namespace iop {
namespace {

// The one reader of a packed image: every read is bounded by its size.
class PackReader {
public:
    // Failure is sticky: once a read does not fit, ok() stays false, later reads yield 0 or null
    // and the position stops moving. Callers can therefore read a run of fields and test ok() once
    // at the end. The position never passes the size, so left() cannot wrap. The reader does not
    // own the bytes.
    PackReader(uint8_t* data, uint32_t size) : data_(data), size_(size) {}
    bool ok() const { return ok_; }
    uint32_t left() const { return size_ - at_; }
    uint32_t U32() {
        uint32_t v = 0;
        // Copied rather than dereferenced, so the read works at any alignment; the value is taken
        // in the machine's own byte order.
        if (const uint8_t* p = Take(4)) memcpy(&v, p, 4);
        return v;
    }
    uint16_t U16() {
        uint16_t v = 0;
        if (const uint8_t* p = Take(2)) memcpy(&v, p, 2);
        return v;
    }
    uint8_t* Take(uint32_t n) {
        if (!ok_ || n > left()) {
            ok_ = false;
            return nullptr;
        }
        uint8_t* p = data_ + at_;
        at_ += n;
        return p;
    }
    // Whether `count` records of `bytes` each could still follow.
    bool Room(uint32_t count, uint32_t bytes) {
        // The product is formed in 64 bits, as a huge count could wrap a 32-bit one and seem to
        // fit. Nothing is consumed.
        if (uint64_t(count) * bytes > left()) ok_ = false;
        return ok_;
    }
    // A zero-terminated string padded to the block alignment.
    const char* Name() {
        if (!ok_) return nullptr;
        const void* end = memchr(data_ + at_, 0, left());
        if (!end) {
            ok_ = false;
            return nullptr;
        }
        // The length includes the terminator: "abc" counts 4 and takes 16 bytes, while a
        // 16-character name counts 17 and takes 32. The padding must lie inside the image too.
        const uint32_t length = uint32_t(static_cast<const uint8_t*>(end) - (data_ + at_)) + 1;
        const char* s = reinterpret_cast<const char*>(data_ + at_);
        const uint64_t padded = AlignUp(uint64_t(length), kVxaStreamAlign);
        if (padded > left()) {
            ok_ = false;
            return nullptr;
        }
        Take(uint32_t(padded));
        return s;
    }
    // Returns a pointer into the image, not a copy, so the image must outlive the identifier that
    // keeps it.
    const VxaUUID* Uuid() { return reinterpret_cast<const VxaUUID*>(Take(sizeof(VxaUUID))); }
    uint32_t at() const { return at_; }

private:
    uint8_t* data_;
    uint32_t size_;
    uint32_t at_ = 0;
    bool ok_ = true;
};

// A packed identifier: which of the UUID and the name follow.
struct PackedId {
    uint32_t uuid, name;
};
PackedId ReadId(PackReader& r, VxaUniqueID* id) {
    // Braces fix the evaluation order left to right, so the UUID word is read before the name
    // word. Both only say whether the item follows later in the image.
    PackedId p{r.U32(), r.U32()};
    r.U32();  // flags: the native record owns nothing
    _vxaUniqueIDInitialize(id);
    return p;
}
// Kept apart from ReadName because a table's UUIDs all come before its names, so each needs a pass
// of its own.
void ReadUuid(PackReader& r, const PackedId& p, VxaUniqueID* id) {
    if (p.uuid) id->uuid = r.Uuid();
}
void ReadName(PackReader& r, const PackedId& p, VxaUniqueID* id) {
    if (p.name) id->name = r.Name();
}

template <typename T>
T* Carve(uint8_t*& at, uint32_t count) {
    // Alignment may skip a few bytes, which the block's size has to allow for; nothing here checks
    // the end of the block.
    at = AlignUp(at, alignof(T));
    T* p = reinterpret_cast<T*>(at);
    at += size_t(count) * sizeof(T);
    return p;
}

}  // namespace

void* _VxaStreamFormatAlloc(uint32_t size) { return _vxaMallocAligned(size); }
void _VxaStreamFormatFree(void* header) { _vxaFreeAligned(header); }

int _vxaStreamPackHeaderCheck(const VxaStreamPackHeader* pack, uint32_t chunkLength) {
    if (pack->uuidBytes != 0 && pack->uuidBytes != sizeof(VxaUUID)) return 0;
    // With the UUID limited to 16 bytes and the name to 256, the packed header starts at 292 at
    // most, so the 32-bit offset below cannot wrap. The header size is unbounded until compared,
    // hence the 64-bit sum.
    if (pack->nameBytes > kVxaStreamNameMax) return 0;
    if (pack->headerSize < kVxaPackedStream) return 0;
    const uint64_t end = uint64_t(VxaStreamPackedHeaderOffset(pack)) + pack->headerSize;
    return end <= chunkLength ? 1 : 0;
}

int _vxaStreamIdentMatches(const VxaStreamPackHeader* pack, const uint8_t* ident, const VxaUUID* uuid,
                           const char* name) {
    // Either identifier is enough: a UUID that differs still leaves the name to be tried.
    if (uuid && pack->uuidBytes == sizeof(VxaUUID) && memcmp(ident, uuid, sizeof(VxaUUID)) == 0) return 1;
    if (!name || pack->nameBytes == 0) return 0;
    const char* own = reinterpret_cast<const char*>(ident + pack->uuidBytes);
    const size_t length = strlen(name);
    // The length test comes first so that own[length] lies inside the name field. The zero test
    // rejects prefixes: "intro" does not match a stored "intro2".
    return length < pack->nameBytes && memcmp(own, name, length) == 0 && own[length] == 0 ? 1 : 0;
}

VxaStreamFormat* _vxaStreamFormatCreateFromPack(const uint8_t* image, uint32_t size,
                                                VxaStreamFormatAllocFn alloc, VxaStreamFormatFreeFn release) {
    // First pass over the caller's bytes: the counts that size the records.
    uint32_t segments = 0, subs = 0;
    uint64_t markers = 0;
    {
        PackReader r(const_cast<uint8_t*>(image), size);
        VxaUniqueID id;
        const PackedId p = ReadId(r, &id);
        segments = r.U32();
        r.U32();
        subs = r.U32();
        // Six words, 24 bytes, have been read; this skips the other 20 of the 44-byte record to
        // reach the identifiers.
        r.Take(kVxaPackedStream - 24);
        ReadUuid(r, p, &id);
        ReadName(r, p, &id);
        if (!r.Room(segments, kVxaPackedSegment)) return nullptr;
        for (uint32_t i = 0; i < segments; ++i) {
            // Skips the identifier's three words and the positions word to reach the marker count;
            // the 12 bytes after it complete the 32-byte record.
            r.Take(16);
            markers += r.U32();
            r.Take(12);
            // An image cannot hold more markers than its size allows, so a false count is refused
            // before it can size the allocation.
            if (markers > size / kVxaPackedMarker) return nullptr;
        }
        if (!r.ok() || subs > size / kVxaPackedSubStream) return nullptr;
    }
    // Everything goes in one block. The extra kVxaStreamAlign covers aligning the image, and the
    // final 32 bytes cover the gaps Carve may leave between arrays.
    const uint64_t bytes = sizeof(VxaStreamFormat) + uint64_t(size) + kVxaStreamAlign +
                           uint64_t(segments) * sizeof(VxaStreamSegment) +
                           uint64_t(markers) * sizeof(VxaStreamMarker) +
                           uint64_t(subs) * (sizeof(VxaSubStream) + sizeof(VxaWaveFormat)) + 4 * 8;
    if (bytes > 0x7FFFFFFFu) return nullptr;
    auto* block = static_cast<uint8_t*>(alloc(uint32_t(bytes)));
    if (!block) return nullptr;
    uint8_t* at = block;
    auto* f = Carve<VxaStreamFormat>(at, 1);
    f->segments = Carve<VxaStreamSegment>(at, segments);
    auto* markerRecords = Carve<VxaStreamMarker>(at, uint32_t(markers));
    f->subStreams = Carve<VxaSubStream>(at, subs);
    auto* formats = Carve<VxaWaveFormat>(at, subs);
    at = AlignUp(at, kVxaStreamAlign);
    f->image = at;
    f->imageSize = size;
    // The records will point into this copy, so the caller may drop its own image once this
    // returns.
    memcpy(f->image, image, size);

    // Second pass, over the copy: the records and what follows them, in order.
    PackReader r(f->image, size);
    const PackedId streamId = ReadId(r, &f->id);
    f->segmentCount = r.U32();
    const uint32_t segmentTable = r.U32();
    f->subStreamCount = r.U32();
    const uint32_t subTable = r.U32();
    for (uint32_t& w : f->words) w = r.U32();
    // A zero table word means no such table follows, whatever the count says. The arrays were
    // sized from the larger count, so they still fit.
    if (!segmentTable) f->segmentCount = 0;
    if (!subTable) f->subStreamCount = 0;
    ReadUuid(r, streamId, &f->id);
    ReadName(r, streamId, &f->id);

    // A packed record's identifier words and other words, read again from the image.
    auto recordId = [&](uint32_t start, uint32_t index, uint32_t bytes) {
        // A separate reader over just this record leaves the main reader's position in the later
        // data undisturbed.
        PackReader again(f->image + start + index * bytes, bytes);
        VxaUniqueID unused;
        return ReadId(again, &unused);
    };
    auto recordWord = [&](uint32_t start, uint32_t index, uint32_t bytes, uint32_t offset) {
        uint32_t w;
        memcpy(&w, f->image + start + index * bytes + offset, 4);
        return w;
    };
    const uint32_t segmentStart = r.at();
    uint32_t markersUsed = 0;
    for (uint32_t i = 0; i < f->segmentCount; ++i) {
        VxaStreamSegment& s = f->segments[i];
        ReadId(r, &s.id);
        r.U32();  // the per-sub-stream words: present or not, placed below
        s.positions = nullptr;
        s.markerCount = r.U32();
        const uint32_t markerTable = r.U32();
        if (!markerTable) s.markerCount = 0;
        s.words[0] = r.U32();
        s.words[1] = r.U32();
        // All segments share one marker array, each taking the next slice: counts of 2 and 3 give
        // slices starting at 0 and 2.
        s.markers = markerRecords + markersUsed;
        markersUsed += s.markerCount;
    }
    auto segmentId = [&](uint32_t i) { return recordId(segmentStart, i, kVxaPackedSegment); };
    // Only segments whose positions word is non-zero have a row here. With three sub-streams a row
    // is 12 bytes, unpadded, and is used in place.
    for (uint32_t i = 0; i < f->segmentCount && r.ok(); ++i)
        if (recordWord(segmentStart, i, kVxaPackedSegment, 12) && r.Room(f->subStreamCount, 4))
            f->segments[i].positions = reinterpret_cast<const uint32_t*>(r.Take(4 * f->subStreamCount));
    for (uint32_t i = 0; i < f->segmentCount; ++i) ReadUuid(r, segmentId(i), &f->segments[i].id);
    for (uint32_t i = 0; i < f->segmentCount; ++i) ReadName(r, segmentId(i), &f->segments[i].id);
    const uint32_t markerStart = r.at();
    // Room is tested before each record, so a short image ends the loop and leaves the reader
    // failed.
    for (uint32_t m = 0; m < markersUsed && r.Room(1, kVxaPackedMarker); ++m) {
        ReadId(r, &markerRecords[m].id);
        markerRecords[m].words[0] = r.U32();
        markerRecords[m].words[1] = r.U32();
    }
    auto markerId = [&](uint32_t m) { return recordId(markerStart, m, kVxaPackedMarker); };
    for (uint32_t m = 0; m < markersUsed && r.ok(); ++m) ReadUuid(r, markerId(m), &markerRecords[m].id);
    for (uint32_t m = 0; m < markersUsed && r.ok(); ++m) ReadName(r, markerId(m), &markerRecords[m].id);

    const uint32_t subStart = r.at();
    // Called for its side effect: if the table does not fit, the reader fails and the loops below
    // do not run.
    r.Room(f->subStreamCount, kVxaPackedSubStream);
    for (uint32_t i = 0; i < f->subStreamCount && r.ok(); ++i) {
        VxaSubStream& s = f->subStreams[i];
        ReadId(r, &s.id);
        s.samplesPerCopyUnit = r.U32();
        s.word = r.U32();
        // The word is only a presence flag; the slot it selects is filled in by the wave format
        // loop below.
        s.format = r.U32() ? &formats[i] : nullptr;
        s.interleave = r.U16();
        s.copyUnit = r.U16();
        s.runs = r.U16();
        s.pad = r.U16();
        s.bytesPerBlock = r.U32();
        s.rest = r.U32();
    }
    for (uint32_t i = 0; i < f->subStreamCount && r.ok(); ++i) {
        VxaSubStream& s = f->subStreams[i];
        if (!s.format) continue;
        // The encoded length is known only after parsing, so the bytes are parsed in place first
        // and consumed afterwards.
        uint8_t* serialised = f->image + r.at();
        if (!_vxaWaveFormatSerialize(s.format, serialised, r.left(), 0, 0)) {
            r.Take(r.left() + 1);  // unknown encoding or cut short: refused
            break;
        }
        // The next wave format starts on a 16-byte boundary, so an 18-byte one uses 32. Asking for
        // one byte more than is left makes the reader fail.
        const uint64_t used = AlignUp(uint64_t(_vxaWaveFormatGetSize(s.format)), kVxaStreamAlign);
        r.Take(used > r.left() ? r.left() + 1 : uint32_t(used));
    }
    auto subId = [&](uint32_t i) { return recordId(subStart, i, kVxaPackedSubStream); };
    for (uint32_t i = 0; i < f->subStreamCount && r.ok(); ++i) ReadUuid(r, subId(i), &f->subStreams[i].id);
    for (uint32_t i = 0; i < f->subStreamCount && r.ok(); ++i) ReadName(r, subId(i), &f->subStreams[i].id);
    // The single check for the second pass; releasing the block frees the records and the image
    // together.
    if (!r.ok()) {
        release(block);
        return nullptr;
    }
    return f;
}

int _vxaStreamFormatCheck(const VxaStreamFormat* f) {
    const uint32_t blockSize = VxaStreamFormatBlockSize(f);
    if (blockSize == 0 || f->segmentCount == 0 || f->subStreamCount == 0) return 0;
    uint64_t parts = 0;
    for (uint32_t i = 0; i < f->subStreamCount; ++i) {
        const VxaSubStream& s = f->subStreams[i];
        if (!s.format || s.format->channels == 0) return 0;
        if (s.interleave == 0 || s.copyUnit == 0 || s.runs == 0) return 0;
        // Two 16-bit factors cannot overflow 32 bits. Interleave 2048 with 2 runs gives 4096 bytes
        // per channel, a multiple of a 16-byte copy unit; two channels then need a part of at
        // least 8192.
        const uint32_t perChannel = uint32_t(s.interleave) * s.runs;
        if (perChannel % s.copyUnit) return 0;
        if (uint64_t(perChannel) * s.format->channels > s.bytesPerBlock) return 0;
        parts += s.bytesPerBlock;
    }
    return parts <= blockSize ? 1 : 0;
}

const uint8_t* _vxaStreamMemoryFindChunk(const uint8_t* data, uint32_t size, uint32_t type,
                                         uint32_t* length) {
    constexpr uint32_t kChunkHeader = 12;
    // The position stays at or below the size, so the subtraction cannot wrap. Headers are 12
    // bytes: a first chunk with an 8-byte body puts the next header at 20.
    for (uint32_t at = 0; size - at >= kChunkHeader;) {
        uint32_t h[2];
        memcpy(h, data + at, sizeof h);
        at += kChunkHeader;
        if (h[1] > size - at) return nullptr;
        if (h[0] == type) {
            *length = h[1];
            return data + at;
        }
        // Steps over the whole body, so nested chunks are not searched; finding one takes another
        // call on the outer chunk's body.
        at += h[1];
    }
    return nullptr;
}

VxaStreamFormat* _vxaStreamHeaderRead(const uint8_t* body, uint32_t length, const VxaUUID* uuid,
                                      const char* name, VxaStreamFormatAllocFn alloc,
                                      VxaStreamFormatFreeFn release) {
    VxaStreamPackHeader pack;
    if (length < sizeof pack) return nullptr;
    memcpy(&pack, body, sizeof pack);
    // Must come before the identity test, which reads as many bytes as the pack header claims.
    if (!_vxaStreamPackHeaderCheck(&pack, length)) return nullptr;
    if ((uuid || name) && !_vxaStreamIdentMatches(&pack, body + sizeof pack, uuid, name)) return nullptr;
    return _vxaStreamFormatCreateFromPack(body + VxaStreamPackedHeaderOffset(&pack), pack.headerSize, alloc,
                                          release);
}

}  // namespace iop
