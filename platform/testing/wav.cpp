#include "ps2/testing/wav.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <complex>
#include <vector>

namespace ps2::testing {

namespace {

// The frames of [from, to) seconds, channels mixed.
std::vector<double> Mixed(const Wav& w, double from, double to) {
    std::vector<double> x;
    if (!w.channels || !w.rate) return x;
    const size_t first = size_t(std::max(0.0, from * w.rate));
    const size_t end = std::min(w.Frames(), size_t(std::max(0.0, to * w.rate)));
    for (size_t i = first; i < end; ++i) {
        double v = 0;
        for (uint16_t c = 0; c < w.channels; ++c) v += w.samples[i * w.channels + c];
        x.push_back(v / w.channels);
    }
    return x;
}

// In-place radix-2 transform of n = 2^k points.
void Fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < len / 2; ++k, w *= step) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

}  // namespace

double PeakFrequency(const Wav& w, double from, double to) {
    const std::vector<double> x = Mixed(w, from, to);
    if (x.size() < 64) return 0;
    size_t n = 64;
    while (n * 2 <= x.size() && n < 65536) n *= 2;
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i) a[i] = x[i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1)));
    Fft(a);
    size_t peak = 1;
    for (size_t k = 1; k < n / 2; ++k)
        if (std::abs(a[k]) > std::abs(a[peak])) peak = k;
    if (std::abs(a[peak]) == 0) return 0;
    // A parabola through the peak and its neighbours (log magnitudes).
    double offset = 0;
    if (peak + 1 < n / 2) {
        const double l = std::log(std::abs(a[peak - 1]) + 1e-9), c = std::log(std::abs(a[peak])),
                     r = std::log(std::abs(a[peak + 1]) + 1e-9);
        const double d = l - 2 * c + r;
        if (d < 0) offset = 0.5 * (l - r) / d;
    }
    return (double(peak) + offset) * w.rate / double(n);
}

bool LoudSpan(const Wav& w, double from, double to, double rms, double* first, double* last) {
    const std::vector<double> x = Mixed(w, from, to);
    const size_t win = std::max<size_t>(1, w.rate / 100);
    bool found = false;
    for (size_t i = 0; i + win <= x.size(); i += win) {
        double e = 0;
        for (size_t k = i; k < i + win; ++k) e += x[k] * x[k];
        if (std::sqrt(e / double(win)) <= rms) continue;
        const double t = std::max(0.0, from) + double(i) / w.rate;
        if (!found) *first = t;
        *last = t + double(win) / w.rate;
        found = true;
    }
    return found;
}

size_t RepeatPeriod(const Wav& w, double from, double to, size_t max_lag) {
    const std::vector<double> x = Mixed(w, from, to);
    for (size_t lag = 1; lag <= max_lag && lag < x.size(); ++lag) {
        const size_t n = x.size() - lag;
        if (n < lag) break;  // too short to see it repeat
        double energy = 0, diff = 0;
        for (size_t i = 0; i < n; ++i) {
            energy += x[i] * x[i];
            const double d = x[i + lag] - x[i];
            diff += d * d;
        }
        if (energy > 0 && diff < 1e-6 * energy) return lag;
    }
    return 0;
}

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

bool ChannelToneAmplitude(const Wav& w, double from, double to, double hz, uint16_t channel, double* out) {
    const size_t first = size_t(std::max(0.0, from * w.rate));
    const size_t end = std::min(w.Frames(), size_t(std::max(0.0, to * w.rate)));
    if (first >= end || channel >= w.channels) return false;
    const double k = 2 * std::cos(2 * M_PI * hz / w.rate);
    double s1 = 0, s2 = 0;
    for (size_t i = first; i < end; ++i) {
        const double s0 = double(w.samples[i * w.channels + channel]) + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double tone = std::max(0.0, s1 * s1 + s2 * s2 - k * s1 * s2);
    *out = 2 * std::sqrt(tone) / double(end - first);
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
