// VXA's memory layer on a fresh IOP: free lists, heaps, pointer lists, the
// kernel wrappers and the arithmetic helpers.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "iop/kernel.h"
#include "ps2/addr.h"
#include "ps2/testing.h"
#include "vxa_memory.h"

namespace vxa_memory_test {
namespace {

using namespace iop;
using ps2::testing::RunOnIOP;

// Opens the three memory modules on the IOP, runs the body, closes them and
// checks that every byte went back to the kernel.
void WithMemory(const std::function<void()>& body) {
    // An ASSERT that fails inside the body returns from the body alone, so the closes and the
    // balance check still run. One that fails on an open leaves this whole function and skips
    // them.
    ASSERT_EQ(RunOnIOP([&] {
                  _vxaMemoryReset();
                  // The reading comes after the reset and before the first open, so whatever the
                  // modules take for themselves counts in the balance too.
                  const uint32_t before = QueryTotalFreeMemSize();
                  ASSERT_EQ(_vxaFreeListModuleOpen(), 1);
                  ASSERT_EQ(_vxaHeapModuleOpen(), 1);
                  ASSERT_EQ(_vxaLListModuleOpen(), 1);
                  body();
                  // Closing runs in reverse order of opening, because heap records and list nodes
                  // are themselves entries of free lists. The free list module therefore has to go
                  // last.
                  _vxaLListModuleClose();
                  _vxaHeapModuleClose();
                  _vxaFreeListModuleClose();
                  EXPECT_EQ(QueryTotalFreeMemSize(), before) << "memory left behind";
              }),
              0);
}

TEST(VxaFreeList, EleventhEntryOfTenPerBlockOpensASecondBlock) {
    WithMemory([] {
        VxaFreeList* l = VxaFreeListCreate(12, 10, 0, 1, nullptr);
        ASSERT_NE(l, nullptr);
        // Ten entries need ten bits, which round up to two bytes.
        EXPECT_EQ(l->bitmapBytes, 2u);
        EXPECT_EQ(l->alignment, 1u);
        std::vector<uint8_t*> e;
        for (int i = 0; i < 10; ++i) e.push_back(static_cast<uint8_t*>(VxaFreeListAlloc(l)));
        // Entries come out in ascending order and touch each other: with alignment 1 the twelve
        // bytes asked for are not padded.
        for (int i = 1; i < 10; ++i) EXPECT_EQ(e[i] - e[i - 1], 12) << i;
        EXPECT_EQ(VxaFreeListBlockCount(l), 1u);
        // A set bit means an entry in use, and the highest bit stands for the lowest entry.
        // Entries 0 to 7 fill the first byte, and entries 8 and 9 set 0x80 and 0x40 of the second,
        // giving 0xC0.
        EXPECT_EQ(VxaFreeListBlockBitmap(l, 0)[0], 0xFF);
        EXPECT_EQ(VxaFreeListBlockBitmap(l, 0)[1], 0xC0);  // two of the second byte's bits are entries
        uint8_t* eleventh = static_cast<uint8_t*>(VxaFreeListAlloc(l));
        ASSERT_NE(eleventh, nullptr);
        EXPECT_EQ(VxaFreeListBlockCount(l), 2u);
        EXPECT_EQ(VxaFreeListBlockBitmap(l, 0)[0], 0x80);  // the new block is at the front
        EXPECT_EQ(VxaFreeListBlockBitmap(l, 0)[1], 0x00);

        // A freed entry of the old block is found first once its block moves
        // to the front, and comes back at the same address.
        VxaFreeListFree(l, e[6]);
        // Block 0 is now the old block. Entry 6 has the bit 0x80 >> 6 = 0x02, and 0xFF without it
        // is 0xFD.
        EXPECT_EQ(VxaFreeListBlockBitmap(l, 0)[0], 0xFD);
        EXPECT_EQ(VxaFreeListAlloc(l), e[6]);
        VxaFreeListDestroy(l);
    });
}

TEST(VxaFreeList, EmptyBlocksAreReleasedUnlessTheyAreTheLast) {
    WithMemory([] {
        struct Case {
            VxaFreeList* record;
            uint32_t blocksAfter;
        };
        static VxaFreeList own;
        // The same steps run once with a record the library allocates and once with the caller's
        // own, and blocks have to be released alike in both.
        for (Case c : {Case{nullptr, 1u}, Case{&own, 1u}}) {
            VxaFreeList* l = VxaFreeListCreate(8, 2, 0, 0, c.record);
            ASSERT_NE(l, nullptr);
            void* a = VxaFreeListAlloc(l);
            void* b = VxaFreeListAlloc(l);
            void* d = VxaFreeListAlloc(l);  // second block
            ASSERT_EQ(VxaFreeListBlockCount(l), 2u);
            // With two entries to a block, d is alone in the second one, so freeing it empties
            // that block and the count falls from 2 to 1.
            VxaFreeListFree(l, d);
            EXPECT_EQ(VxaFreeListBlockCount(l), c.blocksAfter);
            VxaFreeListFree(l, a);
            VxaFreeListFree(l, b);
            EXPECT_EQ(VxaFreeListBlockCount(l), 1u) << "the only block stays";
            int local = 0;
            VxaFreeListFree(l, &local);  // not an entry: ignored
            EXPECT_EQ(VxaFreeListBlockCount(l), 1u);
            VxaFreeListDestroy(l);
        }
    });
}

TEST(VxaFreeList, AlignedEntriesFollowThePaddedBitmap) {
    WithMemory([] {
        VxaFreeList* l = VxaFreeListCreate(20, 9, 16, 1, nullptr);
        ASSERT_NE(l, nullptr);
        // The entry size is rounded up to a multiple of the alignment, 20 to 32, so that once the
        // first entry is aligned the following ones are too.
        EXPECT_EQ(l->entrySize, 32u);
        std::vector<void*> e;
        for (int i = 0; i < 9; ++i) {
            e.push_back(VxaFreeListAlloc(l));
            EXPECT_EQ(ToAddr(e.back()) % 16, 0u) << i;
        }
        // The block is full apart from the entry just freed, so the next allocation must return
        // that same address and not open a second block. Entry 8 tests the second bitmap byte, 0
        // and 4 the first.
        for (int i : {8, 0, 4}) {
            VxaFreeListFree(l, e[size_t(i)]);
            EXPECT_EQ(VxaFreeListAlloc(l), e[size_t(i)]) << i;
        }
        EXPECT_EQ(VxaFreeListBlockCount(l), 1u);
        // Lists still open when the module closes are destroyed with it.
    });
}

TEST(VxaHeap, AlignedDataAfterAnUnalignedChunk) {
    WithMemory([] {
        VxaHeap* h = VxaHeapCreate(64, 4, 16, 1, nullptr);
        ASSERT_NE(h, nullptr);
        // For four chunks of 64 bytes this comes to 16 + 304 + 28 = 348.
        EXPECT_EQ(h->blockSize, 16u + 4 * (64 + 12) + 28);
        auto* a = static_cast<uint8_t*>(VxaHeapAlloc(h, 5));  // ends unaligned
        auto* b = static_cast<uint8_t*>(VxaHeapAlloc(h, 24));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(ToAddr(a) % 16, 0u);
        EXPECT_EQ(ToAddr(b) % 16, 0u);
        // Together with the alignment this puts b at a + 32 or later, since a + 17 is not a
        // multiple of 16 and the next one is a + 32.
        EXPECT_GE(b, a + 5 + 12);
        // Both chunks are filled to their full requested size, so an overlap would show: a is read
        // after b is written, and b again after the gap in front of it has been reused.
        memset(a, 0xAA, 5);
        memset(b, 0xBB, 24);
        EXPECT_EQ(a[4], 0xAA);
        // The gap left by a freed chunk is used again first fit.
        VxaHeapFree(h, a);
        auto* c = static_cast<uint8_t*>(VxaHeapAlloc(h, 4));
        EXPECT_EQ(c, a);
        EXPECT_EQ(b[0], 0xBB);
        EXPECT_EQ(VxaHeapBlockCount(h), 1u);
        VxaHeapDestroy(h);
    });
}

// The heap records come from a free list whose blocks start with a bitmap:
// each record still lies on its type's alignment (it holds host pointers),
// in the first block and in the next.
TEST(VxaHeap, RecordsAreAlignedForTheirType) {
    WithMemory([] {
        std::vector<VxaHeap*> heaps;
        for (int i = 0; i < 10; ++i) {
            heaps.push_back(VxaHeapCreate(16, 2, 4, 0, nullptr));
            ASSERT_NE(heaps.back(), nullptr);
            EXPECT_EQ(ToAddr(heaps.back()) % alignof(VxaHeap), 0u) << i;
        }
        for (VxaHeap* h : heaps) VxaHeapDestroy(h);
    });
}

TEST(VxaHeap, FullBlocksAddBlocksAndEmptyOnesGoExceptTheLast) {
    WithMemory([] {
        VxaHeap* h = VxaHeapCreate(100, 1, 4, 0, nullptr);
        ASSERT_NE(h, nullptr);
        // Creating this heap takes no block yet; the first allocation brings it.
        EXPECT_EQ(VxaHeapBlockCount(h), 0u);
        void* a = VxaHeapAlloc(h, 100);
        // The single block is filled by a, so b needs a second one.
        void* b = VxaHeapAlloc(h, 100);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(VxaHeapBlockCount(h), 2u);
        // The request fails even in a fresh block, but the block added for it stays, which makes
        // three.
        EXPECT_EQ(VxaHeapAlloc(h, 1000), nullptr) << "larger than an empty block";
        EXPECT_EQ(VxaHeapBlockCount(h), 3u);
        // Each of the two valid frees lowers the count by one, 3 to 2 and 2 to 1, although the
        // failed request had left an empty block as well. The foreign pointer between them changes
        // nothing.
        VxaHeapFree(h, b);
        EXPECT_EQ(VxaHeapBlockCount(h), 2u);
        int outside = 0;
        VxaHeapFree(h, &outside);
        VxaHeapFree(h, a);
        EXPECT_EQ(VxaHeapBlockCount(h), 1u);
        // Heaps still open go with the module.
    });
}

TEST(VxaLList, AppendsAtTheTailAndEmptiesBackToTheFreeList) {
    WithMemory([] {
        VxaLList list;
        VxaLListInit(&list);
        int v[40];
        for (int& x : v) ASSERT_NE(VxaLListAddData(&list, &x), nullptr);
        int i = 0;
        // The list is a ring in which the head carries no data, so the walk ends on coming back to
        // the head. Nodes hold the address they were given, and the order of v shows that adding
        // is done at the tail.
        for (VxaLListNode* n = list.next; n != &list; n = n->next, ++i) EXPECT_EQ(n->data, &v[i]);
        EXPECT_EQ(i, 40);
        // Forty nodes do not fit into one block of the node list that the module keeps for its
        // lists.
        EXPECT_EQ(VxaFreeListBlockCount(_vxaGfreeListLLNodes), 2u);
        VxaLListEmpty(&list);
        EXPECT_EQ(list.next, &list);
        EXPECT_EQ(list.prev, &list);
        // The nodes went back to the shared free list, which released its surplus block and kept
        // the last.
        EXPECT_EQ(VxaFreeListBlockCount(_vxaGfreeListLLNodes), 1u);
    });
}

TEST(VxaKernelMemory, ReallocKeepsTheOldContentsAndCallocZeroes) {
    ASSERT_EQ(RunOnIOP([] {
                  const uint32_t before = QueryTotalFreeMemSize();
                  // No module is opened here: the wrappers work on kernel memory directly, and the
                  // test does its own balance check. A null pointer makes realloc a plain
                  // allocation.
                  auto* p = static_cast<uint8_t*>(VxaKernelRealloc(nullptr, 8));
                  ASSERT_NE(p, nullptr);
                  memcpy(p, "abcdefgh", 8);
                  // Each realloc takes over the block passed in, so from here on q is the one to
                  // use, then r. Growing carries over the 8 old bytes, and shrinking to 3 keeps
                  // the first 3.
                  auto* q = static_cast<uint8_t*>(VxaKernelRealloc(p, 64));
                  ASSERT_NE(q, nullptr);
                  EXPECT_EQ(memcmp(q, "abcdefgh", 8), 0);
                  auto* r = static_cast<uint8_t*>(VxaKernelRealloc(q, 3));
                  EXPECT_EQ(memcmp(r, "abc", 3), 0);
                  // Size 0 frees the block and returns null; if r stayed allocated, the final
                  // balance would be short.
                  EXPECT_EQ(VxaKernelRealloc(r, 0), nullptr);
                  auto* z = static_cast<uint8_t*>(VxaKernelCalloc(10, 7));
                  ASSERT_NE(z, nullptr);
                  for (int i = 0; i < 70; ++i) EXPECT_EQ(z[i], 0);
                  VxaKernelFree(z);
                  EXPECT_EQ(VxaKernelMalloc(4u << 20), nullptr) << "more than the IOP has";
                  void* a = _vxaMallocAligned(100);
                  EXPECT_EQ(ToAddr(a) % 16, 0u);
                  _vxaFreeAligned(a);
                  EXPECT_EQ(QueryTotalFreeMemSize(), before);
              }),
              0);
}

TEST(VxaArithmetic, ProductsLowestBitsAndByteReversal) {
    struct Mul {
        uint32_t a, b, high, low;
    };
    // The last row tells unsigned from signed multiplication: as signed numbers it would be -1 x
    // -1, with a high word of 0 instead of 0xFFFFFFFE.
    for (Mul m :
         {Mul{0x10000, 0x10000, 1, 0}, Mul{0, 0xFFFFFFFF, 0, 0}, Mul{3, 5, 0, 15},
          Mul{0x7FFFFFFF, 0xFFFFFFFF, 0x7FFFFFFE, 0x80000001}, Mul{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 1}}) {
        // No expected word is 7, so an output that is left unwritten fails the comparison.
        uint32_t hi = 7, lo = 7;
        VxaMul32By32(m.a, m.b, &hi, &lo);
        EXPECT_EQ(hi, m.high) << m.a << " x " << m.b;
        EXPECT_EQ(lo, m.low) << m.a << " x " << m.b;
    }
    struct Lsb {
        uint32_t x, n;
    };
    // 48 is 32 + 16, so its lowest set bit is bit 4. Zero has no set bit and gives 32, one past
    // the highest bit number.
    for (Lsb c : {Lsb{48, 4}, Lsb{0, 32}, Lsb{1, 0}, Lsb{0x80000000u, 31}})
        EXPECT_EQ(VxaFindLSB(c.x), c.n) << c.x;

    uint8_t out[8] = {};
    uint8_t* cur = out;
    const uint32_t w = 0x11223344;
    const uint16_t h = 0x5566;
    const uint8_t b = 0x77;
    // Each copy writes the value high byte first and moves the cursor on by its size, 4 + 2 + 1 =
    // 7. The refused size 3 must leave the cursor and the eighth byte as they are.
    VxaEndianCopy(&cur, &w, 4);
    VxaEndianCopy(&cur, &h, 2);
    VxaEndianCopy(&cur, &b, 1);
    VxaEndianCopy(&cur, &w, 3);  // not a size it copies
    EXPECT_EQ(cur, out + 7);
    const uint8_t want[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0};
    EXPECT_EQ(memcmp(out, want, 8), 0);
}

}  // namespace

}  // namespace vxa_memory_test
