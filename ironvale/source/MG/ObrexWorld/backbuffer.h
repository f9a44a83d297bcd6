// The picture last drawn, read back as a texture: the display driver keeps
// two texture rasters over the two frame buffers of the display's double
// buffer, which the world behaviour takes for the life of a level. Raster 0
// is the driver's back buffer (the display mode's size, as the main
// camera's frame buffer), raster 1 its front buffer. A frame buffer is
// read as a texture page of power-of-two sides, so a 640-pixel picture
// covers only the left 640/1024 of its page. Main thread only.
#pragma once

#include <cstdint>

#include "plcore/vxtypes.h"

struct VxRaster;

namespace VXS::world {

// Takes both rasters from the driver.
void InitBackBuffer();
// Drops both.
void ReleaseBackBuffer();
// Raster 0 or 1; null for another index or when none is taken.
VxRaster* GetBackBufferRaster(int32_t index);

// The side of the texture page a frame buffer of `pixels` is read through.
uint32_t BackBufferPageWidth(int32_t pixels);
uint32_t BackBufferPageHeight(int32_t pixels);

// The texture coordinates of the corner (size.x, size.y) of a screen
// rectangle from the origin, on the main camera's frame buffer; 1.
int32_t GetBackBufferUV(const VxV2d& size, float* u, float* v);
// The texture rectangle of the whole picture.
void GetBackBufferFullUV(float* u0, float* v0, float* u1, float* v1);
// Raster 0 over the main camera's picture at half alpha; 0 when the
// camera's update cannot begin.
int32_t DrawBackBufferOverScreen();

}  // namespace VXS::world
