// SPU2 memory: the bitmap block allocator and the SPU2's instance with its
// reserved start and reverb areas.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "ps2/testing.h"
#include "vxa_memory.h"
#include "vxa_spu2mem_ee.h"

namespace vxa_spu2mem_ee_test {
namespace {

using namespace ee;

// A handle holds the first block in its low 15 bits and the number of blocks above them. One block
// at 168 is 168 | 1 << 15, and its address is 168 x 128 = 0x5400. Shifts bind tighter than the
// bitwise or, so the expressions below need no parentheses.
constexpr uint32_t kShift = 15;

// SPU2 memory runs with interrupts off, so on the EE: opened fresh for
// each body and closed after it.
void OnEE(const std::function<void()>& body) {
    ASSERT_EQ(ps2::testing::RunOnEE([&] {
                  ASSERT_EQ(VxaSPU2MemOpen(), 1);
                  body();
                  // An ASSERT that fails in the body returns from the body alone, so this still
                  // runs and no override is left for the next test.
                  VxaSPU2MemSetOverride(nullptr);
                  VxaSPU2MemClose();
              }),
              0);
}

TEST(VxaSPU2Mem, FirstRequestsFollowTheReservedStart) {
    OnEE([] {
        const uint32_t totalFree = VxaSPU2MemGetFree();
        // The SPU2's 2 MB are 16,384 blocks of 128 bytes. The reserved start takes the first 168,
        // which leaves 16,216 to hand out.
        EXPECT_EQ(totalFree, kVxaSPU2MemSize - kVxaSPU2MemReserved);
        struct Case {
            uint32_t bytes;
            uint32_t blocks;
        };
        // Requests are rounded up to whole blocks: 128 bytes fit in one, 129 need two, and 4,096
        // need exactly 32.
        for (const Case c : {Case{1, 1}, Case{128, 1}, Case{129, 2}, Case{4096, 32}}) {
            SCOPED_TRACE(c.bytes);
            const uint32_t handle = VxaSPU2MemAlloc(c.bytes);
            EXPECT_EQ(handle, 168u | c.blocks << kShift);
            EXPECT_EQ(VxaSPU2MemGetAddress(handle), 0x5400u);
            EXPECT_EQ(VxaSPU2MemGetFree(), totalFree - c.blocks * 128);
            VxaSPU2MemFree(handle);
            // The same request again gets the same handle.
            EXPECT_EQ(VxaSPU2MemAlloc(c.bytes), handle);
            VxaSPU2MemFree(handle);
            EXPECT_EQ(VxaSPU2MemGetFree(), totalFree);
        }
        // 0 means no memory. It cannot be mistaken for a handle, since a handle has a block count
        // of at least one in its upper bits.
        EXPECT_EQ(VxaSPU2MemAlloc(0), 0u);
    });
}

TEST(VxaSPU2Mem, FirstFitSkipsRunsTooShort) {
    OnEE([] {
        const uint32_t eight = VxaSPU2MemAlloc(8 * 128);  // blocks 168-175
        ASSERT_EQ(eight, 168u | 8u << kShift);
        const uint32_t one = VxaSPU2MemAlloc(1);  // 176
        ASSERT_EQ(one, 176u | 1u << kShift);
        const uint32_t two = VxaSPU2MemAlloc(2 * 128);  // 177-178
        ASSERT_EQ(two, 177u | 2u << kShift);
        // Two neighbours are freed separately. The search sees one run of nine free blocks, 168 to
        // 176, with no step needed to join them.
        VxaSPU2MemFree(eight);
        VxaSPU2MemFree(one);
        // 168-176 free again: nine blocks fit exactly, ten go past 178.
        EXPECT_EQ(VxaSPU2MemAlloc(9 * 128), 168u | 9u << kShift);
        EXPECT_EQ(VxaSPU2MemAlloc(10 * 128), 179u | 10u << kShift);
        EXPECT_EQ(VxaSPU2MemGetAddress(179u | 10u << kShift), 179u * 128);
    });
}

TEST(VxaSPU2Mem, WithBlocks168To175UsedNineStartAt176) {
    OnEE([] {
        // Reserve takes a byte address and a byte size, not blocks, and returns no handle. Blocks
        // 168 to 175 fill one whole byte of the bitmap, so the search has to go on in the next
        // byte.
        VxaSPU2MemReserve(168 * 128, 8 * 128);
        EXPECT_EQ(VxaSPU2MemAlloc(9 * 128), 176u | 9u << kShift);
    });
}

TEST(VxaSPU2Mem, ReverbAreasAreNeverHandedOut) {
    OnEE([] {
        // The two areas are 128 KB each and leave a free gap of the same size between them, from
        // 0x1c0000 to 0x1e0000. A run must not reach into an area from either side.
        VxaSPU2MemReserve(0x1a0000, 0x20000);
        VxaSPU2MemReserve(0x1e0000, 0x20000);
        std::vector<uint32_t> handles;
        auto take = [&](uint32_t bytes) {
            const uint32_t h = VxaSPU2MemAlloc(bytes);
            if (!h) return false;
            const uint32_t at = VxaSPU2MemGetAddress(h);
            const uint32_t end = at + (h >> kShift) * 128;
            EXPECT_GE(at, kVxaSPU2MemReserved);
            EXPECT_LE(end, kVxaSPU2MemSize);
            // A block range is right if it lies wholly below the first area or wholly inside the
            // gap. A start in one and an end in the other would fail.
            EXPECT_TRUE(end <= 0x1a0000 || (at >= 0x1c0000 && end <= 0x1e0000)) << std::hex << at;
            handles.push_back(h);
            return true;
        };
        // Odd sizes so that runs end inside bytes as well as on them, then the
        // single blocks that are left.
        for (bool big = true; take(big ? 0x3000 : 0x1f80); big = !big) {}
        // The larger requests alternate between 96 blocks, twelve whole bitmap bytes, and 63
        // blocks, and end at the first that fails. Single blocks then fill what remains, so the
        // zero below shows that no free block was passed over.
        while (take(1)) {}
        EXPECT_EQ(VxaSPU2MemGetFree(), 0u);
        for (uint32_t h : handles) VxaSPU2MemFree(h);
        EXPECT_EQ(VxaSPU2MemGetFree(), kVxaSPU2MemSize - kVxaSPU2MemReserved - 0x40000);
        // Release undoes Reserve and takes the same address and size.
        VxaSPU2MemRelease(0x1a0000, 0x20000);
        VxaSPU2MemRelease(0x1e0000, 0x20000);
        EXPECT_EQ(VxaSPU2MemGetFree(), kVxaSPU2MemSize - kVxaSPU2MemReserved);
        // All of it at once, then nothing more.
        const uint32_t all = VxaSPU2MemAlloc(kVxaSPU2MemSize - kVxaSPU2MemReserved);
        // One request for all 16,216 blocks succeeds only if the earlier frees and releases left
        // no block marked.
        EXPECT_EQ(all, 168u | (16384u - 168u) << kShift);
        EXPECT_EQ(VxaSPU2MemAlloc(1), 0u);
        EXPECT_EQ(VxaSPU2MemGetFree(), 0u);
    });
}

// Its results are easy to tell from the real allocator's: an address made from the request's size,
// a fixed free count, and the last handle freed, kept for the test to read.
struct Fake {
    static uint32_t Alloc(uint32_t bytes) { return 0x10000 + bytes; }
    static void Free(uint32_t handle) { freed = handle; }
    static uint32_t GetFree() { return 77; }
    static inline uint32_t freed = 0;
};

TEST(VxaSPU2Mem, AnOverrideHandsOutAddresses) {
    OnEE([] {
        const VxaSPU2MemOverride table{&Fake::Alloc, &Fake::Free, &Fake::GetFree};
        VxaSPU2MemSetOverride(&table);
        const uint32_t h = VxaSPU2MemAlloc(0x40);
        EXPECT_EQ(h, 0x10040u);
        // Under an override the handle is the address itself. Read as a normal handle, 0x10040
        // would be two blocks at block 64, address 0x2000.
        EXPECT_EQ(VxaSPU2MemGetAddress(h), 0x10040u);
        EXPECT_EQ(VxaSPU2MemGetFree(), 77u);
        VxaSPU2MemFree(h);
        EXPECT_EQ(Fake::freed, 0x10040u);
        VxaSPU2MemSetOverride(nullptr);
        // The real allocator hands out its first block, so the requests served by the override
        // left no marks in it.
        EXPECT_EQ(VxaSPU2MemAlloc(1), 168u | 1u << kShift);
    });
}

// An allocator of its own: marks across partial and whole bytes, the pool
// record and heap bitmap, and a size that is not a whole byte of blocks.
class VxaBlockAlloc : public ::testing::Test {
protected:
    // The block allocator's module is opened after the free list's and closed before it in
    // TearDown.
    void SetUp() override {
        _vxaMemoryReset();
        ASSERT_EQ(_vxaFreeListModuleOpen(), 1);
        ASSERT_EQ(_vxaBlockAllocatorModuleOpen(), 1);
    }
    void TearDown() override {
        _vxaBlockAllocatorModuleClose();
        _vxaFreeListModuleClose();
    }
};

TEST_F(VxaBlockAlloc, MarkingSpansPartialAndWholeBytes) {
    uint8_t bits[8];
    VxaBlockAllocator record;
    // Record and bitmap are both the caller's here, which lets the test look at the bits directly.
    ASSERT_EQ(VxaBlockAllocatorCreate(0x1000, 64 * 16, 16, &record, bits), &record);
    EXPECT_EQ(record.bitmap.length, 8u);
    // 64 blocks give a shift of 7, as the 16,384 of the SPU2 give 15: one bit more than the
    // highest block index needs.
    EXPECT_EQ(record.bitmap.shift, 7);
    struct Case {
        uint32_t first, count;
        std::vector<uint8_t> bytes;
    };
    // Block 0 is the lowest bit of the first byte. Twenty blocks from 6 take the top two bits of
    // byte 0, bytes 1 and 2 whole, and two bits of byte 3. Ten blocks from 60 would run to 69, but
    // the bitmap ends at 63, so four bits are set.
    const Case cases[] = {
        {0, 1, {0x01, 0, 0, 0, 0, 0, 0, 0}},           {3, 2, {0x18, 0, 0, 0, 0, 0, 0, 0}},
        {6, 20, {0xc0, 0xff, 0xff, 0x03, 0, 0, 0, 0}}, {8, 16, {0, 0xff, 0xff, 0, 0, 0, 0, 0}},
        {60, 10, {0, 0, 0, 0, 0, 0, 0, 0xf0}},  // cut at the end of the bitmap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        VxaBlockAllocatorMark(&record, c.first, c.count, 1);
        EXPECT_EQ(std::vector<uint8_t>(bits, bits + 8), c.bytes);
        // Clearing uses the same first block and count, including the one that runs past the end,
        // and must bring all 64 blocks back.
        VxaBlockAllocatorMark(&record, c.first, c.count, 0);
        EXPECT_EQ(VxaBlockAllocatorCountFree(&record), 64u);
    }
    VxaBlockAllocatorDestroy(&record);
}

TEST_F(VxaBlockAlloc, RoundingBlocksPastTheEndAreNeverFree) {
    // Ten blocks need two bitmap bytes, which describe 16. The six extra ones stand for no memory
    // and must count as used. Passing null for record and bitmap makes the allocator get its own,
    // as the flags show.
    VxaBlockAllocator* a = VxaBlockAllocatorCreate(0, 10 * 128, 128, nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->bitmap.flags, kVxaBlockBitmapFromPool | kVxaBlockBitmapAllocated);
    EXPECT_EQ(VxaBlockAllocatorBlockCount(a), 16u);
    EXPECT_EQ(VxaBlockAllocatorCountFree(a), 10u);
    EXPECT_EQ(VxaBlockAllocatorAllocBlocks(a, 11), 0u);
    const uint32_t all = VxaBlockAllocatorAlloc(a, 10 * 128);
    // The run starts at block 0, yet the handle is not 0, because the block count sits above the
    // shift.
    EXPECT_EQ(all, 0u | 10u << a->bitmap.shift);
    EXPECT_EQ(VxaBlockAllocatorAlloc(a, 1), 0u);
    VxaBlockAllocatorFree(a, all);
    EXPECT_EQ(VxaBlockAllocatorCountFree(a), 10u);
    VxaBlockAllocatorDestroy(a);
    EXPECT_EQ(VxaBlockBitmapCalcSize(4), 1u + sizeof(VxaBlockBitmap));
    // 0x200000 / 128 is 16,384 blocks, at one bit each 2,048 bytes.
    EXPECT_EQ(VxaBlockAllocatorCalcSize(0x200000, 128), 2048u + sizeof(VxaBlockAllocator));
}

}  // namespace

}  // namespace vxa_spu2mem_ee_test
