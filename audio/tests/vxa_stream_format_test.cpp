// Stream files written by mkvxs, read back by the module's header reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mkvxs.h"
#include "mssnd.h"
#include "vxa_stream_format.h"

namespace vxa_stream_format_test {
namespace {

using namespace iop;

// These two are handed to the reader as its allocator. Release accepts null, as free does, and the
// owners below rely on that when a header was refused.
void* Alloc(uint32_t size) { return std::malloc(size); }
void Release(void* p) { std::free(p); }

// A sawtooth from -10000 to 9999. With step 37, sample 541 gives 20017, which wraps to 17 and
// becomes -9983. A different step per channel keeps channels from being mistaken for each other.
std::vector<int16_t> Tone(size_t n, int step) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = int16_t((int(i) * step) % 20000 - 10000);
    return v;
}

// Each channel holds 512 bytes per block, that is 32 ADPCM blocks of 16 bytes or 896 samples.
mkvxs::SubStream Vag(uint32_t rate, size_t channels, size_t samples) {
    mkvxs::SubStream s;
    s.encoding = mkvxs::Encoding::kVag;
    s.rate = rate;
    for (size_t c = 0; c < channels; ++c) s.channels.push_back(Tone(samples, 37 + int(c)));
    s.bytes_per_channel = 512;
    return s;
}
// Two channels of 2048 bytes per block, alternating every 512 bytes, so a block has four runs per
// channel and 4096 bytes in all.
mkvxs::SubStream Pcm(size_t samples) {
    mkvxs::SubStream s;
    s.encoding = mkvxs::Encoding::kPcm;
    s.channels = {Tone(samples, 11), Tone(samples, 13)};
    s.bytes_per_channel = 2048;
    s.interleave = 512;
    return s;
}

// One stream of a file: its header chunk's body and its data chunk.
struct Parsed {
    // The file's bytes are owned here and the two pointers lead into them, so they hold only while
    // this vector is alive and unchanged.
    mkvxs::Bytes file;
    const uint8_t* header = nullptr;
    uint32_t headerLength = 0;
    const uint8_t* data = nullptr;
    uint32_t dataLength = 0;
};
// Steps over the preceding streams' chunks to reach the wanted one, counted from 0. If a stream
// chunk isn't found, the pointers stay null, and callers have to check them.
Parsed Parse(mkvxs::Bytes file, int stream = 0) {
    Parsed p;
    p.file = std::move(file);
    const uint8_t* at = p.file.data();
    uint32_t left = uint32_t(p.file.size()), length = 0;
    const uint8_t* body = nullptr;
    for (int i = 0; i <= stream; ++i) {
        body = _vxaStreamMemoryFindChunk(at, left, kVxaStreamChunk, &length);
        if (!body) return p;
        // Takes off everything up to the end of this chunk, including what lies before its body.
        // It has to come before at is moved, since it measures from the old position.
        left -= uint32_t(body + length - at);
        at = body + length;
    }
    // Both lookups are limited to this stream's body, so a chunk of the next stream can't be taken
    // for its own.
    p.header = _vxaStreamMemoryFindChunk(body, length, kVxaStreamHeaderChunk, &p.headerLength);
    p.data = _vxaStreamMemoryFindChunk(body, length, kVxaStreamDataChunk, &p.dataLength);
    return p;
}
// Owns the format that the reader allocated. It must not be copied, as both copies would release
// the same block. A wanted UUID or name makes the reader refuse a stream that doesn't match.
struct Header {
    VxaStreamFormat* f = nullptr;
    explicit Header(const Parsed& p, const VxaUUID* uuid = nullptr, const char* name = nullptr) {
        if (p.header) f = _vxaStreamHeaderRead(p.header, p.headerLength, uuid, name, Alloc, Release);
    }
    ~Header() { Release(f); }
};

TEST(VxaStreamFormat, ReadsWhatMkvxsWrites) {
    mkvxs::Stream s;
    s.name = "MUSIC";
    s.has_uuid = true;
    s.uuid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The segments and markers cover an entry with only a name, one with only a UUID, and one with
    // both, because a missing part has to come back as null and not as an empty value.
    s.segments = {{"INTRO", {}, false, {{"BEAT", {}, false}, {"", {9}, true}}},
                  {"LOOP_SECTION_NAME", {7}, true, {}}};
    s.subs = {Vag(48000, 1, 5000), Pcm(3000)};
    s.subs[1].name = "voice";
    const Parsed p = Parse(mkvxs::Write({s}));
    ASSERT_NE(p.header, nullptr);
    ASSERT_NE(p.data, nullptr);
    Header h(p);
    ASSERT_NE(h.f, nullptr);
    const VxaStreamFormat& f = *h.f;
    EXPECT_STREQ(f.id.name, "MUSIC");
    ASSERT_NE(f.id.uuid, nullptr);
    EXPECT_EQ(0, memcmp(f.id.uuid, s.uuid.data(), 16));
    ASSERT_EQ(f.segmentCount, 2u);
    EXPECT_STREQ(f.segments[0].id.name, "INTRO");
    EXPECT_EQ(f.segments[0].id.uuid, nullptr);
    ASSERT_EQ(f.segments[0].markerCount, 2u);
    EXPECT_STREQ(f.segments[0].markers[0].id.name, "BEAT");
    EXPECT_EQ(f.segments[0].markers[1].id.name, nullptr);
    ASSERT_NE(f.segments[0].markers[1].id.uuid, nullptr);
    // The UUID was written as the byte 9 followed by zeros, and d1 is its first four bytes in
    // little-endian order, so it reads as 9.
    EXPECT_EQ(f.segments[0].markers[1].id.uuid->d1, 9u);
    EXPECT_STREQ(f.segments[1].id.name, "LOOP_SECTION_NAME");
    ASSERT_NE(f.segments[1].id.uuid, nullptr);
    EXPECT_EQ(f.segments[1].id.uuid->d1, 7u);
    ASSERT_NE(f.segments[1].positions, nullptr);
    EXPECT_EQ(f.segments[1].positions[1], 0u);

    ASSERT_EQ(f.subStreamCount, 2u);
    const VxaSubStream& vag = f.subStreams[0];
    ASSERT_NE(vag.format, nullptr);
    // The format holds an address, so the UUID behind it is compared by its 16 bytes.
    EXPECT_EQ(0, memcmp(FromAddr<VxaUUID>(vag.format->encoding), &vxaWAVEFORMAT_VAG, 16));
    EXPECT_EQ(vag.format->rate, 48000u);
    EXPECT_EQ(vag.format->bits, 4);
    EXPECT_EQ(vag.format->channels, 1);
    EXPECT_EQ(vag.bytesPerBlock, 512u);
    EXPECT_EQ(vag.copyUnit, 16);
    EXPECT_EQ(vag.samplesPerCopyUnit, 28u);
    const VxaSubStream& pcm = f.subStreams[1];
    EXPECT_EQ(0, memcmp(FromAddr<VxaUUID>(pcm.format->encoding), &vxaWAVEFORMAT_PCM, 16));
    EXPECT_EQ(pcm.format->channels, 2);
    EXPECT_EQ(pcm.interleave, 512);
    // 2048 bytes per channel in runs of 512 make 4 runs, and two channels make the 4096 bytes
    // checked next.
    EXPECT_EQ(pcm.runs, 4);
    EXPECT_EQ(pcm.bytesPerBlock, 4096u);
    EXPECT_STREQ(pcm.id.name, "voice");
    // The 512 bytes of mono VAG plus the 4096 of stereo PCM.
    EXPECT_EQ(VxaStreamFormatBlockSize(&f), 4608u);
    EXPECT_EQ(_vxaStreamFormatCheck(&f), 1);

    // The data: whole blocks; a block holds the VAG part, then the PCM part
    // with left and right interleaved in 512-byte runs.
    const uint32_t blocks = mkvxs::BlockCount(s);
    EXPECT_EQ(blocks, 6u);  // 5000 samples = 179 ADPCM blocks of 16 bytes, 2,864 bytes: 6 parts of 512
    // The longest sub-stream sets the count: the PCM part has 6,000 bytes per channel and would
    // fit in 3 blocks, but the VAG part needs 6, so the data is 27,648 bytes.
    ASSERT_EQ(p.dataLength, blocks * 4608u);
}

// Each channel's 512-byte run has to end with the repeat flag, and the flag must not disturb the
// sound, so flags and decoded samples are both checked.
TEST(VxaStreamFormat, VagBlocksCarryTheRepeatFlagAtEachChannelBlockEnd) {
    mkvxs::Stream s;
    s.subs = {Vag(44100, 2, 2000)};
    const Parsed p = Parse(mkvxs::Write({s}));
    const uint32_t blocks = mkvxs::BlockCount(s);
    ASSERT_EQ(p.dataLength, blocks * 1024u);
    for (size_t c = 0; c < 2; ++c) {
        mkvxs::Bytes channel;
        for (uint32_t b = 0; b < blocks; ++b) {
            // A block is 1024 bytes, the left run followed by the right, so channel c of block b
            // starts at b * 1024 + c * 512.
            const uint8_t* run = p.data + b * 1024 + c * 512;
            // The second byte of each 16-byte ADPCM block holds its flags. The last block of a run
            // starts at 496 and is the only one to carry 2.
            for (uint32_t k = 0; k < 512; k += 16) EXPECT_EQ(run[k + 1], k == 496 ? 2 : 0) << b << " " << k;
            channel.insert(channel.end(), run, run + 512);
        }
        // The samples decode as the encoder's own output does.
        const std::vector<int16_t> decoded = mssnd::DecodeAdpcm(channel);
        const std::vector<int16_t> want =
            mssnd::DecodeAdpcm(mssnd::EncodeAdpcm(s.subs[0].channels[c], false));
        // The file may decode to more samples than the encoder gave, because runs are filled up:
        // 2000 samples take 72 ADPCM blocks, or 1152 bytes, stored as three runs of 512. Only the
        // common start is compared.
        ASSERT_GE(decoded.size(), want.size());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), decoded.begin()));
    }
}

TEST(VxaStreamFormat, NamesArePaddedToSixteen) {
    // The terminator counts before rounding up: 5 characters and a zero fit in 16 bytes, but 16
    // characters and a zero are 17 and need 32. An empty name takes no bytes at all.
    for (auto [name, bytes] :
         {std::pair<const char*, uint32_t>{"", 0}, {"ABCDE", 16}, {"ABCDEFGHIJKLMNOP", 32}}) {
        mkvxs::Stream s;
        s.name = name;
        s.subs = {Vag(48000, 1, 100)};
        const Parsed p = Parse(mkvxs::Write({s}));
        VxaStreamPackHeader pack;
        // Copied out because a chunk's body need not be aligned for the struct.
        memcpy(&pack, p.header, sizeof pack);
        EXPECT_EQ(pack.nameBytes, bytes) << name;
        Header h(p);
        ASSERT_NE(h.f, nullptr);
        // An empty name reads back as null, and EXPECT_STREQ treats two nulls as equal.
        EXPECT_STREQ(h.f->id.name, *name ? name : nullptr);
        // No segment was given to the writer, yet the file has one.
        EXPECT_EQ(h.f->segmentCount, 1u);
        EXPECT_EQ(h.f->subStreams[0].format->rate, 48000u);
    }
}

// Only the second stream has a UUID, and the two differ in rate, so the rate tells which one was
// read.
TEST(VxaStreamFormat, AWantedStreamIsFoundByNameOrUuid) {
    mkvxs::Stream a, b;
    a.name = "FIRST";
    b.name = "SECOND";
    b.has_uuid = true;
    b.uuid = {0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    a.subs = {Vag(48000, 1, 100)};
    b.subs = {Vag(32000, 1, 100)};
    const mkvxs::Bytes file = mkvxs::Write({a, b});
    VxaUUID uuid;
    memcpy(&uuid, b.uuid.data(), 16);
    const Parsed first = Parse(file, 0), second = Parse(file, 1);
    EXPECT_NE(Header(first, nullptr, "FIRST").f, nullptr);
    EXPECT_EQ(Header(first, nullptr, "SECOND").f, nullptr);
    // A stream without a UUID must not match a wanted one.
    EXPECT_EQ(Header(first, &uuid, nullptr).f, nullptr);
    // A wanted name that is just the start of the stream's name is no match; the whole name
    // counts.
    EXPECT_EQ(Header(first, nullptr, "FIRS").f, nullptr);
    Header byName(second, nullptr, "SECOND"), byUuid(second, &uuid, nullptr);
    ASSERT_NE(byName.f, nullptr);
    ASSERT_NE(byUuid.f, nullptr);
    EXPECT_EQ(byUuid.f->subStreams[0].format->rate, 32000u);
}

// Bad files: refused by the reader or by the playability check, never read
// past their bytes.
TEST(VxaStreamFormat, BadFilesAreRefused) {
    // The field readable tells which of two stages has to refuse the file. An unknown encoding or
    // counts beyond the header stop the reader, while bad sizes pass it and must be caught by the
    // playability check.
    struct Case {
        const char* what;
        mkvxs::Variant variant;
        mkvxs::Encoding encoding;
        bool interleave_flag;
        bool readable;
    } cases[] = {
        {"unknown encoding (MP2)", mkvxs::Variant::kNone, mkvxs::Encoding::kMp2, false, false},
        {"block size 0", mkvxs::Variant::kBlockSizeZero, mkvxs::Encoding::kPcm, false, true},
        {"interleave 0", mkvxs::Variant::kInterleaveZero, mkvxs::Encoding::kPcm, false, true},
        {"counts past the header", mkvxs::Variant::kCountsPastHeader, mkvxs::Encoding::kPcm, false, false},
        {"block smaller than its parts", mkvxs::Variant::kShortBlock, mkvxs::Encoding::kPcm, false, true},
    };
    for (const Case& c : cases) {
        mkvxs::Stream s;
        s.subs = {Pcm(4000)};
        s.subs[0].encoding = c.encoding;
        s.variant = c.variant;
        const Parsed p = Parse(mkvxs::Write({s}));
        ASSERT_NE(p.header, nullptr) << c.what;
        Header h(p);
        EXPECT_EQ(h.f != nullptr, c.readable) << c.what;
        // A file the reader refused has no format to check.
        if (h.f) {
            EXPECT_EQ(_vxaStreamFormatCheck(h.f), 0) << c.what;
        }
    }
}

TEST(VxaStreamFormat, CutHeadersAreRefused) {
    mkvxs::Stream s;
    s.name = "NAME";
    s.segments = {{"SEG", {}, false, {{"MARK", {}, false}}}};
    s.subs = {Vag(48000, 2, 300), Pcm(300)};
    const Parsed p = Parse(mkvxs::Write({s}));
    VxaStreamPackHeader pack;
    memcpy(&pack, p.header, sizeof pack);
    // The image is found by the offset that the pack header gives, and its length is the header's
    // own headerSize.
    const uint8_t* image = p.header + VxaStreamPackedHeaderOffset(&pack);
    // Every shorter image, copied so that a read past it shows under the
    // memory checkers.
    for (uint32_t size = 0; size < pack.headerSize; ++size) {
        std::vector<uint8_t> cut(image, image + size);
        VxaStreamFormat* f = _vxaStreamFormatCreateFromPack(cut.data(), size, Alloc, Release);
        EXPECT_EQ(f, nullptr) << size;
        // Does nothing for the expected null, and keeps a wrongly accepted header from leaking.
        Release(f);
    }
    // A pack header larger than its chunk.
    for (uint32_t length = 0; length < p.headerLength; length += 7)
        EXPECT_EQ(_vxaStreamHeaderRead(p.header, length, nullptr, nullptr, Alloc, Release), nullptr)
            << length;
    // A name without a terminator inside the image.
    std::vector<uint8_t> open(image, image + pack.headerSize);
    // Building the string from iterators keeps the zero bytes in it, so the search goes through
    // the whole image instead of ending at the first zero.
    const size_t at = std::string(open.begin(), open.end()).find("NAME");
    ASSERT_NE(at, std::string::npos);
    // Everything from the name to the end is overwritten, so no zero byte is left for a string
    // scan to stop at, and the reader has to stop at the image's size.
    memset(open.data() + at, 'x', open.size() - at);
    EXPECT_EQ(_vxaStreamFormatCreateFromPack(open.data(), uint32_t(open.size()), Alloc, Release), nullptr);
}

// mkvxs's WAV input: 16-bit PCM, any channel count; anything else, and cut
// files, refused with a reason.
TEST(Mkvxs, ReadsWavFiles) {
    // Builds the plain 44-byte RIFF header followed by the samples. The bits argument changes only
    // the header field; the data stays 16-bit.
    auto wav = [](uint16_t format, uint16_t channels, uint16_t bits, const std::vector<int16_t>& samples) {
        mkvxs::Bytes b;
        // Writes the lowest n bytes of a value, lowest first, as RIFF stores its numbers.
        auto put = [&](uint32_t v, int n) {
            for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
        };
        b.insert(b.end(), {'R', 'I', 'F', 'F'});
        // The RIFF size leaves out its own first 8 bytes, so 44 - 8 = 36 plus two bytes per
        // sample.
        put(36 + 2 * uint32_t(samples.size()), 4);
        b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
        put(16, 4);
        put(format, 2);
        put(channels, 2);
        put(32000, 4);
        put(32000 * 2 * channels, 4);
        put(2 * channels, 2);
        put(bits, 2);
        b.insert(b.end(), {'d', 'a', 't', 'a'});
        put(2 * uint32_t(samples.size()), 4);
        for (int16_t v : samples) put(uint16_t(v), 2);
        return b;
    };
    std::vector<std::vector<int16_t>> channels;
    uint32_t rate = 0;
    std::string why;
    ASSERT_TRUE(mkvxs::ReadWav(wav(1, 2, 16, {1, -1, 2, -2, 3, -3}), &channels, &rate, &why)) << why;
    EXPECT_EQ(rate, 32000u);
    ASSERT_EQ(channels.size(), 2u);
    // The samples alternate between channels in the file and come back as one vector per channel,
    // signs kept.
    EXPECT_EQ(channels[0], (std::vector<int16_t>{1, 2, 3}));
    EXPECT_EQ(channels[1], (std::vector<int16_t>{-1, -2, -3}));

    // Format 1 is integer PCM; 3 is floating point and has to be refused even with a bit depth of
    // 16. The next line does the reverse, with the right format and 8 bits.
    EXPECT_FALSE(mkvxs::ReadWav(wav(3, 1, 16, {1}), &channels, &rate, &why));
    EXPECT_FALSE(mkvxs::ReadWav(wav(1, 1, 8, {1}), &channels, &rate, &why));
    const mkvxs::Bytes good = wav(1, 1, 16, {5, 6, 7, 8});
    // Each size below 44 cuts into the header itself, from an empty file to one that lacks just
    // the last byte of the data length.
    for (size_t size = 0; size < 44; ++size) {
        mkvxs::Bytes cut(good.begin(), good.begin() + long(size));
        EXPECT_FALSE(mkvxs::ReadWav(cut, &channels, &rate, &why)) << size;
    }
}

// mkvxs's tone: its scale sets the peak on every channel, half of full
// scale unless given (the sample's music is written quieter than that).
TEST(Mkvxs, ToneScaleSetsThePeak) {
    // The peaks are the scale times 32767, give or take one: 0.5 gives 16383.5 and 0.07 gives
    // about 2293.7.
    const struct {
        double scale;
        int peak;
    } cases[] = {{0.5, 16383}, {0.07, 2294}, {1.0, 32766}};
    for (const auto& c : cases) {
        // A tenth of a second at 48000 Hz is 4800 samples and holds 44 whole cycles of 440 Hz,
        // enough for samples to land close to the true peak.
        const std::vector<std::vector<int16_t>> tone = mkvxs::Tone(440, 0.1, 48000, 2, c.scale);
        ASSERT_EQ(tone.size(), 2u);
        EXPECT_EQ(tone[0], tone[1]) << c.scale;
        ASSERT_EQ(tone[0].size(), 4800u);
        int peak = 0;
        // Widened to int first, so that even -32768 has a positive counterpart.
        for (int16_t v : tone[0]) peak = std::max(peak, std::abs(int(v)));
        // Allows one percent and one step more, for example 164 around 16383, since no sample need
        // fall exactly on the crest.
        EXPECT_NEAR(peak, c.peak, c.peak / 100 + 1) << c.scale;
    }
    EXPECT_EQ(mkvxs::Tone(440, 0.1, 48000, 1), mkvxs::Tone(440, 0.1, 48000, 1, 0.5));
}

}  // namespace

}  // namespace vxa_stream_format_test
