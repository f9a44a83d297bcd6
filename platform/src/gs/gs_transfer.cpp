// GS image transfers: host to local, local to host, local to local.
#include "ps2/gs_transfer.h"

#include "ps2/gs_testing.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace ps2::gs {
namespace {

// Calls seg(i, base, row + in, len) for the pieces of the n pixels of row
// y from x on that lie in one block each: pixel i + k of a piece (k below
// len) has the unit address base + row[in + k]. Inside a block only the
// in-block table varies.
template <Psm P, typename Seg>
inline void ForRowPieces(uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t n, Seg seg) {
    using F = Format<P>;
    y &= 2047;
    const auto* row = F::InBlock(y);
    for (uint32_t i = 0; i < n;) {
        const uint32_t xx = (x + i) & 2047, in = xx & (F::kBlockW - 1);
        const uint32_t len = std::min(n - i, F::kBlockW - in);
        seg(i, F::Addr(bp, bw, xx, y) - row[in], row + in, len);
        i += len;
    }
}

// Calls fn(i, a) for the n pixels of row y from x on, a being pixel i's
// unit address.
template <Psm P, typename Fn>
inline void ForRow(uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t n, Fn fn) {
    ForRowPieces<P>(bp, bw, x, y, n, [&](uint32_t i, uint32_t base, const auto* in, uint32_t len) {
        for (uint32_t k = 0; k < len; ++k) fn(i + k, base + in[k]);
    });
}

// Called once, before the first pixel a transfer changes (then cleared).
struct FirstChange {
    void (*fn)(void*) = nullptr;
    void* ctx = nullptr;
    void operator()() {
        if (!fn) return;
        void (*const f)(void*) = fn;
        fn = nullptr;
        f(ctx);
    }
};

// Formats of 32-bit pixels in the 32-bit arrangement: a block row's eight
// pixels lie in pairs of neighbouring words, each pair four words after the
// one before (kInBlock32's rows go c, c + 1, c + 4, c + 5, ... c + 13), so a
// whole block row is four 64-bit words of memory, the first at base + in[0].
template <Psm P>
inline constexpr bool kWordPairs = P == Psm::CT32 || P == Psm::Z32 || P == Psm::CT24 || P == Psm::Z24;

// The bits of a pair of words that the format stores.
template <Psm P>
inline constexpr uint64_t kPairMask = Format<P>::kBits == 32 ? ~uint64_t(0) : 0x00FFFFFF00FFFFFFull;

// Pair j (0 to 3) of a whole block row: pixels 2j and 2j + 1 of the piece
// as one 64-bit word (from the reader's Pair when it has one), and its
// place in memory.
template <typename Get>
inline uint64_t PairOf(uint32_t i, uint32_t j, Get& get) {
    if constexpr (requires { get.Pair(i); })
        return get.Pair(i + 2 * j);
    else
        return uint64_t(get(i + 2 * j)) | uint64_t(get(i + 2 * j + 1)) << 32;
}
inline uint32_t* PairAt(LocalMemory& m, uint32_t first, uint32_t j) { return m.Words() + first + 4 * j; }
inline const uint32_t* PairAt(const LocalMemory& m, uint32_t first, uint32_t j) {
    return m.Words() + first + 4 * j;
}

// Whether pixels i to i + len - 1 of a piece (see ForRowPieces) all hold
// what get gives them. Every pixel is looked at without a branch, so that a
// picture sent again as it stands costs loads and compares only; a whole
// block row has its length known to the compiler.
template <Psm P, typename Get, typename In>
inline bool PieceHolds(const LocalMemory& m, uint32_t i, uint32_t base, const In* in, uint32_t len,
                       Get& get) {
    if constexpr (kWordPairs<P>) {
        if (len == Format<P>::kBlockW) {
            uint64_t diff = 0;
            for (uint32_t j = 0; j < 4; ++j) {
                uint64_t w;
                std::memcpy(&w, PairAt(m, base + in[0], j), 8);
                diff |= (w ^ PairOf(i, j, get)) & kPairMask<P>;
            }
            return diff == 0;
        }
    }
    uint32_t diff = 0;
    if (len == Format<P>::kBlockW) {
        for (uint32_t k = 0; k < Format<P>::kBlockW; ++k)
            diff |= Format<P>::Load(m, base + in[k]) ^ get(i + k);
    } else {
        for (uint32_t k = 0; k < len; ++k) diff |= Format<P>::Load(m, base + in[k]) ^ get(i + k);
    }
    return diff == 0;
}

// Stores what get gives pixels i to i + len - 1 of a piece.
template <Psm P, typename Get, typename In>
inline void StorePiece(LocalMemory& m, uint32_t i, uint32_t base, const In* in, uint32_t len, Get& get) {
    if constexpr (kWordPairs<P>) {
        if (len == Format<P>::kBlockW) {
            for (uint32_t j = 0; j < 4; ++j) {
                uint32_t* at = PairAt(m, base + in[0], j);
                uint64_t w = PairOf(i, j, get);
                if constexpr (kPairMask<P> != ~uint64_t(0)) {
                    uint64_t old;
                    std::memcpy(&old, at, 8);
                    w = (old & ~kPairMask<P>) | (w & kPairMask<P>);
                }
                std::memcpy(at, &w, 8);
            }
            return;
        }
    }
    if (len == Format<P>::kBlockW) {
        for (uint32_t k = 0; k < Format<P>::kBlockW; ++k) Format<P>::Store(m, base + in[k], get(i + k));
    } else {
        for (uint32_t k = 0; k < len; ++k) Format<P>::Store(m, base + in[k], get(i + k));
    }
}

// Stores n pixels of row y from x on; get(i) gives pixel i. Returns
// whether any pixel changed (a picture sent again as it stands changes none);
// `first` is called before the first store. A piece of a block whose pixels
// all hold their values already is passed over whole; one where any pixel
// changes is stored whole (a pixel stored over its own value stays as it
// was). Once a piece has changed, the row's later pieces are stored without
// being compared: the row counts as changed already, and a new picture sent
// into the same place (a texture loaded over the one drawn before) would
// otherwise be compared through to its end.
template <Psm P, typename Get>
inline bool StoreRow(LocalMemory& m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t n,
                     FirstChange& first, Get get) {
    bool changed = false;
    ForRowPieces<P>(bp, bw, x, y, n, [&](uint32_t i, uint32_t base, const auto* in, uint32_t len) {
        if (!changed && PieceHolds<P>(m, i, base, in, len, get)) return;
        if (!changed) first();
        changed = true;
        StorePiece<P>(m, i, base, in, len, get);
    });
    return changed;
}

// Loads n pixels of row y from x on into out.
template <Psm P>
void LoadRow(const LocalMemory& m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t n,
             uint32_t* out) {
    ForRow<P>(bp, bw, x, y, n, [&](uint32_t i, uint32_t a) { out[i] = Format<P>::Load(m, a); });
}

using LoadRowFn = void (*)(const LocalMemory&, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*);

// The n pixels of one row as packed bytes (8, 16, 24 or 32 bits each):
// pixel i, and pixels i and i + 1 as one 64-bit word.
template <uint32_t Bytes>
struct PackedPixels {
    const uint8_t* src;
    uint32_t n;
    uint32_t operator()(uint32_t i) const {
        const uint8_t* b = src + size_t(i) * Bytes;
        if constexpr (Bytes == 3) {
            // A word and its low three bytes, but for the last pixel, whose
            // word would reach past the data: byte by byte. (Three bytes
            // copied into a word would be read back through the stack,
            // stalling on each pixel.)
            if (i + 1 < n) {
                uint32_t v;
                std::memcpy(&v, b, 4);
                return v & 0xFFFFFFu;
            }
            return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16;
        } else {
            uint32_t v = 0;
            std::memcpy(&v, b, Bytes);
            return v;
        }
    }
    uint64_t Pair(uint32_t i) const requires(Bytes == 4 || Bytes == 3) {
        const uint8_t* b = src + size_t(i) * Bytes;
        uint64_t v;
        if constexpr (Bytes == 4) {
            std::memcpy(&v, b, 8);
            return v;
        } else {
            // Eight bytes hold both pixels (the second one's three moved up
            // a byte) while they lie inside the data; the row's last pair
            // reads pixel by pixel.
            if (i + 2 < n) {
                std::memcpy(&v, b, 8);
                return (v & 0xFFFFFFu) | (v << 8 & 0x00FFFFFF00000000ull);
            }
            return uint64_t((*this)(i)) | uint64_t((*this)(i + 1)) << 32;
        }
    }
};

// Writes n pixels of one row from packed bytes.
template <Psm P>
bool PutRow(LocalMemory& m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, const uint8_t* src, uint32_t n,
            FirstChange& first) {
    return StoreRow<P>(m, bp, bw, x, y, n, first, PackedPixels<Format<P>::kBits / 8>{src, n});
}

// PutRow for the formats of word pairs (kWordPairs) with SSE4.1: a whole
// block row's eight pixels as two vectors of four, compared with and
// stored into its four pairs of words at once (24-bit pixels, twelve bytes
// a vector, widened to words by a shuffle, the words' high bytes kept).
// Pieces less than a block row go through PieceHolds and StorePiece.
template <Psm P>
[[gnu::target("sse4.1")]] bool PutRowPairsSse41(LocalMemory& m, uint32_t bp, uint32_t bw, uint32_t x,
                                                uint32_t y, const uint8_t* src, uint32_t n,
                                                FirstChange& first) {
    static_assert(kWordPairs<P>);
    using F = Format<P>;
    constexpr bool k24 = F::kBits == 24;
    const __m128i mask = _mm_set1_epi64x(int64_t(kPairMask<P>));
    // Pixels 0-3 from bytes 0-11, 4-7 from bytes 12-23 (read as 8-23).
    const __m128i widen0 = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i widen1 = _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    PackedPixels<F::kBits / 8> get{src, n};
    bool changed = false;
    // The pieces as ForRowPieces gives them (the loop written out: the
    // vector steps stay in this function's instruction set), a whole block
    // row's block found from the row's blocks.
    y &= 2047;
    const auto* row = F::InBlock(y);
    const BlockRow<P> blocks(bp, bw, y);
    for (uint32_t i = 0; i < n;) {
        const uint32_t xx = (x + i) & 2047, in = xx & (F::kBlockW - 1);
        const uint32_t len = std::min(n - i, F::kBlockW - in);
        const uint32_t at = i;
        i += len;
        if (len != F::kBlockW) {
            const uint32_t base = F::Addr(bp, bw, xx, y) - row[in];
            if (!changed && PieceHolds<P>(m, at, base, row + in, len, get)) continue;
            if (!changed) first();
            changed = true;
            StorePiece<P>(m, at, base, row + in, len, get);
            continue;
        }
        uint32_t* const w = m.Words() + blocks.Word(xx) + row[0];
        __m128i lo, hi;
        if constexpr (k24) {
            const uint8_t* const b = src + size_t(at) * 3;
            lo = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), widen0);
            hi = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8)), widen1);
        } else {
            const uint8_t* const b = src + size_t(at) * 4;
            lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
            hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16));
        }
        // Pixels 0-3 in words 0 1 4 5, 4-7 in words 8 9 12 13.
        __m128i old_lo = _mm_setzero_si128(), old_hi = _mm_setzero_si128();
        if (!changed || k24) {
            old_lo = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + 4)));
            old_hi = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + 8)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + 12)));
        }
        if (!changed) {
            const __m128i diff =
                _mm_and_si128(_mm_or_si128(_mm_xor_si128(old_lo, lo), _mm_xor_si128(old_hi, hi)), mask);
            if (_mm_testz_si128(diff, diff)) continue;
            first();
            changed = true;
        }
        if constexpr (k24) {
            lo = _mm_or_si128(_mm_andnot_si128(mask, old_lo), lo);
            hi = _mm_or_si128(_mm_andnot_si128(mask, old_hi), hi);
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(w), lo);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(w + 4), _mm_unpackhi_epi64(lo, lo));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(w + 8), hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(w + 12), _mm_unpackhi_epi64(hi, hi));
    }
    return changed;
}

// The rows of a transfer PutRowsPairs changed: those from `first` to `last`
// (counted from its first row), none when first > last.
struct RowsChanged {
    uint32_t first = UINT32_MAX, last = 0;
    void Add(uint32_t k) {
        first = std::min(first, k);
        last = std::max(last, k);
    }
};

// The eight pixels of a block row from packed bytes (3 or 4 each) as two
// vectors of four words (24-bit pixels widened by a shuffle, the high
// bytes 0).
template <uint32_t kBytes>
[[gnu::target("sse4.1")]] inline void BlockRowPixels(const uint8_t* b, __m128i* lo, __m128i* hi) {
    if constexpr (kBytes == 3) {
        // Pixels 0-3 from bytes 0-11, 4-7 from bytes 12-23 (read as 8-23).
        const __m128i widen0 = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
        const __m128i widen1 = _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
        *lo = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), widen0);
        *hi = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8)), widen1);
    } else {
        *lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        *hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16));
    }
}

// The two rows of a column pair (an even row from `a`, the one below it
// from `b`) of w pixels from x on in `blocks`, their pixels at word `in`
// of each block, for the formats of word pairs (kWordPairs) with SSE4.1,
// x and w multiples of 8: the 64 bytes of a block column hold eight pixels
// of both, as four 16-byte quarters (pixels 2k and 2k + 1 of the even row,
// then those of the odd one), compared and stored whole. Which rows
// changed: bit 0 the even one, bit 1 the odd one.
template <Psm P>
[[gnu::target("sse4.1")]] unsigned PutPairSse41(uint32_t* words, const BlockRow<P>& blocks, uint32_t in,
                                                uint32_t x, const uint8_t* a, const uint8_t* b, uint32_t w,
                                                FirstChange& first) {
    constexpr uint32_t kBytes = Format<P>::kBits / 8;
    const __m128i keep = _mm_set1_epi64x(int64_t(~kPairMask<P>));
    __m128i diffs = _mm_setzero_si128();
    for (uint32_t i = 0; i < w; i += 8) {
        __m128i* const q = reinterpret_cast<__m128i*>(words + blocks.Word((x + i) & 2047) + in);
        __m128i a0, a1, b0, b1;
        BlockRowPixels<kBytes>(a + i * kBytes, &a0, &a1);
        BlockRowPixels<kBytes>(b + i * kBytes, &b0, &b1);
        __m128i v0 = _mm_unpacklo_epi64(a0, b0), v1 = _mm_unpackhi_epi64(a0, b0);
        __m128i v2 = _mm_unpacklo_epi64(a1, b1), v3 = _mm_unpackhi_epi64(a1, b1);
        const __m128i o0 = _mm_load_si128(q), o1 = _mm_load_si128(q + 1);
        const __m128i o2 = _mm_load_si128(q + 2), o3 = _mm_load_si128(q + 3);
        if constexpr (kBytes == 3) {
            v0 = _mm_or_si128(_mm_and_si128(o0, keep), v0);
            v1 = _mm_or_si128(_mm_and_si128(o1, keep), v1);
            v2 = _mm_or_si128(_mm_and_si128(o2, keep), v2);
            v3 = _mm_or_si128(_mm_and_si128(o3, keep), v3);
        }
        const __m128i d = _mm_or_si128(_mm_or_si128(_mm_xor_si128(o0, v0), _mm_xor_si128(o1, v1)),
                                       _mm_or_si128(_mm_xor_si128(o2, v2), _mm_xor_si128(o3, v3)));
        if (_mm_testz_si128(d, d)) continue;
        first();
        diffs = _mm_or_si128(diffs, d);
        _mm_store_si128(q, v0);
        _mm_store_si128(q + 1, v1);
        _mm_store_si128(q + 2, v2);
        _mm_store_si128(q + 3, v3);
    }
    // The low quadwords are the even row's, the high ones the odd row's.
    return (_mm_cvtsi128_si64(diffs) != 0 ? 1u : 0u) | (_mm_extract_epi64(diffs, 1) != 0 ? 2u : 0u);
}

// The eight pixels of a block row from packed bytes (3 or 4 each) as one
// vector of eight words, as BlockRowPixels gives them (pixels 0-3 in the
// low lane, 4-7 in the high one).
template <uint32_t kBytes>
[[gnu::target("avx2")]] inline __m256i BlockRowPixelsAvx2(const uint8_t* b) {
    if constexpr (kBytes == 3) {
        // Pixels 0-3 from bytes 0-11, 4-7 from bytes 12-23 (read as 8-23).
        const __m256i widen = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 4, 5, 6,
                                               -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
        const __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8)), 1);
        return _mm256_shuffle_epi8(v, widen);
    } else {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    }
}

// PutPairSse41 with AVX2: a block column's 64 bytes compared and stored as
// two halves of 32 bytes, each the pixels 0-3 of both rows or 4-7.
template <Psm P>
[[gnu::target("avx2")]] unsigned PutPairAvx2(uint32_t* words, const BlockRow<P>& blocks, uint32_t in,
                                             uint32_t x, const uint8_t* a, const uint8_t* b, uint32_t w,
                                             FirstChange& first) {
    constexpr uint32_t kBytes = Format<P>::kBits / 8;
    const __m256i keep = _mm256_set1_epi64x(int64_t(~kPairMask<P>));
    __m256i diffs = _mm256_setzero_si256();
    for (uint32_t i = 0; i < w; i += 8) {
        __m256i* const q = reinterpret_cast<__m256i*>(words + blocks.Word((x + i) & 2047) + in);
        // Each row's quadwords as pixels 0 1, 4 5, 2 3, 6 7: the two
        // rows' quadwords interleaved then lie as the column holds them.
        const __m256i ra = _mm256_permute4x64_epi64(BlockRowPixelsAvx2<kBytes>(a + i * kBytes), 0xD8);
        const __m256i rb = _mm256_permute4x64_epi64(BlockRowPixelsAvx2<kBytes>(b + i * kBytes), 0xD8);
        __m256i v0 = _mm256_unpacklo_epi64(ra, rb), v1 = _mm256_unpackhi_epi64(ra, rb);
        const __m256i o0 = _mm256_loadu_si256(q), o1 = _mm256_loadu_si256(q + 1);
        if constexpr (kBytes == 3) {
            v0 = _mm256_or_si256(_mm256_and_si256(o0, keep), v0);
            v1 = _mm256_or_si256(_mm256_and_si256(o1, keep), v1);
        }
        const __m256i d = _mm256_or_si256(_mm256_xor_si256(o0, v0), _mm256_xor_si256(o1, v1));
        if (_mm256_testz_si256(d, d)) continue;
        first();
        diffs = _mm256_or_si256(diffs, d);
        _mm256_storeu_si256(q, v0);
        _mm256_storeu_si256(q + 1, v1);
    }
    // The low quadwords of each lane are the even row's, the high ones
    // the odd row's.
    const __m128i lanes = _mm_or_si128(_mm256_castsi256_si128(diffs), _mm256_extracti128_si256(diffs, 1));
    return (_mm_cvtsi128_si64(lanes) != 0 ? 1u : 0u) | (_mm_extract_epi64(lanes, 1) != 0 ? 2u : 0u);
}

// `rows` whole rows of w pixels from (x, y) on, for the formats of word
// pairs (kWordPairs), x and w multiples of 8 (every piece a whole block
// row); the rows follow each other in src. Two rows that share a column
// pair (an even row and the one below it) are taken together by kPutPair
// (PutPairSse41 or PutPairAvx2); the other rows go through
// PutRowPairsSse41. Which rows changed, as PutRowPairsSse41 tells it row
// by row, comes back in `changed`.
template <Psm P, auto kPutPair>
void PutRowsPairs(LocalMemory& m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, const uint8_t* src,
                  uint32_t w, uint32_t rows, FirstChange& first, RowsChanged& changed) {
    static_assert(kWordPairs<P>);
    using F = Format<P>;
    const size_t stride = size_t(w) * (F::kBits / 8);
    for (uint32_t k = 0; k < rows;) {
        const uint32_t yy = (y + k) & 2047;
        const uint8_t* const a = src + k * stride;
        if ((yy & 1) || k + 1 == rows) {
            if (PutRowPairsSse41<P>(m, bp, bw, x, yy, a, w, first)) changed.Add(k);
            ++k;
            continue;
        }
        const unsigned rows_changed =
            kPutPair(m.Words(), BlockRow<P>(bp, bw, yy), F::InBlock(yy)[0], x, a, a + stride, w, first);
        if (rows_changed & 1u) changed.Add(k);
        if (rows_changed & 2u) changed.Add(k + 1);
        k += 2;
    }
}
template <Psm P>
constexpr auto PutRowsPairsSse41 = PutRowsPairs<P, PutPairSse41<P>>;
template <Psm P>
constexpr auto PutRowsPairsAvx2 = PutRowsPairs<P, PutPairAvx2<P>>;

using PutRowsFn = void (*)(LocalMemory&, uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t,
                           uint32_t, FirstChange&, RowsChanged&);

// A PSMT8 block is four columns of four rows, 64 bytes each: one row's 16
// pixels lie in its column, four in each of the column's 16-byte quarters.
// For the rows of a column (y & 7: the pattern repeats in the lower half of
// the block), shuffle controls that move a row's pixels to their bytes in
// each quarter; the other bytes (those of the column's other rows) have
// the control's top bit set.
struct T8Shuffles {
    alignas(16) uint8_t ctl[8][4][16];
};

T8Shuffles MakeT8Shuffles() {
    T8Shuffles t;
    std::memset(t.ctl, 0x80, sizeof t.ctl);
    for (uint32_t y = 0; y < 8; ++y) {
        const uint8_t* row = Format<Psm::T8>::InBlock(y);
        for (uint32_t k = 0; k < Format<Psm::T8>::kBlockW; ++k) {
            const uint32_t b = row[k] & 63;  // byte in the column
            t.ctl[y][b >> 4][b & 15] = static_cast<uint8_t>(k);
        }
    }
    return t;
}

const T8Shuffles g_t8_shuffles = MakeT8Shuffles();

// PutRow<PSMT8> with SSE4.1: a whole block row's 16 pixels moved to their
// bytes by one shuffle a quarter of the column, merged with the column's
// other rows, compared and stored 16 bytes at a time. Pieces less than a
// block row go through PieceHolds and StorePiece.
[[gnu::target("sse4.1")]] bool PutRowT8Sse41(LocalMemory& m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y,
                                             const uint8_t* src, uint32_t n, FirstChange& first) {
    using F = Format<Psm::T8>;
    PackedPixels<1> get{src, n};
    bool changed = false;
    y &= 2047;
    const auto* row = F::InBlock(y);
    const uint8_t(&ctl)[4][16] = g_t8_shuffles.ctl[y & 7];
    uint8_t* const bytes = reinterpret_cast<uint8_t*>(m.Words());
    const BlockRow<Psm::T8> blocks(bp, bw, y);
    for (uint32_t i = 0; i < n;) {
        const uint32_t xx = (x + i) & 2047, in = xx & (F::kBlockW - 1);
        const uint32_t len = std::min(n - i, F::kBlockW - in);
        const uint32_t at = i;
        i += len;
        if (len != F::kBlockW) {
            const uint32_t base = F::Addr(bp, bw, xx, y) - row[in];
            if (!changed && PieceHolds<Psm::T8>(m, at, base, row + in, len, get)) continue;
            if (!changed) first();
            changed = true;
            StorePiece<Psm::T8>(m, at, base, row + in, len, get);
            continue;
        }
        // The block's first byte is its first word's.
        uint8_t* const col = bytes + blocks.Word(xx) * 4 + (row[0] & ~63u);
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at));
        __m128i* const v = reinterpret_cast<__m128i*>(col);
        const __m128i* const c = reinterpret_cast<const __m128i*>(ctl);
        const __m128i old0 = _mm_load_si128(v), old1 = _mm_load_si128(v + 1);
        const __m128i old2 = _mm_load_si128(v + 2), old3 = _mm_load_si128(v + 3);
        const __m128i out0 = _mm_blendv_epi8(_mm_shuffle_epi8(px, c[0]), old0, c[0]);
        const __m128i out1 = _mm_blendv_epi8(_mm_shuffle_epi8(px, c[1]), old1, c[1]);
        const __m128i out2 = _mm_blendv_epi8(_mm_shuffle_epi8(px, c[2]), old2, c[2]);
        const __m128i out3 = _mm_blendv_epi8(_mm_shuffle_epi8(px, c[3]), old3, c[3]);
        if (!changed) {
            const __m128i diff =
                _mm_or_si128(_mm_or_si128(_mm_xor_si128(out0, old0), _mm_xor_si128(out1, old1)),
                             _mm_or_si128(_mm_xor_si128(out2, old2), _mm_xor_si128(out3, old3)));
            if (_mm_testz_si128(diff, diff)) continue;
            first();
            changed = true;
        }
        _mm_store_si128(v, out0);
        _mm_store_si128(v + 1, out1);
        _mm_store_si128(v + 2, out2);
        _mm_store_si128(v + 3, out3);
    }
    return changed;
}

std::atomic<bool> g_fast_transfers{true};
std::atomic<int> g_transfer_vectors{int(testing::TransferVectors::kBest)};
const bool g_sse41 = __builtin_cpu_supports("sse4.1");
const bool g_transfer_avx2 = __builtin_cpu_supports("avx2");

using PutRowFn = bool (*)(LocalMemory&, uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t,
                          FirstChange&);

// The writer of whole rows of whole block rows for p, or null (then
// RowWriter's, row by row).
PutRowsFn RowsWriter(Psm p) {
    if (g_transfer_avx2 && g_fast_transfers.load(std::memory_order_relaxed) &&
        g_transfer_vectors.load(std::memory_order_relaxed) == int(testing::TransferVectors::kBest)) {
        switch (p) {
        case Psm::CT32: return PutRowsPairsAvx2<Psm::CT32>;
        case Psm::CT24: return PutRowsPairsAvx2<Psm::CT24>;
        case Psm::Z32: return PutRowsPairsAvx2<Psm::Z32>;
        case Psm::Z24: return PutRowsPairsAvx2<Psm::Z24>;
        default: break;
        }
    }
    if (g_sse41 && g_fast_transfers.load(std::memory_order_relaxed)) {
        switch (p) {
        case Psm::CT32: return PutRowsPairsSse41<Psm::CT32>;
        case Psm::CT24: return PutRowsPairsSse41<Psm::CT24>;
        case Psm::Z32: return PutRowsPairsSse41<Psm::Z32>;
        case Psm::Z24: return PutRowsPairsSse41<Psm::Z24>;
        default: break;
        }
    }
    return nullptr;
}

PutRowFn RowWriter(Psm p) {
    if (g_sse41 && g_fast_transfers.load(std::memory_order_relaxed)) {
        switch (p) {
        case Psm::CT32: return PutRowPairsSse41<Psm::CT32>;
        case Psm::CT24: return PutRowPairsSse41<Psm::CT24>;
        case Psm::Z32: return PutRowPairsSse41<Psm::Z32>;
        case Psm::Z24: return PutRowPairsSse41<Psm::Z24>;
        case Psm::T8: return PutRowT8Sse41;
        default: break;
        }
    }
    switch (p) {
    case Psm::CT32: return PutRow<Psm::CT32>;
    case Psm::CT24: return PutRow<Psm::CT24>;
    case Psm::CT16: return PutRow<Psm::CT16>;
    case Psm::CT16S: return PutRow<Psm::CT16S>;
    case Psm::T8: return PutRow<Psm::T8>;
    case Psm::T8H: return PutRow<Psm::T8H>;
    case Psm::Z32: return PutRow<Psm::Z32>;
    case Psm::Z24: return PutRow<Psm::Z24>;
    case Psm::Z16: return PutRow<Psm::Z16>;
    case Psm::Z16S: return PutRow<Psm::Z16S>;
    default: return nullptr;  // 4-bit formats go nibble by nibble
    }
}

// Writes n 4-bit pixels of one row from packed nibbles, the first one in
// the low (phase 0) or high (phase 1) half of src[0].
template <Psm P>
bool PutRow4(LocalMemory& m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, const uint8_t* src,
             uint32_t phase, uint32_t n, FirstChange& first) {
    return StoreRow<P>(m, bp, bw, x, y, n, first, [src, phase](uint32_t i) {
        uint32_t k = phase + i;
        return uint32_t(src[k >> 1] >> ((k & 1) * 4)) & 0xF;
    });
}

using PutRow4Fn = bool (*)(LocalMemory&, uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t,
                           uint32_t, FirstChange&);

PutRow4Fn NibbleRowWriter(Psm p) {
    switch (p) {
    case Psm::T4: return PutRow4<Psm::T4>;
    case Psm::T4HL: return PutRow4<Psm::T4HL>;
    case Psm::T4HH: return PutRow4<Psm::T4HH>;
    default: return nullptr;
    }
}

}  // namespace

void TransferUnit::WriteTrxDir(uint64_t v) {
    TrxDir dir = static_cast<TrxDir>(v & 3);
    active_ = TrxDir::Off;
    npend_ = 0;
    high_nibble_ = false;
    cx_ = cy_ = 0;
    w_ = trxreg_.rrw;
    left_ = uint64_t(trxreg_.rrw) * trxreg_.rrh;
    if (dir == TrxDir::Off || left_ == 0) {
        left_ = 0;
        return;
    }
    if (dir == TrxDir::LocalToLocal) {
        CopyLocal();
        left_ = 0;
        return;
    }
    const bool to_local = dir == TrxDir::HostToLocal;
    uint32_t code = to_local ? bitbltbuf_.dpsm : bitbltbuf_.spsm;
    if (!IsKnownPsm(code)) {  // no such format: nothing moves
        left_ = 0;
        return;
    }
    psm_ = static_cast<Psm>(code);
    bp_ = to_local ? bitbltbuf_.dbp : bitbltbuf_.sbp;
    bw_ = to_local ? bitbltbuf_.dbw : bitbltbuf_.sbw;
    sx_ = to_local ? trxpos_.dsax : trxpos_.ssax;
    sy_ = to_local ? trxpos_.dsay : trxpos_.ssay;
    active_ = dir;
}

void TransferUnit::Advance(uint32_t n) {
    cx_ += n;
    left_ -= n;
    if (cx_ == w_) {
        cx_ = 0;
        ++cy_;
    }
    if (left_ == 0) active_ = TrxDir::Off;
}

size_t TransferUnit::WriteImage(const uint64_t* data, size_t count) {
    FirstChange before{before_change_, before_ctx_};
    before_change_ = nullptr;
    if (active_ != TrxDir::HostToLocal) return 0;
    // The rows this call changes, first to last (of the transfer's), are
    // marked when it ends: a picture sent again as it stands marks nothing,
    // and what was made of it (a decoded texture, a kept draw, the shown
    // picture) stays good.
    uint32_t first = UINT32_MAX, last = 0;
    auto changed = [&](bool c) {
        if (!c) return;
        first = std::min(first, cy_);
        last = std::max(last, cy_);
    };
    struct Mark {
        TransferUnit& t;
        const uint32_t& first;
        const uint32_t& last;
        ~Mark() {
            if (first <= last)
                t.mem_.TouchRect(t.psm_, t.bp_, t.bw_, t.sx_, t.sy_ + first, t.sx_ + t.w_ - 1,
                                 t.sy_ + std::min(last, first + 2047));
        }
    } mark{*this, first, last};
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
    const uint8_t* const end = p + count * 8;

    if (PutRow4Fn row4 = NibbleRowWriter(psm_)) {
        while (left_ > 0) {
            size_t nibbles = size_t(end - p) * 2 - (high_nibble_ ? 1 : 0);
            uint32_t n = static_cast<uint32_t>(std::min<size_t>(nibbles, w_ - cx_));
            if (n == 0) break;
            changed(row4(mem_, bp_, bw_, sx_ + cx_, sy_ + cy_, p, high_nibble_ ? 1 : 0, n, before));
            uint32_t k = (high_nibble_ ? 1 : 0) + n;
            p += k >> 1;
            high_nibble_ = k & 1;
            Advance(n);
        }
        if (high_nibble_ && left_ == 0) ++p;  // the rest of a half-used byte is dropped
    } else {
        const PutRowFn row = RowWriter(psm_);
        const uint32_t bytes = TransferBits(psm_) / 8;
        // Complete a pixel cut by the end of the previous call.
        if (npend_ > 0) {
            while (npend_ < bytes && p < end) pend_[npend_++] = *p++;
            if (npend_ < bytes) return count;
            changed(row(mem_, bp_, bw_, sx_ + cx_, sy_ + cy_, pend_, 1, before));
            npend_ = 0;
            Advance(1);
        }
        // Whole rows of whole block rows, many at a time, where the format
        // has a writer for them.
        const PutRowsFn rows = (sx_ & 7) == 0 && (w_ & 7) == 0 ? RowsWriter(psm_) : nullptr;
        // The whole pixels the data holds, counted once.
        for (size_t pixels = size_t(end - p) / bytes; left_ > 0;) {
            if (rows && cx_ == 0 && pixels >= size_t(w_) * 2 && left_ >= uint64_t(w_) * 2) {
                const uint32_t n = static_cast<uint32_t>(
                    std::min<uint64_t>(pixels / w_, std::min<uint64_t>(left_ / w_, 2048)));
                RowsChanged rc;
                rows(mem_, bp_, bw_, sx_, sy_ + cy_, p, w_, n, before, rc);
                if (rc.first <= rc.last) {
                    first = std::min(first, cy_ + rc.first);
                    last = std::max(last, cy_ + rc.last);
                }
                p += size_t(n) * w_ * bytes;
                pixels -= size_t(n) * w_;
                left_ -= uint64_t(n) * w_;
                cy_ += n;
                if (left_ == 0) active_ = TrxDir::Off;
                continue;
            }
            uint32_t whole = static_cast<uint32_t>(std::min<size_t>(pixels, w_ - cx_));
            if (whole == 0) break;
            changed(row(mem_, bp_, bw_, sx_ + cx_, sy_ + cy_, p, whole, before));
            p += size_t(whole) * bytes;
            pixels -= whole;
            Advance(whole);
        }
        if (left_ > 0)
            while (p < end) pend_[npend_++] = *p++;
    }
    if (left_ > 0) return count;
    size_t used = static_cast<size_t>(p - reinterpret_cast<const uint8_t*>(data));
    return (used + 7) / 8;
}

size_t TransferUnit::ReadImage(uint64_t* out, size_t count) {
    // Bytes of the last pixel may still wait after the transfer ended.
    const bool draining = active_ == TrxDir::Off && npend_ > 0;
    if ((active_ != TrxDir::LocalToHost && !draining) || count == 0) return 0;
    uint8_t* const begin = reinterpret_cast<uint8_t*>(out);
    uint8_t* p = begin;
    uint8_t* const end = begin + count * 8;
    std::memset(begin, 0, count * 8);
    const uint32_t bits = TransferBits(psm_);

    // Bytes of a pixel that did not fit at the end of the previous call.
    for (uint32_t i = 0; i < npend_ && p < end; ++i) *p++ = pend_[i];
    npend_ = 0;

    const LoadRowFn load = WithFormat(psm_, [](auto f) -> LoadRowFn { return LoadRow<decltype(f)::kPsm>; });
    uint32_t vals[64];
    while (left_ > 0 && p < end) {
        // As many pixels as fit (at least one: its cut-off bytes wait).
        const size_t room = (size_t(end - p) * 8 - (high_nibble_ ? 4 : 0)) / bits;
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>({w_ - cx_, 64, std::max<size_t>(room, 1)}));
        load(mem_, bp_, bw_, sx_ + cx_, sy_ + cy_, n, vals);
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t v = vals[k];
            if (bits == 4) {
                *p |= static_cast<uint8_t>(v << (high_nibble_ ? 4 : 0));
                high_nibble_ = !high_nibble_;
                if (!high_nibble_) ++p;
            } else {
                const uint32_t bytes = bits / 8;
                uint8_t b[4];
                std::memcpy(b, &v, 4);
                uint32_t i = 0;
                for (; i < bytes && p < end; ++i) *p++ = b[i];
                for (; i < bytes; ++i) pend_[npend_++] = b[i];
            }
        }
        Advance(n);
    }
    if (high_nibble_ && left_ == 0) ++p;
    size_t used = static_cast<size_t>(p - begin);
    return (used + 7) / 8;
}

void TransferUnit::CopyLocal() {
    const BitBltBuf& b = bitbltbuf_;
    if (!IsKnownPsm(b.spsm) || !IsKnownPsm(b.dpsm)) return;
    const Psm sp = static_cast<Psm>(b.spsm), dp = static_cast<Psm>(b.dpsm);
    const uint32_t w = trxreg_.rrw, h = trxreg_.rrh;
    // DIR bit 0 runs the rows from the bottom, bit 1 the columns from the
    // right, so that a copy within one buffer reads each pixel before it is
    // overwritten when the order is chosen for the overlap.
    const bool up = trxpos_.dir & 1, left = trxpos_.dir & 2;
    mem_.TouchRect(dp, b.dbp, b.dbw, trxpos_.dsax, trxpos_.dsay, trxpos_.dsax + w - 1, trxpos_.dsay + h - 1);
    for (uint32_t j = 0; j < h; ++j) {
        uint32_t row = up ? h - 1 - j : j;
        for (uint32_t i = 0; i < w; ++i) {
            uint32_t col = left ? w - 1 - i : i;
            uint32_t v =
                mem_.ReadPixel(sp, b.sbp, b.sbw, (trxpos_.ssax + col) & 2047, (trxpos_.ssay + row) & 2047);
            mem_.WritePixel(dp, b.dbp, b.dbw, (trxpos_.dsax + col) & 2047, (trxpos_.dsay + row) & 2047, v);
        }
    }
}

}  // namespace ps2::gs

namespace ps2::gs::testing {
void UseFastTransfers(bool on) { g_fast_transfers.store(on, std::memory_order_relaxed); }
void UseTransferVectors(TransferVectors v) { g_transfer_vectors.store(int(v), std::memory_order_relaxed); }
}  // namespace ps2::gs::testing
