/*
 * Works out where the mip levels of a texture go in GS memory. The main routine counts the levels,
 * places each behind, beside or below the one before, finds room for the CLUT, and then decides
 * which levels can share a transfer. Placing is done in linear block numbers, row by row, and only
 * the results are turned into GS block numbers. A second routine makes a rougher first layout from
 * depth and tables, counting in words.
 */
#include "skylayout.h"

#include <algorithm>

#include "skystate.h"
#include "base/align.h"

namespace {

// Page and block sizes in texels. Each case of geometryOf works out to 32 blocks a page, such as
// (128 / 16) * (64 / 16) for T8, and the arithmetic below relies on that.
struct Geometry {
    uint32_t pw, ph, bw, bh;
};

Geometry geometryOf(uint32_t psm)
{
    switch (psm) {
    case ps2::gs::psm::CT32:
    case ps2::gs::psm::CT24:
    case ps2::gs::psm::T8H:
    case ps2::gs::psm::T4HL:
    case ps2::gs::psm::T4HH:
    case ps2::gs::psm::Z32:
    case ps2::gs::psm::Z24: return {64, 32, 8, 8};
    case ps2::gs::psm::T8: return {128, 64, 16, 16};
    case ps2::gs::psm::T4: return {128, 128, 32, 16};
    default: return {64, 64, 16, 8};
    }
}

uint32_t layoutCeilDiv(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

uint32_t moveBit(uint32_t b, int from, int to) { return ((b >> from) & 1u) << to; }

// Row-major block place inside a page to the GS's block arrangement.
uint32_t renumberInPage(uint32_t b, uint32_t psm)
{
    const uint32_t hi = b & ~31u;
    uint32_t lo = b & 31u;
    switch (psm) {
    case ps2::gs::psm::CT32:
    case ps2::gs::psm::CT24:
    case ps2::gs::psm::T8:
    case ps2::gs::psm::T8H:
    case ps2::gs::psm::T4HL:
    case ps2::gs::psm::T4HH:
    case ps2::gs::psm::Z32:
    case ps2::gs::psm::Z24:
        // These pages are eight blocks wide, so bits 0 to 2 are the column and bits 3 and 4 the
        // row. Place 8, the start of the second row, becomes block 2.
        lo = (lo & 1u) | moveBit(lo, 1, 2) | moveBit(lo, 2, 4) | moveBit(lo, 3, 1) |
             moveBit(lo, 4, 3);
        if (psm == ps2::gs::psm::Z32 || psm == ps2::gs::psm::Z24) {
            // Depth formats use the same pattern with the top two bits inverted, so place 0 lands
            // on block 24.
            lo ^= 0x18;
        }
        break;
    case ps2::gs::psm::CT16:
    case ps2::gs::psm::T4:
    case ps2::gs::psm::Z16:
        // Pages here are four blocks wide: place 1 becomes block 2, and place 4, the second row,
        // becomes block 1.
        lo = moveBit(lo, 0, 1) | moveBit(lo, 1, 3) | moveBit(lo, 2, 0) | moveBit(lo, 3, 2) |
             (lo & 16u);
        if (psm == ps2::gs::psm::Z16) {
            lo ^= 0x18;
        }
        break;
    case ps2::gs::psm::CT16S:
    case ps2::gs::psm::Z16S:
        lo = moveBit(lo, 0, 1) | moveBit(lo, 1, 4) | moveBit(lo, 2, 0) | moveBit(lo, 4, 2) |
             (lo & 8u);
        if (psm == ps2::gs::psm::Z16S) {
            lo ^= 0x18;
        }
        break;
    default: break;
    }
    return hi | lo;
}

// A linear block number (rows across the whole buffer) to a GS block number.
uint32_t toGsBlock(uint32_t b, uint32_t tbw, const Geometry &g, uint32_t psm)
{
    if (tbw * 64 / g.pw >= 2) {
        const uint32_t ba = tbw * 64 / g.bw;
        const uint32_t bp = g.pw / g.bw;
        const uint32_t rb = tbw * 2048 / g.pw;
        // ba counts blocks across the buffer, bp across a page, rb in a whole row of pages. For
        // CT32 and tbw 2 they are 16, 8 and 64: block 8 becomes 32, the start of page 1, and block
        // 16 becomes 8, the second row of page 0. The masks need all three to be powers of two.
        b = (b & ~(rb - bp)) | ((b & (ba - bp)) * (rb / ba)) | ((b & (rb - ba)) / (ba / bp));
    }
    return renumberInPage(b, psm);
}

// Room left beneath a level whose successor went to its right. Width and height are in texels and
// shrink as levels move in.
struct FreeArea {
    uint32_t x, height, width, block;
};

} // namespace

int32_t _vxSkyLog2(uint32_t value)
{
    int32_t r = -1;
    while (value != 0) {
        value >>= 1;
        r++;
    }
    return r;
}

void _vxSkyPageSizeByDepth(uint32_t depth, uint32_t *pageWidth, uint32_t *pageHeight)
{
    if (depth <= 4) {
        *pageWidth = 128, *pageHeight = 128;
    } else if (depth <= 8) {
        *pageWidth = 128, *pageHeight = 64;
    } else if (depth <= 16) {
        *pageWidth = 64, *pageHeight = 64;
    } else {
        *pageWidth = 64, *pageHeight = 32;
    }
}

// Each level is placed from the size of the level before it. A 256 x 256 CT32 texture with six
// levels allowed has them at linear blocks 0, 1024, 1280, 1344, 1348 and 1350.
int _vxSkyRasterLayoutLevels(uint32_t width, uint32_t height, uint32_t psm, uint64_t *tbp,
                             uint64_t *tbw, uint32_t *position, uint32_t *totalWords,
                             uint32_t *clutBlock)
{
    const Geometry g = geometryOf(psm);
    const int maxLevels = int(std::clamp<uint32_t>(vxSkyState.regs.maxMipLevels, 1, 7));

    int n = 1;
    uint32_t m = std::min(width, height);
    // Counting stops once the shorter side is 8 or less, so the previous level looked at in the
    // placing loop has sides of at least 9 and no size there reaches zero.
    if (m >= 9 && maxLevels > 1) {
        do {
            m /= 2;
            n++;
        } while (m >= 9 && n < maxLevels);
    }

    uint32_t block[vxSKYMAXMIPLEVELS]{}, bw[vxSKYMAXMIPLEVELS]{}, down[vxSKYMAXMIPLEVELS]{},
        pageBase[vxSKYMAXMIPLEVELS]{};
    block[0] = 0;
    bw[0] = layoutCeilDiv(width, g.pw) * g.pw / 64;
    down[0] = layoutCeilDiv(height, g.ph);
    pageBase[0] = 0;
    uint32_t X = 0, Y = 0;
    int E = 0;
    FreeArea stack[vxSKYMAXMIPLEVELS];
    int top = 0;

    for (int i = 1; i < n; i++) {
        const uint32_t w = width >> (i - 1), h = height >> (i - 1);
        const uint32_t w2 = w / 2, h2 = h / 2;
        // A level of at least a page each way is followed by a new buffer with its own width.
        // Smaller ones share their buffer with the next level.
        if (w >= g.pw && h >= g.ph) {
            block[i] = block[i - 1] + (w / g.bw) * (h / g.bh);
            bw[i] = layoutCeilDiv(w2, g.pw) * g.pw / 64;
            down[i] = layoutCeilDiv(h2, g.ph);
            pageBase[i] = block[i];
            X = Y = 0;
            continue;
        }
        bw[i] = bw[i - 1];
        down[i] = down[i - 1];
        pageBase[i] = pageBase[i - 1];
        const uint32_t belowStep = layoutCeilDiv(h, g.bh) * (g.pw / g.bw);
        if (w >= g.pw) {
            if (Y + std::max(h, g.bh) < g.ph) {
                Y += std::max(h, g.bh);
                block[i] = block[i - 1] + belowStep * (bw[i - 1] * 64 / g.pw);
            } else {
                X += std::max(w, g.bw);
                block[i] = block[i - 1] + layoutCeilDiv(w, g.bw);
            }
            continue;
        }
        const uint32_t c = std::max(w, g.bw);
        const uint32_t limit = h >= g.ph ? g.pw : bw[i - 1] * 64;
        // Going right comes first, and the space below is remembered. There is at most one push
        // per level, so the stack has room.
        if (X + c < limit) {
            stack[top++] = {X, std::max(h, g.bh), c, block[i - 1] + belowStep};
            block[i] = block[i - 1] + layoutCeilDiv(w, g.bw);
            X += c;
        } else if (h >= g.ph && top == 0) {
            block[i] = block[i - 1] + belowStep;
            Y += std::max(h, g.bh);
        } else if (h < g.ph && Y + std::max(h, g.bh) < down[i - 1] * g.ph && E == 0) {
            block[i] = block[i - 1] + belowStep;
            Y += h;
            E = i;
        } else if (top == 0) {
            // No free area left: go below the previous level.
            block[i] = block[i - 1] + belowStep;
            Y += std::max(h, g.bh);
        } else {
            // Use the newest free area, then shrink it: rightwards if width remains, else
            // downwards, else drop it.
            FreeArea &r = stack[top - 1];
            block[i] = r.block;
            if (std::max(w2, g.bw) < r.width) {
                r.block += layoutCeilDiv(w2, g.bw);
                r.width -= std::max(w2, g.bw);
            } else if (std::max(h2, g.bh) < r.height) {
                r.block += layoutCeilDiv(h2, g.bh) * (g.pw / g.bw);
                r.height -= std::max(h2, g.bh);
            } else {
                top--;
            }
            if (h >= g.ph) {
                E = 1;
            }
        }
    }

    const int last = n - 1;
    const uint32_t lw = width >> last, lh = height >> last;
    uint32_t clut = 0;
    // If the last level fills its buffer exactly, the CLUT goes right behind it; otherwise it
    // takes the buffer's tail.
    if (bw[last] * 64 == lw && down[last] * g.ph == lh) {
        if (psm == ps2::gs::psm::T8 || psm == ps2::gs::psm::T4) {
            clut = pageBase[last] + (bw[last] * 64 / g.bw) * (lh / g.bh);
        }
    } else {
        const uint32_t a = bw[last] * 64 / g.pw;
        if (psm == ps2::gs::psm::T8) {
            // In a single page this is 32 - 8 - 2 = 22, which renumbers to block 28, so blocks 28
            // to 31 follow from there.
            clut = pageBase[last] + a * down[last] * 32 - a * (g.pw / g.bw) - 2;
        } else if (psm == ps2::gs::psm::T4) {
            clut = pageBase[last] + a * down[last] * 32 - 1;
        }
    }

    uint32_t curBw = bw[0], curBase = 0;
    for (int i = 0; i < n; i++) {
        uint32_t pos = 0;
        bool shared = false;
        // Levels in a buffer of equal width join the running transfer unless their row reaches
        // 2048. In the 256 x 256 example level 4 lies 68 blocks past base 1280, giving y 64 and x
        // 32.
        if (bw[i] == curBw) {
            const uint32_t o = block[i] - curBase;
            const uint32_t y = ((o * g.bw) / (curBw * 64)) * g.bh;
            if (y < 2048) {
                shared = true;
                pos = y << 16 | ((o * g.bw) % (curBw * 64));
            }
        }
        if (!shared) {
            curBw = bw[i];
            curBase = pageBase[i];
        }
        position[i] = pos;
        tbp[i] = toGsBlock(block[i], curBw, g, psm);
        tbw[i] = bw[i];
    }
    *clutBlock = toGsBlock(clut, curBw, g, psm);
    *totalWords = (pageBase[last] + (bw[last] * 64 / g.bw) * (down[last] * g.ph / g.bh)) * 64;
    return n;
}

void _vxSkyRasterProvisionalLevels(uint32_t width, uint32_t height, uint32_t depth, uint32_t psm,
                                   int levels, uint64_t *tbp, uint64_t *tbw)
{
    static const uint32_t t32[8] = {0, 2, 2, 8, 8, 10, 10, 32};
    static const uint32_t t16[8] = {0, 1, 4, 5, 16, 17, 20, 21};
    static const uint32_t t16s[8] = {0, 1, 8, 9, 4, 5, 12, 13};
    const uint32_t *table = nullptr;
    if (psm == ps2::gs::psm::CT32 || psm == ps2::gs::psm::CT24 || psm == ps2::gs::psm::T8) {
        table = t32;
    } else if (psm == ps2::gs::psm::CT16 || psm == ps2::gs::psm::T4) {
        table = t16;
    } else if (psm == ps2::gs::psm::CT16S) {
        table = t16s;
    }
    uint32_t pw, ph;
    _vxSkyPageSizeByDepth(depth, &pw, &ph);
    uint32_t b = 0, prevB = 0, prevW = 0, prevH = 0;
    uint64_t prevTbw = 0;
    for (int i = 0; i < levels; i++) {
        const uint32_t w = std::max(width >> i, 1u), h = std::max(height >> i, 1u);
        const uint64_t bwi = std::max(w, pw) / 64;
        // When the buffer width changes, the level moves to a page boundary (2048 words) past the
        // previous level. For 128 x 128 at 32 bits, level 1 starts at word 16384, which is tbp 256
        // in CT32.
        if (i > 0 && bwi != prevTbw) {
            b = AlignDown(prevB + layoutCeilDiv(prevW, pw) * layoutCeilDiv(prevH, ph) * 2048, 2048);
        }
        b = AlignUp(b, 64);
        tbw[i] = bwi;
        tbp[i] = table != nullptr ? (b / 2048) * 32 + table[((b / 64) % 32) / 4] : 0;
        prevB = b;
        prevW = w;
        prevH = h;
        prevTbw = bwi;
        b = AlignUp(b + uint32_t(h * bwi * 64 * depth / 32), 64);
    }
}
