/*
 * Keeps the display driver's two rasters and works out which part of a texture page the main
 * camera's picture covers, so that the picture can be drawn back over the screen. InitBackBuffer
 * has to run before the rasters can be fetched or drawn, and ReleaseBackBuffer merely forgets the
 * pointers. The coordinate and drawing functions need a main camera with a frame buffer and raise
 * a fatal error without one.
 */
#include "ObrexWorld/backbuffer.h"

#include "error/fatalerror.h"
#include "pipe/p2/vxim3d.h"
#include "skydevice.h"
#include "skyim2d.h"
#include "vxcamera.h"
#include "vxdevice.h"
#include "vxraster.h"
#include "vxssystem.h"

namespace VXS::world {

namespace {

constexpr const char* kBackBufferFile = "source/MG/ObrexWorld/backbuffer";

VxRaster* backBuffers[2] = {nullptr, nullptr};

// The main camera's frame buffer; a missing one is a programming error.
const VxRaster& FrameBuffer(int line) {
    // The line number comes from the caller, so the error points at the public function that was
    // used.
    if (!mainCamera) FatalError(kBackBufferFile, line, "Invalid Camera");
    if (!mainCamera->frameBuffer) FatalError(kBackBufferFile, line, "Invalid Raster");
    return *mainCamera->frameBuffer;
}

// The extents of the whole picture on its page.
void FullExtent(const VxRaster& raster, float* u, float* v) {
    *u = (float(raster.width) + 0.5f) / float(BackBufferPageWidth(raster.width));
    *v = (float(raster.height) + 0.5f) / float(BackBufferPageHeight(raster.height));
}

// Wraps plain numbers, since the engine takes state values as pointers. The raster below is a real
// pointer and goes in directly.
void SetBackBufferState(VxInt32 state, uintptr_t value) {
    VxRenderStateSet(state, reinterpret_cast<void*>(value));
}

}  // namespace

void InitBackBuffer() {
    backBuffers[0] = backBuffers[1] = nullptr;
    backBuffers[0] = VxSkyGetBackBufferRaster();
    backBuffers[1] = VxSkyGetFrontBufferRaster();
}

void ReleaseBackBuffer() { backBuffers[0] = backBuffers[1] = nullptr; }

VxRaster* GetBackBufferRaster(int32_t index) {
    // Any other index gives null instead of reading past the array.
    return index == 0 || index == 1 ? backBuffers[index] : nullptr;
}

// Rounds up to a page side: 512 stays 512, 513 gives 1024. Anything larger also gives 1024.
uint32_t BackBufferPageWidth(int32_t pixels) { return pixels <= 512 ? 512 : 1024; }

uint32_t BackBufferPageHeight(int32_t pixels) { return pixels <= 256 ? 256 : pixels <= 512 ? 512 : 1024; }

int32_t GetBackBufferUV(const VxV2d& size, float* u, float* v) {
    const VxRaster& raster = FrameBuffer(__LINE__);
    float fullU, fullV;
    // A 640 by 448 picture lies on a 1024 by 512 page, so its extents are 640.5/1024 = 0.6255 and
    // 448.5/512 = 0.8760. A size of 320 by 224 then takes half of each, 0.3127 and 0.4380.
    FullExtent(raster, &fullU, &fullV);
    *u = fullU * size.x / float(raster.width);
    *v = fullV * size.y / float(raster.height);
    return 1;
}

void GetBackBufferFullUV(float* u0, float* v0, float* u1, float* v1) {
    const VxRaster& raster = FrameBuffer(__LINE__);
    *u0 = *v0 = 0.0f;
    FullExtent(raster, u1, v1);
}

int32_t DrawBackBufferOverScreen() {
    const VxRaster& raster = FrameBuffer(__LINE__);
    float fullU, fullV;
    FullExtent(raster, &fullU, &fullV);
    // Nothing has been changed yet if the update cannot begin, so returning here needs no
    // clean-up.
    if (!VxCameraBeginUpdate(mainCamera)) return 0;
    constexpr uintptr_t kFilterNearest = 1, kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6, kAddressClamp = 3;
    SetBackBufferState(vxRENDERSTATETEXTUREFILTER, kFilterNearest);
    SetBackBufferState(vxRENDERSTATEFOGENABLE, 0);
    // With the depth test and depth writes off, the picture covers whatever is there and leaves
    // the depth buffer as it was.
    SetBackBufferState(vxRENDERSTATEZTESTENABLE, 0);
    SetBackBufferState(vxRENDERSTATEZWRITEENABLE, 0);
    VxRenderStateSet(vxRENDERSTATETEXTURERASTER, backBuffers[0]);
    SetBackBufferState(vxRENDERSTATEVERTEXALPHAENABLE, 1);
    SetBackBufferState(vxRENDERSTATESRCBLEND, kBlendSrcAlpha);
    SetBackBufferState(vxRENDERSTATEDESTBLEND, kBlendInvSrcAlpha);
    SetBackBufferState(vxRENDERSTATETEXTUREADDRESS, kAddressClamp);
    const float w = float(raster.width), h = float(raster.height);
    const float nearClip = mainCamera->nearPlane;
    // One texel in from the edge of a 1024 by 512 page.
    const float left = 1.0f / 1024.0f, top = 1.0f / 512.0f;
    const float corners[4][4] = {
        {0, 0, left, top}, {0, h, left, fullV}, {w, h, fullU, fullV}, {w, 0, fullU, top}};
    VxSkyIm2DVertex vertices[4] = {};
    for (int i = 0; i < 4; ++i) {
        VxSkyIm2DVertex& vertex = vertices[i];
        vertex.x = corners[i][0], vertex.y = corners[i][1];
        vertex.u = corners[i][2], vertex.v = corners[i][3];
        vertex.z = VxIm2DGetNearScreenZ();
        // All four corners share one depth, so the texture is mapped without perspective. The near
        // plane must not be 0, as it is divided by next.
        vertex.cameraZ = nearClip;
        vertex.recipZ = 1.0f / nearClip;
        vertex.red = vertex.green = vertex.blue = 255.0f;
        // With the source-alpha blend set above, 128 out of 255 mixes the picture about evenly
        // with what is on screen.
        vertex.alpha = 128.0f;
    }
    // Corners run top left, bottom left, bottom right, top right; the two triangles share the
    // diagonal from 0 to 2.
    VxUInt16 indices[6] = {0, 1, 2, 0, 2, 3};
    VxIm2DRenderIndexedPrimitive(vxPRIMTYPETRILIST, vertices, 4, indices, 6);
    VxCameraEndUpdate(mainCamera);
    return 1;
}

}  // namespace VXS::world
