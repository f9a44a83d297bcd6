// The PS2 world pipes: host time of a frame of a 10,000-triangle world (ten
// textured, lit sectors, an ambient and a directional light): the first
// frame instances every mesh, steady frames only bridge, run VU1 and draw.
#include <benchmark/benchmark.h>

#include <memory>

#include "plcore/vxengine.h"
#include "ps2/gs_lib.h"
#include "ps2/testing.h"
#include "ps2worldsupport.h"
#include "skydevice.h"
#include "skydma.h"
#include "vpgeometry.h"
#include "vplight.h"
#include "vppds.h"
#include "vpworldpipes.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vximage.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace {

// 10 sectors of 25 x 20 quads: 10,000 triangles.
constexpr VxInt32 kSectors = 10, kQuadsX = 25, kQuadsY = 20;

template <typename Frame>
void runWorld(benchmark::State &state, Frame &&perFrame)
{
    uint64_t frames = 0;
    ps2::testing::RunOnEE([&] {
        if (!startPs2WorldEngine(nullptr, 8 << 20)) {
            state.SkipWithError("engine start failed");
            return;
        }
        auto screen = std::make_unique<ScreenCamera>(VxV3d{50, 0, 0});
        VxCamera *camera = screen->camera;
        VxImage *image = VxImageCreate(64, 64, 32);
        VxImageAllocatePixels(image);
        for (VxInt32 i = 0; i < 64 * 64 * 4; i++) {
            image->pixels[i] = VxUInt8(i * 7);
        }
        VxRaster *texel = VxRasterCreate(64, 64, 32, vxRASTERTYPETEXTURE | 0x500);
        VxRasterSetFromImage(texel, image);
        VxImageDestroy(image);
        VxTexture *texture = VxTextureCreate(texel);
        GridWorld grid =
            makeGridWorld(kSectors, 10, 40, 100, kQuadsX, texture, vpWORLDNORMALS | 0x20, kQuadsY);
        VpWorldAddCamera(grid.world, camera);
        VpLight *ambient = VpLightCreate(vpLIGHTAMBIENT);
        VpLight *directional = VpLightCreate(vpLIGHTDIRECTIONAL);
        VxFrame *lightFrame = VxFrameCreate();
        _vxObjectHasFrameSetFrame(directional, lightFrame);
        VpWorldAddLight(grid.world, ambient);
        VpWorldAddLight(grid.world, directional);
        const VxRGBA background{0, 0, 64, 255};
        auto draw = [&] {
            VxCameraBeginUpdate(camera);
            VxCameraClear(camera, const_cast<VxRGBA *>(&background), 3);
            VpWorldRender(grid.world);
            VxCameraEndUpdate(camera);
            VxCameraShowRaster(camera, nullptr, 0);
            _vxSkyDMAFlush();
        };
        draw(); // instances made once before timing
        for (auto _ : state) {
            perFrame(draw);
            frames++;
        }
        _vxSkyDMAFlush();
        VpWorldRemoveLight(grid.world, ambient);
        VpWorldRemoveLight(grid.world, directional);
        _vxObjectHasFrameSetFrame(directional, nullptr);
        VxFrameDestroy(lightFrame);
        VpLightDestroy(ambient);
        VpLightDestroy(directional);
        VpWorldRemoveCamera(grid.world, camera);
        destroyGridWorld(grid);
        VxTextureDestroy(texture);
        screen.reset();
        VxEngineStop();
        VxEngineClose();
        VxEngineTerm();
    });
    state.counters["frames"] = double(frames);
    state.counters["triangles"] = double(2 * kSectors * kQuadsX * kQuadsY);
}

// Every frame starts with an empty arena: all ten sectors are instanced.
void BM_WorldFirstFrame(benchmark::State &state)
{
    runWorld(state, [](auto &draw) {
        VxResourcesEmptyArena();
        draw();
    });
}
BENCHMARK(BM_WorldFirstFrame)->Unit(benchmark::kMillisecond);

// Instances kept: the bridge, VU1 and the GS.
void BM_WorldSteadyFrame(benchmark::State &state)
{
    runWorld(state, [](auto &draw) { draw(); });
}
BENCHMARK(BM_WorldSteadyFrame)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
