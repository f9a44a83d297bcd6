// mkwad MANIFEST OUT.WAD: builds a WAD from a manifest and its PNG pictures
// and prints each record's name and offset in the data image.
// mkwad gamedir OUT.DIR OUT.WAD [FOLDER/]NAME=FILE ...: packs the files into
// the disc archive and writes its directory.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "gamedir.h"
#include "mkwad.h"

namespace {

bool WriteFile(const char* path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (out) return true;
    std::fprintf(stderr, "mkwad: cannot write %s\n", path);
    return false;
}

int GameDir(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: mkwad gamedir OUT.DIR OUT.WAD [FOLDER/]NAME=FILE ...\n");
        return 2;
    }
    std::vector<mkwad::GameMember> members;
    std::string error;
    if (!mkwad::ReadGameMembers(std::vector<std::string>(argv + 4, argv + argc), &members, &error)) {
        std::fprintf(stderr, "mkwad: %s\n", error.c_str());
        return 1;
    }
    const mkwad::GameArchive a = mkwad::BuildGameArchive(members);
    return WriteFile(argv[2], a.dir) && WriteFile(argv[3], a.wad) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "gamedir") return GameDir(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkwad MANIFEST OUT.WAD | mkwad gamedir OUT.DIR OUT.WAD MEMBER...\n");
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
    if (!WriteFile(argv[2], std::string(wad.begin(), wad.end()))) return 1;
    std::fputs(names.c_str(), stdout);
    return 0;
}
