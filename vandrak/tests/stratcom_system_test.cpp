// Camera, draw order, level list and motor commands from assembled scripts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "camera.h"
#include "gamedata.h"
#include "stratfixture.h"

namespace {

// Runs `code` once in a fresh strat world; the strat for a look afterwards.
struct Once {
    explicit Once(const std::string& code) {
        EXPECT_TRUE(w.Load("type T frame 16\n" + code + "\nidle:\n wait #1\n jmp idle\nspawn T at 0 0 0\n"))
            << w.error;
        w.Start();
        s = w.Find("T");
        w.Frame();
    }
    StratWorld w;
    CStrat* s = nullptr;
};

}  // namespace

TEST(StratSystemCommands, MotorsOfPadZero) {
    struct Case {
        const char* code;
        i16 before, after;
    } cases[] = {
        {" mov r10, #10\n proc Vibrate, r10", 30, 30},  // shorter than what runs: kept
        {" mov r10, #40\n proc Vibrate, r10", 30, 40}, {" mov r10, #0\n proc Vibrate, r10", 30, 0},
        {" mov r10, #300\n proc Vibrate, r10", 0, 44},  // low 8 bits
        {" mov r10, #130\n proc Vibrate, r10", 0, 0},   // 120 or more stops it
    };
    for (const Case& c : cases) {
        GameData.mPad[0].mSmallTimer = c.before;
        Once o(c.code);
        EXPECT_EQ(GameData.mPad[0].mSmallTimer, c.after) << c.code;
    }
    struct Rumble {
        const char* code;
        i16 level, step;
    } rumbles[] = {
        {" mov r10, #200\n mov r11, #0\n proc Rumble, r10", 200, -1},
        {" mov r10, #200\n mov r11, #-3\n proc Rumble, r10", 200, -3},
        {" mov r10, #0x10064\n mov r11, #5\n proc Rumble, r10", 100, -5},
    };
    for (const Rumble& c : rumbles) {
        Once o(c.code);
        EXPECT_EQ(GameData.mPad[0].mBigTimer, 0x7FFF) << c.code;
        EXPECT_EQ(GameData.mPad[0].mBigLevel, c.level) << c.code;
        EXPECT_EQ(GameData.mPad[0].mBigStep, c.step) << c.code;
    }
    GameData.mPad[0] = TPadRecord{};
}

TEST(StratSystemCommands, CameraAndDrawOrder) {
    TCamera cam;
    cam.mOrthographic = 0.0f;
    cam.mDepthReference = -1.0f;
    cam.mFOV = 1.0f;
    cam.mDistance = 100.0f;
    TCamera* saved = GameData.mCamera;
    GameData.mCamera = &cam;
    Once o(
        " fmov r10, #1024.0\n proc SetFOV, r10\n func r11, GetFOV, r10\n st world[#0], r11\n"
        " fmov r10, #1000.0\n proc SetDrawDistance, r10\n func r11, FogEndDistance, r10\n st world[#1], r11\n"
        " func r11, DrawDistance, r10\n st world[#2], r11\n"
        " proc ForceDrawLast, r0\n proc SetPlainTextures, r0\n fmov r10, #6.5\n"
        " proc SetBoundingSphereRadius, r10\n func r11, GetBoundingSphereRadius, r10\n st world[#3], r11");
    EXPECT_FLOAT_EQ(cam.mFOV, MathLib::gPI / 2);
    EXPECT_FLOAT_EQ(o.w.World(0).f, 1024.0f);
    EXPECT_FLOAT_EQ(o.w.World(1).f, 1350.0f);
    EXPECT_FLOAT_EQ(o.w.World(2).f, 1000.0f);
    EXPECT_EQ(o.w.World(3).f, 6.5f);
    EXPECT_TRUE(o.s->mFlags & baseobj::kLastPass);
    EXPECT_TRUE(o.s->mFlags & baseobj::kWhite);
    GameData.mCamera = saved;
}

TEST(StratSystemCommands, LevelListIndexesOutsideTheListAnswerNothing) {
    CLevelList* saved = GameData.mLevelList;
    // Before a list: no levels.
    GameData.mLevelList = nullptr;
    {
        Once o(
            " func r11, GetLevelCount, r10\n st world[#0], r11\n mov r10, #0\n"
            " func r11, GetLevelName, r10\n st world[#1], r11");
        EXPECT_EQ(o.w.World(0).i, 0);
        EXPECT_EQ(o.w.World(1).u, 0u);
    }
    auto list = std::make_unique<CLevelList>();
    list->mLevelCount = 1;
    list->mLevels[0].name = list->CopyString("Forest");
    const TMapInfo maps[2] = {{"m0", "Ann", "First", "1999"}, {"m1", "Bob", "Second", "2000"}};
    ASSERT_TRUE(list->SetLevelMaps(0, 2, maps));
    GameData.mLevelList = list.get();
    struct Case {
        const char* fn;
        int level, map;
        const char* want;  // null: no string
    } cases[] = {
        {"GetLevelName", 0, 0, "Forest"}, {"GetLevelName", 1, 0, nullptr},
        {"GetLevelName", -1, 0, nullptr}, {"GetMapName", 0, 1, "m1"},
        {"GetMapAuthor", 0, 0, "Ann"},    {"GetMapDescription", 0, 1, "Second"},
        {"GetMapDate", 0, 0, "1999"},     {"GetMapName", 0, 2, nullptr},
        {"GetMapName", 0, -1, nullptr},   {"GetMapDate", 3, 0, nullptr},
    };
    for (const Case& c : cases) {
        Once o(" mov r10, #" + std::to_string(c.level) + "\n mov r11, #" + std::to_string(c.map) +
               "\n func r12, " + c.fn + ", r10\n st world[#0], r12");
        if (c.want)
            EXPECT_STREQ(FromAddr<const char>(o.w.World(0).u), c.want) << c.fn << c.level << c.map;
        else
            EXPECT_EQ(o.w.World(0).u, 0u) << c.fn << c.level << c.map;
    }
    Once counts(
        " func r12, GetLevelCount, r10\n st world[#0], r12\n mov r10, #0\n func r12, GetMapCount, r10\n"
        " st world[#1], r12\n mov r10, #5\n func r12, GetMapCount, r10\n st world[#2], r12");
    EXPECT_EQ(counts.w.World(0).i, 1);
    EXPECT_EQ(counts.w.World(1).i, 2);
    EXPECT_EQ(counts.w.World(2).i, 0);
    GameData.mLevelList = saved;
}
