// Particle tanks: host time of a frame of the game's two tanks of 600
// particles (position, colour, size in 32-byte records), each filled,
// instanced (stages), drawn (VU1) and shown (GS).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "plcore/vxengine.h"
#include "ps2/testing.h"
#include "ps2benchsupport.h"
#include "ps2worldsupport.h"
#include "skydma.h"
#include "vpptank.h"
#include "vpworld.h"
#include "vxcamera.h"
#include "vxframe.h"

namespace {

constexpr VxInt32 kParticles = 600;

struct Record {
    VxReal x, y, z, w;
    VxReal width, height;
    VxRGBA colour;
    VxUInt32 pad;
};
static_assert(sizeof(Record) == 32);

// What the game does each frame: lock, write every live particle, unlock,
// mark the count as changed and store it.
void fill(VpAtomic *tank, VxInt32 frame, VxReal offset)
{
    VpPTankLockStruct l;
    VpPTankLockProperty(tank, &l, vpPTANKDFLAGPOSITION, vpPTANKLFLAGWRITE);
    VpPTankLockProperty(tank, &l, vpPTANKDFLAGCOLOR, vpPTANKLFLAGWRITE);
    VpPTankLockProperty(tank, &l, vpPTANKDFLAGSIZE, vpPTANKLFLAGWRITE);
    for (VxInt32 i = 0; i < kParticles; i++) {
        const VxReal a = 0.01f * VxReal(i + frame);
        auto *r = reinterpret_cast<Record *>(l.data + size_t(i) * size_t(l.stride));
        *r = {offset + 20 * std::sin(a),
              10 * std::cos(3 * a),
              60 + VxReal(i % 40),
              0,
              0.5f,
              0.5f,
              {VxUInt8(i), VxUInt8(255 - i % 256), 128, 200},
              0};
    }
    VpPTankUnlock(tank);
    VpPTankData *d = VpPTankGetData(tank);
    d->instanceFlags |= vpPTANKIFLAGACTNUMCHG;
    d->pCount = kParticles;
}

void BM_TwoGameTanksFrame(benchmark::State &state)
{
    RunPs2WorldBench(state, [&](VxCamera *camera) {
        uint64_t frames = 0;
        const VxBBox box{{100, 100, 100}, {-100, -100, -100}};
        VpWorld *world = VpWorldCreate(&box);
        VpWorldAddCamera(world, camera);
        VxFrame *frame = VxFrameCreate();
        VpAtomic *tanks[2] = {VpPTankCreate(kParticles, 0x20080007, 0),
                              VpPTankCreate(kParticles, 0x20080007, 0)};
        for (VpAtomic *t : tanks) {
            VpAtomicSetFrame(t, frame);
        }
        const VxRGBA background{0, 0, 64, 255};
        VxInt32 n = 0;
        auto draw = [&] {
            VxCameraBeginUpdate(camera);
            VxCameraClear(camera, const_cast<VxRGBA *>(&background), 3);
            for (int k = 0; k < 2; k++) {
                fill(tanks[k], n, k == 0 ? -10.0f : 10.0f);
                tanks[k]->renderCallBack(tanks[k]);
            }
            VxCameraEndUpdate(camera);
            VxCameraShowRaster(camera, nullptr, 0);
            _vxSkyDMAFlush();
            n++;
        };
        draw();
        for (auto _ : state) {
            draw();
            frames++;
        }
        _vxSkyDMAFlush();
        for (VpAtomic *t : tanks) {
            VpAtomicSetFrame(t, nullptr);
            VpPTankDestroy(t);
        }
        VxFrameDestroy(frame);
        VpWorldRemoveCamera(world, camera);
        VpWorldDestroy(world);
        return frames;
    });
}
BENCHMARK(BM_TwoGameTanksFrame)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
