/*
 * Writes small worlds to memory, checks the exact byte layout, reads them back and compares the
 * result, then gives the reader altered, shortened or hand-built streams that it has to refuse.
 * sampleWorld supplies the three-sector tree, writtenWorld turns it into bytes, findHeader and
 * word locate and read fields, putWord changes them in place, and readWorld passes the bytes to
 * the reader. A chunk header is 12 bytes of type, length and stamp, so a struct's payload starts
 * 24 bytes after its parent's header. The pipeline callbacks exchange data with the tests through
 * the file-level variables.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pipe/p2/vxpipeline.h"
#include "plcore/vxchunk.h"
#include "vpmaterial.h"
#include "vpmesh.h"
#include "vpworld.h"
#include "worldtestsupport.h"

using namespace vxtest;

namespace worldstream_test {
namespace {

constexpr VxUInt32 selectorId = 0x78;
// The pipeline that both selection callbacks install. It is a global because the callbacks are
// lambdas without captures. A test that sets it leaves its destruction to TearDown.
VxPipeline *selectedPipeline = nullptr;
// The last plugin value passed to the world callback; sectorValue is its counterpart for sectors.
// Reset both before a read, or a value from an earlier read could satisfy the check.
VxUInt32 worldValue = 0;
VxUInt32 sectorValue = 0;

// Copies the four bytes instead of casting the pointer, so the offset needs no alignment. The
// bounds are the caller's duty: at + 4 must not exceed the size.
VxUInt32 word(const std::vector<VxUInt8> &b, size_t at)
{
    VxUInt32 w;
    std::memcpy(&w, &b[at], 4);
    return w;
}

// Overwrites four bytes without moving anything, so offsets found earlier stay valid. The lengths
// in the enclosing headers are not adjusted.
void putWord(std::vector<VxUInt8> &b, size_t at, VxUInt32 w) { std::memcpy(&b[at], &w, 4); }

float real(const std::vector<VxUInt8> &b, size_t at)
{
    float f;
    std::memcpy(&f, &b[at], 4);
    return f;
}

// Offset of the first chunk header of the type, walking every header from
// begin (into complex chunks as well: the walk steps by 12 and checks the
// stamp).
size_t findHeader(const std::vector<VxUInt8> &b, VxUInt32 type, size_t begin = 0, int n = 0)
{
    for (size_t at = begin; at + 12 <= b.size(); at += 4) {
        // The stamp test keeps a payload word that happens to equal the type from passing as a
        // header. Because && stops early, n only counts down on a real match: with n = 1 the first
        // match is passed over and the second is returned.
        if (word(b, at) == type && word(b, at + 8) == _vxChunkStampEncode(0x35000, 0xFFFF) &&
            n-- == 0) {
            return at;
        }
    }
    // The size of the buffer means not found, which is why callers compare the result with
    // bytes.size() before using it.
    return b.size();
}

// Offsets of the world struct's payload.
constexpr size_t worldStruct = 24;

// Fixture that registers one selector id for both worlds and sectors, so a stream that names this
// id makes the reader call back into the test.
class WorldStreams : public WorldTest {
protected:
    void registerWorldPlugins() override
    {
        // The extension has size 0 and no callbacks of its own; it registers the id to which the
        // select callback is then attached.
        ASSERT_GE(VpWorldAddExtension(0, selectorId, nullptr, nullptr, nullptr), 0);
        ASSERT_GE(VpWorldSetStreamSelectCallback(
                      selectorId,
                      [](void *object, VxInt32, VxInt32, VxUInt32 value) -> void * {
                          worldValue = value;
                          static_cast<VpWorld *>(object)->sectorPipeline = selectedPipeline;
                          return object;
                      }),
                  0);
        ASSERT_GE(VpSectorAddExtension(0, selectorId, nullptr, nullptr, nullptr), 0);
        ASSERT_GE(VpSectorSetStreamSelectCallback(
                      selectorId,
                      [](void *object, VxInt32, VxInt32, VxUInt32 value) -> void * {
                          sectorValue = value;
                          static_cast<VpWorldSector *>(object)->pipeline = selectedPipeline;
                          return object;
                      }),
                  0);
    }
    void TearDown() override
    {
        // Runs before the base teardown, and clears the pointer so that the next test does not
        // start with a destroyed pipeline.
        if (selectedPipeline != nullptr) {
            VxPipelineDestroy(selectedPipeline);
            selectedPipeline = nullptr;
        }
        WorldTest::TearDown();
    }
};

VpWorld *readWorld(std::vector<VxUInt8> bytes)
{
    return readBytes<VpWorld *>(std::move(bytes), [](VxStream *s) -> VpWorld * {
        // Finding the chunk also consumes its 12-byte header, which leaves the stream at the world
        // struct, where VpWorldStreamRead expects to begin.
        if (!VxStreamFindChunk(s, vxID_WORLD, nullptr, nullptr)) {
            return nullptr;
        }
        return VpWorldStreamRead(s);
    });
}

std::vector<VxUInt8> writtenWorld(const VpWorld *world)
{
    // The lambda returns void, as ASSERT_EQ requires of the function around it; writtenWorld
    // itself returns a vector and could not hold the assertion.
    return written([&](VxStream *s) { ASSERT_EQ(VpWorldStreamWrite(world, s), world); });
}

// The three-sector world with two materials, normals, colours and two
// texture-coordinate sets, and triangles in the middle sector.
TreeWorld sampleWorld(VxReal overlap = 2)
{
    TreeWorld t = makeTreeWorld(overlap);
    VpWorld *w = t.world;
    for (int i = 0; i < 2; i++) {
        VpMaterial *m = VpMaterialCreate();
        m->color = VxRGBA{VxUInt8(10 * i), 2, 3, 4};
        VpMaterialListAppend(&w->materials, m);
        // Gives up the local reference once the list has the material. From here on the material
        // lives through the world's list.
        VpMaterialDestroy(m);
    }
    w->flags = vpWORLDNORMALS | vpWORLDPRELIT | vpWORLDTEXTURED2;
    w->numTexCoordSets = 2;
    w->origin = VxV3d{1, -2, 3};
    // Each entry is a material index followed by three corners. Material 0 gets two triangles and
    // material 1 gets one, so the sector ends up with two meshes.
    giveTriangles(t.b, 4, {{0, {0, 1, 2}}, {1, {1, 2, 3}}, {0, {3, 2, 0}}});
    t.b->materialBase = 0;
    // The maximum corner comes first in VxBBox, so this box runs from (10, 1, 1) to (14, 2, 2).
    t.b->tightBoundingBox = VxBBox{{14, 2, 2}, {10, 1, 1}};
    // The arrays are sized for the 4 vertices given above: 4 bytes for each normal and colour, 8
    // for each coordinate pair. A change to the vertex count has to be made here and in the loop
    // below as well.
    t.b->normals = static_cast<VpVertexNormal *>(_vxMalloc(4 * 4));
    t.b->preLitColors = static_cast<VxRGBA *>(_vxMalloc(4 * 4));
    for (int s = 0; s < 2; s++) {
        t.b->texCoords[s] = static_cast<VxTexCoords *>(_vxMalloc(8 * 4));
    }
    for (int i = 0; i < 4; i++) {
        t.b->normals[i] = VpVertexNormal{VxInt8(i), -1, 127, 0};
        t.b->preLitColors[i] = VxRGBA{VxUInt8(i), 9, 8, 7};
        t.b->texCoords[0][i] = VxTexCoords{VxReal(i), 0.5f};
        t.b->texCoords[1][i] = VxTexCoords{0.25f, VxReal(-i)};
    }
    // The meshes are derived from the triangles and materials, both of which have just changed, so
    // the old ones are dropped and new ones built before anything is written.
    VpWorldDestroySectorMeshes(w);
    VpWorldBuildSectorMeshes(w);
    return t;
}

// Sectors of a read world in walk order.
std::vector<VpWorldSector *> sectorsOf(VpWorld *world)
{
    // For the sample tree, indices 0, 1 and 2 are its sectors a, b and c, which is why the tests
    // use [1] for the one with triangles.
    std::vector<VpWorldSector *> out;
    VpWorldEachSector(
        world,
        [](VpWorldSector *s, void *d) {
            static_cast<std::vector<VpWorldSector *> *>(d)->push_back(s);
            return s;
        },
        &out);
    return out;
}

TEST_F(WorldStreams, RoundTripKeepsTheTreeArraysAndOrigin)
{
    TreeWorld t = sampleWorld();
    const std::vector<VxUInt8> bytes = writtenWorld(t.world);
    // VpWorldStreamGetSize leaves out the world chunk's own header, hence the extra 12.
    ASSERT_EQ(bytes.size(), VpWorldStreamGetSize(t.world) + 12);
    EXPECT_EQ(word(bytes, 0), VxUInt32(vxID_WORLD));
    EXPECT_EQ(word(bytes, 12), VxUInt32(vxID_STRUCT));
    EXPECT_EQ(word(bytes, 16), 64u);
    EXPECT_EQ(word(bytes, worldStruct + 0), 0u) << "the root is a plane sector";
    EXPECT_EQ(real(bytes, worldStruct + 4), -1.0f) << "the origin is stored negated";
    EXPECT_EQ(real(bytes, worldStruct + 8), 2.0f);
    EXPECT_EQ(word(bytes, worldStruct + 16), 3u); // triangles
    EXPECT_EQ(word(bytes, worldStruct + 20), 4u); // vertices
    EXPECT_EQ(word(bytes, worldStruct + 24), 2u); // plane sectors
    EXPECT_EQ(word(bytes, worldStruct + 28), 3u); // atomic sectors
    EXPECT_EQ(word(bytes, worldStruct + 32), 0u);
    // sampleWorld never sets the overlap flag and keeps the number of coordinate sets in a
    // separate field. The writer adds the first and packs the second from bit 16 up, so 2 sets
    // become 0x20000.
    EXPECT_EQ(word(bytes, worldStruct + 36), vpWORLDSECTORSOVERLAP | (2u << 16) | vpWORLDNORMALS |
                                                 vpWORLDPRELIT | vpWORLDTEXTURED2);
    EXPECT_EQ(real(bytes, worldStruct + 40), 30.0f) << "box: maximum first";
    EXPECT_EQ(real(bytes, worldStruct + 52), 0.0f);
    // The middle sector's struct: 44 bytes of head, then 4 x (12 + 4 + 4 +
    // 16) bytes of vertex data and 3 x 8 bytes of triangles.
    const size_t b = findHeader(bytes, vxID_ATOMICSECT, 0, 1);
    ASSERT_LT(b, bytes.size());
    // With these numbers: 44 + 144 + 24 = 212 bytes.
    EXPECT_EQ(word(bytes, b + 16), 44u + 4 * 36 + 3 * 8);
    const size_t bExtension = b + 24 + word(bytes, b + 16);
    EXPECT_EQ(word(bytes, bExtension), VxUInt32(vxID_EXTENSION));
    EXPECT_EQ(word(bytes, b + 4), 12 + word(bytes, b + 16) + 12 + word(bytes, bExtension + 4))
        << "the sector's chunk holds its struct and its extension";
    // The root plane's chunk runs up to the world's (empty) extension chunk.
    const size_t rootChunk = findHeader(bytes, vxID_PLANESECT);
    const size_t worldExtension = bytes.size() - 12;
    EXPECT_EQ(word(bytes, worldExtension), VxUInt32(vxID_EXTENSION));
    // Child sectors are nested inside their plane's chunk, so the root's length covers the whole
    // tree and ends exactly where the world's extension begins.
    EXPECT_EQ(rootChunk + 12 + word(bytes, rootChunk + 4), worldExtension);
    EXPECT_EQ(real(bytes, b + 24 + 12), 10.0f) << "tight box minimum at 12";
    EXPECT_EQ(real(bytes, b + 24 + 24), 14.0f) << "tight box maximum at 24";

    VpWorld *read = readWorld(bytes);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->object.privateFlags, vpWORLDSINGLEMALLOC);
    EXPECT_EQ(read->origin.x, 1.0f);
    EXPECT_EQ(read->origin.y, -2.0f);
    EXPECT_EQ(read->origin.z, 3.0f);
    EXPECT_EQ(read->numTexCoordSets, 2);
    EXPECT_EQ(read->materials.numMaterials, 2);
    EXPECT_EQ(read->renderOrder, vpWORLDRENDERBACK2FRONT);
    EXPECT_EQ(read->boundingBox.sup.x, 30.0f);
    const auto *root = reinterpret_cast<VpPlaneSector *>(read->rootSector);
    EXPECT_EQ(root->type, vpSECTORPLANEX);
    // The split lies at 10 and the overlap is 2, so the left side reaches up to 10 + 2 = 12 and
    // the right side starts at 10 - 2 = 8. The middle sector is on the right, which explains its
    // lower bound of 8 below.
    EXPECT_EQ(root->leftValue, 12.0f);
    EXPECT_EQ(root->rightValue, 8.0f);
    const std::vector<VpWorldSector *> sectors = sectorsOf(read);
    ASSERT_EQ(sectors.size(), 3u);
    const VpWorldSector *rb = sectors[1];
    EXPECT_EQ(rb->boundingBox.inf.x, 8.0f);
    EXPECT_EQ(rb->tightBoundingBox.sup.x, 14.0f);
    ASSERT_EQ(rb->numVertices, 4);
    ASSERT_EQ(rb->numTriangles, 3);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(rb->vertices[i].x, t.b->vertices[i].x);
        EXPECT_EQ(rb->normals[i].x, VxInt8(i));
        EXPECT_EQ(rb->normals[i].z, 127);
        EXPECT_EQ(rb->preLitColors[i].red, i);
        EXPECT_EQ(rb->texCoords[1][i].v, VxReal(-i));
    }
    EXPECT_EQ(std::memcmp(rb->triangles, t.b->triangles, 3 * sizeof(VpSectorTriangle)), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(rb) % 16, 0u);
    // The mesh chunk came with the sector, for the world's own materials.
    ASSERT_NE(rb->meshHeader, nullptr);
    ASSERT_EQ(rb->meshHeader->meshCount, 2);
    EXPECT_EQ(VpMeshHeaderGetMeshes(rb->meshHeader)[0].material, read->materials.materials[0]);
    // A sector without triangles still gets a mesh header, one with a count of 0, rather than a
    // null pointer.
    ASSERT_NE(sectors[0]->meshHeader, nullptr);
    EXPECT_EQ(sectors[0]->meshHeader->meshCount, 0);
    // One block: found by address.
    EXPECT_EQ(VpSectorGetWorld(rb), read);
    // Written again, the same bytes.
    EXPECT_EQ(writtenWorld(read), bytes);
    VpWorldDestroy(read);
    VpWorldDestroy(t.world);
}

TEST_F(WorldStreams, RootAtomicSectorAndNativeWorlds)
{
    const VxBBox box{{1, 2, 3}, {-1, -2, -3}};
    VpWorld *single = VpWorldCreate(&box);
    std::vector<VxUInt8> bytes = writtenWorld(single);
    ASSERT_EQ(bytes.size(), VpWorldStreamGetSize(single) + 12);
    const size_t sector = findHeader(bytes, vxID_ATOMICSECT);
    // With an atomic root there is no plane chunk, so the sector itself runs up to the world's
    // 12-byte extension header.
    EXPECT_EQ(sector + 12 + word(bytes, sector + 4), bytes.size() - 12);
    EXPECT_EQ(word(bytes, worldStruct), 1u);
    const size_t list = findHeader(bytes, vxID_MATLIST);
    ASSERT_LT(list, bytes.size());
    // An empty material list is 28 bytes: its header, its struct's header and a 4-byte count of
    // zero.
    EXPECT_EQ(word(bytes, list + 12 + 12 + 4), VxUInt32(vxID_ATOMICSECT))
        << "the sector follows the material list";
    VpWorld *read = readWorld(bytes);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->rootSector->type, vpSECTORATOMIC);
    EXPECT_EQ(read->boundingBox.inf.z, -3.0f);
    VpWorldDestroy(read);
    VpWorldDestroy(single);

    // A native world's sectors carry their counts and boxes only.
    TreeWorld t = sampleWorld();
    // Set only after the sector has its arrays and meshes, so the writer has vertex data at hand
    // and must leave it out because of the flag.
    t.world->flags |= vpWORLDNATIVE;
    bytes = writtenWorld(t.world);
    const size_t b = findHeader(bytes, vxID_ATOMICSECT, 0, 1);
    EXPECT_EQ(word(bytes, b + 16), 44u);
    read = readWorld(bytes);
    ASSERT_NE(read, nullptr);
    const VpWorldSector *rb = sectorsOf(read)[1];
    // The counts survive although the arrays are null, so code that walks a native sector must not
    // take a nonzero count as proof of an array.
    EXPECT_EQ(rb->numVertices, 4);
    EXPECT_EQ(rb->vertices, nullptr);
    EXPECT_EQ(rb->triangles, nullptr);
    VpWorldDestroy(read);
    VpWorldDestroy(t.world);
}

// The 52-byte struct of version 0x34000 and older: surface properties in
// the middle, no box (taken from the sectors).
TEST_F(WorldStreams, OldStructReadsTheSameCountsAndFlags)
{
    TreeWorld t = sampleWorld();
    const std::vector<VxUInt8> bytes = writtenWorld(t.world);
    std::vector<VxUInt8> old(bytes.begin(), bytes.begin() + 12);
    // The struct shrinks from 64 to 52 bytes, so the world chunk that contains it becomes 12 bytes
    // shorter.
    putWord(old, 4, word(bytes, 4) - 12);
    Bytes head;
    head.header(vxID_STRUCT, 52, 0x34000);
    old.insert(old.end(), head.data.begin(), head.data.end());
    // The old struct is put together from 16 bytes up to the origin, 12 bytes of surface
    // properties and 24 bytes from the counts to the format: 52 in total. The copy then resumes at
    // offset 64, which drops the box.
    old.insert(old.end(), bytes.begin() + worldStruct, bytes.begin() + worldStruct + 16);
    old.insert(old.end(), 12, 0);
    old.insert(old.end(), bytes.begin() + worldStruct + 16, bytes.begin() + worldStruct + 40);
    old.insert(old.end(), bytes.begin() + worldStruct + 64, bytes.end());

    VxInt32 size = 0;
    VpWorldChunkInfo info;
    ASSERT_NE(readBytes<VpWorldChunkInfo *>(old,
                                            [&](VxStream *s) {
                                                VxStreamFindChunk(s, vxID_WORLD, nullptr, nullptr);
                                                return VpWorldStreamReadInfo(s, &info, &size);
                                            }),
              nullptr);
    // The reported size includes the struct's header: 12 + 52 = 64. It only happens to equal the
    // payload length of the newer struct.
    EXPECT_EQ(size, 64);
    EXPECT_EQ(info.numTriangles, 3);
    EXPECT_EQ(info.numWorldSectors, 3);
    EXPECT_EQ(info.format, word(bytes, worldStruct + 36));
    // The info call sees just the struct, so the box stays zero here; the full read below can work
    // it out once it has the sectors.
    EXPECT_EQ(info.boundingBox.sup.x, 0.0f);

    VpWorld *read = readWorld(old);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->flags, word(bytes, worldStruct + 36));
    EXPECT_EQ(read->numTexCoordSets, 2);
    EXPECT_EQ(sectorsOf(read)[1]->numTriangles, 3);
    // The tight boxes: a [0,10]x[0,10]x[0,10], b [10,14]x[1,2]x[1,2], c
    // [20,30]x[0,10]x[0,10].
    EXPECT_EQ(read->boundingBox.inf.x, 0.0f);
    EXPECT_EQ(read->boundingBox.sup.x, 30.0f);
    EXPECT_EQ(read->boundingBox.sup.y, 10.0f);
    VpWorldDestroy(read);
    VpWorldDestroy(t.world);
}

TEST_F(WorldStreams, WithoutTheOverlapFlagBothExtentsAreTheSplitValue)
{
    TreeWorld t = sampleWorld(2);
    std::vector<VxUInt8> bytes = writtenWorld(t.world);
    // Only the flag is cleared. The plane still stores 12 and 8 in the stream, so getting 10 for
    // both shows that the reader ignores the stored extents and uses the split value.
    putWord(bytes, worldStruct + 36, word(bytes, worldStruct + 36) & ~vpWORLDSECTORSOVERLAP);
    VpWorld *read = readWorld(bytes);
    ASSERT_NE(read, nullptr);
    const auto *root = reinterpret_cast<VpPlaneSector *>(read->rootSector);
    EXPECT_EQ(root->leftValue, 10.0f);
    EXPECT_EQ(root->rightValue, 10.0f);
    // The extent also shapes the boxes of the children: the left sector ends at 10 here, where the
    // overlap would have carried it to 12.
    EXPECT_EQ(sectorsOf(read)[0]->boundingBox.sup.x, 10.0f);
    VpWorldDestroy(read);
    VpWorldDestroy(t.world);
}

TEST_F(WorldStreams, PipelineSelectionOfWorldAndSectors)
{
    TreeWorld t = sampleWorld();
    VxPipeline *pipeline = VxPipelineCreate();
    // A different pipeline from the one written, so finding this pointer after the read proves
    // that the callback chose it.
    selectedPipeline = VxPipelineCreate();
    pipeline->pluginId = selectorId;
    pipeline->pluginData = 0x55;
    t.world->sectorPipeline = pipeline;
    t.c->pipeline = pipeline;
    const std::vector<VxUInt8> bytes = writtenWorld(t.world);
    worldValue = sectorValue = 0;
    VpWorld *read = readWorld(bytes);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->sectorPipeline, selectedPipeline);
    EXPECT_EQ(worldValue, 0x55u);
    EXPECT_EQ(sectorsOf(read)[2]->pipeline, selectedPipeline);
    // The middle sector was written without a pipeline, so no selection may take place for it.
    EXPECT_EQ(sectorsOf(read)[1]->pipeline, nullptr);
    EXPECT_EQ(sectorValue, 0x55u);
    VpWorldDestroy(read);
    VpWorldDestroy(t.world);
    // The worlds go first because they still point to this pipeline. selectedPipeline is left to
    // TearDown.
    VxPipelineDestroy(pipeline);
}

TEST_F(WorldStreams, EveryCutStreamFailsAndLeaksNothing)
{
    TreeWorld t = sampleWorld();
    std::vector<VxUInt8> bytes = writtenWorld(t.world);
    VpWorldDestroy(t.world);
    // Without the outer header: the reader starts after it.
    bytes.erase(bytes.begin(), bytes.begin() + 12);
    everyPrefixFails<VpWorld>(bytes, VpWorldStreamRead, [](VpWorld *w) { VpWorldDestroy(w); });
}

// Corrupt headers and sectors are refused before anything is read past
// the block or the tree's walks.
TEST_F(WorldStreams, BadStreamsAreRefused)
{
    TreeWorld t = sampleWorld();
    const std::vector<VxUInt8> good = writtenWorld(t.world);
    VpWorldDestroy(t.world);
    // These offsets are taken from the intact stream and hold for each case, since a case patches
    // its own copy without changing its length.
    const size_t b = findHeader(good, vxID_ATOMICSECT, 0, 1);
    const size_t plane = findHeader(good, vxID_PLANESECT);
    struct Case {
        const char *name;
        std::function<void(std::vector<VxUInt8> &)> spoil;
        VxInt32 code;
    } cases[] = {
        {"reserved word set", [](auto &v) { putWord(v, worldStruct + 32, 1); }, VX_E_VERSION},
        {"too few vertices in the totals", [](auto &v) { putWord(v, worldStruct + 20, 1); },
         VX_E_READ},
        {"too few atomic sectors", [](auto &v) { putWord(v, worldStruct + 28, 2); }, VX_E_READ},
        {"no atomic sector", [](auto &v) { putWord(v, worldStruct + 28, 0); }, VX_E_READ},
        {"negative triangles", [](auto &v) { putWord(v, worldStruct + 16, 0xFFFFFFFF); },
         VX_E_READ},
        {"absurd sector count", [](auto &v) { putWord(v, worldStruct + 28, 0x7FFFFFFF); },
         VX_E_READ},
        {"long world struct", [](auto &v) { putWord(v, 16, 68); }, VX_E_READ},
        {"corner past the vertices", [b](auto &v) { v[b + 24 + 44 + 4 * 36 + 2] = 4; }, VX_E_READ},
        {"sector struct shorter than its arrays", [b](auto &v) { putWord(v, b + 16, 44 + 4 * 36); },
         VX_E_READ},
        {"plane on no axis", [plane](auto &v) { putWord(v, plane + 24, 12); }, VX_E_READ},
        {"long plane struct", [plane](auto &v) { putWord(v, plane + 16, 28); }, VX_E_READ},
        {"vertex and triangle totals the stream cannot hold",
         [](auto &v) {
             // Both counts are positive and would pass a plain sign check, but 0x01000000
             // triangles of 8 bytes come to 128 MiB, far more than the stream holds.
             putWord(v, worldStruct + 16, 0x01000000);
             putWord(v, worldStruct + 20, 0x00800000);
         },
         VX_E_READ},
        {"plane total the stream cannot hold",
         [](auto &v) { putWord(v, worldStruct + 24, 0x00100000); }, VX_E_READ},
        {"sector struct out of the version window",
         [b](auto &v) {
             const VxUInt32 stamp = _vxChunkStampEncode(0x36000, 0xFFFF);
             // Skips the sector's header to reach the stamp of the struct inside it. The outer
             // stamps remain valid, so the version has to be checked on the nested header too.
             putWord(v, b + 12 + 8, stamp);
         },
         VX_E_VERSION},
    };
    for (const Case &c : cases) {
        std::vector<VxUInt8> bytes = good;
        c.spoil(bytes);
        // Taken anew for each case, so a leak is reported under the name of the case that caused
        // it.
        const long live = MemoryCounter::live();
        const long allocations = MemoryCounter::allocations;
        // Reset so that the peak belongs to this read alone; the limit below is 1 MiB.
        MemoryCounter::largest = 0;
        EXPECT_EQ(readWorld(bytes), nullptr) << c.name;
        EXPECT_EQ(takeError().code, c.code) << c.name;
        EXPECT_EQ(MemoryCounter::live(), live) << c.name;
        // The totals are checked against the stream before the block is made.
        EXPECT_LT(MemoryCounter::largest, size_t(1) << 20) << c.name;
        if (std::string(c.name) == "absurd sector count") {
            EXPECT_EQ(MemoryCounter::allocations, allocations) << "no block is tried";
        }
    }
}

// A native sector keeps its triangles only in the mesh its extension
// brings; one that counts triangles but brings no mesh is refused.
TEST_F(WorldStreams, NativeSectorWithoutItsMeshIsRefused)
{
    TreeWorld t = sampleWorld();
    t.world->flags |= vpWORLDNATIVE;
    std::vector<VxUInt8> bytes = writtenWorld(t.world);
    VpWorldDestroy(t.world);
    const size_t b = findHeader(bytes, vxID_ATOMICSECT, 0, 1);
    const size_t mesh = findHeader(bytes, vpID_BINMESHPLUGIN, b);
    // The search from b could run on into the next sector, so this makes sure that the mesh chunk
    // found belongs to the middle one.
    ASSERT_LT(mesh, findHeader(bytes, vxID_ATOMICSECT, 0, 2));
    // Only the type changes. The length stays correct, so the reader can step over the chunk and
    // carry on with a sector that counts 3 triangles and has no mesh.
    putWord(bytes, mesh, 0x0FFFFFF0); // a plugin nobody registered: skipped
    const long live = MemoryCounter::live();
    EXPECT_EQ(readWorld(bytes), nullptr);
    EXPECT_EQ(takeError().code, VX_E_BADARG);
    EXPECT_EQ(MemoryCounter::live(), live);
}

// A tree deeper than the walks' stack is refused.
TEST_F(WorldStreams, TooDeepTreesAreRefused)
{
    // One plane more than the limit, the smallest depth that must fail.
    const int depth = vpSECTORSTACKDEPTH + 1;
    Bytes s;
    // There is no world header in front, since VpWorldStreamRead is called directly. The totals
    // agree with each other, as a binary tree with depth planes has depth + 1 leaves, so the
    // counts alone give no reason to refuse it.
    s.header(vxID_STRUCT, 64)
        .u32(0)
        .f32(0)
        .f32(0)
        .f32(0)
        .u32(0)
        .u32(0)
        .u32(depth)
        .u32(depth + 1)
        .u32(0)
        .u32(vpWORLDSECTORSOVERLAP)
        .fill(24, 0);
    s.header(vxID_MATLIST, 16).header(vxID_STRUCT, 4).u32(0);
    for (int i = 0; i < depth; i++) {
        // The two words after the split value mark the left child as a plane and the right one as
        // an atomic sector. Each plane therefore adds one level on the left, and the chain is as
        // deep as it is long.
        s.header(vxID_PLANESECT, 0)
            .header(vxID_STRUCT, 24)
            .u32(0)
            .f32(-VxReal(i))
            .u32(0)
            .u32(1)
            .f32(0)
            .f32(0);
    }
    const long live = MemoryCounter::live();
    EXPECT_EQ(readBytes<VpWorld *>(s.data, VpWorldStreamRead), nullptr);
    EXPECT_EQ(takeError().code, VX_E_READ);
    EXPECT_EQ(MemoryCounter::live(), live);
}

TEST_F(WorldStreams, SectorInfoReadsTheHeadsAndSkipsTheRest)
{
    TreeWorld t = sampleWorld();
    const std::vector<VxUInt8> bytes = writtenWorld(t.world);
    VpWorldDestroy(t.world);
    // Starts 12 bytes past the sector's header, because the info functions expect that header to
    // have been read already. The plane below is cut in the same way.
    std::vector<VxUInt8> sector(bytes.begin() + long(findHeader(bytes, vxID_ATOMICSECT, 0, 1)) + 12,
                                bytes.end());
    VpWorldSectorChunkInfo info;
    VxInt32 size = 0;
    readBytes<int>(sector, [&](VxStream *s) {
        EXPECT_EQ(VpWorldSectorStreamReadInfo(s, &info, &size), &info);
        // Skipped to the sector's extension chunk.
        VxUInt32 type = 0;
        // The next header can only be the extension's if the call has skipped the vertex and
        // triangle data as well as the 44-byte head.
        VxStreamGetChunkHeader(s, &type, nullptr, nullptr, nullptr);
        EXPECT_EQ(type, VxUInt32(vxID_EXTENSION));
        return 0;
    });
    // Header included: 12 + 212 = 224.
    EXPECT_EQ(size, VxInt32(12 + 44 + 4 * 36 + 3 * 8));
    EXPECT_EQ(info.numTriangles, 3);
    EXPECT_EQ(info.sup.x, 14.0f);
    std::vector<VxUInt8> plane(bytes.begin() + long(findHeader(bytes, vxID_PLANESECT)) + 12,
                               bytes.end());
    VpPlaneSectorChunkInfo p;
    readBytes<int>(plane, [&](VxStream *s) {
        EXPECT_EQ(VpPlaneSectorStreamReadInfo(s, &p, &size), &p);
        return 0;
    });
    // The plane struct has 24 bytes of payload, plus its 12-byte header.
    EXPECT_EQ(size, 36);
    EXPECT_EQ(p.value, 10.0f);
    EXPECT_EQ(p.leftValue, 12.0f);
    // The root's right child is another plane, the one above the middle and last sectors.
    EXPECT_EQ(p.rightIsWorldSector, 0);
}

} // namespace

} // namespace worldstream_test
