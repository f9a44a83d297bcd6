/*
 * Builds collision trees in memory and works out by plain geometry what queries on them should
 * find. A triangle list goes through mkwad's builder into an image, which is copied to aligned
 * memory and relocated there; the tree pointer is kept only if CheckCollisionTree accepts it. The
 * same list, put through WorldTriangles, gives the world-space triangles that CrossTriangle and
 * TriangleDistance take one at a time. Loading a tree advances RTBTree::sgNodeAdjustAcc, which the
 * whole program shares, so leaf numbers depend on what was loaded before.
 */
#include "collisionfixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "Ps2/vucodemgr.h"
#include "wadfile.h"

using namespace MathLib;

namespace {

struct TreeHandler : CWadRelocationHandler {
    void* tree = nullptr;
    void CollisionTree(void* t) override { tree = t; }
    void Map(void*) override {}
    void StratWad(void*) override {}
    u32 SoundBank(void*) override { return 0; }
    void StratHeapSize(u32) override {}
};

}  // namespace

void* RelocateCollisionImage(u8* image, u32 size, const std::vector<u32>& reloc) {
    TreeHandler handler;
    WadRelocation pass{image, size, reloc.data(), reloc.data() + reloc.size(), &RTBTree::sgNodeAdjustAcc};
    // WadRelocate returns false while work remains, so it is called until the pass is done; the
    // tree stays null if no relocation word hands one over.
    while (!WadRelocate(pass, handler)) {}
    return handler.tree;
}

void LoadedCollisionTree::Free::operator()(u8* p) const { ::operator delete[](p, std::align_val_t(64)); }

LoadedCollisionTree::LoadedCollisionTree(const std::vector<mkwad::CollTriangle>& tris, u32 leafTriangles) {
    mkwad::Image img;
    uint32_t offset = 0;
    std::string error;
    mkwad::CollTreeOptions options;
    options.leafTriangles = leafTriangles;
    // A refused triangle list leaves no memory, size 0 and a null Tree(), which is how a caller
    // learns of it.
    if (!mkwad::AddCollisionTree(img, tris, options, &offset, &error)) return;
    mSize = u32(img.bytes.size());
    mData.reset(static_cast<u8*>(::operator new[](mSize + 64, std::align_val_t(64))));
    std::memcpy(mData.get(), img.bytes.data(), mSize);
    void* tree = RelocateCollisionImage(mData.get(), mSize, img.reloc);
    if (CheckCollisionTree(mData.get(), mSize, tree)) mTree = static_cast<RTBTree*>(tree);
}

std::vector<mkwad::CollTriangle> RandomTriangles(TestRandom& rnd, int n, float extent, float size) {
    std::vector<mkwad::CollTriangle> tris;
    for (int i = 0; i < n; ++i) {
        mkwad::CollTriangle t;
        float base[3];
        for (float& b : base) b = rnd.Uniform(-extent, extent);
        // Each coordinate strays at most size / 2 from the base: with extent 50 and size 10 a
        // vertex can reach 55, and two vertices differ by at most 10 on an axis.
        for (auto& v : t.v)
            for (int a = 0; a < 3; ++a) v[a] = base[a] + rnd.Uniform(-size, size) * 0.5f;
        t.edges = rnd.Next() & 0x3F;
        t.surface = u16(rnd.Next());
        t.anticlockwise = rnd.Next() & 1;
        tris.push_back(t);
    }
    return tris;
}

std::vector<RefTriangle> WorldTriangles(const std::vector<mkwad::CollTriangle>& tris, const Matrix& m) {
    std::vector<RefTriangle> out;
    for (const mkwad::CollTriangle& t : tris) {
        RefTriangle r;
        r.a = Vec3f{t.v[0][0], t.v[0][1], t.v[0][2]}.TransformPoint(m);
        r.b = Vec3f{t.v[1][0], t.v[1][1], t.v[1][2]}.TransformPoint(m);
        r.c = Vec3f{t.v[2][0], t.v[2][1], t.v[2][2]}.TransformPoint(m);
        r.surface = t.surface;
        r.anticlockwise = t.anticlockwise;
        if (t.anticlockwise) {
            r.k[0] = r.a;
            r.k[1] = r.c;
            r.k[2] = r.b;
            // Swapping b and c swaps the bit pairs of ab and ca and leaves bc in the middle: 0x21
            // becomes 0x02 | 0x10 = 0x12.
            r.edges = (t.edges >> 4 & 3) | (t.edges & 0xC) | (t.edges & 3) << 4;
        } else {
            r.k[0] = r.a;
            r.k[1] = r.b;
            r.k[2] = r.c;
            r.edges = t.edges;
        }
        out.push_back(r);
    }
    return out;
}

RefCrossing CrossTriangle(const RefTriangle& t, const Vec3f& s, const Vec3f& e) {
    RefCrossing out;
    const Vec3f n = (t.b - t.a).Cross(t.c - t.a);
    const float dS = (s - t.a).Dot(n), dE = (e - t.a).Dot(n);
    // Equal distances mean a parallel segment or a triangle without area, and would make the
    // division below one by zero. An end on the plane still counts: dS = 3, dE = -1 gives t =
    // 0.75, dS = 0 gives t = 0.
    if (dS * dE > 0 || dS == dE) return out;
    out.t = dS / (dS - dE);
    const Vec3f p = s + (e - s) * out.t;
    // Barycentric margins, as distances from each edge's line.
    const Vec3f* v[3] = {&t.a, &t.b, &t.c};
    const float nl = n.Length();
    out.margin = 1e30f;
    for (int k = 0; k < 3; ++k) {
        const Vec3f& p0 = *v[k];
        const Vec3f& p1 = *v[(k + 1) % 3];
        const float inside = (p1 - p0).Cross(p - p0).Dot(n) / (nl * (p1 - p0).Length());
        out.margin = std::min(out.margin, inside);
    }
    out.crosses = out.margin >= 0;
    out.front = dS > 0;
    return out;
}

float TriangleDistance(const RefTriangle& t, const Vec3f& p) {
    // Inside the prism over the face: the plane distance; else the nearest
    // edge.
    const Vec3f n = (t.b - t.a).Cross(t.c - t.a);
    const Vec3f* v[3] = {&t.a, &t.b, &t.c};
    bool inside = true;
    for (int k = 0; k < 3; ++k)
        if ((*v[(k + 1) % 3] - *v[k]).Cross(p - *v[k]).Dot(n) < 0) inside = false;
    if (inside) return std::fabs((p - t.a).Dot(n)) / n.Length();
    float best = 1e30f;
    for (int k = 0; k < 3; ++k) {
        const Vec3f& a = *v[k];
        const Vec3f e = *v[(k + 1) % 3] - a;
        float u = (p - a).Dot(e) / e.LengthSq();
        // Clamping u makes a corner the nearest point when p projects beyond the edge's ends.
        u = u < 0 ? 0 : u > 1 ? 1 : u;
        best = std::min(best, (p - (a + e * u)).Length());
    }
    return best;
}

void StartCollision() {
    CreateVUCodeManagers();
    InitCollision();
}

Matrix Translation(const Vec3f& t) {
    return Matrix(Vec4f{1, 0, 0, 0}, Vec4f{0, 1, 0, 0}, Vec4f{0, 0, 1, 0}, Vec4f{t, 1});
}

mkwad::CollTriangle Tri(const Vec3f& a, const Vec3f& b, const Vec3f& c, u16 surface, u32 edges) {
    mkwad::CollTriangle t;
    const Vec3f v[3] = {a, b, c};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) t.v[i][k] = v[i][k];
    t.surface = surface;
    t.edges = edges;
    return t;
}

StaticTree::StaticTree(CollisionManager& m, const RTBTree* tree, const Matrix& xf, int mode)
    : obj(tree, nullptr, CMgrObjType{1, 0, 0}, nullptr, nullptr, 0, nullptr) {
    obj.SetXForm(xf);
    // The manager is given the address of obj, so the StaticTree must stay in place while filed;
    // FiledLevel takes it out again in its destructor.
    m.AddObject(&obj, mode, -1);
}
