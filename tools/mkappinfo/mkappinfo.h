// Writes the menu's catalogue, the archive item "AppInfo": one 236-byte
// record a menu item {char name[16], char path[192], u32 type, u32 spare,
// u32 to_inactive, u32 to_gameplay, u32 volume, u32 sector, u32 spare},
// names and paths NUL-padded, integers little-endian, then an end record
// of zeros (type 0).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace mkappinfo {

constexpr size_t kRecordSize = 236;

struct Record {
    std::string name;
    uint32_t type = 0;
};

// Compiles a text catalogue: one record a line,
//   NAME PATH TYPE TO_INACTIVE TO_GAMEPLAY VOLUME SECTOR
// ('#' starts a comment line; NAME at most 16 bytes, PATH at most 191, TYPE
// not 0). `records` (when given) gets each record's name and type. False
// with *error (the line number) on a bad line.
bool Compile(const std::string& text, std::vector<uint8_t>* out, std::vector<Record>* records,
             std::string* error);

}  // namespace mkappinfo
