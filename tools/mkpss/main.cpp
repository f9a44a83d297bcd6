// mkpss: writes a .pss movie of one picture and a tone: MPEG-2 video at 25
// pictures a second (the picture fading in from black over the first half
// second) and 16-bit stereo PCM at 48 kHz in 512-byte blocks per channel
// behind its 40-byte "SShd"/"SSbd" header, a sine of the given frequency.
//
//   mkpss OUT.pss PICTURE.png SECONDS [TONE_HZ [TONE_SECONDS]]
//   mkpss OUT.pss --square WIDTH HEIGHT SECONDS TONE_HZ
//
// The picture's sides must be even; SECONDS from 0.1 to 60; the tone lasts
// TONE_SECONDS (default 0.2, at most SECONDS) from the start. --square
// draws a red square crossing a black picture of WIDTH x HEIGHT from left
// to right at mid-height, with the tone for the whole movie, at the NTSC
// rate of 29.97 pictures a second (a picture every two fields, as a player
// that shows one a frame on an NTSC screen wants it).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "mkwad.h"
#include "ps2/testing/movie.h"

namespace {

constexpr int kPicturesPerSecond = 25;
constexpr AVRational kNtscRate{30000, 1001};

uint8_t Clamp(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

int Write(const char* path, const std::vector<uint8_t>& movie) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
    if (!out) {
        fprintf(stderr, "mkpss: cannot write %s\n", path);
        return 1;
    }
    return 0;
}

int Square(char** argv) {
    const int w = atoi(argv[3]), h = atoi(argv[4]);
    const double seconds = atof(argv[5]), hz = atof(argv[6]);
    if (w < 32 || h < 32 || w % 2 || h % 2 || w > 720 || h > 576 || !(seconds >= 0.1) || seconds > 60 ||
        !(hz > 0)) {
        fprintf(stderr, "mkpss: bad picture size, length or tone\n");
        return 1;
    }
    try {
        const int pictures = int(std::lround(seconds * kNtscRate.num / kNtscRate.den));
        return Write(argv[1], ps2::testing::movie::MakeSquareMovie(w, h, pictures, hz, kNtscRate));
    } catch (const std::exception& e) {
        fprintf(stderr, "mkpss: encoding failed: %s\n", e.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string(argv[2]) == "--square") return Square(argv);
    if (argc < 4 || argc > 6) {
        fprintf(stderr,
                "usage: mkpss OUT.pss PICTURE.png SECONDS [TONE_HZ [TONE_SECONDS]]\n"
                "       mkpss OUT.pss --square WIDTH HEIGHT SECONDS TONE_HZ\n");
        return 2;
    }
    mkwad::Picture pic;
    std::string why;
    if (!mkwad::ReadPng(argv[2], &pic, &why)) {
        fprintf(stderr, "mkpss: %s: %s\n", argv[2], why.c_str());
        return 1;
    }
    const double seconds = atof(argv[3]), hz = argc >= 5 ? atof(argv[4]) : 440.0;
    const double toneSeconds = argc == 6 ? atof(argv[5]) : 0.2;
    if (pic.width % 2 || pic.height % 2 || pic.width > 720 || pic.height > 576 || !(seconds >= 0.1) ||
        seconds > 60 || !(hz > 0) || !(toneSeconds > 0) || toneSeconds > seconds) {
        fprintf(stderr, "mkpss: bad picture size, length or tone\n");
        return 1;
    }
    const int w = int(pic.width), h = int(pic.height);
    const int pictures = int(seconds * kPicturesPerSecond);
    auto fill = [&](int i, AVFrame* f) {
        const double fade = std::min(1.0, double(i) / (kPicturesPerSecond / 2));
        auto rgb = [&](int x, int y, double* r, double* g, double* b) {
            const uint32_t p = pic.rgba[size_t(y) * pic.width + size_t(x)];
            *r = fade * double(p & 0xFF);
            *g = fade * double((p >> 8) & 0xFF);
            *b = fade * double((p >> 16) & 0xFF);
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double r, g, b;
                rgb(x, y, &r, &g, &b);
                f->data[0][y * f->linesize[0] + x] = Clamp(16 + 0.257 * r + 0.504 * g + 0.098 * b);
            }
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                double r, g, b;
                rgb(2 * x, 2 * y, &r, &g, &b);
                f->data[1][y * f->linesize[1] + x] = Clamp(128 - 0.148 * r - 0.291 * g + 0.439 * b);
                f->data[2][y * f->linesize[2] + x] = Clamp(128 + 0.439 * r - 0.368 * g - 0.071 * b);
            }
    };
    std::vector<uint8_t> pcm = ps2::testing::movie::TonePcm(toneSeconds, hz);
    std::vector<uint8_t> audio = ps2::testing::movie::AudioHeader(uint32_t(pcm.size()));
    audio.insert(audio.end(), pcm.begin(), pcm.end());
    std::vector<uint8_t> movie;
    try {
        movie = ps2::testing::movie::EncodeMovie(w, h, pictures, fill, audio, 8, false, true);
    } catch (const std::exception& e) {
        fprintf(stderr, "mkpss: encoding failed: %s\n", e.what());
        return 1;
    }
    return Write(argv[1], movie);
}
