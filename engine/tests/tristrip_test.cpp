/*
 * Tests the mesh builder and its strip methods by decoding the result back into triangles. Most
 * tests turn input triangles into a triangle list, build a header with a chosen method, and
 * compare what each material draws with the input, after bringing triangles to a common form so
 * that order doesn't matter. Others fix exact index lists or look into the adjacency graph that
 * the graph method works on. The strip method is a global setting, put back after each test, and a
 * successful build consumes its list while a failed one leaves it with the caller.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <vector>

#include "base/container_of.h"
#include "vpmaterial.h"
#include "vpmesh.h"
#include "vpstripgraph.h"
#include "vxraster.h"
#include "vxtexture.h"
#include "worldtestsupport.h"

using namespace vxtest;

namespace tristrip_test {
namespace {

using Tri = std::array<VxUInt16, 3>;
using Indices = std::vector<VxUInt16>;

// keepsWinding selects how a result is compared: with it a triangle facing the wrong way is a
// mismatch, without it only the set of corners counts.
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
    // Rotating keeps the cyclic order and with it the winding: {4, 9, 2} becomes {9, 2, 4} and
    // then {2, 4, 9}. Two rotations are enough, and equal corners can't keep the loop going.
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
    // Written as a sum because count is unsigned: subtracting 2 from a strip of fewer than two
    // indices would wrap round.
    for (VxUInt32 i = 0; i + 2 < count; i++) {
        // The strip 0, 1, 2, 3 draws (0, 1, 2) and (2, 1, 3), both facing the same way. The parity
        // counts every position, so a degenerate triangle draws nothing but still turns the ones
        // after it.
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
        // The flags decide how the indices are decoded: overlapping triples for strips, separate
        // triples for lists.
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
    // Sorting removes the order but keeps duplicates, so a triangle drawn twice or left out still
    // shows up as a difference.
    for (auto &d : drawn) {
        std::sort(d.second.begin(), d.second.end());
    }
    return drawn;
}

// material and matIndex have to name the same material, since the builder draws with the first
// while the second supplies the sort keys.
struct Input {
    Tri corners;
    VpMaterial *material;
    VxUInt16 matIndex;
};

// Applies the same rules as the decoding side: degenerate triangles are dropped, the rest brought
// to the same form and sorted. The two maps can then be compared directly.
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

// For inputs of one material, which have to end up in one mesh.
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
    // The method goes back to the default because it outlives the test, along with a data pointer
    // that may lead into a test's local variables. The materials are destroyed while the engine is
    // still up.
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
        // Set before every build, and left set afterwards for any build made directly.
        VpMeshSetTriStripMethod(method, data);
        VpTriangleList *l = makeList(in);
        VpMeshHeader *h = _vpMeshHeaderBuild(l, 1);
        // A failed build leaves the list with its caller, so it is freed here; after a success it
        // must not be touched again.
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
    // Odd triangles swap their first two corners to face the same way as the even ones: two
    // triangles are {0, 1, 2} and {2, 1, 3}. A ribbon of n triangles uses the vertices 0 to n + 1.
    for (int i = 0; i < n; i++) {
        const VxUInt16 a = VxUInt16(i);
        t.push_back(i % 2 == 0 ? Tri{a, VxUInt16(a + 1), VxUInt16(a + 2)}
                               : Tri{VxUInt16(a + 1), a, VxUInt16(a + 2)});
    }
    return t;
}

TEST_F(Strips, SmallCasesGiveTheirKnownStrips)
{
    // In the last case the second triangle needs an even start to keep its winding, so it begins
    // at index 6 after an extra 4. When winding doesn't matter, that 4 is left out and the
    // triangle begins at index 5, drawn reversed.
    struct Case {
        const char *name;
        std::vector<Tri> tris;
        Indices keepWinding; // the greedy methods that keep winding
        Indices anyWinding;  // those that do not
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
            // The two search methods are in the shared table but may find other strips, so these
            // lists don't bind them.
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
        // Nine triangles in one strip need 9 + 2 = 11 indices, the fewest possible.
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
        // For the methods that keep winding, the two real triangles have to come out as {0, 3, 1}
        // and {0, 1, 2}, which are {1, 0, 3} and {1, 2, 0} rotated to their smallest corner. The
        // flat ones draw nothing and are dropped on both sides.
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
    // An alpha below 255 makes this material translucent by its colour; the other one is made so
    // by a texture whose raster format carries alpha.
    glass->color.alpha = 128;
    VpMaterial *alphaTexel = VpMaterialCreate();
    VxTexture *tex = dictionaryTexture("alpha");
    tex->raster->cFormat = 0x05; // 8888
    VpMaterialSetTexture(alphaTexel, tex);
    // Starts with no room asked for, so the additions below also make the list grow.
    VpTriangleList *l = _vpTriangleListCreate(0);
    // material, material index, texture rank, raster rank
    _vpTriangleListAdd(l, glass, 0, 1, 2, 0, 0, 0, 0);
    _vpTriangleListAdd(l, m[0], 3, 4, 5, 1, 1, 0, 0);
    _vpTriangleListAdd(l, m[1], 6, 7, 8, 2, 2, 1, 0);
    _vpTriangleListAdd(l, alphaTexel, 9, 10, 11, 3, 3, 2, 0);
    _vpTriangleListAdd(l, m[2], 12, 13, 14, 4, 4, 0, 0);
    for (VxUInt32 flags : {0u, 1u}) {
        // A build consumes its list, so each of the two runs gets a copy and the original is freed
        // at the end.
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
        // Opaque materials come first, with m[0] and m[2] side by side on raster rank 0 ahead of
        // m[1] on rank 1. The two translucent ones follow, although the rank 0 of glass would have
        // put it at the front.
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
    // A pass puts off a triangle that shares a vertex with one it has already taken. (2, 3, 4)
    // waits because of vertex 2 and (1, 10, 11) because of vertex 1; (4, 8, 9) can go at once,
    // since the only other user of vertex 4 was itself put off.
    VpTriangleList *l =
        makeList(ofMaterial({{0, 1, 2}, {2, 3, 4}, {5, 6, 7}, {4, 8, 9}, {1, 10, 11}}));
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
    // Values come from the generator by remainder rather than through the standard distributions,
    // whose results differ between libraries. A seed therefore gives the same meshes everywhere.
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
            // A row of w quads has w + 1 vertices. With w = 3, quad 4 lies at x = 1, y = 1, so a =
            // 5, b = 6, c = 9 and d = 10.
            const VxUInt16 a = VxUInt16(y * (w + 1) + x), b = VxUInt16(a + 1),
                           c = VxUInt16(a + w + 1), d = VxUInt16(c + 1);
            for (Tri t : {Tri{a, b, c}, Tri{c, b, d}}) {
                // Leaves out about one triangle in eight, which makes holes and borders in the
                // grid.
                if (rng() % 8 == 0) {
                    continue;
                }
                // Flips about one in six, so neighbours meet that are wound against each other and
                // can't simply be joined when winding counts.
                if (rng() % 6 == 0) {
                    std::swap(t[0], t[1]);
                }
                in.push_back(material({t, nullptr, 0}));
            }
        }
    } else {
        // Five vertices make repeated corners and edges with more than two triangles common;
        // twelve make them rarer.
        const VxUInt32 vertices = kind == 1 ? 5 : 12;
        for (int i = 0; i < count; i++) {
            Tri t{VxUInt16(rng() % vertices), VxUInt16(rng() % vertices),
                  VxUInt16(rng() % vertices)};
            in.push_back(material({t, nullptr, 0}));
        }
    }
    // Every triangle of a small grid can be left out by chance, and the tests count on at least
    // one.
    if (in.empty()) {
        in.push_back(material({Tri{0, 1, 2}, nullptr, 0}));
    }
    return in;
}

// Fits the greedy pass to the callback type of the graph method; the parameter pointer is not
// used.
VpStripGraph *greedyOnly(VpStripGraph *g, void *) { return VpStripGraphGreedy(g); }

// The greedy pass goes first so that tunnelling has strips to join. The pointer has to lead to
// tunnel parameters, which is what the table below pairs with this callback.
VpStripGraph *greedyAndTunnel(VpStripGraph *g, void *params)
{
    return VpStripGraphTunnel(VpStripGraphGreedy(g), static_cast<VpStripTunnelParams *>(params));
}

// Quality 20 puts the stopping rate below any rate, so every tunnel
// length up to the longest is tried.
VpStripTunnelParams tunnelParams{20.0f, 8, VpStripGraphDefaultCost, nullptr};

// The graph method's variants: no strips formed, greedy strips, greedy
// strips tunnelled; each keeping winding or not.
struct GraphVariant {
    const char *name;
    VpStripGraphMethodData data;
};
// Other tests pick entries by index: 0 forms no strips, 2 runs the greedy pass and 4 tunnels, all
// keeping winding, with the partner that ignores it right after each. Changing the order would
// change what those tests build.
GraphVariant graphVariants[] = {
    {"graph alone", {0, nullptr, nullptr}},
    {"graph alone, any winding", {1, nullptr, nullptr}},
    {"graph greedy", {0, greedyOnly, nullptr}},
    {"graph greedy, any winding", {1, greedyOnly, nullptr}},
    {"graph tunnel", {0, greedyAndTunnel, &tunnelParams}},
    {"graph tunnel, any winding", {1, greedyAndTunnel, &tunnelParams}},
};

TEST_F(Strips, EveryMethodDrawsExactlyItsTriangles)
{
    // The fixed seed makes a failing round repeat exactly, so the round number in the message is
    // enough to find it again.
    std::mt19937 rng(1234);
    struct Run {
        const char *name;
        VpMeshTriStripMethod method;
        void *data;
        bool keepsWinding;
    };
    std::vector<Run> runs;
    for (const Method &method : greedyMethods) {
        runs.push_back({method.name, method.method, nullptr, method.keepsWinding});
    }
    runs.push_back({"per triangle", VpMeshStripPerTriangle, nullptr, true});
    for (GraphVariant &v : graphVariants) {
        // The run keeps a pointer into the table of variants, which lives as long as the program.
        // Its winding rule is the inverse of the ignoreWinding flag.
        runs.push_back({v.name, VpMeshStripGraph, &v.data, v.data.ignoreWinding == 0});
    }
    for (int round = 0; round < 1000; round++) {
        const std::vector<Input> in = randomMesh(rng, m);
        for (const Run &run : runs) {
            VpMeshHeader *h = build(run.method, in, run.data);
            ASSERT_NE(h, nullptr) << run.name;
            EXPECT_EQ(h->flags, vpMESHHEADERTRISTRIP);
            EXPECT_NE(h->serialNumber, 0) << run.name;
            Drawn drawn = drawnByHeader(h, run.keepsWinding);
            drawn.erase(nullptr);
            // Comparing the maps also compares their keys, so a material with an empty list would
            // count as a difference; expected never holds such a key.
            for (auto it = drawn.begin(); it != drawn.end();) {
                it = it->second.empty() ? drawn.erase(it) : std::next(it);
            }
            EXPECT_EQ(drawn, expected(in, run.keepsWinding)) << run.name << " round " << round;
            _vpMeshHeaderDestroy(h);
        }
        // Built with flag 0 the triangles come out as a list whichever method is set, and their
        // winding is always kept.
        VpTriangleList *l = makeList(in);
        VpMeshHeader *h = _vpMeshHeaderBuild(l, 0);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(drawnByHeader(h, true), expected(in, true)) << "list, round " << round;
        _vpMeshHeaderDestroy(h);
        // Ends after the first round with a failure, so the output stays with one mesh instead of
        // repeating for the rest.
        if (HasFailure()) {
            break;
        }
    }
}

// With the free lists bypassed every entry is an allocation of its own: the
// stripifiers' scratch triangles, edges and strip nodes must still all be
// given back, whichever method builds.
class StripsWithoutFreeLists : public Strips {
protected:
    // The fixture passes these flags to the engine's init, so they hold from the start of each
    // test here.
    VxUInt32 initFlags() override { return vxENGINEINITFREELISTS_BYPASS; }
};

TEST_F(StripsWithoutFreeLists, EveryMethodGivesItsScratchBack)
{
    std::mt19937 rng(99);
    std::vector<std::pair<const char *, VpMeshTriStripMethod>> methods;
    for (const Method &method : greedyMethods) {
        methods.push_back({method.name, method.method});
    }
    methods.push_back({"per triangle", VpMeshStripPerTriangle});
    methods.push_back({"graph", VpMeshStripGraph});
    for (int round = 0; round < 20; round++) {
        const std::vector<Input> in = randomMesh(rng, m);
        for (const auto &[name, method] : methods) {
            // Taken anew for each build, because the engine and the materials hold allocations of
            // their own. With the header destroyed the count has to be back at this value.
            const long live = MemoryCounter::live();
            // The graph method needs its data block and gets the variant without a callback; the
            // other methods are given null.
            VpMeshHeader *h =
                build(method, in, method == VpMeshStripGraph ? &graphVariants[0].data : nullptr);
            ASSERT_NE(h, nullptr) << name;
            _vpMeshHeaderDestroy(h);
            EXPECT_EQ(MemoryCounter::live(), live) << name << " round " << round;
        }
        if (HasFailure()) {
            break;
        }
    }
}

TEST_F(Strips, FailedAllocationsLeaveNothingBehind)
{
    // Three triangles form a ribbon and the fourth lies apart, so a strip method has to build a
    // strip and also join two pieces.
    const std::vector<Input> in = ofMaterial({{0, 1, 2}, {2, 1, 3}, {3, 1, 4}, {7, 8, 9}});
    struct Run {
        const char *name;
        VpMeshTriStripMethod method;
        void *data;
    };
    std::vector<Run> all;
    for (const Method &method : greedyMethods) {
        all.push_back({method.name, method.method, nullptr});
    }
    // A null method stands for the build as plain lists, which passes flag 0 and leaves the method
    // setting alone.
    all.push_back({"lists", nullptr, nullptr});
    all.push_back({"per triangle", VpMeshStripPerTriangle, nullptr});
    all.push_back({"graph", VpMeshStripGraph, &graphVariants[2].data});
    // Free lists keep the blocks of their records: make them first.
    _vpMeshHeaderDestroy(build(VpMeshStripSearch, in));
    for (const Run &method : all) {
        // Each try lets one more allocation through than the last, until the build succeeds. The
        // failures thus fall on the first, second and later allocations in turn.
        for (long fail = 0;; fail++) {
            VpTriangleList *l = makeList(in);
            if (method.method != nullptr) {
                VpMeshSetTriStripMethod(method.method, method.data);
            }
            const long live = MemoryCounter::live();
            // Armed after the list is made and lifted right after the build, so that only the
            // build's own requests can fail.
            MemoryCounter::failAfter = fail;
            VpMeshHeader *h = _vpMeshHeaderBuild(l, method.method != nullptr ? 1 : 0);
            MemoryCounter::failAfter = -1;
            if (h != nullptr) {
                _vpMeshHeaderDestroy(h);
                break;
            }
            // The list was already part of the count taken before, so equality means that the
            // build gave back its own memory and did not free the list.
            EXPECT_EQ(MemoryCounter::live(), live) << method.name << " fail " << fail;
            EXPECT_EQ(takeError().code, VX_E_NOMEM) << method.name << " fail " << fail;
            ASSERT_EQ(l->count, 4u) << "the list stays with the caller";
            _vpTriangleListDestroy(l);
            ASSERT_LT(fail, 100);
        }
    }
}

// A graph over the given triangles, with the list holding them.
struct GraphOf {
    // pointers holds addresses of the list's entries, so nothing may be added to the list
    // afterwards, as growing could move them. The destructor releases the graph first and the list
    // after it.
    explicit GraphOf(const std::vector<Input> &in) : list(makeList(in))
    {
        for (VxUInt32 i = 0; i < list->count; i++) {
            pointers.push_back(&list->triangles[i]);
        }
        graph = _vpStripGraphBuild(pointers.data(), list->count);
    }
    ~GraphOf()
    {
        _vpStripGraphDestroy(graph);
        _vpTriangleListDestroy(list);
    }
    // Kept triangles in input order.
    std::vector<VpStripGraphTriangle *> triangles() const
    {
        std::vector<VpStripGraphTriangle *> t;
        // The links form a ring closed by the graph's own node. Following prev from there gives
        // the triangles in the order they were added.
        for (VpStripGraphLink *l = graph->triangles.prev; l != &graph->triangles; l = l->prev) {
            t.push_back(
                ContainerOf<VpStripGraphTriangle>(l, offsetof(VpStripGraphTriangle, allLink)));
        }
        return t;
    }
    // Counts the edges that a strip passes through. The cast relies on the link being the first
    // member of an edge; a triangle's link is not taken to be first and goes through ContainerOf.
    int stripEdges() const
    {
        int n = 0;
        for (VpStripGraphLink *l = graph->edges.next; l != &graph->edges; l = l->next) {
            n += reinterpret_cast<VpStripGraphEdge *>(l)->inStrip;
        }
        return n;
    }
    // A strip of several triangles puts two on this list, one for each end, while a lone triangle
    // is there once.
    int stripEnds() const
    {
        int n = 0;
        for (VpStripGraphLink *l = graph->stripEnds.next; l != &graph->stripEnds; l = l->next) {
            n++;
        }
        return n;
    }
    // Each threaded edge joins two pieces into one, so triangles minus threaded edges gives the
    // strips: 7 triangles with 6 edges make 1. This holds as long as no strip closes into a ring.
    int strips() const { return int(triangles().size()) - stripEdges(); }
    VpTriangleList *list;
    std::vector<const VpBuildTriangle *> pointers;
    VpStripGraph *graph;
};

TEST_F(Strips, GraphJoinsTrianglesThatShareExactlyOneEdge)
{
    GraphOf g(ofMaterial({{0, 1, 2}, {2, 1, 3}, {1, 0, 2}, {2, 2, 5}, {2, 1, 4}}));
    ASSERT_NE(g.graph, nullptr);
    EXPECT_EQ(g.graph->numTriangles, 5u) << "the flat triangle is counted";
    auto t = g.triangles();
    ASSERT_EQ(t.size(), 4u) << "but left out";
    // Edge i runs from corner i to the next. The side 1-2 is therefore edge 1 of {0, 1, 2} and
    // edge 0 of {2, 1, 3}, and both triangles have to point to the same record.
    EXPECT_EQ(t[0]->edges[1], t[1]->edges[0]);
    EXPECT_EQ(t[0]->edges[1]->first, t[0]);
    EXPECT_EQ(t[0]->edges[1]->second, t[1]);
    EXPECT_EQ(t[0]->edges[1]->vertIndex[0], 1);
    EXPECT_EQ(t[0]->edges[1]->vertIndex[1], 2);
    // The reversed copy of the first triangle shares all its corners with
    // it, and the first two already share (1, 2): its edges are new ones,
    // and the last triangle meets it across (1, 2).
    EXPECT_EQ(t[2]->edges[0]->second, nullptr);
    EXPECT_EQ(t[2]->edges[1]->second, nullptr);
    EXPECT_NE(t[2]->edges[2], t[0]->edges[1]);
    EXPECT_EQ(t[2]->edges[2], t[3]->edges[0]);
    EXPECT_EQ(t[3]->edges[0]->second, t[3]);
    // With nothing threaded yet, each of the four kept triangles is a strip of its own and appears
    // once.
    EXPECT_EQ(g.stripEnds(), 4);
    EXPECT_EQ(g.stripEdges(), 0);
}

TEST_F(Strips, GreedyPassThreadsARibbon)
{
    GraphOf g(ofMaterial(ribbon(7)));
    VpStripGraphGreedy(g.graph);
    // Seven triangles in a row share six edges, and threading them all leaves the first and the
    // last as the two ends.
    EXPECT_EQ(g.stripEdges(), 6);
    ASSERT_EQ(g.stripEnds(), 2);
    auto t = g.triangles();
    // From either end the walk meets every triangle in ribbon order.
    for (bool forward : {true, false}) {
        const VpStripGraphTriangle *previous = nullptr;
        const VpStripGraphTriangle *at = forward ? t.front() : t.back();
        for (int i = 0; i < 7; i++) {
            ASSERT_EQ(at, t[forward ? i : 6 - i]);
            // The step needs the triangle it came from to know which way to go on. Null starts the
            // walk at an end, and null comes back once the other end has been passed.
            const VpStripGraphTriangle *next = _vpStripGraphNextInStrip(at, previous);
            previous = at;
            at = next;
        }
        EXPECT_EQ(at, nullptr);
    }
}

TEST_F(Strips, TunnellingJoinsStripsTheGreedyPassLeftApart)
{
    const std::vector<Input> in =
        ofMaterial({{4, 2, 5}, {3, 4, 6}, {6, 4, 7}, {4, 5, 7}, {7, 5, 8}, {6, 7, 9}});
    // The parameters begin with the quality and the longest tunnel. A length of 0 turns tunnelling
    // off. With quality 1 the search ends once a pass finds no tunnel, and with 20 it goes on to
    // longer ones, which joins two of the three strips.
    struct Case {
        const char *name;
        VpStripTunnelParams params;
        int strips;
    } cases[] = {
        {"off", {20.0f, 0, VpStripGraphDefaultCost, nullptr}, 3},
        {"stops after a pass without tunnels", {1.0f, 8, VpStripGraphDefaultCost, nullptr}, 3},
        {"tries longer tunnels", {20.0f, 8, VpStripGraphDefaultCost, nullptr}, 2},
        {"default cost when none is given", {20.0f, 8, nullptr, nullptr}, 2},
    };
    for (Case &c : cases) {
        // Tunnelling changes the graph, so each case starts from a new one with the greedy pass
        // run again.
        GraphOf g(in);
        VpStripGraphGreedy(g.graph);
        ASSERT_EQ(g.strips(), 3);
        VpStripGraphTunnel(g.graph, &c.params);
        EXPECT_EQ(g.strips(), c.strips) << c.name;
    }
}

TEST_F(Strips, TunnelsNeverCloseAStripIntoARing)
{
    // Three triangles around vertex 0: the strip's two ends share an edge.
    GraphOf g(ofMaterial({{0, 1, 2}, {0, 2, 3}, {0, 3, 1}}));
    // Runs without a greedy pass, so the strips grow from single triangles. Of the three shared
    // edges only two may be threaded, as the third would join the strip to itself.
    VpStripGraphTunnel(g.graph, &tunnelParams);
    EXPECT_EQ(g.stripEdges(), 2);
    EXPECT_EQ(g.stripEnds(), 2);
    VpMeshHeader *h = build(VpMeshStripGraph, ofMaterial({{0, 1, 2}, {0, 2, 3}, {0, 3, 1}}),
                            &graphVariants[4].data);
    ASSERT_NE(h, nullptr);
    // Three triangles in one strip take 3 + 2 = 5 indices; more would mean separate strips with
    // joining indices between them.
    EXPECT_EQ(onlyMesh(h).size(), 5u) << "one strip of three";
    _vpMeshHeaderDestroy(h);
}

TEST_F(Strips, StripsClosedIntoARingAreStillWritten)
{
    // A callback that threads every shared edge and leaves no strip end.
    VpStripGraphMethodData ring{0,
                                [](VpStripGraph *g, void *) {
                                    for (VpStripGraphLink *l = g->edges.next; l != &g->edges;
                                         l = l->next) {
                                        auto *e = reinterpret_cast<VpStripGraphEdge *>(l);
                                        // Threads an edge exactly when it has a second triangle.
                                        // In the input below that is all three edges at vertex 0,
                                        // so the strip has no end.
                                        e->inStrip = e->second != nullptr;
                                    }
                                    // Takes the ends off one by one and clears their links. The
                                    // graph's node is then pointed back at itself, the form in
                                    // which walks over this ring find it empty.
                                    while (g->stripEnds.next != &g->stripEnds) {
                                        VpStripGraphLink *l = g->stripEnds.next;
                                        g->stripEnds.next = l->next;
                                        l->next = l->prev = nullptr;
                                    }
                                    g->stripEnds.prev = &g->stripEnds;
                                    return g;
                                },
                                nullptr};
    const std::vector<Input> in = ofMaterial({{0, 1, 2}, {0, 2, 3}, {0, 3, 1}});
    VpMeshHeader *h = build(VpMeshStripGraph, in, &ring);
    ASSERT_NE(h, nullptr);
    // Compared as triangles and not as an index list, since a ring may be cut open at any of its
    // edges.
    EXPECT_EQ(drawnByHeader(h, true), expected(in, true));
    _vpMeshHeaderDestroy(h);
}

TEST_F(Strips, DefaultCostCountsStripsAndTurns)
{
    // Against the ribbon's 40000, one turn costs 10000 more and two turns 20000 more. The last
    // digit comes from the stretches on either side of a turn, and the smaller one counts: with
    // three and one it is 1.
    struct Case {
        const char *name;
        std::vector<Tri> tris;
        VxUInt32 cost;
    } cases[] = {
        {"a ribbon", ribbon(6), 40000},
        {"a fan of four: one turn", {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}}, 50001},
        {"a fan of five: two turns",
         {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}, {0, 5, 6}},
         60001},
        // Two windows before the turn at the third: min(3, 1).
        {"a ribbon into a fan",
         {{0, 1, 2}, {2, 1, 3}, {2, 3, 4}, {4, 3, 5}, {4, 5, 6}, {4, 6, 7}},
         50001},
    };
    for (Case &c : cases) {
        GraphOf g(ofMaterial(c.tris));
        auto t = g.triangles();
        // Thread the strip through the triangles in order.
        for (size_t i = 0; i + 1 < t.size(); i++) {
            // The neighbour may be on either side of the shared edge, depending on which triangle
            // came first, so both are compared.
            for (VpStripGraphEdge *e : t[i]->edges) {
                if (e->second == t[i + 1] || e->first == t[i + 1]) {
                    e->inStrip = 1;
                }
            }
        }
        // Starts from an end of the strip. The 77 is the mark that the walk leaves on the
        // triangles, and the loop below uses it to check that none was missed.
        EXPECT_EQ(VpStripGraphDefaultCost(t[0], 77, nullptr), c.cost) << c.name;
        for (VpStripGraphTriangle *x : t) {
            EXPECT_EQ(x->stamp, 77u) << c.name;
        }
    }
}

TEST_F(Strips, GraphStripsComeOutAsKnownIndexLists)
{
    // In the fourth case, 3, 1, 2 draws the second triangle, and the repeated 2, 1 pushes the
    // first one to index 3, where it comes out as (1, 2, 0), its own winding. When winding is
    // ignored, 3, 1, 2, 0 is enough and draws it as (2, 1, 0).
    struct Case {
        const char *name;
        std::vector<Tri> tris;
        int variant;
        Indices indices;
    } cases[] = {
        // Strips of one triangle each, joined; the second starts one
        // index later to keep its winding.
        {"single triangles", {{0, 1, 2}, {3, 4, 5}}, 0, {3, 4, 5, 5, 0, 0, 0, 1, 2}},
        {"single triangles, any winding", {{0, 1, 2}, {3, 4, 5}}, 1, {3, 4, 5, 5, 0, 0, 1, 2}},
        // Strips start from the front of the strip-end list: the last
        // triangle given.
        {"a ribbon", ribbon(4), 2, {5, 4, 3, 2, 1, 0}},
        // The first triangle is wound against the second: one more pair
        // of indices turns it round.
        {"against the winding", {{0, 1, 2}, {1, 2, 3}}, 2, {3, 1, 2, 2, 1, 0}},
        {"against the winding, any winding", {{0, 1, 2}, {1, 2, 3}}, 3, {3, 1, 2, 0}},
    };
    for (Case &c : cases) {
        VpMeshHeader *h =
            build(VpMeshStripGraph, ofMaterial(c.tris), &graphVariants[c.variant].data);
        ASSERT_NE(h, nullptr) << c.name;
        EXPECT_EQ(onlyMesh(h), c.indices) << c.name;
        _vpMeshHeaderDestroy(h);
    }
}

TEST_F(Strips, PerTriangleMethodKeepsTriangleOrder)
{
    // The triangle of material 1 is put in front of those of material 0, an order that sorting by
    // material would turn round.
    std::vector<Input> in = ofMaterial({{0, 1, 2}}, 1);
    for (Input t : ofMaterial({{3, 4, 5}, {6, 6, 7}}, 0)) {
        in.push_back(t);
    }
    VpMeshHeader *h = build(VpMeshStripPerTriangle, in);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->flags, vpMESHHEADERTRISTRIP);
    ASSERT_EQ(h->meshCount, 3);
    // Three meshes of three indices each: the flat triangle {6, 6, 7} is written like the others.
    EXPECT_EQ(h->totalIndexCount, 9u);
    VpMesh *mesh = VpMeshHeaderGetMeshes(h);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(mesh[i].material, in[size_t(i)].material);
        EXPECT_EQ(Indices(mesh[i].indices, mesh[i].indices + 3),
                  Indices(in[size_t(i)].corners.begin(), in[size_t(i)].corners.end()));
    }
    _vpMeshHeaderDestroy(h);

    // One mesh a triangle: no more than the 16-bit mesh count holds.
    VpTriangleList *big = _vpTriangleListCreate(65536);
    // 65536 triangles are one more than the 65535 that a 16-bit count can hold. The build has to
    // refuse them with an error instead of wrapping to 0.
    for (VxUInt32 i = 0; i < 65536; i++) {
        _vpTriangleListAdd(big, m[0], 0, 1, 2, 0, 0, 0, 0);
    }
    VpMeshSetTriStripMethod(VpMeshStripPerTriangle, nullptr);
    EXPECT_EQ(_vpMeshHeaderBuild(big, 1), nullptr);
    EXPECT_EQ(takeError().code, VX_E_BADARG);
    // The refused build left the list with the test, which therefore frees it.
    ASSERT_EQ(_vpTriangleListDestroy(big), 1);
}

} // namespace

} // namespace tristrip_test
