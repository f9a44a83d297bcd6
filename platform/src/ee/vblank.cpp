// V-blank start and end: 59.94 fields a second (NTSC) or 50 (PAL).
#include <vector>

#include "core/parts.h"
#include "ee_intc.h"
#include "ps2/kernel.h"
#include "ps2/video.h"

namespace ps2 {
namespace {

struct State {
    bool pal = false;
    uint64_t count = 0;       // V-blank starts so far
    uint64_t base_count = 0;  // count at the last rate change
    Tick base_time = 0;       // time of the last rate change
    std::vector<std::function<void(uint64_t)>> hooks;
};
State* g = nullptr;

// Field start n after the base, exactly, so that no error accumulates:
// NTSC fields are 100/5994 s long, PAL fields 1/50 s.
Tick Offset(bool pal, uint64_t n) {
    unsigned __int128 c = (unsigned __int128)n * kEeCyclesPerSecond;
    return pal ? Tick(c / 50) : Tick(c * 100 / 5994);
}

void ScheduleNext();

void VblankStart() {
    ++g->count;
    for (auto& h : g->hooks) h(g->count);
    ee::RaiseIntc(INTC_VBLANK_S);
    // V-blank lasts 22 of the field's 262.5 lines (NTSC) or 25 of 312.5 (PAL).
    Tick field = FieldTicks();
    Tick len = g->pal ? field * 50 / 625 : field * 44 / 525;
    ScheduleAfter(len, [] { ee::RaiseIntc(INTC_VBLANK_E); });
    ScheduleNext();
}

void ScheduleNext() { ScheduleAt(g->base_time + Offset(g->pal, g->count - g->base_count + 1), &VblankStart); }

}  // namespace

void ResetVblank() {
    delete g;
    g = new State;
    g->pal = CurrentOptions().pal;
    ScheduleNext();
}

uint64_t VblankCount() { return g ? g->count : 0; }
int CurrentField() { return g ? int(g->count & 1) : 0; }
bool PalTiming() { return g && g->pal; }

void SetPalTiming(bool pal) {
    if (!g || g->pal == pal) return;
    // The next start keeps its time; the new rate counts from there.
    Tick next = g->base_time + Offset(g->pal, g->count - g->base_count + 1);
    g->pal = pal;
    g->base_time = next - Offset(pal, 1);
    g->base_count = g->count;
}

Tick FieldTicks() { return Offset(PalTiming(), 1); }
Tick VblankTime(uint64_t n) { return g->base_time + Offset(g->pal, n - g->base_count); }

void OnVblankStart(std::function<void(uint64_t)> fn) { g->hooks.push_back(std::move(fn)); }

}  // namespace ps2
