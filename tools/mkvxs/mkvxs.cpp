// The writer of audio stream files.
#include "mkvxs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/align.h"
#include "mssnd.h"
#include "tools/media.h"

namespace mkvxs {
namespace {

constexpr uint32_t kStreamChunk = 2061, kHeaderChunk = 2062, kDataChunk = 2063;
constexpr uint32_t kStamp = 0x35000;
// Names and wave formats are padded to this, and it is also the amount by which kShortBlock
// understates the block size.
constexpr uint32_t kAlign = 16;
constexpr uint32_t kPresent = 1;  // any non-zero pointer word marks data that follows

// Encoding identifiers as the wave format's serialised form stores them
// (first word, two half-words, eight bytes; little-endian).
constexpr Uuid kEncodings[] = {
    {0x98, 0x97, 0xea, 0xd9, 0xbc, 0xbb, 0x7b, 0x44, 0x96, 0xb2, 0x65, 0x47, 0x59, 0x10, 0x2e, 0x16},  // VAG
    {0x17, 0xd2, 0x1b, 0xd0, 0x87, 0x35, 0xed, 0x4e, 0xb9, 0xd9, 0xb8, 0xe8, 0x6e, 0xa9, 0xb9, 0x95},  // PCM
    {0x90, 0xb3, 0x0d, 0xa3, 0xa9, 0x58, 0xc4, 0x43, 0xb9, 0xd2, 0x55, 0xd8, 0x4d, 0x3a, 0xe7, 0x54},  // AC3
    {0x54, 0x9a, 0xd0, 0x34, 0xd3, 0x57, 0x9e, 0x40, 0xa6, 0xad, 0x2b, 0xc8, 0x45, 0xae, 0xc3, 0x39},  // MP2
};

constexpr uint8_t kAdpcmRepeat = 2;  // flag byte: loop to the loop address at the end flag

// A growing byte buffer that writes numbers low byte first whatever the host's order: U32(2061),
// which is 0x80D, appends 0D 08 00 00.
struct Out {
    Bytes b;
    void U8(uint8_t v) { b.push_back(v); }
    void U16(uint16_t v) {
        U8(uint8_t(v));
        U8(uint8_t(v >> 8));
    }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) U8(uint8_t(v >> (8 * i)));
    }
    void Put(const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); }
    void Put(const Uuid& v) { b.insert(b.end(), v.begin(), v.end()); }
    // Pads what was written since `start` to a multiple of the alignment.
    void Pad(size_t start) { b.resize(start + AlignUp(b.size() - start, kAlign), 0); }
    // Padding counts from the name's own start, not from the start of the buffer. A 6-letter name
    // with its zero takes 16 bytes; a 16-letter one needs 17 and so takes 32.
    void Name(const std::string& s) {
        const size_t start = b.size();
        b.insert(b.end(), s.begin(), s.end());
        U8(0);
        Pad(start);
    }
    // A unique identifier record: UUID word, name word, flags.
    void Id(bool uuid, const std::string& name) {
        U32(uuid ? kPresent : 0);
        U32(name.empty() ? 0 : kPresent);
        U32(0);
    }
    // The size word counts the body alone, without the 12 bytes of type, size and stamp. A body
    // may itself be a run of chunks, which is how the stream chunk nests its two.
    void Chunk(uint32_t type, const Bytes& body) {
        U32(type);
        U32(uint32_t(body.size()));
        U32(kStamp);
        Put(body);
    }
};

uint32_t Bits(Encoding e) { return e == Encoding::kVag ? 4 : 16; }
// The unit the reader copies at once: an ADPCM block, a sample, an AC3 frame.
uint32_t CopyUnit(const SubStream& s) {
    return s.encoding == Encoding::kVag ? 16 : s.encoding == Encoding::kAc3 ? s.frame_size : 2;
}
// A 16-byte ADPCM block decodes to 28 samples.
uint32_t SamplesPerCopyUnit(const SubStream& s) { return s.encoding == Encoding::kVag ? 28 : 1; }
// AC3 counts as one channel because its bytes come from `frames`, where the coded channels are
// already together; `channels` is not consulted.
uint32_t ChannelCount(const SubStream& s) {
    return s.encoding == Encoding::kAc3 ? 1 : uint32_t(s.channels.size());
}
// With interleave 0 the run equals the channel's whole part, so StreamChunk's run loop passes once
// per block.
uint32_t Run(const SubStream& s) { return s.interleave ? s.interleave : s.bytes_per_channel; }
uint32_t PartBytes(const SubStream& s) { return ChannelCount(s) * s.bytes_per_channel; }

// Bytes of one channel before padding to whole blocks.
size_t ChannelBytes(const SubStream& s) {
    // VAG rounds up to whole ADPCM blocks: 48000 samples make 1715 blocks, 27440 bytes. The first
    // channel stands for all, which relies on the channels having equal lengths.
    if (s.encoding == Encoding::kAc3) return s.frames.size();
    const size_t n = s.channels.empty() ? 0 : s.channels[0].size();
    return s.encoding == Encoding::kVag ? (n + 27) / 28 * 16 : n * 2;
}

// The fields take 28 bytes and the identifier 16, so the 44 bytes are padded to 48.
void WaveFormat(Out& o, const SubStream& s) {
    const size_t start = o.b.size();
    o.U32(s.rate);
    o.U32(kPresent);
    o.U32(0);
    o.U8(uint8_t(Bits(s.encoding)));
    o.U8(uint8_t(ChannelCount(s)));
    o.U16(0);
    o.U32(0);  // no encoding data
    o.U32(0);
    o.U8(s.interleave_flag ? 1 : 0);
    o.U8(0);
    o.U16(0);
    // The table is indexed by the enum's value, so kEncodings must keep the order of Encoding.
    o.Put(kEncodings[int(s.encoding)]);
    o.Pad(start);
}

// Fixed-size records come first and the data their presence words announce follows in separate
// passes: all UUIDs, then all names. The order of these loops is the format, so moving one shifts
// everything behind it. `block_size` is written as given and may differ from the real one.
Bytes PackedHeader(const Stream& s, uint32_t block_size, uint32_t blocks) {
    std::vector<Segment> segments = s.segments;
    // Works on a copy, so the default segment does not show up in the caller's stream.
    if (segments.empty()) segments.push_back(Segment{});
    const uint32_t subs = uint32_t(s.subs.size());
    Out o;
    o.Id(s.has_uuid, s.name);
    // The variant changes the count alone; the records written below still match the real
    // segments.
    o.U32(s.variant == Variant::kCountsPastHeader ? 0x10000000u : uint32_t(segments.size()));
    o.U32(kPresent);
    o.U32(subs);
    o.U32(subs ? kPresent : 0);
    o.U32(0);
    o.U32(s.variant == Variant::kBlockSizeZero ? 0 : block_size);
    o.U32(blocks);
    o.U32(0);
    if (s.has_uuid) o.Put(s.uuid);
    if (!s.name.empty()) o.Name(s.name);
    for (const Segment& g : segments) {
        o.Id(g.has_uuid, g.name);
        o.U32(kPresent);
        o.U32(uint32_t(g.markers.size()));
        o.U32(g.markers.empty() ? 0 : kPresent);
        o.U32(0);
        o.U32(0);
    }
    // One word for each pair of segment and sub-stream: 2 segments and 3 sub-streams give 6 words.
    for (size_t i = 0; i < segments.size(); ++i)
        for (uint32_t j = 0; j < subs; ++j) o.U32(0);  // every segment starts at the first block
    for (const Segment& g : segments)
        if (g.has_uuid) o.Put(g.uuid);
    for (const Segment& g : segments)
        if (!g.name.empty()) o.Name(g.name);
    for (const Segment& g : segments)
        for (const Marker& m : g.markers) {
            o.Id(m.has_uuid, m.name);
            o.U32(0);
            o.U32(0);
        }
    for (const Segment& g : segments)
        for (const Marker& m : g.markers)
            if (m.has_uuid) o.Put(m.uuid);
    for (const Segment& g : segments)
        for (const Marker& m : g.markers)
            if (!m.name.empty()) o.Name(m.name);
    for (size_t i = 0; i < s.subs.size(); ++i) {
        const SubStream& u = s.subs[i];
        // The variant zeroes the run in the first sub-stream's record, while StreamChunk still
        // lays out the data with the real run.
        const uint32_t run = (s.variant == Variant::kInterleaveZero && i == 0) ? 0 : Run(u);
        o.Id(false, u.name);
        o.U32(SamplesPerCopyUnit(u));
        o.U32(0);
        o.U32(kPresent);
        o.U16(uint16_t(run));
        o.U16(uint16_t(CopyUnit(u)));
        // Runs of one channel in a block: 2048 bytes in runs of 512 give 4, a whole-part run gives
        // 1. The test avoids dividing by the variant's zero.
        o.U16(uint16_t(run ? u.bytes_per_channel / run : 0));
        o.U16(0);
        o.U32(PartBytes(u));
        o.U32(0);
    }
    for (const SubStream& u : s.subs) WaveFormat(o, u);
    for (const SubStream& u : s.subs)
        if (!u.name.empty()) o.Name(u.name);
    return o.b;
}

// Builds the header and data chunks of one stream. The block size is the sum over the sub-streams:
// stereo VAG and stereo PCM at 2048 bytes a channel give 4096 + 4096 = 8192.
Bytes StreamChunk(const Stream& s) {
    uint32_t block_size = 0;
    for (const SubStream& u : s.subs) block_size += PartBytes(u);
    const uint32_t blocks = BlockCount(s);
    // Only the number in the header shrinks; the blocks below keep their full length.
    const uint32_t written_block = s.variant == Variant::kShortBlock ? block_size - kAlign : block_size;
    const Bytes packed = PackedHeader(s, written_block, blocks);

    Out header;
    header.U32(uint32_t(packed.size()));
    header.U32(0);
    header.U32(s.has_uuid ? 16 : 0);
    header.U32(0);
    // Built apart from the header because its length has to be written before it.
    Out ident;
    if (s.has_uuid) ident.Put(s.uuid);
    if (!s.name.empty()) ident.Name(s.name);
    // The length covers the terminator and the padding but not the UUID, so the name "music"
    // counts as 16.
    header.U32(uint32_t(ident.b.size() - (s.has_uuid ? 16 : 0)));
    header.Put(ident.b);
    header.Put(packed);

    // Every channel is encoded and padded to `blocks` whole blocks before any interleaving, which
    // keeps the copy below inside its buffer even for a track shorter than the others.
    std::vector<std::vector<Bytes>> data;  // per sub-stream, per channel
    for (const SubStream& u : s.subs) {
        data.emplace_back();
        for (size_t c = 0; c < ChannelCount(u); ++c) data.back().push_back(ChannelData(u, c, blocks));
    }
    Out body;
    // Nesting order is block, sub-stream, run, channel. Stereo PCM with 2048 bytes a channel
    // writes 512 bytes of the left, 512 of the right, and so on four times. A part that is no
    // multiple of the run ends in a shorter one: 768 bytes go out as 512 and 256.
    for (uint32_t b = 0; b < blocks; ++b)
        for (size_t i = 0; i < s.subs.size(); ++i) {
            const SubStream& u = s.subs[i];
            const uint32_t run = Run(u);
            for (uint32_t x = 0; x < u.bytes_per_channel; x += run)
                for (const Bytes& ch : data[i]) {
                    auto from = ch.begin() + b * u.bytes_per_channel + x;
                    body.b.insert(body.b.end(), from, from + std::min(run, u.bytes_per_channel - x));
                }
        }

    Out stream;
    stream.Chunk(kHeaderChunk, header.b);
    stream.Chunk(kDataChunk, body.b);
    return stream.b;
}

}  // namespace

// Rounds each sub-stream up to whole blocks and takes the longest: 27440 bytes at 2048 a block
// need 14. Sub-streams with no bytes per block are skipped to avoid dividing by zero, and a stream
// without audio still gets one block.
uint32_t BlockCount(const Stream& s) {
    uint32_t blocks = 0;
    for (const SubStream& u : s.subs)
        if (u.bytes_per_channel)
            blocks =
                std::max(blocks, uint32_t((ChannelBytes(u) + u.bytes_per_channel - 1) / u.bytes_per_channel));
    return std::max(blocks, 1u);
}

// The result is exactly `blocks` times `bytes_per_channel` long. The product is taken in size_t so
// that it does not wrap at 32 bits where size_t is wider.
Bytes ChannelData(const SubStream& s, size_t c, uint32_t blocks) {
    Bytes out;
    const size_t size = size_t(blocks) * s.bytes_per_channel;
    if (s.encoding == Encoding::kVag) {
        out = mssnd::EncodeAdpcm(s.channels[c], false);
        out.resize(size, 0);
        // Marks the flag byte, the second of 16, in the last ADPCM block of each part: for a part
        // ending at 2048 that is byte 2033. It runs after the resize so that parts made of padding
        // are marked too.
        for (size_t end = s.bytes_per_channel; end <= size; end += s.bytes_per_channel)
            out[end - 15] = kAdpcmRepeat;
    } else if (s.encoding == Encoding::kAc3) {
        out = s.frames;
        out.resize(size, 0);
    } else {
        // Goes through uint16_t before the shift so that negative samples give their two's
        // complement bytes: -2 becomes FE FF.
        for (int16_t v : s.channels[c]) {
            out.push_back(uint8_t(v));
            out.push_back(uint8_t(uint16_t(v) >> 8));
        }
        out.resize(size, 0);
    }
    return out;
}

Bytes Write(const std::vector<Stream>& streams) {
    Out file;
    for (const Stream& s : streams) file.Chunk(kStreamChunk, StreamChunk(s));
    return file.b;
}

// Splits the file's interleaved samples by channel: sample i of channel c sits at i * channels +
// c. When parsing fails, `channels` and `rate` are left untouched.
bool ReadWav(const Bytes& f, std::vector<std::vector<int16_t>>* channels, uint32_t* rate, std::string* why) {
    tools::Wav wav;
    if (!tools::ParseWav(f.data(), f.size(), &wav, why)) return false;
    const size_t frames = wav.Frames();
    channels->assign(wav.channels, std::vector<int16_t>(frames));
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < wav.channels; ++c) (*channels)[c][i] = wav.samples[i * wav.channels + c];
    *rate = wav.rate;
    return true;
}

std::vector<std::vector<int16_t>> Tone(double hz, double seconds, uint32_t rate, size_t channels,
                                       double scale) {
    // Computes one channel and copies it to the rest. The length is rounded to the nearest sample,
    // and a peak of 32766 keeps full scale within 16 bits.
    std::vector<int16_t> one(size_t(std::lround(seconds * rate)));
    for (size_t i = 0; i < one.size(); ++i)
        one[i] = int16_t(std::lround(32766.0 * scale * std::sin(2 * M_PI * hz * double(i) / rate)));
    return std::vector<std::vector<int16_t>>(channels, one);
}

// The length is cut to whole samples here, not rounded as in Tone. One second gives 48000 samples
// a channel, which Write turns into 14 blocks of 4096 bytes.
Stream VagTone(double seconds) {
    std::vector<int16_t> tone(size_t(seconds * 48000));
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 48000));
    SubStream u;
    u.encoding = Encoding::kVag;
    u.rate = 48000;
    u.channels = {tone, tone};
    u.bytes_per_channel = 2048;
    Stream s;
    s.subs = {u};
    return s;
}

}  // namespace mkvxs
