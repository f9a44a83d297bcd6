// mkpss: pictures and PCM to a program stream.
#include "mkpss.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <cstring>
#include <stdexcept>

#include "ps2/testing/movie.h"

namespace mkpss {

namespace {

// A block holds this many samples of one channel, so a left and right pair of blocks is 1024
// bytes.
constexpr int kBlockSamples = 256;  // 512 bytes of one channel

uint8_t Clamp(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// Studio-range BT.601 from full-range RGB.
void Yuv(const uint8_t* p, int& y, int& cb, int& cr) {
    // Fixed point with 256 as one, and 128 added to round. White (255, 255, 255) gives y = (56100
    // + 128 >> 8) + 16 = 235, and black gives 16. The chroma weights add up to 0, so a grey pixel
    // gets 128 for both cb and cr.
    const int r = p[0], g = p[1], b = p[2];
    y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
    cb = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
    cr = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
}

}  // namespace

std::vector<uint8_t> InterleavePcm(const std::vector<int16_t>& stereo) {
    // Half a frame at the end (an odd count of samples) is dropped.
    const size_t frames = stereo.size() / 2;
    // Rounded up to whole blocks: 300 frames take 2 blocks per channel, 2048 bytes in all.
    const size_t blocks = (frames + kBlockSamples - 1) / kBlockSamples;
    // Filled with zeros first, because the loop writes only real samples and the rest of the last
    // pair must be silence.
    std::vector<uint8_t> out(blocks * 2 * kBlockSamples * 2, 0);
    for (size_t i = 0; i < frames; ++i) {
        const size_t block = i / kBlockSamples, at = i % kBlockSamples;
        for (size_t ch = 0; ch < 2; ++ch) {
            const int16_t v = stereo[i * 2 + ch];
            // Frame 300 lies in block 1 at sample 44, so its right sample goes to byte ((1 * 2 +
            // 1) * 256 + 44) * 2 = 1624. The bytes are copied in the host's order.
            std::memcpy(&out[((block * 2 + ch) * kBlockSamples + at) * 2], &v, 2);
        }
    }
    return out;
}

std::vector<uint8_t> MakePss(const std::vector<ps2::gs::Picture>& pictures,
                             const std::vector<int16_t>& stereo) {
    if (pictures.empty()) throw std::runtime_error("no pictures");
    const int w = int(pictures[0].width), h = int(pictures[0].height);
    if (w <= 0 || h <= 0 || w % 2 || h % 2) throw std::runtime_error("picture size must be even");
    // The paint callback indexes rgb with the first picture's size and no checks of its own, so
    // each picture must hold exactly w * h * 3 bytes before encoding starts.
    for (const ps2::gs::Picture& p : pictures)
        if (p.width != uint32_t(w) || p.height != uint32_t(h) || p.rgb.size() != size_t(w) * size_t(h) * 3)
            throw std::runtime_error("pictures of different sizes");
    // Fills planar 4:2:0: a luma sample for each pixel and one cb and cr for each 2 x 2 square.
    // Stepping by two is why both sides must be even.
    auto paint = [&](int i, AVFrame* f) {
        const ps2::gs::Picture& p = pictures[size_t(i)];
        for (int y = 0; y < h; y += 2)
            for (int x = 0; x < w; x += 2) {
                int cbSum = 0, crSum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        int Y, cb, cr;
                        Yuv(&p.rgb[(size_t(y + dy) * size_t(w) + size_t(x + dx)) * 3], Y, cb, cr);
                        f->data[0][(y + dy) * f->linesize[0] + x + dx] = Clamp(Y);
                        cbSum += cb;
                        crSum += cr;
                    }
                // The mean of the four pixels, rounded to nearest by the added 2.
                f->data[1][y / 2 * f->linesize[1] + x / 2] = Clamp((cbSum + 2) / 4);
                f->data[2][y / 2 * f->linesize[2] + x / 2] = Clamp((crSum + 2) / 4);
            }
    };
    return ps2::testing::movie::EncodeMovie(w, h, int(pictures.size()), paint, InterleavePcm(stereo));
}

Scene ParseScene(const std::string& text) {
    Scene s;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    auto bad = [&](const char* why) {
        throw std::runtime_error("scene line " + std::to_string(number) + ": " + why);
    };
    while (std::getline(lines, line)) {
        ++number;
        // The comment is cut before parsing, so '#' may also follow a directive's values.
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream in(line);
        std::string word;
        if (!(in >> word)) continue;
        std::vector<long> v;
        for (long n; in >> n;) v.push_back(n);
        // A word such as x stops the reading loop before the end of the line, which leaves eof()
        // unset.
        if (!in.eof()) bad("not a number");
        // Demands exactly n values, all within one range. Directives whose values differ in range
        // check the narrower ones themselves afterwards.
        auto want = [&](size_t n, long lo, long hi) {
            if (v.size() != n) bad("wrong number of values");
            for (long x : v)
                if (x < lo || x > hi) bad("value out of range");
        };
        if (word == "size") {
            want(2, 2, 1024);
            if (v[0] % 2 || v[1] % 2) bad("odd size");
            s.width = int(v[0]);
            s.height = int(v[1]);
        } else if (word == "pictures") {
            want(1, 1, 1500);
            s.pictures = int(v[0]);
        } else if (word == "background") {
            want(3, 0, 255);
            for (int i = 0; i < 3; ++i) s.background[i] = uint8_t(v[size_t(i)]);
        } else if (word == "square") {
            // The wide range is for the corner positions, which may lie outside the picture; side
            // and colour are narrowed next.
            want(8, -4096, 4096);
            if (v[0] < 1 || v[0] > 1024 || v[1] < 0 || v[1] > 255 || v[2] < 0 || v[2] > 255 || v[3] < 0 ||
                v[3] > 255)
                bad("value out of range");
            s.square = true;
            s.side = int(v[0]);
            for (int i = 0; i < 3; ++i) s.colour[i] = uint8_t(v[size_t(1 + i)]);
            s.from[0] = int(v[4]);
            s.from[1] = int(v[5]);
            s.to[0] = int(v[6]);
            s.to[1] = int(v[7]);
        } else if (word == "tone") {
            want(2, 0, 32767);
            // The upper limit is half the 48000 Hz sample rate.
            if (v[0] > 24000) bad("value out of range");
            s.toneHz = int(v[0]);
            s.amplitude = int(v[1]);
        } else {
            bad("unknown directive");
        }
    }
    // An accepted size or pictures line sets at least 1, so 0 here means the line was absent.
    if (s.width == 0 || s.pictures == 0) throw std::runtime_error("scene without size or pictures");
    return s;
}

void SquareAt(const Scene& s, int i, int& x, int& y) {
    // At least 1, so that a single picture does not divide by zero and shows the square at its
    // start.
    const int steps = std::max(s.pictures - 1, 1);
    // Multiplying before dividing makes the last picture land exactly on the end point: from 0 to
    // 10 over 5 pictures gives 0, 2, 5, 7, 10.
    x = s.from[0] + (s.to[0] - s.from[0]) * i / steps;
    y = s.from[1] + (s.to[1] - s.from[1]) * i / steps;
}

std::vector<ps2::gs::Picture> ScenePictures(const Scene& s) {
    std::vector<ps2::gs::Picture> out(size_t(s.pictures));
    for (int i = 0; i < s.pictures; ++i) {
        ps2::gs::Picture& p = out[size_t(i)];
        p.width = uint32_t(s.width);
        p.height = uint32_t(s.height);
        p.rgb.resize(size_t(s.width) * size_t(s.height) * 3);
        for (size_t at = 0; at < p.rgb.size(); at += 3) std::memcpy(&p.rgb[at], s.background, 3);
        if (!s.square) continue;
        int x0, y0;
        SquareAt(s, i, x0, y0);
        // The loop bounds clip the square to the picture, so a square partly or wholly outside
        // writes nothing beyond rgb.
        for (int y = std::max(y0, 0); y < std::min(y0 + s.side, s.height); ++y)
            for (int x = std::max(x0, 0); x < std::min(x0 + s.side, s.width); ++x)
                std::memcpy(&p.rgb[(size_t(y) * size_t(s.width) + size_t(x)) * 3], s.colour, 3);
    }
    return out;
}

std::vector<int16_t> SceneSound(const Scene& s) {
    // 1920 frames of sound for each picture.
    const size_t frames = size_t(s.pictures) * 48000 / 25;
    std::vector<int16_t> out(frames * 2, 0);
    for (size_t i = 0; i < frames; ++i) {
        // Worked out from i each time instead of being summed up, so rounding errors do not build
        // up over a long scene.
        const double phase = 2 * M_PI * double(s.toneHz) * double(i) / 48000.0;
        out[i * 2] = out[i * 2 + 1] = int16_t(std::lround(s.amplitude * std::sin(phase)));
    }
    return out;
}

}  // namespace mkpss
