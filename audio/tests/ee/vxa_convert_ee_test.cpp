// Wave format conversion: chains between formats and their cache, and the
// converters (resample, width and sign, channels, float, VAG, GameCube and
// IMA ADPCM).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/align.h"
#include "vxa_convert_ee.h"
#include "vxa_core_ee.h"
#include "vxa_ee_fixture.h"
#include "vxa_globals.h"
#include "plcore/vxengine.h"

namespace vxa_convert_ee_test {
namespace {

using namespace ee;

using vxa_ee_test::WaveFormat;

// The byte count covers all channels together. Destinations are made with 0 because their size
// comes out of the conversion, and the sign choice travels as flag value 1.
VxaWaveFormat Pcm(uint32_t rate, int bits, int channels, uint32_t bytes, bool isUnsigned = false) {
    return WaveFormat(vxaWAVEFORMAT_PCM, rate, bits, channels, bytes, isUnsigned ? 1 : 0);
}

// The format keeps the address of the UUID and not a copy, so the UUID must outlive it; the tests
// pass library constants. Float formats override the 4 bits with 32.
VxaWaveFormat Coded(const VxaUUID& id, uint32_t rate, int channels, uint32_t bytes, int bits = 4) {
    return WaveFormat(id, rate, bits, channels, bytes);
}

std::vector<int16_t> Tone(uint32_t rate, uint32_t samples, float hz, float level = 12000) {
    std::vector<int16_t> s(samples);
    for (uint32_t i = 0; i < samples; ++i)
        s[i] = int16_t(level * std::sin(2 * 3.14159265f * hz * float(i) / rate));
    return s;
}

const VxaWaveFormat* ptr(const VxaWaveFormat& f) { return &f; }

// Converts and returns the bytes (empty on failure).
std::vector<uint8_t> Convert(const VxaWaveFormat& src, const void* data, VxaWaveFormat* dst) {
    // The size is asked for first and the buffer gets 64 spare bytes, so the count the conversion
    // returns can be checked against the size before the spare part is cut off.
    const uint32_t size = VxaWaveConvertGetSize(&src, static_cast<const uint8_t*>(data), dst);
    std::vector<uint8_t> out(size + 64, 0xEE);
    const uint32_t n = VxaWaveConvert(&src, static_cast<const uint8_t*>(data), 0, dst, out.data());
    if (n == 0) return {};
    EXPECT_EQ(n, size);
    out.resize(n);
    return out;
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// Rises from clearly negative to clearly positive (periods of a tone).
int Crossings(const std::vector<int16_t>& s) {
    int n = 0;
    // A rise counts once the signal has been below -2000, so noise around zero adds nothing. A
    // sine that starts at zero gets no count for its first rise: 500 periods give 499, so callers
    // need a margin.
    bool low = false;
    for (int16_t v : s) {
        if (v < -2000) low = true;
        if (v > 2000 && low) {
            ++n;
            low = false;
        }
    }
    return n;
}

class VxaConvert : public vxa_ee_test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // Without a fresh cache, the checks on entry 0 and on the next index would depend on which
        // tests ran before.
        _vxaWaveConvertCacheReset();
    }
};

TEST_F(VxaConvert, EqualFormatsCopyWhateverTheOffset) {
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    VxaWaveFormat f = Pcm(22050, 16, 1, 6), g = f;
    // The offset does not shift an equal-format copy: with offset 4, six bytes still come from the
    // start of the data, not the last two.
    for (uint32_t offset : {0u, 2u, 4u}) {
        uint8_t out[6] = {};
        EXPECT_EQ(VxaWaveConvert(&f, data, offset, &g, out), 6u);
        EXPECT_EQ(memcmp(out, data, 6), 0);
    }
    EXPECT_EQ(VxaWaveCanConvert(&f, &g), 1);
}

TEST_F(VxaConvert, PcmToVagAtAnotherRateGoesThroughAResampleAndIsCached) {
    const std::vector<int16_t> tone = Tone(22050, 11025, 1000);  // 0.5 s of 1 kHz
    const VxaWaveFormat src = Pcm(22050, 16, 1, uint32_t(tone.size() * 2));
    VxaWaveFormat vag = Coded(vxaWAVEFORMAT_VAG, 48000, 1, 0);
    const std::vector<uint8_t> coded = Convert(src, tone.data(), &vag);
    // Half a second at 48 kHz is 24000 samples, and a 16-byte block holds 28. 96000 / 7 gives
    // 13714 bytes, rounded up to 13728, or 858 whole blocks.
    ASSERT_EQ(coded.size(), AlignUp(48000u * 2 / 7, 16));
    // After the reset the first request lands in entry 0. Convert asks for the size and then
    // converts, yet the pair takes one entry.
    const VxaWaveConvertCacheEntry& entry = _vxaGconvertCache[0];
    ASSERT_EQ(entry.count, 2u);
    EXPECT_EQ(entry.chain[0], &_vxaGwaveConverters[22]) << "the resample of 16-bit mono";
    EXPECT_EQ(entry.chain[1], &_vxaGwaveConverters[28]) << "the VAG encoder";
    EXPECT_EQ(_vxaGconvertCacheNext, 1u);
    // The second request for the pair is answered from the cache.
    EXPECT_EQ(Convert(src, tone.data(), &vag), coded);
    EXPECT_EQ(_vxaGconvertCacheNext, 1u);
    for (size_t b = 0; b < coded.size(); b += 16) ASSERT_EQ(coded[b + 1], 2) << "block " << b / 16;

    // Decoded, it is the 1 kHz tone at 48 kHz: 500 periods, little error.
    VxaWaveFormat coded48 = vag;
    coded48.dataSize = uint32_t(coded.size());
    VxaWaveFormat pcm48 = Pcm(48000, 16, 1, 0);
    const std::vector<int16_t> back = Samples(Convert(coded48, coded.data(), &pcm48));
    ASSERT_GE(back.size(), 24000u);
    EXPECT_NEAR(Crossings(back), 500, 5);
    VxaWaveFormat resampled = Pcm(48000, 16, 1, 0);
    // Comparing with the resample alone leaves just the coding error in the tolerance. The 858
    // blocks decode to 24024 samples; the last 24 are padding and stay out of the loop.
    const std::vector<int16_t> ideal = Samples(Convert(src, tone.data(), &resampled));
    ASSERT_EQ(ideal.size(), 24000u);
    for (uint32_t i = 0; i < 24000; ++i) ASSERT_NEAR(back[i], ideal[i], 400) << i;
}

TEST_F(VxaConvert, NoChainWithinFourConvertersGivesNothing) {
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t out[64];
    memset(out, 0xAB, sizeof out);
    const VxaWaveFormat src = Pcm(22050, 8, 2, 8, true);
    VxaWaveFormat vag = Coded(vxaWAVEFORMAT_VAG, 48000, 2, 0);
    EXPECT_EQ(VxaWaveConvert(&src, data, 0, &vag, out), 0u) << "five converters would be needed";
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(VxaWaveCanConvert(&src, &vag), 0);
    VxaWaveFormat sameRate = Coded(vxaWAVEFORMAT_VAG, 22050, 2, 0);
    EXPECT_EQ(VxaWaveCanConvert(&src, &sameRate), 1) << "four do at the same rate";
}

TEST_F(VxaConvert, FloatScalesByHalfRangeAndHoldsTheEnds) {
    const float in[5] = {-0.5f, 0.25f, 1.0f, -1.5f, 0.99999f};
    const VxaWaveFormat f = Coded(vxaWAVEFORMAT_FLOAT, 8000, 1, sizeof in, 32);
    VxaWaveFormat pcm = Pcm(8000, 16, 1, 0);
    const std::vector<int16_t> s = Samples(Convert(f, in, &pcm));
    // Values are multiplied by 32768 and held to the 16-bit range: -0.5 gives -16384, 1.0 would be
    // 32768 and stops at 32767, -1.5 would be -49152 and stops at -32768. 0.99999 gives 32767.67
    // and loses its fraction.
    EXPECT_EQ(s, (std::vector<int16_t>{-16384, 8192, 32767, -32768, 32767}));
    const int16_t back[2] = {16384, -32768};
    VxaWaveFormat fl = Coded(vxaWAVEFORMAT_FLOAT, 8000, 1, 0, 32);
    const std::vector<uint8_t> floats = Convert(Pcm(8000, 16, 1, 4), back, &fl);
    ASSERT_EQ(floats.size(), 8u);
    float v[2];
    memcpy(v, floats.data(), 8);
    EXPECT_EQ(v[0], 0.5f);
    EXPECT_EQ(v[1], -1.0f);
}

TEST_F(VxaConvert, WidthAndSignFollowTheirScales) {
    struct Case {
        int fromBits;
        bool fromU;
        int32_t in;
        int toBits;
        bool toU;
        int32_t out;
    };
    // A width change scales and does not shift by eight bits: signed -128 gives -32767, not
    // -32768, and unsigned 255 gives 65279, not 65280. A sign change at the same width moves by
    // half the range: -1 + 32768 = 32767 and 3 - 128 = -125.
    for (const Case c : {Case{8, true, 0x80, 16, false, 0}, Case{8, true, 255, 16, true, 65279},
                         Case{8, false, -128, 16, false, -32767}, Case{16, false, -32768, 8, false, -127},
                         Case{16, false, 32767, 8, true, 253}, Case{16, true, 65535, 8, true, 254},
                         Case{16, false, -1, 16, true, 32767}, Case{8, true, 3, 8, false, -125}}) {
        SCOPED_TRACE(testing::Message() << c.fromBits << (c.fromU ? "u " : "s ") << c.in);
        uint8_t in[2];
        if (c.fromBits == 8)
            in[0] = uint8_t(c.in);
        else
            memcpy(in, &c.in, 2);
        VxaWaveFormat dst = Pcm(11025, c.toBits, 1, 0, c.toU);
        const std::vector<uint8_t> out =
            Convert(Pcm(11025, c.fromBits, 1, uint32_t(c.fromBits / 8), c.fromU), in, &dst);
        ASSERT_EQ(out.size(), uint32_t(c.toBits / 8));
        int32_t v = c.toBits == 8
                        ? (c.toU ? out[0] : int8_t(out[0]))
                        : (c.toU ? int32_t(uint16_t(out[0] | out[1] << 8)) : int16_t(out[0] | out[1] << 8));
        EXPECT_EQ(v, c.out);
    }
}

TEST_F(VxaConvert, ChannelsDuplicateAndAverage) {
    const int16_t stereo[4] = {-3, 0, 100, 51};
    VxaWaveFormat mono = Pcm(8000, 16, 1, 0);
    // The average rounds toward zero: (-3 + 0) / 2 gives -1, where an arithmetic shift would give
    // -2, and (100 + 51) / 2 gives 75.
    EXPECT_EQ(Samples(Convert(Pcm(8000, 16, 2, 8), stereo, &mono)), (std::vector<int16_t>{-1, 75}));
    const uint8_t u[2] = {3, 0};
    VxaWaveFormat umono = Pcm(8000, 8, 1, 0, true);
    EXPECT_EQ(Convert(Pcm(8000, 8, 2, 2, true), u, &umono), (std::vector<uint8_t>{1}));
    const int16_t one[2] = {7, -9};
    VxaWaveFormat st = Pcm(8000, 16, 2, 0);
    EXPECT_EQ(Samples(Convert(Pcm(8000, 16, 1, 4), one, &st)), (std::vector<int16_t>{7, 7, -9, -9}));
}

TEST_F(VxaConvert, ResamplingUpStaysInsideItsSource) {
    // Four times the rate from two samples: the last frames repeat the
    // source's last sample instead of reading past it.
    const int16_t in[2] = {1000, 2000};
    VxaWaveFormat up = Pcm(32000, 16, 1, 0);
    const std::vector<int16_t> s = Samples(Convert(Pcm(8000, 16, 1, 4), in, &up));
    ASSERT_EQ(s.size(), 8u);
    EXPECT_EQ(s.front(), 1000);
    for (int16_t v : s) EXPECT_TRUE(v >= 1000 && v <= 2000) << v;
    EXPECT_EQ(s.back(), 2000);
}

TEST_F(VxaConvert, VagBlocksDecodeByFilterAndShift) {
    // The low nibble of a byte comes first, so 0x21 is 1 then 2 and 0xF3 is 3 then -1. A nibble
    // starts in the top four bits of a 16-bit value, and shift 12 brings it back down to its own
    // value. Two header bytes leave 14 bytes, or 28 samples.
    uint8_t block[16] = {0x0C, 0, 0x21, 0xF3};  // filter 0, shift 12: nibbles 1, 2, 3, -1
    VxaWaveFormat pcm = Pcm(48000, 16, 1, 0);
    std::vector<int16_t> s = Samples(Convert(Coded(vxaWAVEFORMAT_VAG, 48000, 1, 16), block, &pcm));
    ASSERT_EQ(s.size(), 28u);
    EXPECT_EQ((std::vector<int16_t>(s.begin(), s.begin() + 5)), (std::vector<int16_t>{1, 2, 3, -1, 0}));
    // A filter past the table predicts nothing rather than reading past it.
    block[0] = 0x7C;
    s = Samples(Convert(Coded(vxaWAVEFORMAT_VAG, 48000, 1, 16), block, &pcm));
    EXPECT_EQ((std::vector<int16_t>(s.begin(), s.begin() + 5)), (std::vector<int16_t>{1, 2, 3, -1, 0}));
}

TEST_F(VxaConvert, GameCubeAdpcmHeaderAndRoundTrip) {
    const int16_t two[2] = {1234, -567};
    VxaWaveFormat gc = Coded(vxaWAVEFORMAT_GCNADPCM, 32000, 1, 0);
    const std::vector<uint8_t> frame = Convert(Pcm(32000, 16, 1, 4), two, &gc);
    // The header carries the first two samples as starting history, so a two-sample source leaves
    // nothing for the frame to code.
    ASSERT_EQ(frame, std::vector<uint8_t>(8, 0)) << "one frame of zero nibbles";
    ASSERT_EQ(gc.extraLength, kVxaGcHeader);
    const uint8_t* h = FromAddr<uint8_t>(gc.extra);
    EXPECT_EQ(h[3], 2) << "sample count";
    EXPECT_EQ(int16_t(h[64] << 8 | h[65]), 1234);
    EXPECT_EQ(int16_t(h[66] << 8 | h[67]), -567);
    EXPECT_EQ(int16_t(h[32] << 8 | h[33]), 1920) << "the second pair";

    const std::vector<int16_t> tone = Tone(32000, 2800, 500);
    VxaWaveFormat coded = Coded(vxaWAVEFORMAT_GCNADPCM, 32000, 1, 0);
    const std::vector<uint8_t> bytes =
        Convert(Pcm(32000, 16, 1, uint32_t(tone.size() * 2)), tone.data(), &coded);
    coded.dataSize = uint32_t(bytes.size());
    VxaWaveFormat pcm = Pcm(32000, 16, 1, 0);
    const std::vector<int16_t> back = Samples(Convert(coded, bytes.data(), &pcm));
    // The count in the header sets the length. After the first two samples 2798 remain, which take
    // 200 frames of 14; with the first two these hold 2802 samples, and two are cut.
    ASSERT_EQ(back.size(), tone.size());
    // (The last frame is padded with silence, which coarsens its steps.)
    for (size_t i = 0; i + 14 < tone.size(); ++i) ASSERT_NEAR(back[i], tone[i], 600) << i;
    // A header that claims more samples than its frames hold decodes what is there.
    uint8_t* header = FromAddr<uint8_t>(coded.extra);
    header[0] = 0x00, header[1] = 0x0F, header[2] = 0x42, header[3] = 0x40;  // 1,000,000
    // One 8-byte frame is left, so the decode gives the two header samples and 14 from the frame,
    // 32 bytes, whatever the count claims.
    coded.dataSize = 8;
    EXPECT_EQ(Convert(coded, bytes.data(), &pcm).size(), (2u + 14u) * 2);
    // Encoding attached a header block to these formats and the caller has to free it; a block
    // left over would fail the fixture's count at close.
    VxaWaveFormatFreeExtra(&gc);
    VxaWaveFormatFreeExtra(&coded);
}

TEST_F(VxaConvert, ImaRoundTripAndABadStepIndex) {
    const std::vector<int16_t> tone = Tone(22050, 640, 700);
    VxaWaveFormat xa = Coded(vxaWAVEFORMAT_XADPCM, 22050, 1, 0);
    std::vector<uint8_t> bytes = Convert(Pcm(22050, 16, 1, uint32_t(tone.size() * 2)), tone.data(), &xa);
    ASSERT_EQ(bytes.size(), 10u * kVxaImaBlock);
    xa.dataSize = uint32_t(bytes.size());
    VxaWaveFormat pcm = Pcm(22050, 16, 1, 0);
    const std::vector<int16_t> back = Samples(Convert(xa, bytes.data(), &pcm));
    ASSERT_EQ(back.size(), tone.size());
    // The step size adapts over the first samples; from there on it follows.
    for (size_t i = 16; i < tone.size(); ++i) ASSERT_NEAR(back[i], tone[i], 1200) << i;
    // Byte 2 of a block is its step index, and the IMA step table ends at 88. The bad index is in
    // the third block, so two good blocks come before it and the conversion still returns 0.
    bytes[2 * kVxaImaBlock + 2] = 89;
    EXPECT_TRUE(Convert(xa, bytes.data(), &pcm).empty());
}

TEST_F(VxaConvert, SampleCounts) {
    // Counts are per channel: two 16-byte VAG blocks give 2 * 28 = 56, 40 bytes of 16-bit stereo
    // give 40 / 4 = 10, and 72 bytes of stereo IMA are nine 8-byte groups, 9 * 64 / 9 = 64.
    EXPECT_EQ(VxaWaveFormatGetSampleCount(ptr(Coded(vxaWAVEFORMAT_VAG, 1, 1, 0)), 32), 56u);
    VxaWaveFormat stereo = Pcm(1, 16, 2, 0);
    EXPECT_EQ(VxaWaveFormatGetSampleCount(&stereo, 40), 10u);
    VxaWaveFormat xa2 = Coded(vxaWAVEFORMAT_XADPCM, 1, 2, 0);
    EXPECT_EQ(VxaWaveFormatGetSampleCount(&xa2, 72), 64u) << "64/9 per 4-byte frame, per channel";
    // A VAG format with no extra data attached still gets a default block, while PCM gets null.
    ASSERT_NE(VxaWaveFormatGetVagExtra(ptr(Coded(vxaWAVEFORMAT_VAG, 1, 1, 0))), nullptr);
    EXPECT_EQ(*static_cast<const uint16_t*>(VxaWaveFormatGetVagExtra(ptr(Coded(vxaWAVEFORMAT_VAG, 1, 1, 0)))),
              512);
    EXPECT_EQ(VxaWaveFormatGetVagExtra(&stereo), nullptr);
}

}  // namespace

}  // namespace vxa_convert_ee_test
