// vandrak's renderer: host time of whole frames, GS included. An empty frame
// (clear, render image, motion blur off), and one of 2,000 small textured
// triangles in 50 strips, half of them through the clipped program with
// their end triangles beyond the guard band. The off-screen variant draws
// the same triangles outside the scissor, so the GS rasterizes nothing:
// what it costs is our share (packets, DMA, VIF, the VU1 programs); the
// difference to the on-screen frame is the GS's. "build_us" is the EE's
// packet building alone.
#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "MathLib.h"
#include "Ps2/dmapacket.h"
#include "Ps2/renderer.h"
#include "Ps2/stddraw.h"
#include "camera.h"
#include "gamedata.h"
#include "ps2/addr.h"
#include "ps2/testing.h"
#include "ps2/vif.h"
#include "texture.h"
#include "main.h"
#include "view.h"

// The start-up module's globals, which this benchmark does not link.
volatile u32 VTimer = 0;
u16 demo_mediatype = 0;
void FlashBorder(int colour) {
    std::fprintf(stderr, "FlashBorder %06X\n", colour);
    std::abort();
}

namespace {

constexpr int kStrips = 50;
constexpr int kPairs = 21;  // 42 vertices, 40 triangles a strip

struct alignas(16) Texture {
    TTexture t;
    u8 pad[8];
    u32 head[4];
    u64 tag[2];
    u32 pixels[64 * 64];
};

void InitTexture(Texture& x) {
    x = Texture{};
    x.t.mVtbl = ToAddr(&TTexture::kVtbl);
    x.t.mPsm = gsreg::PSMCT32;
    x.t.mTex0 = gsreg::Tex0(0, 1, gsreg::PSMCT32, 6, 6, true, 0);
    x.t.mBitBltBuf = gsreg::BitBltBuf(0, 1, gsreg::PSMCT32, 0, 1, gsreg::PSMCT32);
    x.t.mTrxReg = gsreg::TrxReg(64, 64);
    x.head[3] = vifcode::Direct(64 * 64 / 4 + 1);
    x.tag[0] = gsreg::GifTag(64 * 64 / 4, true, false, 0, gsreg::kGifImage, 0);
    for (u32 i = 0; i < 64 * 64; ++i) x.pixels[i] = 0x80000000u | (i * 2654435761u >> 8);
    x.t.mImage = ToAddr(x.head);
    x.t.mImageQwc = u16(2 + 64 * 64 / 4);
    x.t.mSize = u16(TextureVramBlocks(gsreg::PSMCT32, 64, 64));
}

// The batch words of one strip: rows of small triangles at depth 100.
std::vector<u32> StripWords(int index, bool clipped, float yShift) {
    std::vector<u32> w;
    const u64 tag =
        gsreg::GifTag(2 * kPairs, true, true, gsreg::kPrimTriStrip | 0x8 | 0x10, gsreg::kGifPacked, 3);
    const u64 regs = gsreg::ST | gsreg::RGBAQ << 4 | gsreg::XYZF2 << 8;
    for (u64 v : {tag, regs}) w.push_back(u32(v)), w.push_back(u32(v >> 32));
    const float y0 = -35.0f + 1.4f * float(index % 25) + yShift;
    for (int i = 0; i < kPairs; ++i) {
        float x = -42.0f + 4.0f * float(i);
        if (clipped && (i == 0 || i == kPairs - 1)) x = i == 0 ? -320.0f : 320.0f;
        for (int k = 0; k < 2; ++k) {
            const float f[4] = {x, y0 + 1.2f * float(k), 100.0f, 1.0f};
            for (float v : f) w.push_back(std::bit_cast<u32>(v));
            for (u32 v : {u32(i * 200), u32(k * 4096), 0u, 0u}) w.push_back(v);
            for (u32 v : {128u, 128u, 128u, 0u}) w.push_back(v);
        }
    }
    return w;
}

void AppendObject(TRenderer* r, u32 entry, const std::vector<u32>& batch) {
    static const u8 colour[8] = {128, 128, 128, 128, 0, 0, 0, 0};
    TPacketBuffer& p = r->mPacket;
    p.OpenCnt();
    p.Put32(ps2::vif::Stcycl(4, 4));
    p.Put32(ps2::vif::Unpack(ps2::vif::kV4_32, 4, kVu1ObjectMatrix, false, false, true));
    p.PutBytes(&MathLib::Matrix::_identity, 64);
    p.Put32(ps2::vif::Unpack(ps2::vif::kV4_8, 2, kVu1MaterialColour, false, true));
    p.PutBytes(colour, 8);
    p.Put32(ps2::vif::Code(ps2::vif::kMscalf, 0, entry));
    p.Put32(ps2::vif::Stcycl(4, 4));
    p.Put32(ps2::vif::Unpack(ps2::vif::kV4_32, u32(batch.size() / 4), 0, false, false, true));
    p.PutBytes(batch.data(), u32(batch.size() * 4));
    p.Put32(ps2::vif::Code(ps2::vif::kMscnt));
    while (p.Used() % 16) p.Put32(0);
    p.Close();
}

void RunFrames(benchmark::State& state, bool triangles, float yShift) {
    double buildSeconds = 0;
    uint64_t frames = 0;
    ps2::testing::RunOnEE([&] {
        GameData.Construct();
        GameData.mCamera->mPlacement = MathLib::Matrix::_identity;
        GameData.mCamera->Setup();
        TRenderer* r = GameData.mRenderer;
        static Texture tex;
        InitTexture(tex);
        std::vector<std::vector<u32>> batches;
        for (int s = 0; s < kStrips; ++s)
            batches.push_back(StripWords(s, s >= kStrips / 2, yShift + (s >= 25 ? 40.0f : 0.0f)));
        for (auto _ : state) {
            r->DrawBegin();
            const auto t0 = std::chrono::steady_clock::now();
            GameData.mView->Begin(r);
            if (triangles) {
                tex.t.Select(r);
                for (int s = 0; s < kStrips; ++s)
                    AppendObject(r, s >= kStrips / 2 ? kDrawXyzStfRgb + kDrawClipped : kDrawXyzStfRgb,
                                 batches[size_t(s)]);
            }
            r->Draw2D();
            r->DrawFront2D();
            buildSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            r->DrawEnd();
            ++frames;
        }
    });
    state.counters["build_us"] = frames ? buildSeconds / double(frames) * 1e6 : 0;
}

void BM_EmptyFrame(benchmark::State& state) { RunFrames(state, false, 0); }
void BM_Triangles2000(benchmark::State& state) { RunFrames(state, true, 0); }
// The same frame with every triangle below the screen (outside the scissor).
void BM_Triangles2000OffScreen(benchmark::State& state) { RunFrames(state, true, -300.0f); }

BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Triangles2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Triangles2000OffScreen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
