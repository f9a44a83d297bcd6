// mkwavedict's dictionaries read back through the EE library: the sounds as
// written, the platform format asked for, either byte order, and the same
// bytes every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mkwavedict.h"
#include "plcore/vxengine.h"
#include "vxa_convert_ee.h"
#include "vxa_core_ee.h"
#include "vxa_ee_fixture.h"
#include "vxa_globals.h"
#include "vxa_wave_ee.h"
#include "vxa_wavedict_ee.h"

namespace vxa_mkwavedict_test {
namespace {

using namespace ee;
using vxa_ee_test::ReadStream;

// Failure is reported with EXPECT because ASSERT cannot be used in a function that returns a
// value. The caller then gets whatever bytes were written, so a later check may fail as well.
mkwavedict::Bytes Written(const mkwavedict::Dictionary& d) {
    mkwavedict::Bytes bytes;
    std::string why;
    EXPECT_TRUE(mkwavedict::Write(d, &bytes, &why)) << why;
    return bytes;
}

// Each test writes a dictionary with mkwavedict and reads it back through the library, with the
// core opened by the base fixture. Read gives null when the stream is not accepted.
class MkWaveDict : public vxa_ee_test::CoreTest {
protected:
    // Read into PCM memory waves (the platform format kept as the source's).
    VxaWaveDict* Read(mkwavedict::Bytes& bytes) {
        VxStream s = ReadStream(bytes, 12);
        return VxaWaveDictStreamRead(nullptr, &s, VxaObjGetTopLevelObject(), VxaEEWaveStorage(), nullptr, 0);
    }
    std::vector<int16_t> Source(VxaWave* w) {
        // The size is in bytes and the samples are 16 bits wide, hence the half.
        std::vector<int16_t> s(w->source.dataSize / 2);
        // A copy of the wave's own source format is the format asked for, so data stored in the
        // platform format is converted back on the way out.
        VxaWaveFormat f = w->source;
        EXPECT_NE(VxaWaveReadData(w, &f, 0, s.data()), nullptr);
        return s;
    }
};

TEST_F(MkWaveDict, ABeepReadsBackAsWritten) {
    mkwavedict::Dictionary d;
    d.name = "sounds";
    d.waves.push_back(mkwavedict::Tone("beep", 1000, 0.5, 22050));
    mkwavedict::Bytes bytes = Written(d);
    EXPECT_EQ(bytes, Written(d)) << "the same bytes every time";
    VxaWaveDict* dict = Read(bytes);
    ASSERT_NE(dict, nullptr);
    EXPECT_STREQ(dict->id.name, "sounds");
    VxaWave* beep = VxaWaveDictFindWaveByName(dict, "beep");
    ASSERT_NE(beep, nullptr);
    EXPECT_TRUE(VxaWaveFormatIs(&beep->source, vxaWAVEFORMAT_PCM));
    EXPECT_EQ(beep->source.rate, 22050u);
    EXPECT_EQ(beep->source.bits, 16);
    EXPECT_EQ(beep->source.channels, 1);
    // 0.5 s at 22050 Hz is 11025 samples of two bytes. That the result equals the rate is a
    // coincidence of these numbers.
    EXPECT_EQ(beep->source.dataSize, 22050u) << "0.5 s of 16-bit samples";
    EXPECT_TRUE(VxaWaveFormatIs(&beep->platform, vxaWAVEFORMAT_VAG));
    EXPECT_EQ(beep->platform.rate, 48000u);
    // The memory copy holds the VAG blocks; read as the source's PCM they
    // come back through the decoder and the resampler as the tone.
    const std::vector<int16_t> s = Source(beep);
    ASSERT_EQ(s.size(), 11025u);
    // A period counts only when the signal climbs above 4000 after having been below -4000. The
    // gap between the two thresholds keeps small ripples around zero, left by the coding and
    // resampling, from being counted twice.
    int periods = 0, peak = 0;
    bool low = false;
    for (int16_t v : s) {
        peak = std::max(peak, std::abs(int(v)));
        if (v < -4000) low = true;
        if (v > 4000 && low) {
            ++periods;
            low = false;
        }
    }
    EXPECT_NEAR(periods, 500, 2) << "1 kHz for 0.5 s";
    // The margin is about a tenth of the peak, since the VAG coding and the resampling do not
    // preserve samples exactly.
    EXPECT_NEAR(peak, 16383, 1700);
}

// A tone's scale sets its peak: half of full scale unless given.
TEST(MkWaveDictTone, ScaleSetsThePeak) {
    const struct {
        double scale;
        int peak;
    } cases[] = {{0.5, 16383}, {0.05, 1638}, {1.0, 32766}};
    for (const auto& c : cases) {
        const mkwavedict::Wave w = mkwavedict::Tone("t", 1000, 0.1, 22050, c.scale);
        ASSERT_EQ(w.samples.size(), 2205u);
        int peak = 0;
        for (int16_t v : w.samples) peak = std::max(peak, std::abs(int(v)));
        // The tolerance is one percent plus one: 17 for a peak of 1638 and 328 for 32766. Sampling
        // can miss the exact crest of the wave.
        EXPECT_NEAR(peak, c.peak, c.peak / 100 + 1) << c.scale;
    }
    EXPECT_EQ(mkwavedict::Tone("t", 1000, 0.1, 22050).samples,
              mkwavedict::Tone("t", 1000, 0.1, 22050, 0.5).samples);
}

TEST_F(MkWaveDict, BigEndianReadsLikeLittleEndian) {
    mkwavedict::Dictionary d;
    d.name = "both";
    // PCM keeps the samples without loss, which is what allows the exact comparisons below.
    d.platform = mkwavedict::Platform::kPcm;
    d.waves.push_back(mkwavedict::Tone("low", 220, 0.1, 11025));
    d.waves.push_back(mkwavedict::Tone("high", 3000, 0.05, 44100));
    mkwavedict::Bytes little = Written(d);
    // Only the byte order differs between the two writes, so the sizes must match while the bytes
    // do not.
    d.bigEndian = true;
    mkwavedict::Bytes big = Written(d);
    ASSERT_EQ(little.size(), big.size());
    EXPECT_NE(little, big);
    VxaWaveDict* a = Read(little);
    VxaWaveDict* b = Read(big);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(VxaWaveDictGetWaveCount(a), 2);
    ASSERT_EQ(VxaWaveDictGetWaveCount(b), 2);
    for (int i = 0; i < 2; ++i) {
        VxaWave* x = VxaWaveDictGetWave(a, i);
        VxaWave* y = VxaWaveDictGetWave(b, i);
        EXPECT_STREQ(x->id.name, y->id.name);
        EXPECT_TRUE(VxaWaveFormatCompare(&x->source, &y->source));
        EXPECT_EQ(x->source.dataSize, y->source.dataSize);
        EXPECT_EQ(Source(x), Source(y));
        // Comparing the two readings with each other would miss an error common to both orders, so
        // one is also held against the samples that were written.
        EXPECT_EQ(Source(x), d.waves[size_t(i)].samples);
    }
}

TEST_F(MkWaveDict, RefusesWhatItCannotWrite) {
    // The platform is left at its default, which is VAG, as the beep test shows.
    mkwavedict::Dictionary d;
    mkwavedict::Wave stereo = mkwavedict::Tone("s", 100, 0.01, 8000);
    stereo.channels = 2;
    stereo.samples.push_back(0);
    // One mono and one stereo wave are put in the same dictionary. Write must return false and
    // explain itself in why.
    d.waves = {mkwavedict::Tone("m", 100, 0.01, 8000), stereo};
    mkwavedict::Bytes bytes;
    std::string why;
    EXPECT_FALSE(mkwavedict::Write(d, &bytes, &why)) << "one channel count per VAG dictionary";
    EXPECT_FALSE(why.empty());
}

}  // namespace

}  // namespace vxa_mkwavedict_test
