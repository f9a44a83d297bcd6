// Sprite path A: the tank's particles go to VU1 as four broken-out
// clusters (colour, size, two texture coordinates, position) that the
// tank's stages write straight into its instance data; VU1 turns each
// particle into a camera-facing sprite of two triangles.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "plcore/vxengine.h"
#include "pipe/p2/vxim3d.h"
#include "plcore/vxmemory.h"
#include "ps2all.h"
#include "ps2allinst.h"
#include "ps2allmat.h"
#include "ps2/gs_regs.h"
#include "ptanksky.h"
#include "skydma.h"
#include "skystate.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vpmesh.h"
#include "vppds.h"
#include "vppdsvu1.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace {

// Clusters: required, written by the tank, not filled by the instancing
// and kept out of the chain (broken out) so that they are contiguous.
constexpr VxUInt32 kTankWritten = 0xD;
constexpr VxUInt32 kOpaque = 0x2000;
VxClusterDefinition clColour = {"PS2rgba.csl", 0, 0, "PS2"};
VxClusterDefinition clSize = {"PS2user1.csl", 0,
                              vxPs2AllMatClusterAttributes(ps2::vif::kV2_32, kTankWritten), "PS2"};
VxClusterDefinition clTexCoords = {
    "PS2user2.csl", 0, vxPs2AllMatClusterAttributes(ps2::vif::kV4_32, kTankWritten), "PS2"};
VxClusterDefinition clPosition = {"PS2user1.csl", 0, 0, "PS2"};
// Path B: corner positions and their texture coordinates.
VxClusterDefinition clCorners = {
    "PS2user1.csl", 0, vxPs2AllMatClusterAttributes(ps2::vif::kV4_32, kTankWritten), "PS2"};
VxClusterDefinition clCornerTexCoords = {
    "PS2user2.csl", 0, vxPs2AllMatClusterAttributes(ps2::vif::kV2_32, kTankWritten), "PS2"};

// Strides of the clusters.
constexpr VxInt32 kPositionStride = 16, kSizeStride = 8, kColourStride = 4, kUVStride = 16;

// VU1 memory of the sprite program: two buffers of 52 particles of 4
// quadwords from 0 and 212, the expanded triangles, the GIF packets.
constexpr uint32_t kVifOffset = 212;
constexpr uint32_t kSprScratch = 424;
// Path B: two buffers of 80 corners of 3 quadwords from 0 and 240.
constexpr uint32_t kCornerVifOffset = 240;
constexpr uint32_t kCornerScratch = 480;
// Both: the GIF packets from 570 up to the world constants.
constexpr uint32_t kSprOutput = 570;
constexpr uint32_t kSprChunk = 30;

template <typename T>
T &at(const VpPTankLockStruct &s, VxInt32 i)
{
    return *reinterpret_cast<T *>(s.data + size_t(i) * size_t(s.stride));
}

// Element by element, or as one run when both strides are the element's.
void copyRun(const VpPTankLockStruct &dst, const VpPTankLockStruct &src, VxInt32 count,
             size_t bytes)
{
    if (dst.stride == src.stride && size_t(dst.stride) == bytes) {
        _vpPTankRunCopy(dst.data, src.data, VxUInt32(size_t(count) * bytes));
        return;
    }
    for (VxInt32 i = 0; i < count; i++) {
        std::memcpy(dst.data + size_t(i) * size_t(dst.stride),
                    src.data + size_t(i) * size_t(src.stride), bytes);
    }
}

void fillRun(const VpPTankLockStruct &dst, VxInt32 count, const void *value, size_t bytes)
{
    if (size_t(dst.stride) == bytes) {
        const VxUInt32 run = VxUInt32(size_t(count) * bytes);
        if (bytes == 4) {
            VxUInt32 v;
            std::memcpy(&v, value, 4);
            _vpPTankRunFill4(dst.data, run, v);
        } else {
            (bytes == 8 ? _vpPTankRunFill8 : _vpPTankRunFill16)(dst.data, run, value);
        }
        return;
    }
    for (VxInt32 i = 0; i < count; i++) {
        std::memcpy(dst.data + size_t(i) * size_t(dst.stride), value, bytes);
    }
}

void positionCopy(VpPTankInstanceTarget *t, const VxV3d *, const VxV3d *, VxInt32 count,
                  VpPTankProperties *p)
{
    // Whole quadwords when the tank's positions are quadwords too: the
    // fourth word, which nothing reads, goes along.
    if (p->position.stride == kPositionStride) {
        copyRun(t->destination[0], p->position, count, kPositionStride);
        return;
    }
    for (VxInt32 i = 0; i < count; i++) {
        std::memcpy(&at<VxV3d>(t->destination[0], i), &at<VxV3d>(p->position, i), 12);
    }
}

void uvCopy(VpPTankInstanceTarget *t, VxInt32 count, VpPTankProperties *p)
{
    copyRun(t->destination[1], p->vtx2TexCoords, count, kUVStride);
}

void uvFill(VpPTankInstanceTarget *t, VxInt32 count, VpPTankProperties *p)
{
    const VxReal uv[4] = {p->cUV[0].u, p->cUV[0].v, p->cUV[1].u, p->cUV[1].v};
    fillRun(t->destination[1], count, uv, kUVStride);
}

void colourCopy(VpPTankInstanceTarget *t, VxInt32 count, VpPTankProperties *p)
{
    copyRun(t->destination[2], p->colour, count, kColourStride);
}

void colourFill(VpPTankInstanceTarget *t, VxInt32 count, VpPTankProperties *p)
{
    fillRun(t->destination[2], count, &p->cColor, kColourStride);
}

void sizeCopy(VpPTankInstanceTarget *t, VxInt32 count, VpPTankProperties *p)
{
    copyRun(t->destination[3], p->size, count, kSizeStride);
}

void sizeFill(VpPTankInstanceTarget *t, VxInt32 count, VpPTankProperties *p)
{
    fillRun(t->destination[3], count, &p->cSize, kSizeStride);
}

// With two buffers each render moves to the other: the mesh's instance
// data is swapped for the one kept for that buffer, so that the data the
// previous frame's DMA still reads is not written. A kept entry's owner
// slot is where it is kept, so that the arena's release clears that.
void rotate(VpAtomic *atomic, VpPTankSkyBlock *b)
{
    VxResEntry **slot = _vpPTankSkyMeshSlot(atomic);
    if (b->multiBuffer == 0 || b->instancing != 0 || slot == nullptr) {
        return;
    }
    VpPTankSkyBlock::Buffer &from = b->buffers[b->currentBuffer];
    b->currentBuffer = b->currentBuffer == b->lastBuffer ? 0 : b->currentBuffer + 1;
    VpPTankSkyBlock::Buffer &to = b->buffers[b->currentBuffer];
    from.parked = *slot;
    if (from.parked != nullptr) {
        from.parked->ownerSlot = &from.parked;
    }
    *slot = to.parked;
    if (*slot != nullptr) {
        (*slot)->ownerSlot = slot;
    }
    to.parked = nullptr;
}

// The current buffer's clusters, while the resource they were taken from
// is still the mesh's; null otherwise (the material pipe instances anew).
VxUInt8 *const *liveClusters(VpAtomic *atomic, VpPTankSkyBlock *b)
{
    rotate(atomic, b);
    VxResEntry **slot = _vpPTankSkyMeshSlot(atomic);
    const VpPTankSkyBlock::Buffer &buffer = b->buffers[b->currentBuffer];
    return slot != nullptr && buffer.entry != nullptr && *slot == buffer.entry ? buffer.clusters
                                                                               : nullptr;
}

void spriteBegin(VpAtomic *atomic, VpPTankProperties *p, VpPTankInstanceTarget *t, VxInt32,
                 VxUInt32 iflags)
{
    VxUInt8 *const *clusters = liveClusters(atomic, static_cast<VpPTankSkyBlock *>(p->platform));
    if (clusters == nullptr) {
        *t = VpPTankInstanceTarget{}; // the material pipe instances everything
        return;
    }
    // The DMA writer's scratchpad halves emptied: the stages' runs pass
    // through the scratchpad.
    _vxSkyDMAFrameAlloc(0, 1);
    t->present[0] = 1;
    t->destination[0] = {clusters[3], kPositionStride};
    t->present[1] = (iflags & (vpPTANKDFLAGVTX2TEXCOORDS | vpPTANKDFLAGCNSVTX2TEXCOORDS)) != 0;
    t->destination[1] = {clusters[2], kUVStride};
    t->present[2] = (iflags & (vpPTANKDFLAGCOLOR | vpPTANKDFLAGCNSCOLOR)) != 0;
    t->destination[2] = {clusters[0], kColourStride};
    t->present[3] = (iflags & (vpPTANKDFLAGSIZE | vpPTANKDFLAGCNSSIZE)) != 0;
    t->destination[3] = {clusters[1], kSizeStride};
}

// The bounding sphere follows the particles in use so that the clip test
// sees them (the geometry has no vertices to bound).
VxV3d particlePosition(const VpPTankProperties *p, VxInt32 i)
{
    return p->position.data != nullptr ? at<VxV3d>(p->position, i) : at<VxMatrix>(p->matrix, i).pos;
}

} // namespace

void _vpPTankSkyFollowParticles(VpAtomic *atomic, const VpPTankProperties *p, VxInt32 inUse)
{
    if (inUse == 0) {
        return;
    }
    VxV3d lo = particlePosition(p, 0), hi = lo;
    for (VxInt32 i = 1; i < inUse; i++) {
        const VxV3d q = particlePosition(p, i);
        lo = {std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z)};
        hi = {std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z)};
    }
    VxReal largest = std::max(p->cSize.x, p->cSize.y);
    if ((p->dataFlags & vpPTANKDFLAGSIZE) != 0) {
        for (VxInt32 i = 0; i < inUse; i++) {
            const VxV2d &sz = at<VxV2d>(p->size, i);
            largest = std::max({largest, sz.x, sz.y});
        }
    }
    if ((p->dataFlags & vpPTANKDFLAGMATRIX) != 0) {
        largest = std::max(largest, 2.0f); // unit sprites along the matrices' rows
    }
    const VxV3d d{hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
    atomic->boundingSphere = {{0.5f * (lo.x + hi.x), 0.5f * (lo.y + hi.y), 0.5f * (lo.z + hi.z)},
                              0.5f * std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) + largest};
    atomic->object.object.privateFlags |= vpATOMICPRIVATEWORLDBOUNDDIRTY;
}

namespace {

// After the stages: particles past those in use are parked, each of their
// `corners` position slots (VU1 draws no sprite there), and the bounding
// sphere follows the particles.
template <VxInt32 Corners>
void spriteEnd(VpPTankInstanceTarget *t, VpAtomic *atomic, VpPTankProperties *p, VxInt32,
               VxUInt32 iflags)
{
    VpPTankData *tank = VpPTankGetData(atomic);
    const VxInt32 inUse = std::clamp(tank->pCount, 0, tank->maxPCount);
    if (t->present[0] != 0 && (iflags & vpPTANKIFLAGACTNUMCHG) != 0) {
        const VxReal parked[4] = {vpPTANKPARKED, vpPTANKPARKED, vpPTANKPARKED, 0};
        for (VxInt32 i = Corners * inUse; i < Corners * tank->maxPCount; i++) {
            std::memcpy(&at<VxV3d>(t->destination[0], i), parked, 16);
        }
    }
    if ((iflags & (vpPTANKDFLAGPOSITION | vpPTANKDFLAGMATRIX | vpPTANKIFLAGACTNUMCHG)) != 0) {
        _vpPTankSkyFollowParticles(atomic, p, inUse);
    }
}

// Path B: the corners of the quad stages go to the corner clusters.
void cornerBegin(VpAtomic *atomic, VpPTankProperties *p, VpPTankInstanceTarget *t, VxInt32,
                 VxUInt32 iflags)
{
    VxUInt8 *const *clusters = liveClusters(atomic, static_cast<VpPTankSkyBlock *>(p->platform));
    if (clusters == nullptr) {
        *t = VpPTankInstanceTarget{};
        return;
    }
    _vpPTankBeginTarget(p, t, iflags);
    t->present[3] = 0;
    t->destination[0] = {clusters[1], kPositionStride};
    t->destination[1] = {clusters[2], 8};
    t->destination[2] = {clusters[0], kColourStride};
}

// Callback 3 of the material pipes: the cluster pointers of the new
// instance data are recorded and every particle written into them.
template <int Clusters>
VxBool spriteInstance(VxPs2AllPipeData *record, void **clusterData)
{
    auto *atomic = static_cast<VpAtomic *>(record->object);
    VpPTankData *tank = VpPTankGetData(atomic);
    if (tank == nullptr) {
        return 0;
    }
    auto *b = static_cast<VpPTankSkyBlock *>(tank->properties.platform);
    VpPTankSkyBlock::Buffer &buffer = b->buffers[b->currentBuffer];
    for (int k = 0; k < 4; k++) {
        buffer.clusters[k] = k < Clusters ? static_cast<VxUInt8 *>(clusterData[k]) : nullptr;
    }
    buffer.entry = *record->instanceSlot;
    b->instancing = 1;
    const VxBool ok =
        _vpPTankGenericInstance(atomic, &tank->properties, tank->maxPCount, 0xefffffffu);
    b->instancing = 0;
    return ok;
}

// Callback 4 of the material pipes: the mesh's constants, then the tank's
// own GS words (ALPHA, TEST, TEX1, CLAMP) in one A+D block ahead of the
// program and instance calls. A texture addressed other than by wrap or
// clamp cannot be drawn: the mesh is left out.
} // namespace

bool _vpPTankSkySendSetup(VxPs2AllPipeData *record, VpPTankSkyBlock *b, VxUInt32 extra)
{
    if (!_vpPTankSkyGsSetup(b, record->texture, vxSkyState.regs.test1)) {
        return false;
    }
    // The tank's ALPHA only while its own blend states are in force (the
    // render callback sets them and puts the driver's back afterwards);
    // otherwise the driver's, so that the register stays as it believes.
    VpPTankData *tank = VpPTankGetData(static_cast<VpAtomic *>(record->object));
    const uint64_t alpha =
        tank->properties.vertexAlphaBlend != 0 ? b->alpha : vxSkyState.regs.alpha1;
    namespace reg = ps2::gs::reg;
    const uint64_t regs[4][2] = {{alpha, reg::ALPHA_1},
                                 {b->test, reg::TEST_1},
                                 {vxSkyState.regs.tex11, reg::TEX1_1},
                                 {b->clamp, reg::CLAMP_1}};
    return _vpPdsSendGsSetup(record, regs, extra);
}

void _vpPTankSkyBridge(VxPs2AllPipeData *record)
{
    VxPs2AllInstanceData *inst = _vxPs2AllBridgeInstance(record);
    VpPTankSkyBlock *b = _vpPTankSkyBlock(static_cast<VpAtomic *>(record->object));
    if (inst != nullptr && b != nullptr && _vpPTankSkySendSetup(record, b, 2)) {
        _vxPs2AllBridgeCalls(record, inst, -1);
    }
}

namespace {

// ---------------------------------------------------------------------------
// VU1: each particle of the batch (stride 4: colour, size, texture
// coordinates, position) becomes a sprite facing the camera, its axes the
// camera's right (negated) and up taken back into object space.

constexpr VxPs2AllVu1Layout kSprScratchLayout{3, 0, 1, 2, -1, kSprOutput, vxPS2ALLVU1OUTPUTEND};

// Path A: the batch holds particles (colour, size, texture coordinates,
// position); each becomes a sprite facing the camera.
void spriteDraw(ps2::vu::Vu &vu, uint32_t bits)
{
    _vpPdsVu1PrepareTriangleList(vu, vu.W(vxPS2ALLVU1GIFTAG), false);
    float x[3], up[3];
    _vpPTankSkyScreenAxes(vu.F(vxPS2ALLVU1MATRIX), x, up);
    const float right[3] = {-x[0], -x[1], -x[2]};
    VpPdsTriangleExpander out{vu, kSprScratchLayout, kSprScratch, kSprChunk, bits};
    for (uint32_t i = 0; i < vu.itop; i++) {
        const uint32_t base = vu.top + 4 * i;
        const float *pos = vu.F(base + 3);
        if (pos[0] == vpPTANKPARKED && pos[1] == vpPTANKPARKED && pos[2] == vpPTANKPARKED) {
            continue;
        }
        const float *size = vu.F(base + 1);
        const float *uv = vu.F(base + 2);
        const uint32_t *c = vu.W(base);
        const uint32_t *colours[4] = {c, c, c, c};
        // Corners (u0, v1), (u1, v1), (u1, v0), (u0, v0).
        const float us[4] = {uv[0], uv[2], uv[2], uv[0]}, vs[4] = {uv[3], uv[3], uv[1], uv[1]};
        _vpPTankSkyDrawSprite(out, pos, size, right, up, us, vs, colours);
    }
    out.flush();
}

// Path B: the batch holds corners (colour, position, texture coordinates),
// four a particle, already facing the camera.
void cornerDraw(ps2::vu::Vu &vu, uint32_t bits)
{
    _vpPdsVu1PrepareTriangleList(vu, vu.W(vxPS2ALLVU1GIFTAG), false);
    VpPdsTriangleExpander out{vu, kSprScratchLayout, kCornerScratch, kSprChunk, bits};
    for (uint32_t first = 0; first + 4 <= vu.itop; first += 4) {
        VpPdsVu1Vertex k[4];
        for (uint32_t q = 0; q < 4; q++) {
            const uint32_t base = vu.top + 3 * (first + q);
            const float *pos = vu.F(base + 1), *uv = vu.F(base + 2);
            const uint32_t *c = vu.W(base);
            k[q] = {pos[0], pos[1], pos[2],
                    uv[0],  uv[1],  {float(c[0]), float(c[1]), float(c[2]), float(c[3])},
                    {}};
        }
        if (k[0].x == vpPTANKPARKED && k[0].y == vpPTANKPARKED && k[0].z == vpPTANKPARKED) {
            continue;
        }
        out.triangle(k[2], k[1], k[0]);
        out.triangle(k[3], k[2], k[0]);
    }
    out.flush();
}

template <void (*Draw)(ps2::vu::Vu &, uint32_t), uint32_t Bits>
void program(ps2::vu::Vu &vu)
{
    Draw(vu, Bits);
}

// One program for every code index: culling and projection bits, lists
// (bit 2) drawn alike.
constexpr uint32_t kCull = vxPS2ALLVU1CULL, kParallel = vxPS2ALLVU1PARALLEL;
constexpr uint32_t kSpriteIds = 0x53B71800u, kCornerIds = 0x53B71900u;

constexpr std::array<VxPs2AllVu1Upload, 8> kSpriteUploads = _vpPdsVu1Uploads(kSpriteIds);
constexpr std::array<VxPs2AllVu1Upload, 8> kCornerUploads = _vpPdsVu1Uploads(kCornerIds);

template <void (*Draw)(ps2::vu::Vu &, uint32_t)>
constexpr std::array<ps2::vu::Microprogram, 8> kPrograms = {
    &program<Draw, 0>,         &program<Draw, kCull>,
    &program<Draw, kParallel>, &program<Draw, kCull | kParallel>,
    &program<Draw, 0>,         &program<Draw, kCull>,
    &program<Draw, kParallel>, &program<Draw, kCull | kParallel>};

const ps2::vu::MicroprogramRegistration kSprRegistrations[16] = {
    {kSpriteIds | 0, kPrograms<spriteDraw>[0], "particle sprites"},
    {kSpriteIds | 1, kPrograms<spriteDraw>[1], "particle sprites"},
    {kSpriteIds | 2, kPrograms<spriteDraw>[2], "particle sprites"},
    {kSpriteIds | 3, kPrograms<spriteDraw>[3], "particle sprites"},
    {kSpriteIds | 4, kPrograms<spriteDraw>[4], "particle sprites"},
    {kSpriteIds | 5, kPrograms<spriteDraw>[5], "particle sprites"},
    {kSpriteIds | 6, kPrograms<spriteDraw>[6], "particle sprites"},
    {kSpriteIds | 7, kPrograms<spriteDraw>[7], "particle sprites"},
    {kCornerIds | 0, kPrograms<cornerDraw>[0], "particle corners"},
    {kCornerIds | 1, kPrograms<cornerDraw>[1], "particle corners"},
    {kCornerIds | 2, kPrograms<cornerDraw>[2], "particle corners"},
    {kCornerIds | 3, kPrograms<cornerDraw>[3], "particle corners"},
    {kCornerIds | 4, kPrograms<cornerDraw>[4], "particle corners"},
    {kCornerIds | 5, kPrograms<cornerDraw>[5], "particle corners"},
    {kCornerIds | 6, kPrograms<cornerDraw>[6], "particle corners"},
    {kCornerIds | 7, kPrograms<cornerDraw>[7], "particle corners"},
};

constexpr std::array<const void *, 8> kSpriteCode = _vpPdsVu1Code(kSpriteUploads);
constexpr std::array<const void *, 8> kCornerCode = _vpPdsVu1Code(kCornerUploads);
const VpPdsVuCode kSpriteVuCode{kSpriteCode.data(), 8};
const VpPdsVuCode kCornerVuCode{kCornerCode.data(), 8};

constexpr VpPdsClusterEntry kEnd{nullptr, vxPS2ALLMATNUMUSERSLOTS};

// A material pipe of up to three user clusters after the colour, and its
// atomic pipe; false (neither kept) when either cannot be built.
VxBool buildPipes(VxUInt32 number, VxClusterDefinition *const *user, VxUInt32 stride,
                  VxUInt32 listLines, VxUInt32 vifOffset, const VpPdsVuCode *code,
                  VxPs2AllMatInstanceCallback instance, VxPipeline **material, VxPipeline **atomic)
{
    VpPdsPipeDescriptor m{
        vpID_PTANKPLUGIN,
        number,
        {{&clColour, vxPS2ALLMATRGBA}, kEnd, kEnd, kEnd, kEnd, kEnd, kEnd, kEnd, kEnd, kEnd},
        vxPRIMTYPELINELIST,
        stride,
        2 * listLines,
        listLines,
        vifOffset,
        code,
        nullptr,
        VxPs2AllMatResEntryAlloc,
        instance,
        _vpPTankSkyBridge,
        {nullptr, nullptr}};
    for (VxUInt32 k = 0; k < 3 && user[k] != nullptr; k++) {
        m.clusters[k + 1] = {user[k], vxPS2ALLMATUSER1 + k};
    }
    *material = VpPdsBuildMaterialPipe(&m);
    if (*material == nullptr) {
        return 0;
    }
    VpPdsObjectPipeDescriptor o{vpID_PTANKPLUGIN, number + 1, VxPs2AllAtomicSetup,
                                nullptr,          *material,  nullptr};
    *atomic = VpPdsBuildObjectPipe(&o);
    if (*atomic == nullptr) {
        VxPipelineDestroy(*material);
        *material = nullptr;
        return 0;
    }
    return 1;
}

} // namespace

VxResEntry **_vpPTankSkyMeshSlot(VpAtomic *atomic)
{
    VxPs2AllInstanceArray *a =
        atomic->geometry != nullptr ? *_vxPs2AllGeometryArraySlot(atomic->geometry) : nullptr;
    return a != nullptr && a->count > 0 ? &VxPs2AllInstanceArrayEntries(a)[0] : nullptr;
}

VxBool _vpPTankSkyBuildSpritePipes(VpPTankSkyPipes *pipes)
{
    clColour.attributes = (vxClPS2rgba.attributes & ~kOpaque) | kTankWritten;
    clPosition.attributes = vxClPS2user1.attributes | kTankWritten;
    VxClusterDefinition *const spriteUser[3] = {&clSize, &clTexCoords, &clPosition};
    VxClusterDefinition *const cornerUser[3] = {&clCorners, &clCornerTexCoords, nullptr};
    return buildPipes(1, spriteUser, 4, 26, kVifOffset, &kSpriteVuCode, spriteInstance<4>,
                      &pipes->spriteMaterial, &pipes->spriteAtomic) &&
           buildPipes(3, cornerUser, 3, 40, kCornerVifOffset, &kCornerVuCode, spriteInstance<3>,
                      &pipes->cornerMaterial, &pipes->cornerAtomic);
}

VxBool _vpPTankSkyGeometryCreate(VpAtomic *atomic, VxUInt32 indexCount, VxPipeline *materialPipe,
                                 VxPipeline *atomicPipe)
{
    VpGeometry *g = VpGeometryCreate(0, 0, 0);
    VpMaterial *material = g != nullptr ? VpMaterialCreate() : nullptr;
    auto *header =
        material != nullptr ? VpMeshHeaderAlloc(sizeof(VpMeshHeader) + sizeof(VpMesh)) : nullptr;
    if (header == nullptr) {
        if (material != nullptr) {
            VpMaterialDestroy(material);
        }
        if (g != nullptr) {
            VpGeometryDestroy(g);
        }
        return 0;
    }
    g->morphTarget[0].boundingSphere = {{0, 0, 0}, 1.0f};
    material->surfaceProps = {0.3f, 1.0f, 1.0f};
    material->pipeline = materialPipe;
    header->flags = vpMESHHEADERLINELIST | vxPS2ALLUNINDEXED;
    header->meshCount = 1;
    header->serialNumber = VpMeshNextSerialNumber();
    header->totalIndexCount = 0;
    header->firstMeshOffset = 0;
    *VpMeshHeaderGetMeshes(header) = {nullptr, indexCount, material};
    if (g->mesh != nullptr) {
        _vpMeshHeaderDestroy(g->mesh);
    }
    g->mesh = header;
    const bool ok = VpMaterialListAppend(&g->matList, material) >= 0;
    if (ok) {
        VpAtomicSetGeometry(atomic, g, 0);
        atomic->boundingSphere = g->morphTarget[0].boundingSphere;
        atomic->pipeline = atomicPipe;
    }
    VpGeometryDestroy(g);
    VpMaterialDestroy(material);
    return ok ? 1 : 0;
}

VxBool _vpPTankSkySpriteCreate(VpAtomic *atomic, VpPTankProperties *p, VxInt32 max,
                               VpPTankSkyPath path, const VpPTankSkyPipes *pipes)
{
    const bool corners = path == vpPTANKSKYPATHSPRITEB;
    if (!_vpPTankSkyGeometryCreate(atomic, VxUInt32(corners ? 4 * max : max),
                                   corners ? pipes->cornerMaterial : pipes->spriteMaterial,
                                   corners ? pipes->cornerAtomic : pipes->spriteAtomic)) {
        return 0;
    }
    VpPTankStages &s = VpPTankGetData(atomic)->stages;
    if (corners) {
        _vpPTankQuadStagesSelect(atomic);
        s.begin = cornerBegin;
        s.fourth = nullptr;
        s.end = spriteEnd<4>;
        return 1;
    }
    const VxUInt32 f = p->dataFlags;
    s.begin = spriteBegin;
    s.position = positionCopy;
    s.texCoords = (f & vpPTANKDFLAGVTX2TEXCOORDS) != 0      ? uvCopy
                  : (f & vpPTANKDFLAGCNSVTX2TEXCOORDS) != 0 ? uvFill
                                                            : nullptr;
    s.colour = (f & vpPTANKDFLAGCOLOR) != 0 ? colourCopy : colourFill;
    s.fourth = (f & vpPTANKDFLAGSIZE) != 0 ? sizeCopy : sizeFill;
    s.end = spriteEnd<1>;
    return 1;
}
