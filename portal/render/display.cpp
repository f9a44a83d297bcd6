/*
 * Sets up the GS for double-buffered drawing and keeps, for each of two frame buffers, the
 * register values that show it and the GIF packets that make it the drawing target. InitGraphics
 * must come first: it allocates the VRAM and fills the record the other functions read.
 * SwapBuffers then sends the prepared values and flips gDisplayed, from which the front and back
 * queries answer. The setters change globals that reach the GS with a later PutDisplayEnv or
 * PutDrawEnv.
 */
#include "display.h"

#include <initializer_list>

#include "ps2/addr.h"
#include "ps2/dma_lib.h"
#include "ps2/gs_regs.h"
#include "ps2/hw.h"
#include "ps2/kernel.h"
#include "vram.h"

void ClearScreen(uint8_t r, uint8_t g, uint8_t b, uint8_t a);

namespace {

namespace gs = ps2::gs;

DisplayBuffers gBuffers;
int gWidth = 0, gHeight = 0;
int gZTest = SCE_GS_ZGEQUAL;
int gFilter = 1;
uint32_t gOffX = 0, gOffY = 0;
int gDisplayed = 1;
uint8_t gClear[3] = {0, 0, 0};

// The uncached alias sends CPU writes straight to memory, where DMA reads the packets, so later
// changes need no cache flush.
DisplayBuffers& Record() { return *UNCACHED(&gBuffers); }

// Frame and Z base fields count pages of 32 blocks: a 640 x 448 32-bit buffer is 10 x 14 pages or
// 4480 blocks, so one starting at block 4480 is at page 140. A start inside a page would be
// rounded down.
uint32_t Page(uint32_t blocks) { return blocks / 32; }

void SetDisplayEnvs() {
    DisplayBuffers& d = Record();
    for (int k = 0; k < 2; ++k) {
        sceGsDispEnv def;
        sceGsSetDefDispEnv(&def, short(d.psm), short(d.width), short(d.height), 0, 0);
        const uint64_t dispfb = gs::dispfb::FBP.Set(def.dispfb, Page(d.frameBuffer[k]));
        DisplayEnv& e = d.disp[k];
        e.smode2 = def.smode2;
        e.bgcolor = def.bgcolor;
        e.dispfb1 = dispfb;
        e.display1 = def.display;
        // Circuit 2 reads from one line lower, so its height below is one less to end on the same
        // last line.
        e.dispfb2 = gs::dispfb::DBY.Set(dispfb, 1);
        uint64_t display2 = gs::display::DH.Set(def.display, gs::display::DH.Get(def.display) - 1);
        e.display2 = gs::display::DX.Set(display2, gs::display::DX.Get(def.display) + 2);
        e.pmode = gs::pmode::EN2.Set(gs::pmode::EN1.Set(gs::pmode::ALP.Set(def.pmode, 0x80), 1), 1);
    }
}

void SetDrawEnvs() {
    DisplayBuffers& d = Record();
    for (int k = 0; k < 2; ++k) {
        DrawPacket1& p1 = d.draw1[k];
        DrawPacket2& p2 = d.draw2[k];
        sceGsSetDefDrawEnv(&p1.env, short(d.psm), short(d.width), short(d.height), short(gZTest),
                           short(d.zpsm));
        sceGsSetDefDrawEnv2(&p2.env, short(d.psm), short(d.width), short(d.height), short(gZTest),
                            short(d.zpsm));
        // ZBUF takes the low four bits of the depth format. Test mode 0 also masks depth writes.
        const uint64_t zbuf = gs::Zbuf(Page(d.zBuffer), d.zpsm & 0xF, gZTest == 0 ? 1 : 0);
        for (sceGsDrawEnv1* env : {&p1.env, &p2.env}) {
            env->frame.data = gs::frame::FBP.Set(env->frame.data, Page(d.frameBuffer[k]));
            env->zbuf.data = zbuf;
        }
        // Eight environment writes and six for the clear; PutDrawEnv lowers the count to 8 to
        // leave the clear out.
        p1.tag = sceGifTag{gs::GifTag(14, true, gs::kGifPacked, 1), gs::kGifAd};
        p2.tag = sceGifTag{gs::GifTag(8, true, gs::kGifPacked, 1), gs::kGifAd};
        sceGsSetDefClear(&p1.clear, short(gZTest), short(2048 - d.width / 2), short(2048 - d.height / 2),
                         short(d.width), short(d.height), gClear[0], gClear[1], gClear[2], 0, 0);
    }
}

}  // namespace

void InitGraphics(int width, int height) {
    gWidth = width;
    gHeight = height;
    gZTest = SCE_GS_ZGEQUAL;
    gFilter = 1;
    // Centres the screen in the 4096 x 4096 drawing space, in sixteenths of a pixel: a width of
    // 640 gives 1728 * 16 = 27648.
    gOffX = uint32_t((4096 - width) / 2) * 16;
    gOffY = uint32_t((4096 - height) / 2) * 16;
    sceGsResetGraph(SCE_GS_INIT_RESET, SCE_GS_INTERLACE, SCE_GS_NTSC, SCE_GS_FIELD);
    DisplayBuffers& d = Record();
    d.width = uint16_t(width);
    d.height = uint16_t(height);
    d.psm = SCE_GS_PSMCT32;
    d.zpsm = SCE_GS_PSMZ24;
    d.frameBuffer[0] = VramAlloc(width, height, kVram32Bit).tbp;
    d.frameBuffer[1] = VramAlloc(width, height, kVram32Bit).tbp;
    d.zBuffer = VramAlloc(width, height, kVram24Bit).tbp;
    SetDisplayEnvs();
    SetDrawEnvs();
    FlushCache(0);
    sceGsResetPath();
    sceDmaReset(1);
    ClearScreen(20, 20, 20, 20);
    while (sceGsSyncV(0) != 1) {}
    gDisplayed = 1;
}

int GetScreenWidth() { return gWidth; }
int GetScreenHeight() { return gHeight; }
uint32_t DrawOffsetX() { return gOffX; }
uint32_t DrawOffsetY() { return gOffY; }

void PutDisplayEnv(int k, int filter) {
    DisplayEnv& e = Record().disp[k & 1];
    // Filter 0 turns circuit 1 off and leaves circuit 2 to show the picture alone.
    e.pmode = gs::pmode::EN2.Set(gs::pmode::EN1.Set(e.pmode, filter ? 1 : 0), 1);
    WriteHwReg64(gs::priv::PMODE, e.pmode);
    WriteHwReg64(gs::priv::SMODE2, e.smode2);
    WriteHwReg64(gs::priv::DISPFB2, e.dispfb2);
    WriteHwReg64(gs::priv::DISPLAY2, e.display2);
    WriteHwReg64(gs::priv::BGCOLOR, e.bgcolor);
    WriteHwReg64(gs::priv::DISPLAY1, e.display1);
    WriteHwReg64(gs::priv::DISPFB1, e.dispfb1);
}

void PutDrawEnv(int k, bool clear) {
    DisplayBuffers& d = Record();
    for (DrawPacket1& p : d.draw1) p.tag.tag = gs::giftag::NLOOP.Set(p.tag.tag, clear ? 14 : 8);
    sceGsPutDrawEnv(&d.draw2[k & 1].tag);
    sceGsPutDrawEnv(&d.draw1[k & 1].tag);
}

void SwapBuffers() {
    // With gDisplayed 1, buffer 0 is shown first, then buffer 1, now hidden, is cleared and drawn
    // into. The index flips last because both calls need its old value.
    PutDisplayEnv(1 - gDisplayed, gFilter);
    sceGsSyncPath(0, 0);
    PutDrawEnv(gDisplayed, true);
    sceGsSyncPath(0, 0);
    gDisplayed = 1 - gDisplayed;
}

void BlankScreen() { ClearScreen(0, 0, 0, 0); }

uint32_t GetFrontBufferTbp() { return Record().frameBuffer[gDisplayed]; }
uint32_t GetBackBufferTbp() { return Record().frameBuffer[1 - gDisplayed]; }
uint32_t GetZBufferTbp() { return Record().zBuffer; }
int GetFrontBufferIndex() { return gDisplayed; }
int GetBackBufferIndex() { return 1 - gDisplayed; }
void SetFlickerFilter(int on) { gFilter = on; }

int SetZTestMode(int mode) {
    const int old = gZTest;
    gZTest = mode;
    SetDrawEnvs();
    return old;
}

void SetClearColor(uint8_t r, uint8_t g, uint8_t b) {
    gClear[0] = r;
    gClear[1] = g;
    gClear[2] = b;
    SetDrawEnvs();
}

const DisplayBuffers& Displays() { return gBuffers; }
