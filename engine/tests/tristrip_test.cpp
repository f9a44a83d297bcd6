#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <vector>

#include "vpmaterial.h"
#include "vpmesh.h"
#include "vxraster.h"
#include "vxtexture.h"
#include "worldtestsupport.h"

using namespace vxtest;

namespace {

using Tri = std::array<VxUInt16, 3>;
using Indices = std::vector<VxUInt16>;

struct Method {
    const char *name;
    VpMeshTriStripMethod method;
    bool keepsWinding;
};

const Method greedyMethods[] = {
    {"GreedyKeepWinding", VpMeshStripGreedyKeepWinding, true},
    {"GreedyBestKeepWinding", VpMeshStripGreedyBestKeepWinding, true},
    {"Greedy", VpMeshStripGreedy, false},
    {"GreedyBest", VpMeshStripGreedyBest, false},
    {"SearchKeepWinding", VpMeshStripSearchKeepWinding, true},
    {"Search", VpMeshStripSearch, false},
};

bool degenerate(const Tri &t) { return t[0] == t[1] || t[1] == t[2] || t[0] == t[2]; }

// The triangle with its smallest corner first, winding kept; or with its
// corners sorted when winding does not count.
Tri normal(Tri t, bool winding)
{
    if (!winding) {
        std::sort(t.begin(), t.end());
        return t;
    }
    while (t[0] > t[1] || t[0] > t[2]) {
        t = Tri{t[1], t[2], t[0]};
    }
    return t;
}

// The triangles a strip draws, as the GS does: every other one reversed,
// the degenerate ones dropped.
std::vector<Tri> drawnByStrip(const VxUInt16 *s, VxUInt32 count, bool winding)
{
    std::vector<Tri> out;
    for (VxUInt32 i = 0; i + 2 < count; i++) {
        Tri t = i % 2 == 0 ? Tri{s[i], s[i + 1], s[i + 2]} : Tri{s[i + 1], s[i], s[i + 2]};
        if (!degenerate(t)) {
            out.push_back(normal(t, winding));
        }
    }
    return out;
}

using Drawn = std::map<const VpMaterial *, std::vector<Tri>>;

// What a header draws, per material, each list sorted. Also checks the
// header's own bookkeeping.
Drawn drawnByHeader(VpMeshHeader *h, bool winding)
{
    Drawn drawn;
    VxUInt32 total = 0;
    VpMesh *mesh = VpMeshHeaderGetMeshes(h);
    for (VxUInt32 m = 0; m < h->meshCount; m++) {
        total += mesh[m].indexCount;
        if (h->flags == vpMESHHEADERTRISTRIP) {
            for (Tri t : drawnByStrip(mesh[m].indices, mesh[m].indexCount, winding)) {
                drawn[mesh[m].material].push_back(t);
            }
        } else {
            EXPECT_EQ(mesh[m].indexCount % 3, 0u);
            for (VxUInt32 i = 0; i + 2 < mesh[m].indexCount; i += 3) {
                const VxUInt16 *c = mesh[m].indices + i;
                Tri t{c[0], c[1], c[2]};
                if (!degenerate(t)) {
                    drawn[mesh[m].material].push_back(normal(t, winding));
                }
            }
        }
    }
    EXPECT_EQ(h->totalIndexCount, total);
    for (auto &d : drawn) {
        std::sort(d.second.begin(), d.second.end());
    }
    return drawn;
}

struct Input {
    Tri corners;
    VpMaterial *material;
    VxUInt16 matIndex;
};

Drawn expected(const std::vector<Input> &in, bool winding)
{
    Drawn e;
    for (const Input &t : in) {
        if (!degenerate(t.corners)) {
            e[t.material].push_back(normal(t.corners, winding));
        }
    }
    for (auto &d : e) {
        std::sort(d.second.begin(), d.second.end());
    }
    return e;
}

// A triangle list whose sort keys all follow the material index.
VpTriangleList *makeList(const std::vector<Input> &in)
{
    VpTriangleList *l = _vpTriangleListCreate(VxUInt32(in.size()));
    for (const Input &t : in) {
        _vpTriangleListAdd(l, t.material, t.corners[0], t.corners[1], t.corners[2], t.matIndex,
                           t.matIndex, t.matIndex, 0);
    }
    return l;
}

Indices onlyMesh(VpMeshHeader *h)
{
    EXPECT_EQ(h->meshCount, 1);
    VpMesh &m = VpMeshHeaderGetMeshes(h)[0];
    return Indices(m.indices, m.indices + m.indexCount);
}

class Strips : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        for (int i = 0; i < 3; i++) {
            m[i] = VpMaterialCreate();
        }
    }
    void TearDown() override
    {
        VpMeshSetTriStripMethod(nullptr, nullptr);
        for (VpMaterial *x : m) {
            VpMaterialDestroy(x);
        }
        WorldTest::TearDown();
    }
    // Builds with the method and answers the header (the list is consumed).
    VpMeshHeader *build(VpMeshTriStripMethod method, const std::vector<Input> &in,
                        void *data = nullptr)
    {
        VpMeshSetTriStripMethod(method, data);
        VpTriangleList *l = makeList(in);
        VpMeshHeader *h = _vpMeshHeaderBuild(l, 1);
        if (h == nullptr) {
            _vpTriangleListDestroy(l);
        }
        return h;
    }
    std::vector<Input> ofMaterial(const std::vector<Tri> &tris, int material = 0)
    {
        std::vector<Input> in;
        for (const Tri &t : tris) {
            in.push_back({t, m[material], VxUInt16(material)});
        }
        return in;
    }
    VpMaterial *m[3];
};

// A ribbon of n triangles along a row of quads, all wound the same way.
std::vector<Tri> ribbon(int n)
{
    std::vector<Tri> t;
    for (int i = 0; i < n; i++) {
        const VxUInt16 a = VxUInt16(i);
        t.push_back(i % 2 == 0 ? Tri{a, VxUInt16(a + 1), VxUInt16(a + 2)}
                               : Tri{VxUInt16(a + 1), a, VxUInt16(a + 2)});
    }
    return t;
}

TEST_F(Strips, SmallCasesGiveTheirKnownStrips)
{
    struct Case {
        const char *name;
        std::vector<Tri> tris;
        Indices keepWinding;  // the greedy methods that keep winding
        Indices anyWinding;   // those that do not
    } cases[] = {
        {"one triangle in its own order", {{4, 9, 2}}, {4, 9, 2}, {4, 9, 2}},
        {"two triangles sharing an edge", {{0, 1, 2}, {2, 1, 3}}, {3, 2, 1, 0}, {3, 2, 1, 0}},
        {"two apart, joined by degenerates",
         {{1, 2, 3}, {4, 5, 6}},
         {1, 2, 3, 3, 4, 4, 4, 5, 6},
         {1, 2, 3, 3, 4, 4, 5, 6}},
    };
    for (const Case &c : cases) {
        for (const Method &method : greedyMethods) {
            if (method.method == VpMeshStripSearchKeepWinding ||
                method.method == VpMeshStripSearch) {
                continue;
            }
            VpMeshHeader *h = build(method.method, ofMaterial(c.tris));
            ASSERT_NE(h, nullptr) << c.name << " " << method.name;
            EXPECT_EQ(h->flags, vpMESHHEADERTRISTRIP);
            EXPECT_EQ(onlyMesh(h), method.keepsWinding ? c.keepWinding : c.anyWinding)
                << c.name << " " << method.name;
            _vpMeshHeaderDestroy(h);
        }
    }
}

TEST_F(Strips, ARibbonBecomesOneStripWhenTheStartIsChosenWell)
{
    // From the ribbon's last triangle the heuristic start walks into a turn
    // it may not swap at; trying every start rotation finds the strip.
    const std::vector<Input> in = ofMaterial(ribbon(9));
    for (VpMeshTriStripMethod method : {VpMeshStripGreedyBestKeepWinding, VpMeshStripGreedyBest,
                                        VpMeshStripSearchKeepWinding, VpMeshStripSearch}) {
        VpMeshHeader *h = build(method, in);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(onlyMesh(h), (Indices{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        _vpMeshHeaderDestroy(h);
    }
}

TEST_F(Strips, TrianglesWithTwoEqualCornersTurnNoStripAround)
{
    // The two flat triangles share an edge with each other and one with
    // each real triangle; strips through them used to draw both real
    // triangles back to front.
    const std::vector<Input> in = ofMaterial({{1, 0, 3}, {3, 3, 2}, {3, 3, 0}, {1, 2, 0}});
    for (const Method &method : greedyMethods) {
        VpMeshHeader *h = build(method.method, in);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(drawnByHeader(h, method.keepsWinding), expected(in, method.keepsWinding))
            << method.name;
        _vpMeshHeaderDestroy(h);
    }
}

TEST_F(Strips, RenderOrderPutsRastersTogetherAndTransparencyLast)
{
    // Material 0 and 2 share a raster (rank 0) with different textures;
    // material 1 has its own raster; the translucent one comes last even
    // with the lowest ranks.
    VpMaterial *glass = VpMaterialCreate();
    glass->color.alpha = 128;
    VpMaterial *alphaTexel = VpMaterialCreate();
    VxTexture *tex = dictionaryTexture("alpha");
    tex->raster->cFormat = 0x05;  // 8888
    VpMaterialSetTexture(alphaTexel, tex);
    VpTriangleList *l = _vpTriangleListCreate(0);
    // material, material index, texture rank, raster rank
    _vpTriangleListAdd(l, glass, 0, 1, 2, 0, 0, 0, 0);
    _vpTriangleListAdd(l, m[0], 3, 4, 5, 1, 1, 0, 0);
    _vpTriangleListAdd(l, m[1], 6, 7, 8, 2, 2, 1, 0);
    _vpTriangleListAdd(l, alphaTexel, 9, 10, 11, 3, 3, 2, 0);
    _vpTriangleListAdd(l, m[2], 12, 13, 14, 4, 4, 0, 0);
    for (VxUInt32 flags : {0u, 1u}) {
        VpTriangleList *copy = _vpTriangleListCreate(0);
        for (VxUInt32 i = 0; i < l->count; i++) {
            const VpBuildTriangle &t = l->triangles[i];
            _vpTriangleListAdd(copy, t.material, t.vertIndex[0], t.vertIndex[1], t.vertIndex[2],
                               t.matIndex, t.textureRank, t.rasterRank, t.pipelineRank);
        }
        VpMeshHeader *h = _vpMeshHeaderBuild(copy, flags);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->meshCount, 5);
        VpMesh *mesh = VpMeshHeaderGetMeshes(h);
        const VpMaterial *order[] = {m[0], m[2], m[1], glass, alphaTexel};
        for (int i = 0; i < 5; i++) {
            EXPECT_EQ(mesh[i].material, order[i]) << "flags " << flags << " mesh " << i;
        }
        _vpMeshHeaderDestroy(h);
    }
    _vpTriangleListDestroy(l);
    VpMaterialDestroy(glass);
    VpMaterialDestroy(alphaTexel);
}

TEST_F(Strips, ListMeshesSpreadTrianglesThatShareVertices)
{
    VpTriangleList *l = makeList(ofMaterial({{0, 1, 2}, {2, 3, 4}, {5, 6, 7}, {4, 8, 9}, {1, 10, 11}}));
    VpMeshHeader *h = _vpMeshHeaderBuild(l, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->flags, vpMESHHEADERTRILIST);
    // Pass 1 takes (0,1,2), (5,6,7), (4,8,9); pass 2 the other two.
    EXPECT_EQ(onlyMesh(h), (Indices{0, 1, 2, 5, 6, 7, 4, 8, 9, 2, 3, 4, 1, 10, 11}));
    _vpMeshHeaderDestroy(h);
}

// Random small meshes: pieces of a grid with some triangles flipped, and
// triangles over a handful of vertices (shared, repeated, non-manifold and
// degenerate ones), in up to three materials.
std::vector<Input> randomMesh(std::mt19937 &rng, VpMaterial *const *materials)
{
    std::vector<Input> in;
    const int kind = int(rng() % 3);
    const int count = 1 + int(rng() % 24);
    const int nMaterials = 1 + int(rng() % 3);
    auto material = [&](Input t) {
        const int k = int(rng() % VxUInt32(nMaterials));
        t.material = materials[k];
        t.matIndex = VxUInt16(k);
        return t;
    };
    if (kind == 0) {
        const int w = 2 + int(rng() % 4);
        for (int q = 0; q < count; q++) {
            const int x = q % w, y = q / w;
            const VxUInt16 a = VxUInt16(y * (w + 1) + x), b = VxUInt16(a + 1),
                           c = VxUInt16(a + w + 1), d = VxUInt16(c + 1);
            for (Tri t : {Tri{a, b, c}, Tri{c, b, d}}) {
                if (rng() % 8 == 0) {
                    continue;
                }
                if (rng() % 6 == 0) {
                    std::swap(t[0], t[1]);
                }
                in.push_back(material({t, nullptr, 0}));
            }
        }
    } else {
        const VxUInt32 vertices = kind == 1 ? 5 : 12;
        for (int i = 0; i < count; i++) {
            Tri t{VxUInt16(rng() % vertices), VxUInt16(rng() % vertices),
                  VxUInt16(rng() % vertices)};
            in.push_back(material({t, nullptr, 0}));
        }
    }
    if (in.empty()) {
        in.push_back(material({Tri{0, 1, 2}, nullptr, 0}));
    }
    return in;
}

TEST_F(Strips, EveryMethodDrawsExactlyItsTriangles)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 1000; round++) {
        const std::vector<Input> in = randomMesh(rng, m);
        for (const Method &method : greedyMethods) {
            VpMeshHeader *h = build(method.method, in);
            ASSERT_NE(h, nullptr) << method.name;
            EXPECT_EQ(h->flags, vpMESHHEADERTRISTRIP);
            EXPECT_EQ(drawnByHeader(h, method.keepsWinding), expected(in, method.keepsWinding))
                << method.name << " round " << round;
            _vpMeshHeaderDestroy(h);
        }
        VpTriangleList *l = makeList(in);
        VpMeshHeader *h = _vpMeshHeaderBuild(l, 0);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(drawnByHeader(h, true), expected(in, true)) << "list, round " << round;
        _vpMeshHeaderDestroy(h);
        if (HasFailure()) {
            break;
        }
    }
}

TEST_F(Strips, FailedAllocationsLeaveNothingBehind)
{
    const std::vector<Input> in = ofMaterial({{0, 1, 2}, {2, 1, 3}, {3, 1, 4}, {7, 8, 9}});
    std::vector<Method> all(std::begin(greedyMethods), std::end(greedyMethods));
    all.push_back({"lists", nullptr, true});
    // Free lists keep the blocks of their records: make them first.
    _vpMeshHeaderDestroy(build(VpMeshStripSearch, in));
    for (const Method &method : all) {
        for (long fail = 0;; fail++) {
            VpTriangleList *l = makeList(in);
            if (method.method != nullptr) {
                VpMeshSetTriStripMethod(method.method, nullptr);
            }
            const long live = MemoryCounter::live();
            MemoryCounter::failAfter = fail;
            VpMeshHeader *h = _vpMeshHeaderBuild(l, method.method != nullptr ? 1 : 0);
            MemoryCounter::failAfter = -1;
            if (h != nullptr) {
                _vpMeshHeaderDestroy(h);
                break;
            }
            EXPECT_EQ(MemoryCounter::live(), live) << method.name << " fail " << fail;
            EXPECT_EQ(takeError().code, VX_E_NOMEM) << method.name << " fail " << fail;
            ASSERT_EQ(l->count, 4u) << "the list stays with the caller";
            _vpTriangleListDestroy(l);
            ASSERT_LT(fail, 100);
        }
    }
}

} // namespace
