// Seed directories for gamedir_fuzz, written by the tests' archive writer.
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "gamedir.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string dir = argv[1];
    // The first set repeats the members gamedir_fuzz puts in its fixed GAME.WAD, so that directory
    // fits the archive. The others test names that fill 32 characters and an empty directory.
    const mkwad::GameArchive archives[] = {
        mkwad::BuildGameArchive({{"", "cdgame.txt", "level01\nlevel02\r\nhub"},
                                 {"data", "shared.txt", std::string(5000, 'x') + "\nend"},
                                 {"other", "shared.txt", ""}}),
        mkwad::BuildGameArchive({{std::string(32, 'f'), std::string(32, 'n'), "long names"}}),
        mkwad::BuildGameArchive({}),
    };
    int n = 0;
    for (const mkwad::GameArchive& a : archives) {
        std::string path = dir + "/dir" + std::to_string(n++);
        // Only the directory is written, as the target supplies its own WAD.
        if (!ps2::fuzz::WriteSeed(path, a.dir.data(), a.dir.size())) return 1;
    }
    return 0;
}
