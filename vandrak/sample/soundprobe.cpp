// For the end-to-end scripts: how loud a session WAV is between two times and
// how much of that is one tone. Prints "RMS SHARE": the RMS level of the
// channels' mean and the share (0 to 1) of its energy at HZ. With "level" in
// place of HZ it prints "PEAK_DB RMS_DB CLIPPED" over every sample of both
// channels: the peak and RMS in dB below full scale (-999 for silence) and
// the count of samples at full scale. With a side after HZ it prints the
// amplitude of the tone in that channel alone.
//
//   vandrak_sound_probe SOUND.wav FROM_SECONDS TO_SECONDS HZ|level [left|right]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ps2/testing/wav.h"

int main(int argc, char** argv) {
    const bool side = argc == 6 && (std::strcmp(argv[5], "left") == 0 || std::strcmp(argv[5], "right") == 0);
    if (argc != 5 && !side) {
        std::fprintf(stderr,
                     "usage: vandrak_sound_probe SOUND.wav FROM_SECONDS TO_SECONDS HZ|level [left|right]\n");
        return 2;
    }
    ps2::testing::Wav w;
    std::string why;
    if (!ps2::testing::ReadWav(argv[1], &w, &why)) {
        std::fprintf(stderr, "vandrak_sound_probe: %s\n", why.c_str());
        return 1;
    }
    const double from = std::atof(argv[2]), to = std::atof(argv[3]);
    if (std::strcmp(argv[4], "level") == 0) {
        ps2::testing::LevelMeasure m;
        if (!ps2::testing::MeasureLevel(w, from, to, &m)) {
            std::fprintf(stderr, "vandrak_sound_probe: %s holds no sound from %gs to %gs\n", argv[1], from,
                         to);
            return 1;
        }
        auto db = [](double v) { return std::isfinite(v) ? v : -999.0; };
        std::printf("%.1f %.1f %zu\n", db(m.peak_db), db(m.rms_db), m.clipped);
        return 0;
    }
    if (side) {
        double a = 0;
        const uint16_t channel = std::strcmp(argv[5], "left") == 0 ? 0 : 1;
        if (!ps2::testing::ChannelToneAmplitude(w, from, to, std::atof(argv[4]), channel, &a)) {
            std::fprintf(stderr, "vandrak_sound_probe: %s holds no %s channel from %gs to %gs\n", argv[1],
                         argv[5], from, to);
            return 1;
        }
        std::printf("%.0f\n", a);
        return 0;
    }
    ps2::testing::ToneMeasure m;
    if (!ps2::testing::MeasureTone(w, from, to, std::atof(argv[4]), &m)) {
        std::fprintf(stderr, "vandrak_sound_probe: %s holds no sound from %gs to %gs\n", argv[1], from, to);
        return 1;
    }
    std::printf("%.0f %.3f\n", m.rms, m.share);
    return 0;
}
