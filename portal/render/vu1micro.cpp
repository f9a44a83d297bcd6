/*
 * Carries out the VU1 command stream in C++: the uploaded microcode holds marker pairs whose ids
 * lead to the handlers here. A start or resume enters RunLoop, which reads a command number from
 * VU data memory, finds its handler through the uploaded table and calls it; the handler moves the
 * command pointer on. Vertex commands fill slots with position, colour, texture and clip flags,
 * and primitive commands copy slots into an open output packet that a batch command kicks to the
 * GS. Matrices must be loaded before vertices, and a batch begun before primitives are added.
 */
#include "vu1micro.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ps2/addr.h"
#include "ps2/dma_lib.h"
#include "ps2/dmac.h"
#include "ps2/gs_regs.h"
#include "ps2/kernel.h"
#include "ps2/vif.h"
#include "ps2/vu.h"

namespace vu1micro {
namespace {

using ps2::vu::InstrPair;
using ps2::vu::Vf;
using ps2::vu::Vu;

// Registers the program keeps between commands.
constexpr int kVfScreen = 1;  // vf01-vf04: object-to-screen transform
constexpr int kVfLight = 5;   // vf05-vf07: light directions in object space
constexpr int kVfColour = 9;  // vf09-vf12: light colours, ambient last
constexpr int kVfClip = 13;   // vf13-vf16: object-to-clip transform
constexpr int kVfText = 29;   // vf29: the flat (text) colour, as integers
constexpr int kViCount = 11;  // primitives in the open output packet
constexpr int kViCmd = 12;    // command pointer
constexpr int kViOut = 13;    // output pointer

// A run that never reaches a stopping command 5 ends here instead of
// spinning (the command stream wraps around data memory).
constexpr uint32_t kMaxCommandsPerRun = 1u << 20;

// Set while RunLoop is active, so that Start, when it runs as a command, moves the pointer without
// nesting a second loop.
bool sInLoop = false;
// Raised by CmdNextBlock; RunLoop looks at it before fetching the next command.
bool sStop = false;

float Float(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

Vf Load(Vu& vu, uint32_t q) {
    Vf v;
    std::memcpy(&v, vu.Q(q), 16);
    return v;
}
void Store(Vu& vu, uint32_t q, const Vf& v) { std::memcpy(vu.Q(q), &v, 16); }
void StoreInts(Vu& vu, uint32_t q, const int32_t v[4]) { std::memcpy(vu.Q(q), v, 16); }

// FTOI with saturation, as the VU converts (truncating towards zero).
int32_t ToInt(float f) {
    // A division by a zero w can produce NaN or infinity, and converting either to an integer is
    // undefined in C++. NaN is the one value unequal to itself.
    if (!(f == f)) return 0;
    // 2147483520 is the largest float below 2^31, so whatever passes both limits fits an int32_t.
    if (f >= 2147483520.0f) return INT32_MAX;
    if (f <= -2147483648.0f) return INT32_MIN;
    return int32_t(f);
}

Vf Mul(const Vf& p, const Vf* m) {
    return Vf{p.x * m[0].x + p.y * m[1].x + p.z * m[2].x + p.w * m[3].x,
              p.x * m[0].y + p.y * m[1].y + p.z * m[2].y + p.w * m[3].y,
              p.x * m[0].z + p.y * m[1].z + p.z * m[2].z + p.w * m[3].z,
              p.x * m[0].w + p.y * m[1].w + p.z * m[2].w + p.w * m[3].w};
}

// r may be a but not b: row 0 of r is written before b is read for row 1.
void MulMatrix(Vf* r, const Vf* a, const Vf* b) {
    for (int i = 0; i < 4; ++i) r[i] = Mul(a[i], b);
}

float Dot3(const Vf& a, const Vf& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Operand words often share their bits: the slot sits in the low bits of a float whose upper bits
// are still used. The mask is 0xFF or 0xFFFF according to how many bits the command gives up.
uint32_t SlotOf(uint32_t word, uint32_t mask) { return word & mask; }

// Transforms a position into a slot: screen position with 4 fraction bits,
// clip flags; returns Q = 1/w for the texture coordinates.
float TransformInto(Vu& vu, uint32_t slot, const Vf& pos) {
    // The position is divided by w and scaled by 16, so a screen x of 100.5 is stored as 1608. The
    // clip test uses a matrix of its own, and its flags go to word 0 of the slot's fourth
    // quadword; the other words there are left alone.
    const Vf p = Mul(pos, &vu.vf[kVfScreen]);
    const float q = 1.0f / p.w;
    const int32_t xyz[4] = {ToInt(p.x * q * 16.0f), ToInt(p.y * q * 16.0f), ToInt(p.z * q * 16.0f), 0};
    StoreInts(vu, slot, xyz);
    const Vf c = Mul(pos, &vu.vf[kVfClip]);
    vu.W(slot + 3)[0] = ClipFlags(c.x, c.y, c.z, c.w);
    return q;
}

// The GS interpolates s/w, t/w and 1/w across the primitive and divides per pixel, which keeps
// textures in perspective.
void StoreTexture(Vu& vu, uint32_t slot, float s, float t, float q) {
    Store(vu, slot + 2, Vf{s * q, t * q, q, 0});
}

// Colours are kept as integers in the GS scale, where 128 stands for 1.0 in modulation and
// blending.
void StoreColour(Vu& vu, uint32_t slot, float r, float g, float b, float a) {
    const int32_t c[4] = {ToInt(r), ToInt(g), ToInt(b), ToInt(a)};
    StoreInts(vu, slot + 1, c);
}

// Lit colour of a normal: ambient + the three lights by max(0, N·L).
Vf Lighting(Vu& vu, const Vf& n) {
    // The sum is not multiplied by 128, so the light colours must already be in GS units. The
    // ambient w is carried along, but callers take alpha from ScaleAlpha instead.
    Vf c = vu.vf[kVfColour + 3];
    for (int i = 0; i < 3; ++i) {
        const float d = std::fmax(0.0f, Dot3(vu.vf[kVfLight + i], n));
        const Vf& col = vu.vf[kVfColour + i];
        c.x += col.x * d;
        c.y += col.y * d;
        c.z += col.z * d;
    }
    return c;
}

float ScaleAlpha(Vu& vu) { return vu.F(vu1mem::kColorScale)[3] * 128.0f; }

uint32_t Cmd(Vu& vu) { return vu.vi[kViCmd]; }
// Reads through the command pointer, so a handler has to fetch its operands before it calls
// Advance.
uint32_t Word(Vu& vu, int i) { return vu.W(Cmd(vu))[i]; }
void Advance(Vu& vu, uint32_t n) { vu.vi[kViCmd] = uint16_t(vu.vi[kViCmd] + n); }

// One flag on one vertex is enough to drop the whole primitive; nothing is cut at the planes.
bool Clipped(Vu& vu, uint32_t slot) { return (vu.W(slot + 3)[0] & 0x3F) != 0; }

void Append(Vu& vu, uint32_t q) {
    std::memcpy(vu.Q(vu.vi[kViOut]), vu.Q(q), 16);
    vu.vi[kViOut] = uint16_t(vu.vi[kViOut] + 1);
}

void AppendInts(Vu& vu, const int32_t v[4]) {
    StoreInts(vu, vu.vi[kViOut], v);
    vu.vi[kViOut] = uint16_t(vu.vi[kViOut] + 1);
}

// Appends a primitive of `n` slots when none is clipped; each slot gives
// the quadwords `parts` names (offsets inside the slot).
template <int N>
void Primitive(Vu& vu, const uint32_t (&slots)[N], std::initializer_list<uint32_t> parts) {
    // The slots are tested before anything is appended, so a dropped primitive leaves no partial
    // data in the packet.
    for (uint32_t s : slots)
        if (Clipped(vu, s)) return;
    for (uint32_t s : slots)
        for (uint32_t part : parts) Append(vu, s + part);
    // Counts primitives, not vertices. KickOutput uses it as NLOOP, so the packet's tag must list
    // the registers of a whole primitive: nine for a textured triangle with three quadwords per
    // vertex.
    ++vu.vi[kViCount];
}

// --- the loop ---------------------------------------------------------------

void RunLoop(Vu& vu) {
    sInLoop = true;
    sStop = false;
    // A VIF continue starts at the TPC, so it is pointed at the pair registered for Resume.
    vu.tpc = kResumePair;
    const auto* micro = reinterpret_cast<const InstrPair*>(vu.micro);
    const uint32_t pairs = vu.micro_size / 8;
    for (uint32_t n = 0; n < kMaxCommandsPerRun && !sStop; ++n) {
        // The rest of the word may be a float's upper bits. An x of 1.0 in a command 8 arrives as
        // 0x3F800008, about 1.00000095.
        const uint32_t cmd = vu.W(Cmd(vu))[0] & 0xFF;
        ps2::vu::Microprogram fn = nullptr;
        if (cmd < Vu1CmdCount) {
            // The table gives a microcode address, and the pair there must carry the marker before
            // its lower word is taken as a routine id. The code and table therefore have to be
            // uploaded before the first run.
            const InstrPair pair = micro[vu.W(vu1mem::kTable + cmd)[0] % pairs];
            if (pair.upper == ps2::vu::kMarkerUpper) fn = ps2::vu::FindMicroprogram(pair.lower);
        }
        if (!fn) {
            std::printf("vu1: no handler for command %u at %u\n", cmd, Cmd(vu));
            break;
        }
        fn(vu);
    }
    sInLoop = false;
}

// Pair 0 (MSCAL 0, and command 1): input buffer 0, then the loop.
void Start(Vu& vu) {
    vu.vi[kViCmd] = vu1mem::kInput0;
    // Run as command 1 this merely rewinds the pointer, and the loop already active carries on
    // from there.
    if (!sInLoop) RunLoop(vu);
}

// Goes on from the command pointer as CmdNextBlock left it.
void Resume(Vu& vu) {
    if (!sInLoop) RunLoop(vu);
}

// --- commands ----------------------------------------------------------------

void CmdLoadMatrices(Vu& vu) {
    // Takes A from the four quadwords after the command and B from the next four; A applies first.
    // The screen, clip and light data are copied from data memory here, so later changes to them
    // take effect at the next such command.
    Vf a[4], b[4], m[4], cam[4];
    for (int i = 0; i < 4; ++i) {
        a[i] = Load(vu, Cmd(vu) + 1 + i);
        b[i] = Load(vu, Cmd(vu) + 5 + i);
    }
    MulMatrix(m, a, b);
    for (int i = 0; i < 4; ++i) cam[i] = Load(vu, vu1mem::kScreenMatrix + i);
    MulMatrix(&vu.vf[kVfScreen], m, cam);
    for (int i = 0; i < 4; ++i) cam[i] = Load(vu, vu1mem::kClipMatrix + i);
    MulMatrix(&vu.vf[kVfClip], m, cam);
    // World directions into B's space: d · B3ᵀ, a dot product with each axis.
    for (int i = 0; i < 3; ++i) {
        const Vf d = Load(vu, vu1mem::kLightDirs + i);
        vu.vf[kVfLight + i] = Vf{Dot3(d, b[0]), Dot3(d, b[1]), Dot3(d, b[2]), 0};
    }
    for (int i = 0; i < 4; ++i) vu.vf[kVfColour + i] = Load(vu, vu1mem::kLightColors + i);
    // The eye goes back through B in the same way, with B's translation removed first. Using the
    // transpose as inverse needs B's axes to be orthonormal, and A plays no part in lights or eye.
    const Vf e = Load(vu, vu1mem::kEyeWorld);
    const Vf rel{e.x - b[3].x, e.y - b[3].y, e.z - b[3].z, 0};
    Store(vu, vu1mem::kEyeObject, Vf{Dot3(rel, b[0]), Dot3(rel, b[1]), Dot3(rel, b[2]), 1});
    Advance(vu, 9);
}

void CmdTexturedTriangle(Vu& vu) {
    const uint32_t s[3] = {Word(vu, 1) & 0xFFFF, Word(vu, 2) & 0xFFFF, Word(vu, 3) & 0xFFFF};
    // Texture goes first because its Q is latched for the colour write that follows, and position
    // last because writing it issues the vertex to the GS.
    Primitive(vu, s, {2, 1, 0});
    Advance(vu, 1);
}

// Without texture a triangle takes six quadwords, and CmdLine four, so each needs a batch whose
// tag matches.
void CmdTriangle(Vu& vu) {
    const uint32_t s[3] = {Word(vu, 1) & 0xFFFF, Word(vu, 2) & 0xFFFF, Word(vu, 3) & 0xFFFF};
    Primitive(vu, s, {1, 0});
    Advance(vu, 1);
}

void CmdLine(Vu& vu) {
    const uint32_t s[2] = {Word(vu, 1) & 0xFFFF, Word(vu, 2) & 0xFFFF};
    Primitive(vu, s, {1, 0});
    Advance(vu, 1);
}

// Draws the triangle in white, with the strength CmdHighlightVertex left in each slot as alpha.
// The clip test comes first, as in Primitive.
void CmdHighlightTriangle(Vu& vu) {
    const uint32_t s[3] = {Word(vu, 1) & 0xFFFF, Word(vu, 2) & 0xFFFF, Word(vu, 3) & 0xFFFF};
    for (uint32_t slot : s)
        if (Clipped(vu, slot)) return Advance(vu, 1);
    for (uint32_t slot : s) {
        const int32_t c[4] = {255, 255, 255, int32_t(vu.W(slot + 3)[3])};
        AppendInts(vu, c);
        Append(vu, slot);
    }
    ++vu.vi[kViCount];
    Advance(vu, 1);
}

// Leaves the quadword at `at` for the GIF tag and starts the data behind it.
void BeginOutput(Vu& vu, uint32_t at) {
    vu.vi[kViOut] = uint16_t(at + 1);
    vu.vi[kViCount] = 0;
}

// Writes the primitive count and end-of-packet bit into the tag and keeps its other fields. With
// no primitives NLOOP is 0 and the packet draws nothing.
void KickOutput(Vu& vu, uint32_t at) {
    uint32_t* tag = vu.W(at);
    namespace giftag = ps2::gs::giftag;
    tag[0] = uint32_t(giftag::NLOOP.Set(giftag::EOP.Set(tag[0], 1), vu.vi[kViCount]));
    vu.XgKick(at);
}

// The GIF tag follows the command in the stream and is copied to the output address in word 1,
// hence the step of two quadwords.
void CmdBeginBatch(Vu& vu) {
    const uint32_t at = Word(vu, 1) & 0xFFFF;
    std::memcpy(vu.Q(at), vu.Q(Cmd(vu) + 1), 16);
    BeginOutput(vu, at);
    Advance(vu, 2);
}

void CmdEndBatch(Vu& vu) {
    KickOutput(vu, Word(vu, 1) & 0xFFFF);
    Advance(vu, 1);
}

void CmdEndBeginBatch(Vu& vu) {
    KickOutput(vu, Word(vu, 1) & 0xFFFF);
    // Copies no tag, so the second buffer must already hold one, for example from an earlier
    // CmdBeginBatch there.
    BeginOutput(vu, Word(vu, 2) & 0xFFFF);
    Advance(vu, 1);
}

void CmdNextBlock(Vu& vu) {
    const uint32_t next = Word(vu, 1) & 0xFFFF;
    // Read before the pointer changes, since Word would otherwise look into the next block. The
    // pointer is set even when stopping, which tells Resume where to go on.
    const bool stop = int32_t(Word(vu, 2)) > 0;
    vu.vi[kViCmd] = uint16_t(next);
    if (stop) {
        sStop = true;
        vu.tpc = kResumePair;
    }
}

// Multiplies by the Q already in the slot, so the slot's position must have been transformed
// before.
void CmdSlotST(Vu& vu) {
    const uint32_t slot = Word(vu, 1) & 0xFFFF;
    float* stq = vu.F(slot + 2);
    stq[0] = Float(Word(vu, 2)) * stq[2];
    stq[1] = Float(Word(vu, 3)) * stq[2];
    Advance(vu, 1);
}

// The whole quadword is the colour: red's low byte holds the command and green's low byte the
// slot, which limits slots to 255. The colour scale is not applied here.
void CmdSlotColor(Vu& vu) {
    const Vf c = Load(vu, Cmd(vu));
    StoreColour(vu, SlotOf(Word(vu, 1), 0xFF), c.x * 128, c.y * 128, c.z * 128, c.w * 128);
    Advance(vu, 1);
}

void CmdVertex(Vu& vu) {
    const uint32_t slot = SlotOf(Word(vu, 1), 0xFFFF);
    const float q =
        TransformInto(vu, slot, Vf{Float(Word(vu, 0)), Float(Word(vu, 2)), Float(Word(vu, 3)), 1});
    const Vf c = Load(vu, Cmd(vu) + 1);
    const float* cs = vu.F(vu1mem::kColorScale);
    StoreColour(vu, slot, c.x * cs[0] * 128, c.y * cs[1] * 128, c.z * cs[2] * 128, c.w * cs[3] * 128);
    // Stores Q with zero coordinates, so that a later CmdSlotST can fill in s and t.
    StoreTexture(vu, slot, 0, 0, q);
    Advance(vu, 2);
}

// Replaces the slot's colour from a new normal; position, texture and clip flags stay.
void CmdLightSlot(Vu& vu) {
    const uint32_t slot = SlotOf(Word(vu, 1), 0xFFFF);
    const Vf c = Lighting(vu, Load(vu, Cmd(vu) + 1));
    StoreColour(vu, slot, c.x, c.y, c.z, ScaleAlpha(vu));
    Advance(vu, 2);
}

void CmdVertexST(Vu& vu) {
    const uint32_t slot = SlotOf(Word(vu, 1), 0xFFFF);
    const float q =
        TransformInto(vu, slot, Vf{Float(Word(vu, 0)), Float(Word(vu, 2)), Float(Word(vu, 3)), 1});
    const Vf d = Load(vu, Cmd(vu) + 1);
    // Red shares word 1 with the slot number. Red 0.5 with slot 0x40 is 0x3F000040, about
    // 0.500004, which still converts to 64. Green and blue follow s and t in the second quadword.
    StoreColour(vu, slot, Float(Word(vu, 1)) * 128, d.z * 128, d.w * 128, ScaleAlpha(vu));
    StoreTexture(vu, slot, d.x, d.y, q);
    Advance(vu, 2);
}

// Reads position, normal and texture coordinates from the three quadwords after the command, and
// stores a specular strength beside the usual vertex data.
void CmdHighlightVertex(Vu& vu) {
    const uint32_t slot = SlotOf(Word(vu, 1), 0xFFFF);
    const float scale = Float(Word(vu, 2));
    Vf pos = Load(vu, Cmd(vu) + 1);
    pos.w = 1;
    const Vf n = Load(vu, Cmd(vu) + 2);
    const Vf st = Load(vu, Cmd(vu) + 3);
    const float q = TransformInto(vu, slot, pos);
    const Vf c = Lighting(vu, n);
    StoreColour(vu, slot, c.x, c.y, c.z, ScaleAlpha(vu));
    StoreTexture(vu, slot, st.x, st.y, q);
    // Specular: the first light reflected about the normal against the unit
    // vector from the vertex to the eye.
    const Vf& l = vu.vf[kVfLight];
    const float nl = 2 * Dot3(n, l);
    const Vf r{nl * n.x - l.x, nl * n.y - l.y, nl * n.z - l.z, 0};
    const Vf eye = Load(vu, vu1mem::kEyeObject);
    Vf v{eye.x - pos.x, eye.y - pos.y, eye.z - pos.z, 0};
    const float len = std::sqrt(Dot3(v, v));
    // A vertex exactly at the eye has no direction; the zero vector gives it no highlight.
    const float inv = len > 0 ? 1.0f / len : 0.0f;
    v = Vf{v.x * inv, v.y * inv, v.z * inv, 0};
    // The lower limit matters because the power is even: -1 to the 16th would shine as brightly as
    // 1.
    const float rv = std::fmin(1.0f, std::fmax(0.0f, Dot3(r, v)));
    // With scale 64 a perfect reflection gives 96, while a cosine of 0.9 gives about 17.8 and is
    // stored as 17.
    const float h = std::pow(rv, 16.0f) * scale * 1.5f;
    vu.W(slot + 3)[3] = uint32_t(ToInt(h));
    Advance(vu, 4);
}

// Zeroes the sums that commands 17 and 18 add to, so it must come before them. The fourth quadword
// is skipped, as CmdFinishSlot sets its flags afresh.
void CmdClearSlot(Vu& vu) {
    const uint32_t slot = SlotOf(Word(vu, 1), 0xFFFF);
    for (uint32_t i : {0u, 1u, 2u, 4u}) Store(vu, slot + i, Vf{0, 0, 0, 0});
    Advance(vu, 1);
}

// Turns the accumulated floats into a drawable slot with a single division by w. The sums are
// loaded before the first store overwrites them. It may run once per accumulation, since the
// position and colour are integers afterwards.
void CmdFinishSlot(Vu& vu) {
    const uint32_t slot = SlotOf(Word(vu, 1), 0xFFFF);
    const Vf p = Load(vu, slot), c = Load(vu, slot + 1), t = Load(vu, slot + 2), clip = Load(vu, slot + 4);
    const float q = 1.0f / p.w;
    const int32_t xyz[4] = {ToInt(p.x * q * 16), ToInt(p.y * q * 16), ToInt(p.z * q * 16), 0};
    StoreInts(vu, slot, xyz);
    StoreColour(vu, slot, c.x, c.y, c.z, c.w);
    StoreTexture(vu, slot, t.x, t.y, q);
    vu.W(slot + 3)[0] = ClipFlags(clip.x, clip.y, clip.z, clip.w);
    Advance(vu, 1);
}

// Commands 17 and 18: a weighted lit vertex added into the slot's sums.
void Accumulate(Vu& vu, bool tinted) {
    const uint32_t slot = SlotOf(Word(vu, 1), 0xFFFF);
    const float wgt = Float(Word(vu, 2));
    Vf pos = Load(vu, Cmd(vu) + 1);
    pos.w = 1;
    const Vf n = Load(vu, Cmd(vu) + 2), st = Load(vu, Cmd(vu) + 3);
    Vf c = Lighting(vu, n);
    c.w = ScaleAlpha(vu);
    if (tinted) {
        const Vf tint = Load(vu, Cmd(vu) + 4);
        c = Vf{c.x * tint.x, c.y * tint.y, c.z * tint.z, c.w};
    }
    // Sums are taken after the transform, so contributions to one slot may use different matrices
    // loaded in between. The weights should add up to 1: a common factor cancels in the division
    // by w, but not in colour or texture.
    const Vf p = Mul(pos, &vu.vf[kVfScreen]), k = Mul(pos, &vu.vf[kVfClip]);
    auto add = [&](uint32_t q, const Vf& v) {
        float* f = vu.F(slot + q);
        f[0] += v.x * wgt;
        f[1] += v.y * wgt;
        f[2] += v.z * wgt;
        f[3] += v.w * wgt;
    };
    add(0, p);
    add(1, c);
    add(2, Vf{st.x, st.y, 0, 0});
    add(4, k);
    Advance(vu, tinted ? 5 : 4);
}

void CmdAccumulate(Vu& vu) { Accumulate(vu, false); }
void CmdAccumulateColor(Vu& vu) { Accumulate(vu, true); }

// Packs a vertex into two quadwords: x with the command in its low byte, y with the slot, z and s,
// then the normal with t in its w.
void CmdLitVertex(Vu& vu) {
    // A run of these is one loop on the console; one at a time gives the
    // same slots.
    const uint32_t slot = SlotOf(Word(vu, 1), 0xFF);
    const Vf n = Load(vu, Cmd(vu) + 1);
    const float q =
        TransformInto(vu, slot, Vf{Float(Word(vu, 0)), Float(Word(vu, 1)), Float(Word(vu, 2)), 1});
    const Vf c = Lighting(vu, n);
    StoreColour(vu, slot, c.x, c.y, c.z, ScaleAlpha(vu));
    StoreTexture(vu, slot, Float(Word(vu, 3)), n.w, q);
    Advance(vu, 2);
}

void CmdTextColor(Vu& vu) {
    const Vf c = Load(vu, Cmd(vu));
    const float* cs = vu.F(vu1mem::kColorScale);
    const int32_t v[4] = {ToInt(c.x * 128 * cs[0]), ToInt(c.y * 128 * cs[1]), ToInt(c.z * 128 * cs[2]),
                          ToInt(c.w * 128 * cs[3])};
    // Keeps the integers' bit patterns in a float register, so CmdTextVertex can copy the colour
    // without converting it per vertex.
    std::memcpy(&vu.vf[kVfText], v, 16);
    Advance(vu, 1);
}

void CmdTextVertex(Vu& vu) {
    const uint32_t slot = SlotOf(Word(vu, 1), 0xFF);
    const float q = TransformInto(vu, slot, Vf{Float(Word(vu, 0)), Float(Word(vu, 1)), 0, 1});
    std::memcpy(vu.Q(slot + 1), &vu.vf[kVfText], 16);
    StoreTexture(vu, slot, Float(Word(vu, 2)), Float(Word(vu, 3)), q);
    Advance(vu, 1);
}

// The packet lies in the command stream itself, and its own GIF tag sets its length for the kick;
// k is just the distance to the next command.
void CmdGifKick(Vu& vu) {
    const uint32_t k = Word(vu, 1) & 0xFFFF;
    vu.XgKick(Cmd(vu) + 1);
    Advance(vu, 1 + k);
}

// Copies k quadwords that follow the command to another place in data memory, lowest first.
// memmove allows a source and target that coincide.
void CmdWrite(Vu& vu) {
    const uint32_t k = Word(vu, 1) & 0xFFFF, to = Word(vu, 2) & 0xFFFF;
    for (uint32_t i = 0; i < k; ++i) std::memmove(vu.Q(to + i), vu.Q(Cmd(vu) + 1 + i), 16);
    Advance(vu, 1 + k);
}

// The position is the command number and must match kHandler, since registration and table pair
// the two by index. Commands 0 and 21 share a handler, as do 9 and 11.
constexpr ps2::vu::Microprogram kHandlers[Vu1CmdCount] = {
    CmdLoadMatrices,
    Start,
    CmdTexturedTriangle,
    CmdBeginBatch,
    CmdEndBatch,
    CmdNextBlock,
    CmdSlotST,
    CmdSlotColor,
    CmdVertex,
    CmdLightSlot,
    CmdVertexST,
    CmdLightSlot,
    CmdHighlightVertex,
    CmdHighlightTriangle,
    CmdClearSlot,
    CmdFinishSlot,
    CmdTriangle,
    CmdAccumulate,
    CmdAccumulateColor,
    CmdLitVertex,
    CmdEndBeginBatch,
    CmdLoadMatrices,
    CmdTextColor,
    CmdTextVertex,
    CmdGifKick,
    CmdWrite,
    CmdLine,
};

// The image: three MPG chunks in one END packet, and the table in another.
struct Image {
    // Each chunk has a head quadword before its data. The data areas hold 256, 256 and up to 42
    // pairs of 8 bytes.
    alignas(64) Qword code[1 + 128 + 1 + 128 + 1 + 21];
    alignas(64) Qword table[1 + Vu1CmdCount];
    uint32_t codeQwords = 0;

    Image() {
        for (uint32_t c = 0; c < Vu1CmdCount; ++c)
            ps2::vu::RegisterMicroprogram(RoutineId(kHandler[c]), kHandlers[c], "menu vu1");
        ps2::vu::RegisterMicroprogram(RoutineId(kResumePair), Resume, "menu vu1 loop");

        static InstrPair pairs[kPairs];
        ps2::vu::Entry entries[Vu1CmdCount + 1];
        for (uint32_t c = 0; c < Vu1CmdCount; ++c) entries[c] = {kHandler[c], RoutineId(kHandler[c])};
        entries[Vu1CmdCount] = {kResumePair, RoutineId(kResumePair)};
        ps2::vu::FillMicrocode(pairs, kPairs, entries, Vu1CmdCount + 1);

        uint32_t q = 0, pair = 0;
        for (int chunk = 0; chunk < 3; ++chunk) {
            Qword& head = code[q++];
            head = Qword{};
            // The MPG code sits in the last word so that its data starts on the next quadword; the
            // zero words before it are VIF NOPs.
            head.w[3] = ps2::vif::Code(ps2::vif::kMpg, kChunkPairs[chunk], kChunkAddr[chunk]);
            const uint32_t bytes = kChunkPairs[chunk] * 8;
            // Rounds up to whole quadwords: 41 pairs are 328 bytes and take 21.
            const uint32_t qwords = (bytes + 15) / 16;
            std::memset(&code[q], 0, qwords * 16);
            std::memcpy(&code[q], &pairs[pair], bytes);
            // An odd pair count leaves half a quadword: two VIF NOPs.
            q += qwords;
            pair += kChunkPairs[chunk];
        }
        codeQwords = q;
        // The first quadword doubles as the DMA END tag.
        code[0].w[0] = ps2::dma::TagHead(ps2::dma::kEnd, q - 1);

        // The STCYCL and UNPACK codes fill the tag's upper half, which reaches the VIF because
        // SendAndWait turns tag transfer on.
        table[0] = Qword{{ps2::dma::TagHead(ps2::dma::kEnd, Vu1CmdCount), 0, ps2::vif::Stcycl(4, 4),
                          ps2::vif::Unpack(ps2::vif::kV4_32, Vu1CmdCount, vu1mem::kTable)}};
        for (uint32_t c = 0; c < Vu1CmdCount; ++c) table[1 + c] = Qword{{kHandler[c], 0, 0, 0}};
    }
};

// Built on first use, which also registers the handlers; the chains stay valid until the program
// ends.
const Image& TheImage() {
    static const Image image;
    return image;
}

const ps2::vu::MicroprogramRegistration gStart(RoutineId(0), Start, "menu vu1 start");

void SendAndWait(const void* chain) {
    sceDmaChan* ch = sceDmaGetChan(1);
    // Without TTE the VIF codes stored in the DMA tags would not be sent. TIE is cleared so that
    // tags raise no interrupt.
    ch->chcr = (uint32_t(ch->chcr) | D_CHCR_TTE) & ~D_CHCR_TIE;
    sceDmaSend(ch, chain);
    // Waiting lets WriteVu1Data refill the scratchpad for its next block.
    sceDmaSync(ch, 0, 0);
}

}  // namespace

uint32_t ClipFlags(float x, float y, float z, float w) {
    // A value equal to |w| counts as inside. (2, 0, -3, 1) gives 0x01 for x and 0x20 for z,
    // together 0x21.
    const float a = std::fabs(w);
    return (x > a ? 0x01u : 0) | (x < -a ? 0x02u : 0) | (y > a ? 0x04u : 0) | (y < -a ? 0x08u : 0) |
           (z > a ? 0x10u : 0) | (z < -a ? 0x20u : 0);
}

const Qword* CodeChain() { return TheImage().code; }
uint32_t CodeChainQwords() { return TheImage().codeQwords; }
const Qword* TableChain() { return TheImage().table; }

}  // namespace vu1micro

void LoadVu1Microcode() {
    FlushCache(0);
    vu1micro::SendAndWait(vu1micro::CodeChain());
    vu1micro::SendAndWait(vu1micro::TableChain());
    // A tag with NLOOP 0 and the end bit set: a complete GIF packet without data.
    const Qword eop{{uint32_t(ps2::gs::GifTag(0, true, ps2::gs::kGifPacked, 0)), 0, 0, 0}};
    WriteVu1Data(&eop, vu1mem::kEopTag, 1);
}

// Sends the data in blocks through the scratchpad, overwriting up to its first 257 quadwords. The
// CPU makes the copy, so the source needs no DMA alignment. A count of 0 sends nothing.
void WriteVu1Data(const void* data, uint32_t vuAddr, uint32_t qwords) {
    auto* spr = reinterpret_cast<Qword*>(ps2::g_scratchpad);
    const auto* src = static_cast<const uint8_t*>(data);
    while (qwords > 0) {
        // UNPACK's count field has 8 bits, with 0 meaning 256, so 600 quadwords go as 256, 256 and
        // 88.
        const uint32_t n = qwords > 256 ? 256 : qwords;
        spr[0] = Qword{{ps2::dma::TagHead(ps2::dma::kEnd, n), 0, ps2::vif::Stcycl(4, 4),
                        ps2::vif::Unpack(ps2::vif::kV4_32, n, vuAddr)}};
        std::memcpy(&spr[1], src, n * 16);
        vu1micro::SendAndWait(spr);
        src += n * 16;
        vuAddr += n;
        qwords -= n;
    }
    FlushCache(0);
}

void WriteVu1VectorNow(uint32_t vuAddr, const Vector& v) { WriteVu1Data(&v, vuAddr, 1); }
