// Seed banks for riff_fuzz, written with mkbank.
#include <cstdio>
#include <string>

#include "mkbank.h"

using namespace mkbank;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Element wave = Form("WAVE", {Chunk("fmt ", Bytes(16, 1)), Chunk("data", Sine(1000, 24000, 48, 8000)),
                                 Chunk("name", Text("Boom")), Chunk("guid", Bytes(16, 7))});
    Element odd = Form("WAVE", {Chunk("name", Text("Odd")), Chunk("flag", Bytes{1, 2, 3})});
    const Element banks[] = {
        Bank({wave}),
        Bank({wave, Form("DMSG", {Chunk("name", Text("x"))}), odd}),
        Bank({Form("xxxx", {Form("yyyy", {wave})}), Form("trkl", {Chunk("junk", Bytes(5, 0))})}),
        Bank({Form("DSPL", {Form("DSPF", {Chunk("name", Text("fx"))}, "RIFF")})}),
        Bank({}),
    };
    int n = 0;
    for (const Element& b : banks) {
        Bytes bytes = Write(b);
        std::string path = std::string(argv[1]) + "/bank" + std::to_string(n++);
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) return 1;
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    return 0;
}
