// The patch pipe: the atomic set-up with the subdivision constants, and the
// VU1 programs that evaluate each patch of a batch on a grid and draw it.
#include "vppdspatch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ps2allinst.h"
#include "skydma.h"
#include "skyim2d.h"
#include "vppatch.h"
#include "vppdsvu1.h"

namespace {

constexpr uint32_t kDmaCnt = 0x10000000u;
constexpr uint32_t kStcycl44 = 0x01000404u;
constexpr uint32_t kUnpackConstants = 0x6C000000u | 3u << 16 | vpPDSPATCHVU1CONSTANTS;

uint32_t bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

void putRow(const float *r) { _vxSkyDMAPut(bits(r[0]), bits(r[1]), bits(r[2]), bits(r[3])); }

} // namespace

VxInt32 _vpPdsPatchSubdivision(VxInt32 level)
{
    // Below 2 the grid would have no step (1 / (n - 1)); past 32 the
    // program's grid would not fit.
    return std::clamp(level, 2, vpPDSPATCHMAXLOD);
}

VxBool VpPdsPatchAtomicSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot)
{
    const VxBool result = VxPs2AllAtomicSetup(record, transformSlot);
    auto *atomic = static_cast<VpAtomic *>(record->object);
    const VxInt32 n = _vpPdsPatchSubdivision(VpPatchAtomicGetLOD(atomic));
    const float x = 1.0f / float(uint32_t(n - 1));
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, 4)) {
        return 0;
    }
    _vxSkyDMAPut(kDmaCnt | 3, 0, kStcycl44, kUnpackConstants);
    _vxSkyDMAPut(bits(x * x * x), bits(x * x), bits(x), uint32_t(n));
    putRow(vxSkyIm2D.screenX);
    putRow(vxSkyIm2D.screenY);
    return result;
}

// ---------------------------------------------------------------------------
// VU1: the batch holds whole patches of 16 points (stride 4: xyz, uv, rgba);
// a triangular patch is 10 points with six repeats of its first. Each patch
// is evaluated on a grid of n points an edge and its triangles drawn with
// the world routine, colours being the points' prelit colours.

namespace {

constexpr VxPs2AllVu1Layout kScratchLayout{
    3, 0, 1, 2, -1, vpPDSPATCHVU1OUTPUT, vpPDSPATCHVU1CONSTANTS};
constexpr uint32_t kChunk = 30; // vertices: 90 quadwords up to the output
constexpr uint32_t kStride = 4;

struct ControlPoint {
    float p[3], uv[2], rgba[4];
};

ControlPoint pointAt(ps2::vu::Vu &vu, uint32_t i)
{
    ControlPoint c{};
    const uint32_t at = vu.top + kStride * i;
    std::memcpy(c.p, vu.F(at), 12);
    std::memcpy(c.uv, vu.F(at + 1), 8);
    const uint32_t *w = vu.W(at + 2);
    for (int k = 0; k < 4; k++) {
        c.rgba[k] = float(w[k]);
    }
    return c;
}

void accumulate(VpPdsVu1Vertex &v, const ControlPoint &c, float w)
{
    v.x += w * c.p[0], v.y += w * c.p[1], v.z += w * c.p[2];
    v.u += w * c.uv[0], v.v += w * c.uv[1];
    for (int k = 0; k < 4; k++) {
        v.rgba[k] += w * c.rgba[k];
    }
}

void bernstein(float t, float *b)
{
    const float s = 1 - t;
    b[0] = s * s * s, b[1] = 3 * t * s * s, b[2] = 3 * t * t * s, b[3] = t * t * t;
}

bool triangular(const ControlPoint *c)
{
    for (int k = 10; k < 16; k++) {
        if (std::memcmp(c[k].p, c[0].p, 12) != 0) {
            return false;
        }
    }
    return true;
}

// A 4 x 4 net, row by row: rows along t, columns along s.
void drawQuad(VpPdsTriangleExpander &out, const ControlPoint *c, int n, float step)
{
    std::vector<VpPdsVu1Vertex> grid(size_t(n * n));
    for (int i = 0; i < n; i++) {
        float bt[4];
        bernstein(float(i) * step, bt);
        for (int j = 0; j < n; j++) {
            float bs[4];
            bernstein(float(j) * step, bs);
            VpPdsVu1Vertex v{};
            for (int r = 0; r < 4; r++) {
                for (int k = 0; k < 4; k++) {
                    accumulate(v, c[4 * r + k], bt[r] * bs[k]);
                }
            }
            grid[size_t(i * n + j)] = v;
        }
    }
    for (int i = 0; i + 1 < n; i++) {
        for (int j = 0; j + 1 < n; j++) {
            const VpPdsVu1Vertex &a = grid[size_t(i * n + j)], &b = grid[size_t(i * n + j + 1)];
            const VpPdsVu1Vertex &d = grid[size_t((i + 1) * n + j)];
            const VpPdsVu1Vertex &e = grid[size_t((i + 1) * n + j + 1)];
            out.triangle(a, b, d);
            out.triangle(b, e, d);
        }
    }
}

// A cubic triangle of 10 points in rows of 4, 3, 2 and 1: point (r, k) has
// weight 3! / (r! k! (3 - r - k)!) t^r s^k (1 - s - t)^(3 - r - k).
void drawTriangle(VpPdsTriangleExpander &out, const ControlPoint *c, int n, float step)
{
    static constexpr float kFactorial[4] = {1, 1, 2, 6};
    auto at = [&](int i, int j) {
        const float t = float(i) * step, s = float(j) * step, w = std::max(0.0f, 1 - s - t);
        VpPdsVu1Vertex v{};
        int index = 0;
        for (int r = 0; r < 4; r++) {
            for (int k = 0; k + r < 4; k++) {
                const int m = 3 - r - k;
                float weight = 6 / (kFactorial[r] * kFactorial[k] * kFactorial[m]);
                for (int q = 0; q < r; q++) {
                    weight *= t;
                }
                for (int q = 0; q < k; q++) {
                    weight *= s;
                }
                for (int q = 0; q < m; q++) {
                    weight *= w;
                }
                accumulate(v, c[index++], weight);
            }
        }
        return v;
    };
    for (int i = 0; i + 1 < n; i++) {
        for (int j = 0; i + j + 1 < n; j++) {
            out.triangle(at(i, j), at(i, j + 1), at(i + 1, j));
            if (i + j + 2 < n) {
                out.triangle(at(i, j + 1), at(i + 1, j + 1), at(i + 1, j));
            }
        }
    }
}

template <uint32_t Bits>
void patchProgram(ps2::vu::Vu &vu)
{
    _vpPdsVu1PrepareTriangleList(vu, vu.W(vxPS2ALLVU1GIFTAG), false);
    const int n = _vpPdsPatchSubdivision(VxInt32(vu.W(vpPDSPATCHVU1CONSTANTS)[3]));
    const float step = vu.F(vpPDSPATCHVU1CONSTANTS)[2];
    VpPdsTriangleExpander out{vu, kScratchLayout, vpPDSPATCHVU1SCRATCH, kChunk, Bits};
    for (uint32_t first = 0; first + 16 <= vu.itop; first += 16) {
        ControlPoint c[16];
        for (uint32_t k = 0; k < 16; k++) {
            c[k] = pointAt(vu, first + k);
        }
        if (triangular(c)) {
            drawTriangle(out, c, n, step);
        } else {
            drawQuad(out, c, n, step);
        }
    }
    out.flush();
}

// Culling and the driver's projection bit make the code index.
constexpr VxPs2AllVu1Upload kUploads[4] = {
    _vxPs2AllVu1MakeUpload(vpPDSPATCHVU1IDBASE | 0),
    _vxPs2AllVu1MakeUpload(vpPDSPATCHVU1IDBASE | 1),
    _vxPs2AllVu1MakeUpload(vpPDSPATCHVU1IDBASE | 2),
    _vxPs2AllVu1MakeUpload(vpPDSPATCHVU1IDBASE | 3),
};

const ps2::vu::MicroprogramRegistration kRegistrations[4] = {
    {vpPDSPATCHVU1IDBASE | 0, &patchProgram<0>, "patch"},
    {vpPDSPATCHVU1IDBASE | 1, &patchProgram<vxPS2ALLVU1CULL>, "patch culling"},
    {vpPDSPATCHVU1IDBASE | 2, &patchProgram<vxPS2ALLVU1PARALLEL>, "patch parallel"},
    {vpPDSPATCHVU1IDBASE | 3, &patchProgram<vxPS2ALLVU1CULL | vxPS2ALLVU1PARALLEL>,
     "patch parallel culling"},
};

} // namespace

const void *const vpPdsPatchVuCode[vpPDSPATCHNUMPROGRAMS] = {&kUploads[0], &kUploads[1],
                                                             &kUploads[2], &kUploads[3]};
