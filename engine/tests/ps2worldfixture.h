// The engine on a fresh console with the prebuilt pipes, the world library
// and the PS2 world pipes attached, for the tests of the PS2 world pipes.
#pragma once

#include "ps2worldsupport.h"
#include "sky2_fixture.h"
#include "vppds.h"
#include "vpworld.h"
#include "vpworldpipes.h"

namespace skytest {

// Runs the body on a fresh console with that engine, stopped afterwards.
inline void OnPs2World(const std::function<void()> &body, VxInt32 arena = 4 << 20,
                       bool pluginPipes = false)
{
    ASSERT_EQ(ps2::testing::RunOnEE([&] {
                  vxtest::MemoryCounter::reset();
                  ASSERT_TRUE(startPs2WorldEngine(&vxtest::countingMemory, arena, pluginPipes));
                  body();
                  StopEngine();
              }),
              0);
}

// The colour a frame is cleared to by DrawCameraFrame.
constexpr VxRGBA kBackground{0, 0, 64, 255};

// One frame of the camera: cleared to kBackground, drawn, shown; the
// picture the GS displayed.
inline const ps2::gs::Picture &DrawCameraFrame(VxCamera *camera, const std::function<void()> &draw)
{
    const uint64_t before = vxSkyDMA.flipsPerformed;
    EXPECT_TRUE(VxCameraBeginUpdate(camera));
    EXPECT_TRUE(VxCameraClear(camera, const_cast<VxRGBA *>(&kBackground), 3));
    draw();
    EXPECT_TRUE(VxCameraEndUpdate(camera));
    EXPECT_TRUE(VxCameraShowRaster(camera, nullptr, 0));
    WaitForFlips(before + 1);
    sceGsSyncV(0);
    sceGsSyncV(0);
    return ps2::gs::ConsoleGs()->LastPicture();
}

inline VxRGBA pixel(const ps2::gs::Picture &p, float x, float y)
{
    const uint8_t *c = p.At(uint32_t(x), uint32_t(y));
    return {c[0], c[1], c[2], 255};
}

inline void expectNear(VxRGBA got, VxRGBA want, int within)
{
    EXPECT_NEAR(got.red, want.red, within);
    EXPECT_NEAR(got.green, want.green, within);
    EXPECT_NEAR(got.blue, want.blue, within);
}

// A camera of the display's size at the origin looking along +z through a
// 0.5 x 0.35 window (near 0.5, far 200), in a world of its own.
struct WorldView {
    Camera cam;
    VpWorld *world = nullptr;
    static constexpr VxReal wx = 0.5f, wy = 0.35f;
    WorldView()
    {
        const VxBBox box{{100, 100, 100}, {-100, -100, -100}};
        world = VpWorldCreate(&box);
        const VxV2d window{wx, wy};
        VxCameraSetViewWindow(cam.camera, &window);
        VxCameraSetNearClipPlane(cam.camera, 0.5f);
        VxCameraSetFarClipPlane(cam.camera, 200.0f);
        VpWorldAddCamera(world, cam.camera);
    }
    ~WorldView()
    {
        VpWorldRemoveCamera(world, cam.camera);
        VpWorldDestroy(world);
    }
    WorldView(const WorldView &) = delete;
    WorldView &operator=(const WorldView &) = delete;
    VxReal width() const { return VxReal(cam.colour->width); }
    VxReal height() const { return VxReal(cam.colour->height); }
    // The pixel a camera-space point lands on.
    void project(VxV3d p, float *x, float *y) const
    {
        *x = (0.5f - 0.5f * p.x / (p.z * wx)) * width();
        *y = (0.5f - 0.5f * p.y / (p.z * wy)) * height();
    }
};

} // namespace skytest
