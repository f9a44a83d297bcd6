// Seed scripts for padscript_fuzz: presses, pressures, sticks, plugging and
// comments, as the tests and the end-to-end runs write them.
#include <string>

#include "fuzz_support.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    const char* const kScripts[][2] = {
        {"presses", "# start, then cross\n10 0 +start\n12 0 -start\n40 1 +cross circle=128\n41 1 release\n"},
        {"sticks", "5 0 lx=0 ly=255 rx=128 ry=17\n6 0 lx=128 ly=128\n"},
        {"plugging",
         "0 1 disconnect\n30 1 connect=digital\n60 1 connect\n90 0 connect=dualshock2 +l1 r2=200\n"},
        {"skipped", "x 0 +start\n3 2 +start\n4 0 +nothing\n5 0\n\n7 0 +select # held\n"},
    };
    bool ok = true;
    for (const auto& s : kScripts)
        ok = ps2::fuzz::WriteSeed(dir + "/" + s[0], s[1], std::char_traits<char>::length(s[1])) && ok;
    return ok ? 0 : 1;
}
