// The graphics library: GS reset, display and drawing environments, double
// buffering, V-blank waits, path waits and image transfers.
//
// Records keep GS data as the GIF and the GS read it: drawing environments,
// clears and image headers are A+D register pairs {64-bit value, register}
// after a GIF tag, ready for the GIF channel; a display environment is the
// five privileged register values.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ps2/gs_regs.h"

struct alignas(16) sceGifTag {
    uint64_t tag;   // NLOOP 0-14, EOP 15, PRE 46, PRIM 47-57, FLG 58-59, NREG 60-63
    uint64_t regs;  // register descriptors, 4 bits each
};
static_assert(sizeof(sceGifTag) == 16);

// One A+D quadword.
struct alignas(16) sceGsAdReg {
    uint64_t data;
    uint64_t addr;  // GS register number
};
static_assert(sizeof(sceGsAdReg) == 16);

// Privileged display registers of read circuit 2 (40 bytes).
struct sceGsDispEnv {
    uint64_t pmode, smode2, dispfb, display, bgcolor;
};
static_assert(sizeof(sceGsDispEnv) == 40);
static_assert(offsetof(sceGsDispEnv, dispfb) == 16 && offsetof(sceGsDispEnv, bgcolor) == 32);

// A drawing environment of context 1 (or 2 for sceGsDrawEnv2): 8 A+D writes.
struct alignas(16) sceGsDrawEnv1 {
    sceGsAdReg frame, zbuf, xyoffset, scissor, prmodecont, colclamp, dthe, test;
};
using sceGsDrawEnv2 = sceGsDrawEnv1;
static_assert(sizeof(sceGsDrawEnv1) == 8 * 16);

// A clear: a sprite over the rectangle with the Z test set to always.
struct alignas(16) sceGsClear {
    sceGsAdReg testa, prim, rgbaq, xyz2a, xyz2b, testb;
};
static_assert(sizeof(sceGsClear) == 6 * 16);

// Two buffers: display environments and, per buffer, a GIF packet of the
// context-1 drawing environment and its clear (NLOOP 14 with the clear,
// 8 without).
struct alignas(16) sceGsDBuff {
    sceGsDispEnv disp[2];
    sceGifTag giftag0;
    sceGsDrawEnv1 draw0;
    sceGsClear clear0;
    sceGifTag giftag1;
    sceGsDrawEnv1 draw1;
    sceGsClear clear1;
};
static_assert(offsetof(sceGsDBuff, giftag0) == 80);
static_assert(offsetof(sceGsDBuff, giftag1) == 80 + 16 + 128 + 96);

struct alignas(16) sceGsAlphaEnv {
    sceGsAdReg alpha1, pabe, fba1;
};
struct alignas(16) sceGsTexEnv {
    sceGsAdReg texflush, tex1, tex0, clamp;
};

// Host-to-local image header: GIF tag, BITBLTBUF, TRXPOS, TRXREG, TRXDIR,
// and the IMAGE tag for the data.
struct alignas(16) sceGsLoadImage {
    sceGifTag giftag0;
    sceGsAdReg bitbltbuf, trxpos, trxreg, trxdir;
    sceGifTag giftag1;
};
static_assert(sizeof(sceGsLoadImage) == 6 * 16);
// Local-to-host header: the registers that start the transfer back.
struct alignas(16) sceGsStoreImage {
    sceGifTag giftag;
    sceGsAdReg bitbltbuf, trxpos, trxreg, finish, trxdir;
    uint32_t qwc;  // quadwords the transfer returns
};

// GS pixel and Z formats, Z tests.
constexpr int SCE_GS_PSMCT32 = ps2::gs::psm::CT32, SCE_GS_PSMCT24 = ps2::gs::psm::CT24,
              SCE_GS_PSMCT16 = ps2::gs::psm::CT16, SCE_GS_PSMCT16S = ps2::gs::psm::CT16S;
constexpr int SCE_GS_PSMZ32 = ps2::gs::psm::Z32, SCE_GS_PSMZ24 = ps2::gs::psm::Z24,
              SCE_GS_PSMZ16 = ps2::gs::psm::Z16, SCE_GS_PSMZ16S = ps2::gs::psm::Z16S;
constexpr int SCE_GS_ZNOUSE = 0, SCE_GS_ZALWAYS = 1, SCE_GS_ZGEQUAL = 2, SCE_GS_ZGREATER = 3;
// sceGsResetGraph modes and video standards.
constexpr short SCE_GS_INIT_RESET = 0, SCE_GS_INIT_DRAW_RESET = 1;
constexpr short SCE_GS_NOINTERLACE = 0, SCE_GS_INTERLACE = 1;
constexpr short SCE_GS_NTSC = 2, SCE_GS_PAL = 3;
// Interlaced read-out (SMODE2 FFMD): field mode shows a full-height buffer, one
// line of it a picture line; frame mode shows a half-height buffer whole on
// each field, one line of it two picture lines.
constexpr short SCE_GS_FIELD = 0, SCE_GS_FRAME = 1;

int sceGsResetGraph(short mode, short inter, short omode, short ffmode);
// Resets VIF1, VU1 and the GIF and puts VIF1's registers back to a plain state.
void sceGsResetPath();
void sceGsSetDefDispEnv(sceGsDispEnv* disp, short psm, short w, short h, short dx, short dy);
void sceGsPutDispEnv(const sceGsDispEnv* disp);
// Returns the quadwords the environment fills (8).
int sceGsSetDefDrawEnv(sceGsDrawEnv1* draw, short psm, short w, short h, short ztest, short zpsm);
int sceGsSetDefDrawEnv2(sceGsDrawEnv2* draw, short psm, short w, short h, short ztest, short zpsm);
void sceGsSetDefClear(sceGsClear* clear, short ztest, short x, short y, short w, short h, uint8_t r,
                      uint8_t g, uint8_t b, uint8_t a, uint32_t z);
// Sends a GIF packet (tag and its A+D quadwords) on the GIF channel and
// waits until the channel has read it; from an interrupt handler the packet
// goes through the GIF FIFO instead.
int sceGsPutDrawEnv(const sceGifTag* giftag);
void sceGsSetDefDBuff(sceGsDBuff* db, short psm, short w, short h, short ztest, short zpsm, short clear);
// Shows buffer id & 1 and sends its drawing packet (which draws into the
// other buffer); returns id & 1.
int sceGsSwapDBuff(sceGsDBuff* db, int id);
// XYOFFSET of the environment: centre (cx, cy) minus half the scissor
// size, moved down half a line when `half` is set.
void sceGsSetHalfOffset(sceGsDrawEnv1* draw, short cx, short cy, short half);
int sceGsSetDefAlphaEnv(sceGsAlphaEnv* alpha, short pabe);
int sceGsSetDefTexEnv(sceGsTexEnv* tex, short flush, short tbp0, short tbw, short psm, short w, short h,
                      short tfx, short cbp, short cpsm, short cld, short filter);
// Waits for the next V-blank start; returns the field (0 even, 1 odd).
int sceGsSyncV(int mode);
// Calls `func` at every V-blank start; null removes it. Returns the old one.
using sceGsVCallback = int (*)(int);
sceGsVCallback sceGsSyncVCallback(sceGsVCallback func);
// mode 0: waits until DMA channels 1 and 2, VIF1, VU1 and the GIF are idle;
// returns 0 (or -1 after `timeout` polls when it is non-zero; at once from
// an interrupt handler, which cannot wait). Other modes return 1 while
// busy, 0 when idle.
int sceGsSyncPath(int mode, uint16_t timeout);
void sceGsSetDefLoadImage(sceGsLoadImage* li, short dbp, short dbw, short dpsm, short x, short y, short w,
                          short h);
// Sends the header and the image data on the GIF channel; returns 0.
int sceGsExecLoadImage(sceGsLoadImage* li, const void* src);
void sceGsSetDefStoreImage(sceGsStoreImage* si, short sbp, short sbw, short spsm, short x, short y, short w,
                           short h);
// Starts the transfer back and reads it into `dst`; returns 0, or -1 when
// the GS returned less than the rectangle.
int sceGsExecStoreImage(sceGsStoreImage* si, void* dst);

// VU0 library: the view-to-screen matrix (row vectors: v' = v * m).
using sceVu0FMATRIX = float[4][4];
void sceVu0ViewScreenMatrix(sceVu0FMATRIX m, float scrz, float ax, float ay, float cx, float cy, float zmin,
                            float zmax, float nearz, float farz);
