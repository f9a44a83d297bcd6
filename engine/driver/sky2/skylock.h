// Raster and palette locks: mip levels handed to the CPU in the plain
// row-by-row layout, camera rasters read back from the GS.
#pragma once

#include <cstdint>

#include "plcore/vxtypes.h"

struct VxRaster;

VxBool _vxSkyRasterLock(void *out, void *raster, VxInt32 modeAndLevel);
VxBool _vxSkyRasterUnlock(void *unused, void *raster, VxInt32 number);
VxBool _vxSkyRasterLockPalette(void *out, void *raster, VxInt32 mode);
VxBool _vxSkyRasterUnlockPalette(void *unused, void *raster, VxInt32 number);
VxBool _vxSkyRasterGetNumLevels(void *out, void *raster, VxInt32 number);

// Conversions of a level between the plain layout and the arrangements the
// 8-bit and 4-bit uploads use (bytes of `rows` rows of `stride` bytes; only
// whole bands of four rows within them are converted).
void _vxSkyUnarrange8(uint8_t *pixels, uint32_t width, uint32_t rows, uint32_t stride);
void _vxSkyArrange8(uint8_t *pixels, uint32_t width, uint32_t rows, uint32_t stride);
void _vxSkyUnarrange4(uint8_t *pixels, uint32_t width, uint32_t rows, uint32_t stride);
void _vxSkyArrange4(uint8_t *pixels, uint32_t width, uint32_t rows, uint32_t stride);

VxBool VxSkyRasterIsArranged(VxRaster *raster);
VxRaster *VxSkyRasterSetArranged(VxRaster *raster, VxBool on);

// Columns in one group of the raster's held arrangement: 16 for 8-bit
// texels held in the 32-bit arrangement, 32 for 4-bit texels in the 16-bit
// one, 0 for texels held plainly.
uint32_t _vxSkyArrangedGroup(VxRaster *raster);

// Smallest rectangle a level is uploaded as (raster creation's rule).
void _vxSkyRasterMinimumTransfer(uint32_t psm, uint8_t uploadFlags, uint32_t *w, uint32_t *h);
