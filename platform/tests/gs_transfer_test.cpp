// GS image transfers: host to local, local to host, local to local, and the
// views of one buffer through other formats that our programs rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/align.h"
#include "ps2/gs_mem.h"
#include "ps2/gs_testing.h"
#include "ps2/gs_transfer.h"

namespace gs_transfer_test {
namespace {

using ps2::gs::BitBltBuf;
using ps2::gs::LocalMemory;
using ps2::gs::Psm;
using ps2::gs::TransferUnit;
using ps2::gs::TrxDir;
using ps2::gs::TrxPos;
using ps2::gs::TrxReg;

uint32_t Mask(uint32_t bits) { return bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

// Deterministic pixel values.
struct Lcg {
    uint32_t s;
    uint32_t Next() {
        s = s * 1664525u + 1013904223u;
        return s ^ (s >> 15);
    }
};

// Pixels packed as the GS takes them: pixel i at bit i * bits, in 64-bit
// units, the last one padded with zeros.
std::vector<uint64_t> Pack(const std::vector<uint32_t>& px, uint32_t bits) {
    std::vector<uint8_t> bytes(AlignUp(px.size() * bits, 64) / 8, 0);
    for (size_t i = 0; i < px.size(); ++i) {
        uint64_t bit = uint64_t(i) * bits;
        uint64_t v = uint64_t(px[i] & Mask(bits)) << (bit & 7);
        for (size_t b = bit / 8; v; ++b, v >>= 8) bytes[b] |= static_cast<uint8_t>(v);
    }
    std::vector<uint64_t> words(bytes.size() / 8);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
}

struct Gs {
    std::unique_ptr<LocalMemory> mem = LocalMemory::Create();
    TransferUnit xfer{*mem};

    void Setup(BitBltBuf b, TrxPos p, TrxReg r, TrxDir d) {
        xfer.WriteBitBltBuf(b.Encode());
        xfer.WriteTrxPos(p.Encode());
        xfer.WriteTrxReg(r.Encode());
        xfer.WriteTrxDir(static_cast<uint64_t>(d));
    }
    // Host to local, the data cut into uneven pieces as GIF packets would.
    void Upload(Psm psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                const std::vector<uint64_t>& data) {
        Setup({0, 0, 0, bp, bw, uint32_t(psm)}, {0, 0, x, y, 0}, {w, h}, TrxDir::HostToLocal);
        const size_t pieces[] = {1, 3, 2, 7, 16};
        size_t at = 0;
        for (int i = 0; at < data.size(); ++i) {
            size_t n = std::min(pieces[i % 5], data.size() - at);
            ASSERT_EQ(xfer.WriteImage(data.data() + at, n), n);
            at += n;
        }
        EXPECT_EQ(xfer.Active(), TrxDir::Off);
    }
    // Host to local in one call, `before` asked to run before its first
    // change.
    void UploadAtOnce(Psm psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                      const std::vector<uint64_t>& data, void (*before)(void*), void* ctx) {
        Setup({0, 0, 0, bp, bw, uint32_t(psm)}, {0, 0, x, y, 0}, {w, h}, TrxDir::HostToLocal);
        xfer.BeforeFirstChange(before, ctx);
        EXPECT_EQ(xfer.WriteImage(data.data(), data.size()), data.size());
        EXPECT_EQ(xfer.Active(), TrxDir::Off);
    }
    std::vector<uint64_t> Download(Psm psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t w,
                                   uint32_t h) {
        Setup({bp, bw, uint32_t(psm), 0, 0, 0}, {x, y, 0, 0, 0}, {w, h}, TrxDir::LocalToHost);
        std::vector<uint64_t> out;
        const size_t pieces[] = {2, 1, 5};
        uint64_t buf[5];
        for (int i = 0;; ++i) {
            size_t n = xfer.ReadImage(buf, pieces[i % 3]);
            if (n == 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
};

// Every format: an odd-sized rectangle at an odd place goes in as packed
// host data, lands pixel by pixel where the format's reads find it, changes
// no other bit of memory, and comes back as the same data.
TEST(GsTransfer, HostLocalHostRoundTripPerFormat) {
    const Psm formats[] = {Psm::CT32, Psm::CT24, Psm::CT16, Psm::CT16S, Psm::T8,  Psm::T4,  Psm::T8H,
                           Psm::T4HL, Psm::T4HH, Psm::Z32,  Psm::Z24,   Psm::Z16, Psm::Z16S};
    const uint32_t bp = 70, bw = 4, x0 = 5, y0 = 3, w = 37, h = 21;
    const uint32_t background = 0x5AC3E187u;
    for (Psm psm : formats) {
        SCOPED_TRACE(testing::Message() << "psm 0x" << std::hex << int(psm));
        Gs gs;
        for (uint32_t i = 0; i < ps2::gs::kMemWords; ++i) gs.mem->SetWord(i, background);
        const uint32_t bits = ps2::gs::TransferBits(psm);
        Lcg rng{uint32_t(psm) + 1};
        std::vector<uint32_t> px(w * h);
        for (uint32_t& v : px) v = rng.Next() & Mask(bits);
        const std::vector<uint64_t> data = Pack(px, bits);

        // Expected memory: the background with each pixel written alone.
        Gs want;
        for (uint32_t i = 0; i < ps2::gs::kMemWords; ++i) want.mem->SetWord(i, background);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) want.mem->WritePixel(psm, bp, bw, x0 + x, y0 + y, px[y * w + x]);

        gs.Upload(psm, bp, bw, x0, y0, w, h, data);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(gs.mem->ReadPixel(psm, bp, bw, x0 + x, y0 + y), px[y * w + x]) << x << ", " << y;
        ASSERT_EQ(std::memcmp(gs.mem->Words(), want.mem->Words(), ps2::gs::kMemBytes), 0);

        EXPECT_EQ(gs.Download(psm, bp, bw, x0, y0, w, h), data);
    }
}

// A picture sent again as it stands changes no page: what was made of it (a
// decoded texture, a kept draw, the shown picture) stays good. Sent with one
// pixel changed, the pages of that pixel's row are marked and the pages of
// rows far from it are not.
TEST(GsTransfer, MarksOnlyThePagesItChanges) {
    const Psm formats[] = {Psm::CT32, Psm::CT24, Psm::CT16, Psm::T8, Psm::T4, Psm::T8H, Psm::Z16};
    const uint32_t bp = 64, bw = 2, w = 128, h = 256, changedRow = 200;
    for (Psm psm : formats) {
        SCOPED_TRACE(testing::Message() << "psm 0x" << std::hex << int(psm));
        Gs gs;
        const uint32_t bits = ps2::gs::TransferBits(psm);
        Lcg rng{uint32_t(psm) + 7};
        std::vector<uint32_t> px(w * h);
        for (uint32_t& v : px) v = rng.Next() & Mask(bits);
        gs.Upload(psm, bp, bw, 0, 0, w, h, Pack(px, bits));
        const auto changed = [&](uint32_t y0, uint32_t y1, uint64_t since) {
            return gs.mem->ChangedSince(psm, bp, bw, 0, y0, w - 1, y1, since);
        };

        uint64_t since = gs.mem->NextEpoch();
        const uint64_t touched = gs.mem->LastTouch();
        gs.Upload(psm, bp, bw, 0, 0, w, h, Pack(px, bits));
        EXPECT_FALSE(changed(0, h - 1, since));
        EXPECT_EQ(gs.mem->LastTouch(), touched);

        since = gs.mem->NextEpoch();
        px[changedRow * w + 77] ^= 1;
        gs.Upload(psm, bp, bw, 0, 0, w, h, Pack(px, bits));
        EXPECT_TRUE(changed(changedRow, changedRow, since));
        EXPECT_FALSE(changed(0, 127, since));  // past every format's page height
        EXPECT_EQ(gs.mem->ReadPixel(psm, bp, bw, 77, changedRow), px[changedRow * w + 77]);
    }
}

// A picture sent again with one pixel changed stores that pixel alone,
// wherever it lies in its block row: at either end of a piece cut by the
// rectangle's left or right edge, or of a whole block row; its lowest and
// highest bits both land. The function asked to run before the first change
// runs once, and not at all for a picture sent again as it stands.
TEST(GsTransfer, ResentPictureStoresTheChangedPixelAnywhereInItsBlock) {
    const Psm formats[] = {Psm::CT32, Psm::CT24, Psm::CT16, Psm::T8, Psm::T4,
                           Psm::T8H,  Psm::T4HH, Psm::Z32,  Psm::Z24};
    // Columns from x0 = 5 to 79: the first and last pixels of the cut
    // pieces at both edges, and both ends of whole block rows of every
    // block width (8, 16 and 32 pixels).
    const uint32_t columns[] = {5, 6, 7, 8, 15, 16, 31, 32, 47, 63, 64, 78, 79};
    const uint32_t bp = 32, bw = 2, x0 = 5, y0 = 1, w = 75, h = 3;
    const uint32_t background = 0xA55A3CC3u;
    for (Psm psm : formats) {
        const uint32_t bits = ps2::gs::TransferBits(psm);
        Lcg rng{uint32_t(psm) + 11};
        std::vector<uint32_t> px(w * h);
        for (uint32_t& v : px) v = rng.Next() & Mask(bits);
        for (uint32_t x : columns) {
            SCOPED_TRACE(testing::Message()
                         << "psm 0x" << std::hex << int(psm) << std::dec << " column " << x);
            Gs gs, want;
            for (uint32_t i = 0; i < ps2::gs::kMemWords; ++i) gs.mem->SetWord(i, background);
            gs.Upload(psm, bp, bw, x0, y0, w, h, Pack(px, bits));
            std::memcpy(want.mem->Words(), gs.mem->Words(), ps2::gs::kMemBytes);

            int calls = 0;
            auto count = [](void* n) { ++*static_cast<int*>(n); };
            gs.UploadAtOnce(psm, bp, bw, x0, y0, w, h, Pack(px, bits), count, &calls);
            EXPECT_EQ(calls, 0);

            std::vector<uint32_t> again = px;
            const uint32_t at = 1 * w + (x - x0);
            again[at] ^= 1u | 1u << (bits - 1);  // the pixel's lowest and highest bits
            want.mem->WritePixel(psm, bp, bw, x, y0 + 1, again[at]);
            gs.UploadAtOnce(psm, bp, bw, x0, y0, w, h, Pack(again, bits), count, &calls);
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(std::memcmp(gs.mem->Words(), want.mem->Words(), ps2::gs::kMemBytes), 0);
        }
    }
}
// A picture sent again with pixels changed in several pieces of one row
// (before and after unchanged ones, up to every piece, or every row: a new
// picture loaded over the old) stores each of them: the row's later pieces
// land as well as its first changed one, and no other bit of memory moves.
TEST(GsTransfer, ResentPictureStoresEveryChangedPieceOfARow) {
    const Psm formats[] = {Psm::CT32, Psm::CT24, Psm::CT16, Psm::T8, Psm::T4, Psm::T8H, Psm::Z24};
    const uint32_t bp = 32, bw = 2, x0 = 5, y0 = 1, w = 75, h = 3;
    constexpr uint32_t kAll = ~0u;  // every column
    struct Case {
        const char* name;
        std::vector<uint32_t> columns;  // changed in row 1
        bool every_row;
        bool top_bit_only = false;  // else every bit of the pixel flips
    } cases[] = {
        {"first and last pieces", {5, 79}, false},
        {"cut piece, then past an unchanged whole piece", {6, 40, 41, 70}, false},
        {"two pixels of one piece, then the next piece", {16, 17, 32}, false},
        {"every column", {kAll}, false},
        {"a new picture", {kAll}, true},
        // The highest bit alone, of the first or second pixel of a whole
        // piece (the row's first change, so the piece is compared).
        {"the top bit of a whole piece's first pixel", {8}, false, true},
        {"the top bit of a whole piece's second pixel", {41}, false, true},
    };
    for (Psm psm : formats) {
        const uint32_t bits = ps2::gs::TransferBits(psm);
        Lcg rng{uint32_t(psm) + 13};
        std::vector<uint32_t> px(w * h);
        for (uint32_t& v : px) v = rng.Next() & Mask(bits);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "psm 0x" << std::hex << int(psm) << std::dec << " " << c.name);
            Gs gs, want;
            gs.Upload(psm, bp, bw, x0, y0, w, h, Pack(px, bits));
            std::memcpy(want.mem->Words(), gs.mem->Words(), ps2::gs::kMemBytes);
            std::vector<uint32_t> again = px;
            for (uint32_t y = c.every_row ? 0 : 1; y < (c.every_row ? h : 2); ++y)
                for (uint32_t x = x0; x < x0 + w; ++x) {
                    const bool all = c.columns[0] == kAll;
                    if (!all && std::find(c.columns.begin(), c.columns.end(), x) == c.columns.end()) continue;
                    uint32_t& v = again[y * w + (x - x0)];
                    v = c.top_bit_only ? v ^ 1u << (bits - 1) : ~v & Mask(bits);
                    want.mem->WritePixel(psm, bp, bw, x, y0 + y, v);
                }
            int calls = 0;
            auto count = [](void* n) { ++*static_cast<int*>(n); };
            gs.UploadAtOnce(psm, bp, bw, x0, y0, w, h, Pack(again, bits), count, &calls);
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(std::memcmp(gs.mem->Words(), want.mem->Words(), ps2::gs::kMemBytes), 0);
        }
    }
}

// The formats written a whole block row at a time (the vector paths: word
// pairs, 8-bit; on SSE4.1 and on the best vectors the processor has)
// against a pixel at a time, bit for bit, over memory of
// random words: rectangles on whole blocks, starting and ending inside a
// block, one narrower than a block, wrapping past column 2047, crossing
// pages both ways, in narrow and odd buffer widths, at the top of memory
// (wrapping to its start), whole block rows from odd and even rows and
// past row 2047; each sent cut into uneven pieces (pixels split
// between calls), then again as it stands (no change, no call before it),
// with pixels changed in a few pieces (the first whole one compared, the
// later ones stored), and as a new picture. The changed rows' pages are
// marked alike.
TEST(GsTransfer, BlockRowsWrittenWholeAreThePlainOnes) {
    const Psm formats[] = {Psm::CT32, Psm::CT24, Psm::Z32, Psm::Z24, Psm::T8};
    struct Case {
        const char* name;
        uint32_t x, y, w, h;
        uint32_t bp = 64, bw = 32;
    } cases[] = {
        {"whole blocks", 0, 0, 64, 9},
        {"inside blocks at both ends", 5, 3, 75, 5},
        {"narrower than a block", 9, 2, 5, 4},
        {"past column 2047", 2036, 7, 30, 3},
        {"across pages", 100, 58, 170, 11, 64, 6},
        {"buffer one page wide", 3, 1, 141, 6, 32, 2},
        {"odd buffer width", 16, 29, 96, 7, 96, 3},
        {"top of memory", 48, 60, 200, 8, ps2::gs::kMemWords / ps2::gs::kBlockWords - ps2::gs::kBlocksPerPage,
         4},
        // Whole block rows only, many rows at a time (two rows of a column
        // pair together, a row left over at either end alone).
        {"whole blocks from an odd row, an odd number of rows", 8, 5, 32, 7},
        {"one block wide, many rows to a piece of data", 16, 2, 8, 13},
        {"whole blocks past column 2047 and row 2047", 2032, 2045, 32, 6},
        {"whole blocks across pages", 56, 30, 80, 5, 64, 6},
        {"whole blocks at the top of memory", 0, 28, 128, 8,
         ps2::gs::kMemWords / ps2::gs::kBlockWords - ps2::gs::kBlocksPerPage, 2},
        {"whole blocks at the top of memory, the buffer off a page", 0, 0, 128, 8,
         ps2::gs::kMemWords / ps2::gs::kBlockWords - ps2::gs::kBlocksPerPage / 2, 2},
    };
    for (Psm psm : formats) {
        const uint32_t bits = ps2::gs::TransferBits(psm);
        for (const Case& c : cases) {
            const uint32_t bp = c.bp, bw = c.bw;
            SCOPED_TRACE(testing::Message() << "psm 0x" << std::hex << int(psm) << std::dec << " " << c.name);
            // `fast` on the best vectors the processor has, `sse41` on SSE4.1.
            Gs fast, sse41, plain;
            Lcg rng{uint32_t(psm) * 31 + c.x};
            for (uint32_t i = 0; i < ps2::gs::kMemWords; ++i) {
                const uint32_t v = rng.Next();
                fast.mem->SetWord(i, v);
                sse41.mem->SetWord(i, v);
                plain.mem->SetWord(i, v);
            }
            std::vector<uint32_t> px(c.w * c.h);
            for (uint32_t& v : px) v = rng.Next() & Mask(bits);
            std::vector<uint32_t> some = px, fresh = px;
            // Row 1: a pixel near each end and one in the middle.
            for (uint32_t x : {0u, c.w / 2, c.w - 1}) some[c.w + x] ^= 1u << (x % bits);
            for (uint32_t& v : fresh) v = rng.Next() & Mask(bits);
            auto both = [&](auto&& send) {
                ps2::gs::testing::UseFastTransfers(true);
                send(fast);
                ps2::gs::testing::UseTransferVectors(ps2::gs::testing::TransferVectors::kSse41);
                send(sse41);
                ps2::gs::testing::UseTransferVectors(ps2::gs::testing::TransferVectors::kBest);
                ps2::gs::testing::UseFastTransfers(false);
                send(plain);
                ps2::gs::testing::UseFastTransfers(true);
                EXPECT_EQ(std::memcmp(fast.mem->Words(), plain.mem->Words(), ps2::gs::kMemBytes), 0);
                EXPECT_EQ(std::memcmp(sse41.mem->Words(), plain.mem->Words(), ps2::gs::kMemBytes), 0);
            };
            both([&](Gs& g) { g.Upload(psm, bp, bw, c.x, c.y, c.w, c.h, Pack(px, bits)); });
            struct Again {
                const std::vector<uint32_t>* px;
                int calls;
            } again[] = {{&px, 0}, {&some, 1}, {&fresh, 1}};
            for (const Again& a : again) {
                uint64_t since[3];
                int calls[3] = {};
                Gs* gs[3] = {&fast, &plain, &sse41};
                both([&](Gs& g) {
                    const int k = int(std::find(gs, gs + 3, &g) - gs);
                    since[k] = g.mem->NextEpoch();
                    auto count = [](void* n) { ++*static_cast<int*>(n); };
                    g.UploadAtOnce(psm, bp, bw, c.x, c.y, c.w, c.h, Pack(*a.px, bits), count, &calls[k]);
                });
                EXPECT_EQ(calls[0], a.calls);
                EXPECT_EQ(calls[1], a.calls);
                EXPECT_EQ(calls[2], a.calls);
                for (uint32_t y = 0; y < c.h; ++y)
                    for (int k : {0, 2})
                        EXPECT_EQ(gs[k]->mem->ChangedSince(psm, bp, bw, c.x, c.y + y, c.x + c.w - 1, c.y + y,
                                                           since[k]),
                                  gs[1]->mem->ChangedSince(psm, bp, bw, c.x, c.y + y, c.x + c.w - 1, c.y + y,
                                                           since[1]))
                            << "row " << y << (k ? " on SSE4.1" : "");
            }
        }
    }
}

// A transfer ends after RRW x RRH pixels: the data after them is not taken
// and later data is ignored.
TEST(GsTransfer, HostToLocalStopsAtTheLastPixel) {
    Gs gs;
    gs.Setup({0, 0, 0, 0, 1, uint32_t(Psm::CT32)}, {0, 0, 0, 0, 0}, {3, 1}, TrxDir::HostToLocal);
    const uint64_t data[3] = {0x2222222211111111ull, 0x4444444433333333ull, 0x5555555555555555ull};
    EXPECT_EQ(gs.xfer.WriteImage(data, 3), 2u);
    EXPECT_EQ(gs.xfer.Active(), TrxDir::Off);
    EXPECT_EQ(gs.xfer.WriteImage(data + 2, 1), 0u);
    EXPECT_EQ(gs.mem->ReadPixel(Psm::CT32, 0, 1, 2, 0), 0x33333333u);
    EXPECT_EQ(gs.mem->ReadPixel(Psm::CT32, 0, 1, 3, 0), 0u);
}

// Rectangle coordinates wrap at 2048 in both directions.
TEST(GsTransfer, CoordinatesWrapAt2048) {
    Gs gs;
    std::vector<uint32_t> px(16 * 2);
    for (uint32_t i = 0; i < px.size(); ++i) px[i] = 0xC0DE0000u + i;
    gs.Upload(Psm::CT32, 0, 32, 2040, 2047, 16, 2, Pack(px, 32));
    for (uint32_t j = 0; j < 2; ++j)
        for (uint32_t i = 0; i < 16; ++i)
            EXPECT_EQ(gs.mem->ReadPixel(Psm::CT32, 0, 32, (2040 + i) % 2048, (2047 + j) % 2048),
                      px[j * 16 + i])
                << i << ", " << j;
}

// 8-bit and 4-bit textures kept in main memory in the arrangement of their
// 32-bit and 16-bit uploads. The texture is cut into bands of 4 rows and
// groups of G columns; band y0, group x0 occupies 32 bytes at row y0 and 32
// bytes at row y0 + 2 of the arranged texture (byte offset 2 x x0 for 8-bit,
// x0 for 4-bit); element i of those 64 bytes (128 nibbles) is texel
// (x0 + c, y0 + r), with e = 1 for bands where y0 AND 4 is set:
//   8-bit: r = 2 b0 + b5, c = 8 b1 + 4 (b4 ^ b0 ^ e) + 2 b3 + b2
//   4-bit: r = 2 b0 + b6, c = 16 b5 + 8 b1 + 4 (b4 ^ b0 ^ e) + 2 b3 + b2
// Uploaded as PSMCT32 (PSMCT16) of half the width and height with half the
// buffer width, the texels read back as PSMT8 (PSMT4) in the plain order.
TEST(GsTransfer, ArrangedIndexedTexturesUploadedAsColour) {
    struct Case {
        const char* name;
        uint32_t depth;  // 8 or 4
        uint32_t w, h, tbw, tbp;
    };
    const Case cases[] = {
        {"8-bit 256x128 at page 2", 8, 256, 128, 4, 64},
        {"8-bit 128x64 at block 96", 8, 128, 64, 2, 96},
        {"4-bit 256x256 at page 1", 4, 256, 256, 4, 32},
        {"4-bit 128x128 at block 160", 4, 128, 128, 2, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lcg rng{c.w * 7 + c.depth};
        std::vector<uint8_t> tex(c.w * c.h);  // plain texels
        for (uint8_t& t : tex) t = static_cast<uint8_t>(rng.Next() & Mask(c.depth));

        // Arrange: stride in bytes of the plain layout.
        const uint32_t stride = c.w * c.depth / 8;
        std::vector<uint8_t> arr(stride * c.h, 0);
        const uint32_t group = c.depth == 8 ? 16 : 32;
        for (uint32_t y0 = 0; y0 < c.h; y0 += 4)
            for (uint32_t x0 = 0; x0 < c.w; x0 += group) {
                const uint32_t e = (y0 & 4) ? 1 : 0;
                const uint32_t a = y0 * stride + x0 * c.depth / 4;
                const uint32_t b = (y0 + 2) * stride + x0 * c.depth / 4;
                const uint32_t n = c.depth == 8 ? 64 : 128;
                for (uint32_t i = 0; i < n; ++i) {
                    auto bit = [i](int k) { return (i >> k) & 1; };
                    uint32_t r, col;
                    if (c.depth == 8) {
                        r = 2 * bit(0) + bit(5);
                        col = 8 * bit(1) + 4 * (bit(4) ^ bit(0) ^ e) + 2 * bit(3) + bit(2);
                    } else {
                        r = 2 * bit(0) + bit(6);
                        col = 16 * bit(5) + 8 * bit(1) + 4 * (bit(4) ^ bit(0) ^ e) + 2 * bit(3) + bit(2);
                    }
                    uint8_t t = tex[(y0 + r) * c.w + x0 + col];
                    if (c.depth == 8) {
                        arr[(i < 32 ? a : b) + i % 32] = t;
                    } else {
                        uint32_t byte = (i < 64 ? a : b) + (i % 64) / 2;
                        arr[byte] |= static_cast<uint8_t>(t << ((i & 1) * 4));
                    }
                }
            }

        // The arranged bytes are a colour image of w/2 x h/2 pixels.
        Gs gs;
        const Psm up = c.depth == 8 ? Psm::CT32 : Psm::CT16;
        std::vector<uint64_t> data(arr.size() / 8);
        std::memcpy(data.data(), arr.data(), arr.size());
        gs.Upload(up, c.tbp, c.tbw / 2, 0, 0, c.w / 2, c.h / 2, data);

        const Psm psm = c.depth == 8 ? Psm::T8 : Psm::T4;
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x)
                ASSERT_EQ(gs.mem->ReadPixel(psm, c.tbp, c.tbw, x, y), tex[y * c.w + x]) << x << ", " << y;
    }
}

// Depth effects read a 24-bit Z buffer as a 16-bit texture. Each point:
// the 16-bit format and place read, and the half-word it finds, from the Z
// buffer written with Z(x, y) = y << 10 | x over a top byte of 0xAB. Colour
// 16-bit blocks sit where the Z blocks are arranged differently; Z16 shares
// the Z block order.
TEST(GsViews, Z24ReadAs16Bit) {
    struct Case {
        Psm psm;
        uint32_t x, y;
        uint16_t value;
    };
    const Case cases[] = {
        {Psm::CT16, 0, 0, 0x4020},      // low of Z(32, 16)
        {Psm::CT16, 8, 0, 0xAB00},      // high of Z(32, 16)
        {Psm::CT16, 1, 1, 0x4421},      // low of Z(33, 17)
        {Psm::CT16, 16, 8, 0x6028},     // low of Z(40, 24)
        {Psm::CT16, 63, 63, 0xAB00},    // high of Z(31, 15)
        {Psm::CT16, 64, 0, 0x4060},     // low of Z(96, 16)
        {Psm::CT16, 100, 70, 0x9864},   // low of Z(100, 38)
        {Psm::CT16, 639, 223, 0xAB01},  // high of Z(639, 111)
        {Psm::Z16, 0, 0, 0x0000},       // low of Z(0, 0)
        {Psm::Z16, 8, 0, 0xAB00},       // high of Z(0, 0)
        {Psm::Z16, 1, 1, 0x0401},       // low of Z(1, 1)
        {Psm::Z16, 16, 8, 0x2008},      // low of Z(8, 8)
        {Psm::Z16, 63, 63, 0xAB00},     // high of Z(63, 31)
        {Psm::Z16, 64, 0, 0x0040},      // low of Z(64, 0)
        {Psm::Z16, 100, 70, 0xD844},    // low of Z(68, 54)
        {Psm::Z16, 639, 223, 0xAB01},   // high of Z(607, 127)
    };
    Gs gs;
    for (uint32_t i = 0; i < ps2::gs::kMemWords; ++i) gs.mem->SetWord(i, 0xAB000000u);
    std::vector<uint32_t> z(640 * 448);
    for (uint32_t y = 0; y < 448; ++y)
        for (uint32_t x = 0; x < 640; ++x) z[y * 640 + x] = y << 10 | x;
    gs.Upload(Psm::Z24, 0, 10, 0, 0, 640, 448, Pack(z, 24));
    for (const Case& c : cases)
        EXPECT_EQ(gs.mem->ReadPixel(c.psm, 0, 10, c.x, c.y), c.value)
            << "psm " << int(c.psm) << " (" << c.x << ", " << c.y << ")";
}

// A colour buffer read as PSMT8H gives each pixel's alpha byte; as 4HL and
// 4HH its two nibbles (depth effects read alpha as an 8-bit index).
TEST(GsViews, HighBitsFormatsShareTheColourPixel) {
    Gs gs;
    gs.mem->WritePixel(Psm::CT32, 32, 10, 77, 45, 0xC7123456u);
    EXPECT_EQ(gs.mem->ReadPixel(Psm::T8H, 32, 10, 77, 45), 0xC7u);
    EXPECT_EQ(gs.mem->ReadPixel(Psm::T4HL, 32, 10, 77, 45), 0x7u);
    EXPECT_EQ(gs.mem->ReadPixel(Psm::T4HH, 32, 10, 77, 45), 0xCu);
    gs.mem->WritePixel(Psm::T8H, 32, 10, 77, 45, 0x3E);
    EXPECT_EQ(gs.mem->ReadPixel(Psm::CT32, 32, 10, 77, 45), 0x3E123456u);
}

// Local to local: the DIR bits choose the order, so a copy inside one buffer
// that overlaps itself moves the rectangle as a whole when the order runs
// away from the overlap.
TEST(GsTransfer, LocalCopyHonoursDirection) {
    struct Case {
        const char* name;
        uint32_t sx, sy, dx, dy, dir;
    };
    const Case cases[] = {
        {"down right, from lower right", 0, 0, 5, 3, 3},
        {"up left, from upper left", 5, 3, 0, 0, 0},
        {"down left, from lower left", 5, 0, 0, 3, 1},
        {"up right, from upper right", 0, 3, 5, 0, 2},
    };
    const uint32_t w = 40, h = 20, bp = 32, bw = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gs gs;
        auto f = [](uint32_t x, uint32_t y) { return 0x1000000u | y << 8 | x; };
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 64; ++x) gs.mem->WritePixel(Psm::CT32, bp, bw, x, y, f(x, y));
        gs.Setup({bp, bw, 0, bp, bw, 0}, {c.sx, c.sy, c.dx, c.dy, c.dir}, {w, h}, TrxDir::LocalToLocal);
        EXPECT_EQ(gs.xfer.Active(), TrxDir::Off);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(gs.mem->ReadPixel(Psm::CT32, bp, bw, c.dx + x, c.dy + y), f(c.sx + x, c.sy + y))
                    << x << ", " << y;
    }
}

// A copy between formats of the same size moves raw pixel values: an 8-bit
// texture copied into the alpha bytes of a colour buffer (PSMT8 to PSMT8H).
TEST(GsTransfer, LocalCopyBetweenFormats) {
    Gs gs;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) gs.mem->WritePixel(Psm::T8, 0, 2, x, y, x * 16 + y);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) gs.mem->WritePixel(Psm::CT32, 64, 1, x, y, 0x00ABCDEFu);
    gs.Setup({0, 2, uint32_t(Psm::T8), 64, 1, uint32_t(Psm::T8H)}, {0, 0, 0, 0, 0}, {16, 16},
             TrxDir::LocalToLocal);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            ASSERT_EQ(gs.mem->ReadPixel(Psm::CT32, 64, 1, x, y), (x * 16 + y) << 24 | 0xABCDEFu);
}

}  // namespace

}  // namespace gs_transfer_test
