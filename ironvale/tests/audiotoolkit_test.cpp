// The game's sound manager on VXA: plays and their handles, volumes and
// ranges, fades, pause and resume, and how sounds are found.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audiotoolkit.h"
#include "mkvxs.h"
#include "mkwavedict.h"
#include "plcore/vxstream.h"
#include "ps2/spu2.h"
#include "ps2/testing.h"
#include "vxa_core_ee.h"
#include "vxa_iopstream_ee.h"
#include "vxa_objmodel_ee.h"
#include "vxa_ironvale_disc.h"
#include "vxa_output_ee.h"
#include "vxa_request_ee.h"
#include "vxa_soundvoice_ee.h"
#include "vxa_spu2mem_ee.h"
#include "vxa_voice_ee.h"
#include "vxa_wave_ee.h"
#include "vxa_wavedict_ee.h"

namespace audiotoolkit_test {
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
    d.platformRate = 22050;  // kept at the tones' own rate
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
    // The disc also holds a stereo VAG stream of a 440 Hz tone, 1 s.
    static void SetUpTestSuite() {
        MakeDisc();
        Write("IRONVL/IOPRP270.IMG", "image");
        Write("IRONVL/VXA.IRX", "PS2IRX VXA\n");
        Write("AUDIO/MUSIC.VXS", mkvxs::Write({mkvxs::VagTone(1)}));
        MountDisc();
    }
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
                  EXPECT_EQ(sent.frequency, 22050u) << "the wave's own rate";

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
                  ASSERT_NE(again, nullptr);
                  EXPECT_EQ(again->id & 1023, 0) << "slot 0 again";
                  EXPECT_EQ(again->id, old.id + 1024 * 60);
                  // The reference the first play gave still names the first
                  // sound: a late stop through it leaves the new one playing.
                  EXPECT_EQ(h->id, old.id);
                  atm::StopSound(h);
                  EXPECT_TRUE(VxaSoundVoiceIsPlaying(atm::GetSoundVoice(0)));
                  EXPECT_EQ(atm::GetSoundHandle(0), again);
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
            EXPECT_EQ(VxaSoundVoiceOf(atm::GetSoundVoice(loopSlot))->playPosition, kept)
                << "from where it was";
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

// The toolkit's 48 hardware voices and the IOP's streams share the SPU2's
// voices: a stream player started while the sound system is open gets the
// voices of idle hardware voices, plays, and gives them back when it ends.
TEST_F(AudioToolkit, AStreamPlayerBorrowsIdleHardwareVoicesAndGivesThemBack) {
    ASSERT_EQ(RunOnEE([] {
                  Open();
                  // Hardware voices the IOP holds.
                  auto lent = [] {
                      int n = 0;
                      for (uint32_t owner : _vxaEEVoiceTable) n += owner == kVxaEEVoiceIOP ? 1 : 0;
                      return n;
                  };
                  // A looping sound holds one hardware voice meanwhile.
                  SoundHandle* loop = atm::PlaySoundByName("loop", nullptr, 1, 1.0f);
                  ASSERT_NE(loop, nullptr);
                  Frames(1);
                  const VxaSoundVoice* sv = VxaSoundVoiceOf(atm::GetSoundVoice(loop->id & 1023));
                  ASSERT_NE(sv->hardware, nullptr);
                  VxaObj* held = sv->hardware->obj;
                  EXPECT_EQ(lent(), 0) << "every hardware voice is the EE's";

                  VxaObj* player = atm::GetStreamPlayer(0);
                  ASSERT_NE(player, nullptr);
                  const VxaEEStreamMedia media{
                      "cdrom0:\\AUDIO\\MUSIC.VXS;1", kVxaEEStreamMediaFile, 0, nullptr, nullptr, {}};
                  VxaEEIOPStreamSetMedia(player, &media);
                  VxaEEIOPStreamSetPlayState(player, kVxaEEStreamPlay);
                  uint32_t status = 0;
                  for (int i = 0; i < 200 && status != 6; ++i) {
                      Frames(1);
                      status = VxaEEIOPStreamGetStatus(player);
                  }
                  ASSERT_EQ(status, 6u) << "the stream plays";
                  EXPECT_EQ(lent(), 2) << "one voice a channel, lent by idle hardware voices";
                  std::vector<int> streamVoices;
                  for (int n = 0; n < kAudioHardwareVoices; ++n)
                      if (_vxaEEVoiceTable[n] == kVxaEEVoiceIOP) streamVoices.push_back(n);
                  EXPECT_FALSE(VxaEEVoiceIsLent(VxaEEVoiceOf(held))) << "a voice in use keeps its own";
                  EXPECT_TRUE(VxaSoundVoiceIsPlaying(atm::GetSoundVoice(loop->id & 1023)));
                  // Its position moves on.
                  VxaEEStreamPosTarget at{};
                  at.unit = kVxaEEStreamSamples;
                  for (int i = 0; i < 60 && at.value == 0; ++i) {
                      Frames(1);
                      VxaEEIOPStreamGetPosition(player, &at);
                  }
                  EXPECT_GT(at.value, 0u);
                  // Sounds still get the hardware voices that are left.
                  for (int i = 0; i < 10; ++i)
                      ASSERT_NE(atm::PlaySoundByName("tick", nullptr, 0, 1.0f), nullptr);
                  Frames(1);
                  int bound = 0;
                  for (int i = 0; i < kAudioSoundVoices; ++i)
                      bound += VxaSoundVoiceOf(atm::GetSoundVoice(i))->hardware ? 1 : 0;
                  EXPECT_EQ(bound, 11);

                  // The stream's end gives the voices back.
                  VxaEEIOPStreamSetMedia(player, nullptr);
                  for (int i = 0; i < 200 && lent() != 0; ++i) Frames(1);
                  EXPECT_EQ(lent(), 0);
                  // Back with the EE, they play its sounds as any other
                  // voice: at the sound's own rate, heard on both sides.
                  atm::StopAllSounds();
                  Frames(2);
                  for (int i = 0; i < kAudioHardwareVoices; ++i)
                      ASSERT_NE(atm::PlaySoundByName("beep", nullptr, 0, 1.0f), nullptr) << i;
                  Frames(3);
                  for (int n : streamVoices) {
                      const int core = n / 24, voice = n % 24;
                      EXPECT_EQ(ps2::spu2::GetVoiceParam(core, voice, ps2::spu2::VoiceParam::Pitch),
                                22050 * 4096 / 48000)
                          << n;
                      EXPECT_TRUE(ps2::spu2::GetSwitch(core, ps2::spu2::Switch::DryLeft) >> voice & 1) << n;
                      EXPECT_TRUE(ps2::spu2::GetSwitch(core, ps2::spu2::Switch::DryRight) >> voice & 1) << n;
                  }
                  atm::StopAllSounds();
                  Frames(1);
                  Close();
              }),
              0);
}

// The output is made from its definition's pool and reached through the
// output interface; a close gives it back and a new open makes it again.
TEST_F(AudioToolkit, TheOutputComesFromItsPoolThroughTheOutputInterface) {
    ASSERT_EQ(RunOnEE([] {
                  for (int open = 0; open < 2; ++open) {
                      SCOPED_TRACE(open);
                      RebootIop();
                      LoadVxa();
                      ASSERT_EQ(atm::OpenSoundSystem(), 1);
                      const VxaObjHandle* output = atm::GetSoundOutput();
                      ASSERT_NE(output, nullptr);
                      EXPECT_NE(output->obj->flags & kVxaObjFreeList, 0u);
                      EXPECT_EQ(output->obj->def, VxaEEOutputDef());
                      EXPECT_NE(VxaObjFindInstanceFlags(VxaEEOutputDef()) & kVxaObjFreeList, 0u);
                      ASSERT_NE(output->binding, nullptr);
                      EXPECT_EQ(output->binding->interfaceDef, VxaOutputInterface());
                      atm::CloseSoundSystem();
                  }
              }),
              0);
}

// Without VXA the output cannot open: the open fails, and keeps failing
// without trying again; nothing plays. A close lets a later open try anew.
TEST_F(AudioToolkit, AnOpenWithoutTheIopsOutputFailsAndKeepsFailing) {
    ASSERT_EQ(RunOnEE([] {
                  RebootIop();
                  EXPECT_EQ(atm::OpenSoundSystem(), 0);
                  EXPECT_FALSE(atm::IsOpen());
                  EXPECT_FALSE(VxaCoreIsOpen()) << "no core left open without an output";
                  EXPECT_EQ(atm::OpenSoundSystem(), 0) << "no second try";
                  EXPECT_EQ(atm::GetSoundOutput(), nullptr);
                  EXPECT_EQ(atm::GetStreamPlayer(0), nullptr);
                  EXPECT_EQ(atm::PlaySoundByName("beep", nullptr, 0, 1.0f), nullptr);
                  atm::StopAllSoundVoices();
                  atm::CloseSoundSystem();
                  LoadVxa();
                  EXPECT_EQ(atm::OpenSoundSystem(), 1);
                  atm::CloseSoundSystem();
              }),
              0);
}

}  // namespace

}  // namespace audiotoolkit_test
