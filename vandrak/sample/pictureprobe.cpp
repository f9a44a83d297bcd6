// For the sample disc's end-to-end script: counts the pixels of a kind in a
// rectangle of a frame picture and prints "COUNT CX CY", the count and the
// centre of those pixels (-1 -1 when there are none).
//
//   vandrak_picture_probe FRAME.png red|white X0 Y0 X1 Y1
//
// red: the player's colour (red well above green and blue); white: text.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 7 || (std::strcmp(argv[2], "red") != 0 && std::strcmp(argv[2], "white") != 0)) {
        std::fprintf(stderr, "usage: vandrak_picture_probe FRAME.png red|white X0 Y0 X1 Y1\n");
        return 2;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, argv[1])) {
        std::fprintf(stderr, "vandrak_picture_probe: %s: %s\n", argv[1], image.message);
        return 1;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        std::fprintf(stderr, "vandrak_picture_probe: %s: %s\n", argv[1], image.message);
        png_image_free(&image);
        return 1;
    }
    const bool red = argv[2][0] == 'r';
    const long x0 = std::atol(argv[3]), y0 = std::atol(argv[4]), x1 = std::atol(argv[5]),
               y1 = std::atol(argv[6]);
    long count = 0;
    double sx = 0, sy = 0;
    for (long y = y0 < 0 ? 0 : y0; y < y1 && y < long(image.height); ++y)
        for (long x = x0 < 0 ? 0 : x0; x < x1 && x < long(image.width); ++x) {
            const unsigned char* p = &rgb[(size_t(y) * image.width + size_t(x)) * 3];
            const bool match = red ? p[0] > 90 && p[0] > 2 * p[1] && p[0] > 2 * p[2]
                                   : p[0] > 200 && p[1] > 200 && p[2] > 200;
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
