// The rasterizer: points, lines, triangles and sprites, from vertices in
// 12.4 window coordinates to pixels in local memory.
//
// Coverage: a pixel (px, py) is covered when its sample point (px, py)
// (integer coordinates) lies inside the primitive, points on a top or left
// edge included, points on a bottom or right edge not. A sprite covers
// x0 <= px < x1, y0 <= py < y1.
//
// Each covered pixel then goes through the pipeline: scissor and scan mask,
// depth test, texture (ST/Q or UV, nearest or bilinear, mip levels, CLUT,
// TEXA), texture function, fog, alpha test, destination alpha test, alpha
// blending, dithering, colour clamp, FBA, frame mask, and the depth write.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <type_traits>

#include "base/align.h"
#include "gs/gs_state.h"
#include "gs/gs_threads.h"
#include "ps2/gs_testing.h"

namespace ps2::gs {
namespace {

// Off: every primitive through the general pixel path (equivalence tests).
std::atomic<bool> g_fast_spans{true};
inline bool FastSpansOn() { return g_fast_spans.load(std::memory_order_relaxed); }

// --- Texture --------------------------------------------------------------

// Floor to int; values out of any texture's range (and NaN) are pinned
// so that the conversion is defined.
inline int FloorInt(float f) {
    if (!(f > -1e6f)) return -1000000;
    if (!(f < 1e6f)) return 1000000;
    int i = int(f);
    return i - (f < float(i));
}

// Pixels a span function takes texture colours for at a time.
constexpr int kSpanChunk = 64;
// Rows of a sprite's tile whose texels the eight-pixel spans take at once
// (TexRows8, TexSpan8RowsAll), and the height of a narrow sprite's tiles.
constexpr int kTexRows = 32;
// Short rows of a triangle the rows span takes at once.
constexpr int kRowsBatch = 32;
// Words a decoded copy holds past its last texel, so that a span may load
// the sixteen words from any texel at once.
constexpr size_t kDecodedPad = 15;

struct Level {
    uint32_t tbp = 0, tbw = 0;
    int w = 1, h = 1;
};

struct TexSetup {
    Psm psm = Psm::CT32;
    bool indexed = false, t4 = false;
    bool tcc = false;
    uint32_t tfx = 0;
    int tw = 0, th = 0;  // log2 sizes of level 0
    Level lv[7];
    int mxl = 0;
    bool lcm = false;
    uint32_t mmag = 0, mmin = 0;
    int l = 0;
    float k = 0;
    uint32_t wms = 0, wmt = 0, minu = 0, maxu = 0, minv = 0, maxv = 0;
    int clamp_u[2] = {}, clamp_v[2] = {};
    uint32_t ta0 = 0, ta1 = 0;
    bool aem = false;
    bool clut32 = true;
    uint32_t csa = 0;
    const uint16_t* clut = nullptr;
    const uint32_t* clut_words = nullptr;  // the palette's entries as 32-bit colours
    bool need_lod = true;                  // the level or the filter depends on the LOD
    // Level 0 decoded (RGBA, as TexelAt gives each texel), rows of `dw`
    // texels, while a primitive draws from it; else null.
    const uint32_t* decoded = nullptr;
    uint32_t dw = 0;
};

inline uint32_t Expand16(const TexSetup& t, uint32_t c) {
    uint32_t r = (c & 0x1F) << 3, g = ((c >> 5) & 0x1F) << 3, b = ((c >> 10) & 0x1F) << 3;
    uint32_t a = (c & 0x8000) ? t.ta1 : (t.aem && (c & 0x7FFF) == 0) ? 0 : t.ta0;
    return r | g << 8 | b << 16 | a << 24;
}

inline uint32_t ClutColor(const TexSetup& t, uint32_t idx) {
    if (t.clut32) {
        uint32_t o = (t.t4 ? t.csa * 16 + idx : idx) & 255;
        return uint32_t(t.clut[o]) | uint32_t(t.clut[o + 256]) << 16;
    }
    uint32_t o = (t.t4 ? t.csa * 16 + idx : idx) & 511;
    return Expand16(t, t.clut[o]);
}

// Texel (x, y) of a level, already wrapped, as RGBA.
template <Psm P>
uint32_t TexelOf(const TexSetup& t, const LocalMemory& m, const Level& l, uint32_t x, uint32_t y) {
    switch (P) {
    case Psm::CT32:
    case Psm::Z32: return m.ReadWord(addr::Word32<layout::kBlock32>(l.tbp, l.tbw, x, y));
    case Psm::CT24:
    case Psm::Z24: {
        uint32_t c =
            m.ReadWord24(P == Psm::Z24 ? addr::Z32(l.tbp, l.tbw, x, y) : addr::CT32(l.tbp, l.tbw, x, y));
        uint32_t a = (t.aem && c == 0) ? 0 : t.ta0;
        return c | a << 24;
    }
    case Psm::CT16: return Expand16(t, m.ReadHalf(addr::CT16(l.tbp, l.tbw, x, y)));
    case Psm::CT16S: return Expand16(t, m.ReadHalf(addr::CT16S(l.tbp, l.tbw, x, y)));
    case Psm::Z16: return Expand16(t, m.ReadHalf(addr::Z16(l.tbp, l.tbw, x, y)));
    case Psm::Z16S: return Expand16(t, m.ReadHalf(addr::Z16S(l.tbp, l.tbw, x, y)));
    case Psm::T8: return ClutColor(t, m.ReadByte(addr::T8(l.tbp, l.tbw, x, y)));
    case Psm::T4: return ClutColor(t, m.ReadNibble(addr::T4(l.tbp, l.tbw, x, y)));
    case Psm::T8H: return ClutColor(t, m.ReadWord(addr::CT32(l.tbp, l.tbw, x, y)) >> 24);
    case Psm::T4HL: return ClutColor(t, (m.ReadWord(addr::CT32(l.tbp, l.tbw, x, y)) >> 24) & 15);
    case Psm::T4HH: return ClutColor(t, m.ReadWord(addr::CT32(l.tbp, l.tbw, x, y)) >> 28);
    }
    return 0;
}

// TexelOf in two steps: the texel's unit address (as TexelOf finds it),
// then its colour, so that a span can ask for its texels' lines first.
template <Psm TP>
inline uint32_t TexAddr(const Level& l, uint32_t x, uint32_t y) {
    switch (TP) {
    case Psm::Z24: return addr::Z32(l.tbp, l.tbw, x, y);
    case Psm::CT16: return addr::CT16(l.tbp, l.tbw, x, y);
    case Psm::CT16S: return addr::CT16S(l.tbp, l.tbw, x, y);
    case Psm::Z16: return addr::Z16(l.tbp, l.tbw, x, y);
    case Psm::Z16S: return addr::Z16S(l.tbp, l.tbw, x, y);
    case Psm::T8: return addr::T8(l.tbp, l.tbw, x, y);
    case Psm::T4: return addr::T4(l.tbp, l.tbw, x, y);
    default: return addr::CT32(l.tbp, l.tbw, x, y);  // the 32-bit formats, 8H, 4HL, 4HH
    }
}
template <Psm TP>
inline const void* TexLine(const LocalMemory& m, uint32_t a) {
    const auto* b = reinterpret_cast<const uint8_t*>(m.Words());
    if constexpr (Format<TP>::kIn16)
        return b + a * 2;
    else if constexpr (TP == Psm::T8)
        return b + a;
    else if constexpr (TP == Psm::T4)
        return b + a / 2;
    else
        return b + a * 4;
}
template <Psm TP>
inline uint32_t TexelAt(const TexSetup& t, const LocalMemory& m, uint32_t a) {
    switch (TP) {
    case Psm::CT32:
    case Psm::Z32: return m.ReadWord(a);
    case Psm::CT24:
    case Psm::Z24: {
        const uint32_t c = m.ReadWord24(a);
        return c | ((t.aem && c == 0) ? 0 : t.ta0) << 24;
    }
    case Psm::CT16:
    case Psm::CT16S:
    case Psm::Z16:
    case Psm::Z16S: return Expand16(t, m.ReadHalf(a));
    case Psm::T8: return ClutColor(t, m.ReadByte(a));
    case Psm::T4: return ClutColor(t, m.ReadNibble(a));
    case Psm::T8H: return ClutColor(t, m.ReadWord(a) >> 24);
    case Psm::T4HL: return ClutColor(t, (m.ReadWord(a) >> 24) & 15);
    case Psm::T4HH: return ClutColor(t, m.ReadWord(a) >> 28);
    }
    return 0;
}

inline int Wrap(int c, uint32_t mode, int size, uint32_t mn, uint32_t mx, int level) {
    switch (mode) {
    case 0: return c & (size - 1);
    case 1: return std::clamp(c, 0, size - 1);
    case 2: return std::min(std::max(c, int(mn >> level)), int(mx >> level));  // MIN above MAX: MAX
    default: return int((uint32_t(c) & (mn >> level)) | (mx >> level)) & 2047;
    }
}

template <Psm TP>
[[gnu::always_inline]] inline uint32_t Nearest(const TexSetup& t, const LocalMemory& m, int level, float u,
                                               float v) {
    const Level& l = t.lv[level];
    int x = Wrap(FloorInt(u), t.wms, l.w, t.minu, t.maxu, level);
    int y = Wrap(FloorInt(v), t.wmt, l.h, t.minv, t.maxv, level);
    return TexelOf<TP>(t, m, l, uint32_t(x), uint32_t(y));
}

// Bilinear filter: texel centres at half-texel coordinates, weights in
// sixteenths.
template <Psm TP>
inline uint32_t Bilinear(const TexSetup& t, const LocalMemory& m, int level, float u, float v) {
    const Level& l = t.lv[level];
    const int uf = FloorInt((u - 0.5f) * 16.f), vf = FloorInt((v - 0.5f) * 16.f);
    const int x0 = uf >> 4, y0 = vf >> 4, fu = uf & 15, fv = vf & 15;
    const int xa = Wrap(x0, t.wms, l.w, t.minu, t.maxu, level);
    const int xb = Wrap(x0 + 1, t.wms, l.w, t.minu, t.maxu, level);
    const int ya = Wrap(y0, t.wmt, l.h, t.minv, t.maxv, level);
    const int yb = Wrap(y0 + 1, t.wmt, l.h, t.minv, t.maxv, level);
    const uint32_t c00 = TexelOf<TP>(t, m, l, xa, ya), c10 = TexelOf<TP>(t, m, l, xb, ya);
    const uint32_t c01 = TexelOf<TP>(t, m, l, xa, yb), c11 = TexelOf<TP>(t, m, l, xb, yb);
    const int w00 = (16 - fu) * (16 - fv), w10 = fu * (16 - fv), w01 = (16 - fu) * fv, w11 = fu * fv;
    uint32_t out = 0;
    for (int sh = 0; sh < 32; sh += 8) {
        int c = (int((c00 >> sh) & 255) * w00 + int((c10 >> sh) & 255) * w10 + int((c01 >> sh) & 255) * w01 +
                 int((c11 >> sh) & 255) * w11) >>
                8;
        out |= uint32_t(c) << sh;
    }
    return out;
}

// Bilinear as above in two steps, for level 0: the span works out the
// addresses of the four texels, a[0..3] = (x0, y0), (x0+1, y0), (x0, y0+1),
// (x0+1, y0+1), from uf = FloorInt((u - 0.5) * 16) and vf the same of v.
// Then the filter of the four texels at a, fu and fv the low four bits of
// uf and vf, with the weighted sums in 16-bit lanes: the weights add up to
// 256, so no sum passes 255 * 256.
template <Psm TP, bool kDecoded = false>
[[gnu::always_inline]] inline uint32_t BilinearMix(const TexSetup& t, const LocalMemory& m, const uint32_t* a,
                                                   int fu, int fv) {
    auto at = [&](uint32_t i) { return kDecoded ? t.decoded[i] : TexelAt<TP>(t, m, i); };
    const uint32_t c00 = at(a[0]), c10 = at(a[1]);
    const uint32_t c01 = at(a[2]), c11 = at(a[3]);
    const short w00 = short((16 - fu) * (16 - fv)), w10 = short(fu * (16 - fv)), w01 = short((16 - fu) * fv),
                w11 = short(fu * fv);
    const __m128i zero = _mm_setzero_si128();
    const __m128i top =
        _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(int(c00)), _mm_cvtsi32_si128(int(c10))), zero);
    const __m128i bot =
        _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(int(c01)), _mm_cvtsi32_si128(int(c11))), zero);
    const __m128i wt = _mm_set_epi16(w10, w10, w10, w10, w00, w00, w00, w00);
    const __m128i wb = _mm_set_epi16(w11, w11, w11, w11, w01, w01, w01, w01);
    __m128i sum = _mm_add_epi16(_mm_mullo_epi16(top, wt), _mm_mullo_epi16(bot, wb));
    sum = _mm_srli_epi16(_mm_add_epi16(sum, _mm_srli_si128(sum, 8)), 8);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(sum, zero)));
}

inline uint32_t Lerp(uint32_t a, uint32_t b, int f /* 0..16 */) {
    uint32_t out = 0;
    for (int sh = 0; sh < 32; sh += 8) {
        int c = (int((a >> sh) & 255) * (16 - f) + int((b >> sh) & 255) * f) >> 4;
        out |= uint32_t(c) << sh;
    }
    return out;
}

// Texture colour at level-0 texel coordinates (u, v) for a pixel whose Q is q.
template <Psm TP>
inline uint32_t Sample(const TexSetup& t, const LocalMemory& m, float u, float v, float q) {
    if (!t.need_lod) return t.mmag & 1 ? Bilinear<TP>(t, m, 0, u, v) : Nearest<TP>(t, m, 0, u, v);
    float lod = t.k;
    if (!t.lcm) lod += std::log2(1.0f / std::fabs(q)) * float(1 << t.l);
    if (!(lod < 16.f)) lod = 16.f;  // Q of 0 (or NaN): the smallest level
    if (lod < -16.f) lod = -16.f;
    if (lod <= 0 || t.mmin < 2 || t.mxl == 0) {
        bool lin = lod <= 0 ? t.mmag & 1 : (t.mmin == 1 || t.mmin >= 4);
        return lin ? Bilinear<TP>(t, m, 0, u, v) : Nearest<TP>(t, m, 0, u, v);
    }
    const bool lin = t.mmin >= 4;
    auto at = [&](int level) {
        float s = 1.0f / float(1 << level);
        return lin ? Bilinear<TP>(t, m, level, u * s, v * s) : Nearest<TP>(t, m, level, u * s, v * s);
    };
    if (t.mmin == 2 || t.mmin == 4) {  // nearest level
        int level = std::min(int(lod + 0.5f), t.mxl);
        return at(level);
    }
    // Between two levels.
    int level = int(lod);
    if (level >= t.mxl) return at(t.mxl);
    int f = int((lod - float(level)) * 16.f);
    return Lerp(at(level), at(level + 1), f);
}

TexSetup MakeTex(const Gs::State& s, const Context& c) {
    TexSetup t;
    const uint64_t tex0 = c.tex0, tex1 = c.tex1;
    uint32_t code = Get(tex0::PSM, tex0);
    t.psm = IsKnownPsm(code) ? Psm(code) : Psm::CT32;
    t.indexed =
        t.psm == Psm::T8 || t.psm == Psm::T4 || t.psm == Psm::T8H || t.psm == Psm::T4HL || t.psm == Psm::T4HH;
    t.t4 = t.psm == Psm::T4 || t.psm == Psm::T4HL || t.psm == Psm::T4HH;
    t.tw = std::min<int>(Get(tex0::TW, tex0), 10);
    t.th = std::min<int>(Get(tex0::TH, tex0), 10);
    t.tcc = Get(tex0::TCC, tex0);
    t.tfx = Get(tex0::TFX, tex0);
    uint32_t cpsm = Get(tex0::CPSM, tex0);
    t.clut32 = cpsm == 0 || cpsm == 1;
    t.csa = Get(tex0::CSA, tex0);
    t.clut = s.clut;
    t.clut_words = s.clut_words;
    t.lv[0] = {Get(tex0::TBP0, tex0), Get(tex0::TBW, tex0), 1 << t.tw, 1 << t.th};
    const uint64_t mt[2] = {c.miptbp1, c.miptbp2};
    for (int i = 1; i < 7; ++i) {
        const uint64_t r = mt[(i - 1) / 3];
        const int k = (i - 1) % 3;
        t.lv[i] = {Get(miptbp::TBP[k], r), Get(miptbp::TBW[k], r), std::max(1, (1 << t.tw) >> i),
                   std::max(1, (1 << t.th) >> i)};
    }
    t.lcm = Get(tex1::LCM, tex1);
    t.mxl = std::min<int>(Get(tex1::MXL, tex1), 6);
    t.mmag = Get(tex1::MMAG, tex1);
    t.mmin = Get(tex1::MMIN, tex1);
    t.l = Get(tex1::L, tex1);
    t.k = float(int32_t(Get(tex1::K, tex1) << 20) >> 20) / 16.f;
    t.wms = Get(clamp::WMS, c.clamp);
    t.wmt = Get(clamp::WMT, c.clamp);
    t.minu = Get(clamp::MINU, c.clamp);
    t.maxu = Get(clamp::MAXU, c.clamp);
    t.minv = Get(clamp::MINV, c.clamp);
    t.maxv = Get(clamp::MAXV, c.clamp);
    // Level 0's pins of CLAMP (the texture) and REGION_CLAMP (MIN and MAX).
    t.clamp_u[0] = t.wms == 2 ? int(t.minu) : 0;
    t.clamp_u[1] = t.wms == 2 ? int(t.maxu) : (1 << t.tw) - 1;
    t.clamp_v[0] = t.wmt == 2 ? int(t.minv) : 0;
    t.clamp_v[1] = t.wmt == 2 ? int(t.maxv) : (1 << t.th) - 1;
    // Without mip levels, and with one filter for both sides, the LOD
    // changes nothing.
    t.need_lod = !((t.mxl == 0 || t.mmin < 2) && (t.mmag & 1) == uint32_t(t.mmin == 1 || t.mmin >= 4));
    const uint64_t texa = s.regs[reg::TEXA];
    t.ta0 = Get(texa::TA0, texa);
    t.aem = Get(texa::AEM, texa);
    t.ta1 = Get(texa::TA1, texa);
    return t;
}

// --- Pixel pipeline -------------------------------------------------------

// Interpolated attributes of a pixel.
struct Attr {
    float r, g, b, a, f, s, t, q;
    double z;
};
// The float attributes in order r, g, b, a, f, s, t, q.
inline void ToArray(const Attr& x, float* v) {
    v[0] = x.r, v[1] = x.g, v[2] = x.b, v[3] = x.a, v[4] = x.f, v[5] = x.s, v[6] = x.t, v[7] = x.q;
}
inline void FromArray(const float* v, Attr* x) {
    x->r = v[0], x->g = v[1], x->b = v[2], x->a = v[3], x->f = v[4], x->s = v[5], x->t = v[6], x->q = v[7];
}
inline Attr operator+(const Attr& x, const Attr& y) {
    return {x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a, x.f + y.f,
            x.s + y.s, x.t + y.t, x.q + y.q, x.z + y.z};
}
inline Attr operator*(const Attr& x, float k) {
    return {x.r * k, x.g * k, x.b * k, x.a * k, x.f * k, x.s * k, x.t * k, x.q * k, x.z * k};
}

// One row of a primitive: pixels x0..x1 (inclusive, inside the scissor) of
// row y, attributes starting at a.
struct SpanRow {
    int y, x0, x1;
    Attr a;
};

// How a decoded level with ST/Q (REPEAT or CLAMP on both axes) may be
// sampled in the lanes of a span, as its texture span samples it: nearest
// or bilinear; kNone where the span takes the texture span's colours.
enum class LaneTex : uint8_t { kNone, kNearest, kNearestClamp, kBilinear, kBilinearClamp };

struct Setup {
    Psm fpsm = Psm::CT32;
    uint32_t fbp = 0, fbw = 0, fbmsk = 0;
    Psm zpsm = Psm::Z32;
    uint32_t zbp = 0, zmax = 0xFFFFFFFF;
    bool zmsk = false, zte = false;
    uint32_t ztst = 1;
    bool ate = false, date = false, datm = false;
    uint32_t atst = 1, aref = 0, afail = 0;
    bool abe = false, pabe = false, colclamp = true, fba = false, dthe = false;
    uint32_t ba = 0, bb = 0, bc = 0, bd = 0, fix = 0;
    int8_t dimx[4][4] = {};
    bool tme = false, fst = false, fge = false, iip = false;
    uint32_t fogcol = 0;
    int sx0 = 0, sx1 = 0, sy0 = 0, sy1 = 0;
    uint32_t scanmsk = 0;
    TexSetup tex;
    float tscale_u = 1, tscale_v = 1;  // ST to texels
    // Texture colours of n pixels from attributes a stepping by d.
    void (*tex_span)(const Setup&, const LocalMemory&, const Attr&, const Attr&, int, uint32_t*) = nullptr;
    // Where there is one, tex_span's colours of the same n pixels in rows
    // of a sprite (d stepping S alone), row r's with T ts[r], into out + r *
    // stride; else null.
    void (*tex_rows)(const Setup&, const LocalMemory&, const Attr&, const Attr&, int n, const float* ts,
                     int rows, uint32_t* out, int stride) = nullptr;
    // Where there is one, tex_rows' rows of 16-bit texels from memory as the
    // texels' 16-bit values (false, with nothing written, where it cannot
    // give them all).
    bool (*tex_halves)(const Setup&, const LocalMemory&, const Attr&, const Attr&, int n, const float* ts,
                       int rows, uint32_t* out, int stride) = nullptr;
    // Whether tex_span and tex_rows from memory read a row drawn texel for
    // pixel at texel centres (UV a texel a pixel along it) as the texels of
    // its pixels alone: none of weight zero, none past its last pixel.
    bool texel_rows = false;
    // A level 0 that may be drawn from a decoded copy: the spans from
    // memory and from the copy, the decoder, and the copy's size (the
    // texels REPEAT and CLAMP can reach).
    bool decodable = false;
    void (*span_from_memory)(const Setup&, const LocalMemory&, const Attr&, const Attr&, int,
                             uint32_t*) = nullptr;
    void (*span_decoded)(const Setup&, const LocalMemory&, const Attr&, const Attr&, int,
                         uint32_t*) = nullptr;
    decltype(tex_rows) rows_from_memory = nullptr, rows_decoded = nullptr;
    // How the lanes may sample the copy as span_decoded does, and how they
    // do for the primitive at hand (kNone while tex_span reads memory).
    LaneTex lanes_decoded = LaneTex::kNone, lane_tex = LaneTex::kNone;
    void (*decode)(const TexSetup&, const LocalMemory&, uint32_t, uint32_t, uint32_t*) = nullptr;
    uint32_t dec_w = 0, dec_h = 0;
    // The one-pixel span, where an eight-pixel span hands a span back, and
    // the fewest pixels of a span the eight-pixel span draws itself.
    void (*scalar_fn)(const Setup&, LocalMemory&, int, int, int, Attr, const Attr&) = nullptr;
    int vector_min = 0;
    // Where there is one, the span drawing up to kRowsBatch of a triangle's
    // rows that are too short for the eight-pixel span at once, the attributes
    // of each stepping by d (rows_fn), for primitives drawn by vector_fn.
    void (*rows_fn)(const Setup&, LocalMemory&, const SpanRow* rows, int n, const Attr& d) = nullptr;
    // The eight-pixel span, and where there are ones, those drawing a
    // sprite's rows from y with the lanes set up once: n rows one by one
    // (column_fn) or n column pairs (pair_fn, y even), row y + i with T
    // ts[i].
    void (*vector_fn)(const Setup&, LocalMemory&, int, int, int, Attr, const Attr&) = nullptr;
    void (*column_fn)(const Setup&, LocalMemory&, int y, int x0, int x1, Attr, const Attr&, const float* ts,
                      int n) = nullptr;
    void (*pair_fn)(const Setup&, LocalMemory&, int y, int x0, int x1, Attr, const Attr&, const float* ts,
                    int n) = nullptr;
    // A set-up whose flat primitives are clears that may store whole blocks
    // straight (PlanFills): the bits of each frame and depth word a fill
    // keeps (all of them for a buffer not written), and the width of the
    // cells filled (the wider block of the buffers written; eight rows).
    bool fills = false;
    uint32_t fill_fkeep = ~0u, fill_zkeep = ~0u;
    int fill_w = 8;
    // Whether the fills store 32 bytes at a time (AVX2, with the
    // eight-pixel spans on).
    bool fill_wide = false;

    // Whether the depth buffer is read (a test other than ALWAYS; NEVER
    // draws nothing) and whether it is read or written: a depth test of
    // ALWAYS with ZMSK leaves it untouched.
    bool DepthTested() const { return zte && ztst != 1; }
    bool DepthUsed() const { return DepthTested() || !zmsk; }
};

// Texture colours of n pixels from attributes a stepping by d.
using TexSpanFn = void (*)(const Setup&, const LocalMemory&, const Attr&, const Attr&, int, uint32_t*);

// How the lanes of a set-up's spans sample its texture: as lane_tex says
// where they may, with tex_span the decoded level's span (not another's
// standing in for it).
inline LaneTex LaneTexOf(const Setup& st) {
    return st.tex.decoded && st.tex_span == st.span_decoded ? st.lane_tex : LaneTex::kNone;
}
// Texture colours of the same n pixels in several rows of a sprite.
using TexRowsFn = decltype(Setup::tex_rows);
using TexHalvesFn = decltype(Setup::tex_halves);

inline int Clamp255(float v) { return v > 0 ? (v < 255 ? int(v) : 255) : 0; }  // NaN: 0

// Frame pixel to RGBA (32 bits) and back.
template <Psm P>
inline uint32_t FrameToRgba(uint32_t v) {
    if constexpr (P == Psm::CT16 || P == Psm::CT16S || P == Psm::Z16 || P == Psm::Z16S)
        return ((v & 0x1F) << 3) | (((v >> 5) & 0x1F) << 11) | (((v >> 10) & 0x1F) << 19) |
               ((v & 0x8000) ? 0x80000000u : 0);
    else if constexpr (P == Psm::CT24 || P == Psm::Z24)
        return v | 0x80000000u;
    else
        return v;
}
template <Psm P>
inline uint32_t RgbaToFrame(uint32_t c) {
    if constexpr (P == Psm::CT16 || P == Psm::CT16S || P == Psm::Z16 || P == Psm::Z16S)
        return ((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10) | ((c >> 31) << 15);
    else if constexpr (P == Psm::CT24 || P == Psm::Z24)
        return c & 0xFFFFFF;
    else
        return c;
}

inline uint32_t ZAddr(Psm p, uint32_t bp, uint32_t bw, int x, int y) {
    switch (p) {
    case Psm::Z16: return addr::Z16(bp, bw, x, y);
    case Psm::Z16S: return addr::Z16S(bp, bw, x, y);
    default: return addr::Z32(bp, bw, x, y);
    }
}
inline uint32_t ZLoadAt(const LocalMemory& m, Psm p, uint32_t a) {
    switch (p) {
    case Psm::Z24: return m.ReadWord24(a);
    case Psm::Z16:
    case Psm::Z16S: return m.ReadHalf(a);
    default: return m.ReadWord(a);
    }
}
inline void ZStore(LocalMemory& m, Psm p, uint32_t a, uint32_t z) {
    switch (p) {
    case Psm::Z24: m.WriteWord24(a, z); break;
    case Psm::Z16:
    case Psm::Z16S: m.WriteHalf(a, z); break;
    default: m.WriteWord(a, z); break;
    }
}

inline bool AlphaPass(uint32_t atst, uint32_t a, uint32_t ref) {
    switch (atst) {
    case 0: return false;
    case 1: return true;
    case 2: return a < ref;
    case 3: return a <= ref;
    case 4: return a == ref;
    case 5: return a >= ref;
    case 6: return a > ref;
    default: return a != ref;
    }
}

// Features a pixel function is compiled for: the others are tested at run time.
constexpr unsigned kTme = 1, kAbe = 2, kZte = 4;

// One pixel.
// faddr and zaddr: the pixel's unit addresses in the frame and depth buffers.
template <Psm FP, unsigned kF>
inline void Pixel(const Setup& st, LocalMemory& m, int x, int y, const Attr& at, uint32_t t, uint32_t faddr,
                  uint32_t zaddr) {
    using F = Format<FP>;
    // Depth test.
    uint32_t z = 0;
    if ((kF & kZte) || !st.zmsk) {
        double zz = at.z < 0 ? 0 : at.z;
        z = zz >= double(st.zmax) ? st.zmax : uint32_t(zz);
    }
    if constexpr (kF & kZte) {
        const uint32_t zd = ZLoadAt(m, st.zpsm, zaddr);
        bool pass = st.ztst == 1 || (st.ztst == 2 && z >= zd) || (st.ztst == 3 && z > zd);
        if (!pass) return;
    }

    int r = Clamp255(at.r), g = Clamp255(at.g), b = Clamp255(at.b), a = Clamp255(at.a);
    if constexpr (kF & kTme) {
        const int tr = t & 255, tg = (t >> 8) & 255, tb = (t >> 16) & 255, ta = t >> 24;
        switch (st.tex.tfx) {
        case 0:  // MODULATE
            r = std::min(tr * r >> 7, 255);
            g = std::min(tg * g >> 7, 255);
            b = std::min(tb * b >> 7, 255);
            a = st.tex.tcc ? std::min(ta * a >> 7, 255) : a;
            break;
        case 1:  // DECAL
            r = tr, g = tg, b = tb;
            a = st.tex.tcc ? ta : a;
            break;
        case 2:  // HIGHLIGHT
        case 3:  // HIGHLIGHT2
            r = std::min((tr * r >> 7) + a, 255);
            g = std::min((tg * g >> 7) + a, 255);
            b = std::min((tb * b >> 7) + a, 255);
            a = st.tex.tcc ? (st.tex.tfx == 2 ? std::min(ta + a, 255) : ta) : a;
            break;
        }
    }
    if (st.fge) {
        const int f = Clamp255(at.f);
        r = (f * r + (255 - f) * int(st.fogcol & 255)) >> 8;
        g = (f * g + (255 - f) * int((st.fogcol >> 8) & 255)) >> 8;
        b = (f * b + (255 - f) * int((st.fogcol >> 16) & 255)) >> 8;
    }

    bool write_fb = true, write_z = !st.zmsk, write_a = true;
    if (st.ate && !AlphaPass(st.atst, uint32_t(a), st.aref)) {
        switch (st.afail) {
        case 0: return;                             // KEEP
        case 1: write_z = false; break;             // FB_ONLY
        case 2: write_fb = false; break;            // ZB_ONLY
        default: write_z = false, write_a = false;  // RGB_ONLY
        }
    }

    if (write_fb) {
        const uint32_t draw = F::Load(m, faddr);
        const uint32_t d = FrameToRgba<FP>(draw);
        if (st.date && bool(d >> 31) != st.datm) return;
        if ((kF & kAbe) && !(st.pabe && a < 0x80)) {
            // Rows: Cs, Cd, 0 (A, B, D selections 3 read as 0 too).
            const int cv[4][3] = {
                {r, g, b}, {int(d & 255), int((d >> 8) & 255), int((d >> 16) & 255)}, {0, 0, 0}, {0, 0, 0}};
            const int cc[4] = {a, int(d >> 24), int(st.fix), 0};
            const int c = cc[st.bc];
            r = (((cv[st.ba][0] - cv[st.bb][0]) * c) >> 7) + cv[st.bd][0];
            g = (((cv[st.ba][1] - cv[st.bb][1]) * c) >> 7) + cv[st.bd][1];
            b = (((cv[st.ba][2] - cv[st.bb][2]) * c) >> 7) + cv[st.bd][2];
        }
        if (st.dthe && F::kIn16) {
            const int dm = st.dimx[y & 3][x & 3];
            r += dm, g += dm, b += dm;
        }
        if (st.colclamp) {
            r = std::clamp(r, 0, 255), g = std::clamp(g, 0, 255), b = std::clamp(b, 0, 255);
        } else {
            r &= 255, g &= 255, b &= 255;
        }
        uint32_t fa = uint32_t(a) | (st.fba ? 0x80u : 0u);
        uint32_t c = uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | fa << 24;
        uint32_t mask = st.fbmsk | (write_a ? 0 : 0xFF000000u);
        uint32_t v = RgbaToFrame<FP>(c);
        if (mask) {
            const uint32_t fm = RgbaToFrame<FP>(mask);
            v = (v & ~fm) | (draw & fm);
        }
        F::Store(m, faddr, v);
    }
    if (write_z && !st.zmsk) ZStore(m, st.zpsm, zaddr, z);
}

// Texture coordinates of a pixel from its attributes: (u, v) in level-0
// texels, and Q for the level of detail.
inline void TexCoords(const Setup& st, const Attr& at, float* u, float* v, float* q) {
    if (st.fst) {
        *u = at.s * (1.f / 16.f);
        *v = at.t * (1.f / 16.f);
        *q = 1.f;
    } else {
        const float iq = at.q != 0 ? 1.f / at.q : 0.f;
        *u = at.s * iq * st.tscale_u;
        *v = at.t * iq * st.tscale_v;
        *q = at.q;
    }
}

template <Psm TP>
void TexSpan(const Setup& st, const LocalMemory& m, const Attr& a0, const Attr& d, int n, uint32_t* out) {
    float s = a0.s, t = a0.t, q = a0.q;
    for (int i = 0; i < n; ++i) {
        Attr a;
        a.s = s, a.t = t, a.q = q;
        float u, v, qq;
        TexCoords(st, a, &u, &v, &qq);
        out[i] = Sample<TP>(st.tex, m, u, v, qq);
        s += d.s, t += d.t, q += d.q;
    }
}

// Unit addresses of a texture level's texels (x, y), x and y below 1024,
// as a column part plus a row part plus, for the formats whose blocks are
// not split that way, the texel's place in its block:
//   (column[x] + row[y] (+ inblock[y % BH][x % BW])) wrapped is TexAddr.
// Every format's layout splits that way (testing::TexTablesSplitAddresses
// checks them all).
template <Psm TP>
struct TexTable {
    using F = Format<TP>;
    static constexpr bool kTwoParts = F::kIn32;  // in-block places split too
    // Units of local memory in the format's unit, less one.
    static constexpr uint32_t kMask = (F::kIn32        ? kMemWords
                                       : F::kIn16      ? 2 * kMemWords
                                       : TP == Psm::T8 ? kMemBytes
                                                       : 2 * kMemBytes) -
                                      1;
    uint32_t tbp = ~0u, tbw = 0;
    uint32_t column[1024], row[1024];
    uint32_t inblock[F::kBlockH][F::kBlockW];

    void Fill(const Level& l) {
        tbp = l.tbp, tbw = l.tbw;
        const uint32_t a00 = TexAddr<TP>(l, 0, 0);
        constexpr uint32_t bw = kTwoParts ? 1 : F::kBlockW, bh = kTwoParts ? 1 : F::kBlockH;
        for (uint32_t x = 0; x < 1024; ++x) column[x] = TexAddr<TP>(l, AlignDown(x, bw), 0) - a00;
        for (uint32_t y = 0; y < 1024; ++y) row[y] = TexAddr<TP>(l, 0, AlignDown(y, bh));
        for (uint32_t y = 0; y < F::kBlockH; ++y)
            for (uint32_t x = 0; x < F::kBlockW; ++x) inblock[y][x] = TexAddr<TP>(l, x, y) - a00;
    }
    uint32_t Addr(uint32_t x, uint32_t y) const {
        if constexpr (kTwoParts)
            return (column[x] + row[y]) & kMask;
        else
            return (column[x] + row[y] + inblock[y & (F::kBlockH - 1)][x & (F::kBlockW - 1)]) & kMask;
    }
};
// The table of a level (kept while the same level comes back).
template <Psm TP>
const TexTable<TP>* TableFor(const Level& l) {
    thread_local std::unique_ptr<TexTable<TP>> tt;
    if (!tt) tt = std::make_unique<TexTable<TP>>();
    if (tt->tbp != l.tbp || tt->tbw != l.tbw) tt->Fill(l);
    return tt.get();
}

// How a span wraps its texture coordinates: REPEAT on both axes, CLAMP or
// REGION_CLAMP on both (the coordinate pinned to [lo, hi], hi where lo is
// above it), or anything else.
enum class WrapKind { kRepeat, kClamp, kAny };

// FloorInt of four lanes, without branches: the same pins (NaN and below to
// -1e6, above to 1e6), then the floor of values that fit an int.
inline __m128i FloorPinned4(__m128 f) {
    const __m128 v = _mm_min_ps(_mm_max_ps(f, _mm_set1_ps(-1e6f)), _mm_set1_ps(1e6f));
    const __m128i i = _mm_cvttps_epi32(v);
    return _mm_add_epi32(i, _mm_castps_si128(_mm_cmplt_ps(v, _mm_cvtepi32_ps(i))));
}

// TexSpan for textures read at level 0 with one filter whatever the LOD,
// wrapped as kWrap says. Coordinates four pixels at a time: lane k holds
// pixel i + k, and four additions of the step, one after the other, move
// it on to pixel i + k + 4 with the values the pixel-by-pixel sums give.
//
// kDecoded (with TP CT32): the texels come from the level's decoded copy,
// tx.decoded, texel (x, y) at y * tx.dw + x, whatever the format.
template <Psm TP, bool kLin, bool kFst, WrapKind kWrap, bool kDecoded = false>
void TexSpanFlat(const Setup& st, const LocalMemory& m, const Attr& a0, const Attr& d, int n, uint32_t* out) {
    const TexSetup& tx = st.tex;
    const Level& l = tx.lv[0];
    const int wm = l.w - 1, hm = l.h - 1;
    const int ulo = tx.clamp_u[0], uhi = tx.clamp_u[1], vlo = tx.clamp_v[0], vhi = tx.clamp_v[1];
    constexpr bool kWordTexel = TP == Psm::CT32 || TP == Psm::Z32;
    static_assert(!kDecoded || (TP == Psm::CT32 && kWrap != WrapKind::kAny));
    // The first four pixels' coordinates, each the sum of the one before and
    // the step, put straight into the lanes.
    auto ramp4 = [](float a, float step) {
        const float a1 = a + step, a2 = a1 + step, a3 = a2 + step;
        return _mm_setr_ps(a, a1, a2, a3);
    };
    __m128 s = ramp4(a0.s, d.s), t = ramp4(a0.t, d.t), q = ramp4(a0.q, d.q);
    const __m128 ds = _mm_set1_ps(d.s), dt = _mm_set1_ps(d.t), dq = _mm_set1_ps(d.q);
    const __m128 su = _mm_set1_ps(st.tscale_u), sv4 = _mm_set1_ps(st.tscale_v);
    // Every wrapped coordinate of REPEAT and CLAMP is below 1024.
    const TexTable<TP>* table = kWrap != WrapKind::kAny && !kDecoded ? TableFor<TP>(l) : nullptr;
    // Texel coordinate c of an axis wrapped: lo, hi the pins, mask size - 1.
    auto wrap = [](int c, int lo, int hi, int mask, uint32_t mode, int size, uint32_t mn, uint32_t mx) {
        if constexpr (kWrap == WrapKind::kRepeat)
            return c & mask;
        else if constexpr (kWrap == WrapKind::kClamp)
            return std::min(std::max(c, lo), hi);
        else
            return Wrap(c, mode, size, mn, mx, 0);
    };
    auto addr = [&](int x, int y) {
        if constexpr (kDecoded) return uint32_t(y) * tx.dw + uint32_t(x);
        return table ? table->Addr(uint32_t(x), uint32_t(y)) : TexAddr<TP>(l, uint32_t(x), uint32_t(y));
    };
    // The four lanes' texel coordinates: UV in sixteenths (FST), else S / Q
    // and T / Q by the level's size.
    auto place = [&](__m128* u, __m128* v) {
        if constexpr (kFst) {
            *u = _mm_mul_ps(s, _mm_set1_ps(1.f / 16.f));
            *v = _mm_mul_ps(t, _mm_set1_ps(1.f / 16.f));
        } else {
            // q != 0 ? 1 / q : 0 (NaN != 0).
            const __m128 iq = _mm_and_ps(_mm_div_ps(_mm_set1_ps(1.f), q), _mm_cmpneq_ps(q, _mm_setzero_ps()));
            *u = _mm_mul_ps(_mm_mul_ps(s, iq), su);
            *v = _mm_mul_ps(_mm_mul_ps(t, iq), sv4);
        }
    };
    // Bilinear: the four texels' addresses of each pixel.
    [[maybe_unused]] uint32_t quad[kLin ? kSpanChunk : 1][4];
    // Nearest texels of a decoded level: the lanes wrap their coordinates
    // and work out the texels' places side by side, the same integers wrap
    // and addr give a lane at a time (the product as uint32_t, modulo 2^32).
    if constexpr (!kLin && kDecoded) {
        const __m128i lo_u = _mm_set1_epi32(ulo), hi_u = _mm_set1_epi32(uhi);
        const __m128i lo_v = _mm_set1_epi32(vlo), hi_v = _mm_set1_epi32(vhi);
        const __m128i mask_u = _mm_set1_epi32(wm), mask_v = _mm_set1_epi32(hm);
        const __m128i dw = _mm_set1_epi32(int(tx.dw));
        auto wrap4 = [&](__m128i c, __m128i lo_c, __m128i hi_c, __m128i mask) {
            if constexpr (kWrap == WrapKind::kRepeat) return _mm_and_si128(c, mask);
            // std::min(std::max(c, lo), hi) in each lane.
            const __m128i below = _mm_cmplt_epi32(c, lo_c);
            c = _mm_or_si128(_mm_and_si128(below, lo_c), _mm_andnot_si128(below, c));
            const __m128i above = _mm_cmplt_epi32(hi_c, c);
            return _mm_or_si128(_mm_and_si128(above, hi_c), _mm_andnot_si128(above, c));
        };
        for (int i = 0; i < n; i += 4) {
            __m128 u, v;
            place(&u, &v);
            const __m128i x = wrap4(FloorPinned4(u), lo_u, hi_u, mask_u);
            const __m128i y = wrap4(FloorPinned4(v), lo_v, hi_v, mask_v);
            // y * dw in lanes 0 and 2, then 1 and 3, the low words of the products.
            const __m128i p02 = _mm_mul_epu32(y, dw), p13 = _mm_mul_epu32(_mm_srli_epi64(y, 32), dw);
            const __m128i prod = _mm_unpacklo_epi32(_mm_shuffle_epi32(p02, _MM_SHUFFLE(0, 0, 2, 0)),
                                                    _mm_shuffle_epi32(p13, _MM_SHUFFLE(0, 0, 2, 0)));
            alignas(16) uint32_t at[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_add_epi32(prod, x));
            if (n - i >= 4) {
                out[i] = tx.decoded[at[0]], out[i + 1] = tx.decoded[at[1]];
                out[i + 2] = tx.decoded[at[2]], out[i + 3] = tx.decoded[at[3]];
            } else {
                for (int k = 0; k < n - i; ++k) out[i + k] = tx.decoded[at[k]];
            }
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) s = _mm_add_ps(s, ds), t = _mm_add_ps(t, dt), q = _mm_add_ps(q, dq);
        }
        return;
    }
    for (int i = 0; i < n; i += 4) {
        __m128 u, v;
        place(&u, &v);
        if constexpr (kLin) {
            u = _mm_mul_ps(_mm_sub_ps(u, _mm_set1_ps(0.5f)), _mm_set1_ps(16.f));
            v = _mm_mul_ps(_mm_sub_ps(v, _mm_set1_ps(0.5f)), _mm_set1_ps(16.f));
        }
        alignas(16) int xs[4], ys[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(xs), FloorPinned4(u));
        _mm_store_si128(reinterpret_cast<__m128i*>(ys), FloorPinned4(v));
        const int lanes = std::min(4, n - i);
        for (int k = 0; k < lanes; ++k) {
            if constexpr (kLin) {
                uint32_t* a4 = quad[i + k];
                const int x0 = xs[k] >> 4, y0 = ys[k] >> 4;
                const int xa = wrap(x0, ulo, uhi, wm, tx.wms, l.w, tx.minu, tx.maxu);
                const int xb = wrap(x0 + 1, ulo, uhi, wm, tx.wms, l.w, tx.minu, tx.maxu);
                const int ya = wrap(y0, vlo, vhi, hm, tx.wmt, l.h, tx.minv, tx.maxv);
                const int yb = wrap(y0 + 1, vlo, vhi, hm, tx.wmt, l.h, tx.minv, tx.maxv);
                a4[0] = addr(xa, ya), a4[1] = addr(xb, ya);
                a4[2] = addr(xa, yb), a4[3] = addr(xb, yb);
                out[i + k] = uint32_t(xs[k] & 15) | uint32_t(ys[k] & 15) << 4;
                if constexpr (!kDecoded) {
                    __builtin_prefetch(TexLine<TP>(m, a4[0]));
                    __builtin_prefetch(TexLine<TP>(m, a4[2]));
                }
            } else {
                // The address now, the texel in the second pass below.
                const int x = wrap(xs[k], ulo, uhi, wm, tx.wms, l.w, tx.minu, tx.maxu);
                const int y = wrap(ys[k], vlo, vhi, hm, tx.wmt, l.h, tx.minv, tx.maxv);
                out[i + k] = addr(x, y);
                // 32-bit texels are words as they stand: read now.
                if constexpr (kDecoded)
                    out[i + k] = tx.decoded[out[i + k]];
                else if constexpr (kWordTexel)
                    out[i + k] = m.ReadWord(out[i + k]);
                else
                    __builtin_prefetch(TexLine<TP>(m, out[i + k]));
            }
        }
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) s = _mm_add_ps(s, ds), t = _mm_add_ps(t, dt), q = _mm_add_ps(q, dq);
    }
    if constexpr (kLin)
        for (int i = 0; i < n; ++i)
            out[i] = BilinearMix<TP, kDecoded>(tx, m, quad[i], int(out[i] & 15), int(out[i] >> 4));
    else if constexpr (!kWordTexel && !kDecoded)
        for (int i = 0; i < n; ++i) out[i] = TexelAt<TP>(tx, m, out[i]);
}

template <Psm P, bool kLin, bool kFst>
auto TexSpanFlatFor(WrapKind w) {
    return w == WrapKind::kRepeat  ? &TexSpanFlat<P, kLin, kFst, WrapKind::kRepeat>
           : w == WrapKind::kClamp ? &TexSpanFlat<P, kLin, kFst, WrapKind::kClamp>
                                   : &TexSpanFlat<P, kLin, kFst, WrapKind::kAny>;
}

// The span over a decoded level (REPEAT or CLAMP only).
template <bool kLin, bool kFst>
auto TexSpanDecodedFor(WrapKind w) {
    return w == WrapKind::kRepeat ? &TexSpanFlat<Psm::CT32, kLin, kFst, WrapKind::kRepeat, true>
                                  : &TexSpanFlat<Psm::CT32, kLin, kFst, WrapKind::kClamp, true>;
}

// Level 0's texels [0, w) x [0, h) as TexelAt gives them, row by row.
template <Psm TP>
void DecodeLevel0(const TexSetup& t, const LocalMemory& m, uint32_t w, uint32_t h, uint32_t* out) {
    const Level& l = t.lv[0];
    const TexTable<TP>* table = TableFor<TP>(l);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x, ++out)
            *out = TexelAt<TP>(t, m, table ? table->Addr(x, y) : TexAddr<TP>(l, x, y));
}

// Pixels x0..x1 (inclusive, inside the scissor) of row y, attributes
// starting at a and stepping by d; texture colours a chunk at a time.
template <Psm FP, unsigned kF>
void SpanT(const Setup& st, LocalMemory& m, int y, int x0, int x1, Attr a, const Attr& d) {
    using F = Format<FP>;
    uint32_t tex[kSpanChunk];
    const auto* frow = F::InBlock(uint32_t(y));
    const bool z16 = st.zpsm == Psm::Z16 || st.zpsm == Psm::Z16S;
    const uint32_t zbw = z16 ? 16 : 8;
    const uint8_t* zrow16 = layout::kInBlock16[y & 7];
    const uint8_t* zrow32 = layout::kInBlock32[y & 7];
    auto zrow = [&](uint32_t i) -> uint32_t { return z16 ? zrow16[i] : zrow32[i]; };
    uint32_t fbase = 0, zbase = 0;
    bool first = true;
    for (int x = x0; x <= x1;) {
        const int n = std::min(kSpanChunk, x1 - x + 1);
        if constexpr (kF & kTme) st.tex_span(st, m, a, d, n, tex);
        for (int i = 0; i < n; ++i, ++x) {
            // Addresses from the block's first unit and the in-block table,
            // worked out again where a block starts.
            const uint32_t fx = uint32_t(x) & (F::kBlockW - 1), zx = uint32_t(x) & (zbw - 1);
            if (fx == 0 || first) fbase = F::Addr(st.fbp, st.fbw, uint32_t(x), uint32_t(y)) - frow[fx];
            if (zx == 0 || first) zbase = ZAddr(st.zpsm, st.zbp, st.fbw, x, y) - zrow(zx);
            first = false;
            Pixel<FP, kF>(st, m, x, y, a, (kF & kTme) ? tex[i] : 0, fbase + frow[fx], zbase + zrow(zx));
            a = a + d;
        }
    }
}

// Draws pixels x0..x1 (inclusive) of row y, attributes from a stepping by d.
using PixelFn = void (*)(const Setup&, LocalMemory&, int, int, int, Attr, const Attr&);
using RowsFn = decltype(Setup::rows_fn);
// Draws pixels x0..x1 of n rows (or column pairs) of a sprite from row y,
// row y + i with a's attributes but T ts[i].
using PairFn = void (*)(const Setup&, LocalMemory&, int, int, int, Attr, const Attr&, const float*, int);

// --- Specialised spans -----------------------------------------------------
//
// The common case (no alpha test, no destination alpha test) for 32, 24 and
// 16-bit frames, with the depth format and the texture, blend, depth test
// and depth write switches compiled in. Same arithmetic as Pixel, in the
// same order, so the same pixels.

constexpr unsigned kZw = 8;  // depth write (ZMSK off)
// No fog, frame mask, PABE or dithering, COLCLAMP on, MODULATE (when
// textured), (Cs - Cd) * As + Cd (when blending).
constexpr unsigned kLeanPath = 16;

enum class ZKind { k32, k24, k16 };

template <ZKind ZK>
inline uint32_t ZLoadK(const LocalMemory& m, uint32_t a) {
    if constexpr (ZK == ZKind::k32)
        return m.ReadWord(a);
    else if constexpr (ZK == ZKind::k24)
        return m.ReadWord24(a);
    else
        return m.ReadHalf(a);
}
// The unit address of depth pixel (x, y): a 32- or 24-bit depth kind comes
// only from a ZBUF format other than Z16 and Z16S, which ZAddr places as Z32
// does, so those kinds go to Z32's addresses straight.
template <ZKind ZK>
inline uint32_t ZAddrK(const Setup& st, int x, int y) {
    if constexpr (ZK == ZKind::k16)
        return ZAddr(st.zpsm, st.zbp, st.fbw, x, y);
    else
        return addr::Z32(st.zbp, st.fbw, uint32_t(x), uint32_t(y));
}
template <ZKind ZK>
inline void ZStoreK(LocalMemory& m, uint32_t a, uint32_t z) {
    if constexpr (ZK == ZKind::k32)
        m.WriteWord(a, z);
    else if constexpr (ZK == ZKind::k24)
        m.WriteWord24(a, z);
    else
        m.WriteHalf(a, z);
}

// The four bytes of c in 32-bit lanes.
inline __m128i Bytes4(uint32_t c) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(c)), zero), zero);
}
// Lane mask of a blend selection: all ones where it picks `want`.
inline __m128i SelMask(uint32_t sel, uint32_t want) { return _mm_set1_epi32(sel == want ? -1 : 0); }
inline __m128i Pick4(__m128i cs, __m128i cd, __m128i ms, __m128i md) {
    return _mm_or_si128(_mm_and_si128(cs, ms), _mm_and_si128(cd, md));
}

static_assert(offsetof(Attr, q) == offsetof(Attr, r) + 7 * sizeof(float));

// Colours work in 32-bit lanes r, g, b (and a lane that is not used); alpha
// goes alongside as a scalar. Products of two channels fit 16 bits, so the
// 16-bit multiplies give them exactly.
template <Psm FP, ZKind ZK, unsigned kF>
void FastSpan(const Setup& st, LocalMemory& m, int y, int x0, int x1, Attr a, const Attr& d) {
    using F = Format<FP>;
    constexpr bool kZ = (kF & kZte) || (kF & kZw);
    constexpr uint32_t kZbw = ZK == ZKind::k16 ? 16 : 8;
    uint32_t tex[kSpanChunk];
    const auto* frow = F::InBlock(uint32_t(y));
    const uint8_t* zrow = ZK == ZKind::k16 ? layout::kInBlock16[y & 7] : layout::kInBlock32[y & 7];
    const uint32_t zmax = st.zmax, ztst = st.ztst;
    constexpr bool kLean = kF & kLeanPath;
    const uint32_t tfx = st.tex.tfx;
    const bool tcc = st.tex.tcc;
    const uint32_t bc = st.bc;
    const int fix = int(st.fix);
    const __m128i as = SelMask(st.ba, 0), ad = SelMask(st.ba, 1), bs = SelMask(st.bb, 0),
                  bd = SelMask(st.bb, 1), ds = SelMask(st.bd, 0), dd = SelMask(st.bd, 1);
    const bool pabe = st.pabe, fge = st.fge, colclamp = st.colclamp;
    const bool dither = st.dthe && F::kIn16;
    const __m128i fogc = Bytes4(st.fogcol);
    const __m128i k255 = _mm_set1_epi32(255);
    const uint32_t fba = st.fba ? 0x80u : 0u;
    const uint32_t fmask = st.fbmsk ? RgbaToFrame<FP>(st.fbmsk) : 0;
    const bool ate = st.ate;
    const uint32_t atst = st.atst, aref = st.aref, afail = st.afail;
    const uint32_t a_only = RgbaToFrame<FP>(0xFF000000u);  // the alpha bits of a frame pixel
    // The depth test as z + zbias > zd: ALWAYS, GEQUAL, GREATER.
    const uint64_t zbias = ztst == 1 ? 1ull << 32 : ztst == 2 ? 1 : 0;
    // (Cs - Cd) * As + Cd, the usual blend, without the selections.
    const bool usual = st.ba == 0 && st.bb == 1 && st.bc == 0 && st.bd == 1;
    __m128 c4 = _mm_loadu_ps(&a.r), f4 = _mm_loadu_ps(&a.f);
    const __m128 dc4 = _mm_loadu_ps(&d.r), df4 = _mm_loadu_ps(&d.f);
    const __m128 lo = _mm_setzero_ps(), hi = _mm_set1_ps(255.f);
    double za = a.z;
    const double dz = d.z;
    // Steps of zero (a sprite's colour and depth) leave the values as they
    // are (at most -0 turns into +0, which clamps and converts the same):
    // clamp and convert them once.
    const bool flat = _mm_movemask_ps(_mm_cmpeq_ps(dc4, lo)) == 15 && dz == 0 && (!fge || d.f == 0);
    auto clamp_colour = [&] { return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(c4, lo), hi)); };
    auto depth = [&] {
        const double zz = za < 0 ? 0 : za;
        return zz >= double(zmax) ? zmax : uint32_t(zz);
    };
    // Worked out only for flat spans: the others never read them.
    const __m128i flat_c = flat ? clamp_colour() : _mm_setzero_si128();
    [[maybe_unused]] const uint32_t flat_z = kZ && flat ? depth() : 0;
    const int flat_f = flat ? Clamp255(_mm_cvtss_f32(f4)) : 0;

    // ate_k, tcc_k and flat_k stand for ate, tcc and flat: the values
    // themselves, or constants of the same values where the loop below is
    // drawn for a case of its own.
    auto pixel = [&](int x, uint32_t faddr, uint32_t zaddr, uint32_t t, auto ate_k,
                     [[maybe_unused]] auto tcc_k, auto flat_k) {
        uint32_t z = 0;
        if constexpr (kZ) z = flat_k ? flat_z : depth();
        if constexpr (kF & kZte) {
            const uint32_t zd = ZLoadK<ZK>(m, zaddr);
            if (!(uint64_t(z) + zbias > zd)) return;
        }

        // Clamp255 of r, g, b, a: NaN and below 0 to 0, then truncation.
        __m128i c = flat_k ? flat_c : clamp_colour();
        int al = _mm_cvtsi128_si32(_mm_shuffle_epi32(c, 0xFF));
        if constexpr (kF & kTme) {
            const int ta = int(t >> 24);
            const __m128i t4 = Bytes4(t);
            if (!kLean && tfx == 1) {
                c = t4;
                al = tcc_k ? ta : al;
            } else {
                c = _mm_srli_epi32(_mm_mullo_epi16(t4, c), 7);
                if (kLean || tfx == 0) {
                    al = tcc_k ? std::min(ta * al >> 7, 255) : al;
                } else {
                    c = _mm_add_epi32(c, _mm_set1_epi32(al));
                    al = tcc_k ? (tfx == 2 ? std::min(ta + al, 255) : ta) : al;
                }
                c = _mm_min_epi16(c, k255);
            }
        }
        if (!kLean && fge) {
            const int f = flat_k ? flat_f : Clamp255(_mm_cvtss_f32(f4));
            c = _mm_srli_epi32(_mm_add_epi32(_mm_mullo_epi16(c, _mm_set1_epi32(f)),
                                             _mm_mullo_epi16(fogc, _mm_set1_epi32(255 - f))),
                               8);
        }

        // Alpha test: what a failing pixel still writes.
        bool write_z = true;
        uint32_t amask = 0;
        if (ate_k && !AlphaPass(atst, uint32_t(al), aref)) {
            switch (afail) {
            case 0: return;                  // KEEP
            case 1: write_z = false; break;  // FB_ONLY
            case 2:                          // ZB_ONLY
                if constexpr (kF & kZw) ZStoreK<ZK>(m, zaddr, z);
                return;
            default: write_z = false, amask = a_only;  // RGB_ONLY
            }
        }

        const uint32_t draw = F::Load(m, faddr);
        if constexpr (kF & kAbe) {
            if (kLean || !(pabe && al < 0x80)) {
                const uint32_t dc = FrameToRgba<FP>(draw);
                const __m128i cd = Bytes4(dc);
                // Channel differences fit the low half of each lane and the
                // factor (below 256) too: madd gives their products.
                if (kLean || usual) {
                    c = _mm_add_epi32(
                        _mm_srai_epi32(_mm_madd_epi16(_mm_sub_epi32(c, cd), _mm_set1_epi32(al)), 7), cd);
                } else {
                    const int k = bc == 0 ? al : bc == 1 ? int(dc >> 24) : bc == 2 ? fix : 0;
                    const __m128i diff = _mm_sub_epi32(Pick4(c, cd, as, ad), Pick4(c, cd, bs, bd));
                    c = _mm_add_epi32(_mm_srai_epi32(_mm_madd_epi16(diff, _mm_set1_epi32(k)), 7),
                                      Pick4(c, cd, ds, dd));
                }
            }
        }
        if (!kLean && dither) c = _mm_add_epi32(c, _mm_set1_epi32(st.dimx[y & 3][x & 3]));
        if (!kLean && !colclamp) c = _mm_and_si128(c, k255);
        c = _mm_packs_epi32(c, c);
        const uint32_t rgb = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(c, c))) & 0xFFFFFFu;
        const uint32_t v = RgbaToFrame<FP>(rgb | (uint32_t(al) | fba) << 24);
        const uint32_t keep = (kLean ? 0 : fmask) | amask;
        F::Store(m, faddr, (v & ~keep) | (draw & keep));
        if constexpr (kF & kZw)
            if (write_z) ZStoreK<ZK>(m, zaddr, z);
    };

    // A flat, untextured, unblended span that passes every test (a clear):
    // one frame value and one depth for all its pixels. A frame masked whole
    // keeps what it holds: the span writes depth alone.
    if constexpr (!(kF & kTme) && !(kF & kAbe)) {
        const bool frame_kept = fmask == RgbaToFrame<FP>(~0u);
        if (flat && ztst == 1 && !ate && (kLean || frame_kept || (!fge && !dither && fmask == 0))) {
            const __m128i p = _mm_packs_epi32(flat_c, flat_c);
            const uint32_t rgb = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(p, p))) & 0xFFFFFFu;
            const uint32_t al = uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(flat_c, 0xFF)));
            const uint32_t v = RgbaToFrame<FP>(rgb | (al | fba) << 24);
            for (int x = x0; x <= x1;) {
                const uint32_t fx = uint32_t(x) & (F::kBlockW - 1), zx = uint32_t(x) & (kZbw - 1);
                const uint32_t fbase = F::Addr(st.fbp, st.fbw, uint32_t(x), uint32_t(y)) - frow[fx];
                const int run = std::min({x1 - x + 1, int(F::kBlockW - fx), int(kZbw - zx)});
                if constexpr ((FP == Psm::CT32 || FP == Psm::Z32) && ZK != ZKind::k16) {
                    if (run == 8) {
                        // A whole row of a block: four pairs of neighbouring words.
                        const uint64_t vv = uint64_t(v) << 32 | v;
                        uint8_t* w = reinterpret_cast<uint8_t*>(m.Words());
                        if (!frame_kept)
                            for (int k = 0; k < 8; k += 2) std::memcpy(w + (fbase + frow[k]) * 4, &vv, 8);
                        if constexpr (kF & kZw) {
                            const uint32_t zbase = ZAddrK<ZK>(st, x, y) - zrow[0];
                            const uint64_t zz = uint64_t(flat_z) << 32 | flat_z;
                            for (int k = 0; k < 8; k += 2) {
                                uint8_t* at = w + (zbase + zrow[k]) * 4;
                                if constexpr (ZK == ZKind::k24) {
                                    uint64_t old;
                                    std::memcpy(&old, at, 8);
                                    const uint64_t keep = 0xFF000000FF000000ull;
                                    const uint64_t nz = (old & keep) | (zz & ~keep);
                                    std::memcpy(at, &nz, 8);
                                } else {
                                    std::memcpy(at, &zz, 8);
                                }
                            }
                        }
                        x += run;
                        continue;
                    }
                }
                if (!frame_kept)
                    for (int e = x + run, i = x; i < e; ++i)
                        F::Store(m, fbase + frow[uint32_t(i) & (F::kBlockW - 1)], v);
                if constexpr (kF & kZw) {
                    const uint32_t zbase = ZAddrK<ZK>(st, x, y) - zrow[zx];
                    for (int e = x + run, i = x; i < e; ++i)
                        ZStoreK<ZK>(m, zbase + zrow[uint32_t(i) & (kZbw - 1)], flat_z);
                }
                x += run;
            }
            return;
        }
    }

    auto draw = [&](auto ate_k, auto tcc_k, auto flat_k) {
        for (int x = x0; x <= x1;) {
            const int n = std::min(kSpanChunk, x1 - x + 1);
            if constexpr (kF & kTme) {
                _mm_storeu_ps(&a.f, f4);
                st.tex_span(st, m, a, d, n, tex);
            }
            // Runs inside one frame block and one depth block: their first
            // units once, then the in-block tables.
            for (int i = 0; i < n;) {
                const uint32_t fx = uint32_t(x) & (F::kBlockW - 1), zx = uint32_t(x) & (kZbw - 1);
                const uint32_t fbase = F::Addr(st.fbp, st.fbw, uint32_t(x), uint32_t(y)) - frow[fx];
                const uint32_t zbase = kZ ? ZAddrK<ZK>(st, x, y) - zrow[zx] : 0;
                const int run = std::min({n - i, int(F::kBlockW - fx), int(kZbw - zx)});
                for (int e = i + run; i < e;
                     ++i, ++x, c4 = _mm_add_ps(c4, dc4), f4 = _mm_add_ps(f4, df4), za += dz) {
                    pixel(x, fbase + frow[x & (F::kBlockW - 1)], zbase + zrow[x & (kZbw - 1)],
                          (kF & kTme) ? tex[i] : 0, ate_k, tcc_k, flat_k);
                }
            }
        }
    };
    // The lean spans' most drawn cases, TCC (where textured) and attributes
    // that step, without and with an alpha test, have loops of their own
    // with those switches compiled in.
    if constexpr (kLean) {
        if (!flat && (tcc || !(kF & kTme))) {
            if (!ate) return draw(std::false_type{}, std::true_type{}, std::false_type{});
            return draw(std::true_type{}, std::true_type{}, std::false_type{});
        }
    }
    draw(ate, tcc, flat);
}

template <Psm FP, ZKind ZK>
PixelFn FastWith(unsigned f) {
    switch (f) {
    case 0: return &FastSpan<FP, ZK, 0>;
    case 1: return &FastSpan<FP, ZK, 1>;
    case 2: return &FastSpan<FP, ZK, 2>;
    case 3: return &FastSpan<FP, ZK, 3>;
    case 4: return &FastSpan<FP, ZK, 4>;
    case 5: return &FastSpan<FP, ZK, 5>;
    case 6: return &FastSpan<FP, ZK, 6>;
    case 7: return &FastSpan<FP, ZK, 7>;
    case 8: return &FastSpan<FP, ZK, 8>;
    case 9: return &FastSpan<FP, ZK, 9>;
    case 10: return &FastSpan<FP, ZK, 10>;
    case 11: return &FastSpan<FP, ZK, 11>;
    case 12: return &FastSpan<FP, ZK, 12>;
    case 13: return &FastSpan<FP, ZK, 13>;
    case 14: return &FastSpan<FP, ZK, 14>;
    default: return &FastSpan<FP, ZK, 15>;
    }
}
template <Psm FP>
PixelFn FastWithZ(Psm zpsm, unsigned f) {
    switch (zpsm) {
    case Psm::Z24: return FastWith<FP, ZKind::k24>(f);
    case Psm::Z16:
    case Psm::Z16S: return FastWith<FP, ZKind::k16>(f);
    default: return FastWith<FP, ZKind::k32>(f);
    }
}

// PSMCT32 with any depth format, the usual cases, on the lean path.
template <ZKind Z>
PixelFn LeanWith(unsigned f) {
    constexpr Psm C = Psm::CT32;
    constexpr unsigned L = kLeanPath;
    switch (f) {
    case 0: return &FastSpan<C, Z, L | 0>;
    case 1: return &FastSpan<C, Z, L | 1>;
    case 2: return &FastSpan<C, Z, L | 2>;
    case 3: return &FastSpan<C, Z, L | 3>;
    case 4: return &FastSpan<C, Z, L | 4>;
    case 5: return &FastSpan<C, Z, L | 5>;
    case 6: return &FastSpan<C, Z, L | 6>;
    case 7: return &FastSpan<C, Z, L | 7>;
    case 8: return &FastSpan<C, Z, L | 8>;
    case 9: return &FastSpan<C, Z, L | 9>;
    case 10: return &FastSpan<C, Z, L | 10>;
    case 11: return &FastSpan<C, Z, L | 11>;
    case 12: return &FastSpan<C, Z, L | 12>;
    case 13: return &FastSpan<C, Z, L | 13>;
    case 14: return &FastSpan<C, Z, L | 14>;
    default: return &FastSpan<C, Z, L | 15>;
    }
}

// The specialised span for a primitive, or null where only the general
// path will do.
PixelFn FastFor(const Setup& st) {
    if (!FastSpansOn() || st.date) return nullptr;
    const unsigned f =
        (st.tme ? kTme : 0) | (st.abe ? kAbe : 0) | (st.DepthTested() ? kZte : 0) | (st.zmsk ? 0 : kZw);
    const bool lean = !st.fge && st.fbmsk == 0 && !st.pabe && st.colclamp && (!st.tme || st.tex.tfx == 0) &&
                      (!st.abe || (st.ba == 0 && st.bb == 1 && st.bc == 0 && st.bd == 1));
    if (lean && st.fpsm == Psm::CT32 && st.zpsm == Psm::Z32) return LeanWith<ZKind::k32>(f);
    if (lean && st.fpsm == Psm::CT32 && st.zpsm == Psm::Z24) return LeanWith<ZKind::k24>(f);
    if (lean && st.fpsm == Psm::CT32 && (st.zpsm == Psm::Z16 || st.zpsm == Psm::Z16S))
        return LeanWith<ZKind::k16>(f);
    switch (st.fpsm) {
    case Psm::CT32: return FastWithZ<Psm::CT32>(st.zpsm, f);
    case Psm::CT24: return FastWithZ<Psm::CT24>(st.zpsm, f);
    case Psm::CT16: return FastWithZ<Psm::CT16>(st.zpsm, f);
    case Psm::CT16S: return FastWithZ<Psm::CT16S>(st.zpsm, f);
    default: return nullptr;
    }
}

// --- Eight-pixel spans ------------------------------------------------------

[[maybe_unused]] constexpr unsigned kZuse = 4;  // a depth test or a depth write
// Spans of fewer pixels are drawn by the one-pixel spans, where there are.
constexpr int kVectorSpanMin = 24;
// Pixels of the rows of one colour and one depth the eight-pixel spans drew
// as such (testing::FlatRowPixelsDrawn): a count for the tests, added to
// without a locked instruction in the step's way, so exact only where one
// thread draws.
std::atomic<uint64_t> g_flat_row_pixels{0};
// Pixels of column pairs VSpanPairHalves copied texel half for frame half
// (testing::HalfCopyPixelsDrawn), counted as g_flat_row_pixels is.
std::atomic<uint64_t> g_half_copy_pixels{0};

typedef float V8f __attribute__((vector_size(32)));
typedef int32_t V8i __attribute__((vector_size(32)));
typedef uint32_t V8u __attribute__((vector_size(32)));
typedef double V8d __attribute__((vector_size(64)));
typedef double V4d __attribute__((vector_size(32)));
typedef int64_t V4l __attribute__((vector_size(32)));
typedef int32_t V4i __attribute__((vector_size(16)));
typedef uint32_t V4u __attribute__((vector_size(16)));
typedef int64_t V8l __attribute__((vector_size(64)));

// The spans' helpers take and give eight-lane vectors; they are always
// inlined, so the note on how such vectors pass between functions compiled
// for other instruction sets (given at the end of the file) does not apply.
// Where a texture span on vectors reads its texels: a decoded level, or
// 32-bit or 24-bit texels in memory.
enum class TexFrom { kDecoded, kWords, kWords24 };

#pragma GCC diagnostic ignored "-Wpsabi"
#ifndef PS2_GS_ONE_PIXEL_SPANS
namespace avx2 {
#define VSPAN_TARGET "avx2"
#include "gs/gs_vspan.inc"
#undef VSPAN_TARGET
}  // namespace avx2
#else
// A build for the readers of outside data (the fuzz trees) draws with the
// one-pixel spans alone: the eight-pixel ones take the longest of the whole
// GS to compile, and no reader needs them. None is ever chosen.
namespace avx2 {
constexpr std::nullptr_t TexSpan8For(auto&&...) { return nullptr; }
constexpr std::nullptr_t TexSpan8RowsFor(auto&&...) { return nullptr; }
constexpr std::nullptr_t TexSpan8RowsAllFor(auto&&...) { return nullptr; }
constexpr std::nullptr_t TexHalves8RowsAllFor(auto&&...) { return nullptr; }
constexpr std::nullptr_t TexRows8For(auto&&...) { return nullptr; }
constexpr std::nullptr_t VSpanFor(auto&&...) { return nullptr; }
constexpr std::nullptr_t VSpanPairFor(auto&&...) { return nullptr; }
constexpr std::nullptr_t VSpanColumnFor(auto&&...) { return nullptr; }
constexpr std::nullptr_t VRowsFor(auto&&...) { return nullptr; }
}  // namespace avx2
#endif

// Whether the eight-pixel spans may be used (testing::VectorSpans).
std::atomic<int> g_vector_spans{0};
const bool g_cpu_avx2 = __builtin_cpu_supports("avx2");
// Whether the eight-pixel spans draw: AVX2 is there and they are not turned
// off (testing::UseVectorSpans).
bool VectorSpansOn() {
    return g_cpu_avx2 && g_vector_spans.load(std::memory_order_relaxed) == int(testing::VectorSpans::kBest);
}
// Spans of every length to the eight-pixel spans (testing::VectorSpansForShortRuns).
std::atomic<bool> g_vector_short{false};
// Pixels given to the eight-pixel spans (testing::VectorPixelsDrawn).
std::atomic<uint64_t> g_vector_pixels{0};
// Pixels given to the lean eight-pixel spans (testing::LeanSpanPixelsDrawn).
std::atomic<uint64_t> g_lean_pixels{0};
// Whether a triangle's short rows may go to the rows span
// (testing::UseRowsSpans), and the pixels it has been given
// (testing::RowsSpanPixelsDrawn).
std::atomic<bool> g_vector_rows{true};
std::atomic<uint64_t> g_rows_pixels{0};
// Of those, the pixels of textured rows whose texels the lanes sampled
// (testing::RowsSpanLaneTexelPixels).
std::atomic<uint64_t> g_rows_lane_texels{0};

// The pages a set-up's texture may read texels from, ORed into `tex`.
void TexturePages(const Setup& st, uint64_t (&tex)[kPages / 64]) {
    if (!st.tme) return;
    const TexSetup& t = st.tex;
    const int levels = t.need_lod ? t.mxl : 0;
    for (int i = 0; i <= levels; ++i) {
        const Level& l = t.lv[i];
        // The texels a wrap mode can reach.
        auto reach = [i](uint32_t mode, int size, uint32_t mx) {
            return mode == 3 ? 2048u : mode == 2 ? std::max(uint32_t(size), (mx >> i) + 1) : uint32_t(size);
        };
        const uint32_t w = std::min(2048u, reach(t.wms, l.w, t.maxu)),
                       h = std::min(2048u, reach(t.wmt, l.h, t.maxv));
        LocalMemory::PagesOf(t.psm, l.tbp, l.tbw, 0, 0, w - 1, h - 1, tex);
    }
}

// Texels x0..x1, y0..y1 of a texture's level 0, as its wrap modes leave
// them.
struct TexelRect {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    bool operator==(const TexelRect&) const = default;
};

// The pages of a rectangle of a set-up's level 0, ORed into `tex`.
void TexelRectPages(const Setup& st, const TexelRect& r, uint64_t (&tex)[kPages / 64]) {
    const Level& l = st.tex.lv[0];
    LocalMemory::PagesOf(st.tex.psm, l.tbp, l.tbw, uint32_t(r.x0), uint32_t(r.y0), uint32_t(r.x1),
                         uint32_t(r.y1), tex);
}

// The bits of each 32-bit word a texture's texels come from, where they are
// a part of the word (8H, 4HL, 4HH); else all of them.
uint32_t TexelBits(Psm psm) {
    switch (psm) {
    case Psm::T8H: return 0xFF000000u;
    case Psm::T4HL: return 0x0F000000u;
    case Psm::T4HH: return 0xF0000000u;
    default: return 0xFFFFFFFFu;
    }
}

// Whether a set-up may draw eight pixels at a time inside the rectangle
// x0..x1, y0..y1 (the scissor's, or a primitive's within it): its frame and
// depth there in pages apart, and its texture apart from both but for a
// buffer that never changes the texture's bits (only read, or written around
// them), so that no pixel reads what another of the same step writes. A
// step's eight pixels share a block, so that the pages of the rectangle's
// pixels hold every word a step reads or writes. With `texels_anywhere`,
// the frame and depth apart alone: the texture may lie in the pages drawn
// into (OwnFrameSpan draws such a set-up). With `texels`, the texture's
// pages are those of that rectangle of its level 0 alone (the texels a
// primitive's pixels depend on, TexelsReached).
bool VectorSafeIn(const Setup& st, int rx0, int ry0, int rx1, int ry1, bool texels_anywhere = false,
                  const TexelRect* texels = nullptr) {
    uint64_t frame[kPages / 64] = {}, depth[kPages / 64] = {}, tex[kPages / 64] = {};
    const uint32_t x0 = uint32_t(rx0), y0 = uint32_t(ry0), x1 = uint32_t(rx1), y1 = uint32_t(ry1);
    LocalMemory::PagesOf(st.fpsm, st.fbp, st.fbw, x0, y0, x1, y1, frame);
    if (st.DepthUsed()) LocalMemory::PagesOf(st.zpsm, st.zbp, st.fbw, x0, y0, x1, y1, depth);
    uint64_t frame_changes_tex = ~0ull, depth_changes_tex = st.zmsk ? 0 : ~0ull;
    if (st.tme) {
        const uint32_t bits = TexelBits(st.tex.psm);
        // The bits a frame or depth write leaves: 24-bit formats the top
        // byte, a 32-bit frame those of its mask.
        const uint32_t frame_keeps = st.fpsm == Psm::CT24 ? 0xFF000000u : st.fpsm == Psm::CT32 ? st.fbmsk : 0;
        if ((frame_keeps & bits) == bits) frame_changes_tex = 0;
        if (st.zpsm == Psm::Z24 && (bits & 0xFFFFFFu) == 0) depth_changes_tex = 0;
    }
    if (texels)
        TexelRectPages(st, *texels, tex);
    else if (!texels_anywhere)
        TexturePages(st, tex);
    for (uint32_t i = 0; i < kPages / 64; ++i)
        if ((frame[i] & depth[i]) ||
            (((frame[i] & frame_changes_tex) | (depth[i] & depth_changes_tex)) & tex[i]))
            return false;
    return true;
}
bool VectorSafe(const Setup& st) { return VectorSafeIn(st, st.sx0, st.sy0, st.sx1, st.sy1); }

// The texture span on vectors standing in for TexSpanFlat (the level's
// decoded copy's when `decoded`), or null where there is none: it needs
// AVX2 and the eight-pixel spans left on. Nearest sampling stays on
// TexSpanFlat, which is faster at it than the lanes are, but for the
// decoded copy (sprites with UV: texels of a row in one load; triangles
// with STQ: their divisions eight lanes at a time, the texels gathered)
// and UV from 16-bit, 8H, 4HL and 4HH texels in memory (TexSpan8Rows: rows
// of texels copied texel for pixel in one load).
TexSpanFn VectorTexSpanFor(const Setup& st, bool decoded, TexRowsFn* rows, TexHalvesFn* halves = nullptr) {
    *rows = nullptr;
    if (halves) *halves = nullptr;
    const TexSetup& t = st.tex;
    const bool lin = t.mmag & 1;
    if (!VectorSpansOn() || !FastSpansOn() || t.need_lod || (!lin && !st.fst && !decoded)) return nullptr;
    const bool rep = t.wms == 0 && t.wmt == 0;
    const bool clamp = (t.wms == 1 || t.wms == 2) && (t.wmt == 1 || t.wmt == 2);
    if (!rep && !clamp) return nullptr;
    // STQ nearest: each row's texels from its own span (no rows span).
    if (!lin && !st.fst) return avx2::TexSpan8For(st, false, clamp, TexFrom::kDecoded);
    if (!decoded && !lin) {
        *rows = avx2::TexSpan8RowsAllFor(t.psm, clamp);
        if (halves) *halves = avx2::TexHalves8RowsAllFor(t.psm, clamp);
        return avx2::TexSpan8RowsFor(t.psm, clamp);
    }
    TexFrom from = TexFrom::kDecoded;
    if (!decoded) {
        // Bilinear from 32- or 24-bit texels in memory, by their tables.
        switch (t.psm) {
        case Psm::CT32:
        case Psm::Z32: from = TexFrom::kWords; break;
        case Psm::CT24:
        case Psm::Z24: from = TexFrom::kWords24; break;
        default: return nullptr;
        }
    }
    *rows = avx2::TexRows8For(st, lin, clamp, from);
    return avx2::TexSpan8For(st, lin, clamp, from);
}

// Whether a set-up is in the states the lean eight-pixel spans draw but for
// its frame mask: no fog, no destination alpha test, no dither into 16-bit
// frames, no PABE, and a blend, where on, of (Cs - Cd) * As + Cd. An alpha
// test may be on (an alpha-tested floor's texels).
bool LeanBarFrameMask(const Setup& st) {
    const bool dither = st.dthe && (st.fpsm == Psm::CT16 || st.fpsm == Psm::CT16S);
    const bool plain_blend = st.ba == 0 && st.bb == 1 && st.bc == 0 && st.bd == 1;
    return !st.fge && !st.date && !dither && !st.pabe && (!st.abe || plain_blend);
}
// LeanBarFrameMask with no frame mask either.
bool LeanState(const Setup& st) { return st.fbmsk == 0 && LeanBarFrameMask(st); }

// The eight-pixel span for a set-up whose one-pixel span is `scalar`, or
// null; *lean tells whether it is a lean one. It may draw only where
// VectorSafe allows: the caller checks.
PixelFn VectorFor(Setup& st, PixelFn scalar, bool* lean) {
    *lean = false;
    const bool on = VectorSpansOn();
    // A set-up with a destination alpha test has no one-pixel fast span; the
    // eight-pixel span never hands it back.
    if (!on || !FastSpansOn() || (!scalar && !st.date)) return nullptr;
    // Depth alone, untextured and unblended (a depth clear, whose frame is
    // masked whole): the one-pixel span writes a flat span's depth as a
    // clear's, where the eight-pixel span would work out the frame's pixels.
    if (!st.tme && !st.abe && st.fbmsk == ~0u && !st.date) return nullptr;
    st.scalar_fn = scalar;
    st.vector_min = g_vector_short.load(std::memory_order_relaxed) ? 0 : kVectorSpanMin;
    *lean = LeanState(st);
    // A 32-bit frame's column pairs, and its rows of triangles, carry a
    // frame mask on the lean step (a pass over the screen that keeps the
    // frame's alpha).
    const bool lean_masked = *lean || (st.fpsm == Psm::CT32 && LeanBarFrameMask(st));
    st.pair_fn = avx2::VSpanPairFor(st, lean_masked);
    st.column_fn = avx2::VSpanColumnFor(st, *lean);
    st.rows_fn = g_vector_rows.load(std::memory_order_relaxed) ? avx2::VRowsFor(st) : nullptr;
    return st.vector_fn = avx2::VSpanFor(st, lean_masked);
}

// The texels of a chunk's pixels, read ahead of them by OwnFrameSpan, and
// how many of them have been handed out.
struct ChunkTexels {
    uint32_t texels[kSpanChunk];
    int taken = 0;
};
thread_local ChunkTexels t_chunk;
// The texture span of OwnFrameSpan's copy of a set-up: the chunk's texels,
// in the order they are asked for (the spans ask for a row's pixels' texels
// from its first on).
void ChunkTexelSpan(const Setup&, const LocalMemory&, const Attr&, const Attr&, int n, uint32_t* out) {
    std::memcpy(out, t_chunk.texels + t_chunk.taken, size_t(n) * sizeof(uint32_t));
    t_chunk.taken += n;
}

// The eight-pixel span of a set-up whose texture may lie in the pages it
// draws into (a pass reading back the frame it blends over, a blur or a
// trail): a texel may be a pixel or a depth the same primitive wrote before,
// so each pixel must read its texels at the point the general path does.
// The spans draw a row a chunk at a time, the texels of a chunk's pixels
// read before any of them is written; the one-pixel and general spans'
// chunks start at x0 and every kSpanChunk pixels on, the eight-pixel span's
// at the step x0 lies in and every kSpanChunk pixels on. Inside a chunk the
// order of the writes does not matter: a pixel reads no word but its own
// frame's and depth's (frame and depth in pages apart, VectorSafeIn with
// texels_anywhere), and no texels. Where x0 starts a step, or the row ends
// inside the eight-pixel span's first chunk, the chunks are the same
// pixels, so each chunk's texels are read with the same words written
// before: the eight-pixel span draws the row as it is. Else each chunk of
// the one-pixel span's has its texels read first, then the eight-pixel span
// draws its pixels with those (a copy of the set-up whose texture span
// hands them out), from the chunk's first pixel's attributes summed pixel
// by pixel as the one-pixel span sums them. The rows go one by one, in the
// order the general path draws them (a sprite's rows never drawn together).
void OwnFrameSpan(const Setup& st, LocalMemory& m, int y, int x0, int x1, Attr a, const Attr& d) {
    if ((x0 & 7) == 0 || x1 < AlignDown(x0, 8) + kSpanChunk) return st.vector_fn(st, m, y, x0, x1, a, d);
    thread_local Setup from_chunk;
    from_chunk = st;
    from_chunk.tex_span = &ChunkTexelSpan, from_chunk.tex_rows = nullptr;
    for (int x = x0; x <= x1;) {
        const int n = std::min(kSpanChunk, x1 - x + 1);
        st.tex_span(st, m, a, d, n, t_chunk.texels);
        t_chunk.taken = 0;
        st.vector_fn(from_chunk, m, y, x, x + n - 1, a, d);
        for (int i = 0; i < n; ++i) a = a + d;
        x += n;
    }
}

// The span function of a frame format and feature set.
template <Psm P>
PixelFn PixelWith(unsigned f) {
    switch (f) {
    case 0: return &SpanT<P, 0>;
    case 1: return &SpanT<P, 1>;
    case 2: return &SpanT<P, 2>;
    case 3: return &SpanT<P, 3>;
    case 4: return &SpanT<P, 4>;
    case 5: return &SpanT<P, 5>;
    case 6: return &SpanT<P, 6>;
    default: return &SpanT<P, 7>;
    }
}
PixelFn PixelFor(Psm p, unsigned features) {
    return WithFormat(p, [features](auto f) { return PixelWith<decltype(f)::kPsm>(features); });
}

Attr VertexAttr(const Setup& st, const Vertex& v) {
    Attr a;
    a.r = v.r, a.g = v.g, a.b = v.b, a.a = v.a, a.f = v.f;
    if (st.fst) {
        a.s = float(v.u), a.t = float(v.v), a.q = 1.f;
    } else {
        a.s = v.s, a.t = v.t, a.q = v.q;
    }
    a.z = double(v.z);
    return a;
}

// Runs the pixels x0..x1 (inclusive) of row y, attributes starting at a and
// stepping by d.
[[gnu::always_inline]] inline void Span(const Setup& st, LocalMemory& m, PixelFn fn, int y, int x0, int x1,
                                        Attr a, const Attr& d, uint64_t* count) {
    if (x0 < st.sx0) {
        a = a + d * float(st.sx0 - x0);
        x0 = st.sx0;
    }
    x1 = std::min(x1, st.sx1);
    if (x0 > x1) return;
    *count += uint64_t(x1 - x0 + 1);
    // A span the eight-pixel span would hand to its one-pixel span (too
    // short to set up the lanes for, and not of whole steps) goes there
    // straight.
    if (st.scalar_fn && x1 - x0 + 1 < st.vector_min && ((x0 | (x1 + 1)) & 7) != 0) fn = st.scalar_fn;
    fn(st, m, y, x0, x1, a, d);
}

inline bool RowMasked(const Setup& st, int y) {
    return (st.scanmsk == 2 && !(y & 1)) || (st.scanmsk == 3 && (y & 1));
}

// --- Whole-block fills -------------------------------------------------------
//
// A clear gives every pixel one frame value and one depth, whatever its place
// and whatever its buffers held but for the bits a mask or a 24-bit format
// keeps: a block (64 words, one after the other in memory) wholly covered
// becomes its value in every word, stored without going through the pixels'
// addresses. The pixels of partly covered blocks are stored one at a time,
// with the same value.

// Whether a set-up's flat primitives are such clears: a 32, 24 or 16-bit
// frame, untextured and unblended, no fog, no test that reads its buffers or
// drops pixels (an alpha test of ALWAYS at most, a depth test of ALWAYS),
// no dither into a 16-bit frame and no scan mask.
void PlanFills(Setup& st) {
    const bool f16 = st.fpsm == Psm::CT16 || st.fpsm == Psm::CT16S;
    if (st.fpsm != Psm::CT32 && st.fpsm != Psm::CT24 && !f16) return;
    if (st.tme || st.abe || st.fge || (st.ate && st.atst != kAtstAlways) || st.date ||
        st.ztst != kZtstAlways || (st.dthe && f16) || RowMasked(st, 0) || RowMasked(st, 1))
        return;
    // The frame keeps the bits of its mask (in its own format's bits, each
    // half of a word for 16-bit pixels), and a 24-bit one its top byte.
    if (st.fpsm == Psm::CT32) {
        st.fill_fkeep = st.fbmsk;
    } else if (st.fpsm == Psm::CT24) {
        st.fill_fkeep = 0xFF000000u | RgbaToFrame<Psm::CT24>(st.fbmsk);
    } else {
        const uint32_t half = RgbaToFrame<Psm::CT16>(st.fbmsk);
        st.fill_fkeep = half | half << 16;
    }
    const bool z16 = st.zpsm == Psm::Z16 || st.zpsm == Psm::Z16S;
    st.fill_zkeep = st.zmsk ? ~0u : st.zpsm == Psm::Z24 ? 0xFF000000u : 0u;
    const bool frame = st.fill_fkeep != ~0u, depth = st.fill_zkeep != ~0u;
    st.fill_w = (frame && f16) || (depth && z16) ? 16 : 8;
    st.fills = frame || depth;
    st.fill_wide = VectorSpansOn();
}

// The words a clear's blocks take: the frame's value (two pixels in each
// word of a 16-bit frame) and the depth's, as Pixel works them out from the
// attributes `a`.
struct FillWords {
    uint32_t frame = 0, depth = 0;
};
FillWords FillWordsOf(const Setup& st, const Attr& a) {
    FillWords w;
    const uint32_t al = uint32_t(Clamp255(a.a)) | (st.fba ? 0x80u : 0u);
    const uint32_t c =
        uint32_t(Clamp255(a.r)) | uint32_t(Clamp255(a.g)) << 8 | uint32_t(Clamp255(a.b)) << 16 | al << 24;
    if (st.fpsm == Psm::CT32) {
        w.frame = c;
    } else if (st.fpsm == Psm::CT24) {
        w.frame = RgbaToFrame<Psm::CT24>(c);
    } else {
        const uint32_t half = RgbaToFrame<Psm::CT16>(c);
        w.frame = half | half << 16;
    }
    const double zz = a.z < 0 ? 0 : a.z;
    const uint32_t z = zz >= double(st.zmax) ? st.zmax : uint32_t(zz);
    w.depth = st.zpsm == Psm::Z16 || st.zpsm == Psm::Z16S ? z | z << 16 : z;
    return w;
}

// The first word of the block holding pixel (x, y) of a buffer.
inline uint32_t BlockWordOf(Psm p, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    uint32_t w = 0;
    switch (p) {
    case Psm::CT16: w = addr::CT16(bp, bw, x, y) / 2; break;
    case Psm::CT16S: w = addr::CT16S(bp, bw, x, y) / 2; break;
    case Psm::CT32:
    case Psm::CT24: w = addr::CT32(bp, bw, x, y); break;
    default:
        w = ZAddr(p, bp, bw, int(x), int(y));
        if (p == Psm::Z16 || p == Psm::Z16S) w /= 2;
        break;
    }
    return AlignDown(w, kBlockWords);
}

// Sets the 64 words of a block at w to v but for the bits of `keep`.
inline void FillBlock(uint32_t* w, uint32_t v, uint32_t keep) {
    auto* p = reinterpret_cast<__m128i*>(w);
    const __m128i vv = _mm_set1_epi32(int(v & ~keep));
    constexpr uint32_t kSteps = kBlockWords / 4;
    if (keep == 0) {
        for (uint32_t i = 0; i < kSteps; ++i) _mm_storeu_si128(p + i, vv);
        return;
    }
    const __m128i kk = _mm_set1_epi32(int(keep));
    for (uint32_t i = 0; i < kSteps; ++i)
        _mm_storeu_si128(p + i, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(p + i), kk), vv));
}

// The blocks of one buffer holding pixels x0..x1 - 1 of the eight rows from
// y, each set to v but for the bits of `keep` (FillBlock).
void FillBlocks(uint32_t* words, Psm p, uint32_t bp, uint32_t fbw, uint32_t x0, uint32_t x1, uint32_t y,
                uint32_t v, uint32_t keep) {
    const uint32_t bw = p == Psm::CT16 || p == Psm::CT16S || p == Psm::Z16 || p == Psm::Z16S ? 16 : 8;
    for (uint32_t x = x0; x < x1; x += bw) FillBlock(words + BlockWordOf(p, bp, fbw, x, y), v, keep);
}

// FillBlocks 32 bytes at a time, the blocks found along the row's BlockRow.
template <Psm P>
[[gnu::target("avx2")]] void FillBlocksAvx2Of(uint32_t* words, uint32_t bp, uint32_t fbw, uint32_t x0,
                                              uint32_t x1, uint32_t y, uint32_t v, uint32_t keep) {
    constexpr uint32_t bw = Format<P>::kBlockW;
    const BlockRow<P> row(bp, fbw, y);
    const __m256i vv = _mm256_set1_epi32(int(v & ~keep)), kk = _mm256_set1_epi32(int(keep));
    constexpr uint32_t kSteps = kBlockWords / 8;
    for (uint32_t x = x0; x < x1; x += bw) {
        auto* const b = reinterpret_cast<__m256i*>(words + row.Word(x));
        if (keep == 0) {
#pragma GCC unroll 8
            for (uint32_t i = 0; i < kSteps; ++i) _mm256_storeu_si256(b + i, vv);
        } else {
#pragma GCC unroll 8
            for (uint32_t i = 0; i < kSteps; ++i)
                _mm256_storeu_si256(b + i,
                                    _mm256_or_si256(_mm256_and_si256(_mm256_loadu_si256(b + i), kk), vv));
        }
    }
}
void FillBlocksAvx2(uint32_t* words, Psm p, uint32_t bp, uint32_t fbw, uint32_t x0, uint32_t x1, uint32_t y,
                    uint32_t v, uint32_t keep) {
    WithFormat(p, [&](auto f) { FillBlocksAvx2Of<decltype(f)::kPsm>(words, bp, fbw, x0, x1, y, v, keep); });
}

// Fills the cells of pixels x0..x1 - 1 of the eight rows from y (x0, x1 on
// the set-up's cell width, y on eight).
void FillCells(const Setup& st, LocalMemory& m, const FillWords& v, int x0, int x1, int y) {
    uint32_t* const words = m.Words();
    const auto fill = st.fill_wide ? FillBlocksAvx2 : FillBlocks;
    if (st.fill_fkeep != ~0u)
        fill(words, st.fpsm, st.fbp, st.fbw, uint32_t(x0), uint32_t(x1), uint32_t(y), v.frame, st.fill_fkeep);
    if (st.fill_zkeep != ~0u)
        fill(words, st.zpsm, st.zbp, st.fbw, uint32_t(x0), uint32_t(x1), uint32_t(y), v.depth, st.fill_zkeep);
}

// Pixels x0..x1 of row y of one buffer of a clear, each taking `value` but
// for the bits of `keep` (in16: 16-bit pixels, two to a word).
template <bool kIn16>
void FillRowOf(LocalMemory& m, Psm p, uint32_t bp, uint32_t fbw, uint32_t value, uint32_t keep, int y, int x0,
               int x1) {
    constexpr int kBw = kIn16 ? 16 : 8;
    const uint8_t* const in = kIn16 ? layout::kInBlock16[y & 7] : layout::kInBlock32[y & 7];
    uint32_t* const words = m.Words();
    const uint32_t put = value & ~keep;
    for (int x = x0; x <= x1;) {
        const uint32_t base = BlockWordOf(p, bp, fbw, uint32_t(x), uint32_t(y));
        for (const int end = std::min(x1, AlignDown(x, kBw) + kBw - 1); x <= end; ++x) {
            const uint32_t i = in[x & (kBw - 1)];
            if constexpr (kIn16) {
                const uint32_t h = base * 2 + i;
                m.WriteHalf(h, keep ? (m.ReadHalf(h) & keep) | put : put);
            } else {
                words[base + i] = keep ? (words[base + i] & keep) | put : put;
            }
        }
    }
}

// Pixels x0..x1 of row y of a clear, as Pixel draws them.
void FillRow(const Setup& st, LocalMemory& m, const FillWords& v, int y, int x0, int x1) {
    if (st.fill_fkeep != ~0u) {
        if (st.fpsm == Psm::CT16 || st.fpsm == Psm::CT16S)
            FillRowOf<true>(m, st.fpsm, st.fbp, st.fbw, v.frame, st.fill_fkeep, y, x0, x1);
        else
            FillRowOf<false>(m, st.fpsm, st.fbp, st.fbw, v.frame, st.fill_fkeep, y, x0, x1);
    }
    if (st.fill_zkeep != ~0u) {
        if (st.zpsm == Psm::Z16 || st.zpsm == Psm::Z16S)
            FillRowOf<true>(m, st.zpsm, st.zbp, st.fbw, v.depth, st.fill_zkeep, y, x0, x1);
        else
            FillRowOf<false>(m, st.zpsm, st.zbp, st.fbw, v.depth, st.fill_zkeep, y, x0, x1);
    }
}

// Whether a clear over pixels x0..x1, y0..y1 may fill its blocks: where it
// writes both buffers, their pages there apart, so that no word takes both
// a frame value and a depth (whose order the spans would decide).
// The run of page numbers (counted on past the last page) holding pixels
// x0..x1, y0..y1 of a buffer: a page's number grows with its column and its
// row of pages, so those of the first and last pixels bound all of them, a
// base inside a page reaching one page further.
struct PageRun {
    uint32_t first, last;
};
PageRun PageRunOf(Psm p, uint32_t bp, uint32_t bw, int x0, int y0, int x1, int y1) {
    const uint32_t pw = PageWidth(p), ph = PageHeight(p), per_row = bw * 64 / pw, base = bp / kBlocksPerPage;
    return {base + uint32_t(x0) / pw + uint32_t(y0) / ph * per_row,
            base + uint32_t(x1) / pw + uint32_t(y1) / ph * per_row + (bp % kBlocksPerPage != 0 ? 1 : 0)};
}

bool FillsApart(const Setup& st, int x0, int y0, int x1, int y1) {
    if (st.fill_fkeep == ~0u || st.fill_zkeep == ~0u) return true;
    // Runs of pages apart (the depth's starting after the frame's ends and
    // ending before it starts again, counted from it round memory) hold
    // pages apart.
    const PageRun f = PageRunOf(st.fpsm, st.fbp, st.fbw, x0, y0, x1, y1);
    const PageRun z = PageRunOf(st.zpsm, st.zbp, st.fbw, x0, y0, x1, y1);
    const uint32_t from = (z.first - f.first) % kPages;
    if (f.last - f.first < from && from + (z.last - z.first) < kPages) return true;
    uint64_t frame[kPages / 64] = {}, depth[kPages / 64] = {};
    LocalMemory::PagesOf(st.fpsm, st.fbp, st.fbw, uint32_t(x0), uint32_t(y0), uint32_t(x1), uint32_t(y1),
                         frame);
    LocalMemory::PagesOf(st.zpsm, st.zbp, st.fbw, uint32_t(x0), uint32_t(y0), uint32_t(x1), uint32_t(y1),
                         depth);
    for (uint32_t i = 0; i < kPages / 64; ++i)
        if (frame[i] & depth[i]) return false;
    return true;
}

// Of the lanes of the eight words at p taking the value v, the bits but
// those of `keep`.
[[gnu::target("avx2"), gnu::always_inline]] inline void PutLanesAvx2(__m256i* p, __m256i lanes, __m256i v,
                                                                     __m256i keep) {
    const __m256i change = _mm256_andnot_si256(keep, lanes);
    _mm256_storeu_si256(
        p, _mm256_or_si256(_mm256_andnot_si256(change, _mm256_loadu_si256(p)), _mm256_and_si256(v, lanes)));
}

// FillBands' EdgeBlock eight words at a time: the 32 bytes at word
// 16 c + 8 k of a block hold pixels 4 k .. 4 k + 3 of its rows 2 c and
// 2 c + 1, whose bounds from[c] and to[c] give for both halves.
template <bool kFrame, bool kDepth>
[[gnu::target("avx2")]] void EdgeBlockAvx2(uint32_t* f, uint32_t* z, const __m128i* from, const __m128i* to,
                                           int cx, uint32_t fv, uint32_t fk, uint32_t zv, uint32_t zk) {
    auto* const pf = reinterpret_cast<__m256i*>(f);
    auto* const pz = reinterpret_cast<__m256i*>(z);
    const __m256i fv8 = _mm256_set1_epi32(int(fv & ~fk)), fk8 = _mm256_set1_epi32(int(fk));
    const __m256i zv8 = _mm256_set1_epi32(int(zv & ~zk)), zk8 = _mm256_set1_epi32(int(zk));
    const __m256i x0 = _mm256_add_epi32(_mm256_set1_epi32(cx), _mm256_setr_epi32(0, 1, 0, 1, 2, 3, 2, 3));
    const __m256i x1 = _mm256_add_epi32(x0, _mm256_set1_epi32(4));
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
        const __m256i lo = _mm256_broadcastsi128_si256(_mm_loadu_si128(from + c));
        const __m256i hi = _mm256_broadcastsi128_si256(_mm_loadu_si128(to + c));
        const __m256i l0 = _mm256_and_si256(_mm256_cmpgt_epi32(x0, lo), _mm256_cmpgt_epi32(hi, x0));
        const __m256i l1 = _mm256_and_si256(_mm256_cmpgt_epi32(x1, lo), _mm256_cmpgt_epi32(hi, x1));
        if constexpr (kFrame)
            PutLanesAvx2(pf + 2 * c, l0, fv8, fk8), PutLanesAvx2(pf + 2 * c + 1, l1, fv8, fk8);
        if constexpr (kDepth)
            PutLanesAvx2(pz + 2 * c, l0, zv8, zk8), PutLanesAvx2(pz + 2 * c + 1, l1, zv8, zk8);
    }
}

// The lanes of x strictly between lo and hi.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i InsideAvx2(__m256i x, __m256i lo, __m256i hi) {
    return _mm256_and_si256(_mm256_cmpgt_epi32(x, lo), _mm256_cmpgt_epi32(hi, x));
}

// EdgeBlockAvx2 for a block of 16-bit pixels cx..cx + 15, whose words lie
// as a 32-bit block's do: the low half of each holds the pixel the 32-bit
// block keeps there, the high half the pixel 8 to its right.
[[gnu::target("avx2")]] void EdgeBlock16Avx2(uint32_t* f, const __m128i* from, const __m128i* to, int cx,
                                             uint32_t v, uint32_t keep) {
    auto* const p = reinterpret_cast<__m256i*>(f);
    const __m256i v8 = _mm256_set1_epi32(int(v & ~keep)), k8 = _mm256_set1_epi32(int(keep));
    const __m256i x0 = _mm256_add_epi32(_mm256_set1_epi32(cx), _mm256_setr_epi32(0, 1, 0, 1, 2, 3, 2, 3));
    const __m256i x1 = _mm256_add_epi32(x0, _mm256_set1_epi32(4));
    const __m256i x2 = _mm256_add_epi32(x0, _mm256_set1_epi32(8));
    const __m256i x3 = _mm256_add_epi32(x0, _mm256_set1_epi32(12));
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
        const __m256i lo = _mm256_broadcastsi128_si256(_mm_loadu_si128(from + c));
        const __m256i hi = _mm256_broadcastsi128_si256(_mm_loadu_si128(to + c));
        // Low halves from the pixels at x, high halves from those at x + 8.
        const __m256i l0 = _mm256_blend_epi16(InsideAvx2(x0, lo, hi), InsideAvx2(x2, lo, hi), 0xAA);
        const __m256i l1 = _mm256_blend_epi16(InsideAvx2(x1, lo, hi), InsideAvx2(x3, lo, hi), 0xAA);
        PutLanesAvx2(p + 2 * c, l0, v8, k8), PutLanesAvx2(p + 2 * c + 1, l1, v8, k8);
    }
}

// The rows of a clear whose pixels all take the attributes `a`, eight at a
// time on the eight-row lines: where all eight rows of a band are there, the
// cells inside all their spans are filled whole and the rest of each row
// pixel by pixel; other rows pixel by pixel. Pixels are counted into *count.
class FillBands {
public:
    FillBands(const Setup& st, LocalMemory& m, const Attr& a, uint64_t* count)
        : st_(st), m_(m), count_(count), words_(FillWordsOf(st, a)) {}
    ~FillBands() { Flush(); }
    // Row y (rows come in increasing order), pixels x0..x1 inside the scissor.
    void Row(int y, int x0, int x1) {
        if (AlignDown(y, 8) != band_) {
            Flush();
            band_ = AlignDown(y, 8);
        }
        const int i = y - band_;
        lo_[i] = x0, hi_[i] = x1;
        have_ |= 1u << i;
    }

private:
    void Flush() {
        if (!have_) return;
        int c0 = 0, c1 = 0;
        bool whole = false;  // every row lies in the cells filled whole
        // The rows' first and last pixels (all eight rows there, the pixels
        // inside all of them too) and, the band not filled whole, their count.
        int first = INT_MAX, last = INT_MIN, n = 0;
        if (have_ == 0xFF) {
            int lo = lo_[0], hi = hi_[0];
            first = lo, last = hi;
            for (int i = 1; i < 8; ++i) {
                lo = std::max(lo, lo_[i]), hi = std::min(hi, hi_[i]);
                first = std::min(first, lo_[i]), last = std::max(last, hi_[i]);
            }
            c0 = AlignUp(lo, st_.fill_w), c1 = AlignDown(hi + 1, st_.fill_w);
            whole = c0 <= first && last < c1;
            if (!whole)
                for (int i = 0; i < 8; ++i) n += hi_[i] - lo_[i] + 1;
        } else {
            for (int i = 0; i < 8; ++i) {
                if (!(have_ >> i & 1)) continue;
                first = std::min(first, lo_[i]), last = std::max(last, hi_[i]);
                n += hi_[i] - lo_[i] + 1;
            }
        }
        if (c0 < c1) FillCells(st_, m_, words_, c0, c1, band_);
        if (whole) {
            *count_ += uint64_t(c1 - c0) * 8;
        } else if (st_.fill_w == 8 || st_.fill_wide) {
            *count_ += uint64_t(n);
            Edges(c0, c1, first, last);
        } else if (c0 < c1) {
            *count_ += uint64_t(c1 - c0) * 8;
            for (int i = 0; i < 8; ++i) {
                if (lo_[i] < c0) Part(band_ + i, lo_[i], c0 - 1);
                if (c1 <= hi_[i]) Part(band_ + i, c1, hi_[i]);
            }
        } else {
            for (int i = 0; i < 8; ++i)
                if (have_ >> i & 1) Part(band_ + i, lo_[i], hi_[i]);
        }
        have_ = 0;
    }
    void Part(int y, int x0, int x1) {
        *count_ += uint64_t(x1 - x0 + 1);
        FillRow(st_, m_, words_, y, x0, x1);
    }
    // The rows' pixels outside the cells c0..c1 - 1 filled whole, where the
    // buffers written all have 32-bit pixels (eight to a block's row), or
    // blocks are stored 32 bytes at a time: each block they lie in is
    // filled once for the band, in the words of its pixels there, its other
    // words stored back as they were. The rows' pixels lie in lo..hi.
    void Edges(int c0, int c1, int lo, int hi) {
        // The cells filled whole may take in all the rows' blocks.
        if (c0 <= AlignDown(lo, 8) && hi < c1) return;
        // Each row's first pixel less one and last plus one (a row not
        // there takes none), for the words of a block: its four words at
        // 4 * (4 c + j) hold pixels 2 j and 2 j + 1 of its rows 2 c and
        // 2 c + 1 (layout::kInBlock32), which take those two rows' bounds,
        // each twice.
        const __m128i have = _mm_set1_epi32(int(have_)), one = _mm_set1_epi32(1);
        const __m128i no_after = _mm_set1_epi32(INT_MAX), no_before = _mm_set1_epi32(INT_MIN);
        __m128i from[4], to[4];
        for (int h = 0; h < 2; ++h) {
            const __m128i bit = _mm_slli_epi32(_mm_setr_epi32(1, 2, 4, 8), 4 * h);
            const __m128i there = _mm_cmpeq_epi32(_mm_and_si128(have, bit), bit);
            const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo_ + 4 * h));
            const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi_ + 4 * h));
            const __m128i a =
                _mm_or_si128(_mm_and_si128(there, _mm_sub_epi32(l, one)), _mm_andnot_si128(there, no_after));
            const __m128i b =
                _mm_or_si128(_mm_and_si128(there, _mm_add_epi32(e, one)), _mm_andnot_si128(there, no_before));
            from[2 * h] = _mm_unpacklo_epi32(a, a), from[2 * h + 1] = _mm_unpackhi_epi32(a, a);
            to[2 * h] = _mm_unpacklo_epi32(b, b), to[2 * h + 1] = _mm_unpackhi_epi32(b, b);
        }
        const bool frame = st_.fill_fkeep != ~0u, depth = st_.fill_zkeep != ~0u;
        uint32_t* const words = m_.Words();
        const uint32_t y = uint32_t(band_);
        if (st_.fill_w == 16) {
            // Cells of 16 pixels: each buffer's blocks in turn, by its own
            // block width (the cells' bounds on both).
            if (frame) EdgesOf(st_.fpsm, st_.fbp, words_.frame, st_.fill_fkeep, from, to, lo, hi, c0, c1);
            if (depth) EdgesOf(st_.zpsm, st_.zbp, words_.depth, st_.fill_zkeep, from, to, lo, hi, c0, c1);
            return;
        }
        for (int cx = AlignDown(lo, 8); cx <= hi; cx += 8) {
            if (c0 <= cx && cx < c1) continue;
            uint32_t* const f =
                frame ? words + BlockWordOf(st_.fpsm, st_.fbp, st_.fbw, uint32_t(cx), y) : nullptr;
            uint32_t* const z =
                depth ? words + BlockWordOf(st_.zpsm, st_.zbp, st_.fbw, uint32_t(cx), y) : nullptr;
            if (st_.fill_wide) {
                const uint32_t fv = words_.frame, fk = st_.fill_fkeep, zv = words_.depth, zk = st_.fill_zkeep;
                if (frame && depth)
                    EdgeBlockAvx2<true, true>(f, z, from, to, cx, fv, fk, zv, zk);
                else if (frame)
                    EdgeBlockAvx2<true, false>(f, z, from, to, cx, fv, fk, zv, zk);
                else
                    EdgeBlockAvx2<false, true>(f, z, from, to, cx, fv, fk, zv, zk);
            } else if (frame && depth) {
                EdgeBlock<true, true>(f, z, from, to, cx);
            } else if (frame) {
                EdgeBlock<true, false>(f, z, from, to, cx);
            } else {
                EdgeBlock<false, true>(f, z, from, to, cx);
            }
        }
    }
    // Edges' blocks of one buffer, 32 bytes at a time.
    void EdgesOf(Psm p, uint32_t bp, uint32_t v, uint32_t keep, const __m128i* from, const __m128i* to,
                 int lo, int hi, int c0, int c1) {
        const bool in16 = p == Psm::CT16 || p == Psm::CT16S || p == Psm::Z16 || p == Psm::Z16S;
        const int bw = in16 ? 16 : 8;
        uint32_t* const words = m_.Words();
        for (int cx = AlignDown(lo, bw); cx <= hi; cx += bw) {
            if (c0 <= cx && cx < c1) continue;
            uint32_t* const b = words + BlockWordOf(p, bp, st_.fbw, uint32_t(cx), uint32_t(band_));
            if (in16)
                EdgeBlock16Avx2(b, from, to, cx, v, keep);
            else
                EdgeBlockAvx2<true, false>(b, nullptr, from, to, cx, v, keep, 0, ~0u);
        }
    }
    // The words of the frame block at f and the depth block at z (those
    // written) of pixels cx..cx + 7 whose places lie inside the rows'
    // bounds, four at a time; the others stored back as they were.
    template <bool kFrame, bool kDepth>
    void EdgeBlock(uint32_t* f, uint32_t* z, const __m128i* from, const __m128i* to, int cx) const {
        auto* const pf = reinterpret_cast<__m128i*>(f);
        auto* const pz = reinterpret_cast<__m128i*>(z);
        const __m128i fv = _mm_set1_epi32(int(words_.frame & ~st_.fill_fkeep)),
                      fk = _mm_set1_epi32(int(st_.fill_fkeep));
        const __m128i zv = _mm_set1_epi32(int(words_.depth & ~st_.fill_zkeep)),
                      zk = _mm_set1_epi32(int(st_.fill_zkeep));
        // Of the lanes taking the value, the bits that change.
        auto put = [](__m128i* p, __m128i lanes, __m128i v, __m128i keep) {
            const __m128i change = _mm_andnot_si128(keep, lanes);
            _mm_storeu_si128(
                p, _mm_or_si128(_mm_andnot_si128(change, _mm_loadu_si128(p)), _mm_and_si128(v, lanes)));
        };
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const __m128i x = _mm_setr_epi32(cx + 2 * j, cx + 2 * j + 1, cx + 2 * j, cx + 2 * j + 1);
#pragma GCC unroll 4
            for (int c = 0; c < 4; ++c) {
                const __m128i lanes = _mm_and_si128(_mm_cmpgt_epi32(x, from[c]), _mm_cmpgt_epi32(to[c], x));
                if constexpr (kFrame) put(pf + 4 * c + j, lanes, fv, fk);
                if constexpr (kDepth) put(pz + 4 * c + j, lanes, zv, zk);
            }
        }
    }

    const Setup& st_;
    LocalMemory& m_;
    uint64_t* count_;
    FillWords words_;
    int band_ = -8;
    int lo_[8] = {}, hi_[8] = {};
    uint32_t have_ = 0;
};

inline int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
    int64_t q = a / b;
    return (a % b != 0 && (a < 0)) ? q - 1 : q;
}
inline int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

// Asks the cache for the line at p, which is to be written. GCC counts a
// prefetch as no effect at all and deletes a loop of prefetches alone, or the
// call of a lambda that only prefetches: the empty asm, which it must keep,
// keeps the loop and its prefetches.
[[gnu::always_inline]] inline void PrefetchForWrite(const void* p) {
    __builtin_prefetch(p, 1);
    asm volatile("" : : "r"(p));
}

// Asks the cache for the frame and depth blocks of a rectangle, so that
// their misses overlap instead of stalling pixel after pixel.
void PrefetchRect(const Setup& st, const LocalMemory& m, int x0, int y0, int x1, int y1) {
    const uint32_t* w = m.Words();
    auto blocks = [&](Psm p, uint32_t bp) {
        WithFormat(p, [&](auto f) {
            using F = decltype(f);
            constexpr int bw = int(F::kBlockW), bh = int(F::kBlockH);
            for (int y = AlignDown(y0, bh); y <= y1; y += bh) {
                const BlockRow<F::kPsm> row(bp, st.fbw, uint32_t(y) & 2047);
                for (int x = AlignDown(x0, bw); x <= x1; x += bw) {
                    const uint32_t* b = w + row.Word(uint32_t(x) & 2047);
                    // The block's four lines, unrolled: a loop kept around
                    // prefetches alone costs more than they do. One empty
                    // asm keeps the loop over the blocks, the lines then
                    // asked for at offsets from one address.
#pragma GCC unroll 4
                    for (uint32_t k = 0; k < kBlockWords; k += 16) __builtin_prefetch(b + k, 1);
                    asm volatile("" : : "r"(b));
                }
            }
        });
    };
    blocks(st.fpsm, st.fbp);
    if (st.DepthUsed()) blocks(st.zpsm, st.zbp);
}

// Asks the cache for the lines of pixels x0..x1 of row yy of a buffer in
// format P at bp (one line of each block the row crosses); with `even`,
// the row odd and the even row before it asked for there, only those of
// the blocks that row did not cover.
template <Psm P>
void PrefetchRowLines(const uint8_t* bytes, uint32_t bp, uint32_t fbw, uint32_t yy, int x0, int x1,
                      int even_x0, int even_x1, bool pair) {
    using F = Format<P>;
    constexpr int bw = int(F::kBlockW);
    // The byte of the row's first pixel in each of its blocks.
    const uint32_t in_block = F::kIn32        ? F::InBlock(yy)[0] * 4u
                              : F::kIn16      ? F::InBlock(yy)[0] * 2u
                              : F::kBits == 8 ? F::InBlock(yy)[0]
                                              : F::InBlock(yy)[0] / 2u;
    const BlockRow<P> row(bp, fbw, yy);
    auto blocks = [&](int from, int to) {
        for (int x = from; x <= to; x += bw)
            PrefetchForWrite(bytes + size_t(row.Word(uint32_t(x) & 2047)) * 4 + in_block);
    };
    const int first = AlignDown(x0, bw);
    if (pair) {
        blocks(first, std::min(x1, AlignDown(even_x0, bw) - 1));
        blocks(std::max(first, AlignDown(even_x1, bw) + bw), x1);
    } else {
        blocks(first, x1);
    }
}
using RowLinesFn = decltype(&PrefetchRowLines<Psm::CT32>);
inline RowLinesFn RowLinesFor(Psm p) {
    return WithFormat(p, [](auto f) -> RowLinesFn { return &PrefetchRowLines<decltype(f)::kPsm>; });
}

// The last even row PrefetchRow asked for, and its pixels. Rows 2k and
// 2k + 1 lie in the same lines in every format (a column of a block holds
// two rows or more of it): the odd row after it asks only for the blocks
// the even one did not cover. The frame's and depth's row prefetches of
// the set-up's formats are picked once, by Pick, before the first row.
struct RowsAhead {
    int y = -1, x0 = 0, x1 = -1;
    RowLinesFn frame = nullptr, depth = nullptr;
    void Pick(const Setup& st) {
        frame = RowLinesFor(st.fpsm);
        depth = st.DepthUsed() ? RowLinesFor(st.zpsm) : nullptr;
    }
    // Whether pixels from..to of odd row `row` lie in the blocks the even
    // row before it asked for, in every format (blocks a multiple of 8
    // pixels across, whose bounds take in the 8-pixel ones): PrefetchRow
    // would ask for none.
    bool Covers(int row, int from, int to) const {
        return (row & 1) != 0 && y == row - 1 && AlignDown(from, 8) >= AlignDown(x0, 8) &&
               to < AlignDown(x1, 8) + 8;
    }
};

// Asks the cache for the frame and depth lines of pixels x0..x1 of row y
// (one line of each block the row crosses), by the prefetches `even` picked.
void PrefetchRow(const Setup& st, const LocalMemory& m, int y, int x0, int x1, RowsAhead& even) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(m.Words());
    const uint32_t yy = uint32_t(y) & 2047;
    const bool pair = (yy & 1) != 0 && even.y == y - 1;
    even.frame(bytes, st.fbp, st.fbw, yy, x0, x1, even.x0, even.x1, pair);
    if (even.depth) even.depth(bytes, st.zbp, st.fbw, yy, x0, x1, even.x0, even.x1, pair);
    if ((yy & 1) == 0) even.y = y, even.x0 = x0, even.x1 = x1;
}

// Where an edge E(P) = A Px + B Py + C (A != 0) crosses a row, as
// FloorDiv(B * 16 * py + C - bias, 16 |A|) (negated, the ceiling for a left
// edge, A > 0): a quotient and remainder stepped from row to row.
struct EdgeWalk {
    int64_t q = 0, r = 0, dq = 0, dr = 0, den = 0;
    void Start(int64_t a, int64_t b, int64_t c, int64_t bias, int y) {
        den = 16 * (a > 0 ? a : -a);
        const int64_t n = b * 16 * y + c - bias;
        q = FloorDiv(n, den), r = n - q * den;
        dq = FloorDiv(16 * b, den), dr = 16 * b - dq * den;
    }
    void Next() {
        q += dq, r += dr;
        if (r >= den) r -= den, ++q;
    }
};

// The edge functions E(P) = A Px + B Py + C of a triangle wound with a
// positive area, edge i from corner i to corner i + 1: a pixel centre P
// lies inside where E(P) >= bias for all three (bias 1 on the edges the
// fill rule leaves out, the right and bottom ones).
struct Edges {
    int64_t A[3], B[3], C[3], bias[3];
    Edges(const Vertex& v0, const Vertex& v1, const Vertex& v2) {
        const Vertex* v[3] = {&v0, &v1, &v2};
        for (int i = 0; i < 3; ++i) {
            const Vertex& a = *v[i];
            const Vertex& b = *v[(i + 1) % 3];
            A[i] = -int64_t(b.y - a.y);
            B[i] = int64_t(b.x - a.x);
            C[i] = -(A[i] * a.x + B[i] * a.y);
            bias[i] = (A[i] > 0 || (A[i] == 0 && B[i] > 0)) ? 0 : 1;
        }
    }
};

// The last clear triangle filled: its buffers, the rectangle of its
// corners' bounds, and the pixel count it left. A triangle drawn next into
// the same buffers over the same rectangle (the other half of a square),
// with nothing drawn between, finds their pages apart as that one did and
// its blocks asked for.
struct LastClear {
    const uint64_t* count = nullptr;
    uint64_t after = 0;
    const uint32_t* words = nullptr;
    uint32_t fbp = 0, zbp = 0, fbw = 0, fkeep = 0, zkeep = 0;
    Psm fpsm = Psm::CT32, zpsm = Psm::Z32;
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    bool operator==(const LastClear&) const = default;
};

// A triangle of a clear set-up (PlanFills) whose corners have one colour
// and, where depth is written, one depth: the rows Triangle would find, in
// integers alone, to FillBands. False (nothing drawn) where Triangle would
// not fill: other corners, or rows too few or too short, or buffers whose
// pages meet (FillsApart).
bool ClearTriangle(const Setup& st, LocalMemory& m, Vertex v0, Vertex v1, Vertex v2, uint64_t* count) {
    if (v0.r != v1.r || v0.r != v2.r || v0.g != v1.g || v0.g != v2.g || v0.b != v1.b || v0.b != v2.b ||
        v0.a != v1.a || v0.a != v2.a)
        return false;
    const bool use_z = st.DepthUsed();
    if (use_z && (v0.z != v1.z || v0.z != v2.z)) return false;
    int64_t area = int64_t(v1.x - v0.x) * (v2.y - v0.y) - int64_t(v2.x - v0.x) * (v1.y - v0.y);
    if (area == 0) return true;
    if (area < 0) std::swap(v1, v2);
    const int ymin = int(CeilDiv(std::min({v0.y, v1.y, v2.y}), 16));
    const int ymax = int(FloorDiv(std::max({v0.y, v1.y, v2.y}), 16));
    const int y_lo = std::max(ymin, st.sy0), y_hi = std::min(ymax, st.sy1);
    const int xmin = std::max(int(CeilDiv(std::min({v0.x, v1.x, v2.x}), 16)), st.sx0);
    const int xmax = std::min(int(FloorDiv(std::max({v0.x, v1.x, v2.x}), 16)), st.sx1);
    if (xmax < xmin || y_hi < y_lo) return true;
    if (xmax - xmin + 1 < st.fill_w || y_hi - y_lo + 1 < 8) return false;
    thread_local LastClear last;
    LastClear now;
    now.count = count, now.after = *count, now.words = m.Words();
    now.fbp = st.fbp, now.fbw = st.fbw, now.fpsm = st.fpsm, now.fkeep = st.fill_fkeep,
    now.zkeep = st.fill_zkeep;
    if (use_z) now.zbp = st.zbp, now.zpsm = st.zpsm;
    now.x0 = xmin, now.y0 = y_lo, now.x1 = xmax, now.y1 = y_hi;
    const bool again = now == last;
    if (!again && !FillsApart(st, xmin, y_lo, xmax, y_hi)) return false;
    last = now;
    const Edges edges(v0, v1, v2);
    const auto& [A, B, C, bias] = edges;
    const bool ahead = (xmax - xmin) * (y_hi - y_lo) > 64 * 64;
    if (!ahead && !again) PrefetchRect(st, m, xmin, y_lo, xmax, y_hi);
    Attr fa{};
    fa.r = float(v0.r), fa.g = float(v0.g), fa.b = float(v0.b), fa.a = float(v0.a);
    fa.z = use_z ? double(v0.z) : 0.0;
    std::optional<FillBands> bands;
    bands.emplace(st, m, fa, count);
    // A level edge narrows the rows once (as Triangle does); the sloped
    // ones bound each row from the left (A > 0) or the right (A < 0), one
    // or two on each side.
    int y_first = y_lo, y_last = y_hi;
    EdgeWalk left[2], right[2];
    int nl = 0, nr = 0;
    for (int i = 0; i < 3; ++i) {
        if (A[i] == 0) {
            if (B[i] > 0)
                y_first = int(std::max<int64_t>(y_first, CeilDiv(bias[i] - C[i], 16 * B[i])));
            else
                y_last = int(std::min<int64_t>(y_last, FloorDiv(C[i] - bias[i], -16 * B[i])));
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (A[i] > 0) left[nl++].Start(A[i], B[i], C[i], bias[i], y_first);
        if (A[i] < 0) right[nr++].Start(A[i], B[i], C[i], bias[i], y_first);
    }
    RowsAhead rows_ahead;
    if (ahead) rows_ahead.Pick(st);
    auto rows = [&](auto two_left, auto two_right) {
        EdgeWalk l0 = left[0], l1 = left[1], r0 = right[0], r1 = right[1];
        for (int py = y_first; py <= y_last; ++py) {
            int64_t lo = -l0.q, hi = r0.q;
            l0.Next(), r0.Next();
            if constexpr (decltype(two_left)::value) lo = std::max(lo, -l1.q), l1.Next();
            if constexpr (decltype(two_right)::value) hi = std::min(hi, r1.q), r1.Next();
            lo = std::max<int64_t>(lo, st.sx0);
            hi = std::min<int64_t>(hi, st.sx1);
            if (lo > hi) continue;
            if (ahead) PrefetchRow(st, m, py + 2, int(lo), int(hi), rows_ahead);
            bands->Row(py, int(lo), int(hi));
        }
    };
    if (nl == 2)
        rows(std::true_type{}, std::false_type{});
    else if (nr == 2)
        rows(std::false_type{}, std::true_type{});
    else
        rows(std::false_type{}, std::false_type{});
    bands.reset();
    last.after = *count;
    return true;
}

void Triangle(const Setup& st, LocalMemory& m, PixelFn fn, Vertex v0, Vertex v1, Vertex v2, uint64_t* count) {
    if (st.fills && ClearTriangle(st, m, v0, v1, v2, count)) return;
    int64_t area = int64_t(v1.x - v0.x) * (v2.y - v0.y) - int64_t(v2.x - v0.x) * (v1.y - v0.y);
    if (area == 0) return;
    if (area < 0) {
        std::swap(v1, v2);
        area = -area;
    }
    const Vertex* v[3] = {&v0, &v1, &v2};
    const Edges edges(v0, v1, v2);
    const auto& [A, B, C, bias] = edges;
    // Attribute planes in pixel units.
    Attr at[3];
    for (int i = 0; i < 3; ++i) at[i] = VertexAttr(st, *v[i]);
    const double x0 = v0.x / 16.0, y0 = v0.y / 16.0;
    const double dx1 = (v1.x - v0.x) / 16.0, dy1 = (v1.y - v0.y) / 16.0;
    const double dx2 = (v2.x - v0.x) / 16.0, dy2 = (v2.y - v0.y) / 16.0;
    const double det = dx1 * dy2 - dx2 * dy1;
    auto grad = [&](double a0, double a1, double a2, double* ddx, double* ddy) {
        *ddx = ((a1 - a0) * dy2 - (a2 - a0) * dy1) / det;
        *ddy = ((a2 - a0) * dx1 - (a1 - a0) * dx2) / det;
    };
    // Attributes the pixels do not read (fog without FGE, the texture
    // coordinates without TME, Q with UV, depth without test or write)
    // keep planes of zero, Q with UV its constant 1: neither a slope nor a
    // row start is worked out for them.
    const bool use_f = st.fge, use_st = st.tme, use_q = st.tme && !st.fst;
    const bool use_z = st.DepthUsed();
    alignas(16) double gx[8] = {}, gy[8] = {}, base[8] = {};
    double gxz = 0, gyz = 0, basez = 0;
    float fa[3][8];
    for (int i = 0; i < 3; ++i) ToArray(at[i], fa[i]);
    const int kend = use_q ? 8 : use_st ? 7 : use_f ? 5 : 4;
    for (int k = 0; k < kend; ++k) {
        if ((k == 4 && !use_f) || (k >= 5 && !use_st)) continue;
        base[k] = fa[0][k];
        // A colour or fog the same at the three corners (and finite): its
        // slopes are zeros, whose signs change no sum the pixels see.
        if (k < 5 && fa[0][k] == fa[1][k] && fa[0][k] == fa[2][k] && std::isfinite(fa[0][k])) continue;
        grad(fa[0][k], fa[1][k], fa[2][k], &gx[k], &gy[k]);
    }
    if (!use_q) base[7] = st.fst ? 1.0 : 0.0;
    if (use_z && !(at[0].z == at[1].z && at[0].z == at[2].z)) {
        grad(at[0].z, at[1].z, at[2].z, &gxz, &gyz);
    }
    if (use_z) basez = at[0].z;
    Attr dxa;
    float dp[8];
    for (int k = 0; k < 8; ++k) dp[k] = float(gx[k]);
    FromArray(dp, &dxa);
    dxa.z = gxz;
    const __m128d gx01 = _mm_load_pd(gx), gx23 = _mm_load_pd(gx + 2), gx45 = _mm_load_pd(gx + 4),
                  gx67 = _mm_load_pd(gx + 6);
    const __m128d gy01 = _mm_load_pd(gy), gy23 = _mm_load_pd(gy + 2), gy45 = _mm_load_pd(gy + 4),
                  gy67 = _mm_load_pd(gy + 6);
    const __m128d b01 = _mm_load_pd(base), b23 = _mm_load_pd(base + 2), b45 = _mm_load_pd(base + 4),
                  b67 = _mm_load_pd(base + 6);

    const int ymin = int(CeilDiv(std::min({v0.y, v1.y, v2.y}), 16));
    const int ymax = int(FloorDiv(std::max({v0.y, v1.y, v2.y}), 16));
    const int y_lo = std::max(ymin, st.sy0), y_hi = std::min(ymax, st.sy1);
    // A small triangle's blocks are asked for at once; a large one's rows
    // a few rows ahead of the one drawn.
    bool ahead = false;
    RowsAhead rows_ahead;
    {
        const int xmin = std::max(int(CeilDiv(std::min({v0.x, v1.x, v2.x}), 16)), st.sx0);
        const int xmax = std::min(int(FloorDiv(std::max({v0.x, v1.x, v2.x}), 16)), st.sx1);
        if (xmax >= xmin && y_hi >= y_lo) {
            if ((xmax - xmin) * (y_hi - y_lo) <= 64 * 64)
                PrefetchRect(st, m, xmin, y_lo, xmax, y_hi);
            else
                ahead = true, rows_ahead.Pick(st);
        }
    }
    // A level edge (A == 0) keeps the rows on its inside, B * 16 * py + C >=
    // bias, whole and the others empty: it narrows the rows once.
    int y_first = y_lo, y_last = y_hi;
    for (int i = 0; i < 3; ++i) {
        if (A[i] != 0) continue;
        if (B[i] > 0)
            y_first = int(std::max<int64_t>(y_first, CeilDiv(bias[i] - C[i], 16 * B[i])));
        else
            y_last = int(std::min<int64_t>(y_last, FloorDiv(C[i] - bias[i], -16 * B[i])));
    }
    // Where each sloped edge crosses a row.
    EdgeWalk walk[3];
    for (int i = 0; i < 3; ++i)
        if (A[i] != 0) walk[i].Start(A[i], B[i], C[i], bias[i], y_first);
    // The edges bounding a row from the left (A > 0) and from the right
    // (A < 0): one or two of each, the A of the three summing to zero. A
    // side with one is named twice. The rows step their own copies, in
    // registers, where stepping the three edges through an array indexed
    // by left and right went through memory at each row; a copy named twice
    // steps twice to the same values.
    int left[2] = {}, right[2] = {}, nl = 0, nr = 0;
    for (int i = 0; i < 3; ++i) {
        if (A[i] > 0) left[nl++] = i;
        if (A[i] < 0) right[nr++] = i;
    }
    if (nl == 1) left[1] = left[0];
    if (nr == 1) right[1] = right[0];
    // Rows too short for the eight-pixel span to make up for its set-up
    // (those it would hand to the one-pixel span, and the short ones of
    // whole steps), gathered for the rows span, up to kRowsBatch at a time. The
    // span draws only where frame, depth and texture lie apart, so that the
    // rows may be drawn side by side; they are drawn before any other row
    // all the same. The loop over the rows is compiled with and without the
    // gathering, so that the triangles that gather none pay nothing for it,
    // and for a triangle with a level edge (one edge on each side: kOne),
    // whose two edges step once a row and bound the rows as they are.
    auto rows = [&](auto gather_k, auto one_k) {
        constexpr bool kGather = decltype(gather_k)::value;
        constexpr bool kOne = decltype(one_k)::value;
        EdgeWalk l0 = walk[left[0]], l1 = walk[left[1]], r0 = walk[right[0]], r1 = walk[right[1]];
        [[maybe_unused]] SpanRow batch[kGather ? kRowsBatch : 1];
        [[maybe_unused]] int batched = 0;
        [[maybe_unused]] uint64_t gathered = 0;
        [[maybe_unused]] auto flush = [&] {
            if (batched) st.rows_fn(st, m, batch, batched, dxa);
            batched = 0;
        };
        // What the rows read of the set-up, held here: the spans' calls
        // would have it loaded again at each row.
        const int64_t sx0 = st.sx0, sx1 = st.sx1;
        const int vector_min = st.vector_min;
        // The rows a scan mask drops (even: 0, odd: 1), none with -1.
        const int masked = RowMasked(st, 0) ? 0 : RowMasked(st, 1) ? 1 : -1;
        for (int py = y_first; py <= y_last; ++py) {
            int64_t lo, hi;
            if constexpr (kOne) {
                lo = -l0.q, hi = r0.q;
                l0.Next(), r0.Next();
            } else {
                lo = std::max(-l0.q, -l1.q), hi = std::min(r0.q, r1.q);
                l0.Next(), l1.Next(), r0.Next(), r1.Next();
            }
            if ((py & 1) == masked) continue;
            lo = std::max(lo, sx0);
            hi = std::min(hi, sx1);
            if (lo > hi) continue;
            if (ahead && !rows_ahead.Covers(py + 2, int(lo), int(hi)))
                PrefetchRow(st, m, py + 2, int(lo), int(hi), rows_ahead);
            const double ox = double(lo) - x0, oy = double(py) - y0;
            // float(base + gx * ox + gy * oy), two attributes at a time.
            const __m128d ox2 = _mm_set1_pd(ox), oy2 = _mm_set1_pd(oy);
            auto row = [&](__m128d b, __m128d g, __m128d h) {
                return _mm_cvtpd_ps(_mm_add_pd(_mm_add_pd(b, _mm_mul_pd(g, ox2)), _mm_mul_pd(h, oy2)));
            };
            const __m128 rgba = _mm_movelh_ps(row(b01, gx01, gy01), row(b23, gx23, gy23));
            const __m128 fstq = _mm_movelh_ps(row(b45, gx45, gy45), row(b67, gx67, gy67));
            const double z = use_z ? basez + gxz * ox + gyz * oy : 0.0;
            auto put = [&](Attr& a) {
                _mm_storeu_ps(&a.r, rgba);
                _mm_storeu_ps(&a.f, fstq);
                a.z = z;
            };
            if constexpr (kGather) {
                // The row lies inside the scissor, as Span would leave it;
                // its attributes go straight to its place in the batch.
                const int x0 = int(lo), x1 = int(hi), n = x1 - x0 + 1;
                if (n < vector_min) {
                    *count += uint64_t(n);
                    gathered += uint64_t(n);
                    SpanRow& r = batch[batched++];
                    r.y = py, r.x0 = x0, r.x1 = x1;
                    put(r.a);
                    if (batched == kRowsBatch) flush();
                    continue;
                }
                flush();
                // A row too long for the one-pixel span, inside the scissor:
                // the span Span would call, called straight.
                Attr a;
                put(a);
                *count += uint64_t(n);
                fn(st, m, py, x0, x1, a, dxa);
                continue;
            }
            Attr a;
            put(a);
            Span(st, m, fn, py, int(lo), int(hi), a, dxa, count);
        }
        if constexpr (kGather) {
            flush();
            if (gathered) {
                g_rows_pixels.fetch_add(gathered, std::memory_order_relaxed);
                if (st.tme && LaneTexOf(st) != LaneTex::kNone)
                    g_rows_lane_texels.fetch_add(gathered, std::memory_order_relaxed);
            }
        }
    };
    const bool gather = st.rows_fn && fn == st.vector_fn;
    if (nl == 1 && nr == 1) {
        gather ? rows(std::true_type{}, std::true_type{}) : rows(std::false_type{}, std::true_type{});
    } else {
        gather ? rows(std::true_type{}, std::false_type{}) : rows(std::false_type{}, std::false_type{});
    }
}

void Sprite(const Setup& st, LocalMemory& m, PixelFn fn, const Vertex& v0, const Vertex& v1,
            uint64_t* count) {
    Attr a0 = VertexAttr(st, v0), a1 = VertexAttr(st, v1);
    // Colour, fog and depth of the second vertex over the whole sprite.
    a0.r = a1.r, a0.g = a1.g, a0.b = a1.b, a0.a = a1.a, a0.f = a1.f, a0.z = a1.z;
    int xa = v0.x, xb = v1.x, ya = v0.y, yb = v1.y;
    float sa = a0.s, sb = a1.s, ta = a0.t, tb = a1.t;
    const float qb = a1.q;
    if (xb < xa) std::swap(xa, xb), std::swap(sa, sb);
    if (yb < ya) std::swap(ya, yb), std::swap(ta, tb);
    if (xa == xb || ya == yb) return;
    const int px0 = std::max<int>(int(CeilDiv(xa, 16)), st.sx0);
    const int px1 = std::min<int>(int(CeilDiv(xb, 16)) - 1, st.sx1);
    const int py0 = std::max<int>(int(CeilDiv(ya, 16)), st.sy0);
    const int py1 = std::min<int>(int(CeilDiv(yb, 16)) - 1, st.sy1);
    if (px0 > px1 || py0 > py1) return;
    const float dsdx = (sb - sa) * 16.f / float(xb - xa), dtdy = (tb - ta) * 16.f / float(yb - ya);
    Attr d{};
    d.s = dsdx;
    Attr a = a0;
    a.q = qb;  // one Q over the sprite
    if (st.fills && FillsApart(st, px0, py0, px1, py1)) {
        FillBands bands(st, m, a, count);
        for (int py = py0; py <= py1; ++py) bands.Row(py, px0, px1);
        return;
    }
    // A tile's rows in one call where the eight-pixel span draws several,
    // two at a time where it draws pairs: a tile's columns lie inside the
    // scissor, so that Span would clip none of them.
    const bool vector = fn == st.vector_fn;
    const PairFn pair = vector ? st.pair_fn : nullptr, column = vector ? st.column_fn : nullptr;
    // Tiles of 64x8 pixels, so that the frame and depth blocks a tile
    // touches are used up while they are cached. A sprite inside one
    // column of eight pixels (a strip of a pass reading a buffer back) has
    // tiles of kTexRows rows: its tiles' few pixels would else leave the
    // spans' set-up of each tile a large part of its cost. So has a sprite
    // drawn by column pairs: a tile is then a 32-bit buffer's whole page
    // (its blocks asked for and walked in one go, not a quarter of each
    // page at a time across the screen), drawn by one call of the pair span
    // (a pass over the screen by one sprite).
    const int th = AlignDown(px0, 8) == AlignDown(px1, 8) || pair ? kTexRows : 8;
    PrefetchRect(st, m, px0, py0, std::min(px1, AlignDown(px0, 64) + 63),
                 std::min(py1, AlignDown(py0, th) + th - 1));
    for (int by = py0; by <= py1; by = AlignDown(by, th) + th) {
        const int bye = std::min(py1, AlignDown(by, th) + th - 1);
        for (int bx = px0; bx <= px1; bx = AlignDown(bx, 64) + 64) {
            const int bxe = std::min(px1, AlignDown(bx, 64) + 63);
            // The next tile's blocks come in while this one is drawn.
            if (bxe < px1)
                PrefetchRect(st, m, bxe + 1, by, std::min(px1, bxe + 64), bye);
            else if (bye < py1)
                PrefetchRect(st, m, px0, bye + 1, std::min(px1, AlignDown(px0, 64) + 63),
                             std::min(py1, bye + th));
            a.s = sa + dsdx * (float(bx * 16 - xa) / 16.f);
            float ts[kTexRows];
            for (int py = by; py <= bye;) {
                if (RowMasked(st, py)) {
                    ++py;
                    continue;
                }
                // The column pairs from here at once: each line of their
                // frame and depth columns is read and written once.
                int n = 0;
                if (pair && !(py & 1))
                    for (; py + 2 * n + 1 <= bye && !RowMasked(st, py + 2 * n) &&
                           !RowMasked(st, py + 2 * n + 1);
                         ++n)
                        for (int r = 0; r < 2; ++r)
                            ts[2 * n + r] = ta + dtdy * (float((py + 2 * n + r) * 16 - ya) / 16.f);
                if (n > 0) {
                    *count += 2 * uint64_t(n) * uint64_t(bxe - bx + 1);
                    pair(st, m, py, bx, bxe, a, d, ts, n);
                    py += 2 * n;
                    continue;
                }
                // Else the rows from here up to a masked one, one by one.
                if (column && !pair)
                    for (; py + n <= bye && !RowMasked(st, py + n); ++n)
                        ts[n] = ta + dtdy * (float((py + n) * 16 - ya) / 16.f);
                if (n > 0) {
                    *count += uint64_t(n) * uint64_t(bxe - bx + 1);
                    column(st, m, py, bx, bxe, a, d, ts, n);
                    py += n;
                    continue;
                }
                a.t = ta + dtdy * (float(py * 16 - ya) / 16.f);
                Span(st, m, fn, py, bx, bxe, a, d, count);
                ++py;
            }
        }
    }
}

void Line(const Setup& st, LocalMemory& m, PixelFn fn, const Vertex& v0, const Vertex& v1, uint64_t* count) {
    Attr a0 = VertexAttr(st, v0), a1 = VertexAttr(st, v1);
    if (!st.iip) {
        a0.r = a1.r, a0.g = a1.g, a0.b = a1.b, a0.a = a1.a, a0.f = a1.f;
    }
    const int dx = v1.x - v0.x, dy = v1.y - v0.y;
    const bool xmajor = std::abs(dx) >= std::abs(dy);
    const int len = xmajor ? std::abs(dx) : std::abs(dy);
    if (len == 0) return;
    // Pixels along the major axis from the first vertex up to, not
    // including, the last.
    const int s0 = ((xmajor ? v0.x : v0.y) + 8) >> 4, s1 = ((xmajor ? v1.x : v1.y) + 8) >> 4;
    const int step = s1 >= s0 ? 1 : -1;
    const Attr diff = a1 + a0 * -1.f;
    for (int p = s0; p != s1; p += step) {
        const float t = float(p * 16 - (xmajor ? v0.x : v0.y)) / float(xmajor ? dx : dy);
        const float tc = std::clamp(t, 0.f, 1.f);
        const int minor = int(std::lround(((xmajor ? v0.y : v0.x) + tc * (xmajor ? dy : dx)) / 16.f));
        const int px = xmajor ? p : minor, py = xmajor ? minor : p;
        if (px < st.sx0 || px > st.sx1 || py < st.sy0 || py > st.sy1 || RowMasked(st, py)) continue;
        Attr a = a0 + diff * tc;
        a.z = a0.z + (a1.z - a0.z) * double(tc);
        fn(st, m, py, px, px, a, Attr{});
        ++*count;
    }
}

void Point(const Setup& st, LocalMemory& m, PixelFn fn, const Vertex& v0, uint64_t* count) {
    const int px = (v0.x + 8) >> 4, py = (v0.y + 8) >> 4;
    if (px < st.sx0 || px > st.sx1 || py < st.sy0 || py > st.sy1 || RowMasked(st, py)) return;
    fn(st, m, py, px, px, VertexAttr(st, v0), Attr{});
    ++*count;
}

// Whether the set-up's texture may be drawn from a decoded copy: level 0
// alone with one filter (the flat spans), REPEAT or CLAMP, at most 512 x 512
// texels, and no page of the copy drawn into by this set-up (a primitive
// reads the texels it draws over as they were when it began). 32-bit texels
// are copied too: a texel of the copy is one load, where memory's takes
// three (the address table's two parts and the texel).
void PlanDecoding(Setup& st) {
    const TexSetup& t = st.tex;
    if (t.need_lod || !FastSpansOn()) return;
    const bool rep = t.wms == 0 && t.wmt == 0;
    const bool clamp = (t.wms == 1 || t.wms == 2) && (t.wmt == 1 || t.wmt == 2);
    if (!rep && !clamp) return;
    const Level& l = t.lv[0];
    // The texels the wrap can reach: the level under REPEAT and CLAMP, up to
    // the region's far edge under REGION_CLAMP (short of the level's power
    // of two where the picture is smaller: what lies past it is not read).
    const uint32_t w = uint32_t(t.clamp_u[1] + 1), h = uint32_t(t.clamp_v[1] + 1);
    if (w > 1024 || h > 1024 || w * h > 512 * 512) return;
    uint64_t tex[kPages / 64] = {}, drawn[kPages / 64] = {};
    LocalMemory::PagesOf(t.psm, l.tbp, l.tbw, 0, 0, w - 1, h - 1, tex);
    const uint32_t x0 = uint32_t(st.sx0), y0 = uint32_t(st.sy0), x1 = uint32_t(st.sx1), y1 = uint32_t(st.sy1);
    LocalMemory::PagesOf(st.fpsm, st.fbp, st.fbw, x0, y0, x1, y1, drawn);
    if (!st.zmsk) LocalMemory::PagesOf(st.zpsm, st.zbp, st.fbw, x0, y0, x1, y1, drawn);
    for (uint32_t i = 0; i < kPages / 64; ++i)
        if (tex[i] & drawn[i]) return;
    const bool lin = t.mmag & 1;
    st.decodable = true;
    st.dec_w = w, st.dec_h = h;
    st.span_from_memory = st.tex_span;
    if (st.fst)
        st.span_decoded = lin ? TexSpanDecodedFor<true, true>(rep ? WrapKind::kRepeat : WrapKind::kClamp)
                              : TexSpanDecodedFor<false, true>(rep ? WrapKind::kRepeat : WrapKind::kClamp);
    else
        st.span_decoded = lin ? TexSpanDecodedFor<true, false>(rep ? WrapKind::kRepeat : WrapKind::kClamp)
                              : TexSpanDecodedFor<false, false>(rep ? WrapKind::kRepeat : WrapKind::kClamp);
    st.rows_from_memory = st.tex_rows;
    const TexSpanFn vector = VectorTexSpanFor(st, true, &st.rows_decoded);
    if (vector) st.span_decoded = vector;
    // Nearest ST/Q stays on TexSpanFlat, bilinear goes to TexSpan8 where
    // there is one: the lanes sample as either does.
    if (!st.fst && (!lin || vector))
        st.lanes_decoded = lin ? (rep ? LaneTex::kBilinear : LaneTex::kBilinearClamp)
                               : (rep ? LaneTex::kNearest : LaneTex::kNearestClamp);
    st.decode =
        WithFormat(t.psm, [](auto f) -> decltype(st.decode) { return &DecodeLevel0<decltype(f)::kPsm>; });
}

// An alpha test that no pixel passes (NEVER) only chooses what is written:
// the frame alone (FB_ONLY), its colour alone (RGB_ONLY) or depth alone
// (ZB_ONLY). Set up as the masks that write just that and no alpha test,
// the same pixels come out, and the spans that know no alpha test (a clear's
// among them) draw them. A destination alpha test keeps ZB_ONLY's test: its
// depth writes do not look at the frame, a masked frame's would.
void WriteNeverPassing(Setup& st) {
    if (!st.ate || st.atst != kAtstNever) return;
    switch (st.afail) {
    case kAfailFbOnly: st.ate = false, st.zmsk = true; break;
    case kAfailRgbOnly: st.ate = false, st.zmsk = true, st.fbmsk |= 0xFF000000u; break;
    case kAfailZbOnly:
        if (!st.date) st.ate = false, st.fbmsk = ~0u;
        break;
    default: break;
    }
}

Setup MakeSetup(const Gs::State& s, uint32_t attr) {
    Setup st;
    const Context& c = s.ctx[(attr & kPrimCtxt) ? 1 : 0];
    st.iip = attr & kPrimIip;
    st.tme = attr & kPrimTme;
    st.fge = attr & kPrimFge;
    st.abe = attr & kPrimAbe;
    st.fst = attr & kPrimFst;
    uint32_t fpsm = Get(frame::PSM, c.frame);
    st.fpsm = IsKnownPsm(fpsm) ? Psm(fpsm) : Psm::CT32;
    st.fbp = BlockOfPage(Get(frame::FBP, c.frame));
    st.fbw = Get(frame::FBW, c.frame);
    st.fbmsk = Get(frame::FBMSK, c.frame);
    st.zbp = BlockOfPage(Get(zbuf::ZBP, c.zbuf));
    uint32_t zp = 0x30 | Get(zbuf::PSM, c.zbuf);
    st.zpsm = IsKnownPsm(zp) ? Psm(zp) : Psm::Z32;
    st.zmax = st.zpsm == Psm::Z32 ? 0xFFFFFFFFu : st.zpsm == Psm::Z24 ? 0xFFFFFFu : 0xFFFFu;
    st.zmsk = Get(zbuf::ZMSK, c.zbuf);
    const uint64_t test = c.test;
    st.ate = Get(test::ATE, test);
    st.atst = Get(test::ATST, test);
    st.aref = Get(test::AREF, test);
    st.afail = Get(test::AFAIL, test);
    st.date = Get(test::DATE, test);
    st.datm = Get(test::DATM, test);
    st.zte = Get(test::ZTE, test);
    st.ztst = Get(test::ZTST, test);
    if (!st.zte) st.ztst = 1;
    st.ba = Get(alpha::A, c.alpha);
    st.bb = Get(alpha::B, c.alpha);
    st.bc = Get(alpha::C, c.alpha);
    st.bd = Get(alpha::D, c.alpha);
    st.fix = Get(alpha::FIX, c.alpha);
    st.pabe = s.regs[reg::PABE] & 1;
    st.colclamp = s.regs[reg::COLCLAMP] & 1;
    st.fba = c.fba & 1;
    st.dthe = s.regs[reg::DTHE] & 1;
    const uint64_t dimx = s.regs[reg::DIMX];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) st.dimx[i][j] = int8_t(int8_t(Get(dimx::Entry(i, j), dimx) << 5) >> 5);
    st.fogcol =
        uint32_t(s.regs[reg::FOGCOL] & (fogcol::FCR.Mask() | fogcol::FCG.Mask() | fogcol::FCB.Mask()));
    st.sx0 = int(Get(scissor::SCAX0, c.scissor));
    st.sx1 = int(Get(scissor::SCAX1, c.scissor));
    st.sy0 = int(Get(scissor::SCAY0, c.scissor));
    st.sy1 = int(Get(scissor::SCAY1, c.scissor));
    st.scanmsk = uint32_t(s.regs[reg::SCANMSK] & 3);
    if (FastSpansOn()) WriteNeverPassing(st);
    if (st.tme) {
        st.tex = MakeTex(s, c);
        st.tscale_u = float(1 << st.tex.tw);
        st.tscale_v = float(1 << st.tex.th);
        st.tex_span = WithFormat(st.tex.psm, [&st](auto f) -> decltype(st.tex_span) {
            constexpr Psm P = decltype(f)::kPsm;
            if (st.tex.need_lod || !FastSpansOn()) return &TexSpan<P>;
            const bool lin = st.tex.mmag & 1;
            const uint32_t wms = st.tex.wms, wmt = st.tex.wmt;
            const WrapKind rep = wms == 0 && wmt == 0                               ? WrapKind::kRepeat
                                 : (wms == 1 || wms == 2) && (wmt == 1 || wmt == 2) ? WrapKind::kClamp
                                                                                    : WrapKind::kAny;
            if (st.fst) return lin ? TexSpanFlatFor<P, true, true>(rep) : TexSpanFlatFor<P, false, true>(rep);
            return lin ? TexSpanFlatFor<P, true, false>(rep) : TexSpanFlatFor<P, false, false>(rep);
        });
        if (TexSpanFn v = VectorTexSpanFor(st, false, &st.tex_rows, &st.tex_halves)) {
            st.tex_span = v;
            // Bilinear with UV on vectors: such rows go to TexelRow.
            st.texel_rows = st.fst && (st.tex.mmag & 1);
        }
        PlanDecoding(st);
    }
    if (FastSpansOn()) PlanFills(st);
    return st;
}

}  // namespace

namespace {

// Decoded texture levels, kept while their texels stay what they were:
// the key names everything a texel's colour comes from but memory (the
// CLUT's contents by its version, TEXA's values); the memory is checked by
// its page marks. A level is decoded once the primitives drawn from it
// have asked for half as many texels as it holds, so that a texture used
// for a few pixels is not decoded whole.
struct DecodedKey {
    const LocalMemory* mem = nullptr;
    uint32_t psm = 0, tbp = 0, tbw = 0, w = 0, h = 0;
    uint32_t csa = 0, clut32 = 0, ta0 = 0, ta1 = 0, aem = 0;
    uint64_t clut_version = 0;
    bool operator==(const DecodedKey&) const = default;
};

// What a decoded copy was made from, word for word: the blocks its texels
// lie in, and an indexed texture's palette; `hash` over both and the key.
struct DecodedSource {
    std::vector<uint32_t> words;
    uint16_t clut[512] = {};
    uint64_t hash = 0;
};

struct DecodedLevel {
    DecodedKey key;
    bool ready = false;
    uint64_t since = 0;  // the memory epoch closed when decoded
    uint64_t touch = 0;  // LastTouch() when the pages were last found unchanged
    uint64_t asked = 0;  // texels drawn before decoding
    uint64_t used = 0;   // for replacing the least recently used
    std::vector<uint32_t> texels;
    // Its texels were found changed since it was decoded: a texture loaded
    // again into the same place, as each frame of a picture shown on a
    // surface is.
    bool reloaded = false;
    // What the copy was decoded from, when it was kept (see KeptCopies).
    DecodedSource source;
    // The memory epoch closed when the texels were last looked for among
    // the kept copies while not decoded (0: not yet), and LastTouch() then.
    uint64_t looked = 0, looked_touch = 0;
};

DecodedKey KeyOf(const Gs::State& s, const Setup& st) {
    const TexSetup& t = st.tex;
    DecodedKey k;
    k.mem = s.mem.get();
    k.psm = uint32_t(t.psm), k.tbp = t.lv[0].tbp, k.tbw = t.lv[0].tbw, k.w = st.dec_w, k.h = st.dec_h;
    if (t.indexed) {
        k.csa = t.csa, k.clut32 = t.clut32;
        k.clut_version = s.clut_version;
    }
    k.ta0 = t.ta0, k.ta1 = t.ta1, k.aem = t.aem;
    return k;
}

// Decoded copies kept for pictures that come back: a texture slot that
// many pictures stream through in turn (one loaded, drawn, the next loaded
// over it) finds each picture's copy again when it is loaded once more,
// by the words of its pages (and palette) as they were decoded, compared
// whole. Copies go least recently used first past kKeptCopies or
// kKeptWords (texels and source words); a texture of more than
// kKeptBlocks blocks is not kept.
std::atomic<bool> g_keep_decoded{true};
std::atomic<uint64_t> g_decoded_taken_back{0};
constexpr size_t kKeptCopies = 512;
constexpr size_t kKeptWords = size_t(12) << 20;
constexpr uint32_t kKeptBlocks = 4096;

struct KeptCopy {
    DecodedKey key;  // clut_version 0: the palette is in the source
    DecodedSource source;
    std::vector<uint32_t> texels;
    uint64_t used = 0;
};

struct KeptCopies {
    std::vector<KeptCopy> copies;
    size_t words = 0;
    uint64_t clock = 0;
    // Hashes of sources seen and not decoded, by their low bits: a source
    // seen again is decoded at once, so that its copy is kept.
    uint64_t seen[1024] = {};
};
KeptCopies& Kept() {
    thread_local KeptCopies k;
    return k;
}

// Storage that queued primitives may still read is kept until the queue
// has been drawn.
void Drop(std::vector<uint32_t>&& v, DrawThreads* q) {
    if (q && !q->Empty() && v.capacity() > 0) (void)q->Retire(std::move(v), 0);
    std::vector<uint32_t>().swap(v);
}

DecodedKey WithoutVersion(DecodedKey k) {
    k.clut_version = 0;
    return k;
}

// The blocks of level 0's texels [0, w) x [0, h), by the word each
// starts at, cell by cell (a texel lies in its cell's block); false where
// there are more than kKeptBlocks.
bool SourceBlocks(const Setup& st, std::vector<uint32_t>* blocks) {
    const Level& l = st.tex.lv[0];
    const auto [bw, bh] = WithFormat(st.tex.psm, [](auto f) {
        using F = Format<decltype(f)::kPsm>;
        return std::pair{F::kBlockW, F::kBlockH};
    });
    const uint32_t cols = (st.dec_w + bw - 1) / bw, rows = (st.dec_h + bh - 1) / bh;
    blocks->clear();
    if (cols * rows > kKeptBlocks) return false;
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x)
            blocks->push_back(Locate(st.tex.psm, l.tbp, l.tbw, x * bw, y * bh).word & ~(kBlockWords - 1));
    return true;
}

// Eight independent lanes of 64 bits, two to a vector, over the data 64
// bytes at a time: each lane takes in its word, the product of the low
// half by an odd constant, the high half added in (every bit of the word
// reaches the lane's next product), then a mix of the lanes. A filter in
// front of a whole compare, cheap against the texels it runs over.
struct SourceHash {
    __m128i lane[4] = {_mm_set_epi64x(int64_t(0xcbf29ce484222325ull), int64_t(0x84222325cbf29ce4ull)),
                       _mm_set_epi64x(int64_t(0x100000001b3ull), int64_t(0x2545F4914F6CDD1Dull)),
                       _mm_set_epi64x(int64_t(0x9E3779B97F4A7C15ull), int64_t(0xff51afd7ed558ccdull)),
                       _mm_set_epi64x(int64_t(0xc4ceb9fe1a85ec53ull), int64_t(0x27d4eb2f165667c5ull))};
    void Add(const void* p, size_t bytes) {  // bytes a multiple of 64
        const __m128i mul = _mm_set1_epi64x(int64_t(0x9E3779B1u));
        const auto* b = static_cast<const __m128i*>(p);
        __m128i l0 = lane[0], l1 = lane[1], l2 = lane[2], l3 = lane[3];
        auto step = [&](__m128i& l, const __m128i* at) {
            const __m128i x = _mm_xor_si128(l, _mm_loadu_si128(at));
            l = _mm_add_epi64(_mm_mul_epu32(x, mul), _mm_srli_epi64(x, 32));
        };
        for (size_t at = 0; at < bytes / 16; at += 4)
            step(l0, b + at), step(l1, b + at + 1), step(l2, b + at + 2), step(l3, b + at + 3);
        lane[0] = l0, lane[1] = l1, lane[2] = l2, lane[3] = l3;
    }
    uint64_t Done() const {
        uint64_t w[8];
        std::memcpy(w, lane, sizeof w);
        uint64_t h = 0;
        for (uint64_t v : w) {
            h = (h ^ v) * 0x9E3779B97F4A7C15ull;
            h ^= h >> 31;
        }
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        return h ^ (h >> 33);
    }
};

uint64_t HashSource(const Gs::State& s, const Setup& st, const DecodedKey& key,
                    const std::vector<uint32_t>& blocks) {
    SourceHash h;
    const DecodedKey k = WithoutVersion(key);
    const uint32_t fields[10] = {k.psm, k.tbp, k.tbw, k.w, k.h, k.csa, k.clut32, k.ta0, k.ta1, k.aem};
    uint32_t block[16] = {};
    std::memcpy(block, fields, sizeof fields);
    h.Add(block, sizeof block);
    const uint32_t* const words = s.mem->Words();
    for (uint32_t b : blocks) h.Add(words + b, kBlockWords * 4);
    if (st.tex.indexed) h.Add(s.clut, sizeof s.clut);
    return h.Done();
}

// Whether memory and the palette hold `source` now.
bool SourceHolds(const Gs::State& s, const Setup& st, const DecodedSource& source,
                 const std::vector<uint32_t>& blocks) {
    if (source.words.size() != blocks.size() * kBlockWords) return false;
    if (st.tex.indexed && std::memcmp(source.clut, s.clut, sizeof s.clut) != 0) return false;
    const uint32_t* const words = s.mem->Words();
    for (size_t i = 0; i < blocks.size(); ++i)
        if (std::memcmp(source.words.data() + i * kBlockWords, words + blocks[i], kBlockWords * 4) != 0)
            return false;
    return true;
}

void CaptureSource(const Gs::State& s, const Setup& st, uint64_t hash, const std::vector<uint32_t>& blocks,
                   DecodedSource* out) {
    out->words.resize(blocks.size() * kBlockWords);
    const uint32_t* const words = s.mem->Words();
    for (size_t i = 0; i < blocks.size(); ++i)
        std::memcpy(out->words.data() + i * kBlockWords, words + blocks[i], kBlockWords * 4);
    if (st.tex.indexed) std::memcpy(out->clut, s.clut, sizeof s.clut);
    out->hash = hash;
}

// Keeps a decoded level's copy, when it has its source, for the picture's
// return; the level is left without texels.
void KeepCopy(DecodedLevel& d, DrawThreads* q) {
    if (!d.ready || d.source.words.empty()) return;
    KeptCopies& k = Kept();
    k.words += d.texels.size() + d.source.words.size();
    k.copies.push_back(KeptCopy{WithoutVersion(d.key), std::move(d.source), std::move(d.texels), ++k.clock});
    d.source = DecodedSource{};
    d.texels = {};
    while (k.copies.size() > kKeptCopies || k.words > kKeptWords) {
        auto oldest = std::min_element(k.copies.begin(), k.copies.end(),
                                       [](const KeptCopy& a, const KeptCopy& b) { return a.used < b.used; });
        k.words -= oldest->texels.size() + oldest->source.words.size();
        Drop(std::move(oldest->texels), q);
        if (&*oldest != &k.copies.back()) *oldest = std::move(k.copies.back());
        k.copies.pop_back();
    }
}

DecodedLevel* FindDecoded(const DecodedKey& key, DrawThreads* q) {
    thread_local DecodedLevel levels[8];
    thread_local uint64_t clock = 0;
    DecodedLevel* oldest = &levels[0];
    for (DecodedLevel& l : levels) {
        if (l.key == key) {
            l.used = ++clock;
            return &l;
        }
        if (l.used < oldest->used) oldest = &l;
    }
    KeepCopy(*oldest, q);
    std::vector<uint32_t> storage = std::move(oldest->texels);
    *oldest = DecodedLevel{};
    oldest->key = key, oldest->used = ++clock, oldest->texels = std::move(storage);
    return oldest;
}

// Pixels [x0, x1] x [y0, y1].
struct MarkedRect {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
};

// The pixels a primitive of `type` may draw: inside its corners' bounds, as
// Triangle and Sprite take them (points and lines round to the nearest
// pixel), and the scissor. Empty (x0 > x1 or y0 > y1) where it draws none.
MarkedRect PixelRectOf(const Setup& st, uint32_t type, const Vertex* v) {
    const int nv = type == 0 ? 1 : type <= 2 || type == 6 ? 2 : 3;
    int xa = v[0].x, xb = v[0].x, ya = v[0].y, yb = v[0].y;
    for (int i = 1; i < nv; ++i) {
        xa = std::min(xa, v[i].x), xb = std::max(xb, v[i].x);
        ya = std::min(ya, v[i].y), yb = std::max(yb, v[i].y);
    }
    const bool area = type >= 3 && type <= 6;
    auto first = [&](int c) { return int(area ? CeilDiv(c, 16) : FloorDiv(c, 16)); };
    auto last = [&](int c) {
        return int(type == 6 ? CeilDiv(c, 16) - 1 : area ? FloorDiv(c, 16) : CeilDiv(c, 16));
    };
    return {std::max(first(xa), st.sx0), std::max(first(ya), st.sy0), std::min(last(xb), st.sx1),
            std::min(last(yb), st.sy1)};
}

// The set-up and span function of the last primitive, kept while the
// registers they come from stay the same (strips and fans, and runs of
// primitives between register changes).
struct SetupCache {
    const Gs::State* s = nullptr;
    // The GS's id and its setup_writes when the registers were last found
    // as they are.
    uint64_t gs = 0, writes = 0;
    uint32_t attr = 0;
    bool fast = false;
    int vec = 0;
    bool vector = false;  // fn is an eight-pixel span
    bool lean = false;    // a lean one
    // Where the scissor's rectangle is not VectorSafe: the eight-pixel span
    // for primitives whose own rectangle is (a copy between buffers that
    // lie one after the other, under a scissor wider than both), and
    // whether it is a lean one; else null.
    PixelFn inside_fn = nullptr;
    bool inside_lean = false;
    Context c;
    uint64_t regs[7] = {};
    Setup st;
    PixelFn fn = nullptr;
    // The memory epoch in which the pages this set-up draws into were last
    // marked as written, and the rectangle marked in it.
    uint64_t marked = 0;
    MarkedRect marked_rect;
    DecodedLevel* decoded = nullptr;  // of the set-up's texture, when decodable
    // Under drawing threads: the set-up's number (new at each change), and
    // the job its primitives were last queued with, in queue window
    // `job_window`.
    uint64_t id = 0;
    DrawJob* job = nullptr;
    uint64_t job_window = 0;
    uint64_t footprint_id = 0;  // the set-up (and texel source) `footprint` is of
    DrawFootprint footprint;
    // Whether `footprint`'s texture pages take in its frame's or depth's
    // over the scissor (the set-up alone drawn alone).
    bool tex_on_buffers = false;
    // The footprint of the last primitive whose texels could be told
    // (TexelsReached): `reach` of the set-up `reach_of` names, under its
    // own number `reach_id`.
    uint64_t reach_of = 0, reach_id = 0;
    TexelRect reach;
    DrawFootprint reach_footprint;
};

std::atomic<uint64_t> g_setup_ids{0};

SetupCache& SetupFor(const Gs::State& s, uint32_t attr) {
    thread_local SetupCache k;
    const bool fast = FastSpansOn();
    const int vec = g_vector_spans.load(std::memory_order_relaxed) |
                    (g_vector_short.load(std::memory_order_relaxed) ? 16 : 0) |
                    (g_vector_rows.load(std::memory_order_relaxed) ? 32 : 0);
    const bool same_switches = k.fn && k.attr == attr && k.fast == fast && k.vec == vec;
    // No register it reads written since: the same set-up.
    if (same_switches && k.gs == s.id && k.writes == s.setup_writes) return k;
    const Context& c = s.ctx[(attr >> 6) & 1];
    uint64_t regs[7];
    for (int i = 0; i < 7; ++i) regs[i] = s.regs[kSetupRegs[i]];
    k.writes = s.setup_writes;
    if (same_switches && k.s == &s && std::memcmp(&k.c, &c, sizeof c) == 0 &&
        std::memcmp(k.regs, regs, sizeof regs) == 0) {
        k.gs = s.id;
        return k;
    }
    k.s = &s, k.gs = s.id, k.attr = attr, k.fast = fast, k.vec = vec, k.c = c;
    std::memcpy(k.regs, regs, sizeof regs);
    k.st = MakeSetup(s, attr);
    k.marked = 0;
    k.decoded = nullptr;
    k.id = g_setup_ids.fetch_add(1, std::memory_order_relaxed) + 1;
    k.job = nullptr;
    Setup& st = k.st;
    k.fn = FastFor(st);
    k.vector = false;
    k.inside_fn = nullptr;
    bool lean = false;
    if (PixelFn v = VectorFor(st, k.fn, &lean)) {
        if (VectorSafe(st)) {
            k.fn = v, k.vector = true;
        } else {
            k.inside_fn = v, k.inside_lean = lean;
            // Texels in the pages drawn into: OwnFrameSpan, which reads
            // each chunk's texels where the general path does.
            if (st.scalar_fn && VectorSafeIn(st, st.sx0, st.sy0, st.sx1, st.sy1, true))
                k.fn = &OwnFrameSpan, k.vector = true;
        }
    }
    k.lean = lean && k.vector;
    if (!k.fn) k.fn = PixelFor(st.fpsm, (st.tme ? kTme : 0) | (st.abe ? kAbe : 0) | (st.zte ? kZte : 0));
    return k;
}

// The pixels a triangle or sprite may draw at most: those of its vertices'
// bounding rectangle inside the scissor's (points and lines count none).
uint64_t PixelsAtMost(const Setup& st, uint32_t type, const Vertex* v) {
    if (type < 3 || type > 6) return 0;
    const int nv = type == 6 ? 2 : 3;
    int xa = v[0].x, xb = v[0].x, ya = v[0].y, yb = v[0].y;
    for (int i = 1; i < nv; ++i) {
        xa = std::min(xa, v[i].x), xb = std::max(xb, v[i].x);
        ya = std::min(ya, v[i].y), yb = std::max(yb, v[i].y);
    }
    const int64_t x0 = std::max<int64_t>(FloorDiv(xa, 16), st.sx0),
                  x1 = std::min<int64_t>(CeilDiv(xb, 16), st.sx1);
    const int64_t y0 = std::max<int64_t>(FloorDiv(ya, 16), st.sy0),
                  y1 = std::min<int64_t>(CeilDiv(yb, 16), st.sy1);
    return x0 > x1 || y0 > y1 ? 0 : uint64_t(x1 - x0 + 1) * uint64_t(y1 - y0 + 1);
}

// Points the set-up's texture at its decoded level when there is one whose
// texels are still those of memory, decoding it when it has been asked for
// enough; returns the level (null when not decodable). Under drawing
// threads the pixels of queued primitives are counted only once the queue
// has been drawn: a level is decoded too when the primitive at hand
// (`pixels` at most) asks for enough on its own, or when the texture has
// been loaded again since it was last decoded: it is likely to be loaded
// again while primitives drawing it are queued. Its queued primitives then
// read no memory, and a texture loaded over it next need not wait for them.
DecodedLevel* UseDecoded(Gs::State& s, SetupCache& cached, uint64_t pixels) {
    Setup& st = cached.st;
    if (!st.decodable) return nullptr;
    LocalMemory& m = *s.mem;
    DrawThreads* const q = s.threads.get();
    const DecodedKey key = KeyOf(s, st);
    DecodedLevel* d = cached.decoded;
    if (!d || !(d->key == key)) d = cached.decoded = FindDecoded(key, q);
    const Level& l = st.tex.lv[0];
    if (d->ready && d->touch != m.LastTouch()) {
        if (m.ChangedSince(st.tex.psm, l.tbp, l.tbw, 0, 0, st.dec_w - 1, st.dec_h - 1, d->since)) {
            KeepCopy(*d, q);
            d->ready = false;
            d->asked = 0;
            d->reloaded = true;
            d->looked = 0;
        } else {
            d->touch = m.LastTouch();
        }
    }
    // Texels not decoded, new since they were last looked for: a picture
    // decoded before takes its copy back, one seen before is decoded now.
    thread_local std::vector<uint32_t> blocks;
    bool fits = false;
    uint64_t hash = 0;
    bool again = false;
    const bool keep = g_keep_decoded.load(std::memory_order_relaxed);
    if (keep && !d->ready && d->looked_touch != m.LastTouch() &&
        (d->looked == 0 ||
         m.ChangedSince(st.tex.psm, l.tbp, l.tbw, 0, 0, st.dec_w - 1, st.dec_h - 1, d->looked))) {
        fits = SourceBlocks(st, &blocks);
        if (fits) {
            if (q) q->BeforeRead(s, st.tex.psm, l.tbp, l.tbw, 0, 0, st.dec_w - 1, st.dec_h - 1);
            hash = HashSource(s, st, key, blocks);
            KeptCopies& k = Kept();
            const DecodedKey bare = WithoutVersion(key);
            for (size_t i = 0; i < k.copies.size(); ++i) {
                KeptCopy& c = k.copies[i];
                if (c.source.hash != hash || !(c.key == bare) || !SourceHolds(s, st, c.source, blocks))
                    continue;
                Drop(std::move(d->texels), q);
                d->texels = std::move(c.texels);
                d->source = std::move(c.source);
                k.words -= d->texels.size() + d->source.words.size();
                if (&c != &k.copies.back()) c = std::move(k.copies.back());
                k.copies.pop_back();
                d->since = m.NextEpoch();
                d->touch = m.LastTouch();
                d->ready = true;
                g_decoded_taken_back.fetch_add(1, std::memory_order_relaxed);
                break;
            }
            if (!d->ready) {
                uint64_t& seen = k.seen[hash % std::size(k.seen)];
                again = seen == hash;
                seen = hash;
            }
        }
        if (!d->ready) {
            d->looked = m.NextEpoch();
            d->looked_touch = m.LastTouch();
        }
    }
    const uint64_t enough = uint64_t(st.dec_w) * st.dec_h / 2;
    if (!d->ready && (again || d->asked >= enough || (q && (pixels >= enough || d->reloaded)))) {
        const size_t words = size_t(st.dec_w) * st.dec_h + kDecodedPad;
        if (q && !q->Empty()) {
            // The texels are read as the queue leaves them, into storage
            // no queued primitive reads.
            q->BeforeRead(s, st.tex.psm, l.tbp, l.tbw, 0, 0, st.dec_w - 1, st.dec_h - 1);
            d->texels = q->Retire(std::move(d->texels), words);
        } else {
            d->texels.resize(words);
        }
        st.decode(st.tex, m, st.dec_w, st.dec_h, d->texels.data());
        if (keep) {
            if (hash == 0 && (fits = SourceBlocks(st, &blocks))) hash = HashSource(s, st, key, blocks);
            if (fits) CaptureSource(s, st, hash, blocks, &d->source);
        }
        d->since = m.NextEpoch();  // what is written from now on is newer
        d->touch = m.LastTouch();
        d->ready = true;
    }
    st.tex_span = d->ready ? st.span_decoded : st.span_from_memory;
    st.tex_rows = d->ready ? st.rows_decoded : st.rows_from_memory;
    st.tex.decoded = d->ready ? d->texels.data() : nullptr;
    st.lane_tex = d->ready ? st.lanes_decoded : LaneTex::kNone;
    st.tex.dw = st.dec_w;
    return d;
}

// --- Repeated draws ---------------------------------------------------------

// A large primitive drawn again with the same registers, vertices, CLUT and
// texels over the same frame and depth contents leaves the same contents
// behind. The pages it may touch are kept as they were before and after it
// is drawn; a repeat finds its pages as they were before and copies in the
// ones after instead of drawing, into the same buffers or ones at other page
// bases (a background drawn into each buffer of a double-buffered display).
// A primitive is kept once it has been seen twice, so that one drawn only
// once costs no copies. Under drawing threads, a primitive met again waits
// for the queue (its pages are compared and kept as drawn); one met for the
// first time in its GS is queued as any other. The primitives are told
// apart by GS, so that one made where an earlier one was meets none of its.
std::atomic<bool> g_reuse_draws{true};
std::atomic<uint64_t> g_repeats_copied{0};
std::atomic<uint64_t> g_repeats_kept{0};

// The pages of one buffer a primitive may touch: those of its bounding
// rectangle, a row of cells at a time.
struct RepeatCells {
    uint32_t base = 0, per_row = 0, cx0 = 0, cy0 = 0, cols = 0, rows = 0;
    uint32_t Page(uint32_t i) const { return (base + cx0 + i % cols + (cy0 + i / cols) * per_row) % kPages; }
    uint32_t Count() const { return cols * rows; }
};

struct RepeatPlan {
    RepeatCells frame, depth;  // depth.rows == 0 when depth is neither read nor written
    // The texels of each level read, [x0, x1] x [y0, y1], for the change
    // check.
    struct Area {
        Psm psm;
        uint32_t tbp, tbw, x0, y0, x1, y1;
    };
    Area tex[7];
    int levels = 0;
    uint64_t tex_pages[kPages / 64] = {};  // the pages of those texels
};

// The cells of a buffer in `psm` at block `bp`, `fbw` wide, holding pixels
// [x0, x1] x [y0, y1]; false when the rectangle leaves the buffer's width.
bool RepeatCellsOf(Psm psm, uint32_t bp, uint32_t fbw, int x0, int y0, int x1, int y1, RepeatCells* out) {
    const int pw = int(PageWidth(psm)), ph = int(PageHeight(psm));
    if (fbw == 0 || uint32_t(x1) >= fbw * 64) return false;  // a row of cells stays in its row of pages
    out->base = bp / kBlocksPerPage;
    out->per_row = fbw * 64 / uint32_t(pw);
    out->cx0 = uint32_t(x0 / pw), out->cy0 = uint32_t(y0 / ph);
    out->cols = uint32_t(x1 / pw) - out->cx0 + 1, out->rows = uint32_t(y1 / ph) - out->cy0 + 1;
    return true;
}

bool SpriteTexels(const Setup& st, const Vertex* v, TexelRect* r);

// Whether a primitive (a sprite or a triangle) may be kept: large, inside
// its buffers' widths, drawing into pages none of which it reads as texels.
// Every pixel drawn lies in `px` (PixelRectOf).
bool PlanRepeat(const Setup& st, uint32_t type, const Vertex* v, const MarkedRect& px, RepeatPlan* plan) {
    const int n = type == 6 ? 2 : type >= 3 && type <= 5 ? 3 : 0;
    if (n == 0) return false;
    const int x0 = px.x0, y0 = px.y0, x1 = px.x1, y1 = px.y1;
    if (x0 > x1 || y0 > y1 || (x1 - x0 + 1) * (y1 - y0 + 1) < 128 * 128) return false;
    // A sprite that clears stores its blocks whole, which costs less than
    // comparing and copying its pages: it is drawn every time.
    if (type == 6 && st.fills) return false;
    if (st.fpsm != Psm::CT32 && st.fpsm != Psm::CT24 && st.fpsm != Psm::CT16 && st.fpsm != Psm::CT16S)
        return false;
    if (!RepeatCellsOf(st.fpsm, st.fbp, st.fbw, x0, y0, x1, y1, &plan->frame)) return false;
    plan->depth = {};
    if ((st.DepthTested() || !st.zmsk) &&
        !RepeatCellsOf(st.zpsm, st.zbp, st.fbw, x0, y0, x1, y1, &plan->depth))
        return false;
    // The pages touched, each once, none of those written read as texels
    // (a depth buffer only tested may share its pages with them).
    uint64_t drawn[kPages / 64] = {}, written[kPages / 64] = {};
    uint64_t(&tex)[kPages / 64] = plan->tex_pages;
    std::fill(std::begin(tex), std::end(tex), 0);
    for (const RepeatCells* c : {&plan->frame, &plan->depth})
        for (uint32_t i = 0; i < c->Count(); ++i) {
            const uint32_t p = c->Page(i);
            if (drawn[p / 64] >> (p % 64) & 1) return false;
            drawn[p / 64] |= uint64_t(1) << (p % 64);
            if (c == &plan->frame || !st.zmsk) written[p / 64] |= uint64_t(1) << (p % 64);
        }
    plan->levels = 0;
    TexelRect reach;
    if (st.tme && type == 6 && SpriteTexels(st, v, &reach)) {
        const TexSetup& t = st.tex;
        const Level& l = t.lv[0];
        plan->tex[plan->levels++] = {t.psm,
                                     l.tbp,
                                     l.tbw,
                                     uint32_t(reach.x0),
                                     uint32_t(reach.y0),
                                     uint32_t(reach.x1),
                                     uint32_t(reach.y1)};
        TexelRectPages(st, reach, tex);
    } else if (st.tme) {
        const TexSetup& t = st.tex;
        // Region repeat may read any texel its masks reach.
        const bool any_u = t.wms == 3, any_v = t.wmt == 3;
        for (int i = 0; i <= t.mxl; ++i) {
            const Level& l = t.lv[i];
            const uint32_t w = any_u ? 1024 : uint32_t(std::max(l.w, t.clamp_u[1] + 1));
            const uint32_t h = any_v ? 1024 : uint32_t(std::max(l.h, t.clamp_v[1] + 1));
            plan->tex[plan->levels++] = {t.psm, l.tbp, l.tbw, 0, 0, w - 1, h - 1};
            LocalMemory::PagesOf(t.psm, l.tbp, l.tbw, 0, 0, w - 1, h - 1, tex);
        }
    }
    for (uint32_t i = 0; i < kPages / 64; ++i)
        if (tex[i] & written[i]) return false;
    return true;
}

// What a primitive depends on but memory, less the frame and depth bases.
struct RepeatKey {
    uint64_t gs = 0;  // the GS's id
    const LocalMemory* mem = nullptr;
    uint32_t type = 0, attr = 0;
    uint64_t c[sizeof(Context) / 8] = {};  // the context's registers
    uint64_t regs[7] = {};
    uint64_t clut_version = 0;
    uint32_t v[3][10] = {};
    bool operator==(const RepeatKey&) const = default;
};

RepeatKey RepeatKeyOf(const Gs::State& s, const SetupCache& cached, uint32_t type, const Vertex* v) {
    RepeatKey k;
    k.gs = s.id, k.mem = s.mem.get(), k.type = type, k.attr = cached.attr;
    Context c = cached.c;
    c.frame &= ~frame::FBP.Mask();
    c.zbuf &= ~zbuf::ZBP.Mask();
    static_assert(sizeof k.c == sizeof c);
    std::memcpy(k.c, &c, sizeof c);
    std::memcpy(k.regs, cached.regs, sizeof k.regs);
    k.clut_version = s.clut_version;
    for (int i = 0; i < (type == 6 ? 2 : 3); ++i) {
        const Vertex& x = v[i];
        k.v[i][0] = uint32_t(x.x), k.v[i][1] = uint32_t(x.y), k.v[i][2] = x.z;
        k.v[i][3] = uint32_t(x.r) | uint32_t(x.g) << 8 | uint32_t(x.b) << 16 | uint32_t(x.a) << 24;
        k.v[i][4] = std::bit_cast<uint32_t>(x.s), k.v[i][5] = std::bit_cast<uint32_t>(x.t);
        k.v[i][6] = std::bit_cast<uint32_t>(x.q);
        k.v[i][7] = uint32_t(x.u), k.v[i][8] = uint32_t(x.v), k.v[i][9] = x.f;
    }
    return k;
}

struct RepeatEntry {
    RepeatKey key;
    bool ready = false;   // the pages are kept
    uint64_t since = 0;   // the memory epoch closed when kept
    uint64_t touch = 0;   // LastTouch() when the texels were last found unchanged
    uint64_t pixels = 0;  // the pixel count the draw added
    uint64_t used = 0;
    // Kept pages found no longer good, one time after another, and the
    // repeats still to pass over before the pages are kept again (see
    // DrawRepeat).
    uint32_t misses = 0, skip = 0;
    // The touched pages before, cell by cell; after, those the draw changed
    // alone (the cells in `*_changed`, in order): the others are left as
    // they were found.
    std::vector<uint32_t> frame_before, depth_before, frame_after, depth_after;
    std::vector<uint32_t> frame_changed, depth_changed;
    // The texels' pages as drawn from (those of `tex_pages`, in order), when
    // there are at most kRepeatTexelPages: texels written again as they were
    // (a picture drawn, or copied as a repeat, into the pages a pass then
    // reads) are told unchanged by their words where their pages' marks
    // have moved on.
    uint64_t tex_pages[kPages / 64] = {};
    std::vector<uint32_t> texels;
};

inline constexpr uint32_t kRepeatMisses = 3, kRepeatSkips = 15;
// The primitives held: a frame's large ones, passes over a field of
// interlaced frames met every other frame among them (16 holds fifteen
// others between one meeting and the next).
inline constexpr int kRepeatEntries = 16;
// Texels kept for comparing, at most (half of memory).
inline constexpr uint32_t kRepeatTexelPages = kPages / 2;

RepeatEntry* FindRepeat(const RepeatKey& key, bool* seen) {
    thread_local RepeatEntry entries[kRepeatEntries];
    thread_local uint64_t clock = 0;
    RepeatEntry* oldest = &entries[0];
    for (RepeatEntry& e : entries) {
        if (e.used && e.key == key) {
            e.used = ++clock;
            *seen = true;
            return &e;
        }
        if (e.used < oldest->used) oldest = &e;
    }
    *seen = false;
    oldest->ready = false;
    oldest->key = key;
    oldest->used = ++clock;
    oldest->misses = oldest->skip = 0;
    return oldest;
}

bool TexelsChangedSince(const LocalMemory& m, const RepeatPlan& plan, uint64_t since) {
    for (int i = 0; i < plan.levels; ++i) {
        const RepeatPlan::Area& a = plan.tex[i];
        if (m.ChangedSince(a.psm, a.tbp, a.tbw, a.x0, a.y0, a.x1, a.y1, since)) return true;
    }
    return false;
}

// The texel pages of `plan` kept into `e`; none when there are too many.
void KeepTexels(const LocalMemory& m, const RepeatPlan& plan, RepeatEntry* e) {
    uint32_t n = 0;
    for (uint64_t w : plan.tex_pages) n += uint32_t(std::popcount(w));
    e->texels.clear();
    std::copy(std::begin(plan.tex_pages), std::end(plan.tex_pages), std::begin(e->tex_pages));
    if (n == 0 || n > kRepeatTexelPages) return;
    e->texels.resize(size_t(n) * kPageWords);
    uint32_t* out = e->texels.data();
    for (uint32_t i = 0; i < kPages / 64; ++i)
        for (uint64_t w = plan.tex_pages[i]; w; w &= w - 1, out += kPageWords)
            std::memcpy(out, m.Words() + size_t(i * 64 + uint32_t(std::countr_zero(w))) * kPageWords,
                        kPageWords * 4);
}
// Whether the texel pages of `plan` hold what `e` kept of them.
bool SameTexels(const LocalMemory& m, const RepeatPlan& plan, const RepeatEntry& e) {
    if (e.texels.empty() || !std::equal(std::begin(plan.tex_pages), std::end(plan.tex_pages), e.tex_pages))
        return false;
    const uint32_t* kept = e.texels.data();
    for (uint32_t i = 0; i < kPages / 64; ++i)
        for (uint64_t w = plan.tex_pages[i]; w; w &= w - 1, kept += kPageWords)
            if (std::memcmp(kept, m.Words() + size_t(i * 64 + uint32_t(std::countr_zero(w))) * kPageWords,
                            kPageWords * 4) != 0)
                return false;
    return true;
}

void KeepPages(const LocalMemory& m, const RepeatCells& c, std::vector<uint32_t>* out) {
    out->resize(size_t(c.Count()) * kPageWords);
    for (uint32_t i = 0; i < c.Count(); ++i)
        std::memcpy(out->data() + size_t(i) * kPageWords, m.Words() + size_t(c.Page(i)) * kPageWords,
                    kPageWords * 4);
}
bool SamePages(const LocalMemory& m, const RepeatCells& c, const std::vector<uint32_t>& kept) {
    if (kept.size() != size_t(c.Count()) * kPageWords) return false;
    for (uint32_t i = 0; i < c.Count(); ++i)
        if (std::memcmp(kept.data() + size_t(i) * kPageWords, m.Words() + size_t(c.Page(i)) * kPageWords,
                        kPageWords * 4) != 0)
            return false;
    return true;
}
// The pages of `c` that differ from `before` (as KeepPages kept them), into
// `changed` (their cells) and `after` (their words, in that order).
void KeepChangedPages(const LocalMemory& m, const RepeatCells& c, const std::vector<uint32_t>& before,
                      std::vector<uint32_t>* changed, std::vector<uint32_t>* after) {
    changed->clear();
    for (uint32_t i = 0; i < c.Count(); ++i)
        if (std::memcmp(before.data() + size_t(i) * kPageWords, m.Words() + size_t(c.Page(i)) * kPageWords,
                        kPageWords * 4) != 0)
            changed->push_back(i);
    after->resize(changed->size() * kPageWords);
    for (size_t k = 0; k < changed->size(); ++k)
        std::memcpy(after->data() + k * kPageWords, m.Words() + size_t(c.Page((*changed)[k])) * kPageWords,
                    kPageWords * 4);
}
void PutPages(LocalMemory& m, const RepeatCells& c, const std::vector<uint32_t>& changed,
              const std::vector<uint32_t>& after) {
    for (size_t k = 0; k < changed.size(); ++k)
        std::memcpy(m.Words() + size_t(c.Page(changed[k])) * kPageWords, after.data() + k * kPageWords,
                    kPageWords * 4);
}

// Draws a repeat of a kept primitive from its pages; returns false (having
// changed nothing) when the primitive is to be drawn, with `keep` set when
// its pages should be kept afterwards (those before are kept already).
bool DrawRepeat(Gs::State& s, const SetupCache& cached, uint32_t type, const Vertex* v, const MarkedRect& px,
                RepeatPlan* plan, RepeatEntry** keep) {
    *keep = nullptr;
    if (!g_reuse_draws.load(std::memory_order_relaxed) || !PlanRepeat(cached.st, type, v, px, plan))
        return false;
    LocalMemory& m = *s.mem;
    bool seen = false;
    RepeatEntry* e = FindRepeat(RepeatKeyOf(s, cached, type, v), &seen);
    if (!seen) return false;  // kept when it comes again
    // A primitive whose texels or pages under it change every time it comes
    // (one drawn from a texture loaded again into the same place for each
    // draw) would have its pages kept twice each time for nothing: after
    // kRepeatMisses kept pages in a row have been found no longer good, it
    // is drawn without keeping for kRepeatSkips repeats, then kept again.
    if (e->skip > 0) {
        --e->skip;
        return false;
    }
    s.Sync();  // the pages are compared as drawn, and kept after drawing
    const bool kept = e->ready;
    if (e->ready && e->touch != m.LastTouch()) {
        if (TexelsChangedSince(m, *plan, e->since) && !SameTexels(m, *plan, *e))
            e->ready = false;
        else
            e->touch = m.LastTouch();
    }
    const bool depth = plan->depth.rows != 0;
    if (e->ready && SamePages(m, plan->frame, e->frame_before) &&
        (!depth || SamePages(m, plan->depth, e->depth_before))) {
        PutPages(m, plan->frame, e->frame_changed, e->frame_after);
        if (depth) PutPages(m, plan->depth, e->depth_changed, e->depth_after);
        s.pixels += e->pixels;
        e->misses = 0;
        g_repeats_copied.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    if (kept && ++e->misses >= kRepeatMisses) {
        e->ready = false;
        e->skip = kRepeatSkips;
        return false;
    }
    e->ready = false;
    KeepPages(m, plan->frame, &e->frame_before);
    if (depth) KeepPages(m, plan->depth, &e->depth_before);
    KeepTexels(m, *plan, e);
    *keep = e;
    return false;
}

void KeepRepeat(const Gs::State& s, const RepeatPlan& plan, uint64_t pixels, RepeatEntry* e) {
    LocalMemory& m = *s.mem;
    KeepChangedPages(m, plan.frame, e->frame_before, &e->frame_changed, &e->frame_after);
    if (plan.depth.rows) {
        KeepChangedPages(m, plan.depth, e->depth_before, &e->depth_changed, &e->depth_after);
    } else {
        e->depth_before.clear();
        e->depth_changed.clear();
        e->depth_after.clear();
    }
    e->pixels = pixels;
    g_repeats_kept.fetch_add(1, std::memory_order_relaxed);
    e->since = m.NextEpoch();  // what is written from now on is newer
    e->touch = m.LastTouch();
    e->ready = true;
}

// Draws a primitive of `type`, counting its pixels into *n.
void DrawShape(const Setup& st, LocalMemory& m, PixelFn fn, uint32_t type, const Vertex* v, uint64_t* n) {
    switch (type) {
    case 0: Point(st, m, fn, v[0], n); break;
    case 1:
    case 2: Line(st, m, fn, v[0], v[1], n); break;
    case 3:
    case 4:
    case 5: {
        // Flat colour comes from the last vertex, whatever the winding.
        Vertex a = v[0], b = v[1], c = v[2];
        if (!st.iip) {
            a.r = b.r = c.r;
            a.g = b.g = c.g;
            a.b = b.b = c.b;
            a.a = b.a = c.a;
            a.f = b.f = c.f;
        }
        Triangle(st, m, fn, a, b, c, n);
        break;
    }
    case 6: Sprite(st, m, fn, v[0], v[1], n); break;
    default: break;
    }
}

// Counts `drawn` pixels of a primitive into the statistics.
void Account(Gs::State& s, const Setup& st, bool vector, bool lean, uint32_t type, uint64_t drawn) {
    Gs::DrawStats& stats = s.stats;
    if (vector) g_vector_pixels.fetch_add(drawn, std::memory_order_relaxed);
    if (lean) g_lean_pixels.fetch_add(drawn, std::memory_order_relaxed);
    stats.pixels += drawn;
    (type == 6 ? stats.sprite_pixels : type >= 3 ? stats.triangle_pixels : stats.line_pixels) += drawn;
    if (st.tme) stats.textured_pixels += drawn;
    if (st.abe) stats.blended_pixels += drawn;
    if (st.zte && st.ztst != 1) stats.depth_tested_pixels += drawn;  // not ALWAYS
}

// The pixel centres a triangle may cover: its corners' bounds within the
// scissor, as Triangle takes them.
struct PixelBox {
    int x0, y0, x1, y1;
};

// The range of one texture coordinate (in UV, sixteenths of a texel) over
// a triangle's pixels, where the pixels work it out exactly, and its step
// from pixel to pixel along a row. Triangle takes the coordinate's plane
// from slopes worked out in doubles, and sums the pixels' values in floats
// from each row's first pixel. Where the plane's slopes are binary
// fractions of few digits, and the values within eight pixels of the
// triangle along a row fit a float's digits, every product and sum is
// exact: each pixel's value is the plane's at its centre, which lies
// between the corners' (the edge tests are exact) and between the plane's
// at the corners of the pixels' box. False where that is not known to
// hold. `step_y` takes its step from row to row, and `at` its value at
// the box's first pixel.
bool ExactUvRange(const Vertex* v, int32_t Vertex::*c, const PixelBox& box, double* lo, double* hi,
                  double* step, double* step_y, double* at) {
    const int64_t a0 = v[0].*c, a1 = v[1].*c, a2 = v[2].*c;
    const int64_t dx1 = int64_t(v[1].x) - v[0].x, dy1 = int64_t(v[1].y) - v[0].y;
    const int64_t dx2 = int64_t(v[2].x) - v[0].x, dy2 = int64_t(v[2].y) - v[0].y;
    constexpr int64_t kCoord = int64_t(1) << 24, kSide = int64_t(1) << 20;
    for (int64_t a : {a0, a1, a2})
        if (a <= -kCoord || a >= kCoord) return false;
    for (int64_t d : {dx1, dy1, dx2, dy2})
        if (d <= -kSide || d >= kSide) return false;
    const int64_t det = dx1 * dy2 - dx2 * dy1;
    if (det == 0) return false;
    // The slopes in pixels are 16 * n / det: binary fractions of `bits`
    // digits where det over its common factor with 16 * n is a power of two.
    auto digits = [det](int64_t n, int* bits) {
        const uint64_t den = uint64_t(std::abs(det)) / uint64_t(std::gcd(16 * n, det));
        *bits = std::countr_zero(den);
        return std::has_single_bit(den);
    };
    const int64_t nx = (a1 - a0) * dy2 - (a2 - a0) * dy1, ny = (a2 - a0) * dx1 - (a1 - a0) * dx2;
    int ex = 0, ey = 0;
    if (!digits(nx, &ex) || !digits(ny, &ey)) return false;
    // The values' digits below the point: the slopes', and the sixteenths
    // of the first corner's place the offsets are taken from.
    const int frac = std::max(ex, ey) + 4;
    const double gx = double(16 * nx) / double(det), gy = double(16 * ny) / double(det);
    const double most = double(std::max({std::abs(a0), std::abs(a1), std::abs(a2)})) + 8 * std::fabs(gx);
    if (frac > 24 || std::ldexp(most, frac) >= 0x1p24) return false;
    // The plane at the box's corners, each term exact in doubles.
    const double ox0 = box.x0 - v[0].x / 16.0, ox1 = box.x1 - v[0].x / 16.0;
    const double oy0 = box.y0 - v[0].y / 16.0, oy1 = box.y1 - v[0].y / 16.0;
    const double bx_lo = std::min(gx * ox0, gx * ox1), bx_hi = std::max(gx * ox0, gx * ox1);
    const double by_lo = std::min(gy * oy0, gy * oy1), by_hi = std::max(gy * oy0, gy * oy1);
    *lo = std::max(double(std::min({a0, a1, a2})), double(a0) + bx_lo + by_lo);
    *hi = std::min(double(std::max({a0, a1, a2})), double(a0) + bx_hi + by_hi);
    *step = gx, *step_y = gy;
    *at = double(a0) + gx * ox0 + gy * oy0;
    return *lo <= *hi;
}

// The texels along one axis of the coordinates lo..hi (sixteenths of a
// texel) as the filter takes them and the wrap mode moves them; false
// where the mode could scatter them over the texture. Bilinear takes the
// texel below (u - 0.5) * 16 and the next, the next's weight zero where
// that is whole; with `all`, every texel a pixel reads, weighted or not,
// else only those of weights not zero.
bool AxisTexels(double lo, double hi, bool lin, bool all, uint32_t mode, int size, uint32_t mn, uint32_t mx,
                int* t0, int* t1) {
    int64_t c0 = FloorDiv(int64_t(std::floor(lo)), 16), c1 = FloorDiv(int64_t(std::floor(hi)), 16);
    if (lin) {
        const int64_t f0 = int64_t(std::floor(lo - 8)), f1 = int64_t(std::floor(hi - 8));
        c0 = FloorDiv(f0, 16), c1 = all ? FloorDiv(f1, 16) + 1 : FloorDiv(f1 + 15, 16);
    }
    switch (mode) {
    case 0:  // repeat: inside the texture it moves nothing
        if (c0 < 0 || c1 >= size) return false;
        break;
    case 1:
    case 2:  // clamps keep the order
        c0 = Wrap(int(c0), mode, size, mn, mx, 0), c1 = Wrap(int(c1), mode, size, mn, mx, 0);
        break;
    default: return false;
    }
    *t0 = int(c0), *t1 = int(c1);
    return true;
}

// The texels of level 0 a triangle with UV reaches, where they can be told
// exactly (ExactUvRange); false otherwise, the texture's whole extent then
// to be taken. `all` takes every texel a span reads from memory: those of
// weights zero too, and those of the lanes an eight-pixel step works out
// past the last pixel of a row (the spans' lanes start at a row's first
// pixel; a load of texels side by side stays in their block, and so in
// their page). Without it, those the pixels' colours depend on.
bool TexelsReached(const Setup& st, uint32_t type, const Vertex* v, bool all, TexelRect* r) {
    const TexSetup& t = st.tex;
    if (!st.tme || !st.fst || t.need_lod || type < 3 || type > 5) return false;
    const PixelBox box{std::max(int(CeilDiv(std::min({v[0].x, v[1].x, v[2].x}), 16)), st.sx0),
                       std::max(int(CeilDiv(std::min({v[0].y, v[1].y, v[2].y}), 16)), st.sy0),
                       std::min(int(FloorDiv(std::max({v[0].x, v[1].x, v[2].x}), 16)), st.sx1),
                       std::min(int(FloorDiv(std::max({v[0].y, v[1].y, v[2].y}), 16)), st.sy1)};
    if (box.x0 > box.x1 || box.y0 > box.y1) return false;
    double ulo, uhi, vlo, vhi, us, vs, usy, vsy, u0, v0;
    if (!ExactUvRange(v, &Vertex::u, box, &ulo, &uhi, &us, &usy, &u0) ||
        !ExactUvRange(v, &Vertex::v, box, &vlo, &vhi, &vs, &vsy, &v0))
        return false;
    // Every pixel at a texel centre, U a texel a pixel along the rows and V
    // the same along each: where the set-up reads such rows as their
    // pixels' texels alone (texel_rows), those are all it reads. The values
    // stay inside the bounds TexelRow takes them in.
    auto centred = [](double at, double step, double step_y) {
        return std::fmod(at - 8, 16) == 0 && std::fmod(step_y, 16) == 0 && std::fmod(step, 16) == 0;
    };
    const bool texel_for_pixel =
        us == 16 && vs == 0 && centred(u0, us, usy) && centred(v0, vs, vsy) &&
        std::max({std::fabs(ulo), std::fabs(uhi), std::fabs(vlo), std::fabs(vhi)}) < 0x1p19;
    if (st.texel_rows && texel_for_pixel) all = false;
    if (all) {
        (us < 0 ? ulo : uhi) += 7 * us;
        (vs < 0 ? vlo : vhi) += 7 * vs;
    }
    const bool lin = t.mmag & 1;
    const Level& l = t.lv[0];
    return AxisTexels(ulo, uhi, lin, all, t.wms, l.w, t.minu, t.maxu, &r->x0, &r->x1) &&
           AxisTexels(vlo, vhi, lin, all, t.wmt, l.h, t.minv, t.maxv, &r->y0, &r->y1);
}

// The texels of level 0 a sprite reaches, where they can be told: every
// texel its spans may read from memory, the bilinear pair where it filters,
// up to the lanes a step works out seven pixels past a row's last pixel.
// Sprite works out T for each row and S at each tile's first pixel from
// the same floats as here, then steps S along the row by sums: the sums go
// one way from the first pixel's S, which bounds them exactly on that side,
// and stray from the far side's value in doubles by much less than the
// margin taken. False where the wrap may scatter the texels (REGION_REPEAT,
// or REPEAT past the texture's edges) or other levels are read.
bool SpriteTexels(const Setup& st, const Vertex* v, TexelRect* r) {
    const TexSetup& t = st.tex;
    if (!st.tme || t.need_lod) return false;
    const Attr a0 = VertexAttr(st, v[0]), a1 = VertexAttr(st, v[1]);
    int xa = v[0].x, xb = v[1].x, ya = v[0].y, yb = v[1].y;
    float sa = a0.s, sb = a1.s, ta = a0.t, tb = a1.t;
    if (xb < xa) std::swap(xa, xb), std::swap(sa, sb);
    if (yb < ya) std::swap(ya, yb), std::swap(ta, tb);
    if (xa == xb || ya == yb) return false;
    const MarkedRect px = PixelRectOf(st, 6, v);
    if (px.x0 > px.x1 || px.y0 > px.y1) return false;
    const float dsdx = (sb - sa) * 16.f / float(xb - xa), dtdy = (tb - ta) * 16.f / float(yb - ya);
    // Texel coordinates as TexCoords takes them, under the sprite's one Q.
    const float iq = a1.q != 0 ? 1.f / a1.q : 0.f;
    if (!st.fst && (!std::isfinite(iq) || iq == 0)) return false;
    auto coord = [&](float c, float scale) { return st.fst ? c * (1.f / 16.f) : c * iq * scale; };
    const bool lin = t.mmag & 1;
    constexpr float kMost = 0x1p19f;
    // The first and last texel a coordinate reads along its axis, before
    // the wrap, as Nearest and Bilinear take them.
    auto texels = [&](float c, int* lo, int* hi) {
        if (!(std::fabs(c) < kMost)) return false;
        *lo = lin ? FloorInt((c - 0.5f) * 16.f) >> 4 : FloorInt(c);
        *hi = *lo + (lin ? 1 : 0);
        return true;
    };
    // The same of a coordinate known to within `wide`, in doubles.
    auto texels_near = [&](double c, double wide, int* lo, int* hi) {
        if (!(std::fabs(c) + wide < kMost)) return false;
        *lo = lin ? int(FloorDiv(int64_t(std::floor((c - wide) * 16 - 8)), 16)) : int(std::floor(c - wide));
        *hi =
            lin ? int(FloorDiv(int64_t(std::floor((c + wide) * 16 - 8)), 16)) + 1 : int(std::floor(c + wide));
        return true;
    };
    int x0, x1, y0, y1, lo, hi;
    // Along the rows: the first pixel's S, and the far lane's.
    const float u_first = coord(sa + dsdx * (float(px.x0 * 16 - xa) / 16.f), st.tscale_u);
    const double s_far = double(sa) + double(dsdx) * (double((px.x1 + 7) * 16 - xa) / 16);
    const double u_far = st.fst ? s_far / 16 : s_far * double(iq) * double(st.tscale_u);
    const double wide = (std::fabs(u_far) + std::fabs(u_far - double(u_first))) * 0x1p-12 + 0x1p-8;
    if (!texels(u_first, &x0, &x1) || !texels_near(u_far, wide, &lo, &hi)) return false;
    x0 = std::min(x0, lo), x1 = std::max(x1, hi);
    // Down the rows: T of the first row and the last.
    auto row_t = [&](int py) { return coord(ta + dtdy * (float(py * 16 - ya) / 16.f), st.tscale_v); };
    if (!texels(row_t(px.y0), &y0, &y1) || !texels(row_t(px.y1), &lo, &hi)) return false;
    y0 = std::min(y0, lo), y1 = std::max(y1, hi);
    // The wrap: REPEAT moves nothing inside the texture, the clamps keep
    // the order.
    const Level& l = t.lv[0];
    auto wrap = [](int* c0, int* c1, uint32_t mode, int size, uint32_t mn, uint32_t mx) {
        if (mode == kWrapRepeat) return *c0 >= 0 && *c1 < size;
        if (mode != kWrapClamp && mode != kWrapRegionClamp) return false;
        *c0 = Wrap(*c0, mode, size, mn, mx, 0), *c1 = Wrap(*c1, mode, size, mn, mx, 0);
        return true;
    };
    if (!wrap(&x0, &x1, t.wms, l.w, t.minu, t.maxu) || !wrap(&y0, &y1, t.wmt, l.h, t.minv, t.maxv))
        return false;
    *r = {x0, y0, x1, y1};
    return true;
}

DrawFootprint FootprintOf(const Setup& st) {
    DrawFootprint f;
    f.fpsm = st.fpsm, f.fbp = st.fbp, f.fbw = st.fbw;
    f.zpsm = st.zpsm, f.zbp = st.zbp, f.depth = st.DepthUsed();
    f.x0 = st.sx0, f.y0 = st.sy0, f.x1 = st.sx1, f.y1 = st.sy1;
    // Texels drawn from a decoded copy read no memory: the copy stays as it
    // is until the queue has been drawn (one made again while primitives
    // are queued goes into new storage, DrawThreads::Retire), and it is used
    // only while its pages are as they were when it was made, so nothing
    // queued draws into them.
    if (!st.tex.decoded) TexturePages(st, f.tex);
    return f;
}

// Whether every pixel of a primitive reads the same texels, pixels of its
// own frame (OwnTexels: a colour taken from the picture), and which; `row0`
// is the first row it may reach. The texture coordinates are the same at
// every vertex: their slopes are zeros, and each pixel works out the
// texels from the same values. The texels are taken wide, a texel more on
// each side than the filter reads, and inside the texture, so that no wrap
// moves them.
bool OwnTexelsOf(const Setup& st, uint32_t type, const Vertex* v, int row0, OwnTexels* own) {
    const TexSetup& t = st.tex;
    auto word = [](Psm p) { return p == Psm::CT32 || p == Psm::CT24; };
    if (!st.tme || t.decoded || t.need_lod || type < 3 || type > 6 || t.wms > 1 || t.wmt > 1 ||
        !word(t.psm) || !word(st.fpsm) || t.lv[0].tbp != st.fbp || t.lv[0].tbw != st.fbw)
        return false;
    const bool sprite = type == 6;
    for (int i = 1; i < (sprite ? 2 : 3); ++i)
        if (st.fst ? v[i].u != v[0].u || v[i].v != v[0].v
                   : v[i].s != v[0].s || v[i].t != v[0].t || (!sprite && v[i].q != v[0].q))
            return false;
    // A sprite's Q is its second vertex's.
    const double q = sprite ? v[1].q : v[0].q;
    const double u = st.fst ? v[0].u / 16.0 : v[0].s / q * st.tscale_u;
    const double w = st.fst ? v[0].v / 16.0 : v[0].t / q * st.tscale_v;
    if (!std::isfinite(u) || !std::isfinite(w) || std::fabs(u) > 4096 || std::fabs(w) > 4096) return false;
    own->x0 = int(std::floor(u)) - 2, own->x1 = int(std::floor(u)) + 2;
    own->y0 = int(std::floor(w)) - 2, own->y1 = int(std::floor(w)) + 2;
    own->row0 = row0;
    const int tw = std::min(t.lv[0].w, 1 << t.tw), th = std::min(t.lv[0].h, 1 << t.th);
    return own->x0 >= 0 && own->y0 >= 0 && own->x1 < tw && own->y1 < th;
}

std::atomic<uint64_t> g_job_serials{0};

}  // namespace

// A queued primitive's set-up, as it stood when the primitive came.
struct DrawJob {
    Setup st;
    PixelFn fn = nullptr;
    LocalMemory* mem = nullptr;
    bool vector = false, lean = false;
    // The decoded level the primitive's pixels count towards, while its key
    // is still `key`.
    DecodedLevel* decoded = nullptr;
    DecodedKey key;
    uint64_t serial = 0;  // new at each fill, for the workers' copies
    // An indexed texture's palette, as it stood when the job was filled.
    uint16_t clut[512] = {};
    uint32_t clut_words[256] = {};
    uint64_t clut_version = 0;
};

void DrawJobDelete::operator()(DrawJob* j) const { delete j; }
DrawJobPtr NewDrawJob() { return DrawJobPtr(new DrawJob); }

uint64_t DrawJobRows(const DrawJob& job, uint32_t type, const Vertex* v, int y0, int y1) {
    // The set-up with its scissor narrowed to the rows: each pixel is worked
    // out from the primitive alone, not from where its span or rows begin.
    thread_local Setup st;
    thread_local uint64_t serial = 0;
    if (serial != job.serial) st = job.st, serial = job.serial;
    st.sy0 = std::max(job.st.sy0, y0);
    st.sy1 = std::min(job.st.sy1, y1);
    if (st.sy0 > st.sy1) return 0;
    uint64_t n = 0;
    DrawShape(st, *job.mem, job.fn, type, v, &n);
    return n;
}

void AccountJob(Gs::State& s, const DrawJob& job, uint32_t type, uint64_t drawn) {
    s.pixels += drawn;
    if (job.decoded && job.decoded->key == job.key && !job.decoded->ready) job.decoded->asked += drawn;
    Account(s, job.st, job.vector, job.lean, type, drawn);
}

// The span function of a primitive: the set-up's, or its eight-pixel span
// where only the scissor's rectangle kept it off and the primitive's own
// (its vertices' bounds within the scissor) is VectorSafe. Points and lines
// keep the set-up's.
PixelFn SpanFnOf(const SetupCache& cached, uint32_t type, const Vertex* v, bool* vector, bool* lean) {
    *vector = cached.vector, *lean = cached.lean;
    if (!cached.inside_fn || type < 3 || type > 6) return cached.fn;
    const Setup& st = cached.st;
    const int nv = type == 6 ? 2 : 3;
    int xa = v[0].x, xb = v[0].x, ya = v[0].y, yb = v[0].y;
    for (int i = 1; i < nv; ++i) {
        xa = std::min(xa, v[i].x), xb = std::max(xb, v[i].x);
        ya = std::min(ya, v[i].y), yb = std::max(yb, v[i].y);
    }
    // A sprite's pixels as Sprite finds them; a triangle's inside its
    // vertices' bounds, with a pixel to spare on each side.
    const bool sprite = type == 6;
    const int x0 = std::max(int(sprite ? CeilDiv(xa, 16) : FloorDiv(xa, 16)), st.sx0);
    const int x1 = std::min(int(sprite ? CeilDiv(xb, 16) - 1 : CeilDiv(xb, 16)), st.sx1);
    const int y0 = std::max(int(sprite ? CeilDiv(ya, 16) : FloorDiv(ya, 16)), st.sy0);
    const int y1 = std::min(int(sprite ? CeilDiv(yb, 16) - 1 : CeilDiv(yb, 16)), st.sy1);
    if (x0 > x1 || y0 > y1) return cached.fn;
    // The texels the pixels' colours depend on, where they can be told: a
    // texture whose extent takes in the pages drawn into may be read where
    // they are not (a pass over the screen reading the other buffer).
    TexelRect texels;
    const bool reached = TexelsReached(st, type, v, false, &texels);
    if (!VectorSafeIn(st, x0, y0, x1, y1, false, reached ? &texels : nullptr)) return cached.fn;
    *vector = true, *lean = cached.inside_lean;
    return cached.inside_fn;
}

void DrawPrimitive(Gs::State& s, uint32_t type, uint32_t attr, const Vertex* v) {
    SetupCache& cached = SetupFor(s, attr);
    const Setup& st = cached.st;
    ++s.stats.primitives;
    if (st.zte && st.ztst == 0) return;  // depth test NEVER
    bool vector = false, lean = false;
    const PixelFn fn = SpanFnOf(cached, type, v, &vector, &lean);
    LocalMemory& m = *s.mem;
    DrawThreads* const q = s.threads.get();
    const uint64_t at_most = q ? PixelsAtMost(st, type, v) : 0;
    DecodedLevel* const decoded = UseDecoded(s, cached, at_most);
    // The footprint of the set-up as it draws now: from its texture's
    // decoded copy or from memory.
    const uint64_t footprint_id = cached.id * 2 + (st.tex.decoded ? 1 : 0);
    if (q && cached.footprint_id != footprint_id) {
        cached.footprint = FootprintOf(st);
        cached.footprint_id = footprint_id;
        cached.tex_on_buffers = TexelsOnBuffers(cached.footprint);
    }
    // The pages drawn into are marked as written, once a memory epoch, for
    // the rectangle the set-up's primitives have reached in it: a
    // primitive's pixels lie inside its corners' bounds, as Triangle and
    // Sprite take them (points and lines round to the nearest pixel), and
    // the scissor. The scissor alone may be the whole 2048 x 2048 space,
    // which marks every page, the textures' among them, each time.
    const int nv = type == 0 ? 1 : type <= 2 || type == 6 ? 2 : 3;
    const MarkedRect px = PixelRectOf(st, type, v);
    {
        MarkedRect r = px;
        const bool same_epoch = cached.marked == m.Epoch();
        const MarkedRect& had = cached.marked_rect;
        if (r.x0 <= r.x1 && r.y0 <= r.y1 &&
            (!same_epoch || r.x0 < had.x0 || r.y0 < had.y0 || r.x1 > had.x1 || r.y1 > had.y1)) {
            if (same_epoch)
                r = {std::min(r.x0, had.x0), std::min(r.y0, had.y0), std::max(r.x1, had.x1),
                     std::max(r.y1, had.y1)};
            const uint32_t x0 = uint32_t(r.x0), y0 = uint32_t(r.y0), x1 = uint32_t(r.x1), y1 = uint32_t(r.y1);
            m.TouchRect(st.fpsm, st.fbp, st.fbw, x0, y0, x1, y1);
            if (!st.zmsk) m.TouchRect(st.zpsm, st.zbp, st.fbw, x0, y0, x1, y1);
            cached.marked = m.Epoch();
            cached.marked_rect = r;
        }
    }
    RepeatPlan plan;
    RepeatEntry* keep = nullptr;
    if (DrawRepeat(s, cached, type, v, px, &plan, &keep)) return;
    // A triangle or sprite wholly outside the scissor draws nothing: under
    // drawing threads it is not queued, where its texels would count as
    // read (a texture loaded over them next would wait for the queue).
    if (q && !keep && type >= 3 && type <= 6 && at_most == 0) return;
    // Admitted after the repeat's look at memory, which draws the queue and
    // so forgets the pages marked before it. The rows the primitive may
    // reach go with it.
    int ya = v[0].y, yb = v[0].y;
    for (int i = 1; i < nv; ++i) ya = std::min(ya, v[i].y), yb = std::max(yb, v[i].y);
    const int row0 = std::max(int(FloorDiv(ya, 16)), st.sy0),
              row1 = std::min(int(FloorDiv(yb, 16)) + 1, st.sy1);
    // A triangle reading from memory whose texture's extent takes in its
    // frame or depth is queued with the texels it reads in place of the
    // extent, where they can be told: a texture declared larger than the
    // part drawn with need not keep it from the queue. (Other set-ups keep
    // one footprint for all their primitives, admitted once.)
    uint64_t admit_id = footprint_id;
    const DrawFootprint* footprint = &cached.footprint;
    TexelRect reach;
    if (q && !keep && cached.tex_on_buffers && st.tme && !st.tex.decoded &&
        TexelsReached(st, type, v, true, &reach)) {
        if (cached.reach_of != footprint_id || !(cached.reach == reach)) {
            cached.reach_footprint = cached.footprint;
            std::fill(std::begin(cached.reach_footprint.tex), std::end(cached.reach_footprint.tex), 0);
            TexelRectPages(st, reach, cached.reach_footprint.tex);
            cached.reach = reach, cached.reach_of = footprint_id;
            cached.reach_id = (g_setup_ids.fetch_add(1, std::memory_order_relaxed) + 1) * 2;
        }
        admit_id = cached.reach_id, footprint = &cached.reach_footprint;
    }
    OwnTexels own;
    const bool has_own = q && !keep && OwnTexelsOf(st, type, v, row0, &own);
    const bool queue = q && !keep && q->Admit(s, admit_id, *footprint, has_own ? &own : nullptr);
    if (queue) {
        DrawJob* j = cached.job;
        const bool indexed = st.tme && st.tex.indexed;
        if (!j || cached.job_window != q->Window() || j->fn != fn || j->st.tex_span != st.tex_span ||
            j->st.tex.decoded != st.tex.decoded || (indexed && j->clut_version != s.clut_version)) {
            j = cached.job = q->NewJob();
            cached.job_window = q->Window();
            j->st = st, j->fn = fn, j->mem = &m, j->vector = vector, j->lean = lean;
            j->decoded = decoded;
            if (decoded) j->key = decoded->key;
            if (indexed) {
                // The palette as it stands: later loads change the GS's own.
                std::memcpy(j->clut, s.clut, sizeof j->clut);
                std::memcpy(j->clut_words, s.clut_words, sizeof j->clut_words);
                j->st.tex.clut = j->clut;
                j->st.tex.clut_words = j->clut_words;
                j->clut_version = s.clut_version;
            }
            j->serial = g_job_serials.fetch_add(1, std::memory_order_relaxed) + 1;
        }
        q->Push(s, j, type, v, row0, row1);
        return;
    }
    const uint64_t before = s.pixels;
    DrawShape(st, m, fn, type, v, &s.pixels);
    const uint64_t drawn = s.pixels - before;
    if (decoded && !decoded->ready) decoded->asked += drawn;
    if (keep) KeepRepeat(s, plan, drawn, keep);
    Account(s, st, vector, lean, type, drawn);
}

}  // namespace ps2::gs

namespace ps2::gs::testing {
void UseFastSpans(bool on) { g_fast_spans.store(on, std::memory_order_relaxed); }
void ReuseRepeatedDraws(bool on) { g_reuse_draws.store(on, std::memory_order_relaxed); }
void KeepDecodedCopies(bool on) { g_keep_decoded.store(on, std::memory_order_relaxed); }
uint64_t DecodedCopiesTakenBack() { return g_decoded_taken_back.load(std::memory_order_relaxed); }
uint64_t RepeatedDrawsCopied() { return g_repeats_copied.load(std::memory_order_relaxed); }
uint64_t RepeatedDrawsKept() { return g_repeats_kept.load(std::memory_order_relaxed); }
int RepeatedDrawsHeld() { return kRepeatEntries; }
void UseVectorSpans(VectorSpans v) { g_vector_spans.store(int(v), std::memory_order_relaxed); }
void VectorSpansForShortRuns(bool on) { g_vector_short.store(on, std::memory_order_relaxed); }
uint64_t VectorPixelsDrawn() { return g_vector_pixels.load(std::memory_order_relaxed); }
uint64_t LeanSpanPixelsDrawn() { return g_lean_pixels.load(std::memory_order_relaxed); }
void UseRowsSpans(bool on) { g_vector_rows.store(on, std::memory_order_relaxed); }
uint64_t RowsSpanPixelsDrawn() { return g_rows_pixels.load(std::memory_order_relaxed); }
uint64_t FlatRowPixelsDrawn() { return g_flat_row_pixels.load(std::memory_order_relaxed); }
uint64_t HalfCopyPixelsDrawn() { return g_half_copy_pixels.load(std::memory_order_relaxed); }
uint64_t RowsSpanLaneTexelPixels() { return g_rows_lane_texels.load(std::memory_order_relaxed); }
bool TexTablesSplitAddresses() {
    for (int code = 0; code < 64; ++code) {
        if (!IsKnownPsm(uint32_t(code))) continue;
        const bool ok = WithFormat(Psm(code), [](auto f) {
            constexpr Psm P = decltype(f)::kPsm;
            auto t = std::make_unique<TexTable<P>>();
            // Buffer widths even and odd, and a base near the end of memory,
            // so that addresses wrap.
            for (uint32_t bw : {1u, 3u, 10u})
                for (uint32_t bp : {64u, 16000u}) {
                    const Level l{bp, bw, 1, 1};
                    t->Fill(l);
                    for (uint32_t y = 0; y < 512; ++y)
                        for (uint32_t x = 0; x < 1024; ++x)
                            if (TexAddr<P>(l, x, y) != t->Addr(x, y)) return false;
                }
            return true;
        });
        if (!ok) return false;
    }
    return true;
}
}  // namespace ps2::gs::testing
