// The display: set-up, the buffer swap and its privileged registers, the
// flicker filter as a picture, and direct GS drawing (clear, rectangles,
// blending registers).
#include <gtest/gtest.h>

#include "display.h"
#include "gsdraw.h"
#include "ps2/gs.h"
#include "ps2/gs_regs.h"
#include "ps2/gs_testing.h"
#include "ps2/testing.h"
#include "vram.h"

namespace display_test {
namespace {

namespace gs = ps2::gs;

gs::Gs& Gs() { return *gs::ConsoleGs(); }

uint32_t Pixel(uint32_t tbp, uint32_t x, uint32_t y) {
    return Gs().Mem().ReadPixel(gs::Psm::CT32, tbp, 10, x, y);
}

// Fills a 640 x 448 frame buffer (in bands: one IMAGE tag carries at most
// 32,767 quadwords).
void Fill(uint32_t tbp, uint32_t colour) {
    for (uint32_t y = 0; y < 448; y += 64)
        gs::testing::Upload(Gs(), tbp, 10, gs::Psm::CT32, 0, y, 640, 64,
                            std::vector<uint32_t>(640 * 64, colour));
}

void WithGraphics(const std::function<void()>& body) {
    ps2::testing::OnEE([&] {
        ResetPageTable();
        InitGraphics(640, 448);
        body();
    });
}

TEST(Display, InitAndFirstSwap) {
    WithGraphics([] {
        EXPECT_EQ(GetScreenWidth(), 640);
        EXPECT_EQ(GetScreenHeight(), 448);
        EXPECT_EQ(DrawOffsetX(), 0x6C00u);
        EXPECT_EQ(DrawOffsetY(), 0x7200u);
        EXPECT_EQ(GetFrontBufferIndex(), 1);
        const DisplayBuffers& d = Displays();
        // Known colours in both buffers: the swap clears the new drawing buffer.
        for (int k = 0; k < 2; ++k) Fill(d.frameBuffer[k], 0x14141414u);
        SwapBuffers();
        EXPECT_EQ(GetFrontBufferIndex(), 0);
        EXPECT_EQ(GetBackBufferIndex(), 1);
        EXPECT_EQ(GetFrontBufferTbp(), d.frameBuffer[0]);
        EXPECT_EQ(GetBackBufferTbp(), d.frameBuffer[1]);
        // The drawing buffer was cleared to black; the shown one kept its colour.
        EXPECT_EQ(Pixel(d.frameBuffer[1], 0, 0), 0u);
        EXPECT_EQ(Pixel(d.frameBuffer[1], 639, 447), 0u);
        EXPECT_EQ(Pixel(d.frameBuffer[0], 320, 200), 0x14141414u);
        // Privileged registers: buffer 0 on both circuits, circuit 2 a line lower
        // and half a pixel to the right, blended half and half.
        const uint64_t pmode = Gs().ReadPriv(gs::priv::PMODE);
        EXPECT_EQ(gs::pmode::EN1.Get(pmode), 1u);
        EXPECT_EQ(gs::pmode::EN2.Get(pmode), 1u);
        EXPECT_EQ(gs::pmode::ALP.Get(pmode), 0x80u);
        EXPECT_EQ(Gs().ReadPriv(gs::priv::SMODE2), 1u);
        const uint64_t fb1 = Gs().ReadPriv(gs::priv::DISPFB1), fb2 = Gs().ReadPriv(gs::priv::DISPFB2);
        EXPECT_EQ(gs::dispfb::FBP.Get(fb1), d.frameBuffer[0] / 32);
        EXPECT_EQ(gs::dispfb::FBW.Get(fb1), 10u);
        EXPECT_EQ(gs::dispfb::DBY.Get(fb1), 0u);
        EXPECT_EQ(gs::dispfb::DBY.Get(fb2), 1u);
        const uint64_t dp1 = Gs().ReadPriv(gs::priv::DISPLAY1), dp2 = Gs().ReadPriv(gs::priv::DISPLAY2);
        EXPECT_EQ(gs::display::DW.Get(dp1), 2559u);
        EXPECT_EQ(gs::display::DH.Get(dp1), 447u);
        EXPECT_EQ(gs::display::DH.Get(dp2), 446u);
        EXPECT_EQ(gs::display::DX.Get(dp2), gs::display::DX.Get(dp1) + 2);
        EXPECT_EQ(gs::display::MAGH.Get(dp1), 3u);
        // Drawing registers of both contexts point at buffer 1 and the Z buffer.
        EXPECT_EQ(gs::frame::FBP.Get(Gs().Reg(gs::reg::FRAME_1)), d.frameBuffer[1] / 32);
        EXPECT_EQ(gs::frame::FBP.Get(Gs().Reg(gs::reg::FRAME_2)), d.frameBuffer[1] / 32);
        EXPECT_EQ(Gs().Reg(gs::reg::ZBUF_1), gs::Zbuf(d.zBuffer / 32, 1));
        EXPECT_EQ(Gs().Reg(gs::reg::XYOFFSET_1), gs::XyOffset(0x6C00, 0x7200));
        SwapBuffers();
        EXPECT_EQ(gs::dispfb::FBP.Get(Gs().ReadPriv(gs::priv::DISPFB1)), d.frameBuffer[1] / 32);
        EXPECT_EQ(GetBackBufferTbp(), d.frameBuffer[0]);

        // Filter off: circuit 2 alone. Z test 0: Z writes masked.
        SetFlickerFilter(0);
        SwapBuffers();
        EXPECT_EQ(gs::pmode::EN1.Get(Gs().ReadPriv(gs::priv::PMODE)), 0u);
        EXPECT_EQ(gs::pmode::EN2.Get(Gs().ReadPriv(gs::priv::PMODE)), 1u);
        EXPECT_EQ(SetZTestMode(0), 2);
        EXPECT_EQ(gs::zbuf::ZMSK.Get(Displays().draw1[0].env.zbuf.data), 1u);
        EXPECT_EQ(gs::zbuf::ZMSK.Get(Displays().draw2[1].env.zbuf.data), 1u);
        EXPECT_EQ(SetZTestMode(2), 0);
    });
}

TEST(Display, WhiteStripeShowsAsTwoHalfLines) {
    WithGraphics([] {
        SwapBuffers();  // buffer 0 on screen
        const DisplayBuffers& d = Displays();
        // Black buffer 0 with one white line at y = 100.
        Fill(d.frameBuffer[0], 0);
        gs::testing::Upload(Gs(), d.frameBuffer[0], 10, gs::Psm::CT32, 0, 100, 640, 1,
                            std::vector<uint32_t>(640, 0xFFFFFFFFu));
        ps2::testing::WaitVblank();
        ps2::testing::WaitVblank();
        const gs::Picture& pic = Gs().LastPicture();
        ASSERT_GE(pic.height, 448u);
        auto grey = [&](uint32_t y) { return int(pic.At(320, y)[0]); };
        EXPECT_NEAR(grey(99), 128, 2);
        EXPECT_NEAR(grey(100), 128, 2);
        EXPECT_EQ(grey(98), 0);
        EXPECT_EQ(grey(101), 0);
    });
}

TEST(Display, ClearScreenFillsAllMemory) {
    WithGraphics([] {
        for (uint32_t tbp : Displays().frameBuffer) Fill(tbp, 0xFFFFFFFFu);
        ClearScreen(0, 0, 0, 0);
        const auto& mem = Gs().Mem();
        size_t nonzero = 0;
        for (uint32_t y = 0; y < 1024; y += 7)
            for (uint32_t x = 0; x < 1024; x += 3) nonzero += mem.ReadPixel(gs::Psm::CT32, 0, 16, x, y) != 0;
        EXPECT_EQ(nonzero, 0u);
        EXPECT_EQ(mem.ReadPixel(gs::Psm::CT32, 0, 16, 1023, 1023), 0u);
        BlankScreen();
        EXPECT_EQ(Pixel(Displays().frameBuffer[1], 10, 10), 0u);
        // The Z buffer alone, through context 2.
        SwapBuffers();
        const uint32_t z = GetZBufferTbp();
        for (uint32_t y = 0; y < 448; y += 64)
            gs::testing::Upload(Gs(), z, 10, gs::Psm::CT24, 0, y, 640, 64,
                                std::vector<uint32_t>(640 * 64, 0x123456));
        Fill(GetBackBufferTbp(), 0x00ABCDEFu);
        ClearZBuffer();
        const auto& m = Gs().Mem();
        EXPECT_EQ(m.ReadPixel(gs::Psm::CT24, z, 10, 0, 0) & 0xFFFFFF, 0u);
        EXPECT_EQ(m.ReadPixel(gs::Psm::CT24, z, 10, 639, 447) & 0xFFFFFF, 0u);
        EXPECT_EQ(Pixel(GetBackBufferTbp(), 300, 300), 0x00ABCDEFu);
    });
}

TEST(Display, DrawRectBlendsAndRegistersGoStraightToTheGs) {
    WithGraphics([] {
        SwapBuffers();
        const uint32_t back = GetBackBufferTbp();
        // Black back buffer; a half-transparent white rectangle: half grey.
        DrawRect(10, 20, 110, 60, 0, 255, 255, 255, 0x40);
        EXPECT_EQ(Gs().Reg(gs::reg::ALPHA_1), 0x44u);
        const uint32_t inside = Pixel(back, 50, 40) & 0xFFFFFF;
        EXPECT_EQ(inside & 0xFF, 0x7Fu);
        EXPECT_EQ(Pixel(back, 5, 40) & 0xFFFFFF, 0u);
        EXPECT_EQ(Pixel(back, 50, 70) & 0xFFFFFF, 0u);
        SetBlendRegisters(0x44, 0, 0, 0);
        EXPECT_EQ(Gs().Reg(gs::reg::ALPHA_1), 0x44u);
        EXPECT_EQ(Gs().Reg(gs::reg::PRIM), 0x8000u);
        SetGsRegisterNow(gs::reg::FOGCOL, 0x123456);
        EXPECT_EQ(Gs().Reg(gs::reg::FOGCOL), 0x123456u);
        // Nothing to draw before any background was loaded.
        const uint32_t before = Pixel(back, 300, 300);
        DrawBackground(nullptr);
        EXPECT_EQ(Pixel(back, 300, 300), before);
    });
}

// Depth rising to the right and downwards under a white fog: each pixel
// moves towards white by its own depth (table alpha (Z >> 19) x 4 of 128), far
// ones more than near ones; the set-up alone leaves the picture as it was.
TEST(Display, DepthFogFadesFarPixelsMore) {
    WithGraphics([] {
        SwapBuffers();
        const uint32_t back = GetBackBufferTbp(), z = GetZBufferTbp();
        auto depth = [](uint32_t x, uint32_t y) { return (x + y / 4) * 0x5000u; };
        auto fillZ = [&] {
            for (uint32_t y0 = 0; y0 < 448; y0 += 64) {
                std::vector<uint32_t> rows(640 * 64);
                for (uint32_t i = 0; i < rows.size(); ++i) rows[i] = depth(i % 640, y0 + i / 640);
                gs::testing::Upload(Gs(), z, 10, gs::Psm::Z24, 0, y0, 640, 64, rows);
            }
        };
        Fill(back, 0x00204060u);
        fillZ();
        ApplyDepthFogSetup(nullptr);
        for (auto [x, y] : {std::pair{0u, 0u}, {100u, 200u}, {500u, 300u}, {639u, 447u}})
            EXPECT_EQ(Pixel(back, x, y), 0x00204060u) << x << "," << y;

        Fill(back, 0);
        fillZ();
        ApplyDepthFog(nullptr, 0x80FFFFFFu);
        EXPECT_EQ(Gs().Reg(gs::reg::ALPHA_1), 0x44u);
        int bad = 0;
        for (uint32_t y = 0; y < 448; y += 7)
            for (uint32_t x = 0; x < 640; x += 13) {
                const uint32_t p = Pixel(back, x, y), want = 255 * ((depth(x, y) >> 19) << 2) / 128;
                bad += std::abs(int(p & 0xFF) - int(want)) > 1 || (p & 0xFF) != (p >> 16 & 0xFF);
            }
        EXPECT_EQ(bad, 0);
        EXPECT_LT(Pixel(back, 10, 10) & 0xFF, 10u);
        EXPECT_GT(Pixel(back, 630, 440) & 0xFF, 200u);

        // A caller's table: entry i carries red i, full alpha from 0xC0 on.
        std::vector<uint32_t> clut(256);
        for (uint32_t j = 0; j < 256; ++j) {
            const uint32_t i = (j & ~0x18u) | (j & 8) << 1 | (j & 16) >> 1;
            clut[j] = i | (i >= 0xC0 ? 0x80u : 0u) << 24;
        }
        Fill(back, 0);
        fillZ();
        ApplyDepthFog(clut.data(), 0x80FFFFFFu);
        EXPECT_EQ(Pixel(back, 10, 10) & 0xFFFFFF, 0u);       // index 0x80: transparent
        EXPECT_EQ(Pixel(back, 630, 440) & 0xFFFFFF, 0xFFu);  // index 0xF0: red 0xF0 x 0xFF, clamped
    });
}

}  // namespace

}  // namespace display_test
