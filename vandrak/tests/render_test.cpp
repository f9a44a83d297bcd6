// The renderer's frame, display, motion blur and the render image's programs,
// checked on the pictures the GS draws.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "ps2/gs_regs.h"
#include "debugprint.h"
#include "ps2/hw.h"
#include "renderfixture.h"
#include "testsupport.h"

namespace render_test {
namespace {

using namespace render_test;
using MathLib::Matrix;
using MathLib::Vec4f;

// As the material, 128 leaves the colours of the unlit programs unchanged: vertices of 200 come
// out as 200 in the clipping test. The lit program scales by material / 256, so there it halves
// them.
constexpr u8 kGrey[4] = {128, 128, 128, 128};
constexpr u8 kNoSelf[4] = {0, 0, 0, 0};
constexpr u32 kStripPrim = ps2::gs::kPrimTriangleStrip | 0x8;            // Gouraud
constexpr u32 kStripTexPrim = ps2::gs::kPrimTriangleStrip | 0x8 | 0x10;  // and textured

// A quad facing the camera at depth z, half size a, centre (cx, cy).
std::vector<Vertex> Quad(float cx, float cy, float z, float a, i32 r, i32 g, i32 b) {
    // Strip order: top left, bottom left, top right, bottom right. Texture coordinates run from 0
    // to 1 to the right and downwards. The colour fields carry the normal when the lit program
    // draws the quad.
    return {{cx - a, cy + a, z, 0, 0, {r, g, b}},
            {cx - a, cy - a, z, 0, 1, {r, g, b}},
            {cx + a, cy + a, z, 1, 0, {r, g, b}},
            {cx + a, cy - a, z, 1, 1, {r, g, b}}};
}

// Red sits in the low byte and the top byte stays 0, the form in which FramePixel results are
// compared.
u32 Rgb(u32 r, u32 g, u32 b) { return r | g << 8 | b << 16; }

namespace {

// A frame with one untextured object packet that `draw` fills; the frame's
// draw environment.
const sceGsDrawEnv1* DrawUntextured(TRenderer* r, const std::function<void(ObjectPacket&)>& draw) {
    // The draw environment is noted while the frame is being built, since it tells which buffer
    // this frame draws to. FramePixel needs it later, when the renderer may have moved on to
    // another one.
    const sceGsDrawEnv1* env = nullptr;
    RunFrame(r, [&] {
        env = r->mDrawEnv;
        gTextureNone.Select(r);
        ObjectPacket o(r);
        draw(o);
    });
    return env;
}

}  // namespace

// Several frames are run so that the picture checked is one the GS has already drawn and shown.
// The chain walked afterwards is the one left in the packet buffer by the last frame.
TEST(Renderer, EmptyFramesAreBlackAndTheChainIsClearRenderImageEnd) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        for (int i = 0; i < 12; ++i) {
            r->DrawBegin();
            r->DrawEnd();
        }
        const ps2::gs::Picture& pic = ps2::gs::ConsoleGs()->LastPicture();
        ASSERT_GT(pic.width * pic.height, 0u);
        size_t lit = 0;
        for (u8 c : pic.rgb) lit += c != 0;
        EXPECT_EQ(lit, 0u);
        // The frame shows what the GS drew last frame.
        EXPECT_EQ(ReadHwReg64(ps2::gs::priv::DISPFB2), r->mDb.disp[r->mBufferIndex].dispfb);

        const auto tags = WalkChain(r->mPacket.mBase, r->mPacket.mWrite);
        // The sum follows the order of the blocks: registers, clear colour, 20 clear blocks,
        // registers, render image, end. That makes 25 tags, which is why the checks below use the
        // indices 0 to 24.
        ASSERT_EQ(tags.size(), 1u + 1 + 20 + 1 + 1 + 1);
        EXPECT_EQ(tags[0].id, 1u);  // FRAME, ZBUF, TEST
        EXPECT_EQ(tags[0].vif[1], vifcode::Direct(4));
        EXPECT_EQ(tags[1].id, 1u);  // clear colour
        for (int c = 0; c < 20; ++c) {
            EXPECT_EQ(tags[2 + c].id, 1u);
            EXPECT_EQ(tags[2 + c].vif[0], vifcode::kFlusha);
            // The DIRECT count must equal the quadword count of its tag. If it were larger, VIF1
            // would take the codes that follow as GS data.
            EXPECT_EQ(tags[2 + c].vif[1], vifcode::Direct(17));
            EXPECT_EQ(tags[2 + c].qwc, 17u);
        }
        EXPECT_EQ(tags[22].id, 1u);  // CLAMP, TEST
        EXPECT_EQ(tags[23].id, 3u);  // the render image
        EXPECT_EQ(tags[23].addr, ToAddr(Setup_DMA_Start));
        // A DMA count is in quadwords of 16 bytes, so the whole image must be a multiple of 16
        // bytes long.
        EXPECT_EQ(tags[23].qwc * 16, kRenderImageBytes);
        EXPECT_EQ(tags[24].id, 7u);
    });
}

TEST(Renderer, DisplayOffsetsAreClampedAndYEven) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        // Both rules are hit at once: 60 is cut to the limit of 50, and the odd -7 becomes the
        // even number below it, -8, not -6.
        r->SetDisplayOffset(60, -7);
        for (u32 reg : {ps2::gs::priv::DISPLAY1, ps2::gs::priv::DISPLAY2}) {
            const u64 d = ReadHwReg64(reg);
            // The low 12 bits hold the horizontal start, which moves 4 units for each pixel of
            // offset: 4 * 50 + 636 = 836. The next field is the vertical start, -8 + 50 = 42, and
            // the one at bit 44 is the height less one.
            EXPECT_EQ(d & 0xFFF, u64(4 * 50 + 636));
            EXPECT_EQ(d >> 12 & 0x7FF, u64(-8 + 50));
            EXPECT_EQ(d >> 44 & 0x7FF, u64(447));  // the 224-line buffers on 448 picture lines
        }
        EXPECT_EQ(ReadHwReg64(ps2::gs::priv::SMODE2), u64(3));  // interlaced, frame mode
        int x = -70, y = 51;
        // The function changes both values in place and limits them on either side: -70 becomes
        // -50 and 51 becomes 50.
        TRenderer::LimitDisplayOffsets(&x, &y);
        EXPECT_EQ(x, -50);
        EXPECT_EQ(y, 50);
    });
}

// SetRegisters takes pairs of value and register, and 0xFF in the register's place marks the end.
// The block is one GIF tag plus a quadword for each pair used.
TEST(Renderer, SetRegistersStopsAtTheFirstUnusedPair) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        // Drops whatever start-up left in the buffer, so that the chain walked below holds just
        // the two blocks written here.
        r->mPacket.Reset();
        r->SetRegisters(0, 0xFF);
        r->SetRegisters(1, ps2::gs::reg::TEST_1, 2, ps2::gs::reg::ALPHA_1);
        const auto tags = WalkChain(r->mPacket.mBase, r->mPacket.mWrite);
        ASSERT_EQ(tags.size(), 2u);
        // With no pair at all a block is still written: the GIF tag alone, with a loop count of 0.
        EXPECT_EQ(tags[0].vif[1], vifcode::Direct(1));
        EXPECT_EQ(tags[0].qwc, 1u);
        u64 gif;
        std::memcpy(&gif, tags[0].data, 8);
        EXPECT_EQ(gif & 0x7FFF, 0u);
        // One quadword for the tag and two for the pairs make 3. The low 15 bits of the tag hold
        // its loop count, here the number of pairs.
        EXPECT_EQ(tags[1].vif[1], vifcode::Direct(3));
        std::memcpy(&gif, tags[1].data, 8);
        EXPECT_EQ(gif & 0x7FFF, 2u);
    });
}

// Once the buffer is full, further blocks are dropped whole, yet DrawEnd must still find room to
// close the chain. Without its end tag the DMA would run on into whatever follows.
TEST(Renderer, AFullPacketBufferDropsTheRestAndLogsOnce) {
    OnEE([] {
        CaptureDebugText();
        TRenderer* r = StartRenderer();
        r->DrawBegin();
        int blocks = 0;
        while (!r->mPacket.mFull) {
            r->SetRegisters(1, ps2::gs::reg::TEST_1, 2, ps2::gs::reg::ALPHA_1, 3, ps2::gs::reg::ZBUF_1);
            ++blocks;
        }
        // Writing on after the buffer is full must neither move the write pointer past mEnd nor
        // log again.
        for (int i = 0; i < 10; ++i) r->SetRegisters(1, ps2::gs::reg::TEST_1);
        EXPECT_LE(r->mPacket.mWrite, r->mPacket.mEnd);
        r->DrawEnd();
        const auto tags = WalkChain(r->mPacket.mBase, r->mPacket.mWrite);
        EXPECT_EQ(tags.back().id, 7u);  // the chain still ends
        // The end tag carries no data, so the write pointer stands directly behind it.
        EXPECT_EQ(r->mPacket.mWrite, tags.back().data);
        size_t logs = 0;
        // Moves on by one character after each match, so that a second message would be found and
        // counted too.
        for (size_t at = 0; (at = CapturedDebugText().find("packet buffer full", at)) != std::string::npos;
             ++at)
            ++logs;
        EXPECT_EQ(logs, 1u);
        // The frame is sent and the next one starts empty.
        r->DrawBegin();
        r->DrawEnd();
        EXPECT_FALSE(r->mPacket.mFull);
        // Shows that the buffer was filled by a long run of blocks and was not marked full from
        // the start.
        EXPECT_GT(blocks, 1000);
    });
}

TEST(Renderer, QuickFogReadsTheTableByScreenDepth) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        // Each entry holds its own index, so a returned value tells which entry was read.
        for (int i = 0; i < 256; ++i) r->mFogTable[i] = float(i);
        GameData.mView->Begin(r);
        // Nearer than 1: no fog; the near plane lands past the table's end.
        EXPECT_EQ(r->GetQuickFogValue(0.5f), 1.0f);
        // The computed index lies beyond the table here and is held at the last entry, 255.
        EXPECT_EQ(r->GetQuickFogValue(1.0f), 255.0f);
        // The far plane maps to screen depth 0.
        EXPECT_EQ(r->GetQuickFogValue(GameData.mCamera->GetFarPlane()), 0.0f);
        // Far beyond the far plane the index would fall below the table, and it is held at entry
        // 0.
        EXPECT_EQ(r->GetQuickFogValue(1e9f), 0.0f);
    });
}

// The two known formats give the largest number their bits can hold, 2^24 - 1 and 2^16 - 1. Format
// 0 gives a negative number, which cannot be mistaken for a real maximum.
TEST(Renderer, MaximumDepthOfEachZFormat) {
    EXPECT_EQ(MaximumDepthValue(ps2::gs::psm::Z24), 16777215.0f);
    EXPECT_EQ(MaximumDepthValue(ps2::gs::psm::Z16S), 65535.0f);
    EXPECT_EQ(MaximumDepthValue(0), -3.1415927f);
}

// ---- the render image ----

TEST(RenderImage, TexturedQuadShowsItsQuadrants) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        // Indexed as 2 * (lower half) + (right half). Texel (40, 10) gives 1, green, and (10, 40)
        // gives 2, blue. Four different colours reveal a swap of s and t as well as a flip of
        // either.
        const u32 colours[4] = {Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(255, 255, 0)};
        auto tex =
            MakeCt32(6, 6, [&](u32 x, u32 y) { return colours[(y >= 32) * 2 + (x >= 32)] | 0x80000000u; });
        const sceGsDrawEnv1* env = nullptr;
        RunFrame(r, [&] {
            env = r->mDrawEnv;
            tex->tex->Select(r);
            ObjectPacket o(r);
            o.Begin(kDrawXyzStfRgb, Matrix::_identity, kGrey, kNoSelf);
            // A vertex colour of 128 is the neutral factor when the GS modulates a texture, so the
            // texels should reach the frame unchanged.
            o.Strip(Quad(0, 0, 100, 20, 128, 128, 128), kStripTexPrim);
        });
        float x0, y0, x1, y1;
        // The corner with the smaller x and larger y is the top left on the screen, as screen y
        // grows downwards. The ASSERTs below confirm this before the corners are used.
        Project(-20, 20, 100, x0, y0);
        Project(20, -20, 100, x1, y1);
        ASSERT_LT(x0, x1);
        ASSERT_LT(y0, y1);
        const float mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
        // s grows with x, t downwards on the screen (t = 1 at the bottom).
        EXPECT_EQ(FramePixel(env, u32(x0 + 3), u32(y0 + 3)), colours[0]);
        // Samples are taken 3 pixels from the edges and from the middle, so a rounding difference
        // in the projection does not pick the wrong quadrant.
        EXPECT_EQ(FramePixel(env, u32(x1 - 3), u32(y0 + 3)), colours[1]);
        EXPECT_EQ(FramePixel(env, u32(x0 + 3), u32(y1 - 3)), colours[2]);
        EXPECT_EQ(FramePixel(env, u32(x1 - 3), u32(y1 - 3)), colours[3]);
        EXPECT_EQ(FramePixel(env, u32(mx - 3), u32(my - 3)), colours[0]);
        EXPECT_EQ(FramePixel(env, u32(mx + 3), u32(my + 3)), colours[3]);
        // Just outside each of the four edges, and near the corner of the screen, the frame must
        // still hold the clear colour.
        for (auto [x, y] : {std::pair{x0 - 3, my}, {x1 + 3, my}, {mx, y0 - 3}, {mx, y1 + 3}, {5.0f, 5.0f}})
            EXPECT_EQ(FramePixel(env, u32(x), u32(y)), 0u) << x << "," << y;
    });
}

// Two of the vertices are behind the camera. Divided by their negative depth they would be
// mirrored to the other side of the horizon, so anything drawn above the far edge shows that the
// strip was not cut.
TEST(RenderImage, ClippedEntryDrawsOnlyThePartBeforeTheCamera) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        // A floor quad from behind the camera to depth 200.
        const std::vector<Vertex> floor = {{-50, -20, -30, 0, 0, {200, 0, 0}},
                                           {-50, -20, 200, 0, 0, {200, 0, 0}},
                                           {50, -20, -30, 0, 0, {200, 0, 0}},
                                           {50, -20, 200, 0, 0, {200, 0, 0}}};
        const sceGsDrawEnv1* env = DrawUntextured(r, [&](ObjectPacket& o) {
            // The clipping variant of a program is chosen by adding kDrawClipped to its entry.
            o.Begin(kDrawXyzStfRgb + kDrawClipped, Matrix::_identity, kGrey, kNoSelf);
            o.Strip(floor, kStripPrim);
        });
        float fx, fy, nx, ny;
        Project(0, -20, 200, fx, fy);  // the far edge
        Project(0, -20, 80, nx, ny);
        EXPECT_EQ(FramePixel(env, u32(fx), u32(fy + 2)), Rgb(200, 0, 0));
        EXPECT_EQ(FramePixel(env, u32(nx), u32(ny)), Rgb(200, 0, 0));
        // Above the far edge (the horizon side) nothing.
        EXPECT_EQ(FramePixel(env, u32(fx), u32(fy - 3)), 0u);
        EXPECT_EQ(FramePixel(env, 320, 20), 0u);
        size_t drawn = 0;
        for (u32 y = 0; y < 224; ++y)
            for (u32 x = 0; x < 640; ++x) drawn += FramePixel(env, x, y) != 0;
        // Guards against a clip that throws away nearly the whole floor while the sampled points
        // still happen to match.
        EXPECT_GT(drawn, 1000u);
        for (u32 x = 0; x < 640; x += 7) EXPECT_EQ(FramePixel(env, x, u32(fy - 3)), 0u) << x;
    });
}

TEST(RenderImage, LitEntryColoursByTheLightAlongTheNormal) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        // Light 0 along the normal (towards the camera); lights 1, 2 and the
        // ambient off.
        const std::vector<Vec4f> lights = {{0, 0, 0, 0},           {0, 0, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0, 0},
                                           {1.0f, 0.5f, 0.25f, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},  {0, 0, 0, 0}};
        // The last three values are a normal here, not a colour: -127 along z points from the quad
        // back to the camera. Light 0 has -1 along z, so the two line up and the light acts at
        // full strength.
        std::vector<Vertex> q = Quad(0, 0, 100, 20, 0, 0, -127);
        const u8 self[4] = {10, 0, 0, 0};
        const sceGsDrawEnv1* env = DrawUntextured(r, [&](ObjectPacket& o) {
            o.Begin(kDrawLit, Matrix::_identity, kGrey, self, lights);
            o.Strip(q, kStripPrim);
        });
        // (127·C + 127·ambient) × material / 256 + self, each at most 128.
        auto channel = [](float c, float s) {
            // Red is 127 * 1 * 128 / 256 + 10 = 73.5, cut to 73. Green is 31.75, cut to 31, and
            // blue 15.875, cut to 15.
            return u32(std::min(127.0f * c * 128.0f / 256.0f + s, 128.0f));
        };
        float cx, cy;
        Project(0, 0, 100, cx, cy);
        EXPECT_EQ(FramePixel(env, u32(cx), u32(cy)),
                  Rgb(channel(1.0f, 10), channel(0.5f, 0), channel(0.25f, 0)));
    });
}

TEST(RenderImage, NoneGroupDrawsNothingAndTheNextObjectDraws) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        const sceGsDrawEnv1* env = DrawUntextured(r, [&](ObjectPacket& o) {
            // The strips of this group must be consumed without being drawn. If they were not, the
            // object that follows would start from the wrong data, so its two strips are checked
            // as well.
            o.Begin(kDrawNone, Matrix::_identity, kGrey, kNoSelf);
            o.Strip(Quad(-40, 0, 100, 10, 0, 255, 0), kStripPrim);
            o.Strip(Quad(-40, 0, 100, 10, 0, 255, 0), kStripPrim);
            o.Begin(kDrawXyzStfRgb, Matrix::_identity, kGrey, kNoSelf);
            o.Strip(Quad(40, 0, 100, 10, 0, 0, 255), kStripPrim);
            o.Strip(Quad(40, 20, 100, 5, 255, 0, 0), kStripPrim);  // a second batch: MSCNT continues
        });
        float ax, ay, bx, by, cx, cy;
        Project(-40, 0, 100, ax, ay);
        Project(40, 0, 100, bx, by);
        Project(40, 20, 100, cx, cy);
        // Where the first group's green quad would be, the frame must be empty.
        EXPECT_EQ(FramePixel(env, u32(ax), u32(ay)), 0u);
        EXPECT_EQ(FramePixel(env, u32(bx), u32(by)), Rgb(0, 0, 255));
        EXPECT_EQ(FramePixel(env, u32(cx), u32(cy)), Rgb(255, 0, 0));
    });
}

TEST(RenderImage, BackFaceProgramsCullOneWindingEach) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        std::vector<Vertex> q = Quad(0, 0, 100, 10, 0, 255, 0);
        // Exchanging the left and right columns covers the same square but reverses the winding of
        // the strip.
        std::vector<Vertex> mirrored = {q[2], q[3], q[0], q[1]};
        const sceGsDrawEnv1* env = DrawUntextured(r, [&](ObjectPacket& o) {
            for (auto [entry, dx] : {std::pair{kDrawXyzBackFace, -60.0f}, {kDrawXyzFrontFace, 60.0f}}) {
                Matrix m = Matrix::_identity;
                // Row 3 of the matrix is the translation. The four draws form a grid: the program
                // decides left or right, and the winding decides whether the quad sits at height 0
                // or 30.
                m.m[3][0] = dx;
                o.Begin(entry, m, kGrey, kNoSelf);
                o.Strip(q, kStripPrim);
                m.m[3][1] = 30;
                o.Begin(entry, m, kGrey, kNoSelf);
                o.Strip(mirrored, kStripPrim);
            }
        });
        float ax, ay, bx, by, cx, cy, dx, dy;
        Project(-60, 0, 100, ax, ay);
        Project(-60, 30, 100, bx, by);
        Project(60, 0, 100, cx, cy);
        Project(60, 30, 100, dx, dy);
        // The test asks only that the programs treat the windings as opposites. It does not fix
        // which winding counts as the front.
        const bool backQ = FramePixel(env, u32(ax), u32(ay)) != 0,
                   backM = FramePixel(env, u32(bx), u32(by)) != 0;
        const bool frontQ = FramePixel(env, u32(cx), u32(cy)) != 0,
                   frontM = FramePixel(env, u32(dx), u32(dy)) != 0;
        EXPECT_NE(backQ, backM);    // one winding drawn, the other culled
        EXPECT_EQ(frontQ, !backQ);  // the front-face program the other way round
        EXPECT_EQ(frontM, !backM);
    });
}

TEST(RenderImage, ParticleBecomesASpriteOfItsSize) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        const sceGsDrawEnv1* env = DrawUntextured(r, [&](ObjectPacket& o) {
            const Matrix& m = GameData.mCamera->mWorldToScreen;
            o.BeginRaw(kDrawParticle, {m.GetRow(0), m.GetRow(1), m.GetRow(2), m.GetRow(3), {500, 500, 0, 0}});
            std::vector<u32> w = {std::bit_cast<u32>(0.25f), 1, std::bit_cast<u32>(2048.0f),
                                  std::bit_cast<u32>(1000.0f)};
            // One sprite needs two corners: five registers, with ST and XYZF2 given twice and the
            // colour once. In packed mode each register takes a quadword, which the 20 words of
            // the particle below match.
            const u64 tag = ps2::gs::GifTag(1, true, ps2::gs::kGifPacked, 5, true, ps2::gs::kPrimSprite);
            ObjectPacket::Push64(w, tag);
            ObjectPacket::Push64(w,
                                 ps2::gs::GifRegs({ps2::gs::reg::ST, ps2::gs::reg::RGBAQ, ps2::gs::reg::XYZF2,
                                                   ps2::gs::reg::ST, ps2::gs::reg::XYZF2}));
            const u32 particle[20] = {0,
                                      0,
                                      0,
                                      0,
                                      255,
                                      0,
                                      0,
                                      128,
                                      std::bit_cast<u32>(10.0f),
                                      std::bit_cast<u32>(5.0f),
                                      std::bit_cast<u32>(100.0f),
                                      32768,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0};
            w.insert(w.end(), particle, particle + 20);
            o.Batch(w);
        });
        float cx, cy;
        Project(10, 5, 100, cx, cy);
        // Half sizes 2·s·size·Q and s·size·Q with Q = 1/100.
        u32 minx = 9999, maxx = 0, miny = 9999, maxy = 0, n = 0;
        // Collects the bounding box of the red pixels and their number over the whole frame, so a
        // stray pixel elsewhere would widen the box.
        for (u32 y = 0; y < 224; ++y)
            for (u32 x = 0; x < 640; ++x)
                if (FramePixel(env, x, y) == Rgb(255, 0, 0)) {
                    minx = std::min(minx, x), maxx = std::max(maxx, x), miny = std::min(miny, y),
                    maxy = std::max(maxy, y), ++n;
                }
        EXPECT_EQ(maxx - minx + 1, 20u);
        EXPECT_EQ(maxy - miny + 1, 10u);
        // 20 * 10 = 200: the count equals the area of the box, so the sprite is a filled rectangle
        // without gaps.
        EXPECT_EQ(n, 200u);
        // The last pixel ends at maxx + 1, hence the extra 1. Pixels 310 to 329 have their centre
        // at 320.
        EXPECT_NEAR((minx + maxx + 1) / 2.0f, cx, 1.0f);
        EXPECT_NEAR((miny + maxy + 1) / 2.0f, cy, 1.0f);
    });
}

// ---- motion blur ----

TEST(MotionBlur, LastFrameShowsThroughByTheAmount) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        // Frame 1: a white square; frame 2: nothing, blurred over.
        r->DrawBegin();
        GameData.mView->Begin(r);
        gTextureNone.Select(r);
        // Coordinates are in sixteenths of a pixel and include the drawing offset. The white
        // square covers 2000 to 2040 both ways; less the offsets 1728 and 1936, its middle is at
        // pixel (292, 84).
        r->SetRegisters(ps2::gs::Prim(ps2::gs::kPrimSprite), ps2::gs::reg::PRIM,
                        ps2::gs::Rgbaq(255, 255, 255, 128), ps2::gs::reg::RGBAQ,
                        ps2::gs::Xyz(2000 * 16, 2000 * 16, 0xFFFFFF), ps2::gs::reg::XYZ2,
                        ps2::gs::Xyz(2040 * 16, 2040 * 16, 0xFFFFFF), ps2::gs::reg::XYZ2);
        r->DrawEnd();
        // Set between the frames, so that the second is the first one to blend in its predecessor.
        r->mMotionBlur = 0.5f;
        r->DrawBegin();
        // The second frame's buffer is the one examined. A further frame is run before the pixels
        // are read, so the environment has to be kept now.
        const sceGsDrawEnv1* env = r->mDrawEnv;
        GameData.mView->Begin(r);
        r->DrawEnd();
        r->DrawBegin();
        r->DrawEnd();
        // An amount of 0.5 gives a blend factor of 60, where 128 stands for one: 255 * 60 / 128 =
        // 119 in whole numbers. Nothing else is drawn there, so this is all that remains of the
        // white.
        const u32 expected = 255 * 60 / 128;
        EXPECT_EQ(FramePixel(env, 2020 - 1728, 2020 - 1936), Rgb(expected, expected, expected));
        EXPECT_EQ(FramePixel(env, 10, 10), 0u);
    });
}

TEST(MotionBlur, AmountsBelowTheThresholdAddNothingAndLargeOnesSaturate) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        // The factor is 120 times the amount: 0.5 gives 60 and 2.0 gives 240, while 3.0 would give
        // 360 and is held at 255 to fit its byte. An amount of 0.0099 is still too small to add a
        // pass.
        struct Case {
            float amount;
            int calls;  // CALL tags in the frame
            u32 alpha;
        } cases[] = {{0.0f, 0, 0},   {0.0099f, 0, 0}, {0.5f, 1, 60},
                     {1.0f, 1, 120}, {2.0f, 1, 240},  {3.0f, 1, 255}};
        for (const Case& c : cases) {
            // Empties the buffer so that each case sees only the tags its own call wrote.
            r->mPacket.Reset();
            r->mMotionBlur = c.amount;
            r->DoMotionBlur();
            const auto tags = WalkChain(r->mPacket.mBase, r->mPacket.mWrite);
            int calls = 0;
            u32 alpha = 0;
            for (const auto& t : tags) {
                calls += t.id == 5;
                // The RGBAQ pair of the A+D block.
                for (u32 q = 1; t.id == 1 && q + 1 < t.qwc + 1; ++q) {
                    // Each pair is a quadword with the value in the low half and the register
                    // number in the high half. The loop starts at 1 to step over the GIF tag, and
                    // alpha is the top byte of the value's low 32 bits.
                    u64 d[2];
                    std::memcpy(d, t.data + 16 * q, 16);
                    if (d[1] == ps2::gs::reg::RGBAQ) alpha = u32(d[0] >> 24 & 0xFF);
                }
            }
            EXPECT_EQ(calls, c.calls) << c.amount;
            EXPECT_EQ(alpha, c.alpha) << c.amount;
        }
    });
}

}  // namespace

}  // namespace render_test
