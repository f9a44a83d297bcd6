/*
 * Drives the device side of a PlayStation 2 renderer: it builds the table of video modes, lays out
 * GS memory, starts, pauses and restarts the GS and its DMA, and gives the engine its table of
 * driver functions. The engine enters through _vxSkyDeviceSystem, whose requests share vxSkyState
 * and vxSkyDisplay. _vxSkyPluginsAttach must run before raster or camera extension data is
 * reached; a mode is then chosen, _vxSkyDeviceStart brings up the hardware and
 * _vxSkyDeviceFinaliseStart adds the 2D, blit and matrix parts. Settings that shape GS memory are
 * refused while the device is started, because buffer addresses and the texture area are fixed at
 * start.
 */
#include "skydevice.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "plcore/vxengine.h"
#include "plcore/vxerror.h"
#include "plcore/vxmatrix.h"
#include "plcore/vxmemory.h"
#include "plcore/vxpayload.h"
#include "plcore/vxstream.h"
#include "ps2/addr.h"
#include "base/align.h"
#include "ps2/dmac.h"
#include "ps2/vif.h"
#include "ps2/gs_regs.h"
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
// Stays -1 until _vxSkyPluginsAttach registers the extension, and a negative value after that
// means the registration failed.
int32_t vxSkyRasterExtOffset = -1;

void _vxSkyResetDefaults();

namespace {

constexpr uint32_t kPluginId = 0x40C;
constexpr uint32_t kTexturePluginId = 0x110;

int32_t cameraClipOffset = -1;

// The template that vxDEVICEREGISTER copies out. Its 65535 is the near depth of the 16-bit z
// buffer that _vxSkyResetDefaults selects; depth tests here are GEQUAL, so nearer pixels have the
// larger z and 0 is the far end.
VxDevice skyDevice = {
    1.0f,
    _vxSkyDeviceSystem,
    65535.0f,
    0.0f,
    _vxSkySetRenderState,
    _vxSkyGetRenderState,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

VxVideoMode modeTable[vxSKYNUMVIDEOMODES];

// Mode numbers are positions in this table, so the order of the add calls is part of the
// interface. Each group adds 22 modes and the last group one more, 89 in all, which modeTable must
// have room for. The last one, number 88, is 640 x 224 at 32 bits, 60 Hz, flags 0x5;
// _vxSkyDeviceOpen and _vxSkyResetDefaults name it by that number.
void buildModeTable()
{
    static const int widths[5] = {256, 320, 384, 512, 640};
    int i = 0;
    for (int group = 0; group < 4; group++) {
        // Groups 0 to 3 are 50 Hz at 16 bits, 50 Hz at 32 bits, 60 Hz at 16 bits and 60 Hz at 32
        // bits.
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
        // Flag 0x100 marks a field-rendered mode: _vxSkyDeviceStart halves the draw height and
        // uses single buffers with the copy chains.
        add(512, 2 * h, 0x101);
        add(640, 2 * h, 0x101);
        for (int w : widths) {
            add(w, 2 * h, 0x3);
        }
        // These differ from the five before them by flag 0x200, which together with 0x002 makes
        // _vxSkyDeviceStart blend both read circuits.
        for (int w : widths) {
            add(w, 2 * h, 0x203);
        }
        for (int w : widths) {
            // This extra entry goes in just before the last one, so it is number 87 and pushes the
            // 640 x 224 mode to 88.
            if (group == 3 && w == 640) {
                add(640, 480, 0x1); // the progressive 480-line mode
            }
            add(w, h, 0x5);
        }
    }
}

// Fills the table during static initialisation, so it is ready before the engine's first mode
// query and before _vxSkyDeviceOpen reads entry 88.
struct ModeTableInit {
    ModeTableInit() { buildModeTable(); }
} modeTableInit;

// GS pages (2048 words) of a w x h buffer of the given depth.
uint32_t bufferPages(int32_t w, int32_t h, int32_t depth)
{
    // Sizes are rounded up to whole pages, which are 64 x 32 pixels at 32 bits and 64 x 64 at 16
    // bits. A 640 x 224 buffer takes 640 * 224 / 2048 = 70 pages at 32 bits; at 16 bits the height
    // goes up to 256 and the result is 640 * 256 / 2 / 2048 = 40.
    const uint32_t width = AlignUp(uint32_t(w), 64);
    if (depth == 16) {
        return width * AlignUp(uint32_t(h), 64) / 2 / 2048;
    }
    return width * AlignUp(uint32_t(h), 32) / 2048;
}

// The clear of all GS memory, sent on the GIF channel.
alignas(16) uint64_t clearPacket[13][2];

// Must run before the first sendClearPacket. _vxSkyDeviceStart does so, and VxSkyDMARestart relies
// on the packet still being there.
void buildClearPacket()
{
    using namespace ps2::gs;
    using namespace ps2::gs::reg;
    // One tag followed by 12 register writes gives the 13 quadwords that sendClearPacket
    // transfers. The drawing state comes before PRIM, and the second XYZ2 write is the one that
    // draws the sprite. Its corner 0x3FFF is 1023 15/16 in the GS's 12.4 coordinates, and z writes
    // are masked so that only the colour write touches memory.
    clearPacket[0][0] = GifTag(1, true, kGifPacked, 12);
    clearPacket[0][1] = GifRegs({kGifAd, kGifAd, kGifAd, kGifAd, kGifAd, kGifAd, kGifAd, kGifAd,
                                 kGifAd, kGifAd, kGifAd, kGifAd});
    // A sprite over 1024 x 1024 pixels of 32 bits at page 0: all 4 MB.
    const uint64_t regs[12][2] = {
        {0, ALPHA_1},
        {Frame(0, 1024 / 64, SCE_GS_PSMCT32), FRAME_1},
        {1, PRMODECONT},
        {Scissor(0, 1023, 0, 1023), SCISSOR_1},
        {Test(0, 0, 0, 0, 0, 0, 1, SCE_GS_ZALWAYS), TEST_1},
        {0, XYOFFSET_1},
        {Zbuf(0x100, SCE_GS_PSMZ16S, 1), ZBUF_1},
        {Prim(kPrimSprite), PRIM},
        {0, RGBAQ},
        {Xyz(0, 0, 0), XYZ2},
        {0, RGBAQ},
        {Xyz(0x3FFF, 0x3FFF, 0), XYZ2},
    };
    for (int i = 0; i < 12; i++) {
        clearPacket[i + 1][0] = regs[i][0];
        clearPacket[i + 1][1] = regs[i][1];
    }
    // The DMA controller reads main memory and not the data cache, so the packet has to be written
    // back first. The end address is that of the last byte, hence the - 1.
    SyncDCache(clearPacket, reinterpret_cast<uint8_t *>(clearPacket) + sizeof(clearPacket) - 1);
}

// Sends the clear without interrupts or queues and waits for it to finish. It leaves its own
// FRAME_1, SCISSOR_1, TEST_1 and ZBUF_1 in the GS, so drawing registers have to be set again
// before normal drawing.
void sendClearPacket()
{
    // Address and count go in first, since the write to CHCR starts the transfer.
    WriteHwReg(D2_CHCR + D_MADR_OFF, ToAddr(clearPacket));
    WriteHwReg(D2_CHCR + D_QWC_OFF, 13);
    WriteHwReg(D2_CHCR, vxSKYCHCRNORMALFROMMEMORY);
    WaitGsPathsIdle();
}

// The VU data start chain (registers of the drawing defaults) and the
// spacer chain after it.
alignas(128) uint32_t startChainWords[16][4];

void sendStartChain()
{
    // The table holds two chains: rows 0 to 7 are the start chain and rows 8 to 11 the spacer
    // chain. Clearing all 16 rows leaves the unused tail as zeros.
    std::memset(startChainWords, 0, sizeof(startChainWords));
    using namespace ps2::gs;
    // Alpha test GEQUAL 0x40 keeping the colour of failing pixels, depth
    // test GEQUAL; TA1 0x80; blend (Cs - Cd) * As + Cd.
    constexpr uint64_t test = Test(1, kAtstGequal, 0x40, kAfailFbOnly, 0, 0, 1, SCE_GS_ZGEQUAL);
    constexpr uint64_t texa = Texa(0, 0, 0x80), alpha = Alpha(0, 1, 0, 1);
    constexpr uint64_t tag3 = GifTag(3, true, kGifPacked, 1), tag1 = GifTag(1, true, kGifPacked, 1);
    static_assert(test == 0x5140B && texa == 0x8000000000ull && alpha == 0x44);
    using namespace ps2::dma;
    using namespace ps2::vif;
    // The upper two words of each DMA tag carry VIF codes, so the channel has to be started with
    // tag transfer on. STMASK sits in the last word of the first tag and takes the first word of
    // the next row, 0, as its mask. DIRECT is also put in a last word, because its data must begin
    // on a quadword boundary; its count of 4 is the GIF tag and three registers.
    const uint32_t c[][4] = {
        {TagHead(kCnt, 1), 0, Stcycl(4, 4), Code(kStmask)},
        {0, Code(kStmod), 0, 0},
        {TagHead(kCnt, 4), 0, 0, Code(kDirect, 0, 4)},
        {uint32_t(tag3), uint32_t(tag3 >> 32), uint32_t(kGifAd), 0},
        {uint32_t(test), uint32_t(test >> 32), reg::TEST_1, 0},
        {uint32_t(texa), uint32_t(texa >> 32), reg::TEXA, 0},
        {uint32_t(alpha), uint32_t(alpha >> 32), reg::ALPHA_1, 0},
        {TagHead(kEnd, 0), 0, 0, 0},
    };
    std::memcpy(startChainWords, c, sizeof(c));
    // A single write to the NOP register, framed like the start chain: DIRECT's 2 quadwords are
    // the GIF tag and that write.
    const uint32_t s[][4] = {
        {TagHead(kCnt, 2), 0, 0, Code(kDirect, 0, 2)},
        {uint32_t(tag1), uint32_t(tag1 >> 32), uint32_t(kGifAd), 0},
        {0, 0, reg::NOP, 0},
        {TagHead(kEnd, 0), 0, 0, 0},
    };
    std::memcpy(startChainWords[8], s, sizeof(s));
    SyncDCache(startChainWords,
               reinterpret_cast<uint8_t *>(startChainWords) + sizeof(startChainWords) - 1);
    // The channel starts at row 0 and stops at the end tag in row 7, so the spacer chain is stored
    // here but not sent.
    WriteHwReg(D1_CHCR + D_TADR_OFF, ToAddr(startChainWords));
    WriteHwReg(D1_CHCR + D_QWC_OFF, 0);
    WriteHwReg(D1_CHCR, vxSKYCHCRCHAINTAGS);
    WaitGsPathsIdle();
}

// The per-field copy chains of field-rendered modes. The camera draws up
// to the display's lines into the draw buffer (the room up to the z buffer);
// the display buffer holds the draw mode's lines, each shown on two lines of
// the picture. After a flip the chain copies the field's own lines of the
// drawn picture into the display buffer: every other line, from the first
// (even field) or the second (odd field), each sampled at its centre.
alignas(128) uint64_t fieldChains[4][20][2];

uint32_t roundUnsigned(float v) { return uint32_t(v + 0.5f); }

// Needs the finished display and draw environments, because it copies buffer addresses, formats
// and the registers to restore out of them. It builds one chain for each field and buffer, at
// index field * 2 + b, and stores the hardware address in vxSkyDisplay.fieldChain.
void _vxSkyBuildFieldChains()
{
    using namespace ps2::gs;
    using namespace ps2::gs::reg;
    VxSkyVideoConfig &v = vxSkyState.video;
    const uint32_t dw = uint32_t(v.drawMode.width), dh = uint32_t(v.drawMode.height);
    const uint32_t sw = uint32_t(v.displayMode.width), sh = uint32_t(v.displayMode.height);
    // Half a texel of the draw width in 1/16 units, scaled by draw to display width: equal widths
    // give 8, while 512 over 640 gives 6.4 and so 6.
    const uint32_t a = roundUnsigned(8.0f * float(dw) / float(sw));
    for (int field = 0; field < 2; field++) {
        for (int b = 0; b < 2; b++) {
            // Modes with flag 0x002 use the even environment for both fields, and below they also
            // get the same starting line.
            const sceGsDispEnv &env = (field == 1 && !(v.displayMode.flags & 0x002))
                                          ? vxSkyDisplay.dispOdd[b]
                                          : vxSkyDisplay.dispEven[b];
            const VxSkyDisplayBuffers::DrawPacket &draw =
                b ? vxSkyDisplay.draw1 : vxSkyDisplay.draw0;
            // In 1/16 texel: half a line down to the first line's centre,
            // one line more for the odd field.
            const uint32_t t0 = (field == 0 || (v.displayMode.flags & 0x002)) ? 8 : 24;
            // The copy runs from the draw buffer to the display buffer, so the target address and
            // format come from the display environment and the source ones from the draw packet.
            const uint32_t fbp = uint32_t(dispfb::FBP.Get(env.dispfb));
            const uint32_t dispPsm = uint32_t(dispfb::PSM.Get(env.dispfb));
            const uint64_t drawFrame = draw.ctx1.frame.data;
            const uint32_t drawFbp = uint32_t(frame::FBP.Get(drawFrame));
            const uint32_t drawPsm = uint32_t(frame::PSM.Get(drawFrame));
            // The draw buffer as a 1024 x 1024 decal texture.
            const uint64_t tex0 = Tex0(drawFbp * 32, dw / 64, drawPsm, 10, 10, 0, kTfxDecal);
            // The z buffer keeps its address and format but has writes masked, so the copy leaves
            // the depth values alone.
            const uint64_t zbuf = Zbuf(uint32_t(zbuf::ZBP.Get(draw.ctx1.zbuf.data)),
                                       uint32_t(zbuf::PSM.Get(draw.ctx1.zbuf.data)), 1);
            // The texture is 1024 texels wide and high, and 1024 * 16 = 16384 turns 1/16 texels
            // into the 0 to 1 range of ST. Down the sprite, 16 * sh of texture is spread over dh
            // lines. With sh = 448 and dh = 224 each line steps two texels: 0.5, 2.5, 4.5 for the
            // even field and 1.5, 3.5, 5.5 for the odd. The last four writes put back the draw
            // buffer's registers, so that drawing can go on after the copy.
            const uint64_t regs[18][2] = {
                {Frame(fbp, dw / 64, dispPsm), FRAME_1},
                {0, XYOFFSET_1},
                {0x7FFF00007FFF0000ull, SCISSOR_1}, // no clipping
                {Test(0, 0, 0, 0, 0, 0, 1, SCE_GS_ZALWAYS), TEST_1},
                {zbuf, ZBUF_1},
                {v.drawMode.depth < 24 ? 1u : 0u, DTHE},
                {tex0, TEX0_1},
                {Tex1(1, 0, 1, 1, 0, 0, 0), TEX1_1}, // bilinear, LCM 1
                {Prim(kPrimSprite, kPrimTme), PRIM},
                {Rgbaq(0, 0, 0, 0, 1.0f), RGBAQ},
                {St(float(a) / 16384.0f, float(t0) / 16384.0f), ST},
                {0, XYZ2},
                {St(float(a + 16 * dw) / 16384.0f, float(t0 + 16 * sh) / 16384.0f), ST},
                {Xyz(16 * sw, 16 * dh, 0), XYZ2},
                {draw.ctx1.xyoffset.data, XYOFFSET_1},
                {drawFrame, FRAME_1},
                {draw.ctx1.zbuf.data, ZBUF_1},
                {draw.ctx1.test.data, TEST_1},
            };
            auto &chain = fieldChains[field * 2 + b];
            // The end tag counts 19 quadwords, the GIF tag and 18 register writes, and with the
            // tag itself they fill the 20 rows.
            chain[0][0] = ps2::dma::TagHead(ps2::dma::kEnd, 19);
            chain[0][1] = 0;
            chain[1][0] = GifTag(18, true, kGifPacked, 1);
            chain[1][1] = kGifAd;
            for (int i = 0; i < 18; i++) {
                chain[i + 2][0] = regs[i][0];
                chain[i + 2][1] = regs[i][1];
            }
            SyncDCache(chain, reinterpret_cast<uint8_t *>(chain) + sizeof(chain) - 1);
            vxSkyDisplay.fieldChain[field * 2 + b] = ToAddr(chain);
        }
    }
}

// Uses the values that _vxSkyDeviceStart stored, so VxSkyDMARestart brings back the same video
// output without working out the mode again.
void resetGraph()
{
    sceGsResetGraph(0, vxSkyState.resetInter, vxSkyState.resetStandard, vxSkyState.resetFfmode);
}

// Each step depends on the ones before: mode and checks, GS reset, clear, environments, memory
// layout, first display, then DMA and texture cache. A configuration that fails the check returns
// 0 before the GS reset. started becomes true only at the end, so a failed start still lets the
// mode be changed.
VxBool _vxSkyDeviceStart()
{
    VxSkyState &s = vxSkyState;
    VxSkyVideoConfig &v = s.video;
    buildClearPacket();
    _vxSkyResetGraphicsPath();
    sceGsSyncV(0);

    // A selected mode of -1 keeps whatever the caller put into the structure from
    // _vxSkyGetVideoConfig; any other number overwrites it from the table.
    if (s.selectedMode != -1) {
        v.displayMode = modeTable[s.selectedMode];
        v.drawMode = v.displayMode;
        // A 640 x 448 field-rendered mode gets a draw mode of 640 x 224. A width set through
        // VxSkySetDrawWidth replaces the 640; with no such setting the mode's width is stored as
        // the setting.
        if (v.drawMode.flags & 0x100) {
            v.drawMode.height /= 2;
            v.drawBuffers = v.displayBuffers = 1;
            if (s.drawWidthSetting != 0) {
                v.drawMode.width = int32_t(s.drawWidthSetting);
            } else {
                s.drawWidthSetting = uint32_t(v.drawMode.width);
            }
            v.doubleBuffered = 0;
        } else {
            v.doubleBuffered = 1;
            v.drawBuffers = v.displayBuffers = 2;
        }
        // Zero asks _vxSkyCheckVideoConfig to derive the standard from the display height.
        v.standard = 0;
    }
    if (!_vxSkyCheckVideoConfig()) {
        return 0;
    }

    const uint32_t flags = v.displayMode.flags;
    // The order of the tests decides. The default mode has flags 0x5 and takes the interlaced
    // FRAME branch; 0x3 gives interlaced FIELD, 0x101 reaches the draw mode test, and a plain 0x1
    // ends up non-interlaced.
    if (v.standard == 0x50) {
        s.resetInter = SCE_GS_NOINTERLACE, s.resetStandard = 0x50, s.resetFfmode = SCE_GS_FRAME;
    } else if (flags & 0x004) {
        s.resetInter = SCE_GS_INTERLACE, s.resetStandard = v.standard, s.resetFfmode = SCE_GS_FRAME;
    } else if (flags & 0x002) {
        s.resetInter = SCE_GS_INTERLACE, s.resetStandard = v.standard, s.resetFfmode = SCE_GS_FIELD;
    } else if (v.drawMode.flags & 0x100) {
        s.resetInter = SCE_GS_INTERLACE, s.resetStandard = v.standard, s.resetFfmode = SCE_GS_FRAME;
    } else {
        s.resetInter = SCE_GS_NOINTERLACE, s.resetStandard = v.standard,
        s.resetFfmode = SCE_GS_FRAME;
    }
    resetGraph();

    sendClearPacket();
    // Writing a 1 bit to D_STAT clears that channel's interrupt status. Bit 2 belongs to the GIF
    // channel just used, so its completion is not left pending.
    WriteHwReg(D_STAT, 4);

    VxSkyDisplayBuffers &d = vxSkyDisplay;
    std::memset(&d, 0, sizeof(d));
    const short drawPsm = v.drawMode.depth == 16 ? SCE_GS_PSMCT16S : SCE_GS_PSMCT32;
    const short dispPsm = v.displayMode.depth == 16 ? SCE_GS_PSMCT16S : SCE_GS_PSMCT32;
    const short zpsm = s.zDepth == 16 ? SCE_GS_PSMZ16S : SCE_GS_PSMZ24;
    // The sizes are crossed on purpose for field-rendered modes: the display environment takes the
    // draw mode's size and the draw environment the display mode's, since the camera draws the
    // full picture and only half its lines are shown from the display buffer. The GIF tag's 16
    // writes cover ctx1 and ctx2 as one packet.
    for (int b = 0; b < 2; b++) {
        sceGsSetDefDispEnv(&d.dispEven[b], drawPsm, short(v.drawMode.width),
                           short(v.drawMode.height), 0, 0);
        VxSkyDisplayBuffers::DrawPacket &p = b ? d.draw1 : d.draw0;
        sceGsSetDefDrawEnv(&p.ctx1, dispPsm, short(v.displayMode.width),
                           short(v.displayMode.height), SCE_GS_ZGEQUAL, zpsm);
        sceGsSetDefDrawEnv2(&p.ctx2, dispPsm, short(v.displayMode.width),
                            short(v.displayMode.height), SCE_GS_ZGEQUAL, zpsm);
        p.giftag.tag = ps2::gs::GifTag(16, true, ps2::gs::kGifPacked, 1);
        p.giftag.regs = ps2::gs::kGifAd;
    }

    uint32_t zBase;
    const uint32_t displayPages =
        bufferPages(v.displayMode.width, v.displayMode.height, v.displayMode.depth);
    // Buffer 0 of the display starts at page 0 while draw packet 0 draws at page p, and index 1 is
    // the reverse, so one index picks a shown buffer and the other one to draw into. The OR works
    // because the default environments have a base of 0. The default 640 x 224 mode at 32 bits has
    // p = 70 and the z buffer at page 140.
    if (v.doubleBuffered) {
        const uint64_t p = displayPages;
        d.dispEven[1].dispfb |= p;
        d.draw0.ctx1.frame.data |= p;
        d.draw0.ctx2.frame.data |= p;
        zBase = 2 * displayPages;
    } else {
        const uint32_t drawPages =
            bufferPages(v.drawMode.width, v.drawMode.height, v.drawMode.depth);
        // With single buffers the display buffer comes first, then the larger draw buffer, then z.
        // For 640 x 448 at 32 bits with a 640 x 224 draw mode that is pages 0, 70 and 210.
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
        p.ctx1.zbuf.data = ps2::gs::zbuf::ZBP.Set(p.ctx1.zbuf.data, zBase);
        p.ctx2.zbuf.data = ps2::gs::zbuf::ZBP.Set(p.ctx2.zbuf.data, zBase);
    }
    // The deep z buffer holds 24-bit values but takes 32 bits a pixel, so it is sized as 32.
    const uint32_t zPages =
        bufferPages(v.displayMode.width, v.displayMode.height, int32_t(s.zDepth == 16 ? 16 : 32));
    // The buffers fill the bottom of GS memory without gaps, and the rest goes to the texture
    // cache. In the default mode 140 + 40 pages make 368640 words, which leaves 679936 of the
    // 0x100000.
    s.wordsTaken = (zBase + zPages) * 2048;

    // Both read circuits show the same buffer one line apart and are mixed about half and half,
    // which softens flicker between fields. The unshifted values are kept for circuit 1 and the
    // environment itself, for circuit 2, starts a line lower. It is made one line shorter so that
    // it does not read past the buffer's end.
    if ((flags & 0x002) && (flags & 0x200)) {
        using namespace ps2::gs;
        for (int b = 0; b < 2; b++) {
            sceGsDispEnv &e = d.dispEven[b];
            d.circuit1Even[b][0] = e.dispfb;
            d.circuit1Even[b][1] = e.display;
            e.pmode = pmode::EN2.Set(pmode::EN1.Set(pmode::ALP.Set(e.pmode, 0x80), 1), 1);
            e.dispfb = dispfb::DBY.Set(e.dispfb, dispfb::DBY.Get(e.dispfb) | 1);
            e.display -= display::DH.Put(1);
        }
    }

    s.shutdown = false;
    s.revalidateTexture = false;

    sendStartChain();
    d.draw1.ctx1.xyoffset.data = d.draw0.ctx1.xyoffset.data;
    // Alpha test on: GEQUAL 0x40, failing pixels keep their colour only.
    constexpr uint64_t alphaTest =
        ps2::gs::Test(1, ps2::gs::kAtstGequal, 0x40, ps2::gs::kAfailFbOnly, 0, 0, 0, 0);
    static_assert(alphaTest == 0x140B);
    // The depth test fields of alphaTest are 0, so the OR adds the alpha test and leaves the
    // GEQUAL depth test of the default environment in place.
    d.draw0.ctx1.test.data |= alphaTest;
    d.draw1.ctx1.test.data |= alphaTest;
    WriteHwReg(D_STAT, 2);
    // The odd-field copies are made after all changes to the even ones, and before the write-back
    // of the cache that covers the whole structure.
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
    // The arguments are the first free word and the number of words from there to the end of the 4
    // MB. If this fails, the DMA opened just above is closed again.
    if (!_vxSkyTexCacheOpen(s.wordsTaken, 0x100000 - s.wordsTaken)) {
        _vxSkyDMAClose();
        return 0;
    }

    // The shadow registers start from draw packet 0. The half-line bit is taken out of the offset,
    // and the shifts by 4 turn its 12.4 values into whole pixels: 27648 becomes 1728.
    VxSkyRenderRegisters &r = s.regs;
    r.frame1 = d.draw0.ctx1.frame.data;
    r.zbuf1 = d.draw0.ctx1.zbuf.data;
    r.test1 = d.draw0.ctx1.test.data;
    r.xyoffset1 = d.draw0.ctx1.xyoffset.data & ~ps2::gs::kXyOffsetHalfLine;
    r.offsetX = int32_t(ps2::gs::xyoffset::OFX.Get(r.xyoffset1) >> 4) & 0xFFF;
    r.offsetY = int32_t(ps2::gs::xyoffset::OFY.Get(r.xyoffset1) >> 4) & 0xFFF;
    _vxSkySendInitialRegisters();

    vxSkyDMA.interlaceHalfLine = (flags & 0x004) ? 1 : 0;
    if (v.drawMode.flags & 0x100) {
        _vxSkyBuildFieldChains();
    }
    s.started = true;
    return 1;
}

// Runs after a successful _vxSkyDeviceStart. A failure undoes what was opened, the blit part first
// and then the 2D part, and leaves the engine's matrix functions as they were; the view cache is
// reset either way.
VxBool _vxSkyDeviceFinaliseStart()
{
    _vxSkyIm2DOpen();
    bool ok = _vxSkyBlitOpen();
    if (ok && !_vxSkyCreateFrameBufferRasters()) {
        _vxSkyBlitClose();
        ok = false;
    }
    if (ok) {
        VxMatrixSetMultiplyFunction(_vxSkyMatrixMultiply);
        VxV3dSetTransformFunctions(_vxSkyV3dTransformPoints, _vxSkyV3dTransformVectors);
    } else {
        _vxSkyIm2DUndo();
    }
    VxMatrixSetIdentity(&vxSkyState.viewCache.matrix);
    vxSkyState.viewCache.matrix.flags = 0x20003;
    vxSkyState.viewCache.frameStamp = 0xDEADDEAD;
    return ok;
}

// Opening puts back the default mode, so a mode chosen earlier with vxDEVICEUSEMODE has to be
// chosen again.
VxBool _vxSkyDeviceOpen()
{
    _vxSkyBuildFogTables();
    vxSkyState.selectedMode = 88;
    vxSkyState.started = false;
    vxSkyState.defaultCameraFormat = modeTable[88].format;
    return 1;
}

// The second half of stopping: vxDEVICEINITIATESTOP has its own case for the 2D, blit and frame
// buffer raster parts. Once started is false, the mode, draw width and z depth can be changed
// again.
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

VxBool _vxSkyStandardNotSupported(void *, void *, VxInt32) { return 0; }

VxBool _vxSkyStandardNop(void *, void *, VxInt32) { return 1; }

VxBool _vxSkyTextureSetRaster(void *texture, void *raster, VxInt32)
{
    static_cast<VxTexture *>(texture)->raster = static_cast<VxRaster *>(raster);
    return 1;
}

// Every slot first gets a function that returns 0, so an operation without an entry below fails
// cleanly instead of calling a stray pointer. Slots at or past number are dropped, so a shorter
// table from the caller is not overrun.
VxBool fillStandardFunctions(VxStandardFunction *slots, VxInt32 number)
{
    for (VxInt32 i = 0; i < number; i++) {
        slots[i] = _vxSkyStandardNotSupported;
    }
    auto set = [&](VxInt32 slot, VxStandardFunction f) {
        if (slot < number) {
            slots[slot] = f;
        }
    };
    set(vxSTANDARDCAMERABEGINUPDATE, _vxSkyCameraBeginUpdate);
    set(vxSTANDARDRASTERCREATE, _vxSkyRasterCreate);
    set(vxSTANDARDRASTERDESTROY, _vxSkyRasterDestroy);
    set(vxSTANDARDTEXTURESETRASTER, _vxSkyTextureSetRaster);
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
    set(vxSTANDARDHINTRENDERF2B, _vxSkyStandardNop);
    return 1;
}

// Raster extension constructor: a fresh raster has nothing on the GS.
// Raster creation runs before the plugin constructors and fills the
// extension itself.
void *rasterExtConstruct(void *object, VxInt32, VxInt32) { return object; }
void *rasterExtCopy(void *dst, const void *src, VxInt32 offset, VxInt32)
{
    std::memcpy(VxPluginData<VxSkyRasterExt>(dst, offset),
                VxPluginData<VxSkyRasterExt>(src, offset), sizeof(VxSkyRasterExt));
    return dst;
}
void *cameraClipConstruct(void *object, VxInt32 offset, VxInt32)
{
    std::memset(VxPluginData<VxSkyCameraClip>(object, offset), 0, sizeof(VxSkyCameraClip));
    return object;
}
void *cameraClipCopy(void *dst, const void *src, VxInt32 offset, VxInt32)
{
    std::memcpy(VxPluginData<VxSkyCameraClip>(dst, offset),
                VxPluginData<VxSkyCameraClip>(src, offset), sizeof(VxSkyCameraClip));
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
// Needs a texture with a raster. mipKLSize gives a size of 0 for one without, and the 4 bytes
// written here match its other answer.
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

// Valid only after _vxSkyPluginsAttach has registered the camera extension, since the offset is -1
// until then.
VxSkyCameraClip *_vxSkyCameraClip(VxCamera *camera)
{
    return reinterpret_cast<VxSkyCameraClip *>(reinterpret_cast<uint8_t *>(camera) +
                                               cameraClipOffset);
}

// Sets state in memory only and sends nothing to the GS. The z depth of 16 goes with the 65535 in
// skyDevice, and the camera format 0x500 with the 32-bit default mode.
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

// All the registrations are attempted even if one fails, and a single negative result makes the
// whole call return 0. The texture extension has size 0: it adds no data to a texture and exists
// so that the stream functions can be attached to its id.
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

// Completes the configuration as well as checking it: a standard or format of 0 is filled in, and
// these values stay even if a later test returns 0.
VxBool _vxSkyCheckVideoConfig()
{
    VxSkyVideoConfig &v = vxSkyState.video;
    // Heights of the 60 Hz modes give 2, those of the 50 Hz modes 3, and 480 lines give 0x50. A
    // nonzero standard is taken as the caller set it, whatever the height.
    if (v.standard == 0) {
        switch (v.displayMode.height) {
        case 224:
        case 448: v.standard = 2; break;
        case 256:
        case 512: v.standard = 3; break;
        case 480: v.standard = 0x50; break;
        default: return 0;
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
    // A page is 8192 bytes. The default mode needs 2 * 70 pages for colour and 40 for z, 1474560
    // bytes, well inside the 4 MB limit tested at the end.
    const uint32_t display =
        bufferPages(v.displayMode.width, v.displayMode.height, v.displayMode.depth) * 8192;
    const uint32_t draw = bufferPages(v.drawMode.width, v.drawMode.height, v.drawMode.depth) * 8192;
    const uint32_t z = bufferPages(v.displayMode.width, v.displayMode.height,
                                   int32_t(vxSkyState.zDepth == 16 ? 16 : 32)) *
                       8192;
    const uint32_t bytes = v.doubleBuffered ? z + display * v.drawBuffers
                                            : display * v.displayBuffers + draw * v.drawBuffers + z;
    return bytes <= 4u * 1024 * 1024;
}

// Returns 0 for an unknown request or one that is refused. The types behind out and in depend on
// the request, so the caller must pass what the case casts to.
VxBool _vxSkyDeviceSystem(VxInt32 request, void *out, void *in, VxInt32 number)
{
    VxSkyState &s = vxSkyState;
    switch (request) {
    case vxDEVICEOPEN: return _vxSkyDeviceOpen();
    case vxDEVICECLOSE: return 1;
    case vxDEVICESTART: return _vxSkyDeviceStart();
    case vxDEVICESTOP: return deviceStop();
    case vxDEVICEREGISTER:
        *static_cast<VxDevice *>(out) = skyDevice;
        s.memoryFunctions = static_cast<const VxMemoryInterface *>(in);
        return 1;
    case vxDEVICEGETNUMMODES: *static_cast<VxInt32 *>(out) = vxSKYNUMVIDEOMODES; return 1;
    // Number -1 asks for the display mode of the current configuration instead of a table entry.
    case vxDEVICEGETMODEINFO:
        if (number < -1 || number >= vxSKYNUMVIDEOMODES) {
            return 0;
        }
        *static_cast<VxVideoMode *>(out) = number == -1 ? s.video.displayMode : modeTable[number];
        return 1;
    case vxDEVICEUSEMODE:
        // Refused once started, because the buffers are already laid out for the old mode. The new
        // mode takes effect at the next vxDEVICESTART; only the default camera format changes at
        // once.
        if (s.started || number < -1 || number >= vxSKYNUMVIDEOMODES) {
            return 0;
        }
        s.selectedMode = number;
        s.defaultCameraFormat =
            (number == -1 ? s.video.displayMode.depth : modeTable[number].depth) == 32 ? 0x500
                                                                                       : 0x100;
        return 1;
    case vxDEVICEREQUEST8:
    case vxDEVICEREQUEST9: return 1;
    case vxDEVICEGETMODE: *static_cast<VxInt32 *>(out) = s.selectedMode; return 1;
    case vxDEVICESTANDARD:
        return fillStandardFunctions(static_cast<VxStandardFunction *>(out), number);
    case vxDEVICEGETTEXMEMSIZE:
        // The size is in bytes, four for each free word: 679936 words in the default mode are
        // 2719744 bytes. Before the start the layout is not known, so out is left untouched and
        // the result is 0.
        if (s.started) {
            *static_cast<VxInt32 *>(out) = VxInt32((0x100000 - s.wordsTaken) * 4);
        }
        return s.started ? 1 : 0;
    case vxDEVICEFINALIZESTART: return _vxSkyDeviceFinaliseStart();
    case vxDEVICEINITIATESTOP:
        _vxSkyIm2DClose();
        _vxSkyBlitClose();
        _vxSkyDestroyFrameBufferRasters();
        return 1;
    case vxDEVICEGETMAXTEXTURESIZE: *static_cast<VxInt32 *>(out) = 1024; return 1;
    default: return 0;
    }
}

namespace {

// One row times the 3 x 3 part of m, accumulated as the vector unit does:
// x * right, then + y * up, then + z * at (and + pos for a point).
struct Lanes {
    float x, y, z;
};
// Treats v as a row vector, so v.x scales right, v.y scales up and v.z scales at. The order of the
// additions matters, as float sums round differently in another order.
Lanes rowTimes(const VxV3d &v, const VxMatrix &m)
{
    Lanes acc{m.right.x * v.x, m.right.y * v.x, m.right.z * v.x};
    acc = {acc.x + m.up.x * v.y, acc.y + m.up.y * v.y, acc.z + m.up.z * v.y};
    return {acc.x + m.at.x * v.z, acc.y + m.at.y * v.z, acc.z + m.at.z * v.z};
}

} // namespace

// The result applies a first and then b. All products are taken before dst is written, and b->pos
// is read in full before dst->pos changes, so dst may be the same matrix as a or b. The flags of
// dst are not touched.
void _vxSkyMatrixMultiply(VxMatrix *dst, const VxMatrix *a, const VxMatrix *b)
{
    const Lanes r = rowTimes(a->right, *b), u = rowTimes(a->up, *b), t = rowTimes(a->at, *b);
    const Lanes p = rowTimes(a->pos, *b);
    dst->right = {r.x, r.y, r.z};
    dst->up = {u.x, u.y, u.z};
    dst->at = {t.x, t.y, t.z};
    dst->pos = {p.x + b->pos.x, p.y + b->pos.y, p.z + b->pos.z};
}

// Each point is computed in full before it is stored, so out may equal in. A count of 0 or less
// writes nothing.
VxV3d *_vxSkyV3dTransformPoints(VxV3d *out, const VxV3d *in, VxInt32 count, const VxMatrix *matrix)
{
    for (VxInt32 i = 0; i < count; i++) {
        const Lanes p = rowTimes(in[i], *matrix);
        out[i] = {p.x + matrix->pos.x, p.y + matrix->pos.y, p.z + matrix->pos.z};
    }
    return out;
}

// Directions ignore the matrix's position, so moving an object leaves them unchanged. As with
// points, out may equal in.
VxV3d *_vxSkyV3dTransformVectors(VxV3d *out, const VxV3d *in, VxInt32 count, const VxMatrix *matrix)
{
    for (VxInt32 i = 0; i < count; i++) {
        const Lanes p = rowTimes(in[i], *matrix);
        out[i] = {p.x, p.y, p.z};
    }
    return out;
}

// The width is used only by field-rendered modes at the next start. The accepted widths are
// multiples of 64, as the GS counts buffer width in units of 64 pixels.
VxBool VxSkySetDrawWidth(uint32_t width)
{
    if (vxSkyState.started ||
        (width != 256 && width != 320 && width != 384 && width != 512 && width != 640)) {
        return 0;
    }
    vxSkyState.drawWidthSetting = width;
    return 1;
}

// The near depth has to follow the buffer: 65535 is the largest 16-bit value and 16777215 the
// largest 24-bit one. It is written to the engine's global device and not to skyDevice, which
// keeps 65535.
VxBool VxSkySetZBufferDepth(VxBool deep)
{
    if (vxSkyState.started) {
        return 0;
    }
    vxSkyState.zDepth = deep ? 32 : 16;
    ourGlobals.device.nearScreenZ = deep ? 16777215.0f : 65535.0f;
    return 1;
}

// Stops the DMA but leaves the device started, with its layout and settings kept for
// VxSkyDMARestart. A second call without a restart between returns 0.
VxBool VxSkyDMAShutdown()
{
    if (vxSkyState.shutdown) {
        return 0;
    }
    _vxSkyDMAStop();
    vxSkyState.shutdown = true;
    return 1;
}

// Works only after VxSkyDMAShutdown. The graphics reset drops the display setup, so the
// environments are sent again, with the frame counter's lowest bit picking a matching display and
// draw pair.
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
    // Clears the pending status of both channels, 2 for VIF1 and 4 for the GIF, before the
    // interrupt handlers are installed again.
    WriteHwReg(D_STAT, 6);
    // The clear emptied GS memory: every cached texture goes up again.
    _vxSkyTexCacheFlush();
    _vxSkySendInitialRegisters();
    const VxBool ok = _vxSkyDMAInstallHandlers();
    // If the handlers could not be installed, the state remains shut down and the restart can be
    // tried again.
    s.shutdown = !ok;
    return ok;
}
