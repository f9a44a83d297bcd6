// The system messages, the three system modes (running, paused, frozen),
// the per-frame tick and render, and the main camera.
#pragma once

#include <cstdint>

#include "vxsmsg.h"

struct VxCamera;

namespace VXS {

extern CEventId iMsgSetRunningMode, iMsgSetPausedMode, iMsgSetFrozenMode;
extern CEventId iMsgRunningPreTick, iMsgRunningTick, iMsgPausedPreTick, iMsgPausedTick;
extern CEventId iMsgDoRender, iMsgDoRenderDirectorsCamera, iMsg_SetEnableDirectorsCamera,
    iMsg_SetDisableDirectorsCamera;
extern CEventId iMsgResizeCameraRasters, iMsgPreCClumpPtrDestroy;

}  // namespace VXS

enum SystemMode : int32_t { kModeRunning = 0, kModePaused = 1, kModeFrozen = 2 };

// The frame's length in seconds, at most one fifteenth.
extern float frameTime;
constexpr float kMaxFrameTime = 1.0f / 15.0f;
extern int32_t systemMode;
extern uint32_t tickCounter;
extern uint32_t lastTickTime;

extern VxCamera* mainCamera;
extern VxCamera* renderCamera;

void OpenSystemMessages();
void CloseSystemMessages();
void SetRunningMode();
void SetPausedMode();
void SetFrozenMode();
void PurgePendingModeMessages();
void EnableSystemTick(bool enable);
void EnableRender(bool enable);
uint32_t GetRenderCount();

void SystemTick();
void Render();

struct CameraRect {
    int32_t x, y, width, height;
};
VxCamera* CreateMainCamera(int width, int height, int zDepth);
VxCamera* CreateSubCamera(const CameraRect& rect);
void SetCameraViewWindowForVideoMode(VxCamera* camera, float halfWidth);
void DestroyCamera(VxCamera* camera);
void DestroyCameraAndClear(VxCamera*& camera);
// Makes `camera` the main camera, destroying another one that was.
void SetMainCamera(VxCamera* camera);
void ResizeMainCamera(int width, int height, int zDepth);
