// Writes the menu's packed data archive ("data/menu.ff"): a table of
// contents in sector 0 (u32 count, then 40-byte entries {char name[32],
// u32 size in sectors, u32 first sector}), then every item from a sector
// boundary, padded with zeros to whole 2048-byte sectors.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace mkglob {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSectorSize = 2048;
constexpr uint32_t kEntrySize = 40;
constexpr uint32_t kNameSize = 32;
constexpr uint32_t kMaxItems = (kSectorSize - 4) / kEntrySize;  // 51

struct Item {
    std::string name;  // 1 to 32 bytes, no NUL
    Bytes data;
};

// The archive with the items in the given order, stored one after the
// other from sector 1. Empty, with *error set, when the items do not fit
// the format: more than 51, a name empty, longer than 32 bytes or given
// twice, or an archive of 4 GB or more.
Bytes WriteGlob(const std::vector<Item>& items, std::string* error);

struct Entry {
    std::string name;
    uint32_t sizeSectors = 0, firstSector = 0;
};
// The table of an archive; false (with *error) when it is not one.
bool ReadTable(const Bytes& archive, std::vector<Entry>* entries, std::string* error);

}  // namespace mkglob
