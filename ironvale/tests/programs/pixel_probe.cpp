// For the end-to-end script: the colours of pixels of a frame picture, one
// "RRGGBB" line a point.
//
//   ironvale_pixel_probe FRAME.png X Y [X Y]...
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ps2/testing/png.h"

int main(int argc, char** argv) {
    if (argc < 4 || argc % 2 != 0) {
        std::fprintf(stderr, "usage: ironvale_pixel_probe FRAME.png X Y [X Y]...\n");
        return 2;
    }
    ps2::gs::Picture picture;
    std::string error;
    if (!ps2::testing::ReadPng(argv[1], &picture, &error)) {
        std::fprintf(stderr, "ironvale_pixel_probe: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    for (int i = 2; i + 1 < argc; i += 2) {
        const long x = std::strtol(argv[i], nullptr, 10), y = std::strtol(argv[i + 1], nullptr, 10);
        if (x < 0 || y < 0 || x >= long(picture.width) || y >= long(picture.height)) {
            std::fprintf(stderr, "ironvale_pixel_probe: %ld %ld is outside the picture\n", x, y);
            return 1;
        }
        const uint32_t rgb = ps2::testing::PixelRgb(picture, uint32_t(x), uint32_t(y));
        std::printf("%02X%02X%02X\n", rgb & 0xFF, (rgb >> 8) & 0xFF, rgb >> 16);
    }
    return 0;
}
