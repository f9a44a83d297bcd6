/*
 * Tests the pipeline heap by looking straight at its chunks, block headers and free table as well
 * as at the pointers it returns. A chunk is a run of blocks between two 32-byte sentinels, and a
 * free block and its table entry refer to each other; freeSizes and checkChain verify these two
 * structures after the operations under test. The expected sizes all come from rounding payloads
 * up to 32 bytes and adding a 32-byte header per block. Tests start from one fresh 4096-byte heap,
 * and those with several cases reset it in between.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "pipe/p2/vxpipeheap.h"
#include "testsupport.h"

using namespace vxtest;

namespace pipeheap_test {
namespace {

// The 32-byte header lies directly before the payload. The argument must be a pointer the heap
// returned, since any other address would be read as a header that is not there.
VxPipelineHeapBlock *headerOf(void *payload)
{
    return reinterpret_cast<VxPipelineHeapBlock *>(static_cast<VxUInt8 *>(payload) - 32);
}

// Returns the sizes in table order, which some expectations rely on. On the way it checks that the
// block points back to its entry and that both record the same size.
std::vector<VxUInt32> freeSizes(const VxPipelineHeap *heap)
{
    std::vector<VxUInt32> sizes;
    for (VxUInt32 i = 0; i < heap->freeCount; i++) {
        sizes.push_back(heap->freeTable[i].size);
        EXPECT_EQ(heap->freeTable[i].block->freeEntry, &heap->freeTable[i]);
        EXPECT_EQ(heap->freeTable[i].block->size, heap->freeTable[i].size);
    }
    return sizes;
}

// Walks every chunk from its start sentinel and checks the links.
void checkChain(const VxPipelineHeap *heap)
{
    for (const VxPipelineHeapChunk *c = heap->chunks; c != nullptr; c = c->next) {
        auto *start = reinterpret_cast<VxPipelineHeapBlock *>(c->dataStart);
        auto *end = reinterpret_cast<VxPipelineHeapBlock *>(c->dataStart + c->dataSize - 32);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(c->dataStart) % 128, 0u);
        // Starts at 32 for the start sentinel, and the final check adds 32 for the end sentinel. A
        // fresh chunk gives 32 + (32 + 4000) + 32 = 4096, so a gap or an overlap shows up as a
        // wrong sum.
        VxUInt32 covered = 32;
        for (VxPipelineHeapBlock *b = start->upper; b != end; b = b->upper) {
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->upper->lower, b);
            EXPECT_EQ(reinterpret_cast<VxUInt8 *>(b->upper),
                      reinterpret_cast<VxUInt8 *>(b) + 32 + b->size);
            covered += 32 + b->size;
        }
        EXPECT_EQ(covered + 32, c->dataSize);
    }
}

// The heap is created after the base fixture is up and destroyed before the base is torn down, so
// it lives entirely within the engine's lifetime.
class PipeHeapTest : public EngineTest {
protected:
    VxPipelineHeap *heap = nullptr;
    void SetUp() override
    {
        EngineTest::SetUp();
        heap = _vxPipelineHeapCreate(4096);
        ASSERT_NE(heap, nullptr);
    }
    void TearDown() override
    {
        _vxPipelineHeapDestroy(heap);
        EngineTest::TearDown();
    }
};

TEST_F(PipeHeapTest, CreateGivesOneChunkOf4000FreeBytes)
{
    EXPECT_EQ(heap->chunkSize, 4096u);
    EXPECT_EQ(heap->chunks->next, nullptr);
    // Two sentinels and one block header take 3 * 32 = 96 of the 4096 bytes.
    EXPECT_EQ(freeSizes(heap), (std::vector<VxUInt32>{4000}));
    EXPECT_EQ(heap->dirty, 0u);
    checkChain(heap);

    VxPipelineHeap *small = _vxPipelineHeapCreate(100);
    ASSERT_NE(small, nullptr);
    // A request of 100 is raised to 1024. The next one is rounded up to a multiple of 32: 2000
    // becomes 63 * 32 = 2016.
    EXPECT_EQ(small->chunkSize, 1024u);
    _vxPipelineHeapDestroy(small);
    VxPipelineHeap *odd = _vxPipelineHeapCreate(2000);
    EXPECT_EQ(odd->chunkSize, 2016u);
    _vxPipelineHeapDestroy(odd);
}

TEST_F(PipeHeapTest, AllocationSplitsOnlyWhen256BytesRemain)
{
    struct Case {
        VxUInt32 request;
        VxUInt32 taken;
        std::vector<VxUInt32> freeAfter;
    };
    // 3700 rounds up to 3712 and leaves 288 bytes, of which 32 become the new header and 256 are
    // free. 3800 rounds up to 3808, and the 192 bytes left are too few for a split, so the caller
    // gets all 4000.
    const Case cases[] = {
        {1, 32, {3936}},  {32, 32, {3936}}, {3700, 3712, {256}}, // remainder 288 >= 256: split
        {3800, 4000, {}},                                        // remainder 192: whole block
        {4000, 4000, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        ASSERT_TRUE(_vxPipelineHeapReset(heap));
        void *p = _vxPipelineHeapAlloc(heap, c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
        EXPECT_EQ(headerOf(p)->size, c.taken);
        EXPECT_EQ(headerOf(p)->freeEntry, nullptr);
        EXPECT_EQ(freeSizes(heap), c.freeAfter);
        EXPECT_EQ(heap->dirty, 1u);
        checkChain(heap);
    }
}

TEST_F(PipeHeapTest, GrowthAddsChunkOfRequestPlus96)
{
    // Leaves 4000 - 64 - 32 = 3904 bytes free in the first chunk, too few for the 3950 (rounded up
    // to 3968) requested further down.
    void *small = _vxPipelineHeapAlloc(heap, 64);
    void *big = _vxPipelineHeapAlloc(heap, 8000);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(heap->chunks->next, nullptr);
    // A new chunk goes to the head of the list. This one has 8000 + 96 bytes, so the total becomes
    // 4096 + 8096 = 12192.
    EXPECT_EQ(heap->chunks->dataSize, 8096u);
    EXPECT_EQ(_vxPipelineHeapTotalSize(heap), 12192u);
    EXPECT_EQ(headerOf(big)->size, 8000u); // remainder 0: the whole block
    checkChain(heap);
    // A small request that fits no table entry gets a regular chunk.
    void *more = _vxPipelineHeapAlloc(heap, 3950);
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(heap->chunks->dataSize, 4096u);
    (void)small;

    // Reset: every chunk is one free block again, nothing returned.
    long live = MemoryCounter::live();
    ASSERT_TRUE(_vxPipelineHeapReset(heap));
    EXPECT_EQ(heap->dirty, 0u);
    EXPECT_EQ(MemoryCounter::live(), live);
    std::vector<VxUInt32> sizes = freeSizes(heap);
    // Reset formats the second newest chunk first, then the oldest, then the newest. That order
    // explains these sizes, firstData and the sentinel link checked below.
    EXPECT_EQ(sizes, (std::vector<VxUInt32>{8000, 4000, 4000})); // second newest first
    EXPECT_EQ(heap->firstData, heap->chunks->next->dataStart);
    checkChain(heap);
    // The start sentinel of each chunk follows the end sentinel of the one
    // formatted before it.
    auto *newestStart = reinterpret_cast<VxPipelineHeapBlock *>(heap->chunks->dataStart);
    const VxPipelineHeapChunk *oldest = heap->chunks->next->next;
    EXPECT_EQ(reinterpret_cast<VxUInt8 *>(newestStart->lower),
              oldest->dataStart + oldest->dataSize - 32);
}

TEST_F(PipeHeapTest, FreeMergesNeighbours)
{
    struct Case {
        std::vector<int> order;
    };
    // The orders cover the ways to merge: the middle block last joins both sides at once, the
    // others join a lower or an upper neighbour step by step.
    const Case cases[] = {{{0, 2, 1}}, {{1, 0, 2}}, {{2, 1, 0}}, {{0, 1, 2}}};
    for (const Case &c : cases) {
        ASSERT_TRUE(_vxPipelineHeapReset(heap));
        void *p[4];
        for (void *&q : p) {
            q = _vxPipelineHeapAlloc(heap, 100); // 128 each
        }
        for (int i : c.order) {
            _vxPipelineHeapFree(heap, p[i]);
        }
        checkChain(heap);
        // The three blocks become one of 3 * 128 + 64 bytes; the tail of the
        // chunk stays separate because block 3 is still allocated.
        std::vector<VxUInt32> sizes = freeSizes(heap);
        std::sort(sizes.begin(), sizes.end());
        // A request of 100 takes 128 + 32 = 160 bytes. Three merged blocks keep one header, so 3 *
        // 160 - 32 = 448, and the tail is 4000 - 640 = 3360.
        EXPECT_EQ(sizes, (std::vector<VxUInt32>{448, 4000 - 4 * 160}));
        _vxPipelineHeapFree(heap, p[3]);
        EXPECT_EQ(freeSizes(heap), (std::vector<VxUInt32>{4000}));
    }
}

TEST_F(PipeHeapTest, ResizeInPlaceMoveAndShrink)
{
    // Growing into a free upper neighbour keeps the payload in place.
    auto *a = static_cast<VxUInt8 *>(_vxPipelineHeapAlloc(heap, 64));
    void *grown = _vxPipelineHeapRealloc(heap, a, 600);
    EXPECT_EQ(grown, a);
    // 600 rounds up to 19 * 32 = 608, and the new split point costs one header of 32.
    EXPECT_EQ(headerOf(a)->size, 608u);
    EXPECT_EQ(freeSizes(heap), (std::vector<VxUInt32>{4000 - 608 - 32}));
    checkChain(heap);

    // Absorbing: the rest of the neighbour would be below 256.
    void *whole = _vxPipelineHeapRealloc(heap, a, 3800);
    EXPECT_EQ(whole, a);
    EXPECT_EQ(headerOf(a)->size, 4000u);
    EXPECT_TRUE(freeSizes(heap).empty());

    // Shrinking by less than 256 keeps the block; by more splits the tail.
    EXPECT_EQ(_vxPipelineHeapRealloc(heap, a, 3800), a);
    EXPECT_EQ(headerOf(a)->size, 4000u);
    EXPECT_EQ(_vxPipelineHeapRealloc(heap, a, 1000), a);
    // 1000 rounds up to 1024. The 2976 bytes cut off are enough for a block of their own: a header
    // and 2944 free bytes.
    EXPECT_EQ(headerOf(a)->size, 1024u);
    EXPECT_EQ(freeSizes(heap), (std::vector<VxUInt32>{4000 - 1024 - 32}));
    checkChain(heap);

    // Growing a block whose upper neighbour is allocated moves and copies it.
    ASSERT_TRUE(_vxPipelineHeapReset(heap));
    auto *b = static_cast<VxUInt8 *>(_vxPipelineHeapAlloc(heap, 64));
    // Lies directly above b, so b cannot grow in place. It also keeps b from merging when freed,
    // so b's old header can still be inspected below.
    void *fence = _vxPipelineHeapAlloc(heap, 32);
    for (int i = 0; i < 64; i++) {
        b[i] = VxUInt8(i);
    }
    auto *moved = static_cast<VxUInt8 *>(_vxPipelineHeapRealloc(heap, b, 200));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, b);
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(moved[i], VxUInt8(i));
    }
    EXPECT_NE(headerOf(b)->freeEntry, nullptr); // the old block is free again
    (void)fence;
    checkChain(heap);
}

TEST_F(PipeHeapTest, OutOfMemoryOnGrowthPostsAndFails)
{
    // 0 makes the next engine allocation fail and -1 turns that off again. 5000 bytes exceed the
    // 4000 free ones, so the heap has to ask for a chunk.
    MemoryCounter::failAfter = 0;
    EXPECT_EQ(_vxPipelineHeapAlloc(heap, 5000), nullptr);
    MemoryCounter::failAfter = -1;
    VxError e = takeError();
    EXPECT_EQ(e.code, VX_E_NOMEM);
    EXPECT_EQ(heap->chunks->next, nullptr);
    // The table still works.
    EXPECT_NE(_vxPipelineHeapAlloc(heap, 100), nullptr);
}

TEST_F(PipeHeapTest, FreeTableGrowsBy32AndRepointsEntries)
{
    VxPipelineHeap *big = _vxPipelineHeapCreate(64 * 1024);
    std::vector<void *> blocks;
    for (int i = 0; i < 80; i++) {
        blocks.push_back(_vxPipelineHeapAlloc(big, 32));
    }
    // Freeing every second block leaves an allocated one between any two holes, so nothing merges.
    // The last block stays allocated and keeps the tail apart.
    for (size_t i = 0; i < blocks.size(); i += 2) {
        _vxPipelineHeapFree(big, blocks[i]); // 40 separate holes + the tail
    }
    EXPECT_EQ(big->freeCount, 41u);
    EXPECT_EQ(big->freeCapacity, 64u);
    // Called for its checks: after the table has grown from 32 to 64 entries, the blocks must
    // point into the current table.
    freeSizes(big);
    checkChain(big);
    _vxPipelineHeapDestroy(big);
}

} // namespace

} // namespace pipeheap_test
