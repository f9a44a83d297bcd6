// A sound from end to end: a dictionary written by mkwavedict is read into
// SPU2 memory, its "beep" played on a sound voice through the output on VXA,
// and heard in the session's sound file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "mkwavedict.h"
#include "ps2/spu2.h"
#include "ps2/testing.h"
#include "ps2/testing/temp_dir.h"
#include "ps2/testing/wav.h"
#include "vxa_convert_ee.h"
#include "vxa_core_ee.h"
#include "vxa_ee_fixture.h"
#include "vxa_listener_ee.h"
#include "vxa_objmodel_ee.h"
#include "vxa_output_ee.h"
#include "vxa_soundvoice_ee.h"
#include "vxa_spu2mem_ee.h"
#include "vxa_voice_ee.h"
#include "vxa_voicesched_ee.h"
#include "vxa_wave_ee.h"
#include "vxa_wavedict_ee.h"

namespace vxa_sound_ee_test {
namespace {

using namespace ee;
using ps2::testing::RunOnEE;
using ps2::testing::WaitVblank;

// Follows one tone through the whole chain: written as a dictionary in memory, read back so that
// its blocks land in SPU2 memory, then started on a sound voice that takes one of 48 hardware
// voices. The part inside RunOnEE plays it frame by frame and notes the states sent; the part
// after it measures the recorded file. keyOn links the two by tying the first sent frame to a
// place in the file.
constexpr size_t kRate = 48000;
constexpr size_t kFrame = kRate / 60;  // samples of one audio frame, about

class VxaSound : public vxa_ee_test::IronvaleDisc {};

TEST_F(VxaSound, ADictionaryBeepPlaysOnASoundVoice) {
    ps2::testing::TempDir dir("vxa_sound_beep");
    const std::string wav = (dir / "sound.wav").string();
    size_t keyOn = 0;  // samples into the file where the starting frame went out
    ASSERT_EQ(
        RunOnEE([&] {
            ps2::spu2::SetWavOutput(wav.c_str());
            // Read just after the recording is set up, so subtracting it from a later count gives
            // a position in the file.
            const uint64_t opened = ps2::spu2::SampleCount();
            Boot(true);
            vxa_ee_test::Counting::live = 0;
            ASSERT_EQ(_vxaCoreOpen(&vxa_ee_test::kCounting, 1), 1);
            ASSERT_EQ(VxaRegisterClasses(), 1);
            ASSERT_EQ(VxaEEClassesRegister(), 1);
            const VxaEEOutputParams params{48, 1, 1};
            VxaObjHandle* output = VxaEEOutputCreateHandle(&params, VxaOutputInterface(), nullptr);
            ASSERT_NE(output, nullptr);
            VxaObjHandle* hardware[48];
            for (VxaObjHandle*& h : hardware) {
                h = VxaEEVoiceCreateHandle(output, kVxaEEVoiceDefaultFlags, VxaVoice3DInterface(), nullptr);
                ASSERT_NE(h, nullptr);
            }
            VxaObj* listener = VxaListenerCreate();
            ASSERT_NE(listener, nullptr);
            VxaObjHandleSetParamPointer(output, kVxaOutputListener, 0, listener);
            SetVoicePool(output, hardware, 48);

            mkwavedict::Dictionary d;
            d.name = "sounds";
            d.waves.push_back(mkwavedict::Tone("beep", 1000, 0.5, 22050));
            mkwavedict::Bytes bytes;
            std::string why;
            ASSERT_TRUE(mkwavedict::Write(d, &bytes, &why)) << why;
            VxStream in = vxa_ee_test::ReadStream(bytes, 12);
            VxaWaveDict* dict = VxaWaveDictStreamRead(nullptr, &in, VxaObjGetTopLevelObject(),
                                                      VxaSPU2WaveStorage(), nullptr, 0);
            ASSERT_NE(dict, nullptr);
            VxaWave* beep = VxaWaveDictFindWaveByName(dict, "beep");
            ASSERT_NE(beep, nullptr);

            // SPU2 memory holds the encoder's blocks of the resampled tone.
            const std::vector<int16_t>& tone = d.waves[0].samples;
            // The expected blocks come from converting the same samples again, from 22050 Hz PCM
            // to 48000 Hz VAG; 16-bit samples make the byte count twice the sample count.
            const VxaWaveFormat pcm =
                vxa_ee_test::WaveFormat(vxaWAVEFORMAT_PCM, 22050, 16, 1, uint32_t(tone.size() * 2));
            VxaWaveFormat vag = vxa_ee_test::WaveFormat(vxaWAVEFORMAT_VAG, 48000, 4, 1, 0);
            const uint32_t size = VxaWaveConvertGetSize(&pcm, nullptr, &vag);
            ASSERT_EQ(beep->platform.dataSize, size);
            std::vector<uint8_t> blocks(size + 64);
            ASSERT_EQ(
                VxaWaveConvert(&pcm, reinterpret_cast<const uint8_t*>(tone.data()), 0, &vag, blocks.data()),
                size);
            blocks.resize(size);
            // A VAG block has 16 bytes with its flags in the second, so size - 15 is (size - 16) +
            // 1, the flag byte of the last block. The stored copy must have 6 in the first block
            // and 3 in the last.
            blocks[1] = 6;
            blocks[size - 15] = 3;
            const uint32_t address = VxaSPU2MemGetAddress(beep->words[kVxaWaveStorage]);
            EXPECT_EQ(vxa_ee_test::Download(address, size), blocks);

            VxaObj* sound = VxaSoundVoiceCreate();
            ASSERT_NE(sound, nullptr);
            VxaSoundVoiceSetWave(sound, beep);
            VxaSoundVoiceSetVolume(sound, 1.0f);
            VxaSoundVoiceSetPan(sound, 0.0f);
            VxaSoundVoicePlay(sound, 1);

            const VxaEEOutputData* o = VxaEEOutputCurrent();
            ASSERT_NE(o, nullptr);
            std::vector<uint32_t> states;
            // Unknown until the first update picks a hardware voice, then kept, so the voice can
            // still be followed once the sound has ended. Its index in the state's array finds the
            // same voice in the sent frame.
            const VxaVoiceSPU2Status* record = nullptr;
            // Ten more updates run once the sound has ended, so that the states sent after playing
            // are seen too. The limit of 120 frames ends the loop if the sound never stops.
            int after = 0;
            for (int frame = 0; frame < 120 && after < 10; ++frame) {
                const uint32_t sent = VxaEEOutputFrameCount();
                VxaCoreUpdate();
                if (!record) {
                    const VxaSoundVoice* v = VxaSoundVoiceOf(sound);
                    ASSERT_NE(v->hardware, nullptr) << "a hardware voice at the first update";
                    record = VxaEEVoiceOf(v->hardware->obj)->record;
                }
                const auto n = size_t(record - o->state.voices);
                // An update need not send a frame; a state is noted only if the frame count moved.
                if (VxaEEOutputFrameCount() != sent) {
                    states.push_back(o->sent.voices[n].state);
                    if (states.size() == 1) keyOn = size_t(ps2::spu2::SampleCount() - opened);
                }
                // Waits, for at most 60 vblanks, until the status carries the latest frame's
                // number, so the next update works from an answer to this one.
                for (int i = 0; i < 60 && o->status.sequence != VxaEEOutputFrameCount(); ++i) WaitVblank();
                if (!VxaSoundVoiceIsPlaying(sound)) ++after;
            }
            // Ends the recording before the teardown, so the file can be read below.
            ps2::spu2::SetWavOutput(nullptr);
            EXPECT_FALSE(VxaSoundVoiceIsPlaying(sound));
            // Start asked, playing, then stopped (and idle after that).
            std::vector<uint32_t> changes;
            for (uint32_t s : states)
                if (changes.empty() || changes.back() != s) changes.push_back(s);
            ASSERT_GE(changes.size(), 3u);
            EXPECT_EQ(
                std::vector<uint32_t>(changes.begin(), changes.begin() + 3),
                (std::vector<uint32_t>{kVxaVoiceStartState, kVxaVoicePlayingState, kVxaVoiceStoppedState}));
            for (size_t i = 3; i < changes.size(); ++i) EXPECT_EQ(changes[i], kVxaVoiceFreeState);

            // Users go before what they use: the sound before its wave's dictionary, the pool's
            // pointers before the handles, the voices before their output, and the output before
            // the listener it was given.
            VxaSoundVoiceDestroy(sound);
            SetVoicePool(nullptr, nullptr, 0);
            VxaWaveDictDestroy(dict);
            for (VxaObjHandle* h : hardware) VxaObjHandleRelease(h, nullptr);
            VxaObjHandleRelease(output, nullptr);
            VxaListenerDestroy(listener);
            VxaEEClassesUnregister();
            VxaCoreClose();
            EXPECT_EQ(vxa_ee_test::Counting::live, 0) << "blocks left";
        }),
        0);

    ps2::testing::Wav w;
    ASSERT_TRUE(ps2::testing::ReadWav(wav, &w));
    ASSERT_EQ(w.channels, 2);
    ASSERT_EQ(w.rate, kRate);
    size_t first = 0, last = 0;
    bool any = false;
    for (size_t i = 0; i < w.Frames(); ++i) {
        const int left = w.samples[i * 2], right = w.samples[i * 2 + 1];
        ASSERT_LE(std::abs(left - right), 2) << "centred: the same on both sides, frame " << i;
        // Samples within 200 of zero count as silence. Only the outermost louder ones set the
        // bounds, so the tone's own zero crossings do not split it.
        if (std::abs(left) > 200) {
            if (!any) first = i;
            last = i;
            any = true;
        }
    }
    ASSERT_TRUE(any) << "the beep is heard";
    EXPECT_GE(first, keyOn) << "silent before the frame that starts it";
    EXPECT_LE(first, keyOn + kFrame);
    EXPECT_NEAR(double(last - first + 1), kRate / 2.0, double(kFrame)) << "0.5 s";
    int crossings = 0;
    // Leaves out 480 samples, ten cycles, at each end to stay clear of the edges. Some 23040
    // remain, with one upward crossing per 48 samples: 480 * 48000 / 23040 = 1000. One crossing
    // more or less moves the result by about 2 Hz, within the 10 allowed.
    const size_t from = first + 480, to = last - 480;
    for (size_t i = from + 1; i < to; ++i)
        if (w.samples[(i - 1) * 2] < 0 && w.samples[i * 2] >= 0) ++crossings;
    EXPECT_NEAR(crossings * double(kRate) / double(to - from), 1000.0, 10.0);
    for (size_t i = last + 1; i < w.Frames(); ++i) ASSERT_LE(std::abs(w.samples[i * 2]), 200) << i;
}

}  // namespace

}  // namespace vxa_sound_ee_test
