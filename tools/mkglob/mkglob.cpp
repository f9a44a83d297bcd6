// Writes the menu's packed data archive.
#include "mkglob.h"

#include <set>

namespace mkglob {

namespace {

// Stores v low byte first, whatever the host's byte order: 0x0102 becomes 02 01 00 00. The four
// bytes at `at` must already exist.
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

uint32_t Get32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Rounds up: 0 bytes take 0 sectors, 1 and 2048 take 1, 2049 take 2. The size is widened first so
// that the addition cannot wrap where size_t has 32 bits.
uint64_t Sectors(size_t bytes) { return (uint64_t(bytes) + kSectorSize - 1) / kSectorSize; }

}  // namespace

Bytes WriteGlob(const std::vector<Item>& items, std::string* error) {
    if (items.size() > kMaxItems) {
        *error = "too many items: " + std::to_string(items.size()) + " (the table holds " +
                 std::to_string(kMaxItems) + ")";
        return {};
    }
    std::set<std::string> names;
    // Starts at 1 for the table's own sector, which is there even with no items.
    uint64_t sectors = 1;
    for (const Item& item : items) {
        // A name of exactly 32 bytes fills its field with no terminator. A NUL inside a name is
        // refused because ReadTable would end the name there.
        if (item.name.empty() || item.name.size() > kNameSize || item.name.find('\0') != std::string::npos) {
            *error = "bad item name \"" + item.name + "\" (1 to 32 bytes)";
            return {};
        }
        if (!names.insert(item.name).second) {
            *error = "item \"" + item.name + "\" given twice";
            return {};
        }
        sectors += Sectors(item.data.size());
    }
    // Checked before anything is allocated; it also makes the 32-bit sector numbers below
    // lossless.
    if (sectors * kSectorSize > 0xFFFFFFFFull) {
        *error = "archive of 4 GB or more";
        return {};
    }

    // The zero fill supplies the padding after names, after the last entry and after each item's
    // data.
    Bytes out(size_t(sectors * kSectorSize), 0);
    Put32(out, 0, uint32_t(items.size()));
    uint32_t next = 1;
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        size_t at = 4 + i * kEntrySize;
        std::copy(item.name.begin(), item.name.end(), out.begin() + std::ptrdiff_t(at));
        uint32_t n = uint32_t(Sectors(item.data.size()));
        Put32(out, at + kNameSize, n);
        Put32(out, at + kNameSize + 4, next);
        std::copy(item.data.begin(), item.data.end(),
                  out.begin() + std::ptrdiff_t(size_t(next) * kSectorSize));
        // Items of 3000, 0 and 10 bytes get first sectors 1, 3 and 3: an empty item shares its
        // number with the next one.
        next += n;
    }
    return out;
}

bool ReadTable(const Bytes& archive, std::vector<Entry>* entries, std::string* error) {
    entries->clear();
    if (archive.size() < 4) {
        *error = "shorter than its count word";
        return false;
    }
    uint32_t count = Get32(archive, 0);
    // The product is taken in 64 bits so that a huge count cannot wrap and pass. 51 entries end at
    // byte 2044 and fit; 52 would end at 2084.
    if (uint64_t(count) * kEntrySize + 4 > kSectorSize) {
        *error = "table of " + std::to_string(count) + " entries does not fit in sector 0";
        return false;
    }
    if (archive.size() < 4 + size_t(count) * kEntrySize) {
        *error = "table cut short";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        size_t at = 4 + size_t(i) * kEntrySize;
        Entry e;
        const char* name = reinterpret_cast<const char*>(&archive[at]);
        size_t len = 0;
        while (len < kNameSize && name[len]) ++len;
        e.name.assign(name, len);
        e.sizeSectors = Get32(archive, at + kNameSize);
        e.firstSector = Get32(archive, at + kNameSize + 4);
        entries->push_back(e);
    }
    return true;
}

}  // namespace mkglob
