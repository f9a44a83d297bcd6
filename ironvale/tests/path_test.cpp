// "path": a soldier walked over the three-sector navigation graph from
// cover to cover (covers of the test's own, put in the cover table),
// the pauses and fights at the points, the end and "occupied"
// events, a point someone else holds, the call back and the resumption,
// and the attributes.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "astar_graph.h"
#include "attribute_packets.h"
#include "enemy/cover.h"
#include "enemy/coverops.h"
#include "enemy/enemy1.h"
#include "enemy/path.h"
#include "fatal_report.h"
#include "framework_run.h"
#include "fysx_objects.h"
#include "multitask/dsthread.h"
#include "soldier_resources.h"
#include "vxssystem.h"

namespace path_test {
namespace {

using mklevel::Packet;
using VXS::enemy::Cenemy1;
using VXS::path::path;
using VXS::strategy::BehaviorContext;

constexpr float kTick = 1.0f / 60;

// A cover point of the test's own.
struct FakeCover {
    std::string name;
    VxV3d base;
    Cenemy1* occupant = nullptr;
    int32_t side = 0;
};

// What the walk did, in order: "occupy NAME", "hold", "release NAME" and
// the events the walker queued.
std::vector<std::string> journal;
std::vector<FakeCover>* covers = nullptr;

FakeCover* Fake(VXS::coverh::cover* c) { return reinterpret_cast<FakeCover*>(c); }
const FakeCover* Fake(const VXS::coverh::cover* c) { return reinterpret_cast<const FakeCover*>(c); }

VXS::coverh::CoverOps FakeHooks() {
    VXS::coverh::CoverOps h;
    h.findByEvent = [](GEventId id) -> VXS::coverh::cover* {
        for (FakeCover& c : *covers)
            if (GameEventIdFromName(c.name.c_str()) == id) return reinterpret_cast<VXS::coverh::cover*>(&c);
        return nullptr;
    };
    h.base = [](VXS::coverh::cover* c) { return Fake(c)->base; };
    h.occupant = [](const VXS::coverh::cover* c) { return Fake(c)->occupant; };
    h.occupy = [](VXS::coverh::cover* c, Cenemy1* s) {
        Fake(c)->occupant = s;
        journal.push_back("occupy " + Fake(c)->name);
    };
    h.release = [](VXS::coverh::cover* c, Cenemy1*) { Fake(c)->occupant = nullptr; };
    h.testSide = [](VXS::coverh::cover* c, const VxV3d*) { return Fake(c)->side; };
    h.holdCover = [](Cenemy1*, float seconds) {
        journal.push_back("hold " + std::to_string(int(seconds * 10)));
    };
    return h;
}

// A soldier whose steps land where they head, and who notes the events it
// queues.
struct Walker : Cenemy1 {
    void RunTowards(const VxV3d* target, const VxV3d*, int32_t) override {
        *GetPositionRef() = *target;
        ++runs;
    }
    void WalkTowards(const VxV3d* target, const VxV3d*) override {
        *GetPositionRef() = *target;
        ++walks;
    }
    int32_t QueueStrategyEvent(GEventId id) override {
        for (const char* name : {"pathEnd", "pathHeld", "patrol"})
            if (id != 0 && id == GameEventIdFromName(name)) journal.push_back(name);
        return 1;
    }
    int runs = 0, walks = 0;
};

// Three covers on the floor of the graph's areas A, B and C.
std::vector<FakeCover> ThreeCovers() {
    return {{"P1", {-20, 0, -20}}, {"P2", {0, 0, -20}}, {"P3", {20, 0, -20}}};
}

Packet PathPacket(float wait = 1.0f, const char* second = "P2") {
    return Packet()
        .Scope("path")
        .String(0, "patrol")
        .String(1, "P1")
        .Word(2, Real(wait))
        .String(4, second)
        .Word(5, Real(wait))
        .String(7, "P3")
        .Word(8, Real(wait))
        .String(21, "pathEnd")
        .String(22, "pathHeld");
}

void Apply(path& p, const Packet& packet) {
    const auto bytes = packet.Build();
    p.HandleAttributes(AsPacket(bytes));
}

// The body with the graph, the soldier figures, the covers and a walker
// standing at `start` with a figure of his own.
void WithWalker(std::vector<FakeCover> made, const VxV3d& start,
                const std::function<void(Walker&, std::vector<FakeCover>&)>& body) {
    soldier_fixture::SoldierResources();
    astartest::ThreeSector();
    WithFramework([&] {
        fysxtest::ManagerScope physics;
        astartest::InThreeSectorGraph([&](VpWorld*, AStarGraph*) {
            soldier_fixture::LoadSoldierResources();
            covers = &made;
            journal.clear();
            VXS::coverh::coverOps = FakeHooks();
            frameTime = kTick;
            {
                Walker walker;
                walker.matrix.pos = start;
                walker.InitGraphics(VXS::enemy::FirstFreeGraphicsSlot());
                ASSERT_NE(walker.graphics, nullptr);
                walker.behavior.graph = AStarGraph::Instance();
                ASSERT_EQ(walker.SyncPosition(), 1);
                body(walker, made);
                if (DsThreadIsLive(walker.behavior.thread)) DsThreadKill(&walker.behavior.thread);
                walker.ReleaseGraphics();
            }
            VXS::coverh::coverOps = VXS::coverh::GameCoverOps();
            covers = nullptr;
        });
    });
}

// Starts the path's walk for the walker and runs it for `ticks` ticks.
void Walk(path& p, Walker& w, int ticks) {
    if (!DsThreadIsLive(w.behavior.thread)) {
        VXS::path::ResolvePathPoints(&p);
        w.behavior.thread = DsThreadStart(VXS::path::PathThread, &p, &w.behavior);
    }
    for (int i = 0; i < ticks && DsThreadIsLive(w.behavior.thread); ++i)
        DsThreadRunIfDue(w.behavior.thread, kTick);
}

std::string Joined(size_t count) {
    std::string s;
    for (size_t i = 0; i < journal.size() && i < count; ++i) s += (i ? ", " : "") + journal[i];
    return s;
}

TEST(PatrolPath, CircuitsPausesAndEnds) {
    const struct {
        const char* name;
        float wait;
        const char* second;
        const char* journal;  // the first four entries
    } cases[] = {
        // Pauses at P1 and P2; none at P3, the last: the end, then P1 again.
        {"a circuit of three", 1.0f, "P2", "occupy P1, occupy P2, pathEnd, occupy P1"},
        // Wait 0: no pause, no cover taken.
        {"no waits", 0.0f, "P2", "pathEnd, pathEnd, pathEnd, pathEnd"},
        // No cover answers the second name: the circuit is P1 alone.
        {"a missing second point", 1.0f, "nothing", "pathEnd, pathEnd, pathEnd, pathEnd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WithWalker(ThreeCovers(), {0, 0, -10}, [&](Walker& w, std::vector<FakeCover>&) {
            path p;
            Apply(p, PathPacket(c.wait, c.second));
            Walk(p, w, 600);
            EXPECT_EQ(Joined(4), c.journal);
            EXPECT_GT(w.runs, 0);
            EXPECT_EQ(w.walks, 0);
        });
    }
}

TEST(PatrolPath, APauseLastsItsWaitAndTheSoldierGoesRoundInOrder) {
    WithWalker(ThreeCovers(), {-20, 0, -20}, [](Walker& w, std::vector<FakeCover>& made) {
        path p;
        Apply(p, PathPacket(1.0f));
        // At P1 from the start: arrived at once, then a second's pause.
        Walk(p, w, 1);
        ASSERT_EQ(Joined(1), "occupy P1");
        Walk(p, w, 55);
        EXPECT_EQ(journal.size(), 1u) << "still pausing";
        EXPECT_EQ(made[0].occupant, &w);
        Walk(p, w, 10);
        EXPECT_EQ(made[0].occupant, nullptr) << "the cover is given back";
        // Then P2, P3 and round to P1: the walker's places in turn.
        std::vector<int> visits;
        for (int t = 0; t < 600; ++t) {
            Walk(p, w, 1);
            const VxV3d* at = w.GetPositionRef();
            for (int i = 0; i < 3; ++i) {
                const float dx = at->x - made[size_t(i)].base.x, dz = at->z - made[size_t(i)].base.z;
                if (dx * dx + dz * dz < 10.89f && (visits.empty() || visits.back() != i)) visits.push_back(i);
            }
        }
        ASSERT_GE(visits.size(), 3u);
        EXPECT_EQ(visits[0], 1);
        EXPECT_EQ(visits[1], 2);
        EXPECT_EQ(visits[2], 0);
    });
}

TEST(PatrolPath, FightsFromAPointOnlyWhenTheCoverShields) {
    const struct {
        int32_t side;
        const char* journal;
    } cases[] = {
        {0, "occupy P1"},          // the target behind: taken and left
        {1, "occupy P1, hold 5"},  // half a second from the cover
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        std::vector<FakeCover> made = ThreeCovers();
        made[0].side = c.side;
        WithWalker(made, {-20, 0, -20}, [&](Walker& w, std::vector<FakeCover>& m) {
            path p;
            Apply(p, PathPacket(1.0f).Word(3, 1));
            Walk(p, w, 3);
            EXPECT_EQ(Joined(3), c.journal);
            EXPECT_EQ(w.coverProtection, c.side);
            EXPECT_EQ(m[0].occupant, nullptr);
        });
    }
}

TEST(PatrolPath, AHeldPointStopsTheWalkerWithin30UntilItIsFree) {
    Walker* other = nullptr;
    WithWalker(ThreeCovers(), {-20, 0, -20}, [&](Walker& w, std::vector<FakeCover>& made) {
        path p;
        Apply(p, PathPacket(0.0f));
        made[1].occupant = reinterpret_cast<Cenemy1*>(&other);  // someone else
        Walk(p, w, 200);
        ASSERT_EQ(Joined(2), "pathHeld");
        const VxV3d* at = w.GetPositionRef();
        const float dx = at->x - made[1].base.x, dz = at->z - made[1].base.z;
        EXPECT_LT(dx * dx + dz * dz, 900.0f);
        EXPECT_GT(dx * dx + dz * dz, 10.89f) << "stopped short of the held point";
        made[1].occupant = nullptr;
        Walk(p, w, 300);
        EXPECT_EQ(Joined(2), "pathHeld, pathEnd");
    });
}

TEST(PatrolPath, APointTakenByAnotherAsTheWalkerArrivesIsNotTakenAgain) {
    Walker* other = nullptr;
    WithWalker(ThreeCovers(), {-20, 0, -20}, [&](Walker& w, std::vector<FakeCover>& made) {
        path p;
        Apply(p, PathPacket(1.0f));
        // The walker stands at P1, which someone else holds: no pause there,
        // no taking it (the cover would refuse a second holder).
        made[0].occupant = reinterpret_cast<Cenemy1*>(&other);
        Walk(p, w, 2);
        EXPECT_EQ(journal.size(), 0u);
        EXPECT_EQ(made[0].occupant, reinterpret_cast<Cenemy1*>(&other));
        EXPECT_EQ(w.behavior.pathIndex, 1) << "on to P2";
    });
}

TEST(PatrolPath, EnterResumesOnlyAResumablePathThatIsStillTheMetaState) {
    WithFramework([] {
        Walker w;
        path resumable, other;
        Apply(resumable, Packet().Scope("path").String(0, "patrol").Word(23, 1));
        BehaviorContext& c = w.behavior;
        c.pathIndex = 2;
        EXPECT_EQ(resumable.Enter(&c), 1);
        EXPECT_EQ(c.pathIndex, 0) << "first entry starts at point 0";
        EXPECT_EQ(c.metaState, &resumable);
        EXPECT_FLOAT_EQ(c.metaTime, 3.0f);
        c.pathIndex = 2;
        resumable.Enter(&c);
        EXPECT_EQ(c.pathIndex, 2) << "re-entry carries on";
        other.Enter(&c);
        EXPECT_EQ(c.pathIndex, 0) << "another path starts at point 0";
        EXPECT_EQ(c.metaState, &resumable) << "a path that is not resumable leaves the meta state";
        // Drawn away (another state current), the soldier is called back
        // every 3 s.
        journal.clear();
        c.current = &other;
        frameTime = 0.5f;
        for (int i = 0; i < 6; ++i) resumable.Tick(&c);
        EXPECT_TRUE(journal.empty());
        resumable.Tick(&c);
        EXPECT_EQ(journal, std::vector<std::string>{"patrol"});
        c.current = &resumable;
        for (int i = 0; i < 10; ++i) resumable.Tick(&c);
        EXPECT_EQ(journal.size(), 1u) << "not while the path runs";
        c.current = nullptr;
        c.metaState = nullptr;
    });
}

TEST(PatrolPath, AttributesAndAFirstPointWithoutACover) {
    WithFramework([] {
        path p;
        Apply(p, Packet()
                     .Scope("path")
                     .String(0, "patrol")
                     .String(13, "P5")
                     .Word(14, Real(2.5f))
                     .Word(15, 1)
                     .String(16, "P6")
                     .Word(17, Real(9))
                     .Word(18, 1)
                     .Word(19, 1)
                     .Word(20, 77)
                     .Word(23, 1));
        EXPECT_EQ(p.event, GameEventIdFromName("patrol"));
        EXPECT_EQ(p.pointEvents[4], GameEventIdFromName("P5"));
        EXPECT_FLOAT_EQ(p.pointWaits[4], 2.5f);
        EXPECT_EQ(p.pointFights[4], 1);
        EXPECT_EQ(p.pointEvents[5], GameEventIdFromName("P6"));
        EXPECT_FLOAT_EQ(p.pointWaits[5], 0) << "the sixth point has a name only";
        EXPECT_EQ(p.pointFights[5], 0);
        EXPECT_EQ(p.walkOnly, 1);
        EXPECT_EQ(p.pathTag, 77u);
        EXPECT_EQ(p.returnToPath, 1);
        EXPECT_EQ(p.pointEvents[0], 0);
        // No cover answers the first point (the level has no covers).
        const std::string report = ironvale_testing::FatalReport([&] { VXS::path::ResolvePathPoints(&p); });
        EXPECT_NE(report.find("MUST AT LEAST BE ONE COVER POINT IN A PATH"), std::string::npos) << report;
    });
}

TEST(PatrolPath, WalksRealCoversThroughTheGameCoverTable) {
    // The level's own "cover" entities, found by name, give the bases the
    // walker goes round and are held while he pauses at them.
    soldier_fixture::SoldierResources();
    astartest::ThreeSector();
    WithFramework([&] {
        fysxtest::ManagerScope physics;
        astartest::InThreeSectorGraph([&](VpWorld*, AStarGraph*) {
            soldier_fixture::LoadSoldierResources();
            journal.clear();
            ASSERT_EQ(VXS::coverh::coverOps.findByEvent, VXS::coverh::GameCoverOps().findByEvent);
            frameTime = kTick;
            VXS::coverh::cover points[3];
            const char* names[3] = {"P1", "P2", "P3"};
            const VxV3d at[3] = {{-20, 0, -20}, {0, 0, -20}, {20, 0, -20}};
            for (int i = 0; i < 3; ++i) {
                points[i].SetEventName(names[i]);
                points[i].SetPosition(at[i]);
            }
            {
                Walker walker;
                walker.matrix.pos = {0, 0, -10};
                walker.InitGraphics(VXS::enemy::FirstFreeGraphicsSlot());
                ASSERT_NE(walker.graphics, nullptr);
                walker.behavior.graph = AStarGraph::Instance();
                ASSERT_EQ(walker.SyncPosition(), 1);
                path p;
                Apply(p, PathPacket(1.0f));
                std::vector<int> visits;
                bool heldWhilePausing = false;
                for (int t = 0; t < 600; ++t) {
                    Walk(p, walker, 1);
                    const VxV3d* here = walker.GetPositionRef();
                    for (int i = 0; i < 3; ++i) {
                        const VxV3d base = VXS::coverh::GetCoverBase(&points[i]);
                        const float dx = here->x - base.x, dz = here->z - base.z;
                        if (dx * dx + dz * dz < 10.89f && (visits.empty() || visits.back() != i))
                            visits.push_back(i);
                    }
                    if (points[0].occupant == &walker) heldWhilePausing = true;
                }
                ASSERT_GE(visits.size(), 4u);
                EXPECT_EQ(visits[0], 0);
                EXPECT_EQ(visits[1], 1);
                EXPECT_EQ(visits[2], 2);
                EXPECT_EQ(visits[3], 0);
                EXPECT_TRUE(heldWhilePausing);
                EXPECT_GT(std::count(journal.begin(), journal.end(), std::string("pathEnd")), 0);
                if (DsThreadIsLive(walker.behavior.thread)) DsThreadKill(&walker.behavior.thread);
                for (auto& c : points) VXS::coverh::ReleaseCover(&c, nullptr);
                walker.ReleaseGraphics();
            }
        });
    });
}

}  // namespace
}  // namespace path_test
