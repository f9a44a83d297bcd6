// The sample disc's level as the build writes it (GAME.DIR and GAME.WAD from
// vandrak/sample): "cdgame.txt" names the start WAD, which streams, links and
// starts; the player stands on the map's floor, runs right with the left
// stick of pad 0 (blending in its walk pose) up to the crate, jumps onto it
// with Cross, taking a pickup there, and walks off its far side taking the
// other two; the camera follows; the enemy paces his beat, and with the
// player in sight turns to him and throws him back; the dialog box
// greets; the save variables and their stored copy are written;
// Start sets exit reason 4 and ends the demo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "Ps2/depthofhaze.h"
#include "Ps2/filecda.h"
#include "Ps2/filesystem.h"
#include "Ps2/renderer.h"
#include "Ps2/vucodemgr.h"
#include "collidemgr.h"
#include "debugprint.h"
#include "dialog.h"
#include "fade.h"
#include "font.h"
#include "gamedata.h"
#include "main.h"
#include "persistentdata.h"
#include "ps2/cdvd.h"
#include "ps2/testing.h"
#include "ps2/testing/temp_dir.h"
#include "skeleton.h"
#include "skin.h"
#include "StratParticle.h"
#include "stratmgr.h"
#include "streammanager.h"
#include "vandrak_disc.h"

namespace {

using vandrak_test::VandrDisc;

std::vector<std::string>* gLog;
// Called after every frame while set: the test's watch on the level.
std::function<void()> gEachFrame;

class SampleLevel : public VandrDisc {
protected:
    static void SetUpTestSuite() {
        MakeDisc();
        Write("VANDR/IOPRP243.IMG", "image");
        for (const char* m : {"SIO2MAN", "PADMAN", "SPNDL"})
            Write(std::string("VANDR/") + m + ".IRX", std::string("PS2IRX ") + m + "\n");
        Write("VANDR/GAME.DIR", ps2::testing::ReadFile(VANDRAK_SAMPLE_DIR "/GAME.DIR"));
        Write("VANDR/GAME.WAD", ps2::testing::ReadFile(VANDRAK_SAMPLE_DIR "/GAME.WAD"));
        Write("ZZPAD.BIN", std::string(1 << 20, '\0'));
        MountDisc();
    }

    // vandrak's start-up as far as the start WAD: the log gathered into `log`.
    static void BootSample(std::vector<std::string>* log) {
        gLog = log;
        SetDebugSink([](const char* t) { gLog->push_back(t); });
        Boot({"SIO2MAN", "PADMAN", "SPNDL"});
        sceCdInit(SCECdINIT);
        sceCdMmode(SCECdMmodeDvd);
        InitFilesystem();
        CreateVUCodeManagers();
        InitCollision();
        Skin::Init(gVU0CodeMgr);
        CPrintCtrl::InitFont();
        GameData.Construct();
        GameData.Init();
    }
};

// One frame of the main loop's strat and stream steps, paced at 60 Hz.
void Frame() {
    GameData.mRenderer->DrawBegin();
    GameData.mStratMgr->Update();
    GameData.mStreamManager->Update();
    ++GameData.mFrameCounter;
    GameData.mRenderer->DrawEnd();
    if (gEachFrame) gEachFrame();
    const ps2::Tick next = ps2::Now() + ps2::MicrosToTicks(16667);
    while (ps2::Now() < next) ps2::SpinUntil(next);
}

void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
}

// The left stick of pad 0 as the pad reports it (128 at rest, 255 right)
// and its buttons.
void Pad(int lx, u16 buttons = 0) {
    TPadRecord& p = GameData.mPad[0];
    p.mSticks[2] = u8(255 - lx);
    p.mSticks[3] = u8(255 - 128);
    p.mPressed = u16(buttons & ~p.mCurrent);
    p.mCurrent = buttons;
}

TEST_F(SampleLevel, StartWadPlaysFromTheStickToTheExit) {
    const int stopped = ps2::testing::RunOnEE([] {
        std::vector<std::string> log;
        BootSample(&log);
        EXPECT_STREQ(GameData.mInitData.wad, "level");
        EXPECT_EQ(GameData.mInitData.flags, GameInitData::kSound);
        EXPECT_EQ(GameData.mInitData.language, 0);
        Pad(128);

        GameData.mStreamManager->StreamStratWad(0, GameData.mInitData.wad);
        GameData.mStreamManager->StartWad(0, false);
        CStratMgr& m = *GameData.mStratMgr;
        for (int i = 0; i < 300 && !m.Player(); ++i) Frame();
        ASSERT_NE(m.Player(), nullptr);
        EXPECT_EQ(std::count(log.begin(), log.end(), std::string("Linker: Linking....\n")), 1);
        EXPECT_EQ(m.mLiveCount,
                  13);  // level, sky, camera, player, crate, hum, three pickups, enemy, exit, door, music
        ASSERT_NE(m.Camera(), nullptr);
        EXPECT_NE(GameData.mMaps[0], nullptr);
        EXPECT_TRUE(GameData.mSkyDome || GameData.mSkyDomeList.First());
        CStrat* player = m.Player();
        // The skinned player's skeleton with its four poses (idle, walk,
        // jump, land); the crate's collision model.
        ASSERT_NE(player->mSkeleton, nullptr);
        EXPECT_EQ(player->mSkeleton->GetBoneCount(), 3);
        for (int a = 0; a < 4; ++a) EXPECT_NE(player->GetAnim(a), nullptr) << a;
        EXPECT_EQ(player->GetAnim(4), nullptr);
        CStrat* crate = m.First();
        while (crate && std::strcmp(crate->mType->Name(), "Crate") != 0) crate = crate->mNextStrat;
        ASSERT_NE(crate, nullptr);
        EXPECT_NE(crate->mCollObj, nullptr);
        CStrat* camera = m.Camera();
        CStrat* enemy = m.First();
        while (enemy && std::strcmp(enemy->mType->Name(), "Enemy") != 0) enemy = enemy->mNextStrat;
        ASSERT_NE(enemy, nullptr);
        auto leg = [&] { return player->mBoneMatrices[1]; };  // the left leg's skinning matrix
        // The enemy's beat while the player is out of his sight: from one
        // waypoint (x 3.5) to the other (5.5) and back, along z 2.5.
        float beatWest = enemy->mPos.pos.x, beatEast = beatWest, beatZ = 0.0f;
        gEachFrame = [&] {
            beatWest = std::min(beatWest, enemy->mPos.pos.x);
            beatEast = std::max(beatEast, enemy->mPos.pos.x);
            beatZ = std::max(beatZ, std::fabs(enemy->mPos.pos.z - 2.5f));
        };

        // Standing: on the floor, idle, still.
        Frames(30);
        const float x0 = player->mPos.pos.x;
        EXPECT_FLOAT_EQ(x0, -6.0f);
        EXPECT_NEAR(player->mPos.pos.y, 0.0f, 1e-3);
        EXPECT_EQ(player->mCurrentAnim, 0);
        EXPECT_FLOAT_EQ(camera->mPos.pos.x, -4.0f);
        // The haze on; the sky drawn after it by its strat, from the hub's
        // sky-dome list, not by the main loop before the map.
        EXPECT_TRUE(GameData.mRenderer->mDepthOfHaze->mFlags & TDepthOfHazeManager::kFogOn);
        EXPECT_EQ(GameData.mSkyDomeMode, 2u);
        EXPECT_EQ(GameData.mSkyDome, nullptr);
        ASSERT_NE(GameData.mSkyDomeList.First(), nullptr);
        EXPECT_NE(GameData.mSkyDomeList.First()->mModel, nullptr);
        // His shadow: projected, asked for every frame, from the light
        // his script placed; the crate (with the floor) takes it.
        const TRenderer* renderer = GameData.mRenderer;
        auto castsShadow = [&] {
            return renderer->mShadowCount == 1 && renderer->mShadows[0].mObject == player &&
                   renderer->mShadows[0].mScale == 0.4f && renderer->mShadows[0].mReach == 4.0f;
        };
        EXPECT_TRUE(castsShadow());
        EXPECT_EQ(player->mShadow, nullptr);
        EXPECT_EQ(renderer->mShadowSource.x, 600.0f);
        EXPECT_EQ(renderer->mShadowSource.y, 2000.0f);
        EXPECT_EQ(renderer->mShadowSource.z, 800.0f);
        EXPECT_TRUE(crate->mFlags & baseobj::kReceivesShadows);
        const MathLib::Matrix still = leg();
        Frame();
        EXPECT_EQ(std::memcmp(&still, &player->mBoneMatrices[1], sizeof still), 0);
        EXPECT_NE(GameData.mDialogBox->mState, CDialogBox::kClosed);
        EXPECT_EQ(GameData.mSaveData->GetVar(1), 1);
        EXPECT_EQ(GameData.mStoredSaveData[0]->GetVar(1), 1);

        // The stick right: he speeds up (a quarter second to a tenth of a
        // unit a frame), walking along +x on the floor, his legs swinging ...
        Pad(255);
        Frames(5);
        EXPECT_GT(player->mPos.pos.x, x0);
        EXPECT_LT(player->mPos.pos.x, x0 + 0.15f);
        Frames(15);
        float before = player->mPos.pos.x;
        Frame();
        EXPECT_NEAR(player->mPos.pos.x - before, 0.1f, 1e-4);
        EXPECT_NEAR(player->mPos.pos.z, 0.0f, 1e-3);
        EXPECT_NEAR(player->mPos.pos.y, 0.0f, 1e-3);
        const MathLib::Matrix swing = leg();
        Frames(5);
        EXPECT_NE(std::memcmp(&swing, &player->mBoneMatrices[1], sizeof swing), 0);
        // ... until the crate's side stops him.
        Frames(40);
        const float side = crate->mPos.pos.x - 1.0f;
        EXPECT_GT(player->mPos.pos.x, side - 0.45f);
        EXPECT_LT(player->mPos.pos.x, side - 0.3f);
        EXPECT_NEAR(player->mPos.pos.y, 0.0f, 1e-3);

        // Cross with the stick right, let go in the air: up, onto the
        // crate's top and standing there, the jump pose in the air and the
        // land pose on touching down.
        Pad(255, 0x40);
        Frame();
        Pad(255);
        float top = 0.0f;
        int jumped = 0, landed = 0;
        for (int i = 0; i < 72 && !landed; ++i) {
            if (i == 11) Pad(128);
            Frame();
            top = std::max(top, player->mPos.pos.y);
            if (player->mCurrentAnim == 2) jumped = 1;
            if (player->mCurrentAnim == 3) landed = 1;
        }
        EXPECT_GT(top, 1.5f);
        EXPECT_EQ(jumped, 1);
        EXPECT_EQ(landed, 1);
        // On the crate's top he takes the first pickup: its sparks fly and
        // the count (save variable 2) is 1, its bit set in variable 3.
        Frame();
        ASSERT_NE(GameData.mParticleMgr, nullptr);
        EXPECT_GT(GameData.mParticleMgr->LiveCount(), 10);
        EXPECT_EQ(GameData.mSaveData->GetVar(2), 1);
        EXPECT_EQ(GameData.mSaveData->GetVar(3), 1);
        Frames(40);
        EXPECT_NEAR(player->mPos.pos.y, 1.0f, 1e-3);
        EXPECT_TRUE(castsShadow());
        EXPECT_GT(player->mPos.pos.x, side);
        EXPECT_LT(player->mPos.pos.x, side + 2.0f);
        EXPECT_EQ(player->mCurrentAnim, 0);

        gEachFrame = nullptr;
        EXPECT_LT(beatWest, 3.6f);
        EXPECT_GT(beatEast, 5.4f);
        EXPECT_LT(beatZ, 0.05f);

        // On along x: off the crate's far edge, down to the floor with
        // gravity, taking the two pickups on the floor on his way; the
        // camera follows him.
        Pad(255);
        Frames(40);
        EXPECT_GT(player->mPos.pos.x, side + 2.0f);
        EXPECT_NEAR(player->mPos.pos.y, 0.0f, 1e-3);
        EXPECT_NEAR(camera->mPos.pos.x, player->mPos.pos.x - 2.0f, 0.2f);
        // The door: going up into the wall once he came near it, the dialog
        // box saying so and the game stored with the two pickups taken
        // before it.
        CStrat* door = m.First();
        while (door && std::strcmp(door->mType->Name(), "Door") != 0) door = door->mNextStrat;
        ASSERT_NE(door, nullptr);
        EXPECT_GT(door->mPos.pos.y, 0.5f);
        EXPECT_NE(GameData.mDialogBox->mState, CDialogBox::kClosed);
        EXPECT_EQ(GameData.mStoredSaveData[0]->GetVar(2), 2);
        EXPECT_EQ(GameData.mStoredSaveData[0]->GetVar(3), 3);
        // Into the enemy's sight: he turns to him, closes in and, touching
        // him, throws him up and away from himself.
        int thrown = 0;
        float away = 0.0f;
        for (int i = 0; i < 240 && !thrown; ++i) {
            if (player->mPos.pos.x > 4.0f) Pad(128);  // he waits for him
            away = player->mPos.pos.x - enemy->mPos.pos.x;
            Frame();
            if (player->mPos.pos.y > 0.05f) thrown = 1;
        }
        ASSERT_EQ(thrown, 1);
        EXPECT_EQ(GameData.mSaveData->GetVar(2), 3);
        EXPECT_EQ(GameData.mSaveData->GetVar(3), 7);
        const float toPlayer =
            std::atan2(player->mPos.pos.x - enemy->mPos.pos.x, player->mPos.pos.z - enemy->mPos.pos.z);
        const float facing = enemy->mPos.ang[1] * 2.0f * 3.14159265f / 4096.0f;
        EXPECT_NEAR(std::remainder(facing - toPlayer, 2.0f * 3.14159265f), 0.0f, 0.3f);
        EXPECT_NEAR(door->mPos.pos.y, 2.4f, 1e-3);  // open for good
        const float from = player->mPos.pos.x;
        Frames(3);
        EXPECT_GT((player->mPos.pos.x - from) * away, 0.0f) << "thrown towards the enemy";
        Pad(128);

        EXPECT_EQ(gShutdown, 0u);
        // Start: the picture fades to black, then exit reason 4, and the
        // demo ends.
        Pad(128, 0x0800);
        Frame();
        Pad(128);
        EXPECT_NE(gFade.mActive, 0);
        int frames = 0;
        while (gShutdown == 0 && frames < 120) {
            Frame();
            ++frames;
        }
        EXPECT_GT(frames, 5);
        EXPECT_TRUE(gFade.Faded());
        EXPECT_EQ(demo_why, 4u);
        EXPECT_EQ(gShutdown, 1u);
        gShutdown = 0;
        demo_why = 0;

        // The level removed: none of its strats is left (nor their
        // collision objects in the world, which a later start of the level
        // in this process would meet).
        GameData.mStreamManager->RemoveWad(0);
        Frames(20);
        EXPECT_EQ(m.mLiveCount, 0);
        CFileCDA::Instance()->Shutdown();
        SetDebugSink(nullptr);
    });
    EXPECT_EQ(stopped, 0);
}

// The way out at the east room's far end ends the demo as Start does: the
// picture fades to black, then exit reason 4.
TEST_F(SampleLevel, TheWayOutEndsTheDemoAfterAFade) {
    const int stopped = ps2::testing::RunOnEE([] {
        std::vector<std::string> log;
        BootSample(&log);
        Pad(128);
        GameData.mStreamManager->StreamStratWad(0, GameData.mInitData.wad);
        GameData.mStreamManager->StartWad(0, false);
        CStratMgr& m = *GameData.mStratMgr;
        for (int i = 0; i < 300 && !m.Player(); ++i) Frame();
        ASSERT_NE(m.Player(), nullptr);
        Frames(30);
        EXPECT_EQ(gShutdown, 0u);
        m.Player()->mPos.pos.x = 7.4f;  // at the way out
        m.Player()->mOldPos = m.Player()->mPos;
        int frames = 0;
        while (gShutdown == 0 && frames < 120) {
            Frame();
            ++frames;
        }
        EXPECT_GT(frames, 5);
        EXPECT_TRUE(gFade.Faded());
        EXPECT_EQ(demo_why, 4u);
        EXPECT_EQ(gShutdown, 1u);
        gShutdown = 0;
        demo_why = 0;
        CFileCDA::Instance()->Shutdown();
        SetDebugSink(nullptr);
    });
    EXPECT_EQ(stopped, 0);
}

}  // namespace
