// The patch pipe's set-up and VU1 programs.
#include "vppdspatch.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "ps2allinst.h"
#include "skydma.h"
#include "skyim2d.h"
#include "vpclump.h"
#include "vppatch.h"
#include "vppdsbridge.h"

namespace {

VxUInt32 bitsOf(float f)
{
    VxUInt32 u;
    std::memcpy(&u, &f, 4);
    return u;
}

void putRow(const float *f)
{
    _vxSkyDMAPut(bitsOf(f[0]), bitsOf(f[1]), bitsOf(f[2]), bitsOf(f[3]));
}

alignas(16) VxUInt32 subdivision[4];

} // namespace

VxBool VpPdsPatchAtomicSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot)
{
    const VxBool result = VxPs2AllAtomicSetup(record, transformSlot);
    // Fewer than two points a side leave no step between them.
    const VxInt32 n = std::max(VpPatchAtomicGetLOD(static_cast<VpAtomic *>(record->object)),
                               vpPDSPATCHMINSUBDIVISIONS);
    const float x = 1.0f / float(VxUInt32(n - 1));
    subdivision[0] = std::bit_cast<VxUInt32>(x * x * x);
    subdivision[1] = std::bit_cast<VxUInt32>(x * x);
    subdivision[2] = std::bit_cast<VxUInt32>(x);
    subdivision[3] = VxUInt32(n);
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, 4)) {
        return 0;
    }
    _vxSkyDMAPut(ps2::dma::TagHead(ps2::dma::kCnt, 3), 0, ps2::vif::Stcycl(4, 4),
                 ps2::vif::Unpack(ps2::vif::kV4_32, 3, 0x3B9));
    _vxSkyDMAPut(subdivision[0], subdivision[1], subdivision[2], subdivision[3]);
    putRow(vxSkyIm2D.screenX);
    putRow(vxSkyIm2D.screenY);
    return result;
}

// ---------------------------------------------------------------------------
// VU1: the batch holds whole patches of 16 control points (a triangular
// patch's ten points are followed by six copies of one point, which no
// bicubic patch has). Each patch is evaluated on n points a side (4 x 4
// bicubic: the net row by row; triangular: the cubic triangle with its
// points by rows from one side, 4, 3, 2 and 1 of them) for positions,
// coordinates, colours and normals, and its triangles are drawn as lists by
// the world routine from a scratch area above the GIF packets.

namespace {

constexpr uint32_t kStride = 4; // xyz, uv, rgba, normal
constexpr uint32_t kPatchScratch = 800;
constexpr uint32_t kScratchVertices = (vpPDSPATCHVU1CONSTANTS - kPatchScratch) / kStride / 3 * 3;
constexpr VxPs2AllVu1Layout kTessLayout{kStride, 0, 1, 2, 3, vxPS2ALLVU1OUTPUT, kPatchScratch};
constexpr uint32_t kPatchPoints = 16;
constexpr uint32_t kMaxSide = 64;

// A control point or an evaluated vertex as 16 reals: xyz, uv, rgba, normal.
struct Point {
    float f[16];
};

Point readPoint(ps2::vu::Vu &vu, uint32_t at)
{
    Point p{};
    const float *xyz = vu.F(at), *uv = vu.F(at + 1);
    const uint32_t *rgba = vu.W(at + 2);
    const auto *n = reinterpret_cast<const int32_t *>(vu.W(at + 3));
    for (int k = 0; k < 3; k++) {
        p.f[k] = xyz[k];
        p.f[12 + k] = float(n[k]);
    }
    p.f[4] = uv[0], p.f[5] = uv[1];
    for (int k = 0; k < 4; k++) {
        p.f[8 + k] = float(rgba[k] & 0xFF);
    }
    return p;
}

void writePoint(ps2::vu::Vu &vu, uint32_t at, const Point &p)
{
    float *xyz = vu.F(at), *uv = vu.F(at + 1);
    uint32_t *rgba = vu.W(at + 2);
    auto *n = reinterpret_cast<int32_t *>(vu.W(at + 3));
    for (int k = 0; k < 3; k++) {
        xyz[k] = p.f[k];
        n[k] = int32_t(std::lround(std::clamp(p.f[12 + k], -127.0f, 127.0f)));
    }
    uv[0] = p.f[4], uv[1] = p.f[5];
    for (int k = 0; k < 4; k++) {
        rgba[k] = uint32_t(std::lround(std::clamp(p.f[8 + k], 0.0f, 255.0f)));
    }
}

void bernstein(float t, float b[4])
{
    const float s = 1 - t;
    b[0] = s * s * s, b[1] = 3 * t * s * s, b[2] = 3 * t * t * s, b[3] = t * t * t;
}

Point quadPoint(const Point *cp, float s, float t)
{
    float bs[4], bt[4];
    bernstein(s, bs);
    bernstein(t, bt);
    Point p{};
    for (int row = 0; row < 4; row++) {
        for (int col = 0; col < 4; col++) {
            const float w = bt[row] * bs[col];
            for (int k = 0; k < 16; k++) {
                p.f[k] += w * cp[row * 4 + col].f[k];
            }
        }
    }
    return p;
}

// Rows from the side where w = 0: point (i, j, k) with exponents of u, v,
// w, row k, j along it.
Point triPoint(const Point *cp, float v, float w)
{
    static constexpr int fact[4] = {1, 1, 2, 6};
    const float u = 1 - v - w;
    Point p{};
    int index = 0;
    for (int k = 0; k < 4; k++) {
        for (int j = 0; j + k < 4; j++, index++) {
            const int i = 3 - j - k;
            const float c = 6.0f / float(fact[i] * fact[j] * fact[k]) * std::pow(u, float(i)) *
                            std::pow(v, float(j)) * std::pow(w, float(k));
            for (int f = 0; f < 16; f++) {
                p.f[f] += c * cp[index].f[f];
            }
        }
    }
    return p;
}

bool isTriangular(ps2::vu::Vu &vu, uint32_t patch)
{
    for (uint32_t i = 11; i < kPatchPoints; i++) {
        if (std::memcmp(vu.W(patch + 10 * kStride), vu.W(patch + i * kStride), 16) != 0) {
            return false;
        }
    }
    return true;
}

// Triangles out of the scratch area through the world routine, as a list.
struct Emitter {
    ps2::vu::Vu &vu;
    uint32_t bits;
    uint32_t count = 0;

    void add(const Point &a, const Point &b, const Point &c)
    {
        if (count + 3 > kScratchVertices) {
            flush();
        }
        writePoint(vu, kPatchScratch + count++ * kStride, a);
        writePoint(vu, kPatchScratch + count++ * kStride, b);
        writePoint(vu, kPatchScratch + count++ * kStride, c);
    }
    void flush()
    {
        if (count == 0) {
            return;
        }
        const uint32_t top = vu.top, itop = vu.itop;
        uint32_t *sw = vu.W(vxPS2ALLVU1SWITCH);
        const uint32_t word = sw[0];
        sw[0] |= 4; // a list
        vu.top = kPatchScratch, vu.itop = count;
        _vxPs2AllVu1Draw(vu, kTessLayout, bits);
        vu.top = top, vu.itop = itop;
        sw[0] = word;
        count = 0;
    }
};

template <uint32_t Bits>
void patchProgram(ps2::vu::Vu &vu)
{
    const uint32_t top = vu.Xtop(), count = vu.Xitop();
    const uint32_t n = std::clamp<uint32_t>(vu.W(vpPDSPATCHVU1CONSTANTS)[3], 2, kMaxSide);
    const float x = vu.F(vpPDSPATCHVU1CONSTANTS)[2];
    Emitter out{vu, Bits};
    static Point row[2][kMaxSide];
    for (uint32_t patch = 0; patch + kPatchPoints <= count; patch += kPatchPoints) {
        const uint32_t at = top + patch * kStride;
        Point cp[kPatchPoints];
        for (uint32_t i = 0; i < kPatchPoints; i++) {
            cp[i] = readPoint(vu, at + i * kStride);
        }
        if (isTriangular(vu, at)) {
            // Rows of n, n - 1, ... 1 points from the side where w = 0.
            for (uint32_t j = 0; j < n; j++) {
                row[0][j] = triPoint(cp, float(j) * x, 0);
            }
            for (uint32_t k = 1; k < n; k++) {
                const uint32_t len = n - k;
                for (uint32_t j = 0; j < len; j++) {
                    row[k & 1][j] = triPoint(cp, float(j) * x, float(k) * x);
                }
                const Point *below = row[(k - 1) & 1], *above = row[k & 1];
                for (uint32_t j = 0; j < len; j++) {
                    out.add(below[j], below[j + 1], above[j]);
                    if (j + 1 < len) {
                        out.add(below[j + 1], above[j + 1], above[j]);
                    }
                }
            }
            continue;
        }
        for (uint32_t i = 0; i < n; i++) {
            row[0][i] = quadPoint(cp, float(i) * x, 0);
        }
        for (uint32_t j = 1; j < n; j++) {
            for (uint32_t i = 0; i < n; i++) {
                row[j & 1][i] = quadPoint(cp, float(i) * x, float(j) * x);
            }
            const Point *below = row[(j - 1) & 1], *above = row[j & 1];
            for (uint32_t i = 0; i + 1 < n; i++) {
                out.add(below[i], below[i + 1], above[i]);
                out.add(below[i + 1], above[i + 1], above[i]);
            }
        }
    }
    out.flush();
}

constexpr VxPs2AllVu1Upload kPatchUploads[vpPDSPATCHNUMPROGRAMS] = {
    _vxPs2AllVu1MakeUpload(vpPDSPATCHVU1IDBASE | 0),
    _vxPs2AllVu1MakeUpload(vpPDSPATCHVU1IDBASE | vxPS2ALLVU1CULL),
};

const ps2::vu::MicroprogramRegistration kPatchRegistrations[vpPDSPATCHNUMPROGRAMS] = {
    {vpPDSPATCHVU1IDBASE | 0, &patchProgram<0>, "patch"},
    {vpPDSPATCHVU1IDBASE | vxPS2ALLVU1CULL, &patchProgram<vxPS2ALLVU1CULL>, "patch cull"},
};

} // namespace

const void *const vpPdsPatchVuCode[vpPDSPATCHNUMPROGRAMS] = {&kPatchUploads[0], &kPatchUploads[1]};
