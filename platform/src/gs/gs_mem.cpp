// GS local memory: arrangement tables and per-format pixel access.
#include "ps2/gs_mem.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

namespace ps2::gs {
namespace layout {

// Block numbers inside a 32-bit page (8 blocks across, 4 down).
const uint8_t kBlock32[4][8] = {
    {0, 1, 4, 5, 16, 17, 20, 21},
    {2, 3, 6, 7, 18, 19, 22, 23},
    {8, 9, 12, 13, 24, 25, 28, 29},
    {10, 11, 14, 15, 26, 27, 30, 31},
};
// Depth buffers use the same grid with the block number's bits 3 and 4
// flipped: they start at the lower right half of the page.
const uint8_t kBlockZ32[4][8] = {
    {24, 25, 28, 29, 8, 9, 12, 13},
    {26, 27, 30, 31, 10, 11, 14, 15},
    {16, 17, 20, 21, 0, 1, 4, 5},
    {18, 19, 22, 23, 2, 3, 6, 7},
};

// A 32-bit block is 4 columns of 8x2 pixels, 16 words each; inside a column
// the words go 0 1 4 5 8 9 12 13 on the first row, 2 3 6 7 ... on the second.
const uint8_t kInBlock32[8][8] = {
    {0, 1, 4, 5, 8, 9, 12, 13},       {2, 3, 6, 7, 10, 11, 14, 15},     {16, 17, 20, 21, 24, 25, 28, 29},
    {18, 19, 22, 23, 26, 27, 30, 31}, {32, 33, 36, 37, 40, 41, 44, 45}, {34, 35, 38, 39, 42, 43, 46, 47},
    {48, 49, 52, 53, 56, 57, 60, 61}, {50, 51, 54, 55, 58, 59, 62, 63},
};

// Block numbers inside a 16-bit page (4 blocks across, 8 down).
const uint8_t kBlock16[8][4] = {
    {0, 2, 8, 10},    {1, 3, 9, 11},    {4, 6, 12, 14},   {5, 7, 13, 15},
    {16, 18, 24, 26}, {17, 19, 25, 27}, {20, 22, 28, 30}, {21, 23, 29, 31},
};
const uint8_t kBlock16S[8][4] = {
    {0, 2, 16, 18}, {1, 3, 17, 19}, {8, 10, 24, 26},  {9, 11, 25, 27},
    {4, 6, 20, 22}, {5, 7, 21, 23}, {12, 14, 28, 30}, {13, 15, 29, 31},
};
const uint8_t kBlockZ16[8][4] = {
    {24, 26, 16, 18}, {25, 27, 17, 19}, {28, 30, 20, 22}, {29, 31, 21, 23},
    {8, 10, 0, 2},    {9, 11, 1, 3},    {12, 14, 4, 6},   {13, 15, 5, 7},
};
const uint8_t kBlockZ16S[8][4] = {
    {24, 26, 8, 10},  {25, 27, 9, 11},  {16, 18, 0, 2}, {17, 19, 1, 3},
    {28, 30, 12, 14}, {29, 31, 13, 15}, {20, 22, 4, 6}, {21, 23, 5, 7},
};

// A 16-bit column is 16x2 pixels in the 16 words of a 32-bit column: the
// left 8 pixels of a row in the low halves, the right 8 in the high halves.
// Values are half-word numbers in the block.
const uint8_t kInBlock16[8][16] = {
    {0, 2, 8, 10, 16, 18, 24, 26, 1, 3, 9, 11, 17, 19, 25, 27},
    {4, 6, 12, 14, 20, 22, 28, 30, 5, 7, 13, 15, 21, 23, 29, 31},
    {32, 34, 40, 42, 48, 50, 56, 58, 33, 35, 41, 43, 49, 51, 57, 59},
    {36, 38, 44, 46, 52, 54, 60, 62, 37, 39, 45, 47, 53, 55, 61, 63},
    {64, 66, 72, 74, 80, 82, 88, 90, 65, 67, 73, 75, 81, 83, 89, 91},
    {68, 70, 76, 78, 84, 86, 92, 94, 69, 71, 77, 79, 85, 87, 93, 95},
    {96, 98, 104, 106, 112, 114, 120, 122, 97, 99, 105, 107, 113, 115, 121, 123},
    {100, 102, 108, 110, 116, 118, 124, 126, 101, 103, 109, 111, 117, 119, 125, 127},
};

// An 8-bit block is 4 columns of 16x4 pixels (64 bytes each). Even and odd
// columns differ: the two halves of each row trade places.
const uint8_t kInBlock8[16][16] = {
    {0, 4, 16, 20, 32, 36, 48, 52, 2, 6, 18, 22, 34, 38, 50, 54},
    {8, 12, 24, 28, 40, 44, 56, 60, 10, 14, 26, 30, 42, 46, 58, 62},
    {33, 37, 49, 53, 1, 5, 17, 21, 35, 39, 51, 55, 3, 7, 19, 23},
    {41, 45, 57, 61, 9, 13, 25, 29, 43, 47, 59, 63, 11, 15, 27, 31},
    {96, 100, 112, 116, 64, 68, 80, 84, 98, 102, 114, 118, 66, 70, 82, 86},
    {104, 108, 120, 124, 72, 76, 88, 92, 106, 110, 122, 126, 74, 78, 90, 94},
    {65, 69, 81, 85, 97, 101, 113, 117, 67, 71, 83, 87, 99, 103, 115, 119},
    {73, 77, 89, 93, 105, 109, 121, 125, 75, 79, 91, 95, 107, 111, 123, 127},
    {128, 132, 144, 148, 160, 164, 176, 180, 130, 134, 146, 150, 162, 166, 178, 182},
    {136, 140, 152, 156, 168, 172, 184, 188, 138, 142, 154, 158, 170, 174, 186, 190},
    {161, 165, 177, 181, 129, 133, 145, 149, 163, 167, 179, 183, 131, 135, 147, 151},
    {169, 173, 185, 189, 137, 141, 153, 157, 171, 175, 187, 191, 139, 143, 155, 159},
    {224, 228, 240, 244, 192, 196, 208, 212, 226, 230, 242, 246, 194, 198, 210, 214},
    {232, 236, 248, 252, 200, 204, 216, 220, 234, 238, 250, 254, 202, 206, 218, 222},
    {193, 197, 209, 213, 225, 229, 241, 245, 195, 199, 211, 215, 227, 231, 243, 247},
    {201, 205, 217, 221, 233, 237, 249, 253, 203, 207, 219, 223, 235, 239, 251, 255},
};

// A 4-bit block is 4 columns of 32x4 pixels (128 nibbles each), even and
// odd columns again with the row halves traded.
namespace {
constexpr uint8_t kColumn4[8][32] = {
    {0, 8,  32, 40, 64, 72, 96,  104, 2, 10, 34, 42, 66, 74, 98,  106,
     4, 12, 36, 44, 68, 76, 100, 108, 6, 14, 38, 46, 70, 78, 102, 110},
    {16, 24, 48, 56, 80, 88, 112, 120, 18, 26, 50, 58, 82, 90, 114, 122,
     20, 28, 52, 60, 84, 92, 116, 124, 22, 30, 54, 62, 86, 94, 118, 126},
    {65, 73, 97,  105, 1, 9,  33, 41, 67, 75, 99,  107, 3, 11, 35, 43,
     69, 77, 101, 109, 5, 13, 37, 45, 71, 79, 103, 111, 7, 15, 39, 47},
    {81, 89, 113, 121, 17, 25, 49, 57, 83, 91, 115, 123, 19, 27, 51, 59,
     85, 93, 117, 125, 21, 29, 53, 61, 87, 95, 119, 127, 23, 31, 55, 63},
    {64, 72, 96,  104, 0, 8,  32, 40, 66, 74, 98,  106, 2, 10, 34, 42,
     68, 76, 100, 108, 4, 12, 36, 44, 70, 78, 102, 110, 6, 14, 38, 46},
    {80, 88, 112, 120, 16, 24, 48, 56, 82, 90, 114, 122, 18, 26, 50, 58,
     84, 92, 116, 124, 20, 28, 52, 60, 86, 94, 118, 126, 22, 30, 54, 62},
    {1, 9,  33, 41, 65, 73, 97,  105, 3, 11, 35, 43, 67, 75, 99,  107,
     5, 13, 37, 45, 69, 77, 101, 109, 7, 15, 39, 47, 71, 79, 103, 111},
    {17, 25, 49, 57, 81, 89, 113, 121, 19, 27, 51, 59, 83, 91, 115, 123,
     21, 29, 53, 61, 85, 93, 117, 125, 23, 31, 55, 63, 87, 95, 119, 127},
};

}  // namespace

constexpr InBlock4Table MakeInBlock4() {
    InBlock4Table t{};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) t.v[y][x] = static_cast<uint16_t>((y >> 2) * 128 + kColumn4[y & 7][x]);
    return t;
}
constinit const InBlock4Table kInBlock4 = MakeInBlock4();

}  // namespace layout
}  // namespace ps2::gs

namespace ps2::gs {

bool IsKnownPsm(uint32_t code) {
    switch (code) {
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x0A:
    case 0x13:
    case 0x14:
    case 0x1B:
    case 0x24:
    case 0x2C:
    case 0x30:
    case 0x31:
    case 0x32:
    case 0x3A: return true;
    default: return false;
    }
}

uint32_t TransferBits(Psm psm) {
    switch (psm) {
    case Psm::CT32:
    case Psm::Z32: return 32;
    case Psm::CT24:
    case Psm::Z24: return 24;
    case Psm::CT16:
    case Psm::CT16S:
    case Psm::Z16:
    case Psm::Z16S: return 16;
    case Psm::T8:
    case Psm::T8H: return 8;
    case Psm::T4:
    case Psm::T4HL:
    case Psm::T4HH: return 4;
    }
    return 32;
}

uint32_t StoredBits(Psm psm) { return TransferBits(psm); }

uint32_t PageWidth(Psm psm) {
    switch (psm) {
    case Psm::T8:
    case Psm::T4: return 128;
    default: return 64;
    }
}

uint32_t PageHeight(Psm psm) {
    switch (psm) {
    case Psm::CT32:
    case Psm::CT24:
    case Psm::Z32:
    case Psm::Z24:
    case Psm::T8H:
    case Psm::T4HL:
    case Psm::T4HH: return 32;
    case Psm::T4: return 128;
    default: return 64;
    }
}

PixelLoc Locate(Psm psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    switch (psm) {
    case Psm::CT32: return {addr::CT32(bp, bw, x, y), 0, 32};
    case Psm::CT24: return {addr::CT32(bp, bw, x, y), 0, 24};
    case Psm::Z32: return {addr::Z32(bp, bw, x, y), 0, 32};
    case Psm::Z24: return {addr::Z32(bp, bw, x, y), 0, 24};
    case Psm::T8H: return {addr::CT32(bp, bw, x, y), 24, 8};
    case Psm::T4HL: return {addr::CT32(bp, bw, x, y), 24, 4};
    case Psm::T4HH: return {addr::CT32(bp, bw, x, y), 28, 4};
    case Psm::CT16:
    case Psm::CT16S:
    case Psm::Z16:
    case Psm::Z16S: {
        uint32_t h = psm == Psm::CT16    ? addr::CT16(bp, bw, x, y)
                     : psm == Psm::CT16S ? addr::CT16S(bp, bw, x, y)
                     : psm == Psm::Z16   ? addr::Z16(bp, bw, x, y)
                                         : addr::Z16S(bp, bw, x, y);
        return {h >> 1, static_cast<uint8_t>((h & 1) * 16), 16};
    }
    case Psm::T8: {
        uint32_t b = addr::T8(bp, bw, x, y);
        return {b >> 2, static_cast<uint8_t>((b & 3) * 8), 8};
    }
    case Psm::T4: {
        uint32_t n = addr::T4(bp, bw, x, y);
        return {n >> 3, static_cast<uint8_t>((n & 7) * 4), 4};
    }
    }
    return {addr::CT32(bp, bw, x, y), 0, 32};
}

namespace {
// Blocks of released local memories, for the next ones.
// (Never destroyed: blocks kept at exit stay reachable.)
std::vector<void*>& SpareBlocks() {
    static auto* spare = [] {
        auto* v = new std::vector<void*>;
        v->reserve(4);
        return v;
    }();
    return *spare;
}
}  // namespace

void* LocalMemory::operator new(std::size_t size) {
    std::vector<void*>& spare = SpareBlocks();
    if (size == sizeof(LocalMemory) && !spare.empty()) {
        void* p = spare.back();
        spare.pop_back();
        return p;
    }
    return ::operator new (size, std::align_val_t{alignof(LocalMemory)});
}

void LocalMemory::operator delete(void* block) {
    if (!block) return;
    std::vector<void*>& spare = SpareBlocks();
    if (spare.size() < 4) {
        spare.push_back(block);
        return;
    }
    ::operator delete (block, std::align_val_t{alignof(LocalMemory)});
}

std::unique_ptr<LocalMemory> LocalMemory::Create() {
    std::unique_ptr<LocalMemory> m(new LocalMemory);
    m->Clear();
    return m;
}

void LocalMemory::Clear() {
    std::memset(words_, 0, sizeof words_);
    TouchAll();
}

namespace {

// Epochs count up across every local memory of the process, so that an
// epoch noted for one memory never matches another's.
std::atomic<uint64_t> g_epochs{1};

// Calls fn(first, n) for runs of pages [first, first + n), first + n at
// most kPages, that together are the pages of an area, stopping when it
// returns true; returns whether it did. Each page-sized cell of the area
// lies in one page, or in two neighbouring ones when the base is not
// page-aligned, and the cells of a row, up to where the columns wrap at
// 2048, lie in pages one after the other: a run a row (two where the run
// passes the last page).
template <typename Fn>
bool ForPageRuns(Psm psm, uint32_t bp, uint32_t bw, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                 Fn fn) {
    const int sx = std::countr_zero(PageWidth(psm)), sy = std::countr_zero(PageHeight(psm));
    const uint32_t across = 2048u >> sx, down = 2048u >> sy;  // cells before the coordinates wrap
    const uint32_t per_row = (bw * 64) >> sx, base = bp / kBlocksPerPage;
    const uint32_t straddle = bp % kBlocksPerPage != 0 ? 1 : 0;
    // Cells across and down; an area of 2048 or more wraps onto all of them.
    const uint32_t cols = x1 - x0 >= 2047 ? across : (x1 >> sx) - (x0 >> sx) + 1;
    const uint32_t rows = y1 - y0 >= 2047 ? down : (y1 >> sy) - (y0 >> sy) + 1;
    const uint32_t cx0 = (x0 >> sx) & (across - 1);
    // Cells cx0 .. cx0 + cols - 1 of each row, the columns past the last
    // one of the 2048 wrapping to the first.
    const uint32_t before_wrap = std::min(cols, across - cx0);
    auto run = [&](uint32_t start, uint32_t n) {
        const uint32_t first = start % kPages;
        if (n >= kPages) return fn(0u, kPages);
        if (first + n > kPages) return fn(first, kPages - first) || fn(0u, first + n - kPages);
        return fn(first, n);
    };
    for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t row_base = base + (((y0 >> sy) + r) & (down - 1)) * per_row;
        if (run(row_base + cx0, before_wrap + straddle)) return true;
        for (uint32_t c = before_wrap; c < cols; c += across) {
            if (run(row_base, std::min(cols - c, across) + straddle)) return true;
        }
    }
    return false;
}

}  // namespace

uint64_t LocalMemory::NextEpoch() {
    const uint64_t closed = epoch_;
    epoch_ = g_epochs.fetch_add(1, std::memory_order_relaxed) + 1;
    return closed;
}

void LocalMemory::TouchAll() {
    if (epoch_ == 0) NextEpoch();
    last_touch_ = g_epochs.fetch_add(1, std::memory_order_relaxed) + 1;
    for (uint64_t& e : page_epoch_) e = epoch_;
}

void LocalMemory::TouchRect(Psm psm, uint32_t bp, uint32_t bw, uint32_t x0, uint32_t y0, uint32_t x1,
                            uint32_t y1) {
    last_touch_ = g_epochs.fetch_add(1, std::memory_order_relaxed) + 1;
    ForPageRuns(psm, bp, bw, x0, y0, x1, y1, [this](uint32_t first, uint32_t n) {
        std::fill_n(page_epoch_ + first, n, epoch_);
        return false;
    });
}

void LocalMemory::PagesOf(Psm psm, uint32_t bp, uint32_t bw, uint32_t x0, uint32_t y0, uint32_t x1,
                          uint32_t y1, uint64_t (&bits)[kPages / 64]) {
    ForPageRuns(psm, bp, bw, x0, y0, x1, y1, [&](uint32_t first, uint32_t n) {
        for (uint32_t p = first, end = first + n; p < end;) {
            const uint32_t lo = p % 64, hi = std::min(end - (p - lo), 64u);
            bits[p / 64] |= (hi == 64 ? ~uint64_t(0) : (uint64_t(1) << hi) - 1) & (~uint64_t(0) << lo);
            p += hi - lo;
        }
        return false;
    });
}

bool LocalMemory::ChangedSince(Psm psm, uint32_t bp, uint32_t bw, uint32_t x0, uint32_t y0, uint32_t x1,
                               uint32_t y1, uint64_t since) const {
    return ForPageRuns(psm, bp, bw, x0, y0, x1, y1, [&](uint32_t first, uint32_t n) {
        for (uint32_t p = first; p < first + n; ++p)
            if (page_epoch_[p] > since) return true;
        return false;
    });
}

uint32_t LocalMemory::ReadPixel(Psm psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) const {
    PixelLoc l = Locate(psm, bp, bw, x, y);
    uint32_t mask = l.bits == 32 ? 0xFFFFFFFFu : (1u << l.bits) - 1;
    return (words_[l.word] >> l.shift) & mask;
}

void LocalMemory::WritePixel(Psm psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t v) {
    PixelLoc l = Locate(psm, bp, bw, x, y);
    uint32_t mask = (l.bits == 32 ? 0xFFFFFFFFu : (1u << l.bits) - 1) << l.shift;
    words_[l.word] = (words_[l.word] & ~mask) | ((v << l.shift) & mask);
}

}  // namespace ps2::gs
