// Breakable glass: shards that fade once they touch something, blasts and
// bullets through the bullet events, the glass going inactive once spent,
// and meshes the glass refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ResourceManager/resource.h"
#include "attribute_packets.h"
#include "bullet/bulletevents.h"
#include "classfactory.h"
#include "draw/drawqueue.h"
#include "framework_run.h"
#include "fysx/glass.h"
#include "fysx_mesh.h"
#include "fysx_objects.h"
#include "mklevel.h"
#include "resource_load.h"
#include "weapons/weapons.h"

namespace glass_test {

using namespace VXS::fysx;
using fysxtest::CollisionWorldScope;
using fysxtest::ManagerScope;
using fysxtest::MeshClump;
using fysxtest::TestWorld;
using fysxtest::Triangle;
using mklevel::Packet;

// Clumps as resources: unloading destroys them.
struct GlassClumpHandler : VXS::CResourceHandler {
    bool IsHandled(const char* t) override { return t && !std::strcmp(t, "vxID_CLUMP"); }
    // The panes are registered as finished clumps by MakeGlassClump, so nothing is ever loaded
    // through this handler.
    void* Load(const char*, const char*, const char*, VxStream*, uint32_t, uint32_t*) override {
        return nullptr;
    }
    bool UnLoad(const char*, void* data) override {
        VpClumpDestroy(static_cast<VpClump*>(data));
        return true;
    }
} glassClumpHandler;

// An upright sheet at z = 0 over x, y in [-1, 1]: two triangles.
std::vector<Triangle> Sheet() { return fysxtest::WallZ(0, -1, 1, -1, 1); }

// The "GlassClump" of a model registered as "PANE", placed nowhere.
std::unique_ptr<GlassClump> MakeGlassClump(const std::vector<Triangle>& mesh) {
    // Release takes the clump away from the local model and the resource table becomes its owner.
    // Otherwise the table would be left with a clump destroyed at the end of this function.
    MeshClump model(mesh);
    VXS::AddResource("PANE", "PANE", "vxID_CLUMP", model.Release(), 0);
    const auto p = Packet().Create("GlassClump").Scope("CSystemCommands").String(0, "PANE").Build();
    // The result is null when the factory makes nothing or another class, so callers assert on it
    // before use.
    auto* g = dynamic_cast<GlassClump*>(VXS::CClassFactory::Create("GlassClump", AsPacket(p)));
    return std::unique_ptr<GlassClump>(g);
}

TEST(Glass, AShardIsGoneAsManyUpdatesAfterItsFirstContactAsItsAlphaTakes) {
    WithFramework([] {
        ManagerScope scope;
        TestWorld world(fysxtest::Floor(0, -10, 10, -10, 10));
        CollisionWorldScope worldScope(world, true);
        struct Case {
            uint8_t alpha;
            int updates;  // from the update of the first contact to the render that removes it
        };
        // The first contact takes 1 from the alpha and each later update takes 2. With alpha 9 the
        // draws show 8, 6, 4 and 2, and the fourth update after the contact has taken 9, so the
        // shard is removed. 255 is used up after 127 updates. 128 is down to 1 after 63 and gone
        // after 64.
        for (const Case& c : {Case{255, 127}, Case{128, 64}, Case{9, 4}}) {
            // A single triangle half a unit above the floor, so there is one shard to follow and
            // it needs some updates before it lands.
            MeshClump mesh({{{0, 0.5f, 0}, {1, 0.5f, 0}, {0, 0.5f, 1}}},
                           {.colour = {255, 255, 255, c.alpha}});
            Glass glass;
            ASSERT_TRUE(glass.Init(mesh.clump, mesh.clump));
            const VxV3d at{0.3f, 0.5f, 0.3f}, still{0, 0, 0};
            // The push is zero: the glass breaks, but the shard only falls, straight down to the
            // floor.
            glass.Shatter(&at, &still, 1);
            ASSERT_EQ(glass.shardFlags[0], ShardVisible | ShardFalling);
            int contact = -1, gone = -1;
            uint8_t lastAlpha = 0;
            for (int u = 0; u < 600 && gone < 0; ++u) {
                // Emptied before each render, so that vertex 0 read below belongs to this update's
                // draw and not to an earlier one.
                DrawQueue::Reset();
                glass.Update();
                // The fade counter leaves 0 at the first touch. Only that first update is kept, as
                // the counter stays above 0 afterwards.
                if (contact < 0 && glass.shards[0].fadeCounter != 0) contact = u;
                glass.Render();
                // A removed shard draws nothing, so the vertex may only be read while the flags
                // are not 0. The last value kept is then that of its last visible draw.
                if (glass.shardFlags[0] == 0)
                    gone = u;
                else
                    lastAlpha = DrawQueue::Vertices()[0].colour.alpha;
            }
            ASSERT_GE(contact, 0) << "the shard lands on the floor";
            EXPECT_EQ(gone - contact, c.updates) << int(c.alpha);
            // For alpha 9 and 4 updates: 9 - (1 + 2 x 3) = 2.
            EXPECT_EQ(lastAlpha, c.alpha - (1 + 2 * (c.updates - 1))) << "alpha of its last visible draw";
            EXPECT_GT(glass.shards[0].positions[glass.currentSet][0].y, -0.1f) << "it rests on the floor";
        }
    });
}

TEST(Glass, BlastsBreakOnlyInsideTheSumOfSquaredRadiiAndOnlyWhenApplied) {
    WithFramework([] {
        ManagerScope scope;
        auto g = MakeGlassClump(Sheet());
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(g->glass.shardCount, 2u);
        // A bound of radius 3 at the origin, blasts of radius 4.
        g->glass.bound = fysxBSphere({0, 0, 0}, 3);
        struct Case {
            const char* name;
            float distance;
            int32_t apply;
            bool active;
            bool breaks;
            uint8_t flags;  // of both shards afterwards
        };
        // An untouched shard is only collidable. When the glass breaks, every shard becomes
        // visible, but only those with a corner in reach lose the collidable flag and start to
        // fall. At distance 1 the reach is 4 - 1 = 3 and the sheet's corners are about 1.41 from
        // the centre, so both shards fall.
        const Case cases[] = {
            {"at R^2 + r^2 exactly", 5, 1, true, false, ShardCollidable},
            // Broken, but its reach (radius r - D, below 0, so 0) meets no corner.
            {"just inside", 4.99f, 1, true, true, ShardVisible | ShardCollidable},
            {"inside the square of the sum only", 6.5f, 1, true, false, ShardCollidable},
            {"a query blast", 1, 0, true, false, ShardCollidable},
            {"an inactive glass", 1, 1, false, false, ShardCollidable},
            {"near, every corner in reach", 1, 1, true, true, ShardVisible | ShardFalling},
            {"centred on the glass", 0, 1, true, true, ShardVisible | ShardFalling},
        };
        for (const Case& c : cases) {
            // The order matters: a reset makes the glass active again, so the state of the case
            // has to be set after it. The bound is also set again, so that every case is measured
            // against the radius of 3.
            g->glass.Reset();
            g->glass.bound = fysxBSphere({0, 0, 0}, 3);
            g->glass.SetState(c.active ? kFysxActive : kFysxInactive);
            BulletEvent e{};
            // A blast keeps its centre in start and its radius in end. The centre moves along z,
            // straight in front of the sheet.
            e.start = {0, 0, -c.distance};
            e.end = {4, 0, 0};
            e.kind = kBulletBlast;
            e.apply = c.apply;
            e.isBlast = 1;
            ResetCollisionHit();
            SendGameEvent(BulletExplosionEventId(), &e);
            EXPECT_EQ(g->glass.broken, c.breaks ? 1u : 0u) << c.name;
            for (uint32_t i = 0; i < g->glass.shardCount; ++i)
                EXPECT_EQ(g->glass.shardFlags[i], c.flags) << c.name << " shard " << i;
        }
        // The glass is destroyed before the resources, while the model it was made from still
        // exists.
        g.reset();
        FreeAllResources();
    });
}

TEST(Glass, ABulletRecordsTheGlassOnlyWhenNearerAndItsHitPushesTheShards) {
    WithFramework([] {
        ManagerScope scope;
        auto g = MakeGlassClump(Sheet());
        ASSERT_NE(g, nullptr);
        struct Case {
            const char* name;
            float preset;  // CollisionHit's fraction before the event
            int32_t apply;
            bool recorded;
        };
        // The shot crosses the sheet halfway, at fraction 0.5. That replaces a hit at 0.75 but not
        // one at 0.25, and a probe with apply 0 must not be recorded at all.
        const Case cases[] = {
            {"nothing hit yet", kNoHitDistance, 1, true},
            {"a farther hit", 0.75f, 1, true},
            {"a nearer hit is kept", 0.25f, 1, false},
            {"a probe", kNoHitDistance, 0, false},
        };
        // Only its address is used, as a mark for whatever was hit before. If the mark is still
        // there after the event, the glass has recorded nothing.
        int someone = 0;
        for (const Case& c : cases) {
            ResetCollisionHit();
            CollisionHit.distance = c.preset;
            CollisionHit.object = &someone;
            BulletEvent e{};
            e.start = {0.2f, 0.1f, -4};
            e.end = {0.2f, 0.1f, 4};
            e.kind = kBulletSegment;
            e.apply = c.apply;
            e.direction = {0, 0, 8};
            e.length = 8;
            SendGameEvent(BulletCollisionEventId(), &e);
            if (c.recorded) {
                // The hit keeps an untyped pointer, which is later cast straight back to
                // bulletHittable. It must therefore be the address of that base, which may differ
                // from the address of the GlassClump itself.
                EXPECT_EQ(CollisionHit.object, static_cast<bulletHittable*>(g.get())) << c.name;
                EXPECT_FLOAT_EQ(CollisionHit.distance, 0.5f) << c.name;
                EXPECT_EQ(CollisionHit.surface.flags, 0x0900) << c.name;
                EXPECT_EQ(CollisionHit.surface.material, 0) << c.name;
                EXPECT_NEAR(CollisionHit.triangle.point.z, 0, 1e-6f) << c.name;
                // The shot travels towards +z, so the normal of the side it meets points to -z.
                EXPECT_FLOAT_EQ(CollisionHit.triangle.normal.z, -1) << c.name << ": facing the shot";
            } else {
                EXPECT_EQ(CollisionHit.object, &someone) << c.name;
                EXPECT_FLOAT_EQ(CollisionHit.distance, c.preset) << c.name;
            }
        }
        // The sender then applies the hit: the shards move along the shot,
        // by the weapon's impact force.
        ResetCollisionHit();
        BulletEvent e{};
        e.start = {0.2f, 0.1f, -4};
        e.end = {0.2f, 0.1f, 4};
        e.kind = kBulletSegment;
        e.apply = 1;
        // Sending the event only records the hit. The glass breaks later, when OnBulletHit is
        // called on the recorded object.
        SendGameEvent(BulletCollisionEventId(), &e);
        ASSERT_EQ(CollisionHit.object, static_cast<bulletHittable*>(g.get()));
        const VxV3d velocity{0, 0, 600};
        // The force is halved so that the limit below also shows it is used: with a force of 1 the
        // largest step could be 20 instead of 10. The weapon table is shared, so the force does
        // not stay at 0.5 after the hit.
        VXS::MG::Weapons::GetWeaponProperties(2)->impactForce = 0.5f;
        static_cast<bulletHittable*>(CollisionHit.object)
            ->OnBulletHit(&CollisionHit.triangle.point, &e.start, &velocity, 2);
        VXS::MG::Weapons::GetWeaponProperties(2)->impactForce = 1;
        EXPECT_EQ(g->glass.broken, 1u);
        // Each shard holds two sets of corner positions. currentSet is the newer and its exclusive
        // or with 1 the other, so the difference between them is the movement of one update.
        const uint32_t cur = g->glass.currentSet;
        float fastest = 0;
        for (uint32_t i = 0; i < g->glass.shardCount; ++i) {
            ASSERT_EQ(g->glass.shardFlags[i], ShardVisible | ShardFalling);
            for (int k = 0; k < 3; ++k) {
                const float step =
                    g->glass.shards[i].positions[cur][k].z - g->glass.shards[i].positions[cur ^ 1][k].z;
                // No corner may move back against the shot. A corner out of reach may stay still.
                EXPECT_GE(step, 0);
                fastest = std::max(fastest, step);
            }
        }
        // At most 600 x 0.5 / 30 per update, for a corner at the hit point.
        EXPECT_GT(fastest, 0);
        // The small excess over 10 leaves room for float rounding.
        EXPECT_LE(fastest, 10.0001f);
        g.reset();
        FreeAllResources();
    });
}

TEST(Glass, AFullyBrokenGlassGoesInactiveAndAResetMakesItWhole) {
    WithFramework([] {
        ManagerScope scope;
        // A floor far away: the world's box ends just below the glass.
        TestWorld world(fysxtest::Floor(-2, 100, 101, 100, 101));
        CollisionWorldScope worldScope(world, true);
        MeshClump mesh(Sheet());
        Glass glass;
        ASSERT_TRUE(glass.Init(mesh.clump, mesh.clump));
        const VxV3d at{0, 0, 0}, push{0, 0, 30};
        glass.Shatter(&at, &push, 10);
        int updates = 0;
        // Update and Render are called in turn, as in a frame. The limit of 300 ends the loop when
        // a shard never leaves, and the check after it then fails.
        while (glass.IsActive() && updates < 300) {
            DrawQueue::Reset();
            glass.Update();
            glass.Render();
            ++updates;
        }
        EXPECT_FALSE(glass.IsActive()) << "the last shard fell out of the world";
        // Guards against a glass that goes inactive at once, before its shards have had time to
        // fall.
        EXPECT_GT(updates, 5);
        const VxV3d a{0, 0, -3}, b{0, 0, 3};
        LineQuery q = MakeLineQuery(&a, &b, QueryStaticsAndWorld);
        EXPECT_FALSE(FysxManager::QueryLine(&q)) << "a spent glass answers nothing";
        ASSERT_TRUE(glass.Reset());
        EXPECT_TRUE(glass.IsFullyActive());
        EXPECT_EQ(glass.broken, 0u);
        // The query is built anew, because the earlier call has already used q and its result must
        // not carry over.
        q = MakeLineQuery(&a, &b, QueryStaticsAndWorld);
        EXPECT_TRUE(FysxManager::QueryLine(&q)) << "whole again";
    });
}

TEST(Glass, MeshesWithoutAnAtomicGeometryOrMaterialAreRefused) {
    WithFramework([] {
        ManagerScope scope;
        MeshClump noMaterial(Sheet(), {.material = false});
        MeshClump noGeometry(Sheet());
        // The atomic stays in its clump but has no geometry to make shards from.
        VpAtomicSetGeometry(noGeometry.atomic, nullptr, 0);
        MeshClump noAtomic(Sheet());
        // Once removed, the atomic is no longer destroyed along with its clump, so the test
        // destroys it itself.
        VpClumpRemoveAtomic(noAtomic.clump, noAtomic.atomic);
        VpAtomicDestroy(noAtomic.atomic);
        // The last case is no mesh at all. The cast gives null the same type as the others, which
        // the braced list needs.
        for (VpClump* mesh :
             {noMaterial.clump, noGeometry.clump, noAtomic.clump, static_cast<VpClump*>(nullptr)}) {
            Glass glass;
            // The first clump is the same in all cases, so the refusal depends on the second one,
            // which supplies the mesh. A refused glass must stay harmless: no shards, not active,
            // no reset and no answer to queries.
            EXPECT_FALSE(glass.Init(noMaterial.clump, mesh));
            EXPECT_EQ(glass.shardCount, 0u);
            EXPECT_FALSE(glass.IsActive());
            EXPECT_FALSE(glass.Reset());
            const VxV3d a{0, 0, -3}, b{0, 0, 3};
            LineQuery q = MakeLineQuery(&a, &b, QueryStaticsAndWorld);
            EXPECT_FALSE(FysxManager::QueryLine(&q));
        }
        // Without texture coordinates every shard maps the same corner of
        // the texture; with them, its own.
        MeshClump plain(Sheet(), {.texCoords = false});
        Glass glass;
        ASSERT_TRUE(glass.Init(plain.clump, plain.clump));
        // The corner given to a shard without coordinates of its own: (0,0), (1,0), (1,1). The
        // second shard is compared, since it would differ from the first if its own place in the
        // sheet counted.
        const float none[3][2] = {{0, 0}, {1, 0}, {1, 1}};
        EXPECT_EQ(std::memcmp(glass.shards[1].uv, none, sizeof none), 0);
    });
}

TEST(Glass, OverTheFramesTransparentNodesABrokenGlassIsNotDrawnButStillFades) {
    WithFramework([] {
        ManagerScope scope;
        TestWorld world(fysxtest::Floor(0, -10, 10, -10, 10));
        CollisionWorldScope worldScope(world, true);
        // The low alpha of 5 keeps the fade short: once the shard touches the floor, 1 and then 2
        // an update use it up in two more updates.
        MeshClump mesh({{{0, 0.5f, 0}, {1, 0.5f, 0}, {0, 0.5f, 1}}}, {.colour = {255, 255, 255, 5}});
        Glass glass;
        ASSERT_TRUE(glass.Init(mesh.clump, mesh.clump));
        const VxV3d at{0.3f, 0.5f, 0.3f}, still{0, 0, 0};
        glass.Shatter(&at, &still, 1);
        int updates = 0;
        while (glass.IsActive() && updates < 400) {
            DrawQueue::Reset();
            // Uses up every transparent node before the glass gets its turn, so its render finds
            // no room.
            for (int i = 0; i < DrawQueue::kTransparentNodes; ++i) {
                DrawQueue::BeginTransparentNode();
                DrawQueue::EndTransparentNode(nullptr);
            }
            glass.Update();
            glass.Render();  // no room: not drawn, not fatal
            EXPECT_EQ(DrawQueue::TransparentNodeCount(), DrawQueue::kTransparentNodes);
            EXPECT_EQ(DrawQueue::VertexCount(), 0u);
            ++updates;
        }
        // The fade must not depend on drawing. Otherwise a shard that is never drawn would keep
        // the glass active for good.
        EXPECT_FALSE(glass.IsActive()) << "its shard faded out undrawn";
    });
}

}  // namespace glass_test
