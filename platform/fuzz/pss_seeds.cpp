// Seed streams for pss_fuzz: small movies from the test kit's movie maker,
// with and without audio, each behind a mode byte.
#include <cstdio>
#include <string>
#include <vector>

#include "ps2/testing/movie.h"

namespace {

bool Write(const std::string& path, uint8_t mode, const std::vector<uint8_t>& pss) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    fputc(mode, f);
    fwrite(pss.data(), 1, pss.size(), f);
    return fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string dir = argv[1];
    using ps2::testing::movie::MakeMovie;
    bool ok = Write(dir + "/video", 0x30, MakeMovie(32, 32, 3));
    ok = Write(dir + "/audio", 0x53, MakeMovie(32, 32, 2, 3000)) && ok;
    ok = Write(dir + "/interlaced", 0x09, MakeMovie(32, 32, 2, 0, false, true)) && ok;
    return ok ? 0 : 1;
}
