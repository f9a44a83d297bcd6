// Seed save slots for savedata_fuzz: states the game itself builds, each
// followed by a few calls.
#include <cstdio>
#include <string>

#include "persistentdata.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // Kept across the rounds, so each slot also holds what the earlier ones stored.
    CPersistentData d;
    d.SetStartWad("level01");
    d.SetHubWad("hub");
    d.SetSharedWad("shared");
    const char* const wads[] = {"hub", "level01", "level02"};
    for (int round = 0; round < 3; ++round) {
        for (const char* w : wads) {
            d.SetCurrentWad(w, round);
            for (int i = 0; i < 5; ++i) d.SetVar(d.GenVar(w, round), i);
            for (int i = 0; i < 9; ++i) d.SetFlag(d.GenFlag(w, round), true);
        }
        std::string path = std::string(argv[1]) + "/slot" + std::to_string(round);
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) return 1;
        // The raw object bytes come first because the target copies exactly that many into its own
        // CPersistentData.
        fwrite(&d, sizeof d, 1, f);
        // Three calls of six bytes: operation, WAD index, then a 32-bit number. The last, 2, 1, 7,
        // sets a flag generated for "level01" with 7.
        const unsigned char calls[] = {0, 1, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 2, 1, 7, 0, 0, 0};
        fwrite(calls, sizeof calls, 1, f);
        fclose(f);
    }
    return 0;
}
