// Rasters: device-owned pixel surfaces (textures, camera and z buffers,
// windows onto other rasters), their locks and the render-target stack.
#pragma once

#include "plcore/vxplugin.h"
#include "plcore/vxtypes.h"

struct VxImage;

// Raster types (create flags bits 0-2).
enum VxRasterType : VxInt32 {
    vxRASTERTYPENORMAL = 0x00,
    vxRASTERTYPEZBUFFER = 0x01,
    vxRASTERTYPECAMERA = 0x02,
    vxRASTERTYPETEXTURE = 0x04,
    vxRASTERTYPECAMERATEXTURE = 0x05,
    vxRASTERTYPEMASK = 0x07,
    vxRASTERDONTALLOCATE = 0x80,
};

// Create-flag format bits.
constexpr VxUInt32 vxRASTERFORMATPIXELMASK = 0x0F00;
// Pixel format: 8 bits each of red, green, blue and alpha.
constexpr VxUInt32 vxRASTERFORMAT8888 = 0x0500;
constexpr VxUInt32 vxRASTERFORMATAUTOMIPMAP = 0x1000;
constexpr VxUInt32 vxRASTERFORMATPAL8 = 0x2000;
constexpr VxUInt32 vxRASTERFORMATPAL4 = 0x4000;
constexpr VxUInt32 vxRASTERFORMATMIPMAP = 0x8000;

// Private flags.
constexpr VxUInt8 vxRASTERGAMMACORRECTED = 0x01;
constexpr VxUInt8 vxRASTERPIXELLOCKEDREAD = 0x02;
constexpr VxUInt8 vxRASTERPIXELLOCKEDWRITE = 0x04;
constexpr VxUInt8 vxRASTERPALETTELOCKEDREAD = 0x08;
constexpr VxUInt8 vxRASTERPALETTELOCKEDWRITE = 0x10;

// Lock modes the core uses.
constexpr VxInt32 vxRASTERLOCKWRITE = 1;
constexpr VxInt32 vxRASTERLOCKREAD = 2;
constexpr VxInt32 vxRASTERLOCKNOFETCH = 4;

struct VxRaster {
    VxRaster *parent;
    VxUInt8 *cpPixels;
    VxUInt8 *palette;
    VxInt32 width;
    VxInt32 height;
    VxInt32 depth;
    VxInt32 stride;
    VxInt16 nOffsetX;
    VxInt16 nOffsetY;
    VxUInt8 cType;
    VxUInt8 cFlags;
    VxUInt8 privateFlags;
    VxUInt8 cFormat;
    VxUInt8 *originalPixels;
    VxInt32 originalWidth;
    VxInt32 originalHeight;
    VxInt32 originalStride;
};

// Render-target stack depth: the base raster plus nine pushed rasters.
constexpr VxInt32 vxRASTERCONTEXTSTACKSIZE = 10;

struct _VxRasterModuleBlock {
    VxRaster *contextStack[vxRASTERCONTEXTSTACKSIZE];
    VxInt32 top;
    VxRaster baseRaster;
    struct VxFreeList *freeList;
};

VxRaster *VxRasterCreate(VxInt32 width, VxInt32 height, VxInt32 depth, VxInt32 flags);
VxBool VxRasterDestroy(VxRaster *raster);
VxRaster *VxRasterSubRaster(VxRaster *raster, VxRaster *parent, const VxRect *rect);
VxRaster *VxRasterGetOffset(VxRaster *raster, VxInt16 *x, VxInt16 *y);
VxInt32 VxRasterGetNumLevels(VxRaster *raster);
VxUInt8 *VxRasterLock(VxRaster *raster, VxUInt8 level, VxInt32 lockMode);
VxRaster *VxRasterUnlock(VxRaster *raster);
VxUInt8 *VxRasterLockPalette(VxRaster *raster, VxInt32 lockMode);
VxRaster *VxRasterUnlockPalette(VxRaster *raster);
VxRaster *VxRasterPushContext(VxRaster *raster);
VxRaster *VxRasterPopContext();
VxRaster *VxRasterGetCurrentContext();
VxBool VxRasterClear(VxInt32 pixelValue);
VxBool VxRasterClearRect(const VxRect *rect, VxInt32 pixelValue);
VxRaster *VxRasterRender(VxRaster *raster, VxInt32 x, VxInt32 y);
VxRaster *VxRasterRenderFast(VxRaster *raster, VxInt32 x, VxInt32 y);
VxRaster *VxRasterRenderScaled(VxRaster *raster, const VxRect *rect);
VxRaster *VxRasterShowRaster(VxRaster *raster, void *deviceArgument, VxUInt32 flags);
VxInt32 VxRGBAToPixel(const VxRGBA *colour, VxInt32 format);
VxRGBA *VxRGBAFromPixel(VxRGBA *colour, VxInt32 pixel, VxInt32 format);

VxImage *VxImageSetFromRaster(VxImage *image, VxRaster *raster);
VxRaster *VxRasterSetFromImage(VxRaster *raster, VxImage *image);
VxImage *VxImageFindRasterFormat(VxImage *image, VxInt32 flags, VxInt32 *width, VxInt32 *height,
                                 VxInt32 *depth, VxInt32 *format);
VxRaster *VxRasterRead(const char *filename);
VxRaster *VxRasterReadMaskedRaster(const char *filename, const char *maskname);
VxUInt8 *VxRasterReadPixelRGBA(VxUInt8 *rgba, VxRaster *raster, VxInt32 x, VxInt32 y);

inline VxInt32 VxRasterGetFormat(const VxRaster *raster) { return (VxInt32(raster->cFormat) << 8); }
inline VxInt32 VxRasterGetType(const VxRaster *raster) { return raster->cType; }
inline VxRaster *VxRasterGetParent(const VxRaster *raster) { return raster->parent; }

VxInt32 VxRasterRegisterPlugin(VxInt32 size, VxUInt32 pluginId,
                               VxPluginObjectConstructor constructor,
                               VxPluginObjectDestructor destructor, VxPluginObjectCopy copy);
VxInt32 VxRasterGetPluginOffset(VxUInt32 pluginId);
VxBool VxRasterValidatePlugins();
VxBool VxRasterSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead);

extern VxPluginRegistry rasterTKList;
