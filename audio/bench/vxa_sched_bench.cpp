// The EE's audio frame with ironvale's load: 60 looping sound voices, half
// of them positional and moving, ranked by the scheduler onto the output's
// 48 hardware voices, whose records go to VXA in the voice state block and
// come back in its status block. Each iteration is one audio frame; its time
// is the host time of the EE's update alone (VXA's answer is waited for
// outside it).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "plcore/vxmemory.h"
#include "ps2/console.h"
#include "ps2/sif.h"
#include "ps2/testing.h"
#include "ps2/testing/disc.h"
#include "vxa_core_ee.h"
#include "vxa_listener_ee.h"
#include "vxa_objmodel_ee.h"
#include "vxa_output_ee.h"
#include "vxa_soundvoice_ee.h"
#include "vxa_voice_ee.h"
#include "vxa_voicesched_ee.h"
#include "vxa_wave_ee.h"

namespace {

using namespace ee;

constexpr int kSounds = 60;
constexpr int kFramesPerSecond = 60;

// Installed below as the voice layer's wave callback. Every wave reports the same 0x6000, and
// 28000 is the length in samples: 16000 bytes of VAG are 1000 blocks of 16 bytes, each decoding to
// 28 samples.
int Describe(const void* wave, VxaEEVoiceWaveInfo* info) {
    const auto* w = static_cast<const VxaWave*>(wave);
    *info = VxaEEVoiceWaveInfo{0x6000, w->platform.rate, w->flags, 28000};
    return 1;
}

// Source and platform formats are made equal, so the bench's two waves differ only in the
// positional flag.
VxaWave Wave(bool positional) {
    VxaWave w{};
    w.source.rate = w.platform.rate = 48000;
    w.source.encoding = w.platform.encoding = ToAddr(&vxaWAVEFORMAT_VAG);
    w.source.bits = w.platform.bits = 4;
    w.source.channels = w.platform.channels = 1;
    w.source.dataSize = w.platform.dataSize = 16000;
    w.flags = positional ? kVxaWavePositional : 0;
    return w;
}

void BM_SixtySoundVoicesPerFrame(benchmark::State& state) {
    ps2::testing::TempDisc disc("vxa_sched_bench");
    disc.Write("IRONVL/IOPRP270.IMG", std::string("image"));
    disc.Write("IRONVL/VXA.IRX", std::string("PS2IRX VXA\n"));
    if (!disc.Mount()) {
        state.SkipWithError("disc");
        return;
    }
    ps2::ConsoleOptions opt;
    // An hour of virtual time, well above the minute that 3600 frames at 60 per second take.
    opt.time_limit = ps2::kEeCyclesPerSecond * 3600;
    ps2::testing::RunOnEE(
        [&] {
            sceSifRebootIop("cdrom0:\\IRONVL\\IOPRP270.IMG;1");
            // The reboot finishes on its own time, and the module can be loaded only once the IOP
            // is up again.
            while (!sceSifSyncIop()) {}
            int result = 0;
            sceSifLoadStartModule("cdrom0:\\IRONVL\\VXA.IRX;1", 0, nullptr, &result);
            static const VxMemoryInterface heap{&std::malloc, &std::free, &std::realloc, &std::calloc};
            _vxaEEVoiceDescribeWave = &Describe;
            // The || stops at the first failure, so the classes are registered only once the core
            // is open.
            if (_vxaCoreOpen(&heap, 1) != 1 || VxaRegisterClasses() != 1 || VxaEEClassesRegister() != 1) {
                state.SkipWithError("the core does not open");
                return;
            }
            const VxaEEOutputParams params{48, 1, 1};
            VxaObjHandle* output = VxaEEOutputCreateHandle(&params, VxaOutputInterface(), nullptr);
            if (!output) {
                state.SkipWithError("no output");
                return;
            }
            static VxaObjHandle* hardware[48];
            for (VxaObjHandle*& h : hardware)
                h = VxaEEVoiceCreateHandle(output, kVxaEEVoiceDefaultFlags, VxaVoice3DInterface(), nullptr);
            VxaObj* listener = VxaListenerCreate();
            VxaObjHandleSetParamPointer(output, kVxaOutputListener, 0, listener);
            SetVoicePool(output, hardware, 48);
            static VxaWave plain = Wave(false), positional = Wave(true);
            std::vector<VxaObj*> sounds;
            for (int i = 0; i < kSounds; ++i) {
                VxaObj* s = VxaSoundVoiceCreate();
                // Odd indices are positional, 30 of the 60. With 48 hardware voices at least 12
                // sounds go without one, so the scheduler has to choose.
                VxaSoundVoiceSetWave(s, i % 2 ? &positional : &plain);
                VxaSoundVoiceSetFar(s, 100.0f);
                VxaSoundVoiceSetLoop(s, 1);
                // Priorities run from 0 to 6/7 and repeat every seven sounds, so many sounds tie.
                VxaSoundVoiceSetPriority(s, float(i % 7) / 7.0f);
                VxaSoundVoicePlay(s, 1);
                sounds.push_back(s);
            }
            ps2::Tick t = ps2::Now();
            int frame = 0;
            for (auto _ : state) {
                // The positional ones circle the listener at their own distances.
                for (int i = 1; i < kSounds; i += 2) {
                    // At 0.05 rad a frame a circle takes about 126 frames, and adding i spreads
                    // the starting angles. The radius is i, at most 59, which stays inside the far
                    // distance of 100.
                    const float a = float(frame) * 0.05f + float(i);
                    const VxV3d p{std::cos(a) * float(i), 0, std::sin(a) * float(i)};
                    VxaSoundVoiceSetPosition(sounds[size_t(i)], &p);
                }
                // Only the update lies between the two clock readings. Moving the sounds and the
                // wait below are left out of the reported time.
                const auto start = std::chrono::steady_clock::now();
                VxaCoreUpdate();
                const auto end = std::chrono::steady_clock::now();
                state.SetIterationTime(std::chrono::duration<double>(end - start).count());
                // The deadline moves a fixed step from the previous one, not from the current
                // time, so one late frame does not shift those after it.
                t += ps2::kEeCyclesPerSecond / kFramesPerSecond;
                while (ps2::Now() < t) ps2::SpinUntil(t);
                ++frame;
            }
            state.counters["sent_frames"] = double(VxaEEOutputFrameCount());
            for (VxaObj* s : sounds) VxaSoundVoiceDestroy(s);
            // The pool is emptied before its voices are released, and the voices go before the
            // output they were created on.
            SetVoicePool(nullptr, nullptr, 0);
            for (VxaObjHandle* h : hardware) VxaObjHandleRelease(h, nullptr);
            VxaObjHandleRelease(output, nullptr);
            VxaListenerDestroy(listener);
            VxaEEClassesUnregister();
            VxaCoreClose();
        },
        opt);
}
// A minute of frames.
BENCHMARK(BM_SixtySoundVoicesPerFrame)->UseManualTime()->Iterations(3600)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
