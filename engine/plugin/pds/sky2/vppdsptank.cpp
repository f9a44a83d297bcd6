// The immediate particle pipes, their callbacks and VU1 programs.
#include "vppdsptank.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>

#include "pipe/p2/vxim3d.h"
#include "ps2/gs_regs.h"
#include "ps2allinst.h"
#include "ps2allmat.h"
#include "skydma.h"
#include "vppdsvu1.h"

namespace {

VpPdsPTankDraw drawState{};

} // namespace

VpPdsPTankDraw *_vpPdsPTankDrawState() { return &drawState; }

VxBool _vpPdsPTankObjectCallback(VxPs2AllPipeData *record, VxMatrix **transformSlot)
{
    if (!VxPs2AllAtomicSetup(record, transformSlot)) {
        return 0;
    }
    // The records change between any two draws: they go into the instance
    // data every time (a mesh of another count is rebuilt by the test).
    record->objectFlags |= vxPS2ALLPARTS;
    return 1;
}

bool _vpPdsSendGsSetup(VxPs2AllPipeData *record, const uint64_t (*regs)[2], VxUInt32 extra)
{
    _vxPs2AllBridgeTextureStep(record->texture);
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, 17 + extra)) {
        return false; // no room in the chain buffer: the mesh is not drawn
    }
    _vxSkyDMAPut(ps2::dma::TagHead(ps2::dma::kCnt, 16), 0, 0, 0);
    _vxPs2AllBridgeMeshConstants(record);
    _vxSkyDMAPut(0, 0, 0, ps2::vif::Code(ps2::vif::kDirect, 0, 5));
    _vxSkyDMAPut64(ps2::gs::GifTag(4, true, ps2::gs::kGifPacked, 1), ps2::gs::kGifAd);
    for (int k = 0; k < 4; k++) {
        _vxSkyDMAPut64(regs[k][0], regs[k][1]);
    }
    return true;
}

void _vpPdsPTankBridgeCallback(VxPs2AllPipeData *record)
{
    VxPs2AllInstanceData *inst = _vxPs2AllBridgeInstance(record);
    if (inst != nullptr && _vpPdsSendGsSetup(record, drawState.gs, 2)) {
        _vxPs2AllBridgeCalls(record, inst, -1);
    }
}

// Object-space unit vectors that the object matrix (rows at 1008, the
// transform of a row vector) takes onto its output's x and y axes: rows 0
// and 1 of the inverse of its 3 x 3 part, normalised.
void _vpPTankSkyScreenAxes(const float *m, float *x, float *y)
{
    const float a[3][3] = {{m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}};
    auto cof = [&](int r, int c) {
        const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
        return a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1];
    };
    // Row i of the inverse is column i of the cofactors over the
    // determinant; the determinant's sign is all that the normalising keeps.
    const float det = a[0][0] * cof(0, 0) + a[0][1] * cof(0, 1) + a[0][2] * cof(0, 2);
    const float sign = det < 0 ? -1.0f : 1.0f;
    for (int i = 0; i < 2; i++) {
        float *out = i == 0 ? x : y;
        float len = 0;
        for (int k = 0; k < 3; k++) {
            out[k] = sign * cof(k, i);
            len += out[k] * out[k];
        }
        len = len > 0 ? 1.0f / std::sqrt(len) : 0.0f;
        for (int k = 0; k < 3; k++) {
            out[k] *= len;
        }
    }
}

void _vpPTankSkyDrawSprite(VpPdsTriangleExpander &out, const float *pos, const float *size,
                           const float *right, const float *up, const float *us, const float *vs,
                           const uint32_t *const *colours)
{
    const float sx[4] = {-1, 1, 1, -1}, sy[4] = {-1, -1, 1, 1};
    VpPdsVu1Vertex k[4];
    for (int q = 0; q < 4; q++) {
        const float hw = 0.5f * size[0] * sx[q], hh = 0.5f * size[1] * sy[q];
        const uint32_t *c = colours[q];
        k[q] = {pos[0] + hw * right[0] + hh * up[0],
                pos[1] + hw * right[1] + hh * up[1],
                pos[2] + hw * right[2] + hh * up[2],
                us[q],
                vs[q],
                {float(c[0]), float(c[1]), float(c[2]), float(c[3])},
                {}};
    }
    out.triangle(k[2], k[1], k[0]);
    out.triangle(k[3], k[2], k[0]);
}

namespace {

// Clusters, all written by the instance callback and broken out: the
// colour (4 bytes a particle, colour pipes only) and the record's four
// quadwords.
constexpr VxUInt32 kWritten = 0xD;
constexpr VxUInt32 kOpaque = 0x2000;
VxClusterDefinition clColour = {"PS2rgba.csl", 0, 0, "PS2"};
VxClusterDefinition clRecord[4] = {
    {"PS2user1.csl", 0, vxPs2AllMatClusterAttributes(ps2::vif::kV4_32, kWritten), "PS2"},
    {"PS2user2.csl", 0, vxPs2AllMatClusterAttributes(ps2::vif::kV4_32, kWritten), "PS2"},
    {"PS2user3.csl", 0, vxPs2AllMatClusterAttributes(ps2::vif::kV4_32, kWritten), "PS2"},
    {"PS2user4.csl", 0, vxPs2AllMatClusterAttributes(ps2::vif::kV4_32, kWritten), "PS2"}};

// Callback 3: the draw state's records, quadword q of each into cluster q,
// and the colours ahead of them on the colour pipes.
template <bool Colours>
VxBool instance(VxPs2AllPipeData *record, void **clusterData)
{
    const VxUInt32 n = std::min(drawState.count, record->mesh->indexCount);
    if (drawState.records == nullptr || (Colours && drawState.colours == nullptr)) {
        return 0;
    }
    void *const *quads = clusterData;
    if (Colours) {
        std::memcpy(clusterData[0], drawState.colours, 4 * size_t(n));
        quads = clusterData + 1;
    }
    for (VxUInt32 i = 0; i < n; i++) {
        const auto *from = reinterpret_cast<const VxUInt8 *>(&drawState.records[i]);
        for (int q = 0; q < 4; q++) {
            std::memcpy(static_cast<VxUInt8 *>(quads[q]) + 16 * size_t(i), from + 16 * q, 16);
        }
    }
    return 1;
}

// VU1 memory: two buffers of 52 (42 with colours) particles from 0 and
// the buffer offset, the expanded triangles, the GIF packets.
constexpr uint32_t kVifOffset = 212, kColourVifOffset = 210;
constexpr uint32_t kScratch = 424;
constexpr uint32_t kOutput = 570;
constexpr uint32_t kChunk = 30;
constexpr VxPs2AllVu1Layout kScratchLayout{3, 0, 1, 2, -1, kOutput, vxPS2ALLVU1OUTPUTEND};

// Each particle of the batch (colour pipes: colour first, then the four
// quadwords of its record) becomes a sprite facing the camera: the
// camera's right (negated) and up taken back into object space and turned
// by the particle's rotation.
template <bool Colours, uint32_t Bits>
void program(ps2::vu::Vu &vu)
{
    _vpPdsVu1PrepareTriangleList(vu, vu.W(vxPS2ALLVU1GIFTAG), false);
    float x[3], y[3];
    _vpPTankSkyScreenAxes(vu.F(vxPS2ALLVU1MATRIX), x, y);
    constexpr uint32_t stride = Colours ? 5 : 4, first = Colours ? 1 : 0;
    VpPdsTriangleExpander out{vu, kScratchLayout, kScratch, kChunk, Bits};
    for (uint32_t i = 0; i < vu.itop; i++) {
        const uint32_t base = vu.top + stride * i;
        const float *pos = vu.F(base + first), *size = vu.F(base + first + 1);
        const float *uv = vu.F(base + first + 2);
        const uint32_t *c = vu.W(Colours ? base : base + 3);
        const float s = std::sin(size[2]), k = std::cos(size[2]);
        float right[3], up[3];
        for (int a = 0; a < 3; a++) {
            right[a] = -k * x[a] + s * y[a];
            up[a] = k * y[a] + s * x[a];
        }
        const uint32_t *colours[4] = {c, c, c, c};
        // Corners (u0, v1), (u1, v1), (u1, v0), (u0, v0).
        const float us[4] = {uv[0], uv[2], uv[2], uv[0]}, vs[4] = {uv[3], uv[3], uv[1], uv[1]};
        _vpPTankSkyDrawSprite(out, pos, size, right, up, us, vs, colours);
    }
    out.flush();
}

constexpr uint32_t kCull = vxPS2ALLVU1CULL, kParallel = vxPS2ALLVU1PARALLEL;
constexpr uint32_t kIds = 0x53B71A00u, kColourIds = 0x53B71B00u;

constexpr std::array<VxPs2AllVu1Upload, 8> kUploads = _vpPdsVu1Uploads(kIds);
constexpr std::array<VxPs2AllVu1Upload, 8> kColourUploads = _vpPdsVu1Uploads(kColourIds);

// One program for every code index: culling and projection bits, lists
// (bit 2) drawn alike.
template <bool Colours>
constexpr std::array<ps2::vu::Microprogram, 8> kPrograms = {
    &program<Colours, 0>,         &program<Colours, kCull>,
    &program<Colours, kParallel>, &program<Colours, kCull | kParallel>,
    &program<Colours, 0>,         &program<Colours, kCull>,
    &program<Colours, kParallel>, &program<Colours, kCull | kParallel>};

const ps2::vu::MicroprogramRegistration kRegistrations[16] = {
    {kIds | 0, kPrograms<false>[0], "immediate particles"},
    {kIds | 1, kPrograms<false>[1], "immediate particles"},
    {kIds | 2, kPrograms<false>[2], "immediate particles"},
    {kIds | 3, kPrograms<false>[3], "immediate particles"},
    {kIds | 4, kPrograms<false>[4], "immediate particles"},
    {kIds | 5, kPrograms<false>[5], "immediate particles"},
    {kIds | 6, kPrograms<false>[6], "immediate particles"},
    {kIds | 7, kPrograms<false>[7], "immediate particles"},
    {kColourIds | 0, kPrograms<true>[0], "immediate coloured particles"},
    {kColourIds | 1, kPrograms<true>[1], "immediate coloured particles"},
    {kColourIds | 2, kPrograms<true>[2], "immediate coloured particles"},
    {kColourIds | 3, kPrograms<true>[3], "immediate coloured particles"},
    {kColourIds | 4, kPrograms<true>[4], "immediate coloured particles"},
    {kColourIds | 5, kPrograms<true>[5], "immediate coloured particles"},
    {kColourIds | 6, kPrograms<true>[6], "immediate coloured particles"},
    {kColourIds | 7, kPrograms<true>[7], "immediate coloured particles"},
};

constexpr std::array<const void *, 8> kCode = _vpPdsVu1Code(kUploads);
constexpr std::array<const void *, 8> kColourCode = _vpPdsVu1Code(kColourUploads);
const VpPdsVuCode kVuCode{kCode.data(), 8};
const VpPdsVuCode kColourVuCode{kColourCode.data(), 8};

constexpr VpPdsClusterEntry kPTankEnd{nullptr, vxPS2ALLMATNUMUSERSLOTS};

VpPdsPipeDescriptor material(VxUInt32 number, bool colours)
{
    const VxUInt32 stride = colours ? 5 : 4, lines = colours ? 21 : 26;
    VpPdsPipeDescriptor d{vpID_PDSPLUGIN,
                          number,
                          {kPTankEnd, kPTankEnd, kPTankEnd, kPTankEnd, kPTankEnd, kPTankEnd,
                           kPTankEnd, kPTankEnd, kPTankEnd, kPTankEnd},
                          vxPRIMTYPELINELIST,
                          stride,
                          2 * lines,
                          lines,
                          colours ? kColourVifOffset : kVifOffset,
                          colours ? &kColourVuCode : &kVuCode,
                          VxPs2AllMatInstanceTestCount,
                          VxPs2AllMatResEntryAlloc,
                          colours ? instance<true> : instance<false>,
                          _vpPdsPTankBridgeCallback,
                          {nullptr, nullptr}};
    VxUInt32 n = 0;
    if (colours) {
        d.clusters[n++] = {&clColour, vxPS2ALLMATRGBA};
    }
    for (VxUInt32 q = 0; q < 4; q++) {
        d.clusters[n++] = {&clRecord[q], vxPS2ALLMATUSER1 + q};
    }
    return d;
}

VpPdsPipeDescriptor plainMaterial = material(vpPDSPTANKMATPIPE, false);
VpPdsPipeDescriptor colourMaterial = material(vpPDSPTANKCOLOURMATPIPE, true);
VpPdsObjectPipeDescriptor plainAtomic{vpID_PDSPLUGIN, vpPDSPTANKPIPE, _vpPdsPTankObjectCallback,
                                      nullptr,        nullptr,        nullptr};
VpPdsObjectPipeDescriptor colourAtomic{
    vpID_PDSPLUGIN, vpPDSPTANKCOLOURPIPE, _vpPdsPTankObjectCallback, nullptr, nullptr, nullptr};

} // namespace

const VpPdsPipeEntry *_vpPdsPTankPipeTable(VxInt32 *count)
{
    clColour.attributes = (vxClPS2rgba.attributes & ~kOpaque) | kWritten;
    static const VpPdsPipeEntry table[] = {
        {&plainMaterial, 0, vpPDSPTANKMATPIPE, vpPDSMATERIALPIPE, nullptr},
        {&plainAtomic, vpPDSPTANKMATPIPE, vpPDSPTANKPIPE, vpPDSOBJECTPIPE, nullptr},
        {&colourMaterial, 0, vpPDSPTANKCOLOURMATPIPE, vpPDSMATERIALPIPE, nullptr},
        {&colourAtomic, vpPDSPTANKCOLOURMATPIPE, vpPDSPTANKCOLOURPIPE, vpPDSOBJECTPIPE, nullptr},
    };
    *count = VxInt32(std::size(table));
    return table;
}
