// GS image transfers, host to local and back: bytes of image data per
// second of host time.
#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "ps2/gs_mem.h"
#include "ps2/gs.h"
#include "ps2/gs_testing.h"
#include "ps2/gs_transfer.h"

namespace {

using ps2::gs::Psm;

// Host to local, 512x512 pixels. The same picture each time (a texture sent
// again as it stands: compared, not stored), or with `fresh`, one of two
// pictures in turn (a texture loaded over the one before: stored).
void Upload512(benchmark::State& state, Psm psm, bool fresh = false) {
    auto mem = ps2::gs::LocalMemory::Create();
    ps2::gs::TransferUnit xfer(*mem);
    const uint32_t bits = ps2::gs::TransferBits(psm);
    std::vector<uint64_t> pictures[2];
    for (uint64_t k = 0; k < 2; ++k) {
        pictures[k].resize(512 * 512 * bits / 64);
        for (size_t i = 0; i < pictures[k].size(); ++i) pictures[k][i] = (i + k) * 0x9E3779B97F4A7C15ull;
    }
    const uint32_t bw = 8;  // 512 pixels
    int turn = 0;
    for (auto _ : state) {
        const std::vector<uint64_t>& data = pictures[fresh ? turn ^= 1 : 0];
        xfer.WriteBitBltBuf(ps2::gs::BitBltBuf{0, 0, 0, 0, bw, uint32_t(psm)}.Encode());
        xfer.WriteTrxPos(0);
        xfer.WriteTrxReg(ps2::gs::TrxReg{512, 512}.Encode());
        xfer.WriteTrxDir(0);
        // As the GIF hands it over: one IMAGE packet of at most 32767 quadwords.
        for (size_t at = 0; at < data.size(); at += 2 * 32767)
            xfer.WriteImage(data.data() + at, std::min<size_t>(2 * 32767, data.size() - at));
        benchmark::DoNotOptimize(mem->Words()[0]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pictures[0].size() * 8));
}

// Host to local as the menu streams its textures: `count` different w x h
// pictures one after another into the same place (each loaded over the one
// drawn before: stored), each its own IMAGE packet.
void UploadEach(benchmark::State& state, Psm psm, uint32_t w, uint32_t h, uint32_t count) {
    auto mem = ps2::gs::LocalMemory::Create();
    ps2::gs::TransferUnit xfer(*mem);
    const uint32_t bits = ps2::gs::TransferBits(psm);
    std::vector<std::vector<uint64_t>> pictures(count);
    for (uint64_t k = 0; k < count; ++k) {
        pictures[k].resize(size_t(w) * h * bits / 64);
        for (size_t i = 0; i < pictures[k].size(); ++i)
            pictures[k][i] = (i + k * 977) * 0x9E3779B97F4A7C15ull;
    }
    const uint32_t bw = (w + 63) / 64;
    for (auto _ : state) {
        for (const std::vector<uint64_t>& data : pictures) {
            xfer.WriteBitBltBuf(
                ps2::gs::BitBltBuf{0, 0, 0, ps2::gs::BlockOfPage(420), bw, uint32_t(psm)}.Encode());
            xfer.WriteTrxPos(0);
            xfer.WriteTrxReg(ps2::gs::TrxReg{w, h}.Encode());
            xfer.WriteTrxDir(0);
            xfer.WriteImage(data.data(), data.size());
        }
        benchmark::DoNotOptimize(mem->Words()[0]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(count * pictures[0].size() * 8));
}

// Local to host, as a frame read-back: the same rectangle out again.
void Download512(benchmark::State& state, Psm psm) {
    auto mem = ps2::gs::LocalMemory::Create();
    ps2::gs::TransferUnit xfer(*mem);
    const uint32_t bits = ps2::gs::TransferBits(psm);
    std::vector<uint64_t> out(512 * 512 * bits / 64);
    for (auto _ : state) {
        xfer.WriteBitBltBuf(ps2::gs::BitBltBuf{0, 8, uint32_t(psm), 0, 0, 0}.Encode());
        xfer.WriteTrxPos(0);
        xfer.WriteTrxReg(ps2::gs::TrxReg{512, 512}.Encode());
        xfer.WriteTrxDir(1);
        benchmark::DoNotOptimize(xfer.ReadImage(out.data(), out.size()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size() * 8));
}

void BM_UploadCT32_512(benchmark::State& s) { Upload512(s, Psm::CT32); }
void BM_UploadT8_512(benchmark::State& s) { Upload512(s, Psm::T8); }
void BM_UploadCT16_512(benchmark::State& s) { Upload512(s, Psm::CT16); }
void BM_UploadT4_512(benchmark::State& s) { Upload512(s, Psm::T4); }
void BM_UploadNewCT32_512(benchmark::State& s) { Upload512(s, Psm::CT32, true); }
void BM_UploadNewCT24_512(benchmark::State& s) { Upload512(s, Psm::CT24, true); }
void BM_UploadNewT8_512(benchmark::State& s) { Upload512(s, Psm::T8, true); }

void BM_UploadEachCT32_16x16(benchmark::State& s) { UploadEach(s, Psm::CT32, 16, 16, 64); }
void BM_UploadEachCT24_128x128(benchmark::State& s) { UploadEach(s, Psm::CT24, 128, 128, 4); }
void BM_UploadEachCT32_128x64(benchmark::State& s) { UploadEach(s, Psm::CT32, 128, 64, 4); }

void BM_DownloadCT32_512(benchmark::State& s) { Download512(s, Psm::CT32); }

BENCHMARK(BM_UploadCT32_512);
BENCHMARK(BM_UploadT8_512);
BENCHMARK(BM_UploadCT16_512);
BENCHMARK(BM_UploadT4_512);
BENCHMARK(BM_UploadNewCT32_512);
BENCHMARK(BM_UploadNewCT24_512);
BENCHMARK(BM_UploadNewT8_512);
BENCHMARK(BM_UploadEachCT32_16x16);
BENCHMARK(BM_UploadEachCT24_128x128);
BENCHMARK(BM_UploadEachCT32_128x64);
BENCHMARK(BM_DownloadCT32_512);

}  // namespace

BENCHMARK_MAIN();

// --- Rasterizer fill rate: textured, Gouraud, alpha-blended, Z-tested ----

namespace {

using ps2::gs::Gs;
namespace reg = ps2::gs::reg;
namespace gt = ps2::gs::testing;

// A 640x448 PSMCT32 frame at page 0 over a depth buffer of `zpsm` at page
// 140, tested GEQUAL and written, drawn blended (Cs - Cd) * As + Cd.
std::vector<std::pair<uint8_t, uint64_t>> BlendedScreenRegs(Psm zpsm) {
    return {{reg::FRAME_1, gt::Frame(0, 10, Psm::CT32)},
            {reg::ZBUF_1, gt::Zbuf(140, zpsm)},
            {reg::SCISSOR_1, gt::Scissor(0, 639, 0, 447)},
            {reg::XYOFFSET_1, 0},
            {reg::PRMODECONT, 1},
            {reg::COLCLAMP, 1},
            {reg::TEST_1, gt::TestReg(false, 1, 0, 0, false, false, true, 2)},
            {reg::ALPHA_1, gt::Alpha(0, 1, 0, 1)}};
}

void SetupFill(Gs& gs, uint32_t filter) {
    // 640x448 PSMCT32 frame at page 0, Z32 at page 140, 256x256 texture at page 280.
    const uint32_t tbp = ps2::gs::BlockOfPage(280);
    std::vector<uint32_t> tex(256 * 256);
    for (uint32_t i = 0; i < tex.size(); ++i) tex[i] = 0x80000000u | (i * 2654435761u >> 8);
    gt::Upload(gs, tbp, 4, Psm::CT32, 0, 0, 256, 256, tex);
    gt::Packet p;
    p.Ad(BlendedScreenRegs(Psm::CT32));
    p.Ad({{reg::TEX0_1, gt::Tex0(tbp, 4, Psm::CT32, 8, 8, true, 0)},
          {reg::TEX1_1, filter << 5 | filter << 6},
          {reg::CLAMP_1, 0}});
    gt::Feed(gs, p.data);
}

// The eight-pixel spans a benchmark's second argument asks for: 0 the
// processor's best, 1 none. The same primitive fed again and
// again would soon be copied from its kept pages (a blend settles on a
// fixed point), so repeated draws are drawn: these measure the spans.
void UseVectorSpansOf(const benchmark::State& state) {
    const gt::VectorSpans v[] = {gt::VectorSpans::kBest, gt::VectorSpans::kOff};
    gt::UseVectorSpans(v[state.range(1)]);
    gt::ReuseRepeatedDraws(false);
}

void RestoreSpans() {
    gt::UseVectorSpans(gt::VectorSpans::kBest);
    gt::ReuseRepeatedDraws(true);
}

// Feeds p at each iteration, counting the pixels drawn, and puts the spans
// back as they were.
void FeedForPixels(benchmark::State& state, Gs& gs, const gt::Packet& p) {
    for (auto _ : state) gt::Feed(gs, p.data);
    state.SetItemsProcessed(int64_t(gs.PixelsDrawn()));
    state.counters["Mpix/s"] =
        benchmark::Counter(double(gs.PixelsDrawn()) / 1e6, benchmark::Counter::kIsRate);
    RestoreSpans();
}

void BM_FillSprite640x448(benchmark::State& state) {
    UseVectorSpansOf(state);
    Gs gs;
    SetupFill(gs, uint32_t(state.range(0)));
    gt::Packet p;
    // IIP, TME, ABE, FST; one sprite over the screen.
    p.Ad({{reg::PRIM, gt::Prim(6, 1 | 2 | 8 | 32)},
          {reg::RGBAQ, gt::Rgbaq(128, 100, 80, 0x60)},
          {reg::UV, gt::Uv(0, 0)},
          {reg::XYZ2, gt::Xyz(0, 0, 1000)},
          {reg::UV, gt::Uv(256 * 16, 256 * 16)},
          {reg::XYZ2, gt::Xyz(640 * 16, 448 * 16, 1000)}});
    FeedForPixels(state, gs, p);
}
BENCHMARK(BM_FillSprite640x448)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"bilinear", "vector"});

void BM_FillTriangles32(benchmark::State& state) {
    UseVectorSpansOf(state);
    Gs gs;
    SetupFill(gs, uint32_t(state.range(0)));
    // 32x32 right triangles (512 pixels each) over the screen, perspective ST/Q.
    std::vector<std::pair<uint8_t, uint64_t>> w;
    w.push_back({reg::PRIM, gt::Prim(3, 1 | 2 | 8)});
    for (uint32_t ty = 0; ty < 14; ++ty)
        for (uint32_t tx = 0; tx < 20; ++tx) {
            const uint32_t x = tx * 32 * 16, y = ty * 32 * 16;
            w.push_back({reg::RGBAQ, gt::Rgbaq(128, 60, 20, 0x40, 1.0f)});
            w.push_back({reg::ST, gt::St(0, 0)});
            w.push_back({reg::XYZ2, gt::Xyz(x, y, 2000)});
            w.push_back({reg::RGBAQ, gt::Rgbaq(20, 128, 60, 0x60, 0.8f)});
            w.push_back({reg::ST, gt::St(0.1f, 0)});
            w.push_back({reg::XYZ2, gt::Xyz(x + 512, y, 2000)});
            w.push_back({reg::RGBAQ, gt::Rgbaq(60, 20, 128, 0x80, 0.9f)});
            w.push_back({reg::ST, gt::St(0, 0.1f)});
            w.push_back({reg::XYZ2, gt::Xyz(x, y + 512, 2000)});
        }
    gt::Packet p;
    p.Ad(w);
    FeedForPixels(state, gs, p);
}
BENCHMARK(BM_FillTriangles32)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"bilinear", "vector"});

// Untextured triangles blended (Cs - Cd) * As + Cd over a CT32 frame, 24-bit
// depth tested GEQUAL and written: the screen in bands 64 rows high, two
// triangles each, so that the rows run from a few pixels to the screen's
// width. Flat: one colour and one depth per triangle (a pass over the
// screen); else Gouraud-shaded, the depth changing along the rows.
void BM_BlendedTrianglesZ24(benchmark::State& state) {
    UseVectorSpansOf(state);
    Gs gs;
    gt::Packet setup;
    setup.Ad(BlendedScreenRegs(Psm::Z24));
    gt::Feed(gs, setup.data);
    const bool gouraud = state.range(0) != 0;
    std::vector<std::pair<uint8_t, uint64_t>> w;
    w.push_back({reg::PRIM, gt::Prim(3, (gouraud ? 1 : 0) | 8)});
    for (uint32_t band = 0; band < 7; ++band) {
        const uint32_t y0 = band * 64 * 16, y1 = y0 + 64 * 16;
        const uint32_t corners[2][3][2] = {{{0, y0}, {640 * 16, y0}, {0, y1}},
                                           {{640 * 16, y0}, {640 * 16, y1}, {0, y1}}};
        for (const auto& tri : corners)
            for (uint32_t v = 0; v < 3; ++v) {
                const uint32_t k = gouraud ? v : 0;
                w.push_back({reg::RGBAQ, gt::Rgbaq(40 + 60 * k, 200 - 50 * k, 90, 0x40 + 0x20 * k)});
                w.push_back(
                    {reg::XYZ2, gt::Xyz(tri[v][0], tri[v][1], 0x400000 + (gouraud ? tri[v][0] * 64 : 0))});
            }
    }
    gt::Packet p;
    p.Ad(w);
    FeedForPixels(state, gs, p);
}
BENCHMARK(BM_BlendedTrianglesZ24)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"gouraud", "vector"});

void BM_ReadOut640x448(benchmark::State& state) {
    Gs gs;
    gs.WritePriv(ps2::gs::priv::PMODE, 0x02);
    gs.WritePriv(ps2::gs::priv::SMODE2, 1);
    gs.WritePriv(ps2::gs::priv::DISPLAY2, 636 | 50 << 12 | 3 << 23 | 2559ull << 32 | 447ull << 44);
    gs.WritePriv(ps2::gs::priv::DISPFB2, 10 << 9);
    int field = 0;
    ps2::gs::testing::SkipUnchangedReadOuts(state.range(0) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(gs.ReadOut(field ^= 1).rgb.data());
    ps2::gs::testing::SkipUnchangedReadOuts(true);
}
// unchanged 0: each field read in full; 1: as the session does, skipped
// while the registers and shown pages stay.
BENCHMARK(BM_ReadOut640x448)->Arg(0)->Arg(1)->ArgName("unchanged");

// Circuit 2 alone on a field display (FFMD 1), as a double-buffered
// program shows its frames, each drawn anew: three 640x224 buffers of other
// pictures shown in turn, one a field, so that every line of a field
// changes at each V-blank.
void BM_ReadOutFlip640x448(benchmark::State& state) {
    namespace gs = ps2::gs;
    Gs g;
    g.WritePriv(gs::priv::PMODE, gs::Pmode(0, 1, 0, 0, 0, 0));
    g.WritePriv(gs::priv::SMODE2, gs::Smode2(1, 1));
    g.WritePriv(gs::priv::DISPLAY2, gs::Display(636, 50, 3, 0, 2559, 447));
    uint32_t* w = g.Mem().Words();
    for (uint32_t i = 0; i < gs::kMemWords; ++i) w[i] = i * 2654435761u;
    const uint32_t fbp[3] = {0, 70, 140};
    for (int k = 0; auto _ : state) {
        g.WritePriv(gs::priv::DISPFB2, gs::DispFb(fbp[k % 3], 10, uint32_t(Psm::CT32)));
        benchmark::DoNotOptimize(g.ReadOut(k % 2).rgb.data());
        k = (k + 1) % 6;
    }
}
BENCHMARK(BM_ReadOutFlip640x448);

}  // namespace

// --- Clears, small textured strips and a two-circuit read-out -------------

namespace {

// A 640x448 frame at page 0 and its depth at page 140 (PSMCT32 and Z24
// unless told), depth test ALWAYS and depth write: a frame clear.
void SetupClear(Gs& gs, Psm fpsm = Psm::CT32, Psm zpsm = Psm::Z24) {
    gt::Packet p;
    p.Ad({{reg::FRAME_1, gt::Frame(0, 10, fpsm)},
          {reg::ZBUF_1, gt::Zbuf(140, zpsm)},
          {reg::SCISSOR_1, gt::Scissor(0, 639, 0, 447)},
          {reg::XYOFFSET_1, 0},
          {reg::PRMODECONT, 1},
          {reg::COLCLAMP, 1},
          {reg::TEST_1, gt::TestReg(false, 1, 0, 0, false, false, true, 1)}});
    gt::Feed(gs, p.data);
}

// The screen cleared as 20 columns 32 pixels wide, as a renderer clears its
// frame and depth: each a sprite, or a flat triangle strip of 32x32 squares.
gt::Packet ClearColumns(bool strips) {
    std::vector<std::pair<uint8_t, uint64_t>> w;
    w.push_back({reg::RGBAQ, gt::Rgbaq(10, 20, 30, 0x80)});
    for (uint32_t c = 0; c < 20; ++c) {
        if (!strips) {
            w.push_back({reg::PRIM, gt::Prim(6, 0)});
            w.push_back({reg::XYZ2, gt::Xyz(c * 32 * 16, 0, 0x1234)});
            w.push_back({reg::XYZ2, gt::Xyz((c + 1) * 32 * 16, 448 * 16, 0x1234)});
            continue;
        }
        w.push_back({reg::PRIM, gt::Prim(4, 0)});
        for (uint32_t k = 0; k <= 14; ++k) {
            w.push_back({reg::XYZ2, gt::Xyz((c + 1) * 32 * 16, k * 32 * 16, 0x1234)});
            w.push_back({reg::XYZ2, gt::Xyz(c * 32 * 16, k * 32 * 16, 0x1234)});
        }
    }
    gt::Packet p;
    p.Ad(w);
    return p;
}

// One flat sprite over the screen.
void BM_ClearSprite640x448(benchmark::State& state) {
    Gs gs;
    SetupClear(gs);
    gt::Packet p;
    p.Ad({{reg::PRIM, gt::Prim(6, 0)},
          {reg::RGBAQ, gt::Rgbaq(10, 20, 30, 0x80)},
          {reg::XYZ2, gt::Xyz(0, 0, 0x1234)},
          {reg::XYZ2, gt::Xyz(640 * 16, 448 * 16, 0x1234)}});
    for (auto _ : state) gt::Feed(gs, p.data);
    state.counters["Mpix/s"] =
        benchmark::Counter(double(gs.PixelsDrawn()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClearSprite640x448);

// The same screen as strips of 32x32 squares in columns (ClearColumns).
void BM_ClearColumns640x448(benchmark::State& state) {
    Gs gs;
    SetupClear(gs);
    const gt::Packet p = ClearColumns(true);
    for (auto _ : state) gt::Feed(gs, p.data);
    state.counters["Mpix/s"] =
        benchmark::Counter(double(gs.PixelsDrawn()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClearColumns640x448);

// Clears of a 640x448 frame and depth in the formats the programs use, in
// columns 32 pixels wide as they draw them: sprites (shape 0) or strips of
// 32x32 squares (1), into a frame and depth of the given PSM codes, the
// frame at page 0 and the depth at page 140. Repeated draws are drawn, not
// copied from kept pages: a program's clear finds the last frame's pixels.
void BM_ClearColumnsIn(benchmark::State& state) {
    gt::ReuseRepeatedDraws(false);
    Gs gs;
    SetupClear(gs, Psm(state.range(1)), Psm(state.range(2)));
    const gt::Packet p = ClearColumns(state.range(0) != 0);
    for (auto _ : state) gt::Feed(gs, p.data);
    state.counters["Mpix/s"] =
        benchmark::Counter(double(gs.PixelsDrawn()) / 1e6, benchmark::Counter::kIsRate);
    gt::ReuseRepeatedDraws(true);
}
BENCHMARK(BM_ClearColumnsIn)
    ->Args({0, int(Psm::CT32), int(Psm::Z16)})
    ->Args({0, int(Psm::CT32), int(Psm::Z24)})
    ->Args({1, int(Psm::CT32), int(Psm::Z24)})
    ->Args({0, int(Psm::CT16), int(Psm::Z16)})
    ->Args({1, int(Psm::CT16), int(Psm::Z16)})
    ->ArgNames({"triangles", "frame", "depth"});

// A field's clear as a renderer of interlaced fields draws it: a 640x224
// PSMCT32 frame and Z24 depth (depth test ALWAYS, depth written) cleared in
// 20 columns 32 pixels wide, each a strip of eight 32x32 squares (its last
// row past the scissor), one strip a draw; the offset of the odd field
// half a line down, which puts the corners half a pixel above the rows.
void BM_FieldClearColumns640x224(benchmark::State& state) {
    gt::ReuseRepeatedDraws(false);
    Gs gs;
    SetupClear(gs);
    constexpr uint32_t kLeft = (2048 - 320) * 16, kTop = (2048 - 112) * 16;
    const uint64_t offset = gt::XyOffset(kLeft, kTop) | (state.range(0) ? ps2::gs::kXyOffsetHalfLine : 0);
    gt::Packet setup;
    setup.Ad({{reg::SCISSOR_1, gt::Scissor(0, 639, 0, 223)}, {reg::XYOFFSET_1, offset}});
    gt::Feed(gs, setup.data);
    std::vector<std::pair<uint8_t, uint64_t>> w;
    w.push_back({reg::RGBAQ, gt::Rgbaq(0, 0, 0, 0x80)});
    for (uint32_t c = 0; c < 20; ++c) {
        w.push_back({reg::PRIM, gt::Prim(4, 0)});
        for (uint32_t k = 0; k < 8; ++k) {
            w.push_back({reg::XYZ2, gt::Xyz(kLeft + (c + 1) * 32 * 16, kTop + k * 32 * 16, 0x1234)});
            w.push_back({reg::XYZ2, gt::Xyz(kLeft + c * 32 * 16, kTop + k * 32 * 16, 0x1234)});
        }
    }
    gt::Packet p;
    p.Ad(w);
    for (auto _ : state) gt::Feed(gs, p.data);
    state.counters["Mpix/s"] =
        benchmark::Counter(double(gs.PixelsDrawn()) / 1e6, benchmark::Counter::kIsRate);
    gt::ReuseRepeatedDraws(true);
}
BENCHMARK(BM_FieldClearColumns640x224)->Arg(0)->Arg(1)->ArgName("odd");

// 2,000 small Gouraud-shaded textured triangles (about 64 pixels each) in
// strips, alpha test GEQUAL with FB_ONLY, depth test GEQUAL: a scene's
// batch of geometry.
void BM_SmallTexturedStrips2000(benchmark::State& state) {
    Gs gs;
    SetupFill(gs, 0);
    gt::Packet setup;
    setup.Ad({{reg::TEST_1, gt::TestReg(true, 5, 0x7F, 1, false, false, true, 2)},
              {reg::TEX0_1, gt::Tex0(ps2::gs::BlockOfPage(280), 4, Psm::CT32, 6, 6, true, 0)}});
    gt::Feed(gs, setup.data);
    std::vector<std::pair<uint8_t, uint64_t>> w;
    for (uint32_t strip = 0; strip < 50; ++strip) {
        w.push_back({reg::PRIM, gt::Prim(4, 1 | 2)});
        const uint32_t y = 20 + strip * 8;
        for (uint32_t i = 0; i < 21; ++i)
            for (uint32_t k = 0; k < 2; ++k) {
                w.push_back({reg::RGBAQ, gt::Rgbaq(128, 100 + 20 * k, 90, 0x80, 1.0f)});
                w.push_back({reg::ST, gt::St(float(i) / 20.f, float(k))});
                w.push_back(
                    {reg::XYZ2, gt::Xyz((10 + i * 12) * 16 + strip * 16, (y + k * 11) * 16, 2000 + strip)});
            }
    }
    gt::Packet p;
    p.Ad(w);
    for (auto _ : state) gt::Feed(gs, p.data);
    state.counters["Mpix/s"] =
        benchmark::Counter(double(gs.PixelsDrawn()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SmallTexturedStrips2000);

// A frame of a game's small primitives as a renderer sends them: 400
// textured Gouraud strips of four triangles about 8 pixels across, each
// with its own PRIM, every eighth strip sending its TEST and ALPHA again as
// they stand, then 300 flat sprites 12 pixels square, each its own PRIM. What
// it measures is mostly the work around each primitive: its set-up, the
// marks of the pages it draws into, the repeat check and the accounting.
void BM_SmallDrawsFrame(benchmark::State& state) {
    Gs gs;
    SetupFill(gs, 0);
    std::vector<std::pair<uint8_t, uint64_t>> w;
    for (uint32_t i = 0; i < 400; ++i) {
        if (i % 8 == 0) {
            w.push_back({reg::TEST_1, gt::TestReg(false, 1, 0, 0, false, false, true, 2)});
            w.push_back({reg::ALPHA_1, gt::Alpha(0, 1, 0, 1)});
        }
        w.push_back({reg::PRIM, gt::Prim(4, 1 | 2 | 8)});
        const uint32_t x = 8 + i % 20 * 30, y = 8 + i / 20 * 21;
        for (uint32_t k = 0; k < 6; ++k) {
            w.push_back({reg::RGBAQ, gt::Rgbaq(128, 40 + 20 * k, 90, 0x80, 1.0f)});
            w.push_back({reg::ST, gt::St(float(k / 2) / 3.f, float(k % 2))});
            w.push_back({reg::XYZ2, gt::Xyz((x + k / 2 * 8) * 16, (y + k % 2 * 8) * 16, 3000 + i)});
        }
    }
    for (uint32_t i = 0; i < 300; ++i) {
        const uint32_t x = 4 + i % 30 * 21, y = 4 + i / 30 * 44;
        w.push_back({reg::PRIM, gt::Prim(6, 0)});
        w.push_back({reg::RGBAQ, gt::Rgbaq(i & 255, 90, 200, 0x80)});
        w.push_back({reg::XYZ2, gt::Xyz(x * 16, y * 16, 4000)});
        w.push_back({reg::XYZ2, gt::Xyz((x + 12) * 16, (y + 12) * 16, 4000)});
    }
    gt::Packet p;
    p.Ad(w);
    for (auto _ : state) gt::Feed(gs, p.data);
    state.SetItemsProcessed(int64_t(state.iterations()) * (400 * 4 + 300));
    state.counters["Mpix/s"] =
        benchmark::Counter(double(gs.PixelsDrawn()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SmallDrawsFrame);

// The quads of the menu's pictures (BM_BilinearPictures), each `texels`
// texels across.
std::vector<std::pair<uint8_t, uint64_t>> PictureQuads(float texels) {
    std::vector<std::pair<uint8_t, uint64_t>> w;
    for (uint32_t ty = 0; ty < 10; ++ty)
        for (uint32_t tx = 0; tx < 15; ++tx) {
            w.push_back(
                {reg::PRIM, gt::Prim(ps2::gs::kPrimTriangleStrip, ps2::gs::kPrimTme | ps2::gs::kPrimAbe)});
            const float s0 = float(tx % 4) * 0.25f, t0 = float(ty % 4) * 0.25f, span = texels / 256.f;
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t cx = k & 1, cy = k >> 1;
                w.push_back({reg::RGBAQ, gt::Rgbaq(120, 110, 100, 0x60, 1.0f)});
                w.push_back({reg::ST, gt::St(s0 + float(cx) * span, t0 + float(cy) * span)});
                w.push_back({reg::XYZ2, gt::Xyz((8 + tx * 42 + cx * 40) * 16 + 5,
                                                (4 + ty * 44 + cy * 40) * 16 + 3, 3000)});
            }
        }
    return w;
}

// Pictures of a menu: quads 40 pixels square of one flat colour, blended,
// depth-tested, each showing 64 x 64 texels of the 256 x 256 texture's
// decoded copy bilinear, shrunk (by 1.6) or, with 'magnified', at 0.8 of
// a texel a pixel (about the sizes the menu's pictures are drawn at).
void BM_BilinearPictures(benchmark::State& state) {
    Gs gs;
    SetupFill(gs, 1);
    gt::ReuseRepeatedDraws(false);
    const float texels = state.range(0) ? 32.f : 64.f;  // across each quad
    gt::Packet p;
    p.Ad(PictureQuads(texels));
    for (auto _ : state) gt::Feed(gs, p.data);
    state.counters["Mpix/s"] =
        benchmark::Counter(double(gs.PixelsDrawn()) / 1e6, benchmark::Counter::kIsRate);
    RestoreSpans();
}
BENCHMARK(BM_BilinearPictures)->Arg(0)->Arg(1)->ArgName("magnified");

// The pictures of BM_BilinearPictures (not magnified) as a glow added over
// the frame: Cs * As + Cd, the colour's alpha (TCC off), alpha tested
// GREATER with FB_ONLY, over a 24-bit depth tested GEQUAL and written.
void BM_AddedPictures(benchmark::State& state) {
    Gs gs;
    SetupFill(gs, 1);
    gt::ReuseRepeatedDraws(false);
    const uint32_t tbp = ps2::gs::BlockOfPage(280);
    gt::Packet setup;
    setup.Ad({{reg::ZBUF_1, gt::Zbuf(140, Psm::Z24)},
              {reg::TEST_1, gt::TestReg(true, ps2::gs::kAtstGreater, 0x10, ps2::gs::kAfailFbOnly, false,
                                        false, true, ps2::gs::kZtstGequal)},
              {reg::ALPHA_1,
               gt::Alpha(ps2::gs::kBlendCs, ps2::gs::kBlendZero, ps2::gs::kBlendAs, ps2::gs::kBlendCd)},
              {reg::TEX0_1, gt::Tex0(tbp, 4, Psm::CT32, 8, 8, false, 0)}});
    gt::Feed(gs, setup.data);
    gt::Packet p;
    p.Ad(PictureQuads(64.f));
    FeedForPixels(state, gs, p);
}
BENCHMARK(BM_AddedPictures);

// A 24-bit picture of the screen's size (too large for a decoded copy: its
// texels come from memory) drawn back over the screen texel for pixel,
// bilinear with UV, as the two triangles of a quad, blended and
// depth-tested against 24-bit depth: a menu's pass over a picture it drew
// before.
void BM_TexelForPixel24(benchmark::State& state) {
    Gs gs;
    const uint32_t tbp = ps2::gs::BlockOfPage(280);
    std::vector<uint32_t> tex(640 * 448);
    for (uint32_t i = 0; i < tex.size(); ++i) tex[i] = i * 2654435761u >> 8;
    gt::Upload(gs, tbp, 10, Psm::CT24, 0, 0, 640, 448, tex);
    gt::Packet p;
    p.Ad(BlendedScreenRegs(Psm::Z24));
    p.Ad({{reg::TEX0_1, gt::Tex0(tbp, 10, Psm::CT24, 10, 9, true, 0)},
          {reg::TEX1_1, 1 << 5 | 1 << 6},
          {reg::CLAMP_1, 0},
          {reg::TEXA, ps2::gs::Texa(0x80, 0, 0x80)}});
    gt::Feed(gs, p.data);
    gt::ReuseRepeatedDraws(false);
    std::vector<std::pair<uint8_t, uint64_t>> w;
    w.push_back({reg::PRIM, gt::Prim(ps2::gs::kPrimTriangleStrip,
                                     ps2::gs::kPrimTme | ps2::gs::kPrimAbe | ps2::gs::kPrimFst)});
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t x = (k & 1) * 640 * 16, y = (k >> 1) * 448 * 16;
        w.push_back({reg::RGBAQ, gt::Rgbaq(128, 128, 128, 0x60)});
        w.push_back({reg::UV, gt::Uv(x + 8, y + 8)});
        w.push_back({reg::XYZ2, gt::Xyz(x, y, 1000)});
    }
    gt::Packet draw;
    draw.Ad(w);
    FeedForPixels(state, gs, draw);
}
BENCHMARK(BM_TexelForPixel24);

// Both circuits on, circuit 1 blended over circuit 2 by its pixels' alpha,
// a progressive 640x448 picture.
void BM_ReadOutBlended640x448(benchmark::State& state) {
    Gs gs;
    gs.WritePriv(ps2::gs::priv::PMODE, 0x03);
    gs.WritePriv(ps2::gs::priv::SMODE2, 0);
    const uint64_t display = 636 | 50 << 12 | 3 << 23 | 2559ull << 32 | 447ull << 44;
    gs.WritePriv(ps2::gs::priv::DISPLAY1, display);
    gs.WritePriv(ps2::gs::priv::DISPLAY2, display);
    gs.WritePriv(ps2::gs::priv::DISPFB1, 10 << 9);
    gs.WritePriv(ps2::gs::priv::DISPFB2, 140 | 10 << 9);
    uint32_t* w = gs.Mem().Words();
    for (uint32_t i = 0; i < ps2::gs::kMemWords; ++i) w[i] = i * 2654435761u;
    ps2::gs::testing::SkipUnchangedReadOuts(state.range(0) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(gs.ReadOut(0).rgb.data());
    ps2::gs::testing::SkipUnchangedReadOuts(true);
}
BENCHMARK(BM_ReadOutBlended640x448)->Arg(0)->Arg(1)->ArgName("unchanged");

// The flicker filter of an interlaced 640x448 frame display (FFMD 0), as
// the menu sets it: circuit 1 over circuit 2 at half weight, both showing
// the same buffer, circuit 2 a line down. Two buffers are shown in turn,
// one a field, each drawn again before it is shown (every page written,
// and the picture changed).
void BM_ReadOutFlicker640x448(benchmark::State& state) {
    namespace gs = ps2::gs;
    Gs g;
    g.WritePriv(gs::priv::PMODE, gs::Pmode(1, 1, 1, 0, 0, 0x80));
    g.WritePriv(gs::priv::SMODE2, gs::Smode2(1, 0));
    g.WritePriv(gs::priv::DISPLAY1, gs::Display(636, 50, 3, 0, 2559, 447));
    g.WritePriv(gs::priv::DISPLAY2, gs::Display(638, 50, 3, 0, 2559, 446));
    uint32_t* w = g.Mem().Words();
    for (uint32_t i = 0; i < gs::kMemWords; ++i) w[i] = i * 2654435761u;
    const uint32_t fbp[2] = {0, 140};
    int field = 0;
    for (auto _ : state) {
        field ^= 1;
        const uint32_t psm = uint32_t(Psm::CT32);
        g.WritePriv(gs::priv::DISPFB1, gs::DispFb(fbp[field], 10, psm));
        g.WritePriv(gs::priv::DISPFB2, gs::DispFb(fbp[field], 10, psm, 0, 1));
        gs::LocalMemory& m = g.Mem();  // drawn again, its first pixel changed
        const uint32_t bp = gs::BlockOfPage(fbp[field]);
        m.WritePixel(Psm::CT32, bp, 10, 0, 0, m.ReadPixel(Psm::CT32, bp, 10, 0, 0) + 1);
        benchmark::DoNotOptimize(g.ReadOut(field).rgb.data());
        benchmark::DoNotOptimize(g.PictureHash());
    }
}
BENCHMARK(BM_ReadOutFlicker640x448);

}  // namespace

// --- The session's V-blank: read-out and frame hash ------------------------

namespace {

// A 640x448 picture read out and hashed at each V-blank, as the session logs
// it; the frame buffer holds a fixed picture, as when a program shows the
// same frame again.
void BM_VblankHashStill640x448(benchmark::State& state) {
    Gs gs;
    gs.WritePriv(ps2::gs::priv::PMODE, 0x02);
    gs.WritePriv(ps2::gs::priv::SMODE2, 0);
    gs.WritePriv(ps2::gs::priv::DISPLAY2, 636 | 50 << 12 | 3 << 23 | 2559ull << 32 | 447ull << 44);
    gs.WritePriv(ps2::gs::priv::DISPFB2, 10 << 9);
    uint32_t* w = gs.Mem().Words();
    for (uint32_t i = 0; i < ps2::gs::kMemWords; ++i) w[i] = i * 2654435761u;
    for (auto _ : state) {
        gs.ReadOut(0);
        benchmark::DoNotOptimize(gs.PictureHash());
    }
}
BENCHMARK(BM_VblankHashStill640x448);

}  // namespace

// --- An 8-bit indexed picture over the screen ------------------------------

namespace {

// A 512x448 PSMT8 picture with a 32-bit CLUT, REGION_CLAMP on both axes,
// bilinear, ST/Q, modulated and blended over the frame with a depth test:
// a menu's background, drawn as 20 columns of two triangles each.
void BM_IndexedBackground640x448(benchmark::State& state) {
    Gs gs;
    const uint32_t tbp = ps2::gs::BlockOfPage(280), cbp = ps2::gs::BlockOfPage(400);
    std::vector<uint32_t> idx(512 * 448), clut(256);
    for (uint32_t i = 0; i < idx.size(); ++i) idx[i] = (i * 2654435761u) >> 24;
    for (uint32_t i = 0; i < clut.size(); ++i) clut[i] = 0x80000000u | (i * 0x010203u);
    gt::Upload(gs, tbp, 8, Psm::T8, 0, 0, 512, 448, idx);
    gt::Upload(gs, cbp, 1, Psm::CT32, 0, 0, 16, 16, clut);
    gt::Packet p;
    p.Ad({{reg::FRAME_1, gt::Frame(0, 10, Psm::CT32)},
          {reg::ZBUF_1, gt::Zbuf(140, Psm::Z24)},
          {reg::SCISSOR_1, gt::Scissor(0, 639, 0, 447)},
          {reg::XYOFFSET_1, 0},
          {reg::PRMODECONT, 1},
          {reg::COLCLAMP, 1},
          {reg::TEST_1, gt::TestReg(false, 1, 0, 0, false, false, true, 2)},
          {reg::ALPHA_1, gt::Alpha(0, 1, 0, 1)},
          {reg::TEX0_1, gt::Tex0(tbp, 8, Psm::T8, 9, 9, true, 0, cbp, Psm::CT32, 0, 0, 1)},
          {reg::TEX1_1, 1 << 5 | 1 << 6},
          {reg::CLAMP_1, 2 | 2 << 2 | 511ull << 14 | 447ull << 34}});
    gt::Feed(gs, p.data);
    std::vector<std::pair<uint8_t, uint64_t>> w;
    w.push_back({reg::PRIM, gt::Prim(3, 1 | 2 | 8)});
    auto vertex = [&](uint32_t x, uint32_t y) {
        w.push_back({reg::RGBAQ, gt::Rgbaq(128, 128, 128, 0x80, 1.0f)});
        w.push_back({reg::ST, gt::St(float(x) * 0.8f / 512.f, float(y) / 512.f)});
        w.push_back({reg::XYZ2, gt::Xyz(x * 16, y * 16, 1000)});
    };
    for (uint32_t c = 0; c < 20; ++c) {
        const uint32_t x0 = c * 32, x1 = x0 + 32;
        vertex(x0, 0), vertex(x1, 0), vertex(x0, 448);
        vertex(x1, 0), vertex(x1, 448), vertex(x0, 448);
    }
    gt::Packet draw;
    draw.Ad(w);
    for (auto _ : state) gt::Feed(gs, draw.data);
    state.counters["Mpix/s"] =
        benchmark::Counter(double(gs.PixelsDrawn()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IndexedBackground640x448);

// Sprites `width` pixels wide side by side over 640x448 (`height` pixels
// tall, band after band), each texel for a pixel, drawn as the benchmark's
// loop (repeated draws not reused).
void DrawTexelForPixelStrips(benchmark::State& state, Gs& gs, uint32_t prim_flags, uint32_t width,
                             uint32_t height = 448) {
    std::vector<std::pair<uint8_t, uint64_t>> w;
    w.push_back({reg::PRIM, gt::Prim(6, prim_flags)});
    w.push_back({reg::RGBAQ, gt::Rgbaq(128, 128, 128, 0x80)});
    for (uint32_t y = 0; y < 448; y += height)
        for (uint32_t x = 0; x < 640; x += width) {
            w.push_back({reg::UV, gt::Uv(x * 16 + 8, y * 16 + 8)});
            w.push_back({reg::XYZ2, gt::Xyz(x * 16, y * 16, 0)});
            w.push_back({reg::UV, gt::Uv((x + width) * 16 + 8, (y + height) * 16 + 8)});
            w.push_back({reg::XYZ2, gt::Xyz((x + width) * 16, (y + height) * 16, 0)});
        }
    gt::Packet draw;
    draw.Ad(w);
    gt::ReuseRepeatedDraws(false);
    FeedForPixels(state, gs, draw);
}

// A 16-bit depth buffer to be read back as a texture into a 640x448
// PSMCT16 frame, its low bits masked, with a blend that gives the source
// back: a pass turning depth into a picture. `texa` is loaded into TEXA
// when given.
void SetUpDepthReadBack(Gs& gs, std::optional<uint64_t> texa) {
    const uint32_t zbp = ps2::gs::BlockOfPage(70);
    std::vector<uint32_t> depth(640 * 448);
    for (uint32_t i = 0; i < depth.size(); ++i) depth[i] = (i * 2654435761u) >> 16;
    gt::Upload(gs, zbp, 10, Psm::Z16, 0, 0, 640, 448, depth);
    gt::Packet p;
    p.Ad({{reg::FRAME_1, gt::Frame(0, 10, Psm::CT16, 0x3FFF)},
          {reg::ZBUF_1, gt::Zbuf(140, Psm::Z16, 1)},
          {reg::SCISSOR_1, gt::Scissor(0, 639, 0, 447)},
          {reg::XYOFFSET_1, 0},
          {reg::PRMODECONT, 1},
          {reg::TEST_1, gt::TestReg(false, 1, 0, 0, false, false, true, 1)},
          {reg::ALPHA_1, gt::Alpha(0, 2, 2, 2, 128)},
          {reg::TEX0_1, gt::Tex0(zbp, 10, Psm::Z16, 10, 9, true, 1)},
          {reg::TEX1_1, 0},
          {reg::CLAMP_1, 0}});
    if (texa) p.Ad({{reg::TEXA, *texa}});
    gt::Feed(gs, p.data);
}

// The depth read back in strips eight pixels wide, of `height` rows each,
// drawn texel for pixel.
void DrawDepthReadBack(benchmark::State& state, std::optional<uint64_t> texa, uint32_t height) {
    Gs gs;
    SetUpDepthReadBack(gs, texa);
    DrawTexelForPixelStrips(state, gs, 2 | 8 | 32, 8, height);
}

// Strips the whole height, TEXA as it starts.
void BM_ReadBackStrips640x448(benchmark::State& state) { DrawDepthReadBack(state, std::nullopt, 448); }
BENCHMARK(BM_ReadBackStrips640x448);

// In tiles 32 tall, TA1 0x80 and TA0 0: each texel's top bit its alpha's,
// so that the frame takes the depth's high bits as they are.
void BM_ReadBackTiles640x448(benchmark::State& state) {
    DrawDepthReadBack(state, ps2::gs::Texa(0, 0, 0x80), 32);
}
BENCHMARK(BM_ReadBackTiles640x448);

// vandrak's depth read-back: forty strips of 8x448, each moving eight texel
// columns of the 16-bit depth eight pixels right (texels 16k to 16k + 7 into
// pixels 16k + 8 to 16k + 15, each texel's low half into a frame word's
// high one), TA1 0x80 and TA0 0, the frame's low bits masked.
void BM_ReadBackShiftedStrips640x448(benchmark::State& state) {
    Gs gs;
    SetUpDepthReadBack(gs, ps2::gs::Texa(0, 0, 0x80));
    std::vector<std::pair<uint8_t, uint64_t>> w;
    w.push_back({reg::PRIM,
                 gt::Prim(ps2::gs::kPrimSprite, ps2::gs::kPrimTme | ps2::gs::kPrimAbe | ps2::gs::kPrimFst)});
    w.push_back({reg::RGBAQ, gt::Rgbaq(128, 128, 128, 0x80)});
    for (uint32_t k = 0; k < 40; ++k) {
        w.push_back({reg::UV, gt::Uv(16 * k * 16 + 8, 8)});
        w.push_back({reg::XYZ2, gt::Xyz((16 * k + 8) * 16, 0, 0)});
        w.push_back({reg::UV, gt::Uv((16 * k + 8) * 16 + 8, 448 * 16 + 8)});
        w.push_back({reg::XYZ2, gt::Xyz((16 * k + 16) * 16, 448 * 16, 0)});
    }
    gt::Packet draw;
    draw.Ad(w);
    gt::ReuseRepeatedDraws(false);
    FeedForPixels(state, gs, draw);
}
BENCHMARK(BM_ReadBackShiftedStrips640x448);

// The top bytes of a 640x448 32-bit buffer read as 8H texels through a
// 256-entry 32-bit palette into another 32-bit frame, texel for pixel, in
// ten sprites 64 pixels wide: a pass that maps a buffer's alpha to colours.
void BM_TopBytePalettePass640x448(benchmark::State& state) {
    Gs gs;
    const uint32_t src = ps2::gs::BlockOfPage(140), cbp = ps2::gs::BlockOfPage(440);
    std::vector<uint32_t> words(640 * 448), clut(256);
    for (uint32_t i = 0; i < words.size(); ++i) words[i] = i * 2654435761u;
    for (uint32_t i = 0; i < clut.size(); ++i) clut[i] = 0x80000000u | (i * 0x010203u);
    gt::Upload(gs, src, 10, Psm::CT32, 0, 0, 640, 448, words);
    gt::Upload(gs, cbp, 1, Psm::CT32, 0, 0, 16, 16, clut);
    gt::Packet p;
    p.Ad({{reg::FRAME_1, gt::Frame(0, 10, Psm::CT32)},
          {reg::ZBUF_1, gt::Zbuf(280, Psm::Z24, 1)},
          {reg::SCISSOR_1, gt::Scissor(0, 639, 0, 447)},
          {reg::XYOFFSET_1, 0},
          {reg::PRMODECONT, 1},
          {reg::TEST_1, gt::TestReg(false, 1, 0, 0, false, false, true, 1)},
          {reg::TEX0_1, gt::Tex0(src, 10, Psm::T8H, 10, 9, true, 1, cbp, Psm::CT32, 0, 0, 1)},
          {reg::TEX1_1, 0},
          {reg::CLAMP_1, 0}});
    gt::Feed(gs, p.data);
    DrawTexelForPixelStrips(state, gs, 2 | 32, 64);
}
BENCHMARK(BM_TopBytePalettePass640x448);

// The glow's and the fog's state: the 8H texels of the CT32 picture at
// `src` (rows h) through a palette whose alpha climbs with the index, over
// a frame at page 0 with its alpha masked and a 24-bit depth cleared but
// for one pixel in sixteen (which the sprites' depth of 0 fails), tested
// GEQUAL and not written; the alpha test GEQUAL `aref` failing to the
// frame alone; blended (Cs - Cd) * As + Cd.
void SetUpTopByteBlend(Gs& gs, uint32_t src, uint32_t h, uint32_t aref) {
    const uint32_t cbp = ps2::gs::BlockOfPage(440), zbp = ps2::gs::BlockOfPage(280);
    std::vector<uint32_t> words(640 * h), clut(256), depth(640 * h);
    for (uint32_t i = 0; i < words.size(); ++i) words[i] = i * 2654435761u;
    for (uint32_t i = 0; i < clut.size(); ++i) clut[i] = (i >> 1) << 24 | (i * 0x010203u);
    for (uint32_t i = 0; i < depth.size(); ++i) depth[i] = (i * 2654435761u) >> 28 == 0 ? 1 : 0;
    gt::Upload(gs, src, 10, Psm::CT32, 0, 0, 640, h, words);
    gt::Upload(gs, cbp, 1, Psm::CT32, 0, 0, 16, 16, clut);
    gt::Upload(gs, zbp, 10, Psm::Z24, 0, 0, 640, h, depth);
    gt::Packet p;
    p.Ad({{reg::FRAME_1, gt::Frame(0, 10, Psm::CT32, 0xFF000000u)},
          {reg::ZBUF_1, gt::Zbuf(280, Psm::Z24, 1)},
          {reg::SCISSOR_1, gt::Scissor(0, 639, 0, h - 1)},
          {reg::XYOFFSET_1, 0},
          {reg::PRMODECONT, 1},
          {reg::COLCLAMP, 1},
          {reg::TEST_1, gt::TestReg(true, 5, aref, 1, false, false, true, 2)},
          {reg::ALPHA_1, gt::Alpha(0, 1, 0, 1)},
          {reg::TEX0_1, gt::Tex0(src, 10, Psm::T8H, 10, h > 256 ? 9 : 8, true, 0, cbp, Psm::CT32, 0, 0, 1)},
          {reg::TEX1_1, 0},
          {reg::CLAMP_1, 0}});
    gt::Feed(gs, p.data);
}

// The same 8H texels modulated by a colour of 128 (the texel itself) and
// blended over the frame by their palette's alpha, behind a depth test of
// GEQUAL that writes no depth and an alpha test that fails to the frame
// alone (the test then changes nothing), the frame's alpha masked: a glow
// laid over a drawn scene.
void BM_TopByteGlowPass640x448(benchmark::State& state) {
    Gs gs;
    SetUpTopByteBlend(gs, ps2::gs::BlockOfPage(140), 448, 0x20);
    DrawTexelForPixelStrips(state, gs, 2 | 8 | 32, 64);
}
BENCHMARK(BM_TopByteGlowPass640x448);

// vandrak's fog over a field's picture: the top bytes of the 640x224
// frame itself read as 8H texels through a palette, modulated by a colour
// of 128 and blended back over the frame by their palette's alpha in one
// sprite, the frame's alpha masked (each texel the byte the pass keeps),
// behind a depth test of GEQUAL that writes no depth and an alpha test
// failing to the frame alone.
void BM_TopByteFogOverItsFrame640x224(benchmark::State& state) {
    Gs gs;
    SetUpTopByteBlend(gs, 0, 224, 127);
    gt::Packet draw;
    draw.Ad({{reg::PRIM,
              gt::Prim(ps2::gs::kPrimSprite, ps2::gs::kPrimTme | ps2::gs::kPrimAbe | ps2::gs::kPrimFst)},
             {reg::RGBAQ, gt::Rgbaq(128, 128, 128, 0x80)},
             {reg::UV, gt::Uv(8, 8)},
             {reg::XYZ2, gt::Xyz(0, 0, 0)},
             {reg::UV, gt::Uv(640 * 16 + 8, 224 * 16 + 8)},
             {reg::XYZ2, gt::Xyz(640 * 16, 224 * 16, 0)}});
    gt::ReuseRepeatedDraws(false);
    FeedForPixels(state, gs, draw);
}
BENCHMARK(BM_TopByteFogOverItsFrame640x224);

}  // namespace
