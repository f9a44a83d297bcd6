// ironvale's audio frame as a level runs it: the toolkit open on VXA with a
// dictionary, a dozen sounds (half of them loops) on the sound voices, and
// one stream player given a stereo music stream (its image goes to VXA
// every frame; "music_frames" counts the frames it reported playing). Each iteration is one
// audio frame; its time is the host time of the EE's update alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "audiotoolkit.h"
#include "mkvxs.h"
#include "mkwavedict.h"
#include "plcore/vxstream.h"
#include "ps2/console.h"
#include "ps2/sif.h"
#include "ps2/testing.h"
#include "ps2/testing/disc.h"
#include "vxa_core_ee.h"
#include "vxa_iopstream_ee.h"
#include "vxa_wave_ee.h"
#include "vxa_wavedict_ee.h"

namespace {

using namespace ee;
namespace atm = AudioToolkitManager;

constexpr int kFramesPerSecond = 60;

std::string Music() {
    const mkvxs::Stream s = mkvxs::VagTone(2);
    const mkvxs::Bytes b = mkvxs::Write({s});
    return std::string(b.begin(), b.end());
}

void BM_LevelAudioFrame(benchmark::State& state) {
    ps2::testing::TempDisc disc("ironvale_audio_bench");
    disc.Write("IRONVL/IOPRP270.IMG", std::string("image"));
    disc.Write("IRONVL/VXA.IRX", std::string("PS2IRX VXA\n"));
    disc.Write("AUDIO/MUSIC.VXS", Music());
    if (!disc.Mount()) {
        state.SkipWithError("disc");
        return;
    }
    ps2::ConsoleOptions opt;
    opt.time_limit = ps2::kEeCyclesPerSecond * 3600;
    ps2::testing::RunOnEE(
        [&] {
            sceSifRebootIop("cdrom0:\\IRONVL\\IOPRP270.IMG;1");
            while (!sceSifSyncIop()) {}
            int result = 0;
            sceSifLoadStartModule("cdrom0:\\IRONVL\\VXA.IRX;1", 0, nullptr, &result);
            if (atm::OpenSoundSystem() != 1) {
                state.SkipWithError("the sound system does not open");
                return;
            }
            mkwavedict::Dictionary d;
            d.name = "sounds";
            d.waves = {mkwavedict::Tone("beep", 1000, 0.5, 22050), mkwavedict::Tone("hum", 200, 1.0, 22050)};
            static mkwavedict::Bytes bytes;
            std::string why;
            mkwavedict::Write(d, &bytes, &why);
            VxStream in{};
            in.type = vxSTREAMMEMORY;
            in.access = vxSTREAMREAD;
            in.memory = {12, uint32_t(bytes.size()), bytes.data()};
            atm::AddWaveDictionary(VxaWaveDictStreamRead(nullptr, &in, VxaObjGetTopLevelObject(),
                                                         VxaSPU2WaveStorage(), nullptr, 0));
            VxaObj* music = atm::GetStreamPlayer(0);
            const VxaEEStreamMedia media{
                "cdrom0:\\AUDIO\\MUSIC.VXS;1", kVxaEEStreamMediaFile, 0, nullptr, nullptr, {}};
            VxaEEIOPStreamSetMedia(music, &media);
            VxaEEIOPStreamSetPlayState(music, kVxaEEStreamPlay);
            for (int i = 0; i < 12; ++i) {
                const VxV3d at{float(i), 0, float(i % 5)};
                atm::PlaySoundByName(i % 2 ? "hum" : "beep", &at, i % 2, 0.8f);
            }
            ps2::Tick t = ps2::Now();
            int playingFrames = 0;
            for (auto _ : state) {
                playingFrames += VxaEEIOPStreamGetStatus(music) == 6 ? 1 : 0;
                const auto start = std::chrono::steady_clock::now();
                VxaCoreUpdate();
                const auto end = std::chrono::steady_clock::now();
                state.SetIterationTime(std::chrono::duration<double>(end - start).count());
                t += ps2::kEeCyclesPerSecond / kFramesPerSecond;
                while (ps2::Now() < t) ps2::SpinUntil(t);
            }
            state.counters["music_frames"] = double(playingFrames);
            atm::StopAllSounds();
            atm::RemoveWaveDictionary(atm::GetWaveDictionary(0));
            atm::CloseSoundSystem();
        },
        opt);
}
// A minute of frames.
BENCHMARK(BM_LevelAudioFrame)->UseManualTime()->Iterations(3600)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
