// mkbank DESCRIPTION OUT: writes the RIFF file a text description gives.
// mkbank --data DESCRIPTION OUT: writes the bytes of data items alone.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "mkbank.h"

int main(int argc, char** argv) {
    const bool raw = argc == 4 && std::string(argv[1]) == "--data";
    if (raw) ++argv;
    if (argc != 3 && !raw) {
        std::cerr << "usage: mkbank [--data] DESCRIPTION OUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "mkbank: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    mkbank::Element e;
    mkbank::Bytes bytes;
    std::string why;
    if (raw ? !mkbank::ParseData(text.str(), &bytes, &why) : !mkbank::Parse(text.str(), &e, &why)) {
        std::cerr << "mkbank: " << argv[1] << ": " << why << "\n";
        return 1;
    }
    if (!raw) bytes = mkbank::Write(e);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
        std::cerr << "mkbank: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
