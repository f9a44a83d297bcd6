// The menu renderer: host time of a frame of 1,000 textured quads, from
// Renderer::Flush through the microcode's last XGKICK. The GIF's output
// goes to the recorder, so no GS fill is counted.
#include <benchmark/benchmark.h>

#include "display.h"
#include "ps2/gif.h"
#include "ps2/gs_lib.h"
#include "ps2/testing.h"
#include "renderer.h"
#include "vram.h"
#include "vupacket.h"

namespace {

void DrawQuads(VuPacket* p) {
    const float rgb[3] = {1, 1, 1};
    const float st[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int i = 0; i < 1000; ++i) {
        if (i % 50 == 0) p->LoadMatrix(Matrix::Identity());
        const float x = float(i % 40) * 16, y = float(i / 40) * 16;
        const float pos[4][3] = {{x, y, 0}, {x + 14, y, 0}, {x, y + 14, 0}, {x + 14, y + 14, 0}};
        for (int v = 0; v < 4; ++v) p->LoadVertexST(pos[v], rgb, st[v], v);
        p->DrawTexturedTriangle(0, 1, 2);
        p->DrawTexturedTriangle(1, 3, 2);
    }
}

void BM_ThousandTexturedQuads(benchmark::State& state) {
    uint64_t frames = 0;
    ps2::testing::RunOnEERecordingGif([&] {
        ResetPageTable();
        InitGraphics(640, 448);
        LoadVu1Microcode();
        Renderer r(0x10000);
        DrawQuads(r.Packet());
        for (auto _ : state) {
            ps2::gif::Recorder().Clear();
            r.Flush();  // sends the frame drawn before
            sceGsSyncPath(0, 0);
            state.PauseTiming();
            DrawQuads(r.Packet());
            state.ResumeTiming();
            ++frames;
        }
    });
    state.counters["frames"] = double(frames);
}
BENCHMARK(BM_ThousandTexturedQuads)->Unit(benchmark::kMicrosecond);

// The whole frame on the host: building the 1,000 quads as well.
void BM_ThousandTexturedQuadsBuiltAndSent(benchmark::State& state) {
    ps2::testing::RunOnEERecordingGif([&] {
        ResetPageTable();
        InitGraphics(640, 448);
        LoadVu1Microcode();
        Renderer r(0x10000);
        for (auto _ : state) {
            ps2::gif::Recorder().Clear();
            DrawQuads(r.Packet());
            r.Flush();
            sceGsSyncPath(0, 0);
        }
    });
}
BENCHMARK(BM_ThousandTexturedQuadsBuiltAndSent)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
