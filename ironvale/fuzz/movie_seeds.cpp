// Seeds for movie_fuzz: small movies of the moving square, with and without
// their tone, and one of plain pictures.
#include <cstdio>
#include <string>
#include <vector>

#include "ps2/testing/movie.h"

namespace {

bool Write(const std::string& path, const std::vector<uint8_t>& pss) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    fwrite(pss.data(), 1, pss.size(), f);
    return fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    namespace movie = ps2::testing::movie;
    bool ok = Write(dir + "/square_tone", movie::MakeSquareMovie(64, 48, 4, 500));
    ok = Write(dir + "/square", movie::MakeSquareMovie(64, 48, 3, 0)) && ok;
    ok = Write(dir + "/plain_audio", movie::MakeMovie(32, 32, 3, 3000)) && ok;
    return ok ? 0 : 1;
}
