// Demo-disc start and end: the argument vector that the disc menu and its
// demos hand each other.
//
// The menu starts a demo with ten decimal strings; the kernel puts the demo's
// own path in front, so a demo sees:
//   argv[0] its path        argv[4] to_inactive   argv[8]  sector (32 bits)
//   argv[1] language        argv[5] to_gameplay   argv[9]  exitwhy
//   argv[2] aspect          argv[6] mediatype     argv[10] CurApp
//   argv[3] playmode        argv[7] volume
// sceDemoEnd writes the exit reason into argv[9] and restarts the menu with
// the whole vector, so the menu receives twelve strings: its own path, the
// demo's path, then the ten (language at 2, mediatype at 7, exitwhy at 10,
// CurApp at 11).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum {
    DEMO_START_OK = 0,
    DEMO_START_TOO_FEW = -1,    // fewer than nine entries (or no vector)
    DEMO_START_BAD_VALUE = -2,  // an entry is not a decimal number of its size
};

// Reads language, aspect, playmode, to_inactive, to_gameplay, mediatype and
// volume (16 bits each) and sector (32 bits) from argv[1..8]. On an error
// result no output is written. Null outputs are skipped. The vector is kept
// for sceDemoEnd.
int sceDemoStart(int argc, char** argv, uint16_t* language, uint16_t* aspect, uint16_t* playmode,
                 uint16_t* to_inactive, uint16_t* to_gameplay, uint16_t* mediatype, uint16_t* volume,
                 uint32_t* sector);

// Switches the display off, puts `reason` into the exitwhy slot and restarts
// the disc menu with the whole vector. Does not return.
[[noreturn]] void sceDemoEnd(int reason);

namespace ps2::demo {

constexpr const char kMenuPath[] = "cdrom0:\\PORTAL\\PORTAL.ELF;1";
constexpr int kExitWhyIndex = 9;
constexpr int kDemoVectorSize = 11;  // path + ten values

// The vector sceDemoEnd hands to the menu: `argv` with entry 9 replaced by
// `reason` in decimal. A vector too short for entry 10 is filled up first
// (values "0", a missing path ""); null entries read as empty strings.
std::vector<std::string> ReturnVector(int argc, char* const* argv, int reason);

}  // namespace ps2::demo
