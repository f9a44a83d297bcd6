// Collision trees for tests and benchmarks: random triangle soups written by
// mkwad's tree builder, loaded into console memory as a WAD section would
// be (relocated, leaf numbers from the class accumulator), and a
// brute-force reference that tests every triangle.
#pragma once
#include <memory>
#include <vector>

#include "collidemgr.h"
#include "colltree.h"
#include "types.h"

// Relocates a mkwad image in place at `image` (console memory); the
// collision tree its relocation words hand over, or null.
void* RelocateCollisionImage(u8* image, u32 size, const std::vector<u32>& reloc);

// A relocated image holding one collision tree.
class LoadedCollisionTree {
public:
    LoadedCollisionTree(const std::vector<mkwad::CollTriangle>& tris, u32 leafTriangles = 12);
    RTBTree* Tree() const { return mTree; }
    u32 ImageSize() const { return mSize; }

private:
    struct Free {
        void operator()(u8* p) const;
    };
    std::unique_ptr<u8, Free> mData;
    u32 mSize = 0;
    RTBTree* mTree = nullptr;
};

// Deterministic random numbers for the tests.
class TestRandom {
public:
    explicit TestRandom(u32 seed) : mState(seed) {}
    u32 Next() {
        mState = mState * 1664525u + 1013904223u;
        return mState >> 8;
    }
    float Uniform(float lo, float hi) { return lo + (hi - lo) * float(Next() & 0xFFFF) / 65535.0f; }

private:
    u32 mState;
};

// n random triangles in the cube [-extent, extent]^3 with sides up to
// `size`, random edge bits, surfaces and windings.
std::vector<mkwad::CollTriangle> RandomTriangles(TestRandom& rnd, int n, float extent, float size);

// A triangle in world space as the reference sees it.
struct RefTriangle {
    MathLib::Vec3f a, b, c;  // front face by the right hand
    u32 edges;               // bits of the stored pairs k0-k1, k1-k2, k2-k0
    MathLib::Vec3f k[3];     // the stored order
    u16 surface;
    bool anticlockwise;
};
std::vector<RefTriangle> WorldTriangles(const std::vector<mkwad::CollTriangle>& tris,
                                        const MathLib::Matrix& m);

// The crossing of segment s→e with a triangle: t along the segment, the
// smallest signed inside margin (negative: outside; near 0: on an edge) and
// whether it is crossed from the front.
struct RefCrossing {
    bool crosses = false;
    float t = 0;
    float margin = 0;
    bool front = false;
};
RefCrossing CrossTriangle(const RefTriangle& t, const MathLib::Vec3f& s, const MathLib::Vec3f& e);

// The distance from p to the nearest point of the triangle.
float TriangleDistance(const RefTriangle& t, const MathLib::Vec3f& p);

// The VU0 code managers and both collision programs, for a test body on the
// EE.
void StartCollision();

MathLib::Matrix Translation(const MathLib::Vec3f& t);

mkwad::CollTriangle Tri(const MathLib::Vec3f& a, const MathLib::Vec3f& b, const MathLib::Vec3f& c,
                        u16 surface = 0, u32 edges = 0);

// A tree object added to a manager (as a static record by default).
struct StaticTree {
    CollisionMgrObj obj;
    StaticTree(CollisionManager& m, const RTBTree* tree,
               const MathLib::Matrix& xf = MathLib::Matrix::_identity, int mode = 0);
};

// A tree filed as level geometry in the game's collision manager for the
// life of the object.
struct FiledLevel {
    explicit FiledLevel(const RTBTree* tree) : level(colideMgr, tree) {}
    ~FiledLevel() { colideMgr.RemoveObject(&level.obj); }
    FiledLevel(const FiledLevel&) = delete;
    FiledLevel& operator=(const FiledLevel&) = delete;
    StaticTree level;
};
