// The writer of MultiStream's sound files.
#include "mssnd.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "ps2/multistream.h"

namespace mssnd {
namespace {

// Predictor weights in 64ths, indexed by filter: filter 1 predicts 60/64 of the previous sample,
// filter 0 predicts nothing. Encoder and decoder must use the same tables.
constexpr int kPos[5] = {0, 60, 115, 98, 122};
constexpr int kNeg[5] = {0, 0, -52, -55, -60};

int32_t Clamp16(int32_t v) { return std::clamp(v, -32768, 32767); }

// Encodes 28 samples with one filter and shift; the squared error, the
// nibbles and the history after the block.
int64_t TryBlock(const int16_t* in, int filter, int shift, int32_t hist[2], uint8_t nib[28]) {
    int64_t err = 0;
    int32_t h0 = hist[0], h1 = hist[1];
    for (int i = 0; i < 28; ++i) {
        // Adding 32 before the shift rounds the division by 64 to the nearest step.
        int32_t pred = (h0 * kPos[filter] + h1 * kNeg[filter] + 32) >> 6;
        int32_t want = in[i] - pred;
        // The nibble n decodes to (n << 12) >> shift.
        int32_t n = (shift >= 12) ? (want << (shift - 12)) : (want >> (12 - shift));
        // The right shift rounds down, so the neighbours of n are tried as well, judged by their
        // clamped output. When n lies far outside -8..7 (n = 20, say) the loop has no candidate
        // and the clamped value stands, its error worked out below.
        int32_t best = std::clamp(n, -8, 7);
        int64_t best_err = std::numeric_limits<int64_t>::max();
        for (int32_t c = std::max(-8, n - 1); c <= std::min(7, n + 1); ++c) {
            int32_t s = Clamp16(((c << 12) >> shift) + pred);
            int64_t e = int64_t(s - in[i]) * (s - in[i]);
            if (e < best_err) best_err = e, best = c;
        }
        int32_t s = Clamp16(((best << 12) >> shift) + pred);
        err += best_err == std::numeric_limits<int64_t>::max() ? int64_t(s - in[i]) * (s - in[i]) : best_err;
        nib[i] = uint8_t(best & 0xF);
        // The history holds decoded samples, not input ones, so predictions here equal those of
        // DecodeAdpcm and errors do not build up.
        h1 = h0;
        h0 = s;
    }
    hist[0] = h0;
    hist[1] = h1;
    return err;
}

}  // namespace

Bytes EncodeAdpcm(const std::vector<int16_t>& pcm, bool end) {
    // 29 samples need two blocks, and empty input still gives one block of silence.
    size_t blocks = std::max<size_t>(1, (pcm.size() + 27) / 28);
    Bytes out(blocks * 16, 0);
    int32_t hist[2] = {0, 0};
    for (size_t b = 0; b < blocks; ++b) {
        int16_t in[28] = {};
        for (size_t i = 0; i < 28 && b * 28 + i < pcm.size(); ++i) in[i] = pcm[b * 28 + i];
        int64_t best = std::numeric_limits<int64_t>::max();
        uint8_t best_nib[28] = {};
        int32_t best_hist[2] = {0, 0};
        int best_f = 0, best_s = 0;
        for (int f = 0; f < 5; ++f)
            for (int s = 0; s <= 12; ++s) {
                // Each try starts from its own copy, since TryBlock overwrites the history.
                int32_t h[2] = {hist[0], hist[1]};
                uint8_t nib[28];
                int64_t e = TryBlock(in, f, s, h, nib);
                // On a tie the first pair stays, so silence is coded as filter 0, shift 0 and zero
                // nibbles.
                if (e < best) {
                    best = e;
                    best_f = f, best_s = s;
                    std::memcpy(best_nib, nib, 28);
                    best_hist[0] = h[0], best_hist[1] = h[1];
                }
            }
        uint8_t* blk = &out[b * 16];
        // Filter 2 with shift 5 gives 0x25.
        blk[0] = uint8_t(best_f << 4 | best_s);
        blk[1] = (end && b + 1 == blocks) ? 1 : 0;
        // The earlier sample of each pair goes in the low nibble.
        for (int i = 0; i < 14; ++i) blk[2 + i] = uint8_t(best_nib[2 * i] | best_nib[2 * i + 1] << 4);
        hist[0] = best_hist[0], hist[1] = best_hist[1];
    }
    return out;
}

std::vector<int16_t> DecodeAdpcm(const Bytes& adpcm) {
    std::vector<int16_t> out;
    int32_t h0 = 0, h1 = 0;
    for (size_t b = 0; b + 16 <= adpcm.size(); b += 16) {
        int shift = adpcm[b] & 0xF, filter = (adpcm[b] >> 4) & 7;
        // Shifts 13 to 15 decode as 9 and filters 5 to 7 as 0, which keeps the table index below
        // five.
        if (shift > 12) shift = 9;
        if (filter > 4) filter = 0;
        for (int i = 0; i < 28; ++i) {
            int32_t n = (adpcm[b + 2 + i / 2] >> ((i & 1) * 4)) & 0xF;
            // Moving the nibble to the top of 16 bits gives it its sign: 0xF becomes -4096, and
            // -256 after a shift of 4.
            int32_t t = int32_t(int16_t(uint16_t(n << 12))) >> shift;
            int32_t s = Clamp16(t + ((h0 * kPos[filter] + h1 * kNeg[filter] + 32) >> 6));
            out.push_back(int16_t(s));
            h1 = h0;
            h0 = s;
        }
    }
    return out;
}

Bank WriteBank(const std::vector<Sample>& samples) {
    Bank bank;
    std::vector<SoundMSHSample> recs;
    for (const Sample& s : samples) {
        Bytes data = EncodeAdpcm(s.pcm, true);
        // The body's size before the append is this sample's offset.
        recs.push_back({uint32_t(bank.msb.size()), uint32_t(data.size()), s.rate, 0});
        bank.msb.insert(bank.msb.end(), data.begin(), data.end());
    }
    SoundMSHHeader h{uint32_t(samples.size()), uint32_t(bank.msb.size()), {0, 0}};
    bank.msh.resize(sizeof h + recs.size() * sizeof(SoundMSHSample));
    std::memcpy(bank.msh.data(), &h, sizeof h);
    if (!recs.empty()) std::memcpy(bank.msh.data() + sizeof h, recs.data(), recs.size() * sizeof recs[0]);
    return bank;
}

Stream WriteStream(const std::vector<std::vector<int16_t>>& channels, uint32_t rate, uint32_t track_size) {
    Stream st;
    std::vector<Bytes> enc;
    size_t longest = 0;
    for (const auto& c : channels) {
        enc.push_back(EncodeAdpcm(c, false));
        longest = std::max(longest, enc.back().size());
    }
    // Rounds up: 20000 bytes in tracks of 16384 make two units.
    size_t units = (longest + track_size - 1) / track_size;
    for (auto& e : enc) e.resize(units * track_size, 0);  // silence: filter 0, zero nibbles
    // Chunks alternate by channel within a unit: left 0, right 0, left 1, right 1.
    for (size_t u = 0; u < units; ++u)
        for (const auto& e : enc)
            st.mib.insert(st.mib.end(), e.begin() + std::ptrdiff_t(u * track_size),
                          e.begin() + std::ptrdiff_t((u + 1) * track_size));
    SoundMIHHeader h{uint32_t(channels.size()), track_size, rate, uint32_t(st.mib.size())};
    st.mih.resize(sizeof h);
    std::memcpy(st.mih.data(), &h, sizeof h);
    return st;
}

}  // namespace mssnd
