/*
 * Tests patch meshes from creation through drawing, sharing, level of detail and streaming. Most
 * tests start from one sample mesh whose values follow from their point numbers, so expected
 * indices, offsets and bytes can be computed. The mesh and its drawing geometry hold references to
 * each other, and atomics add their own, which is why reference counts are checked at each step.
 * The streaming tests write that sample, read it back, then cut it short or damage single words to
 * see the reader refuse it. Level-of-detail parameters and the current camera are global, so they
 * are restored or cleared after use.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chunkbytes.h"
#include "vpmesh.h"
#include "vppatch.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "worldtestsupport.h"

using namespace vxtest;

namespace {

// Attaches the patch plugin for each test and cleans up the camera that a test may have made.
class Patch : public WorldTest {
protected:
    void registerWorldPlugins() override { ASSERT_TRUE(VpPatchPluginAttach()); }

    void TearDown() override
    {
        // The global pointer is cleared before the camera it refers to goes away. The frame is
        // fetched first, because the camera cannot be asked for it once destroyed. The base class
        // comes last, so its own checks run after this clean-up.
        ourGlobals.currentCamera = nullptr;
        if (camera != nullptr) {
            VxFrame *frame = VxCameraGetFrame(camera);
            VxCameraDestroy(camera);
            VxFrameDestroy(frame);
        }
        WorldTest::TearDown();
    }

    // Two quad patches of material 0 and one triangular patch of material
    // 1 over 20 control points: quad q uses points q .. q + 15, the
    // triangle points 10 .. 19. Positions, normals, prelit colours and one
    // texture-coordinate set, each value telling its point.
    static VpPatchMesh *sampleMesh()
    {
        // The number of texture-coordinate sets is packed into the flags above the shift, here 1.
        const VxUInt32 flags = vpPATCHMESHPOSITIONS | vpPATCHMESHNORMALS | vpPATCHMESHPRELIGHTS |
                               vpPATCHMESHTEXTURED | (1u << vpPATCHMESHTEXCOORDSETSSHIFT);
        VpPatchMesh *mesh = VpPatchMeshCreate(2, 1, 20, flags);
        if (mesh == nullptr) {
            return nullptr;
        }
        for (VxInt32 i = 0; i < 20; i++) {
            mesh->positions[i] = {VxReal(i % 4), VxReal(i / 4), VxReal(i) * 0.5f};
            mesh->normals[i] = {0, 0, 1};
            mesh->preLightColors[i] = {VxUInt8(i), 2, 3, 255};
            mesh->texCoords[0][i] = {VxReal(i) / 20, 1};
        }
        for (VxInt32 q = 0; q < 2; q++) {
            VpQuadPatch p;
            for (VxInt32 k = 0; k < 16; k++) {
                // The two quads overlap: quad 0 uses points 0 to 15 and quad 1 uses 1 to 16, so a
                // mix-up between them shows in the indices.
                p.cpIndices[k] = q + k;
            }
            p.matIndex = 0;
            VpPatchMeshSetQuadPatch(mesh, q, &p);
        }
        VpTriPatch t;
        for (VxInt32 k = 0; k < 10; k++) {
            t.cpIndices[k] = 10 + k;
        }
        t.matIndex = 1;
        VpPatchMeshSetTriPatch(mesh, 0, &t);
        for (VxInt32 m = 0; m < 2; m++) {
            VpMaterial *material = VpMaterialCreate();
            VpMaterialListAppend(&mesh->matList, material);
            // The list keeps its own reference, so dropping the creator's leaves the material
            // alive with the mesh.
            VpMaterialDestroy(material);
        }
        return mesh;
    }

    // A current camera at the origin looking down +z.
    void cameraAtOrigin()
    {
        // Kept in the fixture's field so that TearDown destroys both the camera and its frame.
        camera = VxCameraCreate();
        _vxObjectHasFrameSetFrame(camera, VxFrameCreate());
        ourGlobals.currentCamera = camera;
    }

    VxCamera *camera = nullptr;
};

std::vector<VxUInt16> meshIndices(const VpMesh &mesh)
{
    return std::vector<VxUInt16>(mesh.indices, mesh.indices + mesh.indexCount);
}

// Checks the index block built from the sample: one mesh per material and 16 indices for every
// patch, so 3 * 16 = 48 in total. Material 0 gets the 32 quad indices in patch order.
void expectSampleIndexBlock(const VpMeshHeader *header, const VpMaterialList &materials)
{
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->meshCount, 2);
    EXPECT_EQ(header->totalIndexCount, 48u);
    const VpMesh *meshes = VpMeshHeaderGetMeshes(const_cast<VpMeshHeader *>(header));
    std::vector<VxUInt16> quads, tri;
    for (VxUInt16 q = 0; q < 2; q++) {
        for (VxUInt16 k = 0; k < 16; k++) {
            quads.push_back(VxUInt16(q + k));
        }
    }
    for (VxUInt16 k = 0; k < 16; k++) {
        // A triangular patch has only 10 points, so its last 6 indices are padded with 0 to fill
        // the same 16 slots.
        tri.push_back(k < 10 ? VxUInt16(10 + k) : 0);
    }
    EXPECT_EQ(meshIndices(meshes[0]), quads);
    EXPECT_EQ(meshIndices(meshes[1]), tri);
    EXPECT_EQ(meshes[0].material, materials.materials[0]);
    EXPECT_EQ(meshes[1].material, materials.materials[1]);
}

TEST_F(Patch, DrawingGeometryHoldsTheIndexBlockAndTheControlPoints)
{
    VpPatchMesh *mesh = sampleMesh();
    ASSERT_NE(mesh, nullptr);
    VpGeometry *g = _vpPatchMeshGetGeometry(mesh);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(mesh->refCount, 2); // the creator's and the drawing geometry's
    // The link can be followed both ways: from the mesh to its geometry and from the geometry back
    // to the mesh.
    EXPECT_EQ(VpPatchGeometryGetMesh(g), mesh);
    EXPECT_EQ(g->numVertices, 20);
    // The patches are drawn from the index block alone, so the geometry has no triangles of its
    // own.
    EXPECT_EQ(g->numTriangles, 0);
    EXPECT_EQ(g->flags & 0x7F, 0x1Fu);
    EXPECT_EQ(g->numTexCoordSets, 1);
    expectSampleIndexBlock(g->mesh, mesh->matList);
    EXPECT_EQ(g->matList.numMaterials, 2);
    EXPECT_EQ(std::memcmp(g->morphTarget[0].verts, mesh->positions, 20 * sizeof(VxV3d)), 0);
    EXPECT_EQ(std::memcmp(g->preLitLum, mesh->preLightColors, 20 * sizeof(VxRGBA)), 0);
    EXPECT_EQ(std::memcmp(g->texCoords[0], mesh->texCoords[0], 20 * sizeof(VxTexCoords)), 0);
    EXPECT_GT(g->morphTarget[0].boundingSphere.radius, 0);

    // Unlocking with nothing locked rebuilds nothing; locking the patches
    // makes a new block; positions are copied again.
    const VxUInt16 serial = g->mesh->serialNumber;
    VpPatchMeshUnlock(mesh);
    EXPECT_EQ(g->mesh->serialNumber, serial);
    mesh->positions[5].z = 40;
    VpPatchMeshLock(mesh, vpPATCHMESHLOCKPOSITIONS);
    // Point 5 began at z = 5 * 0.5 = 2.5. The edit and the lock leave the geometry's copy alone;
    // the new value arrives on unlock.
    EXPECT_EQ(g->morphTarget[0].verts[5].z, 2.5f);
    VpPatchMeshUnlock(mesh);
    EXPECT_EQ(g->morphTarget[0].verts[5].z, 40.0f);
    EXPECT_EQ(g->mesh->serialNumber, serial);
    VpPatchMeshLock(mesh, vpPATCHMESHLOCKPATCHES);
    VpPatchMeshUnlock(mesh);
    EXPECT_NE(g->mesh->serialNumber, serial);
    expectSampleIndexBlock(g->mesh, mesh->matList);
    // Unlocking clears the lock bits, so a later unlock has nothing to redo.
    EXPECT_EQ(mesh->lockFlags, 0);

    // The last outside reference gone, the geometry lets the mesh go.
    VpPatchMeshDestroy(mesh);
}

TEST_F(Patch, AtomicsShareTheMeshByReference)
{
    VpPatchMesh *mesh = sampleMesh();
    ASSERT_NE(mesh, nullptr);
    VpAtomic *atomic = VpAtomicCreate();
    ASSERT_EQ(VpPatchAtomicSetMesh(atomic, mesh), atomic);
    // One reference each for the creator, the drawing geometry and the atomic.
    EXPECT_EQ(mesh->refCount, 3);
    EXPECT_EQ(atomic->geometry, mesh->geometry);
    // Setting the mesh the atomic already has must not leak or drop a reference, so the count
    // stays at 3.
    EXPECT_EQ(VpPatchAtomicSetMesh(atomic, mesh), atomic);
    EXPECT_EQ(mesh->refCount, 3);

    VpAtomic *copy = VpAtomicClone(atomic);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(VpPatchAtomicGetMesh(copy), mesh);
    EXPECT_EQ(mesh->refCount, 4);
    VpAtomicDestroy(copy);
    EXPECT_EQ(mesh->refCount, 3);

    // Only the creator's reference goes. The geometry and the atomic still hold the mesh, so
    // reading the count afterwards is valid.
    VpPatchMeshDestroy(mesh);
    EXPECT_EQ(mesh->refCount, 2);
    // Destroying the atomic frees the mesh and its geometry (the fixture
    // checks nothing is left).
    VpAtomicDestroy(atomic);
}

// One check of the default level: the range in force, the atomic's depth and the level expected.
struct LodCase {
    VpPatchLODRange range;
    VxReal depth;
    VxInt32 level;
};

TEST_F(Patch, DefaultLevelFollowsDepthBetweenTheRanges)
{
    VpPatchLODRange range;
    VpPatchGetLODParameters(&range);
    EXPECT_EQ(range.minLod, 4u);
    EXPECT_EQ(range.maxLod, 12u);
    EXPECT_EQ(range.minRange, 4.0f);
    EXPECT_EQ(range.maxRange, 200.0f);

    cameraAtOrigin();
    // A copy of the global parameters, put back at the end because the loop overwrites them.
    const VpPatchLODRange defaults = range;
    const VpPatchLODRange flat = {4, 12, 50, 50};
    // The level falls in a straight line from maxLod at minRange to minLod at maxRange and is held
    // at the ends. Depth 102 is (102 - 4) / 196 = 0.5 of the way, so 12 - 0.5 * 8 = 8. A depth
    // behind the camera gives the finest level. When both ranges are 50 there is no slope: below
    // 50 gives 12, and 50 or more gives 4.
    const std::vector<LodCase> cases = {
        {defaults, 300, 4}, {defaults, 2, 12}, {defaults, 102, 8},
        {defaults, 200, 4}, {defaults, 4, 12}, {defaults, -9, 12},
        {flat, 49, 12},     {flat, 50, 4},     {flat, 51, 4},
    };
    VxFrame *frame = VxFrameCreate();
    VpAtomic *atomic = VpAtomicCreate();
    VpAtomicSetFrame(atomic, frame);
    for (const LodCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "range " << c.range.minRange << " depth " << c.depth);
        VpPatchSetLODParameters(&c.range);
        // The sideways offsets separate depth from distance: at depth 2 the atomic is about 7.9
        // away, beyond the near range of 4, yet level 12 is expected.
        const VxV3d at = {7, -3, c.depth};
        // Replaces the previous translation, so depths do not add up from case to case.
        VxFrameTranslate(frame, &at, vxCOMBINEREPLACE);
        EXPECT_EQ(VpPatchAtomicGetLOD(atomic), c.level);
    }

    // A callback of the atomic's own, with its data; null restores the
    // default.
    int data = 0;
    VpPatchAtomicSetLODCallback(
        atomic, [](VpAtomic *, void *d) { return VxInt32(*static_cast<int *>(d)) + 1; }, &data);
    // The callback returns its data plus one, so 0 + 1 = 1 shows that both the function and the
    // pointer are used.
    EXPECT_EQ(VpPatchAtomicGetLOD(atomic), 1);
    VpPatchLODCallBack callback = nullptr;
    void *user = nullptr;
    VpPatchAtomicGetLODCallback(atomic, &callback, &user);
    EXPECT_EQ(user, &data);
    // Either output may be null when the caller does not want it.
    VpPatchAtomicGetLODCallback(atomic, nullptr, nullptr);
    VpPatchAtomicSetLODCallback(atomic, nullptr, nullptr);
    VpPatchAtomicGetLODCallback(atomic, &callback, nullptr);
    EXPECT_EQ(callback, VpPatchAtomicDefaultLODCallback);
    VpAtomicDestroy(atomic);
    VxFrameDestroy(frame);
    VpPatchSetLODParameters(&defaults);
}

// Compares two meshes by content. The counts are asserted first, since they set how many bytes the
// later comparisons read. Materials are compared by number only, because a mesh read from a stream
// has its own material objects.
void expectSameMesh(const VpPatchMesh *got, const VpPatchMesh *want)
{
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->flags, want->flags);
    ASSERT_EQ(got->numControlPoints, want->numControlPoints);
    ASSERT_EQ(got->numQuadPatches, want->numQuadPatches);
    ASSERT_EQ(got->numTriPatches, want->numTriPatches);
    ASSERT_EQ(got->numTexCoordSets, want->numTexCoordSets);
    const size_t n = size_t(want->numControlPoints);
    EXPECT_EQ(std::memcmp(got->positions, want->positions, n * sizeof(VxV3d)), 0);
    EXPECT_EQ(std::memcmp(got->normals, want->normals, n * sizeof(VxV3d)), 0);
    EXPECT_EQ(std::memcmp(got->preLightColors, want->preLightColors, n * sizeof(VxRGBA)), 0);
    EXPECT_EQ(std::memcmp(got->texCoords[0], want->texCoords[0], n * sizeof(VxTexCoords)), 0);
    EXPECT_EQ(std::memcmp(got->quadPatches, want->quadPatches,
                          size_t(want->numQuadPatches) * sizeof(VpQuadPatch)),
              0);
    EXPECT_EQ(std::memcmp(got->triPatches, want->triPatches,
                          size_t(want->numTriPatches) * sizeof(VpTriPatch)),
              0);
    EXPECT_EQ(got->matList.numMaterials, want->matList.numMaterials);
}

// Offsets in the sample's standalone chunk: its two headers, then the
// body's counts, four per-point arrays, the quads and the triangle.
constexpr size_t bodyAt = 24;
// The body starts with five 4-byte counts. Each point then takes 12 bytes of position, 12 of
// normal, 4 of colour and 8 of texture coordinates, so the quads begin at 24 + 20 + 20 * 36 = 764.
constexpr size_t quadsAt = bodyAt + 20 + 20 * (12 + 12 + 4 + 8);
// A quad takes 68 bytes, 16 indices and a material index of 4 bytes each, which puts the triangle
// at 764 + 136 = 900.
constexpr size_t triAt = quadsAt + 2 * 68;

// Overwrites one 32-bit word in the machine's byte order. The offset must leave 4 bytes before the
// end.
void putWord(std::vector<VxUInt8> &bytes, size_t at, VxUInt32 value)
{
    std::memcpy(&bytes[at], &value, 4);
}

TEST_F(Patch, MeshChunkRoundTripsAndShortOnesFail)
{
    VpPatchMesh *mesh = sampleMesh();
    ASSERT_NE(mesh, nullptr);
    std::vector<VxUInt8> bytes =
        written([&](VxStream *s) { ASSERT_EQ(VpPatchMeshStreamWrite(mesh, s), mesh); });
    // The reported size leaves out the chunk's own 12-byte header.
    ASSERT_EQ(bytes.size(), VpPatchMeshStreamGetSize(mesh) + 12);
    // The counts: flags, control points, triangular then quad patches, sets.
    Bytes head;
    head.header(vxID_PATCHMESH, VxUInt32(bytes.size() - 12))
        .header(vxID_STRUCT, VxUInt32(bytes.size() - 24))
        .u32(mesh->flags)
        .u32(20)
        .u32(1)
        .u32(2)
        .u32(1);
    // Two 12-byte headers and five counts make the 44 bytes compared here.
    EXPECT_EQ(std::vector<VxUInt8>(bytes.begin(), bytes.begin() + 44), head.data);
    // Looking at single bytes is enough, as the indices are small and stored low byte first.
    EXPECT_EQ(bytes[quadsAt + 4], 1); // quad 0's second index
    EXPECT_EQ(bytes[triAt], 10);

    VpPatchMesh *back = readBytes<VpPatchMesh *>(bytes, VpPatchMeshStreamRead);
    expectSameMesh(back, mesh);
    EXPECT_EQ(back->refCount, 1);
    if (back != nullptr) {
        VpPatchMeshDestroy(back);
    }
    VpPatchMeshDestroy(mesh);
    // Cuts the chunk at each shorter length and expects the read to fail. The last callback
    // destroys a mesh should one come back.
    everyPrefixFails<VpPatchMesh>(
        bytes, [](VxStream *s) { return VpPatchMeshStreamRead(s); },
        [](VpPatchMesh *m) { VpPatchMeshDestroy(m); });
}

// One damaged chunk: the byte offset of a word in a good chunk and the value written over it.
struct BadBody {
    const char *what;
    size_t at;
    VxUInt32 value;
};

TEST_F(Patch, ControlPointIndicesAndCountsAreCheckedWhenRead)
{
    VpPatchMesh *mesh = sampleMesh();
    ASSERT_NE(mesh, nullptr);
    const std::vector<VxUInt8> good =
        written([&](VxStream *s) { ASSERT_EQ(VpPatchMeshStreamWrite(mesh, s), mesh); });
    VpPatchMeshDestroy(mesh);
    // Valid indices are 0 to 19, so 20 is the first bad one. 0x10000 would look like 0 if it were
    // cut to 16 bits before the check. 0x40000000 quads of 68 bytes come to 0 in 32-bit
    // arithmetic, so a wrapped size would seem to fit the body.
    const std::vector<BadBody> cases = {
        {"a quad index at the count", quadsAt + 15 * 4, 20},
        {"a negative quad index", quadsAt + 68, 0xFFFFFFFF},
        {"a triangle index past the count", triAt + 9 * 4, 0x10000},
        {"negative control points", bodyAt + 4, 0xFFFFFFFF},
        {"more quads than the body holds", bodyAt + 12, 0x40000000},
        {"sets other than the flags say", bodyAt + 16, 2},
    };
    for (const BadBody &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<VxUInt8> bytes = good;
        putWord(bytes, c.at, c.value);
        // Drops any older error, so the one checked after the read belongs to this case.
        takeError();
        const long live = MemoryCounter::live();
        EXPECT_EQ(readBytes<VpPatchMesh *>(bytes, VpPatchMeshStreamRead), nullptr);
        // A refused chunk must also release whatever the reader had allocated before it noticed.
        EXPECT_EQ(MemoryCounter::live(), live);
        EXPECT_FALSE(noError(takeError()));
    }

    // A mesh chunk without its struct.
    Bytes empty;
    // The outer size of 16 covers the inner 12-byte header and its 4 bytes of data. The inner
    // chunk is well formed but has another type, so the search for a struct finds none.
    empty.header(vxID_PATCHMESH, 16).header(0x1234, 4).u32(0);
    takeError();
    EXPECT_EQ(readBytes<VpPatchMesh *>(empty.data, VpPatchMeshStreamRead), nullptr);
    EXPECT_EQ(takeError().code, vpPATCH_E_NOSTRUCT);
}

TEST_F(Patch, ClumpWithPatchGeometryReadsBackItsPatchAtomic)
{
    VpPatchMesh *mesh = sampleMesh();
    ASSERT_NE(mesh, nullptr);
    VpClump *clump = VpClumpCreate();
    VxFrame *frame = VxFrameCreate();
    VpClumpSetFrame(clump, frame);
    VpAtomic *atomic = VpAtomicCreate();
    VpAtomicSetFrame(atomic, frame);
    ASSERT_EQ(VpPatchAtomicSetMesh(atomic, mesh), atomic);
    VpClumpAddAtomic(clump, atomic);
    std::vector<VxUInt8> bytes =
        written([&](VxStream *s) { ASSERT_EQ(VpClumpStreamWrite(clump, s), clump); });
    // Skips the first 12 bytes, the clump's own header, because this reader starts at the
    // contents. The patch mesh reader above is given its header as well.
    VpClump *back = readBytes<VpClump *>(std::vector<VxUInt8>(bytes.begin() + 12, bytes.end()),
                                         VpClumpStreamRead);
    ASSERT_NE(back, nullptr);
    std::vector<VpAtomic *> atomics;
    VpClumpEachAtomic(
        back,
        [](VpAtomic *a, void *d) {
            // The lambda captures nothing, so the vector arrives through the user data pointer.
            static_cast<std::vector<VpAtomic *> *>(d)->push_back(a);
            return a;
        },
        &atomics);
    ASSERT_EQ(atomics.size(), 1u);
    VpPatchMesh *read = VpPatchAtomicGetMesh(atomics[0]);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(VpPatchGeometryGetMesh(atomics[0]->geometry), read);
    EXPECT_EQ(read->refCount, 2); // the geometry's and the atomic's
    // The geometry keeps the index block it was written with.
    expectSampleIndexBlock(atomics[0]->geometry->mesh, atomics[0]->geometry->matList);
    // Holds the mesh through the comparison; the matching destroy gives back only this reference.
    VpPatchMeshAddRef(read);
    expectSameMesh(read, mesh);
    VpPatchMeshDestroy(read);
    // The clump that was read takes its atomic, geometry and mesh with it. The original mesh still
    // has its creator's reference after its own clump goes, so that one is dropped last.
    VpClumpDestroy(back);
    VpClumpDestroy(clump);
    VpPatchMeshDestroy(mesh);
}

} // namespace
