// The level-placed AI states through the soldier operations table: the alert
// guard's reloads, its empty-clip slot and the slots that cut its script,
// the grenade state's angles and its throw again when it names itself,
// leaving the mounted-gun and vault states, and the state that cannot be
// entered.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "attribute_packets.h"
#include "classfactory.h"
#include "enemy/aistates.h"
#include "enemy/enemy1.h"
#include "enemy/soldierops.h"
#include "engineres.h"
#include "fatal_report.h"
#include "framework_run.h"
#include "fysx_resources.h"
#include "resource_load.h"
#include "multitask/dsthread.h"
#include "vxssystem.h"

namespace aistates_test {
namespace {

using mklevel::Packet;
using VXS::enemy::Cenemy1;
using VXS::strategy::BehaviorContext;
using VXS::strategy::BehaviorHandler;

// One frame in seconds for the script clock and in whole milliseconds for lastTickTime; 1000/60 is
// about 16.67 and is kept as 16, so the two drift slightly apart.
constexpr float kTick = 1.0f / 60;
constexpr uint32_t kTickMs = 16;

// What the soldier did, in order.
std::vector<std::string> journal;
int32_t rounds = 0;

// Starts from the game's own table and replaces the calls the tests watch; the remaining entries
// still run the game's functions. The replacements capture nothing and reach the journal and the
// clip as globals.
VXS::enemy::SoldierOps Recording() {
    VXS::enemy::SoldierOps h = VXS::enemy::GameSoldierOps();
    h.clipRounds = [](Cenemy1*) { return rounds; };
    h.reload = [](Cenemy1*, int32_t) {
        journal.push_back("reload");
        // A one-round clip, so the very next shot empties it again and calls for another reload.
        rounds = 1;
        // Hands control back to Update after each action; without a yield, a script that repeats
        // its actions would not let the test count updates.
        DsThreadYield();
    };
    h.standAndFire = [](Cenemy1*, float, float) {
        journal.push_back("fire");
        // Counted down before the yield, so the script sees the new count when it resumes.
        --rounds;
        DsThreadYield();
    };
    h.lookAround = [](Cenemy1*, uint32_t, int32_t) {
        journal.push_back("look");
        DsThreadYield();
    };
    h.throwGrenade = [](Cenemy1*, float, float) {
        journal.push_back("throw");
        DsThreadYield();
    };
    // No yield here, because the test calls Exit directly instead of going through Update.
    h.dismountStationaryWeapon = [](Cenemy1*) { journal.push_back("dismount"); };
    return h;
}

// A soldier that notes the events it queues (refusing its current one).
struct Soldier : Cenemy1 {
    // Answers 1 for an accepted event and 0 for a refused one, but changes no state either way:
    // currentEvent stays as the test set it, so the same state can go on being updated after a
    // hand-over.
    int32_t QueueStrategyEvent(GEventId id) override {
        if (id == 0 || id == behavior.currentEvent) return 0;
        // Events arrive as ids, so each watched name is converted for the comparison. Other events
        // are accepted without a journal entry.
        for (const char* name : {"clipEmpty", "thrown"})
            if (id == GameEventIdFromName(name)) journal.push_back(name);
        return 1;
    }
};

template <typename State>
State* Make(const char* className, const Packet& packet) {
    // Kept in a local because both the factory and HandleAttributes read the same packet bytes.
    // The caller owns the returned state and deletes it.
    const auto bytes = packet.Build();
    // The cast gives null when the class registered under this name is not a State, which the
    // expectation below reports.
    auto* made = dynamic_cast<State*>(VXS::CClassFactory::Create(className, AsPacket(bytes)));
    EXPECT_NE(made, nullptr);
    if (made) made->HandleAttributes(AsPacket(bytes));
    return made;
}

// Runs the body with a fresh soldier and the recording table installed in the global soldierOps. A
// failed ASSERT in the body returns from the body alone, so the script is still killed and the
// game's table put back.
void WithSoldier(const std::function<void(Soldier&)>& body) {
    WithFramework([&] {
        journal.clear();
        VXS::enemy::soldierOps = Recording();
        frameTime = kTick;
        {
            Soldier s;
            // Gives the empty-clip slot an event, which is how its report reaches the journal as
            // "clipEmpty".
            s.slotEvents[VXS::strategy::kSlotClipEmpty] = GameEventIdFromName("clipEmpty");
            body(s);
            // The coroutine works on this soldier, so it has to end before the soldier goes out of
            // scope.
            if (DsThreadIsLive(s.behavior.thread)) DsThreadKill(&s.behavior.thread);
            s.behavior.current = nullptr;
        }
        VXS::enemy::soldierOps = VXS::enemy::GameSoldierOps();
    });
}

// One update of the state for the soldier: its Run, then its coroutine.
void Update(BehaviorHandler* state, Soldier& s, int n = 1) {
    for (int i = 0; i < n; ++i) {
        // Time moves before Run, so the state already sees the new tick.
        lastTickTime += kTickMs;
        state->Run(&s.behavior);
        // Checked after Run, which may have started or ended the script. The expected journals
        // hold one more yielding action than updates: two updates give "reload, look, look".
        if (DsThreadIsLive(s.behavior.thread)) DsThreadRunIfDue(s.behavior.thread, kTick);
    }
}

std::string Joined() {
    std::string out;
    for (const std::string& j : journal) out += (out.empty() ? "" : ", ") + j;
    return out;
}

// In the second case the first shot takes the clip from 1 to 0, which is reported; the reload sets
// it to 1 and the next shot empties it again. Three updates span about 50 ms, well inside the 2 s,
// so the second report is held back.
TEST(AlertIdle, ReloadsAndReportsEmptyClips) {
    const struct {
        const char* name;
        int32_t startRounds;
        // Chooses the branch: 100 leaves the soldier looking around, 0 has him firing.
        float sinceSeen;
        int updates;
        const char* journal;
    } cases[] = {
        // An empty clip at the start: a reload first, no report.
        {"empty at the start", 0, 100, 2, "reload, look, look"},
        // Two clips emptied within 2 s: reported once, reloaded twice.
        {"two empty clips", 1, 0, 3, "fire, clipEmpty, reload, fire, reload"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WithSoldier([&](Soldier& s) {
            auto* alert =
                Make<VXS::strategy::alertidle>("alertidle", Packet().Scope("alertidle").String(0, "alert"));
            rounds = c.startRounds;
            s.timeSinceSeen = c.sinceSeen;
            s.behavior.current = alert;
            Update(alert, s, c.updates);
            EXPECT_EQ(Joined(), c.journal);
            // Cleared before the delete, so the behavior does not keep a pointer to a dead state.
            s.behavior.current = nullptr;
            delete alert;
        });
    }
}

TEST(AlertIdle, UrgentSlotsCutTheScript) {
    const struct {
        int32_t slot;
        bool cut;
    } cases[] = {{VXS::strategy::kSlotShot, false},           {VXS::strategy::kSlotGrenadeNear, true},
                 {VXS::strategy::kSlotHeroVeryClose, true},   {VXS::strategy::kSlotTargetRegained, true},
                 {VXS::strategy::kSlotNearMissInCover, true}, {VXS::strategy::kSlotHeardNoise, true},
                 {VXS::strategy::kSlotClipEmpty, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        WithSoldier([&](Soldier& s) {
            auto* alert =
                Make<VXS::strategy::alertidle>("alertidle", Packet().Scope("alertidle").String(0, "alert"));
            // With rounds left and the target long unseen, neither a reload nor an empty clip gets
            // in the way of the slot under test.
            rounds = 5;
            s.timeSinceSeen = 100;
            s.behavior.current = alert;
            Update(alert, s, 1);
            // Makes sure a script was running, so a handle of -1 afterwards means the slot ended
            // it.
            ASSERT_TRUE(DsThreadIsLive(s.behavior.thread));
            VXS::strategy::FireStrategySlot(s.behavior.strategy, &s.behavior, c.slot, nullptr);
            EXPECT_EQ(s.behavior.thread == -1, c.cut);
            // A reaction that holds the soldier keeps the script.
            if (c.cut) {
                // The cut left no script, so one more update starts another for the held case to
                // keep.
                Update(alert, s, 1);
                s.scriptHold = 1;
                VXS::strategy::FireStrategySlot(s.behavior.strategy, &s.behavior, c.slot, nullptr);
                EXPECT_NE(s.behavior.thread, -1);
                s.scriptHold = 0;
            }
            s.behavior.current = nullptr;
            delete alert;
        });
    }
}

TEST(ThrowGrenade, AnglesAndAStateThatNamesItselfThrowsAgain) {
    WithSoldier([](Soldier& s) {
        // String 0 is the state's own event and string 1 the next one, here the same. The angles
        // are given in degrees and stored in radians: -30 becomes -pi/6, 90 becomes pi/2.
        auto* state = Make<VXS::strategy::throwgrenade>("throwgrenade", Packet()
                                                                            .Scope("throwgrenade")
                                                                            .String(0, "lob")
                                                                            .String(1, "lob")
                                                                            .Word(2, Real(-30))
                                                                            .Word(3, Real(90)));
        EXPECT_NEAR(state->pitch, -3.14159265f / 6, 1e-6f);
        EXPECT_NEAR(state->yawOffset, 3.14159265f / 2, 1e-6f);
        // Makes the state's own event the current one, so the soldier refuses it when the state
        // names it as next and the state throws again.
        s.behavior.currentEvent = state->event;
        s.behavior.current = state;
        Update(state, s, 8);
        int throws = 0;
        for (const std::string& j : journal) throws += j == "throw";
        // A lower bound, so the test does not fix how many updates pass between throws.
        EXPECT_GE(throws, 2) << Joined();
        s.behavior.current = nullptr;
        delete state;
    });
    // Handing over to another state: one throw, then the hand-over.
    WithSoldier([](Soldier& s) {
        auto* state = Make<VXS::strategy::throwgrenade>(
            "throwgrenade", Packet().Scope("throwgrenade").String(0, "lob").String(1, "thrown"));
        s.behavior.current = state;
        Update(state, s, 3);
        // Guards the two indexed reads below; later entries are left unchecked.
        ASSERT_GE(journal.size(), 2u);
        EXPECT_EQ(journal[0], "throw");
        EXPECT_EQ(journal[1], "thrown");
        s.behavior.current = nullptr;
        delete state;
    });
}

TEST(LeavingStates, MountedGunAndVaultGiveTheGroundBack) {
    WithSoldier([](Soldier& s) {
        auto* gun = Make<VXS::strategy::toweapon>("toweapon", Packet().Scope("toweapon").String(0, "toGun"));
        // Starts at 0, so the 1 found afterwards comes from Exit.
        s.groundFollow = 0;
        gun->Exit(&s.behavior);
        EXPECT_EQ(Joined(), "dismount");
        EXPECT_EQ(s.groundFollow, 1);
        delete gun;
    });
}

TEST(Vault, TheMarkerPlacesTheApproachAndTheTakeOff) {
    // Built once and before WithSoldier starts the framework, since the resource writer runs the
    // engine on its own.
    static const std::map<std::string, mklevel::Bytes> made = [] {
        std::map<std::string, mklevel::Bytes> m;
        std::string error;
        EXPECT_TRUE(mklevel::WriteEngineResources({"texdict", "vaultmarker"}, m, error)) << error;
        return m;
    }();
    WithSoldier([](Soldier& s) {
        ASSERT_NE(LoadBytes("MARKER_TXD", "vxID_TEXDICTIONARY", made.at("texdict")), nullptr);
        ASSERT_NE(LoadBytes("MARKER", "vxID_CLUMP", made.at("vaultmarker")), nullptr);
        // The marker at (10, 0, 5) facing +x: the way over is +x.
        VxMatrix m = fysxtest::MatrixAt({10, 0, 5});
        // Right turns together with at, so the two axes stay perpendicular.
        m.right = {0, 0, -1};
        m.at = {1, 0, 0};
        auto* state = Make<VXS::strategy::vault>("vault", Packet()
                                                              .Scope("CSystemCommands")
                                                              .String(0, "MARKER")
                                                              .Command(1, fysxtest::MatrixBytes(m))
                                                              .Scope("vault")
                                                              .String(0, "hop")
                                                              .String(1, "over"));
        ASSERT_NE(state->marker, nullptr);
        // Both points lie before the marker on the way over: the approach 20 back (10 - 20 = -10)
        // and the take-off 7 back (10 - 7 = 3), with z staying at the marker's 5.
        const VxV3d a = state->ApproachPoint(), t = state->TakeOffPoint();
        EXPECT_NEAR(a.x, -10, 1e-4f);
        EXPECT_NEAR(a.z, 5, 1e-4f);
        EXPECT_NEAR(t.x, 3, 1e-4f);
        EXPECT_EQ(state->nextEvent, GameEventIdFromName("over"));
        // Leaving mid-vault gives the ground back.
        s.groundFollow = 0;
        state->Exit(&s.behavior);
        EXPECT_EQ(s.groundFollow, 1);
        // The state points at the marker clump, so it goes before the resources are freed.
        delete state;
        FreeAllResources();
    });
}

TEST(Speech, HasNoNameAndCannotRun) {
    WithSoldier([](Soldier& s) {
        auto* talk = Make<VXS::strategy::speech>("speech", Packet().Scope("speech").String(0, "talk"));
        // The packet does name it "talk", yet the event stays 0 and the lookup below finds no
        // behavior, so no event can lead into this state.
        EXPECT_EQ(talk->event, 0);
        EXPECT_EQ(VXS::strategy::FindBehavior(GameEventIdFromName("talk")), nullptr);
        // Run ends in a fatal error; FatalReport catches its text, so the test can search it and
        // carry on.
        const std::string report = ironvale_testing::FatalReport([&] { talk->Run(&s.behavior); });
        EXPECT_NE(report.find("NOT CURRENTLY WORKING"), std::string::npos) << report;
        delete talk;
    });
}

}  // namespace
}  // namespace aistates_test
