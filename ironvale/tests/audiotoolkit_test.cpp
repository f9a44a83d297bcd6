// The game's sound manager on VXA: plays and their handles, volumes and
// ranges, fades, pause and resume, and how sounds are found.
#include <gtest/gtest.h>

#include <string>

#include "audiotoolkit.h"
#include "mkwavedict.h"
#include "plcore/vxstream.h"
#include "ps2/testing.h"
#include "vxa_core_ee.h"
#include "vxa_ironvale_disc.h"
#include "vxa_output_ee.h"
#include "vxa_soundvoice_ee.h"
#include "vxa_spu2mem_ee.h"
#include "vxa_voice_ee.h"
#include "vxa_wave_ee.h"
#include "vxa_wavedict_ee.h"

namespace {

namespace atm = AudioToolkitManager;
using namespace ee;
using ps2::testing::RunOnEE;
using ps2::testing::WaitVblank;

// A dictionary of tones written by mkwavedict, read into SPU2 memory.
VxaWaveDict* Dictionary(const std::vector<mkwavedict::Wave>& waves) {
    mkwavedict::Dictionary d;
    d.name = "sounds";
    d.waves = waves;
    static std::vector<mkwavedict::Bytes> kept;
    kept.emplace_back();
    std::string why;
    EXPECT_TRUE(mkwavedict::Write(d, &kept.back(), &why)) << why;
    VxStream in{};
    in.type = vxSTREAMMEMORY;
    in.access = vxSTREAMREAD;
    in.memory = {12, uint32_t(kept.back().size()), kept.back().data()};
    return VxaWaveDictStreamRead(nullptr, &in, VxaObjGetTopLevelObject(), VxaSPU2WaveStorage(), nullptr, 0);
}

// Audio frames until the IOP has answered the last one.
void Frames(int n) {
    for (int f = 0; f < n; ++f) {
        VxaCoreUpdate();
        const VxaEEOutputData* o = VxaEEOutputCurrent();
        for (int i = 0; i < 60 && o->status.sequence != VxaEEOutputFrameCount(); ++i) WaitVblank();
    }
}

class AudioToolkit : public vxa_disc::IronvaleDisc {
protected:
    // The sound system open on VXA with two dictionaries: slot 0 "tick",
    // "tock", slot 1 "beep" (one second at 22,050 Hz) and "loop".
    static void Open() {
        RebootIop();
        LoadVxa();
        ASSERT_EQ(atm::OpenSoundSystem(), 1);
        atm::AddWaveDictionary(Dictionary(
            {mkwavedict::Tone("tick", 2000, 0.05, 22050), mkwavedict::Tone("tock", 1500, 0.05, 22050)}));
        atm::AddWaveDictionary(Dictionary(
            {mkwavedict::Tone("beep", 1000, 1.0, 22050), mkwavedict::Tone("loop", 500, 0.5, 22050)}));
    }
    static void Close() {
        for (int slot = 0; slot < kAudioDictionaries; ++slot)
            if (VxaWaveDict* d = atm::GetWaveDictionary(slot)) atm::RemoveWaveDictionary(d);
        atm::CloseSoundSystem();
    }
};

TEST_F(AudioToolkit, PlaysTakeSlotsAndIdsAndReachTheHardware) {
    ASSERT_EQ(RunOnEE([] {
                  Open();
                  SoundHandle* h = atm::PlaySoundByName("beep", nullptr, 0, 1.0f);
                  ASSERT_NE(h, nullptr);
                  EXPECT_EQ(h->id, 1024);
                  Frames(1);
                  const VxaSoundVoice* v = VxaSoundVoiceOf(atm::GetSoundVoice(0));
                  ASSERT_NE(v->hardware, nullptr);
                  const VxaVoiceSPU2Status& r = *VxaEEVoiceOf(v->hardware->obj)->record;
                  const VxaEEOutputData* o = VxaEEOutputCurrent();
                  const VxaVoiceSPU2Status& sent = o->sent.voices[&r - o->state.voices];
                  EXPECT_EQ(sent.state, kVxaVoiceStartState);
                  EXPECT_EQ(sent.start,
                            VxaSPU2MemGetAddress(atm::FindWaveByName("beep")->words[kVxaWaveStorage]));
                  // The wave plays at its own rate (the tool stores it resampled).
                  EXPECT_EQ(sent.frequency, uint32_t(v->frequency));
                  EXPECT_GT(sent.frequency, 0u);

                  // Sixty sounds at once, no more.
                  for (int i = 1; i < kAudioSoundVoices; ++i)
                      ASSERT_NE(atm::PlaySoundByName("loop", nullptr, 1, 1.0f), nullptr) << i;
                  atm::SetNextSoundRange(5, 50);
                  EXPECT_EQ(atm::PlaySoundByName("tick", nullptr, 0, 1.0f), nullptr);
                  // A copy of slot 0's handle, then the sound ends and the slot is played again.
                  const SoundHandle old = *h;
                  for (int i = 0; i < 200 && VxaSoundVoiceIsPlaying(atm::GetSoundVoice(0)); ++i) Frames(1);
                  ASSERT_FALSE(VxaSoundVoiceIsPlaying(atm::GetSoundVoice(0)));
                  SoundHandle* again = atm::PlaySoundByName("tick", nullptr, 0, 1.0f);
                  ASSERT_EQ(again, h);
                  EXPECT_EQ(again->id, old.id + 1024 * 60);
                  // The range set before the failed play served this one only.
                  EXPECT_EQ(VxaSoundVoiceOf(atm::GetSoundVoice(0))->nearDistance, 5.0f);
                  EXPECT_EQ(VxaSoundVoiceOf(atm::GetSoundVoice(0))->farDistance, 50.0f);
                  atm::StopSound(again);
                  EXPECT_NE(atm::PlaySoundByName("tick", nullptr, 0, 1.0f), nullptr);
                  EXPECT_EQ(VxaSoundVoiceOf(atm::GetSoundVoice(0))->farDistance, 10000.0f);
                  // The stale copy names the old sound: the new one plays on.
                  atm::StopSound(&old);
                  EXPECT_TRUE(VxaSoundVoiceIsPlaying(atm::GetSoundVoice(0)));
                  atm::StopAllSounds();
                  Frames(1);
                  Close();
              }),
              0);
}

TEST_F(AudioToolkit, VolumesFadesPauseAndIndices) {
    ASSERT_EQ(
        RunOnEE([] {
            Open();
            struct Case {
                float scale, volume, start;
            };
            for (const Case c : {Case{1.0f, 2.0f, 1.0f}, Case{0.5f, 1.5f, 0.75f}, Case{1.0f, -0.5f, -0.5f}}) {
                atm::SetSoundVolumeScale(c.scale);
                SoundHandle* h = atm::PlaySoundByName("beep", nullptr, 0, c.volume);
                ASSERT_NE(h, nullptr);
                EXPECT_EQ(h->startVolume, c.start) << c.scale << " " << c.volume;
                atm::StopSound(h);
            }
            atm::SetSoundVolumeScale(1.0f);

            // Fade all at once, then back a step a frame.
            SoundHandle* loud = atm::PlaySoundByName("loop", nullptr, 1, 1.0f);
            SoundHandle* soft = atm::PlaySoundByName("loop", nullptr, 1, 0.1f);
            EXPECT_EQ(atm::FadeAllSounds(0.2f, 1.0f), 1);
            EXPECT_EQ(VxaSoundVoiceOf(atm::GetSoundVoice(loud->id & 1023))->volume, 0.2f);
            EXPECT_EQ(VxaSoundVoiceOf(atm::GetSoundVoice(soft->id & 1023))->volume, 0.2f);
            int calls = 0;
            while (!atm::RestoreAllSoundVolumes(0.05f) && calls < 100) ++calls;
            EXPECT_GE(calls, 14);
            EXPECT_LE(calls, 16);
            EXPECT_EQ(VxaSoundVoiceOf(atm::GetSoundVoice(soft->id & 1023))->volume, 0.1f);

            // A pause ends a one-shot and holds a loop where it was.
            SoundHandle* once = atm::PlaySoundByName("beep", nullptr, 0, 1.0f);
            const int onceSlot = once->id & 1023, loopSlot = loud->id & 1023;
            Frames(20);
            atm::PauseAllSounds();
            EXPECT_EQ(atm::GetSoundHandle(onceSlot)->id, -1);
            EXPECT_EQ(atm::GetSoundHandle(loopSlot)->paused, 1u);
            const uint32_t kept = VxaSoundVoiceOf(atm::GetSoundVoice(loopSlot))->playPosition;
            EXPECT_GT(kept, 0u);
            EXPECT_FALSE(VxaSoundVoiceIsPlaying(atm::GetSoundVoice(loopSlot)));
            EXPECT_NE(atm::FindFreeSoundVoice(), loopSlot) << "a held loop keeps its slot";
            atm::ResumeAllSounds();
            EXPECT_TRUE(VxaSoundVoiceIsPlaying(atm::GetSoundVoice(loopSlot)));
            EXPECT_EQ(atm::GetSoundHandle(loopSlot)->paused, 0u);
            atm::StopAllSounds();

            // An index names a wave in the dictionary it was found in.
            const int32_t beep = atm::FindSoundByName("beep");
            EXPECT_EQ(atm::FindWaveByIndex(beep), atm::FindWaveByName("beep"));
            EXPECT_EQ(atm::FindWaveByIndex(atm::FindSoundByName("tock")), atm::FindWaveByName("tock"));
            EXPECT_EQ(atm::FindSoundByName(""), -1);
            EXPECT_EQ(atm::FindSoundByName("none"), -1);
            EXPECT_EQ(atm::FindWaveByIndex(-1), nullptr);
            Frames(1);
            Close();
        }),
        0);
}

}  // namespace
