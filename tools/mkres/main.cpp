// mkres: writes the menu's resource streams from a text description.
//
//   mkres DESCRIPTION OUT
//       Compiles the description (see mkres.cpp for its directives) into a
//       resource stream; "@path" values are read relative to the
//       description's folder.
//   mkres --list STREAM
//       One line per record: index, code, type, name and group hashes and
//       the body's length.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mkres.h"

namespace {

int Usage() {
    fprintf(stderr, "usage: mkres DESCRIPTION OUT\n       mkres --list STREAM\n");
    return 2;
}

bool ReadFile(const std::string& path, mkres::Bytes* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return Usage();
    std::string first = argv[1];
    mkres::Bytes data;
    std::string error;
    if (first == "--list") {
        if (!ReadFile(argv[2], &data)) {
            fprintf(stderr, "mkres: cannot read %s\n", argv[2]);
            return 1;
        }
        std::string listing;
        bool ok = mkres::List(data, &listing, &error);
        fputs(listing.c_str(), stdout);
        if (!ok) {
            fprintf(stderr, "mkres: %s: %s\n", argv[2], error.c_str());
            return 1;
        }
        return 0;
    }
    if (!ReadFile(first, &data)) {
        fprintf(stderr, "mkres: cannot read %s\n", first.c_str());
        return 1;
    }
    std::string base = std::filesystem::path(first).parent_path().string();
    mkres::Bytes out;
    if (!mkres::Compile(std::string(data.begin(), data.end()), base, &out, &error)) {
        fprintf(stderr, "mkres: %s: %s\n", first.c_str(), error.c_str());
        return 1;
    }
    std::ofstream f(argv[2], std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    if (!f) {
        fprintf(stderr, "mkres: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
