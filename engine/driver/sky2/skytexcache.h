// GS texture cache: the part of GS memory above the frame and depth buffers
// holds texture images placed in a ring; rasters are made resident by upload
// chains of GS IMAGE transfers before they are sampled.
#pragma once

#include <cstdint>

#include "plcore/vxtypes.h"

struct VxRaster;

struct VxSkyTexCacheEntry {
    VxRaster *raster; // null: free
    // TEX0 counts texture addresses in blocks of 64 words, so word address 0x80000 corresponds to
    // block 0x2000; the two units must not be mixed.
    uint32_t address; // GS word address of the texture's first word
    // A GS page is 8192 bytes, or 2048 words, so a ring texture of 5000 words takes three pages
    // and counts as 6144.
    uint32_t words;   // ring entries: whole pages; locked entries: exact
};

using VxSkyMakeResidentCallback = void (*)(VxRaster *raster, VxBool queued);
using VxSkyTexReleaseCallback = void (*)(VxRaster *raster);

struct VxSkyTexCache {
    int32_t enabled;
    int32_t head;
    int32_t tail;
    uint32_t capacity;
    uint32_t ringSize;
    VxSkyTexCacheEntry *entries;
    int32_t start;
    int32_t words;
    // _vxSkyTexCacheMakeResident and _vxSkyTexCacheMakeResidentNone both have this signature, so
    // either fits here, as does a function given to VxSkyTexCacheSetMakeResidentCallback.
    VxSkyMakeResidentCallback makeResident;
    VxRaster *currentRaster;
    int32_t currentContext;
    // The GS has two drawing contexts, each with its own TEX0, hence two slots; an index other
    // than 0 or 1 would leave the array.
    int32_t contextEntry[2];
    int32_t openStart;
    VxSkyTexReleaseCallback releaseCallback;
    int32_t lastUploadQueued;
};

extern VxSkyTexCache vxSkyTexCache;

VxBool _vxSkyTexCacheOpen(uint32_t start, uint32_t words);
void _vxSkyTexCacheClose();
// No destination is passed here: address, buffer width and pixel format come only with
// _vxSkyTexCacheCallUploadChain, so a kept chain is not tied to one place in GS memory.
void *_vxSkyTexCacheBuildUploadChain(uint32_t width, uint32_t height, const void *pixels,
                                     uint32_t depth, VxBool keep);
void _vxSkyTexCacheBuildRasterChains(VxRaster *raster);
// As in the GS's BITBLTBUF register, dbp counts blocks of 64 words and dbw units of 64 pixels: a
// buffer 640 pixels wide has dbw 10.
void _vxSkyTexCacheCallUploadChain(uint32_t rrw, uint32_t rrh, uint32_t dbp, uint32_t dbw,
                                   uint32_t psm, void *chain);
void _vxSkyTexCacheUploadRows(uint32_t width, uint32_t height, const void *pixels, uint32_t dbp,
                              uint32_t dbw, uint32_t depth, uint32_t psm, uint32_t stride);
void _vxSkyTexCacheUploadRaster(VxRaster *raster, uint32_t address, VxBool queued);
void _vxSkyTexCacheMakeResident(VxRaster *raster, VxBool queued);
void _vxSkyTexCacheMakeResidentNone(VxRaster *raster, VxBool queued);
VxBool _vxSkyTexCacheSetRaster(VxRaster *raster, int32_t context);
void _vxSkyTexCachePreloadRaster(VxRaster *raster);
void _vxSkyTexCacheResendCurrent();
void _vxSkyTexCacheReleaseRaster(VxRaster *raster);
struct VxSkyRasterExt;
// Frees a raster's kept upload chains (its CLUT's and its levels').
void _vxSkyTexCacheFreeChains(VxSkyRasterExt *ext);
void _vxSkyTexCacheFlush();
void _vxSkyTexCacheFrameEnd();

VxBool VxSkyTexCacheLockRaster(VxRaster *raster, VxBool lock);
void VxSkyTexCacheUnlockAll();
VxBool VxSkyTexCacheDisable(VxBool disable);
int32_t VxSkyTexCacheGetStart();
int32_t VxSkyTexCacheGetBase();
int32_t VxSkyTexCacheGetSize();
VxBool VxSkyTexCacheSetStart(uint32_t address);
VxBool VxSkyTexCacheSetMakeResidentCallback(VxSkyMakeResidentCallback callback);
VxSkyMakeResidentCallback VxSkyTexCacheGetMakeResidentCallback();
VxBool VxSkyTexCacheSetReleaseCallback(VxSkyTexReleaseCallback callback);
VxSkyTexReleaseCallback VxSkyTexCacheGetReleaseCallback();
VxRaster *VxSkyTexCacheSetRasterResident(VxRaster *raster, VxBool resident);
VxRaster *VxSkyTexCacheUploadRasterAt(VxRaster *raster, uint32_t address);
uint32_t VxSkyRasterGetTexBase(VxRaster *raster);
// TEX0 is a 64-bit register passed as two halves, upper half first; both have the same type, so
// the compiler will not notice a swapped pair.
VxRaster *VxSkyRasterSetTex0(VxRaster *raster, uint32_t high, uint32_t low);
VxRaster *VxSkyRasterGetTex0(VxRaster *raster, uint32_t *high, uint32_t *low);
void _vxSkyRasterGetTex1(VxRaster *raster, uint64_t *out, int32_t filterMode);
VxBool VxSkyTexCacheUploadImageRows(uint32_t width, uint32_t height, const void *pixels,
                                    uint32_t dbp, uint32_t dbw, uint32_t depth, uint32_t psm,
                                    uint32_t stride);
// The DMA controller fetches tags as 16-byte quadwords, so the chain has to lie on a 16-byte
// boundary.
void *VxSkyTexCacheBuildUploadChainInto(void *buffer, const void *pixels, uint32_t bytes);
VxRaster *VxSkyRasterSetMipTbp1(VxRaster *raster, uint32_t high, uint32_t low);
VxRaster *VxSkyRasterGetMipTbp1(VxRaster *raster, uint32_t *high, uint32_t *low);
// MIPTBP1 describes mip levels 1 to 3 and MIPTBP2 levels 4 to 6, hence two pairs of halves, each
// upper half first.
VxRaster *VxSkyRasterSetMipTbp(VxRaster *raster, uint32_t high1, uint32_t low1, uint32_t high2,
                               uint32_t low2);
VxRaster *VxSkyRasterGetMipTbp(VxRaster *raster, uint32_t *high1, uint32_t *low1, uint32_t *high2,
                               uint32_t *low2);
