// The collision and ray microprograms of VU0 and their microcode blocks.
//
// Each block between its two labels is a VIF stream: NOP, an MPG that loads
// the program at VU0 micro address 0 (255 instruction pairs for the
// collision program, 109 for the ray program), then STMASK 0x50505050,
// STROW 1.0 x4 and STCOL 1.0 x4.
//
// Both programs walk the leaf strip at VU0 data quadword 0 (collStripBuf):
// one quadword per vertex, x, y, z in the tree's space and the vertex word in
// w, at most collStripMax vertices; the walk ends after the first vertex
// without kVtxMore. Each vertex is carried to world space by vf1-vf4 (the
// tree object's transform rows); a vertex with kVtxCompletes tests the
// triangle it completes with the two before it.
//
// Collision program: vf27 = (r, r + 0.4, r, r + 0.4) of the sphere, vf8 its
// world centre, vf9 its previous world centre. Contacts (two quadwords:
// point and vertex word, unit normal and depth) are written from quadword
// collOutputBuf; vi7 = their number, at most collMaxCollide.
//
// Ray program: vf8 = segment start, vf9 = end (world). vi7 = 1 on a hit;
// vf30 = hit point and the vertex word, vf31 = unit face normal and the ray
// parameter t of the nearest crossing (either side of the face).
#pragma once
#include <cstring>

#include "MathLib.h"
#include "ps2/vif.h"
#include "ps2/vu.h"
#include "types.h"

extern unsigned int* const Setup_Col_DMA_Start;
extern unsigned int* const Setup_Col_DMA_End;

constexpr u32 kCollideInstructions = 255;
constexpr u32 kRaycastInstructions = 109;
constexpr u32 kCollideId = 0x4C4F4356;  // "VCOL"
constexpr u32 kRaycastId = 0x59415256;  // "VRAY"

constexpr u32 collStripBuf = 0;
constexpr u32 collStripMax = 220;
constexpr u32 collOutputBuf = 0xDC;
constexpr u32 collMaxCollide = 18;

// Vertex word bits.
enum : u32 {
    kVtxEdge01Front = 0x1,
    kVtxEdge01Always = 0x2,
    kVtxEdge12Front = 0x4,
    kVtxEdge12Always = 0x8,
    kVtxEdge20Front = 0x10,
    kVtxEdge20Always = 0x20,
    kVtxCompletes = 0x40,
    kVtxMore = 0x80,
    kVtxAnticlockwise = 0x100,
    kVtxEdgeContact = 0x200,
};

// Register numbers shared with the EE side.
constexpr int kColVfXform = 1;  // vf1-vf4
constexpr int kColVfCentre = 8;
constexpr int kColVfPrevCentre = 9;
constexpr int kColVfRadii = 27;
constexpr int kRayVfStart = 8;
constexpr int kRayVfEnd = 9;
constexpr int kRayVfPoint = 30;
constexpr int kRayVfNormal = 31;
constexpr int kColViCount = 7;

// One triangle of a strip as the programs take it (winding applied), with
// the edge bits of its pairs k0-k1, k1-k2, k2-k0 and its newest vertex word.
struct StripTriangle {
    MathLib::Vec3f a, b, c;  // as taken
    MathLib::Vec3f k[3];     // as stored
    u32 word;
};

// The contact of one sphere (centre C, previous centre P, radius r) with one
// triangle: false when there is none.
struct SphereContact {
    MathLib::Vec3f point;
    u32 word;
    MathLib::Vec3f normal;
    float depth;
};
bool CollideTriangle(const StripTriangle& t, const MathLib::Vec3f& c, const MathLib::Vec3f& p, float r,
                     SphereContact* out);

// ---- shared by the two programs ----

// The VIF set-up both blocks end with: the mask and fill registers the
// leaves' masked unpacks rely on.
struct VifSetup {
    u32 mMask[2];
    u32 mRow[5];
    u32 mCol[5];
};

constexpr VifSetup MakeSetup() {
    return {{ps2::vif::Code(ps2::vif::kStmask), 0x50505050},
            {ps2::vif::Code(ps2::vif::kStrow), 0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u},
            {ps2::vif::Code(ps2::vif::kStcol), 0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u}};
}

template <u32 N>
struct alignas(16) MicroBlock {
    u32 mVif[2];  // NOP, MPG
    ps2::vu::InstrPair mCode[N];
    VifSetup mSetup;
};
static_assert(sizeof(MicroBlock<kCollideInstructions>) == 131 * 16, "the block is whole quadwords");
static_assert(sizeof(MicroBlock<kRaycastInstructions>) == 58 * 16, "the block is whole quadwords");

template <u32 N>
MicroBlock<N> MakeBlock(u32 id) {
    MicroBlock<N> b{};
    b.mVif[0] = ps2::vif::Code(ps2::vif::kNop);
    b.mVif[1] = ps2::vif::Code(ps2::vif::kMpg, N, 0);
    const ps2::vu::Entry entry{0, id};
    ps2::vu::FillMicrocode(b.mCode, N, &entry, 1);
    b.mSetup = MakeSetup();
    return b;
}

inline MathLib::Vec3f Xyz(const ps2::vu::Vf& v) { return {v.x, v.y, v.z}; }

// Walks the strip in data memory and calls fn(triangle) for every completed
// triangle until fn returns false; never reads past collStripMax vertices.
template <typename Fn>
void WalkStrip(ps2::vu::Vu& vu, Fn fn) {
    const ps2::vu::Vf* row = &vu.vf[kColVfXform];
    MathLib::Vec3f k[3] = {};
    for (u32 i = 0; i < collStripMax; ++i) {
        const float* f = vu.F(collStripBuf + i);
        u32 word;
        std::memcpy(&word, vu.W(collStripBuf + i) + 3, 4);
        const MathLib::Vec3f world = {f[0] * row[0].x + f[1] * row[1].x + f[2] * row[2].x + row[3].x,
                                      f[0] * row[0].y + f[1] * row[1].y + f[2] * row[2].y + row[3].y,
                                      f[0] * row[0].z + f[1] * row[1].z + f[2] * row[2].z + row[3].z};
        k[0] = k[1];
        k[1] = k[2];
        k[2] = world;
        if ((word & kVtxCompletes) && i >= 2) {
            StripTriangle t;
            t.k[0] = k[0];
            t.k[1] = k[1];
            t.k[2] = k[2];
            t.a = k[0];
            t.b = (word & kVtxAnticlockwise) ? k[2] : k[1];
            t.c = (word & kVtxAnticlockwise) ? k[1] : k[2];
            t.word = word;
            if (!fn(t)) return;
        }
        if (!(word & kVtxMore)) return;
    }
}

inline void StoreQuad(ps2::vu::Vu& vu, u32 qaddr, const MathLib::Vec3f& v, float w) {
    float* out = vu.F(qaddr);
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
    out[3] = w;
}

inline float WordAsFloat(u32 w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
