// Strat sound blocks against TVSND: the looped list and the outer range of
// the camera strat, the shared entry pool, one-shot volumes, named triggers,
// the sound commands as scripts call them, and the exclusive-slot pause.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Common/SndEmitter.h"
#include "Common/SndEngine.h"
#include "Common/SndPlayer.h"
#include "Common/SndResource.h"
#include "Common/SndVoice.h"
#include "MurlSoundBlock.h"
#include "Ps2/SndDriverPS2.h"
#include "audio.h"
#include "kinds.h"
#include "main.h"
#include "soundfixture.h"
#include "ps2/addr.h"
#include "ps2/testing.h"
#include "stratfixture.h"
#include "vandrak_disc.h"

namespace soundblock_test {
namespace {

using namespace Ruvo;
using MathLib::Vec3f;
using ps2::testing::RunOnEE;

using vandrak_test::Tone;

// A bank loaded into layer 3 with its wave's samples in sound RAM; the
// loader's word for it and a sound naming that word sit in console memory.
struct Sounds {
    static constexpr int kMax = 8;
    std::vector<std::vector<uint8_t>> images;
    uint32_t words[kMax] = {};
    MurlSound sounds[kMax] = {};
    int count = 0;

    const MurlSound* Add(CAudio* audio, const mkbank::Element& bank, const char* name) {
        images.push_back(mkbank::Write(bank));
        ISndResource* r = audio->LoadFromMemory(images.back().data(), 3);
        EXPECT_NE(r, nullptr);
        if (!r) return nullptr;
        CSndWave* wave = dynamic_cast<CSndWave*>(r);
        if (auto* def = dynamic_cast<CSndCtrlParam*>(r)) wave = dynamic_cast<CSndWave*>(def->Dependency(0));
        const unsigned spu = audio->AllocSPUMemory(0, wave->GetDataLength());
        auto* driver = static_cast<CSndDriver*>(audio->System()->GetInterface(IID_ISndDriver, nullptr));
        EXPECT_EQ(driver->DownloadData(FromAddr<void>(spu), wave->GetDataStart(), wave->GetDataLength()), 1);
        EXPECT_TRUE(audio->PatchResource(r, spu, 3, 0, nullptr));
        words[count] = ToAddr(r);
        sounds[count] = MurlSound{ToAddr(&words[count]), name ? ToAddr(name) : 0};
        return &sounds[count++];
    }
    // Another sound naming the same resource.
    const MurlSound* Alias(const MurlSound* of) {
        sounds[count] = *of;
        return &sounds[count++];
    }
};

const char kHum[] = "hum";

class SoundBlock : public vandrak_test::VandrDisc {
public:
    static void StartTvsnd() {
        CSndDriver::RpcReset();
        Boot({"SPNDL", "TVSND"});
    }
};

// TVSND and the front end started, a strat world whose camera strat stands at
// the origin, and the test's banks: a looping wave, a one-shot, the "hum" control.
struct Scene {
    CAudio* audio = CAudio::Instance();
    StratWorld world;
    Sounds s;
    const MurlSound* loop = nullptr;
    const MurlSound* shot = nullptr;
    const MurlSound* hum = nullptr;

    explicit Scene(const std::string& types = "", const std::string& spawns = "") {
        SoundBlock::StartTvsnd();
        EXPECT_EQ(audio->Init(), 1);
        audio->SetMemoryLayer(3);
        loop = s.Add(audio, mkbank::AdpcmWave("loop", Tone(1400), vandrak_test::kToneRate, true), nullptr);
        shot =
            s.Add(audio, mkbank::AdpcmWave("shot", Tone(28 * 400), vandrak_test::kToneRate, false), nullptr);
        hum = s.Add(
            audio,
            vandrak_test::HumControl(mkbank::AdpcmWave("hum", Tone(1400), vandrak_test::kToneRate, true)),
            kHum);
        EXPECT_TRUE(world.Load("type Cam frame 4\n wait #1000\n" + types + "spawn Cam at 0 0 0\n" + spawns))
            << world.error;
        world.Start();
        world.World(CStratMgr::kWCamera).u = Handle(world.Find("Cam"));
    }
    ~Scene() {
        world.Mgr().RemoveStratsFromWad(world.Wad());
        audio->FreeSPUMemory(3);
        audio->Shutdown();
    }
    // Frames (up to 60) while `cond` holds; how many.
    template <class F>
    int FramesWhile(F&& cond) {
        int n = 0;
        for (; n < 60 && cond(); ++n) Frames(1);
        return n;
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) {
            world.Frame();
            audio->Update(nullptr);
            ps2::testing::WaitVblank();
            VTimer = VTimer + 1;
        }
    }
};

int Voices(const MurlSoundBlock& b) {
    if (!b.Emitter()) return 0;
    int n = 0;
    unsigned cursor = 0;
    ISndInterface* v = nullptr;
    while (b.Emitter()->Enumerate(IID_ISndVoice, &cursor, &v)) n += v != nullptr;
    return n;
}

TEST_F(SoundBlock, LoopingSoundsAreListedOnceAndFollowTheOuterRange) {
    RunOnEE([] {
        Scene sc;
        EXPECT_EQ(MurlSoundBlock::FreeEntries(), 256);
        {
            MurlSoundBlock b(Vec3f(60, 0, 0));
            EXPECT_EQ(b.InnerRange(), 5.0f);
            EXPECT_EQ(b.OuterRange(), 50.0f);
            // Out of range: listed (once), silent, and playing as far as scripts see.
            b.Play(sc.loop, 1.0f);
            b.Play(sc.loop, 1.0f);
            EXPECT_EQ(b.LoopedCount(), 1);
            EXPECT_EQ(b.Emitter(), nullptr);
            EXPECT_FALSE(b.Enabled());
            EXPECT_TRUE(b.IsPlaying(sc.loop));
            // Into range: it starts; played again it stays one voice.
            b.Update(1.0f / 60, Vec3f(40, 0, 0));
            ASSERT_NE(b.Emitter(), nullptr);
            EXPECT_EQ(Voices(b), 1);
            b.Play(sc.loop, 1.0f);
            EXPECT_EQ(Voices(b), 1);
            EXPECT_EQ(b.LoopedCount(), 1);
            EXPECT_NE(b.GetVoice(sc.loop), nullptr);
            EXPECT_FALSE(b.IsPlayingAnyNonLooping());
            // Exactly at the outer range counts as out of it.
            b.Update(1.0f / 60, Vec3f(50, 0, 0));
            EXPECT_EQ(b.Emitter(), nullptr);
            EXPECT_EQ(b.LoopedCount(), 1);
            EXPECT_TRUE(b.IsPlaying(sc.loop));
            // A frame that took no time gives no speed; a moving one does.
            b.Update(0.0f, Vec3f(40, 0, 0));
            ASSERT_NE(b.Emitter(), nullptr);
            EXPECT_EQ(b.Emitter()->Context()->velocity.x, 0.0f);
            EXPECT_EQ(Voices(b), 1);
            b.Update(0.5f, Vec3f(41, 0, 0));
            EXPECT_EQ(b.Emitter()->Context()->velocity.x, 2.0f);
            EXPECT_EQ(b.Emitter()->Context()->position.x, 41.0f);
            // Stopped, it is forgotten; stopped out of range too.
            b.Stop(sc.loop);
            EXPECT_EQ(b.LoopedCount(), 0);
            EXPECT_LE(sc.FramesWhile([&] { return b.IsPlaying(sc.loop); }), 10);
            b.Update(1.0f / 60, Vec3f(60, 0, 0));
            b.Play(sc.loop, 1.0f);
            b.Play(sc.s.Alias(sc.loop), 1.0f);
            EXPECT_EQ(b.LoopedCount(), 2);
            b.Stop(sc.loop);
            EXPECT_EQ(b.LoopedCount(), 1);
            EXPECT_EQ(MurlSoundBlock::FreeEntries(), 255);
        }
        // The block's death gives its entries back.
        EXPECT_EQ(MurlSoundBlock::FreeEntries(), 256);
    });
}

TEST_F(SoundBlock, TheCameraStratIsTheListener) {
    RunOnEE([] {
        Scene sc;
        auto* driver = static_cast<CSndDriver*>(sc.audio->System()->GetInterface(IID_ISndDriver, nullptr));
        CStrat* cam = sc.world.Find("Cam");
        cam->mPos.pos = MathLib::Vec4f(3, 1, -2, 1);
        cam->mPos.ang[1] = 1024;  // a quarter turn about y
        sc.audio->Update(nullptr);
        const CSndDriver3D* l = driver->Listener();
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->GetPosition().x, 3.0f);
        EXPECT_EQ(l->GetPosition().y, 1.0f);
        EXPECT_EQ(l->GetPosition().z, -2.0f);
        EXPECT_NEAR(l->GetUpwards().y, 1.0f, 1e-5f);
        EXPECT_NEAR(std::fabs(l->GetForwards().x), 1.0f, 1e-5f);
        EXPECT_NEAR(l->GetForwards().z, 0.0f, 1e-5f);
        // Without a camera strat the listener stays where it was.
        sc.world.World(CStratMgr::kWCamera).u = 0;
        cam->mPos.pos = MathLib::Vec4f(9, 9, 9, 1);
        sc.audio->Update(nullptr);
        EXPECT_EQ(l->GetPosition().x, 3.0f);
    });
}

TEST_F(SoundBlock, AUsedUpEntryPoolStillPlaysButListsNothing) {
    RunOnEE([] {
        Scene sc;
        static MurlSound others[256];
        MurlSoundBlock b(Vec3f(0, 0, 0));
        for (const MurlSound& o : others) EXPECT_TRUE(b.AddToLoopedList(&o));
        EXPECT_EQ(MurlSoundBlock::FreeEntries(), 0);
        EXPECT_FALSE(b.AddToLoopedList(sc.loop));
        b.Play(sc.loop, 1.0f);
        EXPECT_EQ(b.LoopedCount(), 256);
        EXPECT_EQ(Voices(b), 1);
        EXPECT_TRUE(b.IsPlaying(sc.loop));
        b.Stop(&others[7]);
        EXPECT_EQ(MurlSoundBlock::FreeEntries(), 1);
    });
}

TEST_F(SoundBlock, AOneShotTakesAValueBelowOneAsItsVolume) {
    RunOnEE([] {
        Scene sc;
        struct Case {
            float value;
            bool quieter;
        };
        int16_t full = 0;
        for (Case c : {Case{1.0f, false}, Case{0.5f, true}, Case{2.0f, false}}) {
            SCOPED_TRACE(c.value);
            MurlSoundBlock b(Vec3f(40, 0, 0));
            b.Play(sc.shot, c.value);
            EXPECT_EQ(b.LoopedCount(), 0);
            CSndVoice* v = b.GetVoice(sc.shot);
            ASSERT_NE(v, nullptr);
            EXPECT_TRUE(b.IsPlayingAnyNonLooping());
            if (c.value == 1.0f) full = v->Volume();
            if (c.quieter)
                EXPECT_LT(v->Volume(), full);
            else
                EXPECT_EQ(v->Volume(), full);
        }
    });
}

TEST_F(SoundBlock, NamedTriggersPlayAndStopOnlyOnControls) {
    RunOnEE([] {
        Scene sc;
        MurlSoundBlock b(Vec3f(40, 0, 0));
        b.Play(sc.hum, kHum);
        EXPECT_EQ(b.LoopedCount(), 0);  // a trigger is never remembered
        sc.Frames(2);
        EXPECT_TRUE(b.IsPlaying(sc.hum));
        ASSERT_NE(b.GetVoice(sc.hum), nullptr);
        b.Play(sc.loop, 1.0f);
        // A wave has no named triggers: stopping one by name leaves it alone.
        b.Stop(sc.loop, kHum);
        sc.Frames(2);
        EXPECT_TRUE(b.IsPlaying(sc.loop));
        EXPECT_NE(b.GetVoice(sc.loop), nullptr);
        b.Stop(sc.hum, kHum);
        EXPECT_LE(sc.FramesWhile([&] { return b.IsPlaying(sc.hum); }), 10);
        // An unknown trigger plays nothing, and its sound is never playing.
        static const MurlSound unknown{sc.hum->resource, ToAddr("whirr")};
        b.Play(&unknown, 1.0f);
        EXPECT_FALSE(b.IsPlaying(&unknown));
        EXPECT_EQ(b.GetVoice(&unknown), nullptr);
        // A sound without a resource is ignored by everything.
        static const uint32_t none = 0;
        static const MurlSound empty{ToAddr(&none), 0};
        b.Play(&empty, 1.0f);
        b.Play(&empty, kHum);
        b.Stop(&empty, kHum);
        EXPECT_EQ(b.LoopedCount(), 1);
    });
}

// A strat T runs one command a frame, chosen by world word 0; the sound's
// handle is in world word 100, the value in 101, the trigger in 102.
const char kCommands[] = R"(type T frame 8
top:
  ld r5, world[#0]
  st world[#0], #0
  ld r0, world[#100]
  ld r2, world[#101]
  ld r3, world[#102]
  switch r5, #1, #10, idle, 1:p1, 2:p2, 3:vol, 4:pitch, 5:range, 6:par1, 7:par2, 8:excl, 9:open, 10:fin
p1:
  proc SoundPlay1, r0
  jmp idle
p2:
  mov r1, r2
  proc SoundPlay2, r0
  jmp idle
vol:
  mov r1, #0
  proc SoundSetParam, r0
  jmp idle
pitch:
  mov r1, #1
  proc SoundSetParam, r0
  jmp idle
range:
  fmov r0, #2.0
  fmov r1, #20.0
  proc SoundRange, r0
  jmp idle
par1:
  mov r1, r3
  proc SoundSetParam1, r0
  jmp idle
par2:
  mov r1, r3
  proc SoundSetParam2, r0
  jmp idle
excl:
  mov r0, #2
  proc ExclusiveWad, r0
  jmp idle
open:
  mov r0, #0
  proc ExclusiveWad, r0
  jmp idle
fin:
  end
idle:
  ld r0, world[#100]
  func r6, SoundPlaying, r0
  st world[#1], r6
  wait #1
  jmp top
)";

struct Commands : Scene {
    CStrat* t;
    Commands() : Scene(kCommands, "spawn T at 40 0 0\n") { t = world.Find("T"); }
    void Run(int command, const MurlSound* sound, float value = 0.0f) {
        world.World(0).i = command;
        world.World(100).u = ToAddr(sound);
        world.World(101).f = value;
        world.World(102).u = ToAddr(kHum);
        Frames(1);
    }
};

TEST_F(SoundBlock, CommandsGiveTheStratItsBlockAndReachTheVoice) {
    RunOnEE([] {
        Commands c;
        EXPECT_EQ(c.t->mSoundBlock, nullptr);
        // Asking creates the block and answers 0; so do the parameter commands.
        c.Run(0, c.loop);
        ASSERT_NE(c.t->mSoundBlock, nullptr);
        EXPECT_EQ(c.world.World(1).i, 0);
        MurlSoundBlock* b = c.t->mSoundBlock;
        c.Run(3, c.shot);  // nothing plays it: nothing changes
        EXPECT_EQ(b->GetVoice(c.shot), nullptr);
        c.Run(6, c.hum);
        c.Run(7, c.hum);
        EXPECT_EQ(c.t->mSoundBlock, b);
        c.Run(5, nullptr);
        EXPECT_EQ(b->InnerRange(), 2.0f);
        EXPECT_EQ(b->OuterRange(), 20.0f);
        EXPECT_FALSE(b->Enabled());  // 40 units is now out of range

        // Play1 and Play2 with 1.0 alike; the parameter command sets the
        // volume of the voice, or its pitch.
        b->SetRange(5.0f, 50.0f);
        c.Run(1, c.shot);
        CSndVoice* v = b->GetVoice(c.shot);
        ASSERT_NE(v, nullptr);
        const int16_t volume = v->Volume(), pitch = v->Pitch();
        b->Stop(c.shot);
        c.Frames(2);
        c.Run(2, c.shot, 1.0f);
        v = b->GetVoice(c.shot);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->Volume(), volume);
        c.Run(3, c.shot, 0.25f);
        EXPECT_LT(v->Volume(), volume);
        EXPECT_EQ(v->Pitch(), pitch);
        c.Run(4, c.shot, 2.0f);
        EXPECT_NE(v->Pitch(), pitch);
        c.Run(1, c.loop);
        EXPECT_EQ(c.world.World(1).i, 1);
        EXPECT_TRUE(c.t->PlayingAnyNonLoopingSfx());
    });
}

// A strat that ends while its one-shot plays lingers, released but for its
// sound block, until the sound is over.
TEST_F(SoundBlock, AStratEndingDuringAOneShotLingersUntilItEnds) {
    RunOnEE([] {
        Commands c;
        c.Run(1, c.loop);
        c.Run(1, c.shot);
        c.Run(10, nullptr);
        c.Frames(1);
        EXPECT_TRUE(c.world.Mgr().IsLive(c.t));
        EXPECT_TRUE(c.t->mStratFlags & CStrat::kReleased);
        ASSERT_NE(c.t->mSoundBlock, nullptr);
        const int frames = c.FramesWhile([&] { return c.world.Mgr().IsLive(c.t); });
        EXPECT_GT(frames, 20);  // the shot lasts about half a second
        EXPECT_LT(frames, 45);
        EXPECT_EQ(MurlSoundBlock::FreeEntries(), 256);  // its looping sound went with it
    });
}

TEST_F(SoundBlock, AnExclusiveSlotPausesEveryPlayerButFrontend) {
    RunOnEE([] {
        Commands c;
        ISndPlayer::_INTERFACE_DESC d{"Frontend"};
        auto* front = static_cast<CSndPlayer*>(
            static_cast<ISndPlayer*>(c.audio->System()->CreateInterface(IID_ISndPlayer, &d)));
        c.Run(1, c.loop);  // makes "Game3D"
        ISndPlayer::_INTERFACE_DESC g{"Game3D"};
        auto* game = static_cast<CSndPlayer*>(
            static_cast<ISndPlayer*>(c.audio->System()->GetInterface(IID_ISndPlayer, &g)));
        ASSERT_NE(game, nullptr);
        CSndVoice* v = c.t->mSoundBlock->GetVoice(c.loop);
        ASSERT_NE(v, nullptr);
        c.Run(8, nullptr);
        EXPECT_TRUE(game->IsPaused());
        EXPECT_FALSE(front->IsPaused());
        EXPECT_EQ(v->GetState(), CSndVoice::ePaused);
        c.Run(9, nullptr);
        EXPECT_FALSE(game->IsPaused());
        EXPECT_EQ(v->GetState(), CSndVoice::ePlaying);
        game->Release();
        front->Release();
    });
}

}  // namespace

}  // namespace soundblock_test
