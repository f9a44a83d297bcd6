#include "vxcamera.h"

#include <cmath>

#include "plcore/vxengine.h"
#include "vxcoremodules.h"
#include "vxraster.h"
#include "vxdevice.h"

VxPluginRegistry cameraTKList = VxPluginRegistryInit(sizeof(VxCamera));

namespace {

VxInt32 cameraBlockOffset = -1;
VxInt32 cameraModuleOpens = 0;
VxInt32 camerasPerBlock = 4;
VxInt32 cameraBlocksAhead = 1;
VxFreeList cameraListRecord;

VxFreeList *cameraList() { return *_vxEngineBlockAs<VxFreeList *>(cameraBlockOffset); }

VxV3d add(VxV3d a, VxV3d b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
VxV3d sub(VxV3d a, VxV3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
VxV3d scale(VxV3d a, VxReal s) { return {a.x * s, a.y * s, a.z * s}; }
VxV3d neg(VxV3d a) { return {-a.x, -a.y, -a.z}; }
VxReal cameraDot(VxV3d a, VxV3d b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
VxV3d cameraCross(VxV3d a, VxV3d b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

void computeZMapping(VxCamera *camera)
{
    VxReal n = VxIm2DGetNearScreenZ();
    VxReal f = VxIm2DGetFarScreenZ();
    VxReal e, d;
    if (camera->projectionType == vxPARALLEL) {
        e = camera->nearPlane;
        d = camera->farPlane;
    } else {
        e = 1.0f / camera->nearPlane;
        d = 1.0f / camera->farPlane;
    }
    VxReal m = (f - n) * 0.0001f;
    camera->zScale = ((f - m) - (n + m)) / (d - e);
    camera->zShift = ((f - m) + (n + m) - camera->zScale * (d + e)) / 2.0f;
}

void markFrame(VxCamera *camera)
{
    VxFrame *frame = VxCameraGetFrame(camera);
    if (frame != nullptr) {
        VxFrameMarkDirty(frame);
    }
}

void setPlane(VxFrustumPlane *p, VxV3d normal, VxReal distance)
{
    p->plane.normal = normal;
    p->plane.distance = distance;
    p->closestX = std::signbit(normal.x) ? 0 : 1;
    p->closestY = std::signbit(normal.y) ? 0 : 1;
    p->closestZ = std::signbit(normal.z) ? 0 : 1;
    p->pad = 0;
}

VxV3d cameraUnit(VxV3d v)
{
    VxReal length = std::sqrt(cameraDot(v, v));
    return length > 0.0f ? scale(v, 1.0f / length) : v;
}

void buildViewMatrix(VxCamera *camera, const VxMatrix *ltm)
{
    const VxV3d r = ltm->right, u = ltm->up, a = ltm->at, p = ltm->pos;
    const VxV2d o = camera->viewOffset;
    VxReal sx = -0.5f * camera->recipViewWindow.x;
    VxReal sy = -0.5f * camera->recipViewWindow.y;
    VxReal tx, ty;
    if (camera->projectionType == vxPARALLEL) {
        tx = -(sx * o.x);
        ty = sy * o.y;
    } else {
        tx = 0.5f - sx * o.x;
        ty = 0.5f + sy * o.y;
    }
    VxV3d c0 = add(scale(r, sx), scale(a, tx));
    VxV3d c1 = add(scale(u, sy), scale(a, ty));
    VxMatrix &v = camera->viewMatrix;
    v.right = {c0.x, c1.x, a.x};
    v.up = {c0.y, c1.y, a.y};
    v.at = {c0.z, c1.z, a.z};
    v.pos = {0.5f - (tx + cameraDot(p, c0)), 0.5f - (ty + cameraDot(p, c1)), -cameraDot(p, a)};
    VxMatrixClassify(&v, nullptr);
}

void buildFrustum(VxCamera *camera, const VxMatrix *ltm)
{
    const VxV3d r = ltm->right, u = ltm->up, a = ltm->at, p = ltm->pos;
    const VxV2d w = camera->viewWindow, o = camera->viewOffset;
    const VxReal near = camera->nearPlane, far = camera->farPlane;
    static const VxReal signX[4] = {1, -1, -1, 1};
    static const VxReal signY[4] = {1, 1, -1, -1};
    VxV3d *nc = camera->frustumCorners;
    VxV3d *fc = camera->frustumCorners + 4;
    if (camera->projectionType == vxPARALLEL) {
        VxV3d local[8];
        for (int k = 0; k < 4; k++) {
            local[k] = {signX[k] * w.x - (1 - near) * o.x, signY[k] * w.y + (1 - near) * o.y, near};
            local[k + 4] = {signX[k] * w.x - (1 - far) * o.x, signY[k] * w.y + (1 - far) * o.y,
                            far};
        }
        VxV3dTransformPoints(camera->frustumCorners, local, 8, ltm);
    } else {
        VxV3d q = add(scale(r, -o.x), scale(u, o.y));
        for (int k = 0; k < 4; k++) {
            VxV3d c = add(a, add(scale(r, signX[k] * w.x), scale(u, signY[k] * w.y)));
            VxV3d d = sub(c, q);
            nc[k] = add(add(p, q), scale(d, near));
            fc[k] = add(add(p, q), scale(d, far));
        }
    }
    VxFrustumPlane *pl = camera->frustumPlanes;
    setPlane(&pl[0], a, cameraDot(fc[0], a));
    setPlane(&pl[1], neg(a), cameraDot(nc[0], neg(a)));
    VxV3d n2 = cameraUnit(cameraCross(sub(nc[1], fc[1]), sub(fc[2], fc[1])));
    VxV3d n3 = cameraUnit(cameraCross(sub(fc[0], fc[1]), sub(nc[1], fc[1])));
    VxV3d n4, n5;
    if (camera->projectionType == vxPARALLEL) {
        n4 = neg(n2);
        n5 = neg(n3);
    } else {
        n4 = cameraUnit(cameraCross(sub(nc[3], fc[3]), sub(fc[0], fc[3])));
        n5 = cameraUnit(cameraCross(sub(fc[2], fc[3]), sub(nc[3], fc[3])));
    }
    setPlane(&pl[2], n2, cameraDot(nc[1], n2));
    setPlane(&pl[3], n3, cameraDot(nc[1], n3));
    setPlane(&pl[4], n4, cameraDot(nc[3], n4));
    setPlane(&pl[5], n5, cameraDot(nc[3], n5));
    VxBBoxCalculate(&camera->frustumBoundBox, camera->frustumCorners, 8);
}

VxObjectHasFrame *cameraSync(VxObjectHasFrame *object)
{
    _vxCameraSync(reinterpret_cast<VxCamera *>(object));
    return object;
}

} // namespace

VxCamera *_vxCameraSync(VxCamera *camera)
{
    VxFrame *frame = VxCameraGetFrame(camera);
    if (frame == nullptr) {
        return camera;
    }
    const VxMatrix *ltm = &frame->ltm;
    buildViewMatrix(camera, ltm);
    buildFrustum(camera, ltm);
    return camera;
}

VxCamera *VxCameraCreate()
{
    if (cameraModuleOpens <= 0) {
        return nullptr;
    }
    auto *camera = static_cast<VxCamera *>(_vxFreeListEntryAlloc(cameraList()));
    if (camera == nullptr) {
        return nullptr;
    }
    camera->object.object = VxObject{vxOBJECTCAMERA, 0, 0, 0, nullptr};
    camera->object.lFrame.next = camera->object.lFrame.prev = nullptr;
    camera->object.sync = cameraSync;
    camera->projectionType = vxPERSPECTIVE;
    camera->beginUpdate = _vxCameraDeviceBeginUpdate;
    camera->endUpdate = _vxCameraDeviceEndUpdate;
    VxMatrixSetIdentity(&camera->viewMatrix);
    camera->viewMatrix.flags = 0;
    camera->frameBuffer = nullptr;
    camera->zBuffer = nullptr;
    camera->viewWindow = {1, 1};
    camera->recipViewWindow = {1, 1};
    camera->viewOffset = {0, 0};
    camera->nearPlane = 0.05f;
    camera->farPlane = 10.0f;
    camera->fogPlane = 5.0f;
    for (VxFrustumPlane &p : camera->frustumPlanes) {
        p = VxFrustumPlane{};
    }
    camera->frustumBoundBox = VxBBox{};
    for (VxV3d &c : camera->frustumCorners) {
        c = VxV3d{};
    }
    computeZMapping(camera);
    if (VxPluginRegistryInitObject(&cameraTKList, camera) == nullptr) {
        _vxFreeListEntryFree(cameraList(), camera);
        return nullptr;
    }
    return camera;
}

VxCamera *VxCameraClone(VxCamera *camera)
{
    VxCamera *copy = VxCameraCreate();
    if (copy == nullptr) {
        return nullptr;
    }
    _vxObjectHasFrameSetFrame(copy, VxCameraGetFrame(camera));
    copy->viewWindow = camera->viewWindow;
    copy->recipViewWindow = camera->recipViewWindow;
    copy->frameBuffer = camera->frameBuffer;
    copy->zBuffer = camera->zBuffer;
    copy->beginUpdate = camera->beginUpdate;
    copy->endUpdate = camera->endUpdate;
    copy->viewOffset = camera->viewOffset;
    copy->projectionType = camera->projectionType;
    copy->nearPlane = camera->nearPlane;
    copy->farPlane = camera->farPlane;
    copy->fogPlane = camera->fogPlane;
    computeZMapping(copy);
    VxPluginRegistryCopyObject(&cameraTKList, copy, camera);
    return copy;
}

VxBool VxCameraDestroy(VxCamera *camera)
{
    VxPluginRegistryDeInitObject(&cameraTKList, camera);
    _vxObjectHasFrameReleaseFrame(camera);
    _vxFreeListEntryFree(cameraList(), camera);
    return 1;
}

VxCamera *VxCameraBeginUpdate(VxCamera *camera) { return camera->beginUpdate(camera); }
VxCamera *VxCameraEndUpdate(VxCamera *camera) { return camera->endUpdate(camera); }

VxCamera *_vxCameraDeviceBeginUpdate(VxCamera *camera)
{
    ourGlobals.currentCamera = camera;
    _vxFrameSyncDirty();
    if (!ourGlobals.standardFunctions.slot[vxSTANDARDCAMERABEGINUPDATE](nullptr, camera, 0)) {
        return nullptr;
    }
    return camera;
}

VxCamera *_vxCameraDeviceEndUpdate(VxCamera *camera)
{
    if (!ourGlobals.standardFunctions.slot[vxSTANDARDCAMERAENDUPDATE](nullptr, camera, 0)) {
        return nullptr;
    }
    ourGlobals.currentCamera = nullptr;
    return camera;
}

VxCamera *VxCameraClear(VxCamera *camera, VxRGBA *colour, VxInt32 clearMode)
{
    if (!ourGlobals.standardFunctions.slot[vxSTANDARDCAMERACLEAR](camera, colour, clearMode)) {
        return nullptr;
    }
    return camera;
}

VxCamera *VxCameraShowRaster(VxCamera *camera, void *deviceArgument, VxUInt32 flags)
{
    return VxRasterShowRaster(camera->frameBuffer, deviceArgument, flags) != nullptr ? camera
                                                                                     : nullptr;
}

VxCamera *VxCameraSetViewWindow(VxCamera *camera, const VxV2d *viewWindow)
{
    camera->viewWindow = *viewWindow;
    camera->recipViewWindow = {1.0f / viewWindow->x, 1.0f / viewWindow->y};
    markFrame(camera);
    return camera;
}

VxCamera *VxCameraSetViewOffset(VxCamera *camera, const VxV2d *offset)
{
    camera->viewOffset = *offset;
    markFrame(camera);
    return camera;
}

VxCamera *VxCameraSetProjection(VxCamera *camera, VxInt32 projection)
{
    if (projection != vxPERSPECTIVE && projection != vxPARALLEL) {
        _vxErrorPost(vxMODULE_CORE,
                     VxErrorCodeMake(VX_E_COMBINATION, "Invalid projection type specified"));
        return nullptr;
    }
    camera->projectionType = projection;
    markFrame(camera);
    computeZMapping(camera);
    return camera;
}

VxCamera *VxCameraSetNearClipPlane(VxCamera *camera, VxReal distance)
{
    camera->nearPlane = distance;
    computeZMapping(camera);
    markFrame(camera);
    return camera;
}

VxCamera *VxCameraSetFarClipPlane(VxCamera *camera, VxReal distance)
{
    camera->farPlane = distance;
    computeZMapping(camera);
    markFrame(camera);
    return camera;
}

VxInt32 VxCameraFrustumTestSphere(const VxCamera *camera, const VxSphere *sphere)
{
    VxInt32 result = vxFRUSTUMINSIDE;
    for (const VxFrustumPlane &p : camera->frustumPlanes) {
        VxReal e = cameraDot(sphere->centre, p.plane.normal) - p.plane.distance;
        if (e > sphere->radius) {
            return vxFRUSTUMOUTSIDE;
        }
        if (e > -sphere->radius) {
            result = vxFRUSTUMBOUNDARY;
        }
    }
    return result;
}

VxInt32 VxCameraRegisterPlugin(VxInt32 size, VxUInt32 pluginId,
                               VxPluginObjectConstructor constructor,
                               VxPluginObjectDestructor destructor, VxPluginObjectCopy copy)
{
    return VxPluginRegistryAddPlugin(&cameraTKList, size, pluginId, constructor, destructor, copy);
}

VxInt32 VxCameraGetPluginOffset(VxUInt32 pluginId)
{
    return VxPluginRegistryGetPluginOffset(&cameraTKList, pluginId);
}

VxInt32 VxCameraRegisterPluginStream(VxUInt32 pluginId, VxPluginDataChunkReadCallBack read,
                                     VxPluginDataChunkWriteCallBack write,
                                     VxPluginDataChunkGetSizeCallBack getSize)
{
    return VxPluginRegistryAddPluginStream(&cameraTKList, pluginId, read, write, getSize);
}

VxInt32 VxCameraSetStreamPostReadCallback(VxUInt32 pluginId,
                                          VxPluginDataChunkPostReadCallBack callback)
{
    return VxPluginRegistrySetStreamPostReadCallback(&cameraTKList, pluginId, callback);
}

VxBool VxCameraValidatePlugins() { return 1; }

VxBool VxCameraSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead)
{
    if (!_vxFreeListParamsAllowed()) {
        return 0;
    }
    camerasPerBlock = entriesPerBlock;
    cameraBlocksAhead = blocksAhead;
    return 1;
}

void *_vxCameraModuleOpen(void *globals, VxInt32 offset, VxInt32)
{
    VxFreeList *list = VxFreeListCreatePreallocated(cameraTKList.objectSize, camerasPerBlock, 16,
                                                    cameraBlocksAhead, &cameraListRecord);
    if (list == nullptr) {
        return nullptr;
    }
    cameraBlockOffset = offset;
    *static_cast<VxFreeList **>(_vxEngineBlock(globals, offset)) = list;
    cameraModuleOpens++;
    return globals;
}

void *_vxCameraModuleClose(void *globals, VxInt32 offset, VxInt32)
{
    auto **slot = static_cast<VxFreeList **>(_vxEngineBlock(globals, offset));
    if (*slot != nullptr) {
        VxFreeListDestroy(*slot);
        *slot = nullptr;
    }
    cameraModuleOpens--;
    return globals;
}
