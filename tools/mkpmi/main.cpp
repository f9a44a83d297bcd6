// mkpmi: PMI images from PNG pictures, or the title screen's set.
//   mkpmi IN.png OUT.PMI BITS        BITS: 32, 16, 8 or 4
//   mkpmi --title FONT.ttf OUTDIR    FONT1, SGLOWWD, BLKBAR and WHTBAR .PMI
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "mkpmi.h"

namespace {

bool ReadPng(const char* path, mkpmi::Image* out) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path)) return false;
    img.format = PNG_FORMAT_RGBA;
    out->width = img.width;
    out->height = img.height;
    out->rgba.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out->rgba.data(), 0, nullptr)) {
        png_image_free(&img);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    if (argc == 4 && std::strcmp(argv[1], "--title") == 0) {
        if (!mkpmi::WriteTitleSet(argv[2], argv[3], &error)) {
            std::fprintf(stderr, "mkpmi: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: mkpmi IN.png OUT.PMI BITS | mkpmi --title FONT.ttf OUTDIR\n");
        return 2;
    }
    mkpmi::Image image;
    if (!ReadPng(argv[1], &image)) {
        std::fprintf(stderr, "mkpmi: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::vector<uint8_t> bytes = mkpmi::Write(image, std::atoi(argv[3]), &error);
    if (bytes.empty()) {
        std::fprintf(stderr, "mkpmi: %s\n", error.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return out ? 0 : 1;
}
