// mkbank DESCRIPTION OUT: writes the RIFF file a text description gives.
#include <fstream>
#include <iostream>
#include <sstream>

#include "mkbank.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: mkbank DESCRIPTION OUT\n";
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
    std::string why;
    if (!mkbank::Parse(text.str(), &e, &why)) {
        std::cerr << "mkbank: " << argv[1] << ": " << why << "\n";
        return 1;
    }
    mkbank::Bytes bytes = mkbank::Write(e);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
        std::cerr << "mkbank: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
