// Wave formats: the encoding of audio samples (an encoding identifier,
// rate, sample width, channels and encoding data), their frame sizes, and
// the serialised form stream files carry; and the accepted-format records
// renderers declare.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vxa_object.h"

namespace VXA_NAMESPACE {

inline constexpr VxaUUID vxaWAVEFORMAT_VAG{
    0xd9ea9798, 0xbbbc, 0x447b, {0x96, 0xb2, 0x65, 0x47, 0x59, 0x10, 0x2e, 0x16}};
inline constexpr VxaUUID vxaWAVEFORMAT_PCM{
    0xd01bd217, 0x3587, 0x4eed, {0xb9, 0xd9, 0xb8, 0xe8, 0x6e, 0xa9, 0xb9, 0x95}};
inline constexpr VxaUUID vxaWAVEFORMAT_FLOAT{
    0xda1e4382, 0x2c99, 0x4c61, {0xad, 0x99, 0x7f, 0x36, 0x4b, 0x21, 0x15, 0x37}};
inline constexpr VxaUUID vxaWAVEFORMAT_GCNADPCM{
    0xf86215b0, 0x31d5, 0x4c29, {0xbd, 0x37, 0xcd, 0xbf, 0x9b, 0xd1, 0x0c, 0x53}};
inline constexpr VxaUUID vxaWAVEFORMAT_XADPCM{
    0x632fa22b, 0x11dd, 0x458f, {0xaa, 0x27, 0xa5, 0xc3, 0x46, 0xe9, 0x79, 0x0e}};
inline constexpr VxaUUID vxaWAVEFORMAT_AC3{
    0xa30db390, 0x58a9, 0x43c4, {0xb9, 0xd2, 0x55, 0xd8, 0x4d, 0x3a, 0xe7, 0x54}};
inline constexpr VxaUUID vxaWAVEFORMAT_WMA{
    0x3f1d8147, 0xb7c4, 0x41e6, {0xa6, 0x9b, 0x3c, 0xc0, 0x02, 0x5b, 0x33, 0xc7}};
inline constexpr VxaUUID vxaWAVEFORMAT_MP3{
    0xbacfb36e, 0x529d, 0x4692, {0xbf, 0x53, 0x32, 0x42, 0x56, 0xb0, 0x73, 0x4f}};
// Known encodings that a serialised format may not name.
inline constexpr VxaUUID vxaWAVEFORMAT_MP2{
    0x34d09a54, 0x57d3, 0x409e, {0xa6, 0xad, 0x2b, 0xc8, 0x45, 0xae, 0xc3, 0x39}};
inline constexpr VxaUUID vxaWAVEFORMAT_MPG{
    0x04c15ba7, 0xf907, 0x40ab, {0xa4, 0x9f, 0xee, 0xfe, 0xf8, 0xc4, 0xd2, 0x96}};

constexpr int kVxaWaveFormats = 8;
// The encodings a serialised format may name, in lookup order.
extern const VxaUUID _vxaGwaveFormats[kVxaWaveFormats];

// The record, as it lies in memory and in the serialised form. The two
// pointer fields hold console addresses.
struct VxaWaveFormat {
    uint32_t rate;      // Hz
    uint32_t encoding;  // address of the encoding's identifier, or 0
    uint32_t dataSize;  // bytes of sample data (the EE's; carried unchanged by VXA)
    uint8_t bits;
    uint8_t channels;
    uint8_t zero0[2];
    uint32_t extra;  // address of the encoding data, or 0
    uint32_t extraLength;
    uint8_t flags;      // bit 0 compared, bit 1 extra data serialised, bit 2 copied from the definition
    uint8_t placement;  // the EE's storage hints (bit 0: keep in EE memory)
    uint8_t zero1[2];
};
static_assert(sizeof(VxaWaveFormat) == 28);
static_assert(offsetof(VxaWaveFormat, bits) == 12);
static_assert(offsetof(VxaWaveFormat, extra) == 16);
static_assert(offsetof(VxaWaveFormat, flags) == 24);

struct VxaWaveDefFormat {
    const VxaUUID* encoding;
    uint8_t bits;
    uint8_t channels;
    uint32_t lowestRate;
    uint32_t highestRate;
    uint32_t flags;
};

constexpr uint8_t kVxaWaveFlagCompared = 1, kVxaWaveFlagExtraWritten = 2, kVxaWaveFlagCopied = 4;

uint32_t VxaWaveFormatGetFrameSize(const VxaWaveFormat* format);
uint32_t VxaWaveFormatGetSamplesPerAudioFrame(const VxaWaveFormat* format);
uint32_t _vxaWaveFormatGetSize(const VxaWaveFormat* format);
// Writes `format` into `buffer` (toBuffer) or reads it from there in place;
// `size` bytes of the buffer are there. A record that does not fit, or that
// names an encoding not in the lookup table, gives null.
VxaWaveFormat* _vxaWaveFormatSerialize(VxaWaveFormat* format, uint8_t* buffer, uint32_t size, int toBuffer,
                                       int swap);
const VxaUUID* _vxaWaveFormatFindUUID(const VxaUUID* uuid);
void _vxaWaveDefFormatCopyToWaveFormat(const VxaWaveDefFormat* definition, VxaWaveFormat* format, int clear);
int VxaWaveDefFormatWaveFormatCompare(const VxaWaveDefFormat* definition, const VxaWaveFormat* format);

}  // namespace VXA_NAMESPACE
