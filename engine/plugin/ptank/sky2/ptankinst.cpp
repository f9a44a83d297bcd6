// The record and parameter uploads to VU1 and the culling-and-batching
// loop that draws one object at many frames.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "plcore/vxengine.h"
#include "ptanksky.h"
#include "skydma.h"
#include "vxcamera.h"
#include "vxframe.h"

namespace {

// Builds VIF packets that unpack instance records and drawing parameters into VU1 memory, and
// draws one atomic at many frames. The draw loop tests a bounding sphere per frame, packs the
// survivors into a local batch, and for each full or final batch uploads the records before
// running the atomic's default render.
uint32_t word(const void *p, int k)
{
    uint32_t w;
    std::memcpy(&w, static_cast<const VxUInt8 *>(p) + 4 * k, 4);
    return w;
}

void putQword(const void *p) { _vxSkyDMAPut(word(p, 0), word(p, 1), word(p, 2), word(p, 3)); }

VxReal dot(const VxV3d &a, const VxV3d &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

VxReal length(const VxV3d &a) { return std::sqrt(dot(a, a)); }

} // namespace

VxBool _vpPTankUploadRecords(const VpPTankInstanceRecord *records, VxInt32 n)
{
    if (n <= 0 || n > vpPTANKMAXUPLOADRECORDS) {
        return 0;
    }
    // One quadword for the count and five per record: 3 records make 16, and the packet is opened
    // for 17 because the DMA tag takes one more. The tag's upper half carries the two VIF codes.
    const uint32_t qwords = 5 * uint32_t(n) + 1;
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, qwords + 1)) {
        return 0;
    }
    _vxSkyDMAPut(ps2::dma::TagHead(ps2::dma::kCnt, qwords), 0, ps2::vif::Stcycl(4, 4),
                 ps2::vif::Unpack(ps2::vif::kV4_32, qwords, vpPTANKVU1RECORDS));
    _vxSkyDMAPut(uint32_t(n), 0, 0, 0);
    for (VxInt32 i = 0; i < n; i++) {
        for (int q = 0; q < 5; q++) {
            putQword(reinterpret_cast<const VxUInt8 *>(&records[i]) + 16 * q);
        }
    }
    return 1;
}

VxBool _vpPTankUploadParameters(const void *first, const void *second)
{
    if (!_vxSkyDMAPacketOpen(vxSKYDMAPATHVIF, 4)) {
        return 0;
    }
    _vxSkyDMAPut(ps2::dma::TagHead(ps2::dma::kCnt, 3), 0, ps2::vif::Stcycl(4, 4),
                 ps2::vif::Unpack(ps2::vif::kV4_32, 3, vpPTANKVU1PARAMETERS));
    putQword(first);
    putQword(second);
    const VxCamera *camera = ourGlobals.currentCamera;
    const VxFrame *frame = camera != nullptr ? VxCameraGetFrame(camera) : nullptr;
    // Without a current camera or frame the view direction falls back to the z axis, so the third
    // quadword is still sent.
    VxV3d at{0, 0, 1};
    if (frame != nullptr) {
        at = VxFrameGetLTM(const_cast<VxFrame *>(frame))->at;
    }
    VxReal row[4] = {at.x, at.y, at.z, 0};
    putQword(row);
    return 1;
}

VpAtomic *VpAtomicDrawInstances(VpAtomic *atomic, VxFrame *const *frames, VxInt32 count,
                                const VxV3d *vector)
{
    const VxCamera *camera = ourGlobals.currentCamera;
    if (atomic == nullptr || camera == nullptr) {
        return nullptr;
    }
    VpPTankInstanceRecord batch[vpPTANKINSTANCEBATCH];
    VxInt32 n = 0;
    // An empty batch counts as success, so a call with every object culled still returns the
    // atomic. The batch size must not exceed the upload limit, or full batches would be refused.
    auto send = [&] {
        const bool ok = n == 0 || (_vpPTankUploadRecords(batch, n) &&
                                   VpAtomicDefaultRenderCallback(atomic) != nullptr);
        n = 0;
        return ok;
    };
    for (VxInt32 i = 0; i < count; i++) {
        const VxMatrix *m = VxFrameGetLTM(frames[i]);
        VxSphere sphere;
        VxV3dTransformPoints(&sphere.centre, &atomic->boundingSphere.centre, 1, m);
        sphere.radius = atomic->boundingSphere.radius;
        if ((m->flags & vxMATRIXTYPEMASK) != vxMATRIXTYPEORTHONORMAL) {
            // The longest axis scales the radius, so the sphere still encloses the object under
            // uneven scaling: radius 3 with axes of 2, 1 and 1 becomes 6. Orthonormal matrices
            // skip this, their axes having length 1.
            sphere.radius *= std::max({length(m->right), length(m->up), length(m->at)});
        }
        const VxInt32 where = VxCameraFrustumTestSphere(camera, &sphere);
        if (where == vxFRUSTUMOUTSIDE) {
            continue;
        }
        VpPTankInstanceRecord &r = batch[n++];
        r = VpPTankInstanceRecord{};
        r.right = m->right;
        r.up = m->up;
        r.at = m->at;
        r.pos = m->pos;
        // Only objects crossing the frustum's edge are marked for clipping.
        r.clip = where == vxFRUSTUMBOUNDARY ? 1 : 0;
        // Projects the caller's vector onto the frame's three axes. It is read for each visible
        // object, so it must not be null.
        r.dots[0] = dot(m->right, *vector);
        r.dots[1] = dot(m->up, *vector);
        r.dots[2] = dot(m->at, *vector);
        // Sending as soon as the batch fills keeps the next write inside the array. A failure ends
        // the loop, though earlier batches have already been submitted.
        if (n == vpPTANKINSTANCEBATCH && !send()) {
            return nullptr;
        }
    }
    // The last batch goes too, however few records it holds.
    return send() ? atomic : nullptr;
}
