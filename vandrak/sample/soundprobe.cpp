// For the sample disc's end-to-end script: how loud a session WAV is between
// two times and how much of that is one tone. Prints "RMS SHARE": the RMS
// level of the channels' mean and the share (0 to 1) of its energy at HZ.
//
//   vandrak_sound_probe SOUND.wav FROM_SECONDS TO_SECONDS HZ
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ps2/testing/wav.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: vandrak_sound_probe SOUND.wav FROM_SECONDS TO_SECONDS HZ\n");
        return 2;
    }
    ps2::testing::Wav w;
    std::string why;
    if (!ps2::testing::ReadWav(argv[1], &w, &why)) {
        std::fprintf(stderr, "vandrak_sound_probe: %s: %s\n", argv[1], why.c_str());
        return 1;
    }
    const double from = std::atof(argv[2]), to = std::atof(argv[3]), hz = std::atof(argv[4]);
    const size_t first = size_t(std::max(0.0, from * w.rate));
    const size_t end = std::min(w.Frames(), size_t(std::max(0.0, to * w.rate)));
    if (first >= end) {
        std::fprintf(stderr, "vandrak_sound_probe: %s holds no sound from %gs to %gs\n", argv[1], from, to);
        return 1;
    }
    // The energy at `hz` by one Goertzel filter over the window.
    const double k = 2 * std::cos(2 * M_PI * hz / w.rate);
    double s1 = 0, s2 = 0, energy = 0;
    for (size_t i = first; i < end; ++i) {
        double x = 0;
        for (uint16_t c = 0; c < w.channels; ++c) x += w.samples[i * w.channels + c];
        x /= w.channels;
        energy += x * x;
        const double s0 = x + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double n = double(end - first);
    const double tone = s1 * s1 + s2 * s2 - k * s1 * s2;
    std::printf("%.0f %.3f\n", std::sqrt(energy / n), energy > 0 ? 2 * tone / (n * energy) : 0.0);
    return 0;
}
