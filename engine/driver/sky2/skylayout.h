// GS memory layout of a texture's mip levels: base blocks, buffer widths,
// shared-transfer positions, the CLUT block and the total size in words.
#pragma once

#include <cstdint>

#include "ps2/gs_regs.h"

constexpr int vxSKYMAXMIPLEVELS = 7;

// GS pixel formats: ps2::gs::psm.

// Lays out the levels of a w x h texture of the given PSM relative to its
// base block; writes the first n entries (n returned). Positions hold
// y << 16 | x in texels (0: the level starts its own transfer).
int _vxSkyRasterLayoutLevels(uint32_t width, uint32_t height, uint32_t psm, uint64_t *tbp,
                             uint64_t *tbw, uint32_t *position, uint32_t *totalWords,
                             uint32_t *clutBlock);

// The first-guess layout given to every level before the calculator runs:
// levels beyond its count keep these values.
void _vxSkyRasterProvisionalLevels(uint32_t width, uint32_t height, uint32_t depth, uint32_t psm,
                                   int levels, uint64_t *tbp, uint64_t *tbw);

// GS page size in texels by pixel depth in bits.
void _vxSkyPageSizeByDepth(uint32_t depth, uint32_t *pageWidth, uint32_t *pageHeight);

// Index of the highest set bit, -1 for 0.
int32_t _vxSkyLog2(uint32_t value);
