// For the sample disc's end-to-end script: counts the pixels of a kind in a
// rectangle of a frame picture and prints "COUNT CX CY", the count and the
// centre of those pixels (-1 -1 when there are none).
//
//   vandrak_picture_probe FRAME.png KIND X0 Y0 X1 Y1
//
// KIND: red, the player's colour (red well above green and blue); white,
// text; green, the floor and the ground (green well above red and blue);
// blue, the enemy (blue well above red and green, unlike the sky's pale
// blue); gold, the pickups and their sparks (red and green well above
// blue); purple, the door (red and blue well above green); spark, the
// sparks' bright cores (red above 200, green above 170);
// dark, the panel's figures (every channel below 60); haze, the grey walls
// hazed toward the blue-grey of the depth haze (blue 14 and green 3 or more
// above red, red below 130); sky, the sky's clear blue (blue above 200 and
// 60 or more above red).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ps2/testing/png.h"

int main(int argc, char** argv) {
    const std::string kind = argc == 7 ? argv[2] : "";
    if (kind != "red" && kind != "white" && kind != "green" && kind != "blue" && kind != "gold" &&
        kind != "spark" && kind != "dark" && kind != "purple" && kind != "haze" && kind != "sky") {
        std::fprintf(
            stderr,
            "usage: vandrak_picture_probe FRAME.png red|white|green|blue|gold|purple|spark|dark|haze|sky X0 "
            "Y0 X1 Y1\n");
        return 2;
    }
    ps2::gs::Picture picture;
    std::string error;
    if (!ps2::testing::ReadPng(argv[1], &picture, &error)) {
        std::fprintf(stderr, "vandrak_picture_probe: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const long x0 = std::atol(argv[3]), y0 = std::atol(argv[4]), x1 = std::atol(argv[5]),
               y1 = std::atol(argv[6]);
    long count = 0;
    double sx = 0, sy = 0;
    for (long y = y0 < 0 ? 0 : y0; y < y1 && y < long(picture.height); ++y)
        for (long x = x0 < 0 ? 0 : x0; x < x1 && x < long(picture.width); ++x) {
            const uint32_t rgb = ps2::testing::PixelRgb(picture, uint32_t(x), uint32_t(y));
            const unsigned r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb >> 16;
            const bool match = kind == "red"      ? r > 90 && r > 2 * g && r > 2 * b
                               : kind == "green"  ? g > 60 && g > r + 30 && g > b + 30
                               : kind == "blue"   ? b > 120 && b > 2 * r && b > 2 * g
                               : kind == "gold"   ? r > 120 && g > 90 && r > b + 80 && g > b + 60
                               : kind == "purple" ? r > 90 && b > 100 && g + 40 < r && g + 40 < b
                               : kind == "spark"  ? r > 200 && g > 170
                               : kind == "dark"   ? r < 60 && g < 60 && b < 60
                               : kind == "haze"   ? b >= r + 14 && g >= r + 3 && r < 130
                               : kind == "sky"    ? b > 200 && b >= r + 60
                                                  : r > 200 && g > 200 && b > 200;
            if (!match) continue;
            ++count;
            sx += double(x);
            sy += double(y);
        }
    if (count)
        std::printf("%ld %ld %ld\n", count, long(sx / double(count)), long(sy / double(count)));
    else
        std::printf("0 -1 -1\n");
    return 0;
}
