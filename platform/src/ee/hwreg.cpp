/*
 * Routes each access to a hardware register to the window that covers its address. Windows link
 * themselves into one global list as they are constructed, and the four access functions search
 * that list. Reads first poll, so that the value reflects the current time; writes end by
 * announcing that interrupts may have changed. Accesses of one width to a window of the other are
 * split or merged here. The windows for INTC and D_STAT are defined here too and pass on to the
 * kernel's interrupt state.
 */
#include <cstdlib>

#include "base/align.h"
#include "ee_intc.h"
#include "ps2/console.h"
#include "ps2/hw.h"

namespace ps2 {
namespace {
// Initialised to null before any constructor runs, so windows in other source files can link
// themselves in whatever their order.
RegisterWindow* g_windows = nullptr;

RegisterWindow* Find(uint32_t addr) {
    // The unsigned subtraction also rejects addresses below the base, which wrap to huge values.
    for (RegisterWindow* w = g_windows; w; w = w->next)
        if (addr - w->base < w->size) return w;
    Logf("ps2", "access to unknown hardware register 0x%08x", addr);
    abort();
}

uint32_t ReadIntc(uint32_t addr) {
    if (addr == INTC_STAT) return ee::IntcStat();
    if (addr == INTC_MASK) return ee::IntcMask();
    return 0;
}
void WriteIntc(uint32_t addr, uint32_t v) {
    if (addr == INTC_STAT)
        ee::WriteIntcStat(v);
    else if (addr == INTC_MASK)
        ee::WriteIntcMask(v);
}
RegisterWindow intc_window(0x1000F000, 0x20, &ReadIntc, &WriteIntc);

uint32_t ReadDstat(uint32_t) { return ee::DmacStat(); }
void WriteDstat(uint32_t, uint32_t v) { ee::WriteDmacStat(v); }
RegisterWindow dstat_window(D_STAT, 4, &ReadDstat, &WriteDstat);

}  // namespace

// The window links itself in by address, so it must stay in place for as long as registers are
// accessed.
RegisterWindow::RegisterWindow(uint32_t b, uint32_t s, uint32_t (*r)(uint32_t), void (*w)(uint32_t, uint32_t),
                               bool t, uint64_t (*step)(uint32_t))
    : base(b), size(s), read(r), write(w), counts_time(t), time_step(step), next(g_windows) {
    g_windows = this;
}

RegisterWindow::RegisterWindow(uint32_t b, uint32_t s, uint64_t (*r)(uint32_t), void (*w)(uint32_t, uint64_t))
    : base(b), size(s), read64(r), write64(w), next(g_windows) {
    g_windows = this;
}

}  // namespace ps2

uint32_t ReadHwReg(uint32_t addr) {
    ps2::RegisterWindow* w = ps2::Find(addr);
    // Timer windows tell how far the clock may move per poll, so a loop that waits on a counter
    // advances by whole counts.
    if (w->counts_time)
        ps2::PollTimeStep(w->time_step ? w->time_step(addr) : 0);
    else
        ps2::Poll();
    // Picks a half of the 64-bit register: for an address ending in 4 the shift is 32, for one
    // ending in 0 or 8 it is 0.
    if (!w->read) return uint32_t(w->read64(AlignDown(addr, 8)) >> ((addr & 4) * 8));
    return w->read(addr);
}

void WriteHwReg(uint32_t addr, uint32_t value) {
    ps2::RegisterWindow* w = ps2::Find(addr);
    if (w->write) {
        w->write(addr, value);
    } else {
        // A 32-bit write to half of a 64-bit register keeps the other half.
        uint32_t at = AlignDown(addr, 8);
        uint64_t old = w->read64(at);
        int shift = (addr & 4) * 8;
        w->write64(at, (old & ~(0xFFFFFFFFull << shift)) | uint64_t(value) << shift);
    }
    ps2::InterruptsChanged();
}

uint64_t ReadHwReg64(uint32_t addr) {
    ps2::RegisterWindow* w = ps2::Find(addr);
    ps2::Poll();
    // Joins two 32-bit registers, with the one at the higher address as the upper half.
    if (!w->read64) return uint64_t(w->read(addr + 4)) << 32 | w->read(addr);
    return w->read64(addr);
}

void WriteHwReg64(uint32_t addr, uint64_t value) {
    ps2::RegisterWindow* w = ps2::Find(addr);
    if (w->write64) {
        w->write64(addr, value);
    } else {
        // The lower word is written first, and interrupts are looked at only once both halves are
        // in.
        w->write(addr, uint32_t(value));
        w->write(addr + 4, uint32_t(value >> 32));
    }
    ps2::InterruptsChanged();
}
