// Collision proxies: the part text and its refusals, building a model's
// parts, line queries through faces (from the front only, with surfaces,
// masks, moving bones and spheres), scale and surface changes, sphere and
// box queries, exposure to a point and hierarchy lookups.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework_run.h"
#include "fysx/colproxy.h"
#include "fysx/fysxmanager.h"
#include "fysx/queries.h"
#include "fysx/surfaces.h"
#include "fysx/worldcollision.h"
#include "fysx_clumps.h"
#include "fysx_objects.h"
#include "fysx_world.h"
#include "plugin/hanim/vphanim.h"

namespace colproxy_test {

using namespace VXS::fysx;
using fysxtest::DataClump;
using fysxtest::ManagerScope;

// A cube of side 2 about its origin, faces outward: top, bottom, -z, +z,
// -x, +x.
#define CUBE_VERTICES "8 -1 -1 -1 1 -1 -1 1 -1 1 -1 -1 1 -1 1 -1 1 1 -1 1 1 1 -1 1 1 "
// The text holds the node id (7), the vertex count and its x y z triples, the face count, then
// each face as a corner count and its vertex indices. The winding sets the front: the top face
// starts 4 7 6, and (v7 - v4) x (v6 - v4) = (0, 4, 0) points up and out. Reversing the order of a
// face would turn its front inward.
constexpr const char* kCube =
    "7 " CUBE_VERTICES "6 4 4 7 6 5 4 0 1 2 3 4 0 4 5 1 4 3 2 6 7 4 0 3 7 4 4 1 5 6 2";
// The same with two surfaces: metal with NoDecal on -z, stone elsewhere.
constexpr const char* kSurfacedCube =
    "7 s 2 metal_NoDecal stone " CUBE_VERTICES
    "6 4 1 4 7 6 5 4 1 0 1 2 3 4 0 0 4 5 1 4 1 3 2 6 7 4 1 0 3 7 4 4 1 1 5 6 2";
// One upward quad at y = 0 over [-1, 1] x [-1, 1].
constexpr const char* kQuad = "3 4 -1 0 -1 -1 0 1 1 0 1 1 0 -1 1 4 0 1 2 3";

// A proxy clump built from one frame's text, active and updated.
struct Proxy {
    // Makes the part ready to be queried: the text goes onto the root frame first because Build
    // reads the clump, and Update then gives the parts their first pose. A later Update after
    // moving the root therefore has this pose as its previous one.
    explicit Proxy(const char* text, int count = 1) {
        DataClump::AddProxy(model.root, count, text);
        proxy.Build(model.clump, nullptr);
        proxy.SetState(kFysxActive);
        proxy.Update();
    }
    // Declared before the proxy so that the clump is constructed first and destroyed last; the
    // proxy is built from it.
    DataClump model;
    ColProxyClump proxy;
};

// The end points are static because MakeLineQuery takes their addresses, which must outlive this
// call. Each call overwrites both, so use a query up before making the next one. The default mask
// 4 leaves a NoDecal face hittable.
LineQuery Line(const VxV3d& a, const VxV3d& b, uint32_t flags, uint32_t mask = 4) {
    static VxV3d ends[2];
    ends[0] = a;
    ends[1] = b;
    return MakeLineQuery(&ends[0], &ends[1], flags, mask);
}

TEST(ColProxyParse, PartsAreReadOrRefusedByTheirText) {
    WithFramework([] {
        ManagerScope scope;
        VXS::SurfaceList surfaces;  // the level's materials, by name
        struct Case {
            const char* name;
            const char* text;
            bool built;
            // Compared only for parts that are built. A face of n corners counts as n - 2
            // triangles: six quads give 12, one quad gives 2.
            uint32_t vertices, faces, triangles;
        };
        // Each refused text breaks one rule of the format. In "3 3 0 0 0 1 0 0 0 1 0 1 3 0 1 3"
        // the node is 3, three vertices take nine numbers, and one face of three corners names 0,
        // 1 and 3; index 3 is not below the vertex count 3. The huge counts must be refused for
        // lack of text behind them.
        const Case cases[] = {
            {"cube", kCube, true, 8, 6, 12},
            {"cube with surfaces", kSurfacedCube, true, 8, 6, 12},
            {"quad", kQuad, true, 4, 1, 2},
            {"a face of two vertices", "3 3 0 0 0 1 0 0 0 1 0 1 2 0 1", false, 0, 0, 0},
            {"a surface index not below m", "3 s 1 stone 3 0 0 0 1 0 0 0 1 0 1 3 1 0 1 2", false, 0, 0, 0},
            {"a negative surface index", "3 s 1 stone 3 0 0 0 1 0 0 0 1 0 1 3 -1 0 1 2", false, 0, 0, 0},
            {"a vertex index not below v", "3 3 0 0 0 1 0 0 0 1 0 1 3 0 1 3", false, 0, 0, 0},
            {"a negative vertex index", "3 3 0 0 0 1 0 0 0 1 0 1 3 0 -1 2", false, 0, 0, 0},
            {"text ends inside the vertices", "3 3 0 0 0 1 0", false, 0, 0, 0},
            {"text ends inside a face", "3 3 0 0 0 1 0 0 0 1 0 1 3 0 1", false, 0, 0, 0},
            {"no face count", "3 3 0 0 0 1 0 0 0 1 0", false, 0, 0, 0},
            {"more surface names announced than given", "3 s 5 stone", false, 0, 0, 0},
            {"a vertex count beyond the text", "3 2000000000 1 2 3", false, 0, 0, 0},
            {"a surface count beyond a line end", "3 s 2000000000 stone\r\nstone", false, 0, 0, 0},
            {"a face count beyond the text", "3 3 0 0 0 1 0 0 0 1 0 2000000000 3 0 1 2", false, 0, 0, 0},
            {"node id only", "3", false, 0, 0, 0},
            {"empty", "", false, 0, 0, 0},
        };
        for (const Case& k : cases) {
            ColProxy part;
            // Parse moves this cursor through the text, so each case needs its own copy of the
            // start pointer.
            const char* cursor = k.text;
            EXPECT_EQ(part.Parse(cursor, nullptr), k.built) << k.name;
            if (!k.built) continue;
            EXPECT_EQ(part.vertexCount, k.vertices) << k.name;
            EXPECT_EQ(part.faceCount, k.faces) << k.name;
            EXPECT_EQ(part.triangleCount, k.triangles) << k.name;
            // A built part must consume its text exactly, since one string may hold several parts
            // and the next is read from where the last one ended. Where a refused part leaves the
            // cursor is not checked.
            EXPECT_EQ(*cursor, '\0') << k.name;
        }
        // "s 2 metal_NoDecal stone": -z is metal with NoDecal, the rest stone.
        ColProxy part;
        const char* cursor = kSurfacedCube;
        ASSERT_TRUE(part.Parse(cursor, nullptr));
        EXPECT_EQ(part.tag, 7u);
        // The corners lie at (±1, ±1, ±1), so the sphere about the origin has radius sqrt(1 + 1 +
        // 1).
        EXPECT_FLOAT_EQ(part.bound.radius, std::sqrt(3.0f));
        const uint16_t* face = part.faces;
        // Faces are packed one after another with varying length: a header of kFaceHeader
        // half-words, then face[0] vertex indices. The step has to use the count of the face being
        // left, so the pointer moves before i does.
        for (uint32_t i = 0; i < part.faceCount; face += ColProxy::kFaceHeader + face[0], ++i) {
            // The stored material is the level's number, not the index in the text: -z, the third
            // face, has text index 0 but material 2, while the others have index 1 and material 1.
            EXPECT_EQ(face[1], i == 2 ? 2 : 1) << i;
            EXPECT_EQ(face[2], i == 2 ? kSurfaceNoDecal : 0) << i;
        }
    });
}

TEST(ColProxyBuild, EveryAnnouncedPartIsBuiltOrTheModelIsFatal) {
    WithFramework([] {
        ManagerScope scope;
        struct Case {
            const char* name;
            int rootCount;
            const char* rootText;
            int childCount;         // kNoChild: no child
            const char* childText;  // null: the child announces without a text
        };
        // Two complete parts back to back, parted by a space. The pointer below borrows this
        // string's buffer, so the string must outlive the cases.
        static const std::string twoQuads = std::string(kQuad) + " " + kQuad;
        const char* two = twoQuads.c_str();
        // Far from the counts -1 and -2, which the cases use as real announcements.
        constexpr int kNoChild = -1000;
        // Announced counts are summed over the frames and set against what gets built. In "a
        // negative count elsewhere" the root's 2 and the child's -1 make 1 while the texts hold
        // more; in "a negative total" 1 and -2 make -1. None of these may pass as a smaller or
        // empty model.
        const Case cases[] = {
            {"3 announced, 2 defined", 3, two, kNoChild, nullptr},
            {"a refused part", 1, "3 3 0 0 0 1 0 0 0 1 0 1 3 0 1 3", kNoChild, nullptr},
            {"a count without its text", 1, kQuad, 1, nullptr},
            {"a negative count elsewhere", 2, two, -1, kQuad},
            {"a negative total", 1, kQuad, -2, kQuad},
        };
        for (const Case& k : cases) {
            DataClump c;
            DataClump::AddProxy(c.root, k.rootCount, k.rootText);
            if (k.childCount != kNoChild) {
                VxFrame* child = c.AddChild(c.root);
                if (k.childText == nullptr)
                    DataClump::AddInt(child, ".NumProxyStrings", k.childCount);
                else
                    DataClump::AddProxy(child, k.childCount, k.childText);
            }
            // The clump is prepared outside the lambda, so the expected fatal stop can come only
            // from making and building the proxy, not from setting up the frames.
            EXPECT_TRUE(fysxtest::StopsWithFatal(
                [&] {
                    ColProxyClump proxy;
                    proxy.Build(c.clump, nullptr);
                },
                1151, "failed to build all geometry"))
                << k.name;
        }
        // Root first, then its children: parts follow the frames they were
        // found on.
        DataClump c;
        DataClump::AddProxy(c.root, 1, "1 3 0 0 0 1 0 0 0 1 0 1 3 0 1 2");
        VxFrame* child = c.AddChild(c.root);
        // One text with two parts: the first ends with its face "3 0 1 2", and the next number, 3,
        // is already the second part's node id.
        DataClump::AddProxy(child, 2, "2 3 0 0 0 1 0 0 0 1 0 1 3 0 1 2 3 3 0 0 0 1 0 0 0 1 0 1 3 0 1 2");
        DataClump::Place(child, {10, 0, 0});
        ColProxyClump proxy;
        ASSERT_TRUE(proxy.Build(c.clump, nullptr));
        ASSERT_EQ(proxy.partCount, 3u);
        // The bounds below are in world space, so the child's offset of 10 has to be carried to
        // its parts first.
        proxy.Update();
        const uint32_t tags[3] = {1, 2, 3};
        // The vertices run from x = 0 to 1, yet the centre is expected at 0 or 10: the bound is
        // centred on the frame's position, not on the middle of the vertices.
        const float x[3] = {0, 10, 10};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(proxy.parts[i].tag, tags[i]);
            EXPECT_FLOAT_EQ(proxy.parts[i].bound.centre.x, x[i]);
        }
        // A model without proxy strings builds nothing.
        DataClump bare;
        ColProxyClump none;
        EXPECT_TRUE(none.Build(bare.clump, nullptr));
        EXPECT_EQ(none.partCount, 0u);
    });
}

TEST(ColProxyLines, FacesAnswerFromTheFrontOnly) {
    WithFramework([] {
        ManagerScope scope;
        VXS::SurfaceList surfaces;
        struct Case {
            const char* name;
            const char* text;
            VxV3d a, b;
            uint32_t mask;
            // Distance of a hit found earlier, as a fraction of the line; only something nearer
            // may replace it.
            float presetBest;
            bool hit;
            float t;
            VxV3d normal;
            uint16_t material, flags;
        };
        const float none = kNoHitDistance;
        // t is the fraction of the way from a to b. From z = -5 to 5 the face at z = -1 is met at
        // (-1 + 5) / 10 = 0.4, so a known hit at 0.3 hides it. From y = 5 to -5 the top at y = 1
        // gives 0.4 too. A mask drops faces that carry one of its flags, which is why NoDecal
        // hides the metal face and leaves the stone.
        const Case cases[] = {
            {"into the cube's -z face", kCube, {0, 0, -5}, {0, 0, 5}, 4, none, true, 0.4f, {0, 0, -1}, 0, 0},
            {"down onto the quad", kQuad, {0, 1, 0}, {0, -1, 0}, 4, none, true, 0.5f, {0, 1, 0}, 0, 0},
            {"up through the quad from behind",
             kQuad,
             {0, -1, 0},
             {0, 1, 0},
             4,
             none,
             false,
             0,
             {0, 0, 0},
             0,
             0},
            {"out of the cube from inside",
             kCube,
             {0, 0, -0.5f},
             {0, 0, -5},
             4,
             none,
             false,
             0,
             {0, 0, 0},
             0,
             0},
            {"beside the cube", kCube, {3, 0, -5}, {3, 0, 5}, 4, none, false, 0, {0, 0, 0}, 0, 0},
            {"nearer hit already known", kCube, {0, 0, -5}, {0, 0, 5}, 4, 0.3f, false, 0, {0, 0, 0}, 0, 0},
            {"metal with NoDecal",
             kSurfacedCube,
             {0, 0, -5},
             {0, 0, 5},
             4,
             none,
             true,
             0.4f,
             {0, 0, -1},
             2,
             kSurfaceNoDecal},
            {"NoDecal masked",
             kSurfacedCube,
             {0, 0, -5},
             {0, 0, 5},
             kSurfaceNoDecal,
             none,
             false,
             0,
             {0, 0, 0},
             0,
             0},
            {"stone from above",
             kSurfacedCube,
             {0, 5, 0},
             {0, -5, 0},
             kSurfaceNoDecal,
             none,
             true,
             0.4f,
             {0, 1, 0},
             1,
             0},
        };
        for (const Case& k : cases) {
            // Made anew and destroyed within each pass, so that no case leaves a proxy behind for
            // the next.
            Proxy p(k.text);
            LineQuery q = Line(k.a, k.b, QueryProxyClumps, k.mask);
            q.best = k.presetBest;
            EXPECT_EQ(FysxManager::QueryLine(&q), k.hit) << k.name;
            if (!k.hit) continue;
            EXPECT_FLOAT_EQ(q.best, k.t) << k.name;
            EXPECT_FLOAT_EQ(q.hitNormal.x, k.normal.x) << k.name;
            EXPECT_FLOAT_EQ(q.hitNormal.y, k.normal.y) << k.name;
            EXPECT_FLOAT_EQ(q.hitNormal.z, k.normal.z) << k.name;
            // With t = 0.4 on the line from z = -5 to 5 the point is at -5 + 0.4 * 10 = -1. The
            // tolerance allows for rounding in the interpolation.
            EXPECT_NEAR(q.hitPoint.z, k.a.z + k.t * (k.b.z - k.a.z), 1e-5f) << k.name;
            EXPECT_EQ(q.surface.material, k.material) << k.name;
            EXPECT_EQ(q.surface.flags, k.flags) << k.name;
            // The hit names the part itself, not the clump that owns it.
            EXPECT_EQ(q.hitObject, &p.proxy.parts[0]) << k.name;
        }
        // Every face takes a new surface.
        Proxy p(kSurfacedCube);
        // Replaces both material and flags on the metal and the stone faces alike. The queries
        // below pass mask 0 so that the new flags cannot exclude a face.
        p.proxy.SetSurface(2, 0x102);
        for (const VxV3d& from : {VxV3d{0, 0, -5}, VxV3d{0, 5, 0}, VxV3d{5, 0, 0}}) {
            LineQuery q = Line(from, {0, 0, 0}, QueryProxyClumps, 0);
            ASSERT_TRUE(FysxManager::QueryLine(&q));
            EXPECT_EQ(q.surface.material, 2);
            EXPECT_EQ(q.surface.flags, 0x102);
        }
    });
}

TEST(ColProxyLines, AMovingBoneCarriesTheStartWithIt) {
    WithFramework([] {
        ManagerScope scope;
        VXS::SurfaceList surfaces;
        struct Case {
            const char* name;
            uint32_t flags;
            bool hit;
            uint32_t whileMoving;
        };
        // The cube now spans x from 2 to 4. The line as given is at x = 1.2 when z = -1 and at 1.8
        // when z = 1, so it misses. With the start carried 3 along x it runs straight down x = 3
        // and meets -z at 0.4. The bounding sphere is hit even without the motion: the line passes
        // about 1.44 from its centre, inside the radius of 1.73.
        const Case cases[] = {
            {"where the cube is now", QueryStaticsAndWorld | QueryProxyClumps, false, 0},
            {"flags 20: the start rides with the bone", QueryStaticsAndWorld | QueryMovingProxyClumps, true,
             1},
            {"spheres, moving", QueryProxySpheres | QueryMovingProxyClumps, true, 1},
            {"spheres", QueryProxySpheres | QueryProxyClumps, true, 0},
        };
        for (const Case& k : cases) {
            Proxy p(kSurfacedCube);
            // The bone moved 3 along x since its previous pose.
            DataClump::Place(p.model.root, {3, 0, 0});
            // The second update after the one in Proxy's constructor; the two poses between them
            // give the bone its movement.
            p.proxy.Update();
            LineQuery q = Line({0, 0, -5}, {3, 0, 5}, k.flags);
            EXPECT_EQ(FysxManager::QueryLine(&q), k.hit) << k.name;
            // Checked on a miss as well, where it must stay 0.
            EXPECT_EQ(q.hitWhileMoving, k.whileMoving) << k.name;
            if (!k.hit) continue;
            EXPECT_EQ(q.hitObject, &p.proxy.parts[0]) << k.name;
            if (k.flags & QueryProxySpheres) {
                EXPECT_EQ(q.surface.material, 0) << "a sphere has no surface";
            } else {
                EXPECT_FLOAT_EQ(q.best, 0.4f) << k.name;
                EXPECT_FLOAT_EQ(q.hitPoint.x, 3) << k.name;
                EXPECT_EQ(q.surface.material, 2) << k.name;
            }
        }
    });
}

TEST(ColProxyScale, ScaleTwoDoublesTheHitExtent) {
    WithFramework([] {
        ManagerScope scope;
        Proxy p(kCube);
        struct Case {
            float scale;
            bool hit;
            float t;
        };
        // The line runs at x = 1.5, outside a half width of 1 or 0.5 but inside 2. At scale 2 the
        // -z face lies at z = -2, so t = (-2 + 5) / 10 = 0.3. The last case shows that going back
        // to 1 misses again.
        for (const Case& k :
             {Case{1, false, 0}, Case{2, true, 0.3f}, Case{0.5f, false, 0}, Case{1, false, 0}}) {
            // The pose does not change: the new size shows without an update.
            p.proxy.SetScale(k.scale);
            LineQuery q = Line({1.5f, 0, -5}, {1.5f, 0, 5}, QueryProxyClumps);
            EXPECT_EQ(FysxManager::QueryLine(&q), k.hit) << k.scale;
            if (k.hit) {
                EXPECT_FLOAT_EQ(q.best, k.t);
            }
        }
        p.proxy.SetScale(2);
        p.proxy.Update();
        EXPECT_FLOAT_EQ(p.proxy.bound.radius, 2 * std::sqrt(3.0f));
    });
}

// Counts the triangles reported and the planes they lie on.
struct Reports {
    int triangles = 0;
    // The count is at least 1 when it is compared, so -1 lets the query run to its end.
    int stopAfter = -1;
    std::vector<VxV3d> normals;
    // Static, because the query takes a plain function and hands the object back through data.
    // Returning 0 ends the query and nonzero goes on; counting comes before the comparison, so
    // stopAfter = 1 stops on the first triangle.
    static int Take(const CollisionTriangleRef* t, void* data) {
        auto* r = static_cast<Reports*>(data);
        ++r->triangles;
        r->normals.push_back(t->plane->normal);
        return r->triangles != r->stopAfter;
    }
};

TEST(ColProxyVolumes, SpheresAndBoxesReportTheFacesTheyTouch) {
    WithFramework([] {
        ManagerScope scope;
        Proxy p(kCube);
        struct Case {
            const char* name;
            VxV3d centre;
            float size;  // sphere radius, box half extent
            int triangles;
        };
        // From z = -1.5 the face at -1 is 0.5 away, within 0.6; from -1.7 it is 0.7 away and
        // missed. At the corner the vertex (1, 1, 1) is about 0.35 from the centre, and the three
        // faces meeting there give two triangles each, 6 in all. Boxes of the same half extent
        // must agree with the spheres.
        const Case cases[] = {
            {"near the -z face", {0, 0, -1.5f}, 0.6f, 2},
            {"short of the -z face", {0, 0, -1.7f}, 0.6f, 0},
            {"round a corner vertex", {1.2f, 1.2f, 1.2f}, 1.2f, 6},
            {"far away", {0, 0, -30}, 0.6f, 0},
        };
        for (const Case& k : cases) {
            Reports sphere;
            SphereCollide sc{fysxBSphere(k.centre, k.size), Reports::Take, &sphere, QueryProxyClumps, 0};
            // True means the query was not stopped, even if it reported nothing.
            EXPECT_TRUE(FysxManager::CollideSphere(&sc)) << k.name;
            EXPECT_EQ(sphere.triangles, k.triangles) << "sphere " << k.name;
            Reports box;
            const VxV3d half{k.size, k.size, k.size};
            // The last argument is the half diagonal of the box, sqrt(3) times its half extent, so
            // the sphere encloses the corners.
            SphereQuery sq{fysxAABB(k.centre, half, std::sqrt(3.0f) * k.size), Reports::Take, &box,
                           QueryProxyClumps, 0};
            EXPECT_TRUE(FysxManager::QuerySphere(&sq)) << k.name;
            EXPECT_EQ(box.triangles, k.triangles) << "box " << k.name;
            // Both triangles belong to the -z face here; at the corner the normals would differ.
            if (k.triangles == 2) {
                for (const VxV3d& n : sphere.normals) EXPECT_FLOAT_EQ(n.z, -1) << k.name;
                for (const VxV3d& n : box.normals) EXPECT_FLOAT_EQ(n.z, -1) << k.name;
            }
        }
        // A callback that stops ends the query.
        Reports stop;
        stop.stopAfter = 1;
        SphereCollide sc{fysxBSphere({1.2f, 1.2f, 1.2f}, 1.2f), Reports::Take, &stop, QueryProxyClumps, 0};
        EXPECT_FALSE(FysxManager::CollideSphere(&sc));
        EXPECT_EQ(stop.triangles, 1);
        // Masked faces are not reported.
        p.proxy.SetSurface(0, kSurfaceNoCover);
        Reports masked;
        SphereCollide quiet{fysxBSphere({0, 0, -1.5f}, 0.6f), Reports::Take, &masked, QueryProxyClumps,
                            kSurfaceNoCover};
        EXPECT_TRUE(FysxManager::CollideSphere(&quiet));
        EXPECT_EQ(masked.triangles, 0);
    });
}

TEST(ColProxyExposure, APointSeesAPartUnlessTheSceneBlocksEveryLine) {
    WithFramework([] {
        ManagerScope scope;
        fysxtest::TestWorld world(fysxtest::WallZ(-4, -10, 10, -10, 10));
        // The global points at a local world, so it has to be cleared before this scope ends. The
        // checks in between are EXPECTs, which do not return early and skip that reset.
        CollisionWorld = world.world;
        Proxy p(kCube);
        struct Case {
            const char* name;
            VxV3d point;
            float radius;
            bool exposed;
        };
        // The wall stands at z = -4. From z = 6 it is behind the cube and blocks nothing; from z =
        // -6 it lies between the point and the cube. At z = 60 a radius of 1 does not reach the
        // part, wall or no wall.
        const Case cases[] = {
            {"in the open", {0, 0, 6}, 10, true},
            {"behind the wall", {0, 0, -6}, 10, false},
            {"beyond the reach", {0, 0, 60}, 1, false},
        };
        for (const Case& k : cases)
            EXPECT_EQ(p.proxy.IsExposedToPoint(&k.point, k.radius), k.exposed) << k.name;
        CollisionWorld = nullptr;
    });
}

TEST(ColProxyHierarchy, PartsFollowTheirNodesAndAMissingNodeIsFatal) {
    WithFramework([] {
        ManagerScope scope;
        const VxInt32 flags[2] = {0, 0};
        const VxInt32 ids[2] = {5, 7};
        VpHierarchy* h = VpHierarchyCreate(2, flags, ids, 0, 36);
        ASSERT_NE(h, nullptr);
        VxMatrix* matrices = VpHierarchyMatrices(h);
        matrices[1] = FysxIdentityMatrix;
        // Only the second node is raised. The root frame stays at the origin, so a centre at y = 4
        // can have come only from this matrix.
        matrices[1].pos = {0, 4, 0};
        {
            // The inner scope destroys the proxy before the hierarchy it refers to. Its id 7 is
            // the second entry of ids, hence index 1.
            Proxy p(kCube);  // node 7
            p.proxy.parts[0].SetHierarchy(&h);
            EXPECT_EQ(p.proxy.parts[0].nodeIndex, 1);
            p.proxy.Update();
            EXPECT_FLOAT_EQ(p.proxy.bound.centre.y, 4);
        }
        EXPECT_TRUE(fysxtest::StopsWithFatal(
            [&] {
                DataClump c;
                DataClump::AddProxy(c.root, 1, kQuad);  // node 3
                ColProxyClump proxy;
                // Given a hierarchy, Build looks the node up itself; id 3 is neither 5 nor 7, so
                // it must stop instead of leaving the part without a node.
                proxy.Build(c.clump, &h);
            },
            245, "Bad crc32name/index matchup"));
        VpHierarchyDestroy(h);
    });
}

}  // namespace colproxy_test
