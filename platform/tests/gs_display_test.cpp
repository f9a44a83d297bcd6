// The GS read-out: which buffer lines each field shows, the two circuits'
// placement and blending, and the console's GS at V-blank.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ps2/testing/gs_random.h"
#include "ps2/testing/png.h"
#include "ps2/testing/temp_dir.h"
#include "ps2/gs.h"
#include "ps2/gs_testing.h"
#include "ps2/hw.h"
#include "ps2/session.h"
#include "ps2/testing.h"
#include "ps2/video.h"

namespace gs_display_test {
namespace {

using namespace ps2::gs;

uint64_t DispFb(uint32_t fbp, uint32_t fbw, Psm psm, uint32_t dbx = 0, uint32_t dby = 0) {
    return fbp | uint64_t(fbw) << 9 | uint64_t(psm) << 15 | uint64_t(dbx) << 32 | uint64_t(dby) << 43;
}
uint64_t Display(uint32_t dx, uint32_t dy, uint32_t magh, uint32_t magv, uint32_t dw, uint32_t dh) {
    return dx | dy << 12 | magh << 23 | magv << 27 | uint64_t(dw - 1) << 32 | uint64_t(dh - 1) << 44;
}
void FillRect(Gs& gs, uint32_t fbp, uint32_t fbw, uint32_t w, uint32_t h,
              uint32_t (*fn)(uint32_t x, uint32_t y, uint32_t tag), uint32_t tag) {
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            gs.Mem().WritePixel(Psm::CT32, BlockOfPage(fbp), fbw, x, y, fn(x, y, tag));
}
uint32_t RowTag(uint32_t x, uint32_t y, uint32_t tag) { return (y & 255) | (tag << 8) | (x & 255) << 16; }
using ps2::testing::ComparePicture;
using ps2::testing::PixelRgb;

TEST(GsDisplay, InterlacedDoubleBufferShowsEachFieldFromItsBuffer) {
    // 640x448, interlaced, FFMD 0 (each field reads every other line), two
    // buffers of 140 pages; buffer A at page 0, B at page 140.
    Gs gs;
    FillRect(gs, 0, 10, 640, 448, &RowTag, 0xA);
    FillRect(gs, 140, 10, 640, 448, &RowTag, 0xB);
    gs.WritePriv(priv::PMODE, 0x02 | 0xFF00);  // circuit 2 only
    gs.WritePriv(priv::SMODE2, 1);
    gs.WritePriv(priv::DISPLAY2, Display(636, 50, 3, 0, 2560, 448));
    gs.WritePriv(priv::DISPFB2, DispFb(0, 10, Psm::CT32));
    gs.VblankStart(0);  // even field, buffer A
    gs.WritePriv(priv::DISPFB2, DispFb(140, 10, Psm::CT32));
    gs.VblankStart(1);  // odd field, buffer B
    const Picture& p = gs.LastPicture();
    ASSERT_EQ(p.width, 640u);
    ASSERT_EQ(p.height, 448u);
    for (uint32_t y : {0u, 1u, 2u, 201u, 446u, 447u})
        for (uint32_t x : {0u, 333u, 639u})
            EXPECT_EQ(PixelRgb(p, x, y), RowTag(x, y, y & 1 ? 0xB : 0xA)) << x << "," << y;
    // Next even field, still buffer B: now every line is B's.
    gs.VblankStart(0);
    EXPECT_EQ(PixelRgb(gs.LastPicture(), 7, 100), RowTag(7, 100, 0xB));
    EXPECT_EQ(PixelRgb(gs.LastPicture(), 7, 101), RowTag(7, 101, 0xB));
}

TEST(GsDisplay, FrameModeReadsEveryLineOfAHalfHeightBuffer) {
    Gs gs;
    FillRect(gs, 0, 10, 640, 224, &RowTag, 0xC);
    gs.WritePriv(priv::PMODE, 0x02);
    gs.WritePriv(priv::SMODE2, 3);  // INT, FFMD 1
    gs.WritePriv(priv::DISPLAY2, Display(636, 50, 3, 0, 2560, 448));
    gs.WritePriv(priv::DISPFB2, DispFb(0, 10, Psm::CT32));
    gs.VblankStart(0);
    gs.VblankStart(1);
    for (uint32_t y : {0u, 1u, 90u, 91u, 447u})
        EXPECT_EQ(PixelRgb(gs.LastPicture(), 5, y), RowTag(5, y / 2, 0xC)) << y;
}

// What a television shows at a V-blank (the session's PNG frames): each
// line from the buffer shown now, never the other field's older line; the
// read-out and its hash stay woven from both fields.
TEST(GsDisplay, ScreenPictureIsTheShownBufferWhole) {
    const struct {
        const char* name;
        uint64_t smode2;
        uint32_t lines;  // of each buffer
        uint32_t (*line_of)(uint32_t y);
    } cases[] = {
        {"full-height buffer (FFMD 0): the whole frame", 1, 448, [](uint32_t y) { return y; }},
        {"field buffer (FFMD 1): each line twice", 3, 224, [](uint32_t y) { return y / 2; }},
        {"not interlaced", 0, 448, [](uint32_t y) { return y; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gs gs;
        FillRect(gs, 0, 10, 640, c.lines, &RowTag, 0xA);
        FillRect(gs, 140, 10, 640, c.lines, &RowTag, 0xB);
        gs.WritePriv(priv::PMODE, 0x02);
        gs.WritePriv(priv::SMODE2, c.smode2);
        gs.WritePriv(priv::DISPLAY2, Display(636, 50, 3, 0, 2560, 448));
        gs.WritePriv(priv::DISPFB2, DispFb(0, 10, Psm::CT32));
        gs.VblankStart(0);
        gs.WritePriv(priv::DISPFB2, DispFb(140, 10, Psm::CT32));
        gs.VblankStart(1);
        const uint64_t hash = gs.PictureHash();
        const Picture& screen = gs.ScreenPicture();
        ASSERT_EQ(screen.width, 640u);
        ASSERT_EQ(screen.height, 448u);
        for (uint32_t y : {0u, 1u, 2u, 201u, 446u, 447u})
            for (uint32_t x : {0u, 333u, 639u})
                EXPECT_EQ(PixelRgb(screen, x, y), RowTag(x, c.line_of(y), 0xB)) << x << "," << y;
        // The read-out keeps the even field's lines of buffer A when interlaced.
        EXPECT_EQ(PixelRgb(gs.LastPicture(), 5, 100), RowTag(5, c.line_of(100), c.smode2 ? 0xA : 0xB));
        EXPECT_EQ(gs.PictureHash(), hash);
        EXPECT_EQ(gs.LastPicture().Hash(), hash);
    }
}

TEST(GsDisplay, CircuitBlending) {
    Gs gs;
    // Circuit 1 at page 0: (200, 100, 0) with alpha 0x40; circuit 2 at page 2: (0, 100, 200).
    FillRect(
        gs, 0, 1, 64, 32, [](uint32_t, uint32_t, uint32_t) { return 0x400064C8u; }, 0);
    FillRect(
        gs, 2, 1, 64, 32, [](uint32_t, uint32_t, uint32_t) { return 0x80C86400u; }, 0);
    gs.WritePriv(priv::DISPFB1, DispFb(0, 1, Psm::CT32));
    gs.WritePriv(priv::DISPFB2, DispFb(2, 1, Psm::CT32));
    // Circuit 1 starts 8 pixels right of circuit 2 (MAGH 3: 4 clocks a pixel).
    gs.WritePriv(priv::DISPLAY1, Display(132, 30, 3, 0, 224, 16));
    gs.WritePriv(priv::DISPLAY2, Display(100, 30, 3, 0, 256, 16));
    gs.WritePriv(priv::BGCOLOR, 0x102030);
    auto mix = [](uint32_t c1, uint32_t c2, uint32_t a) {
        uint32_t r = 0;
        for (int sh = 0; sh < 24; sh += 8)
            r |= ((((c1 >> sh) & 255) * a + ((c2 >> sh) & 255) * (255 - a)) / 255) << sh;
        return r;
    };
    struct Case {
        const char* name;
        uint64_t pmode;
        uint32_t left, inside;  // picture pixel 2 (circuit 2 only) and 20 (both)
    } cases[] = {
        {"ALP 0x40 over circuit 2", 0x3 | 0x20 | 0x40 << 8, 0xC86400, mix(0x0064C8, 0xC86400, 0x40)},
        {"pixel alpha 0x40 (doubled) over circuit 2", 0x3, 0xC86400, mix(0x0064C8, 0xC86400, 0x80)},
        {"ALP 0xFF: circuit 1 alone", 0x3 | 0x20 | 0xFF << 8, 0xC86400, 0x0064C8},
        {"SLBG: over the background colour", 0x3 | 0x20 | 0x80 | 0x40 << 8, 0x102030,
         mix(0x0064C8, 0x102030, 0x40)},
        {"circuit 2 alone", 0x2, 0xC86400, 0xC86400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gs.WritePriv(priv::PMODE, c.pmode);
        const Picture& p = gs.ReadOut(0);
        ASSERT_EQ(p.width, 64u);
        ASSERT_EQ(p.height, 16u);
        EXPECT_EQ(PixelRgb(p, 2, 3), c.left);
        EXPECT_EQ(PixelRgb(p, 20, 3), c.inside);
    }
}

// Two circuits over the same columns (the read-out's fast paths: eight
// pixels a step straight from 32- and 24-bit buffers when the width is a
// whole number of blocks, four at a time from the rows with a tail
// otherwise): every pixel is the exact blend, by each pixel's own alpha
// (0 to 0xFF, doubled and capped; 24-bit pixels count as 0x80) or by ALP.
TEST(GsDisplay, AlignedCircuitsBlendEveryPixelExactly) {
    auto upper = [](uint32_t x, uint32_t y, uint32_t) { return (x * 2654435761u + y * 40503u) ^ (x << 24); };
    auto lower = [](uint32_t x, uint32_t y, uint32_t) { return x * 97u + y * 2246822519u; };
    struct Case {
        const char* name;
        uint32_t width, dbx;
        Psm upper, lower;
    } cases[] = {
        {"70 wide", 70, 0, Psm::CT32, Psm::CT32},
        {"64 wide", 64, 0, Psm::CT32, Psm::CT32},
        {"64 wide, the upper 24-bit", 64, 0, Psm::CT24, Psm::CT32},
        {"64 wide, the lower 24-bit", 64, 0, Psm::CT32, Psm::CT24},
        {"64 wide from column 8", 64, 8, Psm::CT32, Psm::CT32},
        {"64 wide from column 5", 64, 5, Psm::CT32, Psm::CT32},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Gs gs;
        FillRect(gs, 0, 2, 80, 8, upper, 0);
        FillRect(gs, 2, 2, 80, 8, lower, 0);
        gs.WritePriv(priv::DISPFB1, DispFb(0, 2, k.upper, k.dbx));
        gs.WritePriv(priv::DISPFB2, DispFb(2, 2, k.lower, k.dbx));
        gs.WritePriv(priv::DISPLAY1, Display(100, 30, 3, 0, k.width * 4, 8));
        gs.WritePriv(priv::DISPLAY2, Display(100, 30, 3, 0, k.width * 4, 8));
        for (const uint32_t alp : {0u, 1u, 0x80u, 0xFEu, 0xFFu, ~0u}) {
            SCOPED_TRACE(alp == ~0u ? "each pixel's alpha" : "ALP " + std::to_string(alp));
            gs.WritePriv(priv::PMODE, alp == ~0u ? 0x3 : 0x3 | 0x20 | alp << 8);
            const Picture& p = gs.ReadOut(0);
            ASSERT_EQ(p.width, k.width);
            ASSERT_EQ(p.height, 8u);
            EXPECT_EQ(ComparePicture(
                          p,
                          [&](uint32_t x, uint32_t y) {
                              uint32_t c1 = upper(x + k.dbx, y, 0), c2 = lower(x + k.dbx, y, 0);
                              if (k.upper == Psm::CT24) c1 = (c1 & 0xFFFFFF) | 0x80000000u;
                              const uint32_t a = alp == ~0u ? std::min(255u, (c1 >> 24) * 2) : alp;
                              uint32_t want = 0;
                              for (int sh = 0; sh < 24; sh += 8)
                                  want |= ((((c1 >> sh) & 255) * a + ((c2 >> sh) & 255) * (255 - a)) / 255)
                                          << sh;
                              return want;
                          }),
                      "");
        }
    }
}

// Circuit 1 over circuit 2 by every weight, ALP 0 to 255, over every pair
// of colour bytes: (c1 * a + c2 * (255 - a)) / 255 rounded down, exactly;
// then by each upper pixel's own alpha, 0 to 255 (doubled, capped at 255).
// The upper pixel (x, y) is x in each channel, the lower one y + 86 k in
// channel k: the three channels share the lower bytes out between them.
TEST(GsDisplay, BlendIsExactForEveryWeightAndColourPair) {
    constexpr uint32_t kW = 256, kH = 86;
    auto upper = [](uint32_t x, uint32_t y, uint32_t) { return ((x + y) & 255) << 24 | x * 0x010101u; };
    auto lower = [](uint32_t, uint32_t y, uint32_t) { return ((y + 172) & 255) << 16 | (y + 86) << 8 | y; };
    Gs gs;
    FillRect(gs, 0, 4, kW, kH, upper, 0);
    FillRect(gs, 32, 4, kW, kH, lower, 0);
    gs.WritePriv(priv::DISPFB1, DispFb(0, 4, Psm::CT32));
    gs.WritePriv(priv::DISPFB2, DispFb(32, 4, Psm::CT32));
    gs.WritePriv(priv::DISPLAY1, Display(100, 30, 3, 0, kW * 4, kH));
    gs.WritePriv(priv::DISPLAY2, Display(100, 30, 3, 0, kW * 4, kH));
    const uint64_t both = pmode::EN1.Put(1) | pmode::EN2.Put(1);
    for (uint32_t alp = 0; alp <= 256; ++alp) {
        const bool own = alp == 256;
        gs.WritePriv(priv::PMODE, own ? both : both | pmode::MMOD.Put(1) | pmode::ALP.Put(alp));
        const Picture& p = gs.ReadOut(0);
        ASSERT_EQ(p.width, kW);
        ASSERT_EQ(p.height, kH);
        const uint8_t* got = p.rgb.data();
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x)
                for (uint32_t k = 0; k < 3; ++k, ++got) {
                    const uint32_t a = own ? std::min(255u, ((x + y) & 255) * 2) : alp,
                                   l = (y + 86 * k) & 255;
                    const uint32_t want = (x * a + l * (255 - a)) / 255;
                    if (*got != want)
                        FAIL() << (own ? "own alpha" : "ALP " + std::to_string(alp)) << ", pixel " << x << ","
                               << y << " channel " << k << ": " << x << " over " << l << " by " << a
                               << " gives " << int(*got) << ", not " << want;
                }
    }
}

// The read-out's fast paths (whole block rows, two lines at a time from
// both buffers, vector blends) against the plain one-pixel-at-a-time read,
// bit for bit, over random buffers: every frame format, each PMODE blend,
// rectangles that overlap in part, left edges and first lines inside a
// block or a column pair, widths that end inside a block, magnifications,
// buffers that wrap past the end of memory or past line 2047, and the
// fields of the interlaced modes (read out, and as the screen shows them).
TEST(GsDisplay, FastReadOutIsThePlainOneBitForBit) {
    const uint64_t both = pmode::EN1.Put(1) | pmode::EN2.Put(1);
    const uint64_t alp = both | pmode::MMOD.Put(1) | pmode::ALP.Put(0x5B);
    const uint64_t interlaced = smode2::INT.Put(1), fields = interlaced | smode2::FFMD.Put(1);
    auto fb = [](uint32_t fbp, Psm psm, uint32_t dbx = 0, uint32_t dby = 0) {
        return DispFb(fbp, 4, psm, dbx, dby);
    };
    // w pixels of magh + 1 clocks from clock dx, h lines from line dy.
    auto area = [](uint32_t dx, uint32_t dy, uint32_t w, uint32_t h, uint32_t magh = 3, uint32_t magv = 0) {
        return Display(dx, dy, magh, magv, w * (magh + 1), h);
    };
    const uint64_t whole = area(100, 30, 200, 70);
    struct Case {
        const char* name;
        uint64_t pmode, smode2, dispfb1, dispfb2, display1, display2;
    } cases[] = {
        {"32 over 32, own alpha", both, 0, fb(0, Psm::CT32), fb(40, Psm::CT32), whole, whole},
        {"32 over 32, ALP", alp, 0, fb(0, Psm::CT32), fb(40, Psm::CT32), whole, whole},
        {"24 over 32", both, 0, fb(0, Psm::CT24), fb(40, Psm::CT32), whole, whole},
        {"32 over 24", both, 0, fb(0, Psm::CT32), fb(40, Psm::CT24), whole, whole},
        {"24 over 24, ALP", alp, 0, fb(0, Psm::CT24), fb(40, Psm::CT24), whole, whole},
        {"16 over 32", both, 0, fb(0, Psm::CT16), fb(40, Psm::CT32), whole, whole},
        {"32 over 16S, ALP", alp, 0, fb(0, Psm::CT32), fb(40, Psm::CT16S), whole, whole},
        {"both first lines odd", both, 0, fb(0, Psm::CT32, 0, 3), fb(40, Psm::CT32, 0, 1), whole, whole},
        {"the upper's first line odd", both, 0, fb(0, Psm::CT32, 0, 1), fb(40, Psm::CT32), whole, whole},
        {"the lower's first line odd", alp, 0, fb(0, Psm::CT32, 0, 6), fb(40, Psm::CT32, 0, 9), whole, whole},
        {"left edges on other blocks", both, 0, fb(0, Psm::CT32, 8), fb(40, Psm::CT32, 48), whole, whole},
        {"a left edge inside a block", both, 0, fb(0, Psm::CT32, 5), fb(40, Psm::CT32), whole, whole},
        {"a width ending inside a block", both, 0, fb(0, Psm::CT32), fb(40, Psm::CT32),
         area(100, 30, 203, 70), area(100, 30, 203, 70)},
        {"circuit 1 inside circuit 2", both, 0, fb(0, Psm::CT32), fb(40, Psm::CT32), area(140, 41, 120, 30),
         whole},
        {"circuit 1 lower and right of circuit 2", alp, 0, fb(0, Psm::CT32), fb(40, Psm::CT32),
         area(132, 33, 200, 70), whole},
        {"heights ending inside a column pair", both, 0, fb(0, Psm::CT32), fb(40, Psm::CT32),
         area(100, 30, 200, 71), area(100, 30, 200, 45)},
        {"circuit 1 twice as wide (MAGH)", both, 0, fb(0, Psm::CT32), fb(40, Psm::CT32),
         area(100, 30, 100, 70, 7), whole},
        {"both twice as tall (MAGV)", both, 0, fb(0, Psm::CT32), fb(40, Psm::CT32),
         area(100, 30, 200, 70, 3, 1), area(100, 30, 200, 70, 3, 1)},
        {"BGCOLOR under circuit 1 (SLBG)", both | pmode::SLBG.Put(1), 0, fb(0, Psm::CT32), fb(40, Psm::CT32),
         area(120, 30, 160, 70), whole},
        {"circuit 1 alone", pmode::EN1.Put(1), 0, fb(0, Psm::CT24, 3, 1), fb(40, Psm::CT32), whole, whole},
        {"circuit 2 alone", pmode::EN2.Put(1), 0, fb(0, Psm::CT32), fb(40, Psm::CT32, 0, 5), whole, whole},
        {"circuit 2 alone, 24-bit, from an odd line and a page's second block", pmode::EN2.Put(1), 0,
         fb(0, Psm::CT32), fb(40, Psm::CT24, 8, 3), whole, whole},
        {"circuit 2 alone, past the end of memory and line 2047", pmode::EN2.Put(1), 0, fb(0, Psm::CT32),
         fb(508, Psm::CT32, 56, 2030), whole, whole},
        {"circuit 2 alone, a width ending inside a block", pmode::EN2.Put(1), 0, fb(0, Psm::CT32),
         fb(40, Psm::CT32), area(100, 30, 203, 70), area(100, 30, 203, 70)},
        {"circuit 2 alone, whole frames", pmode::EN2.Put(1), interlaced, fb(0, Psm::CT32),
         fb(40, Psm::CT32, 0, 2), area(100, 30, 200, 140), area(100, 30, 200, 140)},
        {"circuit 2 alone, fields, from an odd line", pmode::EN2.Put(1), fields, fb(0, Psm::CT32),
         fb(40, Psm::CT24, 0, 1), area(100, 30, 200, 140), area(100, 30, 200, 141)},
        {"past the end of memory", both, 0, fb(500, Psm::CT32), fb(508, Psm::CT24), whole, whole},
        {"past line 2047", both, 0, fb(0, Psm::CT32, 0, 2040), fb(40, Psm::CT32, 0, 2030), whole, whole},
        {"interlaced, whole frames (FFMD 0)", both, interlaced, fb(0, Psm::CT32), fb(40, Psm::CT32),
         area(100, 30, 200, 140), area(100, 30, 200, 140)},
        {"interlaced, fields (FFMD 1)", both, fields, fb(0, Psm::CT32), fb(40, Psm::CT32),
         area(100, 30, 200, 140), area(100, 30, 200, 140)},
        {"interlaced, fields, first lines odd", alp, fields, fb(0, Psm::CT32, 0, 1), fb(40, Psm::CT24, 0, 3),
         area(100, 30, 200, 140), area(100, 30, 200, 141)},
        {"one buffer over itself a line down", alp, 0, fb(0, Psm::CT32), fb(0, Psm::CT32, 0, 1), whole,
         area(100, 30, 200, 69)},
        {"one buffer over itself a line down, whole frames", alp, interlaced, fb(0, Psm::CT32),
         fb(0, Psm::CT32, 0, 1), area(100, 30, 200, 140), area(100, 30, 200, 139)},
        {"one buffer over itself a line down, whole frames, own alpha, 24 over 32", both, interlaced,
         fb(0, Psm::CT24), fb(0, Psm::CT32, 0, 1), area(100, 30, 200, 140), area(100, 30, 200, 139)},
        {"one buffer over itself a line down, whole frames, 24-bit, from an odd line", alp, interlaced,
         fb(0, Psm::CT24, 0, 1), fb(0, Psm::CT24, 0, 2), area(100, 30, 200, 140), area(100, 30, 200, 139)},
        {"one buffer over itself a line down and a block right, whole frames", alp, interlaced,
         fb(0, Psm::CT32), fb(0, Psm::CT32, 8, 1), area(100, 30, 200, 140), area(100, 30, 200, 139)},
        {"one buffer over itself a line down, whole frames, past the end of memory", alp, interlaced,
         fb(508, Psm::CT32, 56), fb(508, Psm::CT32, 56, 1), area(100, 30, 200, 140), area(100, 30, 200, 139)},
        {"whole frames, the upper's first line odd, 24 over 32", both, interlaced, fb(0, Psm::CT24, 0, 5),
         fb(40, Psm::CT32, 8, 2), area(100, 30, 200, 140), area(100, 30, 200, 140)},
        {"one buffer over itself a line down, fields", alp, fields, fb(0, Psm::CT32), fb(0, Psm::CT32, 0, 1),
         area(100, 30, 200, 140), area(100, 30, 200, 139)},
        {"the upper's first line odd, the lower's even, fields", both, fields, fb(0, Psm::CT24, 0, 7),
         fb(40, Psm::CT32, 0, 2), area(100, 30, 200, 140), area(100, 30, 200, 140)},
        {"odd lines reaching line 2047", both, 0, fb(0, Psm::CT32, 0, 1985), fb(40, Psm::CT32, 0, 1979),
         area(100, 30, 200, 63), area(100, 30, 200, 69)},
        {"odd first lines on pages of other columns", both, 0, fb(0, Psm::CT32, 56, 31),
         fb(40, Psm::CT32, 8, 63), whole, whole},
    };
    // The same random words in every GS, for every case. The read-out is
    // also dealt out to drawing threads, as many as make the shares' ends
    // fall on every kind of line: the second of two blended at once, the
    // other field's, the last.
    Gs fast, plain;
    std::mt19937 rng(95);
    ps2::testing::FillMemories(fast, plain, rng);
    const int kThreads[] = {2, 3, 7};
    Gs threaded[std::size(kThreads)];
    for (size_t i = 0; i < std::size(kThreads); ++i) {
        threaded[i].SetDrawThreads(kThreads[i]);
        std::copy_n(plain.Mem().Words(), kMemWords, threaded[i].Mem().Words());
    }
    std::vector<Gs*> all = {&fast, &plain};
    for (Gs& gs : threaded) all.push_back(&gs);
    ps2::gs::testing::SkipUnchangedReadOuts(false);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        for (Gs* gs : all) {
            gs->WritePriv(priv::PMODE, k.pmode);
            gs->WritePriv(priv::SMODE2, k.smode2);
            gs->WritePriv(priv::DISPFB1, k.dispfb1);
            gs->WritePriv(priv::DISPFB2, k.dispfb2);
            gs->WritePriv(priv::DISPLAY1, k.display1);
            gs->WritePriv(priv::DISPLAY2, k.display2);
            gs->WritePriv(priv::BGCOLOR, bgcolor::R.Put(0x19) | bgcolor::G.Put(0x7A) | bgcolor::B.Put(0x3C));
        }
        for (const int field : {0, 1, 0}) {
            for (const bool screen : {false, true}) {
                SCOPED_TRACE((screen ? "the screen at field " : "the read-out of field ") +
                             std::to_string(field));
                ps2::gs::testing::UseFastReadOut(false);
                const Picture& want = screen ? plain.ScreenPicture() : plain.ReadOut(field);
                ps2::gs::testing::UseFastReadOut(true);
                const Picture& got = screen ? fast.ScreenPicture() : fast.ReadOut(field);
                ASSERT_EQ(got.width, want.width);
                ASSERT_EQ(got.height, want.height);
                if (got.rgb != want.rgb)
                    ADD_FAILURE() << ComparePicture(
                        got, [&](uint32_t x, uint32_t y) { return PixelRgb(want, x, y); });
                for (Gs& gs : threaded) {
                    SCOPED_TRACE(std::to_string(gs.DrawThreadCount()) + " drawing threads");
                    const Picture& shared = screen ? gs.ScreenPicture() : gs.ReadOut(field);
                    ASSERT_EQ(shared.width, want.width);
                    ASSERT_EQ(shared.height, want.height);
                    if (shared.rgb != want.rgb)
                        ADD_FAILURE() << ComparePicture(
                            shared, [&](uint32_t x, uint32_t y) { return PixelRgb(want, x, y); });
                }
            }
        }
    }
    ps2::gs::testing::UseFastReadOut(true);
    ps2::gs::testing::SkipUnchangedReadOuts(true);
}

// The two circuits blended over the same columns, read out again after one
// pixel of either buffer changes: the picture takes the change and its hash
// with it, as the plain read-out gives them. The pixels are those at the
// ends of the read-out's steps: a line's first and last eight, the second
// line of a column pair, the last line, a page's last and first columns,
// with left edges on a page and off one; with circuit 2 a line lower,
// each of its lines read from two column pairs; and circuit 2 shown alone,
// its lines straight from its buffer.
TEST(GsDisplay, BlendedReadOutNotesEveryPixelThatChanges) {
    // A fixed blend, so that both layers show in every pixel.
    const uint64_t both = pmode::EN1.Put(1) | pmode::EN2.Put(1) | pmode::MMOD.Put(1) | pmode::ALP.Put(0x80);
    const uint64_t area = Display(100, 30, 3, 0, 200 * 4, 70);
    struct Case {
        const char* name;
        int circuit;                // 0: circuit 1, 1: circuit 2
        uint32_t dbx1, dbx2, x, y;  // x, y: of the picture (of circuit 2's buffer where it starts lower)
        uint32_t dby2 = 0;          // circuit 2's first line
        bool alone = false;         // circuit 2 shown alone
    } cases[] = {
        {"the first pixel of the first line", 0, 0, 0, 0, 0},
        {"the last pixel of a line, upper", 0, 0, 0, 199, 4},
        {"the last pixel of a line, lower", 1, 0, 0, 199, 5},
        {"the second line of a column pair", 1, 0, 0, 100, 13},
        {"the last pixel of the last line", 1, 0, 0, 199, 69},
        {"a page's last column", 0, 8, 48, 55, 20},
        {"a page's first column", 1, 8, 48, 16, 21},
        {"the last pixel, left edges off pages", 0, 8, 48, 199, 69},
        {"circuit 2 a line down, a row of the pair below", 1, 0, 0, 100, 14, 1},
        {"circuit 2 a line down, a row of the pair above", 1, 0, 0, 7, 13, 1},
        {"circuit 2 a line down, its last row", 1, 0, 0, 199, 70, 1},
        {"circuit 2 a line down, the upper's last pixel", 0, 0, 0, 199, 69, 1},
        {"circuit 2 alone, the first pixel", 1, 0, 0, 0, 0, 0, true},
        {"circuit 2 alone, the last pixel of a line", 1, 0, 0, 199, 4, 0, true},
        {"circuit 2 alone, a page's first column", 1, 8, 48, 16, 21, 0, true},
        {"circuit 2 alone from an odd line, its last row", 1, 0, 0, 199, 70, 1, true},
    };
    ps2::gs::testing::SkipUnchangedReadOuts(false);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // `threaded` deals the lines out to three drawing threads: the
        // change must come out of whichever share read it.
        Gs fast, plain, threaded;
        threaded.SetDrawThreads(3);
        std::mt19937 rng(7);
        ps2::testing::FillMemories(fast, plain, rng);
        std::copy_n(plain.Mem().Words(), kMemWords, threaded.Mem().Words());
        const uint32_t fbp[2] = {0, 40}, dbx[2] = {k.dbx1, k.dbx2};
        for (Gs* gs : {&fast, &plain, &threaded}) {
            gs->WritePriv(priv::PMODE, k.alone ? pmode::EN2.Put(1) : both);
            gs->WritePriv(priv::SMODE2, 0);
            gs->WritePriv(priv::DISPFB1, DispFb(fbp[0], 4, Psm::CT32, dbx[0]));
            gs->WritePriv(priv::DISPFB2, DispFb(fbp[1], 4, Psm::CT32, dbx[1], k.dby2));
            gs->WritePriv(priv::DISPLAY1, area);
            gs->WritePriv(priv::DISPLAY2, area);
        }
        const uint64_t before = fast.PictureHash(), first = (fast.ReadOut(0), fast.PictureHash());
        EXPECT_NE(first, before);
        threaded.ReadOut(0);
        EXPECT_EQ(threaded.PictureHash(), first);
        for (Gs* gs : {&fast, &plain, &threaded}) {
            LocalMemory& m = gs->Mem();
            const uint32_t bp = BlockOfPage(fbp[k.circuit]), x = dbx[k.circuit] + k.x;
            m.WritePixel(Psm::CT32, bp, 4, x, k.y, m.ReadPixel(Psm::CT32, bp, 4, x, k.y) ^ 0x00804020u);
        }
        const Picture& got = fast.ReadOut(0);
        ps2::gs::testing::UseFastReadOut(false);
        const Picture& want = plain.ReadOut(0);
        ps2::gs::testing::UseFastReadOut(true);
        ASSERT_EQ(got.rgb, want.rgb);
        EXPECT_NE(fast.PictureHash(), first);
        EXPECT_EQ(fast.PictureHash(), plain.PictureHash());
        EXPECT_EQ(threaded.ReadOut(0).rgb, want.rgb);
        EXPECT_EQ(threaded.PictureHash(), plain.PictureHash());
    }
    ps2::gs::testing::SkipUnchangedReadOuts(true);
}

// One circuit's picture, pixel for pixel what its buffer holds, over the
// formats it shows and the offsets that take the read-out off its block
// runs: the left edge inside a block, a first line inside a block, a width
// that ends inside one, a buffer wrapping past the end of memory.
TEST(GsDisplay, ACircuitShowsItsBufferPixelForPixel) {
    struct Case {
        const char* name;
        Psm psm;
        uint32_t fbp, dbx, dby, w;
    } cases[] = {
        {"32-bit", Psm::CT32, 4, 0, 0, 200},
        {"32-bit, left edge in a block", Psm::CT32, 4, 3, 0, 200},
        {"32-bit, from line 5", Psm::CT32, 4, 16, 5, 197},
        {"24-bit", Psm::CT24, 4, 0, 0, 200},
        {"24-bit, left edge in a block", Psm::CT24, 4, 13, 2, 190},
        {"16-bit", Psm::CT16, 4, 0, 0, 200},
        {"32-bit past the end of memory", Psm::CT32, 510, 64, 0, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gs gs;
        uint32_t* w = gs.Mem().Words();
        for (uint32_t i = 0; i < kMemWords; ++i) w[i] = i * 2654435761u ^ (i >> 7);
        gs.WritePriv(priv::PMODE, 0x02);
        gs.WritePriv(priv::DISPFB2, DispFb(c.fbp, 4, c.psm, c.dbx, c.dby));
        gs.WritePriv(priv::DISPLAY2, Display(100, 30, 3, 0, c.w * 4, 24));
        const Picture& p = gs.ReadOut(0);
        ASSERT_EQ(p.width, c.w);
        ASSERT_EQ(p.height, 24u);
        EXPECT_EQ(ComparePicture(p,
                                 [&](uint32_t x, uint32_t y) {
                                     const uint32_t v = gs.Mem().ReadPixel(c.psm, BlockOfPage(c.fbp), 4,
                                                                           c.dbx + x, c.dby + y);
                                     return c.psm == Psm::CT16 ? (v & 0x1F) << 3 | ((v >> 5) & 0x1F) << 11 |
                                                                     ((v >> 10) & 0x1F) << 19
                                                               : v & 0xFFFFFF;
                                 }),
                  "");
    }
}

TEST(GsDisplay, ConsoleGsTakesPrivilegedRegistersAndAlternatesTheField) {
    int fields[4] = {};
    uint64_t hashes[2] = {};
    ASSERT_EQ(ps2::testing::RunOnEE([&] {
                  Gs* gs = ConsoleGs();
                  ASSERT_NE(gs, nullptr);
                  ASSERT_EQ(ps2::gif::CurrentGsPort(), gs);
                  WriteHwReg64(priv::PMODE, 0x02);
                  WriteHwReg64(priv::DISPLAY2, Display(0, 0, 0, 0, 64, 32));
                  WriteHwReg64(priv::DISPFB2, DispFb(0, 1, Psm::CT32));
                  for (int i = 0; i < 4; ++i) {
                      const uint64_t n = ps2::VblankCount();
                      while (ps2::VblankCount() == n) ReadHwReg64(priv::CSR);
                      fields[i] = (ReadHwReg64(priv::CSR) & kCsrField) ? 1 : 0;
                      if (i == 1) {
                          hashes[0] = gs->LastPicture().Hash();
                          gs->Mem().WritePixel(Psm::CT32, 0, 1, 3, 3, 0xFFFFFF);
                      }
                      if (i == 2) hashes[1] = gs->LastPicture().Hash();
                  }
                  EXPECT_EQ(ReadHwReg(priv::CSR) & 0xFF000000u, 0x55000000u);
                  // SMODE1's CMOD picks the field rate.
                  WriteHwReg64(priv::SMODE1, 3u << 13);
                  EXPECT_TRUE(ps2::PalTiming());
                  WriteHwReg64(priv::SMODE1, 2u << 13);
                  EXPECT_FALSE(ps2::PalTiming());
                  // SIGNAL: the INTC's GS cause only once IMR lets it through.
                  WriteHwReg(INTC_STAT, 1);
                  gs->WriteReg(reg::SIGNAL, 1);
                  EXPECT_EQ(ReadHwReg(INTC_STAT) & 1, 0u);
                  WriteHwReg64(priv::CSR, kCsrSignal);
                  WriteHwReg64(priv::IMR, 0x7F00 & ~kImrSignal);
                  gs->WriteReg(reg::SIGNAL, 2);
                  EXPECT_EQ(ReadHwReg(INTC_STAT) & 1, 1u);
                  EXPECT_EQ(ReadHwReg64(priv::SIGLBLID) & 0xFFFFFFFF, 0u);  // IDMSK 0: kept
              }),
              0);
    EXPECT_NE(fields[0], fields[1]);
    EXPECT_EQ(fields[0], fields[2]);
    EXPECT_EQ(fields[1], fields[3]);
    EXPECT_NE(hashes[0], hashes[1]);
}

TEST(GsDisplay, PngOfAPicture) {
    Picture p;
    p.width = 3, p.height = 2;
    p.rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    ps2::testing::TempDir dir;
    const std::string png = (dir.path() / "picture.png").string();
    ASSERT_TRUE(WritePng(png, p));
    FILE* f = fopen(png.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char sig[8] = {};
    ASSERT_EQ(fread(sig, 1, 8, f), 8u);
    fclose(f);
    EXPECT_EQ(sig[1], 'P');
    EXPECT_EQ(sig[2], 'N');
    // A picture without pixels is refused, not written.
    EXPECT_FALSE(WritePng((dir.path() / "empty.png").string(), Picture{}));
    Picture short_pic;
    short_pic.width = 100, short_pic.height = 100;
    short_pic.rgb.resize(10);
    EXPECT_FALSE(WritePng((dir.path() / "short.png").string(), short_pic));
}

// The picture hash is what sessions log for every frame, and what their
// checks pin: its value for a picture never changes. Sizes whose bytes end
// before, on and past a 32-byte step, and a whole interlaced frame.
TEST(GsDisplay, PictureHashKeepsItsValues) {
    const struct {
        uint32_t width, height;
        uint64_t hash;
    } cases[] = {
        {0, 0, 0x098e1236dafafa79ull},     {1, 1, 0x6cd1e747a250b853ull},  {10, 1, 0xf2f17a763b6adf7dull},
        {11, 1, 0xd7462e86270e45f4ull},    {32, 1, 0x5acbc30f60846c5aull}, {33, 7, 0xa63826d9e4e89258ull},
        {640, 448, 0x24192d44fed049f9ull},
    };
    for (const auto& c : cases) {
        Picture p;
        p.width = c.width, p.height = c.height;
        p.rgb.resize(size_t(c.width) * c.height * 3);
        for (size_t i = 0; i < p.rgb.size(); ++i) p.rgb[i] = uint8_t(i * 131 + (i >> 9));
        EXPECT_EQ(p.Hash(), c.hash) << c.width << "x" << c.height;
    }
}

TEST(GsDisplay, LargestDisplayRegistersStayBounded) {
    Gs gs;
    gs.WritePriv(priv::PMODE, 0x03);
    gs.WritePriv(priv::SMODE2, 3);
    gs.WritePriv(priv::DISPFB1, ~0ull);
    gs.WritePriv(priv::DISPFB2, ~0ull);
    gs.WritePriv(priv::DISPLAY1, ~0ull);
    gs.WritePriv(priv::DISPLAY2, 0);
    const Picture& p = gs.ReadOut(1);
    EXPECT_LE(p.width, 2048u);
    EXPECT_LE(p.height, 2048u);
    EXPECT_EQ(p.rgb.size(), size_t(p.width) * p.height * 3);
}

TEST(GsDisplay, ComparisonNamesBadPixelsAndWritesThePicture) {
    Gs gs;
    gs.Mem().WritePixel(Psm::CT32, 0, 1, 2, 1, 0x00102030);
    ps2::testing::TempDir dir;
    const std::string fail = (dir.path() / "compare_fail").string();
    const std::string why = ps2::gs::testing::CompareRegion(
        gs.Mem(), 0, 1, Psm::CT32, 0, 0, 4, 4, [](uint32_t, uint32_t) { return 0u; }, 0x0F, fail);
    EXPECT_NE(why.find("(2,1): got 00102030 want 00000000"), std::string::npos) << why;
    FILE* f = fopen((fail + ".png").c_str(), "rb");
    EXPECT_NE(f, nullptr);
    if (f) fclose(f);
    // Within the tolerance: nothing to say, no picture.
    EXPECT_EQ(ps2::gs::testing::CompareRegion(
                  gs.Mem(), 0, 1, Psm::CT32, 0, 0, 4, 4, [](uint32_t, uint32_t) { return 0u; }, 0x30,
                  (dir.path() / "compare_ok").string()),
              "");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "compare_ok.png"));
}

TEST(GsDisplay, FrameLists) {
    ps2::session::FrameRanges r;
    ASSERT_TRUE(ps2::session::ParseFrameList("1,60,100-110", &r));
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2], std::make_pair(uint64_t(100), uint64_t(110)));
    for (const char* bad : {"", ",", "1,", "a", "5-3", "1-", "-4", "1;2", "99999999999999999999999"})
        EXPECT_FALSE(ps2::session::ParseFrameList(bad, nullptr)) << bad;
}

// --- Read-outs skipped while the picture's inputs stay -------------------

// A 64x32 PSMCT32 buffer shown by circuit 2 from page 4, another buffer at
// page 10; both filled through transfers.
constexpr uint32_t kShownPage = 4, kOtherPage = 10;
using Writes = std::vector<std::pair<uint8_t, uint64_t>>;
void SendAd(Gs& gs, const Writes& w) {
    ps2::gs::testing::Packet p;
    p.Ad(w);
    ASSERT_TRUE(ps2::gs::testing::Feed(gs, p.data));
}
void FillPage(Gs& gs, uint32_t page, uint32_t tag) {
    std::vector<uint32_t> px(64 * 32);
    for (uint32_t i = 0; i < px.size(); ++i) px[i] = RowTag(i % 64, i / 64, tag);
    ps2::gs::testing::Upload(gs, BlockOfPage(page), 1, Psm::CT32, 0, 0, 64, 32, px);
}
void DrawSprite(Gs& gs, uint64_t frame, uint64_t zbuf, uint32_t colour) {
    using namespace ps2::gs::testing;
    SendAd(gs, {{reg::FRAME_1, frame},
                {reg::ZBUF_1, zbuf},
                {reg::SCISSOR_1, Scissor(0, 63, 0, 31)},
                {reg::TEST_1, TestReg(false, 1, 0, 0, false, false, true, 1)},
                {reg::XYOFFSET_1, 0},
                {reg::PRIM, Prim(6, 0)},
                {reg::RGBAQ, colour},
                {reg::XYZ2, Xyz(3 * 16, 2 * 16, 0x123456)},
                {reg::XYZ2, Xyz(9 * 16, 7 * 16, 0x123456)}});
}
void Copy(Gs& gs, uint32_t from_page, uint32_t to_page) {
    SendAd(gs, {{reg::BITBLTBUF, BitBltBufReg(BlockOfPage(from_page), 1, uint32_t(Psm::CT32),
                                              BlockOfPage(to_page), 1, uint32_t(Psm::CT32))},
                {reg::TRXPOS, TrxPosReg(0, 0, 8, 4)},
                {reg::TRXREG, TrxRegReg(16, 8)},
                {reg::TRXDIR, 2}});
}

TEST(GsDisplay, ReadOutFollowsEveryWayThePictureChangesAndSkipsTheRest) {
    struct Case {
        const char* name;
        void (*change)(Gs&);
        bool shown;  // the change reaches the picture
    };
    const Case cases[] = {
        {"sprite into the shown buffer",
         [](Gs& gs) { DrawSprite(gs, Frame(kShownPage, 1, 0), Zbuf(20, 0, 1), 0xFF00FF00); }, true},
        {"sprite into another buffer",
         [](Gs& gs) { DrawSprite(gs, Frame(kOtherPage, 1, 0), Zbuf(20, 0, 1), 0xFF00FF00); }, false},
        {"depth written over the shown buffer",
         [](Gs& gs) { DrawSprite(gs, Frame(kOtherPage, 1, 0), Zbuf(kShownPage, 0, 0), 0xFF00FF00); }, true},
        {"16-bit depth written over the shown buffer",
         [](Gs& gs) { DrawSprite(gs, Frame(kOtherPage, 1, 0), Zbuf(kShownPage, 2, 0), 0xFF00FF00); }, true},
        {"upload into the shown buffer",
         [](Gs& gs) {
             ps2::gs::testing::Upload(gs, BlockOfPage(kShownPage), 1, Psm::CT32, 5, 6, 2, 2, {1, 2, 3, 4});
         },
         true},
        {"upload into another page",
         [](Gs& gs) {
             ps2::gs::testing::Upload(gs, BlockOfPage(kOtherPage), 1, Psm::CT32, 5, 6, 2, 2, {1, 2, 3, 4});
         },
         false},
        {"4-bit upload from the last block before the shown page",
         [](Gs& gs) {
             ps2::gs::testing::Upload(gs, BlockOfPage(kShownPage) - 1, 1, Psm::T4, 0, 0, 64, 64,
                                      std::vector<uint32_t>(64 * 64, 0xA));
         },
         true},
        {"4-bit upload from the last block before another page",
         [](Gs& gs) {
             ps2::gs::testing::Upload(gs, BlockOfPage(kOtherPage) - 1, 1, Psm::T4, 0, 0, 64, 64,
                                      std::vector<uint32_t>(64 * 64, 0xA));
         },
         false},
        {"copy into the shown buffer", [](Gs& gs) { Copy(gs, kOtherPage, kShownPage); }, true},
        {"copy out of the shown buffer", [](Gs& gs) { Copy(gs, kShownPage, kOtherPage); }, false},
        {"the other buffer shown",
         [](Gs& gs) { gs.WritePriv(priv::DISPFB2, DispFb(kOtherPage, 1, Psm::CT32)); }, true},
        {"a smaller area shown",
         [](Gs& gs) { gs.WritePriv(priv::DISPLAY2, Display(636, 50, 3, 0, 128, 16)); }, true},
        {"written through Mem()",
         [](Gs& gs) { gs.Mem().WritePixel(Psm::CT32, BlockOfPage(kShownPage), 1, 1, 1, 0x00ABCDEF); }, true},
    };
    for (const bool inter : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (inter ? ", interlaced" : ""));
            Gs gs;
            // A reference kept from before the first read-out writes past
            // the page marks: it tells a skipped read-out from one done.
            LocalMemory& untracked = gs.Mem();
            FillPage(gs, kShownPage, 0xA);
            FillPage(gs, kOtherPage, 0xB);
            gs.WritePriv(priv::PMODE, 0x02 | 0xFF00);
            gs.WritePriv(priv::SMODE2, inter ? 1 : 0);
            gs.WritePriv(priv::DISPLAY2, Display(636, 50, 3, 0, 256, 32));
            gs.WritePriv(priv::DISPFB2, DispFb(kShownPage, 1, Psm::CT32));
            for (int field : {0, 1, 0, 1}) gs.ReadOut(field);
            const uint64_t before = gs.PictureHash();
            c.change(gs);
            untracked.WritePixel(Psm::CT32, BlockOfPage(kShownPage), 1, 0, 0, 0x00FFFFFF);
            untracked.WritePixel(Psm::CT32, BlockOfPage(kShownPage), 1, 0, 1, 0x00FFFFFF);
            gs.ReadOut(0);
            const uint64_t skipping = gs.PictureHash();
            if (!c.shown) {
                EXPECT_EQ(skipping, before) << "read out again";
            }
            // The same field read out in full.
            ps2::gs::testing::SkipUnchangedReadOuts(false);
            gs.ReadOut(0);
            ps2::gs::testing::SkipUnchangedReadOuts(true);
            const uint64_t full = gs.PictureHash();
            EXPECT_NE(full, before);
            if (c.shown) {
                EXPECT_EQ(skipping, full);
            }
        }
    }
}

TEST(GsDisplay, InterlacedReadOutSkipsAFieldOnlyWhenItsOwnLinesStay) {
    // The registers change back between the two fields: each field's lines
    // were last read with other registers, and are read again.
    Gs gs;
    LocalMemory& untracked = gs.Mem();
    FillPage(gs, kShownPage, 0xA);
    FillPage(gs, kOtherPage, 0xB);
    gs.WritePriv(priv::PMODE, 0x02 | 0xFF00);
    gs.WritePriv(priv::SMODE2, 1);
    gs.WritePriv(priv::DISPLAY2, Display(636, 50, 3, 0, 256, 32));
    gs.WritePriv(priv::DISPFB2, DispFb(kShownPage, 1, Psm::CT32));
    gs.ReadOut(0);
    gs.WritePriv(priv::DISPFB2, DispFb(kOtherPage, 1, Psm::CT32));
    gs.ReadOut(1);
    gs.WritePriv(priv::DISPFB2, DispFb(kShownPage, 1, Psm::CT32));
    gs.ReadOut(0);
    gs.ReadOut(1);  // odd lines of buffer A now
    EXPECT_EQ(PixelRgb(gs.LastPicture(), 5, 1), RowTag(5, 1, 0xA));
    // Both fields read with these registers and pages: skipped from now on.
    untracked.WritePixel(Psm::CT32, BlockOfPage(kShownPage), 1, 5, 2, 0x00FFFFFF);
    gs.ReadOut(0);
    EXPECT_EQ(PixelRgb(gs.LastPicture(), 5, 2), RowTag(5, 2, 0xA));
}

TEST(GsDisplay, CircuitWithZeroSizesShowsNothing) {
    // Circuit 1 switched on before its DISPLAY1 is set: the picture is
    // circuit 2's area alone, not a union reaching the scan's corner.
    Gs gs;
    FillPage(gs, kShownPage, 0xA);
    gs.WritePriv(priv::PMODE, 0x03 | 0xFF00);
    gs.WritePriv(priv::DISPLAY1, 0);
    gs.WritePriv(priv::DISPFB1, DispFb(kOtherPage, 1, Psm::CT32));
    gs.WritePriv(priv::DISPLAY2, Display(636, 50, 3, 0, 256, 32));
    gs.WritePriv(priv::DISPFB2, DispFb(kShownPage, 1, Psm::CT32));
    const Picture& p = gs.ReadOut(0);
    ASSERT_EQ(p.width, 64u);
    ASSERT_EQ(p.height, 32u);
    EXPECT_EQ(PixelRgb(p, 7, 9), RowTag(7, 9, 0xA));
    // Alone, it shows the black picture of no circuit.
    gs.WritePriv(priv::PMODE, 0x01 | 0xFF00);
    const Picture& q = gs.ReadOut(0);
    EXPECT_EQ(q.width, 640u);
    EXPECT_EQ(PixelRgb(q, 0, 0), 0u);
}

}  // namespace

}  // namespace gs_display_test
