// Shrapnel: pool sizes, bursts that reuse the oldest slots, aimed bursts,
// fading after the first contact, and the "ShrapnelBomb" commands and
// events (the trigger fires once, the explode-at event every time).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "attribute_packets.h"
#include "classfactory.h"
#include "draw/drawqueue.h"
#include "framework_run.h"
#include "fysx/shrapnel.h"
#include "fysx/v3ops.h"
#include "fysx_mesh.h"
#include "fysx_objects.h"
#include "mklevel.h"
#include "vxraster.h"
#include "vxsmsg.h"
#include "vxtexture.h"
#include "vxssystem.h"

namespace shrapnel_test {

using namespace VXS::fysx;
using fysxtest::ManagerScope;
using mklevel::Packet;

// The create and scope entries go in first, so whatever the caller's lambda adds lands in the
// "ShrapnelBomb" scope and is handled while the class factory builds the bomb. The result is null
// when the factory gives back nothing or an object of another class, so a caller must check it
// before use.
std::unique_ptr<ShrapnelBomb> MakeBomb(const std::function<void(Packet&)>& commands) {
    Packet p;
    p.Create("ShrapnelBomb").Scope("ShrapnelBomb");
    commands(p);
    // The packet bytes stay in a local until Create has returned, because the factory reads them
    // during that call.
    const auto bytes = p.Build();
    return std::unique_ptr<ShrapnelBomb>(
        dynamic_cast<ShrapnelBomb*>(VXS::CClassFactory::Create("ShrapnelBomb", AsPacket(bytes))));
}

// The steps build on one another: the count cases end at 0, the burst of nothing uses that 0 and
// leaves the next slot at 0, and the two bursts of ten then start from slot 0.
TEST(Shrapnel, PoolsHoldSixteenAndBurstsReuseTheOldestSlots) {
    WithFramework([] {
        ManagerScope scope;
        Shrapnel s;
        EXPECT_FALSE(s.IsActive());
        struct Count {
            uint32_t asked, kept;
        };
        // Asking for 40 is cut to the pool's 16, while 16 itself, 3 and 0 are kept as they are.
        // The 0 has to come last, since the burst after the loop counts on it.
        for (const Count& c : {Count{40, 16}, Count{16, 16}, Count{3, 3}, Count{0, 0}}) {
            s.SetTriangleCount(c.asked);
            s.SetTetraCount(c.asked);
            EXPECT_EQ(s.triangleCount, c.kept) << c.asked;
            EXPECT_EQ(s.tetraCount, c.kept) << c.asked;
        }
        const VxV3d none{0, 0, 0};
        s.Explode(&none, 1);
        EXPECT_TRUE(s.IsFullyActive()) << "a burst of nothing still activates";
        // The two masks are joined with OR, so one comparison with 0 shows that neither shape has
        // a live slot.
        EXPECT_EQ(s.liveTriangles | s.liveTetras, 0u);

        const VxV3d centre{1, 2, 3};
        s.SetPosition(&centre);
        s.SetTriangleCount(10);
        s.SetTetraCount(10);
        struct Burst {
            uint32_t restarted;  // slots at the centre right after the burst
            uint32_t live;
            uint32_t next;
        };
        // Ten fragments from slot 0 fill slots 0 to 9: mask 0x03FF, next slot 10. Ten more take 10
        // to 15 and wrap round to 0 to 3: mask 0xFC0F, next slot (10 + 10) mod 16 = 4. Slots 4 to
        // 9 still live from the first burst, so the live mask becomes 0xFFFF.
        const Burst bursts[] = {{0x03FF, 0x03FF, 10}, {0xFC0F, 0xFFFF, 4}};
        for (const Burst& b : bursts) {
            s.Explode(&none, 1);
            EXPECT_EQ(s.liveTriangles, b.live);
            EXPECT_EQ(s.liveTetras, b.live);
            EXPECT_EQ(s.nextTriangle, b.next);
            EXPECT_EQ(s.nextTetra, b.next);
            for (uint32_t i = 0; i < kShrapnelPool; ++i) {
                // Positions are kept in two sets, and currentSet ^ 1 picks the one that is not
                // current. Right after a burst it holds where the fragments started, so a
                // restarted slot has its corner 0 exactly at the centre there.
                const VxV3d& t0 = s.triangles[i].positions[s.currentSet ^ 1][0];
                const VxV3d& q0 = s.tetras[i].positions[s.currentSet ^ 1][0];
                const bool restarted = (b.restarted >> i) & 1;
                // The comparison works both ways: a restarted slot must be at the centre and a
                // slot left alone must not be.
                EXPECT_EQ(v3::LengthSq(v3::Sub(t0, centre)) < 1e-10f, restarted) << "triangle " << i;
                EXPECT_EQ(v3::LengthSq(v3::Sub(q0, centre)) < 1e-10f, restarted) << "tetra " << i;
            }
            // Slots 4 to 9 are not restarted by the second burst. Without these updates they could
            // still be at the centre and would pass for restarted ones.
            for (int u = 0; u < 5; ++u) s.Update();  // the fragments fly off
        }
        s.Reset();
        EXPECT_FALSE(s.IsActive());
        EXPECT_EQ(s.liveTriangles | s.liveTetras, 0u);
        EXPECT_EQ(s.bound.radius, 0);
    });
}

// A corner's movement is read as the difference between the two position sets straight after the
// burst, with no update in between. Each case starts from a new Shrapnel, so the four fragments of
// each shape sit in slots 0 to 3.
TEST(Shrapnel, TheAimShareDecidesSpreadAndTumbling) {
    WithFramework([] {
        ManagerScope scope;
        struct Case {
            float aim;
            bool uniform;  // every corner moves by scale x speed x aim
        };
        // With an aim share of 1 every corner must move alike. With 0 or 0.5 it is enough that one
        // corner differs, as the random part of the spread is not predicted here.
        for (const Case& c : {Case{1, true}, Case{0, false}, Case{0.5f, false}}) {
            Shrapnel s;
            s.SetTriangleCount(4);
            s.SetTetraCount(4);
            s.SetBurstSpeed(2);
            s.SetBurstAim(c.aim);
            const VxV3d aim{0, 0, 1};
            s.Explode(&aim, 1.5f);
            bool allUniform = true;
            // The flag can only go from true to false, so one corner that strays settles the case.
            // The wanted movement is scale 1.5 x speed 2 x aim (0, 0, 1) = (0, 0, 3).
            auto check = [&](const VxV3d& now, const VxV3d& before) {
                const VxV3d d = v3::Sub(now, before);
                allUniform = allUniform && std::fabs(d.x) < 1e-6f && std::fabs(d.y) < 1e-6f &&
                             std::fabs(d.z - 3) < 1e-5f;
            };
            for (uint32_t i = 0; i < 4; ++i) {
                for (int k = 0; k < 3; ++k)
                    check(s.triangles[i].positions[s.currentSet][k],
                          s.triangles[i].positions[s.currentSet ^ 1][k]);
                for (int k = 0; k < 4; ++k)
                    check(s.tetras[i].positions[s.currentSet][k], s.tetras[i].positions[s.currentSet ^ 1][k]);
            }
            EXPECT_EQ(allUniform, c.uniform) << c.aim;
        }
    });
}

// A single triangle starts one unit above the floor with no burst speed and falls. The update of
// its first contact is noted, then the one whose render clears its live bit, and the distance
// between them is compared.
TEST(Shrapnel, AFragmentVanishesAsManyUpdatesAfterItsFirstContactAsItsAlphaTakes) {
    WithFramework([] {
        ManagerScope scope;
        fysxtest::TestWorld world(fysxtest::Floor(0, -50, 50, -50, 50));
        fysxtest::CollisionWorldScope worldScope(world, true);
        Shrapnel s;
        s.SetSize(0.5f);
        s.SetJitter(0.1f);
        s.SetTriangleCount(1);
        s.SetBurstSpeed(0);
        const VxV3d at{0, 1, 0}, none{0, 0, 0};
        s.SetPosition(&at);
        s.Explode(&none, 1);
        int contact = -1, gone = -1;
        // The limit of 600 keeps a fragment that never lands or never fades from looping for ever;
        // the checks below then fail on the -1 left in contact or gone.
        for (int u = 0; u < 600 && gone < 0; ++u) {
            // Each pass stands for a frame. Without the reset the nodes queued by Render would
            // pile up from pass to pass.
            DrawQueue::Reset();
            s.Update();
            // The fade counter is read between Update and Render, and only the first non-zero
            // reading counts, so later contacts cannot move the starting point.
            if (contact < 0 && s.triangles[0].fadeCounter != 0) contact = u;
            s.Render();
            if (!(s.liveTriangles & 1)) gone = u;
        }
        // Going on without a contact would make the difference below meaningless, so the test
        // stops here.
        ASSERT_GE(contact, 0);
        EXPECT_EQ(gone - contact, 127);
        EXPECT_TRUE(s.IsFullyActive()) << "active until the next reset";
    });
}

TEST(Shrapnel, TetrahedraAndTrianglesTakeANodeEachWhenTheFrameHasRoom) {
    WithFramework([] {
        ManagerScope scope;
        Shrapnel s;
        s.SetTriangleCount(2);
        s.SetTetraCount(3);
        const VxV3d none{0, 0, 0};
        s.Explode(&none, 1);
        struct Case {
            int taken;  // transparent nodes already queued this frame
            int nodes;
            uint32_t vertices;
        };
        // A tetrahedron takes 12 vertices (4 faces of 3) and a triangle 3. With room for both
        // nodes that is 36 + 6 = 42. With one node left the tetrahedra get it and the triangles
        // are left out, which gives 36; with none left nothing is added.
        for (const Case& c : {Case{0, 2, 3 * 12 + 2 * 3}, Case{DrawQueue::kTransparentNodes - 1, 1, 3 * 12},
                              Case{DrawQueue::kTransparentNodes, 0, 0}}) {
            DrawQueue::Reset();
            // The nodes that fill the queue hold no vertices, so the vertex count below comes from
            // the shrapnel alone.
            for (int i = 0; i < c.taken; ++i) {
                DrawQueue::BeginTransparentNode();
                DrawQueue::EndTransparentNode(nullptr);
            }
            s.Render();
            EXPECT_EQ(DrawQueue::TransparentNodeCount(), c.taken + c.nodes) << c.taken;
            EXPECT_EQ(DrawQueue::VertexCount(), c.vertices) << c.taken;
        }
        // Going undrawn for lack of room must not cost a fragment its life: both triangles (0x3)
        // and all three tetrahedra (0x7) are still live.
        EXPECT_EQ(s.liveTriangles, 0x3u);
        EXPECT_EQ(s.liveTetras, 0x7u);
    });
}

// Copies the position out of each fragment event, as the data pointer is used no longer than the
// call, and checks on the way that the direction's y is 1.
struct Listener : VXS::GEventHandler {
    void HandleEvent(GEventId, void* data) override {
        positions.push_back(static_cast<ShrapnelFragmentEvent*>(data)->position);
        EXPECT_FLOAT_EQ(static_cast<ShrapnelFragmentEvent*>(data)->direction.y, 1);
    }
    std::vector<VxV3d> positions;
};

TEST(ShrapnelBomb, TheTriggerFiresOnceTheExplodeAtEventEveryTime) {
    WithFramework([] {
        ManagerScope scope;
        // Entries 0, 1 and 4 name the trigger, explode-at and fragment events; 5 and 6 set three
        // triangles and two tetrahedra a burst, and 3 sets the colour.
        auto bomb = MakeBomb([](Packet& p) {
            p.String(0, "Boom")
                .String(1, "BoomAt")
                .String(4, "Fragment")
                .Word(5, 3)
                .Word(6, 2)
                .Word(3, 0x80FF0000u);
        });
        ASSERT_NE(bomb, nullptr);
        Shrapnel& s = bomb->shrapnel;
        // The colour word 0x80FF0000 has its alpha in the top byte and red in the next, so red
        // reads 0xFF = 255 and alpha 0x80 = 128.
        EXPECT_EQ(s.colour[0], 255);
        EXPECT_EQ(s.colour[3], 128);
        struct Step {
            const char* event;
            VxV3d point;
            uint32_t nextTriangle, nextTetra;
            uint32_t armed;
        };
        // Each burst moves the next slots on by 3 and 2. The first "Boom" gives 3 and 2 and
        // disarms the trigger, so the second changes nothing; the two "BoomAt" events work with
        // armed at 0 and lead to 6 and 4, then 9 and 6.
        const Step steps[] = {
            {"Boom", {0, 0, 0}, 3, 2, 0},
            {"Boom", {0, 0, 0}, 3, 2, 0},
            {"BoomAt", {5, 6, 7}, 6, 4, 0},
            {"BoomAt", {-1, 0, 2}, 9, 6, 0},
        };
        for (const Step& st : steps) {
            ShrapnelExplodeAt at{st.point, {0, 1, 0}};
            SendGameEvent(GameEventIdFromName(st.event), &at);
            EXPECT_EQ(s.nextTriangle, st.nextTriangle) << st.event;
            EXPECT_EQ(s.nextTetra, st.nextTetra) << st.event;
            EXPECT_EQ(bomb->armed, st.armed) << st.event;
            EXPECT_FLOAT_EQ(s.bound.centre.x, st.point.x) << st.event;
        }
        EXPECT_TRUE(s.IsFullyActive());
        // Each running tick tells the fragment event where every visible fragment is.
        Listener listener;
        SubscribeGameEvent(&listener, GameEventIdFromName("Fragment"));
        // The frame time is set by hand because the tick message is sent directly here, without
        // the framework's own tick.
        frameTime = 1.0f / 60;
        VXS::SendMsg(VXS::CMsg(VXS::iMsgRunningTick, 0));
        // Three bursts have run and neither pool has wrapped yet, so 3 x 3 triangles and 3 x 2
        // tetrahedra report, one event each.
        EXPECT_EQ(listener.positions.size(), 9u + 6u);
        // Listener does not unsubscribe by itself, so it is taken off here while it still exists.
        UnsubscribeGameEvent(&listener, GameEventIdFromName("Fragment"));

        // Command 11: 0 resets at the bomb's position, non-zero bursts there.
        struct Command {
            uint32_t word;
            bool active;
            uint32_t live;
        };
        // The order matters. The reset empties the live mask but leaves the next slot at 9, so the
        // burst that follows fills slots 9, 10 and 11 and the mask is exactly 0xE00.
        for (const Command& c : {Command{0, false, 0}, Command{1, true, 0xE00}}) {
            const auto p = Packet().Create("ShrapnelBomb").Scope("ShrapnelBomb").Word(11, c.word).Build();
            bomb->HandleAttributes(AsPacket(p));
            EXPECT_EQ(s.IsActive(), c.active) << c.word;
            EXPECT_EQ(s.liveTriangles, c.live) << c.word;
        }
        EXPECT_EQ(s.nextTriangle, 12u);

        // The bomb's texture reference is dropped once when it goes.
        VxTexture* texture = VxTextureCreate(VxRasterCreate(8, 8, 32, vxRASTERTYPETEXTURE));
        ++texture->refCount;  // the bomb's reference; ours stays
        s.SetTexture(texture);
        // This ends the life of s too, which refers to a member of the bomb.
        bomb.reset();
        EXPECT_EQ(texture->refCount, 1);
        VxTextureDestroy(texture);
    });
}

}  // namespace shrapnel_test
