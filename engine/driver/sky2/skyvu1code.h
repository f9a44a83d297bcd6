// The driver's VU1 programs as ready-made DMA data. Each program block is a
// DMA packet that loads itself into VU1 micro memory: a ret tag whose upper
// half holds VIF NOP and MPG, the instruction pairs (a second MPG at 0x100
// for programs of more than 256 pairs), padded with VIF NOPs to quadwords.
// A producer calls a block with a DMA call tag in its VIF1 chain.
#pragma once

#include <cstdint>

// Blocks of the image, in image order.
enum VxSkyVU1Block : uint32_t {
    vxSKYVU1PARTICLE0 = 0,  // blocks 0-7: the particle renderer's programs
    vxSKYVU1IM2DFOG = 8,    // immediate-mode 2D with fog
    vxSKYVU1IM2DFOGEND = 9, // its start ends the fog program's upload
    vxSKYVU1IM2D = 10,      // immediate-mode 2D
    vxSKYVU1IM2DEND = 11,   // its start ends the plain program's upload
    vxSKYVU1EMPTY = 12,     // ends at once
    vxSKYVU1NUMBLOCKS = 13,
};

// Routine ids of the host microprograms the blocks' markers name.
constexpr uint32_t vxSKYVU1IDBASE = 0x53B70000u;
constexpr uint32_t _vxSkyVU1RoutineId(uint32_t block) { return vxSKYVU1IDBASE | block; }

// Start of a block in the image (16-byte aligned, a console address apart
// from the conversion) and the image's size in bytes.
const void *_vxSkyVU1CodeBlock(uint32_t block);
uint32_t _vxSkyVU1CodeSize();

// The particle renderer's table of eight programs.
extern const void *const vxSkyParticleVU1Code[8];
