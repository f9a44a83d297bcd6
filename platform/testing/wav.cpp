#include "ps2/testing/wav.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace ps2::testing {

bool MeasureTone(const Wav& w, double from, double to, double hz, ToneMeasure* out) {
    const size_t first = size_t(std::max(0.0, from * w.rate));
    const size_t end = std::min(w.Frames(), size_t(std::max(0.0, to * w.rate)));
    if (first >= end || !w.channels) return false;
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
    out->rms = std::sqrt(energy / n);
    out->share = energy > 0 ? 2 * tone / (n * energy) : 0.0;
    return true;
}

bool MeasureLevel(const Wav& w, double from, double to, LevelMeasure* out) {
    const size_t first = size_t(std::max(0.0, from * w.rate));
    const size_t end = std::min(w.Frames(), size_t(std::max(0.0, to * w.rate)));
    if (first >= end || !w.channels) return false;
    LevelMeasure m;
    double energy = 0;
    for (size_t i = first * w.channels; i < end * w.channels; ++i) {
        const int v = w.samples[i];
        m.peak = std::max(m.peak, std::abs(v));
        m.clipped += v == 32767 || v == -32768;
        energy += double(v) * double(v);
    }
    m.rms = std::sqrt(energy / double((end - first) * w.channels));
    auto db = [](double v) {
        return v > 0 ? 20 * std::log10(v / 32768.0) : -std::numeric_limits<double>::infinity();
    };
    m.peak_db = db(m.peak);
    m.rms_db = db(m.rms);
    *out = m;
    return true;
}

}  // namespace ps2::testing
