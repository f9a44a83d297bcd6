// The video signal's timing as the platform's devices see it: V-blank start
// and end every field, the field bit, NTSC or PAL rate.
#pragma once
#include <cstdint>
#include <functional>

#include "ps2/console.h"

namespace ps2 {

// Number of V-blank starts since the console started.
uint64_t VblankCount();
// Field of the current frame (0 even, 1 odd); flips at every V-blank start.
int CurrentField();
// Switches the field rate from the next V-blank on (true: 50 Hz).
void SetPalTiming(bool pal);
bool PalTiming();
// Virtual-time length of one field and of one horizontal line.
Tick FieldTicks();
// Time of V-blank start number n (n >= 1) at the current rate, counted from
// the last rate change.
Tick VblankTime(uint64_t n);

// Called in interrupt context at every V-blank start, before the INTC cause
// is raised (the GS reads out the picture here). Hooks live until the
// console resets.
void OnVblankStart(std::function<void(uint64_t count)> fn);

}  // namespace ps2
