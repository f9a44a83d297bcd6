// mkpmi: PMI images from PNG pictures, or the title screen's set.
//   mkpmi IN.png OUT.PMI BITS        BITS: 32, 16, 8 or 4
//   mkpmi --title FONT.ttf OUTDIR    FONT1, SGLOWWD, BLKBAR and WHTBAR .PMI
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "mkpmi.h"
#include "tools/media.h"

namespace {

// Asks for RGBA, the four bytes a pixel that mkpmi::Write expects, and takes over the pixel buffer
// instead of copying it. On failure `out` is left alone.
bool ReadPng(const char* path, mkpmi::Image* out, std::string* why) {
    tools::Png png;
    if (!tools::ReadPng(path, tools::PngLayout::kRgba, tools::kMaxPngSide, &png, why)) return false;
    out->width = png.width;
    out->height = png.height;
    out->rgba = std::move(png.pixels);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    // Both modes take three arguments, so the title form has to be recognised before the argument
    // count is judged.
    if (argc == 4 && std::strcmp(argv[1], "--title") == 0) {
        if (!mkpmi::WriteTitleSet(argv[2], argv[3], &error)) {
            std::fprintf(stderr, "mkpmi: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: mkpmi IN.png OUT.PMI BITS | mkpmi --title FONT.ttf OUTDIR\n");
        // Wrong usage exits with 2, a failed conversion with 1.
        return 2;
    }
    mkpmi::Image image;
    if (!ReadPng(argv[1], &image, &error)) {
        std::fprintf(stderr, "mkpmi: cannot read %s\n", error.c_str());
        return 1;
    }
    // atoi turns text that isn't a number into 0, which Write refuses as a bit depth. A written
    // image has at least its header, so empty bytes can only mean failure.
    const std::vector<uint8_t> bytes = mkpmi::Write(image, std::atoi(argv[3]), &error);
    if (bytes.empty()) {
        std::fprintf(stderr, "mkpmi: %s\n", error.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return out ? 0 : 1;
}
