// The PS2 ("sky") device: its device record and driver hook, video modes,
// start and stop, the display shutdown and restart, the frame-buffer
// rasters, camera and raster standard functions and the render states.
#pragma once

#include <cstdint>

#include "skystate.h"
#include "vxdevice.h"

struct VxCamera;
struct VxTexture;

// The driver record to hand to _vxEngineSetDriver before VxEngineInit.
extern const VxEngineDriver vxSkyEngineDriver;

constexpr int32_t vxSKYNUMVIDEOMODES = 89;
const VxVideoMode *_vxSkyVideoModeTable();

VxDevice *_vxSkyDeviceGet();
VxBool _vxSkyDeviceSystem(VxInt32 request, void *out, void *in, VxInt32 number);
VxBool _vxSkyPluginsAttach();
VxSkyVideoConfig *_vxSkyGetVideoConfig();
VxBool _vxSkyCheckVideoConfig();

VxBool VxSkySetDrawWidth(uint32_t width);
VxBool VxSkySetZBufferDepth(VxBool deep);
VxRaster *VxSkyGetFrontBufferRaster();
VxRaster *VxSkyGetBackBufferRaster();
VxBool VxSkyDMAShutdown();
VxBool VxSkyDMARestart();

// The engine's matrix product and point and vector transforms, by the
// vector unit's four-lane multiply-add (installed at finalise-start).
void _vxSkyMatrixMultiply(VxMatrix *dst, const VxMatrix *a, const VxMatrix *b);
VxV3d *_vxSkyV3dTransformPoints(VxV3d *out, const VxV3d *in, VxInt32 count, const VxMatrix *matrix);
VxV3d *_vxSkyV3dTransformVectors(VxV3d *out, const VxV3d *in, VxInt32 count,
                                 const VxMatrix *matrix);

// Camera standard functions and the display flip.
VxBool _vxSkyCameraBeginUpdate(void *unused, void *camera, VxInt32 number);
VxBool _vxSkyCameraEndUpdate(void *unused, void *camera, VxInt32 number);
VxBool _vxSkyCameraClear(void *camera, void *colour, VxInt32 flags);
// Draws the mip levels of a camera texture from its base level on the GS,
// each level the one above it halved (end of a camera update).
void _vxSkyCameraTextureMakeMips(VxRaster *raster);
VxBool _vxSkyRasterShowRaster(void *raster, void *deviceArgument, VxInt32 flags);
void _vxSkySwapFrameBufferRasters();
VxBool _vxSkyCreateFrameBufferRasters();
void _vxSkyDestroyFrameBufferRasters();

// Guard-band clip data of a camera (plugin 0x40C on cameras).
struct VxSkyClipPlane {
    float normal[3];
    float distance;
    uint8_t flags[3];
    uint8_t pad;
};
static_assert(sizeof(VxSkyClipPlane) == 20);
struct VxSkyCameraClip {
    float corners[8][3];
    VxSkyClipPlane farPlane;
    VxSkyClipPlane nearPlane;
    VxSkyClipPlane sides[4];
};
static_assert(sizeof(VxSkyCameraClip) == 216);
VxSkyCameraClip *_vxSkyCameraClip(VxCamera *camera);

// Raster creation.
VxBool _vxSkyRasterCreate(void *unused, void *raster, VxInt32 flags);
VxBool _vxSkyRasterDestroy(void *unused, void *raster, VxInt32 number);
VxBool _vxSkyRasterSubRaster(void *raster, void *parent, VxInt32 number);
VxBool _vxSkyRasterSetFormat(void *unused, void *raster, VxInt32 flags);

// Render states.
VxBool _vxSkySetRenderState(VxInt32 state, void *value);
VxBool _vxSkyGetRenderState(VxInt32 state, void *value);
VxBool VxSkySetRenderState(int32_t code, uintptr_t value);
VxBool VxSkyGetRenderState(int32_t code, void *out);
void _vxSkySendInitialRegisters();
void _vxSkyBuildFogTables();
const uint32_t *_vxSkyFogTable(int which);
VxBool VxSkySetDefaultMipmapK(float k);
VxBool VxSkySetDefaultMipmapL(uint32_t l);
float VxSkyGetDefaultMipmapK();
uint32_t VxSkyGetDefaultMipmapL();
VxTexture *VxSkyTextureSetMipmapK(VxTexture *texture, float k);
VxTexture *VxSkyTextureSetMipmapL(VxTexture *texture, uint32_t l);
float VxSkyTextureGetMipmapK(VxTexture *texture);
uint32_t VxSkyTextureGetMipmapL(VxTexture *texture);
VxBool VxSkySetObjectClipScreen(uint32_t flag);
VxBool VxSkySetObjectClipGuardBand(uint32_t flag);
uint32_t VxSkyGetObjectClipScreen();
uint32_t VxSkyGetObjectClipGuardBand();
