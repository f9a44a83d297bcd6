// System modes, tick, render and the main camera.
#include "vxssystem.h"

#include <cmath>

#include "error/fatalerror.h"
#include "ps2/addr.h"
#include "attribute.h"
#include "stream/streamhandler.h"
#include "startup/sky/sky.h"
#include "vpworld.h"
#include "vxcamera.h"
#include "vxdevice.h"
#include "vxa_core_ee.h"
#include "vxframe.h"
#include "vxraster.h"

namespace VXS {

CEventId iMsgSetRunningMode, iMsgSetPausedMode, iMsgSetFrozenMode;
CEventId iMsgRunningPreTick, iMsgRunningTick, iMsgPausedPreTick, iMsgPausedTick;
CEventId iMsgDoRender, iMsgDoRenderDirectorsCamera, iMsg_SetEnableDirectorsCamera,
    iMsg_SetDisableDirectorsCamera;
CEventId iMsgResizeCameraRasters, iMsgPreCClumpPtrDestroy;

}  // namespace VXS

using namespace VXS;

float frameTime = 1.0f / 60.0f;
int32_t systemMode = kModeRunning;
uint32_t tickCounter = 0;
uint32_t lastTickTime = 0;
VxCamera* mainCamera = nullptr;
VxCamera* renderCamera = nullptr;

namespace {

struct NamedMsg {
    CEventId* id;
    const char* name;
    const char* format;
};

const NamedMsg kModeMsgs[] = {
    {&iMsgSetRunningMode, "iMsgSetRunningMode", nullptr},
    {&iMsgSetPausedMode, "iMsgSetPausedMode", nullptr},
    {&iMsgSetFrozenMode, "iMsgSetFrozenMode", nullptr},
    {&iMsgRunningPreTick, "iMsgRunningPreTick", nullptr},
    {&iMsgRunningTick, "iMsgRunningTick", "VxUInt32"},
    {&iMsgPausedPreTick, "iMsgPausedPreTick", nullptr},
    {&iMsgPausedTick, "iMsgPausedTick", "VxUInt32"},
};
const NamedMsg kRenderMsgs[] = {
    {&iMsgDoRender, "iMsgDoRender", nullptr},
    {&iMsgDoRenderDirectorsCamera, "iMsgDoRenderDirectorsCamera", nullptr},
    {&iMsg_SetEnableDirectorsCamera, "iMsg_SetEnableDirectorsCamera", nullptr},
    {&iMsg_SetDisableDirectorsCamera, "iMsg_SetDisableDirectorsCamera", nullptr},
};

// The messages SystemTick sends, swapped by the mode functions below. They hold plain node
// pointers; a null one means that nothing is sent.
CMsg preTickMsg{nullptr};
CMsg tickMsg{nullptr};
int32_t tickEnabled = 1;
int32_t renderEnabled = 1;
uint32_t renderCounter = 0;
CFileStreamHandler* fileStreamHandler = nullptr;

bool Registered(const CEventId& id) { return id.node != nullptr; }

void SendIfRegistered(const CEventId& id, uint32_t data) {
    if (Registered(id)) SendMsg(CMsg(id, data));
}

// A 60-degree view across the width; with a height of 0 the camera keeps
// the engine's default window.
void SetViewWindowForSize(VxCamera* camera, int width, int height) {
    if (height == 0) return;
    VxV2d window;
    // The angle is half of the 60 degrees in radians, giving a half width of about 0.577. For 640
    // by 448 the half height is 0.577 / 1.4286, about 0.404.
    window.x = float(std::tan(double(0.5235988f)));
    window.y = window.x / (float(width) / float(height));
    VxCameraSetViewWindow(camera, &window);
}

}  // namespace

void OpenSystemMessages() {
    OpenEventSystem(0, 0);
    RegisterMsg(iMsgResizeCameraRasters, "iMsgResizeCameraRasters", nullptr);
    RegisterMsg(iMsgPreCClumpPtrDestroy, "iMsgPreCClumpPtrDestroy", "VxFrame*");
    for (const NamedMsg& m : kModeMsgs) RegisterMsg(*m.id, m.name, m.format);
    // Must follow the registrations above: it copies the nodes of the running messages, which
    // would still be null before them.
    SetRunningMode();
    fileStreamHandler = new CFileStreamHandler;
    for (const NamedMsg& m : kRenderMsgs) RegisterMsg(*m.id, m.name, m.format);
}

void CloseSystemMessages() {
    // Handlers go first, while the messages they unlink from in their destructors still exist.
    DeleteLinkedHandlers(iMsgFindEventHandler);
    delete fileStreamHandler;
    fileStreamHandler = nullptr;
    CAttributeHandler::DeleteAllInstances();
    for (const NamedMsg& m : kModeMsgs) UnRegisterMsg(*m.id);
    for (const NamedMsg& m : kRenderMsgs) UnRegisterMsg(*m.id);
    UnRegisterMsg(iMsgPreCClumpPtrDestroy);
    CAttributeHandler::DeleteAllInstances();
    UnRegisterMsg(iMsgResizeCameraRasters);
    // Cleared before the event system closes, since both would otherwise point at nodes that it
    // frees.
    preTickMsg = CMsg(nullptr);
    tickMsg = CMsg(nullptr);
    CloseEventSystem();
}

void SetRunningMode() {
    // Sent before the switch, so receivers still see the old systemMode.
    SendIfRegistered(iMsgSetRunningMode, 0);
    preTickMsg = CMsg(iMsgRunningPreTick);
    tickMsg = CMsg(iMsgRunningTick);
    systemMode = kModeRunning;
    // Restarts the clock, so the first running tick does not count time from before the switch.
    lastTickTime = GetMilliseconds();
}

void SetPausedMode() {
    SendIfRegistered(iMsgSetPausedMode, 0);
    preTickMsg = CMsg(iMsgPausedPreTick);
    tickMsg = CMsg(iMsgPausedTick);
    systemMode = kModePaused;
}

void SetFrozenMode() {
    SendIfRegistered(iMsgSetFrozenMode, 0);
    // With no tick messages set, SystemTick still advances its clock and counter, updates the
    // audio and deletes queued handlers.
    preTickMsg = CMsg(nullptr);
    tickMsg = CMsg(nullptr);
    systemMode = kModeFrozen;
}

void PurgePendingModeMessages() {
    for (const NamedMsg& m : kModeMsgs) PurgeIfPending(m.id->node);
}

void EnableSystemTick(bool enable) { tickEnabled = enable; }
void EnableRender(bool enable) { renderEnabled = enable; }
uint32_t GetRenderCount() { return renderCounter; }

void SystemTick() {
    if (!tickEnabled) return;
    const uint32_t now = GetMilliseconds();
    // The unsigned difference stays right when the millisecond counter wraps: from 0xFFFFFFF0 to
    // 0x10 is 32 ms, or 0.032 seconds.
    frameTime = float(now - lastTickTime) / 1000.0f;
    // A long stall, such as a load, is cut to the limit so that motion scaled by frameTime does
    // not jump.
    if (frameTime > kMaxFrameTime) frameTime = kMaxFrameTime;
    lastTickTime = now;
    if (preTickMsg.id) SendMsg(CMsg(preTickMsg.id, 0));
    // The first tick carries 0. This comes after the pre-tick, so if a pre-tick listener changes
    // the mode, the new mode's message is the one sent.
    tickMsg.data = tickCounter++;
    if (tickMsg.id) SendMsg(tickMsg);
    ee::VxaCoreUpdate();
    // Last in the tick, when its own sends are over and no longer walk lists that hold these
    // handlers.
    DeleteLinkedHandlers(iMsgDeleteEntity);
}

void Render() {
    if (!renderEnabled) return;
    ++renderCounter;
    // Sent without a render camera too, with 0 as the data, so listeners must accept a null
    // camera.
    SendIfRegistered(iMsgDoRender, renderCamera ? ToAddr(renderCamera) : 0);
    if (renderCamera) VxCameraShowRaster(renderCamera, nullptr, 1);
}

VxCamera* CreateMainCamera(int width, int height, int zDepth) {
    VxCamera* camera = VxCameraCreate();
    if (camera == nullptr) return nullptr;
    VxCameraSetRaster(camera, VxRasterCreate(width, height, 0, vxRASTERTYPECAMERA));
    VxCameraSetZRaster(camera, VxRasterCreate(width, height, zDepth, vxRASTERTYPEZBUFFER));
    VxFrame* frame = VxFrameCreate();
    VxFrameSetIdentity(frame);
    VxCameraSetFrame(camera, frame);
    VxCameraSetProjection(camera, vxPERSPECTIVE);
    VxCameraSetNearClipPlane(camera, 1.0f);
    VxCameraSetFarClipPlane(camera, 5000.0f);
    SetViewWindowForSize(camera, width, height);
    return camera;
}

VxCamera* CreateSubCamera(const CameraRect& rect) {
    // Created with empty rasters, which then become parts of the main camera's rasters and share
    // its pixels. Without a main camera the empty one is returned as it is.
    VxCamera* camera = CreateMainCamera(0, 0, 0);
    if (camera == nullptr || mainCamera == nullptr) return camera;
    const VxRect r{rect.x, rect.y, rect.width, rect.height};
    if (camera->frameBuffer && mainCamera->frameBuffer)
        VxRasterSubRaster(camera->frameBuffer, mainCamera->frameBuffer, &r);
    if (camera->zBuffer && mainCamera->zBuffer) VxRasterSubRaster(camera->zBuffer, mainCamera->zBuffer, &r);
    // The creation above skipped the view window because its height was 0, so it is set here from
    // the rectangle.
    SetViewWindowForSize(camera, rect.width, rect.height);
    return camera;
}

void SetCameraViewWindowForVideoMode(VxCamera* camera, float halfWidth) {
    if (camera == nullptr || camera->frameBuffer == nullptr) return;
    VxVideoMode mode{};
    const bool known = VxEngineGetVideoModeInfo(&mode, VxEngineGetCurrentVideoMode()) != nullptr;
    const float w = float(camera->frameBuffer->width);
    float h = float(camera->frameBuffer->height);
    // With a half width of 0.5, a 640 by 448 buffer gives 448 * 0.5 / 640 = 0.35. A buffer 224
    // high also gives 0.35: either this flag doubles the height to 448, or the test for heights
    // below 400 doubles the result.
    if (known && (mode.flags & 4)) h = 2 * h;
    // An empty buffer would divide by zero below, so the camera keeps its window.
    if (w == 0) return;
    VxV2d window{halfWidth, h * halfWidth / w};
    if (h < 400) window.y = 2 * window.y;
    VxCameraSetViewWindow(camera, &window);
}

void DestroyCamera(VxCamera* camera) {
    if (camera == nullptr) return;
    if (fatalErrorDisplay.camera == camera) fatalErrorDisplay.camera = nullptr;
    if (VxFrame* frame = VxCameraGetFrame(camera)) {
        // Children outlive the camera's frame. The world matrix is copied before the child is
        // detached and then becomes its own matrix, so it stays where it was in the world. Each
        // removal brings the next child to the front.
        while (VxFrame* child = frame->child) {
            const VxMatrix world = *VxFrameGetLTM(child);
            VxFrameRemoveChild(child);
            VxFrameTransform(child, &world, vxCOMBINEREPLACE);
        }
        if (frame->object.parent) VxFrameRemoveChild(frame);
        // The camera is detached before the count, so the count covers other objects alone; a
        // frame that still carries one is kept.
        VxCameraSetFrame(camera, nullptr);
        int objects = 0;
        VxFrameForAllObjects(
            frame,
            [](VxObjectHasFrame* o, void* n) -> VxObjectHasFrame* {
                ++*static_cast<int*>(n);
                return o;
            },
            &objects);
        if (objects == 0) VxFrameDestroy(frame);
    }
    if (VpWorld* world = VpCameraGetWorld(camera)) VpWorldRemoveCamera(world, camera);
    if (camera->frameBuffer) VxRasterDestroy(camera->frameBuffer);
    if (camera->zBuffer) VxRasterDestroy(camera->zBuffer);
    camera->frameBuffer = nullptr;
    camera->zBuffer = nullptr;
    VxCameraDestroy(camera);
}

void DestroyCameraAndClear(VxCamera*& camera) {
    DestroyCamera(camera);
    camera = nullptr;
}

void SetMainCamera(VxCamera* camera) {
    // The old camera is destroyed here, so callers must not keep using it. Setting the same camera
    // again leaves it alive, while null destroys the old one without a successor.
    if (mainCamera != nullptr && mainCamera != camera) DestroyCamera(mainCamera);
    mainCamera = camera;
    fatalErrorDisplay.camera = camera;  // the report shows on the main camera
}

void ResizeMainCamera(int width, int height, int zDepth) {
    if (width != 0 && height != 0 && mainCamera != nullptr) {
        const float halfWidth = mainCamera->viewWindow.x;
        VxFrame* frame = VxCameraGetFrame(mainCamera);
        // Taking the frame off first keeps it, its children and its position from being destroyed
        // with the old camera; the new camera receives it below.
        VxCameraSetFrame(mainCamera, nullptr);
        // Also clears mainCamera, so SetMainCamera does not destroy the same camera a second time.
        DestroyCameraAndClear(mainCamera);
        SetMainCamera(CreateMainCamera(width, height, zDepth));
        if (mainCamera != nullptr) {
            VxFrame* own = VxCameraGetFrame(mainCamera);
            VxCameraSetFrame(mainCamera, frame);
            // The frame the new camera was created with is no longer used once the old one is back
            // in place.
            if (own) VxFrameDestroy(own);
            SetCameraViewWindowForVideoMode(mainCamera, halfWidth);
        }
        renderCamera = mainCamera;
    } else {
        // With a zero size or no main camera nothing is rebuilt: an existing main camera stays,
        // but Render has no camera to show. The resize message is sent in either case.
        renderCamera = nullptr;
    }
    SendIfRegistered(iMsgResizeCameraRasters, 0);
}
