// VU1 command packets, byte for byte: tags, block headers, start codes,
// buffer alternation, primitive batches and the emitters' layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vupacket.h"

namespace vupacket_test {
namespace {

using namespace vuchain;
namespace dma = ps2::dma;

// Copies the float's bytes instead of casting a pointer, so no aliasing rule is broken. 1.0f comes
// back as 0x3F800000.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// The size of each command in quadwords, as the walker below needs it.
uint32_t CommandSize(const Qword* q) {
    // A command's number sits in the low byte of its first word. Some emitters keep a float's
    // upper bits in the same word, so the mask has to come before the comparison.
    switch (q->w[0] & 0xFF) {
    case Vu1CmdLoadMatrices: return 9;
    case Vu1CmdBeginBatch:
    case Vu1CmdVertex:
    case Vu1CmdVertexST:
    case Vu1CmdLitVertex: return 2;
    case Vu1CmdHighlightVertex: return 4;
    case Vu1CmdGifKick:
    // These two carry their own length: one header quadword, then as many more as word 1 says.
    // SetGsRegister's {24, 2, ...} is therefore 3 quadwords.
    case Vu1CmdWrite: return 1 + q->w[1];
    default: return 1;
    }
}

// One load of a VU1 input buffer. In unpack the low 16 bits are the address it goes to and bits 16
// to 23 are the number of quadwords. The cmds pointers lead into the packet's own buffer, so they
// must be used before the packet is reset and refilled.
struct Block {
    uint32_t start, unpack;  // header words 2 and 3
    std::vector<const Qword*> cmds;
};
// One DMA tag of the chain. Only a CNT tag gets blocks, and its start repeats that of its first
// block. word1 is the tag's address word, which the CALL test compares with its target.
struct Tag {
    dma::TagId id;
    uint32_t qwc, start, word1;
    std::vector<Block> blocks;
};

// Walks a packet's chain from its buffer to the END tag, checking that
// each CNT packet's blocks fill exactly its QWC.
std::vector<Tag> Walk(const VuPacket& p) {
    std::vector<Tag> tags;
    const Qword* q = p.Buffer();
    for (;;) {
        Tag t{dma::TagIdOf(q->w[0]), dma::TagQwc(q->w[0]), q->w[2], q->w[1], {}};
        // Rebuilding the word from the id and the count shows that no other bit is set in it.
        EXPECT_EQ(q->w[0], dma::TagHead(t.id, t.qwc)) << "stray bits in a tag";
        if (t.id != dma::kCnt) {
            EXPECT_EQ(t.qwc, 0u);
            tags.push_back(t);
            if (t.id == dma::kEnd) break;
            ++q;
            continue;
        }
        // QWC leaves out the tag itself, hence the 1.
        const Qword* end = q + 1 + t.qwc;
        // The tag's last two words double as the first block's header. Later blocks in the same
        // packet have a header quadword of their own, which QWC does count.
        const Qword* header = q;
        const Qword* at = q + 1;
        for (;;) {
            Block b{header->w[2], header->w[3], {}};
            // For example 0x6C0A0120 gives 0x0A, ten quadwords of commands.
            const uint32_t count = (b.unpack >> 16) & 0xFF;
            const Qword* blockEnd = at + count;
            while (at < blockEnd) {
                b.cmds.push_back(at);
                at += CommandSize(at);
            }
            EXPECT_EQ(at, blockEnd) << "a command runs past its block";
            EXPECT_EQ(b.cmds.back()->w[0], uint32_t(Vu1CmdNextBlock));
            t.blocks.push_back(b);
            if (at >= end) break;
            // Takes the quadword after the finished block as the next header and steps past it to
            // that block's first command.
            header = at++;
            // Words 0 and 1 hold tag data only in the packet's first header; in later ones they
            // must be zero.
            EXPECT_EQ(header->w[0], 0u);
            EXPECT_EQ(header->w[1], 0u);
        }
        EXPECT_EQ(at, end) << "QWC does not match the blocks";
        tags.push_back(t);
        q = end;
        // A chain without an END tag stops here instead of being read past what was written. The
        // check after the loop then fails, since q + 1 is beyond the write pointer.
        if (q >= p.WritePtr()) break;
    }
    EXPECT_EQ(q + 1, p.WritePtr());
    return tags;
}

// Keeps the chain's order, which lets a test pair the i-th begin with the i-th end of a batch.
std::vector<const Qword*> AllCommands(const std::vector<Tag>& tags, uint32_t cmd) {
    std::vector<const Qword*> out;
    for (const Tag& t : tags)
        for (const Block& b : t.blocks)
            for (const Qword* c : b.cmds)
                if ((c->w[0] & 0xFF) == cmd) out.push_back(c);
    return out;
}

class VuPacketTest : public ::testing::Test {
protected:
    // The size is in quadwords, so 4096 of them. The test framework builds a new fixture, and so
    // an empty packet, for each test.
    VuPacket p{0x1000};
    void Triangles(int n) {
        for (int i = 0; i < n; ++i) p.DrawTriangle(0, 1, 2);
    }
};

TEST_F(VuPacketTest, SmallFrameIsOneCntPacketAndEnd) {
    p.LoadMatrix(Matrix::Identity());
    p.End(dma::kEnd, false);
    const Qword* b = p.Buffer();
    // Nine quadwords of LoadMatrices and one of NextBlock make the 10. The tag before them and the
    // END tag after them bring Used() to 12.
    EXPECT_EQ(b[0].w[0], 0x1000000Au);  // CNT, QWC 10
    EXPECT_EQ(b[0].w[1], 0u);
    EXPECT_EQ(b[0].w[2], kVifNop);
    EXPECT_EQ(b[0].w[3], 0x6C0A0120u);
    EXPECT_EQ(b[1].w[0], 0u);  // command 0
    EXPECT_EQ(b[2].w[0], Bits(1.0f));
    EXPECT_EQ(b[10].w[0], 5u);
    // NextBlock names the address of the buffer to use next: this block went to 0x120, so the
    // other one is 0x1A0.
    EXPECT_EQ(b[10].w[1], 0x1A0u);
    EXPECT_EQ(b[10].w[2], 1u);
    EXPECT_EQ(b[11].w[0], 0x70000000u);
    // A start code runs the block loaded before it. The first header has nothing to run and holds
    // a NOP, and the END tag starts the only block.
    EXPECT_EQ(b[11].w[2], kVifMscal0);
    EXPECT_EQ(p.Used(), 12u);
    Walk(p);
}

TEST_F(VuPacketTest, StartCodesAndBufferAlternation) {
    Triangles(250);  // about 265 quadwords: three blocks
    p.End(dma::kEnd, false);
    const auto tags = Walk(p);
    ASSERT_EQ(tags.size(), 2u);
    const auto& blocks = tags[0].blocks;
    ASSERT_GE(blocks.size(), 3u);
    // The first block has no predecessor to start, the second starts the program from its entry,
    // and from the third on the program continues where it stopped.
    const uint32_t expectStart[] = {kVifNop, kVifMscal0, kVifMscnt};
    for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(blocks[i].start, i < 3 ? expectStart[i] : kVifMscnt);
        const uint32_t here = i % 2 ? 0x1A0 : 0x120, next = i % 2 ? 0x120 : 0x1A0;
        EXPECT_EQ(blocks[i].unpack & 0xFFFF, here);
        EXPECT_EQ(blocks[i].cmds.back()->w[1], next);
        // The two buffers lie 0x1A0 - 0x120 = 128 quadwords apart, so a block of at most 127
        // cannot reach into the other one.
        EXPECT_LE((blocks[i].unpack >> 16) & 0xFF, 127u);
    }
    // No header follows the last block, so the END tag has to start it.
    EXPECT_EQ(tags[1].start, kVifMscnt);
}

TEST_F(VuPacketTest, CallTagsAndTheBlockAfterThem) {
    Triangles(150);  // two blocks
    p.Call(0x123450, false);
    Triangles(3);
    p.End(dma::kEnd, false);
    const auto tags = Walk(p);
    ASSERT_EQ(tags.size(), 4u);
    EXPECT_EQ(tags[1].id, dma::kCall);
    EXPECT_EQ(tags[1].word1, 0x123450u);
    // The CALL tag starts the second block, which leaves nothing waiting for the first header
    // after it.
    EXPECT_EQ(tags[1].start, kVifMscnt);
    EXPECT_EQ(tags[2].blocks[0].start, kVifNop);  // first header after a CALL
    EXPECT_EQ(tags[3].start, kVifMscnt);
    // The call ended the open batch: 150 triangles make eight batches of at
    // most twenty, the three after the call a ninth.
    EXPECT_EQ(AllCommands(tags, Vu1CmdBeginBatch).size(), 9u);
    EXPECT_EQ(AllCommands(tags, Vu1CmdEndBatch).size(), 9u);
    // Seven batches of twenty and one of ten, all ended before the CALL tag. The called chain
    // never runs inside an open batch.
    EXPECT_EQ(AllCommands({tags[0]}, Vu1CmdEndBatch).size(), 8u);
}

TEST_F(VuPacketTest, AlignedCallAtBufferOneAddsACommandFivePacket) {
    p.DrawTriangle(0, 1, 2);  // one block: closing it leaves buffer 1 next
    // With true the call must find buffer 0 next. The single block went to buffer 0, so one more
    // block has to use up buffer 1.
    p.Call(0x2000, true);
    p.End(dma::kEnd, false);
    const auto tags = Walk(p);
    ASSERT_EQ(tags.size(), 4u);
    ASSERT_EQ(tags[1].id, dma::kCnt);
    ASSERT_EQ(tags[1].blocks.size(), 1u);
    // The added block is a lone NextBlock: it is loaded at 0x1A0 and names 0x120 as the next
    // buffer.
    EXPECT_EQ(tags[1].qwc, 1u);
    EXPECT_EQ(tags[1].blocks[0].cmds.size(), 1u);
    EXPECT_EQ(tags[1].blocks[0].unpack & 0xFFFF, 0x1A0u);
    EXPECT_EQ(tags[1].blocks[0].cmds[0]->w[1], 0x120u);
    EXPECT_EQ(tags[2].id, dma::kCall);
    EXPECT_EQ(p.BufferIndex(), 0u);
    // Two blocks leave buffer 0 next: nothing is added.
    p.Reset();
    p.DrawTriangle(0, 1, 2);
    p.CloseBlock();
    p.DrawTriangle(0, 1, 2);
    p.Call(0x2000, true);
    p.End(dma::kEnd, false);
    const auto plain = Walk(p);
    ASSERT_EQ(plain.size(), 3u);
    // Closing a block does not end the DMA packet, so both blocks share one CNT tag.
    EXPECT_EQ(plain[0].blocks.size(), 2u);
    EXPECT_EQ(plain[1].id, dma::kCall);
}

TEST_F(VuPacketTest, BatchesSpanMatrixLoadsAndCycleTheRing) {
    p.DrawTriangle(0, 1, 2);
    p.LoadMatrix(Matrix::Identity());
    p.DrawTriangle(0, 1, 2);
    p.LoadMatrix(Matrix::Identity());
    p.DrawTriangle(0, 1, 2);
    p.DrawLine(0, 1);                 // a new type ends the first batch
    p.DrawTexturedTriangle(0, 1, 2);  // third batch
    p.DrawTriangle(0, 1, 2);          // fourth: ring slot 0 again
    p.End(dma::kEnd, false);
    const auto tags = Walk(p);
    const auto begins = AllCommands(tags, Vu1CmdBeginBatch);
    const auto ends = AllCommands(tags, Vu1CmdEndBatch);
    ASSERT_EQ(begins.size(), 4u);
    ASSERT_EQ(ends.size(), 4u);
    // Three output slots 0x80 apart, taken in turn by each new batch.
    const uint32_t ring[] = {0x220, 0x2A0, 0x320, 0x220};
    // The expected GIF tag of each batch, as its low and high 64 bits. The top digit of the first
    // number is the register count and matches the digits of the second: 6 for 0x515151, 9 for
    // 0x512512512.
    const uint64_t templates[][2] = {{0x6025C00000000000ull, 0x515151},
                                     {0x4024C00000000000ull, 0x5151},
                                     {0x902DC00000000000ull, 0x512512512ull},
                                     {0x6025C00000000000ull, 0x515151}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(begins[i]->w[1], ring[i]);
        EXPECT_EQ(ends[i]->w[1], ring[i]);
        const Qword& t = begins[i][1];
        EXPECT_EQ(uint64_t(t.w[1]) << 32 | t.w[0], templates[i][0]);
        EXPECT_EQ(uint64_t(t.w[3]) << 32 | t.w[2], templates[i][1]);
    }
}

// The count starts at 1 and grows by 9 for each textured triangle, so thirteen give 1 + 13 * 9 =
// 118. The full batch stays open until the next primitive arrives, which is why the ring index is
// still 0 at that point.
TEST_F(VuPacketTest, BatchIsClosedAtCount118) {
    for (int i = 0; i < 13; ++i) p.DrawTexturedTriangle(0, 1, 2);
    EXPECT_EQ(p.BatchCount(), 118u);
    EXPECT_EQ(p.RingIndex(), 0u);
    p.DrawTexturedTriangle(0, 1, 2);
    EXPECT_EQ(p.RingIndex(), 1u);
    EXPECT_EQ(p.BatchCount(), 10u);
    // Type 1: twenty triangles reach 121, the 21st opens a new batch.
    p.Reset();
    Triangles(20);
    // Each plain triangle adds 6. After nineteen the count is 115, still below 118, so the
    // twentieth joins the batch and takes it to 121.
    EXPECT_EQ(p.BatchCount(), 121u);
    Triangles(1);
    EXPECT_EQ(p.RingIndex(), 1u);
}

TEST_F(VuPacketTest, EmitterLayouts) {
    const float pos[3] = {1.5f, 2.5f, 3.5f};
    const float st[2] = {0.25f, 0.75f};
    const float rgb[3] = {0.5f, 0.25f, 1.0f};
    const float normal[3] = {0, 0, 1};
    struct Case {
        const char* what;
        uint32_t qwords;
        std::vector<uint32_t> words;  // the expected words, quadword by quadword
    };
    std::vector<Case> cases;
    // Cases must be captured in the order the emitters are called, since the comparison below
    // steps through the buffer once.
    auto capture = [&](const char* what, uint32_t n, std::vector<uint32_t> words) {
        cases.push_back({what, n, std::move(words)});
    };
    // Puts v into the bits of f that m covers, as the packed words do. low(1.5f, 8, 0xFF) is
    // 0x3FC00000 with 8 in its low byte, 0x3FC00008. v must fit in m.
    auto low = [](float f, uint32_t v, uint32_t m) { return (Bits(f) & ~m) | v; };

    // The slot is stored times 8: slot 3 appears as 24 in the low 16 bits of the word that also
    // holds red.
    p.LoadVertex(pos, Vector(0.5f, 0.25f, 1.0f, 1.0f), 3);
    capture("LoadVertex", 2,
            {low(1.5f, 8, 0xFF), low(0.5f, 24, 0xFFFF), Bits(2.5f), Bits(3.5f), Bits(0.5f), Bits(0.25f),
             Bits(1.0f), Bits(1.0f)});
    p.LoadVertexST(pos, rgb, st, 4);
    capture("LoadVertexST", 2,
            {low(1.5f, 10, 0xFF), low(0.5f, 32, 0xFFFF), Bits(2.5f), Bits(3.5f), Bits(0.25f), Bits(0.75f),
             Bits(0.25f), Bits(1.0f)});
    p.LoadLitVertex(pos, normal, st, 5);
    capture("LoadLitVertex", 2,
            {low(1.5f, 0x13, 0xFFFF), low(2.5f, 40, 0xFFFF), Bits(3.5f), Bits(0.25f), 0, 0, Bits(1.0f),
             Bits(0.75f)});
    // Slot 31 becomes 248, the largest multiple of 8 that fits this command's 8-bit field.
    p.SetVertexColor(Vector(0.5f, 0.25f, 1.0f, 1.0f), 31);
    capture("SetVertexColor", 1, {low(0.5f, 7, 0xFF), low(0.25f, 248, 0xFF), Bits(1.0f), Bits(1.0f)});
    p.SetTextColor(Vector(1, 1, 1, 0.5f));
    capture("SetTextColor", 1, {low(1.0f, 22, 0xFF), Bits(1.0f), Bits(1.0f), Bits(0.5f)});
    p.LoadTextVertex(100.0f, 200.0f, st, 2);
    capture("LoadTextVertex", 1, {low(100.0f, 23, 0xFF), low(200.0f, 16, 0xFF), Bits(0.25f), Bits(0.75f)});
    p.LoadHighlightVertex(Vector(1, 2, 3, 1), Vector(0, 1, 0, 0), Vector(0.25f, 0.75f, 0, 0), 6, 2.0f);
    capture("LoadHighlightVertex", 4,
            {12, 48, Bits(2.0f), 0, Bits(1.0f), Bits(2.0f), Bits(3.0f), Bits(1.0f), 0, Bits(1.0f), 0, 0,
             Bits(0.25f), Bits(0.75f), 0, 0});
    // Two quadwords follow the command: a GIF tag for one register write with its end-of-packet
    // bit set (0x8001), then the value 0x44 and the register number 0x42.
    p.SetGsRegister(0x42, 0x44);
    capture("SetGsRegister", 3, {24, 2, 0, 0, 0x8001, 0x10000000, 0xE, 0, 0x44, 0, 0x42, 0});
    p.EndGifPacket();
    capture("EndGifPacket", 2, {24, 1, 0, 0, 0x8000, 0, 0, 0});
    p.WriteVu1Vector(960, 1, 2, 3, 4);
    capture("WriteVu1Vector", 2, {25, 1, 960, 0, Bits(1.0f), Bits(2.0f), Bits(3.0f), Bits(4.0f)});
    p.DrawLine(1, 2);
    capture("DrawLine", 1, {26, 8, 16, 0});

    // Walk the block's commands in order and compare.
    const Qword* q = p.Buffer() + 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // DrawLine opens a batch by itself, which puts a two-quadword BeginBatch before the
        // command to compare.
        if ((q->w[0] & 0xFF) == Vu1CmdBeginBatch) q += 2;
        // A wrong size would shift every later comparison, so the test stops here.
        ASSERT_EQ(CommandSize(q), c.qwords);
        for (uint32_t i = 0; i < c.qwords * 4; ++i) EXPECT_EQ(q[i / 4].w[i % 4], c.words[i]) << "word " << i;
        q += c.qwords;
    }
    p.End(dma::kEnd, false);
    Walk(p);
}

TEST_F(VuPacketTest, UnknownBatchTypeIsRefused) {
    testing::internal::CaptureStdout();
    p.BeginBatch(7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "unknow prim type\n");
    // A refused type opens no batch and writes no quadword.
    EXPECT_EQ(p.BatchType(), 0u);
    EXPECT_EQ(p.Used(), 0u);
}

TEST(VuPacketDeathTest, FrameLargerThanItsBufferStops) {
    // The write pointer is checked against the capacity: a frame that
    // outgrows its buffer stops with a message instead of running past it.
    EXPECT_DEATH(
        {
            VuPacket small(64);
            for (int i = 0; i < 100; ++i) small.DrawTriangle(0, 1, 2);
        },
        "larger than its 64-quadword buffer");
    // The same capacity with fewer triangles, two full batches, shows that the check does not stop
    // a frame that fits.
    VuPacket fits(64);
    for (int i = 0; i < 40; ++i) fits.DrawTriangle(0, 1, 2);
    fits.End(dma::kEnd, false);
    EXPECT_LE(fits.Used(), 64u);
}

}  // namespace

}  // namespace vupacket_test
