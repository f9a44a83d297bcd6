// The graphics, DMA and VU0 libraries on top of the VIF/GIF path: V-blank
// waits on the virtual clock, double-buffer packets, image transfers, path
// reset, DMA sends, VU0 starts and the view-to-screen matrix.
#include <functional>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "../src/lib/gs_priv.h"
#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/dma_lib.h"
#include "ps2/dmac.h"
#include "ps2/gif.h"
#include "ps2/gs_lib.h"
#include "ps2/hw.h"
#include "ps2/testing.h"
#include "ps2/video.h"
#include "ps2/vif.h"
#include "ps2/vu.h"

// These tests read what the GIF hands on from the recorder, put in the
// GS's place for each console.
using ps2::testing::RunOnEERecordingGif;

namespace {

// Holds the address and value of each privileged write in call order. Tests check entries by
// position, so a test that only cares about one call clears the list just before it.
std::vector<std::pair<uint32_t, uint64_t>> g_priv;
void RecordPriv(uint32_t addr, uint64_t v) { g_priv.emplace_back(addr, v); }

// Privileged writes go to a list; the GIF's go to its recorder.
struct LibFixture : ::testing::Test {
    void SetUp() override {
        g_priv.clear();
        // Keeps the writer that was in place so that TearDown can put it back. Without that, the
        // later DMA and VU0 tests, which don't use this fixture, would go on adding to the list.
        old_ = ps2::gslib::SetPrivWriter(&RecordPriv);
    }
    void TearDown() override { ps2::gslib::SetPrivWriter(old_); }
    ps2::gslib::PrivWriter old_ = nullptr;
};

using GsLib = LibFixture;

TEST_F(GsLib, SyncVTakesOneFieldAndAlternates) {
    ASSERT_EQ(RunOnEERecordingGif([] {
                  // The first wait may begin anywhere inside a field, so only its end is checked,
                  // against the time of the latest V-blank. From there each further wait starts
                  // exactly on a V-blank and must last one whole field, with the returned parity
                  // flipping: if f0 is 1, the next calls give 0, 1, 0, 1.
                  const int f0 = sceGsSyncV(0);
                  EXPECT_EQ(ps2::Now(), ps2::VblankTime(ps2::VblankCount()));
                  for (int i = 1; i <= 4; ++i) {
                      const ps2::Tick t = ps2::Now();
                      const int f = sceGsSyncV(0);
                      EXPECT_EQ(ps2::Now() - t, ps2::FieldTicks());
                      EXPECT_EQ(f, (f0 + i) & 1);
                  }
              }),
              0);
}

int g_vcalls = 0;
int CountV(int) {
    ++g_vcalls;
    return 0;
}

TEST_F(GsLib, SyncVCallbackRunsAtEachVblankUntilRemoved) {
    ASSERT_EQ(RunOnEERecordingGif([] {
                  g_vcalls = 0;
                  // Installing a handler hands back the one it replaces, so the first call gives
                  // null and the removal below gives CountV. The extra wait after the removal must
                  // leave the count at 3.
                  EXPECT_EQ(sceGsSyncVCallback(&CountV), nullptr);
                  for (int i = 0; i < 3; ++i) sceGsSyncV(0);
                  EXPECT_EQ(g_vcalls, 3);
                  EXPECT_EQ(sceGsSyncVCallback(nullptr), &CountV);
                  sceGsSyncV(0);
                  EXPECT_EQ(g_vcalls, 3);
              }),
              0);
}

// Sits at file scope because the handler receives only an int and has no other way to reach the
// buffers. The alignment is needed because DMA moves whole quadwords.
alignas(16) sceGsDBuff g_db;
int g_swaps = 0;
// A swap as a V-blank handler does it: display, path wait, two draw packets.
int SwapInHandler(int) {
    sceGsPutDispEnv(&g_db.disp[1]);
    // Mode 0 waits for the path to go idle, and 0 means it did. This wait has to work from inside
    // the handler too, before the draw packets are sent.
    EXPECT_EQ(sceGsSyncPath(0, 0), 0);
    sceGsPutDrawEnv(&g_db.giftag0);
    sceGsPutDrawEnv(&g_db.giftag1);
    ++g_swaps;
    return 0;
}

TEST_F(GsLib, DrawPacketsFromAVblankHandlerReachTheGif) {
    ASSERT_EQ(RunOnEERecordingGif([] {
                  g_swaps = 0;
                  sceGsSetDefDBuff(&g_db, SCE_GS_PSMCT32, 640, 448, SCE_GS_ZGEQUAL, SCE_GS_PSMZ24, 0);
                  // Drops whatever was recorded earlier, so that the indices below count from the
                  // handler's first packet.
                  ps2::gif::Recorder().Clear();
                  sceGsSyncVCallback(&SwapInHandler);
                  sceGsSyncV(0);
                  sceGsSyncVCallback(nullptr);
                  EXPECT_EQ(g_swaps, 1);
                  const auto& w = ps2::gif::Recorder().writes;
                  // Two packets of eight register writes each, so w[8] is the first write of the
                  // second packet. Checking the size first keeps the indexing in range.
                  ASSERT_EQ(w.size(), 16u);
                  // The buffer width goes in from bit 16 in units of 64 pixels (640 / 64 = 10),
                  // and the base page goes in the low bits. Buffer 1 draws at page 0, so its value
                  // below has only the width.
                  EXPECT_EQ(w[0].value, uint64_t(10) << 16 | 140);  // buffer 0 draws at page 140
                  EXPECT_EQ(w[8].value, uint64_t(10) << 16);
                  EXPECT_EQ(g_priv.size(), 5u);
              }),
              0);
}

// The display set-up takes the buffer's lines: field mode and progressive
// show one picture line each, interlaced frame mode two.
TEST_F(GsLib, DisplaySetUpOfEachReadOutMode) {
    struct Case {
        // The height passed in is that of the buffer, while dh is the expected count of displayed
        // lines less one. For 224 lines, interlaced frame mode gives 224 * 2 - 1 = 447 and the
        // non-interlaced modes give 223. In smode2, bit 0 is interlace and bit 1 is frame mode.
        short inter, ffmode, h;
        uint64_t smode2, dh;
    };
    const Case cases[] = {
        {SCE_GS_INTERLACE, SCE_GS_FIELD, 448, 1, 447},
        {SCE_GS_INTERLACE, SCE_GS_FRAME, 224, 3, 447},
        {SCE_GS_NOINTERLACE, SCE_GS_FRAME, 224, 2, 223},
        {SCE_GS_NOINTERLACE, SCE_GS_FIELD, 224, 0, 223},
    };
    ASSERT_EQ(RunOnEERecordingGif([&] {
                  for (const Case& c : cases) {
                      SCOPED_TRACE(c.inter * 10 + c.ffmode);
                      g_priv.clear();
                      sceGsResetGraph(0, c.inter, SCE_GS_NTSC, c.ffmode);
                      ASSERT_FALSE(g_priv.empty());
                      // Relies on SMODE2 being the last privileged write of the reset.
                      EXPECT_EQ(g_priv.back(), std::make_pair(0x12000020u, c.smode2));  // SMODE2
                      sceGsDispEnv d{};
                      // No read-out mode is passed here: the call works from what sceGsResetGraph
                      // set just before, so the reset must come first in each round.
                      sceGsSetDefDispEnv(&d, SCE_GS_PSMCT32, 640, c.h, 0, 0);
                      EXPECT_EQ(d.smode2, c.smode2);
                      // The display height is an 11-bit field from bit 44.
                      EXPECT_EQ(d.display >> 44 & 0x7FF, c.dh);
                  }
              }),
              0);
}

TEST_F(GsLib, DoubleBufferSwapsDisplayAndDrawBuffers) {
    ASSERT_EQ(RunOnEERecordingGif([] {
                  sceGsResetGraph(0, SCE_GS_INTERLACE, SCE_GS_NTSC, SCE_GS_FIELD);
                  alignas(16) static sceGsDBuff db;
                  // The final 1 asks for a clear as well, which adds the sprite writes checked
                  // further down.
                  sceGsSetDefDBuff(&db, SCE_GS_PSMCT32, 640, 448, SCE_GS_ZGEQUAL, SCE_GS_PSMZ24, 1);
                  // 640 x 448 at 32 bits: 10 x 14 pages a buffer.
                  EXPECT_EQ(db.disp[0].dispfb, uint64_t(10) << 9);
                  EXPECT_EQ(db.disp[1].dispfb, uint64_t(10) << 9 | 140);
                  // The width is counted in video clocks, four to a pixel here: 640 * 4 - 1 =
                  // 2559, with the magnification field holding 4 - 1 = 3. The start position is
                  // 636, 50.
                  EXPECT_EQ(db.disp[0].display,
                            636u | 50u << 12 | 3u << 23 | uint64_t(2559) << 32 | uint64_t(447) << 44);
                  // The picture is centred on 2048, 2048 in the GS's drawing space, so its corner
                  // is 2048 - 320 = 1728 and 2048 - 224 = 1824. The shift by 4 makes room for the
                  // four fraction bits.
                  EXPECT_EQ(db.clear0.xyz2a.data, uint64_t(1728 << 4) | uint64_t(1824 << 4) << 16);
                  g_priv.clear();
                  auto& rec = ps2::gif::Recorder();
                  rec.Clear();
                  // Index 1 shows page 140 while drawing goes to page 0, so the buffer on display
                  // is not the one being drawn.
                  EXPECT_EQ(sceGsSwapDBuff(&db, 1), 1);
                  ASSERT_EQ(g_priv.size(), 5u);
                  EXPECT_EQ(g_priv[2], std::make_pair(0x12000090u, db.disp[1].dispfb));  // DISPFB2
                  // Eight writes set up drawing and six do the clear, which is why the sprite's
                  // PRIM is found at index 9, after a first clear write at index 8.
                  ASSERT_EQ(rec.writes.size(), 14u);
                  EXPECT_EQ(rec.writes[0].reg, 0x4C);  // FRAME_1 of buffer 1 draws at page 0
                  EXPECT_EQ(rec.writes[0].value, uint64_t(10) << 16);
                  EXPECT_EQ(rec.writes[1].reg, 0x4E);  // ZBUF_1 after both buffers, PSMZ24
                  // Each colour buffer takes 140 pages, so the Z buffer starts at 2 * 140 = 280.
                  EXPECT_EQ(rec.writes[1].value, 280u | 1u << 24);
                  EXPECT_EQ(rec.writes[7].value, 1u << 16 | 2u << 17);  // TEST_1: Z GEQUAL
                  EXPECT_EQ(rec.writes[9].reg, 0x00);                   // the clear's sprite
                  EXPECT_EQ(rec.writes[9].value, 6u);
                  rec.Clear();
                  sceGsSwapDBuff(&db, 0);
                  EXPECT_EQ(rec.writes[0].value, uint64_t(10) << 16 | 140);
                  // Half-line offset of an interlaced even field.
                  sceGsSetHalfOffset(&db.draw0, 2048, 2048, 1);
                  // The offsets have four fraction bits, so half a line is 8: y becomes 1824 * 16
                  // + 8 = 29192, while x stays as it was.
                  EXPECT_EQ(db.draw0.xyoffset.data, uint64_t(1728 << 4) | uint64_t((1824 << 4) + 8) << 32);
              }),
              0);
}

TEST_F(GsLib, LoadImageAndStoreImageMoveTheBytes) {
    ASSERT_EQ(RunOnEERecordingGif([] {
                  // 100 x 50 at 16 bits: 10000 bytes, 625 quadwords.
                  alignas(16) static uint16_t pix[100 * 50];
                  // The factor is odd, so no two of the 5000 pixels are equal even after wrapping
                  // at 16 bits. A shifted or swapped quadword would therefore show in the compare.
                  for (int i = 0; i < 100 * 50; ++i) pix[i] = uint16_t(i * 31 + 7);
                  alignas(16) static sceGsLoadImage li;
                  sceGsSetDefLoadImage(&li, 0x2000, 2, SCE_GS_PSMCT16, 3, 4, 100, 50);
                  auto& rec = ps2::gif::Recorder();
                  rec.Clear();
                  EXPECT_EQ(sceGsExecLoadImage(&li, pix), 0);
                  ASSERT_GE(rec.writes.size(), 4u);
                  EXPECT_EQ(rec.writes[0].reg, 0x50);
                  // This is the destination half of BITBLTBUF: base at bit 32, width at bit 48 and
                  // format at bit 56. The next two writes give the destination position 3, 4 and
                  // the size 100 x 50. The write to 0x53 then starts the transfer, so it must
                  // follow them.
                  EXPECT_EQ(rec.writes[0].value,
                            uint64_t(0x2000) << 32 | uint64_t(2) << 48 | uint64_t(2) << 56);
                  EXPECT_EQ(rec.writes[1].value, uint64_t(3) << 32 | uint64_t(4) << 48);
                  EXPECT_EQ(rec.writes[2].value, 100u | uint64_t(50) << 32);
                  EXPECT_EQ(rec.writes[3].reg, 0x53);
                  // The recorder keeps 64-bit words, two to a quadword: 625 * 2 = 1250.
                  ASSERT_EQ(rec.image.size(), 625u * 2);
                  EXPECT_EQ(std::memcmp(rec.image.data(), pix, sizeof pix), 0);

                  // Back: the GS hands over what the recorder holds for it.
                  alignas(16) static sceGsStoreImage si;
                  sceGsSetDefStoreImage(&si, 0x2000, 2, SCE_GS_PSMCT16, 3, 4, 100, 50);
                  rec.Clear();
                  // Zeroes the old words but keeps the list's length, so the new words are
                  // appended behind them.
                  rec.readback.assign(rec.readback.size(), 0);
                  for (int i = 0; i < 1250; ++i)
                      rec.readback.push_back(0x0101010101010101ull * uint64_t(i & 0xFF));
                  alignas(16) static uint64_t back[1250];
                  g_priv.clear();
                  EXPECT_EQ(sceGsExecStoreImage(&si, back), 0);
                  EXPECT_EQ(back[1249], 0x0101010101010101ull * (1249 & 0xFF));
                  EXPECT_EQ(rec.writes.back().reg, 0x53);
                  // Direction 1 in TRXDIR is from the GS's memory to the host, the opposite of the
                  // load above.
                  EXPECT_EQ(rec.writes.back().value, 1u);
                  ASSERT_EQ(g_priv.size(), 2u);
                  EXPECT_EQ(g_priv[0], std::make_pair(0x12001040u, uint64_t(1)));  // BUSDIR
                  // Short of data: -1.
                  rec.readback.resize(rec.readback_pos + 10);
                  EXPECT_EQ(sceGsExecStoreImage(&si, back), -1);
              }),
              0);
}

TEST_F(GsLib, ResetPathPutsVif1AndTheGifBack) {
    ASSERT_EQ(RunOnEERecordingGif([] {
                  using namespace ps2::vif;
                  // Each code moves one piece of state away from its reset value: the write cycle,
                  // the path 3 mask, the base and the unpack mode. The checks after the reset
                  // could otherwise pass without it doing anything.
                  const uint32_t mess[4] = {Stcycl(1, 2), Code(kMskpath3, 0, 0x8000), Code(kBase, 0, 0x55),
                                            Code(kStmod, 0, 2)};
                  WriteFifo(1, mess);
                  // The unpack announces four quadwords, 16 words, but only two follow, so VIF1
                  // stops in the middle of a command. The two checks below confirm this state and
                  // the path 3 mask before the reset.
                  const uint32_t half[4] = {Code(kNop), Unpack(kV4_32, 4, 0), 1, 2};  // left waiting for data
                  WriteFifo(1, half);
                  EXPECT_NE(ReadHwReg(VIF1_STAT) & 3, 0u);
                  EXPECT_TRUE(ReadHwReg(GIF_STAT) & GIF_STAT_M3P);
                  sceGsResetPath();
                  // The mask covers the FIFO count (bits 24 to 28) and the unit's state (bits 0
                  // and 1), so zero means an empty FIFO and an idle VIF1.
                  EXPECT_EQ(ReadHwReg(VIF1_STAT) & 0x1F000003, 0u);
                  // Both cycle fields are back at 4, one in each of the low two bytes.
                  EXPECT_EQ(ReadHwReg(VIF1_BASE + VIF_CYCLE_OFF), 0x404u);
                  EXPECT_EQ(ReadHwReg(VIF1_BASE + VIF_BASE_OFF), 0u);
                  EXPECT_EQ(ReadHwReg(VIF1_BASE + VIF_MODE_OFF), 0u);
                  EXPECT_EQ(ReadHwReg(VIF1_ERR), VIF_ERR_ME0);
                  EXPECT_FALSE(ReadHwReg(GIF_STAT) & GIF_STAT_M3P);
                  EXPECT_EQ(sceGsSyncPath(0, 0), 0);
              }),
              0);
}

TEST(DmaLib, ChainSendWithTagsReachesVu1AndSyncWaits) {
    ASSERT_EQ(RunOnEERecordingGif([] {
                  using namespace ps2::vif;
                  // One end tag with a quadword count of 1, followed by its data. The two VIF
                  // codes sit in the upper half of the tag itself, so they reach VIF1 only if the
                  // channel also sends its tags.
                  alignas(16) static uint32_t chain[3][4] = {
                      {ps2::dma::TagHead(ps2::dma::kEnd, 1), 0, Stcycl(4, 4), Unpack(kV4_32, 1, 0x10)},
                      {11, 12, 13, 14},
                  };
                  // The reset leaves the SIF link's channels (5-7) as the
                  // kernel set them: the IOP's answers still interrupt.
                  constexpr uint32_t kSifMasks = 0x00E00000;
                  // Writing a 1 to a mask bit in the upper half of D_STAT flips it, and bit 17
                  // belongs to channel 1.
                  WriteHwReg(D_STAT, 0x00020000);  // an interrupt of ours on (channel 1)
                  const uint32_t sif = ReadHwReg(D_STAT) & kSifMasks;
                  // Makes sure channel 5's mask is really on, so the comparison after the reset is
                  // not just zero against zero.
                  EXPECT_NE(sif & (1u << 21), 0u);
                  EXPECT_EQ(sceDmaReset(1), 0);
                  EXPECT_EQ(ReadHwReg(D_STAT) & kSifMasks, sif);
                  // Bits 16 to 20, 24 and 25 are the masks of channels 0 to 4, 8 and 9, which the
                  // reset must turn off.
                  EXPECT_EQ(ReadHwReg(D_STAT) & 0x031F0000, 0u);
                  sceDmaChan* ch = sceDmaGetChan(1);
                  ASSERT_NE(ch, nullptr);
                  EXPECT_EQ(sceDmaGetChan(5), nullptr);
                  // Turns on sending of the tags. Without it the STCYCL and UNPACK codes would be
                  // left out and VIF1 would take the data words as commands.
                  ch->chcr |= D_CHCR_TTE;
                  EXPECT_EQ(sceDmaSend(ch, chain), 0);
                  EXPECT_EQ(sceDmaSync(ch, 1, 0), 1);  // still running on the virtual clock
                  // Mode 1 above only asks, while mode 0 waits until the transfer ends. VU1 memory
                  // may be read only after this wait.
                  EXPECT_EQ(sceDmaSync(ch, 0, 0), 0);
                  EXPECT_EQ(uint32_t(ch->chcr) & D_CHCR_STR, 0u);
                  EXPECT_EQ(ps2::vu::Unit(1).W(0x10)[2], 13u);
                  // The same from the scratchpad (the tag address carries the scratchpad flag).
                  auto* spr = reinterpret_cast<uint32_t(*)[4]>(ps2::g_scratchpad + 0x1000);
                  std::memcpy(spr, chain, 32);
                  // A new target address and a new first word keep the check from passing on what
                  // the first send left in VU1 memory.
                  spr[0][3] = Unpack(kV4_32, 1, 0x20);
                  spr[1][0] = 77;
                  sceDmaSend(ch, spr);
                  sceDmaSync(ch, 0, 0);
                  EXPECT_EQ(ps2::vu::Unit(1).W(0x20)[0], 77u);
                  // Normal mode through the GIF.
                  alignas(16) static uint32_t pkt[2][4] = {{1 | 0x8000, 1u << 28, 0xE, 0}, {5, 0, 0x3D, 0}};
                  ps2::gif::Recorder().Clear();
                  sceDmaSendN(sceDmaGetChan(2), pkt, 2);
                  sceDmaSync(sceDmaGetChan(2), 0, 0);
                  ASSERT_EQ(ps2::gif::Recorder().writes.size(), 1u);
                  EXPECT_EQ(ps2::gif::Recorder().writes[0].value, 5u);
              }),
              0);
}

constexpr uint32_t kVu0Id = 0x7E570002u;
// Filled in by the program while it runs, because the busy bit is gone again by the time the call
// returns.
uint32_t g_vpu_stat_inside = 0;
// VU0: vf3 = vf1 + vf2, vi1 = vi1 * 2, and it notes VPU_STAT while it runs.
void AddProgram(ps2::vu::Vu& vu) {
    vu.vf[3] = {vu.vf[1].x + vu.vf[2].x, vu.vf[1].y + vu.vf[2].y, vu.vf[1].z + vu.vf[2].z,
                vu.vf[1].w + vu.vf[2].w};
    vu.SetVi(1, vu.vi[1] * 2u);
    g_vpu_stat_inside = Vu0ReadControl(VU0_CR_VPU_STAT);
}
// Ties the id to the host function during static initialisation, before the tests run.
ps2::vu::MicroprogramRegistration add_reg(kVu0Id, &AddProgram);

TEST(Vu0, CallMsRunsTheMarkedRoutineAndResetClears) {
    ASSERT_EQ(RunOnEERecordingGif([] {
                  // Marker at pair 4 (byte address 32), an empty program (E bit) at pair 8.
                  ps2::vu::Vu& vu = ps2::vu::Unit(0);
                  // Entries give instruction pairs, not bytes. Index 99 lies outside the 16 pairs
                  // of the image, and the fill gets it along with the valid one.
                  static constexpr ps2::vu::Entry entries[] = {{4, kVu0Id}, {99, kVu0Id}};
                  ps2::vu::InstrPair image[16];
                  ps2::vu::FillMicrocode(image, 16, entries, 2);
                  image[8] = ps2::vu::EndPair();
                  std::memcpy(vu.micro, image, sizeof image);
                  EXPECT_EQ(image[5].upper, ps2::vu::kNopUpper);
                  const float a[4] = {1, 2, 3, 4}, b[4] = {10, 20, 30, 40};
                  Vu0WriteVf(1, a);
                  Vu0WriteVf(2, b);
                  Vu0WriteControl(1, 21);
                  // The address is in bytes and a pair takes 8, so 32 is pair 4, where the marker
                  // sits, and 64 below is pair 8. The operands must be in the registers before
                  // this call: vi1 goes in as 21 and comes out as 42.
                  Vu0CallMs(32);
                  float r[4];
                  Vu0ReadVf(3, r);
                  EXPECT_EQ(r[0], 11);
                  EXPECT_EQ(r[3], 44);
                  EXPECT_EQ(Vu0ReadControl(1), 42u);
                  EXPECT_EQ(g_vpu_stat_inside & VPU_STAT_VBS0, VPU_STAT_VBS0);
                  EXPECT_EQ(Vu0ReadControl(VU0_CR_VPU_STAT), 0u);
                  Vu0CallMs(64);  // ends at once
                  // The empty program counts as a start too.
                  EXPECT_EQ(ps2::vu::Starts(0), 2u);
                  // vf0 stays (0, 0, 0, 1).
                  Vu0WriteVf(0, b);
                  Vu0ReadVf(0, r);
                  EXPECT_EQ(r[3], 1);
                  EXPECT_EQ(r[0], 0);
                  sceVpu0Reset();
                  Vu0ReadVf(3, r);
                  EXPECT_EQ(r[0], 0);
                  EXPECT_EQ(Vu0ReadControl(1), 0u);
              }),
              0);
}

TEST(Vu0, ViewScreenMatrixMapsNearAndFarPlanes) {
    float m[4][4];
    sceVu0ViewScreenMatrix(m, 600, -2, 3, 2048, 2048, 1, 65535, 1, 1000);
    // Multiplies a row vector by the matrix, so the translation is in row 3, then divides by w as
    // the perspective step.
    auto project = [&](float x, float y, float z, float out[3]) {
        float v[4] = {0, 0, 0, 0};
        const float in[4] = {x, y, z, 1};
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) v[c] += in[r] * m[r][c];
        for (int i = 0; i < 3; ++i) out[i] = v[i] / v[3];
    };
    float p[3];
    project(1, 1, 1, p);
    // At depth 1 the screen distance of 600 is scaled by -2 across and 3 down: 2048 - 1200 = 848
    // and 2048 + 1800 = 3848.
    EXPECT_FLOAT_EQ(p[0], 2048 - 1200);
    EXPECT_FLOAT_EQ(p[1], 2048 + 1800);
    // The near plane gets the largest Z and the far plane, below, the smallest, which suits a
    // greater-or-equal depth test. The tolerance allows for float rounding in the sums and the
    // division.
    EXPECT_NEAR(p[2], 65535, 0.05);
    project(0, 0, 1000, p);
    EXPECT_NEAR(p[2], 1, 0.05);
    EXPECT_FLOAT_EQ(p[0], 2048);
}

}  // namespace
