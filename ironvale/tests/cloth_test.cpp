// Cloth: which atomics become meshes, their pin weights and constraint
// graph, the meshes the build refuses, the step's gravity, pull and bend
// settings, the snap back to the rest pose after a jump, the write-back
// into the geometry, and the "ClumpCloth" behaviour.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "attribute_packets.h"
#include "classfactory.h"
#include "framework_run.h"
#include "fysx/cloth.h"
#include "fysx/v3ops.h"
#include "fysx_clumps.h"
#include "fysx_objects.h"
#include "fysx_resources.h"
#include "mklevel.h"
#include "plugin/userdata/vpusrdat.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace cloth_test {

using namespace VXS::fysx;
using fysxtest::ManagerScope;
using mklevel::Packet;
using Tri = std::array<uint16_t, 3>;

// A square strip hanging from its top edge: a (0, 0), b (1, 0) on top,
// c (0, -1), d (1, -1) below; triangles abc and bcd.
const std::vector<VxV3d> kStrip{{0, 0, 0}, {1, 0, 0}, {0, -1, 0}, {1, -1, 0}};
// The two triangles share the edge 1-2 and leave 0 and 3 as opposite corners, which is where the
// strip's single bend stick goes.
const std::vector<Tri> kStripTriangles{{0, 1, 2}, {1, 2, 3}};
// The top edge pinned, the bottom edge free.
const std::vector<float> kHangingFlex{0, 0, 1, 1};

// An atomic on the clump's root frame with the given geometry and, when
// `flex` is given, its flexibility array under `name`.
VpAtomic* AddAtomic(VpClump* clump, const std::vector<VxV3d>& vertices, const std::vector<Tri>& triangles,
                    const std::vector<float>* flex, const char* name = kClothFlexibilityName) {
    // Vertices go into the first morph target, in the space of the clump's root frame, since the
    // atomic is put on that frame below.
    VpGeometry* g = VpGeometryCreate(VxInt32(vertices.size()), VxInt32(triangles.size()), 0);
    for (size_t i = 0; i < vertices.size(); ++i) g->morphTarget[0].verts[i] = vertices[i];
    for (size_t i = 0; i < triangles.size(); ++i)
        for (int k = 0; k < 3; ++k) g->triangles[i].vertIndex[k] = triangles[i][k];
    if (flex) {
        // The array is sized by the flex values and not by the vertices, so that a test can pass
        // too many or too few of them.
        const VxInt32 slot = VpUserDataGeometryAddArray(g, name, vpUSERDATAFLOAT, VxInt32(flex->size()));
        VpUserDataArray* a = VpUserDataGeometryGetArray(g, slot);
        for (size_t i = 0; i < flex->size(); ++i) VpUserDataArraySetFloat(a, VxInt32(i), (*flex)[i]);
    }
    VpAtomic* atomic = VpAtomicCreate();
    VpAtomicSetFrame(atomic, VpClumpGetFrame(clump));
    VpAtomicSetGeometry(atomic, g, 0);
    // Gives up this function's own hold on the geometry. The atomic keeps it, and the cloth goes
    // on reading and writing it through the atomic.
    VpGeometryDestroy(g);
    VpClumpAddAtomic(clump, atomic);
    return atomic;
}

using StickSet = std::set<std::pair<uint32_t, uint32_t>>;

// A set drops order and duplicates, so a stick stored twice would go unnoticed; callers that care
// also check the count. The ends are not sorted, so each pair must come with the same first index
// as expected.
StickSet Pairs(const ClothStick* sticks, uint32_t count) {
    StickSet s;
    for (uint32_t i = 0; i < count; ++i) s.insert({sticks[i].a, sticks[i].b});
    return s;
}

// The physics globals a test changes, put back after it.
struct ClothGlobals {
    // Sets a fixed damping for the test; the destructor writes 0, not the value found here, so
    // these objects should not be nested.
    ClothGlobals() { FysxClothDamping = 0.02f; }
    ~ClothGlobals() { FysxClothDamping = 0; }
};

TEST(Cloth, OnlyAtomicsNamingTheExactArrayBecomeMeshes) {
    WithFramework([] {
        ManagerScope scope;
        const struct {
            const char* name;
            uint32_t meshes;
        } cases[] = {
            {"4099.flexibility", 1},
            {"4099.flexibilityX", 0},  // longer
            {"4099.flex", 0},          // only a prefix
            {"4099.FLEXIBILITY", 0},   // other letter case
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Declared before the clothes, and so destroyed after them: the meshes refer to
            // atomics of this clump.
            fysxtest::DataClump model;
            AddAtomic(model.clump, kStrip, kStripTriangles, nullptr);  // never touched
            // Added second, behind an atomic without the array, so that mesh 0 has to belong to
            // atomic 1. A build that paired them by index would fail the check below.
            VpAtomic* flexible = AddAtomic(model.clump, kStrip, kStripTriangles, &kHangingFlex, c.name);
            Clothes clothes;
            EXPECT_TRUE(clothes.Init(model.clump));
            ASSERT_EQ(clothes.meshCount, c.meshes);
            if (c.meshes) {
                EXPECT_EQ(clothes.meshes[0].atomic, flexible);
            }
        }
    });
}

// A weight of 1 holds a particle to the model and 0 leaves it free. A flexibility of 1.5 would
// give -0.5 and becomes 0, -0.2 would give 1.2 and becomes 1, and 0.25 gives 0.75.
TEST(Cloth, PinWeightsAreOneMinusFlexibilityClamped) {
    WithFramework([] {
        ManagerScope scope;
        fysxtest::DataClump model;
        const std::vector<float> flex{1.5f, -0.2f, 0.25f, 1};
        AddAtomic(model.clump, kStrip, kStripTriangles, &flex);
        Clothes clothes;
        ASSERT_TRUE(clothes.Init(model.clump));
        const float want[] = {0, 1, 0.75f, 0};
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(clothes.meshes[0].pinWeights[i], want[i]) << i;
    });
}

// A bend stick joins the two corners that face each other across a shared edge, here 0 and 3
// across edge 1-2. It is left out only when both its ends are pinned, since neither could then be
// moved by it.
TEST(Cloth, TheStripGetsItsEdgesAndOneBendStick) {
    WithFramework([] {
        ManagerScope scope;
        const struct {
            const char* name;
            std::vector<float> flex;
            StickSet bends;
        } cases[] = {
            {"all free", {1, 1, 1, 1}, {{0, 3}}},
            {"a and d pinned: no bend between them", {0, 1, 1, 0}, {}},
            {"only a pinned", {0, 1, 1, 1}, {{0, 3}}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            fysxtest::DataClump model;
            AddAtomic(model.clump, kStrip, kStripTriangles, &c.flex);
            Clothes clothes;
            ASSERT_TRUE(clothes.Init(model.clump));
            const ClothMesh& m = clothes.meshes[0];
            EXPECT_EQ(Pairs(m.sticks, m.stickCount), (StickSet{{0, 1}, {1, 2}, {0, 2}, {1, 3}, {2, 3}}));
            EXPECT_EQ(m.stickCount, 5u) << "the shared edge bc once";
            EXPECT_EQ(Pairs(m.bends, m.bendCount), c.bends);
            for (uint32_t i = 0; i < m.stickCount; ++i) {
                // Rest lengths are kept squared. The sides of the strip give 1 and the diagonal bc
                // gives 2.
                const float want =
                    VXS::fysx::v3::LengthSq(VXS::fysx::v3::Sub(kStrip[m.sticks[i].b], kStrip[m.sticks[i].a]));
                EXPECT_FLOAT_EQ(m.sticks[i].restLengthSq, want);
            }
            if (m.bendCount) {
                // From a (0, 0) to d (1, -1) it is 1 + 1 = 2.
                EXPECT_FLOAT_EQ(m.bends[0].restLengthSq, 2);
            }
        }
    });
}

// A fan of `rim` triangles around vertex 0: every two spokes meet at the
// centre, so the bend sticks grow with the square of the rim.
void AddFan(VpClump* clump, uint16_t rim) {
    std::vector<VxV3d> v{{0, 0, 0}};
    std::vector<Tri> t;
    for (uint16_t i = 0; i < rim; ++i) {
        const float a = 6.2831853f * float(i) / float(rim);
        v.push_back({std::cos(a), std::sin(a), 0});
        // The remainder closes the fan: the last triangle ends at vertex 1 instead of one past the
        // rim.
        t.push_back({0, uint16_t(1 + i), uint16_t(1 + (i + 1) % rim)});
    }
    const std::vector<float> flex(v.size(), 1.0f);
    AddAtomic(clump, v, t, &flex);
}

TEST(Cloth, MeshesThatDoNotFitAreRefused) {
    WithFramework([] {
        ManagerScope scope;
        const std::vector<float> tooMany{1, 1, 1, 1, 1};
        const std::vector<float> tooFew{1, 1, 1};
        // A fan of n has n(n - 1) / 2 pairs of spokes, and the n neighbouring pairs are already
        // joined by a rim edge. That leaves 66 - 12 = 54 for 12 and 276 - 24 = 252 for 24. The
        // limits of 117 and 225 come to nine per vertex for 13 and 25 vertices.
        const struct {
            const char* name;
            std::function<void(VpClump*)> build;
            bool kept;
        } cases[] = {
            {"one value per vertex", [](VpClump* c) { AddAtomic(c, kStrip, kStripTriangles, &kHangingFlex); },
             true},
            {"more values than vertices",
             [&](VpClump* c) { AddAtomic(c, kStrip, kStripTriangles, &tooMany); }, false},
            {"a triangle naming a vertex without a particle",
             [&](VpClump* c) { AddAtomic(c, kStrip, kStripTriangles, &tooFew); }, false},
            {"no triangles", [](VpClump* c) { AddAtomic(c, kStrip, {}, &kHangingFlex); }, false},
            {"a fan of 12: 54 bend sticks fit 117", [](VpClump* c) { AddFan(c, 12); }, true},
            {"a fan of 24: 252 bend sticks overflow 225", [](VpClump* c) { AddFan(c, 24); }, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            fysxtest::DataClump model;
            c.build(model.clump);
            Clothes clothes;
            // Init reports whether a mesh was kept. A refusal also has to leave the count at 0, so
            // that the state change and updates that follow have no half-built mesh to work on.
            EXPECT_EQ(clothes.Init(model.clump), c.kept);
            EXPECT_EQ(clothes.meshCount, c.kept ? 1u : 0u);
            clothes.SetState(kFysxActive);
            for (int i = 0; i < 3; ++i) clothes.Update();  // nothing to step when refused
        }
    });
}

// A strip cloth on its own clump at `at`, built and active.
struct StripCloth {
    // Places the root first and builds after, with collision off so that only the cloth's own
    // forces act. It stays inactive until the test sets kFysxActive, which leaves room to change
    // the settings before the first step.
    explicit StripCloth(const VxV3d& at = {0, 0, 0}, const std::vector<float>& flex = kHangingFlex) {
        fysxtest::DataClump::Place(model.root, at);
        AddAtomic(model.clump, kStrip, kStripTriangles, &flex);
        clothes.Init(model.clump);
        clothes.SetCollide(0);
    }
    ClothMesh& Mesh() { return clothes.meshes[0]; }
    // Particles are in world space, so a test adds the root's position to the model's vertices
    // before it compares.
    VxV3d Particle(int i) { return Mesh().Current()[i]; }
    void Steps(int n) {
        for (int i = 0; i < n; ++i) clothes.Update();
    }
    // The order of the members matters: the clothes are destroyed first, while the clump they work
    // on still exists.
    fysxtest::DataClump model;
    Clothes clothes;
};

TEST(Cloth, TwoParticlesOnOneSpotStayFinite) {
    WithFramework([] {
        ManagerScope scope;
        ClothGlobals globals;
        // a and b modelled on one spot: their stick has no rest length.
        fysxtest::DataClump model;
        const std::vector<float> flex{1, 1, 1};
        AddAtomic(model.clump, {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, {{0, 1, 2}}, &flex);
        Clothes clothes;
        ASSERT_TRUE(clothes.Init(model.clump));
        clothes.SetCollide(0);
        // With gravity gone only the sticks can move anything. Scaling the zero-length stick by
        // its own length would be 0 / 0, and the resulting NaN would spread to the third particle
        // and into the bound.
        clothes.SetGravityReduction(1);
        clothes.SetState(kFysxActive);
        for (int i = 0; i < 5; ++i) clothes.Update();
        for (int i = 0; i < 3; ++i) {
            const VxV3d p = clothes.meshes[0].Current()[i];
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << i;
        }
        EXPECT_TRUE(std::isfinite(clothes.bound.radius));
    });
}

TEST(Cloth, GravityPullAndBendSettings) {
    WithFramework([] {
        ManagerScope scope;
        ClothGlobals globals;
        const struct {
            const char* name;
            float gravityReduction, pinFloor;
            bool atRest;  // the free particles after 20 updates
        } cases[] = {
            {"free particles sag under gravity", 0, 0, false},
            {"reduction 1: no gravity, nothing moves", 1, 0, true},
            {"floor 1: every particle glued to the model", 0, 1, true},
            {"floor 0.5 keeps the free ones near", 0, 0.5f, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            StripCloth cloth({0, 5, 0});
            cloth.clothes.SetGravityReduction(c.gravityReduction);
            cloth.clothes.SetPinFloor(c.pinFloor);
            cloth.clothes.SetState(kFysxActive);
            // The sag of the free particles, averaged over 20 updates (a
            // sagging one swings about a point below its rest).
            float sag[4] = {};
            for (int step = 0; step < 20; ++step) {
                cloth.Steps(1);
                // Positive when the particle is below its modelled height. The root is at y = 5,
                // so that height is 5 for the top edge and 4 for the bottom.
                for (int i = 0; i < 4; ++i) sag[i] += ((5 + kStrip[i].y) - cloth.Particle(i).y) / 20;
            }
            // Particles 2 and 3 are the free bottom edge.
            for (int i = 2; i < 4; ++i) {
                if (c.atRest) {
                    EXPECT_NEAR(sag[i], 0, 1e-5f) << i;
                } else {
                    EXPECT_GT(sag[i], 1e-3f) << i;
                }
            }
            if (c.atRest) {
                EXPECT_NEAR(sag[0], 0, 1e-5f) << "the pinned edge stays";
            }
        }
        // The bend stick pulls only with a stiffness: fold d onto a and
        // relax once.
        float folded[2];
        for (int k = 0; k < 2; ++k) {
            // All four particles are free, so both ends of the bend stick can give way.
            StripCloth cloth({0, 0, 0}, {1, 1, 1, 1});
            cloth.clothes.SetBendStiffness(float(k));
            cloth.clothes.SetState(kFysxActive);
            ClothMesh& m = cloth.Mesh();
            // Puts d at 0.1 from a, a squared distance of 0.01 against the stick's rest value of
            // 2. RelaxBends is then called directly, without an update, so that neither gravity
            // nor the edge sticks can add to the result.
            m.Current()[3] = {0.1f, 0, 0};
            m.RelaxBends();
            folded[k] = VXS::fysx::v3::LengthSq(VXS::fysx::v3::Sub(m.Current()[3], m.Current()[0]));
        }
        EXPECT_FLOAT_EQ(folded[0], 0.01f) << "stiffness 0: the bend stick does nothing";
        EXPECT_GT(folded[1], 0.03f) << "stiffness 1 pushes a and d apart";
    });
}

TEST(Cloth, AJumpOfTenUnitsRestoresTheRestPose) {
    WithFramework([] {
        ManagerScope scope;
        ClothGlobals globals;
        const struct {
            float jump;
            bool snapped;
        } cases[] = {{10, true}, {9.9f, false}, {25, true}};
        // The limit is inclusive: 10 snaps, 9.9 does not. The larger jump of 25 shows that there
        // is no upper end.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.jump);
            // The cloth starts 50 units from the origin, further than the limit. If the jump were
            // measured from an unset position, the first update would count as one and the sag
            // checked below would be missing.
            StripCloth cloth({50, 0, 0});
            cloth.clothes.SetState(kFysxActive);
            cloth.Steps(1);
            EXPECT_LT(cloth.Particle(2).y, -1 - 1e-4f) << "the first update after activation is no jump";
            cloth.Steps(10);
            // Only the frame moves here; the particles stay where they are in the world until the
            // next update notices the distance.
            fysxtest::DataClump::Place(cloth.model.root, {50 + c.jump, 0, 0});
            cloth.Steps(1);
            for (int i = 0; i < 4; ++i) {
                const VxV3d want{50 + c.jump + kStrip[i].x, kStrip[i].y, 0};
                // A squared distance: 1e-6 allows a thousandth of a unit after a snap, and a
                // lagging particle must be more than one unit behind.
                const float off = VXS::fysx::v3::LengthSq(VXS::fysx::v3::Sub(cloth.Particle(i), want));
                if (c.snapped) {
                    EXPECT_LT(off, 1e-6f) << i;
                } else if (i >= 2) {
                    EXPECT_GT(off, 1.0f) << "the free particle lags behind: " << i;
                }
            }
        }
    });
}

TEST(Cloth, DrawingWritesTheFreeParticlesIntoTheModel) {
    WithFramework([] {
        ManagerScope scope;
        ClothGlobals globals;
        // The root is moved but not turned, so going from world to model space is a plain
        // subtraction of (3, 4, 0).
        StripCloth cloth({3, 4, 0});
        cloth.clothes.SetState(kFysxActive);
        cloth.Steps(5);
        cloth.clothes.Render();
        const VxV3d* vertices = cloth.Mesh().geometry->morphTarget[0].verts;
        for (int i = 0; i < 4; ++i) {
            // Pinned vertices keep their modelled positions, while free ones get the particle
            // taken back into the root's space.
            const VxV3d want = i < 2 ? kStrip[i] : VxV3d{cloth.Particle(i).x - 3, cloth.Particle(i).y - 4, 0};
            EXPECT_NEAR(vertices[i].x, want.x, 1e-5f) << i;
            EXPECT_NEAR(vertices[i].y, want.y, 1e-5f) << i;
        }
        EXPECT_LT(vertices[2].y, -1) << "the sag is drawn";
    });
}

TEST(ClumpClothBehaviour, CommandsReachEveryMesh) {
    WithFramework([] {
        ManagerScope scope;
        ClothGlobals globals;
        fysxtest::ClumpResources models;
        VpClump* curtain = models.AddEmpty("CURTAIN");
        AddAtomic(curtain, kStrip, kStripTriangles, &kHangingFlex);
        AddAtomic(curtain, kStrip, kStripTriangles, &kHangingFlex);
        // In the "ClumpCloth" scope, word 1 is the bend stiffness, 2 the gravity reduction, 3 the
        // pin floor and 0 switches the meshes on or off. Collision is not in the packet, so the 1
        // checked below is what the cloth starts with.
        const auto p = Packet()
                           .Create("ClumpCloth")
                           .Scope("CSystemCommands")
                           .String(0, "CURTAIN")
                           .Command(1, fysxtest::MatrixBytes(fysxtest::MatrixAt({0, 20, 0})))
                           .Scope("ClumpCloth")
                           .Word(1, Real(0.5f))
                           .Word(2, Real(0.25f))
                           .Word(3, Real(1.0f))
                           .Word(0, 1)
                           .Build();
        // The cast gives null if the factory built another class or nothing at all, and the
        // assertion below catches both. The pointer owns the behaviour until the reset at the end.
        std::unique_ptr<ClumpCloth> cloth(
            dynamic_cast<ClumpCloth*>(VXS::CClassFactory::Create("ClumpCloth", AsPacket(p))));
        ASSERT_NE(cloth, nullptr);
        Clothes& c = cloth->clothes;
        ASSERT_EQ(c.meshCount, 2u);
        EXPECT_EQ(c.GetState(), kFysxActive);
        // Two flexible atomics give two meshes, and each setting has to arrive at both, not just
        // at the first.
        for (uint32_t i = 0; i < 2; ++i) {
            EXPECT_EQ(c.meshes[i].enabled, 1u);
            EXPECT_EQ(c.meshes[i].collide, 1u);
            EXPECT_FLOAT_EQ(c.meshes[i].bendStiffness, 0.5f);
            EXPECT_FLOAT_EQ(c.meshes[i].gravityReduction, 0.25f);
            EXPECT_FLOAT_EQ(c.meshes[i].pinFloor, 1);
        }
        // The manager updates it; glued by the floor, it stays on its model.
        frameTime = 1.0f / 60;
        // The test never calls Update itself, so a bound and particles in the right place show
        // that the cloth is registered with the manager.
        for (int i = 0; i < 10; ++i) FysxManager::Tick();
        // Vertex d is modelled at y = -1 and the root stands at 20, so full pinning holds it at 19
        // against gravity.
        EXPECT_NEAR(c.meshes[1].Current()[3].y, 19, 1e-5f);
        // The strip covers y from 19 to 20, so its middle is at 19.5; the wide tolerance leaves
        // the exact way of bounding open.
        EXPECT_NEAR(c.bound.centre.y, 20 - 0.5f, 0.6f);
        EXPECT_GT(c.bound.radius, 1);

        // A packet with only word 0 switches the meshes off without rebuilding them.
        const auto off = Packet().Scope("ClumpCloth").Word(0, 0).Build();
        cloth->HandleAttributes(AsPacket(off));
        EXPECT_EQ(c.meshes[0].enabled, 0u);
        // Deleting the behaviour must take its cloth off the global list, which is checked while
        // the manager is still alive.
        cloth.reset();
        EXPECT_TRUE(ClothList->IsEmpty());
    });
}

}  // namespace cloth_test
