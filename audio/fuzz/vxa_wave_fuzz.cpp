// Fuzz target: the serialised wave format, as stream files carry it. The
// first byte chooses the byte order; the rest is the record. A record read
// back is measured and written again, and must read back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vxa_wave_format.h"

namespace {

constexpr size_t kMax = 4096;
// Console memory: the record's address words point into it.
alignas(16) uint8_t in_buffer[kMax];
alignas(16) uint8_t out_buffer[kMax];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMax + 1) return 0;
    const int swap = data[0] & 1;
    const uint32_t length = uint32_t(size - 1);
    memcpy(in_buffer, data + 1, length);
    iop::VxaWaveFormat f{};
    if (!iop::_vxaWaveFormatSerialize(&f, in_buffer, length, 0, swap)) return 0;
    iop::VxaWaveFormatGetFrameSize(&f);
    iop::VxaWaveFormatGetSamplesPerAudioFrame(&f);
    const uint32_t bytes = iop::_vxaWaveFormatGetSize(&f);
    if (bytes > length) abort();  // what was read lies inside the input
    if (!iop::_vxaWaveFormatSerialize(&f, out_buffer, bytes, 1, swap)) abort();
    iop::VxaWaveFormat again{};
    if (!iop::_vxaWaveFormatSerialize(&again, out_buffer, bytes, 0, swap)) abort();
    if (again.rate != f.rate || again.encoding != f.encoding || again.extraLength != f.extraLength) abort();
    if (f.extra && memcmp(FromAddr<void>(f.extra), FromAddr<void>(again.extra), f.extraLength)) abort();
    return 0;
}
