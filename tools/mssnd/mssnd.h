// Writes the MultiStream library's sound files: ADPCM data, banks (".msh"
// header, ".msb" body) and streams (".mih" header, ".mib" body).
#pragma once
#include <cstdint>
#include <vector>

namespace mssnd {

using Bytes = std::vector<uint8_t>;

// 16-byte ADPCM blocks of 28 samples (the last block padded with silence).
// `end` sets the end flag (no repeat) on the last block: the voice stops there.
Bytes EncodeAdpcm(const std::vector<int16_t>& pcm, bool end);
// Decodes blocks as a voice would, one history across all of them.
std::vector<int16_t> DecodeAdpcm(const Bytes& adpcm);

struct Sample {
    std::vector<int16_t> pcm;
    uint32_t rate = 48000;
};
struct Bank {
    Bytes msh, msb;
};
// Samples one after the other in the body, each ending with the end flag.
Bank WriteBank(const std::vector<Sample>& samples);

struct Stream {
    Bytes mih, mib;
};
// One or two channels (left, right) of equal length, in units of one
// `track_size` chunk per channel; the last unit padded with silence.
Stream WriteStream(const std::vector<std::vector<int16_t>>& channels, uint32_t rate, uint32_t track_size);

}  // namespace mssnd
