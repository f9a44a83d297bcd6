// The one reader of outside data: a view of a stream limited to the bytes
// left in the payload of the chunk being read.
//
// Every read says how much it wants; a read that wants more than is left
// in the payload (an overrun) or that the stream cannot satisfy (a short
// read) posts the reader's error once and fails the reader: every later
// call fails too, without touching the stream. A reader therefore needs no
// byte counting of its own; it reads its fields in order, checks counts
// from its headers with Holds before it allocates from them, and calls
// Finish at the end to step over what it does not know.
//
//     VxPayloadReader r;
//     if (!VxPayloadReader::Open(stream, vxID_STRUCT, &r)) return nullptr;
//     Header h;
//     if (!r.Take(&h) || !r.Holds(h.count, 12)) return nullptr;
//     ... allocate h.count items, r.Reals(items, 3 * h.count) ...
//     if (!r.Finish()) ...
//
// Sub-chunks: Next reads the header of the next sub-chunk in the payload,
// checks it lies inside, and gives a reader over its payload; the parent has
// already counted the whole sub-chunk, so once the child is finished the
// parent goes on after it. A child is a reader of its own: when it fails,
// its user gives up the parent too. Readers are plain values and may be
// copied; only one copy should go on reading.
//
// Numbers are stored little-endian, as this host keeps them.
#pragma once

#include <cstdint>
#include <type_traits>

#include "plcore/vxchunk.h"
#include "plcore/vxerror.h"
#include "plcore/vxtypes.h"

class VxPayloadReader {
public:
    // A reader that fails every call (until assigned an opened one).
    VxPayloadReader() = default;
    // A reader over the next `length` bytes of `stream`; a failure posts
    // {module, code}.
    VxPayloadReader(VxStream *stream, VxUInt32 length, VxInt32 module = vxMODULE_CORE,
                    VxInt32 code = VX_E_READ);

    // Finds the next chunk of `type` in `stream` (other chunks are skipped,
    // the version window is checked) and opens `out` over its payload.
    // The version found goes to `version` when given.
    static bool Open(VxStream *stream, VxUInt32 type, VxPayloadReader *out,
                     VxUInt32 *version = nullptr, VxInt32 module = vxMODULE_CORE,
                     VxInt32 code = VX_E_READ);

    // A reader over the rest of `stream`, for a reader whose caller has
    // already taken the header of the chunk it is in: as many bytes as a
    // memory or file stream still holds; unbounded (all ones) for a stream
    // that cannot tell.
    static VxPayloadReader Rest(VxStream *stream, VxInt32 module = vxMODULE_CORE,
                                VxInt32 code = VX_E_READ);

    VxStream *Stream() const { return stream_; }
    // Bytes of the payload not yet read or skipped.
    VxUInt32 Left() const { return left_; }
    // No call has failed.
    bool Ok() const { return ok_; }

    // Raw bytes.
    bool Read(void *out, VxUInt32 bytes);
    // One record of fixed layout, read as it is stored.
    template <typename T>
    bool Take(T *record)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        return Read(record, sizeof(T));
    }
    // `count` 32-bit words, 16-bit words or reals.
    bool Int32s(VxInt32 *out, uint64_t count) { return counted(out, count, 4); }
    bool UInt32s(VxUInt32 *out, uint64_t count) { return counted(out, count, 4); }
    bool Int16s(VxInt16 *out, uint64_t count) { return counted(out, count, 2); }
    bool Reals(VxReal *out, uint64_t count) { return counted(out, count, 4); }
    bool Skip(VxUInt32 bytes);

    // Whether `count` items of `itemBytes` each fit in what is left; when
    // they do not the reader fails (the data cannot be there). Check every
    // count from a header with this before allocating from it.
    bool Holds(uint64_t count, uint64_t itemBytes);

    // The next sub-chunk of the payload: its header is read, and `child`
    // opened over its payload when it lies inside this one. With a type,
    // sub-chunks of other types are skipped until one of that type; with
    // anyType, the next whatever its type. The header goes to `info`; when
    // the call fails, `info` holds the last header it read (type 0: none).
    static constexpr VxUInt32 anyType = 0xFFFFFFFFu;
    bool Next(VxUInt32 type, VxPayloadReader *child, VxChunkHeaderInfo *info = nullptr);

    // Skips whatever is left of the payload (fields this reader does not
    // know). True when the reader never failed.
    bool Finish();

    // Fails the reader for bad data found by its user (a value out of
    // range); posts the error as an overrun would. Always false.
    bool Fail();

private:
    bool counted(void *out, uint64_t count, VxUInt32 size);

    VxStream *stream_ = nullptr;
    VxUInt32 left_ = 0;
    VxInt32 module_ = vxMODULE_CORE;
    VxInt32 code_ = VX_E_READ;
    bool ok_ = false;
};
