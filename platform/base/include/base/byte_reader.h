// The bounded reader of outside bytes held in memory: a view of a span that
// never moves past its end.
//
// Every read says how much it wants; a read that wants more than is left
// fails the reader, and every later call fails too, so a reader needs no
// byte counting of its own: it reads its fields in order, checks every count
// from a header with Holds before it allocates from it, and looks at Ok()
// (or the result of its last call) at the end.
//
//     ByteReader r(data, size);
//     uint32_t count;
//     if (!r.U32(&count) || !r.Holds(count, 12)) return false;
//     ... allocate count items, r.Take(&item) each ...
//
// Sub(n) gives a reader over the next n bytes and steps over them here: a
// chunk's payload read on its own, so that a bad chunk cannot reach its
// neighbour. Numbers are little-endian (U16, U32, U64) unless read with the
// Be variants. Readers are plain values and may be copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

class ByteReader {
public:
    // A reader that fails every call.
    ByteReader() = default;
    ByteReader(const void* data, size_t size)
        : at_(static_cast<const uint8_t*>(data)), left_(data ? size : 0), ok_(data != nullptr || size == 0) {}

    // Bytes not yet read or skipped.
    size_t Left() const { return left_; }
    // No call has failed.
    bool Ok() const { return ok_; }
    // Where the next read starts (nullptr once failed).
    const uint8_t* At() const { return ok_ ? at_ : nullptr; }

    // `n` raw bytes, copied out.
    bool Read(void* out, size_t n) {
        const uint8_t* p = Bytes(n);
        if (!p) return false;
        if (n) std::memcpy(out, p, n);
        return true;
    }
    // `n` bytes where they lie; nullptr when they are not all there.
    const uint8_t* Bytes(size_t n) {
        if (!ok_ || n > left_) return failed();
        const uint8_t* p = at_;
        at_ += n;
        left_ -= n;
        return p;
    }
    bool Skip(size_t n) { return Bytes(n) != nullptr; }

    // One record of fixed layout, read as it is stored.
    template <typename T>
    bool Take(T* record) {
        static_assert(std::is_trivially_copyable_v<T>);
        return Read(record, sizeof(T));
    }

    bool U8(uint8_t* v) { return Read(v, 1); }
    bool U16(uint16_t* v) { return Little(v); }
    bool U32(uint32_t* v) { return Little(v); }
    bool U64(uint64_t* v) { return Little(v); }
    bool U16Be(uint16_t* v) { return Big(v); }
    bool U32Be(uint32_t* v) { return Big(v); }

    // Whether `count` items of `itemBytes` each fit in what is left; when
    // they do not, the reader fails (the data cannot be there). Check every
    // count from the data with this before allocating from it.
    bool Holds(uint64_t count, uint64_t itemBytes) {
        if (!ok_) return false;
        if (itemBytes != 0 && count > left_ / itemBytes) {
            failed();
            return false;
        }
        return true;
    }

    // A NUL-terminated name that must end within `field` bytes (and inside
    // the data); the reader steps over the whole field. With field 0 the
    // field is the name and its NUL.
    bool Name(const char** name, size_t field = 0) {
        if (!ok_) return false;
        const size_t window = field ? (field < left_ ? field : left_) : left_;
        const void* nul = window ? std::memchr(at_, 0, window) : nullptr;
        if (!nul) return failed() != nullptr;
        const size_t length = size_t(static_cast<const uint8_t*>(nul) - at_) + 1;
        *name = reinterpret_cast<const char*>(at_);
        return Skip(field ? field : length);
    }

    // A reader over the next `n` bytes, which this one steps over. When they
    // are not all there both fail.
    ByteReader Sub(size_t n) {
        const uint8_t* p = Bytes(n);
        if (!p) return ByteReader();
        return ByteReader(p, n);
    }

    // Fails the reader for bad data found by its user (a value out of
    // range). Always false.
    bool Fail() { return failed() != nullptr; }

private:
    template <typename T>
    bool Little(T* v) {
        uint8_t b[sizeof(T)];
        if (!Read(b, sizeof(T))) return false;
        T x = 0;
        for (size_t i = 0; i < sizeof(T); ++i) x |= T(b[i]) << (8 * i);
        *v = x;
        return true;
    }
    template <typename T>
    bool Big(T* v) {
        uint8_t b[sizeof(T)];
        if (!Read(b, sizeof(T))) return false;
        T x = 0;
        for (size_t i = 0; i < sizeof(T); ++i) x = T(x << 8) | T(b[i]);
        *v = x;
        return true;
    }
    const uint8_t* failed() {
        ok_ = false;
        left_ = 0;
        return nullptr;
    }

    const uint8_t* at_ = nullptr;
    size_t left_ = 0;
    bool ok_ = false;
};
