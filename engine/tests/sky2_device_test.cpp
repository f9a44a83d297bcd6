// The PS2 device on the console: start in a video mode, clear a camera,
// flip at V-blank; shutdown and restart of the DMA.
#include "sky2_fixture.h"

#include <cstring>

#include "plcore/vxmatrix.h"
#include "ps2/testing/png.h"
#include "ps2/video.h"
#include "skyblit.h"
#include "skyim2d.h"
#include "skytexcache.h"

namespace sky2_device_test {
namespace {

using namespace skytest;

using ps2::testing::PixelRgb;

// Every sampled pixel of the shown picture has the colour.
void ExpectWholePicture(uint32_t rgb, uint32_t width, uint32_t height)
{
    // The picture is read as last put out, so the callers first wait for the flip and then for two
    // more V-blanks; read sooner, it could still show the frame before.
    const ps2::gs::Picture &p = ps2::gs::ConsoleGs()->LastPicture();
    ASSERT_EQ(p.width, width);
    ASSERT_EQ(p.height, height);
    // Rows 223 and 224 sit either side of the middle of a 448-line picture, columns 31 and 32
    // either side of a multiple of 32, and the last row and column catch a clear that stops short.
    for (uint32_t y : {0u, 1u, 2u, 111u, 223u, 224u, height - 1}) {
        for (uint32_t x : {0u, 31u, 32u, 200u, width - 1}) {
            // The smallest mode is 256 x 224: row 224 is past its end and skipped, while column
            // 200 still fits.
            if (y >= height || x >= width) {
                continue;
            }
            EXPECT_EQ(PixelRgb(p, x, y), rgb) << x << "," << y;
        }
    }
}

// Places are in GS pages of 2048 words. A 32-bit page is 64 x 32 pixels, so 640 x 448 takes 10 x
// 14 = 140 pages and 640 x 224 takes 70; a 16-bit page is 64 x 64, so 256 x 224 takes 4 x 4 = 16.
// In mode 72 the 70-page display buffer comes first, the camera's 140 pages start at 70 and z at
// 210.
struct ModeCase {
    VxInt32 mode;
    uint32_t width, height;                  // of the picture
    // With five bits a channel, 255 is stored as 31 and comes back as 31 << 3 = 0xF8.
    uint32_t red;                            // red as the picture shows it
    uint32_t displayPage1, drawPage0, zPage; // buffer 1's display, buffer 0's draw, z
    bool fieldChains;
};

TEST(SkyDevice, RedCameraShownForThreeFramesAtSuccessiveVblanks)
{
    const ModeCase cases[] = {
        {77, 640, 448, 0xFF, 140, 140, 280, false}, // 640x448 interlaced, two buffers
        {72, 640, 448, 0xFF, 0, 70, 210, true},     // a 640x448 camera, a 640x224 display buffer
        {88, 640, 448, 0xFF, 70, 70, 140, false},   // 640x224 buffers on a 448-line picture
        {44, 256, 224, 0xF8, 16, 16, 32, false},    // 16-bit (five bits a channel), progressive
    };
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.mode);
        OnConsole(c.mode, [&] {
            const VxSkyVideoConfig &v = *_vxSkyGetVideoConfig();
            EXPECT_EQ(uint32_t(v.displayMode.width), c.width);
            // The low nine bits of DISPFB, FRAME and ZBUF hold the base page, so one mask serves
            // the three registers.
            EXPECT_EQ(vxSkyDisplay.dispEven[1].dispfb & 0x1FF, c.displayPage1);
            EXPECT_EQ(vxSkyDisplay.draw0.ctx1.frame.data & 0x1FF, c.drawPage0);
            EXPECT_EQ(vxSkyDisplay.draw0.ctx1.zbuf.data & 0x1FF, c.zPage);
            EXPECT_EQ(vxSkyDisplay.fieldChain[0] != 0, c.fieldChains);
            Camera cam(true);
            ASSERT_NE(cam.colour, nullptr);
            // Both counters are read before the first frame, so the checks below count what these
            // three frames add and not what starting the device may have added.
            const uint64_t before = vxSkyDMA.flipsPerformed;
            const uint64_t inHandlerBefore = vxSkyDMA.flipsInHandler;
            for (int i = 0; i < 3; i++) {
                ASSERT_TRUE(cam.Frame({255, 0, 0, 255}));
            }
            WaitForFlips(before + 3);
            ASSERT_EQ(vxSkyDMA.flipsPerformed, before + 3);
            // The two counters must grow by the same three: a flip made elsewhere than in the
            // handler would raise flipsPerformed alone.
            EXPECT_EQ(vxSkyDMA.flipsInHandler, inHandlerBefore + 3);
            // A difference of exactly one means that the frames were shown on neighbouring
            // V-blanks, with none held for a second one.
            EXPECT_EQ(vxSkyDMA.flipVblank[2], vxSkyDMA.flipVblank[1] + 1);
            EXPECT_EQ(vxSkyDMA.flipVblank[3], vxSkyDMA.flipVblank[2] + 1);
            // Two V-blanks after the last flip give the output time to put out a picture from the
            // new buffer; an interlaced picture needs two fields.
            sceGsSyncV(0);
            sceGsSyncV(0);
            ExpectWholePicture(c.red, c.width, c.height);
        });
    }
}

// Mode 88 shows its 640 x 224 buffer whole, each buffer line on two lines
// of the 448-line picture: a band cleared over the buffer's bottom rows is
// at the picture's bottom.
TEST(SkyDevice, FrameModeShowsTheWholeBufferOnTwiceItsLines)
{
    OnConsole(88, [] {
        Camera cam;
        VxRaster *band = VxRasterCreate(0, 0, 0, vxRASTERTYPECAMERA);
        ASSERT_NE(band, nullptr);
        // Rows 200 to 223, the last 24 of the 224 in the buffer.
        const VxRect rect{0, 200, 640, 24};
        ASSERT_NE(VxRasterSubRaster(band, cam.colour, &rect), nullptr);
        const VxRGBA red{255, 0, 0, 255}, blue{0, 0, 255, 255};
        const uint64_t before = vxSkyDMA.flipsPerformed;
        ASSERT_TRUE(VxCameraBeginUpdate(cam.camera));
        // The whole camera is cleared before the band, because the later clear wins where they
        // overlap. Flag 1, which is part of the 3 used here, clears the colour.
        ASSERT_TRUE(VxCameraClear(cam.camera, const_cast<VxRGBA *>(&red), 3));
        VxCameraSetRaster(cam.camera, band);
        ASSERT_TRUE(VxCameraClear(cam.camera, const_cast<VxRGBA *>(&blue), 1));
        // The camera gets its full raster back before the update ends, so that the whole buffer is
        // shown and the band can be destroyed without the camera still pointing at it.
        VxCameraSetRaster(cam.camera, cam.colour);
        ASSERT_TRUE(VxCameraEndUpdate(cam.camera));
        ASSERT_TRUE(VxCameraShowRaster(cam.camera, nullptr, 0));
        WaitForFlips(before + 1);
        sceGsSyncV(0);
        sceGsSyncV(0);
        const ps2::gs::Picture &p = ps2::gs::ConsoleGs()->LastPicture();
        ASSERT_EQ(p.width, 640u);
        ASSERT_EQ(p.height, 448u);
        // Red is in the low byte of rgb: 0x0000FF is red and 0xFF0000 is blue.
        struct Probe {
            uint32_t y, rgb;
        };
        // Picture line y shows buffer line y / 2.
        const Probe probes[] = {{0, 0x0000FF},   {223, 0x0000FF}, {224, 0x0000FF}, {398, 0x0000FF},
                                {399, 0x0000FF}, {400, 0xFF0000}, {401, 0xFF0000}, {447, 0xFF0000}};
        for (const Probe &pr : probes) {
            for (uint32_t x : {0u, 320u, 639u}) {
                EXPECT_EQ(PixelRgb(p, x, pr.y), pr.rgb) << x << "," << pr.y;
            }
        }
        VxRasterDestroy(band);
    });
}

// Field rendering at 640 x 448: the camera draws 448 lines, the display
// buffer holds 224. After a flip the display buffer holds the lines of one
// field of the camera, unblended, from the top of the camera to its bottom,
// and the camera's picture in the draw buffer is left as it was drawn.
TEST(SkyDevice, FieldRenderingShowsOneFieldOfTheWholeCamera)
{
    OnConsole(72, [] {
        const VxSkyVideoConfig &v = *_vxSkyGetVideoConfig();
        // The draw mode's height is that of the 224-line display buffer, while the camera's raster
        // below has the full 448 lines.
        ASSERT_EQ(v.drawMode.height, 224);
        Camera cam(true);
        ASSERT_EQ(cam.colour->height, 448);
        // One sub-raster serves for the many windows: it is pointed at a new rectangle before each
        // clear.
        VxRaster *line = VxRasterCreate(0, 0, 0, vxRASTERTYPECAMERA);
        ASSERT_NE(line, nullptr);
        // Even lines red, odd lines blue, the bottom 48 lines green.
        const VxRGBA red{255, 0, 0, 255}, blue{0, 0, 255, 255}, green{0, 255, 0, 255};
        const uint64_t before = vxSkyDMA.flipsPerformed;
        ASSERT_TRUE(VxCameraBeginUpdate(cam.camera));
        ASSERT_TRUE(VxCameraClear(cam.camera, const_cast<VxRGBA *>(&red), 3));
        // The red clear covers the lines first and this loop overwrites the odd ones, 1 to 447,
        // which leaves the even ones red.
        for (VxInt32 y = 1; y < 448; y += 2) {
            const VxRect rect{0, y, 640, 1};
            ASSERT_NE(VxRasterSubRaster(line, cam.colour, &rect), nullptr);
            VxCameraSetRaster(cam.camera, line);
            ASSERT_TRUE(VxCameraClear(cam.camera, const_cast<VxRGBA *>(&blue), 1));
        }
        const VxRect bottom{0, 400, 640, 48};
        ASSERT_NE(VxRasterSubRaster(line, cam.colour, &bottom), nullptr);
        VxCameraSetRaster(cam.camera, line);
        ASSERT_TRUE(VxCameraClear(cam.camera, const_cast<VxRGBA *>(&green), 1));
        VxCameraSetRaster(cam.camera, cam.colour);
        ASSERT_TRUE(VxCameraEndUpdate(cam.camera));
        ASSERT_TRUE(VxCameraShowRaster(cam.camera, nullptr, 0));
        WaitForFlips(before + 1);
        ASSERT_EQ(vxSkyDMA.flipsPerformed, before + 1);
        sceGsSyncV(0);
        sceGsSyncV(0);

        const ps2::gs::Picture &p = ps2::gs::ConsoleGs()->LastPicture();
        ASSERT_EQ(p.width, 640u);
        ASSERT_EQ(p.height, 448u);
        // The field's colour: red for the even lines, blue for the odd.
        const uint32_t field = PixelRgb(p, 320, 0);
        EXPECT_TRUE(field == 0x0000FF || field == 0xFF0000) << std::hex << field;
        for (uint32_t y = 0; y < 448; y++) {
            const uint32_t want = y < 400 ? field : 0x00FF00;
            for (uint32_t x : {0u, 320u, 639u}) {
                ASSERT_EQ(PixelRgb(p, x, y), want) << x << "," << y;
            }
        }
        // The draw buffer still holds the camera's lines.
        const ps2::gs::LocalMemory &mem = ps2::gs::ConsoleGs()->Mem();
        // FRAME counts in pages and ReadPixel in blocks, 32 to a page: page 70 is block 2240.
        const uint32_t drawBlock = uint32_t(vxSkyDisplay.draw0.ctx1.frame.data & 0x1FF) * 32;
        for (uint32_t y : {0u, 1u, 222u, 223u, 224u, 225u, 398u, 399u, 400u, 447u}) {
            const uint32_t want = y >= 400 ? 0x00FF00 : (y & 1) != 0 ? 0xFF0000 : 0x0000FF;
            // The buffer width of 10 is in units of 64 pixels, for 640. The mask drops alpha,
            // which is not part of what was drawn for this check.
            EXPECT_EQ(mem.ReadPixel(ps2::gs::Psm::CT32, drawBlock, 10, 320, y) & 0xFFFFFF, want)
                << "draw buffer line " << y;
        }
        VxRasterDestroy(line);
    });
}

// What each kind of mode asks of the display: SMODE2 (INT, FFMD) and the
// DISPLAY size of both buffers.
TEST(SkyDevice, DisplayRegistersOfTheModes)
{
    // In SMODE2 bit 0 is INT and bit 1 is FFMD, so 3 is interlaced frame mode, 1 interlaced field
    // mode and 2 progressive. MAGH and DW are stored less one: 640 x 4, 512 x 5 and 256 x 10
    // clocks all make 2560, hence 2559 with 3, 4 and 9.
    struct Case {
        VxInt32 mode;
        uint64_t smode2;
        uint32_t magh, dw, dh;
    };
    const Case cases[] = {
        {88, 3, 3, 2559, 447}, // interlaced frame mode: 224 buffer lines on 448
        {86, 3, 4, 2559, 447}, // the same, 512 wide
        {17, 3, 9, 2559, 511}, // 50 Hz frame mode: 256 buffer lines on 512
        {77, 1, 3, 2559, 447}, // field mode: 448 buffer lines
        {12, 1, 9, 2559, 510}, // field mode with the flicker filter: one line less
        {72, 3, 3, 2559, 447}, // field rendering: the 448-line display buffer in frame mode
        {44, 2, 9, 2559, 223}, // progressive
        {87, 2, 3, 2559, 479}, // progressive 480 lines
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        OnConsole(c.mode, [&] {
            // The display alternates between the two environments, so a difference between them
            // would change the picture from one flip to the next.
            for (int b = 0; b < 2; b++) {
                const sceGsDispEnv &d = vxSkyDisplay.dispEven[b];
                EXPECT_EQ(d.smode2, c.smode2);
                // MAGH is at bits 23 to 26 of DISPLAY, DW at 32 to 43 and DH at 44 to 54.
                EXPECT_EQ(d.display >> 23 & 0xF, c.magh);
                EXPECT_EQ(d.display >> 32 & 0xFFF, c.dw);
                EXPECT_EQ(d.display >> 44 & 0x7FF, c.dh);
            }
        });
    }
}

TEST(SkyDevice, ShutdownThenRestartKeepsRendering)
{
    OnConsole(77, [] {
        Camera cam;
        ASSERT_TRUE(cam.Frame({255, 0, 0, 255}));
        WaitForFlips(vxSkyDMA.flipsPerformed + 1);
        EXPECT_TRUE(VxSkyDMAShutdown());
        // A second shutdown in a row reports failure, and so does a second restart below: each
        // call succeeds only from the opposite state.
        EXPECT_FALSE(VxSkyDMAShutdown());
        EXPECT_TRUE(VxSkyDMARestart());
        EXPECT_FALSE(VxSkyDMARestart());
        // The count is taken afresh after the restart, so the test does not depend on whether a
        // restart keeps it.
        const uint64_t before = vxSkyDMA.flipsPerformed;
        for (int i = 0; i < 2; i++) {
            ASSERT_TRUE(cam.Frame({0, 0, 255, 255}));
        }
        WaitForFlips(before + 2);
        EXPECT_EQ(vxSkyDMA.flipsPerformed, before + 2);
        sceGsSyncV(0);
        sceGsSyncV(0);
        // The expected colour is blue, unlike the red frame before the shutdown, so a picture left
        // over from then cannot pass.
        ExpectWholePicture(0xFF0000, 640, 448);
    });
}

TEST(SkyDevice, ClearOfAWindowStartingOffTheStripGrid)
{
    OnConsole(77, [] {
        Camera cam;
        VxRaster *window = VxRasterCreate(0, 0, 0, vxRASTERTYPECAMERA);
        ASSERT_NE(window, nullptr);
        // The window covers columns 40 to 89 and rows 10 to 29. Its left edge is not a multiple of
        // 32, and it crosses column 64, so neither side of it lines up with such a grid.
        const VxRect rect{40, 10, 50, 20};
        ASSERT_NE(VxRasterSubRaster(window, cam.colour, &rect), nullptr);
        const VxRGBA red{255, 0, 0, 255}, blue{0, 0, 255, 255}, green{0, 255, 0, 255};
        const uint64_t before = vxSkyDMA.flipsPerformed;
        ASSERT_TRUE(VxCameraBeginUpdate(cam.camera));
        ASSERT_TRUE(VxCameraClear(cam.camera, const_cast<VxRGBA *>(&red), 3));
        VxCameraSetRaster(cam.camera, window);
        ASSERT_TRUE(VxCameraClear(cam.camera, const_cast<VxRGBA *>(&blue), 1));
        // This comes after the blue clear on purpose: with no flag set it must draw nothing, and
        // any green would replace the blue the probes expect.
        ASSERT_TRUE(VxCameraClear(cam.camera, const_cast<VxRGBA *>(&green), 0)); // all masked
        VxCameraSetRaster(cam.camera, cam.colour);
        ASSERT_TRUE(VxCameraEndUpdate(cam.camera));
        ASSERT_TRUE(VxCameraShowRaster(cam.camera, nullptr, 0));
        WaitForFlips(before + 1);
        sceGsSyncV(0);
        sceGsSyncV(0);
        const ps2::gs::Picture &p = ps2::gs::ConsoleGs()->LastPicture();
        // The probes come in pairs across the edges: 39 and 40, 89 and 90, rows 9, 29 and 30.
        // Columns 63 and 64 would show a gap or an overlap where one strip could meet the next.
        struct Probe {
            uint32_t x, y, rgb;
        };
        const Probe probes[] = {
            {39, 15, 0x0000FF}, {40, 15, 0xFF0000}, {63, 15, 0xFF0000},
            {64, 15, 0xFF0000}, {89, 15, 0xFF0000}, {90, 15, 0x0000FF},
            {40, 9, 0x0000FF},  {40, 29, 0xFF0000}, {40, 30, 0x0000FF},
        };
        for (const Probe &pr : probes) {
            EXPECT_EQ(PixelRgb(p, pr.x, pr.y), pr.rgb) << pr.x << "," << pr.y;
        }
        VxRasterDestroy(window);
    });
}

TEST(SkyDevice, RestartUploadsTheTexturesTheClearErased)
{
    OnConsole(77, [] {
        VxRaster *t = VxRasterCreate(64, 64, 32, vxRASTERTYPETEXTURE | 0x500);
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(_vxSkyTexCacheSetRaster(t, 0));
        Drain();
        // Being resident before the shutdown is a precondition: without it the null entry after
        // the restart would prove nothing.
        ASSERT_NE(_vxSkyRasterExt(t)->cacheEntry, nullptr);
        ASSERT_TRUE(VxSkyDMAShutdown());
        ASSERT_TRUE(VxSkyDMARestart());
        // The GS memory was cleared: the raster is no longer resident and
        // the next use uploads it again.
        EXPECT_EQ(_vxSkyRasterExt(t)->cacheEntry, nullptr);
        // The record of the bound raster must go too, since the same raster is set again on the
        // next line and has to count as new.
        EXPECT_EQ(vxSkyTexCache.currentRaster, nullptr);
        ASSERT_TRUE(_vxSkyTexCacheSetRaster(t, 0));
        EXPECT_NE(_vxSkyRasterExt(t)->cacheEntry, nullptr);
        Drain();
        VxRasterDestroy(t);
    });
}

TEST(SkyDevice, FrameBufferRastersAreTexturesOfPowerOfTwoSides)
{
    // A texture's sides are stored as powers of two, so 640 x 448 becomes 1024 x 512 and 224 lines
    // become 256, while a width of 256 stays. In mode 72 the two rasters differ in height because
    // the camera has 448 lines and the display buffer 224.
    struct Case {
        VxInt32 mode;
        VxInt32 backW, backH, frontW, frontH; // the display and the draw size rounded up
    };
    const Case cases[] = {
        {77, 1024, 512, 1024, 512},
        {72, 1024, 512, 1024, 256},
        {44, 256, 256, 256, 256},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        OnConsole(c.mode, [&] {
            struct Raster {
                VxRaster *r;
                VxInt32 w, h;
            };
            for (const Raster &x : {Raster{VxSkyGetBackBufferRaster(), c.backW, c.backH},
                                    Raster{VxSkyGetFrontBufferRaster(), c.frontW, c.frontH}}) {
                ASSERT_NE(x.r, nullptr);
                EXPECT_EQ(x.r->width, x.w);
                EXPECT_EQ(x.r->height, x.h);
                // TW at bits 26 to 29 and TH at 30 to 33 hold base-two logarithms: 10 stands for
                // 1024. TH crosses the middle of the register, so the value must be kept in 64
                // bits.
                const uint64_t tex0 = _vxSkyRasterExt(x.r)->tex0;
                EXPECT_EQ(VxInt32(1) << ((tex0 >> 26) & 0xF), x.w);
                EXPECT_EQ(VxInt32(1) << ((tex0 >> 30) & 0xF), x.h);
            }
        });
    }
}

TEST(SkyDevice, FinaliseStartResetsTheViewCacheAndLeaksNothingWhenItFails)
{
    OnConsole(77, [] {
        auto expectViewCacheReset = [] {
            const VxMatrix &m = vxSkyState.viewCache.matrix;
            EXPECT_EQ(vxSkyState.viewCache.frameStamp, 0xDEADDEADu);
            EXPECT_EQ(m.flags, 0x20003u);
            EXPECT_EQ(m.right.x, 1.0f);
            EXPECT_EQ(m.up.y, 1.0f);
            EXPECT_EQ(m.at.z, 1.0f);
            EXPECT_EQ(m.pos.x, 0.0f);
        };
        expectViewCacheReset();
        // Every allocation in turn fails: a failed finalise-start keeps no
        // frame-buffer raster and no blit view, and still resets the cache.
        bool done = false;
        // The failure point n moves on one allocation a round until the start gets through. The
        // limit of 64 ends the loop if it never does, and the check of done after it then fails.
        for (long n = 0; n < 64 && !done; n++) {
            SCOPED_TRACE(n);
            // A round must begin with the device stopped; in the first one this undoes the start
            // that OnConsole made.
            ASSERT_TRUE(_vxSkyDeviceSystem(vxDEVICEINITIATESTOP, nullptr, nullptr, 0));
            // The cache is spoilt first, so that the check after the start sees a real reset and
            // not values left from an earlier one.
            vxSkyState.viewCache.frameStamp = 7;
            vxSkyState.viewCache.matrix.right.x = 3.0f;
            vxSkyState.viewCache.matrix.flags = 0;
            vxtest::MemoryCounter::failAfter = n;
            // Live allocations are counted after the stop and before the start, which makes this
            // the level a failed start has to return to.
            const long live = vxtest::MemoryCounter::live();
            done = _vxSkyDeviceSystem(vxDEVICEFINALIZESTART, nullptr, nullptr, 0) != 0;
            // Failing is switched off at once, so that the checks and the next round's stop can
            // allocate. The error is then taken, so that it does not carry over into the next
            // round.
            vxtest::MemoryCounter::failAfter = -1;
            vxtest::takeError();
            expectViewCacheReset();
            if (!done) {
                EXPECT_EQ(VxSkyGetFrontBufferRaster(), nullptr);
                EXPECT_EQ(VxSkyGetBackBufferRaster(), nullptr);
                EXPECT_EQ(vxSkyBlit.viewRasters[0], nullptr);
                EXPECT_EQ(vxtest::MemoryCounter::live(), live);
            }
        }
        EXPECT_TRUE(done);
        // The loop ends on a successful start, which leaves the device running for the teardown
        // that follows.
        EXPECT_NE(VxSkyGetFrontBufferRaster(), nullptr);
    });
}

TEST(SkyDevice, RegisterKeepsTheEngineMemoryFunctions)
{
    // The addresses are compared: the device must point at the engine's own table, not at a copy
    // that could fall out of step with it.
    OnConsole(77, [] { EXPECT_EQ(vxSkyState.memoryFunctions, &ourGlobals.memoryInterface); });
}

TEST(SkyDevice, FieldRenderedStartKeepsTheDrawWidth)
{
    struct Case {
        uint32_t setting; // 0: none
        int32_t drawWidth;
    };
    // A setting of 0 asks for no width, and the start falls back to the mode's 640; 512 must come
    // through unchanged.
    for (const Case &c : {Case{0, 640}, Case{512, 512}}) {
        SCOPED_TRACE(c.setting);
        OnConsole(
            72,
            [&] {
                EXPECT_EQ(_vxSkyGetVideoConfig()->drawMode.width, c.drawWidth);
                // The start writes the width it settled on back into the setting, so after the
                // first case it holds 640 and no longer 0.
                EXPECT_EQ(vxSkyState.drawWidthSetting, uint32_t(c.drawWidth));
            },
            [&] {
                // The setting has to be in place before the device starts. It is zeroed first
                // because the case before may have left its width there.
                vxSkyState.drawWidthSetting = 0;
                if (c.setting != 0) {
                    ASSERT_TRUE(VxSkySetDrawWidth(c.setting));
                }
            });
    }
}

TEST(SkyDevice, VectorUnitMathsGivesThePortableResultsBitForBit)
{
    // The matrices start zeroed because memcmp compares their whole storage, including words that
    // no assignment below sets.
    VxMatrix a{}, b{};
    a.right = {0.3f, -1.7f, 2.1f}, a.up = {1e-3f, 5.5f, -0.25f};
    a.at = {-3.3f, 0.125f, 7.0f}, a.pos = {10.5f, -20.25f, 1e4f};
    b.right = {0.7071f, 0.0f, -0.7071f}, b.up = {0.1f, 0.9f, 0.3f};
    b.at = {0.7071f, 0.2f, 0.7071f}, b.pos = {-4.0f, 3.5f, 0.001f};
    a.flags = 0x3;
    VxMatrix want{}, got{};
    _vxMatrixMultiplyPortable(&want, &a, &b);
    // A marker no product would give by chance: finding it again shows that the multiply leaves
    // the word alone. The flags are then made equal, so that memcmp judges the rest.
    got.flags = 0x1234;
    _vxSkyMatrixMultiply(&got, &a, &b);
    EXPECT_EQ(got.flags, 0x1234u); // the flags word is the caller's
    got.flags = want.flags;
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
    // The result goes over the first operand. A multiply that stored a row before it had read what
    // it still needed would differ from want here.
    VxMatrix alias = a;
    _vxSkyMatrixMultiply(&alias, &alias, &b);
    alias.flags = want.flags;
    EXPECT_EQ(std::memcmp(&alias, &want, sizeof alias), 0);

    const VxV3d in[3] = {{1.0f, 2.0f, 3.0f}, {-0.5f, 1e3f, 0.0f}, {3.25f, -7.5f, 1e-2f}};
    VxV3d out[3], ref[3];
    EXPECT_EQ(_vxSkyV3dTransformPoints(out, in, 3, &a), out);
    for (int i = 0; i < 3; i++) {
        const VxV3d &v = in[i];
        // The order of the additions is part of the check, since floats round at each step and the
        // bits must match. For the second point, x is -0.5 * 0.3 + 1000 * 0.001 + 0 + 10.5, about
        // 11.35.
        ref[i] = {v.x * a.right.x + v.y * a.up.x + v.z * a.at.x + a.pos.x,
                  v.x * a.right.y + v.y * a.up.y + v.z * a.at.y + a.pos.y,
                  v.x * a.right.z + v.y * a.up.z + v.z * a.at.z + a.pos.z};
    }
    EXPECT_EQ(std::memcmp(out, ref, sizeof out), 0);
    EXPECT_EQ(_vxSkyV3dTransformVectors(out, in, 3, &a), out);
    for (int i = 0; i < 3; i++) {
        // Vectors are turned but not moved, so pos is taken off the points' results: about 11.35 -
        // 10.5 = 0.85 for the second. Adding and subtracting pos rounds, hence a tolerance in
        // place of memcmp.
        ref[i] = {ref[i].x - a.pos.x, ref[i].y - a.pos.y, ref[i].z - a.pos.z};
        EXPECT_NEAR(out[i].x, ref[i].x, 1e-2f);
    }
    // Installed by finalise-start: the engine's product is the device's.
    OnConsole(77, [&] {
        VxMatrix viaEngine{};
        VxMatrixMultiply(&viaEngine, &a, &b);
        viaEngine.flags = want.flags;
        EXPECT_EQ(std::memcmp(&viaEngine, &want, sizeof want), 0);
    });
}

} // namespace

TEST(SkyDevice, ARasterLockRecordsTheLockedLevel)
{
    OnConsole(77, [] {
        VxRaster *t =
            VxRasterCreate(64, 64, 32, vxRASTERTYPETEXTURE | vxRASTERFORMATMIPMAP | 0x500);
        ASSERT_NE(t, nullptr);
        // The levels go 2, 0, 1, down and up, so a level remembered from the lock before would be
        // noticed.
        for (VxUInt8 level : {VxUInt8(2), VxUInt8(0), VxUInt8(1)}) {
            ASSERT_NE(VxRasterLock(t, level, vxRASTERLOCKREAD), nullptr) << int(level);
            EXPECT_EQ(_vxSkyRasterExt(t)->lockedLevel, level);
            // While locked, the raster has the level's own width: 16, 64, then 32. Unlocking must
            // restore the base size, or level 0 would still be 16 wide after level 2.
            EXPECT_EQ(t->width, 64 >> level);
            VxRasterUnlock(t);
        }
        VxRasterDestroy(t);
    });
}

} // namespace sky2_device_test
