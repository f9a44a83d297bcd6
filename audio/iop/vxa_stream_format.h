// Audio stream files (".vxs"): the pack header at the start of a stream's
// header chunk, the identification bytes after it, and the packed header,
// read into native records.
//
// A stream is chunk 2061; inside it chunk 2062 holds the 20-byte pack
// header, the identification bytes (the stream's UUID when the pack header
// gives 16 UUID bytes, then the stream's name in as many bytes as it gives,
// zero-terminated and padded), then the packed header; chunk 2063 holds the
// data blocks.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vxa_object.h"
#include "vxa_wave_format.h"

namespace iop {

enum : uint32_t { kVxaStreamChunk = 2061, kVxaStreamHeaderChunk = 2062, kVxaStreamDataChunk = 2063 };

struct VxaStreamPackHeader {
    uint32_t headerSize;  // bytes of the packed header
    uint32_t word1;
    uint32_t uuidBytes;  // 16, or 0 without a UUID
    uint32_t word3;
    uint32_t nameBytes;  // 0 without a name
};
static_assert(sizeof(VxaStreamPackHeader) == 20);

// Sizes of the records in the packed image.
constexpr uint32_t kVxaPackedStream = 44, kVxaPackedSegment = 32, kVxaPackedMarker = 20,
                   kVxaPackedSubStream = 40;
constexpr uint32_t kVxaStreamAlign = 16;
// Longest identification name the reader accepts.
constexpr uint32_t kVxaStreamNameMax = 256;
// A disc file cannot tell how many bytes follow a chunk's header, so what
// a stream file's words size is held to these: the header chunk, read whole
// into IOP memory, and a block, of which the ring holds at least two (the
// IOP has 2 MB in all). A file asking more is refused before anything that
// size is allocated.
constexpr uint32_t kVxaStreamHeaderLimit = 0x10000;
constexpr uint32_t kVxaStreamBlockLimit = 0x40000;

struct VxaStreamMarker {
    VxaUniqueID id;
    uint32_t words[2];
};
struct VxaStreamSegment {
    VxaUniqueID id;
    const uint32_t* positions;  // one word per sub-stream, or null
    uint32_t markerCount;
    VxaStreamMarker* markers;
    uint32_t words[2];
};
struct VxaSubStream {
    VxaUniqueID id;
    uint32_t samplesPerCopyUnit;
    uint32_t word;
    VxaWaveFormat* format;  // null when the record has none
    uint16_t interleave;    // bytes of one channel's run inside a block
    uint16_t copyUnit;      // bytes the re-interleave copies at once
    uint16_t runs;          // runs of each channel in a block part
    uint16_t pad;
    uint32_t bytesPerBlock;  // this sub-stream's part of each block
    uint32_t rest;
};
struct VxaStreamFormat {
    VxaUniqueID id;
    uint32_t segmentCount;
    VxaStreamSegment* segments;
    uint32_t subStreamCount;
    VxaSubStream* subStreams;
    uint32_t words[4];  // words[1]: the block size in bytes
    // The packed image the records point into (names, UUIDs, wave formats).
    uint8_t* image;
    uint32_t imageSize;
};
inline uint32_t VxaStreamFormatBlockSize(const VxaStreamFormat* f) { return f->words[1]; }

using VxaStreamFormatAllocFn = void* (*)(uint32_t size);
using VxaStreamFormatFreeFn = void (*)(void* header);
void* _VxaStreamFormatAlloc(uint32_t size);
void _VxaStreamFormatFree(void* header);

// Whether the pack header's sizes fit a header chunk of `chunkLength` bytes.
int _vxaStreamPackHeaderCheck(const VxaStreamPackHeader* pack, uint32_t chunkLength);
// Offset of the packed header inside the header chunk's body.
inline uint32_t VxaStreamPackedHeaderOffset(const VxaStreamPackHeader* pack) {
    return uint32_t(sizeof(VxaStreamPackHeader)) + pack->uuidBytes + pack->nameBytes;
}
// Whether the identification bytes (`ident`, as many as the checked pack
// header names) match the wanted UUID or the wanted name.
int _vxaStreamIdentMatches(const VxaStreamPackHeader* pack, const uint8_t* ident, const VxaUUID* uuid,
                           const char* name);
// The native records of the `size`-byte packed `image`, in one block from
// `alloc` (the image copied into it); null when the image is cut short, its
// counts run past it, a name has no terminator inside it, or a wave format
// names an encoding outside the known list.
// `release` frees that block.
VxaStreamFormat* _vxaStreamFormatCreateFromPack(const uint8_t* image, uint32_t size,
                                                VxaStreamFormatAllocFn alloc, VxaStreamFormatFreeFn release);
// Whether the stream can be played: a block size, sub-streams whose wave
// formats, runs and copy units are usable and whose parts fit the block.
int _vxaStreamFormatCheck(const VxaStreamFormat* format);

// Memory media: the body of the first chunk of `type` among the chunks of
// `size` bytes at `data` (its length in `length`); null when none lies
// wholly inside them.
const uint8_t* _vxaStreamMemoryFindChunk(const uint8_t* data, uint32_t size, uint32_t type, uint32_t* length);
// A header chunk's `length`-byte body read into native records: null when
// its pack header does not fit it, the stream is not the one wanted (by
// `uuid` or `name`, when either is given) or the packed header is refused.
VxaStreamFormat* _vxaStreamHeaderRead(const uint8_t* body, uint32_t length, const VxaUUID* uuid,
                                      const char* name, VxaStreamFormatAllocFn alloc,
                                      VxaStreamFormatFreeFn release);

}  // namespace iop
