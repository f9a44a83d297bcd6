// Decals, the laser dot and bullet holes on the started framework: the
// ring of 99, placement tests, recolouring, decals that follow a frame and
// forget a destroyed clump, the draw pass; holes grown, refused, fitted to
// the wall and recycled, their events, and the render states they draw
// with.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "MG/draw/drawqueue.h"
#include "attribute_packets.h"
#include "classfactory.h"
#include "decal/decals.h"
#include "event/gevent.h"
#include "framework_run.h"
#include "fysx_objects.h"
#include "fysx_resources.h"
#include "fysx_world.h"
#include "hud_capture.h"
#include "mklevel.h"
#include "engineres.h"
#include "ps2/gs_regs.h"
#include "ps2/testing/gstap.h"
#include "resource_load.h"
#include "part/holes.h"
#include "skydevice.h"
#include "syscommands.h"
#include "error/fatalerror.h"
#include "vpclump.h"
#include "vxcamera.h"
#include "vxdevice.h"
#include "vxframe.h"
#include "vxssystem.h"
#include "vxtexture.h"

namespace decals_test {
namespace {

using VXS::DecalManager;
using VXS::Decals;
using VXS::holeManager;

VXS::CAttributeHandler* Create(const char* className, const mklevel::Bytes& bytes) {
    return VXS::CClassFactory::Create(className, AsPacket(bytes));
}

VXS::CAttributeHandler* CreateDecalManager(uint32_t bloodColour = 0) {
    mklevel::Packet p;
    p.Create("DecalManager");
    if (bloodColour) p.Scope("DecalManager").Word(0, bloodColour);
    return Create("DecalManager", p.Build());
}

struct WallPartsListener : VXS::GEventHandler {
    WallPartsListener() {
        SubscribeGameEventByName(this, "wallParts");
        SubscribeGameEventByName(this, "plasterWallParts");
    }
    ~WallPartsListener() {
        UnsubscribeGameEvent(this, GameEventIdFromName("wallParts"));
        UnsubscribeGameEvent(this, GameEventIdFromName("plasterWallParts"));
    }
    void HandleEvent(GEventId id, void* data) override {
        (id == GameEventIdFromName("wallParts") ? stone : plaster)++;
        last = *static_cast<WallPartsRecord*>(data);
    }
    int stone = 0, plaster = 0;
    WallPartsRecord last{};
};

// The ring keeps 99: the 100th decal overwrites the first and the used
// count stays at 99; metal and stone marks without a frame go to the
// world's sets and are not pooled.
TEST(Decals, RingOfNinetyNineAndWhatIsPooled) {
    WithFramework([] {
        VXS::CAttributeHandler* manager = CreateDecalManager();
        ASSERT_NE(manager, nullptr);
        const VxV3d up{0, 1, 0};
        for (int i = 0; i < 99; ++i) {
            const VxV3d p{float(3 * i), 0, 0};
            DecalManager::AddDecal(&p, &up, VXS::kDecalBlood, nullptr);
        }
        EXPECT_EQ(Decals.used, 99);
        EXPECT_EQ(Decals.next, 0);
        const VxV3d hundredth{0, 0, 50};
        DecalManager::AddDecal(&hundredth, &up, VXS::kDecalBlood, nullptr);
        EXPECT_EQ(Decals.used, 99);
        EXPECT_EQ(Decals.next, 1);
        EXPECT_NEAR(Decals.decals[0].corners[0].z, 50, 2) << "the first decal was overwritten";
        // Lifted 0.1 off the surface along the normal.
        EXPECT_NEAR(Decals.decals[0].corners[0].y, 0.1f, 1e-6f);

        const VxV3d p{0, 0, -50};
        for (int kind : {VXS::kDecalMetal, VXS::kDecalStone, 7, -1})
            DecalManager::AddDecal(&p, &up, kind, nullptr);
        EXPECT_EQ(Decals.next, 1) << "nothing pooled";
        const VxMatrix frame = fysxtest::MatrixAt({0, 0, 0});
        DecalManager::AddDecal(&p, &up, VXS::kDecalStone, &frame);
        EXPECT_EQ(Decals.next, 1) << "kind 3 has no texture: nothing even on a moving object";
        DecalManager::AddDecal(&p, &up, VXS::kDecalMetal, &frame);
        EXPECT_EQ(Decals.next, 2);
        delete manager;
    });
}

// A decal is refused within 1 unit (per axis) of a decal's first corner
// and within sqrt 5 of a hole's centre; a recolour within the half-size
// turns decals into kind 2 and keeps their texture.
TEST(Decals, PlacementTestsAndRecolour) {
    WithFramework([] {
        VxTexDictionary* d = hudtest::Dictionary();
        VxTexDictionaryAddTexture(d, hudtest::MakeTexture("nozzleflash_in", 8, 8));
        VXS::CAttributeHandler* manager = CreateDecalManager(0x00112233);
        EXPECT_EQ(VXS::DecalKinds[VXS::kDecalBlood].colour.r, 0x11);
        EXPECT_EQ(VXS::DecalKinds[VXS::kDecalBlood].colour.b, 0x33);
        EXPECT_EQ(VXS::DecalKinds[VXS::kDecalBlood].colour.a, 64);
        const VxV3d up{0, 1, 0};
        const VxV3d at{10, 0, 10};
        DecalManager::AddDecal(&at, &up, VXS::kDecalBlood, nullptr);
        const VxV3d c0 = Decals.decals[0].corners[0];
        struct Case {
            VxV3d offset;
            bool allowed;
        };
        const Case cases[] = {
            {{0, 0, 0}, false}, {{0.9f, 0.9f, -0.9f}, false}, {{1.0f, 0, 0}, true}, {{0, -1.5f, 0}, true}};
        for (const Case& c : cases) {
            const VxV3d p{c0.x + c.offset.x, c0.y + c.offset.y, c0.z + c.offset.z};
            EXPECT_EQ(DecalManager::CanPlaceDecal(&p), c.allowed) << c.offset.x << " " << c.offset.y;
        }
        VxTexture* texture = Decals.decals[0].texture;
        ASSERT_NE(texture, nullptr);
        const VxV3d near{c0.x + 4, c0.y, c0.z};
        DecalManager::RecolourDecalsNear(&near, 5.0f);
        EXPECT_EQ(Decals.decals[0].kind, VXS::kDecalBrokenWall);
        EXPECT_EQ(Decals.decals[0].texture, texture);
        const VxV3d far{c0.x + 6, c0.y, c0.z};
        Decals.decals[0].kind = VXS::kDecalBlood;
        DecalManager::RecolourDecalsNear(&far, 5.0f);
        EXPECT_EQ(Decals.decals[0].kind, VXS::kDecalBlood);

        // Three equal components: the quad collapses to its centre.
        const VxV3d diagonal{0.57735f, 0.57735f, 0.57735f};
        const VxV3d elsewhere{50, 50, 50};
        DecalManager::AddDecal(&elsewhere, &diagonal, VXS::kDecalBlood, nullptr);
        for (const VxV3d& c : Decals.decals[1].corners) EXPECT_NEAR(c.x, 50.0577f, 1e-3f);
        delete manager;
        EXPECT_EQ(Decals.decals[0].texture, nullptr) << "released textures are not kept";
        VxTexDictionaryDestroy(d);
    });
}

// A decal on a moving object keeps local corners and is drawn where the
// frame is now; destroying the clump through the framework removes it, so
// the draw pass never reads the matrix of a frame that is gone.
TEST(Decals, FrameDecalsFollowTheirFrameUntilTheClumpGoes) {
    WithFramework([] {
        VXS::CAttributeHandler* manager = CreateDecalManager();
        VpClump* clump = VpClumpCreate();
        VxFrame* root = VxFrameCreate();
        VxFrame* child = VxFrameCreate();
        VxFrameAddChild(root, child);
        VpClumpSetFrame(clump, root);
        const VxV3d at{0, 0, 0}, normal{0, 0, -1};
        DecalManager::AddDecal(&at, &normal, VXS::kDecalMetal, VxFrameGetLTM(child));
        const VxV3d world{5, 5, 5};
        DecalManager::AddDecal(&world, &normal, VXS::kDecalBlood, nullptr);
        ASSERT_EQ(Decals.used, 2);
        const VxV3d move{0, 100, 0};
        VxFrameTranslate(root, &move, vxCOMBINEREPLACE);
        VxFrameGetLTM(child);
        DrawQueue::Reset();
        DecalManager::RenderDecals();
        ASSERT_EQ(DrawQueue::VertexCount(), 8u);
        float maxY = 0;
        for (int i = 0; i < 8; ++i) maxY = std::fmax(maxY, DrawQueue::Vertices()[i].objVertex.y);
        EXPECT_GT(maxY, 99.0f) << "the metal mark moved with its frame";
        EXPECT_EQ(Decals.decals[0].frameStamp, Decals.frameCounter);

        VXS::DestroyClump(clump);
        EXPECT_EQ(Decals.decals[0].kind, VXS::kDecalRemoved);
        EXPECT_EQ(Decals.decals[0].frameMatrix, nullptr);
        EXPECT_EQ(Decals.decals[1].kind, VXS::kDecalBlood);
        DrawQueue::Reset();
        DecalManager::RenderDecals();
        EXPECT_EQ(DrawQueue::VertexCount(), 4u) << "only the world decal is drawn";
        EXPECT_TRUE(DecalManager::CanPlaceDecal(&at)) << "a removed decal blocks nothing";
        delete manager;
        DrawQueue::Reset();
        DecalManager::RenderDecals();
        EXPECT_EQ(DrawQueue::VertexCount(), 0u) << "nothing is drawn without a decal manager";
    });
}

// The laser dot: a 1 x 1 red quad 0.1 off the surface, drawn additively,
// the blending restored after it.
TEST(Decals, LaserDotIsAnAdditiveRedQuad) {
    WithFramework([] {
        DrawQueue::Reset();
        const VxV3d p{0, 0, 10}, n{0, 0, -1};
        DecalManager::DrawLaserDot(&p, &n);
        ASSERT_EQ(DrawQueue::VertexCount(), 4u);
        EXPECT_EQ(DrawQueue::OpaqueNodeCount(), 1);
        const VxIm3DVertex* v = DrawQueue::Vertices();
        EXPECT_EQ(v[0].colour.red, 255);
        EXPECT_EQ(v[0].colour.green, 0);
        EXPECT_NEAR(v[0].objVertex.z, 9.9f, 1e-5f);
        const float dx = v[3].objVertex.x - v[0].objVertex.x, dy = v[3].objVertex.y - v[0].objVertex.y;
        EXPECT_NEAR(dx * dx + dy * dy, 2.0f, 1e-4f) << "the diagonal of a unit square";
        DrawQueue::Reset();
    });
}

struct HoleScene {
    HoleScene()
        : wall(fysxtest::WallZ(20, -30, 30, -30, 30) + fysxtest::WallZ(20, 40, 42, 0, 2)),
          worldScope(wall, true) {
        fysxtest::ClumpResources::AddEmpty("hole");
        fysxtest::ClumpResources::AddEmpty("holeSurface");
        manager = Create("holeManager", mklevel::Packet().Create("holeManager").Build());
        for (HoleSet& set : HoleSets) set.active = 0;
        Decals.used = Decals.next = 0;
    }
    ~HoleScene() { delete manager; }
    fysxtest::ManagerScope physics;
    fysxtest::TestWorld wall;
    fysxtest::CollisionWorldScope worldScope;
    fysxtest::ClumpResources resources;
    VXS::CAttributeHandler* manager = nullptr;
};

int ActiveHoles() {
    int n = 0;
    for (const HoleSet& set : HoleSets) n += set.active;
    return n;
}

// A hit on the wall makes a hole; within 1.5 of it a hit grows it (with the
// event), 5 units off nothing happens, 11 units off a new hole is made.
TEST(Holes, GrowRefuseOrMakeByDistance) {
    WithFramework([] {
        HoleScene scene;
        ASSERT_TRUE(holeManager::IsInitialised());
        WallPartsListener events;
        const VxV3d n{0, 0, -1};
        const VxV3d first{0, 0, 20};
        NextHoleSet = 0;
        holeManager::MakeBulletHole(&first, &n, 1);
        ASSERT_EQ(ActiveHoles(), 1);
        EXPECT_EQ(events.stone, 1);
        HoleSet& hole = HoleSets[0];
        EXPECT_NEAR(hole.centre.z, 19.9f, 1e-5f);
        EXPECT_NEAR(hole.maxScale, 0.75f, 1e-4f) << "the stone limit on a wide wall";
        const float area = hole.scale1 * hole.scale2;
        struct Case {
            VxV3d point;
            int holes, events;
            bool grows;
        };
        const Case cases[] = {
            {{1, 0, 20}, 1, 2, true},
            {{5, 0, 20}, 1, 2, false},
            {{0, -11, 20}, 2, 3, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.point.x);
            const float before = hole.scale1 * hole.scale2;
            holeManager::MakeBulletHole(&c.point, &n, 7);
            EXPECT_EQ(ActiveHoles(), c.holes);
            EXPECT_EQ(events.stone + events.plaster, c.events);
            if (c.grows) {
                EXPECT_GT(hole.scale1 * hole.scale2, before);
            } else {
                EXPECT_EQ(hole.scale1 * hole.scale2, before);
            }
        }
        EXPECT_GT(hole.scale1 * hole.scale2, area);
        EXPECT_EQ(events.plaster, 2) << "material 7 sends the plaster event";
        EXPECT_NEAR(HoleSets[1].maxScale, 1.5f, 1e-4f) << "the plaster limit";
        // Hit again and again, a hole stops at its maximum on both axes.
        for (int i = 0; i < 200; ++i) holeManager::MakeBulletHole(&first, &n, 1);
        EXPECT_EQ(hole.scale1, hole.maxScale);
        EXPECT_EQ(hole.scale2, hole.maxScale);
        // A decal within sqrt 5 of a hole is refused.
        const VxV3d inside{2.2f, 0, 19.9f}, clear{2.3f, 0, 19.9f};
        EXPECT_TRUE(holeManager::NearBulletHole(&inside));
        EXPECT_FALSE(DecalManager::CanPlaceDecal(&inside));
        EXPECT_FALSE(holeManager::NearBulletHole(&clear));
        EXPECT_TRUE(DecalManager::CanPlaceDecal(&clear));
    });
}

// Where even the first square leaves the wall no hole is made and no event
// sent; a small wall limits the hole's size.
TEST(Holes, TheWallLimitsTheHole) {
    WithFramework([] {
        HoleScene scene;
        WallPartsListener events;
        const VxV3d n{0, 0, -1};
        const VxV3d edge{30, 0, 20};
        holeManager::MakeBulletHole(&edge, &n, 1);
        EXPECT_EQ(ActiveHoles(), 0);
        EXPECT_EQ(events.stone, 0);
        // The 2 x 2 patch at x 40-42: the square's corners lie along the
        // wall's axes turned 45 degrees, sqrt 2 half-widths off the centre,
        // so squares of half-width 0.075, 0.375 and 0.675 fit, 0.975 does
        // not.
        const VxV3d patch{41, 1, 20};
        NextHoleSet = 5;
        holeManager::MakeBulletHole(&patch, &n, 1);
        ASSERT_EQ(ActiveHoles(), 1);
        EXPECT_NEAR(HoleSets[5].maxScale, 0.675f / 2.5f, 1e-4f);
        EXPECT_LE(HoleSets[5].scale1, HoleSets[5].maxScale);
        EXPECT_EQ(NextHoleSet, 6);
    });
}

// The 33rd hole takes set 0 again, moving its clumps to the new place.
TEST(Holes, ThirtyThirdHoleTakesSetZero) {
    WithFramework([] {
        HoleScene scene;
        const VxV3d n{0, 0, -1};
        NextHoleSet = 0;
        for (int i = 0; i < 33; ++i) {
            const VxV3d p{-27.0f + 11.0f * float(i % 6), -27.0f + 11.0f * float(i / 6), 20};
            holeManager::MakeBulletHole(&p, &n, 1);
        }
        EXPECT_EQ(ActiveHoles(), 32);
        EXPECT_EQ(NextHoleSet, 1);
        EXPECT_NEAR(HoleSets[0].centre.y, -27.0f + 11.0f * 5, 1e-4f) << "the 33rd hole's place";
        const VxMatrix* m = VxFrameGetLTM(VpClumpGetFrame(HoleSets[0].hole));
        EXPECT_NEAR(m->pos.y, HoleSets[0].centre.y, 1e-4f);
        EXPECT_NEAR(VxFrameGetLTM(VpClumpGetFrame(HoleSets[0].surface))->pos.x, HoleSets[0].centre.x, 1e-4f);
    });
}

// Holes draw with vertex alpha on (-1) and TEST_1 0x200F; both come back.
TEST(Holes, RenderSetsAndRestoresTheAlphaTest) {
    WithFramework([] {
        HoleScene scene;
        const VxV3d n{0, 0, -1};
        const VxV3d p{0, 0, 20};
        NextHoleSet = 0;
        holeManager::MakeBulletHole(&p, &n, 1);
        ASSERT_EQ(HoleSets[0].active, 1);
        ASSERT_TRUE(VxCameraBeginUpdate(mainCamera));
        VxRenderStateSet(vxRENDERSTATEVERTEXALPHAENABLE, reinterpret_cast<void*>(intptr_t(0)));
        uint32_t before = 0;
        VxSkyGetRenderState(3, &before);
        // A render callback on the hole's clump sees the states in force.
        static uint32_t seenTest;
        static VxInt32 seenAlpha;
        VpAtomic* atomic = VpAtomicCreate();
        atomic->object.object.flags |= vpATOMICRENDER;
        VpClumpAddAtomic(HoleSets[0].hole, atomic);
        VpAtomicSetRenderCallback(atomic, [](VpAtomic* a) -> VpAtomic* {
            VxSkyGetRenderState(3, &seenTest);
            VxRenderStateGet(vxRENDERSTATEVERTEXALPHAENABLE, &seenAlpha);
            return a;
        });
        RenderBulletHoles();
        VxCameraEndUpdate(mainCamera);
        EXPECT_EQ(seenTest & 0xFFFF, 0x200Fu);
        EXPECT_NE(seenAlpha, 0);
        uint32_t after = 0;
        VxSkyGetRenderState(3, &after);
        EXPECT_EQ(after, before);
        VxInt32 alpha = 1;
        VxRenderStateGet(vxRENDERSTATEVERTEXALPHAENABLE, &alpha);
        EXPECT_EQ(alpha, 0);
    });
}

// The level tool's hole models and textures, loaded as a level loads them:
// a hole on the wall in front of the camera reaches the GS drawn under
// TEST_1 0x200F (alpha NOTEQUAL 0, failing pixels depth only) with alpha
// blending on, and TEST_1 is sent back as it was after.
TEST(Holes, LevelToolModelsReachTheGsUnderTheAlphaTest) {
    static const std::map<std::string, mklevel::Bytes> made = [] {
        std::map<std::string, mklevel::Bytes> m;
        std::string error;
        EXPECT_TRUE(mklevel::WriteEngineResources({"shottex", "hole", "holesurface"}, m, error)) << error;
        return m;
    }();
    WithFramework([] {
        fysxtest::ManagerScope physics;
        fysxtest::TestWorld wall(fysxtest::WallZ(20, -30, 30, -30, 30));
        fysxtest::CollisionWorldScope worldScope(wall, true);
        VxTexDictionarySetCurrent(nullptr);
        ASSERT_NE(LoadBytes("SHOTS", "vxID_TEXDICTIONARY", made.at("shottex")), nullptr);
        ASSERT_NE(LoadBytes("hole", "vxID_CLUMP", made.at("hole")), nullptr);
        ASSERT_NE(LoadBytes("holeSurface", "vxID_CLUMP", made.at("holesurface")), nullptr);
        for (const char* name :
             {"mflash_01", "tracer", "nozzleflash_in", "BulletHole_Mtl01", "BulletHole_Brk01"}) {
            VxTexture* t = VxTextureRead(name, nullptr);
            EXPECT_NE(t, nullptr) << name;
            if (t) VxTextureDestroy(t);
        }
        {
            VXS::CAttributeHandler* manager =
                Create("holeManager", mklevel::Packet().Create("holeManager").Build());
            ASSERT_TRUE(holeManager::IsInitialised());
            for (HoleSet& set : HoleSets) set.active = 0;
            NextHoleSet = 0;
            VxFrame* camera = VxCameraGetFrame(mainCamera);
            VxFrameSetIdentity(camera);
            const VxV3d p{0, 0, 20}, n{0, 0, -1};
            holeManager::MakeBulletHole(&p, &n, 1);
            ASSERT_EQ(HoleSets[0].active, 1);
            DrainToGs();
            ps2::testing::GsTap tap;
            ASSERT_TRUE(VxCameraBeginUpdate(mainCamera));
            uint32_t before = 0;
            VxSkyGetRenderState(3, &before);
            RenderBulletHoles();
            VxCameraEndUpdate(mainCamera);
            DrainToGs();
            tap.Remove();
            // The first TEST_1 sent is the holes'; vertices follow it before
            // the next TEST_1, which puts the old word back.
            size_t first = tap.writes.size(), restored = tap.writes.size();
            for (size_t i = 0; i < tap.writes.size(); ++i) {
                if (tap.writes[i].first != ps2::gs::reg::TEST_1) continue;
                if (first == tap.writes.size() && (tap.writes[i].second & 0xFFFF) == 0x200F) {
                    first = i;
                } else if (first != tap.writes.size() &&
                           (tap.writes[i].second & 0xFFFF) == (before & 0xFFFF)) {
                    restored = i;
                }
            }
            ASSERT_LT(first, tap.writes.size()) << "the holes' alpha test reached the GS";
            ASSERT_LT(restored, tap.writes.size()) << "and the old word after it";
            int vertices = 0;
            bool blended = false;
            for (size_t i = first; i < restored; ++i) {
                const auto& [reg, value] = tap.writes[i];
                if (reg == ps2::gs::reg::XYZ2 || reg == ps2::gs::reg::XYZF2) ++vertices;
                if (reg == ps2::gs::reg::PRIM && (value & (1u << 6))) blended = true;
            }
            EXPECT_GE(vertices, 6) << "the hole and its rim were drawn under it";
            EXPECT_TRUE(blended) << "vertex alpha on: ABE set";
            delete manager;
        }
        FreeAllResources();
    });
}

// One hole manager at a time; without the two resources it makes no holes.
TEST(Holes, SecondManagerIsFatalAndMissingResourcesMakeNone) {
    WithFramework([] {
        {
            HoleScene scene;
            fatalErrorTestHook = [](int) { throw 1; };
            EXPECT_THROW(Create("holeManager", mklevel::Packet().Create("holeManager").Build()), int);
            fatalErrorTestHook = nullptr;
        }
        EXPECT_FALSE(holeManager::IsInitialised());
        VXS::CAttributeHandler* bare = Create("holeManager", mklevel::Packet().Create("holeManager").Build());
        EXPECT_FALSE(holeManager::IsInitialised());
        const VxV3d p{0, 0, 20}, n{0, 0, -1};
        holeManager::MakeBulletHole(&p, &n, 1);
        EXPECT_FALSE(holeManager::NearBulletHole(&p));
        delete bare;
    });
}

}  // namespace
}  // namespace decals_test
