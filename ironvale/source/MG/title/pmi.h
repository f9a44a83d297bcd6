// PMI images: a 32-byte header and the image data (32- or 16-bit pixels, or
// 8- or 4-bit indices after their palette), loaded straight into GS memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ps2/gs_regs.h"

namespace VXS::MG::Title {

struct PmiHeader {
    uint32_t unused0;
    uint32_t data;  // offset of the image data from byte 8; its address once fixed up
    uint32_t unused8;
    uint16_t width;
    uint16_t height;
    uint8_t bitsPerPixel;  // 4, 8, 16 or 32
    uint8_t unused17;
    uint8_t log2Width;
    uint8_t log2Height;
    uint16_t palettePsm;   // GS format of the palette (4- and 8-bit images): CT32, CT16 or CT16S
    uint16_t indexOffset;  // offset of the indices from the image data (after the palette)
    uint16_t unused24;
    uint8_t flags;     // kPmiFixedUp, kPmiInGs
    uint8_t indexPsm;  // GS format of the indices: ps2::gs::psm::T8 or T4
    uint16_t imageBlock;
    uint16_t paletteBlock;
};
static_assert(sizeof(PmiHeader) == 32);
static_assert(offsetof(PmiHeader, data) == 4 && offsetof(PmiHeader, width) == 12 &&
              offsetof(PmiHeader, bitsPerPixel) == 16 && offsetof(PmiHeader, log2Width) == 18 &&
              offsetof(PmiHeader, palettePsm) == 20 && offsetof(PmiHeader, indexOffset) == 22 &&
              offsetof(PmiHeader, flags) == 26 && offsetof(PmiHeader, indexPsm) == 27 &&
              offsetof(PmiHeader, imageBlock) == 28 && offsetof(PmiHeader, paletteBlock) == 30);

constexpr uint8_t kPmiFixedUp = 4, kPmiInGs = 2;
// The offset of the data field's origin in the header.
constexpr uint32_t kPmiDataOrigin = 8;

// GS memory: 16,384 blocks of 256 bytes.
constexpr uint32_t kGsBlocks = 0x4000;
// The first free block above the two 640 x 480 32-bit frame buffers.
constexpr uint32_t kTitleFirstBlock = 9600;

// The next free GS block; each image load advances it.
extern uint32_t g_nextTex;

// Checks a PMI file held in memory (every offset and size from its header
// against the file's `bytes`, the data on 16-byte boundaries for the
// transfers) and fixes its data address up in place. Returns the header at
// the file's start, or null for a file that is not a usable PMI.
PmiHeader* PmiFixUp(void* file, uint32_t bytes);

// Loads the fixed-up image into GS memory at the next free block (its
// palette after it) and returns the header, or null.
PmiHeader* LoadPMIfromRAM(PmiHeader* header, const char* name);

// GS blocks an image of this format and size occupies (0: a format the
// loader does not know).
uint32_t GsImageBlocks(uint32_t psm, uint32_t width, uint32_t height);
// Buffer width in 64-pixel units (even for the index formats).
uint32_t GsBufferWidth(uint32_t psm, uint32_t width);
// One image transfer to the next free block; returns the next free block
// after it (unchanged when the image was refused).
uint32_t GsLoadImage(const void* pixels, uint32_t psm, uint32_t width, uint32_t height);

}  // namespace VXS::MG::Title
