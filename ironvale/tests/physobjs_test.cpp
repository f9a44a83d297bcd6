// The physics objects' models, textures and animations that mklevel writes,
// read back by the game's engine and, where the game reads them, by the
// game's own code: the cloth finds the flag's flexibility, the collision
// proxy the door's strings.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "fysx/cloth.h"
#include "fysx/colproxy.h"
#include "engine_chunk.h"
#include "framework_run.h"
#include "fysx_objects.h"
#include "mklevel.h"
#include "physobjs.h"
#include "plcore/vxstream.h"
#include "plugin/hanim/vphanim.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vpusrdat.h"
#include "vxframe.h"
#include "vxobjstream.h"
#include "vxtexture.h"
#include "vxs_utils/utils.h"

namespace physobjs_test {
namespace {

using mklevel::Bytes;

// Written before the framework starts (the writer brings up an engine of
// its own).
std::map<std::string, Bytes> Written(const std::vector<std::string>& kinds) {
    std::map<std::string, Bytes> out;
    std::string error;
    EXPECT_TRUE(mklevel::WritePhysObjects(kinds, out, error)) << error;
    for (const std::string& k : kinds) out[k];  // an empty chunk reads as nothing
    return out;
}

using enginetest::ReadChunk;

constexpr uint32_t kClumpChunk = 0x10, kTexDictChunk = 0x16;

VpClump* ReadClump(const Bytes& bytes) { return ReadChunk<VpClump>(bytes, kClumpChunk, VpClumpStreamRead); }

VpAtomic* FirstAtomic(VpClump* clump) { return GetClumpFirstAtomic(clump); }

VxV3d Sub(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
VxV3d Cross(const VxV3d& a, const VxV3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

TEST(PhysObjects, UnknownKindsAreRefusedByName) {
    std::map<std::string, Bytes> out;
    std::string error;
    EXPECT_FALSE(mklevel::WritePhysObjects({"glasssheet", "barrel"}, out, error));
    EXPECT_NE(error.find("barrel"), std::string::npos) << error;
    EXPECT_TRUE(out.empty());
    const std::vector<std::string> mine =
        mklevel::PhysObjectKinds({"texdict", "physdict", "flag", "box", "door", "dooropen", "doorshut"});
    EXPECT_EQ(mine, (std::vector<std::string>{"physdict", "flag", "door", "dooropen", "doorshut"}));
}

TEST(PhysObjects, TheDictionaryHoldsEveryTextureTheObjectsName) {
    const auto made = Written({"physdict"});
    WithFramework([&] {
        VxTexDictionary* d =
            ReadChunk<VxTexDictionary>(made.at("physdict"), kTexDictChunk, VxTexDictionaryStreamRead);
        ASSERT_NE(d, nullptr);
        for (const char* name : {"floor", "box", "glass", "shard", "rope", "shrapnel", "barrel0", "barrel1",
                                 "barrel2", "door", "flag"}) {
            VxTexture* t = VxTexDictionaryFindNamedTexture(d, name);
            ASSERT_NE(t, nullptr) << name;
            EXPECT_NE(t->raster, nullptr) << name;
        }
        VxTexDictionaryDestroy(d);
    });
}

// The sheet covers its 10 x 10 square once: every triangle faces -z, lies
// in the plane z = 0 inside the square, and their areas add up to the
// square's (a gap or an overlap would show).
TEST(PhysObjects, TheGlassSheetIsOneFlatLayerOfTexturedTriangles) {
    const auto made = Written({"glasssheet"});
    WithFramework([&] {
        VpClump* clump = ReadClump(made.at("glasssheet"));
        ASSERT_NE(clump, nullptr);
        VpAtomic* atomic = FirstAtomic(clump);
        ASSERT_NE(atomic, nullptr);
        VpGeometry* g = atomic->geometry;
        ASSERT_GE(g->numTriangles, 8);
        ASSERT_NE(g->texCoords[0], nullptr);
        const float half = mklevel::kGlassSheetSide / 2;
        float area = 0;
        for (VxInt32 t = 0; t < g->numTriangles; ++t) {
            VxUInt16 i[3];
            VpGeometryTriangleGetVertexIndices(g, &g->triangles[t], &i[0], &i[1], &i[2]);
            const VxV3d* v = g->morphTarget[0].verts;
            for (const VxUInt16 k : i) {
                EXPECT_EQ(v[k].z, 0.0f);
                EXPECT_LE(std::fabs(v[k].x), half);
                EXPECT_LE(std::fabs(v[k].y), half);
                EXPECT_GE(g->texCoords[0][k].u, 0.0f);
                EXPECT_LE(g->texCoords[0][k].u, 1.0f);
                EXPECT_GE(g->texCoords[0][k].v, 0.0f);
                EXPECT_LE(g->texCoords[0][k].v, 1.0f);
            }
            const VxV3d n = Cross(Sub(v[i[1]], v[i[0]]), Sub(v[i[2]], v[i[0]]));
            EXPECT_LT(n.z, 0.0f) << "triangle " << t;
            area += std::fabs(n.z) / 2;
        }
        EXPECT_NEAR(area, mklevel::kGlassSheetSide * mklevel::kGlassSheetSide, 1e-3f);
        VpClumpDestroy(clump);
    });
}

// The cloth takes the flag's array: one particle a vertex, those on the
// pole and along the cloth's pole edge pinned (weight 1), the rest free.
TEST(PhysObjects, TheFlagIsPinnedAlongThePoleAndFreeElsewhere) {
    const auto made = Written({"flag"});
    WithFramework([&] {
        VpClump* clump = ReadClump(made.at("flag"));
        ASSERT_NE(clump, nullptr);
        VpAtomic* atomic = FirstAtomic(clump);
        ASSERT_NE(atomic, nullptr);
        VpGeometry* g = atomic->geometry;
        ASSERT_NE(VXS::fysx::FindClothFlexibility(g), nullptr);
        VXS::fysx::ClothMesh mesh;
        ASSERT_TRUE(mesh.Init(atomic));
        ASSERT_EQ(mesh.particleCount, uint32_t(g->numVertices));
        int pinned = 0, free = 0;
        for (VxInt32 v = 0; v < g->numVertices; ++v) {
            const VxV3d p = g->morphTarget[0].verts[v];
            // The pole is 0.5 across about x = 0; the cloth starts at x = 0.
            const bool onPole = std::fabs(p.x) <= 0.25f;
            EXPECT_EQ(mesh.pinWeights[v], onPole ? 1.0f : 0.0f) << "vertex " << v << " at x " << p.x;
            (onPole ? pinned : free)++;
        }
        // The pole's 24 and one column of the cloth held; the cloth's other
        // columns free.
        EXPECT_EQ(pinned, mklevel::kFlagPoleVertices + mklevel::kFlagRows + 1);
        EXPECT_EQ(free, mklevel::kFlagColumns * (mklevel::kFlagRows + 1));
        EXPECT_GT(mesh.stickCount, 0u);
        VpClumpDestroy(clump);
    });
}

// The door turns on its hinge node: the proxy built from its strings lies
// on the hinge's frame, and the two animations turn that node a quarter
// turn about +y and back.
TEST(PhysObjects, TheDoorHasAProxyOnItsHingeAndTwoTurns) {
    const auto made = Written({"door", "dooropen", "doorshut"});
    WithFramework([&] {
        VpClump* clump = ReadClump(made.at("door"));
        ASSERT_NE(clump, nullptr);
        VpAtomic* atomic = FirstAtomic(clump);
        ASSERT_NE(atomic, nullptr);
        VxFrame* hinge = VpAtomicGetFrame(atomic);
        ASSERT_NE(hinge, VpClumpGetFrame(clump));
        EXPECT_EQ(VpFrameNodeId(hinge), mklevel::kDoorNode);
        EXPECT_NE(VpHierarchyOfFrame(hinge), nullptr);
        {
            fysxtest::ManagerScope scope;
            VXS::fysx::ColProxyClump proxy;
            ASSERT_TRUE(proxy.Build(clump, nullptr));
            ASSERT_EQ(proxy.partCount, 1u);
            EXPECT_EQ(proxy.parts[0].frame, hinge);
        }
        VpClumpDestroy(clump);

        const struct {
            const char* kind;
            float from, to;  // degrees about +y
        } turns[] = {{"dooropen", 0, 90}, {"doorshut", 90, 0}};
        for (const auto& c : turns) {
            VtAnimAnimation* a =
                ReadChunk<VtAnimAnimation>(made.at(c.kind), vtID_ANIMANIMATION, VtAnimAnimationStreamRead);
            ASSERT_NE(a, nullptr) << c.kind;
            EXPECT_EQ(a->duration, 1.0f) << c.kind;
            ASSERT_EQ(a->numKeys, 2) << c.kind;
            for (int k = 0; k < 2; ++k) {
                const auto* key = reinterpret_cast<const VpStdKeyFrame*>(VtAnimAnimationKey(a, k));
                const float degrees = 2 * std::atan2(key->q.imag.y, key->q.real) * 180 / 3.14159265f;
                EXPECT_NEAR(degrees, k == 0 ? c.from : c.to, 1e-3f) << c.kind << " key " << k;
                EXPECT_EQ(key->q.imag.x, 0.0f);
                EXPECT_EQ(key->q.imag.z, 0.0f);
                EXPECT_EQ(key->header.time, float(k));
            }
            VtAnimAnimationDestroy(a);
        }
    });
}

}  // namespace
}  // namespace physobjs_test
