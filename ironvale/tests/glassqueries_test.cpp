// How glass answers the queries: lines (the normal facing the line's start,
// the glass mask, loose shards), spheres (corner and face passes) and boxes
// (corner, edge and diagonal passes), every touching shard reported with
// both windings, whichever way the mesh winds.
#include <gtest/gtest.h>

#include <vector>

#include "framework_run.h"
#include "fysx/fysxmanager.h"
#include "fysx/glass.h"
#include "fysx/glasspane.h"
#include "fysx_mesh.h"
#include "fysx_objects.h"

namespace glassqueries_test {

using namespace VXS::fysx;
using fysxtest::ManagerScope;
using fysxtest::MeshClump;
using fysxtest::Triangle;

// A large upright shard at z = 0 (one triangle), as authored or flipped.
std::vector<Triangle> BigShard(bool flipped) {
    // The sloping side runs along x + y = 0 and the square corner is at (-4, -4). So (-1, -1) lies
    // inside the shard, while (3, 3) lies inside its bounding square but off the shard.
    std::vector<Triangle> t{{{-4, -4, 0}, {4, -4, 0}, {-4, 4, 0}}};
    return flipped ? fysxtest::Flipped(t) : t;
}

// Holds the corners and the plane by value, so the checks made after a query do not depend on the
// pointers the callback was given.
struct Reported {
    VxV3d c0, c1, c2;
    FacePlane plane;
    uint16_t material, flags;
};

// The data pointer must be a std::vector<Reported>, as the cast is unchecked. Returning 1 asks for
// the next triangle, so the vector ends up holding all the glass reported, in order.
int Collect(const CollisionTriangleRef* t, void* data) {
    static_cast<std::vector<Reported>*>(data)->push_back(
        {*t->corner0, *t->corner1, *t->corner2, *t->plane, t->material, t->flags});
    return 1;
}

// Records before it stops, so the size of the vector tells how often the callback ran.
int StopAtOnce(const CollisionTriangleRef* t, void* data) {
    Collect(t, data);
    return 0;
}

TEST(GlassQueries, LinesHitTheShardTheyCrossWithTheNormalFacingTheirStart) {
    WithFramework([] {
        // Declared before the mesh and the glass, so it is destroyed after them: the glass goes
        // first, then its mesh, then the manager.
        ManagerScope scope;
        struct Case {
            const char* name;
            bool flipped;
            VxV3d a, b;
            uint32_t mask, flags;
            bool hit;
            // best is the expected fraction of the way from a to b. A negative value marks the
            // bounding sphere case, which gets a looser check; in the cases that miss, both
            // numbers are unused.
            float normalZ, best;
        };
        // Crossing z = 0 on the way from -5 to 5 gives 5 / 10 = 0.5. The line from 5 to -2 crosses
        // after 5 of its 7 units, hence 5 / 7, which shows that best is a fraction and not a
        // distance.
        const Case cases[] = {
            {"front to back", false, {-1, -1, -5}, {-1, -1, 5}, 4, QueryStaticsAndWorld, true, -1, 0.5f},
            {"back to front", false, {-1, -1, 5}, {-1, -1, -5}, 4, QueryStaticsAndWorld, true, 1, 0.5f},
            {"flipped, front to back",
             true,
             {-1, -1, -5},
             {-1, -1, 5},
             4,
             QueryStaticsAndWorld,
             true,
             -1,
             0.5f},
            {"flipped, back to front",
             true,
             {-1, -1, 5},
             {-1, -1, -2},
             4,
             QueryStaticsAndWorld,
             true,
             1,
             5.0f / 7},
            {"in the shard's plane", false, {-6, -1, 0}, {6, -1, 0}, 4, QueryStaticsAndWorld, false, 0, 0},
            {"beside the shard", false, {3, 3, -5}, {3, 3, 5}, 4, QueryStaticsAndWorld, false, 0, 0},
            {"short of it", false, {-1, -1, -5}, {-1, -1, -1}, 4, QueryStaticsAndWorld, false, 0, 0},
            {"mask 0x100", false, {-1, -1, -5}, {-1, -1, 5}, 0x100, QueryStaticsAndWorld, false, 0, 0},
            {"mask 0x800", false, {-1, -1, -5}, {-1, -1, 5}, 0x800, QueryStaticsAndWorld, false, 0, 0},
            {"its bounding sphere",
             false,
             {-1, -1, -20},
             {-1, -1, 20},
             4,
             QueryStaticsAndWorld | QueryProxySpheres,
             true,
             -1,
             -1},
        };
        for (const Case& c : cases) {
            MeshClump mesh(BigShard(c.flipped));
            Glass glass;
            ASSERT_TRUE(glass.Init(mesh.clump, mesh.clump));
            LineQuery q = MakeLineQuery(&c.a, &c.b, c.flags, c.mask);
            // The same query object goes to the glass directly and then through the manager, so
            // the fields checked below are as they stand after both calls.
            EXPECT_EQ(glass.IntersectLine(&q) != 0, c.hit) << c.name;
            EXPECT_EQ(FysxManager::QueryLine(&q), c.hit) << c.name << " through the manager";
            if (!c.hit) continue;
            EXPECT_EQ(q.hitObject, &glass) << c.name;
            // 0x0900 is 0x0100 + 0x0800, so both masks that miss in the cases above share a bit
            // with it, while the mask 4 shares none.
            EXPECT_EQ(q.surface.flags, 0x0900) << c.name;
            EXPECT_EQ(q.surface.material, 0) << c.name;
            if (c.best >= 0) {
                EXPECT_FLOAT_EQ(q.best, c.best) << c.name;
                EXPECT_FLOAT_EQ(q.hitNormal.z, c.normalZ) << c.name;
                EXPECT_NEAR(q.hitPoint.z, 0, 1e-6f) << c.name;
            } else {
                // The plane is crossed halfway, at 0.5. The sphere around the shard reaches out in
                // front of that plane, so a line that stops at the sphere must report a smaller
                // fraction.
                EXPECT_LT(q.best, 0.5f) << c.name << ": where the line enters the sphere";
            }
        }
    });
}

TEST(GlassQueries, LooseShardsAnswerNothing) {
    WithFramework([] {
        ManagerScope scope;
        MeshClump mesh(fysxtest::WallZ(0, -1, 1, -1, 1));
        Glass glass;
        ASSERT_TRUE(glass.Init(mesh.clump, mesh.clump));
        const VxV3d at{0, 0, 0}, push{0, 0, 1};
        glass.Shatter(&at, &push, 10);
        // Asserted first, so that the empty answers below come from the shards having come loose
        // and not from a Shatter that did nothing.
        ASSERT_EQ(glass.shardFlags[0], ShardVisible | ShardFalling);
        ASSERT_EQ(glass.shardFlags[1], ShardVisible | ShardFalling);
        // With x = 0.2 and y = 0.1 the line keeps off both diagonals of the wall, so it would pass
        // through the inside of a shard and not along a seam between two.
        const VxV3d a{0.2f, 0.1f, -5}, b{0.2f, 0.1f, 5};
        LineQuery line = MakeLineQuery(&a, &b, QueryStaticsAndWorld);
        EXPECT_EQ(glass.IntersectLine(&line), 0);
        std::vector<Reported> got;
        SphereCollide sphere{fysxBSphere({0, 0, 0}, 2), Collect, &got, QueryStaticsAndWorld, 4};
        // A return of 1 means that no callback ended the query, which is also the answer when
        // there was nothing to report.
        EXPECT_EQ(glass.CollideSphere(&sphere), 1);
        // 3.5 is just over the half diagonal of this box, the square root of 12, about 3.46.
        SphereQuery box{fysxAABB({0, 0, 0}, {2, 2, 2}, 3.5f), Collect, &got, QueryStaticsAndWorld, 4};
        EXPECT_EQ(glass.QuerySphere(&box), 1);
        EXPECT_TRUE(got.empty());
    });
}

TEST(GlassQueries, SpheresFindShardsByCornerOrFaceWithBothWindings) {
    WithFramework([] {
        ManagerScope scope;
        struct Case {
            const char* name;
            VxV3d centre;
            float radius;
            uint32_t mask;
            bool found;
        };
        // The nearest side is 1.41 from (-1, -1), so with radius 0.5 only the face can be touched
        // there, at height 0.3 but not at 0.6. From (0.3, 0.3) the sloping side is 0.42 away,
        // which with height 0.2 makes 0.47, inside the radius; from (0.6, 0.6) it is 0.85 away,
        // outside it.
        const Case cases[] = {
            {"a corner inside", {-4, -4, 0.5f}, 1, 4, true},
            {"the face only", {-1, -1, 0.3f}, 0.5f, 4, true},
            {"the face from behind", {-1, -1, -0.3f}, 0.5f, 4, true},
            {"an edge within reach", {0.3f, 0.3f, 0.2f}, 0.5f, 4, true},
            {"beyond the edge", {0.6f, 0.6f, 0.2f}, 0.5f, 4, false},
            {"too far from the plane", {-1, -1, 0.6f}, 0.5f, 4, false},
            {"masked see-through", {-1, -1, 0.3f}, 0.5f, 0x100, false},
        };
        for (bool flipped : {false, true}) {
            MeshClump mesh(BigShard(flipped));
            Glass glass;
            ASSERT_TRUE(glass.Init(mesh.clump, mesh.clump));
            for (const Case& c : cases) {
                std::vector<Reported> got;
                SphereCollide q{fysxBSphere(c.centre, c.radius), Collect, &got, QueryStaticsAndWorld, c.mask};
                EXPECT_EQ(glass.CollideSphere(&q), 1) << c.name << " flipped " << flipped;
                // An assertion and not an expectation, because got[0] and got[1] are read below.
                // It is either both windings or nothing, never one alone.
                ASSERT_EQ(got.size(), c.found ? 2u : 0u) << c.name << " flipped " << flipped;
                if (!c.found) continue;
                // Once as it is, once reversed with the plane turned round.
                EXPECT_EQ(got[0].flags, 0x0900);
                // Negating the normal and the distance together describes the same plane seen from
                // its other side; negating just one of them would move the plane.
                EXPECT_FLOAT_EQ(got[1].plane.normal.z, -got[0].plane.normal.z) << c.name;
                EXPECT_FLOAT_EQ(got[1].plane.distance, -got[0].plane.distance) << c.name;
                // Swapping corners 1 and 2 reverses the winding. In BigShard they are (4, -4) and
                // (-4, 4), which differ in both x and y, so one coordinate of each is enough to
                // notice a missing swap.
                EXPECT_FLOAT_EQ(got[1].c1.x, got[0].c2.x) << c.name;
                EXPECT_FLOAT_EQ(got[1].c2.y, got[0].c1.y) << c.name;
            }
        }
    });
}

TEST(GlassQueries, BoxesFindShardsByCornerEdgeOrDiagonal) {
    WithFramework([] {
        ManagerScope scope;
        struct Case {
            const char* name;
            VxV3d centre, half;
            bool found;
        };
        // The cases separate the passes. At (0, -4) the shard's corners are 4 or more away and
        // only its side runs through the box. At (-1, -1) no corner or side comes near, so only a
        // diagonal of the box can meet the face; raised by 0.3 the box spans z from 0.2 to 0.4 and
        // misses the plane.
        const Case cases[] = {
            {"a corner inside", {4, -4, 0}, {0.5f, 0.5f, 0.5f}, true},
            {"an edge through a side", {0, -4, 0}, {0.5f, 0.5f, 0.5f}, true},
            {"inside the shard's area, across its plane", {-1, -1, 0}, {0.1f, 0.1f, 0.1f}, true},
            {"inside the area, off the plane", {-1, -1, 0.3f}, {0.1f, 0.1f, 0.1f}, false},
            {"beside the shard", {3, 3, 0}, {0.5f, 0.5f, 0.5f}, false},
        };
        for (bool flipped : {false, true}) {
            MeshClump mesh(BigShard(flipped));
            Glass glass;
            ASSERT_TRUE(glass.Init(mesh.clump, mesh.clump));
            for (const Case& c : cases) {
                std::vector<Reported> got;
                SphereQuery q{fysxAABB(c.centre, c.half, 1), Collect, &got, QueryStaticsAndWorld, 4};
                EXPECT_EQ(glass.QuerySphere(&q), 1) << c.name;
                EXPECT_EQ(got.size(), c.found ? 2u : 0u) << c.name << " flipped " << flipped;
            }
        }
    });
}

TEST(GlassQueries, ACallbackReturningZeroEndsTheQueryAndAMaskedOneGoesOn) {
    WithFramework([] {
        ManagerScope scope;
        MeshClump mesh(fysxtest::WallZ(0, -1, 1, -1, 1));
        Glass glass;
        ASSERT_TRUE(glass.Init(mesh.clump, mesh.clump));
        std::vector<Reported> got;
        SphereCollide sphere{fysxBSphere({0, 0, 0}, 3), StopAtOnce, &got, QueryStaticsAndWorld, 4};
        EXPECT_EQ(glass.CollideSphere(&sphere), 0);
        // Two shards in two windings would make four reports, so a single one shows that the stop
        // also skips the reversed copy of the same shard.
        EXPECT_EQ(got.size(), 1u);
        got.clear();
        SphereQuery box{fysxAABB({0, 0, 0}, {2, 2, 2}, 3.5f), StopAtOnce, &got, QueryStaticsAndWorld, 4};
        EXPECT_EQ(glass.QuerySphere(&box), 0);
        EXPECT_EQ(got.size(), 1u);
        // Masked: nothing from the glass, and the caller's query goes on to
        // the other objects.
        got.clear();
        // The queries still carry StopAtOnce, so a return of 1 also shows that the callback was
        // not called at all.
        for (uint32_t mask : {0x100u, 0x800u}) {
            sphere.ignoreMask = box.ignoreMask = mask;
            EXPECT_EQ(glass.CollideSphere(&sphere), 1) << mask;
            EXPECT_EQ(glass.QuerySphere(&box), 1) << mask;
        }
        EXPECT_TRUE(got.empty());
        // Every shard in reach is reported with both windings: two shards.
        std::vector<Reported> all;
        SphereCollide wide{fysxBSphere({0, 0, 0}, 3), Collect, &all, QueryStaticsAndWorld, 4};
        EXPECT_EQ(glass.CollideSphere(&wide), 1);
        EXPECT_EQ(all.size(), 4u);
    });
}

}  // namespace glassqueries_test
