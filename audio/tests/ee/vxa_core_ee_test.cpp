// The EE audio core: module order on open, close and failure, the memory
// functions shared with the engine, the update count, the block alignment,
// instance allocators and the realigned output object.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plcore/vxengine.h"
#include "vxa_core_ee.h"
#include "vxa_ee_fixture.h"
#include "vxa_globals.h"

namespace vxa_core_ee_test {
namespace {

using namespace ee;
using vxa_ee_test::Counting;
using vxa_ee_test::kCounting;

// Tests here open the core themselves, with changed modules or memory, so the fixture opens
// nothing and puts back what an open or a test replaces: the module table and the engine's memory
// functions.
class VxaCoreEe : public ::testing::Test {
protected:
    void SetUp() override {
        _vxaMemoryReset();
        _vxaObjectModelReset();
        saved_ = ::ourGlobals.memoryInterface;
        memcpy(table_, _codeModules, sizeof table_);
        Counting::live = 0;
    }
    void TearDown() override {
        memcpy(_codeModules, table_, sizeof table_);
        ::ourGlobals.memoryInterface = saved_;
        ee::ourGlobals.memory = {};  // the library's own routines again
    }
    VxMemoryInterface saved_{};
    VxaCodeModule table_[kVxaCodeModules];
};

// Module stand-ins that log their calls; `failing` makes that open fail.
std::vector<std::string> calls;
int failing = -1;
// The module table holds plain function pointers without context, so the index is a template
// argument. A module logs before it fails, so a failed open shows as an o with no matching c.
template <int N>
int Open() {
    calls.push_back("o" + std::to_string(N));
    return N == failing ? 0 : 1;
}
template <int N>
int Close() {
    calls.push_back("c" + std::to_string(N));
    return 1;
}
// The fold writes one table entry per index; TearDown copies the real table back.
template <int... N>
void InstallLoggers(std::integer_sequence<int, N...>) {
    ((_codeModules[N] = VxaCodeModule{&Open<N>, &Close<N>}), ...);
}

std::string Joined() {
    std::string s;
    for (const std::string& c : calls) s += (s.empty() ? "" : " ") + c;
    return s;
}

TEST_F(VxaCoreEe, ModulesOpenInOrderAndCloseInTheCloseSequence) {
    InstallLoggers(std::make_integer_sequence<int, kVxaCodeModules>());
    struct Case {
        int failing;
        const char* calls;
    };
    // Closing is not an exact reversal: 11 closes before 12. When the wave pool, module 12, fails,
    // modules 11 to 0 are closed and module 12 is not. When module 0 fails there is nothing to
    // close.
    const Case cases[] = {
        {-1,
         "o0 o1 o2 o3 o4 o5 o6 o7 o8 o9 o10 o11 o12 o13 o14 o15 | "
         "c15 c14 c13 c11 c12 c10 c9 c8 c7 c6 c5 c4 c3 c2 c1 c0"},
        {kVxaModuleWavePool,
         "o0 o1 o2 o3 o4 o5 o6 o7 o8 o9 o10 o11 o12 c11 c10 c9 c8 c7 c6 c5 c4 c3 c2 c1 c0"},
        {0, "o0"},
    };
    for (const Case& c : cases) {
        calls.clear();
        failing = c.failing;
        const int opened = _vxaCoreOpen(&kCounting, 1);
        EXPECT_EQ(opened, c.failing < 0 ? 1 : 0);
        EXPECT_EQ(VxaCoreIsOpen(), opened);
        if (opened) {
            calls.push_back("|");
            VxaCoreClose();
            EXPECT_EQ(VxaCoreIsOpen(), 0);
        }
        EXPECT_EQ(Joined(), c.calls) << "failing " << c.failing;
    }
    failing = -1;
}

TEST_F(VxaCoreEe, OpensOnTheGivenMemoryAndLeavesNothingBehind) {
    ASSERT_EQ(_vxaCoreOpen(&kCounting, 1), 1);
    EXPECT_EQ(::ourGlobals.memoryInterface.malloc, kCounting.malloc) << "the engine allocates as the library";
    EXPECT_GT(Counting::live, 0);
    EXPECT_EQ(VxaGetBlockAlign(), 16u);
    // The call returns the alignment in force afterwards: 8 leaves the 16 in place, 64 replaces
    // it.
    EXPECT_EQ(VxaSetBlockAlign(8), 16u);
    EXPECT_EQ(VxaSetBlockAlign(64), 64u);

    // The EE's parameter types.
    VxaParamType* real = _vxaSymbolTableFindParamTypeByUUID(&vxaPARAMTYPE_REAL);
    ASSERT_NE(real, nullptr);
    uint32_t lo, hi;
    memcpy(&lo, real->min, 4);
    memcpy(&hi, real->max, 4);
    // Compared as bits, to be exact: the lower bound is the smallest positive normal float, not
    // the most negative one, and the upper is the largest finite float.
    EXPECT_EQ(lo, 0x00800000u);
    EXPECT_EQ(hi, 0x7F7FFFFFu);
    VxaParamType* block = _vxaSymbolTableFindParamTypeByUUID(&vxaPARAMTYPE_BLOCK92);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(block->code & kVxaTypeAggregate);
    EXPECT_EQ(block->base, _vxaSymbolTableFindParamTypeByUUID(&vxaPARAMTYPE_POINTER));

    VxaCoreUpdate();
    VxaCoreUpdate();
    EXPECT_EQ(VxaCoreGetUpdateCount(), 2u);
    // This update is left open on purpose. Closing ends it, which counts as the third update, and
    // the count can still be read after the close.
    VxaCoreUpdateStart();
    EXPECT_EQ(VxaCoreIsUpdating(), 1);
    VxaCoreClose();  // ends the update first
    EXPECT_EQ(VxaCoreGetUpdateCount(), 3u);
    EXPECT_EQ(VxaCoreIsUpdating(), 0);
    EXPECT_EQ(Counting::live, 0) << "blocks left after close";
}

TEST_F(VxaCoreEe, NullMemoryTakesTheEnginesOwnTable) {
    ::ourGlobals.memoryInterface = kCounting;
    // The engine's table already holds the counting functions here, so blocks counted after an
    // open with null show that the library took that table over.
    ASSERT_EQ(_vxaCoreOpen(nullptr, 1), 1);
    EXPECT_EQ(::ourGlobals.memoryInterface.malloc, kCounting.malloc);
    EXPECT_GT(Counting::live, 0);
    VxaCoreClose();
    EXPECT_EQ(Counting::live, 0);
}

// The layout packs the size with the log2 of the alignment, so 2 means 4 bytes and 6 means 64. The
// caller owns the definition and must destroy it before the core closes.
VxaObjDef* MakeDef(uint32_t size, uint32_t log2Align, uint16_t perBlock, const VxaUUID* id) {
    VxaObjDef* d = VxaObjDefCreate(nullptr, 0, nullptr, nullptr, nullptr);
    if (!d) return nullptr;
    VxaObjDefAssignID(d, id, "test");
    d->instanceLayout = VxaInstanceLayout(size, log2Align);
    d->instancesPerBlock = perBlock;
    return d;
}

TEST_F(VxaCoreEe, OneInstancePerBlockGetsNoPool) {
    ASSERT_EQ(_vxaCoreOpen(&kCounting, 1), 1);
    static const VxaUUID kOne{1, 2, 3, {4}}, kEight{5, 6, 7, {8}};
    VxaObjDef* single = MakeDef(40, 2, 1, &kOne);
    VxaObjDef* pooled = MakeDef(40, 2, 8, &kEight);
    ASSERT_TRUE(single && pooled);
    // Taken after both definitions exist, so the difference is what an instance alone allocates.
    const long before = Counting::live;
    VxaObj* a = VxaObjCreate(single, nullptr, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(single->allocator, kVxaMallocInstances);
    EXPECT_EQ(single->flags & (kVxaDefFreeListInstances | kVxaDefHeapInstances), 0u);
    EXPECT_EQ(Counting::live, before + 1) << "one block of its own";
    VxaObjDestroy(a, nullptr, nullptr);
    EXPECT_EQ(Counting::live, before);

    VxaObj* b = VxaObjCreate(pooled, nullptr, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(pooled->flags & kVxaDefHeapInstances);
    VxaObj* c = VxaObjCreate(pooled, nullptr, kVxaObjFreeList, nullptr, nullptr, nullptr);
    ASSERT_NE(c, nullptr) << "a heap-pooled definition keeps its heap";
    VxaObjDestroy(b, nullptr, nullptr);
    VxaObjDestroy(c, nullptr, nullptr);
    VxaObjDefDestroy(single);
    VxaObjDefDestroy(pooled);
    VxaCoreClose();
    EXPECT_EQ(Counting::live, 0);
}

TEST_F(VxaCoreEe, TheOutputObjectMovesUpToItsAlignment) {
    ASSERT_EQ(_vxaCoreOpen(&kCounting, 1), 1);
    VxaObjDef* output = MakeDef(100, 6, 8, &vxaSPU2OUTPUTID);
    static const VxaUUID kOther{9, 9, 9, {9}};
    VxaObjDef* other = MakeDef(100, 6, 8, &kOther);
    ASSERT_TRUE(output && other);
    alignas(64) static uint8_t arena[1024];
    // These are static because the allocator hooks are plain function pointers: a lambda converts
    // to one only without captures, and statics need none.
    static uint8_t* given;
    static void* freed;
    auto allocate = [](VxaObjDef*, void*, void*, uint32_t) -> void* { return given; };
    auto release = [](VxaObjDef*, void*, void* memory) { freed = memory; };
    struct Case {
        uint32_t offset;  // where the allocator's memory starts
        VxaObjDef* def;
        uintptr_t objectAt;
        uint32_t flag;
    };
    // With 64-byte alignment, memory at 68 moves up to 128, and the gap of 60 bytes has room for a
    // word before the object that holds the original address. From 126 the gap is 2 bytes, too
    // small for the word, so it goes after the object. A definition with another ID stays at 72,
    // unaligned.
    const Case cases[] = {{64 + 4, output, 128, kVxaObjMovedWordBefore},
                          {128 - 2, output, 128, kVxaObjMovedWordAfter},
                          // (8 apart: the host's object holds pointers)
                          {64 + 8, other, 64 + 8, 0}};
    for (const Case& c : cases) {
        memset(arena, 0xCC, sizeof arena);
        given = arena + c.offset;
        VxaObj* o = VxaObjCreate(c.def, nullptr, 0, nullptr, allocate, nullptr);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(reinterpret_cast<uint8_t*>(o) - arena, ptrdiff_t(c.objectAt)) << c.offset;
        EXPECT_EQ(o->flags & (kVxaObjMovedWordBefore | kVxaObjMovedWordAfter), c.flag);
        if (c.flag == kVxaObjMovedWordBefore) {
            EXPECT_EQ(reinterpret_cast<uint32_t*>(o)[-1], ToAddr(given));
        }
        // The original address must be recoverable from the object in both layouts, since
        // releasing the moved address would hand the allocator memory it did not give out.
        EXPECT_EQ(_vxaObjAllocatedAddress(o), given);
        freed = nullptr;
        VxaObjDestroy(o, release, nullptr);
        EXPECT_EQ(freed, given) << "the allocator gets its own address back";
    }
    VxaObjDefDestroy(output);
    VxaObjDefDestroy(other);
    VxaCoreClose();
}

}  // namespace

}  // namespace vxa_core_ee_test
