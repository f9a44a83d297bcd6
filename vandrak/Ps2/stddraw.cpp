/*
 * Carries out the VU1 drawing programs in C++ and builds the VIF stream that uploads their entry
 * table. A set-up entry loads matrices from the current buffer into VU registers, stores the
 * matching data entry in the jump vector and leaves tpc there. RunData transforms, culls, clips
 * and kicks one batch, then leaves tpc at the stub, which reads the jump vector and runs that data
 * entry on the next batch. Particles take the same path through their own two routines. Registers
 * and jump vector persist between runs, so set-up has to come before data.
 */
#include "Ps2/stddraw.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/align.h"
#include "ps2/gs_regs.h"
#include "ps2/vif.h"
#include "ps2/vu.h"

namespace {

using ps2::vu::InstrPair;
using ps2::vu::Vf;
using ps2::vu::Vu;

constexpr u32 kChunks = 8;
// The count field of an MPG code has 8 bits, so one code uploads at most 256 pairs. Seven full
// chunks and the last one give 7 * 256 + 236 = 2028 pairs, within the 2048 of VU1 micro memory.
constexpr u32 kChunkPairs = 256;
constexpr u32 kLastChunkPairs = 236;
constexpr u32 kImagePairs = (kChunks - 1) * kChunkPairs + kLastChunkPairs;
// Pairs past the entry table: the pass-through program, the continuation
// stub every data program ends at, and the particle batch program.
constexpr u32 kStubPair = 116;
constexpr u32 kParticleBatchPair = 118;
constexpr u32 kRoutineBase = 0x56445200;  // "\0RDV" + pair

struct alignas(16) RenderImage {
    struct Chunk {
        // NOP and MPG take 8 bytes together, which keeps the instructions after them on the
        // doubleword boundary MPG data needs.
        u32 mVif[2];
        InstrPair mCode[kChunkPairs];
    };
    Chunk mChunks[kChunks - 1];
    u32 mLastVif[2];
    InstrPair mLastCode[kLastChunkPairs];
    u32 mTail[16];
};
static_assert(sizeof(RenderImage) == kRenderImageBytes);
static_assert(kRenderImageBytes % 16 == 0);

// ---- the programs ----

enum class PosFormat { Float, Int };
enum class Colour { Rgb, Lit, Shadow };
// Switch leaves the decision to run time: RunData tests a bit in the first word of the jump
// vector.
enum class Cull { None, Back, Front, Switch };

struct Program {
    PosFormat pos;
    Colour colour;
    Cull cull;
    bool alwaysClipped;
};

// The group of an entry (p), or -1 for none.
int GroupOf(u32 entry) {
    // Groups are 8 entries wide. Those after the particle entries are counted from kDrawIxyz, so
    // kDrawIxyz + 10 belongs to the group at kDrawIxyz + 8, whether or not kDrawIxyz is itself a
    // multiple of 8.
    if (entry >= kDrawEntryCount || entry == kDrawParticle || entry == kDrawParticle + 1) return -1;
    if (entry > kDrawParticle) return int(kDrawIxyz + AlignDown(entry - kDrawIxyz, 8));
    return int(AlignDown(entry, 8));
}

// Returns false and leaves p unset for a group without a program, so callers must test the result
// before reading p. The two lit groups get equal descriptions; RunEntry tells them apart through
// the jump vector.
bool ProgramOf(int group, Program& p) {
    switch (group) {
    case kDrawXyzStfRgb:
    case kDrawXyzStfRgb2: p = {PosFormat::Float, Colour::Rgb, Cull::None, false}; return true;
    case kDrawLit: p = {PosFormat::Float, Colour::Lit, Cull::Switch, false}; return true;
    case kDrawIxyz: p = {PosFormat::Int, Colour::Rgb, Cull::None, false}; return true;
    case kDrawIxyzShadow: p = {PosFormat::Int, Colour::Shadow, Cull::None, false}; return true;
    case kDrawIxyzBackFace: p = {PosFormat::Int, Colour::Rgb, Cull::Back, false}; return true;
    case kDrawXyzShadow: p = {PosFormat::Float, Colour::Shadow, Cull::None, true}; return true;
    case kDrawXyzBackFace: p = {PosFormat::Float, Colour::Rgb, Cull::Back, false}; return true;
    case kDrawLitBackFace: p = {PosFormat::Float, Colour::Lit, Cull::Switch, false}; return true;
    case kDrawXyzFrontFace: p = {PosFormat::Float, Colour::Rgb, Cull::Front, false}; return true;
    default: return false;
    }
}

// Registers that stay live between runs.
constexpr int kVfScreen = 1;    // 4 rows
constexpr int kVfLights = 5;    // 3 rows: light directions in object space
constexpr int kVfColours = 9;   // 4 rows: three light colours, ambient
constexpr int kVfTexture = 13;  // 4 rows
constexpr int kVfShadowVec = 17;
constexpr int kVfParticle = 18;  // 4 rows
constexpr int kVfParticleSize = 22;

struct V4 {
    float x, y, z, w;
};

V4 Load(Vu& vu, u32 q) {
    V4 v;
    std::memcpy(&v, vu.Q(q), 16);
    return v;
}
V4 Reg(const Vu& vu, int r) { return {vu.vf[r].x, vu.vf[r].y, vu.vf[r].z, vu.vf[r].w}; }
void SetReg(Vu& vu, int r, const V4& v) { vu.vf[r] = Vf{v.x, v.y, v.z, v.w}; }
void StoreWords(Vu& vu, u32 q, u32 a, u32 b, u32 c, u32 d) {
    const u32 w[4] = {a, b, c, d};
    std::memcpy(vu.Q(q), w, 16);
}
void StoreFloats(Vu& vu, u32 q, float a, float b, float c, float d) {
    const float w[4] = {a, b, c, d};
    std::memcpy(vu.Q(q), w, 16);
}
u32 Word(Vu& vu, u32 q, int i) {
    u32 w;
    std::memcpy(&w, vu.Q(q) + 4 * i, 4);
    return w;
}
i32 IWord(Vu& vu, u32 q, int i) { return i32(Word(vu, q, i)); }

// p·M with M in four registers.
V4 Mul(const Vu& vu, int m, const V4& p) {
    // The fourth row is weighted by p.w: pass 1 for points, which are then translated, and 0 for
    // normals.
    const Vf* r = &vu.vf[m];
    return {p.x * r[0].x + p.y * r[1].x + p.z * r[2].x + p.w * r[3].x,
            p.x * r[0].y + p.y * r[1].y + p.z * r[2].y + p.w * r[3].y,
            p.x * r[0].z + p.y * r[1].z + p.z * r[2].z + p.w * r[3].z,
            p.x * r[0].w + p.y * r[1].w + p.z * r[2].w + p.w * r[3].w};
}
// Rows a (4, in memory) × b (4, in memory) into registers.
void MatMul(Vu& vu, int dst, const V4 a[4], const V4 b[4]) {
    // Vectors are rows, so the product applies a first and then b. Four registers from dst on are
    // written.
    for (int i = 0; i < 4; ++i) {
        const float* ai = &a[i].x;
        V4 r{0, 0, 0, 0};
        for (int k = 0; k < 4; ++k) {
            const float* bk = &b[k].x;
            r.x += ai[k] * bk[0];
            r.y += ai[k] * bk[1];
            r.z += ai[k] * bk[2];
            r.w += ai[k] * bk[3];
        }
        SetReg(vu, dst + i, r);
    }
}

// ftoi4 as the VU does it: times 16, truncated, saturating.
i32 Ftoi4(float f) {
    const float v = f * 16.0f;
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0f) return 2147483647;
    if (v <= -2147483648.0f) return -2147483647 - 1;
    return i32(v);
}
i32 Ftoi0(float f) {
    if (std::isnan(f)) return 0;
    if (f >= 2147483647.0f) return 2147483647;
    if (f <= -2147483648.0f) return -2147483647 - 1;
    return i32(f);
}

u32 JumpWord(Vu& vu, int i) { return Word(vu, kVu1JumpVector, i); }
void SetJumpZ(Vu& vu, u32 entry) {
    // Only the third word is replaced; the first holds the cull switch of the lit groups and must
    // survive.
    u32 w = entry;
    std::memcpy(vu.Q(kVu1JumpVector) + 8, &w, 4);
}

// ---- set-up ----

void SetUp(Vu& vu, const Program& p, u32 dataEntry) {
    // Xtop gives the start of the buffer half now in use, so matrices and vertices are addressed
    // relative to it, while the world-to-screen matrix sits at a fixed address.
    const u32 top = vu.Xtop();
    V4 view[4];
    for (int i = 0; i < 4; ++i) view[i] = Load(vu, kVu1WorldToScreen + u32(i));
    if (p.pos == PosFormat::Float) {
        V4 obj[4];
        for (int i = 0; i < 4; ++i) obj[i] = Load(vu, top + kVu1ObjectMatrix + u32(i));
        MatMul(vu, kVfScreen, obj, view);
        if (p.colour == Colour::Lit) {
            // Object-space normals dot straight with the lights.
            V4 lights[4], obj3[4];
            for (int i = 0; i < 4; ++i) lights[i] = Load(vu, top + kVu1Lights + u32(i));
            for (int i = 0; i < 4; ++i) obj3[i] = {obj[i].x, obj[i].y, obj[i].z, 0};
            // With translation and the last row cleared, the product only rotates. Each light
            // direction is a column of the lights matrix, so one Mul by a normal yields three dot
            // products in x, y and z. MatMul also fills the register after the three light rows,
            // here with zeros.
            obj3[3] = {0, 0, 0, 0};
            MatMul(vu, kVfLights - 0, obj3, lights);
            for (int i = 0; i < 4; ++i) SetReg(vu, kVfColours + i, Load(vu, top + kVu1LightColours + u32(i)));
        }
        if (p.colour == Colour::Shadow) {
            V4 tex[4];
            for (int i = 0; i < 4; ++i) tex[i] = Load(vu, top + 8 + u32(i));
            MatMul(vu, kVfTexture, obj, tex);
            SetReg(vu, kVfShadowVec, Load(vu, top + 12));
            // The object matrix is kept in the workspace because vf1-vf4 hold only its product
            // with the view, and the shadow fall-off needs world positions.
            for (int i = 0; i < 4; ++i)
                StoreFloats(vu, kVu1Workspace + u32(i), obj[i].x, obj[i].y, obj[i].z, obj[i].w);
        }
    } else {
        for (int i = 0; i < 4; ++i) {
            // RunData already divides integer positions by 16, and this scale divides by 16 again,
            // so a stored 256 becomes 16 there and 1.0 in world units here. The translation row
            // keeps its full size.
            const float k = i < 3 ? 0.0625f : 1.0f;
            SetReg(vu, kVfScreen + i, {view[i].x * k, view[i].y * k, view[i].z * k, view[i].w * k});
        }
        if (p.colour == Colour::Shadow) {
            for (int i = 0; i < 4; ++i) {
                const V4 t = Load(vu, top + 4 + u32(i));
                const float k = i < 3 ? 0.0625f : 1.0f;
                SetReg(vu, kVfTexture + i, {t.x * k, t.y * k, t.z * k, t.w * k});
            }
            const V4 v = Load(vu, top + 8);
            // Shadow distances are measured in RunData's units, 16 times world size. The centre is
            // scaled up to match, and since the fall-off uses fourth powers, its factor is divided
            // by 16^4 = 65536.
            SetReg(vu, kVfShadowVec, {v.x * 16.0f, v.y * 16.0f, v.z * 16.0f, v.w / 65536.0f});
            // Identity in place of the object matrix: positions are world positions.
            for (int i = 0; i < 4; ++i)
                StoreFloats(vu, kVu1Workspace + u32(i), i == 0, i == 1, i == 2, i == 3);
        }
    }
    SetJumpZ(vu, dataEntry);
    vu.tpc = dataEntry;
}

// ---- per-vertex work ----

struct ClipVertex {
    V4 pos;      // clip space
    float s, t;  // before the divide
    V4 colour;   // 0-255
};

struct Out {
    float s, t, q;
    u32 r, g, b, a;
    i32 x, y, z;
    u32 kick;
};

void EmitVertex(Vu& vu, u32 q, const ClipVertex& v, u32 kick) {
    // One vertex takes three quadwords: texture s, t, q, then the colour as integers, then the
    // position in 1/16 pixel steps with the kick word. Storing s/w, t/w and 1/w lets the GS
    // interpolate the texture with correct perspective.
    const float iw = 1.0f / v.pos.w;
    StoreFloats(vu, q, v.s * iw, v.t * iw, iw, 0.0f);
    StoreWords(vu, q + 1, u32(Ftoi0(v.colour.x)), u32(Ftoi0(v.colour.y)), u32(Ftoi0(v.colour.z)),
               u32(Ftoi0(v.colour.w)));
    StoreWords(vu, q + 2, u32(Ftoi4(v.pos.x * iw)), u32(Ftoi4(v.pos.y * iw)), u32(Ftoi4(v.pos.z * iw)), kick);
}

bool Outside(const V4& p) {
    // |1001 - w| <= 1000 with only the near side checked.
    if (!(p.w >= 1.0f)) return true;
    const float x = p.x / p.w, y = p.y / p.w;
    // The accepted window is 1048 to 3048 on both axes, around the GS centre of 2048: x = 3100 is
    // outside. The comparisons are negated so that a NaN also counts as outside.
    return !(std::fabs(x - 2048.0f) <= 1000.0f) || !(std::fabs(y - 2048.0f) <= 1000.0f);
}

// Signed distance to a clip plane (inside >= 0).
float PlaneDistance(const V4& p, int plane) {
    // The limits are multiplied through by w, which avoids a division and keeps the distance
    // linear along an edge, as Lerp requires. With w = 2 and x = 6200, plane 1 gives 6096 - 6200 =
    // -104, which is outside, as x / w = 3100 confirms.
    switch (plane) {
    case 0: return p.w - 1.0f;            // near
    case 1: return 3048.0f * p.w - p.x;   // +x
    case 2: return p.x - 1048.0f * p.w;   // -x
    case 3: return 3048.0f * p.w - p.y;   // +y
    default: return p.y - 1048.0f * p.w;  // -y
    }
}

ClipVertex Lerp(const ClipVertex& a, const ClipVertex& b, float t) {
    auto L = [t](float x, float y) { return x + (y - x) * t; };
    ClipVertex r;
    r.pos = {L(a.pos.x, b.pos.x), L(a.pos.y, b.pos.y), L(a.pos.z, b.pos.z), L(a.pos.w, b.pos.w)};
    r.s = L(a.s, b.s);
    r.t = L(a.t, b.t);
    r.colour = {L(a.colour.x, b.colour.x), L(a.colour.y, b.colour.y), L(a.colour.z, b.colour.z),
                L(a.colour.w, b.colour.w)};
    return r;
}

// The simple clipper: one triangle against the near and the four side
// planes, kicked as a fan from clipper buffer A.
void ClipTriangle(Vu& vu, u64 stripTag, const ClipVertex tri[3]) {
    // Each plane adds at most one corner to a convex polygon, so a triangle grows to 8 corners at
    // most and fits the arrays.
    ClipVertex a[16], b[16];
    int n = 3;
    for (int i = 0; i < 3; ++i) a[i] = tri[i];
    ClipVertex* in = a;
    ClipVertex* out = b;
    // The near plane comes first: the corners that remain have w of at least 1, so the later
    // planes and the final divide do not meet a zero or negative w.
    for (int plane = 0; plane < 5 && n > 0; ++plane) {
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const ClipVertex& c = in[i];
            const ClipVertex& d = in[(i + 1) % n];
            const float dc = PlaneDistance(c.pos, plane), dd = PlaneDistance(d.pos, plane);
            if (dc >= 0) out[m++] = c;
            // A new corner is made only where the edge changes side, so dc - dd cannot be zero.
            // Distances of 3 and -1 cut the edge at t = 3 / 4.
            if ((dc >= 0) != (dd >= 0) && m < 15) out[m++] = Lerp(c, d, dc / (dc - dd));
        }
        n = m;
        std::swap(in, out);
    }
    // After the last swap, in points at the finished polygon. Fewer than three corners means
    // nothing is visible and nothing is kicked.
    if (n < 3) return;
    // The strip's GIF tag is reused with its vertex count, end-of-packet bit and primitive field
    // cleared and set anew. The low three bits of the primitive select its type, so masking with
    // 0x7F8 keeps the shading, texture and blend flags while the strip becomes a fan.
    const u64 keep = stripTag & ~(u64(0x7FFF) | u64(0x7FF) << 47 | u64(1) << 15);
    const u32 prim = u32(stripTag >> 47 & 0x7F8) | ps2::gs::kPrimTriangleFan;
    const u64 tag = keep | u64(n) | u64(1) << 15 | u64(1) << 46 | u64(prim) << 47;
    u64 regs;
    std::memcpy(&regs, vu.Q(vu.Xtop()) + 8, 8);
    std::memcpy(vu.Q(kVu1ClipBufferA), &tag, 8);
    std::memcpy(vu.Q(kVu1ClipBufferA) + 8, &regs, 8);
    for (int i = 0; i < n; ++i) EmitVertex(vu, kVu1ClipBufferA + 1 + 3 * u32(i), in[i], 0);
    vu.XgKick(kVu1ClipBufferA);
}

void RunData(Vu& vu, const Program& p, bool clipped) {
    const u32 top = vu.Xtop();
    u64 tag;
    std::memcpy(&tag, vu.Q(top), 8);
    // The low 15 bits of the GIF tag are its loop count, which is the number of vertices because
    // each one is a single loop of three registers.
    const u32 count = u32(tag & 0x7FFF);
    const u32 out = top + kVu1Output;
    std::memcpy(vu.Q(out), vu.Q(top), 16);

    const V4 material = {float(IWord(vu, kVu1MaterialColour, 0)), float(IWord(vu, kVu1MaterialColour, 1)),
                         float(IWord(vu, kVu1MaterialColour, 2)), float(IWord(vu, kVu1MaterialColour, 3))};
    const V4 self = {float(IWord(vu, kVu1SelfIllumination, 0)), float(IWord(vu, kVu1SelfIllumination, 1)),
                     float(IWord(vu, kVu1SelfIllumination, 2)), float(IWord(vu, kVu1SelfIllumination, 3))};
    const bool cullOn = p.cull == Cull::Back || p.cull == Cull::Front ||
                        (p.cull == Cull::Switch && (JumpWord(vu, 0) & 0x8000));
    // Adding the sign bit to this constant puts the cull result in bit 15. For back faces a
    // negative area gives 1 + 0x7FFF = 0x8000, which suppresses the triangle, and a positive one
    // gives 0x7FFF, which does not. With 0xFFFF the outcome is reversed: 0 sets bit 15 and 1
    // carries past it.
    const u32 cullAdd = p.cull == Cull::Front ? 0xFFFF : 0x7FFF;
    clipped = clipped || p.alwaysClipped;

    ClipVertex verts[128];
    u32 kicks[128];
    bool flagged[128] = {};
    bool anyFlagged = false;
    // The local arrays hold 128 vertices, so the loop stops there whatever count the tag gives.
    const u32 n = count < 128 ? count : 128;
    for (u32 i = 0; i < n; ++i) {
        const u32 q = top + 1 + 3 * i;
        V4 pos;
        if (p.pos == PosFormat::Float) {
            pos = Load(vu, q);
        } else {
            pos = {float(IWord(vu, q, 0)) / 16.0f, float(IWord(vu, q, 1)) / 16.0f,
                   float(IWord(vu, q, 2)) / 16.0f, 0};
        }
        pos.w = 1.0f;
        ClipVertex& v = verts[i];
        v.pos = Mul(vu, kVfScreen, pos);
        v.s = float(IWord(vu, q + 1, 0)) / 4096.0f;
        v.t = float(IWord(vu, q + 1, 1)) / 4096.0f;
        // Bit 15 of the kick word tells the GS to take the vertex into its queue without drawing a
        // triangle. The data sets it where a strip restarts, and culling below can add it but does
        // not clear it.
        kicks[i] = Word(vu, q + 1, 2);
        switch (p.colour) {
        case Colour::Rgb:
            v.colour = {float(IWord(vu, q + 2, 0)), float(IWord(vu, q + 2, 1)), float(IWord(vu, q + 2, 2)),
                        material.w};
            break;
        case Colour::Lit: {
            const V4 nrm = {float(IWord(vu, q + 2, 0)), float(IWord(vu, q + 2, 1)),
                            float(IWord(vu, q + 2, 2)), 0};
            const V4 d = Mul(vu, kVfLights, nrm);
            // Lights behind the surface are cut to zero here, so they cannot darken the sum.
            const float w[3] = {std::max(0.0f, d.x), std::max(0.0f, d.y), std::max(0.0f, d.z)};
            const Vf* c = &vu.vf[kVfColours];
            auto Channel = [&](int k, float mat, float si) {
                const float sum =
                    w[0] * (&c[0].x)[k] + w[1] * (&c[1].x)[k] + w[2] * (&c[2].x)[k] + 127.0f * (&c[3].x)[k];
                // Ambient is weighted by 127, the dot product of a normal of length 127 with a
                // unit light. Ambient 1.0 with no light and material 128 gives 127 * 128 / 256 =
                // 63.5 before self-illumination; the clamp ends at 128, which the GS treats as
                // full intensity.
                const float v = sum * mat / 256.0f + si;
                return std::clamp(v, 0.0f, 128.0f);
            };
            v.colour = {Channel(0, material.x, self.x), Channel(1, material.y, self.y),
                        Channel(2, material.z, self.z), material.w};
            break;
        }
        case Colour::Shadow: {
            V4 world{0, 0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                const V4 row = Load(vu, kVu1Workspace + u32(k));
                const float pk = (&pos.x)[k];
                world = {world.x + pk * row.x, world.y + pk * row.y, world.z + pk * row.z, 0};
            }
            const V4 tex = Mul(vu, kVfTexture, pos);
            // The projected coordinates replace the s and t read from the vertex above, and
            // EmitVertex still divides them by the screen w.
            v.s = tex.x;
            v.t = tex.y;
            const V4 c = Reg(vu, kVfShadowVec);
            const float dx = world.x - c.x, dy = world.y - c.y, dz = world.z - c.z;
            // Alpha falls from 128 at the centre with the fourth power of the distance on each
            // axis. With c.w = 8 and dx = 2 alone it is 128 - 8 * 16 = 0; beyond that the maximum
            // holds it at zero.
            const float a = 128.0f - c.w * (dx * dx * dx * dx + dy * dy * dy * dy + dz * dz * dz * dz);
            v.colour = {255, 255, 255, std::floor(std::max(0.0f, a))};
            break;
        }
        }
        // Winding of the strip triangle ending here, alternate triangles
        // taken the other way round so one winding means one facing.
        if (cullOn && i >= 2) {
            const V4 &a = verts[i - 2].pos, &b = verts[i - 1].pos, &c = v.pos;
            const float ax = a.x / a.w, ay = a.y / a.w, bx = b.x / b.w, by = b.y / b.w;
            const float cx = c.x / c.w, cy = c.y / c.w;
            float z = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
            if (i & 1) z = -z;
            const u32 sign = z < 0.0f ? 1 : 0;
            // The bit is only ORed in, so a vertex that already suppressed its triangle stays that
            // way.
            kicks[i] |= (sign + cullAdd) & 0x8000;
        }
        // Culling has run by now, so triangles that will not be drawn skip the clipper. The first
        // two vertices complete no triangle and cannot be flagged.
        if (clipped && i >= 2 && !(kicks[i] & 0x8000) &&
            (Outside(verts[i - 2].pos) || Outside(verts[i - 1].pos) || Outside(v.pos))) {
            flagged[i] = true;
            anyFlagged = true;
        }
    }
    // A flagged vertex stays in the strip, because the next two triangles need it, but its own
    // triangle is suppressed. ClipTriangle draws the visible part afterwards.
    for (u32 i = 0; i < n; ++i) EmitVertex(vu, out + 1 + 3 * i, verts[i], flagged[i] ? 0x8000 : kicks[i]);
    vu.XgKick(out);
    if (anyFlagged) {
        for (u32 i = 2; i < n; ++i) {
            if (!flagged[i]) continue;
            const ClipVertex tri[3] = {verts[i - 2], verts[i - 1], verts[i]};
            ClipTriangle(vu, tag, tri);
        }
    }
    vu.tpc = kStubPair;
}

// ---- particles ----

void ParticleSetUp(Vu& vu) {
    // The particle matrix and size live in their own registers, since the header and particles of
    // a later batch take the same place in the buffer.
    const u32 top = vu.Xtop();
    for (int i = 0; i < 4; ++i) SetReg(vu, kVfParticle + i, Load(vu, top + u32(i)));
    SetReg(vu, kVfParticleSize, Load(vu, top + 4));
    SetJumpZ(vu, kParticleBatchPair);
    vu.tpc = kParticleBatchPair;
}

void ParticleBatch(Vu& vu) {
    const u32 top = vu.Xtop();
    // Set before the early return, so an empty batch, which kicks nothing, also hands over to the
    // stub.
    vu.tpc = kStubPair;
    const V4 header = Load(vu, top);
    const u32 count = Word(vu, top, 1);
    if (count == 0) return;
    const float step = header.x, centre = header.z, range = header.w;
    const V4 size = Reg(vu, kVfParticleSize);
    // The second condition ends the loop when a particle's five quadwords would run past the end
    // of VU memory.
    for (u32 i = 0; i < count && top + 2 + 5 * i + 4 < vu.Qwords(); ++i) {
        const u32 q = top + 2 + 5 * i;
        // The particle is expanded in place into a two-corner sprite, so position, packed word and
        // both t values must be read before the stores below overwrite their quadwords. The
        // quadword at q + 1 is left as it came.
        const V4 p = Load(vu, q + 2);
        const i32 wword = IWord(vu, q + 2, 3);
        const V4 c = Mul(vu, kVfParticle, {p.x, p.y, p.z, 1.0f});
        const float iq = 1.0f / c.w;
        const float sx = c.x * iq, sy = c.y * iq, sz = c.z * iq;
        // One word carries two values: the whole of it over 32768 is the size, and its low three
        // bits pick a texture column. 32768 + 3 gives a size of about 1.0 and, with a step of
        // 0.125, u from 0.375 to 0.5.
        const float s = float(wword) / 32768.0f;
        const float dx = 2.0f * s * size.x * iq, dy = s * size.y * iq;
        // A sprite is dropped whole, judged by its centre alone, when that lies beyond the range
        // or behind the viewer; it is not clipped.
        const u32 kick =
            (std::fabs(sx - centre) > range || std::fabs(sy - centre) > range || c.w < 0) ? 0x8000 : 0;
        const float u = float(wword & 7) * step;
        float t0, t1;
        std::memcpy(&t0, vu.Q(q) + 4, 4);
        std::memcpy(&t1, vu.Q(q + 3) + 4, 4);
        StoreFloats(vu, q, u, t0, 1.0f, 0.0f);
        StoreFloats(vu, q + 3, u + step, t1, 1.0f, 0.0f);
        StoreWords(vu, q + 2, u32(Ftoi4(sx - dx)), u32(Ftoi4(sy - dy)), u32(Ftoi4(sz)), kick);
        StoreWords(vu, q + 4, u32(Ftoi4(sx + dx)), u32(Ftoi4(sy + dy)), u32(Ftoi4(sz)), kick);
    }
    // The GIF tag is the quadword after the header, so the kick starts at top + 1.
    vu.XgKick(top + 1);
}

// ---- entries ----

void RunEntry(Vu& vu, u32 entry) {
    if (entry == kDrawParticle) {
        ParticleSetUp(vu);
        return;
    }
    if (entry == kParticleBatchPair) {
        ParticleBatch(vu);
        return;
    }
    const int group = GroupOf(entry);
    Program p;
    if (group < 0 || !ProgramOf(group, p)) {
        vu.tpc = kStubPair;
        return;
    }
    const u32 offset = entry - u32(group);
    const bool clipped = offset & kDrawClipped;
    if (offset < kDrawDataOnly) {
        // The lit groups carry their back-face switch in the jump vector.
        if (p.cull == Cull::Switch) {
            // The switch is written by set-up only. Data entries reached later through the stub
            // read it from the jump vector, so it holds until the next lit set-up.
            const u32 x = group == int(kDrawLitBackFace) ? kDrawCullBackFaces : 0;
            std::memcpy(vu.Q(kVu1JumpVector), &x, 4);
        }
        // The clipped choice is carried into the data entry, so the following batches keep it
        // without being told again.
        SetUp(vu, p, u32(group) + kDrawDataOnly + (clipped ? kDrawClipped : 0));
    } else {
        RunData(vu, p, clipped);
    }
}

void PassThrough(Vu& vu) { vu.XgKick(vu.Xtop()); }

void Stub(Vu& vu) {
    const u32 z = JumpWord(vu, 2);
    // With no data entry to continue, the stub draws nothing and stays where it is.
    if (z == kStubPair || z == kDrawPassThrough) {
        vu.tpc = kStubPair;
        return;
    }
    RunEntry(vu, z);
}

template <u32 E>
void EntryRoutine(Vu& vu) {
    // A registered microprogram receives only the VU, so each entry number gets its own
    // instantiation to carry it.
    RunEntry(vu, E);
}

bool HasRoutine(u32 e) {
    if (e == kDrawParticle) return true;
    const int group = GroupOf(e);
    Program p;
    return (e % 2) == 0 && group >= 0 && ProgramOf(group, p);
}

template <u32... E>
void RegisterEntries(std::integer_sequence<u32, E...>) {
    ((HasRoutine(E) ? ps2::vu::RegisterMicroprogram(kRoutineBase + E, &EntryRoutine<E>, "stddraw") : void()),
     ...);
}

RenderImage MakeImage() {
    RegisterEntries(std::make_integer_sequence<u32, kDrawEntryCount>{});
    ps2::vu::RegisterMicroprogram(kRoutineBase + kDrawPassThrough, PassThrough, "stddraw pass-through");
    ps2::vu::RegisterMicroprogram(kRoutineBase + kStubPair, Stub, "stddraw continue");
    ps2::vu::RegisterMicroprogram(kRoutineBase + kParticleBatchPair, ParticleBatch, "stddraw particles");

    // Room for eight full chunks; the image takes only the first kImagePairs of them.
    static InstrPair code[kChunks * kChunkPairs];
    ps2::vu::Entry entries[kDrawEntryCount + 3];
    size_t n = 0;
    for (u32 e = 0; e < kDrawEntryCount; e += 2)
        if (HasRoutine(e)) entries[n++] = {e, kRoutineBase + e};
    entries[n++] = {kDrawPassThrough, kRoutineBase + kDrawPassThrough};
    entries[n++] = {kStubPair, kRoutineBase + kStubPair};
    entries[n++] = {kParticleBatchPair, kRoutineBase + kParticleBatchPair};
    ps2::vu::FillMicrocode(code, kImagePairs, entries, n);
    // The "none" entries end at once.
    for (u32 e = 0; e < kDrawEntryCount; e += 2)
        if (!HasRoutine(e)) code[e] = ps2::vu::EndPair();

    RenderImage img{};
    for (u32 c = 0; c < kChunks - 1; ++c) {
        img.mChunks[c].mVif[0] = ps2::vif::Code(ps2::vif::kNop);
        // The count 256 does not fit in 8 bits and is masked to 0, which the VIF reads as 256.
        img.mChunks[c].mVif[1] = ps2::vif::Code(ps2::vif::kMpg, kChunkPairs & 0xFF, c * kChunkPairs);
        std::memcpy(img.mChunks[c].mCode, code + c * kChunkPairs, sizeof img.mChunks[c].mCode);
    }
    img.mLastVif[0] = ps2::vif::Code(ps2::vif::kNop);
    img.mLastVif[1] = ps2::vif::Code(ps2::vif::kMpg, kLastChunkPairs, (kChunks - 1) * kChunkPairs);
    std::memcpy(img.mLastCode, code + (kChunks - 1) * kChunkPairs, sizeof img.mLastCode);
    const u32 one = std::bit_cast<u32>(1.0f);
    // After the code, the tail sets the VIF's mask, fills its row and column registers with 1.0,
    // and gives the base and offset of the double buffer that Xtop switches between. Two NOPs pad
    // it to whole quadwords.
    const u32 tail[16] = {ps2::vif::Code(ps2::vif::kStmask),
                          0x50505050,
                          ps2::vif::Code(ps2::vif::kStrow),
                          one,
                          one,
                          one,
                          one,
                          ps2::vif::Code(ps2::vif::kStcol),
                          one,
                          one,
                          one,
                          one,
                          ps2::vif::Code(ps2::vif::kBase, 0, kVu1Base),
                          ps2::vif::Code(ps2::vif::kOffset, 0, kVu1Offset),
                          ps2::vif::Code(ps2::vif::kNop),
                          ps2::vif::Code(ps2::vif::kNop)};
    std::memcpy(img.mTail, tail, sizeof tail);
    return img;
}

// Built during static initialisation, which also registers the routines; the exported pointers
// below address this object directly, so it must stay in place.
RenderImage gRenderImage = MakeImage();

}  // namespace

unsigned int* const Setup_DMA_Start = reinterpret_cast<unsigned int*>(&gRenderImage);
unsigned int* const Setup_DMA_End = reinterpret_cast<unsigned int*>(&gRenderImage) + kRenderImageBytes / 4;
