/*
 * Turns catalogue text into fixed-size binary records in one pass. A record line is split into
 * words, checked, then laid out as two zero-padded fields and seven integers. The bytes gather in
 * a local buffer, and `*out` is replaced only once the last line has passed.
 */
#include "mkappinfo.h"

#include <sstream>

namespace mkappinfo {

namespace {

void PutU32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

void PutField(std::vector<uint8_t>& b, const std::string& s, size_t size) {
    for (size_t i = 0; i < size; ++i) b.push_back(i < s.size() ? uint8_t(s[i]) : 0);
}

}  // namespace

bool Compile(const std::string& text, std::vector<uint8_t>* out, std::vector<Record>* records,
             std::string* error) {
    std::istringstream in(text);
    std::vector<uint8_t> b;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#') continue;
        std::istringstream words(line);
        std::string name, path, rest;
        uint32_t type, toInactive, toGameplay, volume, sector;
        // Reading `rest` has to fail: an eighth word makes the line bad. A 16-byte name fills its
        // field with no NUL, while a path stops at 191 bytes and so keeps one.
        if (!(words >> name >> path >> type >> toInactive >> toGameplay >> volume >> sector) ||
            (words >> rest) || name.size() > 16 || path.size() >= 192 || type == 0) {
            *error = "bad record on line " + std::to_string(number);
            return false;
        }
        if (records) records->push_back({name, type});
        PutField(b, name, 16);
        PutField(b, path, 192);
        for (uint32_t v : {type, 0u, toInactive, toGameplay, volume, sector, 0u}) PutU32(b, v);
    }
    b.insert(b.end(), kRecordSize, 0);
    *out = std::move(b);
    return true;
}

}  // namespace mkappinfo
