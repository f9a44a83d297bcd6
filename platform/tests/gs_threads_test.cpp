// Drawing on several threads: a seeded stream of random primitives, drawn
// into buffers that later primitives read as textures and CLUTs, with
// transfers in and out between them (pictures sent again as they stand
// among them), leaves memory as drawing on one thread does, word for word,
// whatever the number of threads.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/align.h"
#include "ps2/gs.h"
#include "ps2/gs_testing.h"
#include "ps2/testing/gs_random.h"

namespace gs_threads_test {
namespace {

using namespace ps2::gs;
using namespace ps2::gs::testing;
using ps2::testing::FirstDifference;
using ps2::testing::GsWrites;
using ps2::testing::RandomDraws;

// Buffers three pages of 64 pixels wide: frames and depth buffers draw
// into them, textures and CLUTs are read from them and from one only
// transfers write (kStatic).
constexpr uint32_t kBufferPages[] = {0, 40, 80, 120};
constexpr uint32_t kStatic = 160;
constexpr uint32_t kWidth = 3;   // in 64 pixels
constexpr uint32_t kRows = 160;  // drawn: many bands

// The stream, fed to `gs` from the seed: each round sets a random state
// (frame, depth and texture in any of the buffers, sometimes in the same
// pages, a scissor sometimes past the buffer's width, a CLUT load), draws a
// few random primitives, and sometimes moves a rectangle by transfer (host
// to memory, its data before or after more primitives, the last upload sent
// again, memory to memory, or memory to host, read back).
void Stream(Gs& gs, uint32_t seed, std::vector<uint64_t>* readback) {
    RandomDraws r(seed);
    auto pick = [&r](uint32_t n) { return r.pick(n); };
    auto chance = [&r](uint32_t in4) { return r.chance(in4); };
    const Psm frames[] = {Psm::CT32, Psm::CT24, Psm::CT16, Psm::CT16S};
    const Psm depths[] = {Psm::Z32, Psm::Z24, Psm::Z16, Psm::Z16S};
    const Psm texels[] = {Psm::CT32, Psm::CT24, Psm::CT16, Psm::CT16S, Psm::T8, Psm::T4, Psm::T8H, Psm::Z16};
    auto buffer = [&] { return kBufferPages[pick(4)]; };
    // Each buffer is mostly drawn in one format, the last as the depth
    // buffer: a stream runs long between flushes that a change of layout
    // forces.
    const Psm frame_psm[3] = {frames[pick(4)], frames[pick(4)], frames[pick(4)]};
    const Psm depth_psm = depths[pick(4)];
    auto source = [&] { return chance(1) ? kStatic : buffer(); };
    // The last upload from the host, to send again as it was or with one
    // pixel changed, while queued primitives read its texels.
    struct {
        uint32_t page = 0, x = 0, y = 0, w = 0, h = 0;
        std::vector<uint32_t> px;
    } sent;
    for (int round = 0; round < 160; ++round) {
        const uint32_t x0 = pick(120), y0 = pick(100), fb = pick(3);
        const uint32_t sx1 = chance(1) && chance(1) ? 191 + pick(64) : x0 + pick(kWidth * 64 - x0);
        GsWrites w = {
            {reg::FRAME_1,
             pick(8) ? Frame(kBufferPages[fb], kWidth, frame_psm[fb], chance(1) ? uint32_t(r.rng()) : 0u)
                     : Frame(buffer(), kWidth, frames[pick(4)])},
            {reg::ZBUF_1,
             pick(8) ? Zbuf(kBufferPages[3], depth_psm, chance(1)) : Zbuf(buffer(), depths[pick(4)])},
        };
        r.PixelTests(w);
        w.insert(w.end(),
                 {
                     {reg::SCANMSK, chance(3) ? 0 : pick(4)},
                     {reg::SCISSOR_1, Scissor(x0, sx1, y0, y0 + pick(kRows - y0))},
                     {reg::XYOFFSET_1, 0},
                     {reg::PRMODECONT, 1},
                     {reg::TEXA, Texa(pick(256), pick(2), pick(256))},
                     {reg::TEX1_1, Tex1(0, 0, pick(2), pick(6), 0, 0, 0)},
                     {reg::CLAMP_1, Clamp(pick(2), pick(2), 0, 0, 0, 0)},
                     // Texels and a CLUT, often from a buffer drawn into.
                     {reg::TEX0_1, Tex0(BlockOfPage(source()), kWidth, uint32_t(texels[pick(8)]), 4 + pick(4),
                                        4 + pick(4), pick(2), pick(4), BlockOfPage(source()),
                                        chance(2) ? 0 : uint32_t(Psm::CT16), 0, pick(32), chance(1) ? 1 : 0)},
                 });
        for (int prim = 0; prim < 8; ++prim) {
            w.push_back({reg::PRIM,
                         Prim(pick(7), pick(2) | pick(2) << 1 | pick(2) << 2 | pick(2) << 3 | pick(2) << 5)});
            for (int v = 0; v < 3; ++v) r.Vertex(w, x0, y0, 120, 90, r.real(0.5f, 2.f));
        }
        // Transfers: a drawn rectangle copied into another buffer, or the
        // transfers' buffer filled from the host, or read back.
        const uint32_t kind = pick(12);
        const uint32_t tx = pick(96), ty = pick(96), tw = 8 + pick(56), th = 8 + pick(56);
        if (kind == 0) {
            w.push_back({reg::BITBLTBUF,
                         BitBltBufReg(BlockOfPage(buffer()), kWidth, 0, BlockOfPage(source()), kWidth, 0)});
            w.push_back({reg::TRXPOS, TrxPosReg(tx, ty, pick(96), pick(96))});
            w.push_back({reg::TRXREG, TrxRegReg(tw, th)});
            w.push_back({reg::TRXDIR, trxdir::XDIR.Put(2)});
        }
        Packet p;
        p.Ad(w);
        ASSERT_TRUE(Feed(gs, p.data));
        if (kind == 1) {
            std::vector<uint32_t> px(size_t(tw) * th);
            for (uint32_t& x : px) x = r.rng();
            sent = {source(), tx, ty, tw, th, px};
            Upload(gs, BlockOfPage(sent.page), kWidth, Psm::CT32, tx, ty, tw, th, px);
        } else if (kind == 4 && !sent.px.empty()) {
            // The same picture again (nothing changes where no primitive
            // drew since), or one pixel of it new.
            std::vector<uint32_t> px = sent.px;
            if (chance(2)) px[pick(uint32_t(px.size()))] ^= 1u << pick(32);
            Upload(gs, BlockOfPage(sent.page), kWidth, Psm::CT32, sent.x, sent.y, sent.w, sent.h, px);
        } else if (kind == 3) {
            // An upload whose data comes after more primitives are drawn.
            Packet q;
            q.Ad({{reg::BITBLTBUF, BitBltBufReg(0, 0, 0, BlockOfPage(source()), kWidth, 0)},
                  {reg::TRXPOS, TrxPosReg(0, 0, tx, ty)},
                  {reg::TRXREG, TrxRegReg(tw, th)},
                  {reg::TRXDIR, trxdir::XDIR.Put(0)}});
            GsWrites more;
            for (int prim = 0; prim < 4; ++prim) {
                more.push_back({reg::PRIM, Prim(pick(7), pick(2) | pick(2) << 1 | pick(2) << 3)});
                for (int v = 0; v < 3; ++v) r.Vertex(more, x0, y0, 120, 90, 1.f);
            }
            q.Ad(more);
            std::vector<uint64_t> units(size_t(tw) * th / 2 + 1);
            for (uint64_t& u : units) u = uint64_t(r.rng()) << 32 | r.rng();
            q.Image(units);
            ASSERT_TRUE(Feed(gs, q.data));
        } else if (kind == 2) {
            const std::vector<uint64_t> out =
                Download(gs, BlockOfPage(buffer()), kWidth, Psm::CT32, tx, ty, 8, 8);
            ASSERT_EQ(out.size(), 32u);
            readback->insert(readback->end(), out.begin(), out.end());
        }
    }
}

// The buffers every stream draws into, blended, over the whole scissor.
std::vector<std::pair<uint8_t, uint64_t>> BlendedBufferRegs() {
    return {{reg::FRAME_1, Frame(kBufferPages[0], kWidth, Psm::CT32)},
            {reg::ZBUF_1, Zbuf(kBufferPages[3], Psm::Z32, 1)},
            {reg::TEST_1, TestReg(false, 0, 0, 0, false, false, false, 0)},
            {reg::ALPHA_1, Alpha(0, 1, 0, 1)},
            {reg::SCISSOR_1, Scissor(0, kWidth * 64 - 1, 0, kRows - 1)},
            {reg::XYOFFSET_1, 0},
            {reg::PRMODECONT, 1}};
}

// A texture drawn from its decoded copy while the queue holds primitives
// that read it: blended sprites over the texture of the transfers' buffer,
// a new picture (or a part of it, or the same again) sent into its pages
// between runs of them, so that the copy goes stale and is made again while
// primitives drawn from the old one wait.
void DecodedStream(Gs& gs, uint32_t seed, std::vector<uint64_t>*) {
    RandomDraws r(seed);
    Packet p;
    p.Ad(BlendedBufferRegs())
        .Ad({{reg::TEX1_1, Tex1(0, 0, r.pick(2), 0, 0, 0, 0)},
             {reg::CLAMP_1, Clamp(r.pick(2), r.pick(2), 0, 0, 0, 0)},
             {reg::TEX0_1, Tex0(BlockOfPage(kStatic), kWidth, uint32_t(Psm::CT32), 6, 6, 1, 0)}});
    ASSERT_TRUE(Feed(gs, p.data));
    std::vector<uint32_t> px(64 * 64);
    for (int round = 0; round < 24; ++round) {
        const uint32_t kind = r.pick(3);
        if (kind == 0) {
            for (uint32_t& x : px) x = r.rng();
            Upload(gs, BlockOfPage(kStatic), kWidth, Psm::CT32, 0, 0, 64, 64, px);
        } else if (kind == 1) {
            // A corner of it new, sent with the rest as it was.
            for (uint32_t y = 0; y < 16; ++y)
                for (uint32_t x = 0; x < 16; ++x) px[y * 64 + x] = r.rng();
            Upload(gs, BlockOfPage(kStatic), kWidth, Psm::CT32, 0, 0, 64, 64, px);
        }
        GsWrites w;
        for (int prim = 0; prim < 6; ++prim) {
            w.push_back({reg::PRIM, Prim(6, 2 | 8 | r.pick(2) << 5)});
            for (int v = 0; v < 2; ++v) r.Vertex(w, 0, 0, kWidth * 64, kRows, 1.f);
        }
        Packet q;
        q.Ad(w);
        ASSERT_TRUE(Feed(gs, q.data));
    }
}

// The writes of a random scene drawn into `frame` from row `top` down: its
// pixel tests, and six random primitives textured from the transfers'
// buffer.
GsWrites RandomScene(RandomDraws& r, uint32_t frame, uint32_t top) {
    const uint32_t width = kWidth * 64;
    GsWrites w = {{reg::FRAME_1, Frame(frame, kWidth, Psm::CT32)},
                  {reg::ZBUF_1, Zbuf(kBufferPages[3], Psm::Z32, r.chance(1))},
                  {reg::SCISSOR_1, Scissor(0, width - 1, 0, kRows - 1)},
                  {reg::XYOFFSET_1, 0},
                  {reg::PRMODECONT, 1}};
    r.PixelTests(w);
    w.push_back({reg::TEX0_1, Tex0(BlockOfPage(kStatic), kWidth, uint32_t(Psm::CT32), 8, 8, 1, 0)});
    w.push_back({reg::TEX1_1, Tex1(0, 0, r.pick(2), 0, 0, 0, 0)});
    for (int prim = 0; prim < 6; ++prim) {
        w.push_back({reg::PRIM, Prim(3 + r.pick(4), r.pick(2) | r.pick(2) << 1 | r.pick(2) << 3)});
        for (int v = 0; v < 3; ++v) r.Vertex(w, 0, top, width, kRows - top, 1.f);
    }
    return w;
}

// A colour taken from the picture over the whole of it: a blended
// triangle strip or sprite over the frame whose every pixel reads the same
// texels of that frame (the texture is the frame, the texture coordinates
// the same at every vertex), among random primitives drawn into the frame,
// and after it an upload into the texels' page, a CLUT load from it, or a
// read-out. The texels' row, and the row the pass starts at, from a table:
// in the first band the pass reaches or across two, in a band of the
// submitting thread's (the top one) or a worker's, down the frame, or
// below the first band.
void OwnTexelStream(Gs& gs, uint32_t seed, std::vector<uint64_t>* readback) {
    RandomDraws r(seed);
    const struct {
        uint32_t texel_row, top;
    } kPasses[] = {{5, 0},  {14, 0},  {2, 0},   {70, 64},  {36, 32},  {52, 48},
                   {40, 0}, {20, 16}, {84, 80}, {100, 96}, {116, 112}};
    const uint32_t frame = kBufferPages[0], width = kWidth * 64;
    for (int round = 0; round < 24; ++round) {
        const auto& pass = kPasses[r.pick(uint32_t(std::size(kPasses)))];
        GsWrites w = RandomScene(r, frame, 0);
        // The pass: the frame read as 32- or 24-bit texels, filtered or not
        // (a filter whatever the LOD), by UV or by ST and a Q.
        const uint32_t mmag = r.pick(2);
        const bool fst = r.chance(1), sprite = r.chance(1);
        const float q = r.chance(1) ? 1.f : 2.f;
        const uint32_t tx = 3 + r.pick(width - 6), ty = pass.texel_row, frac = r.pick(16);
        w.insert(w.end(), {{reg::TEST_1, TestReg(false, 0, 0, 0, false, false, r.chance(1), 1 + r.pick(3))},
                           {reg::ALPHA_1, Alpha(0, 1, 0, 1)},
                           {reg::TEX0_1, Tex0(BlockOfPage(frame), kWidth,
                                              uint32_t(r.chance(1) ? Psm::CT24 : Psm::CT32), 8, 8, 1, 0)},
                           {reg::TEX1_1, Tex1(0, 0, mmag, mmag, 0, 0, 0)},
                           {reg::CLAMP_1, Clamp(r.pick(2), r.pick(2), 0, 0, 0, 0)},
                           {reg::PRIM, Prim(sprite ? 6 : 4, 2 | 8 | (fst ? 1u << 5 : 0))}});
        const uint32_t xs[] = {0, width, 0, width}, ys[] = {pass.top, pass.top, kRows + 8, kRows + 8};
        for (int v = 0; v < (sprite ? 2 : 4); ++v) {
            const int k = sprite ? v * 3 : v;
            w.push_back({reg::RGBAQ, Rgbaq(r.pick(256), r.pick(256), r.pick(256), r.pick(256), q)});
            w.push_back(
                {reg::ST, St(q * (float(tx) + float(frac) / 16.f) / 256.f, q * (float(ty) + 0.5f) / 256.f)});
            w.push_back({reg::UV, Uv(tx * 16 + frac, ty * 16 + 8)});
            w.push_back({reg::XYZ2, Xyz(xs[k] * 16, ys[k] * 16, r.pick(0x20000))});
        }
        // More of the scene over the pass.
        for (int prim = 0; prim < 2; ++prim) {
            w.push_back({reg::PRIM, Prim(3 + r.pick(4), r.pick(2))});
            for (int v = 0; v < 3; ++v) r.Vertex(w, 0, 0, width, kRows, 1.f);
        }
        Packet p;
        p.Ad(w);
        ASSERT_TRUE(Feed(gs, p.data));
        const uint32_t after = r.pick(4);
        if (after == 0) {
            std::vector<uint32_t> px(8 * 8);
            for (uint32_t& x : px) x = r.rng();
            Upload(gs, BlockOfPage(frame), kWidth, Psm::CT32, AlignDown(tx, 8), AlignDown(ty, 8), 8, 8, px);
        } else if (after == 1) {
            Packet c;
            c.Ad({{reg::TEX0_1, Tex0(BlockOfPage(kStatic), kWidth, uint32_t(Psm::T8), 8, 8, 1, 0,
                                     BlockOfPage(frame), 0, 0, 0, 1)}});
            ASSERT_TRUE(Feed(gs, c.data));
        } else if (after == 2) {
            const std::vector<uint64_t> out =
                Download(gs, BlockOfPage(frame), kWidth, Psm::CT32, AlignDown(tx, 8), AlignDown(ty, 8), 8, 8);
            ASSERT_EQ(out.size(), 32u);
            readback->insert(readback->end(), out.begin(), out.end());
        }
    }
}

// A pass over the whole screen reading the other buffer, texel for pixel
// (a blend of the picture shown into the one drawn), through a texture
// declared larger than the buffer: its sides powers of two, its extent
// taking in the buffer drawn into. The buffer read is drawn into first by
// random primitives below its first 64 rows, queued; each row of the pass
// reads its own row or one a band or more below it. The pass reads only the texels it reaches,
// apart from its frame: it is queued in bands like any other primitive
// once the primitives drawing its texels have been drawn.
//
// kAdjacent: the buffer drawn into begins at the page after the last of
// the one shown, as a frame's two buffers lie. Rows drawn texel for pixel
// at the texel centres with the filter on read their own texels alone
// (none of weight zero, the next row's or column's, and none past a row's
// last pixel, in the next row of pages): they are queued. Anything else
// reaches the buffer drawn into, if only by a row or a column of texels:
// drawn alone.
template <bool kAdjacent = false>
void OtherBufferStream(Gs& gs, uint32_t seed, std::vector<uint64_t>*) {
    RandomDraws r(seed);
    const uint32_t width = kWidth * 64;
    constexpr uint32_t kBufferPagesUsed = kWidth * kRows / 32;
    for (int round = 0; round < 24; ++round) {
        uint32_t shown = kBufferPages[r.pick(2) == 0 ? 0 : 1];
        uint32_t drawn = shown == kBufferPages[0] ? kBufferPages[1] : kBufferPages[0];
        if (kAdjacent) shown = kBufferPages[1] - kBufferPagesUsed, drawn = kBufferPages[1];
        GsWrites w = RandomScene(r, shown, 64);
        Packet p;
        p.Ad(w);
        ASSERT_TRUE(Feed(gs, p.data));
        // The pass: 24- or 32-bit texels, filtered or not, on the texel's
        // centres or off them.
        const uint32_t mmag = r.pick(2), centre = 8 * mmag;
        const uint32_t fu = r.chance(1) ? 0 : r.pick(8), fv = r.chance(1) ? 0 : r.pick(8);
        // Each row's texels from its own row, or from a row a band or more
        // below it (drawn by another thread).
        const uint32_t below = r.chance(1) ? 0 : 16 + r.pick(32);  // bands of 16 rows
        GsWrites pass = {{reg::FRAME_1, Frame(drawn, kWidth, Psm::CT32)},
                         {reg::TEST_1, TestReg(false, 0, 0, 0, false, false, r.chance(1), 1)},
                         {reg::ALPHA_1, Alpha(0, 2, 0, 1)},
                         {reg::TEX0_1, Tex0(BlockOfPage(shown), kWidth,
                                            uint32_t(r.chance(1) ? Psm::CT24 : Psm::CT32), 9, 9, 0, 0)},
                         {reg::TEX1_1, Tex1(0, 0, mmag, mmag, 0, 0, 0)},
                         {reg::CLAMP_1, 0},
                         {reg::PRIM, Prim(4, 2 | 8 | 1u << 5)}};
        const uint32_t alpha = r.pick(256);
        for (int v = 0; v < 4; ++v) {
            const uint32_t x = (v & 1) ? width : 0, y = (v & 2) ? kRows : 0;
            pass.push_back({reg::RGBAQ, Rgbaq(0x80, 0x80, 0x80, alpha, 1.f)});
            pass.push_back({reg::UV, Uv(x * 16 + centre + fu, (y + below) * 16 + centre + fv)});
            pass.push_back({reg::XYZ2, Xyz(x * 16, y * 16, r.pick(0x20000))});
        }
        Packet q;
        q.Ad(pass);
        const uint64_t queued = PrimitivesQueued();
        ASSERT_TRUE(Feed(gs, q.data));
        // Its two triangles went through the queue, not alone; beside the
        // buffer drawn into, where the filter weighs a texel of it (past
        // the last row or column, or rows below) they are drawn alone.
        const bool texel_for_pixel = mmag == 1 && fu == 0 && fv == 0 && below == 0;
        const bool reaches = below != 0 || (mmag == 1 && !texel_for_pixel);
        if (gs.DrawThreadCount() > 1 && (!kAdjacent || texel_for_pixel || reaches)) {
            EXPECT_EQ(PrimitivesQueued() - queued, !kAdjacent || texel_for_pixel ? 2u : 0u)
                << "round " << round << " filter " << mmag << " fu " << fu << " fv " << fv << " below "
                << below;
        }
    }
}

// Textures loaded one after another into one staging area (the transfers'
// buffer), each drawn at once by a blended quad over most of the frame,
// which asks for enough of its texels to have them decoded while
// primitives drawn from the previous picture are still queued. Each round
// loads a new picture, a part of one or the same again, and then, from a
// table: nothing more, a read-back of the staging area, a CLUT load from it
// for a quad of indexed texels, or a primitive drawn into its pages before
// the quad (so that the picture decoded is the one the queue leaves).
// Triangles wholly outside the scissor read the staging area too.
enum class AfterLoad { kNothing, kReadBack, kClutLoad, kDrawnInto, kCount };
void StagingStream(Gs& gs, uint32_t seed, std::vector<uint64_t>* readback) {
    RandomDraws r(seed);
    const uint32_t width = kWidth * 64;
    Packet p;
    p.Ad(BlendedBufferRegs()).Ad({{reg::CLAMP_1, Clamp(r.pick(2), r.pick(2), 0, 0, 0, 0)}});
    ASSERT_TRUE(Feed(gs, p.data));
    std::vector<uint32_t> px(64 * 64);
    for (int round = 0; round < 24; ++round) {
        // 16 to 64 texels a side, as log2.
        const uint32_t tw = 4 + r.pick(3), th = 4 + r.pick(3), w = 1u << tw, h = 1u << th;
        const uint32_t load = r.pick(3);
        if (load == 0) {
            for (uint32_t& x : px) x = r.rng();
        } else if (load == 1) {
            for (uint32_t y = 0; y < h / 2; ++y)
                for (uint32_t x = 0; x < w / 2; ++x) px[y * w + x] = r.rng();
        }
        px.resize(size_t(w) * h);
        Upload(gs, BlockOfPage(kStatic), kWidth, Psm::CT32, 0, 0, w, h, px);
        px.resize(64 * 64);
        const auto after = AfterLoad(r.pick(uint32_t(AfterLoad::kCount)));
        GsWrites q;
        if (after == AfterLoad::kReadBack) {
            const std::vector<uint64_t> out =
                Download(gs, BlockOfPage(kStatic), kWidth, Psm::CT32, 0, 0, 8, 8);
            readback->insert(readback->end(), out.begin(), out.end());
        } else if (after == AfterLoad::kDrawnInto) {
            q.push_back({reg::FRAME_1, Frame(kStatic, kWidth, Psm::CT32)});
            q.push_back({reg::PRIM, Prim(6, 8)});
            r.Vertex(q, 0, 0, w, h, 1.f);
            r.Vertex(q, 0, 0, w, h, 1.f);
            q.push_back({reg::FRAME_1, Frame(kBufferPages[0], kWidth, Psm::CT32)});
        }
        // Indexed texels from another buffer, their palette from the
        // staging area.
        q.push_back(
            {reg::TEX0_1, after == AfterLoad::kClutLoad
                              ? Tex0(BlockOfPage(kBufferPages[2]), kWidth, uint32_t(Psm::T8), 6, 6, 1, 0,
                                     BlockOfPage(kStatic), 0, 0, 0, 1)
                              : Tex0(BlockOfPage(kStatic), kWidth, uint32_t(Psm::CT32), tw, th, 1, 0)});
        q.push_back({reg::TEX1_1, Tex1(0, 0, r.pick(2), 0, 0, 0, 0)});
        q.push_back({reg::PRIM, Prim(3, 2 | 8 | 1u << 5)});
        const uint32_t x0 = r.pick(32), y0 = r.pick(32), x1 = width - r.pick(32), y1 = kRows - r.pick(32);
        const uint32_t corner[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
        for (int tri = 0; tri < 2; ++tri)
            for (int v = 0; v < 3; ++v) {
                const auto& c = corner[tri + v];
                q.push_back({reg::RGBAQ, Rgbaq(0x80, 0x80, 0x80, r.pick(256), 1.f)});
                q.push_back({reg::UV, Uv(c[0] == x0 ? 0 : w * 16, c[1] == y0 ? 0 : h * 16)});
                q.push_back({reg::XYZ2, Xyz(c[0] * 16, c[1] * 16, 0)});
            }
        // A triangle right of the scissor.
        for (int v = 0; v < 3; ++v) {
            q.push_back({reg::UV, Uv(r.pick(w * 16), r.pick(h * 16))});
            q.push_back({reg::XYZ2, Xyz((width + 8 + r.pick(64)) * 16, r.pick(kRows * 16), 0)});
        }
        Packet d;
        d.Ad(q);
        ASSERT_TRUE(Feed(gs, d.data));
    }
}

// A picture loaded again and again into one place (a film shown on a
// surface): each round loads a new one of 32 x 32 texels and draws it with
// a small sprite, fewer pixels than half its texels, or now and then with
// one over most of the frame. Where `first_large`, the first round's sprite
// is the large one, and every sprite reads its texture from a decoded copy
// when there is one (no filter that keeps it from one).
// Rounds of a picture loaded into one place and drawn: a new one each
// round, or with `pictures` one of that many, picked at random.
void ReloadRounds(Gs& gs, uint32_t seed, bool first_large, int rounds, uint32_t pictures = 0) {
    RandomDraws r(seed);
    std::vector<std::vector<uint32_t>> set(pictures, std::vector<uint32_t>(32 * 32));
    for (auto& pic : set)
        for (uint32_t& x : pic) x = r.rng();
    const uint32_t width = kWidth * 64;
    Packet p;
    p.Ad(BlendedBufferRegs())
        .Ad({{reg::TEX0_1, Tex0(BlockOfPage(kStatic), kWidth, uint32_t(Psm::CT32), 5, 5, 1, 0)}});
    ASSERT_TRUE(Feed(gs, p.data));
    std::vector<uint32_t> px(32 * 32);
    for (int round = 0; round < rounds; ++round) {
        if (pictures)
            px = set[r.pick(pictures)];
        else
            for (uint32_t& x : px) x = r.rng();
        Upload(gs, BlockOfPage(kStatic), kWidth, Psm::CT32, 0, 0, 32, 32, px);
        const bool large = first_large ? round == 0 : r.pick(6) == 0;
        const uint32_t x0 = r.pick(width - 16), y0 = r.pick(kRows - 16);
        const uint32_t x1 = large ? width : x0 + 4 + r.pick(12), y1 = large ? kRows : y0 + 4 + r.pick(12);
        GsWrites q = {{reg::TEX1_1, Tex1(0, 0, first_large ? 0 : r.pick(2), 0, 0, 0, 0)},
                      {reg::PRIM, Prim(6, 2 | 8 | 1u << 5)},
                      {reg::RGBAQ, Rgbaq(0x80, 0x80, 0x80, r.pick(256), 1.f)},
                      {reg::UV, Uv(0, 0)},
                      {reg::XYZ2, Xyz((large ? 0 : x0) * 16, (large ? 0 : y0) * 16, 0)},
                      {reg::UV, Uv(32 * 16, 32 * 16)},
                      {reg::XYZ2, Xyz(x1 * 16, y1 * 16, 0)}};
        Packet d;
        d.Ad(q);
        ASSERT_TRUE(Feed(gs, d.data));
    }
}
void ReloadStream(Gs& gs, uint32_t seed, std::vector<uint64_t>*) { ReloadRounds(gs, seed, false, 40); }
// Three pictures loaded in turn into one place: their decoded copies are
// kept and taken back while primitives drawn from the others are queued.
void RecurringStream(Gs& gs, uint32_t seed, std::vector<uint64_t>*) { ReloadRounds(gs, seed, false, 40, 3); }

// Clears as a renderer draws them: squares of two flat triangles each, split
// on either diagonal, at any place and size (their blocks across the bands
// the threads share out), into the buffers in their formats, masked or not.
void ClearStream(Gs& gs, uint32_t seed, std::vector<uint64_t>*) {
    RandomDraws r(seed);
    auto pick = [&r](uint32_t n) { return r.pick(n); };
    const Psm frames[] = {Psm::CT32, Psm::CT24, Psm::CT16, Psm::CT16S};
    const Psm depths[] = {Psm::Z32, Psm::Z24, Psm::Z16, Psm::Z16S};
    for (int round = 0; round < 40; ++round) {
        GsWrites w = {
            {reg::FRAME_1,
             Frame(kBufferPages[pick(3)], kWidth, frames[pick(4)], r.chance(1) ? uint32_t(r.rng()) : 0u)},
            {reg::ZBUF_1, Zbuf(kBufferPages[3], depths[pick(4)], r.chance(1))},
            {reg::TEST_1, TestReg(false, kAtstAlways, 0, 0, false, false, true, 1)},
            {reg::SCISSOR_1, Scissor(0, kWidth * 64 - 1, 0, kRows - 1)},
            {reg::XYOFFSET_1, 0},
            {reg::PRMODECONT, 1},
            {reg::PRIM, Prim(3, 0)},
        };
        for (int square = 0; square < 6; ++square) {
            const uint32_t x0 = pick(150) * 16 + pick(16), y0 = pick(120) * 16 + pick(16);
            const uint32_t x1 = x0 + (8 + pick(40)) * 16 + pick(16), y1 = y0 + (8 + pick(40)) * 16 + pick(16);
            const uint32_t z = r.rng();
            w.push_back({reg::RGBAQ, Rgbaq(pick(256), pick(256), pick(256), pick(256))});
            const uint32_t down[6][2] = {{x1, y0}, {x0, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}};
            const uint32_t up[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
            for (const auto& v : r.chance(2) ? down : up) w.push_back({reg::XYZ2, Xyz(v[0], v[1], z)});
        }
        Packet p;
        p.Ad(w);
        ASSERT_TRUE(Feed(gs, p.data));
    }
}

using StreamFn = void (*)(Gs&, uint32_t, std::vector<uint64_t>*);

// Plays a stream of each seed on one thread and on several, and compares
// the memories, the data read back and the counts.
void ExpectAsOneThread(StreamFn stream) {
    // The memory each run starts from.
    std::vector<uint32_t> start(kMemWords);
    RandomDraws fill(1812);
    for (uint32_t& w : start) w = fill.rng();
    auto run = [&](int threads, uint32_t seed, Gs& gs, std::vector<uint64_t>* readback) {
        std::memcpy(gs.Mem().Words(), start.data(), kMemBytes);
        gs.SetDrawThreads(threads);
        EXPECT_EQ(gs.DrawThreadCount(), threads);
        stream(gs, seed, readback);
    };
    // The workers as they come, and held so that one runs ahead of the rest.
    const struct {
        int threads;
        bool held;
    } kRuns[] = {{2, false}, {3, false}, {4, false}, {2, true}, {3, true}, {4, true}};
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        Gs one;
        std::vector<uint64_t> one_read;
        run(1, seed, one, &one_read);
        const Gs::DrawStats one_stats = one.TakeDrawStats();
        for (const auto& r : kRuns) {
            SCOPED_TRACE(::testing::Message() << r.threads << " threads" << (r.held ? ", held" : ""));
            HoldDrawThreadsUntilSync(r.held);
            Gs many;
            std::vector<uint64_t> many_read;
            const uint64_t queued = PrimitivesQueued();
            run(r.threads, seed, many, &many_read);
            HoldDrawThreadsUntilSync(false);
            // Most primitives went through the queue, not alone.
            EXPECT_GT(PrimitivesQueued() - queued, one_stats.primitives / 2);
            EXPECT_EQ(FirstDifference(many, one), "");
            EXPECT_EQ(many_read, one_read);
            EXPECT_EQ(many.PixelsDrawn(), one.PixelsDrawn());
            const Gs::DrawStats stats = many.TakeDrawStats();
            EXPECT_EQ(std::memcmp(&stats, &one_stats, sizeof stats), 0);
        }
    }
}

TEST(GsThreads, RandomStreamsLeaveMemoryAsOneThreadDoes) { ExpectAsOneThread(Stream); }

TEST(GsThreads, ClearSquaresLeaveMemoryAsOneThreadDoes) { ExpectAsOneThread(ClearStream); }

TEST(GsThreads, DecodedTexturesReplacedUnderTheQueueLeaveMemoryAsOneThreadDoes) {
    ExpectAsOneThread(DecodedStream);
}

TEST(GsThreads, PassesReadingTheirOwnFramesTexelsLeaveMemoryAsOneThreadDoes) {
    ExpectAsOneThread(OwnTexelStream);
}

TEST(GsThreads, PassesReadingTheOtherBufferAreQueuedAndLeaveMemoryAsOneThreadDoes) {
    ExpectAsOneThread(OtherBufferStream);
}

TEST(GsThreads, PassesReadingTheBufferBeforeTheirsTexelForPixelAreQueuedAndLeaveMemoryAsOneThreadDoes) {
    ExpectAsOneThread(OtherBufferStream<true>);
}

TEST(GsThreads, TexturesLoadedIntoOneStagingAreaLeaveMemoryAsOneThreadDoes) {
    ExpectAsOneThread(StagingStream);
}

TEST(GsThreads, PicturesLoadedAgainIntoOnePlaceLeaveMemoryAsOneThreadDoes) {
    ExpectAsOneThread(ReloadStream);
}

TEST(GsThreads, PicturesOfASetLoadedInTurnLeaveMemoryAsOneThreadDoes) {
    const uint64_t taken = DecodedCopiesTakenBack();
    ExpectAsOneThread(RecurringStream);
    EXPECT_GT(DecodedCopiesTakenBack(), taken);
}

// Each texture of the staging area drawn from its decoded copy, the queue
// goes on through every load that follows: it is drawn once, at the end.
TEST(GsThreads, TexturesLoadedOverDecodedOnesDoNotWaitForTheQueue) {
    for (const int threads : {2, 4}) {
        Gs gs;
        gs.SetDrawThreads(threads);
        Packet p;
        p.Ad({{reg::FRAME_1, Frame(kBufferPages[0], kWidth, Psm::CT32)},
              {reg::ZBUF_1, Zbuf(kBufferPages[3], Psm::Z32, 1)},
              {reg::TEST_1, TestReg(false, 0, 0, 0, false, false, false, 0)},
              {reg::SCISSOR_1, Scissor(0, kWidth * 64 - 1, 0, kRows - 1)},
              {reg::PRMODECONT, 1},
              {reg::TEX0_1, Tex0(BlockOfPage(kStatic), kWidth, uint32_t(Psm::CT32), 5, 5, 1, 0)}});
        ASSERT_TRUE(Feed(gs, p.data));
        const uint64_t drains = QueueDrains(), queued = PrimitivesQueued();
        std::vector<uint32_t> px(32 * 32);
        RandomDraws r(7);
        for (int round = 0; round < 8; ++round) {
            for (uint32_t& x : px) x = r.rng();
            Upload(gs, BlockOfPage(kStatic), kWidth, Psm::CT32, 0, 0, 32, 32, px);
            GsWrites q = {{reg::PRIM, Prim(6, 2 | 1u << 5)},
                          {reg::UV, Uv(0, 0)},
                          {reg::XYZ2, Xyz(0, 0, 0)},
                          {reg::UV, Uv(32 * 16, 32 * 16)},
                          {reg::XYZ2, Xyz((kWidth * 64 - uint32_t(round)) * 16, kRows * 16, 0)}};
            Packet d;
            d.Ad(q);
            ASSERT_TRUE(Feed(gs, d.data));
        }
        EXPECT_EQ(PrimitivesQueued() - queued, 8u) << threads << " threads";
        EXPECT_EQ(QueueDrains() - drains, 0u) << threads << " threads";
        gs.PixelsDrawn();  // draws the queue
        EXPECT_EQ(QueueDrains() - drains, 1u) << threads << " threads";
    }
}

// A picture decoded once and loaded again into the same place is decoded
// again at its next draw, however few pixels that draws: the loads that
// follow go on beside the queue.
TEST(GsThreads, PicturesLoadedAgainAfterTheirDecodingDoNotWaitForTheQueue) {
    for (const int threads : {2, 4}) {
        Gs gs;
        gs.SetDrawThreads(threads);
        const uint64_t drains = QueueDrains(), queued = PrimitivesQueued();
        ReloadRounds(gs, 5, true, 12);
        // Most sprites went through the queue.
        EXPECT_GT(PrimitivesQueued() - queued, 8u) << threads << " threads";
        EXPECT_EQ(QueueDrains() - drains, 0u) << threads << " threads";
        gs.PixelsDrawn();  // draws the queue
        EXPECT_EQ(QueueDrains() - drains, 1u) << threads << " threads";
    }
}

}  // namespace
}  // namespace gs_threads_test
