// Video modes and device requests of the PS2 device.
#include "sky2_fixture.h"

namespace sky2_mode_test {
namespace {

using namespace skytest;

// Checks the video mode table and which device requests are accepted at each stage of bringing the
// engine up. The table is read directly, while the other tests run on the EE of a fresh console
// and take the engine through init, open, mode choice and start. Order matters: settings are made
// between open and start, and changes tried on the running engine are expected to fail. Errors
// raised by requests that should fail are mostly collected with vxtest::takeError before the test
// goes on.
TEST(SkyModes, TableRows)
{
    const VxVideoMode *t = _vxSkyVideoModeTable();
    struct Row {
        int index;
        VxVideoMode mode;
    };
    // A sample of rows from both the 50 Hz and 60 Hz parts of the table, up to its last index, 88.
    const Row rows[] = {
        {0, {256, 256, 16, 0x1, 50, 0x100}},  {5, {512, 512, 16, 0x101, 50, 0x100}},
        {7, {256, 512, 16, 0x3, 50, 0x100}},  {12, {256, 512, 16, 0x203, 50, 0x100}},
        {17, {256, 256, 16, 0x5, 50, 0x100}}, {22, {256, 256, 32, 0x1, 50, 0x500}},
        {44, {256, 224, 16, 0x1, 60, 0x100}}, {72, {640, 448, 32, 0x101, 60, 0x500}},
        {77, {640, 448, 32, 0x3, 60, 0x500}}, {86, {512, 224, 32, 0x5, 60, 0x500}},
        {87, {640, 480, 32, 0x1, 60, 0x500}}, {88, {640, 224, 32, 0x5, 60, 0x500}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.index);
        const VxVideoMode &m = t[r.index];
        EXPECT_EQ(m.width, r.mode.width);
        EXPECT_EQ(m.height, r.mode.height);
        EXPECT_EQ(m.depth, r.mode.depth);
        EXPECT_EQ(m.flags, r.mode.flags);
        EXPECT_EQ(m.refRate, r.mode.refRate);
        EXPECT_EQ(m.format, r.mode.format);
    }
}

TEST(SkyModes, RequestsBeforeAndAfterStart)
{
    ASSERT_EQ(ps2::testing::RunOnEE([] {
                  vxtest::MemoryCounter::reset();
                  _vxEngineSetDriver(&vxSkyEngineDriver);
                  ASSERT_TRUE(VxEngineInit(&vxtest::countingMemory, 0, 0));
                  VxInt32 parameter = 1;
                  ASSERT_TRUE(VxEngineOpen(&parameter));
                  // Valid indices are therefore 0 to 88, and 89, used below, is the first one past
                  // the end.
                  EXPECT_EQ(VxEngineGetNumVideoModes(), 89);
                  // The mode in force before any has been set.
                  EXPECT_EQ(VxEngineGetCurrentVideoMode(), 88);
                  EXPECT_EQ(VxEngineGetTextureMemorySize(), -1); // not started
                  vxtest::takeError();
                  VxVideoMode m{};
                  EXPECT_EQ(VxEngineGetVideoModeInfo(&m, 89), nullptr);
                  vxtest::takeError();
                  ASSERT_NE(VxEngineGetVideoModeInfo(&m, 87), nullptr);
                  EXPECT_EQ(m.height, 480);
                  EXPECT_FALSE(VxEngineSetVideoMode(89));
                  vxtest::takeError();
                  EXPECT_EQ(VxEngineGetMaxTextureSize(), 1024);
                  // Refused for the value itself, since the engine has not started yet.
                  EXPECT_FALSE(VxSkySetDrawWidth(300));
                  EXPECT_TRUE(VxSkySetZBufferDepth(1));
                  // The largest 24-bit depth, 2 to the 24th minus 1.
                  EXPECT_EQ(VxIm2DGetNearScreenZ(), 16777215.0f);
                  ASSERT_TRUE(VxEngineSetVideoMode(87));
                  ASSERT_TRUE(VxEngineStart());
                  EXPECT_EQ(_vxSkyGetVideoConfig()->standard, 0x50);
                  EXPECT_EQ(vxSkyState.resetInter, 0);
                  // Bits 24 to 27 of ZBUF hold the low four bits of the depth format. PSMZ24 is
                  // 0x31, which leaves 0x1.
                  EXPECT_EQ(vxSkyDisplay.draw0.ctx1.zbuf.data >> 24 & 0xF, 0x1u); // PSMZ24
                  // Index 72 is a valid row, so the refusal comes from the engine already running.
                  EXPECT_FALSE(VxEngineSetVideoMode(72));
                  vxtest::takeError();
                  EXPECT_FALSE(VxSkySetZBufferDepth(0));
                  EXPECT_FALSE(VxSkySetDrawWidth(512));
                  EXPECT_GT(VxEngineGetTextureMemorySize(), 0);
                  StopEngine();
              }),
              0);
}

TEST(SkyModes, ApplicationConfigurationKeptWithModeMinusOne)
{
    ASSERT_EQ(ps2::testing::RunOnEE([] {
                  // The lambda runs after VxEngineOpen and before the mode is set. Mode -1 then
                  // keeps what it wrote instead of loading a table row.
                  ASSERT_TRUE(StartEngine(-1, [] {
                      VxSkyVideoConfig &v = *_vxSkyGetVideoConfig();
                      v.displayMode = {512, 448, 32, 0x3, 60, 0};
                      v.drawMode = v.displayMode;
                      v.drawBuffers = v.displayBuffers = 2;
                      v.doubleBuffered = 1;
                      // Standard 0, like the format of 0 above, is left for the engine to fill in.
                      // After start they read 2 and 0x500.
                      v.standard = 0;
                  }));
                  const VxSkyVideoConfig &v = *_vxSkyGetVideoConfig();
                  EXPECT_EQ(v.standard, 2);
                  EXPECT_EQ(v.displayMode.format, 0x500);
                  // The low nine bits are the frame buffer base in 8192-byte pages. One buffer
                  // takes 512 x 448 x 4 = 917,504 bytes, or 112 pages, so the second display
                  // buffer starts right behind the first.
                  EXPECT_EQ(vxSkyDisplay.dispEven[1].dispfb & 0x1FF, 112u); // 512 x 448 x 4 bytes
                  StopEngine();
              }),
              0);
}

TEST(SkyModes, ConfigurationsThatDoNotFitAreRefused)
{
    ASSERT_EQ(ps2::testing::RunOnEE([] {
                  EXPECT_FALSE(StartEngine(-1, [] {
                      VxSkyVideoConfig &v = *_vxSkyGetVideoConfig();
                      v.displayMode = {640, 400, 32, 0x3, 60, 0x500}; // no standard has 400 lines
                      v.drawMode = v.displayMode;
                      v.drawBuffers = v.displayBuffers = 2;
                      v.doubleBuffered = 1;
                      v.standard = 0;
                  }));
                  vxtest::takeError();
                  // The engine was opened but never started, so it is closed and terminated
                  // directly. StopEngine would first expect VxEngineStop to succeed.
                  EXPECT_TRUE(VxEngineClose());
                  EXPECT_TRUE(VxEngineTerm());
              }),
              0);
}

} // namespace

} // namespace sky2_mode_test
