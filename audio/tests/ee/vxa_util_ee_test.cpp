// The EE library's utility routines: list positions, free-list purge, heap
// report, byte order, millibels, approximate length and stream chunks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "plcore/vxstream.h"
#include "vxa_ee_fixture.h"
#include "vxa_util_ee.h"
#include "vxa_wave_format.h"

namespace vxa_util_ee_test {
namespace {

using namespace ee;
using vxa_ee_test::ReadStream;
using vxa_ee_test::Written;

// Gives each test a reset memory state with the free-list, heap and list modules open, and closes
// them in the reverse order afterwards. The VxaNumbers and VxaChunks tests below run without it.
class VxaUtil : public ::testing::Test {
protected:
    void SetUp() override {
        _vxaMemoryReset();
        ASSERT_EQ(_vxaFreeListModuleOpen(), 1);
        ASSERT_EQ(_vxaHeapModuleOpen(), 1);
        ASSERT_EQ(_vxaLListModuleOpen(), 1);
    }
    void TearDown() override {
        _vxaLListModuleClose();
        _vxaHeapModuleClose();
        _vxaFreeListModuleClose();
    }
};

TEST_F(VxaUtil, ListPositionsCountFromTheFirstAdded) {
    VxaLList list;
    VxaLListInit(&list);
    // On an empty list position 0 yields null and removing there does nothing. VxaLListGetNewest
    // returns the list itself, not null, so a caller has to compare with the list to find it
    // empty.
    EXPECT_EQ(VxaLListGetData(&list, 0), nullptr);
    VxaLListRemoveAt(&list, 0);
    EXPECT_EQ(VxaLListGetCount(&list), 0);
    EXPECT_EQ(VxaLListGetNewest(&list), &list);

    int a, b, c;
    VxaLListAddData(&list, &a);
    VxaLListAddData(&list, &b);
    VxaLListNode* third = VxaLListAddData(&list, &c);
    EXPECT_EQ(VxaLListGetNewest(&list), third);
    EXPECT_EQ(VxaLListGetData(&list, 0), &a);
    EXPECT_EQ(VxaLListGetData(&list, 2), &c);
    EXPECT_EQ(VxaLListGetData(&list, 3), nullptr);
    EXPECT_EQ(VxaLListFindData(&list, &b), 1);
    EXPECT_EQ(VxaLListGetCount(&list), 3);
    EXPECT_EQ(VxaListCountMatching(
                  &list, [](VxaLListNode* n, void* d) { return n->data != d ? 1 : 0; }, &b),
              2);

    EXPECT_EQ(VxaLListRemoveData(&list, &b), &list);
    // b is gone after the first call, so the second finds nothing and returns null. c has moved
    // down from position 2 to 1.
    EXPECT_EQ(VxaLListRemoveData(&list, &b), nullptr);
    EXPECT_EQ(VxaLListFindData(&list, &c), 1);
    VxaLListRemoveAt(&list, 5);
    VxaLListRemoveAt(&list, 0);
    EXPECT_EQ(VxaLListGetData(&list, 0), &c);
    EXPECT_EQ(VxaLListGetCount(&list), 1);
    VxaLListEmpty(&list);
}

TEST_F(VxaUtil, PurgeFreesEmptyBlocksButKeepsOne) {
    struct Case {
        uint32_t blocks, inUse;  // entries kept in the first blocks
        uint32_t freedBytes, left;
    };
    // With three blocks and one in use, two empty blocks go for 2 * 24 = 48 bytes and one is left.
    // With none in use one block still stays: {2, 0} frees 24 and {1, 0} frees nothing.
    for (Case c : {Case{1, 0, 0, 1}, Case{2, 0, 24, 1}, Case{3, 1, 48, 1}, Case{3, 2, 24, 2}}) {
        VxaFreeList* l = VxaFreeListCreate(24, 4, 8, c.blocks, nullptr);
        ASSERT_NE(l, nullptr);
        std::vector<void*> kept;
        // Four entries fill a block, so c.inUse * 4 allocations fill that many blocks. The block
        // count checked next shows that they fitted in the blocks made at creation.
        for (uint32_t i = 0; i < c.inUse * 4; ++i) kept.push_back(VxaFreeListAlloc(l));
        ASSERT_EQ(VxaFreeListBlockCount(l), c.blocks);
        EXPECT_EQ(VxaFreeListPurge(l), c.freedBytes) << c.blocks << " blocks, " << c.inUse << " in use";
        EXPECT_EQ(VxaFreeListBlockCount(l), c.left);
        for (void* p : kept) VxaFreeListFree(l, p);
        VxaFreeListDestroy(l);
    }
}

TEST_F(VxaUtil, HeapReportAddsUpTheBlocks) {
    VxaHeap* h = VxaHeapCreate(32, 4, 16, 1, nullptr);
    ASSERT_NE(h, nullptr);
    void* a = VxaHeapAlloc(h, 20);
    void* b = VxaHeapAlloc(h, 32);
    ASSERT_TRUE(a && b);
    VxaHeapInfo info{};
    const uint32_t total = VxaHeapGetInfo(h, &info);
    EXPECT_EQ(total, info.total);
    EXPECT_EQ(info.total, h->blockSize + 28);
    // used adds the sizes asked for, 20 + 32. With an overhead of 28 + 16 + 36 = 80, that leaves
    // blockSize + 28 - 132 = blockSize - 104 bytes free.
    EXPECT_EQ(info.used, 52u);
    EXPECT_EQ(info.overhead, 28u + 16 + 3 * 12);
    EXPECT_EQ(info.overhead + info.used + info.free, info.total) << "the block is fully accounted for";
    VxaHeapFree(h, a);
    VxaHeapFree(h, b);
    VxaHeapDestroy(h);
}

TEST(VxaNumbers, ByteOrderMillibelsAndLength) {
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    VxaReverseBytes(bytes, 3);
    EXPECT_EQ(memcmp(bytes, "\3\2\1\4\5\6\7\10", 8), 0);
    // The swap reverses each whole element: 3 2 1 4 becomes 4 1 2 3. With 7 bytes of width 2 three
    // pairs are swapped and the last two bytes stay, since the seventh has no partner in range. A
    // width of 3 changes nothing. The expected strings use octal escapes, so \10 is the byte 8.
    VxaEndianSwap(bytes, 8, 4);
    EXPECT_EQ(memcmp(bytes, "\4\1\2\3\10\7\6\5", 8), 0);
    VxaEndianSwap(bytes, 7, 2);
    EXPECT_EQ(memcmp(bytes, "\1\4\3\2\7\10\6\5", 8), 0);
    VxaEndianSwap(bytes, 8, 3);
    EXPECT_EQ(memcmp(bytes, "\1\4\3\2\7\10\6\5", 8), 0);

    struct Gain {
        float gain;
        int mb;
    };
    // The values follow 2000 * log10(gain), held between -10000 and 0: 0.5 gives -602, 0.000001
    // would give -12000 and stops at -10000, and 2.0 would give +602 and stops at 0.
    for (Gain g :
         {Gain{1.0f, 0}, Gain{0.5f, -602}, Gain{0.000001f, -10000}, Gain{2.0f, 0}, Gain{0.1f, -2000}})
        EXPECT_EQ(VxaGainToMillibels(g.gain), g.mb) << g.gain;

    struct Length {
        float v[3];
        float want;
    };
    for (Length l : {Length{{3, 4, 0}, 5.0f}, Length{{0, 0, 0}, 0.0f}, Length{{1, 1, 0}, 1.4140625f},
                     Length{{0.3f, 0, 0.4f}, 0.5f}}) {
        // r starts at -1 so that the zero vector passes only if 0 is really written. {1, 1, 0}
        // gives 1.4140625 where the root of 2 is about 1.41421, which shows the approximation.
        float r = -1;
        VxaApproxLength(&r, l.v);
        EXPECT_EQ(r, l.want) << l.v[0] << ' ' << l.v[1] << ' ' << l.v[2];
    }
    float r;
    const float big[3] = {1000, -2000, 1234.5f};
    VxaApproxLength(&r, big);
    EXPECT_NEAR(r, std::sqrt(1000.0f * 1000 + 2000.0f * 2000 + 1234.5f * 1234.5f), r / 64);
}

void Put32(std::vector<uint8_t>& v, uint32_t w) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(w >> (8 * i)));
}

TEST(VxaChunks, StampsHeadersAndSearch) {
    struct Stamp {
        uint32_t stamp, version, build;
    };
    // The full stamp carries the build in its low 16 bits. The short one, 0x310, is the version
    // shifted right by 8 bits, with build 0.
    for (Stamp s : {Stamp{0x1400FFFF, 0x35000, 0xFFFF}, Stamp{0x310, 0x31000, 0}}) {
        uint32_t v, b;
        VxaChunkStampDecode(s.stamp, &v, &b);
        EXPECT_EQ(v, s.version);
        EXPECT_EQ(b, s.build);
    }
    Written w;
    ASSERT_EQ(VxaChunkHeaderWrite(&w.stream, 0x801, 7), &w.stream);
    std::vector<uint8_t> want;
    for (uint32_t x : {0x801u, 7u, 0x1400FFFFu}) Put32(want, x);
    EXPECT_EQ(w.bytes, want);

    // Two chunks of other types, then the one sought, then one too new.
    std::vector<uint8_t> data;
    for (uint32_t type : {1u, 2u}) {
        Put32(data, type);
        Put32(data, 3);
        Put32(data, 0x310);
        // Three payload bytes, so that the search has to skip by the exact declared length, with
        // no rounding to words. Each of these chunks takes 15 bytes, and the one sought starts at
        // 30.
        data.insert(data.end(), {9, 9, 9});
    }
    Put32(data, 0x809);
    Put32(data, 2);
    Put32(data, 0x1400FFFF);
    data.insert(data.end(), {0xAB, 0xCD});
    Put32(data, 0x80A);
    Put32(data, 0);
    Put32(data, 0x360);
    VxStream s = ReadStream(data);
    uint32_t length = 0, version = 0;
    ASSERT_EQ(VxaChunkFind(&s, 0x809, &length, &version), 1);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(version, 0x35000u);
    uint8_t payload[2];
    EXPECT_EQ(VxStreamRead(&s, payload, 2), 2u);
    EXPECT_EQ(payload[0], 0xAB);
    VxStream again = s;
    EXPECT_EQ(VxaChunkFind(&again, 0x80A, nullptr, nullptr), 0) << "version 0x36000 is too new";
    EXPECT_EQ(VxaChunkFind(&s, 0x999, nullptr, nullptr), 0) << "the end of the data";
    VxaChunkHeader h;
    VxStream empty = ReadStream(data);
    empty.memory.memorySize = 11;
    EXPECT_EQ(VxaChunkHeaderRead(&empty, &h), nullptr);
}

TEST(VxaChunks, ListsNestWithinTheirHeaders) {
    // An outer chunk holding an inner one with 4 bytes, then a count the
    // callback writes, then a second top-level chunk.
    const uint8_t four[4] = {1, 2, 3, 4};
    // A length covers the data below it and the headers nested in it: the outer 20 is the inner
    // header's 12, the 4 data bytes and the 4 the callback adds.
    const VxaChunkEntry entries[] = {
        {kVxaChunkEntryHeader, 12 + 4 + 4, 0x809, nullptr},
        {kVxaChunkEntryHeader, 4, 0x80A, nullptr},
        {kVxaChunkEntryData, 4, 0, four},
        {kVxaChunkEntryHeader, 0, 0x80C, nullptr},
    };
    static std::vector<uint32_t> seen;
    seen.clear();
    // The return value is the number of bytes the callback wrote, which counts towards the total,
    // and -1 is failure. Index 1 comes up only in the nested run, since the outer run goes from 0
    // to 3.
    auto callback = [](VxStream* s, const VxaChunkEntry*, uint32_t index, void*) -> int32_t {
        seen.push_back(index);
        if (index != 1) return 0;  // the data entry of the nested run
        const uint8_t count[4] = {7, 0, 0, 0};
        return VxStreamWrite(s, count, 4) ? 4 : -1;
    };
    Written w;
    uint32_t written = 0, consumed = 0;
    ASSERT_EQ(VxaChunkListWrite(&w.stream, entries, 4, 0, &written, &consumed, callback, nullptr), &w.stream);
    EXPECT_EQ(written, 12u + 12 + 4 + 4 + 12);
    EXPECT_EQ(consumed, 4u);
    EXPECT_EQ(w.bytes.size(), written);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 0, 1, 3})) << "the nested run numbers its own entries";

    std::vector<uint8_t> back = w.bytes;
    VxStream r = ReadStream(back);
    uint32_t length;
    ASSERT_EQ(VxaChunkFind(&r, 0x809, &length, nullptr), 1);
    EXPECT_EQ(length, 20u);
    // VxaChunkFind stops at the start of a chunk's payload, so the next search looks inside the
    // outer chunk and finds the inner one. Skipping the 4 data bytes and the callback's 4 then
    // leads to the last header.
    ASSERT_EQ(VxaChunkFind(&r, 0x80A, &length, nullptr), 1);
    EXPECT_EQ(length, 4u);
    ASSERT_TRUE(VxStreamSkip(&r, 8));
    ASSERT_EQ(VxaChunkFind(&r, 0x80C, &length, nullptr), 1);

    // A callback's -1 fails the whole write.
    Written fails;
    EXPECT_EQ(VxaChunkListWrite(
                  &fails.stream, entries, 4, 0, &written, &consumed,
                  [](VxStream*, const VxaChunkEntry*, uint32_t, void*) -> int32_t { return -1; }, nullptr),
              nullptr);
}

// The EE's copy of the shared half carries the wave formats too.
TEST(VxaWaveFormatsOnTheEe, FrameSizesAndKnownEncodings) {
    VxaWaveFormat vag{};
    vag.encoding = ToAddr(&vxaWAVEFORMAT_VAG);
    vag.channels = 1;
    EXPECT_EQ(VxaWaveFormatGetFrameSize(&vag), 16u);
    EXPECT_EQ(VxaWaveFormatGetSamplesPerAudioFrame(&vag), 28u);
    const VxaUUID* known = _vxaWaveFormatFindUUID(&vxaWAVEFORMAT_PCM);
    ASSERT_NE(known, nullptr);
    EXPECT_EQ(VxaUUIDCompare(known, &vxaWAVEFORMAT_PCM), 0);
}

}  // namespace

}  // namespace vxa_util_ee_test
