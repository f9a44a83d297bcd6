// PS2 pixel formats: colours to pixel values and back, images to rasters
// and back, the raster format that suits an image.
#pragma once

#include <cstdint>

#include "plcore/vxtypes.h"

struct VxRaster;
struct VxImage;

VxBool _vxSkyRGBAToPixel(void *out, void *colour, VxInt32 format);
VxBool _vxSkyRGBAFromPixel(void *out, void *pixel, VxInt32 format);
VxBool _vxSkyImageFromRaster(void *image, void *raster, VxInt32 number);
VxBool _vxSkyRasterFromImage(void *raster, void *image, VxInt32 number);
VxBool _vxSkyImageFindRasterFormat(void *raster, void *image, VxInt32 flags);
void _vxSkyRasterPaletteFromImage(VxRaster *raster, const uint8_t *colours, uint32_t count);

// Colour conversions (colours as red, green, blue, alpha bytes).
uint16_t _vxSkyTo1555(const uint8_t *rgba);
void _vxSkyFrom1555(uint8_t *rgba, uint32_t value);
uint32_t _vxSkyTo8888(const uint8_t *rgba);
void _vxSkyFrom8888(uint8_t *rgba, uint32_t value);
// Position of palette entry i in a 256-entry palette (GS CLUT order).
inline uint32_t _vxSkyClutSwap(uint32_t i)
{
    return (i & 0xE7) | ((i & 0x10) >> 1) | ((i & 0x08) << 1);
}
