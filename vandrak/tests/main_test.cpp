// The program from its start-up to the hand-over: the exit reason and the
// end of the main loop, the disc media, the volume and the screen shape the
// menu's values select, the stall on a missing module or image, the V-sync
// counter and the border that signals a fatal error.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Ps2/filecda.h"
#include "StratParticle.h"
#include "audio.h"
#include "gamedata.h"
#include "gamedir.h"
#include "main.h"
#include "mkwad.h"
#include "ps2/cdvd.h"
#include "ps2/gs_regs.h"
#include "ps2/hw.h"
#include "ps2/session.h"
#include "ps2/spu2.h"
#include "ps2/testing.h"
#include "ps2/testing/disc.h"
#include "ps2/testing/log.h"
#include "stratasm.h"
#include "stratmgr.h"
#include "testsupport.h"

namespace {

using ps2::testing::RunOnEE;
using ps2::testing::TempDisc;

constexpr int kHandedOver = ps2::session::kSessionError;
constexpr const char* kModules[] = {"SIO2MAN", "MTAPMAN", "PADMAN", "LIBSD", "SPNDL", "SDRDRV", "TVSND"};

// A strat that runs `first`, then notes the frame it has come to (world
// word 0) and ends the demo there.
std::string QuitAfter(const std::string& first) {
    return "heap 4096\ntype Quit frame 16\n" + first +
           "  ld r1, world[#514]\n"
           "  st world[#0], r1\n"
           "  procy Shutdown, r0\n"
           "  end\n"
           "spawn Quit at 0 0 0\n";
}
// Ends the demo at its first run without an exit reason.
const std::string kQuitAtOnce = QuitAfter("");
// Stores reason 7, then 4 a frame later, and ends the demo the frame after.
const std::string kQuitWithReasons = QuitAfter(
    "  mov r10, #11\n  mov r11, #7\n  proc SetSystemVar, r10\n  wait #1\n"
    "  mov r10, #11\n  mov r11, #4\n  proc SetSystemVar, r10\n  wait #1\n");

// Spawns one particle of life 3 on its first run.
const char kOneSpark[] = R"(heap 4096
type Spark frame 16
  proc PTReset, r0
  mov r10, #3
  proc PTLife, r10
  proc PTSpawnParticle, r0
idle:
  wait #1
  jmp idle
spawn Spark at 0 0 0
)";

// vandrak's folder: the IOP image, the seven modules, and GAME.DIR and
// GAME.WAD holding "cdgame.txt" and the start WAD built from `strats`.
// `leaveOut` names a file of the folder that is not written.
std::unique_ptr<TempDisc> MakeDisc(const std::string& strats, const std::string& leaveOut = "") {
    mkwad::WadContents c;
    std::string error;
    EXPECT_TRUE(stratasm::Assemble(strats, &c, &error)) << error;
    const std::vector<u8> wad = mkwad::Build(c);
    const mkwad::GameArchive a =
        mkwad::BuildGameArchive({{"", "cdgame.txt", "WAD start\nSOUND ON\n"},
                                 {"wads", "start.pss", std::string(wad.begin(), wad.end())}});
    auto disc = std::make_unique<TempDisc>("vandrak");
    auto put = [&](const std::string& name, const std::string& bytes) {
        if (name != leaveOut) disc->Write("VANDR/" + name, bytes);
    };
    put("IOPRP243.IMG", "image");
    for (const char* m : kModules) put(std::string(m) + ".IRX", std::string("PS2IRX ") + m + "\n");
    put("GAME.DIR", a.dir);
    put("GAME.WAD", a.wad);
    // Room after the last file, so that read-ahead stays on the disc.
    disc->Write("ZZPAD.BIN", std::string(1 << 20, '\0'));
    EXPECT_TRUE(disc->Mount());
    return disc;
}

// The vector the menu starts vandrak with: its path, then the ten values.
class MenuVector {
public:
    MenuVector(int aspect, int mediatype, int volume) {
        strings_ = {"cdrom0:\\VANDR\\VANDRAK.ELF;1",
                    "2",
                    std::to_string(aspect),
                    "0",
                    "60",
                    "120",
                    std::to_string(mediatype),
                    std::to_string(volume),
                    "0",
                    "0",
                    "1"};
        for (std::string& s : strings_) pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    int argc() const { return int(strings_.size()); }
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// What a fresh program starts with.
void FreshProgramState() {
    gShutdown = 0;
    demo_why = 0;
}

// The whole program on a fresh console. The test disc has no menu to hand
// back to, so the hand-over stops the console as a program that cannot be
// replaced (kSessionError). `shutdownAtStart`
// stands for a shut-down asked for while the program starts up.
int RunProgram(MenuVector& v, ps2::ConsoleOptions opt = {}, bool shutdownAtStart = false) {
    FreshProgramState();
    return RunOnEE(
        [&] {
            if (shutdownAtStart) gShutdown = 1;
            VandrakMain(v.argc(), v.argv());
        },
        opt);
}

// The program's start-up alone, then what its shut-down lets go of, so the
// next console starts clean.
void StartUpOnly(MenuVector& v, const std::function<void()>& check) {
    FreshProgramState();
    ps2::testing::OnEE([&] {
        StartUp(v.argc(), v.argv());
        check();
        CFileCDA::Instance()->Shutdown();
        RemoveVBlank();
        CAudio::Instance()->Shutdown();
        GameData.End();
    });
}

std::string ExitLine(int reason) { return "sceDemoEnd: exit reason " + std::to_string(reason) + ","; }

TEST(VandrakProgram, TheReasonHandedBackAndTheFramesBeforeIt) {
    struct Case {
        const char* name;
        const std::string& strats;
        bool shutdownBeforeTheLoop;  // set while starting up
        int reason;
        bool stratsRan;
    } cases[] = {
        {"the last of two reasons", kQuitWithReasons, false, 4, true},
        {"no reason stored", kQuitAtOnce, false, 0, true},
        {"shut down during start-up: no frame runs", kQuitAtOnce, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto disc = MakeDisc(c.strats);
        MenuVector v(0, 1, 10);
        ps2::testing::LogCapture log;
        EXPECT_EQ(RunProgram(v, {}, c.shutdownBeforeTheLoop), kHandedOver);
        EXPECT_TRUE(log.Has(ExitLine(c.reason))) << log.Text();
        if (c.stratsRan) {
            // The loop ended with the frame in which the strat ended the
            // demo: the strat manager's count of frames then (the strat's
            // world word 0) is the number of frames run.
            ASSERT_NE(GameData.mStratMgr, nullptr);
            const u32 frames = GameData.mStratMgr->mWorld[0].u;
            EXPECT_GT(frames, 1u);
            EXPECT_EQ(GameData.mFrameCounter, frames);
            EXPECT_FLOAT_EQ(GameData.mGameTime, float(frames) / 60.0f);
        } else {
            EXPECT_EQ(GameData.mFrameCounter, 0u);
            EXPECT_EQ(GameData.mStratMgr->First(), nullptr);
        }
    }
    gShutdown = 0;
}

TEST(VandrakProgram, MediaTypeOneSelectsDvdInTheResetAndTheArbiter) {
    struct Case {
        int mediatype;
        int media;
        const char* arbiter;
    } cases[] = {
        {1, SCECdMmodeDvd, "Spndl: InitArbiter set to \"DVD\" mode"},
        {0, SCECdMmodeCd, "Spndl: InitArbiter set to \"CD\" mode"},
        {2, SCECdMmodeCd, "Spndl: InitArbiter set to \"CD\" mode"},
    };
    auto disc = MakeDisc(kQuitAtOnce);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mediatype);
        ps2::testing::OnEE([&] {
            demo_mediatype = u16(c.mediatype);
            ResetHardware();
            EXPECT_EQ(ps2::cdvd::LibraryMedia(), c.media);
        });
        MenuVector v(0, c.mediatype, 10);
        ps2::testing::StdoutCapture out;
        const int result = RunProgram(v);
        const size_t told = out.Count(c.arbiter);
        EXPECT_EQ(result, kHandedOver);
        EXPECT_EQ(told, 1u) << out.Text();
    }
}

TEST(VandrakProgram, VolumeScaleAndAspect) {
    struct Case {
        int volume;
        int aspect;
        uint16_t masterVolume;
        u32 wide;
    } cases[] = {
        {10, 1, 0x3FFF, 1},
        {0, 0, 0, 0},
        {5, 2, 0x1FFF, 0},
    };
    auto disc = MakeDisc(kQuitAtOnce);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        MenuVector v(c.aspect, 1, c.volume);
        StartUpOnly(v, [&] {
            EXPECT_EQ(ps2::spu2::GetCoreParam(0, ps2::spu2::CoreParam::MasterVolumeLeft), c.masterVolume);
            EXPECT_EQ(ps2::spu2::GetCoreParam(1, ps2::spu2::CoreParam::MasterVolumeRight), c.masterVolume);
            EXPECT_EQ(GameData.mWideScreen, c.wide);
        });
    }
}

// Particles advance once a frame, after the strats: one spawned in a frame
// has had its first update when that frame ends, so life 3 shows in
// exactly three frames.
TEST(VandrakProgram, ParticlesAdvanceEachFrameAfterTheStrats) {
    auto disc = MakeDisc(kOneSpark);
    MenuVector v(0, 1, 10);
    StartUpOnly(v, [] {
        int frames = 0;
        while (GameData.mParticleMgr->LiveCount() == 0 && frames < 300) {
            RunFrame();
            ++frames;
        }
        ASSERT_LT(frames, 300) << "no particle appeared";
        int alive = 0;
        for (int i = 0; i < 6; ++i) {
            if (GameData.mParticleMgr->LiveCount() != 0) ++alive;
            RunFrame();
        }
        EXPECT_EQ(alive, 3);
    });
}

// A file that is not on the disc stalls start-up, as on the console, but is
// named once, and the console's clock runs on while it retries.
TEST(VandrakProgram, AMissingImageOrModuleIsReportedOnceWhileStartUpRetries) {
    struct Case {
        const char* file;
        const char* report;
    } cases[] = {
        {"IOPRP243.IMG", "IOP reboot with cdrom0:\\VANDR\\IOPRP243.IMG;1 refused; retrying\n"},
        {"TVSND.IRX", "IOP module cdrom0:\\VANDR\\TVSND.IRX;1 refused; retrying\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto disc = MakeDisc(kQuitAtOnce, c.file);
        MenuVector v(0, 1, 10);
        ps2::testing::StdoutCapture out;
        ps2::testing::LogCapture log;
        ps2::ConsoleOptions opt;
        opt.time_limit = 2 * ps2::kEeCyclesPerSecond;
        const int result = RunProgram(v, opt);
        const size_t told = out.Count(c.report);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(told, 1u) << out.Text();
        EXPECT_FALSE(log.Has("sceDemoEnd"));
    }
}

TEST(VandrakProgram, VsyncCounter) {
    ps2::testing::OnEE([] {
        const u32 start = VTimer;
        InitVBlank();
        for (int i = 0; i < 10; ++i) ps2::testing::WaitVblank();
        EXPECT_EQ(VTimer - start, 10u);
        RemoveVBlank();
        for (int i = 0; i < 3; ++i) ps2::testing::WaitVblank();
        EXPECT_EQ(VTimer - start, 10u);
    });
}

// The border alternates the colour and black while the console's clock
// runs on, so a time limit ends it.
TEST(VandrakProgram, FlashBorderShowsTheColourAndBlackInTurn) {
    SetFlashBorderHook(nullptr);
    std::vector<uint64_t> seen;
    ps2::ConsoleOptions opt;
    opt.time_limit = 3 * ps2::kEeCyclesPerSecond;
    const int result = RunOnEE(
        [&] {
            for (int i = 1; i <= 40; ++i)
                ps2::ScheduleAfter(ps2::MicrosToTicks(50'000) * uint64_t(i),
                                   [&] { seen.push_back(ReadHwReg64(ps2::gs::priv::BGCOLOR)); });
            FlashBorder(0xFF00FF);
        },
        opt);
    ThrowOnFlashBorder();
    EXPECT_EQ(result, -1);
    ASSERT_EQ(seen.size(), 40u);
    EXPECT_NE(std::count(seen.begin(), seen.end(), ps2::gs::BgColor(0xFF, 0, 0xFF)), 0);
    EXPECT_NE(std::count(seen.begin(), seen.end(), 0u), 0);
}

}  // namespace
