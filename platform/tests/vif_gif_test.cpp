// The EE's path to the GS: a VIF1 chain that unpacks vertices at TOPS and
// starts a host microprogram that XGKICKs a triangle (PATH1), a texture on
// PATH3 inside an MSKPATH3 window, and a DIRECT packet (PATH2); the order in
// which the GS receives them, the double buffer, the channel-end handler.
#include <functional>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/dmac.h"
#include "ps2/gif.h"
#include "ps2/hw.h"
#include "ps2/kernel.h"
#include "ps2/testing.h"
#include "ps2/testing/log.h"
#include "ps2/vif.h"
#include "ps2/vu.h"

using namespace ps2::vif;
using ps2::dma::Qword;
using ps2::dma::TagHead;
// These tests read what the GIF hands on from the recorder, put in the
// GS's place for each console.
using ps2::testing::RunOnEERecordingGif;

namespace vif_gif_test {
namespace {

constexpr uint32_t kTriangleId = 0x7E570001u;
constexpr uint32_t kOut = 0x300;  // where the microprogram builds its packet

constexpr uint64_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

// Reads three (x, y, z, w) vertices at TOP and XGKICKs one Gouraud triangle
// with a fixed colour: PRIM by PRE, then RGBAQ and three XYZ2.
void TriangleProgram(ps2::vu::Vu& vu) {
    const uint32_t in = vu.Xtop();
    uint32_t* tag = vu.W(kOut);
    tag[0] = 1 | 0x8000;                                 // NLOOP 1, EOP
    tag[1] = 1u << 14 | 3u << 15 | 0u << 26 | 4u << 28;  // PRE, PRIM 3, PACKED, NREG 4
    tag[2] = 0x5551;                                     // RGBAQ, XYZ2, XYZ2, XYZ2
    tag[3] = 0;
    const uint32_t rgba[4] = {0x80, 0x40, 0x20, 0x80};
    std::memcpy(vu.W(kOut + 1), rgba, 16);
    for (uint32_t i = 0; i < 3; ++i) {
        const float* v = vu.F(in + i);
        uint32_t* o = vu.W(kOut + 2 + i);
        o[0] = uint32_t(v[0] * 16);
        o[1] = uint32_t(v[1] * 16);
        o[2] = uint32_t(v[2]);
        o[3] = 0;
    }
    vu.XgKick(kOut);
}
ps2::vu::MicroprogramRegistration triangle_reg(kTriangleId, &TriangleProgram, "test triangle");

Qword Q(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return Qword{{a, b, c, d}}; }
Qword Tag(ps2::dma::TagId id, uint32_t qwc, uint32_t addr, uint32_t v0, uint32_t v1) {
    return Q(TagHead(id, qwc), addr, v0, v1);
}
Qword AD(uint8_t reg, uint64_t v) { return Q(uint32_t(v), uint32_t(v >> 32), reg, 0); }
Qword GifTag(uint32_t nloop, bool eop, uint32_t flg, uint32_t nreg, uint32_t regs) {
    return Q(nloop | (eop ? 0x8000 : 0), flg << 26 | nreg << 28, regs, 0);
}
constexpr uint32_t kPacked = 0, kImage = 2;

alignas(16) Qword g_vif_chain[64];
alignas(16) Qword g_gif_chain[32];
alignas(16) uint32_t g_texture[64 * 64];
alignas(16) float g_vertices[3][4] = {{100, 200, 5, 1}, {300, 200, 6, 1}, {200, 400, 7, 1}};
int g_dma1_ends = 0;
int CountEnd(int) {
    ++g_dma1_ends;
    return 0;
}

// A texture upload on PATH3: registers by A+D, then the image in one packet.
int BuildUpload(Qword* c, uint32_t dbp) {
    int n = 0;
    c[n++] = Tag(ps2::dma::kCnt, 6, 0, 0, 0);
    c[n++] = GifTag(4, false, kPacked, 1, 0xE);
    c[n++] = AD(0x50, uint64_t(dbp) << 32 | uint64_t(1) << 48);  // BITBLTBUF: DBP, DBW 1, PSMCT32
    c[n++] = AD(0x51, 0);                                        // TRXPOS
    c[n++] = AD(0x52, 64 | uint64_t(64) << 32);                  // TRXREG 64 x 64
    c[n++] = AD(0x53, 0);                                        // TRXDIR: host to local
    c[n++] = GifTag(1024, true, kImage, 0, 0);
    return n;
}

uint32_t Apath() { return (ReadHwReg(GIF_STAT) >> GIF_STAT_APATH_SHIFT) & 3; }

void WaitPathsIdle() {
    while (ps2::dma::Busy(1) || ps2::dma::Busy(2) || (ReadHwReg(VIF1_STAT) & 0x1F000003) || Apath() != 0)
        ps2::SpinWait();
}

TEST(VifGif, TriangleTextureAndDirectReachTheGsInOrder) {
    ASSERT_EQ(RunOnEERecordingGif([] {
                  for (uint32_t i = 0; i < 64 * 64; ++i) g_texture[i] = i * 2654435761u;
                  g_dma1_ends = 0;
                  AddDmacHandler(1, &CountEnd, 0);
                  EnableDmac(1);

                  // PATH3: an upload chain, held back by MSKPATH3 until VIF1 opens a window.
                  int n = BuildUpload(g_gif_chain, 0x100);
                  g_gif_chain[n++] = Tag(ps2::dma::kRefe, 1024, ToAddr(g_texture), 0, 0);
                  const uint32_t mask_on[4] = {Code(kMskpath3, 0, 0x8000), 0, 0, 0};
                  WriteFifo(1, mask_on);
                  EXPECT_TRUE(ReadHwReg(GIF_STAT) & GIF_STAT_M3P);
                  WriteHwReg(GIF_MODE, 4);  // intermittent mode
                  WriteHwReg(D2_CHCR + D_TADR_OFF, ToAddr(g_gif_chain));
                  WriteHwReg(D2_CHCR + D_QWC_OFF, 0);
                  WriteHwReg(D2_CHCR, D_CHCR_STR | D_CHCR_MOD_CHAIN | D_CHCR_DIR);
                  const uint32_t stat = ReadHwReg(GIF_STAT);
                  EXPECT_EQ((stat >> GIF_STAT_FQC_SHIFT) & 0x1F, 16u);
                  EXPECT_TRUE(stat & GIF_STAT_P3Q);
                  EXPECT_TRUE(stat & GIF_STAT_IMT);
                  EXPECT_TRUE(ps2::gif::Recorder().writes.empty());

                  // VIF1: double buffer, microcode, vertices at TOPS, start, window, DIRECT.
                  Qword* c = g_vif_chain;
                  int k = 0;
                  c[k++] = Tag(ps2::dma::kCnt, 0, 0, Code(kBase, 0, 0x20), Code(kOffset, 0, 0x200));
                  c[k++] = Tag(ps2::dma::kCnt, 1, 0, Code(kNop), Code(kMpg, 2, 0));
                  c[k++] = Q(kTriangleId, ps2::vu::kMarkerUpper, ps2::vu::kNopLower, ps2::vu::kNopUpper);
                  c[k++] = Tag(ps2::dma::kCnt, 3, 0, Stcycl(4, 4), Unpack(kV4_32, 3, 0, false, false, true));
                  for (auto& v : g_vertices) std::memcpy(&c[k++], v, 16);
                  c[k++] = Tag(ps2::dma::kCnt, 0, 0, Code(kNop), Code(kMscal, 0, 0));
                  c[k++] = Tag(ps2::dma::kCnt, 0, 0, Code(kMskpath3, 0, 0), Code(kNop));
                  c[k++] = Tag(ps2::dma::kCnt, 0, 0, Code(kMskpath3, 0, 0x8000), Code(kFlusha));
                  c[k++] = Tag(ps2::dma::kEnd, 2, 0, Code(kNop), Code(kDirect, 0, 2));
                  c[k++] = GifTag(1, true, kPacked, 1, 0xE);
                  c[k++] = AD(0x3D, 0x00112233);  // FOGCOL
                  WriteHwReg(D1_CHCR + D_TADR_OFF, ToAddr(g_vif_chain));
                  WriteHwReg(D1_CHCR + D_QWC_OFF, 0);
                  WriteHwReg(D1_CHCR, D_CHCR_STR | D_CHCR_TTE | D_CHCR_MOD_CHAIN | D_CHCR_DIR);
                  WaitPathsIdle();
                  for (int i = 0; i < 4; ++i) ps2::SpinWait();

                  const auto& w = ps2::gif::Recorder().writes;
                  ASSERT_EQ(w.size(), 5u + 4u + 2048u + 1u);
                  const uint64_t q1 = Bits(1.0f) << 32;
                  EXPECT_EQ(w[0].path, 1);
                  EXPECT_EQ(w[0].reg, 0x00);
                  EXPECT_EQ(w[0].value, 3u);
                  EXPECT_EQ(w[1].reg, 0x01);
                  EXPECT_EQ(w[1].value, 0x80204080u | q1);
                  const uint64_t xyz[3] = {1600 | 3200u << 16 | uint64_t(5) << 32,
                                           4800 | 3200u << 16 | uint64_t(6) << 32,
                                           3200 | 6400u << 16 | uint64_t(7) << 32};
                  for (int i = 0; i < 3; ++i) {
                      EXPECT_EQ(w[2 + i].path, 1);
                      EXPECT_EQ(w[2 + i].reg, 0x05);
                      EXPECT_EQ(w[2 + i].value, xyz[i]);
                  }
                  const uint8_t regs[4] = {0x50, 0x51, 0x52, 0x53};
                  for (int i = 0; i < 4; ++i) {
                      EXPECT_EQ(w[5 + i].path, 3);
                      EXPECT_EQ(w[5 + i].reg, regs[i]);
                  }
                  for (size_t i = 9; i < 9 + 2048; ++i) ASSERT_EQ(w[i].reg, ps2::gif::kImageMark) << i;
                  EXPECT_EQ(w.back().path, 2);
                  EXPECT_EQ(w.back().reg, 0x3D);
                  EXPECT_EQ(w.back().value, 0x00112233u);
                  const auto& img = ps2::gif::Recorder().image;
                  ASSERT_EQ(img.size() * 8, sizeof g_texture);
                  EXPECT_EQ(std::memcmp(img.data(), g_texture, sizeof g_texture), 0);

                  // The double buffer swapped when the program started.
                  EXPECT_EQ(ReadHwReg(VIF1_BASE + VIF_TOPS_OFF), 0x220u);
                  EXPECT_EQ(ReadHwReg(VIF1_BASE + VIF_TOP_OFF), 0x20u);
                  EXPECT_TRUE(ReadHwReg(VIF1_STAT) & VIF_STAT_DBF);
                  EXPECT_EQ(ps2::vu::Starts(1), 1u);
                  EXPECT_EQ(g_dma1_ends, 1);
                  EXPECT_EQ(ReadHwReg(GIF_STAT) & (GIF_STAT_OPH | 3u << GIF_STAT_APATH_SHIFT), 0u);
              }),
              0);
}

// XGKICK sends the one packet at its address in VU1 memory: it stops at
// the packet's end (the next packet stays), reads on past the memory's end
// at its start, and a packet without an end is read once around the memory,
// reported and dropped, the next kick starting afresh.
TEST(Gif, Path1KickSendsOnePacketReadAroundVu1Memory) {
    constexpr uint32_t kLast = 0x3FF;  // VU1 memory's last quadword
    const struct {
        const char* name;
        uint32_t at;
        uint32_t nloop;  // A+D writes of FOGCOL 1, 2, ...
        bool eop;
        size_t writes;  // what reaches the GS
    } cases[] = {
        {"inside the memory", 0x100, 3, true, 3},
        {"at the last quadword", kLast, 2, true, 2},
        {"across the end", kLast - 1, 4, true, 4},
        {"with no end", 0x200, 0x7FFF, false, kLast},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ps2::testing::LogCapture log;
        ASSERT_EQ(RunOnEERecordingGif([&] {
                      ps2::vu::Vu& vu = ps2::vu::Unit(1);
                      auto put = [&](uint32_t q, const Qword& v) { std::memcpy(vu.W(q & kLast), &v, 16); };
                      // Every quadword an A+D write of FOGCOL 1000 + its address,
                      // then the packet over them, then a second one after it.
                      for (uint32_t q = 0; q <= kLast; ++q) put(q, AD(0x3D, 1000 + q));
                      put(c.at, GifTag(c.nloop, c.eop, kPacked, 1, 0xE));
                      for (uint32_t i = 1; i <= std::min<uint32_t>(c.nloop, kLast); ++i)
                          put(c.at + i, AD(0x3D, i));
                      if (c.eop) {
                          put(c.at + c.nloop + 1, GifTag(1, true, kPacked, 1, 0xE));
                          put(c.at + c.nloop + 2, AD(0x3D, 99));
                      }
                      vu.XgKick(c.at);
                      const auto& w = ps2::gif::Recorder().writes;
                      ASSERT_EQ(w.size(), c.writes);
                      for (size_t i = 0; i < w.size(); ++i) {
                          EXPECT_EQ(w[i].path, 1) << i;
                          EXPECT_EQ(w[i].reg, 0x3D) << i;
                          EXPECT_EQ(w[i].value, i + 1) << i;
                      }
                      // The next kick reads its own packet from its tag.
                      put(0x10, GifTag(1, true, kPacked, 1, 0xE));
                      put(0x11, AD(0x3D, 77));
                      vu.XgKick(0x10);
                      ASSERT_EQ(w.size(), c.writes + 1);
                      EXPECT_EQ(w.back().value, 77u);
                  }),
                  0);
        EXPECT_EQ(log.Has("has no end"), !c.eop);
    }
}

// GIF tags as the CPU writes them into PATH3: the PACKED register forms,
// PRE with NLOOP 0, REGLIST with an odd register count, IMAGE.
TEST(Gif, TagModesAndPackedRegisterForms) {
    ASSERT_EQ(RunOnEERecordingGif([] {
                  auto& rec = ps2::gif::Recorder();
                  const Qword stream[] = {
                      // PACKED, NREG 9: ST RGBAQ UV XYZF2 XYZF2(ADC) XYZ2(ADC) FOG TEX0_1 NOP
                      Q(1 | 0x8000, 9u << 28, 0x6A544312u, 0xF),
                      Q(0x3F000000, 0x3E800000, 0x40000000, 0),
                      Q(0x1FF, 0x12, 0x34, 0x80),
                      Q(0x12345, 0x6789, 0, 0),
                      Q(0x1234, 0x5678, 0xABCDEF0, 0x560),
                      Q(0x1234, 0x5678, 0xABCDEF0, 0x8560),
                      Q(1, 2, 0xDEADBEEF, 0x8000),
                      Q(0, 0, 0, 0x7F0),
                      Q(0x11111111, 0x22222222, 9, 9),
                      Q(5, 5, 5, 5),
                      // NLOOP 0 with PRE: PRIM alone.
                      Q(0x8000, 1u << 14 | 0x15u << 15, 0, 0),
                      // REGLIST, NLOOP 3, NREG 1 (XYZ2): two quadwords, the last half unused.
                      Q(3 | 0x8000, 1u << 26 | 1u << 28, 0x5, 0),
                      Q(0xA0, 0xA1, 0xB0, 0xB1),
                      Q(0xC0, 0xC1, 0xEE, 0xEE),
                      // IMAGE, 1 quadword.
                      Q(1 | 0x8000, 2u << 26, 0, 0),
                      Q(0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10),
                      GifTag(1, true, kPacked, 1, 0xE),
                      AD(0x3D, 9),
                  };
                  for (const Qword& q : stream) ps2::gif::WriteFifo(&q);
                  const uint64_t q2 = uint64_t(0x40000000) << 32;
                  const std::vector<std::pair<uint8_t, uint64_t>> want = {
                      {0x02, 0x3E8000003F000000ull},
                      {0x01, 0xFF | 0x12 << 8 | 0x34 << 16 | 0x80u << 24 | q2},
                      {0x03, 0x2345 | 0x2789 << 16},
                      {0x04, 0x1234 | 0x5678 << 16 | uint64_t(0xABCDEF) << 32 | uint64_t(0x56) << 56},
                      {0x0C, 0x1234 | 0x5678 << 16 | uint64_t(0xABCDEF) << 32 | uint64_t(0x56) << 56},
                      {0x0D, 1 | 2 << 16 | uint64_t(0xDEADBEEF) << 32},
                      {0x0A, uint64_t(0x7F) << 56},
                      {0x06, 0x2222222211111111ull},
                      {0x00, 0x15},
                      {0x05, 0x000000A1000000A0ull},
                      {0x05, 0x000000B1000000B0ull},
                      {0x05, 0x000000C1000000C0ull},
                      {ps2::gif::kImageMark, 0x0506070801020304ull},
                      {ps2::gif::kImageMark, 0x0D0E0F10090A0B0Cull},
                      {0x3D, 9},
                  };
                  ASSERT_EQ(rec.writes.size(), want.size());
                  for (size_t i = 0; i < want.size(); ++i) {
                      EXPECT_EQ(rec.writes[i].reg, want[i].first) << i;
                      EXPECT_EQ(rec.writes[i].value, want[i].second) << i;
                      EXPECT_EQ(rec.writes[i].path, 3) << i;
                  }
                  EXPECT_EQ(ReadHwReg(GIF_STAT) & (GIF_STAT_OPH | 3u << GIF_STAT_APATH_SHIFT), 0u);
              }),
              0);
}

// Builds a small upload on PATH3: four A+D registers then `image_qw`
// quadwords of IMAGE whose first word is `mark`.
int SmallUpload(Qword* c, uint32_t mark, uint32_t image_qw) {
    int n = 0;
    c[n++] = Tag(ps2::dma::kCnt, 6 + image_qw, 0, 0, 0);
    c[n++] = GifTag(4, false, kPacked, 1, 0xE);
    c[n++] = AD(0x50, mark);
    c[n++] = AD(0x51, 0);
    c[n++] = AD(0x52, 0);
    c[n++] = AD(0x53, 0);
    c[n++] = GifTag(image_qw, true, kImage, 0, 0);
    for (uint32_t i = 0; i < image_qw; ++i) c[n++] = Q(mark, i, 0, 0);
    return n;
}

void StartChain(uint32_t chcr_base, const Qword* chain, uint32_t chcr) {
    WriteHwReg(chcr_base + D_TADR_OFF, ToAddr(chain));
    WriteHwReg(chcr_base + D_QWC_OFF, 0);
    WriteHwReg(chcr_base, chcr);
}
constexpr uint32_t kVifChain = D_CHCR_STR | D_CHCR_TTE | D_CHCR_MOD_CHAIN | D_CHCR_DIR;
constexpr uint32_t kGifChain = D_CHCR_STR | D_CHCR_MOD_CHAIN | D_CHCR_DIR;

// The registers the GS received, image data left out, as (path, reg, value).
std::vector<std::tuple<int, int, uint64_t>> Regs() {
    std::vector<std::tuple<int, int, uint64_t>> out;
    for (const auto& w : ps2::gif::Recorder().writes)
        if (w.reg != ps2::gif::kImageMark) out.emplace_back(w.path, w.reg, w.value);
    return out;
}

// Each MSKPATH3 window lets one PATH3 packet through, so uploads and the
// drawing between the windows reach the GS interleaved.
TEST(Gif, EachWindowPassesOnePath3Packet) {
    ASSERT_EQ(RunOnEERecordingGif([] {
                  int n = SmallUpload(g_gif_chain, 0xA, 4);
                  n += SmallUpload(g_gif_chain + n, 0xB, 4);
                  g_gif_chain[n++] = Tag(ps2::dma::kEnd, 0, 0, 0, 0);
                  const uint32_t mask_on[4] = {Code(kMskpath3, 0, 0x8000), 0, 0, 0};
                  WriteFifo(1, mask_on);
                  StartChain(D2_CHCR, g_gif_chain, kGifChain);
                  EXPECT_TRUE(ps2::dma::Busy(2));  // 22 quadwords: the FIFO holds 16
                  Qword* c = g_vif_chain;
                  int k = 0;
                  for (uint32_t fog : {1u, 2u}) {
                      c[k++] = Tag(ps2::dma::kCnt, 0, 0, Code(kMskpath3, 0, 0), Code(kNop));
                      c[k++] = Tag(ps2::dma::kCnt, 0, 0, Code(kMskpath3, 0, 0x8000), Code(kFlusha));
                      c[k++] = Tag(fog == 2 ? ps2::dma::kEnd : ps2::dma::kCnt, 2, 0, Code(kNop),
                                   Code(kDirect, 0, 2));
                      c[k++] = GifTag(1, true, kPacked, 1, 0xE);
                      c[k++] = AD(0x3D, fog);
                  }
                  StartChain(D1_CHCR, g_vif_chain, kVifChain);
                  WaitPathsIdle();
                  const std::vector<std::tuple<int, int, uint64_t>> want = {
                      {3, 0x50, 0xA}, {3, 0x51, 0}, {3, 0x52, 0}, {3, 0x53, 0}, {2, 0x3D, 1},
                      {3, 0x50, 0xB}, {3, 0x51, 0}, {3, 0x52, 0}, {3, 0x53, 0}, {2, 0x3D, 2},
                  };
                  EXPECT_EQ(Regs(), want);
                  EXPECT_EQ(ps2::gif::Recorder().image.size(), 16u);
              }),
              0);
}

int g_vif1_irqs = 0;
int CountVif1(int) {
    ++g_vif1_irqs;
    return 0;
}

// A PATH2 packet split by a VIF interrupt stall holds the bus: PATH3 waits
// in the FIFO until VIF1, released by FBRST.STC, ends the packet.
TEST(Gif, Path2PacketHoldsPath3AcrossAnInterruptStall) {
    ASSERT_EQ(RunOnEERecordingGif([] {
                  g_vif1_irqs = 0;
                  AddIntcHandler(5, &CountVif1, 0);
                  EnableIntc(5);
                  Qword* c = g_vif_chain;
                  int k = 0;
                  c[k++] = Tag(ps2::dma::kCnt, 2, 0, Code(kNop), Code(kDirect, 0, 2));
                  c[k++] = GifTag(2, true, kPacked, 1, 0xE);
                  c[k++] = AD(0x3D, 1);
                  c[k++] = Tag(ps2::dma::kCnt, 0, 0, Code(kNop) | kCodeIrq, Code(kNop));
                  c[k++] = Tag(ps2::dma::kCnt, 1, 0, Code(kNop), Code(kDirect, 0, 1));
                  c[k++] = AD(0x3D, 2);
                  // More than the FIFO holds: the channel stalls until VIF1 goes on.
                  c[k++] = Tag(ps2::dma::kEnd, 40, 0, Stcycl(4, 4), Unpack(kV4_32, 40, 0x100));
                  for (uint32_t i = 0; i < 40; ++i) c[k++] = Q(i, i + 1, i + 2, i + 3);
                  StartChain(D1_CHCR, g_vif_chain, kVifChain);
                  for (int i = 0; i < 4; ++i) ps2::SpinWait();
                  EXPECT_EQ(g_vif1_irqs, 1);
                  EXPECT_TRUE(ReadHwReg(VIF1_STAT) & VIF_STAT_VIS);
                  EXPECT_TRUE(ReadHwReg(VIF1_STAT) & VIF_STAT_INT);
                  EXPECT_EQ(ReadHwReg(VIF1_STAT) >> VIF_STAT_FQC_SHIFT, 16u);
                  EXPECT_TRUE(ps2::dma::Busy(1));
                  EXPECT_EQ((ReadHwReg(GIF_STAT) >> GIF_STAT_APATH_SHIFT) & 3, 2u);

                  g_gif_chain[0] = Tag(ps2::dma::kEnd, 2, 0, 0, 0);
                  g_gif_chain[1] = GifTag(1, true, kPacked, 1, 0xE);
                  g_gif_chain[2] = AD(0x3D, 3);
                  StartChain(D2_CHCR, g_gif_chain, kGifChain);
                  for (int i = 0; i < 4; ++i) ps2::SpinWait();
                  EXPECT_EQ(Regs().size(), 1u);
                  EXPECT_EQ((ReadHwReg(GIF_STAT) >> GIF_STAT_FQC_SHIFT) & 0x1F, 2u);

                  WriteHwReg(VIF1_FBRST, VIF_FBRST_STC);
                  WaitPathsIdle();
                  const std::vector<std::tuple<int, int, uint64_t>> want = {
                      {2, 0x3D, 1}, {2, 0x3D, 2}, {3, 0x3D, 3}};
                  EXPECT_EQ(Regs(), want);
                  EXPECT_EQ(ReadHwReg(VIF1_STAT) & (VIF_STAT_VIS | VIF_STAT_INT), 0u);
                  EXPECT_EQ(g_vif1_irqs, 1);
                  EXPECT_EQ(ps2::vu::Unit(1).W(0x100 + 39)[3], 42u);
              }),
              0);
}

constexpr uint32_t kFirstId = 0x7E570003u, kSecondId = 0x7E570004u;
std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> g_starts;  // (routine, top, itop)
void FirstProgram(ps2::vu::Vu& vu) {
    g_starts.emplace_back(1, vu.Xtop(), vu.Xitop());
    vu.tpc = 8;  // MSCNT goes on at the second routine
}
void SecondProgram(ps2::vu::Vu& vu) { g_starts.emplace_back(2, vu.Xtop(), vu.Xitop()); }
ps2::vu::MicroprogramRegistration first_reg(kFirstId, &FirstProgram);
ps2::vu::MicroprogramRegistration second_reg(kSecondId, &SecondProgram);

// A second registration under a taken id: the same routine again is quiet;
// a different one takes the id and the log names both, so that two programs
// given one id by mistake do not hide each other unseen.
TEST(Vu, RegisteringATakenIdLogsBoth) {
    constexpr uint32_t kTakenId = 0x7E570010u;
    ps2::testing::LogCapture log;
    ps2::vu::RegisterMicroprogram(kTakenId, &FirstProgram, "first");
    ps2::vu::RegisterMicroprogram(kTakenId, &FirstProgram, "first");
    EXPECT_EQ(log.Text(), "");
    ps2::vu::RegisterMicroprogram(kTakenId, &SecondProgram, "second");
    EXPECT_TRUE(log.Has("0x7e570010")) << log.Text();
    EXPECT_TRUE(log.Has("\"second\" replaces \"first\"")) << log.Text();
    EXPECT_EQ(ps2::vu::FindMicroprogram(kTakenId), &SecondProgram);
}

// TOPS swaps at every start (MSCAL, MSCALF, MSCNT); ITOPS goes to the VU;
// MSCNT continues where the routine left TPC; MARK.
TEST(Vif, DoubleBufferAndStarts) {
    ASSERT_EQ(
        RunOnEERecordingGif([] {
            g_starts.clear();
            ps2::vu::Vu& vu = ps2::vu::Unit(1);
            const ps2::vu::InstrPair a = ps2::vu::MarkerPair(kFirstId), b = ps2::vu::MarkerPair(kSecondId);
            std::memcpy(vu.micro + 0, &a, 8);
            std::memcpy(vu.micro + 8 * 8, &b, 8);
            const uint32_t codes[8] = {Code(kBase, 0, 0x10), Code(kOffset, 0, 0x80), Code(kItop, 0, 7),
                                       Code(kMscal, 0, 0),   Code(kItop, 0, 9),      Code(kMscalf, 0, 0),
                                       Code(kMscnt),         Code(kMark, 0, 0x1234)};
            WriteFifo(1, codes);
            WriteFifo(1, codes + 4);
            const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> want = {
                {1, 0x10, 7}, {1, 0x90, 9}, {2, 0x10, 9}};
            EXPECT_EQ(g_starts, want);
            EXPECT_EQ(ReadHwReg(VIF1_BASE + VIF_TOPS_OFF), 0x90u);
            EXPECT_TRUE(ReadHwReg(VIF1_STAT) & VIF_STAT_DBF);
            EXPECT_EQ(ReadHwReg(VIF1_BASE + VIF_ITOP_OFF), 9u);
            EXPECT_EQ(ReadHwReg(VIF1_BASE + VIF_MARK_OFF), 0x1234u);
            EXPECT_TRUE(ReadHwReg(VIF1_STAT) & VIF_STAT_MRK);
            WriteHwReg(VIF1_BASE + VIF_MARK_OFF, 0);
            EXPECT_FALSE(ReadHwReg(VIF1_STAT) & VIF_STAT_MRK);
            // OFFSET puts TOPS back to BASE.
            const uint32_t off[4] = {Code(kOffset, 0, 0x40), 0, 0, 0};
            WriteFifo(1, off);
            EXPECT_EQ(ReadHwReg(VIF1_BASE + VIF_TOPS_OFF), 0x10u);
            EXPECT_FALSE(ReadHwReg(VIF1_STAT) & VIF_STAT_DBF);
        }),
        0);
}

// Without a GS the recorder stands in; it stops growing at its limit.
TEST(Gif, RecorderKeepsAtMostItsLimit) {
    ASSERT_EQ(
        RunOnEERecordingGif([] {
            auto& rec = ps2::gif::Recorder();
            rec.limit = 5;
            const Qword pkt[] = {
                GifTag(4, true, kImage, 0, 0),    Q(1, 2, 3, 4), Q(5, 6, 7, 8), Q(9, 9, 9, 9), Q(8, 8, 8, 8),
                GifTag(1, true, kPacked, 1, 0xE), AD(0x3D, 1)};
            for (const Qword& q : pkt) ps2::gif::WriteFifo(&q);
            EXPECT_EQ(rec.writes.size(), 5u);
            EXPECT_EQ(rec.image.size(), 5u);
            EXPECT_EQ(rec.dropped, 4u);
            rec.limit = size_t(1) << 22;
        }),
        0);
}

constexpr uint32_t kLeafId = 0x7E570005u;
// VU0: sums x and y of the leaf vertices at 0..vi1-1 into vf5 (z, w hold the row).
void LeafProgram(ps2::vu::Vu& vu) {
    ps2::vu::Vf sum{0, 0, 0, 0};
    for (uint32_t i = 0; i < vu.vi[1]; ++i) {
        const float* v = vu.F(i);
        sum = {sum.x + v[0], sum.y + v[1], sum.z + v[2], sum.w + v[3]};
    }
    vu.vf[5] = sum;
}
ps2::vu::MicroprogramRegistration leaf_reg(kLeafId, &LeafProgram);

// A VU0 code block as a code manager sends it on channel 0 (ref tag with
// FLUSHE, MPG into micro memory, the VIF0 state for masked unpacks), then a
// leaf unpacked with that mask and the routine started by vcallms.
TEST(Vif, Vif0CodeUploadMaskedLeafAndVcallms) {
    ASSERT_EQ(RunOnEERecordingGif([] {
                  const uint32_t one = 0x3F800000u;
                  alignas(16) static Qword block[8];
                  int n = 0;
                  // MPG at word 0: its instructions start at the next 64-bit boundary.
                  block[n++] = Q(Code(kMpg, 2, 0), 0xDEAD, kLeafId, ps2::vu::kMarkerUpper);
                  block[n++] =
                      Q(ps2::vu::kNopLower, ps2::vu::kNopUpper | ps2::vu::kEBit, Code(kStmask), 0x50505050u);
                  block[n++] = Q(Code(kStrow), one, one, one);
                  block[n++] = Q(one, Code(kStcol), one, one);
                  block[n++] = Q(one, one, Code(kNop), Code(kNop));
                  alignas(16) static Qword chain[4];
                  chain[0] = Tag(ps2::dma::kRef, uint32_t(n), ToAddr(block), Code(kFlushe), Code(kNop));
                  chain[1] = Tag(ps2::dma::kEnd, 2, 0, Stcycl(1, 1), Unpack(kV2_32, 3, 0, true));
                  const float xy[6] = {1, 2, 3, 4, 5, 6};
                  std::memcpy(&chain[2], xy, 24);
                  StartChain(D0_CHCR, chain, kVifChain);
                  ps2::dma::Wait(0);
                  EXPECT_EQ(ReadHwReg(VIF0_STAT) & 0x1F000003, 0u);
                  EXPECT_EQ(ReadHwReg(VIF0_BASE + VIF_MASK_OFF), 0x50505050u);
                  EXPECT_EQ(ps2::vu::Unit(0).W(2)[3], one);  // w from the row

                  Vu0WriteControl(1, 3);
                  Vu0CallMs(0);
                  float r[4];
                  Vu0ReadVf(5, r);
                  EXPECT_EQ(r[0], 9);
                  EXPECT_EQ(r[1], 12);
                  EXPECT_EQ(r[2], 3);
                  EXPECT_EQ(r[3], 3);
              }),
              0);
}

// GIF_MODE.M3R holds PATH3 back like MSKPATH3; GIF_CTRL reset drops what
// waits in the FIFO. VIF1 stopped through FBRST takes nothing until STC.
TEST(Gif, ModeMaskControlResetAndVifStop) {
    ASSERT_EQ(RunOnEERecordingGif([] {
                  WriteHwReg(GIF_MODE, 1);
                  g_gif_chain[0] = Tag(ps2::dma::kEnd, 2, 0, 0, 0);
                  g_gif_chain[1] = GifTag(1, true, kPacked, 1, 0xE);
                  g_gif_chain[2] = AD(0x3D, 7);
                  StartChain(D2_CHCR, g_gif_chain, kGifChain);
                  ps2::SpinWait();
                  EXPECT_TRUE(ReadHwReg(GIF_STAT) & GIF_STAT_M3R);
                  EXPECT_EQ((ReadHwReg(GIF_STAT) >> GIF_STAT_FQC_SHIFT) & 0x1F, 2u);
                  EXPECT_TRUE(Regs().empty());
                  WriteHwReg(GIF_MODE, 0);
                  WaitPathsIdle();
                  ASSERT_EQ(Regs().size(), 1u);
                  // Held again, then reset: the packet is gone.
                  WriteHwReg(GIF_MODE, 1);
                  StartChain(D2_CHCR, g_gif_chain, kGifChain);
                  WriteHwReg(GIF_CTRL, 1);
                  WaitPathsIdle();
                  EXPECT_EQ(Regs().size(), 1u);
                  EXPECT_EQ(ReadHwReg(GIF_STAT) >> GIF_STAT_FQC_SHIFT, 0u);

                  WriteHwReg(VIF1_FBRST, VIF_FBRST_STP);
                  EXPECT_TRUE(ReadHwReg(VIF1_STAT) & VIF_STAT_VSS);
                  const uint32_t codes[4] = {Code(kMark, 0, 0x55), 0, 0, 0};
                  WriteFifo(1, codes);
                  EXPECT_EQ(ReadHwReg(VIF1_BASE + VIF_MARK_OFF), 0u);
                  EXPECT_EQ(ReadHwReg(VIF1_STAT) >> VIF_STAT_FQC_SHIFT, 1u);
                  WriteHwReg(VIF1_FBRST, VIF_FBRST_STC);
                  ps2::SpinWait();
                  EXPECT_EQ(ReadHwReg(VIF1_BASE + VIF_MARK_OFF), 0x55u);
                  EXPECT_EQ(ReadHwReg(VIF1_STAT) & (VIF_STAT_VSS | 0x1F000000u), 0u);
              }),
              0);
}

}  // namespace

// VU0's macro loads from data address 0x4000 on see VU1's registers, one
// quadword per register number; below it they see VU0's own memory.
TEST(Vu, Vu0SeesVu1RegistersFromItsAddress0x4000) {
    ASSERT_EQ(
        RunOnEERecordingGif([] {
            ps2::vu::Vu& v1 = ps2::vu::Unit(1);
            v1.vf[3] = ps2::vu::Vf{1, 2, 3, 4};
            v1.vi[5] = 0x1234;
            v1.status = 0xC0;
            v1.clip = 0x3F;
            v1.i = 2.5f;
            v1.q = 0.5f;
            v1.tpc = 0x1D9;
            ps2::vu::Unit(0).W(2)[1] = 77;
            auto load = [](uint32_t addr) {
                Vu0LoadQuad(1, addr);
                float f[4];
                Vu0ReadVf(1, f);
                std::array<uint32_t, 4> w;
                std::memcpy(w.data(), f, 16);
                return w;
            };
            auto reg = [&](int n) { return load(kVu1RegWindow + 16 * uint32_t(n)); };
            EXPECT_EQ(reg(3), (std::array<uint32_t, 4>{0x3F800000u, 0x40000000u, 0x40400000u, 0x40800000u}));
            EXPECT_EQ(reg(0)[3], 0x3F800000u);  // vf00's w is 1
            EXPECT_EQ(reg(kVu1RegVi + 5), (std::array<uint32_t, 4>{0x1234, 0, 0, 0}));
            EXPECT_EQ(reg(kVu1RegStatus)[0], 0xC0u);
            EXPECT_EQ(reg(kVu1RegClip)[0], 0x3Fu);
            EXPECT_EQ(reg(kVu1RegI)[0], 0x40200000u);
            EXPECT_EQ(reg(kVu1RegQ)[0], 0x3F000000u);
            EXPECT_EQ(reg(kVu1RegTpc)[0], 0x1D9u);
            for (int gap : {51, 56, 57, 63}) EXPECT_EQ(reg(gap), (std::array<uint32_t, 4>{})) << gap;
            EXPECT_EQ(load(2 * 16)[1], 77u);
        }),
        0);
}

}  // namespace vif_gif_test
