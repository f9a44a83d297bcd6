// The graphics library on top of the GIF channel and the GS registers.
#include "ps2/gs_lib.h"

#include <algorithm>
#include <bit>

#include "core/parts.h"
#include "gs_priv.h"
#include "ps2/console.h"
#include "ps2/dma_lib.h"
#include "ps2/dmac.h"
#include "ps2/gif.h"
#include "ps2/hw.h"
#include "ps2/kernel.h"
#include "ps2/video.h"
#include "ps2/vif.h"
#include "ps2/vu.h"

namespace ps2::gslib {
namespace {

PrivWriter g_writer = nullptr;

struct Video {
    short inter = SCE_GS_INTERLACE, omode = SCE_GS_NTSC, ffmode = SCE_GS_FIELD;
};
Video g_video;
sceGsVCallback g_vcallback = nullptr;
int g_vhandler = -1;

} // namespace

void ResetLibrary() {
    g_video = Video{};
    g_vcallback = nullptr;
    g_vhandler = -1;
}

namespace {

// GS general registers.
constexpr uint8_t kPrim = 0x00, kRgbaq = 0x01, kXyz2 = 0x05, kTex0_1 = 0x06, kClamp1 = 0x08, kTex1_1 = 0x14,
                  kXyoffset1 = 0x18, kXyoffset2 = 0x19, kPrmodecont = 0x1A, kTexflush = 0x3F, kScissor1 = 0x40,
                  kScissor2 = 0x41, kAlpha1 = 0x42, kDthe = 0x45, kColclamp = 0x46, kTest1 = 0x47, kTest2 = 0x48,
                  kPabe = 0x49, kFba1 = 0x4A, kFrame1 = 0x4C, kFrame2 = 0x4D, kZbuf1 = 0x4E, kZbuf2 = 0x4F,
                  kBitbltbuf = 0x50, kTrxpos = 0x51, kTrxreg = 0x52, kTrxdir = 0x53, kFinish = 0x61, kNop = 0x7F;

constexpr uint64_t GifTagAD(uint32_t nloop, bool eop) {
    return nloop | (eop ? 0x8000ull : 0) | uint64_t(1) << 60;  // PACKED, NREG 1
}
constexpr uint64_t kImageFlg = uint64_t(2) << 58;

sceGsAdReg AD(uint8_t reg, uint64_t v) { return sceGsAdReg{v, reg}; }

uint64_t Test(short ztest) {
    const uint64_t zt = ztest == SCE_GS_ZNOUSE ? SCE_GS_ZALWAYS : uint64_t(ztest & 3);
    return uint64_t(1) << 16 | zt << 17;
}

int BitsPerPixel(int psm) {
    switch (psm) {
    case SCE_GS_PSMCT24: case SCE_GS_PSMZ24: return 24;
    case SCE_GS_PSMCT16: case SCE_GS_PSMCT16S: case SCE_GS_PSMZ16: case SCE_GS_PSMZ16S: return 16;
    case 0x13: return 8;  // PSMT8
    case 0x14: return 4;  // PSMT4
    default: return 32;
    }
}

// Frame buffer pages (2048 words) of a w x h buffer.
uint32_t Pages(short psm, short w, short h) {
    const uint32_t cols = uint32_t(w + 63) / 64;
    const bool bits16 = BitsPerPixel(psm) == 16;
    return cols * (bits16 ? uint32_t(h + 63) / 64 : uint32_t(h + 31) / 32);
}

int SetDrawEnv(sceGsDrawEnv1* d, int ctx, short psm, short w, short h, short ztest, short zpsm) {
    const uint64_t fbw = uint64_t(w + 63) / 64;
    d->frame = AD(ctx ? kFrame2 : kFrame1, fbw << 16 | uint64_t(psm & 0x3F) << 24);
    d->zbuf = AD(ctx ? kZbuf2 : kZbuf1, uint64_t(zpsm & 0xF) << 24 | uint64_t(ztest == SCE_GS_ZNOUSE) << 32);
    d->xyoffset = AD(ctx ? kXyoffset2 : kXyoffset1,
                     uint64_t(2048 - w / 2) << 4 | uint64_t(2048 - h / 2) << 4 << 32);
    d->scissor = AD(ctx ? kScissor2 : kScissor1, uint64_t(w - 1) << 16 | uint64_t(h - 1) << 48);
    d->prmodecont = AD(kPrmodecont, 1);
    d->colclamp = AD(kColclamp, 1);
    d->dthe = AD(kDthe, 0);
    d->test = AD(ctx ? kTest2 : kTest1, Test(ztest));
    return 8;
}

// Sends quadwords to the GIF: by DMA channel 2, waiting for its end. An
// interrupt handler cannot wait for the channel (the clock stands still
// while it runs), so from one the data goes into the GIF FIFO as the CPU
// writes it, which PATH3 takes at once when it is free.
void Send(const void* p, uint32_t qwc) {
    if (ps2::InInterrupt()) {
        const auto* q = static_cast<const uint8_t*>(p);
        for (uint32_t i = 0; i < qwc; ++i) ps2::gif::WriteFifo(q + 16 * i);
        return;
    }
    sceDmaChan* ch = sceDmaGetChan(2);
    sceDmaSendN(ch, p, int(qwc));
    sceDmaSync(ch, 0, 0);
}

void LogOnce(bool& done, const char* what) {
    if (done) return;
    done = true;
    ps2::Logf("ps2", "%s called from an interrupt handler while the paths are busy: it cannot wait there", what);
}
bool g_logged_syncpath = false, g_logged_syncv = false;

bool PathsBusy() {
    return dma::Busy(1) || dma::Busy(2) || (ReadHwReg(VIF1_STAT) & 0x1F000003) ||
           (Vu0ReadControl(VU0_CR_VPU_STAT) & VPU_STAT_VBS1) || (ReadHwReg(GIF_STAT) & (3u << GIF_STAT_APATH_SHIFT));
}

int VblankTrampoline(int cause) {
    if (g_vcallback) g_vcallback(cause);
    return 0;
}

} // namespace

PrivWriter SetPrivWriter(PrivWriter w) {
    PrivWriter old = g_writer;
    g_writer = w;
    return old;
}

void WritePriv(uint32_t addr, uint64_t value) {
    if (g_writer) g_writer(addr, value);
    else WriteHwReg64(addr, value);
}

} // namespace ps2::gslib

using namespace ps2::gslib;

int sceGsResetGraph(short mode, short inter, short omode, short ffmode) {
    g_video.inter = inter;
    g_video.omode = omode;
    g_video.ffmode = ffmode;
    WriteHwReg(GIF_CTRL, 1);
    if (mode == SCE_GS_INIT_RESET) {
        WritePriv(kCsr, 0x200);  // GS reset
        WritePriv(kImr, 0xFF00);
        ps2::SetPalTiming(omode == SCE_GS_PAL);
    }
    WritePriv(kPmode, 0);
    WritePriv(kSmode2, uint64_t(inter & 1) | uint64_t(ffmode & 1) << 1);
    return 0;
}

void sceGsResetPath() {
    WriteHwReg(VIF1_FBRST, VIF_FBRST_RST);
    WriteHwReg(VIF1_ERR, VIF_ERR_ME0);
    Vu0WriteControl(VU0_CR_FBRST, FBRST_RS1 | FBRST_DE0 | FBRST_DE1);
    using namespace ps2::vif;
    const uint32_t codes[8] = {Stcycl(4, 4), Code(kStmask), 0,          Code(kStmod),
                               Code(kMskpath3), Code(kBase), Code(kOffset), Code(kItop)};
    WriteFifo(1, codes);
    WriteFifo(1, codes + 4);
    WriteHwReg(GIF_CTRL, 1);
}

void sceGsSetDefDispEnv(sceGsDispEnv* disp, short psm, short w, short h, short dx, short dy) {
    const bool pal = g_video.omode == SCE_GS_PAL;
    const uint64_t magh = std::max(1, 2560 / std::max<int>(w, 1)) - 1;
    uint64_t dw = (magh + 1) * uint64_t(w) - 1;
    uint64_t dh;
    if (!g_video.inter) dh = uint64_t(h) - 1;
    else if (g_video.ffmode == SCE_GS_FIELD) dh = uint64_t(h) - 1;
    else dh = uint64_t(h) * 2 - 1;
    const uint64_t x = (pal ? 656 : 636) + uint64_t(dx) * (magh + 1);
    const uint64_t y = (pal ? (g_video.inter ? 72 : 36) : (g_video.inter ? 50 : 25)) + uint64_t(dy);
    disp->pmode = 0x66;
    disp->smode2 = uint64_t(g_video.inter & 1) | uint64_t(g_video.ffmode & 1) << 1;
    disp->dispfb = uint64_t(w + 63) / 64 << 9 | uint64_t(psm & 0x1F) << 15;
    disp->display = x | y << 12 | magh << 23 | dw << 32 | dh << 44;
    disp->bgcolor = 0;
}

void sceGsPutDispEnv(const sceGsDispEnv* disp) {
    WritePriv(kPmode, disp->pmode);
    WritePriv(kSmode2, disp->smode2);
    WritePriv(kDispfb2, disp->dispfb);
    WritePriv(kDisplay2, disp->display);
    WritePriv(kBgcolor, disp->bgcolor);
}

int sceGsSetDefDrawEnv(sceGsDrawEnv1* draw, short psm, short w, short h, short ztest, short zpsm) {
    return SetDrawEnv(draw, 0, psm, w, h, ztest, zpsm);
}
int sceGsSetDefDrawEnv2(sceGsDrawEnv2* draw, short psm, short w, short h, short ztest, short zpsm) {
    return SetDrawEnv(draw, 1, psm, w, h, ztest, zpsm);
}

void sceGsSetDefClear(sceGsClear* c, short ztest, short x, short y, short w, short h, uint8_t r, uint8_t g,
                      uint8_t b, uint8_t a, uint32_t z) {
    c->testa = AD(kTest1, Test(SCE_GS_ZALWAYS));
    c->prim = AD(kPrim, 6);  // sprite
    c->rgbaq = AD(kRgbaq, r | uint64_t(g) << 8 | uint64_t(b) << 16 | uint64_t(a) << 24 |
                              uint64_t(std::bit_cast<uint32_t>(1.0f)) << 32);
    c->xyz2a = AD(kXyz2, uint64_t(uint16_t(x << 4)) | uint64_t(uint16_t(y << 4)) << 16 | uint64_t(z) << 32);
    c->xyz2b = AD(kXyz2, uint64_t(uint16_t((x + w) << 4)) | uint64_t(uint16_t((y + h) << 4)) << 16 |
                             uint64_t(z) << 32);
    c->testb = AD(kTest1, Test(ztest));
}

int sceGsPutDrawEnv(const sceGifTag* giftag) {
    Send(giftag, uint32_t(giftag->tag & 0x7FFF) + 1);
    return 0;
}

void sceGsSetDefDBuff(sceGsDBuff* db, short psm, short w, short h, short ztest, short zpsm, short clear) {
    const uint32_t pages = Pages(psm, w, h);
    sceGsSetDefDispEnv(&db->disp[0], psm, w, h, 0, 0);
    sceGsSetDefDispEnv(&db->disp[1], psm, w, h, 0, 0);
    db->disp[1].dispfb |= pages;
    const uint64_t tag = GifTagAD(clear ? 14 : 8, true);
    db->giftag0 = sceGifTag{tag, 0xE};
    db->giftag1 = sceGifTag{tag, 0xE};
    sceGsSetDefDrawEnv(&db->draw0, psm, w, h, ztest, zpsm);
    sceGsSetDefDrawEnv(&db->draw1, psm, w, h, ztest, zpsm);
    db->draw0.frame.data |= pages;
    db->draw0.zbuf.data |= 2 * pages;
    db->draw1.zbuf.data |= 2 * pages;
    sceGsSetDefClear(&db->clear0, ztest, short(2048 - w / 2), short(2048 - h / 2), w, h, 0, 0, 0, 0, 0);
    sceGsSetDefClear(&db->clear1, ztest, short(2048 - w / 2), short(2048 - h / 2), w, h, 0, 0, 0, 0, 0);
}

int sceGsSwapDBuff(sceGsDBuff* db, int id) {
    sceGsPutDispEnv(&db->disp[id & 1]);
    sceGsPutDrawEnv((id & 1) ? &db->giftag1 : &db->giftag0);
    return id & 1;
}

void sceGsSetHalfOffset(sceGsDrawEnv1* draw, short cx, short cy, short half) {
    const int w = int((draw->scissor.data >> 16) & 0x7FF) + 1;
    const int h = int((draw->scissor.data >> 48) & 0x7FF) + 1;
    const uint64_t ofx = uint64_t(cx - w / 2) << 4;
    const uint64_t ofy = (uint64_t(cy - h / 2) << 4) + (half ? 8 : 0);
    draw->xyoffset.data = ofx | ofy << 32;
}

int sceGsSetDefAlphaEnv(sceGsAlphaEnv* alpha, short pabe) {
    alpha->alpha1 = AD(kAlpha1, 0x44);  // (Cs - Cd) * As + Cd
    alpha->pabe = AD(kPabe, uint64_t(pabe & 1));
    alpha->fba1 = AD(kFba1, 0);
    return 3;
}

int sceGsSetDefTexEnv(sceGsTexEnv* tex, short flush, short tbp0, short tbw, short psm, short w, short h,
                      short tfx, short cbp, short cpsm, short cld, short filter) {
    tex->texflush = AD(flush ? kTexflush : kNop, 0);
    tex->tex1 = AD(kTex1_1, filter ? (1u << 5 | 1u << 6) : 0);
    tex->tex0 = AD(kTex0_1, uint64_t(tbp0 & 0x3FFF) | uint64_t(tbw & 0x3F) << 14 | uint64_t(psm & 0x3F) << 20 |
                                uint64_t(w & 0xF) << 26 | uint64_t(h & 0xF) << 30 | uint64_t(1) << 34 |
                                uint64_t(tfx & 3) << 35 | uint64_t(cbp & 0x3FFF) << 37 |
                                uint64_t(cpsm & 0xF) << 51 | uint64_t(cld & 7) << 61);
    tex->clamp = AD(kClamp1, 1 | 1 << 2);
    return 4;
}

int sceGsSyncV(int) {
    if (ps2::InInterrupt()) {
        LogOnce(g_logged_syncv, "sceGsSyncV");
        return ps2::CurrentField();
    }
    const uint64_t start = ps2::VblankCount();
    while (ps2::VblankCount() == start) ps2::SpinWait();
    return ps2::CurrentField();
}

sceGsVCallback sceGsSyncVCallback(sceGsVCallback func) {
    sceGsVCallback old = g_vcallback;
    g_vcallback = func;
    if (func && g_vhandler < 0) {
        g_vhandler = AddIntcHandler(INTC_VBLANK_S, &VblankTrampoline, 0);
        EnableIntc(INTC_VBLANK_S);
    }
    return old;
}

int sceGsSyncPath(int mode, uint16_t timeout) {
    if (mode != 0) return PathsBusy() ? 1 : 0;
    if (ps2::InInterrupt()) {
        if (!PathsBusy()) return 0;
        LogOnce(g_logged_syncpath, "sceGsSyncPath");
        return -1;
    }
    for (uint32_t polls = 0; PathsBusy(); ++polls) {
        if (timeout && polls >= timeout) return -1;
        ps2::SpinWait();
    }
    return 0;
}

void sceGsSetDefLoadImage(sceGsLoadImage* li, short dbp, short dbw, short dpsm, short x, short y, short w, short h) {
    const uint64_t qwc = (uint64_t(w) * uint64_t(h) * uint64_t(BitsPerPixel(dpsm)) + 127) / 128;
    li->giftag0 = sceGifTag{GifTagAD(4, false), 0xE};
    li->bitbltbuf = AD(kBitbltbuf, uint64_t(dbp & 0x3FFF) << 32 | uint64_t(dbw & 0x3F) << 48 |
                                       uint64_t(dpsm & 0x3F) << 56);
    li->trxpos = AD(kTrxpos, uint64_t(x & 0x7FF) << 32 | uint64_t(y & 0x7FF) << 48);
    li->trxreg = AD(kTrxreg, uint64_t(w & 0xFFF) | uint64_t(h & 0xFFF) << 32);
    li->trxdir = AD(kTrxdir, 0);
    li->giftag1 = sceGifTag{std::min<uint64_t>(qwc, 0x7FFF) | 0x8000 | kImageFlg, 0};
}

int sceGsExecLoadImage(sceGsLoadImage* li, const void* src) {
    const uint64_t w = li->trxreg.data & 0xFFF, h = (li->trxreg.data >> 32) & 0xFFF;
    const int psm = int((li->bitbltbuf.data >> 56) & 0x3F);
    uint64_t left = (w * h * uint64_t(BitsPerPixel(psm)) + 127) / 128;
    Send(li, 5);
    // The data in IMAGE packets of at most 0x7FFF quadwords, the last with EOP.
    const auto* p = static_cast<const ps2::dma::Qword*>(src);
    alignas(16) static sceGifTag tag;
    while (left > 0) {
        const uint64_t n = std::min<uint64_t>(left, 0x7FFF);
        left -= n;
        tag = sceGifTag{n | (left == 0 ? 0x8000 : 0) | kImageFlg, 0};
        Send(&tag, 1);
        Send(p, uint32_t(n));
        p += n;
    }
    return 0;
}

void sceGsSetDefStoreImage(sceGsStoreImage* si, short sbp, short sbw, short spsm, short x, short y, short w,
                           short h) {
    si->giftag = sceGifTag{GifTagAD(5, true), 0xE};
    si->bitbltbuf = AD(kBitbltbuf, uint64_t(sbp & 0x3FFF) | uint64_t(sbw & 0x3F) << 16 | uint64_t(spsm & 0x3F) << 24);
    si->trxpos = AD(kTrxpos, uint64_t(x & 0x7FF) | uint64_t(y & 0x7FF) << 16);
    si->trxreg = AD(kTrxreg, uint64_t(w & 0xFFF) | uint64_t(h & 0xFFF) << 32);
    si->finish = AD(kFinish, 0);
    si->trxdir = AD(kTrxdir, 1);
    si->qwc = uint32_t((uint64_t(w) * uint64_t(h) * uint64_t(BitsPerPixel(spsm)) + 127) / 128);
}

int sceGsExecStoreImage(sceGsStoreImage* si, void* dst) {
    sceGsSyncPath(0, 0);
    Send(si, 6);
    WritePriv(kBusdir, 1);
    const size_t want = size_t(si->qwc) * 2;
    const size_t got = ps2::gif::CurrentGsPort()->ReadImage(static_cast<uint64_t*>(dst), want);
    WritePriv(kBusdir, 0);
    return got == want ? 0 : -1;
}

void sceVu0ViewScreenMatrix(sceVu0FMATRIX m, float scrz, float ax, float ay, float cx, float cy, float zmin,
                            float zmax, float nearz, float farz) {
    // Screen z = a + b / z: zmax at the near plane, zmin at the far one.
    const float b = (zmax - zmin) * nearz * farz / (farz - nearz);
    const float a = zmin - b / farz;
    const float rows[4][4] = {{scrz * ax, 0, 0, 0}, {0, scrz * ay, 0, 0}, {cx, cy, a, 1}, {0, 0, b, 0}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] = rows[r][c];
}
