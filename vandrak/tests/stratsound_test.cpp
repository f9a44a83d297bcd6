// A strat plays its sounds end to end: a strat WAD written by stratasm,
// carrying sound banks written by mkbank and their samples, is streamed into
// slot 3 with SPNDL and TVSND loaded; its script plays, stops and tests
// sounds through the sound commands while the test moves it about the
// camera strat, and the SPU2 output is read back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "MurlSoundBlock.h"
#include "Ps2/SndDriverPS2.h"
#include "Ps2/filecda.h"
#include "audio.h"
#include "gamedata.h"
#include "gamedir.h"
#include "kinds.h"
#include "main.h"
#include "mssnd.h"
#include "ps2/spu2.h"
#include "soundfixture.h"
#include "ps2/testing.h"
#include "ps2/testing/temp_dir.h"
#include "ps2/testing/wav.h"
#include "stratasm.h"
#include "stratfixture.h"
#include "stratmgr.h"
#include "streammanager.h"
#include "vandrak_disc.h"

namespace stratsound_test {
namespace {

using ps2::testing::RunOnEE;
using vandrak_test::VandrDisc;

// World word 0 takes a command from the test, the strat answers
// `mrl_SoundPlaying` of "hum" in word 1; word 100 holds the trigger name.
enum Command { kNone, kPlayTrigger, kStopTrigger, kPlay, kStop, kShot, kShotHalf };

const char kLevel[] = R"(heap 16384
bank humbank hum.bank
bank shotbank shot.bank
sounddata hum.spu
sounddata shot.spu
sound Hum humbank "hum"
sound Shot shotbank
type Camera frame 4
top:
  wait #1
  jmp top
type Hummer frame 8
top:
  ld r5, world[#0]
  st world[#0], #0
  mov r0, &Hum
  ld r1, world[#100]
  switch r5, #1, #6, idle, 1:ptrig, 2:strig, 3:play, 4:stop, 5:shot, 6:half
ptrig:
  proc SoundPlayTrigger, r0
  jmp idle
strig:
  proc SoundStopTrigger, r0
  jmp idle
play:
  proc SoundPlay1, r0
  jmp idle
stop:
  proc SoundStop, r0
  jmp idle
shot:
  mov r0, &Shot
  proc SoundPlay1, r0
  jmp idle
half:
  mov r0, &Shot
  fmov r1, #0.5
  proc SoundPlay2, r0
idle:
  mov r0, &Hum
  func r6, SoundPlaying, r0
  st world[#1], r6
  wait #1
  jmp top
spawn Camera at 0 0 0
spawn Hummer at 40 0 0
)";

using vandrak_test::Tone;
constexpr uint32_t kRate = vandrak_test::kToneRate;

mkbank::Bytes DataOf(const mkbank::Element& wave) {
    for (const mkbank::Element& c : wave.children)
        if (c.id == "data") return c.data;
    return {};
}

class StratSound : public VandrDisc {
protected:
    static void SetUpTestSuite() {
        // "hum": a looping control whose track plays its own 440 Hz wave.
        const mkbank::Element hum = mkbank::AdpcmWave("hum", Tone(1400), kRate, true);
        // The one-shot: 0.6 s of the tone after the loop's samples.
        mkbank::WaveSpec shot;
        shot.name = "shot";
        shot.format = mkbank::WaveFormat(0x0002, 1, kRate, 16, 4);
        shot.data = mssnd::EncodeAdpcm(Tone(13216), true);
        shot.strm = true;
        shot.playStart = uint32_t(DataOf(hum).size());
        shot.playLength = uint32_t(shot.data.size());
        ASSERT_EQ(shot.playStart % 16, 0u);

        const stratasm::Files files = {
            {"hum.bank", mkbank::Write(vandrak_test::HumControl(hum))},
            {"shot.bank", mkbank::Write(mkbank::Wave(shot))},
            {"hum.spu", DataOf(hum)},
            {"shot.spu", shot.data},
        };
        mkwad::WadContents c;
        std::string error;
        ASSERT_TRUE(stratasm::Assemble(kLevel, &c, &error, &files)) << error;
        ASSERT_EQ(c.sound.size(), shot.playStart + shot.data.size());
        const std::vector<u8> wad = mkwad::Build(c);
        mkwad::GameArchive a =
            mkwad::BuildGameArchive({{"wads", "snd.pss", std::string(wad.begin(), wad.end())}});
        MakeDisc();
        Write("VANDR/IOPRP243.IMG", "image");
        Write("VANDR/SPNDL.IRX", "PS2IRX SPNDL\n");
        Write("VANDR/TVSND.IRX", "PS2IRX TVSND\n");
        Write("VANDR/GAME.DIR", a.dir);
        Write("VANDR/GAME.WAD", a.wad);
        Write("ZZPAD.BIN", std::string(1 << 20, '\0'));
        MountDisc();
    }
};

uint64_t SampleNow() { return ps2::Now() / ps2::spu2::kTicksPerSample; }

// What the run recorded for the checks on the output.
struct Marks {
    uint64_t trigger, moveOut, play, listedOut, back, stop, shot, half, end;
    int playingOut, playingStopped;
    int listedCount;
} gMarks;

TEST_F(StratSound, AStratPlaysItsSoundsAtItsPlaceAboutTheCamera) {
    const ps2::testing::TempDir dir("stratsound");
    const std::string path = (dir / "out.wav").string();
    ps2::spu2::SetWavOutput(path.c_str());
    RunOnEE([] {
        Boot({"SPNDL", "TVSND"});
        StreamedStrats level;
        CStratMgr* mgr = level.Mgr();
        Ruvo::CSndDriver::RpcReset();
        CAudio* audio = CAudio::Instance();
        ASSERT_EQ(audio->Init(), 1);
        {
            CStreamManager sm(level.Heap(), &HubStreamServices());
            auto frame = [&] {
                mgr->Update();
                sm.Update();
                audio->Update(nullptr);
                ++GameData.mFrameCounter;
                ps2::testing::WaitVblank();
                VTimer = VTimer + 1;
            };
            auto frames = [&](int n) {
                for (int i = 0; i < n; ++i) frame();
            };
            sm.StreamStratWad(3, "snd");
            sm.StartWad(3, false);
            CStrat* camera = nullptr;
            for (int i = 0; i < 600 && !camera; ++i) {
                frame();
                camera = mgr->First();
            }
            ASSERT_NE(camera, nullptr);
            ASSERT_STREQ(camera->mType->Name(), "Camera");
            CStrat* hummer = camera->mNextStrat;
            ASSERT_NE(hummer, nullptr);
            mgr->mWorld[CStratMgr::kWCamera].u = Handle(camera);
            static const char kHum[] = "hum";
            mgr->mWorld[100].u = Handle(kHum);
            EXPECT_EQ(audio->LayerCount(3), 2);  // both banks in the slot's layer
            frames(4);
            auto command = [&](Command c) {
                mgr->mWorld[0].i = c;
                const uint64_t at = SampleNow();
                frame();
                return at;
            };
            auto moveTo = [&](float x) {
                hummer->mPos.pos.x = x;
                const uint64_t at = SampleNow();
                frame();
                return at;
            };

            // The looping control by its trigger, at 40 units; out at 60.
            gMarks.trigger = command(kPlayTrigger);
            ASSERT_NE(hummer->mSoundBlock, nullptr);
            EXPECT_NE(hummer->mSoundBlock->Emitter(), nullptr);
            EXPECT_EQ(mgr->mWorld[1].i, 1);                    // its voice plays from that frame on
            EXPECT_EQ(hummer->mSoundBlock->LoopedCount(), 0);  // a trigger is never listed
            frames(30);
            gMarks.moveOut = moveTo(60);
            EXPECT_EQ(hummer->mSoundBlock->Emitter(), nullptr);
            frames(30);
            moveTo(40);
            command(kStopTrigger);
            frames(30);

            // The same control played as a sound: listed, it stops at 60
            // units and starts again back at 40.
            gMarks.play = command(kPlay);
            frames(30);
            gMarks.listedOut = moveTo(60);
            frames(30);
            gMarks.playingOut = mgr->mWorld[1].i;
            gMarks.listedCount = hummer->mSoundBlock->LoopedCount();
            gMarks.back = moveTo(40);
            frames(30);
            gMarks.stop = command(kStop);
            frames(30);
            gMarks.playingStopped = mgr->mWorld[1].i;

            // The one-shot at full level, then at 0.5.
            gMarks.shot = command(kShot);
            frames(60);
            gMarks.half = command(kShotHalf);
            frames(60);
            gMarks.end = SampleNow();
            EXPECT_EQ(hummer->mSoundBlock->LoopedCount(), 0);

            sm.RemoveWad(3);
            frames(20);
            EXPECT_EQ(mgr->mLiveCount, 0);
            EXPECT_EQ(audio->LayerCount(3), 0);
            CFileCDA::Instance()->Shutdown();
        }
        audio->Shutdown();
    });
    ps2::spu2::SetWavOutput(nullptr);

    ps2::testing::Wav w;
    std::string why;
    ASSERT_TRUE(ps2::testing::ReadWav(path, &w, &why)) << why;
    ASSERT_GE(w.Frames(), gMarks.end);
    auto left = [&](uint64_t i) { return int(w.samples[2 * i]); };
    // The first sample from `from` whose level passes 500, or `to`.
    auto sounding = [&](uint64_t from, uint64_t to) {
        for (uint64_t i = from; i < to; ++i)
            if (std::abs(left(i)) > 500) return i;
        return to;
    };
    auto peak = [&](uint64_t from, uint64_t n) {
        int p = 0;
        for (uint64_t i = from; i < from + n; ++i) p = std::max(p, std::abs(left(i)));
        return p;
    };
    auto crossings = [&](uint64_t from, uint64_t n) {
        int c = 0;
        for (uint64_t i = from + 1; i < from + n; ++i) c += (left(i - 1) < 0) != (left(i) < 0);
        return c;
    };
    auto rms = [&](uint64_t from, uint64_t n) {
        double sum = 0;
        for (uint64_t i = from; i < from + n; ++i) sum += double(left(i)) * left(i);
        return std::sqrt(sum / double(n));
    };
    // A record batched in a frame sounds within that frame and one TVSND
    // tick. A wave plays from the frame of its command; a control's track
    // queues its play event a millisecond after the voice starts (its
    // ordinal), so that event goes out with the next frame. A stopped voice
    // fades out in its release.
    const uint64_t kFrame = 800, kTick = 960, kRelease = 2400;
    const uint64_t kWave = kFrame + kTick, kControl = 2 * kFrame + kTick;
    const int k440 = 2 * 440 * 9600 / 48000;  // crossings in 0.2 s

    SCOPED_TRACE("trigger");
    const uint64_t on = sounding(gMarks.trigger, gMarks.moveOut);
    EXPECT_LE(on, gMarks.trigger + kControl);
    EXPECT_NEAR(crossings(on + 4800, 9600), k440, 4);
    EXPECT_GT(peak(on + 4800, 9600), 10000);
    EXPECT_EQ(peak(gMarks.moveOut + kWave + kRelease, 9600), 0);  // stopped out of range

    SCOPED_TRACE("listed");
    EXPECT_LE(sounding(gMarks.play, gMarks.listedOut), gMarks.play + kControl);
    EXPECT_NEAR(crossings(gMarks.play + kControl + 4800, 9600), k440, 4);
    EXPECT_EQ(peak(gMarks.listedOut + kWave + kRelease, 9600), 0);
    EXPECT_EQ(gMarks.playingOut, 1);
    EXPECT_EQ(gMarks.listedCount, 1);
    EXPECT_LE(sounding(gMarks.back, gMarks.stop), gMarks.back + kControl);
    EXPECT_NEAR(crossings(gMarks.back + kControl + 4800, 9600), k440, 4);
    EXPECT_EQ(peak(gMarks.stop + kWave + kRelease, 9600), 0);
    EXPECT_EQ(gMarks.playingStopped, 0);

    SCOPED_TRACE("one-shot");
    EXPECT_LE(sounding(gMarks.shot, gMarks.half), gMarks.shot + kWave);
    EXPECT_LE(sounding(gMarks.half, gMarks.end), gMarks.half + kWave);
    const double full = rms(gMarks.shot + kWave + 4800, 9600);
    const double half = rms(gMarks.half + kWave + 4800, 9600);
    ASSERT_GT(full, 1000);
    EXPECT_NEAR(half / full, 0.5, 0.03);
    EXPECT_NEAR(crossings(gMarks.half + kWave + 4800, 9600), k440, 4);
    EXPECT_EQ(peak(gMarks.half - 4800, 4800), 0);  // the first had ended
}

}  // namespace

}  // namespace stratsound_test
