// "SoundMicrophone" and "TriggeredSound" from level packets, over the sound
// system open on VXA.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audiotoolkit.h"
#include "classfactory.h"
#include "MG/hooks/hooks.h"
#include "event/gevent.h"
#include "mklevel.h"
#include "mkwavedict.h"
#include "plcore/vxengine.h"
#include "plcore/vxstream.h"
#include "ps2/testing.h"
#include "soundapi.h"
#include "soundproperty.h"
#include "vxa_core_ee.h"
#include "vxa_ironvale_disc.h"
#include "vxa_listener_ee.h"
#include "vxa_soundvoice_ee.h"
#include "vxa_wave_ee.h"
#include "vexilresource.h"
#include "vxa_wavedict_ee.h"
#include "vxsmsg.h"
#include "vxssystem.h"

namespace soundapi_test {
namespace {

namespace atm = AudioToolkitManager;
using namespace ee;
using ps2::testing::RunOnEE;

// Attribute values travel as raw 32-bit words, so the float's bit pattern is copied unchanged
// instead of its value being converted: 2.0f becomes the word 0x40000000, not 2. memcpy does this
// without breaking the aliasing rules.
mklevel::Bytes Real(float v) {
    uint32_t w;
    std::memcpy(&w, &v, sizeof w);
    return mklevel::Packet::Le32(w);
}

// Builds the packet and lets the class factory make the handler it names, the way level data does.
// The packet bytes die on return, so whatever the handler needs later it must have taken during
// Create. The caller owns the result and deletes it before Close.
VXS::CAttributeHandler* Make(const char* name, const mklevel::Packet& p) {
    const mklevel::Bytes bytes = p.Build();
    return VXS::CClassFactory::Create(name, *reinterpret_cast<const VXS::CAttributePacket*>(bytes.data()));
}

// Counts voices that sound, not handles. The two can differ: after a level clean-up a handle still
// has its id while its voice is silent.
int Playing() {
    int n = 0;
    for (int i = 0; i < kAudioSoundVoices; ++i) n += VxaSoundVoiceIsPlaying(atm::GetSoundVoice(i)) ? 1 : 0;
    return n;
}

// Open and Close are static because the test bodies run inside captureless lambdas handed to
// RunOnEE, where there is no fixture object to call them on. Each body calls both itself. A failed
// ASSERT inside Open returns from Open alone, and the body then carries on with a half-opened
// system.
class SoundBehaviours : public vxa_disc::IronvaleDisc {
protected:
    // The engine, the messages and the sound system with "beep" and "loop".
    static void Open() {
        RebootIop();
        LoadVxa();
        ASSERT_TRUE(VxEngineInit(nullptr, 0, 0));
        OpenSystemMessages();
        ASSERT_EQ(atm::OpenSoundSystem(), 1);
        mkwavedict::Dictionary d;
        d.name = "sounds";
        d.waves = {mkwavedict::Tone("beep", 1000, 0.5, 22050), mkwavedict::Tone("loop", 500, 0.5, 22050)};
        // Static, so the bytes outlive Open and nothing read from the stream can be left pointing
        // at a dead buffer. Each Open writes them again.
        static mkwavedict::Bytes bytes;
        std::string why;
        ASSERT_TRUE(mkwavedict::Write(d, &bytes, &why)) << why;
        VxStream in{};
        in.type = vxSTREAMMEMORY;
        in.access = vxSTREAMREAD;
        // The dictionary reader is called directly here and the stream starts at 12. The audio
        // resource test, which goes through handler.Load, starts at 0 instead.
        in.memory = {12, uint32_t(bytes.size()), bytes.data()};
        atm::AddWaveDictionary(
            VxaWaveDictStreamRead(nullptr, &in, VxaObjGetTopLevelObject(), VxaSPU2WaveStorage(), nullptr, 0));
        // The tests count on this dictionary being in slot 0: Close removes it from there, and the
        // next one added lands in slot 1.
        ASSERT_NE(atm::GetWaveDictionary(0), nullptr);
    }
    static void Close() {
        // Sounds stop first, so no voice is still playing a wave when its dictionary is removed,
        // and the dictionary goes while the sound system is still open.
        atm::StopAllSounds();
        atm::RemoveWaveDictionary(atm::GetWaveDictionary(0));
        atm::CloseSoundSystem();
        ClearGameEvents();
        CloseSystemMessages();  // and the event system, with what the opening made
        VxEngineTerm();
        ResetGameEvents();
        // The table outlives a single test, so distances set on an entry, such as 3 and 30 on
        // entry 2, would otherwise carry over into the next one.
        DestroySoundPropertyTable();
    }
};

TEST_F(SoundBehaviours, MicrophoneSettingsReachListenerAndOutputAndAPauseHoldsLoops) {
    ASSERT_EQ(RunOnEE([] {
                  Open();
                  // Command 3 must arrive at the listener as doppler 2.0. Command 5 carries 0.25,
                  // yet the rolloff is expected to be 1.0 in both the handler and the listener, so
                  // that value is not taken over as given.
                  auto* mic = static_cast<VXS::Sound::SoundMicrophone*>(
                      Make("SoundMicrophone", mklevel::Packet()
                                                  .Create("SoundMicrophone")
                                                  .Scope("SoundMicrophone")
                                                  .Word(1, 0x1234)
                                                  .String(0, "CameraMoved")
                                                  .Command(3, Real(2.0f))
                                                  .Command(5, Real(0.25f))));
                  ASSERT_NE(mic, nullptr);
                  EXPECT_EQ(mic->GetLinkPriority(mic->cameraMessage), 0x1234);
                  // Reads the listener's own data behind the toolkit object, to see what reached
                  // the output and not just what the handler stored.
                  const auto* l = static_cast<const VxaListener*>(atm::GetSoundListener()->data);
                  EXPECT_EQ(l->doppler, 2.0f);
                  EXPECT_EQ(mic->rolloffFactor, 1.0f);
                  EXPECT_EQ(l->rolloff, 1.0f);

                  SoundHandle* loop = atm::PlaySoundByName("loop", nullptr, 1, 1.0f);
                  SoundHandle* once = atm::PlaySoundByName("beep", nullptr, 0, 1.0f);
                  ASSERT_NE(loop, nullptr);
                  ASSERT_NE(once, nullptr);
                  // Pausing treats the two sounds differently: the one-shot is ended, its id going
                  // to -1, while the loop keeps its handle and is marked paused. Both voices fall
                  // silent, so the count is 0.
                  VXS::SendMsg(VXS::CMsg(VXS::iMsgSetPausedMode));
                  EXPECT_EQ(once->id, -1);
                  EXPECT_EQ(loop->paused, 1u);
                  EXPECT_EQ(Playing(), 0);
                  // The held loop comes back but the ended one-shot does not, hence one voice and
                  // not two.
                  VXS::SendMsg(VXS::CMsg(VXS::iMsgSetRunningMode));
                  EXPECT_EQ(loop->paused, 0u);
                  EXPECT_EQ(Playing(), 1);
                  // The microphone is linked to messages, so it goes while the message system is
                  // still open.
                  delete mic;
                  Close();
              }),
              0);
}

TEST_F(SoundBehaviours, TriggeredSoundsPlayAtTheHeroWithPropertyTwoOrNotAtAll) {
    ASSERT_EQ(RunOnEE([] {
                  Open();
                  // Entry 2 gets distances unlike the defaults of 1e-5 and 10000, so finding 3 and
                  // 30 on the voice later proves that the sound took them from this entry.
                  VXS::Sound::CSoundProperty* p2 = GetSoundProperty(GetSoundPropertyTable(), 2);
                  p2->SetFar(30);
                  p2->SetNear(3);
                  const VxV3d hero{1, 2, 3};
                  atm::SetHeroPosition(&hero);
                  VXS::CAttributeHandler* beep = Make("TriggeredSound", mklevel::Packet()
                                                                            .Create("TriggeredSound")
                                                                            .Scope("TriggeredSound")
                                                                            .String(0, "Boom")
                                                                            .String(1, "beep"));
                  // An unknown wave name does not stop the handler from being made; it shows only
                  // when the event arrives.
                  VXS::CAttributeHandler* none = Make("TriggeredSound", mklevel::Packet()
                                                                            .Create("TriggeredSound")
                                                                            .Scope("TriggeredSound")
                                                                            .String(0, "Thud")
                                                                            .String(1, "nosuch"));
                  ASSERT_NE(beep, nullptr);
                  ASSERT_NE(none, nullptr);
                  // Sent before any sound has started, so a count of 0 can only mean that this
                  // event started nothing.
                  SendGameEvent(GameEventIdFromName("Thud"), nullptr);
                  EXPECT_EQ(Playing(), 0) << "a sound no dictionary holds plays nothing";
                  // With no position in the event, the sound is placed at the hero, {1, 2, 3}.
                  SendGameEvent(GameEventIdFromName("Boom"), nullptr);
                  ASSERT_EQ(Playing(), 1);
                  const VxaSoundVoice* v = VxaSoundVoiceOf(atm::GetSoundVoice(0));
                  EXPECT_EQ(v->nearDistance, 3.0f);
                  EXPECT_EQ(v->farDistance, 30.0f);
                  EXPECT_EQ(v->position.x, 1.0f);
                  EXPECT_EQ(v->position.z, 3.0f);
                  // With a position in the event, there.
                  const VxV3d at{7, 8, 9};
                  // The first sound still holds voice 0, so this one is looked up on voice 1. Its
                  // y must be 8 from the event's position, not the hero's 2.
                  SendGameEvent(GameEventIdFromName("Boom"), const_cast<VxV3d*>(&at));
                  EXPECT_EQ(VxaSoundVoiceOf(atm::GetSoundVoice(1))->position.y, 8.0f);
                  // hero is a local variable, so its address is withdrawn before the scope ends.
                  atm::SetHeroPosition(nullptr);
                  delete beep;
                  delete none;
                  Close();
              }),
              0);
}

// The framework's hooks: a level's clean-up stops every sound voice (the
// handles stay as they are), and the open after each level load changes
// nothing once the sound system is open.
TEST_F(SoundBehaviours, TheLevelsCleanUpStopsTheVoicesAndALaterOpenKeepsAll) {
    ASSERT_EQ(RunOnEE([] {
                  Open();
                  SoundHandle* loop = VXS::Sound::PlayByName("loop", nullptr, 1, 1.0f);
                  SoundHandle* once = VXS::Sound::PlayByName("beep", nullptr, 0, 1.0f);
                  ASSERT_NE(loop, nullptr);
                  ASSERT_NE(once, nullptr);
                  ASSERT_EQ(Playing(), 2);
                  Startup::MG::CleanUpLevel();
                  EXPECT_EQ(Playing(), 0);
                  // An id other than -1 therefore does not prove that a sound is playing. Pausing,
                  // by contrast, does reset the id of a one-shot.
                  EXPECT_NE(loop->id, -1) << "handles are not cleared";
                  ee::VxaWaveDict* kept = atm::GetWaveDictionary(0);
                  EXPECT_EQ(atm::OpenSoundSystem(), 1);
                  EXPECT_EQ(atm::GetWaveDictionary(0), kept);
                  // Finding the wave by name again shows that the dictionary is still usable after
                  // the second open, not merely still listed.
                  EXPECT_NE(atm::PlaySoundByName("beep", nullptr, 0, 1.0f), nullptr);
                  Close();
              }),
              0);
}

// The audio resource handler hands a level's wave dictionary to the sound
// system, whose sounds then play, and takes it back when the resource goes.
TEST_F(SoundBehaviours, TheAudioResourceHandlerAddsAndRemovesDictionaries) {
    ASSERT_EQ(RunOnEE([] {
                  Open();
                  mkwavedict::Dictionary d;
                  d.name = "level";
                  d.waves = {mkwavedict::Tone("alarm", 700, 0.5, 22050)};
                  // A separate object from the buffer of the same name in Open, so writing this
                  // dictionary leaves the fixture's bytes alone.
                  static mkwavedict::Bytes bytes;
                  std::string why;
                  ASSERT_TRUE(mkwavedict::Write(d, &bytes, &why)) << why;
                  VxStream in{};
                  in.type = vxSTREAMMEMORY;
                  in.access = vxSTREAMREAD;
                  in.memory = {0, uint32_t(bytes.size()), bytes.data()};
                  VXS::CAudioResource handler;
                  auto* dict = static_cast<ee::VxaWaveDict*>(
                      handler.Load("level", "vxaID_WAVEDICT", "", &in, uint32_t(bytes.size()), nullptr));
                  ASSERT_NE(dict, nullptr);
                  EXPECT_EQ(atm::GetWaveDictionarySlot(dict), 1) << "after the fixture's";
                  SoundHandle* alarm = atm::PlaySoundByName("alarm", nullptr, 0, 1.0f);
                  ASSERT_NE(alarm, nullptr);
                  EXPECT_EQ(Playing(), 1);
                  // Unloading has to empty the slot, make the name unknown and silence the sound.
                  // The alarm is the one sound started here, so a count of 0 shows that it was
                  // stopped.
                  EXPECT_TRUE(handler.UnLoad("vxaID_WAVEDICT", dict));
                  EXPECT_EQ(atm::GetWaveDictionary(1), nullptr);
                  EXPECT_EQ(atm::FindSoundByName("alarm"), -1);
                  EXPECT_EQ(Playing(), 0) << "its sounds stopped before it went";
                  EXPECT_NE(atm::PlaySoundByName("beep", nullptr, 0, 1.0f), nullptr) << "the others stay";
                  Close();
              }),
              0);
}

}  // namespace

}  // namespace soundapi_test
