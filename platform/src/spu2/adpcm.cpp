// ADPCM block decoding and the interpolation table.
#include <cmath>
#include <cstring>

#include "ps2/spu2.h"
#include "spu2_internal.h"

namespace ps2::spu2 {

namespace {
constexpr int kFilterPos[5] = {0, 60, 115, 98, 122};
constexpr int kFilterNeg[5] = {0, 0, -52, -55, -60};
}  // namespace

void DecodeBlock(const uint8_t* block, int32_t hist[2], int16_t out[28]) {
    int shift = block[0] & 0x0F;
    if (shift > 12) shift = 9;  // the unused shifts act as 9
    int filter = (block[0] >> 4) & 7;
    if (filter > 4) filter = 0;
    const int f0 = kFilterPos[filter], f1 = kFilterNeg[filter];
    int32_t h0 = hist[0], h1 = hist[1];
    // The saturation is rare: a branch keeps it off the chain from one
    // sample to the next.
    for (int i = 0; i < 28; i += 2) {
        uint8_t byte = block[2 + (i >> 1)];
        int32_t t0 = int32_t(int16_t(uint16_t((byte & 0x0F) << 12))) >> shift;
        int32_t t1 = int32_t(int16_t(uint16_t((byte & 0xF0) << 8))) >> shift;
        int32_t s = t0 + ((h0 * f0 + h1 * f1 + 32) >> 6);
        if (__builtin_expect(uint32_t(s + 32768) > 0xFFFF, 0)) s = s < 0 ? -32768 : 32767;
        out[i] = int16_t(s);
        h1 = h0;
        h0 = s;
        s = t1 + ((h0 * f0 + h1 * f1 + 32) >> 6);
        if (__builtin_expect(uint32_t(s + 32768) > 0xFFFF, 0)) s = s < 0 ? -32768 : 32767;
        out[i + 1] = int16_t(s);
        h1 = h0;
        h0 = s;
    }
    hist[0] = h0;
    hist[1] = h1;
}

void DecodedBlocks::Decode(uint32_t addr, const uint8_t* block, int32_t hist[2], int16_t out[28]) {
    uint64_t bytes[2];
    std::memcpy(bytes, block, 16);
    Set& set = sets_[(addr >> 4) & (kSets - 1)];
    for (Entry& e : set.way) {
        if (e.bytes[0] == bytes[0] && e.bytes[1] == bytes[1] && e.hist_in[0] == hist[0] &&
            e.hist_in[1] == hist[1]) {
            std::memcpy(out, e.samples, sizeof e.samples);
            hist[0] = e.samples[27];
            hist[1] = e.samples[26];
            return;
        }
    }
    Entry& e = set.way[set.next];
    set.next ^= 1;
    e.bytes[0] = bytes[0];
    e.bytes[1] = bytes[1];
    e.hist_in[0] = hist[0];
    e.hist_in[1] = hist[1];
    DecodeBlock(block, hist, e.samples);
    std::memcpy(out, e.samples, sizeof e.samples);
}

// The four-point interpolation weights: a bell curve over 512 phase steps,
// rising from -1 at the far tap to 0x59B3 at the near one, so that the four
// weights of any phase add up to about 0x8000.
const InterpTable& Interp() {
    static const InterpTable table = [] {
        InterpTable t{};
        for (int i = 0; i < 512; ++i) {
            double d = double(511 - i);
            t.w[i] = int32_t(std::lround(23013.0 * std::exp(-d * d / 42484.0) - 50.0));
        }
        for (int p = 0; p < 256; ++p)
            t.quad[p] = {int16_t(t.w[255 - p]), int16_t(t.w[511 - p]), int16_t(t.w[256 + p]),
                         int16_t(t.w[p])};
        return t;
    }();
    return table;
}

}  // namespace ps2::spu2
