// The read circuits: at each V-blank the picture the console puts out,
// from PMODE, SMODE2, DISPFB1/2, DISPLAY1/2 and BGCOLOR; and the picture's
// PNG file and hash.
#include <immintrin.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>

#include "gs/gs_state.h"
#include "gs/gs_threads.h"

namespace ps2::gs {
namespace {

std::atomic<bool> g_skip_unchanged{true};

struct Circuit {
    bool on = false;
    Psm psm = Psm::CT32;
    uint32_t fbp = 0, fbw = 0, dbx = 0, dby = 0;
    int dx = 0, dy = 0, magh = 1, magv = 1, w = 0, h = 0;  // w in VCK units, h in lines
};

Circuit Decode(uint64_t dispfb, uint64_t display, bool on) {
    Circuit c;
    c.on = on;
    const uint32_t psm = Get(dispfb::PSM, dispfb);
    c.psm = psm == uint32_t(Psm::CT24)    ? Psm::CT24
            : psm == uint32_t(Psm::CT16)  ? Psm::CT16
            : psm == uint32_t(Psm::CT16S) ? Psm::CT16S
                                          : Psm::CT32;
    c.fbp = BlockOfPage(Get(dispfb::FBP, dispfb));
    c.fbw = Get(dispfb::FBW, dispfb);
    c.dbx = Get(dispfb::DBX, dispfb);
    c.dby = Get(dispfb::DBY, dispfb);
    c.dx = int(Get(display::DX, display));
    c.dy = int(Get(display::DY, display));
    c.magh = int(Get(display::MAGH, display)) + 1;
    c.magv = int(Get(display::MAGV, display)) + 1;
    c.w = int(Get(display::DW, display)) + 1;
    c.h = int(Get(display::DH, display)) + 1;
    // Sizes of zero (DW and DH both 0, the reset value, as a program leaves
    // them when it switches a circuit on before setting its area) make an
    // area of one clock by one line: a dot no person sees. Such a circuit
    // shows nothing, and the picture is that of the other circuit.
    if (c.w == 1 && c.h == 1) c.on = false;
    return c;
}

// One row of a 32- or 24-bit buffer whose left edge lies on a block, read
// a block row (eight pixels) at a time: they lie in four word pairs of one
// block column (0 1, 4 5, 8 9, 12 13 from the row's first word), the blocks
// of a page row in the page's block order.
struct BlockRow32 {
    const uint32_t* words;
    uint32_t dbx, in, page_row;
    const uint8_t* blocks;
    __m128i keep, set;  // 24-bit: the colour kept, the alpha set to full

    BlockRow32(const LocalMemory& m, const Circuit& c, uint32_t y)
        : words(m.Words()),
          dbx(c.dbx),
          in(layout::kInBlock32[y & 7][0]),
          page_row(c.fbp + (y >> 5) * c.fbw * kBlocksPerPage),
          blocks(layout::kBlock32[(y >> 3) & 3]),
          keep(_mm_set1_epi32(c.psm == Psm::CT24 ? 0xFFFFFF : -1)),
          set(_mm_set1_epi32(c.psm == Psm::CT24 ? int32_t(0x80000000u) : 0)) {}
    static bool Fits(const Circuit& c) {
        return (c.psm == Psm::CT32 || c.psm == Psm::CT24) && (c.dbx & 7) == 0;
    }
    // The first word of pixels i to i + 7 of the row (i a multiple of 8).
    const uint32_t* At(uint32_t i) const {
        const uint32_t x = (dbx + i) & 2047;
        return words +
               addr::Wrap32((page_row + (x >> 6) * kBlocksPerPage + blocks[(x >> 3) & 7]) * kBlockWords) + in;
    }
    // The row's first word in the page of buffer column x (x a multiple of
    // 8, below 2048): At(i) is PageAt(x) + InPage(x) for x = (dbx + i) & 2047.
    // A page never straddles the end of memory, which holds a whole number
    // of them, so the wrap of the page's first word is the wrap of them all.
    const uint32_t* PageAt(uint32_t x) const {
        return words + addr::Wrap32((page_row + (x >> 6) * kBlocksPerPage) * kBlockWords) + in;
    }
    // Where in its page block b (0-7) of a page row starts.
    uint32_t InPage(uint32_t b) const { return blocks[b] * kBlockWords; }
    // Pixels i to i + 7 of the row (i a multiple of 8).
    void Load(uint32_t i, __m128i* lo, __m128i* hi) const { LoadFrom(At(i), lo, hi); }
    // The eight pixels whose first word is w.
    void LoadFrom(const uint32_t* w, __m128i* lo, __m128i* hi) const {
        *lo = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w)),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + 4)));
        *hi = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + 8)),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + 12)));
        *lo = _mm_or_si128(_mm_and_si128(*lo, keep), set);
        *hi = _mm_or_si128(_mm_and_si128(*hi, keep), set);
    }
};

// Reads row `line` of a circuit's buffer (n pixels from column 0) as RGBA,
// a block at a time: the block's first unit once, then the in-block table
// of the row. The blocks of row `next` are asked for meanwhile, so that the
// next call finds them cached. Without `fast`, one pixel at a time (the
// plain read the others are checked against).
void ReadRow(const LocalMemory& m, const Circuit& c, uint32_t line, uint32_t next, int n, bool fast,
             uint32_t* out) {
    WithFormat(c.psm, [&](auto f) {
        using F = decltype(f);
        const uint32_t y = (c.dby + line) & 2047, ny = (c.dby + next) & 2047;
        const auto* row = F::InBlock(y);
        const auto* bytes = reinterpret_cast<const uint8_t*>(m.Words());
        int i = 0;
        if constexpr (F::kIn32) {
            if (fast && BlockRow32::Fits(c)) {
                // The lines of the row read next are asked for a block row
                // at a time. Where it is the other row of this one's column
                // pair, whose lines these are, those of the row below it
                // (the lines read next when the rows are read one by one).
                const uint32_t ay = y >> 1 != ny >> 1 ? ny : (ny + 1) & 2047;
                const BlockRow32 r(m, c, y), ahead(m, c, ay);
                for (; i + 8 <= n; i += 8) {
                    __builtin_prefetch(ahead.At(uint32_t(i)));
                    __m128i lo, hi;
                    r.Load(uint32_t(i), &lo, &hi);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), lo);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), hi);
                }
            }
        }
        while (i < n) {
            const uint32_t x = (c.dbx + uint32_t(i)) & 2047, bx = x & (F::kBlockW - 1);
            const uint32_t base = F::Addr(c.fbp, c.fbw, x, y) - row[bx];
            const uint32_t nat = F::Addr(c.fbp, c.fbw, x, ny);
            __builtin_prefetch(bytes + (F::kIn16 ? nat * 2 : nat * 4));
            // 2048 is a whole number of blocks: a run never wraps.
            const int run = std::min(n - i, int(F::kBlockW - bx));
            if constexpr (F::kIn32) {
                // A whole row of a block: its words lie in pairs (0 1, 4 5, ...).
                if (fast && run == 8) {
                    for (int k = 0; k < 8; k += 2) std::memcpy(out + i + k, bytes + (base + row[k]) * 4, 8);
                    if constexpr (F::kBits == 24)
                        for (int k = 0; k < 8; ++k) out[i + k] = (out[i + k] & 0xFFFFFFu) | 0x80000000u;
                    i += 8;
                    continue;
                }
            }
            for (int e = i + run; i < e; ++i) {
                const uint32_t v = F::Load(m, base + row[(c.dbx + uint32_t(i)) & (F::kBlockW - 1)]);
                if constexpr (F::kIn16)
                    out[i] = ((v & 0x1F) << 3) | (((v >> 5) & 0x1F) << 11) | (((v >> 10) & 0x1F) << 19) |
                             ((v & 0x8000) ? 0x80000000u : 0);
                else if constexpr (F::kBits == 24)
                    out[i] = v | 0x80000000u;
                else
                    out[i] = v;
            }
        }
    });
}

// The low three bytes of n pixels as RGB, four pixels in three words at a time.
void PackRgb(const uint32_t* px, uint32_t n, uint8_t* out) {
    uint32_t x = 0;
    for (; x + 4 <= n; x += 4, out += 12) {
        const uint32_t p0 = px[x], p1 = px[x + 1], p2 = px[x + 2], p3 = px[x + 3];
        const uint64_t w01 =
            uint64_t((p0 & 0xFFFFFFu) | p1 << 24) | uint64_t(((p1 >> 8) & 0xFFFFu) | p2 << 16) << 32;
        const uint32_t w2 = ((p2 >> 16) & 0xFFu) | p3 << 8;
        std::memcpy(out, &w01, 8);
        std::memcpy(out + 8, &w2, 4);
    }
    for (; x < n; ++x, out += 3) {
        out[0] = uint8_t(px[x]);
        out[1] = uint8_t(px[x] >> 8);
        out[2] = uint8_t(px[x] >> 16);
    }
}

// (c * a + lo * (255 - a)) / 255 for each of the three colour bytes, all
// three at once: each byte gets a 16-bit lane of a 64-bit word, where the
// sum (at most 255 * 255) fits, and x / 255 is (x + 1 + (x >> 8)) >> 8,
// exact for every x up to 255 * 255.
uint32_t MixRgb(uint32_t c, uint32_t lo, uint32_t a) {
    constexpr uint64_t kLanes = 0x000000FF00FF00FFull;
    auto spread = [](uint32_t v) {
        return uint64_t(v & 0xFF) | uint64_t((v >> 8) & 0xFF) << 16 | uint64_t((v >> 16) & 0xFF) << 32;
    };
    uint64_t x = spread(c) * a + spread(lo) * (255 - a);
    x = ((x + 0x0000000100010001ull + ((x >> 8) & kLanes)) >> 8) & kLanes;
    return uint32_t(x & 0xFF) | uint32_t((x >> 16) & 0xFF) << 8 | uint32_t((x >> 32) & 0xFF) << 16;
}

// MixRgb over the first pixels of two rows, four at a time, each colour
// byte in a 16-bit lane; `alp` is the blend of every pixel, or -1 for each
// upper pixel's own alpha doubled (at most 255). The low three bytes of
// out[0, n) come out as MixRgb gives them (255 keeps the upper pixel, 0 the
// lower); the pixels not done (fewer than four) are left to the caller:
// returns how many were done.
uint32_t MixRow(const uint32_t* upper, const uint32_t* lower, uint32_t n, int alp, uint32_t* out) {
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255), one = _mm_set1_epi16(1);
    const __m128i fixed = _mm_set1_epi16(int16_t(alp));
    // Each pixel's alpha lane (3) copied into its four lanes, doubled and
    // capped at 255.
    auto alpha = [&](__m128i c) {
        if (alp >= 0) return fixed;
        __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, 0xFF), 0xFF);
        return _mm_min_epi16(_mm_slli_epi16(a, 1), full);
    };
    auto mix = [&](__m128i c, __m128i lo) {
        const __m128i a = alpha(c);
        __m128i x = _mm_add_epi16(_mm_mullo_epi16(c, a), _mm_mullo_epi16(lo, _mm_sub_epi16(full, a)));
        x = _mm_add_epi16(_mm_add_epi16(x, one), _mm_srli_epi16(x, 8));
        return _mm_srli_epi16(x, 8);
    };
    uint32_t x = 0;
    for (; x + 4 <= n; x += 4) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + x));
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + x));
        const __m128i a = mix(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(lo, zero));
        const __m128i b = mix(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(lo, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(a, b));
    }
    return x;
}

// PackRgb for eight pixels a step with AVX2: each half's four pixels
// shuffled into twelve bytes. Writes four bytes past the last pixel done
// (which the caller's line has room for); returns how many were done.
__attribute__((target("avx2"))) inline void StoreRgb8(__m256i v, uint8_t* out) {
    const __m256i rgb = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4,
                                         5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    v = _mm256_shuffle_epi8(v, rgb);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(v, 1));
}
__attribute__((target("avx2"))) uint32_t PackRgbAvx2(const uint32_t* px, uint32_t n, uint8_t* out) {
    uint32_t x = 0;
    for (; x + 8 <= n; x += 8)
        StoreRgb8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + x)), out + x * 3);
    return x;
}

// MixRow and PackRgb at once, eight pixels a step with AVX2: MixRow's
// blend (the same lanes and sums), its RGB bytes straight into `out`.
// Writes four bytes past the last pixel done; returns how many were done.
__attribute__((target("avx2"))) inline __m256i MixLanesAvx2(__m256i c, __m256i lo, int alp) {
    const __m256i full = _mm256_set1_epi16(255);
    __m256i a = _mm256_set1_epi16(int16_t(alp));
    if (alp < 0)
        a = _mm256_min_epi16(
            _mm256_slli_epi16(_mm256_shufflehi_epi16(_mm256_shufflelo_epi16(c, 0xFF), 0xFF), 1), full);
    __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(c, a), _mm256_mullo_epi16(lo, _mm256_sub_epi16(full, a)));
    x = _mm256_add_epi16(_mm256_add_epi16(x, _mm256_set1_epi16(1)), _mm256_srli_epi16(x, 8));
    return _mm256_srli_epi16(x, 8);
}
__attribute__((target("avx2"))) uint32_t MixRgbRowAvx2(const uint32_t* upper, const uint32_t* lower,
                                                       uint32_t n, int alp, uint8_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    uint32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + x));
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + x));
        const __m256i a = MixLanesAvx2(_mm256_unpacklo_epi8(c, zero), _mm256_unpacklo_epi8(lo, zero), alp);
        const __m256i b = MixLanesAvx2(_mm256_unpackhi_epi8(c, zero), _mm256_unpackhi_epi8(lo, zero), alp);
        StoreRgb8(_mm256_packus_epi16(a, b), out + x * 3);
    }
    return x;
}

// MixRgb for every byte of eight pixels, by the weights `a` (one a byte:
// the upper pixel's; the lower's is 255 - a). Each sum c * a + lo * (255 - a)
// is one multiply-add of a byte pair, the colours taken 128 down to signed
// bytes so that it stays within 128 * 255 either way and never saturates;
// 128 * 255 added back gives the sum itself (at most 255 * 255) in an
// unsigned 16-bit lane. x / 255 is then (x * 32897) >> 23, exact for every
// x up to 255 * 255. The alpha bytes come out as the same blend of the two
// alphas, which no picture shows.
[[gnu::target("avx2")]] inline __m256i BlendBytesAvx2(__m256i c, __m256i lo, __m256i a) {
    const __m256i flip = _mm256_set1_epi8(char(0x80)), ones = _mm256_set1_epi8(char(0xFF));
    const __m256i base = _mm256_set1_epi16(128 * 255), div = _mm256_set1_epi16(int16_t(32897));
    const __m256i na = _mm256_xor_si256(a, ones);
    const __m256i cs = _mm256_xor_si256(c, flip), ls = _mm256_xor_si256(lo, flip);
    __m256i xl = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, na), _mm256_unpacklo_epi8(cs, ls));
    __m256i xh = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, na), _mm256_unpackhi_epi8(cs, ls));
    xl = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(xl, base), div), 7);
    xh = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(xh, base), div), 7);
    return _mm256_packus_epi16(xl, xh);
}

// Each of eight pixels' alpha in its four bytes, doubled and capped at 255.
[[gnu::target("avx2")]] inline __m256i OwnAlphaAvx2(__m256i c) {
    const __m256i alpha = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 3, 3, 3, 3,
                                           7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    const __m256i a = _mm256_shuffle_epi8(c, alpha);
    return _mm256_adds_epu8(a, a);
}

// The RGB bytes of eight pixels (the low three bytes of each word) into
// `dest`, 24 bytes, where they differ from what it holds; true when they
// do. They are compared in one 32-byte read (`last`: the line ends with
// these 24 bytes, and nothing past them is read) and written as 16 bytes
// and 8, never past the 24: the next step's read, of the bytes after them,
// does not wait for these writes to reach the cache, as it does for a
// write it takes only a part of.
[[gnu::target("avx2")]] inline bool PutRgb8(__m256i v, uint8_t* dest, bool last) {
    const __m256i rgb = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4,
                                         5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    const __m256i line = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, rgb), join);
    const __m256i old = last ? _mm256_maskload_epi32(reinterpret_cast<const int*>(dest), line)
                             : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dest));
    if (_mm256_testc_si256(_mm256_cmpeq_epi8(bytes, old), line)) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dest + 16), _mm256_extracti128_si256(bytes, 1));
    return true;
}

// Rows y and y + 1 of a circuit's buffer (y + 1 below 2048), eight pixels
// of both, as the 64 bytes of a block column hold them: words 0 1, 4 5,
// 8 9, 12 13 row y's, the others row y + 1's. From an even y they are one
// column pair's, those at `first`; from an odd y (kOdd) they are the
// second row of the pair at `first` and the first row of the pair below,
// at `second`: each 16-byte lane takes its second quadword from the one
// and its first quadword from the other.
template <bool kOdd>
[[gnu::target("avx2")]] inline void LoadRowPair(const uint32_t* first, const uint32_t* second, __m256i* v0,
                                                __m256i* v1) {
    const auto* f = reinterpret_cast<const __m256i*>(first);
    const auto* s = reinterpret_cast<const __m256i*>(second);
    if constexpr (kOdd) {
        *v0 = _mm256_alignr_epi8(_mm256_loadu_si256(s), _mm256_loadu_si256(f), 8);
        *v1 = _mm256_alignr_epi8(_mm256_loadu_si256(s + 1), _mm256_loadu_si256(f + 1), 8);
    } else {
        *v0 = _mm256_loadu_si256(f);
        *v1 = _mm256_loadu_si256(f + 1);
    }
}

// Two lines at once, straight from the buffers: rows y and y + 1 of both
// circuits (each circuit's own y), n (a multiple of 8) pixels each. From
// an even y, `upper` and `lower` are row y of each circuit; from an odd y
// (kUpperOdd, kLowerOdd) they are row y - 1 and upper_below and
// lower_below row y + 1, the column pairs holding the rows (LoadRowPair).
// The blend takes each byte by itself, so the words are blended as they
// lie and sorted into the two lines only as their RGB bytes go into the
// picture's lines out0 and out1 (where they differ; returns whether any
// did). The column pairs read next are asked for meanwhile. The lower
// pixels' alpha is never used: only the upper's have a 24-bit buffer's
// alpha set to full. The blocks are walked a page at a time (a stretch
// ends where either circuit's columns enter another page); the rows read
// next are of the same circuits, with the same columns.
template <bool kOwnAlpha, bool kUpperOdd, bool kLowerOdd>
[[gnu::target("avx2")]] bool MixRgbColumnsAvx2(const BlockRow32 upper, const BlockRow32 upper_below,
                                               const BlockRow32 lower, const BlockRow32 lower_below,
                                               const BlockRow32 upper_next, const BlockRow32 lower_next,
                                               uint32_t n, int alp, uint8_t* out0, uint8_t* out1) {
    const __m256i keep = _mm256_broadcastsi128_si256(upper.keep);
    const __m256i set = _mm256_broadcastsi128_si256(upper.set);
    const __m256i fixed = _mm256_set1_epi8(char(alp));
    bool changed = false;
    for (uint32_t x = 0; x < n;) {
        const uint32_t ux = (upper.dbx + x) & 2047, lx = (lower.dbx + x) & 2047;
        const uint32_t end = x + std::min({n - x, 64 - (ux & 63), 64 - (lx & 63)});
        const uint32_t* const up = upper.PageAt(ux);
        const uint32_t* const lp = lower.PageAt(lx);
        const uint32_t* const up_below = kUpperOdd ? upper_below.PageAt(ux) : nullptr;
        const uint32_t* const lp_below = kLowerOdd ? lower_below.PageAt(lx) : nullptr;
        const uint32_t* const up_next = upper_next.PageAt(ux);
        const uint32_t* const lp_next = lower_next.PageAt(lx);
        for (uint32_t ub = (ux >> 3) & 7, lb = (lx >> 3) & 7; x < end; x += 8, ++ub, ++lb) {
            __builtin_prefetch(up_next + upper_next.InPage(ub));
            __builtin_prefetch(lp_next + lower_next.InPage(lb));
            __m256i c0, c1, l0, l1;
            LoadRowPair<kUpperOdd>(up + upper.InPage(ub), kUpperOdd ? up_below + upper_below.InPage(ub) : up,
                                   &c0, &c1);
            LoadRowPair<kLowerOdd>(lp + lower.InPage(lb), kLowerOdd ? lp_below + lower_below.InPage(lb) : lp,
                                   &l0, &l1);
            c0 = _mm256_or_si256(_mm256_and_si256(c0, keep), set);
            c1 = _mm256_or_si256(_mm256_and_si256(c1, keep), set);
            const __m256i m0 = BlendBytesAvx2(c0, l0, kOwnAlpha ? OwnAlphaAvx2(c0) : fixed);
            const __m256i m1 = BlendBytesAvx2(c1, l1, kOwnAlpha ? OwnAlphaAvx2(c1) : fixed);
            // m0's quadwords: pixels 0 1 of the first row, 0 1 of the second,
            // 2 3 of the first, 2 3 of the second; m1's the same for 4 to 7.
            const bool last = x + 8 == n;
            changed |=
                PutRgb8(_mm256_permute4x64_epi64(_mm256_unpacklo_epi64(m0, m1), 0xD8), out0 + x * 3, last);
            changed |=
                PutRgb8(_mm256_permute4x64_epi64(_mm256_unpackhi_epi64(m0, m1), 0xD8), out1 + x * 3, last);
        }
    }
    return changed;
}

// One row of the column pair whose first word is w: the pair's first row
// or (kSecond) its second, pixels 0 1, 4 5, 2 3, 6 7 in the quadwords.
template <bool kSecond>
[[gnu::target("avx2")]] inline __m256i RowOfPair(const uint32_t* w) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 8));
    return kSecond ? _mm256_unpackhi_epi64(v0, v1) : _mm256_unpacklo_epi64(v0, v1);
}

// One line straight from the buffers: row y of each circuit, n (a
// multiple of 8) pixels, into the picture's line `dest` where it differs
// (returns whether it did). `upper` and `lower` are the rows' column pairs
// (their even rows); the row is the pair's first or (kUpperOdd, kLowerOdd)
// second. The 64 bytes of a block column are read whole, and each
// circuit's row taken from them a quadword pair at a time, so that the
// eight pixels of both lie in the same lanes for the blend (as
// MixRgbColumnsAvx2 blends them). The buffers are seldom in the cache when
// they are read out, and the processor's own prefetching does not follow
// the blocks' order: the lines of the rows read next are asked for
// meanwhile, a row ahead. A row shares its lines with the other row of its
// column pair, so where that is the row read next, there is nothing to ask
// for. The picture's line put together next, `dest_next`, is asked for
// too: its bytes were last read a frame or a field ago. The blocks are
// walked a page at a time, as MixRgbColumnsAvx2 walks them (the rows read
// next are of the same circuits, with the same columns). Where both
// circuits show one buffer over the same columns, the lower a row down
// from an even row (kOnePair: `lower` is `upper`), the rows are the two of
// one column pair, read once for both.
template <bool kOwnAlpha, bool kUpperOdd, bool kLowerOdd, bool kOnePair = false>
[[gnu::target("avx2")]] bool MixRgbBuffersAvx2(const BlockRow32 upper, const BlockRow32 lower,
                                               const BlockRow32* upper_next, const BlockRow32* lower_next,
                                               uint32_t n, int alp, uint8_t* dest, const uint8_t* dest_next) {
    const __m256i keep = _mm256_broadcastsi128_si256(upper.keep);
    const __m256i set = _mm256_broadcastsi128_si256(upper.set);
    const __m256i fixed = _mm256_set1_epi8(char(alp));
    bool changed = false;
    for (uint32_t x = 0; x < n;) {
        const uint32_t ux = (upper.dbx + x) & 2047, lx = (lower.dbx + x) & 2047;
        const uint32_t end = x + std::min({n - x, 64 - (ux & 63), 64 - (lx & 63)});
        const uint32_t* const up = upper.PageAt(ux);
        const uint32_t* const lp = lower.PageAt(lx);
        const uint32_t* const up_next = upper_next ? upper_next->PageAt(ux) : nullptr;
        const uint32_t* const lp_next = lower_next ? lower_next->PageAt(lx) : nullptr;
        for (uint32_t ub = (ux >> 3) & 7, lb = (lx >> 3) & 7; x < end; x += 8, ++ub, ++lb) {
            if (up_next) __builtin_prefetch(up_next + upper_next->InPage(ub));
            if (lp_next) __builtin_prefetch(lp_next + lower_next->InPage(lb));
            __builtin_prefetch(dest_next + x * 3);
            __m256i c, lo;
            if constexpr (kOnePair) {
                static_assert(!kUpperOdd && kLowerOdd);
                const uint32_t* const w = up + upper.InPage(ub);
                const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
                const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 8));
                c = _mm256_unpacklo_epi64(v0, v1);
                lo = _mm256_unpackhi_epi64(v0, v1);
            } else {
                c = RowOfPair<kUpperOdd>(up + upper.InPage(ub));
                lo = RowOfPair<kLowerOdd>(lp + lower.InPage(lb));
            }
            c = _mm256_or_si256(_mm256_and_si256(c, keep), set);
            const __m256i m = BlendBytesAvx2(c, lo, kOwnAlpha ? OwnAlphaAvx2(c) : fixed);
            changed |= PutRgb8(_mm256_permute4x64_epi64(m, 0xD8), dest + x * 3, x + 8 == n);
        }
    }
    return changed;
}

// One circuit's row straight from its buffer: n (a multiple of 8) pixels
// into the picture's line `dest` where they differ (returns whether they
// did), as ReadRow reads them. `pair` is the row's column pair (its even
// row), the row the pair's first or (kOdd) second; its RGB bytes are taken
// as they lie, whatever the format puts in the fourth. The lines of row
// `ahead` are asked for meanwhile, a block row at a time, as ReadRow asks,
// and those of the picture's line put together next, `dest_next` (as
// MixRgbBuffersAvx2 asks for them).
template <bool kOdd>
[[gnu::target("avx2")]] bool PutRowAvx2(const BlockRow32 pair, const BlockRow32 ahead, uint32_t n,
                                        uint8_t* dest, const uint8_t* dest_next) {
    bool changed = false;
    for (uint32_t x = 0; x < n;) {
        const uint32_t bx = (pair.dbx + x) & 2047;
        const uint32_t end = x + std::min(n - x, 64 - (bx & 63));
        const uint32_t* const page = pair.PageAt(bx);
        const uint32_t* const next = ahead.PageAt(bx);
        for (uint32_t b = (bx >> 3) & 7; x < end; x += 8, ++b) {
            __builtin_prefetch(next + ahead.InPage(b));
            __builtin_prefetch(dest_next + x * 3);
            const __m256i v = RowOfPair<kOdd>(page + pair.InPage(b));
            changed |= PutRgb8(_mm256_permute4x64_epi64(v, 0xD8), dest + x * 3, x + 8 == n);
        }
    }
    return changed;
}

// blend(upper_odd, lower_odd) for the circuits' rows `rows`, each
// std::true_type where its row is odd (the second of its column pair).
template <class Blend>
bool ByRowParity(const uint32_t (&rows)[2], Blend&& blend) {
    using Even = std::false_type;
    using Odd = std::true_type;
    if (rows[0] & 1) return rows[1] & 1 ? blend(Odd{}, Odd{}) : blend(Odd{}, Even{});
    return rows[1] & 1 ? blend(Even{}, Odd{}) : blend(Even{}, Even{});
}

const bool g_avx2 = __builtin_cpu_supports("avx2");
std::atomic<bool> g_fast_readout{true};

}  // namespace

uint64_t Picture::Hash() const {
    // Four independent 64-bit lanes over the pixel bytes, 32 bytes a step,
    // then the tail byte by byte and the size; a final mix spreads the bits.
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    uint64_t lane[4] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull, 0x100000001b3ull,
                        0x2545F4914F6CDD1Dull};
    const uint8_t* p = rgb.data();
    size_t n = rgb.size();
    if (n >= 32) {
        // Each lane is one chain of steps x = (x ^ v) * kMul, x ^= x >> 31,
        // held as the product m of its last step: the next step's
        // m ^ (m >> 31) ^ v takes m ^ v and m >> 31 side by side. The four
        // chains stay in general registers, where a 64-bit product is one
        // multiply (vector registers take three, the chains twice as long).
        auto word = [&](int i) {
            uint64_t v;
            std::memcpy(&v, p + 8 * i, 8);
            return v;
        };
        uint64_t m0 = (lane[0] ^ word(0)) * kMul, m1 = (lane[1] ^ word(1)) * kMul;
        uint64_t m2 = (lane[2] ^ word(2)) * kMul, m3 = (lane[3] ^ word(3)) * kMul;
        auto step = [&](uint64_t& m, int i) {
            m = ((m ^ word(i)) ^ (m >> 31)) * kMul;
            asm("" : "+r"(m));
        };
        for (p += 32, n -= 32; n >= 32; p += 32, n -= 32) {
            step(m0, 0);
            step(m1, 1);
            step(m2, 2);
            step(m3, 3);
        }
        lane[0] = m0 ^ (m0 >> 31);
        lane[1] = m1 ^ (m1 >> 31);
        lane[2] = m2 ^ (m2 >> 31);
        lane[3] = m3 ^ (m3 >> 31);
    }
    uint64_t h = lane[0] ^ std::rotl(lane[1], 17) ^ std::rotl(lane[2], 31) ^ std::rotl(lane[3], 47);
    for (; n > 0; ++p, --n) h = (h ^ *p) * 0x100000001b3ull;
    h ^= (uint64_t(width) << 32 | height) * kMul;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

uint64_t Gs::PictureHash() {
    State& s = *s_;
    if (!s.pic_hash_ok) {
        s.pic_hash = s.pic.Hash();
        s.pic_hash_ok = true;
    }
    return s.pic_hash;
}

bool WritePng(const char* path, const Picture& pic) {
    if (pic.width == 0 || pic.height == 0 || pic.rgb.size() < size_t(pic.width) * pic.height * 3)
        return false;
    FILE* f = fopen(path, "wbe");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, pic.width, pic.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < pic.height; ++y)
        png_write_row(png, const_cast<png_bytep>(pic.rgb.data() + size_t(y) * pic.width * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return fclose(f) == 0;
}

// The picture: each enabled circuit's rectangle (DISPLAY offsets, sizes
// and magnifications) placed on a common grid of the finest horizontal
// unit; circuit 2 (or BGCOLOR, by SLBG) is the lower layer, circuit 1 is
// blended over it with ALP (MMOD 1) or its pixels' alpha (MMOD 0, 0x80 full):
//   out = (c1 * alpha + lower * (255 - alpha)) / 255.
// Interlaced (SMODE2 INT): a field puts out every other line of the picture,
// the lines of the other field stay from the previous V-blank. FFMD 0 reads
// every other buffer line (buffer line = picture line), FFMD 1 reads every
// buffer line (buffer line = field line).
//
// With `every_line` each line of the picture is read from the registers and
// buffers as they stand, whatever the field: the whole frame of a full-height
// buffer (FFMD 0), each line of a field buffer twice (FFMD 1), as a
// television shows them, without the other field's older lines. False when
// the picture is as it was.
bool Gs::Compose(Picture& p, int field, bool every_line) {
    State& s = *s_;
    const bool en1 = Get(pmode::EN1, s.pmode), en2 = Get(pmode::EN2, s.pmode);
    const Circuit c[2] = {Decode(s.dispfb[0], s.display[0], en1), Decode(s.dispfb[1], s.display[1], en2)};
    const bool inter = Get(smode2::INT, s.smode2), ffmd = Get(smode2::FFMD, s.smode2);
    // Grid: origin at the top-left of the enabled rectangles.
    int unit = 0, ox = 1 << 30, oy = 1 << 30, ex = 0, ey = 0, magv = 1;
    for (const Circuit& k : c) {
        if (!k.on) continue;
        unit = unit ? std::min(unit, k.magh) : k.magh;
        magv = k.magv;
        ox = std::min(ox, k.dx), oy = std::min(oy, k.dy);
        ex = std::max(ex, k.dx + k.w), ey = std::max(ey, k.dy + k.h);
    }
    uint32_t width = 640, height = inter ? 448 : 224;
    if (unit) {
        // At most 2048 x 2048: more than any video mode shows.
        width = uint32_t(std::clamp((ex - ox) / unit, 1, 2048));
        height = uint32_t(std::clamp((ey - oy) / magv, 1, 2048));
    }
    bool resized = false;
    if (p.width != width || p.height != height) {
        p.width = width, p.height = height;
        p.rgb.assign(size_t(width) * height * 3, 0);
        resized = true;
    }
    const uint8_t bg[3] = {uint8_t(Get(bgcolor::R, s.bgcolor)), uint8_t(Get(bgcolor::G, s.bgcolor)),
                           uint8_t(Get(bgcolor::B, s.bgcolor))};
    const bool slbg = Get(pmode::SLBG, s.pmode), mmod = Get(pmode::MMOD, s.pmode);
    const int alp = int(Get(pmode::ALP, s.pmode));
    // For each picture column the circuit's column it shows (-1: none),
    // the same on every line; `direct`: column x shows buffer column x
    // across the whole picture.
    thread_local std::vector<int> col[2];
    int x0[2] = {0, 0}, nw[2] = {0, 0};
    bool direct[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        col[i].assign(width, -1);
        const Circuit& k = c[i];
        if (!unit || !k.on) continue;
        x0[i] = (k.dx - ox) / unit;
        nw[i] = std::min(2048, k.w / k.magh);
        for (uint32_t x = uint32_t(std::max(x0[i], 0)); x < width; ++x) {
            const int cx = (int(x) * unit - (x0[i] * unit)) / k.magh;
            if (cx >= nw[i]) break;
            col[i][x] = cx;
        }
        direct[i] = true;
        for (uint32_t x = 0; x < width && direct[i]; ++x) direct[i] = col[i][x] == int(x);
    }
    // `col` is this thread's: the lines read on the drawing threads see it
    // through these.
    const int* const cols[2] = {col[0].data(), col[1].data()};
    const bool fast = g_fast_readout.load(std::memory_order_relaxed), avx2 = fast && g_avx2;
    // Which buffer line of each circuit picture line y shows, and the one
    // it shows next (interlaced: two picture lines on).
    struct Lines {
        bool have[2] = {false, false};
        uint32_t line[2] = {0, 0}, next[2] = {0, 0};
    };
    auto lines_of = [&](uint32_t y) {
        Lines r;
        for (int i = 0; i < 2; ++i) {
            const Circuit& k = c[i];
            if (!k.on) continue;
            const int ly = int(y) - (k.dy - oy) / magv;  // picture line inside the rectangle
            if (ly < 0 || ly >= k.h / k.magv) continue;
            r.line[i] = inter && ffmd ? uint32_t(ly) >> 1 : uint32_t(ly);
            const uint32_t step = inter ? 2 : 1;
            r.next[i] = inter && ffmd ? (uint32_t(ly) + step) >> 1 : r.line[i] + step;
            r.have[i] = true;
        }
        return r;
    };
    // The picture line read after line y.
    const uint32_t line_step = inter && !every_line ? 2 : 1;
    // Both circuits over the same columns, 32- or 24-bit, whole blocks:
    // the lines they both show are blended straight from their buffers.
    const bool from_buffers = unit && !s.output_off && !slbg && direct[0] && direct[1] && avx2 &&
                              width % 8 == 0 && BlockRow32::Fits(c[0]) && BlockRow32::Fits(c[1]);
    // Both circuits show one buffer from the same column.
    const bool one_buffer = c[0].fbp == c[1].fbp && c[0].fbw == c[1].fbw && c[0].dbx == c[1].dbx;
    // Circuit 2 alone over the picture's columns, 32- or 24-bit, whole
    // blocks: its lines go straight from its buffer.
    const bool lower_from_buffer =
        unit && !s.output_off && !slbg && direct[1] && avx2 && width % 8 == 0 && BlockRow32::Fits(c[1]);
    // Whether picture line y, showing `ls`, is blended from the buffers
    // together with the line read after it: that line shows the rows just
    // below these, whether they start a column pair or not (not past row
    // 2047: the buffers wrap there).
    auto two_lines = [&](uint32_t y, const Lines& ls) {
        if (!from_buffers || !ls.have[0] || !ls.have[1]) return false;
        const uint32_t rows[2] = {(c[0].dby + ls.line[0]) & 2047, (c[1].dby + ls.line[1]) & 2047};
        const uint32_t y2 = y + line_step;
        if (y2 >= height) return false;
        const Lines ls2 = lines_of(y2);
        return ls2.have[0] && ls2.have[1] && ((c[0].dby + ls2.line[0]) & 2047) == rows[0] + 1 &&
               ((c[1].dby + ls2.line[1]) & 2047) == rows[1] + 1;
    };
    // The read-out of picture lines [y_begin, y_end), which starts a step
    // of the whole picture's (not the second line of two blended at once);
    // true when a line changed.
    auto compose_lines = [&](uint32_t y_begin, uint32_t y_end) {
        // Buffer rows; a line's colours (low three bytes), then its RGB
        // bytes. A line is put together in line_buf, then copied into the
        // picture where it differs: a picture that stays as it was keeps
        // its hash. (Room for the vector packers' four bytes past its end.
        // The lines blended two at a time go straight into the picture,
        // where they differ.)
        thread_local std::vector<uint32_t> row[2];
        thread_local std::vector<uint32_t> colours;
        thread_local std::vector<uint8_t> line_buf;
        row[0].resize(2048);
        row[1].resize(2048);
        colours.resize(width);
        line_buf.resize(size_t(width) * 3 + 16);
        uint32_t* const px = colours.data();
        // The picture's line put together after line y (y itself at the end).
        auto line_after = [&](uint32_t y) {
            return &p.rgb[size_t(y + line_step < height ? y + line_step : y) * width * 3];
        };
        bool changed = false;
        for (uint32_t y = y_begin; y < y_end; ++y) {
            if (inter && !every_line && int(y & 1) != (field & 1)) continue;  // the other field's line stays
            uint8_t* const out = line_buf.data();
            // A line put together at `from` into picture line `at` where it differs.
            auto keep_line = [&](uint32_t at, const uint8_t* from) {
                uint8_t* const dest = &p.rgb[size_t(at) * width * 3];
                if (std::memcmp(dest, from, size_t(width) * 3) != 0) {
                    std::memcpy(dest, from, size_t(width) * 3);
                    changed = true;
                }
            };
            auto keep = [&] { keep_line(y, out); };
            // A line's colours into line_buf, then into the picture.
            auto put = [&](const uint32_t* from) {
                const uint32_t done = avx2 ? PackRgbAvx2(from, width, out) : 0;
                PackRgb(from + done, width - done, out + size_t(done) * 3);
                keep();
            };
            if (!unit || s.output_off) {
                std::fill(px, px + width, 0u);
                put(px);
                continue;
            }
            const Lines ls = lines_of(y);
            const bool* const have = ls.have;
            const uint32_t* const line = ls.line;
            const uint32_t* const next = ls.next;
            const bool lower_on = !slbg && have[1];
            if (from_buffers && have[0] && have[1]) {
                const uint32_t rows[2] = {(c[0].dby + line[0]) & 2047, (c[1].dby + line[1]) & 2047};
                const uint32_t rows_next[2] = {(c[0].dby + next[0]) & 2047, (c[1].dby + next[1]) & 2047};
                // Where the line read next shows the rows below these, the
                // two lines at once.
                if (two_lines(y, ls)) {
                    const uint32_t y2 = y + line_step;
                    const Lines ls2 = lines_of(y2);
                    // The column pairs read next: those of the rows after
                    // y2's, or (odd rows) of the row below them, the first
                    // of those rows lying in the pair read now.
                    auto ahead = [&](int i) {
                        const uint32_t r = c[i].dby + ls2.next[i];
                        return BlockRow32(*s.mem, c[i], (r + (r & 1)) & 2047);
                    };
                    const BlockRow32 upper_next = ahead(0), under_next = ahead(1);
                    uint8_t* const out1 = &p.rgb[size_t(y) * width * 3];
                    uint8_t* const out2 = &p.rgb[size_t(y2) * width * 3];
                    // Each circuit's rows from an even row or an odd one.
                    auto blend = [&](auto upper_odd, auto lower_odd) {
                        constexpr bool kUpperOdd = decltype(upper_odd)::value;
                        constexpr bool kLowerOdd = decltype(lower_odd)::value;
                        auto pair = [&](int i, bool odd) {
                            return std::pair{BlockRow32(*s.mem, c[i], odd ? rows[i] - 1 : rows[i]),
                                             BlockRow32(*s.mem, c[i], odd ? rows[i] + 1 : rows[i])};
                        };
                        const auto [up, up_below] = pair(0, kUpperOdd);
                        const auto [lo, lo_below] = pair(1, kLowerOdd);
                        if (mmod)
                            return MixRgbColumnsAvx2<false, kUpperOdd, kLowerOdd>(
                                up, up_below, lo, lo_below, upper_next, under_next, width, alp, out1, out2);
                        return MixRgbColumnsAvx2<true, kUpperOdd, kLowerOdd>(
                            up, up_below, lo, lo_below, upper_next, under_next, width, -1, out1, out2);
                    };
                    changed |= ByRowParity(rows, blend);
                    y = y2;
                    continue;
                }
                const BlockRow32 upper_next(*s.mem, c[0], rows_next[0]),
                    under_next(*s.mem, c[1], rows_next[1]);
                // The rows read next, where they lie in other lines than these.
                const BlockRow32* up_ahead = rows[0] >> 1 != rows_next[0] >> 1 ? &upper_next : nullptr;
                const BlockRow32* under_ahead = rows[1] >> 1 != rows_next[1] >> 1 ? &under_next : nullptr;
                // The rows' column pairs; each row its pair's first or second.
                const BlockRow32 upper_pair(*s.mem, c[0], rows[0] & ~1u),
                    under_pair(*s.mem, c[1], rows[1] & ~1u);
                uint8_t* const dest = &p.rgb[size_t(y) * width * 3];
                const uint8_t* const dest_next = line_after(y);
                // One buffer over itself a row down: both rows in one
                // column pair.
                if (one_buffer && !(rows[0] & 1) && rows[1] == rows[0] + 1) {
                    // The column pair read next: the upper's next row's, or
                    // where that is this pair, the lower's.
                    const BlockRow32* const ahead = up_ahead ? up_ahead : under_ahead;
                    if (mmod)
                        changed |= MixRgbBuffersAvx2<false, false, true, true>(
                            upper_pair, upper_pair, ahead, nullptr, width, alp, dest, dest_next);
                    else
                        changed |= MixRgbBuffersAvx2<true, false, true, true>(
                            upper_pair, upper_pair, ahead, nullptr, width, -1, dest, dest_next);
                    continue;
                }
                auto blend = [&](auto upper_odd, auto lower_odd) {
                    constexpr bool kUpperOdd = decltype(upper_odd)::value;
                    constexpr bool kLowerOdd = decltype(lower_odd)::value;
                    if (mmod)
                        return MixRgbBuffersAvx2<false, kUpperOdd, kLowerOdd>(
                            upper_pair, under_pair, up_ahead, under_ahead, width, alp, dest, dest_next);
                    return MixRgbBuffersAvx2<true, kUpperOdd, kLowerOdd>(
                        upper_pair, under_pair, up_ahead, under_ahead, width, -1, dest, dest_next);
                };
                changed |= ByRowParity(rows, blend);
                continue;
            }
            if (lower_from_buffer && !have[0] && have[1]) {
                const uint32_t row = (c[1].dby + line[1]) & 2047, row_next = (c[1].dby + next[1]) & 2047;
                // The lines read next, as ReadRow asks for them.
                const uint32_t ahead = row >> 1 != row_next >> 1 ? row_next : (row_next + 1) & 2047;
                const BlockRow32 pair(*s.mem, c[1], row & ~1u), lines_ahead(*s.mem, c[1], ahead);
                uint8_t* const dest = &p.rgb[size_t(y) * width * 3];
                const uint8_t* const dest_next = line_after(y);
                changed |= row & 1 ? PutRowAvx2<true>(pair, lines_ahead, width, dest, dest_next)
                                   : PutRowAvx2<false>(pair, lines_ahead, width, dest, dest_next);
                continue;
            }
            for (int i = 0; i < 2; ++i)
                if (have[i]) ReadRow(*s.mem, c[i], line[i], next[i], nw[i], fast, row[i].data());
            const int* col0 = cols[0];
            const int* col1 = cols[1];
            const uint32_t* row0 = row[0].data();
            const uint32_t* row1 = row[1].data();
            const uint32_t bgv = uint32_t(bg[0]) | uint32_t(bg[1]) << 8 | uint32_t(bg[2]) << 16;
            // The lower layer at column x.
            auto lower = [&](uint32_t x) { return lower_on && col1[x] >= 0 ? row1[col1[x]] : bgv; };
            if (!have[0]) {
                // Only the lower layer.
                if (lower_on && direct[1]) {
                    put(row1);
                } else {
                    for (uint32_t x = 0; x < width; ++x) px[x] = lower(x);
                    put(px);
                }
                continue;
            }
            uint32_t x = 0;
            if (direct[0] && lower_on && direct[1] && avx2) {
                // Both circuits over the same columns: blended and packed eight
                // pixels a step, the last few as below.
                x = MixRgbRowAvx2(row0, row1, width, mmod ? int(alp) : -1, out);
                const uint32_t from = x;
                for (; x < width; ++x)
                    px[x] =
                        MixRgb(row0[x], row1[x], mmod ? uint32_t(alp) : std::min(255u, (row0[x] >> 24) * 2));
                PackRgb(px + from, width - from, out + size_t(from) * 3);
                keep();
                continue;
            }
            if (fast && direct[0] && lower_on && direct[1])
                x = MixRow(row0, row1, width, mmod ? int(alp) : -1, px);
            for (; x < width; ++x) {
                uint32_t lo = lower_on && direct[1] ? row1[x] : lower(x);
                const int cx = direct[0] ? int(x) : col0[x];
                if (cx >= 0) {
                    const uint32_t v = row0[cx];
                    const uint32_t a = mmod ? uint32_t(alp) : std::min(255u, (v >> 24) * 2);
                    // (c * 255 + lo * 0) / 255 is c, (c * 0 + lo * 255) / 255 is lo.
                    if (a == 255) {
                        lo = v;
                    } else if (a != 0) {
                        lo = MixRgb(v, lo, a);
                    }
                }
                px[x] = lo;
            }
            put(px);
        }
        return changed;
    };
    // With drawing threads, the lines are dealt out to them (their queue
    // has been drawn): a run of whole steps each, read as one thread reads
    // them, each line into its own place in the picture.
    DrawThreads* const threads = s.threads && s.threads->Empty() ? s.threads.get() : nullptr;
    const int shares = threads ? threads->Threads() : 1;
    if (shares == 1) return compose_lines(0, height) || resized;
    uint32_t from[DrawThreads::kMaxThreads + 1];
    from[0] = 0;
    int k = 1;
    for (uint32_t y = 0; y < height && k < shares; ++y) {
        if (inter && !every_line && int(y & 1) != (field & 1)) continue;
        while (k < shares && y >= uint32_t(uint64_t(height) * uint32_t(k) / uint32_t(shares))) from[k++] = y;
        if (two_lines(y, lines_of(y))) y += line_step;
    }
    while (k <= shares) from[k++] = height;
    bool changed[DrawThreads::kMaxThreads] = {};
    threads->ForShares([&](int w) { changed[w] = compose_lines(from[w], from[w + 1]); });
    return std::find(changed, changed + shares, true) != changed + shares || resized;
}

// True when the picture of `field` would come out as it stands: the display
// registers as they were at the last read-outs, and no page the circuits
// show written since this field's lines were last read. Notes this
// read-out either way.
bool Gs::Unchanged(int field) {
    State& s = *s_;
    State::Shown& k = s.shown;
    const uint64_t regs[8] = {s.pmode,      s.smode2,     s.dispfb[0], s.dispfb[1],
                              s.display[0], s.display[1], s.bgcolor,   uint64_t(s.output_off)};
    const uint64_t closed = s.mem->NextEpoch();
    const bool inter = Get(smode2::INT, s.smode2);
    bool same = k.valid && std::memcmp(k.regs, regs, sizeof regs) == 0;
    if (!same) {
        std::memcpy(k.regs, regs, sizeof regs);
        k.regs_from = closed;
        k.valid = true;
    }
    // Interlaced, the lines of this field were last read at its own last
    // read-out, which must have had these registers too.
    const uint64_t since = inter ? k.field[field & 1] : k.last;
    if (same && inter && since < k.regs_from) same = false;
    if (same) {
        const bool en[2] = {bool(Get(pmode::EN1, s.pmode)), bool(Get(pmode::EN2, s.pmode))};
        for (int i = 0; i < 2 && same; ++i) {
            const Circuit c = Decode(s.dispfb[i], s.display[i], en[i]);
            if (!c.on) continue;
            const int cols = std::min(2048, c.w / c.magh), rows = c.h / c.magv;
            if (cols <= 0 || rows <= 0) continue;
            same = !s.mem->ChangedSince(c.psm, c.fbp, c.fbw, c.dbx, c.dby, c.dbx + uint32_t(cols) - 1,
                                        c.dby + uint32_t(rows) - 1, since);
        }
    }
    k.last = k.field[field & 1] = closed;
    return same;
}

const Picture& Gs::ReadOut(int field) {
    State& s = *s_;
    s.Sync();
    s.field = field;
    if (Unchanged(field) && g_skip_unchanged.load(std::memory_order_relaxed)) return s.pic;
    if (Compose(s.pic, field, false)) s.pic_hash_ok = false;
    return s.pic;
}

const Picture& Gs::ScreenPicture() {
    State& s = *s_;
    s.Sync();
    if (!Get(smode2::INT, s.smode2)) return s.pic;  // every line is read at each V-blank
    Compose(s.screen, s.field, true);
    return s.screen;
}

}  // namespace ps2::gs

namespace ps2::gs::testing {
void SkipUnchangedReadOuts(bool on) { g_skip_unchanged.store(on, std::memory_order_relaxed); }
void UseFastReadOut(bool on) { g_fast_readout.store(on, std::memory_order_relaxed); }
}  // namespace ps2::gs::testing
