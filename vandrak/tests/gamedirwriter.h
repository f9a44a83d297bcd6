// Writes GAME.DIR and GAME.WAD for the tests: the members one after the
// other, each starting on a 2048-byte boundary, and the directory that
// describes them.
#pragma once
#include <string>
#include <vector>

#include "types.h"

struct GameMember {
    std::string folder;
    std::string name;
    std::string bytes;
};

struct GameArchive {
    std::string dir;           // GAME.DIR
    std::string wad;           // GAME.WAD
    std::vector<u32> offsets;  // each member's byte offset in GAME.WAD
};

// Names and folders longer than 31 characters fill their 32-byte field
// without a terminating zero.
GameArchive BuildGameArchive(const std::vector<GameMember>& members);
