// The level file system: the engine's file functions over the level folder
// of the disc, read-only, each open file streamed through a 64 KB
// read-ahead ring filled in 32 KB pieces by the disc library.
#pragma once

#include <cstdint>

#include "ps2/cdvd.h"

constexpr uint32_t kDiscFsModuleId = 0x430;
constexpr uint32_t kRingSize = 0x10000;
constexpr uint32_t kPieceSize = 0x8000;

struct DiscFile {
    sceCdRMode mode;  // retries 5, nominal spindle, 2048-byte sectors
    uint32_t requestStart;
    uint32_t requestEnd;
    uint32_t firstSector;
    uint8_t* ring;
    uint32_t size;
    uint32_t loaded;
    uint32_t position;
    uint32_t openTime;
    uint32_t lastTime;
};

// Registers the module; its open installs the file functions, its close
// puts the former ones back. `prefix` is kept, not used.
bool InstallDiscFileSystem(const char* prefix = nullptr);
// The start-up's form of the install.
bool InstallDiscFileSystemDefault();
// 3, 1 or 2 for '+', 'r', 'w'/'a', then 0x600 for 'w', 0x200 for 'a',
// 0x8000 for 'n', 0x20000000 for 'd'; 0 without any of r, w, a, +.
uint32_t OpenModeToFlags(const char* mode);
// "\IRONVL\LEVELS\<name>;1" upper-cased; false when it does not fit.
bool DiscLevelPath(char* out, int size, const char* name);

// Files open now, and the pre-located names (tests).
int DiscFsOpenFiles();
void DiscFsForgetLocatedFiles();
