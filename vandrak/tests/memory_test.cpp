/*
 * Exercises three memory layers: global new and delete, the two-ended CMemoryManager and the
 * best-fit TDynamicMemoryManager. Exhaustion of the first two surfaces as a thrown
 * FlashBorderSignal, which FlashColour turns into a colour to compare, while the third ends the
 * process and so needs death tests. The StratHeap fixture lays a new heap over its own aligned
 * array before each test, and the tests then compare returned addresses, block headers and free
 * byte counts with the expected layout.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dynamicmemorymanager.h"
#include "memorymanager.h"
#include "ps2/addr.h"
#include "testsupport.h"

namespace memory_test {
namespace {

// Gives the colour of the signal thrown by fn, or -1 when fn returns normally, so a test expecting
// a colour also fails when no signal comes. It takes a plain function pointer, so a lambda passed
// here cannot capture anything.
int FlashColour(void (*fn)()) {
    try {
        fn();
    } catch (const FlashBorderSignal& s) {
        return s.colour;
    }
    return -1;
}

u8* P(void* p) { return static_cast<u8*>(p); }

}  // namespace

// ---- global new and delete ----

TEST(GlobalNew, FailureFlashesTheBorderInsteadOfReturningNull) {
    // valgrind puts its own global new in place of the program's and
    // aborts when it fails.
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload && std::strstr(preload, "/vgpreload_"))
        GTEST_SKIP() << "valgrind replaces the program's global new";
    // 2^50 bytes is a pebibyte, so the request fails. The colours differ, 0xFF00FF for new and
    // 0xFFFF00 for new[], which shows which form ran out.
    EXPECT_EQ(FlashColour([] { ::operator delete(::operator new(std::size_t(1) << 50)); }), 0xFF00FF);
    EXPECT_EQ(FlashColour([] { ::operator delete[](::operator new[](std::size_t(1) << 50)); }), 0xFFFF00);
    ::operator delete(nullptr);
    ::operator delete[](nullptr);
}

// ---- two-ended level heap ----

TEST(LevelHeap, EndsMoveBySizesRoundedTo16) {
    CMemoryManager heap(1000);  // rounded to 1008
    CMemoryState start = heap.GetState();
    EXPECT_EQ(start.mHigh - start.mLow, 1008u);
    EXPECT_EQ(heap.GetDefaultDirection(), eDirectionLow);

    u8* a = P(heap.Allocate(1, eDirectionLow));
    EXPECT_EQ(ToAddr(a), start.mLow);
    u8* b = P(heap.Allocate(0, eDirectionLow));  // the mark itself, nothing taken
    EXPECT_EQ(b, a + 16);
    // 17 rounds up to 32 and the default direction is still low, so the low mark ends at 16 + 0 +
    // 32 = 48.
    u8* c = P(heap.Allocate(17, eDirectionDefault));
    EXPECT_EQ(c, a + 16);
    EXPECT_EQ(heap.GetState().mLow, start.mLow + 48);

    // At the top the mark moves down first and then becomes the block's address: 20 rounds to 32,
    // giving mHigh - 32.
    u8* d = P(heap.Allocate(20, eDirectionHigh));
    EXPECT_EQ(ToAddr(d), start.mHigh - 32);
    heap.SetDefaultDirection(eDirectionHigh);
    u8* e = P(heap.Allocate(16, eDirectionDefault));
    EXPECT_EQ(e, d - 16);
    // Any direction but 1 takes from the top.
    u8* f = P(heap.Allocate(16, eDirection(7)));
    EXPECT_EQ(f, e - 16);
    // The bottom gave 48 bytes and the top 32 + 16 + 16 = 64.
    EXPECT_EQ(heap.GetFree(), 1008u - 48 - 64);
}

TEST(LevelHeap, ExactlyTheFreeSpaceFitsAndOneByteMoreFlashes) {
    CMemoryManager heap(64 * 1024);
    // This leaves 4k. The refused 8k request must not move either mark, or the exact 4k request at
    // the end would no longer fit.
    heap.Allocate(60 * 1024, eDirectionLow);
    CaptureDebugText();
    try {
        heap.Allocate(8 * 1024, eDirectionDefault);
        FAIL() << "no out-of-memory signal";
    } catch (const FlashBorderSignal& s) {
        EXPECT_EQ(s.colour, 0xFF);
    }
    // The call passed eDirectionDefault but the text shows 1, so the message reports the direction
    // after the default was resolved to low.
    EXPECT_EQ(CapturedDebugText(),
              "Out of memory in CMemoryManager::Allocate(8192,1)!\n"
              "Trying to allocate 8k when 4k is available\n");
    // 100 rounds to 112, leaving 256 - 112 = 144 bytes, and 145 is one byte more than that.
    EXPECT_EQ(FlashColour([] {
                  CMemoryManager h(256);
                  h.Allocate(100, eDirectionLow);
                  h.Allocate(145, eDirectionHigh);  // 160 > 144 left
              }),
              0xFF);
    void* last = heap.Allocate(4 * 1024, eDirectionHigh);
    EXPECT_NE(last, nullptr);
    EXPECT_EQ(heap.GetFree(), 0u);
}

TEST(LevelHeap, RequestNear4GBIsOutOfMemoryNotASmallBlock) {
    EXPECT_EQ(FlashColour([] {
                  CMemoryManager h(4096);
                  // Rounding 0xFFFFFFF8 up to 16 wraps to 0 in 32 bits, so a check made after such
                  // rounding would let the request through.
                  h.Allocate(0xFFFFFFF8u, eDirectionLow);
              }),
              0xFF);
}

TEST(LevelHeap, RestoreStateWindsBackTheChosenEnds) {
    struct Case {
        eDirection dir;
        bool low, high;
    };
    // The flags tell which mark must return to its saved value; the other must stay where the
    // allocations left it, 112 up or 208 down.
    for (Case c : {Case{eDirectionHigh, false, true}, Case{eDirectionLow, true, false},
                   Case{eDirectionDefault, true, true}}) {
        CMemoryManager heap(4096);
        CMemoryState saved = heap.GetState();
        heap.Allocate(100, eDirectionLow);
        heap.Allocate(200, eDirectionHigh);
        CMemoryState used = heap.GetState();
        heap.RestoreState(saved, c.dir);
        CMemoryState now = heap.GetState();
        EXPECT_EQ(now.mLow, c.low ? saved.mLow : used.mLow) << c.dir;
        EXPECT_EQ(now.mHigh, c.high ? saved.mHigh : used.mHigh) << c.dir;
    }
}

// ---- best-fit heap of a strat WAD ----

class StratHeap : public ::testing::Test {
protected:
    static constexpr u32 kSize = 4096;
    // The start is misaligned by 3 while the end stays at region + kSize, so Create has to round
    // the start up to region + 16.
    void SetUp() override { mgr = TDynamicMemoryManager::Create(region + 3, kSize - 3); }

    // Block size of an allocation: the distance to the next block's start.
    static u32 BlockSize(void* p) {
        // The header sits directly before the caller's bytes and mNext holds the next header's
        // address, so the result includes the 16-byte header.
        return (static_cast<TMemoryBlock*>(p) - 1)->mNext - ToAddr(static_cast<TMemoryBlock*>(p) - 1);
    }

    alignas(16) u8 region[kSize];
    TDynamicMemoryManager* mgr = nullptr;
};

TEST_F(StratHeap, CreateLaysOutManagerFirstBlockAndSentinel) {
    EXPECT_EQ(P(mgr), region + 16);
    // One free block from after the 48-byte manager to the sentinel 16 bytes
    // before the region's end.
    EXPECT_EQ(mgr->GetFreeBytes(), kSize - 16 - 48 - 16);
    void* p = mgr->Allocate(1, false);
    EXPECT_EQ(P(p), region + 16 + 48 + 16);
    const TMemoryBlock* h = static_cast<TMemoryBlock*>(p) - 1;
    // The in-use flag shares a word with the previous block's address, so code that follows mPrev
    // has to mask it off.
    EXPECT_EQ(h->mPrev, ToAddr(mgr) | TMemoryBlock::kInUse);
    EXPECT_EQ(h->mLinkA, ToAddr(mgr));  // owner
    EXPECT_EQ(BlockSize(p), 32u);
    EXPECT_EQ(BlockSize(mgr->Allocate(16, false)), 32u);
    EXPECT_EQ(BlockSize(mgr->Allocate(17, false)), 48u);
    EXPECT_EQ(mgr->GetFreeBytes(), kSize - 16 - 48 - 16 - 112);
}

TEST_F(StratHeap, BlocksOfNeedOrNeedPlus16AreWholeLargerOnesSplit) {
    struct Case {
        u32 request;
        u32 handed;
    };
    // A free 64-byte hole: need 64 and 48 take it whole, need 32 splits it.
    for (Case c : {Case{48, 64}, Case{32, 64}, Case{16, 32}}) {
        // Each case builds a new heap over the same array. This overwrites the fixture's own
        // manager, so mgr must not be used in this test.
        TDynamicMemoryManager* m = TDynamicMemoryManager::Create(region, kSize);
        void* hole = m->Allocate(48, false);
        m->Allocate(1, false);  // keeps the hole apart from the rest
        m->Free(hole);
        u32 before = m->GetFreeBytes();
        void* p = m->Allocate(c.request, false);
        EXPECT_EQ(p, hole) << c.request;
        EXPECT_EQ(BlockSize(p), c.handed) << c.request;
        // A request for 32 needs 48 with its header but costs 64, because the 16 bytes left over
        // could hold nothing but a header.
        EXPECT_EQ(before - m->GetFreeBytes(), c.handed) << c.request;
        if (c.handed == 32) {
            EXPECT_EQ(P(m->Allocate(16, false)), P(hole) + 32);
        }
    }
}

TEST_F(StratHeap, AllocationTakesTheSmallestFittingBlockThenTheLowestAddress) {
    void* a = mgr->Allocate(80, false);  // 96-byte block
    mgr->Allocate(1, false);
    void* b = mgr->Allocate(32, false);  // 48
    mgr->Allocate(1, false);
    void* c = mgr->Allocate(32, false);  // 48
    mgr->Allocate(1, false);
    // The 1-byte blocks between stay in use, so the three holes cannot merge. Freeing c before b
    // shows that b is chosen by address and not by order of freeing.
    mgr->Free(a);
    mgr->Free(c);
    mgr->Free(b);
    EXPECT_EQ(mgr->Allocate(20, false), b);  // 48 fits before 96 and the rest
    EXPECT_EQ(mgr->Allocate(20, false), c);
    EXPECT_EQ(mgr->Allocate(40, false), a);
}

TEST_F(StratHeap, FreeMergesWithFreeNeighbours) {
    void* a = mgr->Allocate(16, false);
    void* b = mgr->Allocate(48, false);
    void* c = mgr->Allocate(16, false);
    mgr->Allocate(1, false);
    u32 before = mgr->GetFreeBytes();
    mgr->Free(a);
    mgr->Free(c);
    // Freed last, b has a free block on both sides and must merge in both directions.
    mgr->Free(b);
    EXPECT_EQ(mgr->GetFreeBytes(), before + 32 + 64 + 32);
    // One block covers all three: the whole span is handed out from a.
    void* all = mgr->Allocate(128 - 16, false);
    EXPECT_EQ(all, a);
    EXPECT_EQ(BlockSize(all), 128u);
    mgr->Free(nullptr);
    EXPECT_EQ(mgr->GetFreeBytes(), before);
}

TEST_F(StratHeap, DeferredFreeTakesEffectAtTheThirdUpdate) {
    void* d = mgr->Allocate(100, true);
    void* n = mgr->Allocate(100, false);
    u32 used = mgr->GetFreeBytes();
    u32 nSize = BlockSize(n);
    mgr->Free(d);
    mgr->Free(n);
    // Free(d) changes nothing yet, because d was allocated with the deferred flag; just n's bytes
    // come back.
    EXPECT_EQ(mgr->GetFreeBytes(), used + nSize);
    u32 afterPlain = mgr->GetFreeBytes();
    mgr->Update();  // end of the frame of the Free
    mgr->Update();
    EXPECT_EQ(mgr->GetFreeBytes(), afterPlain);
    mgr->Update();
    EXPECT_EQ(mgr->GetFreeBytes(), kSize - 16 - 48 - 16);
    // A block taken again without the flag is freed at once.
    void* again = mgr->Allocate(100, false);
    EXPECT_EQ(again, d);
    mgr->Free(again);
    EXPECT_EQ(mgr->GetFreeBytes(), kSize - 16 - 48 - 16);
}

using StratHeapDeathTest = StratHeap;

// The heap exits with status 1 instead of returning null. EXPECT_EXIT runs its statement in a
// child process, so the parent's heap is untouched.
TEST_F(StratHeapDeathTest, NoFittingBlockEndsTheProgram) {
    EXPECT_EXIT(mgr->Allocate(kSize, false), ::testing::ExitedWithCode(1), "");
    // A size near 4 GB must not wrap to a small request.
    EXPECT_EXIT(mgr->Allocate(0xFFFFFFF0u, false), ::testing::ExitedWithCode(1), "");
}

TEST_F(StratHeapDeathTest, RegionTooSmallForTheManagerEndsTheProgram) {
    // EXPECT_EXIT matches its pattern against the child's stderr, so the debug text has to be sent
    // there first.
    DebugTextToStderr();
    EXPECT_EXIT(TDynamicMemoryManager::Create(region, 0), ::testing::ExitedWithCode(1), "too small");
    EXPECT_EXIT(TDynamicMemoryManager::Create(region, 48 + 16), ::testing::ExitedWithCode(1), "too small");
    // The smallest region that works: 48 for the manager, 32 for one block of header and payload,
    // 16 for the sentinel.
    TDynamicMemoryManager* m = TDynamicMemoryManager::Create(region, 48 + 32 + 16);
    EXPECT_EQ(m->GetFreeBytes(), 32u);
}

}  // namespace memory_test
