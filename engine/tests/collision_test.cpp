/*
 * Exercises collision trees from construction and serialisation through to world, sector, atomic
 * and geometry queries. Most tests scatter random triangles over a small world, build or read
 * trees, then run queries whose callbacks append hits to a vector for comparison with expected
 * results or with a direct test of each triangle. The reader is also fed hand-made and randomly
 * damaged payloads, so the byte layout assumed by the helpers has to match the one the library
 * writes. Trees must exist before a test that depends on them runs its queries, and the random
 * engines have fixed seeds so that a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "vpcollis.h"
#include "vtintsec.h"
#include "vxframe.h"
#include "worldtestsupport.h"

using namespace vxtest;

namespace {

// Fixture that owns the atomics of a test. The tests destroy their own world as their last step,
// while the atomics and their frames outlive it until TearDown.
class Collision : public WorldTest {
protected:
    // A failed attach is a fatal test failure, but ASSERT_TRUE returns only from this hook.
    void registerWorldPlugins() override { ASSERT_TRUE(VpCollisionPluginAttach()); }
    void TearDown() override
    {
        // The frame pointer is fetched first because it cannot be read from the atomic once that
        // is destroyed. This loop runs even when an ASSERT ended the test early, so tests must not
        // destroy registered atomics themselves.
        for (VpAtomic *a : atomics) {
            VxFrame *f = VpAtomicGetFrame(a);
            VpAtomicDestroy(a);
            VxFrameDestroy(f);
        }
        WorldTest::TearDown();
    }
    // Creates an atomic without geometry whose bounds are a sphere of the given radius about
    // centre. Frame, sphere and flags are all in place before the atomic enters the world. The
    // result belongs to the fixture.
    VpAtomic *atomicAt(VpWorld *world, const VxV3d &centre, VxReal radius)
    {
        VpAtomic *atomic = VpAtomicCreate();
        VxFrame *frame = VxFrameCreate();
        VxFrameTranslate(frame, &centre, vxCOMBINEREPLACE);
        VpAtomicSetFrame(atomic, frame);
        atomic->boundingSphere = VxSphere{{0, 0, 0}, radius};
        // There is no geometry to derive bounds from, so the dirty flag is cleared to keep the
        // hand-set sphere from being recomputed.
        atomic->interpolator.flags &= ~vpINTERPOLATORDIRTYSPHERE;
        atomic->object.object.flags |= vpATOMICCOLLISIONTEST;
        VpWorldAddAtomic(world, atomic);
        atomics.push_back(atomic);
        return atomic;
    }
    // Atomics for TearDown to destroy, each together with its frame; every entry needs a frame
    // set.
    std::vector<VpAtomic *> atomics;
};

// Gives the sector `count` small random triangles inside its cell.
void scatterTriangles(VpWorldSector *sector, VxInt32 count, std::mt19937 &rng)
{
    // Triangle i owns vertices 3i to 3i+2 and shares none. Indices are 16 bits wide, so count must
    // not exceed 21845; at 21846 the last triangle would wrap round to vertex 0.
    std::vector<VpSectorTriangle> triangles;
    for (VxInt32 i = 0; i < count; i++) {
        triangles.push_back(
            VpSectorTriangle{0, {VxUInt16(3 * i), VxUInt16(3 * i + 1), VxUInt16(3 * i + 2)}});
    }
    giveTriangles(sector, VxUInt16(3 * count), triangles);
    const VxBBox &b = sector->boundingBox;
    std::uniform_real_distribution<float> unit(0, 1);
    // Each vertex lies at most 1.5 from its centre on an axis, and centres keep 1.5 away from the
    // cell walls, so triangles stay inside the cell. With a cell from 0 to 10 the centres fall
    // between 1.5 and 8.5. The cell must be at least 3 wide on every axis.
    std::uniform_real_distribution<float> near(-1.5f, 1.5f);
    for (VxInt32 i = 0; i < count; i++) {
        const VxV3d c{b.inf.x + 1.5f + unit(rng) * (b.sup.x - b.inf.x - 3),
                      b.inf.y + 1.5f + unit(rng) * (b.sup.y - b.inf.y - 3),
                      b.inf.z + 1.5f + unit(rng) * (b.sup.z - b.inf.z - 3)};
        for (int k = 0; k < 3; k++) {
            sector->vertices[3 * i + k] = VxV3d{c.x + near(rng), c.y + near(rng), c.z + near(rng)};
        }
    }
}

std::vector<VxUInt8> payloadOf(const VpCollisionData *data)
{
    // The ASSERT returns only from the lambda. After a failed write the test is marked as failed,
    // but this function still returns whatever bytes were written.
    return written([&](VxStream *s) { ASSERT_NE(_vpCollisionDataStreamWrite(s, data), nullptr); });
}

// An extension chunk holding one collision sub-chunk with the payload.
std::vector<VxUInt8> extensionWith(const std::vector<VxUInt8> &payload)
{
    Bytes b;
    // The outer size counts the payload plus the 12-byte header of the sub-chunk; the inner size
    // counts the payload alone. A 24-byte payload gives 36 and 24.
    b.header(vxID_EXTENSION, VxUInt32(payload.size()) + 12).header(0x11d, VxUInt32(payload.size()));
    b.data.insert(b.data.end(), payload.begin(), payload.end());
    return b.data;
}

// Every map entry names a distinct triangle and the leaves cover the map.
void expectWellFormed(const VpCollisionData *d)
{
    // Counts how often each triangle is named. If all numTriangles counters equal 1, the map is a
    // permutation, with no triangle lost or repeated.
    std::vector<int> seen(size_t(d->numTriangles), 0);
    for (VxInt32 i = 0; i < d->numTriangles; i++) {
        seen[d->triangleMap[i]]++;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), d->numTriangles);
    // Each leaf must start where the previous one ended, so leaves of 3, 4 and 2 entries start at
    // 0, 3 and 7 and end at 9. This catches gaps and overlaps as well as a wrong total.
    VxInt32 next = 0;
    for (VxInt32 i = 0; i < d->tree->numLeaves; i++) {
        EXPECT_EQ(d->tree->leaves[i].first, next);
        next += d->tree->leaves[i].count;
    }
    EXPECT_EQ(next, d->numTriangles);
}

// Pins the smallest payload byte for byte: with a single leaf there are no splits, leaving 8 bytes
// of counts, 4 for the leaf and 3 times 4 for the map, which makes 24.
TEST_F(Collision, ThreeTrianglesMakeOneLeafAnd24BytePayload)
{
    VpGeometry *g = VpGeometryCreate(5, 3, 0);
    const VxV3d v[5] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 2}};
    std::memcpy(g->morphTarget[0].verts, v, sizeof(v));
    const VxUInt16 t[3][3] = {{0, 1, 2}, {1, 3, 2}, {2, 3, 4}};
    for (int i = 0; i < 3; i++) {
        VpGeometryTriangleSetVertexIndices(g, &g->triangles[i], t[i][0], t[i][1], t[i][2]);
    }
    ASSERT_EQ(VpCollisionGeometryBuildData(g), g);
    ASSERT_TRUE(VpCollisionGeometryHasData(g));
    const VpCollisionData *d = _vpCollisionGeometryData(g);
    EXPECT_EQ(d->tree->numLeaves, 1);
    EXPECT_EQ(d->tree->splits, nullptr);
    EXPECT_EQ(_vpCollisionDataStreamGetSize(d), 24);
    Bytes want;
    // Leaf count, triangle count, then the leaf with its entry count 3 in the high half and first
    // entry 0 in the low half, then the map in its original order.
    want.u32(1).u32(3).u32(3u << 16).u32(0).u32(1).u32(2);
    EXPECT_EQ(payloadOf(d), want.data);
    EXPECT_EQ(VpCollisionGeometryDestroyData(g), g);
    EXPECT_FALSE(VpCollisionGeometryHasData(g));
    VpGeometryDestroy(g);
}

// Writes the tree built for one sector, reads it into another and writes it again. Equal bytes
// show that reading loses nothing that writing stores.
TEST_F(Collision, SectorTreeRoundTripsByteIdentical)
{
    std::mt19937 rng(7);
    TreeWorld w = makeTreeWorld();
    scatterTriangles(w.b, 2000, rng);
    ASSERT_EQ(VpCollisionSectorBuildData(w.b), w.b);
    const VpCollisionData *built = _vpCollisionSectorData(w.b);
    // Guards against a trivial tree, which would pass the round trip without testing splits.
    EXPECT_GT(built->tree->numLeaves, 100);
    expectWellFormed(built);
    const std::vector<VxUInt8> bytes = extensionBytes(&sectorTKList, w.b);
    // c needs as many triangles for the map to fit.
    scatterTriangles(w.c, 2000, rng);
    ASSERT_TRUE(readExtension(&sectorTKList, bytes, w.c));
    const VpCollisionData *read = _vpCollisionSectorData(w.c);
    EXPECT_EQ(read->flags & vpCOLLISIONDATAONEBLOCK, vpCOLLISIONDATAONEBLOCK);
    EXPECT_EQ(extensionBytes(&sectorTKList, w.c), bytes);
    EXPECT_EQ(payloadOf(read), payloadOf(built));
    VpWorldDestroy(w.world);
}

// A payload of a tree with a few splits over the sector's 40 triangles.
std::vector<VxUInt8> smallTree(VpWorldSector *sector)
{
    // The data is destroyed again after copying, so the sector comes back without a tree and a
    // later read starts from nothing.
    VpCollisionSectorBuildData(sector);
    std::vector<VxUInt8> p = payloadOf(_vpCollisionSectorData(sector));
    VpCollisionSectorDestroyData(sector);
    return p;
}

// Offsets are in bytes and at + 4 must not pass the end, as nothing checks it. Copying with memcpy
// avoids unaligned access and keeps the byte order of the host.
void putWord(std::vector<VxUInt8> &p, size_t at, VxUInt32 v) { std::memcpy(&p[at], &v, 4); }
VxUInt32 wordAt(const std::vector<VxUInt8> &p, size_t at)
{
    VxUInt32 v;
    std::memcpy(&v, &p[at], 4);
    return v;
}

// A chain of splits, each with a leaf on the left, `depth` splits deep.
std::vector<VxUInt8> chainTree(VxUInt32 depth)
{
    Bytes b;
    // A binary tree with depth splits has depth + 1 leaves, and here each leaf holds one triangle,
    // so both counts are the same.
    b.u32(depth + 1).u32(depth + 1);
    for (VxUInt32 i = 0; i < depth; i++) {
        const bool last = i + 1 == depth;
        // The first word packs the axis, the left child kind and the right child kind, where 1 is
        // a leaf and 2 a split; the second packs the left and right indices. For depth 2, split 0
        // has leaf 0 and split 1 as children, and split 1 has leaves 1 and 2. The right index is i
        // + 1 in either case, only its kind changes.
        b.u32((0u << 16) | (1u << 8) | (last ? 1u : 2u)).u32((i << 16) | (last ? i + 1 : i + 1));
        b.f32(float(i) + 0.5f).f32(float(i) + 0.5f);
    }
    for (VxUInt32 i = 0; i <= depth; i++) {
        b.u32((1u << 16) | i);
    }
    for (VxUInt32 i = 0; i <= depth; i++) {
        b.u32(i);
    }
    return b.data;
}

// Damages one field of a valid payload at a time and expects the reader to refuse it without
// leaving data or memory behind. The offsets used follow the payload layout, so a change of format
// must be carried over here.
TEST_F(Collision, ReaderRefusesBadTrees)
{
    std::mt19937 rng(3);
    TreeWorld w = makeTreeWorld();
    scatterTriangles(w.a, 40, rng);
    const std::vector<VxUInt8> good = smallTree(w.a);
    const VxUInt32 n = wordAt(good, 0);
    ASSERT_GT(n, 3u);
    // After 8 bytes of counts come n - 1 splits of 16 bytes, then n leaves of 4 bytes, then the
    // map. With 5 leaves the leaves start at byte 72 and the map at byte 92.
    const size_t leavesAt = 8 + 16 * (n - 1);
    const size_t mapAt = leavesAt + 4 * n;
    struct Case {
        const char *what;
        std::function<void(std::vector<VxUInt8> &)> spoil;
    };
    // Bytes 8 and 12 are the two packed words of the root split. The sector has 40 triangles, so
    // 40 is the first invalid map entry, and a leaf of 40 entries starting at 1 would end one past
    // the map. Axis values are byte offsets 0, 4 and 8, which makes 12 the first one beyond z.
    const Case cases[] = {
        {"no leaves", [](auto &p) { putWord(p, 0, 0); }},
        {"negative leaves", [](auto &p) { putWord(p, 0, 0xFFFFFFFF); }},
        {"split index past the splits",
         [&](auto &p) { putWord(p, 12, (wordAt(p, 12) & 0xFFFF0000u) | 0xFFFF); }},
        {"child kind 3", [&](auto &p) { putWord(p, 8, (wordAt(p, 8) & 0xFFFFFF00u) | 3); }},
        {"axis 12", [&](auto &p) { putWord(p, 8, (wordAt(p, 8) & 0xFFFFu) | (12u << 16)); }},
        {"root as its own child",
         [&](auto &p) {
             // Sets the left child to kind split and its index to 0, the root itself. A walk that
             // followed this link would never reach a leaf.
             putWord(p, 8, (wordAt(p, 8) & 0xFFFF00FFu) | (2u << 8)),
                 putWord(p, 12, wordAt(p, 12) & 0xFFFFu);
         }},
        {"leaf past the map", [&](auto &p) { putWord(p, leavesAt, (40u << 16) | 1); }},
        {"map entry past the triangles", [&](auto &p) { putWord(p, mapAt, 40); }},
    };
    for (const Case &c : cases) {
        // A fresh copy for every case keeps the damage from adding up, so each refusal has a
        // single cause.
        std::vector<VxUInt8> bad = good;
        c.spoil(bad);
        // Sampled after the copy has been spoiled, so the comparison covers the read alone.
        const long live = MemoryCounter::live();
        EXPECT_FALSE(readExtension(&sectorTKList, extensionWith(bad), w.a)) << c.what;
        EXPECT_FALSE(VpCollisionSectorHasData(w.a)) << c.what;
        EXPECT_EQ(MemoryCounter::live(), live) << c.what;
        EXPECT_FALSE(noError(takeError())) << c.what;
    }
    // Stacks of the walks: 32 splits on a path are fine, 33 are not.
    giveTriangles(w.b, 3, std::vector<VpSectorTriangle>(40, VpSectorTriangle{0, {0, 1, 2}}));
    EXPECT_TRUE(readExtension(&sectorTKList, extensionWith(chainTree(32)), w.b));
    EXPECT_TRUE(VpCollisionSectorHasData(w.b));
    EXPECT_FALSE(readExtension(&sectorTKList, extensionWith(chainTree(33)), w.c));
    takeError();
    // The good payload still reads, and every cut of it fails cleanly.
    EXPECT_TRUE(readExtension(&sectorTKList, extensionWith(good), w.a));
    EXPECT_EQ(payloadOf(_vpCollisionSectorData(w.a)), good);
    // Reads each shortened copy into c. Old data is destroyed before every attempt, since a tree
    // left from an earlier one would look like success. A read counts as successful only if it
    // also attached data.
    everyPrefixFails<VpWorldSector>(
        extensionWith(good),
        [&](VxStream *s) -> VpWorldSector * {
            VpCollisionSectorDestroyData(w.c);
            return VxPluginRegistryReadExtensionChunk(&sectorTKList, s, w.c) != nullptr &&
                           VpCollisionSectorHasData(w.c)
                       ? w.c
                       : nullptr;
        },
        [](VpWorldSector *s) { VpCollisionSectorDestroyData(s); });
    VpWorldDestroy(w.world);
}

// One reported triangle, in a form that can be sorted and compared between two ways of answering a
// query.
struct Hit {
    const VpWorldSector *sector;
    VxInt32 index;
    VxReal distance;
    bool operator<(const Hit &o) const
    {
        // Sectors are ordered by address. That order carries no meaning; it only has to be the
        // same for both lists compared within a run.
        return std::tie(sector, index, distance) < std::tie(o.sector, o.index, o.distance);
    }
    bool operator==(const Hit &o) const
    {
        // Distances are compared exactly, without tolerance, so the expected values must be
        // computed with the same floating-point steps as the query uses.
        return sector == o.sector && index == o.index && distance == o.distance;
    }
};

VpCollisionTriangle *collect(VpIntersection *, VpWorldSector *sector, VpCollisionTriangle *t,
                             void *data, VxReal distance)
{
    // The data argument must point to a vector of Hit. Returning the triangle, not null, lets the
    // query go on.
    static_cast<std::vector<Hit> *>(data)->push_back(Hit{sector, t->index, distance});
    return t;
}

// Spoiled copies of a good tree: whatever the reader takes, the queries
// walk without leaving the tree, the map or the triangles.
TEST_F(Collision, SpoiledTreesReadOrRefusedAndWalkable)
{
    std::mt19937 rng(17);
    TreeWorld w = makeTreeWorld();
    scatterTriangles(w.a, 60, rng);
    const std::vector<VxUInt8> good = smallTree(w.a);
    std::uniform_int_distribution<size_t> where(0, good.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    int taken = 0;
    for (int i = 0; i < 2000; i++) {
        std::vector<VxUInt8> bad = good;
        // Overwrites one, two or three bytes in turn. A position may be drawn twice or receive its
        // old value, so some copies are barely damaged or intact.
        for (int k = 0; k < 1 + i % 3; k++) {
            bad[where(rng)] = VxUInt8(byte(rng));
        }
        VpCollisionSectorDestroyData(w.a);
        if (!readExtension(&sectorTKList, extensionWith(bad), w.a)) {
            takeError();
            continue;
        }
        taken++;
        VpIntersection in{};
        in.type = vpINTERSECTBOX;
        // The upper corner comes first in a box. Hits are not compared with the brute-force list,
        // because an altered split may hide triangles; only the indices have to stay in range.
        in.t.box = VxBBox{{30, 10, 10}, {0, 0, 0}};
        std::vector<Hit> got;
        ASSERT_EQ(VpCollisionWorldQuery(w.world, &in, collect, &got), w.world);
        in.type = vpINTERSECTLINE;
        in.t.line = VpIntersectLine{{0, 0, 0}, {10, 10, 10}};
        ASSERT_EQ(VpCollisionWorldQuery(w.world, &in, collect, &got), w.world);
        for (const Hit &h : got) {
            ASSERT_LT(h.index, 60);
        }
    }
    // Without any accepted copy the queries above would never have run.
    EXPECT_GT(taken, 0);
    VpWorldDestroy(w.world);
}

// Every triangle of every sector tested by itself.
std::vector<Hit> bruteForce(const TreeWorld &w, const VpIntersection &in)
{
    // The reference answer: applies the single-triangle tests directly and uses no tree, then
    // sorts so that the order of visiting does not matter.
    std::vector<Hit> hits;
    for (VpWorldSector *s : {w.a, w.b, w.c}) {
        for (VxInt32 i = 0; i < s->numTriangles; i++) {
            const VxV3d *v[3];
            for (int k = 0; k < 3; k++) {
                v[k] = &s->vertices[s->triangles[i].vertIndex[k]];
            }
            VxReal d = 0;
            VxV3d n;
            bool hit = false;
            if (in.type == vpINTERSECTLINE) {
                const VxV3d delta{in.t.line.end.x - in.t.line.start.x,
                                  in.t.line.end.y - in.t.line.start.y,
                                  in.t.line.end.z - in.t.line.start.z};
                hit = VtIntersectLineTriangle(&in.t.line.start, &delta, v[0], v[1], v[2], &d);
            } else if (in.type == vpINTERSECTSPHERE) {
                hit = VtIntersectSphereTriangle(&in.t.sphere, v[0], v[1], v[2], &n, &d);
                // Turns the distance into a fraction of the radius, so 1 from the centre of a
                // sphere of radius 2 gives 0.5. Multiplying by the reciprocal can round
                // differently from dividing, which matters because hits are compared exactly.
                d *= 1.0f / in.t.sphere.radius;
            } else {
                // Boxes have no distance, so d stays 0 and the query must report 0 too.
                hit = VtIntersectTriangleBox(&in.t.box, v[0], v[1], v[2]);
            }
            if (hit) {
                hits.push_back(Hit{s, i, d});
            }
        }
    }
    std::sort(hits.begin(), hits.end());
    return hits;
}

TEST_F(Collision, RandomQueriesMatchBruteForce)
{
    std::mt19937 rng(1234);
    // Sectors overlap in this world, so one query can reach neighbouring cells and a triangle
    // reported twice would show up.
    TreeWorld w = makeTreeWorld(2);
    for (VpWorldSector *s : {w.a, w.b, w.c}) {
        scatterTriangles(s, 300, rng);
    }
    ASSERT_EQ(VpCollisionWorldBuildData(w.world), w.world);
    ASSERT_TRUE(VpCollisionWorldHasData(w.world));
    // The ranges reach one unit beyond the area from 0 to 30 by 0 to 10, so some primitives start
    // outside or cross its edge.
    std::uniform_real_distribution<float> x(-1, 31);
    std::uniform_real_distribution<float> yz(-1, 11);
    std::uniform_real_distribution<float> size(0.2f, 3);
    size_t total = 0;
    for (VxUInt32 type : {vpINTERSECTLINE, vpINTERSECTSPHERE, vpINTERSECTBOX}) {
        for (int q = 0; q < 1000; q++) {
            VpIntersection in{};
            in.type = type;
            // Braced initialisers are evaluated from left to right, so the random numbers are
            // drawn in a fixed order; ordinary function arguments would not guarantee that.
            const VxV3d p{x(rng), yz(rng), yz(rng)};
            if (type == vpINTERSECTLINE) {
                in.t.line = VpIntersectLine{p, VxV3d{x(rng), yz(rng), yz(rng)}};
            } else if (type == vpINTERSECTSPHERE) {
                in.t.sphere = VxSphere{p, size(rng)};
            } else {
                const VxReal h = size(rng);
                in.t.box = VxBBox{{p.x + h, p.y + h, p.z + h}, {p.x - h, p.y - h, p.z - h}};
            }
            std::vector<Hit> got;
            ASSERT_EQ(VpCollisionWorldQuery(w.world, &in, collect, &got), w.world);
            // No triangle twice, and exactly the brute-force hits.
            std::sort(got.begin(), got.end());
            // In a sorted list equal hits are neighbours, so this finds any repeated one.
            EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
            ASSERT_EQ(got, bruteForce(w, in)) << "type " << type << " query " << q;
            total += got.size();
        }
    }
    // Makes sure the comparisons were not mostly between empty lists.
    EXPECT_GT(total, 1000u);
    VpWorldDestroy(w.world);
}

TEST_F(Collision, LineHitsFrontOnlyAndPointQueryIsRefused)
{
    TreeWorld w = makeTreeWorld(2);
    // One triangle in a, normal +z, at z = 5.
    giveTriangles(w.a, 3, {VpSectorTriangle{0, {0, 1, 2}}});
    // The edges from vertex 0 run along +x and +y, so their cross product, the normal, points
    // along +z. Swapping two vertices would turn the triangle round and reverse both expectations
    // below.
    w.a->vertices[0] = VxV3d{1, 1, 5};
    w.a->vertices[1] = VxV3d{8, 1, 5};
    w.a->vertices[2] = VxV3d{1, 8, 5};
    ASSERT_EQ(VpCollisionWorldBuildData(w.world), w.world);
    std::vector<Hit> got;
    VpIntersection in{};
    in.type = vpINTERSECTLINE;
    in.t.line = VpIntersectLine{{2, 2, 1}, {2, 2, 9}}; // from the back
    VpCollisionWorldQuery(w.world, &in, collect, &got);
    EXPECT_TRUE(got.empty());
    in.t.line = VpIntersectLine{{2, 2, 9}, {2, 2, 1}}; // from the front
    VpCollisionWorldQuery(w.world, &in, collect, &got);
    ASSERT_EQ(got.size(), 1u);
    // The line falls from z = 9 to z = 1 and meets the triangle at z = 5, which is 4 of 8 units
    // along it.
    EXPECT_FLOAT_EQ(got[0].distance, 0.5f);

    in.type = vpINTERSECTPOINT;
    in.t.point = VxV3d{2, 2, 5};
    got.clear();
    // A refused query returns null, sets an error and does not call the callback, unlike a query
    // without hits, which returns the world.
    EXPECT_EQ(VpCollisionWorldQuery(w.world, &in, collect, &got), nullptr);
    const VxError e = takeError();
    EXPECT_EQ(e.sourceId, 0x11d);
    EXPECT_EQ(e.code, 0);
    EXPECT_TRUE(got.empty());

    // The sectors query takes points: a and b overlap from 8 to 12.
    std::vector<VpWorldSector *> sectors;
    // At x = 10.5 the point lies in both sectors, and the expected list also fixes the order of
    // the reports. The type is still the point type set above.
    in.t.point = VxV3d{10.5f, 5, 5};
    EXPECT_EQ(VpCollisionWorldSectorsQuery(
                  w.world, &in,
                  [](VpIntersection *, VpWorldSector *s, void *d) {
                      static_cast<std::vector<VpWorldSector *> *>(d)->push_back(s);
                      return s;
                  },
                  &sectors),
              w.world);
    EXPECT_EQ(sectors, (std::vector<VpWorldSector *>{w.a, w.b}));
    VpWorldDestroy(w.world);
}

TEST_F(Collision, AtomicAcrossThreeSectorsReportedOnce)
{
    TreeWorld w = makeTreeWorld();
    // Spans x from 7 to 23, while the small atomic spans 22.5 to 27.5. The spheres overlap
    // slightly, which the atomic query at the end relies on.
    VpAtomic *wide = atomicAt(w.world, VxV3d{15, 5, 5}, 8);
    VpAtomic *small = atomicAt(w.world, VxV3d{25, 5, 5}, 2.5f);
    struct Seen {
        std::vector<VpAtomic *> atomics;
        std::vector<VxReal> distances;
    } seen;
    auto record = [](VpIntersection *, VpWorldSector *, VpAtomic *a, void *d,
                     VxReal distance) -> VpAtomic * {
        static_cast<Seen *>(d)->atomics.push_back(a);
        static_cast<Seen *>(d)->distances.push_back(distance);
        return a;
    };
    VpIntersection in{};
    in.type = vpINTERSECTBOX;
    in.t.box = VxBBox{{30, 10, 10}, {0, 0, 0}};
    ASSERT_EQ(VpCollisionWorldAtomicsQuery(w.world, &in, record, &seen), w.world);
    EXPECT_EQ(seen.atomics, (std::vector<VpAtomic *>{wide, small}));
    // A line along x through both: parameters of the nearest points.
    seen = Seen{};
    in.type = vpINTERSECTLINE;
    in.t.line = VpIntersectLine{{0, 5, 5}, {30, 5, 5}};
    VpCollisionWorldAtomicsQuery(w.world, &in, record, &seen);
    ASSERT_EQ(seen.atomics, (std::vector<VpAtomic *>{wide, small}));
    // The centre of the wide atomic, x = 15, is the nearest point on a line from 0 to 30, so its
    // parameter is 15 / 30.
    EXPECT_FLOAT_EQ(seen.distances[0], 0.5f);
    // The querying atomic is not its own hit.
    seen = Seen{};
    in.type = vpINTERSECTATOMIC;
    in.t.object = wide;
    VpCollisionWorldAtomicsQuery(w.world, &in, record, &seen);
    EXPECT_EQ(seen.atomics, (std::vector<VpAtomic *>{small}));
    VpWorldDestroy(w.world);
}

// A null from the callback ends the entire query, not just the current sector, and the query still
// returns the world because stopping is no error. The box covers several candidates for each kind
// of query, so a count of 1 proves the stop.
TEST_F(Collision, CallbackReturningNullStopsAtOnce)
{
    std::mt19937 rng(9);
    TreeWorld w = makeTreeWorld();
    for (VpWorldSector *s : {w.a, w.b, w.c}) {
        scatterTriangles(s, 200, rng);
    }
    ASSERT_EQ(VpCollisionWorldBuildData(w.world), w.world);
    atomicAt(w.world, VxV3d{5, 5, 5}, 1);
    atomicAt(w.world, VxV3d{25, 5, 5}, 1);
    int calls = 0;
    VpIntersection in{};
    in.type = vpINTERSECTBOX;
    in.t.box = VxBBox{{30, 10, 10}, {0, 0, 0}};
    EXPECT_EQ(VpCollisionWorldQuery(
                  w.world, &in,
                  [](VpIntersection *, VpWorldSector *, VpCollisionTriangle *, void *d,
                     VxReal) -> VpCollisionTriangle * {
                      ++*static_cast<int *>(d);
                      return nullptr;
                  },
                  &calls),
              w.world);
    EXPECT_EQ(calls, 1);
    calls = 0;
    EXPECT_EQ(VpCollisionWorldSectorsQuery(
                  w.world, &in,
                  [](VpIntersection *, VpWorldSector *, void *d) -> VpWorldSector * {
                      ++*static_cast<int *>(d);
                      return nullptr;
                  },
                  &calls),
              w.world);
    EXPECT_EQ(calls, 1);
    calls = 0;
    EXPECT_EQ(VpCollisionWorldAtomicsQuery(
                  w.world, &in,
                  [](VpIntersection *, VpWorldSector *, VpAtomic *, void *d, VxReal) -> VpAtomic * {
                      ++*static_cast<int *>(d);
                      return nullptr;
                  },
                  &calls),
              w.world);
    EXPECT_EQ(calls, 1);
    VpWorldDestroy(w.world);
}

VpCollisionTriangle *collectModel(VpIntersection *, VpCollisionTriangle *t, void *data,
                                  VxReal distance)
{
    // Model queries have no sector, so null takes its place and comparison rests on index and
    // distance.
    static_cast<std::vector<Hit> *>(data)->push_back(Hit{nullptr, t->index, distance});
    return t;
}

std::vector<Hit> sorted(std::vector<Hit> hits)
{
    std::sort(hits.begin(), hits.end());
    return hits;
}

// A geometry answers the same with its tree as without; an atomic moved by
// its frame answers world-space primitives in model space.
TEST_F(Collision, GeometryAndAtomicQueriesAgreeWithPlainTests)
{
    std::mt19937 rng(21);
    VpGeometry *g = VpGeometryCreate(3 * 300, 300, 0);
    std::uniform_real_distribution<float> at(1, 9);
    std::uniform_real_distribution<float> near(-1, 1);
    for (VxInt32 i = 0; i < 300; i++) {
        const VxV3d c{at(rng), at(rng), at(rng)};
        for (int k = 0; k < 3; k++) {
            g->morphTarget[0].verts[3 * i + k] =
                VxV3d{c.x + near(rng), c.y + near(rng), c.z + near(rng)};
        }
        VpGeometryTriangleSetVertexIndices(g, &g->triangles[i], VxUInt16(3 * i),
                                           VxUInt16(3 * i + 1), VxUInt16(3 * i + 2));
    }
    VpAtomic *atomic = VpAtomicCreate();
    VxFrame *frame = VxFrameCreate();
    const VxV3d offset{100, 0, 0};
    VxFrameTranslate(frame, &offset, vxCOMBINEREPLACE);
    VpAtomicSetFrame(atomic, frame);
    VpAtomicSetGeometry(atomic, g, 0);
    // Registered by hand because atomicAt is not used here; the atomic is never added to a world
    // and is queried through its frame alone.
    atomics.push_back(atomic);
    ASSERT_EQ(VpCollisionGeometryBuildData(g), g);
    std::uniform_real_distribution<float> any(0, 10);
    for (int q = 0; q < 200; q++) {
        VpIntersection in{};
        const bool line = q % 2 == 0;
        in.type = line ? vpINTERSECTLINE : vpINTERSECTSPHERE;
        if (line) {
            in.t.line =
                VpIntersectLine{{any(rng), any(rng), any(rng)}, {any(rng), any(rng), any(rng)}};
        } else {
            in.t.sphere = VxSphere{{any(rng), any(rng), any(rng)}, 1.5f};
        }
        std::vector<Hit> withTree;
        ASSERT_EQ(VpCollisionGeometryQuery(g, &in, collectModel, &withTree), g);
        // The same primitive shifted by the frame's offset of 100 in x, so in model space it lands
        // where the original is. A translation leaves the sphere radius unchanged.
        VpIntersection moved = in;
        if (line) {
            moved.t.line.start.x += 100;
            moved.t.line.end.x += 100;
        } else {
            moved.t.sphere.centre.x += 100;
        }
        std::vector<Hit> throughAtomic;
        ASSERT_EQ(VpCollisionAtomicQuery(atomic, &moved, collectModel, &throughAtomic), atomic);
        // Both queries above must run before the tree is dropped. The plain query then works
        // without one, and the rebuild restores the tree for the next round.
        VpCollisionGeometryDestroyData(g);
        std::vector<Hit> plain;
        VpCollisionGeometryQuery(g, &in, collectModel, &plain);
        ASSERT_EQ(VpCollisionGeometryBuildData(g), g);
        ASSERT_EQ(sorted(withTree), sorted(plain)) << "query " << q;
        // Only the number of hits is compared, since shifting coordinates by 100 and back can
        // round them and change the last bits of a distance.
        ASSERT_EQ(throughAtomic.size(), plain.size()) << "query " << q;
    }
    // Boxes and points are not atomic queries.
    VpIntersection box{};
    box.type = vpINTERSECTBOX;
    std::vector<Hit> none;
    EXPECT_EQ(VpCollisionAtomicQuery(atomic, &box, collectModel, &none), nullptr);
    EXPECT_EQ(takeError().sourceId, 0x11d);
    VpGeometryDestroy(g);
}

TEST_F(Collision, TranslateMovesSplitsByTheOrigin)
{
    std::mt19937 rng(5);
    TreeWorld w = makeTreeWorld();
    scatterTriangles(w.b, 50, rng);
    ASSERT_EQ(VpCollisionSectorBuildData(w.b), w.b);
    // The pointer is kept across the translation, so the test also expects the tree to be changed
    // in place. There must be at least one split, which 50 triangles provide and a single-leaf
    // tree would not.
    const VpCollisionTree *tree = _vpCollisionSectorData(w.b)->tree;
    const VpCollisionSplit before = tree->splits[0];
    w.world->origin = VxV3d{1, 2, 3};
    EXPECT_TRUE(VpCollisionWorldTranslateTrees(w.world));
    // Dividing the axis, a byte offset, by 4 gives the component index: axis 4 selects y and moves
    // the split by -2. The indexing needs x, y and z to lie next to each other in memory.
    const VxReal by = -(&w.world->origin.x)[before.axis / 4];
    EXPECT_EQ(tree->splits[0].leftValue, before.leftValue + by);
    EXPECT_EQ(tree->splits[0].rightValue, before.rightValue + by);
    VpWorldDestroy(w.world);
}

} // namespace
