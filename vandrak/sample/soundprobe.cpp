// For the end-to-end scripts: how loud a session WAV is between two times and
// how much of that is one tone. Prints "RMS SHARE": the RMS level of the
// channels' mean and the share (0 to 1) of its energy at HZ. With "level" in
// place of HZ it prints "PEAK_DB RMS_DB CLIPPED" over every sample of both
// channels: the peak and RMS in dB below full scale (-999 for silence) and
// the count of samples at full scale. With a side after HZ it prints the
// amplitude of the tone in that channel alone.
//
// With "-" in place of the two times it measures many windows of the one
// WAV, read once: each line of the input is "LABEL FROM_SECONDS TO_SECONDS",
// and each is answered by a line of LABEL and what the one-window form
// prints for that window (LABEL alone for a window that holds no sound).
// The scripts' loops over windows run one probe instead of one a window.
//
//   vandrak_sound_probe SOUND.wav FROM_SECONDS TO_SECONDS HZ|level [left|right]
//   vandrak_sound_probe SOUND.wav - HZ|level [left|right] <WINDOWS
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "ps2/testing/wav.h"

namespace {

enum class Measure { kTone, kLevel, kSide };

// One window's answer, as the one-window form prints it; false (with the
// reason on stderr) when the window holds no sound.
bool MeasureWindow(const char* path, const ps2::testing::Wav& w, double from, double to, Measure what,
                   const char* hz, const char* side, std::string* out) {
    char line[96];
    if (what == Measure::kLevel) {
        ps2::testing::LevelMeasure m;
        if (!ps2::testing::MeasureLevel(w, from, to, &m)) {
            std::fprintf(stderr, "vandrak_sound_probe: %s holds no sound from %gs to %gs\n", path, from, to);
            return false;
        }
        auto db = [](double v) { return std::isfinite(v) ? v : -999.0; };
        std::snprintf(line, sizeof line, "%.1f %.1f %zu", db(m.peak_db), db(m.rms_db), m.clipped);
    } else if (what == Measure::kSide) {
        double a = 0;
        const uint16_t channel = std::strcmp(side, "left") == 0 ? 0 : 1;
        if (!ps2::testing::ChannelToneAmplitude(w, from, to, std::atof(hz), channel, &a)) {
            std::fprintf(stderr, "vandrak_sound_probe: %s holds no %s channel from %gs to %gs\n", path, side,
                         from, to);
            return false;
        }
        std::snprintf(line, sizeof line, "%.0f", a);
    } else {
        ps2::testing::ToneMeasure m;
        if (!ps2::testing::MeasureTone(w, from, to, std::atof(hz), &m)) {
            std::fprintf(stderr, "vandrak_sound_probe: %s holds no sound from %gs to %gs\n", path, from, to);
            return false;
        }
        std::snprintf(line, sizeof line, "%.0f %.3f", m.rms, m.share);
    }
    *out = line;
    return true;
}

bool IsSide(const char* s) { return std::strcmp(s, "left") == 0 || std::strcmp(s, "right") == 0; }

}  // namespace

int main(int argc, char** argv) {
    const bool batch = argc > 2 && std::strcmp(argv[2], "-") == 0;
    // The arguments after the times (or after "-"): HZ|level and the side.
    const int rest = batch ? 3 : 4;
    const bool side = argc == rest + 2 && IsSide(argv[rest + 1]);
    if (argc != rest + 1 && !side) {
        std::fprintf(stderr,
                     "usage: vandrak_sound_probe SOUND.wav FROM_SECONDS TO_SECONDS HZ|level [left|right]\n"
                     "       vandrak_sound_probe SOUND.wav - HZ|level [left|right] <WINDOWS\n");
        return 2;
    }
    ps2::testing::Wav w;
    std::string why;
    if (!ps2::testing::ReadWav(argv[1], &w, &why)) {
        std::fprintf(stderr, "vandrak_sound_probe: %s\n", why.c_str());
        return 1;
    }
    const Measure what = std::strcmp(argv[rest], "level") == 0 ? Measure::kLevel
                         : side                                ? Measure::kSide
                                                               : Measure::kTone;
    const char* side_name = side ? argv[rest + 1] : "";
    std::string answer;
    if (!batch) {
        if (!MeasureWindow(argv[1], w, std::atof(argv[2]), std::atof(argv[3]), what, argv[rest], side_name,
                           &answer))
            return 1;
        std::printf("%s\n", answer.c_str());
        return 0;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string label, from, to;
        if (!(in >> label >> from >> to)) {
            std::fprintf(stderr, "vandrak_sound_probe: a window line is not LABEL FROM TO: %s\n",
                         line.c_str());
            return 2;
        }
        if (MeasureWindow(argv[1], w, std::atof(from.c_str()), std::atof(to.c_str()), what, argv[rest],
                          side_name, &answer))
            std::printf("%s %s\n", label.c_str(), answer.c_str());
        else
            std::printf("%s\n", label.c_str());
    }
    return 0;
}
