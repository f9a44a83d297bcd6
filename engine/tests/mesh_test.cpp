/*
 * Checks how triangle lists become mesh headers and how those headers are written to a stream and
 * read back. A test fills a triangle list, the build groups it by material or hands it to the
 * installed strip method, and the resulting header is inspected or serialized. Reading and writing
 * need the same material list, because a chunk names materials by their index in it. The owner
 * passed along decides whether the chunk carries vertex indices.
 */
#include <gtest/gtest.h>

#include <vector>

#include "plcore/vxchunk.h"
#include "plcore/vxpayload.h"
#include "vpmaterial.h"
#include "vpmesh.h"
#include "vxframe.h"
#include "worldtestsupport.h"

using namespace vxtest;

namespace mesh_test {
namespace {

// Stand-in for a geometry or world: an object header and its flags word.
struct Owner {
    VxObject object;
    VxUInt32 flags;
};
// Type 8 with clear flags gives a chunk with index data; the flag 0x01000000 or type 1 leaves that
// data out, as the round trip test shows.
Owner geometryOwner() { return Owner{{8, 0, 0, 0, nullptr}, 0}; }

class Meshes : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        for (int i = 0; i < 3; i++) {
            m[i] = VpMaterialCreate();
        }
        VpMaterialListInit(&list);
    }
    void TearDown() override
    {
        VpMaterialListDeinit(&list);
        for (VpMaterial *x : m) {
            VpMaterialDestroy(x);
        }
        WorldTest::TearDown();
    }
    // A header of three triangles: two of material m[0] around one of m[1]
    // in triangle order, with m[1]'s sort keys putting it first.
    VpMeshHeader *built()
    {
        // A successful build takes over the triangle list, so it is not destroyed here. When a
        // build fails the list stays with its caller, which the strip method test relies on.
        VpTriangleList *t = _vpTriangleListCreate(3);
        _vpTriangleListAdd(t, m[0], 0, 1, 2, 1, 1, 1, 0);
        _vpTriangleListAdd(t, m[1], 3, 4, 5, 0, 0, 0, 0);
        _vpTriangleListAdd(t, m[0], 6, 7, 8, 1, 1, 1, 0);
        return _vpMeshHeaderBuild(t, 0);
    }
    VpMaterial *m[3];
    VpMaterialList list;
};

TEST_F(Meshes, ModuleTablesAndSerialNumbers)
{
    _VpMeshModuleBlock *b = _vpMeshModuleBlock();
    // The two tables are inverses for 0 and the single bits up to 0x10: flag 4 gives type 1, and
    // type 1 gives flag 4. Combined flags such as 3 have no type and give 0.
    const VxUInt8 toPrim[17] = {3, 4, 5, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 6};
    const VxUInt8 toFlags[7] = {0, 4, 8, 0, 1, 2, 0x10};
    for (int i = 0; i < 17; i++) {
        EXPECT_EQ(b->meshFlagsToPrimType[i], toPrim[i]) << i;
    }
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(b->primTypeToMeshFlags[i], toFlags[i]) << i;
    }
    // The first number is 1 because no mesh has been built since the engine started. The loop uses
    // up 3 to 65534, leaving the last 16-bit value and the wrap to be checked one by one.
    EXPECT_EQ(VpMeshNextSerialNumber(), 1);
    EXPECT_EQ(VpMeshNextSerialNumber(), 2);
    for (int i = 3; i < 65535; i++) {
        VpMeshNextSerialNumber();
    }
    EXPECT_EQ(VpMeshNextSerialNumber(), 65535);
    EXPECT_EQ(VpMeshNextSerialNumber(), 0) << "wraps";
    EXPECT_EQ(VpMeshNextSerialNumber(), 1);
}

TEST_F(Meshes, TriangleListsGrowOneEntryAtATime)
{
    VpTriangleList *t = _vpTriangleListCreate(0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->triangles, nullptr);
    EXPECT_EQ(_vpTriangleListAdd(t, m[0], 1, 2, 3, 0, 0, 0, 0), t);
    EXPECT_EQ(t->capacity, 1u);
    EXPECT_EQ(_vpTriangleListAdd(t, m[1], 4, 5, 6, 7, 8, 9, 10), t);
    EXPECT_EQ(t->capacity, 2u);
    EXPECT_EQ(t->triangles[1].material, m[1]);
    EXPECT_EQ(t->triangles[1].vertIndex[2], 6);
    EXPECT_EQ(t->triangles[1].pipelineRank, 10);

    // The list is full at two entries, so the next add has to allocate. Its failure must leave
    // count, capacity and contents usable.
    MemoryCounter::failAfter = 0;
    EXPECT_EQ(_vpTriangleListAdd(t, m[0], 1, 2, 3, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(_vpTriangleListCreate(4), nullptr);
    MemoryCounter::failAfter = -1;
    EXPECT_EQ(takeError().code, VX_E_NOMEM);
    EXPECT_EQ(t->count, 2u);
    EXPECT_EQ(t->capacity, 2u);
    _vpTriangleListDestroy(t);
}

TEST_F(Meshes, BuildingGroupsByMaterialAndEmptyListsShareOneHeader)
{
    EXPECT_EQ(_vpMeshHeaderBuild(nullptr, 0), nullptr);
    for (VxUInt32 flags : {0u, 1u}) {
        VpMeshHeader *e = _vpMeshHeaderBuild(_vpTriangleListCreate(0), flags);
        EXPECT_EQ(e, &_vpMeshStatic.emptyHeader);
        // Destroying the shared header must leave it intact: it is static storage, other empty
        // builds return the same address, and its count is read again below.
        _vpMeshHeaderDestroy(e);
        EXPECT_EQ(e->meshCount, 0);
    }
    VpMeshHeader *h = built();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->flags, vpMESHHEADERTRILIST);
    EXPECT_EQ(h->meshCount, 2);
    EXPECT_EQ(h->totalIndexCount, 9u);
    // Both m[0] triangles merge into one mesh although m[1] lay between them. The meshes share one
    // index array: 3, 4, 5 for m[1], then 0, 1, 2, 6, 7, 8 for m[0], so the second mesh starts at
    // offset 3 and its fourth index is 6.
    VpMesh *mesh = VpMeshHeaderGetMeshes(h);
    EXPECT_EQ(mesh[0].material, m[1]);
    EXPECT_EQ(mesh[0].indexCount, 3u);
    EXPECT_EQ(mesh[1].material, m[0]);
    ASSERT_EQ(mesh[1].indexCount, 6u);
    EXPECT_EQ(mesh[1].indices, mesh[0].indices + 3);
    EXPECT_EQ(mesh[1].indices[3], 6);

    // The walk stops at the first null answer and always answers the header.
    int visits = 0;
    auto stopAtFirst = [](VpMesh *, VpMeshHeader *, void *data) -> VpMesh * {
        ++*static_cast<int *>(data);
        return nullptr;
    };
    EXPECT_EQ(VpMeshHeaderForAllMeshes(h, stopAtFirst, &visits), h);
    EXPECT_EQ(visits, 1);
    _vpMeshHeaderDestroy(h);
}

TEST_F(Meshes, AnInstalledStripMethodMakesStripHeaders)
{
    // Static, because a lambda that converts to a plain function pointer cannot capture locals.
    static VpTriangleList *seen = nullptr;
    static void *seenData = nullptr;
    VpMeshTriStripMethod method = [](VpTriangleList *l, void *d) -> VpMeshHeader * {
        seen = l;
        seenData = d;
        return nullptr;
    };
    int token = 0;
    EXPECT_EQ(VpMeshSetTriStripMethod(method, &token), 1);
    VpMeshTriStripMethod got = nullptr;
    void *data = nullptr;
    VpMeshGetTriStripMethod(&got, &data);
    EXPECT_EQ(got, method);
    EXPECT_EQ(data, &token);
    VpTriangleList *t = _vpTriangleListCreate(1);
    _vpTriangleListAdd(t, m[0], 0, 1, 2, 0, 0, 0, 0);
    EXPECT_EQ(_vpMeshHeaderBuild(t, 1), nullptr) << "the method's failure is the build's";
    EXPECT_EQ(seen, t);
    EXPECT_EQ(seenData, &token);

    // A null method restores the default greedy one, without data.
    VpMeshSetTriStripMethod(nullptr, &token);
    VpMeshGetTriStripMethod(&got, nullptr);
    VpMeshGetTriStripMethod(nullptr, &data);
    EXPECT_EQ(got, VpMeshStripGreedyKeepWinding);
    EXPECT_EQ(data, nullptr);
    // The same list is built again, which works because the failed build left it alone; this time
    // the build succeeds and consumes it.
    VpMeshHeader *h = _vpMeshHeaderBuild(t, 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->flags, vpMESHHEADERTRISTRIP);
    _vpMeshHeaderDestroy(h);
}

std::vector<VxUInt8> writtenMesh(const VpMeshHeader *h, const Owner &o, const VpMaterialList *l)
{
    return written([&](VxStream *s) { ASSERT_NE(_vpMeshHeaderStreamWrite(h, &o, s, l), nullptr); });
}

VpMeshHeader *readMesh(std::vector<VxUInt8> bytes, const Owner &o, const VpMaterialList *l,
                       VxUInt32 maxBytes = 0xFFFFFFFFu)
{
    VxStream *s = openBytes(bytes);
    VxPayloadReader in(s, maxBytes);
    VpMeshHeader *h = _vpMeshHeaderStreamReadSized(in, &o, l);
    VxStreamClose(s, nullptr);
    return h;
}

TEST_F(Meshes, ChunkRoundTripWithAndWithoutIndexData)
{
    for (VpMaterial *x : {m[0], m[1], m[0]}) {
        VpMaterialListAppend(&list, x);
    }
    VpMeshHeader *h = built();
    Owner plain = geometryOwner();
    auto bytes = writtenMesh(h, plain, &list);
    ASSERT_EQ(bytes.size(), VxUInt32(_vpMeshHeaderStreamGetSize(h, &plain)));
    // Three header words make 12 bytes, two pairs of index count and material index make 16, and
    // nine indices make 36, as each takes 32 bits in the chunk though a mesh holds it in 16.
    EXPECT_EQ(bytes.size(), 12u + 16u + 36u);
    // m[1] is entry 1; m[0] is written with its last slot, 2.
    Bytes head = Bytes().u32(0).u32(2).u32(9).u32(3).u32(1).u32(3).u32(4).u32(5).u32(6).u32(2);
    EXPECT_TRUE(std::equal(head.data.begin(), head.data.end(), bytes.begin()));

    VpMeshHeader *r = readMesh(bytes, plain, &list);
    ASSERT_NE(r, nullptr);
    // The serial number is not part of the chunk; the reader draws a new one.
    EXPECT_NE(r->serialNumber, h->serialNumber);
    EXPECT_EQ(r->meshCount, 2);
    EXPECT_EQ(r->totalIndexCount, 9u);
    VpMesh *a = VpMeshHeaderGetMeshes(h);
    VpMesh *b = VpMeshHeaderGetMeshes(r);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(b[i].material, a[i].material);
        ASSERT_EQ(b[i].indexCount, a[i].indexCount);
        for (VxUInt32 k = 0; k < a[i].indexCount; k++) {
            EXPECT_EQ(b[i].indices[k], a[i].indices[k]);
        }
    }
    _vpMeshHeaderDestroy(r);

    // Native owners and other object types carry only the pairs.
    for (Owner o : {Owner{{8, 0, 0, 0, nullptr}, 0x01000000}, Owner{{1, 0, 0, 0, nullptr}, 0}}) {
        auto pairs = writtenMesh(h, o, &list);
        ASSERT_EQ(pairs.size(), 12u + 16u);
        ASSERT_EQ(VxUInt32(_vpMeshHeaderStreamGetSize(h, &o)), 28u);
        VpMeshHeader *n = readMesh(pairs, o, &list);
        ASSERT_NE(n, nullptr);
        VpMesh *nm = VpMeshHeaderGetMeshes(n);
        // The counts are restored even though no indices follow, so a nonzero indexCount does not
        // mean that indices can be read here.
        EXPECT_EQ(nm[1].indexCount, 6u);
        EXPECT_EQ(nm[0].indices, nm[1].indices) << "both at the empty index area";
        _vpMeshHeaderDestroy(n);
    }

    // A material missing from the list is written as entry 0.
    VpMaterialList other;
    VpMaterialListInit(&other);
    VpMaterialListAppend(&other, m[2]);
    auto missing = writtenMesh(h, plain, &other);
    VpMeshHeader *x = readMesh(missing, plain, &other);
    ASSERT_NE(x, nullptr);
    // The list holds m[2] alone, so neither mesh finds its material and both come back with m[2]:
    // the write succeeds and the substitution is silent.
    EXPECT_EQ(VpMeshHeaderGetMeshes(x)[0].material, m[2]);
    EXPECT_EQ(VpMeshHeaderGetMeshes(x)[1].material, m[2]);
    _vpMeshHeaderDestroy(x);
    VpMaterialListDeinit(&other);

    everyPrefixFails<VpMeshHeader>(
        bytes, [&](VxStream *s) { return _vpMeshHeaderStreamRead(s, &plain, &list); },
        [](VpMeshHeader *y) { _vpMeshHeaderDestroy(y); });
    _vpMeshHeaderDestroy(h);
}

TEST_F(Meshes, ChunkReaderRefusesWhatItCannotHold)
{
    VpMaterialListAppend(&list, m[0]);
    Owner plain = geometryOwner();
    // An index above 65535 keeps its low 16 bits.
    VpMeshHeader *big = readMesh(
        Bytes().u32(0).u32(1).u32(3).u32(3).u32(0).u32(0x12345).u32(1).u32(2).data, plain, &list);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(VpMeshHeaderGetMeshes(big)[0].indices[0], 0x2345);
    _vpMeshHeaderDestroy(big);

    // Each row breaks one rule. The list has one material, so index 1 is already out of range. Two
    // meshes of three indices exceed a total of 3. A mesh count of 0x10000 is one more than 16
    // bits hold. An index count of 0x40000000 times four bytes is 2 to the power 32, which wraps
    // to 0 in 32-bit arithmetic, so a size check must not multiply in that width.
    struct Case {
        const char *name;
        Bytes bytes;
        VxUInt32 maxBytes;
    } cases[] = {
        {"material beyond the list",
         Bytes().u32(0).u32(1).u32(3).u32(3).u32(1).u32(0).u32(1).u32(2), 40},
        {"negative material index", Bytes().u32(0).u32(1).u32(0).u32(0).u32(0xFFFFFFFF), 20},
        {"meshes hold more indices than the total",
         Bytes()
             .u32(0)
             .u32(2)
             .u32(3)
             .u32(3)
             .u32(0)
             .u32(0)
             .u32(1)
             .u32(2)
             .u32(3)
             .u32(0)
             .u32(0)
             .u32(1)
             .u32(2),
         100},
        {"more meshes than the header counts", Bytes().u32(0).u32(0x10000).u32(0), 0xFFFFFFFF},
        {"counts larger than the chunk", Bytes().u32(0).u32(1).u32(0x40000000).u32(0).u32(0), 100},
    };
    for (Case &c : cases) {
        // Taken before the read, so that a refused chunk must also release whatever the reader had
        // allocated up to the point of failure.
        long live = MemoryCounter::live();
        EXPECT_EQ(readMesh(c.bytes.data, plain, &list, c.maxBytes), nullptr) << c.name;
        EXPECT_EQ(MemoryCounter::live(), live) << c.name;
        takeError();
    }
}

} // namespace

} // namespace mesh_test
