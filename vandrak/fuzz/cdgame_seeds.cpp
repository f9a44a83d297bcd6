// Seed texts for cdgame_fuzz: start-up settings and level lists as the
// game's writers of these files lay them out.
#include <string>

#include "fuzz_support.h"

namespace {

// Gives levels * maps lines, with the maps of one level next to each other. The first is
// "Lev0-m0", "Author", "*Map 0" and "2001", separated by tabs.
std::string LevelLines(int levels, int maps) {
    std::string s;
    for (int l = 0; l < levels; ++l)
        for (int m = 0; m < maps; ++m)
            s += "Lev" + std::to_string(l) + "-m" + std::to_string(m) + "\tAuthor\t*Map " +
                 std::to_string(m) + "\t2001\n";
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    // The target reads each text both as settings and as a level list, so every seed exercises
    // both parsers. The second has keys without values, CRLF line ends and a 60-character name.
    const std::string seeds[] = {
        "NAME  Vandrak extra\nWAD start.pss\nSOUND ON\nDEBUG_TEXT On\nPAL off\nLEVEL_SELECT ON\n"
        "DEMO_LEVEL_SELECT off\nDEBUG_CHEATS on\nDEBUG_FLY on\nDEMO_BUILD ON\nDEMO_MAGAZINE OFF\n"
        "LANGUAGE FRENCH\nBUILD demo build 7\n",
        "NAME\r\nLANGUAGE\r\n\r\nWAD " + std::string(60, 'w') + "\r\n",
        "Forest-one\tAnn\t*First\t2001\nForest-two\tBob\tSecond\t2002\nbad line without tabs\n"
        "Cave-one\tAnn\t*  Dark\t2003\nFOREST-three\tAnn\t*Third\t2004\n",
        LevelLines(3, 4),
        LevelLines(26, 1),
    };
    int n = 0;
    // Files are numbered text0 to text4, and the first failed write ends the run.
    for (const std::string& s : seeds)
        if (!ps2::fuzz::WriteSeed(dir + "/text" + std::to_string(n++), s.data(), s.size())) return 1;
    return 0;
}
