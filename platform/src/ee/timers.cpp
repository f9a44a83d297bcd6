// EE timers 0-3: 16-bit counters of the bus clock (147.456 MHz), its 1/16
// and 1/256, or H-blanks; compare and overflow flags and interrupts.
#include "core/parts.h"
#include "ee_intc.h"
#include "ps2/console.h"
#include "ps2/hw.h"
#include "ps2/kernel.h"
#include "ps2/video.h"

namespace ps2 {
namespace {

struct Timer {
    uint32_t mode = 0;
    uint32_t comp = 0;
    uint32_t hold = 0;
    uint32_t count = 0;  // count at `base`
    Tick base = 0;
    EventId event = 0;
};

struct TimerState {
    Timer t[4];
};
TimerState* gTimers = nullptr;

}  // namespace

void ResetTimers() {
    delete gTimers;
    gTimers = new TimerState;
}

namespace {

Tick Divider(uint32_t mode) {
    switch (mode & 3) {
    case 0: return 2;
    case 1: return 32;
    case 2: return 512;
    default: return FieldTicks() * 2 / (PalTiming() ? 625 : 525);
    }
}

// Brings `count` and `base` up to now. Events stop at every compare match
// and wrap, so between two of them the count just grows.
void Catch(Timer& t) {
    Tick now = Now();
    if (t.mode & T_MODE_CUE) {
        Tick div = Divider(t.mode);
        Tick n = (now - t.base) / div;
        t.count = uint32_t(t.count + n);
        t.base += n * div;
    } else {
        t.base = now;
    }
}

void Arm(int i);

void Fire(int i) {
    Timer& t = gTimers->t[i];
    t.event = 0;
    Catch(t);
    bool raise = false;
    if (t.count >= 0x10000) {
        t.count &= 0xFFFF;
        if (!(t.mode & T_MODE_OVFF)) {
            t.mode |= T_MODE_OVFF;
            raise |= (t.mode & T_MODE_OVFE) != 0;
        }
    }
    if (t.count == t.comp) {
        if (!(t.mode & T_MODE_EQUF)) {
            t.mode |= T_MODE_EQUF;
            raise |= (t.mode & T_MODE_CMPE) != 0;
        }
        if (t.mode & T_MODE_ZRET) t.count = 0;
    }
    if (raise) ee::RaiseIntc(INTC_TIM0 + i);
    Arm(i);
}

void Arm(int i) {
    Timer& t = gTimers->t[i];
    if (t.event) CancelEvent(t.event);
    t.event = 0;
    if (!(t.mode & T_MODE_CUE)) return;
    uint32_t target = 0x10000;
    if (t.comp > t.count && t.comp < target) target = t.comp;
    Tick when = t.base + Tick(target - t.count) * Divider(t.mode);
    t.event = ScheduleAt(when, [i] { Fire(i); });
}

int Index(uint32_t addr) { return int((addr >> 11) & 3); }

uint32_t Read(uint32_t addr) {
    Timer& t = gTimers->t[Index(addr)];
    switch (addr & 0x30) {
    case 0x00: Catch(t); return t.count & 0xFFFF;
    case 0x10: return t.mode;
    case 0x20: return t.comp;
    default: return t.hold;
    }
}

void Write(uint32_t addr, uint32_t v) {
    int i = Index(addr);
    Timer& t = gTimers->t[i];
    Catch(t);
    switch (addr & 0x30) {
    case 0x00:
        t.count = v & 0xFFFF;
        t.base = Now();
        break;
    case 0x10: {
        uint32_t flags = t.mode & (T_MODE_EQUF | T_MODE_OVFF);
        flags &= ~v;  // writing 1 clears a flag
        bool starting = !(t.mode & T_MODE_CUE) && (v & T_MODE_CUE);
        t.mode = (v & 0x3FF) | flags;
        if (starting) t.base = Now();
        break;
    }
    case 0x20: t.comp = v & 0xFFFF; break;
    default: t.hold = v & 0xFFFF; break;
    }
    Arm(i);
}

// A loop that polls a counter waits for it a count at a time (H-blank
// counters move once every 18,700 ticks).
uint64_t CountStep(uint32_t addr) {
    const Timer& t = gTimers->t[Index(addr)];
    return (addr & 0x30) == 0 && (t.mode & T_MODE_CUE) ? Divider(t.mode) : 0;
}

RegisterWindow windows[] = {
    {0x10000000, 0x40, &Read, &Write, true, &CountStep},
    {0x10000800, 0x40, &Read, &Write, true, &CountStep},
    {0x10001000, 0x30, &Read, &Write, true, &CountStep},
    {0x10001800, 0x30, &Read, &Write, true, &CountStep},
};

}  // namespace
}  // namespace ps2
