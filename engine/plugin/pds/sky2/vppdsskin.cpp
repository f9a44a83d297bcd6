// The skin pipes' callbacks and VU1 programs.
#include "vppdsskin.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "plcore/vxengine.h"
#include "ps2allinst.h"
#include "skydma.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "plugin/hanim/vphanim.h"
#include "vpmesh.h"
#include "vppds.h"
#include "vpskin.h"
#include "vxframe.h"

namespace {

// Identity bone matrices carry these flags (identity, orthonormal).
constexpr VxUInt32 kIdentityFlags = 0x20003;

} // namespace

// Entry i becomes bone i's inverse matrix times its node's matrix in atomic space, so a vertex
// goes into the bone's own space and out again at the posed position. The result points into the
// matrix cache, which is not tied to an atomic: use it before the next call refills it.
VxMatrix *_vpPdsSkinComputeBoneMatrices(VpAtomic *atomic, const VpSkin *skin)
{
    VxMatrix *out = VpSkinGetMatrixCache();
    const VxInt32 numBones = VpSkinBoneCount(skin);
    const VpHierarchy *h = VpSkinAtomicGetHierarchy(atomic);
    // The upload has room for 64 bones below the lights block, and every
    // node reads its bone's inverse matrix.
    if (out == nullptr || numBones < 0 || numBones > vpPDSSKINMAXBONES ||
        (h != nullptr && (h->numNodes < 0 || h->numNodes > numBones))) {
        _vxErrorPost(vpID_PDSPLUGIN, vpPDS_E_SKIN);
        return nullptr;
    }
    const VxMatrix *inverse = VpSkinInverseMatrices(skin);
    // Without a hierarchy every bone is the identity, so a vertex whose weights sum to 1 keeps its
    // modelled position.
    if (h == nullptr) {
        for (VxInt32 i = 0; i < numBones; i++) {
            VxMatrixSetIdentity(&out[i]);
            out[i].flags |= kIdentityFlags;
        }
        return out;
    }
    // World to atomic space. The blended vertices must stay in the atomic's space, as the draw
    // that follows handles them like an unskinned mesh's.
    VxMatrix toAtomic;
    VxFrame *frame = VpAtomicGetFrame(atomic);
    if (frame != nullptr) {
        VxMatrixInvert(&toAtomic, VxFrameGetLTM(frame));
    } else {
        VxMatrixSetIdentity(&toAtomic);
    }
    VxMatrix node;
    for (VxInt32 i = 0; i < h->numNodes; i++) {
        // Tested first, so h->matrices is not read when this flag is set.
        if ((h->flags & vpHANIMHIERARCHYNOMATRICES) != 0) {
            // Node frames are attached: their world matrices, into atomic space.
            VxFrame *f = h->nodes[i].frame;
            if (f != nullptr) {
                VxMatrixMultiply(&node, VxFrameGetLTM(f), &toAtomic);
            } else {
                VxMatrixSetIdentity(&node);
            }
        } else if ((h->flags & vpHANIMHIERARCHYLOCALSPACEMATRICES) != 0) {
            // These matrices are used as they stand; multiplying by toAtomic would apply the
            // atomic's inverse to them.
            node = h->matrices[i];
        } else {
            VxMatrixMultiply(&node, &h->matrices[i], &toAtomic);
        }
        // Vectors are rows, so the left matrix acts first. Node i is paired with bone i by index
        // alone, hence the check of numNodes against numBones above.
        VxMatrixMultiply(&out[i], &inverse[i], &node);
    }
    return out;
}

// Copies the matrices into the chain, so the cache may be reused once this returns. n must not
// exceed 64: that gives 256 quadwords, the most one UNPACK can carry.
VxBool _vpPdsSkinUploadBones(const VxMatrix *bones, VxInt32 n)
{
    const VxUInt32 qw = 4 * VxUInt32(n);
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, qw + 2)) {
        return 0;
    }
    // cnt of 4n quadwords; STCYCL 4, 4; UNPACK V4-32 of 4n (256 as 0) to 700.
    _vxSkyDMAPut(ps2::dma::TagHead(ps2::dma::kCnt, qw), 0, ps2::vif::Stcycl(4, 4),
                 ps2::vif::Unpack(ps2::vif::kV4_32, qw, vpPDSSKINVU1BONES));
    std::memcpy(vxSkyDMA.writeCursor, bones, 64 * size_t(n));
    // The copy bypasses the put call, so the cursor is moved by hand. It must advance by exactly
    // the tag's count: 64n bytes are 4n quadwords.
    vxSkyDMA.writeCursor += 64 * size_t(n);
    return 1;
}

// The bones are computed before the standard set-up, so a skin that is refused returns 0 before
// that set-up runs. The upload comes last, once both have succeeded.
VxBool VpPdsSkinAtomicSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot)
{
    auto *atomic = static_cast<VpAtomic *>(record->object);
    VpGeometry *g = atomic->geometry;
    const VpSkin *skin = g != nullptr ? VpSkinOfGeometry(g) : nullptr;
    if (skin == nullptr || g->mesh == nullptr || g->mesh->meshCount == 0) {
        return 0;
    }
    const VxMatrix *bones = _vpPdsSkinComputeBoneMatrices(atomic, skin);
    if (bones == nullptr || !VxPs2AllAtomicSetup(record, transformSlot)) {
        return 0;
    }
    return _vpPdsSkinUploadBones(bones, VpSkinBoneCount(skin));
}

// Expands the weights from one set a vertex to one a mesh index, 16 bytes each: if indices[0] is
// 7, floats 28 to 31 go to bytes 0 to 15. The bits are copied untouched because their low ten hold
// bone addresses.
void _vpPdsSkinInstanceWeights(const VpMesh *mesh, const VpSkin *skin, void *weights)
{
    const VxReal *src = VpSkinGetVertexBoneWeights(skin);
    auto *dst = static_cast<VxUInt8 *>(weights);
    for (VxUInt32 j = 0; j < mesh->indexCount; j++) {
        std::memcpy(dst + 16 * size_t(j), src + 4 * size_t(mesh->indices[j]), 16);
    }
}

// Native geometry is left as it is and reported as success. Otherwise cluster 0 takes the weights
// and the standard instancing is given the whole cluster array.
VxBool VpPdsSkinInstance(VxPs2AllPipeData *record, void **clusterData)
{
    auto *atomic = static_cast<VpAtomic *>(record->object);
    VpGeometry *g = atomic->geometry;
    if ((g->flags & vpGEOMETRYNATIVE) != 0) {
        return 1;
    }
    VxPs2AllAtomicInstance(record, clusterData);
    const VpSkin *skin = VpSkinOfGeometry(g);
    if (skin != nullptr && clusterData[0] != nullptr) {
        _vpPdsSkinInstanceWeights(record->mesh, skin, clusterData[0]);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// VU1: each vertex of the batch is blended in place by its weights (a
// weight's low ten bits hold its bone's address past 696), then the world
// routine draws the batch with the skin layout.

namespace {

// Five quadwords a vertex. Packets start at 430, past two buffers of 215 (43 vertices each), and
// must end at 700 so that they cannot overwrite the bones.
constexpr VxPs2AllVu1Layout kSkinLayout{5, 0, 1, 2, 3, vpPDSSKINVU1OUTPUT, vpPDSSKINVU1BONES};
constexpr uint32_t kWeights = 4;

} // namespace

// The weights are not normalised here, so they should sum to 1. A vertex with no usable weight
// ends at the origin.
void _vpPdsSkinBlendBatch(ps2::vu::Vu &vu, const VxPs2AllVu1Layout &layout, uint32_t weights,
                          uint32_t bones)
{
    const uint32_t top = vu.Xtop(), count = vu.Xitop();
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t base = top + i * layout.stride;
        float *p = vu.F(base + uint32_t(layout.xyz));
        auto *n = reinterpret_cast<int32_t *>(vu.W(base + uint32_t(layout.normal)));
        const uint32_t *w = vu.W(base + weights);
        float pos[3] = {0, 0, 0}, nrm[3] = {0, 0, 0};
        for (uint32_t j = 0; j < 4; j++) {
            // The bone's rows lie within the 64 bones from `bones`.
            const uint32_t address = w[j] & 0x3FF;
            // Address 0 marks an unused weight. The last row read is address - 1 past `bones`:
            // bone 63 has address 256 and ends at row 255, while 257 is skipped.
            if (address == 0 || address + 3 - 4 >= 4 * uint32_t(vpPDSSKINMAXBONES)) {
                continue;
            }
            // Clearing the address bits costs only the lowest mantissa bits. For example
            // 0x3F00000C is weight 0.5 with address 12, which is 696 + 12 = 708, the first row of
            // bone 2.
            const uint32_t bits = w[j] & ~0x3FFu;
            float weight;
            std::memcpy(&weight, &bits, 4);
            const float *m = vu.F(bones - 4 + address);
            for (int k = 0; k < 3; k++) {
                // The translation row m[12 + k] is weighted with the rest for positions and left
                // out for normals, which are directions.
                pos[k] += weight * (p[0] * m[k] + p[1] * m[4 + k] + p[2] * m[8 + k] + m[12 + k]);
                nrm[k] +=
                    weight * (float(n[0]) * m[k] + float(n[1]) * m[4 + k] + float(n[2]) * m[8 + k]);
            }
        }
        // Written back only after all four bones have read the original values. Normals stay
        // integers within -127 to 127, so a scaling bone that yields 200 is stored as 127.
        for (int k = 0; k < 3; k++) {
            p[k] = pos[k];
            n[k] = int32_t(std::lround(std::clamp(nrm[k], -127.0f, 127.0f)));
        }
    }
}

namespace {

// Blending must come first, since the draw reads the same quadwords through the same layout.
template <uint32_t Bits>
void skinProgram(ps2::vu::Vu &vu)
{
    _vpPdsSkinBlendBatch(vu, kSkinLayout, kWeights, vpPDSSKINVU1BONES);
    _vxPs2AllVu1Draw(vu, kSkinLayout, Bits);
}

// The base's low three bits are clear, so the OR simply adds the code index: index 5 gives
// 0x53B71105.
constexpr VxPs2AllVu1Upload upload(uint32_t bits)
{
    return _vxPs2AllVu1MakeUpload(vpPDSSKINVU1IDBASE | bits);
}

constexpr VxPs2AllVu1Upload kSkinUploads[vxPS2ALLVU1NUMPROGRAMS] = {
    upload(0), upload(1), upload(2), upload(3), upload(4), upload(5), upload(6), upload(7),
};

// Each id must equal the one in the upload of the same index, and the template argument must be
// that index too, as it reaches the draw as its option bits.
const ps2::vu::MicroprogramRegistration kSkinRegistrations[vxPS2ALLVU1NUMPROGRAMS] = {
    {vpPDSSKINVU1IDBASE | 0, &skinProgram<0>, "skin"},
    {vpPDSSKINVU1IDBASE | 1, &skinProgram<1>, "skin cull"},
    {vpPDSSKINVU1IDBASE | 2, &skinProgram<2>, "skin parallel"},
    {vpPDSSKINVU1IDBASE | 3, &skinProgram<3>, "skin parallel cull"},
    {vpPDSSKINVU1IDBASE | 4, &skinProgram<4>, "skin lines"},
    {vpPDSSKINVU1IDBASE | 5, &skinProgram<5>, "skin lines"},
    {vpPDSSKINVU1IDBASE | 6, &skinProgram<6>, "skin parallel lines"},
    {vpPDSSKINVU1IDBASE | 7, &skinProgram<7>, "skin parallel lines"},
};

} // namespace

// Ordered by code index, like the uploads it points to.
const void *const vpPdsSkinVuCode[vxPS2ALLVU1NUMPROGRAMS] = {
    &kSkinUploads[0], &kSkinUploads[1], &kSkinUploads[2], &kSkinUploads[3],
    &kSkinUploads[4], &kSkinUploads[5], &kSkinUploads[6], &kSkinUploads[7],
};
