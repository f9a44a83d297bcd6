// Fuzz target: a stream file in memory. Each stream's header chunk is read
// into native records (with and without a wanted name), checked for play,
// and every name and table the records point at must lie inside the image
// the reader kept.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "vxa_stream_format.h"

namespace {

constexpr size_t kMax = 1 << 16;
// Console memory for the header block: the wave formats hold addresses.
alignas(16) uint8_t arena[8 * kMax + 65536];
bool arena_used = false;

void* Alloc(uint32_t size) {
    if (arena_used || size > sizeof arena) return nullptr;
    arena_used = true;
    return arena;
}
void Release(void* p) {
    if (p && p != arena) abort();
    arena_used = false;
}

void Inside(const iop::VxaStreamFormat* f, const void* p, size_t n) {
    if (!p) return;
    const auto* b = static_cast<const uint8_t*>(p);
    if (b < f->image || b + n > f->image + f->imageSize) abort();
}
void Inside(const iop::VxaStreamFormat* f, const iop::VxaUniqueID& id) {
    Inside(f, id.uuid, sizeof(iop::VxaUUID));
    if (id.name) Inside(f, id.name, strnlen(id.name, f->imageSize) + 1);
}

void Walk(const iop::VxaStreamFormat* f) {
    Inside(f, f->id);
    for (uint32_t i = 0; i < f->segmentCount; ++i) {
        const iop::VxaStreamSegment& s = f->segments[i];
        Inside(f, s.id);
        Inside(f, s.positions, 4 * size_t(f->subStreamCount));
        for (uint32_t m = 0; m < s.markerCount; ++m) Inside(f, s.markers[m].id);
    }
    for (uint32_t i = 0; i < f->subStreamCount; ++i) {
        const iop::VxaSubStream& s = f->subStreams[i];
        Inside(f, s.id);
        if (s.format && s.format->extra) Inside(f, FromAddr<void>(s.format->extra), s.format->extraLength);
    }
    iop::_vxaStreamFormatCheck(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMax) return 0;
    const uint8_t* at = data;
    uint32_t left = uint32_t(size), length = 0;
    while (const uint8_t* body = iop::_vxaStreamMemoryFindChunk(at, left, iop::kVxaStreamChunk, &length)) {
        uint32_t headerLength = 0, dataLength = 0;
        const uint8_t* header =
            iop::_vxaStreamMemoryFindChunk(body, length, iop::kVxaStreamHeaderChunk, &headerLength);
        iop::_vxaStreamMemoryFindChunk(body, length, iop::kVxaStreamDataChunk, &dataLength);
        if (header) {
            for (const char* name : {static_cast<const char*>(nullptr), "NAMED"}) {
                iop::VxaStreamFormat* f =
                    iop::_vxaStreamHeaderRead(header, headerLength, nullptr, name, Alloc, Release);
                if (f) Walk(f);
                Release(f);
            }
        }
        left -= uint32_t(body + length - at);
        at = body + length;
    }
    return 0;
}
