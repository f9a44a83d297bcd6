// The menu renderer's packet path: host time of a frame of 1,000 textured
// quads, from the packet's reset to the microcode's last XGKICK (the GIF's
// output goes to the recorder, so no GS fill is counted).
#include <benchmark/benchmark.h>

#include "ps2/dma_lib.h"
#include "ps2/gif.h"
#include "ps2/testing.h"
#include "vupacket.h"

namespace {

void BM_ThousandTexturedQuads(benchmark::State& state) {
    uint64_t frames = 0;
    ps2::testing::RunOnEERecordingGif([&] {
        LoadVu1Microcode();
        const Matrix screen(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2048, 2048, 0, 1);
        const Matrix clip(0.001f, 0, 0, 0, 0, 0.001f, 0, 0, 0, 0, 0.001f, 0, 0, 0, 0, 1);
        WriteVu1Data(&screen, vu1mem::kScreenMatrix, 4);
        WriteVu1Data(&clip, vu1mem::kClipMatrix, 4);
        VuPacket packet(0x10000);
        sceDmaChan* ch = sceDmaGetChan(1);
        const float rgb[3] = {1, 1, 1};
        const float st[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (auto _ : state) {
            ps2::gif::Recorder().Clear();
            packet.Reset();
            for (int i = 0; i < 1000; ++i) {
                if (i % 50 == 0) packet.LoadMatrix(Matrix::Identity());
                const float x = float(i % 40) * 16 - 320, y = float(i / 40) * 16 - 200;
                const float pos[4][3] = {{x, y, 1}, {x + 14, y, 1}, {x, y + 14, 1}, {x + 14, y + 14, 1}};
                for (int v = 0; v < 4; ++v) packet.LoadVertexST(pos[v], rgb, st[v], v);
                packet.DrawTexturedTriangle(0, 1, 2);
                packet.DrawTexturedTriangle(1, 3, 2);
            }
            packet.End(vuchain::kTagEnd, false);
            packet.Send();
            sceDmaSync(ch, 0, 0);
            ++frames;
        }
    });
    state.counters["frames"] = double(frames);
}
BENCHMARK(BM_ThousandTexturedQuads)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
