/*
 * Builds both archive files in memory in one pass: the directory gets a 4-byte count and one
 * fixed-size entry per member, while the data grows beside it.
 */
#include "gamedirwriter.h"

#include <algorithm>
#include <cstring>

#include "Ps2/filesystem.h"

namespace {
void PutField(char* field, const std::string& s) {
    std::memcpy(field, s.data(), std::min<size_t>(s.size(), 32));
}
}  // namespace

GameArchive BuildGameArchive(const std::vector<GameMember>& members) {
    GameArchive a;
    u32 count = u32(members.size());
    a.dir.append(reinterpret_cast<const char*>(&count), 4);
    for (const GameMember& m : members) {
        // Pads before the offset is taken: with 2048-byte sectors, 5 bytes grow to 2048, while 0
        // or 2048 stay.
        a.wad.resize((a.wad.size() + kFileSectorSize - 1) / kFileSectorSize * kFileSectorSize, '\0');
        WadDirEntry e{};
        PutField(e.mName, m.name);
        PutField(e.mFolder, m.folder);
        e.mSize = u32(m.bytes.size());
        e.mOffset = u32(a.wad.size());
        a.offsets.push_back(e.mOffset);
        a.dir.append(reinterpret_cast<const char*>(&e), sizeof e);
        a.wad += m.bytes;
    }
    a.wad.resize((a.wad.size() + kFileSectorSize - 1) / kFileSectorSize * kFileSectorSize, '\0');
    return a;
}
