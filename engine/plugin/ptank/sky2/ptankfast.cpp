// The buffered fast pipe: a tank whose particle data is written straight
// into ready VU1 input. Each buffer holds, per batch, a DMA chain with the
// VIF unpack headers of the batch's clusters, its GIF tag and its constants,
// and per property one array of every batch's particles that the chains'
// ref tags point into. The owner writes particles into the arrays; at render
// time only changed constants are rewritten into every batch, and pipeline
// 0 ("PS2PTank.csl") calls the current buffer's batch chains. One VU1
// program per layout row (the driver image's particle blocks) turns each
// particle into a camera-facing sprite.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "base/align.h"
#include "plcore/vxengine.h"
#include "plcore/vxmemory.h"
#include "ps2/addr.h"
#include "ps2/gs_regs.h"
#include "ps2/kernel.h"
#include "ps2all.h"
#include "ps2allinst.h"
#include "ptanksky.h"
#include "skydma.h"
#include "skyim2d.h"
#include "skystate.h"
#include "skyvu1code.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vppdsvu1.h"
#include "vxcamera.h"

namespace {

namespace dma = ps2::dma;
namespace vif = ps2::vif;

// The UNPACK codes of the clusters (NUM and ADDR set per batch).
constexpr VxUInt32 kV4_32 = vif::Unpack(vif::kV4_32, 0, 0), kV2_32 = vif::Unpack(vif::kV2_32, 0, 0),
                   kS_32 = vif::Unpack(vif::kS32, 0, 0);
constexpr VxUInt32 kV4_8u = vif::Unpack(vif::kV4_8, 0, 0, false, true); // unsigned bytes

// VU1 memory: two batch buffers of 212 quadwords at 0 and 212, the sprite
// triangles expanded at 424, GIF packets from 570; the draw constants at
// 1012, between the object matrix and the camera constants.
constexpr VxUInt32 kBufferQwords = 212;
constexpr VxUInt32 kScratch = 424;
constexpr VxUInt32 kOutput = 570;
constexpr VxUInt32 kChunk = 30;
constexpr VxUInt32 kDrawConstants = 1012;
// Batch header in VU1: the GIF tag, then {first particle, particles,
// per-particle property mask, 0}, then the batch's constants.
constexpr VxUInt32 kHeaderQwords = 2;
// Draw constant bits (with the program bits culling 0x1 and parallel 0x2).
constexpr VxUInt32 kDrawCentre = 0x4;

// Property pairs of the tank, in their order.
enum : VxUInt8 {
    kPosition = 0,
    kSize = 3,
    kColour = 4,
    kVtxColour = 5,
    kRotation = 6,
    kUV2 = 7,
    kUV4 = 8
};

// One cluster of a layout row: the per-particle data flag, the flag of its
// constant (0: always per particle), the VIF unpack of the per-particle form,
// VU1 quadwords a particle (the constant form: a batch), VIF elements and
// buffer bytes a particle, and the tank's property pair it fills.
struct FastCluster {
    VxUInt32 bit;
    VxUInt32 constant;
    VxUInt32 unpack;
    VxUInt8 qwords;
    VxUInt8 elements;
    VxUInt8 bytes;
    VxUInt8 property;
};
static_assert(sizeof(FastCluster) == 16);

// A layout row: particles per batch (a multiple of 4, so that every batch's
// slice of a property array is whole quadwords), its clusters, and the VU1
// quadwords of a particle with every cluster per particle.
struct FastRow {
    VxUInt32 particlesPerBatch;
    VxUInt32 clusterCount;
    VxUInt32 stride;
    VxUInt32 pad;
    FastCluster clusters[9];
};
static_assert(sizeof(FastRow) == 160);

constexpr FastCluster kPositionCluster{vpPTANKDFLAGPOSITION, 0, kV4_32, 1, 1, 16, kPosition};
constexpr FastCluster kColourCluster{
    vpPTANKDFLAGCOLOR, vpPTANKDFLAGCNSCOLOR, kV4_8u, 1, 1, 4, kColour};
constexpr FastCluster kSizeCluster{vpPTANKDFLAGSIZE, vpPTANKDFLAGCNSSIZE, kV2_32, 1, 1, 8, kSize};
constexpr FastCluster kUV2Cluster{
    vpPTANKDFLAGVTX2TEXCOORDS, vpPTANKDFLAGCNSVTX2TEXCOORDS, kV4_32, 1, 1, 16, kUV2};
constexpr FastCluster kUV4Cluster{
    vpPTANKDFLAGVTX4TEXCOORDS, vpPTANKDFLAGCNSVTX4TEXCOORDS, kV4_32, 2, 2, 32, kUV4};
constexpr FastCluster kVtxColourCluster{
    vpPTANKDFLAGVTXCOLOR, vpPTANKDFLAGCNSVTXCOLOR, kV4_8u, 4, 4, 16, kVtxColour};
constexpr FastCluster kRotationCluster{
    vpPTANKDFLAG2DROTATE, vpPTANKDFLAGCNS2DROTATE, kS_32, 1, 1, 4, kRotation};

// Row index: vertex colours 1, four texture coordinates 2, rotation 4.
constexpr VxUInt32 kRowVtxColour = 1, kRowUV4 = 2, kRowRotation = 4;

constexpr FastRow makeRow(VxUInt32 r)
{
    FastRow row{};
    auto add = [&row](const FastCluster &c) {
        row.clusters[row.clusterCount++] = c;
        row.stride += c.qwords;
    };
    add(kPositionCluster);
    add(kColourCluster);
    add(kSizeCluster);
    add((r & kRowUV4) != 0 ? kUV4Cluster : kUV2Cluster);
    if ((r & kRowVtxColour) != 0) {
        add(kVtxColourCluster);
    }
    if ((r & kRowRotation) != 0) {
        add(kRotationCluster);
    }
    // With every cluster per particle the batch fills its buffer; a cluster
    // in the constant form takes one batch's worth instead of a particle's.
    row.particlesPerBatch = AlignDown((kBufferQwords - kHeaderQwords) / row.stride, 4);
    return row;
}

constexpr std::array<FastRow, 8> kRows = {makeRow(0), makeRow(1), makeRow(2), makeRow(3),
                                          makeRow(4), makeRow(5), makeRow(6), makeRow(7)};
static_assert(kRows[0].particlesPerBatch == 52 && kRows[7].particlesPerBatch == 20);

// Where a batch's clusters lie: the header quadwords before the particles
// (GIF tag, info, the constants), the particle stride, and per cluster
// whether it is per particle and its VU1 offset (within a particle, or from
// the batch's start for a constant).
struct BatchLayout {
    VxUInt32 header = kHeaderQwords;
    VxUInt32 stride = 0;
    VxUInt32 refs = 0;
    VxUInt32 at[9]{};
    bool perParticle[9]{};
};

constexpr BatchLayout layoutOf(const FastRow &row, VxUInt32 mask)
{
    BatchLayout l;
    for (VxUInt32 k = 0; k < row.clusterCount; k++) {
        const FastCluster &c = row.clusters[k];
        l.perParticle[k] = (mask & c.bit) != 0;
        if (l.perParticle[k]) {
            l.at[k] = l.stride;
            l.stride += c.qwords;
            l.refs++;
        } else {
            l.at[k] = l.header;
            l.header += c.qwords;
        }
    }
    return l;
}

VxUInt32 maskOf(const FastRow &row, VxUInt32 dataFlags)
{
    VxUInt32 mask = 0;
    for (VxUInt32 k = 0; k < row.clusterCount; k++) {
        mask |= dataFlags & row.clusters[k].bit;
    }
    return mask;
}

// Bytes of one batch's chain: a ref tag per per-particle cluster, the ret
// tag, the header quadwords and the ITOP/MSCAL quadword.
size_t chainBytes(const BatchLayout &l) { return 16 * size_t(l.refs + 1 + l.header + 1); }

VxUInt32 batchesOf(VxInt32 particles, VxUInt32 perBatch)
{
    return VxUInt32((std::max(particles, 0) - 1) / VxInt32(perBatch) + 1);
}

size_t bufferBytes(const FastRow &row, VxUInt32 mask, VxUInt32 batches)
{
    const BatchLayout l = layoutOf(row, mask);
    size_t bytes = batches * chainBytes(l);
    for (VxUInt32 k = 0; k < row.clusterCount; k++) {
        if (l.perParticle[k]) {
            bytes += size_t(batches) * row.particlesPerBatch * row.clusters[k].bytes;
        }
    }
    return bytes;
}

VpPTankLockStruct VpPTankProperties::*const kPairs[9] = {
    &VpPTankProperties::position,     &VpPTankProperties::matrix,
    &VpPTankProperties::normal,       &VpPTankProperties::size,
    &VpPTankProperties::colour,       &VpPTankProperties::vtxColour,
    &VpPTankProperties::rotation,     &VpPTankProperties::vtx2TexCoords,
    &VpPTankProperties::vtx4TexCoords};
constexpr VxInt32 kStrides[9] = {16, 64, 12, 8, 4, 16, 4, 16, 32};
constexpr VxUInt32 kBits[9] = {
    vpPTANKDFLAGPOSITION, vpPTANKDFLAGMATRIX,        vpPTANKDFLAGNORMAL,
    vpPTANKDFLAGSIZE,     vpPTANKDFLAGCOLOR,         vpPTANKDFLAGVTXCOLOR,
    vpPTANKDFLAG2DROTATE, vpPTANKDFLAGVTX2TEXCOORDS, vpPTANKDFLAGVTX4TEXCOORDS};

VxUInt32 bufferCount(const VpPTankSkyBlock *b) { return b->lastBuffer + 1; }

// The buffer the owner writes next: the one before the current, wrapping.
VxUInt32 writeBuffer(const VpPTankSkyBlock *b)
{
    return b->currentBuffer == 0 ? b->lastBuffer : b->currentBuffer - 1;
}

void pointProperties(VpPTankProperties *p, const VpPTankSkyBlock *b)
{
    const VpPTankSkyBlock::FastBuffer &fb = b->fast[writeBuffer(b)];
    for (int k = 0; k < 9; k++) {
        (p->*kPairs[k]).data = fb.properties[k];
    }
}

void putWords(VxUInt8 *q, VxUInt32 w0, VxUInt32 w1, VxUInt32 w2, VxUInt32 w3)
{
    const VxUInt32 w[4] = {w0, w1, w2, w3};
    std::memcpy(q, w, 16);
}

VxUInt32 wordOf(VxReal f)
{
    VxUInt32 w;
    std::memcpy(&w, &f, 4);
    return w;
}

void putColour(VxUInt8 *q, const VxRGBA &c) { putWords(q, c.red, c.green, c.blue, c.alpha); }

// The changed constants into the constant slots of every batch of a buffer.
void writeConstants(const VpPTankSkyBlock *b, const VpPTankProperties *p,
                    const VpPTankSkyBlock::FastBuffer &fb, VxUInt32 flags)
{
    const FastRow &row = kRows[b->row];
    const BatchLayout l = layoutOf(row, maskOf(row, p->dataFlags));
    const size_t bytes = chainBytes(l);
    const VxUInt32 f = p->dataFlags;
    for (VxUInt32 i = 0; i < b->capacityBatches; i++) {
        VxUInt8 *header = fb.chains + i * bytes + 16 * size_t(l.refs + 1);
        for (VxUInt32 k = 0; k < row.clusterCount; k++) {
            if (l.perParticle[k]) {
                continue;
            }
            VxUInt8 *q = header + 16 * size_t(l.at[k]);
            switch (row.clusters[k].property) {
            case kUV2:
                if ((flags & (vpPTANKDFLAGCNSVTX2TEXCOORDS | vpPTANKDFLAGCNSVTX4TEXCOORDS)) != 0) {
                    putWords(q, wordOf(p->cUV[0].u), wordOf(p->cUV[0].v), wordOf(p->cUV[1].u),
                             wordOf(p->cUV[1].v));
                }
                break;
            case kUV4:
                if ((flags & (vpPTANKDFLAGCNSVTX2TEXCOORDS | vpPTANKDFLAGCNSVTX4TEXCOORDS)) != 0) {
                    std::memcpy(q, p->cUV, 32);
                }
                break;
            case kVtxColour:
                if ((flags & vpPTANKDFLAGCNSVTXCOLOR) != 0) {
                    for (int c = 0; c < 4; c++) {
                        putColour(q + 16 * c, p->cVtxColor[c]);
                    }
                }
                break;
            case kColour:
                if ((flags & vpPTANKDFLAGCNSCOLOR) != 0 &&
                    (f & (vpPTANKDFLAGCOLOR | vpPTANKDFLAGVTXCOLOR | vpPTANKDFLAGCNSVTXCOLOR)) ==
                        0) {
                    putColour(q, p->cColor);
                }
                break;
            case kRotation:
                if ((flags & vpPTANKDFLAGCNS2DROTATE) != 0) { // the angle twice
                    putWords(q, wordOf(p->cRotate), wordOf(p->cRotate), 0, 0);
                }
                break;
            case kSize:
                if ((flags & vpPTANKDFLAGCNSSIZE) != 0 && (f & vpPTANKDFLAGSIZE) == 0) {
                    putWords(q, wordOf(p->cSize.x), wordOf(p->cSize.y), 0, 0);
                }
                break;
            default: break;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Pipeline 0.

VxBool fastBody(VxPipelineNode *, const VxPipelineNodeParam *param)
{
    auto *atomic = static_cast<VpAtomic *>(param != nullptr ? param->data : nullptr);
    VpPTankData *tank = atomic != nullptr ? VpPTankGetData(atomic) : nullptr;
    VpPTankSkyBlock *b = tank != nullptr ? _vpPTankSkyBlock(atomic) : nullptr;
    VxCamera *camera = ourGlobals.currentCamera;
    VpMaterial *material = tank != nullptr ? VpPTankGetMaterial(atomic) : nullptr;
    if (b == nullptr || b->path != vpPTANKSKYPATHBUFFERED || b->capacityBatches == 0 ||
        camera == nullptr || material == nullptr) {
        return 1; // nothing to draw
    }
    const VxInt32 inUse = std::min(tank->pCount, tank->maxPCount);
    if (inUse <= 0) {
        return 1;
    }
    const VxUInt32 batches =
        std::min({batchesOf(inUse, b->particlesPerBatch), b->batches, b->capacityBatches});
    VpPTankSkyBlock::FastBuffer &fb = b->fast[b->currentBuffer];

    VxPs2AllPipeData record;
    std::memset(&record, 0, sizeof(record));
    record.object = atomic;
    record.meshHeader = atomic->geometry->mesh;
    record.numMorphTargets = 1;
    record.transformPointer = &record.transform;
    record.transform = camera->viewMatrix;
    if (VpAtomicGetFrame(atomic) != nullptr) {
        VxPs2AllAtomicGetTransform(atomic, &record.transformPointer);
    }
    VxInt32 clip = 1;
    VxPs2AllAtomicFrustumTest(atomic, &clip);
    VxPs2AllSetPrimitiveSwitch(&record, clip);
    record.colour = material->color;
    record.surfaceProperties = &material->surfaceProps;
    record.texture = material->texture;

    FlushCache(0); // the owner's particles reach memory before the DMA reads them
    _vxSkyObjectUpload(reinterpret_cast<const float *>(record.transformPointer), nullptr, 0);
    const void *program = vxSkyParticleVU1Code[b->row];
    const bool load = program != vxSkyVU1ProgramLoaded;
    if (!_vpPTankSkySendSetup(&record, b, 2 + (load ? 1 : 0))) {
        return 1;
    }
    const VxUInt32 bits =
        ((record.switchBits & 0x20) != 0 ? vxPS2ALLVU1CULL : 0) |
        ((record.switchBits & 0x08) != 0 ? vxPS2ALLVU1PARALLEL : 0) |
        ((tank->properties.dataFlags & vpPTANKDFLAGUSECENTER) != 0 ? kDrawCentre : 0);
    _vxSkyDMAPut(dma::TagHead(dma::kCnt, 1), 0, vif::Stcycl(4, 4),
                 vif::Unpack(vif::kV4_32, 1, kDrawConstants));
    _vxSkyDMAPut(VxUInt32(inUse), bits, wordOf(tank->properties.cCenter.x),
                 wordOf(tank->properties.cCenter.y));
    if (load) {
        vxSkyVU1ProgramLoaded = program;
        _vxSkyDMAPut(dma::TagHead(dma::kCall, 0), ToAddr(program), 0, 0);
    }
    const FastRow &row = kRows[b->row];
    const size_t bytes = chainBytes(layoutOf(row, maskOf(row, tank->properties.dataFlags)));
    for (VxUInt32 i = 0; i < batches;) {
        const VxUInt32 n = std::min(batches - i, vxSKYDMAHALFQWORDS / 2);
        if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, n)) {
            return 1; // no room in the chain buffer: the rest is not drawn
        }
        for (const VxUInt32 end = i + n; i < end; i++) {
            _vxSkyDMAPut(dma::TagHead(dma::kCall, 0), ToAddr(fb.chains + i * bytes),
                         i == 0 ? vif::Code(vif::kBase) : 0,
                         i == 0 ? vif::Code(vif::kOffset, 0, kBufferQwords) : 0);
        }
    }
    fb.sent = 1;
    return 1;
}

VxPipelineNodeDefinition fastNode = {
    "PS2PTank.csl", fastBody, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
    nullptr,        nullptr,  0,       nullptr, 0,       0,       0,
};

// ---------------------------------------------------------------------------
// VU1: each particle of the batch becomes a sprite facing the camera, its
// axes those of sprite path A turned by the particle's angle.

constexpr VxPs2AllVu1Layout kScratchLayout{3, 0, 1, 2, -1, kOutput, vxPS2ALLVU1OUTPUTEND};

void fastDraw(ps2::vu::Vu &vu, VxUInt32 r)
{
    const FastRow &row = kRows[r];
    const uint32_t *draw = vu.W(kDrawConstants);
    const float *centre = vu.F(kDrawConstants) + 2;
    const uint32_t *info = vu.W(vu.top + 1);
    const uint32_t inUse = draw[0], bits = draw[1];
    if (info[0] >= inUse) {
        return;
    }
    const uint32_t n = std::min(vu.itop, inUse - info[0]);
    const BatchLayout l = layoutOf(row, info[2]);
    // The batch's GIF tag gives the primitive, the mesh's the attributes.
    uint64_t tag, batchTag;
    std::memcpy(&tag, vu.W(vxPS2ALLVU1GIFTAG), 8);
    std::memcpy(&batchTag, vu.W(vu.top), 8);
    namespace giftag = ps2::gs::giftag;
    const uint64_t prim = (giftag::PRIM.Get(tag) & ~uint64_t(7)) | (giftag::PRIM.Get(batchTag) & 7);
    tag = (tag & ~giftag::PRIM.Put(0x7FF)) | giftag::PRIM.Put(prim);
    std::memcpy(vu.W(vxPS2ALLVU1GIFTAG), &tag, 8);
    vu.W(vxPS2ALLVU1SWITCH)[0] |= 4; // lists

    float x[3], up[3];
    _vpPTankSkyScreenAxes(vu.F(vxPS2ALLVU1MATRIX), x, up);
    VpPdsTriangleExpander out{vu, kScratchLayout, kScratch, kChunk, bits & 3};
    // Cluster k of particle i (its constant when the batch has one).
    VxUInt32 index[9] = {};
    for (VxUInt32 k = 0; k < row.clusterCount; k++) {
        index[row.clusters[k].property] = k;
    }
    const bool rotated = (r & kRowRotation) != 0, vtxColours = (r & kRowVtxColour) != 0;
    const bool ownColour = l.perParticle[index[kColour]];
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t base = vu.top + l.header + i * l.stride;
        auto slot = [&](VxUInt8 property) {
            const VxUInt32 k = index[property];
            return l.perParticle[k] ? base + l.at[k] : vu.top + l.at[k];
        };
        const float *pos = vu.F(slot(kPosition));
        const float *size = vu.F(slot(kSize));
        float rx[3] = {-x[0], -x[1], -x[2]}, ux[3] = {up[0], up[1], up[2]};
        if (rotated) {
            const float a = vu.F(slot(kRotation))[0], c = std::cos(a), s = std::sin(a);
            for (int k = 0; k < 3; k++) {
                const float rr = rx[k], uu = ux[k];
                rx[k] = c * rr - s * uu;
                ux[k] = s * rr + c * uu;
            }
        }
        float p[3] = {pos[0], pos[1], pos[2]};
        if ((bits & kDrawCentre) != 0) {
            for (int k = 0; k < 3; k++) {
                p[k] += centre[0] * rx[k] + centre[1] * ux[k];
            }
        }
        // Corner colours: the particle's colour, else its vertex colours,
        // else the constant colour.
        const uint32_t *colour[4];
        for (uint32_t q = 0; q < 4; q++) {
            colour[q] = !ownColour && vtxColours ? vu.W(slot(kVtxColour) + q) : vu.W(slot(kColour));
        }
        // Corner texture coordinates: pair q, or (u0, v1), (u1, v1), (u1, v0),
        // (u0, v0) from two.
        float us[4], vs[4];
        if ((r & kRowUV4) != 0) {
            const float *uv = vu.F(slot(kUV4));
            for (int q = 0; q < 4; q++) {
                us[q] = uv[2 * q], vs[q] = uv[2 * q + 1];
            }
        } else {
            const float *uv = vu.F(slot(kUV2));
            const float u2[4] = {uv[0], uv[2], uv[2], uv[0]}, v2[4] = {uv[3], uv[3], uv[1], uv[1]};
            std::copy_n(u2, 4, us);
            std::copy_n(v2, 4, vs);
        }
        _vpPTankSkyDrawSprite(out, p, size, rx, ux, us, vs, colour);
    }
    out.flush();
}

template <VxUInt32 Row>
void fastProgram(ps2::vu::Vu &vu)
{
    fastDraw(vu, Row);
}

// The particle blocks of the driver image, by layout row (the order of the
// driver's table of particle programs).
const ps2::vu::MicroprogramRegistration kRegistrations[8] = {
    {_vxSkyVU1RoutineId(2), &fastProgram<0>, "particle batches"},
    {_vxSkyVU1RoutineId(3), &fastProgram<1>, "particle batches"},
    {_vxSkyVU1RoutineId(0), &fastProgram<2>, "particle batches"},
    {_vxSkyVU1RoutineId(1), &fastProgram<3>, "particle batches"},
    {_vxSkyVU1RoutineId(6), &fastProgram<4>, "particle batches"},
    {_vxSkyVU1RoutineId(7), &fastProgram<5>, "particle batches"},
    {_vxSkyVU1RoutineId(4), &fastProgram<6>, "particle batches"},
    {_vxSkyVU1RoutineId(5), &fastProgram<7>, "particle batches"},
};

} // namespace

VxUInt32 _vpPTankFastRowOf(VxUInt32 f)
{
    return ((f & (vpPTANKDFLAGVTXCOLOR | vpPTANKDFLAGCNSVTXCOLOR)) != 0 ? kRowVtxColour : 0) |
           ((f & (vpPTANKDFLAGVTX4TEXCOORDS | vpPTANKDFLAGCNSVTX4TEXCOORDS)) != 0 ? kRowUV4 : 0) |
           ((f & (vpPTANKDFLAG2DROTATE | vpPTANKDFLAGCNS2DROTATE)) != 0 ? kRowRotation : 0);
}

VxUInt32 _vpPTankFastParticlesPerBatch(VxUInt32 row) { return kRows[row & 7].particlesPerBatch; }

size_t _vpPTankFastBufferBytes(VxUInt32 f, VxInt32 particles)
{
    const FastRow &row = kRows[_vpPTankFastRowOf(f)];
    return bufferBytes(row, maskOf(row, f), batchesOf(particles, row.particlesPerBatch));
}

void _vpPTankFastPrepare(VpPTankSkyBlock *b, VpPTankProperties *p, VxInt32 max)
{
    b->buffered = 1;
    b->row = _vpPTankFastRowOf(p->dataFlags);
    b->particlesPerBatch = kRows[b->row].particlesPerBatch;
    b->batches = batchesOf(max, b->particlesPerBatch);
    b->capacityBatches = 0;
    VxInt32 count = 0;
    for (int k = 0; k < 9; k++) {
        const bool present = (p->dataFlags & kBits[k]) != 0;
        count += present ? 1 : 0;
        (p->*kPairs[k]) = {nullptr, present ? kStrides[k] : 0};
    }
    p->numProperties = count;
    p->stride = 0;
}

VxBool _vpPTankFastLayBuffers(VpAtomic *atomic, void *memory)
{
    VpPTankData *tank = VpPTankGetData(atomic);
    VpPTankSkyBlock *b = _vpPTankSkyBlock(atomic);
    if (b == nullptr || b->path != vpPTANKSKYPATHBUFFERED || memory == nullptr ||
        reinterpret_cast<uintptr_t>(memory) % 16 != 0) {
        return 0;
    }
    VpPTankProperties *p = &tank->properties;
    const FastRow &row = kRows[b->row];
    const VxUInt32 mask = maskOf(row, p->dataFlags);
    const BatchLayout l = layoutOf(row, mask);
    const size_t chain = chainBytes(l);
    const size_t perBuffer = bufferBytes(row, mask, b->batches);
    const VxUInt32 ppb = row.particlesPerBatch;
    std::memset(memory, 0, perBuffer * bufferCount(b));
    const uint64_t gifTag = ps2::gs::GifTag(6 * ppb, true, ps2::gs::kGifPacked, 3, true, 3);
    constexpr uint64_t kRegs =
        ps2::gs::GifRegs({ps2::gs::reg::ST, ps2::gs::reg::RGBAQ, ps2::gs::reg::XYZF2});
    for (VxUInt32 n = 0; n < bufferCount(b); n++) {
        VpPTankSkyBlock::FastBuffer &fb = b->fast[n];
        fb = {};
        fb.chains = static_cast<VxUInt8 *>(memory) + n * perBuffer;
        VxUInt8 *arrays = fb.chains + b->batches * chain;
        VxUInt8 *array[9] = {};
        for (VxUInt32 k = 0; k < row.clusterCount; k++) {
            if (l.perParticle[k]) {
                array[k] = arrays;
                fb.properties[row.clusters[k].property] = arrays;
                arrays += size_t(b->batches) * ppb * row.clusters[k].bytes;
            }
        }
        for (VxUInt32 i = 0; i < b->batches; i++) {
            VxUInt8 *q = fb.chains + i * chain;
            for (VxUInt32 k = 0; k < row.clusterCount; k++) {
                const FastCluster &c = row.clusters[k];
                if (!l.perParticle[k]) {
                    continue;
                }
                const VxUInt8 *slice = array[k] + size_t(i) * ppb * c.bytes;
                putWords(q, dma::TagHead(dma::kRef, ppb * c.bytes / 16), ToAddr(slice),
                         vif::Stcycl(l.stride, VxUInt32(c.qwords)),
                         vif::Code(c.unpack >> 24, ppb * c.elements,
                                   (c.unpack & 0xFFFF) | vif::kUnpackFlg | (l.header + l.at[k])));
                q += 16;
            }
            putWords(q, dma::TagHead(dma::kRet, l.header + 1), 0, vif::Stcycl(4, 4),
                     vif::Unpack(vif::kV4_32, l.header, 0, false, false, true));
            std::memcpy(q + 16, &gifTag, 8);
            std::memcpy(q + 24, &kRegs, 8);
            putWords(q + 32, i * ppb, ppb, mask, 0);
            putWords(q + 16 * (1 + l.header), vif::Code(vif::kItop, 0, ppb),
                     vif::Code(vif::kMscalf), 0, 0);
        }
        fb.pending = vpPTANKIFLAGALL; // every constant at the buffer's next update
    }
    b->capacityBatches = b->batches;
    pointProperties(p, b);
    return 1;
}

VxBool _vpPTankFastUpdate(VpAtomic *atomic, VpPTankProperties *p, VxInt32, VxUInt32 iflags)
{
    VpPTankSkyBlock *b = static_cast<VpPTankSkyBlock *>(p->platform);
    if (b == nullptr) {
        return 1;
    }
    if ((iflags & vpPTANKIFLAGALPHABLENDING) != 0) {
        _vpPTankSkyAlphaOf(p->srcBlend, p->dstBlend, &b->alpha);
    }
    for (VxUInt32 n = 0; n < bufferCount(b); n++) {
        b->fast[n].pending |= iflags;
    }
    if (b->multiBuffer != 0) {
        b->currentBuffer = b->currentBuffer == b->lastBuffer ? 0 : b->currentBuffer + 1;
    }
    VpPTankSkyBlock::FastBuffer &fb = b->fast[b->currentBuffer];
    if (fb.chains == nullptr) {
        return 1;
    }
    writeConstants(b, p, fb, fb.pending);
    fb.pending = 0;
    // The bounds of the particles about to be sent (the properties still
    // point at them), the centre's offset included, so that a tank inside
    // the view is drawn without clipping.
    VpPTankData *tank = VpPTankGetData(atomic);
    _vpPTankSkyFollowParticles(atomic, p, std::clamp(tank->pCount, 0, tank->maxPCount));
    if ((p->dataFlags & vpPTANKDFLAGUSECENTER) != 0) {
        atomic->boundingSphere.radius += std::hypot(p->cCenter.x, p->cCenter.y);
    }
    pointProperties(p, b);
    return 1;
}

VxPipeline *_vpPTankFastPipeCreate()
{
    VxPipeline *p = VxPipelineCreate();
    if (p == nullptr) {
        return nullptr;
    }
    if (VxPipelineLock(p) == nullptr ||
        VxPipelineAddFragment(p, nullptr, &fastNode, nullptr) == nullptr ||
        VxPipelineUnlock(p) == nullptr) {
        VxPipelineDestroy(p);
        return nullptr;
    }
    return p;
}

VxBool _vpPTankFastCreate(VpAtomic *atomic, VpPTankProperties *p, VxInt32, bool layOut)
{
    const VpPTankSkyPipes *pipes = _vpPTankSkyPipes();
    if (pipes == nullptr || pipes->fast == nullptr) {
        return 0;
    }
    VpGeometry *g = VpGeometryCreate(0, 0, 0);
    VpMaterial *material = g != nullptr ? VpMaterialCreate() : nullptr;
    bool ok = material != nullptr;
    if (ok) {
        g->morphTarget[0].boundingSphere = {{0, 0, 0}, 1.0f};
        ok =
            VpGeometryBuildMeshes(g) != nullptr && VpMaterialListAppend(&g->matList, material) >= 0;
    }
    if (ok) {
        VpAtomicSetGeometry(atomic, g, 0);
        atomic->boundingSphere = g->morphTarget[0].boundingSphere;
        atomic->pipeline = pipes->fast;
    }
    if (material != nullptr) {
        VpMaterialDestroy(material);
    }
    if (g != nullptr) {
        VpGeometryDestroy(g);
    }
    if (!ok) {
        return 0;
    }
    VpPTankData *tank = VpPTankGetData(atomic);
    tank->callbacks.instance = _vpPTankFastUpdate;
    // The tank's blend states hold for its draw, as on the sprite paths.
    tank->callbacks.render = _vpPTankQuadRender;
    tank->stages = {};
    auto *b = static_cast<VpPTankSkyBlock *>(p->platform);
    return !layOut ||
           _vpPTankFastLayBuffers(atomic, reinterpret_cast<VxUInt8 *>(b) + vpPTANKSKYBLOCKBYTES);
}

VxBool VpPTankSkySetBuffers(VpAtomic *atomic, void *memory)
{
    VpPTankData *tank = VpPTankGetData(atomic);
    if (tank == nullptr || (tank->platformFlags & vpPTANKSKYFLAGOWNBUFFERS) == 0) {
        return 0;
    }
    return _vpPTankFastLayBuffers(atomic, memory);
}
