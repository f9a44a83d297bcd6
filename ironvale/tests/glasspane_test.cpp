// Glass panes: the commands of "GlassPane", the crack pattern (its grid, the
// Delaunay rule, grids it refuses or cuts, co-circular points), the
// highlight of a rebuilt pattern, the three ways it draws, the hero's bash
// and bullets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "attribute_packets.h"
#include "bullet/bulletevents.h"
#include "classfactory.h"
#include "draw/drawqueue.h"
#include "framework_run.h"
#include "fysx/glasspane.h"
#include "fysx/v3ops.h"
#include "fysx_objects.h"
#include "maths/mgmaths.h"
#include "mklevel.h"

namespace glasspane_test {

using namespace VXS::fysx;
using fysxtest::ManagerScope;
using mklevel::Packet;

// A pane from a packet of "GlassPane" commands (the grid 2 x 2 unless the
// packet says otherwise), switched on.
std::unique_ptr<GlassPane> MakePane(const std::function<void(Packet&)>& commands) {
    Packet p;
    // Command 0 switches the pane on, 3 gives the columns and 4 the rows. The caller's commands
    // are added after these, and a later command with the same number wins, so a test can change
    // the grid or switch the pane off.
    p.Create("GlassPane").Scope("GlassPane").Word(0, 1).Word(3, 2).Word(4, 2);
    commands(p);
    const auto bytes = p.Build();
    std::unique_ptr<VXS::CAttributeHandler> h(VXS::CClassFactory::Create("GlassPane", AsPacket(bytes)));
    auto* pane = dynamic_cast<GlassPane*>(h.get());
    if (pane == nullptr) return nullptr;
    // Ownership moves only after the cast has succeeded. Before that, h still deletes an object of
    // another class.
    h.release();  // the factory has handled the packet once
    return std::unique_ptr<GlassPane>(pane);
}

TEST(GlassPane, CommandsSetTheSizeGridRegularityAndColour) {
    WithFramework([] {
        ManagerScope scope;
        struct Case {
            const char* name;
            uint32_t id, word;
            float width, height, regularity;
            uint8_t colour[4];
        };
        // Sizes are kept in tenths, so 1.5 becomes 15. A regularity that is set is held between 0
        // and 0.999, while a pane that gets no such command keeps its initial 1. A colour word has
        // alpha in its top byte and is stored as red, green, blue, alpha: 0x11223344 becomes 22,
        // 33, 44, 11.
        const Case cases[] = {
            {"width 1.5 in tenths", 1, Real(1.5f), 15, 1, 1, {255, 255, 255, 255}},
            {"height 0.4 in tenths", 2, Real(0.4f), 1, 4, 1, {255, 255, 255, 255}},
            {"regularity -1", 5, Real(-1), 1, 1, 0, {255, 255, 255, 255}},
            {"regularity 5", 5, Real(5), 1, 1, 0.999f, {255, 255, 255, 255}},
            {"regularity 0.5", 5, Real(0.5f), 1, 1, 0.5f, {255, 255, 255, 255}},
            {"colour 0x80FF0000", 6, 0x80FF0000u, 1, 1, 1, {255, 0, 0, 128}},
            {"colour 0x11223344", 6, 0x11223344u, 1, 1, 1, {0x22, 0x33, 0x44, 0x11}},
        };
        for (const Case& c : cases) {
            auto g = MakePane([&](Packet& p) { p.Word(c.id, c.word); });
            ASSERT_NE(g, nullptr) << c.name;
            EXPECT_FLOAT_EQ(g->pane.width, c.width) << c.name;
            EXPECT_FLOAT_EQ(g->pane.height, c.height) << c.name;
            EXPECT_FLOAT_EQ(g->pane.regularity, c.regularity) << c.name;
            EXPECT_EQ(std::memcmp(g->pane.colour, c.colour, 4), 0) << c.name;
            EXPECT_TRUE(g->pane.IsFullyActive()) << c.name;
            // The bound reaches from the centre to a corner, half the diagonal: for 15 by 1 it is
            // the root of 226 halved, about 7.52.
            EXPECT_FLOAT_EQ(g->pane.bound.radius, std::sqrt(c.width * c.width + c.height * c.height) / 2)
                << c.name;
        }
    });
}

TEST(GlassPane, GridsAndTheirShards) {
    WithFramework([] {
        ManagerScope scope;
        struct Case {
            const char* name;
            uint32_t columns, rows;
            uint32_t minShards, maxShards;
        };
        // A grid needs at least two columns and two rows to enclose a cell, so one column, one row
        // or none gives no shards. The 4 x 4 grid has 3 x 3 = 9 cells, and four triangles in each
        // make 36.
        const Case cases[] = {
            // The four corners lie on one circle: all four triangles, overlapping in pairs.
            {"2 x 2", 2, 2, 4, 4},
            // A regular grid of square cells: four triangles a cell, more
            // than the 2n = 32 a pattern usually has.
            {"4 x 4 regular", 4, 4, 36, 200},
            {"1 column", 1, 4, 0, 0},
            {"1 row", 5, 1, 0, 0},
            {"no grid", 0, 0, 0, 0},
            // Cut to 10 x 10 points.
            {"40 x 3", 40, 3, 1, 4 * 27},
        };
        for (const Case& c : cases) {
            auto g = MakePane(
                [&](Packet& p) { p.Word(1, Real(1)).Word(2, Real(1)).Word(3, c.columns).Word(4, c.rows); });
            ASSERT_NE(g, nullptr) << c.name;
            const Pane& pane = g->pane;
            EXPECT_GE(pane.shardCount, c.minShards) << c.name;
            EXPECT_LE(pane.shardCount, c.maxShards) << c.name;
            for (uint32_t i = 0; i < pane.shardCount; ++i) {
                // The shards of an intact pane are collidable but not visible: queries can hit
                // them, while the pane is drawn as one quad.
                EXPECT_EQ(pane.shardFlags[i], ShardCollidable) << c.name;
                for (const VxV3d& v : pane.shards[i].positions[0]) {
                    // The pane is 10 wide and centred on the origin, so no corner lies beyond 5,
                    // apart from rounding.
                    EXPECT_LE(std::fabs(v.x), 5.0001f) << c.name;
                    EXPECT_LE(std::fabs(v.y), 5.0001f) << c.name;
                }
            }
            // A line through the middle hits exactly where any shard lies.
            const VxV3d a{0.5f, 0.25f, -3}, b{0.5f, 0.25f, 3};
            LineQuery q = MakeLineQuery(&a, &b, QueryStaticsAndWorld);
            EXPECT_EQ(pane.shardCount > 0, FysxManager::QueryLine(&q)) << c.name;
        }
        // 2 x 2: the corners (+-5, +-5) with their texture corners.
        auto g = MakePane([](Packet& p) { p.Word(1, Real(1)).Word(2, Real(1)); });
        ASSERT_EQ(g->pane.shardCount, 4u);
        // The first shard starts at the corner (-5, -5) with texture 0 and goes on to x = 5 with
        // texture 1, so the texture spans the pane once. Its first edge is 10 long and is kept
        // squared, as 100.
        const PaneShard& s = g->pane.shards[0];
        EXPECT_FLOAT_EQ(s.positions[0][0].x, -5);
        EXPECT_FLOAT_EQ(s.positions[0][0].y, -5);
        EXPECT_FLOAT_EQ(s.uv[0][0], 0);
        EXPECT_FLOAT_EQ(s.positions[0][1].x, 5);
        EXPECT_FLOAT_EQ(s.uv[1][0], 1);
        EXPECT_FLOAT_EQ(s.restLengthSq[0], 100);
        EXPECT_FLOAT_EQ(g->pane.minFalloff, 50) << "a quarter of the diagonal's 200";
    });
}

TEST(GlassPane, ASecondPacketRebuildsAndShowsTheHighlight) {
    WithFramework([] {
        ManagerScope scope;
        auto g = MakePane([](Packet& p) { p.Word(1, Real(1)).Word(2, Real(1)).Word(6, 0xFF808080u); });
        ASSERT_NE(g, nullptr);
        Pane& pane = g->pane;
        // The first pattern is not highlighted. Only a rebuild of an existing pane is.
        EXPECT_EQ(pane.highlight, 0);
        // Intact: one quad of six vertices in the pane's colour.
        DrawQueue::Reset();
        pane.Render();
        ASSERT_EQ(DrawQueue::VertexCount(), 6u);
        EXPECT_EQ(DrawQueue::Vertices()[0].colour.red, 0x80);
        EXPECT_FLOAT_EQ(DrawQueue::Vertices()[0].objVertex.x, -5);
        EXPECT_FLOAT_EQ(DrawQueue::Vertices()[1].objVertex.y, 5);
        // The second packet: new random points, highlighted.
        const int32_t seed = UnitRandomSeed;
        const auto again =
            Packet().Create("GlassPane").Scope("GlassPane").Word(3, 3).Word(4, 3).Word(5, Real(0)).Build();
        // The packet goes straight to the existing pane, so commands that it leaves out, such as
        // the size and the colour, keep their earlier values.
        g->HandleAttributes(AsPacket(again));
        EXPECT_NE(UnitRandomSeed, seed) << "two draws a point";
        EXPECT_EQ(pane.highlight, 255);
        ASSERT_GT(pane.shardCount, 0u);
        struct Frame {
            uint8_t highlight;
            VxRGBA v0, v1, v2;
        };
        // x = highlight / 255: blue, green and red fading into the colour.
        const Frame frames[] = {
            {255, {0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}},
            {254, {0, 0, 254 + 0, 255}, {0, 254, 0, 255}, {254, 0, 0, 255}},
        };
        for (const Frame& f : frames) {
            EXPECT_EQ(pane.highlight, f.highlight);
            DrawQueue::Reset();
            pane.Render();
            // While highlighted, an unbroken pane draws its shards in place of the quad, three
            // vertices for each.
            ASSERT_EQ(DrawQueue::VertexCount(), 3 * pane.shardCount);
            const VxIm3DVertex* v = DrawQueue::Vertices();
            EXPECT_EQ(v[0].colour.blue, f.v0.blue);
            EXPECT_EQ(v[1].colour.green, f.v1.green);
            EXPECT_EQ(v[2].colour.red, f.v2.red);
            // The last vertex is the third corner of the last shard, so it is red as well: the
            // three colours repeat for every shard.
            EXPECT_EQ(v[3 * pane.shardCount - 1].colour.red, f.v2.red);
        }
        EXPECT_EQ(pane.highlight, 253);
        // Two renders have taken the highlight from 255 to 253, so 253 more bring it to 0.
        for (int i = 0; i < 253; ++i) pane.Render();
        EXPECT_EQ(pane.highlight, 0);
        DrawQueue::Reset();
        pane.Render();
        EXPECT_EQ(DrawQueue::VertexCount(), 6u) << "the quad again";
    });
}

TEST(GlassPane, ABashPushesByThreeTimesTheButtsSweep) {
    WithFramework([] {
        ManagerScope scope;
        struct Case {
            const char* name;
            HeroBashRecord bash;
            bool breaks;
        };
        // A pane breaks when the line from spine to butt crosses z = 0 inside it. The third butt
        // stops at z = -1.5, before the pane. The fourth line does cross the plane, but at x = 20,
        // far outside the bound's radius of about 7.07.
        const Case cases[] = {
            {"a sweep of 0.5", {{0, 0, -2}, {1, 0, 0.5f}, {0, 0, -2}, {1, 0, 1}}, true},
            {"a sweep of 2 sideways", {{0, 0, -2}, {-1, 0, 1}, {0, 0, -2}, {1, 0, 1}}, true},
            {"a butt short of the pane", {{0, 0, -2}, {1, 0, -1.5f}, {0, 0, -2}, {1, 0, -1}}, false},
            {"beside the pane's bound", {{20, 0, -2}, {20, 0, 0}, {20, 0, -2}, {20, 0, 2}}, false},
        };
        for (const Case& c : cases) {
            auto g = MakePane([](Packet& p) { p.Word(1, Real(1)).Word(2, Real(1)).Word(3, 3).Word(4, 3); });
            ASSERT_NE(g, nullptr);
            Pane& pane = g->pane;
            std::vector<VxV3d> before;
            // The corners are stored in one row, three per shard, so corner k of shard i is found
            // again at 3 * i + k. They have to be copied now, because the bash moves them.
            for (uint32_t i = 0; i < pane.shardCount; ++i)
                for (const VxV3d& v : pane.shards[i].positions[0]) before.push_back(v);
            HeroBashRecord bash = c.bash;
            SendGameEvent(GameEventIdFromName("HeroBashing"), &bash);
            EXPECT_EQ(pane.broken, c.breaks ? 1u : 0u) << c.name;
            if (!c.breaks) continue;
            // The hit point: where the spine-to-butt line crosses the pane.
            const float f = -bash.spine.z / (bash.butt.z - bash.spine.z);
            const VxV3d hit = v3::AddScaled(bash.spine, v3::Sub(bash.butt, bash.spine), f);
            // The sweep is how far the butt moved since its previous position. In the first case
            // that is -0.5 along z, which gives a push of -1.5. In the second it is -2 along x,
            // which gives -6.
            const VxV3d J = v3::Scale(v3::Sub(bash.butt, bash.previousButt), 3);
            // The reach is squared throughout. It is at least minFalloff, grows as the hit moves
            // away from the centre, and never exceeds the bound's radius squared, which is 50
            // here.
            const float reachSq =
                std::min(pane.bound.radius * pane.bound.radius,
                         std::max(pane.minFalloff, v3::LengthSq(v3::Sub(hit, pane.bound.centre))));
            int moved = 0;
            for (uint32_t i = 0; i < pane.shardCount; ++i) {
                const PaneShard& s = pane.shards[i];
                for (int k = 0; k < 3; ++k) {
                    // The share of the push is 1 at the hit point and falls with the squared
                    // distance to 0 at the reach.
                    const float t = 1 - v3::LengthSq(v3::Sub(before[3 * i + k], hit)) / reachSq;
                    const VxV3d step =
                        v3::Sub(s.positions[pane.currentSet][k], s.positions[pane.currentSet ^ 1][k]);
                    // One thirtieth is the time step of an update, so a corner right at the hit
                    // point moves by -1.5 / 30 = -0.05 in the first case. Shards that do not fall,
                    // and corners beyond the reach, are expected to stay where they are.
                    const float want = t > 0 && (pane.shardFlags[i] & ShardFalling) ? t * 0.033333335f : 0;
                    EXPECT_NEAR(step.x, J.x * want, 1e-5f) << c.name << " shard " << i << " corner " << k;
                    EXPECT_NEAR(step.z, J.z * want, 1e-5f) << c.name << " shard " << i << " corner " << k;
                    // Counts the corners that should have moved. Without it the comparisons would
                    // also pass if no shard fell at all.
                    moved += want > 0;
                }
            }
            EXPECT_GT(moved, 0) << c.name;
        }
    });
}

TEST(GlassPane, BulletsRecordThePaneAndBlastsBreakIt) {
    WithFramework([] {
        ManagerScope scope;
        auto g = MakePane([](Packet& p) { p.Word(1, Real(1)).Word(2, Real(1)); });
        ASSERT_NE(g, nullptr);
        ResetCollisionHit();
        BulletEvent e{};
        // This shot comes from +z, so the normal has to turn to +z. The fraction is 0.5, as the
        // pane lies midway between 4 and -4.
        e.start = {1, 1, 4};
        e.end = {1, 1, -4};
        e.kind = kBulletSegment;
        e.apply = 1;
        SendGameEvent(BulletCollisionEventId(), &e);
        EXPECT_EQ(CollisionHit.object, static_cast<bulletHittable*>(g.get()));
        EXPECT_FLOAT_EQ(CollisionHit.distance, 0.5f);
        EXPECT_FLOAT_EQ(CollisionHit.triangle.normal.z, 1) << "facing the shot";
        EXPECT_EQ(CollisionHit.surface.flags, 0x0900);
        EXPECT_EQ(g->pane.broken, 0u) << "the sender applies the hit";
        const VxV3d velocity{0, 0, -300};
        // Applies the recorded hit as the sender of a bullet would. Only this call breaks the
        // pane.
        g->OnBulletHit(&CollisionHit.triangle.point, &e.start, &velocity, 0);
        EXPECT_EQ(g->pane.broken, 1u);
        // Broken: the shards are drawn, in the pane's texture's place.
        DrawQueue::Reset();
        g->pane.Render();
        EXPECT_EQ(DrawQueue::VertexCount(), 3 * g->pane.shardCount);
        // A switched-off pane ignores everything.
        auto off = MakePane([](Packet& p) { p.Word(0, 0); });
        BulletEvent blast{};
        // The blast is one unit in front of the pane with a radius of 5, near enough to break a
        // pane that is switched on.
        blast.start = {0, 0, 1};
        blast.end = {5, 0, 0};
        blast.kind = kBulletBlast;
        blast.apply = 1;
        blast.isBlast = 1;
        SendGameEvent(BulletExplosionEventId(), &blast);
        EXPECT_EQ(off->pane.broken, 0u);
    });
}

TEST(GlassPane, OverTheFramesTransparentNodesAPaneIsNotDrawn) {
    WithFramework([] {
        ManagerScope scope;
        auto g = MakePane([](Packet& p) { p.Word(1, Real(1)).Word(2, Real(1)); });
        ASSERT_NE(g, nullptr);
        struct Case {
            const char* name;
            bool broken;
            uint8_t highlight;
        };
        // The three cases are the three ways a pane draws: as a quad, as highlighted shards and as
        // broken shards. Each must give up quietly when no node is left.
        for (const Case& c :
             {Case{"intact", false, 0}, Case{"highlighted", false, 9}, Case{"broken", true, 0}}) {
            if (c.broken) {
                const VxV3d at{0, 0, 0}, push{0, 0, 1};
                g->pane.Shatter(&at, &push, 1);
            }
            // Set by hand, since a pane built from a single packet has no highlight.
            g->pane.highlight = c.highlight;
            DrawQueue::Reset();
            for (int i = 0; i < DrawQueue::kTransparentNodes; ++i) {
                DrawQueue::BeginTransparentNode();
                DrawQueue::EndTransparentNode(nullptr);
            }
            g->pane.Render();
            EXPECT_EQ(DrawQueue::TransparentNodeCount(), DrawQueue::kTransparentNodes) << c.name;
            EXPECT_EQ(DrawQueue::VertexCount(), 0u) << c.name;
            // A highlight of 9 drops to 8 although nothing was drawn. One of 0 stays at 0 and must
            // not wrap round to 255.
            EXPECT_EQ(g->pane.highlight, c.highlight ? c.highlight - 1 : 0) << c.name << ": the fade goes on";
        }
    });
}

}  // namespace glasspane_test
