/*
 * Packs files into one archive string and builds its directory alongside. ReadGameMembers loads
 * the files named on the command line, and BuildGameArchive then lays them out in the same order,
 * so that the directory entries, the offsets and the data agree.
 */
#include "gamedir.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/align.h"

namespace mkwad {

namespace {

// Writes the low byte first whatever the host's byte order.
void Put32(std::string& s, uint32_t v) {
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    s.append(b, 4);
}

void PutField(std::string& s, const std::string& text) {
    std::string field(kDirFieldBytes, '\0');
    std::memcpy(field.data(), text.data(), std::min<size_t>(text.size(), kDirFieldBytes));
    s += field;
}

void PadToSector(std::string& s) { s.resize(AlignUp(s.size(), kArchiveSector), '\0'); }

}  // namespace

// Padding comes before the offset is taken, so each member starts on a sector. Members of 100 and
// 3000 bytes start at 0 and 2048; the data ends at 5048, is padded to 6144, and the tail brings it
// to 71680.
GameArchive BuildGameArchive(const std::vector<GameMember>& members) {
    GameArchive a;
    Put32(a.dir, uint32_t(members.size()));
    for (const GameMember& m : members) {
        PadToSector(a.wad);
        PutField(a.dir, m.name);
        PutField(a.dir, m.folder);
        Put32(a.dir, uint32_t(m.bytes.size()));
        Put32(a.dir, uint32_t(a.wad.size()));
        a.offsets.push_back(uint32_t(a.wad.size()));
        a.wad += m.bytes;
    }
    PadToSector(a.wad);
    a.wad.append(kArchiveTailBytes, '\0');
    return a;
}

bool ReadGameMembers(const std::vector<std::string>& args, std::vector<GameMember>* out, std::string* error) {
    for (const std::string& arg : args) {
        // The first '=' splits the argument, so the file's path may contain more of them.
        const size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == arg.size()) {
            *error = "a member is [FOLDER/]NAME=FILE, not \"" + arg + "\"";
            return false;
        }
        const std::string path = arg.substr(0, eq), file = arg.substr(eq + 1);
        GameMember m;
        // The last slash splits the path: "a/b/c" is name "c" in folder "a/b".
        const size_t slash = path.rfind('/');
        m.name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (slash != std::string::npos) m.folder = path.substr(0, slash);
        if (m.name.empty() || m.name.size() >= kDirFieldBytes || m.folder.size() >= kDirFieldBytes ||
            (slash != std::string::npos && m.folder.empty())) {
            *error = "names and folders are 1 to 31 characters: \"" + path + "\"";
            return false;
        }
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            *error = "cannot read " + file;
            return false;
        }
        m.bytes.assign(std::istreambuf_iterator<char>(in), {});
        out->push_back(std::move(m));
    }
    return true;
}

}  // namespace mkwad
