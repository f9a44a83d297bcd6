// ironvale's start-up pieces: the clock, the base path, exit requests, the
// video-mode choice, the framework brought up on the console with its
// plugin slots, the system modes and the memory entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <climits>
#include <cstring>
#include <string>

#include "MemoryHandler/memoryhandler.h"
#include "error/fatalerror.h"
#include "framework_run.h"
#include "gamehooks.h"
#include "pluginslots.h"
#include "skydevice.h"
#include "ps2/console.h"
#include "ps2/dmac.h"
#include "ps2/gs.h"
#include "ps2/hw.h"
#include "ps2/testing.h"
#include "ps2/testing/log.h"
#include "ps2/testing/png.h"
#include "Loader/levelloader.h"
#include "plcore/vxengine.h"
#include "startup/sky/sky.h"
#include "tool/2d/vt2d.h"
#include "tool/2danim/vt2danim.h"
#include "vpclump.h"
#include "vplight.h"
#include "vpworld.h"
#include "vxa_core_ee.h"
#include "vxdevice.h"
#include "vxframe.h"
#include "ps2/addr.h"
#include "vxcamera.h"
#include "vximage.h"
#include "vxraster.h"
#include "vxtexture.h"
#include "vxssystem.h"

using ps2::testing::RunOnEE;

namespace {

struct StopReport {};

// FatalError ends the test's call instead of looping.
class Fatal : public ::testing::Test {
protected:
    void SetUp() override {
        fatalErrorTestHook = [](int) { throw StopReport{}; };
    }
    void TearDown() override { fatalErrorTestHook = nullptr; }
};

TEST(Clock, OverflowBetweenTheReadsIsSeen) {
    struct Case {
        const char* name;
        uint64_t o1;
        uint32_t c1;
        uint64_t o2;
        uint32_t c2;
        uint32_t ms;
    } cases[] = {
        {"one millisecond", 0, 9216, 0, 9216, 1},
        {"just under", 0, 9215, 0, 9215, 0},
        {"overflow between the reads takes the second count", 0, 0xFFFF, 65536, 2, 7},
        {"high bits of the count are not ours", 65536, 0x10010, 65536, 0x10010, 7},
        {"a long run", 65536ull * 9216 * 10, 0, 65536ull * 9216 * 10, 0, 65536u * 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MillisecondsFromReads(c.o1, c.c1, c.o2, c.c2), c.ms);
    }
}

TEST(Clock, FollowsTheConsoleClockAcrossOverflows) {
    RunOnEE([] {
        StartMillisecondClock();
        const ps2::Tick start = ps2::Now();
        while (GetMilliseconds() < 50) ps2::SpinWait();
        // 9216 counts of 32 cycles each make one millisecond.
        const uint64_t cycles = ps2::Now() - start;
        EXPECT_GE(cycles, 50ull * 9216 * 32);
        EXPECT_LT(cycles, 51ull * 9216 * 32);
        StopMillisecondClock();
    });
}

TEST(BasePath, AtFileArgumentAndJoin) {
    struct Case {
        const char* argument;
        const char* base;
    } cases[] = {
        {"ATFILE0:host/,cdrom0:\\IRONVL\\IRONVL.ELF;1,x", "ATFILE0:host/,"},
        {"atfile:a,b", "atfile:a,"},
        {"atfile without a comma", ""},
        {"cdrom0:\\IRONVL\\IRONVL.ELF;1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        SetBasePath("");
        TakeAtFileBasePath(c.argument);
        EXPECT_STREQ(GetBasePath(), c.base);
    }
    SetBasePath("atfile:a,");
    char out[80];
    ASSERT_TRUE(JoinBasePath(out, sizeof out, "cdrom0:\\IRONVL\\IOPRP270.IMG;1"));
    EXPECT_STREQ(out, "atfile:a,cdrom0:\\IRONVL\\IOPRP270.IMG;1");
    // A base path of 255 characters does not fit the image's 80: refused,
    // never written past.
    const std::string longBase(300, 'b');
    SetBasePath(longBase.c_str());
    EXPECT_EQ(std::strlen(GetBasePath()), 255u);
    char guarded[81];
    guarded[80] = '#';
    EXPECT_FALSE(JoinBasePath(guarded, 80, "x"));
    EXPECT_EQ(guarded[80], '#');
    SetBasePath("");
}

TEST(ExitRequests, TheFirstReasonStandsAndAsksForTheEndLevel) {
    ASSERT_TRUE(VxEngineInit(nullptr, 0, 0));
    VXS::OpenEventSystem(0, 0);
    VXS::CLevelLoader* loader = VXS::CLevelLoader::GetInstance();
    RequestDemoExit();
    EXPECT_EQ(loader->GetLevel(), 14);
    EXPECT_EQ(loader->loadRequested, 1);
    EXPECT_EQ(exitReason, kExitNone);
    ExitDemoTimeOut();
    ExitDemoQuit();
    ExitDemoIdle();
    EXPECT_EQ(exitReason, kExitTimeOut);
    EXPECT_EQ(exitRequested, 1);
    exitReason = kExitNone;
    exitRequested = 0;
    VXS::CLevelLoader::DestroyInstance();
    VXS::CloseEventSystem();
    VxEngineTerm();
    ResetGameEvents();
}

TEST(VideoMode, Scores) {
    struct Case {
        int w, h, depth;
        uint32_t flags;
        int score;
    } cases[] = {
        {640, 448, 32, 0x200, 25},  // exactly what is asked
        {640, 448, 32, 0x201, 9},  {640, 224, 32, 0x200, 21}, {720, 480, 16, 0x200, 20}, {512, 448, 32, 0, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScoreVideoMode(c.w, c.h, c.depth, c.flags, 640, 448, 32, 0x200), c.score)
            << c.w << "x" << c.h;
    EXPECT_STREQ(VideoModeFlagName(0x205, 4), "FFINTERLACE ");
    EXPECT_STREQ(VideoModeFlagName(0x205, 2), "");
}

TEST_F(Fatal, NoArgumentsStopsBeforeAnyIopWork) {
    ps2::testing::StdoutCapture out;
    ps2::testing::LogCapture log;
    uint32_t shown = 0;
    RunOnEE([&] {
        EXPECT_THROW(SkyMain(0, nullptr), StopReport);
        // No camera yet: the display itself shows the report colour.
        ps2::testing::WaitVblank();
        ps2::testing::WaitVblank();
        const ps2::gs::Picture& pic = ps2::gs::ConsoleGs()->LastPicture();
        ASSERT_GE(pic.height, 448u);
        for (auto [x, y] : {std::pair{0u, 0u}, {320u, 224u}, {639u, 447u}})
            shown += ps2::testing::PixelRgb(pic, x, y) == 0x800000u;  // blue 128
    });
    EXPECT_EQ(shown, 3u);
    EXPECT_EQ(out.Text(),
              "In main\nFILE: framework/core/startup/sky/sky \nLINE: 711\n NO ARGUMENTS FOR DEMO DISK\n");
    EXPECT_EQ(log.Text().find("IOP reboot"), std::string::npos);
}

TEST_F(Fatal, AnAllocationThatCannotBeMetStops) {
    ps2::testing::StdoutCapture out;
    EXPECT_THROW(FrameworkAlloc(SIZE_MAX / 2, "x", 1), StopReport);
    EXPECT_NE(out.Text().find("OUT OF MEMORY"), std::string::npos);
    void* p = FrameworkAlloc(16, "x", 1);
    EXPECT_NE(p, nullptr);
    FrameworkFree(p);
    FrameworkFree(nullptr);
}

struct Recorder : VXS::CEventHandler {
    void HandleEvents(const VXS::CMsg& msg) override { last = msg.data, ++count; }
    uint32_t last = 0;
    int count = 0;
};

// Ends the main camera's update and shows it: waits for the flip past
// `flips` and for the picture to reach the screen.
void ShowMainCamera(uint64_t flips) {
    ASSERT_TRUE(VxCameraEndUpdate(mainCamera));
    ASSERT_TRUE(VxCameraShowRaster(mainCamera, nullptr, 1));
    _vxSkyDMAFlush();
    for (int i = 0; i < 20 && vxSkyDMA.flipsPerformed == flips; ++i) sceGsSyncV(0);
    ASSERT_GT(vxSkyDMA.flipsPerformed, flips);
    sceGsSyncV(0);
    sceGsSyncV(0);
}

// With the flags the program asks for, the chosen mode is the field-
// rendered 640 x 448 one; its picture shows the whole main camera, top to
// bottom.
TEST(Framework, TheProgramsVideoFlagsChooseAModeThatShowsTheWholeCamera) {
    RunOnEE([] {
        int w = 640, h = 448;
        ASSERT_TRUE(FrameworkStart(nullptr, w, h, 32, kMainVideoFlags, 16, 0, nullptr));
        VxVideoMode mode{};
        ASSERT_NE(VxEngineGetVideoModeInfo(&mode, VxEngineGetCurrentVideoMode()), nullptr);
        EXPECT_EQ(VxEngineGetCurrentVideoMode(), 72);
        EXPECT_EQ(mode.flags, 0x101u);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 448);
        EXPECT_EQ(mainCamera->frameBuffer->width, 640);
        EXPECT_EQ(mainCamera->frameBuffer->height, 448);

        // The camera's top 100 lines red, its bottom 100 green, blue between.
        VxRaster* band = VxRasterCreate(0, 0, 0, vxRASTERTYPECAMERA);
        ASSERT_NE(band, nullptr);
        const VxRGBA red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};
        const uint64_t flips = vxSkyDMA.flipsPerformed;
        ASSERT_TRUE(VxCameraBeginUpdate(mainCamera));
        ASSERT_TRUE(VxCameraClear(mainCamera, const_cast<VxRGBA*>(&blue), 3));
        VxRaster* whole = mainCamera->frameBuffer;
        for (const auto& [rect, colour] :
             {std::pair{VxRect{0, 0, 640, 100}, red}, std::pair{VxRect{0, 348, 640, 100}, green}}) {
            ASSERT_NE(VxRasterSubRaster(band, whole, &rect), nullptr);
            VxCameraSetRaster(mainCamera, band);
            ASSERT_TRUE(VxCameraClear(mainCamera, const_cast<VxRGBA*>(&colour), 1));
        }
        VxCameraSetRaster(mainCamera, whole);
        ASSERT_NO_FATAL_FAILURE(ShowMainCamera(flips));
        const ps2::gs::Picture& pic = ps2::gs::ConsoleGs()->LastPicture();
        ASSERT_EQ(pic.height, 448u);
        for (uint32_t y : {0u, 1u, 98u, 150u, 224u, 300u, 350u, 447u}) {
            const uint32_t want = y < 100 ? 0x0000FFu : y >= 348 ? 0x00FF00u : 0xFF0000u;
            for (uint32_t x : {0u, 320u, 639u}) {
                EXPECT_EQ(ps2::testing::PixelRgb(pic, x, y), want) << x << "," << y;
            }
        }
        VxRasterDestroy(band);
        FrameworkStop();
    });
}

namespace {

// A bitmap font of one glyph, "A": a 64 x 64 texture, left half green, right
// half white, one height unit wide; written as a font stream and read back,
// as the level's font resources are.
Vt2dFont* ReadGreenFont() {
    VxImage* image = VxImageCreate(64, 64, 32);
    VxImageAllocatePixels(image);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const uint8_t rgba[4] = {uint8_t(x < 32 ? 0 : 255), 255, uint8_t(x < 32 ? 0 : 255), 255};
            std::memcpy(image->pixels + y * image->stride + 4 * x, rgba, 4);
        }
    }
    VxRaster* raster = VxRasterCreate(64, 64, 32, vxRASTERTYPETEXTURE | 0x500);
    VxRasterSetFromImage(raster, image);
    VxImageDestroy(image);
    VxTexture* texture = VxTextureCreate(raster);
    VxTextureSetName(texture, "a");
    Vt2dFont* made = _vt2dFontCreate();
    made->kind = vt2dFONTKIND_BITMAP;
    made->texDictionary = VxTexDictionaryCreate();
    VxTexDictionaryAddTexture(made->texDictionary, texture);
    auto* glyph = static_cast<Vt2dFontGlyph*>(VxGrowListAddEntries(made->glyphs, 1));
    *glyph = {1.0f, raster, 0.0f, 0.0f, 1.0f, 1.0f, nullptr, 'a'};
    made->charMap['A'] = 0;
    made->numGlyphs = 1;
    VxMemory m{nullptr, 0};
    VxStream* out = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &m);
    EXPECT_EQ(Vt2dFontStreamWrite(made, out), made);
    VxStreamClose(out, &m);
    Vt2dFontDestroy(made);
    VxStream* in = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
    Vt2dFont* font = VxStreamFindChunk(in, vt2dID_FONT, nullptr, nullptr) ? Vt2dFontStreamRead(in) : nullptr;
    VxStreamClose(in, nullptr);
    _vxFree(m.base);
    return font;
}

}  // namespace

// The program's 2D toolkit draws on its own: with nothing but the framework
// started, a stroked path, a filled path and a line of bitmap-font text
// drawn through the toolkit into the main camera are in the shown frame.
TEST(Framework, TwoDToolkitDrawsStrokesFillsAndBitmapText) {
    WithFramework([] {
        VxV2d xStep{}, yStep{}, origin{};
        ASSERT_TRUE(Vt2dDeviceGetMetric(&xStep, &yStep, &origin));
        const float height = float(mainCamera->frameBuffer->height);
        // The 2D point at the centre of pixel (px, py), rows from the top.
        auto at = [&](float px, float py) {
            const float up = height - (py + 0.5f);
            return VxV2d{origin.x + (px + 0.5f) * xStep.x + up * yStep.x,
                         origin.y + (px + 0.5f) * xStep.y + up * yStep.y};
        };
        const float unit = std::hypot(yStep.x, yStep.y);
        Vt2dFont* font = ReadGreenFont();
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->render, Vt2dFontRenderFast);

        Vt2dBrush* brush = Vt2dBrushCreate();
        const VxRGBA red{255, 0, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
        Vt2dPath* stroke = Vt2dPathCreate();
        const VxV2d s0 = at(100, 80), s1 = at(540, 80);
        Vt2dPathMoveto(stroke, s0.x, s0.y);
        Vt2dPathLineto(stroke, s1.x, s1.y);
        Vt2dPath* fill = Vt2dPathCreate();
        const VxV2d f0 = at(100, 160), f1 = at(300, 320);
        Vt2dPathRect(fill, std::min(f0.x, f1.x), std::min(f0.y, f1.y), std::fabs(f1.x - f0.x),
                     std::fabs(f1.y - f0.y));

        const uint64_t flips = vxSkyDMA.flipsPerformed;
        const VxRGBA black{0, 0, 0, 255};
        ASSERT_TRUE(VxCameraBeginUpdate(mainCamera));
        ASSERT_TRUE(VxCameraClear(mainCamera, const_cast<VxRGBA*>(&black), 3));
        brush->width = 4 * unit;  // a band of 8 rows
        Vt2dBrushSetColours(brush, &red, &red, &red, &red);
        EXPECT_EQ(Vt2dPathStroke(stroke, brush), stroke);
        Vt2dBrushSetColours(brush, &blue, &blue, &blue, &blue);
        EXPECT_EQ(Vt2dPathFill(fill, brush), fill);
        Vt2dBrushSetColours(brush, &white, &white, &white, &white);
        VxV2d anchor = at(400, 400);  // the baseline's left end
        EXPECT_EQ(Vt2dFontShow(font, "AA", &anchor, brush, 64 * unit), font);
        ASSERT_NO_FATAL_FAILURE(ShowMainCamera(flips));

        const ps2::gs::Picture& pic = ps2::gs::ConsoleGs()->LastPicture();
        ASSERT_EQ(pic.height, 448u);
        struct Probe {
            const char* what;
            uint32_t x, y, rgb;
        };
        const Probe probes[] = {
            {"stroke", 110, 80, 0x0000FF},
            {"stroke", 530, 82, 0x0000FF},
            {"above the stroke", 320, 70, 0},
            {"fill", 110, 170, 0xFF0000},
            {"fill", 290, 310, 0xFF0000},
            {"beside the fill", 310, 240, 0},
            {"first A, green half", 410, 370, 0x00FF00},
            {"first A, white half", 450, 370, 0xFFFFFF},
            {"second A, green half", 474, 370, 0x00FF00},
            {"below the baseline", 420, 410, 0},
            {"after the text", 540, 370, 0},
        };
        for (const Probe& p : probes) {
            const uint32_t got = ps2::testing::PixelRgb(pic, p.x, p.y);
            // Each channel full or off, within what the GS's colour scale
            // and the glyph's texture filter leave.
            for (int c = 0; c < 24; c += 8) {
                const uint32_t want = (p.rgb >> c) & 0xFF, have = (got >> c) & 0xFF;
                EXPECT_TRUE(want ? have >= 0xE0 : have <= 0x10)
                    << p.what << " at " << p.x << "," << p.y << ": " << std::hex << got;
            }
        }
        EXPECT_NEAR(anchor.x - at(400, 400).x, 2 * 64 * unit, 1e-3f);
        Vt2dPathDestroy(fill);
        Vt2dPathDestroy(stroke);
        Vt2dBrushDestroy(brush);
        Vt2dFontDestroy(font);
    });
}

// A start that fails undoes what it did: the next one starts afresh.
TEST(Framework, AFailedStartUnwinds) {
    RunOnEE([] {
        int w = 640, h = 448;
        EXPECT_FALSE(FrameworkStart([] { return false; }, w, h, 32, 0x200, 16, 0, nullptr));
        EXPECT_EQ(mainCamera, nullptr);
        EXPECT_TRUE(FrameworkStart(nullptr, w, h, 32, 0x200, 16, 0, nullptr));
        FrameworkStop();
        EXPECT_EQ(mainCamera, nullptr);
        EXPECT_EQ(mainWorld, nullptr);
    });
}

// The stop takes the level messages away and ends with the memory report,
// once everything else is gone.
TEST(Framework, StopUnregistersTheLevelMessagesAndReportsMemoryLast) {
    static int reports;
    static bool afterTeardown;
    reports = 0;
    afterTeardown = false;
    memoryReportTestHook = [] {
        ++reports;
        afterTeardown = mainCamera == nullptr && mainWorld == nullptr;
    };
    WithFramework([] {
        VXS::CLevelLoader::GetInstance();
        EXPECT_NE(VXS::iMsgUnloadingLevel.node, nullptr);
        EXPECT_EQ(reports, 0);
    });
    memoryReportTestHook = nullptr;
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(afterTeardown);
    EXPECT_EQ(VXS::iMsgUnloadingLevel.node, nullptr);
    EXPECT_EQ(Startup::MG::AfterLevelLoad.node, nullptr);
}

// The 2D animation toolkit is open while the framework runs: maestros can
// be made; its free lists go when the framework stops.
TEST(Framework, OpensTheTwoDAnimationToolkit) {
    WithFramework([] {
        VtMaestro* maestro = VtMaestroCreate();
        ASSERT_NE(maestro, nullptr);
        EXPECT_EQ(VtMaestroDestroy(maestro), 1);
    });
    EXPECT_EQ(_vt2dAnimState.freeLists[vt2dANIMFL_MAESTRO], nullptr);
}

TEST(Framework, MainCameraPluginSlotsAndFrames) {
    WithFramework([] {
        ASSERT_NE(mainCamera, nullptr);
        EXPECT_EQ(renderCamera, mainCamera);
        EXPECT_EQ(fatalErrorDisplay.camera, mainCamera);
        EXPECT_EQ(worldSlots[0], mainWorld);
        EXPECT_EQ(std::bit_cast<uint32_t>(mainCamera->viewWindow.x), std::bit_cast<uint32_t>(0.57735026f));
        EXPECT_EQ(std::bit_cast<uint32_t>(mainCamera->viewWindow.y), std::bit_cast<uint32_t>(0.40414518f));
        EXPECT_EQ(mainCamera->frameBuffer->width, 640);
        EXPECT_EQ(mainCamera->zBuffer->height, 448);

        // The device has no mode without the exclusive flag, so none scores
        // 25: the first 640 x 448 x 32 mode wins with 9 (the others of its
        // score are no smaller).
        VxVideoMode mode{};
        EXPECT_EQ(VxEngineGetCurrentVideoMode(), 72);
        ASSERT_NE(VxEngineGetVideoModeInfo(&mode, VxEngineGetCurrentVideoMode()), nullptr);
        EXPECT_EQ(mode.flags, 0x101u);
        EXPECT_EQ(ScoreVideoMode(mode.width, mode.height, mode.depth, mode.flags, 640, 448, 32, 0x200), 9);

        // A new sector shows and has no surfaces yet.
        SectorData sector;
        std::memcpy(&sector, reinterpret_cast<uint8_t*>(mainWorld->rootSector) + sectorDataOffset,
                    sizeof sector);
        EXPECT_EQ(sector.visible, 1u);
        EXPECT_EQ(sector.surfaces, 0u);

        // A new light weighs 1.0; a new atomic carries the custom flag and
        // no owner; world slot 2 changes nothing.
        VpLight* light = VpLightCreate(1);
        ASSERT_NE(light, nullptr);
        EXPECT_EQ(*VxPluginData<float>(light, lightWeightOffset), 1.0f);
        VpLightDestroy(light);
        VpAtomic* atomic = VpAtomicCreate();
        ASSERT_NE(atomic, nullptr);
        EXPECT_TRUE(GetAtomicCustomFlag(atomic));
        EXPECT_EQ(GetAtomicOwner(atomic), nullptr);
        Recorder owner;
        SetAtomicOwner(atomic, &owner);
        VpAtomic* clone = VpAtomicClone(atomic);
        EXPECT_EQ(GetAtomicOwner(clone), &owner);
        SetAtomicCustomFlag(atomic, false);
        EXPECT_FALSE(GetAtomicCustomFlag(atomic));
        VpAtomicDestroy(clone);
        VpAtomicDestroy(atomic);

        // Frames: the tick carries the counter, render the camera.
        Recorder ticks, renders;
        ticks.LinkMsg(VXS::iMsgRunningTick, "VxUInt32", 0x8000);
        renders.LinkMsg(VXS::iMsgDoRender, nullptr, 0x8000);
        const uint32_t first = tickCounter;
        RunFrame();
        RunFrame();
        EXPECT_EQ(ticks.count, 2);
        EXPECT_EQ(ticks.last, first + 1);
        EXPECT_EQ(renders.count, 2);
        EXPECT_EQ(renders.last, ToAddr(mainCamera));
        ticks.UnlinkMsg(VXS::iMsgRunningTick);
        renders.UnlinkMsg(VXS::iMsgDoRender);
    });
}

TEST(Framework, ResizeKeepsTheFrameAndDestroyLetsChildrenGo) {
    WithFramework([] {
        Recorder resized;
        resized.LinkMsg(VXS::iMsgResizeCameraRasters, nullptr, 0x8000);
        VxFrame* frame = VxCameraGetFrame(mainCamera);
        const float halfWidth = mainCamera->viewWindow.x;
        ResizeMainCamera(320, 224, 16);
        EXPECT_EQ(VxCameraGetFrame(mainCamera), frame);
        EXPECT_EQ(renderCamera, mainCamera);
        EXPECT_EQ(fatalErrorDisplay.camera, mainCamera);  // the report follows the new camera
        EXPECT_EQ(mainCamera->frameBuffer->width, 320);
        EXPECT_EQ(mainCamera->viewWindow.x, halfWidth);
        EXPECT_EQ(mainCamera->viewWindow.y, 2 * (224.0f * halfWidth / 320.0f));  // below 400 lines: doubled
        EXPECT_EQ(resized.count, 1);
        ResizeMainCamera(0, 448, 16);
        EXPECT_EQ(renderCamera, nullptr);
        EXPECT_EQ(resized.count, 2);
        renderCamera = mainCamera;
        resized.UnlinkMsg(VXS::iMsgResizeCameraRasters);

        // A sub-camera draws into a window of the main camera's rasters.
        VxCamera* sub = CreateSubCamera({32, 16, 320, 224});
        ASSERT_NE(sub, nullptr);
        ASSERT_NE(sub->frameBuffer, nullptr);
        EXPECT_EQ(sub->frameBuffer->parent, mainCamera->frameBuffer);
        EXPECT_EQ(sub->frameBuffer->width, 320);
        EXPECT_EQ(sub->zBuffer->parent, mainCamera->zBuffer);
        EXPECT_EQ(sub->viewWindow.y, sub->viewWindow.x / (320.0f / 224.0f));
        DestroyCamera(sub);
        EXPECT_NE(mainCamera->frameBuffer, nullptr);

        // A camera's children keep where they are in the world.
        VxCamera* camera = CreateMainCamera(64, 32, 16);
        const VxV3d up{0, 5, 0}, right{3, 0, 0};
        VxFrameTranslate(VxCameraGetFrame(camera), &up, vxCOMBINEREPLACE);
        VxFrame* child = VxFrameCreate();
        VxFrameTranslate(child, &right, vxCOMBINEREPLACE);
        VxFrameAddChild(VxCameraGetFrame(camera), child);
        DestroyCamera(camera);
        EXPECT_EQ(child->object.parent, nullptr);
        const VxMatrix* m = VxFrameGetLTM(child);
        EXPECT_FLOAT_EQ(m->pos.x, 3);
        EXPECT_FLOAT_EQ(m->pos.y, 5);
        VxFrameDestroy(child);
    });
}

// The frame's wait for the scratchpad-to-memory channel goes through the
// coprocessor-0 condition.
TEST(Framework, WaitForTheChannelFromScratchpad) {
    RunOnEE([] {
        alignas(16) static uint8_t target[16 * 256];
        WriteHwReg(D_PCR, 0);
        WaitForScratchpadChannel();  // idle: D_PCR is left alone
        EXPECT_EQ(ReadHwReg(D_PCR), 0u);
        WriteHwReg(D8_CHCR + D_SADR_OFF, 0);
        WriteHwReg(D8_CHCR + D_MADR_OFF, ToAddr(target));
        WriteHwReg(D8_CHCR + D_QWC_OFF, 256);
        WriteHwReg(D8_CHCR, D_CHCR_MOD_NORMAL | D_CHCR_STR);
        ASSERT_TRUE(ps2::dma::Busy(8));
        WaitForScratchpadChannel();
        EXPECT_FALSE(ps2::dma::Busy(8));
        EXPECT_EQ(ReadHwReg(D_PCR) & 0x100, 0x100u);
        WriteHwReg(D_PCR, 0);
    });
}

TEST(Framework, ModesAndFrameTime) {
    WithFramework([] {
        Recorder runTicks, pauseTicks;
        runTicks.LinkMsg(VXS::iMsgRunningTick, "VxUInt32", 0x8000);
        pauseTicks.LinkMsg(VXS::iMsgPausedTick, "VxUInt32", 0x8000);
        // "VxUInt32" against "VxFrame*" does not link.
        EXPECT_FALSE(runTicks.LinkMsg(VXS::iMsgPreCClumpPtrDestroy, "VxUInt32", 0x8000));

        // Two ticks 250 ms apart give the longest frame.
        SystemTick();
        const uint32_t before = GetMilliseconds();
        while (GetMilliseconds() - before < 250) ps2::SpinWait();
        SystemTick();
        EXPECT_EQ(std::bit_cast<uint32_t>(frameTime), 0x3D888889u);

        SetPausedMode();
        SystemTick();
        EXPECT_EQ(pauseTicks.count, 1);
        EXPECT_EQ(runTicks.count, 2);

        // Frozen: no tick, but the audio is updated.
        SetFrozenMode();
        const uint32_t updates = ee::VxaCoreGetUpdateCount();
        SystemTick();
        EXPECT_EQ(pauseTicks.count, 1);
        EXPECT_EQ(runTicks.count, 2);
        EXPECT_EQ(ee::VxaCoreGetUpdateCount(), updates + 1);
        SetRunningMode();
        runTicks.UnlinkMsg(VXS::iMsgRunningTick);
        pauseTicks.UnlinkMsg(VXS::iMsgPausedTick);
    });
}

}  // namespace
