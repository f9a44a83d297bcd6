#include "skydevice.h"

#include <cmath>
#include <cstring>

#include "plcore/vxengine.h"
#include "plcore/vxerror.h"
#include "plcore/vxmemory.h"
#include "plcore/vxpayload.h"
#include "plcore/vxstream.h"
#include "ps2/addr.h"
#include "ps2/dmac.h"
#include "ps2/gs.h"
#include "ps2/hw.h"
#include "ps2/kernel.h"
#include "skydma.h"
#include "skytexcache.h"
#include "skyblit.h"
#include "skyim2d.h"
#include "skylock.h"
#include "skynative.h"
#include "skyimage.h"
#include "vxcamera.h"
#include "vxraster.h"
#include "vxtexture.h"

VxSkyState vxSkyState{};
VxSkyDisplayBuffers vxSkyDisplay{};
int32_t vxSkyRasterExtOffset = -1;

void _vxSkyResetDefaults();

namespace {

constexpr uint32_t kPluginId = 0x40C;
constexpr uint32_t kTexturePluginId = 0x110;

int32_t cameraClipOffset = -1;

VxDevice skyDevice = {
    1.0f, _vxSkyDeviceSystem, 65535.0f, 0.0f, _vxSkySetRenderState, _vxSkyGetRenderState,
    nullptr, nullptr, nullptr, nullptr,
};

VxVideoMode modeTable[vxSKYNUMVIDEOMODES];

void buildModeTable()
{
    static const int widths[5] = {256, 320, 384, 512, 640};
    int i = 0;
    for (int group = 0; group < 4; group++) {
        const int rate = group < 2 ? 50 : 60;
        const int depth = group % 2 == 0 ? 16 : 32;
        const int format = depth == 16 ? 0x100 : 0x500;
        const int h = rate == 50 ? 256 : 224;
        auto add = [&](int w, int height, uint32_t flags) {
            modeTable[i++] = {w, height, depth, flags, rate, format};
        };
        for (int w : widths) {
            add(w, h, 0x1);
        }
        add(512, 2 * h, 0x101);
        add(640, 2 * h, 0x101);
        for (int w : widths) {
            add(w, 2 * h, 0x3);
        }
        for (int w : widths) {
            add(w, 2 * h, 0x203);
        }
        for (int w : widths) {
            if (group == 3 && w == 640) {
                add(640, 480, 0x1);  // the progressive 480-line mode
            }
            add(w, h, 0x5);
        }
    }
}

struct ModeTableInit {
    ModeTableInit() { buildModeTable(); }
} modeTableInit;

// GS pages (2048 words) of a w x h buffer of the given depth.
uint32_t bufferPages(int32_t w, int32_t h, int32_t depth)
{
    const uint32_t width = uint32_t(w + 63) & ~63u;
    if (depth == 16) {
        return width * ((uint32_t(h) + 63) & ~63u) / 2 / 2048;
    }
    return width * ((uint32_t(h) + 31) & ~31u) / 2048;
}

// The clear of all GS memory, sent on the GIF channel.
alignas(16) uint64_t clearPacket[13][2];

void buildClearPacket()
{
    using namespace ps2::gs::reg;
    clearPacket[0][0] = 0x8001ull | (uint64_t(12) << 60);
    clearPacket[0][1] = 0xEEEEEEEEEEEEull;
    const uint64_t regs[12][2] = {
        {0, ALPHA_1},
        {0x100000, FRAME_1},
        {1, PRMODECONT},
        {0x03FF000003FF0000ull, SCISSOR_1},
        {0x30000, TEST_1},
        {0, XYOFFSET_1},
        {0x10A000100ull, ZBUF_1},
        {6, PRIM},
        {0, RGBAQ},
        {0, XYZ2},
        {0, RGBAQ},
        {0x3FFF3FFF, XYZ2},
    };
    for (int i = 0; i < 12; i++) {
        clearPacket[i + 1][0] = regs[i][0];
        clearPacket[i + 1][1] = regs[i][1];
    }
    SyncDCache(clearPacket, reinterpret_cast<uint8_t *>(clearPacket) + sizeof(clearPacket) - 1);
}

void sendClearPacket()
{
    WriteHwReg(D2_CHCR + D_MADR_OFF, ToAddr(clearPacket));
    WriteHwReg(D2_CHCR + D_QWC_OFF, 13);
    WriteHwReg(D2_CHCR, 0x101);
    WaitGsPathsIdle();
}

// The VU data start chain (registers of the drawing defaults) and the
// spacer chain after it.
alignas(128) uint32_t startChain[16][4];

void sendStartChain()
{
    std::memset(startChain, 0, sizeof(startChain));
    const uint32_t c[][4] = {
        {0x10000001, 0, 0x01000404, 0x20000000},
        {0, 0x05000000, 0, 0},
        {0x10000004, 0, 0, 0x50000004},
        {0x00008003, 0x10000000, 0xE, 0},
        {0x0005140B, 0, ps2::gs::reg::TEST_1, 0},
        {0, 0x80, ps2::gs::reg::TEXA, 0},
        {0x44, 0, ps2::gs::reg::ALPHA_1, 0},
        {0x70000000, 0, 0, 0},
    };
    std::memcpy(startChain, c, sizeof(c));
    const uint32_t s[][4] = {
        {0x10000002, 0, 0, 0x50000002},
        {0x00008001, 0x10000000, 0xE, 0},
        {0, 0, 0x7F, 0},
        {0x70000000, 0, 0, 0},
    };
    std::memcpy(startChain[8], s, sizeof(s));
    SyncDCache(startChain, reinterpret_cast<uint8_t *>(startChain) + sizeof(startChain) - 1);
    WriteHwReg(D1_CHCR + D_TADR_OFF, ToAddr(startChain));
    WriteHwReg(D1_CHCR + D_QWC_OFF, 0);
    WriteHwReg(D1_CHCR, 0x145);
    WaitGsPathsIdle();
}

// The per-field stretch chains of field-rendered modes.
alignas(128) uint64_t fieldChains[4][20][2];

uint32_t roundUnsigned(float v) { return uint32_t(v + 0.5f); }

uint64_t floatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

void buildFieldChains()
{
    using namespace ps2::gs::reg;
    VxSkyVideoConfig &v = vxSkyState.video;
    const uint32_t dw = uint32_t(v.drawMode.width), dh = uint32_t(v.drawMode.height);
    const uint32_t sw = uint32_t(v.displayMode.width), sh = uint32_t(v.displayMode.height);
    const uint32_t a = roundUnsigned(8.0f * float(dw) / float(sw));
    for (int field = 0; field < 2; field++) {
        for (int b = 0; b < 2; b++) {
            const sceGsDispEnv &env =
                (field == 1 && !(v.displayMode.flags & 0x002)) ? vxSkyDisplay.dispOdd[b]
                                                               : vxSkyDisplay.dispEven[b];
            const VxSkyDisplayBuffers::DrawPacket &draw = b ? vxSkyDisplay.draw1 : vxSkyDisplay.draw0;
            const uint32_t t0 = (field == 0 || (v.displayMode.flags & 0x002))
                                    ? roundUnsigned(8.0f * float(dh) / float(sh))
                                    : roundUnsigned(16.0f * float(dh) / float(sh));
            const uint64_t fbp = env.dispfb & 0x1FF;
            const uint64_t dispPsm = (env.dispfb >> 15) & 0x1F;
            const uint64_t drawFrame = draw.ctx1.frame.data;
            const uint64_t drawFbp = drawFrame & 0x1FF;
            const uint64_t drawPsm = (drawFrame >> 24) & 0x3F;
            const uint64_t tex0 = (drawFbp * 32) | uint64_t(dw / 64) << 14 | drawPsm << 20 |
                                  uint64_t(10) << 26 | uint64_t(10) << 30 | uint64_t(1) << 35;
            const uint64_t regs[18][2] = {
                {fbp | uint64_t(dw / 64) << 16 | dispPsm << 24, FRAME_1},
                {0, XYOFFSET_1},
                {0x7FFF00007FFF0000ull, SCISSOR_1},
                {0x30000, TEST_1},
                {(draw.ctx1.zbuf.data & 0x0F0001FFull) | (uint64_t(1) << 32), ZBUF_1},
                {v.drawMode.depth < 24 ? 1u : 0u, DTHE},
                {tex0, TEX0_1},
                {0x61, TEX1_1},
                {0x16, PRIM},
                {0x3F80000000000000ull, RGBAQ},
                {floatBits(float(a) / 16384.0f) | floatBits(float(t0) / 16384.0f) << 32, ST},
                {0, XYZ2},
                {floatBits(float(a + 16 * dw) / 16384.0f) |
                     floatBits(float(t0 + 16 * dh) / 16384.0f) << 32,
                 ST},
                {uint64_t(16 * sw) | uint64_t(16 * sh) << 16, XYZ2},
                {draw.ctx1.xyoffset.data, XYOFFSET_1},
                {drawFrame, FRAME_1},
                {draw.ctx1.zbuf.data, ZBUF_1},
                {draw.ctx1.test.data, TEST_1},
            };
            auto &chain = fieldChains[field * 2 + b];
            chain[0][0] = 0x70000013;
            chain[0][1] = 0;
            chain[1][0] = 0x1000000000008000ull | 18;
            chain[1][1] = 0xE;
            for (int i = 0; i < 18; i++) {
                chain[i + 2][0] = regs[i][0];
                chain[i + 2][1] = regs[i][1];
            }
            SyncDCache(chain, reinterpret_cast<uint8_t *>(chain) + sizeof(chain) - 1);
            vxSkyDisplay.fieldChain[field * 2 + b] = ToAddr(chain);
        }
    }
}

void resetGraph()
{
    sceGsResetGraph(0, vxSkyState.resetInter, vxSkyState.resetStandard, vxSkyState.resetFfmode);
}

VxBool deviceStart()
{
    VxSkyState &s = vxSkyState;
    VxSkyVideoConfig &v = s.video;
    buildClearPacket();
    _vxSkyResetGraphicsPath();
    sceGsSyncV(0);

    if (s.selectedMode != -1) {
        v.displayMode = modeTable[s.selectedMode];
        v.drawMode = v.displayMode;
        if (v.drawMode.flags & 0x100) {
            v.drawMode.height /= 2;
            v.drawBuffers = v.displayBuffers = 1;
            if (s.drawWidthSetting != 0) {
                v.drawMode.width = int32_t(s.drawWidthSetting);
            }
            v.doubleBuffered = 0;
        } else {
            v.doubleBuffered = 1;
            v.drawBuffers = v.displayBuffers = 2;
        }
        v.standard = 0;
    }
    if (!_vxSkyCheckVideoConfig()) {
        return 0;
    }

    const uint32_t flags = v.displayMode.flags;
    if (v.standard == 0x50) {
        s.resetInter = 0, s.resetStandard = 0x50, s.resetFfmode = 1;
    } else if (flags & 0x004) {
        s.resetInter = 1, s.resetStandard = v.standard, s.resetFfmode = 1;
    } else if (flags & 0x002) {
        s.resetInter = 1, s.resetStandard = v.standard, s.resetFfmode = 0;
    } else if (v.drawMode.flags & 0x100) {
        s.resetInter = 1, s.resetStandard = v.standard, s.resetFfmode = 1;
    } else {
        s.resetInter = 0, s.resetStandard = v.standard, s.resetFfmode = 1;
    }
    resetGraph();

    sendClearPacket();
    WriteHwReg(D_STAT, 4);

    VxSkyDisplayBuffers &d = vxSkyDisplay;
    std::memset(&d, 0, sizeof(d));
    const short drawPsm = v.drawMode.depth == 16 ? SCE_GS_PSMCT16S : SCE_GS_PSMCT32;
    const short dispPsm = v.displayMode.depth == 16 ? SCE_GS_PSMCT16S : SCE_GS_PSMCT32;
    const short zpsm = s.zDepth == 16 ? SCE_GS_PSMZ16S : SCE_GS_PSMZ24;
    // The display shows the display mode's lines; the graphics library
    // counts them per field in interlaced frame mode.
    short shownLines = short(v.displayMode.height);
    if (s.resetInter == SCE_GS_INTERLACE && s.resetFfmode == SCE_GS_FRAME) {
        shownLines = short(shownLines / 2);
    }
    for (int b = 0; b < 2; b++) {
        sceGsSetDefDispEnv(&d.dispEven[b], drawPsm, short(v.drawMode.width), shownLines, 0, 0);
        VxSkyDisplayBuffers::DrawPacket &p = b ? d.draw1 : d.draw0;
        sceGsSetDefDrawEnv(&p.ctx1, dispPsm, short(v.displayMode.width),
                           short(v.displayMode.height), SCE_GS_ZGEQUAL, zpsm);
        sceGsSetDefDrawEnv2(&p.ctx2, dispPsm, short(v.displayMode.width),
                            short(v.displayMode.height), SCE_GS_ZGEQUAL, zpsm);
        p.giftag.tag = 0x1000000000008000ull | 16;
        p.giftag.regs = 0xE;
    }

    uint32_t zBase;
    const uint32_t displayPages =
        bufferPages(v.displayMode.width, v.displayMode.height, v.displayMode.depth);
    if (v.doubleBuffered) {
        const uint64_t p = displayPages;
        d.dispEven[1].dispfb |= p;
        d.draw0.ctx1.frame.data |= p;
        d.draw0.ctx2.frame.data |= p;
        zBase = 2 * displayPages;
    } else {
        const uint32_t drawPages =
            bufferPages(v.drawMode.width, v.drawMode.height, v.drawMode.depth);
        uint32_t next = drawPages;
        for (int b = 0; b < 2; b++) {
            VxSkyDisplayBuffers::DrawPacket &p = b ? d.draw1 : d.draw0;
            p.ctx1.frame.data |= drawPages;
            p.ctx2.frame.data |= drawPages;
        }
        if (v.displayBuffers == 2) {
            d.dispEven[1].dispfb |= drawPages;
            next = 2 * drawPages;
        }
        zBase = next + displayPages;
    }
    for (int b = 0; b < 2; b++) {
        VxSkyDisplayBuffers::DrawPacket &p = b ? d.draw1 : d.draw0;
        p.ctx1.zbuf.data = (p.ctx1.zbuf.data & ~uint64_t(0x1FF)) | zBase;
        p.ctx2.zbuf.data = (p.ctx2.zbuf.data & ~uint64_t(0x1FF)) | zBase;
    }
    const uint32_t zPages = bufferPages(v.displayMode.width, v.displayMode.height,
                                        int32_t(s.zDepth == 16 ? 16 : 32));
    s.wordsTaken = (zBase + zPages) * 2048;

    if ((flags & 0x002) && (flags & 0x200)) {
        for (int b = 0; b < 2; b++) {
            d.circuit1Even[b][0] = d.dispEven[b].dispfb;
            d.circuit1Even[b][1] = d.dispEven[b].display;
            d.dispEven[b].pmode = (d.dispEven[b].pmode & ~uint64_t(0xFF00)) | 0x8000 | 0x3;
            d.dispEven[b].dispfb |= uint64_t(1) << 43;
            d.dispEven[b].display -= uint64_t(1) << 44;
        }
    }

    s.shutdown = false;
    s.revalidateTexture = false;

    sendStartChain();
    d.draw1.ctx1.xyoffset.data = d.draw0.ctx1.xyoffset.data;
    d.draw0.ctx1.test.data |= 0x140B;
    d.draw1.ctx1.test.data |= 0x140B;
    WriteHwReg(D_STAT, 2);
    for (int b = 0; b < 2; b++) {
        d.dispOdd[b] = d.dispEven[b];
        d.circuit1Odd[b][0] = d.circuit1Even[b][0];
        d.circuit1Odd[b][1] = d.circuit1Even[b][1];
    }
    SyncDCache(&d, reinterpret_cast<uint8_t *>(&d) + sizeof(d) - 1);
    s.frameCounter = 1;
    sceGsPutDispEnv(&d.dispEven[0]);
    sceGsPutDrawEnv(&d.draw0.giftag);
    WaitGsPathsIdle();
    WriteHwReg(D_STAT, 4);

    for (uint32_t &c : d.fieldChain) {
        c = 0;
    }
    if (!_vxSkyDMAOpen()) {
        return 0;
    }
    if (!_vxSkyTexCacheOpen(s.wordsTaken, 0x100000 - s.wordsTaken)) {
        _vxSkyDMAClose();
        return 0;
    }

    VxSkyRenderRegisters &r = s.regs;
    r.frame1 = d.draw0.ctx1.frame.data;
    r.zbuf1 = d.draw0.ctx1.zbuf.data;
    r.test1 = d.draw0.ctx1.test.data;
    r.xyoffset1 = d.draw0.ctx1.xyoffset.data & ~(uint64_t(1) << 35);
    r.offsetX = int32_t((r.xyoffset1 & 0xFFFF) >> 4) & 0xFFF;
    r.offsetY = int32_t(((r.xyoffset1 >> 32) & 0xFFFF) >> 4) & 0xFFF;
    _vxSkySendInitialRegisters();

    vxSkyDMA.interlaceHalfLine = (flags & 0x004) ? 1 : 0;
    if (v.drawMode.flags & 0x100) {
        buildFieldChains();
    }
    s.started = true;
    return 1;
}

VxBool deviceOpen()
{
    _vxSkyBuildFogTables();
    vxSkyState.selectedMode = 88;
    vxSkyState.started = false;
    vxSkyState.defaultCameraFormat = modeTable[88].format;
    return 1;
}

VxBool deviceStop()
{
    _vxSkyDMAClose();
    _vxSkyTexCacheClose();
    for (uint32_t &c : vxSkyDisplay.fieldChain) {
        c = 0;
    }
    vxSkyState.started = false;
    return 1;
}

VxBool fillStandardFunctions(VxStandardFunction *slots, VxInt32 number)
{
    for (VxInt32 i = 0; i < number; i++) {
        slots[i] = _vxStandardNotSupported;
    }
    auto set = [&](VxInt32 slot, VxStandardFunction f) {
        if (slot < number) {
            slots[slot] = f;
        }
    };
    set(vxSTANDARDCAMERABEGINUPDATE, _vxSkyCameraBeginUpdate);
    set(vxSTANDARDRASTERCREATE, _vxSkyRasterCreate);
    set(vxSTANDARDRASTERDESTROY, _vxSkyRasterDestroy);
    set(vxSTANDARDTEXTURESETRASTER, [](void *texture, void *raster, VxInt32) -> VxBool {
        static_cast<VxTexture *>(texture)->raster = static_cast<VxRaster *>(raster);
        return 1;
    });
    set(vxSTANDARDCAMERAENDUPDATE, _vxSkyCameraEndUpdate);
    set(vxSTANDARDRASTERSUBRASTER, _vxSkyRasterSubRaster);
    set(vxSTANDARDRASTERSHOWRASTER, _vxSkyRasterShowRaster);
    set(vxSTANDARDCAMERACLEAR, _vxSkyCameraClear);
    set(vxSTANDARDSETRASTERCONTEXT, _vxSkyRasterSetContext);
    set(vxSTANDARDRASTERLOCK, _vxSkyRasterLock);
    set(vxSTANDARDRASTERUNLOCK, _vxSkyRasterUnlock);
    set(vxSTANDARDRASTERLOCKPALETTE, _vxSkyRasterLockPalette);
    set(vxSTANDARDRASTERUNLOCKPALETTE, _vxSkyRasterUnlockPalette);
    set(vxSTANDARDRASTERGETMIPLEVELS, _vxSkyRasterGetNumLevels);
    set(vxSTANDARDNATIVETEXTUREGETSIZE, _vxSkyNativeTextureGetSize);
    set(vxSTANDARDRGBTOPIXEL, _vxSkyRGBAToPixel);
    set(vxSTANDARDPIXELTORGB, _vxSkyRGBAFromPixel);
    set(vxSTANDARDIMAGEGETRASTER, _vxSkyImageFromRaster);
    set(vxSTANDARDRASTERSETIMAGE, _vxSkyRasterFromImage);
    set(vxSTANDARDIMAGEFINDRASTERFORMAT, _vxSkyImageFindRasterFormat);
    set(vxSTANDARDNATIVETEXTUREREAD, _vxSkyNativeTextureRead);
    set(vxSTANDARDNATIVETEXTUREWRITE, _vxSkyNativeTextureWrite);
    set(vxSTANDARDRASTERCLEAR, _vxSkyRasterClear);
    set(vxSTANDARDRASTERCLEARRECT, _vxSkyRasterClearRect);
    set(vxSTANDARDRASTERRENDER, _vxSkyRasterRender);
    set(vxSTANDARDRASTERRENDERSCALED, _vxSkyRasterRenderScaled);
    set(vxSTANDARDRASTERRENDERFAST, _vxSkyRasterRenderFast);
    set(vxSTANDARDHINTRENDERF2B, [](void *, void *, VxInt32) -> VxBool { return 1; });
    return 1;
}

// Raster extension constructor: a fresh raster has nothing on the GS.
// Raster creation runs before the plugin constructors and fills the
// extension itself.
void *rasterExtConstruct(void *object, VxInt32, VxInt32) { return object; }
void *rasterExtCopy(void *dst, const void *src, VxInt32 offset, VxInt32)
{
    std::memcpy(static_cast<uint8_t *>(dst) + offset, static_cast<const uint8_t *>(src) + offset,
                sizeof(VxSkyRasterExt));
    return dst;
}
void *cameraClipConstruct(void *object, VxInt32 offset, VxInt32)
{
    std::memset(static_cast<uint8_t *>(object) + offset, 0, sizeof(VxSkyCameraClip));
    return object;
}
void *cameraClipCopy(void *dst, const void *src, VxInt32 offset, VxInt32)
{
    std::memcpy(static_cast<uint8_t *>(dst) + offset, static_cast<const uint8_t *>(src) + offset,
                sizeof(VxSkyCameraClip));
    return dst;
}
void *noop(void *object, VxInt32, VxInt32) { return object; }

// The texture extension streams the raster's mipmap K and L word.
VxStream *readMipKL(VxStream *stream, VxInt32 length, void *object, VxInt32, VxInt32)
{
    VxRaster *raster = static_cast<VxTexture *>(object)->raster;
    VxPayloadReader in(stream, VxUInt32(length));
    if (length != 4 || raster == nullptr) {
        return in.Finish() ? stream : nullptr;
    }
    uint32_t value = 0;
    if (!in.UInt32s(&value, 1)) {
        return nullptr;
    }
    _vxSkyRasterExt(raster)->mipKL = uint16_t(value);
    return stream;
}
VxStream *writeMipKL(VxStream *stream, VxInt32, const void *object, VxInt32, VxInt32)
{
    const VxRaster *raster = static_cast<const VxTexture *>(object)->raster;
    const uint32_t value = _vxSkyRasterExt(const_cast<VxRaster *>(raster))->mipKL;
    return VxStreamWrite(stream, &value, 4);
}
VxInt32 mipKLSize(const void *object, VxInt32, VxInt32)
{
    return static_cast<const VxTexture *>(object)->raster != nullptr ? 4 : 0;
}

} // namespace

const VxEngineDriver vxSkyEngineDriver = {_vxSkyDeviceGet, _vxSkyPluginsAttach};

const VxVideoMode *_vxSkyVideoModeTable() { return modeTable; }

VxDevice *_vxSkyDeviceGet() { return &skyDevice; }

VxSkyVideoConfig *_vxSkyGetVideoConfig() { return &vxSkyState.video; }

VxSkyCameraClip *_vxSkyCameraClip(VxCamera *camera)
{
    return reinterpret_cast<VxSkyCameraClip *>(reinterpret_cast<uint8_t *>(camera) +
                                               cameraClipOffset);
}

void _vxSkyResetDefaults()
{
    VxSkyRenderRegisters &r = vxSkyState.regs;
    r = VxSkyRenderRegisters{};
    r.primAttributes = 8;
    r.srcBlend = 2;
    r.dstBlend = 3;
    r.cullMode = 1;
    r.dither = 1;
    r.fogEndFlag = 1;
    r.maxMipLevels = 7;
    r.defaultMipKL = 0x0FC0;
    r.clipScreen = 0;
    r.clipGuardBand = 1;
    vxSkyState.zDepth = 16;
    vxSkyState.selectedMode = 88;
    vxSkyState.drawWidthSetting = 0;
    vxSkyState.defaultCameraFormat = 0x500;
}

VxBool _vxSkyPluginsAttach()
{
    _vxSkyResetDefaults();
    vxSkyRasterExtOffset = VxRasterRegisterPlugin(sizeof(VxSkyRasterExt), kPluginId,
                                                  rasterExtConstruct, noop, rasterExtCopy);
    cameraClipOffset = VxCameraRegisterPlugin(sizeof(VxSkyCameraClip), kPluginId,
                                              cameraClipConstruct, noop, cameraClipCopy);
    const VxInt32 textureExt = VxTextureRegisterPlugin(0, kTexturePluginId, noop, noop, nullptr);
    const VxInt32 textureStream =
        VxTextureRegisterPluginStream(kTexturePluginId, readMipKL, writeMipKL, mipKLSize);
    return vxSkyRasterExtOffset >= 0 && cameraClipOffset >= 0 && textureExt >= 0 &&
           textureStream >= 0;
}

VxBool _vxSkyCheckVideoConfig()
{
    VxSkyVideoConfig &v = vxSkyState.video;
    if (v.standard == 0) {
        switch (v.displayMode.height) {
        case 224:
        case 448:
            v.standard = 2;
            break;
        case 256:
        case 512:
            v.standard = 3;
            break;
        case 480:
            v.standard = 0x50;
            break;
        default:
            return 0;
        }
    }
    if (v.doubleBuffered && (v.drawBuffers != 2 || v.displayBuffers != 2)) {
        return 0;
    }
    if (v.drawBuffers < 1 || v.drawBuffers > 2 || v.displayBuffers < 1 || v.displayBuffers > 2) {
        return 0;
    }
    for (VxVideoMode *mode : {&v.displayMode, &v.drawMode}) {
        if (mode->depth != 16 && mode->depth != 32) {
            return 0;
        }
        const int32_t want = mode->depth == 16 ? 0x100 : 0x500;
        if (mode->format == 0) {
            mode->format = want;
        }
        if (mode->format != want) {
            return 0;
        }
    }
    if (v.doubleBuffered &&
        (v.displayMode.width < v.drawMode.width || v.displayMode.height < v.drawMode.height)) {
        return 0;
    }
    const uint32_t display = bufferPages(v.displayMode.width, v.displayMode.height,
                                         v.displayMode.depth) * 8192;
    const uint32_t draw = bufferPages(v.drawMode.width, v.drawMode.height, v.drawMode.depth) * 8192;
    const uint32_t z = bufferPages(v.displayMode.width, v.displayMode.height,
                                   int32_t(vxSkyState.zDepth == 16 ? 16 : 32)) * 8192;
    const uint32_t bytes = v.doubleBuffered ? z + display * v.drawBuffers
                                            : display * v.displayBuffers + draw * v.drawBuffers + z;
    return bytes <= 4u * 1024 * 1024;
}

VxBool _vxSkyDeviceSystem(VxInt32 request, void *out, void *in, VxInt32 number)
{
    (void)in;
    VxSkyState &s = vxSkyState;
    switch (request) {
    case vxDEVICEOPEN:
        return deviceOpen();
    case vxDEVICECLOSE:
        return 1;
    case vxDEVICESTART:
        return deviceStart();
    case vxDEVICESTOP:
        return deviceStop();
    case vxDEVICEREGISTER:
        *static_cast<VxDevice *>(out) = skyDevice;
        return 1;
    case vxDEVICEGETNUMMODES:
        *static_cast<VxInt32 *>(out) = vxSKYNUMVIDEOMODES;
        return 1;
    case vxDEVICEGETMODEINFO:
        if (number < -1 || number >= vxSKYNUMVIDEOMODES) {
            return 0;
        }
        *static_cast<VxVideoMode *>(out) = number == -1 ? s.video.displayMode : modeTable[number];
        return 1;
    case vxDEVICEUSEMODE:
        if (s.started || number < -1 || number >= vxSKYNUMVIDEOMODES) {
            return 0;
        }
        s.selectedMode = number;
        s.defaultCameraFormat =
            (number == -1 ? s.video.displayMode.depth : modeTable[number].depth) == 32 ? 0x500
                                                                                       : 0x100;
        return 1;
    case vxDEVICEREQUEST8:
    case vxDEVICEREQUEST9:
        return 1;
    case vxDEVICEGETMODE:
        *static_cast<VxInt32 *>(out) = s.selectedMode;
        return 1;
    case vxDEVICESTANDARD:
        return fillStandardFunctions(static_cast<VxStandardFunction *>(out), number);
    case vxDEVICEGETTEXMEMSIZE:
        if (s.started) {
            *static_cast<VxInt32 *>(out) = VxInt32((0x100000 - s.wordsTaken) * 4);
        }
        return s.started ? 1 : 0;
    case vxDEVICEFINALIZESTART: {
        _vxSkyIm2DOpen();
        const VxBool ok = _vxSkyCreateFrameBufferRasters() && _vxSkyBlitOpen();
        if (!ok) {
            _vxSkyIm2DUndo();
        }
        return ok;
    }
    case vxDEVICEINITIATESTOP:
        _vxSkyIm2DClose();
        _vxSkyBlitClose();
        _vxSkyDestroyFrameBufferRasters();
        return 1;
    case vxDEVICEGETMAXTEXTURESIZE:
        *static_cast<VxInt32 *>(out) = 1024;
        return 1;
    default:
        return 0;
    }
}

VxBool VxSkySetDrawWidth(uint32_t width)
{
    if (vxSkyState.started ||
        (width != 256 && width != 320 && width != 384 && width != 512 && width != 640)) {
        return 0;
    }
    vxSkyState.drawWidthSetting = width;
    return 1;
}

VxBool VxSkySetZBufferDepth(VxBool deep)
{
    if (vxSkyState.started) {
        return 0;
    }
    vxSkyState.zDepth = deep ? 32 : 16;
    ourGlobals.device.nearScreenZ = deep ? 16777215.0f : 65535.0f;
    return 1;
}

VxBool VxSkyDMAShutdown()
{
    if (vxSkyState.shutdown) {
        return 0;
    }
    _vxSkyDMAStop();
    vxSkyState.shutdown = true;
    return 1;
}

VxBool VxSkyDMARestart()
{
    VxSkyState &s = vxSkyState;
    if (!s.shutdown) {
        return 0;
    }
    sceGsSyncV(0);
    resetGraph();
    s.frameCounter++;
    const int b = int(s.frameCounter & 1);
    sceGsPutDispEnv(&vxSkyDisplay.dispEven[b]);
    sceGsPutDrawEnv(b ? &vxSkyDisplay.draw1.giftag : &vxSkyDisplay.draw0.giftag);
    sendClearPacket();
    WriteHwReg(D_STAT, 6);
    _vxSkySendInitialRegisters();
    const VxBool ok = _vxSkyDMAInstallHandlers();
    s.shutdown = !ok;
    return ok;
}
