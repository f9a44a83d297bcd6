// Camera, draw order, level list and motor commands from assembled scripts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "camera.h"
#include "gamedata.h"
#include "gamedir.h"
#include "main.h"
#include "persistentdata.h"
#include "ps2/cdvd.h"
#include "ps2/testing.h"
#include "Ps2/filesystem.h"
#include "skydome.h"
#include "stratfixture.h"
#include "stratpool.h"
#include "vandrak_disc.h"

namespace stratcom_system_test {
namespace {

// Runs `code` once in a fresh strat world; the strat for a look afterwards.
struct Once {
    // A constructor cannot use ASSERT, which returns from its function, so a failed load is
    // reported with EXPECT. The strat belongs to w, so s is good only as long as this object
    // lives.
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
    // The small motor's timer is raised but not shortened: 10 leaves 30 alone and 40 replaces it,
    // while 0 stops the motor at once. Just the low byte of the value counts: 300 is 0x12C, which
    // leaves 0x2C, or 44.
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
    // The step is stored as a fall whatever sign the script gives: 5 becomes -5, -3 stays, and 0
    // becomes -1 so that the level still drops. The level loses its high bits: 0x10064 leaves
    // 0x64, or 100.
    for (const Rumble& c : rumbles) {
        Once o(c.code);
        EXPECT_EQ(GameData.mPad[0].mBigTimer, 0x7FFF) << c.code;
        EXPECT_EQ(GameData.mPad[0].mBigLevel, c.level) << c.code;
        EXPECT_EQ(GameData.mPad[0].mBigStep, c.step) << c.code;
    }
    // The pad record is global, so it is cleared for the tests that follow.
    GameData.mPad[0] = TPadRecord{};
}

TEST(StratSystemCommands, CameraAndDrawOrder) {
    TCamera cam;
    cam.mOrthographic = 0.0f;
    cam.mDepthReference = -1.0f;
    cam.mFOV = 1.0f;
    cam.mDistance = 100.0f;
    TCamera* saved = GameData.mCamera;
    // The commands reach the camera through GameData, which points at a local object until the end
    // of the test. The old pointer has to go back before cam is destroyed.
    GameData.mCamera = &cam;
    // Results are stored in slots 0 to 3 as the script goes, since r11 is used again for each of
    // them. Commands that need no argument are given r0.
    Once o(
        " fmov r10, #1024.0\n proc SetFOV, r10\n func r11, GetFOV, r10\n st world[#0], r11\n"
        " fmov r10, #1000.0\n proc SetDrawDistance, r10\n func r11, FogEndDistance, r10\n st world[#1], r11\n"
        " func r11, DrawDistance, r10\n st world[#2], r11\n"
        " proc ForceDrawLast, r0\n proc SetPlainTextures, r0\n fmov r10, #6.5\n"
        " proc SetBoundingSphereRadius, r10\n func r11, GetBoundingSphereRadius, r10\n st world[#3], r11");
    // The field of view is stored in radians, with 4096 script units to a full turn: 1024 becomes
    // pi / 2, and GetFOV turns it back into 1024.
    EXPECT_FLOAT_EQ(cam.mFOV, MathLib::gPI / 2);
    EXPECT_FLOAT_EQ(o.w.World(0).f, 1024.0f);
    // A draw distance of 1000 puts the end of the fog at 1350, beyond the draw distance, which
    // itself reads back unchanged.
    EXPECT_FLOAT_EQ(o.w.World(1).f, 1350.0f);
    EXPECT_FLOAT_EQ(o.w.World(2).f, 1000.0f);
    EXPECT_EQ(o.w.World(3).f, 6.5f);
    // ForceDrawLast and SetPlainTextures leave no result in a register, so their effect is read
    // from the strat's flags.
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
    // Each entry gives the map's name, author, description and date, in the order that the four
    // query functions below rely on.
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
    // Both ends of each range are tried. With one level, index 1 is the first one outside, and
    // with two maps it is index 2. The answer is an address in console memory, and 0 stands for no
    // string.
    for (const Case& c : cases) {
        Once o(" mov r10, #" + std::to_string(c.level) + "\n mov r11, #" + std::to_string(c.map) +
               "\n func r12, " + c.fn + ", r10\n st world[#0], r12");
        if (c.want)
            EXPECT_STREQ(FromAddr<const char>(o.w.World(0).u), c.want) << c.fn << c.level << c.map;
        else
            EXPECT_EQ(o.w.World(0).u, 0u) << c.fn << c.level << c.map;
    }
    // Level 5 does not exist, so its map count is 0, just as if it were a level without maps.
    Once counts(
        " func r12, GetLevelCount, r10\n st world[#0], r12\n mov r10, #0\n func r12, GetMapCount, r10\n"
        " st world[#1], r12\n mov r10, #5\n func r12, GetMapCount, r10\n st world[#2], r12");
    EXPECT_EQ(counts.w.World(0).i, 1);
    EXPECT_EQ(counts.w.World(1).i, 2);
    EXPECT_EQ(counts.w.World(2).i, 0);
    // The old list goes back while the local one is still alive, so GameData never points at freed
    // memory.
    GameData.mLevelList = saved;
}

namespace {

// A live save record in console memory for one test, then the old one back.
struct LiveSave {
    std::unique_ptr<CPersistentData> live = std::make_unique<CPersistentData>();
    CPersistentData* saved = GameData.mSaveData;
    // The members are set up first, so saved already holds the old pointer when the new record is
    // put in its place.
    LiveSave() { GameData.mSaveData = live.get(); }
    // The body of a destructor runs before the members are destroyed, so the old record is back in
    // place before live is freed.
    ~LiveSave() { GameData.mSaveData = saved; }
};

}  // namespace

TEST(StratSystemCommands, SystemVariablesSetAndRead) {
    LiveSave save;
    // The rows below write to these globals through the script, so their values are kept here and
    // put back at the end.
    const u16 flags = GameData.mInitData.flags;
    const u32 drawMaps = GameData.mDrawMaps, setting8 = GameData.mScriptFlag, why = demo_why;
    const u16 total = demo_to_total;
    // Indexes 9 and 12 are only read in the table. These two assignments give them known answers,
    // 120 and 2.
    demo_to_inactive = 120;
    demo_playmode = 2;
    struct Case {
        int index, value;  // value -1000: only read
        i32 want;          // read back; 777: the slot kept its value
    } cases[] = {
        {0, 5, 0},       {1, 9, 1},          {1, 0, 0},    {2, 0x101, 1},  {3, 80, 50},  // limited to 50
        {4, -70, -50},   {3, -7, -7},        {6, 0, 0},    {6, 3, 1},      {8, 0, 0},
        {9, -1000, 120}, {10, 0x10258, 600}, {11, 4, 4},   {12, -1000, 2}, {13, 9, 0},
        {14, 9, 1},      {20, 5, 777},       {-1, 5, 777},  // a negative index reads as a large one
        {5, 2, 1},       {5, 0, 0},
    };
    // Every row gets a new strat world, but the variables live in globals and in the save record
    // and so carry over from row to row. What a script reads back is often not what it wrote: a
    // switch set to 9 reads as 1, and index 10 keeps the low 16 bits, so 0x10258 becomes 0x258, or
    // 600.
    for (const Case& c : cases) {
        std::string code = " mov r10, #" + std::to_string(c.index) + "\n";
        if (c.value != -1000) code += " mov r11, #" + std::to_string(c.value) + "\n proc SetSystemVar, r10\n";
        // The result register is loaded with 777 before the call. If the index is unknown, the
        // function leaves it alone and 777 arrives in the world slot.
        code += " mov r12, #777\n func r12, GetSystemVar, r10\n st world[#0], r12";
        Once o(code);
        EXPECT_EQ(o.w.World(0).i, c.want) << c.index << " " << c.value;
    }
    // The offsets kept: y stayed at its limit while x was set.
    EXPECT_EQ(save.live->mDisplayOffsetX, -7);
    EXPECT_EQ(save.live->mDisplayOffsetY, -50);
    // Pad 0's kind, folded into none, one kind or the other.
    const u32 type = GameData.mPad[0].mType;
    // The kinds do not map by range: 1 and 4 give 1, 2 and 3 give 2, and both 0 and 7 give 0.
    for (auto [kind, want] : {std::pair{0u, 0}, {1u, 1}, {2u, 2}, {3u, 2}, {4u, 1}, {7u, 0}}) {
        GameData.mPad[0].mType = kind;
        Once o(" mov r10, #7\n func r12, GetSystemVar, r10\n st world[#0], r12");
        EXPECT_EQ(o.w.World(0).i, want) << kind;
    }
    GameData.mPad[0].mType = type;
    GameData.mInitData.flags = flags;
    GameData.mDrawMaps = drawMaps;
    GameData.mScriptFlag = setting8;
    demo_why = why;
    demo_to_total = total;
}

TEST(StratSystemCommands, ShutdownSetsTheExitReasonAndStopsTheStratForTheFrame) {
    LiveSave save;
    const u32 why = demo_why;
    // Save variable 300 and the exit reason are set before the shutdown is asked for. Shutdown is
    // called with procy, which ends the strat's turn, so the store to slot 0 behind it has to wait
    // for the next frame.
    Once o(
        " mov r10, #300\n mov r11, #5\n proc SetSaveVar, r10\n mov r10, #11\n mov r11, #4\n"
        " proc SetSystemVar, r10\n procy Shutdown, r0\n mov r12, #1\n st world[#0], r12");
    EXPECT_EQ(save.live->mVars[300], 5);
    EXPECT_EQ(demo_why, 4u);
    EXPECT_EQ(gShutdown, 1u);
    EXPECT_EQ(o.w.World(0).i, 0);  // nothing after it ran this frame
    // The strat is not ended by the call: in the next frame it goes on with the instruction after
    // it.
    o.w.Frame();
    EXPECT_EQ(o.w.World(0).i, 1);
    // The request is global and would still stand for whatever runs next.
    gShutdown = 0;
    demo_why = why;
}

TEST(StratSystemCommands, AmbientAndLightingFromAnotherStrat) {
    StratWorld w;
    // The waits set the order. In frame 1 strat A sets its ambient and plain textures, in frame 2
    // strat B copies A's lighting, and in frame 3 B resets its ambient and asks to copy from strat
    // 0.
    ASSERT_TRUE(w.Load(R"(type A frame 16
 mov r10, #0x10040
 mov r11, #200
 mov r12, #7
 proc SetAmbient, r10
 proc SetPlainTextures, r0
idle:
 wait #1
 jmp idle
type B frame 16
 wait #1
 ld r10, world[#10]
 proc UseLightingFromStrat, r10
 wait #1
 proc ResetAmbient, r0
 mov r10, #0
 proc UseLightingFromStrat, r10
idle2:
 wait #1
 jmp idle2
spawn A at 0 0 0
spawn B at 1 0 0
)")) << w.error;
    w.Start();
    CStrat* a = w.Find("A");
    CStrat* b = w.Find("B");
    ASSERT_TRUE(a && b);
    // A's address is known only after Start. B reads the slot in its second frame, so writing it
    // here is early enough.
    w.World(10).u = ToAddr(a);
    // Written directly as a marker: no script sets this colour, so a z of 3 in B must have come
    // from A.
    a->mLightColours[3] = MathLib::Vec4f(1, 2, 3, 4);
    w.Frame();
    EXPECT_EQ(a->mColourMultiplier[0], 0x40);  // low 16 bits
    EXPECT_EQ(a->mColourMultiplier[1], 200);
    EXPECT_EQ(a->mColourMultiplier[2], 7);
    EXPECT_TRUE(a->mFlags & baseobj::kOverrides);
    w.Frame();
    EXPECT_EQ(b->mColourMultiplier[1], 200);
    EXPECT_EQ(b->mLightColours[3].z, 3.0f);
    // B never calls SetPlainTextures itself. Its kWhite flag comes from A together with the
    // ambient, and kSkipLighting must be set as well.
    EXPECT_EQ(b->mFlags & (baseobj::kOverrides | baseobj::kWhite | baseobj::kSkipLighting),
              baseobj::kOverrides | baseobj::kWhite | baseobj::kSkipLighting);
    w.Frame();
    // Reset clears the ambient; a missing strat to copy from changes nothing.
    EXPECT_EQ(b->mColourMultiplier[1], 0);
    EXPECT_FALSE(b->mFlags & baseobj::kOverrides);
}

TEST(StratSystemCommands, SkyDomeComesGoesAndTakesTheFog) {
    StratWorld w;
    // Each wait ends one step: the dome is set in frame 1, removed in frame 2, set again in frame
    // 3 and fogged in frame 4. The checks below follow the same four frames.
    ASSERT_TRUE(w.Load(R"(type T frame 16
 ld r10, world[#10]
 proc SetSkyDome, r10
 wait #1
 mov r10, #0
 proc SetSkyDome, r10
 wait #1
 ld r10, world[#10]
 proc SetSkyDome, r10
 wait #1
 mov r10, #1
 proc FogSkyDome, r10
idle:
 wait #1
 jmp idle
spawn T at 0 0 0
)")) << w.error;
    TDynamicMemoryManager* heap = w.Wad()->Heap();
    model* m = HandModel(heap, 0);
    w.World(10).u = ToAddr(NewWrap(heap, m, nullptr));
    w.Start();
    CStrat* s = w.Find("T");
    ASSERT_NE(s, nullptr);
    // The mode starts at 2, so the 0 expected after the first frame shows that setting a dome
    // writes it.
    GameData.mSkyDomeMode = 2;
    w.Frame();
    ASSERT_NE(s->mSkyDome, nullptr);
    EXPECT_EQ(GameData.mSkyDome, s->mSkyDome);
    // The dome uses the model from the wrapper directly and makes no copy of it.
    EXPECT_EQ(s->mSkyDome->mModel, m);
    EXPECT_EQ(GameData.mSkyDomeMode, 0u);
    w.Frame();
    EXPECT_EQ(s->mSkyDome, nullptr);
    // The dome is known both to its strat and to GameData, so taking it away has to clear both
    // pointers.
    EXPECT_EQ(GameData.mSkyDome, nullptr);
    w.Frame();
    ASSERT_NE(s->mSkyDome, nullptr);
    w.Frame();
    // Fogged: the strat draws the dome's model itself, no separate dome.
    EXPECT_EQ(s->mSkyDome, nullptr);
    EXPECT_EQ(GameData.mSkyDome, nullptr);
    EXPECT_EQ(s->mModel, m);
    EXPECT_EQ(GameData.mSkyDomeMode, 1u);
    // It is drawn from the hub's sky-dome list (around the depth haze's
    // fog), not with the map, whose drawing the fog always covers.
    EXPECT_EQ(GameData.mSkyDomeList.First(), s);
    EXPECT_EQ(s->mRoot, &GameData.mSkyDomeList);
    // The sky-dome list is part of GameData and outlives this world, so the strat has to leave it
    // before w is destroyed.
    s->Relink(nullptr);
    GameData.mSkyDomeMode = 0;
}

class StratLevelListCommand : public vandrak_test::VandrDisc {
protected:
    static void SetUpTestSuite() {
        MakeDisc();
        // The archive holds one list at its root and one in a folder. A line gives level and map
        // joined by a dash, then author, description and date, separated by tabs. The star before
        // First marks a map for the demo's level select.
        mkwad::GameArchive a = mkwad::BuildGameArchive({
            {"", "levels.txt", "Forest-one\tAnn\t*First\t2001\nForest-two\tBob\tSecond\t2002\n"},
            {"lists", "other.txt", "Cave-one\tAnn\tDark\t2003\n"},
        });
        Write("VANDR/GAME.DIR", a.dir);
        Write("VANDR/GAME.WAD", a.wad);
        // A loose file of the same name lies next to the archive with a different level. If a path
        // with ".." got out of the archive, a Lake level would turn up where the test expects
        // nothing.
        Write("VANDR/levels.txt", "Lake-one\tAnn\tWet\t2003\n");
        Write("ZZPAD.BIN", std::string(1 << 20, '\0'));
        MountDisc();
    }
};

TEST_F(StratLevelListCommand, LoadsTheHubsListAndRefusesNamesOutsideTheDiscFolder) {
    const int stopped = ps2::testing::RunOnEE([] {
        // The drive is started and told to expect a DVD before the filesystem is set up, because
        // the lists are read from the mounted disc.
        sceCdInit(SCECdINIT);
        sceCdMmode(SCECdMmodeDvd);
        InitFilesystem();
        auto list = std::make_unique<CLevelList>();
        CLevelList* saved = GameData.mLevelList;
        GameData.mLevelList = list.get();
        const u16 flags = GameData.mInitData.flags;
        struct Case {
            const char* file;
            u16 flags;
            int levels, maps;  // of level 0
            const char* level;
        } cases[] = {
            {"levels.txt", 0, 1, 2, "Forest"},
            {"levels.txt", GameInitData::kDemoLevelSelect, 1, 1, "Forest"},  // starred maps only
            {"lists/other.txt", 0, 1, 1, "Cave"},
            {"../levels.txt", 0, 0, 0, nullptr},  // outside the archive's folders: nothing
            {"../../VANDR/levels.txt", 0, 0, 0, nullptr},
            {"..\\levels.txt", 0, 0, 0, nullptr},
        };
        // Forest-one and Forest-two share the part before the dash, so they make one level with
        // two maps. With the demo flag set, the starred map alone remains and the count falls to
        // 1.
        for (const Case& c : cases) {
            *list = CLevelList{};
            GameData.mInitData.flags = c.flags;
            StratWorld w;
            // The script loads the list and counts in the same frame, so the list must be complete
            // when LoadLevelList returns. The strat then ends, but its answers stay in the world
            // slots.
            ASSERT_TRUE(
                w.Load("type T frame 16\n ld r10, world[#100]\n proc LoadLevelList, r10\n"
                       " func r11, GetLevelCount, r10\n st world[#0], r11\n mov r10, #0\n"
                       " func r11, GetMapCount, r10\n st world[#1], r11\n end\nspawn T at 0 0 0\n"))
                << w.error;
            w.World(100).u = Handle(c.file);
            w.Start();
            w.Frame();
            EXPECT_EQ(w.World(0).i, c.levels) << c.file;
            EXPECT_EQ(w.World(1).i, c.maps) << c.file;
            // A refused name leaves the list empty, and the name of level 0 is read only when
            // there is such a level.
            if (c.level && list->mLevelCount > 0) {
                EXPECT_STREQ(list->mLevels[0].name, c.level) << c.file;
            }
        }
        // The flags and the old list are put back inside the lambda, while the local list still
        // exists.
        GameData.mInitData.flags = flags;
        GameData.mLevelList = saved;
    });
    EXPECT_EQ(stopped, 0);
}

}  // namespace stratcom_system_test
