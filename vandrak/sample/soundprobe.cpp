// For the end-to-end scripts: how loud a session WAV is between two times and
// how much of that is one tone. Prints "RMS SHARE": the RMS level of the
// channels' mean and the share (0 to 1) of its energy at HZ.
//
//   vandrak_sound_probe SOUND.wav FROM_SECONDS TO_SECONDS HZ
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
        std::fprintf(stderr, "vandrak_sound_probe: %s\n", why.c_str());
        return 1;
    }
    const double from = std::atof(argv[2]), to = std::atof(argv[3]);
    ps2::testing::ToneMeasure m;
    if (!ps2::testing::MeasureTone(w, from, to, std::atof(argv[4]), &m)) {
        std::fprintf(stderr, "vandrak_sound_probe: %s holds no sound from %gs to %gs\n", argv[1], from, to);
        return 1;
    }
    std::printf("%.0f %.3f\n", m.rms, m.share);
    return 0;
}
