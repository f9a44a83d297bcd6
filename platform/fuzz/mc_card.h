// The input format of mc_fuzz: a memory-card folder as a list of entries,
// each a kind byte, a name (length byte, bytes) and, for a file, its size
// (16 bits) and that many bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace mc_fuzz {

enum Kind : uint8_t {
    kFile = 0,   // a file in the current folder
    kEnter = 1,  // a folder, made and entered
    kLeave = 2,  // back to the folder above
    kLink = 3,   // a symbolic link to the folder above the card
    kLarge = 4,  // a file larger than a card, its size in 64 KB units
    kUnformatted = 5,
    kKinds = 6,
};

struct Writer {
    std::vector<uint8_t> bytes;
    void Entry(Kind k, const std::string& name, const std::string& data = {}) {
        bytes.push_back(k);
        bytes.push_back(uint8_t(name.size()));
        bytes.insert(bytes.end(), name.begin(), name.end());
        if (k == kFile || k == kLarge) {
            bytes.push_back(uint8_t(data.size()));
            bytes.push_back(uint8_t(data.size() >> 8));
            bytes.insert(bytes.end(), data.begin(), data.end());
        }
    }
};

}  // namespace mc_fuzz
