// Particle tanks: host time of a frame of two tanks of 600 particles
// (position, colour, size), each filled, instanced, drawn (VU1) and shown
// (GS): the game's tanks (32-byte records, sprite path A, stages) and
// buffered tanks (separate arrays written into the fast pipe's batches,
// double-buffered).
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

// A buffered tank: its arrays written straight into the buffer that goes
// next.
void fillBuffered(VpAtomic *tank, VxInt32 frame, VxReal offset)
{
    VpPTankLockStruct pos, colour, size;
    VpPTankLockProperty(tank, &pos, vpPTANKDFLAGPOSITION, vpPTANKLFLAGWRITE);
    VpPTankLockProperty(tank, &colour, vpPTANKDFLAGCOLOR, vpPTANKLFLAGWRITE);
    VpPTankLockProperty(tank, &size, vpPTANKDFLAGSIZE, vpPTANKLFLAGWRITE);
    for (VxInt32 i = 0; i < kParticles; i++) {
        const VxReal a = 0.01f * VxReal(i + frame);
        auto *p = reinterpret_cast<VxReal *>(pos.data + 16 * size_t(i));
        p[0] = offset + 20 * std::sin(a);
        p[1] = 10 * std::cos(3 * a);
        p[2] = 60 + VxReal(i % 40);
        *reinterpret_cast<VxRGBA *>(colour.data + 4 * size_t(i)) = {
            VxUInt8(i), VxUInt8(255 - i % 256), 128, 200};
        *reinterpret_cast<VxV2d *>(size.data + 8 * size_t(i)) = {0.5f, 0.5f};
    }
    VpPTankUnlock(tank);
    VpPTankData *d = VpPTankGetData(tank);
    d->instanceFlags |= vpPTANKIFLAGACTNUMCHG;
    d->pCount = kParticles;
}

using Fill = void (*)(VpAtomic *, VxInt32, VxReal);

void twoTanksFrame(benchmark::State &state, VxUInt32 dataFlags, VxUInt32 platformFlags, Fill fill)
{
    RunPs2WorldBench(state, [&](VxCamera *camera) {
        uint64_t frames = 0;
        const VxBBox box{{100, 100, 100}, {-100, -100, -100}};
        VpWorld *world = VpWorldCreate(&box);
        VpWorldAddCamera(world, camera);
        VxFrame *frame = VxFrameCreate();
        VpAtomic *tanks[2] = {VpPTankCreate(kParticles, dataFlags, platformFlags),
                              VpPTankCreate(kParticles, dataFlags, platformFlags)};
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
void BM_TwoGameTanksFrame(benchmark::State &state) { twoTanksFrame(state, 0x20080007, 0, fill); }
BENCHMARK(BM_TwoGameTanksFrame)->Unit(benchmark::kMillisecond);

void BM_TwoBufferedTanksFrame(benchmark::State &state)
{
    twoTanksFrame(state, 0x10000007, 0x2, fillBuffered);
}
BENCHMARK(BM_TwoBufferedTanksFrame)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
