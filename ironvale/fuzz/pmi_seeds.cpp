// Seeds for pmi_fuzz: the title screen's kinds of image, written by mkpmi.
#include <fstream>
#include <string>

#include "mkpmi.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const struct {
        mkpmi::Image image;
        int bits;
    } seeds[] = {
        {mkpmi::Glow(), 8},
        {mkpmi::Bar(0, 0, 0, 32, 32), 4},
        {mkpmi::Bar(255, 255, 255, 32, 2), 16},
        {mkpmi::Bar(10, 20, 30, 16, 8), 32},
    };
    int i = 0;
    for (const auto& s : seeds) {
        std::string error;
        // An empty result means the image could not be written at that depth, and the run stops
        // there with no file for it.
        const auto bytes = mkpmi::Write(s.image, s.bits, &error);
        if (bytes.empty()) return 1;
        std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(i++), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // A failed open leaves the stream in a failed state too, so this one test covers opening
        // and writing.
        if (!out) return 1;
    }
    return 0;
}
