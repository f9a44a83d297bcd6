#include "ps2/testing/wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace ps2::testing {

namespace {
uint32_t U32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
}  // namespace

bool ReadWav(const std::string& path, Wav* wav, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = path + ": " + why;
        return false;
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open");
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 12 || memcmp(file.data(), "RIFF", 4) != 0 || memcmp(file.data() + 8, "WAVE", 4) != 0)
        return fail("not a RIFF WAVE file");
    const uint64_t riff_end = 8 + uint64_t(U32(file.data() + 4));
    if (riff_end > file.size()) return fail("the RIFF chunk runs past the end of the file");

    Wav w;
    bool have_format = false;
    for (uint64_t at = 12; at < riff_end;) {
        if (riff_end - at < 8) return fail("a chunk header runs past the RIFF chunk");
        const uint8_t* head = file.data() + at;
        const uint64_t size = U32(head + 4);
        const uint64_t body = at + 8;
        if (size > riff_end - body) return fail("a chunk runs past the RIFF chunk");
        const uint8_t* p = file.data() + body;
        if (memcmp(head, "fmt ", 4) == 0) {
            if (size < 16) return fail("short format chunk");
            const uint16_t format = U16(p), channels = U16(p + 2), align = U16(p + 12), bits = U16(p + 14);
            if (format != 1 || bits != 16) return fail("not 16-bit PCM");
            if (channels == 0 || align != channels * 2) return fail("bad channel count or frame size");
            w.channels = channels;
            w.rate = U32(p + 4);
            have_format = true;
        } else if (memcmp(head, "data", 4) == 0) {
            if (!have_format) return fail("data before the format chunk");
            if (size % (2u * w.channels) != 0) return fail("data is not whole frames");
            w.samples.resize(size / 2);
            for (size_t i = 0; i < w.samples.size(); ++i) w.samples[i] = int16_t(U16(p + 2 * i));
            *wav = std::move(w);
            return true;
        }
        at = body + size + (size & 1);  // chunks are padded to even sizes
    }
    return fail(have_format ? "no data chunk" : "no format chunk");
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

}  // namespace ps2::testing
