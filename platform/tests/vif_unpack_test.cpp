// VIF UNPACK: every format, sign extension, masks, addition modes, STCYCL
// skipping and filling, TOPS-relative addresses, against hand-computed VU1
// memory. Streams go through the CPU's FIFO writes one quadword at a time,
// so vectors that straddle quadwords are covered too, and as one DMA
// transfer, so that an unpack takes many quadwords at once.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <iterator>
#include <initializer_list>
#include <vector>

#include "ps2/addr.h"
#include "ps2/dmac.h"
#include "ps2/hw.h"
#include "ps2/kernel.h"
#include "ps2/testing.h"
#include "ps2/vif.h"
#include "ps2/vu.h"

using namespace ps2::vif;
using ps2::testing::RunOnEE;

namespace vif_unpack_test {
namespace {

// Filler written over VU1 memory before a case runs. No case expects to unpack this value, so
// finding it afterwards means the field or quadword was not written, whether by write protection
// in a mask or by a skipping write.
constexpr uint32_t kSentinel = 0xA5A5A5A5u;
using Quad = std::array<uint32_t, 4>;

// Packs halfwords low half first, as UNPACK consumes them: {-2, 0x8001} becomes 0x8001FFFE. The
// mask before the shift keeps a negative value's sign bits out of its neighbour. An odd count
// leaves the last high half zero, so whatever follows starts on a fresh word, as a VIFcode must.
std::vector<uint32_t> Pack16(std::initializer_list<int> v) {
    std::vector<uint32_t> w((v.size() + 1) / 2, 0);
    size_t i = 0;
    for (int x : v) {
        w[i / 2] |= (uint32_t(x) & 0xFFFF) << (16 * (i % 2));
        ++i;
    }
    return w;
}
// Same scheme with four bytes to a word: {0x80, 0x7F, -1} becomes 0x00FF7F80, the missing fourth
// byte being zero padding.
std::vector<uint32_t> Pack8(std::initializer_list<int> v) {
    std::vector<uint32_t> w((v.size() + 3) / 4, 0);
    size_t i = 0;
    for (int x : v) {
        w[i / 4] |= (uint32_t(x) & 0xFF) << (8 * (i % 4));
        ++i;
    }
    return w;
}

// One table row: the VIF words to send, then what VU1 memory must hold afterwards. Addresses count
// quadwords, not bytes.
struct Case {
    const char* name;
    std::vector<uint32_t> stream;
    std::vector<std::pair<uint32_t, Quad>> expect;  // quadword address, contents
    // Mostly the neighbours of the written range and the gaps of skipping writes, so that a wrong
    // stride or one vector too many shows up.
    std::vector<uint32_t> untouched;                // quadwords left alone
};

// Joins VIFcodes and their data. Each part is already whole words, so the padding of packed data
// falls between an UNPACK's data and the next VIFcode.
std::vector<uint32_t> Cat(std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
std::vector<uint32_t> W(std::initializer_list<uint32_t> w) { return std::vector<uint32_t>(w); }
// Spells a sign-extended result, M(-2) being 0xFFFFFFFE. The cast is needed because a negative
// constant in a braced list of uint32_t is a narrowing error.
constexpr uint32_t M(int v) { return uint32_t(v); }

// A case sets only the VIF registers it depends on, so the others must be at their starting values
// when it begins: a leftover mode 2 or CL 1, WL 3 would change its results. With CL 4, WL 2,
// vector n lands at 4 * (n / 2) + n % 2, so the third goes to quadword 4. When WL exceeds CL, NUM
// still counts quadwords written: CL 1, WL 3 with NUM 5 reads data only for quadwords 0 and 3,
// hence two vectors in the stream, and fills the rest from the row.
std::vector<Case> Cases() {
    // Masks hold two bits per field, x lowest, one byte per cycle: 0 data, 1 row, 2 column, 3
    // protect. 0xE4 thus gives data, row, column, protect, and 0xC4 gives x and z data, y row, w
    // protected, so 5 plus the row's 10 makes 15 in x while y is the plain row value 20. The row
    // is picked by field but the column by cycle, so cycle 1 takes 61. V4-5 shifts 5-bit fields
    // left by 3 and the top bit by 7: 0x1F, 0x10, 3, 1 become 0xF8, 0x80, 0x18, 0x80.
    return {
        {"V4-32 at ADDR",
         Cat({W({Stcycl(4, 4), Unpack(kV4_32, 2, 5)}), W({1, 2, 3, 4, 5, 6, 7, 8})}),
         {{5, {1, 2, 3, 4}}, {6, {5, 6, 7, 8}}},
         {4, 7}},
        {"S-32 broadcasts",
         Cat({W({Unpack(kS32, 2, 0)}), W({7, 9})}),
         {{0, {7, 7, 7, 7}}, {1, {9, 9, 9, 9}}},
         {2}},
        {"S-16 signed and unsigned",
         Cat({W({Unpack(kS16, 2, 0)}), Pack16({-2, 0x8001}), W({Unpack(kS16, 1, 2, false, true)}),
              Pack16({0xFFFE})}),
         {{0, {M(-2), M(-2), M(-2), M(-2)}},
          {1, {0xFFFF8001u, 0xFFFF8001u, 0xFFFF8001u, 0xFFFF8001u}},
          {2, {0xFFFE, 0xFFFE, 0xFFFE, 0xFFFE}}},
         {3}},
        {"S-8 signed",
         Cat({W({Unpack(kS8, 3, 0)}), Pack8({0x80, 0x7F, -1})}),
         {{0, {0xFFFFFF80u, 0xFFFFFF80u, 0xFFFFFF80u, 0xFFFFFF80u}},
          {1, {0x7F, 0x7F, 0x7F, 0x7F}},
          {2, {M(-1), M(-1), M(-1), M(-1)}}},
         {3}},
        {"V2 formats repeat x and y",
         Cat({W({Unpack(kV2_32, 1, 0)}), W({10, 11}), W({Unpack(kV2_16, 1, 1)}), Pack16({-3, 4}),
              W({Unpack(kV2_8, 1, 2, false, true)}), Pack8({0xF0, 5})}),
         {{0, {10, 11, 10, 11}}, {1, {M(-3), 4, M(-3), 4}}, {2, {0xF0, 5, 0xF0, 5}}},
         {3}},
        {"V3 formats, vectors across quadwords",
         Cat({W({Unpack(kV3_32, 1, 0)}), W({1, 2, 3}), W({Unpack(kV3_16, 3, 1)}),
              Pack16({1, -2, 3, 0x7FFF, -32768, 5, -1, 2, -3}), W({Unpack(kV3_8, 2, 4)}),
              Pack8({1, -1, 2, 0x80, 3, 4})}),
         {{0, {1, 2, 3, 0}},
          {1, {1, M(-2), 3, 0}},
          {2, {0x7FFF, M(-32768), 5, 0}},
          {3, {M(-1), 2, M(-3), 0}},
          {4, {1, M(-1), 2, 0}},
          {5, {0xFFFFFF80u, 3, 4, 0}}},
         {6}},
        {"V4-16, V4-8 and V4-5",
         Cat({W({Unpack(kV4_16, 1, 0)}), Pack16({-1, 2, 0x8000, 4}), W({Unpack(kV4_8, 1, 1, false, true)}),
              Pack8({0xFF, 1, 0x80, 2}), W({Unpack(kV4_5, 2, 2)}),
              Pack16({0x1F | (0x10 << 5) | (3 << 10) | 0x8000, 0x7FFF})}),
         {{0, {M(-1), 2, 0xFFFF8000u, 4}},
          {1, {0xFF, 1, 0x80, 2}},
          {2, {0xF8, 0x80, 0x18, 0x80}},
          {3, {0xF8, 0xF8, 0xF8, 0}}},
         {4}},
        {"skipping write: CL 4, WL 2",
         Cat({W({Stcycl(4, 2), Unpack(kV4_32, 4, 0)}), W({1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4})}),
         {{0, {1, 1, 1, 1}}, {1, {2, 2, 2, 2}}, {4, {3, 3, 3, 3}}, {5, {4, 4, 4, 4}}},
         {2, 3, 6}},
        {"filling write: CL 1, WL 3 takes the row",
         Cat({W({Code(kStrow), 50, 51, 52, 53, Stcycl(1, 3), Unpack(kV4_32, 5, 0)}),
              W({1, 2, 3, 4, 5, 6, 7, 8})}),
         {{0, {1, 2, 3, 4}},
          {1, {50, 51, 52, 53}},
          {2, {50, 51, 52, 53}},
          {3, {5, 6, 7, 8}},
          {4, {50, 51, 52, 53}}},
         {5}},
        {"mask: data, row, column, protect by cycle",
         Cat({W({Code(kStrow), 50, 51, 52, 53, Code(kStcol), 60, 61, 62, 63, Code(kStmask), 0x0000D8E4u,
                 Stcycl(4, 4), Unpack(kV4_32, 3, 0, true)}),
              W({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})}),
         // cycle 0: x data, y row, z col, w protect; cycle 1 (0xD8): x data, y col, z row, w protect.
         {{0, {1, 51, 60, kSentinel}}, {1, {5, 61, 52, kSentinel}}, {2, {9, 10, 11, 12}}},
         {3}},
        {"mode offset adds the row",
         Cat({W({Code(kStrow), 10, 20, 30, 40, Code(kStmod, 0, 1), Unpack(kV4_32, 2, 0)}),
              W({1, 2, 3, 4, 5, 5, 5, 5})}),
         {{0, {11, 22, 33, 44}}, {1, {15, 25, 35, 45}}},
         {2}},
        {"mode difference accumulates into the row",
         Cat({W({Code(kStrow), 10, 20, 30, 40, Code(kStmod, 0, 2), Unpack(kV4_32, 2, 0)}),
              W({1, 1, 1, 1, 2, 2, 2, 2})}),
         {{0, {11, 21, 31, 41}}, {1, {13, 23, 33, 43}}},
         {2}},
        {"modes leave masked fields alone",
         Cat({W({Code(kStrow), 10, 20, 30, 40, Code(kStmod, 0, 1), Code(kStmask), 0x000000C4u,
                 Unpack(kS32, 1, 0, true)}),
              W({5})}),
         {{0, {15, 20, 35, kSentinel}}},
         {1}},
        {"FLG adds TOPS",
         Cat({W({Code(kBase, 0, 0x10), Code(kOffset, 0, 0x40), Unpack(kV4_32, 1, 2, false, false, true)}),
              W({9, 8, 7, 6})}),
         {{0x12, {9, 8, 7, 6}}},
         {2}},
        {"skipping write: CL 3, WL 2, over many cycles",
         Cat({W({Stcycl(3, 2), Unpack(kV4_32, 7, 0)}),
              W({1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7})}),
         {{0, {1, 1, 1, 1}},
          {1, {2, 2, 2, 2}},
          {3, {3, 3, 3, 3}},
          {4, {4, 4, 4, 4}},
          {6, {5, 5, 5, 5}},
          {7, {6, 6, 6, 6}},
          {9, {7, 7, 7, 7}}},
         {2, 5, 8, 10}},
        {"V4-32 wraps at the end of VU1 memory",
         Cat({W({Stcycl(4, 4), Unpack(kV4_32, 3, 0x3FE)}), W({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})}),
         {{0x3FE, {1, 2, 3, 4}}, {0x3FF, {5, 6, 7, 8}}, {0, {9, 10, 11, 12}}},
         {1, 0x3FD}},
        {"addresses wrap at the end of VU1 memory",
         Cat({W({Unpack(kS32, 2, 0x3FF)}), W({3, 4})}),
         {{0x3FF, {3, 3, 3, 3}}, {0, {4, 4, 4, 4}}},
         {1}},
    };
}

// Through the FIFO one quadword at a time, or as one DMA transfer, whose
// quadwords reach the unpacks many at a time.
enum class Way { kFifo, kDma };
// DMA source, quadword aligned because the channel moves whole quadwords from a quadword address.
// It holds 256 quadwords and is reused by each DMA feed, which is possible because Feed waits for
// the transfer to end.
alignas(16) uint32_t g_dma_stream[1024];
// Sends a stream to VIF1 and, for DMA, returns only once the channel is idle. It has to return
// void because ASSERT_LE leaves the function with a plain return.
void Feed(const std::vector<uint32_t>& words, Way way = Way::kFifo) {
    // Copied so that the padding does not change the caller's stream.
    std::vector<uint32_t> w = words;
    while (w.size() % 4) w.push_back(0);  // VIF NOPs
    if (way == Way::kFifo) {
        // Each write takes four words, so the padding above also keeps the last one from reading
        // past the vector.
        for (size_t i = 0; i < w.size(); i += 4) WriteFifo(1, &w[i]);
        return;
    }
    ASSERT_LE(w.size(), std::size(g_dma_stream));
    std::memcpy(g_dma_stream, w.data(), w.size() * 4);
    // Address and count go in before CHCR, since setting STR starts the transfer with whatever
    // they hold. DIR selects memory to VIF1.
    WriteHwReg(D1_CHCR + D_MADR_OFF, ToAddr(g_dma_stream));
    WriteHwReg(D1_CHCR + D_QWC_OFF, uint32_t(w.size() / 4));
    WriteHwReg(D1_CHCR, D_CHCR_DIR | D_CHCR_STR);
    while (ps2::dma::Busy(1)) ps2::SpinWait();
}

TEST(VifUnpack, TableOfFormatsMasksModesAndCycles) {
    for (const Case& c : Cases()) {
        // Both ways must give identical memory, so each case runs twice with the same
        // expectations.
        for (Way way : {Way::kFifo, Way::kDma}) {
            SCOPED_TRACE(testing::Message() << c.name << (way == Way::kFifo ? ", by the FIFO" : ", by DMA"));
            ASSERT_EQ(RunOnEE([&] {
                          ps2::vu::Vu& vu = ps2::vu::Unit(1);
                          // Refilled for each run, otherwise results left by the FIFO pass could
                          // satisfy the DMA pass.
                          for (uint32_t q = 0; q < vu.Qwords(); ++q)
                              for (int f = 0; f < 4; ++f) vu.W(q)[f] = kSentinel;
                          Feed(c.stream, way);
                          // VPS back at zero shows that the stream held exactly the data its
                          // UNPACKs asked for. With too little, VIF1 would still be waiting; ER1
                          // must be clear too.
                          EXPECT_EQ(ReadHwReg(VIF1_STAT) & (VIF_STAT_VPS_MASK | VIF_STAT_ER1), 0u);
                          for (const auto& [addr, want] : c.expect) {
                              Quad got;
                              std::memcpy(got.data(), vu.W(addr), 16);
                              EXPECT_EQ(got, want) << "quadword " << addr;
                          }
                          for (uint32_t addr : c.untouched)
                              for (int f = 0; f < 4; ++f)
                                  EXPECT_EQ(vu.W(addr)[f], kSentinel) << "quadword " << addr;
                      }),
                      0);
        }
    }
}

// The registers an UNPACK leaves behind, and a stream that stops inside an
// UNPACK: the VIF reports that it waits for data.
TEST(VifUnpack, RegistersAndUnfinishedData) {
    // Runs both parts on the same VIF state: the second stream starts with the registers the first
    // one left.
    ASSERT_EQ(RunOnEE([] {
                  // Mode 2 adds the vector of ones to the row and stores the sum back, turning 10,
                  // 20, 30, 40 into 11, 21, 31, 41. The UNPACK does not ask for masking, so the
                  // STMASK value is only there to be read back.
                  Feed({Code(kStrow), 10, 20, 30, 40, Code(kStmod, 0, 2), Stcycl(2, 1), Code(kStmask),
                        0x12345678u, Unpack(kV4_32, 1, 0), 1, 1, 1, 1});
                  EXPECT_EQ(ReadHwReg(VIF1_BASE + VIF_R0_OFF), 11u);
                  // The row registers sit 0x10 bytes apart, so 0x30 reaches the fourth, for w: 40
                  // + 1.
                  EXPECT_EQ(ReadHwReg(VIF1_BASE + VIF_R0_OFF + 0x30), 41u);
                  EXPECT_EQ(ReadHwReg(VIF1_BASE + VIF_MODE_OFF), 2u);
                  // CL is in the low byte and WL in the next one, so CL 2, WL 1 reads as 0x0102.
                  EXPECT_EQ(ReadHwReg(VIF1_BASE + VIF_CYCLE_OFF), 0x0102u);
                  EXPECT_EQ(ReadHwReg(VIF1_BASE + VIF_MASK_OFF), 0x12345678u);
                  EXPECT_EQ(ReadHwReg(VIF1_BASE + VIF_NUM_OFF), 0u);
                  // Three vectors announced, one given: VIF1 waits for the rest.
                  const uint32_t q[4] = {Code(kStmod), Unpack(kV4_32, 3, 0x40), 5, 6};
                  // The STMOD at the front turns the addition mode off again, so 5, 6, 7, 8 are
                  // stored as they are. This quadword ends after x and y of the first vector.
                  WriteFifo(1, q);
                  EXPECT_EQ(ReadHwReg(VIF1_STAT) & VIF_STAT_VPS_MASK, 1u);
                  // 7 and 8 complete the first vector. The zeros are not NOPs here: the UNPACK is
                  // still open and takes them as half of the second vector.
                  const uint32_t rest[4] = {7, 8, 0, 0};
                  WriteFifo(1, rest);
                  EXPECT_EQ(ReadHwReg(VIF1_STAT) & VIF_STAT_VPS_MASK, 1u);
                  // NUM counts down per finished vector, so the half-received second one is still
                  // included: 3 - 1 = 2.
                  EXPECT_EQ(ReadHwReg(VIF1_BASE + VIF_NUM_OFF), 2u);
                  EXPECT_EQ(ps2::vu::Unit(1).W(0x40)[3], 8u);
                  // A reset drops the half-done UNPACK.
                  WriteHwReg(VIF1_FBRST, VIF_FBRST_RST);
                  EXPECT_EQ(ReadHwReg(VIF1_STAT), 0u);
              }),
              0);
}

}  // namespace

}  // namespace vif_unpack_test
