// A strat WAD written by stratasm, streamed into slot 0 from the disc by the
// stream manager with the hub's services, linked, started, run and removed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ps2/filecda.h"
#include "debugprint.h"
#include "gamedata.h"
#include "gamedir.h"
#include "ps2/testing.h"
#include "stratasm.h"
#include "stratfixture.h"
#include "stratmgr.h"
#include "streammanager.h"
#include "vandrak_disc.h"

namespace strat_e2e_test {
namespace {

using ps2::testing::OnEE;
using vandrak_test::VandrDisc;

// Parent spawns Child right after itself; Child counts its runs from that
// frame on and answers message 7. Parent's slot 0 holds Holder, a later
// record.
const char kLevel[] = R"(heap 16384
type Parent frame 8 spawnvars 1
  ld r1, world[#514]
  st world[#3], r1
  mov r4, &Child
  proc SpawnAfter, r4
  wait #1
  ld r6, own[#141]
  mov r7, #7
  proc SendMessage, r6
  wait #3
  end
type Child frame 8 triggers 1
  trigger 8 7 onmsg
  mov r0, #0
  proc CreateTrigger, r0
  ld r1, world[#514]
  st world[#2], r1
loop:
  wait #1
  jmp loop
onmsg:
  st world[#0], #1
  reti
type Holder frame 4
  wait #1000
spawn Parent at 0 0 0 vars @H
spawn H=Holder at 5 0 0
)";

std::vector<std::string>* gLog;

class StratStream : public VandrDisc {
protected:
    static void SetUpTestSuite() {
        mkwad::WadContents c;
        std::string error;
        ASSERT_TRUE(stratasm::Assemble(kLevel, &c, &error)) << error;
        std::vector<u8> wad = mkwad::Build(c);
        mkwad::GameArchive a =
            mkwad::BuildGameArchive({{"wads", "lvl.pss", std::string(wad.begin(), wad.end())}});
        MakeDisc();
        Write("VANDR/IOPRP243.IMG", "image");
        Write("VANDR/SPNDL.IRX", "PS2IRX SPNDL\n");
        Write("VANDR/GAME.DIR", a.dir);
        Write("VANDR/GAME.WAD", a.wad);
        Write("ZZPAD.BIN", std::string(1 << 20, '\0'));
        MountDisc();
    }
};

TEST_F(StratStream, AStreamedWadLinksStartsRunsAndGoesAway) {
    OnEE([] {
        std::vector<std::string> log;
        gLog = &log;
        SetDebugSink([](const char* t) { gLog->push_back(t); });
        Boot({"SPNDL"});
        StreamedStrats level;
        CStratMgr* mgr = level.Mgr();
        {
            CStreamManager sm(level.Heap(), &HubStreamServices());
            auto frame = [&] {
                mgr->Update();
                sm.Update();
                ++GameData.mFrameCounter;
                const ps2::Tick next = ps2::Now() + ps2::MicrosToTicks(16667);
                while (ps2::Now() < next) ps2::SpinUntil(next);
            };
            sm.StreamStratWad(0, "lvl");
            sm.StartWad(0, false);
            CStrat* parent = nullptr;
            for (int i = 0; i < 600 && !parent; ++i) {
                frame();
                parent = mgr->First();
            }
            ASSERT_NE(parent, nullptr);
            EXPECT_EQ(std::count(log.begin(), log.end(), std::string("Linker: Linking....\n")), 1);
            ASSERT_STREQ(parent->mType->Name(), "Parent");
            CStrat* holder = parent->mNextStrat;
            ASSERT_NE(holder, nullptr);
            EXPECT_STREQ(holder->mType->Name(), "Holder");
            EXPECT_EQ(parent->mFrame[0].u, ToAddr(holder));  // a handle fix-up to a later record

            frame();  // Parent's first run: Child spawned after it runs in the same frame
            CStrat* child = parent->mNextStrat;
            ASSERT_NE(child, nullptr);
            EXPECT_STREQ(child->mType->Name(), "Child");
            EXPECT_EQ(mgr->mWorld[2].u, mgr->mWorld[3].u);
            EXPECT_EQ(mgr->mWorld[0].i, 0);
            frame();  // message 7 reaches Child's handler
            EXPECT_EQ(mgr->mWorld[0].i, 1);
            frame();
            frame();
            frame();  // Parent's wait of 3 is over: it ends
            EXPECT_TRUE(mgr->IsLive(parent));
            frame();  // and is removed at its next turn
            EXPECT_FALSE(mgr->IsLive(parent));
            EXPECT_EQ(mgr->mFreeStrats, parent);
            EXPECT_EQ(child->mParent, nullptr);

            sm.RemoveWad(0);
            for (int i = 0; i < 20; ++i) frame();
            EXPECT_FALSE(mgr->IsLive(child));
            EXPECT_EQ(mgr->mLiveCount, 0);
            CFileCDA::Instance()->Shutdown();
        }
        SetDebugSink(nullptr);
    });
}

}  // namespace

}  // namespace strat_e2e_test
