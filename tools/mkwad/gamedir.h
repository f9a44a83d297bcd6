// mkwad's disc archive: GAME.WAD holds vandrak's data files one after the
// other, each starting on a 2048-byte boundary, and GAME.DIR describes them
// (a u32 count, then per member its name, folder, size and byte offset).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace mkwad {

constexpr uint32_t kArchiveSector = 2048;
constexpr uint32_t kDirFieldBytes = 32;  // name and folder fields
constexpr uint32_t kDirEntryBytes = 72;
// The game reads members in whole pieces of up to 32 sectors (its text
// reader's chunks, the disc arbiter's cache lines), whatever their size: the
// archive ends with 32 sectors of zeros so that a last member's reads stay
// inside it.
constexpr uint32_t kArchiveTailBytes = 32 * kArchiveSector;

struct GameMember {
    std::string folder;
    std::string name;
    std::string bytes;
};

struct GameArchive {
    std::string dir;                // GAME.DIR
    std::string wad;                // GAME.WAD, its tail included
    std::vector<uint32_t> offsets;  // each member's byte offset in GAME.WAD
};

// Names and folders longer than 31 characters fill their 32-byte field
// without a terminating zero (the game reads at most 31): the tool refuses
// them, tests use them to write bad directories.
GameArchive BuildGameArchive(const std::vector<GameMember>& members);

// Reads "[FOLDER/]NAME=FILE" arguments into members; false with a reason for
// a malformed argument, a name or folder the game cannot find (empty, over
// 31 characters) or a file that cannot be read.
bool ReadGameMembers(const std::vector<std::string>& args, std::vector<GameMember>* out, std::string* error);

}  // namespace mkwad
