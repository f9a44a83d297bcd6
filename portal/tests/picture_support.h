// Picture tests of the menu's renderer: a frame drawn through VU1 and the
// GS onto the shown buffer and read back, with a test map and colour checks.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ps2/testing/png.h"
#include "display.h"
#include "maps.h"
#include "mkres.h"
#include "ps2/gs.h"
#include "ps2/gs_lib.h"
#include "ps2/testing.h"
#include "renderer.h"
#include "resman.h"
#include "resources.h"
#include "stream.h"
#include "vram.h"
#include "vupacket.h"

namespace portaltest {

struct Colours {
    static constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000, kWhite = 0xFFFFFFFF;
};

// A 64x64 map of four quadrants: red, green above; blue, white below.
inline std::unique_ptr<TexRes> QuadrantMap() {
    std::vector<uint32_t> px(64 * 64);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            px[y * 64 + x] = y < 32 ? (x < 32 ? Colours::kRed : Colours::kGreen)
                                    : (x < 32 ? Colours::kBlue : Colours::kWhite);
    mkres::Bytes tga;
    std::string error;
    EXPECT_TRUE(mkres::Tga(mkres::TgaKind::kTrue32, 64, 64, px, &tga, &error));
    mkres::Bytes body = {0, 0};
    body.insert(body.end(), tga.begin(), tga.end());
    MemStream s(body.data(), uint32_t(body.size()));
    return std::unique_ptr<TexRes>(TexRes::Read(&s, -1));
}

// A picture test: graphics, microcode, a resource manager and a renderer.
// `draw` fills the frame; the frame is sent, drawn and shown; V-blanks pass
// until the display reads the new front buffer out, and `check` reads that
// picture (with `Rgb`) as the screen shows it, flicker filter included.
inline const ps2::gs::Picture* gShown = nullptr;

inline void Picture(const std::function<void(Renderer&)>& draw, const std::function<void(uint32_t)>& check) {
    ps2::testing::OnEE([&] {
        ResetPageTable();
        InitGraphics(640, 448);
        LoadVu1Microcode();
        ResMan rm(ResourceFactory, 16);
        Renderer r(0x10000);
        SwapBuffers();  // buffer 1 is drawn into, cleared
        draw(r);
        r.Flush();
        sceGsSyncPath(0, 0);
        SwapBuffers();
        ps2::testing::WaitVblank();
        ps2::testing::WaitVblank();
        gShown = &ps2::gs::ConsoleGs()->LastPicture();
        ASSERT_GE(gShown->height, 448u);
        check(GetFrontBufferTbp());
        gShown = nullptr;
    });
}

// A pixel of the shown picture; the buffer itself outside picture tests.
inline uint32_t Rgb(uint32_t tbp, int x, int y) {
    if (gShown) return ps2::testing::PixelRgb(*gShown, uint32_t(x), uint32_t(y));
    return ps2::gs::ConsoleGs()->Mem().ReadPixel(ps2::gs::Psm::CT32, tbp, 10, uint32_t(x), uint32_t(y)) &
           0xFFFFFF;
}

// Near a colour, channel by channel (blending keeps 127/128 of the source).
inline ::testing::AssertionResult Near(uint32_t got, uint32_t want) {
    for (int c = 0; c < 3; ++c) {
        const int a = int((got >> (8 * c)) & 0xFF), b = int((want >> (8 * c)) & 0xFF);
        if (std::abs(a - b) > 3) return ::testing::AssertionFailure() << std::hex << got << " vs " << want;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace portaltest
