// SPU2: ADPCM decoding, voices (envelope, addresses, flags), volumes, the
// IRQ address, sound-data inputs, effect, bit-stream and WAV output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ps2/console.h"
#include "ps2/spu2.h"
#include "ps2/testing.h"
#include "ps2/testing/temp_dir.h"

namespace spu2 = ps2::spu2;
using ps2::testing::RunOnEE;
using spu2::CoreAddr;
using spu2::CoreAttr;
using spu2::CoreParam;
using spu2::Switch;
using spu2::VoiceAddr;
using spu2::VoiceParam;

namespace {

constexpr ps2::Tick T = spu2::kTicksPerSample;

// Moves the clock to the start of sample `n` (n samples produced).
void WaitUntilSample(uint64_t n) {
    ps2::Tick t = n * T;
    while (ps2::Now() < t) ps2::SpinUntil(t);
}

// Everything reaches the final output unchanged: voices and inputs dry on
// both cores, core 0 into core 1's external input, master volumes full.
void RouteAllToOutput() {
    for (int c = 0; c < 2; ++c) {
        spu2::SetCoreParam(c, CoreParam::MasterVolumeLeft, 0x3FFF);
        spu2::SetCoreParam(c, CoreParam::MasterVolumeRight, 0x3FFF);
        spu2::SetCoreParam(c, CoreParam::Mix, 0xCCC);  // voices, input, external: dry
        spu2::SetSwitch(c, Switch::DryLeft, 0xFFFFFF);
        spu2::SetSwitch(c, Switch::DryRight, 0xFFFFFF);
    }
    spu2::SetCoreParam(1, CoreParam::ExternalVolumeLeft, 0x7FFF);
    spu2::SetCoreParam(1, CoreParam::ExternalVolumeRight, 0x7FFF);
}

// Voice `v` of core `c` set to play from `start` at `pitch`, at full volume
// on both sides, with an instant attack and no decay (ADSR2 as it is).
void SetUpLoudVoice(int c, int v, uint32_t start, uint16_t pitch) {
    spu2::SetVoiceAddr(c, v, VoiceAddr::Start, start);
    spu2::SetVoiceParam(c, v, VoiceParam::Pitch, pitch);
    spu2::SetVoiceParam(c, v, VoiceParam::Adsr1, 0x000F);
    spu2::SetVoiceParam(c, v, VoiceParam::VolumeLeft, 0x3FFF);
    spu2::SetVoiceParam(c, v, VoiceParam::VolumeRight, 0x3FFF);
}

// A small ADPCM encoder: per block of 28 samples, the filter and shift with
// the least error, simulated with the decoder's arithmetic. The loop start
// block uses filter 0, so that it decodes the same whatever came before.
std::vector<uint8_t> Encode(const std::vector<int16_t>& pcm, int loop_block, bool repeat) {
    static const int f0s[5] = {0, 60, 115, 98, 122}, f1s[5] = {0, 0, -52, -55, -60};
    size_t blocks = (pcm.size() + 27) / 28;
    std::vector<uint8_t> out(blocks * 16, 0);
    int32_t h0 = 0, h1 = 0;
    for (size_t b = 0; b < blocks; ++b) {
        int64_t best_err = INT64_MAX;
        uint8_t best[16] = {};
        int32_t best_h0 = 0, best_h1 = 0;
        int filters = int(b) == loop_block ? 1 : 5;
        for (int f = 0; f < filters; ++f) {
            for (int sh = 0; sh <= 12; ++sh) {
                uint8_t blk[16] = {};
                blk[0] = uint8_t(f << 4 | sh);
                int32_t a = h0, c = h1;
                int64_t err = 0;
                for (int i = 0; i < 28; ++i) {
                    size_t k = b * 28 + i;
                    int32_t x = k < pcm.size() ? pcm[k] : 0;
                    int32_t pred = (a * f0s[f] + c * f1s[f] + 32) >> 6;
                    double q = double(x - pred) * double(1 << sh) / 4096.0;
                    int nib = int(std::lround(q));
                    nib = nib < -8 ? -8 : nib > 7 ? 7 : nib;
                    int32_t s = ((nib * 4096) >> sh) + pred;
                    s = s < -32768 ? -32768 : s > 32767 ? 32767 : s;
                    err += int64_t(s - x) * (s - x);
                    blk[2 + i / 2] |= uint8_t((nib & 15) << ((i & 1) * 4));
                    c = a;
                    a = s;
                }
                if (err < best_err) {
                    best_err = err;
                    memcpy(best, blk, 16);
                    best_h0 = a;
                    best_h1 = c;
                }
            }
        }
        h0 = best_h0;
        h1 = best_h1;
        memcpy(&out[b * 16], best, 16);
    }
    if (loop_block >= 0) out[loop_block * 16 + 1] |= 4;
    out[(blocks - 1) * 16 + 1] |= repeat ? 3 : 1;
    return out;
}

std::vector<int16_t> Sine(double freq, double amp, size_t n) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = int16_t(std::lround(amp * std::sin(2 * M_PI * freq * double(i) / 48000.0)));
    return v;
}

// Records the final output while alive.
struct Capture {
    std::vector<int16_t> left, right;
    Capture() {
        spu2::SetOutputTap([this](const int16_t* f, size_t n) {
            for (size_t i = 0; i < n; ++i) {
                left.push_back(f[2 * i]);
                right.push_back(f[2 * i + 1]);
            }
        });
    }
    ~Capture() { spu2::SetOutputTap(nullptr); }
};

// ---------------------------------------------------------------------------

TEST(Spu2Adpcm, DecodesBlocksOfEveryFilter) {
    struct Case {
        const char* name;
        uint8_t head, flags;
        std::vector<uint8_t> data;    // first data bytes; the rest are 0
        int32_t hist[2];              // newest first
        std::vector<int16_t> expect;  // first samples; the rest of the block
        int16_t rest;                 // value of the later samples (when known)
        bool rest_known;
    };
    const Case cases[] = {
        // Filter 0, shift 0: nibble << 12. 0x21: 1 then 2; 0xF8: -8 then -1.
        {"filter 0 shift 0", 0x00, 0x04, {0x21, 0xF8}, {0, 0}, {4096, 8192, -32768, -4096}, 0, true},
        // Shift 12: the nibble itself. 0x97: 7 then -7.
        {"filter 0 shift 12", 0x0C, 0x00, {0x97}, {5, 5}, {7, -7}, 0, true},
        // Shifts 13-15 act as 9: 4096 >> 9 = 8.
        {"shift 13 as 9", 0x0D, 0x02, {0x01}, {0, 0}, {8, 0}, 0, true},
        // Filter 1 (60, 0): (1000*60+32)>>6 = 938, (938*60+32)>>6 = 879,
        // (879*60+32)>>6 = 824.
        {"filter 1", 0x1C, 0x01, {}, {1000, 0}, {938, 879, 824}, 0, false},
        // Filter 2 (115, -52): 1 + (1000*115 - 500*52 + 32)>>6 = 1 + 1391,
        // then (1392*115 - 1000*52 + 32)>>6 = 1689.
        {"filter 2", 0x2C, 0x03, {0x01}, {1000, 500}, {1392, 1689}, 0, false},
        // Filter 3 (98, -55), negative history rounds down:
        // (-2000*98 + 1000*55 + 32)>>6 = -2203, (-2203*98 + 2000*55 + 32)>>6 = -1655.
        {"filter 3", 0x3C, 0x06, {}, {-2000, -1000}, {-2203, -1655}, 0, false},
        // Filter 4 (122, -60) saturates: 28672 + 57188 -> 32767, then
        // (32767*122 - 30000*60 + 32)>>6 = 34337 -> 32767.
        {"filter 4 clamps", 0x40, 0x07, {0x07}, {30000, 0}, {32767, 32767}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t blk[16] = {c.head, c.flags};
        for (size_t i = 0; i < c.data.size(); ++i) blk[2 + i] = c.data[i];
        int32_t hist[2] = {c.hist[0], c.hist[1]};
        int16_t out[28];
        spu2::DecodeBlock(blk, hist, out);
        for (size_t i = 0; i < c.expect.size(); ++i) EXPECT_EQ(out[i], c.expect[i]) << "sample " << i;
        if (c.rest_known) {
            for (size_t i = c.expect.size(); i < 28; ++i) EXPECT_EQ(out[i], c.rest) << "sample " << i;
        }
        EXPECT_EQ(hist[0], out[27]);
        EXPECT_EQ(hist[1], out[26]);
    }
}

// Decoded blocks are reused by their bytes and the history they start from:
// a sample written over another at the same address is heard as itself,
// exactly as on a console that never played the first.
TEST(Spu2Adpcm, ASampleWrittenOverAnotherIsHeardAsItself) {
    // Two blocks: filter 0, shift 0 (nibble << 12) ending in `last` (the
    // block's last two samples, newest in the high nibble), then one of
    // filter 2 and no data that is only its history, and ends.
    auto ramp_out = [](uint8_t last) {
        std::vector<uint8_t> v(32, 0x11);
        v[0] = 0x00;
        v[1] = 0x00;
        v[15] = last;
        v[16] = 0x20;
        v[17] = 0x01;
        std::fill(v.begin() + 18, v.end(), 0);
        return v;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> first, second;
    };
    const Case cases[] = {
        {"other bytes", Encode(Sine(1000, 8000, 10 * 28), -1, false),
         Encode(Sine(3000, 8000, 10 * 28), -1, false)},
        // The same last block after histories that differ in one sample.
        {"other newest history", ramp_out(0x31), ramp_out(0x51)},
        {"other older history", ramp_out(0x31), ramp_out(0x35)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto play = [&](bool first_before) {
            std::vector<int16_t> heard;
            RunOnEE([&] {
                Capture cap;
                RouteAllToOutput();
                SetUpLoudVoice(0, 5, 0x6000, 0x1000);
                if (first_before) {
                    spu2::WriteMemory(0x6000, c.first.data(), uint32_t(c.first.size()));
                    spu2::SetSwitch(0, Switch::KeyOn, 1u << 5);
                }
                WaitUntilSample(600);
                spu2::WriteMemory(0x6000, c.second.data(), uint32_t(c.second.size()));
                spu2::SetSwitch(0, Switch::KeyOn, 1u << 5);
                WaitUntilSample(1000);
                spu2::Flush();
                ASSERT_GE(cap.left.size(), 1000u);
                heard.assign(cap.left.begin() + 600, cap.left.begin() + 1000);
            });
            return heard;
        };
        const std::vector<int16_t> after = play(true), alone = play(false);
        EXPECT_EQ(after, alone);
        EXPECT_GT(*std::max_element(alone.begin(), alone.end()), 1000);
    }
}

// Played again, a sample comes from decoded blocks kept from the first time,
// each with the history the one before it leaves: it sounds the same.
TEST(Spu2Adpcm, ASamplePlayedAgainSoundsTheSame) {
    const std::vector<uint8_t> vag = Encode(Sine(1700, 12000, 12 * 28), -1, false);
    std::vector<int16_t> heard;
    RunOnEE([&] {
        Capture cap;
        RouteAllToOutput();
        spu2::WriteMemory(0x6000, vag.data(), uint32_t(vag.size()));
        SetUpLoudVoice(0, 2, 0x6000, 0x0E00);
        for (uint64_t at : {0, 500}) {
            WaitUntilSample(at);
            spu2::SetSwitch(0, Switch::KeyOn, 1u << 2);
        }
        WaitUntilSample(1000);
        spu2::Flush();
        ASSERT_GE(cap.left.size(), 1000u);
        heard = cap.left;
    });
    const std::vector<int16_t> first(heard.begin(), heard.begin() + 500),
        again(heard.begin() + 500, heard.begin() + 1000);
    EXPECT_EQ(again, first);
    EXPECT_GT(*std::max_element(first.begin(), first.end()), 1000);
}

TEST(Spu2Adpcm, EncodedSinePlaysBackCloseToItsSource) {
    // 600 Hz at 0.6 of full scale, 40 blocks played once.
    const std::vector<int16_t> src = Sine(600, 20000, 40 * 28);
    const std::vector<uint8_t> vag = Encode(src, -1, false);
    Capture cap;
    RunOnEE([&] {
        RouteAllToOutput();
        spu2::WriteMemory(0x10000, vag.data(), uint32_t(vag.size()));
        SetUpLoudVoice(0, 3, 0x10000, 0x1000);
        spu2::SetVoiceParam(0, 3, VoiceParam::Adsr2, 0x0000);  // sustain holds full level
        spu2::SetSwitch(0, Switch::KeyOn, 1u << 3);
        WaitUntilSample(3000);
    });
    ASSERT_GE(cap.left.size(), 3000u);
    // Find the delay (key-on latency plus the interpolator's), then compare
    // after the attack up to the end.
    int best_lag = -1;
    double best = 1e30;
    for (int lag = 0; lag < 12; ++lag) {
        double e = 0;
        for (size_t i = 20; i < 1100; ++i) {
            double d = cap.left[i] - src[i - lag];
            e += d * d;
        }
        if (e < best) best = e, best_lag = lag;
    }
    double rms = std::sqrt(best / 1080);
    EXPECT_LT(rms, 100.0) << "lag " << best_lag;
    EXPECT_GE(best_lag, spu2::kKeyLatency);
    EXPECT_EQ(cap.left, cap.right);
    // The end block stops it: silence after.
    for (size_t i = 1130; i < 3000; ++i) ASSERT_EQ(cap.left[i], 0) << i;
}

// ---------------------------------------------------------------------------

struct VoiceRun {
    std::vector<uint16_t> envx;
    std::vector<uint32_t> nax;
    std::vector<uint32_t> endx;
};

// Plays core 0 voice 0 from 0x5010 (attack 56 a sample, exponential decay to
// 0x4000, held sustain, linear release 16 a sample), reading ENVX, NAX and
// ENDX at every sample boundary; keys off at `key_off` when non-zero.
VoiceRun PlayVoice(const std::vector<uint8_t>& vag, int samples, int key_off) {
    VoiceRun run;
    RunOnEE([&] {
        RouteAllToOutput();
        spu2::WriteMemory(0x5010, vag.data(), uint32_t(vag.size()));
        spu2::SetVoiceAddr(0, 0, VoiceAddr::Start, 0x5010);
        spu2::SetVoiceParam(0, 0, VoiceParam::Pitch, 0x1000);
        spu2::SetVoiceParam(0, 0, VoiceParam::Adsr1, 0x2027);
        spu2::SetVoiceParam(0, 0, VoiceParam::Adsr2, 0x1F0A);
        spu2::SetVoiceParam(0, 0, VoiceParam::VolumeLeft, 0x3FFF);
        spu2::SetSwitch(0, Switch::KeyOn, 1);
        for (int k = 0; k <= samples; ++k) {
            WaitUntilSample(uint64_t(k));
            if (key_off && k == key_off) spu2::SetSwitch(0, Switch::KeyOff, 1);
            run.envx.push_back(spu2::GetVoiceParam(0, 0, VoiceParam::Envelope));
            run.nax.push_back(spu2::GetVoiceAddr(0, 0, VoiceAddr::Next));
            run.endx.push_back(spu2::GetSwitch(0, Switch::EndFlags));
        }
    });
    return run;
}

TEST(Spu2Voice, EnvelopeAddressesAndKeyOff) {
    const std::vector<int16_t> src = Sine(1000, 8000, 4 * 28);
    const VoiceRun r = PlayVoice(Encode(src, 0, true), 2600, 1500);
    const int start = spu2::kKeyLatency;  // sample where the voice starts

    // Key-on latency: nothing before the voice starts.
    for (int k = 0; k <= start; ++k) EXPECT_EQ(r.envx[k], 0) << k;
    // Attack: linear, 56 a sample, up to 0x7FFF.
    int k = start + 1;
    for (; r.envx[k] < 0x7FFF; ++k) ASSERT_EQ(r.envx[k], 56 * (k - start)) << k;
    EXPECT_EQ(k, start + 586);
    // Decay: exponential (steps shrink with the level) to the sustain level.
    int first_step = r.envx[k] - r.envx[k + 1];
    for (; r.envx[k + 1] < r.envx[k]; ++k) {}
    int last_step = r.envx[k - 1] - r.envx[k];
    EXPECT_GT(first_step, last_step);
    EXPECT_LE(r.envx[k], 0x4000);
    EXPECT_GE(r.envx[k], 0x3800);  // the last step takes at most an eighth
    uint16_t sustain = r.envx[k];
    EXPECT_EQ(r.envx[1500], sustain);
    // Release after key-off at 1500: linear, 16 a sample, to 0.
    int rel = 1500 + spu2::kKeyLatency;
    EXPECT_EQ(r.envx[rel], sustain);
    for (k = rel + 1; r.envx[k] > 0; ++k) ASSERT_EQ(r.envx[k], sustain - 16 * (k - rel)) << k;
    EXPECT_EQ(k, rel + (sustain + 15) / 16);
    EXPECT_EQ(r.envx.back(), 0);

    // NAX: 16 bytes every 28 samples through the four blocks, then back to
    // the loop start (block 0, flagged); a looping end sets ENDX.
    uint32_t expect = 0x5010;
    int last_change = start;
    int changes = 0;
    EXPECT_EQ(r.nax[start + 1], 0x5010u);
    for (k = start + 2; k < int(r.nax.size()); ++k) {
        if (r.nax[k] == r.nax[k - 1]) continue;
        expect = expect == 0x5040 ? 0x5010 : expect + 16;
        ASSERT_EQ(r.nax[k], expect) << k;
        ASSERT_EQ(k - last_change, 28) << k;
        if (expect == 0x5010) {
            EXPECT_EQ(r.endx[k], 1u) << k;
        }
        last_change = k;
        ++changes;
    }
    EXPECT_GT(changes, 80);
    EXPECT_EQ(r.endx[start + 3 * 28], 0u);  // no ENDX before the first end
}

TEST(Spu2Voice, OneShotSetsEndxAndMutes) {
    const std::vector<int16_t> src = Sine(1000, 8000, 3 * 28);
    const VoiceRun r = PlayVoice(Encode(src, -1, false), 200, 0);
    const int end = spu2::kKeyLatency + 3 * 28 - 1;  // before the third block's end
    EXPECT_EQ(r.endx[end], 0u);
    EXPECT_GT(r.envx[end], 0);
    EXPECT_EQ(r.endx[end + 1], 1u);
    EXPECT_EQ(r.envx[end + 1], 0);
    EXPECT_EQ(r.envx.back(), 0);
    EXPECT_EQ(r.endx.back(), 1u);
}

TEST(Spu2Voice, KeyOnAgainClearsEndxAndRestarts) {
    const std::vector<uint8_t> vag = Encode(Sine(1000, 8000, 2 * 28), -1, false);
    RunOnEE([&] {
        spu2::WriteMemory(0x5010, vag.data(), uint32_t(vag.size()));
        spu2::SetVoiceAddr(1, 23, VoiceAddr::Start, 0x5010);
        spu2::SetVoiceAddr(1, 23, VoiceAddr::Loop, 0x5000);
        spu2::SetVoiceParam(1, 23, VoiceParam::Pitch, 0x1000);
        spu2::SetVoiceParam(1, 23, VoiceParam::Adsr1, 0x000F);
        spu2::SetSwitch(1, Switch::KeyOn, 1u << 23);
        WaitUntilSample(200);
        EXPECT_EQ(spu2::GetSwitch(1, Switch::EndFlags), 1u << 23);
        EXPECT_EQ(spu2::GetVoiceParam(1, 23, VoiceParam::Envelope), 0);
        // After the end it jumped to the loop address and walks on, silent.
        uint32_t nax = spu2::GetVoiceAddr(1, 23, VoiceAddr::Next);
        EXPECT_GE(nax, 0x5000u);
        EXPECT_LT(nax, 0x5010u + 200 / 28 * 16);
        spu2::SetSwitch(1, Switch::KeyOn, 1u << 23);
        WaitUntilSample(200 + spu2::kKeyLatency);
        EXPECT_EQ(spu2::GetSwitch(1, Switch::EndFlags), 1u << 23);  // not yet
        WaitUntilSample(200 + spu2::kKeyLatency + 1);
        EXPECT_EQ(spu2::GetSwitch(1, Switch::EndFlags), 0u);
        EXPECT_EQ(spu2::GetVoiceAddr(1, 23, VoiceAddr::Next), 0x5010u);
        EXPECT_GT(spu2::GetVoiceParam(1, 23, VoiceParam::Envelope), 0);
    });
}

TEST(Spu2Voice, VolumeForms) {
    // The master volume sweeps every sample, voice or not; read back after
    // `samples` samples from the start level.
    struct Case {
        const char* name;
        uint16_t start_reg, reg;
        int samples;
        int16_t expect;
    };
    const Case cases[] = {
        {"fixed is value x 2", 0x0000, 0x1000, 5, 0x2000},
        {"fixed negative", 0x0000, 0x7000, 5, -0x2000},
        {"linear up 56 a sample", 0x0000, 0x8020, 100, 5600},
        {"linear up stops at full", 0x0000, 0x8000, 10, 0x7FFF},
        {"linear down 64 a sample", 0x3FFF, 0xA020, 100, 0x7FFE - 6400},
        {"linear up, negative phase", 0x0000, 0x9020, 100, -5600},
        // Exponential down at the fastest rate halves the level each sample:
        // 32766 -> 16383 -> 8191 -> 4095 -> 2047.
        {"exponential down", 0x3FFF, 0xE000, 4, 2047},
        // Exponential up is linear below 0x6000 and 4 times slower above.
        // 439 steps of 56 reach 24584; then a step every 4th sample: 15 more.
        {"exponential up", 0x0000, 0xC020, 500, 56 * (439 + 15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOnEE([&] {
            spu2::SetCoreParam(0, CoreParam::MasterVolumeLeft, c.start_reg);
            WaitUntilSample(10);
            spu2::SetCoreParam(0, CoreParam::MasterVolumeLeft, c.reg);
            WaitUntilSample(10 + uint64_t(c.samples));
            EXPECT_EQ(int16_t(spu2::GetCoreParam(0, CoreParam::CurrentMasterLeft)), c.expect);
            EXPECT_EQ(spu2::GetCoreParam(0, CoreParam::MasterVolumeLeft), c.reg);
        });
    }
}

// ---------------------------------------------------------------------------

TEST(Spu2Irq, OutputRingInterruptEvery256Samples) {
    std::vector<ps2::Tick> times;
    std::vector<int> cores;
    bool rearm = true;
    spu2::SetIrqHandler([&](int core, int cause) {
        EXPECT_TRUE(ps2::InInterrupt());
        EXPECT_EQ(cause, spu2::kIrqAccess);
        times.push_back(ps2::Now());
        cores.push_back(core);
        if (!rearm) return;
        uint32_t a = spu2::GetCoreAddr(0, CoreAddr::Irq);
        spu2::SetCoreAddr(0, CoreAddr::Irq, a == 0x800 ? 0xA00 : 0x800);
        spu2::SetCoreAttr(0, CoreAttr::IrqEnable, false);
        spu2::SetCoreAttr(0, CoreAttr::IrqEnable, true);
    });
    RunOnEE([&] {
        WaitUntilSample(100);
        spu2::SetCoreAddr(0, CoreAddr::Irq, 0x800);
        spu2::SetCoreAttr(0, CoreAttr::IrqEnable, true);
        WaitUntilSample(100 + 256 * 12);
    });
    ASSERT_GE(times.size(), 10u);
    // Ring position 0 is written by sample 512, at the end of its period.
    EXPECT_EQ(times[0], 513 * T);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 256 * T) << i;
    for (int c : cores) EXPECT_EQ(c, 0);

    // Without re-arming (IRQ enable off and on) it fires once.
    times.clear();
    rearm = false;
    RunOnEE([&] {
        spu2::SetCoreAddr(0, CoreAddr::Irq, 0xA00);
        spu2::SetCoreAttr(0, CoreAttr::IrqEnable, true);
        WaitUntilSample(2000);
    });
    ASSERT_EQ(times.size(), 1u);
    EXPECT_EQ(times[0], 257 * T);
    spu2::SetIrqHandler(nullptr);
}

TEST(Spu2Irq, VoiceReadingTheAddressRaisesIt) {
    const std::vector<uint8_t> vag = Encode(Sine(1000, 8000, 8 * 28), 0, true);
    std::vector<ps2::Tick> times;
    spu2::SetIrqHandler([&](int core, int) {
        times.push_back(ps2::Now());
        EXPECT_EQ(core, 1);
    });
    RunOnEE([&] {
        spu2::WriteMemory(0x20000, vag.data(), uint32_t(vag.size()));
        spu2::SetCoreAddr(1, CoreAddr::Irq, 0x20046);  // inside block 4
        spu2::SetCoreAttr(1, CoreAttr::IrqEnable, true);
        spu2::SetVoiceAddr(0, 7, VoiceAddr::Start, 0x20000);
        spu2::SetVoiceParam(0, 7, VoiceParam::Pitch, 0x1000);
        spu2::SetVoiceParam(0, 7, VoiceParam::Adsr1, 0x000F);
        spu2::SetSwitch(0, Switch::KeyOn, 1u << 7);
        WaitUntilSample(1000);
    });
    ASSERT_EQ(times.size(), 1u);
    // Block 4 is entered after 4 x 28 samples of play; the interrupt comes
    // with the next batch of at most 28 samples.
    ps2::Tick hit = (spu2::kKeyLatency + 4 * 28) * T;
    EXPECT_GE(times[0], hit);
    EXPECT_LE(times[0], hit + 28 * T);
    spu2::SetIrqHandler(nullptr);
}

// ---------------------------------------------------------------------------

TEST(Spu2Input, PcmAtFullVolumeIsUnchanged) {
    // A pattern with the extremes, different per side and core.
    for (int core = 0; core < 2; ++core) {
        SCOPED_TRACE(core);
        std::vector<int16_t> l(512), r(512);
        for (int i = 0; i < 512; ++i) {
            l[i] = int16_t(i * 131 * (core + 1) - 30000);
            r[i] = int16_t(-(i * 97) + 20000);
        }
        l[5] = 32767;
        l[6] = -32768;
        r[7] = -32768;
        r[8] = 32767;
        Capture cap;
        std::vector<int16_t> ring_l(512), ring_r(512);
        RunOnEE([&] {
            RouteAllToOutput();
            uint32_t base = spu2::kInputArea + uint32_t(core) * 0x800;
            spu2::WriteMemory(base, l.data(), 1024);
            spu2::WriteMemory(base + 0x400, r.data(), 1024);
            spu2::SetCoreParam(core, CoreParam::InputVolumeLeft, 0x7FFF);
            spu2::SetCoreParam(core, CoreParam::InputVolumeRight, 0x7FFF);
            WaitUntilSample(1536);
            uint32_t ring = spu2::kOutputRing + uint32_t(core) * 0x800;
            spu2::ReadMemory(ring, ring_l.data(), 1024);
            spu2::ReadMemory(ring + 0x400, ring_r.data(), 1024);
        });
        ASSERT_GE(cap.left.size(), 1100u);
        for (size_t n = 0; n < 1100; ++n) {
            ASSERT_EQ(cap.left[n], l[n % 512]) << n;
            ASSERT_EQ(cap.right[n], r[n % 512]) << n;
        }
        // The core's output ring holds its last 512 samples.
        EXPECT_EQ(ring_l, l);
        EXPECT_EQ(ring_r, r);
    }
}

TEST(Spu2Input, FeedKeepsAStreamContinuous) {
    // The feed refills the half just consumed with the samples that it will
    // play next time round: the output is then one unbroken count.
    Capture cap;
    std::vector<std::pair<uint64_t, int>> calls;
    auto fill = [](int half, uint64_t first) {
        int16_t l[256], r[256];
        for (int i = 0; i < 256; ++i) {
            l[i] = int16_t(first + i);
            r[i] = int16_t(-int(first + i));
        }
        spu2::WriteMemory(spu2::kInputArea + half * 512, l, 512);
        spu2::WriteMemory(spu2::kInputArea + 0x400 + half * 512, r, 512);
    };
    spu2::SetInputFeed([&](int half) {
        uint64_t now = spu2::SampleCount();
        calls.push_back({now, half});
        EXPECT_EQ(spu2::InputPosition(), half * 256);
        fill(1 - half, now + 256);  // the other half plays 256 samples from now
    });
    RunOnEE([&] {
        RouteAllToOutput();
        spu2::SetCoreParam(0, CoreParam::InputVolumeLeft, 0x7FFF);
        spu2::SetCoreParam(0, CoreParam::InputVolumeRight, 0x7FFF);
        fill(0, 0);
        fill(1, 256);
        WaitUntilSample(4000);
    });
    spu2::SetInputFeed(nullptr);
    ASSERT_GE(calls.size(), 15u);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].first, 256 * (i + 1));
        EXPECT_EQ(calls[i].second, int((i + 1) & 1));
    }
    for (size_t n = 0; n < 4000; ++n) {
        ASSERT_EQ(cap.left[n], int16_t(n)) << n;
        ASSERT_EQ(cap.right[n], int16_t(-int(n))) << n;
    }
}

// ---------------------------------------------------------------------------

TEST(Spu2Effect, EchoInTheWorkAreaFollowsTheEnable) {
    // An impulse at input position 0 of core 1, dry and to the effect; the
    // echo mode with delay 0 repeats it 187 samples later, then at half level
    // (feedback 64/128), only while the effect is enabled.
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        Capture cap;
        int16_t work[2] = {};
        RunOnEE([&] {
            RouteAllToOutput();
            spu2::SetCoreParam(1, CoreParam::Mix, 0x80 | 0x20);
            spu2::SetCoreParam(1, CoreParam::InputVolumeLeft, 0x7FFF);
            spu2::SetCoreParam(1, CoreParam::EffectReturnLeft, 0x7FFF);
            spu2::SetCoreAddr(1, CoreAddr::EffectStart, 0x1E0000);
            spu2::SetCoreAddr(1, CoreAddr::EffectEnd, 0x1FFFFF);
            spu2::SetEffectMode(1, 7, 0, 64);
            spu2::SetCoreAttr(1, CoreAttr::EffectEnable, on);
            int16_t impulse = 10000;
            spu2::WriteMemory(spu2::kInputArea + 0x800, &impulse, 2);
            WaitUntilSample(500);
            spu2::ReadMemory(0x1E0000, work, 4);
        });
        ASSERT_GE(cap.left.size(), 500u);
        EXPECT_EQ(cap.left[0], 10000);
        EXPECT_EQ(cap.left[187], on ? 10000 : 0);
        EXPECT_EQ(cap.left[374], on ? 5000 : 0);
        int others = 0;
        for (size_t n = 1; n < 500; ++n)
            if (n != 187 && n != 374 && cap.left[n] != 0) ++others;
        EXPECT_EQ(others, 0);
        EXPECT_EQ(work[0], on ? 10000 : 0);  // the work area holds the line
    }
}

TEST(Spu2Effect, VoiceRoutingThroughMixBitsSendsAndEffect) {
    // Core 0 voice 0 plays a constant 4096 (one block looping on itself);
    // core 1 passes core 0's output through. The interpolator's weights add
    // up to just under unity: 4095.
    uint8_t dc[16] = {0x00, 0x07};
    memset(dc + 2, 0x11, 14);
    struct Case {
        const char* name;
        uint16_t mix;
        uint32_t dry_l, dry_r, eff_l, eff_r;
        bool effect, mute;
        uint16_t master;
        int early_l;         // at sample 100
        int late_l, late_r;  // at sample 1000
    };
    const Case cases[] = {
        {"dry both", 0xC00, 1, 1, 0, 0, false, false, 0x3FFF, 4095, 4095, 4095},
        {"dry left only", 0xC00, 1, 0, 0, 0, false, false, 0x3FFF, 4095, 4095, 0},
        {"voice mix bits off", 0x000, 1, 1, 0, 0, false, false, 0x3FFF, 0, 0, 0},
        {"other voices' sends", 0xC00, 2, 2, 0, 0, false, false, 0x3FFF, 0, 0, 0},
        {"effect only, on", 0x300, 0, 0, 1, 1, true, false, 0x3FFF, 0, 4095, 4095},
        {"effect only, off", 0x300, 0, 0, 1, 1, false, false, 0x3FFF, 0, 0, 0},
        {"muted", 0xC00, 1, 1, 0, 0, false, true, 0x3FFF, 0, 0, 0},
        {"master at half", 0xC00, 1, 1, 0, 0, false, false, 0x2000, 2047, 2047, 2047},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture cap;
        RunOnEE([&] {
            RouteAllToOutput();
            spu2::WriteMemory(0x30000, dc, 16);
            spu2::SetCoreParam(0, CoreParam::Mix, c.mix);
            spu2::SetSwitch(0, Switch::DryLeft, c.dry_l);
            spu2::SetSwitch(0, Switch::DryRight, c.dry_r);
            spu2::SetSwitch(0, Switch::EffectLeft, c.eff_l);
            spu2::SetSwitch(0, Switch::EffectRight, c.eff_r);
            spu2::SetCoreParam(0, CoreParam::EffectReturnLeft, 0x7FFF);
            spu2::SetCoreParam(0, CoreParam::EffectReturnRight, 0x7FFF);
            spu2::SetCoreAddr(0, CoreAddr::EffectStart, 0x1A0000);
            spu2::SetCoreAddr(0, CoreAddr::EffectEnd, 0x1C0000);
            spu2::SetEffectMode(0, 8, 0, 0);
            spu2::SetCoreAttr(0, CoreAttr::EffectEnable, c.effect);
            spu2::SetCoreAttr(0, CoreAttr::Mute, c.mute);
            spu2::SetCoreParam(0, CoreParam::MasterVolumeLeft, c.master);
            spu2::SetCoreParam(0, CoreParam::MasterVolumeRight, c.master);
            SetUpLoudVoice(0, 0, 0x30000, 0x1000);
            spu2::SetSwitch(0, Switch::KeyOn, 1);
            WaitUntilSample(1001);
        });
        ASSERT_GE(cap.left.size(), 1001u);
        EXPECT_EQ(cap.left[100], c.early_l);
        EXPECT_EQ(cap.left[1000], c.late_l);
        EXPECT_EQ(cap.right[1000], c.late_r);
    }
}

TEST(Spu2Output, MuteAndBitstreamMode) {
    const ps2::testing::TempDir dir("spu2");
    const std::string path = (dir / "bits.raw").string();
    spu2::SetBitstreamOutput(path.c_str());
    Capture cap;
    int16_t words[4] = {0x0B77, 0x1234, -2, 0x7F00};
    RunOnEE([&] {
        RouteAllToOutput();
        spu2::SetCoreParam(0, CoreParam::InputVolumeLeft, 0x7FFF);
        spu2::SetCoreParam(0, CoreParam::InputVolumeRight, 0x7FFF);
        spu2::WriteMemory(spu2::kInputArea, &words[0], 4);
        spu2::WriteMemory(spu2::kInputArea + 0x400, &words[2], 4);
        WaitUntilSample(512);
        spu2::SetCoreAttr(0, CoreAttr::SpdifBitstream, true);
        WaitUntilSample(1024);
        spu2::SetCoreAttr(0, CoreAttr::SpdifBitstream, false);
        spu2::SetCoreAttr(1, CoreAttr::Mute, true);
        WaitUntilSample(1536);
    });
    spu2::SetBitstreamOutput(nullptr);
    ASSERT_EQ(cap.left.size(), 1536u);
    EXPECT_EQ(cap.left[0], 0x0B77);  // as PCM: mixed
    EXPECT_EQ(cap.left[512], 0);     // as bit-stream: not mixed
    EXPECT_EQ(cap.left[1024], 0);    // muted
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<int16_t> raw(4096);
    size_t n = fread(raw.data(), 2, raw.size(), f);
    fclose(f);
    ASSERT_EQ(n, 1024u);  // 512 samples, left and right
    EXPECT_EQ(raw[0], 0x0B77);
    EXPECT_EQ(raw[1], -2);
    EXPECT_EQ(raw[2], 0x1234);
    EXPECT_EQ(raw[3], 0x7F00);
    EXPECT_EQ(raw[4], 0);
}

TEST(Spu2Output, WavFileHoldsTheVirtualTimeAndTheTone) {
    // One second of a 1 kHz tone at amplitude 16384 through core 0's input.
    const ps2::testing::TempDir dir("spu2");
    const std::string path = (dir / "tone.wav").string();
    spu2::SetWavOutput(path.c_str());
    auto fill = [](int half, uint64_t first) {
        int16_t l[256];
        for (int i = 0; i < 256; ++i)
            l[i] = int16_t(std::lround(16384 * std::sin(2 * M_PI * double(first + i) / 48.0)));
        spu2::WriteMemory(spu2::kInputArea + half * 512, l, 512);
        spu2::WriteMemory(spu2::kInputArea + 0x400 + half * 512, l, 512);
    };
    spu2::SetInputFeed([&](int half) { fill(1 - half, spu2::SampleCount() + 256); });
    RunOnEE([&] {
        RouteAllToOutput();
        spu2::SetCoreParam(0, CoreParam::InputVolumeLeft, 0x7FFF);
        spu2::SetCoreParam(0, CoreParam::InputVolumeRight, 0x7FFF);
        fill(0, 0);
        fill(1, 256);
        WaitUntilSample(48000 - 100);
        ps2::Tick end = ps2::kEeCyclesPerSecond;
        while (ps2::Now() < end) ps2::SpinUntil(end);
    });
    spu2::SetInputFeed(nullptr);
    spu2::SetWavOutput(nullptr);

    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> file;
    uint8_t buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) file.insert(file.end(), buf, buf + got);
    fclose(f);
    ASSERT_GE(file.size(), 44u);
    auto u32 = [&](size_t o) {
        return uint32_t(file[o] | file[o + 1] << 8 | file[o + 2] << 16 | file[o + 3] << 24);
    };
    auto u16 = [&](size_t o) { return uint16_t(file[o] | file[o + 1] << 8); };
    EXPECT_EQ(memcmp(&file[0], "RIFF", 4), 0);
    EXPECT_EQ(u32(4), file.size() - 8);
    EXPECT_EQ(memcmp(&file[8], "WAVEfmt ", 8), 0);
    EXPECT_EQ(u32(16), 16u);
    EXPECT_EQ(u16(20), 1);  // PCM
    EXPECT_EQ(u16(22), 2);  // stereo
    EXPECT_EQ(u32(24), 48000u);
    EXPECT_EQ(u32(28), 192000u);
    EXPECT_EQ(u16(32), 4);
    EXPECT_EQ(u16(34), 16);
    EXPECT_EQ(memcmp(&file[36], "data", 4), 0);
    EXPECT_EQ(u32(40), 48000u * 4);  // one second of virtual time
    ASSERT_EQ(file.size(), 44u + 48000u * 4);
    double sum = 0;
    for (size_t i = 0; i < 48000; ++i) {
        double s = int16_t(u16(44 + 4 * i));
        sum += s * s;
        ASSERT_EQ(int16_t(u16(44 + 4 * i)), int16_t(u16(46 + 4 * i))) << i;
    }
    EXPECT_NEAR(std::sqrt(sum / 48000), 16384 / std::sqrt(2.0), 2.0);
}

// ---------------------------------------------------------------------------
// Voices rendered in runs against the plain sample-by-sample path: seeded
// random set-ups of both cores (pitches from 0 to the top, every envelope
// form, volume sweeps, loops, one-shots, routing, effect, the IRQ address)
// with key on/off and register writes at random samples, mid-block too.

// One register write at a sample.
struct VoiceScriptStep {
    uint64_t at;
    std::function<void()> write;
};

// `core_writes` adds writes of the cores' own state between the voices'
// ones, from a second generator (the voices' script stays the same): effect
// work areas over the output rings and the sound-data inputs (the effect's
// writes are then heard through the input), mute, bit-stream mode.
std::vector<VoiceScriptStep> RandomVoiceScript(uint32_t seed, uint64_t length, bool core_writes = false) {
    std::mt19937 rng(seed);
    std::mt19937 core_rng(seed * 7919u + 1);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    auto chance = [&](uint32_t percent) { return pick(100) < percent; };
    // Sound data: four samples of random blocks, some with loop starts, ends
    // with and without repeat, and loud runs that saturate the decoder.
    std::vector<uint8_t> mem(4 * 48 * 16);
    for (size_t b = 0; b < mem.size() / 16; ++b) {
        uint8_t* blk = &mem[b * 16];
        blk[0] = uint8_t(pick(8) << 4 | pick(16));
        blk[1] = 0;
        if (chance(8)) blk[1] |= 4;
        if (chance(4)) blk[1] |= uint8_t(chance(50) ? 3 : 1);
        for (int i = 2; i < 16; ++i) blk[i] = uint8_t(rng());
        if (b % 48 == 47) blk[1] |= uint8_t(chance(60) ? 3 : 1);
    }
    const uint32_t base = 0x10000;
    auto sample_addr = [&] { return base + pick(4) * 48 * 16 + pick(8) * 16; };
    auto volume = [&]() -> uint16_t {
        if (chance(30)) return uint16_t(0x8000 | (rng() & 0x7FFF));  // a sweep
        return uint16_t(chance(20) ? 0x3FFF : rng() & 0x7FFF);
    };
    auto pitch = [&]() -> uint16_t {
        switch (pick(5)) {
        case 0: return 0x1000;
        case 1: return uint16_t(pick(0x40));
        case 2: return 0x3FFF;
        default: return uint16_t(pick(0x4000));
        }
    };
    // Attacks mostly short enough to be heard within the run.
    auto adsr1 = [&] { return uint16_t((rng() & 0x83FF) | (chance(80) ? pick(16) : pick(32)) << 10); };
    std::vector<VoiceScriptStep> steps;
    steps.push_back({0, [mem, base] { spu2::WriteMemory(base, mem.data(), uint32_t(mem.size())); }});
    for (int c = 0; c < 2; ++c) {
        // The dry voices and core 0 (core 1's external input) always reach
        // the output; the rest of the mix is random.
        const uint16_t ml = chance(30) ? volume() : 0x3FFF, mr = chance(30) ? volume() : 0x3FFF;
        const uint16_t mix = uint16_t((rng() & 0xFFF) | 0xC0C);
        const bool fx = chance(60);
        const int mode = int(pick(10));
        const uint32_t irq = sample_addr() + pick(16);
        const uint32_t masks[4] = {uint32_t(rng()), uint32_t(rng()), uint32_t(rng()), uint32_t(rng())};
        steps.push_back({0, [=] {
                             spu2::SetCoreParam(c, CoreParam::MasterVolumeLeft, ml);
                             spu2::SetCoreParam(c, CoreParam::MasterVolumeRight, mr);
                             spu2::SetCoreParam(c, CoreParam::Mix, mix);
                             spu2::SetCoreParam(c, CoreParam::EffectReturnLeft, 0x3000);
                             spu2::SetCoreParam(c, CoreParam::EffectReturnRight, 0x2800);
                             spu2::SetCoreParam(c, CoreParam::ExternalVolumeLeft, 0x7FFF);
                             spu2::SetCoreParam(c, CoreParam::ExternalVolumeRight, 0x7FFF);
                             spu2::SetCoreAddr(c, CoreAddr::EffectStart, 0x1A0000 + uint32_t(c) * 0x40000);
                             spu2::SetCoreAddr(c, CoreAddr::EffectEnd, 0x1BFFFF + uint32_t(c) * 0x40000);
                             spu2::SetEffectMode(c, mode, 20, 70);
                             spu2::SetCoreAttr(c, CoreAttr::EffectEnable, fx);
                             spu2::SetCoreAddr(c, CoreAddr::Irq, irq);
                             spu2::SetCoreAttr(c, CoreAttr::IrqEnable, true);
                             const Switch sends[4] = {Switch::DryLeft, Switch::DryRight, Switch::EffectLeft,
                                                      Switch::EffectRight};
                             for (int k = 0; k < 4; ++k) spu2::SetSwitch(c, sends[k], masks[k]);
                         }});
        for (int v = 0; v < spu2::kVoicesPerCore; ++v) {
            const uint32_t ssa = sample_addr(), lsa = sample_addr();
            const uint16_t p = pitch(), a1 = adsr1(), a2 = uint16_t(rng()), vl = volume(), vr = volume();
            steps.push_back({0, [=] {
                                 spu2::SetVoiceAddr(c, v, VoiceAddr::Start, ssa);
                                 spu2::SetVoiceAddr(c, v, VoiceAddr::Loop, lsa);
                                 spu2::SetVoiceParam(c, v, VoiceParam::Pitch, p);
                                 spu2::SetVoiceParam(c, v, VoiceParam::Adsr1, a1);
                                 spu2::SetVoiceParam(c, v, VoiceParam::Adsr2, a2);
                                 spu2::SetVoiceParam(c, v, VoiceParam::VolumeLeft, vl);
                                 spu2::SetVoiceParam(c, v, VoiceParam::VolumeRight, vr);
                             }});
        }
        const uint32_t on = rng() & 0xFFFFFF;
        steps.push_back({pick(40), [=] { spu2::SetSwitch(c, Switch::KeyOn, on); }});
    }
    // Writes at random samples while the voices play.
    for (uint64_t t = 0; t < length;) {
        t += 1 + pick(600);
        const int c = int(pick(2)), v = int(pick(24));
        std::function<void()> write;
        switch (pick(9)) {
        case 0: write = [c, m = rng() & 0xFFFFFF] { spu2::SetSwitch(c, Switch::KeyOn, m); }; break;
        case 1: write = [c, m = rng() & 0xFFFFFF] { spu2::SetSwitch(c, Switch::KeyOff, m); }; break;
        case 2: write = [c, v, p = pitch()] { spu2::SetVoiceParam(c, v, VoiceParam::Pitch, p); }; break;
        case 3:
            write = [c, v, l = volume(), r = volume()] {
                spu2::SetVoiceParam(c, v, VoiceParam::VolumeLeft, l);
                spu2::SetVoiceParam(c, v, VoiceParam::VolumeRight, r);
            };
            break;
        case 4:
            write = [c, v, e = uint16_t(rng())] { spu2::SetVoiceParam(c, v, VoiceParam::Envelope, e); };
            break;
        case 5:
            write = [c, v, a1 = adsr1(), a2 = uint16_t(rng())] {
                spu2::SetVoiceParam(c, v, VoiceParam::Adsr1, a1);
                spu2::SetVoiceParam(c, v, VoiceParam::Adsr2, a2);
            };
            break;
        case 6: write = [c, v, a = sample_addr()] { spu2::SetVoiceAddr(c, v, VoiceAddr::Loop, a); }; break;
        case 7:
            write = [c, s = Switch(int(Switch::DryLeft) + int(pick(4))), m = rng()] {
                spu2::SetSwitch(c, s, m);
            };
            break;
        default:
            write = [c] {  // re-arms the IRQ address
                spu2::SetCoreAttr(c, CoreAttr::IrqEnable, false);
                spu2::SetCoreAttr(c, CoreAttr::IrqEnable, true);
            };
            break;
        }
        steps.push_back({t, std::move(write)});
        if (!core_writes || core_rng() % 4) continue;
        const int k = int(core_rng() % 2);
        switch (core_rng() % 4) {
        case 0:
            write = [k, start = uint32_t(core_rng() % 0x5000), size = 0x100 + core_rng() % 0x4000,
                     mix = uint16_t(core_rng() & 0xFFF)] {
                spu2::SetCoreParam(k, CoreParam::InputVolumeLeft, 0x7FFF);
                spu2::SetCoreParam(k, CoreParam::InputVolumeRight, 0x6000);
                spu2::SetCoreParam(k, CoreParam::Mix, mix | 0xC0C);
                spu2::SetCoreAddr(k, CoreAddr::EffectStart, start);
                spu2::SetCoreAddr(k, CoreAddr::EffectEnd, start + size);
                spu2::SetEffectMode(k, 7, 0, 100);
                spu2::SetCoreAttr(k, CoreAttr::EffectEnable, true);
            };
            break;
        case 1:
            // Small work areas, down to two frames: delays shorter than a
            // chunk, or cut to the area, and both positions wrapping.
            write = [k, start = 0x100000 + uint32_t(core_rng() % 0x10000),
                     size = uint32_t(7 + core_rng() % 0x900), mode = int(1 + core_rng() % 9),
                     delay = int(core_rng() % 3), fb = int(core_rng() % 128)] {
                spu2::SetCoreAddr(k, CoreAddr::EffectStart, start);
                spu2::SetCoreAddr(k, CoreAddr::EffectEnd, start + size);
                spu2::SetEffectMode(k, mode, delay, fb);
                spu2::SetCoreAttr(k, CoreAttr::EffectEnable, true);
            };
            break;
        case 2: write = [k, on = core_rng() % 4 == 0] { spu2::SetCoreAttr(k, CoreAttr::Mute, on); }; break;
        default:
            write = [k, on = core_rng() % 2 == 0] { spu2::SetCoreAttr(k, CoreAttr::SpdifBitstream, on); };
            break;
        }
        steps.push_back({t, std::move(write)});
    }
    return steps;
}

// What a run leaves: the output, the interrupts with their samples, and
// every voice's envelope, volumes and next address, and the end flags.
struct ScriptRun {
    std::vector<int16_t> left, right;
    std::vector<uint64_t> irqs;
    std::vector<uint32_t> state;
};

ScriptRun PlayVoiceScript(const std::vector<VoiceScriptStep>& steps, uint64_t length, bool fast) {
    ScriptRun run;
    spu2::SetIrqHandler([&](int core, int) { run.irqs.push_back(spu2::SampleCount() * 2 + uint64_t(core)); });
    {
        Capture cap;
        RunOnEE([&] {
            spu2::testing::UseFastVoices(fast);
            for (const VoiceScriptStep& s : steps) {
                WaitUntilSample(s.at);
                s.write();
            }
            WaitUntilSample(length);
            for (int c = 0; c < 2; ++c) {
                run.state.push_back(spu2::GetSwitch(c, Switch::EndFlags));
                for (int v = 0; v < spu2::kVoicesPerCore; ++v) {
                    run.state.push_back(spu2::GetVoiceParam(c, v, VoiceParam::Envelope));
                    run.state.push_back(spu2::GetVoiceParam(c, v, VoiceParam::CurrentVolumeLeft));
                    run.state.push_back(spu2::GetVoiceParam(c, v, VoiceParam::CurrentVolumeRight));
                    run.state.push_back(spu2::GetVoiceAddr(c, v, VoiceAddr::Next));
                }
            }
        });
        run.left = cap.left;
        run.right = cap.right;
    }
    spu2::SetIrqHandler(nullptr);
    return run;
}

// The voices' script alone, and with the cores' own writes.
class Spu2FastVoices : public ::testing::TestWithParam<bool> {};

TEST_P(Spu2FastVoices, MatchThePlainPathSampleForSample) {
    constexpr uint64_t kLength = 24000;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<VoiceScriptStep> steps = RandomVoiceScript(seed, kLength, GetParam());
        const ScriptRun plain = PlayVoiceScript(steps, kLength, false);
        const ScriptRun fast = PlayVoiceScript(steps, kLength, true);
        ASSERT_GE(plain.left.size(), kLength);
        // Sound, not silence.
        EXPECT_LT(std::count(plain.left.begin(), plain.left.end(), 0), int64_t(plain.left.size() * 3 / 4));
        ASSERT_EQ(fast.left.size(), plain.left.size());
        size_t first = 0;
        while (first < plain.left.size() && fast.left[first] == plain.left[first] &&
               fast.right[first] == plain.right[first])
            ++first;
        EXPECT_EQ(first, plain.left.size()) << "first differing sample";
        EXPECT_EQ(fast.irqs, plain.irqs);
        EXPECT_EQ(fast.state, plain.state);
    }
}
INSTANTIATE_TEST_SUITE_P(Scripts, Spu2FastVoices, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "CoreWrites" : "Voices";
                         });

// Runs that cross many blocks: one voice of core 1 per case walking a short
// sample (its end a one-shot stop or a repeat back to its second block, the
// IRQ address on its third) at the lowest and the highest pitches and
// around one sample a step, keyed on again and off mid-block, through the
// attack, decay and sustain, or rising slowly.
TEST(Spu2FastVoices, RunsAcrossBlocksMatchThePlainPath) {
    struct Case {
        uint16_t pitch;
        bool repeat;
        uint16_t adsr1, adsr2;
    };
    const Case cases[] = {
        {0x0001, true, 0x00FF, 0x1FC0}, {0x003F, true, 0x1BF8, 0x1FC7},  {0x0FFF, false, 0x1BF8, 0x1FC7},
        {0x1000, true, 0x28FF, 0x1FC7}, {0x1001, false, 0x00FF, 0x1FC0}, {0x2A3B, true, 0x1BF8, 0x5FC7},
        {0x3FFE, true, 0x00FF, 0x1FC0}, {0x3FFF, false, 0x1BF8, 0x1FC7}, {0x3FFF, true, 0x28FF, 0x9FC7},
    };
    constexpr uint64_t kLength = 3000;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pitch);
        std::vector<uint8_t> mem(6 * 16);
        uint32_t x = k.pitch;
        for (int b = 0; b < 6; ++b) {
            mem[b * 16] = uint8_t((b % 5) << 4 | (2 + b));
            for (int i = 2; i < 16; ++i) mem[b * 16 + i] = uint8_t((x = x * 1103515245 + 12345) >> 16);
        }
        mem[16 + 1] = 4;                     // the loop starts at the second block
        mem[5 * 16 + 1] = k.repeat ? 3 : 1;  // the last block ends or repeats
        const uint32_t base = 0x20000;
        const std::vector<VoiceScriptStep> steps = {
            {0,
             [&] {
                 spu2::WriteMemory(base, mem.data(), uint32_t(mem.size()));
                 spu2::SetCoreParam(1, CoreParam::MasterVolumeLeft, 0x3FFF);
                 spu2::SetCoreParam(1, CoreParam::MasterVolumeRight, 0x3FFF);
                 spu2::SetCoreParam(1, CoreParam::Mix, 0xC0C);
                 spu2::SetSwitch(1, Switch::DryLeft, 0xFFFFFF);
                 spu2::SetSwitch(1, Switch::DryRight, 0xFFFFFF);
                 spu2::SetCoreAddr(1, CoreAddr::Irq, base + 2 * 16 + 4);
                 spu2::SetCoreAttr(1, CoreAttr::IrqEnable, true);
                 spu2::SetVoiceAddr(1, 3, VoiceAddr::Start, base);
                 spu2::SetVoiceParam(1, 3, VoiceParam::Pitch, k.pitch);
                 spu2::SetVoiceParam(1, 3, VoiceParam::Adsr1, k.adsr1);
                 spu2::SetVoiceParam(1, 3, VoiceParam::Adsr2, k.adsr2);
                 spu2::SetVoiceParam(1, 3, VoiceParam::VolumeLeft, 0x3FFF);
                 spu2::SetVoiceParam(1, 3, VoiceParam::VolumeRight, 0x2000);
             }},
            {13, [] { spu2::SetSwitch(1, Switch::KeyOn, 1u << 3); }},
            {1111, [] { spu2::SetSwitch(1, Switch::KeyOn, 1u << 3); }},
            {2222, [] { spu2::SetSwitch(1, Switch::KeyOff, 1u << 3); }},
        };
        const ScriptRun plain = PlayVoiceScript(steps, kLength, false);
        const ScriptRun fast = PlayVoiceScript(steps, kLength, true);
        ASSERT_GE(plain.left.size(), kLength);
        EXPECT_LT(std::count(plain.left.begin(), plain.left.end(), 0), int64_t(plain.left.size() - 50));
        EXPECT_EQ(fast.left, plain.left);
        EXPECT_EQ(fast.right, plain.right);
        EXPECT_EQ(fast.irqs, plain.irqs);
        EXPECT_EQ(fast.state, plain.state);
    }
}

// Voices sending a side both dry and to the effect, some to one of the two
// alone, through a core whose mix hears all four sums and whose effect
// returns the wet ones: each routing of four voices (masks of voices 0-3,
// dry left, dry right, effect left, effect right) against the plain path;
// at fixed volumes, and with one voice's right volume sweeping (its sends
// are added as its sweep steps).
TEST(Spu2FastVoices, SendsSharedByDryAndEffectMatchThePlainPath) {
    struct Case {
        const char* name;
        uint32_t dl, dr, el, er;
        bool sweep = false;
    } cases[] = {
        {"every voice to all four", 0xF, 0xF, 0xF, 0xF},
        {"dry alone", 0xF, 0xF, 0, 0},
        {"effect alone", 0, 0, 0xF, 0xF},
        {"both, and one voice dry left alone", 0xF, 0x7, 0x7, 0x7},
        {"both, and one voice effect right alone", 0x3, 0x3, 0x3, 0xB},
        {"left both, right dry", 0x5, 0x5, 0x5, 0},
        {"one voice both, the others split", 0x9, 0x3, 0x5, 0x6},
        {"none", 0, 0, 0, 0},
        {"every voice to all four, one sweeping", 0xF, 0xF, 0xF, 0xF, true},
        {"one voice both, the others split, one sweeping", 0x9, 0x3, 0x5, 0x6, true},
    };
    constexpr uint64_t kLength = 2000;
    std::vector<uint8_t> mem(8 * 16);
    uint32_t x = 77;
    for (int b = 0; b < 8; ++b) {
        mem[b * 16] = uint8_t((b % 5) << 4 | (3 + b));
        for (int i = 2; i < 16; ++i) mem[b * 16 + i] = uint8_t((x = x * 1103515245 + 12345) >> 16);
    }
    mem[1] = 4;
    mem[7 * 16 + 1] = 3;  // the last block repeats from the first
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<VoiceScriptStep> steps = {
            {0,
             [&] {
                 const uint32_t base = 0x20000;
                 spu2::WriteMemory(base, mem.data(), uint32_t(mem.size()));
                 spu2::SetCoreParam(0, CoreParam::MasterVolumeLeft, 0x3FFF);
                 spu2::SetCoreParam(0, CoreParam::MasterVolumeRight, 0x3FFF);
                 spu2::SetCoreParam(0, CoreParam::Mix, 0xF00);
                 spu2::SetCoreParam(0, CoreParam::EffectReturnLeft, 0x3000);
                 spu2::SetCoreParam(0, CoreParam::EffectReturnRight, 0x2800);
                 spu2::SetCoreAddr(0, CoreAddr::EffectStart, 0x1A0000);
                 spu2::SetCoreAddr(0, CoreAddr::EffectEnd, 0x1BFFFF);
                 spu2::SetEffectMode(0, 7, 2, 70);
                 spu2::SetCoreAttr(0, CoreAttr::EffectEnable, true);
                 spu2::SetCoreParam(1, CoreParam::MasterVolumeLeft, 0x3FFF);
                 spu2::SetCoreParam(1, CoreParam::MasterVolumeRight, 0x3FFF);
                 spu2::SetCoreParam(1, CoreParam::ExternalVolumeLeft, 0x7FFF);
                 spu2::SetCoreParam(1, CoreParam::ExternalVolumeRight, 0x7FFF);
                 spu2::SetCoreParam(1, CoreParam::Mix, 0x00C);
                 spu2::SetSwitch(0, Switch::DryLeft, k.dl);
                 spu2::SetSwitch(0, Switch::DryRight, k.dr);
                 spu2::SetSwitch(0, Switch::EffectLeft, k.el);
                 spu2::SetSwitch(0, Switch::EffectRight, k.er);
                 for (int v = 0; v < 4; ++v) {
                     spu2::SetVoiceAddr(0, v, VoiceAddr::Start, base);
                     spu2::SetVoiceParam(0, v, VoiceParam::Pitch, uint16_t(0x0C00 + 0x0345 * v));
                     spu2::SetVoiceParam(0, v, VoiceParam::Adsr1, 0x00FF);
                     spu2::SetVoiceParam(0, v, VoiceParam::Adsr2, 0x1FC0);
                     spu2::SetVoiceParam(0, v, VoiceParam::VolumeLeft, uint16_t(0x3FFF - 0x0800 * v));
                     // A rising linear sweep, a step every few samples.
                     spu2::SetVoiceParam(0, v, VoiceParam::VolumeRight,
                                         k.sweep && v == 2 ? 0x8024 : uint16_t(0x1000 + 0x0900 * v));
                 }
                 spu2::SetSwitch(0, Switch::KeyOn, 0xF);
             }},
        };
        const ScriptRun plain = PlayVoiceScript(steps, kLength, false);
        const ScriptRun fast = PlayVoiceScript(steps, kLength, true);
        ASSERT_GE(plain.left.size(), kLength);
        if (k.dl | k.el) {
            EXPECT_LT(std::count(plain.left.begin(), plain.left.end(), 0), int64_t(plain.left.size() / 2));
        }
        EXPECT_EQ(fast.left, plain.left);
        EXPECT_EQ(fast.right, plain.right);
        EXPECT_EQ(fast.state, plain.state);
    }
}

}  // namespace
