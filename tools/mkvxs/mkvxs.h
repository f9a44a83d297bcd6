// Writes audio stream files (".vxs"): engine chunks 2061 (a stream) holding
// 2062 (the pack header, the identification bytes and the packed header)
// and 2063 (the data blocks).
//
// Chunk 2062's body: the 20-byte pack header; the identification bytes (the
// stream's UUID, 16 bytes when it has one, then its name, zero-terminated
// and padded to 16, as many bytes as the pack header's name length says);
// then the packed header of the pack header's size.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mkvxs {

using Bytes = std::vector<uint8_t>;
using Uuid = std::array<uint8_t, 16>;

enum class Encoding { kVag, kPcm, kAc3, kMp2 };

struct Marker {
    std::string name;
    Uuid uuid{};
    bool has_uuid = false;
};
struct Segment {
    std::string name;
    Uuid uuid{};
    bool has_uuid = false;
    std::vector<Marker> markers;
};

// One interleaved audio track. VAG and PCM take 16-bit samples, one vector
// per channel (equal lengths); AC3 takes raw frames of `frame_size` bytes.
struct SubStream {
    Encoding encoding = Encoding::kVag;
    uint32_t rate = 48000;
    std::vector<std::vector<int16_t>> channels;
    Bytes frames;
    uint32_t frame_size = 0;
    // Bytes of one channel in each block (a multiple of 16 for VAG, of 2
    // for PCM, of `frame_size` for AC3).
    uint32_t bytes_per_channel = 0;
    uint32_t interleave = 0;       // length of one channel's run: 0 = the whole block part (VAG), 512 (PCM)
    bool interleave_flag = false;  // wave format flag bit 0
    std::string name;
};

// Deliberately broken files for the readers' tests.
enum class Variant {
    kNone,
    kBlockSizeZero,
    kInterleaveZero,
    kCountsPastHeader,  // a segment count that runs past the packed header
    kShortBlock,        // a block size below the sub-streams' bytes
};

struct Stream {
    std::string name;
    Uuid uuid{};
    bool has_uuid = false;
    std::vector<Segment> segments;  // none: one unnamed segment is written
    std::vector<SubStream> subs;
    Variant variant = Variant::kNone;
};

// The bytes of one sub-stream's channel `c` in all blocks, before interleave:
// ADPCM for VAG (each channel block's last ADPCM block carries the repeat
// flag, none the loop-start flag), little-endian samples for PCM, frames
// for AC3. Padded with silence to whole blocks.
Bytes ChannelData(const SubStream& s, size_t c, uint32_t blocks);
// Number of data blocks the stream needs.
uint32_t BlockCount(const Stream& s);
// The whole file: each stream as one chunk 2061.
Bytes Write(const std::vector<Stream>& streams);

// A 16-bit PCM WAV file's channels and rate; false with a reason.
bool ReadWav(const Bytes& file, std::vector<std::vector<int16_t>>* channels, uint32_t* rate,
             std::string* why);
// A sine of `hz` at `scale` of full scale (half unless given), the same on
// each of `channels` channels.
std::vector<std::vector<int16_t>> Tone(double hz, double seconds, uint32_t rate, size_t channels,
                                       double scale = 0.5);
// A stream of one stereo VAG sub-stream at 48 kHz, 2048 bytes a channel
// block: a 440 Hz sine at level 8000 lasting `seconds`.
Stream VagTone(double seconds);

}  // namespace mkvxs
