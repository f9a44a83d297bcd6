// Textures, palettes and the VRAM rings; compositions, flip-books; mkwad's
// records loaded as the game loads them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "renderfixture.h"
#include "wadfile.h"

namespace texture_test {
namespace {

using namespace render_test;
using MathLib::Matrix;

// The GS takes 128 as 1.0 when it modulates a texel, so drawn pixels equal the texels and can be
// compared exactly.
constexpr u8 kGrey[4] = {128, 128, 128, 128};
constexpr u8 kNoSelf[4] = {0, 0, 0, 0};
// Bits 3 and 4 of the GS PRIM value switch on Gouraud shading and texturing.
constexpr u32 kStripTexPrim = ps2::gs::kPrimTriangleStrip | 0x8 | 0x10;

u32 Rgb(u32 r, u32 g, u32 b) { return r | g << 8 | b << 16; }

// Strip order: top left, bottom left, top right, bottom right. The v of 0 goes with the larger y,
// so the image's first row is drawn at the top.
std::vector<Vertex> Quad(float cx, float cy, float z, float a) {
    return {{cx - a, cy + a, z, 0, 0, {128, 128, 128}},
            {cx - a, cy - a, z, 0, 1, {128, 128, 128}},
            {cx + a, cy + a, z, 1, 0, {128, 128, 128}},
            {cx + a, cy - a, z, 1, 1, {128, 128, 128}}};
}

// The texture is selected before the object packet is opened, so that its upload comes ahead of
// the vertices in the chain.
void DrawQuad(TRenderer* r, TTextureBase* t, float cx, float cy, float a = 8) {
    t->Select(r);
    ObjectPacket o(r);
    o.Begin(kDrawXyzStfRgb, Matrix::_identity, kGrey, kNoSelf);
    o.Strip(Quad(cx, cy, 100, a), kStripTexPrim);
}

u32 PixelAt(const sceGsDrawEnv1* env, float x, float y, float z) {
    float px, py;
    Project(x, y, z, px, py);
    return FramePixel(env, u32(px), u32(py));
}

// Counts the REF tags of the frame that point at `image`.
int Uploads(TRenderer* r, u32 image) {
    int n = 0;
    // Tag id 3 is REF. An upload points at the image instead of copying it into the chain, so each
    // REF to the image counts as one upload.
    for (const auto& t : WalkChain(r->mPacket.mBase, r->mPacket.mWrite)) n += t.id == 3 && t.addr == image;
    return n;
}

TEST(Textures, IndexedQuadrantTexturesFromAWadShowEachQuarter) {
    const u32 colours[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF00FFFF};
    const struct {
        mkwad::Psm psm;
        u16 blocks;
    } cases[] = {{ps2::gs::psm::T8, 16}, {ps2::gs::psm::T4, 8}};
    for (const auto& c : cases) {
        mkwad::Image img;
        mkwad::TextureDesc desc;
        desc.psm = c.psm;
        desc.picture = Solid(64, 64, 0);
        // The index is 2 for the lower half plus 1 for the right half: pixel (40, 10) gets
        // colours[1].
        for (u32 y = 0; y < 64; ++y)
            for (u32 x = 0; x < 64; ++x) desc.picture.rgba[y * 64 + x] = colours[(y >= 32) * 2 + (x >= 32)];
        u32 at = 0;
        std::string why;
        ASSERT_TRUE(mkwad::AddTexture(img, desc, &at, &why)) << why;
        const std::vector<u8> file = mkwad::Build(img.Contents());
        OnEE([&] {
            TRenderer* r = StartRenderer();
            LoadedWad wad(file);
            TTexture* t = wad.At<TTexture>(at);
            // A 64 x 64 picture is 4,096 bytes at 8 bits and 2,048 at 4 bits, so 16 and 8 blocks
            // of 256 bytes.
            EXPECT_EQ(t->mSize, c.blocks);
            ASSERT_NE(t->mPalette, 0u);
            const sceGsDrawEnv1* env = nullptr;
            RunFrame(r, [&] {
                env = r->mDrawEnv;
                DrawQuad(r, t, 0, 0, 20);
            });
            // The quad reaches 20 units from the centre, so 15 lies well inside a quarter and 25
            // lies outside the quad.
            EXPECT_EQ(PixelAt(env, -15, 15, 100), 0x0000FFu) << c.psm;
            EXPECT_EQ(PixelAt(env, 15, 15, 100), 0x00FF00u) << c.psm;
            EXPECT_EQ(PixelAt(env, -15, -15, 100), 0xFF0000u) << c.psm;
            EXPECT_EQ(PixelAt(env, 15, -15, 100), 0x00FFFFu) << c.psm;
            EXPECT_EQ(PixelAt(env, 0, 25, 100), 0u);
            EXPECT_EQ(PixelAt(env, 25, 0, 100), 0u);
        });
    }
}

TEST(Textures, SelectedTwiceUploadsOnceThenALoneFlushTag) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        auto tex = MakeCt32(3, 3, [](u32, u32) { return 0x80FFFFFFu; });
        r->mPacket.Reset();
        tex->tex->Select(r);
        // Marks where the second Select's tags begin, so that they can be walked on their own.
        const u8* second = r->mPacket.mWrite;
        tex->tex->Select(r);
        EXPECT_EQ(Uploads(r, tex->tex->mImage), 1);
        const auto tags = WalkChain(second, r->mPacket.mWrite);
        ASSERT_EQ(tags.size(), 1u);
        // No data follows this tag. It carries a FLUSHA code, which makes the VIF wait for running
        // transfers and the VU program.
        EXPECT_EQ(tags[0].qwc, 0u);
        EXPECT_EQ(tags[0].vif[0], vifcode::kFlusha);
        EXPECT_EQ(tags[0].vif[1], 0u);
        EXPECT_TRUE(tex->tex->Resident());
        EXPECT_EQ(tex->tex->mStart, kVramTextures);
        // The TEX0 word must name the place that the ring gave, or the GS would sample other
        // memory.
        EXPECT_EQ(u32(ps2::gs::tex0::TBP0.Get(tex->tex->mTex0)), kVramTextures);
    });
}

TEST(Textures, MoreTexturesThanTheRangeWrapAndUploadAgain) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        // Nine 256×256 textures of 1,024 blocks: eight fill the range, the
        // ninth wraps over the first.
        std::vector<std::unique_ptr<MemTexture>> texs;
        std::vector<u32> colours;
        for (u32 i = 0; i < 9; ++i) {
            // Each texture has a different colour, so a quad drawn from another texture's memory
            // shows up.
            const u32 c = Rgb(20 + 25 * i, 255 - 25 * i, (i * 70) & 0xFF);
            colours.push_back(c);
            texs.push_back(MakeCt32(8, 8, [c](u32, u32) { return c | 0x80000000u; }));
            EXPECT_EQ(texs.back()->tex->mSize, 1024);
        }
        const sceGsDrawEnv1* env = nullptr;
        int uploadsOfFirst = 0;
        RunFrame(r, [&] {
            env = r->mDrawEnv;
            // The quads stand 15 apart and reach 6 to each side, so none covers another.
            for (u32 i = 0; i < 9; ++i) DrawQuad(r, texs[i]->tex, -60.0f + 15.0f * float(i), 0, 6);
            EXPECT_FALSE(texs[0]->tex->Resident());
            EXPECT_EQ(texs[8]->tex->mStart, kVramTextures);
            DrawQuad(r, texs[0]->tex, 0, 30, 6);  // evicted: uploaded again
            // Counted before the frame ends, over the chain written so far: one REF from the loop
            // and one from the draw after the eviction.
            uploadsOfFirst = Uploads(r, texs[0]->tex->mImage);
        });
        EXPECT_EQ(uploadsOfFirst, 2);
        // Quad 0 must keep its colour although the ninth texture was loaded over its memory in the
        // same frame, so an upload must not overtake earlier draws.
        for (u32 i = 0; i < 9; ++i)
            EXPECT_EQ(PixelAt(env, -60.0f + 15.0f * float(i), 0, 100), colours[i]) << i;
        EXPECT_EQ(PixelAt(env, 0, 30, 100), colours[0]);
    });
}

TEST(Textures, VramSizesAndPlacement) {
    // A block is 256 bytes: T4 at 128 x 128 is 8,192 bytes, or 32 blocks. Z24 stands for a mode
    // without a size and gives 0. The game's function and mkwad's must agree on each case.
    struct Case {
        u32 psm, w, h, blocks;
    } cases[] = {{ps2::gs::psm::T8, 64, 64, 16},    {ps2::gs::psm::CT32, 256, 256, 1024},
                 {ps2::gs::psm::CT32, 8, 8, 1},     {ps2::gs::psm::CT32, 64, 32, 32},
                 {ps2::gs::psm::CT16, 32, 16, 4},   {ps2::gs::psm::T4, 128, 128, 32},
                 {ps2::gs::psm::T4, 256, 256, 128}, {ps2::gs::psm::Z24, 64, 64, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(TextureVramBlocks(c.psm, c.w, c.h), c.blocks) << c.psm << " " << c.w << "x" << c.h;
        EXPECT_EQ(mkwad::VramBlocks(c.psm, c.w, c.h), c.blocks) << c.psm << " " << c.w << "x" << c.h;
    }
    OnEE([] {
        TTextureManager m;
        // The range is 0x80 blocks, which is four pages of 32.
        m.SetStartAndEnd(0x100, 0x180);
        TTexture a{}, b{}, c{}, big{};
        a.mPsm = b.mPsm = ps2::gs::psm::CT32;
        c.mPsm = ps2::gs::psm::T8;
        ASSERT_TRUE(AllocateVram(m, a, 8, false, false));
        ASSERT_TRUE(AllocateVram(m, b, 8, false, false));
        ASSERT_TRUE(AllocateVram(m, c, 16, false, false));
        EXPECT_EQ(a.mStart, 0x100);  // the head's mode differs: already page aligned
        EXPECT_EQ(b.mStart, 0x108);  // back to back
        // The first two end at 0x110, and the next multiple of 32 blocks is 0x120.
        EXPECT_EQ(c.mStart, 0x120);  // another mode: the next page
        // Larger than the whole range: refused, nothing evicted.
        EXPECT_FALSE(AllocateVram(m, big, 0x81, false, false));
        EXPECT_TRUE(a.Resident() && b.Resident() && c.Resident());
        EXPECT_FALSE(big.Resident());
        // The whole range exactly: fits, evicting everything.
        ASSERT_TRUE(AllocateVram(m, big, 0x80, false, false));
        EXPECT_EQ(big.mStart, 0x100);
        EXPECT_FALSE(a.Resident() || b.Resident() || c.Resident());
        // With the others evicted this is the lone entry, so its next link is the list's tail.
        EXPECT_EQ(FromAddr<TPhysicalTexture>(big.mNext), &m.mTail);
    });
}

TEST(Textures, ATextureLargerThanTheRangeDrawsAsNone) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        auto tex = MakeCt32(3, 3, [](u32, u32) { return 0x80FFFFFFu; });
        // One block more than the range holds. The size is set by hand, and the picture itself
        // stays 8 x 8.
        tex->tex->mSize = u16(kVramEnd - kVramTextures + 1);
        r->mPacket.Reset();
        tex->tex->Select(r);
        const auto tags = WalkChain(r->mPacket.mBase, r->mPacket.mWrite);
        // A single tag without data shows that nothing was uploaded.
        ASSERT_EQ(tags.size(), 1u);
        EXPECT_EQ(tags[0].qwc, 0u);
        EXPECT_FALSE(tex->tex->Resident());
        EXPECT_EQ(FromAddr<TPhysicalTexture>(r->mTextureManager.mHead.mNext), &r->mTextureManager.mTail);
    });
    // mkwad refuses what the tables do not cover.
    mkwad::Image img;
    u32 at;
    std::string why;
    mkwad::TextureDesc s;
    // The width of 48 is not a power of two. The next picture's 2048 is one, but it is too wide.
    s.picture = Solid(48, 64, 0xFFFFFFFF);
    EXPECT_FALSE(mkwad::AddTexture(img, s, &at, &why));
    s.picture = Solid(2048, 1, 0xFFFFFFFF);
    EXPECT_FALSE(mkwad::AddTexture(img, s, &at, &why));
    s.picture = Solid(1024, 1024, 0xFFFFFFFF);  // 4 MB: more than one packet
    EXPECT_FALSE(mkwad::AddTexture(img, s, &at, &why));
    s.picture = Solid(64, 64, 0xFFFFFFFF);
    s.psm = mkwad::Psm(0x31);
    EXPECT_FALSE(mkwad::AddTexture(img, s, &at, &why));
    s.psm = ps2::gs::psm::T4;
    // Seventeen pixels with a colour each plus the white rest make 18 colours, and a 4-bit index
    // reaches 16.
    for (u32 i = 0; i < 17; ++i) s.picture.rgba[i] = 0xFF000000 | i;
    EXPECT_FALSE(mkwad::AddTexture(img, s, &at, &why));
    // A refused texture must not leave a half-written record in the image.
    EXPECT_TRUE(img.bytes.empty());
}

TEST(Textures, LoadTextureSplitsLargeImagesAndMakesTheWhiteTexture) {
    OnEE([] {
        StartRenderer();
        CreateWhiteTexture();
        ASSERT_NE(gWhiteTexture, nullptr);
        EXPECT_EQ(gWadPointerTable[kWadPtrWhiteTexture], ToAddr(gWhiteTexture));
        EXPECT_EQ(gWhiteTexture->mSize, 1);
        // The 8 x 8 pixels of 4 bytes are 16 quadwords. The other two are the GIF tag and the
        // quadword in front of it, which ends in the DIRECT code. DIRECT does not count its own
        // quadword, hence 17. Word 8 is then the first pixel.
        EXPECT_EQ(gWhiteTexture->mImageQwc, 16 + 1 + 1);
        const u32* white = FromAddr<u32>(gWhiteTexture->mImage);
        EXPECT_EQ(white[3], vifcode::Direct(17));
        EXPECT_EQ(white[8], 0x80FFFFFFu);

        TBitmapHeader h{ps2::gs::psm::CT32, 256, 512, 8, 9};
        TTexture* t = LoadTexture(&h, nullptr, LoadWhitePixels);
        ASSERT_NE(t, nullptr);
        // These are 524,288 bytes or 32,768 quadwords, one more than the 15-bit loop count of a
        // GIF tag can hold. The image therefore needs two tags, which the + 2 below counts.
        const u32 bytes = 256 * 512 * 4, q = bytes / 16;
        EXPECT_EQ(t->mImageQwc, q + 2 + 1);
        const u8* p = FromAddr<u8>(t->mImage);
        u64 tag;
        std::memcpy(&tag, p + 16, 8);
        EXPECT_EQ(tag & 0x7FFF, kImageChunkBytes / 16);
        // The second tag lies behind the VIF quadword, the first tag and the first chunk: 16 + 16
        // + kImageChunkBytes.
        std::memcpy(&tag, p + 32 + kImageChunkBytes, 8);
        EXPECT_EQ(tag & 0x7FFF, (bytes - kImageChunkBytes) / 16);
        EXPECT_EQ(tag >> 58 & 3, u64(ps2::gs::kGifImage));
        // The texture comes as a malloc block that the caller has to free.
        std::free(t);
        // Other modes, and images beyond one packet's count, are refused.
        TBitmapHeader z{0x31, 8, 8, 3, 3};
        EXPECT_EQ(LoadTexture(&z, nullptr, LoadWhitePixels), nullptr);
        // At 4 bytes a pixel this is 1 MB or 65,536 quadwords, one beyond what 16 bits can count.
        TBitmapHeader huge{ps2::gs::psm::CT32, 512, 512, 9, 9};
        EXPECT_EQ(LoadTexture(&huge, nullptr, LoadWhitePixels), nullptr);
    });
}

// ---- compositions and flip-books ----

TEST(Compositions, OneLayerFillsTheBufferAndLargeScrollsWrap) {
    // Left half red, right half blue.
    mkwad::Image img;
    mkwad::TextureDesc desc;
    desc.picture = Solid(64, 64, 0xFFFF0000);
    for (u32 y = 0; y < 64; ++y)
        for (u32 x = 0; x < 32; ++x) desc.picture.rgba[y * 64 + x] = 0xFF0000FF;
    u32 tex = 0, plain = 0, scrolled = 0, wrapped = 0;
    std::string why;
    ASSERT_TRUE(mkwad::AddTexture(img, desc, &tex, &why));
    mkwad::Layer l;
    l.texture = tex;
    ASSERT_TRUE(mkwad::AddComposition(img, 128, 128, {l}, &plain, &why));
    l.uOffset = 0.5f;  // a scroll term of 0.5
    ASSERT_TRUE(mkwad::AddComposition(img, 128, 128, {l}, &scrolled, &why));
    l.uOffset = 2.5f;  // and of 2.5
    ASSERT_TRUE(mkwad::AddComposition(img, 128, 128, {l}, &wrapped, &why));
    l.alphaMode = 9;
    // The refused call is given the same output variable, so it must leave the offset from the
    // call before alone: it is used below.
    EXPECT_FALSE(mkwad::AddComposition(img, 128, 128, {l}, &wrapped, &why));
    const std::vector<u8> file = mkwad::Build(img.Contents());
    OnEE([&] {
        TRenderer* r = StartRenderer();
        LoadedWad wad(file);
        // Reads the composition buffer straight from GS memory and drops the alpha. The buffer
        // width of 2 is in units of 64 pixels.
        auto buffer = [&](u32 x, u32 y) {
            return ps2::gs::ConsoleGs()->Mem().ReadPixel(ps2::gs::Psm::CT32, kVram2DBuffer, 2, x, y) &
                   0xFFFFFF;
        };
        std::vector<std::vector<u32>> rows;
        for (u32 which : {plain, scrolled, wrapped}) {
            // Selecting a composition is enough to draw its layers into the buffer, so no quad is
            // needed.
            RunFrame(r, [&] { wad.At<TTextureBase>(which)->Select(r); });
            std::vector<u32> row;
            for (u32 x = 0; x < 128; x += 8) row.push_back(buffer(x + 4, 64));
            rows.push_back(row);
            EXPECT_EQ(r->mTextureManager.mLastSelected, ToAddr(r->m2DTexture));
        }
        // The 64-pixel layer is stretched over 128 pixels, so the colour changes at x = 64, which
        // is sample 8.
        for (u32 i = 0; i < 16; ++i) EXPECT_EQ(rows[0][i], i < 8 ? 0x0000FFu : 0xFF0000u) << i;
        EXPECT_NE(rows[1], rows[0]);
        EXPECT_EQ(rows[2], rows[1]);  // 2.5 draws as 0.5
        unsigned w = 0, h = 0;
        // The size reported is the composition's own, not the 64 of its layer.
        wad.At<TTextureBase>(plain)->GetWidthHeight(&w, &h);
        EXPECT_EQ(w, 128u);
        EXPECT_EQ(h, 128u);
    });
}

TEST(Compositions, FourFrameAnimationFollowsTheGameClock) {
    mkwad::Image img;
    std::vector<u32> frames;
    std::string why;
    for (u32 i = 0; i < 4; ++i) {
        mkwad::TextureDesc s;
        s.picture = Solid(8, 8, 0xFF000000 | i);
        u32 at;
        ASSERT_TRUE(mkwad::AddTexture(img, s, &at, &why));
        frames.push_back(at);
    }
    u32 anim = 0;
    ASSERT_TRUE(mkwad::AddAnimation(img, 0.0f, frames, &anim, &why));
    // An animation without frames is refused, and the offset from the call before must survive for
    // the load below.
    EXPECT_FALSE(mkwad::AddAnimation(img, 0.0f, {}, &anim, &why));
    const std::vector<u8> file = mkwad::Build(img.Contents());
    OnEE([&] {
        TRenderer* r = StartRenderer();
        LoadedWad wad(file);
        TTextureBase* a = wad.At<TTextureBase>(anim);
        // A frame lasts 1/60 of a second: 3/60 shows frame 3, and 4/60 comes round to frame 0.
        for (auto [t, frame] :
             {std::pair{0.0f, 0u}, {1.0f / 60.0f, 1u}, {3.0f / 60.0f, 3u}, {4.0f / 60.0f, 0u}}) {
            GameData.mGameTime = t;
            r->mPacket.Reset();
            a->Select(r);
            // Select passes on to the current frame's texture, so the manager remembers that one
            // and not the animation.
            EXPECT_EQ(r->mTextureManager.mLastSelected, ToAddr(wad.At<TTexture>(frames[frame]))) << t;
        }
        unsigned w = 0, h = 0;
        a->GetWidthHeight(&w, &h);
        EXPECT_EQ(w, 8u);
    });
}

}  // namespace

}  // namespace texture_test
