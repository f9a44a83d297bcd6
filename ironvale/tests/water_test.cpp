// The water patch: its grid and cells, the wave step and its budget, the
// hero wading, the splashes of shots and blasts, and the queued strips.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "MG/hooks/heroview.h"
#include "attribute_packets.h"
#include "bullet/bulletevents.h"
#include "classfactory.h"
#include "draw/drawqueue.h"
#include "event/gevent.h"
#include "framework_run.h"
#include "levelsky_world.h"
#include "ps2/testing/log.h"
#include "resource_load.h"
#include "water/water.h"

namespace water_test {
namespace {

using namespace VXS;
using MG::water::water;
using MG::water::WaterCell;
using MG::water::WaterSplashEvent;
using mklevel::Packet;

struct WaterSpec {
    int32_t width = 3, depth = 3;  // tens of units
    float cells = 1;               // per 10 units
    float rate = 1;                // steps per 60th of a second
    VxV3d corner{100, 5, 0};
    float propagation = 0.5f, damping = 0.98f, splash = 10;
};

water* MakeWater(const WaterSpec& s) {
    Packet p;
    p.Create("water").Scope("CSystemCommands").Command(1, levelsky::PlacementBytes({1, 1, 1}, s.corner));
    p.Scope("water")
        .Word(0, uint32_t(s.width))
        .Word(1, uint32_t(s.depth))
        .Word(2, Real(s.damping))
        .Word(3, Real(s.propagation))
        .Word(4, Real(s.splash))
        .Word(5, Real(0.1f))
        .Word(6, Real(0.25f))
        .Word(7, 200)
        .Word(8, Real(s.cells))
        .Word(9, Real(s.cells))
        .Word(10, Real(s.rate));
    return dynamic_cast<water*>(CClassFactory::Create("water", AsPacket(p.Build())));
}

// The splashes announced while it lives.
struct SplashLog : GEventHandler {
    SplashLog() {
        SubscribeGameEvent(this, waterId);
        SubscribeGameEvent(this, blastId);
    }
    ~SplashLog() {
        UnsubscribeGameEvent(this, waterId);
        UnsubscribeGameEvent(this, blastId);
    }
    void HandleEvent(GEventId id, void* data) override {
        const auto* e = static_cast<const WaterSplashEvent*>(data);
        seen.push_back({id == waterId ? "WaterSplash" : "ExplosionSplash", e->position, e->normal});
    }
    struct Seen {
        std::string name;
        VxV3d position, normal;
    };
    GEventId waterId = GameEventIdFromName("WaterSplash"), blastId = GameEventIdFromName("ExplosionSplash");
    std::vector<Seen> seen;
};

BulletEvent Shot(VxV3d start, VxV3d end, int32_t kind = kBulletSegment, int32_t apply = 1) {
    BulletEvent e{};
    e.start = start;
    e.end = end;
    e.kind = kind;
    e.apply = apply;
    return e;
}

void Send(const BulletEvent& e) {
    BulletEvent copy = e;
    SendGameEvent(e.kind == kBulletBlast ? BulletExplosionEventId() : BulletCollisionEventId(), &copy);
}

// Rate value 1 is about 60 steps a second: at 30 ticks a second the
// carried budget runs 1, then 2, 2 ...; a running hero doubles that.
TEST(Water, TheStepBudgetCarriesFractionsFromTickToTick) {
    WithFramework([] {
        water* w = MakeWater({});
        struct Case {
            const char* what;
            float factor;
            std::vector<int32_t> steps;
        };
        const Case cases[] = {
            {"still", 1, {1, 2, 2, 2, 2, 2}},
            {"running through", 2, {3, 4, 4, 4, 4, 4}},
            {"wading slowly", 1.5f, {2, 3, 3, 3, 3, 3}},
        };
        for (const Case& c : cases) {
            w->stepBudget = 0;
            std::vector<int32_t> got;
            for (size_t i = 0; i < c.steps.size(); ++i) got.push_back(w->TakeSteps(c.factor, 1.0f / 30));
            EXPECT_EQ(got, c.steps) << c.what;
        }
        delete w;
        struct Speed {
            VxV3d velocity;
            float factor;
        };
        const Speed speeds[] = {{{0, 0, 0}, 1},
                                {{0, 0, std::sqrt(1708.0f)}, 1.5f},
                                {{0, 0, std::sqrt(3416.0f)}, 2},
                                {{100, 0, 100}, 2}};
        for (const Speed& s : speeds)
            EXPECT_NEAR(MG::water::WadeFactor(s.velocity), s.factor, 1e-4f) << s.velocity.z;
    });
}

// Points to cells on a patch of 3 by 3 cells with its corner at (100, 5,
// 0): truncation toward zero keeps a point just left of the edge in
// column 0; above the surface or off the grid is outside.
TEST(Water, PointsFallInTheCellsBelowThem) {
    WithFramework([] {
        water* w = MakeWater({});
        w->Tick(0);
        ASSERT_EQ(w->cols, 3);
        ASSERT_EQ(w->rows, 3);
        struct Case {
            VxV3d local;
            bool inside;
            WaterCell cell;
        };
        const Case cases[] = {
            {{15, 0, 15}, true, {1, 1}}, {{-0.5f, 0, 5}, true, {0, 0}}, {{29.9f, -3, 21}, true, {2, 2}},
            {{15, 0.1f, 15}, false, {}}, {{-10.5f, 0, 5}, false, {}},   {{30, 0, 5}, false, {}},
            {{5, 0, 35}, false, {}},
        };
        for (const Case& c : cases) {
            const VxV3d world{c.local.x + 100, c.local.y + 5, c.local.z};
            WaterCell cell{-1, -1};
            EXPECT_EQ(w->CellOf(world, false, &cell), c.inside) << c.local.x << " " << c.local.y;
            if (c.inside) {
                EXPECT_EQ(cell.row, c.cell.row) << c.local.x;
                EXPECT_EQ(cell.column, c.cell.column) << c.local.x;
            }
        }
        delete w;
    });
}

// Shots and blasts: which make a splash, where it is announced and which
// cell it pulls.
TEST(Water, ShotsAndBlastsSplashTheCellTheyMeet) {
    WithFramework([] {
        const VxV3d c{100, 5, 0};  // the patch corner
        struct Case {
            const char* what;
            BulletEvent event;
            const char* announced;  // null: none
            VxV3d at;               // world
            WaterCell cell;
        };
        const Case cases[] = {
            {"straight down at (15, 10, 15)",
             Shot({c.x + 15, c.y + 10, 15}, {c.x + 15, c.y - 10, 15}),
             "WaterSplash",
             {c.x + 15, c.y, 15},
             {1, 1}},
            {"slanting in",
             Shot({c.x + 5, c.y + 10, 5}, {c.x + 25, c.y - 10, 25}),
             "WaterSplash",
             {c.x + 15, c.y, 15},
             {1, 1}},
            {"parallel to the surface", Shot({c.x + 1, c.y - 1, 5}, {c.x + 29, c.y - 1, 5}), nullptr, {}, {}},
            {"beside the patch", Shot({c.x + 45, c.y + 10, 15}, {c.x + 45, c.y - 10, 15}), nullptr, {}, {}},
            {"ending above the surface",
             Shot({c.x + 15, c.y + 10, 15}, {c.x + 15, c.y + 2, 15}),
             nullptr,
             {},
             {}},
            {"leaving the surface", Shot({c.x + 15, c.y + 2, 15}, {c.x + 15, c.y + 10, 15}), nullptr, {}, {}},
            {"a blast 50 above",
             Shot({c.x + 25, c.y + 50, 5}, {3, 0, 0}, kBulletBlast),
             "ExplosionSplash",
             {c.x + 25, c.y, 5},
             {0, 2}},
            {"a blast beside", Shot({c.x - 25, c.y, 5}, {3, 0, 0}, kBulletBlast), nullptr, {}, {}},
            {"a query blast", Shot({c.x + 25, c.y, 5}, {3, 0, 0}, kBulletBlast, 0), nullptr, {}, {}},
        };
        for (const Case& k : cases) {
            water* w = MakeWater({});
            w->Tick(0);
            SplashLog log;
            Send(k.event);
            ASSERT_EQ(log.seen.size(), k.announced ? 1u : 0u) << k.what;
            float pulled = 0;
            for (int32_t r = 0; r < w->rows; ++r)
                for (int32_t col = 0; col < w->cols; ++col) {
                    const float a = w->A[w->Entry(r, col)];
                    pulled += std::fabs(a);
                    if (k.announced && r == k.cell.row && col == k.cell.column) {
                        // Pulled a tenth of the way to the splash height.
                        EXPECT_FLOAT_EQ(a, 1.0f) << k.what;
                        EXPECT_FLOAT_EQ(w->B[w->Entry(r, col)], 1.0f) << k.what;
                    }
                }
            EXPECT_FLOAT_EQ(pulled, k.announced ? 1.0f : 0.0f) << k.what;
            if (k.announced) {
                EXPECT_EQ(log.seen[0].name, k.announced) << k.what;
                EXPECT_NEAR(log.seen[0].position.x, k.at.x, 1e-4f) << k.what;
                EXPECT_NEAR(log.seen[0].position.y, k.at.y, 1e-4f) << k.what;
                EXPECT_NEAR(log.seen[0].position.z, k.at.z, 1e-4f) << k.what;
                EXPECT_EQ(log.seen[0].normal.y, 1.0f) << k.what;
            }
            delete w;
        }
    });
}

// One step from a single raised cell: the neighbours take k of it, the
// cell swings to minus its previous height, all damped; the normals lean
// away from the raised cell.
TEST(Water, TheWaveStepSpreadsARaisedCell) {
    WithFramework([] {
        water* w = MakeWater({});
        w->Tick(0);
        w->Splash({1, 1});  // A = B = 1
        w->Step();
        const float k = 0.5f, d = 0.98f;
        const float want[3][3] = {{0, k * d, 0}, {k * d, -d, k * d}, {0, k * d, 0}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(w->A[w->Entry(r, c)], want[r][c], 1e-6f) << r << c;
        // The cell right of the raised one: left - right = 1.
        const float* n = w->normals + 3 * (1 * 3 + 2);
        EXPECT_NEAR(n[0], 1 / std::sqrt(5.0f), 1e-6f);
        EXPECT_NEAR(n[1], 2 / std::sqrt(5.0f), 1e-6f);
        EXPECT_NEAR(n[2], 0, 1e-6f);
        delete w;
    });
}

bool heroIn = true;
VxV3d heroAt{115, 5, 15}, heroVelocity{0, 0, 0};
bool TestHeroMotion(VxV3d* position, VxV3d* velocity) {
    *position = heroAt;
    *velocity = heroVelocity;
    return heroIn;
}
const heroview::HeroViewHooks kTestHero = [] {
    heroview::HeroViewHooks hooks;
    hooks.motion = TestHeroMotion;
    return hooks;
}();

// A tick with the hero standing in the water splashes his cell before
// each step; without a hero or with the hero on the bank the water stays
// flat.
TEST(Water, TheHeroWadingStirsHisCell) {
    WithFramework([] {
        heroview::SetHeroViewHooks(&kTestHero);
        struct Case {
            const char* what;
            bool hero;
            VxV3d at;
            bool stirred;
        };
        const Case cases[] = {
            {"in the middle", true, {115, 5, 15}, true},
            {"on the bank", true, {85, 5, 15}, false},
            {"above the surface", true, {115, 7, 15}, false},
            {"no hero", false, {115, 5, 15}, false},
        };
        for (const Case& c : cases) {
            heroIn = c.hero;
            heroAt = c.at;
            water* w = MakeWater({});
            w->Tick(1.0f / 30);
            float moved = 0;
            for (int32_t r = 0; r < w->rows; ++r)
                for (int32_t col = 0; col < w->cols; ++col) moved += std::fabs(w->A[w->Entry(r, col)]);
            EXPECT_EQ(moved > 0, c.stirred) << c.what;
            delete w;
        }
        heroview::SetHeroViewHooks(nullptr);
    });
}

// The strips: rows - 1 strips of two vertices per column, in world space
// from the patch corner, one transparent node; a grid beyond the bound is
// refused and draws nothing.
TEST(Water, TheSurfaceIsQueuedAsStripsWithinTheGridBound) {
    WithFramework([] {
        struct Case {
            const char* what;
            int32_t width, depth;
            float cells;
            int32_t cols, rows;
        };
        const Case cases[] = {
            {"3 by 3", 3, 3, 1, 3, 3},
            {"32 by 32", 16, 16, 2, 32, 32},
            {"100 by 100", 100, 100, 1, 0, 0},
            {"negative cells", 3, 3, -1, 0, 0},
        };
        for (const Case& c : cases) {
            WaterSpec s;
            s.width = c.width, s.depth = c.depth, s.cells = c.cells;
            water* w = MakeWater(s);
            DrawQueue::Reset();
            ps2::testing::StdoutCapture out;
            w->Tick(1.0f / 30);
            EXPECT_EQ(w->cols, c.cols) << c.what;
            EXPECT_EQ(w->rows, c.rows) << c.what;
            const bool drawn = c.rows > 1;
            EXPECT_EQ(DrawQueue::TransparentNodeCount(), drawn ? 1 : 0) << c.what;
            EXPECT_EQ(DrawQueue::VertexCount(), uint32_t(drawn ? 2 * c.cols * (c.rows - 1) : 0)) << c.what;
            EXPECT_EQ(out.Text().find("refused") != std::string::npos, !drawn) << c.what;
            if (drawn) {
                const VxIm3DVertex* v = DrawQueue::Vertices();
                const float cell = 10 / c.cells;
                EXPECT_NEAR(v[0].objVertex.x, 100, 1e-4f) << c.what;
                EXPECT_NEAR(v[1].objVertex.z, cell, 1e-4f) << c.what;
                EXPECT_NEAR(v[2].objVertex.x, 100 + cell, 1e-4f) << c.what;
                EXPECT_EQ(v[0].colour.alpha, 200) << c.what;
            }
            delete w;
        }
    });
}

// The surface texture, read by name from the level's dictionary (mklevel's
// "watertex"), is queued with the strips; a name not found leaves the
// surface untextured.
TEST(Water, TheSurfaceTextureIsQueuedWithTheStrips) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        levelsky::Rooms rooms;
        ASSERT_NE(LoadBytes("WATER", "vxID_TEXDICTIONARY", levelsky::RoomsResources().at("watertex")),
                  nullptr);
        struct Case {
            const char* name;
            bool found;
        };
        const Case cases[] = {{"water", true}, {"nowater", false}};
        for (const Case& c : cases) {
            water* w = MakeWater({});
            w->HandleAttributes(AsPacket(Packet().Scope("water").String(14, c.name).Build()));
            EXPECT_EQ(w->texture != nullptr, c.found) << c.name;
            DrawQueue::Reset();
            w->Tick(0);
            EXPECT_EQ(DrawQueue::TransparentNodeCount(), 1) << c.name;
            // The node's commands: the texture first when there is one.
            const uint32_t commands = DrawQueue::CommandCount();
            EXPECT_EQ(commands, uint32_t(c.found ? 2 + 2 * 3 : 2 * 3)) << c.name;
            delete w;
        }
    });
}

}  // namespace
}  // namespace water_test
