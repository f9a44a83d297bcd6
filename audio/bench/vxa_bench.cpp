// VXA's hardware path under load: up to 48 voices playing a looped VAG, driven
// frame by frame by the EE's output status block. Each iteration is one
// second of virtual time; x_realtime is seconds of sound per second of host
// time (VXA's threads, the DMA and the SPU2 together).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "iop/sif.h"
#include "mkvxs.h"
#include "mssnd.h"
#include "ps2/console.h"
#include "ps2/sif.h"
#include "ps2/testing.h"
#include "ps2/testing/disc.h"
#include "vxa_fake_ee.h"
#include "vxa_link.h"
#include "vxa_output.h"

namespace {

constexpr uint32_t kSample = 0x6000;
constexpr int kFramesPerSecond = 60;

// A second of a 440 Hz tone that loops from its first block.
std::vector<uint8_t> LoopedVag() {
    std::vector<int16_t> pcm(48000);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 48000));
    std::vector<uint8_t> vag = mssnd::EncodeAdpcm(pcm, false);
    vag[1] |= 0x04;                   // loop start
    vag[vag.size() - 16 + 1] = 0x03;  // end, repeat
    return vag;
}

// The disc with the IOP image and the module, and the module booted with
// the link's handshake made.
bool MountModuleDisc(ps2::testing::TempDisc& disc, benchmark::State& state) {
    disc.Write("IRONVL/IOPRP270.IMG", std::string("image"));
    disc.Write("IRONVL/VXA.IRX", std::string("PS2IRX VXA\n"));
    if (disc.Mount()) return true;
    state.SkipWithError("disc");
    return false;
}
void BootVxa(vxa_test::Ee& ee) {
    sceSifRebootIop("cdrom0:\\IRONVL\\IOPRP270.IMG;1");
    while (!sceSifSyncIop()) {}
    int result = 0;
    sceSifLoadStartModule("cdrom0:\\IRONVL\\VXA.IRX;1", 0, nullptr, &result);
    ee.Handshake();
}

void BM_LoopedVoices(benchmark::State& state) {
    const uint32_t voices = uint32_t(state.range(0));
    ps2::testing::TempDisc disc("vxa_bench");
    if (!MountModuleDisc(disc, state)) return;
    double seconds = 0;
    ps2::ConsoleOptions opt;
    opt.time_limit = 0;
    ps2::testing::RunOnEE(
        [&] {
            vxa_test::Ee ee;
            BootVxa(ee);
            static vxa_test::EeOutput out;
            out = vxa_test::EeOutput{};
            out.Open(ee);
            static const std::vector<uint8_t> vag = LoopedVag();
            ee.Upload(vag.data(), kSample, uint32_t(vag.size()));
            for (uint32_t v = 0; v < voices; ++v) {
                out.work.voices[v] = iop::VxaVoiceSPU2Status{
                    iop::kVxaVoiceStartState, kSample, kSample, 22050 + 500 * v, 0x10001000, 0, 0,
                    iop::kVxaVoiceLoop};
                out.work.rampEnable[v] = 1;
            }
            ps2::Tick t = ps2::Now();
            for (auto _ : state) {
                for (int f = 0; f < kFramesPerSecond; ++f) {
                    // Volumes move now and then, for the ramp thread.
                    if (f % 10 == 0)
                        for (auto& v : out.work.voices) v.volume = f % 20 ? 0x10001000 : 0x30003000;
                    out.Frame(ee);
                    t += ps2::kEeCyclesPerSecond / kFramesPerSecond;
                    while (ps2::Now() < t) ps2::SpinUntil(t);
                }
                seconds += 1;
            }
            benchmark::DoNotOptimize(out.back.voices[0].position);
        },
        opt);
    state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
// 48 voices is the load asked for; 0 shows what the driver costs without sound.
BENCHMARK(BM_LoopedVoices)->Arg(48)->Arg(0)->Unit(benchmark::kMillisecond);

// A looping stereo VAG stream read from the disc, the EE sending its state
// block each frame. Each iteration is ten seconds of virtual time.
void BM_StereoVagStream(benchmark::State& state) {
    mkvxs::SubStream u;
    u.encoding = mkvxs::Encoding::kVag;
    u.bytes_per_channel = 2048;
    for (double hz : {440.0, 660.0}) {
        std::vector<int16_t> pcm(48000);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = int16_t(8000 * std::sin(2 * M_PI * hz * double(i) / 48000));
        u.channels.push_back(pcm);
    }
    mkvxs::Stream stream;
    stream.subs = {u};
    ps2::testing::TempDisc disc("vxa_bench_stream");
    disc.Write("AUDIO/STEREO.VXS", mkvxs::Write({stream}));
    if (!MountModuleDisc(disc, state)) return;
    double seconds = 0;
    ps2::ConsoleOptions opt;
    opt.time_limit = 0;
    ps2::testing::RunOnEE(
        [&] {
            vxa_test::Ee ee;
            BootVxa(ee);
            static vxa_test::EeOutput out;
            static vxa_test::EeAllocators allocators;
            static vxa_test::EeStream s;
            out = vxa_test::EeOutput{};
            allocators = vxa_test::EeAllocators{};
            s = vxa_test::EeStream{};
            out.Open(ee);
            allocators.Serve(ee);
            ee.Send(iop::kVxaCoreOpenRequest, 4);
            ee.TakeType(iop::kVxaCoreOpenRequest + 1);
            s.Create(ee);
            s.Media("cdrom0:\\AUDIO\\STEREO.VXS;1");
            ps2::Tick t = ps2::Now();
            auto frame = [&] {
                out.Frame(ee);
                s.Frame(ee);
                t += ps2::kEeCyclesPerSecond / kFramesPerSecond;
                while (ps2::Now() < t) ps2::SpinUntil(t);
            };
            for (int f = 0; f < 120 && s.Status().status != iop::kVxaStatusPlaying; ++f) frame();
            if (s.Status().status != iop::kVxaStatusPlaying) {
                state.SkipWithError("the stream does not play");
                return;
            }
            s.block.command.flags |= iop::kVxaCmdLoop;
            s.block.command.loop = 1;
            for (auto _ : state) {
                for (int f = 0; f < 10 * kFramesPerSecond; ++f) frame();
                seconds += 10;
            }
            if (s.Status().status != iop::kVxaStatusPlaying) state.SkipWithError("the stream stopped");
        },
        opt);
    state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StereoVagStream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
