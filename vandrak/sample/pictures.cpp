// vandrak_sample_pictures OUT_DIR: the sample level's pictures, made here
// rather than kept as files: "spark.png", the pickups' spark (white, its
// alpha falling with the square of the distance from the centre to nothing
// at 7.5 pixels), and "grey.png", the plain grey under the floors' and the
// crate's colours that the player's shadow falls on.
#include <cstdio>
#include <string>

#include "tools/media.h"

namespace {

tools::Png Spark() {
    constexpr int kSide = 16;
    constexpr double kCentre = (kSide - 1) / 2.0, kRadius2 = kCentre * kCentre;
    tools::Png p{kSide, kSide, {}};
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const double d2 = (x - kCentre) * (x - kCentre) + (y - kCentre) * (y - kCentre);
            const double a = d2 < kRadius2 ? 255.0 * (1.0 - d2 / kRadius2) : 0.0;
            p.pixels.insert(p.pixels.end(), {0xFF, 0xFF, 0xFF, uint8_t(a)});
        }
    return p;
}

tools::Png Grey() {
    tools::Png p{8, 8, {}};
    for (int i = 0; i < 8 * 8; ++i) p.pixels.insert(p.pixels.end(), {0x80, 0x80, 0x80, 0xFF});
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vandrak_sample_pictures OUT_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::string why;
    if (!tools::WritePng(dir + "/spark.png", tools::PngLayout::kRgba, Spark(), &why) ||
        !tools::WritePng(dir + "/grey.png", tools::PngLayout::kRgba, Grey(), &why)) {
        std::fprintf(stderr, "vandrak_sample_pictures: %s\n", why.c_str());
        return 1;
    }
    return 0;
}
