// The test kit's readers: what the platform's writers write comes back
// unchanged; a bad file is refused with a reason.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ps2/gs.h"
#include "ps2/testing/png.h"
#include "ps2/testing/temp_dir.h"
#include "ps2/testing/wav.h"
#include "spu2/spu2_internal.h"

namespace {

using ps2::gs::Picture;
using ps2::testing::ReadPng;
using ps2::testing::ReadWav;
using ps2::testing::TempDir;
using ps2::testing::Wav;

Picture Gradient(uint32_t w, uint32_t h) {
    Picture p;
    p.width = w, p.height = h;
    p.rgb.resize(size_t(w) * h * 3);
    for (size_t i = 0; i < p.rgb.size(); ++i) p.rgb[i] = uint8_t(i * 37 + i / 7);
    return p;
}

TEST(TestKitPng, WrittenPictureReadsBackUnchanged) {
    TempDir dir("png");
    const Picture p = Gradient(17, 5);
    ASSERT_TRUE(ps2::gs::WritePng((dir / "a.png").string(), p));
    Picture back;
    std::string why;
    ASSERT_TRUE(ReadPng((dir / "a.png").string(), &back, &why)) << why;
    EXPECT_EQ(back.width, 17u);
    EXPECT_EQ(back.height, 5u);
    EXPECT_EQ(back.rgb, p.rgb);
    EXPECT_EQ(back.Hash(), p.Hash());
}

TEST(TestKitPng, BadFilesAreRefused) {
    TempDir dir("png");
    ASSERT_TRUE(ps2::gs::WritePng((dir / "good.png").string(), Gradient(64, 64)));
    ASSERT_TRUE(ps2::gs::WritePng((dir / "wide.png").string(), Gradient(ps2::testing::kMaxPngSide + 1, 1)));
    const std::string good = dir.Read("good.png");
    std::string bad_crc = good;
    bad_crc[20] ^= 1;  // the height in the header, its checksum kept
    dir.Write("text.png", "not a picture");
    dir.Write("half.png", good.substr(0, good.size() / 2));
    dir.Write("bad_crc.png", bad_crc);
    dir.Write("empty.png", "");
    for (const char* name : {"missing.png", "text.png", "half.png", "bad_crc.png", "empty.png", "wide.png"}) {
        Picture p;
        p.width = 3;
        std::string why;
        EXPECT_FALSE(ReadPng((dir / name).string(), &p, &why)) << name;
        EXPECT_NE(why.find(name), std::string::npos) << why;
        EXPECT_EQ(p.width, 3u) << name;  // untouched
    }
}

// Interleaved stereo frames with every bit pattern's sign and size.
std::vector<int16_t> Frames(size_t n) {
    std::vector<int16_t> v(n * 2);
    for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t(i * 2731 - 30000);
    return v;
}

TEST(TestKitWav, WrittenSoundReadsBackUnchanged) {
    TempDir dir("wav");
    const std::vector<int16_t> frames = Frames(1001);
    {
        ps2::spu2::WavFile f;
        ASSERT_TRUE(f.Open((dir / "a.wav").string()));
        f.Append(frames.data(), 600);
        f.UpdateHeader();
        f.Append(frames.data() + 1200, 401);
        f.Close();
    }
    Wav w;
    std::string why;
    ASSERT_TRUE(ReadWav((dir / "a.wav").string(), &w, &why)) << why;
    EXPECT_EQ(w.rate, 48000u);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.Frames(), 1001u);
    EXPECT_EQ(w.samples, frames);

    // Opened and closed with nothing written: a valid, empty sound.
    {
        ps2::spu2::WavFile f;
        ASSERT_TRUE(f.Open((dir / "empty.wav").string()));
    }
    ASSERT_TRUE(ReadWav((dir / "empty.wav").string(), &w, &why)) << why;
    EXPECT_EQ(w.Frames(), 0u);
}

// A little-endian 32-bit word in place.
void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char(v >> (8 * i));
}

TEST(TestKitWav, BadFilesAreRefused) {
    TempDir dir("wav");
    const std::vector<int16_t> frames = Frames(10);
    {
        ps2::spu2::WavFile f;
        ASSERT_TRUE(f.Open((dir / "good.wav").string()));
        f.Append(frames.data(), 10);
    }
    const std::string good = dir.Read("good.wav");
    ASSERT_EQ(good.size(), 44u + 40u);
    struct Case {
        const char* name;
        std::string bytes;
        const char* why;
    };
    auto edit = [&](size_t at, uint32_t v) {
        std::string s = good;
        Put32(s, at, v);
        return s;
    };
    auto edit16 = [&](size_t at, uint16_t v) {
        std::string s = good;
        s[at] = char(v);
        s[at + 1] = char(v >> 8);
        return s;
    };
    std::string no_fmt = good;
    memcpy(&no_fmt[12], "junk", 4);
    const Case cases[] = {
        {"empty", "", "not a RIFF WAVE"},
        {"not_riff", "RIFX" + good.substr(4), "not a RIFF WAVE"},
        {"riff_past_end", edit(4, 36 + 40 + 4), "past the end of the file"},
        {"cut_in_data", good.substr(0, 60),
         "past the end of the file"},  // the header still says 40 bytes of data
        {"data_past_riff", edit(40, 44), "past the RIFF chunk"},
        {"huge_data", edit(40, 0xFFFFFFF0u), "past the RIFF chunk"},
        {"huge_fmt", edit(16, 0xFFFFFFF0u), "past the RIFF chunk"},
        {"eight_bit", edit16(34, 8), "not 16-bit PCM"},
        {"not_pcm", edit16(20, 3), "not 16-bit PCM"},
        {"no_channels", edit16(22, 0), "bad channel count"},
        {"odd_data", edit(4, 36 + 38).substr(0, 44 + 38).replace(40, 4, std::string("\x26\0\0\0", 4)),
         "not whole frames"},
        {"no_format_chunk", no_fmt, "data before the format chunk"},
        {"no_data_chunk", edit(4, 28).substr(0, 36), "no data chunk"},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.name) + ".wav";
        dir.Write(name, c.bytes);
        Wav w;
        w.rate = 7;
        std::string why;
        EXPECT_FALSE(ReadWav((dir / name).string(), &w, &why)) << c.name;
        EXPECT_NE(why.find(name), std::string::npos) << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(w.rate, 7u) << c.name;  // untouched
    }
    Wav w;
    EXPECT_FALSE(ReadWav((dir / "missing.wav").string(), &w));
}

// A second of a 440 Hz tone on the left channel, then a second of silence.
TEST(TestKitWav, ToneMeasureFindsTheToneInItsWindowOnly) {
    Wav w;
    w.rate = 48000;
    w.channels = 2;
    w.samples.assign(2 * 96000, 0);
    for (size_t i = 0; i < 48000; ++i)
        w.samples[2 * i] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 48000));
    ps2::testing::ToneMeasure m;
    ASSERT_TRUE(ps2::testing::MeasureTone(w, 0.1, 0.9, 440, &m));
    EXPECT_NEAR(m.rms, 4000 / std::sqrt(2.0), 20);
    EXPECT_GT(m.share, 0.95);
    ASSERT_TRUE(ps2::testing::MeasureTone(w, 0.1, 0.9, 1000, &m));
    EXPECT_LT(m.share, 0.05);
    ASSERT_TRUE(ps2::testing::MeasureTone(w, 1.0, 2.0, 440, &m));
    EXPECT_EQ(m.rms, 0);
    EXPECT_EQ(m.share, 0);
    EXPECT_FALSE(ps2::testing::MeasureTone(w, 2.0, 3.0, 440, &m)) << "past the end";
}

// The tone's amplitude channel by channel: 8000 on the left where it is,
// none on the right, none at another pitch; no third channel.
TEST(TestKitWav, ChannelToneAmplitudeTellsTheSides) {
    Wav w;
    w.rate = 48000;
    w.channels = 2;
    w.samples.assign(2 * 48000, 0);
    for (size_t i = 0; i < 48000; ++i) {
        w.samples[2 * i] = int16_t(8000 * std::sin(2 * M_PI * 660 * double(i) / 48000));
        w.samples[2 * i + 1] = int16_t(2000 * std::sin(2 * M_PI * 660 * double(i) / 48000));
    }
    struct Case {
        double hz;
        uint16_t channel;
        double amplitude;
    } cases[] = {{660, 0, 8000}, {660, 1, 2000}, {1000, 0, 0}, {1000, 1, 0}};
    for (const Case& c : cases) {
        double a = -1;
        ASSERT_TRUE(ps2::testing::ChannelToneAmplitude(w, 0.1, 0.9, c.hz, c.channel, &a)) << c.hz;
        EXPECT_NEAR(a, c.amplitude, 40) << c.hz << " Hz, channel " << c.channel;
    }
    double a = 0;
    EXPECT_FALSE(ps2::testing::ChannelToneAmplitude(w, 0.1, 0.9, 660, 2, &a)) << "no third channel";
    EXPECT_FALSE(ps2::testing::ChannelToneAmplitude(w, 1.0, 2.0, 660, 0, &a)) << "past the end";
}

// Peak and RMS over every sample of both channels: a half-scale tone on the
// left, silence on the right, then a clipped stretch.
TEST(TestKitWav, LevelMeasureGivesPeakRmsAndClippedSamples) {
    Wav w;
    w.rate = 48000;
    w.channels = 2;
    w.samples.assign(2 * 96000, 0);
    for (size_t i = 0; i < 48000; ++i)
        w.samples[2 * i] = int16_t(std::lround(16384 * std::sin(2 * M_PI * 400 * double(i) / 48000)));
    for (size_t i = 48000; i < 48010; ++i) w.samples[2 * i] = w.samples[2 * i + 1] = i % 2 ? -32768 : 32767;
    ps2::testing::LevelMeasure m;
    ASSERT_TRUE(ps2::testing::MeasureLevel(w, 0.0, 1.0, &m));
    EXPECT_EQ(m.peak, 16384);
    EXPECT_NEAR(m.peak_db, -6.02, 0.01);
    EXPECT_NEAR(m.rms, 16384 / 2.0, 2);  // half the samples silent: sqrt(1/2) of the tone's
    EXPECT_NEAR(m.rms_db, -12.04, 0.01);
    EXPECT_EQ(m.clipped, 0u);
    ASSERT_TRUE(ps2::testing::MeasureLevel(w, 0.5, 1.5, &m));
    EXPECT_EQ(m.peak, 32768);
    EXPECT_EQ(m.clipped, 20u);
    ASSERT_TRUE(ps2::testing::MeasureLevel(w, 1.1, 2.0, &m));
    EXPECT_EQ(m.peak, 0);
    EXPECT_TRUE(std::isinf(m.rms_db) && m.rms_db < 0);
    EXPECT_FALSE(ps2::testing::MeasureLevel(w, 2.0, 3.0, &m)) << "past the end";
}

// Half a second of silence, a second of sound, half a second of silence:
// a 440 Hz tone, or its first 512 frames looped (a buzz of the same level).
Wav ToneBetweenSilences(bool looped) {
    Wav w;
    w.rate = 48000;
    w.channels = 2;
    w.samples.assign(2 * 96000, 0);
    for (size_t i = 0; i < 48000; ++i) {
        const size_t t = looped ? i % 512 : i;
        const auto v = int16_t(std::lround(9000 * std::sin(2 * M_PI * 440 * double(t) / 48000)));
        w.samples[2 * (24000 + i)] = w.samples[2 * (24000 + i) + 1] = v;
    }
    return w;
}

TEST(TestKitWav, PeakSpanAndRepeatOfASound) {
    const Wav tone = ToneBetweenSilences(false), loop = ToneBetweenSilences(true);
    EXPECT_NEAR(ps2::testing::PeakFrequency(tone, 0.5, 1.5), 440, 1);
    EXPECT_NEAR(ps2::testing::PeakFrequency(tone, 0.6, 0.7), 440, 5) << "a short window";
    EXPECT_EQ(ps2::testing::PeakFrequency(tone, 1.6, 2.0), 0) << "silence";
    EXPECT_EQ(ps2::testing::PeakFrequency(tone, 0.5, 0.5005), 0) << "too few frames";
    double first = 0, last = 0;
    ASSERT_TRUE(ps2::testing::LoudSpan(tone, 0, 2, 1000, &first, &last));
    EXPECT_NEAR(first, 0.5, 0.011);
    EXPECT_NEAR(last, 1.5, 0.011);
    EXPECT_FALSE(ps2::testing::LoudSpan(tone, 1.6, 2.0, 1000, &first, &last));
    // The tone repeats only after eleven whole cycles; the loop after 512
    // frames, though its level and its strongest frequency pass for the tone.
    EXPECT_EQ(ps2::testing::RepeatPeriod(tone, 0.6, 1.1, 2048), 1200u);
    EXPECT_EQ(ps2::testing::RepeatPeriod(loop, 0.6, 1.1, 2048), 512u);
    EXPECT_EQ(ps2::testing::RepeatPeriod(tone, 0.6, 1.1, 1000), 0u);
    EXPECT_EQ(ps2::testing::RepeatPeriod(tone, 1.6, 2.0, 2048), 0u) << "silence repeats nothing";
}

TEST(TestKitTempDir, UniqueAndRemovedWithItsFiles) {
    std::filesystem::path kept;
    {
        TempDir a("kit"), b("kit");
        EXPECT_NE(a.path(), b.path());
        a.Write("x/y/z.bin", std::vector<uint8_t>{1, 2, 3});
        EXPECT_EQ(a.Read("x/y/z.bin"), std::string("\1\2\3"));
        TempDir moved = std::move(a);
        EXPECT_TRUE(a.path().empty());
        kept = moved.path();
        EXPECT_TRUE(std::filesystem::exists(kept / "x" / "y" / "z.bin"));
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_THROW(ps2::testing::WriteFile("/proc/no/such/place", "x"), std::runtime_error);
}

// A death test's child that ends its copy of the parent's folder leaves
// the folder to the parent.
TEST(TestKitTempDirDeathTest, ChildLeavesTheParentsFolder) {
    auto* dir = new TempDir("kit");
    const std::filesystem::path path = dir->path();
    EXPECT_EXIT(
        {
            delete dir;
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(std::filesystem::exists(path));
    delete dir;
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
