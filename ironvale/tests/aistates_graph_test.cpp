// The AI states that choose places, over the three-sector navigation graph
// with the hero placed by hand: the engage spot on the ring about the hero,
// taking cover (without moving when at it, the run's announcement, firing
// from a cover that does not shield), "supercover" giving back the cover
// of its last bout, and the dive away from a grenade. A walled variant of
// the graph's world shuts the hero in, so that no line from him is clear.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "animblend/animblend.h"
#include "astar_graph.h"
#include "attribute_packets.h"
#include "classfactory.h"
#include "enemy/aistates.h"
#include "enemy/coverops.h"
#include "enemy/enemy1.h"
#include "enemy/soldierops.h"
#include "framework_run.h"
#include "fysx_objects.h"
#include "game_events.h"
#include "grenade/grenade.h"
#include "hero/hero.h"
#include "multitask/dsthread.h"
#include "soldier_resources.h"
#include "startup/sky/sky.h"
#include "vxssystem.h"

namespace aistates_graph_test {
namespace {

using mklevel::Packet;
using VXS::enemy::Cenemy1;
using VXS::strategy::BehaviorContext;
using VXS::strategy::BehaviorHandler;

constexpr float kTick = 1.0f / 60;
constexpr uint32_t kTickMs = 16;

struct FakeCover {
    VxV3d base;
    Cenemy1* occupant = nullptr;
    int32_t side = 0;
};

std::vector<std::string> journal;
std::vector<FakeCover>* covers = nullptr;
// The covers the searches give, in turn (the last one stays).
std::vector<int> offered;
size_t offeredNext = 0;

FakeCover* Fake(VXS::coverh::cover* c) { return reinterpret_cast<FakeCover*>(c); }
const FakeCover* Fake(const VXS::coverh::cover* c) { return reinterpret_cast<const FakeCover*>(c); }
VXS::coverh::cover* Offer() {
    if (offered.empty()) return nullptr;
    const int i = offered[std::min(offeredNext++, offered.size() - 1)];
    return reinterpret_cast<VXS::coverh::cover*>(&(*covers)[size_t(i)]);
}
std::string Name(const VXS::coverh::cover* c) {
    return "cover " + std::to_string(int(Fake(c) - covers->data()));
}

void InstallFakes() {
    VXS::coverh::CoverOps c = VXS::coverh::GameCoverOps();
    c.base = [](VXS::coverh::cover* x) { return Fake(x)->base; };
    c.occupant = [](const VXS::coverh::cover* x) { return Fake(x)->occupant; };
    c.occupy = [](VXS::coverh::cover* x, Cenemy1* s) {
        Fake(x)->occupant = s;
        s->behavior.claimedCover = x;
        journal.push_back("occupy " + Name(x));
    };
    c.release = [](VXS::coverh::cover* x, Cenemy1* s) {
        Fake(x)->occupant = nullptr;
        s->behavior.claimedCover = nullptr;
    };
    c.holdCover = [](Cenemy1*, float) {
        journal.push_back("hold");
        DsThreadYield();
    };
    VXS::coverh::coverOps = c;
    VXS::enemy::SoldierOps a = VXS::enemy::GameSoldierOps();
    a.clipRounds = [](Cenemy1*) { return 5; };
    a.standAndFire = [](Cenemy1*, float, float) {
        journal.push_back("fire");
        DsThreadYield();
    };
    a.lookAround = [](Cenemy1*, uint32_t, int32_t) {
        journal.push_back("look");
        DsThreadYield();
    };
    a.fightFromCover = [](Cenemy1*) {
        journal.push_back("fight");
        DsThreadYield();
    };
    a.diveTowards = [](Cenemy1*, const VxV3d*) { journal.push_back("dive"); };
    a.dashTo = [](Cenemy1*, const VxV3d*) { journal.push_back("dash"); };
    a.bestCoverInGroup = [](Cenemy1*, GEventId, int32_t* side) {
        VXS::coverh::cover* c = Offer();
        if (c) *side = Fake(c)->side;
        return c;
    };
    a.bestCover = [](Cenemy1*) { return Offer(); };
    a.coverPosition = [](VXS::coverh::cover* x) { return Fake(x)->base; };
    a.coverArea = [](VXS::coverh::cover*) -> AStarArea* { return nullptr; };
    VXS::enemy::soldierOps = a;
}

struct Soldier : Cenemy1 {
    int32_t QueueStrategyEvent(GEventId id) override {
        if (id != 0 && id == GameEventIdFromName("next")) journal.push_back("next");
        return id != 0 && id != behavior.currentEvent;
    }
};

template <typename State>
State* Make(const char* className, const Packet& packet) {
    const auto bytes = packet.Build();
    auto* made = dynamic_cast<State*>(VXS::CClassFactory::Create(className, AsPacket(bytes)));
    EXPECT_NE(made, nullptr);
    if (made) made->HandleAttributes(AsPacket(bytes));
    return made;
}

// The three-sector world with the hero's place at (0, 0, -15) walled in,
// all inside the middle sector: walls 20 high 9 to each side of him, and a
// thin post 6.5 to his left (-x), the nearest thing any line from him meets.
const std::map<std::string, mklevel::Bytes>& WalledThreeSector() {
    static const std::map<std::string, mklevel::Bytes> made = [] {
        std::string text = astartest::ThreeSectorText();
        const std::string floor = "  floor -30 -30 30 30 0 6 floor FFFFFF dirt\n";
        const size_t at = text.find(floor);
        if (at == std::string::npos) return std::map<std::string, mklevel::Bytes>{};
        text.insert(at + floor.size(),
                    "  box 9 0 -24 9.5 20 -6 floor 808080 stone\n"
                    "  box -9.5 0 -24 -9 20 -6 floor 808080 stone\n"
                    "  box -9.5 0 -6 9.5 20 -5.5 floor 808080 stone\n"
                    "  box -9.5 0 -24.5 9.5 20 -24 floor 808080 stone\n"
                    "  box -7 0 -15.25 -6.5 20 -14.75 floor 808080 stone\n");
        return astartest::WriteThreeSector(text);
    }();
    return made;
}

// The graph (over `world`, by default the open three sectors), the
// figures, the covers, the hero at `hero` and a soldier with a figure at
// `start`.
void WithSoldier(std::vector<FakeCover> made, const VxV3d& hero, const VxV3d& start,
                 const std::function<void(Soldier&)>& body,
                 const std::map<std::string, mklevel::Bytes>& world = astartest::ThreeSector()) {
    soldier_fixture::SoldierResources();
    ASSERT_FALSE(world.empty());
    WithFramework([&] {
        fysxtest::ManagerScope physics;
        astartest::InThreeSectorGraph(
            [&](VpWorld*, AStarGraph*) {
                soldier_fixture::LoadSoldierResources();
                covers = &made;
                journal.clear();
                offered.clear();
                offeredNext = 0;
                InstallFakes();
                VXS::hero::HeroFramePosition = hero;
                frameTime = kTick;
                {
                    Soldier s;
                    s.matrix.pos = start;
                    s.InitGraphics(VXS::enemy::FirstFreeGraphicsSlot());
                    ASSERT_NE(s.graphics, nullptr);
                    s.behavior.graph = AStarGraph::Instance();
                    ASSERT_EQ(s.SyncPosition(), 1);
                    s.targetPosition = hero;
                    body(s);
                    if (DsThreadIsLive(s.behavior.thread)) DsThreadKill(&s.behavior.thread);
                    s.behavior.current = nullptr;
                    // The test's covers are not the level's: the soldier going
                    // away must not give one back as a real cover.
                    s.behavior.claimedCover = nullptr;
                    s.ReleaseGraphics();
                }
                VXS::coverh::coverOps = VXS::coverh::GameCoverOps();
                VXS::enemy::soldierOps = VXS::enemy::GameSoldierOps();
                VXS::hero::HeroFramePosition = {0, 0, 0};
                covers = nullptr;
            },
            world);
    });
}

void Update(BehaviorHandler* state, Soldier& s, int n = 1) {
    for (int i = 0; i < n; ++i) {
        lastTickTime += kTickMs;
        ++frameCounter;
        ++tickCounter;
        if (!DsThreadIsLive(s.behavior.thread)) state->Run(&s.behavior);
        if (DsThreadIsLive(s.behavior.thread)) DsThreadRunIfDue(s.behavior.thread, kTick);
        if (s.graphics && s.graphics->blender) s.graphics->blender->Update(nullptr, nullptr, kTick);
    }
}

int Count(const char* what) {
    int n = 0;
    for (const std::string& j : journal) n += j == what;
    return n;
}

// ------------------------------------------------------------------ engage

TEST(EngageSpot, TheFirstClearBearingIsTakenAtOnce) {
    // The floor has no walls: every spot on the graph is clear, and the
    // first bearing, 15 degrees round from the soldier's, wins.
    WithSoldier({}, {0, 0, -15}, {20, 0, -15}, [](Soldier& s) {
        BehaviorContext& c = s.behavior;
        const VxV3d from = *s.GetPositionRef();
        EXPECT_EQ(VXS::strategy::PickEngageSpot(&from, &c, 20), 1);
        // The 15 degree spot (19.3, -20.2) as the route's goal on the grid
        // of 5; the 30 degree one would be (17.3, -25), on the grid (15, -25).
        EXPECT_NEAR(c.position.x, 20, 1e-3f);
        EXPECT_NEAR(c.position.z, -20, 1e-3f);
        EXPECT_NE(c.moveStatus, 3);
    });
}

TEST(EngageSpot, OffTheGraphScoresNothingAndANearSpotKeepsTheRoute) {
    WithSoldier({}, {0, 0, -15}, {5, 0, -15}, [](Soldier& s) {
        // Between the areas at z 0 and 10 there is no graph.
        VxV3d gap{0, 0, 5};
        EXPECT_EQ(VXS::strategy::ProbeEngageSpot(nullptr, &gap, 100), 0.0f);
        VxV3d open{-5, 0, -15};
        EXPECT_EQ(VXS::strategy::ProbeEngageSpot(nullptr, &open, 100), 1.234568e9f);
        // On a ring of 5 the first bearing lies 1.3 from the soldier: the
        // route and its goal stay as they were.
        BehaviorContext& c = s.behavior;
        c.position = {99, 0, 99};
        c.moveStatus = 2;
        const VxV3d from = *s.GetPositionRef();
        EXPECT_EQ(VXS::strategy::PickEngageSpot(&from, &c, 5), 1);
        EXPECT_FLOAT_EQ(c.position.x, 99);
        EXPECT_EQ(c.moveStatus, 2);
    });
}

TEST(EngageSpot, WithEveryLineBlockedTheBlockedPointNearestTheHeroWins) {
    // Walled in, every bearing meets a wall; the one straight to the -x
    // side (half a turn from the soldier's) meets the post at 6.5, pulled
    // back 6 to 0.5 from the hero. The walls' nearest points, pulled back,
    // lie 3 from him, the next bearings' over 3.3.
    const VxV3d hero{0, 0, -15};
    WithSoldier(
        {}, hero, {20, 0, -15},
        [&](Soldier& s) {
            VxV3d far{-20, 0, -35};
            EXPECT_LT(VXS::strategy::ProbeEngageSpot(nullptr, &far, 400), 1.234568e9f) << "shut in";
            VxV3d post{-20, 0, -15};
            EXPECT_NEAR(VXS::strategy::ProbeEngageSpot(nullptr, &post, 400), 400 - (0.25f + 100), 0.01f);
            EXPECT_NEAR(post.x, -0.5f, 1e-3f);
            BehaviorContext& c = s.behavior;
            const VxV3d from = *s.GetPositionRef();
            EXPECT_EQ(VXS::strategy::PickEngageSpot(&from, &c, 20), 1);
            // The route's goal (on the grid of 5, that is the hero's own spot).
            EXPECT_NEAR(c.position.x, -0.5f, 1.0f);
            EXPECT_NEAR(c.position.z, -15, 1.0f);
            EXPECT_NE(c.moveStatus, 3);
        },
        WalledThreeSector());
}

TEST(EngageState, SeeingTheHeroStopsTheWalkAndFires) {
    WithSoldier({}, {0, 0, -15}, {20, 0, -15}, [](Soldier& s) {
        auto* state = Make<VXS::strategy::engage>(
            "engage", Packet().Scope("engage").String(0, "fight").Word(1, Real(1)).Word(4, Real(5)));
        EXPECT_FLOAT_EQ(state->engageRadius, 10);
        s.timeSinceSeen = 100;
        s.behavior.current = state;
        Update(state, s, 2);
        ASSERT_EQ(s.behavior.moveStatus, 1) << "walking to a spot";
        EXPECT_EQ(Count("fire"), 0);
        s.timeSinceSeen = 0;  // seen
        Update(state, s, 1);
        EXPECT_EQ(Count("fire"), 1);
        delete state;
    });
}

// ------------------------------------------------------------------ covers

TEST(ToCover, AtTheCoverTakesItWithoutMoving) {
    // The cover 2 away in the soldier's own area, shielding.
    std::vector<FakeCover> made = {{{2, 0, -20}, nullptr, 2}};
    WithSoldier(made, {0, 0, 20}, {0, 0, -20}, [](Soldier& s) {
        offered = {0};
        auto* state = Make<VXS::strategy::tocover>("tocover", Packet().Scope("tocover").String(0, "hide"));
        s.behavior.current = state;
        Update(state, s, 1);
        ASSERT_GE(journal.size(), 2u);
        EXPECT_EQ(journal[0], "occupy cover 0");
        EXPECT_EQ(journal[1], "hold");
        EXPECT_EQ(s.behavior.moveStatus, 0);
        EXPECT_EQ(s.coverProtection, 2);
        delete state;
    });
}

TEST(ToCover, ACoverThatDoesNotShieldIsFoughtFromTheShootingStance) {
    std::vector<FakeCover> made = {{{2, 0, -20}, nullptr, 0}};
    WithSoldier(made, {0, 0, 20}, {0, 0, -20}, [](Soldier& s) {
        offered = {0};
        s.timeSinceSeen = 0;
        auto* state = Make<VXS::strategy::tocover>("tocover", Packet().Scope("tocover").String(0, "hide"));
        s.behavior.current = state;
        for (int i = 0; i < 120 && Count("fire") == 0; ++i) Update(state, s, 1);
        EXPECT_EQ(journal.front(), "occupy cover 0");
        EXPECT_EQ(Count("fire"), 1);
        EXPECT_EQ(Count("hold"), 0);
        EXPECT_EQ(s.CurrentAnim(), 18) << "V025_s_shoot";
        delete state;
    });
}

TEST(ToCover, TheRunIsAnnouncedOnlyFromASecondOn) {
    // A cover in another area: the soldier runs (it is not moved here, so
    // it keeps running).
    std::vector<FakeCover> made = {{{20, 0, -20}}};
    WithSoldier(made, {0, 0, 20}, {-20, 0, -20}, [](Soldier& s) {
        offered = {0};
        game_events::Recorder<int> running("ImRunningToCover");
        auto* state = Make<VXS::strategy::tocover>("tocover", Packet().Scope("tocover").String(0, "hide"));
        s.behavior.current = state;
        Update(state, s, 59);
        EXPECT_TRUE(running.seen.empty()) << "under a second";
        Update(state, s, 40);
        EXPECT_GT(running.seen.size(), 0u);
        EXPECT_LT(running.seen.size(), 20u) << "only up to 1.3 s";
        delete state;
    });
}

TEST(SuperCover, GivesBackTheCoverOfItsLastBout) {
    std::vector<FakeCover> made = {{{0, 0, -20}}, {{1, 0, -20}}};
    WithSoldier(made, {0, 0, 20}, {0, 0, -20}, [&](Soldier& s) {
        offered = {0, 1};
        auto* state =
            Make<VXS::strategy::supercover>("supercover", Packet().Scope("supercover").String(0, "best"));
        s.behavior.current = state;
        Update(state, s, 3);
        ASSERT_GE(journal.size(), 3u);
        EXPECT_EQ(journal[0], "occupy cover 0");
        EXPECT_EQ(journal[1], "fight");
        EXPECT_EQ(journal[2], "occupy cover 1");
        EXPECT_EQ((*covers)[0].occupant, nullptr) << "the first cover is free again";
        EXPECT_EQ((*covers)[1].occupant, &s);
        delete state;
    });
}

// ------------------------------------------------------------------ evasion

TEST(DiveAway, AGrenadeJustOffSkipsTheDive) {
    WithSoldier({}, {0, 0, 20}, {0, 0, -20}, [](Soldier& s) {
        auto* state = Make<VXS::strategy::diveaway>(
            "diveaway", Packet().Scope("diveaway").String(0, "dive").String(1, "next"));
        s.behavior.eventPosition = {5, 0, -20};
        SendGameEvent(VXS::MG::GrenadeWentOffEventId(), nullptr);
        ++frameCounter;  // it went off in the last frame
        s.behavior.current = state;
        state->Run(&s.behavior);
        DsThreadRunIfDue(s.behavior.thread, kTick);
        EXPECT_EQ(Count("dive"), 0);
        EXPECT_EQ(Count("next"), 1);
        EXPECT_EQ(s.behavior.current, nullptr);
        delete state;
    });
}

TEST(DiveAway, FarFromTheDangerItStandsForTwoSeconds) {
    WithSoldier({}, {0, 0, 20}, {-25, 0, -25}, [](Soldier& s) {
        auto* state = Make<VXS::strategy::diveaway>(
            "diveaway", Packet().Scope("diveaway").String(0, "dive").String(1, "next"));
        s.behavior.eventPosition = {60, 0, 60};
        s.behavior.current = state;
        frameCounter += 10;
        const VxV3d start = *s.GetPositionRef();
        state->Run(&s.behavior);
        int ticks = 0;
        while (Count("next") == 0 && ticks < 400) {
            lastTickTime += kTickMs;
            ++ticks;
            if (DsThreadIsLive(s.behavior.thread)) DsThreadRunIfDue(s.behavior.thread, kTick);
        }
        EXPECT_EQ(Count("next"), 1);
        EXPECT_GE(ticks * int(kTickMs), 2000);
        EXPECT_LE(ticks * int(kTickMs), 2000 + 2 * int(kTickMs));
        EXPECT_FLOAT_EQ(s.GetPositionRef()->x, start.x) << "it ran nowhere";
        delete state;
    });
}

TEST(DiveAway, ARoutePointBeyondFortyIsNotRunTo) {
    // Within 80 of the danger, in the area D [-30,30] x [10,30] whose far
    // corner (30, 30) clears it: the route goes straight to that corner.
    // From (-28, 12) it lies 60.7 away, beyond a run, and the dash does
    // nothing; from (0, 20), 31.6 away, the soldier runs.
    struct Case {
        const char* name;
        VxV3d start, danger;
        bool runs;
    };
    const Case cases[] = {
        {"corner 60.7 away", {-28, 0, 12}, {-60, 0, 12}, false},
        {"corner 31.6 away", {0, 0, 20}, {-60, 0, 20}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        WithSoldier({}, {0, 0, -15}, k.start, [&](Soldier& s) {
            auto* state = Make<VXS::strategy::diveaway>(
                "diveaway", Packet().Scope("diveaway").String(0, "dive").String(1, "next"));
            s.behavior.eventPosition = k.danger;
            s.behavior.current = state;
            s.behavior.onGround = 1;  // steps count only on the ground
            frameCounter += 10;
            state->Run(&s.behavior);
            float moved = 0;
            int ticks = 0;
            while (Count("next") == 0 && ticks < 400) {
                lastTickTime += kTickMs;
                ++ticks;
                if (DsThreadIsLive(s.behavior.thread)) DsThreadRunIfDue(s.behavior.thread, kTick);
                moved += std::fabs(s.behavior.moveDelta.x) + std::fabs(s.behavior.moveDelta.z);
                s.behavior.moveDelta = {0, 0, 0};
            }
            EXPECT_EQ(Count("next"), 1);
            EXPECT_GE(ticks * int(kTickMs), 2000) << "the two seconds pass either way";
            if (k.runs) {
                EXPECT_GT(moved, 0.0f);
                EXPECT_EQ(Count("dash"), 0);
            } else {
                EXPECT_EQ(moved, 0.0f) << "it ran";
                EXPECT_GT(Count("dash"), 0);
            }
            delete state;
        });
    }
}

}  // namespace
}  // namespace aistates_graph_test
