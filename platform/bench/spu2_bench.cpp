// SPU2 mixing speed: seconds of 48 kHz output per second of host time with
// all 48 voices sounding (looping ADPCM, varied pitches, effect echo on).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ps2/console.h"
#include "ps2/spu2.h"
#include "ps2/testing.h"

namespace spu2 = ps2::spu2;

namespace {

// 64 blocks of noisy ADPCM with every filter, looping from the first block.
std::vector<uint8_t> MakeSample() {
    // An ADPCM block is 16 bytes: a filter and shift byte, a flag byte and 14 bytes holding 28
    // samples. The 64 blocks make 1792 samples.
    std::vector<uint8_t> v(64 * 16);
    // A fixed start value gives the same noise in every run, which keeps results comparable.
    uint32_t x = 12345;
    for (int b = 0; b < 64; ++b) {
        // The filter (0 to 4) goes in the high nibble and the shift (4 to 11) in the low one:
        // block 7 gets filter 2 and shift 11, 0x2B.
        v[b * 16] = uint8_t((b % 5) << 4 | (4 + b % 8));
        for (int i = 2; i < 16; ++i) {
            x = x * 1103515245 + 12345;
            v[b * 16 + i] = uint8_t(x >> 16);
        }
    }
    // Flag 4 marks the loop start, and 3 on the last block means end and repeat, so no voice runs
    // out during the measurement.
    v[1] = 4;
    v[63 * 16 + 1] = 3;
    return v;
}

void BM_Mix48Voices(benchmark::State& state) {
    const std::vector<uint8_t> sample = MakeSample();
    double seconds = 0;
    ps2::testing::RunOnEE([&] {
        spu2::WriteMemory(0x10000, sample.data(), uint32_t(sample.size()));
        for (int c = 0; c < 2; ++c) {
            spu2::SetCoreParam(c, spu2::CoreParam::MasterVolumeLeft, 0x3FFF);
            spu2::SetCoreParam(c, spu2::CoreParam::MasterVolumeRight, 0x3FFF);
            spu2::SetCoreParam(c, spu2::CoreParam::Mix, 0xFFF);
            spu2::SetCoreParam(c, spu2::CoreParam::EffectReturnLeft, 0x3000);
            spu2::SetCoreParam(c, spu2::CoreParam::EffectReturnRight, 0x3000);
            // Each core has its own 128 KB work area: 0x1A0000 to 0x1BFFFF for core 0, 0x1E0000 to
            // 0x1FFFFF for core 1. Both lie clear of the sample at 0x10000.
            spu2::SetCoreAddr(c, spu2::CoreAddr::EffectStart, 0x1A0000 + uint32_t(c) * 0x40000);
            spu2::SetCoreAddr(c, spu2::CoreAddr::EffectEnd, 0x1BFFFF + uint32_t(c) * 0x40000);
            spu2::SetEffectMode(c, 5, 0, 0);
            spu2::SetCoreAttr(c, spu2::CoreAttr::EffectEnable, true);
            for (auto s : {spu2::Switch::DryLeft, spu2::Switch::DryRight, spu2::Switch::EffectLeft,
                           spu2::Switch::EffectRight})
                spu2::SetSwitch(c, s, 0xFFFFFF);
            for (int v = 0; v < spu2::kVoicesPerCore; ++v) {
                spu2::SetVoiceAddr(c, v, spu2::VoiceAddr::Start, 0x10000);
                // Pitch 0x1000 is 48 kHz, so the range runs from 0x600 (0.375 of that) to 0x1F07
                // for voice 23 of core 1, nearly double speed.
                spu2::SetVoiceParam(c, v, spu2::VoiceParam::Pitch, uint16_t(0x600 + 0x111 * v + 0x80 * c));
                spu2::SetVoiceParam(c, v, spu2::VoiceParam::Adsr1, 0x1BF8);
                spu2::SetVoiceParam(c, v, spu2::VoiceParam::Adsr2, 0x1FC7);
                spu2::SetVoiceParam(c, v, spu2::VoiceParam::VolumeLeft, uint16_t(0x400 + 0x20 * v));
                spu2::SetVoiceParam(c, v, spu2::VoiceParam::VolumeRight, uint16_t(0x600 - 0x20 * v));
            }
            // Keyed on last, when addresses, pitches and envelopes are in place; the 24 set bits
            // start all the core's voices together.
            spu2::SetSwitch(c, spu2::Switch::KeyOn, 0xFFFFFF);
        }
        ps2::Tick t = ps2::Now();
        for (auto _ : state) {
            // Advancing from the previous target rather than from Now() keeps any overshoot from
            // adding up.
            t += ps2::kEeCyclesPerSecond / 10;  // 0.1 s of sound
            while (ps2::Now() < t) ps2::SpinUntil(t);
            seconds += 0.1;
        }
        benchmark::DoNotOptimize(spu2::GetVoiceParam(0, 0, spu2::VoiceParam::Envelope));
    });
    state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mix48Voices)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
