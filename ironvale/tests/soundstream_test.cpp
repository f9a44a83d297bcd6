// "SoundStream" on the toolkit's stream players over VXA: the music starts
// once after the level loads, follows pause and resume and the volume
// message, moves to another player on attribute 7, and its stop waits for
// the IOP a bounded time and then runs its six updates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "MG/hooks/hooks.h"
#include "audiotoolkit.h"
#include "classfactory.h"
#include "mklevel.h"
#include "mkvxs.h"
#include "plcore/vxengine.h"
#include "ps2/addr.h"
#include "ps2/kernel.h"
#include "ps2/testing.h"
#include "soundstream.h"
#include "vxa_core_ee.h"
#include "vxa_iopstream_ee.h"
#include "vxa_ironvale_disc.h"
#include "vxsmsg.h"
#include "vxssystem.h"

namespace soundstream_test {
namespace {

namespace atm = AudioToolkitManager;
using namespace ee;
using ps2::testing::RunOnEE;
using ps2::testing::WaitVblank;
using VXS::Sound::SoundStream;

constexpr const char* kMusic = "cdrom0:\\AUDIO\\MUSIC.VXS;1";

mkvxs::Bytes Music() { return mkvxs::Write({mkvxs::VagTone(1)}); }

VxaEEIOPStreamData* Data(int player) {
    return static_cast<VxaEEIOPStreamData*>(atm::GetStreamPlayer(player)->data);
}
const VxaStreamStatusRecord* Status(int player) { return UNCACHED(&Data(player)->status); }

// An audio update, then the frames until the IOP has answered `player`'s image.
void Frame(int player = 0) {
    VxaCoreUpdate();
    for (int i = 0; i < 60 && Status(player)->sequence != Data(player)->image.sequence; ++i) WaitVblank();
    ASSERT_EQ(Status(player)->sequence, Data(player)->image.sequence) << "VXA answered the image";
}

// Frames until `player` reads `status`, four seconds at most; the status
// it reads then.
uint32_t FramesUntil(uint32_t status, int player = 0) {
    uint32_t now = 0;
    for (int i = 0; i < 240; ++i) {
        now = VxaEEIOPStreamGetStatus(atm::GetStreamPlayer(player));
        if (now == status) break;
        Frame(player);
    }
    return now;
}

SoundStream* Make(const mklevel::Packet& p) {
    const mklevel::Bytes bytes = p.Build();
    return static_cast<SoundStream*>(VXS::CClassFactory::Create(
        "SoundStream", *reinterpret_cast<const VXS::CAttributePacket*>(bytes.data())));
}

void Attributes(SoundStream* s, const mklevel::Packet& p) {
    const mklevel::Bytes bytes = p.Build();
    s->HandleAttributes(*reinterpret_cast<const VXS::CAttributePacket*>(bytes.data()));
}

mklevel::Packet Scope() { return mklevel::Packet().Create("SoundStream").Scope("SoundStream"); }

class MusicStream : public vxa_disc::IronvaleDisc {
protected:
    static void SetUpTestSuite() {
        MakeDisc();
        Write("IRONVL/IOPRP270.IMG", "image");
        Write("IRONVL/VXA.IRX", "PS2IRX VXA\n");
        Write("AUDIO/MUSIC.VXS", Music());
        MountDisc();
    }
    // The messages, and with `sound` the sound system open on VXA.
    static void Open(bool sound) {
        ASSERT_TRUE(VxEngineInit(nullptr, 0, 0));
        OpenSystemMessages();
        VXS::RegisterMsg(Startup::MG::AfterLevelLoad, "AfterLevelLoad", nullptr);
        if (!sound) return;
        RebootIop();
        LoadVxa();
        ASSERT_EQ(atm::OpenSoundSystem(), 1);
    }
    static void Close() {
        atm::CloseSoundSystem();
        VXS::UnRegisterMsg(Startup::MG::AfterLevelLoad);
        CloseSystemMessages();  // and the event system, with what the opening made
        VxEngineTerm();
    }
    static void AfterLevelLoad() { VXS::SendMsg(VXS::CMsg(Startup::MG::AfterLevelLoad)); }
};

TEST_F(MusicStream, StartsOnceAfterTheLevelLoadsFollowsPauseVolumeAndItsMessages) {
    ASSERT_EQ(
        RunOnEE([] {
            Open(true);
            float half = 0.5f;
            mklevel::Bytes halfWord(4);
            std::memcpy(halfWord.data(), &half, 4);
            SoundStream* music = Make(
                Scope().String(0, "MusicOn").String(1, "MusicOff").String(6, kMusic).Command(4, halfWord));
            ASSERT_NE(music, nullptr);
            EXPECT_EQ(SoundStream::Current(), music);
            EXPECT_STREQ(music->mediaName, kMusic);
            EXPECT_EQ(music->playing, 0);
            VxaEEIOPStreamData* s = Data(0);

            AfterLevelLoad();
            EXPECT_EQ(music->playing, 1);
            EXPECT_EQ(SoundStream::MediaSet(), 1);
            EXPECT_FALSE(music->IsLinked(Startup::MG::AfterLevelLoad));
            EXPECT_STREQ(s->image.name, kMusic);
            EXPECT_EQ(s->image.media.further, 8u);
            EXPECT_EQ(s->image.command.playState, uint32_t(kVxaEEStreamPlay));
            EXPECT_EQ(s->image.command.loop, 1u) << "the music repeats";
            EXPECT_TRUE(s->image.command.flags & kVxaCmdNewMedia);
            ASSERT_EQ(FramesUntil(kVxaEEStreamPlaying), uint32_t(kVxaEEStreamPlaying));
            Frame();  // the IOP's full answer: the gain elements
            const uint32_t elements = UNCACHED(&s->iop)->gainCount;
            ASSERT_GT(elements, 0u);
            // The level's volume, given before the media was open, reaches the media's channels.
            EXPECT_EQ(music->volume, 0.5f);
            for (uint32_t i = 0; i < elements; ++i) EXPECT_EQ(s->image.gains[i].gain, 0x800000u) << i;

            // A second level load leaves the music alone.
            const uint32_t updates = VxaCoreGetUpdateCount();
            AfterLevelLoad();
            EXPECT_EQ(VxaCoreGetUpdateCount(), updates);
            EXPECT_EQ(s->image.command.flags, 0u);
            EXPECT_EQ(music->playing, 1);

            // The volume message: every channel's gain.
            VXS::CEventId setMusicVol;
            VXS::RegisterMsg(setMusicVol, "SetMusicVol", nullptr);
            const float quarter = 0.25f;
            VXS::SendMsg(VXS::CMsg(setMusicVol, ToAddr(&quarter)));
            EXPECT_EQ(music->volume, 0.25f);
            EXPECT_TRUE(s->image.command.flags & kVxaCmdGains);
            for (uint32_t i = 0; i < elements; ++i) {
                EXPECT_EQ(s->image.gains[i].gain, 0x400000u) << i;
                EXPECT_TRUE(s->image.gains[i].subStream & kVxaGainChanged) << i;
            }
            VXS::SendMsg(VXS::CMsg(setMusicVol, 0));  // no value: nothing
            EXPECT_EQ(music->volume, 0.25f);
            Frame();

            // Pause and resume reach the player while it plays.
            VXS::SendMsg(VXS::CMsg(VXS::iMsgSetPausedMode));
            EXPECT_EQ(s->image.command.playState, uint32_t(kVxaEEStreamPause));
            EXPECT_TRUE(s->image.command.flags & kVxaCmdPlayState);
            Frame();
            EXPECT_EQ(s->send.command.playState, uint32_t(kVxaEEStreamPause));
            VXS::SendMsg(VXS::CMsg(VXS::iMsgSetRunningMode));
            EXPECT_EQ(s->image.command.playState, uint32_t(kVxaEEStreamPlay));
            Frame();
            EXPECT_EQ(s->send.command.playState, uint32_t(kVxaEEStreamPlay));

            // The level's stop message waits for the player to stop.
            VXS::CEventId off, on;
            VXS::RegisterMsg(off, "MusicOff", nullptr);
            VXS::RegisterMsg(on, "MusicOn", nullptr);
            VXS::SendMsg(VXS::CMsg(off));
            EXPECT_EQ(music->playing, 0);
            EXPECT_EQ(VxaEEIOPStreamGetStatus(atm::GetStreamPlayer(0)), uint32_t(kVxaEEStreamStopped));
            // Paused while stopped: nothing is sent.
            VXS::SendMsg(VXS::CMsg(VXS::iMsgSetPausedMode));
            EXPECT_EQ(s->image.command.flags, 0u);
            VXS::SendMsg(VXS::CMsg(VXS::iMsgSetRunningMode));
            VXS::SendMsg(VXS::CMsg(on));
            EXPECT_EQ(music->playing, 1);
            EXPECT_EQ(s->image.command.playState, uint32_t(kVxaEEStreamPlay));
            ASSERT_EQ(FramesUntil(kVxaEEStreamPlaying), uint32_t(kVxaEEStreamPlaying));

            delete music;
            EXPECT_EQ(SoundStream::Current(), nullptr);
            EXPECT_EQ(SoundStream::MediaSet(), 0);
            EXPECT_EQ(VxaEEIOPStreamGetStatus(atm::GetStreamPlayer(0)), uint32_t(kVxaEEStreamStopped));
            VXS::UnRegisterMsg(setMusicVol);
            VXS::UnRegisterMsg(off);
            VXS::UnRegisterMsg(on);
            Close();
        }),
        0);
}

TEST_F(MusicStream, AnotherPlayerStopsTheOldOneFirstAndEveryStopRunsSixUpdates) {
    ASSERT_EQ(RunOnEE([] {
                  Open(true);
                  SoundStream* music = Make(Scope().String(6, kMusic));
                  ASSERT_NE(music, nullptr);
                  AfterLevelLoad();
                  ASSERT_EQ(FramesUntil(kVxaEEStreamPlaying), uint32_t(kVxaEEStreamPlaying));

                  Attributes(music, Scope().Word(7, 3));
                  EXPECT_EQ(music->player, 3);
                  EXPECT_EQ(music->playing, 0);
                  EXPECT_EQ(VxaEEIOPStreamGetStatus(atm::GetStreamPlayer(0)), uint32_t(kVxaEEStreamStopped))
                      << "player 0 stopped before the change";

                  // Every later operation is on player 3; player 0 is left as it was.
                  music->OpenMedia(kMusic);
                  music->StartStream();
                  EXPECT_STREQ(Data(3)->image.name, kMusic);
                  EXPECT_EQ(Data(3)->image.command.playState, uint32_t(kVxaEEStreamPlay));
                  EXPECT_EQ(Data(0)->image.command.flags, 0u);
                  ASSERT_EQ(FramesUntil(kVxaEEStreamPlaying, 3), uint32_t(kVxaEEStreamPlaying));

                  // A stop, and a stop of a stopped stream: six updates each after the wait.
                  music->StopStream();
                  EXPECT_EQ(VxaEEIOPStreamGetStatus(atm::GetStreamPlayer(3)), uint32_t(kVxaEEStreamStopped));
                  uint32_t before = VxaCoreGetUpdateCount();
                  music->StopStream();
                  EXPECT_EQ(VxaCoreGetUpdateCount(), before + 6);

                  // An IOP that never reports the stop holds the game half a
                  // second at most: the status block says playing, and the
                  // proxy waits for an answer to a stamp it never sent.
                  music->StartStream();
                  Frame(3);
                  VxaStreamStatusRecord* status = UNCACHED(&Data(3)->status);
                  const uint32_t answered = status->sequence, was = status->status;
                  status->sequence = Data(3)->image.sequence + 1000;
                  status->status = kVxaEEStreamPlaying;
                  before = VxaCoreGetUpdateCount();
                  const uint32_t start = GetCop0Count();
                  music->StopStream();
                  const uint32_t waited = GetCop0Count() - start;
                  EXPECT_GE(waited, SoundStream::kStopWaitCycles);
                  EXPECT_LT(waited, SoundStream::kStopWaitCycles + 294912000u / 10);
                  EXPECT_GT(VxaCoreGetUpdateCount(), before + 6);
                  status->sequence = answered;
                  status->status = was;
                  Frame(3);

                  delete music;
                  Close();
              }),
              0);
}

// Names come from level data: each must end inside its command and fit its
// field with the terminator; a longer one is refused, the old name kept.
TEST_F(MusicStream, NamesLongerThanTheirFieldsAreRefused) {
    ASSERT_EQ(RunOnEE([] {
                  Open(false);
                  const std::string fits(99, 'A'), tooLong(100, 'B');
                  SoundStream* music = Make(Scope().String(6, fits).String(14, "one").String(19, "six"));
                  ASSERT_NE(music, nullptr);
                  EXPECT_EQ(std::string(music->mediaName), fits);
                  EXPECT_STREQ(music->furtherNames[0], "one");
                  EXPECT_STREQ(music->furtherNames[5], "six");
                  Attributes(music, Scope().String(6, tooLong).String(15, tooLong));
                  EXPECT_EQ(std::string(music->mediaName), fits);
                  EXPECT_STREQ(music->furtherNames[1], "");
                  // Without its terminator inside the command.
                  Attributes(music, Scope().Command(6, {'M', 'U', 'S', 'I'}));
                  EXPECT_EQ(std::string(music->mediaName), fits);
                  // Start without media: nothing plays.
                  EXPECT_EQ(music->StartStream(), 0);
                  EXPECT_EQ(music->playing, 0);
                  delete music;
                  Close();
              }),
              0);
}

}  // namespace

}  // namespace soundstream_test
