// The PS2 device's shared state: register shadows, video configuration,
// the display-buffer record and the raster extension.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plcore/vxmatrix.h"
#include "ps2/gs_lib.h"
#include "ps2/gs_regs.h"
#include "vxdevice.h"

struct VxRaster;
struct VxMemoryInterface;

// Use counter of a resource that queued DMA still reads.
struct VxSkyDMAUseCounter {
    uint32_t pending;
    uint32_t usesInPacket;
};

// What the device keeps per raster (plugin 0x40C on rasters).
struct VxSkyRasterExt {
    uint64_t tex0;
    uint64_t miptbp1;
    uint64_t miptbp2;
    uint32_t pixelBytes;
    uint32_t paletteBytes;
    uint32_t texWords;
    uint32_t clutOffset;  // in 64-word blocks from the texture base
    uint16_t mipKL;       // K bits 0-11 (signed, 1/16), L bits 12-13
    uint8_t mipLevelBits; // (levels - 1) << 2
    uint8_t locked;
    uint8_t keepChains;
    uint8_t uploadFlags; // bit 0 prebuilt packet, 1 32-bit arrangement, 2 16-bit
    uint8_t lockedLevel; // mip level of the current pixel lock
    uint8_t pad;
    void *clutChain;
    void *levelChains[7];
    void *cacheEntry;
    VxSkyDMAUseCounter useCounter;
    uint32_t levelPosition[7]; // shared-transfer positions (y << 16 | x)
};

// Shadows of the GS drawing registers and the render-state values.
struct VxSkyRenderRegisters {
    uint64_t primAttributes;
    uint64_t test1;
    uint64_t zbuf1;
    uint64_t frame1;
    uint64_t xyoffset1;
    uint64_t clamp1;
    uint64_t tex11;
    uint64_t alpha1;
    uint64_t fogcol;
    uint32_t srcBlend;
    uint32_t dstBlend;
    VxRaster *textureRaster;
    uint32_t textureAlpha;
    uint32_t vertexAlpha;
    uint32_t cullMode;
    uint32_t cullWord; // 0x20 after cull state 3, sent by the world bridges
    uint8_t flags;
    uint32_t dither;
    const void *fogTable;
    uint32_t fogEndFlag;
    float fogEnd;
    uint32_t maxMipLevels;
    uint16_t defaultMipKL;
    uint32_t clipScreen;
    uint32_t clipGuardBand;
    int32_t offsetX; // integer draw offsets kept at start
    int32_t offsetY;
};

// The display-buffer record the flip and the per-field chains use.
struct alignas(16) VxSkyDisplayBuffers {
    sceGsDispEnv dispEven[2]; // 0x000
    struct alignas(16) DrawPacket {
        sceGifTag giftag;
        sceGsDrawEnv1 ctx1;
        sceGsDrawEnv2 ctx2;
    };
    DrawPacket draw0;            // 0x050
    uint8_t unused0[96];         // 0x160
    DrawPacket draw1;            // 0x1C0
    uint8_t unused1[96];         // 0x2D0
    uint64_t circuit1Even[2][2]; // 0x330: DISPFB1, DISPLAY1 per buffer
    sceGsDispEnv dispOdd[2];     // 0x350
    uint64_t circuit1Odd[2][2];  // 0x3A0
    uint32_t fieldChain[4];      // 0x3C0: (even, 0), (even, 1), (odd, 0), (odd, 1)
};
static_assert(offsetof(VxSkyDisplayBuffers, draw0) == 0x50);
static_assert(offsetof(VxSkyDisplayBuffers, draw1) == 0x1C0);
static_assert(offsetof(VxSkyDisplayBuffers, circuit1Even) == 0x330);
static_assert(offsetof(VxSkyDisplayBuffers, dispOdd) == 0x350);
static_assert(offsetof(VxSkyDisplayBuffers, circuit1Odd) == 0x3A0);
static_assert(offsetof(VxSkyDisplayBuffers, fieldChain) == 0x3C0);

struct VxSkyVideoConfig {
    VxVideoMode displayMode;
    VxVideoMode drawMode;
    uint8_t drawBuffers;
    uint8_t displayBuffers;
    uint8_t standard;
    uint8_t doubleBuffered;
};

struct VxSkyState {
    VxSkyRenderRegisters regs;
    VxSkyVideoConfig video;
    int32_t selectedMode;
    int32_t defaultCameraFormat;
    bool started;
    uint32_t wordsTaken;
    uint32_t drawWidthSetting;
    uint32_t zDepth;
    bool shutdown;
    uint32_t frameCounter;
    bool cameraUpdate;
    bool revalidateTexture;
    int32_t plainPixelMemory;
    VxRaster *frontRaster;
    VxRaster *backRaster;
    short resetInter, resetStandard, resetFfmode;
    const VxMemoryInterface *memoryFunctions; // the engine's, kept by the register request
    struct {
        VxMatrix matrix;     // the view matrix camera begin-update last used
        uint32_t frameStamp; // the frame it was taken in; 0xDEADDEAD: none
    } viewCache;
};

extern VxSkyState vxSkyState;
extern VxSkyDisplayBuffers vxSkyDisplay;

// Offset of the raster extension inside a raster (-1 before registration).
extern int32_t vxSkyRasterExtOffset;
inline VxSkyRasterExt *_vxSkyRasterExt(VxRaster *raster)
{
    return reinterpret_cast<VxSkyRasterExt *>(reinterpret_cast<uint8_t *>(raster) +
                                              vxSkyRasterExtOffset);
}

// TEST_1 for drawing over everything: no alpha or destination-alpha test,
// depth test always passing; the rest of the shadow kept.
inline uint64_t _vxSkyTestPassAll(uint64_t test)
{
    using namespace ps2::gs::test;
    test = DATE.Set(ATE.Set(test, 0), 0);
    return ZTE.Set(ZTST.Set(test, SCE_GS_ZALWAYS), 1);
}
