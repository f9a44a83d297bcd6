// mkwad MANIFEST OUT.WAD: builds a WAD from a manifest and its PNG pictures
// and prints each record's name and offset in the data image.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "mkwad.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkwad MANIFEST OUT.WAD\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "mkwad: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string manifest((std::istreambuf_iterator<char>(in)), {});
    std::string folder = argv[1];
    folder = folder.find('/') == std::string::npos ? "" : folder.substr(0, folder.rfind('/'));
    std::vector<uint8_t> wad;
    std::string names, error;
    if (!mkwad::BuildFromManifest(manifest, folder, &wad, &names, &error)) {
        std::fprintf(stderr, "mkwad: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(wad.data()), std::streamsize(wad.size()));
    if (!out) {
        std::fprintf(stderr, "mkwad: cannot write %s\n", argv[2]);
        return 1;
    }
    std::fputs(names.c_str(), stdout);
    return 0;
}
