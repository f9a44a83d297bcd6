// Wave formats: frame sizes and the serialised form stream files carry.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "vxa_wave_format.h"

namespace vxa_wave_format_test {
namespace {

using namespace iop;

// Checks the frame sizes, the serialised form and the matching of wave formats. The tests build
// their inputs with Format, which leaves every field it is not given at zero, so extra data, flags
// and data size are added by hand where a case needs them. _vxaWaveFormatSerialize works in both
// directions: its fourth argument is 1 to write the format into the buffer and 0 to read it back,
// and its fifth selects the byte order. It returns the format on success and null on refusal.
VxaWaveFormat Format(const VxaUUID* encoding, uint8_t bits, uint8_t channels, uint32_t rate = 48000) {
    VxaWaveFormat f{};
    f.rate = rate;
    f.encoding = encoding ? ToAddr(encoding) : 0;
    f.bits = bits;
    f.channels = channels;
    return f;
}

TEST(VxaWaveFormat, FrameSizesAndSamplesPerFrame) {
    // Static storage keeps the address valid after ToAddr has turned it into the plain number held
    // in extra.
    static const uint32_t mp3BitRate = 256000;
    struct Case {
        const char* what;
        VxaWaveFormat format;
        uint32_t frame, samples;
    };
    VxaWaveFormat mp3Extra = Format(&vxaWAVEFORMAT_MP3, 0, 2, 32000);
    mp3Extra.extra = ToAddr(&mp3BitRate);
    mp3Extra.extraLength = 4;
    // PCM frames count one channel: 16-bit stereo expects 2 bytes, not 4. AC3, MP2 and MPEG expect
    // a frame size of 0 with a nonzero sample count, so a caller must check before dividing by the
    // size. The 0 Hz MP3 row requires a usable size, 384, even where no rate can be divided by.
    const Case cases[] = {
        {"16-bit PCM", Format(&vxaWAVEFORMAT_PCM, 16, 2), 2, 1},
        {"VAG", Format(&vxaWAVEFORMAT_VAG, 4, 1), 16, 28},
        {"float", Format(&vxaWAVEFORMAT_FLOAT, 32, 1), 4, 1},
        {"GameCube ADPCM", Format(&vxaWAVEFORMAT_GCNADPCM, 4, 1), 8, 14},
        {"XADPCM mono", Format(&vxaWAVEFORMAT_XADPCM, 4, 1), 36, 64},
        {"XADPCM stereo", Format(&vxaWAVEFORMAT_XADPCM, 4, 2), 4, 7},
        {"AC3", Format(&vxaWAVEFORMAT_AC3, 16, 6), 0, 1536},
        {"MP3 without extra data at 0 Hz", Format(&vxaWAVEFORMAT_MP3, 0, 2, 0), 384, 1152},
        {"MP3 with its bit rate", mp3Extra, 256000 * 144 / 32000, 1152},
        {"MP2", Format(&vxaWAVEFORMAT_MP2, 0, 2), 0, 1152},
        {"MPEG", Format(&vxaWAVEFORMAT_MPG, 0, 2), 0, 384},
        {"no encoding", Format(nullptr, 16, 2), 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VxaWaveFormatGetFrameSize(&c.format), c.frame) << c.what;
        EXPECT_EQ(VxaWaveFormatGetSamplesPerAudioFrame(&c.format), c.samples) << c.what;
    }
}

TEST(VxaWaveFormat, SerialisedFormReadsBackInBothByteOrders) {
    static const uint8_t extra[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (int swap : {0, 1}) {
        VxaWaveFormat f = Format(&vxaWAVEFORMAT_PCM, 16, 2, 44100);
        f.dataSize = 0x11223344;
        f.extra = ToAddr(extra);
        f.extraLength = sizeof extra;
        f.flags = kVxaWaveFlagCompared;
        f.placement = 7;
        // The record is 44 bytes, followed directly by the 12 bytes of extra data.
        EXPECT_EQ(_vxaWaveFormatGetSize(&f), 56u);
        alignas(4) static uint8_t buffer[64];
        // The buffer is static and keeps the bytes of the previous pass, so it is refilled; the
        // 0xEE at byte 56 then shows an overrun.
        memset(buffer, 0xEE, sizeof buffer);
        ASSERT_EQ(_vxaWaveFormatSerialize(&f, buffer, 56, 1, swap), &f);
        // Writing also marks the source format itself, not just the bytes in the buffer.
        EXPECT_EQ(f.flags & kVxaWaveFlagExtraWritten, kVxaWaveFlagExtraWritten);
        EXPECT_EQ(buffer[56], 0xEE) << "nothing past the 56 bytes";
        // 44,100 is 0x0000AC44, so the first byte is 0x44 in little-endian order and 0 in
        // big-endian order.
        EXPECT_EQ(buffer[0], swap ? 0 : 0x44) << "44,100 Hz, " << (swap ? "big" : "little") << "-endian";
        EXPECT_EQ(0, memcmp(buffer + 44, extra, sizeof extra));
        EXPECT_EQ(buffer[swap ? 7 : 4], 1) << "whether there is an encoding, not where it lies";
        EXPECT_EQ(buffer[swap ? 4 : 7], 0);
        // One byte short is refused. The read below uses the same buffer, so it also shows that
        // the refused write left the record intact.
        EXPECT_EQ(_vxaWaveFormatSerialize(&f, buffer, 55, 1, swap), nullptr) << "too small a buffer";

        VxaWaveFormat r{};
        ASSERT_EQ(_vxaWaveFormatSerialize(&r, buffer, 56, 0, swap), &r) << swap;
        EXPECT_EQ(r.rate, 44100u);
        EXPECT_EQ(r.encoding, ToAddr(&_vxaGwaveFormats[1])) << "the module's own record of PCM";
        EXPECT_EQ(r.dataSize, 0x11223344u);
        EXPECT_EQ(r.bits, 16);
        EXPECT_EQ(r.channels, 2);
        // The extra data is not copied out: the format read back points into the buffer, which has
        // to outlive it.
        EXPECT_EQ(r.extra, ToAddr(buffer + 44));
        EXPECT_EQ(r.extraLength, 12u);
        EXPECT_EQ(r.placement, 7);
        EXPECT_EQ(VxaWaveFormatGetFrameSize(&r), 2u);
    }
}

TEST(VxaWaveFormat, ReadingRefusesUnknownEncodingsAndRecordsPastTheBuffer) {
    alignas(4) static uint8_t buffer[64];
    VxaWaveFormat mp2 = Format(&vxaWAVEFORMAT_MP2, 0, 2);
    // Writing accepts an encoding that reading then refuses, because the record just notes that
    // there is one.
    ASSERT_NE(_vxaWaveFormatSerialize(&mp2, buffer, sizeof buffer, 1, 0), nullptr);
    VxaWaveFormat r{};
    EXPECT_EQ(_vxaWaveFormatSerialize(&r, buffer, sizeof buffer, 0, 0), nullptr) << "MP2 is not in the table";

    static const uint8_t extra[12] = {};
    VxaWaveFormat f = Format(&vxaWAVEFORMAT_VAG, 4, 1);
    f.extra = ToAddr(extra);
    f.extraLength = sizeof extra;
    ASSERT_NE(_vxaWaveFormatSerialize(&f, buffer, sizeof buffer, 1, 0), nullptr);
    // Each size falls short of the full 56 bytes; 55 is the nearest miss.
    for (uint32_t size : {0u, 27u, 28u, 43u, 55u}) {
        VxaWaveFormat t{};
        EXPECT_EQ(_vxaWaveFormatSerialize(&t, buffer, size, 0, 0), nullptr) << size;
    }
    // The length of the extra data sits at byte 20. Added to 44 in 32 bits, 0xFFFFFFF0 wraps round
    // to 28, which would seem to fit in 64 bytes, so the bounds check must not rely on such a sum.
    uint32_t huge = 0xFFFFFFF0;
    memcpy(buffer + 20, &huge, 4);
    EXPECT_EQ(_vxaWaveFormatSerialize(&r, buffer, sizeof buffer, 0, 0), nullptr) << "extra data past the end";
}

TEST(VxaWaveFormat, DefinitionFormatsMatchOnEncodingWidthChannelsRateAndFlag) {
    // The two rates are the ends of a range, and the misses below lie one hertz outside each end.
    const VxaWaveDefFormat def{
        &vxaWAVEFORMAT_PCM, 16, 2, 22050, 48000, kVxaWaveFlagCompared | kVxaWaveFlagCopied};
    VxaWaveFormat f{};
    f.rate = 32000;
    f.dataSize = 9;
    _vxaWaveDefFormatCopyToWaveFormat(&def, &f, 0);
    EXPECT_EQ(f.rate, 32000u) << "kept without clear";
    EXPECT_EQ(f.flags, kVxaWaveFlagCompared | kVxaWaveFlagCopied);
    EXPECT_EQ(VxaWaveDefFormatWaveFormatCompare(&def, &f), 1);
    struct Case {
        const char* what;
        void (*change)(VxaWaveFormat&);
    };
    const Case misses[] = {
        {"rate below", [](VxaWaveFormat& x) { x.rate = 22049; }},
        {"rate above", [](VxaWaveFormat& x) { x.rate = 48001; }},
        {"channels", [](VxaWaveFormat& x) { x.channels = 1; }},
        {"bits", [](VxaWaveFormat& x) { x.bits = 8; }},
        {"encoding", [](VxaWaveFormat& x) { x.encoding = ToAddr(&vxaWAVEFORMAT_VAG); }},
        {"flag bit 0", [](VxaWaveFormat& x) { x.flags = 0; }},
    };
    for (const Case& c : misses) {
        // Every case starts from a fresh copy of the matching format, so a single change accounts
        // for each mismatch.
        VxaWaveFormat g = f;
        c.change(g);
        EXPECT_EQ(VxaWaveDefFormatWaveFormatCompare(&def, &g), 0) << c.what;
    }
    _vxaWaveDefFormatCopyToWaveFormat(&def, &f, 1);
    EXPECT_EQ(f.rate, 0u) << "cleared first";
    EXPECT_EQ(f.dataSize, 0u);
}

}  // namespace

}  // namespace vxa_wave_format_test
