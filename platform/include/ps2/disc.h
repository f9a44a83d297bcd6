// The disc in the drive: a host folder seen as the console sees a disc.
// Paths such as "cdrom0:\IRONVL\LEVELS\DEMO1.DAT;1" name <root>/IRONVL/LEVELS/
// DEMO1.DAT, matched case-insensitively with the version suffix dropped.
// Every file has a fixed first sector: files are laid out in path order,
// each starting on a 2048-byte sector boundary, so that file searches,
// sector reads and streams agree. A path that leaves the disc is refused.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ps2/host_memory.h"

namespace ps2::disc {

constexpr uint32_t kSectorSize = 2048;
// Sector of the first file; the sectors before it read as zeros.
constexpr uint32_t kFirstFileSector = 1000;

struct File {
    HostString host_path;   // the file on the host
    std::string disc_path;  // canonical name: "\DIR\FILE.EXT" in upper case
    uint32_t lsn = 0;       // first sector
    uint32_t size = 0;      // bytes
};

// Levels of folders a disc may hold, the root being the first: ISO 9660's
// limit, so a folder the console could never read is refused.
constexpr int kMaxFolderLevels = 8;

// Inserts the disc held in `root` (replacing any other); false, with the disc
// ejected, if `root` is not a folder or its folders nest deeper than
// kMaxFolderLevels (logged, with the first folder too deep). An empty root
// ejects the disc.
bool Mount(std::string_view root);
bool Mounted();
const HostString& Root();

// Looks a console path up. Accepts a device prefix ("cdrom0:", "cdrom:") or
// none, '\' or '/' separators and a ";N" version suffix. Null when the file
// is not on the disc or the path tries to leave it.
const File* Find(const std::string& path);

// The whole of a small disc file (SYSTEM.CNF, a descriptor), read from the
// host as it is now. False, with the reason, when the path names no file of
// the disc, the file cannot be read, or it holds more than `limit` bytes:
// its size is checked before anything is read, and no more than `limit` + 1
// bytes are ever read.
bool ReadSmallFile(const std::string& path, size_t limit, std::string* bytes, std::string* error);

// Splits a console path into its components in upper case, without device
// and version; false for a path that leaves the disc ("..", ".").
bool Canonical(const std::string& path, std::vector<std::string>* parts);

// The file that holds sector `lsn`, or null.
const File* FileAt(uint32_t lsn);
const std::vector<File>& Files();

// Copies `count` sectors from `lsn` on; sectors outside any file read as
// zeros. False when the range passes the end of the disc.
bool ReadSectors(uint32_t lsn, uint32_t count, void* buf);
// Sectors on the disc (its end).
uint32_t SectorCount();

}  // namespace ps2::disc
