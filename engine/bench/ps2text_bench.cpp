// The 2D text pipe: host time of a frame drawing one 200-character run of a
// two-glyph font (instancing, constants, VU1 and the GS).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

#include "pipe/p2/vxim3d.h"
#include "plcore/vxengine.h"
#include "ps2/testing.h"
#include "ps2benchsupport.h"
#include "ps2worldsupport.h"
#include "skydma.h"
#include "vppds.h"
#include "vppds2d.h"
#include "vxcamera.h"

namespace {

constexpr VxUInt32 kChars = 200;

void BM_TextRunFrame(benchmark::State &state)
{
    RunPs2WorldBench(state, [&](VxCamera *camera) {
        uint64_t frames = 0;
        VxPipeline *pipe = VpPdsPipeById(vpPDS2DFONTPIPE);

        const Vt2dPipeGlyph glyphs[2] = {{0.04f, nullptr, 0, 0, 0.5f, 1},
                                         {0.03f, nullptr, 0.5f, 0, 1, 1}};
        Vt2dPipeFont font{};
        font.spacing = 0.005f;
        std::fill(std::begin(font.map), std::end(font.map), VxInt16(-1));
        font.map['A'] = 0;
        font.map['B'] = 1;
        font.glyphs = glyphs;
        std::string run;
        for (VxUInt32 i = 0; i < kChars; i++) {
            run += (i & 1) != 0 ? 'B' : 'A';
        }
        Vt2dPipeBrush brush{};
        for (Vt2dPipeCorner &k : brush.corners) {
            k = {255, 255, 255, 255, 0, 0};
        }
        brush.width = 1;
        Vt2dPipeState &s = *_vt2dPipeState();
        VxIm3DState im3d{};

        const VxRGBA background{0, 0, 64, 255};
        auto draw = [&] {
            VxCameraBeginUpdate(camera);
            VxCameraClear(camera, const_cast<VxRGBA *>(&background), 3);
            s = Vt2dPipeState{};
            s.boundCamera = camera;
            s.brush = &brush;
            s.font = &font;
            s.layerDepth = 1;
            VxMatrixSetIdentity(&s.deviceMatrix);
            s.deviceMatrix.pos = {-4, 0, 9};
            s.text = reinterpret_cast<const VxUInt8 *>(run.data());
            s.vertexCount = kChars;
            s.batchCount = kChars / 12;
            s.lengthValue = 0.1f;
            im3d.numVertices = VxUInt16(kChars);
            im3d.vertices = &im3d;
            im3d.stride = 20;
            VxPipelineExecute(pipe, &im3d.render, 0);
            VxCameraEndUpdate(camera);
            VxCameraShowRaster(camera, nullptr, 0);
            _vxSkyDMAFlush();
        };
        draw();
        for (auto _ : state) {
            draw();
            frames++;
        }
        _vxSkyDMAFlush();
        return frames;
    });
    state.counters["characters"] = double(kChars);
}
BENCHMARK(BM_TextRunFrame)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
