// mkappinfo: writes the menu's catalogue ("AppInfo") from a text catalogue.
//
//   mkappinfo CATALOGUE.txt OUT
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "mkappinfo.h"

int main(int argc, char** argv) {
    // A wrong argument count returns 2, while a failure to read, compile or write returns 1, so a
    // calling script can tell them apart.
    if (argc != 3) {
        fprintf(stderr, "usage: mkappinfo CATALOGUE.txt OUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        fprintf(stderr, "mkappinfo: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string text(std::istreambuf_iterator<char>(in), {});
    std::vector<uint8_t> out;
    std::string error;
    // The whole catalogue is compiled in memory before OUT is opened, so a bad line leaves an
    // existing OUT as it was. The record list is not wanted here, hence the nullptr.
    if (!mkappinfo::Compile(text, &out, nullptr, &error)) {
        fprintf(stderr, "mkappinfo: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::ofstream f(argv[2], std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    if (!f) {
        fprintf(stderr, "mkappinfo: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
