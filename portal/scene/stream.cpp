/*
 * Delivers bytes front to back from an archive item or a memory block and lets a reader check them
 * on the way. A DiscStream hands out what its buffer holds, then refills it from the mounted
 * archive's read position. A StreamReader works on any Stream: its first short read or failed
 * check sets a flag that turns later reads away, so a caller may read several fields and test once
 * at the end.
 */
#include "stream.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dataglob.h"

SchemeClass* DiscStream::sClass = nullptr;

DiscStream::DiscStream(const char* itemName, const char* objectName) : Stream(objectName) {
    buffer_ = static_cast<uint8_t*>(aligned_alloc(64, kBufferSize));
    end_ = cursor_ = buffer_;
    int32_t sector = dgFindItem(itemName);
    // A missing item is an empty stream: the archive's read cursor is left
    // alone and no refill ever reads from wherever it stands.
    if (sector < 0 || !buffer_) return;
    found_ = true;
    int32_t got = dgOpenItem(buffer_, uint32_t(sector), kSectors);
    if (got < 0) got = 0;
    // Only whole sectors of this first fill count: 5000 bytes would put end_ at 4096.
    end_ = buffer_ + (uint32_t(got) / DataGlob::kSectorSize) * DataGlob::kSectorSize;
}

DiscStream::~DiscStream() { free(buffer_); }

uint32_t DiscStream::Read(void* dst, uint32_t n) {
    if (!found_) return 0;
    auto* out = static_cast<uint8_t*>(dst);
    uint32_t remaining = n;
    while (remaining > 0) {
        if (cursor_ < end_) {
            uint32_t k = std::min<uint32_t>(remaining, uint32_t(end_ - cursor_));
            memcpy(out, cursor_, k);
            cursor_ += k;
            out += k;
            remaining -= k;
            continue;
        }
        int32_t got = dgReadNext(buffer_, kSectors);
        if (got < 0) got = 0;
        cursor_ = buffer_;
        end_ = buffer_ + got;
        // A refill that is neither full nor enough for the request is the last one. With 100 bytes
        // wanted and 60 delivered, those 60 are copied and the loop ends; a refill of 0 ends it
        // the same way.
        if (uint32_t(got) < kBufferSize && uint32_t(got) < remaining) {
            memcpy(out, buffer_, uint32_t(got));
            cursor_ = end_;
            remaining -= uint32_t(got);
            break;
        }
    }
    return n - remaining;
}

uint64_t DiscStream::Left() const {
    if (!found_) return 0;
    const DataGlob& glob = DataGlob::Mounted();
    // The subtraction is unsigned, so a position at or past the archive's end must give 0 instead
    // of wrapping round.
    const uint64_t after = glob.archiveBytes > glob.readPosition ? glob.archiveBytes - glob.readPosition : 0;
    return uint64_t(end_ - cursor_) + after;
}

MemStream::MemStream(const void* data, uint32_t size, const char* objectName)
    : Stream(objectName), data_(data, size) {}

uint32_t MemStream::Read(void* dst, uint32_t n) {
    // Cutting the request to what is left turns a read across the end into a short one, as
    // Stream::Read promises.
    const uint32_t k = uint32_t(std::min<uint64_t>(n, data_.Left()));
    return data_.Read(dst, k) ? k : 0;
}

bool StreamReader::Read(void* dst, uint32_t n) {
    // Cleared first, so that a reader that has already failed reports 0 bytes and not the count of
    // an earlier read.
    got_ = 0;
    if (failed_) return false;
    got_ = s_->Read(dst, n);
    if (got_ != n) failed_ = true;
    return !failed_;
}

bool StreamReader::U16(uint16_t* v) {
    uint8_t b[2] = {};
    bool ok = Read(b, 2);
    *v = uint16_t(b[0] | b[1] << 8);
    return ok;
}

bool StreamReader::U32(uint32_t* v) {
    // Bytes a short read does not deliver stay 0 in the value. The lowest byte comes first: 78 56
    // 34 12 gives 0x12345678.
    uint8_t b[4] = {};
    bool ok = Read(b, 4);
    *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return ok;
}

bool StreamReader::Holds(uint64_t count, uint64_t itemBytes) {
    if (failed_) return false;
    // Dividing avoids the overflow that count * itemBytes could have. With 100 bytes left and
    // items of 12, 8 pass and 9 fail.
    if (itemBytes != 0 && count > s_->Left() / itemBytes) return Fail();
    return true;
}

bool StreamReader::Fail() {
    failed_ = true;
    return false;
}

bool StreamReader::Block(uint64_t n, std::vector<uint8_t>* out) {
    out->clear();
    if (failed_) return false;
    // A size the stream does not hold gets what the stream still gives, and
    // fails the reader once that came.
    const uint32_t k = uint32_t(std::min<uint64_t>({n, s_->Left(), UINT32_MAX}));
    out->resize(k);
    const bool ok = Read(out->data(), k);
    // Trims the block to what arrived, in case the stream gave less than Left() announced.
    out->resize(got_);
    return ok && (k == n || Fail());
}

void DiscStream::RegisterClass(SchemeContext* ctx) {
    if (sClass) return;
    SchemeObj::RegisterClass(ctx);
    auto* cls = new SchemeClass;
    RegisterSchemeClass(cls, ctx, SchemeObj::Class(), "discstream%");
    sClass = cls;
    RegisterSchemeMethod(cls, "new",
                         [](SchemeContext*, ArgSlot* a) { a[0].o = new DiscStream(a[0].s, a[1].s); },
                         ArgDef::MakeObject(cls), {ArgDef::String, ArgDef::MakeString(nullptr)});
}
