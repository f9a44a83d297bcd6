/*
 * Checks the free list and grow list allocators by driving them and then reading their internal
 * state. Free list cases run a script of operations, keep the returned handles in order and
 * compare the block bitmaps with an expected picture: which blocks remain, in which order, with
 * which entries taken. Grow list tests follow capacity, count and contents instead. Most tests
 * rely on the fixture's open engine, while the last one takes the engine through its life itself,
 * because list parameters must be set before opening.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plcore/vxengine.h"
#include "plcore/vxmatrix.h"
#include "testsupport.h"
#include "vxdevice.h"

using namespace vxtest;

namespace memory_test {
namespace {

using Bitmaps = std::vector<std::vector<VxUInt8>>;

// Walks the ring of blocks from the head embedded in the list; the head is no block, so meeting it
// again ends the loop. A block's bitmap starts right behind its link.
Bitmaps bitmapsOf(VxFreeList *list)
{
    Bitmaps out;
    for (VxLLLink *b = list->blocks.next; b != &list->blocks; b = b->next) {
        auto *bitmap = reinterpret_cast<VxUInt8 *>(b + 1);
        out.emplace_back(bitmap, bitmap + list->bitmapBytes);
    }
    return out;
}

// Operations: 'a' allocate (handle appended), 'f' free handle n,
// 'p' purge expecting n blocks freed, 'r' handle n must equal the last handle.
struct Op {
    char kind;
    int arg;
};

struct FreeListCase {
    const char *name;
    VxInt32 perBlock;
    VxInt32 blocksAhead;
    std::vector<Op> ops;
    Bitmaps want; // front block first
};

std::vector<Op> allocs(int n) { return std::vector<Op>(size_t(n), Op{'a', 0}); }

std::vector<Op> operator+(std::vector<Op> a, const std::vector<Op> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class FreeLists : public EngineTest {};

TEST_F(FreeLists, AllocationAndFreePatterns)
{
    // Ten entries need two bitmap bytes: three allocations set 1110 0000, or 0xE0, and ten set
    // 0xFF and 0xC0. The eleventh opens a block that goes in front, so handle 10 is that block's
    // first bit, 0x80. Freeing handles 0 to 9 then removes the older block, and the next
    // allocation takes the second bit of the one left, giving 0xC0.
    const FreeListCase cases[] = {
        {"bits are used most significant first", 10, 1, allocs(3), {{0xE0, 0x00}}},
        {"bits past the last entry are never used", 10, 1, allocs(10), {{0xFF, 0xC0}}},
        {"a full list gets a new block at the front",
         10,
         1,
         allocs(11),
         {{0x80, 0x00}, {0xFF, 0xC0}}},
        {"the first clear bit is reused",
         10,
         1,
         allocs(4) + std::vector<Op>{{'f', 1}, {'a', 0}, {'r', 1}},
         {{0xF0, 0x00}}},
        {"an emptied block that is not the only one is freed",
         10,
         1,
         allocs(11) + std::vector<Op>{{'f', 10}},
         {{0xFF, 0xC0}}},
        {"after the back block goes the front block is reused",
         10,
         1,
         allocs(11) + std::vector<Op>{{'f', 0},
                                      {'f', 1},
                                      {'f', 2},
                                      {'f', 3},
                                      {'f', 4},
                                      {'f', 5},
                                      {'f', 6},
                                      {'f', 7},
                                      {'f', 8},
                                      {'f', 9},
                                      {'a', 0}},
         {{0xC0, 0x00}}},
        {"the only block stays when it empties",
         10,
         1,
         std::vector<Op>{{'a', 0}, {'f', 0}},
         {{0x00, 0x00}}},
        {"purge of two empty blocks keeps the last",
         10,
         2,
         std::vector<Op>{{'p', 1}},
         {{0x00, 0x00}}},
        {"purge of a sole block keeps it", 10, 1, std::vector<Op>{{'p', 0}}, {{0x00, 0x00}}},
        {"purge keeps used blocks and tests the last when one was kept",
         1,
         3,
         std::vector<Op>{{'a', 0}, {'p', 2}},
         {{0x80}}},
        {"purge reverses the kept blocks",
         2,
         2,
         allocs(4) + std::vector<Op>{{'f', 1}, {'p', 0}},
         {{0xC0}, {0x80}}},
    };
    for (const FreeListCase &c : cases) {
        SCOPED_TRACE(c.name);
        VxFreeList *list = VxFreeListCreatePreallocated(16, c.perBlock, 16, c.blocksAhead, nullptr);
        ASSERT_NE(list, nullptr);
        std::vector<void *> handles;
        for (const Op &op : c.ops) {
            switch (op.kind) {
            case 'a':
                handles.push_back(VxFreeListAlloc(list));
                ASSERT_NE(handles.back(), nullptr);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(handles.back()) % 16, 0u);
                break;
            case 'f': EXPECT_EQ(VxFreeListFree(list, handles[size_t(op.arg)]), list); break;
            // The result is compared with one entryBytes per freed block, whatever perBlock is, so
            // a freed block of ten entries counts as a single entry's size.
            case 'p': EXPECT_EQ(VxFreeListPurge(list), op.arg * list->entryBytes); break;
            case 'r': EXPECT_EQ(handles[size_t(op.arg)], handles.back()); break;
            }
        }
        EXPECT_EQ(bitmapsOf(list), c.want);
        VxFreeListDestroy(list);
    }
}

TEST_F(FreeLists, EntriesAreConsecutiveAndForeignPointersAreRefused)
{
    VxFreeList *list = VxFreeListCreate(20, 8, 0); // alignment 0 means 16
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->align, 16);
    EXPECT_EQ(list->entryBytes, 32);
    auto *a = static_cast<VxUInt8 *>(VxFreeListAlloc(list));
    auto *b = static_cast<VxUInt8 *>(VxFreeListAlloc(list));
    EXPECT_EQ(b - a, 32);
    int local = 0;
    // An address inside no block yields null, where a successful free returns the list, and both
    // entries stay marked.
    EXPECT_EQ(VxFreeListFree(list, &local), nullptr);
    EXPECT_EQ(bitmapsOf(list), (Bitmaps{{0xC0}}));
    VxFreeListDestroy(list);
}

TEST_F(FreeLists, ForAllUsedVisitsInOrderAndAllowsFreeing)
{
    VxFreeList *list = VxFreeListCreate(16, 4, 16);
    std::vector<void *> handles;
    for (int i = 0; i < 6; i++) {
        handles.push_back(VxFreeListAlloc(list));
    }
    // Handles 0 to 3 fill the first block and 4 and 5 sit in a newer one; the hole at handle 1
    // shows that free entries are skipped.
    VxFreeListFree(list, handles[1]);
    struct Visit {
        VxFreeList *list;
        std::vector<void *> seen;
    } visit{list, {}};
    VxFreeListForAllUsed(
        list,
        [](void *entry, void *data) {
            auto *v = static_cast<Visit *>(data);
            v->seen.push_back(entry);
            // Freeing handle 5 empties the front block and releases it in the middle of the walk,
            // so the walk must not depend on that block once the callback returns.
            VxFreeListFree(v->list, entry);
        },
        &visit);
    // Front block (entries 4, 5) first, then the older block.
    EXPECT_EQ(visit.seen,
              (std::vector<void *>{handles[4], handles[5], handles[0], handles[2], handles[3]}));
    EXPECT_EQ(bitmapsOf(list), (Bitmaps{{0x00}}));
    VxFreeListDestroy(list);
}

TEST_F(FreeLists, PurgeAllAndFlags)
{
    VxFreeList *list = VxFreeListCreatePreallocated(16, 8, 16, 3, nullptr);
    EXPECT_EQ(VxFreeListGetFlags(list), vxFREELISTFLAG_FREEBLOCKS);
    // The setter takes 0x10 but leaves the other two bits as they were: the static bit is not
    // picked up from the argument, and the free-blocks bit survives being left out.
    VxFreeListSetFlags(list, vxFREELISTFLAG_STATIC | 0x10);
    EXPECT_EQ(VxFreeListGetFlags(list), vxFREELISTFLAG_FREEBLOCKS | 0x10);
    // The core's own lists each hold one block; only this list has spare ones.
    EXPECT_EQ(VxFreeListPurgeAll(), 2 * list->entryBytes);
    VxFreeListDestroy(list);

    VxFreeList record;
    // With a caller's record the list lives in that memory and carries the static flag; destroying
    // it must not free the record, which is a stack variable here.
    VxFreeList *own = VxFreeListCreatePreallocated(8, 8, 8, 1, &record);
    EXPECT_EQ(own, &record);
    EXPECT_EQ(VxFreeListGetFlags(own), vxFREELISTFLAG_STATIC | vxFREELISTFLAG_FREEBLOCKS);
    VxFreeListDestroy(own);
}

TEST_F(FreeLists, ForgottenListsAreDestroyedAtTerm)
{
    // Freed by the memory module when the engine terminates; the fixture
    // checks that no allocation is left.
    VxFreeList *list = VxFreeListCreate(16, 8, 16);
    VxFreeListAlloc(list);
}

TEST_F(FreeLists, GrowListGrowsByAQuarter)
{
    VxGrowList *list = VxGrowListCreate(sizeof(VxInt32));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(VxGrowListGetData(list), nullptr);
    std::vector<VxInt32> capacities;
    for (VxInt32 i = 0; i < 40; i++) {
        auto *entry = static_cast<VxInt32 *>(VxGrowListAddEntry(list));
        ASSERT_NE(entry, nullptr);
        *entry = i;
        if (capacities.empty() || capacities.back() != list->capacity) {
            capacities.push_back(list->capacity);
        }
    }
    // The first entry allocates 20; later growth adds a quarter, rounded down: 25 + 6 = 31, 31 + 7
    // = 38, 38 + 9 = 47.
    EXPECT_EQ(capacities, (std::vector<VxInt32>{20, 25, 31, 38, 47}));
    EXPECT_EQ(VxGrowListGetCount(list), 40);

    VxGrowListRemoveEntry(list, 0);
    EXPECT_EQ(*static_cast<VxInt32 *>(VxGrowListGetEntry(list, 0)), 1);
    EXPECT_EQ(*static_cast<VxInt32 *>(VxGrowListGetEntry(list, 38)), 39);
    EXPECT_EQ(VxGrowListRemoveEntries(list, 9), 30);

    // count + n equal to the capacity grows too.
    VxInt32 before = list->capacity;
    ASSERT_NE(VxGrowListAddEntries(list, before - 30), nullptr);
    // Here 30 + 17 reaches the capacity of 47, and the new one is 47 + 17 + 11 = 75: the request
    // comes on top of the quarter.
    EXPECT_EQ(list->capacity, before + (before - 30) + before / 4);

    // A failed growth posts out of memory and keeps the list.
    VxGrowListClear(list);
    EXPECT_EQ(VxGrowListGetCount(list), 0);
    VxInt32 cap = list->capacity;
    MemoryCounter::failAfter = 0;
    // With the count at 0, asking for cap entries reaches the capacity exactly, which forces the
    // allocation that is set to fail.
    EXPECT_EQ(VxGrowListAddEntries(list, cap), nullptr);
    MemoryCounter::failAfter = -1;
    EXPECT_EQ(list->capacity, cap);
    VxError e = takeError();
    EXPECT_EQ(e.code, VX_E_NOMEM);
    VxGrowListDestroy(list);
}

TEST_F(FreeLists, GrowListDetach)
{
    VxGrowList *empty = VxGrowListCreate(8);
    EXPECT_EQ(VxGrowListDetach(empty), nullptr);
    VxGrowList *list = VxGrowListCreate(8);
    VxGrowListAddEntry(list);
    void *entries = VxGrowListDetach(list);
    ASSERT_NE(entries, nullptr);
    // Detached entries belong to the caller, who frees the array; neither list is passed to
    // VxGrowListDestroy afterwards.
    _vxFree(entries);
}

} // namespace

namespace {

TEST_F(FreeLists, ParametersAreRefusedOnceOpened)
{
    struct Case {
        const char *name;
        VxBool (*set)(VxInt32, VxInt32);
    } cases[] = {
        {"streams", VxStreamSetFreeListParams},
        {"matrices", VxMatrixSetFreeListParams},
        {"plugin entries", VxPluginRegistrySetFreeListParams},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(c.set(4, 2)) << c.name;
        VxError e = takeError();
        EXPECT_EQ(e.code, VX_E_PLUGINREG) << c.name;
    }
}

// Does without the fixture, since the setter has to run between VxEngineInit and VxEngineOpen; the
// leak check is therefore made by hand at the end.
TEST(FreeListParameters, TakeEffectWhenTheModuleOpens)
{
    MemoryCounter::reset();
    _vxEngineSetDriver(&testDriver);
    ASSERT_TRUE(VxEngineInit(&countingMemory, 0, 0));
    ASSERT_TRUE(VxMatrixSetFreeListParams(3, 2));
    VxInt32 parameter = 1;
    ASSERT_TRUE(VxEngineOpen(&parameter));
    ASSERT_TRUE(VxEngineStart());
    auto *block =
        _vxEngineBlockAs<_VxMatrixModuleBlock>(VxEngineGetPluginOffset(vxID_MATRIXMODULE));
    EXPECT_EQ(block->freeList->perBlock, 3);
    EXPECT_EQ(bitmapsOf(block->freeList), (Bitmaps{{0x00}, {0x00}}));
    ASSERT_TRUE(VxEngineStop());
    ASSERT_TRUE(VxEngineClose());
    // Closing lets the setter work again; 3 and 2 are replaced so that they do not carry over to
    // tests run later in the same process.
    ASSERT_TRUE(VxMatrixSetFreeListParams(256, 1));
    ASSERT_TRUE(VxEngineTerm());
    EXPECT_EQ(MemoryCounter::live(), 0);
}

} // namespace

} // namespace memory_test
