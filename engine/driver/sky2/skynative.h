// The PS2 native texture: a texture's raster as the driver holds it, for
// texture dictionaries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plcore/vxtypes.h"

struct VxRaster;
struct VxStream;

// Stored little-endian, the low byte 0x50 comes first, so the word reads 'P', 'S', '2' and a zero
// byte in memory order.
constexpr uint32_t vxSKYNATIVEPLATFORM = 0x00325350; // "PS2\0"

// Storage kinds of the raster data.
enum : uint16_t {
    vxSKYNATIVEPLAIN = 0,
    vxSKYNATIVEPLAINARRANGED = 1,
    vxSKYNATIVEPACKET = 2,
};

// The layout is a fixed 64 bytes without padding, and the asserts below pin it, so a field that is
// moved, added or widened stops the build.
struct VxSkyNativeRasterHeader {
    int32_t width;
    int32_t height;
    int32_t depth;
    uint16_t createFlags; // format byte << 8 | type byte
    uint16_t kind;
    uint64_t tex0;
    uint32_t clutOffset;
    uint32_t mipLevelBits;
    uint64_t miptbp1;
    uint64_t miptbp2;
    uint32_t pixelBytes;
    uint32_t paletteBytes;
    uint32_t texWords;
    uint32_t mipKL;
};
// Three 4-byte fields and two 2-byte ones make 16 bytes, which puts tex0 on an 8-byte boundary;
// clutOffset and mipLevelBits fill bytes 24 to 31 and so bring miptbp1 to 32.
static_assert(sizeof(VxSkyNativeRasterHeader) == 64);
static_assert(offsetof(VxSkyNativeRasterHeader, createFlags) == 12);
static_assert(offsetof(VxSkyNativeRasterHeader, kind) == 14);
static_assert(offsetof(VxSkyNativeRasterHeader, tex0) == 16);
static_assert(offsetof(VxSkyNativeRasterHeader, clutOffset) == 24);
static_assert(offsetof(VxSkyNativeRasterHeader, miptbp1) == 32);
static_assert(offsetof(VxSkyNativeRasterHeader, pixelBytes) == 48);
static_assert(offsetof(VxSkyNativeRasterHeader, mipKL) == 60);

VxBool _vxSkyNativeTextureGetSize(void *out, void *texture, VxInt32 number);
VxBool _vxSkyNativeTextureRead(void *stream, void *outTexture, VxInt32 length);
VxBool _vxSkyNativeTextureWrite(void *stream, void *texture, VxInt32 length);
VxRaster *_vxSkyNativeRasterRead(VxStream *stream);
VxRaster *_vxSkyNativeRasterWrite(VxStream *stream, VxRaster *raster);
