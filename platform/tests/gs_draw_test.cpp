// The GS rasterizer: coverage and fill rules, shading, texturing, and each
// test and blend mode, from small packets with exact expected pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/align.h"
#include "ps2/gs.h"
#include "ps2/gs_testing.h"
#include "ps2/testing/gs_random.h"

namespace gs_draw_test {
namespace {

using namespace ps2::gs;
using namespace ps2::gs::testing;
using ps2::testing::FillMemories;
using ps2::testing::FirstDifference;
using ps2::testing::RandomDraws;
using Writes = std::vector<std::pair<uint8_t, uint64_t>>;

constexpr uint32_t kZPage = 16;      // Z buffer pages
constexpr uint32_t kTexBlock = 640;  // textures from block 640 (page 20)
constexpr uint32_t kClutBlock = 1200;

// Feeds `w` to `vec` on the fast paths and to `ref` on the general path:
// success where both took it and their memories agree after it, else which
// word differs first. *drawn grows by the pixels `vec` drew.
::testing::AssertionResult DrawOnBothPaths(Gs& vec, Gs& ref, const Writes& w, uint64_t* drawn = nullptr) {
    Packet p;
    p.Ad(w);
    const uint64_t before = vec.PixelsDrawn();
    UseFastSpans(true);
    if (!Feed(vec, p.data)) return ::testing::AssertionFailure() << "the fast paths refused the packet";
    if (drawn) *drawn += vec.PixelsDrawn() - before;
    UseFastSpans(false);
    const bool fed = Feed(ref, p.data);
    UseFastSpans(true);
    if (!fed) return ::testing::AssertionFailure() << "the general path refused the packet";
    const std::string diff = FirstDifference(vec, ref);
    if (!diff.empty()) return ::testing::AssertionFailure() << diff;
    return ::testing::AssertionSuccess();
}

// That the draws drew pixels, `drawn` of them, and that (where the
// processor has the eight-pixel spans) more than half of them were drawn on
// those since `vector_before` (VectorPixelsDrawn).
void ExpectMostlyVector(uint64_t vector_before, uint64_t drawn) {
    EXPECT_GT(drawn, 0u);
    if (__builtin_cpu_supports("avx2")) {
        EXPECT_GT(VectorPixelsDrawn() - vector_before, drawn / 2);
    }
}

// Feeds `w` to `fast`, which copies repeated primitives from their kept
// pages, and to `slow`, which draws them again: success where both took it
// and their memories agree after it.
::testing::AssertionResult DrawWithAndWithoutRepeats(Gs& fast, Gs& slow, const Writes& w) {
    Packet p;
    p.Ad(w);
    if (!Feed(fast, p.data)) return ::testing::AssertionFailure() << "the packet was refused with repeats";
    ReuseRepeatedDraws(false);
    const bool fed = Feed(slow, p.data);
    ReuseRepeatedDraws(true);
    if (!fed) return ::testing::AssertionFailure() << "the packet was refused without repeats";
    const std::string diff = FirstDifference(fast, slow);
    if (!diff.empty()) return ::testing::AssertionFailure() << diff;
    return ::testing::AssertionSuccess();
}

// Steps of a repeated-draw case: each feeds its writes to both GSs through
// DrawWithAndWithoutRepeats, a failure naming the step's number.
struct RepeatSteps {
    Gs& fast;
    Gs& slow;
    int step = 0;
    void operator()(const Writes& w) {
        ++step;
        ASSERT_TRUE(DrawWithAndWithoutRepeats(fast, slow, w)) << "step " << step;
    }
};

// A 256x256 CT32 frame at page 0 over a Z32 depth at page 96 that is not
// written, textured from a 64x64 CT32 texture at page 64 (modulated,
// clamped) and blended, with no tests.
const Writes kTexturedFrame256 = {
    {reg::FRAME_1, Frame(0, 4, Psm::CT32)},
    {reg::ZBUF_1, Zbuf(96, Psm::Z32, 1)},
    {reg::TEST_1, TestReg(false, kAtstAlways, 0, kAfailKeep, false, false, false, kZtstAlways)},
    {reg::ALPHA_1, Alpha(0, 1, 0, 1)},
    {reg::SCISSOR_1, Scissor(0, 255, 0, 255)},
    {reg::XYOFFSET_1, 0},
    {reg::PRMODECONT, 1},
    {reg::TEX0_1, Tex0(BlockOfPage(64), 1, uint32_t(Psm::CT32), 6, 6, 1, kTfxModulate)},
    {reg::TEX1_1, Tex1(0, 0, 1, 1, 0, 0, 0)},
    {reg::CLAMP_1, Clamp(kWrapClamp, kWrapClamp, 0, 0, 0, 0)}};

std::string TestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string n = std::string("gs_") + info->test_suite_name() + "_" + info->name();
    for (char& c : n)
        if (c == '/') c = '_';
    return n;
}

// A GS with a 64x64 PSMCT32 frame at page 0 and a Z32 buffer, scissor over
// the frame, depth test ALWAYS, PRIM attributes from PRIM.
struct Draw : ::testing::Test {
    Gs gs;
    void SetUp() override {
        Send({{reg::FRAME_1, Frame(0, 1, Psm::CT32)},
              {reg::ZBUF_1, Zbuf(kZPage, Psm::CT32 /*Z32*/)},
              {reg::SCISSOR_1, Scissor(0, 63, 0, 63)},
              {reg::TEST_1, TestReg(false, 1, 0, 0, false, false, true, 1)},
              {reg::PRMODECONT, 1},
              {reg::COLCLAMP, 1},
              {reg::XYOFFSET_1, 0}});
    }
    void Send(const Writes& w) {
        Packet p;
        p.Ad(w);
        ASSERT_TRUE(Feed(gs, p.data));
    }
    uint32_t Px(uint32_t x, uint32_t y) { return gs.Mem().ReadPixel(Psm::CT32, 0, 1, x, y); }
    void Fill(uint32_t v) {
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 64; ++x) gs.Mem().WritePixel(Psm::CT32, 0, 1, x, y, v);
    }
    void Sprite(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint64_t rgbaq, uint32_t attr = 0,
                uint32_t z = 0) {
        Send({{reg::PRIM, Prim(6, attr)},
              {reg::RGBAQ, rgbaq},
              {reg::XYZ2, Xyz(x0, y0, z)},
              {reg::XYZ2, Xyz(x1, y1, z)}});
    }
    // A 1x1 pixel sprite at (0,0) with colour c.
    void Dot(uint64_t rgbaq, uint32_t attr = 0, uint32_t z = 0) { Sprite(0, 0, 16, 16, rgbaq, attr, z); }
    // Covered pixels of the 8x8 corner as a string of rows ('#' drawn).
    std::string Mask8() {
        std::string s;
        for (uint32_t y = 0; y < 8; ++y) {
            for (uint32_t x = 0; x < 8; ++x) s += Px(x, y) ? '#' : '.';
            s += '\n';
        }
        return s;
    }
};

// --- Coverage -----------------------------------------------------------

struct CoverCase {
    const char* name;
    uint32_t type;
    std::vector<std::pair<uint32_t, uint32_t>> xy;  // 1/16 pixel
    uint64_t offset;
    const char* mask;
};

TEST_F(Draw, CoverageFollowsPixelCentresAndTopLeftRule) {
    const CoverCase cases[] = {
        {"sprite on whole pixels",
         6,
         {{0, 0}, {64, 48}},
         0,
         "####....\n####....\n####....\n........\n........\n........\n........\n........\n"},
        {"sprite on half pixels",
         6,
         {{8, 8}, {72, 56}},
         0,
         "........\n.####...\n.####...\n.####...\n........\n........\n........\n........\n"},
        {"sprite corners given right to left",
         6,
         {{64, 48}, {0, 0}},
         0,
         "####....\n####....\n####....\n........\n........\n........\n........\n........\n"},
        {"sprite moved by XYOFFSET",
         6,
         {{1600, 1616}, {1632, 1648}},
         XyOffset(1600, 1600),
         "........\n##......\n##......\n........\n........\n........\n........\n........\n"},
        {"triangle: top and left edges in, slanted right edge out",
         3,
         {{0, 0}, {64, 0}, {0, 64}},
         0,
         "####....\n###.....\n##......\n#.......\n........\n........\n........\n........\n"},
        {"triangle wound the other way covers the same",
         3,
         {{0, 0}, {0, 64}, {64, 0}},
         0,
         "####....\n###.....\n##......\n#.......\n........\n........\n........\n........\n"},
        {"thin triangle between centres covers nothing",
         3,
         {{4, 4}, {12, 4}, {4, 12}},
         0,
         "........\n........\n........\n........\n........\n........\n........\n........\n"},
        {"triangle off whole pixels",
         3,
         {{8, 8}, {72, 8}, {8, 72}},
         0,
         "........\n.###....\n.##.....\n.#......\n........\n........\n........\n........\n"},
        {"point rounds to nearest",
         0,
         {{40, 24}},
         0,
         "........\n........\n...#....\n........\n........\n........\n........\n........\n"},
        {"line leaves its last pixel",
         1,
         {{0, 16}, {80, 16}},
         0,
         "........\n#####...\n........\n........\n........\n........\n........\n........\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fill(0);
        Send({{reg::XYOFFSET_1, c.offset},
              {reg::PRIM, Prim(c.type, 0)},
              {reg::RGBAQ, Rgbaq(255, 255, 255, 128)}});
        for (auto [x, y] : c.xy) Send({{reg::XYZ2, Xyz(x, y, 0)}});
        EXPECT_EQ(Mask8(), c.mask);
    }
}

// Random triangles, many reaching past the frame on any side, against the
// coverage rule worked out pixel by pixel from the edge functions: sample
// (16 px, 16 py) inside every edge, top and left edges included. The last
// rounds give each triangle a level edge, on a whole row (whose pixels a top
// edge takes in and a bottom edge leaves out) or a sixteenth either side.
TEST_F(Draw, TriangleCoverageMatchesTheEdgeFunctionsPixelByPixel) {
    std::mt19937 rng(777);
    constexpr int kOff = 1024 * 16;  // XYOFFSET: window coordinates may go negative
    Send({{reg::XYOFFSET_1, XyOffset(kOff, kOff)}});
    for (int round = 0; round < 390; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        // Small, large and very thin triangles, sub-pixel positions.
        const int span = round % 3 == 0 ? 64 * 16 : round % 3 == 1 ? 2000 * 16 : 200 * 16;
        int x[3], y[3];
        for (int i = 0; i < 3; ++i) {
            x[i] = int(rng() % uint32_t(span)) - span / 2 + 32 * 16;
            y[i] = int(rng() % uint32_t(span)) - span / 2 + 32 * 16;
        }
        if (round % 5 == 0) x[2] = x[0] + int(rng() % 5), y[2] = y[1] + int(rng() % 3);
        if (round >= 300) y[1] = y[0] = AlignDown(y[0], 16) + round / 3 % 3 - 1;
        Fill(0);
        Send({{reg::PRIM, Prim(3, 0)}, {reg::RGBAQ, Rgbaq(255, 255, 255, 128)}});
        for (int i = 0; i < 3; ++i) Send({{reg::XYZ2, Xyz(uint32_t(x[i] + kOff), uint32_t(y[i] + kOff), 0)}});
        const int64_t area = int64_t(x[1] - x[0]) * (y[2] - y[0]) - int64_t(x[2] - x[0]) * (y[1] - y[0]);
        if (area < 0) std::swap(x[1], x[2]), std::swap(y[1], y[2]);
        int mismatches = 0;
        for (int py = 0; py < 64; ++py)
            for (int px = 0; px < 64; ++px) {
                bool in = area != 0;
                for (int i = 0; i < 3 && in; ++i) {
                    const int j = (i + 1) % 3;
                    const int64_t a = -int64_t(y[j] - y[i]), b = int64_t(x[j] - x[i]);
                    const int64_t e = a * (px * 16 - x[i]) + b * (py * 16 - y[i]);
                    in = e >= ((a > 0 || (a == 0 && b > 0)) ? 0 : 1);
                }
                mismatches += in != (Px(uint32_t(px), uint32_t(py)) != 0);
            }
        ASSERT_EQ(mismatches, 0);
    }
}

TEST_F(Draw, SharedEdgesOfAStripAndAFanAreDrawnOnce) {
    // Additive blending: a pixel drawn twice would read 20.
    Fill(0);
    Send({{reg::ALPHA_1, Alpha(0, 2, 2, 1, 0x80)}});
    const uint32_t attr = 8;  // ABE
    // A strip of four triangles over an irregular band, and a fan.
    Send({{reg::PRIM, Prim(4, attr)},
          {reg::RGBAQ, Rgbaq(10, 10, 10, 0x80)},
          {reg::XYZ2, Xyz(3, 5, 0)},
          {reg::XYZ2, Xyz(27, 500, 0)},
          {reg::XYZ2, Xyz(300, 40, 0)},
          {reg::XYZ2, Xyz(257, 470, 0)},
          {reg::XYZ2, Xyz(511, 3, 0)},
          {reg::XYZ2, Xyz(600, 511, 0)}});
    Send({{reg::PRIM, Prim(5, attr)},
          {reg::XYZ2, Xyz(800, 500, 0)},
          {reg::XYZ2, Xyz(620, 600, 0)},
          {reg::XYZ2, Xyz(700, 830, 0)},
          {reg::XYZ2, Xyz(950, 900, 0)},
          {reg::XYZ2, Xyz(1000, 610, 0)},
          {reg::XYZ2, Xyz(900, 400, 0)},
          {reg::XYZ2, Xyz(620, 600, 0)}});
    int drawn = 0;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            const uint32_t r = Px(x, y) & 255;
            ASSERT_TRUE(r == 0 || r == 10) << x << "," << y << " drawn " << r / 10 << " times";
            drawn += r == 10;
        }
    EXPECT_GT(drawn, 300);
}

TEST_F(Draw, ScissorAndScanMask) {
    Fill(0);
    Send({{reg::SCISSOR_1, Scissor(2, 4, 1, 5)}, {reg::SCANMSK, 2}});
    Sprite(0, 0, 128, 128, Rgbaq(1, 1, 1, 1));
    EXPECT_EQ(Mask8(), "........\n..###...\n........\n..###...\n........\n..###...\n........\n........\n");
}

// A triangle's rows under each scan mask: the rows of the masked parity
// left as they were, every other row as the triangle draws it unmasked.
// Shapes with a level edge and without, with rows short and long, whose
// first row is even or odd.
TEST_F(Draw, ScanMaskDropsTheRowsOfItsParityFromTriangles) {
    struct Shape {
        const char* name;
        std::array<std::pair<uint32_t, uint32_t>, 3> xy;  // pixels
    };
    const Shape shapes[] = {{"level top", {{{0, 0}, {56, 0}, {0, 56}}}},
                            {"no level edge", {{{4, 1}, {60, 23}, {9, 62}}}},
                            {"level bottom from an odd row", {{{30, 3}, {62, 61}, {1, 61}}}}};
    for (const Shape& sh : shapes) {
        auto draw = [&](uint32_t scanmsk) {
            Fill(0);
            Writes w = {{reg::SCANMSK, scanmsk}, {reg::PRIM, Prim(3, 1)}};
            for (int i = 0; i < 3; ++i) {
                w.push_back({reg::RGBAQ, Rgbaq(40 + 60 * i, 200 - 50 * i, 9 + 20 * i, 0x80)});
                w.push_back({reg::XYZ2, Xyz(sh.xy[i].first * 16, sh.xy[i].second * 16, 0)});
            }
            Send(w);
        };
        draw(0);
        std::vector<uint32_t> whole(64 * 64);
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 64; ++x) whole[y * 64 + x] = Px(x, y);
        for (uint32_t scanmsk : {1u, 2u, 3u}) {
            draw(scanmsk);
            for (uint32_t y = 0; y < 64; ++y)
                for (uint32_t x = 0; x < 64; ++x) {
                    const bool dropped = (scanmsk == 2 && y % 2 == 0) || (scanmsk == 3 && y % 2 == 1);
                    ASSERT_EQ(Px(x, y), dropped ? 0u : whole[y * 64 + x])
                        << sh.name << ", SCANMSK " << scanmsk << " at " << x << "," << y;
                }
        }
    }
    Send({{reg::SCANMSK, 0}});
}

// --- Shading ------------------------------------------------------------

TEST_F(Draw, GouraudInterpolatesAndFlatTakesTheLastVertex) {
    // Red is 2x and green 2y at pixel (x, y) for x + y < 64.
    auto tri = [&](uint32_t attr) {
        Send({{reg::PRIM, Prim(3, attr)},
              {reg::RGBAQ, Rgbaq(0, 0, 7, 0x80)},
              {reg::XYZ2, Xyz(0, 0, 0)},
              {reg::RGBAQ, Rgbaq(128, 0, 7, 0x80)},
              {reg::XYZ2, Xyz(64 * 16, 0, 0)},
              {reg::RGBAQ, Rgbaq(0, 128, 7, 0x40)},
              {reg::XYZ2, Xyz(0, 64 * 16, 0)}});
    };
    Fill(0);
    tri(1);
    std::string why = CompareRegion(
        gs.Mem(), 0, 1, Psm::CT32, 0, 0, 40, 20,
        [](uint32_t x, uint32_t y) {
            uint32_t a = 0x80 - y;
            return x + y < 64 ? (2 * x) | (2 * y) << 8 | 7u << 16 | a << 24 : 0u;
        },
        1, TestName() + "_gouraud");
    EXPECT_EQ(why, "");
    Fill(0);
    tri(0);
    EXPECT_EQ(Px(10, 10), 0x40078000u);
    EXPECT_EQ(Px(0, 0), 0x40078000u);
}

// --- Texturing ----------------------------------------------------------

// Uploads a w x h PSMCT32 texture at block `bp` with texel (u, v) = fn(u, v).
template <typename Fn>
void UploadTexture(Gs& gs, uint32_t bp, uint32_t w, uint32_t h, Fn fn) {
    std::vector<uint32_t> px;
    for (uint32_t v = 0; v < h; ++v)
        for (uint32_t u = 0; u < w; ++u) px.push_back(fn(u, v));
    Upload(gs, bp, std::max(1u, w / 64), Psm::CT32, 0, 0, w, h, px);
}

TEST_F(Draw, StqIsPerspectiveCorrect) {
    // 16x16 texture whose red channel is u.
    UploadTexture(gs, kTexBlock, 16, 16, [](uint32_t u, uint32_t v) { return u | v << 8 | 0x80000000u; });
    Send({{reg::TEX0_1, Tex0(kTexBlock, 1, Psm::CT32, 4, 4, true, 1)},
          {reg::TEX1_1, 0},
          {reg::CLAMP_1, 1 | 1 << 2}});
    Fill(0);
    // Quad over x 0..32: Q falls from 1 to 0.25 and S/Q rises from 0 to 1.
    const float q1 = 0.25f;
    Send({{reg::PRIM, Prim(4, 2)},
          {reg::ST, St(0, 0)},
          {reg::RGBAQ, Rgbaq(128, 128, 128, 128, 1.0f)},
          {reg::XYZ2, Xyz(0, 0, 0)},
          {reg::ST, St(0, 1.0f)},
          {reg::RGBAQ, Rgbaq(128, 128, 128, 128, 1.0f)},
          {reg::XYZ2, Xyz(0, 256, 0)},
          {reg::ST, St(q1, 0)},
          {reg::RGBAQ, Rgbaq(128, 128, 128, 128, q1)},
          {reg::XYZ2, Xyz(512, 0, 0)},
          {reg::ST, St(q1, q1)},
          {reg::RGBAQ, Rgbaq(128, 128, 128, 128, q1)},
          {reg::XYZ2, Xyz(512, 256, 0)}});
    for (uint32_t x = 0; x < 32; ++x) {
        const double s = q1 * x / 32.0, q = 1.0 + (q1 - 1.0) * x / 32.0;
        const double u = s / q * 16.0;
        // Away from texel borders the texel is certain.
        if (std::fabs(u - std::floor(u + 0.5)) < 0.05) continue;
        EXPECT_EQ(Px(x, 4) & 255, uint32_t(std::floor(u))) << "x " << x;
    }
    // Affine interpolation would give texel 8 in the middle.
    EXPECT_EQ(Px(16, 4) & 255, 3u);
}

TEST_F(Draw, NearestAndBilinearSampling) {
    // Columns 0, 64, 128, 192, sampled one texel per pixel: bilinear samples
    // at the texel corner mix two columns half and half (clamped at the left).
    UploadTexture(gs, kTexBlock, 4, 4, [](uint32_t u, uint32_t) { return u * 64 | 0x80000000u; });
    struct Case {
        uint64_t tex1;
        uint32_t want[4];
    } cases[] = {
        {0, {0, 64, 128, 192}},      // nearest
        {1 << 5, {0, 32, 96, 160}},  // MMAG linear
    };
    for (const auto& c : cases) {
        Fill(0);
        Send({{reg::TEX0_1, Tex0(kTexBlock, 1, Psm::CT32, 2, 2, true, 1)},
              {reg::TEX1_1, c.tex1},
              {reg::CLAMP_1, 1 | 1 << 2}});
        Send({{reg::PRIM, Prim(6, 2 | 32)},
              {reg::UV, Uv(0, 0)},
              {reg::XYZ2, Xyz(0, 0, 0)},
              {reg::UV, Uv(64, 64)},
              {reg::XYZ2, Xyz(64, 64, 0)}});
        for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(Px(x, 1) & 255, c.want[x]) << "x " << x;
    }
}

TEST_F(Draw, MipLevelFromLodFormula) {
    // Level 0 (16x16) red, level 1 (8x8) green, level 2 (4x4) blue.
    const uint32_t bp[3] = {kTexBlock, kTexBlock + 32, kTexBlock + 64};
    const uint32_t col[3] = {0x800000FFu, 0x8000FF00u, 0x80FF0000u};
    for (int l = 0; l < 3; ++l)
        UploadTexture(gs, bp[l], 16 >> l, 16 >> l, [&](uint32_t, uint32_t) { return col[l]; });
    const uint64_t miptbp1 = bp[1] | 1ull << 14 | uint64_t(bp[2]) << 20 | 1ull << 34;
    struct Case {
        const char* name;
        uint32_t lcm, mxl, mmin, l;
        int k16;  // K in 1/16
        float q;
        int want;
    } cases[] = {
        {"fixed K 0: magnification", 1, 2, 2, 0, 0, 1.f, 0},
        {"fixed K 1", 1, 2, 2, 0, 16, 1.f, 1},
        {"fixed K 2", 1, 2, 2, 0, 32, 1.f, 2},
        {"K beyond MXL", 1, 1, 2, 0, 48, 1.f, 1},
        {"no mip filter: level 0", 1, 2, 0, 0, 32, 1.f, 0},
        {"Q 1/2 gives level 1", 0, 2, 2, 0, 0, 0.5f, 1},
        {"Q 1/2 with L 1 gives level 2", 0, 2, 2, 1, 0, 0.5f, 2},
        {"Q 1/4 with K -1 gives level 1", 0, 2, 2, 0, -16, 0.25f, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fill(0);
        const uint64_t tex1 =
            c.lcm | c.mxl << 2 | c.mmin << 6 | uint64_t(c.l) << 19 | uint64_t(uint32_t(c.k16) & 0xFFF) << 32;
        Send({{reg::TEX0_1, Tex0(bp[0], 1, Psm::CT32, 4, 4, true, 1)},
              {reg::TEX1_1, tex1},
              {reg::MIPTBP1_1, miptbp1},
              {reg::CLAMP_1, 0}});
        Send({{reg::PRIM, Prim(6, 2)},
              {reg::RGBAQ, Rgbaq(128, 128, 128, 128, c.q)},
              {reg::ST, St(0, 0)},
              {reg::XYZ2, Xyz(0, 0, 0)},
              {reg::ST, St(c.q, c.q)},
              {reg::XYZ2, Xyz(64, 64, 0)}});
        EXPECT_EQ(Px(1, 1), col[c.want]);
    }
    // Between two levels (MMIN 3 and 5): K 1/2 mixes levels 0 and 1 half and half.
    for (uint32_t mmin : {3u, 5u}) {
        SCOPED_TRACE(mmin);
        Fill(0);
        Send({{reg::TEX1_1, 1 | 2 << 2 | mmin << 6 | uint64_t(8) << 32}});
        Send({{reg::PRIM, Prim(6, 2)},
              {reg::RGBAQ, Rgbaq(128, 128, 128, 128, 1.f)},
              {reg::ST, St(0, 0)},
              {reg::XYZ2, Xyz(0, 0, 0)},
              {reg::ST, St(1, 1)},
              {reg::XYZ2, Xyz(64, 64, 0)}});
        EXPECT_EQ(Px(1, 1), 0x80007F7Fu);
    }
}

TEST_F(Draw, AFrameBufferReadsAsATexturePageOfPowerOfTwoSides) {
    // A 640 x 448 PSMCT32 frame buffer (buffer width 10) at block 2048,
    // read as a 1024 x 512 texture from the same base and buffer width:
    // texel (u, v) is pixel (x, y) of the picture, in every corner.
    constexpr uint32_t kBuffer = 2048, kWidth = 10;
    auto colour = [](uint32_t x, uint32_t y) {
        return 0x80000000u | (y & 0xFF) << 16 | (x >> 8) << 8 | (x & 0xFF);
    };
    for (uint32_t y = 0; y < 448; ++y)
        for (uint32_t x = 0; x < 640; ++x)
            gs.Mem().WritePixel(Psm::CT32, kBuffer, kWidth, x, y, colour(x, y));
    Fill(0);
    Send({{reg::TEX0_1, Tex0(kBuffer, kWidth, Psm::CT32, 10, 9, true, 1)},
          {reg::TEX1_1, 0},
          {reg::CLAMP_1, 1 | 1 << 2}});
    const std::pair<uint32_t, uint32_t> texels[] = {{0, 0},     {639, 0}, {0, 447}, {639, 447},
                                                    {320, 224}, {63, 64}, {64, 63}, {511, 255}};
    for (uint32_t i = 0; i < std::size(texels); ++i) {
        const auto [u, v] = texels[i];
        SCOPED_TRACE(::testing::Message() << u << ", " << v);
        Send({{reg::PRIM, Prim(6, 2 | 32)},
              {reg::UV, Uv(u * 16 + 8, v * 16 + 8)},
              {reg::XYZ2, Xyz(i * 16, 0, 0)},
              {reg::UV, Uv(u * 16 + 8, v * 16 + 8)},
              {reg::XYZ2, Xyz(i * 16 + 16, 16, 0)}});
        EXPECT_EQ(Px(i, 0), colour(u, v));
    }
}

TEST_F(Draw, ClampModes) {
    // Texel u of a 8x8 texture: red = u. Pixel x samples u = x - 4.
    UploadTexture(gs, kTexBlock, 8, 8, [](uint32_t u, uint32_t) { return u | 0x80000000u; });
    struct Case {
        const char* name;
        uint64_t clamp;
        uint32_t want[12];
    } cases[] = {
        {"repeat", 0, {4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7}},
        {"clamp", 1, {0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}},
        {"region clamp 2..5", 2 | 2 << 4 | 5 << 14, {2, 2, 2, 2, 2, 2, 2, 3, 4, 5, 5, 5}},
        {"region repeat and 3, or 4", 3 | 3 << 4 | 4 << 14, {4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fill(0);
        Send({{reg::TEX0_1, Tex0(kTexBlock, 1, Psm::CT32, 3, 3, true, 1)},
              {reg::TEX1_1, 0},
              {reg::CLAMP_1, c.clamp | 1 << 2}});
        // S from -1/2 to 1 over 12 pixels: u = x - 4.
        Send({{reg::PRIM, Prim(6, 2)},
              {reg::RGBAQ, Rgbaq(128, 128, 128, 128, 1.0f)},
              {reg::ST, St(-0.5f, 0)},
              {reg::XYZ2, Xyz(0, 0, 0)},
              {reg::ST, St(1.0f, 0.125f)},
              {reg::XYZ2, Xyz(192, 16, 0)}});
        for (uint32_t x = 0; x < 12; ++x) EXPECT_EQ(Px(x, 0) & 255, c.want[x]) << "x " << x;
    }
}

TEST_F(Draw, ClutsAndTexa) {
    // 8-bit palette (CSM1, PSMCT32): entry i = 0x80000000 | i * 0x010101, stored with the
    // CSM1 arrangement (bits 3 and 4 of the index swapped) in a 16x16 rectangle.
    std::vector<uint32_t> pal(256);
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t j = (i & ~0x18u) | ((i & 8) << 1) | ((i & 16) >> 1);
        pal[j] = 0x80000000u | i * 0x010101u;
    }
    Upload(gs, kClutBlock, 1, Psm::CT32, 0, 0, 16, 16, pal);
    // 16-bit palette for 4-bit textures, 8x2, entry i = (i, 0, 31-i) with A bit on odd i.
    std::vector<uint32_t> pal16(16);
    for (uint32_t i = 0; i < 16; ++i) pal16[i] = i | (31 - i) << 10 | (i & 1) << 15;
    Upload(gs, kClutBlock + 4, 1, Psm::CT16, 0, 0, 8, 2, pal16);
    // CSM2: a row of 16 PSMCT32 entries at (16, 3) of a 64-wide buffer.
    std::vector<uint32_t> row(16);
    for (uint32_t i = 0; i < 16; ++i) row[i] = 0x80000000u | (0xF0 - i);
    Upload(gs, kClutBlock + 8, 1, Psm::CT32, 16, 3, 16, 1, row);
    // Textures: 8-bit 16x16 with texel value 37 everywhere; 4-bit 16x16 with value 5; 16-bit direct.
    Upload(gs, kTexBlock, 1, Psm::T8, 0, 0, 16, 16, std::vector<uint32_t>(256, 37));
    Upload(gs, kTexBlock + 64, 1, Psm::T4, 0, 0, 16, 16, std::vector<uint32_t>(256, 5));
    Upload(gs, kTexBlock + 128, 1, Psm::CT16, 0, 0, 16, 16,
           std::vector<uint32_t>(256, 0x0000));  // black, no A bit
    Upload(gs, kTexBlock + 160, 1, Psm::CT16, 0, 0, 16, 16,
           std::vector<uint32_t>(256, 0x801F));  // red, A bit
    struct Case {
        const char* name;
        uint64_t tex0, texclut, texa;
        uint32_t want;
    } cases[] = {
        {"T8, CSM1 PSMCT32", Tex0(kTexBlock, 1, Psm::T8, 4, 4, true, 1, kClutBlock, Psm::CT32, 0, 0, 1), 0, 0,
         0x80252525u},
        {"T4, CSM1 PSMCT16, TEXA alpha",
         Tex0(kTexBlock + 64, 1, Psm::T4, 4, 4, true, 1, kClutBlock + 4, Psm::CT16, 0, 0, 1), 0,
         0x10 | 0x70ull << 32, 0x70D00028u},
        {"T4, CSM2 PSMCT32 at COU 1 COV 3",
         Tex0(kTexBlock + 64, 1, Psm::T4, 4, 4, true, 1, kClutBlock + 8, Psm::CT32, 1, 0, 1),
         1 | 1 << 6 | 3 << 12, 0, 0x800000EBu},
        {"CT16 black with AEM: alpha 0", Tex0(kTexBlock + 128, 1, Psm::CT16, 4, 4, true, 1), 0,
         0x40 | 1 << 15 | 0x60ull << 32, 0x00000000u},
        {"CT16 black without AEM: TA0", Tex0(kTexBlock + 128, 1, Psm::CT16, 4, 4, true, 1), 0,
         0x40 | 0x60ull << 32, 0x40000000u},
        {"CT16 A bit: TA1", Tex0(kTexBlock + 160, 1, Psm::CT16, 4, 4, true, 1), 0, 0x40 | 0x60ull << 32,
         0x600000F8u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fill(0);
        Send({{reg::TEXCLUT, c.texclut},
              {reg::TEXA, c.texa},
              {reg::TEX0_1, c.tex0},
              {reg::TEX1_1, 0},
              {reg::CLAMP_1, 0}});
        Send({{reg::PRIM, Prim(6, 2 | 32)},
              {reg::UV, Uv(0, 0)},
              {reg::XYZ2, Xyz(0, 0, 0)},
              {reg::UV, Uv(64, 64)},
              {reg::XYZ2, Xyz(64, 64, 0)}});
        EXPECT_EQ(Px(2, 2), c.want);
    }
}

TEST_F(Draw, ClutLoadModes) {
    // Two palettes: entry 0 = A at block P, B at block Q. CLD decides whether a
    // TEX0 write reloads the CLUT buffer.
    const uint32_t P = kClutBlock, Q = kClutBlock + 4;
    Upload(gs, P, 1, Psm::CT32, 0, 0, 8, 2, std::vector<uint32_t>(16, 0x800000AAu));
    Upload(gs, Q, 1, Psm::CT32, 0, 0, 8, 2, std::vector<uint32_t>(16, 0x800000BBu));
    Upload(gs, kTexBlock, 1, Psm::T4, 0, 0, 16, 16, std::vector<uint32_t>(256, 0));
    auto draw = [&](uint32_t cbp, uint32_t cld) {
        Fill(0);
        Send({{reg::TEX0_1, Tex0(kTexBlock, 1, Psm::T4, 4, 4, true, 1, cbp, Psm::CT32, 0, 0, cld)},
              {reg::PRIM, Prim(6, 2 | 32)},
              {reg::UV, Uv(0, 0)},
              {reg::XYZ2, Xyz(0, 0, 0)},
              {reg::UV, Uv(16, 16)},
              {reg::XYZ2, Xyz(16, 16, 0)}});
        return Px(0, 0) & 255;
    };
    EXPECT_EQ(draw(P, 1), 0xAAu);  // load
    EXPECT_EQ(draw(Q, 0), 0xAAu);  // no load: the buffer keeps P
    EXPECT_EQ(draw(Q, 2), 0xBBu);  // load, CBP0 = Q
    Upload(gs, Q, 1, Psm::CT32, 0, 0, 8, 2, std::vector<uint32_t>(16, 0x800000CCu));
    EXPECT_EQ(draw(Q, 4), 0xBBu);  // CBP0 is Q already: no load
    EXPECT_EQ(draw(P, 4), 0xAAu);  // differs: load, CBP0 = P
    EXPECT_EQ(draw(Q, 4), 0xCCu);
}

TEST_F(Draw, Tex2ChangesOnlyTheFormatAndClut) {
    // TEX0 points at a 4-bit texture with palette P; TEX2 switches the
    // palette to Q (and reloads it) and keeps the base and sizes.
    const uint32_t P = kClutBlock, Q = kClutBlock + 4;
    Upload(gs, P, 1, Psm::CT32, 0, 0, 8, 2, std::vector<uint32_t>(16, 0x80000011u));
    std::vector<uint32_t> q(16, 0x80000022u);
    q[3] = 0x80000033u;  // the texture's index
    Upload(gs, Q, 1, Psm::CT32, 0, 0, 8, 2, q);
    Upload(gs, kTexBlock, 1, Psm::T4, 0, 0, 16, 16, std::vector<uint32_t>(256, 3));
    Send({{reg::TEX0_1, Tex0(kTexBlock, 1, Psm::T4, 4, 4, true, 1, P, Psm::CT32, 0, 0, 1)},
          {reg::TEX2_1, Tex0(0x3FFF, 63, Psm::T4, 0, 0, false, 0, Q, Psm::CT32, 0, 0, 1)}});
    Fill(0);
    Send({{reg::PRIM, Prim(6, 2 | 32)},
          {reg::UV, Uv(0, 0)},
          {reg::XYZ2, Xyz(0, 0, 0)},
          {reg::UV, Uv(16, 16)},
          {reg::XYZ2, Xyz(16, 16, 0)}});
    EXPECT_EQ(Px(0, 0), 0x80000033u);
}

TEST_F(Draw, Xyz3QueuesAVertexWithoutDrawing) {
    // A strip whose first triangle is given with XYZ3: only the second is drawn.
    Fill(0);
    Send({{reg::PRIM, Prim(4, 0)},
          {reg::RGBAQ, Rgbaq(1, 1, 1, 1)},
          {reg::XYZ3, Xyz(0, 0, 0)},
          {reg::XYZ3, Xyz(0, 128, 0)},
          {reg::XYZ3, Xyz(128, 0, 0)},
          {reg::XYZ2, Xyz(128, 128, 0)}});
    EXPECT_EQ(Px(1, 1), 0u);           // inside the first triangle only
    EXPECT_EQ(Px(6, 6), 0x01010101u);  // inside the second
}

TEST_F(Draw, TextureFunctions) {
    // Texel (100, 200, 40, 0x40), vertex colour (0x40, 0x80, 0xFF, 0x20).
    UploadTexture(gs, kTexBlock, 4, 4, [](uint32_t, uint32_t) { return 0x4028C864u; });
    struct Case {
        uint32_t tfx;
        bool tcc;
        uint32_t want;
    } cases[] = {
        {0, false, 0x204FC832u}, {0, true, 0x104FC832u},  // MODULATE
        {1, false, 0x2028C864u}, {1, true, 0x4028C864u},  // DECAL
        {2, false, 0x206FE852u}, {2, true, 0x606FE852u},  // HIGHLIGHT
        {3, false, 0x206FE852u}, {3, true, 0x406FE852u},  // HIGHLIGHT2
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tfx * 2 + c.tcc);
        Fill(0);
        Send({{reg::TEX0_1, Tex0(kTexBlock, 1, Psm::CT32, 2, 2, c.tcc, c.tfx)},
              {reg::TEX1_1, 0},
              {reg::CLAMP_1, 0}});
        Send({{reg::PRIM, Prim(6, 2 | 32)},
              {reg::RGBAQ, Rgbaq(0x40, 0x80, 0xFF, 0x20)},
              {reg::UV, Uv(0, 0)},
              {reg::XYZ2, Xyz(0, 0, 0)},
              {reg::UV, Uv(16, 16)},
              {reg::XYZ2, Xyz(16, 16, 0)}});
        EXPECT_EQ(Px(0, 0), c.want);
    }
}

TEST_F(Draw, FogMixesTowardsFogColour) {
    Fill(0);
    Send({{reg::FOGCOL, 0x00FF00},
          {reg::PRIM, Prim(6, 4)},
          {reg::RGBAQ, Rgbaq(200, 0, 100, 0x80)},
          {reg::XYZF2, Xyzf(0, 0, 0, 0x40)},
          {reg::XYZF2, Xyzf(16, 16, 0, 0x40)}});
    // (F * C + (255 - F) * FOGCOL) >> 8 per channel, F = 0x40.
    EXPECT_EQ(Px(0, 0),
              0x80u << 24 | ((0x40 * 100) >> 8) << 16 | ((191 * 255) >> 8) << 8 | ((0x40 * 200) >> 8));
}

// --- Tests --------------------------------------------------------------

TEST_F(Draw, AlphaTestModesAndFailModes) {
    struct Case {
        uint32_t atst, aref, afail;
        uint32_t want_rgba;  // frame after drawing (0x11223344 before)
        bool z_written;
    } cases[] = {
        {0, 0, 0, 0x11223344u, false},                                       // NEVER, KEEP
        {1, 0, 0, 0x50030201u, true},                                        // ALWAYS
        {2, 0x50, 0, 0x11223344u, false},                                    // LESS 0x50: fails, KEEP
        {2, 0x51, 0, 0x50030201u, true},                                     // LESS 0x51: passes
        {3, 0x50, 0, 0x50030201u, true},                                     // LEQUAL
        {4, 0x50, 0, 0x50030201u, true},                                     // EQUAL
        {4, 0x51, 0, 0x11223344u, false}, {5, 0x51, 0, 0x11223344u, false},  // GEQUAL
        {6, 0x4F, 0, 0x50030201u, true},                                     // GREATER
        {7, 0x50, 0, 0x11223344u, false},                                    // NOTEQUAL
        {0, 0, 1, 0x50030201u, false},                                       // FB_ONLY: frame, not Z
        {0, 0, 2, 0x11223344u, true},                                        // ZB_ONLY: Z, not frame
        {0, 0, 3, 0x11030201u, false},  // RGB_ONLY: colour without alpha, not Z
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "ATST " << c.atst << " AREF " << c.aref << " AFAIL " << c.afail);
        Fill(0x11223344u);
        gs.Mem().WritePixel(Psm::Z32, ps2::gs::BlockOfPage(kZPage), 1, 0, 0, 7);
        Send({{reg::TEST_1, TestReg(true, c.atst, c.aref, c.afail, false, false, true, 1)}});
        Dot(Rgbaq(1, 2, 3, 0x50), 0, 99);
        EXPECT_EQ(Px(0, 0), c.want_rgba);
        EXPECT_EQ(gs.Mem().ReadPixel(Psm::Z32, ps2::gs::BlockOfPage(kZPage), 1, 0, 0),
                  c.z_written ? 99u : 7u);
    }
}

// The bullet holes' test word 0x200F (alpha test on, NOTEQUAL 0, failing
// pixels write Z only), alone (no depth test) and under the depth test
// GEQUAL the engine keeps in the upper bits: clear texels (alpha 0) cut
// out of the frame but still write depth; the rest draw as usual.
TEST_F(Draw, HoleAlphaTestCutsClearTexelsToDepthOnly) {
    struct Case {
        uint32_t test;
        uint32_t alpha, z;
        uint32_t want_rgba, want_z;
    } cases[] = {
        {0x200F, 0x00, 99, 0x11223344u, 99},   // clear: depth only
        {0x200F, 0x50, 99, 0x50030201u, 99},   // opaque: drawn
        {0x200F, 0x50, 3, 0x50030201u, 3},     // no depth test: drawn behind
        {0x5200F, 0x00, 99, 0x11223344u, 99},  // GEQUAL, in front: depth only
        {0x5200F, 0x50, 3, 0x11223344u, 7},    // GEQUAL, behind: nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.test << " alpha " << c.alpha << " z " << c.z);
        Fill(0x11223344u);
        gs.Mem().WritePixel(Psm::Z32, ps2::gs::BlockOfPage(kZPage), 1, 0, 0, 7);
        Send({{reg::TEST_1, c.test}});
        Dot(Rgbaq(1, 2, 3, c.alpha), 0, c.z);
        EXPECT_EQ(Px(0, 0), c.want_rgba);
        EXPECT_EQ(gs.Mem().ReadPixel(Psm::Z32, ps2::gs::BlockOfPage(kZPage), 1, 0, 0), c.want_z);
    }
}

TEST_F(Draw, DestinationAlphaTest) {
    for (bool datm : {false, true})
        for (uint32_t dst : {0x00000000u, 0x80000000u}) {
            Fill(dst);
            Send({{reg::TEST_1, TestReg(false, 1, 0, 0, true, datm, true, 1)}});
            Dot(Rgbaq(9, 9, 9, 9));
            const bool pass = bool(dst >> 31) == datm;
            EXPECT_EQ(Px(0, 0), pass ? 0x09090909u : dst) << datm << " " << dst;
        }
}

TEST_F(Draw, DepthTestModesAndFormats) {
    struct Case {
        Psm zpsm;
        uint32_t ztst, stored, z;
        bool pass;
        uint32_t after;
    } cases[] = {
        {Psm::Z32, 0, 5, 9, false, 5},  // NEVER
        {Psm::Z32, 1, 5, 3, true, 3},   // ALWAYS
        {Psm::Z32, 2, 5, 5, true, 5},   // GEQUAL
        {Psm::Z32, 2, 5, 4, false, 5},
        {Psm::Z32, 3, 5, 5, false, 5},  // GREATER
        {Psm::Z32, 3, 0xFFFFFFF0u, 0xFFFFFFF1u, true, 0xFFFFFFF1u},
        {Psm::Z24, 3, 0xFFFFF0, 0x1000000, true, 0xFFFFFF},  // Z clamps at the format's top
        {Psm::Z16, 2, 0x1234, 0x1234, true, 0x1234},
        {Psm::Z16, 3, 0xFFFE, 0x12345, true, 0xFFFF},
        {Psm::Z16S, 3, 0x7000, 0x7001, true, 0x7001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "psm " << int(c.zpsm) << " ZTST " << c.ztst << " z " << c.z);
        Fill(0);
        gs.Mem().WritePixel(c.zpsm, ps2::gs::BlockOfPage(kZPage), 1, 3, 2, c.stored);
        Send({{reg::ZBUF_1, Zbuf(kZPage, Psm(uint32_t(c.zpsm) & 15))},
              {reg::TEST_1, TestReg(false, 1, 0, 0, false, false, true, c.ztst)}});
        Sprite(48, 32, 64, 48, Rgbaq(1, 1, 1, 1), 0, c.z);
        EXPECT_EQ(Px(3, 2), c.pass ? 0x01010101u : 0u);
        EXPECT_EQ(gs.Mem().ReadPixel(c.zpsm, ps2::gs::BlockOfPage(kZPage), 1, 3, 2), c.after);
    }
    // ZMSK: the test still applies, nothing is written.
    Fill(0);
    gs.Mem().WritePixel(Psm::Z32, ps2::gs::BlockOfPage(kZPage), 1, 0, 0, 5);
    Send({{reg::ZBUF_1, Zbuf(kZPage, Psm::CT32, true)},
          {reg::TEST_1, TestReg(false, 1, 0, 0, false, false, true, 2)}});
    Dot(Rgbaq(1, 1, 1, 1), 0, 9);
    EXPECT_EQ(Px(0, 0), 0x01010101u);
    EXPECT_EQ(gs.Mem().ReadPixel(Psm::Z32, ps2::gs::BlockOfPage(kZPage), 1, 0, 0), 5u);
}

TEST_F(Draw, DepthInterpolatesAcrossATriangle) {
    // Z from 0 at the left to 64 << 16 at x = 64: pixel x holds x << 16.
    Fill(0);
    Send({{reg::PRIM, Prim(3, 0)},
          {reg::RGBAQ, Rgbaq(1, 1, 1, 1)},
          {reg::XYZ2, Xyz(0, 0, 0)},
          {reg::XYZ2, Xyz(1024, 0, 64u << 16)},
          {reg::XYZ2, Xyz(0, 1024, 0)}});
    for (uint32_t x : {0u, 5u, 17u, 40u})
        EXPECT_EQ(gs.Mem().ReadPixel(Psm::Z32, ps2::gs::BlockOfPage(kZPage), 1, x, 3), x << 16);
}

TEST_F(Draw, EveryFrameAndDepthFormatLandsWhereItsArrangementSays) {
    // A sprite over several blocks, from an odd column: each covered pixel
    // reads back through the format's own arrangement, nothing else changes.
    struct Case {
        Psm fpsm, zpsm;
        uint32_t colour, z;  // as stored
    } cases[] = {
        {Psm::CT32, Psm::Z32, 0x80306090u, 0x5678u},
        {Psm::CT24, Psm::Z24, 0x306090u, 0x5678u},
        {Psm::CT16, Psm::Z16, 0x8000u | 6u << 10 | 12u << 5 | 18u, 0x5678u},
        {Psm::CT16S, Psm::Z16S, 0x8000u | 6u << 10 | 12u << 5 | 18u, 0x5678u},
        {Psm::CT32, Psm::Z16, 0x80306090u, 0x5678u},
        {Psm::CT16, Psm::Z32, 0x8000u | 6u << 10 | 12u << 5 | 18u, 0x5678u},
    };
    const uint32_t fbp = 40, zbp = 48;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.fpsm) << "/" << int(c.zpsm));
        gs.Mem().Clear();
        Send({{reg::FRAME_1, Frame(fbp, 1, c.fpsm)}, {reg::ZBUF_1, Zbuf(zbp, Psm(uint32_t(c.zpsm) & 15))}});
        Sprite(3 * 16, 1 * 16, 43 * 16, 21 * 16, Rgbaq(0x90, 0x60, 0x30, 0x80), 0, 0x5678);
        int wrong = 0;
        for (uint32_t y = 0; y < 24; ++y)
            for (uint32_t x = 0; x < 48; ++x) {
                const bool in = x >= 3 && x < 43 && y >= 1 && y < 21;
                const uint32_t f = gs.Mem().ReadPixel(c.fpsm, BlockOfPage(fbp), 1, x, y);
                const uint32_t z = gs.Mem().ReadPixel(c.zpsm, BlockOfPage(zbp), 1, x, y);
                wrong += f != (in ? c.colour : 0u);
                wrong += z != (in ? c.z : 0u);
            }
        EXPECT_EQ(wrong, 0);
    }
}

// --- Blending -----------------------------------------------------------

TEST_F(Draw, AlphaBlendSelections) {
    // Source (200, 100, 50, As), destination (40, 80, 120, Ad 0x40).
    const uint32_t dst = 0x40785028u;
    struct Case {
        const char* name;
        uint64_t alpha;
        uint32_t as;
        bool pabe, colclamp, fba;
        uint32_t want;
    } cases[] = {
        {"(Cs-Cd)*As+Cd", Alpha(0, 1, 0, 1), 0x40, false, true, false, 0x40555A78u},
        {"(Cs-0)*Ad+0", Alpha(0, 2, 1, 2), 0x80, false, true, false, 0x80193264u},
        {"(Cd-Cs)*FIX+Cs", Alpha(1, 0, 2, 0, 0x80), 0x80, false, true, false, 0x80785028u},
        {"(0-Cd)*FIX+Cs clamps at 0", Alpha(2, 1, 2, 0, 0x40), 0x80, false, true, false, 0x80003CB4u},
        {"Cs*FIX+Cd clamps at 255", Alpha(0, 2, 2, 1, 0xFF), 0x80, false, true, false, 0x80DBFFFFu},
        {"Cs*FIX+Cd wraps without COLCLAMP", Alpha(0, 2, 2, 1, 0xFF), 0x80, false, false, false, 0x80DB17B6u},
        {"PABE: As below 0x80 draws unblended", Alpha(2, 2, 2, 1), 0x7F, true, true, false, 0x7F3264C8u},
        {"PABE: As 0x80 blends", Alpha(2, 2, 2, 1), 0x80, true, true, false, 0x80785028u},
        {"FBA sets the stored alpha's top bit", Alpha(0, 2, 2, 2, 0x80), 0x10, false, true, true,
         0x903264C8u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fill(dst);
        Send(
            {{reg::ALPHA_1, c.alpha}, {reg::PABE, c.pabe}, {reg::COLCLAMP, c.colclamp}, {reg::FBA_1, c.fba}});
        Dot(Rgbaq(200, 100, 50, c.as), 8);
        EXPECT_EQ(Px(0, 0), c.want) << std::hex << Px(0, 0);
    }
}

TEST_F(Draw, FrameMaskAnd16BitFrames) {
    Fill(0x11223344u);
    Send({{reg::FRAME_1, Frame(0, 1, Psm::CT32, 0xFF00FF00u)}});
    Dot(Rgbaq(0xAA, 0xBB, 0xCC, 0xDD));
    EXPECT_EQ(Px(0, 0), 0x11CC33AAu);
    // PSMCT16: 5 bits a channel and the alpha bit from bit 7 of A.
    Send({{reg::FRAME_1, Frame(40, 1, Psm::CT16)}});
    Dot(Rgbaq(0xF8, 0x08, 0x80, 0x80));
    EXPECT_EQ(gs.Mem().ReadPixel(Psm::CT16, ps2::gs::BlockOfPage(40), 1, 0, 0),
              0x8000u | 16u << 10 | 1u << 5 | 31u);
    // Dithering adds DIMX to each channel before the cut to 5 bits.
    Send({{reg::DTHE, 1}, {reg::DIMX, 3}});  // DM00 = 3
    Dot(Rgbaq(0x05, 0x05, 0x05, 0));
    EXPECT_EQ(gs.Mem().ReadPixel(Psm::CT16, ps2::gs::BlockOfPage(40), 1, 0, 0), 1u | 1u << 5 | 1u << 10);
}

TEST_F(Draw, HostileValuesStayInsideMemoryAndDefined) {
    // NaN and zero Q, region clamp with MIN above MAX, coordinates at the ends
    // of the 16-bit range, a scissor at the 2048 limit, every mip level on.
    UploadTexture(gs, kTexBlock, 8, 8, [](uint32_t u, uint32_t) { return u | 0x80000000u; });
    Send({{reg::SCISSOR_1, Scissor(0, 2047, 0, 2047)},
          {reg::TEX0_1, Tex0(kTexBlock, 0, Psm::T4, 15, 15, true, 0, 0, Psm::CT16, 1, 31, 1)},
          {reg::TEX1_1, 6 << 2 | 5 << 6},
          {reg::CLAMP_1, 2 | 900 << 4 | 3ull << 14 | 2ull << 2}});
    const float nan = std::nanf("");
    for (float q : {nan, 0.0f, -0.0f, 1e-30f, 1e30f}) {
        Send({{reg::PRIM, Prim(4, 1 | 2 | 8)},
              {reg::ST, St(nan, 1e30f)},
              {reg::RGBAQ, Rgbaq(1, 2, 3, 4, q)},
              {reg::XYZ2, Xyz(0, 0, 0xFFFFFFFF)},
              {reg::ST, St(-1e30f, 0)},
              {reg::XYZ2, Xyz(0xFFFF, 0, 0)},
              {reg::XYZ2, Xyz(0, 0xFFFF, 7)},
              {reg::XYZ2, Xyz(0xFFFF, 0xFFFF, 7)}});
        Send({{reg::PRIM, Prim(6, 2)}, {reg::XYZ2, Xyz(0xFFFF, 0xFFFF, 0)}, {reg::XYZ2, Xyz(0, 0, 0)}});
        Send({{reg::PRIM, Prim(1, 2)}, {reg::XYZ2, Xyz(0xFFFF, 0, 0)}, {reg::XYZ2, Xyz(0, 0xFFFF, 0)}});
    }
    // Type 7 (reserved) draws nothing and keeps no vertices.
    Fill(0);
    Send({{reg::SCISSOR_1, Scissor(0, 63, 0, 63)},
          {reg::PRIM, Prim(7, 0)},
          {reg::XYZ2, Xyz(0, 0, 0)},
          {reg::XYZ2, Xyz(160, 160, 0)},
          {reg::XYZ2, Xyz(0, 160, 0)}});
    EXPECT_EQ(Mask8(), std::string(8, '.') + "\n" + std::string(8, '.') + "\n" + std::string(8, '.') + "\n" +
                           std::string(8, '.') + "\n" + std::string(8, '.') + "\n" + std::string(8, '.') +
                           "\n" + std::string(8, '.') + "\n" + std::string(8, '.') + "\n");
}

TEST_F(Draw, PrmodeGivesTheAttributesWhenPrmodecontIsClear) {
    // PRIM asks for an untextured sprite in context 1; PRMODE (AC 0) switches
    // to context 2, whose frame is at page 40.
    Send({{reg::FRAME_2, Frame(40, 1, Psm::CT32)},
          {reg::SCISSOR_2, Scissor(0, 63, 0, 63)},
          {reg::TEST_2, TestReg(false, 1, 0, 0, false, false, false, 1)},
          {reg::XYOFFSET_2, 0},
          {reg::PRMODECONT, 0},
          {reg::PRMODE, 64 << 3}});
    Fill(0);
    Dot(Rgbaq(5, 6, 7, 8));
    EXPECT_EQ(Px(0, 0), 0u);
    EXPECT_EQ(gs.Mem().ReadPixel(Psm::CT32, ps2::gs::BlockOfPage(40), 1, 0, 0), 0x08070605u);
}

// --- Registers and events ----------------------------------------------

TEST(GsRegisters, SignalFinishLabelAndInterruptMask) {
    Gs gs;
    EXPECT_EQ(gs.ReadPriv(priv::IMR), 0x7F00u);
    gs.WriteReg(reg::SIGNAL, 0x0000FFFF'12345678ull);
    EXPECT_EQ(gs.ReadPriv(priv::SIGLBLID) & 0xFFFFFFFF, 0x5678u);
    EXPECT_TRUE(gs.ReadPriv(priv::CSR) & kCsrSignal);
    EXPECT_FALSE(gs.TakeInterrupt());  // masked
    gs.WritePriv(priv::CSR, kCsrSignal);
    EXPECT_FALSE(gs.ReadPriv(priv::CSR) & kCsrSignal);
    gs.WritePriv(priv::IMR, 0x7F00 & ~kImrFinish);
    gs.WriteReg(reg::FINISH, 0);
    EXPECT_TRUE(gs.ReadPriv(priv::CSR) & kCsrFinish);
    EXPECT_TRUE(gs.TakeInterrupt());
    gs.WriteReg(reg::LABEL, 0xFFFFFFFF'000000ABull);
    EXPECT_EQ(gs.ReadPriv(priv::SIGLBLID) >> 32, 0xABu);
    EXPECT_FALSE(gs.ReadPriv(priv::CSR) & kCsrSignal);
    gs.VblankStart(1);
    EXPECT_TRUE(gs.ReadPriv(priv::CSR) & kCsrField);
    EXPECT_TRUE(gs.ReadPriv(priv::CSR) & kCsrVsInt);
    gs.VblankStart(0);
    EXPECT_FALSE(gs.ReadPriv(priv::CSR) & kCsrField);
}

TEST(GsRegisters, TransfersThroughThePort) {
    Gs gs;
    std::vector<uint32_t> px(8 * 4);
    for (uint32_t i = 0; i < px.size(); ++i) px[i] = 0x01000000u * i + i;
    Upload(gs, 64, 1, Psm::CT32, 2, 3, 8, 4, px);
    EXPECT_EQ(gs.Mem().ReadPixel(Psm::CT32, 64, 1, 2 + 5, 3 + 2), px[2 * 8 + 5]);
    // Local to local, then back to the host.
    Packet p;
    p.Ad({{reg::BITBLTBUF, BitBltBuf{64, 1, 0, 128, 1, 0}.Encode()},
          {reg::TRXPOS, TrxPos{2, 3, 0, 0, 0}.Encode()},
          {reg::TRXREG, TrxReg{8, 4}.Encode()},
          {reg::TRXDIR, 2},
          {reg::BITBLTBUF, BitBltBuf{128, 1, 0, 0, 0, 0}.Encode()},
          {reg::TRXPOS, 0},
          {reg::TRXDIR, 1}});
    ASSERT_TRUE(Feed(gs, p.data));
    std::vector<uint64_t> out(16);
    ASSERT_EQ(gs.ReadImage(out.data(), out.size()), 16u);
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(uint32_t(out[i / 2] >> (32 * (i & 1))), px[i]);
    EXPECT_EQ(gs.ReadImage(out.data(), 1), 0u);
}

// The test kit's upload of an image longer than one IMAGE tag can carry
// (256 x 512 at 32 bits is 32768 quadwords, one more than NLOOP holds)
// lands every pixel; an odd count of units ends on a padded quadword.
TEST(GsRegisters, AnUploadLongerThanOneTagLandsWhole) {
    for (const auto& [w, h] : {std::pair{256u, 512u}, std::pair{257u, 511u}}) {
        SCOPED_TRACE(::testing::Message() << w << " x " << h);
        Gs gs;
        std::vector<uint32_t> px(size_t(w) * h);
        for (uint32_t i = 0; i < px.size(); ++i) px[i] = i * 2654435761u;
        Upload(gs, 0, 5, Psm::CT32, 0, 0, w, h, px);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(gs.Mem().ReadPixel(Psm::CT32, 0, 5, x, y), px[size_t(y) * w + x]) << x << ", " << y;
    }
}

// --- Specialised spans against the general path ---------------------------

// Flat clears (a sprite and a strip of triangles, depth test off or ALWAYS,
// depth written or not) for every frame and depth format, at odd positions
// and sizes and cut by the scissor: the specialised spans store whole rows
// of blocks at a time, and must leave memory as the general path does.
TEST(DrawEquivalence, FlatClearsMatchTheGeneralPath) {
    struct Case {
        uint32_t x0, y0, x1, y1;  // whole pixels
        uint32_t sx0, sx1, sy0, sy1;
    } cases[] = {
        {0, 0, 64, 32, 0, 127, 0, 127},   // whole blocks
        {3, 5, 61, 30, 0, 127, 0, 127},   // odd edges
        {0, 0, 128, 64, 7, 70, 3, 40},    // cut by the scissor mid-block
        {9, 1, 10, 2, 0, 127, 0, 127},    // one pixel
        {16, 8, 24, 16, 0, 127, 0, 127},  // one block of a 32-bit frame
    };
    const Psm frames[] = {Psm::CT32, Psm::CT24, Psm::CT16, Psm::CT16S};
    const Psm depths[] = {Psm::Z32, Psm::Z24, Psm::Z16, Psm::Z16S};
    // Alpha tests no pixel passes, which leave the clear the frame alone,
    // its colour alone or depth alone; with a destination alpha test too.
    const struct AlphaTest {
        bool ate;
        uint32_t afail;
        bool date;
    } alpha_tests[] = {{false, kAfailKeep, false},  {true, kAfailKeep, false},    {true, kAfailFbOnly, false},
                       {true, kAfailZbOnly, false}, {true, kAfailRgbOnly, false}, {true, kAfailZbOnly, true},
                       {true, kAfailRgbOnly, true}};
    Gs fast, slow;
    std::mt19937 rng(99);
    FillMemories(fast, slow, rng);
    for (const Case& c : cases)
        for (Psm f : frames)
            for (Psm z : depths)
                // No depth test, ALWAYS, no depth write; then ALWAYS with the
                // depth buffer on the frame's own pages, and on its second
                // row of pages, where a 16-bit depth buffer's first row of
                // pages lies over a 32-bit frame's second: the words of the
                // two buffers are shared there and their order decides them.
                for (int mode = 0; mode < 5; ++mode) {
                    const uint32_t zbps[] = {32, 32, 32, 0, 2};
                    // Every alpha test on one frame and depth format, the
                    // first (none) on the others.
                    const size_t tests = f == Psm::CT32 || z == Psm::Z24 ? std::size(alpha_tests) : 1;
                    for (size_t k = 0; k < tests; ++k) {
                        const AlphaTest& at = alpha_tests[k];
                        SCOPED_TRACE(::testing::Message()
                                     << "rect " << c.x0 << "," << c.y0 << " frame " << int(f) << " depth "
                                     << int(z) << " mode " << mode << " alpha test " << k);
                        const uint32_t zv = rng() & 0xFFFFFFFF;
                        Writes w = {{reg::FRAME_1, Frame(0, 2, f)},
                                    {reg::ZBUF_1, Zbuf(zbps[mode], z, mode == 2)},
                                    {reg::TEST_1, TestReg(at.ate, kAtstNever, 0, at.afail, at.date, rng() & 1,
                                                          mode != 0, 1)},
                                    {reg::SCISSOR_1, Scissor(c.sx0, c.sx1, c.sy0, c.sy1)},
                                    {reg::XYOFFSET_1, 0},
                                    {reg::PRMODECONT, 1},
                                    {reg::COLCLAMP, 1},
                                    {reg::FBA_1, rng() & 1},
                                    {reg::RGBAQ, Rgbaq(rng() & 255, rng() & 255, rng() & 255, rng() & 255)},
                                    {reg::PRIM, Prim(6, 0)},
                                    {reg::XYZ2, Xyz(c.x0 * 16, c.y0 * 16, zv)},
                                    {reg::XYZ2, Xyz(c.x1 * 16, c.y1 * 16, zv)},
                                    {reg::RGBAQ, Rgbaq(rng() & 255, rng() & 255, rng() & 255, rng() & 255)},
                                    {reg::PRIM, Prim(4, 0)}};
                        for (uint32_t y = c.y0 + 1; y <= c.y1 + 9; y += 8) {
                            w.push_back({reg::XYZ2, Xyz(c.x1 * 16, y * 16, zv)});
                            w.push_back({reg::XYZ2, Xyz(c.x0 * 16, y * 16, zv)});
                        }
                        ASSERT_TRUE(DrawOnBothPaths(fast, slow, w));
                    }
                }
    EXPECT_EQ(fast.PixelsDrawn(), slow.PixelsDrawn());
}

// Clears large enough to cover whole blocks and pages, which the fast path
// fills a block at a time and the general path pixel by pixel: sprites and
// strips of squares (whose triangles cover blocks only in part along their
// diagonals) for every frame and depth format, with and without frame and
// depth masks, at edges on and off the blocks and pages, one pixel wide or
// tall, with a scissor that cuts them mid-block, and with the depth buffer
// over the frame's pages (where the fill must keep the pixels' order).
TEST(DrawEquivalence, ClearsOfWholeBlocksMatchTheGeneralPath) {
    struct Rect {
        uint32_t x0, y0, x1, y1;  // whole pixels, the ends excluded
    };
    const Rect rects[] = {
        {0, 0, 64, 32},        // one page of a 32-bit buffer, on its lines
        {67, 3, 190, 45},      // both ends mid-block
        {200, 16, 328, 80},    // on 16-pixel blocks, mid-page
        {340, 8, 341, 100},    // one pixel wide
        {350, 41, 520, 42},    // one pixel tall
        {520, 100, 600, 205},  // across pages, mid-block
        {0, 108, 300, 133},    // wider than the depth's offset from the frame in the last mask
        {104, 141, 136, 250},  // squares of 32 by 32 pixels, their diagonals across blocks
    };
    const Psm frames[] = {Psm::CT32, Psm::CT24, Psm::CT16, Psm::CT16S};
    const Psm depths[] = {Psm::Z32, Psm::Z24, Psm::Z16, Psm::Z16S};
    const struct Mask {
        uint32_t fbmsk;
        bool zmsk;
        uint32_t zbp;  // pages
    } masks[] = {
        {0, false, 100},            // both written
        {0x80F0F00Fu, false, 100},  // some bits of each channel kept
        {0xFFFFFFFFu, false, 100},  // depth alone
        {0, true, 100},             // frame alone
        {0x00FF00FFu, true, 100},   // part of the frame alone
        {0, false, 2},              // depth over the frame's pages
    };
    const uint64_t scissors[] = {Scissor(0, 639, 0, 255), Scissor(13, 597, 5, 202)};
    Gs fast, slow;
    std::mt19937 rng(31);
    FillMemories(fast, slow, rng);
    for (Psm f : frames)
        for (Psm z : depths)
            for (const Mask& mk : masks)
                for (uint64_t sc : scissors)
                    for (int tri = 0; tri < 2; ++tri) {
                        SCOPED_TRACE(::testing::Message()
                                     << "frame " << int(f) << " depth " << int(z) << " fbmsk " << mk.fbmsk
                                     << " zmsk " << mk.zmsk << " zbp " << mk.zbp << " scissor " << sc
                                     << " triangles " << tri);
                        Writes w = {
                            {reg::FRAME_1, Frame(0, 10, f, mk.fbmsk)},
                            {reg::ZBUF_1, Zbuf(mk.zbp, z, mk.zmsk)},
                            {reg::TEST_1, TestReg(true, kAtstAlways, 0, 0, false, false, true, 1)},
                            {reg::SCISSOR_1, sc},
                            {reg::XYOFFSET_1, 0},
                            {reg::PRMODECONT, 1},
                            {reg::COLCLAMP, 1},
                            {reg::DTHE, uint64_t(f == Psm::CT32)},  // no dither but into 16-bit frames
                            {reg::FBA_1, rng() & 1},
                            {reg::RGBAQ, Rgbaq(rng() & 255, rng() & 255, rng() & 255, rng() & 255)}};
                        for (const Rect& r : rects) {
                            const uint32_t zv = rng();
                            if (!tri) {
                                w.push_back({reg::PRIM, Prim(6, 0)});
                                w.push_back({reg::XYZ2, Xyz(r.x0 * 16, r.y0 * 16, zv)});
                                w.push_back({reg::XYZ2, Xyz(r.x1 * 16, r.y1 * 16, zv)});
                                continue;
                            }
                            // Squares 32 pixels high down the rectangle.
                            w.push_back({reg::PRIM, Prim(4, 0)});
                            for (uint32_t y = r.y0;; y = std::min(y + 32, r.y1)) {
                                w.push_back({reg::XYZ2, Xyz(r.x1 * 16, y * 16, zv)});
                                w.push_back({reg::XYZ2, Xyz(r.x0 * 16, y * 16, zv)});
                                if (y == r.y1) break;
                            }
                        }
                        ASSERT_TRUE(DrawOnBothPaths(fast, slow, w));
                    }
    EXPECT_EQ(fast.PixelsDrawn(), slow.PixelsDrawn());
}

// Flat clears drawn as single triangles of every shape, whose rows the fast
// path walks along only the edges each side has: two edges on the left or
// on the right, a level edge above or below, corners off the pixel centres
// (a strip of squares half a pixel above the rows, as a renderer's clear of
// a field lies), slivers and a scissor cutting the rows mid-band, each in
// both windings, into 32 and 16-bit buffers with and without masks, flat
// or shaded with one colour (and shaded ones whose corners differ, which
// are no clears), blocks stored 32 bytes at a time or 16.
TEST(DrawEquivalence, FlatClearTrianglesOfEveryShapeMatchTheGeneralPath) {
    struct Tri {
        int32_t x[3], y[3];  // 1/16 pixel
        uint64_t scissor;
    } tris[] = {
        {{640, 32, 960}, {32, 480, 800}, Scissor(0, 127, 0, 127)},   // two edges on the left
        {{160, 960, 240}, {32, 400, 880}, Scissor(0, 127, 0, 127)},  // two edges on the right
        {{56, 1000, 520}, {36, 36, 900}, Scissor(0, 127, 0, 127)},   // level top edge
        {{500, 40, 1010}, {41, 777, 777}, Scissor(0, 127, 0, 127)},  // level bottom edge
        {{1024, 512, 1024}, {-8 + 160, -8 + 160, 504 + 160}, Scissor(0, 127, 0, 127)},  // half a pixel up
        {{512, 1024, 512}, {-8 + 160, 504 + 160, 504 + 160}, Scissor(0, 127, 0, 127)},  // its other half
        {{100, 260, 1900}, {20, 1980, 1000}, Scissor(0, 127, 0, 127)},                  // a long sliver
        {{40, 1500, 700}, {100, 300, 1600}, Scissor(13, 90, 21, 83)},                   // cut mid-band
        // A 32x32 square on the blocks as two triangles, split on either
        // diagonal: the second fills the blocks the first left part-done.
        {{768, 256, 768}, {256, 256, 768}, Scissor(0, 127, 0, 127)},
        {{256, 768, 256}, {256, 768, 768}, Scissor(0, 127, 0, 127)},
        {{256, 768, 256}, {256, 256, 768}, Scissor(0, 127, 0, 127)},
        {{768, 768, 256}, {256, 768, 768}, Scissor(0, 127, 0, 127)},
        // A 21x13 square off the pixel centres, as two triangles.
        {{933, 597, 933}, {361, 361, 569}, Scissor(0, 127, 0, 127)},
        {{597, 933, 597}, {361, 569, 569}, Scissor(0, 127, 0, 127)},
        // A sliver whose rows lie apart, leaving blocks between them empty.
        {{200, 216, 1900}, {40, 40, 170}, Scissor(0, 127, 0, 127)},
    };
    const struct Buffers {
        Psm f, z;
        uint32_t fbmsk;
        bool zmsk;
        uint32_t zpage = 32;
    } buffers[] = {
        {Psm::CT32, Psm::Z24, 0, false},
        {Psm::CT32, Psm::Z32, 0x80F0F00Fu, false},
        {Psm::CT24, Psm::Z16S, 0, true},
        {Psm::CT16, Psm::Z16, 0, false},
        {Psm::CT16S, Psm::Z32, 0x00FF00FFu, false},
        {Psm::CT32, Psm::Z24, ~0u, false},         // depth alone
        {Psm::CT32, Psm::Z32, 0x0000FF00u, true},  // frame alone, masked
        // Depth pages among the frame's: page 3 holds the frame's pixels
        // 64..127 of rows 32..63 and the depth's 0..63 of rows 0..63, their
        // first blocks' words both in rows 32..39 (depth left of frame),
        // which a clear must not fill one buffer after the other.
        {Psm::CT32, Psm::Z16, 0, false, 3},
        // Depth pages wrapping round memory to the frame's start.
        {Psm::CT32, Psm::Z24, 0, false, kPages - 1},
        // 16-bit blocks alone: the frame masked, the depth alone, and both
        // with the depth's pages wrapping round memory.
        {Psm::CT16, Psm::Z16, 0x00F800F8u, true},
        {Psm::CT16S, Psm::Z16S, ~0u, false},
        {Psm::CT16S, Psm::Z16, 0, false, kPages - 1},
        // A 32-bit frame beside a 16-bit depth, each with blocks of its own
        // width, and the frame's 16-bit blocks beside 32-bit depth ones.
        {Psm::CT32, Psm::Z16S, 0x0F0F0F0Fu, false},
        {Psm::CT16, Psm::Z24, 0, false},
    };
    // What the corners carry: a flat triangle takes the last one's colour
    // whatever the others'; a shaded one is a clear only where all three
    // have one colour and, the depth written, one depth.
    enum class Corners { kFlat, kShadedOneColour, kShadedOtherColour, kOtherDepth };
    const Corners corners[] = {Corners::kFlat, Corners::kShadedOneColour, Corners::kShadedOtherColour,
                               Corners::kOtherDepth};
    Gs fast, slow;
    std::mt19937 rng(57);
    FillMemories(fast, slow, rng);
    uint64_t drawn = 0;
    // Blocks stored 32 bytes at a time and 16.
    for (const VectorSpans isa : {VectorSpans::kBest, VectorSpans::kOff})
        for (const Buffers& b : buffers)
            for (const Tri& t : tris)
                for (const Corners c : corners)
                    for (int reversed = 0; reversed < 2; ++reversed) {
                        SCOPED_TRACE(::testing::Message()
                                     << "isa " << int(isa) << " frame " << int(b.f) << " depth " << int(b.z)
                                     << " triangle " << (&t - tris) << " corners " << int(c) << " reversed "
                                     << reversed);
                        const uint32_t zv = rng();
                        const bool shaded = c != Corners::kFlat;
                        Writes w = {{reg::FRAME_1, Frame(0, 2, b.f, b.fbmsk)},
                                    {reg::ZBUF_1, Zbuf(b.zpage, b.z, b.zmsk)},
                                    {reg::TEST_1, TestReg(false, kAtstAlways, 0, 0, false, false, true, 1)},
                                    {reg::SCISSOR_1, t.scissor},
                                    {reg::XYOFFSET_1, 0},
                                    {reg::PRMODECONT, 1},
                                    {reg::COLCLAMP, 1},
                                    {reg::FBA_1, rng() & 1},
                                    {reg::PRIM, Prim(3, shaded ? 1 : 0)}};
                        const uint64_t one = Rgbaq(rng() & 255, rng() & 255, rng() & 255, rng() & 255);
                        for (int k = 0; k < 3; ++k) {
                            const int i = reversed ? 2 - k : k;
                            uint64_t colour = one;
                            if (c == Corners::kFlat)
                                colour = Rgbaq(rng() & 255, rng() & 255, rng() & 255, rng() & 255);
                            // One channel of the middle corner a step off.
                            if (c == Corners::kShadedOtherColour && k == 1)
                                colour ^= uint64_t(1) << (8 * (rng() % 4));
                            const uint32_t z =
                                c == Corners::kOtherDepth && k == 1 ? zv ^ 1u << (rng() % 24) : zv;
                            w.push_back({reg::RGBAQ, colour});
                            w.push_back({reg::XYZ2, Xyz(uint32_t(t.x[i]), uint32_t(t.y[i]), z)});
                        }
                        UseVectorSpans(isa);
                        const auto same = DrawOnBothPaths(fast, slow, w, &drawn);
                        UseVectorSpans(VectorSpans::kBest);
                        ASSERT_TRUE(same);
                    }
    EXPECT_GT(drawn, 0u);
    EXPECT_EQ(fast.PixelsDrawn(), slow.PixelsDrawn());
}

// Random states and primitives drawn twice, once through the rasterizer's
// specialised spans and once through its general pixel path, over the same
// random memory: every bit of memory must come out the same.
TEST(DrawEquivalence, SpecialisedSpansMatchTheGeneralPath) {
    Gs fast, slow;
    RandomDraws r(20261216);
    std::mt19937& rng = r.rng;
    auto pick = [&r](uint32_t n) { return r.pick(n); };
    auto chance = [&r](uint32_t in4) { return r.chance(in4); };
    FillMemories(fast, slow, rng);

    const Psm frames[] = {Psm::CT32, Psm::CT24, Psm::CT16, Psm::CT16S};
    const Psm depths[] = {Psm::Z32, Psm::Z24, Psm::Z16, Psm::Z16S};
    const Psm texels[] = {Psm::CT32, Psm::CT24, Psm::CT16, Psm::CT16S, Psm::T8, Psm::T4, Psm::T8H};
    constexpr uint32_t kTex = 2048, kClut = 3000;  // blocks
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        const uint32_t x0 = pick(48), y0 = pick(48);
        Writes w = {
            {reg::FRAME_1,
             Frame(pick(2) * 8, 1 + pick(2), frames[pick(4)], chance(1) ? uint32_t(rng()) : 0u)},
            {reg::ZBUF_1, Zbuf(32, depths[pick(4)], chance(1))},
        };
        r.PixelTests(w);
        w.insert(
            w.end(),
            {
                {reg::DIMX, uint64_t(rng()) << 32 | rng()},
                {reg::FOGCOL, rng() & 0xFFFFFF},
                {reg::SCANMSK, chance(3) ? 0 : pick(4)},
                {reg::SCISSOR_1, Scissor(x0, x0 + pick(80), y0, y0 + pick(80))},
                {reg::XYOFFSET_1, 0},
                {reg::PRMODECONT, 1},
                {reg::TEXA, uint64_t(pick(256)) | uint64_t(pick(2)) << 15 | uint64_t(pick(256)) << 32},
                {reg::TEX0_1,
                 Tex0(kTex, 1 + pick(2), texels[pick(7)], 2 + pick(5), 2 + pick(5), pick(2),
                      chance(2) ? 0 : pick(4), kClut, chance(2) ? Psm::CT32 : Psm::CT16, 0, pick(32), 1)},
                {reg::TEX1_1, uint64_t(pick(2)) | uint64_t(chance(1) ? 1 + pick(2) : 0) << 2 |
                                  uint64_t(pick(2)) << 5 | uint64_t(pick(6)) << 6 | uint64_t(pick(4)) << 19 |
                                  uint64_t(pick(4096)) << 32},
                {reg::MIPTBP1_1, uint64_t(kTex + 64) | 1ull << 14 | uint64_t(kTex + 96) << 20 | 1ull << 34},
                {reg::CLAMP_1, (chance(2) ? 0 : uint64_t(pick(4)) | uint64_t(pick(4)) << 2) |
                                   uint64_t(pick(64)) << 4 | uint64_t(pick(64)) << 14 |
                                   uint64_t(pick(64)) << 24 | uint64_t(pick(64)) << 34},
            });
        for (int prim = 0; prim < 6; ++prim) {
            w.push_back({reg::PRIM,
                         Prim(pick(7), pick(2) | pick(2) << 1 | pick(2) << 2 | pick(2) << 3 | pick(2) << 5)});
            for (int v = 0; v < 3; ++v) {
                // Q mostly in range, sometimes negative, zero, minus zero or NaN.
                const float qs[] = {r.real(0.25f, 2.f), r.real(0.25f, 2.f), r.real(-1.f, 4.f), 0.f, -0.f,
                                    std::nanf("")};
                const float q = pick(4) ? qs[0] : qs[1 + pick(5)];
                r.Vertex(w, x0, y0, 96, 96, q);
            }
        }
        ASSERT_TRUE(DrawOnBothPaths(fast, slow, w));
        ASSERT_EQ(fast.PixelsDrawn(), slow.PixelsDrawn());
    }
    // The rounds drew something.
    EXPECT_GT(fast.PixelsDrawn(), 100000u);
}

// The one-pixel fast spans and the eight-pixel spans (where the processor
// has AVX2) against the general path: random
// primitives over every frame and depth format, texture formats and
// functions, blends, alpha, depth and destination alpha tests, FBA, PABE,
// dithering, fog and masks, each drawn on both; memory is compared after
// each. The passes on the states drawn most (no fog, alpha test,
// destination alpha test, dither, PABE or frame mask, and a blend of
// (Cs - Cd) * As + Cd where on) draw half their primitives so, and the other
// half with just one of those features on, so that the lean spans made for
// them, and the choice of them, are both put to the test.
TEST(DrawEquivalence, EightPixelSpansMatchTheGeneralPath) {
    const Psm frames[] = {Psm::CT32, Psm::CT24, Psm::CT16, Psm::CT16S};
    const Psm depths[] = {Psm::Z32, Psm::Z24, Psm::Z16, Psm::Z16S};
    const Psm texels[] = {Psm::CT32, Psm::CT24, Psm::CT16, Psm::T8, Psm::T4, Psm::T4HH};
    constexpr uint32_t kTex = 2048, kClut = 3000;  // blocks
    const struct Pass {
        const char* name;
        VectorSpans isa;
        bool short_runs;  // spans of every length on the vectors
        bool common;      // states drawn most, or one feature away
    } passes[] = {{"one pixel", VectorSpans::kOff, false, false},
                  {"AVX2", VectorSpans::kBest, false, false},
                  {"AVX2, every span", VectorSpans::kBest, true, false},
                  {"AVX2, states drawn most", VectorSpans::kBest, false, true},
                  {"AVX2, states drawn most, every span", VectorSpans::kBest, true, true}};
    for (const Pass& pass : passes) {
        SCOPED_TRACE(pass.name);
        const VectorSpans isa = pass.isa;
        Gs vec, ref;
        RandomDraws r(pass.common ? 81082 : 81081);
        std::mt19937& rng = r.rng;
        auto pick = [&r](uint32_t n) { return r.pick(n); };
        auto chance = [&r](uint32_t in4) { return r.chance(in4); };
        FillMemories(vec, ref, rng);
        const uint64_t vector_before = VectorPixelsDrawn(), lean_before = LeanSpanPixelsDrawn();
        for (int round = 0; round < 300; ++round) {
            const uint32_t x0 = pick(64), y0 = pick(64);
            uint64_t frame =
                Frame(pick(2) * 16, 2 + pick(2), frames[pick(4)], chance(1) ? uint32_t(rng()) : 0u);
            const uint64_t zbuf = Zbuf(48, depths[pick(4)], chance(1));
            uint64_t test = TestReg(chance(2), pick(8), pick(256), pick(4), chance(1), pick(2), chance(3),
                                    chance(3) ? 1 + pick(3) : pick(4));
            uint64_t alpha =
                chance(2) ? Alpha(0, 1, 0, 1) : Alpha(pick(4), pick(4), pick(4), pick(4), pick(256));
            uint32_t attr = pick(2) | pick(2) << 1 | pick(2) << 2 | pick(2) << 3 | pick(2) << 5;
            const uint32_t type = chance(2) ? 6 : 3 + pick(3);
            uint32_t away = 0;
            if (pass.common) {
                // The states drawn most, or (half the time) one feature away
                // from them: 1 fog, 2 an alpha test that can fail, 3 a
                // destination alpha test, 4 dither, 5 PABE, 6 a frame mask,
                // 7 another blend.
                away = chance(2) ? 0 : 1 + pick(7);
                const bool ate = away == 2 || chance(1);  // else ALWAYS
                frame = Frame(pick(2) * 16, 2 + pick(2), frames[pick(4)], away == 6 ? 1u << pick(32) : 0u);
                test = TestReg(ate, away == 2 ? pick(8) : 1, pick(256), pick(4), away == 3, pick(2),
                               chance(3), chance(3) ? 1 + pick(3) : pick(4));
                // Another blend: one of A, B, C and D changed.
                uint32_t abcd[4] = {0, 1, 0, 1};
                if (away == 7) {
                    const uint32_t k = pick(4);
                    abcd[k] = (abcd[k] + 1 + pick(3)) & 3;
                }
                alpha = Alpha(abcd[0], abcd[1], abcd[2], abcd[3], pick(256));
                attr = (attr & ~4u) | (away == 1 ? 4u : 0u) | (away == 7 ? 8u : 0u);
            }
            Writes w = {
                {reg::FRAME_1, frame},
                {reg::ZBUF_1, zbuf},
                {reg::TEST_1, test},
                {reg::ALPHA_1, alpha},
                {reg::PABE, pass.common ? uint64_t(away == 5) : pick(2)},
                {reg::COLCLAMP, chance(3)},
                {reg::FBA_1, chance(1)},
                {reg::DTHE, pass.common ? uint64_t(away == 4) : pick(2)},
                {reg::DIMX, uint64_t(rng()) << 32 | rng()},
                {reg::FOGCOL, rng() & 0xFFFFFF},
                {reg::SCANMSK, chance(3) ? 0 : pick(4)},
                {reg::SCISSOR_1, Scissor(x0, x0 + 40 + pick(100), y0, y0 + pick(60))},
                {reg::XYOFFSET_1, 0},
                {reg::PRMODECONT, 1},
                {reg::TEXA, uint64_t(pick(256)) | uint64_t(pick(2)) << 15 | uint64_t(pick(256)) << 32},
                {reg::TEX0_1, Tex0(kTex, 1 + pick(2), texels[pick(6)], 2 + pick(5), 2 + pick(5), pick(2),
                                   pick(4), kClut, chance(2) ? Psm::CT32 : Psm::CT16, 0, pick(32), 1)},
                {reg::TEX1_1, uint64_t(pick(2)) | uint64_t(chance(1) ? 1 + pick(2) : 0) << 2 |
                                  uint64_t(pick(2)) << 5 | uint64_t(pick(6)) << 6 | uint64_t(pick(4)) << 19 |
                                  uint64_t(pick(4096)) << 32},
                {reg::CLAMP_1, chance(2) ? 0 : uint64_t(pick(2)) | uint64_t(pick(2)) << 2},
                {reg::PRIM, Prim(type, attr)},
            };
            for (int v = 0; v < 3; ++v) r.Vertex(w, x0, y0, 160, 64, r.real(0.25f, 2.f));
            Packet p;
            p.Ad(w);
            UseVectorSpans(isa);
            VectorSpansForShortRuns(pass.short_runs);
            ASSERT_TRUE(Feed(vec, p.data));
            VectorSpansForShortRuns(false);
            UseFastSpans(false);
            ASSERT_TRUE(Feed(ref, p.data));
            UseFastSpans(true);
            UseVectorSpans(VectorSpans::kBest);
            ASSERT_EQ(FirstDifference(vec, ref), "")
                << "round " << round << "; FRAME " << frame << " ZBUF " << zbuf << " TEST " << test
                << " ALPHA " << alpha << " PRIM " << type << "/" << attr;
        }
        // The eight-pixel spans drew most of it, where the processor has
        // their instructions.
        const bool has = isa == VectorSpans::kBest && __builtin_cpu_supports("avx2");
        if (has) {
            EXPECT_GT(VectorPixelsDrawn() - vector_before, 50000u);
            if (pass.common) {
                EXPECT_GT(LeanSpanPixelsDrawn() - lean_before, 25000u);
            }
        }
    }
}

// The eight-pixel spans' colour arithmetic at the ends of its ranges:
// vertex colours, texels, frame words and FIX all edge bytes (0, 1, 127,
// 128, 129, 254, 255), so that modulated and blended channels reach 0,
// 255 and beyond (wrapped or clamped), blend differences run from -255 to
// 255 by weights up to 255, and the packed words' every byte meets its
// bounds. Every frame and depth format in turn (16-bit depths in both
// halves of their words), lean states and any state, odd and even starts.
TEST(DrawEquivalence, EightPixelSpansAtTheEndsOfTheChannelsMatchTheGeneralPath) {
    const Psm frames[] = {Psm::CT32, Psm::CT24, Psm::CT16, Psm::CT16S};
    const Psm depths[] = {Psm::Z32, Psm::Z24, Psm::Z16, Psm::Z16S};
    const Psm texels[] = {Psm::CT32, Psm::CT24, Psm::CT16};
    constexpr uint32_t kTex = 2048;  // blocks
    const struct Pass {
        const char* name;
        bool lean;  // the states drawn most: (Cs - Cd) * As + Cd, no fog, dither or PABE
    } passes[] = {{"states drawn most", true}, {"any state", false}};
    for (const Pass& pass : passes) {
        SCOPED_TRACE(pass.name);
        Gs vec, ref;
        RandomDraws r(pass.lean ? 90210 : 90211);
        r.edge_colours = true;
        auto pick = [&r](uint32_t n) { return r.pick(n); };
        auto chance = [&r](uint32_t in4) { return r.chance(in4); };
        FillMemoriesWithEdges(vec, ref, r);
        const uint64_t vector_before = VectorPixelsDrawn(), lean_before = LeanSpanPixelsDrawn();
        for (int round = 0; round < 96; ++round) {
            const uint32_t x0 = pick(64), y0 = pick(64);
            const uint64_t frame = Frame(pick(2) * 16, 2 + pick(2), frames[round % 4]);
            const uint64_t zbuf = Zbuf(48, depths[(round / 4) % 4], chance(1));
            const uint64_t test = TestReg(false, 1, 0, 0, false, false, chance(3), 1 + pick(3));
            const uint64_t alpha =
                pass.lean ? Alpha(0, 1, 0, 1) : Alpha(pick(3), pick(3), pick(3), pick(3), r.edge_byte());
            const uint32_t attr = 1 | 2 | 8 | (pass.lean ? 0u : pick(2) << 2);
            Writes w = {
                {reg::FRAME_1, frame},
                {reg::ZBUF_1, zbuf},
                {reg::TEST_1, test},
                {reg::ALPHA_1, alpha},
                {reg::PABE, pass.lean ? 0u : pick(2)},
                {reg::COLCLAMP, pick(2)},
                {reg::FBA_1, pick(2)},
                {reg::DTHE, pass.lean ? 0u : pick(2)},
                {reg::DIMX, uint64_t(r.rng()) << 32 | r.rng()},
                {reg::FOGCOL, r.edge_word() & 0xFFFFFF},
                {reg::SCISSOR_1, Scissor(x0, x0 + 40 + pick(100), y0, y0 + pick(60))},
                {reg::XYOFFSET_1, 0},
                {reg::PRMODECONT, 1},
                {reg::TEXA,
                 uint64_t(r.edge_byte()) | uint64_t(pick(2)) << 15 | uint64_t(r.edge_byte()) << 32},
                {reg::TEX0_1,
                 Tex0(kTex, 1 + pick(2), texels[pick(3)], 2 + pick(5), 2 + pick(5), pick(2), pick(4))},
                {reg::TEX1_1, uint64_t(pick(2)) << 5 | uint64_t(pick(2)) << 6},
                {reg::CLAMP_1, uint64_t(pick(2)) | uint64_t(pick(2)) << 2},
                {reg::PRIM, Prim(chance(2) ? 6 : 3 + pick(3), attr)},
            };
            for (int v = 0; v < 3; ++v) r.Vertex(w, x0, y0, 160, 64, r.real(0.25f, 2.f));
            Packet p;
            p.Ad(w);
            VectorSpansForShortRuns(round & 1);  // every length in half the rounds
            ASSERT_TRUE(Feed(vec, p.data));
            VectorSpansForShortRuns(false);
            UseFastSpans(false);
            ASSERT_TRUE(Feed(ref, p.data));
            UseFastSpans(true);
            ASSERT_EQ(FirstDifference(vec, ref), "") << "round " << round << "; FRAME " << frame << " ZBUF "
                                                     << zbuf << " TEST " << test << " ALPHA " << alpha;
        }
        if (__builtin_cpu_supports("avx2")) {
            EXPECT_GT(VectorPixelsDrawn() - vector_before, 20000u);
            if (pass.lean) {
                EXPECT_GT(LeanSpanPixelsDrawn() - lean_before, 10000u);
            }
        }
    }
}

// Every blend the eight-pixel spans draw, A, B and D each of Cs, Cd and 0,
// C each of As, Ad and FIX, with PABE off and on and colours clamped and
// cut: edge bytes in the vertices, the texels, the frame and FIX, so that
// each blend's channels reach below 0 and past 255 (a glow added over a
// bright frame, a difference taken from a dark one). Textured Gouraud
// triangles over a 24-bit depth tested GEQUAL and written, into each
// 32- and 16-bit frame in turn.
TEST(DrawEquivalence, EveryBlendOnTheEightPixelSpansMatchesTheGeneralPath) {
    const Psm frames[] = {Psm::CT32, Psm::CT24, Psm::CT16};
    constexpr uint32_t kTex = 2048;  // blocks
    Gs vec, ref;
    RandomDraws r(51515);
    r.edge_colours = true;
    FillMemoriesWithEdges(vec, ref, r);
    const uint64_t vector_before = VectorPixelsDrawn();
    for (uint32_t blend = 0; blend < 81; ++blend) {
        const uint32_t a = blend % 3, b = blend / 3 % 3, c = blend / 9 % 3, d = blend / 27;
        for (uint32_t k = 0; k < 4; ++k) {
            const bool pabe = k & 1, colclamp = k < 2;
            SCOPED_TRACE(::testing::Message() << "ALPHA " << a << b << c << d << (pabe ? ", PABE" : "")
                                              << (colclamp ? ", clamped" : ", cut"));
            const uint32_t x0 = r.pick(64), y0 = r.pick(64);
            Writes w = {
                {reg::FRAME_1, Frame(r.pick(2) * 16, 2 + r.pick(2), frames[(blend + k) % 3])},
                {reg::ZBUF_1, Zbuf(48, Psm::Z24, false)},
                {reg::TEST_1, TestReg(false, kAtstAlways, 0, kAfailKeep, false, false, true, kZtstGequal)},
                {reg::ALPHA_1, Alpha(a, b, c, d, r.edge_byte())},
                {reg::PABE, pabe},
                {reg::COLCLAMP, colclamp},
                {reg::FBA_1, r.pick(2)},
                {reg::SCISSOR_1, Scissor(x0, x0 + 40 + r.pick(100), y0, y0 + r.pick(60))},
                {reg::XYOFFSET_1, 0},
                {reg::PRMODECONT, 1},
                {reg::TEX0_1, Tex0(kTex, 2, Psm::CT32, 6, 6, r.pick(2), kTfxModulate)},
                {reg::TEX1_1, uint64_t(r.pick(2)) << 5 | uint64_t(r.pick(2)) << 6},
                {reg::CLAMP_1, 0},
                {reg::PRIM, Prim(kPrimTriangle, kPrimIip | kPrimTme | kPrimAbe)},
            };
            for (int v = 0; v < 3; ++v) r.Vertex(w, x0, y0, 160, 64, r.real(0.5f, 1.5f));
            ASSERT_TRUE(DrawOnBothPaths(vec, ref, w));
        }
    }
    if (__builtin_cpu_supports("avx2")) {
        EXPECT_GT(VectorPixelsDrawn() - vector_before, 40000u);
    }
}

// The eight-pixel spans' frame and depth words along their rows: buffers
// narrow and wide, rows crossing pages and rows of pages far along a wide
// buffer, and frames and depths running past the top of memory, whose
// words wrap round to its start. Every frame and depth format, lean states
// and any state, spans of every length in half the rounds.
TEST(DrawEquivalence, EightPixelSpansAcrossPagesAndTheTopOfMemoryMatchTheGeneralPath) {
    const Psm frames[] = {Psm::CT32, Psm::CT24, Psm::CT16, Psm::CT16S};
    const Psm depths[] = {Psm::Z32, Psm::Z24, Psm::Z16, Psm::Z16S};
    constexpr uint32_t kTex = 180 * kBlocksPerPage;  // apart from every frame and depth below
    const struct Place {
        const char* name;
        uint32_t fbp, zbp, fbw;  // pages, pages, 64 pixels
        uint32_t x0, y0, w, h;   // where the vertices lie
    } places[] = {
        {"narrow, pages across and down", 0, 100, 2, 0, 0, 128, 128},
        {"wide, far along its rows", 20, 200, 32, 1700, 40, 340, 100},
        {"frame past the top of memory", 505, 100, 10, 0, 0, 640, 200},
        {"depth past the top of memory", 100, 508, 10, 100, 30, 500, 160},
        {"depth past the top, wide", 300, 450, 20, 900, 0, 400, 250},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        Gs vec, ref;
        RandomDraws r(4711 + place.fbp);
        auto pick = [&r](uint32_t n) { return r.pick(n); };
        auto chance = [&r](uint32_t in4) { return r.chance(in4); };
        FillMemories(vec, ref, r.rng);
        const uint64_t vector_before = VectorPixelsDrawn();
        for (int round = 0; round < 64; ++round) {
            const bool lean = round & 2;
            const uint64_t frame = Frame(place.fbp, place.fbw, frames[round % 4]);
            const uint64_t zbuf = Zbuf(place.zbp, depths[(round / 4) % 4], chance(1));
            const uint64_t test = TestReg(false, 1, 0, 0, false, false, chance(3), 1 + pick(3));
            const uint64_t alpha =
                lean ? Alpha(0, 1, 0, 1) : Alpha(pick(3), pick(3), pick(3), pick(3), pick(256));
            const uint32_t attr = kPrimIip | (chance(2) ? kPrimTme : 0) | (chance(2) ? kPrimAbe : 0) |
                                  (!lean && chance(2) ? kPrimFge : 0);
            Writes w = {
                {reg::FRAME_1, frame},
                {reg::ZBUF_1, zbuf},
                {reg::TEST_1, test},
                {reg::ALPHA_1, alpha},
                {reg::PABE, lean ? 0u : pick(2)},
                {reg::COLCLAMP, pick(2)},
                {reg::FBA_1, pick(2)},
                {reg::DTHE, lean ? 0u : pick(2)},
                {reg::DIMX, uint64_t(r.rng()) << 32 | r.rng()},
                {reg::FOGCOL, r.rng() & 0xFFFFFF},
                {reg::SCISSOR_1, Scissor(place.x0, place.x0 + place.w - 1, place.y0, place.y0 + place.h - 1)},
                {reg::XYOFFSET_1, 0},
                {reg::PRMODECONT, 1},
                {reg::TEX0_1, Tex0(kTex, 1, chance(2) ? Psm::CT32 : Psm::CT16, 2 + pick(5), 2 + pick(5),
                                   pick(2), pick(4))},
                {reg::TEX1_1, uint64_t(pick(2)) << 5 | uint64_t(pick(2)) << 6},
                {reg::CLAMP_1, uint64_t(pick(2)) | uint64_t(pick(2)) << 2},
                {reg::PRIM, Prim(chance(3)   ? kPrimTriangle
                                 : chance(2) ? kPrimTriangleStrip
                                             : kPrimTriangleFan,
                                 attr)},
            };
            for (int v = 0; v < 3; ++v) r.Vertex(w, place.x0, place.y0, place.w, place.h, r.real(0.25f, 2.f));
            VectorSpansForShortRuns(round & 1);
            const auto same = DrawOnBothPaths(vec, ref, w);
            VectorSpansForShortRuns(false);
            ASSERT_TRUE(same) << "round " << round << "; FRAME " << frame << " ZBUF " << zbuf;
        }
        if (__builtin_cpu_supports("avx2")) {
            EXPECT_GT(VectorPixelsDrawn() - vector_before, 20000u);
        }
    }
}

// The registers of a scene's textured triangles over frame 0 (`fbw` wide)
// and depth at page 48: blended, the depth test always passing, over a
// 128 x 128 CT32 texture at block kSceneTex, apart from frame and depth;
// then a sprite texel for pixel over the texture at depth `z`, by the
// decoded copy when `decoded` (which asks for enough texels for one).
constexpr uint32_t kSceneTex = 2048;
Writes SceneTriangleWrites(uint32_t fbw, Psm depth, uint32_t right, uint32_t filter, bool decoded,
                           uint32_t z) {
    Writes w = {
        {reg::FRAME_1, Frame(0, fbw, Psm::CT32)},
        {reg::ZBUF_1, Zbuf(48, depth)},
        {reg::TEST_1, TestReg(false, 1, 0, 0, false, false, true, 1)},
        {reg::ALPHA_1, Alpha(0, 1, 0, 1)},
        {reg::SCISSOR_1, Scissor(0, right, 0, 127)},
        {reg::XYOFFSET_1, 0},
        {reg::PRMODECONT, 1},
        {reg::COLCLAMP, 1},
        {reg::TEX0_1, Tex0(kSceneTex, 2, uint32_t(Psm::CT32), 7, 7, 1, 0)},
        {reg::TEX1_1, Tex1(0, 0, filter, filter, 0, 0, 0)},
        {reg::CLAMP_1, 0},
    };
    w.push_back({reg::PRIM, Prim(kPrimSprite, decoded ? kPrimTme | kPrimFst : 0)});
    w.push_back({reg::UV, Uv(0, 0)}), w.push_back({reg::XYZ2, Xyz(0, 0, z)});
    w.push_back({reg::UV, Uv(128 * 16, 128 * 16)});
    w.push_back({reg::XYZ2, Xyz(128 * 16, 128 * 16, z)});
    return w;
}

// Triangles whose T or Q is the same all along their rows (the same at
// every vertex, or changing only down the triangle: each has a level edge),
// whose zero steps the eight-pixel spans leave out, beside ones where they
// change: T and Q of either sign of zero, infinite and NaN. By ST/Q from
// the decoded copy and from memory, and by UV; nearest and bilinear; rows
// from odd and even columns, both ways round.
TEST(DrawEquivalence, TrianglesWithTOrQConstantAlongTheirRowsMatchTheGeneralPath) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    enum Along { kVaries, kSame, kDown };  // the same at every vertex, or but for the one off the level edge
    const struct Case {
        const char* name;
        Along t_along;
        float t;
        Along q_along;
        float q;
    } cases[] = {
        {"T the same", kSame, 0.25f, kVaries, 0},
        {"T -0", kSame, -0.f, kVaries, 0},
        {"T +0, Q 1", kSame, 0.f, kSame, 1.f},
        {"T down the triangle", kDown, 0.4f, kSame, 1.f},
        {"T and Q down the triangle", kDown, -0.f, kDown, 0.75f},
        {"Q -0", kVaries, 0, kSame, -0.f},
        {"Q the same", kVaries, 0, kSame, 0.75f},
        {"T infinite", kSame, kInf, kSame, 1.f},
        {"T NaN", kSame, kNan, kSame, 2.f},
        {"T and Q -0", kSame, -0.f, kSame, -0.f},
        {"both change", kVaries, 0, kVaries, 0},
    };
    Gs vec, ref;
    RandomDraws r(5150);
    FillMemories(vec, ref, r.rng);
    const uint64_t vector_before = VectorPixelsDrawn();
    for (const Case& c : cases)
        for (const uint32_t filter : {0u, 1u})
            for (const bool decoded : {false, true})
                for (const bool uv : {false, true}) {
                    Writes w = SceneTriangleWrites(3, Psm::Z24, 191, filter, decoded, 0);
                    w.push_back({reg::PRIM,
                                 Prim(kPrimTriangle, kPrimIip | kPrimTme | kPrimAbe | (uv ? kPrimFst : 0))});
                    // Vertex k of a triangle (k 2 off its level edge).
                    auto value = [&r](Along along, float v, int k, float lo, float hi) {
                        return along == kSame || (along == kDown && k < 2) ? v
                               : along == kDown                            ? v + 0.5f
                                                                           : r.real(lo, hi);
                    };
                    auto vertex = [&](int k, uint32_t x, uint32_t y) {
                        const float t = value(c.t_along, c.t, k, -0.2f, 1.2f);
                        w.push_back({reg::RGBAQ, Rgbaq(r.pick(256), r.pick(256), r.pick(256), r.pick(256),
                                                       value(c.q_along, c.q, k, 0.5f, 1.5f))});
                        w.push_back({reg::ST, St(r.real(-0.2f, 1.2f), t)});
                        const bool finite = std::isfinite(t) && std::fabs(t) < 4.f;
                        w.push_back(
                            {reg::UV, Uv(r.pick(128 * 16), finite ? uint32_t((t + 0.25f) * 1024.f) : 0)});
                        w.push_back({reg::XYZ2, Xyz(x * 16, y * 16, r.pick(0x10000))});
                    };
                    // The level edge on top, then below; the second triangle
                    // drawn the other way round.
                    vertex(0, 3, 2), vertex(1, 170, 2), vertex(2, 40, 60);
                    vertex(0, 180, 120), vertex(1, 6, 120), vertex(2, 120, 64);
                    ASSERT_TRUE(DrawOnBothPaths(vec, ref, w))
                        << c.name << ", filter " << filter << " decoded " << decoded << " UV " << uv;
                }
    if (__builtin_cpu_supports("avx2")) {
        EXPECT_GT(VectorPixelsDrawn() - vector_before, 100000u);
    }
}

// Triangles whose colours, texture coordinates and fog, or depth, are the
// same at their three corners (steps of zero, along the rows and down)
// beside ones where they change, across the rows or only down the triangle
// (the same at the two corners of a level edge, steps along the rows zero): flat and Gouraud, untextured and
// textured by ST/Q and by UV, with fog; S, T and Q of either sign of zero, Q
// near zero, infinite and NaN. Small triangles, slivers, large ones past the scissor,
// corners far off the screen and at negative pixels (through the offset),
// the scissor, the offset, the scan mask and the pixel tests written anew
// between primitives. Memory comes out as the general path leaves it.
TEST(DrawEquivalence, TrianglesOfLevelAttributesMatchTheGeneralPath) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kAny = 0;  // a value of its own at each corner
    const struct Case {
        const char* name;
        uint32_t prim;  // besides the triangle
        bool colour_same, st_same;
        float s, t;
        bool q_same;
        float q;
        bool fog_same, z_same;
        bool down = false;  // what changes changes only off a level edge
    } cases[] = {
        {"flat, one depth", kPrimAbe, false, false, kAny, kAny, false, kAny, false, true},
        {"Gouraud of one colour, one depth", kPrimIip | kPrimAbe, true, false, kAny, kAny, false, kAny, false,
         true},
        {"Gouraud, depth changing", kPrimIip, false, false, kAny, kAny, false, kAny, false, false},
        {"flat, ST/Q changing", kPrimTme | kPrimAbe, false, false, kAny, kAny, false, kAny, false, true},
        {"flat, ST/Q the same", kPrimTme, false, true, 0.3f, 0.6f, true, 1.f, false, false},
        {"Gouraud of one colour, S and T -0", kPrimIip | kPrimTme, true, true, -0.f, -0.f, true, 1.f, false,
         true},
        {"flat, Q -0", kPrimTme, false, true, 0.25f, 0.5f, true, -0.f, false, true},
        {"flat, Q near 0", kPrimTme, false, true, 0.25f, 0.5f, true, 1e-30f, false, true},
        {"flat, Q infinite", kPrimTme, false, true, 0.25f, 0.5f, true, kInf, false, true},
        {"flat, S NaN", kPrimTme, false, true, kNan, 0.5f, true, 1.f, false, true},
        {"flat, Q the same, S and T changing", kPrimTme, false, false, kAny, kAny, true, 0.75f, false, true},
        {"flat by UV, UV the same", kPrimTme | kPrimFst, false, true, 0.5f, 0.25f, false, kAny, false, true},
        {"Gouraud by UV, UV changing", kPrimIip | kPrimTme | kPrimFst, false, false, kAny, kAny, false, kAny,
         false, false},
        {"flat, fog the same", kPrimFge, false, false, kAny, kAny, false, kAny, true, true},
        {"Gouraud, fog changing", kPrimIip | kPrimFge, false, false, kAny, kAny, false, kAny, false, true},
        {"flat, textured, fog the same", kPrimTme | kPrimFge, false, true, 0.1f, 0.9f, true, 2.f, true, true},
        {"Gouraud, all down the triangle", kPrimIip | kPrimFge, false, false, kAny, kAny, false, kAny, false,
         false, true},
        {"flat, ST/Q down the triangle", kPrimTme, false, false, kAny, kAny, false, kAny, false, false, true},
        {"Gouraud by UV, down the triangle", kPrimIip | kPrimTme | kPrimFst, false, false, kAny, kAny, false,
         kAny, false, false, true},
    };
    uint64_t drawn = 0;
    for (const Case& c : cases)
        for (const bool decoded : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (decoded ? ", decoded" : ""));
            Gs vec, ref;
            RandomDraws r(6161);
            FillMemories(vec, ref, r.rng);
            for (int round = 0; round < 24; ++round) {
                Writes w = SceneTriangleWrites(3, Psm::Z24, 191, r.pick(2), decoded, 0);
                r.PixelTests(w);
                const bool off_screen = round % 4 == 3;
                // The offset puts the corners of every fourth round at
                // negative pixels, down to -1024.
                const uint32_t offset = off_screen ? 1024 * 16 : r.pick(4) * 8;
                w.push_back({reg::XYOFFSET_1, XyOffset(offset, offset)});
                w.push_back(
                    {reg::SCISSOR_1, Scissor(r.pick(40), 100 + r.pick(92), r.pick(30), 70 + r.pick(58))});
                w.push_back({reg::SCANMSK, r.chance(1) ? 2 + r.pick(2) : 0});
                w.push_back({reg::FOGCOL, r.rng() & 0xFFFFFF});
                w.push_back({reg::PRIM, Prim(kPrimTriangle, c.prim)});
                const uint32_t rgba[4] = {r.pick(256), r.pick(256), r.pick(256), r.pick(256)};
                const uint32_t z = r.pick(0x1000000), f = r.pick(256), u = r.pick(128 * 16),
                               v = r.pick(128 * 16);
                const float s = r.real(-0.2f, 1.2f), t = r.real(-0.2f, 1.2f), q = r.real(0.5f, 1.5f);
                // Corner `edge` of a level edge (0 or 1) or off it (-1).
                auto vertex = [&](int32_t x16, int32_t y16, int edge = -1) {
                    const bool shared = c.down && edge >= 0;
                    const bool same = c.colour_same || shared, st = c.st_same, qs = c.q_same;
                    w.push_back({reg::RGBAQ, Rgbaq(same ? rgba[0] : r.pick(256), same ? rgba[1] : r.pick(256),
                                                   same ? rgba[2] : r.pick(256), same ? rgba[3] : r.pick(256),
                                                   qs       ? c.q
                                                   : shared ? q
                                                            : r.real(0.5f, 1.5f))});
                    w.push_back({reg::ST, st       ? St(c.s, c.t)
                                          : shared ? St(s, t)
                                                   : St(r.real(-0.2f, 1.2f), r.real(-0.2f, 1.2f))});
                    w.push_back({reg::UV, st       ? Uv(uint32_t(c.s * 2048), uint32_t(c.t * 2048))
                                          : shared ? Uv(u, v)
                                                   : Uv(r.pick(128 * 16), r.pick(128 * 16))});
                    const uint32_t x = uint32_t(int32_t(offset) + x16), y = uint32_t(int32_t(offset) + y16);
                    w.push_back({reg::XYZF2, Xyzf(x, y, c.z_same || shared ? z : r.pick(0x1000000),
                                                  c.fog_same || shared ? f : r.pick(256))});
                };
                for (int k = 0; k < 6; ++k) {
                    if (c.down && !off_screen) {
                        // A level edge on top or below, either way round.
                        const int32_t x = int32_t(r.pick(150 * 16)), y = int32_t(r.pick(120 * 16));
                        const int32_t wide = 16 + int32_t(r.pick(80 * 16)),
                                      tall = int32_t(r.pick(60 * 16)) - 30 * 16;
                        vertex(x, y, k & 1), vertex(x + wide, y, 1 - (k & 1)),
                            vertex(x + int32_t(r.pick(uint32_t(wide))), y + tall);
                        continue;
                    }
                    // Small, a sliver one pixel across, large past the
                    // scissor, or (off screen) far out on every side.
                    const int32_t x = int32_t(r.pick(180 * 16)), y = int32_t(r.pick(120 * 16));
                    switch (off_screen ? 3 : k % 3) {
                    case 0:
                        vertex(x, y), vertex(x + int32_t(r.pick(64)), y + int32_t(r.pick(64))),
                            vertex(x - int32_t(r.pick(64)), y + int32_t(r.pick(64)));
                        break;
                    case 1:
                        vertex(x, y), vertex(x + 16 + int32_t(r.pick(8)), y + int32_t(r.pick(100 * 16))),
                            vertex(x + int32_t(r.pick(8)), y + int32_t(r.pick(100 * 16)));
                        break;
                    case 2:
                        vertex(x - 60 * 16, y - 40 * 16), vertex(x + int32_t(r.pick(200 * 16)), y),
                            vertex(x, y + int32_t(r.pick(200 * 16)));
                        break;
                    default:
                        vertex(-1000 * 16 + int32_t(r.pick(16)), y), vertex(x, -900 * 16),
                            vertex(2900 * 16, 2900 * 16 - int32_t(r.pick(16)));
                        break;
                    }
                }
                ASSERT_TRUE(DrawOnBothPaths(vec, ref, w, &drawn)) << "round " << round;
            }
        }
    EXPECT_GT(drawn, 400000u);
}

// The greatest depth a depth buffer of format `depth` holds.
uint32_t DepthMax(Psm depth) { return depth == Psm::Z32 ? ~0u : depth == Psm::Z24 ? 0xFFFFFFu : 0xFFFFu; }

// A corner of the lane-textured triangles below at pixel (x, y), moved by
// a few sixteenths, of random colour, Q and ST; its depth random where the
// depth steps, else z_same.
void PushLaneTexturedVertex(Writes& w, RandomDraws& r, uint32_t x, uint32_t y, bool z_steps, uint32_t zmax,
                            uint32_t z_same) {
    w.push_back({reg::RGBAQ, Rgbaq(r.pick(256), r.pick(256), r.pick(256), r.pick(256), r.real(0.5f, 1.5f))});
    w.push_back({reg::ST, St(r.real(-0.3f, 1.3f), r.real(-0.3f, 1.3f))});
    w.push_back({reg::XYZ2, Xyz(x * 16 + 3, y * 16 + 5, z_steps ? r.pick(zmax) : z_same)});
}

// Lean triangles sampled from the decoded copy in the lanes, in the state
// they are drawn in most (Gouraud, the depth tested and written, MODULATE
// with TCC, no alpha test, colours clamped) and in states one setting away
// from it: every depth format, nearest and bilinear, repeated and clamped,
// the depth stepping along the rows or not. Compared with the general path.
TEST(DrawEquivalence, LaneTexturedTrianglesInTheirMostDrawnStateMatchTheGeneralPath) {
    const struct Case {
        const char* name;
        Psm depth;
        uint32_t ztst, filter, wrap, tfx;
        bool zmsk, tcc, ate, colclamp, gouraud, z_steps;
    } cases[] = {
        {"Z32, GEQUAL, nearest", Psm::Z32, kZtstGequal, 0, kWrapRepeat, kTfxModulate, false, true, false,
         true, true, true},
        {"Z32, GREATER, bilinear", Psm::Z32, kZtstGreater, 1, kWrapRepeat, kTfxModulate, false, true, false,
         true, true, true},
        {"Z24, GEQUAL, nearest, clamped", Psm::Z24, kZtstGequal, 0, kWrapClamp, kTfxModulate, false, true,
         false, true, true, true},
        {"Z16, GREATER, bilinear, clamped", Psm::Z16, kZtstGreater, 1, kWrapClamp, kTfxModulate, false, true,
         false, true, true, true},
        {"Z16S, GEQUAL, nearest", Psm::Z16S, kZtstGequal, 0, kWrapRepeat, kTfxModulate, false, true, false,
         true, true, true},
        {"TCC off", Psm::Z32, kZtstGequal, 0, kWrapRepeat, kTfxModulate, false, false, false, true, true,
         true},
        {"alpha tested", Psm::Z24, kZtstGequal, 1, kWrapRepeat, kTfxModulate, false, true, true, true, true,
         true},
        {"depth masked", Psm::Z32, kZtstGequal, 0, kWrapRepeat, kTfxModulate, true, true, false, true, true,
         true},
        {"depth not tested", Psm::Z24, kZtstAlways, 0, kWrapRepeat, kTfxModulate, false, true, false, true,
         true, true},
        {"colours cut, not clamped", Psm::Z32, kZtstGequal, 1, kWrapRepeat, kTfxModulate, false, true, false,
         false, true, true},
        {"one colour", Psm::Z32, kZtstGreater, 0, kWrapRepeat, kTfxModulate, false, true, false, true, false,
         true},
        {"Z24, GEQUAL, nearest, the depth the same along the rows", Psm::Z24, kZtstGequal, 0, kWrapRepeat,
         kTfxModulate, false, true, false, true, true, false},
        {"Z32, GREATER, bilinear, the depth the same along the rows", Psm::Z32, kZtstGreater, 1, kWrapRepeat,
         kTfxModulate, false, true, false, true, true, false},
        {"DECAL", Psm::Z32, kZtstGequal, 0, kWrapRepeat, kTfxDecal, false, true, false, true, true, true},
    };
    Gs vec, ref;
    RandomDraws r(7171);
    FillMemories(vec, ref, r.rng);
    const uint64_t vector_before = VectorPixelsDrawn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Writes w = SceneTriangleWrites(3, c.depth, 191, c.filter, true, 0);
        w.push_back({reg::TEST_1, TestReg(c.ate, kAtstGequal, 0x50, kAfailKeep, false, false, true, c.ztst)});
        w.push_back({reg::ZBUF_1, Zbuf(48, c.depth, c.zmsk)});
        w.push_back({reg::TEX0_1, Tex0(kSceneTex, 2, uint32_t(Psm::CT32), 7, 7, c.tcc, c.tfx)});
        w.push_back({reg::COLCLAMP, c.colclamp});
        w.push_back({reg::CLAMP_1, Clamp(c.wrap, c.wrap, 0, 0, 0, 0)});
        w.push_back({reg::PRIM, Prim(kPrimTriangle, (c.gouraud ? kPrimIip : 0) | kPrimTme | kPrimAbe)});
        const uint32_t zmax = DepthMax(c.depth);
        const uint32_t z_same = r.pick(zmax);
        auto vertex = [&](uint32_t x, uint32_t y) {
            PushLaneTexturedVertex(w, r, x, y, c.z_steps, zmax, z_same);
        };
        // Drawn twice, the second time over the depths the first left.
        for (int pass = 0; pass < 2; ++pass) {
            vertex(3, 2), vertex(188, 9), vertex(40, 70);
            vertex(186, 124), vertex(6, 118), vertex(130, 40);
        }
        ASSERT_TRUE(DrawOnBothPaths(vec, ref, w));
    }
    if (__builtin_cpu_supports("avx2")) {
        EXPECT_GT(VectorPixelsDrawn() - vector_before, 100000u);
    }
}

// The lean triangles of the test above where frame and depth lie apart in
// memory: the depth's pages below the frame's and above them, either past
// the top of memory, rows up to the right edge of a frame 2048 pixels wide,
// under 32- and 24-bit frames (the 24-bit ones with their texels from the
// texture span), each depth format; nearest and bilinear, the depth stepping
// along the rows or not, drawn twice over the depths the first pass left.
TEST(DrawEquivalence, LaneTexturedTrianglesWithFrameAndDepthApartMatchTheGeneralPath) {
    const struct Place {
        const char* name;
        Psm frame;
        uint32_t fbp, zbp, fbw;  // pages, pages, 64 pixels
        uint32_t x0, y0, w, h;   // the scissor's rectangle
    } places[] = {
        {"2048 wide, rows up to its right edge", Psm::CT32, 0, 200, 32, 1861, 8, 187, 120},
        {"frame past the top of memory", Psm::CT32, 505, 100, 10, 0, 0, 640, 100},
        {"depth past the top of memory", Psm::CT32, 100, 508, 10, 100, 30, 500, 160},
        {"24-bit frame, the depth below it", Psm::CT24, 300, 100, 20, 900, 0, 400, 250},
    };
    const Psm depths[] = {Psm::Z32, Psm::Z24, Psm::Z16};
    Gs vec, ref;
    RandomDraws r(7272);
    FillMemories(vec, ref, r.rng);
    const uint64_t vector_before = VectorPixelsDrawn();
    for (const Place& place : places)
        for (const Psm depth : depths)
            for (uint32_t filter = 0; filter < 2; ++filter)
                for (const bool z_steps : {true, false}) {
                    SCOPED_TRACE(::testing::Message()
                                 << place.name << ", ZPSM " << uint32_t(depth) << ", filter " << filter
                                 << (z_steps ? "" : ", one depth"));
                    Writes w = SceneTriangleWrites(3, depth, 191, filter, true, 0);
                    w.push_back({reg::FRAME_1, Frame(place.fbp, place.fbw, place.frame)});
                    w.push_back({reg::ZBUF_1, Zbuf(place.zbp, depth)});
                    w.push_back({reg::TEST_1, TestReg(false, kAtstAlways, 0, kAfailKeep, false, false, true,
                                                      filter ? kZtstGreater : kZtstGequal)});
                    w.push_back({reg::SCISSOR_1, Scissor(place.x0, place.x0 + place.w - 1, place.y0,
                                                         place.y0 + place.h - 1)});
                    w.push_back({reg::PRIM, Prim(kPrimTriangle, kPrimIip | kPrimTme | kPrimAbe)});
                    const uint32_t zmax = DepthMax(depth);
                    const uint32_t z_same = r.pick(zmax);
                    // (x, y) in sixteenths of the scissor's width and height.
                    auto vertex = [&](uint32_t x, uint32_t y) {
                        PushLaneTexturedVertex(w, r, place.x0 + x * place.w / 16, place.y0 + y * place.h / 16,
                                               z_steps, zmax, z_same);
                    };
                    for (int pass = 0; pass < 2; ++pass) {
                        vertex(0, 0), vertex(16, 1), vertex(3, 15);
                        vertex(16, 16), vertex(1, 16), vertex(11, 4);
                    }
                    ASSERT_TRUE(DrawOnBothPaths(vec, ref, w));
                }
    if (__builtin_cpu_supports("avx2")) {
        EXPECT_GT(VectorPixelsDrawn() - vector_before, 1000000u);
    }
}

// Small triangles as a scene draws them (Gouraud, depth sloping across them,
// blended, textured by ST/Q with perspective): right triangles whose rows
// grow by a pixel, from 1 to 40 pixels, the rows starting at one column or
// ending at one, an odd and an even one. Nearest and bilinear, from memory
// and from the decoded copy (a large sprite first asks for enough texels),
// every depth format, GEQUAL and GREATER over the depths already there.
// Drawn with the processor's best spans, compared with the general path.
TEST(DrawEquivalence, SmallTrianglesRowByRowMatchTheGeneralPath) {
    const Psm depths[] = {Psm::Z32, Psm::Z24, Psm::Z16, Psm::Z16S};
    Gs vec, ref;
    RandomDraws r(4040);
    FillMemories(vec, ref, r.rng);
    const uint64_t vector_before = VectorPixelsDrawn();
    for (const Psm depth : depths)
        for (const uint32_t filter : {0u, 1u})
            for (const bool decoded : {false, true})
                for (const uint32_t ztst : {2u, 3u}) {
                    // A depth between the triangles' over the area, so that
                    // their pixels pass and fail.
                    Writes w = SceneTriangleWrites(2, depth, 127, filter, decoded, 20000);
                    w.push_back({reg::TEST_1, TestReg(false, 1, 0, 0, false, false, true, ztst)});
                    w.push_back({reg::PRIM, Prim(kPrimTriangle, kPrimIip | kPrimTme | kPrimAbe)});
                    auto vertex = [&](uint32_t x, uint32_t y, uint32_t z) {
                        w.push_back({reg::RGBAQ, Rgbaq(r.pick(256), r.pick(256), r.pick(256), r.pick(256),
                                                       r.real(0.5f, 1.5f))});
                        w.push_back({reg::ST, St(r.real(-0.2f, 1.2f), r.real(-0.2f, 1.2f))});
                        w.push_back({reg::XYZ2, Xyz(x * 16, y * 16, z)});
                    };
                    for (const uint32_t x : {3u, 64u}) {
                        const uint32_t y = x == 3 ? 2 : 70;
                        // Rows starting at x, then rows ending at x + 41.
                        vertex(x, y, 900), vertex(x, y + 40, 40000), vertex(x + 40, y + 40, 20000);
                        vertex(x + 41, y + 2, 30000), vertex(x + 41, y + 42, 500),
                            vertex(x + 1, y + 42, 60000);
                    }
                    Packet p;
                    p.Ad(w);
                    ASSERT_TRUE(Feed(vec, p.data));
                    UseFastSpans(false);
                    ASSERT_TRUE(Feed(ref, p.data));
                    UseFastSpans(true);
                    ASSERT_EQ(FirstDifference(vec, ref), "")
                        << "depth " << uint32_t(depth) << " filter " << filter << " decoded " << decoded
                        << " ZTST " << ztst;
                }
    if (__builtin_cpu_supports("avx2")) {
        EXPECT_GT(VectorPixelsDrawn() - vector_before, 20000u);
    }
}

// Triangles whose rows are too short for the eight-pixel span, drawn eight
// rows at a time across the lanes, a lane taking the next row as its own
// ends, against the general path: rows of every length from 1 to 40 from an
// odd column and ending at one, and from a block's first column (rows of
// whole steps among them), a tall thin triangle (more short rows than the
// rows span takes at once), a steep one whose rows keep one length over
// many rows (lanes ending together), one with short rows above and below
// long ones, slivers with empty rows, vertices
// off the pixel centres, both vertex orders, under a scissor cutting the
// triangles and with a scan mask. Each state the rows span draws (32-, 24-
// and 16-bit depth, each depth test, with and without the depth write,
// textured or not, blended or not), over depths that some pixels pass;
// `level`: each row of one depth, which steps from row to row alone (across
// the depths drawn over, or at the top of the range: 24-bit depth clamped,
// 32-bit from 2^31 up), the rows keeping theirs from their first pixel on;
// kOneDepth: each triangle of one depth of those, the next another.
// With an alpha test (`ate`): each method and each fail mode, over 32- and
// 16-bit depth written or not, with FBA's bit set or not (which RGB_ONLY's
// failing pixels leave off, keeping the frame's alpha).
TEST(DrawEquivalence, ShortTriangleRowsAcrossTheLanesMatchTheGeneralPath) {
    constexpr uint32_t kTex = 2048;  // blocks: a 128 x 128 texture apart from frame and depth
    // Frame and depth pages: the depth's blocks found from the frame's, the
    // depth also across the top of memory (its last pages 509 to 511, then
    // 0 on).
    const struct Case {
        const char* name;
        uint64_t scissor;
        uint32_t scanmsk;
        uint32_t fbp = 0, zbp = 48;
    } cases[] = {
        {"whole", Scissor(0, 127, 0, 127), 0},
        {"scissored", Scissor(21, 50, 9, 57), 0},
        {"even rows", Scissor(0, 127, 0, 127), 3},
        {"depth below the frame", Scissor(0, 127, 0, 127), 0, 200, 117},
        {"depth across the top of memory", Scissor(21, 50, 9, 57), 0, 100, 509},
    };
    // `decoded`: the sprite setting the depths is drawn with the texture
    // first, enough for its level to be decoded: the rows then sample the
    // decoded copy in their lanes (nearest or bilinear, wrapped as CLAMP_1
    // says).
    constexpr uint64_t kBilinear = Tex1(0, 0, 1, 1, 0, 0, 0);
    constexpr uint64_t kClamped = Clamp(1, 1, 0, 0, 0, 0), kRegion = Clamp(2, 2, 9, 100, 30, 77);
    constexpr uint32_t kOneDepth = 2;
    const struct State {
        Psm depth;
        uint32_t ztst, zmsk, attr, tcc;
        bool decoded = false;
        uint64_t tex1 = 0, clamp = 0;
        uint32_t level = 0;  // or true, or kOneDepth
        bool ate = false;
        uint32_t atst = 1, aref = 0, afail = 0;
        bool fba = false;
    } states[] = {
        {Psm::Z32, 1, 0, kPrimIip | kPrimTme | kPrimAbe, 1},
        {Psm::Z32, 2, 0, kPrimIip | kPrimTme | kPrimAbe, 1},
        {Psm::Z32, 3, 1, kPrimIip | kPrimTme | kPrimAbe, 0},
        {Psm::Z32, 2, 0, kPrimIip, 0},
        {Psm::Z24, 2, 0, kPrimIip | kPrimTme | kPrimAbe, 1},
        {Psm::Z24, 3, 0, kPrimIip | kPrimTme, 1},
        {Psm::Z24, 1, 1, kPrimIip | kPrimAbe, 0},
        {Psm::Z24, 2, 1, 0, 0},  // flat
        {Psm::Z32, 2, 0, kPrimIip | kPrimTme | kPrimAbe, 1, true},
        {Psm::Z24, 3, 0, kPrimIip | kPrimTme, 0, true, 0, kClamped},
        {Psm::Z32, 1, 1, kPrimIip | kPrimTme | kPrimAbe, 1, true, 0, kRegion},
        {Psm::Z32, 2, 0, kPrimIip | kPrimTme | kPrimAbe, 1, true, kBilinear},
        {Psm::Z24, 2, 0, kPrimIip | kPrimTme | kPrimAbe, 0, true, kBilinear, kClamped},
        {Psm::Z32, 3, 0, kPrimIip | kPrimTme, 1, true, kBilinear, kRegion},
        {Psm::Z32, 2, 0, kPrimIip | kPrimTme | kPrimAbe, 1, true, 0, 0, true},
        {Psm::Z24, 3, 0, kPrimIip | kPrimTme | kPrimAbe, 0, true, kBilinear, kClamped, true},
        {Psm::Z32, 1, 0, kPrimIip | kPrimAbe, 0, false, 0, 0, true},
        {Psm::Z24, 2, 1, kPrimIip | kPrimTme, 1, false, 0, 0, true},
        {Psm::Z16, 2, 0, kPrimIip | kPrimTme | kPrimAbe, 1, true},
        {Psm::Z16S, 3, 0, kPrimIip | kPrimTme | kPrimAbe, 0, true, kBilinear},
        {Psm::Z16, 1, 0, kPrimIip | kPrimAbe, 0},
        {Psm::Z16S, 2, 1, kPrimIip | kPrimTme, 1},
        {Psm::Z16, 3, 0, kPrimIip | kPrimTme | kPrimAbe, 1, true, 0, kClamped, true},
        // Written untested, over the top bytes the 16-bit depths left.
        {Psm::Z24, 1, 0, kPrimIip | kPrimTme | kPrimAbe, 1},
        // ATST NEVER to NOTEQUAL; AFAIL KEEP, FB_ONLY, ZB_ONLY, RGB_ONLY.
        {Psm::Z32, 2, 0, kPrimIip | kPrimTme | kPrimAbe, 1, true, 0, 0, false, true, 0, 0, 0},
        {Psm::Z16, 2, 0, kPrimIip | kPrimTme | kPrimAbe, 1, true, 0, 0, false, true, 0, 0, 3},
        {Psm::Z16, 3, 0, kPrimIip | kPrimTme | kPrimAbe, 1, false, 0, 0, false, true, 1, 0, 1},
        {Psm::Z16, 2, 0, kPrimIip | kPrimTme | kPrimAbe, 1, true, 0, 0, false, true, 2, 100, 0},
        {Psm::Z32, 2, 1, kPrimIip | kPrimTme | kPrimAbe, 1, true, 0, 0, false, true, 2, 100, 0},
        {Psm::Z32, 3, 1, kPrimIip | kPrimTme | kPrimAbe, 1, true, kBilinear, 0, false, true, 3, 90, 1},
        {Psm::Z16S, 2, 0, kPrimIip | kPrimTme | kPrimAbe, 1, true, kBilinear, 0, false, true, 3, 90, 1},
        {Psm::Z16, 2, 0, kPrimIip | kPrimAbe, 0, false, 0, 0, false, true, 4, 64, 2},
        {Psm::Z32, 2, 0, kPrimIip | kPrimTme | kPrimAbe, 1, true, 0, 0, false, true, 5, 120, 3, true},
        {Psm::Z16, 3, 1, kPrimIip | kPrimTme | kPrimAbe, 1, true, 0, 0, false, true, 5, 120, 3},
        {Psm::Z16, 2, 0, kPrimIip | kPrimTme, 1, true, 0, kClamped, false, true, 6, 70, 3, true},
        {Psm::Z32, 1, 0, kPrimIip, 0, false, 0, 0, false, true, 6, 110, 2},
        {Psm::Z16, 2, 1, kPrimIip | kPrimTme | kPrimAbe, 1, true, 0, 0, false, true, 6, 110, 2},
        {Psm::Z32, 3, 1, kPrimIip | kPrimTme | kPrimAbe, 0, true, 0, 0, false, true, 7, 128, 2},
        {Psm::Z16, 2, 0, kPrimIip | kPrimTme | kPrimAbe, 1, true, 0, 0, true, true, 2, 128, 1, true},
        {Psm::Z24, 2, 0, kPrimIip | kPrimTme | kPrimAbe, 1, true, 0, 0, true, true, 5, 100, 3},
        {Psm::Z24, 1, 0, kPrimIip | kPrimAbe, 0, false, 0, 0, false, true, 5, 100, 1},
        {Psm::Z32, 2, 0, kPrimIip | kPrimTme | kPrimAbe, 1, true, 0, 0, true, true, 6, 80, 0},
        {Psm::Z32, 2, 0, kPrimIip | kPrimTme | kPrimAbe, 1, true, 0, 0, kOneDepth},
        {Psm::Z32, 3, 0, kPrimIip | kPrimAbe, 0, false, 0, 0, kOneDepth},
        {Psm::Z24, 2, 0, kPrimIip | kPrimTme | kPrimAbe, 0, true, kBilinear, kClamped, kOneDepth},
        {Psm::Z24, 1, 0, kPrimIip | kPrimTme, 1, false, 0, 0, kOneDepth},
        {Psm::Z16, 2, 0, kPrimIip | kPrimTme | kPrimAbe, 1, true, 0, 0, kOneDepth},
        {Psm::Z16S, 3, 0, kPrimIip | kPrimTme | kPrimAbe, 0, false, 0, 0, kOneDepth, true, 5, 100, 3},
    };
    Gs vec, ref;
    RandomDraws r(5151);
    FillMemories(vec, ref, r.rng);
    const uint64_t rows_before = RowsSpanPixelsDrawn(), lanes_before = RowsSpanLaneTexelPixels();
    for (const Case& c : cases) {
        const uint64_t case_rows_before = RowsSpanPixelsDrawn();
        for (const State& s : states) {
            SCOPED_TRACE(::testing::Message()
                         << c.name << ", depth " << uint32_t(s.depth) << " ZTST " << s.ztst << " ZMSK "
                         << s.zmsk << " attr " << s.attr << " level " << s.level << " ATE " << s.ate
                         << " ATST " << s.atst << " AFAIL " << s.afail << " FBA " << s.fba);
            Writes w = {
                {reg::FRAME_1, Frame(c.fbp, 2, Psm::CT32)},
                {reg::ZBUF_1, Zbuf(c.zbp, uint32_t(s.depth))},
                {reg::TEST_1, TestReg(false, 1, 0, 0, false, false, true, 1)},
                {reg::ALPHA_1, Alpha(0, 1, 0, 1)},
                {reg::SCISSOR_1, Scissor(0, 127, 0, 127)},
                {reg::SCANMSK, 0},
                {reg::FBA_1, 0},
                {reg::XYOFFSET_1, 0},
                {reg::PRMODECONT, 1},
                {reg::COLCLAMP, 1},
                {reg::TEX0_1, Tex0(kTex, 2, uint32_t(Psm::CT32), 7, 7, s.tcc, 0)},
                {reg::TEX1_1, s.tex1},
                {reg::CLAMP_1, s.clamp},
            };
            // A depth between the triangles' over the area, so that their
            // pixels pass and fail.
            w.push_back({reg::PRIM, Prim(kPrimSprite, s.decoded ? kPrimTme : 0)});
            w.push_back({reg::RGBAQ, Rgbaq(10, 20, 30, 40)});
            w.push_back({reg::ST, St(0, 0)});
            w.push_back({reg::XYZ2, Xyz(0, 0, 20000)});
            w.push_back({reg::ST, St(1, 1)});
            w.push_back({reg::XYZ2, Xyz(128 * 16, 128 * 16, 20000)});
            w.push_back({reg::ZBUF_1, Zbuf(c.zbp, uint32_t(s.depth), s.zmsk)});
            w.push_back({reg::TEST_1, TestReg(s.ate, s.atst, s.aref, s.afail, false, false, true, s.ztst)});
            w.push_back({reg::FBA_1, s.fba ? 1u : 0u});
            w.push_back({reg::SCISSOR_1, c.scissor});
            w.push_back({reg::SCANMSK, c.scanmsk});
            w.push_back({reg::PRIM, Prim(kPrimTriangle, s.attr)});
            // Positions in sixteenths of a pixel.
            auto vertex = [&](uint32_t x16, uint32_t y16, uint32_t z) {
                w.push_back({reg::RGBAQ,
                             Rgbaq(r.pick(256), r.pick(256), r.pick(256), r.pick(256), r.real(0.5f, 1.5f))});
                w.push_back({reg::ST, St(r.real(-0.2f, 1.2f), r.real(-0.2f, 1.2f))});
                w.push_back({reg::XYZ2, Xyz(x16, y16, z)});
            };
            const uint32_t level_from[] = {19000, 0x7FFFFC00u, 0xFFFFF000u};
            auto tri = [&](uint32_t ax, uint32_t ay, uint32_t bx, uint32_t by, uint32_t cx, uint32_t cy) {
                if (s.level == kOneDepth) {
                    const uint32_t z = level_from[r.pick(3)] + r.pick(512);
                    vertex(ax, ay, z), vertex(bx, by, z), vertex(cx, cy, z);
                } else if (s.level) {
                    const uint32_t z = level_from[r.pick(3)];
                    vertex(ax, ay, z + ay), vertex(bx, by, z + by), vertex(cx, cy, z + cy);
                } else {
                    vertex(ax, ay, 900), vertex(bx, by, 40000), vertex(cx, cy, 20000 + r.pick(2));
                }
            };
            constexpr uint32_t P = 16;
            // Rows of 1 to 40 pixels from column 3, then rows ending at column 43.
            tri(3 * P, 2 * P, 3 * P, 42 * P, 43 * P, 42 * P);
            tri(44 * P, 44 * P, 84 * P, 84 * P, 84 * P, 44 * P);
            // Rows from column 8, those of 8 and 16 pixels whole steps.
            tri(8 * P, 86 * P, 8 * P, 126 * P, 48 * P, 126 * P);
            // A tall thin triangle, and the same with its vertices the other way round.
            tri(90 * P, 0, 101 * P, 120 * P, 87 * P, 70 * P);
            tri(100 * P, 0, 112 * P, 70 * P, 103 * P, 125 * P);
            // Rows of one length over sixteen rows at a time.
            tri(114 * P, 0, 122 * P, 127 * P, 114 * P, 127 * P);
            // Short rows, long ones, then short ones again.
            tri(70 * P, 1 * P, 127 * P, 30 * P, 66 * P, 60 * P);
            // Slivers: rows of a pixel or none.
            tri(5 * P + 3, 50 * P, 7 * P + 9, 127 * P, 6 * P, 90 * P + 5);
            tri(60 * P + 8, 90 * P + 8, 61 * P, 126 * P, 20 * P + 1, 127 * P);
            // Vertices off the pixel centres.
            for (int k = 0; k < 4; ++k) {
                const uint32_t x = 10 + r.pick(80), y = 10 + r.pick(80);
                tri(x * P + r.pick(16), y * P + r.pick(16), (x + 1 + r.pick(30)) * P + r.pick(16),
                    (y + r.pick(30)) * P + r.pick(16), (x + r.pick(30)) * P + r.pick(16),
                    (y + 1 + r.pick(30)) * P + r.pick(16));
            }
            ASSERT_TRUE(DrawOnBothPaths(vec, ref, w));
        }
        // Every placing of the buffers draws its short rows in the lanes.
        if (__builtin_cpu_supports("avx2")) {
            EXPECT_GT(RowsSpanPixelsDrawn() - case_rows_before, 5000u) << c.name;
        }
    }
    if (__builtin_cpu_supports("avx2")) {
        EXPECT_GT(RowsSpanPixelsDrawn() - rows_before, 30000u);
        EXPECT_GT(RowsSpanLaneTexelPixels() - lanes_before, 10000u);
    }
}

// Depth tests at the ends of each depth format's range on the eight-pixel
// spans: a sprite sets the depths (ALWAYS), then blended triangles of one
// depth over them, from an odd x, test GEQUAL or GREATER against them with
// depths at or above the format's top (clamped to it) and at 0. Memory
// comes out as the general path leaves it, and the triangles draw exactly
// where their test passes.
TEST(DrawEquivalence, DepthTestsAtTheEndsOfEachDepthRangeMatchTheGeneralPath) {
    const struct Case {
        const char* name;
        Psm depth;
        uint32_t ztst;
        uint32_t below, z;  // the depth the sprite sets, the triangles' depth
        bool passes;
    } cases[] = {
        {"Z16, GEQUAL, above the top over the top", Psm::Z16, kZtstGequal, 0xFFFF, 0xFFFFFFFFu, true},
        {"Z16, GREATER, above the top over the top", Psm::Z16, kZtstGreater, 0xFFFF, 0xFFFFFFFFu, false},
        {"Z16S, GREATER, the top over one below it", Psm::Z16S, kZtstGreater, 0xFFFE, 0xFFFF, true},
        {"Z16S, GEQUAL, one below the top over the top", Psm::Z16S, kZtstGequal, 0xFFFF, 0xFFFE, false},
        {"Z24, GEQUAL, the top over the top", Psm::Z24, kZtstGequal, 0xFFFFFF, 0xFFFFFF, true},
        {"Z24, GREATER, above the top over the top", Psm::Z24, kZtstGreater, 0xFFFFFF, 0x1000000, false},
        {"Z24, GEQUAL, 0 over 0", Psm::Z24, kZtstGequal, 0, 0, true},
        {"Z16, GREATER, 0 over 0", Psm::Z16, kZtstGreater, 0, 0, false},
        {"Z32, GEQUAL, the top over the top", Psm::Z32, kZtstGequal, 0xFFFFFFFFu, 0xFFFFFFFFu, true},
        {"Z32, GREATER, the top over one below it", Psm::Z32, kZtstGreater, 0xFFFFFFFEu, 0xFFFFFFFFu, true},
    };
    const uint64_t vector_before = VectorPixelsDrawn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gs vec, ref;
        RandomDraws r(5150);
        FillMemories(vec, ref, r.rng);
        Writes w = {
            {reg::FRAME_1, Frame(0, 4, Psm::CT32)},
            {reg::ZBUF_1, Zbuf(48, c.depth)},
            {reg::TEST_1, TestReg(false, 1, 0, 0, false, false, true, kZtstAlways)},
            {reg::ALPHA_1, Alpha(0, 1, 0, 1)},
            {reg::SCISSOR_1, Scissor(0, 255, 0, 127)},
            {reg::XYOFFSET_1, 0},
            {reg::PRMODECONT, 1},
            {reg::PRIM, Prim(kPrimSprite, 0)},
            {reg::RGBAQ, Rgbaq(10, 20, 30, 40, 1.f)},
            {reg::XYZ2, Xyz(0, 0, c.below)},
            {reg::XYZ2, Xyz(256 * 16, 128 * 16, c.below)},
        };
        ASSERT_TRUE(DrawOnBothPaths(vec, ref, w));
        const uint32_t* words = static_cast<const Gs&>(vec).Mem().Words();
        const std::vector<uint32_t> before(words, words + kMemWords);
        w = {
            {reg::TEST_1, TestReg(false, 1, 0, 0, false, false, true, c.ztst)},
            {reg::PRIM, Prim(kPrimTriangle, kPrimAbe)},
            {reg::RGBAQ, Rgbaq(200, 100, 50, 0x60, 1.f)},
        };
        for (const auto& [x, y] : {std::pair{3u, 1u}, std::pair{250u, 9u}, std::pair{5u, 120u}})
            w.push_back({reg::XYZ2, Xyz(x * 16, y * 16, c.z)});
        ASSERT_TRUE(DrawOnBothPaths(vec, ref, w));
        words = static_cast<const Gs&>(vec).Mem().Words();
        EXPECT_EQ(!std::equal(before.begin(), before.end(), words), c.passes);
    }
    if (__builtin_cpu_supports("avx2")) {
        EXPECT_GT(VectorPixelsDrawn() - vector_before, 50000u);
    }
}

// The alpha test on the eight-pixel spans, the lean ones among them: every
// ATST with every AFAIL, under no depth test and ALWAYS, GEQUAL and GREATER
// (over random depths), without and with a destination alpha test of
// either DATM, each over a strip of two blended triangles whose alpha runs
// from 0 to 255 across its rows (some pixels pass, some fail), the frame
// and depth formats taken in turn. Memory comes out as the general path
// leaves it.
TEST(DrawEquivalence, AlphaTestsOnTheEightPixelSpansMatchTheGeneralPath) {
    const Psm frames[] = {Psm::CT32, Psm::CT24, Psm::CT16, Psm::CT16S};
    const Psm depths[] = {Psm::Z32, Psm::Z24, Psm::Z16, Psm::Z16S};
    const struct Depth {
        bool zte;
        uint32_t ztst;
    } tests[] = {{false, 1}, {true, 1}, {true, 2}, {true, 3}};
    Gs vec, ref;
    RandomDraws r(81089);
    FillMemories(vec, ref, r.rng);
    const uint64_t lean_before = LeanSpanPixelsDrawn();
    uint32_t turn = 0;
    for (uint32_t atst = 0; atst < 8; ++atst)
        for (uint32_t afail = 0; afail < 4; ++afail)
            for (const Depth& z : tests)
                for (const uint32_t date : {0u, 1u, 2u}) {  // off, DATM 0, DATM 1
                    const Psm frame = frames[turn % 4], depth = depths[turn / 4 % 4];
                    ++turn;
                    const uint32_t zshift = depth == Psm::Z32 ? 0 : depth == Psm::Z24 ? 8 : 16;
                    Writes w = {
                        {reg::FRAME_1, Frame(0, 4, uint32_t(frame))},
                        {reg::ZBUF_1, Zbuf(48, uint32_t(depth))},
                        {reg::TEST_1,
                         TestReg(true, atst, r.pick(256), afail, date != 0, date == 2, z.zte, z.ztst)},
                        {reg::ALPHA_1, Alpha(0, 1, 0, 1)},
                        {reg::SCISSOR_1, Scissor(0, 255, 0, 63)},
                        {reg::XYOFFSET_1, 0},
                        {reg::PRMODECONT, 1},
                        {reg::COLCLAMP, 1},
                        {reg::PRIM, Prim(4, 1 | 8)},  // IIP, ABE
                    };
                    const uint32_t x0 = 3 + r.pick(8), x1 = x0 + 90 + r.pick(40), y0 = r.pick(48);
                    for (const uint32_t y : {y0, y0 + 10})
                        for (const uint32_t x : {x0, x1}) {
                            const uint32_t a = x == x0 ? 0 : 255;
                            w.push_back({reg::RGBAQ, Rgbaq(r.pick(256), r.pick(256), r.pick(256), a)});
                            w.push_back({reg::XYZ2, Xyz(x * 16, y * 16, uint32_t(r.rng()) >> zshift)});
                        }
                    ASSERT_TRUE(DrawOnBothPaths(vec, ref, w))
                        << "ATST " << atst << " AFAIL " << afail << " ZTE " << z.zte << " ZTST " << z.ztst
                        << " DATE " << date << " frame " << uint32_t(frame) << " depth " << uint32_t(depth);
                }
    if (__builtin_cpu_supports("avx2")) {
        EXPECT_GT(LeanSpanPixelsDrawn() - lean_before, 20000u);
    }
}

// The texture spans: random textures of every format, wrap mode (REPEAT,
// CLAMP, REGION_CLAMP and REGION_REPEAT, each axis its own), nearest and
// bilinear, UV and ST/Q (Q at times 0, -0, negative or NaN), sampled over
// spans of every length from 1 to 64 and a triangle, the texels copied to
// the frame as they are (DECAL, TCC), a third of them black. A large
// sprite first asks for enough texels that the rest may be drawn from the
// decoded copy. Drawn with the processor's best spans, also on every span
// length, and compared with the general path, which samples texel by texel.
TEST(DrawEquivalence, TextureSpansMatchTheGeneralPath) {
    const Psm texels[] = {Psm::CT32, Psm::CT24, Psm::Z32, Psm::Z24, Psm::CT16, Psm::CT16S, Psm::Z16,
                          Psm::Z16S, Psm::T8,   Psm::T4,  Psm::T8H, Psm::T4HL, Psm::T4HH};
    constexpr uint32_t kTex = 2048, kClut = 3000;  // blocks
    for (const bool short_runs : {false, true}) {
        SCOPED_TRACE(short_runs ? "every span on the vectors" : "the processor's best");
        Gs vec, ref;
        RandomDraws r(8181);
        std::mt19937& rng = r.rng;
        auto pick = [&r](uint32_t n) { return r.pick(n); };
        FillMemories(vec, ref, rng);
        // Black texels among the textures' (24-bit black is clear with AEM).
        uint32_t *vw = vec.Mem().Words(), *rw = ref.Mem().Words();
        for (uint32_t i = kTex * 64; i < (kTex + 512) * 64; ++i)
            if (pick(3) == 0) vw[i] = rw[i] = rng() & 0xFF000000u;
        for (int round = 0; round < 240; ++round) {
            const Psm psm = texels[pick(uint32_t(std::size(texels)))];
            const uint32_t tw = 2 + pick(6), th = 2 + pick(6), filter = pick(2), fst = pick(2);
            const uint32_t wms = pick(4), wmt = pick(4);
            const uint32_t size_u = 1u << tw, size_v = 1u << th;
            // REGION_CLAMP's pins reach past the texture at times; REGION_REPEAT's masks and values.
            const uint64_t clamp =
                Clamp(wms, wmt, pick(2 * size_u), pick(2 * size_u), pick(2 * size_v), pick(2 * size_v));
            Writes w = {
                {reg::FRAME_1, Frame(0, 2, Psm::CT32)},
                {reg::ZBUF_1, Zbuf(48, Psm::Z32, 1)},
                {reg::TEST_1, TestReg(false, 1, 0, 0, false, false, false, 1)},
                {reg::SCISSOR_1, Scissor(0, 127, 0, 127)},
                {reg::XYOFFSET_1, 0},
                {reg::PRMODECONT, 1},
                {reg::TEXA, Texa(pick(256), pick(2), pick(256))},
                {reg::TEX0_1, Tex0(kTex, 1 + pick(2), uint32_t(psm), tw, th, 1, 1, kClut,
                                   uint32_t(pick(2) ? Psm::CT32 : Psm::CT16), 0, pick(32), 1)},
                {reg::TEX1_1, Tex1(pick(2), 0, filter, filter, 0, pick(4), pick(4096))},
                {reg::CLAMP_1, clamp},
            };
            // Q: mostly in range, at times 0, -0, negative or NaN.
            auto q = [&] {
                const float odd[] = {0.f, -0.f, -0.75f, std::nanf("")};
                return pick(8) ? r.real(0.25f, 2.f) : odd[pick(4)];
            };
            auto vertex = [&](uint32_t x, uint32_t y) {
                w.push_back({reg::RGBAQ, Rgbaq(128, 128, 128, 128, q())});
                w.push_back({reg::ST, St(r.real(-1.5f, 2.5f), r.real(-1.5f, 2.5f))});
                w.push_back({reg::UV, Uv(pick(3 * size_u * 16), pick(3 * size_v * 16))});
                w.push_back({reg::XYZ2, Xyz(x, y, 0)});
            };
            const uint32_t attr = 2 | fst << 5;  // TME, FST
            w.push_back({reg::PRIM, Prim(6, attr)});
            vertex(0, 0), vertex(96 * 16, 64 * 16);
            for (uint32_t k = 0; k < 4; ++k) {
                // Spans of 1 to 64 pixels, starting anywhere in a block row.
                const uint32_t len = 1 + (uint32_t(round) * 4 + k) % 64, x = pick(64),
                               y = 64 + k * 12 + pick(8);
                w.push_back({reg::PRIM, Prim(6, attr)});
                vertex(x * 16, y * 16), vertex((x + len) * 16, (y + 1 + pick(3)) * 16);
            }
            w.push_back({reg::PRIM, Prim(3, attr)});
            vertex(pick(128 * 16), pick(128 * 16)), vertex(pick(128 * 16), pick(128 * 16)),
                vertex(pick(128 * 16), pick(128 * 16));
            Packet p;
            p.Ad(w);
            VectorSpansForShortRuns(short_runs);
            ASSERT_TRUE(Feed(vec, p.data));
            VectorSpansForShortRuns(false);
            UseFastSpans(false);
            ASSERT_TRUE(Feed(ref, p.data));
            UseFastSpans(true);
            ASSERT_EQ(FirstDifference(vec, ref), "")
                << "round " << round << "; texels " << uint32_t(psm) << " filter " << filter << " FST " << fst
                << " CLAMP " << clamp;
        }
    }
}

// Bilinear triangles with perspective over a texture 1024 texels wide read
// from memory, their rows crossing its right edge: the places of a row's
// two texel columns run up to the last entries of the address table's
// column part and, wrapped, back to its first, or pin at the edge or at
// a region's bounds. Every wrap mode of U, 32- and 24-bit texels.
TEST(DrawEquivalence, BilinearRowsAcrossTheEdgeOfAWideTextureMatchTheGeneralPath) {
    constexpr uint32_t kTex = 2048;  // blocks: 1024 x 8 texels past the frame and depth
    const struct Case {
        const char* name;
        uint32_t wms;
        Psm psm;
    } cases[] = {{"REPEAT", 0, Psm::CT32},         {"CLAMP", 1, Psm::CT32},
                 {"REGION_CLAMP", 2, Psm::CT32},   {"REGION_REPEAT", 3, Psm::CT32},
                 {"REPEAT, 24-bit", 0, Psm::CT24}, {"CLAMP, 24-bit", 1, Psm::CT24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gs vec, ref;
        RandomDraws r(4242 + c.wms);
        auto pick = [&r](uint32_t n) { return r.pick(n); };
        FillMemories(vec, ref, r.rng);
        for (int round = 0; round < 24; ++round) {
            // REGION_CLAMP pins to the last columns or past them;
            // REGION_REPEAT masks with all ones or some.
            const uint64_t clamp = c.wms == 2 ? Clamp(2, 0, 1000 + pick(24), 1016 + pick(16), 0, 7)
                                   : c.wms == 3
                                       ? Clamp(3, 0, pick(2) ? 1023 : 1023 - pick(64), pick(1024), 0, 0)
                                       : Clamp(c.wms, 0, 0, 0, 0, 0);
            Writes w = {
                {reg::FRAME_1, Frame(0, 2, Psm::CT32)},
                {reg::ZBUF_1, Zbuf(48, Psm::Z32, 1)},
                {reg::TEST_1, TestReg(false, 1, 0, 0, false, false, false, 1)},
                {reg::SCISSOR_1, Scissor(0, 127, 0, 127)},
                {reg::XYOFFSET_1, 0},
                {reg::PRMODECONT, 1},
                {reg::TEXA, Texa(pick(256), pick(2), pick(256))},
                {reg::TEX0_1, Tex0(kTex, 16, uint32_t(c.psm), 10, 3, 1, 1)},
                {reg::TEX1_1, Tex1(0, 0, 1, 1, 0, 0, 0)},
                {reg::CLAMP_1, clamp},
                {reg::PRIM, Prim(3, 2)},  // TME, ST/Q
            };
            // S from just before the right edge to just past it across the
            // triangle, Q in (0.5, 2): the texel columns near 1016 to 1031.
            for (int v = 0; v < 3; ++v) {
                const float q = r.real(0.5f, 2.f), s = r.real(0.985f, 1.015f);
                w.push_back({reg::RGBAQ, Rgbaq(128, 128, 128, 128, q)});
                w.push_back({reg::ST, St(s * q, r.real(0.f, 1.f) * q)});
                w.push_back({reg::XYZ2, Xyz(pick(128 * 16), pick(128 * 16), 0)});
            }
            Packet p;
            p.Ad(w);
            ASSERT_TRUE(Feed(vec, p.data));
            UseFastSpans(false);
            ASSERT_TRUE(Feed(ref, p.data));
            UseFastSpans(true);
            ASSERT_EQ(FirstDifference(vec, ref), "") << "round " << round << "; CLAMP " << clamp;
        }
    }
}

// The texture spans find texels in memory through per-level tables: a
// column part plus a row part, plus the texel's place in its block. Every
// format's layout must split so, or those spans read the wrong texels.
TEST(DrawEquivalence, TextureAddressTablesSplitEveryFormat) { EXPECT_TRUE(TexTablesSplitAddresses()); }

// Bilinear sprites from textures too large for a decoded copy (1024 x 1024
// texels), read from memory as a frame is copied to another buffer: a texel
// a pixel across, each texel's top left texel alone then weighing (a copy
// at the texel centres), the left texels alone (at the centres across,
// between them down: each row's upper texels the row before's lower ones)
// or the rows between two (scaled down the rows),
// magnified, off a step's first lane, clamped at the texture's edge or
// repeated across it, with 24-bit texels (AEM), and with the texels' rows
// running past the end of memory. Drawn with the processor's best spans, compared with the general
// path.
TEST(DrawEquivalence, BilinearTexturesFromMemoryDrawAsTheGeneralPath) {
    constexpr uint32_t kW = 150, kH = 24;  // the sprite's pixels
    const struct Case {
        const char* name;
        Psm tex;
        uint32_t page;  // the texture's
        bool fst;       // UV, else ST/Q
        uint32_t wrap;  // REPEAT, CLAMP
        uint32_t x0;    // the sprite's first pixel
        float u0, v0;   // texel coordinates at the sprite's top left vertex
        float du, dv;   // texels a pixel across and down
    } cases[] = {
        {"a texel a pixel at the texel centres", Psm::CT32, 128, false, 0, 0, 8.5f, 3.5f, 1.f, 1.f},
        {"a texel a pixel on UV", Psm::CT32, 128, true, 0, 16, 8.5f, 3.5f, 1.f, 1.f},
        {"a texel a pixel, scaled down the rows", Psm::CT32, 128, false, 0, 0, 0.5f, 0.5f, 1.f, 0.8125f},
        {"a texel a pixel between the texel centres", Psm::CT32, 128, false, 0, 8, 40.f, 2.f, 1.f, 1.f},
        {"a texel a pixel, at the centres across, between them down", Psm::CT32, 128, false, 0, 0, 8.5f,
         3.25f, 1.f, 1.f},
        {"24-bit texels, between the centres down", Psm::CT24, 128, true, 0, 8, 0.5f, 0.75f, 1.f, 1.f},
        {"off a step's first lane", Psm::CT32, 128, true, 1, 5, 3.5f, 7.5f, 1.f, 0.5f},
        {"magnified", Psm::CT32, 128, false, 0, 3, 100.25f, 20.75f, 0.37f, 0.61f},
        {"clamped at the texture's right edge", Psm::CT32, 128, true, 1, 8, 950.5f, 1000.5f, 1.f, 1.f},
        {"24-bit texels", Psm::CT24, 128, true, 0, 0, 0.5f, 0.5f, 1.f, 1.f},
        {"24-bit texels at the texel centres off a step's first lane", Psm::CT24, 128, false, 0, 3, 20.5f,
         9.5f, 1.f, 1.f},
        {"at the texel centres, clamped at the texture's lower edge", Psm::CT32, 128, false, 1, 6, 200.5f,
         1010.5f, 1.f, 1.f},
        {"rows past the end of memory", Psm::CT32, 508, false, 0, 0, 0.5f, 0.5f, 1.f, 1.f},
        // Texel for pixel on UV, the next chunk's texels across the edge.
        {"24-bit texels on UV, REPEAT across the right edge", Psm::CT24, 128, true, 0, 0, 950.5f, 8.5f, 1.f,
         1.f},
        {"on UV, rows past the end of memory", Psm::CT32, 508, true, 0, 8, 0.5f, 0.5f, 1.f, 1.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gs vec, ref;
        RandomDraws r(81088);
        FillMemories(vec, ref, r.rng);
        Writes w = {
            {reg::FRAME_1, Frame(0, 4, Psm::CT32)},
            {reg::ZBUF_1, Zbuf(48, Psm::Z32, 1)},
            {reg::TEST_1, TestReg(false, 1, 0, 0, false, false, false, 1)},
            {reg::SCISSOR_1, Scissor(0, 255, 0, 63)},
            {reg::XYOFFSET_1, 0},
            {reg::PRMODECONT, 1},
            {reg::TEXA, Texa(0x80, 1, 0x40)},
            {reg::TEX0_1, Tex0(BlockOfPage(c.page), 4, uint32_t(c.tex), 10, 10, 1, 1)},
            {reg::TEX1_1, Tex1(0, 0, 1, 1, 0, 0, 0)},
            {reg::CLAMP_1, Clamp(c.wrap, c.wrap, 0, 0, 0, 0)},
            {reg::PRIM, Prim(6, 2 | (c.fst ? 32 : 0))},  // TME, FST
        };
        for (const uint32_t k : {0u, 1u}) {
            const float u = c.u0 + float(k * kW) * c.du, v = c.v0 + float(k * kH) * c.dv;
            w.push_back({reg::RGBAQ, Rgbaq(128, 128, 128, 128, 1.f)});
            if (c.fst)
                w.push_back({reg::UV, Uv(uint32_t(u * 16.f), uint32_t(v * 16.f))});
            else
                w.push_back({reg::ST, St(u / 1024.f, v / 1024.f)});
            w.push_back({reg::XYZ2, Xyz((c.x0 + k * kW) * 16, (8 + k * kH) * 16, 0)});
        }
        ASSERT_TRUE(DrawOnBothPaths(vec, ref, w));
    }
}

// A texture in the depth buffer's own pages, read as depth (texel (u, v) is
// the depth of pixel (u, v)): a sprite reads the depths 8 and 72 pixels to
// the left of each pixel, which the spans write first when depth is written,
// and random triangles read it anywhere. For each use of depth, drawn with
// the processor's best spans and compared with the general path; where depth
// is not written (only tested, or untouched), the eight-pixel spans draw it.
TEST(DrawEquivalence, TexturesInTheDepthBufferDrawAsTheGeneralPath) {
    const struct Mode {
        const char* name;
        bool zte;
        uint32_t ztst;
        bool zmsk;
    } modes[] = {{"untouched", true, 1, true},
                 {"no test", false, 1, true},
                 {"written", true, 1, false},
                 {"tested", true, 2, true},
                 {"tested and written", true, 3, false}};
    const Psm depths[] = {Psm::Z32, Psm::Z24, Psm::Z16};
    constexpr uint32_t kZpage = 48;
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        Gs vec, ref;
        RandomDraws r(4848);
        FillMemories(vec, ref, r.rng);
        const uint64_t vector_before = VectorPixelsDrawn();
        for (int round = 0; round < 24; ++round) {
            const Psm z = depths[r.pick(3)];
            const uint32_t filter = r.pick(2);
            Writes w = {
                {reg::FRAME_1, Frame(0, 4, r.chance(2) ? Psm::CT32 : Psm::CT16)},
                {reg::ZBUF_1, Zbuf(kZpage, uint32_t(z), mode.zmsk)},
                {reg::TEST_1, TestReg(false, 1, 0, 0, false, false, mode.zte, mode.ztst)},
                {reg::SCISSOR_1, Scissor(0, 255, 0, 127)},
                {reg::XYOFFSET_1, 0},
                {reg::PRMODECONT, 1},
                {reg::TEXA, Texa(0x80, 0, 0x80)},
                {reg::TEX0_1, Tex0(BlockOfPage(kZpage), 4, uint32_t(z), 8, 7, 1, 1)},
                {reg::TEX1_1, Tex1(0, 0, filter, filter, 0, 0, 0)},
                {reg::CLAMP_1, 0},
            };
            const uint32_t x0 = 4 + r.pick(60), y0 = r.pick(64), x1 = x0 + 100 + r.pick(100);
            for (const uint32_t back : {8u, 72u}) {
                w.push_back({reg::PRIM, Prim(6, 2 | 32)});  // TME, FST
                w.push_back({reg::UV, Uv((x0 - back) * 16 + 8 * filter, y0 * 16 + 8 * filter)});
                w.push_back({reg::XYZ2, Xyz(x0 * 16, y0 * 16, r.rng())});
                w.push_back({reg::UV, Uv((x1 - back) * 16 + 8 * filter, (y0 + 16) * 16 + 8 * filter)});
                w.push_back({reg::XYZ2, Xyz(x1 * 16, (y0 + 16) * 16, r.rng())});
            }
            w.push_back({reg::PRIM, Prim(3, 1 | 2)});
            for (int v = 0; v < 3; ++v) r.Vertex(w, 0, 0, 256, 128, r.real(0.25f, 2.f));
            ASSERT_TRUE(DrawOnBothPaths(vec, ref, w))
                << "round " << round << "; depth " << uint32_t(z) << " filter " << filter;
        }
        if (mode.zmsk && __builtin_cpu_supports("avx2")) {
            EXPECT_GT(VectorPixelsDrawn() - vector_before, 50000u);
        }
    }
}

// Textured triangles whose rows run over several chunks of texels (64
// pixels each) on the eight-pixel spans: the coordinates a chunk's texels
// start from are summed pixel by pixel as the steps of the chunk before go,
// over steps from any place in a block row and over steps whose pixels all
// fail the depth test (bands of the nearest depth, laid down first, fail
// whole steps). Each depth format, under GEQUAL, GREATER and ALWAYS, ST/Q
// and UV, bilinear and nearest, in the lean states and with PABE and FBA
// (no lean set-up). Memory comes out as the general path leaves it.
TEST(DrawEquivalence, TexturedRowsOverSeveralChunksMatchTheGeneralPath) {
    const struct Case {
        const char* name;
        Psm depth;
        uint32_t ztst, filter, x0;
        bool fst, pabe;
    } cases[] = {
        {"Z16, GEQUAL, ST/Q, bilinear", Psm::Z16, kZtstGequal, 1, 0, false, false},
        {"Z16, GREATER, ST/Q, bilinear, from x 3", Psm::Z16, kZtstGreater, 1, 3, false, false},
        {"Z16, GEQUAL, UV, nearest, from x 13, PABE", Psm::Z16, kZtstGequal, 0, 13, true, true},
        {"Z16S, GEQUAL, UV, bilinear, from x 5", Psm::Z16S, kZtstGequal, 1, 5, true, false},
        {"Z24, GREATER, ST/Q, bilinear, from x 7, PABE", Psm::Z24, kZtstGreater, 1, 7, false, true},
        {"Z32, GEQUAL, UV, bilinear, from x 1", Psm::Z32, kZtstGequal, 1, 1, true, false},
        {"Z32, ALWAYS, ST/Q, nearest, from x 6", Psm::Z32, kZtstAlways, 0, 6, false, false},
    };
    constexpr uint32_t kTex = 2048, kZpage = 48;  // texture block, depth page
    Gs vec, ref;
    RandomDraws r(6464);
    FillMemories(vec, ref, r.rng);
    const uint64_t vector_before = VectorPixelsDrawn();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const uint32_t zmax = DepthMax(k.depth);
        Writes w = {
            {reg::FRAME_1, Frame(0, 5, Psm::CT32, ~0u)},  // the bands: depth alone
            {reg::ZBUF_1, Zbuf(kZpage, uint32_t(k.depth))},
            {reg::TEST_1, TestReg(false, kAtstAlways, 0, 0, false, false, true, kZtstAlways)},
            {reg::SCISSOR_1, Scissor(0, 319, 0, 63)},
            {reg::XYOFFSET_1, 0},
            {reg::PRMODECONT, 1},
        };
        for (uint32_t x = 40; x < 320; x += 56) {
            w.push_back({reg::PRIM, Prim(kPrimSprite)});
            w.push_back({reg::XYZ2, Xyz(x * 16, 0, zmax)});
            w.push_back({reg::XYZ2, Xyz((x + 16) * 16, 64 * 16, zmax)});
        }
        const Writes state = {
            {reg::FRAME_1, Frame(0, 5, Psm::CT32)},
            {reg::TEST_1, TestReg(false, kAtstAlways, 0, 0, false, false, true, k.ztst)},
            {reg::ALPHA_1, Alpha(0, 1, 0, 1)},
            {reg::PABE, k.pabe},
            {reg::FBA_1, k.pabe},
            {reg::TEX0_1, Tex0(kTex, 2, uint32_t(Psm::CT32), 7, 6, 1, kTfxModulate)},
            {reg::TEX1_1, Tex1(0, 0, k.filter, k.filter, 0, 0, 0)},
            {reg::CLAMP_1, 0},
        };
        w.insert(w.end(), state.begin(), state.end());
        // A quad of two triangles, 300 pixels across, its depth from the
        // middle of the range up to the bands' at the right.
        const uint32_t xs[2] = {k.x0, k.x0 + 300}, ys[2] = {2, 60};
        const float qs[4] = {1.f, 0.6f, 1.4f, 0.8f};
        auto vertex = [&](int i) {
            const uint32_t x = xs[i & 1], y = ys[i >> 1];
            w.push_back({reg::RGBAQ, Rgbaq(60 + 50 * uint32_t(i), 200, 128, 40 + 60 * uint32_t(i), qs[i])});
            w.push_back({reg::ST, St(float(i & 1) * 1.7f * qs[i], float(i >> 1) * 0.9f * qs[i])});
            w.push_back({reg::UV, Uv(x * 7 + 5, y * 24 + 3)});
            w.push_back({reg::XYZ2, Xyz(x * 16 + 5, y * 16 + 9, i & 1 ? zmax - zmax / 8 : zmax / 2)});
        };
        const uint32_t attr = kPrimIip | kPrimTme | kPrimAbe | (k.fst ? kPrimFst : 0);
        for (const int first : {0, 3}) {
            w.push_back({reg::PRIM, Prim(kPrimTriangle, attr)});
            vertex(first), vertex(1), vertex(2);
        }
        ASSERT_TRUE(DrawOnBothPaths(vec, ref, w));
    }
    if (__builtin_cpu_supports("avx2")) {
        EXPECT_GT(VectorPixelsDrawn() - vector_before, 60000u);
    }
}

// Bilinear triangles whose rows are long (several chunks) and whose texels
// move across the texture in every direction: forwards, backwards, upwards,
// rotated, minified so that a step's texels spread over more than one load
// or far beyond, with perspective or with UV, and clamped or repeated across
// the level's edges. A step's texels are read in one or two loads wherever
// they lie close together, whichever lane holds the least place, from the
// columns of the step's two ends where its row crosses from block to block
// or page to page, and by single loads otherwise. Each case over 32- and
// 24-bit texels in memory (a level too large to decode) and over a small
// level, drawn three times: the level is decoded by the third draw of the
// first case. Memory comes out as the general path leaves it.
TEST(DrawEquivalence, BilinearTriangleRowsInAnyDirectionMatchTheGeneralPath) {
    constexpr uint32_t kX0 = 3, kX1 = 203, kY0 = 1, kY1 = 31;  // the quad's corners
    const struct Case {
        const char* name;
        uint32_t wrap;  // REPEAT, CLAMP, REGION_CLAMP
        float u0, v0;   // texel coordinates at the top left corner
        float du, dv;   // texels a pixel along the rows
        float dudy, dvdy;
        float q_right;    // Q at the right corners (1 at the left)
        bool uv = false;  // UV in sixteenths (Q 1) instead of ST
    } cases[] = {
        {"forwards, rotated", 1, 4.5f, 2.25f, 0.9f, 0.3f, -0.3f, 0.9f, 1.f},
        {"backwards", 1, 190.3f, 6.7f, -0.85f, 0.05f, 0.f, 1.f, 1.f},
        {"backwards and upwards", 1, 200.1f, 150.6f, -0.7f, -0.6f, 0.6f, -0.7f, 1.f},
        {"upwards along a column", 1, 30.2f, 190.4f, 0.1f, -0.9f, 0.9f, 0.1f, 1.f},
        {"minified into two loads", 1, 2.6f, 3.1f, 1.6f, 0.2f, 0.f, 1.3f, 1.f},
        {"minified beyond two loads", 1, 5.3f, 1.2f, 3.1f, 0.7f, -0.5f, 2.f, 1.f},
        {"minified into two loads, clamped at the last texels", 1, 180.4f, 120.3f, 1.45f, 0.f, 0.f, 0.3f,
         1.f},
        {"minified into two loads, repeated across the edge", 0, 200.2f, 60.3f, 1.3f, 0.1f, 0.f, 1.f, 1.f},
        {"in perspective", 1, 1.4f, 8.8f, 0.6f, 0.1f, 0.1f, 0.8f, 0.35f},
        {"clamped past every edge", 1, -30.5f, -20.25f, 1.7f, 0.f, 0.f, 9.f, 1.f},
        {"repeated across the edges, backwards", 0, 20.5f, 5.5f, -1.1f, 0.4f, 0.3f, -1.2f, 1.f},
        {"repeated, minified, in perspective", 0, 3.3f, 100.1f, 2.4f, -1.9f, 1.9f, 2.4f, 0.5f},
        {"clamped to a region", 2, 10.25f, 12.75f, 0.95f, 0.45f, -0.45f, 0.95f, 0.7f},
        // With UV, whose places the lanes work out without a division.
        {"UV, repeated, forwards across blocks and pages", 0, 180.3f, 40.6f, 1.05f, 0.02f, 0.f, 1.f, 1.f,
         true},
        {"UV, backwards, rotated", 1, 300.7f, 20.2f, -0.95f, 0.3f, 0.3f, 0.95f, 1.f, true},
        {"UV, minified, upwards", 0, 0.5f, 260.3f, 2.2f, -0.15f, 0.4f, 1.7f, 1.f, true},
    };
    const struct Texture {
        const char* name;
        Psm psm;
        uint32_t tw, th;  // log2 sizes
    } textures[] = {{"32-bit, in memory", Psm::CT32, 10, 10},
                    {"24-bit, in memory", Psm::CT24, 10, 10},
                    {"32-bit, decoded", Psm::CT32, 8, 7}};
    constexpr uint32_t kTex = 2048;  // block
    Gs vec, ref;
    RandomDraws r(7707);
    FillMemories(vec, ref, r.rng);
    // Black texels among the textures' (24-bit black is clear with AEM).
    uint32_t *vw = vec.Mem().Words(), *rw = ref.Mem().Words();
    for (uint32_t i = kTex * 64; i < (kTex + 1024) * 64; ++i)
        if (r.pick(5) == 0) vw[i] = rw[i] = r.rng() & 0xFF000000u;
    const uint64_t vector_before = VectorPixelsDrawn();
    for (const Texture& tex : textures)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(tex.name) + ", " + c.name);
            const float size_u = float(1u << tex.tw), size_v = float(1u << tex.th);
            // The region: a band inside the level.
            const uint64_t clamp =
                c.wrap == 2 ? Clamp(2, 2, 6, 150, 9, 100) : Clamp(c.wrap, c.wrap, 0, 0, 0, 0);
            Writes w = {
                {reg::FRAME_1, Frame(0, 4, Psm::CT32)},
                {reg::ZBUF_1, Zbuf(48, Psm::Z32, 1)},
                {reg::TEST_1, TestReg(false, kAtstAlways, 0, 0, false, false, false, kZtstAlways)},
                {reg::SCISSOR_1, Scissor(0, 255, 0, 63)},
                {reg::XYOFFSET_1, 0},
                {reg::PRMODECONT, 1},
                {reg::TEXA, Texa(0x80, 1, 0x40)},
                {reg::TEX0_1, Tex0(kTex, 4, uint32_t(tex.psm), tex.tw, tex.th, 1, kTfxModulate)},
                {reg::TEX1_1, Tex1(0, 0, 1, 1, 0, 0, 0)},
                {reg::CLAMP_1, clamp},
            };
            auto vertex = [&](uint32_t x, uint32_t y) {
                const float q = x == kX0 ? 1.f : c.q_right;
                const float dx = float(x - kX0), dy = float(y - kY0);
                const float u = c.u0 + dx * c.du + dy * c.dudy, v = c.v0 + dx * c.dv + dy * c.dvdy;
                w.push_back({reg::RGBAQ, Rgbaq(200, 128, 90, 128, q)});
                if (c.uv)
                    w.push_back({reg::UV, Uv(uint32_t(u * 16.f), uint32_t(v * 16.f))});
                else
                    w.push_back({reg::ST, St(u / size_u * q, v / size_v * q)});
                w.push_back({reg::XYZ2, Xyz(x * 16, y * 16, 0)});
            };
            const uint32_t prim = kPrimTme | (c.uv ? kPrimFst : 0u);
            for (int draw = 0; draw < 3; ++draw) {
                w.push_back({reg::PRIM, Prim(kPrimTriangle, prim)});
                vertex(kX0, kY0), vertex(kX1, kY0), vertex(kX0, kY1);
                w.push_back({reg::PRIM, Prim(kPrimTriangle, prim)});
                vertex(kX1, kY0), vertex(kX0, kY1), vertex(kX1, kY1);
            }
            ASSERT_TRUE(DrawOnBothPaths(vec, ref, w));
        }
    if (__builtin_cpu_supports("avx2")) {
        EXPECT_GT(VectorPixelsDrawn() - vector_before, 300000u);
    }
}

// A sprite's rows drawn by the eight-pixel span several at a time (the
// rows of a tile one by one, or by column pairs in 32-bit frames), the lanes
// set up once and each row's steps started again from them: every row must
// come out as if drawn alone. Sprites of each width that matters (one step,
// two, off the steps at either end, too short for the lanes), from odd and
// even rows and across tiles, under the states whose work changes from row
// to row (dither, the depth buffer's row, T, a scan mask skipping rows) and
// random tests and blends with a frame mask (no lean set-up). A tile's rows
// take their texels at once, sharing the sums along S: 32-bit texels
// stretched over the sprite with UV (magnified or minified, nearest or
// bilinear, REPEAT or CLAMP) as well as with ST. Memory comes out as the
// general path leaves it.
TEST(DrawEquivalence, SpriteRowsDrawnTogetherMatchTheGeneralPath) {
    constexpr uint32_t kTex = 2048, kClut = 3000;  // blocks
    const struct Case {
        const char* name;
        Psm frame, depth;
        uint32_t x_off, width;  // x0 less a multiple of 8, pixels across
        Psm tex;                // CT32: bilinear with ST; else nearest with UV texel for pixel
        bool textured;
        uint64_t scanmsk;
        // CT32 with UV anywhere in the texture, nearest or bilinear, and the
        // wrap of both axes.
        bool stretched = false, stretched_bilinear = false;
        uint32_t wrap = 0;
    } cases[] = {
        {"one step into a 16-bit frame, a depth buffer read back", Psm::CT16, Psm::Z24, 0, 8, Psm::Z16, true,
         0},
        {"two steps into a 16-bit frame", Psm::CT16S, Psm::Z16, 0, 16, Psm::CT16, true, 0},
        {"off the steps at both ends", Psm::CT24, Psm::Z16S, 3, 21, Psm::CT32, true, 0},
        {"untextured, many steps", Psm::CT16, Psm::Z32, 5, 70, Psm::CT32, false, 0},
        {"32-bit frame over 16-bit depth, one row at a time", Psm::CT32, Psm::Z16, 0, 8, Psm::T8H, true, 0},
        {"32-bit frame by column pairs", Psm::CT32, Psm::Z24, 1, 30, Psm::CT32, true, 0},
        {"16-bit frame by column pairs, off the steps", Psm::CT16, Psm::Z32, 3, 29, Psm::CT32, true, 0},
        {"16-bit frame by column pairs, 8H texel for pixel", Psm::CT16, Psm::Z24, 0, 16, Psm::T8H, true, 0},
        {"too short for the lanes", Psm::CT16, Psm::Z24, 2, 3, Psm::CT32, true, 0},
        {"even rows masked", Psm::CT16, Psm::Z24, 0, 8, Psm::Z16, true, 2},
        {"odd rows masked, by column pairs", Psm::CT32, Psm::Z32, 0, 16, Psm::CT32, true, 3},
        {"odd rows masked, 16-bit frame by column pairs", Psm::CT16, Psm::Z24, 0, 8, Psm::Z16, true, 3},
        {"stretched, nearest, 16-bit frame by column pairs", Psm::CT16, Psm::Z24, 5, 40, Psm::CT32, true, 0,
         true, false, 0},
        {"stretched, nearest, by column pairs", Psm::CT32, Psm::Z32, 0, 64, Psm::CT32, true, 0, true, false,
         0},
        {"stretched, nearest, clamped, off the steps", Psm::CT32, Psm::Z24, 3, 45, Psm::CT32, true, 0, true,
         false, 1},
        {"stretched, bilinear, one row at a time", Psm::CT24, Psm::Z24, 6, 37, Psm::CT32, true, 0, true, true,
         0},
        {"stretched, bilinear, clamped, by column pairs", Psm::CT32, Psm::Z24, 0, 80, Psm::CT32, true, 0,
         true, true, 1},
        // Sprites inside one step's columns, drawn in taller tiles.
        {"inside one step, 16-bit frame by column pairs", Psm::CT16, Psm::Z24, 1, 7, Psm::CT32, true, 0},
        {"one step, 32-bit frame by column pairs, odd rows masked, 16-bit texels", Psm::CT32, Psm::Z32, 0, 8,
         Psm::CT16, true, 3},
        {"one step, untextured, 16-bit frame", Psm::CT16, Psm::Z32, 0, 8, Psm::CT32, false, 0},
        {"one step, stretched, bilinear, one row at a time", Psm::CT24, Psm::Z16, 0, 8, Psm::CT32, true, 0,
         true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gs vec, ref;
        RandomDraws r(2468);
        FillMemories(vec, ref, r.rng);
        uint64_t drawn = 0;
        const uint64_t vector_before = VectorPixelsDrawn();
        const bool st = c.tex == Psm::CT32 && !c.stretched;
        const bool bilinear = c.stretched ? c.stretched_bilinear : st;
        // A stretched texture small enough to be drawn from its decoded copy
        // after the first rounds.
        const uint32_t tw = c.stretched ? 6 : 8, th = c.stretched ? 6 : 7;
        for (int round = 0; round < 12; ++round) {
            Writes w = {
                {reg::FRAME_1, Frame(0, 4, uint32_t(c.frame), 1u << r.pick(32))},
                {reg::ZBUF_1, Zbuf(48, uint32_t(c.depth), r.chance(1))},
                {reg::SCISSOR_1, Scissor(0, 255, 0, 127)},
                {reg::XYOFFSET_1, 0},
                {reg::PRMODECONT, 1},
                {reg::SCANMSK, c.scanmsk},
                {reg::DIMX, uint64_t(r.rng()) << 32 | r.rng()},
                {reg::FOGCOL, r.rng() & 0xFFFFFF},
                {reg::TEXA, Texa(r.pick(256), r.pick(2), r.pick(256))},
                {reg::TEX0_1,
                 Tex0(kTex, 4, uint32_t(c.tex), tw, th, 1, r.pick(4), kClut, uint32_t(Psm::CT32), 0, 0, 1)},
                {reg::TEX1_1, Tex1(0, 0, bilinear, bilinear, 0, 0, 0)},
                {reg::CLAMP_1, Clamp(c.wrap, c.wrap, 0, 0, 0, 0)},
            };
            r.PixelTests(w);
            for (int k = 0; k < 4; ++k) {
                const uint32_t x0 = 8 * r.pick(24) + c.x_off, y0 = r.pick(80), h = 1 + r.pick(40);
                w.push_back({reg::PRIM, Prim(6, (c.textured ? 2 : 0) | 4 * r.pick(2) | 8 * r.pick(2) |
                                                    (st ? 0 : 32))});  // TME, FGE, ABE, FST
                w.push_back({reg::RGBAQ, Rgbaq(r.pick(256), r.pick(256), r.pick(256), r.pick(256), 1.f)});
                w.push_back({reg::ST, St(r.real(0.f, 0.5f), r.real(0.f, 0.5f))});
                w.push_back({reg::UV, c.stretched ? Uv(r.pick(80 * 16), r.pick(80 * 16))
                                                  : Uv(x0 * 16 + 8, y0 * 16 + 8)});
                w.push_back({reg::XYZ2, Xyzf(x0 * 16, y0 * 16, r.rng(), r.pick(256))});
                w.push_back({reg::ST, St(r.real(0.5f, 1.f), r.real(0.5f, 1.f))});
                w.push_back({reg::UV, c.stretched ? Uv(r.pick(80 * 16), r.pick(80 * 16))
                                                  : Uv((x0 + c.width) * 16 + 8, (y0 + h) * 16 + 8)});
                w.push_back({reg::XYZ2, Xyzf((x0 + c.width) * 16, (y0 + h) * 16, r.rng(), r.pick(256))});
            }
            ASSERT_TRUE(DrawOnBothPaths(vec, ref, w, &drawn)) << "round " << round;
        }
        EXPECT_GT(drawn, 0u);
        // The eight-pixel spans drew the sprites wide enough for them.
        if (c.width >= 8 && __builtin_cpu_supports("avx2")) {
            EXPECT_GT(VectorPixelsDrawn() - vector_before, drawn / 2);
        }
    }
}

// Frame-masked sprites into a 32-bit frame in the otherwise lean states (no
// fog, PABE or destination alpha test, the blend, where on, (Cs - Cd) * As
// + Cd), whose column pairs the lean step draws with the mask: passes over
// the screen that keep the frame's alpha (an 8H texture's palette blended
// over it, a depth test that writes no depth) and masks of other bits, with
// and without texture, blend, alpha tests of each failing write and depth
// written; sprites from odd and even rows, off the steps and cut by the
// scissor. Memory comes out as the general path leaves it.
TEST(DrawEquivalence, FrameMaskedLeanSpritesMatchTheGeneralPath) {
    constexpr uint32_t kTex = 2048, kClut = 3000;  // blocks
    constexpr int kNoAlphaTest = -1;
    const struct Case {
        const char* name;
        uint32_t fbmsk;
        Psm depth;
        bool zmsk;
        uint32_t ztst;
        Psm tex;  // CT16: untextured
        bool blend;
        int afail;  // kNoAlphaTest: none
        uint32_t x_off, width;
        uint32_t tbp = kTex;       // 0: the frame's own words as texels
        uint32_t max_height = 40;  // rows at most
    } cases[] = {
        {"alpha kept, 8H blended, FB_ONLY, depth tested", 0xFF000000u, Psm::Z24, true, kZtstGequal, Psm::T8H,
         true, int(kAfailFbOnly), 0, 200},
        {"bits of each channel kept, depth written", 0x80F0F00Fu, Psm::Z32, false, kZtstGreater, Psm::CT32,
         true, kNoAlphaTest, 3, 61},
        {"alpha kept, untextured, RGB_ONLY", 0xFF000000u, Psm::Z24, false, kZtstAlways, Psm::CT16, true,
         int(kAfailRgbOnly), 5, 29},
        {"every bit kept, unblended, no depth", 0xFFFFFFFFu, Psm::Z32, true, kZtstAlways, Psm::CT32, false,
         kNoAlphaTest, 0, 16},
        {"one bit kept, 8H unblended, KEEP, depth written", 0x00000100u, Psm::Z24, false, kZtstGequal,
         Psm::T8H, false, int(kAfailKeep), 1, 30},
        {"colour kept, ZB_ONLY, one step", 0x00FFFFFFu, Psm::Z32, false, kZtstGequal, Psm::T8H, true,
         int(kAfailZbOnly), 0, 8},
        // A fog over a whole picture: the frame's alpha read back as 8H in
        // place, by sprites taller than a page and wider than a tile.
        {"alpha kept, 8H of the frame itself blended, FB_ONLY, tall", 0xFF000000u, Psm::Z24, true,
         kZtstGequal, Psm::T8H, true, int(kAfailFbOnly), 0, 256, 0, 128},
        {"alpha kept, 8H of the frame itself, off the steps, tall", 0xFF000000u, Psm::Z24, true, kZtstGequal,
         Psm::T8H, true, int(kAfailFbOnly), 3, 117, 0, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gs vec, ref;
        RandomDraws r(1357);
        FillMemories(vec, ref, r.rng);
        uint64_t drawn = 0;
        const uint64_t vector_before = VectorPixelsDrawn();
        const bool textured = c.tex != Psm::CT16;
        for (int round = 0; round < 6; ++round) {
            Writes w = {
                {reg::FRAME_1, Frame(0, 4, uint32_t(Psm::CT32), c.fbmsk)},
                {reg::ZBUF_1, Zbuf(48, uint32_t(c.depth), c.zmsk)},
                {reg::SCISSOR_1, Scissor(0, 255, 0, 127)},
                {reg::XYOFFSET_1, 0},
                {reg::PRMODECONT, 1},
                {reg::TEST_1, TestReg(c.afail != kNoAlphaTest, r.pick(8), r.pick(256),
                                      uint32_t(std::max(c.afail, 0)), false, false, true, c.ztst)},
                {reg::ALPHA_1, Alpha(0, 1, 0, 1)},
                {reg::PABE, 0},
                {reg::COLCLAMP, r.pick(2)},
                {reg::FBA_1, r.pick(2)},
                {reg::TEXA, Texa(r.pick(256), r.pick(2), r.pick(256))},
                {reg::TEX0_1,
                 Tex0(c.tbp, 4, uint32_t(c.tex), 8, 7, 1, r.pick(4), kClut, uint32_t(Psm::CT32), 0, 0, 1)},
                {reg::TEX1_1, Tex1(0, 0, false, false, 0, 0, 0)},
                {reg::CLAMP_1, Clamp(0, 0, 0, 0, 0, 0)},
            };
            for (int k = 0; k < 4; ++k) {
                // Some reach past the scissor's right and lower edges.
                const uint32_t x0 = 8 * r.pick(32) + c.x_off, y0 = r.pick(120), h = 1 + r.pick(c.max_height);
                w.push_back(
                    {reg::PRIM, Prim(6, (textured ? 2 : 0) | (c.blend ? 8 : 0) | 32)});  // TME, ABE, FST
                w.push_back({reg::RGBAQ, Rgbaq(r.pick(256), r.pick(256), r.pick(256), r.pick(256), 1.f)});
                w.push_back({reg::UV, Uv(x0 * 16 + 8, y0 * 16 + 8)});
                w.push_back({reg::XYZ2, Xyz(x0 * 16, y0 * 16, r.rng())});
                w.push_back({reg::UV, Uv((x0 + c.width) * 16 + 8, (y0 + h) * 16 + 8)});
                w.push_back({reg::XYZ2, Xyz((x0 + c.width) * 16, (y0 + h) * 16, r.rng())});
            }
            ASSERT_TRUE(DrawOnBothPaths(vec, ref, w, &drawn)) << "round " << round;
        }
        ExpectMostlyVector(vector_before, drawn);
    }
}

// A textured primitive of one colour over [x0, x0 + wd] x [y0, y0 + h]: a
// sprite by two corners, or a triangle (`prim` 3) by the top two and the
// bottom right one; uv(x, y) gives a corner's texel, each corner a random
// depth.
template <class UvOf>
void PushFlatBox(Writes& w, RandomDraws& r, uint32_t prim, uint32_t attr, uint64_t colour, UvOf uv,
                 uint32_t x0, uint32_t y0, uint32_t wd, uint32_t h) {
    w.push_back({reg::PRIM, Prim(prim, attr)});
    w.push_back({reg::RGBAQ, colour});
    w.push_back({reg::UV, uv(x0, y0)});
    w.push_back({reg::XYZ2, Xyz(x0 * 16, y0 * 16, r.rng())});
    if (prim == 3) {
        w.push_back({reg::UV, uv(x0 + wd, y0)});
        w.push_back({reg::XYZ2, Xyz((x0 + wd) * 16, y0 * 16, r.rng())});
    }
    w.push_back({reg::UV, uv(x0 + wd, y0 + h)});
    w.push_back({reg::XYZ2, Xyz((x0 + wd) * 16, (y0 + h) * 16, r.rng())});
}

// Lean sprites and flat triangles modulating their texels by a colour of at
// most 128 in each channel (no product then needs pinning to 255), and
// blending by alphas at most 128 (the blend then lies between the source
// and the frame) or above it in some lanes: channels at 128 and 129 on
// either side of those bounds, the texels' alpha modulated (TCC) or the
// vertex's, both colour clamps, into 32-, 24- and 16-bit frames, by column
// pairs, rows one by one and triangle rows. Memory comes out as the general
// path leaves it.
TEST(DrawEquivalence, LeanModulationsByColoursUpTo128MatchTheGeneralPath) {
    constexpr uint32_t kTex = 2048, kClut = 3000;  // blocks
    const struct Case {
        const char* name;
        Psm frame, depth, tex;
        uint32_t rgb_max, a_max;  // each vertex channel is at most these
        bool tcc, stretched;      // stretched: UV anywhere, else texel for pixel
        uint32_t prim;            // 6 sprite, 3 triangle
    } cases[] = {
        {"by column pairs, texels' alpha modulated", Psm::CT32, Psm::Z32, Psm::CT32, 128, 128, true, true, 6},
        {"by column pairs, the vertex's alpha up to 129", Psm::CT32, Psm::Z24, Psm::CT32, 128, 129, false,
         true, 6},
        {"a channel at 129: pinned", Psm::CT32, Psm::Z32, Psm::CT32, 129, 128, true, true, 6},
        {"24-bit frame, rows one by one", Psm::CT24, Psm::Z24, Psm::CT32, 128, 128, true, true, 6},
        {"16-bit frame, 8H texel for pixel", Psm::CT16, Psm::Z24, Psm::T8H, 128, 128, true, false, 6},
        {"16-bit frame over 16-bit depth, 16-bit texels", Psm::CT16S, Psm::Z16, Psm::CT16, 128, 129, true,
         false, 6},
        {"flat triangles", Psm::CT32, Psm::Z32, Psm::CT32, 128, 128, true, true, 3},
        {"flat triangles into a 16-bit frame, a channel at 129", Psm::CT16, Psm::Z24, Psm::CT32, 129, 129,
         true, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gs vec, ref;
        RandomDraws r(8642);
        // Texels and frame pixels with channels at their ends (255 by 129
        // is past 255).
        FillMemoriesWithEdges(vec, ref, r);
        uint64_t drawn = 0;
        const uint64_t vector_before = VectorPixelsDrawn();
        // The channels at their bounds half the time.
        auto channel = [&](uint32_t max) { return r.chance(2) ? max : r.pick(max + 1); };
        for (int round = 0; round < 8; ++round) {
            Writes w = {
                {reg::FRAME_1, Frame(0, 4, uint32_t(c.frame))},
                {reg::ZBUF_1, Zbuf(48, uint32_t(c.depth), r.chance(1))},
                {reg::SCISSOR_1, Scissor(0, 255, 0, 127)},
                {reg::XYOFFSET_1, 0},
                {reg::PRMODECONT, 1},
                {reg::TEST_1, TestReg(false, 0, 0, 0, false, false, true, kZtstGequal)},
                {reg::ALPHA_1, Alpha(0, 1, 0, 1)},
                {reg::PABE, 0},
                {reg::COLCLAMP, r.pick(2)},
                {reg::FBA_1, r.pick(2)},
                {reg::TEXA, Texa(r.pick(256), r.pick(2), r.pick(256))},
                {reg::TEX0_1, Tex0(kTex, 4, uint32_t(c.tex), c.stretched ? 6 : 8, c.stretched ? 6 : 7, c.tcc,
                                   0, kClut, uint32_t(Psm::CT32), 0, 0, 1)},
                {reg::TEX1_1, Tex1(0, 0, false, false, 0, 0, 0)},
                {reg::CLAMP_1, Clamp(0, 0, 0, 0, 0, 0)},
            };
            for (int k = 0; k < 4; ++k) {
                const uint32_t x0 = 8 * r.pick(24) + r.pick(8) * r.pick(2), y0 = r.pick(80),
                               wd = 8 + r.pick(72), h = 1 + r.pick(40);
                const uint64_t colour =
                    Rgbaq(channel(c.rgb_max), channel(c.rgb_max), channel(c.rgb_max), channel(c.a_max), 1.f);
                auto uv = [&](uint32_t x, uint32_t y) {
                    return c.stretched ? Uv(r.pick(80 * 16), r.pick(80 * 16)) : Uv(x * 16 + 8, y * 16 + 8);
                };
                PushFlatBox(w, r, c.prim, 2 | 8 | 32, colour, uv, x0, y0, wd, h);  // TME, ABE, FST
            }
            ASSERT_TRUE(DrawOnBothPaths(vec, ref, w, &drawn)) << "round " << round;
        }
        ExpectMostlyVector(vector_before, drawn);
    }
}

// Flat MODULATE by colours whose channels are 127, 128 or 129 (128 gives the
// texel itself, which the eight-pixel spans draw as DECAL), with and without
// TCC, under alpha tests failing to the frame alone (which change nothing
// where no depth is written) and others: sprites by column pairs and rows
// one by one, and flat triangles, into 32-, 24- and 16-bit frames over each
// depth format, blended by the texels' alpha or not, frame masked or not, at
// odd places and widths. Memory comes out as the general path leaves it.
TEST(DrawEquivalence, ModulationsByColoursNear128UnderAlphaTestsMatchTheGeneralPath) {
    constexpr uint32_t kTex = 2048, kClut = 3000;  // blocks
    constexpr uint32_t kAfailFbOnly = 1;
    const struct Case {
        const char* name;
        Psm frame, depth, tex;
        bool tcc;
        uint32_t fbmsk;
        bool zmsk;       // no depth written
        uint32_t afail;  // the alpha test's, 4 at random
        uint32_t prim;   // 6 sprite, 3 triangle
    } cases[] = {
        {"8H over a palette by column pairs, frame alpha masked, no depth written", Psm::CT32, Psm::Z24,
         Psm::T8H, true, 0xFF000000u, true, kAfailFbOnly, 6},
        {"the same with depth written", Psm::CT32, Psm::Z24, Psm::T8H, true, 0xFF000000u, false, kAfailFbOnly,
         6},
        {"32-bit texels, TCC off, any alpha test", Psm::CT32, Psm::Z32, Psm::CT32, false, 0, true, 4, 6},
        {"24-bit frame, rows one by one", Psm::CT24, Psm::Z24, Psm::CT32, true, 0, true, kAfailFbOnly, 6},
        {"16-bit frame over 16-bit depth, 16-bit texels", Psm::CT16, Psm::Z16, Psm::CT16, true, 0, true,
         kAfailFbOnly, 6},
        {"16-bit frame, masked, 8H, any alpha test", Psm::CT16S, Psm::Z24, Psm::T8H, true, 0x3FFF, false, 4,
         6},
        {"flat triangles", Psm::CT32, Psm::Z32, Psm::CT32, true, 0, true, kAfailFbOnly, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gs vec, ref;
        RandomDraws r(5417);
        // Texels and frame pixels with channels at their ends.
        FillMemoriesWithEdges(vec, ref, r);
        uint64_t drawn = 0;
        const uint64_t vector_before = VectorPixelsDrawn();
        // Each channel 128 most of the time, else one to either side.
        auto channel = [&]() { return r.chance(1) ? 127 + 2 * r.pick(2) : 128; };
        for (int round = 0; round < 8; ++round) {
            const bool abe = r.chance(3);
            const uint32_t afail = c.afail == 4 ? r.pick(4) : c.afail;
            Writes w = {
                {reg::FRAME_1, Frame(0, 4, uint32_t(c.frame), c.fbmsk)},
                {reg::ZBUF_1, Zbuf(48, uint32_t(c.depth), c.zmsk)},
                {reg::SCISSOR_1, Scissor(0, 255, 0, 127)},
                {reg::XYOFFSET_1, 0},
                {reg::PRMODECONT, 1},
                {reg::TEST_1,
                 TestReg(r.chance(3), r.pick(8), r.pick(256), afail, false, false, true, 1 + r.pick(3))},
                {reg::ALPHA_1, Alpha(0, 1, 0, 1)},
                {reg::COLCLAMP, r.pick(2)},
                {reg::FBA_1, r.pick(2)},
                {reg::TEXA, Texa(r.pick(256), r.pick(2), r.pick(256))},
                {reg::TEX0_1,
                 Tex0(kTex, 4, uint32_t(c.tex), 8, 7, c.tcc, 0, kClut, uint32_t(Psm::CT32), 0, 0, 1)},
                {reg::TEX1_1, Tex1(0, 0, false, false, 0, 0, 0)},
                {reg::CLAMP_1, Clamp(0, 0, 0, 0, 0, 0)},
            };
            for (int k = 0; k < 4; ++k) {
                const uint32_t x0 = 8 * r.pick(24) + r.pick(8) * r.pick(2), y0 = r.pick(80),
                               wd = k == 0 ? 8 : 1 + r.pick(72), h = 1 + r.pick(40);
                const uint64_t colour = Rgbaq(channel(), channel(), channel(), channel(), 1.f);
                auto uv = [&](uint32_t x, uint32_t y) { return Uv(x * 16 + 8, y * 16 + 8); };
                PushFlatBox(w, r, c.prim, 2 | (abe ? 8 : 0) | 32, colour, uv, x0, y0, wd,
                            h);  // TME, ABE, FST
            }
            ASSERT_TRUE(DrawOnBothPaths(vec, ref, w, &drawn)) << "round " << round;
        }
        ExpectMostlyVector(vector_before, drawn);
    }
}

// Blends that give the source colour back (A the source, B and D zero, C a
// FIX of 128), which the eight-pixel spans draw as if unblended, and blends
// one input away from them, which they blend: sprites (rows together and by
// column pairs) and triangles into 32- and 16-bit frames, textured by each
// texture function and untextured, with fog, dither, PABE and both colour
// clamps, frame masks and depth. Memory comes out as the general path leaves
// it.
TEST(DrawEquivalence, BlendsGivingTheSourceBackMatchTheGeneralPath) {
    constexpr uint32_t kTex = 2048;  // blocks
    const struct Case {
        const char* name;
        uint32_t a, b, c, d, fix;
        Psm frame, depth, tex;  // tex CT24: untextured
        uint32_t type;
        bool fog;
    } cases[] = {
        {"16-bit frame, a depth buffer read back by sprites", kBlendCs, kBlendZero, kBlendFix, kBlendZero,
         kBlendFixOne, Psm::CT16, Psm::Z24, Psm::Z16, kPrimSprite, false},
        {"32-bit frame, sprites, B and D read as zero by 3", kBlendCs, 3, kBlendFix, 3, kBlendFixOne,
         Psm::CT32, Psm::Z32, Psm::CT32, kPrimSprite, false},
        {"32-bit frame, fogged triangles", kBlendCs, kBlendZero, kBlendFix, kBlendZero, kBlendFixOne,
         Psm::CT32, Psm::Z24, Psm::CT16, kPrimTriangle, true},
        {"16-bit frame, untextured triangle strips", kBlendCs, kBlendZero, kBlendFix, 3, kBlendFixOne,
         Psm::CT16S, Psm::Z16, Psm::CT24, kPrimTriangleStrip, false},
        {"FIX of 127", kBlendCs, kBlendZero, kBlendFix, kBlendZero, 127, Psm::CT32, Psm::Z24, Psm::CT32,
         kPrimSprite, false},
        {"FIX of 129", kBlendCs, kBlendZero, kBlendFix, kBlendZero, 129, Psm::CT16, Psm::Z24, Psm::Z16,
         kPrimSprite, true},
        {"B the destination", kBlendCs, kBlendCd, kBlendFix, kBlendZero, kBlendFixOne, Psm::CT16, Psm::Z32,
         Psm::CT32, kPrimSprite, false},
        {"D the destination", kBlendCs, kBlendZero, kBlendFix, kBlendCd, kBlendFixOne, Psm::CT32, Psm::Z32,
         Psm::CT16, kPrimTriangle, false},
        {"A the destination", kBlendCd, kBlendZero, kBlendFix, kBlendZero, kBlendFixOne, Psm::CT32, Psm::Z24,
         Psm::CT32, kPrimSprite, false},
        {"C the source alpha", kBlendCs, kBlendZero, kBlendAs, kBlendZero, kBlendFixOne, Psm::CT16, Psm::Z24,
         Psm::Z16, kPrimSprite, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gs vec, ref;
        RandomDraws r(97531);
        FillMemories(vec, ref, r.rng);
        uint64_t drawn = 0;
        const uint64_t vector_before = VectorPixelsDrawn();
        const bool textured = c.tex != Psm::CT24;
        for (int round = 0; round < 8; ++round) {
            Writes w = {
                {reg::FRAME_1, Frame(0, 4, uint32_t(c.frame), r.chance(1) ? r.rng() : 0u)},
                {reg::ZBUF_1, Zbuf(48, uint32_t(c.depth), r.chance(2))},
                {reg::SCISSOR_1, Scissor(0, 255, 0, 127)},
                {reg::XYOFFSET_1, 0},
                {reg::PRMODECONT, 1},
                {reg::DIMX, uint64_t(r.rng()) << 32 | r.rng()},
                {reg::FOGCOL, r.rng() & 0xFFFFFF},
                {reg::TEXA, Texa(r.pick(256), r.pick(2), r.pick(256))},
                {reg::TEX0_1, Tex0(kTex, 4, uint32_t(c.tex), 8, 7, r.pick(2), r.pick(4))},
                {reg::TEX1_1, Tex1(0, 0, 0, 0, 0, 0, 0)},
                {reg::CLAMP_1, Clamp(0, 0, 0, 0, 0, 0)},
            };
            r.PixelTests(w);
            w.push_back({reg::ALPHA_1, Alpha(c.a, c.b, c.c, c.d, c.fix)});
            for (int k = 0; k < 4; ++k) {
                // UV texel for pixel (a read-back) on even draws, stretched on odd ones.
                const uint32_t x0 = 8 * r.pick(24) + r.pick(2) * r.pick(8), y0 = r.pick(80);
                const uint32_t wd = 8 + r.pick(72), h = 1 + r.pick(40);
                w.push_back({reg::PRIM,
                             Prim(c.type, (textured ? 2 : 0) | (c.fog ? 4 : 0) | 8 | 32 |
                                              (c.type == kPrimSprite ? 0 : 1))});  // IIP, TME, FGE, ABE, FST
                const uint32_t corners = c.type == kPrimSprite ? 2 : c.type == kPrimTriangle ? 3 : 4;
                for (uint32_t v = 0; v < corners; ++v) {
                    const uint32_t x = x0 + (v & 1) * wd,
                                   y = y0 + (v >> 1 | (c.type == kPrimSprite ? v : 0)) * h;
                    w.push_back({reg::RGBAQ, Rgbaq(r.pick(256), r.pick(256), r.pick(256), r.pick(256), 1.f)});
                    w.push_back(
                        {reg::UV, k & 1 ? Uv(r.pick(80 * 16), r.pick(80 * 16)) : Uv(x * 16 + 8, y * 16 + 8)});
                    w.push_back({reg::XYZ2, Xyzf(x * 16, y * 16, r.rng(), r.pick(256))});
                }
            }
            ASSERT_TRUE(DrawOnBothPaths(vec, ref, w, &drawn)) << "round " << round;
        }
        ExpectMostlyVector(vector_before, drawn);
    }
}

// Frame-masked triangles into a 32-bit frame in the otherwise lean states,
// whose rows the lean step draws with the mask (a pass over the screen that
// keeps the frame's alpha): masks of the alpha and of other bits, each
// failing write of the alpha test, blended or not, textured or not, with
// and without depth, from odd columns. Memory comes out as the general path
// leaves it.
TEST(DrawEquivalence, FrameMaskedLeanTrianglesMatchTheGeneralPath) {
    constexpr uint32_t kTex = 2048;  // blocks
    constexpr int kNoAlphaTest = -1;
    const struct Case {
        const char* name;
        uint32_t fbmsk;
        Psm depth;
        bool zmsk;
        uint32_t ztst;
        bool textured, blend;
        int afail;  // kNoAlphaTest: none
    } cases[] = {
        {"alpha kept, Gouraud, blended, FB_ONLY, depth tested", 0xFF000000u, Psm::Z24, true, kZtstGequal,
         false, true, int(kAfailFbOnly)},
        {"bits of each channel kept, textured, depth written", 0x80F0F00Fu, Psm::Z32, false, kZtstGreater,
         true, true, kNoAlphaTest},
        {"alpha kept, RGB_ONLY, 16-bit depth", 0xFF000000u, Psm::Z16, false, kZtstAlways, false, true,
         int(kAfailRgbOnly)},
        {"one bit kept, unblended, KEEP", 0x00000100u, Psm::Z24, false, kZtstGequal, true, false,
         int(kAfailKeep)},
        {"colour kept, ZB_ONLY, no depth", 0x00FFFFFFu, Psm::Z32, true, kZtstAlways, true, true,
         int(kAfailZbOnly)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gs vec, ref;
        RandomDraws r(8642);
        FillMemories(vec, ref, r.rng);
        uint64_t drawn = 0;
        const uint64_t vector_before = VectorPixelsDrawn();
        for (int round = 0; round < 6; ++round) {
            Writes w = {
                {reg::FRAME_1, Frame(0, 4, uint32_t(Psm::CT32), c.fbmsk)},
                {reg::ZBUF_1, Zbuf(48, uint32_t(c.depth), c.zmsk)},
                {reg::SCISSOR_1, Scissor(0, 255, 0, 127)},
                {reg::XYOFFSET_1, 0},
                {reg::PRMODECONT, 1},
                {reg::TEST_1, TestReg(c.afail != kNoAlphaTest, r.pick(8), r.pick(256),
                                      uint32_t(std::max(c.afail, 0)), false, false, true, c.ztst)},
                {reg::ALPHA_1, Alpha(kBlendCs, kBlendCd, kBlendAs, kBlendCd)},
                {reg::PABE, 0},
                {reg::COLCLAMP, r.pick(2)},
                {reg::FBA_1, r.pick(2)},
                {reg::TEX0_1, Tex0(kTex, 4, uint32_t(Psm::CT32), 8, 7, 1, r.pick(4))},
                {reg::TEX1_1, Tex1(0, 0, r.pick(2), r.pick(2), 0, 0, 0)},
                {reg::CLAMP_1, Clamp(0, 0, 0, 0, 0, 0)},
                {reg::PRIM,
                 Prim(kPrimTriangle, 1 | (c.textured ? 2 : 0) | (c.blend ? 8 : 0))},  // IIP, TME, ABE
            };
            for (int k = 0; k < 3 * 4; ++k)
                r.Vertex(w, 1 + 2 * r.pick(40), r.pick(60), 160, 64, r.real(0.5f, 2.f));
            ASSERT_TRUE(DrawOnBothPaths(vec, ref, w, &drawn)) << "round " << round;
        }
        ExpectMostlyVector(vector_before, drawn);
    }
}

// Rows of one colour and one depth in the lean untextured states (flat
// triangles at one depth, sprites), whose colour, depth and alpha test the
// eight-pixel span works out once for the row: 32- and 24-bit frames over
// every depth format, each depth test, depth written or not, blended by
// alphas at the ends of the 16-bit blend's range (and above it, where the
// row is blended as any other), each failing write of the alpha test,
// frame masks, edge colours against a frame of edge words, rows from odd
// and even columns across pages and past the top of memory. Memory comes
// out as the general path leaves it, most of it drawn that way.
TEST(DrawEquivalence, RowsOfOneColourAndDepthMatchTheGeneralPath) {
    constexpr int kNoAlphaTest = -1;
    const struct Case {
        const char* name;
        Psm frame, depth;
        uint32_t ztst;
        bool zmsk, blend;
        int afail;  // kNoAlphaTest: none
        uint32_t fbmsk;
        uint32_t max_alpha;  // the vertices' alphas up to this
        uint32_t prim;
        bool flat;  // most pixels drawn as rows of one colour and depth
    } cases[] = {
        {"CT32, Z24 GEQUAL written, blended", Psm::CT32, Psm::Z24, kZtstGequal, false, true, kNoAlphaTest, 0,
         128, kPrimTriangle, true},
        {"CT32, Z24 GREATER kept, blended", Psm::CT32, Psm::Z24, kZtstGreater, true, true, kNoAlphaTest, 0,
         128, kPrimTriangle, true},
        {"CT32, Z32 GEQUAL written, blended, FB_ONLY", Psm::CT32, Psm::Z32, kZtstGequal, false, true,
         int(kAfailFbOnly), 0, 128, kPrimTriangle, true},
        {"CT32, Z32 ALWAYS written, unblended, KEEP", Psm::CT32, Psm::Z32, kZtstAlways, false, false,
         int(kAfailKeep), 0, 255, kPrimTriangle, true},
        {"CT32, Z16 GREATER written, blended, alpha kept", Psm::CT32, Psm::Z16, kZtstGreater, false, true,
         kNoAlphaTest, 0xFF000000u, 128, kPrimTriangle, true},
        {"CT32, Z16S GEQUAL written, blended, RGB_ONLY", Psm::CT32, Psm::Z16S, kZtstGequal, false, true,
         int(kAfailRgbOnly), 0, 128, kPrimTriangle, true},
        {"CT32, no depth, blended, bits of each channel kept", Psm::CT32, Psm::Z24, kZtstAlways, true, true,
         kNoAlphaTest, 0x80F0F00Fu, 128, kPrimTriangle, true},
        {"CT32, Z24 GEQUAL written, blended by alphas above 128", Psm::CT32, Psm::Z24, kZtstGequal, false,
         true, kNoAlphaTest, 255, 255, kPrimTriangle, false},
        {"CT24, Z24 GEQUAL written, blended, ZB_ONLY", Psm::CT24, Psm::Z24, kZtstGequal, false, true,
         int(kAfailZbOnly), 0, 128, kPrimTriangle, true},
        {"CT24, Z32 GREATER written, unblended, colour masked", Psm::CT24, Psm::Z32, kZtstGreater, false,
         false, kNoAlphaTest, 0x0000FF00u, 255, kPrimTriangle, false},
        {"CT24 sprites, Z16 GEQUAL written, blended", Psm::CT24, Psm::Z16, kZtstGequal, false, true,
         kNoAlphaTest, 0, 128, kPrimSprite, true},
        {"CT32 sprites, no depth, unblended, RGB_ONLY", Psm::CT32, Psm::Z32, kZtstAlways, true, false,
         int(kAfailRgbOnly), 0, 255, kPrimSprite, false},
    };
    const struct Place {
        const char* name;
        uint32_t fbp, zbp, fbw;  // pages, pages, 64 pixels
    } places[] = {{"pages across and down", 0, 100, 4},
                  {"frame past the top of memory", 505, 100, 4},
                  {"depth past the top of memory", 100, 505, 4}};
    constexpr uint32_t kTex = 180 * kBlocksPerPage;  // apart from every frame and depth above
    for (const Place& place : places)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(place.name) + ": " + c.name);
            Gs vec, ref;
            RandomDraws r(5150);
            ps2::testing::FillMemoriesWithEdges(vec, ref, r);
            uint64_t drawn = 0;
            const uint64_t vector_before = VectorPixelsDrawn(), flat_before = FlatRowPixelsDrawn();
            const uint32_t zmax = c.depth == Psm::Z32   ? 0xFFFFFFFFu
                                  : c.depth == Psm::Z24 ? 0xFFFFFFu
                                                        : 0xFFFFu;
            for (int round = 0; round < 12; ++round) {
                Writes w = {
                    {reg::FRAME_1, Frame(place.fbp, place.fbw, uint32_t(c.frame), c.fbmsk)},
                    {reg::ZBUF_1, Zbuf(place.zbp, uint32_t(c.depth), c.zmsk)},
                    {reg::SCISSOR_1, Scissor(0, 255, 0, 127)},
                    {reg::XYOFFSET_1, 0},
                    {reg::PRMODECONT, 1},
                    {reg::TEST_1, TestReg(c.afail != kNoAlphaTest, r.pick(8), r.edge_byte(),
                                          uint32_t(std::max(c.afail, 0)), false, false, true, c.ztst)},
                    {reg::ALPHA_1, Alpha(kBlendCs, kBlendCd, kBlendAs, kBlendCd)},
                    {reg::PABE, 0},
                    {reg::COLCLAMP, r.pick(2)},
                    {reg::FBA_1, r.pick(2)},
                    {reg::TEX0_1, Tex0(kTex, 1, uint32_t(Psm::CT32), 6, 6, 1, 0)},
                    {reg::PRIM, Prim(c.prim, c.blend ? kPrimAbe : 0)},
                };
                // The alphas of the blend's ends (0, 1, 127, 128) or of any
                // byte up to max_alpha; one depth for the primitive, now and
                // then past the format's greatest.
                const uint32_t alphas[] = {0, 1, 127, 128, r.pick(c.max_alpha + 1), c.max_alpha};
                const uint32_t alpha = alphas[r.pick(6)];
                const uint32_t z = r.chance(1) ? zmax - r.pick(4) + r.pick(8) : r.pick(zmax) + r.pick(2);
                const int vertices = c.prim == kPrimSprite ? 2 : 3;
                for (int k = 0; k < vertices * 3; ++k) {
                    w.push_back({reg::RGBAQ, Rgbaq(r.edge_byte(), r.edge_byte(), r.edge_byte(), alpha)});
                    w.push_back({reg::XYZ2,
                                 Xyz((1 + r.pick(250)) * 16 + r.pick(16), r.pick(128) * 16 + r.pick(16), z)});
                }
                ASSERT_TRUE(DrawOnBothPaths(vec, ref, w, &drawn)) << "round " << round;
            }
            ExpectMostlyVector(vector_before, drawn);
            if (__builtin_cpu_supports("avx2") && c.flat) {
                EXPECT_GT(FlatRowPixelsDrawn() - flat_before, drawn / 2);
            }
        }
}

// Sprites drawn texel for pixel (copies, a depth buffer read back as
// texels), nearest with UV, from the textures whose rows of eight texels
// share a row of a block column's words: 16-bit, 8H, 4HL and 4HH. Where a
// step's texels are eight neighbours of a row from a multiple of 8 they come
// from one load; each other case leaves that road at some step (texels off
// a multiple of 8, steps of other sizes or not whole, a wrap or a pin inside
// the row, coordinates not whole) and draws the rest from TexSpanFlat.
// Sprites 8 pixels wide (a read-back's columns) and wider, starting at a
// multiple of 8, into 32- and 16-bit frames; memory comes out as the general
// path leaves it.
TEST(DrawEquivalence, SpritesDrawnTexelForPixelMatchTheGeneralPath) {
    constexpr uint32_t kTex = 2048, kClut = 3000;  // blocks
    const struct Case {
        const char* name;
        Psm tex;
        uint32_t tw;
        int u_off;         // u at the sprite's left edge less 16 x, in 1/16 texel
        uint32_t du;       // u across a pixel, in 1/16 texel
        uint32_t u_extra;  // added to u at the right edge (a step not whole)
        uint32_t v_extra;  // added to v at the bottom edge (rows not whole)
        uint64_t clamp;
        uint32_t th = 7;
        bool upwards = false;  // v from the bottom edge up to the top one
    } cases[] = {
        {"Z16 read back eight texels to the left", Psm::Z16, 9, -8 * 16 + 8, 16, 0, 0, 0},
        {"CT16 on whole texels", Psm::CT16, 8, 0, 16, 0, 0, 0},
        {"CT16S half a texel in", Psm::CT16S, 8, 8, 16, 0, 0, 0},
        {"Z16S three sixteenths in", Psm::Z16S, 8, 3, 16, 0, 0, 0},
        {"8H half a texel in", Psm::T8H, 8, 8, 16, 0, 0, 0},
        {"4HL on whole texels", Psm::T4HL, 8, 0, 16, 0, 0, 0},
        {"4HH half a texel in", Psm::T4HH, 8, 8, 16, 0, 0, 0},
        {"texels three off a multiple of eight", Psm::CT16, 8, 3 * 16, 16, 0, 0, 0},
        {"two texels a pixel", Psm::Z16, 8, 0, 32, 0, 0, 0},
        {"fifteen sixteenths of a texel a pixel", Psm::T8H, 8, 8, 15, 0, 0, 0},
        {"a step that is not whole", Psm::CT16, 8, 8, 16, 1, 0, 0},
        {"rows that are not whole", Psm::Z16, 8, 8, 16, 0, 3, 0},
        {"REPEAT across a 32-texel edge", Psm::CT16, 5, 8, 16, 0, 0, 0},
        {"REPEAT of four texels", Psm::T8H, 2, 0, 16, 0, 0, 0},
        {"CLAMP past the edge", Psm::Z16, 6, 8, 16, 0, 0, Clamp(1, 1, 0, 0, 0, 0)},
        {"REGION_CLAMP inside the rows", Psm::T4HH, 8, 0, 16, 0, 0, Clamp(2, 2, 20, 90, 4, 60)},
        // Rows of texels out of the order of their blocks' rows.
        {"REPEAT of two rows", Psm::Z16, 8, 8, 16, 0, 0, 0, 1},
        {"REPEAT of four rows, 8H", Psm::T8H, 8, 0, 16, 0, 0, 0, 2},
        {"rows read upwards", Psm::Z16, 8, 8, 16, 0, 0, 0, 7, true},
        {"rows read upwards, 8H", Psm::T8H, 8, 8, 16, 0, 0, 0, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gs vec, ref;
        RandomDraws r(1616);
        FillMemories(vec, ref, r.rng);
        // Black and clear 16-bit texels, for TEXA's AEM and TA1.
        uint32_t *vw = vec.Mem().Words(), *rw = ref.Mem().Words();
        for (uint32_t i = kTex * 64; i < (kTex + 512) * 64; ++i)
            if (r.pick(3) == 0) vw[i] = rw[i] = r.rng() & 0x80008000u;
        for (int round = 0; round < 6; ++round) {
            Writes w = {
                {reg::FRAME_1, Frame(0, 4, uint32_t(round & 1 ? Psm::CT16 : Psm::CT32))},
                {reg::ZBUF_1, Zbuf(48, uint32_t(Psm::Z24), 1)},
                {reg::TEST_1, TestReg(false, 1, 0, 0, false, false, true, 1)},
                {reg::ALPHA_1, Alpha(0, 1, 0, 1)},
                {reg::SCISSOR_1, Scissor(0, 255, 0, 127)},
                {reg::XYOFFSET_1, 0},
                {reg::PRMODECONT, 1},
                {reg::TEXA, Texa(r.pick(256), r.pick(2), r.pick(256))},
                {reg::TEX0_1, Tex0(kTex, 4, uint32_t(c.tex), c.tw, c.th, 1, r.pick(2), kClut,
                                   uint32_t(r.chance(2) ? Psm::CT32 : Psm::CT16), 0, r.pick(16), 1)},
                {reg::TEX1_1, Tex1(0, 0, 0, 0, 0, 0, 0)},
                {reg::CLAMP_1, c.clamp},
            };
            for (int k = 0; k < 4; ++k) {
                const uint32_t x0 = 16 + 8 * r.pick(20), y0 = r.pick(100), h = 1 + r.pick(24);
                const uint32_t width = k < 2 ? 8 : 8 * (2 + r.pick(8));
                const uint32_t u0 = uint32_t(int(x0 * 16) + c.u_off), v0 = y0 * 16 + 8;
                const uint32_t v1 = v0 + h * 16 + c.v_extra;
                w.push_back({reg::PRIM, Prim(6, 2 | (round & 2 ? 8 : 0) | 32)});  // TME, ABE, FST
                w.push_back({reg::RGBAQ, Rgbaq(r.pick(256), r.pick(256), r.pick(256), r.pick(256), 1.f)});
                w.push_back({reg::UV, Uv(u0, c.upwards ? v1 : v0)});
                w.push_back({reg::XYZ2, Xyz(x0 * 16, y0 * 16, 0)});
                w.push_back({reg::UV, Uv(u0 + width * c.du + c.u_extra, c.upwards ? v0 : v1)});
                w.push_back({reg::XYZ2, Xyz((x0 + width) * 16, (y0 + h) * 16, 0)});
            }
            ASSERT_TRUE(DrawOnBothPaths(vec, ref, w)) << "round " << round;
        }
    }
}

// DECAL with nothing after it but the frame mask (no fog, alpha tests,
// dither or blend that changes the colour): sprites copying their texels
// texel for pixel, by column pairs and row by row, in every frame format,
// TCC on and off, FBA, frame masks and depth tests; and Gouraud triangles,
// whose alpha steps where TCC is off. Memory comes out as the general path
// leaves it.
TEST(DrawEquivalence, DecalsOfTexelsAsTheyAreMatchTheGeneralPath) {
    constexpr uint32_t kTex = 2048, kClut = 3000;  // blocks
    const struct Case {
        const char* name;
        Psm frame, depth, tex;
        uint32_t tcc, fbmsk;
        bool triangles;
        int ta0 = -1, ta1 = -1;  // TEXA's, -1 at random
    } cases[] = {
        {"a depth buffer read back into a masked 16-bit frame", Psm::CT16, Psm::Z24, Psm::Z16, 1, 0x3FFF,
         false},
        // Each texel's top bit its alpha's: the frame takes the texels' bits.
        {"depth read back, TA1's top bit on and TA0's off", Psm::CT16, Psm::Z24, Psm::Z16, 1, 0x3FFF, false,
         0x00, 0x80},
        {"16-bit texels into a 16-bit frame, TA0 0x7F and TA1 0xFF", Psm::CT16S, Psm::Z24, Psm::CT16S, 1, 0,
         false, 0x7F, 0xFF},
        {"16-bit texels, TA0's top bit on as well", Psm::CT16, Psm::Z24, Psm::Z16S, 1, 0x3FFF, false, 0x80,
         0x80},
        {"16-bit texels, TA1's top bit off", Psm::CT16, Psm::Z24, Psm::CT16, 1, 0, false, 0x00, 0x7F},
        {"16-bit frame, TCC off", Psm::CT16S, Psm::Z24, Psm::CT16, 0, 0, false},
        {"24-bit frame, masked, TCC off", Psm::CT24, Psm::Z24, Psm::CT32, 0, 0x00FF00FF, false},
        {"32-bit frame, 8H, its alpha masked", Psm::CT32, Psm::Z32, Psm::T8H, 1, 0xFF000000u, false},
        {"32-bit frame over 16-bit depth, 16-bit texels", Psm::CT32, Psm::Z16, Psm::CT16, 1, 0, false},
        {"Gouraud triangles, TCC off", Psm::CT32, Psm::Z24, Psm::CT32, 0, 0, true},
        {"Gouraud triangles into a masked 16-bit frame", Psm::CT16, Psm::Z24, Psm::CT32, 0, 0x80F0F0F0u,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gs vec, ref;
        RandomDraws r(9137);
        FillMemories(vec, ref, r.rng);
        uint64_t drawn = 0;
        for (int round = 0; round < 8; ++round) {
            const bool abe = r.chance(2);  // a blend that gives the source back
            Writes w = {
                {reg::FRAME_1, Frame(0, 4, uint32_t(c.frame), c.fbmsk)},
                {reg::ZBUF_1, Zbuf(48, uint32_t(c.depth), r.chance(2))},
                {reg::TEST_1, TestReg(false, 1, 0, 0, false, false, r.chance(3), 1 + r.pick(3))},
                {reg::ALPHA_1, Alpha(0, 2, 2, 2, 128)},
                {reg::FBA_1, r.pick(2)},
                {reg::DTHE, 0},
                {reg::COLCLAMP, r.pick(2)},
                {reg::SCISSOR_1, Scissor(0, 255, 0, 127)},
                {reg::XYOFFSET_1, 0},
                {reg::PRMODECONT, 1},
                {reg::TEXA, Texa(c.ta0 < 0 ? r.pick(256) : uint32_t(c.ta0), r.pick(2),
                                 c.ta1 < 0 ? r.pick(256) : uint32_t(c.ta1))},
                {reg::TEX0_1,
                 Tex0(kTex, 4, uint32_t(c.tex), 8, 7, c.tcc, 1, kClut, uint32_t(Psm::CT32), 0, 0, 1)},
                {reg::TEX1_1, Tex1(0, 0, 0, 0, 0, 0, 0)},
                {reg::CLAMP_1, 0},
            };
            for (int k = 0; k < 4; ++k) {
                const uint32_t x0 = 8 * r.pick(24) + (k == 0 ? 0 : r.pick(8)), y0 = r.pick(80),
                               h = 1 + r.pick(40);
                const uint32_t width = k < 2 ? 8 : 1 + r.pick(64);
                if (c.triangles) {
                    w.push_back({reg::PRIM, Prim(3, 1 | 2 | (abe ? 8 : 0) | 32)});  // IIP, TME, ABE, FST
                    for (int v = 0; v < 3; ++v) {
                        const uint32_t x = x0 + (v == 1 ? width : 0), y = y0 + (v == 2 ? h : 0);
                        w.push_back(
                            {reg::RGBAQ, Rgbaq(r.pick(256), r.pick(256), r.pick(256), r.pick(256), 1.f)});
                        w.push_back({reg::UV, Uv(x * 16 + 8, y * 16 + 8)});
                        w.push_back({reg::XYZ2, Xyz(x * 16, y * 16, r.rng())});
                    }
                    continue;
                }
                w.push_back({reg::PRIM, Prim(6, 2 | (abe ? 8 : 0) | 32)});  // TME, ABE, FST
                w.push_back({reg::RGBAQ, Rgbaq(r.pick(256), r.pick(256), r.pick(256), r.pick(256), 1.f)});
                w.push_back({reg::UV, Uv(x0 * 16 + 8, y0 * 16 + 8)});
                w.push_back({reg::XYZ2, Xyz(x0 * 16, y0 * 16, r.rng())});
                w.push_back({reg::UV, Uv((x0 + width) * 16 + 8, (y0 + h) * 16 + 8)});
                w.push_back({reg::XYZ2, Xyz((x0 + width) * 16, (y0 + h) * 16, r.rng())});
            }
            ASSERT_TRUE(DrawOnBothPaths(vec, ref, w, &drawn)) << "round " << round;
        }
        EXPECT_GT(drawn, 0u);
    }
}

// Sprites reading a 16-bit buffer back into a 16-bit frame texel for pixel
// in the states whose pixel is its texel's 16-bit value as it is (TCC, TA1's
// top bit set and TA0's clear, decal or a modulate by 128, a frame mask or
// PABE keeping the span off the lean one): the column pairs whose texels lie
// in whole steps of block rows (moved along by multiples of eight, down by
// even rows) are copied from the texels' words into the frame's; the others,
// and the states that change a texel, draw as before. Both come out as the
// general path.
TEST(DrawEquivalence, BuffersReadBackHalfForHalfMatchTheGeneralPath) {
    constexpr uint32_t kTex = 2048;  // blocks
    constexpr int kAny = -1;         // a TEXA byte or a colour at random
    enum Copied { kMost, kNone, kSome };
    const Writes pabe = {{reg::PABE, 1}}, clamp = {{reg::CLAMP_1, Clamp(1, 1, 0, 0, 0, 0)}},
                 alpha_test = {{reg::TEST_1, TestReg(true, 6, 0x40, 0, false, false, true, 1)}},
                 dither = {{reg::DTHE, 1}},
                 blend = {{reg::ALPHA_1, Alpha(kBlendCs, kBlendCd, kBlendAs, kBlendCd)}},
                 depth_test = {{reg::TEST_1, TestReg(false, 1, 0, 0, false, false, true, 2)}};
    const struct Case {
        const char* name;
        Psm tex;
        uint32_t fbmsk;
        int du, dv;  // the texels' place less the pixels'
        Copied copied;
        const Writes* states = nullptr;  // set over the round's
        Psm frame = Psm::CT16;
        uint32_t tfx = 1, tcc = 1;
        int ta0 = 0x00, ta1 = 0x80, colour = 128;
        bool whole_steps = true;    // sprites from multiples of eight, as wide
        uint32_t tw = 10, th = 9;   // too large to be decoded, as a buffer is
        uint32_t rows_per_row = 1;  // texel rows to a pixel row
    } cases[] = {
        {"depth moved eight pixels right, low bits masked", Psm::Z16, 0x3FFF, -8, 0, kMost},
        {"depth in place", Psm::Z16, 0x3FFF, 0, 0, kMost},
        {"Z16S moved eight pixels left, down two rows", Psm::Z16S, 0x80F0F0F0u, 8, 2, kMost},
        {"CT16 moved sixteen, TA0 0x7F and TA1 0xFF", Psm::CT16, 0x3FFF, 16, 0, kMost, nullptr, Psm::CT16, 1,
         1, 0x7F, 0xFF},
        {"CT16S, decal of any colour", Psm::CT16S, 0x00FF00FFu, -16, 4, kMost, nullptr, Psm::CT16, 1, 1, 0,
         0x80, kAny},
        {"modulate by 128", Psm::Z16, 0x3FFF, 8, 0, kMost, nullptr, Psm::CT16, 0},
        // The blend that gives the source back keeps the span off the lean one.
        {"no frame mask", Psm::Z16, 0, 0, 0, kMost},
        {"no frame mask, PABE on", Psm::Z16, 0, 8, 0, kMost, &pabe},
        {"clamped at the texture's edges", Psm::Z16, 0x3FFF, 40, 0, kSome, &clamp},
        {"any place and width", Psm::Z16, 0x3FFF, 8, 0, kSome, nullptr, Psm::CT16, 1, 1, 0, 0x80, 128, false},
        // Small enough to be decoded after a few draws, which then read
        // the decoded copy.
        {"an 8x8 texture repeated", Psm::CT16, 0x3FFF, 0, 0, kSome, nullptr, Psm::CT16, 1, 1, 0, 0x80, 128,
         true, 3, 3},
        // States that change a texel, or texels apart from whole steps.
        {"texels three pixels along", Psm::Z16, 0x3FFF, 3, 0, kNone},
        {"texels one row down", Psm::CT16, 0x3FFF, 0, 1, kNone},
        // Each even row's texel row even, the odd row's two past it.
        {"two texel rows to a pixel row", Psm::Z16, 0x3FFF, 0, 0, kNone, nullptr, Psm::CT16, 1, 1, 0, 0x80,
         128, true, 10, 9, 2},
        // Rows past the last texel row take it, twice over from an even row.
        {"clamped below the texture's last row", Psm::Z16, 0x3FFF, 0, 470, kSome, &clamp},
        {"modulate by another colour", Psm::Z16, 0x3FFF, 0, 0, kNone, nullptr, Psm::CT16, 0, 1, 0, 0x80,
         kAny},
        {"highlight", Psm::Z16, 0x3FFF, 0, 0, kNone, nullptr, Psm::CT16, 2},
        {"TCC off", Psm::Z16, 0x3FFF, 0, 0, kNone, nullptr, Psm::CT16, 1, 0},
        {"TA1's top bit off", Psm::Z16, 0x3FFF, 0, 0, kNone, nullptr, Psm::CT16, 1, 1, 0x00, 0x7F},
        {"TA0's top bit on", Psm::Z16S, 0x3FFF, 0, 0, kNone, nullptr, Psm::CT16, 1, 1, 0x80, 0x80},
        {"TEXA at random", Psm::CT16, 0x3FFF, 0, 0, kSome, nullptr, Psm::CT16, 1, 1, kAny, kAny},
        {"into a CT16S frame", Psm::Z16, 0x3FFF, 0, 0, kNone, nullptr, Psm::CT16S},
        {"alpha test", Psm::Z16, 0x3FFF, 0, 0, kNone, &alpha_test},
        {"dither", Psm::Z16, 0x3FFF, 0, 0, kNone, &dither},
        {"a blend", Psm::Z16, 0x3FFF, 0, 0, kNone, &blend},
        {"depth test", Psm::Z16, 0x3FFF, 0, 0, kNone, &depth_test},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gs vec, ref;
        RandomDraws r(6071);
        FillMemories(vec, ref, r.rng);
        uint64_t drawn = 0;
        const uint64_t copied_before = HalfCopyPixelsDrawn();
        const auto byte = [&r](int v) { return v == kAny ? r.pick(256) : uint32_t(v); };
        for (int round = 0; round < 8; ++round) {
            Writes w = {
                {reg::FRAME_1, Frame(0, 4, uint32_t(c.frame), c.fbmsk)},
                {reg::ZBUF_1, Zbuf(48, uint32_t(Psm::Z24), 1)},
                {reg::TEST_1, TestReg(false, 1, 0, 0, false, false, true, 1)},
                {reg::ALPHA_1, Alpha(kBlendCs, kBlendZero, kBlendFix, kBlendZero, kBlendFixOne)},
                {reg::FBA_1, r.pick(2)},
                {reg::DTHE, 0},
                {reg::PABE, 0},
                {reg::SCISSOR_1, Scissor(0, 255, 0, 127)},
                {reg::XYOFFSET_1, 0},
                {reg::PRMODECONT, 1},
                {reg::TEXA, Texa(byte(c.ta0), r.pick(2), byte(c.ta1))},
                {reg::TEX0_1, Tex0(kTex, 4, uint32_t(c.tex), c.tw, c.th, c.tcc, c.tfx)},
                {reg::TEX1_1, Tex1(0, 0, 0, 0, 0, 0, 0)},
                {reg::CLAMP_1, 0},
            };
            if (c.states) w.insert(w.end(), c.states->begin(), c.states->end());
            w.push_back({reg::PRIM, Prim(kPrimSprite, kPrimTme | kPrimAbe | kPrimFst)});
            for (int k = 0; k < 6; ++k) {
                const uint32_t x0 = 8 * (2 + r.pick(24)) + (c.whole_steps ? 0 : r.pick(8)),
                               y0 = 8 + r.pick(72);
                const uint32_t width = c.whole_steps ? 8 * (1 + r.pick(k < 3 ? 1 : 6)) : 1 + r.pick(64);
                const uint32_t h = 1 + r.pick(k < 3 ? 48 : 24);
                w.push_back(
                    {reg::RGBAQ, Rgbaq(byte(c.colour), byte(c.colour), byte(c.colour), byte(c.colour))});
                const uint32_t u = uint32_t(int(x0) + c.du), v = uint32_t(int(y0) + c.dv);
                w.push_back({reg::UV, Uv(u * 16 + 8, v * 16 + 8)});
                w.push_back({reg::XYZ2, Xyz(x0 * 16, y0 * 16, 0)});
                w.push_back({reg::UV, Uv((u + width) * 16 + 8, (v + h * c.rows_per_row) * 16 + 8)});
                w.push_back({reg::XYZ2, Xyz((x0 + width) * 16, (y0 + h) * 16, 0)});
            }
            ASSERT_TRUE(DrawOnBothPaths(vec, ref, w, &drawn)) << "round " << round;
        }
        EXPECT_GT(drawn, 0u);
        const uint64_t copied = HalfCopyPixelsDrawn() - copied_before;
        if (c.copied == kNone) {
            EXPECT_EQ(copied, 0u);
        } else if (c.copied == kMost && __builtin_cpu_supports("avx2")) {
            EXPECT_GT(copied, drawn / 2);
        }
    }
}

// 8H sprites over a 32-bit palette that a later load changed in part: each
// round loads the whole palette, draws, loads some entries over it (16-bit
// ones into the low or the high halves, or 32-bit ones at an offset) and
// draws again from what the palette then holds, without loading it. The
// eight-pixel spans read the palette's entries as whole words; memory comes
// out as the general path leaves it, which reads them half by half.
TEST(DrawEquivalence, EightBitTexelsOverPalettesLoadedInPartMatchTheGeneralPath) {
    constexpr uint32_t kTex = 2048, kClut = 3000, kClut16 = 3008;  // blocks
    const struct Case {
        const char* name;
        Psm indices, cpsm;  // of the load over the palette
        uint32_t csa_lo, csa_span;
    } cases[] = {
        {"sixteen 16-bit entries over the low halves", Psm::T4, Psm::CT16, 0, 16},
        {"sixteen 16-bit entries over the high halves", Psm::T4, Psm::CT16, 16, 16},
        {"256 16-bit entries over the low halves", Psm::T8, Psm::CT16, 0, 1},
        {"sixteen 32-bit entries at an offset", Psm::T4, Psm::CT32, 0, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gs vec, ref;
        RandomDraws r(4242);
        FillMemories(vec, ref, r.rng);
        uint64_t drawn = 0;
        for (int round = 0; round < 6; ++round) {
            Writes w = {
                {reg::FRAME_1, Frame(0, 4, uint32_t(round & 1 ? Psm::CT16 : Psm::CT32))},
                {reg::ZBUF_1, Zbuf(48, uint32_t(Psm::Z24), 1)},
                {reg::TEST_1, TestReg(false, 1, 0, 0, false, false, false, 1)},
                {reg::SCISSOR_1, Scissor(0, 255, 0, 127)},
                {reg::XYOFFSET_1, 0},
                {reg::PRMODECONT, 1},
                {reg::TEX1_1, Tex1(0, 0, 0, 0, 0, 0, 0)},
                {reg::CLAMP_1, 0},
            };
            auto sprites = [&] {
                for (int k = 0; k < 3; ++k) {
                    const uint32_t x0 = 8 * r.pick(24), y0 = r.pick(100), h = 1 + r.pick(24);
                    const uint32_t width = 8 * (1 + r.pick(6));
                    w.push_back({reg::PRIM, Prim(6, 2 | 32)});  // TME, FST
                    w.push_back({reg::RGBAQ, Rgbaq(r.pick(256), r.pick(256), r.pick(256), r.pick(256), 1.f)});
                    w.push_back({reg::UV, Uv(x0 * 16 + 8, y0 * 16 + 8)});
                    w.push_back({reg::XYZ2, Xyz(x0 * 16, y0 * 16, 0)});
                    w.push_back({reg::UV, Uv((x0 + width) * 16 + 8, (y0 + h) * 16 + 8)});
                    w.push_back({reg::XYZ2, Xyz((x0 + width) * 16, (y0 + h) * 16, 0)});
                }
            };
            const uint32_t tfx = r.pick(2);
            w.push_back({reg::TEX0_1, Tex0(kTex, 4, uint32_t(Psm::T8H), 8, 7, 1, tfx, kClut,
                                           uint32_t(Psm::CT32), 0, 0, 1)});
            sprites();
            const uint32_t cbp = c.cpsm == Psm::CT16 ? kClut16 : kClut + 4;
            w.push_back({reg::TEX0_1, Tex0(kTex, 4, uint32_t(c.indices), 8, 7, 1, tfx, cbp, uint32_t(c.cpsm),
                                           0, c.csa_lo + r.pick(c.csa_span), 1)});
            w.push_back({reg::TEX0_1, Tex0(kTex, 4, uint32_t(Psm::T8H), 8, 7, 1, tfx, kClut,
                                           uint32_t(Psm::CT32), 0, 0, 0)});
            sprites();
            ASSERT_TRUE(DrawOnBothPaths(vec, ref, w, &drawn)) << "round " << round;
        }
        EXPECT_GT(drawn, 0u);
    }
}

// Textures of the top byte or nibble of 32-bit words (8H, 4HL, 4HH) read
// from the pages a primitive draws into: triangles read the words 8 and 72
// pixels to the left of each pixel, their spans starting off a step's first
// lane, so that texels read too early or too late show. Where the frame or depth
// write leaves the texture's bits as they are (a frame mask over them, a
// 24-bit frame or depth), the eight-pixel spans draw it; where a write can
// change them, the eight-pixel spans' entry for texels in the pages drawn
// into (which hands these rows, off a step's start and longer than a chunk,
// to the one-pixel span). Either way memory comes out as the general path
// leaves it.
TEST(DrawEquivalence, TexturesInTheWordsDrawnIntoDrawAsTheGeneralPath) {
    constexpr uint32_t kFramePage = 0, kZPage = 48, kClut = 3000;
    const struct Case {
        const char* name;
        Psm tex;
        Psm frame;
        uint32_t fbmsk;
        Psm depth;  // written; the texture is in it where in_depth
        bool in_depth;
        bool vector;
    } cases[] = {
        {"8H under a mask of the top byte", Psm::T8H, Psm::CT32, 0xFF000000u, Psm::Z24, false, true},
        {"4HL under a mask of its nibble", Psm::T4HL, Psm::CT32, 0x0F000000u, Psm::Z24, false, true},
        {"4HH under a mask of the top byte", Psm::T4HH, Psm::CT32, 0xFF00FF00u, Psm::Z24, false, true},
        {"8H under a 24-bit frame", Psm::T8H, Psm::CT24, 0, Psm::Z24, false, true},
        {"8H in a 24-bit depth buffer", Psm::T8H, Psm::CT32, 0, Psm::Z24, true, true},
        {"8H with one of its bits written", Psm::T8H, Psm::CT32, 0x7F000000u, Psm::Z24, false, true},
        {"4HL under a mask of the other nibble", Psm::T4HL, Psm::CT32, 0xF0000000u, Psm::Z24, false, true},
        {"32-bit texels under a mask of the top byte", Psm::CT32, Psm::CT32, 0xFF000000u, Psm::Z24, false,
         true},
        {"8H in a 32-bit depth buffer", Psm::T8H, Psm::CT32, 0, Psm::Z32, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gs vec, ref;
        RandomDraws r(8108);
        FillMemories(vec, ref, r.rng);
        const uint64_t vector_before = VectorPixelsDrawn();
        const uint32_t tbp = BlockOfPage(c.in_depth ? kZPage : kFramePage);
        uint64_t drawn = 0;
        for (int round = 0; round < 12; ++round) {
            Writes w = {
                {reg::FRAME_1, Frame(kFramePage, 4, uint32_t(c.frame), c.fbmsk)},
                {reg::ZBUF_1, Zbuf(kZPage, uint32_t(c.depth), 0)},
                {reg::TEST_1, TestReg(false, 1, 0, 0, false, false, true, 1)},
                {reg::ALPHA_1, Alpha(0, 1, 0, 1)},
                {reg::SCISSOR_1, Scissor(0, 255, 0, 127)},
                {reg::XYOFFSET_1, 0},
                {reg::PRMODECONT, 1},
                {reg::TEX0_1,
                 Tex0(tbp, 4, uint32_t(c.tex), 8, 7, 1, 0, kClut, uint32_t(Psm::CT32), 0, r.pick(16), 1)},
                {reg::TEX1_1, Tex1(0, 0, 0, 0, 0, 0, 0)},
                {reg::CLAMP_1, 0},
            };
            // A strip of two triangles: spans of more than 64 pixels (a
            // sprite's are cut into tiles of 64) from off a step's start.
            const uint32_t x0 = 73 + r.pick(7), y0 = r.pick(96), x1 = x0 + 100 + r.pick(70);
            for (const uint32_t back : {8u, 72u}) {
                w.push_back({reg::PRIM, Prim(4, 2 | 8 | 32)});  // TME, ABE, FST
                w.push_back({reg::RGBAQ, Rgbaq(r.pick(256), r.pick(256), r.pick(256), r.pick(256), 1.f)});
                for (const uint32_t y : {y0, y0 + 16})
                    for (const uint32_t x : {x0, x1}) {
                        w.push_back({reg::UV, Uv((x - back) * 16, y * 16)});
                        w.push_back({reg::XYZ2, Xyz(x * 16, y * 16, r.rng())});
                    }
            }
            ASSERT_TRUE(DrawOnBothPaths(vec, ref, w, &drawn)) << "round " << round;
        }
        if (__builtin_cpu_supports("avx2")) {
            EXPECT_EQ(VectorPixelsDrawn() - vector_before, c.vector ? drawn : 0u);
        }
    }
}

// A scissor wider than the buffers it covers (as a copy between buffers
// laid out one after another is drawn, or a clear) keeps a set-up off the
// eight-pixel spans; a primitive whose own pixels lie in pages apart from its
// texture's and depth's still draws on them. Each case draws a sprite or a
// strip of two triangles into a 256-pixel wide frame at page 0 under a
// scissor of 256 rows, with the texture and the depth buffer at the pages
// given: texels from the rows below the frame's first 64 (a copy), or from
// the pixels the primitive itself draws, 8 and 72 to the left, its spans
// starting off a step's first lane. Memory comes out as the general path
// leaves it, drawn on the eight-pixel spans exactly where the primitive's
// pixels share no page with its depth, nor with what it reads but for its
// own frame's (TexturesOnTheFrameDrawnIntoDrawAsTheGeneralPath).
TEST(DrawEquivalence, PrimitivesAwayFromTheirTexturesUnderAWideScissorDrawAsTheGeneralPath) {
    constexpr uint32_t kFramePage = 0, kBelow = 64;  // the frame's rows above page 8
    const struct Case {
        const char* name;
        uint32_t type;    // 6 sprite, 4 triangle strip
        uint32_t y0, y1;  // the rows drawn, y1 not included
        uint32_t tex_page, z_page;
        bool own;  // texels from the pixels drawn, else from the rows below the frame's first 64
        bool vector;
    } cases[] = {
        {"a sprite over the rows above its texture", 6, 0, 64, 8, 48, false, true},
        {"a strip over the rows above its texture", 4, 5, 60, 8, 48, false, true},
        {"a sprite one row into its texture", 6, 0, 65, 8, 48, false, true},
        {"a sprite over its own texels", 6, 64, 80, 8, 48, true, true},
        {"a strip over its own texels", 4, 64, 80, 8, 48, true, true},
        {"a sprite over the rows above its depth buffer", 6, 0, 64, 40, 8, false, true},
        {"a sprite one row into its depth buffer", 6, 0, 65, 40, 8, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gs vec, ref;
        RandomDraws r(6464);
        FillMemories(vec, ref, r.rng);
        const uint64_t vector_before = VectorPixelsDrawn();
        uint64_t drawn = 0;
        for (int round = 0; round < 8; ++round) {
            const uint32_t filter = r.pick(2), attr = 2 | 32 | (r.chance(2) ? 8 : 0);  // TME, FST, ABE
            Writes w = {
                {reg::FRAME_1, Frame(kFramePage, 4, uint32_t(Psm::CT32))},
                {reg::ZBUF_1, Zbuf(c.z_page, uint32_t(Psm::Z32), 0)},
                {reg::TEST_1, TestReg(false, 1, 0, 0, false, false, true, 1)},
                {reg::ALPHA_1, Alpha(0, 1, 0, 1)},
                {reg::SCISSOR_1, Scissor(0, 255, 0, 255)},
                {reg::XYOFFSET_1, 0},
                {reg::PRMODECONT, 1},
                {reg::TEX0_1, Tex0(BlockOfPage(c.tex_page), 4, uint32_t(Psm::CT32), 8, 6, 1, r.pick(2))},
                {reg::TEX1_1, Tex1(0, 0, filter, filter, 0, 0, 0)},
                {reg::CLAMP_1, 0},
            };
            const uint32_t x0 = c.own ? 73 + r.pick(7) : 1 + r.pick(7);
            const uint32_t x1 = c.own ? x0 + 100 + r.pick(70) : 200 + r.pick(57);
            for (const uint32_t back : c.own ? std::vector<uint32_t>{8, 72} : std::vector<uint32_t>{0}) {
                w.push_back({reg::PRIM, Prim(c.type, attr)});
                w.push_back({reg::RGBAQ, Rgbaq(r.pick(256), r.pick(256), r.pick(256), r.pick(256), 1.f)});
                auto vertex = [&](uint32_t x, uint32_t y) {
                    const uint32_t v = c.own ? y - kBelow : y;
                    w.push_back({reg::UV, Uv((x - back) * 16 + 8 * filter, v * 16 + 8 * filter)});
                    w.push_back({reg::XYZ2, Xyz(x * 16, y * 16, r.rng())});
                };
                if (c.type == 6) {
                    vertex(x0, c.y0), vertex(x1, c.y1);
                } else {
                    for (const uint32_t y : {c.y0, c.y1})
                        for (const uint32_t x : {x0, x1}) vertex(x, y);
                }
            }
            ASSERT_TRUE(DrawOnBothPaths(vec, ref, w, &drawn)) << "round " << round;
        }
        EXPECT_GT(drawn, 0u);
        if (__builtin_cpu_supports("avx2")) {
            EXPECT_EQ(VectorPixelsDrawn() - vector_before, c.vector ? drawn : 0u);
        }
    }
}

// The writes of a pass over a 256 x 128 frame at page 0 (depth Z24 at page
// 48, written untested) textured from the block `tex_block` on, 256 texels
// wide and declared 256 x 256: `type` with `attr`, `psm` texels by the
// filter `filter` (MMAG and MMIN), repeated, a random CSA and colour.
Writes PassOverTheFrame(RandomDraws& r, uint32_t type, uint32_t attr, uint32_t tex_block, Psm psm,
                        uint32_t filter) {
    return {
        {reg::FRAME_1, Frame(0, 4, uint32_t(Psm::CT32))},
        {reg::ZBUF_1, Zbuf(48, uint32_t(Psm::Z24), 0)},
        {reg::TEST_1, TestReg(false, 1, 0, 0, false, false, true, 1)},
        {reg::ALPHA_1, Alpha(0, 1, 0, 1)},
        {reg::SCISSOR_1, Scissor(0, 255, 0, 127)},
        {reg::XYOFFSET_1, 0},
        {reg::PRMODECONT, 1},
        {reg::TEX0_1, Tex0(tex_block, 4, uint32_t(psm), 8, 8, 1, r.pick(4))},
        {reg::TEX1_1, Tex1(0, 0, filter, filter, 0, 0, 0)},
        {reg::CLAMP_1, 0},
        {reg::PRIM, Prim(type, attr)},
        {reg::RGBAQ, Rgbaq(r.pick(256), r.pick(256), r.pick(256), r.pick(256), 1.f)},
    };
}

// A pass reading back the frame it draws into (a blur or a trail): the
// texture is the frame itself (or the depth buffer written), 32- or 24-bit
// texels at its FBP (ZBP), each pixel's
// texels a texel before it, on it or a texel after it on each axis, so that
// a row reads pixels it (and the rows above it) wrote a moment before. The
// eight-pixel spans must read each texel when the general path does, before
// or after its pixel is written: the general path takes a row's texels 64
// pixels at a time from x0 on. Sprites (whose rows are cut into tiles of 64
// pixels) and strips of two triangles (rows of more than 64 pixels), from
// x0 on a step's first lane and off it, nearest and bilinear, depth written
// untested, blended and not; memory comes out as the general path leaves
// it, the eight-pixel spans given every pixel.
TEST(DrawEquivalence, TexturesOnTheFrameDrawnIntoDrawAsTheGeneralPath) {
    constexpr uint32_t kFramePage = 0, kZPage = 48;
    const struct Case {
        const char* name;
        uint32_t type;  // 6 sprite, 4 triangle strip
        Psm tex;
        uint32_t filter;  // MMAG: 0 nearest, 1 bilinear
        bool in_depth;    // the texels the depth buffer's words, else the frame's
    } cases[] = {
        {"a sprite of 24-bit bilinear texels", 6, Psm::CT24, 1, false},
        {"a sprite of 32-bit nearest texels", 6, Psm::CT32, 0, false},
        {"a strip of 24-bit bilinear texels", 4, Psm::CT24, 1, false},
        {"a strip of 32-bit nearest texels", 4, Psm::CT32, 0, false},
        {"a strip of 32-bit bilinear texels", 4, Psm::CT32, 1, false},
        {"a strip of bilinear texels in the depth written", 4, Psm::CT32, 1, true},
        {"a sprite of nearest texels in the depth written", 6, Psm::CT24, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gs vec, ref;
        RandomDraws r(2424);
        FillMemories(vec, ref, r.rng);
        const uint64_t vector_before = VectorPixelsDrawn();
        uint64_t drawn = 0;
        for (const bool odd_x0 : {false, true})
            for (const int du : {-1, 0, 1})
                for (const int dv : {-1, 0, 1}) {
                    SCOPED_TRACE(::testing::Message() << "x0 off a step " << odd_x0 << ", texels " << du
                                                      << ", " << dv << " off the pixel");
                    const uint32_t attr = 2 | 32 | (r.chance(3) ? 8 : 0);  // TME, FST, ABE
                    Writes w = PassOverTheFrame(
                        r, c.type, attr, BlockOfPage(c.in_depth ? kZPage : kFramePage), c.tex, c.filter);
                    const uint32_t x0 = 8 + 8 * r.pick(6) + (odd_x0 ? 1 + 2 * r.pick(4) : 0);
                    const uint32_t x1 = x0 + 100 + r.pick(100), y0 = 1 + r.pick(80), y1 = y0 + 8 + r.pick(24);
                    const uint32_t fu = r.pick(16), fv = r.pick(16);  // within the texel
                    auto vertex = [&](uint32_t x, uint32_t y) {
                        w.push_back(
                            {reg::UV, Uv(uint32_t(int(x) + du) * 16 + fu, uint32_t(int(y) + dv) * 16 + fv)});
                        w.push_back({reg::XYZ2, Xyz(x * 16, y * 16, r.rng())});
                    };
                    if (c.type == 6) {
                        vertex(x0, y0), vertex(x1, y1);
                    } else {
                        for (const uint32_t y : {y0, y1})
                            for (const uint32_t x : {x0, x1}) vertex(x, y);
                    }
                    ASSERT_TRUE(DrawOnBothPaths(vec, ref, w, &drawn));
                }
        EXPECT_GT(drawn, 0u);
        if (__builtin_cpu_supports("avx2")) {
            EXPECT_EQ(VectorPixelsDrawn() - vector_before, drawn);
        }
    }
}

// A texture declared larger than the part a triangle reads (a pass over
// the screen reading the other buffer, its texture's sides powers of two):
// the declared extent takes in the pages drawn into, the texels the pixels
// depend on need not. The texture is the frame (page 0, 256 pixels wide,
// declared 256 x 256, 32- or 24-bit texels); a strip over rows 64..72 from
// an x0 on a step's first lane and off it, over more than a chunk of
// pixels, texel for pixel along X a texel before the pixel, on it or after
// it, with every corner's V the same: texels from rows above the page row
// drawn, or from the row above and the first row drawn (the bilinear
// filter's second row weighted: the rows' pages overlap by one texel row,
// and row 64's pixels read texels beside them that they write, so that
// only the general path's order of reads gives its memory), or from the
// row above with the second row's weight zero. Fractions zero and not,
// nearest and bilinear. Memory comes out as the general path leaves it,
// the eight-pixel spans given every pixel.
TEST(DrawEquivalence, TexturesDeclaredOverTheFrameButReadApartFromItDrawAsTheGeneralPath) {
    const struct Case {
        const char* name;
        uint32_t filter;  // MMAG: 0 nearest, 1 bilinear
        uint32_t row;     // the texel row V names
        uint32_t fv;      // V's sixteenths within it
    } cases[] = {
        {"bilinear from the two rows above the page row drawn", 1, 62, 5},
        {"bilinear from the row above and the first row drawn", 1, 63, 5},
        {"bilinear from the row above, the first row drawn unweighted", 1, 63, 0},
        {"nearest from the row above", 0, 63, 15},
        {"nearest from the first row drawn", 0, 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gs vec, ref;
        RandomDraws r(6262);
        FillMemories(vec, ref, r.rng);
        const uint64_t vector_before = VectorPixelsDrawn();
        uint64_t drawn = 0;
        for (const bool odd_x0 : {false, true})
            for (const bool whole_u : {false, true})
                for (const int du : {-1, 0, 1}) {
                    SCOPED_TRACE(::testing::Message() << "x0 off a step " << odd_x0 << ", U whole " << whole_u
                                                      << ", texels " << du << " off the pixel");
                    const uint32_t attr = 2 | 32 | (r.chance(3) ? 8 : 0);  // TME, FST, ABE
                    const Psm tex = r.chance(1) ? Psm::CT24 : Psm::CT32;
                    Writes w = PassOverTheFrame(r, 4, attr, 0, tex, c.filter);
                    const uint32_t x0 = 8 + 8 * r.pick(6) + (odd_x0 ? 1 + 2 * r.pick(4) : 0);
                    const uint32_t x1 = x0 + 100 + r.pick(100);
                    const uint32_t centre = 8 * c.filter, fu = whole_u ? 0 : 1 + r.pick(15);
                    for (const uint32_t y : {64u, 73u})
                        for (const uint32_t x : {x0, x1}) {
                            w.push_back({reg::UV, Uv(uint32_t(int(x) + du) * 16 + centre + fu,
                                                     c.row * 16 + centre + c.fv)});
                            w.push_back({reg::XYZ2, Xyz(x * 16, y * 16, r.rng())});
                        }
                    ASSERT_TRUE(DrawOnBothPaths(vec, ref, w, &drawn));
                }
        EXPECT_GT(drawn, 0u);
        if (__builtin_cpu_supports("avx2")) {
            EXPECT_EQ(VectorPixelsDrawn() - vector_before, drawn);
        }
    }
}

// Textures drawn often enough are drawn from a decoded copy of their level:
// every way their texels can change (an upload into the texture, a new
// CLUT, TEXA, a draw into the texture's pages, a CLUT loaded again unchanged)
// must show in the next primitive as the general path, which reads memory
// at each pixel, draws it.
TEST(DrawEquivalence, DecodedTexturesFollowEveryChangeOfTheirTexels) {
    constexpr uint32_t kTex = 2048, kClut = 3000;  // blocks (texture at page 64)
    struct Case {
        const char* name;
        Psm psm;
        Psm cpsm;
        uint64_t tex1, clamp;
    } cases[] = {
        {"8-bit, 32-bit CLUT, nearest, repeat", Psm::T8, Psm::CT32, 0, 0},
        {"4-bit, 16-bit CLUT, bilinear, repeat", Psm::T4, Psm::CT16, 1 << 5 | 1 << 6, 0},
        {"8H, bilinear, clamp", Psm::T8H, Psm::CT32, 1 << 5 | 1 << 6, 1 | 1 << 2},
        {"4HH, nearest, region clamp", Psm::T4HH, Psm::CT32, 0,
         2 | 2 << 2 | 3ull << 4 | 70ull << 14 | 5ull << 24 | 40ull << 34},
        {"16-bit, nearest, repeat", Psm::CT16, Psm::CT32, 0, 0},
        {"16-bit S, bilinear, clamp", Psm::CT16S, Psm::CT32, 1 << 5 | 1 << 6, 1 | 1 << 2},
        {"24-bit, nearest, repeat", Psm::CT24, Psm::CT32, 0, 0},
        {"32-bit, bilinear, repeat", Psm::CT32, Psm::CT32, 1 << 5 | 1 << 6, 0},
        {"32-bit depth, nearest, clamp", Psm::Z32, Psm::CT32, 0, 1 | 1 << 2},
    };
    std::mt19937 rng(81);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gs fast, slow;
        FillMemories(fast, slow, rng);
        int step = 0;
        auto both = [&](const Writes& w) {
            ++step;
            ASSERT_TRUE(DrawOnBothPaths(fast, slow, w)) << "step " << step;
        };
        auto upload = [&](uint32_t bp, Psm psm, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
            std::vector<uint32_t> px(size_t(w) * h);
            for (uint32_t& v : px) v = rng();
            Upload(fast, bp, 1, psm, x, y, w, h, px);
            Upload(slow, bp, 1, psm, x, y, w, h, px);
        };
        auto tex0 = [&](uint32_t cld) {
            return Tex0(kTex, 1, uint32_t(c.psm), 6, 6, 1, 1, kClut, uint32_t(c.cpsm), 0, 3, cld);
        };
        const Writes setup = {{reg::FRAME_1, Frame(0, 1, Psm::CT32)},
                              {reg::ZBUF_1, Zbuf(32, Psm::Z32, 1)},
                              {reg::TEST_1, TestReg(false, 1, 0, 0, false, false, false, 1)},
                              {reg::SCISSOR_1, Scissor(0, 63, 0, 63)},
                              {reg::XYOFFSET_1, 0},
                              {reg::PRMODECONT, 1},
                              {reg::TEXA, 0x40 | 1 << 15 | 0xC0ull << 32},
                              {reg::TEX1_1, c.tex1},
                              {reg::CLAMP_1, c.clamp},
                              {reg::TEX0_1, tex0(1)}};
        // A sprite over the frame with texels from (u0, v0) on (sixteenths).
        auto sprite = [&](uint32_t u0, uint32_t v0) {
            return Writes{{reg::PRIM, Prim(6, 2 | 32)},
                          {reg::UV, Uv(u0, v0)},
                          {reg::XYZ2, Xyz(0, 0, 0)},
                          {reg::UV, Uv(u0 + 64 * 16 + 37, v0 + 64 * 16 + 21)},
                          {reg::XYZ2, Xyz(64 * 16, 64 * 16, 0)}};
        };
        // After each change two sprites: the first may decode the level
        // again, the second is drawn from it, so that the next change finds
        // it decoded.
        auto draw = [&] {
            both(sprite(3, 7));
            both(sprite(11, 2));
        };
        both(setup);
        for (int i = 0; i < 3; ++i) both(sprite(8 * i + 3, 5 * i + 7));  // decoded from the second on
        upload(kTex, c.psm, 9, 10, 20, 12);                              // new texels
        draw();
        upload(kClut, c.cpsm, 0, 0, 16, 16);  // a new CLUT, loaded
        both({{reg::TEX0_1, tex0(1)}});
        draw();
        upload(kClut, c.cpsm, 0, 0, 16, 16);  // new CLUT colours not loaded
        both({{reg::TEX0_1, tex0(0)}});
        draw();
        both({{reg::TEXA, 0x10 | 0x30ull << 32}});
        draw();
        // A draw into the texture's pages with the texture's context set
        // otherwise, then the texture again.
        both({{reg::FRAME_1, Frame(kTex / 32, 1, Psm::CT32)},
              {reg::PRIM, Prim(6, 0)},
              {reg::RGBAQ, Rgbaq(200, 100, 50, 25)},
              {reg::XYZ2, Xyz(5 * 16, 6 * 16, 0)},
              {reg::XYZ2, Xyz(30 * 16, 28 * 16, 0)},
              {reg::FRAME_1, Frame(0, 1, Psm::CT32)}});
        draw();
        // Drawing into the texture it reads: the general path's texels as
        // they are when each pixel is drawn.
        both({{reg::FRAME_1, Frame(kTex / 32, 1, Psm::CT32)}});
        for (uint32_t k : {0u, 48u, 20u}) both(sprite(k * 16, k * 16));  // 48: rows above, drawn first
    }
}

// A decoded texture belongs to the GS that decoded it: a GS made where an
// earlier one was, with other texels at the same place and the same
// registers, draws its own texels, not the decoded copy of the earlier one's.
TEST(DrawEquivalence, DecodedTexturesAreFoundOnlyInTheirOwnGs) {
    constexpr uint32_t kTex = 2048;  // blocks (texture at page 64)
    const Writes setup = {{reg::FRAME_1, Frame(0, 1, Psm::CT32)},
                          {reg::ZBUF_1, Zbuf(32, Psm::Z32, 1)},
                          {reg::TEST_1, TestReg(false, 1, 0, 0, false, false, false, 1)},
                          {reg::SCISSOR_1, Scissor(0, 63, 0, 63)},
                          {reg::XYOFFSET_1, 0},
                          {reg::PRMODECONT, 1},
                          {reg::TEX1_1, 0},
                          {reg::CLAMP_1, 0},
                          {reg::TEX0_1, Tex0(kTex, 1, uint32_t(Psm::CT16), 6, 6, 1, 0)}};
    const Writes sprite = {{reg::PRIM, Prim(6, 2 | 32)},
                           {reg::UV, Uv(3, 7)},
                           {reg::XYZ2, Xyz(0, 0, 0)},
                           {reg::UV, Uv(64 * 16 + 40, 64 * 16 + 28)},
                           {reg::XYZ2, Xyz(64 * 16, 64 * 16, 0)}};
    std::mt19937 rng(1881);
    std::optional<Gs> fast, slow;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        fast.emplace();
        slow.emplace();
        FillMemories(*fast, *slow, rng);
        ASSERT_TRUE(DrawOnBothPaths(*fast, *slow, setup));
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(DrawOnBothPaths(*fast, *slow, sprite)) << "sprite " << i;
        fast.reset();
        slow.reset();
    }
}

// Pictures loaded in turn into one place, as a texture slot that many
// pictures stream through: each decoded copy is kept by the words it was
// decoded from and taken back when the same words (and palette) come
// back, never for a picture that differs in one texel or in its palette.
TEST(DrawEquivalence, DecodedCopiesOfPicturesLoadedAgainDrawAsTheGeneralPath) {
    constexpr uint32_t kTex = 2048, kClut = 3000;  // blocks (texture at page 64)
    struct Case {
        const char* name;
        Psm psm;
        uint64_t tex1, clamp;
    } cases[] = {
        {"32-bit, bilinear, clamp", Psm::CT32, 1 << 5 | 1 << 6, 1 | 1 << 2},
        {"24-bit, bilinear, clamp", Psm::CT24, 1 << 5 | 1 << 6, 1 | 1 << 2},
        {"16-bit, nearest, repeat", Psm::CT16, 0, 0},
        {"8-bit, 32-bit CLUT, bilinear, repeat", Psm::T8, 1 << 5 | 1 << 6, 0},
        {"4-bit, 32-bit CLUT, nearest, clamp", Psm::T4, 0, 1 | 1 << 2},
    };
    std::mt19937 rng(1202);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gs fast, slow;
        FillMemories(fast, slow, rng);
        const uint64_t taken = DecodedCopiesTakenBack();
        int step = 0;
        auto both = [&](const Writes& w) {
            ++step;
            ASSERT_TRUE(DrawOnBothPaths(fast, slow, w)) << "step " << step;
        };
        auto picture = [&](uint32_t n) {
            std::vector<uint32_t> px(n);
            for (uint32_t& v : px) v = rng();
            return px;
        };
        auto upload = [&](uint32_t bp, Psm psm, uint32_t w, uint32_t h, const std::vector<uint32_t>& px) {
            Upload(fast, bp, 1, psm, 0, 0, w, h, px);
            Upload(slow, bp, 1, psm, 0, 0, w, h, px);
        };
        const std::vector<uint32_t> a = picture(64 * 64), b = picture(64 * 64);
        std::vector<uint32_t> a_last = a;  // a with its last texel changed
        a_last.back() ^= 1;
        const std::vector<uint32_t> clut1 = picture(16 * 16), clut2 = picture(16 * 16);
        auto load = [&](const std::vector<uint32_t>& px, const std::vector<uint32_t>& clut) {
            upload(kTex, c.psm, 64, 64, px);
            upload(kClut, Psm::CT32, 16, 16, clut);
            both({{reg::TEX0_1,
                   Tex0(kTex, 1, uint32_t(c.psm), 6, 6, 1, 1, kClut, uint32_t(Psm::CT32), 0, 0, 1)}});
        };
        both({{reg::FRAME_1, Frame(0, 1, Psm::CT32)},
              {reg::ZBUF_1, Zbuf(32, Psm::Z32, 1)},
              {reg::TEST_1, TestReg(false, 1, 0, 0, false, false, false, 1)},
              {reg::SCISSOR_1, Scissor(0, 63, 0, 63)},
              {reg::XYOFFSET_1, 0},
              {reg::PRMODECONT, 1},
              {reg::TEXA, 0x40 | 1 << 15 | 0xC0ull << 32},
              {reg::TEX1_1, c.tex1},
              {reg::CLAMP_1, c.clamp}});
        // Two sprites over the frame: the first may decode the level, the
        // second is drawn from it.
        auto draw = [&] {
            for (uint32_t k : {3u, 11u})
                both({{reg::PRIM, Prim(6, 2 | 32)},
                      {reg::UV, Uv(k, k + 4)},
                      {reg::XYZ2, Xyz(0, 0, 0)},
                      {reg::UV, Uv(k + 64 * 16 + 37, k + 64 * 16 + 21)},
                      {reg::XYZ2, Xyz(64 * 16, 64 * 16, 0)}});
        };
        const std::vector<uint32_t>* const order[][2] = {
            {&a, &clut1},      {&b, &clut1}, {&a, &clut1},  // a's copy back
            {&a_last, &clut1}, {&a, &clut1}, {&b, &clut1},  // one texel apart
            {&a, &clut2},      {&a, &clut1},                // another palette
        };
        for (const auto& o : order) {
            load(*o[0], *o[1]);
            draw();
        }
        EXPECT_GE(DecodedCopiesTakenBack() - taken, 3u);
    }
}

// A primitive marks the pages it draws into by its own pixels' bounds,
// inside its scissor: under a scissor of the whole 2048 x 2048 space each
// kind draws its last pixels (rounded as that kind rounds them) into the
// first page of a decoded texture, or keeps clear of it, and the texture is
// drawn from again, with STQ and with UV.
TEST(DrawEquivalence, DrawsUnderAWideScissorAtTheEdgeOfADecodedTextureDrawAsTheGeneralPath) {
    // A 64 x 64 texture of 32 bits at page 64; the frame drawn into it at
    // page 63, 64 pixels wide, whose rows from 32 on lie in the texture.
    constexpr uint32_t kTex = 2048, kInto = kTex / 32 - 1;
    struct Case {
        const char* name;
        uint32_t type;
        std::vector<std::pair<uint32_t, uint32_t>> xy;  // 1/16 pixel
    };
    const Case cases[] = {
        {"sprite whose last row is 32", 6, {{0, 0}, {20 * 16, 33 * 16}}},
        {"triangle reaching half a pixel below row 32", 3, {{0, 0}, {40 * 16, 0}, {20 * 16, 32 * 16 + 8}}},
        {"line whose last pixel rounds to row 32", 1, {{3 * 16, 0}, {3 * 16, 32 * 16 + 8}}},
        {"point rounded down to row 32", 0, {{5 * 16, 32 * 16 + 7}}},
        {"point rounded up to row 32", 0, {{5 * 16, 31 * 16 + 8}}},
        {"sprite clear of the texture", 6, {{0, 0}, {64 * 16, 32 * 16}}},
    };
    std::mt19937 rng(63);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gs fast, slow;
        FillMemories(fast, slow, rng);
        const Writes setup = {{reg::FRAME_1, Frame(0, 1, Psm::CT32)},
                              {reg::ZBUF_1, Zbuf(32, Psm::Z32, 1)},
                              {reg::TEST_1, TestReg(false, 1, 0, 0, false, false, false, 1)},
                              {reg::SCISSOR_1, Scissor(0, 63, 0, 63)},
                              {reg::XYOFFSET_1, 0},
                              {reg::PRMODECONT, 1},
                              {reg::TEX0_1, Tex0(kTex, 1, uint32_t(Psm::CT32), 6, 6, 1, 1)},
                              {reg::TEX1_1, 0},
                              {reg::CLAMP_1, 0}};
        // A sprite over the frame with UV, and a triangle with STQ whose Q
        // differs at its corners.
        const Writes from_texture = {{reg::PRIM, Prim(6, 2 | 32)},
                                     {reg::UV, Uv(3, 7)},
                                     {reg::XYZ2, Xyz(0, 0, 0)},
                                     {reg::UV, Uv(64 * 16 + 37, 64 * 16 + 21)},
                                     {reg::XYZ2, Xyz(64 * 16, 64 * 16, 0)},
                                     {reg::PRIM, Prim(3, 2)},
                                     {reg::RGBAQ, Rgbaq(128, 128, 128, 128, 0.5f)},
                                     {reg::ST, St(0.1f, 0.05f)},
                                     {reg::XYZ2, Xyz(0, 0, 0)},
                                     {reg::RGBAQ, Rgbaq(128, 128, 128, 128, 1.5f)},
                                     {reg::ST, St(1.7f, 0.2f)},
                                     {reg::XYZ2, Xyz(63 * 16, 5 * 16, 0)},
                                     {reg::RGBAQ, Rgbaq(128, 128, 128, 128, 1.f)},
                                     {reg::ST, St(0.4f, 1.3f)},
                                     {reg::XYZ2, Xyz(9 * 16, 63 * 16, 0)}};
        ASSERT_TRUE(DrawOnBothPaths(fast, slow, setup));
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(DrawOnBothPaths(fast, slow, from_texture));  // decoded
        Writes into = {{reg::FRAME_1, Frame(kInto, 1, Psm::CT32)},
                       {reg::SCISSOR_1, Scissor(0, 2047, 0, 2047)},
                       {reg::PRIM, Prim(c.type, 0)},
                       {reg::RGBAQ, Rgbaq(200, 100, 50, 25)}};
        for (const auto& [x, y] : c.xy) into.push_back({reg::XYZ2, Xyz(x, y, 0)});
        into.push_back({reg::FRAME_1, Frame(0, 1, Psm::CT32)});
        into.push_back({reg::SCISSOR_1, Scissor(0, 63, 0, 63)});
        ASSERT_TRUE(DrawOnBothPaths(fast, slow, into));
        ASSERT_TRUE(DrawOnBothPaths(fast, slow, from_texture));
    }
}

// --- What a frame drew ---------------------------------------------------

// The counts behind ps2run's --gs-stats: each primitive once, its pixels
// that reached the tests under its kind and under each state it had; a
// primitive cut by the scissor counts only what is inside, one the depth
// test NEVER throws away counts no pixel; taking the counts starts afresh.
TEST_F(Draw, DrawStatsCountPixelsByKindAndState) {
    UploadTexture(gs, kTexBlock, 4, 4, [](uint32_t, uint32_t) { return 0x80FFFFFFu; });
    Send({{reg::TEX0_1, Tex0(kTexBlock, 1, Psm::CT32, 2, 2, true, 1)}, {reg::TEX1_1, 0}, {reg::CLAMP_1, 0}});
    using Stats = Gs::DrawStats;
    struct Case {
        const char* what;
        uint32_t type, attr, ztst;
        std::vector<std::pair<uint32_t, uint32_t>> xy;  // 1/16 pixel
        Stats want;  // pixels of a triangle or line: as many as it writes (all pass)
    };
    const Case cases[] = {
        {"plain sprite", 6, 0, 1, {{0, 0}, {64, 64}}, {1, 16, 16, 0, 0, 0, 0, 0}},
        {"sprite cut by the scissor", 6, 0, 1, {{992, 992}, {1056, 1056}}, {1, 4, 4, 0, 0, 0, 0, 0}},
        {"textured sprite", 6, kPrimTme, 1, {{0, 0}, {64, 64}}, {1, 16, 16, 0, 0, 16, 0, 0}},
        {"depth-tested sprite", 6, 0, 2, {{0, 0}, {64, 64}}, {1, 16, 16, 0, 0, 0, 0, 16}},
        {"depth test NEVER", 6, 0, 0, {{0, 0}, {64, 64}}, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"blended triangle", 3, kPrimAbe, 1, {{0, 0}, {256, 0}, {0, 256}}, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"line", 1, 0, 1, {{8, 8}, {136, 8}}, {1, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fill(0);
        gs.TakeDrawStats();
        Send({{reg::TEST_1, TestReg(false, 1, 0, 0, false, false, true, c.ztst)}});
        Writes w = {{reg::PRIM, Prim(c.type, c.attr)}, {reg::RGBAQ, Rgbaq(0x80, 0x80, 0x80, 0x80)}};
        for (const auto& [x, y] : c.xy) {
            w.push_back({reg::UV, Uv(0, 0)});
            w.push_back({reg::XYZ2, Xyz(x, y, 0)});
        }
        Send(w);
        Stats want = c.want;
        if (c.type != 6) {
            uint64_t written = 0;
            for (uint32_t y = 0; y < 64; ++y)
                for (uint32_t x = 0; x < 64; ++x) written += Px(x, y) != 0;
            ASSERT_GT(written, 0u);
            want.pixels = written;
            (c.type == 3 ? want.triangle_pixels : want.line_pixels) = written;
            if (c.attr & kPrimAbe) want.blended_pixels = written;
        }
        const Stats got = gs.TakeDrawStats();
        EXPECT_EQ(got.primitives, want.primitives);
        EXPECT_EQ(got.pixels, want.pixels);
        EXPECT_EQ(got.sprite_pixels, want.sprite_pixels);
        EXPECT_EQ(got.triangle_pixels, want.triangle_pixels);
        EXPECT_EQ(got.line_pixels, want.line_pixels);
        EXPECT_EQ(got.textured_pixels, want.textured_pixels);
        EXPECT_EQ(got.blended_pixels, want.blended_pixels);
        EXPECT_EQ(got.depth_tested_pixels, want.depth_tested_pixels);
        const Stats again = gs.TakeDrawStats();
        EXPECT_EQ(again.primitives, 0u);
        EXPECT_EQ(again.pixels, 0u);
    }
}

// A large primitive drawn again with the same inputs over the same contents
// is copied from its kept result: after each way its inputs can change,
// memory must come out as drawing it again gives, and the copy is used only
// where it may be (a primitive is kept the second time it is seen, and
// copied from the third).
TEST(DrawEquivalence, RepeatedPrimitivesMatchDrawingThemAgain) {
    // A 256x256 frame (32 pages of 32 bits) at page 0 or 32, depth at page
    // 64, an 8-bit texture at page 128 with its CLUT at block 4200.
    constexpr uint32_t kTex = 4096, kClut = 4200, kW = 256, kH = 256, kZ = 64;
    Gs fast, slow;
    std::mt19937 rng(8181);
    FillMemories(fast, slow, rng);
    auto random = [&](uint32_t w, uint32_t h) {
        std::vector<uint32_t> px(size_t(w) * h);
        for (uint32_t& v : px) v = rng();
        return px;
    };
    auto upload = [&](uint32_t bp, uint32_t bw, Psm psm, const std::vector<uint32_t>& px, uint32_t w,
                      uint32_t h) {
        Upload(fast, bp, bw, psm, 0, 0, w, h, px);
        Upload(slow, bp, bw, psm, 0, 0, w, h, px);
    };
    RepeatSteps both{fast, slow};
    auto tex0 = [](uint32_t cld) {
        return Tex0(kTex, 1, uint32_t(Psm::T8), 6, 6, 1, 0, kClut, 0, 0, 0, cld);
    };
    // Blended, alpha and depth tested: the background of a menu.
    const Writes base = {{reg::FRAME_1, Frame(0, kW / 64, Psm::CT32)},
                         {reg::ZBUF_1, Zbuf(kZ, Psm::Z32)},
                         {reg::TEST_1, TestReg(true, 6, 0x40, 1, false, false, true, 2)},
                         {reg::ALPHA_1, Alpha(0, 1, 0, 1)},
                         {reg::SCISSOR_1, Scissor(0, kW - 1, 0, kH - 1)},
                         {reg::XYOFFSET_1, 0},
                         {reg::PRMODECONT, 1},
                         {reg::COLCLAMP, 1},
                         {reg::TEX1_1, 1 << 5 | 1 << 6},
                         {reg::CLAMP_1, 0},
                         {reg::TEX0_1, tex0(1)}};
    uint32_t type = 6, attr = 2 | 8 | 32;  // textured, blended, UV
    uint64_t uv1 = Uv(64 * 16 + 5, 64 * 16 + 9), rgbaq = Rgbaq(128, 100, 90, 128);
    uint32_t frame_bp = 0;
    // What the background is drawn over each time, unless a case asks for
    // fresh contents.
    const std::vector<uint32_t> under = random(kW, kH), first_z = random(kW, kH);
    std::vector<uint32_t> under_z = first_z;
    bool fresh = false;
    auto background = [&] {
        upload(frame_bp, kW / 64, Psm::CT32, fresh ? random(kW, kH) : under, kW, kH);
        upload(BlockOfPage(kZ), kW / 64, Psm::CT32, fresh ? random(kW, kH) : under_z, kW, kH);
        fresh = false;
        if (type == 6) {
            both({{reg::PRIM, Prim(6, attr)},
                  {reg::RGBAQ, rgbaq},
                  {reg::UV, Uv(3, 7)},
                  {reg::XYZ2, Xyz(0, 0, 0x1234567)},
                  {reg::UV, uv1},
                  {reg::XYZ2, Xyz(kW * 16, kH * 16, 0x1234567)}});
        } else {  // a strip of two triangles
            both({{reg::PRIM, Prim(4, attr | 1)},
                  {reg::RGBAQ, rgbaq},
                  {reg::UV, Uv(3, 7)},
                  {reg::XYZ2, Xyz(0, 0, 0x1234567)},
                  {reg::RGBAQ, Rgbaq(30, 60, 90, 100)},
                  {reg::UV, Uv(64 * 16, 0)},
                  {reg::XYZ2, Xyz(kW * 16, 0, 0x1234567)},
                  {reg::UV, Uv(0, 64 * 16)},
                  {reg::XYZ2, Xyz(0, kH * 16, 0x2234567)},
                  {reg::UV, uv1},
                  {reg::XYZ2, Xyz(kW * 16, kH * 16, 0x2234567)}});
        }
    };
    constexpr bool T = true, F = false;
    struct Case {
        const char* name;
        std::function<void()> change;
        bool copied[3];  // whether each of the three backgrounds after it is copied
    } cases[] = {
        {"the same again", [] {}, {T, T, T}},
        {"into the other buffer",
         [&] {
             both({{reg::FRAME_1, Frame(32, kW / 64, Psm::CT32)}}), frame_bp = 1024;
         },
         {T, T, T}},
        {"other contents under it", [&] { fresh = true; }, {F, F, T}},
        // Depth in front of the top half: the pages there come out as they
        // were, and a copy leaves them so, then has them drawn again.
        {"depth in front of a part",
         [&] { std::fill(under_z.begin(), under_z.begin() + under_z.size() / 2, 0xFFFFFFFFu); },
         {F, T, T}},
        {"depth behind all of it again", [&] { under_z = first_z; }, {F, T, T}},
        {"texels rewritten", [&] { upload(kTex, 1, Psm::T8, random(64, 64), 64, 64); }, {F, T, T}},
        {"texels of another page",
         [&] { upload(BlockOfPage(200), 1, Psm::CT32, random(16, 16), 16, 16); },
         {T, T, T}},
        {"texels written again as they were",
         [&] {
             std::vector<uint32_t> px(64 * 64);
             for (uint32_t i = 0; i < px.size(); ++i)
                 px[i] = std::as_const(fast).Mem().ReadPixel(Psm::T8, kTex, 1, i % 64, i / 64);
             upload(kTex, 1, Psm::T8, px, 64, 64);
         },
         {T, T, T}},
        {"new CLUT loaded",
         [&] {
             upload(kClut, 1, Psm::CT32, random(16, 16), 16, 16);
             both({{reg::TEX0_1, tex0(1)}});
         },
         {F, F, T}},
        {"new CLUT colours not loaded",
         [&] {
             upload(kClut, 1, Psm::CT32, random(16, 16), 16, 16);
             both({{reg::TEX0_1, tex0(0)}});
         },
         {F, F, T}},
        {"vertex colour", [&] { rgbaq = Rgbaq(20, 200, 90, 128); }, {F, F, T}},
        {"texture coordinates", [&] { uv1 = Uv(64 * 16 + 7, 64 * 16 + 9); }, {F, F, T}},
        {"triangles", [&] { type = 4; }, {F, F, T}},
        {"nearest sampling",
         [&] {
             both({{reg::TEX1_1, 0}});
         },
         {F, F, T}},
        {"TEXA",
         [&] {
             both({{reg::TEXA, 0x40 | 0x80ull << 32}});
         },
         {F, F, T}},
        {"depth write off",
         [&] {
             both({{reg::ZBUF_1, Zbuf(kZ, Psm::Z32, 1)}});
         },
         {F, F, T}},
        {"depth write on, 24-bit",
         [&] {
             both({{reg::ZBUF_1, Zbuf(kZ, Psm::Z24)}});
         },
         {F, F, T}},
        {"depth test off",
         [&] {
             both({{reg::TEST_1, TestReg(true, 6, 0x40, 1, false, false, false, 1)}});
         },
         {F, F, T}},
        {"blend with FIX",
         [&] {
             both({{reg::ALPHA_1, Alpha(0, 2, 2, 1, 0x50)}});
         },
         {F, F, T}},
        {"blend off", [&] { attr &= ~8u; }, {F, F, T}},
        {"alpha test off, destination alpha test",
         [&] {
             both({{reg::TEST_1, TestReg(false, 1, 0, 0, true, true, false, 1)}});
         },
         {F, F, T}},
        {"frame mask",
         [&] {
             both({{reg::FRAME_1, Frame(0, kW / 64, Psm::CT32, 0xF0F0000F)}}), frame_bp = 0;
         },
         {F, F, T}},
        {"24-bit frame",
         [&] {
             both({{reg::FRAME_1, Frame(32, kW / 64, Psm::CT24)}}), frame_bp = 1024;
         },
         {F, F, T}},
        {"16-bit frame and depth",
         [&] {
             both({{reg::FRAME_1, Frame(0, kW / 64, Psm::CT16)}, {reg::ZBUF_1, Zbuf(kZ, Psm::Z16)}});
             frame_bp = 0;
         },
         {F, F, T}},
        {"32-bit again",
         [&] {
             both({{reg::FRAME_1, Frame(0, kW / 64, Psm::CT32)}, {reg::ZBUF_1, Zbuf(kZ, Psm::Z32)}});
         },
         {F, F, T}},
        {"scissor cutting pages",
         [&] {
             both({{reg::SCISSOR_1, Scissor(3, kW - 1, 0, kH - 9)}});
         },
         {F, F, T}},
        {"the frame's pages as texels",
         [&] {
             both({{reg::TEX0_1, Tex0(0, kW / 64, uint32_t(Psm::CT32), 6, 6, 1, 0)}});
         },
         {F, F, F}},
        {"a small one",
         [&] {
             both({{reg::SCISSOR_1, Scissor(0, 100, 0, 100)}, {reg::TEX0_1, tex0(0)}});
         },
         {F, F, F}},
        {"untextured, blended, depth test ALWAYS",
         [&] {
             both({{reg::SCISSOR_1, Scissor(0, kW - 1, 0, kH - 1)},
                   {reg::TEST_1, TestReg(false, 1, 0, 0, false, false, true, 1)}});
             type = 6, attr = 8 | 32;
         },
         {F, F, T}},
        // A clear stores its blocks whole: it is drawn, never kept.
        {"a clear", [&] { attr = 32; }, {F, F, F}},
    };
    both(base);
    for (int i = 0; i < 3; ++i) background();  // seen, kept, copied
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        for (bool copied : c.copied) {
            const uint64_t before = RepeatedDrawsCopied();
            background();
            EXPECT_EQ(RepeatedDrawsCopied() - before, copied ? (type == 6 ? 1u : 2u) : 0u);
        }
    }
    // Texels loaded anew before every draw (a texture sent into the same
    // place for each primitive): the kept pages never serve, and after a few
    // such draws they are kept only now and then; once the texels stay, the
    // primitive is copied again within a few draws.
    both(base);
    type = 6, attr = 2 | 8 | 32;
    const uint64_t kept = RepeatedDrawsKept(), copied = RepeatedDrawsCopied();
    for (int i = 0; i < 24; ++i) {
        upload(kTex, 1, Psm::T8, random(64, 64), 64, 64);
        background();
    }
    EXPECT_EQ(RepeatedDrawsCopied(), copied);
    EXPECT_LE(RepeatedDrawsKept() - kept, 6u);
    int draws = 0;
    while (RepeatedDrawsCopied() == copied && draws < 24) {
        background();
        ++draws;
    }
    EXPECT_LE(draws, 20);
    EXPECT_EQ(fast.PixelsDrawn(), slow.PixelsDrawn());
}

// A sprite over a whole buffer, ending at its width, reading a texture
// declared over all of memory, the frame's pages among its texels: it is
// copied where the texels it reaches (the bilinear pair, the wrap) lie
// outside the pages drawn and drawn where they reach one, and a change to
// the texels counts only inside what it reaches.
TEST(DrawEquivalence, RepeatedSpritesAreBoundByTheTexelsTheyReach) {
    // A 256x256 frame at page 32, 1024x1024 32-bit texels at block 0, 16
    // pages a row: texel rows 64 to 127 are the frame's pages.
    constexpr uint32_t kW = 256, kFramePage = 32;
    Gs fast, slow;
    std::mt19937 rng(4242);
    FillMemories(fast, slow, rng);
    std::vector<uint32_t> under(size_t(kW) * kW);
    for (uint32_t& v : under) v = rng();
    auto upload = [&](uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                      const std::vector<uint32_t>& px) {
        Upload(fast, bp, bw, Psm::CT32, x, y, w, h, px);
        Upload(slow, bp, bw, Psm::CT32, x, y, w, h, px);
    };
    RepeatSteps both{fast, slow};
    both({{reg::FRAME_1, Frame(kFramePage, kW / 64, Psm::CT32)},
          {reg::ZBUF_1, Zbuf(64, Psm::Z32, 1)},
          {reg::TEST_1, TestReg(false, kAtstAlways, 0, kAfailKeep, false, false, false, kZtstAlways)},
          {reg::SCISSOR_1, Scissor(0, 2047, 0, 2047)},
          {reg::XYOFFSET_1, 0},
          {reg::PRMODECONT, 1},
          {reg::TEX0_1, Tex0(0, 16, uint32_t(Psm::CT32), 10, 10, 1, kTfxModulate)},
          {reg::TEX1_1, Tex1(0, 0, 1, 1, 0, 0, 0)}});
    auto fresh = [&](uint32_t w, uint32_t h) {
        std::vector<uint32_t> px(size_t(w) * h);
        for (uint32_t& v : px) v = rng();
        return px;
    };
    constexpr bool T = true, F = false;
    constexpr uint64_t kClamp = Clamp(kWrapClamp, kWrapClamp, 0, 0, 0, 0);
    struct Case {
        const char* name;
        bool uv;  // UV, else ST with Q 2
        uint64_t clamp;
        float u0, v0, u1, v1;  // texels at the sprite's corners
        uint32_t right;        // the sprite's right edge in pixels
        std::function<void()> change;
        bool copied[3];  // whether each of the three draws after the change is copied
    } cases[] = {
        {"UV, the texels below the frame's", T, kClamp, 0, 0, 256, 63, kW, [] {}, {T, T, T}},
        {"ST, the texels below the frame's", F, kClamp, 0, 0, 256, 63, kW, [] {}, {T, T, T}},
        {"UV, the texels above the frame's", T, kClamp, 0, 129, 256, 400, kW, [] {}, {T, T, T}},
        {"one pixel past the buffer's width", T, kClamp, 0, 0, 256, 63, kW + 1, [] {}, {F, F, F}},
        {"UV, the bilinear pair reaching the frame's first row",
         T,
         kClamp,
         0,
         0,
         256,
         64,
         kW,
         [] {},
         {F, F, F}},
        {"ST, the bilinear pair reaching the frame's first row",
         F,
         kClamp,
         0,
         0,
         256,
         64,
         kW,
         [] {},
         {F, F, F}},
        {"UV, the bilinear pair reaching the frame's last row",
         T,
         kClamp,
         0,
         128.4f,
         256,
         300,
         kW,
         [] {},
         {F, F, F}},
        {"REGION_CLAMP keeping the texels below the frame's",
         T,
         Clamp(kWrapRegionClamp, kWrapRegionClamp, 0, 300, 10, 40),
         0,
         0,
         256,
         300,
         kW,
         [] {},
         {T, T, T}},
        {"REGION_CLAMP reaching the frame's first row",
         T,
         Clamp(kWrapRegionClamp, kWrapRegionClamp, 0, 300, 10, 64),
         0,
         0,
         256,
         300,
         kW,
         [] {},
         {F, F, F}},
        {"REPEAT inside the texture",
         F,
         Clamp(kWrapRepeat, kWrapRepeat, 0, 0, 0, 0),
         1,
         1,
         257,
         63,
         kW,
         [] {},
         {T, T, T}},
        {"REPEAT past the texture's edge",
         F,
         Clamp(kWrapRepeat, kWrapRepeat, 0, 0, 0, 0),
         900,
         1,
         1156,
         63,
         kW,
         [] {},
         {F, F, F}},
        {"REGION_REPEAT",
         T,
         Clamp(kWrapRegionRepeat, kWrapRegionRepeat, 1023, 0, 63, 0),
         0,
         0,
         256,
         63,
         kW,
         [] {},
         {F, F, F}},
        {"texels rewritten where it reaches",
         T,
         kClamp,
         0,
         0,
         256,
         63,
         kW,
         [&] { upload(0, 16, 100, 30, 16, 16, fresh(16, 16)); },
         {F, T, T}},
        {"texels rewritten where it does not reach",
         T,
         kClamp,
         0,
         0,
         256,
         62,
         kW,
         [&] { upload(0, 16, 600, 30, 16, 16, fresh(16, 16)); },
         {T, T, T}},
        // The depth buffer at page 64, texel rows 128 to 191.
        {"depth tested, not written, in the texels' pages",
         T,
         kClamp,
         0,
         129,
         256,
         400,
         kW,
         [&] {
             upload(BlockOfPage(64), kW / 64, 0, 0, kW, kW, std::vector<uint32_t>(size_t(kW) * kW, 0));
             both({{reg::TEST_1,
                    TestReg(false, kAtstAlways, 0, kAfailKeep, false, false, true, kZtstGequal)}});
         },
         {F, F, T}},
        {"depth written in the texels' pages",
         T,
         kClamp,
         0,
         129,
         256,
         401,
         kW,
         [&] {
             both({{reg::ZBUF_1, Zbuf(64, Psm::Z32, 0)}});
         },
         {F, F, F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t attr = kPrimTme | (c.uv ? kPrimFst : 0);
        auto coords = [&](float u, float v) {
            return c.uv ? Writes{{reg::UV, Uv(uint32_t(u * 16), uint32_t(v * 16))}}
                        : Writes{{reg::ST, St(u * 2 / 1024, v * 2 / 1024)}};
        };
        auto draw = [&] {
            upload(BlockOfPage(kFramePage), kW / 64, 0, 0, kW, kW, under);
            Writes w = {{reg::CLAMP_1, c.clamp},
                        {reg::PRIM, Prim(kPrimSprite, attr)},
                        {reg::RGBAQ, Rgbaq(128, 100, 90, 128, 2.f)}};
            for (const auto& x : coords(c.u0, c.v0)) w.push_back(x);
            w.push_back({reg::XYZ2, Xyz(0, 0, 0)});
            for (const auto& x : coords(c.u1, c.v1)) w.push_back(x);
            w.push_back({reg::XYZ2, Xyz(c.right * 16, kW * 16, 0)});
            both(w);
        };
        // Seen, then kept: neither copied.
        for (int i = 0; i < 2; ++i) {
            const uint64_t before = RepeatedDrawsCopied();
            draw();
            EXPECT_EQ(RepeatedDrawsCopied(), before);
        }
        c.change();
        for (bool copied : c.copied) {
            const uint64_t before = RepeatedDrawsCopied();
            draw();
            EXPECT_EQ(RepeatedDrawsCopied() - before, copied ? 1u : 0u);
        }
    }
    EXPECT_EQ(fast.PixelsDrawn(), slow.PixelsDrawn());
}

// A repeat is found among the primitives met last, as many as are held: one
// met again after fewer others than that is copied, after as many it is met
// anew (seen, then kept, then copied), whether the others were drawn once
// or kept themselves; meeting it again makes it the last met.
TEST(DrawEquivalence, RepeatedPrimitivesAreFoundAmongTheLastOnesMet) {
    constexpr uint32_t kW = 256;
    const int held = RepeatedDrawsHeld();
    Gs fast, slow;
    std::mt19937 rng(5150);
    FillMemories(fast, slow, rng);
    std::vector<uint32_t> under(size_t(kW) * kW);
    for (uint32_t& v : under) v = rng();
    RepeatSteps both{fast, slow};
    // A 256x256 frame at page 0, textured from page 64, blended.
    both(kTexturedFrame256);
    // Each colour is a primitive of its own, met for the first time.
    uint32_t colours = 0;
    auto sprite = [&](uint32_t colour) {
        both({{reg::PRIM, Prim(kPrimSprite, kPrimTme | kPrimAbe | kPrimFst)},
              {reg::RGBAQ, Rgbaq(colour & 0xFF, colour >> 8 & 0xFF, 90, 100)},
              {reg::UV, Uv(0, 0)},
              {reg::XYZ2, Xyz(0, 0, 0)},
              {reg::UV, Uv(64 * 16, 64 * 16)},
              {reg::XYZ2, Xyz(kW * 16, kW * 16, 0)}});
    };
    constexpr bool T = true, F = false;
    struct Case {
        const char* name;
        int others;      // met between one draw of the primitive and the next
        int each;        // times each of them is drawn (twice: kept)
        bool copied[3];  // whether each of the three draws after them is copied
    } cases[] = {
        {"one fewer than held", held - 1, 1, {T, T, T}},
        {"as many as held", held, 1, {F, F, T}},
        {"as many as held, all kept", held, 2, {F, F, T}},
        {"more than held, all kept", held + 3, 2, {F, F, T}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t own = ++colours;
        auto draw = [&](bool copied) {
            Upload(fast, 0, kW / 64, Psm::CT32, 0, 0, kW, kW, under);
            Upload(slow, 0, kW / 64, Psm::CT32, 0, 0, kW, kW, under);
            const uint64_t before = RepeatedDrawsCopied();
            sprite(own);
            EXPECT_EQ(RepeatedDrawsCopied() - before, copied ? 1u : 0u) << "step " << both.step;
        };
        draw(F), draw(F), draw(T);  // seen, kept, copied
        for (int i = 0; i < c.others; ++i) {
            const uint32_t other = ++colours;
            for (int k = 0; k < c.each; ++k) sprite(other);
        }
        for (bool copied : c.copied) draw(copied);
    }
    // Met again after each run of one fewer than held, the primitive stays
    // the last met: the first of each run goes in its place.
    const uint32_t own = ++colours;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        Upload(fast, 0, kW / 64, Psm::CT32, 0, 0, kW, kW, under);
        Upload(slow, 0, kW / 64, Psm::CT32, 0, 0, kW, kW, under);
        const uint64_t before = RepeatedDrawsCopied();
        sprite(own);
        EXPECT_EQ(RepeatedDrawsCopied() - before, round >= 2 ? 1u : 0u);
        for (int i = 0; i < held - 1; ++i) sprite(++colours);
    }
    EXPECT_EQ(fast.PixelsDrawn(), slow.PixelsDrawn());
}

// Two large primitives drawn from one texture, one after the other (the top
// and the bottom half of a buffer): each tells for itself whether the
// texels it reads are as it kept them, also where the texels change
// between the two, or come back as they were.
TEST(DrawEquivalence, RepeatedPrimitivesOverOneTextureTellItsChanges) {
    constexpr uint32_t kW = 256, kTex = BlockOfPage(64);
    Gs fast, slow;
    std::mt19937 rng(6262);
    FillMemories(fast, slow, rng);
    auto random = [&](uint32_t n) {
        std::vector<uint32_t> px(n);
        for (uint32_t& v : px) v = rng();
        return px;
    };
    const std::vector<uint32_t> under = random(kW * kW);
    std::vector<uint32_t> texels = random(64 * 64);
    auto upload = [&](uint32_t bp, uint32_t bw, uint32_t w, uint32_t h, const std::vector<uint32_t>& px) {
        Upload(fast, bp, bw, Psm::CT32, 0, 0, w, h, px);
        Upload(slow, bp, bw, Psm::CT32, 0, 0, w, h, px);
    };
    RepeatSteps both{fast, slow};
    both(kTexturedFrame256);
    upload(kTex, 1, 64, 64, texels);
    auto half = [&](uint32_t y0, bool copied) {
        const uint64_t before = RepeatedDrawsCopied();
        both({{reg::PRIM, Prim(kPrimSprite, kPrimTme | kPrimAbe | kPrimFst)},
              {reg::RGBAQ, Rgbaq(120, 80, 90, 100)},
              {reg::UV, Uv(0, 0)},
              {reg::XYZ2, Xyz(0, y0 * 16, 0)},
              {reg::UV, Uv(64 * 16, 64 * 16)},
              {reg::XYZ2, Xyz(kW * 16, (y0 + kW / 2) * 16, 0)}});
        EXPECT_EQ(RepeatedDrawsCopied() - before, copied ? 1u : 0u) << "step " << both.step;
    };
    auto rewrite = [&] {
        texels = random(64 * 64);
        upload(kTex, 1, 64, 64, texels);
    };
    auto as_they_were = [&] { upload(kTex, 1, 64, 64, texels); };
    constexpr bool T = true, F = false;
    struct Case {
        const char* name;
        std::function<void()> before, between;  // before the top half, between it and the bottom
        bool copied[2];                         // top, bottom
    } cases[] = {
        {"seen", [] {}, [] {}, {F, F}},
        {"kept", [] {}, [] {}, {F, F}},
        {"the same again", [] {}, [] {}, {T, T}},
        {"texels rewritten between them", [] {}, rewrite, {T, F}},
        {"the top kept again", [] {}, [] {}, {F, T}},
        {"both copied", [] {}, [] {}, {T, T}},
        {"texels written again as they were, between them", [] {}, as_they_were, {T, T}},
        {"texels written again as they were, before both", as_they_were, [] {}, {T, T}},
        {"texels rewritten before both", rewrite, [] {}, {F, F}},
        {"both copied over the new texels", [] {}, [] {}, {T, T}},
        {"texels rewritten before both, then back between them",
         [&] {
             const std::vector<uint32_t> kept = texels;
             rewrite();
             texels = kept;
         },
         as_they_were,
         {F, T}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        upload(0, kW / 64, kW, kW, under);
        c.before();
        half(0, c.copied[0]);
        c.between();
        half(kW / 2, c.copied[1]);
    }
    EXPECT_EQ(fast.PixelsDrawn(), slow.PixelsDrawn());
}

// A GS made where an earlier one was meets none of the primitives that one
// kept, whatever its memory holds: the first draw of the same primitive in
// it is seen, not kept or copied.
TEST(DrawEquivalence, RepeatedPrimitivesAreFoundInTheirOwnGs) {
    const Writes draw = {
        {reg::FRAME_1, Frame(0, 4, Psm::CT32)},
        {reg::ZBUF_1, Zbuf(64, Psm::Z32, 1)},
        {reg::TEST_1, TestReg(false, kAtstAlways, 0, kAfailKeep, false, false, false, kZtstAlways)},
        {reg::ALPHA_1, Alpha(0, 1, 0, 1)},
        {reg::SCISSOR_1, Scissor(0, 255, 0, 255)},
        {reg::XYOFFSET_1, 0},
        {reg::PRMODECONT, 1},
        {reg::PRIM, Prim(kPrimSprite, kPrimAbe)},
        {reg::RGBAQ, Rgbaq(10, 20, 30, 40)},
        {reg::XYZ2, Xyz(0, 0, 0)},
        {reg::XYZ2, Xyz(256 * 16, 256 * 16, 0)}};
    Packet p;
    p.Ad(draw);
    std::optional<Gs> gs;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        gs.emplace();
        const uint64_t kept = RepeatedDrawsKept(), copied = RepeatedDrawsCopied();
        ASSERT_TRUE(Feed(*gs, p.data));
        EXPECT_EQ(RepeatedDrawsKept(), kept);
        ASSERT_TRUE(Feed(*gs, p.data));
        EXPECT_EQ(RepeatedDrawsKept() - kept, 1u);
        EXPECT_EQ(RepeatedDrawsCopied(), copied);
        gs.reset();
    }
}

// A primitive drawn after a write of a register its set-up reads (either
// context's, TEXA, PABE, COLCLAMP, DTHE, DIMX, FOGCOL, SCANMSK) draws as one
// whose set-up is made afresh, here after another GS drew in between; a
// write that changes nothing of it (the other context's, a value written
// again, TEX2 after TEX0 giving back the format it had) draws as with no
// write at all. Two sprites, one over the other, of a 16-bit texture into a
// 16-bit frame, blended and fogged; `before` goes ahead of the first.
TEST(DrawEquivalence, SetUpsFollowEveryRegisterWrittenBetweenPrimitives) {
    constexpr uint32_t kAttr = kPrimTme | kPrimAbe | kPrimFge | kPrimFst;
    const uint64_t dimx = dimx::Entry(0, 0).Put(3) | dimx::Entry(1, 2).Put(6) | dimx::Entry(3, 1).Put(1);
    const uint64_t mip1 = miptbp::TBP[0].Put(kTexBlock + 16) | miptbp::TBW[0].Put(1);
    const uint64_t mip2 = miptbp::TBP[0].Put(kTexBlock + 24) | miptbp::TBW[0].Put(1);
    const Writes base = {
        {reg::FRAME_1, Frame(0, 1, Psm::CT16)},
        {reg::ZBUF_1, Zbuf(kZPage, Psm::CT32 /*Z32*/)},
        {reg::SCISSOR_1, Scissor(0, 63, 0, 63)},
        {reg::TEST_1, TestReg(false, kAtstAlways, 0, kAfailKeep, false, false, true, kZtstAlways)},
        {reg::PRMODECONT, 1},
        {reg::COLCLAMP, 1},
        {reg::XYOFFSET_1, 0},
        {reg::ALPHA_1, Alpha(kBlendCs, kBlendZero, kBlendFix, kBlendCd, 0x80)},
        {reg::TEX0_1, Tex0(kTexBlock, 1, uint32_t(Psm::CT16), 4, 4, 1, kTfxModulate)},
        {reg::TEX1_1, Tex1(0, 0, 0, 0, 0, 0, 0)},
        {reg::CLAMP_1, Clamp(kWrapRepeat, kWrapRepeat, 0, 0, 0, 0)},
        {reg::MIPTBP1_1, mip1},
        {reg::MIPTBP2_1, mip2},
        {reg::TEXA, Texa(0x80, 0, 0x20)},
        {reg::FOGCOL, FogCol(200, 10, 60)},
        {reg::DIMX, dimx},
        {reg::FRAME_2, Frame(40, 1, Psm::CT32)},
    };
    auto sprite = [](uint32_t x0, uint32_t x1, uint32_t u0, uint32_t u1, uint32_t z) -> Writes {
        return {{reg::PRIM, Prim(kPrimSprite, kAttr)},
                {reg::RGBAQ, Rgbaq(200, 120, 60, 0x70)},
                {reg::FOG, Fog(0x50)},
                {reg::UV, Uv(u0 * 16, 0)},
                {reg::XYZ2, Xyz(x0 * 16, x0 * 16, z)},
                {reg::UV, Uv(u1 * 16, 20 * 16)},
                {reg::XYZ2, Xyz(x1 * 16, x1 * 16, z)}};
    };
    const Writes first = sprite(0, 32, 0, 24, 100), second = sprite(16, 48, 8, 40, 200);
    struct Case {
        const char* name;
        Writes before, between;
        bool changes;
    } cases[] = {
        {"FRAME_1's mask", {}, {{reg::FRAME_1, Frame(0, 1, Psm::CT16, 0x7C1F)}}, true},
        {"ZBUF_1's mask", {}, {{reg::ZBUF_1, Zbuf(kZPage, Psm::CT32, true)}}, true},
        {"TEST_1",
         {},
         {{reg::TEST_1, TestReg(true, kAtstNever, 0, kAfailKeep, false, false, true, 1)}},
         true},
        {"ALPHA_1", {}, {{reg::ALPHA_1, Alpha(kBlendCs, kBlendCd, kBlendAs, kBlendCd)}}, true},
        {"SCISSOR_1", {}, {{reg::SCISSOR_1, Scissor(0, 40, 0, 63)}}, true},
        {"TEX0_1",
         {},
         {{reg::TEX0_1, Tex0(kTexBlock + 4, 1, uint32_t(Psm::CT16), 4, 4, 1, kTfxDecal)}},
         true},
        {"TEX1_1", {}, {{reg::TEX1_1, Tex1(0, 0, 1, 1, 0, 0, 0)}}, true},
        {"CLAMP_1", {}, {{reg::CLAMP_1, Clamp(kWrapClamp, kWrapClamp, 0, 0, 0, 0)}}, true},
        {"TEX2_1", {}, {{reg::TEX2_1, Tex0(0, 0, uint32_t(Psm::CT32), 0, 0, 0, 0)}}, true},
        {"MIPTBP1_1",
         {{reg::TEX1_1, Tex1(1, 1, 0, 2, 0, 0, 16)}},
         {{reg::MIPTBP1_1, miptbp::TBP[0].Put(kTexBlock + 32) | miptbp::TBW[0].Put(1)}},
         true},
        {"MIPTBP2_1",
         {{reg::TEX1_1, Tex1(1, 4, 0, 2, 0, 0, 64)}},
         {{reg::MIPTBP2_1, miptbp::TBP[0].Put(kTexBlock + 40) | miptbp::TBW[0].Put(1)}},
         true},
        {"XYOFFSET_1", {}, {{reg::XYOFFSET_1, XyOffset(32, 16)}}, true},
        {"FBA_1", {}, {{reg::FBA_1, 1}}, true},
        {"TEXA", {}, {{reg::TEXA, Texa(0x10, 1, 0xF0)}}, true},
        {"PABE", {}, {{reg::PABE, 1}}, true},
        {"COLCLAMP", {}, {{reg::COLCLAMP, 0}}, true},
        {"DTHE", {}, {{reg::DTHE, 1}}, true},
        {"DIMX", {{reg::DTHE, 1}}, {{reg::DIMX, dimx ^ dimx::Entry(0, 0).Put(7)}}, true},
        {"FOGCOL", {}, {{reg::FOGCOL, FogCol(0, 250, 5)}}, true},
        {"SCANMSK", {}, {{reg::SCANMSK, 2}}, true},
        {"TEX0_1 then TEX2_1 back to its format",
         {{reg::TEX2_1, Tex0(0, 0, uint32_t(Psm::CT16), 0, 0, 0, 0)}},
         {{reg::TEX0_1, Tex0(kTexBlock + 4, 1, uint32_t(Psm::CT32), 4, 4, 1, kTfxModulate)},
          {reg::TEX2_1, Tex0(0, 0, uint32_t(Psm::CT16), 0, 0, 0, 0)}},
         true},
        {"FRAME_2", {}, {{reg::FRAME_2, Frame(48, 1, Psm::CT16)}}, false},
        {"FRAME_1 as it stands", {}, {{reg::FRAME_1, Frame(0, 1, Psm::CT16)}}, false},
        {"TEX2_1 with TEX0_1's own format",
         {},
         {{reg::TEX2_1, Tex0(0, 0, uint32_t(Psm::CT16), 0, 0, 0, 0)}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // kept: both sprites one after the other; fresh: another GS draws
        // between them; unwritten: no write between them.
        Gs kept, fresh, unwritten, other;
        std::mt19937 rng(777), same(777);
        FillMemories(kept, fresh, rng);
        FillMemories(unwritten, other, same);
        auto feed = [](Gs& gs, const Writes& w) {
            Packet p;
            p.Ad(w);
            return Feed(gs, p.data);
        };
        for (const Writes* w : {&base, &c.before, &first, &c.between, &second}) ASSERT_TRUE(feed(kept, *w));
        for (const Writes* w : {&base, &c.before, &first}) ASSERT_TRUE(feed(fresh, *w));
        for (const Writes* w : {&base, &c.before, &first}) ASSERT_TRUE(feed(other, *w));
        for (const Writes* w : {&c.between, &second}) ASSERT_TRUE(feed(fresh, *w));
        for (const Writes* w : {&base, &c.before, &first, &second}) ASSERT_TRUE(feed(unwritten, *w));
        EXPECT_EQ(FirstDifference(kept, fresh), "");
        EXPECT_EQ(FirstDifference(kept, unwritten).empty(), !c.changes);
    }
}

// A background drawn into a buffer that only a small sprite writes between
// its draws (a menu at rest) is copied, the pages the sprite does not reach
// left as the copy before left them. Whatever writes into those pages in
// between (a draw, an upload, a local copy, a write from outside the GS; on
// the GS's thread or its drawing threads, into one buffer or the one of two
// drawn next) must have it drawn again; words uploaded again as they stood
// leave it copied.
TEST(DrawEquivalence, RepeatedPrimitivesSeeWhatWritesPagesTheyLeft) {
    constexpr uint32_t kW = 256, kTex = BlockOfPage(64), kSpot = 192;  // kSpot: a page of the buffer's
    auto spot = [](Gs& gs, uint32_t bp) {
        std::vector<uint32_t> px(16 * 16);
        for (uint32_t i = 0; i < px.size(); ++i)
            px[i] = std::as_const(gs).Mem().ReadPixel(Psm::CT32, bp, kW / 64, kSpot + i % 16, kSpot + i / 16);
        return px;
    };
    struct Writer {
        const char* name;
        bool changes;  // the words there
        std::function<void(Gs&, uint32_t bp, std::mt19937&)> write;
    } writers[] = {
        {"nothing", false, [](Gs&, uint32_t, std::mt19937&) {}},
        {"a draw", true,
         [](Gs& gs, uint32_t bp, std::mt19937&) {
             Packet p;
             p.Ad({{reg::FRAME_1, Frame(bp / kBlocksPerPage, kW / 64, Psm::CT32)},
                   {reg::PRIM, Prim(kPrimSprite)},
                   {reg::RGBAQ, Rgbaq(1, 2, 3, 4)},
                   {reg::XYZ2, Xyz(kSpot * 16, kSpot * 16, 0)},
                   {reg::XYZ2, Xyz((kSpot + 16) * 16, (kSpot + 16) * 16, 0)}});
             ASSERT_TRUE(Feed(gs, p.data));
         }},
        {"an upload", true,
         [](Gs& gs, uint32_t bp, std::mt19937& rng) {
             std::vector<uint32_t> px(16 * 16);
             for (uint32_t& v : px) v = rng();
             Upload(gs, bp, kW / 64, Psm::CT32, kSpot, kSpot, 16, 16, px);
         }},
        {"the words there uploaded again", false,
         [&](Gs& gs, uint32_t bp, std::mt19937&) {
             Upload(gs, bp, kW / 64, Psm::CT32, kSpot, kSpot, 16, 16, spot(gs, bp));
         }},
        {"a local copy", true,
         [](Gs& gs, uint32_t bp, std::mt19937&) {
             Packet p;
             p.Ad({{reg::BITBLTBUF,
                    BitBltBuf{kTex, 1, uint32_t(Psm::CT32), bp, kW / 64, uint32_t(Psm::CT32)}.Encode()},
                   {reg::TRXPOS, TrxPos{0, 0, kSpot, kSpot, 0}.Encode()},
                   {reg::TRXREG, TrxReg{16, 16}.Encode()},
                   {reg::TRXDIR, 2}});
             ASSERT_TRUE(Feed(gs, p.data));
         }},
        {"a write from outside", true,
         [](Gs& gs, uint32_t bp, std::mt19937&) {
             gs.Mem().WritePixel(Psm::CT32, bp, kW / 64, kSpot + 3, kSpot + 5, 0x12345678);
         }},
    };
    for (const int threads : {1, 3})
        for (const int buffers : {1, 2})
            for (const Writer& w : writers) {
                SCOPED_TRACE(::testing::Message()
                             << w.name << ", " << threads << " threads, " << buffers << " buffers");
                Gs fast, slow;
                fast.SetDrawThreads(threads), slow.SetDrawThreads(threads);
                std::mt19937 rng(5151);
                FillMemories(fast, slow, rng);
                std::vector<uint32_t> texels(64 * 64);
                for (uint32_t& v : texels) v = rng();
                Upload(fast, kTex, 1, Psm::CT32, 0, 0, 64, 64, texels);
                Upload(slow, kTex, 1, Psm::CT32, 0, 0, 64, 64, texels);
                RepeatSteps both{fast, slow};
                both(kTexturedFrame256);
                int frame = 0;
                auto bp = [&] { return BlockOfPage(frame % buffers * 32); };
                // One frame: the background, opaque over the whole buffer,
                // then a small sprite into its first page.
                auto draw_frame = [&] {
                    const uint64_t copied = RepeatedDrawsCopied();
                    both({{reg::FRAME_1, Frame(bp() / kBlocksPerPage, kW / 64, Psm::CT32)},
                          {reg::PRIM, Prim(kPrimSprite, kPrimTme | kPrimFst)},
                          {reg::RGBAQ, Rgbaq(128, 128, 128, 128)},
                          {reg::UV, Uv(0, 0)},
                          {reg::XYZ2, Xyz(0, 0, 0)},
                          {reg::UV, Uv(64 * 16, 64 * 16)},
                          {reg::XYZ2, Xyz(kW * 16, kW * 16, 0)},
                          {reg::PRIM, Prim(kPrimSprite)},
                          {reg::RGBAQ, Rgbaq(200, 10, 10, 128)},
                          {reg::XYZ2, Xyz(8 * 16, 8 * 16, 0)},
                          {reg::XYZ2, Xyz(24 * 16, 24 * 16, 0)}});
                    ++frame;
                    return RepeatedDrawsCopied() != copied;
                };
                for (int i = 0; i < 4 * buffers; ++i) draw_frame();
                if (!draw_frame()) {
                    ADD_FAILURE() << "not copied before the write";
                    continue;
                }
                for (Gs* gs : {&fast, &slow}) {
                    std::mt19937 same(77);
                    w.write(*gs, bp(), same);
                }
                EXPECT_EQ(FirstDifference(fast, slow), "");
                EXPECT_EQ(draw_frame(), !w.changes);
                int frames = 0;
                while (!draw_frame() && frames < 4 * buffers) ++frames;
                EXPECT_LT(frames, 4 * buffers);
                EXPECT_EQ(fast.PixelsDrawn(), slow.PixelsDrawn());
            }
}

}  // namespace

}  // namespace gs_draw_test
