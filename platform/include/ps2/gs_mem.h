// GS local memory: 4 MB of 32-bit words, arranged in pages of 2048 words,
// blocks of 64 words and columns of 16 words. Each pixel format places its
// pixels in that memory with its own page, block and column arrangement, so
// that data written in one format and read in another comes out as on the
// console.
//
// Units, as the registers give them:
//   - base pointers (TBP0, CBP, SBP, DBP) count blocks of 64 words; FBP and
//     ZBP count pages of 2048 words: convert them with BlockOfPage();
//   - buffer widths (TBW, FBW, SBW, DBW) count 64 pixels.
// Every address function here takes the base pointer in blocks and returns
// the address in the format's own unit: words for 32/24-bit formats (and
// for 8H/4HL/4HH, which live inside 32-bit words), half-words for 16-bit
// formats, bytes for PSMT8, nibbles for PSMT4. Addresses wrap at 4 MB.
#pragma once
#include <cstddef>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include "ps2/gs_regs.h"

namespace ps2::gs {

// Pixel formats (Psm, psm::CT32 ...) are gs_regs.h's.
static_assert(std::endian::native == std::endian::little, "GS memory is kept in host byte order");

inline constexpr uint32_t kMemBytes = 4u * 1024 * 1024;
inline constexpr uint32_t kMemWords = kMemBytes / 4;
inline constexpr uint32_t kPageWords = 2048;
inline constexpr uint32_t kBlockWords = 64;
inline constexpr uint32_t kColumnWords = 16;
inline constexpr uint32_t kBlocksPerPage = kPageWords / kBlockWords;
inline constexpr uint32_t kPages = kMemWords / kPageWords;

// FBP/ZBP (pages) to a base pointer in blocks.
constexpr uint32_t BlockOfPage(uint32_t page) { return page * kBlocksPerPage; }

// True for the codes listed in Psm.
bool IsKnownPsm(uint32_t code);
// Bits per pixel of a format in transfers: 32, 24, 16, 8 or 4.
uint32_t TransferBits(Psm psm);
// Bits of the pixel value that the format stores: 32, 24, 16, 8 or 4.
uint32_t StoredBits(Psm psm);
// Page size in pixels.
uint32_t PageWidth(Psm psm);
uint32_t PageHeight(Psm psm);

// The arrangement tables. A page is a grid of blocks; blockOf gives the
// number of the block at each place of that grid. Within a block, inBlock
// gives the position of each pixel, in the format's unit.
namespace layout {

// 32-bit: page 64x32 (8x4 blocks), block 8x8.
extern const uint8_t kBlock32[4][8];
extern const uint8_t kBlockZ32[4][8];
extern const uint8_t kInBlock32[8][8];  // word in block
// 16-bit: page 64x64 (4x8 blocks), block 16x8.
extern const uint8_t kBlock16[8][4];
extern const uint8_t kBlock16S[8][4];
extern const uint8_t kBlockZ16[8][4];
extern const uint8_t kBlockZ16S[8][4];
extern const uint8_t kInBlock16[8][16];  // half-word in block
// 8-bit: page 128x64 (8x4 blocks, same order as 32-bit), block 16x16.
extern const uint8_t kInBlock8[16][16];  // byte in block
// 4-bit: page 128x128 (4x8 blocks, same order as 16-bit), block 32x16.
struct InBlock4Table {
    uint16_t v[16][32];  // nibble in block
};
extern const InBlock4Table kInBlock4;

}  // namespace layout

// Per-format address functions. bp_blocks: base pointer in blocks of 64
// words; bw64: buffer width in 64-pixel units; x, y: pixel coordinates (0..2047).
namespace addr {

inline uint32_t Wrap32(uint32_t a) { return a & (kMemWords - 1); }

template <const uint8_t (&Blocks)[4][8]>
inline uint32_t Word32(uint32_t bp_blocks, uint32_t bw64, uint32_t x, uint32_t y) {
    uint32_t page = (x >> 6) + (y >> 5) * bw64;
    uint32_t block = bp_blocks + page * kBlocksPerPage + Blocks[(y >> 3) & 3][(x >> 3) & 7];
    return Wrap32(block * kBlockWords + layout::kInBlock32[y & 7][x & 7]);
}

template <const uint8_t (&Blocks)[8][4]>
inline uint32_t Half16(uint32_t bp_blocks, uint32_t bw64, uint32_t x, uint32_t y) {
    uint32_t page = (x >> 6) + (y >> 6) * bw64;
    uint32_t block = bp_blocks + page * kBlocksPerPage + Blocks[(y >> 3) & 7][(x >> 4) & 3];
    return (block * (kBlockWords * 2) + layout::kInBlock16[y & 7][x & 15]) & (kMemWords * 2 - 1);
}

// 8-bit and 4-bit pages are 128 pixels wide: a row of pages holds bw64 / 2.
inline uint32_t PagesPerRowWide(uint32_t bw64) { return bw64 >> 1; }

inline uint32_t Byte8(uint32_t bp_blocks, uint32_t bw64, uint32_t x, uint32_t y) {
    uint32_t page = (x >> 7) + (y >> 6) * PagesPerRowWide(bw64);
    uint32_t block = bp_blocks + page * kBlocksPerPage + layout::kBlock32[(y >> 4) & 3][(x >> 4) & 7];
    return (block * (kBlockWords * 4) + layout::kInBlock8[y & 15][x & 15]) & (kMemBytes - 1);
}

inline uint32_t Nibble4(uint32_t bp_blocks, uint32_t bw64, uint32_t x, uint32_t y) {
    uint32_t page = (x >> 7) + (y >> 7) * PagesPerRowWide(bw64);
    uint32_t block = bp_blocks + page * kBlocksPerPage + layout::kBlock16[(y >> 4) & 7][(x >> 5) & 3];
    return (block * (kBlockWords * 8) + layout::kInBlock4.v[y & 15][x & 31]) & (kMemBytes * 2 - 1);
}

inline uint32_t CT32(uint32_t bp_blocks, uint32_t bw64, uint32_t x, uint32_t y) {
    return Word32<layout::kBlock32>(bp_blocks, bw64, x, y);
}
inline uint32_t Z32(uint32_t bp_blocks, uint32_t bw64, uint32_t x, uint32_t y) {
    return Word32<layout::kBlockZ32>(bp_blocks, bw64, x, y);
}
inline uint32_t CT16(uint32_t bp_blocks, uint32_t bw64, uint32_t x, uint32_t y) {
    return Half16<layout::kBlock16>(bp_blocks, bw64, x, y);
}
inline uint32_t CT16S(uint32_t bp_blocks, uint32_t bw64, uint32_t x, uint32_t y) {
    return Half16<layout::kBlock16S>(bp_blocks, bw64, x, y);
}
inline uint32_t Z16(uint32_t bp_blocks, uint32_t bw64, uint32_t x, uint32_t y) {
    return Half16<layout::kBlockZ16>(bp_blocks, bw64, x, y);
}
inline uint32_t Z16S(uint32_t bp_blocks, uint32_t bw64, uint32_t x, uint32_t y) {
    return Half16<layout::kBlockZ16S>(bp_blocks, bw64, x, y);
}
inline uint32_t T8(uint32_t bp_blocks, uint32_t bw64, uint32_t x, uint32_t y) {
    return Byte8(bp_blocks, bw64, x, y);
}
inline uint32_t T4(uint32_t bp_blocks, uint32_t bw64, uint32_t x, uint32_t y) {
    return Nibble4(bp_blocks, bw64, x, y);
}

}  // namespace addr

// Where one pixel lives: a word and the bit field inside it.
struct PixelLoc {
    uint32_t word;  // word address, 0 .. kMemWords-1
    uint8_t shift;  // lowest bit of the pixel in the word
    uint8_t bits;   // width of the stored field: 32, 24, 16, 8 or 4
};

// Location of pixel (x, y) of a buffer in any format (slower than the
// addr:: functions: one switch on the format).
PixelLoc Locate(Psm psm, uint32_t bp_blocks, uint32_t bw64, uint32_t x, uint32_t y);

// The 4 MB of local memory. Large: allocate it on the heap (Create()).
class LocalMemory {
public:
    static std::unique_ptr<LocalMemory> Create();

    uint32_t* Words() { return words_; }
    const uint32_t* Words() const { return words_; }
    uint32_t Word(uint32_t addr) const { return words_[addr & (kMemWords - 1)]; }
    void SetWord(uint32_t addr, uint32_t v) { words_[addr & (kMemWords - 1)] = v; }
    void Clear();

    // Fast typed access; addresses in each format's unit (see addr::).
    uint32_t ReadWord(uint32_t a) const { return words_[a]; }
    void WriteWord(uint32_t a, uint32_t v) { words_[a] = v; }
    uint32_t ReadWord24(uint32_t a) const { return words_[a] & 0xFFFFFFu; }
    void WriteWord24(uint32_t a, uint32_t v) { words_[a] = (words_[a] & 0xFF000000u) | (v & 0xFFFFFFu); }
    // Half-word h is bits 16 * (h & 1) of word h / 2, byte b bits 8 * (b & 3)
    // of word b / 4: on this little-endian host, plain byte offsets.
    uint16_t ReadHalf(uint32_t h) const {
        uint16_t v;
        std::memcpy(&v, Bytes() + h * 2, 2);
        return v;
    }
    void WriteHalf(uint32_t h, uint32_t v) {
        uint16_t x = static_cast<uint16_t>(v);
        std::memcpy(Bytes() + h * 2, &x, 2);
    }
    uint8_t ReadByte(uint32_t b) const { return Bytes()[b]; }
    void WriteByte(uint32_t b, uint32_t v) { Bytes()[b] = static_cast<uint8_t>(v); }
    uint8_t ReadNibble(uint32_t n) const { return (words_[n >> 3] >> ((n & 7) * 4)) & 0xF; }
    void WriteNibble(uint32_t n, uint32_t v) {
        uint32_t s = (n & 7) * 4;
        words_[n >> 3] = (words_[n >> 3] & ~(0xFu << s)) | ((v & 0xFu) << s);
    }

    // One pixel in any format. Read gives the stored field (24-bit formats
    // their low 24 bits, 8H/4HL/4HH their bits of the word moved down);
    // Write changes only that field.
    uint32_t ReadPixel(Psm psm, uint32_t bp_blocks, uint32_t bw64, uint32_t x, uint32_t y) const;
    void WritePixel(Psm psm, uint32_t bp_blocks, uint32_t bw64, uint32_t x, uint32_t y, uint32_t v);

    // Which pages changed: each page keeps the epoch of its last write, so
    // that a reader that noted Epoch() can later tell whether the pages it
    // read have changed since. Drawing, transfers and Clear() mark what they
    // write (a whole area at a time, never less than they write); a writer
    // from outside the GS marks with TouchAll(). NextEpoch() closes the
    // current epoch and returns it: pages written from then on are newer.
    uint64_t Epoch() const { return epoch_; }
    uint64_t NextEpoch();
    void TouchAll();
    // The pages of the pixels [x0, x1] x [y0, y1] of a buffer (coordinates
    // wrap at 2048 as the addresses do).
    void TouchRect(Psm psm, uint32_t bp_blocks, uint32_t bw64, uint32_t x0, uint32_t y0, uint32_t x1,
                   uint32_t y1);
    // True when a page of that area was written after epoch `since`.
    bool ChangedSince(Psm psm, uint32_t bp_blocks, uint32_t bw64, uint32_t x0, uint32_t y0, uint32_t x1,
                      uint32_t y1, uint64_t since) const;
    // Changes at each marking (unique across the process's memories): a
    // reader that found its pages unchanged at one value need not look
    // again while it stays.
    uint64_t LastTouch() const { return last_touch_; }
    // The pages of an area as bits (bit p % 64 of word p / 64) ORed into
    // `bits`.
    static void PagesOf(Psm psm, uint32_t bp_blocks, uint32_t bw64, uint32_t x0, uint32_t y0, uint32_t x1,
                        uint32_t y1, uint64_t (&bits)[kPages / 64]);

    // Released blocks are kept for the next console of the process: a
    // fresh 4 MB block per console would leave the low heap ever more
    // fragmented where many consoles run one after another (tests, fuzzing).
    static void* operator new(std::size_t size);
    static void operator delete(void* block);

private:
    LocalMemory() = default;
    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(words_); }
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(words_); }
    alignas(64) uint32_t words_[kMemWords];
    uint64_t epoch_ = 0, last_touch_ = 0;
    uint64_t page_epoch_[kPages] = {};
};
static_assert(sizeof(LocalMemory) <= kMemBytes + 8192);  // the words, then their pages' marks

// A format known at compile time, for loops that run over many pixels of
// one format (transfers, and the rasterizer's reads and writes):
//   Addr      unit address of pixel (x, y) (as the addr:: functions);
//   InBlock   the in-block positions of row y: inside one block, the unit
//             address of (x, y) is the block's first unit + InBlock(y)[x % kBlockW];
//   Load      the stored field at a unit address; Store changes only it.
template <Psm P>
struct Format {
    static constexpr Psm kPsm = P;
    static constexpr bool kIn32 = P == Psm::CT32 || P == Psm::CT24 || P == Psm::Z32 || P == Psm::Z24 ||
                                  P == Psm::T8H || P == Psm::T4HL || P == Psm::T4HH;
    static constexpr bool kIn16 = P == Psm::CT16 || P == Psm::CT16S || P == Psm::Z16 || P == Psm::Z16S;
    static constexpr uint32_t kBits = (P == Psm::CT32 || P == Psm::Z32)   ? 32
                                      : (P == Psm::CT24 || P == Psm::Z24) ? 24
                                      : kIn16                             ? 16
                                      : (P == Psm::T8 || P == Psm::T8H)   ? 8
                                                                          : 4;
    static constexpr uint32_t kBlockW = kIn32 ? 8 : kIn16 ? 16 : P == Psm::T8 ? 16 : 32;
    static constexpr uint32_t kBlockH = kIn32 || kIn16 ? 8 : 16;

    static uint32_t Addr(uint32_t bp_blocks, uint32_t bw64, uint32_t x, uint32_t y) {
        if constexpr (P == Psm::Z32 || P == Psm::Z24)
            return addr::Z32(bp_blocks, bw64, x, y);
        else if constexpr (kIn32)
            return addr::CT32(bp_blocks, bw64, x, y);
        else if constexpr (P == Psm::CT16)
            return addr::CT16(bp_blocks, bw64, x, y);
        else if constexpr (P == Psm::CT16S)
            return addr::CT16S(bp_blocks, bw64, x, y);
        else if constexpr (P == Psm::Z16)
            return addr::Z16(bp_blocks, bw64, x, y);
        else if constexpr (P == Psm::Z16S)
            return addr::Z16S(bp_blocks, bw64, x, y);
        else if constexpr (P == Psm::T8)
            return addr::T8(bp_blocks, bw64, x, y);
        else
            return addr::T4(bp_blocks, bw64, x, y);
    }
    static const auto* InBlock(uint32_t y) {
        if constexpr (kIn32)
            return layout::kInBlock32[y & 7];
        else if constexpr (kIn16)
            return layout::kInBlock16[y & 7];
        else if constexpr (P == Psm::T8)
            return layout::kInBlock8[y & 15];
        else
            return layout::kInBlock4.v[y & 15];
    }
    static uint32_t Load(const LocalMemory& m, uint32_t a) {
        if constexpr (P == Psm::CT32 || P == Psm::Z32)
            return m.ReadWord(a);
        else if constexpr (P == Psm::CT24 || P == Psm::Z24)
            return m.ReadWord24(a);
        else if constexpr (P == Psm::T8H)
            return m.ReadByte(a * 4 + 3);
        else if constexpr (P == Psm::T4HL)
            return m.ReadNibble(a * 8 + 6);
        else if constexpr (P == Psm::T4HH)
            return m.ReadNibble(a * 8 + 7);
        else if constexpr (kIn16)
            return m.ReadHalf(a);
        else if constexpr (P == Psm::T8)
            return m.ReadByte(a);
        else
            return m.ReadNibble(a);
    }
    static void Store(LocalMemory& m, uint32_t a, uint32_t v) {
        if constexpr (P == Psm::CT32 || P == Psm::Z32)
            m.WriteWord(a, v);
        else if constexpr (P == Psm::CT24 || P == Psm::Z24)
            m.WriteWord24(a, v);
        else if constexpr (P == Psm::T8H)
            m.WriteByte(a * 4 + 3, v);
        else if constexpr (P == Psm::T4HL)
            m.WriteNibble(a * 8 + 6, v);
        else if constexpr (P == Psm::T4HH)
            m.WriteNibble(a * 8 + 7, v);
        else if constexpr (kIn16)
            m.WriteHalf(a, v);
        else if constexpr (P == Psm::T8)
            m.WriteByte(a, v);
        else
            m.WriteNibble(a, v);
    }
    static uint32_t Read(const LocalMemory& m, uint32_t bp_blocks, uint32_t bw64, uint32_t x, uint32_t y) {
        return Load(m, Addr(bp_blocks, bw64, x, y));
    }
    static void Write(LocalMemory& m, uint32_t bp_blocks, uint32_t bw64, uint32_t x, uint32_t y, uint32_t v) {
        Store(m, Addr(bp_blocks, bw64, x, y), v);
    }
};

// The blocks along one row of blocks of a buffer in format P, the row's
// page and its place in the block grid of a page worked out once: the
// block of pixel x of the row is the first block of the row's first page,
// plus kBlocksPerPage for each page across, plus the number that the
// block's place across the page gives in the format's block order.
template <Psm P>
struct BlockRow {
    using F = Format<P>;
    static constexpr bool kWide = F::kIn32 || P == Psm::T8;  // 8 blocks across a page, 4 down
    static constexpr uint32_t kAcross = kWide ? 8 : 4;
    static constexpr uint32_t kPageW = kAcross * F::kBlockW;
    static constexpr uint32_t kPageH = (kWide ? 4 : 8) * F::kBlockH;

    // Row y (0..2047) of the buffer at bp_blocks, bw64 wide.
    BlockRow(uint32_t bp_blocks, uint32_t bw64, uint32_t y)
        : places(Places()[y / F::kBlockH % (kWide ? 4 : 8)]),
          first(bp_blocks +
                y / kPageH * (F::kIn32 || F::kIn16 ? bw64 : addr::PagesPerRowWide(bw64)) * kBlocksPerPage) {}
    // The first word of the block holding pixel x (0..2047) of the row.
    uint32_t Word(uint32_t x) const {
        const uint32_t block = first + x / kPageW * kBlocksPerPage + places[x / F::kBlockW % kAcross];
        return addr::Wrap32(block * kBlockWords);
    }

    const uint8_t* places;  // the block numbers of the row's places in a page
    uint32_t first;         // the first block of the row's first page

private:
    static constexpr const auto& Places() {
        if constexpr (P == Psm::Z32 || P == Psm::Z24)
            return layout::kBlockZ32;
        else if constexpr (kWide)
            return layout::kBlock32;
        else if constexpr (P == Psm::CT16S)
            return layout::kBlock16S;
        else if constexpr (P == Psm::Z16)
            return layout::kBlockZ16;
        else if constexpr (P == Psm::Z16S)
            return layout::kBlockZ16S;
        else
            return layout::kBlock16;
    }
};

// Calls fn(Format<P>{}) for the format psm (one switch, then a loop that
// knows its format). Unknown codes are taken as PSMCT32.
template <typename Fn>
decltype(auto) WithFormat(Psm psm, Fn&& fn) {
    switch (psm) {
    case Psm::CT24: return fn(Format<Psm::CT24>{});
    case Psm::CT16: return fn(Format<Psm::CT16>{});
    case Psm::CT16S: return fn(Format<Psm::CT16S>{});
    case Psm::T8: return fn(Format<Psm::T8>{});
    case Psm::T4: return fn(Format<Psm::T4>{});
    case Psm::T8H: return fn(Format<Psm::T8H>{});
    case Psm::T4HL: return fn(Format<Psm::T4HL>{});
    case Psm::T4HH: return fn(Format<Psm::T4HH>{});
    case Psm::Z32: return fn(Format<Psm::Z32>{});
    case Psm::Z24: return fn(Format<Psm::Z24>{});
    case Psm::Z16: return fn(Format<Psm::Z16>{});
    case Psm::Z16S: return fn(Format<Psm::Z16S>{});
    case Psm::CT32: break;
    }
    return fn(Format<Psm::CT32>{});
}

}  // namespace ps2::gs
