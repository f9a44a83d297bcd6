// stratasm SOURCE OUT.pss: assembles a strat WAD.
// stratasm -d SOURCE: assembles it and prints each code block back.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "stratasm.h"

int main(int argc, char** argv) {
    bool dis = argc == 3 && std::strcmp(argv[1], "-d") == 0;
    if (argc != 3) {
        std::fprintf(stderr, "usage: stratasm SOURCE OUT.pss | stratasm -d SOURCE\n");
        return 2;
    }
    const char* src = dis ? argv[2] : argv[1];
    std::ifstream in(src, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "stratasm: cannot read %s\n", src);
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    mkwad::WadContents c;
    std::string error;
    std::string folder = src;
    // "levels/a.txt" gives "levels"; a bare file name gives an empty folder, so names in the
    // source are then taken from the working directory.
    folder = folder.find('/') == std::string::npos ? "" : folder.substr(0, folder.rfind('/'));
    if (!stratasm::Assemble(text, &c, &error, nullptr, folder)) {
        std::fprintf(stderr, "stratasm: %s: %s\n", src, error.c_str());
        return 1;
    }
    if (dis) {
        // The code block follows the WAD record: walk its blocks.
        uint32_t codeAt, words;
        // Both offsets lie in the WAD record, which Layout reserves first in the image: the code's
        // offset at 16 and its length in words at 28.
        std::memcpy(&codeAt, &c.image[16], 4);
        std::memcpy(&words, &c.image[28], 4);
        const uint32_t* code = reinterpret_cast<const uint32_t*>(&c.image[codeAt]);
        // Word 1 of a block is its length with the two header words counted. A length below 2 ends
        // the walk, as a zero would keep i in place.
        for (uint32_t i = 0; i + 1 < words && code[i + 1] >= 2;) {
            std::printf("; block at word %u\n%s", i,
                        stratasm::Disassemble(code + i + 2, code[i + 1] - 2).c_str());
            i += code[i + 1];
        }
        return 0;
    }
    const std::vector<uint8_t> wad = mkwad::Build(c);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(wad.data()), std::streamsize(wad.size()));
    // One test covers opening and writing, since a failed open leaves the stream failed.
    if (!out) {
        std::fprintf(stderr, "stratasm: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
