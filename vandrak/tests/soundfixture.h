// Sounds the strat sound tests play: a 440 Hz tone and a looping control
// "hum" that plays it.
#pragma once
#include <cstdint>
#include <vector>

#include "kinds.h"

namespace vandrak_test {

constexpr uint32_t kToneRate = 22000;
// `n` samples of 440 Hz at 22 kHz, peak 12000; 1400 of them are 28 whole
// periods in 50 whole ADPCM blocks, a seamless loop.
std::vector<int16_t> Tone(size_t n);
// A definition whose looping control "hum" plays `wave`, embedded in it, on
// one track.
mkbank::Element HumControl(const mkbank::Element& wave);

}  // namespace vandrak_test
