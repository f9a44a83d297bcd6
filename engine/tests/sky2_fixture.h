// The engine brought up on a fresh console with the PS2 device.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "plcore/vxengine.h"
#include "ps2/gif.h"
#include "ps2/gs.h"
#include "ps2/testing.h"
#include "skydevice.h"
#include "skydma.h"
#include "testsupport.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxraster.h"

namespace skytest {

// Starts the engine in `mode` (-1 keeps the configuration set by `configure`).
inline bool StartEngine(VxInt32 mode, const std::function<void()> &configure = {})
{
    vxtest::MemoryCounter::reset();
    _vxEngineSetDriver(&vxSkyEngineDriver);
    if (!VxEngineInit(&vxtest::countingMemory, 0, 0)) {
        return false;
    }
    VxInt32 parameter = 1;
    if (!VxEngineOpen(&parameter)) {
        return false;
    }
    if (configure) {
        configure();
    }
    if (!VxEngineSetVideoMode(mode)) {
        return false;
    }
    return VxEngineStart() != 0;
}

inline void StopEngine()
{
    EXPECT_TRUE(VxEngineStop());
    EXPECT_TRUE(VxEngineClose());
    EXPECT_TRUE(VxEngineTerm());
    EXPECT_EQ(vxtest::MemoryCounter::live(), 0) << "allocations not freed at term";
}

// Runs a test body on the EE of a fresh console with the engine started.
inline void OnConsole(VxInt32 mode, const std::function<void()> &body,
                      const std::function<void()> &configure = {})
{
    ASSERT_EQ(ps2::testing::RunOnEE([&] {
                  ASSERT_TRUE(StartEngine(mode, configure));
                  body();
                  StopEngine();
              }),
              0);
}

// A camera over a camera raster and a z raster of the draw size, or of the
// display size (what a field-rendered mode's draw buffer has room for).
struct Camera {
    VxCamera *camera = nullptr;
    VxFrame *frame = nullptr;
    VxRaster *colour = nullptr;
    VxRaster *z = nullptr;
    explicit Camera(bool displaySize = false)
    {
        const VxSkyVideoConfig &v = *_vxSkyGetVideoConfig();
        const VxVideoMode &size = displaySize ? v.displayMode : v.drawMode;
        colour = VxRasterCreate(size.width, size.height, 0, vxRASTERTYPECAMERA);
        z = VxRasterCreate(size.width, size.height, 0, vxRASTERTYPEZBUFFER);
        camera = VxCameraCreate();
        frame = VxFrameCreate();
        VxCameraSetFrame(camera, frame);
        VxCameraSetRaster(camera, colour);
        VxCameraSetZRaster(camera, z);
    }
    ~Camera()
    {
        VxCameraSetFrame(camera, nullptr);
        VxFrameDestroy(frame);
        VxCameraDestroy(camera);
        VxRasterDestroy(z);
        VxRasterDestroy(colour);
    }
    // One frame: clear to the colour and show.
    bool Frame(VxRGBA colourValue)
    {
        return VxCameraBeginUpdate(camera) && VxCameraClear(camera, &colourValue, 3) &&
               VxCameraEndUpdate(camera) && VxCameraShowRaster(camera, nullptr, 0);
    }
};

// Hands the queued work to the DMA and waits until `flips` flips happened.
inline void WaitForFlips(uint64_t flips)
{
    _vxSkyDMAFlush();
    for (int i = 0; i < 20 && vxSkyDMA.flipsPerformed < flips; i++) {
        sceGsSyncV(0);
    }
}

// Register writes that reach the GS, recorded on their way.
struct GsTap final : ps2::gif::GsPort {
    ps2::gif::GsPort *next = nullptr;
    std::vector<std::pair<uint8_t, uint64_t>> writes;
    void WriteReg(uint8_t reg, uint64_t value) override
    {
        if (reg != 0x7F) {
            writes.emplace_back(reg, value);
        }
        next->WriteReg(reg, value);
    }
    size_t WriteImage(const uint64_t *data, size_t count) override
    {
        return next->WriteImage(data, count);
    }
    size_t ReadImage(uint64_t *out, size_t count) override { return next->ReadImage(out, count); }
    void Install()
    {
        next = ps2::gs::ConsoleGs();
        ps2::gif::SetGsPort(this);
    }
    void Remove() { ps2::gif::SetGsPort(next); }
};

// Everything queued so far sent and drawn.
inline void Drain()
{
    _vxSkyDMAFlush();
    _vxSkyDMAFlush();
    WaitGsPathsIdle();
}

} // namespace skytest
