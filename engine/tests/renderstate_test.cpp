/*
 * Checks the render state vector, in its default form, as a copy and filled from the test device,
 * and then two in-place record sorts. The vector tests run inside an engine fixture: one group
 * needs a started engine, while another stops it first and expects each call to be refused.
 * Failing calls are paired with a read of the error they raised. The sort tests need no engine,
 * and push the same table of key sets through both functions, comparing the result with std::sort.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "pipe/p2/vxpipeline.h"
#include "pipe/p2/vxrenderstate.h"
#include "testsupport.h"

using namespace vxtest;

namespace renderstate_test {
namespace {

bool sameColour(VxRGBA c, VxUInt8 r, VxUInt8 g, VxUInt8 b, VxUInt8 a)
{
    return c.red == r && c.green == g && c.blue == b && c.alpha == a;
}

class RenderStateTest : public EngineTest {};

TEST_F(RenderStateTest, DefaultVectorAndCopies)
{
    const VxRenderStateVector *d = VxRenderStateVectorGetDefault();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->flags, 0x7u);
    EXPECT_EQ(d->shadeMode, 2u);
    EXPECT_EQ(d->sourceBlend, 5u);
    EXPECT_EQ(d->destBlend, 6u);
    EXPECT_EQ(d->textureRaster, nullptr);
    EXPECT_EQ(d->textureAddressU, 1u);
    EXPECT_EQ(d->textureAddressV, 1u);
    EXPECT_EQ(d->textureFilter, 2u);
    EXPECT_TRUE(sameColour(d->state13Colour, 255, 255, 255, 255));
    EXPECT_EQ(d->fogType, 0u);
    EXPECT_TRUE(sameColour(d->fogColour, 255, 255, 255, 255));

    VxRenderStateVector *copy = VxRenderStateVectorCreate(0);
    ASSERT_NE(copy, nullptr);
    // A bytewise comparison, so padding inside the structure has to match the default as well as
    // the fields.
    EXPECT_EQ(std::memcmp(copy, d, sizeof(*d)), 0);
    // A value unlike the default 2, so the check after the reset shows that the field was really
    // rewritten.
    copy->shadeMode = 9;
    EXPECT_EQ(_vxRenderStateVectorSetDefault(copy), copy); // started: copies the default
    EXPECT_EQ(copy->shadeMode, 2u);
    VxRenderStateVectorDestroy(copy);

    EXPECT_EQ(_vxRenderStateVectorSetDefault(nullptr), nullptr);
    VxError e = takeError();
    EXPECT_EQ(e.code, VX_E_BADARG);
    VxRenderStateVectorDestroy(nullptr);
    EXPECT_EQ(takeError().code, VX_E_BADARG);
    EXPECT_EQ(VxRenderStateVectorLoadDriverState(nullptr), nullptr);
    EXPECT_EQ(takeError().code, VX_E_BADARG);
}

TEST_F(RenderStateTest, LoadFromDevice)
{
    // The test device answers every state n with 2n.
    VxRenderStateVector *v = VxRenderStateVectorCreate(1);
    ASSERT_NE(v, nullptr);
    // Loading from the device sets bit 0x8 on top of the default's 0x7.
    EXPECT_EQ(v->flags, 0xFu);
    EXPECT_EQ(v->shadeMode, 14u);
    EXPECT_EQ(v->sourceBlend, 20u);
    EXPECT_EQ(v->destBlend, 22u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v->textureRaster), 2u);
    EXPECT_EQ(v->textureAddressU, 4u); // state 2 answered: both fields
    EXPECT_EQ(v->textureAddressV, 4u);
    EXPECT_EQ(v->textureFilter, 18u);
    // State 13 answers 26, which fits in the lowest byte of the word; that byte is red, so the
    // other channels are 0.
    EXPECT_TRUE(sameColour(v->state13Colour, 26, 0, 0, 0));
    EXPECT_EQ(v->fogType, 32u);
    EXPECT_TRUE(sameColour(v->fogColour, 30, 0, 0, 0));
    VxRenderStateVectorDestroy(v);

    // Makes the next allocation fail. The check below is an EXPECT, not an ASSERT, so the counter
    // is put back to -1 even when it does not hold.
    MemoryCounter::failAfter = 0;
    EXPECT_EQ(VxRenderStateVectorCreate(0), nullptr);
    MemoryCounter::failAfter = -1;
    EXPECT_EQ(takeError().code, VX_E_NOMEM);
}

// The engine brought up and stopped again: opened, not started.
class RenderStateStopped : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_TRUE(VxEngineStop());
        // Drops any error left by stopping, so the test reads only those from its own calls.
        takeError();
    }
    void TearDown() override
    {
        // The base TearDown then meets the started engine that its SetUp left behind.
        ASSERT_TRUE(VxEngineStart());
        EngineTest::TearDown();
    }
};

TEST_F(RenderStateStopped, NeedsAStartedEngine)
{
    VxError e;
    VxRenderStateVector v{};
    EXPECT_EQ(_vxRenderStateVectorSetDefault(&v), nullptr);
    VxErrorTake(&e);
    EXPECT_EQ(e.code, VX_E_NOTSTARTED);
    EXPECT_EQ(VxRenderStateVectorGetDefault(), nullptr);
    VxErrorTake(&e);
    EXPECT_EQ(e.code, VX_E_NOTSTARTED);
    EXPECT_EQ(VxRenderStateVectorCreate(0), nullptr);
    VxErrorTake(&e);
    EXPECT_EQ(e.code, VX_E_NOTSTARTED);
}

// Re-sort --------------------------------------------------------------------

struct Record {
    VxUInt32 tag;
    VxUInt32 key;
    VxUInt8 tail[3];
};
// The members take 4 + 4 + 3 = 11 bytes and one byte of padding makes 12, which keeps the key of
// every array element 4-byte aligned.
static_assert(sizeof(Record) == 12);

using SortFunction = void (*)(void *, VxUInt32, VxUInt32, VxUInt32, VxUInt32, VxUInt32);

std::vector<VxUInt32> lcgKeys(size_t n, VxUInt32 seed, VxUInt32 mask)
{
    std::vector<VxUInt32> keys;
    for (size_t i = 0; i < n; i++) {
        // Unsigned arithmetic wraps, so a seed gives the same keys on every run. The mask trims
        // only the stored key, not the running state: seed 3 with mask 7 starts 6, 5, 0.
        seed = seed * 1664525u + 1013904223u;
        keys.push_back(seed & mask);
    }
    return keys;
}

struct SortCase {
    const char *name;
    std::vector<VxUInt32> keys;
    // Upper key bound passed to the sort. Keys may exceed it, as 300 does with a bound of 7, and
    // must still come out in order.
    VxUInt32 maxKey;
};

TEST(Resort, SortsRecordsAscendingAndKeepsThemWhole)
{
    const SortCase cases[] = {
        {"three", {9, 2, 5}, 0xFFFFFFFFu},
        {"forty random", lcgKeys(40, 7, 0xFFFFFFFFu), 0xFFFFFFFFu},
        {"six, just above the small range", {6, 5, 4, 3, 2, 1}, 7},
        {"duplicates in a small range", lcgKeys(100, 3, 7), 7},
        {"range below two", {1, 0, 1, 0, 0, 1, 1, 0}, 1},
        {"sorted already", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10},
        {"reverse, top bit", {0xF0000000u, 0x80000001u, 0x80000000u, 5, 4, 3, 2, 1}, 0xFFFFFFFFu},
        {"one", {42}, 100},
        {"keys above maxKey", {300, 1, 200, 7, 100, 3, 2}, 7},
    };
    const std::pair<const char *, SortFunction> sorts[] = {{"radix", _vxResortRadix},
                                                           {"selection", _vxResortSelection}};
    for (const auto &[sortName, sort] : sorts) {
        for (const SortCase &c : cases) {
            SCOPED_TRACE(std::string(sortName) + ": " + c.name);
            std::vector<Record> records;
            for (size_t i = 0; i < c.keys.size(); i++) {
                // The tag remembers the starting index, so {9, 2, 5} should end with tags 1, 2, 0.
                // The tail repeats the low bytes of tag and key (300 is stored as 44), exposing a
                // record whose parts were moved separately.
                Record r{VxUInt32(i), c.keys[i], {VxUInt8(i), VxUInt8(c.keys[i]), 0xAB}};
                records.push_back(r);
            }
            sort(records.data(), VxUInt32(records.size()), sizeof(Record), 4, 0, c.maxKey);
            std::vector<VxUInt32> got;
            for (const Record &r : records) {
                got.push_back(r.key);
                // Each record moved as a whole.
                EXPECT_EQ(r.key, c.keys[r.tag]);
                EXPECT_EQ(r.tail[0], VxUInt8(r.tag));
                EXPECT_EQ(r.tail[1], VxUInt8(r.key));
                EXPECT_EQ(r.tail[2], 0xAB);
            }
            // Only keys are compared, so records with equal keys may end up in either order.
            std::vector<VxUInt32> want = c.keys;
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want);
        }
    }
}

TEST(Resort, InvalidArgumentsLeaveTheArray)
{
    VxUInt32 keys[] = {3, 1, 2};
    const VxUInt32 original[] = {3, 1, 2};
    _vxResortRadix(keys, 3, 2, 0, 0, 10); // stride below key offset + 4
    EXPECT_EQ(std::memcmp(keys, original, sizeof(keys)), 0);
    _vxResortRadix(keys, 3, 4, 0, 10, 10); // empty key range
    EXPECT_EQ(std::memcmp(keys, original, sizeof(keys)), 0);
    _vxResortRadix(nullptr, 3, 4, 0, 0, 10);
    // A 4-byte key at offset 2 would end at byte 6, past the stride of 4.
    _vxResortSelection(keys, 3, 4, 2, 0, 10);
    EXPECT_EQ(std::memcmp(keys, original, sizeof(keys)), 0);
    // The same array with valid arguments does get sorted, so the earlier calls left it alone
    // because of their arguments.
    _vxResortRadix(keys, 3, 4, 0, 0, 10);
    EXPECT_EQ(keys[0], 1u);
    EXPECT_EQ(keys[2], 3u);
}

} // namespace

} // namespace renderstate_test
