// Writes WAD files for the tests: the body compressor and the file layout.
#pragma once
#include <cstdint>
#include <vector>

#include "types.h"

// Compresses `data` with the WAD body codes: literal runs, byte runs and
// back-references of 2 to 2049 bytes.
std::vector<u8> WadCompress(const std::vector<u8>& data);

struct WadContents {
    std::vector<u8> image;   // the data image, pointers as offsets
    std::vector<u32> reloc;  // relocation words
    std::vector<u8> sound;   // sound data (may be empty)
    bool streamedAudio = false;
    u32 version = 111;
};

// Header, compressed image and relocation table, padding to 2048, sound data
// padded to 2048.
std::vector<u8> WadBuild(const WadContents& contents);
