// The world collision functions: line hits and clips, masks, the ground
// below a point, pushing a sphere out, the geometry helpers and which world
// is the collision world.
#include <gtest/gtest.h>

#include <vector>

#include "LevelResource/levelresource.h"
#include "ResourceManager/resource.h"
#include "attribute_packets.h"
#include "classfactory.h"
#include "framework_run.h"
#include "fysx/surfaces.h"
#include "fysx/worldcollision.h"
#include "fysx_objects.h"
#include "fysx_world.h"
#include "startup/sky/sky.h"

namespace worldcollision_test {

using namespace VXS::fysx;
using fysxtest::Floor;
using fysxtest::ManagerScope;
using fysxtest::TestWorld;
using fysxtest::WallZ;

TEST(WorldCollision, WallHitAndClip) {
    WithFramework([] {
        ManagerScope scope;
        TestWorld w(WallZ(4, -5, 5, -5, 5));
        fysxtest::CollisionWorldScope ws(w, true);
        CollisionHit.triangle.index = 99;
        const VxV3d a{0, 0, 0};
        VxV3d b{0, 0, 10};
        ASSERT_EQ(LineHitsScene(&a, &b), 1);
        // The distance is a fraction of the line, not a length: the wall at z = 4 on a line of 10
        // gives 0.4.
        EXPECT_NEAR(CollisionHit.distance, 0.4f, 1e-4f);
        EXPECT_NEAR(CollisionHit.triangle.normal.z, -1.0f, 1e-5f);
        EXPECT_NEAR(CollisionHit.triangle.point.z, 4.0f, 1e-3f);
        EXPECT_EQ(CollisionHit.triangle.index, -1) << "reset, and an object-style store keeps it";
        // Clipping moves b onto the wall, from z = 10 to 4, so the later call takes a fresh end
        // point.
        ASSERT_EQ(ClipLineToScene(&a, &b), 1);
        EXPECT_NEAR(b.z, 4.0f, 1e-3f);
        // A line that misses leaves b alone.
        VxV3d miss{0, 10, 3};
        EXPECT_EQ(ClipLineToScene(&a, &miss), 0);
        EXPECT_EQ(miss.y, 10.0f);
        // The world triangles alone, without the lowering.
        VxV3d c{0, 0, 10};
        ASSERT_EQ(ClipLineToWorldTriangles(nullptr, &a, &c), 1);
        EXPECT_NEAR(c.z, 4.0f, 1e-3f);
        EXPECT_EQ(CollisionHit.sector, w.sector);
        // A hit on the world's own triangles names the triangle, where the scene query above left
        // -1.
        EXPECT_GE(CollisionHit.triangle.index, 0);
    });
}

TEST(WorldCollision, BlockedLinesAndMasks) {
    struct Case {
        uint32_t surfaceFlags;
        uint32_t mask;
        int blocked;
    };
    // The rows fit the rule that a triangle lets the line through when its flags and the mask have
    // a bit in common; a mask of 0 or a surface without flags therefore blocks.
    const Case cases[] = {{kSurfaceOnlyCameraCollide, 4, 0},
                          {kSurfaceOnlyCameraCollide, 0, 1},
                          {0, 4, 1},
                          {kSurfaceNoShoot, 5, 0}};
    WithFramework([&] {
        ManagerScope scope;
        for (const Case& c : cases) {
            // The flags sit in the upper 16 bits of the surface word, one word for each of the
            // wall's two triangles.
            TestWorld w(WallZ(4, -5, 5, -5, 5), {c.surfaceFlags << 16, c.surfaceFlags << 16});
            fysxtest::CollisionWorldScope ws(w, true);
            const VxV3d a{0, 0, 0}, b{0, 0, 10};
            EXPECT_EQ(LineBlockedByScene(&a, &b, c.mask), c.blocked) << c.surfaceFlags << " " << c.mask;
            EXPECT_EQ(LineHitsSceneMasked(&a, &b, c.mask), c.blocked);
            // The unmasked-triangle callback skips the same triangles.
            ResetCollisionHit();
            uint32_t mask = c.mask;
            VpIntersection line{};
            line.type = vpINTERSECTLINE;
            line.t.line = {a, b};
            // The reset just before matters: without it the distance could still be that of the
            // two queries above, and the check below would read an old hit. The mask goes in as
            // callback data, by pointer.
            VpCollisionWorldQuery(w.world, &line, NearestUnmaskedTriangleToCollisionHit, &mask);
            EXPECT_EQ(CollisionHit.distance < kNoHitDistance, c.blocked == 1);
        }
    });
}

// The ray starts 15 above the point and not at it. From y = 0 it starts at 15, over the ledge at
// 10, and finds that; from y = -6 it starts at 9, under the ledge, and finds the floor at 0,
// although that lies above the point.
TEST(WorldCollision, GroundBelow) {
    struct Case {
        const char* name;
        VxV3d p;
        float groundY;
    };
    // A floor at y = 0 and a ledge at y = 10 over x, z in [0, 5].
    const Case cases[] = {
        {"10 under the ledge: the ledge (the ray starts 15 up)", {2, 0, 2}, 10},
        {"beside it: the floor", {-2, 0.5f, 2}, 0},
        {"16 under the ledge: the floor", {2, -6, 2}, 0},
    };
    WithFramework([&] {
        ManagerScope scope;
        TestWorld w(Floor(0, -10, 10, -10, 10) + Floor(10, 0, 5, 0, 5));
        fysxtest::CollisionWorldScope ws(w, true);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            VxV3d out{7, 7, 7};
            ASSERT_TRUE(FindGroundBelow(&c.p, &out));
            EXPECT_NEAR(out.y, c.groundY, 1e-3f);
            EXPECT_EQ(out.x, c.p.x);
        }
        const VxV3d hole{40, 0, 40};
        VxV3d out{7, 7, 7};
        EXPECT_FALSE(FindGroundBelow(&hole, &out));
        EXPECT_EQ(out.y, 7.0f) << "not written";
    });
}

// A sphere of radius 1 centred 0.25 above the floor lies 0.75 too deep: the centre moves up to 1
// and the displacement is 0.75. Only the part of the velocity that goes into the floor is removed,
// so -5 becomes 0, while 3 upwards and 2 along the floor stay.
TEST(WorldCollision, SpherePushedOutOfTheFloor) {
    struct Case {
        VxV3d velocity, expected;
    };
    const Case cases[] = {{{0, -5, 2}, {0, 0, 2}}, {{0, 3, 2}, {0, 3, 2}}};
    WithFramework([&] {
        ManagerScope scope;
        TestWorld w(Floor(0, -10, 10, -10, 10));
        fysxtest::CollisionWorldScope ws(w, true);
        for (const Case& c : cases) {
            VxV3d centre{1, 0.25f, 1}, velocity = c.velocity;
            // Copied at once, so the checks do not depend on how long the returned pointer stays
            // good.
            const VxV3d moved = *ResolveSphereCollision(&centre, &velocity, 1.0f);
            EXPECT_NEAR(centre.y, 1.0f, 1e-5f);
            EXPECT_NEAR(moved.y, 0.75f, 1e-5f);
            EXPECT_NEAR(moved.x, 0.0f, 1e-6f);
            EXPECT_NEAR(velocity.y, c.expected.y, 1e-5f);
            EXPECT_NEAR(velocity.z, c.expected.z, 1e-5f);
        }
        // Clear of everything: no displacement.
        VxV3d centre{1, 5, 1}, velocity{0, -1, 0};
        const VxV3d moved = *ResolveSphereCollision(&centre, &velocity, 1.0f);
        EXPECT_EQ(moved.y, 0.0f);
        // Still -1: moving towards the floor is not enough, the sphere has to touch it.
        EXPECT_EQ(velocity.y, -1.0f);
        // Near an edge the nearest point is on the edge.
        VxV3d edge{10.5f, 0.5f, 0}, v{0, 0, 0};
        // The centre is 0.5 out and 0.5 up from the edge at x = 10, about 0.707 away, and is
        // pushed along that diagonal until the distance is 1.
        ResolveSphereCollision(&edge, &v, 1.0f);
        const float dx = edge.x - 10, dy = edge.y;
        EXPECT_NEAR(dx * dx + dy * dy, 1.0f, 1e-4f) << "one radius from the edge";
    });
}

TEST(WorldCollision, GeometryHelpers) {
    // Cylinder on (0, 0, 0), radius 1, height 2.
    struct CylinderCase {
        VxV3d a, b;
        int hit;
    };
    const VxV3d base{0, 0, 0};
    const CylinderCase cylinders[] = {
        {{-3, 1, 0.5f}, {3, 1, 0.5f}, 1},
        {{-3, 2.5f, 0}, {3, 3, 0}, 0},    // both above the top, right over the axis
        {{-3, -1, 0}, {3, -0.5f, 0}, 0},  // both below
        {{-3, 1, 1.5f}, {3, 1, 1.5f}, 0},
        {{0.5f, 1, 0}, {0.5f, 1, 0}, 1},  // a point
    };
    for (const CylinderCase& c : cylinders) {
        VxV3d out{9, 9, 9};
        EXPECT_EQ(SegmentHitsCylinder(&c.a, &c.b, &base, &out, 1.0f, 2.0f), c.hit) << c.a.y;
    }
    VxV3d out;
    const VxV3d a{1, 1, 1}, p{1, 2, 1};
    EXPECT_EQ(PointNearSegment(&a, &a, &p, &out, 1.5f), 1) << "a = b measures from a";
    // `out` is the offset from the nearest point to p, here (0, 1, 0), not the nearest point
    // itself.
    EXPECT_EQ(out.y, 1.0f);
    EXPECT_EQ(PointNearSegment(&a, &a, &p, &out, 1.0f), 0) << "strictly below the limit";
    // q projects onto (2, 0, 0), which leaves the offset (0, 3, 0). `beyond` lies past the end, so
    // its nearest point is held at s1, x = 4, and the offset in x is 6 - 4 = 2.
    const VxV3d s0{0, 0, 0}, s1{4, 0, 0}, q{2, 3, 0}, beyond{6, 1, 0};
    EXPECT_EQ(PointNearSegment(&s0, &s1, &q, &out, 10.0f), 1);
    EXPECT_NEAR(out.x, 0.0f, 1e-6f);
    EXPECT_NEAR(out.y, 3.0f, 1e-6f);
    EXPECT_EQ(PointNearSegment(&s0, &s1, &beyond, &out, 10.0f), 1);
    EXPECT_NEAR(out.x, 2.0f, 1e-6f);
    VxV3d closest;
    ClosestPointOnSegment(&closest, &beyond, &s0, &s1);
    EXPECT_EQ(closest.x, 4.0f);

    struct InsideCase {
        VxV3d p;
        VxV3d normal;
        bool inside;
    };
    const VxV3d c0{0, 0, 0}, c1{0, 0, 4}, c2{4, 0, 0};
    // The corners run so that (c1 - c0) x (c2 - c0) = (0, 16, 0) points the same way as the normal
    // passed in. The long side is x + z = 4: (1, 1) lies inside it and (3, 3) outside.
    const VxV3d* corners[3] = {&c0, &c1, &c2};
    const InsideCase insides[] = {
        {{1, 0, 1}, {0, 1, 0}, true},
        {{3, 0, 3}, {0, 1, 0}, false},
        {{-0.1f, 0, 1}, {0, 1, 0}, false},
    };
    for (const InsideCase& c : insides) EXPECT_EQ(PointInTriangle(&c.p, corners, &c.normal), c.inside);
}

TEST(WorldCollision, WhichWorldIsAsked) {
    WithFramework([] {
        // Three equal worlds, so that only the pointer tells which was chosen.
        TestWorld named(Floor(0, -1, 1, -1, 1)), level(Floor(0, -1, 1, -1, 1)),
            current(Floor(0, -1, 1, -1, 1));
        VpWorld* const savedCurrent = currentWorld;
        VpWorld* const savedLevel = LevelCollisionWorld;
        currentWorld = current.world;
        LevelCollisionWorld = level.world;
        CollisionWorld = named.world;
        EXPECT_EQ(GetCollisionWorld(), named.world);
        CollisionWorld = nullptr;
        // The loaded level's collision world before the drawn one.
        EXPECT_EQ(GetCollisionWorld(), level.world);
        LevelCollisionWorld = nullptr;
        EXPECT_EQ(GetCollisionWorld(), current.world);
        currentWorld = savedCurrent;
        LevelCollisionWorld = savedLevel;
        // The level's "collWorld" names its world while it exists.
        const VxBBox box{{10, 10, 10}, {-10, -10, -10}};
        VpWorld* resource = VpWorldCreate(&box);
        VXS::AddResource("cw", "CW", "vxID_WORLD", resource, 0);
        const mklevel::Bytes packet =
            mklevel::Packet().Create("collWorld").Scope("CSystemCommands").String(0, "CW").Build();
        VXS::CAttributeHandler* coll = VXS::CClassFactory::Create("collWorld", AsPacket(packet));
        ASSERT_NE(coll, nullptr);
        EXPECT_EQ(CollisionWorld, resource);
        EXPECT_EQ(GetCollisionWorld(), resource);
        delete coll;
        EXPECT_EQ(CollisionWorld, nullptr);
        // Locked resources would survive the next call, so the locks are dropped first.
        for (VXS::ResourceNode* n = VXS::FirstResource(); n; n = n->next) n->lockCount = 0;
        VXS::FreeUnlockedResources();
        // The sectors with collision data.
        CollisionSectorList list;
        // The world is passed in, so this works although CollisionWorld is null by now.
        CollectCollisionSectors(named.world, &list);
        ASSERT_EQ(list.count, 1u);
        EXPECT_EQ(list.sectors[0], named.sector);
        FreeCollisionSectors(&list);
        EXPECT_EQ(list.sectors, nullptr);
    });
}

}  // namespace worldcollision_test
