// Byte streams: everything the scene engine deserialises is read front to
// back through a Stream. A DiscStream reads an archive item (and, past its
// end, the items after it) through an 8 KB buffer; a MemStream reads a block
// in memory. Records are read through a StreamReader, which refuses to go on
// once the data ran short and checks a length from the data against what the
// stream still holds before it allocates for it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/byte_reader.h"
#include "schemeobj.h"

class Stream : public SchemeObj {
public:
    using SchemeObj::SchemeObj;
    const char* ClassName() const override { return "Stream"; }
    // Copies up to n bytes to dst; fewer only at the end of the data.
    virtual uint32_t Read(void* dst, uint32_t n) = 0;
    // The most bytes later reads can still deliver.
    virtual uint64_t Left() const = 0;
};

class DiscStream : public Stream {
public:
    static constexpr uint32_t kBufferSize = 8192;  // four archive sectors
    static constexpr int kSectors = 4;

    DiscStream(const char* itemName, const char* objectName = nullptr);
    ~DiscStream() override;
    const char* ClassName() const override { return "DiscStream"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }
    uint32_t Read(void* dst, uint32_t n) override;
    // What the buffer holds and the archive holds after it: the stream runs
    // on into the items after its own.
    uint64_t Left() const override;

    // False when the archive has no such item (the stream is empty).
    bool Found() const { return found_; }

    static void RegisterClass(SchemeContext* ctx);
    static SchemeClass* Class() { return sClass; }

private:
    uint8_t* buffer_ = nullptr;
    uint8_t* end_ = nullptr;
    uint8_t* cursor_ = nullptr;
    bool found_ = false;
    static SchemeClass* sClass;
};

class MemStream : public Stream {
public:
    MemStream(const void* data, uint32_t size, const char* objectName = nullptr);
    const char* ClassName() const override { return "MemStream"; }
    uint32_t Read(void* dst, uint32_t n) override;
    uint64_t Left() const override { return data_.Left(); }

private:
    ByteReader data_;
};

// The bounded reader of a stream, with the contract of ByteReader
// (base/byte_reader.h) for data that arrive as they are read: every read
// must be delivered whole; the first that is not fails the reader and every
// later call fails without touching the stream. A count from the data is
// checked with Holds against what the stream still holds before anything is
// allocated for it.
class StreamReader {
public:
    explicit StreamReader(Stream* s) : s_(s) {}
    bool Read(void* dst, uint32_t n);
    // A short read still delivers what came; Got() tells how much.
    bool U8(uint8_t* v) { return Read(v, 1); }
    bool U16(uint16_t* v);
    bool U32(uint32_t* v);
    // Whether `count` items of `itemBytes` each can still come from the
    // stream; when they cannot, the reader fails.
    bool Holds(uint64_t count, uint64_t itemBytes);
    // n bytes into a block, allocated no larger than the stream still holds:
    // when it holds fewer, the block takes what it still gives and the
    // reader fails, so a size the data do not back allocates nothing beyond
    // the data.
    bool Block(uint64_t n, std::vector<uint8_t>* out);
    // Fails the reader for bad data found by its user. Always false.
    bool Fail();
    bool Ok() const { return !failed_; }
    bool Failed() const { return failed_; }
    uint32_t Got() const { return got_; }  // bytes of the last read
    Stream* stream() const { return s_; }

private:
    Stream* s_;
    bool failed_ = false;
    uint32_t got_ = 0;
};
