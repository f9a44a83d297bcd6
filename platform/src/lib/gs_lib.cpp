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

// While null, WritePriv goes straight to the hardware registers. ResetLibrary leaves it as it is.
PrivWriter g_writer = nullptr;

struct Video {
    short inter = SCE_GS_INTERLACE, omode = SCE_GS_NTSC, ffmode = SCE_GS_FIELD;
};
Video g_video;
sceGsVCallback g_vcallback = nullptr;
// Negative until the vblank handler has been installed; sceGsSyncVCallback uses this to install it
// only once.
int g_vhandler = -1;

}  // namespace

void ResetLibrary() {
    g_video = Video{};
    g_vcallback = nullptr;
    g_vhandler = -1;
}

namespace {

namespace gs = ps2::gs;
// GS general registers.
using namespace ps2::gs::reg;

// Each loop carries one A+D quadword, so nloop is the number of register writes that follow the
// tag.
constexpr uint64_t GifTagAD(uint32_t nloop, bool eop) { return gs::GifTag(nloop, eop, gs::kGifPacked, 1); }
// In IMAGE mode the loop count is the number of data quadwords, and the field holds at most
// 0x7FFF.
constexpr uint64_t ImageTag(uint64_t qwc, bool eop) {
    return gs::GifTag(uint32_t(qwc), eop, gs::kGifImage, 0);
}

sceGsAdReg AD(uint8_t reg, uint64_t v) { return sceGsAdReg{v, reg}; }

// Not using Z still leaves the depth test enabled but makes every pixel pass; SetDrawEnv masks the
// Z writes separately.
uint64_t Test(short ztest) {
    const uint32_t zt = ztest == SCE_GS_ZNOUSE ? SCE_GS_ZALWAYS : uint32_t(ztest & 3);
    return gs::Test(0, 0, 0, 0, 0, 0, 1, zt);
}

// Bits per pixel as transferred to or from the host. In GS memory a 24-bit pixel still takes a
// 32-bit word, which is why Pages singles out only the 16-bit formats.
int BitsPerPixel(int psm) {
    switch (psm) {
    case SCE_GS_PSMCT24:
    case SCE_GS_PSMZ24: return 24;
    case SCE_GS_PSMCT16:
    case SCE_GS_PSMCT16S:
    case SCE_GS_PSMZ16:
    case SCE_GS_PSMZ16S: return 16;
    case 0x13: return 8;  // PSMT8
    case 0x14: return 4;  // PSMT4
    default: return 32;
    }
}

// Frame buffer pages (2048 words) of a w x h buffer.
uint32_t Pages(short psm, short w, short h) {
    // A page is 64 pixels wide and 32 lines high, or 64 lines at 16 bits, and partial pages count
    // whole. 640 x 448 takes 10 * 14 = 140 pages at 32 bits and 10 * 7 = 70 at 16.
    const uint32_t cols = uint32_t(w + 63) / 64;
    const bool bits16 = BitsPerPixel(psm) == 16;
    return cols * (bits16 ? uint32_t(h + 63) / 64 : uint32_t(h + 31) / 32);
}

// Fills the eight A+D entries of a drawing context, with the frame and Z bases at page 0 for the
// caller to patch. The result, 8, is the loop count a GIF tag needs for them.
int SetDrawEnv(sceGsDrawEnv1* d, int ctx, short psm, short w, short h, short ztest, short zpsm) {
    const uint32_t fbw = uint32_t(w + 63) / 64;
    d->frame = AD(ctx ? FRAME_2 : FRAME_1, gs::Frame(0, fbw, uint32_t(psm)));
    d->zbuf = AD(ctx ? ZBUF_2 : ZBUF_1, gs::Zbuf(0, uint32_t(zpsm), ztest == SCE_GS_ZNOUSE));
    // Centres the buffer on (2048, 2048) in primitive coordinates, with 4 fraction bits. A width
    // of 640 gives an offset of 1728, stored as 27648.
    d->xyoffset = AD(ctx ? XYOFFSET_2 : XYOFFSET_1,
                     gs::XyOffset(uint32_t(2048 - w / 2) << 4, uint32_t(2048 - h / 2) << 4));
    // The scissor bounds are inclusive, hence the minus one.
    d->scissor = AD(ctx ? SCISSOR_2 : SCISSOR_1, gs::Scissor(0, uint32_t(w - 1), 0, uint32_t(h - 1)));
    d->prmodecont = AD(PRMODECONT, 1);
    d->colclamp = AD(COLCLAMP, 1);
    d->dthe = AD(DTHE, 0);
    d->test = AD(ctx ? TEST_2 : TEST_1, Test(ztest));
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
    // Waiting for the end is what lets callers reuse or change the buffer as soon as Send returns.
    sceDmaSync(ch, 0, 0);
}

void LogOnce(bool& done, const char* what) {
    if (done) return;
    done = true;
    ps2::Logf("ps2", "%s called from an interrupt handler while the paths are busy: it cannot wait there",
              what);
}
bool g_logged_syncpath = false, g_logged_syncv = false;

bool PathsBusy() {
    // Every stage is asked, because data can still be in VIF1, VU1 or the GIF after its DMA
    // channel has finished.
    return dma::Busy(1) || dma::Busy(2) || (ReadHwReg(VIF1_STAT) & 0x1F000003) ||
           (Vu0ReadControl(VU0_CR_VPU_STAT) & VPU_STAT_VBS1) ||
           (ReadHwReg(GIF_STAT) & (3u << GIF_STAT_APATH_SHIFT));
}

int VblankTrampoline(int cause) {
    // The handler stays installed after the callback is set to null, so the pointer must be tested
    // on each vblank.
    if (g_vcallback) g_vcallback(cause);
    return 0;
}

}  // namespace

// Returns the previous writer so that a caller can put it back; null restores direct register
// writes.
PrivWriter SetPrivWriter(PrivWriter w) {
    PrivWriter old = g_writer;
    g_writer = w;
    return old;
}

void WritePriv(uint32_t addr, uint64_t value) {
    if (g_writer)
        g_writer(addr, value);
    else
        WriteHwReg64(addr, value);
}

}  // namespace ps2::gslib

using namespace ps2::gslib;

int sceGsResetGraph(short mode, short inter, short omode, short ffmode) {
    // The mode is remembered because sceGsSetDefDispEnv derives its picture position and height
    // from it, so this call has to come before that one.
    g_video.inter = inter;
    g_video.omode = omode;
    g_video.ffmode = ffmode;
    WriteHwReg(GIF_CTRL, 1);
    // Other modes leave CSR, the interrupt mask and the PAL timing untouched.
    if (mode == SCE_GS_INIT_RESET) {
        WritePriv(kCsr, gs::kCsrReset);
        WritePriv(kImr, 0xFF00);
        ps2::SetPalTiming(omode == SCE_GS_PAL);
    }
    // Both display circuits are off from here until sceGsPutDispEnv writes PMODE again.
    WritePriv(kPmode, 0);
    WritePriv(kSmode2, gs::Smode2(uint32_t(inter), uint32_t(ffmode)));
    return 0;
}

void sceGsResetPath() {
    // The resets come first, since the codes written below must reach a VIF1 that has already been
    // reset.
    WriteHwReg(VIF1_FBRST, VIF_FBRST_RST);
    WriteHwReg(VIF1_ERR, VIF_ERR_ME0);
    Vu0WriteControl(VU0_CR_FBRST, FBRST_RS1 | FBRST_DE0 | FBRST_DE1);
    using namespace ps2::vif;
    // The zero after STMASK is that code's mask operand, not a separate code. The eight words make
    // two quadwords, one for each FIFO write.
    const uint32_t codes[8] = {Stcycl(4, 4), Code(kStmask), 0,          Code(kStmod), Code(kMskpath3),
                               Code(kBase),  Code(kOffset), Code(kItop)};
    WriteFifo(1, codes);
    WriteFifo(1, codes + 4);
    WriteHwReg(GIF_CTRL, 1);
}

void sceGsSetDefDispEnv(sceGsDispEnv* disp, short psm, short w, short h, short dx, short dy) {
    const bool pal = g_video.omode == SCE_GS_PAL;
    // The picture is 2560 video clocks wide, and the magnification is stored minus one. A width of
    // 640 gives 2560 / 640 = 4, so magh is 3 and dw is 4 * 640 - 1 = 2559. The inner max avoids a
    // division by zero, the outer one keeps at least one clock per pixel.
    const uint64_t magh = std::max(1, 2560 / std::max<int>(w, 1)) - 1;
    uint64_t dw = (magh + 1) * uint64_t(w) - 1;
    // h is the buffer's lines; interlaced frame mode shows each on two picture lines.
    const bool frame = g_video.inter && g_video.ffmode == SCE_GS_FRAME;
    // Stored as lines minus one: 224 lines in interlaced frame mode and 448 in field mode both
    // give 447.
    const uint64_t dh = (frame ? uint64_t(h) * 2 : uint64_t(h)) - 1;
    // dx is in buffer pixels and is scaled to video clocks: 2 pixels at width 640 move an NTSC
    // picture from 636 to 644. dy is added unscaled, in picture lines.
    const uint64_t x = (pal ? 656 : 636) + uint64_t(dx) * (magh + 1);
    const uint64_t y = (pal ? (g_video.inter ? 72 : 36) : (g_video.inter ? 50 : 25)) + uint64_t(dy);
    disp->pmode = gs::Pmode(0, 1, 1, 1, 0, 0);  // circuit 2, fixed alpha selected
    disp->smode2 = gs::Smode2(uint32_t(g_video.inter), uint32_t(g_video.ffmode));
    disp->dispfb = gs::DispFb(0, uint32_t(w + 63) / 64, uint32_t(psm));
    disp->display = gs::Display(uint32_t(x), uint32_t(y), uint32_t(magh), 0, uint32_t(dw), uint32_t(dh));
    disp->bgcolor = 0;
}

// Writes the frame and display registers of circuit 2 only, the one that sceGsSetDefDispEnv
// enables in PMODE.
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
    // The test is forced to pass so that the sprite overwrites both colour and depth whatever they
    // held; testb then sets the caller's depth test for the drawing that follows.
    c->testa = AD(TEST_1, Test(SCE_GS_ZALWAYS));
    c->prim = AD(PRIM, gs::Prim(6));  // sprite
    c->rgbaq = AD(RGBAQ, gs::Rgbaq(r, g, b, a));
    // The corners are primitive coordinates, so they must include the window offset, as
    // sceGsSetDefDBuff does with 2048 - w / 2. The second vertex completes the sprite and draws
    // it.
    c->xyz2a = AD(XYZ2, gs::Xyz(uint32_t(x) << 4, uint32_t(y) << 4, z));
    c->xyz2b = AD(XYZ2, gs::Xyz(uint32_t(x + w) << 4, uint32_t(y + h) << 4, z));
    c->testb = AD(TEST_1, Test(ztest));
}

int sceGsPutDrawEnv(const sceGifTag* giftag) {
    // The low 15 bits of the tag are its loop count. With one quadword per loop, plus the tag
    // itself, a count of 14 sends 15 quadwords, which must follow the tag directly in memory.
    Send(giftag, uint32_t(giftag->tag & 0x7FFF) + 1);
    return 0;
}

// Lays out two frame buffers and one shared Z buffer from page 0 up. At 640 x 448 with 32 bits the
// buffers start at pages 0 and 140 and Z at 280. Each half shows one buffer and draws into the
// other: disp[0] shows page 0 while draw0 targets the second buffer, and disp[1] and draw1 do the
// reverse.
void sceGsSetDefDBuff(sceGsDBuff* db, short psm, short w, short h, short ztest, short zpsm, short clear) {
    const uint32_t pages = Pages(psm, w, h);
    sceGsSetDefDispEnv(&db->disp[0], psm, w, h, 0, 0);
    sceGsSetDefDispEnv(&db->disp[1], psm, w, h, 0, 0);
    // OR is enough to set the base here and below, because the calls that fill these registers
    // leave the base field zero.
    db->disp[1].dispfb |= pages;
    // Eight draw environment entries, plus six for the clear. Without clear the tag stops after
    // eight, so the clear entries are filled in below but never sent.
    const uint64_t tag = GifTagAD(clear ? 14 : 8, true);
    db->giftag0 = sceGifTag{tag, gs::kGifAd};
    db->giftag1 = sceGifTag{tag, gs::kGifAd};
    sceGsSetDefDrawEnv(&db->draw0, psm, w, h, ztest, zpsm);
    sceGsSetDefDrawEnv(&db->draw1, psm, w, h, ztest, zpsm);
    db->draw0.frame.data |= pages;
    db->draw0.zbuf.data |= 2 * pages;
    db->draw1.zbuf.data |= 2 * pages;
    sceGsSetDefClear(&db->clear0, ztest, short(2048 - w / 2), short(2048 - h / 2), w, h, 0, 0, 0, 0, 0);
    sceGsSetDefClear(&db->clear1, ztest, short(2048 - w / 2), short(2048 - h / 2), w, h, 0, 0, 0, 0, 0);
}

// Only the low bit of id counts, so a running frame counter can be passed. The display changes at
// once, without waiting for vblank; a caller that wants a clean switch calls sceGsSyncV first.
int sceGsSwapDBuff(sceGsDBuff* db, int id) {
    sceGsPutDispEnv(&db->disp[id & 1]);
    sceGsPutDrawEnv((id & 1) ? &db->giftag1 : &db->giftag0);
    return id & 1;
}

void sceGsSetHalfOffset(sceGsDrawEnv1* draw, short cx, short cy, short half) {
    // The size is recovered from the inclusive scissor bounds, which assumes a scissor that starts
    // at 0, as SetDrawEnv makes it.
    const int w = int(gs::scissor::SCAX1.Get(draw->scissor.data)) + 1;
    const int h = int(gs::scissor::SCAY1.Get(draw->scissor.data)) + 1;
    const uint32_t ofx = uint32_t(cx - w / 2) << 4;
    // Coordinates have 4 fraction bits, so 8 is half a line, the shift between the two fields of
    // an interlaced picture.
    const uint32_t ofy = (uint32_t(cy - h / 2) << 4) + (half ? 8 : 0);
    draw->xyoffset.data = gs::XyOffset(ofx, ofy);
}

int sceGsSetDefAlphaEnv(sceGsAlphaEnv* alpha, short pabe) {
    alpha->alpha1 = AD(ALPHA_1, gs::Alpha(0, 1, 0, 1));  // (Cs - Cd) * As + Cd
    alpha->pabe = AD(PABE, uint64_t(pabe & 1));
    alpha->fba1 = AD(FBA_1, 0);
    // The number of register entries filled, for use in a GIF tag.
    return 3;
}

int sceGsSetDefTexEnv(sceGsTexEnv* tex, short flush, short tbp0, short tbw, short psm, short w, short h,
                      short tfx, short cbp, short cpsm, short cld, short filter) {
    // Without a flush the entry becomes a NOP write, so the packet always holds the same four
    // registers.
    tex->texflush = AD(flush ? TEXFLUSH : NOP, 0);
    // Filtered: bilinear magnification and minification.
    tex->tex1 = AD(TEX1_1, filter ? gs::Tex1(0, 0, 1, 1, 0, 0, 0) : 0);
    tex->tex0 = AD(TEX0_1, gs::Tex0(uint32_t(tbp0), uint32_t(tbw), uint32_t(psm), uint32_t(w), uint32_t(h), 1,
                                    uint32_t(tfx), uint32_t(cbp), uint32_t(cpsm), 0, 0, uint32_t(cld)));
    tex->clamp = AD(CLAMP_1, gs::Clamp(1, 1, 0, 0, 0, 0));  // clamp both ways
    return 4;
}

int sceGsSyncV(int) {
    // The vblank count cannot advance while a handler runs, so waiting here would never end; the
    // current field is returned at once.
    if (ps2::InInterrupt()) {
        LogOnce(g_logged_syncv, "sceGsSyncV");
        return ps2::CurrentField();
    }
    // Waits for the count to change, so a call made just after a vblank lasts nearly a whole
    // field.
    const uint64_t start = ps2::VblankCount();
    while (ps2::VblankCount() == start) ps2::SpinWait();
    return ps2::CurrentField();
}

sceGsVCallback sceGsSyncVCallback(sceGsVCallback func) {
    sceGsVCallback old = g_vcallback;
    // Stored before the handler is enabled, so the first vblank already finds it. Later calls only
    // swap the pointer, and null silences the callback while the handler stays installed.
    g_vcallback = func;
    if (func && g_vhandler < 0) {
        g_vhandler = AddIntcHandler(INTC_VBLANK_S, &VblankTrampoline, 0);
        EnableIntc(INTC_VBLANK_S);
    }
    return old;
}

int sceGsSyncPath(int mode, uint16_t timeout) {
    // Any other mode only reports: 1 while some path is busy, 0 when all are idle.
    if (mode != 0) return PathsBusy() ? 1 : 0;
    if (ps2::InInterrupt()) {
        if (!PathsBusy()) return 0;
        LogOnce(g_logged_syncpath, "sceGsSyncPath");
        return -1;
    }
    for (uint32_t polls = 0; PathsBusy(); ++polls) {
        // The timeout counts polls, and zero means no limit.
        if (timeout && polls >= timeout) return -1;
        ps2::SpinWait();
    }
    return 0;
}

void sceGsSetDefLoadImage(sceGsLoadImage* li, short dbp, short dbw, short dpsm, short x, short y, short w,
                          short h) {
    // Bits rounded up to whole quadwords: 10 x 1 pixels at 32 bits are 320 bits and take 3.
    const uint64_t qwc = (uint64_t(w) * uint64_t(h) * uint64_t(BitsPerPixel(dpsm)) + 127) / 128;
    // No end of packet here, because the image data belongs to the same packet.
    li->giftag0 = sceGifTag{GifTagAD(4, false), gs::kGifAd};
    li->bitbltbuf = AD(BITBLTBUF, gs::BitBltBufReg(0, 0, 0, uint32_t(dbp), uint32_t(dbw), uint32_t(dpsm)));
    li->trxpos = AD(TRXPOS, gs::TrxPosReg(0, 0, uint32_t(x), uint32_t(y)));
    li->trxreg = AD(TRXREG, gs::TrxRegReg(uint32_t(w), uint32_t(h)));
    // Writing TRXDIR starts the transfer, so it must come after the buffer, position and size
    // registers.
    li->trxdir = AD(TRXDIR, 0);
    // The loop count has 15 bits, so this tag can describe no more than 0x7FFF quadwords.
    // sceGsExecLoadImage does not send it and builds its own tags.
    li->giftag1 = sceGifTag{ImageTag(std::min<uint64_t>(qwc, 0x7FFF), true), 0};
}

int sceGsExecLoadImage(sceGsLoadImage* li, const void* src) {
    // Size and format are read back from the packet, so changes made to it after
    // sceGsSetDefLoadImage are honoured.
    const uint64_t w = gs::trxreg::RRW.Get(li->trxreg.data), h = gs::trxreg::RRH.Get(li->trxreg.data);
    const int psm = int(gs::bitbltbuf::DPSM.Get(li->bitbltbuf.data));
    uint64_t left = (w * h * uint64_t(BitsPerPixel(psm)) + 127) / 128;
    // The first tag and its four register entries; giftag1 is left out.
    Send(li, 5);
    // The data in IMAGE packets of at most 0x7FFF quadwords, the last with EOP.
    const auto* p = static_cast<const ps2::dma::Qword*>(src);
    // DMA needs a quadword-aligned source. Rewriting this one tag in each round is possible
    // because Send has finished with it when it returns.
    alignas(16) static sceGifTag tag;
    while (left > 0) {
        // A 640 x 448 image at 32 bits is 71680 quadwords and goes out as 32767, 32767 and 6146. A
        // size of zero sends no image packet at all.
        const uint64_t n = std::min<uint64_t>(left, 0x7FFF);
        left -= n;
        tag = sceGifTag{ImageTag(n, left == 0), 0};
        Send(&tag, 1);
        Send(p, uint32_t(n));
        p += n;
    }
    return 0;
}

void sceGsSetDefStoreImage(sceGsStoreImage* si, short sbp, short sbw, short spsm, short x, short y, short w,
                           short h) {
    // Five register entries follow the tag, which makes the six quadwords that sceGsExecStoreImage
    // sends.
    si->giftag = sceGifTag{GifTagAD(5, true), gs::kGifAd};
    si->bitbltbuf = AD(BITBLTBUF, gs::BitBltBufReg(uint32_t(sbp), uint32_t(sbw), uint32_t(spsm), 0, 0, 0));
    si->trxpos = AD(TRXPOS, gs::TrxPosReg(uint32_t(x), uint32_t(y), 0, 0));
    si->trxreg = AD(TRXREG, gs::TrxRegReg(uint32_t(w), uint32_t(h)));
    si->finish = AD(FINISH, 0);
    // Direction 1 is GS memory to host. It comes last because this write starts the transfer.
    si->trxdir = AD(TRXDIR, 1);
    si->qwc = uint32_t((uint64_t(w) * uint64_t(h) * uint64_t(BitsPerPixel(spsm)) + 127) / 128);
}

int sceGsExecStoreImage(sceGsStoreImage* si, void* dst) {
    // Earlier drawing and uploads must be through before the bus is turned round for reading.
    sceGsSyncPath(0, 0);
    Send(si, 6);
    WritePriv(kBusdir, 1);
    // ReadImage counts 64-bit words, two per quadword. The count was rounded up, so dst needs room
    // for qwc * 16 bytes even if the image itself is smaller.
    const size_t want = size_t(si->qwc) * 2;
    const size_t got = ps2::gif::CurrentGsPort()->ReadImage(static_cast<uint64_t*>(dst), want);
    // The bus is turned back even after a short read, since later transfers to the GS depend on
    // it.
    WritePriv(kBusdir, 0);
    return got == want ? 0 : -1;
}

void sceVu0ViewScreenMatrix(sceVu0FMATRIX m, float scrz, float ax, float ay, float cx, float cy, float zmin,
                            float zmax, float nearz, float farz) {
    // Screen z = a + b / z: zmax at the near plane, zmin at the far one.
    const float b = (zmax - zmin) * nearz * farz / (farz - nearz);
    // With near 1, far 2, zmin 0 and zmax 100, b is 200 and a is -100: z = 1 gives 100 and z = 2
    // gives 0. The two planes must differ and the far one must not be zero.
    const float a = zmin - b / farz;
    // Made for row vectors: the 1 in the third row copies view z into w, and the later division by
    // w turns a * z + b into a + b / z and adds the centre (cx, cy) to x and y.
    const float rows[4][4] = {{scrz * ax, 0, 0, 0}, {0, scrz * ay, 0, 0}, {cx, cy, a, 1}, {0, 0, b, 0}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] = rows[r][c];
}
