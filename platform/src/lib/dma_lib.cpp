/*
 * Drives the DMA channels through register proxies, where reading or assigning a channel field
 * reads or writes the hardware register itself. A send waits for the channel to fall idle, loads
 * the address and count registers, and sets the start bit last. It returns once the transfer has
 * started, so a caller that wants to reuse the data must call sceDmaSync. Waiting lets the
 * emulated clock run, which is impossible inside an interrupt handler, so there a busy channel
 * makes the call fail with -1.
 */
#include "ps2/dma_lib.h"

#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/dmac.h"
#include "ps2/hw.h"

sceDmaReg::operator uint32_t() const { return ReadHwReg(addr_); }
sceDmaReg& sceDmaReg::operator=(uint32_t v) {
    WriteHwReg(addr_, v);
    return *this;
}

namespace {

#define PS2_CHAN(i, base)                                                                             \
    sceDmaChan {                                                                                      \
        i, sceDmaReg(base + D_CHCR_OFF), sceDmaReg(base + D_MADR_OFF), sceDmaReg(base + D_QWC_OFF),   \
            sceDmaReg(base + D_TADR_OFF), sceDmaReg(base + D_ASR0_OFF), sceDmaReg(base + D_ASR1_OFF), \
            sceDmaReg(base + D_SADR_OFF)                                                              \
    }
// Channels 5-7 have no entry, so an id is not an index into this table; sceDmaGetChan searches by
// id and returns null for those three.
sceDmaChan g_chan[] = {PS2_CHAN(0, D0_CHCR), PS2_CHAN(1, D1_CHCR), PS2_CHAN(2, D2_CHCR), PS2_CHAN(3, D3_CHCR),
                       PS2_CHAN(4, D4_CHCR), PS2_CHAN(8, D8_CHCR), PS2_CHAN(9, D9_CHCR)};
#undef PS2_CHAN

uint32_t Addr(const void* p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    // The scratchpad is tested first because its addresses take a different form from those of
    // main memory.
    auto spr = reinterpret_cast<uintptr_t>(ps2::g_scratchpad);
    if (a >= spr && a < spr + sizeof ps2::g_scratchpad) return SprAddr(p);
    return ToAddr(p);
}

// A handler cannot wait for a channel: the clock stands still while it runs.
bool CannotWait(int id) {
    static bool logged = false;
    // An idle channel needs no wait, so sends from a handler still work then. The message is
    // logged once for all channels together.
    if (!ps2::InInterrupt() || !ps2::dma::Busy(id)) return false;
    if (!logged) {
        logged = true;
        ps2::Logf("ps2", "DMA channel %d busy in an interrupt handler: the library call cannot wait there",
                  id);
    }
    return true;
}

void Start(sceDmaChan* ch, uint32_t mode) {
    // The caller's tag transfer and tag interrupt settings survive from one send to the next; all
    // other mode bits are replaced. The start bit goes in with this write, so address and count
    // must already be set.
    const uint32_t keep = uint32_t(ch->chcr) & (D_CHCR_TTE | D_CHCR_TIE);
    ch->chcr = keep | mode | D_CHCR_DIR | D_CHCR_STR;
}

}  // namespace

sceDmaChan* sceDmaGetChan(int id) {
    for (sceDmaChan& c : g_chan)
        if (c.id == id) return &c;
    return nullptr;
}

// Status bits of the channels this library drives (0-4, 8, 9) and of the
// stall and memory-empty conditions.
constexpr uint32_t kOwnStatus = 0x631F;

int sceDmaReset(int mode) {
    if (mode != 1) return 0;
    for (sceDmaChan& c : g_chan) {
        c.chcr = 0;
        c.madr = 0;
        c.qwc = 0;
        c.tadr = 0;
        c.asr0 = 0;
        c.asr1 = 0;
        // Only the scratchpad channels 8 and 9 get their SADR cleared.
        if (c.id >= 8) c.sadr = 0;
    }
    // Channels 5-7 belong to the SIF link: their ends and interrupt masks stay
    // as the kernel set them, or the IOP's answers would never be heard again.
    WriteHwReg(D_CTRL, 1);
    WriteHwReg(D_STAT, ReadHwReg(D_STAT) & kOwnStatus);          // acknowledge our ends
    // Writing back the mask bits that are set turns them off. With channels 0, 1 and 5 enabled
    // (0x00230000), 0x00030000 is written and channel 5 stays enabled.
    WriteHwReg(D_STAT, ReadHwReg(D_STAT) & (kOwnStatus << 16));  // mask our channels (bits toggle)
    WriteHwReg(D_PCR, 0);
    WriteHwReg(D_SQWC, 0);
    WriteHwReg(D_RBSR, 0);
    WriteHwReg(D_RBOR, 0);
    return 0;
}

int sceDmaSend(sceDmaChan* ch, const void* addr) {
    if (CannotWait(ch->id)) return -1;
    ps2::dma::Wait(ch->id);
    ch->tadr = Addr(addr);
    // With a count of zero the chain starts by fetching the tag at TADR, instead of first moving
    // leftover data from MADR.
    ch->qwc = 0;
    Start(ch, D_CHCR_MOD_CHAIN);
    return 0;
}

int sceDmaSendN(sceDmaChan* ch, const void* addr, int qwc) {
    if (CannotWait(ch->id)) return -1;
    ps2::dma::Wait(ch->id);
    ch->madr = Addr(addr);
    ch->qwc = uint32_t(qwc);
    Start(ch, D_CHCR_MOD_NORMAL);
    return 0;
}

int sceDmaSync(sceDmaChan* ch, int mode, int timeout) {
    if (mode != 0) return ps2::dma::Busy(ch->id) ? 1 : 0;
    if (CannotWait(ch->id)) return -1;
    // The timeout counts polls, not time; zero or a negative value waits without limit.
    for (int polls = 0; ps2::dma::Busy(ch->id); ++polls) {
        if (timeout > 0 && polls >= timeout) return -1;
        ps2::SpinWait();
    }
    return 0;
}
