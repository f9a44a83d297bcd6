// Wave format conversion: a table of converters between wave-definition
// formats, the search for a chain of at most four of them between two
// formats (with a small cache of chains found), the driver that runs a chain
// over whole buffers, and the converters themselves: resampling, PCM width
// and sign, channel counts, float, and the VAG, GameCube and IMA ADPCM codecs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vxa_wave_format.h"

namespace ee {

// convert (source format, source data, source offset, destination format,
// destination buffer or null, destination offset out or null) -> destination
// size in bytes, 0 on failure. With a null buffer only the sizes are worked
// out. The destination format may receive extra data (codec headers).
using VxaWaveConvertFn = uint32_t (*)(const VxaWaveFormat* src, const uint8_t* data, uint32_t srcOffset,
                                      VxaWaveFormat* dst, uint8_t* out, uint32_t* dstOffset);

constexpr uint32_t kVxaConverterChangesRate = 1;

struct VxaWaveConverter {
    const VxaWaveDefFormat* from;
    const VxaWaveDefFormat* to;
    uint32_t flags;
    VxaWaveConvertFn convert;
};
constexpr int kVxaWaveConverters = 46;
extern const VxaWaveConverter _vxaGwaveConverters[kVxaWaveConverters];

constexpr int kVxaConvertMaxChain = 4;
constexpr int kVxaConvertCacheEntries = 5;
struct VxaWaveConvertCacheEntry {
    VxaWaveFormat from;
    VxaWaveFormat to;
    uint32_t count;  // 0: empty
    const VxaWaveConverter* chain[kVxaConvertMaxChain];
};
extern VxaWaveConvertCacheEntry _vxaGconvertCache[kVxaConvertCacheEntries];
extern uint32_t _vxaGconvertCacheNext;
// Empties the cache (the core's open does it).
void _vxaWaveConvertCacheReset();

// The number of converters of the chain from (from, fromRate) to (to,
// toRate), written to `path`; 0 when there is none within `maxDepth`.
int _vxaWaveConvertFindPath(const VxaWaveDefFormat* from, uint32_t fromRate, const VxaWaveDefFormat* to,
                            uint32_t toRate, const VxaWaveConverter** path, const VxaWaveConverter** work,
                            int maxDepth, int depth, int best);

uint32_t VxaWaveConvert(const VxaWaveFormat* src, const uint8_t* data, uint32_t srcOffset, VxaWaveFormat* dst,
                        uint8_t* out);
uint32_t VxaWaveConvertGetSize(const VxaWaveFormat* src, const uint8_t* data, const VxaWaveFormat* dst);
uint32_t VxaWaveConvertGetOffset(const VxaWaveFormat* src, const uint8_t* data, uint32_t srcOffset,
                                 const VxaWaveFormat* dst);
int VxaWaveCanConvert(const VxaWaveFormat* a, const VxaWaveFormat* b);

// Equal identifier, rate, bits, channels and flags (bit 1 aside).
int VxaWaveFormatCompare(const VxaWaveFormat* a, const VxaWaveFormat* b);
bool VxaWaveFormatIs(const VxaWaveFormat* f, const VxaUUID& encoding);
// Frees owned extra data (flag bit 1 clear) and clears pointer and size.
void VxaWaveFormatFreeExtra(VxaWaveFormat* f);
uint32_t VxaWaveFormatGetSampleCount(const VxaWaveFormat* f, uint32_t bytes);
// The VAG codec data record (first half-word 512), or null for other formats.
const void* VxaWaveFormatGetVagExtra(const VxaWaveFormat* f);

// ---- the codecs, block by block
constexpr uint32_t kVxaVagBlock = 16;
constexpr uint32_t kVxaVagBlockSamples = 28;
// Encodes 28 samples into a 16-byte block (flags byte 0). `history` holds the
// last two input samples, `errors` the last two quantisation errors.
void _vxaVagEncodeBlock(const int16_t samples[28], float history[2], float errors[2], uint8_t out[16]);
// Decodes one block; `history` holds the last two output samples.
void _vxaVagDecodeBlock(const uint8_t block[16], int32_t history[2], int16_t out[28]);

constexpr uint32_t kVxaGcHeader = 96;
constexpr uint32_t kVxaGcFrame = 8;
constexpr uint32_t kVxaGcFrameSamples = 14;
constexpr uint32_t kVxaImaBlock = 36;
constexpr uint32_t kVxaImaBlockSamples = 64;

// Definition formats of the table, for tests and the wave storage.
extern const VxaWaveDefFormat kVxaDefVag1, kVxaDefPcmS16Mono;

}  // namespace ee
