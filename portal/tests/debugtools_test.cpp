// The debug tools: the GS read-back and the screenshot TGA built on it,
// the dumps of VU1 memory and registers, and the profile meters' columns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "debugtools.h"
#include "display.h"
#include "procs.h"
#include "ps2/gs_lib.h"
#include "ps2/hostfs.h"
#include "ps2/kernel.h"
#include "ps2/testing.h"
#include "ps2/testing/log.h"
#include "ps2/testing/temp_dir.h"
#include "ps2/vu.h"
#include "vram.h"

namespace debugtools_test {
namespace {

// A row of 640 GS pixels whose pixel x is (x, row, 7, alpha).
std::vector<uint32_t> PatternRow(int row, uint8_t alpha) {
    std::vector<uint32_t> px(640);
    for (int x = 0; x < 640; ++x)
        px[size_t(x)] = uint32_t(x & 0xFF) | uint32_t(row & 0xFF) << 8 | 7u << 16 | uint32_t(alpha) << 24;
    return px;
}

void Upload(uint32_t tbp, int x, int y, int w, int h, const uint32_t* pixels, int bufferWidth = 10) {
    alignas(16) static sceGsLoadImage li;
    sceGsSetDefLoadImage(&li, short(tbp), short(bufferWidth), short(ps2::gs::psm::CT32), short(x), short(y),
                         short(w), short(h));
    FlushCache(0);
    sceGsExecLoadImage(&li, pixels);
    sceGsSyncPath(0, 0);
}

TEST(ReadBack, QuadwordCountsAndTheLimit) {
    EXPECT_EQ(ReadBackQwords(ps2::gs::psm::CT32, 256, 256), 16384u);
    EXPECT_EQ(ReadBackQwords(ps2::gs::psm::CT32, 512, 512), 65536u);
    EXPECT_EQ(ReadBackQwords(0x01, 640, 1), 120u);  // PSMCT24
    EXPECT_EQ(ReadBackQwords(0x02, 640, 1), 80u);   // PSMCT16
    EXPECT_EQ(ReadBackQwords(0x13, 640, 1), 40u);   // PSMT8
    EXPECT_EQ(ReadBackQwords(0x14, 640, 1), 0u);    // PSMT4: not read back
}

// 256 x 256 moves 16384 quadwords and gives the pixels back; 512 x 512 is
// refused with its error line, and the program goes on.
TEST(ReadBack, MovesTheRectangleOrRefusesOneTooLarge) {
    ps2::testing::StdoutCapture out;
    ps2::testing::OnEE([] {
        ResetPageTable();
        InitGraphics(640, 448);
        uint32_t tbp = GetFrontBufferTbp();
        static std::vector<uint32_t> square(256 * 256);
        for (size_t i = 0; i < square.size(); ++i) square[i] = uint32_t(i * 2654435761u);
        Upload(tbp, 0, 0, 256, 256, square.data());
        static std::vector<uint32_t> back(256 * 256);
        ASSERT_TRUE(ReadBack(tbp, ps2::gs::psm::CT32, 0, 0, 256, 256, 10, back.data()));
        EXPECT_EQ(back, square);
        static std::vector<uint32_t> big(512 * 512, 0xABABABAB);
        EXPECT_FALSE(ReadBack(tbp, ps2::gs::psm::CT32, 0, 0, 512, 512, 10, big.data()));
        EXPECT_EQ(big[0], 0xABABABABu);
    });
    const std::string& text = out.Text();
    EXPECT_NE(text.find(" Transferred:(16384) QW from GS -> MEM complete\n"), std::string::npos);
    EXPECT_EQ(out.Count("ERROR: Texture QWC is greater then GIFTAG_NLOOP! line:(74), file:(dump)"), 1u);
}

TEST(Screenshot, HeaderRowsBottomUpAlphaDoubledFooter) {
    ps2::testing::TempDir host("shot");
    ASSERT_TRUE(ps2::SetHostRoot(host.path().string()));
    ps2::testing::StdoutCapture out;
    ps2::testing::OnEE([] {
        ResetPageTable();
        InitGraphics(640, 448);
        uint32_t tbp = GetFrontBufferTbp();
        for (int row : {0, 1, 446, 447}) {
            std::vector<uint32_t> px = PatternRow(row, row == 0 ? 0x80 : 0x20);
            Upload(tbp, 0, row, 640, 1, px.data());
        }
        EXPECT_TRUE(SaveScreen("host0:shot.tga"));
    });
    ps2::SetHostRoot("");
    EXPECT_TRUE(out.Has("saving vram to host0:shot.tga...\n"));
    EXPECT_TRUE(out.Has("vram dump complete.\n"));

    std::string file = host.Read("shot.tga");
    const size_t pixels = 640 * 448 * 4;
    ASSERT_EQ(file.size(), sizeof(TgaHeader) + pixels + sizeof kTgaFooter);
    TgaHeader h;
    memcpy(&h, file.data(), sizeof h);
    EXPECT_EQ(h.idLength, 0);
    EXPECT_EQ(h.colourMapType, 0);
    EXPECT_EQ(h.imageType, 2);
    EXPECT_EQ(h.width, 640);
    EXPECT_EQ(h.height, 448);
    EXPECT_EQ(h.bitsPerPixel, 32);
    EXPECT_EQ(h.descriptor, 8);
    EXPECT_EQ(file.substr(sizeof h + pixels), std::string(kTgaFooter, sizeof kTgaFooter));
    // File row r is display line 447 - r; pixels are B, G, R, 2A.
    auto pixel = [&](int fileRow, int x) {
        const auto* p =
            reinterpret_cast<const uint8_t*>(file.data() + sizeof h + size_t(fileRow) * 2560 + 4 * x);
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(0, 5), (std::vector<int>{7, 447 & 0xFF, 5, 0x40}));
    EXPECT_EQ(pixel(1, 200), (std::vector<int>{7, 446 & 0xFF, 200, 0x40}));
    EXPECT_EQ(pixel(446, 9), (std::vector<int>{7, 1, 9, 0x40}));
    EXPECT_EQ(pixel(447, 3), (std::vector<int>{7, 0, 3, 0xFF}));  // 0x80 doubled is full
}

// The movie's picture: display line y comes from line y / 2 of the first
// field's buffer (even y) or of the second, 256 lines lower (odd y), 40
// pixels into the 768-wide frame; 480 rows, bottom first.
TEST(Screenshot, MovieFieldsInterleaved) {
    ps2::testing::TempDir host("movieshot");
    ASSERT_TRUE(ps2::SetHostRoot(host.path().string()));
    ps2::testing::StdoutCapture out;
    ps2::testing::OnEE([] {
        for (int line : {0, 239, 256, 256 + 239}) {
            std::vector<uint32_t> px = PatternRow(line, 0x40);
            Upload(0, 40, line, 640, 1, px.data(), 12);
        }
        EXPECT_TRUE(SaveMovieScreen("host0:movie.tga"));
    });
    ps2::SetHostRoot("");
    std::string file = host.Read("movie.tga");
    ASSERT_EQ(file.size(), sizeof(TgaHeader) + 640 * 480 * 4 + sizeof kTgaFooter);
    TgaHeader h;
    memcpy(&h, file.data(), sizeof h);
    EXPECT_EQ(h.height, 480);
    auto green = [&](int fileRow) { return uint8_t(file[sizeof h + size_t(fileRow) * 2560 + 4 * 10 + 1]); };
    EXPECT_EQ(green(479), 0);                 // display line 0: first field, line 0
    EXPECT_EQ(green(478), 256 & 0xFF);        // line 1: second field, line 0
    EXPECT_EQ(green(1), 239);                 // line 478: first field, line 239
    EXPECT_EQ(green(0), (256 + 239) & 0xFF);  // line 479: second field, line 239
}

TEST(Dumps, VuRegisterNamesAndReals) {
    char buf[8];
    const struct {
        int n;
        const char* name;
    } names[] = {{0, "VF00"},  {31, "VF31"}, {32, "VI00"}, {47, "VI15"}, {48, "STAT"},
                 {49, "MAC "}, {50, "CLIP"}, {52, "R   "}, {53, "I   "}, {54, "Q   "},
                 {55, "P   "}, {58, "TPC "}, {51, "????"}};
    for (const auto& c : names) EXPECT_STREQ(Vu1RegisterName(c.n, buf), c.name) << c.n;

    auto real = [](float f) {
        uint32_t bits;
        memcpy(&bits, &f, 4);
        char out[32];
        FormatVu1Real(bits, out, sizeof out);
        return std::string(out);
    };
    EXPECT_EQ(real(1.5f), "   1.50000 ");
    EXPECT_EQ(real(0.0f), "   0.00000 ");
    EXPECT_EQ(real(10000.0f), "1.00000e+04 ");
    EXPECT_EQ(real(0.0005f), "5.00000e-04 ");
    char out[32];
    FormatVu1Real(0xDEADDEAD, out, sizeof out);
    EXPECT_STREQ(out, "---DEAD--- ");
}

TEST(Dumps, Vu1MemoryAndRegistersAsPrinted) {
    ps2::testing::StdoutCapture out;
    ps2::testing::OnEE([] {
        ps2::vu::Unit(1).W(3)[2] = 0x12345678;
        ps2::vu::Unit(1).vf[2] = ps2::vu::Vf{1.0f, 2.0f, 0.5f, 20000.0f};
        ps2::vu::Unit(1).i = 3.0f;
        ps2::vu::Unit(0).vf[1] = ps2::vu::Vf{9, 9, 9, 9};
        DumpVu1Memory();
        DumpVu1Registers(true);
        float kept[4];
        Vu0ReadVf(1, kept);
        EXPECT_EQ(kept[0], 9.0f);  // VU0's register is given back
    });
    EXPECT_EQ(out.Count("VU1Mem "), 1024u);
    EXPECT_TRUE(out.Has("VU1Mem    3: 00000000 00000000 12345678 00000000\n"));
    EXPECT_TRUE(out.Has("VU1Mem  3ff: "));
    EXPECT_EQ(out.Count("VU1Reg "), 56u);
    EXPECT_TRUE(out.Has(
        "VU1Reg VF02: 3f800000 40000000 3f000000 469c4000     1.00000    2.00000    0.50000 2.00000e+04 \n"));
    EXPECT_TRUE(out.Has("VU1Reg I   : 40400000 00000000 00000000 00000000     3.00000 \n"));
    EXPECT_TRUE(out.Has("VU1Reg STAT: "));
    EXPECT_FALSE(out.Has("VU1Reg ????"));
}

// The meters' columns stack each record's parts from the bottom (65) up,
// scaled by the frame time or 512 KB.
TEST(Meters, ColumnsStackTheProfileParts) {
    FrameProfile profile(8);
    for (int i = 0; i < 3; ++i) {
        profile.FrameStart();
        profile.Mark();
        profile.Mark();
    }
    CpuMeter cpu(&profile);
    std::vector<ProfileMeter::Column> columns = cpu.Columns();
    ASSERT_EQ(columns.size(), 7u);  // records 1 .. 7 of 8
    EXPECT_EQ(columns[0].x, 1.0f);
    ASSERT_EQ(columns[0].tops.size(), 2u);
    EXPECT_LE(columns[0].tops[1], columns[0].tops[0]);
    EXPECT_LE(columns[0].tops[0], ProfileMeter::kHeight);
    EXPECT_TRUE(columns[5].tops.empty());  // a record with no marks

    MemMeter mem(&profile);
    std::vector<ProfileMeter::Column> m = mem.Columns();
    ASSERT_EQ(m[0].tops.size(), 2u);
    const FrameProfile::Record* r = profile.record(1);
    EXPECT_FLOAT_EQ(m[0].tops[0], std::max(0.0f, 65.0f - float(r->memoryUsed[1]) / 0x80000));
}

}  // namespace

}  // namespace debugtools_test
