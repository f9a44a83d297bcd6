/*
 * Supplies the VU0 skinning program as C++ functions and builds the upload block that selects
 * them. At start-up MakeBlock puts two ids at the block's entry pairs, and the registration
 * objects tie the same ids to SkinUpdate3 and SkinUpdate3Loop. The VU registers carry the state
 * between runs: a pass starts with the matrices the previous one left in vf1-vf12, so SkinUpdate3
 * has to run before the loop entry.
 */
#include "Ps2/skinmicro.h"

#include <cmath>
#include <cstring>

#include "ps2/vif.h"
#include "ps2/vu.h"

namespace {

using ps2::vu::InstrPair;
using ps2::vu::Vu;

struct alignas(16) SkinMicrocodeBlock {
    u32 mVif[2];  // NOP, MPG
    InstrPair mCode[kSkinMicrocodeInstructions];
};
static_assert(sizeof(SkinMicrocodeBlock) == 480, "the block is whole quadwords");

SkinMicrocodeBlock MakeBlock() {
    SkinMicrocodeBlock b{};
    b.mVif[0] = ps2::vif::Code(ps2::vif::kNop);
    b.mVif[1] = ps2::vif::Code(ps2::vif::kMpg, kSkinMicrocodeInstructions, 0);
    const ps2::vu::Entry entries[] = {{kSkinUpdate3Pair, kSkinUpdate3Id},
                                      {kSkinUpdate3LoopPair, kSkinUpdate3LoopId}};
    ps2::vu::FillMicrocode(b.mCode, kSkinMicrocodeInstructions, entries, 2);
    return b;
}

SkinMicrocodeBlock gSkinBlock = MakeBlock();

// ftoi4: times 16, truncated, saturating as the VU does.
i32 Ftoi4(float f) {
    const float v = f * 16.0f;
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0f) return 2147483647;
    if (v <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<i32>(v);
}

void LoadMatrices(Vu& vu) {
    for (int m = 0; m < 3; ++m)
        for (int r = 0; r < 4; ++r) vu.LoadVf(kSkinVfMatrices + 4 * m + r, vu.vi[1 + m] + r);
}

// p·M over x, y, z with the matrix at vf[first].
void Transform(const Vu& vu, int first, const float p[3], float out[3]) {
    const ps2::vu::Vf* row = &vu.vf[first];
    out[0] = p[0] * row[0].x + p[1] * row[1].x + p[2] * row[2].x + row[3].x;
    out[1] = p[0] * row[0].y + p[1] * row[1].y + p[2] * row[2].y + row[3].y;
    out[2] = p[0] * row[0].z + p[1] * row[1].z + p[2] * row[2].z + row[3].z;
}

void SkinOneVertex(Vu& vu, int in, int out) {
    u8 raw[32];
    // Floats and 16-bit fields share the two quadwords, so they are copied as raw bytes and split
    // in order: position, address A, normal, address B, weights, address C.
    std::memcpy(raw, &vu.vf[in], 32);
    float p[3];
    u32 a;
    i16 n[3], b, w[3], c;
    std::memcpy(p, raw, 12);
    std::memcpy(&a, raw + 12, 4);
    std::memcpy(n, raw + 16, 6);
    std::memcpy(&b, raw + 22, 2);
    std::memcpy(w, raw + 24, 6);
    std::memcpy(&c, raw + 30, 2);

    constexpr float kFix12 = 1.0f / 4096.0f;
    float pa[3], pb[3], pc[3];
    Transform(vu, kSkinVfMatrices, p, pa);
    Transform(vu, kSkinVfMatrices + 4, p, pb);
    Transform(vu, kSkinVfMatrices + 8, p, pc);
    // Weights are fixed point with 4096 as 1.0, so 2048, 1024, 1024 blend as 0.5, 0.25, 0.25. They
    // are not normalised here; a sum other than 4096 scales the position.
    const float wa = w[0] * kFix12, wb = w[1] * kFix12, wc = w[2] * kFix12;
    ps2::vu::Vf& pos = vu.vf[out];
    pos.x = wa * pa[0] + wb * pb[0] + wc * pc[0];
    pos.y = wa * pa[1] + wb * pb[1] + wc * pc[1];
    pos.z = wa * pa[2] + wb * pb[2] + wc * pc[2];
    pos.w = 0.0f;

    const ps2::vu::Vf* ma = &vu.vf[kSkinVfMatrices];
    // The normal follows matrix A alone, without its translation row, and must be finished before
    // LoadMatrices below overwrites that matrix.
    const float nx = n[0] * kFix12, ny = n[1] * kFix12, nz = n[2] * kFix12;
    const i32 normal[4] = {Ftoi4(nx * ma[0].x + ny * ma[1].x + nz * ma[2].x),
                           Ftoi4(nx * ma[0].y + ny * ma[1].y + nz * ma[2].y),
                           Ftoi4(nx * ma[0].z + ny * ma[1].z + nz * ma[2].z), 0};
    std::memcpy(&vu.vf[out + 1], normal, 16);

    // The matrices of the next vertex.
    vu.SetVi(1, a);
    // The u16 casts stop an address with its top bit set from being sign-extended.
    vu.SetVi(2, u16(b));
    vu.SetVi(3, u16(c));
    LoadMatrices(vu);
}

void Pass(Vu& vu) {
    SkinOneVertex(vu, kSkinVfIn, kSkinVfOut);
    SkinOneVertex(vu, kSkinVfIn + 2, kSkinVfOut + 2);
    // Counted as a signed 16-bit value, so an odd count passes below zero: 1 becomes -1.
    vu.SetVi(4, u32(i16(vu.vi[4]) - 2));
}

void SkinUpdate3(Vu& vu) {
    LoadMatrices(vu);
    Pass(vu);
}

void SkinUpdate3Loop(Vu& vu) { Pass(vu); }

ps2::vu::MicroprogramRegistration gRegisterSkinUpdate3(kSkinUpdate3Id, &SkinUpdate3, "SkinUpdate3");
ps2::vu::MicroprogramRegistration gRegisterSkinUpdate3Loop(kSkinUpdate3LoopId, &SkinUpdate3Loop,
                                                           "SkinUpdate3Loop");

}  // namespace

unsigned int* const Skin_DMA_Start = reinterpret_cast<unsigned int*>(&gSkinBlock);
unsigned int* const Skin_DMA_End = reinterpret_cast<unsigned int*>(&gSkinBlock + 1);
