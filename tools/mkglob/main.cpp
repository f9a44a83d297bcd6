// mkglob: writes the menu's packed data archive.
//
//   mkglob OUT.ff [NAME=]FILE ...
//       One item per FILE, in the order given, named NAME (default: the
//       file's own name without its folder).
//   mkglob --list ARCHIVE
//       Prints the table: name, size in sectors, first sector.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mkglob.h"

namespace {

int Usage() {
    fprintf(stderr, "usage: mkglob OUT.ff [NAME=]FILE ...\n       mkglob --list ARCHIVE\n");
    return 2;
}

// Reads the whole file as raw bytes; binary mode keeps newline translation from changing the data.
// An empty file succeeds with an empty `out`, which WriteGlob later stores as an item of zero
// sectors.
bool ReadFile(const std::string& path, mkglob::Bytes* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

int List(const char* path) {
    mkglob::Bytes archive;
    if (!ReadFile(path, &archive)) {
        fprintf(stderr, "mkglob: cannot read %s\n", path);
        return 1;
    }
    std::vector<mkglob::Entry> entries;
    std::string error;
    if (!mkglob::ReadTable(archive, &entries, &error)) {
        fprintf(stderr, "mkglob: %s: %s\n", path, error.c_str());
        return 1;
    }
    for (const auto& e : entries) printf("%-32s %8u %8u\n", e.name.c_str(), e.sizeSectors, e.firstSector);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--list") return List(argv[2]);
    // A well-formed --list was handled above, so a leading '-' here is a usage error and cannot be
    // taken as the output name. OUT.ff on its own is accepted and gives an archive of no items:
    // just the table's sector.
    if (argc < 2 || argv[1][0] == '-') return Usage();
    std::vector<mkglob::Item> items;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i], file = arg;
        mkglob::Item item;
        // The first '=' splits the argument: "a=b=c" names the item "a" and reads the file "b=c".
        // A path that itself holds '=' therefore needs a NAME= in front.
        size_t eq = arg.find('=');
        if (eq != std::string::npos) {
            item.name = arg.substr(0, eq);
            file = arg.substr(eq + 1);
        } else {
            item.name = std::filesystem::path(file).filename().string();
        }
        if (!ReadFile(file, &item.data)) {
            fprintf(stderr, "mkglob: cannot read %s\n", file.c_str());
            return 1;
        }
        items.push_back(std::move(item));
    }
    std::string error;
    mkglob::Bytes archive = mkglob::WriteGlob(items, &error);
    // A finished archive has at least sector 0, so an empty one can only mean failure. The output
    // is opened after this check, so rejected items leave an existing OUT.ff as it was.
    if (archive.empty()) {
        fprintf(stderr, "mkglob: %s\n", error.c_str());
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(archive.data()), std::streamsize(archive.size()));
    if (!out) {
        fprintf(stderr, "mkglob: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
