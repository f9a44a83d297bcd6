// Texture maps read from resource streams that mkres writes: the chain in
// the buffer, conversion of texels and palettes, mip levels, promotion, the
// frames of a MultiTex, and maps the reader refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "maps.h"
#include "mkres.h"
#include "ps2/addr.h"
#include "ps2/dma_lib.h"
#include "ps2/gs.h"
#include "ps2/testing.h"
#include "ps2/testing/log.h"
#include "ps2/testing/temp_dir.h"
#include "resman.h"
#include "stream.h"
#include "vram.h"

namespace maps_test {
namespace {

using Bytes = std::vector<uint8_t>;
using mkres::TgaKind;
using ps2::testing::StdoutCapture;

// A picture whose pixel (x, y) is f(x, y) (RGBA, red lowest).
template <typename F>
std::vector<uint32_t> Picture(uint32_t w, uint32_t h, F f) {
    // Widening w before the multiply keeps the size out of 32-bit arithmetic. Pixels are stored
    // row by row with y = 0 first, the order the texel offsets in the tests rely on.
    std::vector<uint32_t> p(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) p[size_t(y) * w + x] = f(x, y);
    return p;
}

// EXPECT_TRUE rather than ASSERT_TRUE, because a fatal assertion can't be used in a function that
// returns a value. If the writer fails, the failure is recorded and whatever is in out is still
// returned.
Bytes TgaOf(TgaKind kind, uint32_t w, uint32_t h, const std::vector<uint32_t>& px) {
    Bytes out;
    std::string error;
    EXPECT_TRUE(mkres::Tga(kind, w, h, px, &out, &error)) << error;
    return out;
}

// The body of a map record (the factory's input): s16 mip flag and the TGA.
Bytes MapBody(int16_t mip, const Bytes& tga) {
    Bytes b(2 + tga.size());
    // The flag is stored low byte first. Going through uint16_t keeps the shift free of sign bits,
    // so 0x10 becomes the bytes 10 00.
    b[0] = uint8_t(mip);
    b[1] = uint8_t(uint16_t(mip) >> 8);
    std::copy(tga.begin(), tga.end(), b.begin() + 2);
    return b;
}

// The stream views body without owning it and is gone when this returns. The caller owns the map;
// a refused image shows up as a null pointer, so the tests check the result before using it.
std::unique_ptr<TexRes> ReadMap(const Bytes& body) {
    MemStream s(body.data(), uint32_t(body.size()));
    return std::unique_ptr<TexRes>(TexRes::Read(&s, -1));
}

// Register writes of the register block, in order.
std::vector<std::pair<uint8_t, uint64_t>> Registers(const MapRes& m) {
    std::vector<std::pair<uint8_t, uint64_t>> r;
    // The packet opens with a GIF tag whose low 15 bits are NLOOP, the number of register writes.
    // Each following quadword is in A+D form: the value in the low half and the register address
    // in the lowest byte of the high half. That is why the loop runs from 1 to n inclusive.
    const MapQword* q = m.UsePacket();
    const uint32_t n = uint32_t(q[0].lo & 0x7FFF);
    for (uint32_t i = 1; i <= n; ++i) r.emplace_back(uint8_t(q[i].hi), q[i].lo);
    return r;
}

// Returns the first write to reg, or all ones if the packet has none. The fields tested through
// this function then read as all ones and fail their comparison, so a missing register doesn't
// pass unnoticed.
uint64_t Reg(const MapRes& m, uint8_t reg) {
    for (auto [r, v] : Registers(m))
        if (r == reg) return v;
    return ~0ull;
}

// Gives each body a clean page table and a resource manager of its own. The manager lives until
// the body returns, which covers the bodies' calls to ResMan::Instance(), so maps made in a body
// should not outlive it.
void OnEE(const std::function<void()>& body) {
    ps2::testing::OnEE([&] {
        ResetPageTable();
        ResMan rm(ResourceFactory, 16);
        body();
    });
}

TEST(Maps, TruecolourLayoutAndConversion) {
    OnEE([] {
        // Red holds x, green holds y and alpha is 0xFF, so a texel tells which pixel it came from
        // and a swap of channels or rows would show.
        const auto px = Picture(16, 16, [](uint32_t x, uint32_t y) { return 0xFF000000u | y << 8 | x; });
        auto map = ReadMap(MapBody(0, TgaOf(TgaKind::kTrue32, 16, 16, px)));
        ASSERT_TRUE(map);
        // 16 * 16 texels of 4 bytes are 1024 bytes, or 64 quadwords; the tags and register block
        // add 14.
        EXPECT_EQ(map->Qwords(), 78);
        EXPECT_EQ(map->BytesPerPixel(), 4);
        const MapQword* b = map->Buffer();
        // DMA tag ids sit in bits 28 to 30: 5 is call, 7 is end, 6 is ret. The first tag calls the
        // chain at b[2], which returns to the end tag at b[1]. The buffer can thus be sent by
        // itself, or another chain can call b[2] directly. The 75 quadwords are the 78 of the
        // buffer less the three tags.
        EXPECT_EQ(b[0].lo, 0x50000000ull | uint64_t(ToDmaAddr(&b[2])) << 32);
        EXPECT_EQ(b[1].lo, 0x70000000ull);
        EXPECT_EQ(b[2].lo, 0x60000000ull | 75);
        // The upper half of the tag carries two VIF codes: FLUSHA (0x13), then DIRECT (0x50) with
        // the same count of 75. The two counts must agree, or the VIF would misread where the GIF
        // data ends.
        EXPECT_EQ(b[2].hi, 0x13000000ull | uint64_t(0x50000000 | 75) << 32);
        EXPECT_EQ(map->UploadChain(), ToDmaAddr(&b[2]));
        const auto regs = Registers(*map);
        ASSERT_EQ(regs.size(), 4u);
        // TEXFLUSH, CLAMP_1, TEX0_1 and TEX1_1, in that order. The indices into regs below depend
        // on it.
        const uint8_t order[] = {0x3F, 0x08, 0x06, 0x14};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(regs[size_t(i)].first, order[i]);
        // MAXU starts at bit 14 and MAXV at bit 34; they hold the width and height, and the wrap
        // mode bits stay zero.
        EXPECT_EQ(regs[1].second, uint64_t(16) << 14 | uint64_t(16) << 34);
        EXPECT_EQ(map->GetReg(), regs[1].second);
        // Bits 5 and 6 select linear filtering for magnification and minification. The MXL field
        // is 0, so there are no mip levels.
        EXPECT_EQ(regs[3].second, 0x60u);
        const uint64_t tex0 = regs[2].second;
        EXPECT_EQ((tex0 >> 20) & 0x3F, 0x00u);  // PSMCT32
        EXPECT_EQ((tex0 >> 34) & 1, 1u);        // TCC
        EXPECT_EQ((tex0 >> 26) & 0xF, 4u);      // TW
        EXPECT_EQ(tex0 & 0x3FFF, ResMan::Instance()->TexBuffer().tbp);
        // Top row first, red and blue in place, alpha halved.
        const uint8_t* t = map->Image() + (3 * 16 + 5) * 4;
        // This is pixel (5, 3), so red is 5 and green is 3. Alpha 0xFF halves to 0x7F, since the
        // GS takes 0x80 as 1.0.
        EXPECT_EQ(t[0], 5);
        EXPECT_EQ(t[1], 3);
        EXPECT_EQ(t[2], 0);
        EXPECT_EQ(t[3], 0x7F);
        // A copy is the same map in a buffer of its own.
        TexRes copy(*map);
        EXPECT_NE(copy.Buffer(), map->Buffer());
        EXPECT_EQ(std::memcmp(copy.Image(), map->Image(), 16 * 16 * 4), 0);
        // The call tag holds an absolute address, so a copy has to point at its own buffer rather
        // than the source's.
        EXPECT_EQ(copy.UploadChain(), ToDmaAddr(&copy.Buffer()[2]));
        EXPECT_EQ(Registers(copy), regs);

        auto rgb = ReadMap(MapBody(0, TgaOf(TgaKind::kTrue24, 16, 16, px)));
        ASSERT_TRUE(rgb);
        EXPECT_EQ((Reg(*rgb, 0x06) >> 20) & 0x3F, 0x01u);  // PSMCT24
        EXPECT_EQ((Reg(*rgb, 0x06) >> 34) & 1, 0u);
        // Three bytes a texel make 16 * 16 * 3 / 16 = 48 quadwords, with the same 14 of overhead
        // as the 32-bit map.
        EXPECT_EQ(rgb->Qwords(), 48 + 14);
    });
}

TEST(Maps, UploadPutsTexelsIntoTheTextureBuffer) {
    OnEE([] {
        const auto px =
            Picture(32, 8, [](uint32_t x, uint32_t y) { return 0xFF000000u | (y * 10) << 8 | x; });
        auto map = ReadMap(MapBody(0, TgaOf(TgaKind::kTrue32, 32, 8, px)));
        ASSERT_TRUE(map);
        ASSERT_EQ(map->Upload(), 0);
        // The upload runs by DMA, so VRAM may be read only once channel 2 has finished.
        sceDmaSync(sceDmaGetChan(2), 0, 0);
        const auto& mem = ps2::gs::ConsoleGs()->Mem();
        const uint32_t tbp = ResMan::Instance()->TexBuffer().tbp;
        // Pixel (7, 2) has green 2 * 10 = 0x14 and red 7; pixel (31, 7) has green 70 = 0x46 and
        // red 0x1F. The argument 1 is the buffer width in units of 64 pixels.
        EXPECT_EQ(mem.ReadPixel(ps2::gs::Psm::CT32, tbp, 1, 7, 2), 0x7F001407u);
        EXPECT_EQ(mem.ReadPixel(ps2::gs::Psm::CT32, tbp, 1, 31, 7), 0x7F00461Fu);
        ps2::gs::Gs* g = ps2::gs::ConsoleGs();
        // The register block travels in the same transfer, so its values must have reached the GS
        // along with the texels.
        EXPECT_EQ(g->Reg(ps2::gs::reg::TEX1_1), 0x60u);
        EXPECT_EQ(g->Reg(ps2::gs::reg::CLAMP_1), map->GetReg());
    });
}

TEST(Maps, MipLevels) {
    OnEE([] {
        const auto px = Picture(256, 256, [](uint32_t x, uint32_t y) { return 0xFF000000u | (x ^ y); });
        auto map = ReadMap(MapBody(0x10, TgaOf(TgaKind::kTrue32, 256, 256, px)));
        ASSERT_TRUE(map);
        const auto regs = Registers(*map);
        ASSERT_EQ(regs.size(), 6u);
        EXPECT_EQ(regs[1].second, 0u);  // CLAMP
        // MXL is 6 for the levels 128 down to 4. The mip flag 0x10 lands in the K field at bit 32,
        // where four fraction bits make it 1.0. 0x160 is linear magnification plus linear
        // filtering within and between levels.
        EXPECT_EQ(regs[3].second, 6u << 2 | uint64_t(0x10) << 32 | 0x160);
        const ResMan* rm = ResMan::Instance();
        EXPECT_EQ(regs[4].first, 0x34);
        EXPECT_EQ(regs[4].second & 0x3FFF, rm->MipBuffer(1).tbp);
        EXPECT_EQ((regs[4].second >> 14) & 0x3F, 2u);  // 128 wide
        EXPECT_EQ((regs[5].second >> 40) & 0x3FFF, rm->MipBuffer(6).tbp);
        // The base level takes 16384 quadwords plus the usual 14, and the two extra MIPTBP writes
        // add 2. Each level adds its texels, four to a quadword, and 6 of overhead; the 4x4 level
        // is 4 + 6. The total is 21896.
        uint32_t expect = 256 * 256 / 4 + 14 + 2;
        for (int i = 1; i <= 6; ++i) expect += uint32_t((256 >> i) * (256 >> i) / 4 + 6);
        EXPECT_EQ(uint32_t(map->Qwords()), expect);
        // A 64x1 map has no level to build.
        auto thin = ReadMap(MapBody(
            0x10, TgaOf(TgaKind::kTrue32, 64, 1, Picture(64, 1, [](uint32_t, uint32_t) { return 0xFFu; }))));
        ASSERT_TRUE(thin);
        // Despite the mip flag, the packet is that of a plain map: four registers and no level
        // data.
        EXPECT_EQ(Registers(*thin).size(), 4u);
        EXPECT_EQ(thin->Qwords(), 16 + 14);
    });
}

TEST(Maps, ColourMappedAndGreyscale) {
    OnEE([] {
        // 256 colours: pixel i is colour i, so index i is stored for it.
        const auto px = Picture(16, 16, [](uint32_t x, uint32_t y) { return (y * 16 + x) << 16; });
        auto map = ReadMap(MapBody(0, TgaOf(TgaKind::kMapped8, 16, 16, px)));
        ASSERT_TRUE(map);
        EXPECT_EQ(map->BytesPerPixel(), 1);
        // 256 one-byte indices fill 16 quadwords and 256 four-byte colours fill 64; the other 20
        // are overhead.
        EXPECT_EQ(map->Qwords(), 16 + 64 + 20);
        ASSERT_TRUE(map->Palette());
        EXPECT_EQ(map->Palette()[0], 0u);  // black: alpha 0
        // The source alpha is 0 throughout, so alpha comes from the colour: black is transparent
        // and colour 1, blue 1, gets 0x7F.
        EXPECT_EQ(map->Palette()[1], 0x7F010000u);
        struct Case {
            uint8_t stored, expect;
        };
        // The GS reads a 256-colour CLUT with entries 8 to 15 and 16 to 23 of each 32 exchanged.
        // Stored indices make up for it by swapping bits 3 and 4: 0x08 becomes 0x10, while 0x18
        // has both bits set and 0xE7 neither, so they stay as they are.
        for (Case c : {Case{0x08, 0x10}, Case{0x10, 0x08}, Case{0x18, 0x18}, Case{0xE7, 0xE7}})
            EXPECT_EQ(map->Image()[c.stored], c.expect) << int(c.stored);
        const uint64_t tex0 = Reg(*map, 0x06);
        EXPECT_EQ((tex0 >> 20) & 0x3F, 0x13u);
        EXPECT_EQ((tex0 >> 37) & 0x3FFF, ResMan::Instance()->ClutBuffer().tbp);
        EXPECT_EQ((tex0 >> 61) & 7, 1u);  // CLD
        EXPECT_EQ(Reg(*map, 0x08), 0u);

        auto grey = ReadMap(MapBody(
            0, TgaOf(TgaKind::kGrey8, 8, 8, Picture(8, 8, [](uint32_t x, uint32_t) { return x * 30; }))));
        ASSERT_TRUE(grey);
        EXPECT_EQ(grey->Palette()[0], 0u);
        // 200 is 0xC8 in each channel, with alpha 0x80 rather than the 0x7F of a colour-mapped
        // palette. No pixel here has the value 200, so the grey ramp doesn't depend on the
        // picture.
        EXPECT_EQ(grey->Palette()[200], 0x80C8C8C8u);
        EXPECT_EQ((Reg(*grey, 0x06) >> 20) & 0x3F, ResMan::Instance()->FontFormat());
        EXPECT_EQ(Reg(*grey, 0x06) & 0x3FFF, ResMan::Instance()->FontBuffer().tbp);
        EXPECT_EQ(Reg(*grey, 0x08), uint64_t(8) << 14 | uint64_t(8) << 34);
    });
}

TEST(Maps, Promotion) {
    OnEE([] {
        auto mapped = [](uint32_t w, uint32_t h) {
            return MapBody(0, TgaOf(TgaKind::kMapped8, w, h, Picture(w, h, [](uint32_t x, uint32_t) {
                                        return x % 3 == 0 ? 0u : 0x00FF8040u;
                                    })));
        };
        // Promotion is a setting of the class, not of one map, so it is switched off again below
        // before the last read and so that later tests start without it.
        TexRes::SetPromotion(true);
        StdoutCapture out;
        auto p480 = ReadMap(mapped(480, 8));
        auto p512 = ReadMap(mapped(512, 8));
        // Promoted 480 x 200 would cover more VRAM than the texture buffer.
        auto tall = ReadMap(mapped(480, 200));
        TexRes::SetPromotion(false);
        auto off = ReadMap(mapped(480, 8));
        // The capture covers all four reads, so the exact match also proves that the 512-wide, the
        // tall and the unpromoted map print nothing.
        EXPECT_EQ(out.Text(), "promoting 480x8 map...\n");
        ASSERT_TRUE(p480 && p512 && tall && off);
        EXPECT_EQ(p480->BytesPerPixel(), 4);
        EXPECT_EQ(p480->Palette(), nullptr);
        EXPECT_EQ(p480->Qwords(), 480 * 8 / 4 + 14);
        uint32_t t0, t1;
        std::memcpy(&t0, p480->Image(), 4);
        std::memcpy(&t1, p480->Image() + 4, 4);
        EXPECT_EQ(t0, 0u);
        // Promotion applies the palette's alpha rule: column 0 is black and stays transparent,
        // column 1 gets alpha 0x7F though its source alpha was 0.
        EXPECT_EQ(t1, 0x7FFF8040u);
        EXPECT_EQ(p512->BytesPerPixel(), 1);
        EXPECT_EQ(tall->BytesPerPixel(), 1);
        EXPECT_EQ(off->BytesPerPixel(), 1);
    });
}

TEST(Maps, RefusedImages) {
    OnEE([] {
        const auto px = Picture(8, 8, [](uint32_t, uint32_t) { return 0xFFFFFFFFu; });
        Bytes bad16 = MapBody(0, TgaOf(TgaKind::kTrue32, 8, 8, px));
        // Offsets skip the 2-byte mip flag, then count into the 18-byte TGA header: byte 16 is the
        // pixel depth, 12 and 13 the width, 14 and 15 the height, low byte first.
        bad16[2 + 16] = 16;
        Bytes negative = MapBody(0, TgaOf(TgaKind::kTrue32, 8, 8, px));
        negative[2 + 13] = 0x80;  // width -32760
        Bytes zero = MapBody(0, TgaOf(TgaKind::kTrue32, 8, 8, px));
        zero[2 + 14] = zero[2 + 15] = 0;
        // Rows the stream does not hold: refused before the map's buffer is made.
        Bytes rowsShort = MapBody(0, TgaOf(TgaKind::kTrue32, 8, 8, px));
        // Keeps the flag, the header and seven of the eight 32-byte rows: 244 bytes where 276 are
        // needed.
        rowsShort.resize(2 + 18 + 7 * 8 * 4);
        struct Case {
            const char* what;
            Bytes body;
            const char* message;
        };
        const auto big = [](TgaKind k, uint32_t w, uint32_t h) {
            return MapBody(0, TgaOf(k, w, h, Picture(w, h, [](uint32_t, uint32_t) { return 0u; })));
        };
        const Case cases[] = {
            {"16-bit", bad16, "bad tga\n"},
            {"negative width", negative, "bad tga\n"},
            {"zero height", zero, "bad tga\n"},
            {"truecolour 512x256", big(TgaKind::kTrue32, 512, 256), "does not fit its VRAM buffer"},
            {"8-bit 1024x512", big(TgaKind::kMapped8, 1024, 512), "does not fit its VRAM buffer"},
            {"greyscale 512x512", big(TgaKind::kGrey8, 512, 512), "does not fit its VRAM buffer"},
            {"cut short", Bytes{0, 0, 1}, "bad tga\n"},
            {"rows cut short", rowsShort, "bad tga\n"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // A fresh capture for each case keeps one case's message from satisfying the next.
            StdoutCapture out;
            EXPECT_FALSE(ReadMap(c.body));
            EXPECT_TRUE(out.Has(c.message)) << out.Text();
        }
        // The largest maps that fit are taken.
        EXPECT_TRUE(ReadMap(big(TgaKind::kTrue32, 256, 256)));
        // Both accepted maps hold 256 KB of texels, and the refused 512x256 truecolour and
        // 1024x512 indexed maps hold twice that. Greyscale is refused at this very size because it
        // goes to the font buffer.
        EXPECT_TRUE(ReadMap(big(TgaKind::kMapped8, 512, 512)));
    });
}

TEST(Maps, MultiTexFramesThroughTheManager) {
    OnEE([] {
        mkres::Writer w;
        std::vector<Bytes> frames;
        for (uint32_t i = 0; i < 4; ++i)
            frames.push_back(
                TgaOf(TgaKind::kTrue32, 8, 8, Picture(8, 8, [i](uint32_t, uint32_t) { return i; })));
        w.MultiMap("anim", 0, frames);
        w.Map("still", 0, frames[0]);
        w.End();
        MemStream s(w.Out().data(), uint32_t(w.Out().size()));
        ResMan* rm = ResMan::Instance();
        ASSERT_EQ(rm->Read(&s), 2);
        MultiTex* m = rm->GetMultiTex("anim");
        ASSERT_TRUE(m);
        EXPECT_TRUE(rm->GetTexRes("still"));
        EXPECT_EQ(rm->GetMap("anim"), m);
        EXPECT_EQ(m->Count(), 4);
        EXPECT_EQ(m->Get(4), nullptr);
        // The MultiTex has a small chain of its own: a call to the current frame's chain, then a
        // ret. Changing frame shows as a new call address in the upper half of the first tag.
        auto stubTarget = [m] {
            const MapQword* stub = FromAddr<MapQword>(m->UploadChain());
            EXPECT_EQ(stub[0].lo & 0xFF000000u, 0x50000000u);
            EXPECT_EQ(stub[1].lo & 0xFF000000u, 0x60000000u);
            return uint32_t(stub[0].lo >> 32);
        };
        EXPECT_EQ(stubTarget(), m->Get(0)->UploadChain());
        // Frame 9 of 4 is clamped to the last, 3; wrapping would have given 1. Next and Prev below
        // do wrap at the ends.
        EXPECT_EQ(m->SetFrame(9, 1), 3);
        EXPECT_EQ(stubTarget(), m->Get(3)->UploadChain());
        EXPECT_EQ(m->Next(), 0);
        EXPECT_EQ(m->Prev(), 3);
        EXPECT_EQ(m->Prev(), 2);
        // PingPong (3): the last frame for three calls, then back down.
        m->SetFrame(0, 0);
        std::vector<int> seen;
        for (int i = 0; i < 9; ++i) seen.push_back(m->PingPong(3));
        // From frame 0 the calls climb to 3, stay there for three results, then fall to 0. The
        // second 0 shows that the first frame is held as well.
        EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 3, 3, 2, 1, 0, 0}));
        MultiTex copy(*m);
        EXPECT_EQ(copy.Count(), 4);
        EXPECT_EQ(copy.Current(), m->Current());
        EXPECT_NE(copy.UploadChain(), m->UploadChain());
        copy.SetReg(0x1234);
        // The change made through the copy is seen through the original, so the two share their
        // frames and differ in the stub chain. Frame 2 is not the current one, so SetReg reaches
        // beyond the current frame.
        EXPECT_EQ(m->Get(2)->GetReg(), 0x1234u);
    });
}

TEST(Maps, MkresMapsFromPng) {
    ps2::testing::TempDir dir("mkresmap");
    ps2::gs::Picture pic;
    pic.width = 64;
    pic.height = 32;
    pic.rgb.assign(64 * 32 * 3, 0);
    // Column 1 has red y * 8, at most 248, so it fits a byte; row 5 gives the 40 looked for below.
    for (uint32_t y = 0; y < 32; ++y) pic.rgb[(y * 64 + 1) * 3] = uint8_t(y * 8);
    ASSERT_TRUE(ps2::gs::WritePng((dir / "ramp.png").string(), pic));
    Bytes stream;
    std::string error, listing;
    ASSERT_TRUE(
        mkres::Compile("map ramp rgb24 @ramp.png mip 16\nmultimap frames indexed8 0 @ramp.png @ramp.png\n"
                       "map font grey8 @ramp.png\n",
                       dir.path().string(), &stream, &error))
        << error;
    ASSERT_TRUE(mkres::List(stream, &listing, &error)) << error;
    EXPECT_NE(listing.find("0x0100 map"), std::string::npos) << listing;
    EXPECT_NE(listing.find("0x0101 multimap"), std::string::npos) << listing;
    // The failing calls are handed the same stream that is read below, so the test also relies on
    // a failed Compile leaving its output as it was.
    EXPECT_FALSE(mkres::Compile("map m rgb16 @ramp.png\n", dir.path().string(), &stream, &error));
    EXPECT_FALSE(mkres::Compile("map m rgb24 @missing.png\n", dir.path().string(), &stream, &error));
    OnEE([&] {
        MemStream s(stream.data(), uint32_t(stream.size()));
        ResMan* rm = ResMan::Instance();
        ASSERT_EQ(rm->Read(&s), 3);
        TexRes* ramp = rm->GetTexRes("ramp");
        ASSERT_TRUE(ramp);
        EXPECT_EQ(ramp->Width(), 64);
        EXPECT_EQ(ramp->BytesPerPixel(), 3);
        // The script's mip 16 is the flag 0x10, which adds the two MIPTBP writes to the usual
        // four.
        EXPECT_EQ(Registers(*ramp).size(), 6u);
        // Row 5 of the PNG is row 5 of the map.
        EXPECT_EQ(ramp->Image()[(5 * 64 + 1) * 3], 40);
        MultiTex* frames = rm->GetMultiTex("frames");
        ASSERT_TRUE(frames);
        EXPECT_EQ(frames->Count(), 2);
        EXPECT_EQ(frames->BytesPerPixel(), 1);
        EXPECT_TRUE(rm->GetTexRes("font")->Palette());
    });
}

}  // namespace

}  // namespace maps_test
