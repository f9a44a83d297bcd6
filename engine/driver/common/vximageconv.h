// Device-independent converters between images and packed raster pixel
// layouts, box-filtered mip writers, nearest palette entry and alpha
// classification.
#pragma once

#include "plcore/vxtypes.h"

struct VxImage;

// Alpha classes of an image.
constexpr VxInt32 vxIMAGEALPHAOPAQUE = 1;
constexpr VxInt32 vxIMAGEALPHAMASKED = 2;
constexpr VxInt32 vxIMAGEALPHAPARTIAL = 3;

VxInt32 _vxImageAnalyseAlpha(const VxImage *image);

VxBool _vxImageToRaster8888(VxUInt8 *pixels, VxInt32 stride, const VxImage *image);
VxBool _vxImageToRaster888(VxUInt8 *pixels, VxInt32 stride, const VxImage *image);
VxBool _vxImageToRaster4444(VxUInt8 *pixels, VxInt32 stride, const VxImage *image);
VxBool _vxImageToRaster1555(VxUInt8 *pixels, VxInt32 stride, const VxImage *image);
VxBool _vxImageToRaster565(VxUInt8 *pixels, VxInt32 stride, const VxImage *image);

VxImage *_vxImageFromRaster8888(VxImage *image, const VxUInt8 *pixels, VxInt32 stride);
VxImage *_vxImageFromRaster888(VxImage *image, const VxUInt8 *pixels, VxInt32 stride);
VxImage *_vxImageFromRaster4444(VxImage *image, const VxUInt8 *pixels, VxInt32 stride);
VxImage *_vxImageFromRaster1555(VxImage *image, const VxUInt8 *pixels, VxInt32 stride);
VxImage *_vxImageFromRaster565(VxImage *image, const VxUInt8 *pixels, VxInt32 stride);

VxUInt8 _vxImageAverageBlock8(VxUInt8 *out, const VxUInt8 *first, const VxImage *image,
                              VxInt32 shift);
VxUInt8 _vxImageAverageBlock32(VxUInt8 *out, const VxUInt8 *first, const VxImage *image,
                               VxInt32 shift);

VxBool _vxImageToRasterMip8888(VxUInt8 *pixels, VxInt32 stride, const VxImage *image,
                               VxInt32 shift);
VxBool _vxImageToRasterMip888(VxUInt8 *pixels, VxInt32 stride, const VxImage *image, VxInt32 shift);
VxBool _vxImageToRasterMip4444(VxUInt8 *pixels, VxInt32 stride, const VxImage *image,
                               VxInt32 shift);
VxBool _vxImageToRasterMip1555(VxUInt8 *pixels, VxInt32 stride, const VxImage *image,
                               VxInt32 shift);
VxBool _vxImageToRasterMip565(VxUInt8 *pixels, VxInt32 stride, const VxImage *image, VxInt32 shift);

VxInt32 _vxPaletteFindNearest(const VxRGBA *palette, const VxRGBA *colour, VxInt32 count);
