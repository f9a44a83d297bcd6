/*
 * Checks the skin plugin from creating a skin to streaming it. Tests build a skin from weights,
 * packed bone indices and matrices, often set it on a geometry, which packs matrix addresses into
 * the weights, then write the geometry's extension chunk and read it back. Byte-built chunks cover
 * older layouts and damaged input. A test destroys a skin itself only if it never went onto a
 * geometry; otherwise destroying the geometry is enough. Live allocation counts taken before and
 * after show whether failed paths leak.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "pipe/p2/vxpipeline.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "plcore/vxengine.h"
#include "plcore/vxmemory.h"
#include "vpskin.h"
#include "worldtestsupport.h"

using namespace vxtest;

namespace {

// The plugin is attached from the fixture's registration hook, so geometries and atomics made in
// the tests already carry its data.
class Skin : public WorldTest {
protected:
    void registerWorldPlugins() override { ASSERT_TRUE(VpSkinPluginAttach()); }
};

// The first bone goes into the lowest byte: packIndices(1, 2) is 0x0201. Positions left out become
// 0, which is also a real bone number, so only the weights tell whether a position counts.
VxUInt32 packIndices(VxUInt8 a, VxUInt8 b = 0, VxUInt8 c = 0, VxUInt8 d = 0)
{
    return VxUInt32(a) | VxUInt32(b) << 8 | VxUInt32(c) << 16 | VxUInt32(d) << 24;
}

// Element k of matrix b is b * 100 + k, so element 5 of matrix 2 is 205 and a shifted or swapped
// matrix shows up in a byte comparison. All 16 values are filled, including any that the matrix
// type does not use as coordinates.
std::vector<VxMatrix> numberedMatrices(VxInt32 n)
{
    std::vector<VxMatrix> m;
    m.resize(size_t(n));
    for (VxInt32 b = 0; b < n; b++) {
        auto *f = reinterpret_cast<VxReal *>(&m[size_t(b)]);
        for (int k = 0; k < 16; k++) {
            f[k] = VxReal(b * 100 + k);
        }
    }
    return m;
}

// Copies the bytes because reading a float through an integer pointer would break the aliasing
// rules.
VxUInt32 bitsOf(VxReal r)
{
    VxUInt32 u;
    std::memcpy(&u, &r, 4);
    return u;
}

// The maximum weight count and the used bones worked out at creation.
TEST_F(Skin, CreationFindsMaximumWeightsAndUsedBones)
{
    // The used bones are expected in the order they are first met, vertex by vertex, not sorted:
    // bones 3 and then 1 give {3, 1}. In the third case bone 4 has weight 0 and is left out, and
    // bones 9 and 2 of the second vertex add nothing new. In the last case counting stops at the
    // zero in position two, so bone 3 is not listed despite its weight of .5.
    struct Case {
        const char *what;
        std::vector<VxReal> weights; // four per vertex
        std::vector<VxUInt32> indices;
        VxInt32 maxWeights;
        std::vector<VxUInt8> used;
    };
    const std::vector<Case> cases = {
        {"all in the first position",
         {1, 0, 0, 0, 1, 0, 0, 0},
         {packIndices(3), packIndices(1)},
         1,
         {3, 1}},
        {"one vertex with four weights",
         {1, 0, 0, 0, .25f, .25f, .25f, .25f},
         {packIndices(0), packIndices(5, 6, 7, 8)},
         4,
         {0, 5, 6, 7, 8}},
        {"zero weights name no bones",
         {.5f, .5f, 0, 0, 1, 0, 0, 0},
         {packIndices(2, 9, 4), packIndices(9, 2)},
         2,
         {2, 9}},
        {"a gap stops the count", {.5f, 0, .5f, 0}, {packIndices(1, 2, 3)}, 1, {1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const VxInt32 n = VxInt32(c.indices.size());
        std::vector<VxMatrix> matrices = numberedMatrices(10);
        VpSkin *skin = VpSkinCreate(n, 10, c.weights.data(), c.indices.data(), matrices.data());
        ASSERT_NE(skin, nullptr);
        EXPECT_EQ(skin->maxNumWeightsForVertex, c.maxWeights);
        // Must stop the test on a mismatch, since the next line reads numBoneIds bytes from the
        // list.
        ASSERT_EQ(skin->numBoneIds, VxInt32(c.used.size()));
        EXPECT_EQ(std::vector<VxUInt8>(skin->boneIds, skin->boneIds + skin->numBoneIds), c.used);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(skin->skinToBoneMatrices) % 16, 0u);
        EXPECT_EQ(std::memcmp(skin->skinToBoneMatrices, matrices.data(), 10 * 64), 0);
        EXPECT_EQ(std::memcmp(skin->vertexBoneIndices, c.indices.data(), size_t(n) * 4), 0);
        EXPECT_EQ(std::memcmp(skin->vertexBoneWeights, c.weights.data(), size_t(n) * 16), 0);
        VpSkinDestroy(skin);
    }
}

// Many used bones beside few matrices: the list gets room of its own and
// does not share bytes with the matrices.
TEST_F(Skin, UsedBoneListHasRoomBesideTheMatrices)
{
    std::vector<VxReal> weights;
    std::vector<VxUInt32> indices;
    // Each vertex names four new bones, the last one 28 to 31, so all 32 bones are used and the
    // list reaches its full length.
    for (VxUInt8 v = 0; v < 8; v++) {
        weights.insert(weights.end(), {.25f, .25f, .25f, .25f});
        indices.push_back(packIndices(VxUInt8(4 * v), VxUInt8(4 * v + 1), VxUInt8(4 * v + 2),
                                      VxUInt8(4 * v + 3)));
    }
    std::vector<VxMatrix> matrices = numberedMatrices(32);
    VpSkin *skin = VpSkinCreate(8, 32, weights.data(), indices.data(), matrices.data());
    ASSERT_NE(skin, nullptr);
    ASSERT_EQ(skin->numBoneIds, 32);
    for (VxInt32 b = 0; b < 32; b++) {
        EXPECT_EQ(skin->boneIds[b], b);
    }
    EXPECT_EQ(std::memcmp(skin->skinToBoneMatrices, matrices.data(), 32 * 64), 0);
    VpSkinDestroy(skin);
}

TEST_F(Skin, CreationWithoutWeightsOrIndicesReadsNothing)
{
    VpSkin *skin = VpSkinCreate(4, 2, nullptr, nullptr, nullptr);
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->numBoneIds, 0);
    // The maximum is 1 even when no vertex has a weight.
    EXPECT_EQ(skin->maxNumWeightsForVertex, 1);
    // The last of 4 * 4 weights: the array is there and zeroed even though none were supplied.
    EXPECT_EQ(skin->vertexBoneWeights[15], 0.0f);
    VpSkinDestroy(skin);
}

TEST_F(Skin, CreationFailsCleanlyWhenMemoryRunsOut)
{
    const VxReal weights[4] = {1, 0, 0, 0};
    const VxUInt32 indices[1] = {0};
    long live = MemoryCounter::live();
    // The first allocation inside the create call fails. The switch goes back to -1 before
    // anything else can allocate.
    MemoryCounter::failAfter = 0;
    EXPECT_EQ(VpSkinCreate(1, 1, weights, indices, nullptr), nullptr);
    MemoryCounter::failAfter = -1;
    EXPECT_EQ(MemoryCounter::live(), live);
    // Removes the error that the failure posted so that later checks do not find it.
    takeError();
}

// With the free lists bypassed a skin record is an allocation of its own:
// nothing of a destroyed skin stays behind, not even a block of the list.
class SkinWithoutFreeLists : public Skin {
protected:
    VxUInt32 initFlags() override { return vxENGINEINITFREELISTS_BYPASS; }
};

TEST_F(SkinWithoutFreeLists, DestroyedSkinsLeaveNoBlockBehind)
{
    const VxReal weights[4] = {1, 0, 0, 0};
    const VxUInt32 indices[1] = {0};
    const long live = MemoryCounter::live();
    VpSkin *a = VpSkinCreate(1, 1, weights, indices, nullptr);
    ASSERT_NE(a, nullptr);
    VpSkin *b = VpSkinCreate(1, 1, weights, indices, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(MemoryCounter::live(), live + 4) << "each skin is its record and its data";
    VpSkinDestroy(a);
    VpSkinDestroy(b);
    // Purged before counting, so that blocks kept back by a free list would not be mistaken for a
    // leak.
    VxFreeListPurgeAll();
    EXPECT_EQ(MemoryCounter::live(), live);
}

// Setting a skin packs each weight's matrix address into its low ten bits
// and counts the vertices by weights used.
TEST_F(Skin, SettingOnAGeometryPreparesTheWeightsOnce)
{
    VpGeometry *geometry = VpGeometryCreate(3, 0, 0);
    const std::vector<VxReal> weights = {1, 0, 0, 0, .5f, .5f, 0, 0, .25f, .25f, .25f, .25f};
    const std::vector<VxUInt32> indices = {packIndices(2, 7), packIndices(0, 3),
                                           packIndices(1, 2, 3, 4)};
    VpSkin *skin = VpSkinCreate(3, 5, weights.data(), indices.data(), nullptr);
    ASSERT_NE(skin, nullptr);
    // The arguments are a bone limit of 4, 5 bones, 1 mesh and 1 run. This comes before the skin
    // is set on the geometry, because the packed addresses are taken from the remap table filled
    // next.
    ASSERT_EQ(VpSkinSplitDataCreate(skin, 4, 5, 1, 1), skin);
    const VxUInt8 remap[5] = {10, 11, 12, 13, 14};
    std::memcpy(skin->boneData.matrixRemapIndices, remap, 5);
    EXPECT_TRUE(VpSkinIsSplit(skin));

    VpSkinSetOnGeometry(geometry, skin);
    // The second call must change nothing: packing again could alter the weights, and counting
    // again would double the vertex counts checked below.
    VpSkinSetOnGeometry(geometry, skin);
    EXPECT_EQ(VpSkinOfGeometry(geometry), skin);
    const VxReal *w = VpSkinGetVertexBoneWeights(skin);
    // A slot is the vertex number times four plus the position, so slot 5 is the second weight of
    // vertex 1.
    struct Expect {
        int slot;
        VxReal weight;
        VxUInt32 low; // (remap + 1) << 2, or 0 for an unused weight
    };
    // Slot 0 belongs to bone 2, which the table maps to 12, so its low bits hold 13 << 2 = 52.
    // Slot 11 belongs to bone 4, mapped to 14, and holds 15 << 2 = 60.
    const std::vector<Expect> expected = {
        {0, 1, 13 << 2}, {1, 0, 0},          {4, .5f, 11 << 2},   {5, .5f, 14 << 2},
        {6, 0, 0},       {8, .25f, 12 << 2}, {11, .25f, 15 << 2},
    };
    for (const Expect &e : expected) {
        SCOPED_TRACE(e.slot);
        const VxUInt32 bits = bitsOf(w[e.slot]);
        EXPECT_EQ(bits & 0x3FF, e.low);
        // The upper 22 bits must still be those of the weight: 1.0 is 0x3F800000 and becomes
        // 0x3F800034 in slot 0. An unused weight stays entirely 0, so its low bits name no matrix.
        EXPECT_EQ(bits & ~0x3FFu, e.low == 0 ? 0u : bitsOf(e.weight) & ~0x3FFu);
    }
    // Entry n - 1 counts the vertices with n weights: here one vertex has one, one has two, none
    // has three and one has four.
    EXPECT_EQ(skin->vertexCounts[0], 1);
    EXPECT_EQ(skin->vertexCounts[1], 1);
    EXPECT_EQ(skin->vertexCounts[2], 0);
    EXPECT_EQ(skin->vertexCounts[3], 1);
    VpGeometryDestroy(geometry);
}

// Writes a skinned geometry's extension chunk and reads it onto a fresh
// geometry of the same vertex count.
struct SkinRoundTrip {
    std::vector<VxUInt8> bytes;
    VpGeometry *back;
};

// Returns a geometry the caller must destroy, or null when the read fails. On failure the geometry
// is destroyed here, so callers can compare live allocations straight away. A non-null result does
// not prove that a skin was attached; callers check that themselves.
VpGeometry *readSkinChunk(std::vector<VxUInt8> bytes, VxInt32 numVertices)
{
    VpGeometry *geometry = VpGeometryCreate(numVertices, 0, 0);
    VxStream *s = openBytes(bytes);
    const bool ok = VxPluginRegistryReadExtensionChunk(&geometryTKList, s, geometry) != nullptr;
    VxStreamClose(s, nullptr);
    if (!ok) {
        VpGeometryDestroy(geometry);
        return nullptr;
    }
    return geometry;
}

TEST_F(Skin, RoundTripsThroughTheGeometryExtension)
{
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "whole");
        VpGeometry *geometry = VpGeometryCreate(2, 0, 0);
        const std::vector<VxReal> weights = {.75f, .25f, 0, 0, 1, 0, 0, 0};
        const std::vector<VxUInt32> indices = {packIndices(1, 2), packIndices(2)};
        std::vector<VxMatrix> matrices = numberedMatrices(3);
        VpSkin *skin = VpSkinCreate(2, 3, weights.data(), indices.data(), matrices.data());
        ASSERT_NE(skin, nullptr);
        if (split) {
            ASSERT_NE(VpSkinSplitDataCreate(skin, 2, 3, 2, 3), nullptr);
            // The remap table, mesh entries and runs are written as one stretch: 3 bones, then 2
            // meshes and 3 runs of 2 bytes each, 13 bytes in all. The formula gives 0, 1, 2, 0 and
            // so on, so the remap values stay below the bone count. It has to be filled before the
            // skin is set, which reads it.
            for (VxInt32 i = 0; i < 3 + 4 + 6; i++) {
                skin->boneData.matrixRemapIndices[i] = VxUInt8(i * 7 % 3);
            }
        }
        VpSkinSetOnGeometry(geometry, skin);
        std::vector<VxUInt8> bytes = written([&](VxStream *s) {
            ASSERT_NE(VxPluginRegistryWriteExtensionChunk(&geometryTKList, s, geometry), nullptr);
        });
        // Header word, 2 used bones, 2 vertices of 4 index and 16 weight bytes, 3 matrices, then
        // three split counts. That makes 250 bytes; a split skin adds its 13 table bytes for 263.
        // The total checked next also has two chunk headers of 12 bytes.
        const VxInt32 size = 4 + 2 + 2 * 20 + 3 * 64 + (split ? 12 + 3 + 4 + 6 : 12);
        ASSERT_EQ(bytes.size(), size_t(12 + 12 + size));
        // The header word: bones, used bones, maximum weights.
        EXPECT_EQ(bytes[24], 3);
        EXPECT_EQ(bytes[25], 2);
        EXPECT_EQ(bytes[26], 2);

        VpGeometry *back = readSkinChunk(bytes, 2);
        ASSERT_NE(back, nullptr);
        const VpSkin *got = VpSkinOfGeometry(back);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->numBones, 3);
        EXPECT_EQ(got->maxNumWeightsForVertex, 2);
        EXPECT_EQ(std::vector<VxUInt8>(got->boneIds, got->boneIds + 2),
                  (std::vector<VxUInt8>{1, 2}));
        EXPECT_EQ(std::memcmp(got->skinToBoneMatrices, matrices.data(), 3 * 64), 0);
        EXPECT_EQ(std::memcmp(got->vertexBoneIndices, indices.data(), 8), 0);
        // Written prepared; preparing again changes nothing.
        EXPECT_EQ(std::memcmp(got->vertexBoneWeights, skin->vertexBoneWeights, 32), 0);
        // A whole skin is written with its split counts too, so it must not come back as split.
        EXPECT_EQ(VpSkinIsSplit(got), split);
        if (split) {
            EXPECT_EQ(got->boneData.boneLimit, 2);
            EXPECT_EQ(got->boneData.numRLE, 3);
            EXPECT_EQ(std::memcmp(got->boneData.matrixRemapIndices,
                                  skin->boneData.matrixRemapIndices, 13),
                      0);
        }
        VpGeometryDestroy(back);
        VpGeometryDestroy(geometry);
    }
}

// The older layout: no maximum weights in the header, no used bones, a
// skipped word before each matrix and no split data; written back newer.
TEST_F(Skin, ReadsTheOlderLayoutAndWritesTheNewer)
{
    Bytes payload;
    payload.u32(2); // two bones, nothing else in the header
    payload.u32(packIndices(1, 0)).u32(packIndices(0, 1));
    payload.f32(1).f32(0).f32(0).f32(0).f32(.5f).f32(.5f).f32(0).f32(0);
    for (int b = 0; b < 2; b++) {
        // A value that would show up in the matrix comparison if the word were not skipped.
        payload.u32(0xDEADBEEF);
        for (int k = 0; k < 16; k++) {
            payload.f32(VxReal(b * 100 + k));
        }
    }
    Bytes chunk;
    // The outer size covers the inner chunk's own 12-byte header as well as the payload.
    chunk.header(vxID_EXTENSION, payload.size() + 12).header(0x116, payload.size()).append(payload);
    VpGeometry *geometry = readSkinChunk(chunk.data, 2);
    ASSERT_NE(geometry, nullptr);
    const VpSkin *skin = VpSkinOfGeometry(geometry);
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->maxNumWeightsForVertex, 2);
    ASSERT_EQ(skin->numBoneIds, 2);
    // Vertex 0 gives its full weight to bone 1, so 1 is met first; bone 0 follows only with vertex
    // 1, whose two halves also make the maximum 2.
    EXPECT_EQ(skin->boneIds[0], 1);
    EXPECT_EQ(skin->boneIds[1], 0);
    std::vector<VxMatrix> matrices = numberedMatrices(2);
    EXPECT_EQ(std::memcmp(skin->skinToBoneMatrices, matrices.data(), 128), 0);

    std::vector<VxUInt8> bytes = written(
        [&](VxStream *s) { VxPluginRegistryWriteExtensionChunk(&geometryTKList, s, geometry); });
    // The two skipped words are gone, while 2 used bone bytes and 12 bytes of split counts have
    // been added.
    ASSERT_EQ(bytes.size(), size_t(24 + 4 + 2 + 40 + 128 + 12));
    EXPECT_EQ(bytes[26], 2); // maximum weights now in the header
    VpGeometryDestroy(geometry);
}

// Short and lying payloads fail the read and leave nothing behind.
TEST_F(Skin, BadPayloadsFailTheRead)
{
    // A good one-vertex, one-bone skin in the newer layout.
    Bytes good;
    // The header says one bone, one used bone and a maximum of one weight. Then come the used
    // bone, one vertex, a zero matrix and, on the next line, three zero split counts.
    good.u32(1 | 1 << 8 | 1 << 16).raw({0}).u32(0).f32(1).f32(0).f32(0).f32(0).fill(64, 0);
    good.u32(0).u32(0).u32(0);
    struct Bad {
        const char *what;
        Bytes payload;
    };
    Bytes splitCounts = good;
    // Cuts off the three split counts so that each bad payload can append its own bone limit, mesh
    // count and run count.
    splitCounts.data.resize(splitCounts.data.size() - 12);
    Bytes hugeMeshes = splitCounts;
    // Two bytes for each mesh comes to 0xFFFFFFFE, more than a signed 32-bit size can hold.
    hugeMeshes.u32(1).u32(0x7FFFFFFF).u32(0);
    Bytes negativeRuns = splitCounts;
    // The run count reads as -1. One bone, one mesh and -1 runs add up to 1 + 2 - 2 = 1 byte, a
    // size that looks harmless, so checking the sum alone would not catch it.
    negativeRuns.u32(1).u32(1).u32(0xFFFFFFFFu).fill(8, 0);
    Bytes shortTables = splitCounts;
    // One bone, one mesh and one run need 1 + 2 + 2 = 5 bytes, and only 4 follow.
    shortTables.u32(1).u32(1).u32(1).fill(4, 0);
    // Older layout whose vertex names a second bone of a one-bone skin.
    Bytes strayBone;
    // The second weight is .5, so bone 5 really is used although the skin has one bone. The 68
    // bytes are the skipped word and the matrix.
    strayBone.u32(1).u32(packIndices(0, 5)).f32(.5f).f32(.5f).f32(0).f32(0).fill(68, 0);
    const std::vector<Bad> cases = {
        {"huge mesh count", hugeMeshes},
        {"negative run count", negativeRuns},
        {"split tables cut short", shortTables},
        {"bone outside the skin", strayBone},
    };
    for (const Bad &bad : cases) {
        SCOPED_TRACE(bad.what);
        Bytes chunk;
        chunk.header(vxID_EXTENSION, bad.payload.size() + 12)
            .header(0x116, bad.payload.size())
            .append(bad.payload);
        // Taken before the geometry and stream exist, so both must be gone again after the failed
        // read.
        long live = MemoryCounter::live();
        long allocationsBefore = MemoryCounter::allocations;
        EXPECT_EQ(readSkinChunk(chunk.data, 1), nullptr);
        // Keeps the number of allocations small, so a false count cannot set off a long run of
        // them before the read gives up.
        EXPECT_LE(MemoryCounter::allocations - allocationsBefore, 6);
        EXPECT_EQ(MemoryCounter::live(), live);
        takeError();
    }
    Bytes chunk;
    chunk.header(vxID_EXTENSION, good.size() + 12).header(0x116, good.size()).append(good);
    // Checks that the good chunk is read only when complete.
    everyPrefixFails<VpGeometry>(
        chunk.data,
        [](VxStream *s) -> VpGeometry * {
            VpGeometry *g = VpGeometryCreate(1, 0, 0);
            // A read that reports success but leaves no skin also counts as a failure, since a cut
            // chunk might end before the skin data.
            if (VxPluginRegistryReadExtensionChunk(&geometryTKList, s, g) == nullptr ||
                VpSkinOfGeometry(g) == nullptr) {
                VpGeometryDestroy(g);
                return nullptr;
            }
            return g;
        },
        [](VpGeometry *g) { VpGeometryDestroy(g); });
}

// Copies: a geometry's copy has no skin, an atomic's copy shares the
// hierarchy.
TEST_F(Skin, CopiesKeepHierarchiesButNotSkins)
{
    VpGeometry *geometry = VpGeometryCreate(1, 0, 0);
    VpGeometry *other = VpGeometryCreate(1, 0, 0);
    // No pointer to the skin is kept: it goes with the geometry when that is destroyed.
    VpSkinSetOnGeometry(geometry, VpSkinCreate(1, 1, nullptr, nullptr, nullptr));
    VxPluginRegistryCopyObject(&geometryTKList, other, geometry);
    EXPECT_EQ(VpSkinOfGeometry(other), nullptr);

    VpAtomic *atomic = VpAtomicCreate();
    // Works only because the pointer is stored and copied but never followed.
    auto *hierarchy = reinterpret_cast<VpHierarchy *>(geometry); // any address will do
    EXPECT_EQ(VpSkinAtomicGetHierarchy(atomic), nullptr);
    VpSkinSetAtomicHierarchy(atomic, hierarchy);
    VpAtomic *clone = VpAtomicClone(atomic);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(VpSkinAtomicGetHierarchy(clone), hierarchy);
    VpAtomicDestroy(clone);
    VpAtomicDestroy(atomic);
    VpGeometryDestroy(other);
    VpGeometryDestroy(geometry);
}

// The type is what a pipeline of the skin plugin keeps as its plugin data;
// pipelines of other plugins, and none, answer 0.
TEST_F(Skin, AtomicTypeComesFromASkinPluginPipeline)
{
    VpAtomic *atomic = VpAtomicCreate();
    VxPipeline *pipeline = VxPipelineCreate();
    ASSERT_NE(pipeline, nullptr);
    // The first row gives the spare pipeline a matching plugin id but leaves the atomic without a
    // pipeline, so the answer 0 comes from the missing pipeline. The last row shows that plugin
    // data of 1 means nothing without the id.
    struct Case {
        const char *what;
        VxPipeline *pipeline;
        VxUInt32 pluginId, pluginData;
        VxUInt32 type;
    } cases[] = {
        {"no pipeline", nullptr, vpID_SKINPLUGIN, 1, 0},
        {"skin pipeline, generic", pipeline, vpID_SKINPLUGIN, 1, 1},
        {"skin pipeline, type 3", pipeline, vpID_SKINPLUGIN, 3, 3},
        {"another plugin's pipeline", pipeline, 0x131, 0x11002, 0},
        {"pipeline of no plugin", pipeline, 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // One pipeline is relabelled for every row, so both fields must be set before each
        // question.
        pipeline->pluginId = c.pluginId;
        pipeline->pluginData = c.pluginData;
        atomic->pipeline = c.pipeline;
        EXPECT_EQ(VxUInt32(VpSkinAtomicGetType(atomic)), c.type);
    }
    // Detached first, so that the atomic does not still point to the pipeline once it is
    // destroyed.
    atomic->pipeline = nullptr;
    VxPipelineDestroy(pipeline);
    VpAtomicDestroy(atomic);
}

TEST_F(Skin, MatrixCacheIsAlignedAndZeroed)
{
    const VxMatrix *cache = VpSkinGetMatrixCache();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(cache) % 16, 0u);
    const auto *f = reinterpret_cast<const VxReal *>(cache);
    // Room for 256 matrices of 16 values, checked to the last one.
    for (int i = 0; i < 256 * 16; i++) {
        ASSERT_EQ(f[i], 0.0f);
    }
}

// Native geometries carry the skin in a struct chunk without vertex data.
VpGeometry *nativeGeometry()
{
    VpGeometry *g = VpGeometryCreate(2, 0, 0);
    g->flags |= vpGEOMETRYNATIVE;
    return g;
}

TEST_F(Skin, NativeLayoutRoundTripsAndChecksVersionAndPlatform)
{
    VpGeometry *geometry = nativeGeometry();
    const std::vector<VxReal> weights = {.5f, .5f, 0, 0, 1, 0, 0, 0};
    const std::vector<VxUInt32> indices = {packIndices(1, 0), packIndices(1)};
    std::vector<VxMatrix> matrices = numberedMatrices(2);
    VpSkin *skin = VpSkinCreate(2, 2, weights.data(), indices.data(), matrices.data());
    ASSERT_NE(skin, nullptr);
    // Filled in by hand, because setting a skin on a native geometry does not count the vertices.
    // Vertex 1 has one weight and vertex 0 has two.
    skin->vertexCounts[0] = 1;
    skin->vertexCounts[1] = 1;
    VpSkinSetOnGeometry(geometry, skin);
    // Not prepared: the weights are as given.
    EXPECT_EQ(skin->vertexBoneWeights[0], .5f);
    std::vector<VxUInt8> bytes = written(
        [&](VxStream *s) { VxPluginRegistryWriteExtensionChunk(&geometryTKList, s, geometry); });
    // Two matrices and two used bone bytes besides the fixed fields: 128 + 2 + 36 = 166. There is
    // no room for indices or weights, which is why the skin read back has none.
    const VxUInt32 length = 2 * 64 + 2 + 12 + 24;
    ASSERT_EQ(bytes.size(), size_t(24 + 12 + length));
    Bytes head;
    // The platform word, 4 here, and then the header word: 2 bones, 2 used bones, at most 2
    // weights.
    head.header(1, length).u32(4).u32(2 | 2 << 8 | 2 << 16);
    EXPECT_TRUE(std::equal(head.data.begin(), head.data.end(), bytes.begin() + 24));

    // Unlike readSkinChunk, this also fails when the read succeeds without attaching a skin, and
    // it reads onto a native geometry so that the native layout is expected.
    auto readNative = [](std::vector<VxUInt8> chunk) -> VpGeometry * {
        VpGeometry *g = nativeGeometry();
        VxStream *s = openBytes(chunk);
        const bool ok = VxPluginRegistryReadExtensionChunk(&geometryTKList, s, g) != nullptr &&
                        VpSkinOfGeometry(g) != nullptr;
        VxStreamClose(s, nullptr);
        if (!ok) {
            VpGeometryDestroy(g);
            return nullptr;
        }
        return g;
    };
    VpGeometry *back = readNative(bytes);
    ASSERT_NE(back, nullptr);
    const VpSkin *got = VpSkinOfGeometry(back);
    EXPECT_EQ(got->numBoneIds, 2);
    EXPECT_EQ(got->boneIds[0], 1);
    EXPECT_EQ(got->maxNumWeightsForVertex, 2);
    EXPECT_EQ(got->vertexCounts[1], 1);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(got->skinToBoneMatrices) % 16, 0u);
    EXPECT_EQ(std::memcmp(got->skinToBoneMatrices, matrices.data(), 128), 0);
    EXPECT_EQ(VpSkinGetVertexBoneWeights(got), nullptr);
    VpGeometryDestroy(back);

    // Offsets count from the start of the chunk. Two outer headers take 24 bytes, so 32 is the
    // stamp, the third word of the struct header, and 36 is the platform word right after it.
    struct Bad {
        const char *what;
        size_t at; // byte to change
        std::vector<VxUInt8> with;
        VxInt32 error; // 0: no error posted
    };
    // An older version in a well-formed stamp, so the version check is what refuses it. Its bytes
    // are listed lowest first, as they lie in the stream.
    const VxUInt32 oldStamp = _vxChunkStampEncode(0x30000, 0xFFFF);
    const std::vector<Bad> cases = {
        {"older version",
         32,
         {VxUInt8(oldStamp), VxUInt8(oldStamp >> 8), VxUInt8(oldStamp >> 16),
          VxUInt8(oldStamp >> 24)},
         vpSKIN_E_VERSION},
        {"another platform", 36, {2, 0, 0, 0}, 0},
    };
    for (const Bad &bad : cases) {
        SCOPED_TRACE(bad.what);
        // Each case damages a fresh copy, so exactly one field is wrong at a time.
        std::vector<VxUInt8> changed = bytes;
        std::copy(bad.with.begin(), bad.with.end(), changed.begin() + long(bad.at));
        long live = MemoryCounter::live();
        EXPECT_EQ(readNative(changed), nullptr);
        EXPECT_EQ(MemoryCounter::live(), live);
        VxError e = takeError();
        // Both cases return null, but only the old version posts an error; data for another
        // platform is turned down silently.
        if (bad.error != 0) {
            EXPECT_EQ(e.code, bad.error);
        } else {
            EXPECT_TRUE(noError(e));
        }
    }
    VpGeometryDestroy(geometry);
}

// Older files kept the skin with the atomic; it goes onto the geometry
// unless that already has one.
TEST_F(Skin, ReadsTheSkinOnceStoredWithTheAtomic)
{
    Bytes payload;
    payload.u32(2).u32(0);
    payload.u32(packIndices(1, 0)).u32(packIndices(1));
    payload.f32(.5f).f32(.5f).f32(0).f32(0).f32(1).f32(0).f32(0).f32(0);
    for (int b = 0; b < 2; b++) {
        // This layout skips 12 bytes before each matrix, not 4; the filler would spoil the matrix
        // comparison if any of it were read.
        payload.fill(12, 0xEE);
        for (int k = 0; k < 16; k++) {
            payload.f32(VxReal(b * 100 + k));
        }
    }
    Bytes chunk;
    chunk.header(vxID_EXTENSION, payload.size() + 12).header(0x116, payload.size()).append(payload);
    for (bool alreadySkinned : {false, true}) {
        SCOPED_TRACE(alreadySkinned ? "already skinned" : "bare");
        VpGeometry *geometry = VpGeometryCreate(2, 0, 0);
        VpSkin *existing = nullptr;
        if (alreadySkinned) {
            // One bone against the two in the stream, so the skins differ in content as well as
            // address.
            existing = VpSkinCreate(2, 1, nullptr, nullptr, nullptr);
            VpSkinSetOnGeometry(geometry, existing);
        }
        VpAtomic *atomic = VpAtomicCreate();
        // The geometry must be attached before the read, since that is where the skin from the
        // atomic's chunk ends up.
        VpAtomicSetGeometry(atomic, geometry, 0);
        VxStream *s = openBytes(chunk.data);
        // Succeeds in both rounds: a geometry that already has a skin keeps it, and the stored one
        // does not count as an error.
        EXPECT_NE(VxPluginRegistryReadExtensionChunk(&atomicTKList, s, atomic), nullptr);
        VxStreamClose(s, nullptr);
        const VpSkin *skin = VpSkinOfGeometry(geometry);
        ASSERT_NE(skin, nullptr);
        if (alreadySkinned) {
            EXPECT_EQ(skin, existing);
        } else {
            EXPECT_EQ(skin->numBones, 2);
            EXPECT_EQ(skin->maxNumWeightsForVertex, 2);
            ASSERT_EQ(skin->numBoneIds, 2);
            EXPECT_EQ(skin->boneIds[0], 1);
            EXPECT_EQ(skin->boneIds[1], 0);
            std::vector<VxMatrix> matrices = numberedMatrices(2);
            EXPECT_EQ(std::memcmp(skin->skinToBoneMatrices, matrices.data(), 128), 0);
            // Vertex 0 has two weights of .5 and is the one counted here. A count shows that the
            // skin went through the same preparation as one set by hand.
            EXPECT_EQ(skin->vertexCounts[1], 1); // prepared
        }
        VpAtomicDestroy(atomic);
        VpGeometryDestroy(geometry);
    }
}

} // namespace
