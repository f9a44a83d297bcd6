/*
 * Exercises two allocators: a heap laid out inside a buffer the caller supplies, and the engine's
 * resource arena, which pushes out old entries to make room for new ones. The heap tests need no
 * engine; they view a local buffer as the heap and read its totals through statsOf. The Arena
 * tests get a 1200-byte arena from their fixture and record destroy callbacks in one vector shared
 * by the file, so a test that compares the whole list clears it first. The last test runs the
 * engine's start and stop calls itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "plcore/vxengine.h"
#include "plcore/vxresource.h"
#include "testsupport.h"
#include "vxdevice.h"

using namespace vxtest;

namespace resource_test {
namespace {

// The alignment fixes how many bytes go to headers and padding, so the exact totals expected below
// hold wherever the buffer lands on the stack.
struct alignas(32) HeapBuffer {
    VxUInt8 bytes[1024];
};

struct Stats {
    VxUInt32 usedTotal, freeTotal, largestUsed, largestFree, smallestUsed, smallestFree;
};

// The six outputs share one type, so a swapped pair would compile unnoticed: each pair is passed
// used first, then free.
Stats statsOf(VxResHeap *heap)
{
    Stats s;
    _vxResHeapGetStats(heap, &s.usedTotal, &s.freeTotal, &s.largestUsed, &s.largestFree,
                       &s.smallestUsed, &s.smallestFree);
    return s;
}

// The buffer is 32-byte aligned: the first header sits at +32 and the one
// free block has 1024 - 64 = 960 bytes of payload.
TEST(ResourceHeap, InitSplitAndWholeBlocks)
{
    HeapBuffer buffer;
    auto *heap = reinterpret_cast<VxResHeap *>(buffer.bytes);
    ASSERT_TRUE(_vxResHeapInit(buffer.bytes, sizeof(buffer.bytes)));
    EXPECT_EQ(statsOf(heap).freeTotal, 960u);
    // One byte short of the 64 that the front of the buffer takes before any payload.
    EXPECT_FALSE(_vxResHeapInit(buffer.bytes, 63));

    // A wantUsed of 0 marks a request that must fail. Asking for 896 leaves 64 bytes, which is a
    // 32-byte header and only 32 of payload, so the block stays whole; asking for 864 leaves 96,
    // enough for a header and a free block of 64. Adding 31 to 0xFFFFFFF0 wraps and would round to
    // 0, while 0xFFFFFFE0 rounds to itself and is simply too big.
    struct Case {
        const char *name;
        VxUInt32 size;
        VxUInt32 wantUsed, wantFree;
    } cases[] = {
        {"64 bytes smaller takes the whole block", 960 - 64, 960, 0},
        {"96 bytes smaller splits", 960 - 96, 864, 64},
        {"sizes round up to 32", 1, 32, 960 - 32 - 32},
        {"too large", 961, 0, 960},
        {"too large to round up to 32", 0xFFFFFFF0u, 0, 960},
        {"the largest size that rounds", 0xFFFFFFE0u, 0, 960},
    };
    for (const Case &c : cases) {
        // Starting over rewrites the headers, so each case meets a single free block of 960 bytes
        // and nothing has to be freed in between.
        ASSERT_TRUE(_vxResHeapInit(buffer.bytes, sizeof(buffer.bytes)));
        void *p = _vxResHeapAlloc(heap, c.size);
        EXPECT_EQ(p != nullptr, c.wantUsed != 0) << c.name;
        Stats s = statsOf(heap);
        EXPECT_EQ(s.usedTotal, c.wantUsed) << c.name;
        EXPECT_EQ(s.freeTotal, c.wantFree) << c.name;
        if (p != nullptr) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u) << c.name;
        }
    }
}

TEST(ResourceHeap, FreeingAdjacentBlocksInAnyOrderMerges)
{
    // The array starts sorted because next_permutation stops once it wraps back to sorted order;
    // this way all six orders run.
    int order[3] = {0, 1, 2};
    do {
        HeapBuffer buffer;
        auto *heap = reinterpret_cast<VxResHeap *>(buffer.bytes);
        ASSERT_TRUE(_vxResHeapInit(buffer.bytes, sizeof(buffer.bytes)));
        void *blocks[3];
        for (void *&b : blocks) {
            b = _vxResHeapAlloc(heap, 64);
        }
        // Uses up the tail, which would otherwise merge with the third block and spoil the totals.
        // After three blocks of 64 + 32 bytes, 672 remain; the request for 640 leaves 32, too
        // little to split, so the block takes all 672.
        void *rest = _vxResHeapAlloc(heap, 960 - 3 * 96 - 32);
        ASSERT_NE(rest, nullptr);
        EXPECT_EQ(statsOf(heap).freeTotal, 0u);
        for (int i : order) {
            _vxResHeapFree(blocks[i]);
        }
        Stats s = statsOf(heap);
        // The three payloads plus the two 32-byte headers that lay between them: 192 + 64 = 256,
        // exactly what the allocation below asks for.
        EXPECT_EQ(s.freeTotal, 3 * 64u + 64u);
        EXPECT_EQ(s.largestFree, s.smallestFree); // one free block
        // The merged block is found again first.
        EXPECT_EQ(_vxResHeapAlloc(heap, 256), blocks[0]);
    } while (std::next_permutation(order, order + 3));
}

TEST(ResourceHeap, BestFitReallocAndCalloc)
{
    HeapBuffer buffer;
    auto *heap = reinterpret_cast<VxResHeap *>(buffer.bytes);
    ASSERT_TRUE(_vxResHeapInit(buffer.bytes, sizeof(buffer.bytes)));
    // Free holes of 128, 64 and 64 bytes, separated by used blocks.
    void *a = _vxResHeapAlloc(heap, 128);
    // The separators stay allocated so that the holes cannot merge with each other or, thanks to
    // sep3, with the free tail.
    void *sep1 = _vxResHeapAlloc(heap, 32);
    void *b = _vxResHeapAlloc(heap, 64);
    void *sep2 = _vxResHeapAlloc(heap, 32);
    void *c = _vxResHeapAlloc(heap, 64);
    void *sep3 = _vxResHeapAlloc(heap, 32);
    ASSERT_NE(sep3, nullptr);
    _vxResHeapFree(a);
    _vxResHeapFree(b);
    _vxResHeapFree(c);
    EXPECT_EQ(_vxResHeapAlloc(heap, 50), b); // smallest that fits, first of equals
    // Rounds up to 128: the remaining hole of 64 is too small, and the exact fit wins over the
    // larger tail.
    EXPECT_EQ(_vxResHeapAlloc(heap, 100), a);
    EXPECT_EQ(_vxResHeapAlloc(heap, 64), c);

    // Shrinking leaves the tail free; growing takes it back in place.
    std::memset(a, 0x5A, 128);
    void *big = _vxResHeapAlloc(heap, 256);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(_vxResHeapRealloc(big, 64), big);
    EXPECT_EQ(_vxResHeapRealloc(big, 200), big);
    // Growing past a used neighbour moves the data.
    void *moved = _vxResHeapRealloc(a, 160);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    // The last of the old block's 128 bytes, so the whole payload was copied.
    EXPECT_EQ(static_cast<VxUInt8 *>(moved)[127], 0x5A);
    EXPECT_EQ(_vxResHeapRealloc(moved, 4096), nullptr); // nothing fits: kept
    EXPECT_EQ(static_cast<VxUInt8 *>(moved)[0], 0x5A);
    // A size whose rounding would wrap to 0 is refused, not taken as a shrink.
    const VxUInt32 usedBefore = statsOf(heap).usedTotal;
    EXPECT_EQ(_vxResHeapRealloc(moved, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(statsOf(heap).usedTotal, usedBefore);

    // The free room is now the 128 bytes that a left behind, still filled with 0x5A, so zeros here
    // come from the clearing and not from untouched memory.
    void *zeroed = _vxResHeapCalloc(heap, 4, 8);
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 32; i++) {
        EXPECT_EQ(static_cast<VxUInt8 *>(zeroed)[i], 0);
    }
    (void)sep1;
    (void)sep2;
    // Closing succeeds although several blocks are still allocated.
    EXPECT_TRUE(_vxResHeapClose(heap));
}

// Owner names in the order their entries were destroyed. It outlives each test.
std::vector<std::string> destroyed;
// Reads the owner as a C string, so the name must be non-null and outlive the entry. Entries made
// with a null owner pass no callback.
void noteDestroy(VxResEntry *entry)
{
    destroyed.push_back(static_cast<const char *>(entry->owner));
}

// 4 entries of 200 bytes fill an arena of 1200 bytes whatever the buffer's
// alignment.
class Arena : public EngineTest {
protected:
    VxInt32 arenaSize() override { return 1200; }
    // The slot is the owner's own pointer to the entry; it is set on allocation and nulled when
    // the entry goes.
    VxResEntry *alloc(const char *owner, VxResEntry **slot = nullptr)
    {
        return VxResourcesAllocEntry(const_cast<char *>(owner), slot, 200, noteDestroy);
    }
};

TEST_F(Arena, OldestFrameIsEvictedFirst)
{
    destroyed.clear();
    VxResEntry *slotA1 = nullptr;
    ASSERT_NE(alloc("A1", &slotA1), nullptr);
    EXPECT_NE(slotA1, nullptr);
    ASSERT_NE(alloc("A2"), nullptr);
    VxResourcesEndFrame();
    ASSERT_NE(alloc("B1"), nullptr);
    VxResourcesEndFrame();
    ASSERT_NE(alloc("C1"), nullptr);
    EXPECT_TRUE(destroyed.empty());
    // Usage covers the current frame only: C1 counts, while the 600 bytes held from earlier frames
    // do not.
    EXPECT_EQ(VxResourcesGetArenaUsage(), 200);

    // The arena already holds four entries, so each of these pushes out one: C2 removes A1, C3
    // removes A2, C4 removes B1 and C5 removes C1.
    for (const char *owner : {"C2", "C3", "C4", "C5"}) {
        ASSERT_NE(alloc(owner), nullptr) << owner;
    }
    EXPECT_EQ(destroyed, (std::vector<std::string>{"A1", "A2", "B1", "C1"}));
    EXPECT_EQ(slotA1, nullptr);
    // The current frame evicted its own C1: usage counts it on top of the
    // bytes still held.
    EXPECT_EQ(VxResourcesGetArenaUsage(), 1000);
    VxResourcesEndFrame();
    EXPECT_EQ(VxResourcesGetArenaUsage(), 0);
}

TEST_F(Arena, FreeEmptyAndOversizedEntries)
{
    destroyed.clear();
    VxResEntry *slot = nullptr;
    VxResEntry *e = alloc("X", &slot);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(slot, e);
    EXPECT_TRUE(VxResourcesFreeEntry(e));
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"X"}));

    alloc("Y");
    alloc("Z");
    EXPECT_TRUE(VxResourcesEmptyArena());
    EXPECT_EQ(destroyed, (std::vector<std::string>{"X", "Z", "Y"})); // newest first

    // Larger than the arena: everything goes, then the allocation fails.
    alloc("W");
    // Any non-null value will do: the null found afterwards proves that a failed allocation writes
    // the slot.
    slot = reinterpret_cast<VxResEntry *>(&slot);
    EXPECT_EQ(VxResourcesAllocEntry(nullptr, &slot, 5000, nullptr), nullptr);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(destroyed.back(), "W");
    VxError err = takeError();
    EXPECT_EQ(err.sourceId, 1);
    EXPECT_EQ(err.code, VX_ECORE_ARENA);

    // A persistent entry lives outside the arena and goes back to the
    // memory interface.
    auto *persistent = static_cast<VxResEntry *>(_vxMalloc(sizeof(VxResEntry) + 16));
    // Leaves every header field null except the two set next. The free call below also releases
    // the memory, so the test must not.
    std::memset(persistent, 0, sizeof(VxResEntry));
    persistent->owner = const_cast<char *>("P");
    persistent->onDestroy = noteDestroy;
    EXPECT_TRUE(VxResourcesFreeEntry(persistent));
    EXPECT_EQ(destroyed.back(), "P");
}

TEST_F(Arena, ResizeWhileOpen)
{
    EXPECT_EQ(VxResourcesGetArenaSize(), 1200);
    ASSERT_NE(alloc("A"), nullptr);
    EXPECT_TRUE(VxResourcesSetArenaSize(0));
    EXPECT_EQ(alloc("B"), nullptr);
    EXPECT_EQ(takeError().code, VX_ECORE_ARENA);
    EXPECT_TRUE(VxResourcesSetArenaSize(3000));
    EXPECT_EQ(VxResourcesGetArenaSize(), 3000);
    EXPECT_NE(alloc("C"), nullptr);
    // Makes the very next allocation fail; -1 turns failures off again. Afterwards the size reads
    // 0, not the former 3000, so a failed resize leaves no arena.
    MemoryCounter::failAfter = 0;
    EXPECT_FALSE(VxResourcesSetArenaSize(4000));
    MemoryCounter::failAfter = -1;
    EXPECT_EQ(VxResourcesGetArenaSize(), 0);
    EXPECT_EQ(takeError().code, VX_E_NOMEM);
}

TEST(ArenaBare, SizeSetBeforeStartTakesEffectAtStart)
{
    // Zeroes the counts so that the final check sees this test's allocations alone.
    MemoryCounter::reset();
    _vxEngineSetDriver(&testDriver);
    ASSERT_TRUE(VxEngineInit(&countingMemory, 0, 0));
    // The size is set between init and open, before an arena could exist, and must survive until
    // the start.
    EXPECT_TRUE(VxResourcesSetArenaSize(2048));
    VxInt32 parameter = 1;
    ASSERT_TRUE(VxEngineOpen(&parameter));
    ASSERT_TRUE(VxEngineStart());
    EXPECT_EQ(VxResourcesGetArenaSize(), 2048);
    EXPECT_NE(VxResourcesAllocEntry(nullptr, nullptr, 100, nullptr), nullptr);
    ASSERT_TRUE(VxEngineStop());
    ASSERT_TRUE(VxEngineClose());
    ASSERT_TRUE(VxEngineTerm());
    // The entry allocated above is never freed by hand; shutting down has to release it with the
    // arena.
    EXPECT_EQ(MemoryCounter::live(), 0);
}

} // namespace

} // namespace resource_test
