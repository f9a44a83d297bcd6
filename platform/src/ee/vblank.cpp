// V-blank start and end: 59.94 fields a second (NTSC) or 50 (PAL).
#include <vector>

#include "core/parts.h"
#include "ee_intc.h"
#include "ps2/kernel.h"
#include "ps2/video.h"

namespace ps2 {
namespace {

struct VBlankState {
    bool pal = false;
    uint64_t count = 0;       // V-blank starts so far
    uint64_t base_count = 0;  // count at the last rate change
    Tick base_time = 0;       // time of the last rate change
    std::vector<std::function<void(uint64_t)>> hooks;
};
VBlankState* gVBlank = nullptr;

// Field start n after the base, exactly, so that no error accumulates:
// NTSC fields are 100/5994 s long, PAL fields 1/50 s.
Tick Offset(bool pal, uint64_t n) {
    unsigned __int128 c = (unsigned __int128)n * kEeCyclesPerSecond;
    return pal ? Tick(c / 50) : Tick(c * 100 / 5994);
}

void ScheduleNext();

void VblankStart() {
    ++gVBlank->count;
    for (auto& h : gVBlank->hooks) h(gVBlank->count);
    ee::RaiseIntc(INTC_VBLANK_S);
    // V-blank lasts 22 of the field's 262.5 lines (NTSC) or 25 of 312.5 (PAL).
    Tick field = FieldTicks();
    Tick len = gVBlank->pal ? field * 50 / 625 : field * 44 / 525;
    ScheduleAfter(len, [] { ee::RaiseIntc(INTC_VBLANK_E); });
    ScheduleNext();
}

void ScheduleNext() {
    ScheduleAt(gVBlank->base_time + Offset(gVBlank->pal, gVBlank->count - gVBlank->base_count + 1),
               &VblankStart);
}

}  // namespace

void ResetVblank() {
    delete gVBlank;
    gVBlank = new VBlankState;
    gVBlank->pal = CurrentOptions().pal;
    ScheduleNext();
}

uint64_t VblankCount() { return gVBlank ? gVBlank->count : 0; }
int CurrentField() { return gVBlank ? int(gVBlank->count & 1) : 0; }
bool PalTiming() { return gVBlank && gVBlank->pal; }

void SetPalTiming(bool pal) {
    if (!gVBlank || gVBlank->pal == pal) return;
    // The next start keeps its time; the new rate counts from there.
    Tick next = gVBlank->base_time + Offset(gVBlank->pal, gVBlank->count - gVBlank->base_count + 1);
    gVBlank->pal = pal;
    gVBlank->base_time = next - Offset(pal, 1);
    gVBlank->base_count = gVBlank->count;
}

Tick FieldTicks() { return Offset(PalTiming(), 1); }
Tick VblankTime(uint64_t n) { return gVBlank->base_time + Offset(gVBlank->pal, n - gVBlank->base_count); }

void OnVblankStart(std::function<void(uint64_t)> fn) { gVBlank->hooks.push_back(std::move(fn)); }

}  // namespace ps2
