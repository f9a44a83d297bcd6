// Native commands driven by scripts: save data and WAD names, movement,
// waypoints and regions, the list search, messages and strat state, WAD
// streaming and exclusive slots, screen text, dialog box and fades.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "2dsprite.h"
#include "Ps2/filecda.h"
#include "Ps2/filesystem.h"
#include "debugprint.h"
#include "dialog.h"
#include "fade.h"
#include "font.h"
#include "gamedata.h"
#include "memorymanager.h"
#include "persistentdata.h"
#include "renderfixture.h"
#include "ps2/cdvd.h"
#include "ps2/testing.h"
#include "stratcom.h"
#include "stratcomstate.h"
#include "stratfixture.h"
#include "stratregion.h"
#include "streammanager.h"
#include "vandrak_disc.h"

namespace stratcom_test {
namespace {

// World words 100 on hold the addresses of a case's strings.
constexpr int kStrings = 100;

// A WAD with type T (frame 64) running `code`, started, run for `frames`.
// `extra` adds types, waypoints and regions; `spawn` the spawn lines.
struct Scripted {
    // Owns the strats that s points to, so s may be used only while this object lives.
    StratWorld world;
    CStrat* s = nullptr;
    Scripted(const std::string& code, int frames, const std::vector<const char*>& strings = {},
             const std::string& extra = "", const std::string& spawn = "spawn T at 0 0 0\n") {
        // EXPECT rather than ASSERT, because ASSERT returns from the function and a constructor
        // cannot do that. A script that fails to load is recorded with the loader's message, and
        // the run goes on.
        EXPECT_TRUE(world.Load("type T frame 64 triggers 4\n" + code + "\n" + extra + spawn)) << world.error;
        // Strings go in after the load and before the start, so a script's first frame can already
        // read them: strings[1] is at world[#101]. The words hold addresses and not characters, so
        // the strings must outlive the run; the cases pass literals.
        for (size_t i = 0; i < strings.size(); ++i) world.World(kStrings + int(i)).u = Handle(strings[i]);
        world.Start();
        s = world.Find("T");
        // With 1 frame a script runs to its first wait or to its end. Code after a "wait #1" needs
        // a second frame, from here or from the test.
        world.Frames(frames);
    }
    MurlVar& W(int i) { return world.World(i); }
};

// The live save record and its three stored copies for one test (in
// console memory: scripts get the names' addresses).
struct SaveData {
    // Record 0 is the live one and records 1 to 3 the stored copies. Declared first, since members
    // are initialised in order of declaration and live refers into this array.
    std::unique_ptr<CPersistentData[]> records = std::make_unique<CPersistentData[]>(4);
    CPersistentData& live = records[0];
    CPersistentData* saved;
    CPersistentData* savedCopies[3];
    // Takes the old live pointer in the initialiser, before the body replaces it. The loop does
    // the same for each stored copy, saving a slot before it overwrites it.
    SaveData() : saved(GameData.mSaveData) {
        GameData.mSaveData = &live;
        for (int i = 0; i < 3; ++i) {
            savedCopies[i] = GameData.mStoredSaveData[i];
            GameData.mStoredSaveData[i] = &records[i + 1];
        }
    }
    // Runs before the members are destroyed, so GameData points away from the records by the time
    // they are freed.
    ~SaveData() {
        GameData.mSaveData = saved;
        for (int i = 0; i < 3; ++i) GameData.mStoredSaveData[i] = savedCopies[i];
    }
};

// Shows handle 0 as "(null)", so that a comparison can tell a name that is missing from one that
// is empty.
std::string Cstr(u32 handle) { return handle ? FromAddr<const char>(handle) : "(null)"; }

// ---- save data and WAD names ----

TEST(StratSaveCommands, ScriptsReadAndWriteTheRecord) {
    // A command takes its arguments from the named register and those after it: "SetSaveVar, r0"
    // reads the index in r0 and the value in r1. check is a plain function pointer, so its lambdas
    // cannot capture and get the run and the live record passed in.
    struct Case {
        const char* code;
        std::vector<const char*> strings;
        void (*check)(Scripted& r, CPersistentData& d);
    } cases[] = {
        {"mov r0, #300\n mov r1, #5\n proc SetSaveVar, r0\n mov r1, #-2\n proc AddToSaveVar, r0\n"
         " func r2, GetSaveVar, r0\n st world[#0], r2",
         {},
         [](Scripted& r, CPersistentData& d) {
             // 5 is stored and -2 added, which leaves 3. The script reads the same 3 back through
             // GetSaveVar.
             EXPECT_EQ(d.mVars[300], 3);
             EXPECT_EQ(r.W(0).i, 3);
         }},
        // Indexes beyond the record are refused: nothing outside it changes.
        {"mov r0, #1024\n mov r1, #9\n proc SetSaveVar, r0\n mov r0, #-1\n proc SetSaveVar, r0\n"
         " mov r0, #4096\n mov r1, #1\n proc SetSaveFlag, r0\n func r2, GetSaveFlag, r0\n st world[#0], r2\n"
         " mov r0, #4095\n proc SetSaveFlag, r0\n func r2, GetSaveFlag, r0\n st world[#1], r2",
         {},
         [](Scripted& r, CPersistentData& d) {
             // Flag 4096 is refused and reads as 0, while 4095 is the last that is taken. Flags
             // are packed eight to a byte: 4095 = 511 * 8 + 7, so it is bit 7 of byte 511, the
             // 0x80 below. Byte 0 and the first WAD table name stay clear, so no refused write
             // wrapped round or ran on.
             EXPECT_EQ(r.W(0).i, 0);
             EXPECT_EQ(r.W(1).i, 1);
             EXPECT_EQ(d.mFlags[511], 0x80);
             EXPECT_EQ(d.mFlags[0], 0);
             EXPECT_EQ(d.mWadTable[0].mName[0], 0);
         }},
        {"mov r0, #1203\n proc SetStartWadI, r0\n mov r0, #7\n proc SetSharedWadI, r0\n func r1, "
         "GetStartWad, r0\n"
         " st world[#0], r1",
         {},
         [](Scripted& r, CPersistentData& d) {
             // The number is split at the hundreds and the rest is padded to two digits: 1203
             // gives 12 and 03, and 7 gives 0 and 07.
             EXPECT_STREQ(d.mStartWad, "12-03");
             EXPECT_STREQ(d.mSharedWad, "0-07");
             EXPECT_EQ(Cstr(r.W(0).u), "12-03");
         }},
        // The level name of the lowest number is cut to what a name holds.
        {"mov r0, #-2147483648\n proc SetStartWadI, r0\n proc SetSharedWadI, r0",
         {},
         [](Scripted&, CPersistentData& d) {
             // -2147483648 splits into -21474836 and -48, which would read "-21474836--48". The
             // field keeps 11 characters and the terminator, so the last two digits are dropped.
             // The hub name checked below shows that the cut text did not run on into it.
             EXPECT_STREQ(d.mStartWad, "-21474836--");
             EXPECT_STREQ(d.mSharedWad, "-21474836--");
             EXPECT_EQ(d.mHubWad[0], 0);
         }},
        {"ld r0, world[#100]\n ld r1, world[#101]\n proc SetHubWad2, r0\n ld r0, world[#102]\n ld r1, "
         "world[#103]\n"
         " proc SetSharedWad2, r0",
         {"12-03", "01", "hub", "02"},
         [](Scripted&, CPersistentData& d) {
             // The second string becomes the part after the hyphen. It replaces the "03" of
             // "12-03" and is joined with a new hyphen to "hub", which has none.
             EXPECT_STREQ(d.mHubWad, "12-01");
             EXPECT_STREQ(d.mSharedWad, "hub-02");
         }},
        {"ld r0, world[#100]\n proc SetStartWad, r0\n proc SetHubWad, r0\n mov r0, #0\n proc SetHubWad, r0\n"
         " func r1, GetHubWad, r0\n st world[#0], r1\n proc SetStartWad, r0\n func r1, GetStartWad, r0\n"
         " st world[#1], r1\n func r1, GetSharedWad, r0\n st world[#2], r1",
         {"a-name-far-too-long"},
         [](Scripted& r, CPersistentData&) {
             // Register value 0 is passed as a null name. It clears the name set just before, and
             // the hub name then reads back as handle 0. The shared name was not set at all and
             // reads the same way.
             EXPECT_EQ(r.W(0).u, 0u);
             EXPECT_EQ(Cstr(r.W(1).u), "");  // never null
             EXPECT_EQ(r.W(2).u, 0u);
         }},
        {"ld r0, world[#100]\n proc SetStartWad, r0",
         {"a-name-far-too-long"},
         [](Scripted&, CPersistentData& d) { EXPECT_STREQ(d.mStartWad, "a-name-far-"); }},
        {"proc GainHeart, r0\n proc GainHeart, r0",
         {},
         [](Scripted&, CPersistentData& d) { EXPECT_EQ(d.mSetting[0], 8.0f); }},
        {"fmov r0, #0.5\n st own[#138], r0\n proc LoseHeart, r0",
         {},
         [](Scripted&, CPersistentData& d) { EXPECT_EQ(d.mSetting[0], 0.0f); }},
        // A restore keeps the display offset set after the store; copies
        // outside 0-2 are refused.
        {"mov r0, #42\n mov r1, #1\n proc SetSaveVar, r0\n proc StoreGame, r0\n mov r1, #2\n proc "
         "SetSaveVar, r0\n"
         " mov r2, #1\n proc StoreGame2, r2\n mov r1, #3\n proc SetSaveVar, r0\n mov r2, #3\n proc "
         "StoreGame2, r2\n"
         " mov r2, #-1\n proc RestoreGame2, r2\n func r3, GetSaveVar, r0\n st world[#0], r3\n"
         " proc RestoreGame, r4\n func r3, GetSaveVar, r0\n st world[#1], r3\n"
         " mov r2, #1\n proc RestoreGame2, r2\n func r3, GetSaveVar, r0\n st world[#2], r3",
         {},
         [](Scripted& r, CPersistentData& d) {
             // The live variable is 3 here: StoreGame2 to copy 3 and RestoreGame2 from copy -1
             // were both refused. RestoreGame then brings back the 1 kept by StoreGame, and
             // RestoreGame2 from copy 1 the 2 kept there, so the two stores do not share a copy.
             EXPECT_EQ(r.W(0).i, 3);
             EXPECT_EQ(r.W(1).i, 1);
             EXPECT_EQ(r.W(2).i, 2);
             EXPECT_EQ(d.mDisplayOffsetX, 0);
         }},
    };
    for (const Case& c : cases) {
        // A new record for each case, so no value carries over from the one before. It has to
        // exist before the script runs, and being declared first it is destroyed after the
        // script's world.
        SaveData d;
        Scripted r(std::string(c.code) + "\n end", 1, c.strings);
        c.check(r, d.live);
    }
}

// The first frame stores the game and stops at the wait, the test then changes the live record by
// hand, and the second frame restores. A field that is part of the restore goes back to its stored
// value, and an option keeps the new one.
TEST(StratSaveCommands, RestoreKeepsTheOptionsSetSinceTheStore) {
    SaveData d;
    StratWorld w;
    ASSERT_TRUE(w.Load(
        "type T frame 8\n proc StoreGame, r0\n wait #1\n proc RestoreGame, r0\n end\nspawn T at 0 0 0\n"));
    w.Start();
    w.Frame();
    // Both values are changed after the store. The offset of 5 has to survive the restore, while
    // variable 3 has to fall from 9 back to the 0 that was stored.
    d.live.mDisplayOffsetX = 5;
    d.live.mVars[3] = 9;
    w.Frame();
    EXPECT_EQ(d.live.mDisplayOffsetX, 5);
    EXPECT_EQ(d.live.mVars[3], 0);
}

TEST(StratSaveCommands, OwnIndexesComeInRequestOrderAndRepeatOnARestart) {
    SaveData d;
    const std::string code =
        "mov r0, #5\n proc SetMySaveVar, r0\n func r1, GetMySaveVar, r0\n mov r2, #1\n proc SetMySaveFlag, "
        "r2\n"
        " func r3, GetMySaveFlag, r0\n wait #1000";
    StratWorld w;
    // Two strats of one type, so that each claims an index of its own from the same script. The
    // long wait keeps both alive for the checks.
    ASSERT_TRUE(w.Load("type T frame 8\n " + code + "\nspawn T at 0 0 0\nspawn T at 1 0 0\n")) << w.error;
    w.Start();
    w.Frame();
    CStrat* a = w.Mgr().First();
    CStrat* b = a->mNextStrat;
    // Registers are the first words of a strat's frame, so r1 is mFrame[1] and r3 is mFrame[3].
    EXPECT_EQ(a->mFrame[1].i, 5);
    EXPECT_EQ(a->mFrame[3].i, 1);
    // The first strat to ask gets the first index of the claimed range and the next strat the one
    // after it. Flags are handed out in the same order.
    EXPECT_EQ(a->mOwnSaveVar, CPersistentData::kFirstClaimed);
    EXPECT_EQ(b->mOwnSaveVar, a->mOwnSaveVar + 1);
    EXPECT_EQ(b->mOwnSaveFlag, a->mOwnSaveFlag + 1);
    EXPECT_EQ(d.live.mVars[a->mOwnSaveVar], 5);
    // The WAD started again more than 3 frames later hands out its first
    // index again.
    w.Frames(4);
    // A second world stands for the restart. The first world stays in scope, because the last
    // check still reads the index held by its strat a.
    StratWorld again;
    ASSERT_TRUE(again.Load("type T frame 8\n func r0, GenerateSaveVar, r0\n wait #1000\nspawn T at 0 0 0\n"));
    again.Start();
    again.Frame();
    EXPECT_EQ(again.Mgr().First()->mFrame[0].i, a->mOwnSaveVar);
}

// ---- movement, position and scale ----

TEST(StratMoveCommands, MovesAndPlaces) {
    // Each case starts at the origin, so the expected position is also the distance moved.
    struct Case {
        const char* code;
        // Heading about y, with 4096 units to a full turn. At 0 forward is +z, at 1024 (a quarter
        // turn) it is +x, and at 2048 backward becomes +z.
        float ry;
        MathLib::Vec4f expect;  // the strat's position afterwards
    } cases[] = {
        {"fmov r0, #10.0\n proc MoveForwardXZ, r0", 0.0f, {0, 0, 10, 1}},
        {"fmov r0, #10.0\n proc MoveForwardXZ, r0", 1024.0f, {10, 0, 0, 1}},
        {"fmov r0, #10.0\n proc MoveLeftXZ, r0", 0.0f, {-10, 0, 0, 1}},
        {"fmov r0, #10.0\n proc MoveBackwardXZ, r0", 2048.0f, {0, 0, 10, 1}},
        {"fmov r0, #2.0\n proc MoveUpY, r0\n fmov r0, #0.5\n proc MoveDownY, r0", 0.0f, {0, 1.5f, 0, 1}},
        // Along the strat's own axes: the axis row's w (0) is added too.
        {"fmov r0, #3.0\n proc MoveForward, r0", 1024.0f, {3, 0, 0, 1}},
        {"fmov r0, #3.0\n proc MoveRight, r0", 0.0f, {3, 0, 0, 1}},
        {"fmov r0, #3.0\n proc MoveDown, r0", 0.0f, {0, -3, 0, 1}},
        // No player, camera, parent or strat: the position stays.
        {"fmov r0, #1.0\n proc MoveUpY, r0\n proc GetPlayerPos, r0\n proc GetCameraPos, r0\n proc "
         "GetParentPos, r0\n"
         " proc GetWPPos, r0\n mov r1, #12345\n proc GetStratPos, r1\n mov r1, #0\n proc GetStratPos, r1",
         0.0f,
         {0, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        Scripted r(std::string(c.code) + "\n end", 1, {}, "",
                   "spawn T at 0 0 0 ang 0 " + std::to_string(c.ry) + " 0\n");
        const MathLib::Vec4f& p = r.s->mPos.pos;
        // Compares w as well, which must stay 1 through each move. The tolerance is for the
        // rounding that turned directions bring.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(p[i], c.expect[i], 0.01f) << c.code << " ry " << c.ry << " " << i;
    }
}

TEST(StratMoveCommands, ResetPositionRestoresExactlyAndCopiesKeepWhatTheySay) {
    Scripted r(
        "proc SetPosition, r0\n fmov r0, #7.3\n proc MoveForward, r0\n proc MoveRightXZ, r0\n"
        " proc ResetPosition, r0\n end",
        1, {}, "", "spawn T at 1.5 2.5 3.5 ang 10 700 30\n");
    // Compared exactly: the stored position is put back. Undoing the moves of 7.3 along turned
    // axes could leave a rounding error.
    EXPECT_EQ(r.s->mPos.pos.x, 1.5f);
    EXPECT_EQ(r.s->mPos.pos.z, 3.5f);
    EXPECT_EQ(r.s->mPos.ang[1], 700.0f);

    // C is spawned before T, so it is already the camera when T asks for its position in the same
    // frame. GetWPPos comes last and replaces what the camera call left, rotation included: the
    // checks find the waypoint's 4 and 3.
    Scripted c("proc GetCameraPos, r0\n proc GetWPPos, r0\n end", 1, {},
               "type C frame 4\n proc IsCamera, r0\n wait #1000\nwaypoint A 4 5 6 rot 1 2 3\n",
               "spawn C at 9 8 7 ang 100 200 300\nspawn T at 0 0 0 ang 11 22 33 wp A\n");
    EXPECT_EQ(c.s->mPos.pos.x, 4.0f);
    EXPECT_EQ(c.s->mPos.pos.w, 1.0f);
    EXPECT_EQ(c.s->mPos.ang[2], 3.0f);
    // The same without the waypoint call, to see what GetCameraPos does alone: it takes the
    // camera's position (x 9) but not its angles.
    Scripted k("proc GetCameraPos, r0\n end", 1, {}, "type C frame 4\n proc IsCamera, r0\n wait #1000\n",
               "spawn C at 9 8 7 ang 100 200 300\nspawn T at 0 0 0 ang 11 22 33\n");
    EXPECT_EQ(k.s->mPos.pos.x, 9.0f);
    EXPECT_EQ(k.s->mPos.ang[0], 11.0f);  // rotations kept
}

TEST(StratMoveCommands, ScaleMarksTheStrat) {
    Scripted r("fmov r0, #2.0\n proc Scale, r0\n fmov r0, #3.0\n proc ScaleY, r0\n end", 1);
    // Scale sets x to 2 and ScaleY then changes y without touching x. The w component ends at 3,
    // the larger of the two, and not at the 2 of the first command.
    EXPECT_EQ(r.s->mScale.x, 2.0f);
    EXPECT_EQ(r.s->mScale.y, 3.0f);
    EXPECT_EQ(r.s->mScale.w, 3.0f);
    EXPECT_TRUE(r.s->mFlags & baseobj::kScaled);
}

// ---- waypoints and regions ----

const char kSquare[] =
    "waypoint A 0 0 0\nwaypoint B 10 0 0\nwaypoint C 10 10 10\nwaypoint D 0 10 10\nchain A B C D\n";
// Each waypoint has its own x, so reading x back tells which one is current: 0 is A, 10 is B and
// 20 is C.
const char kThree[] = "waypoint A 0 0 0\nwaypoint B 10 0 0\nwaypoint C 20 0 0\nchain A B C\n";

TEST(StratWaypointCommands, StepAndTest) {
    // Chains wrap round at both ends. With three waypoints, 4 steps from A equal 1 step and end at
    // B (x 10), while -1 step ends at C (x 20). For a strat at x 12 the distances are 12, 2 and 8,
    // so the furthest is A and the nearest B.
    struct Case {
        const char* code;
        const char* chain;
        float x, z;  // the strat's place
        // Stays 0 in the cases whose code stores no result.
        i32 result;  // world word 0
        // On the square chain 0 means A or D and 10 means B or C. The first pair is A and B, the
        // second C and D, so a change from 0 to 10 shows the step to the second pair.
        float wpX;   // x of the current waypoint afterwards
    } cases[] = {
        {"mov r0, #4\n proc WPAdvance, r0", kThree, 0, 0, 0, 10},
        {"mov r0, #-1\n proc WPAdvance, r0", kThree, 0, 0, 0, 20},
        {"proc WPLast, r0\n proc WPNext, r0", kThree, 0, 0, 0, 0},
        {"proc WPPrev, r0", kThree, 0, 0, 0, 20},
        {"proc WPFurthest, r0", kThree, 12, 0, 0, 0},
        {"proc WPNearest, r0", kThree, 12, 0, 0, 10},
        {"proc WPNearest, r0", kThree, 30000, 0, 0, 0},  // nothing under 1e8 away: unchanged
        // The square chain (0,0)-(10,10) in x, z.
        {"fmov r0, #10.0\n fmov r1, #5.0\n func r2, WPInsidePolyXZ, r0\n st world[#0], r2", kSquare, 0, 0, 1,
         0},
        {"fmov r0, #15.0\n fmov r1, #5.0\n func r2, WPInsidePolyXZ, r0\n st world[#0], r2", kSquare, 0, 0, 0,
         0},
        {"fmov r0, #5.0\n fmov r1, #5.0\n func r2, WPInsidePolyXZ, r0\n st world[#0], r2", kSquare, 0, 0, 1,
         0},
        {"fmov r0, #0.0\n fmov r1, #10.0\n func r2, WPInsidePolyXZ, r0\n st world[#0], r2", kSquare, 0, 0, 1,
         0},
        {"fmov r0, #5.0\n fmov r1, #0.0\n func r2, WPInsidePolyXZ, r0\n st world[#0], r2", kSquare, 0, 0, 1,
         0},
        // With heights: the ring's y runs 0-10.
        {"fmov r0, #5.0\n fmov r1, #11.0\n fmov r2, #5.0\n func r3, WPInsidePoly, r0\n st world[#0], r3",
         kSquare, 0, 0, 0, 0},
        // The second pair (C, D) holds (5, 10): the current waypoint moves on two.
        {"fmov r0, #5.0\n fmov r1, #10.0\n func r2, WPInsideAnyBoxXZ, r0\n st world[#0], r2", kSquare, 0, 0,
         1, 10},
        {"fmov r0, #50.0\n fmov r1, #10.0\n func r2, WPInsideAnyBoxXZ, r0\n st world[#0], r2", kSquare, 0, 0,
         0, 0},
        {"fmov r0, #5.0\n fmov r1, #0.0\n func r2, WPInsideBoxXZ, r0\n st world[#0], r2", kSquare, 0, 0, 1,
         0},
        // Range 0 never moves the strat.
        {"fmov r0, #0.0\n func r2, WPForceInsideNearestBoxXZ, r0\n st world[#0], r2", kSquare, 5, 3, 0, 0},
        {"fmov r0, #5.0\n func r2, WPForceInsideNearestBoxXZ, r0\n st world[#0], r2", kSquare, 5, 13, 1, 10},
        {"proc WPForceInsideBoxXZ, r0", kSquare, -4, 3, 0, 0},
        {"fmov r0, #1.0\n fmov r1, #2.0\n fmov r2, #0.0\n fmov r3, #0.0\n fmov r4, #1.0\n fmov r5, #2.0\n"
         " func r6, InsideBox, r0\n st world[#0], r6",
         kSquare, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        // Each run starts at waypoint A and at height 0, so a wpX of 0 can also mean that the
        // current waypoint was left alone.
        Scripted r(std::string(c.code) + "\n end", 1, {}, c.chain,
                   "spawn T at " + std::to_string(c.x) + " 0 " + std::to_string(c.z) + " wp A\n");
        EXPECT_EQ(r.W(0).i, c.result) << c.code;
        // ASSERT, because the next line reads through the pointer.
        ASSERT_NE(r.s->mWayPoint, nullptr);
        EXPECT_EQ(r.s->mWayPoint->mPos.x, c.wpX) << c.code;
    }
    // Forced into the nearest box and into the current one.
    Scripted n("fmov r0, #5.0\n func r2, WPForceInsideNearestBoxXZ, r0\n end", 1, {}, kSquare,
               "spawn T at 5 0 13 wp A\n");
    // The pair C and D spans x 0 to 10 at z 10. The strat at z 13 is 3 away, within the range of
    // 5, and is moved to the edge.
    EXPECT_EQ(n.s->mPos.pos.z, 10.0f);
    Scripted f("proc WPForceInsideBoxXZ, r0\n end", 1, {}, kSquare, "spawn T at -4 7 3 wp A\n");
    // The current pair A and B spans x 0 to 10 at z 0, so -4 becomes 0 and z goes from 3 to 0. The
    // height of 7 stays, since the XZ command leaves y alone.
    EXPECT_EQ(f.s->mPos.pos.x, 0.0f);
    EXPECT_EQ(f.s->mPos.pos.z, 0.0f);
    EXPECT_EQ(f.s->mPos.pos.y, 7.0f);
}

TEST(StratWaypointCommands, NoWaypointRegionOrStratGivesFalseAndLeavesThingsAlone) {
    // r10 is set to 1 before the first query, so a call that failed to write its result would show
    // in the sum. The V commands return a point in three registers: ForceInsideRegionV fills r15
    // to r17, which is why the next result goes to r18.
    Scripted r(R"(  proc WPNext, r0
  mov r0, #4
  proc WPAdvance, r0
  proc WPNearest, r0
  proc WPForceInsideBoxXZ, r0
  proc ForceInsideRegion, r0
  fmov r0, #1.0
  fmov r1, #1.0
  mov r10, #1
  func r10, WPInsidePolyXZ, r0
  func r11, WPInsideAnyBoxXZ, r0
  mov r2, #0
  func r12, WPInsideBoxS, r2
  func r13, InsideRegionS, r2
  fmov r2, #1.0
  func r14, InsideRegionV, r0
  func r15, ForceInsideRegionV, r0
  func r18, WPPlayerInsideBoxXZ, r0
  func r19, RandomRegionPos, r0
  add r10, r10, r11
  add r10, r10, r12
  add r10, r10, r13
  add r10, r10, r14
  add r10, r10, r18
  st world[#0], r10
  st world[#1], r15
  st world[#2], r19
  end)",
               1, {}, "", "spawn T at 3 0 4\n");
    // One sum for six queries: inside the polygon, any box, strat 0's box, strat 0's region, the
    // strat's own region and the player's box. It is 0 when each of them answered false.
    EXPECT_EQ(r.W(0).i, 0);
    EXPECT_EQ(r.W(1).f, 1.0f);  // the point unchanged
    EXPECT_EQ(r.W(2).f, 3.0f);  // the strat's own position
    // The forcing commands near the top had no box or region to work with, so the strat is still
    // where it was spawned.
    EXPECT_EQ(r.s->mPos.pos.x, 3.0f);
}

TEST(StratWaypointCommands, RegionCommandsAskTheRegion) {
    // The region spans 0 to 10 on each axis. The point (5, 0, 5) is inside and (50, 0, 5) is not.
    // The V commands take the point in r0 to r2, and NearRegionV takes its distance from r3.
    Scripted r(R"(  fmov r0, #5.0
  fmov r1, #0.0
  fmov r2, #5.0
  func r3, InsideRegionV, r0
  st world[#0], r3
  fmov r0, #50.0
  func r3, InsideRegionV, r0
  st world[#1], r3
  func r4, ForceInsideRegionV, r0
  st world[#2], r4
  fmov r3, #45.0
  func r5, NearRegionV, r0
  st world[#3], r5
  proc ForceInsideRegion, r0
  end)",
               1, {}, "region R 0 0 0 0 10 10 10\n", "spawn T at 20 3 5 region R\n");
    EXPECT_EQ(r.W(0).i, 1);
    EXPECT_EQ(r.W(1).i, 0);
    // x is cut from 50 to the region's edge at 10.
    EXPECT_EQ(r.W(2).f, 10.0f);
    // The point is 40 outside the edge, which is nearer than the 45 asked for.
    EXPECT_EQ(r.W(3).i, 1);
    // The strat itself, spawned at x 20, is moved to the same edge, and its w stays 1.
    EXPECT_EQ(r.s->mPos.pos.x, 10.0f);
    EXPECT_EQ(r.s->mPos.pos.w, 1.0f);
}

// ---- search, list order, messages and strat state ----

// Type T with O strats at x = 5, 10 and 20 (records 1-3), group 0 unless
// the case's code sets it.
const char kOthers[] = "type O frame 8\n wait #1000\ntype P frame 8\n wait #1000\n";
// Spawn order is list order. T stands at the origin, so the x of each other strat is also its
// distance from T. The one at 10 has a type of its own, which lets the name searches tell it from
// its neighbours at 5 and 20.
const char kOthersSpawn[] = "spawn T at 0 0 0\nspawn O at 5 0 0\nspawn P at 10 0 0\nspawn O at 20 0 0\n";

TEST(StratListCommands, Searches) {
    // The searching strat does not find itself: T is first in the list at x 0, and yet the first
    // group search gives the strat at 5. The Next commands take the previous strat in r0 and go on
    // from there.
    struct Case {
        const char* code;  // leaves its strat in r9
        float expectX;     // x of the strat found; -1 none
    } cases[] = {
        {"mov r0, #0\n func r9, FirstStratF, r0", 5},
        {"fmov r1, #10.0\n mov r0, #0\n func r9, FirstStratRangeF, r0\n mov r0, r9\n mov r1, #0\n fmov r2, "
         "#10.0\n"
         " func r9, NextStratRangeF, r0",
         -1},  // exactly 10 away is not within 10
        {"fmov r1, #10.5\n mov r0, #0\n func r8, FirstStratRangeF, r0\n mov r0, r8\n mov r1, #0\n fmov r2, "
         "#10.5\n"
         " func r9, NextStratRangeF, r0",
         10},
        {"ld r0, world[#100]\n func r9, FirstStratN, r0", 10},
        {"ld r0, world[#101]\n func r9, FirstStratN, r0\n mov r0, r9\n ld r1, world[#101]\n func r9, "
         "NextStratN, r0",
         20},
        {"ld r0, world[#101]\n fmov r1, #6.0\n func r9, FirstActiveStratRangeN, r0", 5},
        {"mov r0, #0\n func r9, FirstActiveStratVisibleXZF, r0", -1},  // nothing drawn
        {"mov r0, #0\n mov r1, #0\n func r9, NextStratF, r0", -1},     // no previous strat
    };
    for (const Case& c : cases) {
        // The names are passed in lower case and the types are declared in upper case, so the
        // search must ignore letter case.
        Scripted r(std::string(c.code) + "\n st world[#0], r9\n end", 1, {"p", "o"}, kOthers, kOthersSpawn);
        CStrat* found = FromHandle<CStrat>(r.W(0).u);
        // -1 can stand for no strat, since nothing is spawned at that x.
        EXPECT_EQ(found ? found->mPos.pos.x : -1.0f, c.expectX) << c.code;
    }
}

// The script searches in the third frame, after its wait of 2. That leaves the test two gaps
// between frames in which to suspend one strat and to mark two as drawn.
TEST(StratListCommands, VisibleSearchSkipsStratsNotDrawnLastFrameAndSuspendedOnes) {
    StratWorld w;
    ASSERT_TRUE(
        w.Load(std::string("type T frame 8\n wait #2\n mov r0, #0\n func r1, FirstActiveStratVisibleXZF, r0\n"
                           " st world[#0], r1\n func r1, FirstActiveStratF, r0\n st world[#1], r1\n end\n") +
               kOthers + kOthersSpawn));
    w.Start();
    w.Frame();
    // near is the O strat at 5 and far the one at 20. The P strat at 10 lies between them in the
    // list.
    CStrat* near = w.Mgr().First()->mNextStrat;
    CStrat* far = near->mNextStrat->mNextStrat;
    near->mStratFlags |= CStrat::kSuspendAlways;
    w.Frame();
    // Marked by hand, as this test renders nothing. The P strat gets no mark, so the visible
    // search has to pass over it.
    far->mLastDrawn = GameData.mFrameCounter - 1;
    near->mLastDrawn = GameData.mFrameCounter - 1;
    w.Frame();
    // The visible search skips near as suspended and P as not drawn, and reaches far. The plain
    // active search skips near alone and stops at P.
    EXPECT_EQ(w.World(0).u, Handle(far));
    EXPECT_EQ(w.World(1).u, Handle(near->mNextStrat));
}

TEST(StratListCommands, GetFirstAndNextWalkTheLastSpawnedStrat) {
    // The two commands leave the strat they find in own word 141, which the script copies out
    // after each call. r1 gets whether one was found.
    Scripted r(R"(  mov r0, #0
  func r1, GetFirstStrat, r0
  ld r2, own[#141]
  st world[#0], r2
  func r1, GetNextStrat, r0
  ld r2, own[#141]
  st world[#1], r2
  mov r0, #64
  func r1, GetFirstStrat, r0
  st world[#2], r1
  ld r2, own[#141]
  st world[#3], r2
  func r1, GetNextStrat, r0
  st world[#4], r1
  end)",
               1, {}, kOthers, kOthersSpawn);
    CStrat* o = r.s->mNextStrat;
    EXPECT_EQ(r.W(0).u, Handle(o));
    EXPECT_EQ(r.W(1).u, Handle(o->mNextStrat));
    // No strat is in group 64, so the search reports 0 and also clears word 141 instead of keeping
    // the strat from the search before. Asking for the next one then finds nothing either.
    EXPECT_EQ(r.W(2).i, 0);
    EXPECT_EQ(r.W(3).u, 0u);
    EXPECT_EQ(r.W(4).i, 0);
}

TEST(StratListCommands, OrderWaitsForItsTargetAndStateFlagsFollowTheScript) {
    // BeforePlayer retries until a player exists.
    StratWorld w;
    // T runs first but no player exists yet, so it stays at its AfterPlayer line and word 0 is not
    // written. A Q strat becomes the player in the third frame, after its wait of 2.
    ASSERT_TRUE(w.Load(std::string("type T frame 8\n procy AfterPlayer, r0\n st world[#0], #1\n wait #1000\n"
                                   "type Q frame 8\n wait #2\n proc IsPlayer, r0\n wait #1000\n") +
                       "spawn T at 0 0 0\nspawn Q at 0 0 0\nspawn Q at 0 0 0\n"));
    w.Start();
    w.Frame();
    EXPECT_EQ(w.World(0).i, 0);
    // Four frames in all: the player appears in the third, and T gets past its command by the
    // fourth.
    w.Frames(3);
    EXPECT_EQ(w.World(0).i, 1);
    CStrat* player = w.Mgr().Player();
    ASSERT_NE(player, nullptr);
    // T was spawned ahead of both Q strats, so finding it right behind the player shows that it
    // was moved in the list.
    EXPECT_EQ(player->mNextStrat, w.Find("T"));

    // OnGround follows r0: set with 1, then cleared with 0. SuspendAlways is undone by
    // UnsuspendStrat on own word 146, which must therefore be the strat's own handle. HoldTriggers
    // takes effect although r0 is 0 by then.
    Scripted r(R"(  mov r0, #1
  proc Hide, r0
  proc SuspendWithParent, r0
  proc SuspendAlways, r0
  proc OnGround, r0
  mov r0, #0
  proc OnGround, r0
  proc HoldTriggers, r0
  ld r1, own[#146]
  proc UnsuspendStrat, r1
  proc LastStrat, r0
  mov r1, #0
  proc AfterStrat, r1
  procy Hold, r0
  end)",
               1, {}, kOthers, kOthersSpawn);
    const u32 f = r.s->mStratFlags;
    EXPECT_TRUE(f & CStrat::kHidden);
    EXPECT_TRUE(f & CStrat::kSuspendWithParent);
    EXPECT_FALSE(f & CStrat::kSuspendAlways);
    EXPECT_FALSE(f & CStrat::kOnGround);
    EXPECT_TRUE(f & CStrat::kTriggersHeld);
    EXPECT_TRUE(f & CStrat::kStopped);
    // LastStrat moved T behind the other three. AfterStrat with strat 0 has no target and leaves
    // it there.
    EXPECT_EQ(r.world.Mgr().Last(), r.s);
}

TEST(StratListCommands, MessagesReachTheirTargets) {
    // T waits a frame before it sends, because the second O strat runs after it in the list and
    // has not created its trigger in the first frame until T has run. The trigger handles message
    // 7 and adds 1 to world word 1.
    Scripted r(R"(  wait #1
  ld r0, world[#100]
  mov r1, #7
  fmov r2, #2.5
  mov r3, #9
  proc SendGroupMessageParamNEI, r0
  mov r0, #0
  proc SendGroupMessageN, r0
  ld r0, own[#146]
  func r4, ReceivesMessage, r0
  st world[#0], r4
  mov r0, #12345
  proc SendMessageParamE, r0
  end)",
               1, {"o"},
               std::string(
                   "type O frame 8 triggers 1\n trigger 8 7 h\n mov r0, #0\n proc CreateTrigger, r0\n"
                   "loop:\n wait #1\n jmp loop\n h:\n ld r1, world[#1]\n inc r1\n st world[#1], r1\n reti\n"),
               "spawn O at 0 0 0\nspawn T at 0 0 0\nspawn O at 0 0 0\n");
    r.world.Frames(2);
    // T has no trigger for message 7, so it does not receive it.
    EXPECT_EQ(r.W(0).i, 0);
    // Exactly 2 also means that the send to name 0 and the one to strat 12345 reached no one.
    EXPECT_EQ(r.W(1).i, 2);  // both O strats
}

// The number given to arr holds the length in its low 16 bits: 65541 is 65536 + 5 and 65539 is
// 65536 + 3. The loop fills the first array with 100 to 104.
TEST(StratListCommands, ArraysAndStrings) {
    // Two local arrays (5 and 3 ints) at frame slots 20 and 30.
    Scripted r(R"(  mov r10, #20
  arr r10, #65541
  mov r12, #30
  arr r12, #65539
  mov r1, #0
fill:
  add r2, r1, #100
  ast r10, r1, r2
  inc r1
  blt r1, #5, fill
  mov r11, #103
  func r3, MemFind, r10
  st world[#0], r3
  mov r11, #7
  func r3, MemFind, r10
  st world[#1], r3
  mov r11, r12
  proc MemCopy, r10
  ald r4, r12, #2
  st world[#2], r4
  ld r5, world[#100]
  ld r6, world[#101]
  func r7, SameString, r5
  st world[#3], r7
  end)",
               1, {"Hub", "hUB"});
    // 103 is the fourth element, so its index is 3. The 7 looked for next is not in the array and
    // gives -1.
    EXPECT_EQ(r.W(0).i, 3);
    EXPECT_EQ(r.W(1).i, -1);
    // Element 2 of the shorter array, copied from the first one, where index 2 holds 102.
    EXPECT_EQ(r.W(2).i, 102);
    // "Hub" and "hUB" count as the same string, so letter case is ignored.
    EXPECT_EQ(r.W(3).i, 1);
}

// ---- WAD streaming and exclusive slots ----

TEST(StratExclusiveWad, AnExclusiveSlotSuspendsEveryOtherSlotAtOnce) {
    // The script claims the slot in its second frame and gives it up with slot 0 in its third, so
    // the test looks at the state after each.
    StratWorld w;
    ASSERT_TRUE(w.Load(std::string("type T frame 8\n wait #1\n ld r0, world[#1]\n proc ExclusiveWad, r0\n"
                                   " wait #1\n mov r0, #0\n proc ExclusiveWad, r0\n wait #1000\n") +
                       kOthers + kOthersSpawn));
    w.Start();
    CStrat* t = w.Mgr().First();
    CStrat* o = t->mNextStrat;
    // Masks are set by hand to place T in slot 2 and the O strat in slot -1. World word 1 then
    // names slot 2 as the exclusive one.
    t->mWadSuspendMask = CStreamManager::Bit(2);
    o->mWadSuspendMask = CStreamManager::Bit(-1);
    w.World(1).i = 2;
    CDialogBox dialog;
    CDialogBox* saved = GameData.mDialogBox;
    // The dialog box is a local, so the old pointer must be back in GameData before this function
    // ends.
    GameData.mDialogBox = &dialog;
    w.Frames(2);
    // T belongs to the exclusive slot and keeps running, which it must do to lift the claim again.
    // The O strat, the dialog box, the fade and the rumble are stopped within the same frame.
    EXPECT_FALSE(t->Suspended());
    EXPECT_TRUE(o->Suspended());
    EXPECT_EQ(dialog.mSuspended, 1);
    EXPECT_EQ(gFade.mSuspended, 1);
    EXPECT_EQ(GameData.mRumbleSuspended, 1u);
    w.Frame();
    EXPECT_FALSE(o->Suspended());
    EXPECT_EQ(dialog.mSuspended, 0);
    EXPECT_EQ(gFade.mSuspended, 0);
    EXPECT_EQ(GameData.mRumbleSuspended, 0u);
    // A slot outside -4..4 changes nothing.
    StratWorld bad;
    ASSERT_TRUE(bad.Load(std::string("type T frame 8\n mov r0, #12\n proc ExclusiveWad, r0\n end\n") +
                         kOthers + kOthersSpawn));
    bad.Start();
    bad.Frame();
    // The world word with the suspended slots is still 0, so the refused slot 12 did not set a
    // bit.
    EXPECT_EQ(bad.World(CStratMgr::kWSuspendedWads).u, 0u);
    EXPECT_EQ(dialog.mSuspended, 0);
    GameData.mDialogBox = saved;
}

// The sink's lambda captures nothing, so it reaches the test's local log through this pointer.
std::vector<std::string>* gStreamLog;

// Adds nothing to the disc fixture but gives these tests a suite name of their own.
class StratStreamCommands : public vandrak_test::VandrDisc {};

TEST_F(StratStreamCommands, ScriptsAskTheStreamManager) {
    ps2::testing::OnEE([] {
        std::vector<std::string> log;
        gStreamLog = &log;
        SetStreamLogSink([](const char* t) { gStreamLog->push_back(t); });
        Boot({"SPNDL"});
        // The drive library has to be initialised before sceCdMmode sets the kind of disc.
        sceCdInit(SCECdINIT);
        sceCdMmode(SCECdMmodeDvd);
        // One MiB for the stream manager. Declared outside the inner block, so that it outlives
        // the manager, which uses it.
        auto heap = std::make_unique<CMemoryManager>(1 << 20);
        {
            CStreamManager sm(heap.get(), nullptr);
            CStreamManager* saved = GameData.mStreamManager;
            GameData.mStreamManager = &sm;
            // Sections are filled in by hand in place of real loading. Slot 3 is loaded but not
            // started and slot -2 is both, so the loaded and started queries can give different
            // answers.
            sm.Section(3).mName.Set("hub-02");
            sm.Section(3).mFlags = CStreamedSection::kLoaded;
            sm.Section(-2).mName.Set("LEVEL");
            sm.Section(-2).mFlags = CStreamedSection::kLoaded | CStreamedSection::kStarted;
            Scripted r(R"(  mov r0, #2
  mov r1, #1203
  proc StreamWadI, r0
  mov r0, #9
  proc StreamWadI, r0
  mov r0, #-5
  proc StartWad, r0
  proc StopWad, r0
  proc RemoveWad, r0
  func r2, WadLoaded, r0
  st world[#0], r2
  mov r0, #3
  func r2, WadNumber, r0
  st world[#1], r2
  func r2, WadLoaded, r0
  st world[#2], r2
  func r2, WadStarted, r0
  st world[#3], r2
  ld r0, world[#100]
  func r2, WadLayer, r0
  st world[#4], r2
  ld r0, world[#101]
  func r2, WadLayer, r0
  st world[#5], r2
  func r2, WadLayerThis, r0
  st world[#6], r2
  end)",
                       1, {"level", "LEVEL"});
            // Only slot 2 is asked for (a stream request replaces what the
            // slot held); slots 9 and -5 are refused.
            ASSERT_FALSE(log.empty());
            // 1203 becomes the name "12-03", split at the hundreds as in the save commands. It is
            // the first entry, so the script's request comes before anything else the manager
            // logs.
            EXPECT_EQ(log[0], "StreamWad 2:\"12-03\".\n");
            for (const std::string& l : log) EXPECT_EQ(l.find(" 9:"), std::string::npos) << l;
            for (const std::string& l : log) EXPECT_EQ(l.find("-5:"), std::string::npos) << l;
            EXPECT_EQ(r.W(0).i, 0);
            // The number of "hub-02" is what follows the hyphen, 2.
            EXPECT_EQ(r.W(1).i, 2);
            EXPECT_EQ(r.W(2).i, 1);
            EXPECT_EQ(r.W(3).i, 0);
            EXPECT_EQ(r.W(4).i, 0);  // letter case counts
            // The name is found in slot -2 and that slot number is the answer. WadLayerThis with
            // the same name gives 0.
            EXPECT_EQ(r.W(5).i, -2);
            EXPECT_EQ(r.W(6).i, 0);
            // Both steps come before the block ends, as the manager is destroyed there and
            // GameData must not point to it any more.
            GameData.mStreamManager = saved;
            CFileCDA::Instance()->Shutdown();
        }
        // The log goes out of scope after this, so the sink that writes to it is taken out first.
        SetStreamLogSink(nullptr);
    });
}

// ---- screen text, dialog box and fades ----

struct DrawnText {
    std::string text;
    int x, y, alpha;
    u8 r, g, b;
};
// Copies the queue into plain values, following the entries' next handles. The colour's fourth
// component is the alpha and comes before red in DrawnText, so the order in the braces has to
// match the struct.
std::vector<DrawnText> Queued(const CPrintCtrl& p) {
    std::vector<DrawnText> out;
    for (TPrintEntry* e = p.mEntries; e; e = FromHandle<TPrintEntry>(e->next))
        out.push_back({e->text, e->x, e->y, e->colour[3], e->colour[0], e->colour[1], e->colour[2]});
    return out;
}

TEST(StratScreenCommands, OneLineTextsTakeTheSettingsForTheNextTextOnly) {
    // The entries are counted exactly below, so none from an earlier test may still be queued.
    CPrintCtrl::InitFont();
    Scripted r(R"(  fmov r0, #0.0
  fmov r1, #0.0
  proc DisplayTextPos, r0
  mov r0, #255
  mov r1, #0
  mov r2, #0
  proc DisplayTextCol, r0
  fmov r0, #0.5
  proc DisplayTextAlpha, r0
  ld r0, world[#100]
  proc DisplayText, r0
  proc DisplayText, r0
  fmov r0, #-320.0
  fmov r1, #-224.0
  proc DisplayTextPos, r0
  mov r0, #-42
  proc DisplayTextI, r0
  ld r0, world[#100]
  func r1, TextWidth, r0
  st world[#0], r1
  mov r0, #3
  ld r1, world[#100]
  proc SetSystemFont, r0
  mov r0, #1
  proc SetFontBehind, r0
  end)",
               1, {"hi"});
    // Queued newest first.
    std::vector<DrawnText> q = Queued(LargePrinter);
    // Two DisplayText calls and one DisplayTextI; TextWidth measures without queueing. ASSERT,
    // because the checks index up to 2.
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[2].text, "hi");
    // Script positions are measured from the middle of a 640 x 448 screen and y is halved: (0, 0)
    // becomes 0 + 320 = 320 and (0 + 224) / 2 = 112. In the same way (-320, -224) gives the (0, 0)
    // of the last text.
    EXPECT_EQ(q[2].x, 320);
    EXPECT_EQ(q[2].y, 112);
    EXPECT_EQ(q[2].r, 255);
    // Alpha 0.5 of the full 128 is 64.
    EXPECT_EQ(q[2].alpha, 64);
    // The second text was given no settings of its own and is back at the default colour and full
    // alpha, so the first one used them up.
    EXPECT_EQ(q[1].r, 128);
    EXPECT_EQ(q[1].alpha, 128);
    EXPECT_EQ(q[0].text, "-42");
    EXPECT_EQ(q[0].x, 0);
    EXPECT_EQ(q[0].y, 0);
    // The position, colour and alpha for the next text are at their defaults once the last text is
    // queued.
    EXPECT_EQ(DisplayTextX, 320.0f);
    EXPECT_EQ(DisplayTextR, 128);
    EXPECT_EQ(DisplayTextFade, 128);
    EXPECT_EQ(LargePrinter.mLayer, 0);
    // SetFontBehind moved the printer to layer 0, and this global must be back at 1 for later
    // tests.
    LargePrinter.mLayer = 1;
    CPrintCtrl::InitFont();
}

TEST(StratScreenCommands, DialogAndFade) {
    CDialogBox dialog;
    CDialogBox* saved = GameData.mDialogBox;
    GameData.mDialogBox = &dialog;
    // The script starts a real fade, so the whole global state is copied here and put back at the
    // end.
    const TFade savedFade = gFade;
    Scripted r(R"(  fmov r0, #1.5
  proc SetDialogFade, r0
  mov r0, #3
  proc SetDialogPivot, r0
  mov r0, #2
  proc SetDialogPivot, r0
  mov r0, #5
  proc SetDialogPivot, r0
  fmov r0, #-320.0
  fmov r1, #100.0
  proc SetDialogPosition, r0
  proc SetDialogSize, r0
  mov r0, #7
  fmov r1, #0.5
  mov r2, #1
  proc DialogBGAlpha2, r0
  ld r0, world[#100]
  proc AddDialogString, r0
  proc OpenDialog, r0
  func r1, DialogClosed, r0
  st world[#0], r1
  mov r0, #1
  proc FadeOut, r0
  func r1, ScreenFaded, r0
  st world[#1], r1
  func r1, ScreenFading, r0
  st world[#2], r1
  end)",
               1, {"Hello there"});
    // The 1.5 given is cut to the top of the range.
    EXPECT_EQ(dialog.mFade, 1.0f);
    // Pivot 5 is refused, which leaves the 2 set before it.
    EXPECT_EQ(dialog.mPivot, 2);
    // Positions are converted from the middle of the screen: -320 + 320 = 0 and (100 + 224) / 2 =
    // 162.
    EXPECT_EQ(dialog.mX, 0.0f);
    EXPECT_EQ(dialog.mY, 162.0f);
    // The size is read from the same two registers but not shifted: the width stays -320 and only
    // the height is halved, from 100 to 50.
    EXPECT_EQ(dialog.mWidth, -320.0f);
    EXPECT_EQ(dialog.mHeight, 50.0f);
    EXPECT_EQ(dialog.mLayerAlpha[0], 1.0f);  // layer 7 names none
    EXPECT_STREQ(reinterpret_cast<const char*>(dialog.mText), "Hello there");
    // Not compared with the open state, since the box has only just been told to open.
    EXPECT_NE(dialog.mState, CDialogBox::kClosed);
    EXPECT_EQ(r.W(0).i, 0);
    EXPECT_EQ(r.W(1).i, 0);  // running: not yet faded
    EXPECT_NE(r.W(2).i, 0);
    gFade = savedFade;
    GameData.mDialogBox = saved;
}

TEST(StratScreenCommands, DialogFadeClampsBelowToo) {
    CDialogBox dialog;
    CDialogBox* saved = GameData.mDialogBox;
    GameData.mDialogBox = &dialog;
    Scripted r("fmov r0, #-1.0\n proc SetDialogFade, r0\n end", 1);
    // -1 is raised to 0, the lower end of the range.
    EXPECT_EQ(dialog.mFade, 0.0f);
    GameData.mDialogBox = saved;
}

}  // namespace

// A script opens a red dialog box at (100, 50) of 100 x 40 pixels, then
// covers the screen: the pictures show the box, then nothing but black.
TEST(StratScreenPictures, DialogCommandsOpenTheBoxAndAFadeCoversTheScreen) {
    ps2::testing::OnEE([] {
        TRenderer* r = render_test::StartRenderer();
        CDialogBox box;
        CDialogBox* saved = GameData.mDialogBox;
        GameData.mDialogBox = &box;
        const TFade savedFade = gFade;
        // The middle-based position (-220, -124) gives pixel 100, 50, and the height of 80 is
        // halved to 40. The wait of 12 leaves time to see the box open before the fade begins.
        Scripted s(R"(  fmov r0, #-220.0
  fmov r1, #-124.0
  proc SetDialogPosition, r0
  fmov r0, #100.0
  fmov r1, #80.0
  proc SetDialogSize, r0
  mov r0, #200
  mov r1, #0
  mov r2, #0
  mov r3, #128
  proc SetDialogBGColour, r0
  ld r0, world[#100]
  proc AddDialogString, r0
  proc OpenDialog, r0
  wait #12
  mov r0, #4
  proc FadeOut, r0
  wait #1000)",
                   1, {"HI"});
        // Draws one picture and returns the draw environment that was current while it was drawn,
        // which FramePixel needs to find it. PrintText has to come before Draw2D, so that the box
        // is queued when the 2D pass runs.
        auto frame = [&] {
            const sceGsDrawEnv1* env = nullptr;
            render_test::RunFrame(r, [&] {
                env = r->mDrawEnv;
                box.PrintText();
                r->Draw2D();
            });
            return env;
        };
        const sceGsDrawEnv1* env = nullptr;
        // The script's first frame ran in Scripted, so these ten reach frame 11. The wait ends in
        // frame 13, so no fade has started yet.
        for (int i = 0; i < 10; ++i) {
            env = frame();
            s.world.Frame();
        }
        EXPECT_EQ(box.mState, CDialogBox::kOpen);
        // The box covers x 100 to 200 and y 50 to 90. Pixel (180, 80) lies inside and shows red
        // 200, which is the lowest byte; (180, 100) lies below the box and is black.
        EXPECT_EQ(render_test::FramePixel(env, 180, 80), 200u);
        EXPECT_EQ(render_test::FramePixel(env, 180, 100), 0u);
        // Frames 12 to 14. The script starts the fade in the second of them.
        s.world.Frames(3);
        env = frame();
        EXPECT_TRUE(gFade.Faded());
        // The same pixel that was red before, so the fade is drawn over the box.
        EXPECT_EQ(render_test::FramePixel(env, 180, 80), 0u);
        gFade = savedFade;
        CPrintCtrl::InitFont();
        // box is a local of this lambda, so the pointer is put back before it goes.
        GameData.mDialogBox = saved;
    });
}

}  // namespace stratcom_test
