// Seed inputs for spndl_fuzz, one for each way the file layer uses the
// arbiter: disc reads, network reads of a file opened by name, batches.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

struct Bytes : std::vector<unsigned char> {
    Bytes& B(unsigned v) {
        push_back((unsigned char)v);
        return *this;
    }
    Bytes& W(unsigned v) {
        for (int i = 0; i < 4; ++i) push_back((unsigned char)(v >> (8 * i)));
        return *this;
    }
};

bool Write(const std::string& path, const Bytes& b) { return ps2::fuzz::WriteSeed(path, b.data(), b.size()); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string dir = argv[1];
    // CD mode: 8 requests, a batch of 4, 2 buffers of 4 sectors; reads and waits.
    Bytes cd;
    cd.B(1).B(8).B(4).B(2).B(4);
    cd.B(1).W(0).W(30).B(8 + 3).W(0).B(0).B(1).W(7);       // read 3 sectors at 30
    cd.B(1).W(0).W(31).B(8 + 4).W(0x6000).B(1).B(0).W(8);  // overlapping, to sound memory
    cd.B(3).W(1).B(1);                                     // wait for the first
    cd.B(2).B(3);                                          // a batch of three entries
    for (int i = 0; i < 3; ++i) cd.B(0).W(40 + 2 * i).B(3).W(0).B(0).B(1);
    cd.B(3).W(4).B(0);
    bool ok = Write(dir + "/cd", cd);
    // Network mode: open, size, reads, close, read after close.
    Bytes net;
    net.B(0).B(8).B(0).B(2).B(4);
    net.B(0).B(0).B(5).W(1).B(1).W(1).W(5).B(8 + 3).W(0).B(0).B(1).W(1);
    net.B(0).B(1).B(4).W(1).B(6).W(99).B(1).W(1).W(6).B(8 + 2).W(0).B(0).B(0).W(0);
    net.B(7).B(9).B(4).W(0);
    ok = Write(dir + "/network", net) && ok;
    return ok ? 0 : 1;
}
